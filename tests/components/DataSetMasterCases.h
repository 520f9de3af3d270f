// A detail of the activities on the private MariaDB under a live master of
// tasks, for every connection the datasets run over: its query re-runs only
// when the master's key changes, and its own update texts take the master's
// values through MAS_ names. A backend gives the detail DataSet over the
// activities join, NewMaster(SQL) (a dataset on the same connection),
// Executed() and Statements() (the texts run and the data statements with
// their values), ServerRows(), Other, Act, Tsk and ExpectAtRest().
#pragma once

#include <gtest/gtest.h>

#include "components/DBAccess.h"

namespace varnoth::test {

template <class Backend>
class DataSetMasterServer : public Backend {
 protected:
  void SetUp() override {
    Backend::SetUp();
    if (this->IsSkipped() || this->HasFatalFailure()) return;
    Master = this->NewMaster("SELECT \"Id\" AS \"TaskId\", \"Description\" FROM " + this->Tsk + " ORDER BY \"Id\"");
    Master->SetLocalUpdate(true);  // posted locally: the master's own edits send nothing
    Source = new TDataSource(nullptr);
    Source->SetDataSet(Master);
    this->DataSet->SQL().SetText(this->ActivitiesSQL());
    this->DataSet->AddWhere("AH.\"Project_Task_Id\" = :TaskId");
    this->DataSet->SetKeyFields("Id");
    this->DataSet->SQLInsert().SetText("INSERT INTO " + this->Act +
                                       " (\"Id\", \"Subject\", \"Project_Task_Id\") VALUES (:Id, :Subject, :MAS_TaskId)");
    this->DataSet->SQLUpdate().SetText("UPDATE " + this->Act +
                                       " SET \"Subject\" = :Subject, \"Project_Task_Id\" = :mas_TaskId WHERE \"Id\" = :OLD_Id");
  }
  void TearDown() override {
    if (this->DataSet) this->DataSet->SetMasterSource(nullptr);
    delete Source;
    Source = nullptr;
    FreeAndNil(Master);
    Backend::TearDown();
  }

  std::vector<String> DetailIds() {
    std::vector<String> ids;
    for (this->DataSet->First(); !this->DataSet->Eof(); this->DataSet->Next())
      ids.push_back(this->DataSet->FieldByName("Id")->AsString());
    return ids;
  }
  size_t DetailRuns() const {
    size_t n = 0;
    for (const String& sql : this->Executed()) n += this->IsSelect(sql) && sql.find(this->Act) != String::npos;
    return n;
  }

  TCustomDADataSet* Master = nullptr;
  TDataSource* Source = nullptr;
};

TYPED_TEST_SUITE_P(DataSetMasterServer);

TYPED_TEST_P(DataSetMasterServer, DetailFollowsTheMasterAndWritesItsKeyThroughMAS) {
  this->Master->Open();
  this->DataSet->SetMasterSource(this->Source);
  this->DataSet->Open();
  EXPECT_EQ(this->DetailIds(), std::vector<String>{"a1"});
  EXPECT_EQ(VarToStr(this->DataSet->ParamByName("TaskId")->Value()), "t1");

  this->Master->Next();
  EXPECT_EQ(this->DetailIds(), std::vector<String>{"a2"}) << "re-run for the new key";
  const size_t runs = this->DetailRuns();
  this->Master->Edit();
  this->Master->FieldByName("Description")->SetAsString("renamed");
  this->Master->Post();
  this->Master->Prior();
  this->Master->Next();
  EXPECT_EQ(this->DetailRuns(), runs + 2) << "scrolling away and back runs twice";
  this->Master->Edit();
  this->Master->FieldByName("Description")->SetAsString("renamed again");
  this->Master->Post();
  EXPECT_EQ(this->DetailRuns(), runs + 2) << "the same key re-runs nothing";

  // A new activity and a changed one take the master's current key.
  this->DataSet->Append();
  this->DataSet->FieldByName("Id")->SetAsString("a3");
  this->DataSet->FieldByName("Subject")->SetAsString("for task two");
  this->DataSet->Post();
  this->Master->First();
  ASSERT_EQ(this->DetailIds(), std::vector<String>{"a1"});
  this->DataSet->Edit();
  this->DataSet->FieldByName("Subject")->SetAsString("moved");
  this->DataSet->Post();
  const std::vector<String> sent = this->Statements();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2], "INSERT INTO " + this->Act +
                                       " (\"Id\", \"Subject\", \"Project_Task_Id\") VALUES (?, ?, ?) [a3, for task two, t2]");
  EXPECT_EQ(sent.back(), "UPDATE " + this->Act + " SET \"Subject\" = ?, \"Project_Task_Id\" = ? WHERE \"Id\" = ? [moved, t1, a1]");
  EXPECT_EQ(this->ServerRows(), "a1,moved,2.5,NULL,0|a2,Review,1,first,1|a3,for task two,NULL,NULL,NULL");
  EXPECT_EQ(*this->Other.Query("SELECT COUNT(*) FROM " + this->Act + " WHERE Project_Task_Id = 't2'")[0][0], "2");
  this->Master->Next();
  EXPECT_EQ(this->DetailIds(), (std::vector<String>{"a2", "a3"}));
  this->ExpectAtRest();
}

REGISTER_TYPED_TEST_SUITE_P(DataSetMasterServer, DetailFollowsTheMasterAndWritesItsKeyThroughMAS);

}  // namespace varnoth::test
