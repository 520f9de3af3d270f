/*
 * Implements the universal command: a local scan that turns ":name" markers into "?" and collects
 * the names, and TZovSQL, which binds to the provider of a TZovConnection. Text comes from
 * GetFinalSQL, where the connection expands macros, then goes to AssembleSQL, which runs the local
 * scan only while there is no provider connection. CheckZovMacros resends the text, and unprepares
 * and reprepares, whenever the connection's macro version has moved past the one last recorded.
 * Parameters and the provider command's descriptors are paired through FParamRefs, a
 * per-descriptor list that CreateParams, WriteParams and ReadParams share and that ResetParamRefs
 * clears unless FDestroying or FLockParamRefsReset is set.
 */
#include <algorithm>
#include <memory>
#include <map>
#include <set>

#include "components/DBAccessDataSetPrivate.h"
#include "components/DBAccessUtils.h"
#include "components/Zov.h"
#include "components/ZovProvider.h"
#include "components/ZovProviderFormatter.h"
#include "core/CRParser.h"
#include "platform/DB.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "provider/CRProps.h"

namespace varnoth {

using dataset_detail::OnScopeExit;

namespace {

// Case-insensitive order for the names a scan has seen.
struct TNameLess {
  // CompareText below zero gives a case-insensitive order, so ":ID" and ":id" count as one name in
  // the sets and maps below.
  bool operator()(const String& A, const String& B) const { return CompareText(A, B) < 0; }
};

// Null for a null connection or one that is not a TZovConnection; every caller checks the result
// or raises.
TZovConnection* AsZov(TCustomDAConnection* Connection) { return dynamic_cast<TZovConnection*>(Connection); }

}  // namespace

// ---- the local parameter scan -------------------------------------------------------------

String ParseZovSQL(const String& SQL, TDAParams* Params, TSQLParserClass ParserClass, char LeftQuote,
                   char RightQuote) {
  // Every colon followed by a name, with or without "@", becomes "?", and each distinct name is
  // added to Params once; all other bytes are copied from SQL ranges, comments included. Example:
  // "select :a, :A, :b" gives "select ?, ?, ?" with parameters a and b. With null Params every
  // marker stays as written.
  std::unique_ptr<TSQLParser> parser = ParserClass(SQL);
  // Blanks are tokens, so in ": x" the token after the colon is the blank, and no name is taken.
  parser->OmitBlank = false;
  // A colon inside a comment or a quoted string never comes back as a separate token, so it is
  // never taken as a marker.
  parser->OmitComment = true;
  // Keywords matter only after a colon: the lookup is turned on there alone.
  parser->OmitKeywords = true;
  parser->QuotedString = true;
  // Names keep the spelling the text used.
  parser->Uppered = false;
  // The token after a colon or "@", with its keyword code.
  const auto nameToken = [&parser] {
    parser->OmitKeywords = false;
    const Integer code = parser->GetNextToken();
    parser->OmitKeywords = true;
    return code;
  };
  String result;
  result.reserve(SQL.size() + SQL.size() / 2);
  std::set<String, TNameLess> seen;
  if (Params) {
    Params->BeginUpdate();
    // Each scan rebuilds the collection from nothing.
    Params->Clear();
  }
  // EndUpdate runs even when the parser throws.
  auto endUpdate = OnScopeExit([Params] {
    if (Params) Params->EndUpdate();
  });
  size_t start = 0;  // first byte not yet copied
  for (;;) {
    Integer code = parser->GetNextToken();
    if (code == lcEnd) break;
    if (code != lxColon) continue;
    // CurrPos is taken as one past the colon, so this is the colon's byte index.
    const size_t colon = size_t(parser->CurrPos()) - 1;
    // Copies the text between the previous marker and this colon.
    result.append(SQL, start, colon - start);
    bool at = false;
    code = nameToken();
    // ":@x" gives the name "@x".
    if (code == lxAt) {
      at = true;
      code = nameToken();
    }
    const String& lexem = parser->Lexem();
    String name;
    // A name that is also a keyword (code at or above lxSQLFirst) still counts as a name.
    if (code == lcIdent || code == lcNumber || code >= lxSQLFirst) {
      name = at ? "@" + lexem : lexem;
      // With double quotes, :"My Name" becomes My Name. A bare "" becomes empty and falls to the
      // branch that keeps it as written.
      if (name.size() >= 2 && name.front() == LeftQuote && name.back() == RightQuote)
        name = name.substr(1, name.size() - 2);
    }
    if (!Params || name.empty()) {
      // "::", ": ", ":=", an empty quoted name and the end stay as written.
      result.append(SQL, colon, size_t(parser->CurrPos()) - colon);
    } else {
      // Only the first use of a name adds a parameter, but every later use still becomes "?".
      if (seen.insert(name).second) static_cast<TDAParam*>(Params->Add())->SetName(name);
      result += '?';
    }
    // The next copy starts after the name token, or after whatever token followed the colon.
    start = size_t(parser->CurrPos());
  }
  // Copies the tail after the last marker.
  if (start < SQL.size()) result.append(SQL, start, String::npos);
  return result;
}

// ---- construction -------------------------------------------------------------------------

TZovSQL::TZovSQL(TComponent* Owner) : TCustomDASQL(Owner) {
  // The holder is owned by this command, and its list asks this command for the provider.
  FSpecificOptions = new TSpecificOptionsHolder(this, [this] { return GetProvider(); });
  // Starts from the global flag; GetFinalSQL expands macros only when both are set.
  FEnableZovSQL = varnoth::EnableZovSQL;
  FAutoCommit = true;
}

// The base collection is swapped for one that names this command as its owner. Ownerless
// collections from CreateParamsObject do not reset this command's refs.
void TZovSQL::AfterConstruction() {
  // The command's own collection knows its owner; other collections of
  // this class (copies, scans) do not reset its positions.
  auto* params = new TZovParams(this);
  delete FParams;
  FParams = params;
}

TZovSQL::~TZovSQL() {
  FDestroying = true;
  // Detaching the owner keeps later parameter callbacks from reaching a command being destroyed.
  if (auto* params = dynamic_cast<TZovParams*>(FParams)) params->SetOwner(nullptr);
  delete FSpecificOptions;
  FSpecificOptions = nullptr;
}

TDAParams* TZovSQL::CreateParamsObject() { return new TZovParams(nullptr); }

// ---- provider -----------------------------------------------------------------------------

bool TZovSQL::CanGetProvider() {
  // False when there is no zov connection or the connection cannot give a provider yet.
  TZovConnection* connection = AsZov(UsedConnection());
  return connection && connection->CanGetProvider();
}

TZovProvider* TZovSQL::GetProvider() {
  TZovConnection* connection = AsZov(UsedConnection());
  if (!connection) DatabaseError(SConnectionNotDefined);
  return connection->GetProvider();
}

TFieldTypeMapClass TZovSQL::GetFieldTypeMapClass() {
  // Falls back to the base map when no provider is available.
  return CanGetProvider() ? GetProvider()->GetFieldTypeMapClass() : TCustomDASQL::GetFieldTypeMapClass();
}

// Both of these go straight to GetProvider, so they need a zov connection.
bool TZovSQL::IsInOutParamSupported() { return GetProvider()->IsInOutParamSupported(); }

bool TZovSQL::NeedRecreateProcCall() { return GetProvider()->NeedRecreateProcCall(); }

// ---- typed properties ---------------------------------------------------------------------

TZovConnection* TZovSQL::Connection() const { return AsZov(FConnection); }

TZovTransaction* TZovSQL::Transaction() { return dynamic_cast<TZovTransaction*>(GetTransaction()); }

void TZovSQL::SetTransaction(TZovTransaction* Value) { TCustomDASQL::SetTransaction(Value); }

TSpecificOptionsList& TZovSQL::SpecificOptions() const { return FSpecificOptions->Values(); }

void TZovSQL::SetSpecificOptions(const TStrings& Value) { FSpecificOptions->Values().Assign(Value); }

TZovParam* TZovSQL::FindParam(const String& Name) const { return Params().FindParam(Name); }

TZovParam* TZovSQL::ParamByName(const String& Name) const { return Params().ParamByName(Name); }

void TZovSQL::AssignTo(TObject* Dest) const {
  TCustomDASQL::AssignTo(Dest);
  // Only a TZovSQL destination receives the specific options.
  if (auto* dest = dynamic_cast<TZovSQL*>(Dest)) dest->SetSpecificOptions(SpecificOptions());
}

void TZovSQL::ResetParamRefs() {
  // Refs survive teardown and the rebuilds in CreateParams and WriteParams, which set the lock.
  if (FDestroying || FLockParamRefsReset) return;
  FParamRefs.clear();
}

// ---- connection and transaction -------------------------------------------------------------

void TZovSQL::SetICommand(TCRCommand* Value) {
  TCustomDASQL::SetICommand(Value);
  // A new provider command gets the current options at once.
  if (FICommand) GetProvider()->SetObjectProps(FICommand, FSpecificOptions->Values());
}

void TZovSQL::BeginConnection(bool NoConnectCheck) {
  TCustomDASQL::BeginConnection(NoConnectCheck);
  // Options are pushed to both the provider command and this component only when they changed
  // since the last push; clearing the flag lets the next connection skip this step.
  if (FSpecificOptions->IsModified()) {
    TZovProvider* provider = GetProvider();
    if (FICommand) provider->SetObjectProps(FICommand, FSpecificOptions->Values());
    provider->SetObjectProps(this, FSpecificOptions->Values());
    FSpecificOptions->SetIsModified(false);
  }
  // The first connection fixes the transaction; UsedTransaction returns it until EndConnection
  // runs on an unprepared command.
  if (!FFixedUsedTransaction) FFixedUsedTransaction = UsedTransaction();
}

void TZovSQL::EndConnection() {
  TCustomDASQL::EndConnection();
  // A prepared command keeps the transaction it was prepared under.
  if (!GetPrepared()) FFixedUsedTransaction = nullptr;
}

TDATransaction* TZovSQL::UsedTransaction() {
  return FFixedUsedTransaction ? FFixedUsedTransaction : TCustomDASQL::UsedTransaction();
}

TDATransaction* TZovSQL::GetTransaction() {
  TDATransaction* result = TCustomDASQL::GetTransaction();
  // Fallback order: the command's own transaction, then the dataset's, then the connection's
  // default unless OldTransactionBehaviour is set.
  if (!result && IsDataSetCommand()) result = DataSetUsedTransaction();
  if (!result && !OldTransactionBehaviour)
    if (TZovConnection* connection = AsZov(UsedConnection())) result = connection->GetDefaultTransaction();
  return result;
}

// ---- text ---------------------------------------------------------------------------------

String TZovSQL::GetFinalSQL() {
  String result = TCustomDASQL::GetFinalSQL();
  if (FEnableZovSQL && varnoth::EnableZovSQL)
    if (TZovConnection* connection = AsZov(UsedConnection())) connection->ExpandMacros(result);
  return result;
}

void TZovSQL::CheckZovMacros() {
  if (!varnoth::EnableZovSQL) return;
  TZovConnection* connection = AsZov(UsedConnection());
  if (!connection) return;
  const Integer version = connection->MacrosVersion();
  // AssembleSQL records the version, so this stays quiet until the connection's macros change
  // again.
  if (FMacrosVersion >= version) return;
  // Set first: the prepare below comes back here.
  FMacrosVersion = version;
  // The version is already recorded even when there is no provider command to resend to.
  if (!FICommand) return;
  // A prepared statement keeps the text it was prepared with.
  const bool prepared = IsDataSetCommand() ? FDataSet->Prepared() : GetPrepared();
  if (prepared) {
    if (IsDataSetCommand())
      DataSetUnPrepare();
    else
      UnPrepare();
  }
  // The new text is sent, then parameters are rewritten with their values, before any reprepare.
  SetICommandSQL();
  WriteParams(true);
  if (prepared) {
    if (IsDataSetCommand())
      DataSetPrepare();
    else
      Prepare();
  }
}

String TZovSQL::ParseSQL(const String& SQL, TDAParams* Params) {
  // Without a provider the default lexer and double quotes are used.
  if (!CanGetProvider()) return ParseZovSQL(SQL, Params, &TSQLParser::Create, '"', '"');
  TZovProvider* provider = GetProvider();
  // The quotes belong to the formatter's class, not to its state.
  std::unique_ptr<TZovSqlFormatter> formatter(provider->GetSqlFormatterClass()());
  return ParseZovSQL(SQL, Params, provider->GetParserClass(), formatter->LeftQuote(), formatter->RightQuote());
}

void TZovSQL::AssembleSQL() {
  // While scans are locked FWriteAllParams is set, so WriteParams and ReadParams take the base
  // path.
  FWriteAllParams = FLockScanParams;
  TCustomDAConnection* connection = UsedConnection();
  if (connection && connection->IConnection()) {
    TCustomDASQL::AssembleSQL();
  } else if ((FParamCheck || HasState(csDesigning)) && !FLockScanParams) {
    // Not connected yet: the markers are found here, with the provider's
    // lexer when the connection names one.
    const String text = IsDataSetCommand() ? DataSetFinalSQL() : GetFinalSQL();
    // The scan fills a separate collection, so the current one still holds its parameters for
    // AssignValues before it is cleared and replaced.
    std::unique_ptr<TDAParams> scanned(CreateParamsObject());
    scanned->BeginUpdate();
    {
      auto endUpdate = OnScopeExit([&] { scanned->EndUpdate(); });
      ParseSQL(text, scanned.get());
      scanned->AssignValues(FParams);
    }
    FParams->Clear();
    FParams->Assign(scanned.get());
    FParamRefs.clear();
    // Refs are rebuilt one per parameter, in collection order.
    for (Integer i = 0; i < FParams->Count(); ++i) FParamRefs.push_back(Params().Items(i));
  }
  // Recorded on both paths, so CheckZovMacros treats this text as current.
  if (TZovConnection* zov = AsZov(connection)) FMacrosVersion = zov->MacrosVersion();
}

// ---- execution ----------------------------------------------------------------------------

void TZovSQL::InternalPrepare() {
  try {
    // May unprepare and reprepare itself; the version it records first stops it from running again
    // when that prepare comes back here.
    CheckZovMacros();
    TCustomDASQL::InternalPrepare();
  } catch (...) {
    HandleInternalError();
  }
}

void TZovSQL::InternalUnPrepare() {
  try {
    TCustomDASQL::InternalUnPrepare();
  } catch (...) {
    HandleInternalError();
  }
}

void TZovSQL::InternalExecute(Integer Iters, Integer Offset) {
  try {
    CheckZovMacros();
    TCustomDASQL::InternalExecute(Iters, Offset);
  } catch (...) {
    HandleInternalError();
  }
}

void TZovSQL::InternalCreateProcCall(const String& Name, bool NeedDescribe, bool IsQuery) {
  // Without describing, every parameter is written; the flag is reset on scope exit, even on a
  // throw.
  if (!NeedDescribe) FWriteAllParams = true;
  auto reset = OnScopeExit([this] { FWriteAllParams = false; });
  TCustomDASQL::InternalCreateProcCall(Name, NeedDescribe, IsQuery);
  // The provider built the call text; the formatter must not touch it.
  FEnableZovSQL = false;
}

// ---- parameter transfer -------------------------------------------------------------------

void TZovSQL::CreateParams() {
  // Makes one parameter per distinct descriptor name, compared case-insensitively, and one ref per
  // descriptor, so duplicates share a parameter. Example: descriptors a, b, A give parameters a
  // and b with refs [a, b, a].
  if (!FICommand) return;
  TParamDescs& descs = FICommand->Params();
  std::map<String, TZovParam*, TNameLess> byName;
  // The lock keeps Clear and Add from wiping refs during the rebuild.
  FLockParamRefsReset = true;
  FParams->BeginUpdate();
  auto finish = OnScopeExit([this] {
    FParams->EndUpdate();
    FLockParamRefsReset = false;
  });
  FParams->Clear();
  FParamRefs.clear();
  for (Integer i = 0; i < descs.Count(); ++i) {
    TParamDesc* desc = descs.Items(i);
    auto [it, added] = byName.try_emplace(desc->GetName(), nullptr);
    if (added) {
      it->second = static_cast<TZovParam*>(FParams->Add());
      AssignParamDesc(it->second, desc);
    }
    FParamRefs.push_back(it->second);
  }
}

void TZovSQL::WriteParams(bool WriteValue) {
  if (!FICommand) return;
  const TParamsChangeType changeType = FParams->ParamsChangeType();
  // The base path is taken unless parameter checking is on without write-all, or the user changed
  // the parameters.
  if (!((FParamCheck && !FWriteAllParams) || changeType == ctUsers)) {
    TCustomDASQL::WriteParams(WriteValue);
    return;
  }
  TParamDescs& descs = FICommand->Params();
  // Refs are reused by position only when their count equals the descriptor count; otherwise they
  // are rebuilt by name.
  const bool keep = Integer(FParamRefs.size()) == descs.Count();
  if (!keep) FParamRefs.clear();
  for (Integer i = 0; i < descs.Count(); ++i) {
    TParamDesc* desc = descs.Items(i);
    TZovParam* param = nullptr;
    if (keep) {
      param = FParamRefs[size_t(i)];
    } else {
      param = FindParam(desc->GetName());
      // Missing parameters are created only in a generated collection, never in one the user made.
      if (!param && changeType == ctGenerated) {
        FLockParamRefsReset = true;
        auto unlock = OnScopeExit([this] { FLockParamRefsReset = false; });
        param = static_cast<TZovParam*>(FParams->Add());
        AssignParamDesc(param, desc);
      }
      // A null ref is still pushed, which keeps positions aligned with descriptors.
      FParamRefs.push_back(param);
    }
    if (param) {
      AssignParam(desc, param);
      if (WriteValue) AssignParamValue(desc, param);
    }
  }
  // After user changes, the refs are kept only if the names match the descriptors in order, and
  // the base write runs too.
  if (changeType == ctUsers) {
    bool same = descs.Count() == FParams->Count();
    for (Integer i = 0; same && i < descs.Count(); ++i) same = descs.Items(i)->GetName() == FParams->Items(i)->Name();
    if (!same) FParamRefs.clear();
    TCustomDASQL::WriteParams(WriteValue);
  } else {
    // Marks the collection as generated, so later writes may add to it.
    FParams->SetParamsChangeType(ctGenerated);
  }
}

void TZovSQL::ReadParams() {
  if (!FParamCheck || FWriteAllParams) {
    TCustomDASQL::ReadParams();
    return;
  }
  Assert(FICommand != nullptr, "ReadParams without a provider command");
  Variant canRead;
  // Returns early when the provider has no output values to read; clearing the flag afterwards
  // makes a second call read nothing.
  if (!FICommand->GetProp(prCanReadParams, canRead) || !VarToBool(canRead)) return;
  TParamDescs& descs = FICommand->Params();
  for (Integer i = 0; i < descs.Count(); ++i) {
    TParamDesc* desc = descs.Items(i);
    TDAParam* param =
        size_t(i) < FParamRefs.size() ? FParamRefs[size_t(i)] : static_cast<TDAParam*>(FindParam(desc->GetName()));
    if (!param || param->ParamType() == ptInput) continue;
    // Parameters of unknown direction are read only when in-out parameters are supported.
    if (IsInOutParamSupported() || param->ParamType() != ptUnknown) AssignParamDescValue(param, desc);
  }
  FICommand->SetProp(prCanReadParams, false);
}

void TZovSQL::AssignParamDesc(TDAParam* Param, TParamDesc* Desc) {
  TCustomDASQL::AssignParamDesc(Param, Desc);
  auto* param = dynamic_cast<TZovParam*>(Param);
  // The provider object moves from the descriptor to the parameter, and the descriptor's pointer
  // is cleared so only one holder keeps it.
  if (param && param->IsObject())
    if (auto* object = Desc->GetObject()) {
      param->SetParamObject(object);
      Desc->SetObject(nullptr);
    }
}

void TZovSQL::AssignParamValue(TParamDesc* Desc, TDAParam* Param) {
  auto* param = dynamic_cast<TZovParam*>(Param);
  // Single-value parameters go the base way.
  if (!param || Param->GetValueCount() <= 1) {
    TCustomDASQL::AssignParamValue(Desc, Param);
    return;
  }
  // Arrays of plain values pass the data pointer directly.
  if (!Param->IsSharedObjectDataType(Param->DataType())) {
    Desc->SetArrayValue(Param->DataPtr());
    return;
  }
  // Each element's provider object, in an array the parameter keeps alive.
  const int count = Param->GetValueCount();
  // Kept on the parameter so it outlives this call; count 3 gives bounds 0..2, with Null for
  // elements that have no object.
  param->FNativeDataPtr = VarArrayCreate({0, count - 1}, varVariant);
  for (int i = 0; i < count; ++i) {
    TSharedObject* object = Param->Values(i)->GetValueObject();
    TSharedObject* native = object ? param->GetNativeParamObject(object) : nullptr;
    param->FNativeDataPtr.PutElement(i, native ? native->ToVariant() : Null());
  }
  Desc->SetArrayValue(std::make_shared<Variant>(param->FNativeDataPtr));
}

TDAParam* TZovSQL::FindResultParam() {
  TDAParam* result = TCustomDASQL::FindResultParam();
  // Falls back to a parameter named "Result"; an unknown type becomes integer.
  if (!result) result = FParams->FindParam("Result");
  if (result && result->DataType() == ftUnknown) result->SetDataType(ftInteger);
  return result;
}

}  // namespace varnoth
