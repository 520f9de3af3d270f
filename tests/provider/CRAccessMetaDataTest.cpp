// Provider metadata: kinds, restrictions, dispatch by kind, the WHERE
// builder and row copies, through a fake provider's metadata class.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeProvider.h"
#include "platform/SysUtils.h"

namespace varnoth {
namespace {

using fake::Log;

// Fake metadata class. It re-exports protected helpers for direct tests and logs record set
// creation. GetTables runs a restricted query and copies its rows. The other kinds go to the base
// GetConstraintColumns, so they dispatch without a query of their own.
class TFakeMetaData : public TCRMetaData {
 public:
  using TCRMetaData::AddWhere;
  using TCRMetaData::CopyRecord;
  using TCRMetaData::ParseTypes;

  TCRRecordSet* CreateRecordSet() override {
    Log::Add("CreateRecordSet");
    return NewObject<fake::TFakeRecordSet>();
  }
  TData* GetTables(TStrings& R) override {
    String where;
    AddWhere(where, "TABLE_SCHEMA", R.Values("TABLE_SCHEMA"), false);
    AddWhere(where, "TABLE_NAME", R.Values("TABLE_NAME"), false);
    // With no restriction given, the query has no WHERE clause at all.
    const String sql = "SELECT s, n FROM tables" + (where.empty() ? String() : " WHERE " + where);
    Log::Add(sql);
    // The record set is closed before its SQL changes and reopened after, so each call runs the
    // new query.
    FRecordSet->Close();
    FRecordSet->SetSQL(sql);
    FRecordSet->Open();
    CreateTablesFields();
    FMemData->Open();
    FMemDataHelper->AllocBuffer();
    FRecordSetHelper->AllocBuffer();
    while (FRecordSetHelper->NextRecord()) {
      FMemDataHelper->InitRecord();
      // Source fields 1 and 2 go to target fields 2 and 3. Target field 1 stays empty, which is
      // why each row starts with "", and field 4 is filled with TABLE.
      CopyRecord({1, 2}, {2, 3});
      FMemDataHelper->SetFieldValue(4, "TABLE");
      FMemDataHelper->AppendRecord();
    }
    // Rewinds so the caller reads from the first copied row.
    FMemData->SetToBegin();
    return FMemData;
  }
  TData* GetDatabases(TStrings&) override {
    Log::Add("GetDatabases");
    CreateDatabasesFields();
    FMemData->Open();
    return FMemData;
  }
  TData* GetColumns(TStrings& R) override { return TCRMetaData::GetConstraintColumns(R); }
  TData* GetProcedures(TStrings& R) override { return TCRMetaData::GetConstraintColumns(R); }
  TData* GetProcedureParameters(TStrings& R) override { return TCRMetaData::GetConstraintColumns(R); }
  TData* GetIndexes(TStrings& R) override { return TCRMetaData::GetConstraintColumns(R); }
  TData* GetIndexColumns(TStrings& R) override { return TCRMetaData::GetConstraintColumns(R); }
  TData* GetConstraints(TStrings& R) override { return TCRMetaData::GetConstraintColumns(R); }
};

using Rows = std::vector<std::vector<String>>;

// Reads every row of a dataset into strings, with field numbers starting at 1.
Rows ReadAll(TData* data) {
  Rows rows;
  TDataHelper helper(data);
  helper.AllocBuffer();
  data->SetToBegin();
  while (helper.NextRecord()) {
    std::vector<String> row;
    for (Integer i = 1; i <= data->Fields().Count(); ++i) row.push_back(VarToStr(helper.GetFieldValue(i)));
    rows.push_back(row);
  }
  return rows;
}

class MetaDataTest : public testing::Test {
 protected:
  // The log is cleared after the connection is created but before the metadata object, so it
  // starts with CreateRecordSet.
  void SetUp() override {
    Conn.reset(NewObject<fake::TFakeConnection>());
    Log::Clear();
    Meta.reset(NewObject<TFakeMetaData>());
  }
  TData* Get(const String& kind) { return Meta->GetMetaData(Conn.get(), nullptr, kind, Restrictions); }

