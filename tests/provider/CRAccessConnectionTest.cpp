// Provider connection: property codes, the failover loop as a call log,
// statements run for the provider, pool hand-back and the create/destroy steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeProvider.h"
#include "platform/SysUtils.h"

namespace varnoth {
namespace {

using fake::Log;
using fake::TBareConnection;
using fake::TFakeConnection;
using testing::HasSubstr;
using testing::StartsWith;

// Fixture shared by the connection tests. The fake's log and its ConnectFailures and
// DisconnectThrows settings are static, so SetUp resets them before each test; otherwise one
// test's state would leak into the next.
class ConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    Log::Clear();
    TFakeConnection::ConnectFailures = 0;
    TFakeConnection::DisconnectThrows = false;
  }
  void TearDown() override { FreeAndNil(Conn); }

  // Creates the connection under test and stores it in Conn so TearDown frees it. The log is
  // cleared after construction, so entries made by the constructor (GetTransactionClass,
  // CreateDataTypeMap) are left out of each test's expected log.
  template <class T = TFakeConnection>
  T* Make() {
    T* conn = NewObject<T>();
    Conn = conn;
    Log::Clear();
    return conn;
  }

  TCRConnection* Conn = nullptr;
};

// ---- property codes ----

struct RoundTrip {
  Integer Code;
  Variant Value;
  Variant Expected;  // Empty: not readable
};

// Writes each code and reads it back. Some codes convert on the way: prUseHttp given 1 reads back
// true, and prProxyPort given "8080" reads back the integer 8080. The write-only codes are checked
// through the fields after the loop.
TEST_F(ConnectionTest, BaseAnswersItsCodes) {
  auto* conn = Make<TBareConnection>();
  const RoundTrip cases[] = {
      {prUsername, "scott", "scott"},
      {prPassword, "tiger", "tiger"},
      {prServer, "db1", "db1"},
      {prAutoCommit, true, true},
      {prIsolationLevel, 2, 2},
      {prUseHttp, 1, true},
      {prHttpUrl, "http://h/t", "http://h/t"},
      {prHttpUsername, "hu", "hu"},
      {prHttpPassword, "hp", "hp"},
      {prProxyHostname, "proxy", "proxy"},
      {prProxyPort, "8080", 8080},
      {prProxyUsername, "pu", "pu"},
      {prProxyPassword, "pp", "pp"},
      {prUseSSL, true, true},
      {prSSLCA, "ca.pem", "ca.pem"},
      {prSSLCert, "cert.pem", "cert.pem"},
      {prSSLKey, "key.pem", "key.pem"},
      {prSSLCipher, "AES", "AES"},
      {prConvertEOL, true, {}},
      {prDisconnectedMode, true, {}},
      {prEnableBCD, true, {}},
      {prEnableFmtBCD, true, {}},
      {prDefaultSortType, 1, {}},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.Code);
    EXPECT_TRUE(conn->SetProp(c.Code, c.Value));
    Variant got;
    if (c.Expected.IsEmpty()) {
      EXPECT_THROW(conn->GetProp(c.Code, got), EAssertionFailed);
    } else {
      EXPECT_TRUE(conn->GetProp(c.Code, got));
      EXPECT_TRUE(VarSameValue(got, c.Expected)) << VarToStr(got);
    }
  }
  // The integer 2 written for prIsolationLevel is stored as ilRepeatableRead, and the 1 for
  // prDefaultSortType as stCaseInsensitive.
  EXPECT_EQ(conn->FIsolationLevel, ilRepeatableRead);
  EXPECT_TRUE(conn->FConvertEOL && conn->FDisconnectedMode && conn->FEnableBCD && conn->FEnableFMTBCD);
  EXPECT_EQ(conn->FDefaultSortType, stCaseInsensitive);
}

// Timeout, database and port are accepted on set but have no visible effect. Reading timeout, max
// string size and last insert id gives 0.
TEST_F(ConnectionTest, AcceptedAndIgnoredCodesChangeNothing) {
  auto* conn = Make<TBareConnection>();
  for (Integer code : {prConnectionTimeout, prDatabase, prPort}) EXPECT_TRUE(conn->SetProp(code, 30)) << code;
  for (Integer code : {prConnectionTimeout, prMaxStringSize, prLastInsertId}) {
    Variant v;
    EXPECT_TRUE(conn->GetProp(code, v));
    EXPECT_EQ(VarToInteger(v), 0) << code;
  }
}

