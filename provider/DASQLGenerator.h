// Writes the statements that apply a dataset's changes to its updating
// table (INSERT, UPDATE, DELETE), re-read a record (three REFRESH forms),
// and the smart-fetch statements (metadata, key-only, data-by-key). The
// record set supplies fields and options; the service supplies what only the
// dataset knows (record buffers, its SQL texts, its parameters).
#pragma once

#include <vector>

#include "provider/CRAccess.h"

namespace varnoth {


// The statement generator as the record set sees it.
class TSQLGenerator : public TObject {
 public:
  virtual String GenerateTableSQL(const String& TableName, const String& OrderFields) = 0;
  virtual String GenerateRecCountSQL(bool UseBaseSQL) = 0;
  virtual String GenerateSelectValues(const String& ValuesList) = 0;
  virtual String GenerateEmptyTableSQL(const String& TableName) = 0;
  virtual String GenerateSmartFetchMetaInfoSQL() = 0;
  virtual String GenerateSmartFetchKeyOnlySQL(const std::vector<TCRFieldDesc*>& PrefetchedFields) = 0;
  // Adds one command parameter per non-null key value of RowCount items from
  // FirstItem and their descriptions to ParamsInfo.
  virtual String GenerateSmartFetchDataByKeySQL(TSmartFetchInfo& SmartFetchInfo, TDAParamsInfo& ParamsInfo,
                                                TItemHeader* FirstItem, Integer RowCount) = 0;
  // Splits SQL around the place of the key condition into SmartFetchInfo.
  virtual void PrepareSmartFetchDataByKeySQL(const String& SQL, TSmartFetchInfo& SmartFetchInfo) = 0;
};

// Statement kinds, in the order the component layer's statement types use.
enum _TStatementType : Byte {
  _stQuery = 0,
  _stInsert = 1,
  _stUpdate = 2,
  _stDelete = 3,
  _stLock = 4,
  _stRefresh = 5,
  _stCustom = 6,
  _stRefreshQuick = 7,
  _stRefreshCheckDeleted = 8,
  _stBatchUpdate = 9,
  _stRecCount = 10
};

// What only the dataset knows: its record buffers, its SQL texts, its
// parameters. The dataset component supplies the real one.
class TSQLGeneratorService : public TObject {
 public:
  TSQLGeneratorService() = default;
  [[noreturn]] virtual void RaiseError(const String& Message);
  virtual void* GetOldRecBuf() = 0;
  virtual void* GetNewRecBuf() = 0;
  virtual bool BlobFieldModified(TCRFieldDesc* Field) {
    (void)Field;
    return false;
  }
  virtual TObject* GetFieldObject(TCRFieldDesc* Field) {
    (void)Field;
    return nullptr;
  }
  virtual TCRCommand* GetUpdateCommand() { return nullptr; }
  virtual String GetDBKeyList(const String& TableName, const String& IndexName) {
    (void)TableName, (void)IndexName;
    return {};
  }
  virtual bool ParamExists(const String& ParamName) {
    (void)ParamName;
    return false;
  }
  virtual String BaseSQL() = 0;
  virtual String FinalSQL() = 0;
  virtual String FilterSQL() = 0;
};
using TSQLGeneratorServiceClass = TSQLGeneratorService* (*)();

class TDASQLGenerator : public TSQLGenerator {
 public:
  using TFieldDescArray = std::vector<TCRFieldDesc*>;
  using TKeyAndDataFields = TCRRecordSet::TKeyAndDataFields;

  explicit TDASQLGenerator(TSQLGeneratorServiceClass ServiceClass);
  ~TDASQLGenerator() override;

  String GenerateTableSQL(const String& TableName, const String& OrderFields) override;
  String GenerateRecCountSQL(bool UseBaseSQL) override;
  String GenerateSelectValues(const String& ValuesList) override;
  String GenerateEmptyTableSQL(const String& TableName) override;
  String GenerateSmartFetchMetaInfoSQL() override;
  String GenerateSmartFetchKeyOnlySQL(const std::vector<TCRFieldDesc*>& PrefetchedFields) override;
  String GenerateSmartFetchDataByKeySQL(TSmartFetchInfo& SmartFetchInfo, TDAParamsInfo& ParamsInfo,
                                        TItemHeader* FirstItem, Integer RowCount) override;
  void PrepareSmartFetchDataByKeySQL(const String& SQL, TSmartFetchInfo& SmartFetchInfo) override;

