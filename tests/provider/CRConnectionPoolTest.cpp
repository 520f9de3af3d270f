/*
 * Tests the pool key TCRConnectionParameters and the local pool and its manager over the fake
 * connections of PoolFakes. Connections are taken with TTestPoolManager::GetConnection for a key
 * and given back with ReturnToPool, and the tests check the monitor's messages, the pool counts,
 * and the fake script's shared counters of live, created and checked connections. The fixture
 * clears every manager and resets the script around each test, and it slows the validation thread
 * so that tests call Validate themselves; TearDown then requires that no fake connection is still
 * alive. Thread and stress tests run the same calls concurrently with the validator running every
 * millisecond.
 */
#include "provider/CRConnectionPool.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <thread>

#include "platform/SysUtils.h"
#include "tests/provider/PoolFakes.h"
#include "tests/support/ThreadParking.h"

namespace varnoth {
namespace {

using fake::AsFake;
using fake::TFakePooledConnection;
using fake::TPoolScript;
using fake::TRecordingMonitor;
using fake::TTestPoolManager;

// ---- the key ----------------------------------------------------------------------------

TEST(CRConnectionParametersTest, DefaultsAndText) {
  TCRConnectionParameters key;
  EXPECT_EQ(key.MinPoolSize, 0);
  EXPECT_EQ(key.MaxPoolSize, 100);
  EXPECT_EQ(key.ConnectionLifeTime, 0);
  EXPECT_FALSE(key.Validate);
  key.Username = "scott";
  key.Server = "db1";
  key.Password = "secret";
  // The text leaves the password out and ends each field with \r.
  EXPECT_EQ(key.AsString(),
            "Username=scott\rServer=db1\rMinPoolSize=0\rMaxPoolSize=100\rConnectionLifeTime=0\rValidate=False\r");
  key.Validate = true;
  key.MinPoolSize = 2;
  key.ConnectionLifeTime = 500;
  EXPECT_EQ(key.PoolParamsToString(), "MinPoolSize=2\rMaxPoolSize=100\rConnectionLifeTime=500\rValidate=True\r");
}

TEST(CRConnectionParametersTest, EqualsComparesTheKeyFields) {
  // A distinct handler pointer value, used only to make one key field differ.
  TCRIOHandler* const otherHandler = reinterpret_cast<TCRIOHandler*>(0x10);
  struct Case {
    const char* name;
    std::function<void(TCRConnectionParameters&)> change;
    bool equal;
  };
  // Username and Server compare without regard to case, Password compares exactly, and OnError is
  // not part of the key; each case is checked in both directions.
  const Case cases[] = {
      {"unchanged", [](TCRConnectionParameters&) {}, true},
      {"user case", [](TCRConnectionParameters& k) { k.Username = "SCOTT"; }, true},
      {"server case", [](TCRConnectionParameters& k) { k.Server = "DB1"; }, true},
      {"password case", [](TCRConnectionParameters& k) { k.Password = "Secret"; }, false},
      {"min", [](TCRConnectionParameters& k) { k.MinPoolSize = 1; }, false},
      {"max", [](TCRConnectionParameters& k) { k.MaxPoolSize = 99; }, false},
      {"lifetime", [](TCRConnectionParameters& k) { k.ConnectionLifeTime = 1; }, false},
      {"validate", [](TCRConnectionParameters& k) { k.Validate = true; }, false},
      {"io handler", [&](TCRConnectionParameters& k) { k.IOHandler = otherHandler; }, false},
      {"http url", [](TCRConnectionParameters& k) { k.HttpOptions().SetOption(prHttpUrl, String("http://x")); }, false},
      {"error handler", [](TCRConnectionParameters& k) { k.OnError = [](auto&&...) {}; }, true},
  };
  for (const Case& c : cases) {
    TCRConnectionParameters a, b;
    for (TCRConnectionParameters* k : {&a, &b}) {
      k->Username = "scott";
      k->Server = "db1";
      k->Password = "secret";
    }
    c.change(b);
    EXPECT_EQ(a.Equals(&b), c.equal) << c.name;
    EXPECT_EQ(b.Equals(&a), c.equal) << c.name;
  }
  TCRConnectionParameters a;
  // Comparing with a null key gives false.
  EXPECT_FALSE(a.Equals(nullptr));
}

TEST(CRConnectionParametersTest, AssignCopiesEveryFieldAndRefusesOtherClasses) {
  TCRConnectionParameters a;
  a.MinPoolSize = 1;
  a.MaxPoolSize = 7;
  a.Username = "u";
  a.Password = "p";
  a.Server = "s";
  a.ConnectionLifeTime = 9;
  a.Validate = true;
  a.IOHandler = reinterpret_cast<TCRIOHandler*>(0x10);
  a.OnError = [](auto&&...) {};
  a.HttpOptions().SetOption(prHttpUrl, String("http://x"));
  TCRConnectionParameters b;
  // Assign copies every field, the error handler and the HTTP options included, and Clone must
  // give an equal key.
  b.Assign(&a);
  EXPECT_TRUE(b.Equals(&a));
  EXPECT_EQ(b.AsString(), a.AsString());
  EXPECT_TRUE(bool(b.OnError));

  std::unique_ptr<TCRConnectionParameters> copy(a.Clone());
  EXPECT_TRUE(copy->Equals(&a));

  TPersistent plain;
  // Assign between TPersistent and the key class raises EConvertError in either direction.
  EXPECT_THROW(plain.Assign(&a), EConvertError);
  EXPECT_THROW(b.Assign(&plain), EConvertError);
}

// An unknown property code raises an assertion whose message contains the code.
TEST(CRConnectionParametersTest, BaseSetPropAssertsWithTheCode) {
  TCRConnectionParameters key;
  try {
    key.SetProp(1234, Variant(1));
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("1234"), String::npos) << e.Message();
  }
}

// ---- pools over the fake connection -----------------------------------------------------------

class CRConnectionPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pools left by an earlier test would otherwise be reused and upset the counts.
    ClearPoolManager();
    TPoolScript::Get().Reset();
    CRConnectionPool::Timeout = 30000;
    // The validation thread stays out of the way; tests call Validate.
    CRConnectionPool::ValidatePeriod = 3600000;
    Key.Username = "scott";
    Key.Server = "db1";
    Key.Password = "secret";
  }
  void TearDown() override {
    ClearPoolManager();
    // Every fake connection must have been destroyed by the clear.
    EXPECT_EQ(TPoolScript::Get().Live.load(), 0);
    CRConnectionPool::Timeout = 30000;
    CRConnectionPool::ValidatePeriod = 30000;
  }

  TCRConnection* Get() { return Get(Key); }
  // Every Get passes the fixture's monitor; the manager keeps only the first monitor it is given.
  TCRConnection* Get(const TCRConnectionParameters& key) { return TTestPoolManager::GetConnection(key, &Monitor); }
  // FPool is set only while a connection is out, and it is null after ReturnToPool, so the pool
  // must be read before the return.
  static TCRLocalConnectionPool* PoolOf(TCRConnection* c) { return dynamic_cast<TCRLocalConnectionPool*>(c->FPool); }
  static Integer Live() { return TPoolScript::Get().Live.load(); }

  TRecordingMonitor Monitor;
  TCRConnectionParameters Key;
};

