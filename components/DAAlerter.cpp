#include "components/DAAlerter.h"

#include "components/DBAccessConnection.h"
#include "components/DBAccessConnectionUse.h"
#include "components/DBAccessTransaction.h"
#include "components/DBAccessUtils.h"
#include "core/CRTimer.h"
#include "platform/DB.h"
#include "platform/Persistent.h"
#include "platform/SysUtils.h"
#include "platform/Variant.h"
#include "provider/CRProps.h"

namespace varnoth {

TDAAlerter::TDAAlerter(TComponent* Owner) : TComponent(Owner), FQueue(CurrentThreadQueue()) {
  FDesignCreate = HasState(csDesigning);
}

TDAAlerter::~TDAAlerter() {
  BeforeDestruction();
  // After the provider alerter (and any thread of it) is gone: what it
  // posted and was not handled yet never runs.
  if (FQueue) FQueue->Cancel(this);
}

void TDAAlerter::BeforeDestruction() {
  if (FDestructionDone) return;
  FDestructionDone = true;
  Destroying();
  try {
    Stop();
  } catch (...) {
  }
  if (FConnection) {
    try {
      TDBAccessUtils::UnRegisterClient(FConnection, this);
    } catch (...) {
    }
  }
  FreeInternalAlerter();
}

// ---- listening and sending ---------------------------------------------------------------

void TDAAlerter::Start() {
  if (FActive) return;
  if (FEvents.Count() == 0) throw Exception("Events names are not defined");
  BeginConnection(false);
  if (!HasState(csDesigning)) {
    try {
      FIAlerter->Start();
    } catch (...) {
      EndConnection(false);
      throw;
    }
  }
  FActive = true;
}

void TDAAlerter::Stop() {
  if (!FActive) return;
  if (!HasState(csDesigning)) FIAlerter->Stop();
  // Inactive before the bracket closes: a disconnect that the close causes
  // tells this alerter again, and must find nothing left to stop.
  FActive = false;
  EndConnection(false);
  // Reports of the run that ended are not delivered after it.
  if (FQueue) FQueue->Cancel(this);
}

void TDAAlerter::SendEvent(const String& EventName, const String& Message) {
  // The send is a bracket of its own inside a listening one: the listening
  // bracket's close must still run at Stop, so its mark is put back.
  const bool listeningClosed = FInEndConnection;
  BeginConnection(true);
  try {
    FIAlerter->SendEvent(EventName, Message);
    CommitData();
  } catch (...) {
    EndConnection(true);
    FInEndConnection = listeningClosed;
    throw;
  }
  EndConnection(true);
  FInEndConnection = listeningClosed;
}

void TDAAlerter::CommitData() {
  TCustomDAConnection* connection = UsedConnection();
  const bool needCommit = TDBAccessUtils::GetAutoCommit(connection) && FAutoCommit;
  if (TDBAccessUtils::IsMultipleTransactionsSupported(connection))
    TDBAccessUtils::AutoCommitTransaction(UsedTransaction(), needCommit);
}

// ---- the connection bracket ---------------------------------------------------------------

void TDAAlerter::BeginConnection(bool WithTransaction) {
  FInEndConnection = false;
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) throw Exception("Connection is not defined");
  TDBAccessUtils::InternalConnect(connection);
  try {
    CheckInternalAlerter();
    FIAlerter->SetConnection(TDBAccessUtils::GetIConnection(connection));
    if (WithTransaction && TDBAccessUtils::IsMultipleTransactionsSupported(connection)) {
      TDATransaction* transaction = UsedTransaction();
      if (!transaction) DatabaseError("Transaction not assigned");
      TDBAccessUtils::GainTransaction(transaction);
      FIAlerter->SetTransaction(TDBAccessUtils::GetITransaction(transaction));
    }
  } catch (...) {
    // No EndConnection follows a failed BeginConnection: the use taken
    // above goes back now, or the connection stays in use for good.
    FInEndConnection = true;
    try {
      TDBAccessUtils::InternalDisconnect(connection);
    } catch (...) {
    }
    throw;
  }
}

