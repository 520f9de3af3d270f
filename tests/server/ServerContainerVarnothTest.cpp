// The server container end to end: the real container, its handlers and the
// session module, over loopback sockets on free ports.
#include "server/ServerContainerVarnoth.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "platform/DateTime.h"
#include "server/VarnothDataSnap_Main.h"
#include "tests/server/ServerTestSupport.h"

namespace varnoth {
namespace {

using namespace dstest;
using namespace servertest;

// The class under which the server methods are published, named in every Call below.
const char* const Class = "TSrvMethodsActivities";

class ServerContainerTest : public ::testing::Test {
 protected:
  // The order matters: the log file is set before the container starts so that login lines land in
  // it, and Form1 points at the fixture's form first because the container writes its start-up
  // lines to that memo.
  void SetUp() override {
    char name[] = "/tmp/varnoth-server-log-XXXXXX";
    // mkstemp is used only to reserve a unique name; the descriptor is closed at once and the
    // logger opens the file by name.
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    LogFile = name;
    TCodeSiteLogger::SetLogFile(LogFile);
    Form = std::make_unique<TForm1>(nullptr, nullptr);
    Form1 = Form.get();
    // Both ports come from FreePort, so parallel runs do not collide; BindAddress keeps the
    // listeners on loopback.
    TcpPort = FreePort();
    HttpPort = FreePort();
    TServerContainerConfig config;
    config.TcpKey = Secrets.TcpKey;
    config.HttpKey = Secrets.HttpKey;
    config.Password = Secrets.Password;
    config.TcpPort = TcpPort;
    config.HttpPort = HttpPort;
    config.BindAddress = "127.0.0.1";
    Container = std::make_unique<TServerContainer1>(nullptr, config);
  }

  // Teardown runs in reverse: the container goes first so that its threads stop writing to Form1
  // and to the log before either goes away.
  void TearDown() override {
    Container.reset();
    Form1 = nullptr;
    Form.reset();
    TCodeSiteLogger::SetLogFile("");
    ::unlink(LogFile.c_str());
  }

  // Returns a TCP session already logged in as the built-in account. EXPECT is used instead of
  // ASSERT because gtest's fatal assertions only work in functions that return void.
  std::unique_ptr<TTcpClient> TcpSession() {
    auto c = std::make_unique<TTcpClient>(ProgramFilters(Secrets.TcpKey));
    EXPECT_TRUE(c->Connect(TcpPort));
    auto reply = c->Login("YrdDSserver", Secrets.Password);
    EXPECT_TRUE(reply && (*reply)["result"] == TJSONValue::array({true}));
    return c;
  }

  // Missing replies and replies without a result become a readable text instead of throwing, so
  // the length and counter checks that follow fail with that text in their message.
  static String Key(const std::optional<TJSONValue>& reply) {
    if (!reply || !reply->contains("result")) return "(no result: " + (reply ? DSDumpJson(*reply) : String("none")) + ")";
    return (*reply)["result"][0].get<String>();
  }

  // The login lines of the log, without their time stamps.
  std::vector<String> LoginLines() {
    std::vector<String> out;
    for (const auto& line : ReadLines(LogFile))
      if (line.size() > 24 && line.compare(24, 22, "Access APP Actividades") == 0) out.push_back(line.substr(24));
    return out;
  }

