// The dataset's cursor against the framework: going to the last row fetches
// the rest of the cursor, the framework's moves and checks reach the
// dataset's own slots, and closing the cursor unprepares the update
// statements.
#include <gtest/gtest.h>

#include "components/DBAccessUpdater.h"
#include "tests/components/DataSetFixture.h"
#include "tests/components/UpdaterFixture.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth::test {
namespace {

class DataSetCursorTest : public DataSetFixture {
 protected:
  // 60 rows fetched 10 at a time.
  void OpenSixtyRows() {
    Server.Responder = [](const String&, const std::vector<Variant>&) { return Rows(IdNameColumns(), IdNameRows(60)); };
    ds->SQL().SetText("SELECT ID, NAME FROM T");
    ds->SetFetchRows(10);
    ds->Open();
  }
  Integer Fetches() const {
    Integer n = 0;
    for (const String& line : Server.Log) n += line.rfind("fetch ", 0) == 0;
    return n;
  }
};

TEST_F(DataSetCursorTest, LastFetchesTheRestOfTheCursor) {
  OpenSixtyRows();
  ASSERT_LT(Fetches(), 6);  // the open fetched only the first block(s)
  ds->Last();
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 60);
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->RecordCount(), 60);
  // Back from the end: the rows before the last are all there, in order.
  ds->Prior();
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 59);
  ds->First();
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 1);
  // A fetched cursor has nothing more to give: Last again asks no block.
  const Integer fetches = Fetches();
  ds->Last();
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 60);
  EXPECT_EQ(Fetches(), fetches);
}

// A dataset class that counts what the framework calls of its slots.
class TCountingDataSet : public TCustomDADataSet {
 public:
  using TCustomDADataSet::TCustomDADataSet;
  mutable int NextCalls = 0, PriorCalls = 0, AfterScrollCalls = 0, ActiveChecks = 0, InactiveChecks = 0;

 protected:
  bool GetNextRecord() override {
    ++NextCalls;
    return TCustomDADataSet::GetNextRecord();
  }
  bool GetPriorRecord() override {
    ++PriorCalls;
    return TCustomDADataSet::GetPriorRecord();
  }
  void DoAfterScroll() override {
    ++AfterScrollCalls;
    TCustomDADataSet::DoAfterScroll();
  }
  void CheckActive() const override {
    ++ActiveChecks;
    TCustomDADataSet::CheckActive();
  }
  void CheckInactive() const override {
    ++InactiveChecks;
    TCustomDADataSet::CheckInactive();
  }
};

TEST_F(DataSetCursorTest, FrameworkMovesAndChecksReachTheDataSetsSlots) {
  auto* counting = NewObject<TCountingDataSet>(nullptr);
  counting->SetConnection(c);
  counting->SQL().SetText("SELECT ID, NAME FROM T");
  counting->Open();
  counting->First();
  counting->Next();
  counting->Last();
  counting->Prior();
  EXPECT_GT(counting->NextCalls, 0);
  EXPECT_GT(counting->PriorCalls, 0);
  EXPECT_GE(counting->AfterScrollCalls, 4);
  counting->FieldByName("ID")->AsInteger();
  EXPECT_GT(counting->ActiveChecks, 0);
  // A setter that needs a closed dataset asks the dataset's own check.
  EXPECT_EQ(RaisedMessage([&] { counting->SetFetchRows(7); }),
            "Cannot perform this operation on an open dataset");
  EXPECT_GT(counting->InactiveChecks, 0);
  FreeAndNil(counting);
}

class DataSetCursorUpdateTest : public UpdaterFixture {
 protected:
  void SetUp() override {
    Server.Responder = [](const String& SQL, const std::vector<Variant>&) {
      if (SQL.rfind("SELECT", 0) != 0) return TestResult{};
      return varnoth::test::Rows({{"id", dtInt32, 0, "t"}, {"name", dtString, 20, "t"}}, {{1, String("one")}, {2, String("two")}});
    };
    DataSet->SQL().SetText("SELECT id, name FROM t");
    DataSet->SetKeyFields("id");
  }
};

TEST_F(DataSetCursorUpdateTest, CloseCursorUnpreparesTheUpdateStatements) {
  DataSet->Open();
  DataSet->Edit();
  DataSet->FieldByName("name")->SetValue(String("changed"));
  DataSet->Post();
  auto* update = dynamic_cast<TCustomDADataSet*>(Updater().UpdateComponent(stUpdate));
  ASSERT_NE(update, nullptr);
  update->Prepare();
  ASSERT_TRUE(update->Prepared());
  DataSet->Close();
  EXPECT_FALSE(update->Prepared());
  // The component stays for the next cursor.
  EXPECT_EQ(Updater().UpdateComponent(stUpdate), update);
}

}  // namespace
}  // namespace varnoth::test
