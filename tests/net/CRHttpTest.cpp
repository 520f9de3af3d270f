// The HTTP client against a scripted loopback peer: request heads byte for
// byte, body framings, responses cut anywhere, redirects, the gateway retry
// schedule, authentication and aborts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "net/CRHttp.h"
#include "platform/SysUtils.h"
#include "tests/net/HttpTestServer.h"
#include "tests/net/TinyProxy.h"
#include "tests/support/ThreadParking.h"

namespace varnoth {
namespace {

using httptest::Ok;
using httptest::Reply;
using httptest::THttpTestServer;

std::string Body(TCRHttpWebResponse& r) { return r.ReadAsString(); }

// Two requests are made in turn. The server answers with its queued replies in push order, so /a
// gets the counted body and /b the chunked one.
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
  // Host carries the address but not the test server's port, and a GET with no body sends no other
  // header.
  EXPECT_EQ(got[0], "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// Writing exactly ContentLength bytes through the request stream before GetResponse lets the body
// go out right after the head, in the same request.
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

// Fails when f returns. Otherwise it compares the thrown E's what() with text as a std::string,
// and lets other exception types propagate.
template <class E>
void ExpectError(const std::function<void()>& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no error, expected " << text;
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
}

// The request line and header block the peer received, for one setup each.
TEST(CRHttpExchange, RequestHeadsByteForByte) {
  // setup may be null. head is everything the peer got after the request line, body included.
  struct Case {
    const char* name;
    const char* path;
    std::function<void(TCRHttpWebRequest&, const THttpTestServer&)> setup;
    std::string head;  // after the request line
  } const cases[] = {
      {"spaces become plus, Host without port", "/a b/c.txt?q=1 2", nullptr, "Host: 127.0.0.1\r\n\r\n"},
      {"POST with length 0", "/p",
       [](TCRHttpWebRequest& r, const THttpTestServer&) {
         r.SetMethod(rmPOST);
         r.SetContentLength(0);
       },
       "Host: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"},
      {"credentials", "/c",
       [](TCRHttpWebRequest& r, const THttpTestServer&) { r.SetCredentials(TCRNetworkCredential("u", "pw")); },
       "Host: 127.0.0.1\r\nAuthorization: Basic dTpwdw==\r\n\r\n"},
      {"user without password sends nothing", "/c",
       [](TCRHttpWebRequest& r, const THttpTestServer&) { r.SetCredentials(TCRNetworkCredential("u", "")); },
       "Host: 127.0.0.1\r\n\r\n"},
      {"every header in its order", "/all",
       [](TCRHttpWebRequest& r, const THttpTestServer&) {
         // Two Adds of one name keep both lines, and custom headers come after every header the
         // request builds itself.
         r.Headers().Add("X-Extra", "1");
         r.Headers().Add("X-Extra", "2");
         r.SetMethod(rmPUT);
         r.SetContentType("text/plain");
         r.SetContentLength(2);
         // WriteBuf supplies the two body bytes that SetContentLength(2) promises, so GetResponse
         // accepts the PUT.
         r.WriteBuf(TBytes{'h', 'i'});
         r.SetUserAgent("agent");
         r.SetReferer("ref");
         r.SetIfModifiedSince(EncodeDate(1994, 11, 6));
         r.SetFrom("me");
         r.SetExpect("x");
         r.SetCredentials(TCRNetworkCredential("u", "pw"));
         r.SetAccept("*/*");
         r.SetTransferEncoding("identity");
         r.SetDate(EncodeDate(2026, 1, 3) + EncodeTime(1, 2, 3, 0));
         r.SetConnection("keep-alive");
         r.SetCachePolicy(TCRRequestCachePolicy(clNoCacheNoStore));
         r.SetCookies("s=1");
         // SetHost replaces the address in Host. The expected head shows the request writes its
         // headers in its own fixed order, not the order of these setters.
         r.SetHost("vhost");
       },
       "Host: vhost\r\nCache-Control: no-store,no-cache\r\nPragma: no-cache\r\nConnection: keep-alive\r\n"
       "Date: Sat, 03 Jan 2026 01:02:03 GMT\r\nTransfer-Encoding: identity\r\nAccept: */*\r\n"
       "Authorization: Basic dTpwdw==\r\nExpect: x\r\nFrom: me\r\nIf-Modified-Since: Sun, 06 Nov 1994 00:00:00 GMT\r\n"
       "Referer: ref\r\nUser-Agent: agent\r\nCookie: s=1\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
       "X-Extra: 1\r\nX-Extra: 2\r\n\r\nhi"},
      {"reload policy", "/r",
       [](TCRHttpWebRequest& r, const THttpTestServer&) { r.SetCachePolicy(TCRRequestCachePolicy(clReload)); },
       "Host: 127.0.0.1\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n\r\n"},
      {"keep-alive off changes nothing in the head", "/k",
       [](TCRHttpWebRequest& r, const THttpTestServer&) { r.SetKeepAlive(false); }, "Host: 127.0.0.1\r\n\r\n"},
  };
  // A fresh server for each case makes Requests().at(0) this case's request alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    THttpTestServer server;
    server.Push(Ok("x"));
    TCRHttpWebRequest req(server.Url(c.path));
    if (c.setup) c.setup(req, server);
    req.GetResponse()->ReadAsString();
    const std::string got = server.Requests().at(0);
    // The request line, up to and including its first CR LF.
    const std::string line = got.substr(0, got.find("\r\n") + 2);
    std::string target = c.path;
    // Spaces in path and query go out as '+', so "/a b/c.txt?q=1 2" is sent as "/a+b/c.txt?q=1+2".
    std::replace(target.begin(), target.end(), ' ', '+');
    EXPECT_EQ(line, std::string(SRequestMethod[req.Method()]) + " " + target + " HTTP/1.1\r\n");
    EXPECT_EQ(got.substr(line.size()), c.head);
  }
}

// User and password in the URL become the request's credentials and an Authorization header. They
// are left out of the Host value.
TEST(CRHttpExchange, UserAndPasswordInTheUrlBecomeCredentials) {
  THttpTestServer server;
  server.Push(Ok(""));
  TCRHttpWebRequest req("http://u:pw@127.0.0.1:" + std::to_string(server.Port()) + "/");
  req.GetResponse();
  EXPECT_EQ(req.Credentials().UserName(), "u");
  EXPECT_EQ(server.Requests().at(0), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic dTpwdw==\r\n\r\n");
}

// The peer is the proxy: the target is the whole URL, "Port" names the URL's port.
TEST(CRHttpExchange, ThroughAProxyTheTargetIsTheWholeUrl) {
  // The target keeps scheme, host and port. Host has no port, a separate Port header carries it,
  // and Proxy-Authorization comes from the proxy's own credentials.
  THttpTestServer proxy;
  proxy.Push(Ok("via"));
  TCRHttpWebRequest req("http://example.invalid:81/x y?z");
  req.Proxy().SetAddress("127.0.0.1");
  req.Proxy().SetPort(proxy.Port());
  req.Proxy().SetCredentials(TCRNetworkCredential("pu", "pp"));
  EXPECT_EQ(req.GetResponse()->ReadAsString(), "via");
  EXPECT_EQ(proxy.Requests().at(0),
            "GET http://example.invalid:81/x+y?z HTTP/1.1\r\nProxy-Connection: Keep-Alive\r\nHost: example.invalid\r\n"
            "Port: 81\r\nProxy-Authorization: Basic cHU6cHA=\r\n\r\n");
}

// Each case is refused before anything is sent: the default reply would answer any connection, yet
// the server receives no request.
TEST(CRHttpExchange, RefusedRequests) {
  THttpTestServer server;
  server.SetDefault(Ok(""));
  {
    TCRHttpWebRequest req(server.Url());
    req.SetContentLength(0);  // 0 counts as a body
    ExpectError<HttpException>([&] { req.GetResponse(); }, "Cannot send a content-body with the GET verb-type");
    ExpectError<HttpException>([&] { req.GetRequestStream(); }, "Cannot send a content-body with the GET verb-type");
  }
  {
    TCRHttpWebRequest req(server.Url());
    req.SetMethod(rmPOST);
    req.SetContentLength(5);
    req.WriteBuf(TBytes{1, 2, 3});
    // Writing 3 of the 5 promised bytes is refused when the response is asked for.
    ExpectError<HttpException>([&] { req.GetResponse(); },
                               "You must write ContentLength bytes to the request stream before calling GetResponse");
  }
  TCRHttpWebRequest req(server.Url());
  // Content-Length may only be set through its property. The refused Add throws and leaves the
  // collection empty.
  ExpectError<Exception>([&] { req.Headers().Add("content-length", "1"); },
                         "The 'content-length' header must be modified using the appropriate property or method");
  EXPECT_EQ(req.Headers().Count(), 0);
  EXPECT_TRUE(server.Requests().empty());
}

// The peer sends a whole reply one byte at a time and closes after `cut`
// bytes: the client reads the full body or fails with a protocol error.
TEST(CRHttpExchange, RepliesCutAtEveryByte) {
  const std::string replies[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX: y\r\n\r\nhello",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;e=1\r\nhe\r\n3\r\nllo\r\n0\r\nT: v\r\n\r\n",
  };
  for (const auto& full : replies) {
    THttpTestServer server;
    // One reply is queued per cut, from 0 bytes to the whole reply, and they are taken in order by
    // the loop below.
    for (size_t cut = 0; cut <= full.size(); ++cut) server.Push({full.substr(0, cut), 1, true});
    for (size_t cut = 0; cut <= full.size(); ++cut) {
      SCOPED_TRACE(std::to_string(cut));
      TCRHttpWebRequest req(server.Url());
      // Only the uncut reply may give the body. Every shorter one must fail with one of the two
      // protocol errors, never with a wrong or partial body.
      try {
        auto resp = req.GetResponse();
        EXPECT_EQ(resp->ReadAsString(), "hello");
        EXPECT_EQ(cut, full.size());
      } catch (const HttpException& e) {
        const std::string m = e.what();
        EXPECT_TRUE(m == "Protocol error: message is invalid" || m == "Protocol error: message length is invalid") << m;
        EXPECT_LT(cut, full.size());
      }
    }
  }
}

// Three hops: a 302 to /dir/, then a 301 to a relative name, then the body. The cookie and
// credentials follow because the origin stays the same.
TEST(CRHttpExchange, RedirectsFollowLocationAndKeepTheOrigin) {
  THttpTestServer server;
  server.Push({"HTTP/1.1 302 Found\r\nLocation: /dir/\r\nSet-Cookie: s=1; Path=/\r\nContent-Length: 0\r\n\r\n"});
  server.Push({"HTTP/1.1 301 Moved\r\nLocation: third.txt\r\nContent-Length: 0\r\n\r\n"});
  server.Push(Ok("end"));
  TCRHttpWebRequest req(server.Url("/dir/first"));
  req.SetCredentials(TCRNetworkCredential("u", "pw"));
  int connected = 0;
  req.OnConnected = [&](TCRHttpWebRequest*) { ++connected; };
  EXPECT_EQ(req.GetResponse()->ReadAsString(), "end");
  EXPECT_EQ(connected, 4);  // after each of three sends, and once at the end
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 3u);
  // The Set-Cookie's attributes are dropped, and "s=1" goes out as Cookie on the next request,
  // after the Authorization the credentials give.
  EXPECT_EQ(got[1], "GET /dir/ HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic dTpwdw==\r\nCookie: s=1\r\n\r\n");
  // A relative Location is appended to the path of the current URL.
  EXPECT_EQ(got[2].substr(0, got[2].find("\r\n")), "GET /dir/third.txt HTTP/1.1");
  // URL now holds the last address the request was sent to.
  EXPECT_EQ(req.URL(), server.Url("/dir/third.txt"));
}

// A Location on another server drops the credentials, the cookie from Set-Cookie and the one set
// with SetCookies, so the second server sees only Host.
TEST(CRHttpExchange, RedirectToAnotherOriginDropsCredentialsAndCookie) {
  THttpTestServer other;
  other.Push(Ok("there"));
  THttpTestServer server;
  server.Push({"HTTP/1.1 302 Found\r\nLocation: " + other.Url("/x") + "\r\nSet-Cookie: s=1\r\nContent-Length: 0\r\n\r\n"});
  TCRHttpWebRequest req(server.Url("/"));
  req.SetCredentials(TCRNetworkCredential("u", "pw"));
  req.SetCookies("mine=1");
  EXPECT_EQ(req.GetResponse()->ReadAsString(), "there");
  EXPECT_EQ(other.Requests().at(0), "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(req.Credentials().UserName(), "");
}

// A 302 turns the POST into a GET, but the body is still set. The follow-up is therefore refused
// with the GET body error, and the status stays the redirect's 302.
TEST(CRHttpExchange, RedirectedPostBecomesARefusedGet) {
  THttpTestServer server;
  server.Push({"HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n"});
  TCRHttpWebRequest req(server.Url("/"));
  req.SetMethod(rmPOST);
  req.SetContentLength(1);
  req.WriteBuf(TBytes{'x'});
  ExpectError<HttpException>([&] { req.GetResponse(); }, "Cannot send a content-body with the GET verb-type");
  EXPECT_EQ(req.StatusCodeValue(), 302);
}

TEST(CRHttpExchange, EndlessRedirectsStop) {
  THttpTestServer server;
  server.SetDefault({"HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n"});
  TCRHttpWebRequest req(server.Url("/"));
  EXPECT_THROW(req.GetResponse(), HttpException);
  // The first request plus kMaxHttpRedirects follow-ups are sent before the exception.
  EXPECT_EQ(server.Requests().size(), size_t(kMaxHttpRedirects + 1));
}

// 503, 502 and 504 are retried with pauses that grow by 50 ms each time. The three retries wait at
// least 50 + 100 + 150 ms before the fourth reply succeeds.
TEST(CRHttpExchange, GatewayErrorsAreRetriedWithGrowingPauses) {
  {
    THttpTestServer server;
    server.Push({"HTTP/1.1 503\r\nContent-Length: 0\r\n\r\n"});  // no reason phrase: still 503
    server.Push({"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"});
    server.Push({"HTTP/1.1 504 Gateway Timeout\r\nContent-Length: 0\r\n\r\n"});
    server.Push(Ok("finally"));
    TCRHttpWebRequest req(server.Url("/"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(req.GetResponse()->ReadAsString(), "finally");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50 + 100 + 150));
    EXPECT_EQ(server.Requests().size(), 4u);
  }
  THttpTestServer server;
  server.SetDefault({"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"});
  TCRHttpWebRequest req(server.Url("/"));
  const auto start = std::chrono::steady_clock::now();
  ExpectError<HttpException>([&] { req.GetResponse(); }, "Service Unavailable");
  // A server that always answers 503 gets 11 requests, that is ten retries, waiting at least 50 ×
  // (1 + 2 + … + 10) = 50 × 55 ms. The reason phrase then becomes the exception text, and the
  // status and description stay on the request.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50 * 55));
  EXPECT_EQ(server.Requests().size(), 11u);
  EXPECT_EQ(req.StatusCodeValue(), 503);
  EXPECT_EQ(req.StatusDescription(), "Service Unavailable");
}

// Behind a gateway the request may already have run: a body that went out,
// or a request its caller marks so, is sent once and the status is the error.
TEST(CRHttpExchange, GatewayErrorsDoNotRepeatWhatMayHaveRun) {
  // requests is how many exchanges the server should see: 1 means the 502 is the error, 2 means
  // the retry got "again".
  struct Case {
    const char* name;
    bool post, repeat;
    size_t requests;
  };
  const Case cases[] = {
      {"post with a body", true, true, 1},
      {"get marked to run once", false, false, 1},
      {"plain get", false, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THttpTestServer server;
    server.Push({"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"});
    server.Push(Ok("again"));
    TCRHttpWebRequest req(server.Url("/"));
    // In the POST case repeat stays true, yet the written body alone keeps it to one exchange.
    req.SetRepeatOnGatewayError(c.repeat);
    if (c.post) {
      req.SetMethod(rmPOST);
      req.SetContentLength(2);
      Cardinal written = 0;
      req.GetRequestStream()->Write("w1", 2, &written);
    }
    if (c.requests == 1)
      ExpectError<HttpException>([&] { req.GetResponse(); }, "Bad Gateway");
    else
      EXPECT_EQ(req.GetResponse()->ReadAsString(), "again");
    EXPECT_EQ(server.Requests().size(), c.requests);
  }
}

// The 401 calls OnAuthenticationNeeded once, between the two OnConnected calls, and its reason
// phrase becomes the exception text.
TEST(CRHttpExchange, UnauthorizedCallsItsEventOnceBeforeTheError) {
  THttpTestServer server;
  server.Push({"HTTP/1.1 401 Unauthorized\r\nContent-Length: 4\r\n\r\ndeny"});
  TCRHttpWebRequest req(server.Url("/"));
  std::vector<std::string> events;
  req.OnAuthenticationNeeded = [&](TCRHttpWebRequest* r) { events.push_back("auth " + IntToStr(r->StatusCodeValue())); };
  req.OnConnected = [&](TCRHttpWebRequest*) { events.push_back("connected"); };
  ExpectError<HttpException>([&] { req.GetResponse(); }, "Unauthorized");
  EXPECT_EQ(events, (std::vector<std::string>{"connected", "auth 401", "connected"}));
  EXPECT_EQ(req.StatusCode(), scUnauthorized);
}

// The reply is a status line with no line end before the close, so no status is read. The code
// stays 0 and the description takes the exception message.
TEST(CRHttpExchange, ErrorsWithoutDescriptionKeepTheMessage) {
  THttpTestServer server;
  server.Push({"HTTP/1.1 200 OK", 0, true});
  TCRHttpWebRequest req(server.Url("/"));
  ExpectError<HttpException>([&] { req.GetResponse(); }, "Protocol error: message is invalid");
  EXPECT_EQ(req.StatusCodeValue(), 0);
  EXPECT_EQ(req.StatusDescription(), "Protocol error: message is invalid");
}

// The port comes from a server destroyed at scope end. Connecting there is expected to fail with
// SocketException rather than HttpException.
TEST(CRHttpExchange, ConnectFailureIsASocketException) {
  int port;
  {
    THttpTestServer gone;
    port = gone.Port();
  }
  TCRHttpWebRequest req("http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_THROW(req.GetResponse(), SocketException);
}

// Requests with a group name share kept-alive connections.
std::unique_ptr<TCRHttpWebResponse> Pooled(const THttpTestServer& server, const char* group) {
  TCRHttpWebRequest req(server.Url("/"));
  req.SetConnectionGroupName(group);
  return req.GetResponse();
}

TEST(CRHttpPooledExchange, KeptAliveConnectionsServeTheNextRequest) {
  THttpTestServer server;
  server.SetDefault(Ok("abc"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Pooled(server, "reuse")->ReadAsString(), "abc");
  // Three exchanges over one connection show that each ended body handed its connection back.
  EXPECT_EQ(server.Connections(), 1);
}

// A connection goes back only after its body ended: a small rest is read
// when the response goes, a large one closes the connection instead.
TEST(CRHttpPooledExchange, OnlyConnectionsWhoseBodyEndedGoBack) {
  std::string big = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Forty chunks of hex 10000, that is 65536 bytes each, 2,621,440 bytes in all.
  for (int i = 0; i < 40; ++i) big += "10000\r\n" + std::string(65536, 'z') + "\r\n";
  big += "0\r\n\r\n";
  struct Case {
    std::string first;
    int connections;
  } const cases[] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n", 1},
      {big, 2},
  };
  for (const auto& c : cases) {
    THttpTestServer server;
    server.Push({c.first});
    server.Push(Ok("next"));
    {
      // Only 3 bytes are read before the response goes. The small reply's rest is read off and the
      // connection reused, giving 1 connection, while the big reply's rest makes it close, giving
      // 2.
      auto first = Pooled(server, "mid-body");
      char buf[3];
      EXPECT_EQ(first->Read(buf, 0, 3), 3);
    }
    EXPECT_EQ(Pooled(server, "mid-body")->ReadAsString(), "next");
    EXPECT_EQ(server.Connections(), c.connections);
  }
}

TEST(CRHttpPooledExchange, AConnectionTheServerClosedIsReplaced) {
  THttpTestServer server;
  // The first reply closes its connection after sending. WaitClosed makes sure that has happened
  // before the next request, so the pooled connection is found dead and a second one is opened.
  server.Push({Ok("one").bytes, 0, true});
  server.Push(Ok("two"));
  EXPECT_EQ(Pooled(server, "stale")->ReadAsString(), "one");
  ASSERT_TRUE(server.WaitClosed(1));
  EXPECT_EQ(Pooled(server, "stale")->ReadAsString(), "two");
  EXPECT_EQ(server.Connections(), 2);
}

// A real forwarding proxy. Open, it passes the request. Once it is given a user and password, a
// request without proxy credentials gets a 407 as an HttpException with its reason phrase, and one
// with them goes through.
TEST(CRHttpProxy, ThroughARealProxyWithAndWithoutCredentials) {
  THttpTestServer server;
  server.SetDefault(Ok("proxied"));
  {
    nettest::TTinyProxy proxy;
    TCRHttpWebRequest req(server.Url("/open"));
    req.Proxy().SetAddress(proxy.Host());
    req.Proxy().SetPort(proxy.Port());
    // The proxy's log is printed only if the check fails.
    EXPECT_EQ(req.GetResponse()->ReadAsString(), "proxied") << proxy.Log();
    // The server got the request in path form, not the whole URL the client sends to a proxy.
    EXPECT_EQ(server.Requests().at(0).substr(0, 15), "GET /open HTTP/");
  }
  nettest::TTinyProxy proxy("pu", "pp");
  {
    TCRHttpWebRequest req(server.Url("/closed"));
    req.Proxy().SetAddress(proxy.Host());
    req.Proxy().SetPort(proxy.Port());
    ExpectError<HttpException>([&] { req.GetResponse(); }, "Proxy Authentication Required");
    EXPECT_EQ(req.StatusCode(), scProxyAuthenticationRequired);
  }
  TCRHttpWebRequest req(server.Url("/closed"));
  req.Proxy().SetAddress(proxy.Host());
  req.Proxy().SetPort(proxy.Port());
  req.Proxy().SetCredentials(TCRNetworkCredential("pu", "pp"));
  EXPECT_EQ(req.GetResponse()->ReadAsString(), "proxied") << proxy.Log();
}

// The reply is held, so the client waits in its read. Abort from another thread must end that wait
// with an exception within 5 seconds.
TEST(CRHttpExchangeThreads, AbortFromAnotherThreadEndsAWaitingRead) {
  THttpTestServer server;
  Reply hold;
  hold.hold = true;
  server.Push(hold);
  TCRHttpWebRequest req(server.Url("/"));
  // The id of this thread, which is the one that will block in GetResponse.
  const pid_t reader = testing::ThreadId();
  std::chrono::steady_clock::time_point aborted;
  std::thread aborter([&] {
    server.WaitRequests(1);
    // An abort before the read waits would have nothing to end.
    EXPECT_TRUE(testing::WaitUntilParked(reader));
    // Timing starts just before Abort, so the bound measures how fast the abort ends the read.
    aborted = std::chrono::steady_clock::now();
    req.Abort();
  });
  EXPECT_ANY_THROW(req.GetResponse());
  const auto ended = std::chrono::steady_clock::now();
  aborter.join();
  EXPECT_LT(ended - aborted, std::chrono::seconds(5));
}

}  // namespace
}  // namespace varnoth