  TSecrets Secrets;
  String LogFile;
  int TcpPort = 0, HttpPort = 0;
  std::unique_ptr<TForm1> Form;
  std::unique_ptr<TServerContainer1> Container;
};

// Every case runs the container with its server threads.
using ServerContainerThreads = ServerContainerTest;

// "Access APP Actividades" + date-time + ", User:" + user + " Pass:*****" + ...
void ExpectLoginLine(const String& line, const String& user, const String& protocol, const String& context) {
  String head = "Access APP Actividades";
  String tail = ", User:" + user + " Pass:***** Protocolo: " + protocol + " Context:" + context;
  // The line must be longer than head plus tail so that a time stamp sits between them. That
  // middle must parse as a date-time within one minute of now, which is 60 seconds as a fraction
  // of a day.
  ASSERT_GT(line.size(), head.size() + tail.size()) << line;
  EXPECT_EQ(line.substr(0, head.size()), head);
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
  TDateTime when;
  EXPECT_TRUE(TryStrToDateTime(line.substr(head.size(), line.size() - head.size() - tail.size()), when)) << line;
  EXPECT_NEAR(when, Now(), 60.0 / SecsPerDay);
}

TEST_F(ServerContainerThreads, StartUpLinesAndTheVersionLine) {
  auto& lines = Form1->Memo1->Lines;
  // Before the form is shown there are exactly three start-up lines.
  ASSERT_EQ(lines.Count(), 3);
  EXPECT_EQ(lines[0], "Varnoth Servidor de Comunicaciones DataSnap");
  EXPECT_EQ(lines[1], "DSTCPServerTransport1 Port:" + std::to_string(TcpPort));
  // The HTTP service reports its DataSnap port, the TCP one, not its own.
  EXPECT_EQ(lines[2], "DSHTTPService1 Port:" + std::to_string(TcpPort));
  // Each Show appends its own version line, so two calls give two lines.
  Form1->Show();
  Form1->Show();  // shown again: a second version line
  ASSERT_EQ(lines.Count(), 5);
  EXPECT_EQ(lines[3], "Ver. 2017.1");
  EXPECT_EQ(lines[4], "Ver. 2017.1");
  EXPECT_EQ(Form1->Caption, "Varnoth Server DataSnap");
}

TEST_F(ServerContainerThreads, OnlyTheBuiltInAccountLogsInAndEveryAttemptIsLogged) {
  // Only the exact account is admitted. The refused cases are one extra character, the first 11
  // characters, a lower-case user, a trailing space, and both values empty.
  struct Case {
    String user, password;
    bool admitted;
  } cases[] = {
      {"YrdDSserver", Secrets.Password, true},
      {"YrdDSserver", Secrets.Password + "x", false},
      {"YrdDSserver", Secrets.Password.substr(0, 11), false},
      {"yrddsserver", Secrets.Password, false},
      {"YrdDSserver ", Secrets.Password, false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    TTcpClient client(ProgramFilters(Secrets.TcpKey));
    ASSERT_TRUE(client.Connect(TcpPort));
    auto reply = client.Login(c.user, c.password);
    ASSERT_TRUE(reply) << c.user;
    if (c.admitted) {
      EXPECT_EQ(*reply, TJSONValue::parse(R"({"result":[true]})"));
    } else {
      EXPECT_EQ(*reply, TJSONValue::parse(R"({"error":"Authentication failed"})"));
      // A refused TCP login also closes the connection from the server's side.
      EXPECT_TRUE(client.WaitClosed());
    }
  }
  THttpClient http;
  ASSERT_TRUE(http.Connect(HttpPort));
  // Wrong Basic credentials on REST give 401 and add one more login line.
  auto refused = http.Request("GET", "/datasnap/rest/TSrvMethodsActivities/ServerTime",
                              {{"Authorization", BasicAuth("YrdDSserver", "wrong")}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Status, 401);

  auto lines = LoginLines();
  // There is one login line per attempt, admitted or not, in the order of the attempts. Each
  // carries the user exactly as sent, including an empty user or a trailing space.
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) ExpectLoginLine(lines[i], cases[i].user, "tcp/ip", "datasnap/tcp");
  ExpectLoginLine(lines.back(), "YrdDSserver", "http", "datasnap/rest");
  // No line of the whole log contains the password.
  for (const auto& line : ReadLines(LogFile)) EXPECT_EQ(line.find(Secrets.Password), String::npos) << line;
}

TEST_F(ServerContainerThreads, TcpSessionServesTimeAndKeysWithItsOwnCounter) {
  auto a = TcpSession();
  auto time = a->Call(Class, "ServerTime");
  ASSERT_TRUE(time && time->contains("result")) << (time ? DSDumpJson(*time) : "none");
  // "yyyy-mm-dd hh:nn:ss.zzz", local time.
  String text = (*time)["result"][0].get<String>();
  // 23 characters is the "yyyy-mm-dd hh:nn:ss.zzz" form.
  ASSERT_EQ(text.size(), 23u);
  TDateTime now = Now();
  Word y, mo, d, h, mi, s, ms;
  DecodeDateTime(now, y, mo, d, h, mi, s, ms);
  // Only the year is compared against the local clock.
  EXPECT_EQ(text.substr(0, 4), std::to_string(y));

  String k1 = Key(a->Call(Class, "NewId10"));
  String k2 = Key(a->Call(Class, "NewId10"));
  ASSERT_EQ(k1.size(), 10u) << k1;
  ASSERT_EQ(k2.size(), 10u) << k2;
  // Two keys of one session sort in issue order, carry counters 1 and 2, and share the same start
  // part.
  EXPECT_LT(k1, k2);
  EXPECT_EQ(DecodeId10(k1).Counter(), 1u);
  EXPECT_EQ(DecodeId10(k2).Counter(), 2u);
  EXPECT_EQ(DecodeId10(k1).Start(), DecodeId10(k2).Start());

  // A second session counts from 1 again; the first goes on from 2.
  auto b = TcpSession();
  // Each session has its own counter. Session b starts at 1 while a, having issued 2, goes on to
  // 3.
  EXPECT_EQ(DecodeId10(Key(b->Call(Class, "NewId10"))).Counter(), 1u);
  EXPECT_EQ(DecodeId10(Key(a->Call(Class, "NewId10"))).Counter(), 3u);

  auto params = a->Call(Class, "GetUserEntityParams");
  ASSERT_TRUE(params);
  const auto& object = (*params)["result"][0];
  EXPECT_EQ(object["type"], "Functions_Datasets.TUserEntityParams");
  ASSERT_EQ(object["fields"].size(), 12u);
  // All twelve fields are empty because this session has made no LoginUser call.
  for (const auto& [name, value] : object["fields"].items()) EXPECT_EQ(value, "") << name;
  // Asked again: the session's own record survived the first hand-out.
  EXPECT_EQ(a->Call(Class, "GetUserEntityParams"), params);

  // The login methods are published: an empty password is refused by name.
  auto refused = a->Call(Class, "LoginUser", {"u", ""});
  ASSERT_TRUE(refused);
  // The empty-password refusal comes back as a result text, not as a protocol error.
  EXPECT_EQ((*refused)["result"][0], "Error: user/pass=\"\"");
  auto unknown = a->Call(Class, "Login", {"u", "p"});
  ASSERT_TRUE(unknown);
  // "Login" is not a published method; the error names the class and the method.
  EXPECT_EQ((*unknown)["error"], "Method TSrvMethodsActivities.Login not found");
}

TEST_F(ServerContainerThreads, RestAnswersAPlainHttpRequestAndKeepsItsSession) {
  // What curl -u YrdDSserver:<password> sends.
  THttpClient http;
  ASSERT_TRUE(http.Connect(HttpPort));
  // The bytes are sent raw so the server is tested on exactly what a plain HTTP client writes,
  // with no client-side framing.
  ASSERT_TRUE(http.SendRaw("GET /datasnap/rest/TSrvMethodsActivities/ServerTime HTTP/1.1\r\n"
                           "Host: 127.0.0.1:" + std::to_string(HttpPort) + "\r\n"
                           "Authorization: " + BasicAuth("YrdDSserver", Secrets.Password) + "\r\n"
                           "User-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n"));
  auto reply = http.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Status, 200);
  EXPECT_EQ(reply->Header("content-type"), "application/json");
  TJSONValue body = reply->Json();
  ASSERT_TRUE(body.contains("result")) << reply->Body;
  EXPECT_EQ(body["result"][0].get<String>().size(), 23u);
  String session = reply->Session();
  ASSERT_EQ(session.size(), 32u);
  EXPECT_NE(reply->Header("pragma").find("dssessionexpires=1200000"), String::npos);

  std::vector<std::pair<String, String>> inSession{{"Pragma", "dssession=" + session}};
  for (UInt64 expected : {1u, 2u}) {
    auto key = http.Request("GET", "/datasnap/rest/TSrvMethodsActivities/NewId10", inSession);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->Status, 200) << key->Body;
    EXPECT_EQ(DecodeId10(key->Json()["result"][0].get<String>()).Counter(), expected);
  }
  auto params = http.Request("GET", "/datasnap/rest/TSrvMethodsActivities/GetUserEntityParams", inSession);
  ASSERT_TRUE(params);
  EXPECT_EQ(params->Json()["result"][0]["fields"]["UserId"], "");

