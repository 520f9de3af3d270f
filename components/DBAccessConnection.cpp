/*
 * Implements the data-access connection component. It holds a provider connection (FIConnection)
 * made by descendants, an internal default transaction, option objects and a data type map, and
 * keeps registered commands and data sets pointed at the current provider connection. Opening runs
 * SetConnected(true), then the OnLogin handler or a connect dialog, then PerformConnect and
 * DoConnect, with FConnectCount counting users so InternalConnect and InternalDisconnect can open
 * implicitly and close in disconnected mode. Closing tells clients through SendConnectEvent,
 * repeating the notice on fatal errors at most twice per client, then returns the provider
 * connection to its pool or disconnects it. hRegisterClient guards client registration and the
 * disconnect-in-progress flag.
 */
#include "components/DBAccessConnection.h"

#include <algorithm>
#include <exception>

#include "components/DBAccessDataSet.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessTransaction.h"
#include "core/MemData.h"
#include "net/CRVio.h"
#include "provider/CRProps.h"

namespace varnoth {

// ---- option objects ------------------------------------------------------------------

TCRConnection* TDAConnectionOptions::IConnection() const { return FOwner ? FOwner->IConnection() : nullptr; }

// The owner is disconnected before the mode changes, so an open session never runs under the new
// mode.
void TDAConnectionOptions::SetDisconnectedMode(bool Value) {
  if (Value == FDisconnectedMode) return;
  if (FOwner) FOwner->Disconnect();
  FDisconnectedMode = Value;
  // Without an owner or provider connection the value is only kept locally.
  if (TCRConnection* connection = IConnection()) connection->SetProp(prDisconnectedMode, Value);
}

void TDAConnectionOptions::SetDefaultSortType(TSortType Value) {
  if (Value == FDefaultSortType) return;
  FDefaultSortType = Value;
  if (TCRConnection* connection = IConnection()) connection->SetProp(prDefaultSortType, Integer(Value));
}

// No equality check: the value is always pushed to the provider connection.
void TDAConnectionOptions::SetEnableBCD(bool Value) {
  FEnableBCD = Value;
  if (TCRConnection* connection = IConnection()) connection->SetProp(prEnableBCD, Value);
}

void TDAConnectionOptions::SetEnableFMTBCD(bool Value) {
  FEnableFMTBCD = Value;
  if (TCRConnection* connection = IConnection()) connection->SetProp(prEnableFmtBCD, Value);
}

// DisconnectedMode and the BCD flags go through the setters, so the destination's provider
// connection gets them, and a changed DisconnectedMode disconnects the destination's owner. The
// other flags are copied raw.
void TDAConnectionOptions::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TDAConnectionOptions*>(Dest);
  if (!dest) return TPersistent::AssignTo(Dest);
  dest->FKeepDesignConnected = FKeepDesignConnected;
  dest->SetDisconnectedMode(FDisconnectedMode);
  dest->FLocalFailover = FLocalFailover;
  dest->SetEnableBCD(FEnableBCD);
  dest->SetEnableFMTBCD(FEnableFMTBCD);
  dest->FAllowImplicitConnect = FAllowImplicitConnect;
}

// Plain field copies; nothing is notified.
void TPoolingOptions::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TPoolingOptions*>(Dest);
  if (!dest) return TPersistent::AssignTo(Dest);
  dest->FMaxPoolSize = FMaxPoolSize;
  dest->FMinPoolSize = FMinPoolSize;
  dest->FConnectionLifetime = FConnectionLifetime;
  dest->FValidate = FValidate;
}

// ---- construction and destruction ------------------------------------------------------

namespace {

// A provider connection that leaves this component may be used next by
// another thread (a pool hands it out): nothing of ours may stay in it.
void DetachHooks(TCRConnection* Connection) {
  // SetIConnection installs callbacks that capture this component, and all of them are cleared
  // here.
  Connection->FOnError = nullptr;
  Connection->FOnReconnectError = nullptr;
  Connection->FOnReconnectSuccess = nullptr;
  Connection->FComponent = nullptr;
}

}  // namespace

// The login prompt is on by default.
TCustomDAConnection::TCustomDAConnection(TComponent* Owner)
    : TCustomConnection(Owner), hRegisterClient(std::make_unique<TCriticalSection>()) {
  SetLoginPrompt(true);
}

