/*
 * Implements the universal connection, which binds by name to a registered provider and asks it
 * for the class of each underlying object, raising when a class is missing. CreateIConnection
 * makes the provider connection object lazily, either fresh or from the provider's pool, fills it
 * with database, port, options and specific options, and attaches it even when a step fails.
 * Macros are expanded by a formatter that is recreated whenever the provider's formatter class
 * changes. The active macro lists are recomputed only after the macros or the provider change.
 * Provider errors reach callers and error handlers through EZovError.
 */
#include <utility>

#include "components/DBAccessDataSet.h"
#include "components/DBAccessDataSetPrivate.h"
#include "components/DBAccessSQL.h"
#include "components/Zov.h"
#include "components/ZovConnectionString.h"
#include "components/ZovProvider.h"
#include "components/ZovProviderFormatter.h"
#include "components/ZovSQLMonitor.h"
#include "provider/CRConnectionPool.h"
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

// Rethrowing lets the catch clauses test the type held by the pointer; an EDAError yields the
// address of the stored object and anything else yields null.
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

// The base starts with code 0 and an empty message, and keeps them when Inner holds no EDAError,
// in which case both answers below are false.
EZovError::EZovError(std::exception_ptr Inner) : EDAError(0, String{}), FInnerError(std::move(Inner)) {
  // rethrow_exception hands out the stored object itself, which FInnerError keeps alive.
  if (FInnerError) FInner = InnerOf(FInnerError);
  if (FInner) CopyFrom(*FInner);
}

// FInnerError stays empty here, so InnerErrorPtr returns null for a borrowing wrapper.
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
    // Only EDAError is caught here; any other exception leaves this rethrow unchanged.
    std::rethrow_exception(current);
  } catch (const EDAError&) {
    // The new wrapper owns current, so the wrapped error outlives the handler that caught it.
    throw EZovError(current);
  }
}

// ---- TZovConnectionOptions ----------------------------------------------------------------------

bool TZovConnectionOptions::ConvertEOL() const { return FOwner && FOwner->ConvertEOL(); }

// Without an owner connection the setter does nothing and the getter answers false.
void TZovConnectionOptions::SetConvertEOL(bool Value) {
  if (FOwner) FOwner->SetConvertEOL(Value);
}

// ---- construction -----------------------------------------------------------------------------------

TZovConnection::TZovConnection(TComponent* Owner) : TCustomDAConnection(Owner) {
  // The options ask for the provider only when they need it, through GetProvider, which raises
  // when none is bound.
  FSpecificOptions = new TZovConnectionSpecificOptions(this, [this] { return GetProvider(); });
  // The connection owns its macros and hears their changes through ZovMacrosChanged.
  FMacros = new TZovMacros(this);
}

void TZovConnection::AfterConstruction() {
  TCustomDAConnection::AfterConstruction();
  // The internal transaction exists only under the old behaviour, with read committed isolation;
  // UsedTransaction returns it and the destructor frees it.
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
  FreeAndNil(FSpecificOptions);
  FreeAndNil(FInternalTransaction);
  FreeAndNil(FMacros);
  // The formatter points into the macro lists, which the members' destruction frees after it.
  delete FSQLFormatter;
  FSQLFormatter = nullptr;
}

// ---- provider binding -------------------------------------------------------------------------------

void TZovConnection::SetProviderName(const String& Value) {
  // Names are trimmed and compared ignoring case, so "Abc " and "abc" count as the same provider.
  const String name = Trim(Value);
  if (AnsiSameText(name, FProviderName)) return;
  if (GetConnected()) DatabaseError("This operation is not allowed on active connection", this);
  // An unknown name binds nothing; CheckProvider reports it at the first use.
  TZovProviders* providers = ZovProviders();
  FProvider = name.empty() || !providers ? nullptr : providers->GetProvider(name);
  // The old provider's object is dropped so the next use makes one of the new provider's class.
  FreeIConnection();
  FProviderName = name;
  // The new provider may accept other conditions, so the active macros are recomputed at the next
  // PrepareMacros.
  FMacrosChanged = true;
  // The keys of a connection string follow the provider.
  if (FConnectionStringBuilder) FConnectionStringBuilder->SetExtStringBuilderClass(ProviderConnectionStringClass());
}

