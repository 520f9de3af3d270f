/*
 * Registers the MySQL provider with the provider registry and answers the registry's questions
 * about which classes the provider supplies, such as the connection, connection parameters, pool
 * manager, parser, formatter, dump processor and connect dialog. Its option lists for connections,
 * SQL, datasets, scripts, the loader and dumps are built by the Fill functions below. Each getter
 * hands its Fill function to OnceOptions together with its own flag and list field. Each option
 * carries its text name, a property code, the classes it applies to (as type_index values) and a
 * default. Start-up and shut-down are paired calls, serialized by a mutex and guarded by a flag.
 */
#include "mysql/MySQLZovProvider.h"

#include <mutex>

#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyConnectionPoolZov.h"
#include "mysqldriver/MyConnectionStringZov.h"
#include "mysqldriver/MyDataTypeMapZov.h"
#include "mysqldriver/MyParserZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "mysql/MyScriptProcessorZov.h"
#include "mysql/MySQLZovProviderFormatter.h"
#include "mysqldriver/MyServerEnumeratorZov.h"
#include "mysql/MyServicesZov.h"
#include "provider/CRProps.h"

namespace varnoth {
namespace {

// Value names, by ordinal, of the loader's and the dump's enumerations:
// internal types, whose names start with "_", which option texts leave out.
constexpr const char* kDuplicateKeysNames[] = {"_dkNone", "_dkIgnore", "_dkReplace"};
// The enum info pairs the type name with its value names, and an option's ordinal picks the name.
// So 0, the default given to DuplicateKeys below, is _dkNone.
constexpr TEnumTypeInfo kDuplicateKeysType{"_TMyDuplicateKeys", kDuplicateKeysNames};
constexpr const char* kInsertTypeNames[] = {"_itInsert", "_itInsertIgnore", "_itReplaceInto"};
// In the same way, ordinal 0 is _itInsert, which is InsertType's default in the dump options.
constexpr TEnumTypeInfo kInsertTypeType{"_TMyInsertType", kInsertTypeNames};

// Builds the set of classes an option applies to from a list of type_index values taken with
// typeid.
TOptionClasses Classes(std::initializer_list<std::type_index> Types) { return TOptionClasses(Types); }

// Connection options: the MySQL connection and the pool key (C, P); two go to
// the connection alone (o).
void FillConnectionOptions(TOptionsList& L) {
  // The cd set is c plus the connect dialog service, and only Embedded uses it.
  const TOptionClasses c = Classes({typeid(TMySQLConnection), typeid(TMyConnectionParameters)});
  const TOptionClasses o = Classes({typeid(TMySQLConnection)});
  const TOptionClasses cd =
      Classes({typeid(TMySQLConnection), typeid(TMyConnectionParameters), typeid(TMyConnectDialogService)});
  L.Add(new TIntegerOption("ConnectionTimeout", prConnectionTimeout, c, 15));
  L.Add(new TStringOption("Charset", prCharset, c, String{}));
  L.Add(new TBooleanOption("UseUnicode", prUseUnicode, c, false));
  L.Add(new TBooleanOption("OptimizedBigint", prOptimizedBigInt, o, false));
  L.Add(new TBooleanOption("NullForZeroVantorDate", prNullForZeroVantorDate, o, false));
  L.Add(new TBooleanOption("Compress", prCompress, c, false));
  L.Add(new TEnumeratorOption("Protocol", prProtocol, c, 0, &kMyProtocolType));
  // Because Embedded also reaches the dialog service, TMyConnectDialogService::SetProp stores it
  // in FEmbedded.
  L.Add(new TBooleanOption("Embedded", prEmbedded, cd, false));
  L.Add(new TStringOption("EmbeddedParams", prEmbParams, c, String{}));
  L.Add(new TBooleanOption("Interactive", prInteractive, c, false));
  L.Add(new TEnumeratorOption("IPVersion", prIPVersion, c, 0, &kIPVersionType));
  // The option text is the first argument and the property code is what reaches SetProp, so the
  // two need not match, as here.
  L.Add(new TStringOption("SSLChipherList", prSSLCipher, c, String{}));
  L.Add(new TStringOption("SSLCACert", prSSLCA, c, String{}));
  L.Add(new TStringOption("SSLKey", prSSLKey, c, String{}));
  L.Add(new TStringOption("SSLCert", prSSLCert, c, String{}));
  L.Add(new TStringOption("HttpUrl", prHttpUrl, c, String{}));
  L.Add(new TStringOption("HttpUsername", prHttpUsername, c, String{}));
  L.Add(new TStringOption("HttpPassword", prHttpPassword, c, String{}));
  L.Add(new TStringOption("ProxyHostname", prProxyHostname, c, String{}));
  L.Add(new TIntegerOption("ProxyPort", prProxyPort, c, 0));
  L.Add(new TStringOption("ProxyUsername", prProxyUsername, c, String{}));
  L.Add(new TStringOption("ProxyPassword", prProxyPassword, c, String{}));
}

void FillSQLOptions(TOptionsList& L) {
  // The SQL list holds only CommandTimeout, and TMySQLCommand::SetProp stores prCommandTimeout
  // itself.
  L.Add(new TIntegerOption("CommandTimeout", prCommandTimeout, Classes({typeid(TMySQLCommand)}), 0));
}

// Dataset options: the record set, and the MySQL dataset service.
void FillDataSetOptions(TOptionsList& L) {
  const TOptionClasses r = Classes({typeid(TMySQLRecordSet)});
  L.Add(new TBooleanOption("FetchAll", prFetchAll, r, true));
  // The same name and code appear for datasets too, but here they are aimed at the record set
  // rather than the command.
  L.Add(new TIntegerOption("CommandTimeout", prCommandTimeout, r, 0));
  L.Add(new TBooleanOption("FieldsAsString", prFieldsAsString, r, false));
  L.Add(new TBooleanOption("NullForZeroDate", prNullForZeroDate, r, true));
  // CheckRowVersion is the one dataset option aimed at the dataset service instead of the record
  // set.
  L.Add(new TBooleanOption("CheckRowVersion", prCheckRowVersion, Classes({typeid(TCustomMyDataSetService)}), false));
  L.Add(new TBooleanOption("EnableBoolean", prEnableBoolean, r, true));
  L.Add(new TBooleanOption("CreateConnection", prCreateConnection, r, true));
  L.Add(new TBooleanOption("BinaryAsString", prBinaryAsString, r, true));
}

// The script option list is left empty.
void FillScriptOptions(TOptionsList& L) { (void)L; }

void FillLoaderOptions(TOptionsList& L) {
  const TOptionClasses l = Classes({typeid(TMySQLLoader)});
  L.Add(new TBooleanOption("LockTable", prLock, l, false));
  L.Add(new TBooleanOption("Delayed", prDelayed, l, false));
  L.Add(new TIntegerOption("RowsPerQuery", prRowsPerQuery, l, 0));
  L.Add(new TEnumeratorOption("DuplicateKeys", prDuplicateKeys, l, 0, &kDuplicateKeysType));
  L.Add(new TBooleanOption("QuoteNames", prQuoteNames, l, false));
}

// Dump options apply to a class that does not exist yet.

void FillDumpOptions(TOptionsList& L) {
  const TOptionClasses d = Classes({typeid(TCustomMyDumpProcessor)});
  L.Add(new TBooleanOption("AddLock", prAddLock, d, false));
  L.Add(new TBooleanOption("DisableKeys", prDisableKeys, d, false));
  L.Add(new TBooleanOption("HexBlob", prHexBlob, d, false));
  L.Add(new TBooleanOption("UseExtSyntax", prUseExtSyntax, d, true));
  L.Add(new TBooleanOption("UseDelayedIns", prUseDelayedIns, d, false));
  L.Add(new TIntegerOption("CommitBatchSize", prCommitBatchSize, d, 0));
  L.Add(new TEnumeratorOption("InsertType", prInsertType, d, 0, &kInsertTypeType));
  L.Add(new TBooleanOption("BackupTables", prBackupTables, d, false));
  L.Add(new TBooleanOption("BackupViews", prBackupViews, d, false));
}

// Dereferences MyConverterManager's pointer, giving a plain function of the kind the
// converter-manager class slot takes.
TConverterManager& MySQLConverterManager() { return *MyConverterManager(); }

}  // namespace

TMySQLZovProvider::TMySQLZovProvider(TComponent* AOwner) : TZovProvider(AOwner) {}

TCRConnectionClass TMySQLZovProvider::GetConnectionClass() const {
  // This getter and the ones below each return a creator or class reference for the MySQL type,
  // typed as the framework's base class.
  return &ClassFactory<TCRConnection, TMySQLConnection>;
}

TConnectionStringBuilderClass TMySQLZovProvider::ClassGetConnectionStringClass() {
  return TConnectionStringBuilder::ClassOf<TMyConnectionStringBuilder>();
}

TCRConnectionParametersClass TMySQLZovProvider::GetConnectionParametersClass() const {
  return [] () -> TCRConnectionParameters* { return new TMyConnectionParameters; };
}

const TCRConnectionPoolManagerClass* TMySQLZovProvider::GetConnectionPoolingManagerClass() const {
  return &TMyConnectionPoolManager::ClassRef();
}

TCRServerEnumeratorClass TMySQLZovProvider::GetServerEnumeratorClass() const {
  return [] () -> TCRServerEnumerator* { return new TMyServerEnumerator; };
}

TSQLParserClass TMySQLZovProvider::GetParserClass() const { return &TMyZovParser::Create; }

TDataSetServiceClass TMySQLZovProvider::GetDataSetServiceClass() const {
  return DataSetServiceClassOf<TCustomMyDataSetService>();
}

TDAScriptProcessorClass TMySQLZovProvider::GetScriptProcessorClass() const { return &TMyScriptProcessor::Create; }

TFieldTypeMapClass TMySQLZovProvider::GetFieldTypeMapClass() const { return TCustomMyFieldTypeMap::Instance(); }

TConnectDialogServiceClass TMySQLZovProvider::GetConnectDialogServiceClass() const {
  return [] () -> TConnectDialogService* { return new TMyConnectDialogService; };
}

TZovSqlFormatterClass TMySQLZovProvider::GetSqlFormatterClass() const { return &TMySqlFormatter::Create; }

TConverterManagerClass TMySQLZovProvider::GetConverterManagerClass() const { return &MySQLConverterManager; }

TDADumpProcessorClass TMySQLZovProvider::GetDumpProcessorClass() const { return &DumpProcessorClassOf<TCustomMyDumpProcessor>; }

void TMySQLZovProvider::SetObjectProps(TObject* Obj, const TStrings& Options) {
  // Connections get prCheckPrecision set to true and dataset services get prAutoIncrementReadOnly
  // set to false. Both happen before TZovProvider::SetObjectProps applies Options, and any other
  // object gets no preset.
  if (auto* connection = dynamic_cast<TMySQLConnection*>(Obj))
    connection->SetProp(prCheckPrecision, true);
  else if (auto* service = dynamic_cast<TCustomMyDataSetService*>(Obj))
    service->SetProp(prAutoIncrementReadOnly, false);
  TZovProvider::SetObjectProps(Obj, Options);
}

// Each option getter passes OnceOptions its own flag, its list field and its Fill function.
TOptionsList* TMySQLZovProvider::GetConnectionOptions() {
  return OnceOptions(FConnectionOnce, FConnectionOptions, &FillConnectionOptions);
}

TOptionsList* TMySQLZovProvider::GetSQLOptions() { return OnceOptions(FSQLOnce, FSQLOptions, &FillSQLOptions); }

TOptionsList* TMySQLZovProvider::GetDataSetOptions() {
  return OnceOptions(FDataSetOnce, FDataSetOptions, &FillDataSetOptions);
}

TOptionsList* TMySQLZovProvider::GetScriptOptions() {
  return OnceOptions(FScriptOnce, FScriptOptions, &FillScriptOptions);
}

TOptionsList* TMySQLZovProvider::GetLoaderOptions() {
  return OnceOptions(FLoaderOnce, FLoaderOptions, &FillLoaderOptions);
}

TOptionsList* TMySQLZovProvider::GetDumpOptions() { return OnceOptions(FDumpOnce, FDumpOptions, &FillDumpOptions); }

// Only prEmbedded is kept by the dialog service; every other code goes to TConnectDialogService.
bool TMyConnectDialogService::SetProp(Integer Prop, const Variant& Value) {
  if (Prop == prEmbedded) {
    FEmbedded = Value.AsBoolean();
    return true;
  }
  return TConnectDialogService::SetProp(Prop, Value);
}

// ---- start-up --------------------------------------------------------------------------------

namespace {
// The mutex serializes start-up and shut-down across threads, and the flag makes repeated calls of
// either one do nothing.
std::mutex MySQLZovProviderLock;
bool MySQLZovProviderStarted = false;  // guarded by MySQLZovProviderLock
}  // namespace

void StartUpMySQLZovProvider() {
  std::lock_guard lock(MySQLZovProviderLock);
  // A second start-up returns here, so the provider is never registered twice.
  if (MySQLZovProviderStarted) return;
  TZovProviders* providers = ZovProviders();
  // The registry has to be started before this provider.
  Assert(providers != nullptr, "The provider registry is not started");
  // The formatter lists are built before the provider is registered, and ShutDown frees them only
  // after it is unregistered.
  InitMySQLFormatterLists();
  providers->RegisterProvider(ZovProviderClassOf<TMySQLZovProvider>());
  // The flag is set only after every step has returned. If a step throws, the lock_guard still
  // unlocks and a later call runs start-up again.
  MySQLZovProviderStarted = true;
}

void ShutDownMySQLZovProvider() {
  std::lock_guard lock(MySQLZovProviderLock);
  if (!MySQLZovProviderStarted) return;
  // When no registry is left, unregistering is skipped, but the formatter lists are still freed
  // and the flag is cleared.
  if (TZovProviders* providers = ZovProviders()) providers->UnRegisterProvider(ZovProviderClassOf<TMySQLZovProvider>());
  FreeMySQLFormatterLists();
  MySQLZovProviderStarted = false;
}

}  // namespace varnoth
