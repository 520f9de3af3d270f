// The dataset updater: immediate changes forwarded to it, the per-record
// apply step with its two handlers, batching, and the cached-updates
// operations of the dataset.
#include <gtest/gtest.h>

#include "core/MemDS.h"
#include "tests/core/MemDSFixture.h"

namespace varnoth::test {
namespace {

// Records what the dataset asks of it; a Perform can be told to fail.
class RecordingUpdater : public TDataSetUpdater {
 public:
  using TDataSetUpdater::TDataSetUpdater;
  // Each Perform override only logs its kind and applies Fail. None of them touch any data.
  bool PerformAppend() override { return Perform("append"); }
  bool PerformUpdate() override { return Perform("update"); }
  bool PerformDelete() override { return Perform("delete"); }
  // With Batch set, the dataset treats each performed record as batched.
  bool BatchUpdate() override { return Batch; }
  // Never asking to flush early means "flush" appears in the log only when the dataset forces it.
  bool CanFlushBatch() override { return false; }
  void FlushBatch() override { Log.push_back("flush"); }

  // The call is logged before any throw, so a failing record still shows in Log.
  bool Perform(const char* what) {
    Log.push_back(what);
    if (Fail == 1) throw EDatabaseError("boom");
    if (Fail == 2) throw EConvertError("not a database error");
    return true;
  }

  std::vector<std::string> Log;
  int Fail = 0;  // 1: EDatabaseError, 2: another exception
  // Returned by BatchUpdate.
  bool Batch = false;
};

class RecordingService : public TDataSetService {
 public:
  using TDataSetService::TDataSetService;
  // Installs the recording updater whenever the dataset asks its service for one.
  void CreateDataSetUpdater() override { SetDataSetUpdater(new RecordingUpdater(this)); }
};

class UpdatesDataSet : public TestMemDataSet {
 public:
  using TestMemDataSet::TestMemDataSet;
  // Naming RecordingService here is what makes the static_cast in Updater valid: the service's
  // CreateDataSetUpdater always installs a RecordingUpdater.
  TDataSetServiceClass GetDataSetServiceClass() override { return DataSetServiceClassOf<RecordingService>(); }
  RecordingUpdater& Updater() {
    CheckDataSetService();
    return *static_cast<RecordingUpdater*>(DataSetService()->Updater());
  }
};

// Three rows (ID, NAME); the dataset borrows the store.
struct UpdatesFixture {
  explicit UpdatesFixture(bool cached = true) {
    // NAME holds up to 20 characters, and rows are "n1" to "n3" with IDs 1 to 3.
    Store = std::make_unique<MemDSStore>(std::vector<FieldSpec>{{"ID", dtInt32}, {"NAME", dtString, 20}});
    DS = std::make_unique<UpdatesDataSet>(nullptr);
    // The store stays owned by the fixture, so it must outlive the dataset.
    DS->SetIRecordSet(Store.get());
    Store->Open();
    // Rows go into the store directly, so they never pass through the dataset or its updater.
    for (int i = 1; i <= 3; ++i) Store->Add({Variant(i), Variant("n" + std::to_string(i))});
    DS->SetCachedUpdates(cached);  // after the rows: they are not changes
    DS->Open();
  }
  // The dataset goes before the store it borrows. Member order, with DS declared after Store,
  // would destroy it first as well, and the reset makes that explicit.
  ~UpdatesFixture() { DS.reset(); }

  RecordingUpdater& Updater() { return DS->Updater(); }
  // Edits the current row. With cached updates the change is only cached, and without them Post
  // forwards it to the updater.
  void EditName(const char* name) {
    DS->Edit();
    DS->FieldByName("NAME")->SetAsString(name);
    DS->Post();
  }

