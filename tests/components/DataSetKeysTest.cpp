// The dataset's key search and master/detail over the test provider, and
// the field services: key values, FindKey and FindNearest, keeping the
// record across Filtered, server and local master/detail, parameter values
// and types from fields.
#include <gtest/gtest.h>

#include "tests/components/DataSetFixture.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth {
namespace {

using test::DataSetFixture;
using test::RaisedMessage;

// Key tests read SELECT ID, NAME FROM T. OpenWithKey replaces the fixture's three-row responder so
// each test picks its own row count. AnswerWithoutTable leaves both columns without a table.
class DataSetKeys : public DataSetFixture {
 protected:
  // Computed columns: no table, so no key to look up.
  void AnswerWithoutTable() {
    // Every statement gets the same three rows whatever its SQL or values, so the key test sees
    // the same data but no table to take a key from.
    Server.Responder = [](const String&, const std::vector<Variant>&) {
      return test::Rows({{.Name = "ID", .DataType = dtInt32}, {.Name = "NAME", .DataType = dtString, .Length = 20}},
                        test::IdNameRows(3));
    };
  }
  // Rows is captured by value because the responder runs later, when Open executes the statement,
  // after this call has returned.
  void OpenWithKey(Integer Rows) {
    Server.Responder = [Rows](const String&, const std::vector<Variant>&) {
      // With Rows = 5 the dataset holds IDs 1..5 named n1..n5, and the FindKey and filter tests
      // search those.
      return test::Rows(test::IdNameColumns(), test::IdNameRows(Rows));
    };
    ds->SetSQLText("SELECT ID, NAME FROM T");
    ds->SetKeyFields("ID");
    ds->Open();
  }
};

// FindKey({3}) lands on n3 and a miss on 9 leaves the cursor there. The string "4" still matches
// the integer ID 4. With a single key field, only the first value of {2, ...} is compared.
TEST_F(DataSetKeys, FindKeyAndFindNearest) {
  OpenWithKey(5);
  EXPECT_TRUE(ds->FindKey({3}));
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "n3");
  EXPECT_FALSE(ds->FindKey({9}));
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "n3") << "not found: the record stays";
  EXPECT_TRUE(ds->FindKey({Variant(String("4"))})) << "a string key converts";
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 4);
  EXPECT_TRUE(ds->FindKey({2, "ignored surplus"})) << "values beyond the key fields are ignored";
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 2);
}

// A pointer, a wide string and an interface argument holding an empty Variant each raise the same
// message. A nil argument raises none.
TEST_F(DataSetKeys, FindKeyRefusesBadArguments) {
  OpenWithKey(3);
  int object = 0;
  EXPECT_EQ(RaisedMessage([&] { ds->FindKey({TKeyArg(static_cast<const void*>(&object))}); }),
            "Invalid value for field '0'");
  EXPECT_EQ(RaisedMessage([&] { ds->FindKey({TKeyArg(u"x")}); }), "Invalid value for field '0'");
  EXPECT_EQ(RaisedMessage([&] { ds->FindKey({TKeyArg(TKeyArg::kaInterface, Variant())}); }),
            "Invalid value for field '0'");
  EXPECT_EQ(RaisedMessage([&] { ds->FindKey({TKeyArg(nullptr)}); }), "") << "nil is an unassigned key";
}

// Without key fields neither search can run. Both FindKey and FindNearest raise the same message
// before looking at the value.
TEST_F(DataSetKeys, FindKeyNeedsKeyFields) {
  AnswerWithoutTable();
  ds->SetSQLText("SELECT ID, NAME FROM T");
  ds->Open();
  EXPECT_EQ(RaisedMessage([&] { ds->FindKey({1}); }), "Key fields required to call FindKey or FindNearest");
  EXPECT_EQ(RaisedMessage([&] { ds->FindNearest({1}); }), "Key fields required to call FindKey or FindNearest");
}

// After Next the cursor is on the second row, so the single key value read back is 2.
TEST_F(DataSetKeys, CurrentKeysAndValues) {
  OpenWithKey(3);
  ds->Next();
  TCRFieldDescArray descs;
  std::vector<TField*> fields;
  Variant values;
  ds->GetCurrentKeysAndValues(descs, fields, values);
  ASSERT_EQ(descs.size(), 1u);
  EXPECT_EQ(fields[0], ds->FieldByName("ID"));
  EXPECT_EQ(VarToInteger(values), 2) << "one key field: a single value";
  TStringList names;
  ds->GetKeyFieldNames(names);
  EXPECT_EQ(names.Text(), "ID\r\n");
  // The list still holds "ID" from the call above, so a count of 1 shows that the closed dataset
  // neither cleared nor refilled it.
  ds->Close();
  ds->GetKeyFieldNames(names);
  EXPECT_EQ(names.Count(), 1) << "an inactive dataset leaves the list alone";
}

