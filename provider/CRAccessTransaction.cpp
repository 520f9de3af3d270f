// The abstract provider transaction and the coordinator-run (distributed)
// transaction that enlists every connection in one coordinator transaction.
#include "platform/SysUtils.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRProps.h"
#include "provider/MTSCall.h"

namespace varnoth {

// Keeps the list of connections that share one transaction, plus an isolation level and a
// read-only flag that are read and written by property number; the base class asserts on begin,
// commit and rollback and throws on savepoint and retaining operations. TMTSTransaction runs one
// coordinator transaction over every listed connection. StartTransaction checks that each
// connection is connected, begins the coordinator transaction at the mapped isolation level and
// then enlists each connection. Commit and Rollback end that transaction, release it and unenlist
// the connections, while a connection added or removed during an active transaction is enlisted or
// unenlisted at once. Savepoint calls are passed on to each connection's internal transaction.
bool TCRTransaction::AddConnection(TCRConnection* Connection) {
  if (FConnections.IndexOf(Connection) >= 0) return false;
  FConnections.Add(Connection);
  return true;
}

bool TCRTransaction::RemoveConnection(TCRConnection* Connection) {
  const Integer index = FConnections.IndexOf(Connection);
  if (index < 0) return false;
  FConnections.Delete(index);
  return true;
}

// Only the isolation level and read-only properties are known here; any other number fails the
// assertion and returns false, so the caller sees that the property was not handled.
bool TCRTransaction::SetProp(Integer Prop, const Variant& Value) {
  switch (Prop) {
    case prIsolationLevel: FIsolationLevel = TCRIsolationLevel(VarToInteger(Value)); break;
    case prTransactionReadOnly: FReadOnly = VarToBool(Value); break;
    default: Assert(false, IntToStr(Prop)); return false;
  }
  return true;
}

bool TCRTransaction::GetProp(Integer Prop, Variant& Value) {
  switch (Prop) {
    case prIsolationLevel: Value = Integer(FIsolationLevel); break;
    case prTransactionReadOnly: Value = FReadOnly; break;
    default: Assert(false, IntToStr(Prop)); return false;
  }
  return true;
}

// Copies only the active flag from Source; when Source is active, FNativeTransaction becomes
// false, and an inactive Source leaves FNativeTransaction as it was.
void TCRTransaction::AssignConnect(TCRTransaction* Source) {
  FActive = Source->FActive;
  if (FActive) FNativeTransaction = false;
}

void TCRTransaction::StartTransaction() { Assert(false, "CRAccess: StartTransaction is the provider's"); }
void TCRTransaction::Commit() { Assert(false, "CRAccess: Commit is the provider's"); }
void TCRTransaction::Rollback() { Assert(false, "CRAccess: Rollback is the provider's"); }

// The retaining and savepoint operations below always throw at this level, so only a class that
// overrides them supports them.
void TCRTransaction::CommitRetaining() { throw Exception("Operation is not supported by the database"); }
void TCRTransaction::RollbackRetaining() { throw Exception("Operation is not supported by the database"); }

void TCRTransaction::Savepoint(const String& Name) {
  (void)Name;
  throw Exception("Operation is not supported by the database");
}

void TCRTransaction::ReleaseSavepoint(const String& Name) {
  (void)Name;
  throw Exception("Operation is not supported by the database");
}

void TCRTransaction::RollbackToSavepoint(const String& Name) {
  (void)Name;
  throw Exception("Operation is not supported by the database");
}

void TCRTransaction::CheckActive() {
  if (!GetInTransaction()) throw Exception("Can't perform operation on inactive transaction");
}

void TCRTransaction::CheckInactive() {
  if (GetInTransaction()) throw Exception("Can't perform operation on active transaction");
}

// ---- TMTSTransaction ----

TMTSTransaction::~TMTSTransaction() {
  // The coordinator transaction and the dispenser are each released only if they are still held;
  // CompleteMTSTransaction has already cleared FMTSTrans after a commit or rollback.
  if (FMTSTrans) FMTSTrans->_Release();
  if (FMTSGC) FMTSGC->_Release();
}

bool TMTSTransaction::AddConnection(TCRConnection* Connection) {
  const bool added = TCRTransaction::AddConnection(Connection);
  // A connection added while no transaction is running is not enlisted now; StartTransaction
  // enlists every listed connection later.
  if (added && GetInTransaction()) EnlistLink(Connection);
  return added;
}

bool TMTSTransaction::RemoveConnection(TCRConnection* Connection) {
  const bool removed = TCRTransaction::RemoveConnection(Connection);
  // A removed connection is unenlisted only when a transaction is running, because it was enlisted
  // only in that case.
  if (removed && GetInTransaction()) UnEnlistLink(Connection);
  return removed;
}

void TMTSTransaction::StartTransaction() {
  // Every connection is checked before the coordinator transaction begins, so one disconnected
  // connection means that nothing is started.
  CheckInactive();
  for (TCRConnection* connection : FConnections)
    if (!connection->GetConnected()) throw Exception("One of the connections in the transaction is not active");
  StartMTSTransaction();
  // FActive is set before enlisting so that the Rollback in the handler passes CheckActive and
  // aborts the coordinator transaction that has just begun.
  FActive = true;
  try {
    for (TCRConnection* connection : FConnections) EnlistLink(connection);
  } catch (...) {
    // The enlist error is the one to report; the abort's own unenlisting
    // fails the same way on connections that never enlisted.
    try {
      Rollback();
    } catch (...) {
    }
    // Rethrows the original enlist exception, not any exception raised by Rollback.
    throw;
  }
}

void TMTSTransaction::Commit() {
  CheckActive();
  CompleteMTSTransaction(true);
}

void TMTSTransaction::Rollback() {
  CheckActive();
  CompleteMTSTransaction(false);
}

void TMTSTransaction::Savepoint(const String& Name) {
  // Each connection sets the savepoint in turn; if one throws, the connections before it keep
  // theirs.
  for (TCRConnection* connection : FConnections) connection->GetInternalTransaction()->Savepoint(Name);
}

void TMTSTransaction::ReleaseSavepoint(const String& Name) {
  for (TCRConnection* connection : FConnections) connection->GetInternalTransaction()->ReleaseSavepoint(Name);
}

void TMTSTransaction::RollbackToSavepoint(const String& Name) {
  for (TCRConnection* connection : FConnections) connection->GetInternalTransaction()->RollbackToSavepoint(Name);
}

void TMTSTransaction::StartMTSTransaction() {
  InitMSDTC();
  if (!FMTSGC) {
    void* dispenser = nullptr;
    // The dispenser is obtained only on the first start and is kept in FMTSGC for later
    // transactions until the destructor releases it.
    CheckMTSResult(DtcGetTransactionManagerEx(nullptr, nullptr, IID_ITransactionDispenser, 0, nullptr, &dispenser));
    FMTSGC = static_cast<ICRTransactionDispenserSC*>(dispenser);
  }
  Integer isoLevel = 0;
  switch (FIsolationLevel) {
    case ilReadCommitted: isoLevel = ISOLATIONLEVEL_READCOMMITTED; break;
    case ilReadUnCommitted: isoLevel = ISOLATIONLEVEL_READUNCOMMITTED; break;
    case ilRepeatableRead: isoLevel = ISOLATIONLEVEL_REPEATABLEREAD; break;
    case ilIsolated: isoLevel = ISOLATIONLEVEL_SERIALIZABLE; break;
    // Only the four levels above map to a coordinator level; any other level throws before
    // BeginTransaction, so nothing is started.
    default: throw Exception("Transaction isolation level is not supported with MTS");
  }
  ICRTransactionSC* transaction = nullptr;
  CheckMTSResult(FMTSGC->BeginTransaction(nullptr, isoLevel, 0, nullptr, &transaction));
  FMTSTrans = transaction;
}

void TMTSTransaction::CompleteMTSTransaction(bool Commit) {
  Assert(FMTSTrans != nullptr, "CRAccess: no coordinator transaction");
  // Clearing FActive and FMTSTrans before the call leaves the object inactive with no stale
  // pointer even when Commit or Abort fails.
  FActive = false;
  ICRTransactionSC* transaction = FMTSTrans;
  FMTSTrans = nullptr;
  try {
    if (Commit)
      CheckMTSResult(transaction->Commit(false, 0, 0));
    else
      CheckMTSResult(transaction->Abort(nullptr, false, false));
  } catch (...) {
    // The local reference is released on the failure path too; the connections stay enlisted
    // because unenlisting below runs only after a successful commit or abort.
    transaction->_Release();
    throw;
  }
  transaction->_Release();
  for (TCRConnection* connection : FConnections) UnEnlistLink(connection);
}

void TMTSTransaction::EnlistLink(TCRConnection* Connection) { Connection->Enlist(this); }

void TMTSTransaction::UnEnlistLink(TCRConnection* Connection) { Connection->UnEnlist(this); }

}  // namespace varnoth
