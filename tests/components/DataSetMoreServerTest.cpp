// A detail of the activities on the private MariaDB under a live master of
// tasks: its query re-runs only when the master's key changes, and its own
// update texts take the master's values through MAS_ names.
#include <gtest/gtest.h>

#include "tests/components/DataSetRoadFixture.h"

namespace varnoth::test {
namespace {

class DataSetMoreServer : public DataSetRoadFixture {
 protected:
  void SetUp() override {
    DataSetRoadFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The master reads the tasks; everything else is the activities' road.
    TestResponder tasks = PassThroughResponder(Session, {{"TaskId", dtString, 10, Tsk}, {"Description", dtString, 200, Tsk}});
    Answer = [this, tasks](const String& SQL, const std::vector<Variant>& Values, TestResult& Result) {
      if (SQL.find(Act) != String::npos) return false;
      Result = tasks(SQL, Values);
      return true;
    };
    Master = NewObject<TCustomDADataSet>(nullptr);
    Master->SetConnection(Connection);
    Master->SetSQLText("SELECT \"Id\" AS \"TaskId\", \"Description\" FROM " + Tsk + " ORDER BY \"Id\"");
    Master->SetLocalUpdate(true);  // posted locally: the master's own edits send nothing
    Source = new TDataSource(nullptr);
    Source->SetDataSet(Master);
    DataSet->SQL().SetText(ActivitiesSQL());
    DataSet->AddWhere("AH.\"Project_Task_Id\" = :TaskId");
    DataSet->SetKeyFields("Id");
    DataSet->SQLInsert().SetText("INSERT INTO " + Act + " (\"Id\", \"Subject\", \"Project_Task_Id\") VALUES (:Id, :Subject, :MAS_TaskId)");
    DataSet->SQLUpdate().SetText("UPDATE " + Act + " SET \"Subject\" = :Subject, \"Project_Task_Id\" = :mas_TaskId WHERE \"Id\" = :OLD_Id");
  }
  void TearDown() override {
    if (DataSet) DataSet->SetMasterSource(nullptr);
    delete Source;
    FreeAndNil(Master);
    DataSetRoadFixture::TearDown();
  }

  std::vector<String> DetailIds() {
    std::vector<String> ids;
    for (DataSet->First(); !DataSet->Eof(); DataSet->Next()) ids.push_back(DataSet->FieldByName("Id")->AsString());
    return ids;
  }
  size_t DetailRuns() const {
    size_t n = 0;
    for (const String& sql : Executed()) n += IsSelect(sql) && sql.find(Act) != String::npos;
    return n;
  }

  TCustomDADataSet* Master = nullptr;
  TDataSource* Source = nullptr;
};

TEST_F(DataSetMoreServer, DetailFollowsTheMasterAndWritesItsKeyThroughMAS) {
  Master->Open();
  DataSet->SetMasterSource(Source);
  DataSet->Open();
  EXPECT_EQ(DetailIds(), std::vector<String>{"a1"});
  EXPECT_EQ(VarToStr(DataSet->ParamByName("TaskId")->Value()), "t1");

  Master->Next();
  EXPECT_EQ(DetailIds(), std::vector<String>{"a2"}) << "re-run for the new key";
  const size_t runs = DetailRuns();
  Master->Edit();
  Master->FieldByName("Description")->SetAsString("renamed");
  Master->Post();
  Master->Prior();
  Master->Next();
  EXPECT_EQ(DetailRuns(), runs + 2) << "scrolling away and back runs twice";
  Master->Edit();
  Master->FieldByName("Description")->SetAsString("renamed again");
  Master->Post();
  EXPECT_EQ(DetailRuns(), runs + 2) << "the same key re-runs nothing";

  // A new activity and a changed one take the master's current key.
  DataSet->Append();
  DataSet->FieldByName("Id")->SetAsString("a3");
  DataSet->FieldByName("Subject")->SetAsString("for task two");
  DataSet->Post();
  Master->First();
  ASSERT_EQ(DetailIds(), std::vector<String>{"a1"});
  DataSet->Edit();
  DataSet->FieldByName("Subject")->SetAsString("moved");
  DataSet->Post();
  const std::vector<String> sent = Statements();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2], "INSERT INTO " + Act +
                                       " (\"Id\", \"Subject\", \"Project_Task_Id\") VALUES (?, ?, ?) [a3, for task two, t2]");
  EXPECT_EQ(sent.back(), "UPDATE " + Act + " SET \"Subject\" = ?, \"Project_Task_Id\" = ? WHERE \"Id\" = ? [moved, t1, a1]");
  EXPECT_EQ(ServerRows(), "a1,moved,2.5,NULL,0|a2,Review,1,first,1|a3,for task two,NULL,NULL,NULL");
  EXPECT_EQ(*Other.Query("SELECT COUNT(*) FROM " + Act + " WHERE Project_Task_Id = 't2'")[0][0], "2");
  Master->Next();
  EXPECT_EQ(DetailIds(), (std::vector<String>{"a2", "a3"}));
  EXPECT_EQ(OperationsStackLen(), 0);
}

}  // namespace
}  // namespace varnoth::test
