/*
 * Builds the SQL for writing, refreshing, locking and counting a record set's updating table, and
 * the two smart-fetch queries. Statement text is built in six string builders: header, field list,
 * middle, field values, conditions and footer. AssembleSB joins them in that order. Each parameter
 * marker is recorded in a TDAParamInfo together with the builder it lies in and its 1-based start
 * and one-past-end positions within that builder. Those positions are later turned into
 * whole-statement positions by GetParamOffset, or shifted whenever text is moved between builders.
 * A TStatementScope guards each entry point so that options are cached for one statement. The
 * service object supplies the base and final SQL, the record buffers, blob state and the raising
 * of errors.
 */
#include "provider/DASQLGenerator.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "core/MemDataBlocks.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// The record data that follows an item's header.
void* ItemRecord(TItemHeader* Item) { return reinterpret_cast<Byte*>(Item) + SizeOf_TItemHeader; }

TItemHeader* NextItem(const TItemHeader* Item) {
  TItemHeader* next;
  // Copies the Next link's bytes from its offset inside the raw header rather than reading it
  // through the header.
  std::memcpy(&next, reinterpret_cast<const Byte*>(Item) + offsetof(TItemHeader, Next), sizeof next);
  return next;
}

// Separators as views: their lengths are known here, not counted per append.
void AppendSep(String& SB, std::string_view Sep) {
  // A separator goes only between items: an empty builder receives none, so the first item never
  // starts with ", ".
  if (!SB.empty()) SB += Sep;
}

// Sets a builder's text keeping its room (an assignment of a temporary would drop it).
void Put(String& SB, std::initializer_list<std::string_view> Parts) {
  SB.clear();
  for (std::string_view part : Parts) SB += part;
}

}  // namespace

// While a statement is built the options are read once; outside one every
// call reads them afresh.
class TDASQLGenerator::TStatementScope {
 public:
  // Only the outermost scope resets the caches (-1 means not yet read) and sets the flag. A nested
  // scope, such as GenerateSQL calling GenerateSQLforUpdTable, leaves the first scope's readings
  // in place.
  explicit TStatementScope(const TDASQLGenerator& Gen) : FGen(Gen), FOuter(Gen.FInStatement) {
    if (!FOuter) {
      FGen.FQuoteNamesCache = -1;
      FGen.FFullRefreshCache = -1;
      FGen.FSQLInfoCache = nullptr;
      FGen.FQuotedField = nullptr;
      FGen.FInStatement = true;
    }
  }
  ~TStatementScope() {
    // Only the scope that set the flag clears it, so the flag stays set until the outermost entry
    // point returns.
    if (!FOuter) FGen.FInStatement = false;
  }
  TStatementScope(const TStatementScope&) = delete;
  TStatementScope& operator=(const TStatementScope&) = delete;

 private:
  const TDASQLGenerator& FGen;
  bool FOuter;
};

void TSQLGeneratorService::RaiseError(const String& Message) { throw Exception(Message); }

// ServiceClass is a factory called exactly once. The generator owns the service it makes and
// deletes it in the destructor.
TDASQLGenerator::TDASQLGenerator(TSQLGeneratorServiceClass ServiceClass) : FService(ServiceClass()) {
  for (String* sb : {&FHeaderSB, &FFldSB, &FMiddleSB, &FFldParamSB, &FCondSB, &FFooterSB}) sb->reserve(100);
}

TDASQLGenerator::~TDASQLGenerator() { delete FService; }

// ---- context ---------------------------------------------------------------------------

void TDASQLGenerator::SetIRecordSet(TCRRecordSet* Value) {
  FIRecordSet = Value;
  // The command is always the record set's own, and a null record set clears both.
  FICommand = Value ? Value->GetCommand() : nullptr;
}

TCRConnection* TDASQLGenerator::GetIConnection() const { return FICommand ? FICommand->GetConnection() : nullptr; }

TSQLInfo* TDASQLGenerator::ReadSQLInfo() const {
  // Falls back to DefaultSQLInfo when no command is set. The result is kept only while a statement
  // is being built.
  TSQLInfo* info = FICommand ? FICommand->GetSQLInfo() : DefaultSQLInfo();
  if (FInStatement) FSQLInfoCache = info;
  return info;
}

TSQLParserClass TDASQLGenerator::GetParserClass() const {
  return FICommand ? FICommand->GetParserClass() : &TSQLParser::Create;
}

bool TDASQLGenerator::GetFullRefresh() const {
  // Outside a statement this is recomputed on every call. Full refresh holds when either
  // prFullRefresh or prReadOnly is set; with no record set it is false.
  if (FFullRefreshCache < 0 || !FInStatement) {
    Variant full, readOnly;
    if (FIRecordSet) {
      FIRecordSet->GetProp(prFullRefresh, full);
      FIRecordSet->GetProp(prReadOnly, readOnly);
    }
    FFullRefreshCache = FIRecordSet && (VarToBool(full) || VarToBool(readOnly)) ? 1 : 0;
  }
  return FFullRefreshCache == 1;
}

bool TDASQLGenerator::ReadQuoteNames() const {
  Variant value;
  if (FICommand) FICommand->GetProp(prQuoteNames, value);
  // Without a command, names are not quoted. The answer is always stored in the cache, inside or
  // outside a statement.
  FQuoteNamesCache = FICommand && VarToBool(value) ? 1 : 0;
  return FQuoteNamesCache == 1;
}

String TDASQLGenerator::QuoteName(const String& Name) const {
  TSQLInfo* info = SQLInfo();
  return GetQuoteNames() || info->QuotesNeeded(Name) ? info->Quote(Name) : Name;
}

