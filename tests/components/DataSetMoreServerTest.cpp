// A detail of the activities on the private MariaDB under a live master of
// tasks: its query re-runs only when the master's key changes, and its own
// update texts take the master's values through MAS_ names.
#include <gtest/gtest.h>

#include "tests/components/DataSetMasterCases.h"
#include "tests/components/DataSetRoadFixture.h"

namespace varnoth::test {
namespace {

// The test provider's backend: the master reads the tasks through its own
// answer, everything else is the activities' road.
class DataSetMoreServer : public DataSetRoadFixture {
 protected:
  void SetUp() override {
    DataSetRoadFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    TestResponder tasks = PassThroughResponder(Session, {{"TaskId", dtString, 10, Tsk}, {"Description", dtString, 200, Tsk}});
    Answer = [this, tasks](const String& SQL, const std::vector<Variant>& Values, TestResult& Result) {
      if (SQL.find(Act) != String::npos) return false;
      Result = tasks(SQL, Values);
      return true;
    };
  }
  TCustomDADataSet* NewMaster(const String& SQL) {
    auto* master = NewObject<TCustomDADataSet>(nullptr);
    master->SetConnection(Connection);
    master->SetSQLText(SQL);
    return master;
  }
  void ExpectAtRest() { EXPECT_EQ(OperationsStackLen(), 0); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(PassThrough, DataSetMasterServer, DataSetMoreServer);

}  // namespace
}  // namespace varnoth::test
