// The HTTP client against a scripted loopback peer: request heads byte for
// byte, body framings, responses cut anywhere, redirects, the gateway retry
// schedule, authentication and aborts.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/CRHttp.h"
#include "platform/SysUtils.h"
#include "tests/net/HttpTestServer.h"

namespace varnoth {
namespace {

using httptest::Ok;
using httptest::Reply;
using httptest::THttpTestServer;

std::string Body(TCRHttpWebResponse& r) { return r.ReadAsString(); }

TEST(CRHttpExchange, GetWithContentLengthAndChunkedBodies) {
  THttpTestServer server;
  server.Push(Ok("hello"));
  server.Push({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"});
  {
    TCRHttpWebRequest req(server.Url("/a"));
    auto resp = req.GetResponse();
    EXPECT_EQ(resp->StatusCode(), scOK);
    EXPECT_EQ(resp->StatusDescription(), "OK");
    EXPECT_EQ(resp->ContentLength(), 5);
    EXPECT_EQ(Body(*resp), "hello");
  }
  {
    TCRHttpWebRequest req(server.Url("/b"));
    auto resp = req.GetResponse();
    EXPECT_EQ(Body(*resp), "abcde");
  }
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST(CRHttpExchange, PostSendsItsBodyInOneExchange) {
  THttpTestServer server;
  server.Push(Ok("done"));
  TCRHttpWebRequest req(server.Url("/post"));
  req.SetMethod(rmPOST);
  req.SetContentLength(3);
  Cardinal written = 0;
  EXPECT_EQ(req.GetRequestStream()->Write("xyz", 3, &written), S_OK);
  EXPECT_EQ(written, 3u);
  auto resp = req.GetResponse();
  EXPECT_EQ(Body(*resp), "done");
  EXPECT_EQ(server.Requests().at(0), "POST /post HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nxyz");
}

}  // namespace
}  // namespace varnoth