bool TDASQLGenerator::CachedUpdates() const { return FIRecordSet && FIRecordSet->CachedUpdates(); }

bool TDASQLGenerator::InCacheProcessing() const { return FIRecordSet && FIRecordSet->InCacheProcessing(); }

void* TDASQLGenerator::GetOldRecBuf() {
  // Fetched from the service at most once per statement. Clear resets it to null, so the next
  // statement fetches it again.
  if (!FOldRecBuf) FOldRecBuf = FService->GetOldRecBuf();
  return FOldRecBuf;
}

void* TDASQLGenerator::GetNewRecBuf() {
  if (!FNewRecBuf) FNewRecBuf = FService->GetNewRecBuf();
  return FNewRecBuf;
}

// ---- field state ------------------------------------------------------------------------

void TDASQLGenerator::Clear() {
  for (String* sb : {&FHeaderSB, &FFldSB, &FMiddleSB, &FFldParamSB, &FCondSB, &FFooterSB}) sb->clear();
  FRefreshSQLFields.clear();
  FQuotedField = nullptr;
  FRefreshIndexHint = -1;
  FOldRecBuf = nullptr;
  FNewRecBuf = nullptr;
}

bool TDASQLGenerator::FieldIsNull(TCRFieldDesc* Field, bool OldValue, TData* Data, void* OldRecBuf,
                                  void* NewRecBuf) {
  // Only the buffer of the requested side is consulted.
  void* buf = OldValue ? OldRecBuf : NewRecBuf;
  if (!Field->IsObject()) return Data->GetNull(Field, buf);
  // An object is null when every child that follows it is null.
  const TFieldDescs& fields = Data->Fields();
  for (Integer i = fields.IndexOf(Field) + 1; i < fields.Count(); ++i) {
    TFieldDesc* child = fields.Items(i);
    if (child->ParentField() != Field || !Data->GetNull(child, buf)) return false;
  }
  return true;
}

bool TDASQLGenerator::FieldIsNull(TCRFieldDesc* Field, bool OldValue) {
  // Only the buffer for the requested side is fetched; the other argument is passed as null.
  return FieldIsNull(Field, OldValue, FIRecordSet, OldValue ? GetOldRecBuf() : nullptr,
                     OldValue ? nullptr : GetNewRecBuf());
}

bool TDASQLGenerator::FieldIsChanged(TCRFieldDesc* Field) { return FIRecordSet->GetChanged(Field, GetNewRecBuf()); }

bool TDASQLGenerator::BlobModified(TCRFieldDesc* Field, TData* Data, void* OldRecBuf, void* NewRecBuf) {
  TSharedObject* newBlob = Data->GetObject(Field, NewRecBuf);
  // During cache processing, a blob counts as modified when the old and new records hold different
  // blob objects. Otherwise a new blob that reports CanRollback counts as modified, and the
  // service decides the remaining cases.
  if (InCacheProcessing()) return Data->GetObject(Field, OldRecBuf) != newBlob;
  if (auto* blob = dynamic_cast<TBlob*>(newBlob); blob && blob->CanRollback()) return true;
  return FService->BlobFieldModified(Field);
}

bool TDASQLGenerator::FieldModified(TCRFieldDesc* Field, TData* Data, void* OldRecBuf, void* NewRecBuf) {
  if (Field->IsBlob()) return BlobModified(Field, Data, OldRecBuf, NewRecBuf);
  // An object field is modified when any field whose parent is this field is modified, searched
  // over every later field.
  if (Field->IsObject()) {
    const TFieldDescs& fields = Data->Fields();
    for (Integer i = fields.IndexOf(Field) + 1; i < fields.Count(); ++i) {
      auto* child = static_cast<TCRFieldDesc*>(fields.Items(i));
      if (child->ParentField() == Field && FieldModified(child, Data, OldRecBuf, NewRecBuf)) return true;
    }
    return false;
  }
  const bool oldNull = Data->GetNull(Field, OldRecBuf);
  const bool newNull = Data->GetNull(Field, NewRecBuf);
  // A change between null and non-null counts as a modification, while two nulls do not. Only two
  // non-null values are compared, ordinally.
  if (oldNull || newNull) return oldNull != newNull;
  return Data->CompareFields(OldRecBuf, NewRecBuf, Field, TCompareOptions{coOrdinalCompare}, true) != 0;
}

bool TDASQLGenerator::FieldModified(TCRFieldDesc* Field) {
  return FieldModified(Field, FIRecordSet, GetOldRecBuf(), GetNewRecBuf());
}

void TDASQLGenerator::AppendFieldName(String& SB, TCRFieldDesc* Field) {
  const bool quoteNames = GetQuoteNames();
  const String& quoted = Field->ActualNameQuoted(SQLInfo(), quoteNames);
  SB += quoted;
  // The marker that follows asks whether the same name needs quotes.
  FQuotedField = quoteNames || !FInStatement ? nullptr : Field;
  FQuotedLength = quoted.size();
}

bool TDASQLGenerator::NameNeedsQuotes(TCRFieldDesc* Field) {
  // The field's quoted actual name is cached: reuse its answer when the two names agree.
  if (Field->Name() == Field->ActualName()) {
    // Quoting adds characters, so a quoted name longer than the bare name means quotes were
    // needed. Example: a 5-character name quoted to 7 needs them.
    if (Field == FQuotedField) return FQuotedLength != Field->ActualName().size();
    return Field->ActualNameQuoted(SQLInfo(), false).size() != Field->ActualName().size();
  }
  // When the parameter name differs from the actual name, the SQL info is asked about the
  // parameter name itself.
  return SQLInfo()->QuotesNeeded(Field->Name());
}

