// The alerter component's state machine over the recording provider alerter:
// event names, the listening and sending brackets with their implicit
// connection and transaction, the connection's connect and disconnect,
// loading, copying, and reports from the provider alerter's own thread.
#include <gtest/gtest.h>

#include "tests/components/support/TestAlerter.h"
#include "core/CRTimer.h"
#include "platform/Threads.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth::test {
namespace {

using DAAlerter = AlerterFixture;

// Each case sets the text and reads the list back: pieces split at commas and semicolons, blanks
// and tabs trimmed at both ends, empty pieces dropped and the rest joined with ';'. For example, "
// a , b;;c ; " splits into " a ", " b", "", "c ", " ", which leaves "a;b;c"; a blank inside a
// name, as in "two words", stays.
TEST_F(DAAlerter, EventsAreTrimmedNamesSplitAtCommasAndSemicolons) {
  struct Case {
    const char* Text;
    const char* Events;
  } const cases[] = {
      {" a , b;;c ; ", "a;b;c"},
      {"one", "one"},
      {"x;y,z", "x;y;z"},
      {"two words ;  tab\t", "two words;tab"},
      {" ; , ;", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    Alerter->SetEvents(c.Text);
    EXPECT_EQ(Alerter->Events(), c.Events) << "'" << c.Text << "'";
  }
  // The provider alerter, once made, gets a copy of each new list.
  Alerter->SetEvents("a");
  // Start and Stop make the provider alerter, so the next SetEvents has one to copy its list to.
  Alerter->Start();
  Alerter->Stop();
  Alerter->SetEvents(" p ,q ");
  ASSERT_NE(Alerter->IAlerter(), nullptr);
  // The provider alerter's name list is joined back into text so that it can be compared with the
  // ';' form.
  EXPECT_EQ(DefaultSQLInfo()->NamesFromList(Alerter->IAlerter()->EventNames()), "p;q");
}

// The fixture listens on "a;b", as the log's "start a;b" shows, so setting "a;b" again changes
// nothing while "a, b ,c" gives a new list.
TEST_F(DAAlerter, AnEqualEventsTextKeepsListeningAnotherStops) {
  Alerter->Start();
  // Not the same characters, but the same text once read back.
  Alerter->SetEvents("a;b");
  EXPECT_TRUE(Alerter->Active());
  Alerter->SetEvents("a, b ,c");
  EXPECT_FALSE(Alerter->Active());
  // "prop 5" carries the AutoCommit value, as AutoCommitReachesTheProviderAlerter shows, and is
  // sent once when the provider alerter is made.
  EXPECT_EQ(JoinedLog(), "prop 5=True|start a;b|stop");
  // Stopping gave back the connection use that Start took.
  EXPECT_EQ(Connection->ConnectCount(), 0);
}

TEST_F(DAAlerter, StartAndStopHoldOneImplicitConnection) {
  // With disconnected mode on, the connection stays open only while something holds a use of it.
  Connection->GetOptions()->SetDisconnectedMode(true);
  Alerter->Start();
  EXPECT_TRUE(Alerter->Active());
  EXPECT_TRUE(Connection->GetConnected());
  EXPECT_EQ(Connection->ConnectCount(), 1);
  // The provider alerter works on the connection's provider object.
  EXPECT_EQ(Alerter->IAlerter()->FConnection, Connection->IConnection());
  // Repeated Start and Stop calls are checked against both the use count and the log: a second
  // Start takes no extra use, and a second Stop logs no second "stop".
  Alerter->Start();  // active already: nothing
  Alerter->Stop();
  Alerter->Stop();  // inactive already: nothing
  EXPECT_FALSE(Alerter->Active());
  EXPECT_EQ(Connection->ConnectCount(), 0);
  // Disconnected mode: the last use gone, the connection closes.
  EXPECT_FALSE(Connection->GetConnected());
  EXPECT_EQ(JoinedLog(), "prop 5=True|start a;b|stop");
  // The server log shows exactly one connect and one disconnect for the whole bracket.
  EXPECT_EQ(Board().Server.Joined(), "autocommit on|connect|disconnect");
}

// Each refusal must raise its message, leave the alerter inactive and leave no use held on the
// connection.
TEST_F(DAAlerter, StartRefusalsLeaveItInactiveWithNoUseHeld) {
  struct Case {
    const char* Name;
    std::function<void()> Arrange;
    const char* Message;
  } const cases[] = {
      {"no events", [this] { Alerter->SetEvents(""); }, "Events names are not defined"},
      {"no connection", [this] { Alerter->SetConnection(nullptr); }, "Connection is not defined"},
      {"provider refuses", [] { Board().FailStart = "listener refused"; }, "listener refused"},
  };
  for (const Case& c : cases) {
    c.Arrange();
    EXPECT_EQ(RaisedMessage([&] { Alerter->Start(); }), c.Message) << c.Name;
    EXPECT_FALSE(Alerter->Active()) << c.Name;
    EXPECT_EQ(Connection->ConnectCount(), 0) << c.Name;
    // These three lines undo every case's arrangement, so that each following case fails only for
    // its own reason.
    Board().FailStart.clear();
    Alerter->SetConnection(Connection);
    Alerter->SetEvents("a");
  }
  // Active := True is Start.
  Alerter->SetActive(true);
  EXPECT_TRUE(Alerter->Active());
  Alerter->SetActive(false);
  EXPECT_FALSE(Alerter->Active());
}

// A stop refused by the provider is not treated as done: the alerter stays active and still holds
// its use.
TEST_F(DAAlerter, AFailingStopKeepsItActive) {
  Alerter->Start();
  Board().FailStop = "cannot stop";
  EXPECT_EQ(RaisedMessage([&] { Alerter->Stop(); }), "cannot stop");
  EXPECT_TRUE(Alerter->Active());
  EXPECT_EQ(Connection->ConnectCount(), 1);
  // This is cleared so that the fixture can stop the alerter afterwards.
  Board().FailStop.clear();
}

// With a single transaction the log shows no transaction step, and the implicit use is returned
// after the send.
TEST_F(DAAlerter, SendEventWithOneTransactionUsesTheConnectionOnly) {
  Alerter->SendEvent("a", "hello");
  EXPECT_EQ(JoinedLog(), "prop 5=True|send a=hello");
  EXPECT_EQ(Connection->ConnectCount(), 0);
  // A refused send gives the use back too.
  Board().FailSend = "no route";
  // A failed send still releases its implicit use.
  EXPECT_EQ(RaisedMessage([&] { Alerter->SendEvent("a", "x"); }), "no route");
  EXPECT_EQ(Connection->ConnectCount(), 0);
}

// With several transactions, the server commits after a send only when both the connection and the
// alerter have AutoCommit on; each of the other two combinations only starts the transaction.
TEST_F(DAAlerter, SendEventWithSeveralTransactionsCommitsPerAutoCommit) {
  Board().Multiple = true;
  struct Case {
    bool ConnectionAutoCommit;
    bool AlerterAutoCommit;
    const char* ServerLog;
  } const cases[] = {
      {true, true, "start|commit"},
      {true, false, "start"},
      {false, true, "start"},
  };
  // Making the provider alerter here keeps its one-time "prop" line out of the logs checked in the
  // loop.
  Alerter->SendEvent("a", "first");  // makes the provider alerter
  for (const Case& c : cases) {
    Connection->SetAutoCommit(c.ConnectionAutoCommit);
    Alerter->SetAutoCommit(c.AlerterAutoCommit);
    // An explicit connect first means the send's own implicit use must leave the count where it
    // was.
    Connection->Connect();
    const Integer uses = Connection->ConnectCount();
    // Both logs are cleared so that only this send's entries are compared.
    Board().Server.Log.clear();
    Board().Log.clear();
    Alerter->SendEvent("a", "m");
    EXPECT_EQ(Board().Server.Joined(), c.ServerLog) << c.ConnectionAutoCommit << c.AlerterAutoCommit;
    EXPECT_EQ(JoinedLog(), "transaction|send a=m");
    EXPECT_EQ(Connection->ConnectCount(), uses);
    Connection->Disconnect();
  }
}

// A value set before the provider alerter exists is sent when it is made ("prop 5=False" before
// start). An unchanged value sends nothing, and a change sends "prop 5=True".
TEST_F(DAAlerter, AutoCommitReachesTheProviderAlerter) {
  Alerter->SetAutoCommit(false);  // no provider alerter yet: kept for it
  Alerter->Start();
  Alerter->SetAutoCommit(false);  // unchanged: nothing sent
  Alerter->SetAutoCommit(true);
  EXPECT_EQ(JoinedLog(), "prop 5=False|start a;b|prop 5=True");
}

// An alerter whose connection finds no transaction for it.
class TNoTransactionAlerter : public TTestDAAlerter {
 public:
  using TTestDAAlerter::TTestDAAlerter;
  // Returning null makes every send find no transaction.
  TDATransaction* UsedTransaction() override { return nullptr; }
};

// The order is connect, then look for the transaction, then disconnect, and only after that raise.
// The server log proves the connect was undone before the error left.
TEST_F(DAAlerter, NoTransactionGivesTheImplicitUseBackBeforeRaising) {
  Board().Multiple = true;
  Connection->GetOptions()->SetDisconnectedMode(true);
  TNoTransactionAlerter alerter(nullptr);
  alerter.SetConnection(Connection);
  try {
    alerter.SendEvent("a", "m");
    // This is reached only if SendEvent did not raise.
    FAIL() << "no error";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), "Transaction not assigned");
  }
  // The implicit connect happened and was undone: the connection is free to close.
  EXPECT_EQ(Connection->ConnectCount(), 0);
  EXPECT_FALSE(Connection->GetConnected());
  EXPECT_EQ(Board().Server.Joined(), "autocommit on|connect|disconnect");
  // Listening needs no transaction.
  alerter.SetEvents("a");
  alerter.Start();
  EXPECT_TRUE(alerter.Active());
  alerter.Stop();
  alerter.SetConnection(nullptr);
}