  TObjectPtr<fake::TFakeConnection> Conn;
  TObjectPtr<TFakeMetaData> Meta;
  TStringList Restrictions;
};

// The metadata record set fetches all rows, uses no flat buffers and has its data type map
// disabled. Restrictions are matched with "=" by default.
TEST_F(MetaDataTest, CreationReachesTheProvidersRecordSet) {
  EXPECT_EQ(Log::Joined(), "CreateRecordSet");
  EXPECT_FALSE(Meta->RecordSet()->DataTypeMap()->Enabled);
  EXPECT_TRUE(Meta->RecordSet()->FFetchAll);
  EXPECT_FALSE(Meta->RecordSet()->FFlatBuffers);
  EXPECT_EQ(Meta->FOperator, "=");
}

// A blank kind, or one with spaces around it, returns the sorted list of ten kinds. Databases is
// answered but not listed. "columns" is listed as a kind yet raises the same error here.
TEST_F(MetaDataTest, KindsAreSortedAndDatabasesIsAnsweredUnlisted) {
  const Rows expected = {{"Columns"},    {"ConstraintColumns"},   {"Constraints"}, {"IndexColumns"},
                         {"Indexes"},    {"MetaDataKinds"},       {"ProcedureParameters"}, {"Procedures"},
                         {"Restrictions"}, {"Tables"}};
  EXPECT_EQ(ReadAll(Get("  MetaDataKinds ")), expected);
  EXPECT_EQ(ReadAll(Get("")), expected);
  EXPECT_EQ(Meta->MemData()->Fields().Items(0)->Name(), "METADATA_NAME");
  EXPECT_EQ(Meta->MemData()->Fields().Items(0)->Length(), 50);

  Log::Clear();
  TData* dbs = Get("Databases");
  EXPECT_EQ(Log::Joined(), "GetDatabases");
  EXPECT_EQ(dbs->Fields().Items(0)->Name(), "DATABASE_NAME");
  EXPECT_EQ(dbs->Fields().Items(0)->Size(), 101);

  for (const char* kind : {"users", "roles", "datatypes", "userdefinedtypes", "packages", "columns", "bogus"}) {
    try {
      Get(kind);
      ADD_FAILURE() << kind;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Unsupported metadata kind") << kind;
    }
  }
}

// A METAINFO_NAME restriction selects one kind, with the value trimmed and lower-cased in the
// output. METADATA_NAME does not filter, so all 35 restriction rows come back, starting with
// Columns. MetaDataKinds has no restrictions.
TEST_F(MetaDataTest, Restrictions) {
  Restrictions.Add("METAINFO_NAME= Indexes ");
  EXPECT_EQ(ReadAll(Get("restrictions")), (Rows{{"indexes", "TABLE_CATALOG"},
                                                {"indexes", "TABLE_SCHEMA"},
                                                {"indexes", "TABLE_NAME"},
                                                {"indexes", "INDEX_NAME"}}));
  Restrictions.Clear();
  Restrictions.Add("METADATA_NAME=Indexes");  // not the restriction that selects a kind
  const Rows all = ReadAll(Get("Restrictions"));
  EXPECT_EQ(all.size(), 35u);
  std::map<String, Integer> perKind;
  for (const auto& row : all) ++perKind[row[0]];
  EXPECT_EQ(perKind["Restrictions"], 1);
  EXPECT_EQ(perKind["Constraints"], 5);
  EXPECT_EQ(perKind["ConstraintColumns"], 5);
  EXPECT_EQ(perKind["Tables"], 4);
  EXPECT_EQ(perKind.count("MetaDataKinds"), 0u);
  EXPECT_EQ(all.front()[0], "Columns");

  TStringList names;
  // Passing a kind name with spaces still finds its 4 restrictions. The kinds list has 10 entries
  // because Databases is not among them.
  Meta->GetRestrictionsList(names, " Tables ");
  EXPECT_EQ(names.Count(), 4);
  Meta->GetMetaDataKindsList(names);
  EXPECT_EQ(names.Count(), 10);
}

// The double quotes around hr are removed, and the value is quoted with single quotes in the WHERE
// clause. The rows are then copied into the four-column tables layout.
TEST_F(MetaDataTest, ProviderKindCopiesRowsWithARestrictedQuery) {
  fake::AddTable("SELECT s, n FROM tables WHERE TABLE_SCHEMA = 'hr'",
                 {{{"S", dtString, 20}, {"N", dtString, 20}}, {{"hr", "emp"}, {"hr", "dept"}}});
  Restrictions.Add("TABLE_SCHEMA=\"hr\"");
  EXPECT_EQ(ReadAll(Get(" Tables")), (Rows{{"", "hr", "emp", "TABLE"}, {"", "hr", "dept", "TABLE"}}));
  EXPECT_EQ(Log::Joined(), "CreateRecordSet|SELECT s, n FROM tables WHERE TABLE_SCHEMA = 'hr'|"
                           "execute SELECT s, n FROM tables WHERE TABLE_SCHEMA = 'hr'");
}

// Needs the record set's connection to quote values. An empty value adds nothing unless the last
// argument is true, which adds IS NULL. Clauses are joined with AND and use FOperator. Surrounding
// double quotes are stripped and inner single quotes are doubled, as in o'x becoming 'o''x'.
TEST_F(MetaDataTest, AddWhere) {
  Meta->RecordSet()->SetConnection(Conn.get());
  String where;
  Meta->AddWhere(where, "TABLE_NAME", "emp", false);
  EXPECT_EQ(where, "TABLE_NAME = 'emp'");
  Meta->AddWhere(where, "TABLE_SCHEMA", "", false);
  EXPECT_EQ(where, "TABLE_NAME = 'emp'");
  Meta->AddWhere(where, "TABLE_SCHEMA", "", true);
  EXPECT_EQ(where, "TABLE_NAME = 'emp' AND TABLE_SCHEMA IS NULL");
  where.clear();
  Meta->FOperator = "LIKE";
  Meta->AddWhere(where, "N", "\"o'x\"", false);
  EXPECT_EQ(where, "N LIKE 'o''x'");
}

// The type list is split on commas, trimmed and upper-cased, with empties and duplicates dropped
// and the result sorted. An empty input still yields one empty entry. Index lists of different
// lengths make CopyRecord fail an assertion.
TEST_F(MetaDataTest, ParseTypesAndCopyChecks) {
  TStringList types;
  TFakeMetaData::ParseTypes("view, table ,VIEW,,", types);
  ASSERT_EQ(types.Count(), 2);
  EXPECT_EQ(types.Get(0), "TABLE");
  EXPECT_EQ(types.Get(1), "VIEW");
  TFakeMetaData::ParseTypes("", types);
  ASSERT_EQ(types.Count(), 1);
  EXPECT_EQ(types.Get(0), "");
  EXPECT_THROW(Meta->CopyRecord({1, 2}, {1}), EAssertionFailed);
}

}  // namespace
}  // namespace varnoth
