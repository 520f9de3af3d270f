// The universal connection bound to the MySQL provider against the private
// server: sessions, errors seen through the universal class, transactions
// and savepoints, and many connections on many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "components/DBAccessDataSet.h"
#include "components/Zov.h"
#include "tests/mysql/MySqlFixture.h"
#include "tests/support/RaisedMessage.h"
#include "tests/support/TestDb.h"
#include "tests/support/ZovTestConnection.h"

namespace varnoth {
namespace {

using testing::TestDbConfig;

// A universal connection to the private server, not yet connected.
TObjectPtr<TZovConnection> NewZovConnection(const TestDbConfig& Db, const String& Database) {
  TObjectPtr<TZovConnection> connection(NewObject<TZovConnection>(nullptr));
  test::PointAtServer(*connection, Db, Database, false);
  return connection;
}

// The first column of the first row of a query opened on the connection.
String Scalar(TCustomDAConnection& Connection, const String& SQL) {
  TObjectPtr<TCustomDADataSet> query(NewObject<TCustomDADataSet>(nullptr));
  query->SetConnection(&Connection);
  query->SQL().SetText(SQL);
  query->Open();
  const String value = query->Fields()[0]->AsString();
  query->Close();
  return value;
}

// Rows of a table counted on another session.
int CountOn(test::TPassThroughConnection& Session, const std::string& Table) {
  return std::atoi(Session.Query("SELECT COUNT(*) FROM " + Table).at(0).at(0).value_or("-1").c_str());
}

TEST(ZovConnectionMySQL, ConnectsAndTakesTheSessionsDatabase) {
  VARNOTH_REQUIRE_DB(db);
  TObjectPtr<TZovConnection> connection = NewZovConnection(db, "");
  connection->Connect();
  EXPECT_TRUE(connection->GetConnected());
  EXPECT_FALSE(connection->GetServerVersion().empty());
  // Without a database the session has none, and neither has the connection.
  EXPECT_EQ(connection->Database(), "");
  connection->SetDatabase(db.database);
  EXPECT_TRUE(connection->GetConnected());
  EXPECT_EQ(Scalar(*connection, "SELECT DATABASE()"), db.database);
  connection->Close();
  connection->Connect();
  EXPECT_EQ(connection->Database(), db.database);
}

TEST(ZovConnectionMySQL, AWrongPasswordRaisesTheUniversalErrorWithTheServersCode) {
  VARNOTH_REQUIRE_DB(db);
  TObjectPtr<TZovConnection> connection = NewZovConnection(db, db.database);
  connection->SetPassword(db.password + "-wrong");
  int seen = 0;
  connection->SetOnError([&](TObject*, EDAError& E, bool&) {
    ++seen;
    EXPECT_NE(dynamic_cast<EZovError*>(&E), nullptr);
  });
  try {
    connection->Connect();
    ADD_FAILURE() << "connected with a wrong password";
  } catch (const EZovError& E) {
    EXPECT_EQ(E.ErrorCode(), 1045);
    ASSERT_NE(E.InnerError(), nullptr);
    EXPECT_EQ(E.Message(), E.InnerError()->Message());
    EXPECT_EQ(E.IsFatalError(), E.InnerError()->IsFatalError());
    EXPECT_NE(E.Message().find("Access denied"), String::npos) << E.Message();
  }
  EXPECT_FALSE(connection->GetConnected());
  // The right password afterwards connects on the same component.
  connection->SetPassword(db.password);
  connection->Connect();
  EXPECT_TRUE(connection->GetConnected());
}

// Pooling and connection strings need MySQL classes that are not
// built yet: each use raises a clear error and leaves the connection closed.
TEST(ZovConnectionMySQL, WhatHasNoMySQLClassYetFailsLoudly) {
  VARNOTH_REQUIRE_DB(db);
  struct TCase {
    const char* What;
    std::function<void(TZovConnection&)> Use;
    const char* Fragment;
  };
  const TCase cases[] = {
      {"pooling", [](TZovConnection& c) { c.SetPooling(true), c.Connect(); }, "GetConnectionParametersClass"},
      {"connection string", [](TZovConnection& c) { c.SetConnectString("Port=3306"); }, "connection string class"},
      {"connection string read", [](TZovConnection& c) { (void)c.ConnectString(); }, "connection string class"},
  };
  for (const TCase& k : cases) {
    TObjectPtr<TZovConnection> connection = NewZovConnection(db, db.database);
    const String raised = test::RaisedMessage([&] { k.Use(*connection); });
    EXPECT_NE(raised.find(k.Fragment), String::npos) << k.What << ": " << raised;
    // Binding and plain connecting are unaffected.
    connection->SetPooling(false);
    connection->Connect();
    EXPECT_TRUE(connection->GetConnected()) << k.What;
  }
}

class ZovTransactionMySQL : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = testing::TestDbFromEnv();
    if (!config) {
      if (testing::TestDbRequired()) FAIL() << "the database is required";
      GTEST_SKIP() << "no test database";
    }
    db = *config;
    table = testing::UniqueName("ztr");
    observer.reset(NewObject<test::TPassThroughConnection>());
    observer->Open(db);
    observer->Query("CREATE TABLE " + table + " (id INT PRIMARY KEY) ENGINE=InnoDB");
    connection = NewZovConnection(db, db.database);
    connection->Connect();
  }
  void TearDown() override {
    connection.reset();
    if (observer) observer->Query("DROP TABLE IF EXISTS " + table);
  }
  void Insert(int Id) { connection->ExecSQL("INSERT INTO " + table + " VALUES (" + std::to_string(Id) + ")"); }
  int Rows() { return CountOn(*observer, table); }

