// The service object of every SQL dataset: owns its statement generator,
// attaches its updater, prepares fields after a cursor opens and answers the
// questions providers refine (may the dataset be modified, the record
// count, a table's unique key). TDASQLGeneratorService is the generator's
// read-only view of the dataset.
#pragma once

#include "components/DBAccessBase.h"
#include "core/MemDS.h"
#include "provider/DASQLGenerator.h"

namespace varnoth {

class TCustomDADataSet;
class TCustomDAConnection;
class TDADataSetUpdater;
class TCRRecordSet;
class TCRFieldDesc;
class TDAParams;

class TDASQLGeneratorService : public TSQLGeneratorService {
 public:
  static TSQLGeneratorService* Create() { return new TDASQLGeneratorService(); }

  [[noreturn]] void RaiseError(const String& Message) override;
  void* GetOldRecBuf() override;
  void* GetNewRecBuf() override;
  bool BlobFieldModified(TCRFieldDesc* FieldDesc) override;
  TObject* GetFieldObject(TCRFieldDesc* FieldDesc) override;
  TCRCommand* GetUpdateCommand() override;
  String GetDBKeyList(const String& TableName, const String& IndexName) override;
  bool ParamExists(const String& ParamName) override;
  String BaseSQL() override;
  String FinalSQL() override;
  String FilterSQL() override;

  TCustomDADataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TCustomDADataSet* Value) { FDataSet = Value; }

 protected:
  TCustomDADataSet* FDataSet = nullptr;  // not owned
};

class TDADataSetService : public TDataSetService {
 public:
  // The dataset first; the base's AfterConstruction makes and attaches the
  // updater, then this one makes the generator.
  explicit TDADataSetService(TMemDataSet* DataSet);
  ~TDADataSetService() override;
  void AfterConstruction() override;

  // Virtual operations in slot order (the base's first)
  // The component layer's updater: the dataset edits and posts through it.
  void CreateDataSetUpdater() override;
  void SetDataSetUpdater(TDataSetUpdater* Value) override;
  void PreInitCursor() override;
  void WriteFieldXMLAttributeType(TField* Field, TFieldDesc* FieldDesc, const String& Alias,
                                  XmlTextWriter& Writer) override;
  // prKeySequence is the generator's KeySequence; the rest go to the base.
  bool SetProp(int Prop, const Variant& Value) override;
  bool GetProp(int Prop, Variant& Value) override;
  virtual void CreateSQLGenerator();
  virtual void SetSQLGenerator(TDASQLGenerator* Value);
  virtual void InitCursor();
  virtual void CloseCursor() {}
  virtual void InitFieldsOptions();
  virtual void SetFieldOrigin(TField* Field, TCRFieldDesc* FieldDesc);
  virtual void FillFieldsDefaultValues();
  virtual void SetFieldsReadOnly();
  // The fields to hide when the dataset made its fields itself; none here.
  virtual std::vector<TField*> DetectHiddenFields() { return {}; }
  virtual bool DetectCanModify();
  virtual Integer GetRecCount() { return 0; }
  virtual void BreakExec() {}
  virtual bool Executing() { return false; }
  virtual String GetCurrentSchema() { return {}; }
  virtual void InitMasterParams(TDAParams* Params) { (void)Params; }
  // The unique key columns of a table, ";" between them.
  virtual String GetDBKeyList(const String& TableName, const String& IndexName);
  // Raises "Operation is not supported by the database".
  virtual bool OpenNext();
  virtual bool NeedParamValuesOnPrepare() { return false; }

  void FreeSQLGenerator();
  void ClearFieldDescRefs();
  void InitUpdatingTable();
  void SetFieldsReadOnlyOld();
  TCRFieldDesc* GetIdentityField() const;
  TCRFieldDesc* GetKeyGeneratorField() const;
  TCRFieldDesc* IdentityField() const { return GetIdentityField(); }
  TCRFieldDesc* KeyGeneratorField() const { return GetKeyGeneratorField(); }
  void SetKeyGeneratorValue(const Variant& Value);

  // The dataset's answers, for the updater and the provider services.
  TCRRecordSet* GetIRecordSet() const;
  TCustomDAConnection* UsedConnection() const;
  bool IsDMLRefresh() const;
  bool IsAutoCommit() const;
  bool IsFetchAll() const;
  void BeginConnection();
  void EndConnection();

  TCustomDADataSet* DataSet() const { return FDADataSet; }
  TDADataSetUpdater* Updater() const { return FDAUpdater; }
  TDASQLGenerator* SQLGenerator() const { return FSQLGenerator; }
  bool IsAnyFieldCanBeModified() const { return FIsAnyFieldCanBeModified; }
  bool FieldsExtInited() const { return FFieldsExtInited; }

 protected:
  TCustomDADataSet* FDADataSet;          // not owned
  TDADataSetUpdater* FDAUpdater = nullptr;  // the base owns it
  TDASQLGenerator* FSQLGenerator = nullptr;  // owned
  bool FFieldsExtInited = false;
  bool FIsAnyFieldCanBeModified = false;
};

}  // namespace varnoth