// The send's implicit use is given back at once, so the count stays at the listening use alone
// until Stop.
TEST_F(DAAlerter, ASendWhileListeningLeavesTheListeningUseToStop) {
  Connection->GetOptions()->SetDisconnectedMode(true);
  Alerter->Start();
  Alerter->SendEvent("a", "m");
  EXPECT_EQ(Connection->ConnectCount(), 1);
  EXPECT_TRUE(Connection->GetConnected());
  Alerter->Stop();
  EXPECT_EQ(Connection->ConnectCount(), 0);
  EXPECT_FALSE(Connection->GetConnected());
}

// Two errors reported on the component's own thread each reach OnError. The bracket's end then
// releases only the alerter's use: the count falls from 2 to 1, not to 0.
TEST_F(DAAlerter, ABracketClosesAtMostOnce) {
  TDBAccessUtils::InternalConnect(Connection);  // another user's use
  Alerter->Start();
  EXPECT_EQ(Connection->ConnectCount(), 2);
  std::vector<String> errors;
  Alerter->SetOnError([&](TDAAlerter* Sender, Exception& E) {
    EXPECT_EQ(Sender, Alerter);
    errors.push_back(E.Message());
  });
  // Two failures reported on the component's thread: handled at once.
  Board().Last->ReportError(2013, "lost");
  Board().Last->ReportError(2013, "lost again");
  // Ending the connection after the errors must not close the bracket a second time.
  Alerter->CallEndConnection(false);
  EXPECT_FALSE(Alerter->Active());
  EXPECT_EQ(Connection->ConnectCount(), 1);
  EXPECT_EQ(errors, (std::vector<String>{"lost", "lost again"}));
  // The provider alerter is not told to stop.
  EXPECT_EQ(JoinedLog(), "prop 5=True|start a;b");
  // This releases the use taken at the start of the test.
  TDBAccessUtils::InternalDisconnect(Connection);
}