Integer TDASQLGenerator::DecodeFieldIndex(const String& FieldName) {
  // Accepts "_" followed only by decimal digits, for example "_12" gives 12. "_", "_1a" and "12"
  // give -1.
  if (FieldName.size() < 2 || FieldName[0] != '_') return -1;
  Int64 value = 0;
  for (size_t i = 1; i < FieldName.size(); ++i) {
    if (FieldName[i] < '0' || FieldName[i] > '9') return -1;
    value = value * 10 + (FieldName[i] - '0');
    // The limit is checked after every digit, so the Int64 can never overflow and the result
    // always fits in Integer.
    if (value > 2147483647) return -1;
  }
  return Integer(value);
}

String TDASQLGenerator::GetActualFieldName(TCRFieldDesc* Field, bool FullRefresh) {
  String name;
  AppendActualFieldName(name, Field, FullRefresh);
  return name;
}

void TDASQLGenerator::AppendActualFieldName(String& SB, TCRFieldDesc* Field, bool FullRefresh) {
  TCRTablesInfo* tables = FIRecordSet ? FIRecordSet->TablesInfo() : nullptr;
  // A table prefix is added only for a full refresh over a number of tables other than one, and
  // only when the field knows its table. The alias is preferred over the full table name.
  if (FullRefresh && tables && tables->Count() != 1 && Field->TableInfo()) {
    TCRTableInfo* table = Field->TableInfo();
    const String& prefix = table->TableAlias().empty() ? table->GetTableNameFull() : table->TableAlias();
    SB += SQLInfo()->NormalizeName(prefix, GetQuoteNames(), false);
    SB += '.';
  }
  SB += Field->ActualNameQuoted(SQLInfo(), GetQuoteNames());
}

// ---- statement text -----------------------------------------------------------------------

String TDASQLGenerator::AssembleSB() const {
  String result;
  // The order here must match GetParamOffset, which adds up the builder sizes in the same
  // sequence.
  result.reserve(FHeaderSB.size() + FFldSB.size() + FMiddleSB.size() + FFldParamSB.size() + FCondSB.size() +
                 FFooterSB.size());
  result += FHeaderSB;
  result += FFldSB;
  result += FMiddleSB;
  result += FFldParamSB;
  result += FCondSB;
  result += FFooterSB;
  return result;
}

Integer TDASQLGenerator::GetParamOffset(const TDAParamInfo* ParamInfo) const {
  // The offset is where the builder starts in the assembled text. FMiddleSB holds no markers, so
  // it is only added to the running offset. Example: header 30, fields 10 and middle 12 put
  // FFldParamSB at 52, and a 1-based position of 3 there becomes 55.
  if (ParamInfo->SB == &FHeaderSB) return 0;
  size_t offset = FHeaderSB.size();
  if (ParamInfo->SB == &FFldSB) return Integer(offset);
  offset += FFldSB.size() + FMiddleSB.size();
  if (ParamInfo->SB == &FFldParamSB) return Integer(offset);
  offset += FFldParamSB.size();
  if (ParamInfo->SB == &FCondSB) return Integer(offset);
  offset += FCondSB.size();
  if (ParamInfo->SB == &FFooterSB) return Integer(offset);
  Assert(false, "DASQLGenerator: parameter outside the statement's builders");
  return 0;
}

void TDASQLGenerator::AddParam(TDAParamsInfo& ParamsInfo, String& SB, TCRFieldDesc* Field,
                               _TStatementType StatementType, TParamDirection ParamType, Integer Index, bool Old,
                               bool AllowDuplicates) {
  // For a refresh, an existing parameter of the same name as the field forces index 1 for this
  // marker.
  if (StatementType == _stRefresh && FService->ParamExists(Field->Name())) Index = 1;
  String name;
  if (Index >= 0) {
    name += IndexedPrefix();
    name += IntToStr(Index);
    name += '_';
  }
  // The name is built as IndexedPrefix, index, "_", then "Old_" for old values, then the field
  // name. Example: Index 2 with Old gives the prefix, then "2_Old_", then the name.
  if (Old) name += "Old_";
  const size_t prefixLength = name.size();
  name += Field->Name();
  bool fieldName = true;
  // A name over the identifier limit keeps its prefix but swaps the field name for the field
  // number. A number never needs quotes, so fieldName switches that check off.
  if (Integer(name.size()) > MaxIdentLength()) {
    name.resize(prefixLength);
    name += IntToStr(Field->FieldNo());
    fieldName = false;
  }
  TSQLInfo* info = SQLInfo();
  if (info->ParamQuoteAllowed() && (GetQuoteNames() || (fieldName && NameNeedsQuotes(Field))))
    name = info->Quote(name);

  // Positions are 1-based: start is the first marker character, and the end is one past the last.
  // Example: "A = " followed by ":x" gives start 5 and end 7.
  const Integer start = Integer(SB.size()) + 1;
  if (IsSubstituteParamName()) {
    SB += SubstitutedParamName(ParamsInfo);
  } else {
    SB += ParamPrefix();
    SB += name;
  }
  if (!AllowDuplicates) {
    // A duplicate is a description with the same field and the same name. An input-output request
    // upgrades the existing description.
    for (Integer i = 0; i < ParamsInfo.Count(); ++i) {
      TDAParamInfo* existing = ParamsInfo.Items(i);
      if (existing->FieldDesc != Field || existing->ParamName != name) continue;
      if (ParamType == pdInputOutput) existing->ParamType = pdInputOutput;
      // A named marker is bound by name; a "?" is bound by its place, so it
      // needs a description of its own or the values after it shift.
      if (!IsSubstituteParamName()) return;
      break;
    }
  }
  // Every field is set: a recycled description keeps its name's room.
  auto* info2 = static_cast<TDAParamInfo*>(ParamsInfo.AddRecycled());
  info2->FieldDesc = Field;
  info2->Old = Old;
  info2->ParamName = name;
  info2->ParamType = ParamType;
  info2->ParamRef = nullptr;
  info2->SB = &SB;
  info2->StartPosition = start;
  info2->EndPosition = Integer(SB.size()) + 1;
}

