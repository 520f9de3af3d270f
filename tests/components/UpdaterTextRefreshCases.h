// Refreshing one record with a text column from the private MariaDB, for
// every connection the dataset runs over: the record shares the text object
// with the fetched row. A backend gives the open dataset over Table (id, name,
// amount, ver, notes; row 1 with a note), its Updater() and Other.
#pragma once

#include <gtest/gtest.h>

namespace varnoth::test {

template <class Backend>
class UpdaterTextRefresh : public Backend {};

TYPED_TEST_SUITE_P(UpdaterTextRefresh);

// The refreshed text lives on in the record after the refresh component let
// its rows go; edits of it can still be cancelled and posted.
TYPED_TEST_P(UpdaterTextRefresh, RefreshedTextIsSharedWithTheRecord) {
  this->Other.Query("UPDATE " + this->Table + " SET notes = 'from the server' WHERE id = 1");
  EXPECT_TRUE(this->Updater().PerformRefreshRecord());
  this->DataSet->Next();
  this->DataSet->Prior();
  EXPECT_EQ(this->DataSet->FieldByName("notes")->AsString(), "from the server");

  this->DataSet->Edit();
  this->DataSet->FieldByName("notes")->SetAsString("edited");
  this->DataSet->Cancel();
  EXPECT_EQ(this->DataSet->FieldByName("notes")->AsString(), "from the server");

  this->Other.Query("UPDATE " + this->Table + " SET notes = NULL WHERE id = 1");
  EXPECT_TRUE(this->Updater().PerformRefreshRecord());
  EXPECT_TRUE(this->DataSet->FieldByName("notes")->IsNull());
  this->Other.Query("UPDATE " + this->Table + " SET notes = 'back again' WHERE id = 1");
  EXPECT_TRUE(this->Updater().PerformRefreshRecord());
  this->DataSet->Edit();
  this->DataSet->FieldByName("notes")->SetAsString("posted");
  this->DataSet->Post();
  EXPECT_EQ(this->Other.Query("SELECT notes FROM " + this->Table + " WHERE id = 1")[0][0].value_or("NULL"), "posted");
  this->DataSet->Close();
  this->DataSet->Open();
  EXPECT_EQ(this->DataSet->FieldByName("notes")->AsString(), "posted");
}

REGISTER_TYPED_TEST_SUITE_P(UpdaterTextRefresh, RefreshedTextIsSharedWithTheRecord);

}  // namespace varnoth::test
