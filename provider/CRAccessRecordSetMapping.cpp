// Mapped data types and field decryption in the provider record set: which
// rule and converter apply to a column, reading and writing values through
// an on-demand converter, and decrypting encrypted columns after each block.
#include <cstdlib>
#include <cstring>

#include "core/CRTimeStamp.h"
#include "platform/FormatSettings.h"
#include "platform/SqlTimeStamp.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRAccessRecordSet.h"

namespace varnoth {

namespace {

// Address of the record data held by a block item.
inline Byte* Rec(TItemHeader* Item) noexcept { return TBlockManager::GetRecordPtr(Item); }

// Each of these kinds keeps a pointer in the record slot, and its value lies outside the record.
bool IsExtKind(Word dt) { return dt == dtExtString || dt == dtExtWideString || dt == dtExtVarBytes; }

// Codes 1-4 and 27-29: the text and byte types whose length a rule may set.
bool IsSizedType(Word DataType) {
  return (DataType >= dtString && DataType <= dtExtWideString) || (DataType >= dtBytes && DataType <= dtExtVarBytes);
}

// Checked cast: a field that is not a TCRFieldDesc yields null, and callers skip it.
TCRFieldDesc* AsCR(TFieldDesc* Field) { return dynamic_cast<TCRFieldDesc*>(Field); }

// A conversion buffer that differs from the caller's is released on every path.
struct TempBuf {
  void* Buf;
  const void* Original;
  ~TempBuf() {
    // When GetBufForDataMappingConverter handed back the caller's own buffer, there is nothing to
    // free.
    if (Buf != Original) std::free(Buf);
  }
};

}  // namespace

// ---- rules and converters -----------------------------------------------------------------

TCRMapRule* TCRRecordSet::GetMapRule(TCRFieldDesc* Field) {
  // The lookup uses the field's database type, length and scale, not its mapped type.
  return GetMapRule(Field->FName, Field->FDBType, Field->FDBLength, Field->FDBScale);
}

// Rules are tried in order: field-name rules of the record set, then of the connection, then
// database-type rules of the record set, then of the connection. The first hit wins, so a name
// rule on the connection outranks a type rule on the record set.
TCRMapRule* TCRRecordSet::GetMapRule(const String& FieldName, Word DBType, Integer DBLength, Integer DBScale) {
  TCRConnection* connection = GetConnection();
  TCRMapRules* connectionMap = connection ? connection->FDataTypeMap : nullptr;
  if (TCRMapRule* rule = FDataTypeMap->DetectFieldNameMapRule(FieldName, DBType, DBLength, DBScale)) return rule;
  if (connectionMap)
    if (TCRMapRule* rule = connectionMap->DetectFieldNameMapRule(FieldName, DBType, DBLength, DBScale)) return rule;
  if (TCRMapRule* rule = FDataTypeMap->DetectDBTypeMapRule(DBType, DBLength, DBScale)) return rule;
  if (connectionMap) return connectionMap->DetectDBTypeMapRule(DBType, DBLength, DBScale);
  return nullptr;
}

TFetchConverter* TCRRecordSet::GetMapFetchConverter(Word DBType, Integer DBLength, Integer DBScale) {
  return GetMapFetchConverter(String(), DBType, DBLength, DBScale);
}

TFetchConverter* TCRRecordSet::GetMapFetchConverter(const String& FieldName, Word DBType, Integer DBLength,
                                                    Integer DBScale) {
  // Encrypted values arrive as stored and are decrypted after the block.
  if (FieldIsEncrypted(FieldName)) return nullptr;
  TCRMapRule* rule = GetMapRule(FieldName, DBType, DBLength, DBScale);
  if (!rule) return nullptr;
  // Null when the converter manager has no converter from this database type to the rule's type.
  return FDataTypeMap->GetConverterManager().DetectFetchConverter(DBType, DBLength, DBScale, rule->DataType);
}

TOnDemandConverter* TCRRecordSet::GetMapOnDemandConverter(TCRFieldDesc* Field, TCRMapRule*& MapRule) {
  return GetMapOnDemandConverter(Field->FName, Field->FDataType, Field->FDBType, Field->FDBLength, Field->FDBScale,
                                 MapRule);
}

TOnDemandConverter* TCRRecordSet::GetMapOnDemandConverter(Word DataType, Word DBType, Integer DBLength,
                                                          Integer DBScale, TCRMapRule*& MapRule) {
  return GetMapOnDemandConverter(String(), DataType, DBType, DBLength, DBScale, MapRule);
}

// Returns the converter between the field's stored type and the rule's type, and the rule through
// MapRule. When the rule asks for the type the field already has and its length and scale are -1
// or equal the database's, MapRule is cleared and there is no converter. String and wide string
// count their Ext forms as the same type. Example: a dtString rule of length -1 on a dtExtString
// field yields no mapping.
TOnDemandConverter* TCRRecordSet::GetMapOnDemandConverter(const String& FieldName, Word DataType, Word DBType,
                                                          Integer DBLength, Integer DBScale, TCRMapRule*& MapRule) {
  MapRule = GetMapRule(FieldName, DBType, DBLength, DBScale);
  if (!MapRule) return nullptr;
  const Word wanted = MapRule->DataType;
  const bool ownType = wanted == DataType || (wanted == dtString && DataType == dtExtString) ||
                       (wanted == dtWideString && DataType == dtExtWideString);
  if (ownType && (MapRule->FieldLength == -1 || MapRule->FieldLength == DBLength) &&
      (MapRule->FieldScale == -1 || MapRule->FieldScale == DBScale)) {
    MapRule = nullptr;
    return nullptr;
  }
  // May return null even with MapRule set, when no converter exists for the pair.
  return FDataTypeMap->GetConverterManager().DetectOnDemandConverter(DataType, wanted);
}

// A rule value of -1 means any. Length counts only for the sized text and byte types, and length
// and scale only for the BCD types. All other types compare on the type alone.
bool TCRRecordSet::IsEqualDataTypes(TCRFieldDesc* Field, TCRMapRule* MapRule) {
  if (Field->FDataType != MapRule->DataType) return false;
  if (IsSizedType(Field->FDataType)) return MapRule->FieldLength == -1 || MapRule->FieldLength == Field->FLength;
  if (Field->FDataType == dtBCD || Field->FDataType == dtFMTBCD)
    return (MapRule->FieldLength == -1 || MapRule->FieldLength == Field->FLength) &&
           (MapRule->FieldScale == -1 || MapRule->FieldScale == Field->FScale);
  return true;
}

String TCRRecordSet::GetDataTypeName(TCRFieldDesc* Field) {
  // Falls back to the numeric data-type code when the database type has no registered info.
  if (TDBTypeInfo* info = DBTypeInfos.FindTypeInfo(Field->FDBType)) return info->Name;
  return IntToStr(Field->FDataType);
}

// ---- field set-up -------------------------------------------------------------------------

void TCRRecordSet::InternalInitFieldDescs() {
  // The base set-up runs first, so FFields holds the described fields before rules are applied.
  TMemData::InternalInitFieldDescs();

  TCRConnection* connection = GetConnection();
  // Rules apply only when mapping is enabled and the record set's map or the connection's has at
  // least one rule.
  const bool anyRule = FDataTypeMap->Count() > 0 || (connection && connection->FDataTypeMap &&
                                                      connection->FDataTypeMap->Count() > 0);
  if (FDataTypeMap->Enabled && anyRule)
    for (TFieldDesc* f : *FFields) {
      TCRFieldDesc* field = AsCR(f);
      if (!field) continue;
      // The reset makes sure a field matched by no rule keeps nothing from an earlier set-up.
      field->FMapRule = nullptr;
      field->FOnDemandConverter = nullptr;
      TCRMapRule* rule = nullptr;
      TOnDemandConverter* converter = GetMapOnDemandConverter(field, rule);
      if (!rule || IsEqualDataTypes(field, rule)) continue;
      field->FMapRule = rule;
      // A rule can be kept without a converter; then GetFieldData and PutFieldData take the base
      // path.
      if (!converter) continue;
      field->FOnDemandConverter = converter;
      // The mapped length is the rule's length, else the converter's CalcLength, else 20 for sized
      // destination types, else the field's own length. Example: an integer mapped to dtString,
      // with no rule length and no CalcLength, gets FMapLength 20.
      if (rule->FieldLength >= 0)
        field->FMapLength = rule->FieldLength;
      else if (converter->CalcLength)
        field->FMapLength = converter->CalcLength(field->FLength);
      else if (IsSizedType(converter->DestDataType))
        field->FMapLength = 20;
      else
        field->FMapLength = field->FLength;
      // Scale follows the same order, with no fixed default.
      if (rule->FieldScale >= 0)
        field->FMapScale = rule->FieldScale;
      else if (converter->CalcScale)
        field->FMapScale = converter->CalcScale(field->FScale);
      else
        field->FMapScale = field->FScale;
    }

  if (!FEncryptor || FEncryptedFields.empty()) return;
  TStringList names;
  FCommand->GetSQLInfo()->NamesToList(FEncryptedFields, names);
  // Compares case-insensitively against both FName and FActualName.
  auto listed = [&](const String& name) {
    for (Integer i = 0; i < names.Count(); ++i)
      if (AnsiCompareText(names[i], name) == 0) return true;
    return false;
  };
  Integer k = 0;
  for (TFieldDesc* f : *FFields) {
    TCRFieldDesc* field = AsCR(f);
    if (!field || !(listed(field->FName) || listed(field->FActualName))) continue;
    // A listed field that is calculated, is a child or has a type that cannot be encrypted raises;
    // it is not skipped.
    if (field->FFieldDescKind == fdkCalculated || field->FHasParent || !IsEncryptableDataType(field->FDataType))
      throw Exception(Format("Data type cannot be encrypted: %s", GetDataTypeName(field)));
    field->FEncryptor = TCREncryptorUtils::Encryptor(FEncryptor);
    field->FDecryptor = TCREncryptorUtils::Decryptor(FEncryptor);
    // Each encrypted field gets one bit in the record's encryption-state area. FEncryptState/256
    // is the byte index and the low byte is the mask. Example: the eleventh field, k=10, gets
    // 1*256 + (1<<2) = 260, which is byte 1, mask 4.
    field->FEncryptState = (k / 8) * 256 + (1 << (k % 8));
    ++k;
  }
}

// Reparses FEncryptedFields on each call and compares only the given name, case-insensitively.
bool TCRRecordSet::FieldIsEncrypted(const String& FieldName) {
  if (!FEncryptor || FEncryptedFields.empty()) return false;
  TStringList names;
  FCommand->GetSQLInfo()->NamesToList(FEncryptedFields, names);
  for (Integer i = 0; i < names.Count(); ++i)
    if (AnsiCompareText(names[i], FieldName) == 0) return true;
  return false;
}

bool TCRRecordSet::IsEncryptableDataType(Word DataType) {
  // The two ranges of data-type codes rely on the order of the type constants.
  return (DataType >= dtString && DataType <= dtExtWideString) || (DataType >= dtVarBytes && DataType <= dtWideMemo);
}

void TCRRecordSet::SetEncryptor(TCREncryptor* Value) {
  FEncryptor = Value;
  for (TFieldDesc* f : *FFields) {
    TCRFieldDesc* field = AsCR(f);
    // Only fields with a state bit get the new pair; a null Value detaches them, and their bits
    // remain.
    if (!field || field->FEncryptState < 0) continue;
    if (Value) {
      field->FEncryptor = TCREncryptorUtils::Encryptor(Value);
      field->FDecryptor = TCREncryptorUtils::Decryptor(Value);
    } else {
      field->FEncryptor = nullptr;
      field->FDecryptor = nullptr;
    }
  }
}

bool TCRRecordSet::GetEncrypted(TFieldDesc* Field, void* RecBuf) {
  TCRFieldDesc* field = AsCR(Field);
  if (!field || field->FEncryptState < 0) return false;
  const Byte* area = static_cast<const Byte*>(RecBuf) + FEncryptStateOffset;
  // Example: state 260 tests byte 1 of the area against mask 4; a negative state reads as not
  // encrypted.
  return (area[field->FEncryptState / 256] & (field->FEncryptState & 0xFF)) != 0;
}

void TCRRecordSet::SetEncrypted(TFieldDesc* Field, void* RecBuf, bool Value) {
  TCRFieldDesc* field = AsCR(Field);
  if (!field || field->FEncryptState < 0) return;
  // Uses the same byte and mask as GetEncrypted and changes only that bit.
  Byte& flags = (static_cast<Byte*>(RecBuf) + FEncryptStateOffset)[field->FEncryptState / 256];
  const Byte mask = Byte(field->FEncryptState & 0xFF);
  flags = Value ? Byte(flags | mask) : Byte(flags & ~mask);
}

bool TCRRecordSet::GetNull(TFieldDesc* Field, void* RecBuf) {
  // Outside a fetch, the smart-fetch check may load the record first, so the null flag is current.
  if (!FInFetching) CheckFetched(RecBuf, Field);
  return TMemData::GetNull(Field, RecBuf);
}

void TCRRecordSet::SetNull(TFieldDesc* Field, void* RecBuf, bool Value) {
  TMemData::SetNull(Field, RecBuf, Value);
  // A non-null value sets the field's encrypted bit, and a null clears it.
  SetEncrypted(Field, RecBuf, !Value);
}

// ---- conversion ---------------------------------------------------------------------------

void* TCRRecordSet::GetBufForDataMappingConverter(void* Buf, Word DataType, bool HasParent, bool NeedConvert) {
  // Date, time and date-time values are converted into a new zeroed buffer of 4 or 8 bytes, in the
  // format the converter uses. Any other type returns Buf itself. With NeedConvert false the new
  // buffer only receives output, and the caller must free it.
  TDateFormat format;
  size_t size;
  switch (DataType) {
    case dtDate: format = dfDate; size = 4; break;
    case dtTime: format = dfTime; size = 4; break;
    case dtDateTime: format = dfMSecs; size = 8; break;
    default: return Buf;
  }
  void* result = std::calloc(size, 1);
  if (!result) throw EOutOfMemory("Out of memory");
  if (NeedConvert) {
    try {
      GetDateFromBuf(Buf, result, HasParent, format);
    } catch (...) {
      // The new buffer is freed before rethrowing.
      std::free(result);
      throw;
    }
  }
  return result;
}

void TCRRecordSet::PutBufAfterDataMappingConverter(void* Source, void* Dest, Word DataType, bool HasParent) {
  // Writes a converted date value back into Dest in the record's format; other types were
  // converted in place.
  switch (DataType) {
    case dtDate: PutDateToBuf(Dest, Source, HasParent, dfDate); break;
    case dtTime: PutDateToBuf(Dest, Source, HasParent, dfTime); break;
    case dtDateTime: PutDateToBuf(Dest, Source, HasParent, dfMSecs); break;
    default: break;
  }
}

namespace {
String MappingError(const String& FieldName, TConvertStatus Status, const String& ValueText) {
  // The first line is "Field: <name>", followed by the status text built from the offending value.
  return "Field: " + FieldName + "\r\n" + ConvertStatusMessage(Status, ValueText);
}
}  // namespace

void TCRRecordSet::FillConvertInfo(TCRFieldDesc* Field, void* Source, Integer SourceLen, Integer SourceScale,
                                   void* Dest, Integer DestLen, Integer DestScale) {
  TCRMapRule* rule = Field->FMapRule;
  FConvertInfo.StringHeap = FStringHeap;
  FConvertInfo.Source = Source;
  FConvertInfo.SourceOffset = 0;
  FConvertInfo.SourceLen = SourceLen;
  FConvertInfo.SourceScale = SourceScale;
  FConvertInfo.Dest = Dest;
  FConvertInfo.DestOffset = 0;
  FConvertInfo.DestLen = DestLen;
  FConvertInfo.DestScale = DestScale;
  FConvertInfo.IgnoreConvertErrors = rule && rule->IgnoreErrors;
  FConvertInfo.Format = rule ? rule->Format : String();
}

String TCRRecordSet::ValueText(const void* Buf, Word DataType, Word SubDataType, Integer Length, bool HasParent,
                               bool Fixed) {
  String text;
  if (DataType == dtSQLTimeStamp) {
    TSQLTimeStamp ts;
    std::memcpy(&ts, Buf, sizeof ts);
    DateTimeToString(text, FConvertInfo.Format, ts, FormatSettings);
  } else {
    Variant v;
    GetDataAsVariant(Buf, DataType, SubDataType, Length, HasParent, Fixed, v, false);
    text = VarToStr(v);
  }
  return text;
}

void TCRRecordSet::GetFieldData(TFieldDesc* Field, void* FieldBuf, void* Dest, bool NeedConvert) {
  // NeedConvert false, an unmapped field or a non-CR descriptor uses the base read. Otherwise the
  // stored bytes, in a date buffer when needed, are converted into Dest at the mapped length and
  // scale. A failed conversion raises EDataMappingError unless the rule ignores errors, and the
  // temporary buffer is released on either path.
  TCRFieldDesc* field = AsCR(Field);
  if (!NeedConvert || !field || !field->FOnDemandConverter) {
    TMemData::GetFieldData(Field, FieldBuf, Dest, NeedConvert);
    return;
  }
  TempBuf source{GetBufForDataMappingConverter(FieldBuf, field->FDataType, field->FHasParent, true), FieldBuf};
  FillConvertInfo(field, source.Buf, field->FLength, field->FScale, Dest, field->FMapLength, field->FMapScale);
  const TConvertStatus status = field->FOnDemandConverter->GetDataConverter(FConvertInfo);
  if (status == csSuccess || FConvertInfo.IgnoreConvertErrors) return;
  throw EDataMappingError(MappingError(field->FName, status,
                                       ValueText(FieldBuf, field->FDataType, field->FSubDataType, field->FLength,
                                                 field->FHasParent, field->FFixed)));
}

void TCRRecordSet::PutFieldData(TFieldDesc* Field, void* FieldBuf, const void* Source, bool NeedConvert,
                                bool IsDatabaseValue) {
  TCRFieldDesc* field = AsCR(Field);
  if (!NeedConvert || !field || !field->FOnDemandConverter) {
    TMemData::PutFieldData(Field, FieldBuf, Source, NeedConvert, IsDatabaseValue);
    return;
  }
  TempBuf dest{GetBufForDataMappingConverter(FieldBuf, field->FDataType, field->FHasParent, false), FieldBuf};
  FillConvertInfo(field, const_cast<void*>(Source), field->FMapLength, field->FMapScale, dest.Buf, field->FLength,
                  field->FScale);
  const TConvertStatus status = field->FOnDemandConverter->PutDataConverter(FConvertInfo);
  if (status != csSuccess && !FConvertInfo.IgnoreConvertErrors)
    throw EDataMappingError(MappingError(
        field->FName, status, ValueText(Source, field->GetMappedDataType(), 0, field->FMapLength, false, false)));
  // Runs after success, and also after a failure the rule ignores.
  PutBufAfterDataMappingConverter(dest.Buf, FieldBuf, field->FDataType, field->FHasParent);
}

void* TCRRecordSet::GetMappedFieldBuf(void* RecBuf, TFieldDesc* Field, Word& DataType, Integer& FieldLength,
                                      bool& HasParent, bool& IsFixed, bool& IsBlank, bool& NativeBuffer) {
  DataType = Field->GetMappedDataType();
  FieldLength = Field->FLength;
  HasParent = Field->FHasParent;
  IsFixed = Field->FFixed;
  if (Field->FHasParent) {
    void* attr = nullptr;
    GetChildField(Field, RecBuf, attr, IsBlank, NativeBuffer);
    return attr;
  }
  NativeBuffer = true;
  IsBlank = GetNull(Field, RecBuf);
  // A null field yields no buffer, except a complex field of a non-Ext kind, whose slot is
  // returned.
  if (IsBlank && !(Field->FIsComplex && !IsExtKind(Field->FDataType))) return nullptr;
  TCRFieldDesc* field = AsCR(Field);
  if (!field || !field->FOnDemandConverter) return FieldPtr(RecBuf, Field);
  FieldLength = field->FMapLength;
  void* buf = std::calloc(size_t(GetBufferSize(DataType, field->FMapLength)), 1);
  if (!buf) throw EOutOfMemory("Out of memory");
  try {
    // For date types the converter fills a temporary, which is then stored into buf in record
    // format.
    TempBuf date{GetBufForDataMappingConverter(buf, DataType, false, false), buf};
    GetFieldData(Field, FieldPtr(RecBuf, Field), date.Buf, true);
    PutBufAfterDataMappingConverter(date.Buf, buf, DataType, false);
  } catch (...) {
    std::free(buf);
    throw;
  }
  // The converted copy is reported as top-level and not fixed.
  HasParent = false;
  IsFixed = false;
  NativeBuffer = false;
  return buf;
}

// ---- decryption ---------------------------------------------------------------------------

void TCRRecordSet::DecryptBuffer(TItemHeader* Item) {
  // Decrypts in place every non-null field that has a decryptor, and rebuilds the state bits. The
  // bits are zeroed first, so a skipped field reads as not encrypted. Each value is found by its
  // storage kind and handed to the decryptor with its type and length. The decryptor can change
  // the length, and the record is then adjusted to it.
  Assert(FEncryptor != nullptr, "CRAccess: no encryptor");
  Byte* rec = Rec(Item);
  std::memset(rec + FEncryptStateOffset, 0, size_t(GetEncryptStateSize()));
  for (TFieldDesc* f : *FFields) {
    TCRFieldDesc* field = AsCR(f);
    if (!field || !field->FDecryptor || TMemData::GetNull(field, rec)) continue;
    // The dispatch uses GetDecryptDataType of the field's type, not the type itself.
    const Word t = GetDecryptDataType(field->FDataType);
    Byte* slot = FieldPtr(rec, field);
    Byte* value = nullptr;
    Word type = 0;
    Cardinal length = 0;
    TBlob* blob = nullptr;
    AnsiString ansiText;
    WideString wideText;
    bool wide = false;
    // Reads the pointer stored in the slot without assuming alignment.
    auto pointed = [&]() -> Byte* {
      void* p;
      std::memcpy(&p, slot, sizeof p);
      return static_cast<Byte*>(p);
    };
    switch (t) {
      case dtString: value = slot; type = dtString; length = field->FLength; break;
      case dtExtString: value = pointed(); type = dtString; length = field->FLength; break;
      case dtWideString: value = slot; type = dtWideString; length = field->FLength; break;
      case dtExtWideString: value = pointed(); type = dtWideString; length = field->FLength; break;
      case dtBytes: value = slot; type = dtBytes; length = field->FLength; break;
      case dtVarBytes:
      case dtExtVarBytes: {
        // Var-bytes values hold a 2-byte length followed by the bytes; the decryptor gets the
        // bytes and that length.
        Byte* p = t == dtVarBytes ? slot : pointed();
        Word n;
        std::memcpy(&n, p, 2);
        value = p + 2;
        type = dtBytes;
        length = n;
        break;
      }
      case dtBlob:
        blob = GetBlob(field, rec);
        value = reinterpret_cast<Byte*>(blob);
        type = dtBlob;
        length = blob->GetSize();
        break;
      case dtMemo:
      case dtWideMemo: {
        blob = GetBlob(field, rec);
        wide = blob->IsUnicode();
        const Cardinal size = blob->GetSize();
        if (wide) {
          // A wide memo is read as size/2 wide characters.
          wideText.resize(size / 2);
          blob->Read(0, size, wideText.data());
          value = reinterpret_cast<Byte*>(wideText.data());
          type = dtWideString;
          length = Cardinal(wideText.size());
        } else {
          ansiText.resize(size);
          blob->Read(0, size, ansiText.data());
          value = reinterpret_cast<Byte*>(ansiText.data());
          type = dtString;
          length = Cardinal(ansiText.size());
        }
        break;
      }
      default: throw Exception(Format("Data type cannot be encrypted: %s", GetDataTypeName(field)));
    }
    // An empty value is left as it is, and its state bit stays cleared.
    if (length == 0 || !value) continue;
    const bool decrypted = field->FDecryptor(value, type, length);
    switch (t) {
      case dtVarBytes:
      case dtExtVarBytes: {
        const Word n = Word(length);
        // Stores the returned length back into the 2-byte prefix.
        std::memcpy(value - 2, &n, 2);
        break;
      }
      case dtBlob:
        // The decryptor worked on the blob itself; a zero length empties it.
        if (length == 0) blob->Clear();
        break;
      case dtMemo:
      case dtWideMemo:
        blob->Clear();
        // Memo text is rewritten from the decrypted copy; for wide text the length is rounded down
        // to an even byte count.
        if (length > 0) blob->Write(0, wide ? (length / 2) * 2 : length, value);
        break;
      case dtString:
      // Strings are terminated again at the returned length; wide strings get two zero bytes.
      case dtExtString: value[length] = 0; break;
      case dtWideString:
      case dtExtWideString:
        value[length] = 0;
        value[length + 1] = 0;
        break;
      default: break;
    }
    // A successful decryption, or a non-empty result, sets the bit from the outcome. A failed
    // decryption that left nothing makes the field null.
    if (decrypted || length != 0)
      SetEncrypted(field, rec, decrypted);
    else
      SetNull(field, rec, true);
  }
}

}  // namespace varnoth