TConnectionStringBuilderClass TZovConnection::ProviderConnectionStringClass() {
  // The error is cleared first so that a previous provider's refusal does not outlive its binding.
  FConnectionStringError.clear();
  if (!FProvider) return nullptr;
  try {
    return FProvider->GetConnectionStringClass();
  } catch (const Exception& E) {
    // A provider without its keys: the connection string fails when used, not the binding.
    FConnectionStringError = E.Message();
    return nullptr;
  }
}

String TZovConnection::GetConnectString() {
  if (!FConnectionStringError.empty()) throw Exception(FConnectionStringError);
  return TCustomDAConnection::GetConnectString();
}

void TZovConnection::SetConnectString(const String& Value) {
  if (!FConnectionStringError.empty()) throw Exception(FConnectionStringError);
  TCustomDAConnection::SetConnectString(Value);
}

void TZovConnection::CheckProvider() {
  if (!FProvider) CheckProviderName(FProviderName);
}

TZovProvider* TZovConnection::GetProvider() {
  CheckProvider();
  return FProvider;
}

namespace {

// A provider object class that is none is the provider's fault: raise, never call through it.
template <class TClass>
TClass Existing(TClass Class, const String& Provider, const char* What) {
  if (!Class) throw Exception(Provider + " provider has no " + What + " class");
  return Class;
}

}  // namespace

TCRConnectionClass TZovConnection::GetIConnectionClass() {
  return Existing(GetProvider()->GetConnectionClass(), FProviderName, "connection");
}

// Command, record set, metadata and transaction classes come from the provider object, so that
// object is made first.
TCRConnection& TZovConnection::ProviderObject() {
  CheckProvider();
  if (!FIConnection) CreateIConnection();
  return *FIConnection;
}

TCRCommandClass TZovConnection::GetICommandClass() {
  return Existing(ProviderObject().GetCommandClass(), FProviderName, "command");
}

TCRRecordSetClass TZovConnection::GetIRecordSetClass() {
  return Existing(ProviderObject().GetRecordSetClass(), FProviderName, "record set");
}

TCRMetaDataClass TZovConnection::GetIMetaDataClass() {
  return Existing(ProviderObject().GetMetaDataClass(), FProviderName, "metadata");
}

TCRTransactionClass TZovConnection::GetITransactionClass() {
  return Existing(ProviderObject().GetTransactionClass(), FProviderName, "transaction");
}

// Support for several transactions is read from the provider's IsDataSetNeedTransaction answer.
bool TZovConnection::IsMultipleTransactionsSupported() { return GetProvider()->IsDataSetNeedTransaction(); }

String TZovConnection::DefaultTableSchema() {
  if (FProviderName.empty()) DatabaseError("Provider is not defined");
  // The registry is looked up again by name instead of using FProvider; an unknown name raises
  // through CheckProviderName before provider is used.
  TZovProvider* provider = ZovProviders()->GetProvider(FProviderName);
  if (!provider) CheckProviderName(FProviderName);
  return provider->DefaultTableSchema();
}

// ---- server settings ------------------------------------------------------------------------------------

void TZovConnection::SetDatabase(const String& Value) {
  const String name = Trim(Value);
  if (name == FDatabase) return;
  // While connected, the database is switched live when the provider object allows it; otherwise
  // the connection disconnects first.
  if (GetConnected() && FIConnection && !FIConnection->CanChangeDatabase()) Disconnect();
  FDatabase = name;
  if (FIConnection) FIConnection->SetProp(prDatabase, name);
}

void TZovConnection::SetPort(Integer Value) {
  if (Value == FPort) return;
  // Any port change disconnects before the new port is stored and pushed to the object.
  Disconnect();
  FPort = Value;
  if (FIConnection) FIConnection->SetProp(prPort, Value);
}

TSpecificOptionsList& TZovConnection::GetSpecificOptions() const { return FSpecificOptions->Values(); }

void TZovConnection::SetSpecificOptions(const TSpecificOptionsList& Value) {
  FSpecificOptions->Values().Assign(Value);
}

// ---- macros -----------------------------------------------------------------------------------------------