void TDASQLGenerator::AddFieldToInsertSQL(TDAParamsInfo& ParamsInfo, TCRFieldDesc* Field, Integer Index) {
  // Both lists receive their separator together, so column i always matches value i; only FFldSB's
  // emptiness is tested.
  if (!FFldSB.empty()) {
    FFldSB += ", ";
    FFldParamSB += ", ";
  }
  AppendFieldName(FFldSB, Field);
  AddParam(ParamsInfo, FFldParamSB, Field, _stInsert, pdInput, Index, false, true);
}

void TDASQLGenerator::AddFieldToUpdateSQL(TDAParamsInfo& ParamsInfo, TCRFieldDesc* Field, bool ModifiedFieldsOnly,
                                          Integer Index) {
  // With ModifiedFieldsOnly, unchanged fields are left out of the SET list entirely.
  if (ModifiedFieldsOnly && !FieldModified(Field)) return;
  AppendSep(FFldSB, ", ");
  AppendFieldName(FFldSB, Field);
  FFldSB += std::string_view(" = ");
  AddParam(ParamsInfo, FFldSB, Field, _stUpdate, pdInput, Index, false, true);
}

void TDASQLGenerator::AddFieldToRefreshSQL(TCRFieldDesc* Field) {
  AppendSep(FFldSB, ", ");
  FFldSB += Field->ActualNameQuoted(SQLInfo(), GetQuoteNames());
  // In design mode the columns get no aliases and no index lookup is done.
  if (!FDesignMode) {
    // The fields mostly come in their order: try the one after the last first.
    const TFieldDescs& fields = FIRecordSet->Fields();
    Integer index = FRefreshIndexHint + 1;
    // The hint is the index after the last field found, and a miss falls back to a full IndexOf.
    if (index >= fields.Count() || fields.Items(index) != Field) index = fields.IndexOf(Field);
    FRefreshIndexHint = index;
    const String& alias = RefreshAlias(index);
    FFldSB += std::string_view(" AS ");
    FFldSB += alias;
    if (Field->FEncryptor) {
      // The aliases of encrypted fields are gathered as ";alias" entries.
      FRefreshSQLFields += ';';
      FRefreshSQLFields += alias;
    }
  }
}

const String& TDASQLGenerator::RefreshAlias(Integer FieldIndex) {
  // An alias depends on the field's index only: made once, not per statement.
  const size_t at = size_t(FieldIndex < 0 ? 0 : FieldIndex + 1);  // slot 0 holds index -1
  if (at >= FRefreshAliases.size()) FRefreshAliases.resize(at + 1);
  String& alias = FRefreshAliases[at];
  if (alias.empty()) alias = GenerateIndexName(IntToStr(FieldIndex));
  return alias;
}

void TDASQLGenerator::AddFieldToCondition(TDAParamsInfo& ParamsInfo, String& SB, TCRFieldDesc* Field,
                                          _TStatementType StatementType, Integer Index) {
  AppendSep(SB, " AND ");
  Assert(Field != nullptr, "DASQLGenerator: condition without field");
  // A refresh matches on current values, while the other statements match on the old ones.
  const bool oldValue = StatementType != _stRefresh;
  const bool fullRefresh = StatementType == _stRefresh && GetFullRefresh();
  AppendActualFieldName(SB, Field, fullRefresh);
  // A null value becomes IS NULL, because "= NULL" matches no row. Design mode always emits a
  // parameter.
  if (FDesignMode || !FieldIsNull(Field, oldValue)) {
    SB += std::string_view(" = ");
    // The marker is flagged as an old value for every statement except a refresh, and also for a
    // refresh under cached updates when no cache processing is running.
    AddParam(ParamsInfo, SB, Field, StatementType, pdInput, Index,
             oldValue || (CachedUpdates() && !InCacheProcessing()), true);
  } else {
    SB += " IS NULL";
  }
}

void TDASQLGenerator::GenerateConditions(TDAParamsInfo& ParamsInfo, String& SB, _TStatementType StatementType,
                                         const TKeyAndDataFields& KeyAndDataFields, Integer Index) {
  // Key fields take precedence, then the identity field, and only then every non-blob data field.
  if (!KeyAndDataFields.KeyFieldDescs.empty()) {
    for (TCRFieldDesc* field : KeyAndDataFields.KeyFieldDescs)
      AddFieldToCondition(ParamsInfo, SB, field, StatementType, Index);
    return;
  }
  if (TCRFieldDesc* identity = FIRecordSet->IdentityField()) {
    AddFieldToCondition(ParamsInfo, SB, identity, StatementType, Index);
    return;
  }
  if (KeyAndDataFields.DataFieldDescs.empty()) FService->RaiseError("Key fields not found");
  for (TCRFieldDesc* field : KeyAndDataFields.DataFieldDescs)
    if (!field->IsBlob()) AddFieldToCondition(ParamsInfo, SB, field, StatementType, Index);
  // Every data field was a blob, so no condition was written.
  if (SB.empty()) FService->RaiseError("Key fields not found");
}

