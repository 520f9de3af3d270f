// The dataset's editing side: inserts, edits, deletes, posts and cancels
// through its updater, cached updates in a transaction, refresh, locking
// and default values of new records.
#include <unordered_set>

#include "components/DASQLMonitor.h"
#include "components/DBAccessConnection.h"
#include "components/DBAccessDataSet.h"
#include "components/DBAccessDataSetOptions.h"
#include "components/DBAccessDataSetProvider.h"
#include "components/DBAccessDataSetService.h"
#include "components/DBAccessTransaction.h"
#include "components/DBAccessUpdateSQL.h"
#include "components/DBAccessUpdater.h"
#include "core/MemData.h"
#include "platform/Fields.h"

namespace varnoth {

namespace {

// Runs Undo when the scope ends, however it ends.
template <class F>
class TScopeExit {
 public:
  // Copying is deleted, which also suppresses the implicit move, so each guard runs its action
  // exactly once.
  explicit TScopeExit(F f) : FUndo(std::move(f)) {}
  ~TScopeExit() { FUndo(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  F FUndo;
};

}  // namespace

// The component layer's updater; a service that made the record engine's
// plain one (no provider class chose) cannot run statements.
TDADataSetUpdater* TCustomDADataSet::DAUpdater() {
  // Raises "Operation not supported" when the service exists but supplies no updater.
  CheckDataSetService();
  TDADataSetUpdater* updater = Updater();
  if (!updater) DatabaseError("Operation not supported", this);
  return updater;
}

// ---- edit cycle ---------------------------------------------------------------------------

bool TCustomDADataSet::GetCanModify() {
  // An inactive data set answers false without creating its service.
  if (!Active()) return false;
  CheckDataSetService();
  return FDataSetService->DetectCanModify();
}

// The const cast lets a const caller reach GetCanModify, which may create the service.
bool TCustomDADataSet::CanModify() const { return const_cast<TCustomDADataSet*>(this)->GetCanModify(); }

void TCustomDADataSet::InternalEdit() {
  CheckDataSetService();
  TDADataSetUpdater* updater = Updater();
  // With preconnection the connection is taken before PrepareUpdate and released only on failure.
  // On success it stays held until InternalPost or InternalCancel releases it through
  // IsPreconnected.
  const bool preconnect = updater && updater->IsNeedEditPreconnect();
  if (preconnect) BeginConnection(true);
  try {
    if (updater) updater->PrepareUpdate();
    TMemDataSet::InternalEdit();
  } catch (...) {
    if (preconnect) EndConnection();
    throw;
  }
}

void TCustomDADataSet::InternalInsert() {
  CheckDataSetService();
  TDADataSetUpdater* updater = Updater();
  // Same preconnection pattern as editing, for appends via PrepareAppend.
  const bool preconnect = updater && updater->IsNeedInsertPreconnect();
  if (preconnect) BeginConnection(true);
  try {
    if (updater) updater->PrepareAppend();
    TMemDataSet::InternalInsert();
  } catch (...) {
    if (preconnect) EndConnection();
    throw;
  }
}

void TCustomDADataSet::InternalDelete() {
  CheckDataSetService();
  // Deletes prepare the updater but never preconnect.
  if (TDADataSetUpdater* updater = Updater()) updater->PrepareDelete();
  TMemDataSet::InternalDelete();
}

void TCustomDADataSet::InternalCancel() {
  CheckDataSetService();
  TDADataSetUpdater* updater = Updater();
  // The guard runs after the base cancel, so a preconnected connection is released last. This
  // holds even when UnPrepareAppendUpdateDelete throws, since the base cancel is still called
  // before rethrowing.
  TScopeExit end([&] {
    if (updater && updater->IsPreconnected()) EndConnection();
  });
  try {
    if (updater) updater->UnPrepareAppendUpdateDelete();
  } catch (...) {
    TMemDataSet::InternalCancel();
    throw;
  }
  TMemDataSet::InternalCancel();
}

void TCustomDADataSet::InternalPost() {
  // Posting in browse state does nothing and releases no connection.
  if (State() == dsBrowse) return;
  CheckDataSetService();
  TDADataSetUpdater* updater = Updater();
  // The preconnected connection is released after the base post and the detail check, whether or
  // not they throw.
  TScopeExit end([&] {
    if (updater && updater->IsPreconnected()) EndConnection();
  });
  TMemDataSet::InternalPost();
  CheckDetailRecordAfterPost();
}

void TCustomDADataSet::InternalDeferredPost() { TMemDataSet::InternalDeferredPost(); }

// ---- cached updates -----------------------------------------------------------------------

void TCustomDADataSet::ApplyUpdates(TUpdateRecKinds UpdateRecKinds) {
  CheckActive();
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) DatabaseError(SConnectionNotDefined, this);
  CheckDataSetService();
  TDATransaction* applyTransaction = UsedUpdateTransaction();
  if (!applyTransaction) DatabaseError(STransactionNotAssigned, this);
  // Failover is allowed only if the connection allows it and either AutoCommit is off or multiple
  // transactions are supported. Example: AutoCommit on and no multiple transactions gives false.
  const bool allowFailover =
      connection->IsFailOverAllowed() && (!FAutoCommit || connection->IsMultipleTransactionsSupported());
  connection->PushOperation(clApply, allowFailover);
  TScopeExit pop([&] { connection->PopOperation(); });

