// Loader rows, columns from the target table, and the loader and alerter codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeProvider.h"
#include "platform/SysUtils.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth {
namespace {

using fake::Log;

// Loader that logs each accepted value as col@row=value. Allowed controls whether PutColumnData is
// permitted.
class TLoggingLoader : public TCRLoader {
 public:
  void DoPutColumnData(Integer Col, Integer Row, const Variant& Value) override {
    Log::Add(IntToStr(Col) + "@" + IntToStr(Row) + "=" + VarToStr(Value));
  }
  bool IsPutColumnDataAllowed() override { return Allowed; }
  bool Allowed = true;
};

// Each test starts with a loader for table emp that has two columns and has been prepared.
class LoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    Log::Clear();
    Loader.SetTableName("emp");
    Loader.Columns().Add(new TCRLoaderColumn());
    Loader.Columns().Add(new TCRLoaderColumn());
    Loader.Prepare();
  }
  TLoggingLoader Loader;
};

// Rows are numbered from 1, and each put must name the current row or the next one. For example,
// starting out, row 2 and row 0 are refused, row 1 is accepted and may be repeated, row 3 is
// skipped-ahead and refused, and going back to 1 after 2 is refused. Columns must lie between 0
// and 1. The value put is Row*10+Col, so 1@2 logs as 21.
TEST_F(LoaderTest, RowsComeInOrder) {
  struct Put {
    Integer Col, Row;
    const char* Error;
  } puts[] = {
      {0, 2, "Invalid row number"},   {0, 0, "Invalid row number"},     {0, 1, ""},
      {1, 1, ""},                     {0, 1, ""},                       {0, 3, "Invalid row number"},
      {1, 2, ""},                     {0, 1, "Invalid row number"},     {2, 2, "Invalid column number"},
      {-1, 2, "Invalid column number"}, {0, 2, ""},                     {0, 3, ""},
  };
  for (const Put& p : puts) {
    const Integer lastRow = Loader.FLastRow;
    EXPECT_EQ(test::RaisedMessage([&] { Loader.PutColumnData(p.Col, p.Row, p.Row * 10 + p.Col); }), p.Error)
        << p.Col << "@" << p.Row;
    // A refused put must leave FLastRow where it was.
    if (*p.Error) {
      EXPECT_EQ(Loader.FLastRow, lastRow);
    }
  }
  EXPECT_EQ(Log::Joined(), "0@1=10|1@1=11|0@1=10|1@2=21|0@2=20|0@3=30");
  // With puts disallowed, PutColumnData refuses even a row that would otherwise be valid.
  Loader.Allowed = false;
  EXPECT_EQ(test::RaisedMessage([&] { Loader.PutColumnData(0, 3, 1); }),
            "The PutColumnData method must be called from the OnPutData event only");
}

// FLastRow is zero-based, so 4 means values for row 5 were given. With 4 rows loaded, DiscardRow
// drops that row, FLastRow becomes 3, and row 4 can be written again. When FLastRow is already
// FLoadedRows-1 there is nothing to discard, and Reset returns to -1 and 0.
TEST_F(LoaderTest, DiscardRowReopensTheUnloadedRow) {
  Loader.FLoadedRows = 4;
  Loader.FLastRow = 4;  // values for row 5 were given
  Loader.DiscardRow();
  EXPECT_EQ(Loader.FLastRow, 3);
  EXPECT_EQ(test::RaisedMessage([&] { Loader.PutColumnData(0, 4, 1); }), "");
  Loader.FLastRow = 3;
  Loader.DiscardRow();  // row 4 is loaded: nothing to discard
  EXPECT_EQ(Loader.FLastRow, 3);
  Loader.Reset();
  EXPECT_EQ(Loader.FLastRow, -1);
  EXPECT_EQ(Loader.FLoadedRows, 0);
}

// A table name of only spaces counts as undefined for Prepare, CreateColumns and CheckColumnsInfo
// alike.
TEST_F(LoaderTest, TableNameRequired) {
  TObjectPtr<fake::TFakeConnection> conn(NewObject<fake::TFakeConnection>());
  Loader.SetConnection(conn.get());
  Loader.SetTableName("   ");
  for (const auto& f : std::vector<std::function<void()>>{[&] { Loader.Prepare(); }, [&] { Loader.CreateColumns(); },
                                                          [&] { Loader.CheckColumnsInfo(); }})
    EXPECT_EQ(test::RaisedMessage(f), "TableName must be defined");
}