// Unknown codes, both negative and positive, fail on both set and get. The message begins with the
// code's number followed by " (", and a failed get leaves the output variant empty.
TEST_F(ConnectionTest, UnknownCodesFailAnAssertionNamingTheCode) {
  auto* conn = Make<TBareConnection>();
  for (Integer code : {0, 6, 13, 70, 80, 93, 1000, -1, -7}) {
    SCOPED_TRACE(code);
    try {
      conn->SetProp(code, 1);
      ADD_FAILURE() << "set accepted";
    } catch (const EAssertionFailed& e) {
      EXPECT_THAT(e.Message(), StartsWith(IntToStr(code) + " ("));
    }
    Variant v;
    EXPECT_THROW(conn->GetProp(code, v), EAssertionFailed);
    EXPECT_TRUE(v.IsEmpty());
  }
}

// A value that cannot be converted to the property's type lets the variant error escape, and the
// field keeps its earlier value.
TEST_F(ConnectionTest, UnconvertibleValueRaisesTheVariantError) {
  auto* conn = Make<TBareConnection>();
  EXPECT_THROW(conn->SetProp(prAutoCommit, "maybe"), EVariantError);
  EXPECT_THROW(conn->SetProp(prProxyPort, "eighty"), EVariantError);
  EXPECT_FALSE(conn->FAutoCommit);
}

// Two connections with the same URL and proxy port compare equal even though only one has
// prUseHttp set, so the enabled flag is not part of the comparison. The URL is compared
// case-sensitively, and a different proxy port also breaks equality.
TEST_F(ConnectionTest, HttpOptionsKeyIgnoresEnabledAndComparesTextExactly) {
  auto* a = Make<TBareConnection>();
  TObjectPtr<TBareConnection> b(NewObject<TBareConnection>());
  for (TCRConnection* c : {static_cast<TCRConnection*>(a), static_cast<TCRConnection*>(b.get())}) {
    c->SetProp(prHttpUrl, "http://h/t");
    c->SetProp(prProxyPort, 3128);
  }
  a->SetProp(prUseHttp, true);
  EXPECT_TRUE(a->HttpOptions().Equals(b->HttpOptions()));
  b->SetProp(prHttpUrl, "HTTP://h/t");
  EXPECT_FALSE(a->HttpOptions().Equals(b->HttpOptions()));
  b->SetProp(prHttpUrl, "http://h/t");
  b->SetProp(prProxyPort, 8080);
  EXPECT_FALSE(a->HttpOptions().Equals(b->HttpOptions()));
}

// ---- option classes from the factory ----

class TTestHttpOptions : public ICRHttpOptions {
 public:
  void SetOption(Integer Prop, const Variant& Value) override { Values[Prop] = Value; }
  Variant GetOption(Integer Prop) const override {
    auto it = Values.find(Prop);
    return it == Values.end() ? Variant() : it->second;
  }
  void Assign(const ICRHttpOptions& Source) override {
    Values = dynamic_cast<const TTestHttpOptions&>(Source).Values;
  }
  bool Equals(const ICRHttpOptions& Other) const override {
    const auto& o = dynamic_cast<const TTestHttpOptions&>(Other).Values;
    if (o.size() != Values.size()) return false;
    for (const auto& [k, v] : Values)
      if (!o.count(k) || !VarSameValue(o.at(k), v)) return false;
    return true;
  }
  std::map<Integer, Variant> Values;
};