  // The tunnel carries the TCP messages under the HTTP service's key.
  TTunnelClient tunnel(ProgramFilters(Secrets.HttpKey));
  ASSERT_TRUE(tunnel.Connect(HttpPort));
  auto login = tunnel.Login("YrdDSserver", Secrets.Password);
  ASSERT_TRUE(login);
  EXPECT_EQ((*login)["result"], TJSONValue::array({true}));
  EXPECT_EQ(DecodeId10(Key(tunnel.Call(Class, "NewId10"))).Counter(), 1u);
  // A tunnel filtered with the TCP key instead of the HTTP key gets no login, and the HTTP status
  // is 400.
  TTunnelClient wrongKey(ProgramFilters(Secrets.TcpKey));
  ASSERT_TRUE(wrongKey.Connect(HttpPort));
  EXPECT_FALSE(wrongKey.Login("YrdDSserver", Secrets.Password));
  EXPECT_EQ(wrongKey.LastStatus, 400);
}

// Each bad client is dropped alone: a TCP session and a REST session opened
// before keep working after every case.
TEST_F(ServerContainerThreads, ABadClientIsDroppedWhileOthersKeepWorking) {
  // The witness sessions are opened before any bad client. restCount starts at 1 because the first
  // REST request already used counter 1.
  auto witness = TcpSession();
  THttpClient rest;
  ASSERT_TRUE(rest.Connect(HttpPort));
  auto first = rest.Request("GET", "/datasnap/rest/TSrvMethodsActivities/NewId10",
                            {{"Authorization", BasicAuth("YrdDSserver", Secrets.Password)}});
  ASSERT_TRUE(first && first->Status == 200);
  std::vector<std::pair<String, String>> restSession{{"Pragma", "dssession=" + first->Session()}};
  UInt64 witnessCount = 0, restCount = 1;

  // Each call raises both expected counters, so every case must find both sessions alive and
  // counting on from where they were.
  auto checkOthers = [&](const char* what) {
    EXPECT_EQ(DecodeId10(Key(witness->Call(Class, "NewId10"))).Counter(), ++witnessCount) << what;
    auto r = rest.Request("GET", "/datasnap/rest/TSrvMethodsActivities/NewId10", restSession);
    ASSERT_TRUE(r && r->Status == 200) << what;
    EXPECT_EQ(DecodeId10(r->Json()["result"][0].get<String>()).Counter(), ++restCount) << what;
  };

  {  // garbage in a frame
    TTcpClient bad(ProgramFilters(Secrets.TcpKey));
    ASSERT_TRUE(bad.Connect(TcpPort));
    // These bytes are not a valid frame; the server must drop this connection alone.
    ASSERT_TRUE(bad.SendFrame(TBytes{0x01, 0x9C, 0x42, 0x17, 0xFF, 0x00}));
    EXPECT_TRUE(bad.WaitClosed());
    checkOthers("garbage frame");
  }
  {  // the HTTP service's key on the TCP transport
    TTcpClient bad(ProgramFilters(Secrets.HttpKey));
    ASSERT_TRUE(bad.Connect(TcpPort));
    ASSERT_TRUE(bad.SendMessage(DSDumpJson(TJSONValue{{"user", "YrdDSserver"}, {"password", Secrets.Password}})));
    EXPECT_TRUE(bad.WaitClosed());
    checkOthers("wrong PC1 key");
  }
  {  // a deflated body cut short, after a good login
    auto bad = TcpSession();
    String big = DSDumpJson(TJSONValue{{"class", Class}, {"method", "NewId10"}, {"params", {String(4000, 'x')}}});
    TBytes payload(big.begin(), big.end());
    // The session's own filter chain encodes the payload, so the frame is valid up to the cut. The
    // 4000-character parameter makes the body large enough to be deflated, which the first byte 1
    // marks.
    bad->Chain().Encode(payload);
    ASSERT_EQ(payload[0], 1);  // deflated
    // Dropping the last 8 bytes leaves a deflated stream that cannot be completed.
    payload.resize(payload.size() - 8);
    ASSERT_TRUE(bad->SendFrame(payload));
    EXPECT_TRUE(bad->WaitClosed());
    checkOthers("truncated zlib body");
  }
  {  // a length prefix over the 64 MiB cap
    TTcpClient bad(ProgramFilters(Secrets.TcpKey));
    ASSERT_TRUE(bad.Connect(TcpPort));
    ASSERT_TRUE(bad.SendRaw(TBytes{0x7F, 0xFF, 0xFF, 0xFF, 'x'}));
    EXPECT_TRUE(bad.WaitClosed());
    checkOthers("oversized length prefix");
  }
  {  // not HTTP at all
    THttpClient bad;
    ASSERT_TRUE(bad.Connect(HttpPort));
    ASSERT_TRUE(bad.SendRaw("GARBAGE \x01\x02 nonsense\r\n\r\n"));
    auto reply = bad.ReadReply();
    // The server may close without answering; a reply, if one comes, must be 400.
    if (reply) {
      EXPECT_EQ(reply->Status, 400);
    }
    EXPECT_TRUE(bad.WaitClosed());
    checkOthers("malformed HTTP request");
  }
  // Only the witness and the REST session remain. Every bad client's session, including the
  // logged-in one with the cut body, has been removed.
  EXPECT_EQ(Container->DSServer1->SessionCount(), 2u);
}

TEST_F(ServerContainerThreads, DestroyingTheContainerEndsTheSessions) {
  auto a = TcpSession();
  ASSERT_EQ(Key(a->Call(Class, "NewId10")).size(), 10u);
  EXPECT_EQ(Container->DSServer1->SessionCount(), 1u);
  // Destroying the container closes live sessions and releases the TCP port, so a late connect
  // fails.
  Container.reset();
  EXPECT_TRUE(a->WaitClosed());
  TTcpClient late;
  EXPECT_FALSE(late.Connect(TcpPort));
}

TEST_F(ServerContainerThreads, APortInUseFailsTheStart) {
  TServerContainerConfig config;
  config.TcpKey = Secrets.TcpKey;
  config.HttpKey = Secrets.HttpKey;
  config.Password = Secrets.Password;
  config.TcpPort = FreePort();
  // The TCP port is free, so the failure comes from the held HTTP port alone; the error text must
  // name that port.
  config.HttpPort = HttpPort;  // held by the running container
  config.BindAddress = "127.0.0.1";
  try {
    TServerContainer1 second(nullptr, config);
    ADD_FAILURE() << "started twice on one port";
  } catch (const EDSServerError& e) {
    EXPECT_NE(e.Message().find(std::to_string(HttpPort)), String::npos) << e.Message();
  }
  // The first one is untouched.
  auto a = TcpSession();
  EXPECT_EQ(Key(a->Call(Class, "NewId10")).size(), 10u);
}

}  // namespace
}  // namespace varnoth