// Runs after construction, so the virtual Create* calls reach a descendant's overrides.
// InsertComponent makes this component the transaction's owner, which is why it is freed here and
// not by the framework.
void TCustomDAConnection::AfterConstruction() {
  FInternalDefTransaction = CreateTransaction();
  InsertComponent(FInternalDefTransaction);
  if (!Name().empty()) FInternalDefTransaction->SetName("tr" + Name());
  FInternalDefTransaction->SetDefaultConnection(this);
  // Owned: the owner tells it about removals anyway.
  FInternalDefTransaction->RemoveFreeNotification(this);
  // Shared: ClearTransactionRefs frees its provider transaction instead of only detaching this
  // connection from it.
  FInternalDefTransaction->SetShareTransaction(true);
  FOptions = CreateOptions();
  FPoolingOptions = CreatePoolingOptions();
  FDataTypeMap = CreateDataTypeMap();
  FConnectionStringBuilder = CreateConnectionStringBuilder();
}

// FDestructionDone makes the sequence run once, because the destructor calls it as well.
void TCustomDAConnection::BeforeDestruction() {
  if (FDestructionDone) return;
  FDestructionDone = true;
  Destroying();
  // Each step runs whatever the previous one raised: destruction goes on.
  try {
    Disconnect();
  } catch (...) {
  }
  // The handler is unregistered before its free notification is dropped and the pointer cleared.
  if (FIOHandler) {
    try {
      TCRIOHandlerUtils::UnRegisterClient(FIOHandler, this);
    } catch (...) {
    }
    RemoveFreeNotification(FIOHandler);
    FIOHandler = nullptr;
  }
  try {
    ClearRefs();
  } catch (...) {
  }
  FreeAndNil(FCommand);
  if (FInternalDefTransaction) {
    // Removed from the transaction list before being freed, so the loop below never reaches it.
    InternalRemoveTransaction(FInternalDefTransaction);
    FreeAndNil(FInternalDefTransaction);
  }
  // Taking from the back and erasing by value ensures progress even when DoRemoveTransaction
  // already removed the entry or failed.
  while (!FTransactions.empty()) {
    TDATransaction* transaction = FTransactions.back();
    try {
      DoRemoveTransaction(transaction);
    } catch (...) {
    }
    std::erase(FTransactions, transaction);
  }
  try {
    SQLMonitorClass()->ObjectDestroyed(this);
  } catch (...) {
  }
  TCustomConnection::BeforeDestruction();
}

TCustomDAConnection::~TCustomDAConnection() {
  // Freed by plain delete: the steps run with this class's operations.
  if (!FDestructionDone) TCustomDAConnection::BeforeDestruction();
  try {
    // Runs after BeforeDestruction has cleared clients and transactions.
    FreeIConnection();
  } catch (...) {
  }
  delete FPoolingOptions;
  delete FOptions;
  FreeAndNil(FDataTypeMap);
  FreeAndNil(FConnectionStringBuilder);
}

// ---- opening and closing -----------------------------------------------------------------

void TCustomDAConnection::Connect(const String& ConnectString) {
  SetConnectString(ConnectString);
  Connect();
}

// No provider connection means not connected.
bool TCustomDAConnection::GetConnected() { return FIConnection && FIConnection->GetConnected(); }

