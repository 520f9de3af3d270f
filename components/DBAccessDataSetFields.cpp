// The dataset's field services: framework field types under the mapping
// rules, field and descriptor lookup, object-valued fields, parameters taking
// a field's old or new value and type, blob streams, cursors, the stored
// extra properties and copying one dataset's settings to another.
#include "components/DBAccessConditions.h"
#include "components/DBAccessConnection.h"
#include "components/DBAccessDataSet.h"
#include "components/DBAccessDataSetOptions.h"
#include "components/DBAccessDataSetPrivate.h"
#include "core/MemDataBlob.h"
#include "platform/Filer.h"
#include "platform/SysUtils.h"
#include "typemap/CRDataTypeMap.h"

namespace varnoth {

namespace {

// "(len,scale)", "(len)", "(,scale)" or "" as the mapping error shows sizes.
String SizeText(Integer Length, Integer Scale) {
  // Builds the size suffix by joining the non-zero parts with a comma: Length 10 and Scale 2 give
  // "(10,2)", Length 10 and Scale 0 give "(10)", and both zero give "". With Length 0 and Scale 2
  // there is no leading comma, so the result is "(2)".
  String text;
  if (Length != 0) text = IntToStr(Length);
  if (Scale != 0) text += (text.empty() ? String() : String(",")) + IntToStr(Scale);
  return text.empty() ? text : "(" + text + ")";
}

// CreateBlobStream uses these text blob types to decide when line endings are converted on read.
bool IsMemoType(TFieldType Type) {
  return Type == ftMemo || Type == ftFmtMemo || Type == ftOraClob || Type == ftWideMemo;
}

}  // namespace

// ---- field types ------------------------------------------------------------------------------

TFieldType TCustomDADataSet::GetFieldType(TFieldDesc* FieldDesc, int& FieldSize, int& FieldLength,
                                          int& FieldScale) {
  // GetFieldType requires the extended descriptor, because the mapping rule, the on-demand
  // converter and the mapped length and scale live only there.
  auto* desc = dynamic_cast<TCRFieldDesc*>(FieldDesc);
  Assert(desc != nullptr);
  if (TCRMapRule* rule = desc->FMapRule) {
    // A rule that has a converter is a working mapping, so the field takes the converter's
    // destination type and the rule's mapped length and scale.
    if (desc->FOnDemandConverter) {
      const TFieldType type = TMemDataSet::GetFieldType(desc->FOnDemandConverter->DestDataType);
      FieldSize = GetFieldDefSize(type, desc->FMapLength);
      FieldLength = desc->FMapLength;
      FieldScale = desc->FMapScale;
      return type;
    }
    // A rule without a converter cannot be applied. If the map ignores invalid rules, control
    // falls through to the descriptor's native type below. Otherwise the error names both the
    // database type and the requested field type.
    if (!FDataTypeMap->IgnoreInvalidRules()) {
      FieldSize = 0;
      FieldLength = 0;
      FieldScale = 0;
      String dbName;
      // The database side is shown as the registered type name plus the descriptor's size, or as
      // "Unknown(n)" when the type is not registered.
      if (TDBTypeInfo* info = DBTypeInfos.FindTypeInfo(desc->DBType()))
        dbName = info->Name + SizeText(desc->Length(), desc->Scale());
      else
        dbName = "Unknown(" + IntToStr(desc->DBType()) + ")";
      const TFieldType target = TMemDataSet::GetFieldType(rule->DataType);
      String fieldName;
      // Rule lengths and scales of zero or less count as unset and are left out of the suffix.
      if (TFieldTypeInfo* info = FDataTypeMap->GetFieldTypeInfos().FindTypeInfo(target))
        fieldName = info->Name() + SizeText(rule->FieldLength > 0 ? rule->FieldLength : 0,
                                            rule->FieldScale > 0 ? rule->FieldScale : 0);
      else
        fieldName = "Unknown(" + IntToStr(Integer(target)) + ")";
      throw EUnsupportedDataTypeMapping(Format(SUnsupportedDataTypeMapping, dbName, fieldName));
    }
  }
  // With no rule, or an ignored invalid rule, the native data type, length and scale are used as
  // they are.
  const TFieldType type = TMemDataSet::GetFieldType(desc->DataType());
  FieldSize = GetFieldDefSize(type, desc->Length());
  FieldLength = desc->Length();
  FieldScale = desc->Scale();
  return type;
}

// ---- fields and descriptors ------------------------------------------------------------------

TField* TCustomDADataSet::GetField(TFieldDesc* FieldDesc) {
  // Matches by FieldNo with a linear scan. It returns nullptr when the dataset has no TField for
  // this descriptor.
  Assert(FieldDesc != nullptr);
  for (int i = 0; i < Fields().Count(); ++i) {
    TField* field = Fields()[i];
    if (field->FieldNo() == FieldDesc->FieldNo()) return field;
  }
  return nullptr;
}

TSharedObject* TCustomDADataSet::GetFieldObject(TFieldDesc* FieldDesc, std::byte* RecBuf) {
  // Only complex descriptors carry a shared object. Asking for one from a scalar field raises
  // SFieldNotBlob.
  if (!FieldDesc->IsComplex()) DatabaseError(SFieldNotBlob, this);
  return Data->GetObject(FieldDesc, RecBuf);
}

TSharedObject* TCustomDADataSet::GetFieldObject(TFieldDesc* FieldDesc) {
  std::byte* rec = nullptr;
  // Without an active record buffer there is no object to return, so the result is nullptr and no
  // error is raised.
  if (!GetActiveRecBuf(rec)) return nullptr;
  return GetFieldObject(FieldDesc, rec);
}

TSharedObject* TCustomDADataSet::GetFieldObject(TField* Field) {
  TFieldDesc* desc = GetFieldDesc(Field);
  // The TField overloads resolve the descriptor first and throw SFieldNotFound with the field's
  // name when it has none.
  if (!desc) throw Exception(Format(SFieldNotFound, Field->FieldName()));
  return GetFieldObject(desc);
}

TSharedObject* TCustomDADataSet::GetFieldObject(TField* Field, std::byte* RecBuf) {
  TFieldDesc* desc = GetFieldDesc(Field);
  if (!desc) throw Exception(Format(SFieldNotFound, Field->FieldName()));
  return GetFieldObject(desc, RecBuf);
}

TSharedObject* TCustomDADataSet::GetFieldObject(const String& FieldName) {
  // Name lookups need the record set's descriptor list, so a closed or unprepared dataset reports
  // the field as not found.
  if (!FIRecordSet) throw Exception(Format(SFieldNotFound, FieldName));
  return GetFieldObject(FIRecordSet->Fields().FieldByName(FieldName));
}

Word TCustomDADataSet::GetDataType(const String& FieldName) {
  if (!FIRecordSet) throw Exception(Format(SFieldNotFound, FieldName));
  return FIRecordSet->Fields().FieldByName(FieldName)->DataType();
}

namespace {

// These are the numeric types whose descriptor Length holds a precision and whose Scale is
// meaningful.
bool HasPrecision(Word DataType) {
  return DataType == dtInt32 || DataType == dtInt64 || DataType == dtSingle || DataType == dtFloat ||
         DataType == dtBCD || DataType == dtFMTBCD;
}

}  // namespace

Integer TCustomDADataSet::GetFieldPrecision(const String& FieldName) {
  if (!FIRecordSet) throw Exception(Format(SFieldNotFound, FieldName));
  TFieldDesc* desc = FIRecordSet->Fields().FieldByName(FieldName);
  // For a numeric type the precision is the descriptor's Length; every other type reports 0, and
  // GetFieldScale below works the same way.
  return HasPrecision(desc->DataType()) ? desc->Length() : 0;
}

Integer TCustomDADataSet::GetFieldScale(const String& FieldName) {
  if (!FIRecordSet) throw Exception(Format(SFieldNotFound, FieldName));
  TFieldDesc* desc = FIRecordSet->Fields().FieldByName(FieldName);
  return HasPrecision(desc->DataType()) ? desc->Scale() : 0;
}

// ---- parameters from fields -----------------------------------------------------------------

void TCustomDADataSet::AssignFieldType(TDAParam* Param, TFieldDesc* FieldDesc) {
  TFieldType type = TMemDataSet::GetFieldType(FieldDesc->DataType());
  // Fixed-width strings become fixed-char types, and memos longer than 255 become plain strings. A
  // memo of Length 300 is sent as ftString, while one of Length 255 stays ftMemo.
  if (type == ftString && FieldDesc->Fixed())
    type = ftFixedChar;
  else if (type == ftWideString && FieldDesc->Fixed())
    type = ftFixedWideChar;
  else if (type == ftMemo && FieldDesc->Length() > 255)
    type = ftString;
  else if (type == ftWideMemo && FieldDesc->Length() > 255)
    type = ftWideString;
  Param->SetDataType(type);
  // A SubDataType of 0 means there is none, so the descriptor's own DataType stands in.
  Param->SetSubDataType(FieldDesc->SubDataType() != 0 ? FieldDesc->SubDataType() : FieldDesc->DataType());
  // The national flag and the encryptor exist only on extended descriptors. Parameters from other
  // descriptors keep their current settings.
  if (auto* desc = dynamic_cast<TCRFieldDesc*>(FieldDesc)) {
    Param->SetNational(desc->FIsNational);
    Param->SetEncryptor(desc->FEncryptor);
  }
  Param->SetSize(FieldDesc->Length());
}

bool TCustomDADataSet::AssignFieldValue(TDAParam* Param, TField* Field, bool Old) {
  TFieldDesc* desc = GetFieldDesc(Field);
  if (Param->IsSharedObjectDataType(Field->DataType())) {
    Param->SetDataType(Field->DataType());
    TSharedObject* object = desc ? GetFieldObject(desc) : nullptr;
    auto* blob = dynamic_cast<TBlob*>(object);
    // Clone's reference is released right after it is handed to the parameter.
    if (Old && blob) {
      // The old value of an edited blob is its rollback copy.
      TBlob* clone = blob->Clone(true, true);
      Param->SetParamObject(clone);
      clone->Release();
    } else if (desc) {
      // Otherwise the object comes from the old or new record buffer. If that buffer does not
      // exist, it falls back to the active record's object.
      std::byte* rec = Old ? GetOldRecBuf() : GetNewRecBuf();
      Param->SetParamObject(rec ? GetFieldObject(desc, rec) : object);
    }
  } else {
    Param->AssignFieldValue(Field, Old ? Field->OldValue() : Field->NewValue());
  }
  // The descriptor's type is applied last, so it replaces the TField's data type set above. Fields
  // without a descriptor keep that type.
  if (desc) AssignFieldType(Param, desc);
  return true;
}

void TCustomDADataSet::AssignFieldValue(TDAParam* Param, TFieldDesc* FieldDesc, bool Old) {
  // The type is set first so that IsSharedObject reflects the descriptor's type rather than
  // whatever the parameter held before.
  AssignFieldType(Param, FieldDesc);
  if (Param->IsSharedObject()) {
    TSharedObject* object = GetFieldObject(FieldDesc);
    auto* blob = dynamic_cast<TBlob*>(object);
    if (Old && blob) {
      TBlob* clone = blob->Clone(true, true);
      Param->SetParamObject(clone);
      clone->Release();
    } else {
      std::byte* rec = Old ? GetOldRecBuf() : GetNewRecBuf();
      Param->SetParamObject(rec ? GetFieldObject(FieldDesc, rec) : object);
    }
    return;
  }
  // Scalar values are read straight from the old or new buffer. A missing buffer, or a Null or
  // Empty value, clears the parameter.
  std::byte* rec = Old ? GetOldRecBuf() : GetNewRecBuf();
  Variant value = Null();
  if (rec) Data->GetFieldAsVariant(FieldDesc, rec, value);
  if (VarIsNull(value) || VarIsEmpty(value))
    Param->Clear();
  else
    Param->SetAsVariant(value);
}

// ---- blobs and cursors -------------------------------------------------------------------------

std::unique_ptr<TStream> TCustomDADataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  // A field owned by another dataset is resolved here by name instead of by the TField.
  TBlob* blob = Field->DataSet() == this ? GetBlob(Field) : GetBlob(Field->FieldName());
  TCustomDAConnection* connection = UsedConnection();
  // Carriage returns are added only when the stream will be read, the connection converts line
  // endings and the field is a text blob.
  if (blob && Mode != bmWrite && connection && connection->ConvertEOL() && IsMemoType(Field->DataType())) {
    const bool keep = blob->FNeedRollback;
    // AddCR changes the blob's data, and clearing FNeedRollback during the call keeps that change
    // from counting as a user edit. The scope guard restores the flag even if AddCR throws.
    blob->FNeedRollback = false;
    auto restore = dataset_detail::OnScopeExit([&] { blob->FNeedRollback = keep; });
    blob->AddCR();
  }
  return TMemDataSet::CreateBlobStream(Field, Mode);
}

