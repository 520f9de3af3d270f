// The HTTP tunnel: its reply checks over bytes, the URLs and ids it builds,
// and the MySQL conversation through the tunnel peer (tests/net/TunnelPeer),
// which relays to the private database.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "net/CRVioHttp.h"
#include "net/MySqlApiDirectZov.h"
#include "net/MySqlSessionZov.h"
#include "tests/net/NetTestSupport.h"
#include "tests/net/TinyProxy.h"
#include "tests/net/TunnelPeer.h"
#include "tests/support/TestDb.h"

namespace varnoth {
namespace {

using nettest::TPeerFraming;
using nettest::TTunnelPeer;
using nettest::TTunnelPeerOptions;

const Byte* B(const char* s) { return reinterpret_cast<const Byte*>(s); }

// 0..999999 without leading zeros.
bool IsNumberBelowAMillion(const std::string& s) {
  if (s.empty() || s.size() > 6 || (s.size() > 1 && s[0] == '0')) return false;
  return s.find_first_not_of("0123456789") == std::string::npos;
}

// Two such numbers joined by "_".
bool IsConnectionId(const std::string& id) {
  const size_t sep = id.find('_');
  return sep != std::string::npos && IsNumberBelowAMillion(id.substr(0, sep)) &&
         IsNumberBelowAMillion(id.substr(sep + 1));
}

// ---- reply checks -------------------------------------------------------------------

TEST(CRVioHttpReply, Flags) {
  EXPECT_TRUE(IsScriptSuccess(B("OK:")));
  EXPECT_TRUE(IsScriptSuccess(B("ok:")));
  EXPECT_FALSE(IsScriptSuccess(B("ER:")));
  EXPECT_FALSE(IsScriptSuccess(B("NO:")));
  struct Case {
    const char* flag;
    std::string text;
    std::string message;
  } cases[] = {
      {"ER:", "table is gone", "table is gone"},
      {"ER:", "", "HTTP script reported error"},
      {"NO:", "", "HTTP script unknown error: NO:"},
      {"<ht", "ml>", "HTTP script unknown error: <html>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ScriptErrorMessage(B(c.flag), B(c.text.c_str()), c.text.size()), c.message) << c.flag << c.text;
}

TEST(CRVioHttpReply, TestReplies) {
  struct Case {
    std::string body;
    bool ok;
    Integer port, lease;
  } cases[] = {
      {"17\n60\n", true, 17, 60},
      {" 17 \r\n 60 \n", true, 17, 60},
      {"\n5\n9\n", true, 5, 9},  // the first LF is looked for from the second byte on
      {"17\n60", false, 0, 0},   // no closing LF
      {"1\n2", false, 0, 0},     // shorter than four bytes
      {"17", false, 0, 0},
      {"x7\n60\n", false, 0, 0},
      {"17\n6 0\n", false, 0, 0},
      {"99999999999\n60\n", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    Integer port = 0, lease = 0;
    EXPECT_EQ(ParseTestReply(B(c.body.data()), c.body.size(), port, lease), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(port, c.port) << c.body;
      EXPECT_EQ(lease, c.lease) << c.body;
    }
  }
}

TEST(CRVioHttpReply, LeaseIntervals) {
  struct Case {
    Int64 lease;
    Integer receiveTimeout;
    Cardinal ms;
  } cases[] = {
      {60, 30, 30000},   // not above twice the reserve: half
      {100, 30, 70000},  // above: less the reserve
      {60, 0, 53000},    // no receive time-out: a reserve of 7 s
      {14, 0, 7000},
      {1, 30, 1000},  // never below a second
      {0, 0, 1000},
      {5000000, 30, 2147483647u},
  };
  for (const auto& c : cases) EXPECT_EQ(LeaseInterval(c.lease, c.receiveTimeout), c.ms) << c.lease;
}

TEST(CRVioHttpReply, ScriptUrls) {
  struct Case {
    const char* url;
    const char* normal;
  } cases[] = {
      {"http://h/tunnel.php", "http://h/tunnel.php"},
      {"  http://h/tunnel.php \t", "http://h/tunnel.php"},
      {"http://h/dir/", "http://h/dir/"},
      {"http://h/dir", "http://h/dir/"},
      {"http://h/TUNNEL.PHP", "http://h/TUNNEL.PHP/"},
      {"", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeScriptUrl(c.url), c.normal) << c.url;

  THttpOptions http;
  http.Url = " http://h:8080/t.php ";
  TCRVioHttp vio(nullptr, &http, nullptr, "db.local", 3306, ivIPv4);
  EXPECT_EQ(vio.Url(), "http://h:8080/t.php");
  EXPECT_EQ(vio.TestUrl(), "http://h:8080/t.php?a=t&s=db.local&p=3306&id=" + vio.ConnectionId());
  EXPECT_FALSE(vio.Connected());
}

TEST(CRVioHttpReply, ConnectionIdsAreDistinctEvenWhenMadeAtOnce) {
  THttpOptions http;
  http.Url = "http://h/t.php";
  std::set<String> ids;
  for (int i = 0; i < 200; ++i) {
    TCRVioHttp vio(nullptr, &http, nullptr, "h", 3306, ivIPv4);
    EXPECT_TRUE(IsConnectionId(vio.ConnectionId())) << vio.ConnectionId();
    ids.insert(vio.ConnectionId());
  }
  EXPECT_EQ(ids.size(), 200u);
}

TEST(CRVioHttpReply, IPVersionOnlyWhileClosed) {
  THttpOptions http;
  TCRVioHttp vio(nullptr, &http, nullptr, "h", 3306, ivIPv4);
  vio.SetIPVersion(ivIPv6);
  EXPECT_EQ(vio.IPVersion(), ivIPv6);
  EXPECT_EQ(vio.ReadNoWait(nullptr, 0, 10), 0);  // closed: no request at all
  EXPECT_FALSE(vio.WaitForData(0));
}

// ---- through the peer ---------------------------------------------------------------

TTunnelPeerOptions PeerFor(const testing::TestDbConfig& cfg) {
  TTunnelPeerOptions o;
  o.DbHost = cfg.host;
  o.DbPort = cfg.port;
  return o;
}

// A direct-API connection whose HTTP options are enabled after SetOptions, as
// the provider does: the session must read them at connect.
struct TunnelConn {
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL h = nullptr;
  THttpOptions http;
  bool connected = false;

  TunnelConn(const testing::TestDbConfig& cfg, const std::string& url, Integer timeout = 10,
             const std::string& password = {}) {
    h = api.mysql_init(nullptr);
    api.SetOptions(h, &http, nullptr);
    http.Enabled = true;
    http.Url = url;
    api.mysql_options(h, MYSQL_OPT_CONNECT_TIMEOUT, timeout);
    connected = api.mysql_real_connect(h, cfg.host, cfg.user, password.empty() ? cfg.password : password,
                                       cfg.database, cfg.port, "", CLIENT_MULTI_RESULTS) == h;
  }
  ~TunnelConn() { api.mysql_close(h); }
  Integer Query(const std::string& sql) { return api.mysql_real_query(h, sql.data(), Cardinal(sql.size())); }
  // Every row's first column, or an empty list with the error set.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    if (Query(sql) != 0) return out;
    MYSQL_RES r = api.mysql_use_result(h);
    if (!r) return out;
    while (MYSQL_ROW row = api.mysql_fetch_row(r)) {
      const AnsiString v = api._mysql_fetch_value_str(row, 0);
      out.emplace_back(v.data(), v.size());
    }
    api.mysql_free_result(r);
    return out;
  }
  std::string Error() { return api.mysql_error(h); }
};

struct FramingCase {
  const char* name;
  TPeerFraming framing;
  std::vector<size_t> chunks;
};

class CRVioHttpFraming : public ::testing::TestWithParam<FramingCase> {};

// Every reply framing carries a large result intact: a reply read over several
// calls keeps its rest (chunked and close-delimited replies end only when
// their body does), and a flag cut inside "OK:" is still read whole.
TEST_P(CRVioHttpFraming, LoginAndTenThousandRows) {
  VARNOTH_REQUIRE_DB(cfg);
  TTunnelPeerOptions o = PeerFor(cfg);
  o.Framing = GetParam().framing;
  o.ChunkSizes = GetParam().chunks;
  TTunnelPeer peer(o);
  TunnelConn c(cfg, peer.Url());
  ASSERT_TRUE(c.connected) << c.Error();
  EXPECT_EQ(c.api.mysql_get_host_info(c.h), cfg.host + " via HTTP");
  const auto rows = c.Column("SELECT CONCAT(seq, ':', REPEAT('v', seq % 50)) FROM seq_1_to_10000");
  ASSERT_EQ(rows.size(), 10000u) << c.Error();
  for (size_t i = 0; i < rows.size(); i += 997)
    EXPECT_EQ(rows[i], std::to_string(i + 1) + ":" + std::string((i + 1) % 50, 'v'));
  EXPECT_EQ(rows.back(), "10000:");
  EXPECT_EQ(c.Column("SELECT 'after'"), std::vector<std::string>{"after"});
}

INSTANTIATE_TEST_SUITE_P(Replies, CRVioHttpFraming,
                         ::testing::Values(FramingCase{"ContentLength", TPeerFraming::ContentLength, {}},
                                           FramingCase{"Chunked", TPeerFraming::Chunked, {2, 7, 4096, 1}},
                                           FramingCase{"CloseDelimited", TPeerFraming::CloseDelimited, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CRVioHttpTunnel, WrongPasswordIs1045AndNothingRepeats) {
  VARNOTH_REQUIRE_DB(cfg);
  TTunnelPeer peer(PeerFor(cfg));
  TunnelConn c(cfg, peer.Url(), 10, "not the password");
  EXPECT_FALSE(c.connected);
  EXPECT_EQ(c.api.mysql_errno(c.h), 1045u) << c.Error();
  // The tunnel's requests carry the connection id and the port id as the script expects.
  const auto log = peer.Log();
  ASSERT_FALSE(log.empty());
  const std::string head = "/tunnel.php?a=c&s=" + cfg.host + "&p=" + std::to_string(cfg.port) + "&id=";
  // The connect request runs on its own thread: the first test may come before it.
  std::string target;
  for (const auto& r : log)
    if (r.Command == 'c') target = r.Target;
  ASSERT_EQ(target.substr(0, head.size()), head) << target;
  const size_t tail = target.rfind("&port=0");
  ASSERT_EQ(tail, target.size() - 7) << target;
  EXPECT_TRUE(IsConnectionId(target.substr(head.size(), tail - head.size()))) << target;
  bool sawRead = false;
  for (const auto& r : log)
    if (r.Command == 'r') sawRead = sawRead || r.Target == "/tunnel.php?a=r&port=1";
  EXPECT_TRUE(sawRead);
}

TEST(CRVioHttpTunnel, BlobTwentyMegabytesBothWays) {
  VARNOTH_REQUIRE_DB(cfg);
  TTunnelPeer peer(PeerFor(cfg));
  TunnelConn c(cfg, peer.Url());
  ASSERT_TRUE(c.connected) << c.Error();
  const std::string t = testing::UniqueName("tunnel_blob");
  ASSERT_EQ(c.Query("CREATE TABLE " + t + " (b LONGBLOB)"), 0) << c.Error();
  std::string blob(20 << 20, '\0');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = char('a' + (i * 7 + i / 4096) % 26);
  ASSERT_EQ(c.Query("INSERT INTO " + t + " VALUES ('" + blob + "')"), 0) << c.Error();
  // Sent in pieces no larger than a write request may carry.
  size_t largest = 0;
  for (const auto& r : peer.Log())
    if (r.Command == 'w') largest = std::max(largest, r.BodySize);
  EXPECT_EQ(largest, size_t(TCRVioHttp::MaxWriteSize));
  const auto back = c.Column("SELECT b FROM " + t);
  ASSERT_EQ(back.size(), 1u) << c.Error();
  EXPECT_TRUE(back[0] == blob);
  c.Query("DROP TABLE " + t);
}

TEST(CRVioHttpTunnel, PreparedStatement) {
  VARNOTH_REQUIRE_DB(cfg);
  TTunnelPeer peer(PeerFor(cfg));
  TunnelConn c(cfg, peer.Url());
  ASSERT_TRUE(c.connected) << c.Error();
  MYSQL_STMT st = c.api.mysql_stmt_init(c.h);
  const std::string q = "SELECT seq, CONCAT('row', seq) FROM seq_1_to_500";
  ASSERT_EQ(c.api.mysql_stmt_prepare(st, q.data(), Cardinal(q.size())), 0) << c.api.mysql_stmt_error(st);
  ASSERT_EQ(c.api._mysql_stmt_execute(st, nullptr, true), 0) << c.api.mysql_stmt_error(st);
  ASSERT_EQ(c.api._mysql_stmt_bind_result(st), 0);
  MYSQL_ROW row;
  int n = 0;
  while (c.api._mysql_stmt_fetch(st, row) == 0) ++n;
  EXPECT_EQ(n, 500);
  EXPECT_EQ(c.api.mysql_stmt_errno(st), 0u) << c.api.mysql_stmt_error(st);
  c.api.mysql_stmt_close(st);
}

// Leases keep an idle connection alive past the script's expiry; a lease the
// script refuses surfaces on the next statement.
TEST(CRVioHttpTunnel, LeasesWhileIdle) {
  VARNOTH_REQUIRE_DB(cfg);
  TTunnelPeerOptions o = PeerFor(cfg);
  o.LeaseSeconds = 2;  // a lease 900 ms after the last exchange, expiry after two idle seconds
  o.ExpireIdle = true;
  TTunnelPeer peer(o);
  const auto start = std::chrono::steady_clock::now();
  TunnelConn c(cfg, peer.Url());
  ASSERT_TRUE(c.connected) << c.Error();
  // Five leases: idle for twice the expiry at least.
  ASSERT_TRUE(peer.WaitCount('l', 5));
  const size_t leases = peer.Count('l');
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(c.Column("SELECT 42"), std::vector<std::string>{"42"}) << c.Error();
  // One per interval, however long the machine made the wait.
  EXPECT_LE(leases, size_t(waited / std::chrono::milliseconds(900)) + 1);
}

TEST(CRVioHttpTunnel, RefusedLeaseFailsTheNextStatement) {
  VARNOTH_REQUIRE_DB(cfg);
  TTunnelPeerOptions o = PeerFor(cfg);
  o.LeaseSeconds = 1;
  o.ErrorOn = "l";
  o.ErrorText = "lease refused";
  TTunnelPeer peer(o);
  TunnelConn c(cfg, peer.Url());
  ASSERT_TRUE(c.connected) << c.Error();
  // The refusal closes the tunnel: its close request follows the lease.
  ASSERT_TRUE(peer.WaitCount('x', 1));
  ASSERT_EQ(peer.Count('l'), 1u);
  EXPECT_NE(c.Query("SELECT 1"), 0);
  EXPECT_EQ(c.api.mysql_errno(c.h), 2013u);
  EXPECT_NE(c.Error().find("lease refused"), std::string::npos) << c.Error();
}

TEST(CRVioHttpTunnel, PeerStoppedMidSession) {
  VARNOTH_REQUIRE_DB(cfg);
  TTunnelPeer peer(PeerFor(cfg));
  TunnelConn c(cfg, peer.Url());
  ASSERT_TRUE(c.connected) << c.Error();
  peer.Stop();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(c.Query("SELECT 1"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(c.api.mysql_errno(c.h), 2013u);
  // 2013's text, then the tunnel's own after CR LF.
  const std::string e = c.Error();
  const size_t crlf = e.find("\r\n");
  ASSERT_NE(crlf, std::string::npos) << e;
  EXPECT_GT(e.size(), crlf + 2) << e;
}

// A read or write the script served is never sent again, whatever the
// gateway answered instead; the failure ends the tunnel with its text.
TEST(CRVioHttpTunnel, ServedRequestsAreNeverRepeated) {
  VARNOTH_REQUIRE_DB(cfg);
  struct Case {
    const char* on;
    int status;
  } cases[] = {{"w", 502}, {"w", 503}, {"r", 504}, {"r", 502}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.on) + " " + std::to_string(k.status));
    TTunnelPeerOptions o = PeerFor(cfg);
    o.GatewayOn = k.on;
    o.GatewayStatus = k.status;
    TTunnelPeer peer(o);
    const auto start = std::chrono::steady_clock::now();
    TunnelConn c(cfg, peer.Url());
    EXPECT_FALSE(c.connected);
    EXPECT_EQ(c.api.mysql_errno(c.h), 2013u) << c.Error();
    EXPECT_EQ(peer.Count(k.on[0]), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST(CRVioHttpTunnel, ScriptErrorOnReadEndsTheTunnel) {
  VARNOTH_REQUIRE_DB(cfg);
  TTunnelPeerOptions o = PeerFor(cfg);
  o.ErrorOn = "r";
  o.ErrorText = "mysql went away";
  TTunnelPeer peer(o);
  TunnelConn c(cfg, peer.Url());
  EXPECT_FALSE(c.connected);
  EXPECT_EQ(c.api.mysql_errno(c.h), 2013u);
  EXPECT_NE(c.Error().find("mysql went away"), std::string::npos) << c.Error();
  EXPECT_EQ(peer.Count('r'), 1u);
  EXPECT_EQ(peer.Count('x'), 1u);
}

// A test reply that never fits: three attempts, each ended by the connection
// time-out, each with its own connect request, and a pause between the tests.
TEST(CRVioHttpTunnel, ThreeFailedAttempts) {
  VARNOTH_REQUIRE_DB(cfg);
  TTunnelPeerOptions o = PeerFor(cfg);
  o.OverrideTestReply = true;
  o.TestReply = "17\nsixty\n";
  TTunnelPeer peer(o);
  const auto start = std::chrono::steady_clock::now();
  TunnelConn c(cfg, peer.Url(), 1);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(c.connected);
  EXPECT_EQ(c.api.mysql_errno(c.h), 2003u);
  // The connect request's read time-out is the attempt's limit too: whichever
  // ends the last attempt first gives the text, its read error or the generic one.
  const std::string error = c.Error();
  EXPECT_TRUE(error.find("Cannot establish HTTP connection") != std::string::npos ||
              error.find("Error on data reading from the connection") != std::string::npos)
      << error;
  EXPECT_EQ(peer.Count('c'), 3u);
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_GE(peer.Count('t'), 3u);
  EXPECT_LE(peer.Count('t'), 3u * 51u);  // at least 20 ms apart
}

// A connection time-out of 0 is no limit, not no time.
TEST(CRVioHttpTunnel, ConnectionTimeoutZeroConnects) {
  VARNOTH_REQUIRE_DB(cfg);
  TTunnelPeer peer(PeerFor(cfg));
  TunnelConn c(cfg, peer.Url(), 0);
  ASSERT_TRUE(c.connected) << c.Error();
  EXPECT_EQ(c.Column("SELECT 7"), std::vector<std::string>{"7"});
}

TEST(CRVioHttpTunnel, UrlNormalisedAndCredentialsSent) {
  VARNOTH_REQUIRE_DB(cfg);
  TTunnelPeerOptions o = PeerFor(cfg);
  o.BasicCredentials = "web:secret";
  TTunnelPeer peer(o);
  {
    TunnelConn c(cfg, "  " + peer.Url() + "  ", 2);
    EXPECT_FALSE(c.connected);  // no credentials: 401 on every request
  }
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL h = api.mysql_init(nullptr);
  THttpOptions http;
  api.SetOptions(h, &http, nullptr);
  http.Enabled = true;
  http.Url = "  " + peer.Url() + "  ";
  http.Username = "web";
  http.Password = "secret";
  EXPECT_EQ(api.mysql_real_connect(h, cfg.host, cfg.user, cfg.password, cfg.database, cfg.port, "", 0), h)
      << api.mysql_error(h);
  api.mysql_close(h);
}

// Through a real proxy that demands its own credentials: refused without
// them, the whole conversation with them.
TEST(CRVioHttpTunnel, ThroughAProxyWithCredentials) {
  VARNOTH_REQUIRE_DB(cfg);
  nettest::TTinyProxy proxy("pu", "pp");
  ASSERT_TRUE(proxy.Running());
  TTunnelPeer peer(PeerFor(cfg));
  for (bool withCredentials : {false, true}) {
    SCOPED_TRACE(withCredentials);
    TMySQLAPIDirect& api = MyAPIDirect();
    MYSQL h = api.mysql_init(nullptr);
    THttpOptions http;
    api.SetOptions(h, &http, nullptr);
    http.Enabled = true;
    http.Url = peer.Url();
    http.ProxyOptions().Hostname = proxy.Host();
    http.ProxyOptions().Port = proxy.Port();
    if (withCredentials) {
      http.ProxyOptions().Username = "pu";
      http.ProxyOptions().Password = "pp";
    }
    api.mysql_options(h, MYSQL_OPT_CONNECT_TIMEOUT, 2);
    const bool connected =
        api.mysql_real_connect(h, cfg.host, cfg.user, cfg.password, cfg.database, cfg.port, "", 0) == h;
    EXPECT_EQ(connected, withCredentials) << api.mysql_error(h) << proxy.Log();
    if (connected) {
      const std::string q = "SELECT seq FROM seq_1_to_3000";
      ASSERT_EQ(api.mysql_real_query(h, q.data(), Cardinal(q.size())), 0) << api.mysql_error(h);
      MYSQL_RES r = api.mysql_use_result(h);
      int rows = 0;
      while (api.mysql_fetch_row(r)) ++rows;
      api.mysql_free_result(r);
      EXPECT_EQ(rows, 3000) << api.mysql_error(h);
    }
    api.mysql_close(h);
  }
}

// Over the tunnel the URL's https is the encryption: the tunnel cannot
// switch to TLS. A session asked for TLS over an http URL would travel in
// clear, so it is refused before the tunnel opens; over an https URL it goes
// on (here to a port where nobody listens).
TEST(CRVioHttpTunnel, TlsOverTheTunnelOnlyWithAnHttpsUrl) {
  TTunnelPeerOptions o;
  o.DbPort = unsigned(nettest::FreeLoopbackPort());  // never reached
  TTunnelPeer peer(o);
  const std::string closed = "127.0.0.1:" + std::to_string(nettest::FreeLoopbackPort());
  const struct {
    std::string url;
    Cardinal code;
    std::string error;  // empty: any text
  } cases[] = {
      {peer.Url(), 2026, "SSL connection error\r\nThe HTTP tunnel encrypts only over an https URL"},
      {"HTTPS://" + closed + "/tunnel.php", 2003, ""},
  };
  TMySQLAPIDirect& api = MyAPIDirect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    MYSQL h = api.mysql_init(nullptr);
    THttpOptions http;
    api.SetOptions(h, &http, nullptr);
    http.Enabled = true;
    http.Url = c.url;
    api.mysql_ssl_set(h, "", "", "", "", "");
    api.mysql_options(h, MYSQL_OPT_CONNECT_TIMEOUT, 1);
    EXPECT_EQ(api.mysql_real_connect(h, "127.0.0.1", "root", "", "mysql", o.DbPort, "", 0), nullptr);
    EXPECT_EQ(api.mysql_errno(h), c.code) << api.mysql_error(h);
    if (!c.error.empty()) {
      EXPECT_EQ(api.mysql_error(h), c.error);
    }
    api.mysql_close(h);
  }
  EXPECT_EQ(peer.Requests(), 0u);
}

}  // namespace
}  // namespace varnoth