void TZovConnection::ZovMacrosChanged() {
  FMacrosChanged = true;
  // MacrosVersion counts change notifications, one step per notification.
  ++FMacrosVersion;
}

void TZovConnection::SetMacros(const TZovMacros& Value) { FMacros->Assign(&Value); }

TZovMacro* TZovConnection::MacroByName(const String& Name) { return FMacros->MacroByName(Name); }

void TZovConnection::CheckSqlFormatter() {
  const TZovSqlFormatterClass formatterClass = GetProvider()->GetSqlFormatterClass();
  // An existing formatter is kept while the provider's formatter class stays the same.
  if (FSQLFormatter && formatterClass == FSQLFormatterClass) return;
  delete FSQLFormatter;
  FSQLFormatter = nullptr;
  // Both fields are reset before the new one is made, so a missing class leaves no stale formatter
  // and the next call tries again.
  FSQLFormatterClass = nullptr;
  TZovSqlFormatter* formatter = Existing(formatterClass, FProviderName, "SQL formatter")();
  // The formatter reads the active lists through pointers to these two members, so the lists must
  // not move while it lives.
  formatter->SetUserMacros(&FMacroNames, &FMacroValues);
  formatter->SetParserClass(FProvider->GetParserClass());
  FSQLFormatter = formatter;
  FSQLFormatterClass = formatterClass;
}

void TZovConnection::DetectActiveMacros() {
  // A failure (cyclic conditions) leaves the macros marked changed.
  varnoth::DetectActiveMacros(
      *FMacros, [this](const String& Condition) { return FSQLFormatter->CheckIfCondition(Condition); }, FMacroNames,
      FMacroValues);
  // This is reached only when the detection succeeded.
  FMacrosChanged = false;
}

void TZovConnection::PrepareMacros() {
  // The formatter must exist before detection, because the condition check calls it.
  CheckSqlFormatter();
  if (FMacrosChanged) DetectActiveMacros();
}

Variant TZovConnection::ActiveMacroValueByName(const String& Name) {
  // Without a provider the answer is Null and nothing is raised; the lists hold upper-cased names,
  // matched here ignoring case.
  if (!FProvider) return Null();
  PrepareMacros();
  for (size_t i = 0; i < FMacroNames.size(); ++i)
    if (AnsiSameText(FMacroNames[i], Name)) return FMacroValues[i];
  return Null();
}

void TZovConnection::ExpandMacros(String& SQL) {
  if (!FProvider) return;
  PrepareMacros();
  FSQLFormatter->Expand(SQL);
}

// ---- provider connection ------------------------------------------------------------------------------------

namespace {

// Attaches the new provider object to the connection on every way out, so
// that a failing step never loses it.
class TAttachOnExit {
 public:
  // Holds the new object until Attach; the destructor attaches it only if Attach was never
  // reached.
  TAttachOnExit(TZovConnection& Connection, TCRConnection* Object) : FConnection(Connection), FObject(Object) {}
  TAttachOnExit(const TAttachOnExit&) = delete;
  TAttachOnExit& operator=(const TAttachOnExit&) = delete;
  ~TAttachOnExit() {
    if (!FObject) return;
    // Unwinding: the step's error is the one that counts.
    try {
      FConnection.SetIConnection(FObject);
    } catch (...) {
    }
  }
  void Attach() {
    // Clearing FObject first leaves nothing for the destructor to attach a second time.
    TCRConnection* object = std::exchange(FObject, nullptr);
    FConnection.SetIConnection(object);
  }

 private:
  TZovConnection& FConnection;
  TCRConnection* FObject;
};

}  // namespace

