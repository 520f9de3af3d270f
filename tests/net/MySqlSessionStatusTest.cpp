// The session's server status and character-set bytes against the private
// server: NO_BACKSLASH_ESCAPES follows the SQL mode through every kind of
// reply, and names, passwords and error texts keep their characters in UTF-8
// mode as in the ANSI one.
#include <gtest/gtest.h>

#include "net/MySqlApiDirectZov.h"
#include "platform/CodePages.h"
#include "tests/support/TestDb.h"

namespace varnoth {
namespace {

struct StatusConn {
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL h = nullptr;
  StatusConn(const testing::TestDbConfig& cfg, const String& charset, const String& user, const String& password,
             const String& db) {
    h = api.mysql_init(nullptr);
    api.mysql_options(h, MYSQL_SET_CHARSET_NAME, charset);
    Connected = api.mysql_real_connect(h, cfg.host, user, password, db, cfg.port, "", 0) == h;
    Utf8 = charset == "utf8";
  }
  explicit StatusConn(const testing::TestDbConfig& cfg)
      : StatusConn(cfg, "utf8", cfg.user, cfg.password, cfg.database) {}
  ~StatusConn() { api.mysql_close(h); }
  Integer Exec(const String& sql) { return api.mysql_real_query(h, sql.data(), Cardinal(sql.size())); }
  // Runs a query and reads all its rows.
  void Drain(const String& sql) {
    ASSERT_EQ(Exec(sql), 0) << sql << ": " << api.mysql_error(h);
    if (MYSQL_RES r = api.mysql_use_result(h)) {
      while (api.mysql_fetch_row(r)) {
      }
      api.mysql_free_result(r);
    }
  }
  Cardinal NoBackslash() { return api.mysql_server_status(h) & SERVER_STATUS_NO_BACKSLASH_ESCAPES; }
  bool Connected = false;
  bool Utf8 = false;
};

TEST(MySqlSessionStatus, NoBackslashEscapesFollowsTheSqlMode) {
  VARNOTH_REQUIRE_DB(cfg);
  StatusConn c(cfg);
  ASSERT_TRUE(c.Connected) << c.api.mysql_error(c.h);
  // From the login's closing OK: autocommit, no escapes mode.
  EXPECT_EQ(c.api.mysql_server_status(c.h), Cardinal(SERVER_STATUS_AUTOCOMMIT));
  ASSERT_EQ(c.Exec("SET sql_mode='NO_BACKSLASH_ESCAPES'"), 0) << c.api.mysql_error(c.h);
  EXPECT_EQ(c.api.mysql_server_status(c.h), 0x202u);

  // Replies of every other shape keep the bit: rows, a failed statement, a
  // simple command, a prepared statement, a database change.
  c.Drain("SELECT 'a\\', 2 UNION SELECT 'b', 3");
  EXPECT_EQ(c.NoBackslash(), Cardinal(SERVER_STATUS_NO_BACKSLASH_ESCAPES)) << "after rows";
  EXPECT_NE(c.Exec("SELECT * FROM no_such_table_here"), 0);
  EXPECT_EQ(c.NoBackslash(), Cardinal(SERVER_STATUS_NO_BACKSLASH_ESCAPES)) << "after an error";
  EXPECT_EQ(c.api.mysql_ping(c.h), 0);
  EXPECT_EQ(c.NoBackslash(), Cardinal(SERVER_STATUS_NO_BACKSLASH_ESCAPES)) << "after ping";
  EXPECT_EQ(c.api.mysql_select_db(c.h, cfg.database), 0);
  EXPECT_EQ(c.NoBackslash(), Cardinal(SERVER_STATUS_NO_BACKSLASH_ESCAPES)) << "after select_db";
  MYSQL_STMT st = c.api.mysql_stmt_init(c.h);
  const String sql = "SELECT 1 UNION SELECT 2";
  ASSERT_EQ(c.api.mysql_stmt_prepare(st, sql.data(), Cardinal(sql.size())), 0) << c.api.mysql_stmt_error(st);
  ASSERT_EQ(c.api._mysql_stmt_execute(st, nullptr, false), 0) << c.api.mysql_stmt_error(st);
  c.api._mysql_stmt_bind_result(st);
  MYSQL_ROW row = nullptr;
  while (c.api._mysql_stmt_fetch(st, row) == 0) {
  }
  EXPECT_EQ(c.NoBackslash(), Cardinal(SERVER_STATUS_NO_BACKSLASH_ESCAPES)) << "after a prepared result";
  c.api.mysql_stmt_close(st);

  // The mode as the server reads it agrees: a backslash is an ordinary byte.
  ASSERT_EQ(c.Exec("SELECT LENGTH('\\')"), 0) << c.api.mysql_error(c.h);
  MYSQL_RES r = c.api.mysql_use_result(c.h);
  ASSERT_NE(r, nullptr);
  MYSQL_ROW lengthRow = c.api.mysql_fetch_row(r);
  ASSERT_NE(lengthRow, nullptr);
  EXPECT_EQ(c.api._mysql_fetch_value_str(lengthRow, 0), AnsiString("1"));
  while (c.api.mysql_fetch_row(r)) {
  }
  c.api.mysql_free_result(r);

  ASSERT_EQ(c.Exec("SET sql_mode=DEFAULT"), 0);
  EXPECT_EQ(c.api.mysql_server_status(c.h), Cardinal(SERVER_STATUS_AUTOCOMMIT));
  c.Drain("SELECT 1");
  EXPECT_EQ(c.NoBackslash(), 0u);
}

// The transaction bit comes and goes with the same replies.
TEST(MySqlSessionStatus, InTransactionBit) {
  VARNOTH_REQUIRE_DB(cfg);
  StatusConn c(cfg);
  ASSERT_TRUE(c.Connected) << c.api.mysql_error(c.h);
  ASSERT_EQ(c.Exec("BEGIN"), 0);
  EXPECT_TRUE(c.api.mysql_server_status(c.h) & SERVER_STATUS_IN_TRANS);
  ASSERT_EQ(c.Exec("ROLLBACK"), 0);
  EXPECT_FALSE(c.api.mysql_server_status(c.h) & SERVER_STATUS_IN_TRANS);
}

// A user, password and database whose names are not ASCII, reached in the
// UTF-8 mode and in the ANSI one; the server's error text names a table the
// same way in both. Names are made and dropped over a UTF-8 session.
TEST(MySqlSessionStatus, NonAsciiNamesAndErrorTextsInEachMode) {
  VARNOTH_REQUIRE_DB(cfg);
  StatusConn admin(cfg);
  ASSERT_TRUE(admin.Connected) << admin.api.mysql_error(admin.h);
  const String suffix = testing::UniqueName("");
  const String user = "\xC3\xBC" "ser" + suffix.substr(suffix.size() > 20 ? suffix.size() - 20 : 0);
  const String db = "d\xC3\xA4t" + suffix;
  const struct {
    const char* charset;
    const char* password;  // ANSI mode can only send what the code page holds
  } cases[] = {{"utf8", "p\xC3\xA4ss\xE2\x82\xAC"}, {"latin1", "plain"}};
  ASSERT_EQ(admin.Exec("CREATE DATABASE `" + db + "`"), 0) << admin.api.mysql_error(admin.h);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    admin.Exec("DROP USER IF EXISTS '" + user + "'@'%'");
    ASSERT_EQ(admin.Exec("CREATE USER '" + user + "'@'%' IDENTIFIED BY '" + c.password + "'"), 0)
        << admin.api.mysql_error(admin.h);
    ASSERT_EQ(admin.Exec("GRANT ALL ON `" + db + "`.* TO '" + user + "'@'%'"), 0) << admin.api.mysql_error(admin.h);

    StatusConn u(cfg, c.charset, user, c.password, db);
    ASSERT_TRUE(u.Connected) << u.api.mysql_error(u.h);
    EXPECT_EQ(u.api.mysql_select_db(u.h, db), 0) << u.api.mysql_error(u.h);
    ASSERT_EQ(u.Exec("SET NAMES " + String(c.charset)), 0);
    const String table = "t\xC3\xB6" "bel";
    // The statement goes in the session's own bytes.
    const AnsiString query = u.Utf8 ? AnsiString(("SELECT * FROM " + table).c_str()) : StringToAnsi("SELECT * FROM " + table);
    EXPECT_NE(u.api.mysql_real_query(u.h, query.data(), Cardinal(query.size())), 0);
    EXPECT_EQ(u.api.mysql_errno(u.h), 1146u);
    EXPECT_NE(u.api.mysql_error(u.h).find(db + "." + table), String::npos) << u.api.mysql_error(u.h);
  }
  admin.Exec("DROP USER IF EXISTS '" + user + "'@'%'");
  admin.Exec("DROP DATABASE `" + db + "`");
}

}  // namespace
}  // namespace varnoth
