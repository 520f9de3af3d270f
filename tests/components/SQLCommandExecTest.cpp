// The connection's direct statements: values by position or as name/value
// pairs, stored procedures, what each answers; and statements run on the
// private server through the connection's internal command.
#include <gtest/gtest.h>

#include <functional>

#include "SQLCommandFixture.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth::test {
namespace {

// Raised by ExecSQLEx and ExecProcEx when the array is not pairs of a string name and a value, as
// in the failing cases below.
const char* const kParamsMessage = "Invalid Params array. Valid format: <Name1>,<Value1>[,<Name2>,<Value2>[...]]";

using ConnectionExec = SQLCommandFixture;

// Each case clears the server log first, so Log() holds only that case's run. A lone Null is taken
// as no pairs at all and runs the text unchanged. Every failing case must leave the log empty, so
// the array is checked before anything reaches the server.
TEST_F(ConnectionExec, ExecSQLExArrays) {
  struct Case {
    const char* Title;
    const char* Text;
    std::vector<Variant> Params;
    const char* Log;    // what ran, or null when it must raise
    const char* Error;  // the message raised
  } cases[] = {
      {"pairs in text order", "UPDATE t SET a = :a, b = :b", {String("a"), 1, String("b"), String("x")},
       "execute UPDATE t SET a = ?, b = ? [1, x]", nullptr},
      {"pairs in another order", "UPDATE t SET a = :a, b = :b", {String("b"), String("x"), String("a"), 1},
       "execute UPDATE t SET a = ?, b = ? [1, x]", nullptr},
      {"names ignore case", "UPDATE t SET a = :a", {String("A"), 5}, "execute UPDATE t SET a = ? [5]", nullptr},
      {"a lone Null", "DELETE FROM t", {Null()}, "execute DELETE FROM t", nullptr},
      {"nothing", "DELETE FROM t", {}, "execute DELETE FROM t", nullptr},
      {"a name without value", "UPDATE t SET a = :a", {String("a")}, nullptr, kParamsMessage},
      {"an odd count", "UPDATE t SET a = :a", {String("a"), 1, String("b")}, nullptr, kParamsMessage},
      {"a number as name", "UPDATE t SET a = :a", {1, 2}, nullptr, kParamsMessage},
      {"a Null as name", "UPDATE t SET a = :a", {Null(), 2}, nullptr, kParamsMessage},
      {"a lone value", "UPDATE t SET a = :a", {1}, nullptr, kParamsMessage},
      {"an unknown name", "UPDATE t SET a = :a", {String("zz"), 1}, nullptr, "Parameter 'zz' not found"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Title);
    Script.Server.Log.clear();
    if (k.Log) {
      // With no result parameter, ExecSQLEx answers an unassigned Variant, where ExecSQL answers
      // Null.
      EXPECT_TRUE(VarIsEmpty(c->ExecSQLEx(k.Text, k.Params)));
      EXPECT_EQ(Log(), k.Log);
    } else {
      EXPECT_EQ(RaisedMessage([&] { c->ExecSQLEx(k.Text, k.Params); }), k.Error);
      EXPECT_EQ(Log(), "");  // nothing ran
    }
    // Zero after every case, raised or not: each direct statement gives back the connection it
    // used.
    EXPECT_EQ(c->ConnectCount(), 0);
  }
}

// Byte, word, short and 32-bit kinds all end as ftInteger, with the parameter's direction set to
// ptInputOutput.
TEST_F(ConnectionExec, SmallIntegerKindsBecomeIntegerParameters) {
  struct Case {
    const char* Title;
    Variant Value;
    TFieldType Type;
  } cases[] = {
      {"small integer", Variant(short(-3)), ftInteger},
      {"integer", Variant(7), ftInteger},
      {"short integer", Variant((signed char)-1), ftInteger},
      {"byte", Variant((unsigned char)200), ftInteger},
      {"word", Variant((unsigned short)65000), ftInteger},
      {"long word", Variant(123u), ftInteger},
      // Other kinds keep the type a parameter gives their value.
      {"64-bit", Variant(Int64(1) << 40), ftUnknown},
      {"float", Variant(1.5), ftUnknown},
      {"text", Variant(String("t")), ftUnknown},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Title);
    c->ExecSQL("UPDATE t SET a = :a", {k.Value});
    TDAParam* p = c->InternalGetSQL()->ParamByName("a");
    TFieldType expected = k.Type;
    // Other kinds are compared with a standalone parameter given the same value. The expected type
    // is whatever SetValue picks, and it must not be ftInteger.
    if (expected == ftUnknown) {
      TDAParam plain;
      plain.SetValue(k.Value);
      expected = plain.DataType();
      EXPECT_NE(expected, ftInteger);
    }
    EXPECT_EQ(p->DataType(), expected);
    EXPECT_EQ(p->ParamType(), ptInputOutput);
  }
  // A long word beyond the 32-bit range does not fit.
  EXPECT_THROW(c->ExecSQL("UPDATE t SET a = :a", {Variant(4000000000u)}), Exception);
}

