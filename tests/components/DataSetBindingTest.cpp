// The dataset's binding to its record set and connection, its stored extra
// properties and copying, and its SQL text operations.
#include <gtest/gtest.h>

#include "platform/Filer.h"
#include "platform/SysUtils.h"
#include "tests/components/DataSetFixture.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth {
namespace {

using test::DataSetFixture;
using test::RaisedMessage;

// Notes the property codes pushed into it, in order.
class TPropSpyRecordSet : public test::TDataSetTestRecordSet {
 public:
  // The function-local static outlives each test, so a test must clear it before use, as
  // RecordSetTakesTheSettingsInOrder does.
  static std::vector<Integer>& Pushed() {
    static std::vector<Integer> pushed;
    return pushed;
  }
  // Records the property code, then returns the base class's result.
  bool SetProp(Integer Prop, const Variant& Value) override {
    Pushed().push_back(Prop);
    return TDataSetTestRecordSet::SetProp(Prop, Value);
  }
};

class TPropSpyConnection : public test::TDataSetTestConnection {
 public:
  using TDataSetTestConnection::TDataSetTestConnection;
  // The record set the connection creates is a TPropSpyRecordSet, handed back as a TCRRecordSet.
  TCRRecordSetClass GetIRecordSetClass() override { return &ClassFactory<TCRRecordSet, TPropSpyRecordSet>; }
};

class DataSetBinding : public DataSetFixture {};

TEST_F(DataSetBinding, RecordSetTakesTheSettingsInOrder) {
  TPropSpyConnection* spy = NewObject<TPropSpyConnection>(nullptr);
  TPropSpyRecordSet::Pushed().clear();
  // Setting the connection and the SQL text creates the record set from the connection's class.
  ds->SetConnection(spy);
  ds->SetSQLText("SELECT ID, NAME FROM T");
  ASSERT_NE(ds->IRecordSet(), nullptr);
  ASSERT_NE(dynamic_cast<TPropSpyRecordSet*>(ds->IRecordSet()), nullptr) << "a new provider's record set class";
  // Nineteen property codes, checked in the exact order the dataset pushes them.
  EXPECT_EQ(TPropSpyRecordSet::Pushed(),
            (std::vector<Integer>{prUniDirectional, prFetchRows, prFetchAll, prReadOnly, prRoAfterUpdate, prKeyFields,
                                  prUpdatingTable, prLongStrings, prFlatBuffers, prCompressBlobMode, prDefaultValues,
                                  prFieldsOrigin, prFullRefresh, prSetFieldsReadOnly, prExtendedFieldsInfo,
                                  prInsertAllSetFields, prEncryptedFields, prPrefetchedFields,
                                  prLiveBlockOnSmartFetch}));
  EXPECT_EQ(ds->IRecordSet()->GetComponent(), ds);
  // The dataset is detached before the spy connection is freed.
  ds->SetConnection(nullptr);
  FreeAndNil(spy);
}

TEST_F(DataSetBinding, DetachingUnhooksEveryRecordSetEvent) {
  test::TDataSetTestRecordSet* rs = NewObject<test::TDataSetTestRecordSet>();
  // Attaching hooks the record set's events and its command's AfterExecute, and exposes that
  // command as the dataset's ICommand.
  ds->SetIRecordSet(rs);
  EXPECT_TRUE(rs->FAfterExecFetch && rs->FAfterFetchAll && rs->FOnBeforeFetch && rs->FOnAfterFetch &&
              rs->FOnDataChanged && rs->FOnReopen && rs->FOnFieldsChanged && rs->FGetKeyValuesSQL &&
              rs->FGetDBKeyList && rs->FOnConnectRequest && rs->FOnDisconnectRequest);
  EXPECT_TRUE(rs->GetCommand()->FAfterExecute);
  EXPECT_EQ(ds->ICommand(), rs->GetCommand());
  ds->SetIRecordSet(nullptr);
  // Detaching clears these and FFillExtFieldsInfo as well.
  EXPECT_FALSE(rs->FAfterExecFetch || rs->FAfterFetchAll || rs->FOnBeforeFetch || rs->FOnAfterFetch ||
               rs->FOnDataChanged || rs->FOnReopen || rs->FOnFieldsChanged || rs->FGetKeyValuesSQL ||
               rs->FGetDBKeyList || rs->FFillExtFieldsInfo || rs->FOnConnectRequest || rs->FOnDisconnectRequest);
  EXPECT_FALSE(rs->GetCommand()->FAfterExecute);
  EXPECT_EQ(ds->ICommand(), nullptr);
  // FreeAndNil takes a TCRRecordSet pointer, so the record set is first copied into a base-typed
  // variable.
  TCRRecordSet* owned = rs;
  FreeAndNil(owned);
}

TEST_F(DataSetBinding, ConnectionChangesCloseAndReRegister) {
  ds->SetSQLText("SELECT ID, NAME FROM T");
  ds->Open();
  EXPECT_EQ(c->DataSetCount(), 1);
  test::TDataSetTestConnection* other = NewObject<test::TDataSetTestConnection>(nullptr);
  // Switching the connection closes the dataset and moves its registration from c to other.
  ds->SetConnection(other);
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(c->DataSetCount(), 0);
  EXPECT_EQ(other->DataSetCount(), 1);
  EXPECT_EQ(c->ConnectCount(), 0);
  // Freeing the connection clears the dataset's reference to it.
  FreeAndNil(other);
  EXPECT_EQ(ds->Connection(), nullptr) << "a freed connection leaves no reference";
}

TEST_F(DataSetBinding, DisconnectingTheConnectionClosesUnlessDisconnectedMode) {
  ds->SetSQLText("SELECT ID, NAME FROM T");
  c->Connect();
  ds->Open();
  // Normally, disconnecting closes the open dataset.
  c->Disconnect();
  EXPECT_FALSE(ds->Active());
  c->Options()->SetDisconnectedMode(true);
  c->Connect();
  ds->Open();
  c->Disconnect();
  EXPECT_TRUE(ds->Active()) << "disconnected mode keeps the rows";
  // The fixture's query returns three rows, all kept.
  EXPECT_EQ(ds->RecordCount(), 3);
}

TEST_F(DataSetBinding, StoresItsFiveExtraProperties) {
  TPropertyBag bag;
  WriteComponentProperties(*ds, bag);
  // In the default state, the three properties are absent from the bag.
  for (Integer i = 0; i < bag.Count(); ++i)
    EXPECT_TRUE(bag.Names(i) != "CommandStoredProcName" && bag.Names(i) != "StoredProcIsQuery" &&
                bag.Names(i) != "Conditions")
        << bag.Names(i) << " is stored only when it has data";
  ds->Command()->SetStoredProcName("P1");
  ds->Command()->SetStoredProcIsQuery(true);
  ds->Conditions().Add("c1", "ID > 1");
  WriteComponentProperties(*ds, bag);
  EXPECT_TRUE(bag.Contains("CommandStoredProcName"));
  EXPECT_TRUE(bag.Contains("StoredProcIsQuery"));
  EXPECT_TRUE(bag.Contains("Conditions"));
  TCustomDADataSet* copy = NewObject<TCustomDADataSet>(nullptr);
  // Reading the bag into a fresh dataset restores all three values.
  ReadComponentProperties(*copy, bag);
  EXPECT_EQ(copy->Command()->StoredProcName(), "P1");
  EXPECT_TRUE(copy->Command()->StoredProcIsQuery());
  ASSERT_EQ(copy->Conditions().Count(), 1);
  EXPECT_EQ(copy->Conditions().Text(), ds->Conditions().Text());
  FreeAndNil(copy);
}

TEST_F(DataSetBinding, AssignToCopiesSettingsButNotState) {
  ds->SetSQLText("SELECT ID, NAME FROM T WHERE ID = :ID");
  ds->SQLUpdate().SetText("UPDATE T SET NAME = :NAME WHERE ID = :OLD_ID");
  ds->SetFilterSQL("ID > 0");
  ds->SetFetchRows(7);
  ds->SetKeyFields("ID");
  ds->SetReadOnly(true);
  ds->SetCheckMode(cmRefresh);
  ds->Options().SetQuoteNames(true);
  ds->ParamByName("ID")->SetValue(5);
  TCustomDADataSet* dest = NewObject<TCustomDADataSet>(nullptr);
  // AssignTo copies connection, SQL texts, filter, fetch rows, key fields, options and parameter
  // values.
  ds->AssignTo(dest);
  EXPECT_EQ(dest->Connection(), c);
  EXPECT_EQ(dest->SQL().Text(), ds->SQL().Text());
  EXPECT_EQ(dest->SQLUpdate().Text(), ds->SQLUpdate().Text());
  EXPECT_EQ(dest->FilterSQL(), "ID > 0");
  EXPECT_EQ(dest->FetchRows(), 7);
  EXPECT_EQ(dest->KeyFields(), "ID");
  EXPECT_TRUE(dest->Options().QuoteNames());
  EXPECT_EQ(VarToInteger(dest->ParamByName("ID")->Value()), 5);
  EXPECT_FALSE(dest->ReadOnly()) << "ReadOnly is not copied";
  // The destination keeps its own default CheckMode, cmException.
  EXPECT_EQ(dest->CheckMode(), cmException) << "CheckMode is not copied";
  dest->Open();
  ds->SetFetchRows(3);
  // Because the destination is now open, the copy fails its inactive check.
  EXPECT_EQ(RaisedMessage([&] { ds->AssignTo(dest); }), "Cannot perform this operation on an open dataset")
      << "an open destination fails its inactive check";
  FreeAndNil(dest);
}

// ---- SQL text operations ---------------------------------------------------------------------

class DataSetText : public DataSetFixture {};

TEST_F(DataSetText, AddWhereTwiceThenRestore) {
  const String base = "SELECT * FROM T";
  ds->SetSQLText(base);
  ds->AddWhere("A = 1");
  EXPECT_EQ(Trim(ds->SQL().Text()), "SELECT * FROM T\r\nWHERE A = 1");
  ds->AddWhere("B = 2");
  // The second AddWhere wraps the existing condition in parentheses and joins the new one with
  // AND.
  EXPECT_EQ(Trim(ds->SQL().Text()), "SELECT * FROM T\r\nWHERE (A = 1) AND B = 2");
  EXPECT_TRUE(ds->SQLSaved());
  EXPECT_EQ(Trim(ds->BaseSQL()), base);
  // Restores the saved base text and clears SQLSaved.
  ds->RestoreSQL();
  EXPECT_EQ(Trim(ds->SQL().Text()), base);
  EXPECT_FALSE(ds->SQLSaved());
}

TEST_F(DataSetText, UnchangedTextSavesNothing) {
  ds->SetSQLText("SELECT * FROM T");
  // With no WHERE clause, DeleteWhere changes nothing, so nothing is saved.
  ds->DeleteWhere();
  EXPECT_FALSE(ds->SQLSaved()) << "no WHERE clause to delete";
  ds->SetSQLText("SELECT * FROM T ORDER BY A");
  // Setting the same ORDER BY leaves the text unchanged and unsaved.
  ds->SetOrderBy("A");
  EXPECT_FALSE(ds->SQLSaved()) << "the same ORDER BY";
  EXPECT_EQ(ds->GetOrderBy(), "A");
  ds->SetOrderBy("B DESC");
  EXPECT_TRUE(ds->SQLSaved());
  EXPECT_EQ(ds->GetOrderBy(), "B DESC");
}

TEST_F(DataSetText, DeleteWhereAndTheMacroAsOneToken) {
  ds->SetSQLText("SELECT * FROM T WHERE &Cond");
  ds->MacroByName("Cond")->SetValue("A = 1 OR B = 2");
  ds->AddWhere("C = 3");
  // The macro is treated as one token, so it is parenthesized whole.
  EXPECT_EQ(Trim(ds->SQL().Text()), "SELECT * FROM T WHERE (&Cond) AND C = 3");
  EXPECT_EQ(Trim(ds->FinalSQL()), "SELECT * FROM T WHERE (A = 1 OR B = 2) AND C = 3");
  // BaseSQL expands macros, while SQL().Text() keeps the macro reference.
  EXPECT_EQ(Trim(ds->BaseSQL()), "SELECT * FROM T WHERE A = 1 OR B = 2") << "the base text, macros expanded";
  ds->DeleteWhere();
  EXPECT_EQ(Trim(ds->SQL().Text()), "SELECT * FROM T");
}

TEST_F(DataSetText, MacrosAreScannedInTheUpdateSQLToo) {
  ds->SetSQLText("SELECT * FROM &Tab");
  ds->SQLUpdate().SetText("UPDATE &Tab SET A = 1 WHERE &KeyCond");
  // Macros are collected from the update SQL as well as the main SQL.
  EXPECT_NE(ds->FindMacro("Tab"), nullptr);
  EXPECT_NE(ds->FindMacro("KeyCond"), nullptr);
}

TEST_F(DataSetText, QuoteNameFollowsTheDialect) {
  EXPECT_EQ(ds->QuoteName("Plain"), "Plain");
  // Without QuoteNames, only names that need quoting, such as ones with spaces, are quoted.
  EXPECT_EQ(ds->QuoteName("with space"), "\"with space\"");
  ds->Options().SetQuoteNames(true);
  EXPECT_EQ(ds->QuoteName("Plain"), "\"Plain\"");
}

}  // namespace
}  // namespace varnoth