// Disconnect always stops the alerter and releases its use. Reconnect restarts it only when
// AutoRegister is on. In the second pass the log has no "prop" line, because the provider alerter
// was made in the first pass.
TEST_F(DAAlerter, DisconnectStopsReconnectRestartsOnlyWithAutoRegister) {
  for (bool autoRegister : {false, true}) {
    Board().Log.clear();
    Alerter->SetAutoRegister(autoRegister);
    // With AutoRegister on, this connect starts the alerter by itself.
    Connection->Connect();
    // A connection connected before AutoRegister was set: that setter starts.
    if (!autoRegister) Alerter->Start();
    ASSERT_TRUE(Alerter->Active()) << autoRegister;
    Connection->Disconnect();
    EXPECT_FALSE(Alerter->Active()) << autoRegister;
    EXPECT_EQ(Connection->ConnectCount(), 0) << autoRegister;
    Connection->Connect();
    EXPECT_EQ(Alerter->Active(), autoRegister) << autoRegister;
    EXPECT_EQ(JoinedLog(), autoRegister ? "start a;b|stop|start a;b" : "prop 5=True|start a;b|stop") << autoRegister;
    Connection->Disconnect();
  }
}

// Setting AutoRegister on a disconnected connection neither starts the alerter nor connects. It is
// switched off and on again so that the second set is a change made while connected.
TEST_F(DAAlerter, AutoRegisterStartsOnlyOnAConnectedConnection) {
  Alerter->SetAutoRegister(true);
  EXPECT_FALSE(Alerter->Active());
  EXPECT_FALSE(Connection->GetConnected());
  Alerter->SetAutoRegister(false);
  Connection->Connect();
  Alerter->SetAutoRegister(true);
  EXPECT_TRUE(Alerter->Active());
}

