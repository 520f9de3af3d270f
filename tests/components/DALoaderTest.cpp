// The loader component over a provider loader that records what it is given,
// on the test connection: column types, the ways rows arrive, the load's
// order and what a failure leaves behind.
#include <gtest/gtest.h>

#include <memory>

#include "components/DALoader.h"
#include "core/MemData.h"
#include "core/VirtualTable.h"
#include "support/TestConnection.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth::test {
namespace {

// What the recording loaders of the running test write; one test at a time.
TTrace* gLoaderTrace = nullptr;
// When set, Prepare raises after recording itself, so the trace shows only "Prepare" and "Finish".
bool gFailPrepare = false;

// Records each call the loader component makes into the running test's trace, then defers to the
// base loader.
class TRecordingLoader : public TCRLoader {
 public:
  void Prepare() override {
    Note("Prepare");
    if (gFailPrepare) throw Exception("prepare failed");
    TCRLoader::Prepare();
  }
  // Records the expected row count, e.g. "Prepare 3" for a three-row data set, then runs the plain
  // preparation.
  void Prepare(Integer RecordCount) override {
    Note("Prepare " + std::to_string(RecordCount));
    TCRLoader::Prepare();
  }
  // The base call comes first, so a put it refuses, such as an invalid row, is never recorded.
  // By-reference values are logged as "<ref>".
  void PutColumnData(Integer Col, Integer Row, const Variant& Value) override {
    TCRLoader::PutColumnData(Col, Row, Value);
    Note(std::to_string(Row) + "," + std::to_string(Col) + "=" +
         ((Value.VType() & varByRef) ? String("<ref>") : VarToStr(Value)));
  }
  // Reports FLastRow + 1; after puts to rows 1 and 2 this reads "DoLoad rows 2".
  void DoLoad() override { Note("DoLoad rows " + std::to_string(FLastRow + 1)); }
  void Finish() override {
    Note("Finish");
    Reset();
  }
  // Logs "prop N=value"; "prop 21" carries QuoteNames, as QuoteNamesReachesTheProviderLoader
  // shows.
  bool SetProp(Integer Prop, const Variant& Value) override {
    Note("prop " + std::to_string(Prop) + "=" + VarToStr(Value));
    return TCRLoader::SetProp(Prop, Value);
  }

 private:
  // Does nothing when no test has installed a trace.
  static void Note(const String& S) {
    if (gLoaderTrace) gLoaderTrace->push_back(S);
  }
};

// A loader component whose provider loader is the recording one.
class TTestLoader : public TDALoader {
 public:
  using TDALoader::TDALoader;
  TCRLoaderClass GetInternalLoaderClass() override { return &ClassFactory<TCRLoader, TRecordingLoader>; }
  TFieldTypeMapClass GetFieldTypeMapClass() override { return TFieldTypeMap::Instance(); }
};

// A connection whose used transaction is missing.
class TNoTransactionConnection : public TTestDAConnection {
 public:
  using TTestDAConnection::TTestDAConnection;
  // Returning null makes a load with several transactions find none.
  TDATransaction* UsedTransaction() override { return nullptr; }
};

class DALoader : public ::testing::Test {
 protected:
  // The trace is installed globally so that provider loaders made during the test write into it.
  void SetUp() override {
    gLoaderTrace = &Trace;
    gFailPrepare = false;
    Connection = NewObject<TTestDAConnection>(nullptr);
    Connection->SetLoginPrompt(false);
    Loader = NewObject<TTestLoader>(nullptr);
    Loader->SetConnection(Connection);
    Loader->SetTableName("t");
  }
  // The loader is freed before its connection, and the globals are reset for the next test.
  void TearDown() override {
    FreeAndNil(Loader);
    FreeAndNil(Connection);
    gLoaderTrace = nullptr;
    gFailPrepare = false;
  }

  // Columns added this way mark the column list as changed by the user.
  void AddColumns(std::initializer_list<const char*> Names) {
    for (const char* name : Names) Loader->Columns()->Add()->SetName(name);
  }

