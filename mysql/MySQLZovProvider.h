// The provider that plugs MySQL into the universal components: the MySQL
// class of each provider object, the capability answers and the MySQL option
// tables. StartUpMySQLZovProvider registers it under "MySQL".
#pragma once

#include "components/ZovProvider.h"

namespace varnoth {

class TMySQLZovProvider : public TZovProvider {
 public:
  explicit TMySQLZovProvider(TComponent* AOwner);

  static String ClassGetProviderName() { return "MySQL"; }
  static TConnectionStringBuilderClass ClassGetConnectionStringClass();

  String GetProviderName() const override { return ClassGetProviderName(); }
  bool IsDatabaseSupported() const override { return true; }
  bool IsPortSupported() const override { return true; }
  TConnectionStringBuilderClass GetConnectionStringClass() const override { return ClassGetConnectionStringClass(); }
  TCRConnectionParametersClass GetConnectionParametersClass() const override;
  const TCRConnectionPoolManagerClass* GetConnectionPoolingManagerClass() const override;
  TCRServerEnumeratorClass GetServerEnumeratorClass() const override;
  TCRConnectionClass GetConnectionClass() const override;
  TSQLParserClass GetParserClass() const override;
  TDataSetServiceClass GetDataSetServiceClass() const override;
  TDAScriptProcessorClass GetScriptProcessorClass() const override;
  TFieldTypeMapClass GetFieldTypeMapClass() const override;
  TConnectDialogServiceClass GetConnectDialogServiceClass() const override;
  TZovSqlFormatterClass GetSqlFormatterClass() const override;
  TConverterManagerClass GetConverterManagerClass() const override;
  TDADumpProcessorClass GetDumpProcessorClass() const override;
  // MySQL connections check precision, dataset services write
  // auto-increment fields; the options follow.
  void SetObjectProps(TObject* Obj, const TStrings& Options) override;
  TOptionsList* GetConnectionOptions() override;
  TOptionsList* GetSQLOptions() override;
  TOptionsList* GetDataSetOptions() override;
  TOptionsList* GetScriptOptions() override;
  TOptionsList* GetLoaderOptions() override;
  TOptionsList* GetDumpOptions() override;
};

// The connect-dialog hints for MySQL: an embedded server has no host,
// database or port to ask for.
class TMyConnectDialogService : public TConnectDialogService {
 public:
  bool SetProp(Integer Prop, const Variant& Value) override;
  bool ServerEnabled() override { return !FEmbedded; }
  bool DatabaseEnabled() override { return !FEmbedded; }
  bool PortEnabled() override { return !FEmbedded; }

 protected:
  bool FEmbedded = false;
};

// Registers the provider (the registry must be started) and fills the MySQL
// formatter's tables; both idempotent.
void StartUpMySQLZovProvider();
void ShutDownMySQLZovProvider();

}  // namespace varnoth
