/*
 * Splits MySQL scripts into statements and runs them by MySQL rules. CheckLexem sees each lexem of
 * a statement. It turns a leading DELIMITER into the delimiter command, takes CREATE or ALTER of a
 * function, procedure or trigger as one body, and counts BEGIN and CASE against END. IsSpecificSQL
 * then reports whether such a body is still open. Around each executed statement,
 * DoBeforeStatementExecute may omit a comment-only statement inside a batch and switch the
 * connection's character set to match the stream's encoding; DoAfterStatementExecute switches it
 * back.
 */
#include "mysql/MyScriptProcessorZov.h"

#include "components/DBAccessConnection.h"
#include "components/DBAccessUtils.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyParserZov.h"
#include "platform/CodePages.h"
#include "platform/SysUtils.h"

namespace varnoth {
namespace {

bool EndsOwnStatement(const String& Lexem) {
  const String word = UpperCase(Lexem);
  return word == "IF" || word == "LOOP" || word == "WHILE" || word == "REPEAT" || word == "FOR";
}

// Parses with blanks kept; any lexem other than a blank or a comment makes the text a real
// statement, and an empty string counts as comment-only.
bool IsCommentOnly(const String& SQL) {
  TMyParser parser(SQL);
  parser.OmitBlank = false;
  String lexem;
  for (Integer code = parser.GetNext(lexem); code != lcEnd; code = parser.GetNext(lexem))
    if (code != lcBlank && code != lcComment) return false;
  return true;
}

bool IsUtf8Charset(const String& Charset) { return Charset == "utf8" || Charset == "utf8mb3" || Charset == "utf8mb4"; }

// The server's name for the text the connection writes in 8-bit mode.
String AnsiCharset() {
  switch (GetACP()) {
    case 1250: return "cp1250";
    case 1251: return "cp1251";
    case 1256: return "cp1256";
    case 1257: return "cp1257";
    default: return "latin1";
  }
}

}  // namespace

TMyScriptProcessor::TMyScriptProcessor(TDAScript* Owner) : TDAScriptProcessor(Owner) {}

TSQLParserClass TMyScriptProcessor::GetParserClass() { return &TMyParser::Create; }

std::unique_ptr<TSQLParser> TMyScriptProcessor::CreateStreamParser(TStream* Stream, Encoding* Enc) {
  return std::make_unique<TMyParser>(Stream, Enc);
}

void TMyScriptProcessor::Reset() {
  TDAScriptProcessor::Reset();
  FLexemNo = 1;
  FBeginCount = 0;
  FPrevCode = 0;
  FFirstCode = 0;
  FEndPending = false;
}

// Clears a pending END; with ClosesUnlessLoop set it closes one open block, and the count never
// goes below zero.
void TMyScriptProcessor::ResolveEnd(bool ClosesUnlessLoop) {
  if (!FEndPending) return;
  FEndPending = false;
  if (ClosesUnlessLoop && FBeginCount > 0) --FBeginCount;
}

void TMyScriptProcessor::CheckLexem(Integer Code, Integer& StatementType, bool& Omit) {
  (void)Omit;
  // Blanks and comments neither advance the lexem counter nor change the block state.
  if (Code == lcBlank || Code == lcComment) return;
  // Only a statement's first word is the client's command; inside a body it is text.
  if (Code == lxDELIMITER && FLexemNo == 1 && StatementType != ST_SPECIFIC_SQL) {
    FDelimiterState = dsDelimiter;
    StatementType = ST_DELIMETER;
  }
  // FLexemNo is 1 before the first real lexem, 2 before the word after it, and 3 for the rest of
  // the statement.
  switch (FLexemNo) {
    case 1:
      FFirstCode = Code;
      FLexemNo = 2;
      break;
    case 2:
      if (FFirstCode == lxCREATE || FFirstCode == lxALTER) {
        // Words up to the object kind (a DEFINER clause, OR REPLACE) are passed over.
        const bool orReplace = Code == lxREPLACE && FPrevCode == lxOR;
        // Codes below lxMyFirst, and the REPLACE of OR REPLACE, keep the counter at 2, so the next
        // word is tried as the object kind.
        if (Code >= lxMyFirst && !orReplace) {
          FLexemNo = 3;
          if (Code == lxFUNCTION || Code == lxPROCEDURE || Code == lxTRIGGER) StatementType = ST_SPECIFIC_SQL;
        }
        FPrevCode = Code;
        if (FLexemNo == 3) FPrevCode = 0;
      } else {
        FLexemNo = 3;
      }
      break;
    default:
      if (StatementType != ST_SPECIFIC_SQL) break;
      // The word after END decides, through EndsOwnStatement on FSt. In BEGIN IF ... END IF; END,
      // BEGIN makes the count 1 and END IF leaves it at 1. The last END, resolved in
      // IsSpecificSQL, brings the count to 0.
      if (FEndPending) {
        ResolveEnd(!EndsOwnStatement(FSt));
        // END CASE closes the CASE statement; that CASE opens nothing.
        if (Code == lxCASE) {
          FPrevCode = Code;
          break;
        }
      }
      if (Code == lxBEGIN || Code == lxCASE)
        ++FBeginCount;
      else if (Code == lxEND)
        FEndPending = true;
      if (Code != lcSymbol && !TParser::IsSymbolCode(Code)) FPrevCode = Code;
      break;
  }
}

bool TMyScriptProcessor::IsSpecificSQL(Integer StatementType) {
  // A trailing END with no word after it is taken as closing a block.
  ResolveEnd(true);
  return StatementType == ST_SPECIFIC_SQL && FBeginCount > 0;
}

TMySQLConnection* TMyScriptProcessor::MyConnection() {
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) return nullptr;
  return dynamic_cast<TMySQLConnection*>(TDBAccessUtils::GetIConnection(connection));
}

