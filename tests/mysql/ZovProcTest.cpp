// Stored routines and object-valued parameters through the universal
// components on the private MariaDB: the provider builds a procedure call
// that the formatter leaves alone, the connection formats its own texts
// again after a call, and object, array and cursor values meet what the
// MySQL provider offers for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "components/Zov.h"
#include "mysqldriver/MyClassesZov.h"
#include "tests/mysql/MySqlFixture.h"
#include "tests/mysql/ZovMySqlFixture.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth::test {
namespace {

class ZovProcTest : public ZovMySqlFixture {
 protected:
  void SetUp() override {
    ZovMySqlFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Proc = testing::UniqueName("zpr");
    Refusing = testing::UniqueName("zpf");
    Connection->ExecSQL("CREATE PROCEDURE " + Proc +
                        "(IN a INT, OUT b VARCHAR(20), INOUT c DECIMAL(10,2))\n"
                        "BEGIN SET b = CONCAT('b', a); SET c = c + a; END");
    Connection->ExecSQL("CREATE PROCEDURE " + Refusing +
                        "(IN a INT) BEGIN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END");
  }
  void TearDown() override {
    if (Connection) {
      FreeAndNil(Command);
      try {
        Connection->ExecSQL("DROP PROCEDURE IF EXISTS " + Proc);
        Connection->ExecSQL("DROP PROCEDURE IF EXISTS " + Refusing);
      } catch (...) {
      }
    }
    ZovMySqlFixture::TearDown();
  }
  TZovSQL* NewCommand() {
    Command = NewObject<TZovSQL>(nullptr);
    Command->SetConnection(Connection);
    return Command;
  }

