// The MySQL dataset's service, updater and field-type map: the MySQL
// statement generator and its options, auto-increment fields, column
// defaults read from the server, number ranges by column type, the record
// count by a COUNT query, the next result set, the last insert id as the
// identity, TIMESTAMP quick refresh, and batches that apply whole or not at all.
#pragma once

#include "components/DBAccessDataSetService.h"
#include "components/DBAccessUpdater.h"
#include "mysql/MySQLGeneratorZov.h"

namespace varnoth {

class TMySQLConnection;
class TMySQLFieldDesc;
class TCustomMyDataSetUpdater;

// A MySQL date, time, datetime or TIMESTAMP text as the platform's date-time,
// read by the column's MySQL type (TIMESTAMP: by its length; its fraction by
// Scale). False when the text is too short, holds a non-digit where a digit
// belongs or gives no calendar date. A TIME of more than 999 hours raises
// "Wrong time format at field %s"; a TIMESTAMP of an unknown length raises
// "Invalid FIELD_TYPE_TIMESTAMP FieldDesc.Length (n)".
bool DateTimeFromStr(const String& Text, Byte MySQLType, Integer Length, Integer Scale, const String& FieldName,
                     TDateTime& Value);
bool DateTimeFromStr(const String& Text, TMySQLFieldDesc* FieldDesc, TDateTime& Value);

// Servers that give COLUMN_DEFAULT as SQL ('abc', current_timestamp(), NULL):
// MariaDB from 10.2.7.
bool ColumnDefaultIsSQL(const String& ServerVersionFull);
// The column's default as a plain text: unquoted when the server gave SQL,
// current_timestamp() as CURRENT_TIMESTAMP; false when there is none.
bool ColumnDefaultValue(const String& ColumnDefault, bool DefaultIsSQL, String& Value);
// The field's DefaultExpression for a plain default (the current rule, not
// the old one): CURRENT_TIMESTAMP as it is, a date or time that does not
// parse empty, anything else quoted.
String DefaultExpressionOf(const String& Default, TMySQLFieldDesc* FieldDesc, TFieldType FieldType);

class TCustomMyDataSetService : public TDADataSetService {
 public:
  explicit TCustomMyDataSetService(TMemDataSet* DataSet);
  ~TCustomMyDataSetService() override;

  void CreateDataSetUpdater() override;
  void SetDataSetUpdater(TDataSetUpdater* Value) override;
  void SetNumberRange(TFieldDef* FieldDef) override;
  void WriteFieldXMLDataType(TField* Field, TFieldDesc* FieldDesc, const String& Alias,
                             XmlTextWriter& Writer) override;
  void WriteFieldXMLAttributeType(TField* Field, TFieldDesc* FieldDesc, const String& Alias,
                                  XmlTextWriter& Writer) override;
  void GetFieldXMLValue(TField* Field, TFieldDesc* FieldDesc, String& Value) override;
  bool SetProp(int Prop, const Variant& Value) override;
  void CreateSQLGenerator() override;
  void InitCursor() override;
  void SetFieldOrigin(TField* Field, TCRFieldDesc* FieldDesc) override;
  void FillFieldsDefaultValues() override;
  bool DetectCanModify() override;
  Integer GetRecCount() override;
  void BreakExec() override;
  bool Executing() override { return FInGetRecCount; }
  bool OpenNext() override;

  TMySQLConnection* GetIConnection() const;
  TCustomMySQLGenerator* Generator() const { return static_cast<TCustomMySQLGenerator*>(FSQLGenerator); }
  TCustomMyDataSetUpdater* MyUpdater() const { return FUpdater; }
  bool AutoIncrementReadOnly() const { return FAutoIncrementReadOnly; }
  bool SaveBlobsAsHex() const { return FSaveBlobsAsHex; }

 protected:
  bool FInGetRecCount = false;
  TCustomMyDataSetUpdater* FUpdater = nullptr;  // the base owns it
  bool FAutoIncrementReadOnly = true;
  bool FSaveBlobsAsHex = true;
};

class TCustomMyDataSetUpdater : public TDADataSetUpdater {
 public:
  explicit TCustomMyDataSetUpdater(TDADataSetService* Service);

  bool ReturnParamsAsFields() override { return true; }
  bool GetIdentityFieldValue(Variant& Value) override;
  void CheckUpdateQuery(TStatementType StatementType) override;
  void SetUpdateQueryOptions(TStatementType StatementType) override;
  void CheckUpdateSQL(const String& SQL, TStatementTypes StatementTypes, bool UseGenerator) override;
  bool IsRefreshQuickField(TFieldDesc* FieldDesc) override;
  void SaveMaxRefreshQuickValue(TFieldDesc* FieldDesc, const Variant& Value) override;
  bool PerformLock() override { return TDADataSetUpdater::PerformLock(); }
  bool LockCompare(const Variant& Value1, const Variant& Value2) override;
  // One batch is one transaction (a savepoint inside an open one): a
  // failing statement takes the batch's earlier ones back with it.
  void FlushBatch() override;

  // The record set of the update query (a dataset's), or null.
  TCRRecordSet* UpdateQueryRecordSet() const;

 protected:
  TCustomMyDataSetService* FMyDataSetService;  // the owner; not owned
};

class TCustomMyFieldTypeMap : public TDAFieldTypeMap {
 public:
  Word GetDataType(TFieldType FieldType, Word SubDataType) const override;
  static const TCustomMyFieldTypeMap* Instance();
};

}  // namespace varnoth
