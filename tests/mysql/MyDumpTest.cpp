// The dump component and the MySQL dump processor on the private server:
// the text written (settings, heads, statement and transaction layout,
// value literals), the component's errors and clean-up, and round trips of
// a database of every column type through backup and restore.
#include <gtest/gtest.h>

#include <functional>

#include "components/DADump.h"
#include "components/Zov.h"
#include "components/ZovProvider.h"
#include "mysql/MyClassesZov.h"
#include "mysql/MyPropsZov.h"
#include "mysql/MyServicesZov.h"
#include "platform/Streams.h"
#include "tests/mysql/ScriptDumpComponents.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/TestDb.h"
#include "tests/support/ZovTestConnection.h"

namespace varnoth::test {
namespace {

String RaisedMessage(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// The lines of a dump's text, "\r\n" apart.
std::vector<String> Lines(const String& Text) {
  std::vector<String> out;
  size_t from = 0;
  while (from <= Text.size()) {
    const size_t at = Text.find("\r\n", from);
    if (at == String::npos) {
      if (from < Text.size()) out.push_back(Text.substr(from));
      break;
    }
    out.push_back(Text.substr(from, at - from));
    from = at + 2;
  }
  return out;
}

// Each database of a test is its own, so that "all tables" means the test's.
class MyDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VARNOTH_REQUIRE_DB(config);
    Db = config;
    Other.Open(Db);
    Source = NewDatabase("dumpsrc");
  }
  void TearDown() override {
    for (TZovConnection* c : Connections) FreeAndNil(c);
    for (const String& db : Databases) {
      try {
        Other.Query("DROP DATABASE IF EXISTS " + db);
      } catch (...) {
      }
    }
    Other.Disconnect();
  }

  String NewDatabase(const String& Prefix) {
    const String name = testing::UniqueName(Prefix);
    Other.Query("CREATE DATABASE " + name + " CHARACTER SET utf8mb4");
    Databases.push_back(name);
    return name;
  }
  // A universal connection to Database, not connected; UseUnicode off and
  // no charset unless given.
  TZovConnection* Connect(const String& Database, bool UseUnicode = true, const String& Charset = "utf8mb4") {
    auto* c = NewObject<TZovConnection>(nullptr);
    PointAtServer(*c, Db, Database, false);
    c->SpecificOptions().SetValue("UseUnicode", UseUnicode ? "True" : "False");
    if (!Charset.empty()) c->SpecificOptions().SetValue("Charset", Charset);
    Connections.push_back(c);
    return c;
  }
  void Exec(const String& Database, const String& SQL) { Other.Query("USE " + Database), Other.Query(SQL); }
  String Scalar(const String& SQL) { return Other.Query(SQL).at(0).at(0).value_or("NULL"); }

