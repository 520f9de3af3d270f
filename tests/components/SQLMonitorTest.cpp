// The SQL monitor component: the OnSQL texts of every operation, the handle
// form, parameter texts, registration of the universal monitor, and the
// data source.

#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "PassThroughConnection.h"
#include "TesmerinListener.h"
#include "components/DBAccess.h"
#include "components/TesmerinClient.h"
#include "components/ZovConsts.h"
#include "components/ZovSQLMonitor.h"
#include "core/CRFunctions.h"
#include "platform/CodePages.h"
#include "platform/SysUtils.h"

namespace varnoth::test {
namespace {

using ::test::TMonitorConnection;
using ::test::TMonitorListener;
using ::test::TWireMessage;

// Pattern's '#' stands for one upper-case hex digit; everything else is literal.
bool MatchesWithHex(const String& Text, const String& Pattern) {
  // The lengths must match exactly. Each '#' accepts only 0-9 or A-F, so lower-case hex fails; for
  // example, "$1A2B" matches "$####" but "$1a2b" does not.
  if (Text.size() != Pattern.size()) return false;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char t = Text[i];
    if (Pattern[i] == '#' ? !((t >= '0' && t <= '9') || (t >= 'A' && t <= 'F')) : t != Pattern[i]) return false;
  }
  return true;
}

// The sender, text and flag of one OnSQL call.
struct TSQLLine {
  String Text;
  TDATraceFlag Flag;
  TObject* Sender;
};

// An owner makes the monitor activate itself, as on a loaded module.
class SQLMonitorTest : public ::testing::Test {
 protected:
  // obj, named "Obj1", serves as the sender in the class calls below.
  SQLMonitorTest() {
    owner = std::make_unique<TComponent>(nullptr);
    monitor = new TZovSQLMonitor(owner.get());
    monitor->SetOnSQL([this](TObject* Sender, const String& Text, TDATraceFlag Flag) {
      lines.push_back({Text, Flag, Sender});
    });
    obj = std::make_unique<TComponent>(nullptr);
    obj->SetName("Obj1");
  }
  ~SQLMonitorTest() override {
    delete monitor;  // the owner would, but first: it is registered
  }
  std::vector<String> Texts() const {
    std::vector<String> out;
    for (const auto& l : lines) out.push_back(l.Text);
    return out;
  }