void TDASQLGenerator::GenerateInsertSQL(TDAParamsInfo& ParamsInfo, const TKeyAndDataFields& KeyAndDataFields,
                                        bool ModifiedFieldsOnly, Integer Index) {
  for (TCRFieldDesc* field : KeyAndDataFields.DataFieldDescs) {
    // With ModifiedFieldsOnly, a field that is still null and was never changed is left out of the
    // column list.
    if (ModifiedFieldsOnly && FieldIsNull(field, false) && !FieldIsChanged(field)) continue;
    AddFieldToInsertSQL(ParamsInfo, field, Index);
  }
  // The header, middle and footer are set after the fields. That is harmless, because the markers
  // lie in FFldParamSB and offsets are computed only after assembly.
  const String table = SQLInfo()->NormalizeName(FTableInfo->GetTableNameFull(), GetQuoteNames(), false);
  Put(FHeaderSB, {"INSERT INTO ", table, "\r\n  ("});
  Put(FMiddleSB, {")\r\nVALUES\r\n  ("});
  Put(FFooterSB, {")"});
}

void TDASQLGenerator::GenerateUpdateSQL(TDAParamsInfo& ParamsInfo, const TKeyAndDataFields& KeyAndDataFields,
                                        bool ModifiedFieldsOnly, Integer Index) {
  for (TCRFieldDesc* field : KeyAndDataFields.DataFieldDescs)
    AddFieldToUpdateSQL(ParamsInfo, field, ModifiedFieldsOnly, Index);
  // Nothing to set: no header and no conditions are built, and GenerateSQLforUpdTable returns an
  // empty string.
  if (FFldSB.empty()) return;
  const String table = SQLInfo()->NormalizeName(FTableInfo->GetTableNameFull(), GetQuoteNames(), false);
  Put(FHeaderSB, {"UPDATE ", table, "\r\nSET\r\n  "});
  Put(FMiddleSB, {"\r\nWHERE\r\n  "});
  GenerateConditions(ParamsInfo, FCondSB, _stUpdate, KeyAndDataFields, Index);
}

void TDASQLGenerator::GenerateDeleteSQL(TDAParamsInfo& ParamsInfo, const TKeyAndDataFields& KeyAndDataFields,
                                        bool ModifiedFieldsOnly, Integer Index) {
  (void)ModifiedFieldsOnly;
  const String table = SQLInfo()->NormalizeName(FTableInfo->GetTableNameFull(), GetQuoteNames(), false);
  Put(FHeaderSB, {"DELETE FROM ", table, "\r\nWHERE\r\n  "});
  GenerateConditions(ParamsInfo, FCondSB, _stDelete, KeyAndDataFields, Index);
}

void TDASQLGenerator::GenerateRefreshSQLSelectPart(const TKeyAndDataFields& KeyAndDataFields) {
  // Falls back to the key fields when there are no data fields.
  const TFieldDescArray& fields =
      KeyAndDataFields.DataFieldDescs.empty() ? KeyAndDataFields.KeyFieldDescs : KeyAndDataFields.DataFieldDescs;
  for (TCRFieldDesc* field : fields) AddFieldToRefreshSQL(field);
}

String TDASQLGenerator::GenerateRefreshSQLFromPart() {
  String from = SQLInfo()->NormalizeName(FTableInfo->GetTableNameFull(), GetQuoteNames(), false);
  if (!FTableInfo->TableAlias().empty())
    from += " " + SQLInfo()->NormalizeName(FTableInfo->TableAlias(), GetQuoteNames(), false);
  return from;
}

void TDASQLGenerator::GenerateRefreshSQL(TDAParamsInfo& ParamsInfo, const TKeyAndDataFields& KeyAndDataFields) {
  // The conditions come first, so their markers are positioned within FCondSB.
  GenerateConditions(ParamsInfo, FCondSB, _stRefresh, KeyAndDataFields, -1);
  if (!GetFullRefresh()) {
    Put(FHeaderSB, {"SELECT "});
    GenerateRefreshSQLSelectPart(KeyAndDataFields);
    Put(FMiddleSB, {" FROM ", GenerateRefreshSQLFromPart(), "\r\nWHERE\r\n  "});
  } else if (!FCondSB.empty()) {
    // The positions were counted in the conditions builder: they move into
    // the header with the text before them.
    const String before = FService->BaseSQL();
    // In a full refresh the conditions are appended as a WHERE clause to the base SQL.
    FHeaderSB = SQLAddWhere(before, "\r\n  " + FCondSB);
    String marker = "\r\n  " + FCondSB;
    const size_t at = FHeaderSB.find(marker);
    for (Integer i = 0; i < ParamsInfo.Count(); ++i) {
      TDAParamInfo* info = ParamsInfo.Items(i);
      if (info->SB != &FCondSB) continue;
      // The marker starts with "\r\n  ", which is 4 characters, so FCondSB begins at at + 4
      // (0-based), and a 1-based position p becomes at + 4 + p.
      const Integer shift = at == String::npos ? 0 : Integer(at + 4);
      info->SB = &FHeaderSB;
      info->StartPosition += shift;
      info->EndPosition += shift;
    }
    FCondSB.clear();
  } else {
    FHeaderSB = FService->FinalSQL();
  }
}

void TDASQLGenerator::GenerateRefreshQuickSQL(TDAParamsInfo& ParamsInfo,
                                              const TKeyAndDataFields& KeyAndDataFields) {
  GenerateConditions(ParamsInfo, FCondSB, _stRefreshQuick, KeyAndDataFields, -1);
  // The text is copied before FCondSB is cleared below.
  const String conditions = FCondSB;
  FHeaderSB = SQLAddWhere(FService->FinalSQL(), conditions);
  // rfind takes the last occurrence, the one just added, in case the same text also appears
  // earlier in the final SQL.
  const size_t at = FHeaderSB.rfind(conditions);
  for (Integer i = 0; i < ParamsInfo.Count(); ++i) {
    TDAParamInfo* info = ParamsInfo.Items(i);
    if (info->SB != &FCondSB) continue;
    const Integer shift = at == String::npos ? 0 : Integer(at);
    info->SB = &FHeaderSB;
    info->StartPosition += shift;
    info->EndPosition += shift;
  }
  FCondSB.clear();
}

