// The MySQL command against the private server: what it sends, what it
// counts, batches, stored-routine calls, errors and the break.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/MemDataBlob.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyConstsZov.h"
#include "mysqldriver/MyParserZov.h"
#include "platform/Variant.h"
#include "tests/mysql/MySqlFixture.h"

namespace varnoth {
namespace {

using test::NewMyConnection;
using test::RawQuery;

// A connection, a scratch table t(id INT, s VARCHAR(40)) with rows 1..5 and
// a command on the connection.
class MyCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    StartUpMyParser();
    auto db = testing::TestDbFromEnv();
    // With no configuration, FAIL() or GTEST_SKIP() ends SetUp and the test body does not run.
    // TearDown still runs, so FConnection may be null there.
    if (!db) {
      if (testing::TestDbRequired()) FAIL() << "the database is required";
      GTEST_SKIP() << "no test database";
    }
    FDb = *db;
    // The session's character set is named: literals are escaped for it.
    FConnection = NewMyConnection(FDb, {{prCharset, Variant(String("latin1"))}});
    // Each test gets a table of its own, and the tests' SQL reaches it through the "T_" token that
    // Sql() replaces.
    FTable = testing::UniqueName("cmd");
    RawQuery(*FConnection, "CREATE TABLE " + FTable + " (id INT, s VARCHAR(40))");
    RawQuery(*FConnection, "INSERT INTO " + FTable + " VALUES (1,'a'),(2,'b'),(3,'c'),(4,'d'),(5,'e')");
    // The command is made last because NewCommand binds it to FConnection, which must already
    // exist.
    FCommand.reset(NewCommand());
  }
  void TearDown() override {
    FCommand.reset();
    // The check covers a SetUp that returned before connecting.
    if (FConnection && FConnection->GetConnected()) RawQuery(*FConnection, "DROP TABLE IF EXISTS " + FTable);
  }

  TMySQLCommand* NewCommand() {
    TMySQLCommand* command = NewObject<TMySQLCommand>();
    command->SetConnection(FConnection.get());
    return command;
  }
  // The text with the table's name for T.
  String Sql(const String& text) const {
    String out = text;
    // Each pass searches again from the start for the first remaining "T_". For example, "UPDATE
    // T_ SET s = 'x' WHERE id <= 2; UPDATE T_ ..." has both tokens replaced.
    for (size_t at; (at = out.find("T_")) != String::npos;) out.replace(at, 2, FTable);
    return out;
  }
  std::vector<test::TTextRow> Rows(const String& text) { return RawQuery(*FConnection, Sql(text)); }
  // Builds an input parameter by hand, for commands whose scan is disabled and so found no places
  // to fill.
  void AddParam(TMySQLCommand& command, const String& name, Word dataType, const Variant& value) {
    TParamDesc* param = command.AddParam();
    param->SetName(name);
    param->SetDataType(dataType);
    param->SetParamType(pdInput);
    param->SetValue(value);
  }

  testing::TestDbConfig FDb;
  TObjectPtr<TMySQLConnection> FConnection;
  String FTable;
  TObjectPtr<TMySQLCommand> FCommand;
};

