// One server-side prepared statement of a session: prepares text on the
// server, executes it with parameter values encoded in the binary protocol,
// keeps the result set of binary rows and closes the statement on the server.
#pragma once

#include <memory>
#include <span>

#include "net/MySqlParamValuesZov.h"
#include "net/MySqlResultSetZov.h"
#include "net/MySqlSessionZov.h"

namespace varnoth {

class TMySqlStmt {
 public:
  explicit TMySqlStmt(TMySqlSession* session);
  ~TMySqlStmt();
  TMySqlStmt(const TMySqlStmt&) = delete;
  TMySqlStmt& operator=(const TMySqlStmt&) = delete;

  void Prepare(const char* query, Integer length);
  void BindResult();
  // The values go only when there are as many as the statement has
  // parameters; they need to live only for the call.
  void Execute(std::span<const TMySqlParamValue> params);
  // 0 and the row's binds, or MYSQL_NO_DATA after the last row.
  Integer Fetch(TMySqlBinds*& binds);
  void FreeResult();
  void Close();
  void SetResult(TMySqlResultSet* resultSet) { fresult.reset(resultSet); }

  TMySqlSession* Session() const { return fsession; }
  TMySqlResultSet* Result() const { return fresult.get(); }
  Integer ParamCount() const { return fparamCount; }
  Integer FieldCount() const { return ffieldCount; }
  Int64 AffectedRows() const { return faffectedRows; }
  TPrepStmtState State() const { return fstate; }
  // The type list last sent: type and unsigned flag per parameter.
  const TBytes& SendedTypes() const { return FSendedTypes; }
  // Where a caller converts its parameters, reused from one execution to the next.
  TMySqlParamValues& ParamValues() { return FParamValues; }

  Cardinal Ferrno = 0;
  String Ferror;

 private:
  TMySqlSession* fsession;
  std::unique_ptr<TMySqlResultSet> fresult;
  Integer fstmtId = 0;
  TPrepStmtState fstate = psUnknown;
  Integer fparamCount = 0;
  Integer ffieldCount = 0;
  Int64 faffectedRows = 0;
  TBytes FSendedTypes;
  TMySqlParamValues FParamValues;
};

}  // namespace varnoth