// Detaching the connection stops the alerter, releases its use and unregisters it as a client.
TEST_F(DAAlerter, ChangingOrFreeingTheConnectionStops) {
  Alerter->Start();
  Alerter->SetConnection(nullptr);
  EXPECT_FALSE(Alerter->Active());
  EXPECT_EQ(Connection->ConnectCount(), 0);
  EXPECT_EQ(Connection->ClientCount(), 0);
  // A freed connection or transaction is forgotten.
  Alerter->SetConnection(Connection);
  auto* transaction = new TDATransaction(nullptr);
  Alerter->SetTransaction(transaction);
  Alerter->Start();
  // Freeing the connection while the alerter listens clears the alerter's reference and stops it.
  FreeAndNil(Connection);
  EXPECT_EQ(Alerter->Connection(), nullptr);
  EXPECT_FALSE(Alerter->Active());
  FreeAndNil(transaction);
  EXPECT_EQ(Alerter->Transaction(), nullptr);
}

// Assign copies Connection, Transaction, Events, AutoCommit and AutoRegister, but not Active or
// the two handlers.
TEST_F(DAAlerter, AssignCopiesSettingsButNotStateOrCallbacks) {
  auto* transaction = new TDATransaction(nullptr);
  Alerter->SetTransaction(transaction);
  Alerter->SetAutoCommit(false);
  Alerter->SetOnEvent([](TDAAlerter*, const String&, const String&) {});
  Alerter->SetOnError([](TDAAlerter*, Exception&) {});
  Alerter->Start();
  // AutoRegister is set after Start, so the copy receives it with the connection already
  // connected.
  Alerter->SetAutoRegister(true);
  {
    TTestDAAlerter copy(nullptr);
    copy.Assign(Alerter);
    EXPECT_EQ(copy.Connection(), Connection);
    EXPECT_EQ(copy.Transaction(), transaction);
    EXPECT_EQ(copy.Events(), "a;b");
    EXPECT_FALSE(copy.AutoCommit());
    EXPECT_TRUE(copy.AutoRegister());
    // AutoRegister on a connected connection started the copy by itself;
    // Active was not copied.
    EXPECT_TRUE(copy.Active());
    EXPECT_FALSE(bool(copy.OnEvent()));
    EXPECT_FALSE(bool(copy.OnError()));
    // The copy is stopped before it goes out of scope.
    copy.Stop();
  }
  // Assigning to a non-alerter raises, naming both classes.
  EXPECT_EQ(RaisedMessage([&] { Alerter->AssignTo(Connection); }),
            "Cannot assign a TTestDAAlerter to a TZovConnection");
  Alerter->Stop();
  Alerter->SetTransaction(nullptr);
  FreeAndNil(transaction);
}

// For an alerter, the provider's component option list is its alerter option list.
TEST_F(DAAlerter, TheProviderAnswersTheAlerterOptionList) {
  TZovProvider* provider = ZovProviders()->GetProvider("InterBase");
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->GetComponentOptionsList(Alerter), provider->GetAlerterOptions());
}

// ---- loading ---------------------------------------------------------------------------------