// The second call gives one value for two parameters. b goes out empty ("[5, ]") and does not keep
// the 2 from the first call.
TEST_F(ConnectionExec, EachStatementStartsFromAFreshParameterList) {
  c->ExecSQL("UPDATE t SET a = :a, b = :b", {1, 2});
  c->ExecSQL("UPDATE t SET a = :a, b = :b", {5});
  EXPECT_EQ(Script.Server.Joined(),
            "execute UPDATE t SET a = ?, b = ? [1, 2]|execute UPDATE t SET a = ?, b = ? [5, ]");
}

// The same text again reads what it was given, whatever ran on the command
// in between: nothing of the step between leaks into the statement.
TEST_F(ConnectionExec, TheSameTextAgainAfterOtherUseOfTheCommand) {
  // Each case runs the text with two values, then the step between, then the text again with one
  // value. Only that last run is checked.
  const String text = "UPDATE t SET a = :a, b = :b";
  TCustomDASQL* command = c->InternalGetSQL();
  struct Case {
    const char* Title;
    std::function<void()> Between;
  } cases[] = {
      {"nothing", [] {}},
      {"another text", [&] { c->ExecSQL("DELETE FROM t WHERE a = :x", {9}); }},
      {"a procedure call", [&] { c->ExecProc("p", {1}); }},
      {"the command's text set", [&] { command->SQL().SetText("DELETE FROM t"); }},
      {"its parameters changed", [&] { command->ParamByName("b")->SetAsInteger(7); }},
      {"its parameters cleared", [&] { command->Params().Clear(); }},
      {"the provider's text set", [&] { command->ICommand()->SetSQL("SELECT :z"); }},
      {"a macro in the text", [&] { c->ExecSQL("UPDATE t SET a = :a, b = :b &m", {1, 2}); }},
  };
  // A procedure to describe, so that the "a procedure call" case can build its CALL.
  Script.Procedure = {{"a", pdInput, dtInt32}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Title);
    c->ExecSQL(text, {1, 2});
    k.Between();
    Script.Server.Log.clear();
    c->ExecSQL(text, {3});
    EXPECT_EQ(Log(), "execute UPDATE t SET a = ?, b = ? [3, ]");
    // The list must again hold a then b, in text order, even after the step cleared it or set
    // another provider text.
    ASSERT_EQ(command->ParamCount(), 2);
    EXPECT_EQ(command->Params().Items(0)->Name(), "a");
    EXPECT_EQ(command->Params().Items(1)->Name(), "b");
  }
}