// RowsAffected sums every statement of the text. In the first case, ids 1,2 and 4,5 give 2 + 2 =
// 4. In the third, the SELECT adds nothing and the UPDATE touches all 5 rows. With a result
// requested, the SELECT's result is kept open, so only the UPDATE's 1 row counts.
TEST_F(MyCommand, RowsAffectedOverStatements) {
  struct Case {
    const char* sql;
    bool requestResult;
    Integer rows;
    bool result;
  };
  const Case cases[] = {
      {"UPDATE T_ SET s = 'x' WHERE id <= 2; UPDATE T_ SET s = 'y' WHERE id >= 4", false, 4, false},
      {"UPDATE T_ SET s = 'z' WHERE id = 1; SELECT id FROM T_ ORDER BY id", true, 1, true},
      {"SELECT id FROM T_; UPDATE T_ SET s = 'w'", false, 5, false},
      {"DELETE FROM T_ WHERE id > 100", false, 0, false},
  };
  for (const Case& c : cases) {
    TObjectPtr<TMySQLCommand> command(NewCommand());
    // When no result is requested, a SELECT's rows are dropped: in the third case SQLResult stays
    // null and the cursor state is csInactive.
    command->FRequestResultset = c.requestResult;
    command->SetSQL(Sql(c.sql));
    command->Execute();
    EXPECT_EQ(command->RowsAffected(), c.rows) << c.sql;
    EXPECT_EQ(command->SQLResult() != nullptr, c.result) << c.sql;
    EXPECT_EQ(command->GetCursorState(), c.result ? csExecuted : csInactive) << c.sql;
    // A second Execute while a result is open does nothing.
    command->Execute();
    command->Close();
    EXPECT_EQ(command->SQLResult(), nullptr);
    // The session is usable again: every result was drained.
    EXPECT_EQ(RawQuery(*FConnection, String("SELECT 7")).at(0).at(0), "7") << c.sql;
  }
  // Every case leaves the table with its rows intact. The third case's unfiltered UPDATE runs last
  // and sets all five rows to "w".
  EXPECT_EQ(Rows("SELECT GROUP_CONCAT(s ORDER BY id) FROM T_").at(0).at(0), "w,w,w,w,w");
}

TEST_F(MyCommand, ParametersAsLiteralsAndTheSQLSent) {
  test::TSqlObserver observer(FDb);
  // The scan makes places of ":a"; quoted and commented markers stay text.
  FCommand->SetSQL(Sql("SELECT ':x', /* :y ? */ id FROM T_ WHERE s = :a OR id = :b -- ?"));
  ASSERT_EQ(FCommand->Params().Count(), 2);
  FCommand->Params().Items(0)->SetDataType(dtString);
  FCommand->Params().Items(0)->SetValue(Variant(String("it's")));
  FCommand->Params().Items(1)->SetDataType(dtInt32);
  FCommand->Params().Items(1)->SetValue(Variant(Integer(3)));
  // The string is sent as the literal 'it\'s', escaped for the latin1 session named in SetUp. The
  // integer is sent bare as 3.
  FCommand->Execute();

  // Without places (no scan) every "?" outside strings and comments takes the next parameter.
  TObjectPtr<TMySQLCommand> unscanned(NewCommand());
  // Without the scan, the "?" marks are filled in order. The first becomes 10. The quoted '?' and
  // the "#" comment up to its newline are skipped. The pair (?, ?) then takes 11 and 'k'.
  unscanned->SetProp(prDisableParamScan, true);
  unscanned->SetSQL(Sql("INSERT INTO T_ VALUES (?, '?') # ?\n, (?, ?)"));
  AddParam(*unscanned, "p1", dtInt32, Variant(Integer(10)));
  AddParam(*unscanned, "p2", dtInt32, Variant(Integer(11)));
  AddParam(*unscanned, "p3", dtString, Variant(String("k")));
  unscanned->Execute();
  EXPECT_EQ(unscanned->RowsAffected(), 2);

  // A text without "?" goes as it is, parameters or not.
  TObjectPtr<TMySQLCommand> plain(NewCommand());
  plain->SetProp(prDisableParamScan, true);
  plain->SetSQL(Sql("DELETE FROM T_ WHERE id = 99"));
  AddParam(*plain, "p", dtInt32, Variant(Integer(1)));
  // Having one parameter but no "?" raises no count error, and the text is sent unchanged.
  plain->Execute();

  // Only statements from this session's thread id are compared, so the fixture's own RawQuery
  // traffic on other sessions does not mix in.
  const std::vector<std::string> sent = observer.Sent(FConnection->GetThreadId());
  const auto has = [&](const std::string& text) { return std::find(sent.begin(), sent.end(), text) != sent.end(); };
  EXPECT_TRUE(has(Sql("SELECT ':x', /* :y ? */ id FROM T_ WHERE s = 'it\\'s' OR id = 3 -- ?"))) << sent.size();
  EXPECT_TRUE(has(Sql("INSERT INTO T_ VALUES (10, '?') # ?\n, (11, 'k')")));
  EXPECT_TRUE(has(Sql("DELETE FROM T_ WHERE id = 99")));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM T_ WHERE (id = 10 AND s = '?') OR (id = 11 AND s = 'k')").at(0).at(0), "2");
}