TEST_F(CRConnectionPoolTest, MessagesOfAGetAReturnAndAReuse) {
  TCRConnection* c = Get();
  TCRLocalConnectionPool* pool = PoolOf(c);
  ASSERT_NE(pool, nullptr);
  // The pool passes the key through server, user and password rather than through the connect
  // string.
  EXPECT_EQ(AsFake(c)->FConnectString, "");
  EXPECT_EQ(c->GetServer(), "db1");
  EXPECT_EQ(c->GetUsername(), "scott");
  EXPECT_EQ(c->GetPassword(), "secret");
  c->ReturnToPool();
  EXPECT_EQ(c->FPool, nullptr);
  EXPECT_EQ(pool->PooledConnectionsCount(), 1);
  TCRConnection* again = Get();
  EXPECT_EQ(again, c);
  again->ReturnToPool();
  const std::vector<String> expected = {
      "Connection pool created [Username=scott\rServer=db1\rMinPoolSize=0\rMaxPoolSize=100\rConnectionLifeTime=0\r"
      "Validate=False\r]",
      "Connection created in pool",
      "Connection taken from pool [count]",
      "Connection returned to pool [count]",
      "Connection taken from pool [count]",
      "Connection returned to pool [count]"};
  EXPECT_EQ(Monitor.Take(), expected);
}

