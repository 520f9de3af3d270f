// Connection component: connect and disconnect sequences, counting of
// implicit users, disconnected mode, the login path, clients, options sent
// to the provider connection, pooling and destruction.
#include <gtest/gtest.h>

#include "core/MemData.h"
#include "provider/CRProps.h"
#include "support/TestConnection.h"

namespace varnoth {
namespace {

using test::JoinTrace;
using test::TRecordingMonitor;
using test::TRecordingMonitorClass;
using test::TTestClient;
using test::TTestDAConnection;

// Provider calls, monitor reports, connection events and client notices all go into one shared
// trace, so tests check a single ordered text.
struct ConnectionFixture : ::testing::Test {
  // The monitor outlives the connection, which reports its end to it.
  std::shared_ptr<test::TTrace> trace = std::make_shared<test::TTrace>();
  TRecordingMonitor monitor{trace};
  TRecordingMonitorClass monitorClass{&monitor};
  // The destructor body frees c before any member is destroyed, so the monitor is still alive when
  // c reports its end.
  TTestDAConnection* c = NewObject<TTestDAConnection>(nullptr);
  // The connection writes to the same trace as the monitor.
  ConnectionFixture() { c->Trace = trace; }
  ~ConnectionFixture() override { FreeAndNil(c); }
  // The monitor is opt-in, so tests that never call this see no monitor lines.
  void UseMonitor() { c->Monitor = &monitorClass; }