void TDASQLGenerator::GenerateRefreshCheckDeletedSQL(const TKeyAndDataFields& KeyAndDataFields) {
  // The key list is written twice: once as the select list in FFldSB and once as the ORDER BY list
  // in FFooterSB. This statement has no parameters.
  FHeaderSB = "SELECT ";
  for (TCRFieldDesc* field : KeyAndDataFields.KeyFieldDescs) {
    if (!FFldSB.empty()) {
      FFldSB += ", ";
      FFooterSB += ", ";
    }
    const String name = GetActualFieldName(field, true);
    FFldSB += name;
    FFooterSB += name;
    // A field whose actual name differs, ignoring case, is aliased back to its field name.
    if (!SameText(field->ActualName(), field->Name())) FFldSB += " AS " + QuoteName(field->Name());
  }
  const String finalSQL = FService->FinalSQL();
  FMiddleSB = " FROM " + SQLGetFrom(finalSQL);
  const String where = SQLGetWhere(finalSQL);
  if (!where.empty()) FMiddleSB += " WHERE " + where;
  FMiddleSB += " ORDER BY ";
}

String TDASQLGenerator::GenerateSQLforUpdTable(TDAParamsInfo& ParamsInfo, TCRTableInfo* ValidUpdTableInfo,
                                               const TKeyAndDataFields& KeyAndDataFields,
                                               _TStatementType StatementType, bool ModifiedFieldsOnly,
                                               Integer Index) {
  const TStatementScope scope(*this);
  if (ValidUpdTableInfo->GetTableNameFull().empty()) FService->RaiseError("TableInfo name must be provided");
  // The state is cleared and the descriptions recycled before any builder is touched.
  Clear();
  // The descriptions' storage is handed out again: a statement per record
  // must not cost an allocation per marker.
  ParamsInfo.Recycle();
  FTableInfo = ValidUpdTableInfo;
  switch (StatementType) {
    case _stInsert: GenerateInsertSQL(ParamsInfo, KeyAndDataFields, ModifiedFieldsOnly, Index); break;
    case _stUpdate: GenerateUpdateSQL(ParamsInfo, KeyAndDataFields, ModifiedFieldsOnly, Index); break;
    case _stDelete: GenerateDeleteSQL(ParamsInfo, KeyAndDataFields, ModifiedFieldsOnly, Index); break;
    case _stLock: GenerateLockSQL(ParamsInfo, KeyAndDataFields, Index); break;
    case _stRefresh: GenerateRefreshSQL(ParamsInfo, KeyAndDataFields); break;
    case _stRefreshQuick: GenerateRefreshQuickSQL(ParamsInfo, KeyAndDataFields); break;
    case _stRefreshCheckDeleted: GenerateRefreshCheckDeletedSQL(KeyAndDataFields); break;
    // The count statement ignores the table and the fields, and it returns directly.
    case _stRecCount: return GenerateRecCountSQL(true);
    default: FService->RaiseError("Bad statement type");
  }
  // An UPDATE with nothing to set is no statement at all.
  if (StatementType == _stUpdate && FFldSB.empty()) return {};
  return AssembleSB();
}

String TDASQLGenerator::GenerateSQL(TDAParamsInfo& ParamsInfo, _TStatementType StatementType,
                                    bool ModifiedFieldsOnly, Integer Index) {
  const TStatementScope scope(*this);
  Assert(FIRecordSet != nullptr, "DASQLGenerator: no record set");
  TCRTableInfo* table = FIRecordSet->GetUpdatingTableInfo();
  // A record set with no updating table gets an empty statement.
  if (!table) return {};
  TCRTablesInfo* tables = FIRecordSet->TablesInfo();
  // Every field is used when a full refresh covers a number of tables other than one.
  const bool forceUseAllFields =
      StatementType == _stRefresh && GetFullRefresh() && (!tables || tables->Count() != 1);
  // A member, so that the arrays' room is reused from one statement to the next.
  FIRecordSet->GetKeyAndDataFields(FKeyAndDataFields, forceUseAllFields);
  return GenerateSQLforUpdTable(ParamsInfo, table, FKeyAndDataFields, StatementType, ModifiedFieldsOnly, Index);
}

// ---- other statements ----------------------------------------------------------------------

String TDASQLGenerator::GenerateTableSQL(const String& TableName, const String& OrderFields) {
  const TStatementScope scope(*this);
  String sql = "SELECT * FROM " + SQLInfo()->NormalizeName(TableName, GetQuoteNames(), false) + "\r\n";
  const String order = Trim(OrderFields);
  // Whitespace is trimmed, so an order given as blanks only adds no ORDER BY.
  if (!order.empty()) sql += "ORDER BY " + order + "\r\n";
  return sql;
}

String TDASQLGenerator::GenerateRecCountSQL(bool UseBaseSQL) {
  const String sql = UseBaseSQL ? FService->BaseSQL() : FService->FinalSQL();
  if (sql.empty()) FService->RaiseError("No SQL statement provided");
  Clear();
  // The selected statement is wrapped as a derived table. Clear also drops the cached record
  // buffers.
  return "SELECT COUNT(*) FROM (" + sql + ")";
}

