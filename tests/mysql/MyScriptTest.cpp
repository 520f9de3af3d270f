// The MySQL script processor through a script component on the universal
// connection: how scripts are cut into statements, and what reaches the
// server (read back from its general log).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "components/DAScript.h"
#include "components/Zov.h"
#include "core/CRTimer.h"
#include "mysql/MyScriptProcessorZov.h"
#include "mysqldriver/MyClassesZov.h"
#include "platform/SysUtils.h"
#include "tests/mysql/ScriptDumpComponents.h"
#include "tests/mysql/ZovMySqlFixture.h"
#include "tests/support/TestScratch.h"

namespace varnoth::test {
namespace {

using testing::TestDbConfig;

// Every "QQ" of a text becomes the test's own name prefix.
String Named(const String& Text, const String& Prefix) { return StringReplace(Text, "QQ", Prefix, rfReplaceAll); }

// Turns each pair of hex digits back into one byte, so "4142" becomes "AB"; a single trailing
// digit is dropped because the loop needs i + 1 < size. Logged reads the general log through
// HEX(), and this restores the bytes that were sent.
String Unhex(const String& Hex) {
  String out;
  for (size_t i = 0; i + 1 < Hex.size(); i += 2) out += char(std::stoi(Hex.substr(i, 2), nullptr, 16));
  return out;
}

// Opens SQL on the given connection and collects the first column of every row as text, in result
// order. No rows gives an empty vector, so callers that use .at(0) throw instead of reading past
// the end.
std::vector<String> Column(TZovConnection* Connection, const String& SQL) {
  TObjectPtr<TZovQuery> q(NewObject<TZovQuery>(nullptr));
  q->SetConnection(Connection);
  q->SQL().SetText(SQL);
  q->Open();
  std::vector<String> values;
  for (q->First(); !q->Eof(); q->Next()) values.push_back(q->Fields().Fields(0)->AsString());
  return values;
}

// A script on an unconnected universal connection: enough to split.
struct SplitScript {
  // Setting only the provider name, with no Connect, is enough for splitting.
  // StatementsWithTypesAndPositions checks that this gives the script a TMyScriptProcessor.
  SplitScript() {
    Connection = NewObject<TZovConnection>(nullptr);
    Connection->SetProviderName("MySQL");
    Script = NewObject<TTestScript>(nullptr);
    Script->SetConnection(Connection);
  }
  // The script is freed before the connection it was given.
  ~SplitScript() {
    FreeAndNil(Script);
    FreeAndNil(Connection);
  }
  TZovConnection* Connection;
  TTestScript* Script;
};

// One expected statement. Omit is true only for DELIMITER commands, which
// SplitScriptsReachTheServerWhole leaves out of what must reach the server. StartLine counts lines
// of the script from 0, and StartOffset is 0 in every case here.
struct Stmt {
  String SQL;
  Integer Type;
  bool Omit;
  Integer StartLine;
  Integer StartOffset;
};

struct SplitCase {
  const char* Name;
  String Script;
  std::vector<Stmt> Expected;
  // Run afterwards by the test's own connection: the objects made.
  String Cleanup;
};

// Short names for the expected statement types: U for a plain statement, D for a DELIMITER command
// and B for a block such as a procedure, function or trigger.
const Integer U = ST_UNKNOWN, D = ST_DELIMETER, B = ST_SPECIFIC_SQL;

const String kNestedBody =
    "CREATE PROCEDURE QQp2(IN n INT)\r\n"
    "BEGIN\r\n"
    "  DECLARE i INT DEFAULT 0;\r\n"
    "  outer_blk: BEGIN\r\n"
    "    IF n > 0 THEN SET i = 1; ELSE SET i = 2; END IF;\r\n"
    "    lp: LOOP\r\n"
    "      SET i = i + 1;\r\n"
    "      IF i > 3 THEN LEAVE lp; END IF;\r\n"
    "    END LOOP lp;\r\n"
    "    WHILE i < 5 DO SET i = i + 1; END WHILE;\r\n"
    "    REPEAT SET i = i + 1; UNTIL i > 6 END REPEAT;\r\n"
    "  END outer_blk;\r\n"
    "  CASE n WHEN 1 THEN SET i = 10; ELSE BEGIN SET i = 11; END; END CASE;\r\n"
    "  SELECT CASE WHEN i > 5 THEN 'big' ELSE 'small' END AS size;\r\n"
    "END";

// A trigger with a BEGIN ... END body containing IF ... END IF.
const String kTrigger1 =
    "CREATE TRIGGER QQtr1 BEFORE INSERT ON QQt1 FOR EACH ROW BEGIN IF NEW.a < 0 THEN SET NEW.a = 0; END IF; END";
// A block with no BEGIN at all; the END that closes its CASE expression must not end the statement
// early. In BlocksWork it sets @QQlast to 'zero' because kTrigger1 has already turned -5 into 0.
const String kTrigger2 =
    "CREATE DEFINER = CURRENT_USER TRIGGER QQtr2 AFTER INSERT ON QQt1 FOR EACH ROW SET @QQlast = "
    "CASE WHEN NEW.a = 0 THEN 'zero' ELSE 'other' END";

std::vector<SplitCase> SplitCases() {
  return {
      {"DELIMITER // and back",
       "DELIMITER //\nCREATE PROCEDURE QQp1()\nBEGIN\n  SELECT 1;\n  SELECT 2;\nEND//\nDELIMITER ;\nSELECT 3;",
       {{"DELIMITER //", D, true, 0, 0},
        {"CREATE PROCEDURE QQp1()\r\nBEGIN\r\n  SELECT 1;\r\n  SELECT 2;\r\nEND", B, false, 1, 0},
        {"DELIMITER ;", D, true, 6, 0},
        {"SELECT 3", U, false, 7, 0}},
       "DROP PROCEDURE QQp1"},
      {"DELIMITER $$ with a DEFINER clause",
       "DELIMITER $$\nCREATE DEFINER=CURRENT_USER FUNCTION QQf1(x INT) RETURNS INT DETERMINISTIC\nBEGIN\n"
       "  DECLARE y INT DEFAULT 0;\n  SET y = x + 1;\n  RETURN y;\nEND$$\nDELIMITER ;\nSELECT QQf1(1) AS v;",
       {{"DELIMITER $$", D, true, 0, 0},
        {"CREATE DEFINER=CURRENT_USER FUNCTION QQf1(x INT) RETURNS INT DETERMINISTIC\r\nBEGIN\r\n"
         "  DECLARE y INT DEFAULT 0;\r\n  SET y = x + 1;\r\n  RETURN y;\r\nEND",
         B, false, 1, 0},
        {"DELIMITER ;", D, true, 7, 0},
        {"SELECT QQf1(1) AS v", U, false, 8, 0}},
       "DROP FUNCTION QQf1"},
      {"nested blocks with the default delimiter",
       kNestedBody + ";\r\nSELECT 4;",
       {{kNestedBody, B, false, 0, 0}, {"SELECT 4", U, false, 15, 0}},
       "DROP PROCEDURE QQp2"},
      {"triggers with and without DEFINER",
       "CREATE TABLE QQt1 (a INT);\n" + kTrigger1 + ";\n" + kTrigger2 + ";\nINSERT INTO QQt1 VALUES (-5);",
       {{"CREATE TABLE QQt1 (a INT)", U, false, 0, 0},
        {kTrigger1, B, false, 1, 0},
        {kTrigger2, B, false, 2, 0},
        {"INSERT INTO QQt1 VALUES (-5)", U, false, 3, 0}},
       "DROP TABLE QQt1"},
      {"delimiter inside quotes",
       "SELECT 'a;b', \"c;d\", `e;f` FROM (SELECT 1 AS `e;f`) x;\nSELECT 'it\\'s;', 'it''s;', \"say \\\";\\\"\";",
       {{"SELECT 'a;b', \"c;d\", `e;f` FROM (SELECT 1 AS `e;f`) x", U, false, 0, 0},
        {"SELECT 'it\\'s;', 'it''s;', \"say \\\";\\\"\"", U, false, 1, 0}},
       ""},
      {"delimiter inside comments; comment-only statements are sent",
       "-- c;\nSELECT 1 # x;\n/* y; */ ;\n/* only; */;\nSELECT 2 --1;",
       {{"-- c;\r\nSELECT 1 # x;\r\n/* y; */ ", U, false, 0, 0},
        {"/* only; */", U, false, 3, 0},
        {"SELECT 2 --1", U, false, 4, 0}},
       ""},
      {"slash alone on a line",
       "SELECT 6\n/\nSELECT 8 / 2\n/\n",
       {{"SELECT 6\r\n", U, false, 0, 0}, {"SELECT 8 / 2\r\n", U, false, 2, 0}},
       ""},
      // The delimiter cut off the end of a word keeps the word whole, even
      // when the word ends in the delimiter's first character.
      {"a word ending in the delimiter's first character", "DELIMITER $$\nSELECT 1 AS a$$$\nDELIMITER ;\n",
       {{"DELIMITER $$", D, true, 0, 0}, {"SELECT 1 AS a$", U, false, 1, 0}, {"DELIMITER ;", D, true, 2, 0}},
       ""},
      {"CREATE TABLE is no block", "CREATE TABLE QQt2 (a INT);\nDROP TABLE QQt2",
       {{"CREATE TABLE QQt2 (a INT)", U, false, 0, 0}, {"DROP TABLE QQt2", U, false, 1, 0}},
       ""},
  };
}

// A single unconnected script is reused and SetSQLText replaces its text for each case. The "n_"
// prefix is enough because nothing reaches a server. StartPos and EndPos are inclusive, so the
// length is EndPos - StartPos + 1; for example, 0 and 7 cover the 8 characters of "SELECT 3".
TEST(MyScriptSplit, StatementsWithTypesAndPositions) {
  SplitScript s;
  const String prefix = "n_";
  for (const SplitCase& k : SplitCases()) {
    SCOPED_TRACE(k.Name);
    s.Script->SetSQLText(Named(k.Script, prefix));
    TDAStatements& statements = s.Script->Statements();
    ASSERT_EQ(statements.Count(), Integer(k.Expected.size()));
    const String text = s.Script->SQL().Text();
    for (Integer i = 0; i < statements.Count(); ++i) {
      const TDAStatement& st = *statements[i];
      const Stmt& e = k.Expected[size_t(i)];
      EXPECT_EQ(st.SQL(), Named(e.SQL, prefix)) << i;
      EXPECT_EQ(st.StatementType(), e.Type) << i;
      EXPECT_EQ(st.Omit(), e.Omit) << i;
      EXPECT_EQ(st.StartLine(), e.StartLine) << i;
      EXPECT_EQ(st.StartOffset(), e.StartOffset) << i;
      EXPECT_EQ(text.substr(size_t(st.StartPos()), size_t(st.EndPos() - st.StartPos() + 1)), st.SQL()) << i;
    }
  }
  EXPECT_NE(dynamic_cast<TMyScriptProcessor*>(s.Script->Processor()), nullptr);
  TZovProvider* provider = s.Connection->GetProvider();
  // The provider's option list for this script is the same list as its script options.
  EXPECT_EQ(provider->GetComponentOptionsList(s.Script), provider->GetScriptOptions());
}

// A DELIMITER word is a command only at the start of a statement. A column named delimiter, a
// quoted 'DELIMITER //' and @delimiter inside a body all leave the default delimiter in force, so
// the script still splits into 3 statements.
TEST(MyScriptSplit, DelimiterCommandOnlyAtAStatementsStart) {
  SplitScript s;
  // A column named like the command, and the command's word inside a body.
  s.Script->SetSQLText(
      "SELECT delimiter FROM t;\nCREATE PROCEDURE p() BEGIN SELECT 'DELIMITER //'; SET @delimiter = 1; END;\nSELECT 2");
  TDAStatements& statements = s.Script->Statements();
  ASSERT_EQ(statements.Count(), 3);
  EXPECT_EQ(statements[0]->StatementType(), ST_UNKNOWN);
  EXPECT_EQ(statements[1]->SQL(), "CREATE PROCEDURE p() BEGIN SELECT 'DELIMITER //'; SET @delimiter = 1; END");
  EXPECT_EQ(statements[2]->SQL(), "SELECT 2");
}

class MyScriptTest : public ZovMySqlFixture {
 protected:
  // Without a Connection from the base fixture the test leaves SetUp early. In that case Script
  // stays null, and only the base fixture's state is set.
  void SetUp() override {
    ZovMySqlFixture::SetUp();
    if (!Connection) return;
    // Every object name in these tests is built from this prefix through Named.
    Prefix = testing::UniqueName("scr") + "_";
    Script = NewObject<TTestScript>(nullptr);
    Script->SetConnection(Connection);
  }
  void TearDown() override {
    FreeAndNil(Script);
    FreeAndNil(Other);
    ZovMySqlFixture::TearDown();
  }

