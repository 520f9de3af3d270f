#include "components/DASQLMonitor.h"

namespace varnoth {

void TDASQLMonitorClassRef::DBConnect(TObject* Obj, Integer& MessageID, bool BeforeEvent) const {
  if (TCustomDASQLMonitor* monitor = GetMonitor()) monitor->DoDBConnect(Obj, MessageID, BeforeEvent);
}

void TDASQLMonitorClassRef::DBDisconnect(TObject* Obj, Integer& MessageID, bool BeforeEvent) const {
  if (TCustomDASQLMonitor* monitor = GetMonitor()) monitor->DoDBDisconnect(Obj, MessageID, BeforeEvent);
}

void TDASQLMonitorClassRef::DBError(Exception& E) const {
  if (TCustomDASQLMonitor* monitor = GetMonitor()) monitor->DoDBError(E);
}

void TDASQLMonitorClassRef::SQLPrepare(TObject* Obj, const String& SQL, TDAParams* Params, Integer& MessageID,
                                       bool BeforeEvent) const {
  if (TCustomDASQLMonitor* monitor = GetMonitor()) monitor->DoSQLPrepare(Obj, SQL, Params, MessageID, BeforeEvent);
}

void TDASQLMonitorClassRef::SQLExecute(TObject* Obj, const String& SQL, TDAParams* Params, const String& Caption,
                                       Integer& MessageID, bool BeforeEvent) const {
  if (TCustomDASQLMonitor* monitor = GetMonitor())
    monitor->DoSQLExecute(Obj, SQL, Params, Caption, MessageID, BeforeEvent);
}

void TDASQLMonitorClassRef::CustomMessage(TObject* Obj, const String& Msg) const {
  if (TCustomDASQLMonitor* monitor = GetMonitor()) monitor->DoCustomMessage(Obj, Msg);
}

void TDASQLMonitorClassRef::ObjectDestroyed(TObject* Obj) const {
  if (TCustomDASQLMonitor* monitor = GetMonitor()) monitor->DoObjectDestroyed(Obj);
}

#define VARNOTH_TR_EVENT(Op)                                                                          \
  void TDASQLMonitorClassRef::TR##Op(TObject* Obj, Integer& MessageID, bool BeforeEvent) const {     \
    if (TCustomDASQLMonitor* monitor = GetMonitor())                                                 \
      monitor->DoTransactionEvent(TDATransactionEvent::Op, Obj, String(), MessageID, BeforeEvent);   \
  }
VARNOTH_TR_EVENT(Start)
VARNOTH_TR_EVENT(Commit)
VARNOTH_TR_EVENT(Rollback)
VARNOTH_TR_EVENT(CommitRetaining)
VARNOTH_TR_EVENT(RollbackRetaining)
#undef VARNOTH_TR_EVENT

#define VARNOTH_TR_NAMED_EVENT(Op)                                                                              \
  void TDASQLMonitorClassRef::TR##Op(TObject* Obj, const String& Name, Integer& MessageID, bool BeforeEvent) const { \
    if (TCustomDASQLMonitor* monitor = GetMonitor())                                                           \
      monitor->DoTransactionEvent(TDATransactionEvent::Op, Obj, Name, MessageID, BeforeEvent);                 \
  }
VARNOTH_TR_NAMED_EVENT(Savepoint)
VARNOTH_TR_NAMED_EVENT(ReleaseSavepoint)
VARNOTH_TR_NAMED_EVENT(RollbackToSavepoint)
#undef VARNOTH_TR_NAMED_EVENT

TDASQLMonitorClass CustomDASQLMonitorClass() {
  static const TDASQLMonitorClassRef instance;
  return &instance;
}

}  // namespace varnoth
