// The provider road on the private MariaDB: the resolver builds each row's
// statement over the activities join, the dataset numbers its markers and
// runs it in the update transaction, and another session sees the result.
#include <gtest/gtest.h>

#include "platform/DataSetProvider.h"
#include "tests/components/DataSetRoadFixture.h"
#include "tests/platform/DeltaFixture.h"

namespace varnoth::test {
namespace {

using varnoth::testing::TDeltaDataSet;

const Variant u = Unassigned();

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

  // The client's delta over every column of the query.
  static std::unique_ptr<TDeltaDataSet> NewDelta() {
    return std::make_unique<TDeltaDataSet>(std::vector<testing::TDeltaColumn>{{"Subject", ftString, 160},
                                                                               {"Hours", ftFloat},
                                                                               {"Notes", ftString, 200},
                                                                               {"Project_Task_Id", ftString, 10},
                                                                               {"Id", ftString, 10},
                                                                               {"TaskDesc", ftString, 200},
                                                                               {"Status", ftInteger}});
  }
  // Old values of the two rows as they stand on the server.
  static std::vector<Variant> OldA1() { return {"Design", 2.5, Null(), "t1", "a1", "Task one", 0}; }
  static std::vector<Variant> OldA2() { return {"Review", 1.0, "first", "t2", "a2", "Task two", 1}; }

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

struct RoadCase {
  const char* Name;
  TUpdateMode Mode;
  TProviderFlags LookupFlags;
  TUpdateStatus Status;
  std::vector<Variant> Old, New;
  String Statement;  // with "%T" for the table
  String After;      // the table as another user reads it after the commit
};

String WithTable(String Text, const String& Table) {
  for (size_t at = Text.find("%T"); at != String::npos; at = Text.find("%T", at + Table.size()))
    Text.replace(at, 2, Table);
  return Text;
}

// One row per case: the statement sent (markers and values in marker order,
// a NULL old value as "is null" without a marker, the joined column neither
// written nor searched by unless its flags say so) and the table afterwards.
TEST_F(DataSetRoadServer, EachModeSendsItsStatementAndTheServerTakesIt) {
  const String a2Rest = "a2,Review,1,first,1";
  const std::vector<RoadCase> cases = {
      {"key only: set the changed field, find by the key", upWhereKeyOnly, pfInWhere, usModified, OldA1(),
       {"Design v2", u, u, u, u, u, u},
       R"(update %T set "Subject" = ? where "Id" = ? [Design v2, a1])",
       "a1,Design v2,2.5,NULL,0|" + a2Rest},
      {"all: every searchable column, the null one as is null", upWhereAll, 0, usModified, OldA1(),
       {u, 3.0, u, u, u, u, 2},
       R"(update %T set "Hours" = ?, "Status" = ? where "Subject" = ? and "Hours" = ? and "Notes" is null and )"
       R"("Project_Task_Id" = ? and "Id" = ? and "Status" = ? [3, 2, Design, 2.5, t1, a1, 0])",
       "a1,Design,3,NULL,2|" + a2Rest},
      {"changed: the key and the changed fields, a field set to null", upWhereChanged, pfInWhere, usModified, OldA2(),
       {u, u, Null(), u, u, u, u},
       R"(update %T set "Notes" = ? where "Notes" = ? and "Id" = ? [, first, a2])",
       "a1,Design,2.5,NULL,0|a2,Review,1,NULL,1"},
      {"insert: the fields given a value, held verbatim", upWhereKeyOnly, pfInWhere, usInserted,
       {u, u, u, u, u, u, u},
       {"what? it's -- :1", 0.5, "/* ? */ \"q\"", "t1", "a3", u, 3},
       R"(insert into %T ("Subject", "Hours", "Notes", "Project_Task_Id", "Id", "Status") values (?, ?, ?, ?, ?, ?) )"
       R"([what? it's -- :1, 0.5, /* ? */ "q", t1, a3, 3])",
       "a1,Design,2.5,NULL,0|" + a2Rest + "|a3,what? it's -- :1,0.5,/* ? */ \"q\",3"},
      {"delete by the key", upWhereKeyOnly, pfInWhere, usDeleted, OldA2(), {u, u, u, u, u, u, u},
       R"(delete from %T where "Id" = ? [a2])", "a1,Design,2.5,NULL,0"},
      {"delete by every column, the null one as is null", upWhereAll, 0, usDeleted, OldA1(), {u, u, u, u, u, u, u},
       R"(delete from %T where "Subject" = ? and "Hours" = ? and "Notes" is null and "Project_Task_Id" = ? and )"
       R"("Id" = ? and "Status" = ? [Design, 2.5, t1, a1, 0])",
       a2Rest},
  };
  for (const RoadCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Provider.SetUpdateMode(c.Mode);
    DataSet->FieldByName("TaskDesc")->SetProviderFlags(c.LookupFlags);
    auto delta = NewDelta();
    delta->AddRow(c.Status, c.Old, c.New);
    Server.Log.clear();
    EXPECT_EQ(Apply(*delta, 0), 0) << Errors();
    EXPECT_EQ(Statements(), std::vector<String>{WithTable(c.Statement, T())});
    EXPECT_EQ(TransactionLines(), (std::vector<String>{"start", "commit"}));
    EXPECT_EQ(ServerRows(), c.After);
    // Back to the two rows for the next case.
    Other.Query("DELETE FROM " + Act);
    Other.Query("INSERT INTO " + Act + " VALUES ('a1', 'Design', 2.5, NULL, 't1', 0), ('a2', 'Review', 1, 'first', 't2', 1)");
  }
  EXPECT_EQ(Connection->ConnectCount(), 0);
}

// A row another user changed in between finds nothing, and a row the
// server refuses raises: either is that row's error, and MaxErrors decides
// whether the transaction with the other rows commits.
TEST_F(DataSetRoadServer, AFailingRowIsItsErrorAndMaxErrorsDecidesTheTransaction) {
  struct Case {
    int MaxErrors;
    bool Refused;  // the second row inserts a key that exists, else it changes a row changed meanwhile
    const char* Transaction;
    String After;
  };
  const Case cases[] = {
      {0, false, "rollback", "a1,Design,2.5,NULL,0|a2,Other,1,first,1"},
      {1, false, "commit", "a1,Design v2,2.5,NULL,0|a2,Other,1,first,1"},
      {-1, false, "commit", "a1,Design v2,2.5,NULL,0|a2,Other,1,first,1"},
      {0, true, "rollback", "a1,Design,2.5,NULL,0|a2,Other,1,first,1"},
      {1, true, "commit", "a1,Design v2,2.5,NULL,0|a2,Other,1,first,1"},
  };
  Provider.SetUpdateMode(upWhereChanged);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.MaxErrors << (c.Refused ? " refused" : " changed meanwhile"));
    Other.Query("UPDATE " + Act + " SET Subject = 'Design' WHERE Id = 'a1'");
    Other.Query("UPDATE " + Act + " SET Subject = 'Other' WHERE Id = 'a2'");
    auto delta = NewDelta();
    delta->AddRow(usModified, OldA1(), {"Design v2", u, u, u, u, u, u});
    if (c.Refused)
      delta->AddRow(usInserted, {u, u, u, u, u, u, u}, {"again", u, u, u, "a2", u, u});
    else
      delta->AddRow(usModified, OldA2(), {"Review v2", u, u, u, u, u, u});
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
