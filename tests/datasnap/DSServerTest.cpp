// End-to-end tests of the server over real loopback sockets on free ports.
#include "platform/datasnap/DSServer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/datasnap/DSTestClient.h"
#include "tests/datasnap/DSTestServer.h"
#include "tests/support/ThreadParking.h"

namespace varnoth {
namespace {

using namespace dstest;
using namespace std::chrono_literals;

// Both keys are sixteen characters long. The test with the key "short" shows that a key the filter
// does not accept makes Start throw.
const String TcpKey = "Tcp!Key012345678";
const String HttpKey = "Http!Key01234567";

// Marshalled the same way as a module result: type name, id and the "FName" field.
struct TItem {
  static String DSTypeName() { return "TestUnit.TItem"; }
  void DSMarshalFields(TJSONValue& fields) const { fields["FName"] = Name; }
  String Name;
};

// These globals are shared by every module in the process and reset in SetUp. `LiveModules` is
// constructions minus destructions. `ModulesMade` only counts up. `Overlaps` counts Enter calls
// that find their own module already inside a call.
std::atomic<int> LiveModules{0};
std::atomic<int> ModulesMade{0};
std::atomic<int> Overlaps{0};
// Slow and Meet calls under way across all sessions, and the most seen at once.
std::atomic<int> SlowRunning{0};
std::atomic<int> SlowPeak{0};
// Held calls under way; they return once released (or after ten seconds).
std::atomic<int> Holding{0};
std::atomic<bool> Released{false};

class TTestMethods : public TDSServerModule {
 public:
  TTestMethods() {
    ++LiveModules;
    ++ModulesMade;
    // WasCreated reports whether this handler has run for the module.
    OnCreate = [this](TDSServerModule*) { Created = true; };
    RegisterMethod("Echo", &TTestMethods::Echo);
    RegisterMethod("Concat3", &TTestMethods::Concat3);
    RegisterMethod("Add", &TTestMethods::Add);
    RegisterMethod("Counter", &TTestMethods::Counter);
    RegisterMethod("WasCreated", &TTestMethods::WasCreated);
    RegisterMethod("Fail", &TTestMethods::Fail);
    RegisterMethod("Big", &TTestMethods::Big);
    RegisterMethod("Item", &TTestMethods::Item);
    // The lower-case names are the ones REST reaches by verb. The REST test shows POST to Item
    // going to updateItem, PUT to acceptItem and DELETE to cancelItem, with the request body as
    // the last parameter.
    RegisterMethod("updateItem", &TTestMethods::UpdateItem);
    RegisterMethod("acceptItem", &TTestMethods::AcceptItem);
    RegisterMethod("cancelItem", &TTestMethods::CancelItem);
    RegisterMethod("Slow", &TTestMethods::Slow);
    RegisterMethod("Meet", &TTestMethods::Meet);
    RegisterMethod("Hold", &TTestMethods::Hold);
    RegisterDateTimeMethod("FixedTime", &TTestMethods::FixedTime);
  }
  ~TTestMethods() override { --LiveModules; }

