// The MySQL connection pool: which keys share a pool, what a new pooled
// session is given, and the pool under universal connections on the private
// server (reuse, dead sessions, the size limit, many threads, a killed server).
#include "mysqldriver/MyConnectionPoolZov.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "components/Zov.h"
#include "mysqldriver/MyConnectionStringZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "mysqldriver/MyServerEnumeratorZov.h"
#include "mysql/MySQLZovProvider.h"
#include "platform/SysUtils.h"
#include "provider/CRProps.h"
#include "tests/components/KillHarness.h"
#include "tests/mysql/MySqlFixture.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/RaisedMessage.h"
#include "tests/support/TestDb.h"
#include "tests/support/ZovTestConnection.h"

namespace varnoth {
namespace {

using test::RaisedMessage;

// Looks up the provider registered as "MySQL" and casts it to the MySQL provider class without
// checking the cast.
TMySQLZovProvider& MySQLProvider() { return static_cast<TMySQLZovProvider&>(*ZovProviders()->GetProvider("MySQL")); }

// A key with a value in every field, Protocol mpSSL so the SSL strings count.
void FillKey(TMyConnectionParameters& K) {
  K.Username = "sales";
  K.Password = "pw";
  K.Server = "db.local";
  K.MaxPoolSize = 7;
  K.Database = "Sales";
  K.Port = 3306;
  K.ConnectionTimeout = 15;
  K.Charset = "utf8mb4";
  K.Protocol = mpSSL;
  K.SSLKey = "a.key";
  K.SSLCert = "a.crt";
  K.SSLCA = "ca.crt";
  K.SSLCipher = "AES";
  // The HTTP password lives in the tunnel options rather than in a field of the key, yet it still
  // takes part in the comparison.
  K.HttpOptions().SetOption(prHttpPassword, String("h1"));
}

// Each case builds two equal keys, changes one or both, and checks Equals in both directions, so
// the comparison must be symmetric. The server is compared without regard to case, and the
// embedded-server parameters are ignored. The SSL strings count only under mpSSL. Database, user,
// password and charset are case-sensitive, and every other listed field counts.
TEST(MyConnectionPool, KeysShareAPoolOnlyWhenTheSessionsAreInterchangeable) {
  using K = TMyConnectionParameters;
  struct TCase {
    const char* What;
    std::function<void(K& A, K& B)> Change;
    bool Same;
  };
  const TCase cases[] = {
      {"nothing changed", [](K&, K&) {}, true},
      {"server in another case", [](K&, K& b) { b.Server = "DB.LOCAL"; }, true},
      {"embedded-server parameters", [](K&, K& b) {
         TStringList lines;
         lines.Add("--datadir=/x");
         b.SetEmbParams(lines);
       }, true},
      // The SSL strings count only for mpSSL.
      {"SSL key under mpSSLHttp", [](K& a, K& b) { a.Protocol = b.Protocol = mpSSLHttp, b.SSLKey = "b.key"; }, true},
      {"SSL key under mpSSL", [](K&, K& b) { b.SSLKey = "b.key"; }, false},
      {"SSL cipher under mpSSL", [](K&, K& b) { b.SSLCipher = "aes"; }, false},
      {"SSL CA under mpSSL", [](K&, K& b) { b.SSLCA = "other.crt"; }, false},
      {"SSL certificate under mpSSL", [](K&, K& b) { b.SSLCert = "b.crt"; }, false},
      // Databases and accounts are case-sensitive on this server.
      {"database in another case", [](K&, K& b) { b.Database = "sales"; }, false},
      {"user in another case", [](K&, K& b) { b.Username = "Sales"; }, false},
      {"password in another case", [](K&, K& b) { b.Password = "PW"; }, false},
      {"charset in another case", [](K&, K& b) { b.Charset = "UTF8MB4"; }, false},
      {"port", [](K&, K& b) { b.Port = 3307; }, false},
      {"connection timeout", [](K&, K& b) { b.ConnectionTimeout = 5; }, false},
      {"compress", [](K&, K& b) { b.Compress = true; }, false},
      {"use unicode", [](K&, K& b) { b.UseUnicode = true; }, false},
      {"protocol", [](K&, K& b) { b.Protocol = mpTCP; }, false},
      {"embedded", [](K&, K& b) { b.Embedded = true; }, false},
      {"interactive", [](K&, K& b) { b.Interactive = true; }, false},
      {"isolation level", [](K&, K& b) { b.IsolationLevel = ilIsolated; }, false},
      {"direct", [](K&, K& b) { b.Direct = false; }, false},
      {"IP version", [](K&, K& b) { b.IPVersion = ivIPv6; }, false},
      // The common comparison takes in the tunnel's values.
      {"HTTP password", [](K&, K& b) { b.HttpOptions().SetOption(prHttpPassword, String("h2")); }, false},
      {"pool size", [](K&, K& b) { b.MaxPoolSize = 8; }, false},
  };
  for (const TCase& c : cases) {
    K a, b;
    FillKey(a);
    FillKey(b);
    c.Change(a, b);
    EXPECT_EQ(a.Equals(&b), c.Same) << c.What;
    EXPECT_EQ(b.Equals(&a), c.Same) << c.What;
  }
  // Against a key of the common class only the common fields count.
  K mine;
  FillKey(mine);
  // common is filled by Assign, so it holds only the common fields. mine equals it until the
  // password changes, and no key ever equals a null pointer.
  TCRConnectionParameters common;
  common.Assign(&mine);
  EXPECT_TRUE(mine.Equals(&common));
  common.Password = "other";
  EXPECT_FALSE(mine.Equals(&common));
  EXPECT_FALSE(mine.Equals(nullptr));
}

// AsString lists the fields separated by carriage returns, including the pool values a fresh key
// has. The password is left out even after FillKey gives it a value.
TEST(MyConnectionPool, TextNamesTheSessionButNeverThePassword) {
  TMyConnectionParameters k;
  k.Username = "u";
  k.Server = "s";
  k.Port = 3306;
  k.Database = "d";
  k.Password = "secret";
  EXPECT_EQ(k.AsString(),
            "Username=u\rServer=s\rPort=3306\rDatabase=d\rMinPoolSize=0\rMaxPoolSize=100\rConnectionLifeTime=0\r"
            "Validate=False\r");
  FillKey(k);
  EXPECT_EQ(k.AsString().find("pw"), String::npos);
}

// Clone must return the MySQL key class and keep every field. The embedded-server parameters are
// checked on their own because Equals ignores them.
TEST(MyConnectionPool, ACopyKeepsEveryFieldAndTheEmbeddedParameters) {
  TMyConnectionParameters k;
  FillKey(k);
  k.Compress = k.UseUnicode = k.Embedded = k.Interactive = true;
  k.Direct = false;
  k.IPVersion = ivIPBoth;
  k.IsolationLevel = ilIsolated;
  TStringList lines;
  lines.Add("--datadir=/x");
  k.SetEmbParams(lines);
  std::unique_ptr<TCRConnectionParameters> copy(k.Clone());
  auto* my = dynamic_cast<TMyConnectionParameters*>(copy.get());
  ASSERT_NE(my, nullptr);
  EXPECT_TRUE(k.Equals(my));
  EXPECT_EQ(my->AsString(), k.AsString());
  EXPECT_EQ(my->EmbParams().Text(), "--datadir=/x\r\n");
  EXPECT_TRUE(my->Compress && my->UseUnicode && my->Embedded && my->Interactive && !my->Direct);
  EXPECT_EQ(my->IPVersion, ivIPBoth);
  EXPECT_EQ(my->IsolationLevel, ilIsolated);
  EXPECT_EQ(my->SSLCipher, "AES");
  EXPECT_EQ(VarToStr(my->HttpOptions().GetOption(prHttpPassword)), "h1");
}

// The provider's connection options reach the key by property code: the 20
// that list it, not the two that only the connection takes.
TEST(MyConnectionPool, TheProvidersOptionsReachTheKey) {
  TMySQLZovProvider& p = MySQLProvider();
  TStringList options;
  // These lines use the provider's option names; the callback below records the code of each
  // property that reaches the key.
  for (const char* line : {"MySQL.Charset=utf8mb4", "MySQL.Protocol=mpSSL", "MySQL.SSLKey=k.pem", "MySQL.Embedded=True",
                           "MySQL.EmbeddedParams= --a=1\r\n--b=2 ", "MySQL.IPVersion=ivIPv6",
                           "MySQL.HttpPassword=hp", "MySQL.ProxyPort=8080", "MySQL.OptimizedBigint=True"})
    options.Add(line);
  TMyConnectionParameters k;
  std::vector<Integer> codes;
  // ImportOptions calls the lambda once per property code it sets. Recording the code before
  // forwarding to SetProp shows exactly which codes reach the key.
  p.GetConnectionOptions()->ImportOptions(options, &k, [&](Integer Prop, const Variant& Value) {
    codes.push_back(Prop);
    return k.SetProp(Prop, Value);
  });
  // The nine lines produce 20 calls, so the key also receives values not listed here, such as the
  // ConnectionTimeout of 15 checked below.
  EXPECT_EQ(codes.size(), 20u);
  for (Integer code : {prOptimizedBigInt, prNullForZeroVantorDate})
    EXPECT_EQ(std::count(codes.begin(), codes.end(), code), 0) << code;
  EXPECT_EQ(k.Charset, "utf8mb4");
  EXPECT_EQ(k.Protocol, mpSSL);
  EXPECT_EQ(k.SSLKey, "k.pem");
  EXPECT_TRUE(k.Embedded);
  // Each embedded parameter line is trimmed of surrounding spaces, and each line ends with CRLF.
  EXPECT_EQ(k.EmbParams().Text(), "--a=1\r\n--b=2\r\n");
  EXPECT_EQ(k.IPVersion, ivIPv6);
  EXPECT_EQ(k.ConnectionTimeout, 15);
  EXPECT_EQ(VarToStr(k.HttpOptions().GetOption(prHttpPassword)), "hp");
  EXPECT_EQ(VarToInteger(k.HttpOptions().GetOption(prProxyPort)), 8080);
  // SetObjectProps does the same and forces nothing on a key.
  TMyConnectionParameters viaProvider;
  // SetObjectProps must leave the key equal to the one filled by the manual import.
  p.SetObjectProps(&viaProvider, options);
  EXPECT_TRUE(viaProvider.Equals(&k));
  // SetProp fails an assertion for prOptimizedBigInt, which is why that code must not be forwarded
  // to the key.
  EXPECT_THROW(k.SetProp(prOptimizedBigInt, true), EAssertionFailed);
}

// Each class getter of the provider must give the MySQL-specific type. typeid on a reference to a
// polymorphic object yields its dynamic type.
TEST(MyConnectionPool, TheProviderHandsOutTheMySQLClasses) {
  TMySQLZovProvider& p = MySQLProvider();
  std::unique_ptr<TCRConnectionParameters> key(p.GetConnectionParametersClass()());
  const auto& keyObject = *key;
  EXPECT_EQ(typeid(keyObject), typeid(TMyConnectionParameters));
  EXPECT_EQ(p.GetConnectionPoolingManagerClass(), &TMyConnectionPoolManager::ClassRef());
  std::unique_ptr<TCRServerEnumerator> enumerator(p.GetServerEnumeratorClass()());
  const auto& enumeratorObject = *enumerator;
  EXPECT_EQ(typeid(enumeratorObject), typeid(TMyServerEnumerator));
  EXPECT_EQ(p.GetConnectionStringClass(), TConnectionStringBuilder::ClassOf<TMyConnectionStringBuilder>());
  EXPECT_EQ(TMySQLZovProvider::ClassGetConnectionStringClass(), p.GetConnectionStringClass());
}

// What a new pooled session is given, in order: the session options, the
// transport and tunnel values, the error callback, then the account.
class TRecordingMySQLConnection : public TMySQLConnection {
 public:
  // Records each property code before passing it on, so the order of configuration can be compared
  // afterwards.
  bool SetProp(Integer Prop, const Variant& Value) override {
    Props.push_back(Prop);
    return TMySQLConnection::SetProp(Prop, Value);
  }
  // The username is recorded as -1, which marks its place in the order among the property codes.
  void SetUsername(const String& Value) override {
    Props.push_back(-1);
    TMySQLConnection::SetUsername(Value);
  }
  std::vector<Integer> Props;
};

// Makes the pool's protected connector-class getter and parameter setup callable from the test,
// and inherits the pool's constructors.
class TInspectedPool : public TMyLocalConnectionPool {
 public:
  using TMyLocalConnectionPool::GetConnectorClass;
  using TMyLocalConnectionPool::InitConnectorParams;
  using TMyLocalConnectionPool::TMyLocalConnectionPool;
};

TEST(MyConnectionPool, ANewSessionIsConfiguredFromTheKeyInOrder) {
  TMyConnectionParameters k;
  FillKey(k);
  // The IOHandler is only a non-null marker address; it is cleared from the session right after
  // configuration.
  k.IOHandler = reinterpret_cast<TCRIOHandler*>(0x10);
  bool called = false;
  k.OnError = [&](Exception&, bool&, bool&, bool&, Integer, TConnLostCause&) { called = true; };
  TStringList lines;
  lines.Add("--x=1");
  k.SetEmbParams(lines);
  // The connector class the pool reports must be the plain MySQL connection, not the recording
  // subclass.
  TObjectPtr<TInspectedPool> pool(NewObject<TInspectedPool>(nullptr, k));
  TObjectPtr<TCRConnection> made(pool->GetConnectorClass()());
  const auto& madeObject = *made;
  EXPECT_EQ(typeid(madeObject), typeid(TMySQLConnection));

  TObjectPtr<TRecordingMySQLConnection> c(NewObject<TRecordingMySQLConnection>());
  pool->InitConnectorParams(c.get());
  // The marker from the key is reset to null so the session does not keep it.
  c->FIOHandler = nullptr;
  // Server and password are absent from this list yet still reach the session, as the checks below
  // show. The username comes after every property.
  const std::vector<Integer> expected = {prDatabase, prConnectionTimeout, prPort, prEmbedded, prDirect, prIPVersion,
                                         prCompress, prUseUnicode, prCharset, prProtocol, prInteractive,
                                         prIsolationLevel, prSSLCipher, prSSLCA, prSSLKey, prSSLCert, prHttpUrl,
                                         prHttpUsername, prHttpPassword, prProxyHostname, prProxyPort,
                                         prProxyUsername, prProxyPassword, prEmbParams, -1};
  EXPECT_EQ(c->Props, expected);
  EXPECT_EQ(c->GetDatabase(), "Sales");
  EXPECT_EQ(c->GetServer(), "db.local");
  EXPECT_EQ(c->GetUsername(), "sales");
  EXPECT_EQ(c->GetPassword(), "pw");
  EXPECT_EQ(VarToStr(c->SSLOptions().GetOption(prSSLKey)), "a.key");
  EXPECT_EQ(VarToStr(c->HttpOptions().GetOption(prHttpPassword)), "h1");
  // The error callback is handed to the session as a callable; invoking it must reach the lambda
  // stored on the key.
  ASSERT_TRUE(c->FOnError);
  Exception e("x");
  bool fail = true, reconnect = false, reexecute = false;
  TConnLostCause cause = clUnknown;
  c->FOnError(e, fail, reconnect, reexecute, 0, cause);
  EXPECT_TRUE(called);
}

// ---- over the private server -------------------------------------------------------------

TMySQLConnection& Session(TZovConnection& C) { return static_cast<TMySQLConnection&>(*C.IConnection()); }

std::string Scalar(TZovConnection& C, const std::string& SQL) {
  // Returns the first column of the first row, with SQL NULL shown as "NULL"; at throws if the
  // result has no rows.
  return test::RawQuery(Session(C), SQL).at(0).at(0).value_or("NULL");
}

// The pool the connection's session came from (the connection must hold one).
TCRLocalConnectionPool* PoolOf(TZovConnection& C) {
  // Yields null when the session's pool is not a local connection pool.
  return dynamic_cast<TCRLocalConnectionPool*>(C.IConnection()->FPool);
}

// A universal connection with pooling on; not connected.
TObjectPtr<TZovConnection> NewPooled(const testing::TestDbConfig& Db, const String& Database, Integer MaxPoolSize,
                                     bool Validate = false) {
  // Points the connection at the test server without connecting, turns pooling on, and applies the
  // size and validation settings. Connections built with the same arguments are the ones the tests
  // below expect to share a pool.
  TObjectPtr<TZovConnection> c(NewObject<TZovConnection>(nullptr));
  test::PointAtServer(*c, Db, Database, false);
  c->SetPooling(true);
  c->PoolingOptions()->SetMaxPoolSize(MaxPoolSize);
  c->PoolingOptions()->SetValidate(Validate);
  return c;
}

// Sessions of the server whose default database is Database, but the asker's.
int SessionsIn(test::TPassThroughConnection& Admin, const std::string& Database) {
  // Leaving out CONNECTION_ID() keeps the admin's own session out of the count.
  const auto rows = Admin.Query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + Database +
                                "' AND ID <> CONNECTION_ID()");
  return std::atoi(rows.at(0).at(0)->c_str());
}

// Each case has a database of its own, so that counting sessions by database
// sees only this case's pool while other programs use the server.
class MyConnectionPoolDb : public ::testing::Test {
 protected:
  // Skips the case when no database is configured. The connection pool manager's pools are shared
  // static state, so they are emptied before each case. ValidatePeriod is raised to 3600000 for
  // the duration of a case and set back in TearDown.
  void SetUp() override {
    VARNOTH_REQUIRE_DB(config);
    Db = config;
    CRConnectionPool::ValidatePeriod = 3600000;
    TMyConnectionPoolManager::Clear();
    Admin.Open(Db);
    Database = testing::UniqueName("pool");
    Admin.Query("CREATE DATABASE " + Database);
  }
  // Pools are emptied before the database is dropped. The static Timeout and ValidatePeriod are
  // then set back to 30000, because cases change them.
  void TearDown() override {
    TMyConnectionPoolManager::Clear();
    CRConnectionPool::Timeout = 30000;
    CRConnectionPool::ValidatePeriod = 30000;
    if (!Database.empty()) Admin.Query("DROP DATABASE IF EXISTS " + Database);
    Admin.Disconnect();
  }

