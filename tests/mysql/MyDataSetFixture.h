// A connection component and a dataset over the MySQL provider on the
// private server: the dataset has the MySQL service, updater and field-type
// map; a second plain session sees what other users see.
#pragma once

#include <gtest/gtest.h>

#include "components/DBAccess.h"
#include "mysql/MyServicesZov.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "tests/mysql/MyDataSetComponents.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/TestDb.h"

namespace varnoth::test {

class MyDataSetFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = testing::TestDbFromEnv();
    if (!config) {
      if (testing::TestDbRequired()) FAIL() << "VARNOTH_TEST_DB_* not set but the database is required";
      GTEST_SKIP() << "no test database (run ./test.sh)";
    }
    Db = *config;
    Other.Open(Db);
    Connection = NewObject<TMyTestConnection>(nullptr, Db);
    Connection->Connect();
    DataSet = NewObject<TMyTestDataSet>(nullptr);
    DataSet->SetConnection(Connection);
  }
  void TearDown() override {
    FreeAndNil(DataSet);
    FreeAndNil(Connection);
    for (const String& table : Tables) {
      try {
        Other.Query("DROP TABLE IF EXISTS " + table);
      } catch (...) {
      }
    }
    Other.Disconnect();
  }

  // A new table of the test, dropped at the end.
  String Table(const String& Columns, const String& Rows = {}) {
    const String name = testing::UniqueName("my");
    Tables.push_back(name);
    Other.Query("CREATE TABLE " + name + " (" + Columns + ") ENGINE=InnoDB");
    if (!Rows.empty()) Other.Query("INSERT INTO " + name + " VALUES " + Rows);
    return name;
  }
  String Scalar(const String& SQL) { return Other.Query(SQL).at(0).at(0).value_or("NULL"); }

  testing::TestDbConfig Db;
  TPassThroughConnection Other;
  TMyTestConnection* Connection = nullptr;
  TMyTestDataSet* DataSet = nullptr;
  std::vector<String> Tables;
};

}  // namespace varnoth::test
