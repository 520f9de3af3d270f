// The outside monitor's client against a listener on 127.0.0.1: what a
// connection carries and in which order, ids, reconnects, the bounded ring
// and byte budget, the opt-in switch and a bounded shutdown.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "components/TesmerinClient.h"
#include "platform/System.h"
#include "tests/components/TesmerinListener.h"
#include "tests/support/ThreadParking.h"

namespace varnoth {
namespace {

using test::TMonitorConnection;
using test::TMonitorListener;

// A client of its own (not the process-wide one) aimed at a test port. A
// held client's sender waits at its gate until Release, so what is queued
// meanwhile stays queued.
class TTestTesmerin : public TTesmerin {
 public:
  explicit TTestTesmerin(int port, bool held = false) {
    SetHost("127.0.0.1");
    SetPort(port);
    SetCaption("Test");
    // The gate and the id outlive this object's own members: the base joins the sender.
    auto gate = held ? FGate : nullptr;
    auto sender = FSender;
    FBeforeSend = [gate, sender] {
      *sender = testing::ThreadId();
      if (gate) gate->WaitFor();
    };
  }
  ~TTestTesmerin() override { FGate->SetEvent(); }
  void Release() { FGate->SetEvent(); }
  void SetLastEventID(Cardinal Value) { FLastEventID = Value; }
  size_t QueuedBytes() const { return FQueuedBytes.load(); }
  // Whether the sender thread, once it has begun a round of sending, is
  // parked in a wait (its connect, say).
  bool WaitUntilSenderParked() const { return testing::WaitUntilParked(*FSender); }

 private:
  std::shared_ptr<TEvent> FGate = std::make_shared<TEvent>(true, false);
  std::shared_ptr<std::atomic<pid_t>> FSender = std::make_shared<std::atomic<pid_t>>(0);
};

TMonitorEvent Event(Integer type, const String& sql = {}) {
  TMonitorEvent e;
  e.EventType = type;
  e.Description = "desc";
  e.ObjectID = 42;
  e.ObjectName = "Obj";
  e.ObjectType = OT_COMMAND;
  e.SQL = sql;
  e.Params = {{"p", "Integer", "IN", "1"}};
  return e;
}

class TesmerinClientTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTesmerinEnabled(true); }
  void TearDown() override { SetTesmerinEnabled(false); }
};

std::vector<int32_t> Without(std::vector<int32_t> types, int32_t drop) {
  std::erase(types, drop);
  return types;
}

TEST_F(TesmerinClientTest, FreshConnectionCarriesStartupFirstAndPingsPrecedeEachMessage) {
  TMonitorListener listener;
  ASSERT_TRUE(listener.Ok());
  {
    TTestTesmerin client(listener.Port());
    TMonitorEvent e = Event(ET_EXECUTE, "select 1");
    client.SendEvent(e);  // start triggers the connection: startup goes first
    client.Finish();
    ASSERT_TRUE(listener.WaitFor([](const auto& cs) { return cs.size() == 1 && cs[0].Closed; }));
    // two pings before each message on a live connection, one before a finish
    EXPECT_EQ(listener.Types(0), (std::vector<int32_t>{MT_STARTUP, MT_EVENTSTART, MT_PING, MT_PING, MT_EVENTEND,
                                                        MT_PING, MT_EVENT}));
  }
  const auto conns = listener.Connections();
  const auto& m = conns[0].Messages;
  EXPECT_EQ(m[0].Description, "Test monitoring is started");
  EXPECT_EQ(m[0].ExeName, ExecutableFileName());
  EXPECT_EQ(m[0].ProcessId, Integer(::getpid()));
  EXPECT_EQ(m[1].EventID, 1);
  EXPECT_EQ(m[1].SQL, "select 1");
  EXPECT_EQ(m[1].ObjectID, 42);
  EXPECT_EQ(m[4].EventID, 1);
  EXPECT_EQ(m[6].EventType, ET_APPFINISHED);
  EXPECT_EQ(m[6].Description, "Test monitoring is finished");
}