String TDASQLGenerator::GenerateSelectValues(const String& ValuesList) { return "SELECT " + ValuesList; }

String TDASQLGenerator::GenerateEmptyTableSQL(const String& TableName) {
  const TStatementScope scope(*this);
  return "DELETE FROM " + SQLInfo()->NormalizeName(TableName, GetQuoteNames(), false);
}

String TDASQLGenerator::SQLGetFrom(const String& SQL) const {
  return _GetFrom(SQL, GetParserClass(), false, char(MacroChar));
}

String TDASQLGenerator::SQLGetWhere(const String& SQL) const {
  return _GetWhere(SQL, GetParserClass(), false, char(MacroChar));
}

String TDASQLGenerator::SQLAddWhere(const String& SQL, const String& Condition) const {
  return _AddWhere(SQL, Condition, GetParserClass(), false, char(MacroChar));
}

String TDASQLGenerator::SQLSetOrderBy(const String& SQL, const String& Fields) const {
  return _SetOrderBy(SQL, Fields, GetParserClass());
}

// ---- smart fetch -------------------------------------------------------------------------

String TDASQLGenerator::GenerateSmartFetchMetaInfoSQL() { return SQLAddWhere(FIRecordSet->FOriginalSQL, "1=0"); }

String TDASQLGenerator::GenerateSmartFetchKeyOnlySQL(const std::vector<TCRFieldDesc*>& PrefetchedFields) {
  const TStatementScope scope(*this);
  Clear();
  TFieldDescArray keys;
  FIRecordSet->GetKeyFieldDescs(keys, false);
  if (keys.empty()) throw ESmartFetchError(SKeyFieldsNotFound);

  auto addField = [&](TCRFieldDesc* field) {
    AppendSep(FFldSB, ", ");
    AppendActualFieldName(FFldSB, field, true);
    if (!SameText(field->ActualName(), field->Name())) FFldSB += " AS " + QuoteName(field->Name());
  };
  // Keys come first, then the prefetched fields that are not keys, each aliased back to its field
  // name where the names differ.
  for (TCRFieldDesc* field : keys) addField(field);
  for (TCRFieldDesc* field : PrefetchedFields)
    if (std::find(keys.begin(), keys.end(), field) == keys.end()) addField(field);

  // The main query's SELECT and FROM: outside brackets only, so that a
  // subquery, EXTRACT(... FROM ...) or a WITH's inner SELECT is kept whole.
  const String& sql = FIRecordSet->FOriginalSQL;
  auto parser = GetParserClass()(sql);
  // Blanks are kept as tokens, so the parser's positions still index the original text.
  parser->OmitBlank = false;
  parser->OmitComment = true;
  Integer depth = 0;
  Int64 selectEnd = -1, fromStart = -1;
  for (;;) {
    const Integer t = parser->GetNextToken();
    if (t == lcEnd) break;
    if (t == lxLeftBracket) {
      ++depth;
    } else if (t == lxRightBracket) {
      if (depth > 0) --depth;
    } else if (depth == 0 && selectEnd < 0 && t == lxSELECT) {
      // The first SELECT outside brackets is taken, and CurrPos is used as the offset just after
      // it.
      selectEnd = parser->CurrPos();
    } else if (depth == 0 && selectEnd >= 0 && t == lxFROM) {
      // The first FROM outside brackets after that SELECT is taken, and PrevPos is used as the
      // offset where it begins.
      fromStart = parser->PrevPos();
      break;
    }
  }
  // No top-level SELECT ... FROM was found, so no key-only statement is produced.
  if (selectEnd < 0 || fromStart < 0) return {};
  FHeaderSB = sql.substr(0, size_t(selectEnd)) + " ";
  FMiddleSB = " " + sql.substr(size_t(fromStart));
  return AssembleSB();
}

void TDASQLGenerator::PrepareSmartFetchDataByKeySQL(const String& SQL, TSmartFetchInfo& SmartFetchInfo) {
  String connecting;
  Integer wherePos = 0, insertPos = 0;
  // A wherePos of -1 means the text is not a select. wherePos differs from insertPos when a WHERE
  // condition is already present.
  _FindWherePosition(SQL, connecting, GetParserClass(), false, char(MacroChar), wherePos, insertPos);
  if (wherePos == -1) throw ESmartFetchError(SOnlySelectAllowed);
  const bool hasWhere = wherePos != insertPos;
  FFooterSB.clear();
  TDAParamsInfo& params = *SmartFetchInfo.FParamsInfo;
  for (Integer i = 0; i < params.Count(); ++i) {
    TDAParamInfo* info = params.Items(i);
    // User markers past the insertion point move to FFooterSB with footer-relative positions.
    // Example: insertPos 40 and start 45 become footer position 5.
    if (info->StartPosition > insertPos) {
      info->SB = &FFooterSB;
      info->StartPosition -= insertPos;
      info->EndPosition -= insertPos;
    } else if (hasWhere && info->StartPosition >= wherePos) {
      // Markers inside the existing condition shift by one for the "(" inserted before it.
      ++info->StartPosition;
      ++info->EndPosition;
    }
  }
  String before = SQL.substr(0, size_t(insertPos));
  // The "(" goes at 0-based wherePos - 1, that is before 1-based position wherePos.
  if (hasWhere) before.insert(size_t(wherePos - 1), "(");
  SmartFetchInfo.SqlBeforeWhere = before + connecting;
  SmartFetchInfo.SqlAfterWhere = SQL.substr(size_t(insertPos));
}