  TTrace Trace;
  TTestDAConnection* Connection = nullptr;
  TTestLoader* Loader = nullptr;
};

// Reading DataType groups field types into the column data types listed. Setting DataType replaces
// any field type with one fixed type per group, e.g. ctDate gives ftDateTime. A new column is a
// string column.
TEST_F(DALoader, ColumnDataTypeViewsTheFieldType) {
  struct Case {
    TFieldType Type;
    TDAColumnDataType Expected;
  };
  for (const Case& c : {Case{ftSmallint, ctInteger}, Case{ftInteger, ctInteger}, Case{ftWord, ctInteger},
                        Case{ftAutoInc, ctInteger}, Case{ftFloat, ctFloat}, Case{ftCurrency, ctFloat},
                        Case{ftBCD, ctFloat}, Case{ftFMTBcd, ctFloat}, Case{ftDate, ctDate}, Case{ftTime, ctDate},
                        Case{ftDateTime, ctDate}, Case{ftLargeint, ctUInteger}, Case{ftString, ctString},
                        Case{ftMemo, ctString}, Case{ftGuid, ctString}, Case{ftTimeStamp, ctString},
                        Case{ftBoolean, ctString}}) {
    TDAColumn column;
    column.SetFieldType(c.Type);
    EXPECT_EQ(column.DataType(), c.Expected) << "field type " << int(c.Type);
  }
  struct Write {
    TDAColumnDataType Type;
    TFieldType Expected;
  };
  for (const Write& w : {Write{ctString, ftString}, Write{ctDate, ftDateTime}, Write{ctInteger, ftInteger},
                         Write{ctUInteger, ftLargeint}, Write{ctFloat, ftFloat}}) {
    TDAColumn column;
    column.SetFieldType(ftBlob);
    column.SetDataType(w.Type);
    EXPECT_EQ(column.FieldType(), w.Expected) << "data type " << int(w.Type);
  }
  TDAColumn fresh;
  EXPECT_EQ(fresh.FieldType(), ftString);
  EXPECT_EQ(fresh.DataType(), ctString);
}

// ClearColumns empties the list and resets the user flag.
TEST_F(DALoader, ColumnsAddedFromOutsideAreTheUsers) {
  EXPECT_FALSE(Loader->Columns()->ChangedByUser());
  AddColumns({"a"});
  EXPECT_TRUE(Loader->Columns()->ChangedByUser());
  Loader->ClearColumns();
  EXPECT_FALSE(Loader->Columns()->ChangedByUser());
  EXPECT_EQ(Loader->Columns()->Count(), 0);
}

// Rows start at 1. With two columns, ending at row 3 column 0 puts rows 1 and 2 (4 puts, 2 rows).
// Ending at row 3 column 1 also puts row 3's first cell (5 puts), but only 2 rows load. Ending at
// row 1 loads nothing.
TEST_F(DALoader, PullLoopEndsWhereTheEventSaysSo) {
  struct Case {
    Integer EofRow, EofCol;
    String LoadedRows;
    Integer Puts;
  };
  // Ending at the first column loads the rows before; at a later one the
  // partly filled row is discarded.
  for (const Case& c : {Case{3, 0, "DoLoad rows 2", 4}, Case{3, 1, "DoLoad rows 2", 5}, Case{1, 0, "DoLoad rows 0", 0},
                        Case{1, 1, "DoLoad rows 0", 1}}) {
    Trace.clear();
    Loader->Columns()->Clear();
    AddColumns({"a", "b"});
    Loader->SetOnGetColumnData([&](TObject*, TDAColumn* Column, Integer Row, Variant& Value, bool& IsEOF) {
      if (Row == c.EofRow && Column->Index() == c.EofCol) {
        IsEOF = true;
        return;
      }
      // Each value is the column name plus the row, e.g. "b2".
      Value = Column->Name() + std::to_string(Row);
    });
    Loader->Load();
    // Puts are the trace entries that hold '=' and do not start with "prop".
    Integer puts = 0;
    for (const String& s : Trace)
      if (s.find('=') != String::npos && s.rfind("prop", 0) != 0) ++puts;
    EXPECT_EQ(puts, c.Puts) << c.EofRow << "," << c.EofCol;
    EXPECT_NE(std::find(Trace.begin(), Trace.end(), c.LoadedRows), Trace.end()) << c.EofRow << "," << c.EofCol;
    EXPECT_EQ(Connection->ConnectCount(), 0);
  }
}

TEST_F(DALoader, PullLoopWithoutColumnsLoadsNothing) {
  // No column could ever report the end: the loop must not start.
  Integer calls = 0;
  Loader->SetOnGetColumnData([&](TObject*, TDAColumn*, Integer, Variant&, bool&) { ++calls; });
  // With no columns the handler is never called.
  Loader->InternalPutData();
  EXPECT_EQ(calls, 0);
}

// A load sends the props, prepares, puts, loads and finishes. "prop 21" appears only on the first
// load, when the provider loader is made.
TEST_F(DALoader, LoadRunsInOrderAndFinishesAfterAFailure) {
  AddColumns({"a"});
  Loader->SetOnPutData([](TDALoader* Sender) {
    Sender->PutColumnData(0, 1, Variant(1));
    // "A" finds column "a" by name.
    Sender->PutColumnData("A", 2, Variant(2));
  });
  Loader->Load();
  EXPECT_EQ(Trace, (TTrace{"prop 21=False", "Prepare", "1,0=1", "2,0=2", "DoLoad rows 2", "Finish"}));
  EXPECT_EQ(Connection->ConnectCount(), 0);

  Trace.clear();
  gFailPrepare = true;
  // A failing Prepare still runs Finish and leaves no use held.
  EXPECT_EQ(RaisedMessage([&] { Loader->Load(); }), "prepare failed");
  EXPECT_EQ(Trace, (TTrace{"Prepare", "Finish"}));
  EXPECT_EQ(Connection->ConnectCount(), 0);

  Trace.clear();
  gFailPrepare = false;
  Loader->SetOnPutData([](TDALoader* Sender) { Sender->PutColumnData(0, 2, Variant(1)); });
  // A first put at row 2, with no row 1 before it, is refused before anything is recorded, and
  // Finish still runs.
  EXPECT_EQ(RaisedMessage([&] { Loader->Load(); }), "Invalid row number");
  EXPECT_EQ(Trace, (TTrace{"Prepare", "Finish"}));
  EXPECT_EQ(Connection->ConnectCount(), 0);
}

// Any case finds the column. A cell put twice is recorded twice, and an unknown name raises.
TEST_F(DALoader, ColumnNamesMatchInAnyCase) {
  AddColumns({"Id", "Name"});
  Loader->SetOnPutData([](TDALoader* Sender) {
    Sender->PutColumnData("NAME", 1, Variant("x"));
    Sender->PutColumnData("name", 1, Variant("y"));
    Sender->PutColumnData("iD", 1, Variant(7));
  });
  Loader->Load();
  EXPECT_EQ(Trace, (TTrace{"prop 21=False", "Prepare", "1,1=x", "1,1=y", "1,0=7", "DoLoad rows 1", "Finish"}));
  Loader->SetOnPutData([](TDALoader* Sender) { Sender->PutColumnData("Missing", 1, Variant(1)); });
  EXPECT_EQ(RaisedMessage([&] { Loader->Load(); }), "Column Missing not found");
}

// The connection is checked before the data set: a null data set with no connection reports the
// connection.
TEST_F(DALoader, ConnectionAndTransactionAreChecked) {
  Loader->SetConnection(nullptr);
  EXPECT_EQ(RaisedMessage([&] { Loader->Load(); }), "Connection is not defined");
  EXPECT_EQ(RaisedMessage([&] { Loader->LoadFromDataSet(nullptr); }), "Connection is not defined");

  Loader->SetConnection(Connection);
  EXPECT_EQ(RaisedMessage([&] { Loader->LoadFromDataSet(nullptr); }), "DataSet must be defined");
  EXPECT_EQ(Connection->ConnectCount(), 0);

  // The implicit connect made before the transaction is found is given back.
  auto* bare = NewObject<TNoTransactionConnection>(nullptr);
  bare->SetLoginPrompt(false);
  bare->MultipleTransactions = true;
  Loader->SetConnection(bare);
  AddColumns({"a"});
  EXPECT_EQ(RaisedMessage([&] { Loader->Load(); }), "Transaction not assigned");
  EXPECT_EQ(bare->ConnectCount(), 0);
  // Freeing a connection clears the loader's reference to it.
  FreeAndNil(bare);
  EXPECT_EQ(Loader->Connection(), nullptr);
}

// Once a load has made the provider loader, changing QuoteNames sends its prop at once.
TEST_F(DALoader, QuoteNamesReachesTheProviderLoader) {
  AddColumns({"a"});
  Loader->SetOnPutData([](TDALoader*) {});
  Loader->Load();
  Trace.clear();
  Loader->Options()->SetQuoteNames(true);
  EXPECT_EQ(Trace, (TTrace{"prop 21=True"}));

  auto* copy = NewObject<TTestLoader>(nullptr);
  // AssignTo copies the table name, connection, options and columns.
  Loader->AssignTo(copy);
  EXPECT_EQ(copy->TableName(), "t");
  EXPECT_EQ(copy->Connection(), Connection);
  EXPECT_TRUE(copy->Options()->QuoteNames());
  ASSERT_EQ(copy->Columns()->Count(), 1);
  EXPECT_EQ(copy->Columns()->Items(0)->Name(), "a");
  FreeAndNil(copy);
}

// A table that does not know how many rows it holds.
class TUncountedTable : public TVirtualTable {
 public:
  using TVirtualTable::TVirtualTable;
  // -1 reports an unknown row count.
  int GetRecordCount() override { return -1; }
};

// Adds an integer ID and a 20-character NAME field, then appends rows 1..Rows as (i, "n"+i).
template <class Table>
void FillTable(Table& T, Integer Rows) {
  T.AddField("ID", ftInteger);
  T.AddField("NAME", ftString, 20);
  T.Open();
  for (Integer i = 1; i <= Rows; ++i) {
    T.Append();
    T.FieldByName("ID")->SetAsInteger(i);
    T.FieldByName("NAME")->SetAsString("n" + std::to_string(i));
    T.Post();
  }
}

// With three rows, progress after each row is 1/3, 2/3 and 3/3, rounded to 33, 67 and 100. The
// table's position (ID 2) and open state are restored afterwards. The columns are made from the
// fields and are not marked as the user's.
TEST_F(DALoader, LoadFromDataSetReportsProgressAndRestoresThePosition) {
  TVirtualTable table(nullptr);
  FillTable(table, 3);
  table.First();
  table.Next();
  std::vector<Integer> percents;
  Loader->SetOnProgress([&](TObject*, Integer Percent) { percents.push_back(Percent); });
  Loader->LoadFromDataSet(&table);
  EXPECT_EQ(percents, (std::vector<Integer>{33, 67, 100}));
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 2);
  EXPECT_TRUE(table.Active());
  // Columns made from the fields, each field into its own column.
  ASSERT_EQ(Loader->Columns()->Count(), 2);
  EXPECT_EQ(Loader->Columns()->Items(1)->Name(), "NAME");
  EXPECT_FALSE(Loader->Columns()->ChangedByUser());
  // The record count is passed to Prepare.
  EXPECT_NE(std::find(Trace.begin(), Trace.end(), "Prepare 3"), Trace.end());
  EXPECT_NE(std::find(Trace.begin(), Trace.end(), "3,1=n3"), Trace.end());
  EXPECT_EQ(Connection->ConnectCount(), 0);