// The list kept for a text run again must end as a list made anew from it:
// each call's values decide the types, whatever the last call gave.
TEST_F(ConnectionExec, TheSameTextAgainWithValuesOfOtherTypes) {
  const String text = "UPDATE t SET a = :a, b = :b";
  TCustomDASQL* command = c->InternalGetSQL();
  // Joins the log and each parameter's name, type, direction, bound flag and value into one line,
  // so the whole state is compared at once.
  auto state = [&] {
    String line = Log();
    for (Integer i = 0; i < command->ParamCount(); ++i) {
      TDAParam* p = command->Params().Items(i);
      line += "|" + p->Name() + " type " + std::to_string(int(p->DataType())) + " dir " +
              std::to_string(int(p->ParamType())) + (p->Bound() ? " bound" : "") +
              (p->IsNull() ? " null" : " " + VarToStr(p->Value()));
    }
    return line;
  };
  struct Case {
    const char* Title;
    std::vector<Variant> First, Then;
  } cases[] = {
      {"text, then numbers", {String("x"), String("y")}, {5, 2.5}},
      {"numbers, then text", {5, 2.5}, {String("x"), String("y")}},
      {"a date, then text", {Variant::FromDate(45000.5), 1}, {String("t"), 2}},
      {"values, then none", {String("x"), 2.5}, {}},
      {"Null, then values", {Null(), Null()}, {String("x"), 7}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Title);
    // Made anew: another text ran before.
    c->ExecSQL("DELETE FROM t WHERE a = :x", {9});
    Script.Server.Log.clear();
    c->ExecSQL(text, k.Then);
    const String fresh = state();
    // Kept: the same text ran before with other values.
    c->ExecSQL(text, k.First);
    Script.Server.Log.clear();
    c->ExecSQL(text, k.Then);
    EXPECT_EQ(state(), fresh);
  }
}

// Without ":ret" the answer is Null from ExecSQL and Empty from ExecSQLEx. The scripted command
// makes ":ret" a result parameter and fills it with OutputValue, so "42" comes back and the
// parameter's type follows that string value.
TEST_F(ConnectionExec, AnswersTheResultParameterElseNullOrUnassigned) {
  EXPECT_TRUE(VarIsNull(c->ExecSQL("UPDATE t SET a = 1")));
  EXPECT_TRUE(VarIsEmpty(c->ExecSQLEx("UPDATE t SET a = 1", {})));
  Script.OutputValue = Variant(String("42"));
  EXPECT_EQ(VarToStr(c->ExecSQL("SELECT :ret", {})), "42");
  EXPECT_EQ(c->InternalGetSQL()->ParamByName("ret")->DataType(), ftString);
  EXPECT_EQ(VarToStr(c->ExecSQLEx("SELECT :ret", {})), "42");

  // A procedure with only an input parameter has no result to answer.
  Script.Procedure = {{"a", pdInput, dtInt32}};
  EXPECT_TRUE(VarIsEmpty(c->ExecProc("p", {1})));
  EXPECT_TRUE(VarIsEmpty(c->ExecProcEx("p", {String("a"), 1})));
}

// The described procedure has four parameters, so the CALL has four placeholders. Values by
// position fill the inputs from a onward: {1, 2, 3} sends "[, 1, 2, ]", leaving the result and c
// empty. Inputs given no value stay unbound. The answer "9" comes from RETURN_VALUE, which is
// filled from OutputValue.
TEST_F(ConnectionExec, StoredProcedureValuesAndUnboundInputs) {
  Script.OutputValue = Variant(String("9"));
  Script.Procedure = {{"RETURN_VALUE", pdResult, dtInt32},
                      {"a", pdInput, dtInt32},
                      {"b", pdInput, dtInt32},
                      {"c", pdOutput, dtInt32}};
  TCustomDASQL* command = c->InternalGetSQL();
  struct Case {
    const char* Title;
    bool ByName;
    std::vector<Variant> Params;
    const char* Log;
    bool ABound, BBound;
  } cases[] = {
      {"positions, all", false, {1, 2, 3}, "execute CALL p(?, ?, ?, ?) [, 1, 2, ]", true, true},
      {"positions, fewer", false, {1}, "execute CALL p(?, ?, ?, ?) [, 1, , ]", true, false},
      {"names", true, {String("b"), 2}, "execute CALL p(?, ?, ?, ?) [, , 2, ]", false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Title);
    Script.Server.Log.clear();
    const Variant result = k.ByName ? c->ExecProcEx("p", k.Params) : c->ExecProc("p", k.Params);
    EXPECT_EQ(VarToStr(result), "9");
    EXPECT_EQ(command->StoredProcName(), "p");
    EXPECT_EQ(command->ParamByName("a")->Bound(), k.ABound);
    EXPECT_EQ(command->ParamByName("b")->Bound(), k.BBound);
    EXPECT_EQ(Log(), k.Log);
  }
  // A name with no value is an odd count and raises before anything runs.
  EXPECT_EQ(RaisedMessage([&] { c->ExecProcEx("p", {String("a")}); }), kParamsMessage);
}

