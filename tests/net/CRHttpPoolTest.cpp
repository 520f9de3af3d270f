#include "net/CRHttpPool.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/net/CRHttpPoolPeer.h"
#include "tests/support/ThreadParking.h"

namespace varnoth {
namespace {

using pooltest::TKeepAlivePeer;

TEST(CRTcpConnectionParametersTest, EqualsComparesTheKeyFieldsOnly) {
  struct Case {
    const char* name;
    std::function<void(TCRTcpConnectionParameters&)> change;
    bool equal;
  };
  const Case cases[] = {
      {"same", [](auto&) {}, true},
      {"group name in other case", [](auto& k) { k.ConnectionGroupName = "GROUP-a"; }, true},
      {"host name in other case", [](auto& k) { k.Hostname = "Example.ORG"; }, true},
      {"Validate is a setting", [](auto& k) { k.Validate = true; }, true},
      {"Timeout is a setting", [](auto& k) { k.Timeout = 99; }, true},
      {"other group name", [](auto& k) { k.ConnectionGroupName = "group-b"; }, false},
      {"no group name", [](auto& k) { k.ConnectionGroupName = ""; }, false},
      {"other host", [](auto& k) { k.Hostname = "example.net"; }, false},
      {"other port", [](auto& k) { k.Port = 8081; }, false},
      {"other IP version", [](auto& k) { k.IPVersion = ivIPv6; }, false},
      {"secure", [](auto& k) { k.IsSecure = true; }, false},
      {"MinPoolSize", [](auto& k) { k.MinPoolSize = 1; }, false},
      {"MaxPoolSize", [](auto& k) { k.MaxPoolSize = 5; }, false},
      {"ConnectionLifeTime", [](auto& k) { k.ConnectionLifeTime = 1000; }, false},
  };
  for (const Case& c : cases) {
    TCRTcpConnectionParameters a, b;
    for (TCRTcpConnectionParameters* k : {&a, &b}) {
      k->ConnectionGroupName = "group-a";
      k->Hostname = "example.org";
      k->Port = 8080;
    }
    c.change(b);
    EXPECT_EQ(a.Equals(&b), c.equal) << c.name;
    EXPECT_EQ(b.Equals(&a), c.equal) << c.name;
  }
  TCRTcpConnectionParameters a;
  EXPECT_FALSE(a.Equals(nullptr));
}

TEST(CRTcpConnectionParametersTest, AssignCopiesEveryFieldAndRefusesOtherClasses) {
  TCRTcpConnectionParameters a;
  a.MinPoolSize = 1;
  a.MaxPoolSize = 7;
  a.ConnectionLifeTime = 9;
  a.Validate = true;
  a.ConnectionGroupName = "g";
  a.Hostname = "h";
  a.Port = 81;
  a.IPVersion = ivIPBoth;
  a.IsSecure = true;
  a.Timeout = 12;
  TCRTcpConnectionParameters b;
  b.Assign(&a);
  EXPECT_TRUE(b.Equals(&a));
  // The settings Equals leaves out are copied too.
  EXPECT_TRUE(b.Validate);
  EXPECT_EQ(b.Timeout, 12);

  TPersistent plain;
  EXPECT_THROW(plain.Assign(&a), EConvertError);
  EXPECT_THROW(b.Assign(&plain), EConvertError);
}

// ---- the pool at a loopback peer ------------------------------------------------------

// A key for a loopback port.
struct Key : TCRTcpConnectionParameters {
  explicit Key(int Port, const String& Group = "group") {
    ConnectionGroupName = Group;
    Hostname = "127.0.0.1";
    this->Port = Port;
    Timeout = 5;
  }
  explicit Key(const TKeepAlivePeer& Peer, const String& Group = "group") : Key(Peer.Port(), Group) {}
};

// Every test starts without a manager and ends by freeing it.
class CRHttpPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { CRHttpPool::ClearPoolManager(); }
  void TearDown() override {
    CRHttpPool::ClearPoolManager();
    CRHttpPool::Timeout = 30000;
    CRHttpPool::ValidatePeriod = 30000;
  }