  testing::TestDbConfig Db;
  TPassThroughConnection Other;
  String Source;
  std::vector<String> Databases;
  std::vector<TZovConnection*> Connections;
};

// ---- the component's errors and clean-up ----

TEST_F(MyDumpTest, ErrorsLeaveTheComponentClean) {
  TZovConnection* connection = Connect(Source);
  Exec(Source, "CREATE TABLE a (id INT)");
  Exec(Source, "CREATE TABLE b (id INT)");
  TTestDump dump(nullptr);
  EXPECT_EQ(RaisedMessage([&] { dump.Backup(); }), "Connection is not defined");

  dump.SetConnection(connection);
  struct Case {
    const char* Name;
    std::function<void()> Call;
    const char* Message;
    bool DatabaseError;
  };
  TMemoryStream stream;
  const Case cases[] = {
      {"blank query", [&] { dump.BackupQuery(" \t\r\n"); }, "No SQL statement provided", true},
      {"two tables listed", [&] {
         dump.Tables().SetText("a\nb");
         dump.BackupToStream(&stream, "SELECT * FROM a");
       },
       "To execute BackupQuery TableNames must have not more than one table", false},
      {"server error to a stream", [&] {
         dump.Tables().SetText("missing_table");
         dump.SpecificOptions().SetValue("BackupTables", "True");
         dump.BackupToStream(&stream);
       },
       "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    bool databaseError = false;
    String message;
    try {
      c.Call();
    } catch (const EDatabaseError& e) {
      databaseError = true;
      message = e.Message();
    } catch (const Exception& e) {
      message = e.Message();
    }
    if (*c.Message) {
      EXPECT_EQ(message, c.Message);
    }
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(databaseError, c.DatabaseError);
    EXPECT_EQ(dump.Stream(), nullptr);
    // The implicit connect is undone on every path.
    EXPECT_EQ(connection->ConnectCount(), 0);
  }
  EXPECT_EQ(dump.Tables().Count(), 1);
  // BackupQuery empties the list for its run and puts it back, also after a failure.
  dump.Tables().SetText("a\nb");
  EXPECT_FALSE(RaisedMessage([&] { dump.BackupQuery("SELECT * FROM missing_table"); }).empty());
  EXPECT_EQ(dump.Tables().Text(), "a\r\nb\r\n");
  EXPECT_EQ(connection->ConnectCount(), 0);
}

// The common writer: one INSERT per row, literals by field type.
TEST_F(MyDumpTest, CommonWriterLiterals) {
  TZovConnection* connection = Connect(Source);
  Exec(Source, "CREATE TABLE t (n INT, b BOOL, f DOUBLE, s VARCHAR(20), d DATETIME)");
  Exec(Source, "INSERT INTO t VALUES (NULL, 1, 1.5, 'it''s', '2024-02-29 10:11:12')");
  Exec(Source, "CREATE TABLE e (n INT)");
  TTestDump dump(nullptr, /*CommonProcessor*/ true);
  dump.SetConnection(connection);
  dump.Tables().SetText("t\ne");
  dump.Backup();
  const std::vector<String> lines = Lines(dump.SQL().Text());
  const std::vector<String> expected = {
      "",
      "DELETE FROM t;",
      "INSERT INTO t VALUES (NULL, -1, 1.5, 'it''s', '2024-02-29 10:11:12');",
      "",
      "DELETE FROM e;",
  };
  // The header comes first.
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<String>(lines.end() - Integer(expected.size()), lines.end()), expected);

  EXPECT_EQ(RaisedMessage([&] {
              dump.Tables().Clear();
              dump.BackupQuery("SELECT * FROM t JOIN e ON t.n = e.n");
            }),
            "Query must contain one table");
}

// ---- the MySQL processor's text ----

TEST_F(MyDumpTest, ProcessorDefaultsDifferFromTheOptions) {
  TTestDump dump(nullptr);
  TCustomMyDumpProcessor bare(&dump);
  Variant v;
  ASSERT_TRUE(bare.GetProp(prUseExtSyntax, v));
  EXPECT_FALSE(v.AsBoolean());
  ASSERT_TRUE(bare.GetProp(prBackupData, v));
  EXPECT_TRUE(v.AsBoolean());

  dump.SetConnection(Connect(Source));
  dump.CheckProcessor();
  dump.PushOptions();
  ASSERT_TRUE(dump.Processor()->GetProp(prUseExtSyntax, v));
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_THROW(bare.SetProp(prUseUnicode, true), EAssertionFailed);
}

struct LayoutCase {
  const char* Name;
  std::vector<std::pair<const char*, const char*>> Options;
  int Rows;
  std::vector<String> Expected;  // the lines between the settings
};

TEST_F(MyDumpTest, StatementAndTransactionLayout) {
  TZovConnection* connection = Connect(Source);
  const LayoutCase cases[] = {
      {"extended, three rows", {{"CommitBatchSize", "0"}}, 3,
       {"TRUNCATE TABLE t;", "INSERT INTO t VALUES", " (1,'a'),", " (2,'b'),", " (3,'c');", ""}},
      {"extended, batch of 100", {{"CommitBatchSize", "100"}}, 3,
       {"TRUNCATE TABLE t;", "BEGIN;", "INSERT INTO t VALUES", " (1,'a'),", " (2,'b'),", " (3,'c');", "COMMIT;", ""}},
      {"plain, batch of 2", {{"UseExtSyntax", "False"}, {"CommitBatchSize", "2"}}, 5,
       {"TRUNCATE TABLE t;", "BEGIN;", "INSERT INTO t VALUES (1,'a');", "INSERT INTO t VALUES (2,'b');", "COMMIT;", "BEGIN;",
        "INSERT INTO t VALUES (3,'c');", "INSERT INTO t VALUES (4,'d');", "COMMIT;", "BEGIN;",
        "INSERT INTO t VALUES (5,'e');", "COMMIT;", ""}},
      {"replace, lock and keys",
       {{"UseExtSyntax", "False"}, {"InsertType", "itReplaceInto"}, {"AddLock", "True"}, {"DisableKeys", "True"}}, 1,
       {"TRUNCATE TABLE t;", "LOCK TABLES t WRITE;", "/*!40000 ALTER TABLE t DISABLE KEYS */;", "REPLACE INTO t VALUES (1,'a');",
        "/*!40000 ALTER TABLE t ENABLE KEYS */;", "UNLOCK TABLES;", ""}},
      {"empty table, no structure", {}, 0, {"TRUNCATE TABLE t;", ""}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Exec(Source, "DROP TABLE IF EXISTS t");
    Exec(Source, "CREATE TABLE t (id INT PRIMARY KEY, s CHAR(1))");
    for (int i = 1; i <= c.Rows; ++i)
      Exec(Source, "INSERT INTO t VALUES (" + std::to_string(i) + ", '" + String(1, char('a' + i - 1)) + "')");
    TTestDump dump(nullptr);
    dump.SetConnection(connection);
    dump.Options().SetGenerateHeader(false);
    for (const auto& [name, value] : c.Options) dump.SpecificOptions().SetValue(name, value);
    dump.Backup();
    std::vector<String> lines = Lines(dump.SQL().Text());
    // Four charset lines and two session lines before, five after.
    ASSERT_EQ(lines.size(), c.Expected.size() + 11) << dump.SQL().Text();
    EXPECT_EQ(std::vector<String>(lines.begin() + 6, lines.end() - 5), c.Expected);
  }
}

TEST_F(MyDumpTest, SettingsHeadsAndOtherDatabases) {
  TZovConnection* connection = Connect(Source);
  const String other = NewDatabase("dumpother");
  Exec(other, "CREATE TABLE far (id INT, b VARBINARY(4))");
  Exec(other, "INSERT INTO far VALUES (1, 0x00FF), (2, '')");
  TTestDump dump(nullptr);
  dump.SetConnection(connection);
  dump.Options().SetGenerateHeader(false);
  dump.SpecificOptions().SetValue("BackupTables", "True");
  dump.SpecificOptions().SetValue("HexBlob", "True");
  dump.SpecificOptions().SetValue("UseExtSyntax", "False");
  dump.Tables().SetText(other + ".far");
  dump.Backup();
  const std::vector<String> lines = Lines(dump.SQL().Text());
  const String q = "`" + other + "`.`far`";
  ASSERT_GE(lines.size(), 15u) << dump.SQL().Text();
  const std::vector<String> settings(lines.begin(), lines.begin() + 6);
  EXPECT_EQ(settings, (std::vector<String>{
                          "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;",
                          "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;",
                          "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;",
                          "/*!40101 SET NAMES utf8mb4 */;",
                          "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;",
                          "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;",
                      }));
  EXPECT_EQ(lines[6], "DROP TABLE IF EXISTS " + q + ";");
  EXPECT_EQ(lines[7].rfind("CREATE TABLE " + q + " (", 0), 0u) << lines[7];
  const String text = dump.SQL().Text();
  EXPECT_NE(text.find("INSERT INTO " + q + " VALUES (1,0x00FF);"), String::npos) << text;
  EXPECT_NE(text.find("INSERT INTO " + q + " VALUES (2,'');"), String::npos) << text;
  const std::vector<String> tail(lines.end() - 5, lines.end());
  EXPECT_EQ(tail, (std::vector<String>{
                      "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;",
                      "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;",
                      "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;",
                      "/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;",
                      "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;",
                  }));

  dump.Options().SetGenerateHeader(true);
  dump.Backup();
  const String withHeads = dump.SQL().Text();
  EXPECT_NE(withHeads.find("-- \r\n-- Table structure for table " + q + "\r\n-- \r\n"), String::npos);
  EXPECT_NE(withHeads.find("-- \r\n-- Dumping data for table " + q + "\r\n-- \r\n"), String::npos);
}

}  // namespace
}  // namespace varnoth::test