  // The trace since the last call.
  String Take() {
    // Returns the trace since the last clear and empties it, so each check sees only its own step.
    String text = JoinTrace(*c->Trace);
    c->Trace->clear();
    return text;
  }
  // Connects without a login prompt and then clears the trace, so later checks miss the connect
  // lines.
  void Open() {
    c->SetLoginPrompt(false);
    c->Connect();
    c->Trace->clear();
  }
};

TEST_F(ConnectionFixture, ConnectAndDisconnectTraces) {
  UseMonitor();
  // Adds the connection's Before and After events to the trace.
  test::TraceEvents(*c);
  TTestClient client(*c, c->Trace, "client");
  c->SetUsername("u");
  c->SetServer("s");

  struct Step {
    const char* What;
    std::function<void()> Run;
    const char* Trace;
  };
  // Monitor calls are numbered across the run: 1 for the connect, 2 for the disconnect, 3 for the
  // reconnect and 4 for the last disconnect. The properties are sent only on the first connect. A
  // repeated call on a connection already in that state traces nothing. A user name that differs
  // only in case counts as a change and disconnects.
  const Step steps[] = {
      {"connect", [&] { c->Connect(); },
       "BeforeConnect; monitor connect before 1; prop 19=False; prop 27=False; prop 28=False; prop 34=0; "
       "prop 5=True; provider connect u@s; monitor connect after 1; client connected; AfterConnect"},
      {"connect again", [&] { c->Connect(); }, ""},
      {"disconnect", [&] { c->Disconnect(); },
       "BeforeDisconnect; client disconnected; client disconnected; monitor disconnect before 2; provider disconnect; "
       "monitor disconnect after 2; AfterDisconnect"},
      {"disconnect again", [&] { c->Disconnect(); }, ""},
      // The provider connection outlives a disconnect and is used again.
      {"reconnect", [&] { c->Connect(); },
       "BeforeConnect; monitor connect before 3; provider connect u@s; monitor connect after 3; client connected; "
       "AfterConnect"},
      {"same user name", [&] { c->SetUsername("u"); }, ""},
      {"user name in another case", [&] { c->SetUsername("U"); },
       "BeforeDisconnect; client disconnected; client disconnected; monitor disconnect before 4; provider disconnect; "
       "monitor disconnect after 4; AfterDisconnect"},
  };
  // The steps share one connection, so each row depends on the rows before it.
  for (const Step& step : steps) {
    step.Run();
    EXPECT_EQ(Take(), step.Trace) << step.What;
  }
  // After the last disconnect, no users are counted.
  EXPECT_EQ(c->ConnectCount(), 0);
}

TEST_F(ConnectionFixture, FailedConnectRunsNoAfterEventAndUnwindsWaitAndStack) {
  // The wait procedures are captureless lambdas assigned as plain procedures, so the counter must
  // be static; it is reset because a static keeps its value between runs.
  static int waits = 0;
  waits = 0;
  // The old procedures are saved and put back right after the failing call.
  auto oldStart = StartWaitProc, oldStop = StopWaitProc;
  StartWaitProc = [] { ++waits; };
  StopWaitProc = [] { --waits; };
  UseMonitor();
  test::TraceEvents(*c);
  c->Options()->SetLocalFailover(true);
  c->SetLoginPrompt(false);
  // Makes the provider connect fail.
  c->Script->FailConnect = true;

  EXPECT_THROW(c->Connect(), EDAError);
  StartWaitProc = oldStart;
  StopWaitProc = oldStop;
  // A start without a matching stop would leave the count above zero.
  EXPECT_EQ(waits, 0);
  // The operations stack is emptied even though the connect threw.
  EXPECT_EQ(c->OperationsStackLen(), 0);
  EXPECT_EQ(c->ConnectCount(), 0);
  EXPECT_FALSE(c->Connected());
  // No "after" report, no AfterConnect.
  EXPECT_EQ(Take(),
            "BeforeConnect; monitor connect before 1; prop 19=False; prop 27=False; prop 28=False; prop 34=0; "
            "prop 5=True; provider connect failed");
}

// Implicit users: each row starts from a closed connection with no users.
TEST_F(ConnectionFixture, ImplicitConnectCounts) {
  struct Case {
    const char* What;
    bool DisconnectedMode;
    std::vector<std::function<void(TTestDAConnection&)>> Steps;
    Integer Count;
    bool Open;
  };
  auto connect = [](TTestDAConnection& x) { x.Connect(); };
  auto internalConnect = [](TTestDAConnection& x) { x.InternalConnect(); };
  auto internalDisconnect = [](TTestDAConnection& x) { x.InternalDisconnect(); };
  auto disconnect = [](TTestDAConnection& x) { x.Disconnect(); };
  auto startTransaction = [](TTestDAConnection& x) { x.StartTransaction(); };
  // Worked row: in "implicit inside explicit", Connect makes the count 1 and InternalConnect makes
  // it 2. An implicit disconnect closes the connection only in disconnected mode.
  const Case cases[] = {
      {"explicit connect", false, {connect}, 1, true},
      {"implicit connect opens", false, {internalConnect}, 1, true},
      {"implicit pair, normal mode stays open", false, {internalConnect, internalDisconnect}, 0, true},
      {"implicit pair, disconnected mode closes", true, {internalConnect, internalDisconnect}, 0, false},
      {"implicit inside explicit", false, {connect, internalConnect}, 2, true},
      {"implicit pair inside explicit, disconnected mode", true, {connect, internalConnect, internalDisconnect}, 1,
       true},
      // The started transaction holds one implicit user of its own until it ends.
      {"implicit pair inside a transaction, disconnected mode", true,
       {internalConnect, startTransaction, internalDisconnect}, 1, true},
      {"disconnect resets", false, {connect, internalConnect, internalConnect, disconnect}, 0, false},
      {"count never below zero", false, {internalDisconnect, internalDisconnect}, 0, false},
  };
  for (const Case& k : cases) {
    // A fresh connection per row, so counts do not carry over.
    auto* x = NewObject<TTestDAConnection>(nullptr);
    x->SetLoginPrompt(false);
    // The mode is set before any step runs.
    x->Options()->SetDisconnectedMode(k.DisconnectedMode);
    for (const auto& step : k.Steps) step(*x);
    EXPECT_EQ(x->ConnectCount(), k.Count) << k.What;
    EXPECT_EQ(x->Connected(), k.Open) << k.What;
    FreeAndNil(x);
  }
}

// A failed implicit connect does not increase the count. ShouldShowPrompt stays true until a
// connect succeeds.
TEST_F(ConnectionFixture, FailedImplicitConnectLeavesNoUser) {
  c->SetLoginPrompt(false);
  c->Script->FailConnect = true;
  EXPECT_THROW(c->InternalConnect(), EDAError);
  EXPECT_EQ(c->ConnectCount(), 0);
  EXPECT_TRUE(c->ShouldShowPrompt());
  c->Script->FailConnect = false;
  c->InternalConnect();
  EXPECT_FALSE(c->ShouldShowPrompt());
  EXPECT_EQ(c->ConnectCount(), 1);
}

// Setting the current value sends nothing. Turning disconnected mode on while open disconnects the
// provider first and only then sends the property.
TEST_F(ConnectionFixture, DisconnectedModeOptionDisconnectsAndSendsOnlyOnChange) {
  Open();
  c->Options()->SetDisconnectedMode(false);
  EXPECT_EQ(Take(), "");
  EXPECT_TRUE(c->Connected());
  c->Options()->SetDisconnectedMode(true);
  EXPECT_EQ(Take(), "provider disconnect; prop 19=True");
  EXPECT_FALSE(c->Connected());
}

TEST_F(ConnectionFixture, OptionSettersSendToTheProviderConnection) {
  struct Case {
    const char* What;
    std::function<void(TDAConnectionOptions&)> Set;
    const char* Sent;
  };
  // EnableBCD and EnableFMTBCD are sent even when unchanged, DefaultSortType only on a change, and
  // the plain fields never.
  const Case cases[] = {
      {"EnableBCD unchanged is still sent", [](auto& o) { o.SetEnableBCD(false); }, "prop 27=False"},
      {"EnableBCD", [](auto& o) { o.SetEnableBCD(true); }, "prop 27=True"},
      {"EnableFMTBCD unchanged is still sent", [](auto& o) { o.SetEnableFMTBCD(false); }, "prop 28=False"},
      {"DefaultSortType unchanged", [](auto& o) { o.SetDefaultSortType(stCaseSensitive); }, ""},
      {"DefaultSortType", [](auto& o) { o.SetDefaultSortType(stBinary); }, "prop 34=2"},
      {"plain fields", [](auto& o) {
         o.SetLocalFailover(true);
         o.SetKeepDesignConnected(false);
         o.SetAllowImplicitConnect(false);
       }, ""},
  };
  // Opened first so that sent properties appear in the trace.
  Open();
  for (const Case& k : cases) {
    k.Set(*c->Options());
    EXPECT_EQ(Take(), k.Sent) << k.What;
  }
  EXPECT_TRUE(c->Connected());
  // The connection's own ConvertEOL and AutoCommit setters also send properties, in the order they
  // were set.
  c->SetConvertEOL(true);
  c->SetAutoCommit(false);
  EXPECT_EQ(Take(), "prop 16=True; prop 5=False");
}

// Every option checked is copied except DefaultSortType. Because the copy turns disconnected mode
// on, the open target closes.
TEST_F(ConnectionFixture, AssigningOptionsKeepsTheTargetsSortTypeAndMayCloseIt) {
  auto* target = NewObject<TTestDAConnection>(nullptr);
  target->SetLoginPrompt(false);
  target->Connect();
  // The target is set to binary and the source to case-insensitive; the target keeps binary.
  target->Options()->SetDefaultSortType(stBinary);
  c->Options()->SetDisconnectedMode(true);
  c->Options()->SetLocalFailover(true);
  c->Options()->SetEnableBCD(true);
  c->Options()->SetDefaultSortType(stCaseInsensitive);
  c->Options()->SetAllowImplicitConnect(false);
  target->Options()->Assign(c->Options());
  EXPECT_FALSE(target->Connected());
  EXPECT_TRUE(target->Options()->DisconnectedMode());
  EXPECT_TRUE(target->Options()->LocalFailover());
  EXPECT_TRUE(target->Options()->EnableBCD());
  EXPECT_FALSE(target->Options()->AllowImplicitConnect());
  EXPECT_EQ(target->Options()->DefaultSortType(), stBinary);
  // Pooling options cannot be assigned into connection options.
  EXPECT_THROW(target->Options()->Assign(c->PoolingOptions()), EConvertError);
  FreeAndNil(target);
}

// Defaults are a maximum pool size of 100, a minimum of 0, a lifetime of 0 and no validation.
// Assign copies all four values, and another options class is refused.
TEST(PoolingOptions, DefaultsAndCopy) {
  TPoolingOptions a(nullptr), b(nullptr);
  EXPECT_EQ(a.MaxPoolSize(), 100);
  EXPECT_EQ(a.MinPoolSize(), 0);
  EXPECT_EQ(a.ConnectionLifetime(), 0);
  EXPECT_FALSE(a.Validate());
  a.SetMaxPoolSize(7);
  a.SetMinPoolSize(2);
  a.SetConnectionLifetime(30);
  a.SetValidate(true);
  b.Assign(&a);
  EXPECT_EQ(b.MaxPoolSize(), 7);
  EXPECT_EQ(b.MinPoolSize(), 2);
  EXPECT_EQ(b.ConnectionLifetime(), 30);
  EXPECT_TRUE(b.Validate());
  TDAConnectionOptions options(nullptr);
  EXPECT_THROW(b.Assign(&options), EConvertError);
}

// ---- clients ---------------------------------------------------------------------------------

TEST_F(ConnectionFixture, DisconnectFromAClientBeingToldDoesNotStartAnotherNotice) {
  // Clients are told of each change through OnChange, with true for connecting and false for
  // disconnecting.
  test::TraceEvents(*c);
  TTestClient client(*c, c->Trace, "client");
  bool once = true;
  // The handler disconnects again only the first time, so the nested call cannot recurse without
  // end.
  client.OnChange = [&](bool Connecting) {
    if (!Connecting && once) {
      once = false;
      // The flag is already set while clients are being told.
      EXPECT_TRUE(c->InProcessDisconnecting());
      c->Disconnect();
    }
  };
  Open();
  c->Disconnect();
  // The nested Disconnect skips the notice under way and runs the
  // framework's part (one more notice, the provider disconnect); the outer
  // call then finds the connection closed.
  EXPECT_EQ(Take(),
            "BeforeDisconnect; client disconnected; BeforeDisconnect; client disconnected; provider disconnect; "
            "AfterDisconnect");
  EXPECT_FALSE(c->Connected());
  // The flag is cleared once the outer call returns.
  EXPECT_FALSE(c->InProcessDisconnecting());
}

// Clients that lose the server while being told raise fatal errors: the
// notice starts again, but during one disconnect no client hears it more
// than twice (its first notice and one more, whether that is a repeat or the
// framework's second notice), so a client that keeps failing neither holds
// the disconnect up nor keeps the clients after it from being told.
TEST_F(ConnectionFixture, FatalErrorsOfClientsDoNotStopTheDisconnect) {
  // ok never throws, failsOnce throws only on its first notice, and keepsFailing throws every
  // time.
  enum TClient { ok, failsOnce, keepsFailing };
  struct Case {
    const char* What;
    std::vector<TClient> Clients;  // named a, b, c
    const char* Trace;
  };
  const Case cases[] = {
      {"one client that keeps failing", {keepsFailing}, "a; a"},
      {"one client that fails once", {failsOnce}, "a; a"},
      {"one client, no failure", {ok}, "a; a"},
      // The repeats of the first client used to keep the second from being told.
      {"the first of two keeps failing", {keepsFailing, ok}, "a; a; b; b"},
      {"the second of two keeps failing", {ok, keepsFailing}, "a; b; a; b"},
      {"the first and third of three keep failing", {keepsFailing, ok, keepsFailing}, "a; a; b; c; b; c"},
      {"the middle one of three fails once", {ok, failsOnce, ok}, "a; b; a; b; c; c"},
      {"all three keep failing", {keepsFailing, keepsFailing, keepsFailing}, "a; a; b; b; c; c"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    std::vector<std::unique_ptr<TTestClient>> clients;
    for (size_t i = 0; i < k.Clients.size(); ++i) {
      const String name(1, char('a' + i));
      clients.push_back(std::make_unique<TTestClient>(*c, c->Trace, name));
      auto heard = std::make_shared<int>(0);
      // Each client's notice counter is a shared pointer captured by value, so it survives copies
      // of the handler.
      clients.back()->OnChange = [heard, behaviour = k.Clients[i]](bool Connecting) {
        if (Connecting) return;
        const bool fails = behaviour == keepsFailing || (behaviour == failsOnce && *heard == 0);
        ++*heard;
        if (fails) throw test::ETestDBError(2013, "Lost connection", true);
      };
    }
    Open();
    // Fatal client errors do not escape Disconnect.
    EXPECT_NO_THROW(c->Disconnect());
    EXPECT_FALSE(c->Connected());
    EXPECT_FALSE(c->InProcessDisconnecting());
    // Who heard the notice, in order; the provider connection closed last.
    auto heard = [](String Trace) {
      const String closed = "; provider disconnect";
      EXPECT_TRUE(Trace.ends_with(closed)) << Trace;
      if (Trace.ends_with(closed)) Trace.resize(Trace.size() - closed.size());
      const String told = " disconnected";
      // Erases every occurrence, not only the first.
      for (size_t at; (at = Trace.find(told)) != String::npos;) Trace.erase(at, told.size());
      return Trace;
    };
    EXPECT_EQ(heard(Take()), k.Trace);

    // The count is kept per disconnect: the next one tells everyone twice again.
    for (auto& client : clients) client->OnChange = nullptr;
    Open();
    c->Disconnect();
    String once;
    for (size_t i = 0; i < clients.size(); ++i) once += String(i == 0 ? "" : "; ") + char('a' + i);
    EXPECT_EQ(heard(Take()), once + "; " + once);
  }
}

// A non-fatal client error does not stop the disconnect; it is thrown only after the provider has
// closed.
TEST_F(ConnectionFixture, NonFatalErrorOfAClientPropagatesAfterTheDisconnect) {
  TTestClient client(*c, c->Trace, "client");
  bool failed = false;
  client.OnChange = [&](bool Connecting) {
    if (Connecting || failed) return;
    failed = true;
    throw EDAError(1, "busy");
  };
  Open();
  EXPECT_THROW(c->Disconnect(), EDAError);
  // Not told again at once: the framework's notice comes next, then the close.
  EXPECT_EQ(Take(), "client disconnected; client disconnected; provider disconnect");
  EXPECT_FALSE(c->Connected());
  EXPECT_FALSE(c->InProcessDisconnecting());
}

// Commands join the connection's list when given the connection and leave it when given null.
TEST_F(ConnectionFixture, SQLCommandsAreKeptAndReleasedWithTheConnection) {
  auto* sql = NewObject<TCustomDASQL>(nullptr);
  sql->SetConnection(c);
  ASSERT_EQ(c->SQLs().size(), 1u);
  sql->SetConnection(nullptr);
  EXPECT_TRUE(c->SQLs().empty());
  sql->SetConnection(c);
  // The internal command joins too, and the connection frees it.
  c->InternalGetSQL();
  EXPECT_EQ(c->SQLs().size(), 2u);
  // The connection is freed before the command, and the command is left with no connection.
  FreeAndNil(c);
  EXPECT_EQ(sql->Connection(), nullptr);
  FreeAndNil(sql);
}

// ---- login -----------------------------------------------------------------------------------

TEST_F(ConnectionFixture, LoginHandlerChangesTheCredentials) {
  c->SetServer("s");
  c->SetUsername("u");
  c->SetPassword("p");
  String seen;
  // The handler gets SERVER, USERNAME and PASSWORD in that order, and any change it makes in the
  // list is applied before the provider connects.
  c->SetOnLogin([&](TObject*, TStrings& params) {
    seen = params.Text();
    params.SetValues("USERNAME", "other");
  });
  c->Connect();
  EXPECT_EQ(seen, "SERVER=s\r\nUSERNAME=u\r\nPASSWORD=p\r\n");
  EXPECT_EQ(c->Username(), "other");
  EXPECT_EQ(c->ConnectCount(), 1);
  // The provider connects as the user the handler set.
  EXPECT_NE(Take().find("provider connect other@s"), String::npos);

  // The same list back leaves the open connection open.
  TStringList list;
  // Setting back the same login values does not disconnect.
  c->GetLoginParams(list);
  c->SetLoginParams(list);
  EXPECT_TRUE(c->Connected());
}

TEST_F(ConnectionFixture, LoginDialogPath) {
  // The dialog factory is a captureless lambda, so the script it uses must be static.
  static test::TestDialogScript script;
  c->DialogClass = []() -> TCustomConnectDialog* { return new test::TTestConnectDialog(nullptr, &script); };
  struct Case {
    const char* What;
    bool Answer, Connects, Streamed;
    const char* Error;  // nullptr: none; "" : silent abort
    bool Open;
    Integer Count;
  };
  // A plain cancel raises a silent EAbort. A cancel while a stored Connected is applied raises
  // EDatabaseError instead.
  const Case cases[] = {
      {"confirmed", true, true, false, nullptr, true, 1},
      {"cancelled", false, false, false, "", false, 0},
      {"cancelled while applying a stored Connected", false, false, true, "Cannot connect to database", false, 0},
  };
  for (const Case& k : cases) {
    // Reset per row, so the counts of made, freed and executed dialogs start at zero.
    script = {};
    script.Answer = k.Answer;
    script.Connects = k.Connects;
    auto* x = NewObject<TTestDAConnection>(nullptr);
    x->DialogClass = c->DialogClass;
    String error = "none";
    try {
      if (k.Streamed) {
        // Imitates loading a stored Connected=true, which is applied at EndLoading.
        x->BeginLoading();
        x->SetConnected(true);
        x->EndLoading();
      } else {
        x->Connect();
      }
    } catch (const EAbort&) {
      error = "";
    } catch (const EDatabaseError& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, k.Error ? k.Error : "none") << k.What;
    EXPECT_EQ(x->Connected(), k.Open) << k.What;
    EXPECT_EQ(x->ConnectCount(), k.Count) << k.What;
    // The dialog runs exactly once, and every dialog the factory made has been freed.
    EXPECT_EQ(script.Executed, 1) << k.What;
    EXPECT_EQ(script.Made, script.Freed) << k.What;
    FreeAndNil(x);
  }

  // A dialog of the application's is used, not freed; a locked prompt
  // connects without one.
  script = {};
  script.Answer = script.Connects = true;
  auto* own = new test::TTestConnectDialog(nullptr, &script);
  // The application's own dialog: it is run but never freed by the connection.
  c->SetConnectDialog(own);
  c->Connect();
  EXPECT_EQ(script.Executed, 1);
  EXPECT_EQ(script.Freed, 0);
  c->Disconnect();
  // A locked prompt connects without running any dialog, so Executed stays 1.
  c->SetLockLoginPrompt(true);
  c->Connect();
  EXPECT_EQ(script.Executed, 1);
  delete own;
  // Deleting the dialog clears the connection's reference to it.
  EXPECT_EQ(c->ConnectDialog(), nullptr);
}

// The login prompt is left at its default here; with no dialog class, Connect still succeeds.
TEST_F(ConnectionFixture, BaseHasNoDialogClassAndConnectsDirectly) {
  TCustomDAConnection& base = *c;
  EXPECT_EQ(base.TCustomDAConnection::ConnectDialogClass(), nullptr);
  c->Connect();
  EXPECT_TRUE(c->Connected());
}

// ---- stored Connected ------------------------------------------------------------------------

TEST_F(ConnectionFixture, StoredConnectedIsAppliedWhenLoaded) {
  for (bool keep : {true, false}) {
    auto* x = NewObject<TTestDAConnection>(nullptr);
    x->SetLoginPrompt(false);
    x->Options()->SetKeepDesignConnected(keep);
    x->BeginLoading();
    // While loading, SetConnected only records the value in StreamedConnected.
    x->SetConnected(true);
    EXPECT_FALSE(x->Connected());
    EXPECT_TRUE(x->StreamedConnected());
    x->EndLoading();
    // EndLoading connects only when KeepDesignConnected is on, and whether Connected is stored
    // follows the same flag.
    EXPECT_EQ(x->Connected(), keep);
    EXPECT_FALSE(x->StreamedConnected());
    EXPECT_EQ(x->IsConnectedStored(), keep);
    FreeAndNil(x);
  }
}

// ---- pooling ---------------------------------------------------------------------------------

TEST_F(ConnectionFixture, PooledConnectionGoesBackCleanOrIsFreedAfterRemoval) {
  test::TRecordingPool pool(c->Trace);
  c->Pool = &pool;
  c->SetPooling(true);
  Open();
  // A pooled disconnect hands the provider connection to the pool instead of disconnecting it.
  c->Disconnect();
  EXPECT_EQ(c->IConnection(), nullptr);
  EXPECT_EQ(Take(), "pool put");

  c->Connect();
  // After removal from the pool, a disconnect really disconnects and keeps the provider
  // connection.
  c->RemoveFromPool();
  c->Trace->clear();
  c->Disconnect();
  EXPECT_EQ(Take(), "provider disconnect");
  ASSERT_NE(c->IConnection(), nullptr);
  // Switching pooling off releases the provider connection (to its pool).
  c->SetPooling(false);
  EXPECT_EQ(c->IConnection(), nullptr);
  EXPECT_EQ(Take(), "pool put");
}

TEST_F(ConnectionFixture, AssignConnectSharesAndRefusesPooling) {
  auto* other = NewObject<TTestDAConnection>(nullptr);
  other->SetLoginPrompt(false);
  other->SetUsername("shared");
  other->Connect();
  // Assigning a connection to itself does nothing.
  c->AssignConnect(c);
  c->AssignConnect(other);
  EXPECT_EQ(c->Username(), "shared");
  EXPECT_NE(Take().find("provider assign connect"), String::npos);
  c->AssignConnect(nullptr);
  // Null releases the shared provider connection.
  EXPECT_NE(Take().find("provider release shared"), String::npos);
  other->SetPooling(true);
  try {
    c->AssignConnect(other);
    ADD_FAILURE() << "pooling refused";
  } catch (const EDAError&) {
    // Caught first so that a database error counts as a failure; the expected error is a general
    // Exception.
    ADD_FAILURE() << "a general exception, not a database error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Operation is not allowed when Pooling is True");
  }
  FreeAndNil(other);
}

// ---- data-type mapping rules -------------------------------------------------------------

TEST_F(ConnectionFixture, MapRulesAreCheckedWrittenAtConnectAndDropTheConnectionWhenChanged) {
  // Two test types are registered, the first with a length and the second without.
  constexpr Word kText = 9201, kCount = 9202;
  DBTypeInfos.Add(kText, "CONN_TEXT", true, false);
  DBTypeInfos.Add(kCount, "CONN_COUNT", false, false);
  TDAMapRules& rules = *c->DataTypeMap();
  // One string gives two rules, split at ';': a type rule with a length range and a field-name
  // rule for "total".
  rules.AddRules("CONN_TEXT(1..20) -> String(30); [total] -> Integer");
  // A length range for a type without length is refused by the connection's own check.
  EXPECT_THROW(rules.AddRule("CONN_COUNT(1..2) -> Integer"), EInvalidDBTypeMapping);
  // The refused rule is not added.
  EXPECT_EQ(rules.Count(), 2);

  Open();
  // At connect the rules are copied to the provider connection in order, with data types taken
  // from the field type map.
  const TCRMapRules& provider = *c->IConnection()->DataTypeMap();
  ASSERT_EQ(provider.Count(), 2);
  EXPECT_EQ(provider.Items(0)->DBType, kText);
  EXPECT_EQ(provider.Items(0)->DataType, TDAFieldTypeMap::Instance()->GetDataType(ftString, 0));
  EXPECT_EQ(provider.Items(1)->FieldName, "total");
  EXPECT_EQ(provider.Items(1)->DataType, TDAFieldTypeMap::Instance()->GetDataType(ftInteger, 0));

  // Adding, editing and clearing each take effect only at the next connect.
  const std::function<void()> changes[] = {
      [&] { rules.AddRule("CONN_COUNT -> LargeInt"); },
      [&] { rules.Items(0)->SetFieldLength(40); },
      [&] { rules.Clear(); },
  };
  // Each change disconnects. After reconnecting, the provider's count matches the rules: 3 after
  // the add, 3 after the edit, 0 after the clear.
  for (const auto& change : changes) {
    change();
    EXPECT_FALSE(c->Connected());
    Open();
    EXPECT_EQ(c->IConnection()->DataTypeMap()->Count(), rules.Count());
  }
  EXPECT_EQ(c->IConnection()->DataTypeMap()->Count(), 0);
}

TEST_F(ConnectionFixture, AssigningAConnectionCopiesItsMapRules) {
  auto* other = NewObject<TTestDAConnection>(nullptr);
  other->DataTypeMap()->AddFieldNameRule("price", ftBCD, 10, 2, true, "0.00");
  other->DataTypeMap()->SetIgnoreInvalidRules(true);
  // The rule's field name, type, scale, format and IgnoreErrors are copied.
  c->Assign(other);
  ASSERT_EQ(c->DataTypeMap()->Count(), 1);
  const TDAMapRule* rule = c->DataTypeMap()->Items(0);
  EXPECT_EQ(rule->FieldName, "price");
  EXPECT_EQ(rule->FieldType(), ftBCD);
  EXPECT_EQ(rule->FieldScale, 2);
  EXPECT_EQ(rule->Format, "0.00");
  EXPECT_TRUE(rule->IgnoreErrors);
  // The flag belongs to the collection and is not copied.
  EXPECT_FALSE(c->DataTypeMap()->IgnoreInvalidRules());
  FreeAndNil(other);
}

// ---- transactions ----------------------------------------------------------------------------

TEST_F(ConnectionFixture, UsedTransactionWithOneOrSeveralTransactions) {
  auto* own = NewObject<test::TTestTransaction>(nullptr);
  own->SetDefaultConnection(c);
  Open();
  for (bool multiple : {false, true}) {
    // With multiple transactions, updates are applied in a transaction and the internal default
    // stays the one in use.
    c->MultipleTransactions = multiple;
    EXPECT_EQ(c->ApplyUpdatesInTransaction(), multiple);
    EXPECT_EQ(c->UsedTransaction(), c->InternalDefTransaction());
    own->StartTransaction();
    // With one transaction at a time, the active one is the one in use.
    EXPECT_EQ(c->UsedTransaction(), multiple ? c->InternalDefTransaction() : own) << multiple;
    EXPECT_TRUE(c->InTransaction());
    own->Rollback();
  }
  // Setting the internal default makes DefaultTransaction null. Freeing an assigned transaction
  // clears the reference, and the getter falls back to the internal one.
  c->SetDefaultTransaction(own);
  EXPECT_EQ(c->GetDefaultTransaction(), own);
  c->SetDefaultTransaction(c->InternalDefTransaction());
  EXPECT_EQ(c->DefaultTransaction(), nullptr);
  c->SetDefaultTransaction(own);
  FreeAndNil(own);
  EXPECT_EQ(c->DefaultTransaction(), nullptr);
  EXPECT_EQ(c->GetDefaultTransaction(), c->InternalDefTransaction());
  // One transaction remains: the one that was freed no longer counts.
  EXPECT_EQ(c->TransactionCount(), 1);
}

// ---- destruction -----------------------------------------------------------------------------

TEST_F(ConnectionFixture, DestructionDisconnectsOnceAndSwallowsAFatalError) {
  // With a fatal disconnect there is no "monitor disconnect after" line and no AfterDisconnect,
  // and the error does not escape FreeAndNil.
  UseMonitor();
  test::TraceEvents(*c);
  Open();
  c->Script->FatalDisconnect = true;
  // Copied so the trace outlives the freed connection.
  auto trace = c->Trace;
  FreeAndNil(c);
  EXPECT_EQ(JoinTrace(*trace),
            "BeforeDisconnect; monitor disconnect before 2; provider disconnect; monitor destroyed; provider freed");
}

TEST_F(ConnectionFixture, OwnerFreesTheConnectionThroughItsOverrides) {
  auto* owner = new TComponent(nullptr);
  auto* x = NewObject<TTestDAConnection>(owner);
  // Declared after the owner, so the monitor is still alive when the owner is deleted.
  TRecordingMonitor monitor(x->Trace);
  TRecordingMonitorClass monitorClass(&monitor);
  x->Monitor = &monitorClass;
  x->SetLoginPrompt(false);
  x->Connect();
  auto trace = x->Trace;
  trace->clear();
  // Deleting the owner frees the connection through its overrides: the monitor records the full
  // disconnect, then its own end, and the provider is freed last.
  delete owner;
  EXPECT_EQ(JoinTrace(*trace),
            "monitor disconnect before 2; provider disconnect; monitor disconnect after 2; monitor destroyed; "
            "provider freed");
}

// Connection, a transaction of its own, an SQL command, a dialog and a client
// freed in every order; the sanitizer build catches a use after free.
TEST(ConnectionDestruction, AnyOrder) {
  static test::TestDialogScript script;
  std::vector<int> order = {0, 1, 2, 3};
  // The order starts sorted, so next_permutation visits all 24 orders of the four objects.
  do {
    auto* connection = NewObject<TTestDAConnection>(nullptr);
    connection->SetLoginPrompt(false);
    auto* transaction = NewObject<test::TTestTransaction>(nullptr);
    transaction->SetDefaultConnection(connection);
    connection->SetDefaultTransaction(transaction);
    auto* sql = NewObject<TCustomDASQL>(nullptr);
    sql->SetConnection(connection);
    auto* dialog = new test::TTestConnectDialog(nullptr, &script);
    connection->SetConnectDialog(dialog);
    connection->Connect();
    // A started transaction is open when the objects are freed.
    transaction->StartTransaction();
    TComponent* objects[] = {connection, transaction, sql, dialog};
    for (int i : order) {
      TComponent* doomed = objects[i];
      FreeAndNil(doomed);
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(ConnectionFixture, MonitorMessageAndPing) {
  UseMonitor();
  c->SetLoginPrompt(false);
  // Monitor messages are reported even while disconnected.
  c->MonitorMessage("hello");
  EXPECT_EQ(Take(), "monitor message hello");
  c->Connect();
  c->Trace->clear();
  c->Ping();
  // Ping reaches the provider and leaves the user count unchanged.
  EXPECT_EQ(Take(), "provider ping");
  EXPECT_EQ(c->ConnectCount(), 1);
}

TEST_F(ConnectionFixture, BaseClassGettersMustBeOverridden) {
  TCustomDAConnection& base = *c;
  try {
    base.TCustomDAConnection::GetICommandClass();
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    // rfind from position 0 returns 0 only when the message starts with the given prefix.
    EXPECT_EQ(e.Message().rfind("Must be overrided", 0), 0u) << e.Message();
  }
}

}  // namespace
}  // namespace varnoth