  TestDbConfig db;
  std::string table;
  TObjectPtr<test::TPassThroughConnection> observer;
  TObjectPtr<TZovConnection> connection;
};

TEST_F(ZovTransactionMySQL, CommitAndRollback) {
  TZovTransaction* transaction = connection->GetDefaultTransaction();
  ASSERT_NE(transaction, nullptr);
  connection->StartTransaction();
  EXPECT_TRUE(connection->InTransaction());
  Insert(1);
  EXPECT_EQ(Rows(), 0);  // not visible to another session before the commit
  connection->Rollback();
  EXPECT_FALSE(connection->InTransaction());
  EXPECT_EQ(Rows(), 0);

  connection->StartTransaction(ilReadCommitted);
  Insert(2);
  // The MySQL provider has no retaining operations; the transaction stays as it was.
  EXPECT_EQ(test::RaisedMessage([&] { connection->CommitRetaining(); }), "Operation is not supported by the database");
  EXPECT_TRUE(connection->InTransaction());
  connection->Commit();
  EXPECT_FALSE(connection->InTransaction());
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(test::RaisedMessage([&] { transaction->CommitRetaining(); }),
            "Can't perform operation on inactive transaction");
}

TEST_F(ZovTransactionMySQL, Savepoints) {
  TZovTransaction* transaction = connection->GetDefaultTransaction();
  transaction->StartTransaction();
  Insert(1);
  transaction->Savepoint("s1");
  Insert(2);
  transaction->Savepoint("s2");
  Insert(3);
  transaction->RollbackToSavepoint("s2");
  transaction->ReleaseSavePoint("s1");
  transaction->Commit();
  EXPECT_EQ(Rows(), 2);
  // A savepoint outside a transaction is the server's business (MySQL: ignored or refused), never a crash.
  connection->StartTransaction();
  Insert(4);
  connection->Savepoint("a");
  Insert(5);
  connection->RollbackToSavepoint("a");
  connection->Commit();
  EXPECT_EQ(Rows(), 3);
  EXPECT_ANY_THROW(connection->RollbackToSavepoint("gone"));
}

TEST_F(ZovTransactionMySQL, StartingTwiceAndSettingsWhileActiveAreRefused) {
  TZovTransaction* transaction = connection->GetDefaultTransaction();
  transaction->StartTransaction();
  EXPECT_EQ(test::RaisedMessage([&] { transaction->StartTransaction(); }),
            "Can't perform operation on active transaction");
  EXPECT_EQ(test::RaisedMessage([&] { transaction->SetIsolationLevel(ilSnapshot); }),
            "Can't perform operation on active transaction");
  transaction->Rollback();
  // A provider change while connected is refused and leaves the transaction usable.
  EXPECT_EQ(test::RaisedMessage([&] { connection->SetProviderName("ODBC"); }),
            "This operation is not allowed on active connection");
  transaction->StartTransaction();
  Insert(7);
  transaction->Commit();
  EXPECT_EQ(Rows(), 1);
}

// Each thread connects, runs a statement and closes, many times over, with
// its own connection component; the provider and its option lists are shared.
TEST(ZovConnectionMySQLThreads, ConnectOpenCloseCycles) {
  VARNOTH_REQUIRE_DB(db);
  constexpr int kThreads = 8, kCycles = 50;
  std::atomic<int> done{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        TObjectPtr<TZovConnection> connection = NewZovConnection(db, db.database);
        for (int i = 0; i < kCycles; ++i) {
          connection->Connect();
          if (Scalar(*connection, "SELECT " + std::to_string(t * 1000 + i)) != std::to_string(t * 1000 + i))
            ++failed;
          connection->Close();
          if (connection->GetConnected()) ++failed;
          ++done;
        }
      } catch (const std::exception& E) {
        ADD_FAILURE() << "thread " << t << ": " << E.what();
        ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(done.load(), kThreads * kCycles);
}

}  // namespace
}  // namespace varnoth