  std::unique_ptr<TComponent> owner;
  TZovSQLMonitor* monitor = nullptr;
  std::unique_ptr<TComponent> obj;
  std::vector<TSQLLine> lines;
};

// A monitor created with an owner is already active; one created without an owner stays inactive
// until Active is set.
TEST_F(SQLMonitorTest, DefaultsAndAutoActivation) {
  EXPECT_TRUE(monitor->Active());
  EXPECT_EQ(monitor->TraceFlags(), 0x66B);
  EXPECT_EQ(monitor->Options(), MonitorOption(moDialog) | MonitorOption(moSQLMonitor) | MonitorOption(moTesmerin) |
                                    MonitorOption(moCustom));
  EXPECT_EQ(monitor->TesmerinOptions()->Host(), "");
  EXPECT_EQ(monitor->TesmerinOptions()->Port(), 1000);
  EXPECT_EQ(monitor->TesmerinOptions()->ReconnectTimeout(), 5000);
  EXPECT_EQ(monitor->TesmerinOptions()->SendTimeout(), 1000);
  EXPECT_EQ(monitor->GetCaption(), "Sablor");
  EXPECT_EQ(CustomDASQLMonitorClass()->GetCaption(), "DataAccess");
  EXPECT_EQ(DefValPort, 0);
  // Without an owner nothing activates it until Active is set.
  TZovSQLMonitor loose(nullptr);
  EXPECT_FALSE(loose.Active());
}

// Each class operation, called as the components call it (before, then after).
TEST_F(SQLMonitorTest, OnSQLTextOfEveryOperation) {
  // Each operation is called once with true and once with false under the same id. Exactly one
  // line must result for the pair. Prepare and unprepare texts lose their trailing blanks, while
  // the execute text stays as given ("SELECT 3 "). A plain component has neither user nor server,
  // so the connect text is "Connect: @".
  TDASQLMonitorClass m = ZovSQLMonitorClass();
  TObject* o = obj.get();
  struct Case {
    const char* what;
    std::function<void(Integer&, bool)> call;
    String text;
    TDATraceFlag flag;
  };
  const std::vector<Case> cases = {
      {"prepare", [&](Integer& id, bool b) { m->SQLPrepare(o, "SELECT 1 \r\n\t ", nullptr, id, b); },
       "Prepare: SELECT 1", tfQPrepare},
      {"unprepare", [&](Integer& id, bool b) { m->SQLUnprepare(o, "SELECT 2\n", nullptr, id, b); },
       "Unprepare: SELECT 2", tfQPrepare},
      {"execute", [&](Integer& id, bool b) { m->SQLExecute(o, "SELECT 3 ", nullptr, "Open", id, b); }, "SELECT 3 ",
       tfQExecute},
      {"connect", [&](Integer& id, bool b) { m->DBConnect(o, id, b); }, "Connect: @", tfConnect},
      {"disconnect", [&](Integer& id, bool b) { m->DBDisconnect(o, id, b); }, "Disconnect: @", tfConnect},
      {"start", [&](Integer& id, bool b) { m->TRStart(o, id, b); }, "Start: ", tfTransact},
      {"commit", [&](Integer& id, bool b) { m->TRCommit(o, id, b); }, "Commit: ", tfTransact},
      {"rollback", [&](Integer& id, bool b) { m->TRRollback(o, id, b); }, "Rollback: ", tfTransact},
      {"commit retaining", [&](Integer& id, bool b) { m->TRCommitRetaining(o, id, b); }, "CommitRetaining: ",
       tfTransact},
      {"rollback retaining", [&](Integer& id, bool b) { m->TRRollbackRetaining(o, id, b); }, "RollbackRetaining: ",
       tfTransact},
      {"savepoint", [&](Integer& id, bool b) { m->TRSavepoint(o, "SP1", id, b); }, "Savepoint SP1 ", tfTransact},
      {"release savepoint", [&](Integer& id, bool b) { m->TRReleaseSavepoint(o, "SP1", id, b); },
       "Release savepoint SP1 ", tfTransact},
      {"rollback to savepoint", [&](Integer& id, bool b) { m->TRRollbackToSavepoint(o, "SP1", id, b); },
       "Rollback to savepoint SP1 ", tfTransact},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lines.clear();
    Integer id = 0;
    // id is passed by reference, so the same variable serves both calls of a pair.
    c.call(id, true);
    c.call(id, false);
    ASSERT_EQ(lines.size(), 1u) << "one line per reported pair";
    EXPECT_EQ(lines[0].Text, c.text);
    EXPECT_EQ(lines[0].Flag, c.flag);
    EXPECT_EQ(lines[0].Sender, o);
  }
}

// tfObjDestroy and tfPool are added to the flags. A named object is reported by its name. An
// unnamed TObject is reported by its class name and eight hex digits in parentheses. DBError
// reports "Error: " followed by the exception message, under tfError.
TEST_F(SQLMonitorTest, OnceOnlyEvents) {
  TDASQLMonitorClass m = ZovSQLMonitorClass();
  monitor->SetTraceFlags(TDATraceFlags(monitor->TraceFlags() | TraceFlag(tfObjDestroy) | TraceFlag(tfPool)));
  m->CustomMessage(obj.get(), "hello");
  m->ObjectDestroyed(obj.get());
  EConvertError error("broken");
  m->DBError(error);
  TObject plain;
  m->ObjectDestroyed(&plain);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].Text, "hello");
  EXPECT_EQ(lines[0].Flag, tfMisc);
  EXPECT_EQ(lines[1].Text, "Object destroyed: Obj1");
  EXPECT_EQ(lines[1].Flag, tfObjDestroy);
  EXPECT_EQ(lines[2].Text, "Error: broken");
  EXPECT_EQ(lines[2].Flag, tfError);
  EXPECT_TRUE(MatchesWithHex(lines[3].Text, "Object destroyed: TObject ($########)"))
      << lines[3].Text;
}

