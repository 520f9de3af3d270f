// The updater's lock, refresh and row checks on the private MariaDB, for
// every connection they run over: a backend gives the dataset (on a table
// of rows 1 "one" 1.5 and 2 "two" NULL, key id, refresh by id, lock text
// FOR UPDATE, open), its connection and updater, and a second session that
// shows what the locks hold and what other users change.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/RaisedMessage.h"

namespace varnoth::test {

// Backend: DataSet, Connection, Updater(), Other, Table, OtherChangesRow1()
// (the error another user's change of row 1 meets, empty when it went
// through) and ServerRow1() ("name,amount" as another user reads row 1).
template <class Backend>
class UpdaterServer : public Backend {};

TYPED_TEST_SUITE_P(UpdaterServer);

TYPED_TEST_P(UpdaterServer, PessimisticLockHoldsTheRowUntilReleased) {
  this->DataSet->SetLockMode(lmPessimistic);
  this->Updater().PrepareUpdate();
  EXPECT_EQ(this->Updater().LockTrStarted(), ltsOnLock);
  EXPECT_NE(this->OtherChangesRow1().find("Lock wait timeout"), String::npos);
  this->Updater().UnPrepareAppendUpdateDelete();
  EXPECT_EQ(this->Updater().FixedTransaction(), nullptr);
  EXPECT_EQ(this->OtherChangesRow1(), "");
  EXPECT_EQ(this->ServerRow1(), "other,1.5");
}

TYPED_TEST_P(UpdaterServer, LockInsideARunningTransactionUsesASavepoint) {
  this->Connection->StartTransaction();
  this->DataSet->Edit();
  this->DataSet->FieldByName("amount")->SetValue(7.0);
  this->DataSet->Post();
  EXPECT_TRUE(this->Updater().PerformLock());
  EXPECT_NE(this->OtherChangesRow1().find("Lock wait timeout"), String::npos);
  // Back to the savepoint: the update before it stays in the transaction.
  EXPECT_TRUE(this->Updater().PerformUnLock());
  EXPECT_TRUE(this->Connection->InTransaction());
  this->Connection->Commit();
  EXPECT_EQ(this->ServerRow1(), "one,7");
}

TYPED_TEST_P(UpdaterServer, OptimisticLockSeesAnotherUsersChange) {
  this->DataSet->SetLockMode(lmOptimistic);
  EXPECT_EQ(this->OtherChangesRow1(), "");
  this->DataSet->Edit();
  this->DataSet->FieldByName("amount")->SetValue(3.0);
  EXPECT_EQ(RaisedMessage([&] { this->DataSet->Post(); }), "Record was changed by another user");
  this->DataSet->Cancel();
  EXPECT_EQ(this->ServerRow1(), "other,1.5");
  EXPECT_EQ(this->OtherChangesRow1(), "");  // no lock left behind

  // After a refresh the change goes through and is committed.
  this->Updater().PerformRefreshRecord();
  EXPECT_EQ(this->DataSet->FieldByName("name")->AsString(), "other");
  this->DataSet->Edit();
  this->DataSet->FieldByName("amount")->SetValue(3.0);
  this->DataSet->Post();
  EXPECT_EQ(this->ServerRow1(), "other,3");
  EXPECT_EQ(this->DataSet->RowsAffected(), 1);
}

TYPED_TEST_P(UpdaterServer, StrictUpdateCountsTheServerRows) {
  // Another user deleted the row: the update finds nothing.
  this->Other.Query("DELETE FROM " + this->Table + " WHERE id = 1");
  this->DataSet->Edit();
  this->DataSet->FieldByName("name")->SetValue(String("gone"));
  EXPECT_EQ(RaisedMessage([&] { this->DataSet->Post(); }), "Update failed. Found 0 records");
  this->DataSet->Cancel();
  this->DataSet->Last();
  this->DataSet->Delete();
  EXPECT_EQ(this->Other.Query("SELECT COUNT(*) FROM " + this->Table)[0][0].value_or(""), "0");
}

REGISTER_TYPED_TEST_SUITE_P(UpdaterServer, PessimisticLockHoldsTheRowUntilReleased,
                            LockInsideARunningTransactionUsesASavepoint, OptimisticLockSeesAnotherUsersChange,
                            StrictUpdateCountsTheServerRows);

}  // namespace varnoth::test
