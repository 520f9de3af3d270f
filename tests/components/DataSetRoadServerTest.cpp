// The provider road on the private MariaDB: the resolver builds each row's
// statement over the activities join, the dataset numbers its markers and
// runs it in the update transaction, and another session sees the result.
#include <gtest/gtest.h>

#include "platform/DataSetProvider.h"
#include "tests/components/DataSetRoadCases.h"
#include "tests/components/DataSetRoadFixture.h"
#include "tests/platform/DeltaFixture.h"

namespace varnoth::test {
namespace {

using road::NewDelta;
using road::OldA1;
using road::OldA2;
using road::u;

class DataSetRoadServer : public DataSetRoadFixture {
 protected:
  void SetUp() override {
    DataSetRoadFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    DataSet->Open();
    // The server's flags: the key is written and searched by, the task's
    // description only searched by (it belongs to the joined table).
    DataSet->FieldByName("Id")->SetProviderFlags(pfInUpdate | pfInWhere | pfInKey);
    DataSet->FieldByName("TaskDesc")->SetProviderFlags(pfInWhere);
    Provider.SetDataSet(DataSet);
    Server.Log.clear();
  }

  int Apply(TDataSet& Delta, int MaxErrors) {
    int errors = -1;
    Provider.ApplyUpdates(&Delta, MaxErrors, errors);
    return errors;
  }
  String Errors() const {
    String s;
    for (const TResolveError& e : Provider.Errors()) s += (s.empty() ? "" : "|") + IntToStr(e.RecNo) + ": " + e.Message;
    return s;
  }
  // What the session's transaction did, in order.
  std::vector<String> TransactionLines() const {
    std::vector<String> lines;
    for (const String& line : Server.Log)
      if (line == "start" || line == "commit" || line == "rollback") lines.push_back(line);
    return lines;
  }
  // The activities table's name as the resolver quotes it.
  String T() const { return "\"" + Act + "\""; }

  TDataSetProvider Provider{nullptr};
};

// Each update mode's statement and the table afterwards (the table of cases
// is shared with the other connections the road runs over).
TEST_F(DataSetRoadServer, EachModeSendsItsStatementAndTheServerTakesIt) {
  for (const road::ModeCase& c : road::ModeCases()) {
    SCOPED_TRACE(c.Name);
    Provider.SetUpdateMode(c.Mode);
    DataSet->FieldByName("TaskDesc")->SetProviderFlags(c.LookupFlags);
    auto delta = NewDelta();
    delta->AddRow(c.Status, c.Old, c.New);
    Server.Log.clear();
    EXPECT_EQ(Apply(*delta, 0), 0) << Errors();
    EXPECT_EQ(Statements(), std::vector<String>{road::WithTable(c.Statement, T())});
    EXPECT_EQ(TransactionLines(), (std::vector<String>{"start", "commit"}));
    EXPECT_EQ(ServerRows(), c.After);
    // Back to the two rows for the next case.
    Other.Query("DELETE FROM " + Act);
    Other.Query("INSERT INTO " + Act + " VALUES " + road::SeedRows());
  }
  EXPECT_EQ(Connection->ConnectCount(), 0);
}

// A failing row is that row's error; MaxErrors decides the transaction.
TEST_F(DataSetRoadServer, AFailingRowIsItsErrorAndMaxErrorsDecidesTheTransaction) {
  Provider.SetUpdateMode(upWhereChanged);
  for (const road::FailingRowCase& c : road::FailingRowCases()) {
    SCOPED_TRACE(::testing::Message() << c.MaxErrors << (c.Refused ? " refused" : " changed meanwhile"));
    Other.Query("UPDATE " + Act + " SET Subject = 'Design' WHERE Id = 'a1'");
    Other.Query("UPDATE " + Act + " SET Subject = 'Other' WHERE Id = 'a2'");
    auto delta = road::FailingRowDelta(c);
    Server.Log.clear();
    EXPECT_EQ(Apply(*delta, c.MaxErrors), 1);
    ASSERT_EQ(Provider.Errors().size(), 1u);
    EXPECT_EQ(Provider.Errors()[0].RecNo, 2);
    if (c.Refused) {
      EXPECT_NE(Provider.Errors()[0].Message.find("Duplicate entry 'a2'"), String::npos) << Errors();
    } else {
      EXPECT_EQ(Provider.Errors()[0].Message, "Record not found or changed by another user");
      ASSERT_EQ(Statements().size(), 2u);
      EXPECT_EQ(Statements()[1],
                "update " + T() + R"( set "Subject" = ? where "Subject" = ? and "Id" = ? [Review v2, Review, a2])");
    }
    EXPECT_EQ(TransactionLines(), (std::vector<String>{"start", c.Transaction}));
    EXPECT_EQ(ServerRows(), c.After);
  }
}

// Inside the caller's transaction the resolver neither starts nor ends one.
TEST_F(DataSetRoadServer, TheCallersTransactionStaysOpen) {
  Connection->StartTransaction();
  auto delta = NewDelta();
  delta->AddRow(usDeleted, OldA1(), {u, u, u, u, u, u, u});
  Provider.SetUpdateMode(upWhereKeyOnly);
  Server.Log.clear();
  EXPECT_EQ(Apply(*delta, 0), 0);
  EXPECT_EQ(TransactionLines(), std::vector<String>{});
  EXPECT_EQ(ServerRows(), "a1,Design,2.5,NULL,0|a2,Review,1,first,1") << "not committed yet";
  Connection->Commit();
  EXPECT_EQ(ServerRows(), "a2,Review,1,first,1");
}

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

// The dataset's own update text takes the row: OLD_ in any case is the old
// value, other names the new value or, when the client left the field
// alone, the old one; nothing is generated.
TEST_F(DataSetRoadServer, SQLUpdateWithOldNamesInAnyCase) {
  DataSet->SQLUpdate().SetText("UPDATE " + Act +
                               " SET \"Subject\" = :Subject, \"Notes\" = :notes, \"Status\" = :Status"
                               " WHERE \"Id\" = :old_ID AND \"Subject\" = :Old_Subject AND \"Status\" = :OLD_status");
  auto delta = NewDelta();
  delta->AddRow(usModified, OldA2(), {"it's ? -- :1", u, u, u, u, u, 5});
  Server.Log.clear();
  EXPECT_EQ(Apply(*delta, 0), 0) << Errors();
  ASSERT_EQ(Statements().size(), 1u);
  EXPECT_EQ(Statements()[0], "UPDATE " + Act +
                                 " SET \"Subject\" = ?, \"Notes\" = ?, \"Status\" = ?"
                                 " WHERE \"Id\" = ? AND \"Subject\" = ? AND \"Status\" = ? [it's ? -- :1, first, 5, a2, Review, 1]");
  EXPECT_EQ(ServerRows(), "a1,Design,2.5,NULL,0|a2,it's ? -- :1,1,first,5");
}

}  // namespace
}  // namespace varnoth::test
