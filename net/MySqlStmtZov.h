// One server-side prepared statement of a session: prepares text on the
// server, executes it with a provider command's parameters encoded in the
// binary protocol, keeps the result set of binary rows and closes the
// statement on the server.
#pragma once

#include <memory>

#include "net/MySqlResultSetZov.h"
#include "net/MySqlSessionZov.h"

namespace varnoth {

class TParamDescs;

class TMySqlStmt {
 public:
  explicit TMySqlStmt(TMySqlSession* session);
  ~TMySqlStmt();
  TMySqlStmt(const TMySqlStmt&) = delete;
  TMySqlStmt& operator=(const TMySqlStmt&) = delete;

  void Prepare(const char* query, Integer length);
  void BindResult();
  void Execute(TParamDescs* params, bool unicode);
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
  const TBytes& SendedTypes() const { return FSendedTypes; }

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
};

}  // namespace varnoth
