// A thin provider connection and command over the direct MySQL API, for the
// tests that run generated statements on the private server: "?" markers
// are bound by prepared statements from the command's parameters, and the
// session adds ANSI_QUOTES to sql_mode so the base dialect's double quotes
// name identifiers. Results come back as text rows.
//
// Server errors are raised as the MySQL provider raises them: a database
// error (fatal when the session is gone, a key violation for a duplicate)
// goes through the connection's failover loop when the connection has an
// error hook, and a command tells its after-execute hook before the error
// leaves it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "provider/DAError.h"
#include "provider/CRAccess.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestProvider.h"

namespace varnoth::test {

// A value as the server writes it as text; nothing for NULL.
using TTextValue = std::optional<std::string>;
using TTextRow = std::vector<TTextValue>;

// The server's error: code and message as the client API reports them.
class EPassThroughError : public EDAError {
 public:
  using EDAError::EDAError;
  const char* ClassName() const noexcept override { return "EPassThroughError"; }
  // Can't connect, server gone, lost during a query, server shutting down.
  bool IsFatalError() const override;
  // Duplicate entry for a unique key.
  bool IsKeyViolation() const override { return FErrorCode == 1062; }
};

class TPassThroughConnection : public TCRConnection {
 public:
  // Opens a session on the private server (raises on failure).
  void Open(const testing::TestDbConfig& Config);
  // The server Connect("") opens: what the connection component's reconnect uses.
  void SetConfig(const testing::TestDbConfig& Config) { FConfig = Config; }
  void Connect(const String& ConnectString) override;
  void Disconnect() override;
  void Ping() override;
  void AssignConnect(TCRConnection* Source) override { (void)Source; }
  void CheckIsValid() override {}
  String GetServerVersion() override;
  String GetServerVersionFull() override { return GetServerVersion(); }
  String GetClientVersion() override;
  TCRCommandClass GetCommandClass() const override;
  TCRRecordSetClass GetRecordSetClass() const override { return nullptr; }
  TCRTransactionClass GetTransactionClass() const override;
  TCRLoaderClass GetLoaderClass() const override { return nullptr; }
  TCRMetaDataClass GetMetaDataClass() const override { return nullptr; }

  // Runs SQL without parameters and answers its rows (empty for a statement
  // without a result); raises with the server's message on an error.
  // Errors name Component, or the connection's component when null.
  std::vector<TTextRow> Query(const String& SQL, TObject* Component = nullptr);
  void* Handle() const { return FHandle; }

  // The provider's error routine: Fail starts True, the failover loop runs
  // when a hook is set (it may raise EFailOver), then the error is raised,
  // or the silent abort when the hook cleared Fail.
  [[noreturn]] void RaiseError(Integer Code, const String& Message, TObject* Component);
  // The current session's error, raised as above.
  [[noreturn]] void RaiseSessionError(TObject* Component);
  // Runs just before each statement goes to the server (a test may stop the server here).
  std::function<void(const String& SQL)> BeforeSend;
  Integer ConnectAttempts() const { return FConnectAttempts; }

 private:
  void OpenSession(const testing::TestDbConfig& Config);
  void* FHandle = nullptr;
  std::optional<testing::TestDbConfig> FConfig;
  Integer FConnectAttempts = 0;
};

// "START TRANSACTION", "COMMIT" and "ROLLBACK" on its connections, through
// their commands (so failures reach the failover loop).
class TPassThroughTransaction : public TCRTransaction {
 public:
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  bool CanRestoreAfterFailover() override { return FCanRestore; }
  bool FCanRestore = true;

 private:
  void Run(const String& SQL);
};

class TPassThroughCommand : public TCRCommand {
 public:
  bool GetPrepared() override { return FPrepared; }
  void Prepare() override;
  void Unprepare() override;
  // Sends FSQL, binding FParams in order to its "?" markers when it has any.
  // The after-execute hook hears True after a success and False before an
  // error leaves (EFailOver included).
  void Execute() override;
  TCursorState GetCursorState() override { return FCursorState; }
  void SetCursorState(TCursorState Value) override { FCursorState = Value; }
  void CreateProcCall(const String&, bool, bool) override {}
  TSQLParserClass GetParserClass() const override { return &TSQLParser::Create; }

  // The rows of the last execution, and the rows it changed.
  const std::vector<TTextRow>& Rows() const { return FRows; }
  Int64 RowsAffected() const { return FRowsAffected; }

 private:
  TPassThroughConnection* Connection() const;
  void Run(TPassThroughConnection& Connection);
  bool FPrepared = false;
  TCursorState FCursorState = csInactive;
  std::vector<TTextRow> FRows;
  Int64 FRowsAffected = 0;
};

// A responder of the test provider that runs each statement on the private
// server, binding the values to its "?" markers, so the record set's fetch
// loop reads real rows; they come back typed as Columns say (integers,
// floats, text; NULL stays null).
TestResponder PassThroughResponder(TPassThroughConnection& Connection, std::vector<TestColumn> Columns);

}  // namespace varnoth::test