// The alerter and its connection read from a stored form: made in owner
// order (the alerter first, as its connection's Loaded must come from the
// alerter's), then loaded.
class DAAlerterLoading : public ::testing::Test {
 protected:
  // Deleting the owner frees the alerter and connection it owns. After FreeAndNil(Owner) this
  // deletes null.
  ~DAAlerterLoading() override { delete Owner; }

  // These are the values a stored form would hold. KeepDesignConnected defaults to on and Events
  // to "a".
  struct Stored {
    bool Active = false;
    bool AutoRegister = false;
    bool Connected = false;
    bool KeepDesignConnected = true;
    bool Designing = false;
    const char* Events = "a";
  };

  // The properties are set between BeginLoading and EndLoading, so they are only recorded.
  // Connecting and activating are decided in EndLoading. Designing is set before loading starts so
  // that the load sees it.
  void Load(const Stored& S) {
    Owner = new TComponent(nullptr);
    Alerter = new TTestDAAlerter(Owner);
    Connection = NewObject<TZovConnection>(Owner);
    Connection->SetLoginPrompt(false);
    Connection->SetProviderName("InterBase");
    Connection->GetOptions()->SetKeepDesignConnected(S.KeepDesignConnected);
    if (S.Designing) Owner->SetDesigning(true);
    Owner->BeginLoading();
    Connection->SetConnected(S.Connected);
    Alerter->SetConnection(Connection);
    Alerter->SetEvents(S.Events);
    Alerter->SetAutoRegister(S.AutoRegister);
    Alerter->SetActive(S.Active);
    // Reading only records the value.
    EXPECT_FALSE(Alerter->Active());
    Owner->EndLoading();
  }

  // Members are destroyed in reverse order, after the destructor body has deleted Owner, so the
  // provider scope ends last.
  AlerterProviderScope Provider;  // first: outlives the components
  TComponent* Owner = nullptr;
  TTestDAAlerter* Alerter = nullptr;
  TZovConnection* Connection = nullptr;
};

// A stored Active connects the connection even when the connection was not stored connected, and
// so does AutoRegister on a stored connection. Without KeepDesignConnected, nothing connects at
// run time. At design time the alerter still counts as active.
TEST_F(DAAlerterLoading, StoredStateDecidesWithTheConnectionsKeepDesignConnected) {
  struct Case {
    const char* Name;
    Stored S;
    bool Active;
    bool Connected;
    const char* Log;
  } const cases[] = {
      {"stored active", {.Active = true, .Connected = true}, true, true, "prop 5=True|start a"},
      {"stored active, connection not stored connected", {.Active = true}, true, true, "prop 5=True|start a"},
      {"auto-register on a stored connection", {.AutoRegister = true, .Connected = true}, true, true,
       "prop 5=True|start a"},
      {"nothing stored active", {.Connected = true}, false, true, ""},
      {"run time without KeepDesignConnected", {.Active = true, .Connected = true, .KeepDesignConnected = false},
       false, false, ""},
      // In design mode the provider alerter is made but never started.
      {"design time without KeepDesignConnected",
       {.Active = true, .Connected = true, .KeepDesignConnected = false, .Designing = true}, true, true,
       "prop 5=True"},
  };
  for (const Case& c : cases) {
    Board().Log.clear();
    Load(c.S);
    EXPECT_EQ(Alerter->Active(), c.Active) << c.Name;
    EXPECT_EQ(Connection->GetConnected(), c.Connected) << c.Name;
    EXPECT_EQ(JoinedLog(), c.Log) << c.Name;
    EXPECT_FALSE(Alerter->DesignCreate()) << c.Name;
    // Each case frees its components so that the next Load makes new ones.
    FreeAndNil(Owner);
  }
}