  virtual void Clear();
  virtual bool FieldIsNull(TCRFieldDesc* Field, bool OldValue, TData* Data, void* OldRecBuf, void* NewRecBuf);
  virtual bool FieldIsNull(TCRFieldDesc* Field, bool OldValue);
  virtual bool FieldModified(TCRFieldDesc* Field, TData* Data, void* OldRecBuf, void* NewRecBuf);
  virtual bool FieldModified(TCRFieldDesc* Field);
  virtual String GenerateIndexName(const String& Name) { return "_" + Name; }
  virtual Integer MaxIdentLength() { return 2147483647; }
  virtual char ParamPrefix() { return ':'; }
  virtual bool IsSubstituteParamName() { return FSubstituteParamName; }
  virtual String SubstitutedParamName(TDAParamsInfo& ParamsInfo) {
    (void)ParamsInfo;
    return "?";
  }
  virtual void AddParam(TDAParamsInfo& ParamsInfo, String& SB, TCRFieldDesc* Field, _TStatementType StatementType,
                        TParamDirection ParamType, Integer Index, bool Old, bool AllowDuplicates);
  virtual void AddFieldToInsertSQL(TDAParamsInfo& ParamsInfo, TCRFieldDesc* Field, Integer Index);
  virtual void AddFieldToUpdateSQL(TDAParamsInfo& ParamsInfo, TCRFieldDesc* Field, bool ModifiedFieldsOnly,
                                   Integer Index);
  virtual void AddFieldToRefreshSQL(TCRFieldDesc* Field);
  virtual void AddFieldToCondition(TDAParamsInfo& ParamsInfo, String& SB, TCRFieldDesc* Field,
                                   _TStatementType StatementType, Integer Index);
  virtual void GenerateInsertSQL(TDAParamsInfo& ParamsInfo, const TKeyAndDataFields& KeyAndDataFields,
                                 bool ModifiedFieldsOnly, Integer Index);
  virtual void GenerateUpdateSQL(TDAParamsInfo& ParamsInfo, const TKeyAndDataFields& KeyAndDataFields,
                                 bool ModifiedFieldsOnly, Integer Index);
  virtual void GenerateDeleteSQL(TDAParamsInfo& ParamsInfo, const TKeyAndDataFields& KeyAndDataFields,
                                 bool ModifiedFieldsOnly, Integer Index);
  // The lock statement is the provider's.
  virtual void GenerateLockSQL(TDAParamsInfo& ParamsInfo, const TKeyAndDataFields& KeyAndDataFields,
                               Integer Index) {
    (void)ParamsInfo, (void)KeyAndDataFields, (void)Index;
  }
  virtual void GenerateRefreshSQLSelectPart(const TKeyAndDataFields& KeyAndDataFields);
  virtual String GenerateRefreshSQLFromPart();
  virtual void GenerateRefreshSQL(TDAParamsInfo& ParamsInfo, const TKeyAndDataFields& KeyAndDataFields);
  virtual void GenerateRefreshQuickSQL(TDAParamsInfo& ParamsInfo, const TKeyAndDataFields& KeyAndDataFields);
  virtual void GenerateRefreshCheckDeletedSQL(const TKeyAndDataFields& KeyAndDataFields);
  virtual void GenerateConditions(TDAParamsInfo& ParamsInfo, String& SB, _TStatementType StatementType,
                                  const TKeyAndDataFields& KeyAndDataFields, Integer Index);
  // For "_" + digits, the number; -1 for anything else.
  virtual Integer DecodeFieldIndex(const String& FieldName);
  // The entry point: the statement of the kind for the updating table.
  virtual String GenerateSQL(TDAParamsInfo& ParamsInfo, _TStatementType StatementType, bool ModifiedFieldsOnly,
                             Integer Index = -1);

  // One "?" (or ":" + name) plus a new parameter of the record set's command.
  TParamDesc* AddParamDesc(TDAParamsInfo& ParamsInfo, String& SB, TCRFieldDesc* Field,
                           _TStatementType StatementType, TParamDirection ParamType, Integer Index);