// Each call before the second SQLExecute is filtered out. Object destruction is not in the default
// flags, connect was removed from the flags, and the first execute happens while the monitor is
// inactive.
TEST_F(SQLMonitorTest, TraceFlagsAndActiveGateEveryEvent) {
  TDASQLMonitorClass m = ZovSQLMonitorClass();
  Integer id = 0;
  // Object destruction and pools are not in the defaults.
  m->ObjectDestroyed(obj.get());
  monitor->SetTraceFlags(TDATraceFlags(DefaultTraceFlags & ~TraceFlag(tfConnect)));
  m->DBConnect(obj.get(), id, true);
  monitor->SetActive(false);
  m->SQLExecute(obj.get(), "SELECT 1", nullptr, String(), id, true);
  EXPECT_TRUE(lines.empty());
  monitor->SetActive(true);
  m->SQLExecute(obj.get(), "SELECT 1", nullptr, String(), id, true);
  EXPECT_EQ(Texts(), std::vector<String>{"SELECT 1"});
}

// In the handle form, a command's line carries its own handle and its connection's handle, and a
// connection's line carries only its own. The savepoint text ends in a blank, so a double space
// comes before the bracket.
TEST_F(SQLMonitorTest, HandleNamesTheObjectAndItsConnection) {
  monitor->SetOptions(TMonitorOptions(monitor->Options() | MonitorOption(moHandled)));
  auto* connection = NewObject<TTestDAConnection>(nullptr);
  connection->SetName("Connection1");
  auto* sql = NewObject<TCustomDASQL>(nullptr);
  sql->SetName("Query1");
  sql->SetConnection(connection);
  Integer id = 0;
  ZovSQLMonitorClass()->CustomMessage(sql, "m");
  ZovSQLMonitorClass()->TRSavepoint(connection, "SP", id, true);
  FreeAndNil(sql);
  FreeAndNil(connection);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(MatchesWithHex(lines[0].Text, "m [Query1$########; Connection1$########] "))
      << lines[0].Text;
  EXPECT_TRUE(MatchesWithHex(lines[1].Text, "Savepoint SP  [Connection1$########] "))
      << lines[1].Text;
}

// Named objects get as their id the lookup3 hash, with initial value 0, of the UTF-16LE bytes of
// the address as 16 hex digits followed by the name. Unnamed objects get the low 32 bits of the
// address. ConcatWith skips empty parts.
TEST(SQLMonitorIds, ObjectIdHashesTheAddressAndName) {
  // lookup3 over the UTF-16LE form of the 16 hex digits and the name: short
  // ASCII names, long ones and non-ASCII ones take different roads.
  for (const String& name : {String("Query1"), String(100, 'q'), String("Abfrage\xC3\xBC"), String("\xE5\x90\x8D")}) {
    TComponent named(nullptr);
    named.SetName(name);
    const WideString text = UTF8ToWide(IntToHex(UInt64(reinterpret_cast<std::uintptr_t>(&named)), 16) + name);
    std::vector<Byte> bytes;
    // Each UTF-16 unit is written as its low byte, then its high byte.
    for (char16_t unit : text) bytes.insert(bytes.end(), {Byte(unit & 0xFF), Byte(unit >> 8)});
    EXPECT_EQ(GetObjectID(&named), BobJenkinsHash(bytes.data(), Integer(bytes.size()), 0)) << name;
    EXPECT_EQ(GetObjectName(&named), name);
  }
  TComponent unnamed(nullptr);
  EXPECT_EQ(GetObjectID(&unnamed), Integer(Cardinal(reinterpret_cast<std::uintptr_t>(&unnamed))));
  EXPECT_EQ(ConcatWith({"", "a", "", "b"}, ","), "a,b");
}

