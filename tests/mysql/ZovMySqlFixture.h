// A universal connection with the provider named "MySQL" on the private
// server, connected, for the tests that run components over it.
#pragma once

#include <gtest/gtest.h>

#include "components/Zov.h"
#include "mysqldriver/MyClassesZov.h"
#include "tests/support/TestDb.h"
#include "tests/support/ZovTestConnection.h"

namespace varnoth::test {

inline TZovConnection* NewZovMySqlConnection(const testing::TestDbConfig& Db) {
  auto* connection = NewObject<TZovConnection>(nullptr);
  PointAtServer(*connection, Db, Db.database);
  return connection;
}

class ZovMySqlFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    VARNOTH_REQUIRE_DB(config);
    Db = config;
    Connection = NewZovMySqlConnection(Db);
    Connection->Connect();
  }
  void TearDown() override { FreeAndNil(Connection); }

  Cardinal ThreadId() { return static_cast<TMySQLConnection*>(Connection->IConnection())->GetThreadId(); }

  testing::TestDbConfig Db;
  TZovConnection* Connection = nullptr;
};

}  // namespace varnoth::test