  void SetIRecordSet(TCRRecordSet* Value);
  TCRRecordSet* IRecordSet() const { return FIRecordSet; }
  TSQLGeneratorService* Service() const { return FService; }
  TCRConnection* GetIConnection() const;
  // Inside a statement these answer from what the statement read first.
  TSQLInfo* SQLInfo() const {
    return FInStatement && FSQLInfoCache ? FSQLInfoCache : ReadSQLInfo();
  }
  TSQLParserClass GetParserClass() const;
  bool GetFullRefresh() const;
  bool GetQuoteNames() const {
    return FInStatement && FQuoteNamesCache >= 0 ? FQuoteNamesCache == 1 : ReadQuoteNames();
  }
  String QuoteName(const String& Name) const;
  bool CachedUpdates() const;
  bool InCacheProcessing() const;
  void* GetOldRecBuf();
  void* GetNewRecBuf();
  bool FieldIsChanged(TCRFieldDesc* Field);
  bool BlobModified(TCRFieldDesc* Field, TData* Data, void* OldRecBuf, void* NewRecBuf);
  String GetActualFieldName(TCRFieldDesc* Field, bool FullRefresh);
  void AppendActualFieldName(String& SB, TCRFieldDesc* Field, bool FullRefresh);
  static String IndexedPrefix() { return "P_"; }
  String AssembleSB() const;
  Integer GetParamOffset(const TDAParamInfo* ParamInfo) const;
  String GenerateSQLforUpdTable(TDAParamsInfo& ParamsInfo, TCRTableInfo* ValidUpdTableInfo,
                                const TKeyAndDataFields& KeyAndDataFields, _TStatementType StatementType,
                                bool ModifiedFieldsOnly, Integer Index);
  String SQLGetFrom(const String& SQL) const;
  String SQLGetWhere(const String& SQL) const;
  String SQLAddWhere(const String& SQL, const String& Condition) const;
  String SQLSetOrderBy(const String& SQL, const String& Fields) const;

  const String& RefreshSQLFields() const { return FRefreshSQLFields; }
  void SetSubstituteParamName(bool Value) { FSubstituteParamName = Value; }
  void SetDesignMode(bool Value) { FDesignMode = Value; }
  void SetDMLRefresh(bool Value) { FDMLRefresh = Value; }
  const String& KeySequence() const { return FKeySequence; }
  void SetKeySequence(const String& Value) { FKeySequence = Value; }

 protected:
  // Whether the field's name needs quotes as a parameter name.
  bool NameNeedsQuotes(TCRFieldDesc* Field);
  TSQLInfo* ReadSQLInfo() const;
  bool ReadQuoteNames() const;
  // Appends the field's actual name, quoted as the statement quotes names.
  void AppendFieldName(String& SB, TCRFieldDesc* Field);
  const String& RefreshAlias(Integer FieldIndex);

  TSQLGeneratorService* FService;  // owned
  TCRRecordSet* FIRecordSet = nullptr;
  TCRCommand* FICommand = nullptr;
  TCRTableInfo* FTableInfo = nullptr;
  String FKeySequence;
  String FHeaderSB;
  String FFldSB;
  String FMiddleSB;
  String FFldParamSB;
  String FCondSB;
  String FFooterSB;
  void* FOldRecBuf = nullptr;
  void* FNewRecBuf = nullptr;
  bool FDesignMode = false;
  bool FDMLRefresh = false;
  bool FSubstituteParamName = true;
  String FRefreshSQLFields;
  // Options read once while a statement is built (-1: not yet).
  class TStatementScope;
  mutable bool FInStatement = false;
  mutable int FQuoteNamesCache = -1;
  mutable int FFullRefreshCache = -1;
  mutable TSQLInfo* FSQLInfoCache = nullptr;
  TKeyAndDataFields FKeyAndDataFields;
  // The last name AppendFieldName wrote unquoted-by-option, for NameNeedsQuotes.
  mutable TCRFieldDesc* FQuotedField = nullptr;
  size_t FQuotedLength = 0;
  std::vector<String> FRefreshAliases;  // [index + 1]
  Integer FRefreshIndexHint = -1;       // index of the last field given an alias
};

}  // namespace varnoth
