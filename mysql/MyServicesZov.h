// The MySQL dataset's service, updater and field-type map: the MySQL
// statement generator and its options, auto-increment fields, column
// defaults read from the server, number ranges by column type, the record
// count by a COUNT query, the next result set, the last insert id as the
// identity, TIMESTAMP quick refresh, and batches that apply whole or not at all.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "components/DADump.h"
#include "components/DBAccessDataSetService.h"
#include "components/DBAccessUpdater.h"
#include "mysqldriver/MySQLGeneratorZov.h"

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

// ---- dump processor (MyServicesZovDump.cpp) -----------------------------------------

enum _TMyInsertType : Byte { _itInsert = 0, _itInsertIgnore = 1, _itReplaceInto = 2 };

// Writes a MySQL database, or one query's rows, as a script: session
// settings, DROP and CREATE of each table and view as the server reports
// them, and the rows as INSERT statements. Row values are always escaped
// with backslashes (the restore's SQL mode keeps them live) and binary
// values go as hex into UTF-8 and UTF-16 dumps, where raw bytes would not
// survive decoding. Output to a stream is buffered and the rows stream from
// the server, so memory stays flat in the row count.
class TCustomMyDumpProcessor : public TDADumpProcessor {
 public:
  explicit TCustomMyDumpProcessor(TDADump* Owner);
  ~TCustomMyDumpProcessor() override;

  void Add(const String& Line) override;
  using TDADumpProcessor::Add;
  void Backup(const String& Query) override;
  TCustomDADataSet* CreateQuery() override;
  void AddSettings() override;
  void RestoreSettings() override;
  void BackupObjects(const String& Query) override;
  bool SetProp(Integer Prop, const Variant& Value) override;
  bool GetProp(Integer Prop, Variant& Value) override;

  // 8-bit row text (UTF-8 in Unicode mode), written as fetched.
  void AddAnsiLine(std::string_view Line);

 protected:
  enum class TDumpEncoding : Byte { Ansi, Utf8, Utf16 };

  void BackupTablesAndData(const String& Query);
  bool GetIsView(const String& Name, const TStrings& Names);
  void BackupTable(String Name, const String& Query, Integer Index, Integer Count, bool IsView,
                   const std::string* CreateText);
  void BackupRows(const String& Name, const String& Query, Integer Index, Integer Count);
  // The fields the rows of the open query write, and the head of their
  // INSERT (with the column list when WithColumns), as file bytes.
  std::string InsertHead(const String& Name, bool WithColumns, std::vector<TMySQLFieldDesc*>& Descs);
  // The CREATE text that SHOW CREATE TABLE gives, as fetched.
  std::string ShowCreate(const String& Name);
  // Views after the views their CREATE text names.
  void OrderViews(std::vector<String>& Names, std::vector<std::string>& Texts);
  // Server text kept as its fetched bytes.
  void AddServerText(const String& Text);
  // Text as the bytes the server sent: UTF-8 in Unicode mode, else 8-bit.
  std::string TextBytes(const String& Text) const;
  void Write(const void* Bytes, size_t Count);
  void Flush();
  bool WantsObjects() const { return FBackupTables || FBackupData || FBackupViews; }
  TMySQLConnection* MyConnection() const;
  TCustomDADataSet* OpenSmallQuery(const String& SQL);

  bool FBackupTables = false;
  bool FBackupViews = false;
  bool FBackupData = true;
  bool FAddLock = false;
  bool FDisableKeys = false;
  bool FHexBlob = false;
  bool FUseExtSyntax = false;
  bool FUseDelayedIns = false;
  Integer FCommitBatchSize = 0;
  _TMyInsertType FInsertType = _itInsert;
  bool FFieldsAsString = false;
  bool FUseUnicode = false;
  String FCharset;
  TDumpEncoding FEncoding = TDumpEncoding::Ansi;
  // The view names of each database (lower case) that the status query found.
  std::map<String, std::set<String>> FViews;
  std::string FOut;  // bytes not yet written to the stream
};

}  // namespace varnoth