TParamDesc* TDASQLGenerator::AddParamDesc(TDAParamsInfo& ParamsInfo, String& SB, TCRFieldDesc* Field,
                                          _TStatementType StatementType, TParamDirection ParamType,
                                          Integer Index) {
  AddParam(ParamsInfo, SB, Field, StatementType, ParamType, Index, false, true);
  // The new description is the last one added, because duplicates are allowed here, and it is
  // linked to the command parameter through ParamRef.
  TDAParamInfo* info = ParamsInfo.Items(ParamsInfo.Count() - 1);
  TParamDesc* param = FICommand->AddParam();
  param->SetName(info->ParamName);
  param->SetParamType(ParamType);
  Word dataType = Field->DataType();
  // Ext types are bound as their base string and bytes types.
  if (dataType == dtExtString) dataType = dtString;
  else if (dataType == dtExtWideString) dataType = dtWideString;
  else if (dataType == dtExtVarBytes) dataType = dtVarBytes;
  param->SetDataType(dataType);
  param->SetSubDataType(Field->SubDataType());
  param->SetNational(Field->FIsNational);
  param->SetSize(Field->Length());
  param->SetConvertEOL(FIRecordSet->NeedConvertEOL());
  param->SetEncryptor(Field->FEncryptor);
  info->ParamRef = param;
  return param;
}

String TDASQLGenerator::GenerateSmartFetchDataByKeySQL(TSmartFetchInfo& SmartFetchInfo, TDAParamsInfo& ParamsInfo,
                                                       TItemHeader* FirstItem, Integer RowCount) {
  const TStatementScope scope(*this);
  Clear();
  // Substituted markers ("?") give each marker a description of its own, bound by place.
  FSubstituteParamName = true;
  ParamsInfo.Clear();
  const TDAParamsInfo& userParams = *SmartFetchInfo.FParamsInfo;
  // The user's parameters are copied first, so they occupy the first userCount slots.
  for (Integer i = 0; i < userParams.Count(); ++i) userParams.Items(i)->AssignTo(ParamsInfo.AddInfo());
  const Integer userCount = ParamsInfo.Count();

  const TFieldDescArray& keys = SmartFetchInfo.KeyFieldDescs;
  const bool several = keys.size() > 1;
  FCondSB = "(";
  TItemHeader* item = FirstItem;
  // Rows stop at RowCount or at the end of the list. Example with keys a and b over two rows:
  // "(((a=?) AND (b IS NULL)) OR ((a=?) AND (b=?))) ".
  for (Integer r = 0; r < RowCount && item; ++r, item = NextItem(item)) {
    if (r > 0) FCondSB += " OR ";
    if (several) FCondSB += "(";
    void* rec = ItemRecord(item);
    for (size_t k = 0; k < keys.size(); ++k) {
      TCRFieldDesc* field = keys[k];
      if (k > 0) FCondSB += " AND ";
      FCondSB += "(";
      AppendActualFieldName(FCondSB, field, true);
      if (FIRecordSet->GetNull(field, rec)) {
        FCondSB += " IS NULL";
      } else {
        FCondSB += "=";
        // The row number is the parameter index, which keeps the markers' names distinct between
        // rows.
        TParamDesc* param = AddParamDesc(ParamsInfo, FCondSB, field, _stCustom, pdInput, r);
        if (field->IsSharedObject()) {
          param->SetObject(FIRecordSet->GetObject(field, rec));
          param->SetNull(false);
        } else {
          Variant value;
          FIRecordSet->GetFieldAsVariant(field, rec, value);
          param->SetValue(value);
        }
      }
      FCondSB += ")";
    }
    if (several) FCondSB += ")";
  }
  FCondSB += ") ";
  FHeaderSB = SmartFetchInfo.SqlBeforeWhere;
  FFooterSB = SmartFetchInfo.SqlAfterWhere;
  // The text is assembled before the offsets are applied, so the adjusted positions refer to this
  // result.
  const String result = AssembleSB();

  // The user's parameters keep their SB pointing at this generator's footer
  // (set by PrepareSmartFetchDataByKeySQL) or none (in the header).
  for (Integer i = 0; i < ParamsInfo.Count(); ++i) {
    TDAParamInfo* info = ParamsInfo.Items(i);
    // Descriptions with no builder already hold positions in the text before the WHERE and need no
    // offset.
    if (!info->SB) continue;
    const Integer offset = GetParamOffset(info);
    info->StartPosition += offset;
    info->EndPosition += offset;
  }

  // Markers after the insertion point come after the key markers in the
  // text, so their parameters are bound after the key parameters.
  std::vector<std::unique_ptr<TDAParamInfo>> ordered;
  std::vector<std::unique_ptr<TDAParamInfo>> tail;
  // Copies are made because ParamsInfo.Clear below discards its own descriptions.
  for (Integer i = 0; i < ParamsInfo.Count(); ++i) {
    auto copy = std::make_unique<TDAParamInfo>();
    ParamsInfo.Items(i)->AssignTo(copy.get());
    const bool inFooter = i < userCount && copy->SB == &FFooterSB;
    (inFooter ? tail : ordered).push_back(std::move(copy));
  }
  TParamDescs& commandParams = FICommand->Params();
  for (const auto& info : tail) {
    // Extracting and re-adding moves the parameter to the end, so the command's parameters follow
    // the same order as the markers.
    if (info->ParamRef && commandParams.IndexOf(info->ParamRef) >= 0) {
      commandParams.Extract(info->ParamRef);
      commandParams.Add(info->ParamRef);
    }
  }
  ParamsInfo.Clear();
  // The final order is the user's leading parameters, then the key parameters, then the user's
  // footer parameters.
  for (const auto* list : {&ordered, &tail})
    for (const auto& info : *list) info->AssignTo(ParamsInfo.AddInfo());
  return result;
}

}  // namespace varnoth
