// The keep-alive pool as requests use it: connects counted at a loopback peer.
#include <gtest/gtest.h>

#include <string>

#include "net/CRHttp.h"
#include "net/CRHttpPool.h"
#include "tests/net/CRHttpPoolPeer.h"

namespace varnoth {
namespace {

using pooltest::TKeepAlivePeer;
using pooltest::TReply;

class CRHttpPoolRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { CRHttpPool::ClearPoolManager(); }
  void TearDown() override { CRHttpPool::ClearPoolManager(); }

  // One GET read to its end; the response is freed before this returns.
  static std::string Get(const TKeepAlivePeer& Peer, const String& Group, const std::string& Path = "/") {
    TCRHttpWebRequest request("http://127.0.0.1:" + std::to_string(Peer.Port()) + Path);
    request.SetConnectionGroupName(Group);
    return request.GetResponse()->ReadAsString();
  }
};

TEST_F(CRHttpPoolRequestTest, KeepAliveRequestsWithAGroupNameShareOneConnection) {
  struct Case {
    const char* name;
    String group;
    int connects;
  };
  const Case cases[] = {
      {"group name", "group", 1},
      {"no group name", "", 10},
  };
  for (const Case& c : cases) {
    TKeepAlivePeer peer;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Get(peer, c.group), "OK") << c.name;
    EXPECT_EQ(peer.WaitAccepted(c.connects), c.connects) << c.name;
    EXPECT_EQ(peer.Requests(), 10) << c.name;
    CRHttpPool::ClearPoolManager();
  }
}

TEST_F(CRHttpPoolRequestTest, RedirectsAndGatewayErrorsDropTheirConnection) {
  // The first exchange ends with the status; the request then repeats or
  // follows it on a new connection, which serves the next request again.
  const char* const statuses[] = {"301 Moved Permanently", "302 Found", "502 Bad Gateway", "503 Service Unavailable",
                                  "504 Gateway Timeout"};
  for (const char* status : statuses) {
    TKeepAlivePeer peer([&](const std::string&, int Request) {
      if (Request > 0) return pooltest::Ok();
      return TReply{std::string("HTTP/1.1 ") + status + "\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n"};
    });
    EXPECT_EQ(Get(peer, "group"), "OK") << status;
    EXPECT_EQ(Get(peer, "group"), "OK") << status;
    EXPECT_EQ(peer.Requests(), 3) << status;
    EXPECT_EQ(peer.WaitAccepted(2), 2) << status;
    CRHttpPool::ClearPoolManager();
  }
}

TEST_F(CRHttpPoolRequestTest, AResponseFreedBeforeItsBodyEndedDoesNotLeaveBytesForTheNext) {
  struct Case {
    const char* name;
    std::string first;
    int connects;
  };
  const std::string big(3 << 20, 'x');
  const Case cases[] = {
      // Small enough to read to its end on free: the connection serves again.
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n", 1},
      // Too large to drain: closed instead of pooled with bytes unread.
      {"large", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, 2},
  };
  for (const Case& c : cases) {
    TKeepAlivePeer peer([&](const std::string&, int Request) { return Request == 0 ? TReply{c.first} : pooltest::Ok(); });
    {
      TCRHttpWebRequest request("http://127.0.0.1:" + std::to_string(peer.Port()) + "/");
      request.SetConnectionGroupName("group");
      std::unique_ptr<TCRHttpWebResponse> response = request.GetResponse();
      char piece[2];
      EXPECT_EQ(response->Read(piece, 0, 2), 2) << c.name;
    }
    EXPECT_EQ(Get(peer, "group"), "OK") << c.name;
    EXPECT_EQ(peer.WaitAccepted(c.connects), c.connects) << c.name;
    CRHttpPool::ClearPoolManager();
  }
}

TEST_F(CRHttpPoolRequestTest, AConnectionItsServerClosedIsReplacedWithoutAnError) {
  TKeepAlivePeer peer;
  EXPECT_EQ(Get(peer, "group"), "OK");
  peer.CloseAll();
  ASSERT_EQ(peer.WaitOpen(0), 0);
  EXPECT_EQ(Get(peer, "group"), "OK");
  EXPECT_EQ(peer.WaitAccepted(2), 2);
}

}  // namespace
}  // namespace varnoth
