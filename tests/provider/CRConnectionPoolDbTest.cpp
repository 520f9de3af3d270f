// The pool over real sessions of the private MariaDB (through the direct
// MySQL API): dead sessions are noticed and replaced, old ones retired.
#include <gtest/gtest.h>

#include <thread>

#include "platform/SysUtils.h"
#include "provider/CRConnectionPool.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/TestDb.h"

namespace varnoth {
namespace {

// Where new pooled sessions connect; set by the fixture before any get.
testing::TestDbConfig& Target() {
  // A single function-local configuration, shared by every pooled session; Configure writes it
  // before any Get, because Connect reads it.
  static testing::TestDbConfig config;
  return config;
}

class TPooledSession : public test::TPassThroughConnection {
 public:
  void Connect(const String&) override {
    // The shared config is copied and its host, user and password are replaced with this
    // connection's own values, so a key with a wrong password really connects with that password.
    testing::TestDbConfig config = Target();
    config.host = GetServer();
    config.user = GetUsername();
    config.password = GetPassword();
    Open(config);
  }
  // A failed Ping marks the session invalid instead of raising, so the pool can drop it.
  void CheckIsValid() override {
    try {
      Ping();
    } catch (const Exception&) {
      FIsValid = false;
    }
  }
  // The server's id for this session; an unchanged id means the same session was reused.
  std::string SessionId() { return *Query("SELECT CONNECTION_ID()").at(0).at(0); }
};

class TSessionPool : public TCRLocalConnectionPool {
 public:
  using TCRLocalConnectionPool::TCRLocalConnectionPool;

 protected:
  // Makes the pool create TPooledSession objects.
  TCRConnectionClass GetConnectorClass() override { return &ClassFactory<TCRConnection, TPooledSession>; }
};

class TSessionPoolManager : public TCRConnectionPoolManagerOf<TSessionPoolManager> {
 protected:
  TCRConnectionPool* CreateConnectionPool(const TCRConnectionParameters& ConnectionParameters) override {
    return NewObject<TSessionPool>(this, ConnectionParameters);
  }
};

class CRConnectionPoolDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A one-hour period keeps background validation out of the way; TearDown puts back 30000.
    CRConnectionPool::ValidatePeriod = 3600000;
    TSessionPoolManager::Clear();
  }
  void TearDown() override {
    TSessionPoolManager::Clear();
    CRConnectionPool::ValidatePeriod = 30000;
  }

  void Configure(const testing::TestDbConfig& cfg) {
    Target() = cfg;
    Key.Server = cfg.host;
    Key.Username = cfg.user;
    Key.Password = cfg.password;
  }
  TPooledSession* Get() { return dynamic_cast<TPooledSession*>(TSessionPoolManager::GetConnection(Key, nullptr)); }
  // A separate admin session kills the target on the server, so the pooled object does not know
  // its session is gone.
  static void Kill(const testing::TestDbConfig& cfg, const std::string& id) {
    test::TPassThroughConnection admin;
    admin.Open(cfg);
    admin.Query("KILL " + id);
    admin.Disconnect();
  }

  TCRConnectionParameters Key;
};

TEST_F(CRConnectionPoolDbTest, AKilledSessionIsReplacedAfterInvalidate) {
  VARNOTH_REQUIRE_DB(cfg);
  Configure(cfg);
  TPooledSession* c = Get();
  ASSERT_NE(c, nullptr);
  auto* pool = dynamic_cast<TCRLocalConnectionPool*>(c->FPool);
  const std::string first = c->SessionId();
  c->ReturnToPool();
  // Kept and reused while it lives.
  c = Get();
  EXPECT_EQ(c->SessionId(), first);
  c->ReturnToPool();

  Kill(cfg, first);
  // After Invalidate, the idle session is checked when next taken; its Ping fails, so it is
  // replaced and the total stays at 1.
  pool->Invalidate();
  c = Get();
  const std::string second = c->SessionId();
  EXPECT_NE(second, first);
  EXPECT_EQ(pool->TotalConnectionsCount(), 1);
  c->ReturnToPool();
}

TEST_F(CRConnectionPoolDbTest, AKilledIdleSessionIsDroppedByValidate) {
  VARNOTH_REQUIRE_DB(cfg);
  Configure(cfg);
  TPooledSession* c = Get();
  auto* pool = dynamic_cast<TCRLocalConnectionPool*>(c->FPool);
  const std::string id = c->SessionId();
  c->ReturnToPool();
  pool->Validate();  // returned since the last validation: kept unchecked
  EXPECT_EQ(pool->PooledConnectionsCount(), 1);
  Kill(cfg, id);
  pool->Validate();  // idle through a period: checked with the server
  EXPECT_EQ(pool->PooledConnectionsCount(), 0);
  c = Get();
  EXPECT_NE(c->SessionId(), id);
  c->ReturnToPool();
}

TEST_F(CRConnectionPoolDbTest, ConnectionLifeTimeRetiresSessions) {
  VARNOTH_REQUIRE_DB(cfg);
  Configure(cfg);
  // A lifetime of 1 and a 5 ms sleep make the session too old when it is returned, so it is
  // destroyed and the total falls to 0.
  Key.ConnectionLifeTime = 1;
  TPooledSession* c = Get();
  auto* pool = dynamic_cast<TCRLocalConnectionPool*>(c->FPool);
  const std::string id = c->SessionId();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  c->ReturnToPool();
  EXPECT_EQ(pool->TotalConnectionsCount(), 0);
  c = Get();
  EXPECT_NE(c->SessionId(), id);
  c->ReturnToPool();
}

TEST_F(CRConnectionPoolDbTest, AWrongPasswordFailsWithoutKeepingAPlace) {
  VARNOTH_REQUIRE_DB(cfg);
  Configure(cfg);
  // One place and two failed attempts: if the first failure kept its place, the second would
  // report a full pool instead of the login error.
  Key.MaxPoolSize = 1;
  Key.Password = cfg.password + "x";
  CRConnectionPool::Timeout = 30;
  for (int i = 0; i < 2; ++i) {
    try {
      Get();
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_NE(e.Message(), "Maximum connections reached in pool");
    }
  }
  CRConnectionPool::Timeout = 30000;
  Key.Password = cfg.password;
  TPooledSession* c = Get();
  EXPECT_FALSE(c->SessionId().empty());
  c->ReturnToPool();
}

}  // namespace
}  // namespace varnoth
