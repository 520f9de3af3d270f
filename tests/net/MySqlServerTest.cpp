// The session against a real server: the shared test server for logins,
// queries and the local socket; private short-lived servers for IPv6, TLS
// and for a server that is killed under a connected session.
#include <gtest/gtest.h>

#include "net/CRVioTcpSSL.h"
#include "net/MySqlApiDirectZov.h"
#include "net/MySqlErrorsZov.h"
#include "net/MySqlResultSetZov.h"
#include "net/MySqlSessionZov.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/TestDb.h"

namespace varnoth {
namespace {

using testing::TestDbConfig;

// Runs sql and answers the first row's values ("NULL" for NULL), reading all rows.
std::vector<std::string> Query(TMySqlSession& s, const std::string& sql, int* rowCount = nullptr) {
  // The SQL is sent with its byte length, so embedded quotes and large literals pass unchanged.
  s.SimpleCommand(scQuery, sql.data(), Integer(sql.size()), true);
  // Status becomes msGetResult only when rows follow. For statements without a result set the
  // fetch loop is skipped and the answer stays empty.
  s.ReadQueryResult();
  std::vector<std::string> first;
  int rows = 0;
  if (s.status == msGetResult) {
    TMySqlResultSet rs(&s);
    TMySqlBinds binds(s.fieldCount);
    TMySqlBinds* pb = &binds;
    // Every row is fetched, not just the first, so the session is ready for the next command.
    // Leaving rows unread makes the next command fail with CR_COMMANDS_OUT_OF_SYNC, as
    // ServerErrorsAndUnreadRows shows.
    while (rs.Fetch(pb)) {
      // The post-increment counts every row but collects values only while rows is still 0.
      if (rows++ == 0)
        for (const auto& b : binds.Items)
          first.push_back(b.IsNull ? "NULL"
                                   : std::string(reinterpret_cast<const char*>(binds.Buffer + b.Offset),
                                                 size_t(b.Length)));
    }
  }
  if (rowCount) *rowCount = rows;
  return first;
}

// "\x01" acts as a marker meaning "use the configured password", so a test can still pass a real
// or empty password of its own.
void Login(TMySqlSession& s, const TestDbConfig& db, Cardinal flags = 0, const std::string& password = "\x01") {
  s.Connect(db.host, db.user, password == "\x01" ? db.password : password, db.database, Integer(db.port), "",
            flags);
}

// The bool parameter turns CLIENT_COMPRESS on or off for each test.
class SharedServer : public ::testing::TestWithParam<bool> {};

TEST_P(SharedServer, LogsInSelectsAndReadsResults) {
  VARNOTH_REQUIRE_DB(db);
  TMySqlSession s;
  Login(s, db, GetParam() ? CLIENT_COMPRESS : 0);
  // Compression is active exactly when it was asked for, because the server offers it.
  EXPECT_EQ(s.net.Compress(), GetParam());
  EXPECT_EQ(s.hostInfo, db.host + " via TCP/IP");
  EXPECT_FALSE(s.serverVersion.empty());
  EXPECT_TRUE(s.protocol41());

  EXPECT_EQ(Query(s, "SELECT 1"), std::vector<std::string>{"1"});
  ASSERT_EQ(s.fields.size(), 1u);
  EXPECT_EQ(s.fields[0].Name, AnsiString("1"));
  EXPECT_EQ(Query(s, "SELECT DATABASE(), NULL, ''"), (std::vector<std::string>{db.database, "NULL", ""}));

  int rows = 0;
  // 5000 rows of a 300-byte value exercise a long stream of packets. The second column of the
  // first row is checked in full.
  const auto first = Query(s, "SELECT seq, REPEAT('x', 300) FROM seq_1_to_5000", &rows);
  EXPECT_EQ(rows, 5000);
  EXPECT_EQ(first.at(1), std::string(300, 'x'));

  // A 100 KB value crosses packet and frame boundaries in both directions.
  const std::string big(100000, 'b');
  // LENGTH is the first column, so at(1) is the echoed 100000-byte string.
  EXPECT_EQ(Query(s, "SELECT LENGTH('" + big + "'), '" + big + "'").at(1), big);

  const std::string table = testing::UniqueName("net_t");
  Query(s, "CREATE TABLE " + table + " (id INT PRIMARY KEY, v VARCHAR(20))");
  Query(s, "INSERT INTO " + table + " VALUES (1, 'a'), (2, 'b')");
  // The insert returns no rows, so Query answers empty and only affectedRows (two rows) is
  // checked.
  EXPECT_EQ(s.affectedRows, 2);
  Query(s, "DROP TABLE " + table);

  // The database change is confirmed by asking the server for DATABASE() afterwards.
  s.SelectDb("mysql");
  EXPECT_EQ(Query(s, "SELECT DATABASE()").at(0), "mysql");
  s.Ping();
  EXPECT_NE(s.Statistics().find("Uptime"), std::string::npos);
  s.Close();
}

TEST_P(SharedServer, ServerErrorsAndUnreadRows) {
  VARNOTH_REQUIRE_DB(db);
  TMySqlSession s;
  Login(s, db, GetParam() ? CLIENT_COMPRESS : 0);
  try {
    Query(s, "SELECT * FROM no_such_table_here");
    FAIL();
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), ER_NO_SUCH_TABLE);
    // The server's text begins with "\r\n#", the SQL state and then the message, with no space
    // between them.
    EXPECT_EQ(e.Message().rfind("\r\n#42S02Table", 0), 0u) << e.Message();
  }
  const std::string sql = "SELECT seq FROM seq_1_to_3000";
  // The header is read but no row is fetched, which leaves 3000 rows pending.
  s.SimpleCommand(scQuery, sql.data(), Integer(sql.size()), true);
  s.ReadQueryResult();
  ASSERT_EQ(s.status, msGetResult);
  try {
    s.Ping();
    FAIL();
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), CR_COMMANDS_OUT_OF_SYNC);
  }
  // FreeQuery discards the pending rows, after which an ordinary query succeeds again.
  s.FreeQuery();
  EXPECT_EQ(Query(s, "SELECT 2").at(0), "2");
}

