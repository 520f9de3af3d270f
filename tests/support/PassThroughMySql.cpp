/*
 * Runs the test provider's commands against a MySQL server through the direct client API. A
 * connection opens its session from the test database config. A transaction sends START
 * TRANSACTION, COMMIT or ROLLBACK to each of its connections. A command sends its SQL as text, or
 * prepares it and executes it with bound parameters. Both paths give rows of optional strings in
 * the server's text form, and PassThroughResponder builds one command per call and types each
 * value by its column; errors go through the connection's RaiseError, so an OnError handler sees
 * them first.
 */
#include "tests/support/PassThroughMySql.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "net/MySqlApiDirectZov.h"
#include "net/MySqlBindZov.h"
#include "net/MySqlResultSetZov.h"
#include "net/MySqlStmtZov.h"
#include "platform/Component.h"
#include "platform/SysUtils.h"

namespace varnoth::test {

namespace {

TMySQLAPIDirect& Api() { return MyAPIDirect(); }

// Puts n bytes together, lowest byte first. For a signed value whose top bit is set, the bits
// above are filled with ones, so the byte FF gives "-1" signed and "255" unsigned. The n < 8 test
// skips the fill for eight bytes, which already hold every bit.
std::string LittleEndian(const Byte* p, int n, bool isSigned) {
  UInt64 v = 0;
  for (int i = 0; i < n; ++i) v |= UInt64(p[i]) << (8 * i);
  if (isSigned && n < 8 && ((v >> (8 * n - 1)) & 1)) v |= ~UInt64(0) << (8 * n);
  return isSigned ? std::to_string(Int64(v)) : std::to_string(v);
}

// Pads to two digits, so 5 becomes "05"; values of 10 and up are unchanged.
std::string TwoDigits(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// A binary-protocol value in the server's text form (the types the tests use).
TTextValue BinaryAsText(const TMySqlFieldInfo& f, const Byte* p, const TMySqlBind& b) {
  // NULL comes from the bind, not from the bytes, and becomes an empty optional.
  if (b.IsNull) return std::nullopt;
  // Values are read as signed unless the flag with value 32 is set.
  const bool sgn = !(f.Flags & 32);
  switch (f.MyType) {
    case MYSQL_TYPE_TINY: return LittleEndian(p, 1, sgn);
    case MYSQL_TYPE_SHORT:
    // YEAR is read unsigned whatever the flags say.
    case MYSQL_TYPE_YEAR: return LittleEndian(p, 2, sgn && f.MyType != MYSQL_TYPE_YEAR);
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24: return LittleEndian(p, 4, sgn);
    case MYSQL_TYPE_LONGLONG: return LittleEndian(p, 8, sgn);
    case MYSQL_TYPE_DOUBLE: {
      double v;
      std::memcpy(&v, p, 8);
      char s[32];
      // Seventeen significant digits read back as the same double, so 0.1 prints as
      // 0.10000000000000001.
      std::snprintf(s, sizeof s, "%.17g", v);
      return std::string(s);
    }
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: {
      // Year, low byte first, then month, day, hour, minute and second. A shorter value leaves the
      // missing parts zero, so a four-byte DATETIME prints 00:00:00. Bytes past the seventh are
      // not read.
      Byte z[7] = {};
      std::memcpy(z, p, size_t(b.Length < 7 ? b.Length : 7));
      // The bytes E8 07 give the year 2024.
      std::string out = std::to_string(z[0] | z[1] << 8) + "-" + TwoDigits(z[2]) + "-" + TwoDigits(z[3]);
      if (f.MyType != MYSQL_TYPE_DATE) out += " " + TwoDigits(z[4]) + ":" + TwoDigits(z[5]) + ":" + TwoDigits(z[6]);
      return out;
    }
    // Any other type is copied as b.Length raw bytes, taken as text already.
    default: return std::string(reinterpret_cast<const char*>(p), size_t(b.Length));
  }
}

}  // namespace

// Only these four codes count as fatal. Every other code is not fatal, including the 0 used for a
// parameter-count mismatch.
bool EPassThroughError::IsFatalError() const {
  switch (FErrorCode) {
    case 2003:  // can't connect
    case 2006:  // server has gone away
    case 2013:  // lost connection during query
    case 1053:  // server shutdown in progress
      return true;
    default: return false;
  }
}

// ---- connection ------------------------------------------------------------------------

void TPassThroughConnection::RaiseError(Integer Code, const String& Message, TObject* Component) {
  EPassThroughError error(Code, Message);
  // The error is tied to the component that was passed in, else to the connection's own.
  error.SetComponent(dynamic_cast<TComponent*>(Component ? Component : FComponent));
  bool fail = true;
  // An OnError handler may clear fail; the error is then not thrown and Abort runs instead.
  if (FOnError) DoError(error, fail);
  if (fail) throw error;
  Abort();
}

void TPassThroughConnection::RaiseSessionError(TObject* Component) {
  MYSQL h = static_cast<MYSQL>(FHandle);
  // Without a handle there is no library error to read, so the gone-away code is reported.
  if (!h) RaiseError(2006, "MySQL server has gone away", Component);
  RaiseError(Integer(Api().mysql_errno(h)), Api().mysql_error(h), Component);
}

void TPassThroughConnection::Open(const testing::TestDbConfig& Config) {
  // Connect ignores its connect string and reopens the session from this kept config.
  FConfig = Config;
  OpenSession(Config);
}

void TPassThroughConnection::Connect(const String& ConnectString) {
  (void)ConnectString;
  // Counted even when the attempt fails. Without an earlier Open there is no config, so Connect
  // raises 2003.
  ++FConnectAttempts;
  if (!FConfig) RaiseError(2003, "No server configured", nullptr);
  OpenSession(*FConfig);
}

void TPassThroughConnection::OpenSession(const testing::TestDbConfig& Config) {
  // A session that is still open is closed first, so a live handle is never overwritten.
  if (FHandle) Disconnect();
  MYSQL h = Api().mysql_init(nullptr);
  Api().mysql_options(h, MYSQL_SET_CHARSET_NAME, String("utf8mb4"));
  if (Api().mysql_real_connect(h, Config.host, Config.user, Config.password, Config.database, Config.port,
                               Config.socket, 0) != h) {
    // Code and text are read before mysql_close frees the handle that holds them; FHandle stays
    // null.
    const Integer code = Integer(Api().mysql_errno(h));
    const String message = Api().mysql_error(h);
    Api().mysql_close(h);
    RaiseError(code, message, nullptr);
  }
  FHandle = h;
  // The base Connect and the first Query both need FHandle set. ANSI_QUOTES is appended to the
  // session's mode instead of replacing it.
  TCRConnection::Connect(String{});
  FConnected = true;
  Query("SET SESSION sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES')");
}

void TPassThroughConnection::Disconnect() {
  // Also works with no session open: then only the fields are reset.
  if (FHandle) Api().mysql_close(static_cast<MYSQL>(FHandle));
  FHandle = nullptr;
  FConnected = false;
}

void TPassThroughConnection::Ping() {
  if (!FHandle || Api().mysql_ping(static_cast<MYSQL>(FHandle)) != 0) RaiseSessionError(nullptr);
}

String TPassThroughConnection::GetServerVersion() {
  return FHandle ? Api().mysql_get_server_info(static_cast<MYSQL>(FHandle)) : String{};
}

String TPassThroughConnection::GetClientVersion() { return Api().mysql_get_client_info(); }

TCRCommandClass TPassThroughConnection::GetCommandClass() const {
  return &ClassFactory<TCRCommand, TPassThroughCommand>;
}

TCRTransactionClass TPassThroughConnection::GetTransactionClass() const {
  return &ClassFactory<TCRTransaction, TPassThroughTransaction>;
}

// Streams the result and copies each value out as a string or nullopt. A statement without a
// result set gives no rows, unless errno shows the result could not be read.
std::vector<TTextRow> TPassThroughConnection::Query(const String& SQL, TObject* Component) {
  MYSQL h = static_cast<MYSQL>(FHandle);
  if (!h) RaiseError(2006, "MySQL server has gone away", Component);
  if (Api().mysql_real_query(h, SQL.data(), Cardinal(SQL.size())) != 0) RaiseSessionError(Component);
  std::vector<TTextRow> rows;
  MYSQL_RES r = Api().mysql_use_result(h);
  if (!r) {
    if (Api().mysql_errno(h) != 0) RaiseSessionError(Component);
    return rows;
  }
  const Cardinal n = Api().mysql_num_fields(r);
  while (MYSQL_ROW row = Api().mysql_fetch_row(r)) {
    TTextRow values;
    for (Cardinal i = 0; i < n; ++i) {
      if (Api()._mysql_fetch_value_is_null(row, i)) {
        values.emplace_back(std::nullopt);
      } else {
        const AnsiString v = Api()._mysql_fetch_value_str(row, i);
        values.emplace_back(std::string(v.data(), v.size()));
      }
    }
    rows.push_back(std::move(values));
  }
  Api().mysql_free_result(r);
  // mysql_fetch_row answers null both at the end and on an error, so errno is checked once the
  // result is freed.
  if (Api().mysql_errno(h) != 0) RaiseSessionError(Component);
  return rows;
}

// ---- transaction -------------------------------------------------------------------------

void TPassThroughTransaction::Run(const String& SQL) {
  // A copy: a lost connection may leave the list while its statement fails.
  const TCRConnections connections = FConnections;
  for (TCRConnection* connection : connections) connection->ExecCommand(SQL);
}

void TPassThroughTransaction::StartTransaction() {
  Run("START TRANSACTION");
  // FActive changes only after the statement has run on every connection; a throw leaves it as it
  // was.
  FActive = true;
}

void TPassThroughTransaction::Commit() {
  Run("COMMIT");
  FActive = false;
}

void TPassThroughTransaction::Rollback() {
  // Cleared before sending, so even a failed ROLLBACK leaves the transaction inactive.
  FActive = false;
  Run("ROLLBACK");
}

// ---- command ---------------------------------------------------------------------------

TPassThroughConnection* TPassThroughCommand::Connection() const {
  auto* connection = dynamic_cast<TPassThroughConnection*>(FConnection);
  // Throws for a connection of another type or one without a session, before the command changes
  // anything.
  if (!connection || !connection->Handle()) throw Exception("Not connected");
  return connection;
}

void TPassThroughCommand::Prepare() {
  TCRCommand::Prepare();
  FPrepared = true;
}

void TPassThroughCommand::Unprepare() {
  FPrepared = false;
  TCRCommand::Unprepare();
}

void TPassThroughCommand::Execute() {
  TPassThroughConnection* connection = Connection();
  FExecuting.store(true, std::memory_order_release);
  // On both paths FExecuting is cleared and FAfterExecute learns the outcome; the exception is
  // rethrown unchanged.
  try {
    Run(*connection);
  } catch (...) {
    FExecuting.store(false, std::memory_order_release);
    if (FAfterExecute) FAfterExecute(false);
    throw;
  }
  FExecuting.store(false, std::memory_order_release);
  if (FAfterExecute) FAfterExecute(true);
}

void TPassThroughCommand::Run(TPassThroughConnection& Connection) {
  // Cleared first, so a failing run never keeps the rows of an earlier one.
  FRows.clear();
  FRowsAffected = 0;
  if (Connection.BeforeSend) Connection.BeforeSend(FSQL);
  // Without parameters the SQL goes as text; with parameters it is prepared and bound.
  if (FParams->Count() == 0) {
    FRows = Connection.Query(FSQL, FComponent);
    FRowsAffected = Api().mysql_affected_rows(static_cast<MYSQL>(Connection.Handle()));
    return;
  }
  MYSQL_STMT st = Api().mysql_stmt_init(static_cast<MYSQL>(Connection.Handle()));
  // Closes the statement on every exit, including a throw. fail clears it so the statement is not
  // closed twice.
  struct Closer {
    MYSQL_STMT st;
    ~Closer() {
      if (st) Api().mysql_stmt_close(st);
    }
  } closer{st};
  // The statement is closed before the error goes out: the failover loop may
  // close the session under it.
  auto fail = [&](const String& Message, Integer Code) {
    closer.st = nullptr;
    Api().mysql_stmt_close(st);
    Connection.RaiseError(Code, Message, FComponent);
  };
  auto failStmt = [&] { fail(Api().mysql_stmt_error(st), Integer(Api().mysql_stmt_errno(st))); };
  if (Api().mysql_stmt_prepare(st, FSQL.data(), Cardinal(FSQL.size())) != 0) failStmt();
  if (Api().mysql_stmt_param_count(st) != Cardinal(FParams->Count()))
    fail("Markers and parameters differ in number", 0);
  if (Api()._mysql_stmt_execute(st, FParams, true) != 0) failStmt();
  FRowsAffected = Api().mysql_stmt_affected_rows(st);
  // A statement with no result columns ends here, after its affected-row count.
  if (Api().mysql_stmt_field_count(st) == 0) return;
  if (Api()._mysql_stmt_bind_result(st) != 0) failStmt();
  auto* meta = FromHandle<TMySqlResultSet>(Api().mysql_stmt_result_metadata(st));
  MYSQL_ROW row = nullptr;
  while (Api()._mysql_stmt_fetch(st, row) == 0) {
    // Each row is a handle to the binds. The k-th bind's bytes start at its Offset in the shared
    // Buffer and are matched with the k-th field of the metadata.
    const auto* binds = FromHandle<const TMySqlBinds>(row);
    TTextRow values;
    for (Integer k = 0; k < binds->Count(); ++k) {
      const TMySqlBind& item = binds->Items[size_t(k)];
      values.push_back(BinaryAsText(meta->Fields()[size_t(k)], binds->Buffer + item.Offset, item));
    }
    FRows.push_back(std::move(values));
  }
  // The fetch loop stops at the end of data and on an error alike; errno tells the two apart.
  if (Api().mysql_stmt_errno(st) != 0) failStmt();
}

// ---- responder of the test provider ------------------------------------------------

namespace {

Word BindType(const Variant& Value) {
  // Ordinal variants bind as 64-bit integers, floats as doubles, and any other value as a string.
  if (VarIsOrdinal(Value)) return dtInt64;
  if (VarIsFloat(Value)) return dtFloat;
  return dtString;
}

// Small integer types become Integer, while Int64 and UInt32 become Int64, so "4294967295" as
// dtUInt32 keeps its value. Floats go through std::stod, which throws on text it cannot parse.
// Other types stay a String.
Variant TypedValue(const TTextValue& Text, Word DataType) {
  if (!Text) return Variant::FromNull();
  switch (DataType) {
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtUInt8:
    case dtUInt16: return Variant(Integer(StrToInt64(*Text)));
    case dtInt64:
    case dtUInt32: return Variant(StrToInt64(*Text));
    case dtFloat: return Variant(std::stod(*Text));
    default: return Variant(String(*Text));
  }
}

}  // namespace

TestResponder PassThroughResponder(TPassThroughConnection& Connection, std::vector<TestColumn> Columns) {
  // The connection is captured by reference and must outlive the responder; the columns are copied
  // in.
  return [&Connection, Columns](const String& SQL, const std::vector<Variant>& Values) {
    TObjectPtr<TCRCommand> command(Connection.GetCommandClass()());
    command->SetConnection(&Connection);
    // Set before SetSQL, so the parameters are the ones added below: one input per value, in
    // order.
    command->FDisableParamScan = true;
    command->SetSQL(SQL);
    for (const Variant& value : Values) {
      TParamDesc* param = command->AddParam();
      param->SetDataType(BindType(value));
      param->SetParamType(pdInput);
      param->SetValue(value);
    }
    command->Execute();
    TestResult result;
    result.Columns = Columns;
    // The command came from this connection's command class, which makes TPassThroughCommand.
    for (const TTextRow& row : static_cast<TPassThroughCommand*>(command.get())->Rows()) {
      std::vector<Variant> values;
      // Keeps only as many values as both the row and the column list have.
      for (size_t i = 0; i < Columns.size() && i < row.size(); ++i)
        values.push_back(TypedValue(row[i], Columns[i].DataType));
      result.Rows.push_back(std::move(values));
    }
    return result;
  };
}

}  // namespace varnoth::test
