/*
 * Defines the unit-wide switches and hooks, three small unit routines, and the table of field
 * types that mapping rules may name. TFieldTypeInfos fills its list from a fixed array when it is
 * constructed. Both lookups walk that list in order and return the first match. Check turns a
 * type, length or scale that a rule may not use into an unraised error. TDAFieldTypeMap reaches
 * the process-wide table through FieldTypeInfos and asserts that it exists, so its lookups work
 * only between start-up and shutdown.
 */
#include "components/DBAccessBase.h"

#include "platform/Params.h"
#include "platform/SysUtils.h"

namespace varnoth {

bool BaseSQLOldBehavior = false;
bool SQLGeneratorCompatibility = false;
bool ResyncBeforeFetch = false;
bool BoundParams = true;
bool OldFieldsReadOnly = false;
bool ParamStringAsAnsiString = false;
bool OldCachedUpdateLockMode = false;
bool PreventPSKeyFields = true;

std::atomic<TSetCursorProc> SetCursorProc{nullptr};
std::atomic<TShowConnectFormProc> ShowConnectFormProc{nullptr};
std::atomic<TShowConnectFormProc> ShowConnectFormProcFmx{nullptr};

// A null list is ignored.
void RecreateParamsRef(TParams* Params) {
  if (!Params) return;
  for (int i = 0; i < Params->Count(); ++i) {
    TParam* param = Params->Items(i);
    const String name = param->Name();
    // The name is copied into a local before it is cleared, so the detour through an empty name
    // makes the final SetName a real change of value rather than a repeat of the current one.
    param->SetName(String());
    param->SetName(name);
  }
}

void SetCursor(Integer Cursor) {
  // The hook is loaded once, so the pointer that is tested is the one that is called even if
  // another thread replaces it meanwhile; with no hook installed, nothing happens.
  if (const TSetCursorProc proc = SetCursorProc.load()) proc(Cursor);
}

TStatementType UpdateKindToStatementType(TUpdateKind UpdateKind) {
  switch (UpdateKind) {
    case TUpdateKind::ukModify:
      return stUpdate;
    case TUpdateKind::ukInsert:
      return stInsert;
    case TUpdateKind::ukDelete:
      return stDelete;
  }
  // Reached only for a value outside the three handled kinds; stUpdate is returned if the
  // assertion does not raise.
  Assert(false, "DBAccess: unknown update kind");
  return stUpdate;
}

// ---- TFieldTypeInfos ---------------------------------------------------------------

TFieldTypeInfos::TFieldTypeInfos() {
  struct TEntry {
    TFieldType FieldType;
    const char* Name;
    bool Length, Scale;
  };
  // Length is true only for BCD, FMTBCD, String, WideString, Bytes and VarBytes; Scale is true
  // only for BCD and FMTBCD.
  static constexpr TEntry kEntries[] = {
      {ftBoolean, "Boolean", false, false},     {ftShortint, "Shortint", false, false},
      {ftByte, "Byte", false, false},           {ftSmallint, "Smallint", false, false},
      {ftWord, "Word", false, false},           {ftInteger, "Integer", false, false},
      {ftLongWord, "LongWord", false, false},   {ftLargeint, "Largeint", false, false},
      {ftFloat, "Float", false, false},         {ftExtended, "Extended", false, false},
      {ftSingle, "Single", false, false},       {ftCurrency, "Currency", false, false},
      {ftBCD, "BCD", true, true},               {ftFMTBcd, "FMTBCD", true, true},
      {ftDate, "Date", false, false},           {ftTime, "Time", false, false},
      {ftDateTime, "DateTime", false, false},   {ftTimeStamp, "TimeStamp", false, false},
      {ftString, "String", true, false},        {ftWideString, "WideString", true, false},
      {ftMemo, "Memo", false, false},           {ftWideMemo, "WideMemo", false, false},
      {ftBytes, "Bytes", true, false},          {ftVarBytes, "VarBytes", true, false},
      {ftBlob, "Blob", false, false},           {ftGuid, "Guid", false, false},
  };
  // The array order becomes the list order, which decides which entry a lookup meets first.
  for (const TEntry& e : kEntries) Add(e.FieldType, e.Name, e.Length, e.Scale);
}

void TFieldTypeInfos::Add(TFieldType FieldType, const String& Name, bool Length, bool Scale) {
  FTypeInfos.Add(new TFieldTypeInfo(FieldType, Name, Length, Scale));
}

TFieldTypeInfo* TFieldTypeInfos::FindTypeInfo(TFieldType FieldType) const {
  for (Integer i = 0; i < FTypeInfos.Count(); ++i)
    if (FTypeInfos[i]->FieldType() == FieldType) return FTypeInfos[i];
  return nullptr;
}

TFieldTypeInfo* TFieldTypeInfos::FindTypeInfo(const String& Name) const {
  // Only the argument is trimmed, while both sides are upper-cased, so " memo " finds the "Memo"
  // entry.
  const String wanted = AnsiUpperCase(Trim(Name));
  for (Integer i = 0; i < FTypeInfos.Count(); ++i)
    if (AnsiUpperCase(FTypeInfos[i]->Name()) == wanted) return FTypeInfos[i];
  return nullptr;
}

std::unique_ptr<EInvalidFieldTypeMapping> TFieldTypeInfos::Check(TFieldType FieldType, Integer Length,
                                                                 Integer Scale) const {
  // ftUnknown is rejected before the lookup, so it gets its own message rather than "Unsupported
  // field type".
  if (FieldType == ftUnknown) return std::make_unique<EInvalidFieldTypeMapping>("Field type is not defined");
  const TFieldTypeInfo* info = FindTypeInfo(FieldType);
  if (!info)
    return std::make_unique<EInvalidFieldTypeMapping>(
        Format("Unsupported field type: %s", IntToStr(Integer(FieldType))));
  // For example, Check(ftInteger, 10, -1) returns the "Length cannot be specified" error for
  // "Integer", while Check(ftString, 10, -1) passes both tests and returns null.
  if (!info->Length() && Length != -1)
    return std::make_unique<EInvalidFieldTypeMapping>(
        Format("Length cannot be specified for the \"%s\" field type", info->Name()));
  if (!info->Scale() && Scale != -1)
    return std::make_unique<EInvalidFieldTypeMapping>(
        Format("Scale cannot be specified for the \"%s\" field type", info->Name()));
  return nullptr;
}

// ---- TDAFieldTypeMap -----------------------------------------------------------------

TFieldTypeInfos& TDAFieldTypeMap::GetFieldTypeInfos() const {
  TFieldTypeInfos* infos = FieldTypeInfos();
  Assert(infos != nullptr, "DBAccess: the components are not started");
  return *infos;
}

const TDAFieldTypeMap* TDAFieldTypeMap::Instance() {
  // A function-local static is built on the first call and shared by every caller afterwards.
  static const TDAFieldTypeMap map;
  return &map;
}

}  // namespace varnoth
