// The client lock: one per connection, recursive for its holder, and held
// around the connect broadcast so registrations from other threads wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/TestConnection.h"
#include "tests/support/ThreadParking.h"

namespace varnoth {
namespace {

using test::TTestClient;
using test::TTestDAConnection;
using namespace std::chrono_literals;

TEST(ConnectionClientLockThreads, OnePerConnectionAndRecursive) {
  auto* a = NewObject<TTestDAConnection>(nullptr);
  auto* b = NewObject<TTestDAConnection>(nullptr);
  a->ClientLock().Enter();
  {
    // The holder registers with the same connection: the lock takes it again.
    TTestClient own(*a, a->Trace, "own");
  }
  std::promise<void> atB, atA;
  std::atomic<pid_t> otherId{0};
  std::thread other([&] {
    otherId = testing::ThreadId();
    TTestClient onB(*b, b->Trace, "b");
    atB.set_value();
    TTestClient onA(*a, a->Trace, "a");
    atA.set_value();
  });
  // Another connection's lock is another lock: the thread gets through it.
  EXPECT_EQ(atB.get_future().wait_for(10s), std::future_status::ready);
  auto waitA = atA.get_future();
  EXPECT_TRUE(testing::WaitUntilParked(otherId)) << "registration waits for the holder";
  EXPECT_EQ(waitA.wait_for(0ms), std::future_status::timeout);
  a->ClientLock().Leave();
  EXPECT_EQ(waitA.wait_for(10s), std::future_status::ready);
  other.join();
  FreeAndNil(b);
  FreeAndNil(a);
}

TEST(ConnectionClientLockThreads, ConnectBroadcastHoldsTheLockAndMayRegisterAgain) {
  auto* c = NewObject<TTestDAConnection>(nullptr);
  c->SetLoginPrompt(false);
  std::unique_ptr<TTestClient> late;
  auto client = std::make_unique<TTestClient>(*c, c->Trace, "client");
  std::thread other;
  std::promise<void> registered;
  std::atomic<pid_t> otherId{0};
  client->OnChange = [&](bool Connecting) {
    if (!Connecting || other.joinable()) return;
    // From inside the broadcast: this thread may register, another must wait.
    late = std::make_unique<TTestClient>(*c, c->Trace, "late");
    other = std::thread([&] {
      otherId = testing::ThreadId();
      TTestClient outside(*c, c->Trace, "outside");
      registered.set_value();
    });
    EXPECT_TRUE(testing::WaitUntilParked(otherId));
    EXPECT_EQ(registered.get_future().wait_for(0ms), std::future_status::timeout);
  };
  c->Connect();
  other.join();
  EXPECT_TRUE(c->Connected());
  late.reset();
  client.reset();
  FreeAndNil(c);
}

}  // namespace
}  // namespace varnoth
