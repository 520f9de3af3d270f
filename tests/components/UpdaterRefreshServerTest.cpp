// Refreshing from the private MariaDB while a second session changes the
// table: the quick refresh of the whole dataset (changed rows replaced, new
// rows appended, deleted rows removed only when asked) and the refresh of
// one record with a text column, whose object the record shares with the
// fetched row.
#include "tests/components/UpdaterFixture.h"
#include "tests/components/UpdaterTextRefreshCases.h"

#include <algorithm>

#include "tests/support/PassThroughMySql.h"
#include "tests/support/RaisedMessage.h"
#include "tests/support/TestDb.h"

namespace varnoth::test {
namespace {

// As a provider with row versions does it: the quick refresh asks for the
// rows whose version is above the highest one seen, and every version it
// reads back raises that mark.
class TVersionGenerator : public TDASQLGenerator {
 public:
  TVersionGenerator(Integer* MaxVersion)
      : TDASQLGenerator(&TDASQLGeneratorService::Create), FMaxVersion(MaxVersion) {}
  void GenerateConditions(TDAParamsInfo& ParamsInfo, String& SB, _TStatementType StatementType,
                          const TKeyAndDataFields& KeyAndDataFields, Integer Index) override {
    if (StatementType != _stRefreshQuick)
      return TDASQLGenerator::GenerateConditions(ParamsInfo, SB, StatementType, KeyAndDataFields, Index);
    SB += "ver > " + std::to_string(*FMaxVersion);
  }

 private:
  Integer* FMaxVersion;
};

class TVersionUpdater : public TDADataSetUpdater {
 public:
  TVersionUpdater(TDADataSetService* Owner, Integer* MaxVersion) : TDADataSetUpdater(Owner), FMaxVersion(MaxVersion) {}
  bool IsRefreshQuickField(TFieldDesc* FieldDesc) override { return FieldDesc->Name() == "ver"; }
  void SaveMaxRefreshQuickValue(TFieldDesc* FieldDesc, const Variant& Value) override {
    (void)FieldDesc;
    if (!VarIsNull(Value)) *FMaxVersion = std::max(*FMaxVersion, Integer(VarToInt64(Value)));
  }

 private:
  Integer* FMaxVersion;
};

class TVersionService : public TUpdaterTestService {
 public:
  using TUpdaterTestService::TUpdaterTestService;
  void CreateDataSetUpdater() override { SetDataSetUpdater(new TVersionUpdater(this, &MaxVersion)); }
  void CreateSQLGenerator() override { SetSQLGenerator(new TVersionGenerator(&MaxVersion)); }
  Integer MaxVersion = 0;
};

class TVersionDataSet : public TUpdaterTestDataSet {
 public:
  using TUpdaterTestDataSet::TUpdaterTestDataSet;
  TDataSetServiceClass GetDataSetServiceClass() override { return DataSetServiceClassOf<TVersionService>(); }
};

class UpdaterRefreshServerTest : public UpdaterFixture {
 protected:
  void SetUp() override {
    auto config = testing::TestDbFromEnv();
    if (!config) {
      if (testing::TestDbRequired()) FAIL() << "VARNOTH_TEST_DB_* not set but the database is required";
      GTEST_SKIP() << "no test database (run ./test.sh)";
    }
    Table = testing::UniqueName("urf");
    Session.Open(*config);
    Other.Open(*config);
    Session.Query("CREATE TABLE " + Table +
                  " (id INT PRIMARY KEY, name VARCHAR(20), amount DOUBLE, ver INT, notes TEXT) ENGINE=InnoDB");
    Session.Query("INSERT INTO " + Table +
                  " VALUES (1, 'one', 1.5, 1, 'first note'), (2, 'two', NULL, 1, NULL), (3, 'three', 3, 1, 'third')");

    // The check-deleted statement reads the keys alone; the others every column.
    TestResponder keys = PassThroughResponder(Session, {{"id", dtInt32, 0, Table}});
    TestResponder rows = PassThroughResponder(Session, {{"id", dtInt32, 0, Table},
                                                        {"name", dtString, 20, Table},
                                                        {"amount", dtFloat, 0, Table},
                                                        {"ver", dtInt32, 0, Table},
                                                        {"notes", dtMemo, 0, Table}});
    Server.Responder = [keys, rows](const String& SQL, const std::vector<Variant>& Values) {
      if (SQL.rfind("SELECT id FROM", 0) == 0) return keys(SQL, Values);
      TestResult result = rows(SQL, Values);
      if (SQL.rfind("SELECT", 0) != 0) result = TestResult{};
      return result;
    };
    Rows = [this](const String&) { return std::stoi(*Session.Query("SELECT ROW_COUNT()")[0][0]); };

    FreeAndNil(DataSet);
    DataSet = NewObject<TVersionDataSet>(nullptr);
    DataSet->SetName("Items");
    DataSet->SetConnection(Connection);
    DataSet->SQL().SetText("SELECT id, name, amount, ver, notes FROM " + Table);
    DataSet->SetKeyFields("id");
    DataSet->Open();
    // The provider read versions up to 1 with the rows.
    Service().MaxVersion = 1;
  }
  void TearDown() override {
    if (Table.empty()) return;
    FreeAndNil(DataSet);
    try {
      Other.Query("DROP TABLE IF EXISTS " + Table);
    } catch (...) {
    }
    Session.Disconnect();
    Other.Disconnect();
  }

