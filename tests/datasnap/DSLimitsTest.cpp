// The server under abuse, over real loopback sockets: each attack runs
// against lowered limits while a logged-in client keeps being served.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <thread>

#include "platform/datasnap/DSServer.h"
#include "tests/datasnap/DSTestClient.h"
#include "tests/datasnap/DSTestServer.h"
#include "tests/support/AllocCounter.h"

namespace varnoth {
namespace {

using namespace dstest;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

const String TcpKey = "Tcp!Key012345678";
const String HttpKey = "Http!Key01234567";
const String Login = R"({"user":"user","password":"secret"})";
const String Rest = "/datasnap/rest/TLimitMethods/";

class TLimitMethods : public TDSServerModule {
 public:
  TLimitMethods() {
    RegisterMethod("Counter", &TLimitMethods::Counter);
    RegisterMethod("Echo", &TLimitMethods::Echo);
  }
  Integer Counter() { return ++FCount; }
  String Echo(const String& s) { return s; }

 private:
  Integer FCount = 0;
};

// A ZLibCompression message announcing `announced` bytes whose stream
// inflates to `zeros` zero bytes.
TBytes Deflated(std::size_t announced, std::size_t zeros) {
  TBytes plain(zeros, 0);
  uLongf packed = compressBound(uLong(zeros));
  TBytes out(5 + packed);
  EXPECT_EQ(compress2(out.data() + 5, &packed, plain.data(), uLong(zeros), 9), Z_OK);
  out.resize(5 + packed);
  auto n = std::uint32_t(announced);
  out[0] = 1;
  out[1] = Byte(n >> 24);
  out[2] = Byte(n >> 16);
  out[3] = Byte(n >> 8);
  out[4] = Byte(n);
  return out;
}

String Head(const String& method, const String& target, const std::vector<std::pair<String, String>>& headers) {
  String text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  return text + "\r\n";
}

template <class F>
bool Eventually(F condition, std::chrono::milliseconds within = 5s) {
  auto until = TClock::now() + within;
  while (TClock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

long long MsSince(TClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
}

// The last filter of a TCP chain is shown a login's bytes as they come in,
// before anything else is done with them: this one keeps the most bytes of
// one message it was shown, and changes nothing.
class TLoginBytesSeen final : public TTransportFilter {
 public:
  static inline std::atomic<std::size_t> Most{0};
  String Id() const override { return "LoginBytesSeen"; }
  void SetParameterValue(const String&, const String&) override {}
  void ProcessInput(TBytes&) override {}
  void ProcessOutput(TBytes&) override {}
  bool RefusesHead(const Byte*, std::size_t size, std::size_t) const override {
    for (std::size_t most = Most; size > most && !Most.compare_exchange_weak(most, size);) {
    }
    return false;
  }
};

class DSLimitsThreads : public ::testing::Test {
 public:
  TDSServer Server;
  TDSAuthenticationManager Auth;
  TDSServerClass Class;
  TDSTCPServerTransport Tcp;
  TDSHTTPService Http;
  std::atomic<int> AuthCalls{0};

  // The client that must be served throughout each attack.
  std::unique_ptr<TTcpClient> Good;
  int GoodCount = 0;

  void SetUp() override {
    SetUpTestServer(Server, Class, Tcp, Http, Auth, TcpKey, HttpKey);
    Class.OnGetClass = [](TDSServerClass*, TDSPersistentClass& pc) {
      pc = TDSPersistentClass::Of<TLimitMethods>("TLimitMethods");
    };
    Auth.OnUserAuthenticate = [this](TDSAuthenticationManager*, const String&, const String&, const String& user,
                                     const String& password, bool& valid, std::vector<String>&) {
      ++AuthCalls;
      valid = user == "user" && password == "secret";
    };
  }

  void Start() {
    Server.Start();
    Good = LoggedIn();
  }

  int TcpPort() const { return Tcp.BoundPort(); }
  int HttpPort() const { return Http.BoundPort(); }

  std::unique_ptr<TTcpClient> LoggedIn() {
    auto c = std::make_unique<TTcpClient>(Tcp.Filters);
    EXPECT_TRUE(c->Connect(TcpPort()));
    EXPECT_EQ(c->Login("user", "secret"), TJSONValue::parse(R"({"result":[true]})"));
    return c;
  }

  // The logged-in client still gets its answers.
  void ExpectGoodServed(const String& during) {
    EXPECT_EQ(Good->Call("TLimitMethods", "Counter"), TJSONValue::parse(R"({"result":[)" +
                                                                        std::to_string(++GoodCount) + "]}"))
        << during;
  }

  std::vector<std::pair<String, String>> Credentials(const String& password = "secret") {
    return {{"Authorization", BasicAuth("user", password)}};
  }
};

// ---- no work before login -------------------------------------------------------------

TEST_F(DSLimitsThreads, OversizedOrInflatingLoginsAreRefusedWithoutAllocating) {
  Start();
  struct Case {
    const char* name;
    TBytes message;
  } cases[] = {
      // 64 MiB announced: refused on the announcement alone.
      {"announced 64 MiB", Deflated(64u << 20, 32u << 20)},
      // Announced within the limit but inflating far beyond: inflation stops there.
      {"lying announcement", Deflated(60000, 16u << 20)},
  };
  for (const auto& c : cases) {
    ASSERT_LE(c.message.size(), 64u * 1024u) << c.name;
    {
      test::TAllocWindow window;
      TTcpClient tcp;
      ASSERT_TRUE(tcp.Connect(TcpPort()));
      ASSERT_TRUE(tcp.SendFrame(c.message));
      EXPECT_TRUE(tcp.WaitClosed()) << c.name;
      EXPECT_LT(window.Peak(), 4 << 20) << c.name << " over TCP";
    }
    {
      test::TAllocWindow window;
      THttpClient http;
      ASSERT_TRUE(http.Connect(HttpPort()));
      auto reply = http.Request("POST", "/datasnap/tunnel", {}, String(c.message.begin(), c.message.end()));
      ASSERT_TRUE(reply) << c.name;
      EXPECT_EQ(reply->Status, 400) << c.name;
      EXPECT_TRUE(http.WaitClosed()) << c.name;
      EXPECT_LT(window.Peak(), 4 << 20) << c.name << " over the tunnel";
    }
    ExpectGoodServed(c.name);
  }

  // A frame longer than a login is refused before its bytes are read; the
  // tunnel refuses such a body from its announced length.
  {
    TTcpClient tcp;
    ASSERT_TRUE(tcp.Connect(TcpPort()));
    ASSERT_TRUE(tcp.SendRaw(TBytes{0x00, 0x01, 0x00, 0x01}));
    EXPECT_TRUE(tcp.WaitClosed());
  }
  // A login whose compression header announces too much is dropped on its
  // first bytes, without waiting for the rest of the frame or body.
  TBytes bomb = Deflated(64u << 20, 32u << 20);
  const std::size_t sent = 1024;
  ASSERT_GT(bomb.size(), sent);
  {
    TBytes frame;
    DSAppendFrame(bomb, frame);
    frame.resize(sent);
    test::TAllocWindow window;
    TTcpClient tcp;
    ASSERT_TRUE(tcp.Connect(TcpPort()));
    ASSERT_TRUE(tcp.SendRaw(frame));
    EXPECT_TRUE(tcp.WaitClosed());
    EXPECT_LT(window.Peak(), 1 << 20) << "first bytes over TCP";
  }
  {
    test::TAllocWindow window;
    THttpClient http;
    ASSERT_TRUE(http.Connect(HttpPort()));
    ASSERT_TRUE(http.SendRaw(Head("POST", "/datasnap/tunnel", {{"Content-Length", std::to_string(bomb.size())}}) +
                             String(bomb.begin(), bomb.begin() + sent)));
    auto reply = http.ReadReply();
    ASSERT_TRUE(reply) << "the tunnel waited for the rest of the body";
    EXPECT_EQ(reply->Status, 400);
    EXPECT_EQ(reply->Json(), TJSONValue::parse(R"({"error":"Bad message"})"));
    EXPECT_TRUE(http.WaitClosed());
    EXPECT_LT(window.Peak(), 1 << 20) << "first bytes over the tunnel";
  }
  {
    THttpClient http;
    ASSERT_TRUE(http.Connect(HttpPort()));
    ASSERT_TRUE(http.SendRaw(Head("POST", "/datasnap/tunnel", {{"Content-Length", "65537"}})));
    auto reply = http.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Status, 400);
    EXPECT_TRUE(http.WaitClosed());
  }

  // After the login the full size applies.
  TTcpClient big(Tcp.Filters);
  ASSERT_TRUE(big.Connect(TcpPort()));
  ASSERT_EQ(big.Login("user", "secret"), TJSONValue::parse(R"({"result":[true]})"));
  String text(256 * 1024, 'a');
  TJSONValue expected;
  expected["result"] = TJSONValue::array({text});
  EXPECT_EQ(big.Call("TLimitMethods", "Echo", TJSONValue::array({text})), expected);
  ExpectGoodServed("after the big call");
}

TEST_F(DSLimitsThreads, UnauthenticatedRestBodyIsNotRead) {
  Start();
  // The head announces 60 MiB that never come: the answer must not wait for them.
  for (const char* password : {"", "wrong"}) {
    THttpClient http;
    ASSERT_TRUE(http.Connect(HttpPort()));
    std::vector<std::pair<String, String>> headers{{"Content-Length", "62914560"}};
    if (*password) headers.emplace_back("Authorization", BasicAuth("user", password));
    ASSERT_TRUE(http.SendRaw(Head("POST", Rest + "Item/1", headers)));
    auto reply = http.ReadReply();
    ASSERT_TRUE(reply) << password;
    EXPECT_EQ(reply->Status, 401);
    EXPECT_EQ(reply->Json(), TJSONValue::parse(R"({"error":"Authentication failed"})"));
    EXPECT_EQ(reply->Header("www-authenticate"), R"(Basic realm="datasnap")");
    EXPECT_TRUE(http.WaitClosed()) << password;
    ExpectGoodServed(password);
  }
  // A refusal without a body keeps the connection; 100-continue is answered
  // only once the credentials passed.
  THttpClient http;
  ASSERT_TRUE(http.Connect(HttpPort()));
  auto refused = http.Request("GET", Rest + "Counter", Credentials("wrong"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Status, 401);
  String body = R"({"n":1})";
  ASSERT_TRUE(http.SendRaw(Head("POST", Rest + "Echo", {{"Authorization", BasicAuth("user", "wrong")},
                                                         {"Expect", "100-continue"},
                                                         {"Content-Length", std::to_string(body.size())}})));
  auto noContinue = http.ReadReply();
  ASSERT_TRUE(noContinue);
  EXPECT_EQ(noContinue->Status, 401);
  EXPECT_TRUE(http.WaitClosed());
  ASSERT_TRUE(http.Connect(HttpPort()));
  auto accepted = http.Request("GET", Rest + "Echo/hi", Credentials());
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->Status, 200);
}

// ---- time limits -------------------------------------------------------------------------

TEST_F(DSLimitsThreads, SlowClientsAreClosedAtTheirTimeLimit) {
  // The login limit is far above the others, so a close within it shows
  // that the narrower limit acted.
  Server.Limits.LoginTimeout = 20s;
  Server.Limits.HeadTimeout = 300ms;
  Server.Limits.StallTimeout = 300ms;
  Server.Limits.IdleTimeout = 20s;
  Start();
  THttpClient rest;
  ASSERT_TRUE(rest.Connect(HttpPort()));
  auto first = rest.Request("GET", Rest + "Counter", Credentials());
  ASSERT_TRUE(first && first->Status == 200);
  String session = first->Session();

  struct Case {
    const char* name;
    std::function<bool(DSLimitsThreads&)> closed;
  } cases[] = {
      {"HTTP head sent half",
       [](DSLimitsThreads& t) {
         THttpClient c;
         c.Connect(t.HttpPort());
         c.SendRaw("GET /datasnap/rest/TLimitMethods/Counter HTTP/1.1\r\nHost: x\r\n");
         return c.WaitClosed(5000);
       }},
      {"HTTP head a byte at a time",
       [](DSLimitsThreads& t) {
         THttpClient c;
         c.Connect(t.HttpPort());
         auto start = TClock::now();
         for (char ch : String("GET /datasnap/rest/TLimitMethods/Counter HTTP/1.1\r\nX-Slow: ")) {
           if (!c.SendRaw(String(1, ch)) || MsSince(start) > 5000) break;
           std::this_thread::sleep_for(50ms);
         }
         return c.WaitClosed(5000) && MsSince(start) < 5000;
       }},
      {"REST body that stops",
       [session](DSLimitsThreads& t) {
         THttpClient c;
         c.Connect(t.HttpPort());
         c.SendRaw(Head("POST", Rest + "Echo", {{"Pragma", "dssession=" + session}, {"Content-Length", "100"}}) +
                   "[\"abc");
         return c.WaitClosed(5000);
       }},
      {"TCP frame sent half after login",
       [](DSLimitsThreads& t) {
         auto c = t.LoggedIn();
         c->SendRaw(TBytes{0x00, 0x00, 0x00, 0x64, 0x00, '{'});
         return c->WaitClosed(5000);
       }},
      {"TCP frame sent half before login",
       [](DSLimitsThreads& t) {
         TTcpClient c;
         c.Connect(t.TcpPort());
         c.SendRaw(TBytes{0x00, 0x00, 0x00, 0x64, 0x00});
         return c.WaitClosed(5000);
       }},
  };
  for (auto& c : cases) {
    EXPECT_TRUE(c.closed(*this)) << c.name;
    ExpectGoodServed(c.name);
  }
  // The REST session outlived its connections' troubles.
  auto again = rest.Request("GET", Rest + "Counter", {{"Pragma", "dssession=" + session}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Json(), TJSONValue::parse(R"({"result":[2]})"));
}

TEST_F(DSLimitsThreads, SilentAndIdleConnectionsAreClosed) {
  Server.Limits.LoginTimeout = 300ms;
  Server.Limits.IdleTimeout = 800ms;
  Start();
  // Silent from the start: closed at the login limit, on both ports.
  TTcpClient silentTcp;
  ASSERT_TRUE(silentTcp.Connect(TcpPort()));
  THttpClient silentHttp;
  ASSERT_TRUE(silentHttp.Connect(HttpPort()));
  EXPECT_TRUE(silentTcp.WaitClosed(5000));
  EXPECT_TRUE(silentHttp.WaitClosed(5000));
  // A client that keeps calling within the idle limit stays, past the login
  // limit too; once quiet it is closed and its session ends.
  auto busy = LoggedIn();
  for (int i = 1; i <= 4; ++i) {
    std::this_thread::sleep_for(150ms);
    ASSERT_EQ(busy->Call("TLimitMethods", "Counter"), TJSONValue::parse(R"({"result":[)" + std::to_string(i) + "]}"));
  }
  EXPECT_TRUE(busy->WaitClosed(5000));
  EXPECT_TRUE(Eventually([&] { return Server.SessionCount() == 0; }));
  // An idle keep-alive connection that logged in is closed as well.
  THttpClient keepAlive;
  ASSERT_TRUE(keepAlive.Connect(HttpPort()));
  auto reply = keepAlive.Request("GET", Rest + "Counter", Credentials());
  ASSERT_TRUE(reply && reply->Status == 200);
  EXPECT_TRUE(keepAlive.WaitClosed(5000));
}

// ---- caps -----------------------------------------------------------------------------------

TEST_F(DSLimitsThreads, ConnectionsBeyondTheCapAreClosedAtOnce) {
  Server.Limits.MaxConnections = 3;
  Start();  // the good client holds one
  THttpClient second;
  ASSERT_TRUE(second.Connect(HttpPort()));
  // Admitted in its own time: until then a later connection could take its place.
  ASSERT_TRUE(Eventually([&] { return Server.ConnectionCount() == 2; }));
  auto third = LoggedIn();
  ASSERT_EQ(Server.ConnectionCount(), 3u);
  for (int port : {TcpPort(), HttpPort()}) {
    THttpClient extra;
    ASSERT_TRUE(extra.Connect(port));
    EXPECT_TRUE(extra.WaitClosed()) << port;
  }
  ExpectGoodServed("at the cap");
  auto reply = second.Request("GET", Rest + "Counter", Credentials());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Status, 200);
  // A freed place is taken again.
  third.reset();
  EXPECT_TRUE(Eventually([&] {
    TTcpClient next(Tcp.Filters);
    return next.Connect(TcpPort()) && next.Login("user", "secret").has_value();
  }));
}

TEST_F(DSLimitsThreads, SessionCapAndFirstRequestLife) {
  Server.Limits.MaxSessions = 3;
  // Long enough that the table is still full while the refusals are checked.
  Server.Limits.FirstRequestLife = 2s;
  Start();  // the good client's session is one
  THttpClient http;
  ASSERT_TRUE(http.Connect(HttpPort()));
  // A session that serves a second request keeps the long life.
  auto kept = http.Request("GET", Rest + "Counter", Credentials());
  ASSERT_TRUE(kept && kept->Status == 200);
  std::vector<std::pair<String, String>> keptPragma{{"Pragma", "dssession=" + kept->Session()}};
  auto second = http.Request("GET", Rest + "Counter", keptPragma);
  ASSERT_TRUE(second && second->Status == 200);
  // A one-request session fills the table.
  auto once = http.Request("GET", Rest + "Counter", Credentials());
  ASSERT_TRUE(once && once->Status == 200);
  EXPECT_EQ(Server.SessionCount(), 3u);

  auto full = http.Request("GET", Rest + "Counter", Credentials());
  ASSERT_TRUE(full);
  EXPECT_EQ(full->Status, 503);
  EXPECT_EQ(full->Json(), TJSONValue::parse(R"({"error":"Too many sessions"})"));
  TTcpClient tcp(Tcp.Filters);
  ASSERT_TRUE(tcp.Connect(TcpPort()));
  EXPECT_EQ(tcp.Login("user", "secret"), TJSONValue::parse(R"({"error":"Too many sessions"})"));
  EXPECT_TRUE(tcp.WaitClosed());
  TTunnelClient tunnel(Http.Filters);
  ASSERT_TRUE(tunnel.Connect(HttpPort()));
  EXPECT_FALSE(tunnel.Login("user", "secret"));
  EXPECT_EQ(tunnel.LastStatus, 503);
  ExpectGoodServed("with the table full");

  // The one-request session ends after its short life and makes room; the
  // other lives on.
  EXPECT_TRUE(Eventually([&] { return Server.SessionCount() == 2u; }, 10s));
  auto admitted = http.Request("GET", Rest + "Counter", Credentials());
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->Status, 200);
  auto third = http.Request("GET", Rest + "Counter", keptPragma);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->Json(), TJSONValue::parse(R"({"result":[3]})"));
}

// ---- wrong passwords ------------------------------------------------------------------------

TEST_F(DSLimitsThreads, WrongPasswordsSlowDownPerAddressUntilASuccess) {
  Server.Limits.FreeLoginFailures = 1;
  Server.Limits.MaxLoginDelay = 3200ms;  // waits of 200, 400, 800, 1600, 3200 ms
  Start();
  THttpClient attacker;
  ASSERT_TRUE(attacker.Connect(HttpPort()));
  auto attempt = [&](THttpClient& c, const String& password) {
    auto start = TClock::now();
    auto reply = c.Request("GET", Rest + "Counter", Credentials(password), {}, 15000);
    EXPECT_TRUE(reply);
    return std::make_pair(reply ? reply->Status : 0, MsSince(start));
  };
  int calls = AuthCalls;
  EXPECT_EQ(attempt(attacker, "wrong1").first, 401);  // free
  for (long long wait : {200, 400, 800, 1600}) {
    auto [status, took] = attempt(attacker, "wrong");
    EXPECT_EQ(status, 401);
    EXPECT_GE(took, wait);
    ExpectGoodServed("while the attacker waits");
  }
  // Every refused attempt still reached the handler (which logs it).
  EXPECT_EQ(AuthCalls - calls, 5);

  // Another address is not slowed down by the first one's failures.
  THttpClient other;
  ASSERT_TRUE(other.Connect(HttpPort(), "127.0.0.2"));
  auto [otherStatus, otherTook] = attempt(other, "wrong");
  EXPECT_EQ(otherStatus, 401);
  EXPECT_LT(otherTook, 3000);  // the first address's next wait is 3200 ms

  // A TCP login from the slowed address waits as well.
  {
    TTcpClient tcp(Tcp.Filters);
    ASSERT_TRUE(tcp.Connect(TcpPort()));
    auto start = TClock::now();
    EXPECT_EQ(tcp.Login("user", "wrong", 15000), TJSONValue::parse(R"({"error":"Authentication failed"})"));
    EXPECT_GE(MsSince(start), 3200);
  }
  // The right password is still accepted (after its wait) and clears the count.
  THttpClient fresh;
  ASSERT_TRUE(fresh.Connect(HttpPort()));
  EXPECT_EQ(attempt(fresh, "secret").first, 200);
  auto [afterStatus, afterTook] = attempt(fresh, "wrong");
  EXPECT_EQ(afterStatus, 401);
  EXPECT_LT(afterTook, 3000);
}

// A login waiting out the throttle does not hold up a stop: the wait ends
// with the connection, and the attempt is never checked.
TEST_F(DSLimitsThreads, StopEndsAThrottledTcpLoginsWait) {
  Server.Limits.FreeLoginFailures = 0;
  Server.Limits.MaxLoginDelay = 60s;  // after one failure the next attempt waits 7.5 s
  TTransportFilterFactory::RegisterFilter("LoginBytesSeen", [] { return std::make_unique<TLoginBytesSeen>(); });
  Tcp.Filters.AddFilter("LoginBytesSeen");
  Start();
  TTcpClient failed(Tcp.Filters);
  ASSERT_TRUE(failed.Connect(TcpPort()));
  EXPECT_EQ(failed.Login("user", "wrong"), TJSONValue::parse(R"({"error":"Authentication failed"})"));
  const int calls = AuthCalls;
  TLoginBytesSeen::Most = 0;
  TTcpClient waiting(Tcp.Filters);
  ASSERT_TRUE(waiting.Connect(TcpPort()));
  ASSERT_TRUE(waiting.SendMessage(Login));
  // The stop comes once the server has the whole login, which then waits
  // out the throttle: before, there would be no wait to end.
  TBytes wire(Login.begin(), Login.end());
  TDSFilterChain(Tcp.Filters).Encode(wire);
  ASSERT_TRUE(Eventually([&] { return TLoginBytesSeen::Most == wire.size(); }));
  auto start = TClock::now();
  Server.Stop();
  EXPECT_LT(MsSince(start), 3000);
  EXPECT_TRUE(waiting.WaitClosed());
  EXPECT_EQ(AuthCalls, calls);
}

}  // namespace
}  // namespace varnoth