  // Unknown count: no percent at all.
  TUncountedTable uncounted(nullptr);
  FillTable(uncounted, 2);
  percents.clear();
  Loader->LoadFromDataSet(&uncounted);
  EXPECT_TRUE(percents.empty());
}

// The read-only ID field gets no column, so NAME becomes column 0.
TEST_F(DALoader, LoadFromDataSetSkipsReadOnlyFieldsAndMapsByName) {
  TVirtualTable table(nullptr);
  FillTable(table, 2);
  table.FieldByName("ID")->SetReadOnly(true);
  Loader->LoadFromDataSet(&table);
  ASSERT_EQ(Loader->Columns()->Count(), 1);
  EXPECT_EQ(Loader->Columns()->Items(0)->Name(), "NAME");
  EXPECT_NE(std::find(Trace.begin(), Trace.end(), "2,0=n2"), Trace.end());

  // Hand-made columns: fields map by name in any case, others are left out.
  Trace.clear();
  Loader->Columns()->Clear();
  // "id" matches the field ID at column 1. "other" has no field and NAME has no column, so only ID
  // values are put.
  AddColumns({"other", "id"});
  table.FieldByName("ID")->SetReadOnly(false);
  Loader->LoadFromDataSet(&table);
  EXPECT_EQ(Trace, (TTrace{"Prepare 2", "1,1=1", "2,1=2", "DoLoad rows 2", "Finish"}));
}

}  // namespace
}  // namespace varnoth::test