// Two paths: an existing object only receives the specific options again when they were modified,
// while a missing one is made and filled.
void TZovConnection::CreateIConnection() {
  TZovProvider* provider = GetProvider();
  if (FIConnection) {
    if (FSpecificOptions->IsModified()) {
      provider->SetObjectProps(FIConnection, GetSpecificOptions());
      FSpecificOptions->SetIsModified(false);
    }
    return;
  }
  // The pool is used only when both the connection's pooling flag and the provider allow it.
  const bool pooled = FPooling && provider->IsPoolingSupported();
  TCRConnection* object = pooled ? GetPooledConnection(*provider) : GetIConnectionClass()();
  TAttachOnExit attach(*this, object);
  // A pooled object received the I/O handler, database and port through the pool parameters, so
  // only a fresh object is given them here.
  if (!pooled) {
    object->FIOHandler = FIOHandler;
    SendDatabaseAndPort(*provider, [object](Integer Prop, const Variant& Value) { object->SetProp(Prop, Value); });
  }
  object->SetProp(prDisconnectedMode, FOptions->DisconnectedMode());
  object->SetProp(prEnableBCD, FOptions->EnableBCD());
  object->SetProp(prEnableFmtBCD, FOptions->EnableFMTBCD());
  object->SetProp(prDefaultSortType, Integer(FOptions->DefaultSortType()));
  provider->SetObjectProps(object, GetSpecificOptions());
  FSpecificOptions->SetIsModified(false);
  // Attaching here disarms the guard, so a normal exit attaches exactly once.
  attach.Attach();
}

// Only the properties the provider supports are sent, and the callback lets the same code fill
// either a provider object or the pool parameters.
void TZovConnection::SendDatabaseAndPort(TZovProvider& Provider,
                                         const std::function<void(Integer, const Variant&)>& SetProp) {
  if (Provider.IsDatabaseSupported()) SetProp(prDatabase, FDatabase);
  if (Provider.IsPortSupported()) SetProp(prPort, FPort);
}

TCRConnection* TZovConnection::GetPooledConnection(TZovProvider& Provider) {
  TObjectPtr<TCRConnectionParameters> parameters(Existing(Provider.GetConnectionParametersClass(), FProviderName,
                                                          "connection parameters")());
  parameters->MinPoolSize = FPoolingOptions->MinPoolSize();
  parameters->MaxPoolSize = FPoolingOptions->MaxPoolSize();
  parameters->ConnectionLifeTime = FPoolingOptions->ConnectionLifetime();
  parameters->Validate = FPoolingOptions->Validate();
  parameters->Username = FUsername;
  parameters->Password = FPassword;
  parameters->Server = FServer;
  parameters->IOHandler = FIOHandler;
  // Errors raised inside the pool go to this connection's DoError, so its handlers see them
  // wrapped.
  parameters->OnError = [this](Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute, Integer ReconnectAttempt,
                               TConnLostCause& ConnLostCause) {
    DoError(E, Fail, Reconnect, Reexecute, ReconnectAttempt, ConnLostCause);
  };
  TCRConnectionParameters* key = parameters.get();
  SendDatabaseAndPort(Provider, [key](Integer Prop, const Variant& Value) { key->SetProp(Prop, Value); });
  Provider.SetObjectProps(key, GetSpecificOptions());
  const TCRConnectionPoolManagerClass* manager = Provider.GetConnectionPoolingManagerClass();
  if (!manager) throw Exception(FProviderName + " provider has no connection pool manager class");
  return TCRConnectionPoolManager::GetConnection(*manager, *key, const_cast<TDASQLMonitorClassRef*>(SQLMonitorClass()));
}

void TZovConnection::SetIConnection(TCRConnection* Value) {
  TCustomDAConnection::SetIConnection(Value);
  // Each attached object takes the connection's AutoCommit; detaching with null sends nothing.
  if (Value) Value->SetProp(prAutoCommit, AutoCommit());
}