  // A store that is not TMemData gets no snapshot and no row restore on failover.
  auto* store = dynamic_cast<TMemData*>(Data);
  bool reApply;
  do {
    reApply = false;
    const bool oldAutoCommit = FAutoCommit;
    // Rows an earlier apply settled stay settled whatever happens here.
    std::unordered_set<const void*> appliedBefore;
    if (store) {
      for (TCacheItem* e = store->GetCache(); e; e = e->Next)
        if (e->Item->UpdateResult == urApplied) appliedBefore.insert(e->Item);
    }
    bool inTransaction = false;
    try {
      bool implicitStart = false;
      // A transaction is used when the connection applies in one, or when in disconnected mode
      // with AutoCommit off. It is started only if it is inactive, and AutoCommit is off during
      // the apply.
      if (connection->ApplyUpdatesInTransaction() ||
          (connection->Options()->DisconnectedMode() && !FAutoCommit)) {
        implicitStart = !applyTransaction->Active();
        if (implicitStart) applyTransaction->StartTransaction();
        SetAutoCommit(false);
      }
      // A transaction the updater started when locking for cached updates also counts as started
      // here, so it gets the full Commit.
      if (!implicitStart && Updater()) implicitStart = Updater()->LockTrStarted() == ltsOnLockCachedUpdates;
      inTransaction = applyTransaction->Active();
      // Recording the run lets RestoreLostApplies later reopen rows this run applied if the
      // transaction is lost.
      if (store && inTransaction) NoteApplyRun(applyTransaction->RunId(), appliedBefore);
      {
        // AutoCommit returns to the value captured at the start of this pass, so the check below
        // sees the caller's setting.
        TScopeExit restore([&] { SetAutoCommit(oldAutoCommit); });
        TMemDataSet::ApplyUpdates(UpdateRecKinds);
      }
      // The commit is a full Commit for an implicitly started transaction, and otherwise
      // CommitRetaining only where multiple transactions are supported.
      if (connection->ApplyUpdatesInTransaction() && FAutoCommit) {
        if (implicitStart)
          applyTransaction->Commit();
        else if (connection->IsMultipleTransactionsSupported())
          applyTransaction->DoCommitRetaining();
      }
    } catch (const EFailOver& e) {
      // A failover raised for another operation belongs to an outer caller and is rethrown.
      if (e.ConnLostCause() != clApply) throw;
      // The lost connection rolled back what this apply did inside its
      // transaction: those rows must be sent again.
      if (store && inTransaction) {
        // Only rows applied during this pass are reopened; those in the snapshot stay applied.
        store->RestoreUpdates([&](TItemHeader* item) { return appliedBefore.count(item) == 0; });
      }
      connection->RestoreAfterFailOver();
      reApply = true;
    }
  } while (reApply);
}

void TCustomDADataSet::NoteApplyRun(Int64 Run, const std::unordered_set<const void*>& AppliedBefore) {
  // A new run replaces the settled set with this pass's snapshot. In the same run the set only
  // shrinks. Example: {a,b} then a snapshot {b,c} leaves {b}, since c was applied inside the run.
  if (Run != FApplyRun) {
    FApplyRun = Run;
    FSettledBeforeRun = AppliedBefore;
    return;
  }
  // A row no longer applied has left the cache or is pending again: its
  // address may come back as another row.
  std::erase_if(FSettledBeforeRun, [&](const void* item) { return AppliedBefore.count(item) == 0; });
}

void TCustomDADataSet::RestoreLostApplies(Int64 Run) {
  // Zero means no run is recorded. Rows applied in the run, that is applied and not settled before
  // it, are reopened, and the run is then forgotten.
  if (FApplyRun == 0 || Run != FApplyRun) return;
  if (auto* store = dynamic_cast<TMemData*>(Data)) {
    store->RestoreUpdates([this](TItemHeader* item) {
      return item->UpdateResult == urApplied && FSettledBeforeRun.count(item) == 0;
    });
  }
  FApplyRun = 0;
  FSettledBeforeRun.clear();
}

// ---- refresh and locks ----------------------------------------------------------------------

void TCustomDADataSet::RefreshRecord() {
  CheckActive();
  switch (State()) {
    // An edit is cancelled and then refreshed, while an insert is cancelled and returns, since no
    // stored row exists yet; a key-setting state is posted first.
    case dsEdit: Cancel(); break;
    case dsInsert: Cancel(); return;
    case dsSetKey: Post(); break;
    default: break;
  }
  if (IsEmpty()) return;
  UpdateCursorPos();
  CheckDataSetService();
  DAUpdater()->PerformRefreshRecord();
  // Zero rows means the record was not found: it is removed from the store if RemoveOnRefresh is
  // set, then the view resyncs. A negative count causes no resync.
  if (FRowsAffected == 0) {
    if (FOptions->RemoveOnRefresh()) {
      if (auto* store = dynamic_cast<TMemData*>(Data)) store->RemoveRecord();
    }
    Resync(0);
  } else if (FRowsAffected > 0) {
    Resync(0);
  }
}

void TCustomDADataSet::Lock() {
  CheckActive();
  CheckDataSetService();
  // Raises through DAUpdater when no updater can run statements.
  DAUpdater()->PerformLock();
}

void TCustomDADataSet::UnLock() {
  CheckActive();
  CheckDataSetService();
  // Same check as Lock before the updater releases the lock.
  DAUpdater()->PerformUnLock();
}

void TCustomDADataSet::InternalRefresh() {
  TCustomDAConnection* connection = UsedConnection();
  // Without a connection no operation is pushed, and the pop guard does nothing.
  if (connection) connection->PushOperation(clRefresh, connection->IsFailOverAllowed());
  TScopeExit pop([&] {
    if (connection) connection->PopOperation();
  });
  TCRFieldDescArray keyDescs;
  std::vector<TField*> keyFields;
  Variant keyValues;
  bool first = true;
  // The reopened cursor holds its implicit connection until it has fetched
  // all rows or is closed; a pass that failed gives its use back.
  BeginCursorConnection();
  // The guard releases the cursor's connections only when the cursor did not stay open.
  TScopeExit release([this] {
    if (!IsCursorOpen()) EndCursorConnections();
  });
  bool retry;
  do {
    retry = false;
    try {
      // The flag is set only for the pass and reset by the guard, even when the refresh throws.
      if (FIRecordSet) FIRecordSet->FNotFetchPrefetchedFields = true;
      TScopeExit prefetched([&] {
        if (FIRecordSet) FIRecordSet->FNotFetchPrefetchedFields = false;
      });
      // Keys are captured only on the first pass, so a retry after failover relocates to the
      // record that was current before the refresh.
      if (first) {
        first = false;
        if (!IsEmpty()) GetCurrentKeysAndValues(keyDescs, keyFields, keyValues);
      }
      const bool monitor = Monitoring();
      Integer messageID = 0;
      // Monitoring reports the statement before and after the refresh with the same message id.
      if (monitor) connection->SQLMonitorClass()->SQLExecute(this, GetFinalSQL(), FParams, "Refresh", messageID, true);
      StartWait();
      DoBeforeExecute();
      FCommand->WriteParams(true);
      TMemDataSet::InternalRefresh();
      if (monitor) connection->SQLMonitorClass()->SQLExecute(this, GetFinalSQL(), FParams, "Refresh", messageID, false);
      FRowsAffected = -1;
      bool found = false;
      // Relocates by the saved key values; with no saved keys or no match, the cursor goes to the
      // first record.
      if (!keyDescs.empty()) {
        TCRFieldDescArray descs;
        std::vector<TField*> fields;
        GetCurrentKeys(descs, fields);
        found = LocateEx(fields, descs, keyValues, TLocateExOptions{});
      }
      if (!found) First();
    } catch (const EFailOver&) {
      // The cursor's connections are released before the connection is restored and taken again
      // for the retry.
      EndCursorConnections();
      connection->RestoreAfterFailOver();
      BeginCursorConnection();
      retry = true;
    }
  } while (retry);
}

void TCustomDADataSet::InternalRefreshQuick(bool CheckDeleted) {
  CheckActive();
  CheckDataSetService();
  DAUpdater()->PerformRefreshQuick(CheckDeleted);
}

bool TCustomDADataSet::CanRefreshField(TField* Field) {
  (void)Field;
  // Every field is refreshable; Field is unused.
  return true;
}

void TCustomDADataSet::SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) {
  auto* large = dynamic_cast<TLargeintField*>(Field);
  if (!large) {
    TMemDataSet::SetStateFieldValue(State, Field, Value);
    return;
  }
  // Largeint fields are handled here; lookup and calculated kinds are ignored. The temporary state
  // is restored even when the assignment throws.
  if (Field->FieldKind() != fkData) return;
  const TDataSetState saved = SetTempState(State);
  TScopeExit restore([&] { RestoreState(saved); });
  if (Value.IsNull())
    Field->Clear();
  else
    large->SetAsLargeInt(VarToInt64(Value));
}

// ---- update events ---------------------------------------------------------------------------

void TCustomDADataSet::DoBeforeUpdateExecute(TDataSet* Sender, TStatementTypes StatementTypes, TDAParams* Params) {
  // The event fires only when a handler is assigned.
  if (FBeforeUpdateExecute) FBeforeUpdateExecute(Sender, StatementTypes, Params);
}

void TCustomDADataSet::DoAfterUpdateExecute(TDataSet* Sender, TStatementTypes StatementTypes, TDAParams* Params) {
  if (FAfterUpdateExecute) FAfterUpdateExecute(Sender, StatementTypes, Params);
}

// ---- update object ---------------------------------------------------------------------------

void TCustomDADataSet::SetUpdateObject(TCustomDAUpdateSQL* Value) {
  // All four statement objects of Value are checked before anything changes, so a failing check
  // keeps the old update object.
  if (Value) {
    for (TStatementType t : {stUpdate, stInsert, stDelete, stRefresh})
      Value->CheckUpdateComponent(Value->GetObjectIndex(t), this);
  }
  if (Value == FUpdateObject) return;
  // The old object stops notifying this data set and is unlinked only if it still points here.
  if (FUpdateObject) {
    FUpdateObject->RemoveFreeNotification(this);
    if (FUpdateObject->DataSet() == this) FUpdateObject->SetDataSet(nullptr);
  }
  FUpdateObject = Value;
  if (!Value) return;
  Value->FreeNotification(this);
  // An object attached to another data set is first taken from it by that data set's own
  // SetUpdateObject(nullptr), then linked here.
  if (Value->DataSet() && Value->DataSet() != this) Value->DataSet()->SetUpdateObject(nullptr);
  Value->SetDataSet(this);
}

// ---- default values ---------------------------------------------------------------------------

bool TCustomDADataSet::ExtractSimpleValue(TField* Field, const String& Expression, String& StrValue) {
  std::unique_ptr<TSQLParser> parser = GetParserClass()(String());
  parser->OmitBlank = true;
  parser->OmitComment = true;
  parser->QuotedString = false;
  // The decimal separator is fixed to '.', and numeric fields are parsed as numbers.
  parser->SetDecSeparator(u'.');
  return ExtractSimpleDefault(*parser, Expression, dynamic_cast<TNumericField*>(Field) != nullptr, StrValue);
}

void TCustomDADataSet::SetDefaultExpressionValues() {
  // The flag is true for the whole run and cleared by the guard, even when an assignment throws.
  FInSettingDefaultExpressionValues = true;
  TScopeExit done([&] { FInSettingDefaultExpressionValues = false; });
  String exprList;
  std::vector<TField*> fieldList;
  std::unique_ptr<TSQLParser> parser = GetParserClass()(String());
  parser->OmitBlank = true;
  parser->OmitComment = true;
  parser->QuotedString = false;
  parser->SetDecSeparator(u'.');
  for (TField* field : Fields()) {
    const String& expression = field->DefaultExpression();
    if (expression.empty()) continue;
    bool complex = false;
    // The old behavior assigns the expression text directly, and any assignment error marks it
    // complex. Otherwise a parsed simple value is used: as a string for numeric fields, and as a
    // string Variant for the rest.
    if (DefaultExpressionOldBehavior) {
      try {
        field->SetAsString(expression);
      } catch (const Exception&) {
        complex = true;
      }
    } else {
      String value;
      if (!ExtractSimpleDefault(*parser, expression, dynamic_cast<TNumericField*>(field) != nullptr, value)) {
        complex = true;
      } else if (dynamic_cast<TNumericField*>(field)) {
        field->SetAsString(value);
      } else {
        field->SetAsVariant(Variant(value));
      }
    }
    if (!complex) continue;
    CheckDataSetService();
    Variant value;
    // The updater's own default value is tried first. Failing that, the expression joins one
    // combined select: E1 and E2 give "E1, E2", with fieldList [f1, f2] in the same order.
    if (Updater() && Updater()->GetDefaultExpressionValue(expression, value)) {
      field->SetAsVariant(value);
    } else {
      if (!exprList.empty()) exprList += ", ";
      exprList += expression;
      fieldList.push_back(field);
    }
  }
  // Without complex expressions no statement is sent.
  if (exprList.empty()) return;
  CheckDataSetService();
  const String sql = FDataSetService->SQLGenerator()->GenerateSelectValues(exprList);
  SelectDbValues("Select default values", sql, fieldList);
}

void TCustomDADataSet::SelectDbValues(const String& OperationName, const String& SQL,
                                      const std::vector<TField*>& Fields) {
  TDADataSetUpdater* updater = DAUpdater();
  // The update query set up for custom statements runs the SQL, holding the connection until the
  // guard releases it.
  updater->CheckUpdateQuery(stCustom);
  auto* query = dynamic_cast<TCustomDADataSet*>(updater->UpdateQuery());
  Assert(query != nullptr, "The update query is not a dataset");
  query->SetSQLText(SQL);
  BeginConnection(true);
  TScopeExit end([&] { EndConnection(); });
  TCustomDAConnection* connection = UsedConnection();
  const bool monitor = Monitoring();
  Integer messageID = 0;
  if (monitor) connection->SQLMonitorClass()->SQLExecute(this, SQL, &query->Params(), OperationName, messageID, true);
  query->Open();
  if (monitor) connection->SQLMonitorClass()->SQLExecute(this, SQL, &query->Params(), OperationName, messageID, false);
  // Result columns are assigned by position, so column i fills Fields[i].
  for (std::size_t i = 0; i < Fields.size(); ++i) Fields[i]->SetAsVariant(query->Fields()[static_cast<int>(i)]->Value());
  query->Close();
}


}  // namespace varnoth
