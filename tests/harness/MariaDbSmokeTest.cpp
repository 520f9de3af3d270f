// The private server answers over TCP on loopback with the test account, the
// way every database test of the project reaches it.
#include <mysql.h>

#include "tests/support/TestDb.h"

namespace {

// The deleter lets the unique_ptr call mysql_close on every way out of a test, including the early
// returns of a failed ASSERT.
struct MysqlCloser {
  void operator()(MYSQL* m) const { mysql_close(m); }
};

TEST(MariaDbSmoke, AnswersOverTcpWithTestAccount) {
  VARNOTH_REQUIRE_DB(db);
  std::unique_ptr<MYSQL, MysqlCloser> conn(mysql_init(nullptr));
  ASSERT_TRUE(conn);
  // The protocol is forced to TCP: with the client library, a host of "localhost" would otherwise
  // go over a local socket and skip the loopback port.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(conn.get(), MYSQL_OPT_PROTOCOL, &protocol);
  ASSERT_TRUE(mysql_real_connect(conn.get(), db.host.c_str(), db.user.c_str(), db.password.c_str(),
                                 db.database.c_str(), db.port, nullptr, 0))
      << mysql_error(conn.get());
  ASSERT_EQ(0, mysql_query(conn.get(), "SELECT 1 + 1, DATABASE()")) << mysql_error(conn.get());
  MYSQL_RES* res = mysql_store_result(conn.get());
  ASSERT_NE(res, nullptr);
  MYSQL_ROW row = mysql_fetch_row(res);
  ASSERT_NE(row, nullptr);
  // The text protocol returns every value as a string, so the sum reads as "2".
  EXPECT_STREQ(row[0], "2");
  EXPECT_EQ(db.database, row[1]);
  mysql_free_result(res);
}

TEST(MariaDbSmoke, RefusesWrongPassword) {
  VARNOTH_REQUIRE_DB(db);
  std::unique_ptr<MYSQL, MysqlCloser> conn(mysql_init(nullptr));
  // No database is named, so only the account and password decide the outcome.
  EXPECT_FALSE(mysql_real_connect(conn.get(), db.host.c_str(), db.user.c_str(), "wrong-password",
                                  nullptr, db.port, nullptr, 0));
  EXPECT_EQ(1045u, mysql_errno(conn.get()));  // access denied
}

}  // namespace
