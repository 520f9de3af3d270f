// The SQL command component: its text pipeline, the transfer of parameters
// to and from the provider's descriptors, prepare and execute with the
// monitor's reports and the retry after a lost connection.
#include <gtest/gtest.h>

#include "SQLCommandFixture.h"
#include "platform/DateTime.h"
#include "platform/Filer.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth::test {
namespace {

using SQLCommand = SQLCommandFixture;

TEST_F(SQLCommand, FinalSQLDropsTrailingBlanksAndExpandsMacros) {
  struct Case {
    const char* Text;
    const char* Macro;  // "name=value", or null
    const char* Final;
  } cases[] = {
      {"SELECT 1 \t\r\n\r\n", nullptr, "SELECT 1"},
      {"SELECT 1\n-- note", nullptr, "SELECT 1\r\n-- note"},
      {"SELECT * FROM &tab WHERE a = '&b'", "tab=emp", "SELECT * FROM emp WHERE a = '&b'"},
      // Trimmed before the expansion: an empty macro leaves its blank.
      {"SELECT * FROM t &where", nullptr, "SELECT * FROM t "},
      {"", nullptr, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Text);
    sql->SetSQLText(k.Text);
    if (k.Macro) {
      const String m = k.Macro;
      // Splits "tab=emp" at the first '=': eq is 3, so the macro name is "tab" and the value is
      // "emp".
      const size_t eq = m.find('=');
      // The macro object exists before this call because the text that was just set contains &tab.
      sql->MacroByName(m.substr(0, eq))->SetValue(m.substr(eq + 1));
    }
    EXPECT_EQ(sql->FinalSQL(), k.Final);
  }
  // The provider command got the final text too.
  sql->SetSQLText("SELECT &x FROM t");
  sql->MacroByName("x")->SetValue("a");
  // Setting a macro's value alone sends the expanded text to the provider command, with no new
  // SetSQLText in between.
  EXPECT_EQ(Command()->UserSQL(), "SELECT a FROM t");
}

// Parameters are rebuilt from each new text in text order, and values carry over by name: b keeps
// "x", c is new and null, and a is gone.
TEST_F(SQLCommand, TextChangesKeepValuesByName) {
  sql->SetSQLText("INSERT INTO t VALUES (:a, :b)");
  ASSERT_EQ(sql->ParamCount(), 2);
  sql->ParamByName("a")->SetAsInteger(1);
  sql->ParamByName("b")->SetAsString("x");
  sql->SetSQLText("UPDATE t SET b = :b WHERE c = :c");
  ASSERT_EQ(sql->ParamCount(), 2);
  EXPECT_EQ(sql->Params().Items(0)->Name(), "b");
  EXPECT_EQ(sql->Params().Items(0)->GetAsString(), "x");
  EXPECT_EQ(sql->Params().Items(1)->Name(), "c");
  EXPECT_TRUE(sql->Params().Items(1)->GetIsNull());
  EXPECT_EQ(sql->FindParam("a"), nullptr);

  // With ParamCheck off the list stays as it is.
  sql->SetParamCheck(false);
  sql->SetSQLText("SELECT 1");
  EXPECT_EQ(sql->ParamCount(), 2);
  EXPECT_EQ(sql->ParamByName("b")->GetAsString(), "x");
}

// A text identical to the current one is not a change and keeps the statement prepared; a
// different text unprepares it, and the implicit connection that Prepare opened is released, so
// ConnectCount drops from 1 to 0.
TEST_F(SQLCommand, SameTextRaisesNoChangeAndKeepsPrepared) {
  sql->SetSQLText("SELECT :a");
  sql->Prepare();
  ASSERT_TRUE(sql->Prepared());
  EXPECT_EQ(c->ConnectCount(), 1);
  sql->SetSQLText("SELECT :a");
  EXPECT_TRUE(sql->Prepared());
  sql->SetSQLText("SELECT :b");
  EXPECT_FALSE(sql->Prepared());
  EXPECT_EQ(c->ConnectCount(), 0);
}

// The text goes in as one string and comes back as the list's lines; a
// change of the list by any road is what the final text shows.
TEST_F(SQLCommand, TextAndListStayOneThing) {
  // Lines split at "\n", at "\r\n" and at a trailing lone "\r", which gives three lines; FinalSQL
  // joins them with "\r\n" and leaves no break after the last.
  sql->SetSQLText("SELECT :a\nFROM t\r\nWHERE b = 1\r");
  ASSERT_EQ(sql->SQL().Count(), 3);
  EXPECT_EQ(sql->SQL().Strings(1), "FROM t");
  EXPECT_EQ(sql->FinalSQL(), "SELECT :a\r\nFROM t\r\nWHERE b = 1");
  sql->Prepare();
  // Other line breaks, the same lines: no change.
  sql->SetSQLText("SELECT :a\r\nFROM t\nWHERE b = 1");
  EXPECT_TRUE(sql->Prepared());

  // Adding through the list counts as a change just as SetSQLText does, so the statement is
  // unprepared.
  sql->SQL().Add("ORDER BY 1");
  EXPECT_FALSE(sql->Prepared());
  EXPECT_EQ(sql->FinalSQL(), "SELECT :a\r\nFROM t\r\nWHERE b = 1\r\nORDER BY 1");
  // Inside an update each step shows, though only its end is announced.
  sql->SQL().BeginUpdate();
  sql->SQL().Delete(3);
  EXPECT_EQ(sql->FinalSQL(), "SELECT :a\r\nFROM t\r\nWHERE b = 1");
  sql->SQL().Put(2, "WHERE b = :b");
  EXPECT_EQ(sql->FinalSQL(), "SELECT :a\r\nFROM t\r\nWHERE b = :b");
  sql->SQL().EndUpdate();
  // The parameter list is rebuilt at EndUpdate: the text now holds :a and :b, so there are two
  // parameters, and the provider gets the text as it stands at that point.
  EXPECT_EQ(sql->ParamCount(), 2);
  EXPECT_EQ(Command()->UserSQL(), "SELECT :a\r\nFROM t\r\nWHERE b = :b");
  // Back to the first text: a change again.
  sql->SetSQLText("SELECT :a\nFROM t\nWHERE b = 1");
  // Only :a is left in the text, so the list shrinks to one parameter.
  EXPECT_EQ(sql->ParamCount(), 1);
}

// Parameters written to the provider's descriptors: by position unless the
// list was changed by the user, then by name with surplus descriptors kept.
TEST_F(SQLCommand, WriteParamsMatchesByNameOnlyForUserChanges) {
  // Each case writes the same text, "SELECT :a, :b", with the parameter list built by hand. With
  // ctGenerated the values go to the descriptors by position, so [b=2, a=1] gives [2, 1]. With
  // ctUsers they go by name, so the same list gives [1, 2]. With ctUsers and only b given,
  // descriptor a keeps no value, which logs "[, 2]". With ctGenerated and only b, the descriptors
  // shrink to one.
  struct Case {
    const char* Title;
    TParamsChangeType ChangeType;
    std::vector<std::pair<String, Integer>> Params;
    const char* Log;
  } cases[] = {
      {"by position", ctGenerated, {{"b", 2}, {"a", 1}}, "execute SELECT ?, ? [2, 1]"},
      {"by name", ctUsers, {{"b", 2}, {"a", 1}}, "execute SELECT ?, ? [1, 2]"},
      {"by name, surplus kept", ctUsers, {{"b", 2}}, "execute SELECT ?, ? [, 2]"},
      {"by position, surplus dropped", ctGenerated, {{"b", 2}}, "execute SELECT ?, ? [2]"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Title);
    // The list is cleared first, so the following text differs from the current one even when the
    // previous case set the same text; a generated case may have left only one descriptor behind.
    sql->SQL().Clear();
    sql->SetSQLText("SELECT :a, :b");
    Script.Server.Log.clear();
    sql->Params().Clear();
    for (const auto& [name, value] : k.Params)
      sql->Params().CreateParam(ftInteger, name, ptInput)->SetAsInteger(value);
    sql->Params().SetParamsChangeType(k.ChangeType);
    // The descriptors the provider has from the text.
    TParamDescs& descs = Command()->Params();
    ASSERT_EQ(descs.Count(), 2);
    // Drops the descriptor values of an earlier case.
    descs.Items(0)->SetValue(Unassigned());
    descs.Items(1)->SetValue(Unassigned());
    if (k.ChangeType == ctGenerated) {
      // A generated list is written by position, whatever the names; the
      // descriptors take the parameters' names.
      sql->Execute();
      EXPECT_EQ(Log(), k.Log);
      // The first descriptor was "a" from the text and has taken the name "b" from the first
      // parameter.
      EXPECT_EQ(descs.Items(0)->GetName(), "b");
      EXPECT_EQ(descs.Count(), Integer(k.Params.size()));
    } else {
      sql->Execute();
      EXPECT_EQ(Log(), k.Log);
      EXPECT_EQ(descs.Count(), 2);
    }
    // Whatever change type the case set, the list is back to ctGenerated after the run.
    EXPECT_EQ(sql->Params().ParamsChangeType(), ctGenerated);
  }
}

// Descriptor sizes follow the values. "abc" gives size 3, an empty string still gives size 1, and
// four bytes give size 4. A string written to ftBytes becomes its character bytes, "xy" giving
// {'x','y'} of size 2. A date drops its time fraction, so 45000.75 is stored as 45000, and a null
// date stays null. A Size of 0 means the size is not checked.
TEST_F(SQLCommand, DescriptorsTakeSizesDatesAndBytesFromValues) {
  struct Case {
    const char* Title;
    TFieldType Type;
    Variant Value;
    TParamType Direction;
    Integer Size;       // expected descriptor size
    Variant Expected;   // expected descriptor value
  } cases[] = {
      {"string of three", ftString, Variant(String("abc")), ptInput, 3, Variant(String("abc"))},
      {"empty string", ftString, Variant(String("")), ptInput, 1, Variant(String(""))},
      {"bytes", ftVarBytes, Variant(TBytes{1, 2, 3, 4}), ptInput, 4, Variant(TBytes{1, 2, 3, 4})},
      {"string into bytes", ftBytes, Variant(String("xy")), ptInput, 2, Variant(TBytes{'x', 'y'})},
      {"date keeps the day", ftDate, Variant::FromDate(TDateTime(45000.75)), ptInput, 0,
       Variant::FromDate(TDateTime(45000))},
      {"null date", ftDate, Null(), ptInput, 0, Null()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Title);
    sql->SQL().Clear();
    sql->SetSQLText("SELECT :p");
    TDAParam* p = sql->ParamByName("p");
    p->SetDataType(k.Type);
    p->SetParamType(k.Direction);
    if (k.Type == ftDate && !VarIsNull(k.Value))
      p->SetAsDate(k.Value.AsDateTime());
    else
      p->SetValue(k.Value);
    // The data type is set again after the value, so the descriptor is written with the type the
    // case names.
    p->SetDataType(k.Type);
    // Writes the parameters to the provider's descriptors without running the statement.
    sql->WriteParams(true);
    TParamDesc* desc = Command()->Params().Items(0);
    if (k.Size > 0) {
      EXPECT_EQ(desc->GetSize(), k.Size);
    }
    EXPECT_EQ(VarCompareValue(desc->GetValue(), k.Expected), vrEqual)
        << VarToStr(desc->GetValue()) << " vs " << VarToStr(k.Expected);
  }
}

// The text cannot be converted to a date, so EConvertError is raised while the parameters are
// written: the provider never runs, and the connection opened for the run is released again.
TEST_F(SQLCommand, BadDateTextFailsBeforeTheProviderRuns) {
  sql->SetSQLText("SELECT :d");
  TDAParam* p = sql->ParamByName("d");
  p->SetDataType(ftDate);
  p->SetValue(String("not a date"));
  ASSERT_EQ(p->DataType(), ftDate);
  EXPECT_THROW(sql->Execute(), EConvertError);
  EXPECT_EQ(Script.Runs, 0);
  // The implicit connection of the failed run is given back.
  EXPECT_EQ(c->ConnectCount(), 0);
}

// While LockScanParams is set, the provider sees FDisableParamScan true during a text change, and
// the flag is false again afterwards. The flag is reset even when the provider throws on the text.
TEST_F(SQLCommand, ParameterScanSwitchIsResetAlsoWhenTheTextIsRefused) {
  sql->SetSQLText("SELECT :a");
  sql->ParamByName("a")->SetAsInteger(7);
  sql->SetLockScanParams(true);
  Script.DisableScanSeen.clear();
  sql->SetSQLText("SELECT :a, :b");
  EXPECT_EQ(Script.DisableScanSeen, std::vector<bool>({true}));
  EXPECT_FALSE(Command()->FDisableParamScan);
  // The list is not rebuilt while the scan is locked.
  EXPECT_EQ(sql->ParamCount(), 1);

  Script.RefuseText = "BROKEN";
  // RefuseText makes the scripted provider reject any text that contains "BROKEN"; RaisedMessage
  // returns the message of the exception.
  EXPECT_EQ(RaisedMessage([&] { sql->SetSQLText("SELECT BROKEN"); }), "Refused text");
  EXPECT_FALSE(Command()->FDisableParamScan);
}

// Of three parameters, FindResultParam returns the last, ret2, not ret1. The scripted output value
// "42" is read back into ret2, the input a keeps 1, and RowsAffected comes from the script.
TEST_F(SQLCommand, ResultParamIsTheLastOneAndOutputsComeBack) {
  Script.OutputValue = Variant(String("42"));
  sql->SetSQLText("SELECT :ret1, :a, :ret2");
  ASSERT_EQ(sql->ParamCount(), 3);
  EXPECT_EQ(sql->FindResultParam(), sql->Params().Items(2));
  sql->ParamByName("a")->SetAsInteger(1);
  sql->Execute();
  EXPECT_EQ(sql->ParamByName("ret2")->GetAsString(), "42");
  EXPECT_EQ(sql->ParamByName("a")->GetAsInteger(), 1);  // an input stays
  EXPECT_EQ(sql->RowsAffected(), 3);
}

// Event ids continue across cases because one monitor and trace are shared. The first case uses
// ids 1 and 2 for prepare and execute. The failed run uses 3 and 4 and has no "execute after".
// LockDebug, or having no monitor, reports nothing at all. Unprepare writes no trace line in any
// case.
TEST_F(SQLCommand, MonitorReportsOnePairPerOperation) {
  auto trace = std::make_shared<TTrace>();
  TSQLRecordingMonitor monitor(trace);
  TRecordingMonitorClass monitorClass(&monitor);
  struct Case {
    const char* Title;
    bool Monitor;
    bool LockDebug;
    bool Fail;
    const char* Trace;
  } cases[] = {
      {"monitor", true, false, false,
       "prepare before 1 SELECT 1; prepare after 1 SELECT 1; execute before 2 SELECT 1; execute after 2 SELECT 1"},
      {"failed run", true, false, true, "prepare before 3 SELECT 1; prepare after 3 SELECT 1; execute before 4 SELECT 1"},
      {"internal statement", true, true, false, ""},
      {"no monitor", false, false, false, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Title);
    trace->clear();
    c->Monitor = k.Monitor ? &monitorClass : nullptr;
    sql->SetLockDebug(k.LockDebug);
    sql->SQL().Clear();
    sql->SetSQLText("SELECT 1");
    // The responder captures the loop's case by reference, so each case decides whether the server
    // throws.
    Script.Server.Responder = [&](const String&, const std::vector<Variant>&) -> TestResult {
      if (k.Fail) throw Exception("server failed");
      return {};
    };
    sql->Prepare();
    if (k.Fail)
      EXPECT_THROW(sql->Execute(), Exception);
    else
      sql->Execute();
    sql->UnPrepare();
    EXPECT_EQ(JoinTrace(*trace), k.Trace);
    EXPECT_EQ(c->ConnectCount(), 0);
  }
  c->Monitor = nullptr;
}

// With LocalFailover on, a connection lost during execute reruns the statement once per loss: one
// loss gives 2 runs and two losses give 3. A loss with cause clOpen or clUnknown raises EFailOver
// after a single run. In every case the operations stack is empty afterwards and the connection is
// released.
TEST_F(SQLCommand, OnlyALostConnectionOfAnExecuteRunsAgain) {
  c->Options()->SetLocalFailover(true);
  struct Case {
    const char* Title;
    TConnLostCause Cause;
    Integer FailOvers;
    bool Raises;
    Integer Runs;
  } cases[] = {
      {"execute, once", clExecute, 1, false, 2},
      {"execute, twice", clExecute, 2, false, 3},
      {"open", clOpen, 1, true, 1},
      {"unknown", clUnknown, 1, true, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Title);
    sql->SetSQLText("UPDATE t SET a = 1");
    Script.Runs = 0;
    Script.FailOvers = k.FailOvers;
    Script.FailOverCause = k.Cause;
    if (k.Raises)
      EXPECT_THROW(sql->Execute(), EFailOver);
    else
      sql->Execute();
    EXPECT_EQ(Script.Runs, k.Runs);
    EXPECT_EQ(c->OperationsStackLen(), 0);
    EXPECT_EQ(c->ConnectCount(), 0);
  }
}

// BeforeExecute and AfterExecute surround each run; the after event gets false when the server
// throws, and the exception still reaches the caller.
TEST_F(SQLCommand, EventsBracketEachRun) {
  std::vector<String> events;
  sql->SetBeforeExecute([&](TObject*) { events.push_back("before"); });
  sql->SetAfterExecute([&](TObject*, bool ok) { events.push_back(ok ? "after ok" : "after failed"); });
  sql->SetSQLText("SELECT 1");
  sql->Execute();
  Script.Server.Responder = [](const String&, const std::vector<Variant>&) -> TestResult {
    throw Exception("server failed");
  };
  EXPECT_THROW(sql->Execute(), Exception);
  EXPECT_EQ(events, std::vector<String>({"before", "after ok", "before", "after failed"}));
}

TEST_F(SQLCommand, WithoutConnectionExecuteSaysSo) {
  auto* lone = NewObject<TCustomDASQL>(nullptr);
  lone->SetSQLText("SELECT :a");
  // Without a connection there is no provider to scan the text, so ":a" yields no parameter.
  EXPECT_EQ(lone->ParamCount(), 0);  // no provider to scan the text
  EXPECT_EQ(RaisedMessage([&] { lone->Execute(); }), "Connection is not defined");
  EXPECT_EQ(RaisedMessage([&] { lone->InternalCreateProcCall("", true); }), "StoredProcName must be defined");
  FreeAndNil(lone);
}

// Texts that are not well formed go through the pipeline as they are.
TEST_F(SQLCommand, OddTextsPassThroughThePipeline) {
  struct Case {
    const char* Text;
    Integer Params;
  } cases[] = {
      {":", 0}, {"SELECT :", 0}, {"SELECT ':a", 0}, {"SELECT \":a", 0}, {"SELECT &", 0},
      {"SELECT & x", 0}, {"SELECT :a::int", 1}, {"/* :a", 0}, {"SELECT :\"a b\"", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Text);
    sql->SQL().Clear();
    EXPECT_NO_THROW(sql->SetSQLText(k.Text));
    EXPECT_EQ(sql->ParamCount(), k.Params);
    EXPECT_NO_THROW(sql->FinalSQL());
  }
}

// The connection was opened by Prepare; disconnecting it unprepares the command, and the connect
// count goes back to 0.
TEST_F(SQLCommand, StandaloneCommandUnpreparesWhenTheConnectionCloses) {
  sql->SetSQLText("SELECT 1");
  sql->Prepare();
  ASSERT_TRUE(c->GetConnected());
  c->Disconnect();
  EXPECT_FALSE(sql->Prepared());
  EXPECT_EQ(c->ConnectCount(), 0);
}

// Both properties are left out of the stored set while they hold their defaults; once set, they
// are written and read back into a new component.
TEST_F(SQLCommand, StoredProcedureNameAndKindAreStoredWhenSet) {
  TPropertyBag bag;
  WriteComponentProperties(*sql, bag);
  EXPECT_FALSE(bag.Contains("CommandStoredProcName"));
  EXPECT_FALSE(bag.Contains("StoredProcIsQuery"));

  sql->SetStoredProcName("get_orders");
  sql->SetStoredProcIsQuery(true);
  WriteComponentProperties(*sql, bag);
  auto* copy = NewObject<TCustomDASQL>(nullptr);
  ReadComponentProperties(*copy, bag);
  EXPECT_EQ(copy->StoredProcName(), "get_orders");
  EXPECT_TRUE(copy->StoredProcIsQuery());
  FreeAndNil(copy);
}

}  // namespace
}  // namespace varnoth::test