// With no command there is no cursor, and the result is nullptr.
TCRCursor* TCustomDADataSet::GetCRCursor() { return FICommand ? FICommand->GetCursor() : nullptr; }

void TCustomDADataSet::SetCRCursor(TCRCursor* Value) {
  // Setting the cursor already in use does nothing, so an open dataset is not closed for no
  // reason.
  if (Value == GetCRCursor()) return;
  CheckConnection();
  Close();
  UnPrepare();
  // Marking the field definitions as not updated makes them rebuild from the new cursor's columns.
  FieldDefs().SetUpdated(false);
  CheckIRecordSet();
  // CheckIRecordSet may still leave no command. In that case the cursor is not stored.
  if (!FICommand) return;
  FICommand->SetCursor(Value);
  FICommand->FCommandType = ctCursor;
}

// ---- stored properties ----------------------------------------------------------------------

void TCustomDADataSet::DefineProperties(TFiler* Filer) {
  TMemDataSet::DefineProperties(Filer);
  // "ParamData", "MacroData", "CommandStoredProcName", "StoredProcIsQuery" are the command's.
  FCommand->DefineProperties(Filer);
  // Conditions are streamed only when there is at least one, so an empty list writes nothing.
  Filer->DefineProperty(
      "Conditions", [this](TReader& Reader) { ReadConditions(Reader); },
      [this](TWriter& Writer) { WriteConditions(Writer); }, FWhereConditions->Count() > 0);
}