// Each parameter is written as :name(Type[size],DIR)=value, and the entries are joined with "
// \r\n". The string value is quoted without doubling the inner quote. An unset value prints
// <NULL>, an array prints <ARRAY[3]>, and bytes print <BLOB:3>. A ptUnknown parameter has no
// direction, and after SetAsString it shows WideString[1].
TEST(SQLMonitorParams, ParameterTexts) {
  TDAParams params;
  auto add = [&](const char* name, TParamType type) {
    auto* p = static_cast<TDAParam*>(params.CreateParam(ftUnknown, name, type));
    return p;
  };
  auto* s = add("s", ptInput);
  s->SetDataType(ftString);
  s->SetAsString("O'Neil");
  add("i", ptOutput)->SetAsInteger(42);
  add("n", ptInputOutput)->SetDataType(ftInteger);
  auto* arr = add("a", ptInput);
  arr->SetDataType(ftString);
  arr->SetValueCount(3);
  add("b", ptResult)->SetAsBytes(TBytes{1, 2, 3});
  add("u", ptUnknown)->SetAsString("x");
  TMsgSQLParams msgs;
  const String text = GetParams(&params, &msgs);
  EXPECT_EQ(text,
            ":s(String[6],IN)='O'Neil' \r\n"
            ":i(Integer,OUT)=42 \r\n"
            ":n(Integer,IN/OUT)=<NULL> \r\n"
            ":a(String,IN)=<ARRAY[3]> \r\n"
            ":b(VarBytes,RESULT)=<BLOB:3> \r\n"
            ":u(WideString[1])='x'");
  // Each parameter is also given to the message list in pieces, with the same texts as in the
  // line.
  ASSERT_EQ(msgs.size(), 6u);
  EXPECT_EQ(msgs[0].Name, "s");
  EXPECT_EQ(msgs[0].DataType, "String[6]");
  EXPECT_EQ(msgs[0].ParamType, "IN");
  EXPECT_EQ(msgs[0].Value, "'O'Neil'");
}

// Some types show other names, such as HugeBlob and SQLTimeStamp, and ftOraInterval shows as
// String; a type outside the name table is shown as its number.
TEST(SQLMonitorParams, TypeNamesAndTypesOutsideTheTable) {
  TDAParams params;
  auto* p = static_cast<TDAParam*>(params.CreateParam(ftUnknown, "p", ptInput));
  const std::pair<TFieldType, const char*> cases[] = {
      {ftUnknown, "Unknown"},        {ftOraBlob, "HugeBlob"},       {ftTimeStamp, "SQLTimeStamp"},
      {ftFMTBcd, "FMTBcdField"},     {ftOraTimeStamp, "SQLTimeStamp"}, {ftOraInterval, "String"},
      {ftTimeStampOffset, "SQLTimeStampOffset"}, {ftSingle, "Single"}, {ftDATimeStampOffset, "99"}};
  for (const auto& [type, name] : cases) {
    p->SetDataType(type);
    EXPECT_EQ(TDASQLMonitorClassRef::GetParamDataType(p), name) << int(type);
  }
}

// With tfParams, the parameter text follows the statement after "\r\n" for both execute and
// prepare; once the flag is cleared, only the statement is reported.
TEST_F(SQLMonitorTest, ParametersFollowTheStatementOnlyWithTfParams) {
  TDAParams params;
  auto* name = static_cast<TDAParam*>(params.CreateParam(ftString, "name", ptInput));
  name->SetAsString("it's");
  Integer id = 0;
  ZovSQLMonitorClass()->SQLExecute(obj.get(), "SELECT :name", &params, String(), id, true);
  ZovSQLMonitorClass()->SQLPrepare(obj.get(), "SELECT :name", &params, id, true);
  monitor->SetTraceFlags(TDATraceFlags(DefaultTraceFlags & ~TraceFlag(tfParams)));
  ZovSQLMonitorClass()->SQLExecute(obj.get(), "SELECT :name", &params, String(), id, true);
  EXPECT_EQ(Texts(), (std::vector<String>{"SELECT :name\r\n:name(String[4],IN)='it's'",
                                          "Prepare: SELECT :name\r\n:name(String[4],IN)='it's'", "SELECT :name"}));
}