  std::unique_ptr<MemDSStore> Store;
  std::unique_ptr<UpdatesDataSet> DS;
};

// ---- immediate changes --------------------------------------------------------------------

TEST(MemDSUpdater, ImmediateChangesReachTheUpdaterUnlessLocal) {
  for (bool local : {false, true}) {
    SCOPED_TRACE(local ? "local" : "not local");
    UpdatesFixture fx(false);
    fx.DS->SetLocalUpdate(local);
    // The three changes are an edit of row 1, an append of ID 4 and a delete of the new first row,
    // so the store ends with 3 + 1 - 1 = 3 rows.
    fx.EditName("x");
    fx.DS->Append();
    fx.DS->FieldByName("ID")->SetAsInteger(4);
    fx.DS->Post();
    fx.DS->First();
    fx.DS->Delete();
    const std::vector<std::string> expected =
        local ? std::vector<std::string>{} : std::vector<std::string>{"update", "append", "delete"};
    // The log follows the order of the changes. A local update changes the store without calling
    // the updater at all.
    EXPECT_EQ(fx.Updater().Log, expected);
    EXPECT_EQ(fx.Store->RecordCount(), 3);  // the store changed either way
    EXPECT_EQ(fx.Store->LocalUpdate(), local);
  }
}

TEST(MemDSUpdater, DeferredPostThenPostIsAnUpdate) {
  UpdatesFixture fx(false);
  fx.DS->Append();
  fx.DS->FieldByName("ID")->SetAsInteger(9);
  // DeferredPost writes the append while the record stays editable, so NAME can be set without a
  // new Edit.
  fx.DS->DeferredPost();
  fx.DS->FieldByName("NAME")->SetAsString("later");
  // The record already exists by now, so this Post is logged as an update rather than a second
  // append.
  fx.DS->Post();
  EXPECT_EQ(fx.Updater().Log, (std::vector<std::string>{"append", "update"}));
}

TEST(MemDSUpdater, ImmediateFailurePassesToTheCallerAndKeepsModified) {
  UpdatesFixture fx(false);
  // PerformUpdate will throw EDatabaseError("boom") on the Post below.
  fx.Updater().Fail = 1;
  fx.DS->Edit();
  fx.DS->FieldByName("NAME")->SetAsString("x");
  EXPECT_THROW(fx.DS->Post(), EDatabaseError);
  // The failed Post leaves the record in dsEdit with its changes still marked, so the caller can
  // retry or cancel.
  EXPECT_EQ(fx.DS->State(), dsEdit);
  EXPECT_TRUE(fx.DS->Modified());
  fx.DS->Cancel();
}

// ---- the apply step -----------------------------------------------------------------------

enum class Outcome { Result, DatabaseError, AbortError };

struct ApplyCase {
  const char* What;
  bool HasHandler;
  TUpdateAction HandlerAction;
  bool DoNotRaise;
  Outcome Expect;
  TUpdateRecAction Result;
  bool UpdaterCalled;
};

// A handler that leaves uaFail raises "Update failed" unless the global switch is set, and then
// yields urFail. uaDefault hands the record to the updater. uaSkip, uaApplied and uaAbort each
// stop before the updater, and uaAbort raises EAbort.
TEST(MemDSApplyRecord, HandlerActionDecidesTheResult) {
  const ApplyCase cases[] = {
      {"no handler: the updater applies", false, uaFail, false, Outcome::Result, urApplied, true},
      {"handler leaves uaFail", true, uaFail, false, Outcome::DatabaseError, urFail, false},
      {"uaFail with the switch set", true, uaFail, true, Outcome::Result, urFail, false},
      {"uaDefault lets the updater work", true, uaDefault, false, Outcome::Result, urApplied, true},
      {"uaSkip", true, uaSkip, false, Outcome::Result, urSkip, false},
      {"uaApplied by the handler", true, uaApplied, false, Outcome::Result, urApplied, false},
      {"uaAbort", true, uaAbort, false, Outcome::AbortError, urAbort, false},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.What);
    // A fresh fixture per case gives exactly one modified row: row 1 changed to "changed".
    UpdatesFixture fx;
    fx.EditName("changed");
    std::vector<TUpdateKind> kinds;
    if (c.HasHandler)
      fx.DS->OnUpdateRecord = [&](TDataSet* ds, TUpdateKind kind, TUpdateAction& action) {
        kinds.push_back(kind);
        // Marking the dataset modified inside the handler checks that the apply step clears it
        // again, as the check after the apply shows.
        ds->SetModified(true);  // must not survive the apply step
        action = c.HandlerAction;
      };
    // The switch is global, so it is reset after the apply to keep later cases and tests on the
    // default.
    DoNotRaiseExcetionOnUaFail = c.DoNotRaise;
    try {
      fx.DS->ApplyUpdates();
      // Reaching this line means no exception, so the case must expect a result.
      EXPECT_EQ(c.Expect, Outcome::Result);
    } catch (const EAbort&) {
      EXPECT_EQ(c.Expect, Outcome::AbortError);
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(c.Expect, Outcome::DatabaseError);
      EXPECT_STREQ(e.what(), "Update failed");
    }
    DoNotRaiseExcetionOnUaFail = false;
    if (c.Expect == Outcome::Result) {
      // The result is compared only when ApplyUpdates returned. After an exception the test makes
      // no claim about it.
      EXPECT_EQ(fx.DS->InternalGetUpdateResult(), c.Result);
    }
    // The log is non-empty exactly when the updater's Perform was reached.
    EXPECT_EQ(!fx.Updater().Log.empty(), c.UpdaterCalled);
    EXPECT_FALSE(fx.DS->Modified());
    if (c.HasHandler) {
      // One modified row means the handler runs once, with ukModify.
      EXPECT_EQ(kinds, std::vector<TUpdateKind>{TUpdateKind::ukModify});
    }
  }
}

struct ErrorCase {
  const char* What;
  int Fail;                  // what the updater raises
  bool FailInHandler;        // "Update failed" from OnUpdateRecord instead
  TUpdateAction ErrorAction;
  Outcome Expect;
  const char* Message;       // of the error that reaches the caller
  TUpdateRecAction Result;
  bool ErrorHandlerCalled;
};

// OnUpdateError sees the action as uaFail, and what it sets decides the outcome. uaSkip and
// uaApplied swallow the error, uaFail re-raises the original "boom", and uaAbort turns it into
// EAbort. An EConvertError from the updater bypasses the handler and reaches the caller unchanged.
TEST(MemDSApplyRecord, UpdateErrorAnswersDatabaseErrorsOnly) {
  const ErrorCase cases[] = {
      {"uaSkip answers the failure", 1, false, uaSkip, Outcome::Result, "", urSkip, true},
      {"uaApplied answers the failure", 1, false, uaApplied, Outcome::Result, "", urApplied, true},
      {"uaFail re-raises it", 1, false, uaFail, Outcome::DatabaseError, "boom", urFail, true},
      {"uaAbort aborts", 1, false, uaAbort, Outcome::AbortError, "", urFail, true},
      {"\"Update failed\" can be answered", 0, true, uaSkip, Outcome::Result, "", urSkip, true},
      {"other errors pass unchanged", 2, false, uaSkip, Outcome::Result, "not a database error", urFail, false},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.What);
    UpdatesFixture fx;
    fx.EditName("changed");
    fx.Updater().Fail = c.Fail;
    // The handler leaves the action at uaFail, which produces the "Update failed" database error
    // that OnUpdateError is then asked to answer.
    if (c.FailInHandler) fx.DS->OnUpdateRecord = [](TDataSet*, TUpdateKind, TUpdateAction&) {};
    bool called = false, processingDuringHandler = true;
    // The value starts at something other than uaFail, so the check below proves the error handler
    // was given uaFail.
    TUpdateAction given = uaApplied;
    fx.DS->OnUpdateError = [&](TDataSet*, EDatabaseError&, TUpdateKind, TUpdateAction& action) {
      called = true;
      given = action;
      // Records whether the dataset reports cache processing while the error handler runs. The
      // test expects it not to.
      processingDuringHandler = fx.DS->InCacheProcessing();
      action = c.ErrorAction;
    };
    std::string message;
    try {
      fx.DS->ApplyUpdates();
    } catch (const EAbort&) {
      message = "abort";
    } catch (const Exception& e) {
      message = e.what();
    }
    if (c.Expect == Outcome::AbortError)
      EXPECT_EQ(message, "abort");
    else
      EXPECT_EQ(message, c.Message);
    EXPECT_EQ(called, c.ErrorHandlerCalled);
    if (called) {
      EXPECT_EQ(given, uaFail);  // the action as the first step left it
      EXPECT_FALSE(processingDuringHandler);
    }
    // After every outcome, including re-raised and aborted ones, the store must have left cache
    // processing.
    EXPECT_FALSE(fx.Store->InCacheProcessing());
    if (message.empty()) {
      EXPECT_EQ(fx.DS->InternalGetUpdateResult(), c.Result);
    }
  }
}