// Conditions are kept as their text: one "name=value" line each.
void TCustomDADataSet::ReadConditions(TReader& Reader) { FWhereConditions->SetText(Reader.ReadString()); }

void TCustomDADataSet::WriteConditions(TWriter& Writer) { Writer.WriteString(FWhereConditions->GetText()); }

// ---- copying ----------------------------------------------------------------------------------

void TCustomDADataSet::AssignTo(TObject* Dest) {
  auto* dest = dynamic_cast<TCustomDADataSet*>(Dest);
  // A destination that is not a DA dataset gets only the base class copy.
  if (!dest) {
    TMemDataSet::AssignTo(Dest);
    return;
  }
  dest->SetConnection(FConnection);
  dest->SetTransaction(GetTransaction());
  dest->SetUpdateTransaction(FUpdateTransaction);
  dest->SetParamCheck(ParamCheck());
  dest->SetSQLText(SQL().Text());
  // Update SQL is copied slot by slot, and only where both datasets have that slot.
  for (std::size_t i = 0; i < FUpdateSQL.size(); ++i)
    if (FUpdateSQL[i] && dest->FUpdateSQL[i]) dest->FUpdateSQL[i]->SetText(FUpdateSQL[i]->Text());
  dest->SetFilterSQL(FFilterSQL);
  // An equal macro list is no change (assigning it would re-process the text).
  if (!dest->FMacros->IsEqual(FMacros)) dest->SetMacros(*FMacros);
  dest->FParams->Assign(FParams);
  dest->SetDebug(FDebug);
  dest->SetFetchRows(FFetchRows);
  dest->SetUniDirectional(FUniDirectional);
  dest->SetAutoCommit(FAutoCommit);
  dest->SetRefreshOptions(FRefreshOptions);
  dest->SetUpdatingTable(FUpdatingTable);
  dest->SetKeyFields(FKeyFields);
  dest->SetLockMode(FLockMode);
  dest->SetDMLRefresh(FDMLRefresh);
  // Options, data type map, encryption and smart fetch settings are passed by value, so the
  // destination gets its own settings rather than a shared object.
  dest->SetOptions(*FOptions);
  dest->SetDataTypeMap(*FDataTypeMap);
  dest->SetEncryption(*FEncryption);
  dest->SetSmartFetchOptions(*FSmartFetchOptions);
  FWhereConditions->AssignTo(dest->FWhereConditions);
  // Stored procedure settings are copied only when both datasets have a command.
  if (FCommand && dest->FCommand) {
    dest->FCommand->SetStoredProcName(FCommand->StoredProcName());
    dest->FCommand->SetStoredProcIsQuery(FCommand->StoredProcIsQuery());
  }
}

}  // namespace varnoth
