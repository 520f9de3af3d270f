// Tables and columns whose names hold a back quote, a double quote, a
// blank, a dot or a non-ASCII letter, through the universal components on
// the private MariaDB: universal SQL naming them in double quotes, the
// statements the updater generates for them, and an updating table given
// in back quotes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/Zov.h"
#include "mysqldriver/MyClassesZov.h"
#include "tests/mysql/MySqlFixture.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/TestDb.h"
#include "tests/support/ZovTestConnection.h"

namespace varnoth::test {
namespace {

// The name between Quote characters, each Quote inside doubled.
std::string Quoted(const std::string& Name, char Quote) {
  std::string out(1, Quote);
  for (char c : Name) {
    if (c == Quote) out += Quote;
    out += c;
  }
  return out + Quote;
}
std::string BackQuoted(const std::string& Name) { return Quoted(Name, '`'); }
std::string DoubleQuoted(const std::string& Name) { return Quoted(Name, '"'); }

struct OddCase {
  const char* name;
  std::string mark;  // the character the names hold
};

std::ostream& operator<<(std::ostream& os, const OddCase& c) { return os << c.name; }

class ZovOddNames : public ::testing::TestWithParam<OddCase> {
 protected:
  void SetUp() override {
    VARNOTH_REQUIRE_DB(config);
    Db = config;
    const std::string& mark = GetParam().mark;
    Table = testing::UniqueName("odd") + mark + "t";
    Key = "k" + mark + "id";
    Column = "c" + mark + "v";
    Admin.Open(Db);
    // The session's handshake only knows utf8 and latin1: names go as UTF-8 from here.
    Admin.Query("SET NAMES utf8mb4");
    Admin.Query("CREATE TABLE " + BackQuoted(Table) + " (" + BackQuoted(Key) + " INT PRIMARY KEY, " +
                BackQuoted(Column) + " VARCHAR(20)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
    Admin.Query("INSERT INTO " + BackQuoted(Table) + " VALUES (1, 'one'), (2, 'two')");
    Connection = NewObject<TZovConnection>(nullptr);
    PointAtServer(*Connection, Db, Db.database);
    Connection->Connect();
  }
  void TearDown() override {
    FreeAndNil(Query);
    FreeAndNil(Connection);
    if (!Table.empty()) {
      try {
        Admin.Query("DROP TABLE IF EXISTS " + BackQuoted(Table));
      } catch (...) {
      }
    }
    Admin.Disconnect();
  }

  TZovQuery* NewQuery(const std::string& SQL) {
    FreeAndNil(Query);
    Query = NewObject<TZovQuery>(nullptr);
    Query->SetConnection(Connection);
    Query->SQL().SetText(SQL);
    return Query;
  }
  // Key and value of every row on the server, as "key:value".
  std::vector<std::string> ServerRows() {
    std::vector<std::string> rows;
    for (const TTextRow& row : Admin.Query("SELECT " + BackQuoted(Key) + ", " + BackQuoted(Column) + " FROM " +
                                           BackQuoted(Table) + " ORDER BY 1"))
      rows.push_back(row.at(0).value_or("NULL") + ":" + row.at(1).value_or("NULL"));
    return rows;
  }
  // An edit of 1, an insert of 3 and the delete of 2, each posted.
  void EditInsertDelete(TZovQuery& Q) {
    ASSERT_TRUE(Q.Locate(Key, Variant(Integer(1)), TLocateOptions{}));
    Q.Edit();
    Q.Fields().Fields(1)->SetAsString("uno");
    Q.Post();
    Q.Append();
    Q.Fields().Fields(0)->SetAsInteger(3);
    Q.Fields().Fields(1)->SetAsString("three");
    Q.Post();
    ASSERT_TRUE(Q.Locate(Key, Variant(Integer(2)), TLocateOptions{}));
    Q.Delete();
  }
  Cardinal ThreadId() { return static_cast<TMySQLConnection*>(Connection->IConnection())->GetThreadId(); }

  testing::TestDbConfig Db;
  std::string Table, Key, Column;
  TPassThroughConnection Admin;
  TZovConnection* Connection = nullptr;
  TZovQuery* Query = nullptr;
};

// Universal SQL names them in double quotes; the server gets back quotes,
// and the updater's statements name the same table and columns.
TEST_P(ZovOddNames, DoubleQuotedNamesReadAndWrite) {
  TSqlObserver observer(Db);
  TZovQuery* q = NewQuery("SELECT " + DoubleQuoted(Key) + ", " + DoubleQuoted(Column) + " FROM " +
                          DoubleQuoted(Table) + " ORDER BY 1");
  q->Open();
  ASSERT_EQ(q->Fields().Count(), 2);
  EXPECT_EQ(q->Fields().Fields(0)->FieldName(), Key);
  EXPECT_EQ(q->Fields().Fields(1)->FieldName(), Column);
  EXPECT_EQ(q->RecordCount(), 2);
  EXPECT_EQ(q->Fields().Fields(1)->AsString(), "one");
  ASSERT_NO_FATAL_FAILURE(EditInsertDelete(*q));
  ASSERT_TRUE(q->Locate(Key, Variant(Integer(1)), TLocateOptions{}));
  q->RefreshRecord();
  EXPECT_EQ(q->Fields().Fields(1)->AsString(), "uno");
  q->Close();
  EXPECT_EQ(ServerRows(), (std::vector<std::string>{"1:uno", "3:three"}));

  const std::vector<std::string> sent = observer.Sent(ThreadId());
  const auto starting = [&](const std::string& Head) {
    for (const std::string& s : sent)
      if (s.rfind(Head, 0) == 0) return true;
    return false;
  };
  const std::string table = BackQuoted(Table);
  EXPECT_TRUE(starting("SELECT " + BackQuoted(Key) + ", " + BackQuoted(Column) + " FROM " + table + " ORDER BY 1"));
  for (const std::string& head : {"UPDATE " + table, "INSERT INTO " + table, "DELETE FROM " + table})
    EXPECT_TRUE(starting(head)) << head << "\n" << ::testing::PrintToString(sent);
}

// The updating table named in back quotes is the statement's table.
TEST_P(ZovOddNames, BackQuotedUpdatingTable) {
  TZovQuery* q = NewQuery("SELECT " + BackQuoted(Key) + ", " + BackQuoted(Column) + " FROM " + BackQuoted(Table));
  q->SetUpdatingTable(BackQuoted(Table));
  q->Open();
  ASSERT_NO_FATAL_FAILURE(EditInsertDelete(*q));
  q->Close();
  EXPECT_EQ(ServerRows(), (std::vector<std::string>{"1:uno", "3:three"}));
}

const OddCase kOddCases[] = {
    {"BackQuote", "`"}, {"DoubleQuote", "\""}, {"Blank", " "}, {"Dot", "."}, {"NonAscii", "\xC3\xBC"},
};

INSTANTIATE_TEST_SUITE_P(Names, ZovOddNames, ::testing::ValuesIn(kOddCases),
                         [](const ::testing::TestParamInfo<OddCase>& Info) { return std::string(Info.param.name); });

// A plain name needs no quotes, yet given in them it is the same table.
TEST(ZovUpdatingTable, PlainNameGivenInBackQuotes) {
  VARNOTH_REQUIRE_DB(config);
  const std::string table = testing::UniqueName("oddp");
  TObjectPtr<TPassThroughConnection> admin(NewObject<TPassThroughConnection>());
  admin->Open(config);
  admin->Query("CREATE TABLE " + table + " (id INT PRIMARY KEY, name VARCHAR(20))");
  admin->Query("INSERT INTO " + table + " VALUES (1, 'one')");
  TObjectPtr<TZovConnection> connection(NewObject<TZovConnection>(nullptr));
  PointAtServer(*connection, config, config.database);
  TObjectPtr<TZovQuery> q(NewObject<TZovQuery>(nullptr));
  q->SetConnection(connection.get());
  q->SQL().SetText("SELECT id, name FROM " + table);
  q->SetUpdatingTable("`" + table + "`");
  q->Open();
  q->Edit();
  q->FieldByName("name")->SetAsString("uno");
  q->Post();
  q->Close();
  EXPECT_EQ(admin->Query("SELECT name FROM " + table), (std::vector<TTextRow>{{"uno"}}));
  admin->Query("DROP TABLE " + table);
}

}  // namespace
}  // namespace varnoth::test