void TCustomDAConnection::SetConnected(bool Value) {
  // While streaming only the wish is kept; Loaded applies it.
  if (HasState(csReading)) {
    FStreamedConnected = Value;
    return;
  }
  if (Value == GetConnected()) return;
  if (!Value) {
    // An explicit disconnect forgets all implicit users and lets the next InternalConnect prompt
    // again.
    FConnectCount = 0;
    FShouldShowPrompt = true;
    if (BeforeDisconnect()) BeforeDisconnect()(this);
    // The outermost disconnect keeps the count of notices each client heard.
    ++FDisconnectDepth;
    // Decrements on every exit, including a throw; the notice counts are cleared only when the
    // outermost disconnect ends.
    struct TNoticesScope {
      TCustomDAConnection* Self;
      ~TNoticesScope() {
        if (--Self->FDisconnectDepth == 0) Self->FDisconnectNotices.clear();
      }
    } noticesScope{this};
    bool nested;
    {
      TCriticalSectionLock lock(*hRegisterClient);
      // A disconnect started by a client being told skips to the framework's part.
      nested = FInProcessDisconnecting;
      FInProcessDisconnecting = true;
    }
    std::exception_ptr failure;
    // The first pass's error is held, not thrown, so the framework's part still runs.
    if (!nested) {
      failure = SendDisconnectNotice();
      FInProcessDisconnecting = false;
    }
    // The framework's sequence, without a second BeforeDisconnect: one more
    // notice, the disconnect itself and AfterDisconnect.
    if (GetConnected()) {
      // An error from this second notice is thrown at once and DoDisconnect is skipped.
      if (std::exception_ptr last = SendDisconnectNotice()) std::rethrow_exception(last);
      DoDisconnect();
      if (AfterDisconnect() && !HasState(csDestroying)) AfterDisconnect()(this);
    }
    // The held error is raised only after the disconnect completed.
    if (failure) std::rethrow_exception(failure);
    return;
  }

  ++FConnectCount;
  // Each path puts the count back itself once it has reached the connect;
  // a failure before that (the login handler, making the dialog) uncounts
  // this user here.
  bool settled = false;
  // PerformConnect adds one of its own on success, and restoring kept cancels it. Example: count 0
  // becomes 1 above, PerformConnect makes it 2, and it goes back to 1. A failure that leaves the
  // connection closed returns it to 0.
  auto connectStep = [this, &settled] {
    Integer kept = FConnectCount;
    settled = true;
    try {
      PerformConnect(false);
    } catch (...) {
      if (!GetConnected()) --kept;
      FConnectCount = kept;
      throw;
    }
    FConnectCount = kept;
  };
  try {
    // The OnLogin handler replaces the dialog, but not at design time.
    if (LoginPrompt() && !HasState(csDesigning) && FOnLogin) {
      TStringList list;
      GetLoginParams(list);
      FOnLogin(this, list);
      SetLoginParams(list);
      connectStep();
      return;
    }
    TConnectDialogClass dialogClass = NeedPrompt() ? ConnectDialogClass() : nullptr;
    if (!dialogClass) {
      connectStep();
      return;
    }
    // A dialog assigned with SetConnectDialog is reused; otherwise a temporary one is freed when
    // the unique_ptr leaves scope.
    TCustomConnectDialog* dialog = FConnectDialog;
    std::unique_ptr<TCustomConnectDialog> ownDialog;
    if (!dialog) {
      ownDialog.reset(dialogClass());
      dialog = ownDialog.get();
    }
    Integer kept = FConnectCount;
    bool connected = false;
    // Set before Execute, so the outer handler does not uncount this user a second time.
    settled = true;
    try {
      dialog->SetConnection(this);
      connected = dialog->Execute();
    } catch (...) {
      if (!GetConnected()) --kept;
      FConnectCount = kept;
      throw;
    }
    // A False answer from the dialog uncounts this user.
    if (!connected) --kept;
    FConnectCount = kept;
    if (!connected) {
      // While streaming or designing the failure is a real error; otherwise Abort raises its
      // silent exception.
      if (FStreamedConnected || HasState(csDesigning)) throw EDatabaseError("Cannot connect to database");
      Abort();
    }
  } catch (...) {
    // Only reached for failures before either path settled the count; the > 0 guard keeps it from
    // going negative.
    if (!settled && !GetConnected() && FConnectCount > 0) --FConnectCount;
    throw;
  }
}

std::exception_ptr TCustomDAConnection::SendDisconnectNotice() {
  // A client that loses the server while closing raises a fatal error: the
  // notice starts again, and the clients it reaches hear it once more, but
  // none more often than that (TakeDisconnectNotice), so the repeats end.
  while (true) {
    try {
      SendConnectEvent(false);
      return nullptr;
    } catch (EDAError& E) {
      // A non-fatal error ends the loop and is returned; a fatal one sends the notice again.
      if (!E.IsFatalError()) return std::current_exception();
    } catch (...) {
      return std::current_exception();
    }
  }
}

// Outside a disconnect every notice passes. Inside one, a client passes while heard is below 2:
// the first notice makes heard 1, the repeat makes it 2, and a third is dropped.
bool TCustomDAConnection::TakeDisconnectNotice(TObject* Client) {
  if (FDisconnectDepth == 0) return true;
  Byte& heard = FDisconnectNotices[Client];
  if (heard >= 2) return false;
  ++heard;
  return true;
}