// The factory is called once for each connection created while it is installed, which gives made
// == 2. It is reset right after, so later tests get the default options class again.
TEST_F(ConnectionTest, RegisteredOptionClassesReceiveTheCodesAndAssign) {
  Integer made = 0;
  SetConnectionOptionsFactory({[&made]() -> std::unique_ptr<ICRHttpOptions> {
                                 ++made;
                                 return std::make_unique<TTestHttpOptions>();
                               },
                               nullptr});
  TObjectPtr<TFakeConnection> a(NewObject<TFakeConnection>());
  TObjectPtr<TFakeConnection> b(NewObject<TFakeConnection>());
  SetConnectionOptionsFactory({});
  EXPECT_EQ(made, 2);

  a->SetProp(prProxyPort, "3128");
  a->SetProp(prHttpUrl, "http://tunnel");
  a->SetProp(prSSLKey, "k");
  a->SetServer("srv");
  // Marker pointer that is only compared by identity, never dereferenced; b's copy is cleared
  // before b is freed.
  a->FIOHandler = reinterpret_cast<TCRIOHandler*>(0x1);
  // The string "3128" arrives at the option class as varInteger, so the connection converts the
  // port before passing it on.
  EXPECT_EQ(dynamic_cast<TTestHttpOptions&>(a->HttpOptions()).Values[prProxyPort].VType(), varInteger);
  EXPECT_FALSE(a->HttpOptions().Equals(b->HttpOptions()));

  // Assign copies the HTTP options, server name, IO handler and SSL key from a to b.
  b->Assign(a.get());
  EXPECT_TRUE(a->HttpOptions().Equals(b->HttpOptions()));
  EXPECT_EQ(b->GetServer(), "srv");
  EXPECT_EQ(b->FIOHandler, a->FIOHandler);
  Variant key;
  b->GetProp(prSSLKey, key);
  EXPECT_EQ(VarToStr(key), "k");
  b->FIOHandler = nullptr;
}

// ---- failover ----

struct HookStep {
  bool Reconnect;
  bool Reexecute;
  TConnLostCause Cause;
};

class FailoverTest : public ConnectionTest {
 protected:
  // Installs an FOnError that logs the attempt, adding " r" when Reconnect is already true on
  // entry and " cause?" when Cause is not clUnknown. It then applies Steps[Attempt] and always
  // clears Fail. Steps.at throws if the connection asks for more attempts than were scripted.
  void Hook(std::vector<HookStep> steps) {
    Steps = std::move(steps);
    Conn->FOnError = [this](Exception&, bool& Fail, bool& Reconnect, bool& Reexecute, Integer Attempt,
                            TConnLostCause& Cause) {
      Log::Add("hook " + IntToStr(Attempt) + (Reconnect ? " r" : "") + (Cause == clUnknown ? "" : " cause?"));
      const HookStep& s = Steps.at(size_t(Attempt));
      Reconnect = s.Reconnect;
      Reexecute = s.Reexecute;
      Cause = s.Cause;
      Fail = false;
    };
    Conn->FOnReconnectSuccess = [] { Log::Add("success"); };
    // Logs whether the connection still reports itself connected at the moment the reconnect-error
    // hook fires.
    Conn->FOnReconnectError = [this] { Log::Add(Conn->GetConnected() ? "error-hook connected" : "error-hook"); };
  }
  std::vector<HookStep> Steps;
  Exception Error{"lost"};
};

// Without an FOnError hook, DoError leaves Fail as given and logs nothing.
TEST_F(FailoverTest, NoHookLeavesFailAlone) {
  Make();
  bool fail = true;
  Conn->DoError(Error, fail);
  EXPECT_TRUE(fail);
  EXPECT_EQ(Log::Joined(), "");
}

// With reconnect and reexecute both true, the connection is disconnected with a time-out of 1,
// reconnected, and then EFailOver is raised with an empty message and the hook's cause. Afterwards
// FTimeout is back at 15, FReconnected is set and FInProcessError is cleared.
TEST_F(FailoverTest, ReconnectAndReexecuteRaisesFailOverWithTheCause) {
  auto* conn = Make();
  Hook({{true, true, clOpen}});
  bool fail = true;
  try {
    conn->DoError(Error, fail);
    ADD_FAILURE() << "no EFailOver";
  } catch (const EFailOver& e) {
    EXPECT_EQ(e.ConnLostCause(), clOpen);
    EXPECT_EQ(e.Message(), "");
  }
  EXPECT_EQ(Log::Joined(), "hook 0|disconnect timeout=1|connect ''|success");
  EXPECT_EQ(conn->FTimeout, 15);
  EXPECT_TRUE(conn->FReconnected);
  EXPECT_FALSE(conn->FInProcessError);
}