TEST_F(CRConnectionPoolTest, KeysSharePoolsIgnoringCaseOfUserAndServerOnly) {
  TCRConnection* a = Get();
  TCRConnectionParameters upper;
  upper.Assign(&Key);
  upper.Username = "SCOTT";
  upper.Server = "DB1";
  bool called = false;
  upper.OnError = [&](auto&&...) { called = true; };
  TCRConnection* b = Get(upper);
  EXPECT_EQ(PoolOf(a), PoolOf(b));
  // The first equal pool takes the latest caller's error handler.
  EXPECT_TRUE(bool(PoolOf(a)->ConnectionParameters().OnError));

  TCRConnectionParameters password;
  password.Assign(&Key);
  password.Password = "SECRET";
  TCRConnection* c = Get(password);
  EXPECT_NE(PoolOf(c), PoolOf(a));
  for (TCRConnection* x : {a, b, c}) x->ReturnToPool();
}

// Twenty connections are returned in reverse order and must come back in the order of return,
// first in first out, as the ring grows from empty.
TEST_F(CRConnectionPoolTest, OldestReturnIsHandedOutFirstAcrossRingGrowth) {
  Key.MaxPoolSize = INT_MAX;  // grown on demand, never allocated up front
  std::vector<TCRConnection*> taken;
  for (int i = 0; i < 20; ++i) taken.push_back(Get());
  const std::vector<TCRConnection*> order = {taken.rbegin(), taken.rend()};
  for (TCRConnection* c : order) c->ReturnToPool();
  for (TCRConnection* expected : order) EXPECT_EQ(Get(), expected);
  EXPECT_EQ(PoolOf(order[0])->TotalConnectionsCount(), 20);
  for (TCRConnection* c : order) c->ReturnToPool();
}

// The manager keeps the monitor of its first call, so later sees nothing; Monitor gets four
// messages per pool (pool created, connection created, taken, returned), eight for the two keys.
TEST_F(CRConnectionPoolTest, MonitorIsFixedWhenTheManagerIsMade) {
  TRecordingMonitor later;
  TCRConnection* c = Get();
  TCRConnectionParameters other;
  other.Username = "other";
  TCRConnection* d = TTestPoolManager::GetConnection(other, &later);
  c->ReturnToPool();
  d->ReturnToPool();
  EXPECT_TRUE(later.Take().empty());
  EXPECT_EQ(Monitor.Take().size(), 8u);
}

TEST_F(CRConnectionPoolTest, NoMonitorNoMessages) {
  TCRConnection* c = TTestPoolManager::GetConnection(Key, nullptr);
  c->ReturnToPool();
  EXPECT_TRUE(Monitor.Take().empty());
}

// A size of zero or less fails at once, without creating a connection.
TEST_F(CRConnectionPoolTest, ZeroOrNegativeMaxPoolSizeFailsAtOnce) {
  for (Integer size : {0, -5}) {
    Key.MaxPoolSize = size;
    try {
      Get();
      ADD_FAILURE() << size;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Maximum connections reached in pool");
    }
  }
  EXPECT_EQ(TPoolScript::Get().Created.load(), 0);
}

