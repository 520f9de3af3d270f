// The MySQL flavour of the script splitter: the MySQL lexer, the DELIMITER
// command, stored-routine and trigger bodies as one statement, batching only
// between 4.1 clients and servers, and the connection's Unicode mode
// switched per statement while a script file in UTF-8 or UTF-16 runs.
#pragma once

#include "components/DAScript.h"

namespace varnoth {

class TMySQLConnection;

class TMyScriptProcessor : public TDAScriptProcessor {
 public:
  explicit TMyScriptProcessor(TDAScript* Owner);

  static TDAScriptProcessor* Create(TDAScript* Owner) { return new TMyScriptProcessor(Owner); }

  TSQLParserClass GetParserClass() override;
  void Reset() override;
  void CheckLexem(Integer Code, Integer& StatementType, bool& Omit) override;
  bool IsSpecificSQL(Integer StatementType) override;
  bool CanOptimize(const String& SQL, Integer StatementType) override;
  bool IsBlankEndsDelimeter() override { return true; }
  void DoBeforeStatementExecute(String& SQL, Integer StatementType, bool& Omit) override;
  void DoAfterStatementExecute(String& SQL, Integer StatementType) override;

 protected:
  std::unique_ptr<TSQLParser> CreateStreamParser(TStream* Stream, Encoding* Encoding) override;
  // The script's provider connection when it is a MySQL one, else null.
  TMySQLConnection* MyConnection();
  // An END seen before: it closes a block unless an IF, LOOP, WHILE, REPEAT
  // or FOR follows (those END their own statements, which open none).
  void ResolveEnd(bool ClosesUnlessLoop);

  Integer FFirstCode = 0;
  Integer FPrevCode = 0;
  Integer FLexemNo = 1;
  Integer FBeginCount = 0;
  bool FOldUseUnicode = false;
  String FOldCharset;
  // The session was switched before the current statement.
  bool FSwitched = false;
  bool FEndPending = false;
};

}  // namespace varnoth