TEST_F(MyCommand, IncorrectParameterCount) {
  FCommand->SetSQL(Sql("SELECT * FROM T_ WHERE id IN (:a, :b, :c)"));
  // The scan made three places; deleting one leaves two parameters, which the message reports
  // against the expected 3.
  FCommand->Params().Delete(2);
  try {
    FCommand->Execute();
    FAIL() << "executed";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Incorrect parameter count. Expected: 3; Actual: 2");
  }
  // The failed count check leaves the command inactive, not half-executed.
  EXPECT_EQ(FCommand->GetCursorState(), csInactive);
}

TEST_F(MyCommand, LimitZeroKeepsPlaces) {
  test::TSqlObserver observer(FDb);
  FCommand->FRequestResultset = true;
  FCommand->SetSQL(Sql("SELECT id FROM T_ WHERE id > :a LIMIT 100 OFFSET :b; DELETE FROM T_ WHERE id = :c"));
  ASSERT_EQ(FCommand->Params().Count(), 3);
  for (Integer i = 0; i < 3; ++i) {
    FCommand->Params().Items(i)->SetDataType(dtInt32);
    FCommand->Params().Items(i)->SetValue(Variant(Integer(i + 1)));
  }
  // SetLimit0 turns "LIMIT 100" into "LIMIT 0" and still fills ":b" with 2. The text sent ends
  // with the SELECT, so the DELETE of id 3 never runs and the table keeps its 5 rows.
  FCommand->SetLimit0();
  FCommand->Execute();
  FCommand->Close();
  const std::vector<std::string> sent = observer.Sent(FConnection->GetThreadId());
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), Sql("SELECT id FROM T_ WHERE id > 1 LIMIT 0 OFFSET 2"));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM T_").at(0).at(0), "5");
}

TEST_F(MyCommand, Batches) {
  test::TSqlObserver observer(FDb);
  struct Case {
    const char* sql;
    const char* sent;  // the statement the server saw
    Integer rows;
  };
  // The log shows a text without its last ";".
  const Case cases[] = {
      {"INSERT INTO T_ (id, s) VALUES (:id, CONCAT(:s, ')'))",
       "INSERT INTO T_ (id, s) VALUES (20, CONCAT('p\\'', ')')),(21, CONCAT('q', ')')),(22, CONCAT(NULL, ')'))", 3},
      {"INSERT INTO T_ SET id = :id, s = :s",
       "INSERT INTO T_ SET id = 20, s = 'p\\'';INSERT INTO T_ SET id = 21, s = 'q';INSERT INTO T_ SET id = 22, s = "
       "NULL",
       3},
      {"UPDATE T_ SET s = :s WHERE id = :id - 19 OR id = :id;",
       "UPDATE T_ SET s = 'p\\'' WHERE id = 20 - 19 OR id = 20;UPDATE T_ SET s = 'q' WHERE id = 21 - 19 OR id = 21;"
       "UPDATE T_ SET s = NULL WHERE id = 22 - 19 OR id = 22",
       3},
  };
  for (const Case& c : cases) {
    TObjectPtr<TMySQLCommand> command(NewCommand());
    command->SetSQL(Sql(c.sql));
    // Every place of a name gets the name's values.
    auto values = [&](const String& name, Word type, std::vector<Variant> items) {
      for (Integer k = 0; k < command->Params().Count(); ++k) {
        TParamDesc* param = command->Params().Items(k);
        if (param->GetName() != name) continue;
        param->SetDataType(type);
        param->SetArraySize(Integer(items.size()));
        param->SetValue(VarArrayOf(items));
      }
    };
    values("id", dtInt32, {Variant(Integer(20)), Variant(Integer(21)), Variant(Integer(22))});
    // The third "s" value is null and goes out as the bare literal NULL, not as a quoted string.
    values("s", dtString, {Variant(String("p'")), Variant(String("q")), Variant::FromNull()});
    // ExecuteBatch(3, 0) processes three rows from offset 0. A single INSERT ... VALUES becomes
    // one statement with three tuples, and the ")" inside ')' is not taken as the tuple's end. The
    // other texts are repeated and joined with ";".
    command->ExecuteBatch(3, 0);
    Variant processed;
    command->GetProp(prParamsProcessed, processed);
    EXPECT_EQ(VarToInteger(processed), 3) << c.sql;
    // In the UPDATE case, rows 20..22 were already deleted. Each of the three statements therefore
    // matches only id 1 (20 - 19), giving 3.
    EXPECT_EQ(command->RowsAffected(), c.rows) << c.sql;
    const std::vector<std::string> sent = observer.Sent(command->Connection()->GetThreadId());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), Sql(c.sent));
    // Clears the batch rows so that the next case's inserts and updates start from rows 1..5.
    RawQuery(*FConnection, Sql("DELETE FROM T_ WHERE id >= 20"));
  }
}