  // Sends one GET and reads the peer's whole reply, as a request does.
  static std::string Exchange(ICRTcpConnection& Connection) {
    static const char request[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    TCRVio* vio = Connection.Vio();
    EXPECT_EQ(vio->Write(request, 0, Integer(sizeof request - 1)), Integer(sizeof request - 1));
    const std::string expected = pooltest::Ok().Bytes;
    std::string reply(expected.size(), '\0');
    EXPECT_EQ(vio->Read(reply.data(), 0, Integer(reply.size())), Integer(reply.size()));
    return reply;
  }

  // What a response does with its connection when freed after the body ended.
  static void Return(const ICRTcpConnectionPtr& Connection) {
    ASSERT_NE(Connection->Pool(), nullptr);
    Connection->Pool()->PutConnection(Connection.get());
  }
  // What a request ending with a redirect or a gateway error does with its
  // pooled connection.
  static void DisconnectPooled(const ICRTcpConnectionPtr& Connection) {
    TCRTcpConnectionPool* pool = Connection->Pool();
    ASSERT_NE(pool, nullptr);
    Connection->SetIsValid(false);
    pool->Invalidate();
    pool->PutConnection(Connection.get());
  }

  // Waits until the connection's transport became readable (its peer closed
  // or sent bytes), at most a few seconds.
  static bool WaitReadable(ICRTcpConnection& Connection) {
    return Connection.Vio()->WaitForData(5);
  }
};

TEST_F(CRHttpPoolTest, KeepAliveExchangesWithOneKeyUseOneConnection) {
  TKeepAlivePeer peer;
  Key key(peer);
  ICRTcpConnection* first = nullptr;
  for (int i = 0; i < 20; ++i) {
    ICRTcpConnectionPtr c = TCRTcpConnectionPoolManager::GetConnection(key);
    if (!first) first = c.get();
    EXPECT_EQ(c.get(), first);
    EXPECT_NE(c->Pool(), nullptr);
    EXPECT_EQ(Exchange(*c), pooltest::Ok().Bytes);
    Return(c);
    EXPECT_EQ(c->Pool(), nullptr);
  }
  EXPECT_EQ(peer.WaitAccepted(1), 1);
  EXPECT_EQ(peer.Requests(), 20);
}

TEST_F(CRHttpPoolTest, KeysDecideWhichPoolServes) {
  struct Case {
    const char* name;
    String secondGroup;
    int connects;
  };
  const Case cases[] = {
      {"same group", "group", 1},
      {"group in other case", "GROUP", 1},
      {"other group", "other", 2},
  };
  for (const Case& c : cases) {
    TKeepAlivePeer peer;
    ICRTcpConnectionPtr a = TCRTcpConnectionPoolManager::GetConnection(Key(peer));
    Return(a);
    ICRTcpConnectionPtr b = TCRTcpConnectionPoolManager::GetConnection(Key(peer, c.secondGroup));
    Return(b);
    EXPECT_EQ(peer.WaitAccepted(c.connects), c.connects) << c.name;
    CRHttpPool::ClearPoolManager();
  }
}

TEST_F(CRHttpPoolTest, ADisconnectedConnectionIsDestroyedAndTheOthersAreChecked) {
  TKeepAlivePeer peer;
  Key key(peer);
  ICRTcpConnectionPtr a = TCRTcpConnectionPoolManager::GetConnection(key);
  ICRTcpConnectionPtr b = TCRTcpConnectionPoolManager::GetConnection(key);
  TCRTcpConnectionPool* pool = a->Pool();
  ASSERT_NE(pool, nullptr);
  Return(b);
  // b's transport goes while it is idle: only the check after the
  // invalidation can tell.
  b->Vio()->Close();

  // The request's ending (a redirect, 502..504) disconnects its connection.
  DisconnectPooled(a);
  EXPECT_EQ(a->Pool(), nullptr);
  EXPECT_EQ(a->Vio(), nullptr);
  EXPECT_EQ(pool->TotalConnectionsCount(), 1);

  ICRTcpConnectionPtr c = TCRTcpConnectionPoolManager::GetConnection(key);
  EXPECT_NE(c.get(), b.get());
  EXPECT_EQ(Exchange(*c), pooltest::Ok().Bytes);
  EXPECT_EQ(peer.WaitAccepted(3), 3);
  EXPECT_EQ(pool->TotalConnectionsCount(), 1);
  Return(c);
}

TEST_F(CRHttpPoolTest, AConnectionItsPeerClosedWhileIdleIsNotHandedOut) {
  TKeepAlivePeer peer;
  Key key(peer);
  ICRTcpConnectionPtr a = TCRTcpConnectionPoolManager::GetConnection(key);
  EXPECT_EQ(Exchange(*a), pooltest::Ok().Bytes);
  Return(a);
  peer.CloseAll();
  ASSERT_TRUE(WaitReadable(*a));

  ICRTcpConnectionPtr b = TCRTcpConnectionPoolManager::GetConnection(key);
  EXPECT_NE(b.get(), a.get());
  EXPECT_EQ(Exchange(*b), pooltest::Ok().Bytes);
  EXPECT_EQ(peer.WaitAccepted(2), 2);
  Return(b);
}

TEST_F(CRHttpPoolTest, AConnectionWithUnreadBytesDoesNotGoBack) {
  // A response freed before its body ended leaves bytes behind: the next
  // request would read them as its own reply.
  TKeepAlivePeer peer;
  Key key(peer);
  ICRTcpConnectionPtr a = TCRTcpConnectionPoolManager::GetConnection(key);
  static const char request[] = "GET / HTTP/1.1\r\n\r\n";
  a->Vio()->Write(request, 0, Integer(sizeof request - 1));
  ASSERT_TRUE(WaitReadable(*a));
  TCRTcpConnectionPool* pool = a->Pool();
  Return(a);
  EXPECT_EQ(pool->PooledConnectionsCount(), 0);
  EXPECT_EQ(pool->TotalConnectionsCount(), 0);

  ICRTcpConnectionPtr b = TCRTcpConnectionPoolManager::GetConnection(key);
  EXPECT_EQ(Exchange(*b), pooltest::Ok().Bytes);
  EXPECT_EQ(peer.WaitAccepted(2), 2);
  Return(b);
}

TEST_F(CRHttpPoolTest, AFullPoolWaitsThenFails) {
  TKeepAlivePeer peer;
  Key key(peer);
  key.MaxPoolSize = 2;
  CRHttpPool::Timeout = 200;
  ICRTcpConnectionPtr a = TCRTcpConnectionPoolManager::GetConnection(key);
  ICRTcpConnectionPtr b = TCRTcpConnectionPoolManager::GetConnection(key);
  const auto start = std::chrono::steady_clock::now();
  try {
    TCRTcpConnectionPoolManager::GetConnection(key);
    ADD_FAILURE() << "a third connection";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Maximum connections reached in pool");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
  // Nothing was reserved by the failure: a returned connection serves again.
  Return(b);
  ICRTcpConnectionPtr c = TCRTcpConnectionPoolManager::GetConnection(key);
  EXPECT_EQ(c.get(), b.get());
  EXPECT_EQ(peer.WaitAccepted(2), 2);
  Return(a);
  Return(c);
}

TEST_F(CRHttpPoolTest, AFailedConnectGivesItsPlaceBack) {
  // A port nobody listens on.
  int port;
  {
    TKeepAlivePeer gone;
    port = gone.Port();
  }
  Key key(port);
  key.MaxPoolSize = 1;
  CRHttpPool::Timeout = 100;
  for (int i = 0; i < 3; ++i) {
    try {
      TCRTcpConnectionPoolManager::GetConnection(key);
      ADD_FAILURE() << "connected to a closed port";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message(), "Maximum connections reached in pool") << i;
    }
  }
}

// Accepts connections and closes them at once.
struct TClosingListener {
  TClosingListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this] {
      for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0;) {
        ++accepted;
        ::close(c);
      }
    });
  }
  ~TClosingListener() {
    ::shutdown(fd, SHUT_RDWR);
    thread.join();
    ::close(fd);
  }
  int fd, port;
  std::atomic<int> accepted{0};
  std::thread thread;
};

