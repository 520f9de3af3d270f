// An alerter component for the tests, whose provider alerter is the one the
// connection's provider answers, and a provider of our own with a recording
// provider alerter: it writes what it is asked into a board the test reads,
// fails where the board says, and reports events and errors from a thread
// of its own, as a server listener does.
#pragma once

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "components/DAAlerter.h"
#include "components/DBAccess.h"
#include "components/DBAccessUtils.h"
#include "components/Zov.h"
#include "components/ZovProvider.h"
#include "provider/CRConnectionString.h"
#include "provider/CRProps.h"
#include "tests/support/TestProvider.h"

namespace varnoth::test {

// The alerter of the universal connection's provider.
class TTestDAAlerter : public TDAAlerter {
 public:
  using TDAAlerter::TDAAlerter;

  TCRAlerterClass GetInternalAlerterClass() override {
    auto* connection = dynamic_cast<TZovConnection*>(UsedConnection());
    Assert(connection != nullptr, "TTestDAAlerter: not a universal connection");
    return connection->GetProvider()->GetAlerterClass();
  }

  TCRAlerter* IAlerter() const { return FIAlerter; }
  void CallEndConnection(bool WithTransaction) { EndConnection(WithTransaction); }
};

class TRecordingAlerter;

// What the recording alerter did and is to do; one per process, reset by
// the fixture.
struct AlerterBoard {
  std::vector<String> Log;
  String FailStart, FailStop, FailSend;  // non-empty: that call raises this message
  bool Multiple = false;                  // the provider's connections take several transactions
  TestServer Server;                      // what the provider connections log
  TRecordingAlerter* Last = nullptr;      // the living alerter
};

inline AlerterBoard& Board() {
  static AlerterBoard board;
  return board;
}

inline String JoinedLog() {
  String s;
  for (const String& line : Board().Log) s += (s.empty() ? "" : "|") + line;
  return s;
}

// Logs "start <names>", "stop", "send <name>=<message>", "prop <code>=<value>",
// "transaction" (one handed over) and "freed".
class TRecordingAlerter : public TCRAlerter {
 public:
  TRecordingAlerter() { Board().Last = this; }
  ~TRecordingAlerter() override {
    Board().Log.push_back("freed");
    if (Board().Last == this) Board().Last = nullptr;
  }

  void SetTransaction(TCRTransaction* Value) override {
    if (Value) Board().Log.push_back("transaction");
    TCRAlerter::SetTransaction(Value);
  }
  bool SetProp(Integer Prop, const Variant& Value) override {
    Board().Log.push_back("prop " + std::to_string(Prop) + "=" + VarToStr(Value));
    return TCRAlerter::SetProp(Prop, Value);
  }
  void SendEvent(const String& EventName, const String& Message) override {
    if (!Board().FailSend.empty()) throw Exception(Board().FailSend);
    Board().Log.push_back("send " + EventName + "=" + Message);
  }
  void Start() override {
    if (!Board().FailStart.empty()) throw Exception(Board().FailStart);
    String names;
    for (Integer i = 0; i < FEventNames.Count(); ++i) names += (i ? ";" : "") + FEventNames[i];
    Board().Log.push_back("start " + names);
    FActive = true;
  }
  void Stop() override {
    if (!Board().FailStop.empty()) throw Exception(Board().FailStop);
    Board().Log.push_back("stop");
    FActive = false;
  }

  // Reports from a thread of the alerter's own, which has ended on return.
  void EventFromThread(const String& EventName, const String& Message) {
    std::thread([&] { FOnEvent(EventName, Message); }).join();
  }
  void ErrorFromThread(Integer Code, const String& Message) {
    std::thread([&] { ReportError(Code, Message); }).join();
  }
  // A report on the caller's thread.
  void ReportError(Integer Code, const String& Message) {
    try {
      throw EDAError(Code, Message);
    } catch (Exception& E) {
      FOnError(E);
    }
  }
};

// A provider connection over the board's server.
class TAlerterIConnection : public TTestIConnection {
 public:
  TAlerterIConnection() { FTestServer = &Board().Server; }
};

class TAlerterTestBuilder : public TConnectionStringBuilder {
 public:
  using TConnectionStringBuilder::TConnectionStringBuilder;

 protected:
  void InitParams() override {}
};

// Bound to the descriptor "InterBase", which no other test registers.
class TAlerterTestProvider : public TZovProvider {
 public:
  using TZovProvider::TZovProvider;
  static String ClassGetProviderName() { return "InterBase"; }
  static TConnectionStringBuilderClass ClassGetConnectionStringClass() {
    return TConnectionStringBuilder::ClassOf<TAlerterTestBuilder>();
  }
  String GetProviderName() const override { return ClassGetProviderName(); }
  TConnectionStringBuilderClass GetConnectionStringClass() const override { return ClassGetConnectionStringClass(); }
  bool IsDataSetNeedTransaction() const override { return Board().Multiple; }
  TCRConnectionClass GetConnectionClass() const override {
    return &ClassFactory<TCRConnection, TAlerterIConnection>;
  }
  TSQLParserClass GetParserClass() const override { return &TSQLParser::Create; }
  TZovSqlFormatterClass GetSqlFormatterClass() const override { return &TZovSqlFormatter::Create; }
  TCRAlerterClass GetAlerterClass() const override { return &ClassFactory<TCRAlerter, TRecordingAlerter>; }
  TOptionsList* GetConnectionOptions() override {
    return OnceOptions(FConnectionOnce, FConnectionOptions, [](TOptionsList&) {});
  }
};

// The provider registered and a clean board for a scope.
struct AlerterProviderScope {
  AlerterProviderScope() {
    Board() = AlerterBoard{};
    ZovProviders()->RegisterProvider(ZovProviderClassOf<TAlerterTestProvider>());
  }
  ~AlerterProviderScope() {
    ZovProviders()->UnRegisterProvider(ZovProviderClassOf<TAlerterTestProvider>());
    Board() = AlerterBoard{};
  }
};

// The provider registered for each test, a universal connection on it (not
// connected) and an alerter on that connection with the events "a" and "b".
class AlerterFixture : public ::testing::Test {
 protected:
  AlerterFixture() {
    Connection = NewObject<TZovConnection>(nullptr);
    Connection->SetLoginPrompt(false);
    Connection->SetProviderName("InterBase");
    Alerter = new TTestDAAlerter(nullptr);
    Alerter->SetConnection(Connection);
    Alerter->SetEvents("a,b");
  }
  ~AlerterFixture() override {
    FreeAndNil(Alerter);
    FreeAndNil(Connection);
  }

  AlerterProviderScope Provider;  // first: outlives the components
  TZovConnection* Connection = nullptr;
  TTestDAAlerter* Alerter = nullptr;
};

}  // namespace varnoth::test
