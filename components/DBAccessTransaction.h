// The transaction component: one transaction over one or more connections,
// run by a provider transaction it creates, or by its connection's internal
// provider transaction when it is that connection's own (shared). It counts
// the implicit users (datasets, commands, metadata) that gain and release
// it, reports its operations to the SQL monitor, and takes part in the
// connection's failover (reset after a fatal error, restore after a
// reconnect, a start repeated after a repaired connection loss).
//
// Free it with FreeAndNil or let its owner free it: the close and the
// leaving of its connections run in BeforeDestruction, where overrides
// still answer.
#pragma once

#include <functional>

#include "components/DASQLMonitor.h"
#include "components/DBAccessBase.h"
#include "platform/Component.h"
#include "provider/CRAccess.h"

namespace varnoth {

class TCustomDAConnection;
class TDAMetaData;

using TDATransactionErrorEvent = std::function<void(TObject* Sender, EDAError& E, bool& Fail)>;
using TDATransactionNotifyEvent = std::function<void(TObject* Sender)>;

class TDATransaction : public TComponent {
 public:
  explicit TDATransaction(TComponent* Owner);
  ~TDATransaction() override;
  // Closes with Force, leaves the connections and frees the provider transaction.
  void BeforeDestruction() override;

  // ---- properties
  TCustomDAConnection* DefaultConnection() const { return FDefaultConnection; }
  // Leaves the old connection and joins the new one.
  void SetDefaultConnection(TCustomDAConnection* Value);
  TTransactionType TransactionType() const { return FTransactionType; }
  // A change frees the provider transaction; the next use makes one of the new class.
  void SetTransactionType(TTransactionType Value);
  TCRIsolationLevel IsolationLevel() const { return FIsolationLevel; }
  void SetIsolationLevel(TCRIsolationLevel Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  TCRTransactionAction DefaultCloseAction() const { return FDefaultCloseAction; }
  void SetDefaultCloseAction(TCRTransactionAction Value) { FDefaultCloseAction = Value; }
  Integer ConnectionsCount() const { return FConnections.Count(); }
  TCustomDAConnection* Connections(Integer Index) const { return FConnections.Items(Index); }
  bool Active() { return GetActive(); }
  bool GetActive() { return DetectInTransaction(false); }
  // Stored only when set and this is not a connection's own transaction.
  bool IsInternalTrStored() const;
  bool DesignCreate() const { return FDesignCreate; }
  void SetDesignCreate(bool Value) { FDesignCreate = Value; }

  void SetOnError(TDATransactionErrorEvent Value) { FOnError = std::move(Value); }
  void SetOnStart(TDATransactionNotifyEvent Value) { FOnStart = std::move(Value); }
  void SetOnCommit(TDATransactionNotifyEvent Value) { FOnCommit = std::move(Value); }
  void SetOnRollback(TDATransactionNotifyEvent Value) { FOnRollback = std::move(Value); }
  void SetOnCommitRetaining(TDATransactionNotifyEvent Value) { FOnCommitRetaining = std::move(Value); }
  void SetOnRollbackRetaining(TDATransactionNotifyEvent Value) { FOnRollbackRetaining = std::move(Value); }

  // ---- what the connection and the library's units reach
  bool ShareTransaction() const { return FShareTransaction; }
  void SetShareTransaction(bool Value) { FShareTransaction = Value; }
  TCRTransaction* ITransaction() const { return FITransaction; }
  Integer TrStartCount() const { return FTrStartCount; }
  Integer UnCommitedStatementCount() const { return FUnCommitedStatementCount; }
  bool ExplicitlyStarted() const { return FExplicitlyStarted; }
  // Names the stretch of work since the transaction last started or ended
  // (commit, rollback, retaining ones, a loss): what ran in one stretch is
  // kept or lost together. Unique across transactions.
  Int64 RunId() const { return FRunId; }
  bool Prepared() const { return FPrepared; }
  // Makes sure the provider transaction is of GetITransactionClass: a
  // shared one is the default connection's internal provider transaction.
  void CheckITransaction();
  // Frees the provider transaction unless shared, and forgets it.
  void FreeITransaction();
  // The connection list alone; the connection's list is the caller's.
  Integer InternalAddConnection(TCustomDAConnection* Connection);
  void InternalRemoveConnection(TCustomDAConnection* Connection);
  // After a fatal error of a connection: closes directly on the provider
  // transaction and remembers whether a reconnect may start it again.
  virtual void Reset();
  // After a reconnect: starts the provider transaction again with the saved count.
  virtual void Restore();
  // Connected connections, bound to the provider transaction; implicit
  // connects unless CheckOnly.
  virtual void PrepareTransaction(bool CheckOnly);
  void UnPrepareTransaction();

  // ---- own virtual operations, in slot order
  virtual TCRTransactionClass GetITransactionClass();
  virtual void SetITransaction(TCRTransaction* Value);
  virtual bool DetectInTransaction(bool CanActivate = false);
  virtual void CheckActive();
  virtual void CheckInactive();
  // Applies the default close action when active; Force swallows its errors.
  virtual void CloseTransaction(bool Force = false);
  virtual void GainTransaction();
  virtual void AutoCommitTransaction(bool NeedCommit);
  virtual void ReleaseTransaction();
  virtual bool CanAutoCommitExplicitTransaction() { return true; }
  virtual TDASQLMonitorClass SQLMonitorClass();
  virtual TCustomDAConnection* UsedConnection();
  virtual void DoCommitRetaining();
  virtual void DoRollbackRetaining();
  virtual void DoSavepoint(const String& Name);
  virtual void DoReleaseSavepoint(const String& Name);
  virtual void DoRollbackToSavepoint(const String& Name);
  virtual Integer DoAddConnection(TCustomDAConnection* Connection);
  virtual void DoRemoveConnection(TCustomDAConnection* Connection);
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();

 protected:
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // The provider transaction's error callback.
  void DoError(Exception& E, bool& Fail);
  void ClearRefs();
  void CloseDataSets();
  // Commit and Rollback share all but the provider call, the report and the event.
  void EndTransaction(bool IsCommit);
  TCRTransaction* CreateITransaction();
  // The dataset clients of Connection that use this transaction; the
  // dataset family fills these in (see the .cpp).
  void ClearDataSetRefs(TCustomDAConnection* Connection);
  void CloseDataSetsOf(TCustomDAConnection* Connection);
  void DisconnectDataSetsOf(TCustomDAConnection* Connection);
  // The rows that Connection's data sets applied in the current run went
  // with the lost connection: they are pending again.
  void RestoreLostAppliesOf(TCustomDAConnection* Connection);
  // A new stretch of work begins.
  void NextRun();

  bool FDesignCreate = false;
  TCustomDAConnection* FDefaultConnection = nullptr;  // not owned (free notification)
  Integer FTrStartCount = 0;
  Integer FUnCommitedStatementCount = 0;
  bool FExplicitlyStarted = false;
  bool FDisconnectedMode = false;
  Integer FFailOverSatus = 0;
  bool FPrepared = false;
  TTransactionType FTransactionType = ttNative;
  TCRTransactionAction FDefaultCloseAction = taRollback;
  TCRIsolationLevel FIsolationLevel = ilReadCommitted;
  bool FReadOnly = false;
  bool FInProcessError = false;
  TDATransactionErrorEvent FOnError;
  TCRTransaction* FITransaction = nullptr;  // owned unless shared
  // The class the provider transaction was made or bound for.
  TCRTransactionClass FITransactionClass = nullptr;
  bool FShareTransaction = false;
  TDAConnections FConnections;  // the connections are not owned
  TDATransactionNotifyEvent FOnStart;
  TDATransactionNotifyEvent FOnCommit;
  TDATransactionNotifyEvent FOnRollback;
  TDATransactionNotifyEvent FOnCommitRetaining;
  TDATransactionNotifyEvent FOnRollbackRetaining;
  bool FDestructionDone = false;
  Int64 FRunId = 0;
};

}  // namespace varnoth
