// The dump component and the MySQL dump processor on the private server:
// the text written (settings, heads, statement and transaction layout,
// value literals), the component's errors and clean-up, and round trips of
// a database of every column type through backup and restore.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "components/DADump.h"
#include "components/Zov.h"
#include "components/ZovProvider.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "mysql/MyServicesZov.h"
#include "platform/CodePages.h"
#include "platform/Streams.h"
#include "tests/mysql/ScriptDumpComponents.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/TestScratch.h"
#include "tests/support/TestDb.h"
#include "tests/support/ZovTestConnection.h"

namespace varnoth::test {
namespace {

// Runs Call and returns the message of any Exception it raises; when nothing is raised it returns
// "(nothing raised)", which no expected message equals, so the comparing assertion fails, while
// exceptions of other types pass through.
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
  // Splits at each "\r\n" and drops only an empty piece after the last one: "a\r\nb" gives "a" and
  // "b", "a\r\n" gives just "a", and "\r\n\r\n" gives two empty strings, so the dump's blank lines
  // stay in the result.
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
  // Other is opened before NewDatabase because the source database is created through it.
  void SetUp() override {
    VARNOTH_REQUIRE_DB(config);
    Db = config;
    Other.Open(Db);
    Source = NewDatabase("dumpsrc");
  }
  // Components are freed before the databases are dropped; a failed drop is swallowed so one
  // leftover database does not fail the test, and Other is closed last because it runs the drops.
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

  // The name is recorded only after CREATE DATABASE succeeds, so TearDown drops just the databases
  // that exist.
  String NewDatabase(const String& Prefix) {
    const String name = testing::UniqueName(Prefix);
    Other.Query("CREATE DATABASE " + name + " CHARACTER SET utf8mb4");
    Databases.push_back(name);
    return name;
  }
  // A universal connection to Database, not connected; UseUnicode off and
  // no charset unless given.
  TZovConnection* Connect(const String& Database, bool UseUnicode = true, const String& Charset = "utf8mb4") {
    // The connection is recorded in Connections and freed in TearDown, so callers never free it.
    auto* c = NewObject<TZovConnection>(nullptr);
    PointAtServer(*c, Db, Database, false);
    c->SpecificOptions().SetValue("UseUnicode", UseUnicode ? "True" : "False");
    // An empty Charset leaves the option unset; the round trips use this for their default-charset
    // cases.
    if (!Charset.empty()) c->SpecificOptions().SetValue("Charset", Charset);
    Connections.push_back(c);
    return c;
  }
  // USE runs first so SQL runs in Database; it also leaves Other's session on that database until
  // the next USE.
  void Exec(const String& Database, const String& SQL) { Other.Query("USE " + Database), Other.Query(SQL); }
  // First column of the first row, with SQL NULL given as the text "NULL"; at() throws on an empty
  // result.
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
  // Without a connection Backup fails with the component's own message before anything is written.
  EXPECT_EQ(RaisedMessage([&] { dump.Backup(); }), "Connection is not defined");

  dump.SetConnection(connection);
  struct Case {
    const char* Name;
    std::function<void()> Call;
    const char* Message;
    bool DatabaseError;
  };
  TMemoryStream stream;
  // Each case fails at a different step: an empty statement, a table list that contradicts a
  // query, and a server error while writing to a stream; an empty Message means only the kind of
  // exception is checked, not its text.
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
    // EDatabaseError is caught before the general Exception so the two kinds are told apart.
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
    // The stream pointer is cleared after each failure, including the BackupToStream ones.
    EXPECT_EQ(dump.Stream(), nullptr);
    // The implicit connect is undone on every path.
    EXPECT_EQ(connection->ConnectCount(), 0);
  }
  // The last case left "missing_table" as the list, one entry.
  EXPECT_EQ(dump.Tables().Count(), 1);
  // BackupQuery empties the list for its run and puts it back, also after a failure.
  dump.Tables().SetText("a\nb");
  EXPECT_FALSE(RaisedMessage([&] { dump.BackupQuery("SELECT * FROM missing_table"); }).empty());
  // The list text ends each entry with "\r\n".
  EXPECT_EQ(dump.Tables().Text(), "a\r\nb\r\n");
  EXPECT_EQ(connection->ConnectCount(), 0);
}

