// The dataset's editing side on the private MariaDB: cached updates applied
// in a transaction of their own, refreshing one record or the whole
// dataset, and the default values of a new record.
#include <gtest/gtest.h>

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
  std::vector<String> TransactionLines() const {
    std::vector<String> lines;
    for (const String& line : Server.Log)
      if (line == "start" || line == "commit" || line == "rollback" || line == "commit retaining") lines.push_back(line);
    return lines;
  }
};

// Cached updates applied in a transaction of the apply's own or the
// caller's, by the shared table of cases.
TEST_F(DataSetEditServer, ApplyUpdatesInItsOwnTransaction) {
  for (const road::OwnTransactionCase& c : road::OwnTransactionCases()) {
    SCOPED_TRACE(c.Name);
    Connection->Multiple = c.Multiple;
    Connection->Options()->SetDisconnectedMode(c.Disconnected);
    DataSet->SetAutoCommit(c.AutoCommit);
    DataSet->SetCachedUpdates(true);
    DataSet->SetLockMode(c.Lock ? lmPessimistic : lmNone);
    DataSet->Open();
    ASSERT_EQ(Connection->InTransaction(), c.Multiple && !c.Disconnected) << "reading keeps the transaction it took";
    Server.Log.clear();
    DataSet->Edit();
    DataSet->FieldByName("Subject")->SetAsString("Design v2");
    DataSet->Post();
    DataSet->Append();
    DataSet->FieldByName("Id")->SetAsString(c.SecondFails ? "a2" : "a3");
    DataSet->FieldByName("Subject")->SetAsString("New");
    DataSet->Post();
    EXPECT_EQ(Statements().size(), 0u) << "cached until applied";
    const String error = RaisedMessage([&] { DataSet->ApplyUpdates(); });
    EXPECT_EQ(error.empty(), c.Error.empty()) << error;
    EXPECT_NE(error.find(c.Error), String::npos) << error;
    EXPECT_EQ(DataSet->AutoCommit(), c.AutoCommit);
    EXPECT_EQ(TransactionLines(), c.Transaction);
    EXPECT_EQ(ServerRows(), c.After);
    if (Connection->InTransaction()) Connection->Rollback();
    DataSet->Close();
    DataSet->SetCachedUpdates(false);
    Other.Query("DELETE FROM " + Act);
    Other.Query("INSERT INTO " + Act + " VALUES " + road::SeedRows());
  }
  EXPECT_EQ(OperationsStackLen(), 0);
}

// RefreshRecord by the state it finds: browse and edit read the server's
// row (an edit is cancelled first), insert only cancels, and a row gone
// on the server is dropped only with RemoveOnRefresh.
TEST_F(DataSetEditServer, RefreshRecordByState) {
  DataSet->Open();
  Other.Query("UPDATE " + Act + " SET Subject = 'Design (other)' WHERE Id = 'a1'");
  DataSet->RefreshRecord();
  EXPECT_EQ(Current(), "a1,Design (other)");
  EXPECT_EQ(DataSet->RowsAffected(), 1);

  Other.Query("UPDATE " + Act + " SET Subject = 'again' WHERE Id = 'a1'");
  DataSet->Edit();
  DataSet->FieldByName("Subject")->SetAsString("mine");
  DataSet->RefreshRecord();
  EXPECT_EQ(DataSet->State(), dsBrowse);
  EXPECT_EQ(Current(), "a1,again");

  DataSet->Append();
  Server.Log.clear();
  DataSet->RefreshRecord();
  EXPECT_EQ(DataSet->State(), dsBrowse);
  EXPECT_EQ(DataSet->RecordCount(), 2);
  EXPECT_EQ(Executed().size(), 0u) << "an insert is only cancelled";

  Other.Query("DELETE FROM " + Act + " WHERE Id = 'a2'");
  DataSet->Last();
  DataSet->Options().SetStrictUpdate(false);  // a refresh that finds nothing is no error here
  DataSet->Options().SetRemoveOnRefresh(false);
  DataSet->RefreshRecord();
  EXPECT_EQ(DataSet->RowsAffected(), 0);
  EXPECT_EQ(DataSet->RecordCount(), 2) << "kept without RemoveOnRefresh";
  EXPECT_EQ(Current(), "a2,Review");
  DataSet->Options().SetRemoveOnRefresh(true);  // the default
  DataSet->RefreshRecord();
  EXPECT_EQ(DataSet->RecordCount(), 1);
  EXPECT_EQ(Current(), "a1,again");
  EXPECT_EQ(Connection->ConnectCount(), 0);
}

// Refresh comes back to the same key wherever it now stands, or to the
// first record when that key is gone.
TEST_F(DataSetEditServer, RefreshKeepsTheKeyOrGoesFirst) {
  DataSet->Open();
  DataSet->Last();
  ASSERT_EQ(Current(), "a2,Review");
  Other.Query("INSERT INTO " + Act + " VALUES ('a0', 'Earlier', 1, NULL, 't1', 0)");
  DataSet->Refresh();
  EXPECT_EQ(Current(), "a2,Review");
  EXPECT_EQ(DataSet->RecNo(), 3);
  Other.Query("DELETE FROM " + Act + " WHERE Id = 'a2'");
  DataSet->Refresh();
  EXPECT_EQ(Current(), "a0,Earlier");
  EXPECT_EQ(DataSet->RecordCount(), 2);
  EXPECT_EQ(OperationsStackLen(), 0);
}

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
