#include "tests/support/PassThroughMySql.h"

#include <cstdio>
#include <cstring>

#include "net/MySqlApiDirectZov.h"
#include "net/MySqlBindZov.h"
#include "net/MySqlResultSetZov.h"
#include "net/MySqlStmtZov.h"

namespace varnoth::test {

namespace {

TMySQLAPIDirect& Api() { return MyAPIDirect(); }

std::string LittleEndian(const Byte* p, int n, bool isSigned) {
  UInt64 v = 0;
  for (int i = 0; i < n; ++i) v |= UInt64(p[i]) << (8 * i);
  if (isSigned && n < 8 && ((v >> (8 * n - 1)) & 1)) v |= ~UInt64(0) << (8 * n);
  return isSigned ? std::to_string(Int64(v)) : std::to_string(v);
}

std::string TwoDigits(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// A binary-protocol value in the server's text form (the types the tests use).
TTextValue BinaryAsText(const TMySqlFieldInfo& f, const Byte* p, const TMySqlBind& b) {
  if (b.IsNull) return std::nullopt;
  const bool sgn = !(f.Flags & 32);
  switch (f.MyType) {
    case MYSQL_TYPE_TINY: return LittleEndian(p, 1, sgn);
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_YEAR: return LittleEndian(p, 2, sgn && f.MyType != MYSQL_TYPE_YEAR);
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24: return LittleEndian(p, 4, sgn);
    case MYSQL_TYPE_LONGLONG: return LittleEndian(p, 8, sgn);
    case MYSQL_TYPE_DOUBLE: {
      double v;
      std::memcpy(&v, p, 8);
      char s[32];
      std::snprintf(s, sizeof s, "%.17g", v);
      return std::string(s);
    }
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: {
      Byte z[7] = {};
      std::memcpy(z, p, size_t(b.Length < 7 ? b.Length : 7));
      std::string out = std::to_string(z[0] | z[1] << 8) + "-" + TwoDigits(z[2]) + "-" + TwoDigits(z[3]);
      if (f.MyType != MYSQL_TYPE_DATE) out += " " + TwoDigits(z[4]) + ":" + TwoDigits(z[5]) + ":" + TwoDigits(z[6]);
      return out;
    }
    default: return std::string(reinterpret_cast<const char*>(p), size_t(b.Length));
  }
}

[[noreturn]] void RaiseServerError(const String& Message) { throw Exception(Message); }

}  // namespace

// ---- connection ------------------------------------------------------------------------

void TPassThroughConnection::Open(const testing::TestDbConfig& Config) {
  MYSQL h = Api().mysql_init(nullptr);
  Api().mysql_options(h, MYSQL_SET_CHARSET_NAME, String("utf8mb4"));
  if (Api().mysql_real_connect(h, Config.host, Config.user, Config.password, Config.database, Config.port,
                               Config.socket, 0) != h) {
    const String message = Api().mysql_error(h);
    Api().mysql_close(h);
    RaiseServerError(message);
  }
  FHandle = h;
  TCRConnection::Connect(String{});
  FConnected = true;
  Query("SET SESSION sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES')");
}

void TPassThroughConnection::Disconnect() {
  if (FHandle) Api().mysql_close(static_cast<MYSQL>(FHandle));
  FHandle = nullptr;
  FConnected = false;
}

void TPassThroughConnection::Ping() {
  if (!FHandle || Api().mysql_ping(static_cast<MYSQL>(FHandle)) != 0) RaiseServerError("Ping failed");
}

String TPassThroughConnection::GetServerVersion() {
  return FHandle ? Api().mysql_get_server_info(static_cast<MYSQL>(FHandle)) : String{};
}

String TPassThroughConnection::GetClientVersion() { return Api().mysql_get_client_info(); }

TCRCommandClass TPassThroughConnection::GetCommandClass() const {
  return &ClassFactory<TCRCommand, TPassThroughCommand>;
}

TCRTransactionClass TPassThroughConnection::GetTransactionClass() const {
  return &ClassFactory<TCRTransaction, TCRTransaction>;
}

std::vector<TTextRow> TPassThroughConnection::Query(const String& SQL) {
  MYSQL h = static_cast<MYSQL>(FHandle);
  if (!h) RaiseServerError("Not connected");
  if (Api().mysql_real_query(h, SQL.data(), Cardinal(SQL.size())) != 0) RaiseServerError(Api().mysql_error(h));
  std::vector<TTextRow> rows;
  MYSQL_RES r = Api().mysql_use_result(h);
  if (!r) return rows;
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
  return rows;
}

// ---- command ---------------------------------------------------------------------------

TPassThroughConnection* TPassThroughCommand::Connection() const {
  auto* connection = dynamic_cast<TPassThroughConnection*>(FConnection);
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
  FRows.clear();
  FRowsAffected = 0;
  if (FParams->Count() == 0) {
    FRows = connection->Query(FSQL);
    FRowsAffected = Api().mysql_affected_rows(static_cast<MYSQL>(connection->Handle()));
    return;
  }
  MYSQL_STMT st = Api().mysql_stmt_init(static_cast<MYSQL>(connection->Handle()));
  struct Closer {
    MYSQL_STMT st;
    ~Closer() { Api().mysql_stmt_close(st); }
  } closer{st};
  if (Api().mysql_stmt_prepare(st, FSQL.data(), Cardinal(FSQL.size())) != 0)
    RaiseServerError(Api().mysql_stmt_error(st));
  if (Api().mysql_stmt_param_count(st) != Cardinal(FParams->Count()))
    RaiseServerError("Markers and parameters differ in number");
  if (Api()._mysql_stmt_execute(st, FParams, true) != 0) RaiseServerError(Api().mysql_stmt_error(st));
  FRowsAffected = Api().mysql_stmt_affected_rows(st);
  if (Api().mysql_stmt_field_count(st) == 0) return;
  if (Api()._mysql_stmt_bind_result(st) != 0) RaiseServerError(Api().mysql_stmt_error(st));
  auto* meta = static_cast<TMySqlResultSet*>(Api().mysql_stmt_result_metadata(st));
  MYSQL_ROW row = nullptr;
  while (Api()._mysql_stmt_fetch(st, row) == 0) {
    const auto* binds = static_cast<const TMySqlBinds*>(row);
    TTextRow values;
    for (Integer k = 0; k < binds->Count(); ++k) {
      const TMySqlBind& item = binds->Items[size_t(k)];
      values.push_back(BinaryAsText(meta->Fields()[size_t(k)], binds->Buffer + item.Offset, item));
    }
    FRows.push_back(std::move(values));
  }
  if (Api().mysql_stmt_errno(st) != 0) RaiseServerError(Api().mysql_stmt_error(st));
}

}  // namespace varnoth::test