// The common writer: one INSERT per row, literals by field type.
TEST_F(MyDumpTest, CommonWriterLiterals) {
  TZovConnection* connection = Connect(Source);
  Exec(Source, "CREATE TABLE t (n INT, b BOOL, f DOUBLE, s VARCHAR(20), d DATETIME)");
  // The NULL int, the true bool, the double, the doubled quote and the datetime each take their
  // own literal form; the bool comes out as -1.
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
  // Only the tail is compared because the header's length is not fixed here; the empty strings are
  // the blank lines that open each table's block.
  EXPECT_EQ(std::vector<String>(lines.end() - Integer(expected.size()), lines.end()), expected);

  // With the list cleared the table must come from the query, and a join names two.
  EXPECT_EQ(RaisedMessage([&] {
              dump.Tables().Clear();
              dump.BackupQuery("SELECT * FROM t JOIN e ON t.n = e.n");
            }),
            "Query must contain one table");
}

// ---- the MySQL processor's text ----

TEST_F(MyDumpTest, ProcessorDefaultsDifferFromTheOptions) {
  TTestDump dump(nullptr);
  // A processor built straight on the dump keeps its own defaults; the component's options reach a
  // processor only through CheckProcessor and PushOptions, which turn UseExtSyntax on.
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

// One layout check: the options set on the dump, the number of rows put into t, and the lines
// expected between the six opening setting lines and the five closing ones.
struct LayoutCase {
  const char* Name;
  std::vector<std::pair<const char*, const char*>> Options;
  int Rows;
  std::vector<String> Expected;  // the lines between the settings
};

TEST_F(MyDumpTest, StatementAndTransactionLayout) {
  TZovConnection* connection = Connect(Source);
  // CommitBatchSize 0 writes no BEGIN or COMMIT; with 2 and five rows the rows go out as 2, 2 and
  // 1 inside three transactions; the empty table still gets its TRUNCATE and blank line but no
  // INSERT.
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
    // t is dropped and rebuilt for each case so the case sees exactly c.Rows rows, row i holding i
    // and the letter i-1 places after 'a', e.g. row 3 holds (3, 'c').
    Exec(Source, "DROP TABLE IF EXISTS t");
    Exec(Source, "CREATE TABLE t (id INT PRIMARY KEY, s CHAR(1))");
    for (int i = 1; i <= c.Rows; ++i)
      Exec(Source, "INSERT INTO t VALUES (" + std::to_string(i) + ", '" + String(1, char('a' + i - 1)) + "')");
    TTestDump dump(nullptr);
    dump.SetConnection(connection);
    // Without the header the line positions are fixed, which the slice below relies on.
    dump.Options().SetGenerateHeader(false);
    for (const auto& [name, value] : c.Options) dump.SpecificOptions().SetValue(name, value);
    dump.Backup();
    std::vector<String> lines = Lines(dump.SQL().Text());
    // Four charset lines and two session lines before, five after.
    ASSERT_EQ(lines.size(), c.Expected.size() + 11) << dump.SQL().Text();
    // begin()+6 skips the six settings and end()-5 the closing ones, e.g. the first case has 6 + 6
    // + 5 = 17 lines.
    EXPECT_EQ(std::vector<String>(lines.begin() + 6, lines.end() - 5), c.Expected);
  }
}