// Retry skips BeforeConnect. An already open connection returns without changing the count.
void TCustomDAConnection::PerformConnect(bool Retry) {
  if (HasState(csReading)) {
    FStreamedConnected = true;
    return;
  }
  if (GetConnected()) return;
  if (!Retry && BeforeConnect()) BeforeConnect()(this);
  DoConnect();
  // The count rises only after DoConnect succeeded.
  ++FConnectCount;
  {
    // Clients are told under the lock that serializes RegisterClient and UnRegisterClient.
    TCriticalSectionLock lock(*hRegisterClient);
    SendConnectEvent(true);
  }
  if (AfterConnect()) AfterConnect()(this);
}

// The monitor's start and end calls share messageID; the end call is made only on success. The
// operation and wait state are undone on both paths.
void TCustomDAConnection::DoConnect() {
  Integer messageID = 0;
  TDASQLMonitorClass monitor = SQLMonitorClass();
  monitor->DBConnect(this, messageID, true);
  CreateIConnection();
  PushOperation(clConnect, true);
  StartWait();
  try {
    Assert(FIConnection != nullptr, "DBAccess: no provider connection");
    // The type map, the default transaction's provider transaction and the login fields are all
    // set before the provider connects.
    WriteDataTypeMap();
    FInternalDefTransaction->CheckITransaction();
    FIConnection->SetUsername(FUsername);
    FIConnection->SetPassword(FPassword);
    FIConnection->SetServer(InternalGetServer());
    FIConnection->Connect("");
  } catch (...) {
    StopWait();
    PopOperation();
    throw;
  }
  StopWait();
  PopOperation();
  monitor->DBConnect(this, messageID, false);
}

void TCustomDAConnection::DoDisconnect() {
  try {
    std::exception_ptr failure;
    try {
      // A transaction failure is held until the provider connection has been closed or pooled.
      DisconnectTransaction();
    } catch (...) {
      failure = std::current_exception();
    }
    if (GetConnected()) {
      Integer messageID = 0;
      TDASQLMonitorClass monitor = SQLMonitorClass();
      monitor->DBDisconnect(this, messageID, true);
      // A valid pooled connection is detached from this component and every client, stripped of
      // its hooks and returned to the pool. Any other is disconnected and kept.
      if (FIConnection->FPool && FIConnection->FIsValid) {
        TCRConnection* connection = FIConnection;
        SetIConnection(nullptr);
        DetachHooks(connection);
        connection->ReturnToPool();
      } else {
        FIConnection->Disconnect();
      }
      monitor->DBDisconnect(this, messageID, false);
    }
    if (failure) std::rethrow_exception(failure);
  } catch (EDAError& E) {
    // During destruction a fatal error is swallowed; every other error propagates.
    if (HasState(csDestroying) && E.IsFatalError()) return;
    throw;
  }
}

// InternalConnect counts a user and may open the connection; InternalDisconnect runs on both paths
// and closes it only in disconnected mode once the count reaches 0.
void TCustomDAConnection::Ping() {
  InternalConnect();
  try {
    FIConnection->Ping();
  } catch (...) {
    InternalDisconnect();
    throw;
  }
  InternalDisconnect();
}

void TCustomDAConnection::RemoveFromPool() {
  // DoDisconnect then disconnects this connection instead of returning it to the pool.
  if (FIConnection) FIConnection->FIsValid = false;
}

void TCustomDAConnection::MonitorMessage(const String& Msg) { SQLMonitorClass()->CustomMessage(this, Msg); }

void TCustomDAConnection::AssignConnect(TCustomDAConnection* Source) {
  if (Source == this) return;
  Disconnect();
  // Sharing a provider session is refused when either side pools.
  if (FPooling || (Source && Source->FPooling)) throw Exception("Operation is not allowed when Pooling is True");
  if (!Source) {
    if (FIConnection) FIConnection->AssignConnect(nullptr);
    return;
  }
  AssignConnectOptions(Source);
  // Makes the provider connections match: created when the source has one, freed when it has none,
  // and shared when both exist.
  if (!FIConnection && Source->FIConnection) CreateIConnection();
  if (FIConnection && !Source->FIConnection) FreeIConnection();
  if (FIConnection && Source->FIConnection) {
    AssignDataTypeMap(Source);
    FIConnection->AssignConnect(Source->FIConnection);
    TCRTransaction* internal = FIConnection->GetInternalTransaction();
    // If the shared session already has an open transaction, the default transaction is prepared
    // with PrepareTransaction(false).
    if (internal && internal->GetInTransaction()) GetDefaultTransaction()->PrepareTransaction(false);
  }
}