  TVersionService& Service() {
    return *static_cast<TVersionService*>(DataSet->TMemDataSet::DataSetService());
  }
  // The cached rows in order, "NULL" for a null, "|" between rows.
  String CachedRows() {
    String all;
    DataSet->First();
    while (!DataSet->Eof()) {
      if (!all.empty()) all += "|";
      for (const char* name : {"id", "name", "amount", "ver", "notes"}) {
        TField* field = DataSet->FieldByName(name);
        all += (field->IsNull() ? String("NULL") : field->AsString()) + (String(name) == "notes" ? "" : ",");
      }
      DataSet->Next();
    }
    return all;
  }
  bool Sent(const String& Text) const { return Log().find(Text) != String::npos; }

  String Table;
  TPassThroughConnection Session;
  TPassThroughConnection Other;
};

TEST_F(UpdaterRefreshServerTest, QuickRefreshTakesInChangedAndNewRowsAndRemovesDeletedOnesWhenAsked) {
  DataSet->Next();  // on id 2: the refresh comes back to it
  Other.Query("UPDATE " + Table + " SET name = 'uno', notes = 'changed note', ver = 2 WHERE id = 1");
  Other.Query("INSERT INTO " + Table + " VALUES (4, 'four', 4, 3, 'fourth')");
  Other.Query("DELETE FROM " + Table + " WHERE id = 3");

  // Without the deleted check the gone row stays.
  EXPECT_TRUE(Updater().PerformRefreshQuick(false));
  EXPECT_TRUE(Sent("WHERE ver > 1"));
  EXPECT_EQ(DataSet->FieldByName("id")->AsInteger(), 2);
  EXPECT_EQ(DataSet->RowsAffected(), 2);  // rows 1 and 4 carried a new version
  EXPECT_EQ(Service().MaxVersion, 3);
  // Read after moving: what was taken in is in the store, not only in a buffer.
  EXPECT_EQ(CachedRows(),
            "1,uno,1.5,2,changed note|2,two,NULL,1,NULL|3,three,3,1,third|4,four,4,3,fourth");
  EXPECT_EQ(DataSet->RecordCount(), 4);

  Other.Query("UPDATE " + Table + " SET amount = 2.5, notes = 'now a note', ver = 4 WHERE id = 2");
  DataSet->First();
  Server.Log.clear();
  EXPECT_TRUE(Updater().PerformRefreshQuick(true));
  EXPECT_TRUE(Sent("execute SELECT id FROM"));
  EXPECT_TRUE(Sent("WHERE ver > 3"));
  EXPECT_EQ(DataSet->FieldByName("id")->AsInteger(), 1);
  EXPECT_EQ(DataSet->RowsAffected(), 2);  // row 3 removed, row 2 changed
  EXPECT_EQ(CachedRows(), "1,uno,1.5,2,changed note|2,two,2.5,4,now a note|4,four,4,3,fourth");

  // Nothing new on the server: nothing changes and no row is doubled.
  EXPECT_TRUE(Updater().PerformRefreshQuick(true));
  EXPECT_EQ(DataSet->RowsAffected(), 0);
  EXPECT_EQ(CachedRows(), "1,uno,1.5,2,changed note|2,two,2.5,4,now a note|4,four,4,3,fourth");
  EXPECT_EQ(DataSet->RecordCount(), 3);
}

// Rows a quick refresh takes in came from the server: with cached updates
// on they are no pending inserts or changes, and applying sends nothing.
TEST_F(UpdaterRefreshServerTest, QuickRefreshUnderCachedUpdatesLeavesNothingPending) {
  DataSet->Close();
  DataSet->SetCachedUpdates(true);
  DataSet->Open();
  Other.Query("UPDATE " + Table + " SET name = 'uno', ver = 2 WHERE id = 1");
  Other.Query("INSERT INTO " + Table + " VALUES (4, 'four', 4, 3, 'fourth')");
  EXPECT_TRUE(Updater().PerformRefreshQuick(false));
  EXPECT_EQ(CachedRows(), "1,uno,1.5,2,first note|2,two,NULL,1,NULL|3,three,3,1,third|4,four,4,3,fourth");
  EXPECT_FALSE(DataSet->UpdatesPending());
  Server.Log.clear();
  DataSet->ApplyUpdates();
  EXPECT_FALSE(Sent("INSERT"));
  EXPECT_FALSE(Sent("UPDATE"));
  EXPECT_EQ(Other.Query("SELECT COUNT(*) FROM " + Table)[0][0].value_or("?"), "4");
  // An edit of its own is pending as ever.
  DataSet->Last();
  DataSet->Edit();
  DataSet->FieldByName("name")->SetAsString("vier");
  DataSet->Post();
  EXPECT_TRUE(DataSet->UpdatesPending());
}

// The shared refresh of a text column over the test provider.
INSTANTIATE_TYPED_TEST_SUITE_P(PassThrough, UpdaterTextRefresh, UpdaterRefreshServerTest);

}  // namespace
}  // namespace varnoth::test