// Each SharedServer test runs twice, with compression off and on.
INSTANTIATE_TEST_SUITE_P(Compression, SharedServer, ::testing::Bool());

TEST(TMySqlSessionServer, LocalInfileLoadsAFile) {
  VARNOTH_REQUIRE_DB(db);
  // The process id in the name keeps parallel runs from sharing one file.
  const std::string path = ::testing::TempDir() + "/varnoth_load_" + std::to_string(::getpid()) + ".txt";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // Each line is an id, a tab and a text value, the default field and line layout of LOAD DATA.
    for (int i = 1; i <= 3000; ++i) std::fprintf(f, "%d\tvalue %d\n", i, i);
    std::fclose(f);
  }
  TMySqlSession s;
  Login(s, db);
  const std::string table = testing::UniqueName("net_load");
  Query(s, "CREATE TABLE " + table + " (id INT, v VARCHAR(20))");
  Query(s, "LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE " + table);
  EXPECT_EQ(s.affectedRows, 3000);
  // MAX compares the texts as strings, so "value 999" sorts after "value 3000".
  EXPECT_EQ(Query(s, "SELECT COUNT(*), MAX(v) FROM " + table), (std::vector<std::string>{"3000", "value 999"}));
  Query(s, "DROP TABLE " + table);
  // The table and the temporary file are removed only after all checks have passed.
  std::remove(path.c_str());
}

TEST(TMySqlSessionServer, WrongPasswordGivesAccessDenied) {
  VARNOTH_REQUIRE_DB(db);
  TMySqlSession s;
  try {
    Login(s, db, 0, "not the password");
    FAIL();
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), ER_ACCESS_DENIED_ERROR);
    // The denial text names the account that tried to log in, and the message starts with SQL
    // state 28000.
    EXPECT_NE(e.Message().find("Access denied for user '" + db.user + "'"), std::string::npos) << e.Message();
    EXPECT_EQ(e.Message().rfind("\r\n#28000", 0), 0u);
  }
}

TEST(TMySqlSessionServer, UnknownDatabaseAndRefusedPort) {
  VARNOTH_REQUIRE_DB(db);
  TMySqlSession s;
  try {
    s.Connect(db.host, db.user, db.password, "no_such_db_here", Integer(db.port), "", 0);
    FAIL();
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), ER_BAD_DB_ERROR);
  }
  TMySqlSession refused;
  try {
    // No server listens on the free port, so the connection is refused. 111 is ECONNREFUSED on
    // Linux, shown again in hex as $6F.
    refused.Connect("127.0.0.1", "u", "p", "", nettest::FreeLoopbackPort(), "", 0);
    FAIL();
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), CR_CONN_HOST_ERROR);
    EXPECT_NE(e.Message().find("Cannot connect to server on host '127.0.0.1'"), std::string::npos);
    EXPECT_NE(e.Message().find("Socket Error Code: 111($6F)"), std::string::npos) << e.Message();
  }
}

