/*
 * Drives TDataSetProvider.ApplyUpdates over delta rows against TResolverTarget, which records each
 * SQL statement with its parameters, and each transaction or PSUpdateRecord call, in place of
 * running them. The tests fix the SQL built for each update kind and update mode, the per-row
 * error rules, how MaxErrors chooses between commit and rollback and where the walk stops, the key
 * fallback to PSGetKeyFields, the command-text option, and how the provider forgets a freed
 * dataset.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/DataSetProvider.h"
#include "platform/Params.h"
#include "tests/platform/DeltaFixture.h"

namespace varnoth {
namespace {

using testing::TDeltaDataSet;
using testing::TVectorDataSet;

struct TExecuted {
  String SQL;
  std::vector<String> Names;
  std::vector<Variant> Values;
};

// The provider's dataset: records what the resolver asks of its PS* slots.
class TResolverTarget : public TVectorDataSet {
 public:
  TResolverTarget() {
    FieldDefs().Add("K", ftInteger);
    FieldDefs().Add("A", ftString, 20);
    FieldDefs().Add("N", ftString, 20);
    Open();
    // K carries pfInKey, which makes it the only key column the provider sees.
    FieldByName("K")->SetProviderFlags(pfInKey | pfInWhere | pfInUpdate);
  }
  ~TResolverTarget() override {
    Destroying();
    if (Active()) Close();
  }

  String Table = "T";
  String KeyFields;
  bool InTransaction = false;
  bool AppliesItself = false;
  // Rows affected per statement; may raise.
  std::function<int(const TExecuted&)> Answer = [](const TExecuted&) { return 1; };
  std::vector<TExecuted> Executed;
  std::vector<String> Calls;

  int PSExecuteStatement(const String& ASQL, TParams* AParams) override {
    TExecuted e{ASQL, {}, {}};
    for (int i = 0; i < AParams->Count(); ++i) {
      e.Names.push_back(AParams->Items(i)->Name());
      e.Values.push_back(AParams->Items(i)->Value());
      EXPECT_EQ(AParams->Items(i)->ParamType(), ptInput);
    }
    Executed.push_back(e);
    return Answer(e);
  }
  using TVectorDataSet::PSExecuteStatement;
  String PSGetTableName() override { return Table; }
  String PSGetKeyFields() override { return KeyFields; }
  bool PSInTransaction() override { return InTransaction; }
  void PSStartTransaction() override { Calls.push_back("start"); }
  void PSEndTransaction(bool Commit) override { Calls.push_back(Commit ? "commit" : "rollback"); }
  // Returning true tells the provider the row is done, so no SQL is built for it.
  bool PSUpdateRecord(TUpdateKind Kind, TDataSet* Delta) override {
    Calls.push_back("record " + IntToStr(static_cast<int>(Kind)) + " " + Delta->FieldByName("A")->AsString());
    return AppliesItself;
  }
  void PSSetCommandText(const String& Text) override { Calls.push_back("text " + Text); }
};

std::vector<testing::TDeltaColumn> Columns() { return {{"K", ftInteger}, {"A", ftString, 20}, {"N", ftString, 20}}; }

struct StatementCase {
  const char* Name;
  TUpdateMode Mode;
  TUpdateStatus Status;
  std::vector<Variant> Old, New;
  String SQL;
  std::vector<Variant> Values;
};

TEST(DataSetProvider, BuildsOneStatementPerRowByKindAndUpdateMode) {
  const Variant u = Unassigned();
  // Old holds the row's original values and New only the changed ones, with Unassigned for
  // untouched columns. Under upWhereAll every old column joins the WHERE, and the null N becomes
  // "is null" with no parameter, so the values are y, 1, x. upWhereChanged keeps the key plus the
  // changed columns, and an insert lists only the assigned new columns.
  const std::vector<StatementCase> cases = {
      {"update all", upWhereAll, usModified, {1, "x", Null()}, {u, "y", u},
       R"(update "T" set "A" = ? where "K" = ? and "A" = ? and "N" is null)", {"y", 1, "x"}},
      {"update changed", upWhereChanged, usModified, {1, "x", Null()}, {u, "y", u},
       R"(update "T" set "A" = ? where "K" = ? and "A" = ?)", {"y", 1, "x"}},
      {"update key only", upWhereKeyOnly, usModified, {1, "x", Null()}, {u, "y", u},
       R"(update "T" set "A" = ? where "K" = ?)", {"y", 1}},
      {"update to null", upWhereKeyOnly, usModified, {1, "x", "m"}, {u, Null(), u},
       R"(update "T" set "A" = ? where "K" = ?)", {Null(), 1}},
      {"key change", upWhereKeyOnly, usModified, {1, "x", Null()}, {7, u, u},
       R"(update "T" set "K" = ? where "K" = ?)", {7, 1}},
      {"delete all", upWhereAll, usDeleted, {1, "x", Null()}, {u, u, u},
       R"(delete from "T" where "K" = ? and "A" = ? and "N" is null)", {1, "x"}},
      {"delete key only", upWhereKeyOnly, usDeleted, {1, "x", Null()}, {u, u, u},
       R"(delete from "T" where "K" = ?)", {1}},
      {"insert", upWhereAll, usInserted, {u, u, u}, {2, "z", u},
       R"(insert into "T" ("K", "A") values (?, ?))", {2, "z"}},
  };
  for (const StatementCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TResolverTarget target;
    TDataSetProvider provider(nullptr);
    provider.SetDataSet(&target);
    provider.SetUpdateMode(c.Mode);
    TDeltaDataSet delta(Columns());
    delta.AddRow(c.Status, c.Old, c.New);
    int errors = -1;
    // With MaxErrors 0 any failed row would show up in errors.
    provider.ApplyUpdates(&delta, 0, errors);
    EXPECT_EQ(errors, 0);
    ASSERT_EQ(target.Executed.size(), 1u);
    EXPECT_EQ(target.Executed[0].SQL, c.SQL);
    ASSERT_EQ(target.Executed[0].Values.size(), c.Values.size());
    for (std::size_t i = 0; i < c.Values.size(); ++i) {
      EXPECT_TRUE(VarSameValue(target.Executed[0].Values[i], c.Values[i])) << i;
    }
  }
}

TEST(DataSetProvider, OffersEachRowFirstAndPassesOverRowsWithNothingToWrite) {
  TResolverTarget target;
  TDataSetProvider provider(nullptr);
  provider.SetDataSet(&target);
  TDeltaDataSet delta(Columns());
  const Variant u = Unassigned();
  delta.AddRow(usUnmodified, {1, "a", Null()}, {u, u, u});
  delta.AddRow(usModified, {2, "b", Null()}, {u, u, u});  // nothing changed
  delta.AddRow(usInserted, {u, u, u}, {3, "c", u});
  int errors = -1;
  provider.ApplyUpdates(&delta, -1, errors);
  // The unmodified row is never offered. The modified row with no changed value is offered as kind
  // 0 but produces no SQL. The insert is offered as kind 1 and then executed with K and A.
  EXPECT_EQ(target.Calls, (std::vector<String>{"start", "record 0 b", "record 1 c", "commit"}));
  ASSERT_EQ(target.Executed.size(), 1u);
  EXPECT_EQ(target.Executed[0].Names, (std::vector<String>{"K", "A"}));

  target.Calls.clear();
  target.Executed.clear();
  // When PSUpdateRecord reports the row as applied, no statement runs, leaving start, two records
  // and commit.
  target.AppliesItself = true;
  provider.ApplyUpdates(&delta, -1, errors);
  EXPECT_TRUE(target.Executed.empty());
  EXPECT_EQ(target.Calls.size(), 4u);
}

TEST(DataSetProvider, ZeroRowsOrARaisedStatementIsThatRowsError) {
  TResolverTarget target;
  TDataSetProvider provider(nullptr);
  provider.SetDataSet(&target);
  // Every statement affects 0 rows, and the insert of "boom" raises instead.
  target.Answer = [](const TExecuted& e) -> int {
    if (e.SQL.rfind("insert", 0) == 0 && VarSameValue(e.Values[1], "boom")) throw EDatabaseError("Duplicate entry");
    return 0;
  };
  TDeltaDataSet delta(Columns());
  const Variant u = Unassigned();
  delta.AddRow(usModified, {1, "a", Null()}, {u, "b", u});
  delta.AddRow(usInserted, {u, u, u}, {2, "c", u});  // 0 rows from an insert is no error
  delta.AddRow(usDeleted, {3, "d", Null()}, {u, u, u});
  delta.AddRow(usInserted, {u, u, u}, {9, "boom", u});
  int errors = -1;
  provider.ApplyUpdates(&delta, -1, errors);
  // The update and the delete fail because they affect 0 rows, and the failing insert fails
  // through its exception. The zero-row insert is not counted, and with MaxErrors -1 the
  // transaction still commits.
  EXPECT_EQ(errors, 3);
  ASSERT_EQ(provider.Errors().size(), 3u);
  EXPECT_EQ(provider.Errors()[0].RecNo, 1);
  EXPECT_EQ(provider.Errors()[0].Message, SRecordChangedOrNotFound);
  EXPECT_EQ(provider.Errors()[1].RecNo, 3);
  EXPECT_EQ(provider.Errors()[1].UpdateKind, TUpdateKind::ukDelete);
  EXPECT_EQ(provider.Errors()[2].Message, "Duplicate entry");
  EXPECT_EQ(target.Calls.back(), "commit");
}

// MaxErrors -1 has no limit, and 1 tolerates the one failure; both run all three and commit.
// MaxErrors 0 stops right after the failing second row and rolls back. When a transaction is
// already open, the provider neither starts nor ends one.
TEST(DataSetProvider, MaxErrorsDecidesCommitAndWhereTheWalkStops) {
  struct Case {
    int MaxErrors;
    bool InTransaction;
    std::vector<String> Ends;
    std::size_t Run;
  };
  // Three updates; the second finds no row.
  const std::vector<Case> cases = {
      {-1, false, {"start", "commit"}, 3},
      {0, false, {"start", "rollback"}, 2},
      {1, false, {"start", "commit"}, 3},
      {0, true, {}, 2},  // the caller's transaction is left to the caller
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.MaxErrors);
    TResolverTarget target;
    target.InTransaction = c.InTransaction;
    // In "set A = ? where K = ?", Values[1] is the key, so row 2 is the one that finds nothing.
    target.Answer = [](const TExecuted& e) { return VarSameValue(e.Values[1], 2) ? 0 : 1; };
    TDataSetProvider provider(nullptr);
    provider.SetDataSet(&target);
    provider.SetUpdateMode(upWhereKeyOnly);
    TDeltaDataSet delta(Columns());
    const Variant u = Unassigned();
    for (int k = 1; k <= 3; ++k) delta.AddRow(usModified, {k, "a", Null()}, {u, "b", u});
    int errors = -1;
    provider.ApplyUpdates(&delta, c.MaxErrors, errors);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(target.Executed.size(), c.Run);
    std::vector<String> ends;
    for (const String& s : target.Calls)
      if (s.rfind("record", 0) != 0) ends.push_back(s);
    EXPECT_EQ(ends, c.Ends);
  }
}

TEST(DataSetProvider, KeysFallBackToTheDataSetAndNamesAreQuotedPartByPart) {
  TResolverTarget target;
  // Without pfInKey on K the provider falls back to PSGetKeyFields, here A;N. The dotted table
  // name is quoted part by part.
  target.FieldByName("K")->SetProviderFlags(pfInWhere | pfInUpdate);
  target.KeyFields = "A;N";
  target.Table = "db.T";
  TDataSetProvider provider(nullptr);
  provider.SetDataSet(&target);
  provider.SetUpdateMode(upWhereKeyOnly);
  TDeltaDataSet delta(Columns());
  const Variant u = Unassigned();
  delta.AddRow(usDeleted, {1, "x", "y"}, {u, u, u});
  int errors = -1;
  provider.ApplyUpdates(&delta, 0, errors);
  ASSERT_EQ(target.Executed.size(), 1u);
  EXPECT_EQ(target.Executed[0].SQL, R"(delete from "db"."T" where "A" = ? and "N" = ?)");

  // No key at all: the row fails rather than touching every row.
  target.KeyFields.clear();
  target.Executed.clear();
  // Without any key the statement would have no WHERE condition, so the row fails with
  // SNoRowCondition and nothing runs.
  provider.ApplyUpdates(&delta, -1, errors);
  EXPECT_TRUE(target.Executed.empty());
  ASSERT_EQ(errors, 1);
  EXPECT_EQ(provider.Errors()[0].Message, SNoRowCondition);
}

TEST(DataSetProvider, ClientCommandTextNeedsTheOption) {
  TResolverTarget target;
  TDataSetProvider provider(nullptr);
  provider.SetDataSet(&target);
  try {
    provider.SetCommandText("select 1");
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), SCommandTextNotAllowed);
  }
  // An empty text is accepted even without the option, and it does not reach the dataset.
  provider.SetCommandText("");
  EXPECT_TRUE(target.Calls.empty());
  provider.SetOptions(poAllowCommandText);
  provider.SetCommandText("select 2");
  EXPECT_EQ(target.Calls, (std::vector<String>{"text select 2"}));
}

TEST(DataSetProvider, ForgetsAFreedDataSet) {
  TDataSetProvider provider(nullptr);
  {
    TResolverTarget target;
    provider.SetDataSet(&target);
  }
  // The provider clears its pointer when the dataset is destroyed, and ApplyUpdates then raises
  // EDatabaseError.
  EXPECT_EQ(provider.DataSet(), nullptr);
  TDeltaDataSet delta(Columns());
  int errors = 0;
  EXPECT_THROW(provider.ApplyUpdates(&delta, 0, errors), EDatabaseError);
}

// The pointer form of PSExecuteStatement: null is the first form, else the second.
TEST(DataSetProvider, PointerFormOfExecuteStatementDispatches) {
  struct TForms : TVectorDataSet {
    std::vector<int> Forms;
    int PSExecuteStatement(const String&, TParams*) override {
      Forms.push_back(1);
      return 5;
    }
    int PSExecuteStatement(const String&, TParams*, TDataSet*& ResultSet) override {
      Forms.push_back(2);
      ResultSet = this;
      return 6;
    }
    using TVectorDataSet::PSExecuteStatement;
  } ds;
  TParams params;
  // The void* points at the TDataSet* slot that the second form fills in.
  EXPECT_EQ(ds.PSExecuteStatement("x", &params, static_cast<void*>(nullptr)), 5);
  TDataSet* result = nullptr;
  EXPECT_EQ(ds.PSExecuteStatement("x", &params, static_cast<void*>(&result)), 6);
  EXPECT_EQ(result, &ds);
  EXPECT_EQ(ds.Forms, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace varnoth