// The second Get waits the 30 ms Timeout and fails, and the total stays at 1, so the failed wait
// kept no place.
TEST_F(CRConnectionPoolTest, FullPoolFailsAfterTheWaitReservingNothing) {
  CRConnectionPool::Timeout = 30;
  Key.MaxPoolSize = 1;
  TCRConnection* c = Get();
  TCRLocalConnectionPool* pool = PoolOf(c);
  try {
    Get();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Maximum connections reached in pool");
  }
  EXPECT_EQ(pool->TotalConnectionsCount(), 1);
  c->ReturnToPool();
  EXPECT_EQ(Get(), c);
  c->ReturnToPool();
}

TEST_F(CRConnectionPoolTest, AFailedNewConnectionReleasesItsPlace) {
  struct Case {
    const char* name;
    // A member pointer picks which scripted failure counter this case sets.
    std::atomic<Integer> TPoolScript::*failures;
    const char* message;
  };
  const Case cases[] = {{"init", &TPoolScript::InitFailures, "bad option"},
                        {"connect", &TPoolScript::ConnectFailures, "cannot connect"}};
  CRConnectionPool::Timeout = 30;
  Key.MaxPoolSize = 2;
  for (const Case& c : cases) {
    (TPoolScript::Get().*c.failures) = 3;  // more failures than places
    for (int i = 0; i < 3; ++i) {
      try {
        Get();
        ADD_FAILURE() << c.name;
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.message) << c.name;
      }
    }
    // Three failures against two places: a failure that kept its place would make the third
    // attempt report a full pool, and no fake may be left alive.
    EXPECT_EQ(Live(), 0) << c.name;
    TCRConnection* a = Get();
    TCRConnection* b = Get();
    EXPECT_EQ(PoolOf(a)->TotalConnectionsCount(), 2) << c.name;
    a->ReturnToPool();
    b->ReturnToPool();
    // Clearing gives the next case a new pool.
    TTestPoolManager::Clear();
  }
}

// A returned connection is kept only if it is valid, its pool was not cleared, and it is not older
// than the 500 ms lifetime; after Invalidate it is checked once on return and kept if the check
// passes. Taking 1000 ms off FConnectionTime makes it too old.
TEST_F(CRConnectionPoolTest, WhatComesBackIsKeptOnlyWhenAliveValidAndCurrent) {
  struct Case {
    const char* name;
    std::function<void(TCRConnection*, TCRLocalConnectionPool*)> before;
    bool checkFails;
    bool kept;
    Integer checks;
  };
  const Case cases[] = {
      {"plain", [](TCRConnection*, TCRLocalConnectionPool*) {}, false, true, 0},
      {"invalid", [](TCRConnection* c, TCRLocalConnectionPool*) { c->FIsValid = false; }, false, false, 0},
      {"async clear", [](TCRConnection*, TCRLocalConnectionPool* p) { p->AsyncClear(); }, false, false, 0},
      {"invalidated, alive", [](TCRConnection*, TCRLocalConnectionPool* p) { p->Invalidate(); }, false, true, 1},
      {"invalidated, dead", [](TCRConnection*, TCRLocalConnectionPool* p) { p->Invalidate(); }, true, false, 1},
      {"fatal error path", [](TCRConnection* c, TCRLocalConnectionPool*) { c->FPool->Invalidate(); }, true, false, 1},
      {"too old", [](TCRConnection* c, TCRLocalConnectionPool*) { c->FConnectionTime -= 1000; }, false, false, 0},
  };
  for (const Case& c : cases) {
    // Resetting per case makes Checks count only this case's checks.
    TPoolScript::Get().Reset();
    Key.ConnectionLifeTime = 500;
    TCRConnection* conn = Get();
    TCRLocalConnectionPool* pool = PoolOf(conn);
    c.before(conn, pool);
    TPoolScript::Get().CheckFails = c.checkFails;
    conn->ReturnToPool();
    EXPECT_EQ(pool->PooledConnectionsCount(), c.kept ? 1 : 0) << c.name;
    EXPECT_EQ(pool->TotalConnectionsCount(), c.kept ? 1 : 0) << c.name;
    EXPECT_EQ(Live(), c.kept ? 1 : 0) << c.name;
    EXPECT_EQ(TPoolScript::Get().Checks.load(), c.checks) << c.name;
    TTestPoolManager::Clear();
  }
}