// The filter accepts only even IDs. Record 4 passes it, so switching the filter on and off keeps
// the dataset on 4, and RecordCount is back to all 5 once it is off.
TEST_F(DataSetKeys, FilteredKeepsTheCurrentRecord) {
  OpenWithKey(5);
  ds->SetOnFilterRecord([](TDataSet* DataSet, bool& Accept) { Accept = DataSet->FieldByName("ID")->AsInteger() % 2 == 0; });
  ASSERT_TRUE(ds->FindKey({4}));
  ds->SetFiltered(true);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 4);
  ds->SetFiltered(false);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 4);
  EXPECT_EQ(ds->RecordCount(), 5);
}

// The other dataset uses the same connection and fixture server, so it reads the same five rows
// and GotoCurrent can move ds to its record, ID 5.
TEST_F(DataSetKeys, GotoCurrentFollowsAnotherDataSet) {
  OpenWithKey(5);
  TCustomDADataSet* other = NewObject<TCustomDADataSet>(nullptr);
  other->SetConnection(c);
  other->SetSQLText("SELECT ID, NAME FROM T");
  other->SetKeyFields("ID");
  other->Open();
  ASSERT_TRUE(other->FindKey({5}));
  ds->GotoCurrent(other);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 5);
  // Freed here, while c still exists; the base fixture frees c after the test.
  FreeAndNil(other);
}

// ---- master/detail ---------------------------------------------------------------------------

class DataSetMasterDetail : public DataSetFixture {
 protected:
  // SQL containing "FROM M" gets the three masters. Any other statement gets detail rows DID =
  // m*10+d, filtered by its first parameter when it has one.
  DataSetMasterDetail() {
    // Masters have IDs 1..3; details answer their master's ID in MID.
    Server.Responder = [](const String& SQL, const std::vector<Variant>& Values) {
      if (SQL.find("FROM M") != String::npos) return test::Rows(test::IdNameColumns(), test::IdNameRows(3));
      std::vector<test::TestColumn> columns = {{.Name = "DID", .DataType = dtInt32, .Table = "D"},
                                               {.Name = "MID", .DataType = dtInt32, .Table = "D"}};
      std::vector<std::vector<Variant>> rows;
      // For example, Values[0] = 2 yields DIDs 21 and 22. No parameter yields all six rows, 11
      // through 32.
      for (Integer m = 1; m <= 3; ++m)
        for (Integer d = 1; d <= 2; ++d)
          if (Values.empty() || VarToInteger(Values[0]) == m) rows.push_back({Variant(m * 10 + d), Variant(m)});
      return test::Rows(columns, rows);
    };
    master = NewObject<TCustomDADataSet>(nullptr);
    master->SetConnection(c);
    master->SetSQLText("SELECT ID, NAME FROM M");
    source = new TDataSource(nullptr);
    source->SetDataSet(master);
  }
  // ds is unlinked from the source first so it does not point at a deleted TDataSource. The base
  // destructor frees ds and c after this body.
  ~DataSetMasterDetail() override {
    ds->SetMasterSource(nullptr);
    delete source;
    FreeAndNil(master);
  }
  // The walk leaves ds at Eof, so each call restarts from First.
  std::vector<Integer> DetailIDs() {
    std::vector<Integer> ids;
    for (ds->First(); !ds->Eof(); ds->Next()) ids.push_back(ds->FieldByName("DID")->AsInteger());
    return ids;
  }
  TCustomDADataSet* master = nullptr;
  TDataSource* source = nullptr;
};

// With the master on ID 1 the details are 11 and 12. Moving the master to ID 2 re-runs the detail
// once, with "WHERE MID = ?" appended and 2 bound.
TEST_F(DataSetMasterDetail, ServerModeRunsTheDetailPerMasterRecord) {
  master->Open();
  ds->SetSQLText("SELECT DID, MID FROM D");
  ds->SetMasterSource(source);
  ds->SetMasterFields("ID");
  ds->SetDetailFields("MID");
  ds->Open();
  EXPECT_EQ(DetailIDs(), (std::vector<Integer>{11, 12}));
  const size_t runs = Executed().size();
  master->Next();
  EXPECT_EQ(Executed().size(), runs + 1);
  EXPECT_EQ(Executed().back(), "SELECT DID, MID FROM D\r\nWHERE MID = ? ");
  EXPECT_EQ(DetailIDs(), (std::vector<Integer>{21, 22}));
  // The same key again re-runs nothing (posted locally: the plain dataset
  // has no update SQL to write with).
  master->SetLocalUpdate(true);
  master->Edit();
  master->FieldByName("NAME")->SetAsString("other");
  master->Post();
  // The edit changed NAME only, so the master's ID, and with it the detail's key, stayed 2 and
  // nothing ran again.
  EXPECT_EQ(Executed().size(), runs + 1);
  EXPECT_EQ(c->OperationsStackLen(), 0);
}