// At run time the failed activation raises out of the load. At design time it goes to
// ApplicationHandleException, with the alerter as sender, and the load completes.
TEST_F(DAAlerterLoading, AFailingActivationRaisesAtRunTimeAndGoesToTheHandlerInDesign) {
  EXPECT_EQ(RaisedMessage([&] { Load({.Active = true, .Connected = true, .Events = ""}); }),
            "Events names are not defined");
  FreeAndNil(Owner);

  // The global handler is restored after the load so that other tests keep the usual one.
  const TApplicationExceptionHandler saved = ApplicationHandleException;
  std::vector<String> handled;
  ApplicationHandleException = [&](TObject* Sender, std::exception_ptr Error) {
    EXPECT_EQ(Sender, static_cast<TObject*>(Alerter));
    try {
      std::rethrow_exception(Error);
    } catch (const Exception& E) {
      handled.push_back(E.Message());
    }
  };
  Load({.Active = true, .Connected = true, .Designing = true, .Events = ""});
  ApplicationHandleException = saved;
  EXPECT_EQ(handled, std::vector<String>{"Events names are not defined"});
  // The handled failure leaves the alerter inactive.
  EXPECT_FALSE(Alerter->Active());
}

// ---- reports from the provider alerter's thread ------------------------------------------------

using DAAlerterThreads = AlerterFixture;

// Reports from the listener's thread are queued and run only when messages are processed.
// ProcessMessages returns how many ran, here one per event, in posting order.
TEST_F(DAAlerterThreads, EventsFromTheListenerThreadArriveOnTheComponentsThread) {
  const TThreadID self = GetCurrentThreadId();
  std::vector<String> events;
  Alerter->SetOnEvent([&](TDAAlerter* Sender, const String& Name, const String& Message) {
    EXPECT_EQ(Sender, Alerter);
    EXPECT_EQ(GetCurrentThreadId(), self);
    events.push_back(Name + "=" + Message);
  });
  Alerter->Start();
  Board().Last->EventFromThread("a", "1");
  Board().Last->EventFromThread("b", "2");
  EXPECT_TRUE(events.empty());  // posted, not run on the listener's thread
  EXPECT_EQ(ProcessMessages(), 2);
  EXPECT_EQ(events, (std::vector<String>{"a=1", "b=2"}));
  // What is pending when listening stops is not delivered.
  Board().Last->EventFromThread("a", "late");
  Alerter->Stop();
  ProcessMessages();
  EXPECT_EQ(events.size(), 2u);
}

// An error from the listener's thread changes nothing until messages are processed. Then the
// alerter stops, releases its use, and disconnected mode closes the connection.
TEST_F(DAAlerterThreads, AnErrorFromTheListenerThreadStopsOnTheComponentsThread) {
  const TThreadID self = GetCurrentThreadId();
  Connection->GetOptions()->SetDisconnectedMode(true);
  std::vector<String> errors;
  Alerter->SetOnError([&](TDAAlerter* Sender, Exception& E) {
    EXPECT_EQ(Sender, Alerter);
    EXPECT_EQ(GetCurrentThreadId(), self);
    // The provider's error keeps its class.
    auto* error = dynamic_cast<EDAError*>(&E);
    ASSERT_NE(error, nullptr);
    errors.push_back(std::to_string(error->ErrorCode()) + " " + E.Message());
  });
  Alerter->Start();
  // The code and the message reach the handler unchanged.
  Board().Last->ErrorFromThread(2013, "Lost connection");
  // Nothing closed on the listener's thread.
  EXPECT_TRUE(Alerter->Active());
  EXPECT_EQ(Connection->ConnectCount(), 1);
  EXPECT_TRUE(errors.empty());
  ProcessMessages();
  EXPECT_FALSE(Alerter->Active());
  EXPECT_EQ(Connection->ConnectCount(), 0);
  EXPECT_FALSE(Connection->GetConnected());
  EXPECT_EQ(errors, std::vector<String>{"2013 Lost connection"});
  // Listening again works.
  Alerter->Start();
  EXPECT_TRUE(Alerter->Active());
}

// Freeing the alerter drops its queued event and error: nothing runs, and its use is released.
TEST_F(DAAlerterThreads, ReportsPendingWhenTheAlerterGoesAreDropped) {
  int calls = 0;
  Alerter->SetOnEvent([&](TDAAlerter*, const String&, const String&) { ++calls; });
  Alerter->SetOnError([&](TDAAlerter*, Exception&) { ++calls; });
  Alerter->Start();
  Board().Last->EventFromThread("a", "1");
  Board().Last->ErrorFromThread(1, "x");
  FreeAndNil(Alerter);
  EXPECT_EQ(ProcessMessages(), 0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Connection->ConnectCount(), 0);
}

}  // namespace
}  // namespace varnoth::test