// ---- on the private server ----------------------------------------------------------------

class ConnectionExecServer : public ::testing::Test {
 protected:
  // These tests skip without a configured database, and fail instead when one is required. A
  // unique table name keeps runs from colliding.
  void SetUp() override {
    auto config = testing::TestDbFromEnv();
    if (!config) {
      if (testing::TestDbRequired()) FAIL() << "VARNOTH_TEST_DB_* not set but the database is required";
      GTEST_SKIP() << "no test database (run ./test.sh)";
    }
    c = NewObject<TPassThroughDAConnection>(nullptr);
    c->Config = *config;
    table = testing::UniqueName("sqlcmd");
  }
  // c stays null when SetUp skipped. The drop's errors are swallowed, since the table may never
  // have been made.
  void TearDown() override {
    if (!c) return;
    try {
      c->ExecSQL("DROP TABLE IF EXISTS " + table);
    } catch (...) {
    }
    FreeAndNil(c);
  }
  TPassThroughDAConnection* c = nullptr;
  String table;
};

TEST_F(ConnectionExecServer, StatementsRunWithTheirValues) {
  c->ExecSQL("CREATE TABLE " + table + " (id INT PRIMARY KEY, name VARCHAR(20), amount DOUBLE)");
  // Values by position, then by name in another order. The quote in "it's" travels as a value, not
  // as text of the statement.
  c->ExecSQL("INSERT INTO " + table + " VALUES (:id, :name, :amount)", {1, String("one"), 1.5});
  c->ExecSQLEx("INSERT INTO " + table + " VALUES (:id, :name, :amount)",
               {String("amount"), 2.25, String("id"), 2, String("name"), String("it's")});
  c->ExecSQL("INSERT INTO " + table + " VALUES (:id, :name, :amount)", {3, Null(), Null()});
  // RowsAffected reflects the last statement alone, one inserted row.
  EXPECT_EQ(c->InternalGetSQL()->RowsAffected(), 1);
  // Connect opens the pass-through connection, so the table can be read straight from the server.
  c->Connect();
  const auto rows = c->Server()->Query("SELECT id, name, amount FROM " + table + " ORDER BY id");
  c->Disconnect();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][1].value_or("NULL"), "one");
  EXPECT_EQ(rows[0][2].value_or("NULL"), "1.5");
  EXPECT_EQ(rows[1][1].value_or("NULL"), "it's");
  EXPECT_EQ(rows[1][2].value_or("NULL"), "2.25");
  // A Null value is stored as SQL NULL, which reads back as an empty optional.
  EXPECT_FALSE(rows[2][1].has_value());
  // After the explicit Disconnect nothing remains connected, so the statements above released
  // their own connects.
  EXPECT_EQ(c->ConnectCount(), 0);
}

TEST_F(ConnectionExecServer, ServerErrorsPropagateAndReleaseTheConnection) {
  // The table does not exist, so the server's error must reach the caller as an Exception.
  EXPECT_THROW(c->ExecSQL("INSERT INTO " + table + "_missing VALUES (:a)", {1}), Exception);
  EXPECT_EQ(c->ConnectCount(), 0);
  // The command is usable afterwards.
  c->ExecSQL("CREATE TABLE " + table + " (id INT)");
  c->ExecSQL("INSERT INTO " + table + " VALUES (:a)", {4});
  // The failed run must not spoil the next ones: the create and insert after it succeed.
  EXPECT_EQ(c->InternalGetSQL()->RowsAffected(), 1);
}

}  // namespace
}  // namespace varnoth::test
