// The transaction component: one transaction over one or more connections,
// on a provider transaction it creates, or on its connection's internal
// provider transaction when shared. What is here is what a connection
// needs of it; the rest of the component (its own monitor reports, the
// transaction options, retaining and savepoints on several connections)
// comes with the transaction family.
#pragma once

#include <vector>

#include "components/DASQLMonitor.h"
#include "platform/Component.h"
#include "provider/CRAccess.h"

namespace varnoth {

class TCustomDAConnection;

class TDATransaction : public TComponent {
 public:
  explicit TDATransaction(TComponent* Owner) : TComponent(Owner) {}
  ~TDATransaction() override;
  // Leaves its connections and frees the provider transaction while the
  // overrides still answer.
  void BeforeDestruction() override;

  TCustomDAConnection* DefaultConnection() const { return FDefaultConnection; }
  // Leaves the old connection's transaction list and joins the new one's.
  void SetDefaultConnection(TCustomDAConnection* Value);
  bool ShareTransaction() const { return FShareTransaction; }
  void SetShareTransaction(bool Value) { FShareTransaction = Value; }
  TCRTransaction* ITransaction() const { return FITransaction; }

  Integer ConnectionsCount() const { return Integer(FConnections.size()); }
  TCustomDAConnection* Connections(Integer Index) const { return FConnections.at(size_t(Index)); }
  void InternalAddConnection(TCustomDAConnection* Connection);
  void InternalRemoveConnection(TCustomDAConnection* Connection);

  // The provider transaction class: the default connection's.
  virtual TCRTransactionClass GetITransactionClass();
  virtual TDASQLMonitorClass SQLMonitorClass();
  // Makes sure the provider transaction exists: a shared one is the default
  // connection's internal provider transaction, which must exist.
  void CheckITransaction();
  // Frees the provider transaction unless shared, and forgets it.
  void FreeITransaction();
  bool GetActive();

  // After a fatal error: the provider transaction forgets its state.
  virtual void Reset();
  // After a reconnect: the provider transaction starts again if it was active.
  virtual void Restore();
  virtual bool DetectInTransaction(bool CanActivate);
  // When active, rolls back; with Force errors are swallowed and the
  // provider transaction is reset.
  virtual void CloseTransaction(bool Force);
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual void DoCommitRetaining();
  virtual void DoRollbackRetaining();
  virtual void DoSavepoint(const String& Name);
  virtual void DoReleaseSavepoint(const String& Name);
  virtual void DoRollbackToSavepoint(const String& Name);
  // Takes over a transaction the provider connection already has open.
  virtual void PrepareTransaction(bool CheckOnly);
  // Whether the provider transaction can be started again after a reconnect.
  bool CanRestoreAfterFailover();

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  TCRTransaction* CheckedITransaction();

  std::vector<TCustomDAConnection*> FConnections;  // not owned
  TCustomDAConnection* FDefaultConnection = nullptr;  // not owned (free notification)
  TCRTransaction* FITransaction = nullptr;  // owned unless shared
  bool FShareTransaction = false;
  bool FWasActive = false;
  bool FLeft = false;
};

}  // namespace varnoth