TEST_F(CRConnectionPoolTest, AStaleIdleConnectionIsReplacedKeepingThePlace) {
  Key.MaxPoolSize = 1;
  CRConnectionPool::Timeout = 30;
  TCRConnection* first = Get();
  TCRLocalConnectionPool* pool = PoolOf(first);
  const Integer firstId = AsFake(first)->Id();
  first->ReturnToPool();
  // Invalidate plus a failing check makes the idle connection stale; with one place and a 30 ms
  // Timeout, the Get can succeed only if the stale connection gives up its place to the new one.
  pool->Invalidate();
  TPoolScript::Get().CheckFails = true;
  TCRConnection* second = Get();
  EXPECT_NE(AsFake(second)->Id(), firstId);
  EXPECT_EQ(pool->TotalConnectionsCount(), 1);
  EXPECT_EQ(Live(), 1);
  TPoolScript::Get().CheckFails = false;
  second->ReturnToPool();
  // With Validate on, every hand-out is checked.
  Key.Validate = true;
  TCRConnection* v = Get();
  v->ReturnToPool();
  const Integer checks = TPoolScript::Get().Checks.load();
  Get()->ReturnToPool();
  EXPECT_EQ(TPoolScript::Get().Checks.load(), checks + 1);
}

TEST_F(CRConnectionPoolTest, AsyncClearDestroysIdleOnTakeAndTakenOnReturn) {
  TCRConnection* a = Get();
  TCRConnection* b = Get();
  const Integer aId = AsFake(a)->Id();
  a->ReturnToPool();
  // a is idle and b is out: a goes when the next Get would take it, b goes on its return, and c is
  // new and kept.
  TTestPoolManager::AsyncClear();
  TCRConnection* c = Get();
  EXPECT_NE(AsFake(c)->Id(), aId);
  b->ReturnToPool();
  c->ReturnToPool();
  EXPECT_EQ(Live(), 1);  // only c, taken after the clear
}

TEST_F(CRConnectionPoolTest, AConnectionOfAnotherPoolIsRefused) {
  TCRConnection* a = Get();
  TCRConnectionParameters other;
  other.Username = "other";
  TCRConnection* b = Get(other);
  ICRConnectionPool* own = a->FPool;
  EXPECT_THROW(b->FPool->PutConnection(a), EAssertionFailed);
  // a's own pool is put back before its normal return.
  a->FPool = own;
  a->ReturnToPool();
  b->ReturnToPool();
}

TEST_F(CRConnectionPoolTest, KeyClassWithoutItsOwnCloneIsCaught) {
  struct TKeyWithoutClone : TCRConnectionParameters {
    Integer Port = 0;
  };
  TKeyWithoutClone key;
  // GetConnection raises an assertion for a key class that does not supply its own Clone.
  EXPECT_THROW(TTestPoolManager::GetConnection(key, &Monitor), EAssertionFailed);
}