TEST_F(TesmerinClientTest, StartupThatOpensTheConnectionIsSentOnce) {
  TMonitorListener listener;
  ASSERT_TRUE(listener.Ok());
  TTestTesmerin client(listener.Port());
  client.Startup();
  TMonitorEvent e = Event(ET_CONNECT);
  client.SendEventStart(e);
  ASSERT_TRUE(listener.WaitForMessages(0, 4));
  EXPECT_EQ(listener.Types(0), (std::vector<int32_t>{MT_STARTUP, MT_PING, MT_PING, MT_EVENTSTART}));
}

TEST_F(TesmerinClientTest, IdsStartAtOneAndAnEndWithoutIdTakesTheLatest) {
  TMonitorListener listener;
  ASSERT_TRUE(listener.Ok());
  TTestTesmerin client(listener.Port());
  TMonitorEvent a = Event(ET_PREPARE), b = Event(ET_EXECUTE), orphan = Event(ET_MISC);
  client.SendEventStart(a);
  client.SendEventStart(b);
  EXPECT_EQ(a.EventID, 1u);
  EXPECT_EQ(b.EventID, 2u);
  client.SendEventEnd(a);
  client.SendEventEnd(orphan);  // id 0
  // Wrap-safe: past 2^32 - 1 the ids go on at 1, never 0.
  client.SetLastEventID(0xFFFFFFFEu);
  TMonitorEvent c = Event(ET_EXECUTE), d = Event(ET_EXECUTE);
  client.SendEventStart(c);
  client.SendEventStart(d);
  EXPECT_EQ(c.EventID, 0xFFFFFFFFu);
  EXPECT_EQ(d.EventID, 1u);
  ASSERT_TRUE(listener.WaitFor([](const auto& cs) {
    return cs.size() == 1 && std::count_if(cs[0].Messages.begin(), cs[0].Messages.end(),
                                           [](const auto& m) { return m.Type != MT_PING; }) == 7;
  }));
  std::vector<std::pair<int32_t, int32_t>> pairs;
  const auto conns = listener.Connections();
  for (const auto& m : conns[0].Messages)
    if (m.Type == MT_EVENTSTART || m.Type == MT_EVENTEND) pairs.emplace_back(m.Type, m.EventID);
  EXPECT_EQ(pairs, (std::vector<std::pair<int32_t, int32_t>>{
                       {MT_EVENTSTART, 1}, {MT_EVENTSTART, 2}, {MT_EVENTEND, 1}, {MT_EVENTEND, 2},
                       {MT_EVENTSTART, -1}, {MT_EVENTSTART, 1}}));
}

TEST_F(TesmerinClientTest, LoneFinishConnectsNothing) {
  TMonitorListener listener;
  ASSERT_TRUE(listener.Ok());
  TTestTesmerin client(listener.Port());
  client.Finish();
  TMonitorEvent e = Event(ET_EXECUTE);
  client.SendEventStart(e);
  // Had the finish connected, its connection (startup, finish, closed) would come first.
  ASSERT_TRUE(listener.WaitForMessages(0, 2));
  EXPECT_EQ(listener.Types(0), (std::vector<int32_t>{MT_STARTUP, MT_EVENTSTART}));
  EXPECT_EQ(listener.ConnectionCount(), 1u);
}

TEST_F(TesmerinClientTest, ReconnectsAfterALostConnectionWithStartupFirst) {
  TMonitorListener listener;
  ASSERT_TRUE(listener.Ok());
  TTestTesmerin client(listener.Port());
  client.SetReconnectTimeout(100);
  TMonitorEvent e = Event(ET_EXECUTE);
  client.SendEventStart(e);
  ASSERT_TRUE(listener.WaitForMessages(0, 2));
  listener.DropConnections();
  // Messages written into the dead connection are lost; keep sending until
  // a new connection comes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (listener.ConnectionCount() < 2 && std::chrono::steady_clock::now() < deadline) {
    TMonitorEvent more = Event(ET_EXECUTE);
    client.SendEventStart(more);
    listener.WaitForConnections(2, 20);
  }
  // Even when the first ping still went into the dead connection and the
  // second found it gone, the new connection starts with the startup message.
  ASSERT_TRUE(listener.WaitForMessages(1, 2));
  const auto types = listener.Types(1);
  EXPECT_EQ(types[0], MT_STARTUP);
  EXPECT_EQ(Without(types, MT_PING)[1], MT_EVENTSTART);
}