TEST_F(MyCommand, Errors) {
  // The server counts the lines of the failing statement.
  struct Case {
    const char* sql;
    Integer code;
    Integer line;
  };
  const Case cases[] = {
      {"SELECT 1 FROM T_;\nSELEC 2", 1064, 1},
      {"SELECT id\nFROM T_\nWHERE id = = 1", 1064, 3},
      {"UPDATE T_ SET id = 1; SELECT * FROM no_such_table_", 1146, 0},
      {"SELECT * FROM no_such_table_", 1146, 0},
      {"SELECT 1; SELECT 2; SELECT * FROM no_such_table_", 1146, 0},
  };
  for (const bool request : {false, true}) {
    for (const Case& c : cases) {
      TObjectPtr<TMySQLCommand> command(NewCommand());
      command->FRequestResultset = request;
      command->SetSQL(Sql(c.sql));
      // An error behind a kept result comes when the result is closed.
      try {
        // The error can surface from Execute or, behind a kept result, from Close. ADD_FAILURE
        // fires only if neither throws.
        command->Execute();
        command->Close();
        ADD_FAILURE() << c.sql;
      } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), c.code) << c.sql;
        EXPECT_EQ(e.LineNumber(), c.line) << c.sql << ": " << e.Message();
      }
      // Closing again after the catch, then the SELECT 8, shows the session is left with no
      // pending result.
      command->Close();
      EXPECT_EQ(RawQuery(*FConnection, String("SELECT 8")).at(0).at(0), "8") << c.sql;
    }
  }
}

TEST_F(MyCommand, PreparedExecution) {
  FCommand->SetSQL(Sql("INSERT INTO T_ VALUES (:a, :b)"));
  FCommand->Params().Items(0)->SetDataType(dtInt32);
  FCommand->Params().Items(0)->SetValue(Variant(Integer(40)));
  FCommand->Params().Items(1)->SetDataType(dtString);
  FCommand->Params().Items(1)->SetValue(Variant(String("x'y")));
  // Preparing once lets the second Execute reuse the statement with only the first value changed.
  // The quote in "x'y" reaches the row unchanged.
  FCommand->Prepare();
  EXPECT_TRUE(FCommand->GetPrepared());
  FCommand->Execute();
  EXPECT_EQ(FCommand->RowsAffected(), 1);
  FCommand->Params().Items(0)->SetValue(Variant(Integer(41)));
  FCommand->Execute();
  FCommand->Unprepare();
  EXPECT_FALSE(FCommand->GetPrepared());
  EXPECT_EQ(Rows("SELECT GROUP_CONCAT(id), GROUP_CONCAT(s) FROM T_ WHERE id >= 40").at(0),
            (test::TTextRow{"40,41", "x'y,x'y"}));

  TObjectPtr<TMySQLCommand> bad(NewCommand());
  bad->SetSQL("SELEC 1");
  // A statement the server rejects leaves the command unprepared, with no statement handle.
  EXPECT_THROW(bad->Prepare(), EMyError);
  EXPECT_FALSE(bad->GetPrepared());
  EXPECT_EQ(bad->Stmt(), nullptr);
}