// Goes through the setters, each of which disconnects when its value changes.
void TCustomDAConnection::AssignConnectOptions(TCustomDAConnection* Source) {
  SetUsername(Source->FUsername);
  SetPassword(Source->FPassword);
  SetServer(Source->FServer);
}

// ---- implicit connections ------------------------------------------------------------------

void TCustomDAConnection::InternalConnect() {
  // kept is the count with this user. The prompt is allowed only if FShouldShowPrompt is set, and
  // settle restores it. Example: count 0 becomes kept 1, Connect may raise it to 2, and settle
  // sets it back to 1.
  Integer kept = ++FConnectCount;
  bool loginPrompt = LoginPrompt();
  SetLoginPrompt(loginPrompt && FShouldShowPrompt);
  auto settle = [&] {
    FConnectCount = kept;
    SetLoginPrompt(loginPrompt);
    // The prompt stays allowed only while the connection is still closed.
    FShouldShowPrompt = !GetConnected();
  };
  try {
    Connect();
  } catch (EFailOver&) {
    // The provider connection reconnected: the connection is open again.
  } catch (...) {
    if (!GetConnected()) --kept;
    settle();
    throw;
  }
  settle();
}

void TCustomDAConnection::InternalDisconnect() {
  // Never goes below 0. The connection closes only for the last implicit user, in disconnected
  // mode and outside a transaction.
  if (FConnectCount > 0) --FConnectCount;
  try {
    if (FConnectCount == 0 && FOptions->DisconnectedMode() && !InTransaction()) Disconnect();
  } catch (...) {
    // Prompting stays off for later InternalConnect calls until an explicit disconnect sets the
    // flag again.
    FShouldShowPrompt = false;
    throw;
  }
  FShouldShowPrompt = false;
}

// ---- loading and notifications ---------------------------------------------------------------

void TCustomDAConnection::Loaded() {
  TCustomConnection::Loaded();
  try {
    // A streamed Connected is applied only with KeepDesignConnected or at design time.
    if (FStreamedConnected && (FOptions->KeepDesignConnected() || HasState(csDesigning))) SetConnected(true);
  } catch (const Exception&) {
    // Cleared before the error is raised or shown.
    FStreamedConnected = false;
    // A designer shows the error and keeps the component; at run time it is raised.
    if (!HasState(csDesigning)) throw;
    return;
  }
  FStreamedConnected = false;
}

void TCustomDAConnection::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomConnection::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // The removed component may be half destroyed: compare and clear only.
  if (AComponent == FConnectDialog) FConnectDialog = nullptr;
  if (FDefaultTransaction && static_cast<TComponent*>(FDefaultTransaction) == AComponent) {
    // The default transaction also leaves the transaction list, so later walks do not touch it.
    std::erase(FTransactions, FDefaultTransaction);
    FDefaultTransaction = nullptr;
  }
  if (FIOHandler && static_cast<TComponent*>(FIOHandler) == AComponent) {
    FIOHandler = nullptr;
    // The provider connection loses its pointer to the handler too.
    if (FIConnection) FIConnection->FIOHandler = nullptr;
    // Its stream cannot outlive it.
    try {
      Disconnect();
    } catch (...) {
    }
  }
}

// ---- clients ---------------------------------------------------------------------------------

void TCustomDAConnection::RegisterClient(TObject* Client, TConnectChangeEvent Event) {
  // A disconnect tells each client at most twice (TakeDisconnectNotice).
  if (Event)
    Event = [this, Client, event = std::move(Event)](TObject* Sender, bool Connecting) {
      // Connect events always pass; each disconnect event first goes through TakeDisconnectNotice
      // for this client.
      if (!Connecting && !TakeDisconnectNotice(Client)) return;
      event(Sender, Connecting);
    };
  // Commands are also kept in FSQLs, without duplicates, so provider changes and ClearRefs can
  // reach them.
  TCriticalSectionLock lock(*hRegisterClient);
  TCustomConnection::RegisterClient(Client, std::move(Event));
  if (auto* sql = dynamic_cast<TCustomDASQL*>(Client))
    if (std::find(FSQLs.begin(), FSQLs.end(), sql) == FSQLs.end()) FSQLs.push_back(sql);
}