TEST_F(TesmerinClientTest, ConnectsAgainAfterReconnectTimeoutWhenTheMonitorAppears) {
  const int port = test::UnusedPort();
  TTestTesmerin client(port);
  client.SetReconnectTimeout(100);
  TMonitorEvent first = Event(ET_EXECUTE);
  client.SendEventStart(first);  // refused; the ones within 100 ms are discarded
  TMonitorListener listener(port);
  ASSERT_TRUE(listener.Ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (listener.ConnectionCount() == 0 && std::chrono::steady_clock::now() < deadline) {
    TMonitorEvent more = Event(ET_EXECUTE);
    client.SendEventStart(more);
    listener.WaitForConnections(1, 20);
  }
  ASSERT_TRUE(listener.WaitForMessages(0, 2));
  EXPECT_EQ(listener.Types(0)[0], MT_STARTUP);
}

TEST_F(TesmerinClientTest, FullRingDropsNewMessagesWhileTheSenderIsHeld) {
  TMonitorListener listener;
  ASSERT_TRUE(listener.Ok());
  TTestTesmerin client(listener.Port(), /*held=*/true);
  for (int i = 0; i < 2000; ++i) {
    TMonitorEvent e = Event(ET_EXECUTE, "select " + std::to_string(i));
    client.SendEventStart(e);
  }
  EXPECT_EQ(client.DroppedCount(), 1000u);  // 1001 slots keep 1000
  client.Release();
  ASSERT_TRUE(listener.WaitFor([](const auto& cs) {
    return cs.size() == 1 && std::count_if(cs[0].Messages.begin(), cs[0].Messages.end(),
                                           [](const auto& m) { return m.Type == MT_EVENTSTART; }) == 1000;
  }));
  const auto starts = Without(Without(listener.Types(0), MT_PING), MT_STARTUP);
  EXPECT_EQ(starts.size(), 1000u);
  // The first 1000 were kept, in order.
  int32_t expected = 1;
  const auto conns = listener.Connections();
  for (const auto& m : conns[0].Messages)
    if (m.Type == MT_EVENTSTART) {
      EXPECT_EQ(m.EventID, expected++);
    }
}

TEST_F(TesmerinClientTest, ByteBudgetDropsLargeMessagesBeforeTheRingIsFull) {
  TTestTesmerin client(test::UnusedPort(), /*held=*/true);
  const String big(1 << 20, 'x');
  int accepted = 0;
  for (int i = 0; i < 80; ++i) {
    TMonitorEvent e = Event(ET_EXECUTE, big);
    const UInt64 dropped = client.DroppedCount();
    client.SendEventStart(e);
    if (client.DroppedCount() == dropped) ++accepted;
  }
  EXPECT_GE(accepted, 60);
  EXPECT_LT(accepted, 64);  // each counts a little over 1 MB against 64 MB
  EXPECT_LE(client.QueuedBytes(), QueuedBytesBudget);
  // A small one still fits.
  TMonitorEvent small = Event(ET_EXECUTE, "x");
  const UInt64 dropped = client.DroppedCount();
  client.SendEventStart(small);
  EXPECT_EQ(client.DroppedCount(), dropped);
}

TEST(TesmerinClientSwitchTest, OffQueuesNothingAndMakesNoThreadOrConnection) {
  TMonitorListener listener;
  ASSERT_TRUE(listener.Ok());
  ASSERT_FALSE(TesmerinEnabled());  // off by default
  TTestTesmerin client(listener.Port());
  client.Startup();
  TMonitorEvent e = Event(ET_EXECUTE, "select secret");
  client.SendEvent(e);
  client.Finish();
  EXPECT_FALSE(client.SenderStarted());
  EXPECT_EQ(e.EventID, 0u);
  EXPECT_EQ(listener.ConnectionCount(), 0u);

  // Turned on, the first connection starts with this event: nothing of the
  // above was waiting in the ring.
  SetTesmerinEnabled(true);
  TMonitorEvent later = Event(ET_EXECUTE, "select later");
  client.SendEventStart(later);
  SetTesmerinEnabled(false);
  ASSERT_TRUE(listener.WaitForMessages(0, 2));
  const auto m = listener.Connections()[0].Messages;
  EXPECT_EQ(m[0].Type, MT_STARTUP);
  EXPECT_EQ(m[1].SQL, "select later");
  EXPECT_EQ(m[1].EventID, 1);
}

TEST_F(TesmerinClientTest, ShutdownWithASilentListenerEndsWithinTheDrainBound) {
  TMonitorListener listener(0, /*reading=*/false);
  ASSERT_TRUE(listener.Ok());
  std::chrono::steady_clock::time_point start;
  {
    TTestTesmerin client(listener.Port());
    client.SetSendTimeout(0);  // no send time-out: a write would wait forever
    const String big(100000, 'x');
    for (int i = 0; i < 300; ++i) {
      TMonitorEvent e = Event(ET_EXECUTE, big);
      client.SendEventStart(e);
    }
    ASSERT_TRUE(listener.WaitForConnections(1));
    start = std::chrono::steady_clock::now();
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(ShutdownDrainTimeout + 3000));
}

TEST_F(TesmerinClientTest, ShutdownEndsAConnectThatHangs) {
  // A listener that never accepts, its backlog filled: a new connect hangs
  // in the kernel's retries for minutes.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  std::chrono::steady_clock::time_point start;
  {
    TTestTesmerin client(ntohs(a.sin_port));
    TMonitorEvent e = Event(ET_EXECUTE);
    client.SendEventStart(e);
    // The shutdown comes once the sender waits in its connect.
    EXPECT_TRUE(client.WaitUntilSenderParked());
    start = std::chrono::steady_clock::now();
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(ShutdownDrainTimeout + 3000));
  for (int f : fillers) ::close(f);
  ::close(fd);
}

TEST(TesmerinClientStartUpTest, ProcessWideClientIsMadeOnceForConcurrentFirstCallers) {
  std::vector<TTesmerin*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = GetTesmerin(); });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (TTesmerin* p : seen) EXPECT_EQ(p, seen[0]);
  // Whether its sender runs depends on the tests before this one in the
  // same program (the client is the process's); the switch-off tests check
  // that no thread starts.
}