// Reconnect without reexecute runs the same steps but returns normally, leaving Fail as the hook
// set it.
TEST_F(FailoverTest, ReconnectWithoutReexecuteReturnsAndFailDecides) {
  Make();
  Hook({{true, false, clExecute}});
  bool fail = true;
  Conn->DoError(Error, fail);
  EXPECT_FALSE(fail);
  EXPECT_EQ(Log::Joined(), "hook 0|disconnect timeout=1|connect ''|success");
}

// Every connect fails, so the hook is asked again each time. Only the first attempt disconnects,
// and later attempts see Reconnect already true. When attempt 3 declines, the error hook runs
// once; the time-out is restored even though disconnect threw.
TEST_F(FailoverTest, FailedReconnectsAskAgainThenReportOnce) {
  auto* conn = Make();
  TFakeConnection::ConnectFailures = 10;
  TFakeConnection::DisconnectThrows = true;  // swallowed, time-out still restored
  Hook({{true, true, clOpen}, {true, true, clOpen}, {true, true, clOpen}, {false, false, clUnknown}});
  bool fail = true;
  conn->DoError(Error, fail);
  EXPECT_EQ(Log::Joined(),
            "hook 0|disconnect timeout=1|connect ''|hook 1 r|connect ''|hook 2 r|connect ''|hook 3 r|"
            "error-hook connected");
  EXPECT_FALSE(conn->GetConnected());
  EXPECT_EQ(conn->FTimeout, 15);
  EXPECT_FALSE(conn->FInProcessError);
}

// A DoError call made from inside the hook returns at once, so the hook runs only once. The hook's
// own exception reaches the caller, and FInProcessError is still reset.
TEST_F(FailoverTest, NoReentryAndHookErrorsPropagate) {
  auto* conn = Make();
  Integer calls = 0;
  conn->FOnError = [&](Exception& E, bool& Fail, bool&, bool&, Integer, TConnLostCause&) {
    ++calls;
    conn->DoError(E, Fail);  // nested: returns at once
    throw Exception("hook failed");
  };
  bool fail = true;
  EXPECT_THROW(conn->DoError(Error, fail), Exception);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(conn->FInProcessError);
}

// ---- statements run for the provider ----

class TLoggingRecordSet : public fake::TFakeRecordSet {
 public:
  // Logs each property set, then calls TCRRecordSet::SetProp directly, so the log shows what the
  // connection sets before it executes.
  bool SetProp(Integer Prop, const Variant& Value) override {
    Log::Add("set " + IntToStr(Prop) + "=" + VarToStr(Value));
    return TCRRecordSet::SetProp(Prop, Value);
  }
};

class TLoggingConnection : public TFakeConnection {
 public:
  // Makes record sets opened through this connection logging ones, and logs whether each command
  // was given the connection's FComponent.
  TCRRecordSetClass GetRecordSetClass() const override { return &ClassFactory<TCRRecordSet, TLoggingRecordSet>; }
  void InitCommandProp(TCRCommand* Command) override {
    Log::Add(Command->Component() == FComponent ? "init command (component)" : "init command");
  }
};

// Each ExecCommand initialises a command with the component and then executes it. A statement that
// fails lets its exception reach the caller.
TEST_F(ConnectionTest, ExecCommandRunsAndFreesOnEveryPath) {
  auto* conn = Make<TLoggingConnection>();
  TObject component;
  conn->FComponent = &component;
  conn->ExecCommand("UPDATE t SET a = 1");
  EXPECT_THROW(conn->ExecCommand("FAIL"), Exception);
  EXPECT_EQ(Log::Joined(), "init command (component)|execute UPDATE t SET a = 1|init command (component)|execute FAIL");
}

