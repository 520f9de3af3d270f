// A connection component and a dataset over the MySQL provider on the
// private server, the dataset with the MySQL service, updater and field-type
// map (for the tests and the benches).
#pragma once

#include "components/DBAccess.h"
#include "mysql/MyServicesZov.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "tests/support/TestDb.h"

namespace varnoth::test {

class TMyTestDataSet : public TCustomDADataSet {
 public:
  using TCustomDADataSet::TCustomDADataSet;
  TDataSetServiceClass GetDataSetServiceClass() override { return DataSetServiceClassOf<TCustomMyDataSetService>(); }
  TFieldTypeMapClass GetFieldTypeMapClass() override { return TCustomMyFieldTypeMap::Instance(); }
  TCustomMyDataSetService& Service() {
    CheckDataSetService();
    return *dynamic_cast<TCustomMyDataSetService*>(DataSetService());
  }
};

class TMyTestConnection : public TCustomDAConnection {
 public:
  TMyTestConnection(TComponent* Owner, const testing::TestDbConfig& Db) : TCustomDAConnection(Owner), FDb(Db) {
    SetLoginPrompt(false);
    SetServer(Db.host);
    SetUsername(Db.user);
    SetPassword(Db.password);
  }
  TCRConnectionClass GetIConnectionClass() override { return &ClassFactory<TCRConnection, TMySQLConnection>; }
  TCRCommandClass GetICommandClass() override { return &ClassFactory<TCRCommand, TMySQLCommand>; }
  TCRRecordSetClass GetIRecordSetClass() override { return &ClassFactory<TCRRecordSet, TMySQLRecordSet>; }
  TCRMetaDataClass GetIMetaDataClass() override {
    CreateIConnection();
    return My().GetMetaDataClass();
  }
  TCRTransactionClass GetITransactionClass() override { return &ClassFactory<TCRTransaction, TMySQLTransaction>; }
  void CreateIConnection() override {
    if (IConnection()) return;
    auto* connection = NewObject<TMySQLConnection>();
    connection->SetProp(prPort, Integer(FDb.port));
    connection->SetProp(prDatabase, FDb.database);
    // Without a character set given, a string literal asks the direct
    // protocol for the session's, which it does not answer.
    connection->SetProp(prUseUnicode, true);
    SetIConnection(connection);
  }
  void SetIConnection(TCRConnection* Value) override {
    TCustomDAConnection::SetIConnection(Value);
    if (Value) Value->SetProp(prAutoCommit, AutoCommit());
  }
  TCustomDADataSet* CreateDataSet(TComponent* Owner) override {
    auto* ds = NewObject<TMyTestDataSet>(Owner);
    ds->SetConnection(this);
    return ds;
  }
  TMySQLConnection& My() { return *static_cast<TMySQLConnection*>(IConnection()); }

 private:
  testing::TestDbConfig FDb;
};

}  // namespace varnoth::test