  // A second session for the script, so that its statements are easy to
  // find in the general log.
  TZovConnection* NewSession(bool Utf8mb4 = true) {
    // Any earlier second session is freed first. The script then moves onto the new session, so
    // each call gives the statements a fresh server thread.
    FreeAndNil(Other);
    Other = NewObject<TZovConnection>(nullptr);
    PointAtServer(*Other, Db, Db.database, Utf8mb4);
    Other->Connect();
    Script->SetConnection(Other);
    return Other;
  }
  // This thread id is what the general log records as thread_id, and Logged filters on it.
  Cardinal ThreadOf(TZovConnection* C) { return static_cast<TMySQLConnection*>(C->IConnection())->GetThreadId(); }

  // The general log is left on: tests of other processes may read it at the
  // same time, some from the file (TSqlObserver), so both forms stay on.
  void LogOn() {
    Connection->ExecSQL("SET GLOBAL log_output='FILE,TABLE'");
    Connection->ExecSQL("SET GLOBAL general_log=1");
  }
  // Returns the Query entries of one server thread, oldest first, with their bytes unchanged by
  // the round trip through HEX.
  std::vector<String> Logged(Cardinal Thread) {
    std::vector<String> sent;
    for (const String& hex : Column(Connection, "SELECT HEX(argument) FROM mysql.general_log WHERE thread_id=" +
                                                    UIntToStr(Thread) +
                                                    " AND command_type='Query' ORDER BY event_time"))
      sent.push_back(Unhex(hex));
    return sent;
  }
  // Returns the first column of the first row; a query with no rows throws from at(0).
  String Hex(const String& SQL) { return Column(Connection, SQL).at(0); }

