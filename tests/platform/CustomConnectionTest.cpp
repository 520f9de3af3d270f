// The connection base: clients told in order, the framework's connect and
// disconnect sequences, and clients that leave while they are being told.
#include "platform/CustomConnection.h"

#include <gtest/gtest.h>

#include "platform/DB.h"

namespace varnoth {
namespace {

using Log = std::vector<String>;

// A connection whose open state is a single flag, with DoConnect and DoDisconnect writing to the
// shared log, so tests can see where those slots fall among the events and client callbacks.
class TLoggingConnection : public TCustomConnection {
 public:
  explicit TLoggingConnection(Log& log) : TCustomConnection(nullptr), FLog(log) {}
  bool GetConnected() override { return FOpen; }

 protected:
  void DoConnect() override {
    FLog.push_back("DoConnect");
    FOpen = true;
  }
  void DoDisconnect() override {
    FLog.push_back("DoDisconnect");
    FOpen = false;
  }

 private:
  Log& FLog;
  bool FOpen = false;
};

TEST(TCustomConnection, SequencesAndClientEvents) {
  Log log;
  TLoggingConnection c(log);
  c.SetBeforeConnect([&](TObject*) { log.push_back("BeforeConnect"); });
  c.SetAfterConnect([&](TObject*) { log.push_back("AfterConnect"); });
  c.SetBeforeDisconnect([&](TObject*) { log.push_back("BeforeDisconnect"); });
  c.SetAfterDisconnect([&](TObject*) { log.push_back("AfterDisconnect"); });
  TObject a, b, quiet;
  c.RegisterClient(&a, [&](TObject* sender, bool on) {
    EXPECT_EQ(sender, &c);
    log.push_back(String("a ") + (on ? "on" : "off"));
  });
  c.RegisterClient(&b, [&](TObject*, bool on) { log.push_back(String("b ") + (on ? "on" : "off")); });
  // quiet is registered without a callback: it counts as a client but adds nothing to the log.
  c.RegisterClient(&quiet);
  EXPECT_EQ(c.ClientCount(), 3);
  EXPECT_EQ(c.DataSetCount(), 0);

  c.Open();
  // The second Open and the second Close add nothing to the log, because the connection is already
  // in that state.
  c.Open();
  c.Close();
  c.Close();
  // Clients are told after DoConnect and before AfterConnect, in registration order, and on the
  // way down they are told before DoDisconnect.
  EXPECT_EQ(log, (Log{"BeforeConnect", "DoConnect", "a on", "b on", "AfterConnect", "BeforeDisconnect", "a off",
                      "b off", "DoDisconnect", "AfterDisconnect"}));

  // A connection being destroyed does not announce AfterDisconnect.
  log.clear();
  c.Open();
  // After Destroying, Close still runs DoDisconnect, but the log ends there.
  c.Destroying();
  c.Close();
  EXPECT_EQ(log.back(), "DoDisconnect");
}

TEST(TCustomConnection, ClientsMayLeaveWhileBeingTold) {
  Log log;
  TLoggingConnection c(log);
  TObject a, b, d;
  // a unregisters b and itself; b is not told, d still is.
  c.RegisterClient(&a, [&](TObject*, bool) {
    log.push_back("a");
    // Unregistering from inside a's callback drops b before its turn, while d is still told, so
    // only d stays registered.
    c.UnRegisterClient(&b);
    c.UnRegisterClient(&a);
  });
  c.RegisterClient(&b, [&](TObject*, bool) { log.push_back("b"); });
  c.RegisterClient(&d, [&](TObject*, bool) { log.push_back("d"); });
  c.Open();
  EXPECT_EQ(log, (Log{"DoConnect", "a", "d"}));
  EXPECT_EQ(c.ClientCount(), 1);
}

TEST(TCustomConnection, StoredConnectedIsOnlyRemembered) {
  Log log;
  TLoggingConnection c(log);
  // Inside BeginLoading/EndLoading, Open neither calls DoConnect nor fires events, and the
  // connection stays closed after EndLoading.
  c.BeginLoading();
  c.Open();
  c.EndLoading();
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(c.Connected());
}

}  // namespace
}  // namespace varnoth