// Random bytes, which deflate cannot shrink, into a BLOB and back over a
// compressed session, as a literal in the query text and as a parameter of
// a prepared statement: 17 MB, and a value just short of 16 MB whose
// prepared packet, with the statement's other fields, crosses 0xFFFFFF bytes.
TEST_F(MyCommand, LargeBlobsOverACompressedSession) {
  auto connection = NewMyConnection(FDb, {{prCompress, true}});
  // Confirms the server agreed to compression before the large values are sent.
  ASSERT_EQ(RawQuery(*connection, std::string("SHOW SESSION STATUS LIKE 'Compression'")).at(0).at(1), "ON");
  const std::string table = testing::UniqueName("cmd_big");
  RawQuery(*connection, "CREATE TABLE " + table + " (id INT, b LONGBLOB)");
  Integer id = 0;
  // The sizes are 16,777,205 bytes and 17,825,792 bytes.
  for (const size_t size : {size_t(0xFFFFFF - 10), size_t(17) << 20}) {
    std::string bytes(size, '\0');
    // The generator is seeded with the size, so each size has its own repeatable sequence. Bits 24
    // to 31 of the state are used because the low bits of this kind of generator repeat quickly.
    Cardinal x = Cardinal(size);
    for (char& b : bytes) {
      x = x * 1103515245u + 12345u;
      b = char(x >> 24);
    }
    TObjectPtr<TBlob> blob(new TBlob());
    blob->Write(0, Cardinal(bytes.size()), bytes.data());
    // Each value is inserted twice, first as text and then prepared, so ids run from 1 to 4.
    for (const bool prepared : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (prepared ? " prepared" : " text"));
      TObjectPtr<TMySQLCommand> command(NewObject<TMySQLCommand>());
      command->SetConnection(connection.get());
      command->SetSQL("INSERT INTO " + table + " VALUES (:id, :b)");
      ASSERT_EQ(command->Params().Count(), 2);
      command->Params().Items(0)->SetDataType(dtInt32);
      command->Params().Items(0)->SetValue(Variant(++id));
      command->Params().Items(1)->SetDataType(dtBlob);
      command->Params().Items(1)->SetValue(blob->ToVariant());
      if (prepared) command->Prepare();
      EXPECT_NO_THROW(command->Execute());
      EXPECT_EQ(command->RowsAffected(), 1);
      const auto rows = RawQuery(*connection, "SELECT b FROM " + table + " WHERE id = " + std::to_string(id));
      ASSERT_EQ(rows.size(), 1u);
      ASSERT_TRUE(rows[0][0].has_value());
      EXPECT_EQ(rows[0][0]->size(), bytes.size());
      EXPECT_TRUE(*rows[0][0] == bytes);
    }
  }
  RawQuery(*connection, "DROP TABLE " + table);
}

// ---- stored routines ----------------------------------------------------------------