// Handler, then Perform, then batching; the last record and the end of the run flush.
TEST(MemDSApplyRecord, BatchesUntilTheLastRecordThenFlushes) {
  UpdatesFixture fx;
  fx.Updater().Batch = true;
  fx.EditName("a");
  // Rows 1 and 2 are edited to "a" and "b", and row 3 is deleted, so three records are applied in
  // order.
  fx.DS->Next();
  fx.EditName("b");
  fx.DS->Next();
  fx.DS->Delete();
  fx.DS->OnUpdateRecord = [&](TDataSet*, TUpdateKind, TUpdateAction& action) {
    fx.Updater().Log.push_back("handler");
    action = uaDefault;
  };
  fx.DS->ApplyUpdates();
  // Each record runs the handler and then its Perform. Because CanFlushBatch is false, nothing
  // flushes in between. The two flushes come from the last record and the end of the run.
  EXPECT_EQ(fx.Updater().Log, (std::vector<std::string>{"handler", "update", "handler", "update", "handler",
                                                        "delete", "flush", "flush"}));
  fx.DS->First();
  // UpdateResult reports the row's urApplied as uaApplied, and the second row shows the raw
  // urApplied.
  EXPECT_EQ(fx.DS->UpdateResult(), uaApplied);
  fx.DS->Next();
  EXPECT_EQ(fx.DS->InternalGetUpdateResult(), urApplied);
}