void TDAAlerter::EndConnection(bool WithTransaction) {
  if (FInEndConnection) return;
  FInEndConnection = true;
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) return;
  if (WithTransaction && TDBAccessUtils::IsMultipleTransactionsSupported(connection))
    TDBAccessUtils::ReleaseTransaction(UsedTransaction());
  TDBAccessUtils::InternalDisconnect(connection);
}

// ---- provider alerter ---------------------------------------------------------------------

TCRAlerterClass TDAAlerter::GetInternalAlerterClass() {
  Assert(false, "TDAAlerter: no provider alerter class");
  return nullptr;
}

void TDAAlerter::SetInternalAlerter(TCRAlerter* Value) {
  if (Value == FIAlerter) return;
  FreeInternalAlerter();
  FIAlerter = Value;
  if (!FIAlerter) return;
  FIAlerter->EventNames().Assign(FEvents);
  FIAlerter->SetProp(prAutoCommit, Variant(FAutoCommit));
  FIAlerter->FOnEvent = [this](const String& EventName, const String& Message) { ProviderEvent(EventName, Message); };
  FIAlerter->FOnError = [this](Exception& E) { ProviderError(E); };
}

void TDAAlerter::CheckInternalAlerter() {
  const TCRAlerterClass alerterClass = GetInternalAlerterClass();
  if (FIAlerter && FIAlerterClass == alerterClass) return;
  FreeInternalAlerter();
  CreateInternalAlerter();
}

void TDAAlerter::CreateInternalAlerter() {
  TCRAlerterClass alerterClass = GetInternalAlerterClass();
  Assert(alerterClass != nullptr, "TDAAlerter: no provider alerter class");
  TCRAlerter* alerter = alerterClass();
  try {
    SetInternalAlerter(alerter);
  } catch (...) {
    if (FIAlerter != alerter) FreeAndNil(alerter);
    throw;
  }
  FIAlerterClass = alerterClass;
}

void TDAAlerter::FreeInternalAlerter() {
  FreeAndNil(FIAlerter);
  FIAlerterClass = nullptr;
}

void TDAAlerter::ProviderEvent(const String& EventName, const String& Message) {
  if (!FQueue || FQueue->ThreadID() == GetCurrentThreadId()) {
    DoOnEvent(EventName, Message);
    return;
  }
  FQueue->Post(
      [this, EventName, Message] {
        if (FActive) DoOnEvent(EventName, Message);
      },
      this);
}

void TDAAlerter::ProviderError(Exception& E) {
  if (!FQueue || FQueue->ThreadID() == GetCurrentThreadId()) {
    DoOnError(E);
    return;
  }
  // The provider reports from inside its handler: the exception in flight
  // keeps its class; otherwise its message travels as a plain one.
  std::exception_ptr error = std::current_exception();
  bool inFlight = false;
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (Exception& current) {
      inFlight = &current == &E;
    } catch (...) {
    }
  }
  if (!inFlight) error = std::make_exception_ptr(Exception(E.Message()));
  FQueue->Post(
      [this, error] {
        // A report of a run that has ended closes nothing.
        if (FActive) DeliverError(error);
      },
      this);
}

void TDAAlerter::DeliverError(const std::exception_ptr& Error) {
  try {
    std::rethrow_exception(Error);
  } catch (Exception& E) {
    DoOnError(E);
  }
}

void TDAAlerter::DoOnEvent(const String& EventName, const String& Message) {
  if (FOnEvent) FOnEvent(this, EventName, Message);
}

void TDAAlerter::DoOnError(Exception& E) {
  FActive = false;
  EndConnection(false);
  if (FOnError) FOnError(this, E);
}

// ---- properties ---------------------------------------------------------------------------

String TDAAlerter::Events() const { return DefaultSQLInfo()->NamesFromList(FEvents); }

void TDAAlerter::SetEvents(const String& Value) {
  if (Value == Events()) return;
  Stop();
  DefaultSQLInfo()->NamesToList(Value, FEvents);
  if (FIAlerter) FIAlerter->EventNames().Assign(FEvents);
}

void TDAAlerter::SetAutoCommit(bool Value) {
  if (Value == FAutoCommit) return;
  FAutoCommit = Value;
  if (FIAlerter) FIAlerter->SetProp(prAutoCommit, Variant(Value));
}

void TDAAlerter::SetActive(bool Value) {
  if (HasState(csReading)) {
    FStreamedActive = Value;
    return;
  }
  if (Value == FActive) return;
  if (Value)
    Start();
  else
    Stop();
}

