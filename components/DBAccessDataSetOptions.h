// The two option objects every SQL dataset owns: TDADataSetOptions switches
// fetching, field handling, updating and master/detail; TSmartFetchOptions
// drives the record set's keys-first fetch. Most options reach the record
// engine, record set or provider command as a property code the moment they
// are set; the rest are read by the dataset and its updater as they work.
#pragma once

#include <memory>

#include "core/MemDataBlob.h"
#include "platform/Persistent.h"
#include "platform/StringList.h"

namespace varnoth {

class TCustomDADataSet;

class TDADataSetOptions : public TPersistent {
 public:
  explicit TDADataSetOptions(TCustomDADataSet* Owner);

  bool SetFieldsReadOnly() const { return FSetFieldsReadOnly; }
  void SetSetFieldsReadOnly(bool Value);
  bool RequiredFields() const { return FRequiredFields; }
  void SetRequiredFields(bool Value);
  bool StrictUpdate() const { return FStrictUpdate; }
  void SetStrictUpdate(bool Value) { FStrictUpdate = Value; }
  bool NumberRange() const { return FNumberRange; }
  // Acts also when unchanged (as do TrimFixedChar, TrimVarChar,
  // SetEmptyStrToNull, LongStrings and FlatBuffers).
  void SetNumberRange(bool Value);
  bool QueryRecCount() const { return FQueryRecCount; }
  void SetQueryRecCount(bool Value) { FQueryRecCount = Value; }
  bool AutoPrepare() const { return FAutoPrepare; }
  void SetAutoPrepare(bool Value);
  bool ReturnParams() const { return FReturnParams; }
  void SetReturnParams(bool Value) { FReturnParams = Value; }
  bool TrimFixedChar() const { return FTrimFixedChar; }
  void SetTrimFixedChar(bool Value);
  bool TrimVarChar() const { return FTrimVarChar; }
  void SetTrimVarChar(bool Value);
  bool SetEmptyStrToNull() const { return FSetEmptyStrToNull; }
  void SetSetEmptyStrToNull(bool Value);
  bool LongStrings() const { return FLongStrings; }
  void SetLongStrings(bool Value);
  bool RemoveOnRefresh() const { return FRemoveOnRefresh; }
  void SetRemoveOnRefresh(bool Value) { FRemoveOnRefresh = Value; }
  bool FlatBuffers() const { return FFlatBuffers; }
  void SetFlatBuffers(bool Value);
  bool QuoteNames() const { return FQuoteNames; }
  void SetQuoteNames(bool Value);
  TCompressBlobMode CompressBlobMode() const { return FCompressBlobMode; }
  void SetCompressBlobMode(TCompressBlobMode Value);
  bool FullRefresh() const { return FFullRefresh; }
  void SetFullRefresh(bool Value);
  bool LocalMasterDetail() const { return FLocalMasterDetail; }
  void SetLocalMasterDetail(bool Value);
  bool FieldsOrigin() const { return FFieldsOrigin; }
  void SetFieldsOrigin(bool Value);
  bool DefaultValues() const { return FDefaultValues; }
  void SetDefaultValues(bool Value);
  bool ExtendedFieldsInfo() const { return FExtendedFieldsInfo; }
  void SetExtendedFieldsInfo(bool Value);
  Integer UpdateBatchSize() const { return FUpdateBatchSize; }
  void SetUpdateBatchSize(Integer Value) { FUpdateBatchSize = Value; }
  bool UpdateAllFields() const { return FUpdateAllFields; }
  void SetUpdateAllFields(bool Value) { FUpdateAllFields = Value; }
  bool PrepareUpdateSQL() const { return FPrepareUpdateSQL; }
  void SetPrepareUpdateSQL(bool Value) { FPrepareUpdateSQL = Value; }
  bool EnableBCD() const { return FEnableBCD; }
  void SetEnableBCD(bool Value);
  bool EnableFMTBCD() const { return FEnableFMTBCD; }
  void SetEnableFMTBCD(bool Value);
  bool MasterFieldsNullable() const { return FMasterFieldsNullable; }
  void SetMasterFieldsNullable(bool Value);
  bool InsertAllSetFields() const { return FInsertAllSetFields; }
  void SetInsertAllSetFields(bool Value);

  // No field of their own: the dataset's detail delay and its flag for
  // caching calculated fields.
  Integer GetDetailDelay() const;
  void SetDetailDelay(Integer Value);
  bool GetCacheCalcFields() const;
  void SetCacheCalcFields(bool Value);

  TCustomDADataSet* Owner() const { return FOwner; }

 protected:
  // Onto another TDADataSetOptions: plain options as values, the others
  // through Dest's setters with their checks and side effects.
  void AssignTo(TPersistent* Dest) const override;

  bool FSetFieldsReadOnly = true;
  bool FRequiredFields = true;
  bool FStrictUpdate = true;
  bool FNumberRange = false;
  bool FQueryRecCount = false;
  bool FAutoPrepare = false;
  bool FReturnParams = false;
  bool FTrimFixedChar = true;
  bool FTrimVarChar = false;
  bool FSetEmptyStrToNull = false;
  bool FLongStrings = true;
  bool FRemoveOnRefresh = true;
  bool FFlatBuffers = false;
  bool FQuoteNames = false;
  TCompressBlobMode FCompressBlobMode = cbNone;
  bool FFullRefresh = false;
  bool FLocalMasterDetail = false;
  bool FFieldsOrigin = false;
  bool FDefaultValues = false;
  bool FExtendedFieldsInfo = false;
  Integer FUpdateBatchSize = 1;
  bool FUpdateAllFields = false;
  bool FPrepareUpdateSQL = false;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  bool FMasterFieldsNullable = false;
  bool FInsertAllSetFields = false;
  TCustomDADataSet* FOwner;  // not owned
};

class TSmartFetchOptions : public TPersistent {
 public:
  explicit TSmartFetchOptions(TCustomDADataSet* Owner);
  ~TSmartFetchOptions() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  bool LiveBlock() const { return FLiveBlock; }
  void SetLiveBlock(bool Value);
  const String& PrefetchedFields() const { return FPrefetchedFields; }
  void SetPrefetchedFields(const String& Value);
  TStrings& SQLGetKeyValues() const { return *FSQLGetKeyValues; }
  void SetSQLGetKeyValues(const TStrings& Value);
  TStrings& SQLGetDataValues() const { return *FSQLGetDataValues; }

  TCustomDADataSet* Owner() const { return FOwner; }

 protected:
  void AssignTo(TPersistent* Dest) const override;

  bool FEnabled = false;
  bool FLiveBlock = true;
  String FPrefetchedFields;
  std::unique_ptr<TStringList> FSQLGetKeyValues;
  std::unique_ptr<TStringList> FSQLGetDataValues;
  TCustomDADataSet* FOwner;  // not owned
};

}  // namespace varnoth