// Back to back, the sender rarely sleeps; paced, it falls asleep between
// messages about as often as it is woken, and a lost wake-up would leave
// the last messages in the ring.
TEST(TesmerinClientThreads, ManyThreadsQueueWhileTheSenderSends) {
  struct Case {
    int Threads, Each, PauseUs;
  };
  for (const Case c : {Case{8, 100, 0}, Case{3, 150, 60}}) {
    SCOPED_TRACE(c.PauseUs);
    SetTesmerinEnabled(true);
    TMonitorListener listener;
    ASSERT_TRUE(listener.Ok());
    std::set<Cardinal> ids;
    {
      TTestTesmerin client(listener.Port());
      std::vector<std::vector<Cardinal>> got(size_t(c.Threads));
      std::vector<std::thread> threads;
      for (int t = 0; t < c.Threads; ++t)
        threads.emplace_back([&, t] {
          for (int i = 0; i < c.Each; ++i) {
            TMonitorEvent e = Event(ET_EXECUTE, "select " + std::to_string(i));
            client.SendEvent(e);
            got[size_t(t)].push_back(e.EventID);
            if (c.PauseUs) std::this_thread::sleep_for(std::chrono::microseconds(c.PauseUs * (i % 3)));
          }
        });
      for (auto& t : threads) t.join();
      for (const auto& g : got) ids.insert(g.begin(), g.end());
      const UInt64 dropped = client.DroppedCount();
      const size_t expected = size_t(2 * c.Threads * c.Each) - dropped;
      ASSERT_TRUE(listener.WaitFor([expected](const auto& cs) {
        size_t n = 0;
        for (const TMonitorConnection& conn : cs)
          for (const auto& m : conn.Messages) n += m.Type == MT_EVENTSTART || m.Type == MT_EVENTEND;
        return n == expected;
      }));
    }
    SetTesmerinEnabled(false);
    EXPECT_EQ(ids.size(), size_t(c.Threads * c.Each));  // every id given out once
    for (const TMonitorConnection& conn : listener.Connections()) EXPECT_FALSE(conn.Garbled);
  }
}

}  // namespace
}  // namespace varnoth