// Validate from a table: each row returns connections, runs validations, and
// names how many connections are left after each.
TEST_F(CRConnectionPoolTest, ValidateKeepsRecentTrimsSurplusAndDropsOldOrDead) {
  struct Case {
    const char* name;
    Integer maxPoolSize;
    Integer minPoolSize;
    Integer connections;
    bool invalidateDead;  // Invalidate, and every check fails
    std::vector<Integer> left;  // idle after validation 1, 2, ...
  };
  const Case cases[] = {
      // Returned before the validation 8 periods back: gone at the 9th whatever MinPoolSize says.
      {"idle age", 100, 5, 1, false, {1, 1, 1, 1, 1, 1, 1, 1, 0}},
      // A surplus of 10 loses 2 at the next validation, then an eighth of what is left.
      {"quota", 100, 0, 10, false, {10, 8, 7, 6, 5, 4, 3, 2, 0}},
      {"surplus of one", 100, 0, 1, false, {1, 1, 1, 1, 1, 1, 1, 1, 0}},
      {"minimum kept", 100, 10, 10, false, {10, 10, 10, 10, 10, 10, 10, 10, 0}},
      // A full ring (head = tail) is scanned all the same.
      {"full ring, dead", 2, 0, 2, true, {0}},
  };
  for (const Case& c : cases) {
    ClearPoolManager();
    TPoolScript::Get().Reset();
    Key.MaxPoolSize = c.maxPoolSize;
    Key.MinPoolSize = c.minPoolSize;
    std::vector<TCRConnection*> taken;
    for (Integer i = 0; i < c.connections; ++i) taken.push_back(Get());
    TCRLocalConnectionPool* pool = PoolOf(taken[0]);
    for (TCRConnection* t : taken) t->ReturnToPool();
    if (c.invalidateDead) {
      pool->Invalidate();
      // From here every check of a connection fails.
      TPoolScript::Get().CheckFails = true;
    }
    for (size_t v = 0; v < c.left.size(); ++v) {
      // Each call counts as one validation period.
      pool->Validate();
      EXPECT_EQ(pool->PooledConnectionsCount(), c.left[v]) << c.name << " validation " << v + 1;
      EXPECT_EQ(pool->TotalConnectionsCount(), c.left[v]) << c.name << " validation " << v + 1;
    }
    EXPECT_EQ(Live(), c.left.back()) << c.name;
  }
}

TEST_F(CRConnectionPoolTest, ValidateChecksOnlyWhatWasNotReturnedSinceTheLastOne) {
  TCRConnection* c = Get();
  TCRLocalConnectionPool* pool = PoolOf(c);
  c->ReturnToPool();
  pool->Validate();  // returned since the last validation: no check
  EXPECT_EQ(TPoolScript::Get().Checks.load(), 0);
  // The first Validate left the connection unchecked, so this one must check it.
  TPoolScript::Get().CheckFails = true;
  pool->Validate();  // idle through a whole period: checked, found dead
  EXPECT_EQ(TPoolScript::Get().Checks.load(), 1);
  EXPECT_EQ(pool->TotalConnectionsCount(), 0);
  EXPECT_EQ(Live(), 0);
}

TEST_F(CRConnectionPoolTest, AnEmptyPoolGoesAtTheNextValidationAndComesBackNew) {
  TCRConnection* c = Get();
  auto* manager = dynamic_cast<TTestPoolManager*>(PoolOf(c)->Manager());
  ASSERT_NE(manager, nullptr);
  c->FIsValid = false;
  c->ReturnToPool();
  Monitor.Take();
  // The invalid connection was destroyed on return, so the pool is empty and this validation
  // destroys it; the next Get builds a new pool.
  manager->ValidatePools();
  EXPECT_EQ(Monitor.Take(), std::vector<String>{"Connection pool destroyed"});
  Get()->ReturnToPool();
  const std::vector<String> lines = Monitor.Take();
  ASSERT_FALSE(lines.empty());
  // 23 is the length of "Connection pool created".
  EXPECT_EQ(lines[0].substr(0, 23), "Connection pool created");
}

