/*
 * Runs an SQL script one statement at a time. A processor reads the script text, or an opened
 * stream, lexem by lexem and splits it at the current delimiter. It hands each statement to
 * ExecuteStatement, which expands macros and calls the hooks. It then either runs the statement on
 * the command or dataset through InternalExecute, or appends it to a batch buffer. With
 * FStatementsPopulating set, the same scan records each statement's position in a TDAStatements
 * collection instead. Later runs take their text from that collection through GetSQLText.
 * TDAScript::Execute connects, loops ExecuteNext, flushes the buffer, then frees the parser and
 * disconnects. Each step and BreakExec hold FcsBreakMultiThread.
 */
#include "components/DAScript.h"

#include <algorithm>

#include "components/DBAccessConnection.h"
#include "components/DBAccessDataSet.h"
#include "components/DBAccessDataSource.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessUtils.h"
#include "core/ApplicationHandler.h"
#include "core/CRTimer.h"
#include "platform/DB.h"
#include "platform/Filer.h"
#include "platform/Persistent.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

namespace varnoth {
namespace {

// Every byte at or below a space counts as blank, so control characters trim too; the unsigned
// cast keeps bytes above 127 from counting as blank.
bool IsTrimmable(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Trims both ends; an all-blank string gives an empty one.
String TrimControl(const String& S) {
  size_t b = 0, e = S.size();
  while (b < e && IsTrimmable(S[b])) ++b;
  while (e > b && IsTrimmable(S[e - 1])) --e;
  return S.substr(b, e - b);
}

// True for an empty string as well, so an empty statement counts as blank.
bool IsBlankText(const String& S) {
  for (char c : S)
    if (!IsTrimmable(c)) return false;
  return true;
}

// Trims only the right end; leading blanks keep the positions the parser reports.
String TrimControlRight(const String& S) {
  size_t e = S.size();
  while (e > 0 && IsTrimmable(S[e - 1])) --e;
  return S.substr(0, e);
}

// Holds the break lock and, for a set dataset, its Debug flag for one statement step.
class TStepGuard {
 public:
  // FLock is declared first, so the lock is taken before Debug is switched.
  TStepGuard(TCriticalSection& Lock, TCustomDADataSet* DataSet, bool Debug) : FLock(Lock), FDataSet(DataSet) {
    if (FDataSet) {
      FOldDebug = FDataSet->Debug();
      FDataSet->SetDebug(Debug);
    }
  }
  // The body runs before members are destroyed, so Debug is restored while the lock is still held.
  ~TStepGuard() {
    if (FDataSet) FDataSet->SetDebug(FOldDebug);
  }
  TStepGuard(const TStepGuard&) = delete;
  TStepGuard& operator=(const TStepGuard&) = delete;

 private:
  TCriticalSectionLock FLock;
  TCustomDADataSet* FDataSet;
  bool FOldDebug = false;
};

}  // namespace

// ---- statements ----------------------------------------------------------------------------

TDAStatement::~TDAStatement() { delete FParams; }

// The statements' collection is the TDAStatements that created them, which gives the owning
// script.
TDAScript* TDAStatement::Script() const { return static_cast<TDAStatements*>(Collection())->Script(); }

// The text is cut again from the script's current SQL lines using the stored line and column
// bounds; the size is only a reserve hint. SQLChanged drops the collection, so the bounds always
// refer to the text they were scanned from.
String TDAStatement::GetSQL() const {
  return Script()->GetSQLText(FStartLine, FEndLine, FStartOffset, FEndOffset, FEndPos - FStartPos);
}

// Created on first use and parsed from this statement's own SQL through the script's command; the
// destructor deletes them.
TDAParams* TDAStatement::GetParams() {
  if (!FParams) {
    TCustomDASQL* command = Script()->FCommand;
    FParams = TDBAccessUtils::CreateParamsObject(command);
    TDBAccessUtils::ParseSQL(command, GetSQL(), FParams);
  }
  return FParams;
}

// Runs outside Execute, so nothing connects or flushes here, and the break request is dropped.
// FOmit goes by reference, so a BeforeExecute handler that sets Omit changes the stored flag for
// later runs.
void TDAStatement::Execute() {
  TDAScript* script = Script();
  script->CheckProcessor();
  bool breakExec = false;
  script->FProcessor->ExecuteStatement(GetSQL(), FStatementType, FOmit, breakExec, GetParams());
}

TDAStatements::TDAStatements(TDAScript* Script)
    : TCollection([] { return new TDAStatement; }), FScript(Script) {}

// Add appends a new item through the collection's factory; the positions come from the scan's
// start and end fields.
TDAStatement* TDAStatements::CreateStatement(Integer StatementType, bool Omit, Integer StartPos, Integer EndPos,
                                             Integer StartLine, Integer EndLine, Integer StartOffset,
                                             Integer EndOffset) {
  auto* item = static_cast<TDAStatement*>(Add());
  item->FStatementType = StatementType;
  item->FOmit = Omit;
  item->FStartPos = StartPos;
  item->FEndPos = EndPos;
  item->FStartLine = StartLine;
  item->FEndLine = EndLine;
  item->FStartOffset = StartOffset;
  item->FEndOffset = EndOffset;
  return item;
}

// ---- processor ------------------------------------------------------------------------------

TDAScriptProcessor::TDAScriptProcessor(TDAScript* Owner) : FOwner(Owner) { SetCurrDelimiter(Owner->Delimiter()); }

TDAScriptProcessor::~TDAScriptProcessor() = default;

// The length is cached because CheckDelimeter and ScanNext compare it on every lexem.
void TDAScriptProcessor::SetCurrDelimiter(const String& Value) {
  FCurrDelimiter = Value;
  FCurrDelimiterLength = Integer(Value.size());
}

// Derived processors supply the lexer; the base has none.
TSQLParserClass TDAScriptProcessor::GetParserClass() {
  Assert(false, "Should be overriden");
  return nullptr;
}

std::unique_ptr<TSQLParser> TDAScriptProcessor::CreateStreamParser(TStream* Stream, Encoding* Enc) {
  return std::make_unique<TSQLParser>(Stream, Enc);
}

TCustomDAConnection* TDAScriptProcessor::UsedConnection() { return TDBAccessUtils::UsedConnection(FOwner->FCommand); }

bool TDAScriptProcessor::Batching() const { return FOwner->FUseOptimization && FOwner->FAllowOptimization; }

// The text parser is built by the processor's parser class; CreateParser(TStream*) uses
// CreateStreamParser instead.
void TDAScriptProcessor::CreateParser(const String& Text) {
  TSQLParserClass parserClass = GetParserClass();
  FParser = parserClass(Text);
}

// Picks the encoding from a byte-order mark. FF FE reads as UTF-16 and the position stays at 2,
// past the mark. EF BB reads as UTF-8 and consumes a third byte unchecked. Anything else,
// including a stream shorter than 2 bytes, rewinds to 0 with the default encoding.
void TDAScriptProcessor::CreateParser(TStream* Stream) {
  Stream->SetPosition(0);
  Byte bom[2] = {0, 0};
  const Integer n = Stream->Read(bom, 2);
  Encoding* encoding;
  if (n == 2 && bom[0] == 0xFF && bom[1] == 0xFE) {
    encoding = Encoding::Unicode();
  } else if (n == 2 && bom[0] == 0xEF && bom[1] == 0xBB) {
    Byte third;
    Stream->Read(&third, 1);
    encoding = Encoding::UTF8();
  } else {
    Stream->SetPosition(0);
    encoding = Encoding::Default();
  }
  FParser = CreateStreamParser(Stream, encoding);
}

// Without a parser, the next EnsureParser starts again from the beginning of the text or stream.
void TDAScriptProcessor::FreeParser() { FParser.reset(); }

// Classifies a word on its own with a fresh parser, case kept, by the code of its first lexem.
Integer TDAScriptProcessor::WordCode(const String& Word) {
  std::unique_ptr<TSQLParser> parser = GetParserClass()(Word);
  parser->Uppered = false;
  String lexem;
  return parser->GetNext(lexem);
}

// Dropping the parser ends the scan; the caller holds the break lock, so this waits for a running
// step.
void TDAScriptProcessor::BreakExec() { FreeParser(); }

void TDAScriptProcessor::CheckLexem(Integer Code, Integer& StatementType, bool& Omit) {
  (void)Omit;
  // Only comments before any code make a comment statement: one that merely
  // ends in a comment must still run.
  if (StatementType == ST_UNKNOWN) {
    if (Code == lcComment && !FStatementHasCode) StatementType = ST_COMMENT;
  } else if (StatementType == ST_COMMENT) {
    // Once code follows the comments, a comment statement reverts to unknown; blanks never change
    // the type.
    if (Code != lcComment && Code != lcBlank) StatementType = ST_UNKNOWN;
  }
  if (Code != lcComment && Code != lcBlank) FStatementHasCode = true;
}

// The base never ends a statement on a lexem code; derived processors may.
bool TDAScriptProcessor::GetReady(Integer Code) {
  (void)Code;
  return false;
}

// A specific statement is not cut at the delimiter (see ScanNext), so a block body may contain it.
bool TDAScriptProcessor::IsSpecificSQL(Integer StatementType) { return StatementType == ST_SPECIFIC_SQL; }

// Caps a batch at 65535 characters: a buffer of 65000 plus a 600-character statement fails, so
// ExecuteStatement flushes first.
bool TDAScriptProcessor::CanOptimize(const String& SQL, Integer StatementType) {
  (void)StatementType;
  return FOwner->FBuffer.size() + SQL.size() < 65535;
}

void TDAScriptProcessor::DoBeforeStatementExecute(String& SQL, Integer StatementType, bool& Omit) {
  (void)SQL;
  // Comment-only statements are never sent in the base processor.
  if (StatementType == ST_COMMENT) Omit = true;
}

void TDAScriptProcessor::DoAfterStatementExecute(String& SQL, Integer StatementType) {
  (void)SQL;
  (void)StatementType;
}

// The base knows no property; the assertion names the number asked for.
bool TDAScriptProcessor::SetProp(Integer Prop, const Variant& Value) {
  (void)Value;
  Assert(false, IntToStr(Prop));
  return false;
}

bool TDAScriptProcessor::GetProp(Integer Prop, Variant& Value) {
  (void)Value;
  Assert(false, IntToStr(Prop));
  return false;
}

void TDAScriptProcessor::CreateStatement(Integer StatementType, bool Omit, Integer StartPos, Integer EndPos,
                                         Integer StartLine, Integer EndLine, Integer StartOffset, Integer EndOffset) {
  // Recording only: the populating scan lands here instead of executing anything.
  FOwner->FStatements->CreateStatement(StatementType, Omit, StartPos, EndPos, StartLine, EndLine, StartOffset,
                                       EndOffset);
}

// Matches either the whole lexem, or a two-character delimiter split into two one-character
// lexems. With "//", lexems "/" then "/" give PrevLexem "/" and FSt "/", which matches.
bool TDAScriptProcessor::CheckDelimeter(const String& PrevLexem) const {
  // Sizes first: most lexems are one character and differ at once, without a call.
  if (FSt.size() == FCurrDelimiter.size() && (FSt.empty() || FSt[0] == FCurrDelimiter[0]) &&
      FSt == FCurrDelimiter)
    return true;
  return FCurrDelimiterLength == 2 && PrevLexem.size() == 1 && PrevLexem[0] == FCurrDelimiter[0] &&
         FSt.size() == 1 && FSt[0] == FCurrDelimiter[1];
}

void TDAScriptProcessor::ExecuteStatement(const String& SQL, Integer StatementType, bool& Omit, bool& BreakExec,
                                          TDAParams* Params) {
  // withoutColon is read and cleared first, so the flag from ScanNext applies only to the
  // statement it was set for.
  BreakExec = false;
  const bool withoutColon = FStatementWithoutColon;
  FStatementWithoutColon = false;
  // While populating, nothing is expanded or run; only the bounds of the scan are stored.
  if (FStatementsPopulating) {
    CreateStatement(StatementType, Omit, Integer(FOwner->FStartPos), Integer(FOwner->FEndPos),
                    Integer(FOwner->FStartLine), Integer(FOwner->FEndLine), Integer(FOwner->FStartOffset),
                    Integer(FOwner->FEndOffset));
    return;
  }
  if (SQL.empty()) return;
  String sql = SQL;
  // Macros expand on a copy; SQL stays as scanned so the check below can see a change.
  FOwner->FMacros->Expand(sql);
  // The user hook runs before DoBeforeStatementExecute, which may still force Omit; an omitted
  // statement returns here without DoAfterStatementExecute.
  if (FOwner->FBeforeExecute) FOwner->FBeforeExecute(FOwner, sql, Omit);
  DoBeforeStatementExecute(sql, StatementType, Omit);
  if (Omit) return;
  // What the scan found holds for the text only while nothing changed it.
  const TSQLParserClass scannedWith = withoutColon && sql == SQL ? GetParserClass() : nullptr;
  bool ok;
  try {
    // When the batch would grow too large, ok is the outcome of flushing the earlier batch. The
    // statement itself is only appended, joined by the script delimiter and a line break, so
    // AfterExecute reports an appended statement, not a run one.
    if (FOwner->FUseOptimization && FOwner->FAllowOptimization) {
      ok = true;
      if (!CanOptimize(sql, StatementType)) ok = FOwner->Flush(BreakExec);
      if (!FOwner->FBuffer.empty()) FOwner->FBuffer += FOwner->FDelimiter + "\r\n";
      FOwner->FBuffer += sql;
    } else {
      ok = FOwner->InternalExecute(sql, BreakExec, Params, scannedWith);
    }
  } catch (...) {
    // DoAfterStatementExecute runs whether the statement succeeded or threw.
    DoAfterStatementExecute(sql, StatementType);
    throw;
  }
  DoAfterStatementExecute(sql, StatementType);
  // AfterExecute is skipped when an error handler chose to continue or abort.
  if (ok && FOwner->FAfterExecute) FOwner->FAfterExecute(FOwner, sql);
}

bool TDAScriptProcessor::ExecuteNext() {
  // The lock is held for the whole step, so a BreakExec from another thread waits until the
  // statement has finished.
  TStepGuard guard(FOwner->FcsBreakMultiThread, FOwner->DataSet(), FOwner->Debug());
  // A recorded collection is replayed only when no stream is open and no scan is recording.
  if (FOwner->FStatements && !FOwner->FStream && !FStatementsPopulating) return ExecuteFromCollection();
  return ScanNext();
}

// Index -1 means not started. With three statements, indexes 0 to 2 run; the fourth call finds
// index 3, resets to -1 and returns false, so the next run starts over.
bool TDAScriptProcessor::ExecuteFromCollection() {
  TDAStatements& statements = *FOwner->FStatements;
  if (statements.Count() == 0) return false;
  if (FCurrentStatementIdx == -1) FCurrentStatementIdx = 0;
  if (FCurrentStatementIdx >= statements.Count()) {
    FCurrentStatementIdx = -1;
    return false;
  }
  TDAStatement* statement = statements[FCurrentStatementIdx++];
  // Omit is copied here, so a hook cannot change the stored flag.
  bool omit = statement->Omit();
  bool breakExec = false;
  ExecuteStatement(statement->GetSQL(), statement->StatementType(), omit, breakExec, statement->GetParams());
  // False only when an error handler chose abort; an omitted or continued statement still lets the
  // loop go on.
  return !breakExec;
}

// The parser lives across steps and resumes where the last step stopped. Trailing blanks are
// trimmed from the text before it reaches the parser.
void TDAScriptProcessor::EnsureParser() {
  if (FParser) return;
  if (FOwner->FStream)
    CreateParser(FOwner->FStream);
  else
    CreateParser(TrimControlRight(FOwner->FSQL->Text()));
  // Blanks must come through as lexems: they are copied into the statement text and move the start
  // positions.
  FParser->OmitBlank = false;
  FParser->Uppered = false;
  FParser->QuotedString = true;
  FParser->AdvancedStringParsing = true;
}

// Reads the value of a delimiter command. A blank moves dsDelimiter to dsBlank, and the first
// non-blank moves it to dsValue. Value lexems then collect until the current delimiter, or a blank
// or the end where IsBlankEndsDelimeter allows, sets dsSet. With current "//" and lexems "@@",
// "/", "/", the collected "@@/" loses its trailing "/" and becomes "@@". An empty value keeps the
// current delimiter.
void TDAScriptProcessor::ScanDelimiterValue(Integer Code, const String& PrevLexem, String& NewDelimiter) {
  if ((FDelimiterState == dsDelimiter || FDelimiterState == dsBlank) && Code != lcBlank) FDelimiterState = dsValue;
  if (FDelimiterState == dsValue) {
    if (CheckDelimeter(PrevLexem)) {
      FDelimiterState = dsSet;
      if (NewDelimiter.empty())
        NewDelimiter = FCurrDelimiter;
      else if (FCurrDelimiterLength > 1 && NewDelimiter.back() == FCurrDelimiter[0])
        NewDelimiter.pop_back();
    } else if (Code != lcBlank && Code != lcEnd) {
      NewDelimiter += FSt;
    } else if (IsBlankEndsDelimeter()) {
      FDelimiterState = dsSet;
    }
  }
  if (FDelimiterState == dsDelimiter && Code == lcBlank) FDelimiterState = dsBlank;
}

// Scans one statement and runs it. Returns true when a statement was handed on, even if it was
// omitted or continued past an error. Returns false at the end of the text or when a handler
// aborted; the parser is then freed so a later scan starts at the top.
bool TDAScriptProcessor::ScanNext() {
  Integer statementType = ST_UNKNOWN;
  bool omit = false;
  String newDelimiter, prevLexem;
  bool newLine = true;
  Integer code = lcBlank;
  bool result = false;
  // A ':' in a lexem the parameter scan reads (not a string, not a comment).
  bool colon = false;
  // Lexems inside strings and comments are ignored, since the parameter scan skips them.
  auto noteColon = [&colon](Integer Code, const String& Lexem) {
    if (!colon && Code != lcString && Code != lcComment && Lexem.find(':') != String::npos) colon = true;
  };

  EnsureParser();
  FSQL.clear();
  FDelimiterState = dsNone;
  FOwner->FErrorOffset = 0;
  // The start is taken before the first lexem; leading blanks move it forward in step g.
  FOwner->FStartPos = FParser->CurrPos();
  FOwner->FStartLine = FParser->CurrLine();
  FOwner->FStartOffset = FParser->CurrCol();
  FStatementHasCode = false;
  Reset();

  for (;;) {
    // a
    if (code == lcBlank || code == lcComment) {
      // Blanks or comments that cross a line boundary mark a new line, which the lone-slash rule
      // checks.
      if (FParser->PrevLine() < FParser->CurrLine()) newLine = true;
    } else {
      // Only a one-character lexem can be the first half of a delimiter.
      if (FSt.size() == 1)
        prevLexem = FSt;
      else
        prevLexem.clear();
      newLine = false;
    }
    // b
    code = FParser->GetNext(FSt);
    // c: a delimiter command
    ScanDelimiterValue(code, prevLexem, newDelimiter);
    // d, e
    bool ready = FDelimiterState == dsSet || code == lcEnd || GetReady(code);
    bool glued = false;  // the delimiter was cut off the end of a word
    // A string lexem never ends a statement, and a specific statement is not cut at the delimiter.
    if (!ready && code != lcString) ready = CheckDelimeter(prevLexem) && !IsSpecificSQL(statementType);
    // A delimiter of word characters ("$$") that the lexer glued to the word
    // before it ("END$$"): the word is the lexem, the delimiter follows it.
    if (!ready && FDelimiterState == dsNone && code != lcString && code != lcComment && code != lcBlank &&
        FCurrDelimiterLength > 0 && FSt.size() > size_t(FCurrDelimiterLength) && FSt.back() == FCurrDelimiter.back() &&
        FSt.compare(FSt.size() - size_t(FCurrDelimiterLength), String::npos, FCurrDelimiter) == 0) {
      // For "END$$" the word is "END", classified as if alone. If the lexem ends before position
      // 11, FEndPos is 11 - 1 - 2 = 8, the "D".
      const String word = FSt.substr(0, FSt.size() - size_t(FCurrDelimiterLength));
      CheckLexem(WordCode(word), statementType, omit);
      noteColon(code, FSt);
      FSQL += word;
      FOwner->FEndPos = FParser->CurrPos() - 1 - FCurrDelimiterLength;
      FOwner->FEndLine = FParser->CurrLine();
      FOwner->FEndOffset = FParser->CurrCol() - 1 - FCurrDelimiterLength;
      // A specific statement keeps the delimiter as plain text and goes on scanning.
      if (IsSpecificSQL(statementType)) {
        FSQL += FCurrDelimiter;
        FOwner->FEndPos += FCurrDelimiterLength;
        FOwner->FEndOffset += FCurrDelimiterLength;
        continue;
      }
      // From here the cut-off delimiter is handled as if it were its own lexem.
      code = lcSymbol;
      FSt = FCurrDelimiter;
      ready = true;
      glued = true;
    }
    // f: a lone "/" on its line ends the statement
    if (!ready && FSt.size() == 1 && FSt[0] == '/' && FCurrDelimiter == FOwner->FDelimiter) {
      // Unless SlashIsDelimiter, the slash must start in column 0; this applies only while the
      // current delimiter is still the script default.
      if (!SlashIsDelimiter()) newLine = FParser->PrevCol() == 0;
      if (newLine) {
        String next;
        // The next lexem is peeked: the end of the text, or a blank holding a line break, ends the
        // statement; anything else is pushed back with Back.
        const Integer nextCode = FParser->GetNext(next);
        if (nextCode == lcEnd || (nextCode == lcBlank && next.find_first_of("\r\n") != String::npos))
          ready = true;
        else
          FParser->Back();
      }
    }
    // g
    if (!ready) {
      CheckLexem(code, statementType, omit);
      // Blanks before any text are skipped. The start moves past them, and FStmtOffset grows so
      // the error offset points at the first character. Comments are not skipped.
      if (code == lcBlank && FSQL.empty()) {
        FOwner->FStmtOffset += Int64(FSt.size());
        FOwner->FStartLine = FParser->CurrLine();
        FOwner->FStartPos = FParser->CurrPos();
        FOwner->FStartOffset = FParser->CurrCol();
      } else {
        noteColon(code, FSt);
        FSQL += FSt;
        // CurrPos is already past the lexem, so minus 1 is its last character.
        FOwner->FEndPos = FParser->CurrPos() - 1;
        FOwner->FEndLine = FParser->CurrLine();
        FOwner->FEndOffset = FParser->CurrCol() - 1;
      }
      continue;
    }
    // h: the first half of a two-lexem delimiter was collected (not so when
    // the delimiter was cut off a word: the word's last character is its own)
    // Cut and handed on where it was collected, not copied: FSQL is
    // emptied before the next statement.
    String& text = FSQL;
    // With "//", the first "/" was collected as text and the second made the statement ready. The
    // cut removes 1 character and moves the end back by 1.
    if (code != lcEnd && !glued && FCurrDelimiterLength > 1 && !text.empty() && text.back() == FCurrDelimiter[0]) {
      const size_t cut = std::min(text.size(), size_t(FCurrDelimiterLength - 1));
      text.resize(text.size() - cut);
      FOwner->FEndPos -= Int64(cut);
      FOwner->FEndOffset -= Int64(cut);
    }
    // i
    bool ended = false;
    // An empty statement, such as two delimiters in a row, does not run; comment-only text does,
    // typed as a comment.
    if (!IsBlankText(text) || GetReady(code)) {
      // A delimiter command is itself omitted, and its new delimiter takes effect for the
      // statements after it.
      omit = omit || FDelimiterState == dsSet;
      if (FDelimiterState == dsSet && !newDelimiter.empty()) SetCurrDelimiter(newDelimiter);
      bool breakExec = false;
      FStatementWithoutColon = !colon;
      ExecuteStatement(text, statementType, omit, breakExec, nullptr);
      // A break counts only for a statement that was not omitted.
      if (!omit && breakExec) {
        result = false;
        ended = true;
      } else {
        result = true;
      }
    }
    if (ended) break;
    // j
    if (FParser) {
      FOwner->FStmtOffset = FParser->CurrPos();
      FOwner->FStartPos = FParser->CurrPos();
      FOwner->FStartLine = FParser->CurrLine();
      FOwner->FStartOffset = FParser->CurrCol();
    }
    // k
    if (result || code == lcEnd || !FParser) break;
    FSQL.clear();
    colon = false;
    FDelimiterState = dsNone;
    statementType = ST_UNKNOWN;
    omit = false;
    newDelimiter.clear();
    FStatementHasCode = false;
    Reset();
  }
  if (!result) FreeParser();
  return result;
}

// ---- the component -----------------------------------------------------------------------------

TDAScript::TDAScript(TComponent* Owner) : TComponent(Owner) {
  // The data source and string list have no owner, so the destructor frees them.
  FDataSource = new TDataSource(nullptr);
  FSQL = new TStringList();
  FSQL->OnChange = [this](TObject* Sender) { SQLChanged(Sender); };
  FMacros = new TMacros(nullptr);
}

void TDAScript::AfterConstruction() {
  // Created here rather than in the constructor, so a derived CreateCommand is the one called.
  // Auto-commit starts off.
  FCommand = CreateCommand();
  FCommand->SetAutoCommit(false);
  FOnError = nullptr;
  FErrorOffset = 0;
}

void TDAScript::BeforeDestruction() {
  {
    // The processor is freed under the break lock, so a concurrent BreakExec cannot reach it
    // mid-delete.
    TCriticalSectionLock lock(FcsBreakMultiThread);
    FreeProcessor();
  }
  TComponent::BeforeDestruction();
}

TDAScript::~TDAScript() {
  delete FMacros;
  FreeAndNil(FCommand);
  // The handler is cleared before the list is deleted, so SQLChanged, which uses the already
  // deleted macros, cannot run.
  FSQL->OnChange = nullptr;
  delete FSQL;
  delete FDataSource;
  delete FStatements;
  FreeProcessor();
}

TCustomDASQL* TDAScript::CreateCommand() { return NewObject<TCustomDASQL>(nullptr); }

void TDAScript::SetSQL(const TStrings& Value) {
  // Unchanged text returns early, keeping the recorded statements and the scan position.
  if (FSQL->Text() == Value.Text()) return;
  // Assigning inside BeginUpdate and EndUpdate gives one change notification, and EndUpdate runs
  // even when Assign throws.
  FSQL->BeginUpdate();
  try {
    FSQL->Assign(Value);
  } catch (...) {
    FSQL->EndUpdate();
    throw;
  }
  FSQL->EndUpdate();
}

void TDAScript::SetSQLText(const String& Value) {
  if (FSQL->Text() == Value) return;
  FSQL->SetText(Value);
}

void TDAScript::SQLChanged(TObject* Sender) {
  (void)Sender;
  // The old statements go first: a text the macro scan refuses must not leave them behind.
  BreakExec();
  delete FStatements;
  FStatements = nullptr;
  // Dropped statements would hold line bounds into the old text.
  FSQLActual = true;
  FMacros->Scan(FSQL->Text());
}

// A running processor switches at once and abandons any delimiter command it was reading.
void TDAScript::SetDelimiter(const String& Value) {
  FDelimiter = Value;
  if (FProcessor) {
    FProcessor->SetCurrDelimiter(Value);
    FProcessor->FDelimiterState = dsNone;
  }
}

TCustomDAConnection* TDAScript::Connection() const { return FCommand->Connection(); }

void TDAScript::SetConnection(TCustomDAConnection* Value) { FCommand->SetConnection(Value); }

TDATransaction* TDAScript::Transaction() const { return TDBAccessUtils::GetTransaction(FCommand); }

void TDAScript::SetTransaction(TDATransaction* Value) { TDBAccessUtils::SetTransaction(FCommand, Value); }

TCustomDADataSet* TDAScript::DataSet() const {
  TDataSet* dataSet = FDataSource->DataSet();
  if (!dataSet) return nullptr;
  auto* result = dynamic_cast<TCustomDADataSet*>(dataSet);
  // A data set that is not a DA data set is an error, not nullptr.
  if (!result) throw EInvalidCast("Invalid class typecast");
  return result;
}

void TDAScript::SetDataSet(TCustomDADataSet* Value) { FDataSource->SetDataSet(Value); }

TDATransaction* TDAScript::UsedTransaction() {
  // The data set's transaction takes precedence over the command's.
  if (TCustomDADataSet* dataSet = DataSet()) return TDBAccessUtils::UsedTransaction(dataSet);
  return TDBAccessUtils::UsedTransaction(FCommand);
}

TCustomDAConnection* TDAScript::UsedConnection() { return TDBAccessUtils::UsedConnection(FCommand); }

bool TDAScript::Debug() const { return FCommand->Debug(); }

void TDAScript::SetDebug(bool Value) { FCommand->SetDebug(Value); }

void TDAScript::SetAutoCommit(bool Value) {
  FAutoCommit = Value;
  FCommand->SetAutoCommit(Value);
}

TDAParams& TDAScript::Params() const {
  // Parameters come from the data set when one is set, the same target InternalExecute fills.
  if (TCustomDADataSet* dataSet = DataSet()) return dataSet->Params();
  return FCommand->Params();
}

void TDAScript::CalculateErrorOffset(const Exception& E) {
  (void)E;
  // The base offset is the start of the failing statement; the exception is not looked at.
  FErrorOffset = FStmtOffset;
}

TDAStatements* TDAScript::CreateStatementsObject() { return new TDAStatements(this); }

TDAScriptProcessorClass TDAScript::GetProcessorClass() {
  Assert(false, "TDAScript: no processor class");
  // The assertion marks a missing override, but the base processor is still returned.
  return [](TDAScript* Owner) { return new TDAScriptProcessor(Owner); };
}

void TDAScript::CheckProcessor() {
  TDAScriptProcessorClass processorClass = GetProcessorClass();
  // The same class keeps the processor, and with it the parser and scan position; another class
  // replaces it.
  if (FProcessor && FProcessorClass == processorClass) return;
  FreeProcessor();
  FProcessorClass = processorClass;
  SetProcessor(processorClass(this));
}

void TDAScript::CreateProcessor() {
  FProcessorClass = GetProcessorClass();
  SetProcessor(FProcessorClass(this));
}

void TDAScript::SetProcessor(TDAScriptProcessor* Value) {
  if (Value == FProcessor) return;
  delete FProcessor;
  FProcessor = Value;
  if (FProcessor) {
    // Both macro sets use the processor's lexer, so macro scanning agrees with statement scanning.
    const TSQLParserClass parserClass = FProcessor->GetParserClass();
    FMacros->SetParserClass(parserClass);
    FCommand->Macros().SetParserClass(parserClass);
  }
}

void TDAScript::FreeProcessor() {
  delete FProcessor;
  FProcessor = nullptr;
  FProcessorClass = nullptr;
}

// Fills the collection by running Execute in recording mode: no connection is opened and nothing
// runs. On failure, the partial collection is discarded and the flag cleared.
TDAStatements* TDAScript::GetStatements() {
  if (!FStatements) {
    CheckProcessor();
    FStatements = CreateStatementsObject();
    FProcessor->FStatementsPopulating = true;
    try {
      Execute();
    } catch (...) {
      FProcessor->FStatementsPopulating = false;
      delete FStatements;
      FStatements = nullptr;
      throw;
    }
    FProcessor->FStatementsPopulating = false;
  }
  return FStatements;
}

bool TDAScript::Flush(bool& BreakExec) {
  if (FBuffer.empty()) return true;
  String batch;
  // The buffer is emptied before running, so a failed batch is not sent again. A batch carries no
  // parameters and no scan result.
  batch.swap(FBuffer);
  return InternalExecute(batch, BreakExec, nullptr);
}

// True when the statement ran. False when an error handler chose continue or abort; abort also
// sets BreakExec.
bool TDAScript::InternalExecute(const String& SQL, bool& BreakExec, TDAParams* Params,
                                TSQLParserClass ScannedWith) {
  try {
    if (TCustomDADataSet* dataSet = DataSet()) {
      dataSet->SetSQLText(SQL);
      if (Params) dataSet->Params().AssignValues(Params);
      dataSet->Execute();
    } else {
      // FScanParams off locks the command's parameter scan.
      FCommand->SetLockScanParams(!FScanParams);
      // A statement without ':' whose text no macro or hook changed skips the command's own
      // parameter scan.
      if (ScannedWith && !Params)
        FCommand->SetScannedSQLText(SQL, ScannedWith);
      else
        FCommand->SetSQLText(SQL);
      if (Params) FCommand->Params().AssignValues(Params);
      FCommand->Execute();
      // Rows add up only on the command path; a data set's rows are not counted.
      FRowsAffected += FCommand->RowsAffected();
    }
    return true;
  } catch (const EAbort&) {
    throw;
  } catch (const Exception& E) {
    // The offset is set before OnError so the handler can read it; the handler gets the SQL
    // trimmed at both ends.
    CalculateErrorOffset(E);
    TErrorAction action = eaException;
    if (FOnError) FOnError(this, E, TrimControl(SQL), action);
    switch (action) {
      case eaAbort:
        BreakExec = true;
        return false;
      case eaContinue:
        return false;
      case eaException:
        // The default handler only prints: a script must not pass a failure by
        // unnoticed, so only a handler the program installed takes it.
        if (ApplicationHandlerInstalled()) {
          ApplicationHandleException(this, std::current_exception());
          return false;
        }
        throw;
      case eaFail:
      default:
        throw;
    }
  }
}

// Recording mode skips the data set and the connection. Otherwise one InternalConnect covers the
// whole script unless FNoPreconnect, and controls stay disabled throughout.
void TDAScript::Execute() {
  FBreakExecution = false;
  CheckProcessor();
  const bool populating = FProcessor->FStatementsPopulating;
  TCustomDAConnection* connection = nullptr;
  TCustomDADataSet* dataSet = nullptr;
  if (!populating) {
    dataSet = DataSet();
    connection = dataSet ? TDBAccessUtils::UsedConnection(dataSet) : UsedConnection();
    if (!connection) DatabaseError("Connection is not defined");
    if (!FNoPreconnect) connection->InternalConnect();
    if (dataSet) dataSet->DisableControls();
  }
  // Runs on both normal end and exception. It ends batching, drops unflushed statements, and frees
  // the parser so the next run starts at the top. It then undoes the control and connection steps.
  auto finish = [&] {
    FAllowOptimization = false;
    FBuffer.clear();
    {
      TCriticalSectionLock lock(FcsBreakMultiThread);
      if (FProcessor) FProcessor->FreeParser();
    }
    if (!populating) {
      if (dataSet) dataSet->EnableControls();
      if (!FNoPreconnect) connection->InternalDisconnect();
    }
  };
  try {
    FAllowOptimization = true;
    FRowsAffected = 0;
    FBuffer.clear();
    // Each run starts with the script delimiter and, for a recorded collection, from its first
    // statement.
    FProcessor->SetCurrDelimiter(FDelimiter);
    FProcessor->FCurrentStatementIdx = -1;
    while (ExecuteNext() && !FBreakExecution) {
    }
    // After a break the buffered statements are not run; finish discards them.
    if (!FBreakExecution) {
      bool breakExec = false;
      Flush(breakExec);
      if (breakExec) FBreakExecution = true;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// One step only: no connect, no flush, and batching stays as the last Execute left it.
bool TDAScript::ExecuteNext() {
  CheckProcessor();
  return FProcessor->ExecuteNext();
}

void TDAScript::BreakExec() {
  // The flag is set before waiting for the lock, so Execute's loop stops after the current step.
  // The positions are reset after the parser is gone.
  FBreakExecution = true;
  TCriticalSectionLock lock(FcsBreakMultiThread);
  if (FProcessor) FProcessor->BreakExec();
  FStmtOffset = 0;
  FStartPos = 0;
  FStartLine = 0;
  FEndPos = 0;
  FEndLine = 0;
}

void TDAScript::ExecuteStream(TStream* Stream) {
  // The stream replaces the SQL text for this run and is detached on both paths.
  TDAScriptUtils::Open(this, Stream);
  try {
    Execute();
  } catch (...) {
    TDAScriptUtils::Close(this);
    throw;
  }
  TDAScriptUtils::Close(this);
}

void TDAScript::ExecuteFile(const String& FileName) {
  // Writers are shut out while the file is read; the stream is closed when this returns.
  TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  ExecuteStream(&stream);
}

// Lines are joined with a line break. The first line starts at StartOffset and the last ends at
// EndOffset, inclusive. With lines "  SELECT 1" and "FROM t;", StartOffset 2 and EndOffset 5 give
// "SELECT 1", a line break, then "FROM t". An EndOffset past its line takes the whole line.
String TDAScript::GetSQLText(Integer StartLine, Integer EndLine, Integer StartOffset, Integer EndOffset,
                             Integer Size) const {
  String result;
  if (Size > 0) result.reserve(size_t(Size) + 2);
  const Integer count = FSQL->Count();
  for (Integer i = std::max(StartLine, 0); i <= EndLine && i < count; ++i) {
    const String line = FSQL->Get(i);
    const Int64 from = i == StartLine ? std::max(StartOffset, 0) : 0;
    const Int64 to = i == EndLine ? std::min<Int64>(EndOffset, Int64(line.size()) - 1) : Int64(line.size()) - 1;
    if (to >= from) result.append(line, size_t(from), size_t(to - from + 1));
    if (i < EndLine) result += "\r\n";
  }
  return result;
}

// Copies the connection, text, Debug, macros and delimiter; the data set and transaction are not
// copied.
void TDAScript::AssignTo(TObject* Dest) const {
  auto* dest = dynamic_cast<TDAScript*>(Dest);
  if (!dest)
    throw EConvertError("Cannot assign a " + ObjectClassName(*this) + " to a " +
                        (Dest ? ObjectClassName(*Dest) : String("nil")));
  dest->SetConnection(Connection());
  dest->SetSQL(*FSQL);
  dest->SetDebug(Debug());
  dest->FMacros->Assign(FMacros);
  dest->SetDelimiter(FDelimiter);
}

void TDAScript::DefineProperties(TFiler* Filer) {
  TComponent::DefineProperties(Filer);
  const auto* ancestor = dynamic_cast<const TDAScript*>(Filer->Ancestor());
  // MacroData is written when it differs from an ancestor script, or when there is no ancestor and
  // macros exist. An ancestor that is not a script always gets it written.
  const bool stored = Filer->Ancestor() ? !(ancestor && FMacros->IsEqual(ancestor->FMacros)) : FMacros->Count() > 0;
  Filer->DefineProperty(
      "MacroData", [this](TReader& Reader) { Reader.ReadCollection(FMacros); },
      [this](TWriter& Writer) { Writer.WriteCollection(FMacros); }, stored);
}

void TDAScript::Loaded() {
  TComponent::Loaded();
  FDesignCreate = false;
}

void TDAScript::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
}

// Sets the command directly, bypassing CreateCommand; the destructor frees whichever command is
// set then.
void TDAScriptUtils::SetCommand(TDAScript* Obj, TCustomDASQL* Value) { Obj->FCommand = Value; }

void TDAScriptUtils::Open(TDAScript* Obj, TStream* Stream) {
  // One stream at a time. While it is set, steps scan the stream instead of replaying a recorded
  // collection.
  Assert(Obj->FStream == nullptr, "TDAScript: a stream is already set");
  Obj->FStream = Stream;
}

}  // namespace varnoth