  String Prefix;
  TTestScript* Script = nullptr;
  TZovConnection* Other = nullptr;
};

// Each case runs in a new session. Its non-omitted statements must appear in the log in this
// order. Other entries of the same thread, such as session set-up, are passed over. Cleanup runs
// on the fixture's own connection.
TEST_F(MyScriptTest, SplitScriptsReachTheServerWhole) {
  LogOn();
  for (const SplitCase& k : SplitCases()) {
    SCOPED_TRACE(k.Name);
    TZovConnection* session = NewSession();
    Script->SetSQLText(Named(k.Script, Prefix));
    Script->Execute();
    std::vector<String> expected;
    for (const Stmt& e : k.Expected)
      if (!e.Omit) expected.push_back(Named(e.SQL, Prefix));
    // In this order, between the session's set-up and what triggers run.
    // The command sends a text without its trailing blanks.
    std::vector<String> found;
    // next moves forward only when the current expected statement matches. A statement logged out
    // of order therefore stops the matching, and the found list comes out shorter than expected.
    size_t next = 0;
    for (const String& sent : Logged(ThreadOf(session)))
      if (next < expected.size() && sent == TrimRight(expected[next])) found.push_back(expected[next++]);
    EXPECT_EQ(found, expected);
    if (!k.Cleanup.empty()) Connection->ExecSQL(Named(k.Cleanup, Prefix));
  }
}

// The script runs on the fixture's own connection, so @QQlast, set by kTrigger2, can be read back
// in the same session.
TEST_F(MyScriptTest, BlocksWork) {
  Script->SetSQLText(Named("CREATE TABLE QQt1 (a INT);\n" + kTrigger1 + ";\n" + kTrigger2 + ";\n" + kNestedBody +
                               ";\nINSERT INTO QQt1 VALUES (-5);",
                           Prefix));
  Script->Execute();
  EXPECT_EQ(Column(Connection, Named("SELECT a FROM QQt1", Prefix)), std::vector<String>{"0"});
  EXPECT_EQ(Column(Connection, Named("SELECT @QQlast", Prefix)), std::vector<String>{"zero"});
  // Tracing CALL QQp2(1): the IF sets i to 1. The loop leaves when i reaches 4, WHILE raises it to
  // 5, and REPEAT runs until i is 7. CASE then sets 10, so the SELECT returns 'big'.
  EXPECT_EQ(Column(Connection, Named("CALL QQp2(1)", Prefix)), std::vector<String>{"big"});
  Connection->ExecSQL(Named("DROP TABLE QQt1", Prefix));
  Connection->ExecSQL(Named("DROP PROCEDURE QQp2", Prefix));
}

TEST_F(MyScriptTest, RunsEachStatementAndSumsRowsAffected) {
  Script->SetSQLText(Named("CREATE TABLE QQt (a INT);\nINSERT INTO QQt VALUES (1), (2);\n INSERT INTO QQt VALUES (3);"
                           "\nDROP TABLE QQt",
                           Prefix));
  Script->Execute();
  // The two INSERTs affect 2 and 1 rows. A total of 3 means CREATE TABLE and DROP TABLE add
  // nothing.
  EXPECT_EQ(Script->RowsAffected(), 3);
}

// The second statement reads a table that does not exist, error 1146. The first INSERT's row stays
// under every action. Only eaContinue goes on to insert 3, and only eaFail and eaException let an
// EDAError out of Execute.
TEST_F(MyScriptTest, ErrorActions) {
  Connection->ExecSQL(Named("CREATE TABLE QQt (a INT)", Prefix));
  const String text = Named("INSERT INTO QQt VALUES (1);\nSELECT * FROM QQmissing;\nINSERT INTO QQt VALUES (3);", Prefix);
  struct Case {
    TErrorAction Action;
    bool Raises;
    std::vector<String> Rows;
  } cases[] = {
      {eaAbort, false, {"1"}},
      {eaFail, true, {"1"}},
      {eaContinue, false, {"1", "3"}},
      {eaException, true, {"1"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(Integer(k.Action));
    // Empties the table so that each action is judged on its own rows.
    Connection->ExecSQL(Named("DELETE FROM QQt", Prefix));
    Integer code = 0;
    // The handler captures k and code by reference and is replaced on each pass. The code comes
    // from the inner error when a EZovError wraps one, otherwise from an EDAError itself.
    Script->SetOnError([&](TObject*, const Exception& E, const String&, TErrorAction& Action) {
      if (auto* zov = dynamic_cast<const EZovError*>(&E); zov && zov->InnerError())
        code = zov->InnerError()->ErrorCode();
      else if (auto* my = dynamic_cast<const EDAError*>(&E))
        code = my->ErrorCode();
      Action = k.Action;
    });
    Script->SetSQLText(text);
    bool raised = false;
    try {
      Script->Execute();
    } catch (const EDAError&) {
      raised = true;
    }
    EXPECT_EQ(raised, k.Raises);
    EXPECT_EQ(code, 1146);
    EXPECT_EQ(Column(Connection, Named("SELECT a FROM QQt ORDER BY a", Prefix)), k.Rows);
  }
  Connection->ExecSQL(Named("DROP TABLE QQt", Prefix));
}

TEST_F(MyScriptTest, ErrorPositionNamesTheFailingLine) {
  String text;
  for (int i = 0; i < 30; ++i) text += "SELECT " + IntToStr(i) + ";\n";
  text += "SELECT 1,\n  2,\n  3 3 3,\n  4;\n";
  for (int i = 34; i < 40; ++i) text += "SELECT " + IntToStr(i) + ";\n";
  Script->SetSQLText(text);
  ASSERT_EQ(Script->SQL().Count(), 40);
  Integer line = 0;
  try {
    Script->Execute();
    FAIL() << "the syntax error was not raised";
  } catch (const Exception& E) {
    const EMyError* my = dynamic_cast<const EMyError*>(&E);
    // When the error arrives wrapped in EZovError, the MySQL error inside it carries the code and
    // line.
    if (auto* zov = dynamic_cast<const EZovError*>(&E)) my = dynamic_cast<const EMyError*>(zov->InnerError());
    ASSERT_NE(my, nullptr) << E.Message();
    EXPECT_EQ(my->ErrorCode(), 1064);
    line = my->LineNumber();
  }
  // The error's line counts from 1 within the statement. 30 + 3 - 1 = 32 is the line holding "  3
  // 3 3,", and ErrorOffset points at the start of the failing statement, with its CRLF.
  EXPECT_EQ(Script->StartLine(), 30);
  EXPECT_EQ(Script->SQL().Text().substr(size_t(Script->ErrorOffset()), 12), "SELECT 1,\r\n ");
  EXPECT_EQ(Script->SQL()[Integer(Script->StartLine()) + line - 1], "  3 3 3,");
}

// Writes Bytes to a file of its own and runs it.
void RunFile(TDAScript& Script, const String& Name, const std::string& Bytes) {
  // The bytes are written in binary mode, so a BOM and 8-bit bytes reach the file unchanged. The
  // inner scope closes the file before ExecuteFile reads it.
  const String path = varnoth::testing::ScratchDir() + Name;
  {
    std::ofstream out(path, std::ios::binary);
    out.write(Bytes.data(), std::streamsize(Bytes.size()));
  }
  Script.ExecuteFile(path);
  std::remove(path.c_str());
}

// Starts with the FF FE byte order mark, then writes each UTF-16 unit low byte first, so U+00E4
// becomes E4 00. The emoji is already two surrogate units in the u16string.
std::string Utf16Le(const std::u16string& Text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : Text) {
    bytes += char(c & 0xFF);
    bytes += char(c >> 8);
  }
  return bytes;
}

// Each file inserts one row into a utf8mb4 column, and the stored bytes must be the UTF-8 of the
// intended text. 'a', 'ä' and the emoji become 61, C3A4 and F09F9880. A BOM-less E4 is read as the
// 8-bit 'ä', and ids 1 to 5 follow the case order.
TEST_F(MyScriptTest, ScriptFilesInEachEncodingSwitchTheSessionAndRestoreIt) {
  Connection->ExecSQL(Named("CREATE TABLE QQt (id INT, s VARCHAR(20)) CHARACTER SET utf8mb4", Prefix));
  const String insert = Named("INSERT INTO QQt VALUES ", Prefix);
  struct Case {
    const char* Name;
    bool Utf8mb4;          // the session's own settings: UTF-8 with utf8mb4, or none (latin1)
    std::string Bytes;     // the file
    const char* StoredHex;
  } cases[] = {
      {"UTF-8 with BOM, 8-bit session", false, "\xEF\xBB\xBF" + insert + "(1, 'a\xC3\xA4\xF0\x9F\x98\x80')",
       "61C3A4F09F9880"},
      {"UTF-16 with BOM, 8-bit session", false,
       Utf16Le(u"" + std::u16string(insert.begin(), insert.end()) + u"(2, 'a\u00E4\U0001F600')"), "61C3A4F09F9880"},
      {"UTF-8 with BOM, Unicode session", true, "\xEF\xBB\xBF" + insert + "(3, 'a\xC3\xA4\xF0\x9F\x98\x80')",
       "61C3A4F09F9880"},
      {"8-bit without BOM, Unicode session", true, insert + "(4, 'a\xE4')", "61C3A4"},
      {"8-bit without BOM, 8-bit session", false, insert + "(5, 'a\xE4')", "61C3A4"},
  };
  int id = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    ++id;
    TZovConnection* session = NewSession(k.Utf8mb4);
    auto* my = static_cast<TMySQLConnection*>(session->IConnection());
    const String clientBefore = Column(session, "SELECT @@character_set_client").at(0);
    RunFile(*Script, Prefix + "f.sql", k.Bytes);
    // Read through the fixture's own connection, not the session the file ran on.
    EXPECT_EQ(Hex(Named("SELECT HEX(s) FROM QQt WHERE id = ", Prefix) + IntToStr(id)), k.StoredHex);
    // Mode, character set and the session's character set are as before.
    EXPECT_EQ(my->UseUnicode(), k.Utf8mb4);
    EXPECT_EQ(my->Charset(), k.Utf8mb4 ? "utf8mb4" : "");
    EXPECT_EQ(Column(session, "SELECT @@character_set_client").at(0), clientBefore);
    EXPECT_EQ(clientBefore, k.Utf8mb4 ? "utf8mb4" : "latin1");
  }
  // A session asking for "utf8" gets it back exactly, and 4-byte characters
  // of the file still arrive.
  TZovConnection* session = NewSession(false);
  // The options are changed while disconnected and take effect on the next Connect.
  session->Disconnect();
  session->SpecificOptions().SetValue("UseUnicode", "True");
  session->SpecificOptions().SetValue("Charset", "utf8");
  session->Connect();
  RunFile(*Script, Prefix + "g.sql", "\xEF\xBB\xBF" + insert + "(9, '\xF0\x9F\x98\x80')");
  EXPECT_EQ(Hex(Named("SELECT HEX(s) FROM QQt WHERE id = 9", Prefix)), "F09F9880");
  // The server reports the restored utf8 client setting as utf8mb3, while the emoji still arrives
  // as four bytes.
  EXPECT_EQ(Column(session, "SELECT @@character_set_client").at(0), "utf8mb3");
  Connection->ExecSQL(Named("DROP TABLE QQt", Prefix));
}

// With optimization, the last logged Query entry is the three SELECTs sent together and joined by
// ";\r\n".
TEST_F(MyScriptTest, BatchesOnlyWithOptimization) {
  LogOn();
  TZovConnection* session = NewSession();
  Script->SetUseOptimization(true);
  Script->SetSQLText("SELECT 1;\nSELECT 2;\n/* note */;\nSELECT 3");
  Script->Execute();
  const std::vector<String> logged = Logged(ThreadOf(session));
  ASSERT_FALSE(logged.empty());
  // The comment-only statement stays out of the batch: there it would be an empty statement.
  EXPECT_EQ(logged.back(), "SELECT 1;\r\nSELECT 2;\r\nSELECT 3");
}

using MyScriptThreads = MyScriptTest;

TEST_F(MyScriptThreads, BreakFromAnotherThreadStopsAfterTheRunningStatement) {
  String text;
  // Fifty statements of 0.2 seconds each would take about 10 seconds, so ending within 3 seconds
  // of the break shows the run stopped early.
  for (int i = 0; i < 50; ++i) text += "SELECT SLEEP(0.2);\n";
  Script->SetSQLText(text);
  // Atomic because the execute callbacks run on the script's thread while the breaker thread polls
  // them.
  std::atomic<int> started{0}, finished{0};
  Script->SetBeforeExecute([&](TObject*, String&, bool&) { started.fetch_add(1); });
  Script->SetAfterExecute([&](TObject*, const String&) { finished.fetch_add(1); });
  // However late the break comes, it stops the run after the statement then
  // under way, or the one starting beside it.
  int startedAtBreak = 0;
  std::chrono::steady_clock::time_point breaking;
  // The breaker polls every 5 ms until three statements have started, then records that count and
  // the time before calling BreakExec.
  std::thread breaker([&] {
    while (started.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    startedAtBreak = started.load();
    breaking = std::chrono::steady_clock::now();
    Script->BreakExec();
  });
  Script->Execute();
  const auto ended = std::chrono::steady_clock::now();
  breaker.join();
  // Every started statement also finished, so the break never cuts a statement short. At most one
  // statement beyond those counted at the break may have started.
  EXPECT_EQ(started.load(), finished.load()) << "the running statement ended";
  EXPECT_GE(finished.load(), startedAtBreak);
  EXPECT_LE(finished.load(), startedAtBreak + 1);
  EXPECT_LT(ended - breaking, std::chrono::seconds(3));
  // The next run starts from the beginning again.
  const int before = finished.load();
  // After a break, a new Execute runs its single statement, raising the count by exactly one.
  Script->SetSQLText("SELECT 1");
  Script->Execute();
  EXPECT_EQ(finished.load(), before + 1);
}

}  // namespace
}  // namespace varnoth::test