void TCustomDAConnection::UnRegisterClient(TObject* Client) {
  TCriticalSectionLock lock(*hRegisterClient);
  TCustomConnection::UnRegisterClient(Client);
  // By address: the client may be leaving from its destructor.
  std::erase_if(FSQLs, [&](TCustomDASQL* sql) { return static_cast<TObject*>(sql) == Client; });
}

void TCustomDAConnection::ClearRefs() {
  while (!FSQLs.empty()) {
    TCustomDASQL* sql = FSQLs.front();
    // Setting the connection to null normally unregisters the command and removes it from FSQLs.
    sql->SetConnection(nullptr);
    // A command that did not leave by itself must not stop the walk.
    if (!FSQLs.empty() && FSQLs.front() == sql) std::erase(FSQLs, sql);
  }
  ClearDataSetRefs();
}

// ---- provider objects ---------------------------------------------------------------------------

void TCustomDAConnection::CreateIConnection() { SetIConnection(nullptr); }

void TCustomDAConnection::SetIConnection(TCRConnection* Value) {
  // Clients are switched to a new provider connection, or cleared when one is removed, except
  // during destruction.
  if (Value || (FIConnection && !HasState(csDestroying))) {
    for (TCustomDASQL* sql : FSQLs)
      if (TCRCommand* command = sql->ICommand()) command->SetConnection(Value);
    SetDataSetsIConnection(Value);
  }
  // Only the outgoing connection loses its hooks; setting the same one again keeps them.
  if (FIConnection && FIConnection != Value) DetachHooks(FIConnection);
  FIConnection = Value;
  if (!Value) return;
  Value->FOnError = [this](Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute, Integer ReconnectAttempt,
                           TConnLostCause& ConnLostCause) {
    // Only EDAError errors reach DoError; others are ignored by this hook.
    if (auto* error = dynamic_cast<EDAError*>(&E)) DoError(*error, Fail, Reconnect, Reexecute, ReconnectAttempt, ConnLostCause);
  };
  Value->FOnReconnectError = [this] { Disconnect(); };
  Value->FOnReconnectSuccess = [this] { DoAfterConnect(); };
  Value->FComponent = this;
}

void TCustomDAConnection::FreeIConnection() {
  if (!FIConnection) return;
  // Transactions are detached first, then clients, then hooks. A pooled connection goes back to
  // its pool whatever its validity; any other is freed.
  ClearTransactionRefs();
  TCRConnection* connection = FIConnection;
  SetIConnection(nullptr);
  DetachHooks(connection);
  if (connection->FPool)
    connection->ReturnToPool();
  else
    FreeAndNil(connection);
}

void TCustomDAConnection::ClearTransactionRefs() {
  for (TDATransaction* transaction : FTransactions) {
    if (!transaction->ITransaction()) continue;
    // Shared transactions free their provider transaction; the others only drop this connection
    // from theirs.
    if (transaction->ShareTransaction())
      transaction->FreeITransaction();
    else if (FIConnection)
      transaction->ITransaction()->RemoveConnection(FIConnection);
  }
}

// Also called by the provider's reconnect-success hook.
void TCustomDAConnection::DoAfterConnect() {
  if (AfterConnect()) AfterConnect()(this);
}

TCRCommand* TCustomDAConnection::CreateICommand() { return GetICommandClass()(); }

TCRRecordSet* TCustomDAConnection::CreateIRecordSet() {
  TCRRecordSet* recordSet = GetIRecordSetClass()();
  // The record set gets the current provider connection, which may be null.
  recordSet->SetConnection(FIConnection);
  return recordSet;
}

TCRConnectionClass TCustomDAConnection::GetIConnectionClass() {
  // In this class each provider class getter asserts and returns null.
  Assert(false, "Must be overrided");
  return nullptr;
}

TCRCommandClass TCustomDAConnection::GetICommandClass() {
  Assert(false, "Must be overrided");
  return nullptr;
}

TCRRecordSetClass TCustomDAConnection::GetIRecordSetClass() {
  Assert(false, "Must be overrided");
  return nullptr;
}

TCRMetaDataClass TCustomDAConnection::GetIMetaDataClass() {
  Assert(false, "Must be overrided");
  return nullptr;
}

TCRTransactionClass TCustomDAConnection::GetITransactionClass() {
  Assert(false, "Must be overrided");
  return nullptr;
}

TFieldTypeMapClass TCustomDAConnection::GetFieldTypeMapClass() {
  // Makes sure FCommand exists before asking it.
  CheckCommand();
  return FCommand->GetFieldTypeMapClass();
}

