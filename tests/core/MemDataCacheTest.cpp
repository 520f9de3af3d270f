#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/core/MemDataStoreFixture.h"

namespace varnoth {
namespace {

using test::FieldSpec;
using test::MemStore;
using test::Null;
using Strings = std::vector<std::string>;

// Five rows (ID, NAME, TXT, MEMO) in cached-updates mode; the apply handler
// sees the new and old records through the store's cache buffers and
// answers with the action a test's script gives for each row id.
struct Cached : ::testing::Test {
  MemStore s{{{"ID", dtInt32}, {"NAME", dtString, 20}, {"TXT", dtExtString, 100}, {"MEMO", dtMemo}}};
  void* newBuf = nullptr;
  void* oldBuf = nullptr;
  std::vector<std::string> calls;  // "kind:id:old name" per handler call
  std::function<TUpdateRecAction(Integer id, Integer call)> script;
  Integer changed = 0, applied = 0, canceled = 0;

  void SetUp() override {
    s.Open();
    for (int i = 1; i <= 5; ++i)
      s.Add({i, "n" + std::to_string(i), "t" + std::to_string(i), "m" + std::to_string(i)});
    s.SetCachedUpdates(true);
    s.AllocRecBuf(newBuf);
    s.AllocRecBuf(oldBuf);
    s.SetCacheRecBuf(newBuf, oldBuf);
    s.FOnApplyRecord = [this](TUpdateRecKind kind, TUpdateRecAction& action, bool) {
      Variant id, old;
      s.GetFieldAsVariant(s.F(0), newBuf, id);
      s.GetFieldAsVariant(s.F(1), oldBuf, old);
      const char* k = kind == ukUpdate ? "U" : (kind == ukInsert ? "I" : "D");
      calls.push_back(std::string(k) + ":" + id.AsString() + ":" + (old.IsNull() ? "null" : old.AsString()));
      action = script ? script(id.AsInteger(), Integer(calls.size())) : urApplied;
    };
    s.FOnCacheChanged = [this] { ++changed; };
    s.FOnCacheApplied = [this] { ++applied; };
    s.FOnCacheCanceled = [this] { ++canceled; };
  }
  void TearDown() override {
    s.Close();
    s.FreeRecBuf(newBuf);
    s.FreeRecBuf(oldBuf);
  }
  std::string Name(Integer id) {
    EXPECT_TRUE(s.Seek(id));
    const Variant v = s.Get(1);
    return v.IsNull() ? "null" : v.AsString();
  }
  TItemHeader* Item(Integer id) {
    EXPECT_TRUE(s.Seek(id)) << id;
    return s.GetCurrentItem();
  }
  std::vector<int> Results() {
    std::vector<int> out;
    for (TCacheItem* e = s.GetCache(); e; e = e->Next) out.push_back(int(e->Item->UpdateResult));
    return out;
  }
  Integer Entries() {
    Integer n = 0;
    for (TCacheItem* e = s.GetCache(); e; e = e->Next) ++n;
    return n;
  }
};

TEST_F(Cached, RepeatedEditsKeepOneEntryAndTheFirstRollback) {
  s.Seek(2);
  s.Edit(1, Variant("a"));
  s.Edit(1, Variant("b"));
  s.Edit({{1, Variant("c")}, {2, Variant("tc")}});
  EXPECT_EQ(Entries(), 1);
  EXPECT_EQ(s.GetUpdateStatus(), isUpdated);
  EXPECT_EQ(s.GetUpdateResult(), urNone);
  EXPECT_EQ(s.Get(1).AsString(), "c");
  EXPECT_EQ(s.OldValue(1).AsString(), "n2");
  EXPECT_EQ(s.OldValue(2).AsString(), "t2");
  EXPECT_TRUE(s.UpdatesPending());
  EXPECT_TRUE(s.HasUpdatedOrDeletedRecords());
  s.RevertRecord();
  EXPECT_EQ(s.Get(1).AsString(), "n2");
  EXPECT_EQ(s.Get(2).AsString(), "t2");
  EXPECT_EQ(s.GetUpdateStatus(), isUnmodified);
  EXPECT_EQ(test::V(s.GetCurrentItem()->Rollback), nullptr);
  EXPECT_FALSE(s.UpdatesPending());
  EXPECT_EQ(changed, 1);
}

TEST_F(Cached, DeletingAnUnappliedInsertRemovesRowAndEntry) {
  s.Add({6, "new"});
  EXPECT_EQ(s.GetUpdateStatus(), isAppended);
  s.Edit(1, Variant("newer"));  // still an unapplied insert
  EXPECT_EQ(s.GetUpdateStatus(), isAppended);
  EXPECT_EQ(test::V(s.GetCurrentItem()->Rollback), nullptr);
  EXPECT_EQ(s.RecordCount(), 6);
  s.DeleteRecord();
  EXPECT_EQ(Entries(), 0);
  EXPECT_FALSE(s.UpdatesPending());
  EXPECT_EQ(s.RecordCount(), 5);
  EXPECT_EQ(s.Column(0), (Strings{"1", "2", "3", "4", "5"}));
  s.ExpectNumbering();
}

TEST_F(Cached, DeleteHidesTheRowAndRevertBringsItBack) {
  s.Seek(3);
  s.DeleteRecord();
  EXPECT_EQ(s.RecordCount(), 4);
  EXPECT_EQ(s.GetUpdateStatus(), isDeleted);  // stays current, though hidden
  s.RevertRecord();
  EXPECT_EQ(s.RecordCount(), 5);
  EXPECT_EQ(s.Column(0), (Strings{"1", "2", "3", "4", "5"}));

  s.Seek(3);
  s.DeleteRecord();
  s.Seek(4);
  s.DeleteRecord();
  EXPECT_EQ(s.Column(0), (Strings{"1", "2", "5"}));
  s.ExpectNumbering();
  // Showing deleted rows too brings both into view.
  s.SetFilterItemTypes(TItemTypes{isUnmodified, isUpdated, isAppended, isDeleted});
  EXPECT_EQ(s.Column(0), (Strings{"1", "2", "3", "4", "5"}));
  EXPECT_TRUE(s.Seek(3));
  EXPECT_EQ(s.GetUpdateStatus(), isDeleted);
  s.DeleteRecord();  // already deleted: nothing happens
  EXPECT_EQ(Entries(), 2);
  EXPECT_EQ(s.RecordCount(), 5);
  s.RevertRecord();
  s.SetFilterItemTypes(TItemTypes{isUnmodified, isUpdated, isAppended});
  EXPECT_EQ(s.RecordCount(), 4);
  EXPECT_EQ(s.Column(0), (Strings{"1", "2", "3", "5"}));
  s.ExpectNumbering();
}

TEST_F(Cached, HiddenChangedRowsKeepCountAndNumbersRight) {
  // A deleted row stays current though hidden: numbers still reach every row.
  s.Seek(4);
  s.DeleteRecord();
  s.SetRecordNo(2);
  EXPECT_EQ(s.Get(0).AsInteger(), 2);
  s.RevertRecord();  // row 2 has no entry: nothing happens
  EXPECT_EQ(Entries(), 1);
  s.CancelUpdates();

  // Only unmodified rows shown; a refreshed row (filter state unknown) is
  // edited: it leaves the view and the count drops.
  s.SetFilterItemTypes(TItemTypes{isUnmodified});
  s.Seek(2);
  void* buf = nullptr;
  s.AllocRecBuf(buf);
  s.GetRecord(buf);
  s.RefreshRecord(buf);  // same values, same references
  s.FreeRecBuf(buf);
  s.Edit(1, Variant("x"));
  EXPECT_EQ(s.RecordCount(), 4);
  s.ExpectNumbering();
  s.SetRecordNo(1);
  EXPECT_EQ(s.Get(0).AsInteger(), 1);
  EXPECT_EQ(s.Column(0), (Strings{"1", "3", "4", "5"}));

  // A hidden new row deleted: the visible rows keep their numbers.
  s.Add({6, "six"});
  EXPECT_EQ(s.GetUpdateStatus(), isAppended);
  s.DeleteRecord();
  EXPECT_EQ(s.RecordCount(), 4);
  s.ExpectNumbering();

  // Deleted rows shown, updated ones not: deleting the hidden updated row 2
  // brings it into view.
  s.SetFilterItemTypes(TItemTypes{isUnmodified, isDeleted});
  s.SetRecordNo(1);
  s.CurrentItem = s.GetCurrentItem()->Next;  // back on row 2, as right after its edit
  ASSERT_EQ(test::V(s.GetCurrentItem()->Status), isUpdated);
  s.DeleteRecord();
  EXPECT_EQ(s.RecordCount(), 5);
  s.ExpectNumbering();
  EXPECT_EQ(s.Column(0), (Strings{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(Name(2), "n2");
}

TEST_F(Cached, DeletingAnUpdatedRowRestoresItsOldValuesFirst) {
  s.Seek(4);
  s.Edit(1, Variant("changed"));
  s.DeleteRecord();
  s.SetFilterItemTypes(TItemTypes{isUnmodified, isUpdated, isAppended, isDeleted});
  EXPECT_EQ(Name(4), "n4");
  EXPECT_EQ(s.GetUpdateStatus(), isDeleted);
  EXPECT_EQ(test::V(s.GetCurrentItem()->Rollback), nullptr);
  s.CancelUpdates();
  EXPECT_EQ(Name(4), "n4");
  EXPECT_EQ(s.GetUpdateStatus(), isUnmodified);
  EXPECT_EQ(canceled, 1);
}

TEST_F(Cached, ApplyingOnlyInsertsFailsTheOtherKinds) {
  s.Seek(1);
  s.Edit(1, Variant("x"));
  s.Seek(2);
  s.DeleteRecord();
  s.Add({6, "six"});
  s.ApplyUpdates(TUpdateRecKinds{ukInsert});
  EXPECT_EQ(calls, (Strings{"I:6:six"}));
  EXPECT_EQ(Results(), (std::vector<int>{urFail, urFail, urApplied}));
  EXPECT_TRUE(s.UpdatesPending());
  EXPECT_TRUE(s.HasUpdatedOrDeletedRecords());
  EXPECT_EQ(applied, 1);
  // Commit applies what is pending, then clears the list.
  s.CommitUpdates();
  EXPECT_EQ(calls, (Strings{"I:6:six", "U:1:n1", "D:2:n2"}));
  EXPECT_EQ(Entries(), 0);
  EXPECT_EQ(s.Column(0), (Strings{"1", "3", "4", "5", "6"}));
  EXPECT_EQ(Name(1), "x");
  EXPECT_EQ(s.GetUpdateStatus(), isUnmodified);
  EXPECT_EQ(test::V(s.GetCurrentItem()->Rollback), nullptr);
  s.ExpectNumbering();
}

TEST_F(Cached, SuspendedRunsTakeTheNextAnswerAndRetryRestartsThem) {
  for (Integer id : {1, 2, 3, 4}) {
    s.Seek(id);
    s.Edit(1, Variant("e" + std::to_string(id)));
  }
  // Suspend 1 and 2, apply 3: the run takes 3's answer.
  script = [](Integer id, Integer) { return id <= 2 ? urSuspended : urApplied; };
  s.Seek(4);
  s.ApplyUpdates(TUpdateRecKinds{ukUpdate});
  EXPECT_EQ(Results(), (std::vector<int>{urApplied, urApplied, urApplied, urApplied}));
  EXPECT_EQ(s.Get(0).AsInteger(), 4);  // the position is restored

  s.RestoreUpdates();
  EXPECT_EQ(Results(), (std::vector<int>{urNone, urNone, urNone, urNone}));
  calls.clear();
  // Retry at 3 restarts at 1 once; then 3 succeeds. Row 4 is skipped.
  bool retried = false;
  script = [&](Integer id, Integer) {
    if (id <= 2) return urSuspended;
    if (id == 3 && !retried) {
      retried = true;
      return urRetry;
    }
    return id == 4 ? urSkip : urApplied;
  };
  s.ApplyUpdates(TUpdateRecKinds{ukUpdate, ukInsert, ukDelete});
  EXPECT_EQ(calls, (Strings{"U:1:n1", "U:2:n2", "U:3:n3", "U:1:n1", "U:2:n2", "U:3:n3", "U:4:n4"}));
  EXPECT_EQ(Results(), (std::vector<int>{urApplied, urApplied, urApplied, urSkip}));

  // Retry without a suspended run repeats the row.
  s.RestoreUpdates();
  calls.clear();
  Integer tries = 0;
  script = [&](Integer id, Integer) { return id == 2 && ++tries < 3 ? urRetry : urApplied; };
  s.ApplyUpdates(TUpdateRecKinds{ukUpdate});
  EXPECT_EQ(calls, (Strings{"U:1:n1", "U:2:n2", "U:2:n2", "U:2:n2", "U:3:n3", "U:4:n4"}));
}

TEST_F(Cached, AHandlerThatRaisesStopsTheWalkAndCommitRetries) {
  for (Integer id : {1, 2, 3}) {
    s.Seek(id);
    s.Edit(1, Variant("e" + std::to_string(id)));
  }
  script = [](Integer id, Integer) -> TUpdateRecAction {
    if (id == 2) throw Exception("server said no");
    return urApplied;
  };
  s.Seek(5);
  EXPECT_THROW(s.ApplyUpdates(TUpdateRecKinds{ukUpdate}), Exception);
  EXPECT_EQ(Results(), (std::vector<int>{urApplied, urFail, urNone}));
  EXPECT_EQ(s.Get(0).AsInteger(), 2);
  EXPECT_FALSE(s.InCacheProcessing());
  EXPECT_EQ(applied, 0);
  calls.clear();
  script = nullptr;
  s.CommitUpdates();
  EXPECT_EQ(calls, (Strings{"U:2:n2", "U:3:n3"}));
  EXPECT_EQ(Entries(), 0);
  EXPECT_EQ(Name(1), "e1");
  EXPECT_EQ(Name(3), "e3");
}

TEST_F(Cached, RestoreGivesBackThePreApplyOldValues) {
  s.Seek(2);
  s.Edit(1, Variant("first"));
  s.ApplyUpdates(TUpdateRecKinds{ukUpdate});
  // After apply the applied values are the old values of a later apply.
  EXPECT_EQ(s.OldValue(1).AsString(), "first");
  s.Edit(1, Variant("second"));
  EXPECT_EQ(s.GetUpdateResult(), urNone);
  s.RestoreUpdates();  // the transaction failed: back to the values before the first apply
  EXPECT_EQ(s.OldValue(1).AsString(), "n2");
  EXPECT_TRUE(s.UpdatesPending());
  calls.clear();
  s.ApplyUpdates(TUpdateRecKinds{ukUpdate});
  EXPECT_EQ(calls, (Strings{"U:2:n2"}));
}

TEST_F(Cached, HandlerChangesToTheNewRecordReachTheRow) {
  s.Add({0, Null()});
  script = [this](Integer, Integer) {
    Variant v(77);
    s.PutFieldAsVariant(s.F(0), newBuf, v);  // a generated key
    return urApplied;
  };
  s.ApplyUpdates(TUpdateRecKinds{ukInsert});
  EXPECT_TRUE(s.Seek(77));
  EXPECT_EQ(s.GetUpdateResult(), urApplied);
  // An applied insert edited again becomes an update with a rollback copy.
  s.Edit(1, Variant("named"));
  EXPECT_EQ(s.GetUpdateStatus(), isUpdated);
  EXPECT_NE(test::V(s.GetCurrentItem()->Rollback), nullptr);
  EXPECT_TRUE(s.OldValue(1).IsNull());
}

TEST_F(Cached, CancelRevertsEveryKindOfChange) {
  s.CancelUpdates();
  EXPECT_EQ(canceled, 0);  // empty list: no event
  s.Seek(1);
  s.Edit(1, Variant("x"));
  s.Seek(3);
  s.DeleteRecord();
  s.Add({6, "six"});
  s.SetRecordNo(1);
  s.Add({7, "seven"}, true);
  EXPECT_EQ(s.Column(0), (Strings{"7", "1", "2", "4", "5", "6"}));
  s.CancelUpdates();
  EXPECT_EQ(canceled, 1);
  EXPECT_EQ(changed, 4);
  EXPECT_EQ(Entries(), 0);
  EXPECT_EQ(s.Column(0), (Strings{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(Name(1), "n1");
  s.ExpectNumbering();
}

TEST_F(Cached, BlobIsSharedBetweenRowAndRollbackCopy) {
  s.Seek(2);
  TBlob* rowBlob = s.GetBlob(s.F(3), TBlockManager::GetRecordPtr(s.GetCurrentItem()));
  s.Edit(3, Variant("new memo"));
  TItemHeader* item = s.GetCurrentItem();
  ASSERT_NE(test::V(item->Rollback), nullptr);
  TBlob* oldBlob = s.GetBlob(s.F(3), TBlockManager::GetRecordPtr(item->Rollback));
  EXPECT_NE(oldBlob, rowBlob);
  EXPECT_EQ(oldBlob->GetAsString(), "m2");
  EXPECT_EQ(rowBlob->GetAsString(), "new memo");
  EXPECT_FALSE(rowBlob->CanRollback());  // committed: the old content lives in the copy
  EXPECT_EQ(s.OldValue(3).AsString(), "m2");
  s.Edit(3, Variant("newer"));  // the first rollback stays
  EXPECT_EQ(s.GetBlob(s.F(3), TBlockManager::GetRecordPtr(item->Rollback))->GetAsString(), "m2");

  s.RevertRecord();
  EXPECT_EQ(test::V(item->Rollback), nullptr);
  // The row keeps its blob object, now with the old content.
  EXPECT_EQ(s.GetBlob(s.F(3), TBlockManager::GetRecordPtr(item)), rowBlob);
  EXPECT_EQ(rowBlob->GetAsString(), "m2");
  EXPECT_EQ(rowBlob->RefCount(), 1);

  // Apply and commit: the rollback goes, the row keeps the new content.
  s.Seek(2);
  s.Edit(3, Variant("final"));
  s.CommitUpdates();
  EXPECT_EQ(s.Get(3).AsString(), "final");
  EXPECT_EQ(test::V(s.GetCurrentItem()->Rollback), nullptr);
}

TEST_F(Cached, SortedRowsMoveBackOnRevertAndApply) {
  s.SetIndexFieldNames("NAME");
  s.Seek(1);
  s.Edit(1, Variant("z"));
  EXPECT_EQ(s.Column(0), (Strings{"2", "3", "4", "5", "1"}));
  s.Seek(3);
  s.Edit(1, Variant("a"));
  EXPECT_EQ(s.Column(0), (Strings{"3", "2", "4", "5", "1"}));
  s.CancelUpdates();
  EXPECT_EQ(s.Column(0), (Strings{"1", "2", "3", "4", "5"}));
  s.ExpectNumbering();
  // The handler's change of a key field moves the row as well.
  s.Seek(5);
  s.Edit(2, Variant("x"));
  script = [this](Integer, Integer) {
    s.PutFieldAsVariant(s.F(1), newBuf, Variant("a0"));
    return urApplied;
  };
  s.ApplyUpdates(TUpdateRecKinds{ukUpdate});
  EXPECT_EQ(s.Column(0), (Strings{"5", "1", "2", "3", "4"}));
  s.ExpectNumbering();
}

TEST_F(Cached, AHandlerMayRevertItsRowOrCloseTheStore) {
  for (Integer id : {1, 2, 3}) {
    s.Seek(id);
    s.Edit(1, Variant("e"));
  }
  script = [this](Integer id, Integer) {
    if (id == 2) s.RevertRecord();  // the current row is the one applied
    return urApplied;
  };
  s.ApplyUpdates(TUpdateRecKinds{ukUpdate});
  EXPECT_EQ(Results(), (std::vector<int>{urApplied, urApplied}));
  EXPECT_EQ(Name(2), "n2");

  s.RestoreUpdates();
  calls.clear();
  script = [this](Integer, Integer) {
    s.Close();
    return urApplied;
  };
  s.ApplyUpdates(TUpdateRecKinds{ukUpdate});
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(Entries(), 0);
}

TEST_F(Cached, LocalUpdatesChangeRowsInPlace) {
  s.SetLocalUpdate(true);
  s.Seek(2);
  s.Edit(1, Variant("local"));
  s.Add({6});
  s.Seek(3);
  s.DeleteRecord();
  EXPECT_EQ(Entries(), 0);
  EXPECT_EQ(s.Column(0), (Strings{"1", "2", "4", "5", "6"}));
  EXPECT_EQ(Name(2), "local");
  EXPECT_EQ(s.GetUpdateStatus(), isUnmodified);
}

TEST_F(Cached, AnUnmodifiedRowOnTheListFailsAnAssertion) {
  s.Seek(1);
  s.Edit(1, Variant("x"));
  s.GetCurrentItem()->Status = isUnmodified;  // corrupted on purpose
  EXPECT_THROW(s.ApplyUpdates(TUpdateRecKinds{ukUpdate}), EAssertionFailed);
  EXPECT_EQ(Results(), (std::vector<int>{urFail}));
  s.GetCurrentItem()->Status = isUpdated;
}

}  // namespace
}  // namespace varnoth
