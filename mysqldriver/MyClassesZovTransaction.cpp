// TMySQLTransaction: explicit transactions and savepoints as SQL on the one
// connection of the transaction.
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyConstsZov.h"
#include "mysqldriver/MyParserZov.h"

namespace varnoth {

namespace {

// Maps the isolation level to the statement that sets it for the next transaction. A level not
// listed gives nullptr, which StartTransaction turns into an error before anything is sent.
const char* TransactionIsolationSQL(TCRIsolationLevel Value) {
  switch (Value) {
    case ilReadCommitted: return "SET TRANSACTION ISOLATION LEVEL READ COMMITTED";
    case ilReadUnCommitted: return "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED";
    case ilRepeatableRead: return "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ";
    case ilIsolated: return "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE";
    default: return nullptr;
  }
}

}  // namespace

// A transaction here runs on exactly one connection. Zero or several connections raise, a
// connection of another class raises an invalid cast, and a null or disconnected one raises as not
// active.
TMySQLConnection* TMySQLTransaction::GetConnection() {
  if (FConnections.Count() == 0) throw Exception(SNoConnectionsInTransaction);
  if (FConnections.Count() > 1) throw Exception(SMultiConnectionsInTransaction);
  TCRConnection* item = FConnections.Items(0);
  auto* connection = dynamic_cast<TMySQLConnection*>(item);
  if (item && !connection) throw EInvalidCast("Invalid class typecast");
  if (!connection || !connection->GetConnected()) throw Exception(SConnectionInTransactionNotActive);
  return connection;
}

void TMySQLTransaction::StartTransaction() {
  if (FReadOnly) throw Exception(SReadOnlyTransactionNotSupported);
  CheckInactive();
  TMySQLConnection* connection = GetConnection();
  const char* isolation = TransactionIsolationSQL(FIsolationLevel);
  if (!isolation) throw Exception(SUnsupportedIsolationLevel);
  // On 4.1 servers the isolation statement and BEGIN go as one command, otherwise as two with
  // isolation first, since SET TRANSACTION applies to the transaction started next.
  if (connection->GetIsServer41()) {
    connection->ExecCommand(String(isolation) + "; BEGIN");
  } else {
    connection->ExecCommand(isolation);
    connection->ExecCommand("BEGIN");
  }
  // The flags are set only after the commands return, so a BEGIN that raises leaves the
  // transaction inactive.
  FActive = true;
  FNativeTransaction = true;
}

void TMySQLTransaction::Commit() {
  CheckActive();
  // Still active when the statement fails: the server may hold the work yet.
  if (FNativeTransaction) GetConnection()->ExecCommand("COMMIT");
  FActive = false;
}

void TMySQLTransaction::Rollback() {
  CheckActive();
  // As in Commit, FActive is cleared only after ROLLBACK returns, so an error leaves the
  // transaction active.
  if (FNativeTransaction) GetConnection()->ExecCommand("ROLLBACK");
  FActive = false;
}

// The three savepoint calls require an active transaction but do not check FNativeTransaction, and
// pass the name through BackQuoteName.
void TMySQLTransaction::Savepoint(const String& Name) {
  CheckActive();
  GetConnection()->ExecCommand("SAVEPOINT " + BackQuoteName(Name));
}

void TMySQLTransaction::ReleaseSavepoint(const String& Name) {
  CheckActive();
  GetConnection()->ExecCommand("RELEASE SAVEPOINT " + BackQuoteName(Name));
}

void TMySQLTransaction::RollbackToSavepoint(const String& Name) {
  CheckActive();
  GetConnection()->ExecCommand("ROLLBACK TO SAVEPOINT " + BackQuoteName(Name));
}

}  // namespace varnoth
