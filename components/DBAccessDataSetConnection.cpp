// What connections and transactions do with their data sets: dropping
// references, handing over the provider connection, the failover decisions,
// closing or disconnecting the data sets of a transaction, applying cached
// updates of several data sets in one go, and table encryption.
#include <algorithm>

#include "components/DBAccessConditions.h"
#include "components/DBAccessConnection.h"
#include "components/DBAccessDataSet.h"
#include "components/DBAccessDataSetPrivate.h"
#include "components/DBAccessTransaction.h"
#include "components/DBAccessUtils.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// The connection's client data sets of the component layer, in registration order.
std::vector<TCustomDADataSet*> DataSetsOf(TCustomDAConnection* Connection) {
  // The client data sets are copied into a vector before the caller's loop runs, so the loop does
  // not index the connection's own list; registered data sets of any other type are skipped.
  std::vector<TCustomDADataSet*> result;
  for (Integer i = 0; i < Connection->DataSetCount(); ++i)
    if (auto* ds = dynamic_cast<TCustomDADataSet*>(Connection->DataSets(i))) result.push_back(ds);
  return result;
}

}  // namespace

// ---- the connection's data sets --------------------------------------------------------------

void TCustomDAConnection::ClearDataSetRefs() {
  // Each client data set's connection is cleared, so none of them keeps a reference to this
  // connection.
  for (TCustomDADataSet* ds : DataSetsOf(this)) ds->SetConnection(nullptr);
}

// The provider-level connection Value goes to the record set of each client data set; a data set
// that has no record set yet is skipped.
void TCustomDAConnection::SetDataSetsIConnection(TCRConnection* Value) {
  for (TCustomDADataSet* ds : DataSetsOf(this))
    if (TCRRecordSet* rs = ds->IRecordSet()) rs->SetConnection(Value);
}

// Reconnection is refused as soon as any data set is prepared, or is active with rows still
// unfetched (FetchAll off and not Fetched). The one exception is the data set named by Component
// when Cause is clRefresh. With no data sets the result is true.
bool TCustomDAConnection::DataSetsAllowReconnect(TObject* Component, TConnLostCause Cause) {
  for (TCustomDADataSet* ds : DataSetsOf(this)) {
    if (ds->Prepared()) return false;
    const bool refreshed = Cause == clRefresh && static_cast<TObject*>(ds) == Component;
    if (ds->Active() && !ds->FetchAll() && !ds->Fetched() && !refreshed) return false;
  }
  return true;
}

// True only for a component that is a TCustomDADataSet and not a query; null or any other type
// gives false.
bool TCustomDAConnection::IsNonQueryDataSet(TObject* Component) {
  auto* ds = dynamic_cast<TCustomDADataSet*>(Component);
  return ds && !ds->IsQuery();
}

void TCustomDAConnection::ApplyUpdates() { ApplyUpdates(DataSetsOf(this)); }

// Data sets are checked and collected before any transaction is touched.
void TCustomDAConnection::ApplyUpdates(const std::vector<TCustomDADataSet*>& DataSets) {
  std::vector<TDATransaction*> transactions;
  std::vector<TCustomDADataSet*> applied;
  for (TCustomDADataSet* ds : DataSets) {
    // A data set owned by another connection raises at once, so a wrong list changes nothing.
    if (ds->Connection() != this)
      DatabaseError(Format("Cannot update, %s is not owned by %s", ds->Name(), Name()));
    // Data sets that are inactive or have no cached updates are skipped silently.
    if (!ds->Active() || !ds->CachedUpdates()) continue;
    TDATransaction* transaction = ds->UsedUpdateTransaction();
    if (!transaction) throw Exception(STransactionNotAssigned);
    // Each distinct update transaction is kept once, so a transaction shared by several data sets
    // is started and finished only once.
    if (std::find(transactions.begin(), transactions.end(), transaction) == transactions.end())
      transactions.push_back(transaction);
    applied.push_back(ds);
  }
  // The pop guard below ends the operation on every exit, including a rethrown error.
  PushOperation(clConnectionApply, IsFailOverAllowed());
  {
    auto pop = dataset_detail::OnScopeExit([this] { PopOperation(); });
    // Marks the transactions this call started on its first pass. Example: A already active and B
    // inactive gives {false, true}, so B may get a full Commit or Rollback while A only gets the
    // retaining form.
    std::vector<bool> startedHere(transactions.size(), false);
    bool firstPass = true;
    bool retry;
    do {
      retry = false;
      try {
        for (std::size_t i = 0; i < transactions.size(); ++i) {
          if (transactions[i]->GetActive()) continue;
          // Marks are set only on the first pass; restarts on a retry after failover do not add to
          // them.
          if (firstPass) startedHere[i] = true;
          transactions[i]->StartTransaction();
        }
        firstPass = false;
        for (TCustomDADataSet* ds : applied) {
          const bool oldAutoCommit = ds->AutoCommit();
          // Each data set's own AutoCommit is off during its apply so it does not finish the
          // shared transaction itself; the guard restores it even when the apply throws.
          ds->SetAutoCommit(false);
          auto restore = dataset_detail::OnScopeExit([ds, oldAutoCommit] { ds->SetAutoCommit(oldAutoCommit); });
          ds->ApplyUpdates();
        }
        // Without the connection's AutoCommit the transactions stay open for the caller.
        if (AutoCommit())
          for (std::size_t i = 0; i < transactions.size(); ++i) {
            // A full Commit happens when updates are not applied in a transaction or this call
            // started it. Otherwise CommitRetaining is used only where multiple transactions are
            // supported, and the transaction is left open when they are not.
            if (!ApplyUpdatesInTransaction() || startedHere[i])
              transactions[i]->Commit();
            else if (IsMultipleTransactionsSupported())
              transactions[i]->DoCommitRetaining();
          }
      } catch (EFailOver&) {
        // After failover the connection is restored and the whole start-apply-commit sequence runs
        // again.
        firstPass = false;
        RestoreAfterFailOver();
        retry = true;
      } catch (...) {
        // Any other error rolls back the active transactions by the same rule as the commit.
        // Errors from a rollback are swallowed so the original exception is the one rethrown.
        for (std::size_t i = 0; i < transactions.size(); ++i) {
          if (!transactions[i]->GetActive()) continue;
          try {
            if (!ApplyUpdatesInTransaction() || startedHere[i])
              transactions[i]->Rollback();
            else if (IsMultipleTransactionsSupported())
              transactions[i]->DoRollbackRetaining();
          } catch (...) {
          }
        }
        throw;
      }
    } while (retry);
  }
  // Reached only when no pass threw, so the caches are committed only after every apply and commit
  // succeeded.
  for (TCustomDADataSet* ds : applied) ds->CommitUpdates();
}

