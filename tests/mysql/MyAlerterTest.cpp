// The alerter component on a universal connection to the private server:
// the MySQL provider has no event notification, so its do-nothing alerter
// refuses every use and the component is left inactive, holding no use of
// the connection.
#include <gtest/gtest.h>

#include "components/Zov.h"
#include "tests/components/support/TestAlerter.h"
#include "tests/mysql/ZovMySqlFixture.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth::test {
namespace {

constexpr const char* kRefused = "Event notification is not supported by DBMS or provider";

class MyAlerter : public ::testing::Test {
 protected:
  void SetUp() override {
    VARNOTH_REQUIRE_DB(config);
    Connection = NewZovMySqlConnection(config);
    Alerter = new TTestDAAlerter(nullptr);
    Alerter->SetConnection(Connection);
    Alerter->SetEvents("orders;stock");
  }
  void TearDown() override {
    FreeAndNil(Alerter);
    FreeAndNil(Connection);
  }

  TZovConnection* Connection = nullptr;
  TTestDAAlerter* Alerter = nullptr;
};

TEST_F(MyAlerter, StartAndSendEventAreRefusedWithNothingHeld) {
  struct Case {
    const char* Name;
    bool ConnectFirst;
    std::function<void(TDAAlerter&)> Call;
  } const cases[] = {
      {"Start", false, [](TDAAlerter& A) { A.Start(); }},
      {"Active := True", false, [](TDAAlerter& A) { A.SetActive(true); }},
      {"SendEvent", false, [](TDAAlerter& A) { A.SendEvent("orders", "new"); }},
      {"Start, connected", true, [](TDAAlerter& A) { A.Start(); }},
      {"SendEvent, connected", true, [](TDAAlerter& A) { A.SendEvent("orders", "new"); }},
  };
  for (const Case& c : cases) {
    if (c.ConnectFirst) Connection->Connect();
    const Integer uses = Connection->ConnectCount();
    EXPECT_EQ(RaisedMessage([&] { c.Call(*Alerter); }), kRefused) << c.Name;
    EXPECT_FALSE(Alerter->Active()) << c.Name;
    EXPECT_EQ(Connection->ConnectCount(), uses) << c.Name;
    if (!c.ConnectFirst) {
      EXPECT_EQ(uses, 0) << c.Name;
    }
    // The implicit connect did reach the server; the provider alerter is the do-nothing one.
    EXPECT_TRUE(Connection->GetConnected()) << c.Name;
    EXPECT_NE(dynamic_cast<TCRDummyAlerter*>(Alerter->IAlerter()), nullptr) << c.Name;
    Connection->Disconnect();
  }
  // Stop of an alerter that never started asks nothing of the provider.
  Alerter->Stop();
  EXPECT_FALSE(Alerter->Active());
}

TEST_F(MyAlerter, DisconnectedModeClosesTheConnectionAfterARefusal) {
  Connection->GetOptions()->SetDisconnectedMode(true);
  EXPECT_EQ(RaisedMessage([&] { Alerter->Start(); }), kRefused);
  EXPECT_EQ(RaisedMessage([&] { Alerter->SendEvent("orders", "x"); }), kRefused);
  EXPECT_EQ(Connection->ConnectCount(), 0);
  EXPECT_FALSE(Connection->GetConnected());
}

// With AutoRegister, connecting starts the alerter from the connect notice:
// the refusal leaves Connect, while the session is already open and stays
// open, and the alerter stays inactive.
TEST_F(MyAlerter, AutoRegisterMakesConnectRaiseTheRefusalAfterOpening) {
  Alerter->SetAutoRegister(true);
  EXPECT_FALSE(Alerter->Active());  // not connected: nothing started yet
  EXPECT_EQ(RaisedMessage([&] { Connection->Connect(); }), kRefused);
  EXPECT_TRUE(Connection->GetConnected());
  EXPECT_FALSE(Alerter->Active());
  EXPECT_EQ(Connection->ConnectCount(), 1);
  Connection->Disconnect();
  EXPECT_FALSE(Connection->GetConnected());
  EXPECT_EQ(Connection->ConnectCount(), 0);
}

TEST_F(MyAlerter, TheAlerterOptionListIsEmpty) {
  TZovProvider* provider = Connection->GetProvider();
  TOptionsList* list = provider->GetComponentOptionsList(Alerter);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list, provider->GetAlerterOptions());
  EXPECT_EQ(list->Count(), 0);
}

}  // namespace
}  // namespace varnoth::test