void TDAAlerter::SetAutoRegister(bool Value) {
  FAutoRegister = Value;
  if (Value && CanRegisterEvents()) Start();
}

void TDAAlerter::SetConnection(TCustomDAConnection* Value) {
  if (Value == FConnection) return;
  Stop();
  if (FConnection) {
    TDBAccessUtils::UnRegisterClient(FConnection, this);
    RemoveFreeNotification(FConnection);
  }
  FConnection = Value;
  if (FConnection) {
    FreeNotification(FConnection);
    TDBAccessUtils::RegisterClient(FConnection, this,
                                   [this](TObject* Sender, bool Connecting) { ConnectChange(Sender, Connecting); });
  }
}

TDATransaction* TDAAlerter::GetTransaction() { return FTransaction; }

void TDAAlerter::SetTransaction(TDATransaction* Value) { TDAConnectionUse::Link(*this, FTransaction, Value); }

TCustomDAConnection* TDAAlerter::UsedConnection() { return FConnection; }

TDATransaction* TDAAlerter::UsedTransaction() {
  return TDAConnectionUse::Transaction(UsedConnection(), [this] { return GetTransaction(); });
}

void TDAAlerter::ConnectChange(TObject* Sender, bool Connecting) {
  (void)Sender;
  if (Connecting) {
    if (FAutoRegister) Start();
  } else {
    Stop();
  }
}

bool TDAAlerter::CanRegisterEvents() {
  if (HasState(csDesigning) || HasState(csLoading) || FActive || !FConnection) return false;
  return FConnection->GetConnected();
}

// ---- copying, loading, notifications ----------------------------------------------------------

void TDAAlerter::Assign(const TDAAlerter* Source) {
  if (!Source) throw EConvertError("Cannot assign a nil to a " + ObjectClassName(*this));
  Source->AssignTo(this);
}

void TDAAlerter::AssignTo(TComponent* Dest) const {
  auto* dest = dynamic_cast<TDAAlerter*>(Dest);
  if (!dest)
    throw EConvertError("Cannot assign a " + ObjectClassName(*this) + " to a " +
                        (Dest ? ObjectClassName(*Dest) : String("nil")));
  // GetTransaction is an overridable getter, not a const one.
  auto* self = const_cast<TDAAlerter*>(this);
  dest->SetConnection(FConnection);
  dest->SetTransaction(self->GetTransaction());
  dest->SetEvents(Events());
  dest->SetAutoCommit(FAutoCommit);
  dest->SetAutoRegister(FAutoRegister);
}

namespace {

// Runs the connection's deferred connect when it is to keep its stored
// state; False when it is not.
bool CheckKeepConnected(TCustomDAConnection* Connection) {
  if (!Connection->Options()->KeepDesignConnected()) return false;
  if (TDBAccessUtils::GetStreamedConnected(Connection) && !Connection->GetConnected())
    TDBAccessUtils::Loaded(Connection);
  return true;
}

}  // namespace

void TDAAlerter::Loaded() {
  TComponent::Loaded();
  FDesignCreate = false;
  TCustomDAConnection* connection = UsedConnection();
  try {
    // CheckKeepConnected before the design test: it performs the
    // connection's deferred connect in either mode.
    if ((FStreamedActive || (FAutoRegister && CanRegisterEvents())) && connection &&
        (CheckKeepConnected(connection) || HasState(csDesigning)))
      SetActive(true);
  } catch (const Exception&) {
    if (!HasState(csDesigning)) throw;
    if (ApplicationHandleException) ApplicationHandleException(this, std::current_exception());
  }
}

void TDAAlerter::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent) {
    // By address, and without calling it: a connection that reaches here is
    // past its own destructor (its disconnect already stopped this alerter),
    // and its client list went with it.
    if (static_cast<TComponent*>(FConnection) == AComponent) {
      FConnection = nullptr;
      FActive = false;
      FInEndConnection = true;
      if (FIAlerter) FIAlerter->SetConnection(nullptr);
    }
    if (static_cast<TComponent*>(FTransaction) == AComponent) SetTransaction(nullptr);
  }
  TComponent::Notification(AComponent, Operation);
}

}  // namespace varnoth