TEST_F(CRConnectionPoolTest, ClearFreesAPoolWithConnectionsOutWhenTheLastComesBack) {
  TCRConnection* a = Get();
  TCRConnection* b = Get();
  TCRLocalConnectionPool* pool = PoolOf(a);
  b->ReturnToPool();
  Monitor.Take();
  // Clear destroys the idle b and detaches the pool, which survives because a is still out.
  TTestPoolManager::Clear();
  EXPECT_EQ(Live(), 1);
  EXPECT_EQ(pool->Manager(), nullptr);
  EXPECT_EQ(Monitor.Take(), std::vector<String>{"Connection destroyed in pool [count]"});
  // Another request makes a new pool; the detached one still takes a back.
  TCRConnection* c = Get();
  EXPECT_NE(PoolOf(c), pool);
  a->ReturnToPool();  // destroyed, and the detached pool with it
  EXPECT_EQ(Live(), 1);
  std::vector<String> lines = Monitor.Take();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Connection destroyed in pool [count]");
  EXPECT_EQ(lines.back(), "Connection pool destroyed");
  c->ReturnToPool();
}

TEST_F(CRConnectionPoolTest, ClearPoolManagerIsSilentIdempotentAndStartsAfresh) {
  TCRConnection* out = Get();
  TCRConnection* idle = Get();
  idle->ReturnToPool();
  Monitor.Take();
  // A second call must be harmless; the connection still out keeps its pool alive after both
  // clears.
  ClearPoolManager();
  ClearPoolManager();
  EXPECT_EQ(Live(), 1);
  out->ReturnToPool();  // its pool outlived the managers; freed now, silently
  EXPECT_EQ(Live(), 0);
  EXPECT_TRUE(Monitor.Take().empty());

  TRecordingMonitor fresh;
  TTestPoolManager::GetConnection(Key, &fresh)->ReturnToPool();
  // A new manager takes the new monitor: pool created, connection created, taken and returned,
  // four messages.
  EXPECT_EQ(fresh.Take().size(), 4u);
}

TEST_F(CRConnectionPoolTest, EachManagerClassHasItsOwnPools) {
  TCRConnection* a = Get();
  TCRConnection* b = fake::TOtherPoolManager::GetConnection(Key, &Monitor);
  EXPECT_NE(PoolOf(a), PoolOf(b));
  EXPECT_NE(PoolOf(a)->Manager(), PoolOf(b)->Manager());
  // Clearing the other manager detaches only b's pool, so b is destroyed on return while a is
  // kept: one live connection.
  fake::TOtherPoolManager::Clear();
  b->ReturnToPool();
  a->ReturnToPool();
  EXPECT_EQ(Live(), 1);
}

// ---- threads ------------------------------------------------------------------------------------

using CRConnectionPoolThreads = CRConnectionPoolTest;

TEST_F(CRConnectionPoolThreads, AReturnLetsAWaitingGetProceed) {
  // With a single place, the waiter must block until a comes back and then get that same
  // connection.
  Key.MaxPoolSize = 1;
  TCRConnection* a = Get();
  std::atomic<TCRConnection*> got{nullptr};
  std::atomic<pid_t> waiterId{0};
  std::thread waiter([&] {
    waiterId = testing::ThreadId();
    got = Get();
  });
  // Returned before the getter waits, it would be taken without a wait.
  EXPECT_TRUE(testing::WaitUntilParked(waiterId));
  a->ReturnToPool();
  waiter.join();
  EXPECT_EQ(got.load(), a);
  got.load()->ReturnToPool();
}

// Waits (bounded) until cond holds.
bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

TEST_F(CRConnectionPoolThreads, TheValidationThreadDropsDeadConnectionsAndEmptyPools) {
  // A 1 ms period makes the background validator run almost at once; the failing check removes the
  // connection, and then the empty pool goes.
  CRConnectionPool::ValidatePeriod = 1;
  TCRConnection* c = Get();
  TPoolScript::Get().CheckFails = true;
  c->ReturnToPool();
  EXPECT_TRUE(Eventually([] { return TPoolScript::Get().Live.load() == 0; }));
  EXPECT_TRUE(Eventually([&] {
    const std::vector<String> lines = Monitor.Take();
    return std::find(lines.begin(), lines.end(), "Connection pool destroyed") != lines.end();
  }));
}

