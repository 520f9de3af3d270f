// TMySQLMetaData against the private server: every kind through the provider
// object and through the connection component's name lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "components/Zov.h"
#include "mysql/MyClassesZov.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"
#include "tests/mysql/MySqlFixture.h"
#include "tests/mysql/ZovMySqlFixture.h"
#include "tests/support/PassThroughMySql.h"

namespace varnoth::test {
namespace {

using Row = std::vector<std::string>;

// The named columns of every row of a result, NULL as "<null>".
std::vector<Row> Rows(TData* Data, const std::vector<std::string>& Columns) {
  std::vector<Integer> numbers;
  for (const std::string& name : Columns) {
    Integer number = 0;
    for (Integer i = 0; i < Data->Fields().Count(); ++i)
      if (SameText(Data->Fields().Items(i)->Name(), name)) number = i + 1;
    EXPECT_NE(number, 0) << "no column " << name;
    numbers.push_back(number);
  }
  std::vector<Row> rows;
  TDataHelper helper(Data);
  helper.AllocBuffer();
  Data->SetToBegin();
  while (helper.NextRecord()) {
    Row row;
    for (Integer number : numbers) {
      const Variant value = number ? helper.GetFieldValue(number) : Variant();
      row.push_back(VarIsNull(value) ? std::string("<null>") : std::string(VarToStr(value)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> Names(const TStrings& List) {
  std::vector<std::string> names;
  for (int i = 0; i < List.Count(); ++i) names.push_back(List.Get(i));
  return names;
}

bool Has(const std::vector<std::string>& Names, const std::string& Name) {
  return std::find(Names.begin(), Names.end(), Name) != Names.end();
}

// A table and a view over it in the test database, dropped at the end.
class MyMetaData : public ::testing::Test {
 protected:
  void SetUp() override {
    VARNOTH_REQUIRE_DB(config);
    Db = config;
    Table = testing::UniqueName("mdt");
    View = Table + "_v";
    Admin.reset(NewObject<TPassThroughConnection>());
    Admin->Open(Db);
    Admin->Query("CREATE TABLE " + Table +
                 " (id INT NOT NULL, code VARCHAR(20) NOT NULL DEFAULT 'x', amount DECIMAL(10,2) NULL, "
                 "PRIMARY KEY (id, code), UNIQUE KEY uq_amount (amount)) ENGINE=InnoDB");
    Admin->Query("CREATE VIEW " + View + " AS SELECT id, code FROM " + Table);
    Connection = NewMyConnection(Db, {{prUseUnicode, true}});
    Meta.reset(Connection->GetMetaDataClass()());
  }
  void TearDown() override {
    Meta.reset();
    Connection.reset();
    if (Admin) {
      Admin->Query("DROP VIEW IF EXISTS " + View);
      Admin->Query("DROP TABLE IF EXISTS " + Table);
    }
  }

  // The kind's result for restrictions given as NAME=VALUE lines.
  TData* Get(const std::string& Kind, const std::vector<std::string>& Restrictions) {
    TStringList list;
    for (const std::string& line : Restrictions) list.Add(line);
    return Meta->GetMetaData(Connection.get(), nullptr, Kind, list);
  }

  testing::TestDbConfig Db;
  std::string Table, View;
  TObjectPtr<TPassThroughConnection> Admin;
  TObjectPtr<TMySQLConnection> Connection;
  TObjectPtr<TCRMetaData> Meta;
};

TEST_F(MyMetaData, TablesListsTablesAndViewsOfTheCurrentDatabase) {
  const std::vector<Row> rows =
      Rows(Get("Tables", {"SCOPE=local", "TABLE_NAME=" + Table}), {"TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"});
  EXPECT_EQ(rows, (std::vector<Row>{{Db.database, Table, "BASE TABLE"}}));

  // The connection's table list includes views unless only tables are asked.
  TObjectPtr<TZovConnection> zov(NewZovMySqlConnection(Db));
  TStringList list;
  zov->GetTableNames(list, false, false);
  EXPECT_TRUE(Has(Names(list), Table));
  EXPECT_TRUE(Has(Names(list), View));
  zov->GetTableNames(list, false, true);
  EXPECT_TRUE(Has(Names(list), Table));
  EXPECT_FALSE(Has(Names(list), View));
}

}  // namespace
}  // namespace varnoth::test