  testing::TestDbConfig Db;
  // Admin refers to the object AdminPtr owns. AdminPtr must be declared first so it is initialised
  // before the reference binds to it.
  TObjectPtr<test::TPassThroughConnection> AdminPtr{NewObject<test::TPassThroughConnection>()};
  test::TPassThroughConnection& Admin = *AdminPtr;
  std::string Database;
};

// Reconnecting with the same settings gets the same server session back. The same name in upper
// case must get a different session, opened in that database, and switching back returns to the
// original database.
TEST_F(MyConnectionPoolDb, ASessionIsReusedButNeverInADatabaseOfAnotherCase) {
  const std::string upper = UpperCase(Database);
  Admin.Query("CREATE DATABASE " + upper);
  TObjectPtr<TZovConnection> c = NewPooled(Db, Database, 4);
  c->Connect();
  const std::string first = Scalar(*c, "SELECT CONNECTION_ID()");
  c->Disconnect();
  c->Connect();
  EXPECT_EQ(Scalar(*c, "SELECT CONNECTION_ID()"), first);
  c->Disconnect();

  c->SetDatabase(upper);
  c->Connect();
  EXPECT_NE(Scalar(*c, "SELECT CONNECTION_ID()"), first);
  EXPECT_EQ(Scalar(*c, "SELECT DATABASE()"), upper);
  c->Disconnect();
  c->SetDatabase(Database);
  c->Connect();
  EXPECT_EQ(Scalar(*c, "SELECT DATABASE()"), Database);
  c->Disconnect();
  Admin.Query("DROP DATABASE " + upper);
}

// With validation on, an idle session the server killed is found dead and replaced. After the
// replacement the pool counts only the one live session, and DO 1 shows that session works.
TEST_F(MyConnectionPoolDb, AnIdleSessionKilledByTheServerIsNotHandedOutAgain) {
  TObjectPtr<TZovConnection> c = NewPooled(Db, Database, 4, true);
  c->Connect();
  const std::string killed = Scalar(*c, "SELECT CONNECTION_ID()");
  c->Disconnect();
  Admin.Query("KILL " + killed);
  c->Connect();
  EXPECT_NE(Scalar(*c, "SELECT CONNECTION_ID()"), killed);
  c->ExecSQL("DO 1");
  EXPECT_EQ(PoolOf(*c)->TotalConnectionsCount(), 1);
  c->Disconnect();
}

TEST_F(MyConnectionPoolDb, AThirdHolderOfAPoolOfTwoWaitsThenFails) {
  // With Timeout at 300 ms, the third getter waits about that long for a free place and then fails
  // with the pool-full message. The 250 ms to 5 s bounds allow for timer slack.
  CRConnectionPool::Timeout = 300;
  std::vector<TObjectPtr<TZovConnection>> holders;
  for (int i = 0; i < 3; ++i) holders.push_back(NewPooled(Db, Database, 2));
  holders[0]->Connect();
  holders[1]->Connect();
  const auto start = std::chrono::steady_clock::now();
  const String raised = RaisedMessage([&] { holders[2]->Connect(); });
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_NE(raised.find("Maximum connections reached in pool"), String::npos) << raised;
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_FALSE(holders[2]->GetConnected());
  // The server sees only the two held sessions, so the failed getter opened none.
  EXPECT_EQ(SessionsIn(Admin, Database), 2);
  // A place given back is taken by the next getter, with the idle session.
  const std::string id = Scalar(*holders[1], "SELECT CONNECTION_ID()");
  holders[1]->Disconnect();
  holders[2]->Connect();
  // The session given back by holders[1] is reused by holders[2].
  EXPECT_EQ(Scalar(*holders[2], "SELECT CONNECTION_ID()"), id);
}

// Many threads connecting, using and leaving universal connections of one
// pool: the server never sees more sessions than the pool's size, a session
// is never shared by two users at once, and the pool's counts come to rest.
class MyConnectionPoolThreads : public MyConnectionPoolDb {};

TEST_F(MyConnectionPoolThreads, SixteenThreadsShareAPoolOfEight) {
  constexpr int kThreads = 16;
  constexpr Integer kMaxPoolSize = 8;
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer slows each cycle about tenfold.
  constexpr int kCycles = 60;
#else
  constexpr int kCycles = 300;
#endif
  // failures counts exceptions and reports only the first. A mismatch means @mark held another
  // user's value, so two users shared a session. peak is the largest session count the watcher
  // saw.
  std::atomic<int> failures{0}, mismatches{0}, peak{0};
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    TObjectPtr<test::TPassThroughConnection> admin(NewObject<test::TPassThroughConnection>());
    admin->Open(Db);
    while (!done) {
      const int n = SessionsIn(*admin, Database);
      int seen = peak.load();
      // peak only ever rises. A failed compare_exchange_weak reloads seen with the current value,
      // and the loop stops once peak is at least n.
      while (n > seen && !peak.compare_exchange_weak(seen, n)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    admin->Disconnect();
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      TObjectPtr<TZovConnection> c = NewPooled(Db, Database, kMaxPoolSize);
      for (int i = 0; i < kCycles; ++i) {
        try {
          c->Connect();
          // The mark is unique per thread and cycle because i stays below 100000; thread 3 in
          // cycle 7 gives 300007.
          const std::string mark = std::to_string(t * 100000 + i);
          c->ExecSQL("SET @mark = " + mark);
          if (Scalar(*c, "SELECT @mark") != mark) mismatches.fetch_add(1);
          c->Disconnect();
        } catch (const std::exception& e) {
          if (failures.fetch_add(1) == 0) ADD_FAILURE() << e.what();
          // A failed cycle still disconnects, so the next cycle starts from a closed connection.
          c->Disconnect();
        }
      }
    });
  for (std::thread& t : threads) t.join();
  // done is set only after every worker has joined, so the watcher samples the whole run.
  done = true;
  watcher.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
  // A peak of at least 1 shows the watcher saw the sessions. A peak of at most the pool size shows
  // the limit holds on the server.
  EXPECT_GE(peak.load(), 1);
  EXPECT_LE(peak.load(), kMaxPoolSize);

  // At rest: nothing taken, the idle sessions are the server's sessions.
  TObjectPtr<TZovConnection> c = NewPooled(Db, Database, kMaxPoolSize);
  c->Connect();
  TCRLocalConnectionPool* pool = PoolOf(*c);
  ASSERT_NE(pool, nullptr);
  c->Disconnect();
  // After Disconnect nothing is taken: every session the pool holds is idle, and the server's
  // count for this database equals that idle count.
  EXPECT_EQ(pool->TotalConnectionsCount(), pool->PooledConnectionsCount());
  EXPECT_GE(pool->PooledConnectionsCount(), 1);
  EXPECT_LE(pool->PooledConnectionsCount(), kMaxPoolSize);
  EXPECT_EQ(SessionsIn(Admin, Database), pool->PooledConnectionsCount());
}

// ---- a server that dies ------------------------------------------------------------------

class MyConnectionPoolKill : public test::KillSuite {
 protected:
  void SetUp() override {
    // Starts the kill server when it is not running, since an earlier case may have left it down.
    if (!test::KillServer::Up()) {
      ASSERT_TRUE(test::KillServer::Start());
    }
    CRConnectionPool::ValidatePeriod = 3600000;
    TMyConnectionPoolManager::Clear();
  }
  void TearDown() override {
    TMyConnectionPoolManager::Clear();
    CRConnectionPool::ValidatePeriod = 30000;
    test::KillSuite::TearDown();
  }
  TObjectPtr<TZovConnection> NewKillPooled() {
    // A pool of two with validation on. The ConnectionTimeout of 3 seconds keeps each failed
    // connect under the 4-second bound checked below.
    TObjectPtr<TZovConnection> c = NewPooled(test::KillServer::Config("varnoth_test"), "varnoth_test", 2, true);
    c->SpecificOptions().SetValue("ConnectionTimeout", "3");
    return c;
  }
};

TEST_F(MyConnectionPoolKill, GettersFailFastWhileTheServerIsDownAndKeepNoPlace) {
  TObjectPtr<TZovConnection> c = NewKillPooled();
  c->Connect();
  c->Disconnect();
  ASSERT_NO_FATAL_FAILURE(test::KillServer::Kill());

  // More failures than the pool has places: none may keep one.
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    Integer code = 0;
    try {
      c->Connect();
      ADD_FAILURE() << "connected to a dead server";
    } catch (const EDAError& e) {
      code = e.ErrorCode();
    }
    // Every attempt must give the same error code, fail within 4 seconds and leave the connection
    // closed.
    EXPECT_EQ(code, 2003) << i;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << i;
    EXPECT_FALSE(c->GetConnected());
  }

  // After the restart both connections must get sessions, which shows the failed attempts freed
  // their places; the pool then counts exactly two.
  ASSERT_TRUE(test::KillServer::Start());
  TObjectPtr<TZovConnection> other = NewKillPooled();
  c->Connect();
  other->Connect();
  EXPECT_EQ(Scalar(*c, "SELECT 1"), "1");
  EXPECT_EQ(Scalar(*other, "SELECT 1"), "1");
  EXPECT_EQ(PoolOf(*c)->TotalConnectionsCount(), 2);
}

}  // namespace
}  // namespace varnoth
