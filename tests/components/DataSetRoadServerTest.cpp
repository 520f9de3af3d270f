// The provider road on the private MariaDB: the resolver builds each row's
// statement over the activities join, the dataset numbers its markers and
// runs it in the update transaction, and another session sees the result.
#include <gtest/gtest.h>

#include "platform/DataSetProvider.h"
#include "tests/components/DataSetResolverCases.h"
#include "tests/components/DataSetRoadCases.h"
#include "tests/components/DataSetRoadFixture.h"
#include "tests/platform/DeltaFixture.h"

namespace varnoth::test {
namespace {

using road::NewDelta;
using road::OldA2;
using road::u;

// The test provider's backend: statements and transaction lines from its log.
class DataSetRoadBackend : public DataSetRoadFixture {
 protected:
  void ClearLog() { Server.Log.clear(); }
  // What the session's transaction did, in order.
  std::vector<String> TransactionLines() const {
    std::vector<String> lines;
    for (const String& line : Server.Log)
      if (line == "start" || line == "commit" || line == "rollback") lines.push_back(line);
    return lines;
  }
  void ExpectAtRest() {
    EXPECT_EQ(Connection->ConnectCount(), 0);
    EXPECT_EQ(OperationsStackLen(), 0);
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(PassThrough, DataSetResolver, DataSetRoadBackend);

class DataSetRoadServer : public DataSetResolver<DataSetRoadBackend> {};

// The dataset's handler sees the delta first: uaApplied sends nothing, any
// other answer leaves the row to the generated statement.
TEST_F(DataSetRoadServer, OnUpdateRecordAppliedSendsNothing) {
  struct Case {
    TUpdateAction Action;
    size_t Sent;
    String After;
  };
  const Case cases[] = {
      {uaApplied, 0, "a1,Design,2.5,NULL,0|a2,Review,1,first,1"},
      {uaFail, 1, "a1,Design,2.5,NULL,0|a2,Review,1,gone?,1"},
  };
  Provider.SetUpdateMode(upWhereKeyOnly);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Action));
    std::vector<String> seen;
    DataSet->OnUpdateRecord = [&](TDataSet* Delta, TUpdateKind Kind, TUpdateAction& Action) {
      seen.push_back(IntToStr(int(Kind)) + " " + Delta->FieldByName("Id")->AsString());
      Action = c.Action;
    };
    auto delta = NewDelta();
    delta->AddRow(usModified, OldA2(), {u, u, "gone?", u, u, u, u});
    Server.Log.clear();
    EXPECT_EQ(Apply(*delta, 0), 0) << Errors();
    EXPECT_EQ(seen, std::vector<String>{"0 a2"});
    EXPECT_EQ(Statements().size(), c.Sent);
    EXPECT_EQ(ServerRows(), c.After);
  }
}

}  // namespace
}  // namespace varnoth::test
