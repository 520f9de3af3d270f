// The provider road on the private MariaDB, for every connection the
// activities run over: the resolver builds each row's statement over the
// join, the dataset runs it in the update transaction, and another session
// sees the result. A backend gives DataSet (the join, closed), Connection,
// Other, Act, ClearLog(), Statements() (the data statements as
// 'update "T" set "A" = ? [value]'), TransactionLines() ("start", "commit",
// "rollback"), ServerRows() and ExpectAtRest().
#pragma once

#include <gtest/gtest.h>

#include "platform/DataSetProvider.h"
#include "tests/components/DataSetRoadCases.h"

namespace varnoth::test {

template <class Backend>
class DataSetResolver : public Backend {
 protected:
  void SetUp() override {
    Backend::SetUp();
    if (this->IsSkipped() || this->HasFatalFailure()) return;
    this->DataSet->Open();
    // The server's flags: the key is written and searched by, the task's
    // description only searched by (it belongs to the joined table).
    this->DataSet->FieldByName("Id")->SetProviderFlags(pfInUpdate | pfInWhere | pfInKey);
    this->DataSet->FieldByName("TaskDesc")->SetProviderFlags(pfInWhere);
    Provider.SetDataSet(this->DataSet);
    this->ClearLog();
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
  // The activities table's name as the resolver quotes it.
  String T() const { return "\"" + this->Act + "\""; }

  TDataSetProvider Provider{nullptr};
};

TYPED_TEST_SUITE_P(DataSetResolver);

// Each update mode's statement and the table afterwards (the table of cases
// is shared with the other connections the road runs over).
TYPED_TEST_P(DataSetResolver, EachModeSendsItsStatementAndTheServerTakesIt) {
  for (const road::ModeCase& c : road::ModeCases()) {
    SCOPED_TRACE(c.Name);
    this->Provider.SetUpdateMode(c.Mode);
    this->DataSet->FieldByName("TaskDesc")->SetProviderFlags(c.LookupFlags);
    auto delta = road::NewDelta();
    delta->AddRow(c.Status, c.Old, c.New);
    this->ClearLog();
    EXPECT_EQ(this->Apply(*delta, 0), 0) << this->Errors();
    EXPECT_EQ(this->Statements(), std::vector<String>{road::WithTable(c.Statement, this->T())});
    EXPECT_EQ(this->TransactionLines(), (std::vector<String>{"start", "commit"}));
    EXPECT_EQ(this->ServerRows(), c.After);
    // Back to the two rows for the next case.
    this->Other.Query("DELETE FROM " + this->Act);
    this->Other.Query("INSERT INTO " + this->Act + " VALUES " + road::SeedRows());
  }
  this->ExpectAtRest();
}

// A failing row is that row's error; MaxErrors decides the transaction.
TYPED_TEST_P(DataSetResolver, AFailingRowIsItsErrorAndMaxErrorsDecidesTheTransaction) {
  this->Provider.SetUpdateMode(upWhereChanged);
  for (const road::FailingRowCase& c : road::FailingRowCases()) {
    SCOPED_TRACE(::testing::Message() << c.MaxErrors << (c.Refused ? " refused" : " changed meanwhile"));
    this->Other.Query("UPDATE " + this->Act + " SET Subject = 'Design' WHERE Id = 'a1'");
    this->Other.Query("UPDATE " + this->Act + " SET Subject = 'Other' WHERE Id = 'a2'");
    auto delta = road::FailingRowDelta(c);
    this->ClearLog();
    EXPECT_EQ(this->Apply(*delta, c.MaxErrors), 1);
    ASSERT_EQ(this->Provider.Errors().size(), 1u);
    EXPECT_EQ(this->Provider.Errors()[0].RecNo, 2);
    if (c.Refused) {
      EXPECT_NE(this->Provider.Errors()[0].Message.find("Duplicate entry 'a2'"), String::npos) << this->Errors();
    } else {
      EXPECT_EQ(this->Provider.Errors()[0].Message, "Record not found or changed by another user");
      ASSERT_EQ(this->Statements().size(), 2u);
      EXPECT_EQ(this->Statements()[1],
                "update " + this->T() + R"( set "Subject" = ? where "Subject" = ? and "Id" = ? [Review v2, Review, a2])");
    }
    EXPECT_EQ(this->TransactionLines(), (std::vector<String>{"start", c.Transaction}));
    EXPECT_EQ(this->ServerRows(), c.After);
  }
}

// Inside the caller's transaction the resolver neither starts nor ends one.
TYPED_TEST_P(DataSetResolver, TheCallersTransactionStaysOpen) {
  this->Connection->StartTransaction();
  auto delta = road::NewDelta();
  delta->AddRow(usDeleted, road::OldA1(), {road::u, road::u, road::u, road::u, road::u, road::u, road::u});
  this->Provider.SetUpdateMode(upWhereKeyOnly);
  this->ClearLog();
  EXPECT_EQ(this->Apply(*delta, 0), 0);
  EXPECT_EQ(this->TransactionLines(), std::vector<String>{});
  EXPECT_EQ(this->ServerRows(), "a1,Design,2.5,NULL,0|a2,Review,1,first,1") << "not committed yet";
  this->Connection->Commit();
  EXPECT_EQ(this->ServerRows(), "a2,Review,1,first,1");
}

// The dataset's own update text takes the row: OLD_ in any case is the old
// value, other names the new value or, when the client left the field
// alone, the old one; nothing is generated.
TYPED_TEST_P(DataSetResolver, SQLUpdateWithOldNamesInAnyCase) {
  this->DataSet->SQLUpdate().SetText("UPDATE " + this->Act +
                                     " SET \"Subject\" = :Subject, \"Notes\" = :notes, \"Status\" = :Status"
                                     " WHERE \"Id\" = :old_ID AND \"Subject\" = :Old_Subject AND \"Status\" = :OLD_status");
  auto delta = road::NewDelta();
  delta->AddRow(usModified, road::OldA2(), {"it's ? -- :1", road::u, road::u, road::u, road::u, road::u, 5});
  this->ClearLog();
  EXPECT_EQ(this->Apply(*delta, 0), 0) << this->Errors();
  ASSERT_EQ(this->Statements().size(), 1u);
  EXPECT_EQ(this->Statements()[0], "UPDATE " + this->Act +
                                       " SET \"Subject\" = ?, \"Notes\" = ?, \"Status\" = ?"
                                       " WHERE \"Id\" = ? AND \"Subject\" = ? AND \"Status\" = ? [it's ? -- :1, first, 5, a2, Review, 1]");
  EXPECT_EQ(this->ServerRows(), "a1,Design,2.5,NULL,0|a2,it's ? -- :1,1,first,5");
}

REGISTER_TYPED_TEST_SUITE_P(DataSetResolver, EachModeSendsItsStatementAndTheServerTakesIt,
                            AFailingRowIsItsErrorAndMaxErrorsDecidesTheTransaction, TheCallersTransactionStaysOpen,
                            SQLUpdateWithOldNamesInAnyCase);

}  // namespace varnoth::test
