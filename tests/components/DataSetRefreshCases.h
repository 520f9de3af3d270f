// Refreshing the activities on the private MariaDB while another user
// changes them, for every connection the dataset runs over: a backend
// gives the open-able dataset (key Id, refresh by the record's own row),
// Other and Act, Current() ("Id,Subject" of the current record),
// ClearLog()/Executed() (the statements run since) and ExpectAtRest()
// (the connection holds no operation or reconnect behind).
#pragma once

#include <gtest/gtest.h>

#include "platform/DB.h"

namespace varnoth::test {

template <class Backend>
class DataSetRefreshServer : public Backend {};

TYPED_TEST_SUITE_P(DataSetRefreshServer);

// RefreshRecord by the state it finds: browse and edit read the server's
// row (an edit is cancelled first), insert only cancels, and a row gone
// on the server is dropped only with RemoveOnRefresh.
TYPED_TEST_P(DataSetRefreshServer, RefreshRecordByState) {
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
TYPED_TEST_P(DataSetRefreshServer, RefreshKeepsTheKeyOrGoesFirst) {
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

REGISTER_TYPED_TEST_SUITE_P(DataSetRefreshServer, RefreshRecordByState, RefreshKeepsTheKeyOrGoesFirst);

}  // namespace varnoth::test