namespace varnoth::test {
namespace {

// The parameter holds two values (an array), so each new data type is checked against the
// provider. ftWideMemo and ftLargeint are taken, while ftVariant and ftGuid raise an error and
// leave the previous type in place.
TEST_F(SQLCommand, ArrayParametersTakeOnlyTypesTheProviderAllows) {
  sql->SetSQLText("INSERT INTO t VALUES (:v)");
  TDAParam* p = sql->Params().ParamByName("v");
  p->SetDataType(ftInteger);
  p->SetValueCount(2);
  struct TCase {
    TFieldType Type;
    bool Allowed;
  };
  const TCase cases[] = {{ftWideMemo, true}, {ftVariant, false}, {ftGuid, false}, {ftLargeint, true}};
  for (const TCase& tc : cases) {
    SCOPED_TRACE(int(tc.Type));
    if (tc.Allowed) {
      p->SetDataType(tc.Type);
      EXPECT_EQ(p->DataType(), tc.Type);
    } else {
      EXPECT_EQ(RaisedMessage([&] { p->SetDataType(tc.Type); }), "Data type is not allowed for a DML array");
      EXPECT_NE(p->DataType(), tc.Type);
    }
  }
  // Without a connection no provider is asked.
  sql->SetConnection(nullptr);
  // With no connection, ftVariant is accepted as the data type.
  p->SetDataType(ftVariant);
  EXPECT_EQ(p->DataType(), ftVariant);
}

}  // namespace
}  // namespace varnoth::test
