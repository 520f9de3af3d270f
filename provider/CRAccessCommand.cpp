// The abstract provider command: parameter-marker scanning (":name" to "?"),
// statement classification and array execution in batches.
#include <memory>
#include <typeinfo>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "provider/CRAccessCommand.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRProps.h"
#include "typemap/CRDataTypeMap.h"

namespace varnoth {

namespace {

// Keyword codes lie above lxMaxSymbolValue, so a keyword written after a colon, such as ":select",
// is still taken as a parameter name.
bool IsKeywordCode(Integer code) { return code > lxMaxSymbolValue; }

}  // namespace

TCRCommand::TCRCommand() : FParams(new TParamDescs()), FParamsInfo(new TDAParamsInfo()) {}

// The batch command is released through FreeAndNil so that its BeforeDestruction runs. FSQLInfo is
// set only by GetSQLInfo when there is no connection.
TCRCommand::~TCRCommand() {
  FreeAndNil(FBatchCommand);
  delete FSQLInfo;
  delete FParamsInfo;
  delete FParams;
}

TSQLInfo* TCRCommand::CreateSQLInfo() { return GetSQLInfoClass()(GetParserClass()); }

void TCRCommand::CheckSQLParamType(String& SB, TSQLParser& Parser, TParamDesc* Param) {
  (void)SB, (void)Parser, (void)Param;
}

// The type is parsed lazily because SetSQL resets it to qtUnparsed. Only INSERT, UPDATE and
// DELETE, with or without RETURNING, qualify for array execution; ExecuteBatch refuses SELECT,
// cursor and unknown statements.
bool TCRCommand::IsValidBatchSQL() {
  if (FParsedSQLType == qtUnparsed) ParseSQLType();
  switch (FParsedSQLType) {
    case qtInsert:
    case qtUpdate:
    case qtDelete:
    case qtInsertReturning:
    case qtUpdateReturning: return true;
    default: return false;
  }
}

// The batch command is made once and reused. It is of the connection's own command class, and its
// parameter scan is off, so SetSQL takes the text from GetBatchSQL verbatim.
void TCRCommand::CreateBatchCommand() {
  if (FBatchCommand) return;
  Assert(FConnection != nullptr, "CRAccess: batch command without connection");
  FBatchCommand = FConnection->GetCommandClass()();
  FBatchCommand->FBatchOwner = this;
  FBatchCommand->SetConnection(FConnection);
  FBatchCommand->SetProp(prDisableParamScan, true);
  FBatchCommand->FTrimFixedChar = FTrimFixedChar;
}

// The base runs the already marker-replaced text for every batch; Iters and Offset are ignored
// here.
String TCRCommand::GetBatchSQL(Integer Iters, Integer Offset) {
  (void)Iters, (void)Offset;
  return FSQL;
}

// Each run hands the batch command its range and resets its processed count before Execute.
void TCRCommand::InternalExecuteBatch(Integer Iters, Integer Offset) {
  Assert(FBatchCommand != nullptr, "CRAccess: no batch command");
  FBatchCommand->SetSQL(GetBatchSQL(Iters, Offset));
  FBatchCommand->FBatchIters = Iters;
  FBatchCommand->FBatchOffset = Offset;
  FBatchCommand->FParamsProcessed = 0;
  FBatchCommand->Execute();
}

TCRTableInfoClass TCRCommand::GetTableInfoClass() const {
  return [](TCRTablesInfo* owner) { return new TCRTableInfo(owner); };
}

TSQLInfoClass TCRCommand::GetSQLInfoClass() const {
  return [](TSQLParserClass parserClass) { return new TSQLInfo(parserClass); };
}

// The base has no lexer of its own and asserts; a provider supplies its lexer class by overriding
// this.
TSQLParserClass TCRCommand::GetParserClass() const {
  Assert(false, "CRAccess: the provider supplies its lexer class");
  return &TSQLParser::Create;
}

TParamDescClass TCRCommand::GetParamDescClass() const {
  return []() { return new TParamDesc(); };
}

TCRMapRulesClass TCRCommand::GetMapRulesClass() const {
  return []() { return new TCRMapRules(); };
}

void TCRCommand::Prepare() { SetCursorState(csPrepared); }

// Unpreparing also unprepares the batch command, when one exists and is prepared.
void TCRCommand::Unprepare() {
  SetCursorState(csInactive);
  if (FBatchCommand && FBatchCommand->GetPrepared()) FBatchCommand->Unprepare();
}

void TCRCommand::ExecuteBatch(Integer Iters, Integer Offset) {
  if (!IsValidBatchSQL()) throw Exception("The SQL statement is not allowable for a bulk operation");
  // Only the first parameter's array size is checked, and it must cover Offset + Iters rows. The
  // sum is taken in Int64 so large values cannot overflow. For example, size 100 with Iters 50 and
  // Offset 60 needs 110 and raises.
  if (FParams->Count() > 0 && Int64(FParams->Items(0)->GetArraySize()) < Int64(Iters) + Offset)
    throw Exception("Invalid batch parameters count");
  CreateBatchCommand();

  TCRTransaction* transaction = nullptr;
  bool started = false;
  // With no open transaction the batch starts and commits its own. Inside an open one it sets a
  // savepoint instead, so a failure undoes only the batch's rows and not the caller's work.
  if (NeedBatchTransaction()) {
    Assert(FConnection != nullptr, "CRAccess: batch without connection");
    transaction = FConnection->GetInternalTransaction();
    if (!transaction->GetInTransaction()) {
      transaction->StartTransaction();
      started = true;
    } else {
      transaction->Savepoint("bulk_savepoint");
    }
  }
  try {
    InternalExecuteBatch(Iters, Offset);
    if (started) transaction->Commit();
  } catch (...) {
    // On failure, the command rolls back what it started, or back to the savepoint. It does this
    // only if the transaction is still open, then reports false to FAfterExecute and rethrows.
    if (transaction && transaction->GetInTransaction()) {
      if (started)
        transaction->Rollback();
      else
        transaction->RollbackToSavepoint("bulk_savepoint");
    }
    if (FAfterExecute) FAfterExecute(false);
    throw;
  }
  if (FAfterExecute) FAfterExecute(true);
}

void TCRCommand::SetSQL(const String& Value) {
  FParsedSQLType = qtUnparsed;
  FUserSQL = Value;
  // With the parameter scan disabled, the text is used verbatim and the parameters are left as
  // they are.
  if (FDisableParamScan) {
    FSQL = Value;
    return;
  }
  // The same text, under the same parser class as the last kept scan, is restored from the cache
  // without lexing it again.
  if (FScanParams && FParsed.Valid && FParsed.Parser == GetParserClass() && FParsed.UserSQL == Value) {
    RestoreParsed();
    return;
  }
  // The cache is invalidated before parsing, so a ParseSQL that raises leaves no stale entry
  // behind.
  FParsed.Valid = false;
  FSQL = ParseSQL(Value, FParams, "");
  if (FScanParams) KeepParsed();
}

void TCRCommand::SetSQLWithoutMarkers(const String& Value, TSQLParserClass ScannedWith) {
  if (!ScannedWith || ScannedWith != GetParserClass()) {
    SetSQL(Value);
    return;
  }
  // ParseSQL recognises this exact String object by its address and returns it unscanned.
  // WithCleanup clears the pointer even if SetSQL raises, so the dangling address is never
  // compared later.
  FWithoutMarkers = &Value;
  WithCleanup([&] { SetSQL(Value); }, [&] { FWithoutMarkers = nullptr; });
}

void TCRCommand::KeepParsed() {
  // Kept only where each place has the description made for it, as a scan
  // makes them; an override that made others is asked again each time. A
  // text without parameters (a script's statement) is not worth its copy.
  const Integer count = FParams->Count();
  // Caching is skipped when there are no parameters or when the position count differs. It is also
  // skipped when any position refers to a description other than its own, or carries SB or
  // FieldDesc set by an override.
  if (count == 0 || FParamsInfo->Count() != count) return;
  for (Integer i = 0; i < count; ++i) {
    const TDAParamInfo* info = FParamsInfo->Items(i);
    if (info->ParamRef != FParams->Items(i) || info->SB || info->FieldDesc) return;
  }
  FParsed.Descs.clear();
  FParsed.Places.clear();
  for (Integer i = 0; i < count; ++i) {
    const TDAParamInfo* info = FParamsInfo->Items(i);
    // Copies are made with GetParamDescClass, so their class matches what this command makes;
    // CanRestoreInPlace compares the classes with typeid.
    std::unique_ptr<TParamDesc> copy(GetParamDescClass()());
    copy->Assign(FParams->Items(i));
    FParsed.Descs.push_back(std::move(copy));
    FParsed.Places.push_back({info->StartPosition, info->EndPosition});
  }
  FParsed.UserSQL = FUserSQL;
  FParsed.SQL = FSQL;
  FParsed.Type = FParsedSQLType;
  FParsed.Parser = GetParserClass();
  FParsed.Valid = true;
}

void TCRCommand::RestoreParsed() {
  // The descriptions the last fill left are refilled in place when nothing
  // has replaced them since: a text run over and over allocates nothing here.
  const bool inPlace = CanRestoreInPlace();
  // Positions are recycled rather than freed. The descriptions are cleared and rebuilt through
  // AddParam only when they cannot be refilled in place.
  FParamsInfo->Recycle();
  if (!inPlace) FParams->Clear();
  for (size_t i = 0; i < FParsed.Descs.size(); ++i) {
    TParamDesc* param = nullptr;
    if (inPlace) {
      param = FParams->Items(Integer(i));
      param->Reset();
      param->SetCommand(this);
    } else {
      param = AddParam();
    }
    param->Assign(FParsed.Descs[i].get());
    AddParamPosition(FParsed.Places[i].first, FParsed.Places[i].second, param);
  }
  FSQL = FParsed.SQL;
  FParsedSQLType = FParsed.Type;
}

bool TCRCommand::CanRestoreInPlace() const {
  // One description per kept one, each of the class this command makes and
  // at its own place, as the last fill made them.
  const size_t count = FParsed.Descs.size();
  if (size_t(FParams->Count()) != count || size_t(FParamsInfo->Count()) != count) return false;
  for (size_t i = 0; i < count; ++i) {
    const TParamDesc* param = FParams->Items(Integer(i));
    const auto& parsed = *FParsed.Descs[i];
    // The same count alone is not enough. Each description must still be referenced by its own
    // position and be of the kept copy's dynamic class, or refilling it by Assign could mix
    // classes.
    if (FParamsInfo->Items(Integer(i))->ParamRef != param || typeid(*param) != typeid(parsed)) return false;
  }
  return true;
}

String TCRCommand::ParseSQL(const String& SQL, TParamDescs* Params, const String& RenamePrefix) {
  FParamsInfo->Clear();
  // Existing descriptions are dropped only when scanning. Without scanning, they are kept and
  // bound to markers by position below.
  if (FScanParams && Params) Params->Clear();
  // Text with no colon, or text flagged by SetSQLWithoutMarkers, returns unchanged. In that case
  // FParsedSQLType stays as the caller left it (qtUnparsed from SetSQL), so IsValidBatchSQL parses
  // the type later.
  if (&SQL == FWithoutMarkers || SQL.find(':') == String::npos) return SQL;

  FParsedSQLType = qtUnknown;
  TSQLInfo* info = GetSQLInfo();
  const char leftQuote = info->LeftQuote();
  const char rightQuote = info->RightQuote();

  String sb;
  // Reserves 1.5 times the length, since a provider's CheckSQLParamType may append text after each
  // '?'.
  sb.reserve(SQL.size() + SQL.size() / 2);
  std::unique_ptr<TSQLParser> parser = GetParserClass()(SQL);
  parser->OmitBlank = false;
  parser->OmitComment = true;
  parser->QuotedString = true;
  parser->SetDecSeparator(u'.');

  size_t start = 0;  // where the text not yet copied begins
  // st refers to the parser's lexeme buffer, so after each GetNextToken it holds that token's
  // text.
  const String& st = parser->Lexem();
  for (;;) {
    Integer code = parser->GetNextToken();
    if (code == lcEnd) break;
    if (code == lxColon) {
      // CurrPos is just past the colon token. The text from start up to the colon is copied, and
      // the colon itself is left out.
      const size_t colon = size_t(parser->CurrPos()) - 1;
      sb.append(SQL, start, colon - start);
      bool at = false;
      code = parser->GetNextToken();
      // ":@name" keeps the @ as part of the parameter name.
      if (code == lxAt) {
        at = true;
        code = parser->GetNextToken();
      }
      if (code == lcIdent || code == lcNumber || IsKeywordCode(code)) {
        String name = at ? "@" + st : st;
        // A name that the lexer splits into a number and an identifier is joined back into one
        // name. Otherwise Back un-reads the token that was peeked.
        if (code == lcNumber) {
          String next;
          if (parser->GetNext(next) == lcIdent)
            name += next;
          else
            parser->Back();
        }
        // A name quoted with the dialect's quotes loses the quotes, so ":"Order Id"" names the
        // parameter Order Id.
        if (name.size() >= 2 && name.front() == leftQuote && name.back() == rightQuote)
          name = name.substr(1, name.size() - 2);
        if (Params) {
          TParamDesc* param = nullptr;
          // When scanning, every marker gets a new description, so a name used twice yields two
          // descriptions. Otherwise the i-th marker binds to the i-th existing description, and
          // null when there are fewer descriptions than markers.
          if (FScanParams) {
            param = AddParam();
            param->SetName(name);
          } else {
            const Integer index = FParamsInfo->Count();
            if (index < Params->Count()) param = Params->Items(index);
          }
          // Positions are 1-based, with the end one past the '?'. For example, after "where id = "
          // (11 characters), the '?' gets start 12 and end 13.
          const Integer before = Integer(sb.size());
          sb += '?';
          AddParamPosition(before + 1, Integer(sb.size()) + 1, param)->SB = nullptr;
          CheckSQLParamType(sb, *parser, param);
        } else {
          // Without a description list, the marker is renamed instead of replaced by '?': prefix
          // "p_" turns ":id" into "p_id", and no position is recorded.
          sb += RenamePrefix;
          sb += name;
        }
      } else {
        // Not a marker ("::", ":=", a blank, the end): the text stays as written.
        sb.append(SQL, colon, size_t(parser->CurrPos()) - colon);
      }
      start = size_t(parser->CurrPos());
    } else if (FParsedSQLType == qtUnknown) {
      switch (code) {
        case lxDELETE: FParsedSQLType = qtDelete; break;
        case lxINSERT: FParsedSQLType = qtInsert; break;
        case lxSELECT:
        case lxWITH: FParsedSQLType = qtSelect; break;
        case lxUPDATE: FParsedSQLType = qtUpdate; break;
        default:
          if (code != lcBlank && info->IsCursorSQLType(code)) FParsedSQLType = qtCursor;
      }
    } else if (code == lxRETURNING && info->DetectReturningSQLType()) {
      if (FParsedSQLType == qtInsert)
        FParsedSQLType = qtInsertReturning;
      else if (FParsedSQLType == qtUpdate)
        FParsedSQLType = qtUpdateReturning;
    }
  }
  // Copies the text after the last marker.
  if (start < SQL.size()) sb.append(SQL, start, String::npos);
  return sb;
}

void TCRCommand::ParseSQLType() {
  FParsedSQLType = qtUnknown;
  TSQLInfo* info = GetSQLInfo();
  // This reads FSQL, the text after marker replacement, with blanks omitted, so its first token
  // decides the type. ToLexem then searches the rest of the text for RETURNING.
  std::unique_ptr<TSQLParser> parser = GetParserClass()(FSQL);
  parser->OmitBlank = true;
  parser->OmitComment = true;
  parser->QuotedString = true;
  parser->SetDecSeparator(u'.');
  String st;
  const Integer code = parser->GetNext(st);
  switch (code) {
    case lxDELETE: FParsedSQLType = qtDelete; break;
    case lxINSERT:
      FParsedSQLType = info->DetectReturningSQLType() && parser->ToLexem(lxRETURNING) != 0 ? qtInsertReturning
                                                                                           : qtInsert;
      break;
    case lxSELECT:
    case lxWITH: FParsedSQLType = qtSelect; break;
    case lxUPDATE:
      FParsedSQLType = info->DetectReturningSQLType() && parser->ToLexem(lxRETURNING) != 0 ? qtUpdateReturning
                                                                                           : qtUpdate;
      break;
    default:
      if (info->IsCursorSQLType(code)) FParsedSQLType = qtCursor;
  }
}

TParamDesc* TCRCommand::AddParam() {
  TParamDesc* param = GetParamDescClass()();
  FParams->Add(param);
  param->SetCommand(this);
  return param;
}

void TCRCommand::SetCursor(TCRCursor* Value) {
  (void)Value;
  throw Exception("Operation is not supported by the database");
}

// Turning prScanParams on rescans the current user text at once. Turning it off keeps the existing
// descriptions. An unknown property asserts and returns false.
bool TCRCommand::SetProp(Integer Prop, const Variant& Value) {
  switch (Prop) {
    case prAutoCommit: FAutoCommit = VarToBool(Value); break;
    case prScanParams: {
      const bool scan = VarToBool(Value);
      if (scan != FScanParams) {
        FScanParams = scan;
        if (scan && !FUserSQL.empty()) ParseSQL();
      }
      break;
    }
    case prCompressBlobMode: FCompressBlob = TCompressBlobMode(VarToInteger(Value)); break;
    case prDisableParamScan: FDisableParamScan = VarToBool(Value); break;
    case prQuoteNames: FQuoteNames = VarToBool(Value); break;
    case prEnableBCD: FEnableBCD = VarToBool(Value); break;
    case prEnableFmtBCD: FEnableFMTBCD = VarToBool(Value); break;
    case prCanReadParams:
    case prIsStoredProc:
    case prParamsProcessed:
    case prNonBlocking: break;  // kept by providers
    default: Assert(false, IntToStr(Prop)); return false;
  }
  return true;
}

bool TCRCommand::GetProp(Integer Prop, Variant& Value) {
  switch (Prop) {
    case prScanParams: Value = FScanParams; break;
    case prDisableParamScan: Value = FDisableParamScan; break;
    case prQuoteNames: Value = FQuoteNames; break;
    case prCanReadParams: Value = true; break;
    case prIsSelectParams:
    case prUseDescribeParams:
    case prNonBlocking: Value = false; break;
    case prParamsProcessed: Value = FParamsProcessed; break;
    default: Assert(false, IntToStr(Prop)); return false;
  }
  return true;
}

// The connection's SQL info takes precedence. A command's own info is created only while it has no
// connection, and the destructor frees it.
TSQLInfo* TCRCommand::GetSQLInfo() {
  if (FConnection) return FConnection->GetSQLInfo();
  if (!FSQLInfo) FSQLInfo = CreateSQLInfo();
  return FSQLInfo;
}

// This rescans the user text directly. Unlike SetSQL, it neither consults nor refreshes the parse
// cache.
void TCRCommand::ParseSQL() { FSQL = ParseSQL(FUserSQL, FParams, ""); }

TDAParamInfo* TCRCommand::AddParamPosition(Integer StartPosition, Integer EndPosition, TParamDesc* Param) {
  TDAParamInfo* info = FParamsInfo->AddInfo();
  info->ParamRef = Param;
  info->StartPosition = StartPosition;
  info->EndPosition = EndPosition;
  info->SB = nullptr;
  return info;
}

}  // namespace varnoth