// If attaching the new data set to this connection throws, it is freed before the error
// propagates.
TCustomDADataSet* TCustomDAConnection::CreateDataSet(TComponent* Owner) {
  TCustomDADataSet* ds = NewObject<TCustomDADataSet>(Owner);
  try {
    ds->SetConnection(this);
  } catch (...) {
    FreeAndNil(ds);
    throw;
  }
  return ds;
}

// The temporary data set has no owner and is freed on every exit. TableName is concatenated into
// the SELECT as given, and every row of it is opened before Fields are encrypted with Encryptor.
void TCustomDAConnection::EncryptTable(const String& TableName, TCREncryptor* Encryptor, const String& Fields) {
  TCustomDADataSet* ds = CreateDataSet(nullptr);
  auto free = dataset_detail::OnScopeExit([&ds] { FreeAndNil(ds); });
  ds->Encryption().SetEncryptor(Encryptor);
  ds->Encryption().SetFields(Fields);
  ds->SetSQLText("SELECT * FROM " + TableName);
  ds->Open();
  ds->Encryption().EncryptDataSet(true);
}

// ---- the transaction's data sets ---------------------------------------------------------------

void TDATransaction::ClearDataSetRefs(TCustomDAConnection* Connection) {
  // Both the read and the update transaction references are cleared when they point at this
  // transaction; other references are untouched.
  for (TCustomDADataSet* ds : DataSetsOf(Connection)) {
    if (ds->GetTransaction() == this) ds->SetTransaction(nullptr);
    if (ds->UpdateTransaction() == this) ds->SetUpdateTransaction(nullptr);
  }
}

// Only data sets whose effective transaction is this one are told that the connection went down.
void TDATransaction::CloseDataSetsOf(TCustomDAConnection* Connection) {
  for (TCustomDADataSet* ds : DataSetsOf(Connection))
    if (ds->UsedTransaction() == this) ds->ConnectChange(Connection, false);
}

// The record sets of data sets using this transaction are disconnected; the rest are left alone.
void TDATransaction::DisconnectDataSetsOf(TCustomDAConnection* Connection) {
  for (TCustomDADataSet* ds : DataSetsOf(Connection)) {
    if (ds->UsedTransaction() != this) continue;
    // Each data set on its own: one failure must not keep the others attached.
    try {
      if (TCRRecordSet* rs = ds->IRecordSet()) rs->Disconnect();
    } catch (...) {
    }
  }
}

void TDATransaction::RestoreLostAppliesOf(TCustomDAConnection* Connection) {
  // This transaction's run id goes to every data set; each one acts only if it matches the apply
  // run it recorded.
  for (TCustomDADataSet* ds : DataSetsOf(Connection)) ds->RestoreLostApplies(FRunId);
}

// ---- the access utilities' dataset members ------------------------------------------------------

TCustomDAConnection* TDBAccessUtils::UsedConnection(TCustomDADataSet* Obj) { return Obj->UsedConnection(); }
// These forwarders expose the data set members below one to one; BeginConnection always passes
// true.
TDATransaction* TDBAccessUtils::UsedTransaction(TCustomDADataSet* Obj) { return Obj->UsedTransaction(); }
TDATransaction* TDBAccessUtils::UsedUpdateTransaction(TCustomDADataSet* Obj) { return Obj->UsedUpdateTransaction(); }
TCRRecordSet* TDBAccessUtils::GetIRecordSet(TCustomDADataSet* Obj) { return Obj->IRecordSet(); }
void TDBAccessUtils::CheckIRecordSet(TCustomDADataSet* Obj) { Obj->CheckIRecordSet(); }
bool TDBAccessUtils::GetLockDebug(TCustomDADataSet* Obj) { return Obj->LockDebug(); }
void TDBAccessUtils::SetLockDebug(TCustomDADataSet* Obj, bool Value) { Obj->SetLockDebug(Value); }
void TDBAccessUtils::BeginConnection(TCustomDADataSet* Obj) { Obj->BeginConnection(true); }
void TDBAccessUtils::EndConnection(TCustomDADataSet* Obj) { Obj->EndConnection(); }

}  // namespace varnoth