// A second monitor becomes active but gets no messages, and deleting it leaves the first
// registered.
TEST_F(SQLMonitorTest, ASecondComponentIsNotRegistered) {
  std::vector<String> second;
  auto* other = new TZovSQLMonitor(owner.get());
  other->SetOnSQL([&](TObject*, const String& Text, TDATraceFlag) { second.push_back(Text); });
  EXPECT_TRUE(other->Active());
  ZovSQLMonitorClass()->CustomMessage(obj.get(), "to the first");
  delete other;
  EXPECT_EQ(Texts(), std::vector<String>{"to the first"});
  EXPECT_TRUE(second.empty());
}

// Only the first monitor created is registered. When it is destroyed the slot stays empty, even
// though a third is alive, until a monitor is created afterwards. The generic DataAccess monitor
// class never gets this monitor.
TEST(SQLMonitorRegistration, FirstRegistersUntilDestroyed) {
  TDASQLMonitorClass m = ZovSQLMonitorClass();
  EXPECT_EQ(m->GetMonitor(), nullptr);
  auto* first = new TZovSQLMonitor(nullptr);
  auto* second = new TZovSQLMonitor(nullptr);
  EXPECT_EQ(m->GetMonitor(), first);
  delete second;
  EXPECT_EQ(m->GetMonitor(), first);
  auto* third = new TZovSQLMonitor(nullptr);
  delete first;
  EXPECT_EQ(m->GetMonitor(), nullptr) << "a later instance does not take the place";
  auto* fourth = new TZovSQLMonitor(nullptr);
  EXPECT_EQ(m->GetMonitor(), fourth);
  delete third;
  delete fourth;
  EXPECT_EQ(m->GetMonitor(), nullptr);
  EXPECT_EQ(CustomDASQLMonitorClass()->GetMonitor(), nullptr);
}

TEST(SQLMonitorStartUp, StatementTypeNames) {
  EXPECT_EQ(StatementTypeNames[stQuery], "Select");
  EXPECT_EQ(StatementTypeNames[stRefresh], "Refresh");
  // The statement types from stCustom to stBatchUpdate all have empty names.
  for (int i = stCustom; i <= stBatchUpdate; ++i) EXPECT_EQ(StatementTypeNames[size_t(i)], "");
  EXPECT_EQ(StatementTypeNames[stRecCount], "Record count");
}

// AssignTo copies AutoEdit and Enabled to a TDataSource, leaving it without a dataset. Any other
// target raises EConvertError naming both classes.
TEST(SQLMonitorDataSource, AssignToCopiesToADataSourceOnly) {
  TCRDataSource source(nullptr);
  source.SetAutoEdit(false);
  source.SetEnabled(false);
  TDataSource dest(nullptr);
  source.AssignTo(&dest);
  EXPECT_FALSE(dest.AutoEdit());
  EXPECT_FALSE(dest.Enabled());
  EXPECT_EQ(dest.DataSet(), nullptr);
  EXPECT_FALSE(source.DesignCreate());
  TComponent other(nullptr);
  try {
    source.AssignTo(&other);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TCRDataSource to a TComponent");
  }
}

// ---- through a connection on the private server ----------------------------------------

class SQLMonitorServer : public SQLMonitorTest {
 protected:
  // Skips when no test database is configured, or fails instead when the database is marked as
  // required.
  void SetUp() override {
    auto config = testing::TestDbFromEnv();
    if (!config) {
      if (testing::TestDbRequired()) FAIL() << "VARNOTH_TEST_DB_* not set but the database is required";
      GTEST_SKIP() << "no test database (run ./test.sh)";
    }
    c = NewObject<TPassThroughDAConnection>(nullptr);
    c->Config = *config;
    c->SetUsername(config->user);
    c->SetServer(config->host);
    c->Monitor = ZovSQLMonitorClass();
  }
  void TearDown() override { FreeAndNil(c); }
  TPassThroughDAConnection* c = nullptr;
};

// On a real connection, the connect and disconnect texts end in user@server, and ExecSQL sends its
// string argument as a WideString[4] IN/OUT parameter.
TEST_F(SQLMonitorServer, ConnectAndQuery) {
  c->Connect();
  c->ExecSQL("SELECT :name", {String("it's")});
  c->Disconnect();
  TCustomDAConnection* base = c;
  const String user = base->Username() + "@" + base->Server();
  EXPECT_EQ(Texts(), (std::vector<String>{"Connect: " + user, "SELECT :name\r\n:name(WideString[4],IN/OUT)='it's'",
                                          "Disconnect: " + user}));
  EXPECT_EQ(lines[0].Flag, tfConnect);
  EXPECT_EQ(lines[1].Flag, tfQExecute);
}

