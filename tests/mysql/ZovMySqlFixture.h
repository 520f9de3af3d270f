// A universal connection with the provider named "MySQL" on the private
// server, connected, for the tests that run components over it.
#pragma once

#include <gtest/gtest.h>

#include "components/Zov.h"
#include "mysql/MyClassesZov.h"
#include "tests/support/TestDb.h"

namespace varnoth::test {

inline TZovConnection* NewZovMySqlConnection(const testing::TestDbConfig& Db) {
  auto* connection = NewObject<TZovConnection>(nullptr);
  connection->SetLoginPrompt(false);
  connection->SetProviderName("MySQL");
  connection->SetServer(Db.host);
  connection->SetPort(Integer(Db.port));
  connection->SetUsername(Db.user);
  connection->SetPassword(Db.password);
  connection->SetDatabase(Db.database);
  connection->SpecificOptions().SetValue("UseUnicode", "True");
  connection->SpecificOptions().SetValue("Charset", "utf8mb4");
  return connection;
}

class ZovMySqlFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = testing::TestDbFromEnv();
    if (!config) {
      if (testing::TestDbRequired()) FAIL() << "VARNOTH_TEST_DB_* not set but the database is required";
      GTEST_SKIP() << "no test database (run ./test.sh)";
    }
    Db = *config;
    Connection = NewZovMySqlConnection(Db);
    Connection->Connect();
  }
  void TearDown() override { FreeAndNil(Connection); }

  Cardinal ThreadId() { return static_cast<TMySQLConnection*>(Connection->IConnection())->GetThreadId(); }

  testing::TestDbConfig Db;
  TZovConnection* Connection = nullptr;
};

}  // namespace varnoth::test