// ---- cached-updates operations ----------------------------------------------------------

TEST(MemDSCachedUpdates, WithoutCachedUpdatesTheOperationsRefuse) {
  UpdatesFixture fx(false);
  // Each cached-updates operation, including reading or setting UpdateRecordTypes, must raise the
  // same database error when cached updates are off.
  const std::vector<std::pair<const char*, std::function<void()>>> ops = {
      {"ApplyUpdates", [&] { fx.DS->ApplyUpdates(); }},
      {"CommitUpdates", [&] { fx.DS->CommitUpdates(); }},
      {"CancelUpdates", [&] { fx.DS->CancelUpdates(); }},
      {"RestoreUpdates", [&] { fx.DS->RestoreUpdates(); }},
      {"RevertRecord", [&] { fx.DS->RevertRecord(); }},
      {"UpdateRecordTypes", [&] { fx.DS->UpdateRecordTypes(); }},
      {"SetUpdateRecordTypes", [&] { fx.DS->SetUpdateRecordTypes(rtDeleted); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    try {
      op();
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Not in cached update mode");
    }
  }
  // UpdateStatus is the exception: it answers usUnmodified instead of raising.
  EXPECT_EQ(fx.DS->UpdateStatus(), usUnmodified);
  EXPECT_THROW(fx.DS->SetCachedUpdates(true), EDatabaseError);  // only while closed
}

TEST(MemDSCachedUpdates, StatusAndResultOfRows) {
  UpdatesFixture fx;
  // The row is unchanged, so its raw result is urNone, which UpdateResult reports as uaApplied.
  EXPECT_EQ(fx.DS->UpdateResult(), uaApplied);  // unchanged row: urNone
  EXPECT_EQ(fx.DS->InternalGetUpdateResult(), urNone);
  fx.EditName("x");
  EXPECT_EQ(fx.DS->UpdateStatus(), usModified);
  fx.DS->Append();
  fx.DS->FieldByName("ID")->SetAsInteger(4);
  fx.DS->Post();
  // The appended row is the current one, so its status is usInserted rather than the usModified of
  // row 1.
  EXPECT_EQ(fx.DS->UpdateStatus(), usInserted);
  EXPECT_TRUE(fx.DS->UpdatesPending());
  EXPECT_TRUE(fx.Updater().Log.empty());  // cached: nothing performed yet
}

struct FlowCase {
  const char* What;
  std::function<void(TMemDataSet&)> Finish;
  std::vector<std::string> Names;  // NAME of every visible row afterwards
  bool Pending;
};

// Each case starts with rows 1 and 2 renamed "x" and "y", and the cursor on row 2. RevertRecord
// therefore undoes only "y", leaving "x" pending. RestoreUpdates after an apply keeps the values
// but makes them pending again, while commit and cancel leave nothing pending.
TEST(MemDSCachedUpdates, ApplyCommitCancelRestoreRevert) {
  const FlowCase cases[] = {
      {"apply and commit", [](TMemDataSet& ds) { ds.ApplyUpdates(); ds.CommitUpdates(); }, {"x", "y", "n3"}, false},
      {"commit applies first", [](TMemDataSet& ds) { ds.CommitUpdates(); }, {"x", "y", "n3"}, false},
      {"cancel", [](TMemDataSet& ds) { ds.CancelUpdates(); }, {"n1", "n2", "n3"}, false},
      {"revert the current row", [](TMemDataSet& ds) { ds.RevertRecord(); }, {"x", "n2", "n3"}, true},
      {"restore after apply", [](TMemDataSet& ds) { ds.ApplyUpdates(); ds.RestoreUpdates(); }, {"x", "y", "n3"},
       true},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.What);
    UpdatesFixture fx;
    fx.EditName("x");
    fx.DS->Next();
    fx.EditName("y");
    c.Finish(*fx.DS);
    std::vector<std::string> names;
    // Only rows visible under the current record types are collected, in cursor order.
    for (fx.DS->First(); !fx.DS->Eof(); fx.DS->Next()) names.push_back(fx.DS->FieldByName("NAME")->AsString());
    EXPECT_EQ(names, c.Names);
    EXPECT_EQ(fx.DS->UpdatesPending(), c.Pending);
  }
}

TEST(MemDSCachedUpdates, UpdateRecordTypesFilterTheRows) {
  UpdatesFixture fx;
  fx.DS->Next();
  // Deletes row 2, since Next moved the cursor there.
  fx.DS->Delete();
  EXPECT_EQ(fx.DS->RecordCount(), 2);
  // The default set leaves deleted rows out, so 3 - 1 = 2 rows are visible.
  EXPECT_EQ(fx.DS->UpdateRecordTypes(), rtModified | rtInserted | rtUnmodified);
  fx.DS->SetUpdateRecordTypes(rtDeleted);
  // With only rtDeleted, the one deleted row, ID 2, is the only visible row and reports usDeleted.
  EXPECT_EQ(fx.DS->RecordCount(), 1);
  EXPECT_EQ(fx.DS->FieldByName("ID")->AsInteger(), 2);
  EXPECT_EQ(fx.DS->UpdateStatus(), usDeleted);
  fx.DS->SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified | rtDeleted);
  EXPECT_EQ(fx.DS->RecordCount(), 3);
  // Switching cached updates (while closed) brings the default set back.
  fx.DS->Close();
  fx.DS->SetCachedUpdates(false);
  fx.DS->SetCachedUpdates(true);
  EXPECT_EQ(fx.DS->UpdateRecordTypes(), rtModified | rtInserted | rtUnmodified);
}

// Posting an edit in progress happens before the apply.
TEST(MemDSCachedUpdates, ApplyPostsAPendingEdit) {
  // The edit is left open, with no Post, before ApplyUpdates is called.
  UpdatesFixture fx;
  fx.DS->Edit();
  fx.DS->FieldByName("NAME")->SetAsString("pending");
  fx.DS->ApplyUpdates();
  EXPECT_EQ(fx.DS->State(), dsBrowse);
  // A single "update" shows the posted edit was applied in the same run.
  EXPECT_EQ(fx.Updater().Log, std::vector<std::string>{"update"});
  EXPECT_EQ(fx.DS->FieldByName("NAME")->AsString(), "pending");
}

}  // namespace
}  // namespace varnoth::test
