// The tunnel's threads: a close from another thread ends a read that waits
// at the script, and connect attempts end when the script never answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/CRVioHttp.h"
#include "tests/net/TunnelPeer.h"
#include "tests/support/TestDb.h"

namespace varnoth {
namespace {

using Clock = std::chrono::steady_clock;

TEST(CRVioHttpThreads, CloseFromAnotherThreadEndsAWaitingRead) {
  VARNOTH_REQUIRE_DB(cfg);
  nettest::TTunnelPeerOptions o;
  o.DbHost = cfg.host;
  o.DbPort = cfg.port;
  nettest::TTunnelPeer peer(o);
  THttpOptions http;
  http.Url = peer.Url();
  TCRVioHttp vio(nullptr, &http, nullptr, cfg.host, Integer(cfg.port), ivIPv4);
  vio.SetTimeout(10);
  vio.Connect();
  ASSERT_TRUE(vio.Connected());
  EXPECT_GT(vio.PortID(), 0);
  // The greeting, then nothing more: the next read waits at the script.
  Byte buf[4096];
  ASSERT_GT(vio.ReadNoWait(buf, 0, sizeof buf), 0) << vio.LastError();
  std::atomic<bool> done{false};
  Integer n = -1;
  const size_t reads = peer.Count('r');
  std::thread reader([&] {
    n = vio.ReadNoWait(buf, 0, sizeof buf);
    done = true;
  });
  // Its request at the script, the read waits: there is nothing to read.
  EXPECT_TRUE(peer.WaitCount('r', reads + 1));
  EXPECT_FALSE(done);
  const auto closing = Clock::now();
  vio.Close();
  reader.join();
  EXPECT_EQ(n, 0);
  EXPECT_LT(Clock::now() - closing, std::chrono::seconds(5));
  EXPECT_FALSE(vio.Connected());
  EXPECT_EQ(peer.Count('x'), 1u);
}

// The script's host takes the connect request and never answers anything:
// every attempt's connect request is aborted at the time limit and its
// thread joined, so Connect ends.
TEST(CRVioHttpThreads, ConnectEndsWhenTheScriptNeverAnswers) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 64), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  THttpOptions http;
  http.Url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/t.php";
  TCRVioHttp vio(nullptr, &http, nullptr, "127.0.0.1", 3306, ivIPv4);
  vio.SetConnectionTimeout(1);
  vio.SetReceiveTimeout(1);
  const auto start = Clock::now();
  try {
    vio.Connect();
    ADD_FAILURE() << "connected to nothing";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.Message(), vio.LastError());
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), vio.LastError());
  }
  EXPECT_FALSE(vio.LastError().empty());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  ::close(listener);
}

}  // namespace
}  // namespace varnoth
