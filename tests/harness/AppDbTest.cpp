// The application's own server and the demo data: table names compared without
// case (the application's SQL writes "[Projects]"), room for the load test's
// sessions, and a schema file that loads twice into fresh databases.
#include <mysql.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestDb.h"

namespace {

struct MysqlCloser {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
using Conn = std::unique_ptr<MYSQL, MysqlCloser>;

Conn Connect(const varnoth::testing::TestDbConfig& db) {
  Conn conn(mysql_init(nullptr));
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(conn.get(), MYSQL_OPT_PROTOCOL, &protocol);
  if (!mysql_real_connect(conn.get(), db.host.c_str(), db.user.c_str(), db.password.c_str(), nullptr,
                          db.port, nullptr, 0)) {
    ADD_FAILURE() << mysql_error(conn.get());
    return nullptr;
  }
  return conn;
}

// Every row of the first column; a failed query adds a failure.
std::vector<std::string> Column(MYSQL* conn, const std::string& sql) {
  std::vector<std::string> out;
  if (mysql_query(conn, sql.c_str()) != 0) {
    ADD_FAILURE() << sql << ": " << mysql_error(conn);
    return out;
  }
  MYSQL_RES* res = mysql_store_result(conn);
  if (!res) return out;
  while (MYSQL_ROW row = mysql_fetch_row(res)) out.push_back(row[0] ? row[0] : "NULL");
  mysql_free_result(res);
  return out;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// The schema file with its tokens filled, cut into statements the way the file
// promises: ";" at the end of a line, comment lines starting with "--".
std::vector<std::string> DemoStatements(const std::string& global, const std::string& entity) {
  std::ifstream in(VARNOTH_DEMO_SCHEMA);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  ReplaceAll(text, "@GLOBAL_DB@", global);
  ReplaceAll(text, "@ENTITY_DB@", entity);
  ReplaceAll(text, "@DEMO_FORM@", "Form0demo=");
  ReplaceAll(text, "@OTHER_FORM@", "Form0other");
  std::vector<std::string> out;
  std::string current;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("--", 0) == 0 || line.empty()) continue;
    current += line + "\n";
    if (line.back() == ';') {
      out.push_back(current);
      current.clear();
    }
  }
  EXPECT_EQ(current, "") << "statement without a closing ';'";
  return out;
}

TEST(AppDb, ComparesTableNamesWithoutCaseAndHoldsManyConnections) {
  VARNOTH_REQUIRE_APP_DB(db);
  Conn conn = Connect(db);
  ASSERT_TRUE(conn);
  EXPECT_EQ(Column(conn.get(), "SELECT @@lower_case_table_names"), std::vector<std::string>{"1"});
  const auto max = Column(conn.get(), "SELECT @@max_connections");
  ASSERT_EQ(max.size(), 1u);
  EXPECT_GE(std::stoul(max[0]), 1200u);
}

TEST(AppDb, DemoSchemaLoadsTwiceAndAnswersTheApplicationsQueries) {
  VARNOTH_REQUIRE_APP_DB(db);
  Conn conn = Connect(db);
  ASSERT_TRUE(conn);
  const std::string global = varnoth::testing::UniqueName("demo_g");
  const std::string entity = varnoth::testing::UniqueName("demo_e");
  const auto statements = DemoStatements(global, entity);
  ASSERT_FALSE(statements.empty());
  for (int pass = 0; pass < 2; ++pass)
    for (const std::string& sql : statements)
      ASSERT_EQ(mysql_query(conn.get(), sql.c_str()), 0) << "pass " << pass << ": " << mysql_error(conn.get());

  // Mixed-case names as the application writes them; the second load added nothing.
  EXPECT_EQ(Column(conn.get(), "SELECT `Id` FROM " + entity + ".`Projects` WHERE `Company`='cmp0000001' ORDER BY `Description`"),
            (std::vector<std::string>{"prj01b0001", "prj01c0001", "59l9jmde1r"}));
  EXPECT_EQ(Column(conn.get(), "SELECT `Database_Connection` FROM " + global + ".`Entities` WHERE `Id`='ent0000001'"),
            std::vector<std::string>{entity});
  // The login compares the stored form by bytes: a form differing in case is no match.
  EXPECT_EQ(Column(conn.get(), "SELECT `Id` FROM " + global + ".`Users` WHERE `User_Account`='demo' AND `Password`='Form0demo='"),
            std::vector<std::string>{"usr00demo1"});
  EXPECT_EQ(Column(conn.get(), "SELECT `Id` FROM " + global + ".`Users` WHERE `User_Account`='demo' AND `Password`='form0demo='"),
            std::vector<std::string>{});
  // The demo user's contact has 60 activities in company 1; its newest 50 start with act1000060.
  const auto activities = Column(conn.get(), "SELECT `Id` FROM " + entity +
                                                 ".`Activities_History` WHERE `Company`='cmp0000001' AND "
                                                 "`User_Id`='cnt01demo1' ORDER BY `Start` DESC LIMIT 50");
  ASSERT_EQ(activities.size(), 50u);
  EXPECT_EQ(activities.front(), "act1000060");
  EXPECT_EQ(activities.back(), "act1000011");
  // Each company's rows stay apart: the demo user's rows in company 2 are the ones a leak would show.
  EXPECT_EQ(Column(conn.get(), "SELECT CONCAT(`Company`,' ',`User_Id`,' ',COUNT(*)) FROM " + entity +
                                   ".activities_history GROUP BY `Company`,`User_Id` ORDER BY 1"),
            (std::vector<std::string>{"cmp0000001 cnt01demo1 60", "cmp0000002 cnt01demo1 5",
                                      "cmp0000002 cnt02othr1 8"}));
  // Every key is made of the key alphabet and ten symbols long.
  EXPECT_EQ(Column(conn.get(), "SELECT COUNT(*) FROM " + entity +
                                   ".activities_history WHERE `Id` NOT REGEXP '^[0-9a-vx-z]{10}$'"),
            std::vector<std::string>{"0"});

  Column(conn.get(), "DROP DATABASE " + global);
  Column(conn.get(), "DROP DATABASE " + entity);
}

}  // namespace