// A file holds what the lines hold, in the file's encoding: rows written
// straight into the output buffer cut statements, flush and convert as the
// lines do. Enough rows for several statements and several flushes.
TEST_F(MyDumpTest, FileHoldsTheLinesTextInEachEncoding) {
  Exec(Source, "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(100), n DECIMAL(8,2), d DATETIME, b VARBINARY(8))"
               " CHARACTER SET utf8mb4");
  // The 3000 rows cycle by seq % 4 through a non-ASCII text, NULL, a text with a quote, a
  // backslash, a newline and up to 59 x's, and a plain text, so escaping and encoding are met all
  // through the output; the C++ "\\\\" becomes one backslash in the stored value.
  Exec(Source, "INSERT INTO t SELECT seq, CASE seq % 4 WHEN 0 THEN CONCAT('één ', seq) WHEN 1 THEN NULL"
               " WHEN 2 THEN CONCAT('it''s a \\\\ line\\n', REPEAT('x', seq % 60)) ELSE CONCAT('plain ', seq) END,"
               " seq / 4, '2024-02-29 10:11:12' + INTERVAL seq MINUTE, UNHEX(HEX(seq)) FROM seq_1_to_3000");
  struct Case {
    const char* Name;
    bool UseUnicode;
    const char* Charset;
    bool Extended;
  } cases[] = {
      {"UTF-16, extended", true, "utf8mb4", true},
      {"UTF-16, plain", true, "utf8mb4", false},
      {"UTF-8, extended", false, "utf8mb4", true},
      {"8-bit latin1, extended", false, "latin1", true},
      {"8-bit latin1, plain", false, "latin1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new connection per case, since UseUnicode and the charset are set when it is created.
    TZovConnection* connection = Connect(Source, c.UseUnicode, c.Charset);
    TTestDump dump(nullptr);
    dump.SetConnection(connection);
    dump.Options().SetGenerateHeader(false);
    dump.Tables().SetText("t");
    dump.SpecificOptions().SetValue("UseExtSyntax", c.Extended ? "True" : "False");
    dump.Backup();
    const String text = dump.SQL().Text();
    ASSERT_GT(text.size(), 150000u);
    TMemoryStream stream;
    // The same dump is written again to a stream, whose bytes are compared with the lines' text in
    // the encoding the case implies.
    dump.BackupToStream(&stream);
    const std::string file(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
    std::string expected;
    // UseUnicode output is UTF-16 after the byte-order mark FF FE, two bytes per code unit; 8-bit
    // output is ANSI text, with a UTF-8 mark only when the charset is utf8mb4 and none for latin1.
    if (c.UseUnicode) {
      const WideString w = UTF8ToWide(text);
      expected = "\xFF\xFE" + std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
    } else {
      // 8-bit lines hold the fetched bytes read in the ANSI code page.
      const AnsiString a = StringToAnsi(text);
      expected.assign(a.data(), a.size());
      if (String(c.Charset) == "utf8mb4") expected.insert(0, "\xEF\xBB\xBF");
    }
    EXPECT_EQ(file.size(), expected.size());
    // EXPECT_TRUE keeps gtest from printing two large strings on a mismatch; the size check above
    // already reports a difference.
    EXPECT_TRUE(file == expected);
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
  // BackupTables adds the DROP and CREATE statements; HexBlob writes the binary value as 0x00FF
  // while the empty value stays '', and plain syntax gives one INSERT per row.
  dump.SpecificOptions().SetValue("BackupTables", "True");
  dump.SpecificOptions().SetValue("HexBlob", "True");
  dump.SpecificOptions().SetValue("UseExtSyntax", "False");
  // A table qualified with another database comes out back-quoted as `db`.`far`.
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

  // With the header on, each table gets a three-line comment block before its structure and
  // another before its data.
  dump.Options().SetGenerateHeader(true);
  dump.Backup();
  const String withHeads = dump.SQL().Text();
  EXPECT_NE(withHeads.find("-- \r\n-- Table structure for table " + q + "\r\n-- \r\n"), String::npos);
  EXPECT_NE(withHeads.find("-- \r\n-- Dumping data for table " + q + "\r\n-- \r\n"), String::npos);
}

// A database name holding a dot and a back-quote: the qualified name is cut
// at the right dot and written back-quoted, and the text restores.
TEST_F(MyDumpTest, OtherDatabaseWithDotAndBackQuoteInItsName) {
  TZovConnection* connection = Connect(Source);
  // The name holds a dot and a back-quote; quotedDb doubles the back-quote and keeps the suffix
  // UniqueName added, so a suffix S gives `dump.o``ddS`.
  const String odd = testing::UniqueName("dump.o`dd");
  const String quotedDb = "`dump.o``dd" + odd.substr(std::strlen("dump.o`dd")) + "`";
  Other.Query("CREATE DATABASE " + quotedDb + " CHARACTER SET utf8mb4");
  // The quoted form is what TearDown's DROP DATABASE needs for this name.
  Databases.push_back(quotedDb);
  Other.Query("CREATE TABLE " + quotedDb + ".far (id INT, s VARCHAR(8))");
  Other.Query("INSERT INTO " + quotedDb + ".far VALUES (1, 'a.b'), (2, 'c`d')");
  const String q = quotedDb + ".`far`";
  TTestDump dump(nullptr);
  dump.SetConnection(connection);
  dump.Options().SetGenerateHeader(false);
  dump.SpecificOptions().SetValue("BackupTables", "True");
  dump.SpecificOptions().SetValue("UseExtSyntax", "False");
  // The qualified name is given back-quoted, so the dump must cut it at the dot outside the
  // quotes.
  dump.Tables().SetText(q);
  dump.Backup();
  const String text = dump.SQL().Text();
  const std::vector<String> lines = Lines(text);
  ASSERT_GE(lines.size(), 8u) << text;
  EXPECT_EQ(lines[6], "DROP TABLE IF EXISTS " + q + ";");
  EXPECT_EQ(lines[7].rfind("CREATE TABLE " + q + " (", 0), 0u) << lines[7];
  EXPECT_NE(text.find("INSERT INTO " + q + " VALUES (2,'c`d');"), String::npos) << text;

  // The table is dropped and the text is run through a connection on Source; the qualified names
  // in the text send the table back to the odd database.
  Other.Query("DROP TABLE " + q);
  TTestDump restore(nullptr);
  restore.SetConnection(Connect(Source));
  restore.SQL().SetText(text);
  restore.Restore();
  EXPECT_EQ(Other.Query("SELECT GROUP_CONCAT(s ORDER BY id) FROM " + q).at(0).at(0).value_or("NULL"), "a.b,c`d");
  // Restored where it came from, not into the connection's database.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + Source + "'"), "0");
}

}  // namespace
}  // namespace varnoth::test

// ---- round trips ----

namespace varnoth::test {
namespace {

// The source database: every column type, an AUTO_INCREMENT holding 0, a
// foreign key whose parent sorts after the child, a view over a view named
// after it, and a routine and trigger that a dump must leave out.
const char* const kSourceScript = R"SQL(
SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO';
SET SESSION time_zone = '+00:00';
CREATE TABLE all_types (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  ti TINYINT, tiu TINYINT UNSIGNED, si SMALLINT, siu SMALLINT UNSIGNED, mi MEDIUMINT, miu MEDIUMINT UNSIGNED,
  i INT, iu INT UNSIGNED, bi BIGINT, biu BIGINT UNSIGNED,
  f FLOAT, d DOUBLE, dec65 DECIMAL(65,30),
  b1 BIT(1), b12 BIT(12), b64 BIT(64),
  dt DATE, tm TIME(6), dtm DATETIME(6), ts TIMESTAMP(6) NULL DEFAULT NULL, y YEAR,
  u8 VARCHAR(40) CHARACTER SET utf8mb4, l1 VARCHAR(40) CHARACTER SET latin1,
  bn BINARY(4), vb VARBINARY(300), bl BLOB,
  en ENUM('a', 'é', 'ü') CHARACTER SET utf8mb4, st SET('x', 'ø', 'ß') CHARACTER SET utf8mb4,
  js JSON, g GEOMETRY, gen BIGINT AS (i + 1) VIRTUAL,
  tx TEXT CHARACTER SET utf8mb4
) ENGINE=InnoDB;
INSERT INTO all_types (id, ti, tiu, si, siu, mi, miu, i, iu, bi, biu, f, d, dec65, b1, b12, b64, dt, tm, dtm, ts, y,
                       u8, l1, bn, vb, bl, en, st, js, g, tx) VALUES
 (0, -128, 0, -32768, 0, -8388608, 0, -2147483648, 0, -9223372036854775808, 0, -3.40282e38,
  -1.7976931348623157e308, -99999999999999999999999999999999999.999999999999999999999999999999, b'0', b'0', b'0',
  '1000-01-01', '-838:59:59.000000', '1000-01-01 00:00:00.000000', '1970-01-01 00:00:01.000000', 1901,
  'a😀b ''q'' \\ "d"', 'Ünïcødé', 0x00FF7F80, 0x5C27220D0A1A00, 0x00, 'a', '', '{"k": [1, "ü"]}',
  ST_GeomFromText('POINT(1 2)'), 'line\nbreak\ttab'),
 (1, 127, 255, 32767, 65535, 8388607, 16777215, 2147483647, 4294967295, 9223372036854775807, 18446744073709551615,
  1.17549e-38, 2.2250738585072014e-308, 99999999999999999999999999999999999.999999999999999999999999999999,
  b'1', b'101010101010', b'1111111111111111111111111111111111111111111111111111111111111111',
  '9999-12-31', '838:59:59.999999', '9999-12-31 23:59:59.999999', '2038-01-19 03:14:07.999999', 2155,
  '😀😀', 'Ÿ', 0xFFFFFFFF, NULL, NULL, 'é', 'x,ø,ß', '[]', ST_GeomFromText('LINESTRING(0 0, 1 1)'), ''),
 (2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, b'0', b'0', b'0', '0000-00-00', '25:00:00.5', '0000-00-00 00:00:00',
  '0000-00-00 00:00:00', 0, '', '', 0x00000000, '', '', 'ü', 'ø', 'null', NULL, NULL),
 (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
UPDATE all_types SET vb = (SELECT GROUP_CONCAT(UNHEX(LPAD(HEX(seq), 2, '0')) SEPARATOR '') FROM seq_0_to_255),
                     bl = (SELECT GROUP_CONCAT(UNHEX(LPAD(HEX(255 - seq), 2, '0')) SEPARATOR '') FROM seq_0_to_255)
 WHERE id = 2;
CREATE TABLE z_parent (id INT PRIMARY KEY, name VARCHAR(20) CHARACTER SET latin1) ENGINE=InnoDB;
CREATE TABLE a_child (id INT AUTO_INCREMENT PRIMARY KEY, parent INT NOT NULL, note VARCHAR(20),
  FOREIGN KEY (parent) REFERENCES z_parent (id)) ENGINE=InnoDB;
INSERT INTO z_parent VALUES (1, 'één'), (2, 'it''s');
INSERT INTO a_child VALUES (0, 1, 'zero id'), (5, 2, NULL), (6, 1, 'back\\slash');
CREATE VIEW v_b AS SELECT id, name FROM z_parent;
CREATE VIEW v_a AS SELECT id FROM v_b WHERE id > 1;
CREATE PROCEDURE p_dump() SELECT 1;
CREATE TRIGGER a_child_bi BEFORE INSERT ON a_child FOR EACH ROW SET NEW.note = IFNULL(NEW.note, 'trigger');
)SQL";

// Where the dump goes and where the restore reads it from: a file, a memory stream or the
// component's SQL lines.
enum class TOutput { File, Stream, Lines };

// One round-trip case; an empty Charset means no Charset option is set.
struct RoundTrip {
  const char* Name;
  bool UseUnicode;
  const char* Charset;
  // Option lines of the dump beyond BackupTables and BackupViews (both True).
  std::vector<std::pair<const char*, const char*>> Options;
  TOutput Output;
  bool Lossless;  // the charset holds every text: all tables compared, else the 8-bit ones
  // When set, the source session runs with NO_BACKSLASH_ESCAPES during the dump, and the text must
  // still restore through a normal session.
  bool NoBackslashSession = false;
};

// Cases whose charset cannot hold all_types' texts (utf8, latin1, default) are not Lossless and
// dump only a_child, z_parent and the two views.
const RoundTrip kRoundTrips[] = {
    {"unicode, extended, file", true, "utf8mb4", {}, TOutput::File, true},
    // A utf8 (three-byte) session cannot read four-byte characters.
    {"unicode, default charset, lines", true, "", {}, TOutput::Lines, false},
    {"unicode utf8mb4, hex, batches of 7, stream", true, "utf8mb4",
     {{"HexBlob", "True"}, {"CommitBatchSize", "7"}}, TOutput::Stream, true},
    {"8-bit utf8mb4, plain inserts, lock, keys, lines", false, "utf8mb4",
     {{"UseExtSyntax", "False"}, {"AddLock", "True"}, {"DisableKeys", "True"}}, TOutput::Lines, true},
    {"8-bit utf8mb4, insert ignore, batches of 7, file", false, "utf8mb4",
     {{"InsertType", "itInsertIgnore"}, {"CommitBatchSize", "7"}, {"UseExtSyntax", "False"}}, TOutput::File, true},
    {"8-bit utf8, replace, stream", false, "utf8", {{"InsertType", "itReplaceInto"}}, TOutput::Stream, false},
    {"8-bit latin1, hex, file", false, "latin1", {{"HexBlob", "True"}}, TOutput::File, false},
    {"8-bit latin1, lines", false, "latin1", {}, TOutput::Lines, false},
    {"8-bit default charset, file", false, "", {}, TOutput::File, false},
    {"unicode, from a NO_BACKSLASH_ESCAPES session, file", true, "utf8mb4", {}, TOutput::File, true, true},
};

class MyDumpRoundTrip : public MyDumpTest {
 protected:
  // Runs kSourceScript through a script component, so its SET SESSION lines apply to the session
  // that creates the objects; TObjectPtr frees the script.
  void Build() {
    TZovConnection* c = Connect(Source);
    TObjectPtr<TTestScript> script(NewObject<TTestScript>(nullptr));
    script->SetConnection(c);
    script->SQL().SetText(kSourceScript);
    script->Execute();
  }

  // Each column is read as the hex of its bytes in ordinal order, so values compare byte for byte
  // with no charset conversion; SQL NULL stays an empty optional, and rows are ordered by the
  // first column's hex.
  std::vector<std::vector<std::optional<String>>> Rows(const String& Database, const String& Table) {
    std::vector<std::optional<String>> columns;
    String select;
    for (const auto& row : Other.Query("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" +
                                       Database + "' AND TABLE_NAME = '" + Table + "' ORDER BY ORDINAL_POSITION")) {
      if (!select.empty()) select += ", ";
      select += "HEX(CAST(`" + *row.at(0) + "` AS BINARY))";
    }
    std::vector<std::vector<std::optional<String>>> out;
    for (const auto& row : Other.Query("SELECT " + select + " FROM " + Database + ".`" + Table + "` ORDER BY 1"))
      out.push_back(row);
    return out;
  }
  String ShowCreate(const String& Database, const String& Object) {
    // Column 1 of SHOW CREATE TABLE holds the statement; the round trip also passes view names
    // here.
    return Other.Query("SHOW CREATE TABLE " + Database + ".`" + Object + "`").at(0).at(1).value_or("");
  }
  String Checksum(const String& Database, const String& Table) {
    // Column 1 of CHECKSUM TABLE holds the checksum, "NULL" when it is NULL.
    return Other.Query("CHECKSUM TABLE " + Database + ".`" + Table + "`").at(0).at(1).value_or("NULL");
  }
};

TEST_F(MyDumpRoundTrip, EveryTypeSurvivesBackupAndRestore) {
  Build();
  for (const RoundTrip& r : kRoundTrips) {
    SCOPED_TRACE(r.Name);
    // Each case restores into a database of its own, so cases cannot see each other's tables.
    const String target = NewDatabase("dumpdst");
    TZovConnection* from = Connect(Source, r.UseUnicode, r.Charset);
    TZovConnection* to = Connect(target, r.UseUnicode, r.Charset);
    const std::vector<String> tables =
        r.Lossless ? std::vector<String>{"a_child", "all_types", "z_parent"} : std::vector<String>{"a_child", "z_parent"};
    TTestDump dump(nullptr);
    dump.SetConnection(from);
    dump.SpecificOptions().SetValue("BackupTables", "True");
    dump.SpecificOptions().SetValue("BackupViews", "True");
    for (const auto& [name, value] : r.Options) dump.SpecificOptions().SetValue(name, value);
    // An empty list dumps all of Source's tables and views; lossy cases list just the tables their
    // charset can hold, plus both views.
    if (!r.Lossless)
      for (const char* t : {"a_child", "z_parent", "v_a", "v_b"}) dump.Tables().Add(t);
    // The source is connected by hand first so the session setting is in place when the dump runs
    // on that connection.
    if (r.NoBackslashSession) {
      from->Connect();
      from->ExecSQL("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    }
    // The file is named after the target database, so no two cases share a file.
    const String file = varnoth::testing::ScratchDir() + target + ".sql";
    TMemoryStream stream;
    switch (r.Output) {
      case TOutput::File: dump.BackupToFile(file); break;
      case TOutput::Stream: dump.BackupToStream(&stream); break;
      case TOutput::Lines: dump.Backup(); break;
    }
    const String text = dump.SQL().Text();
    // Only tables, views and rows are written.
    EXPECT_EQ(text.find("p_dump"), String::npos);
    EXPECT_EQ(text.find("a_child_bi"), String::npos);

    TTestDump restore(nullptr);
    restore.SetConnection(to);
    std::vector<Integer> percents;
    // Progress is collected to check that it only rises, ends at 100 and never goes past it.
    restore.SetOnRestoreProgress([&](TObject*, Integer p) { percents.push_back(p); });
    switch (r.Output) {
      case TOutput::File: restore.RestoreFromFile(file); break;
      // The stream is rewound so the restore reads the dump from its start.
      case TOutput::Stream: stream.SetPosition(0), restore.RestoreFromStream(&stream); break;
      case TOutput::Lines: restore.SQL().SetText(text), restore.Restore(); break;
    }
    std::remove(file.c_str());
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_LE(*std::max_element(percents.begin(), percents.end()), 100);

    for (const String& t : tables) {
      SCOPED_TRACE(t);
      EXPECT_EQ(Checksum(target, t), Checksum(Source, t));
      EXPECT_EQ(Rows(target, t), Rows(Source, t));
      EXPECT_EQ(ShowCreate(target, t), ShowCreate(Source, t));
    }
    for (const char* v : {"v_a", "v_b"}) {
      String restored = ShowCreate(target, v);
      // A restored view names its own database, so each occurrence of target is replaced by Source
      // before comparing with the original.
      for (size_t at; (at = restored.find(target)) != String::npos;) restored.replace(at, target.size(), Source);
      EXPECT_EQ(restored, ShowCreate(Source, v)) << v;
    }
    // Routines and triggers are not part of a dump.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = '" + target + "'"), "0");
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '" + target + "'"), "0");
  }
}

TEST_F(MyDumpRoundTrip, BackupQueryWritesOneTable) {
  Build();
  const String target = NewDatabase("dumpdst");
  TTestDump dump(nullptr);
  dump.SetConnection(Connect(Source));
  dump.SpecificOptions().SetValue("BackupTables", "True");
  // The filtered query dumps only the row of z_parent with id 2, and its INSERT carries a column
  // list after the table name.
  dump.BackupQuery("SELECT * FROM z_parent WHERE id = 2");
  const String text = dump.SQL().Text();
  EXPECT_NE(text.find("INSERT INTO `z_parent`("), String::npos) << text;
  TTestDump restore(nullptr);
  restore.SetConnection(Connect(target));
  restore.SQL().SetText(text);
  restore.Restore();
  // The expected row is what Rows makes of that one row with id 2: the hex of the text "2" and the
  // hex of its name, so no other row was restored.
  EXPECT_EQ(Rows(target, "z_parent"), std::vector<std::vector<std::optional<String>>>(
                                          {{String("32"), String("69742773")}}));
}

}  // namespace
}  // namespace varnoth::test
