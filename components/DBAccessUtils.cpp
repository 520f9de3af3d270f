/*
 * Static forwarders give code outside the component classes a way to call members of connections,
 * connect dialogs, transactions, metadata objects and SQL commands. Each method hands its
 * arguments to one member of Obj and returns that member's result unchanged; only GetConnection
 * adds a check of its own. Nothing is stored here, and the only call order is whatever the
 * forwarded members require. Only InternalConnect and InternalDisconnect check Obj for null; every
 * other method dereferences it directly, so callers must pass a live object.
 */
#include "components/DBAccessUtils.h"

#include "components/DBAccessConnectDialog.h"

#include "components/DBAccessMetaData.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessTransaction.h"

namespace varnoth {

// ---- connection ----------------------------------------------------------------------------------

bool TDBAccessUtils::GetAutoCommit(TCustomDAConnection* Obj) { return Obj->AutoCommit(); }
void TDBAccessUtils::SetLockLoginPrompt(TCustomDAConnection* Obj, bool Value) { Obj->SetLockLoginPrompt(Value); }
TCRConnection* TDBAccessUtils::GetIConnection(TCustomDAConnection* Obj) { return Obj->IConnection(); }
void TDBAccessUtils::CreateIConnection(TCustomDAConnection* Obj) { Obj->CreateIConnection(); }

// The connection is checked before the call, so a null Obj stops at this message instead of
// failing somewhere inside the connection's own InternalConnect.
void TDBAccessUtils::InternalConnect(TCustomDAConnection* Obj) {
  Assert(Obj != nullptr, "DBAccessUtils: InternalConnect without connection");
  Obj->InternalConnect();
}

// Same check as InternalConnect, for the same reason: a null Obj is caught here before
// InternalDisconnect runs.
void TDBAccessUtils::InternalDisconnect(TCustomDAConnection* Obj) {
  Assert(Obj != nullptr, "DBAccessUtils: InternalDisconnect without connection");
  Obj->InternalDisconnect();
}

void TDBAccessUtils::DisconnectTransaction(TCustomDAConnection* Obj) { Obj->DisconnectTransaction(); }
// Suppress and Restore are forwarded separately. This unit does no pairing or counting, so any
// balance between the two calls is kept by the caller and the connection.
void TDBAccessUtils::SuppressAutoCommit(TCustomDAConnection* Obj) { Obj->SuppressAutoCommit(); }
void TDBAccessUtils::RestoreAutoCommit(TCustomDAConnection* Obj) { Obj->RestoreAutoCommit(); }

bool TDBAccessUtils::IsMultipleTransactionsSupported(TCustomDAConnection* Obj) {
  return Obj->IsMultipleTransactionsSupported();
}

// AllowFailOver is passed on as given; the header defaults it to true. No stack is kept here, and
// PopOperation below is the matching forwarder.
void TDBAccessUtils::PushOperation(TCustomDAConnection* Obj, TConnLostCause Operation, bool AllowFailOver) {
  Obj->PushOperation(Operation, AllowFailOver);
}

void TDBAccessUtils::PopOperation(TCustomDAConnection* Obj) { Obj->PopOperation(); }
void TDBAccessUtils::RestoreAfterFailOver(TCustomDAConnection* Obj) { Obj->RestoreAfterFailOver(); }
bool TDBAccessUtils::IsFailOverAllowed(TCustomDAConnection* Obj) { return Obj->IsFailOverAllowed(); }
// Reads the field itself rather than calling a method, so the result is whatever the flag holds at
// the moment of the call.
bool TDBAccessUtils::InProcessDisconnecting(TCustomDAConnection* Obj) { return Obj->FInProcessDisconnecting; }
TDATransaction* TDBAccessUtils::UsedTransaction(TCustomDAConnection* Obj) { return Obj->UsedTransaction(); }
TDATransaction* TDBAccessUtils::GetDefaultTransaction(TCustomDAConnection* Obj) { return Obj->GetDefaultTransaction(); }

void TDBAccessUtils::SetDefaultTransaction(TCustomDAConnection* Obj, TDATransaction* Value) {
  Obj->SetDefaultTransaction(Value);
}

// Goes through DefaultTransaction(), not GetDefaultTransaction(), which the forwarder two lines up
// uses.
TDATransaction* TDBAccessUtils::GetFDefaultTransaction(TCustomDAConnection* Obj) { return Obj->DefaultTransaction(); }
TDASQLMonitorClass TDBAccessUtils::SQLMonitorClass(TCustomDAConnection* Obj) { return Obj->SQLMonitorClass(); }
TConnectDialogClass TDBAccessUtils::ConnectDialogClass(TCustomDAConnection* Obj) { return Obj->ConnectDialogClass(); }
// Passes on the reference that SQLs() returns, so nothing is copied here; its lifetime and
// contents follow the connection.
const std::vector<TCustomDASQL*>& TDBAccessUtils::GetSQLs(TCustomDAConnection* Obj) { return Obj->SQLs(); }

// Event is taken by value and moved on to RegisterClient, so the callable is not copied a second
// time here.
void TDBAccessUtils::RegisterClient(TCustomDAConnection* Obj, TObject* Client, TConnectChangeEvent Event) {
  Obj->RegisterClient(Client, std::move(Event));
}

void TDBAccessUtils::UnRegisterClient(TCustomDAConnection* Obj, TObject* Client) { Obj->UnRegisterClient(Client); }
// Despite its name, this forwards to the connection's InternalGetSQL.
TCustomDASQL* TDBAccessUtils::GetCommand(TCustomDAConnection* Obj) { return Obj->InternalGetSQL(); }
TFieldTypeMapClass TDBAccessUtils::GetFieldTypeMapClass(TCustomDAConnection* Obj) { return Obj->GetFieldTypeMapClass(); }
bool TDBAccessUtils::GetStreamedConnected(TCustomDAConnection* Obj) { return Obj->StreamedConnected(); }
void TDBAccessUtils::Loaded(TCustomDAConnection* Obj) { Obj->Loaded(); }
TCustomDAConnection* TDBAccessUtils::FOwner(TDAConnectionOptions* Obj) { return Obj->Owner(); }
// These three assign the connection's fields directly. An empty Value is stored the same as any
// other.
void TDBAccessUtils::SetFServer(TCustomDAConnection* Obj, const String& Value) { Obj->FServer = Value; }
void TDBAccessUtils::SetFUsername(TCustomDAConnection* Obj, const String& Value) { Obj->FUsername = Value; }
void TDBAccessUtils::SetFPassword(TCustomDAConnection* Obj, const String& Value) { Obj->FPassword = Value; }

// ---- connect dialog

void TDBAccessUtils::SaveServerListToRegistry(TCustomConnectDialog* Obj) { Obj->SaveServerListToRegistry(); }
void TDBAccessUtils::SetConnection(TCustomConnectDialog* Obj, TCustomDAConnection* Value) {
  Obj->SetConnection(Value);
}
void TDBAccessUtils::SetUseServerHistory(TCustomConnectDialog* Obj, bool Value) { Obj->SetUseServerHistory(Value); }
// Reads and writes the dialog's FNeedConnect field directly, with no accessor in between.
bool TDBAccessUtils::GetNeedConnect(TCustomConnectDialog* Obj) { return Obj->FNeedConnect; }
void TDBAccessUtils::SetNeedConnect(TCustomConnectDialog* Obj, bool Value) { Obj->FNeedConnect = Value; }

// ---- transaction -----------------------------------------------------------------------------------

bool TDBAccessUtils::GetDesignCreate(TDATransaction* Obj) { return Obj->DesignCreate(); }
void TDBAccessUtils::SetDesignCreate(TDATransaction* Obj, bool Value) { Obj->SetDesignCreate(Value); }
TCRTransaction* TDBAccessUtils::GetITransaction(TDATransaction* Obj) { return Obj->ITransaction(); }
Integer TDBAccessUtils::GetConnectionCount(TDATransaction* Obj) { return Obj->ConnectionsCount(); }

// The index is checked against ConnectionsCount() before Connections() is called. For example,
// with a count of 2, an Index of -1 or 2 gives nullptr and an Index of 1 gives the second
// connection.
TCustomDAConnection* TDBAccessUtils::GetConnection(TDATransaction* Obj, Integer Index) {
  return Index >= 0 && Index < Obj->ConnectionsCount() ? Obj->Connections(Index) : nullptr;
}

// Name reaches DoSavepoint, DoRollbackToSavepoint or DoReleaseSavepoint unchanged; an empty name
// is not rejected here.
void TDBAccessUtils::Savepoint(TDATransaction* Obj, const String& Name) { Obj->DoSavepoint(Name); }
void TDBAccessUtils::RollbackToSavepoint(TDATransaction* Obj, const String& Name) { Obj->DoRollbackToSavepoint(Name); }
void TDBAccessUtils::ReleaseSavepoint(TDATransaction* Obj, const String& Name) { Obj->DoReleaseSavepoint(Name); }
void TDBAccessUtils::CommitRetaining(TDATransaction* Obj) { Obj->DoCommitRetaining(); }
void TDBAccessUtils::RollbackRetaining(TDATransaction* Obj) { Obj->DoRollbackRetaining(); }
void TDBAccessUtils::GainTransaction(TDATransaction* Obj) { Obj->GainTransaction(); }
void TDBAccessUtils::ReleaseTransaction(TDATransaction* Obj) { Obj->ReleaseTransaction(); }
void TDBAccessUtils::AutoCommitTransaction(TDATransaction* Obj, bool NeedCommit) { Obj->AutoCommitTransaction(NeedCommit); }

// ---- metadata ---------------------------------------------------------------------------------------

bool TDBAccessUtils::GetDesignCreate(TDAMetaData* Obj) { return Obj->DesignCreate(); }
void TDBAccessUtils::SetDesignCreate(TDAMetaData* Obj, bool Value) { Obj->SetDesignCreate(Value); }
TCustomDAConnection* TDBAccessUtils::UsedConnection(TDAMetaData* Obj) { return Obj->UsedConnection(); }
TDATransaction* TDBAccessUtils::GetTransaction(TDAMetaData* Obj) { return Obj->GetTransaction(); }
void TDBAccessUtils::SetTransaction(TDAMetaData* Obj, TDATransaction* Value) { Obj->SetTransaction(Value); }
TDATransaction* TDBAccessUtils::GetFTransaction(TDAMetaData* Obj) { return Obj->GetTransaction(); }

// ---- SQL command ------------------------------------------------------------------------------------

void TDBAccessUtils::CheckConnection(TCustomDASQL* Obj) { Obj->CheckConnection(); }
TCustomDAConnection* TDBAccessUtils::UsedConnection(TCustomDASQL* Obj) { return Obj->UsedConnection(); }
TDATransaction* TDBAccessUtils::UsedTransaction(TCustomDASQL* Obj) { return Obj->UsedTransaction(); }
TDATransaction* TDBAccessUtils::GetTransaction(TCustomDASQL* Obj) { return Obj->GetTransaction(); }
void TDBAccessUtils::SetTransaction(TCustomDASQL* Obj, TDATransaction* Value) { Obj->SetTransaction(Value); }
// Reads Transaction(), unlike the GetTransaction forwarder two lines up, which calls
// GetTransaction().
TDATransaction* TDBAccessUtils::GetFTransaction(TCustomDASQL* Obj) { return Obj->Transaction(); }
bool TDBAccessUtils::GetAutoCommit(TCustomDASQL* Obj) { return Obj->AutoCommit(); }
// Always passes true to the command's Disconnect; callers cannot choose the other value through
// this method.
void TDBAccessUtils::Disconnect(TCustomDASQL* Obj) { Obj->Disconnect(true); }

// Both SQL and Params go straight to the command's ParseSQL, and its result is returned as is. Any
// handling of a null Params is left to that member.
String TDBAccessUtils::ParseSQL(TCustomDASQL* Obj, const String& SQL, TDAParams* Params) {
  return Obj->ParseSQL(SQL, Params);
}

// The object comes from the command's CreateParamsObject; this method does not take ownership of
// it.
TDAParams* TDBAccessUtils::CreateParamsObject(TCustomDASQL* Obj) { return Obj->CreateParamsObject(); }
TCRCommand* TDBAccessUtils::GetICommand(TCustomDASQL* Obj) { return Obj->ICommand(); }

// The flags are passed to InternalCreateProcCall in the same order they arrive here.
void TDBAccessUtils::CreateProcCall(TCustomDASQL* Obj, const String& Name, bool NeedDescribe, bool IsQuery) {
  Obj->InternalCreateProcCall(Name, NeedDescribe, IsQuery);
}

}  // namespace varnoth