// No master or detail fields are set: the parameter :ID takes the master's current ID as an input
// value, 2 after Next and 3 after the next Next.
TEST_F(DataSetMasterDetail, ParameterNamedLikeAMasterField) {
  master->Open();
  master->Next();
  ds->SetSQLText("SELECT DID, MID FROM D WHERE MID = :ID");
  ds->SetMasterSource(source);
  ds->Open();
  EXPECT_EQ(VarToInteger(ds->ParamByName("ID")->Value()), 2);
  EXPECT_EQ(ds->ParamByName("ID")->ParamType(), ptInput);
  EXPECT_EQ(DetailIDs(), (std::vector<Integer>{21, 22}));
  master->Next();
  EXPECT_EQ(DetailIDs(), (std::vector<Integer>{31, 32}));
}

// In local mode the detail runs its plain SQL once with no parameters, and changing the master
// record only changes which of the six fetched rows are shown.
TEST_F(DataSetMasterDetail, LocalModeFiltersWithoutParameters) {
  master->Open();
  ds->SetSQLText("SELECT DID, MID FROM D");
  ds->Options().SetLocalMasterDetail(true);
  ds->SetMasterSource(source);
  ds->SetMasterFields("ID");
  ds->SetDetailFields("MID");
  ds->Open();
  EXPECT_EQ(Executed().back(), "SELECT DID, MID FROM D") << "no condition in local mode";
  EXPECT_EQ(ds->ParamCount(), 0);
  EXPECT_EQ(DetailIDs(), (std::vector<Integer>{11, 12}));
  const size_t runs = Executed().size();
  master->Next();
  EXPECT_EQ(DetailIDs(), (std::vector<Integer>{21, 22}));
  EXPECT_EQ(Executed().size(), runs) << "local mode re-runs nothing";
}

// ---- parameters from fields ------------------------------------------------------------------

class DataSetFields : public DataSetFixture {};

// One parameter is retyped several times. The string column of length 10 gives ftString of size
// 10, memos of length 300 and 200 give ftString and ftMemo, and a fixed string gives ftFixedChar.
TEST_F(DataSetFields, ParameterTypesFromDescriptors) {
  Server.Responder = [](const String&, const std::vector<Variant>&) {
    return test::Rows({{.Name = "S", .DataType = dtString, .Length = 10, .Table = "T"},
                       {.Name = "I", .DataType = dtInt32, .Table = "T"}},
                      {{Variant(String("a")), Variant(7)}});
  };
  ds->SetSQLText("SELECT S, I FROM T");
  ds->Open();
  TDAParams params(nullptr);
  auto* p = static_cast<TDAParam*>(params.Add());
  ds->AssignFieldType(p, ds->GetFieldDesc(ds->FieldByName("S")));
  EXPECT_EQ(p->DataType(), ftString);
  EXPECT_EQ(p->GetSize(), 10);
  TCRFieldDesc memo(TCRRecordSetDataClass::Instance());
  memo.SetDataType(dtMemo);
  memo.SetLength(300);
  ds->AssignFieldType(p, &memo);
  EXPECT_EQ(p->DataType(), ftString) << "a memo longer than 255 binds as a string";
  memo.SetLength(200);
  ds->AssignFieldType(p, &memo);
  EXPECT_EQ(p->DataType(), ftMemo);
  TCRFieldDesc fixed(TCRRecordSetDataClass::Instance());
  fixed.SetDataType(dtString);
  fixed.SetFixed(true);
  ds->AssignFieldType(p, &fixed);
  EXPECT_EQ(p->DataType(), ftFixedChar);
  ds->AssignFieldValue(p, ds->GetFieldDesc(ds->FieldByName("I")), false);
  EXPECT_EQ(VarToInteger(p->Value()), 7);
  EXPECT_EQ(ds->GetFieldPrecision("S"), 0);
  EXPECT_EQ(ds->GetDataType("I"), dtInt32);
  ds->Close();
  ds->SetConnection(nullptr);
  ds->FreeIRecordSet();
  EXPECT_EQ(RaisedMessage([&] { ds->GetDataType("I"); }), "Field I not found");
}

}  // namespace
}  // namespace varnoth