class MyStoredProc : public MyCommand {
 protected:
  void SetUp() override {
    MyCommand::SetUp();
    // If the base SetUp skipped or failed, no routines are created. FProc stays empty, which
    // TearDown checks.
    if (IsSkipped() || HasFatalFailure()) return;
    FProc = testing::UniqueName("pr");
    // A name with a quote and a blank: it must reach the server only as a literal or a quoted name.
    FOddProc = FProc + "x'y z";
    FFunc = testing::UniqueName("fn");
    RawQuery(*FConnection, "CREATE PROCEDURE " + FProc +
                               "(IN a INT, OUT b VARCHAR(20), INOUT c DECIMAL(10,2) UNSIGNED)\n"
                               "BEGIN SET b = CONCAT('b', a); SET c = c + a; END");
    RawQuery(*FConnection, "CREATE PROCEDURE `" + FOddProc + "`(x TINYINT(1), OUT y YEAR) BEGIN SET y = 2024; END");
    // The function returns x * 1000000000, so 5 gives 5000000000, beyond 32 bits, which is why its
    // result parameter is dtInt64.
    RawQuery(*FConnection, "CREATE FUNCTION " + FFunc + "(x INT) RETURNS BIGINT DETERMINISTIC RETURN x * 1000000000");
  }
  void TearDown() override {
    if (FConnection && FConnection->GetConnected() && !FProc.empty()) {
      RawQuery(*FConnection, "DROP PROCEDURE IF EXISTS " + FProc);
      RawQuery(*FConnection, "DROP PROCEDURE IF EXISTS `" + FOddProc + "`");
      RawQuery(*FConnection, "DROP FUNCTION IF EXISTS " + FFunc);
    }
    MyCommand::TearDown();
  }

  // The rows of the command's result.
  std::vector<test::TTextRow> ResultRows(TMySQLCommand& command) {
    std::vector<test::TTextRow> rows;
    TMySQLAPI& api = *FConnection->MySQLAPI();
    const Cardinal n = api.mysql_num_fields(command.SQLResult());
    while (MYSQL_ROW row = api.mysql_fetch_row(command.SQLResult())) {
      test::TTextRow values;
      for (Cardinal i = 0; i < n; ++i) {
        if (api._mysql_fetch_value_is_null(row, i)) {
          values.emplace_back(std::nullopt);
        } else {
          const AnsiString v = api._mysql_fetch_value_str(row, i);
          values.emplace_back(std::string(v.data(), v.size()));
        }
      }
      rows.push_back(values);
    }
    return rows;
  }

  String FProc, FOddProc, FFunc;
};

TEST_F(MyStoredProc, ProcedureWithInOutAndInOut) {
  test::TSqlObserver observer(FDb);
  FCommand->SetProp(prIsStoredProc, true);
  // The call puts the INOUT value into @c with SET, passes OUT b as @b, and reads both back with a
  // trailing SELECT.
  FCommand->CreateProcCall(FProc, true, false);
  EXPECT_EQ(FCommand->SQL(), "SET @c = ?; CALL " + FProc +
                                 "(?, @b, @c); SELECT @b AS '@b', CAST(@c AS DECIMAL(10,2)) AS '@c'");
  EXPECT_EQ(FCommand->UserSQL(), "SET @c = :c; CALL " + FProc +
                                     "(:a, @b, @c); SELECT @b AS '@b', CAST(@c AS DECIMAL(10,2)) AS '@c'");
  ASSERT_EQ(FCommand->Params().Count(), 3);
  TParamDesc* a = FCommand->Params().Items(0);
  TParamDesc* b = FCommand->Params().Items(1);
  TParamDesc* c = FCommand->Params().Items(2);
  EXPECT_EQ(a->GetParamType(), pdInput);
  EXPECT_EQ(a->GetDataType(), dtInt32);
  EXPECT_EQ(b->GetParamType(), pdOutput);
  EXPECT_EQ(b->GetDataType(), dtString);
  EXPECT_EQ(b->GetSize(), 20);
  EXPECT_EQ(c->GetParamType(), pdInputOutput);
  // DECIMAL(10,2) UNSIGNED maps to dtFloat, and VARCHAR(20) gives size 20.
  EXPECT_EQ(c->GetDataType(), dtFloat);
  a->SetValue(Variant(Integer(7)));
  c->SetValue(Variant(1.25));

  FCommand->FRequestResultset = true;
  FCommand->Execute();
  ASSERT_NE(FCommand->SQLResult(), nullptr);
  // The procedure computes b = CONCAT('b', 7) = "b7" and c = 1.25 + 7 = 8.25.
  EXPECT_EQ(ResultRows(*FCommand), (std::vector<test::TTextRow>{{"b7", "8.25"}}));
  FCommand->Close();

  // The routine was looked up by name as string literals, and the call placed INOUT first.
  const std::vector<std::string> sent = observer.Sent(FConnection->GetThreadId());
  const auto has = [&](const std::string& text) { return std::find(sent.begin(), sent.end(), text) != sent.end(); };
  EXPECT_TRUE(has("SELECT ROUTINE_TYPE FROM INFORMATION_SCHEMA.ROUTINES WHERE (ROUTINE_NAME = '" + FProc +
                  "') AND (ROUTINE_SCHEMA = '" + FDb.database + "')"));
  EXPECT_TRUE(has("SHOW CREATE PROCEDURE `" + FDb.database + "`.`" + FProc + "`"));
  EXPECT_TRUE(has("SET @c = 1.25; CALL " + FProc +
                  "(7, @b, @c); SELECT @b AS '@b', CAST(@c AS DECIMAL(10,2)) AS '@c'"));
}

