#include <utility>

#include "components/DBAccessDataSet.h"
#include "components/DBAccessSQL.h"
#include "components/Zov.h"
#include "components/ZovSQLMonitor.h"
#include "platform/DB.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "provider/CRProps.h"

namespace varnoth {

bool OldTransactionBehaviour = false;
bool EnableZovSQL = true;
TConnectDialogClass (*DefConnectDialogClassProc)() = nullptr;

// ---- EZovError ------------------------------------------------------------------------------

namespace {

const EDAError* InnerOf(const std::exception_ptr& Inner) {
  try {
    std::rethrow_exception(Inner);
  } catch (const EDAError& E) {
    return &E;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

EZovError::EZovError(std::exception_ptr Inner) : EDAError(0, String{}), FInnerError(std::move(Inner)) {
  // rethrow_exception hands out the stored object itself, which FInnerError keeps alive.
  if (FInnerError) FInner = InnerOf(FInnerError);
  if (FInner) CopyFrom(*FInner);
}

EZovError::EZovError(const EDAError& Inner) : EDAError(0, String{}), FInner(&Inner) { CopyFrom(Inner); }

void EZovError::CopyFrom(const EDAError& Inner) {
  SetMessage(Inner.Message());
  FErrorCode = Inner.ErrorCode();
  FComponent = Inner.Component();
}

bool EZovError::IsFatalError() const { return FInner && FInner->IsFatalError(); }

bool EZovError::IsKeyViolation() const { return FInner && FInner->IsKeyViolation(); }

void HandleInternalError() {
  std::exception_ptr current = std::current_exception();
  try {
    std::rethrow_exception(current);
  } catch (const EDAError&) {
    throw EZovError(current);
  }
}

// ---- TZovConnectionOptions ----------------------------------------------------------------------

bool TZovConnectionOptions::ConvertEOL() const { return FOwner && FOwner->ConvertEOL(); }

void TZovConnectionOptions::SetConvertEOL(bool Value) {
  if (FOwner) FOwner->SetConvertEOL(Value);
}

// ---- construction -----------------------------------------------------------------------------------

TZovConnection::TZovConnection(TComponent* Owner) : TCustomDAConnection(Owner) {
  FMacros = new TZovMacros(this);
}

void TZovConnection::AfterConstruction() {
  TCustomDAConnection::AfterConstruction();
  if (OldTransactionBehaviour) {
    auto* transaction = new TZovTransaction(nullptr);
    transaction->SetDefaultConnection(this);
    transaction->SetIsolationLevel(ilReadCommitted);
    FInternalTransaction = transaction;
  }
}

TZovConnection::~TZovConnection() {
  // The base steps still reach this class's overrides.
  BeforeDestruction();
  FreeAndNil(FInternalTransaction);
  // The formatter points into the macro lists: it goes first.
  FSQLFormatter = nullptr;
  FreeAndNil(FMacros);
}

// ---- provider binding -------------------------------------------------------------------------------

void TZovConnection::SetProviderName(const String& Value) {
  const String name = Trim(Value);
  if (AnsiSameText(name, FProviderName)) return;
  if (GetConnected()) DatabaseError("This operation is not allowed on active connection", this);
  FProvider = nullptr;
  FreeIConnection();
  FProviderName = name;
  FMacrosChanged = true;
}

void TZovConnection::CheckProvider() {
  if (!FProvider) DatabaseError("Provider is not defined");
}

TZovProvider* TZovConnection::GetProvider() {
  CheckProvider();
  return FProvider;
}

TCRConnectionClass TZovConnection::GetIConnectionClass() {
  CheckProvider();
  return nullptr;
}

TCRCommandClass TZovConnection::GetICommandClass() {
  CheckProvider();
  if (!FIConnection) CreateIConnection();
  return FIConnection->GetCommandClass();
}

TCRRecordSetClass TZovConnection::GetIRecordSetClass() {
  CheckProvider();
  if (!FIConnection) CreateIConnection();
  return FIConnection->GetRecordSetClass();
}

TCRMetaDataClass TZovConnection::GetIMetaDataClass() {
  CheckProvider();
  if (!FIConnection) CreateIConnection();
  return FIConnection->GetMetaDataClass();
}

TCRTransactionClass TZovConnection::GetITransactionClass() {
  CheckProvider();
  if (!FIConnection) CreateIConnection();
  return FIConnection->GetTransactionClass();
}

bool TZovConnection::IsMultipleTransactionsSupported() {
  GetProvider();
  return false;
}

String TZovConnection::DefaultTableSchema() {
  if (FProviderName.empty()) DatabaseError("Provider is not defined");
  CheckProvider();
  return {};
}

// ---- server settings ------------------------------------------------------------------------------------

void TZovConnection::SetDatabase(const String& Value) {
  const String name = Trim(Value);
  if (name == FDatabase) return;
  if (GetConnected() && FIConnection && !FIConnection->CanChangeDatabase()) Disconnect();
  FDatabase = name;
  if (FIConnection) FIConnection->SetProp(prDatabase, name);
}

void TZovConnection::SetPort(Integer Value) {
  if (Value == FPort) return;
  Disconnect();
  FPort = Value;
  if (FIConnection) FIConnection->SetProp(prPort, Value);
}

TSpecificOptionsList& TZovConnection::GetSpecificOptions() const { throw Exception("not available"); }

void TZovConnection::SetSpecificOptions(const TSpecificOptionsList&) {}

// ---- macros -----------------------------------------------------------------------------------------------

void TZovConnection::ZovMacrosChanged() {
  FMacrosChanged = true;
  ++FMacrosVersion;
}

void TZovConnection::SetMacros(const TZovMacros& Value) { FMacros->Assign(&Value); }

TZovMacro* TZovConnection::MacroByName(const String& Name) { return FMacros->MacroByName(Name); }

void TZovConnection::CheckSqlFormatter() {}

void TZovConnection::DetectActiveMacros() {}

Variant TZovConnection::ActiveMacroValueByName(const String&) { return Null(); }

void TZovConnection::ExpandMacros(String&) {}

// ---- provider connection ------------------------------------------------------------------------------------

void TZovConnection::CreateIConnection() { CheckProvider(); }

void TZovConnection::SetIConnection(TCRConnection* Value) {
  TCustomDAConnection::SetIConnection(Value);
  if (Value) Value->SetProp(prAutoCommit, AutoCommit());
}

void TZovConnection::DoConnect() {
  try {
    TCustomDAConnection::DoConnect();
  } catch (...) {
    HandleInternalError();
  }
}

void TZovConnection::DoDisconnect() {
  try {
    TCustomDAConnection::DoDisconnect();
  } catch (...) {
    HandleInternalError();
  }
}

void TZovConnection::DoError(Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute, Integer ReconnectAttempt,
                             TConnLostCause& ConnLostCause) {
  auto* error = dynamic_cast<EDAError*>(&E);
  if (!error) return TCustomDAConnection::DoError(E, Fail, Reconnect, Reexecute, ReconnectAttempt, ConnLostCause);
  // Handlers see the universal class; the wrapper only borrows E.
  EZovError wrapper(*error);
  TCustomDAConnection::DoError(wrapper, Fail, Reconnect, Reexecute, ReconnectAttempt, ConnLostCause);
}

// ---- objects made for the connection ----------------------------------------------------------------------------

TDASQLMonitorClass TZovConnection::SQLMonitorClass() { return ZovSQLMonitorClass(); }

TConnectDialogClass TZovConnection::ConnectDialogClass() {
  return DefConnectDialogClassProc ? DefConnectDialogClassProc() : nullptr;
}

TDAConnectionOptions* TZovConnection::CreateOptions() { return new TZovConnectionOptions(this); }

TConnectionStringBuilder* TZovConnection::CreateConnectionStringBuilder() {
  return TCustomDAConnection::CreateConnectionStringBuilder();
}

TDATransaction* TZovConnection::CreateTransaction() {
  auto* transaction = new TZovTransaction(nullptr);
  transaction->SetDefaultConnection(this);
  return transaction;
}

TCustomDADataSet* TZovConnection::CreateDataSet(TComponent* Owner) {
  return TCustomDAConnection::CreateDataSet(Owner);
}

TCustomDASQL* TZovConnection::CreateSQL() { return TCustomDAConnection::CreateSQL(); }

TDAMetaData* TZovConnection::CreateMetaData() {
  auto* metaData = new TZovMetaData(nullptr);
  metaData->SetConnection(this);
  return metaData;
}

// ---- connection-string parameters -------------------------------------------------------------------------------

Variant TZovConnection::GetConnectionStringParam(Integer ParamCode) {
  return TCustomDAConnection::GetConnectionStringParam(ParamCode);
}

void TZovConnection::SetConnectionStringParam(Integer ParamCode, const Variant& Value) {
  TCustomDAConnection::SetConnectionStringParam(ParamCode, Value);
}

// ---- transactions ----------------------------------------------------------------------------------------------------

TZovTransaction* TZovConnection::GetDefaultTransaction() const {
  return static_cast<TZovTransaction*>(TCustomDAConnection::GetDefaultTransaction());
}

void TZovConnection::SetDefaultTransaction(TZovTransaction* Value) { TCustomDAConnection::SetDefaultTransaction(Value); }

TZovTransaction* TZovConnection::GetTransaction(Integer Index) const {
  return dynamic_cast<TZovTransaction*>(Transactions(Index));
}

TZovTransaction* TZovConnection::GetInternalDefTransaction() const {
  return static_cast<TZovTransaction*>(InternalDefTransaction());
}

bool TZovConnection::GetInTransaction() { return TCustomDAConnection::GetDefaultTransaction()->Active(); }

void TZovConnection::StartTransaction(TCRIsolationLevel IsolationLevel, bool ReadOnly) {
  TDATransaction* transaction = TCustomDAConnection::GetDefaultTransaction();
  if (!transaction->Active()) {
    transaction->SetIsolationLevel(IsolationLevel);
    transaction->SetReadOnly(ReadOnly);
  }
  TCustomDAConnection::StartTransaction();
}

TDATransaction* TZovConnection::UsedTransaction() {
  if (IsMultipleTransactionsSupported() && !TCustomDAConnection::GetDefaultTransaction()->Active())
    return OldTransactionBehaviour ? FInternalTransaction : InternalDefTransaction();
  return TCustomDAConnection::UsedTransaction();
}

// ---- versions ----------------------------------------------------------------------------------------------------------

namespace {

TCRConnection* ConnectedObject(TZovConnection& Connection) {
  if (!Connection.GetConnected()) throw Exception("Connection is not connected");
  return Connection.IConnection();
}

}  // namespace

String TZovConnection::GetServerVersion() { return ConnectedObject(*this)->GetServerVersion(); }

String TZovConnection::GetServerVersionFull() { return ConnectedObject(*this)->GetServerVersionFull(); }

String TZovConnection::GetClientVersion() { return ConnectedObject(*this)->GetClientVersion(); }

// ---- copying, procedures ----------------------------------------------------------------------------------------------

void TZovConnection::AssignTo(TComponent* Dest) const {
  TCustomDAConnection::AssignTo(Dest);
  auto* dest = dynamic_cast<TZovConnection*>(Dest);
  if (!dest) return;
  dest->SetProviderName(FProviderName);
  dest->SetDatabase(FDatabase);
  dest->SetPort(FPort);
  dest->SetMacros(*FMacros);
}

void TZovConnection::AssignConnectOptions(TCustomDAConnection* Source) {
  TCustomDAConnection::AssignConnectOptions(Source);
  auto* source = dynamic_cast<TZovConnection*>(Source);
  if (!source) return;
  SetProviderName(source->FProviderName);
  SetDatabase(source->FDatabase);
  SetPort(source->FPort);
}

Variant TZovConnection::ExecProc(const String& Name, const std::vector<Variant>& Params) {
  return TCustomDAConnection::ExecProc(Name, Params);
}

Variant TZovConnection::ExecProcEx(const String& Name, const std::vector<Variant>& Params) {
  return TCustomDAConnection::ExecProcEx(Name, Params);
}

}  // namespace varnoth