// Activating the monitor and tracing leave the outside monitor's sender unstarted, unless it was
// already running when the test began; OnSQL gets the text either way.
TEST_F(SQLMonitorServer, OptInSwitchOffMakesNoSender) {
  // The switch is off by default: activating and tracing start no sender.
  ASSERT_FALSE(TesmerinEnabled());
  TTesmerin* client = GetTesmerin();
  ASSERT_NE(client, nullptr);
  // Another test in this process may have started it already.
  const bool startedBefore = client->SenderStarted();
  monitor->SetActive(false);
  monitor->SetActive(true);
  c->ExecSQL("SELECT 1", {});
  if (!startedBefore) {
    EXPECT_FALSE(client->SenderStarted());
  }
  EXPECT_EQ(Texts().back(), "SELECT 1") << "OnSQL works without the outside monitor";
}

// With the switch on, a connect and a query reach the outside monitor as
// two start/end pairs after the startup message.
TEST_F(SQLMonitorServer, ConnectAndQueryReachTheOutsideMonitor) {
  // The host and port are set while the monitor is inactive, and it is then activated again.
  TMonitorListener listener;
  ASSERT_TRUE(listener.Ok());
  SetTesmerinEnabled(true);
  monitor->SetActive(false);
  monitor->TesmerinOptions()->SetHost("127.0.0.1");
  monitor->TesmerinOptions()->SetPort(listener.Port());
  monitor->SetActive(true);
  c->Connect();
  c->ExecSQL("SELECT :name", {String("it's")});
  const Integer rows = c->InternalGetSQL()->RowsAffected();
  monitor->SetActive(false);
  // Puts the switch back to off, the state OptInSwitchOffMakesNoSender asserts.
  SetTesmerinEnabled(false);
  std::vector<TWireMessage> got;
  // Pings are ignored; the wait ends once the startup message and the four event messages of the
  // first client connection have arrived.
  const bool arrived = listener.WaitFor([&](const std::vector<TMonitorConnection>& cs) {
    got.clear();
    if (cs.empty()) return false;
    for (const TWireMessage& m : cs[0].Messages)
      if (m.Type != MT_PING) got.push_back(m);
    return got.size() >= 5;
  });
  ASSERT_TRUE(arrived);
  EXPECT_EQ(got[0].Type, MT_STARTUP);
  const std::pair<int32_t, int32_t> expected[] = {
      {MT_EVENTSTART, ET_CONNECT}, {MT_EVENTEND, ET_CONNECT}, {MT_EVENTSTART, ET_EXECUTE}, {MT_EVENTEND, ET_EXECUTE}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i + 1].Type, expected[i].first) << i;
    EXPECT_EQ(got[i + 1].EventType, expected[i].second) << i;
  }
  TCustomDAConnection* base = c;
  // The connect start message carries the user and server as its text, and its end message repeats
  // its EventID; the execute start carries the statement and its one parameter, and the execute
  // end carries the command's RowsAffected.
  EXPECT_EQ(got[1].SQL, "Username=" + base->Username() + "\r\nServer=" + base->Server());
  EXPECT_EQ(got[1].ObjectType, OT_CONNECTION);
  EXPECT_EQ(got[2].EventID, got[1].EventID);
  EXPECT_EQ(got[3].SQL, "SELECT :name");
  EXPECT_EQ(got[3].ObjectType, OT_COMMAND);
  EXPECT_EQ(got[3].ParentType, OT_CONNECTION);
  ASSERT_EQ(got[3].Params.size(), 1u);
  EXPECT_EQ(got[3].Params[0].Value, "'it's'");
  EXPECT_EQ(got[4].EventID, got[3].EventID);
  EXPECT_EQ(got[4].RowsAffected, rows);
}

}  // namespace
}  // namespace varnoth::test