TEST_F(CRHttpPoolTest, ASecureKeyGivesTlsConnections) {
  // Plain TCP would connect to a server that hangs up at once; TLS fails its
  // handshake there, and the failed connection's place is given back.
  TClosingListener server;
  Key key(server.port);
  key.MaxPoolSize = 1;
  CRHttpPool::Timeout = 100;
  key.IsSecure = false;
  DisconnectPooled(TCRTcpConnectionPoolManager::GetConnection(key));
  key.IsSecure = true;
  for (int i = 0; i < 2; ++i) EXPECT_ANY_THROW(TCRTcpConnectionPoolManager::GetConnection(key)) << i;
  EXPECT_EQ(server.accepted.load(), 3);
}

TEST_F(CRHttpPoolTest, AConnectionPastItsLifeTimeIsNotKept) {
  TKeepAlivePeer peer;
  Key key(peer);
  key.ConnectionLifeTime = 50;
  ICRTcpConnectionPtr a = TCRTcpConnectionPoolManager::GetConnection(key);
  TCRTcpConnectionPool* pool = a->Pool();
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  Return(a);
  EXPECT_EQ(pool->TotalConnectionsCount(), 0);
  EXPECT_EQ(a->Vio(), nullptr);
  ICRTcpConnectionPtr b = TCRTcpConnectionPoolManager::GetConnection(key);
  EXPECT_EQ(peer.WaitAccepted(2), 2);
  Return(b);
}