TEST_F(MyStoredProc, FunctionAndOddNames) {
  FCommand->CreateProcCall(FFunc, true, false);
  EXPECT_EQ(FCommand->SQL(), "SELECT " + FFunc + "(?)");
  // A function gets a "Result" parameter first, so its single argument is item 1.
  ASSERT_EQ(FCommand->Params().Count(), 2);
  EXPECT_EQ(FCommand->Params().Items(0)->GetName(), "Result");
  EXPECT_EQ(FCommand->Params().Items(0)->GetParamType(), pdResult);
  EXPECT_EQ(FCommand->Params().Items(0)->GetDataType(), dtInt64);
  FCommand->Params().Items(1)->SetValue(Variant(Integer(5)));
  FCommand->FRequestResultset = true;
  FCommand->Execute();
  EXPECT_EQ(ResultRows(*FCommand), (std::vector<test::TTextRow>{{"5000000000"}}));
  FCommand->Close();

  TObjectPtr<TMySQLCommand> odd(NewCommand());
  odd->SetProp(prIsStoredProc, true);
  odd->CreateProcCall("`" + FOddProc + "`", true, false);
  ASSERT_EQ(odd->Params().Count(), 2);
  // TINYINT(1) maps to dtBoolean and YEAR to dtUInt16. The YEAR output is read back with CAST AS
  // UNSIGNED.
  EXPECT_EQ(odd->Params().Items(0)->GetDataType(), dtBoolean);
  EXPECT_EQ(odd->Params().Items(1)->GetDataType(), dtUInt16);
  EXPECT_EQ(odd->SQL(), "CALL `" + FOddProc + "`(?, @y); SELECT CAST(@y AS UNSIGNED) AS '@y'");
  odd->Params().Items(0)->SetValue(Variant(Integer(1)));
  odd->FRequestResultset = true;
  odd->Execute();
  EXPECT_EQ(ResultRows(*odd), (std::vector<test::TTextRow>{{"2024"}}));
  odd->Close();

  // A routine the server does not know is called without arguments.
  TObjectPtr<TMySQLCommand> missing(NewCommand());
  // The quote stays inside the backquoted name in the CALL text, and no parameters are made.
  missing->CreateProcCall("no_such_routine_' OR '1", true, false);
  EXPECT_EQ(missing->Params().Count(), 0);
  EXPECT_EQ(missing->SQL(), "CALL `no_such_routine_' OR '1`()");
}