void TZovConnection::DoConnect() {
  try {
    TCustomDAConnection::DoConnect();
  } catch (...) {
    // A provider EDAError raised while connecting leaves as an EZovError.
    HandleInternalError();
  }
  // When no database was given, the one the provider object reports after connecting is stored; if
  // GetProp answers false, the name stays empty.
  if (FDatabase.empty() && FProvider && FProvider->IsDatabaseSupported()) {
    Variant current;
    if (FIConnection->GetProp(prDatabase, current)) FDatabase = VarToStr(current);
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
  // Errors that are not EDAError reach the handlers unchanged.
  if (!error) return TCustomDAConnection::DoError(E, Fail, Reconnect, Reexecute, ReconnectAttempt, ConnLostCause);
  // Handlers see the universal class; the wrapper only borrows E.
  EZovError wrapper(*error);
  TCustomDAConnection::DoError(wrapper, Fail, Reconnect, Reexecute, ReconnectAttempt, ConnLostCause);
}

// ---- objects made for the connection ----------------------------------------------------------------------------

TDASQLMonitorClass TZovConnection::SQLMonitorClass() { return ZovSQLMonitorClass(); }

TConnectDialogClass TZovConnection::ConnectDialogClass() {
  // Null when no procedure supplies a dialog class.
  return DefConnectDialogClassProc ? DefConnectDialogClassProc() : nullptr;
}

TDAConnectionOptions* TZovConnection::CreateOptions() { return new TZovConnectionOptions(this); }

TConnectionStringBuilder* TZovConnection::CreateConnectionStringBuilder() {
  // The builder reads and writes its keys through this connection's connection-string parameter
  // methods.
  TConnectionStringBuilder* builder = TConnectionStringBuilder::Create<TZovConnectionStringBuilder>(
      [this](Integer Code) { return GetConnectionStringParam(Code); },
      [this](Integer Code, const Variant& Value) { SetConnectionStringParam(Code, Value); });
  if (FProvider) {
    // The guard frees the builder if setting the provider's key class raises.
    std::unique_ptr<TConnectionStringBuilder> guard(builder);
    builder->SetExtStringBuilderClass(ProviderConnectionStringClass());
    guard.release();
  }
  return builder;
}

TDATransaction* TZovConnection::CreateTransaction() {
  // The transaction has no component owner, so the caller receives it.
  auto* transaction = new TZovTransaction(nullptr);
  transaction->SetDefaultConnection(this);
  return transaction;
}

TCustomDADataSet* TZovConnection::CreateDataSet(TComponent* Owner) {
  TObjectPtr<TCustomZovDataSet> dataSet(NewObject<TCustomZovDataSet>(Owner));
  // The dataset is released to the caller only after SetConnection returns.
  dataSet->SetConnection(this);
  return dataSet.release();
}

TCustomDASQL* TZovConnection::CreateSQL() {
  TObjectPtr<TZovSQL> sql(NewObject<TZovSQL>(nullptr));
  sql->SetConnection(this);
  sql->SetAutoCommit(true);
  return sql.release();
}

TDAMetaData* TZovConnection::CreateMetaData() {
  auto* metaData = new TZovMetaData(nullptr);
  metaData->SetConnection(this);
  return metaData;
}

// ---- connection-string parameters -------------------------------------------------------------------------------

Variant TZovConnection::GetConnectionStringParam(Integer ParamCode) {
  // The fixed keys map to the connection's own fields; other codes go to the provider's options,
  // then to the base.
  switch (ParamCode) {
    case prUsername: return Username();
    case prPassword: return Password();
    case prServer: return Server();
    case prDatabase: return FDatabase;
    case prPort: return FPort;
    case cpProviderName: return FProviderName;
    default: break;
  }
  if (FProvider)
    if (TOption* option = FProvider->GetConnectionOptions()->OptionByCode(ParamCode)) {
      const String text = GetSpecificOptions().GetValue(option->OptionName());
      // An option left empty in the specific options reports its default; otherwise its text is
      // converted to the option's native value.
      return text.empty() ? option->GetDefaultValue() : option->GetAsNative(text);
    }
  return TCustomDAConnection::GetConnectionStringParam(ParamCode);
}

void TZovConnection::SetConnectionStringParam(Integer ParamCode, const Variant& Value) {
  switch (ParamCode) {
    case prUsername: SetUsername(VarToStr(Value)); return;
    case prPassword: SetPassword(VarToStr(Value)); return;
    case prServer: SetServer(VarToStr(Value)); return;
    case prDatabase: SetDatabase(VarToStr(Value)); return;
    case prPort: SetPort(StrToInt(VarToStr(Value))); return;
    case cpProviderName: SetProviderName(VarToStr(Value)); return;
    default: break;
  }
  if (FProvider)
    if (TOption* option = FProvider->GetConnectionOptions()->OptionByCode(ParamCode)) {
      // Provider options are stored as text in the specific options list.
      GetSpecificOptions().SetValue(option->OptionName(), option->GetAsString(Value));
      return;
    }
  TCustomDAConnection::SetConnectionStringParam(ParamCode, Value);
}

// ---- transactions ----------------------------------------------------------------------------------------------------

TZovTransaction* TZovConnection::GetDefaultTransaction() const {
  return static_cast<TZovTransaction*>(TCustomDAConnection::GetDefaultTransaction());
}

void TZovConnection::SetDefaultTransaction(TZovTransaction* Value) { TCustomDAConnection::SetDefaultTransaction(Value); }

TZovTransaction* TZovConnection::GetTransaction(Integer Index) const {
  // A transaction at that index that is not a TZovTransaction yields null.
  return dynamic_cast<TZovTransaction*>(Transactions(Index));
}

TZovTransaction* TZovConnection::GetInternalDefTransaction() const {
  return static_cast<TZovTransaction*>(InternalDefTransaction());
}

bool TZovConnection::GetInTransaction() { return TCustomDAConnection::GetDefaultTransaction()->Active(); }

void TZovConnection::StartTransaction(TCRIsolationLevel IsolationLevel, bool ReadOnly) {
  TDATransaction* transaction = TCustomDAConnection::GetDefaultTransaction();
  // Isolation level and read-only mode are applied only to an inactive default transaction; an
  // active one keeps its settings.
  if (!transaction->Active()) {
    transaction->SetIsolationLevel(IsolationLevel);
    transaction->SetReadOnly(ReadOnly);
  }
  TCustomDAConnection::StartTransaction();
}

TDATransaction* TZovConnection::UsedTransaction() {
  // With several transactions possible and the default inactive, work runs in the internal
  // transaction, the connection's own one only under the old behaviour.
  if (IsMultipleTransactionsSupported() && !TCustomDAConnection::GetDefaultTransaction()->Active())
    return OldTransactionBehaviour ? FInternalTransaction : InternalDefTransaction();
  return TCustomDAConnection::UsedTransaction();
}

// ---- versions ----------------------------------------------------------------------------------------------------------

namespace {

TCRConnection* ConnectedObject(TZovConnection& Connection) {
  // Raises while closed; otherwise the version questions go to the attached provider object.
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
  // The provider name is set first; because that frees the provider object, the database and port
  // after it are only stored until the next object is made.
  dest->SetProviderName(FProviderName);
  dest->SetDatabase(FDatabase);
  dest->SetPort(FPort);
  dest->SetMacros(*FMacros);
  dest->SetSpecificOptions(GetSpecificOptions());
}

void TZovConnection::AssignConnectOptions(TCustomDAConnection* Source) {
  TCustomDAConnection::AssignConnectOptions(Source);
  auto* source = dynamic_cast<TZovConnection*>(Source);
  if (!source) return;
  SetProviderName(source->FProviderName);
  SetDatabase(source->FDatabase);
  SetPort(source->FPort);
  TSpecificOptionsList& options = GetSpecificOptions();
  // The list is cleared and refilled line by line from the source's options.
  options.Clear();
  const TSpecificOptionsList& lines = source->GetSpecificOptions();
  for (Integer i = 0; i < lines.Count(); ++i) options.Add(lines[i]);
}

// Building the call turns the internal command's formatting off; the texts
// it runs next (ExecSQL) are formatted again, also after a failed call.
void TZovConnection::RestoreCommandFormatting() {
  if (auto* command = dynamic_cast<TZovSQL*>(FCommand)) command->FEnableZovSQL = varnoth::EnableZovSQL;
}

Variant TZovConnection::ExecProc(const String& Name, const std::vector<Variant>& Params) {
  // The guard restores formatting on return and when the call raises.
  auto restore = dataset_detail::OnScopeExit([this] { RestoreCommandFormatting(); });
  return TCustomDAConnection::ExecProc(Name, Params);
}

Variant TZovConnection::ExecProcEx(const String& Name, const std::vector<Variant>& Params) {
  auto restore = dataset_detail::OnScopeExit([this] { RestoreCommandFormatting(); });
  return TCustomDAConnection::ExecProcEx(Name, Params);
}

}  // namespace varnoth