TDAMapRules* TCustomDAConnection::CreateDataTypeMap() { return new TDAConnectionMapRules(this); }

void TCustomDAConnection::WriteDataTypeMap() {
  // Written only when both maps and the provider connection exist.
  if (FDataTypeMap && FIConnection && FIConnection->DataTypeMap())
    FDataTypeMap->WriteTo(*FIConnection->DataTypeMap());
}

void TCustomDAConnection::AssignDataTypeMap(TCustomDAConnection* Source) {
  // Copying from null or from itself is skipped.
  if (Source && Source != this && Source->FDataTypeMap && FDataTypeMap)
    Source->FDataTypeMap->AssignTo(*FDataTypeMap);
}

TDASQLMonitorClass TCustomDAConnection::SQLMonitorClass() { return CustomDASQLMonitorClass(); }

TDAConnectionOptions* TCustomDAConnection::CreateOptions() { return new TDAConnectionOptions(this); }

TPoolingOptions* TCustomDAConnection::CreatePoolingOptions() { return new TPoolingOptions(this); }

// ---- setters -----------------------------------------------------------------------------------

void TCustomDAConnection::SetUsername(const String& Value) {
  if (Value == FUsername) return;
  // Disconnects only when the value changes; the new value is used by the next DoConnect.
  Disconnect();
  FUsername = Value;
}

void TCustomDAConnection::SetPassword(const String& Value) {
  if (Value == FPassword) return;
  Disconnect();
  FPassword = Value;
}

void TCustomDAConnection::SetServer(const String& Value) {
  if (Value == FServer) return;
  Disconnect();
  FServer = Value;
}

void TCustomDAConnection::SetAutoCommit(bool Value) {
  // Stored, and pushed to the provider connection if one exists.
  FAutoCommit = Value;
  if (FIConnection) FIConnection->SetProp(prAutoCommit, Value);
}

void TCustomDAConnection::SetConvertEOL(bool Value) {
  FConvertEOL = Value;
  if (FIConnection) FIConnection->SetProp(prConvertEOL, Value);
}

void TCustomDAConnection::SetDebug(bool Value) {
  FDebug = Value;
  // Forwarded to the internal command if it exists.
  if (FCommand) FCommand->SetDebug(Value);
}

void TCustomDAConnection::SetPooling(bool Value) {
  if (Value == FPooling) return;
  // Closes and frees the provider connection, so the next connect makes one under the new mode.
  SetConnected(false);
  FreeIConnection();
  FPooling = Value;
}

void TCustomDAConnection::SetIOHandler(TCRIOHandler* Value) {
  if (Value == FIOHandler) return;
  if (FIOHandler) {
    TCRIOHandlerUtils::UnRegisterClient(FIOHandler, this);
    RemoveFreeNotification(FIOHandler);
  }
  // Disconnects before the switch, because the open stream belongs to the old handler.
  Disconnect();
  FIOHandler = Value;
  if (Value) {
    TCRIOHandlerUtils::RegisterClient(Value, this);
    FreeNotification(Value);
  }
  if (FIConnection) FIConnection->FIOHandler = Value;
}

void TCustomDAConnection::SetConnectDialog(TCustomConnectDialog* Value) {
  if (Value == FConnectDialog) return;
  if (FConnectDialog) {
    RemoveFreeNotification(FConnectDialog);
    // Unlinks the old dialog only if it still points here.
    if (FConnectDialog->Connection() == this) FConnectDialog->SetConnection(nullptr);
  }
  FConnectDialog = Value;
  if (Value) {
    FreeNotification(Value);
    Value->SetConnection(this);
  }
}

// Not stored in disconnected mode, where the connection opens on demand.
bool TCustomDAConnection::IsConnectedStored() { return GetConnected() && !FOptions->DisconnectedMode(); }

bool TCustomDAConnection::NeedPrompt() {
  if (FLockLoginPrompt || !LoginPrompt()) return false;
  if (!HasState(csDesigning)) return true;
  // At design time a prompt is shown only for an interactive connect, not while reading or
  // applying a streamed state.
  return !HasState(csReading) && !FStreamedConnected;
}

// ApplyUpdates, CreateDataSet and EncryptTable, with the data-set branches
// of ClearRefs, SetIConnection and the failover decisions, are in
// DBAccessDataSetConnection.cpp.

}  // namespace varnoth