bool TMyScriptProcessor::CanOptimize(const String& SQL, Integer StatementType) {
  TMySQLConnection* connection = MyConnection();
  if (!connection || !connection->IsClient41() || !connection->IsServer41()) return false;
  return TDAScriptProcessor::CanOptimize(SQL, StatementType);
}

void TMyScriptProcessor::DoBeforeStatementExecute(String& SQL, Integer StatementType, bool& Omit) {
  TDAScriptProcessor::DoBeforeStatementExecute(SQL, StatementType, Omit);
  FSwitched = false;
  // Alone the server answers a comment-only statement; inside a batch it is
  // an empty statement and fails the rest.
  if (!Omit && Batching() && (FParser ? FLexemNo == 1 : IsCommentOnly(SQL))) Omit = true;
  if (Omit || !TDAScriptUtils::GetStream(FOwner) || !FParser) return;
  TMySQLConnection* connection = MyConnection();
  if (!connection) return;
  FOldUseUnicode = connection->UseUnicode();
  FOldCharset = connection->Charset();
  // Any stream encoding other than the platform default is run in Unicode mode.
  const bool unicode = FParser->GetEncoding() != Encoding::Default();
  String charset;
  if (unicode) {
    charset = connection->ServerHasUtf8mb4() ? "utf8mb4" : "utf8";
  } else {
    // In 8-bit mode a UTF-8 family character set is replaced by the ANSI one; any other character
    // set is kept as it was.
    charset = IsUtf8Charset(FOldCharset) ? AnsiCharset() : FOldCharset;
  }
  // When the mode and character set already match, FSwitched stays false and
  // DoAfterStatementExecute restores nothing.
  if (unicode == FOldUseUnicode && charset == FOldCharset) return;
  connection->SwitchCharset(unicode, charset);
  FSwitched = true;
}

void TMyScriptProcessor::DoAfterStatementExecute(String& SQL, Integer StatementType) {
  TDAScriptProcessor::DoAfterStatementExecute(SQL, StatementType);
  if (!FSwitched) return;
  FSwitched = false;
  // Restores the mode and character set saved before the statement, provided the connection is
  // still a MySQL one.
  if (TMySQLConnection* connection = MyConnection()) connection->SwitchCharset(FOldUseUnicode, FOldCharset);
  FOldUseUnicode = false;
}

// Defined here: only the script's switch sets mode and character set together.
void TMySQLConnection::SwitchCharset(bool UseUnicode, const String& Charset) {
  FUseUnicode = UseUnicode;
  FCharset = LowerCase(Charset);
  if (!FConnected) return;
  // Unicode mode or a named character set goes through TryToApplyUseUnicode; otherwise the session
  // uses latin1 with one byte per character.
  if (FUseUnicode || !FCharset.empty()) {
    TryToApplyUseUnicode();
  } else {
    // No character set named: the handshake's.
    ExecCommand("SET NAMES latin1");
    FDBCharLength = 1;
  }
}

}  // namespace varnoth