// CreateColumns reads the field list from a query on emp with WHERE 1=0 and skips read-only fields
// by default, giving 4 columns. The integer column gets precision 10 and size 0. The 30-wide
// string gets size 30 and data size 31. Extended is treated as a sized type. Name lookup ignores
// case, and the query's record set is freed on both success and failure.
TEST(CRLoader, ColumnsFromTheTargetTable) {
  fake::AddTable("SELECT * FROM emp WHERE 1=0", {{{"ID", dtInt32, 10, false, 1},
                                                  {"NAME", dtString, 30, false, 2},
                                                  {"SAL", dtFloat, 12, false, 3},
                                                  {"NOTE", dtExtended, 5, false, 4},
                                                  {"RO", dtInt32, 10, true, 5}},
                                                 {}});
  TObjectPtr<fake::TFakeConnection> conn(NewObject<fake::TFakeConnection>());
  TCRLoader loader;
  loader.SetConnection(conn.get());
  loader.SetTableName("emp");
  const Integer alive = fake::TFakeRecordSet::Alive;
  loader.CreateColumns();
  EXPECT_EQ(fake::TFakeRecordSet::Alive, alive);
  ASSERT_EQ(loader.Columns().Count(), 4);
  TCRLoaderColumn* id = loader.Columns().Column(0);
  EXPECT_EQ(id->FActualFieldNo, 1);
  EXPECT_EQ(id->FPrecision, 10);
  EXPECT_EQ(id->FSize, 0);
  TCRLoaderColumn* name = loader.Columns().GetColumnByName("name");
  EXPECT_EQ(name->FSize, 30);
  EXPECT_EQ(name->FDataSize, 31);
  EXPECT_EQ(name->FPrecision, 0);
  EXPECT_EQ(loader.Columns().Column(3)->FSize, 5);  // extended counts as sized, not numeric
  EXPECT_EQ(test::RaisedMessage([&] { loader.Columns().GetColumnByName("nope"); }), "Invalid column name");

  // With read-only fields kept, the RO column is added as well, giving 5 columns.
  loader.FSkipReadOnlyFieldDescs = false;
  loader.CreateColumns();
  EXPECT_EQ(loader.Columns().Count(), 5);

  loader.Columns().Clear();
  auto* qty = new TCRLoaderColumn();
  qty->FName = "Sal";
  loader.Columns().Add(qty);
  EXPECT_EQ(loader.Columns().GetColumnIndexByName("SAL"), 0);
  // CheckColumnsInfo matches a user-added column to the table by name, ignoring case, and fills in
  // its field number.
  loader.CheckColumnsInfo();
  EXPECT_EQ(qty->FActualFieldNo, 3);

  loader.SetTableName("missing");
  EXPECT_THROW(loader.CreateColumns(), Exception);
  EXPECT_EQ(fake::TFakeRecordSet::Alive, alive);
}

// The loader accepts prQuoteNames and fails an assertion on connection or command codes such as
// prAutoCommit and prSQL.
TEST(CRLoader, PropertyCodes) {
  TCRLoader loader;
  EXPECT_TRUE(loader.SetProp(prQuoteNames, true));
  Variant v;
  EXPECT_TRUE(loader.GetProp(prQuoteNames, v));
  EXPECT_TRUE(VarToBool(v));
  EXPECT_THROW(loader.SetProp(prAutoCommit, true), EAssertionFailed);
  EXPECT_THROW(loader.GetProp(prSQL, v), EAssertionFailed);
}

// Empty overrides so the abstract alerter can be created.
class TTestAlerter : public TCRAlerter {
 public:
  void SendEvent(const String&, const String&) override {}
  void Start() override {}
  void Stop() override {}
};

// The alerter accepts prAutoCommit with any value, even text, but reading it fails an assertion
// whose message begins with the code's number. Any other code is refused on set, and a new alerter
// is not active.
TEST(CRAlerter, SetsOnlyAutoCommitAndGetsNothing) {
  TTestAlerter alerter;
  EXPECT_TRUE(alerter.SetProp(prAutoCommit, "anything"));
  Variant v;
  try {
    alerter.GetProp(prAutoCommit, v);
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_THAT(e.Message(), testing::StartsWith("5 ("));
  }
  EXPECT_THROW(alerter.SetProp(prQuoteNames, true), EAssertionFailed);
  EXPECT_FALSE(alerter.IsActive());
}

// Adding a blob held in a variant takes one more reference (1 to 2) and flags that a release is
// needed. Releasing takes the count back down. A variant with no object is ignored, and the final
// Release drops the test's own reference.
TEST(CRLoader, ObjectReferences) {
  TCRLoader loader;
  auto* blob = new TBlob();
  loader.DoAddObjectRef(blob->ToVariant());
  EXPECT_EQ(blob->RefCount(), 2);
  EXPECT_TRUE(loader.FObjectReleaseNeeded);
  loader.DoReleaseObjectRef(blob->ToVariant());
  loader.DoAddObjectRef(5);  // no object: nothing to hold
  EXPECT_EQ(blob->RefCount(), 1);
  blob->Release();
}

}  // namespace
}  // namespace varnoth