TEST(TMySqlSessionServer, LocalSocket) {
  VARNOTH_REQUIRE_DB(db);
  TMySqlSession s;
  // With the pipe protocol, the socket path argument is used and the port is given as 0.
  s.protocolType = MYSQL_PROTOCOL_PIPE;
  s.Connect("localhost", db.user, db.password, db.database, 0, db.socket, 0);
  EXPECT_EQ(s.hostInfo, "localhost via pipes");
  EXPECT_EQ(Query(s, "SELECT 1").at(0), "1");

  TMySqlSession missing;
  missing.protocolType = MYSQL_PROTOCOL_PIPE;
  try {
    // The message names the host (empty here), then the socket path twice, and ends with the
    // system's text for the missing file.
    missing.Connect("", "u", "p", "", 0, db.socket + ".absent", 0);
    FAIL();
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), CR_NAMEDPIPEOPEN_ERROR);
    EXPECT_EQ(e.Message(), "Can't open named pipe to host: .  pipe: " + db.socket + ".absent (" + db.socket +
                               ".absent)\r\nNo such file or directory");
  }
}

// ---- private servers --------------------------------------------------------------

// One TLS-enabled server for the tests below, started on first use.
nettest::PrivateServer* TlsServer(std::string& why) {
  // Function statics make one start attempt per process. A failed start is never retried, and its
  // reason is handed to every later caller.
  static nettest::PrivateServer server;
  static bool started = false, failed = false;
  static std::string reason;
  if (!started && !failed) {
    started = server.Start(true, reason);
    failed = !started;
  }
  why = reason;
  return started ? &server : nullptr;
}

// Fails when a database is required for the run, and skips otherwise. It declares why_ and var in
// the test's scope, so each test can use it only once.
#define REQUIRE_PRIVATE(var)                                                       \
  std::string why_;                                                                \
  nettest::PrivateServer* var = TlsServer(why_);                                   \
  if (!var) {                                                                      \
    if (testing::TestDbRequired()) FAIL() << "private server: " << why_;          \
    GTEST_SKIP() << "private server: " << why_;                                    \
  }

TEST(TMySqlSessionPrivate, TcpOverIPv6Loopback) {
  REQUIRE_PRIVATE(srv);
  TMySqlSession s;
  // IPv6 is chosen before Connect. The host part of USER() shows the server saw the connection
  // come from ::1.
  s.SetIPVersion(ivIPv6);
  s.Connect("::1", "root", "", "", srv->port, "", 0);
  EXPECT_EQ(Query(s, "SELECT 1").at(0), "1");
  EXPECT_EQ(Query(s, "SELECT SUBSTRING_INDEX(USER(), '@', -1)").at(0), "::1");
}