// ---- threads --------------------------------------------------------------------------

class CRHttpPoolThreads : public CRHttpPoolTest {};

TEST_F(CRHttpPoolThreads, ManyThreadsShareAFewConnections) {
  TKeepAlivePeer peer;
  Key key(peer);
  key.MaxPoolSize = 4;
  // The validator runs beside them (trimming idle connections, so the peer
  // may see more than four connects).
  CRHttpPool::ValidatePeriod = 5;
  constexpr int kThreads = 8, kRounds = 100;
  std::atomic<int> failures{0}, overfull{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        try {
          ICRTcpConnectionPtr c = TCRTcpConnectionPoolManager::GetConnection(key);
          if (c->Pool()->TotalConnectionsCount() > 4) ++overfull;
          if (Exchange(*c) != pooltest::Ok().Bytes) ++failures;
          Return(c);
        } catch (...) {
          ++failures;
        }
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(overfull.load(), 0);
  EXPECT_EQ(peer.Requests(), kThreads * kRounds);
}

TEST_F(CRHttpPoolThreads, AWaiterGetsTheConnectionReturnedByAnotherThread) {
  TKeepAlivePeer peer;
  Key key(peer);
  key.MaxPoolSize = 1;
  CRHttpPool::Timeout = 5000;
  ICRTcpConnectionPtr a = TCRTcpConnectionPoolManager::GetConnection(key);
  const pid_t getter = testing::ThreadId();
  std::thread returner([&] {
    // Returned before the getter waits, it would be taken without a wait.
    EXPECT_TRUE(testing::WaitUntilParked(getter));
    Return(a);
  });
  ICRTcpConnectionPtr b = TCRTcpConnectionPoolManager::GetConnection(key);
  returner.join();
  EXPECT_EQ(b.get(), a.get());
  EXPECT_EQ(peer.WaitAccepted(1), 1);
  Return(b);
}

TEST_F(CRHttpPoolThreads, ClearPoolManagerClosesIdleConnectionsAndJoinsTheThreadAtOnce) {
  TKeepAlivePeer peer;
  ICRTcpConnectionPtr a = TCRTcpConnectionPoolManager::GetConnection(Key(peer));
  ICRTcpConnectionPtr b = TCRTcpConnectionPoolManager::GetConnection(Key(peer));
  Return(a);
  Return(b);
  const auto start = std::chrono::steady_clock::now();
  CRHttpPool::ClearPoolManager();
  // The validation thread sleeps 30 s between passes; it must not be waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(CRHttpPool::PoolManagerListExists());
  EXPECT_EQ(a->Vio(), nullptr);
  EXPECT_EQ(b->Vio(), nullptr);
  EXPECT_EQ(peer.WaitOpen(0), 0);
  // A later request starts afresh.
  ICRTcpConnectionPtr c = TCRTcpConnectionPoolManager::GetConnection(Key(peer));
  EXPECT_EQ(peer.WaitAccepted(3), 3);
  Return(c);
}

TEST_F(CRHttpPoolThreads, TheValidatorDropsOldIdleConnections) {
  TKeepAlivePeer peer;
  Key key(peer);
  key.ConnectionLifeTime = 100;
  CRHttpPool::ValidatePeriod = 20;
  Return(TCRTcpConnectionPoolManager::GetConnection(key));
  ASSERT_EQ(peer.WaitAccepted(1), 1);
  ASSERT_EQ(peer.WaitOpen(1), 1);
  EXPECT_EQ(peer.WaitOpen(0), 0);
  // Its pool went with it; a new one starts.
  Return(TCRTcpConnectionPoolManager::GetConnection(key));
  EXPECT_EQ(peer.WaitAccepted(2), 2);
}

TEST_F(CRHttpPoolThreads, APoolClearedWithConnectionsOutEndsWhenTheyComeBack) {
  TKeepAlivePeer peer;
  ICRTcpConnectionPtr a = TCRTcpConnectionPoolManager::GetConnection(Key(peer));
  TCRTcpConnectionPoolManager::Clear();
  // Its pool is detached, not freed: the connection comes back and is
  // destroyed, and the pool with it (ASan would see a use after free).
  Return(a);
  EXPECT_EQ(a->Vio(), nullptr);
  ICRTcpConnectionPtr b = TCRTcpConnectionPoolManager::GetConnection(Key(peer));
  EXPECT_EQ(peer.WaitAccepted(2), 2);
  Return(b);
}

}  // namespace
}  // namespace varnoth