  String Proc, Refusing;
  TZovSQL* Command = nullptr;
};

// The call text is the provider's: IN by marker, OUT and INOUT through user
// variables read back by the trailing SELECT. It reaches the server as built.
TEST_F(ZovProcTest, ProcedureCallWithInOutAndInOutParameters) {
  TSqlObserver observer(Db);
  TZovSQL* sql = NewCommand();
  sql->CreateProcCall(Proc);
  EXPECT_FALSE(sql->EnableZovSQL());
  ASSERT_EQ(sql->Params().Count(), 3);
  TZovParam* a = sql->ParamByName("a");
  TZovParam* b = sql->ParamByName("b");
  TZovParam* c = sql->ParamByName("c");
  EXPECT_EQ(a->ParamType(), ptInput);
  EXPECT_EQ(b->ParamType(), ptOutput);
  EXPECT_EQ(c->ParamType(), ptInputOutput);
  a->SetAsInteger(7);
  c->SetAsFloat(1.25);
  sql->Execute();
  // Called again with new values: the same text, no second description.
  a->SetAsInteger(1);
  c->SetAsFloat(0.5);
  sql->Execute();

  std::vector<std::string> calls;
  for (const std::string& s : observer.Sent(ThreadId()))
    if (s.find("CALL ") != std::string::npos) calls.push_back(s);
  const std::string tail = "SELECT @b AS '@b', CAST(@c AS DECIMAL(10,2)) AS '@c'";
  EXPECT_EQ(calls, (std::vector<std::string>{"SET @c = 1.25; CALL " + Proc + "(7, @b, @c); " + tail,
                                             "SET @c = 0.5; CALL " + Proc + "(1, @b, @c); " + tail}));
}

// A procedure call turns the formatting of the connection's internal command
// off; after ExecProc or ExecProcEx, whether the call worked or not, the
// connection's next text is formatted again (the server would not parse the
// macro's braces).
TEST_F(ZovProcTest, ExecProcGivesTheInternalCommandItsFormattingBack) {
  struct Case {
    const char* Name;
    std::function<Variant()> Call;
    const char* Error;  // empty: the call works
  };
  const std::vector<Case> cases = {
      {"ExecProc", [&] { return Connection->ExecProc(Proc, {Variant(7), Null(), Variant(1.25)}); }, ""},
      {"ExecProcEx", [&] { return Connection->ExecProcEx(Proc, {Variant("a"), Variant(7), Variant("c"), Variant(1.25)}); },
       ""},
      {"ExecProc refused", [&] { return Connection->ExecProc(Refusing, {Variant(1)}); }, "refused"},
      {"ExecProcEx refused", [&] { return Connection->ExecProcEx(Refusing, {Variant("a"), Variant(1)}); }, "refused"},
  };
  Connection->Macros().Add("one", "1", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Variant result;
    const String error = RaisedMessage([&] { result = c.Call(); });
    if (*c.Error) {
      EXPECT_NE(error.find(c.Error), String::npos) << error;
    } else {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(VarIsEmpty(result)) << "a procedure has no result";
    }
    EXPECT_EQ(RaisedMessage([&] { Connection->ExecSQL("DO {one}"); }), "");
  }
}

// The query form reads the trailing SELECT's row back into OUT and INOUT.
// The command form above does not: the MySQL command closes that result
// unread when no rows are asked for, so only a dataset gets the values.
TEST_F(ZovProcTest, QueryCallReadsOutputValuesBack) {
  auto* q = NewObject<TZovQuery>(nullptr);
  q->SetConnection(Connection);
  q->CreateProcCall(Proc);
  q->ParamByName("a")->SetAsInteger(7);
  q->ParamByName("c")->SetAsFloat(1.25);
  q->Execute();
  EXPECT_EQ(q->ParamByName("b")->GetAsString(), "b7");
  EXPECT_DOUBLE_EQ(q->ParamByName("c")->GetAsFloat(), 8.25);
  FreeAndNil(q);
}

// OUT values of TIME and DATETIME reach the parameters with their milliseconds.
TEST_F(ZovProcTest, QueryCallKeepsTheFractionOfOutputTimes) {
  const String proc = testing::UniqueName("zpt");
  Connection->ExecSQL("CREATE PROCEDURE " + proc +
                      "(OUT t TIME(6), OUT dt DATETIME(6))\n"
                      "BEGIN SET t = '10:11:12.345678'; SET dt = '2024-02-29 23:59:59.987654'; END");
  auto* q = NewObject<TZovQuery>(nullptr);
  q->SetConnection(Connection);
  q->CreateProcCall(proc);
  q->Execute();
  Word h = 0, mi = 0, s = 0, ms = 0, y = 0, mo = 0, d = 0;
  DecodeTime(q->ParamByName("t")->GetAsDateTime(), h, mi, s, ms);
  EXPECT_EQ((std::vector<Word>{h, mi, s, ms}), (std::vector<Word>{10, 11, 12, 345}));
  DecodeDateTime(q->ParamByName("dt")->GetAsDateTime(), y, mo, d, h, mi, s, ms);
  EXPECT_EQ((std::vector<Word>{y, mo, d, h, mi, s, ms}), (std::vector<Word>{2024, 2, 29, 23, 59, 59, 987}));
  FreeAndNil(q);
  Connection->ExecSQL("DROP PROCEDURE " + proc);
}

// MySQL maps the object and array field types, but its connection makes no
// objects: asking for one meets the provider's refusal, and the command
// serves a plain value afterwards.
TEST_F(ZovProcTest, ObjectAndArrayParametersMeetTheProvidersRefusal) {
  TZovSQL* sql = NewCommand();
  sql->SQL().SetText("DO :v");
  TZovParam* v = sql->ParamByName("v");
  const String refused = "Operation is not supported by the database";
  EXPECT_EQ(RaisedMessage([&] { v->GetAsObject(); }), refused);
  EXPECT_EQ(v->DataType(), ftADT);
  EXPECT_EQ(RaisedMessage([&] { v->SetAsArray(nullptr); }), refused);
  EXPECT_EQ(v->DataType(), ftArray);
  EXPECT_EQ(RaisedMessage([&] { sql->Execute(); }), refused);
  v->SetAsInteger(3);
  EXPECT_EQ(RaisedMessage([&] { sql->Execute(); }), "");

  // Before the provider connection exists there is nobody to ask: no object.
  TZovConnection* idle = NewZovMySqlConnection(Db);
  auto* cold = NewObject<TZovSQL>(nullptr);
  cold->SetConnection(idle);
  cold->SQL().SetText("DO :v");
  EXPECT_EQ(cold->ParamByName("v")->GetAsObject(), nullptr);
  EXPECT_EQ(cold->ParamByName("v")->GetAsArray(), nullptr);
  FreeAndNil(cold);
  FreeAndNil(idle);
}

// A cursor given to a parameter is held by one reference until another
// replaces it or the parameter goes; MySQL has no cursor parameters, so a
// statement carrying one is refused before anything is sent.
TEST_F(ZovProcTest, CursorAssignmentHoldsAReferenceAndMySqlRefusesIt) {
  TZovSQL* sql = NewCommand();
  sql->SQL().SetText("DO :k");
  TZovParam* k = sql->ParamByName("k");
  auto* first = new TZovCursor();
  auto* second = new TZovCursor();
  k->SetAsCursorValue(first);
  EXPECT_EQ(k->DataType(), ftCursor);
  EXPECT_EQ(k->AsCursor(), first);
  EXPECT_EQ(first->RefCount(), 2);
  EXPECT_FALSE(first->CanFetch()) << "no provider cursor behind it";
  k->SetAsCursorValue(second);
  EXPECT_EQ(first->RefCount(), 1);
  EXPECT_EQ(second->RefCount(), 2);
  EXPECT_EQ(RaisedMessage([&] { sql->Execute(); }), "Unknown data type");
  EXPECT_EQ(k->AsCursor(), second);
  FreeAndNil(Command);
  EXPECT_EQ(second->RefCount(), 1);
  first->Free();
  second->Free();
}

}  // namespace
}  // namespace varnoth::test
