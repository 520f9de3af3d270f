// Shared pieces of the MySQL provider's tests against the private server:
// connections made the way the connection component makes them, plain text
// rows read straight from a connection's session, and an observer session
// that reads the server's general log to see the SQL a thread was sent.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mysql/MyClassesZov.h"
#include "mysql/MyPropsZov.h"
#include "net/MySqlApiDirectZov.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/TestDb.h"

namespace varnoth::test {

using TProps = std::vector<std::pair<Integer, Variant>>;

// A provider connection to the private server with the given options (set
// before Connect, as the component pushes them); not connected when Open is false.
inline TObjectPtr<TMySQLConnection> NewMyConnection(const testing::TestDbConfig& Db, const TProps& Props = {},
                                                    bool Open = true) {
  TObjectPtr<TMySQLConnection> connection(NewObject<TMySQLConnection>());
  connection->SetServer(Db.host);
  connection->SetUsername(Db.user);
  connection->SetPassword(Db.password);
  connection->SetProp(prPort, Integer(Db.port));
  connection->SetProp(prDatabase, Db.database);
  for (const auto& [prop, value] : Props) connection->SetProp(prop, value);
  if (Open) connection->Connect("");
  return connection;
}

// Runs SQL (bytes as given) on the connection's own session and answers its
// text rows; a server error is raised the connection's way.
inline std::vector<TTextRow> RawQuery(TMySQLConnection& Connection, AnsiStringView SQL) {
  TMySQLAPI& api = *Connection.MySQLAPI();
  MYSQL h = Connection.MySQL();
  Connection.Check(api.mysql_real_query(h, SQL.data(), Cardinal(SQL.size())), nullptr);
  std::vector<TTextRow> rows;
  MYSQL_RES r = api.mysql_use_result(h);
  if (!r) {
    Connection.Check(nullptr);
    return rows;
  }
  const Cardinal n = api.mysql_num_fields(r);
  while (MYSQL_ROW row = api.mysql_fetch_row(r)) {
    TTextRow values;
    for (Cardinal i = 0; i < n; ++i) {
      if (api._mysql_fetch_value_is_null(row, i)) {
        values.emplace_back(std::nullopt);
      } else {
        const AnsiString v = api._mysql_fetch_value_str(row, i);
        values.emplace_back(std::string(v.data(), v.size()));
      }
    }
    rows.push_back(std::move(values));
  }
  api.mysql_free_result(r);
  Connection.Check(nullptr);
  return rows;
}

inline std::vector<TTextRow> RawQuery(TMySQLConnection& Connection, const std::string& SQL) {
  return RawQuery(Connection, AnsiStringView(SQL.data(), SQL.size()));
}

// A second session that sees what the server was sent: the general log,
// kept as a table and left on (other programs may be reading it at the same
// time), filtered by the thread id of the session under test.
class TSqlObserver {
 public:
  explicit TSqlObserver(const testing::TestDbConfig& Db) : FSessionPtr(NewObject<TPassThroughConnection>()) {
    FSession.Open(Db);
    FSession.Query("SET GLOBAL log_output = 'TABLE'");
    FSession.Query("SET GLOBAL general_log = 1");
    // The log outlives server restarts, which start thread ids afresh.
    FSince = FSession.Query("SELECT NOW(6)").at(0).at(0).value_or("");
  }

  // The statements and database switches of the thread, oldest first.
  std::vector<std::string> Sent(Cardinal ThreadId) {
    std::vector<std::string> sent;
    for (const TTextRow& row :
         FSession.Query("SELECT CONVERT(argument USING utf8mb4) FROM mysql.general_log WHERE thread_id = " +
                        std::to_string(ThreadId) +
                        " AND command_type IN ('Query', 'Init DB') AND event_time >= '" + FSince +
                        "' ORDER BY event_time")) {
      sent.push_back(row[0].value_or(""));
    }
    return sent;
  }

  TPassThroughConnection& Session() { return FSession; }

 private:
  TObjectPtr<TPassThroughConnection> FSessionPtr;
  TPassThroughConnection& FSession = *FSessionPtr;
  std::string FSince;
};

}  // namespace varnoth::test
