// The statement generator of MySQL datasets: the common generator's
// statements plus the row lock ("FOR UPDATE" / "LOCK IN SHARE MODE"), the
// TIMESTAMP row-version checks, the table statement with LIMIT or a HANDLER
// read, the record-count statement derived from the dataset's SELECT and
// "TRUNCATE TABLE".
#pragma once

#include <functional>

#include "provider/DASQLGenerator.h"

namespace varnoth {

class TMySQLFieldDesc;

enum TLockRecordTypeI : Byte { ilrImmediately = 0, ilrDelayed = 1 };

class TCustomMySQLGenerator : public TDASQLGenerator {
 public:
  explicit TCustomMySQLGenerator(TSQLGeneratorServiceClass ServiceClass);

  String GenerateTableSQL(const String& TableName, const String& OrderFields) override;
  String GenerateRecCountSQL(bool UseBaseSQL) override;
  String GenerateEmptyTableSQL(const String& TableName) override;
  String GenerateSmartFetchMetaInfoSQL() override;
  void AddFieldToCondition(TDAParamsInfo& ParamsInfo, String& SB, TCRFieldDesc* Field,
                           _TStatementType StatementType, Integer Index) override;
  void GenerateLockSQL(TDAParamsInfo& ParamsInfo, const TKeyAndDataFields& KeyAndDataFields,
                       Integer Index) override;
  void GenerateConditions(TDAParamsInfo& ParamsInfo, String& SB, _TStatementType StatementType,
                          const TKeyAndDataFields& KeyAndDataFields, Integer Index) override;

  // The count statement of a SELECT text alone; empty when none can be
  // derived. Nullable tells whether a result column may hold NULL (none:
  // every column may).
  static String RecCountSQLOf(const String& SQL, TSQLParserClass ParserClass,
                              const std::function<bool(const String& Column)>& Nullable = {});

  // The row-version column: the first TIMESTAMP data field, replaced by a
  // later one that holds the current timestamp; null when there is none.
  TMySQLFieldDesc* GetTimestampField(const TKeyAndDataFields& KeyAndDataFields) const;

  Integer Limit() const { return FLimit; }
  void SetLimit(Integer Value) { FLimit = Value; }
  Integer Offset() const { return FOffset; }
  void SetOffset(Integer Value) { FOffset = Value; }
  bool UseHandler() const { return FUseHandler; }
  void SetUseHandler(bool Value) { FUseHandler = Value; }
  const String& HandlerIndex() const { return FHandlerIndex; }
  void SetHandlerIndex(const String& Value) { FHandlerIndex = Value; }
  bool CheckRowVersion() const { return FCheckRowVersion; }
  void SetCheckRowVersion(bool Value) { FCheckRowVersion = Value; }
  TLockRecordTypeI LockRecordType() const { return FLockRecordType; }
  void SetLockRecordType(TLockRecordTypeI Value) { FLockRecordType = Value; }

 protected:
  Integer FLimit = -1;
  Integer FOffset = 0;
  bool FUseHandler = false;
  String FHandlerIndex;
  bool FCheckRowVersion = false;
  TLockRecordTypeI FLockRecordType = ilrImmediately;
};

}  // namespace varnoth
