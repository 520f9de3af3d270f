// TMySQLConnection: the session, its options before the handshake, the
// character set after it, errors, isolation and property codes.
#include "mysql/MyClassesZov.h"

#include "net/MySqlApiDirectZov.h"

namespace varnoth {

// The API table defaults to the one MyAPIDirect returns, and the embedded-parameter list is owned
// through unique_ptr.
TMySQLConnection::TMySQLConnection() : FMySQLAPI(&MyAPIDirect()), FEmbParams(std::make_unique<TStringList>()) {}
TMySQLConnection::~TMySQLConnection() = default;

// Each class getter returns a lambda that makes a new object of the MySQL type, upcast to the base
// pointer the framework expects.
TCRCommandClass TMySQLConnection::GetCommandClass() const {
  return [] { return static_cast<TCRCommand*>(NewObject<TMySQLCommand>()); };
}
TCRRecordSetClass TMySQLConnection::GetRecordSetClass() const {
  return [] { return static_cast<TCRRecordSet*>(NewObject<TMySQLRecordSet>()); };
}
TCRTransactionClass TMySQLConnection::GetTransactionClass() const {
  return [] { return static_cast<TCRTransaction*>(NewObject<TMySQLTransaction>()); };
}
TCRLoaderClass TMySQLConnection::GetLoaderClass() const { AbstractError(); }
TCRMetaDataClass TMySQLConnection::GetMetaDataClass() const { AbstractError(); }
TCRMapRulesClass TMySQLConnection::GetMapRulesClass() const { return TCRConnection::GetMapRulesClass(); }
void TMySQLConnection::DoError(Exception& E, bool& Fail) { TCRConnection::DoError(E, Fail); }
void TMySQLConnection::Connect(const String&) { AbstractError(); }
void TMySQLConnection::Disconnect() {
  // mysql_close runs only when FNativeConnection is set; otherwise the handle is just cleared.
  // Either way the handle is nulled and the state is marked disconnected, so a second call does
  // nothing.
  if (FMySQL && FNativeConnection) FMySQLAPI->mysql_close(FMySQL);
  FMySQL = nullptr;
  FConnected = false;
}
void TMySQLConnection::Ping() { AbstractError(); }
void TMySQLConnection::Assign(TCRConnection* Source) { TCRConnection::Assign(Source); }
void TMySQLConnection::AssignConnect(TCRConnection*) { AbstractError(); }
void TMySQLConnection::InitCommandProp(TCRCommand* Command) {
  // New commands take the connection timeout as their command timeout. The cast assumes Command is
  // a TMySQLCommand.
  static_cast<TMySQLCommand*>(Command)->FCommandTimeout = FConnectionTimeout;
}
// The level is only stored; nothing is sent to the server here.
void TMySQLConnection::SetIsolationLevel(TCRIsolationLevel Value) { FIsolationLevel = Value; }
void TMySQLConnection::CheckIsValid() { AbstractError(); }
// This getter and GetServerVersionFull return the same FServerVer text.
String TMySQLConnection::GetServerVersion() { return FServerVer; }
String TMySQLConnection::GetServerVersionFull() { return FServerVer; }
String TMySQLConnection::GetClientVersion() { return FMySQLAPI->ClientVer(); }
bool TMySQLConnection::SetProp(Integer Prop, const Variant& Value) { return TCRConnection::SetProp(Prop, Value); }
bool TMySQLConnection::GetProp(Integer Prop, Variant& Value) { return TCRConnection::GetProp(Prop, Value); }

// Three ways of failing are caught: a null pointer result, a nonzero status, or a nonzero
// mysql_errno on the session handle. Each one leads to MySQLError with the given component.
void TMySQLConnection::Check(void* Status, TObject* Component) {
  if (!Status) MySQLError(Component);
}
void TMySQLConnection::Check(Integer Status, TObject* Component) {
  if (Status != 0) MySQLError(Component);
}
void TMySQLConnection::Check(TObject* Component) {
  if (FMySQLAPI->mysql_errno(FMySQL) != 0) MySQLError(Component);
}
// Statement errors are reported through MySQLStmtError with the statement handle, not through the
// session handle.
void TMySQLConnection::CheckStmt(MYSQL_STMT stmt, Integer Status, TObject* Component) {
  if (Status != 0) MySQLStmtError(stmt, Component);
}
void TMySQLConnection::MySQLError(TObject*) { AbstractError(); }
void TMySQLConnection::MySQLStmtError(MYSQL_STMT, TObject*) { AbstractError(); }
void TMySQLConnection::SetDatabase(const String& Value) { FDatabase = Value; }
// Returns the server's thread id for this session through the API table.
Cardinal TMySQLConnection::GetThreadId() { return FMySQLAPI->mysql_thread_id(FMySQL); }
bool TMySQLConnection::GetIsClient41() {
  // The result is true only when ClientStructVer is cvDirect, cv410 or cv411.
  const auto v = FMySQLAPI->ClientStructVer();
  return v == cvDirect || v == cv410 || v == cv411;
}
bool TMySQLConnection::GetIsServer41() {
  // For example, version 5.0 passes on the primary number, 4.1 passes on the minor number, and 4.0
  // fails.
  return FServerPrimaryVer > 4 || (FServerPrimaryVer == 4 && FServerMinorVer > 0);
}
void TMySQLConnection::TryToApplyUseUnicode() {}
void TMySQLConnection::CheckNoBackslashEscapesMode() {}
void TMySQLConnection::SetMySQLAPI() {}
void TMySQLConnection::SetEmbParamsStr(const String&) {}
void TMySQLConnection::CheckMySQLLib() { FMySQLAPI->CheckMySQLLib(); }
bool TMySQLConnection::SetSessionOptions() { AbstractError(); }
void TMySQLConnection::ConnectSession() { AbstractError(); }
void TMySQLConnection::SendIsolationLevel(TCRIsolationLevel) { AbstractError(); }

}  // namespace varnoth
