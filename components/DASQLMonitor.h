// The SQL monitor: what connections, commands and transactions report about
// their work. The reporting calls are class-level: each asks its monitor
// class for the registered monitor instance and does nothing without one.
// Here only the base with the calls a connection makes; the monitor
// component itself, its outside clients and the universal monitor class
// come later and register through a class of their own.
#pragma once

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"

namespace varnoth {

class TCustomDASQLMonitor;
class TDAParams;

enum class TDATransactionEvent : Byte {
  Start, Commit, Rollback, CommitRetaining, RollbackRetaining, Savepoint, ReleaseSavepoint, RollbackToSavepoint
};

// The class object of a monitor class: a connection's SQLMonitorClass
// answers one. Its GetMonitor is the class's registered instance (none in
// the base); the reporting calls forward to that instance.
class TDASQLMonitorClassRef {
 public:
  virtual ~TDASQLMonitorClassRef() = default;
  virtual TCustomDASQLMonitor* GetMonitor() const { return nullptr; }

  bool HasMonitor() const { return GetMonitor() != nullptr; }
  // Before (BeforeEvent) and after a connect or disconnect of Obj; the
  // monitor fills MessageID on the first of the pair.
  void DBConnect(TObject* Obj, Integer& MessageID, bool BeforeEvent) const;
  void DBDisconnect(TObject* Obj, Integer& MessageID, bool BeforeEvent) const;
  void DBError(Exception& E) const;
  // Before and after a command prepares or runs SQL with Params.
  void SQLPrepare(TObject* Obj, const String& SQL, TDAParams* Params, Integer& MessageID, bool BeforeEvent) const;
  void SQLExecute(TObject* Obj, const String& SQL, TDAParams* Params, const String& Caption, Integer& MessageID,
                  bool BeforeEvent) const;
  void CustomMessage(TObject* Obj, const String& Msg) const;
  void ObjectDestroyed(TObject* Obj) const;
  // Transaction operations of Obj, before and after; savepoints carry a name.
  void TRStart(TObject* Obj, Integer& MessageID, bool BeforeEvent) const;
  void TRCommit(TObject* Obj, Integer& MessageID, bool BeforeEvent) const;
  void TRRollback(TObject* Obj, Integer& MessageID, bool BeforeEvent) const;
  void TRCommitRetaining(TObject* Obj, Integer& MessageID, bool BeforeEvent) const;
  void TRRollbackRetaining(TObject* Obj, Integer& MessageID, bool BeforeEvent) const;
  void TRSavepoint(TObject* Obj, const String& Name, Integer& MessageID, bool BeforeEvent) const;
  void TRReleaseSavepoint(TObject* Obj, const String& Name, Integer& MessageID, bool BeforeEvent) const;
  void TRRollbackToSavepoint(TObject* Obj, const String& Name, Integer& MessageID, bool BeforeEvent) const;
};
using TDASQLMonitorClass = const TDASQLMonitorClassRef*;

// The base class's class object: it has no instance, so every call is a no-op.
TDASQLMonitorClass CustomDASQLMonitorClass();

class TCustomDASQLMonitor : public TComponent {
 public:
  using TComponent::TComponent;

 protected:
  friend class TDASQLMonitorClassRef;
  virtual void DoDBConnect(TObject* Obj, Integer& MessageID, bool BeforeEvent) {
    (void)Obj, (void)MessageID, (void)BeforeEvent;
  }
  virtual void DoDBDisconnect(TObject* Obj, Integer& MessageID, bool BeforeEvent) {
    (void)Obj, (void)MessageID, (void)BeforeEvent;
  }
  virtual void DoDBError(Exception& E) { (void)E; }
  virtual void DoSQLPrepare(TObject* Obj, const String& SQL, TDAParams* Params, Integer& MessageID, bool BeforeEvent) {
    (void)Obj, (void)SQL, (void)Params, (void)MessageID, (void)BeforeEvent;
  }
  virtual void DoSQLExecute(TObject* Obj, const String& SQL, TDAParams* Params, const String& Caption,
                            Integer& MessageID, bool BeforeEvent) {
    (void)Obj, (void)SQL, (void)Params, (void)Caption, (void)MessageID, (void)BeforeEvent;
  }
  virtual void DoCustomMessage(TObject* Obj, const String& Msg) { (void)Obj, (void)Msg; }
  virtual void DoObjectDestroyed(TObject* Obj) { (void)Obj; }
  // All transaction reports; Name is empty but for the savepoint ones.
  virtual void DoTransactionEvent(TDATransactionEvent Event, TObject* Obj, const String& Name, Integer& MessageID,
                                  bool BeforeEvent) {
    (void)Event, (void)Obj, (void)Name, (void)MessageID, (void)BeforeEvent;
  }
};

}  // namespace varnoth