// Output values of the time types come back with their fraction of a
// second; a DATE stays a date.
TEST_F(MyStoredProc, OutputTimesKeepTheirFraction) {
  const String proc = testing::UniqueName("prt");
  RawQuery(*FConnection, "CREATE PROCEDURE " + proc +
                             "(OUT d DATE, OUT t TIME(6), OUT dt DATETIME(6), OUT dt3 DATETIME(3), OUT t0 TIME)\n"
                             "BEGIN SET d = '2024-02-29'; SET t = '-100:02:03.000456'; "
                             "SET dt = '2024-02-29 23:59:59.123456'; SET dt3 = '2024-02-29 01:02:03.5'; "
                             "SET t0 = '10:11:12'; END");
  FCommand->CreateProcCall(proc, true, false);
  // DATE is cast back to DATE. Each time value is cast to six fractional digits, so DATETIME(3)
  // reads as ".500000" and TIME with no fraction as ".000000".
  EXPECT_EQ(FCommand->SQL(), "CALL " + proc +
                                 "(@d, @t, @dt, @dt3, @t0); SELECT CAST(@d AS DATE) AS '@d', CAST(@t AS TIME(6)) AS "
                                 "'@t', CAST(@dt AS DATETIME(6)) AS '@dt', CAST(@dt3 AS DATETIME(6)) AS '@dt3', "
                                 "CAST(@t0 AS TIME(6)) AS '@t0'");
  FCommand->FRequestResultset = true;
  FCommand->Execute();
  ASSERT_NE(FCommand->SQLResult(), nullptr);
  EXPECT_EQ(ResultRows(*FCommand),
            (std::vector<test::TTextRow>{{"2024-02-29", "-100:02:03.000456", "2024-02-29 23:59:59.123456",
                                          "2024-02-29 01:02:03.500000", "10:11:12.000000"}}));
  FCommand->Close();
  RawQuery(*FConnection, "DROP PROCEDURE " + proc);
}

// ---- the break ------------------------------------------------------------------------

class MyCommandThreads : public MyCommand {};

TEST_F(MyCommandThreads, BreakEndsASleepSilently) {
  // The break kills the session: the sleep runs on a connection of its own.
  TObjectPtr<TMySQLConnection> victim = NewMyConnection(FDb);
  FCommand->SetConnection(victim.get());
  FCommand->SetSQL("SELECT SLEEP(30)");
  std::exception_ptr failure;
  bool aborted = false;
  // Execute runs on its own thread because it blocks for the whole sleep. An EAbort sets aborted,
  // and any other exception is kept for the check after join.
  std::thread runner([&] {
    try {
      FCommand->Execute();
    } catch (const EAbort&) {
      aborted = true;
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // The break comes once the server runs the sleep: before, it would cut a
  // session with nothing under way.
  const std::string sleeping = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                               std::to_string(victim->GetThreadId()) + " AND INFO = 'SELECT SLEEP(30)'";
  bool seen = false;
  // The poll uses FConnection, a separate session, and tries 3000 times at 10 ms, about as long as
  // the 30-second sleep.
  for (int i = 0; i < 3000 && !seen; ++i) {
    seen = RawQuery(*FConnection, sleeping).at(0).at(0) == "1";
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen) << "the sleep never reached the server";
  const auto breaking = std::chrono::steady_clock::now();
  FCommand->BreakExec();
  runner.join();
  const auto took = std::chrono::steady_clock::now() - breaking;
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(failure);
  // The sleep would take 30 s, so a return within 2 s shows the break cut it short.
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(FCommand->GetCursorState(), csInactive);
  EXPECT_FALSE(FCommand->FExecuting);
  // The victim connection is destroyed when the test body ends, before TearDown releases FCommand,
  // so the command is rebound first.
  FCommand->SetConnection(FConnection.get());
}

TEST_F(MyCommand, IdleBreakOpensNoConnection) {
  // A break would connect to this port and fail; an idle one only marks the wait.
  FConnection->SetProp(prPort, Integer(1));
  // Port 1 would make any connection attempt fail and throw, so no exception shows the idle break
  // opened no connection.
  EXPECT_NO_THROW(FCommand->BreakExec());
  FConnection->SetProp(prPort, Integer(FDb.port));
  // The mark does not outlive the next run.
  FCommand->SetSQL("SELECT 1");
  // The plain SELECT runs normally after the idle break. With no result requested, the cursor ends
  // inactive.
  FCommand->Execute();
  EXPECT_EQ(FCommand->GetCursorState(), csInactive);
}

}  // namespace
}  // namespace varnoth