// Before executing, OpenRecordSet sets codes 15, 14 and 12 on the record set. A query with rows
// returns the record set, an empty result returns nullptr, and a missing table throws. Alive
// returns to its starting count, so the record sets from the empty and failing paths were freed
// too.
TEST_F(ConnectionTest, OpenRecordSetGivesRowsOrNil) {
  fake::AddTable("SELECT * FROM some", {{{"ID", dtInt32, 0}}, {{1}, {2}}});
  fake::AddTable("SELECT * FROM none", {{{"ID", dtInt32, 0}}, {}});
  auto* conn = Make<TLoggingConnection>();
  const Integer alive = fake::TFakeRecordSet::Alive;

  TObjectPtr<TCRRecordSet> rows(conn->OpenRecordSet("SELECT * FROM some"));
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->RecordCount(), 2);
  EXPECT_EQ(Log::Joined(), "set 15=False|set 14=True|set 12=True|execute SELECT * FROM some");
  rows.reset();

  EXPECT_EQ(conn->OpenRecordSet("SELECT * FROM none"), nullptr);
  EXPECT_THROW(conn->OpenRecordSet("SELECT * FROM missing"), Exception);
  EXPECT_EQ(fake::TFakeRecordSet::Alive, alive);
}

// The base connection refuses distributed transaction enlistment and object creation, each with a
// fixed message.
TEST_F(ConnectionTest, BaseRefusals) {
  Make();
  EXPECT_THROW(
      {
        try {
          Conn->Enlist(nullptr);
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message(), "MS DTC transactions not supported");
          throw;
        }
      },
      Exception);
  EXPECT_THROW(Conn->UnEnlist(nullptr), Exception);
  try {
    Conn->CreateObject(dtBlob, nullptr);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Operation is not supported by the database");
  }
}

// ---- pool and life cycle ----

class TTestPool : public ICRConnectionPool {
 public:
  void PutConnection(TCRConnection* Connection) override { Returned = Connection; }
  void Invalidate() override {}
  TCRConnection* Returned = nullptr;
};

// ReturnToPool fails an assertion when FPool is unset. Once a pool is set, it passes the
// connection to the pool and clears FComponent and FOnError.
TEST_F(ConnectionTest, ReturnToPoolNeedsAPoolAndClearsTheComponentHooks) {
  Make();
  EXPECT_THROW(Conn->ReturnToPool(), EAssertionFailed);
  TTestPool pool;
  TObject component;
  Conn->FPool = &pool;
  Conn->FComponent = &component;
  Conn->FOnError = [](Exception&, bool&, bool&, bool&, Integer, TConnLostCause&) {};
  Conn->ReturnToPool();
  EXPECT_EQ(pool.Returned, Conn);
  EXPECT_EQ(Conn->FComponent, nullptr);
  EXPECT_FALSE(Conn->FOnError);
}

// Construction asks for the transaction class before creating the data type map. The internal
// transaction lists the connection first, and the connection starts valid and native but not
// connected.
TEST_F(ConnectionTest, CreateAndDestroyStepsReachTheOverrides) {
  Log::Clear();
  auto* conn = NewObject<TFakeConnection>();
  EXPECT_EQ(Log::Joined(), "GetTransactionClass|CreateDataTypeMap");
  auto* transaction = dynamic_cast<fake::TFakeTransaction*>(conn->GetInternalTransaction());
  ASSERT_NE(transaction, nullptr);
  EXPECT_EQ(transaction->Connections().IndexOf(conn), 0);
  EXPECT_NE(conn->DataTypeMap(), nullptr);
  EXPECT_TRUE(conn->FNativeConnection && conn->FIsValid && !conn->GetConnected());

  conn->SetConnected(true);
  EXPECT_TRUE(conn->GetConnected());
  // Connecting records a nonzero connection time, and GetSQLInfo returns the same cached object on
  // each call.
  EXPECT_NE(conn->FConnectionTime, 0u);
  TSQLInfo* info = conn->GetSQLInfo();
  EXPECT_EQ(conn->GetSQLInfo(), info);
  EXPECT_NE(info->ParserClass(), nullptr);

  Log::Clear();
  // Freeing a connected connection disconnects it with the default time-out of 15.
  FreeAndNil(conn);
  EXPECT_EQ(Log::Joined(), "disconnect timeout=15");
}

}  // namespace
}  // namespace varnoth