  String Echo(const String& s) { return s; }
  String Concat3(const String& a, const String& b, const String& c) { return a + "|" + b + "|" + c; }
  Integer Add(Integer a, Integer b) { return a + b; }
  Integer Counter() { return ++FCount; }
  bool WasCreated() { return Created; }
  String Fail() { throw EDatabaseError("boom"); }
  // Builds a string of n 'x' characters.
  String Big(Integer n) { return String(std::size_t(n), 'x'); }
  std::unique_ptr<TItem> Item(const String& name) { return std::make_unique<TItem>(TItem{name}); }
  String UpdateItem(const String& id, const TJSONValue& body) { return "update " + id + " " + DSDumpJson(body); }
  String AcceptItem(const String& id, const TJSONValue& body) { return "accept " + id + " " + DSDumpJson(body); }
  String CancelItem(const String& id) { return "cancel " + id; }
  // Spins in 1 ms steps until `Released` is set or ten seconds pass. While it waits, `Holding`
  // shows how many such calls are in progress.
  Integer Hold() {
    ++Holding;
    for (auto end = std::chrono::steady_clock::now() + 10s; !Released && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(1ms);
    --Holding;
    return 0;
  }
  // Holds the module inside Enter/Leave for 50 ms, long enough for a concurrent call on the same
  // module to be counted in `Overlaps`.
  Integer Slow() {
    Enter();
    std::this_thread::sleep_for(50ms);
    Leave();
    return 0;
  }
  // Returns once two calls have been under way at once (or after ten
  // seconds): calls that cannot run side by side show as that wait.
  Integer Meet() {
    Enter();
    // `SlowPeak` reaches 2 only when a call in another module is between its own Enter and Leave
    // at the same moment.
    for (auto end = std::chrono::steady_clock::now() + 10s; SlowPeak < 2 && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(1ms);
    Leave();
    return 0;
  }
  TDateTime FixedTime() { return 43000.5; }

  bool Created = false;

 private:
  void Enter() {
    // `exchange` returns the previous flag, so true means this module was already in a call.
    if (FInCall.exchange(true)) ++Overlaps;
    int running = ++SlowRunning;
    // Raises `SlowPeak` to `running` without a lock. On failure `compare_exchange_weak` reloads
    // `peak`, and the loop stops once `peak >= running`. For example, with peak 1 and running 2
    // the swap stores 2. If another thread has already stored 3, the reload ends the loop.
    for (int peak = SlowPeak; running > peak && !SlowPeak.compare_exchange_weak(peak, running);) {
    }
  }
  void Leave() {
    --SlowRunning;
    FInCall = false;
  }

  Integer FCount = 0;
  // Atomic because a second call on the same module would read and write it from another thread.
  std::atomic<bool> FInCall{false};
};

// One record per call of the authentication handler, in arrival order.
struct TAuthCall {
  String Protocol, Context, User, Password;
};

// Polls a condition for up to two seconds (background work such as session
// ends runs on worker threads).
template <class F>
bool Eventually(F condition) {
  // 200 polls of 10 ms each give about two seconds. The condition is checked once more after the
  // last sleep.
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Builds a server with a TCP transport, an HTTP service, an authentication manager and one server
// class serving TTestMethods.
class DSServerTest : public ::testing::Test {
 public:
  TDSServer Server;
  TDSAuthenticationManager Auth;
  TDSServerClass Class;
  TDSTCPServerTransport Tcp;
  TDSHTTPService Http;

  // The authentication handlers run on the server's worker threads, so they and the test body
  // share these vectors only under this mutex.
  std::mutex AuthLock;
  std::vector<TAuthCall> AuthCalls;
  std::vector<String> Authorized;
  bool RefuseAuthorization = false;

  // The counters are globals that outlive each test, so every test starts them from zero.
  void SetUp() override {
    LiveModules = 0;
    ModulesMade = 0;
    Overlaps = 0;
    SlowRunning = 0;
    SlowPeak = 0;
    Holding = 0;
    Released = false;
    SetUpTestServer(Server, Class, Tcp, Http, Auth, TcpKey, HttpKey);
    // Every class lookup resolves to TTestMethods under the name "TTestMethods". Each session then
    // constructs its own module from it.
    Class.OnGetClass = [](TDSServerClass*, TDSPersistentClass& pc) {
      pc = TDSPersistentClass::Of<TTestMethods>("TTestMethods");
    };
    Auth.OnUserAuthenticate = [this](TDSAuthenticationManager*, const String& protocol, const String& context,
                                     const String& user, const String& password, bool& valid,
                                     std::vector<String>&) {
      std::lock_guard lock(AuthLock);
      AuthCalls.push_back({protocol, context, user, password});
      // The comparison is exact, so "USER" is refused. Any other credentials, including empty
      // ones, leave `valid` false.
      valid = user == "user" && password == "secret";
    };
    Auth.OnUserAuthorize = [this](TDSAuthenticationManager*, const TDSAuthorizeEventObject& o, bool& valid) {
      std::lock_guard lock(AuthLock);
      Authorized.push_back(o.UserName + " " + o.MethodAlias);
      // Leaves `valid` as given unless refusal is switched on, and records every method the user
      // was authorized for.
      if (RefuseAuthorization) valid = false;
    };
  }

  // Before the members the server's callbacks write to go: a login still
  // on a worker (one that waited out the throttle, say) ends first.
  void TearDown() override { Server.Stop(); }

  void Start() { Server.Start(); }
  // The port actually bound, which the client needs because the test server picks a free one.
  int TcpPort() const { return Tcp.BoundPort(); }
  // A REST call of the test user that starts a session (its first reply).
  static std::optional<THttpReply> RestLogin(THttpClient& client) {
    // The first Counter call of a new session answers 1, so later calls of that session continue
    // from 2.
    return client.Request("GET", "/datasnap/rest/TTestMethods/Counter",
                          {{"Authorization", BasicAuth("user", "secret")}});
  }
  int HttpPort() const { return Http.BoundPort(); }

  std::unique_ptr<TTcpClient> LoggedIn(const TTransportFilterCollection& filters) {
    auto c = std::make_unique<TTcpClient>(filters);
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
    EXPECT_TRUE(c->Connect(TcpPort()));
    auto reply = c->Login("user", "secret");
    EXPECT_TRUE(reply && *reply == TJSONValue::parse(R"({"result":[true]})"));
    return c;
  }

  // Wraps values as `{"result":[...]}`, the shape of every successful reply.
  static TJSONValue Result(std::initializer_list<TJSONValue> values) {
    TJSONValue result = TJSONValue::array();
    for (const auto& v : values) result.push_back(v);
    return TJSONValue{{"result", std::move(result)}};
  }
};

// Every case runs a server with its threads.
using DSServerThreads = DSServerTest;

// ---- TCP ---------------------------------------------------------------------

TEST_F(DSServerThreads, TcpLoginCallsTheHandlerAndRefusesWrongCredentials) {
  Start();
  struct Case {
    String user, password;
    bool admitted;
  } cases[] = {{"user", "secret", true}, {"user", "wrong", false}, {"USER", "secret", false}, {"", "", false}};
  // Each case uses a fresh connection and runs one after another. AuthCalls therefore lines up
  // with `cases` by index.
  for (const auto& c : cases) {
    TTcpClient client(Tcp.Filters);
    ASSERT_TRUE(client.Connect(TcpPort()));
    auto reply = client.Login(c.user, c.password);
    ASSERT_TRUE(reply) << c.user;
    if (c.admitted) {
      EXPECT_EQ(*reply, Result({true}));
      EXPECT_EQ(client.Call("TTestMethods", "Add", {1, 2}), Result({3}));
    } else {
      EXPECT_EQ(*reply, TJSONValue::parse(R"({"error":"Authentication failed"})"));
      // A refused TCP login is answered once, and then the server closes the connection.
      EXPECT_TRUE(client.WaitClosed());
    }
  }
  std::lock_guard lock(AuthLock);
  // All four logins reached the handler, including the empty user and password.
  ASSERT_EQ(AuthCalls.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(AuthCalls[i].Protocol, "tcp/ip");
    EXPECT_EQ(AuthCalls[i].Context, "datasnap/tcp");
    EXPECT_EQ(AuthCalls[i].User, cases[i].user);
    EXPECT_EQ(AuthCalls[i].Password, cases[i].password);
  }
  // Only the admitted client made a call, so exactly one authorization was asked for.
  EXPECT_EQ(Authorized, std::vector<String>{"user TTestMethods.Add"});
}

// A TCP call runs on the thread that read it: other sessions' calls must
// still run beside it, and a stop must wait for it, then close the client.
TEST_F(DSServerThreads, TcpCallsOfSessionsRunSideBySideAndStopWaitsForThem) {
  Start();
  std::vector<std::unique_ptr<TTcpClient>> clients;
  // Three logins, so three sessions, each with its own module.
  for (int i = 0; i < 3; ++i) clients.push_back(LoggedIn(Tcp.Filters));
  const String meet =
      DSDumpJson(TJSONValue{{"class", "TTestMethods"}, {"method", "Meet"}, {"params", TJSONValue::array()}});
  // All three requests go out before any reply is read, so the Meet calls can be in progress
  // together.
  for (auto& c : clients) ASSERT_TRUE(c->SendMessage(meet));
  for (auto& c : clients) EXPECT_EQ(c->Receive(), Result({0}));
  // A peak of at least 2 shows that calls of different sessions ran at the same time. Zero
  // overlaps shows that no single module ran two calls.
  EXPECT_GE(SlowPeak, 2);
  EXPECT_EQ(Overlaps, 0);

  ASSERT_TRUE(clients[0]->SendMessage(
      DSDumpJson(TJSONValue{{"class", "TTestMethods"}, {"method", "Hold"}, {"params", TJSONValue::array()}})));
  // Wait until the Hold call has really started on the server before stopping it.
  ASSERT_TRUE(Eventually([] { return Holding == 1; }));
  // The call is let go only while the stop is under way and waits.
  const pid_t stopping = testing::ThreadId();
  std::atomic<bool> stopped{false};
  std::thread releaser([&] {
    EXPECT_TRUE(testing::WaitUntilParked(stopping));
    // If `stopped` were already true, Stop would have returned with Hold still in progress.
    EXPECT_FALSE(stopped) << "the stop did not wait for the running call";
    Released = true;
  });
  Server.Stop();
  stopped = true;
  // Stop returned only after Hold decremented `Holding`, so it waited for the running call.
  EXPECT_EQ(Holding, 0);
  releaser.join();
  // Stop ended every session, destroying all three modules.
  EXPECT_EQ(LiveModules, 0);
  for (auto& c : clients) EXPECT_TRUE(c->WaitClosed());
}

// A TCP call holds the thread that read it. With more connections than
// worker threads, the others must still be answered while it lasts.
TEST_F(DSServerThreads, ALongTcpCallHoldsUpNoOtherConnection) {
  Start();
  std::vector<std::unique_ptr<TTcpClient>> clients;
  // Twice as many connections as worker threads, so one held call must not block the reads of the
  // others.
  for (int i = 0; i < 2 * int(Server.WorkerThreads); ++i) clients.push_back(LoggedIn(Tcp.Filters));
  ASSERT_TRUE(clients[0]->SendMessage(
      DSDumpJson(TJSONValue{{"class", "TTestMethods"}, {"method", "Hold"}, {"params", TJSONValue::array()}})));
  ASSERT_TRUE(Eventually([] { return Holding == 1; }));
  for (std::size_t i = 1; i < clients.size(); ++i)
    for (int call = 1; call <= 3; ++call) EXPECT_EQ(clients[i]->Call("TTestMethods", "Counter"), Result({call})) << i;
  // The held call was still running throughout the other clients' calls.
  EXPECT_EQ(Holding, 1);
  Released = true;
  // The reply to Hold arrives only after release, and the connection then serves further calls
  // normally.
  EXPECT_EQ(clients[0]->Receive(), Result({0}));
  EXPECT_EQ(clients[0]->Call("TTestMethods", "Counter"), Result({1}));
}

// Calls at once are bounded by WorkerThreads, though each connection has a
// thread: the calls past the bound start only as running ones end.
TEST_F(DSServerThreads, TcpCallsPastTheWorkersWaitForRunningOnesToEnd) {
  Start();
  const int workers = int(Server.WorkerThreads);
  std::vector<std::unique_ptr<TTcpClient>> clients;
  // Two more connections than there are workers, each sending a Hold.
  for (int i = 0; i < workers + 2; ++i) clients.push_back(LoggedIn(Tcp.Filters));
  const String hold =
      DSDumpJson(TJSONValue{{"class", "TTestMethods"}, {"method", "Hold"}, {"params", TJSONValue::array()}});
  for (auto& c : clients) ASSERT_TRUE(c->SendMessage(hold));
  // Exactly `workers` calls start.
  ASSERT_TRUE(Eventually([&] { return Holding == workers; }));
  // Give the two extra calls time to start wrongly before checking that they did not.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Holding, workers);
  Released = true;
  // After release every client, including the two that waited, gets its answer.
  for (auto& c : clients) EXPECT_EQ(c->Receive(), Result({0}));
}

// Each TCP connection has a thread: after a burst no more than 8 times
// WorkerThreads of them stay, parked, and one session after another makes no
// new thread.
TEST_F(DSServerThreads, TcpConnectionThreadsAreParkedForReuseWithinABound) {
  // Counts this process's threads through the /proc/self/task directory entries (Linux).
  auto threads = [] {
    std::size_t n = 0;
    for (auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory();
    return n;
  };
  Start();
  const std::size_t idle = threads();
  // The most connection threads the server keeps parked after their connections end.
  const std::size_t parkable = 8 * Server.WorkerThreads;
  {
    std::vector<std::unique_ptr<TTcpClient>> burst;
    // Eight connections more than the parking bound, all open at once.
    for (std::size_t i = 0; i < parkable + 8; ++i) burst.push_back(LoggedIn(Tcp.Filters));
    for (auto& c : burst) EXPECT_EQ(c->Call("TTestMethods", "Counter"), Result({1}));
    // At least one thread per open connection.
    EXPECT_GE(threads(), idle + parkable + 8);
  }
  // After the burst is closed, the surplus threads exit and exactly `parkable` remain parked.
  ASSERT_TRUE(Eventually([&] { return threads() == idle + parkable; })) << threads() << " threads";
  // Twenty sessions one after another reuse parked threads, so the count never rises above the
  // bound.
  for (int i = 0; i < 20; ++i) {
    auto c = LoggedIn(Tcp.Filters);
    EXPECT_EQ(c->Call("TTestMethods", "Counter"), Result({1}));
    EXPECT_LE(threads(), idle + parkable) << i;
  }
}

TEST_F(DSServerThreads, TcpCallsWorkWithAndWithoutFilters) {
  struct Config {
    const char* name;
    TTransportFilterCollection filters;
  } configs[] = {{"none", {}}, {"PC1", Filters(TcpKey, false)}, {"PC1+zlib", Filters(TcpKey)}};
  for (auto& config : configs) {
    SCOPED_TRACE(config.name);
    // The transport takes its filters at Start, so they are set before it. The server is stopped
    // at the end of each round.
    Tcp.Filters = config.filters;
    Start();
    auto client = LoggedIn(config.filters);
    EXPECT_EQ(client->Call("TTestMethods", "Echo", {"héllo"}), Result({"héllo"}));
    // OnCreate ran before the first call.
    EXPECT_EQ(client->Call("TTestMethods", "WasCreated"), Result({true}));
    EXPECT_EQ(client->Call("TTestMethods", "FixedTime"), Result({"2017-09-22 12:00:00.000"}));
    EXPECT_EQ(client->Call("TTestMethods", "Item", {"pen"}),
              TJSONValue::parse(R"({"result":[{"type":"TestUnit.TItem","id":1,"fields":{"FName":"pen"}}]})"));
    EXPECT_EQ(client->Call("TTestMethods", "Fail"), TJSONValue::parse(R"({"error":"boom"})"));
    // `value("error", "")` yields the empty string when the reply has no error member.
    EXPECT_EQ(client->Call("TTestMethods", "Nope")->value("error", ""), "Method TTestMethods.Nope not found");
    EXPECT_EQ(client->Call("TOther", "Echo", {"x"})->value("error", ""), "Server class TOther not found");
    // A parameter that cannot be converted comes back as an error reply, and the connection stays
    // open.
    EXPECT_EQ(client->Call("TTestMethods", "Add", {"a", 1})->value("error", ""), "'a' is not a valid integer value");

    // Below and above the compression threshold, both ways.
    for (int size : {100, 1000, 5000, 300000}) {
      String big(std::size_t(size), 'x');
      auto reply = client->Call("TTestMethods", "Echo", {big});
      ASSERT_TRUE(reply) << size;
      EXPECT_EQ(*reply, Result({big})) << size;
      // Only the PC1+zlib configuration has two filters.
      bool zlib = config.filters.Count() == 2;
      if (zlib) {
        // The frame's first byte is 1 when the body was deflated and 0 when not. 1000 stays
        // uncompressed and 5000 is deflated, so the threshold is checked with `size > 1000`.
        EXPECT_EQ(client->LastRaw[0], size > 1000 ? 1 : 0) << size;  // the flag is outermost
      }
    }
    // Stopped so that the next configuration's Start applies its filters.
    Server.Stop();
  }
}

TEST_F(DSServerThreads, OneModulePerConnectionDestroyedWithIt) {
  Start();
  auto a = LoggedIn(Tcp.Filters);
  auto b = LoggedIn(Tcp.Filters);
  // Each Counter is per module, so a's calls go 1, 2 while b starts again at 1.
  EXPECT_EQ(a->Call("TTestMethods", "Counter"), Result({1}));
  EXPECT_EQ(a->Call("TTestMethods", "Counter"), Result({2}));
  EXPECT_EQ(b->Call("TTestMethods", "Counter"), Result({1}));
  EXPECT_EQ(LiveModules, 2);
  EXPECT_EQ(Server.SessionCount(), 2u);
  a.reset();
  // The session ends on a worker thread after the disconnect, so the test polls instead of
  // checking at once.
  EXPECT_TRUE(Eventually([] { return LiveModules == 1; }));
  EXPECT_TRUE(Eventually([this] { return Server.SessionCount() == 1; }));
  // b's module kept its state: its next call answers 2.
  EXPECT_EQ(b->Call("TTestMethods", "Counter"), Result({2}));
}

TEST_F(DSServerThreads, RefusedAuthorizationFailsTheCallOnly) {
  Start();
  auto client = LoggedIn(Tcp.Filters);
  RefuseAuthorization = true;
  // Only this call fails. The next one, with refusal switched off, succeeds on the same
  // connection.
  EXPECT_EQ(client->Call("TTestMethods", "Echo", {"x"})->value("error", ""),
            "User user is not authorized to call TTestMethods.Echo");
  RefuseAuthorization = false;
  EXPECT_EQ(client->Call("TTestMethods", "Echo", {"x"}), Result({"x"}));
}

// ---- HTTP REST -------------------------------------------------------------------

TEST_F(DSServerThreads, RestMapsVerbsAndDecodesParameters) {
  // Path segments after class and method become the parameters, percent-decoded. Empty segments
  // become empty strings, the query string is ignored, and class and method names match regardless
  // of case. For POST, PUT and DELETE the body is the last parameter.
  Start();
  THttpClient http;
  ASSERT_TRUE(http.Connect(HttpPort()));
  const std::vector<std::pair<String, String>> auth{{"Authorization", BasicAuth("user", "secret")}};
  struct Case {
    const char* verb;
    const char* target;
    const char* body;
    const char* reply;
  } cases[] = {
      {"GET", "/datasnap/rest/TTestMethods/Echo/hello%20world", "", R"({"result":["hello world"]})"},
      {"GET", "/datasnap/rest/TTestMethods/Add/2/3?ignored=1", "", R"({"result":[5]})"},
      {"GET", "/datasnap/rest/TTestMethods/Echo//", "", R"({"result":[""]})"},
      {"GET", "/datasnap/rest/TTestMethods/Concat3/a//b", "", R"({"result":["a||b"]})"},
      {"GET", "/datasnap/rest/ttestmethods/echo/x", "", R"({"result":["x"]})"},
      {"GET", "/datasnap/rest/TTestMethods/FixedTime", "", R"({"result":["2017-09-22 12:00:00.000"]})"},
      {"POST", "/datasnap/rest/TTestMethods/Item/42", R"({"n":1})", R"({"result":["update 42 {\"n\":1}"]})"},
      {"PUT", "/datasnap/rest/TTestMethods/Item/42", R"([1,2])", R"({"result":["accept 42 [1,2]"]})"},
      {"DELETE", "/datasnap/rest/TTestMethods/Item/42", "", R"({"result":["cancel 42"]})"},
  };
  for (const auto& c : cases) {
    auto reply = http.Request(c.verb, c.target, auth, c.body);
    ASSERT_TRUE(reply) << c.target;
    EXPECT_EQ(reply->Status, 200) << c.target;
    // Every reply is JSON.
    EXPECT_EQ(reply->Header("content-type"), "application/json");
    EXPECT_EQ(reply->Json(), TJSONValue::parse(c.reply)) << c.verb << " " << c.target;
  }
}

TEST_F(DSServerThreads, RestAnswersExpectContinueBeforeTheBody) {
  Start();
  THttpClient http;
  ASSERT_TRUE(http.Connect(HttpPort()));
  String body = R"({"big":")" + String(3000, 'b') + R"("})";
  // The head announces the body but withholds it until the server answers 100.
  ASSERT_TRUE(http.SendRaw("POST /datasnap/rest/TTestMethods/Item/7 HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                           BasicAuth("user", "secret") + "\r\nExpect: 100-continue\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n"));
  auto interim = http.ReadReply();
  ASSERT_TRUE(interim);
  // The interim 100 reply comes before any body has been sent.
  EXPECT_EQ(interim->Status, 100);
  ASSERT_TRUE(http.SendRaw(body));
  auto reply = http.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Status, 200);
  // The method receives the body as sent, after the "update 7 " prefix.
  EXPECT_EQ(reply->Json(), Result({"update 7 " + body}));
}

// Requests that share a write, and a head split across writes, are each
// answered once, in order; a client leaving within a head gets a 400.
TEST_F(DSServerThreads, RestPipelinedAndSplitHeadsAreAnsweredInOrder) {
  Start();
  THttpClient http;
  ASSERT_TRUE(http.Connect(HttpPort()));
  // The login call was Counter, answering 1, so the pipelined calls below answer 2, 3 and 4.
  auto first = RestLogin(http);
  ASSERT_TRUE(first);
  String head = "GET /datasnap/rest/TTestMethods/Counter HTTP/1.1\r\nHost: x\r\nPragma: dssession=" +
                first->Session() + "\r\n\r\n";
  auto expectReply = [&](int expected) {
    auto reply = http.ReadReply();
    ASSERT_TRUE(reply) << expected;
    EXPECT_EQ(reply->Status, 200);
    EXPECT_EQ(reply->Json(), Result({expected}));
  };
  // Two whole heads plus the first 20 bytes of the third, in one write.
  ASSERT_TRUE(http.SendRaw(head + head + head.substr(0, 20)));
  // The rest follows the answers to the whole two, so the server has the
  // third head in two pieces however late either write comes.
  expectReply(2);
  expectReply(3);
  // The remaining bytes complete the third head.
  ASSERT_TRUE(http.SendRaw(head.substr(20)));
  expectReply(4);

  THttpClient leaving;
  ASSERT_TRUE(leaving.Connect(HttpPort()));
  // Only part of a head, then the client stops sending.
  ASSERT_TRUE(leaving.SendRaw(head.substr(0, 30)));
  leaving.ShutdownSend();
  auto reply = leaving.ReadReply();
  ASSERT_TRUE(reply);
  // The incomplete head gets a 400, and the server closes the connection.
  EXPECT_EQ(reply->Status, 400);
  EXPECT_TRUE(leaving.WaitClosed());
}

// Errors raised by a method or by a lookup are 500. Undecodable URL or body is 400. A path outside
// the REST prefix is 404. Each reply has the form `{"error": text}`.
TEST_F(DSServerThreads, RestFailuresHaveTheirStatus) {
  Start();
  THttpClient http;
  ASSERT_TRUE(http.Connect(HttpPort()));
  const std::vector<std::pair<String, String>> auth{{"Authorization", BasicAuth("user", "secret")}};
  struct Case {
    const char* verb;
    const char* target;
    const char* body;
    int status;
    const char* error;
  } cases[] = {
      {"GET", "/datasnap/rest/TTestMethods/Fail", "", 500, "boom"},
      {"GET", "/datasnap/rest/TTestMethods/Missing", "", 500, "Method TTestMethods.Missing not found"},
      {"GET", "/datasnap/rest/TNone/Echo/x", "", 500, "Server class TNone not found"},
      {"GET", "/datasnap/rest/TTestMethods/Echo", "", 500, "The method takes 1 parameter(s), 0 given"},
      {"GET", "/datasnap/rest/TTestMethods/Echo/%zz", "", 400, "Invalid percent-encoding in the URL"},
      {"POST", "/datasnap/rest/TTestMethods/Item/1", "{bad", 400, "The request body is not JSON"},
      {"GET", "/elsewhere", "", 404, "Not found"},
  };
  for (const auto& c : cases) {
    auto reply = http.Request(c.verb, c.target, auth, c.body);
    ASSERT_TRUE(reply) << c.target;
    EXPECT_EQ(reply->Status, c.status) << c.target;
    EXPECT_EQ(reply->Json(), TJSONValue({{"error", c.error}})) << c.target;
  }
  // The connection survived every failure.
  EXPECT_EQ(http.Request("GET", "/datasnap/rest/TTestMethods/Echo/ok", auth)->Status, 200);
}

TEST_F(DSServerThreads, RestRefusesBadCredentialsWith401) {
  Start();
  THttpClient http;
  ASSERT_TRUE(http.Connect(HttpPort()));
  for (auto headers : std::vector<std::vector<std::pair<String, String>>>{
           {}, {{"Authorization", BasicAuth("user", "nope")}}, {{"Authorization", "Basic %%%"}}}) {
    auto reply = http.Request("GET", "/datasnap/rest/TTestMethods/Echo/x", headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Status, 401);
    EXPECT_EQ(reply->Json(), TJSONValue::parse(R"({"error":"Authentication failed"})"));
    // Each 401 invites Basic authentication again.
    EXPECT_NE(reply->Header("www-authenticate").find("Basic"), String::npos);
    // A failed login starts no session.
    EXPECT_EQ(reply->Session(), "");
  }
  // No module is created for a refused login.
  EXPECT_EQ(LiveModules, 0);
  std::lock_guard lock(AuthLock);
  // Each of the three requests called the handler once, even with undecodable credentials.
  ASSERT_EQ(AuthCalls.size(), 3u);
  EXPECT_EQ(AuthCalls[0].Protocol, "http");
  EXPECT_EQ(AuthCalls[0].Context, "datasnap/rest");
  EXPECT_EQ(AuthCalls[0].User, "");  // no credentials still reach the handler
  EXPECT_EQ(AuthCalls[1].Password, "nope");
}

TEST_F(DSServerThreads, RestWithoutPassThroughLogsInAsTheServiceAccount) {
  // With pass-through off, the server logs in with the configured account and ignores the
  // request's own credentials.
  Http.CredentialsPassThrough = false;
  Http.DSAuthUser = "user";
  Http.DSAuthPassword = "secret";
  Start();
  THttpClient http;
  ASSERT_TRUE(http.Connect(HttpPort()));
  auto reply = http.Request("GET", "/datasnap/rest/TTestMethods/Echo/x", {{"Authorization", BasicAuth("a", "b")}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Status, 200);
  std::lock_guard lock(AuthLock);
  ASSERT_EQ(AuthCalls.size(), 1u);
  // The handler saw the service account, not the "a" sent by the client.
  EXPECT_EQ(AuthCalls[0].User, "user");
}

TEST_F(DSServerThreads, RestSessionsKeepTheirModules) {
  Start();
  THttpClient one, two;
  ASSERT_TRUE(one.Connect(HttpPort()));
  ASSERT_TRUE(two.Connect(HttpPort()));
  const std::vector<std::pair<String, String>> auth{{"Authorization", BasicAuth("user", "secret")}};
  auto first = one.Request("GET", "/datasnap/rest/TTestMethods/Counter", auth);
  ASSERT_TRUE(first);
  String session = first->Session();
  // The session id has 32 characters.
  ASSERT_EQ(session.size(), 32u);
  EXPECT_EQ(first->Header("pragma"), "dssession=" + session + ",dssessionexpires=1200000");
  EXPECT_EQ(first->Json(), Result({1}));

  // The same session from another connection, without credentials.
  auto second = two.Request("GET", "/datasnap/rest/TTestMethods/Counter", {{"Pragma", "dssession=" + session}});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Json(), Result({2}));
  EXPECT_EQ(second->Session(), session);

  // No Pragma: a new, independent session.
  auto other = one.Request("GET", "/datasnap/rest/TTestMethods/Counter", auth);
  ASSERT_TRUE(other);
  EXPECT_NE(other->Session(), session);
  EXPECT_EQ(other->Json(), Result({1}));
  EXPECT_EQ(LiveModules, 2);

  // An unknown session needs credentials again.
  auto unknown = two.Request("GET", "/datasnap/rest/TTestMethods/Counter", {{"Pragma", "dssession=feedbeef"}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->Status, 401);
}

TEST_F(DSServerThreads, IdleRestSessionExpiresAndItsModuleIsDestroyed) {
  // Small enough that the session expires well within the two seconds Eventually waits.
  Http.SessionTimeout = 100;
  Start();
  THttpClient http;
  ASSERT_TRUE(http.Connect(HttpPort()));
  const std::vector<std::pair<String, String>> auth{{"Authorization", BasicAuth("user", "secret")}};
  auto first = http.Request("GET", "/datasnap/rest/TTestMethods/Counter", auth);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Header("pragma"), "dssession=" + first->Session() + ",dssessionexpires=100");
  // Made for the call; it may be gone again by now.
  EXPECT_EQ(ModulesMade, 1);
  EXPECT_TRUE(Eventually([] { return LiveModules == 0; }));
  EXPECT_EQ(Server.SessionCount(), 0u);

  std::vector<std::pair<String, String>> withSession = auth;
  withSession.emplace_back("Pragma", "dssession=" + first->Session());
  // The expired id together with credentials logs in afresh, so the reply has a new session and
  // Counter starts again at 1.
  auto again = http.Request("GET", "/datasnap/rest/TTestMethods/Counter", withSession);
  ASSERT_TRUE(again);
  EXPECT_NE(again->Session(), first->Session());
  EXPECT_EQ(again->Json(), Result({1}));
}

// Requests of one session from several connections, with pauses around the
// idle time: each either finds the session alive, with its module, or finds
// it gone for good; never a call on an ended session.
TEST_F(DSServerThreads, RestRequestsRacingExpiryFindTheSessionAliveOrGone) {
  Http.SessionTimeout = 30;
  // A request of a gone session is a failed login from this address: on a
  // slow machine they add up, and none may wait out the throttle.
  Server.Limits.FreeLoginFailures = 1'000'000;
  Start();
  THttpClient starter;
  ASSERT_TRUE(starter.Connect(HttpPort()));
  auto first = RestLogin(starter);
  ASSERT_TRUE(first);
  const String pragma = "dssession=" + first->Session();
  std::mutex lock;
  // Holds the 1 from the login call. Every 200 reply appends the count it got.
  std::vector<int> counts{1};
  // `refused` counts threads that saw their first 401. `revived` counts 200 replies after a thread
  // had already seen 401. `other` counts failed connects and any other reply.
  std::atomic<int> refused{0}, other{0}, revived{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      THttpClient c;
      if (!c.Connect(HttpPort())) return ++other, void();
      bool gone = false;
      // Each thread stops after 400 requests or once all four threads have seen the session gone.
      for (int i = 0; i < 400 && refused < 4; ++i) {
        auto r = c.Request("GET", "/datasnap/rest/TTestMethods/Counter", {{"Pragma", pragma}});
        if (r && r->Status == 200) {
          if (gone) ++revived;
          std::lock_guard g(lock);
          counts.push_back(r->Json()["result"][0].get<int>());
        } else if (r && r->Status == 401) {
          // Each thread adds to `refused` only once.
          if (!gone) ++refused;
          gone = true;
        } else {
          ++other;
        }
        // Pauses of 0 to 60 ms: now and then all of them past the idle time.
        std::this_thread::sleep_for(std::chrono::milliseconds((i * 7 + t * 13) % 61));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(other, 0);
  // Once a thread saw the session gone, it never found it alive again.
  EXPECT_EQ(revived, 0);
  // Every thread saw the expiry before its requests ran out.
  EXPECT_EQ(refused, 4);
  // One module counted every call the session served.
  std::sort(counts.begin(), counts.end());
  // Sorted counts of exactly 1..n show one module served every call, with no count repeated or
  // skipped.
  for (std::size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], int(i) + 1);
  EXPECT_TRUE(Eventually([] { return LiveModules == 0; }));
  // The expired session and its module are both gone.
  EXPECT_EQ(Server.SessionCount(), 0u);
}

TEST_F(DSServerThreads, CallsOfOneSessionNeverOverlap) {
  Start();
  THttpClient starter;
  ASSERT_TRUE(starter.Connect(HttpPort()));
  auto first = RestLogin(starter);
  ASSERT_TRUE(first);
  String session = first->Session();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  // Four connections call Slow on the same session at once.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      THttpClient c;
      if (!c.Connect(HttpPort())) return;
      auto r = c.Request("GET", "/datasnap/rest/TTestMethods/Slow", {{"Pragma", "dssession=" + session}});
      if (r && r->Status == 200) ++ok;
    });
  for (auto& t : threads) t.join();
  // All four calls succeeded, waiting for each other instead of failing.
  EXPECT_EQ(ok, 4);
  // No two of them were inside the module together.
  EXPECT_EQ(Overlaps, 0);
  // They all shared the session's single module.
  EXPECT_EQ(LiveModules, 1);
}

// ---- tunnel -----------------------------------------------------------------------

TEST_F(DSServerThreads, TunnelCarriesFilteredMessagesWithASession) {
  Start();
  // The tunnel client uses the HTTP service's filters.
  TTunnelClient tunnel(Http.Filters);
  ASSERT_TRUE(tunnel.Connect(HttpPort()));
  // A call before any login is answered with an error instead of a result.
  EXPECT_EQ(tunnel.Call("TTestMethods", "Counter"),
            TJSONValue::parse(R"({"error":"The session is unknown or has expired"})"));
  EXPECT_EQ(tunnel.Login("user", "wrong"), TJSONValue::parse(R"({"error":"Authentication failed"})"));
  // A refused tunnel login leaves the client without a session.
  EXPECT_TRUE(tunnel.Session.empty());
  EXPECT_EQ(tunnel.Login("user", "secret"), Result({true}));
  EXPECT_EQ(tunnel.Session.size(), 32u);
  EXPECT_EQ(tunnel.Call("TTestMethods", "Counter"), Result({1}));
  // The 5000-byte message is above the compression threshold the TCP test shows.
  EXPECT_EQ(tunnel.Call("TTestMethods", "Echo", {String(5000, 'y')}), Result({String(5000, 'y')}));
  EXPECT_EQ(tunnel.Call("TTestMethods", "Counter"), Result({2}));
  std::lock_guard lock(AuthLock);
  // The tunnel authenticates with protocol "http" and context "datasnap/tunnel".
  EXPECT_EQ(AuthCalls.back().Context, "datasnap/tunnel");
  EXPECT_EQ(AuthCalls.back().Protocol, "http");
}

// ---- robustness -----------------------------------------------------------------------

TEST_F(DSServerThreads, BadClientsAreDroppedWhileOthersKeepWorking) {
  Start();
  auto good = LoggedIn(Tcp.Filters);
  TTunnelClient goodTunnel(Http.Filters);
  ASSERT_TRUE(goodTunnel.Connect(HttpPort()));
  ASSERT_EQ(goodTunnel.Login("user", "secret"), Result({true}));
  int counter = 0, tunnelCounter = 0;

  // The login message as raw bytes, so the case below can encode and damage it by hand.
  auto loginBytes = [] {
    String login = R"({"user":"user","password":"secret"})";
    return TBytes(login.begin(), login.end());
  };
  struct Bad {
    const char* name;
    std::function<bool(DSServerTest&)> run;  // true when the server dropped the client
  } cases[] = {
      {"garbage frame",
       [](DSServerTest& t) {
         TTcpClient c;
         c.Connect(t.TcpPort());
         // Arbitrary bytes framed as a message.
         c.SendFrame(TBytes{0x01, 0x7F, 0x33, 0x00, 0xFE, 0x10});
         return c.WaitClosed();
       }},
      {"garbage after login",
       [](DSServerTest& t) {
         auto c = t.LoggedIn(t.Tcp.Filters);
         // A 0x00 first byte followed by text that is not JSON.
         c->SendFrame(TBytes{0x00, '{', '{'});
         return c->WaitClosed();
       }},
      {"wrong PC1 key",
       [](DSServerTest& t) {
         // Filters under a key the server does not use, so it cannot read the login.
         TTcpClient c(Filters("Wrong!Key0123456"));
         c.Connect(t.TcpPort());
         c.Login("user", "secret");
         return c.WaitClosed();
       }},
      {"truncated zlib body",
       [loginBytes](DSServerTest& t) {
         TTcpClient c;
         c.Connect(t.TcpPort());
         TBytes body = loginBytes();
         // PC1 only, with the server's key.
         TDSFilterChain pc1(Filters(TcpKey, false));
         pc1.Encode(body);
         // Padding to 2000 bytes puts the message above the threshold, so the zlib filter deflates
         // it.
         body.resize(2000, 'p');  // above the threshold, so it is deflated
         TDSFilterChain zlib(Filters("", true));
         zlib.Encode(body);
         // Dropping the last eight bytes leaves a deflated body that is cut short.
         body.resize(body.size() - 8);
         c.SendFrame(body);
         return c.WaitClosed();
       }},
      {"oversized length prefix",
       [](DSServerTest& t) {
         TTcpClient c;
         c.Connect(t.TcpPort());
         // A length prefix with every byte high, announcing a frame far larger than any message
         // here.
         c.SendRaw(TBytes{0xFF, 0xFF, 0xFF, 0xF0});
         return c.WaitClosed();
       }},
      {"malformed HTTP request",
       [](DSServerTest& t) {
         THttpClient c;
         c.Connect(t.HttpPort());
         c.SendRaw("NOT HTTP AT ALL\r\n\r\n");
         auto reply = c.ReadReply();
         return reply && reply->Status == 400 && c.WaitClosed();
       }},
      {"oversized HTTP header",
       [](DSServerTest& t) {
         THttpClient c;
         c.Connect(t.HttpPort());
         // A single 20000-byte header line.
         c.SendRaw("GET / HTTP/1.1\r\nX-Long: " + String(20000, 'a') + "\r\n\r\n");
         auto reply = c.ReadReply();
         return reply && reply->Status == 400 && c.WaitClosed();
       }},
      {"tunnel message under the wrong key",
       [](DSServerTest& t) {
         TTunnelClient c(Filters("Wrong!Key0123456"));
         c.Connect(t.HttpPort());
         auto reply = c.Login("user", "secret");
         // The server answers the undecodable tunnel message with 400, no reply can be parsed, and
         // the connection is closed.
         return !reply && c.LastStatus == 400 && c.WaitClosed();
       }},
  };
  // After each bad client, both the TCP and the tunnel session still work, and their counters rise
  // by one per round.
  for (auto& bad : cases) {
    EXPECT_TRUE(bad.run(*this)) << bad.name;
    EXPECT_EQ(good->Call("TTestMethods", "Counter"), Result({++counter})) << bad.name;
    EXPECT_EQ(goodTunnel.Call("TTestMethods", "Counter"), Result({++tunnelCounter})) << bad.name;
  }
  // And a newcomer is still served.
  auto late = LoggedIn(Tcp.Filters);
  EXPECT_EQ(late->Call("TTestMethods", "Echo", {"still here"}), Result({"still here"}));
}

// ---- lifecycle --------------------------------------------------------------------------

TEST_F(DSServerThreads, StopEndsEverySessionAndClosesClients) {
  Start();
  auto tcp = LoggedIn(Tcp.Filters);
  EXPECT_EQ(tcp->Call("TTestMethods", "Counter"), Result({1}));
  THttpClient http;
  ASSERT_TRUE(http.Connect(HttpPort()));
  ASSERT_EQ(http.Request("GET", "/datasnap/rest/TTestMethods/Counter", {{"Authorization", BasicAuth("user", "secret")}})
                ->Status,
            200);
  // One module for the TCP session and one for the REST session.
  EXPECT_EQ(LiveModules, 2);
  Server.Stop();
  EXPECT_FALSE(Server.Started());
  // Stop destroys the modules of both kinds of session before it returns.
  EXPECT_EQ(LiveModules, 0);
  EXPECT_EQ(Server.SessionCount(), 0u);
  EXPECT_TRUE(tcp->WaitClosed());
  // Both the TCP and the HTTP client are disconnected.
  EXPECT_TRUE(http.WaitClosed());
  Server.Stop();  // idempotent

  // A second start serves again.
  Start();
  auto again = LoggedIn(Tcp.Filters);
  // The restarted server creates new sessions, so Counter starts at 1.
  EXPECT_EQ(again->Call("TTestMethods", "Counter"), Result({1}));
}

TEST_F(DSServerThreads, StartFailsCleanlyOnAPortInUse) {
  Start();
  TDSServer second;
  // AutoStart off, so it starts only when asked.
  second.AutoStart = false;
  TDSTCPServerTransport tcp;
  tcp.SetName("DSTCPServerTransport1");
  tcp.SetServer(&second);
  tcp.BindAddress = "127.0.0.1";
  // The port the first server already holds.
  tcp.Port = TcpPort();
  try {
    second.Start();
    FAIL() << "started on a port in use";
  } catch (const EDSServerError& e) {
    // `rfind(..., 0) == 0` checks that the message starts with the transport's name and the port.
    EXPECT_EQ(e.Message().rfind("DSTCPServerTransport1: cannot listen on port " + std::to_string(TcpPort()), 0), 0u)
        << e.Message();
  }
  // A failed Start leaves the server stopped.
  EXPECT_FALSE(second.Started());
  // The first server is untouched.
  auto client = LoggedIn(Tcp.Filters);
  EXPECT_EQ(client->Call("TTestMethods", "Add", {2, 2}), Result({4}));
}

TEST_F(DSServerThreads, StartRefusesBadFilterConfiguration) {
  // The key "short" is refused when the server starts.
  Tcp.Filters = Filters("short");
  EXPECT_THROW(Start(), EDSServerError);
  EXPECT_FALSE(Server.Started());
}

TEST_F(DSServerThreads, LoadingStartsOnlyWithAutoStart) {
  // Without AutoStart, finishing loading does not start the server.
  Server.BeginLoading();
  Server.EndLoading();
  EXPECT_FALSE(Server.Started());
  Server.AutoStart = true;
  Server.BeginLoading();
  // With AutoStart on, the server starts only at EndLoading, not at BeginLoading.
  EXPECT_FALSE(Server.Started());
  Server.EndLoading();
  EXPECT_TRUE(Server.Started());
}

TEST(DSServerLifetimeThreads, ComponentsMayBeDestroyedInAnyOrder) {
  // Destroying a transport of a running server stops the server first.
  auto server = std::make_unique<TDSServer>();
  auto tcp = std::make_unique<TDSTCPServerTransport>();
  tcp->SetServer(server.get());
  auto auth = std::make_unique<TDSAuthenticationManager>();
  tcp->BindAddress = "127.0.0.1";
  tcp->Port = 0;
  tcp->SetAuthenticationManager(auth.get());
  // The handler admits every login.
  auth->OnUserAuthenticate = [](auto*, auto&, auto&, auto&, auto&, bool& valid, auto&) { valid = true; };
  server->Start();
  TTcpClient client;
  ASSERT_TRUE(client.Connect(tcp->BoundPort()));
  ASSERT_TRUE(client.Login("a", "b"));
  // Destroying the authentication manager of a running server stops the server and clears the
  // transport's pointer to it.
  auth.reset();
  EXPECT_FALSE(server->Started());
  EXPECT_EQ(tcp->AuthenticationManager(), nullptr);
  // The server can start again without an authentication manager.
  server->Start();
  tcp.reset();
  // Destroying the transport of the running server stops it too.
  EXPECT_FALSE(server->Started());
  server.reset();
}

TEST(DSServerLifetimeThreads, DestroyingTheOwnerStopsTheServerAndEndsSessions) {
  LiveModules = 0;
  auto container = std::make_unique<TComponent>(nullptr);
  container->BeginLoading();
  // Created with the container as owner, so the container frees them.
  auto* server = new TDSServer(container.get());
  auto* tcp = new TDSTCPServerTransport(container.get());
  auto* cls = new TDSServerClass(container.get());
  tcp->SetServer(server);
  tcp->BindAddress = "127.0.0.1";
  tcp->Port = 0;
  cls->SetServer(server);
  // The class is reached by the name "T".
  cls->OnGetClass = [](TDSServerClass*, TDSPersistentClass& pc) { pc = TDSPersistentClass::Of<TTestMethods>("T"); };
  container->EndLoading();  // AutoStart
  ASSERT_TRUE(server->Started());
  TTcpClient client;
  ASSERT_TRUE(client.Connect(tcp->BoundPort()));
  // No authentication manager is set, and the login is admitted.
  ASSERT_TRUE(client.Login("anyone", "no manager admits every login"));
  EXPECT_EQ(client.Call("T", "Counter"), DSServerTest::Result({1}));
  EXPECT_EQ(LiveModules, 1);
  // Owned components go last-created first: the class and the transport
  // before the server, each stopping it on the way out.
  container.reset();
  // Destroying the container ended the session and its module.
  EXPECT_EQ(LiveModules, 0);
  EXPECT_TRUE(client.WaitClosed());
}

TEST_F(DSServerThreads, ServesAThousandConcurrentConnections) {
  // Both ends live in this process: two descriptors per connection.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  // 1000 connections need about 2000 descriptors. The soft limit is raised to 2200 when the hard
  // limit allows.
  if (files.rlim_cur < 2200 && files.rlim_max >= 2200) {
    files.rlim_cur = 2200;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur < 2200) GTEST_SKIP() << "descriptor limit too low for 1000 loopback connections";
  Tcp.Filters = Filters(TcpKey);
  Start();
  std::vector<std::unique_ptr<TTcpClient>> clients;
  for (int i = 0; i < 1000; ++i) {
    auto c = std::make_unique<TTcpClient>(Tcp.Filters);
    ASSERT_TRUE(c->Connect(TcpPort())) << i;
    // All 1000 logins are sent before any reply is read.
    ASSERT_TRUE(c->SendMessage(R"({"user":"user","password":"secret"})")) << i;
    clients.push_back(std::move(c));
  }
  // Every login succeeded, giving 1000 sessions.
  for (auto& c : clients) ASSERT_EQ(c->Receive(), Result({true}));
  EXPECT_EQ(Server.SessionCount(), 1000u);
  // Every connection has a call in flight at once.
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(clients[std::size_t(i)]->SendMessage(
        DSDumpJson(TJSONValue{{"class", "TTestMethods"}, {"method", "Add"}, {"params", {i, 1}}}))) << i;
  // Each connection gets its own answer, i + 1, matched by index.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(clients[std::size_t(i)]->Receive(), Result({i + 1})) << i;
  // One module per connection, all still alive.
  EXPECT_EQ(LiveModules, 1000);
}

}  // namespace
}  // namespace varnoth
