// The dataset's editing side on the private MariaDB: cached updates applied
// in a transaction of their own, refreshing one record or the whole
// dataset, and the default values of a new record.
#include <gtest/gtest.h>

#include "tests/components/DataSetEditCases.h"
#include "tests/components/DataSetRoadCases.h"
#include "tests/components/DataSetRoadFixture.h"

namespace varnoth::test {
namespace {

class DataSetEditServer : public DataSetRoadFixture {
 protected:
  void SetUp() override {
    DataSetRoadFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    DataSet->SetKeyFields("Id");
    // The record's own row through the dataset's query.
    DataSet->SQLRefresh().SetText("WHERE AH.\"Id\" = :Id");
  }
  String Current() { return DataSet->FieldByName("Id")->AsString() + "," + DataSet->FieldByName("Subject")->AsString(); }
  void ClearLog() { Server.Log.clear(); }
  // The test connection takes either transaction model.
  bool UseTransactions(bool Multiple) {
    Connection->Multiple = Multiple;
    return true;
  }
  void ExpectAtRest() {
    EXPECT_EQ(Connection->ConnectCount(), 0);
    EXPECT_EQ(OperationsStackLen(), 0);
  }
  std::vector<String> TransactionLines() const {
    std::vector<String> lines;
    for (const String& line : Server.Log)
      if (line == "start" || line == "commit" || line == "rollback" || line == "commit retaining") lines.push_back(line);
    return lines;
  }
};

// The shared editing checks over the test provider.
INSTANTIATE_TYPED_TEST_SUITE_P(PassThrough, DataSetEditing, DataSetEditServer);

// A literal in balanced brackets is set without the server; everything else
// is selected from the server in one statement, in field order.
TEST_F(DataSetEditServer, SimpleDefaultsLocallyComplexOnesInOneStatement) {
  TestResponder values = PassThroughResponder(Session, {{"V1", dtFloat}, {"V2", dtString, 200}});
  Answer = [&](const String& SQL, const std::vector<Variant>& Values, TestResult& Result) {
    if (SQL.find(Act) != String::npos) return false;
    Result = values(SQL, Values);
    return true;
  };
  DataSet->Open();
  DataSet->FieldByName("Subject")->SetDefaultExpression("(('new'))");
  DataSet->FieldByName("Hours")->SetDefaultExpression("-1.5 * 2");
  DataSet->FieldByName("Notes")->SetDefaultExpression("concat('a', '?')");
  DataSet->FieldByName("Status")->SetDefaultExpression("(7)");
  Server.Log.clear();
  DataSet->Append();
  ASSERT_EQ(Executed().size(), 1u);
  EXPECT_NE(Executed()[0].find("-1.5 * 2, concat('a', '?')"), String::npos) << Executed()[0];
  EXPECT_EQ(DataSet->FieldByName("Subject")->AsString(), "new");
  EXPECT_EQ(DataSet->FieldByName("Hours")->AsFloat(), -3.0);
  EXPECT_EQ(DataSet->FieldByName("Notes")->AsString(), "a?");
  EXPECT_EQ(DataSet->FieldByName("Status")->AsInteger(), 7);
  DataSet->Cancel();
  EXPECT_EQ(Connection->ConnectCount(), 0);
}

}  // namespace
}  // namespace varnoth::test