TEST(TMySqlSessionPrivate, TlsSessionWithAndWithoutClientCertificate) {
  REQUIRE_PRIVATE(srv);
  // The first pass sends no files; the second sends a CA, a client certificate and a key.
  for (bool withCert : {false, true}) {
    TMySqlSession s;
    s.protocolType = MYSQL_PROTOCOL_SSL;
    TSSLOptions ssl;
    s.SetSSLOptions(&ssl);
    if (withCert) {
      ssl.CA = srv->certDir + "/ca.pem";
      ssl.Cert = srv->certDir + "/client-cert.pem";
      ssl.Key = srv->certDir + "/client-key.pem";
    }
    // Compression is asked for on top of TLS, so both layers carry the 2000-row query below.
    s.Connect("127.0.0.1", "root", "", "mysql", srv->port, "", CLIENT_COMPRESS);
    EXPECT_TRUE(s.ClientFlag() & CLIENT_SSL);
    EXPECT_EQ(s.hostInfo, "127.0.0.1 via SSL");
    // SHOW STATUS returns a name and a value. A non-empty value means a cipher is in use.
    const auto cipher = Query(s, "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    ASSERT_EQ(cipher.size(), 2u);
    EXPECT_FALSE(cipher[1].empty());
    int rows = 0;
    Query(s, "SELECT seq FROM seq_1_to_2000", &rows);
    EXPECT_EQ(rows, 2000);
  }
}

// The TLS files of mysql_ssl_set: key, certificate, CA file, CA folder.
struct TTlsFiles {
  // The fields are in the order mysql_ssl_set takes them on the next call.
  std::string Key, Cert, CA, CAPath;
};

// A login through the direct API with the files and cipher list given by
// mysql_ssl_set: "" once it runs encrypted, else the error number and text.
std::string TlsLogin(const std::string& host, int port, const std::string& user, const TTlsFiles& f,
                     const std::string& cipher = "") {
  // Each login uses a fresh handle with a 10-second connect timeout. The handle is closed whether
  // or not the connect succeeded.
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL h = api.mysql_init(nullptr);
  api.mysql_ssl_set(h, f.Key, f.Cert, f.CA, f.CAPath, cipher);
  api.mysql_options(h, MYSQL_OPT_CONNECT_TIMEOUT, 10);
  std::string result;
  // A successful connect returns the same handle. Otherwise the answer is the error number, a
  // space and the error text.
  if (api.mysql_real_connect(h, host, user, "", "", Cardinal(port), "", 0) != h) {
    result = std::to_string(api.mysql_errno(h)) + " " + api.mysql_error(h);
  } else {
    // The session behind the handle is checked for the CLIENT_SSL flag and for a cipher actually
    // reported by the server.
    auto* s = FromHandle<TMySqlSession>(h);
    const auto cipher = Query(*s, "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    if (!(s->ClientFlag() & CLIENT_SSL) || cipher.size() != 2 || cipher[1].empty()) result = "not encrypted";
  }
  api.mysql_close(h);
  return result;
}

// The error number and text as TlsLogin formats them. Each test appends the verification reason it
// expects.
const std::string kVerifyFailed = "2026 SSL connection error\r\nSSL certificate verification failed: ";

// With a CA file or folder the server's chain must lead to it; without one
// the session is encrypted but takes any certificate.
TEST(TMySqlSessionPrivate, TlsChecksTheServerAgainstTheGivenCA) {
  REQUIRE_PRIVATE(srv);
  const std::string ours = srv->certDir;
  const std::string other = nettest::TestCerts("tls-other");
  // The certificate folders are prepared for the CAPath field, one for the server's own CA and one
  // for an unrelated CA.
  const std::string ourFolder = nettest::HashedCAFolder(ours, "ca-ours");
  const std::string otherFolder = nettest::HashedCAFolder(other, "ca-other");
  ASSERT_FALSE(other.empty() || ourFolder.empty() || otherFolder.empty());
  // The server sends its CA along: a chain that ends in a CA nobody trusts.
  const std::string unknownIssuer = kVerifyFailed + "self-signed certificate in certificate chain";
  const struct {
    const char* what;
    std::string host;
    TTlsFiles files;
    std::string result;
  } cases[] = {
      {"our CA, by name", "localhost", {"", "", ours + "/ca.pem", ""}, ""},
      {"our CA, by address", "127.0.0.1", {"", "", ours + "/ca.pem", ""}, ""},
      {"our CA's folder", "localhost", {"", "", "", ourFolder}, ""},
      {"another CA", "localhost", {"", "", other + "/ca.pem", ""}, unknownIssuer},
      {"another CA's folder", "127.0.0.1", {"", "", "", otherFolder}, unknownIssuer},
      {"no CA", "localhost", {}, ""},
  };
  // Each case logs in as root. The case's label is printed when the result differs.
  for (const auto& c : cases) EXPECT_EQ(TlsLogin(c.host, srv->port, "root", c.files), c.result) << c.what;
}

// A session given a CA takes only a certificate for the name or the address
// it connected to.
TEST(TMySqlSessionPrivate, TlsRefusesACertificateForAnotherHost) {
  REQUIRE_PRIVATE(srv);
  // A certificate for elsewhere.test only, served by a separate server started just for this test.
  const std::string elsewhere = nettest::ServerCertFor(srv->certDir, "elsewhere", "DNS:elsewhere.test");
  ASSERT_FALSE(elsewhere.empty());
  nettest::PrivateServer server;
  std::string why;
  ASSERT_TRUE(server.Start(true, why, elsewhere)) << why;
  EXPECT_EQ(TlsLogin("localhost", server.port, "root", {"", "", elsewhere + "/ca.pem", ""}),
            kVerifyFailed + "hostname mismatch");
  EXPECT_EQ(TlsLogin("127.0.0.1", server.port, "root", {"", "", elsewhere + "/ca.pem", ""}),
            kVerifyFailed + "IP address mismatch");
  // Without a CA, the wrong name is accepted and the session is still encrypted.
  EXPECT_EQ(TlsLogin("localhost", server.port, "root", {}), "") << "without a CA nothing is checked";
}

// The cipher list reaches OpenSSL: a list it knows logs in; one in which it
// finds no cipher is refused, naming the list, rather than left to OpenSSL's
// defaults.
TEST(TMySqlSessionPrivate, TlsCipherList) {
  REQUIRE_PRIVATE(srv);
  const std::string ca = srv->certDir + "/ca.pem";
  EXPECT_EQ(TlsLogin("localhost", srv->port, "root", {"", "", ca, ""}, "ECDHE-RSA-AES256-GCM-SHA384:HIGH"), "");
  // The refusal text repeats the cipher list that was given.
  EXPECT_EQ(TlsLogin("localhost", srv->port, "root", {"", "", ca, ""}, "NO-SUCH-CIPHER"),
            "2026 SSL connection error\r\nSSL cipher list has no cipher OpenSSL can use: NO-SUCH-CIPHER");
}

// A server that does not offer TLS gets nothing from a session asked for
// it, CA or not: the greeting that says so is not authenticated, and the
// login would go out in clear.
TEST(TMySqlSessionPrivate, TlsAskedOfAServerWithoutItIsRefused) {
  VARNOTH_START_PRIVATE(server, false);
  const std::string certs = nettest::TestCerts("tls-unoffered");
  const std::string folder = nettest::HashedCAFolder(certs, "ca-unoffered");
  ASSERT_FALSE(certs.empty() || folder.empty());
  const std::string refused = "2026 SSL connection error\r\nThe server does not offer TLS";
  // The same refusal comes with no CA, with a CA file and with a CA folder.
  EXPECT_EQ(TlsLogin("127.0.0.1", server.port, "root", {}), refused) << "no CA";
  EXPECT_EQ(TlsLogin("127.0.0.1", server.port, "root", {"", "", certs + "/ca.pem", ""}), refused) << "a CA file";
  EXPECT_EQ(TlsLogin("localhost", server.port, "root", {"", "", "", folder}), refused) << "a CA folder";

  // The protocol option asks for it as mysql_ssl_set does.
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL h = api.mysql_init(nullptr);
  // Asking through the protocol option gives the same null return and the same error as
  // mysql_ssl_set.
  api.mysql_options(h, MYSQL_OPT_PROTOCOL, Integer(MYSQL_PROTOCOL_SSL));
  EXPECT_EQ(api.mysql_real_connect(h, "127.0.0.1", "root", "", "", Cardinal(server.port), "", 0), nullptr);
  EXPECT_EQ(std::to_string(api.mysql_errno(h)) + " " + api.mysql_error(h), refused);
  api.mysql_close(h);
}

// An account that requires a client certificate gets in only with one: the
// key and certificate of mysql_ssl_set reach the handshake.
TEST(TMySqlSessionPrivate, TlsClientCertificateForAnAccountThatRequiresIt) {
  REQUIRE_PRIVATE(srv);
  {
    TMySqlSession root;
    root.Connect("127.0.0.1", "root", "", "", srv->port, "", 0);
    // The root session only creates the account and is closed at the end of the block.
    Query(root, "CREATE USER IF NOT EXISTS 'x509'@'%' REQUIRE X509");
  }
  const std::string dir = srv->certDir;
  EXPECT_EQ(TlsLogin("localhost", srv->port, "x509", {dir + "/client-key.pem", dir + "/client-cert.pem",
                                                      dir + "/ca.pem", ""}),
            "");
  // Without a client certificate the server refuses the login with 1045; only that number is
  // compared.
  EXPECT_EQ(TlsLogin("localhost", srv->port, "x509", {"", "", dir + "/ca.pem", ""}).substr(0, 5), "1045 ");
}

TEST(TMySqlSessionPrivate, KilledServerGivesLostConnection) {
  VARNOTH_START_PRIVATE(server, false);
  TMySqlSession s;
  s.commandTimeout = 10;
  s.Connect("127.0.0.1", "root", "", "", server.port, "", 0);
  EXPECT_EQ(Query(s, "SELECT 1").at(0), "1");
  // The query after the kill must report the lost connection, not hang or return rows.
  server.Kill();
  try {
    Query(s, "SELECT 1");
    FAIL();
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), CR_SERVER_LOST);
    EXPECT_EQ(e.Message().rfind("Lost connection to MySQL server during query", 0), 0u) << e.Message();
  }
  // Close is still called on the session whose connection was lost.
  s.Close();
}

}  // namespace
}  // namespace varnoth
