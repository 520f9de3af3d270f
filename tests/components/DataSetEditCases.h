// Editing the activities on the private MariaDB while another user changes
// them, for every connection the dataset runs over: refreshing a record or
// the whole dataset, and cached updates applied in a transaction. A backend
// gives the closed dataset (key Id, refresh by the record's own row),
// Connection, Other and Act, Current() ("Id,Subject" of the current record),
// ClearLog(), Executed() and Statements() (what ran since), TransactionLines()
// ("start", "commit", "rollback", "commit retaining"), ServerRows(),
// UseTransactions(Multiple) (whether the cases of that transaction model run,
// set up for them), OperationsStackLen() and ExpectAtRest() (the connection
// holds no operation or reconnect behind).
#pragma once

#include <gtest/gtest.h>

#include "components/DBAccess.h"
#include "platform/DB.h"
#include "tests/components/DataSetRoadCases.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth::test {

template <class Backend>
class DataSetEditing : public Backend {};

TYPED_TEST_SUITE_P(DataSetEditing);

// RefreshRecord by the state it finds: browse and edit read the server's
// row (an edit is cancelled first), insert only cancels, and a row gone
// on the server is dropped only with RemoveOnRefresh.
TYPED_TEST_P(DataSetEditing, RefreshRecordByState) {
  this->DataSet->Open();
  this->Other.Query("UPDATE " + this->Act + " SET Subject = 'Design (other)' WHERE Id = 'a1'");
  this->DataSet->RefreshRecord();
  EXPECT_EQ(this->Current(), "a1,Design (other)");
  EXPECT_EQ(this->DataSet->RowsAffected(), 1);

  this->Other.Query("UPDATE " + this->Act + " SET Subject = 'again' WHERE Id = 'a1'");
  this->DataSet->Edit();
  this->DataSet->FieldByName("Subject")->SetAsString("mine");
  this->DataSet->RefreshRecord();
  EXPECT_EQ(this->DataSet->State(), dsBrowse);
  EXPECT_EQ(this->Current(), "a1,again");

  this->DataSet->Append();
  this->ClearLog();
  this->DataSet->RefreshRecord();
  EXPECT_EQ(this->DataSet->State(), dsBrowse);
  EXPECT_EQ(this->DataSet->RecordCount(), 2);
  EXPECT_EQ(this->Executed().size(), 0u) << "an insert is only cancelled";

  this->Other.Query("DELETE FROM " + this->Act + " WHERE Id = 'a2'");
  this->DataSet->Last();
  this->DataSet->Options().SetStrictUpdate(false);  // a refresh that finds nothing is no error here
  this->DataSet->Options().SetRemoveOnRefresh(false);
  this->DataSet->RefreshRecord();
  EXPECT_EQ(this->DataSet->RowsAffected(), 0);
  EXPECT_EQ(this->DataSet->RecordCount(), 2) << "kept without RemoveOnRefresh";
  EXPECT_EQ(this->Current(), "a2,Review");
  this->DataSet->Options().SetRemoveOnRefresh(true);  // the default
  this->DataSet->RefreshRecord();
  EXPECT_EQ(this->DataSet->RecordCount(), 1);
  EXPECT_EQ(this->Current(), "a1,again");
  this->ExpectAtRest();
}

// Refresh comes back to the same key wherever it now stands, or to the
// first record when that key is gone.
TYPED_TEST_P(DataSetEditing, RefreshKeepsTheKeyOrGoesFirst) {
  this->DataSet->Open();
  this->DataSet->Last();
  ASSERT_EQ(this->Current(), "a2,Review");
  this->Other.Query("INSERT INTO " + this->Act + " VALUES ('a0', 'Earlier', 1, NULL, 't1', 0)");
  this->DataSet->Refresh();
  EXPECT_EQ(this->Current(), "a2,Review");
  EXPECT_EQ(this->DataSet->RecNo(), 3);
  this->Other.Query("DELETE FROM " + this->Act + " WHERE Id = 'a2'");
  this->DataSet->Refresh();
  EXPECT_EQ(this->Current(), "a0,Earlier");
  EXPECT_EQ(this->DataSet->RecordCount(), 2);
  this->ExpectAtRest();
}

// Cached updates applied in a transaction of the apply's own or the
// caller's, by the shared table of cases; a connection runs the cases of
// the transaction model it has (UseTransactions).
TYPED_TEST_P(DataSetEditing, ApplyUpdatesInItsOwnTransaction) {
  size_t run = 0;
  for (const road::OwnTransactionCase& c : road::OwnTransactionCases()) {
    SCOPED_TRACE(c.Name);
    if (!this->UseTransactions(c.Multiple)) continue;
    ++run;
    this->Connection->Options()->SetDisconnectedMode(c.Disconnected);
    this->DataSet->SetAutoCommit(c.AutoCommit);
    this->DataSet->SetCachedUpdates(true);
    this->DataSet->SetLockMode(c.Lock ? lmPessimistic : lmNone);
    this->DataSet->Open();
    ASSERT_EQ(this->Connection->InTransaction(), c.Multiple && !c.Disconnected) << "reading keeps the transaction it took";
    this->ClearLog();
    this->DataSet->Edit();
    this->DataSet->FieldByName("Subject")->SetAsString("Design v2");
    this->DataSet->Post();
    this->DataSet->Append();
    this->DataSet->FieldByName("Id")->SetAsString(c.SecondFails ? "a2" : "a3");
    this->DataSet->FieldByName("Subject")->SetAsString("New");
    this->DataSet->Post();
    EXPECT_EQ(this->Statements().size(), 0u) << "cached until applied";
    const String error = RaisedMessage([&] { this->DataSet->ApplyUpdates(); });
    EXPECT_EQ(error.empty(), c.Error.empty()) << error;
    EXPECT_NE(error.find(c.Error), String::npos) << error;
    EXPECT_EQ(this->DataSet->AutoCommit(), c.AutoCommit);
    EXPECT_EQ(this->TransactionLines(), c.Transaction);
    EXPECT_EQ(this->ServerRows(), c.After);
    if (this->Connection->InTransaction()) this->Connection->Rollback();
    this->DataSet->Close();
    this->DataSet->SetCachedUpdates(false);
    this->Other.Query("DELETE FROM " + this->Act);
    this->Other.Query("INSERT INTO " + this->Act + " VALUES " + road::SeedRows());
  }
  EXPECT_GT(run, 0u);
  EXPECT_EQ(this->OperationsStackLen(), 0);
}

REGISTER_TYPED_TEST_SUITE_P(DataSetEditing, RefreshRecordByState, RefreshKeepsTheKeyOrGoesFirst,
                            ApplyUpdatesInItsOwnTransaction);

}  // namespace varnoth::test