// ---- stress -----------------------------------------------------------------------------------

using CRConnectionPoolStress = CRConnectionPoolTest;

// 8 threads get, hold, return, invalidate and clear on two keys while the
// validator runs every millisecond. A getter never fails: each key's pool is
// smaller than the number of threads, so they wait, and the validator's brief
// reservations must not turn a wait into a failure.
TEST_F(CRConnectionPoolStress, GetReturnInvalidateAndClearOnTwoKeys) {
  CRConnectionPool::ValidatePeriod = 1;
  TCRConnectionParameters keys[2];
  for (int k = 0; k < 2; ++k) {
    keys[k].Assign(&Key);
    // Pools of 3 and 4 places for users a and b, so at most 7 connections may exist at a time;
    // each thread alternates keys by (t + i) % 2.
    keys[k].MaxPoolSize = 3 + k;
    keys[k].Username = k ? "b" : "a";
  }
  std::atomic<Integer> failures{0};
  std::atomic<Integer> overfull{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const TCRConnectionParameters& key = keys[(t + i) % 2];
        TCRConnection* c = nullptr;
        try {
          c = Get(key);
        } catch (const Exception&) {
          failures.fetch_add(1);
          continue;
        }
        // Hold and Release bracket the use so the fake can record two holders of one connection at
        // once, counted in DoubleHolders.
        AsFake(c)->Hold();
        // A getter's reservation briefly counts the idle connection it is
        // about to take twice, so the bound is on connections that exist.
        if (Live() > keys[0].MaxPoolSize + keys[1].MaxPoolSize) overfull.fetch_add(1);
        // The moduli give each thread its own iterations for Invalidate, AsyncClear and marking
        // the connection invalid.
        if (i % 17 == t) c->FPool->Invalidate();
        if (i % 41 == t) TTestPoolManager::AsyncClear();
        if (i % 29 == t) c->FIsValid = false;
        AsFake(c)->Release();
        c->ReturnToPool();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(overfull.load(), 0);
  EXPECT_EQ(TPoolScript::Get().DoubleHolders.load(), 0);
  // Nothing is out: each pool holds only idle connections, within its size.
  // The validator is slowed first: a pass under way may still drop a
  // connection that was returned invalid, between the counts read below.
  CRConnectionPool::ValidatePeriod = 3600000;
  // One Get and return on key a reach the manager so the pools can be walked.
  TCRConnection* c = Get(keys[0]);
  auto* manager = dynamic_cast<TTestPoolManager*>(PoolOf(c)->Manager());
  c->ReturnToPool();
  ASSERT_NE(manager, nullptr);
  auto idleCount = [&] {
    Integer n = 0;
    manager->ForEachPool(
        [&](TCRConnectionPool* p) { n += dynamic_cast<TCRLocalConnectionPool*>(p)->PooledConnectionsCount(); });
    return n;
  };
  // Waits until nothing is out anywhere: every live connection is idle in some pool.
  EXPECT_TRUE(Eventually([&] { return Live() == idleCount(); }));
  Integer idle = 0;
  manager->ForEachPool([&](TCRConnectionPool* p) {
    auto* pool = dynamic_cast<TCRLocalConnectionPool*>(p);
    EXPECT_LE(pool->TotalConnectionsCount(), pool->ConnectionParameters().MaxPoolSize);
    EXPECT_EQ(pool->TotalConnectionsCount(), pool->PooledConnectionsCount());
    idle += pool->PooledConnectionsCount();
  });
  EXPECT_EQ(Live(), idle);
  // Clearing must destroy every idle connection that remains.
  ClearPoolManager();
  // Every connection made was destroyed exactly once.
  EXPECT_EQ(Live(), 0);
  EXPECT_EQ(TPoolScript::Get().DoubleDestroys.load(), 0);
}

}  // namespace
}  // namespace varnoth
