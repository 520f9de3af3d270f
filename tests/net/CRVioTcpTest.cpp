#include "net/CRVioTcp.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "net/CRVioTcpSSL.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/ThreadParking.h"

namespace varnoth {
namespace {

// A listening socket on a loopback address; Accept hands out the server end.
struct Listener {
  explicit Listener(int family, int backlog = 8) {
    fd = ::socket(family, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage a{};
    socklen_t len;
    if (family == AF_INET6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = in6addr_loopback;
      len = sizeof *a6;
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
      a4->sin_family = AF_INET;
      a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a4;
    }
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd, backlog) == 0;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  ~Listener() {
    for (int c : accepted) ::close(c);
    ::close(fd);
  }
  int Accept() {
    const int c = ::accept(fd, nullptr, nullptr);
    accepted.push_back(c);
    return c;
  }
  int fd;
  int port = 0;
  bool ok = false;
  std::vector<int> accepted;
};

TEST(TCRVioTcp, ConnectsOverBothFamiliesAndMovesBytes) {
  for (int family : {AF_INET, AF_INET6}) {
    Listener l(family);
    if (!l.ok) {
      EXPECT_EQ(family, AF_INET6) << "no IPv4 loopback";
      continue;  // a machine without ::1
    }
    TCRVioTcp vio(family == AF_INET6 ? "::1" : "127.0.0.1", l.port, family == AF_INET6 ? ivIPv6 : ivIPv4);
    vio.Connect();
    EXPECT_TRUE(vio.Connected());
    EXPECT_EQ(vio.RemoteSockAddr().ss_family, family);
    const int peer = l.Accept();
    EXPECT_FALSE(vio.WaitForData(0));
    const std::string hello(100, 'h');
    ASSERT_EQ(::send(peer, hello.data(), hello.size(), 0), 100);
    EXPECT_TRUE(vio.WaitForData(5));
    char buf[100];
    EXPECT_EQ(vio.Read(buf, 0, 4), 4);  // the rest waits in the read-ahead buffer
    EXPECT_EQ(vio.Read(buf, 4, 96), 96);
    EXPECT_EQ(std::string(buf, 100), hello);
    EXPECT_EQ(vio.Write("pong", 0, 4), 4);
    char back[4];
    EXPECT_EQ(::recv(peer, back, 4, MSG_WAITALL), 4);
    ::close(peer);
    l.accepted.clear();
    EXPECT_EQ(vio.Read(buf, 0, 10), 0);  // the peer closed: short, no error
    EXPECT_EQ(vio.LastErrorCode(), 0);
  }
}

// What a connected client socket carries: no Nagle delay, keep-alive probes
// after 15 s idle and then every second, the 30 s receive time-out and no
// send time-out by default; a setting changed while open applies at once.
TEST(TCRVioTcp, ConnectedSocketOptions) {
  Listener l(AF_INET);
  TCRVioTcp vio("127.0.0.1", l.port);
  vio.Connect();
  const int sd = int(vio.GetSocket());
  auto opt = [sd](int level, int name) {
    int v = -1;
    socklen_t len = sizeof v;
    ::getsockopt(sd, level, name, &v, &len);
    return v;
  };
  auto seconds = [sd](int name) {
    timeval tv{};
    socklen_t len = sizeof tv;
    ::getsockopt(sd, SOL_SOCKET, name, &tv, &len);
    return tv.tv_sec;
  };
  EXPECT_EQ(opt(IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(opt(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(opt(IPPROTO_TCP, TCP_KEEPIDLE), 15);
  EXPECT_EQ(opt(IPPROTO_TCP, TCP_KEEPINTVL), 1);
  EXPECT_EQ(seconds(SO_RCVTIMEO), 30);
  EXPECT_EQ(seconds(SO_SNDTIMEO), 0);
  vio.SetReceiveTimeout(10);
  EXPECT_EQ(seconds(SO_RCVTIMEO), 10);
  EXPECT_THROW(vio.SetPort(1), SocketException);
  EXPECT_EQ(vio.Port(), l.port);
}

TEST(TCRVioTcp, EmptyHostIsLocalhost) {
  Listener l(AF_INET);
  TCRVioTcp vio("", l.port);
  vio.Connect();
  EXPECT_EQ(vio.Host(), "localhost");
}

TEST(TCRVioTcp, RefusedPortTextNamesHostAndCode) {
  TCRVioTcp vio("127.0.0.1", nettest::FreeLoopbackPort());
  EXPECT_FALSE(vio.TryConnect());
  EXPECT_EQ(vio.LastErrorCode(), 111);
  EXPECT_EQ(vio.LastError(),
            "Cannot connect to server on host '127.0.0.1':\r\nConnection refused.\r\nSocket Error Code: 111($6F)");
  try {
    vio.Connect();
    FAIL();
  } catch (const SocketException& e) {
    EXPECT_EQ(e.ErrorCode(), 111);
    EXPECT_EQ(e.Message(), vio.LastError());
  }
}

TEST(TCRVioTcp, ClosedStreamRaisesOnReadButNotOnWrite) {
  Listener l(AF_INET);
  TCRVioTcp vio("127.0.0.1", l.port);
  vio.Connect();
  EXPECT_THROW(vio.SetPort(1), SocketException);
  EXPECT_EQ(vio.Port(), l.port);
  EXPECT_EQ(vio.LastError(), "Cannot change port for the active connection");
  vio.Close();
  vio.Close();
  char buf[4];
  try {
    vio.ReadNoWait(buf, 0, 4);
    FAIL();
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), "Socket not connected");
  }
  EXPECT_THROW(vio.WaitForData(0), SocketException);
  EXPECT_EQ(vio.Write("x", 0, 1), 0);
  EXPECT_EQ(vio.LastError(), "Error on data writing to the connection: Invalid socket");
  vio.SetPort(l.port + 0);  // allowed again once closed
}

TEST(TCRVioTcp, ReceiveTimeoutEndsAWaitingRead) {
  Listener l(AF_INET);
  TCRVioTcp vio("127.0.0.1", l.port);
  vio.Connect();
  vio.SetReceiveTimeout(1);
  const auto t0 = std::chrono::steady_clock::now();
  char buf[4];
  EXPECT_EQ(vio.ReadNoWait(buf, 0, 4), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  EXPECT_EQ(vio.LastError().rfind("Error on data reading from the connection:\r\n", 0), 0u) << vio.LastError();
  EXPECT_NE(vio.LastErrorCode(), 0);
}

TEST(TCRVioTcpThreads, CloseFromAnotherThreadWakesABlockedRead) {
  Listener l(AF_INET);
  TCRVioTcp vio("127.0.0.1", l.port);
  vio.SetReceiveTimeout(0);
  vio.Connect();
  const pid_t reader = testing::ThreadId();
  std::chrono::steady_clock::time_point closed;
  std::thread closer([&] {
    // A close before the read waits would have nothing to wake.
    EXPECT_TRUE(testing::WaitUntilParked(reader));
    closed = std::chrono::steady_clock::now();
    vio.Close();
  });
  char buf[4];
  // The read wakes with a short count, or, when it asks again after the
  // close, with the closed-socket error.
  try {
    EXPECT_EQ(vio.Read(buf, 0, 4), 0);
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), "Socket not connected");
  }
  const auto woke = std::chrono::steady_clock::now();
  closer.join();
  EXPECT_LT(woke - closed, std::chrono::seconds(5));
}

// Closing while another thread reads in a loop: the reader gets only its
// peer's bytes, never those of a file that took over the closed number
// (another thread opens and fills socket pairs all along to take it).
TEST(TCRVioTcpStress, CloseWhileAnotherThreadReads) {
  Listener l(AF_INET, 64);
  ASSERT_TRUE(l.ok);
  std::atomic<bool> stop{false};
  std::thread intruder([&] {
    while (!stop) {
      int sv[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) continue;
      ::send(sv[0], "X", 1, MSG_NOSIGNAL);
      ::send(sv[1], "X", 1, MSG_NOSIGNAL);
      ::close(sv[0]);
      ::close(sv[1]);
    }
  });
  const std::string payload(16384, 'a');
  std::atomic<int> foreign{0};
  for (int round = 0; round < 100; ++round) {
    TCRVioTcp vio("127.0.0.1", l.port);
    vio.SetReceiveTimeout(0);
    vio.Connect();
    const int peer = l.Accept();
    ASSERT_EQ(::send(peer, payload.data(), payload.size(), 0), ssize_t(payload.size()));
    std::thread reader([&] {
      char buf[64];
      try {
        for (Integer n; (n = vio.ReadNoWait(buf, 0, sizeof buf)) > 0;)
          foreign += Integer(std::count_if(buf, buf + n, [](char c) { return c != 'a'; }));
      } catch (const SocketException&) {
        // closed between two reads
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(round % 10 * 50));
    vio.Close();
    reader.join();
  }
  stop = true;
  intruder.join();
  EXPECT_EQ(foreign, 0);
}

TEST(TCRVioTcp, ConnectionTimeoutAgainstAFullBacklog) {
  // A listener that never accepts and has a full queue drops further
  // connection requests: the connect can only end by the time-out.
  Listener l(AF_INET, 0);
  std::vector<std::unique_ptr<TCRVioTcp>> fillers;
  for (int i = 0; i < 4; ++i) {
    auto f = std::make_unique<TCRVioTcp>("127.0.0.1", l.port);
    f->SetConnectionTimeout(1);
    if (!f->TryConnect()) break;
    fillers.push_back(std::move(f));
  }
  TCRVioTcp vio("127.0.0.1", l.port);
  vio.SetConnectionTimeout(1);
  const auto t0 = std::chrono::steady_clock::now();
  if (vio.TryConnect()) GTEST_SKIP() << "this kernel accepted beyond the backlog";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(vio.LastError(), "Cannot connect to server on host '127.0.0.1': Connection timed out");
  EXPECT_EQ(vio.LastErrorCode(), 0);
  EXPECT_FALSE(vio.Connected());
}

TEST(TCRVioTcp, ServerSideBindsListensAndAccepts) {
  TCRVioTcp server;
  server.SetBindAddress("127.0.0.1");
  server.SetPort(0);
  server.Bind();
  server.Listen(4);
  const auto& addr = reinterpret_cast<const sockaddr_in&>(server.RemoteSockAddr());
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(int(server.GetSocket()), reinterpret_cast<sockaddr*>(&bound), &len);
  EXPECT_EQ(addr.sin_family, AF_INET);

  TCRVioTcp client("127.0.0.1", ntohs(bound.sin_port));
  client.Connect();
  bool called = false;
  server.BeginAccept([&] { called = true; });
  EXPECT_TRUE(called);
  EXPECT_THROW(server.BeginAccept(nullptr), SocketException);  // one accepted stream at a time
  std::unique_ptr<TCRVioTcp> peer = server.EndAccept();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->GetSocketOption(IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(client.Write("ping", 0, 4), 4);
  char buf[4];
  EXPECT_EQ(peer->Read(buf, 0, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_THROW(server.EndAccept(), SocketException);

  TCRVioTcp clash;
  clash.SetBindAddress("127.0.0.1");
  clash.SetPort(ntohs(bound.sin_port));
  try {
    clash.Bind();
    FAIL();
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message().rfind("Cannot bind to address '127.0.0.1':\r\nAddress already in use.", 0), 0u)
        << e.Message();
  }
}

TEST(TCRVioAsyncThreads, SendAndReceiveCompleteThroughCallbacks) {
  Listener l(AF_INET);
  TCRVioTcp vio("127.0.0.1", l.port);
  vio.Connect();
  const int peer = l.Accept();

  std::promise<void> sent;
  vio.BeginSend("hello", 0, 5, [&] { sent.set_value(); });
  EXPECT_THROW(vio.BeginSend("x", 0, 1, nullptr), EInOutError);
  ASSERT_EQ(sent.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(vio.EndSend(), 5);
  EXPECT_THROW(vio.EndSend(), EInOutError);
  char got[5];
  EXPECT_EQ(::recv(peer, got, 5, MSG_WAITALL), 5);

  char buf[16];
  std::promise<void> ready;
  vio.BeginReceive(buf, 0, 16, [&] { ready.set_value(); });
  ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
  ASSERT_EQ(ready.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(vio.EndReceive(), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  vio.Close();
}

TEST(TCRVioAsyncThreads, CloseFromACompletionCallbackDoesNotDeadlock) {
  Listener l(AF_INET);
  TCRVioTcp vio("127.0.0.1", l.port);
  vio.Connect();
  const int peer = l.Accept();
  std::promise<void> closed;
  char buf[4];
  vio.BeginReceive(buf, 0, 4, [&] {
    vio.Close();
    closed.set_value();
  });
  ASSERT_EQ(::send(peer, "z", 1, 0), 1);
  ASSERT_EQ(closed.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  vio.Close();  // a second close from this thread waits for the receive thread, which ends
  EXPECT_FALSE(vio.Connected());
}

// A completion callback closing the stream while its owner closes it too,
// with a send thread and a receive thread alive: every round ends, with
// both threads gone.
TEST(TCRVioAsyncStress, CallbackAndOwnerCloseAtOnce) {
  Listener l(AF_INET, 64);
  ASSERT_TRUE(l.ok);
  for (int round = 0; round < 50; ++round) {
    TCRVioTcp vio("127.0.0.1", l.port);
    vio.Connect();
    const int peer = l.Accept();
    std::promise<void> sent;
    vio.BeginSend("ping", 0, 4, [&] { sent.set_value(); });
    ASSERT_EQ(sent.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    char buf[4];
    vio.BeginReceive(buf, 0, 4, [&] { vio.Close(); });
    ASSERT_EQ(::send(peer, "z", 1, 0), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(round % 5 * 100));
    vio.Close();
    EXPECT_FALSE(vio.Connected());
  }
}

TEST(IsAddressIPv6, LiteralsOnly) {
  EXPECT_TRUE(IsAddressIPv6("::1"));
  EXPECT_TRUE(IsAddressIPv6("fe80::1%eth0"));
  EXPECT_FALSE(IsAddressIPv6("localhost"));
  EXPECT_FALSE(IsAddressIPv6("127.0.0.1"));
  EXPECT_FALSE(IsAddressIPv6(""));
  EXPECT_FALSE(IsAddressIPv6("a b:c"));
}

TEST(TCRVioTcpSSL, HandshakeWithAPlainPeerFailsWithItsText) {
  ASSERT_TRUE(InitSSLLib(true)) << "OpenSSL 3 could not be loaded";
  Listener l(AF_INET);
  TCRVioTcpSSL vio("127.0.0.1", l.port, "", "", "", "", "  ", ivIPv4);
  vio.Connect();
  const int peer = l.Accept();
  ::close(peer);  // the server goes away during the handshake
  l.accepted.clear();
  try {
    vio.SetIsSecure(true);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("SSL_do_handshake = ", 0), 0u) << e.Message();
  }
  EXPECT_FALSE(vio.IsSecure());
}

// A list in which OpenSSL finds no cipher would leave OpenSSL's defaults in
// its place: the switch is refused, naming the list, before any handshake.
TEST(TCRVioTcpSSL, CipherListWithoutAKnownCipherIsRefused) {
  ASSERT_TRUE(InitSSLLib(true)) << "OpenSSL 3 could not be loaded";
  Listener l(AF_INET);
  TCRVioTcpSSL vio("127.0.0.1", l.port, "", "", "", "", "NO-SUCH-CIPHER", ivIPv4);
  vio.Connect();
  ::close(l.Accept());  // a handshake, were one tried, would fail otherwise
  l.accepted.clear();
  try {
    vio.SetIsSecure(true);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "SSL cipher list has no cipher OpenSSL can use: NO-SUCH-CIPHER");
  }
  EXPECT_FALSE(vio.IsSecure());
}

// A process whose TLS library cannot be found learns it when the transport
// is made, with a text that says what to install. Run in a fresh process:
// once loaded, the library stays loaded.
TEST(TCRVioTcpSSLDeathTest, MissingLibraryFailsAtConstruction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SSLLibraryName = "libvarnoth-absent-ssl.so.3";
        try {
          TCRVioTcpSSL vio("127.0.0.1", 1, "", "", "", "", "", ivIPv4);
        } catch (const EOSError& e) {
          std::fprintf(stderr, "%s\n", e.Message().c_str());
          std::exit(InitSSLLib(true) ? 3 : 0);  // still not loaded, and no half-loaded state
        }
        std::exit(2);
      },
      ::testing::ExitedWithCode(0), "OpenSSL client library couldn't be loaded. Please install "
                                    "libvarnoth-absent-ssl.so.3 and libcrypto.so.3");
}

}  // namespace
}  // namespace varnoth
