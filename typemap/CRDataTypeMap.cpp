// Registry of database types, mapping rules, the converter dictionaries and
// the manager with its one table of built-in on-demand conversions.
#include "typemap/CRDataTypeMap.h"

#include <array>
#include <utility>

#include "platform/SysUtils.h"
#include "typemap/CRConvertInternal.h"

namespace varnoth {

// ---- statuses ----------------------------------------------------------------------------
const char* const ConvertStatusErrors[ConvertStatusCount] = {
    "",
    "Binary value is too long: %s",
    "String value is too long: %s",
    "Date or time value was truncated: %s",
    "Fractional part was truncated: %s",
    "Invalid binary value: %s",
    "Invalid blob value: %s",
    "Value cannot be converted: %s",
    "%s has invalid scale",
    "Value is too long: %s",
    "Value is out of range: %s",
    "%s is an invalid boolean value",
    "%s is an invalid GUID value",
    "%s is an invalid Interval value",
    "%s is an invalid date or time value",
    "%s is an invalid SQLTimeStamp value",
    "%s is an invalid integer value",
    "%s is an invalid numeric value",
};

// Formats the message for a conversion status by using the status as an index into
// ConvertStatusErrors and putting valueText in place of its %s. Success, and any status at or past
// ConvertStatusCount, yields an empty string instead of reading outside the table.
String ConvertStatusMessage(TConvertStatus status, const String& valueText) {
  if (status == csSuccess || int(status) >= ConvertStatusCount) return {};
  return Format(ConvertStatusErrors[status], valueText);
}

const TBcd Bcd_0 = [] {
  TBcd b;
  b.Precision = 8;
  b.SignSpecialPlaces = 2;
  return b;
}();

const TFormatSettings& LocalFormatSettings() {
  // Only the members the date and number helpers read are copied; names stay
  // empty so that each per-call copy is cheap.
  static const TFormatSettings settings = [] {
    // Runs once, on the first call, as a function-local static. The separators, formats and AM/PM
    // strings are copies of the global FormatSettings taken at that moment, so later changes to
    // FormatSettings are not seen here.
    TFormatSettings s;
    s.CurrencyString.clear();
    s.LongDateFormat.clear();
    s.ShortTimeFormat.clear();
    for (auto& n : s.ShortMonthNames) n.clear();
    for (auto& n : s.LongMonthNames) n.clear();
    for (auto& n : s.ShortDayNames) n.clear();
    for (auto& n : s.LongDayNames) n.clear();
    s.ThousandSeparator = '\0';
    s.ListSeparator = '\0';
    s.CurrencyFormat = s.NegCurrFormat = s.CurrencyDecimals = 0;
    s.TwoDigitYearCenturyWindow = 0;
    s.ShortDateFormat = FormatSettings.ShortDateFormat;
    s.LongTimeFormat = FormatSettings.LongTimeFormat;
    s.DateSeparator = FormatSettings.DateSeparator;
    s.TimeSeparator = FormatSettings.TimeSeparator;
    s.DecimalSeparator = FormatSettings.DecimalSeparator;
    s.TimeAMString = FormatSettings.TimeAMString;
    s.TimePMString = FormatSettings.TimePMString;
    return s;
  }();
  return settings;
}

// ---- database types ------------------------------------------------------------------------
TDBTypeInfos DBTypeInfos;

// Registration is keyed on dbType alone. A second Add with a dbType already present is silently
// dropped, so the first name and the first length/scale flags win.
void TDBTypeInfos::Add(Word dbType, const String& name, bool length, bool scale) {
  if (FindTypeInfo(dbType) != nullptr) return;
  auto* info = new TDBTypeInfo{dbType, name, length, scale};
  FItems.Add(info);
}

// Linear scan in registration order that returns the first entry with a matching code, or null.
TDBTypeInfo* TDBTypeInfos::FindTypeInfo(Word dbType) const {
  for (TDBTypeInfo* info : FItems)
    if (info->DBType == dbType) return info;
  return nullptr;
}

// Name matching ignores surrounding blanks and letter case. A dbProvider of 0 means any provider;
// otherwise entries whose DBProvider() differs are skipped, so the same name can resolve to
// different entries per provider.
TDBTypeInfo* TDBTypeInfos::FindTypeInfo(const String& name, Word dbProvider) const {
  const String trimmed = Trim(name);
  for (TDBTypeInfo* info : FItems) {
    if (dbProvider != 0 && info->DBProvider() != dbProvider) continue;
    if (AnsiSameText(info->Name, trimmed)) return info;
  }
  return nullptr;
}

// Validates a mapping without throwing: the error is returned so the caller decides whether to
// raise or ignore it. A -1 in any bound means "not given". A dbType of 0 is accepted unless
// isDBTypeRequired, and an unknown code fails. A length or scale bound also fails when the type's
// info says that attribute does not apply, e.g. lengthMin 10 on a type whose Length is false.
std::unique_ptr<EInvalidDBTypeMapping> TDBTypeInfos::Check(Word dbType, Integer lengthMin, Integer lengthMax,
                                                           Integer scaleMin, Integer scaleMax,
                                                           bool isDBTypeRequired) const {
  if (dbType == 0) {
    if (isDBTypeRequired) return std::make_unique<EInvalidDBTypeMapping>("Database type is not defined");
    return nullptr;
  }
  const TDBTypeInfo* info = FindTypeInfo(dbType);
  if (info == nullptr)
    return std::make_unique<EInvalidDBTypeMapping>(Format("Unsupported database type: %s", IntToStr(dbType)));
  if (!info->Length && (lengthMin != -1 || lengthMax != -1))
    return std::make_unique<EInvalidDBTypeMapping>(
        Format("Length cannot be specified for the \"%s\" database type", info->Name));
  if (!info->Scale && (scaleMin != -1 || scaleMax != -1))
    return std::make_unique<EInvalidDBTypeMapping>(
        Format("Scale cannot be specified for the \"%s\" database type", info->Name));
  return nullptr;
}

// ---- rules -------------------------------------------------------------------------------------
void TMapRule::AssignTo(TMapRule& dest) const { AssignToRule(dest); }

// Copies only the base rule's fields; DataType is not among them.
void TMapRule::AssignToRule(TMapRule& dest) const {
  dest.FieldName = FieldName;
  dest.DBType = DBType;
  dest.DBLengthMin = DBLengthMin;
  dest.DBLengthMax = DBLengthMax;
  dest.DBScaleMin = DBScaleMin;
  dest.DBScaleMax = DBScaleMax;
  dest.FieldLength = FieldLength;
  dest.FieldScale = FieldScale;
  dest.Format = Format;
  dest.IgnoreErrors = IgnoreErrors;
}

// The dynamic_cast lets a TCRMapRule be assigned into a plain TMapRule. The base fields are always
// copied, and DataType is copied only when the destination is itself a TCRMapRule.
void TCRMapRule::AssignTo(TMapRule& dest) const {
  TMapRule::AssignTo(dest);
  if (auto* rule = dynamic_cast<TCRMapRule*>(&dest)) rule->DataType = DataType;
}

// Appends a default rule made by GetMapRuleClass. The returned pointer stays owned by the list
// and, unlike AddRule, skips the database-type check.
TCRMapRule* TCRMapRules::Add() {
  FItems.push_back(GetMapRuleClass());
  return FItems.back().get();
}

TConverterManager& TCRMapRules::GetConverterManager() const { throw EAssertionFailed("Assertion failure"); }

TCRMapRule* TCRMapRules::AddRule(const String& fieldName, Word dbType, Integer dbLengthMin, Integer dbLengthMax,
                                 Integer dbScaleMin, Integer dbScaleMax, Word dataType, Integer fieldLength,
                                 Integer fieldScale, bool ignoreErrors, const String& format) {
  // A rule without a field name must name a database type, since isDBTypeRequired is
  // fieldName.empty(). For an invalid rule, IgnoreInvalidRules makes the call return null instead
  // of throwing a copy of the returned error.
  if (auto error = DBTypeInfos.Check(dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, fieldName.empty())) {
    if (IgnoreInvalidRules) return nullptr;
    throw EInvalidDBTypeMapping(*error);
  }
  auto rule = GetMapRuleClass();
  rule->FieldName = fieldName;
  rule->DBType = dbType;
  rule->DBLengthMin = dbLengthMin;
  rule->DBLengthMax = dbLengthMax;
  rule->DBScaleMin = dbScaleMin;
  rule->DBScaleMax = dbScaleMax;
  rule->DataType = dataType;
  rule->FieldLength = fieldLength;
  rule->FieldScale = fieldScale;
  rule->IgnoreErrors = ignoreErrors;
  // Format is set last because CheckFormat reads rule->DataType, which must already hold the new
  // value.
  rule->Format = CheckFormat(*rule, format);
  FItems.push_back(std::move(rule));
  return FItems.back().get();
}

// An explicit format is kept as given. An empty one is replaced by the manager's default for date,
// time and date-time/timestamp data types, and left empty for all other types.
String TCRMapRules::CheckFormat(const TCRMapRule& rule, const String& format) const {
  if (!format.empty()) return format;
  switch (rule.DataType) {
    case dtDate: return GetConverterManager().GetDateFormat();
    case dtTime: return GetConverterManager().GetTimeFormat();
    case dtDateTime:
    case dtSQLTimeStamp: return GetConverterManager().GetDateTimeFormat();
    default: return format;
  }
}

// A dbLength or dbScale of -1 skips that check, and -1 in a rule bound leaves that side open.
// Example: with DBLengthMin 1 and DBLengthMax 50, a dbLength of 60 fails and a dbLength of -1
// passes.
bool TCRMapRules::CheckSQLType(const TCRMapRule& rule, Word dbType, Integer dbLength, Integer dbScale) {
  if (rule.DBType != dbType) return false;
  if (dbLength != -1) {
    if (rule.DBLengthMin != -1 && dbLength < rule.DBLengthMin) return false;
    if (rule.DBLengthMax != -1 && dbLength > rule.DBLengthMax) return false;
  }
  if (dbScale != -1) {
    if (rule.DBScaleMin != -1 && dbScale < rule.DBScaleMin) return false;
    if (rule.DBScaleMax != -1 && dbScale > rule.DBScaleMax) return false;
  }
  return true;
}

// Field names are compared upper-cased, so matching ignores case. Rules are tried in insertion
// order and the first match wins. A field rule with DBType 0 applies to that field whatever its
// database type.
TCRMapRule* TCRMapRules::DetectFieldNameMapRule(const String& fieldName, Word dbType, Integer dbLength,
                                                Integer dbScale) const {
  const String upper = AnsiUpperCase(fieldName);
  for (const auto& rule : FItems) {
    if (rule->FieldName.empty() || AnsiUpperCase(rule->FieldName) != upper) continue;
    if (rule->DBType == 0 || CheckSQLType(*rule, dbType, dbLength, dbScale)) return rule.get();
  }
  return nullptr;
}

// Rules are tried in insertion order, and the first match wins. Rules with DBType 0 are skipped,
// but rules that also carry a field name are not excluded here.
TCRMapRule* TCRMapRules::DetectDBTypeMapRule(Word dbType, Integer dbLength, Integer dbScale) const {
  for (const auto& rule : FItems)
    if (rule->DBType != 0 && CheckSQLType(*rule, dbType, dbLength, dbScale)) return rule.get();
  return nullptr;
}

// ---- dictionaries ------------------------------------------------------------------------------
namespace {
[[noreturn]] void CapacityError() { throw EDataTypeMappingError("List capacity out of bounds"); }
[[noreturn]] void DuplicateError() { throw EDataTypeMappingError("List does not allow duplicates"); }

// A value of -1 matches any range, and a bound of -1 leaves that side open. Example: InRange(10,
// 5, -1) is true and InRange(3, 5, -1) is false.
bool InRange(Integer value, Integer lo, Integer hi) {
  return value == -1 || ((lo == -1 || value >= lo) && (hi == -1 || value <= hi));
}
}  // namespace

// A negative capacity is rejected. The threshold starts at 0 so that, when capacity 0 is
// requested, the first Add grows the table.
TConverterDictionary::TConverterDictionary(Integer capacity) {
  if (capacity < 0) CapacityError();
  FGrowThreshold = 0;
  SetCapacity(capacity);
}

// Combines the two type codes into the slot hash; the final +1 moves codes off 0, which marks an
// empty bucket. Example: k1 1 and k2 2 give 3^16^64^1024^4096 = 5203, which is returned as 5204.
Integer TConverterDictionary::Hash(Word k1, Word k2) {
  const Cardinal a = k1, b = k2;
  Cardinal h = (a == 0 && b == 0) ? 42u : ((a ^ b) ^ (b << 3) ^ (a << 6) ^ (b << 9) ^ (a << 12));
  return Integer(((h & 0x7FFFFFFFu) + 1) & 0x7FFFFFFFu);
}

// The capacity becomes a power of two, at least 4, so that hash & (capacity-1) picks a bucket. If
// n would fill more than three quarters of it, the capacity doubles again. Example: n 7 gives p 8,
// and 6 < 7, so the result is 16; n 6 stays at 8. Going below the current count throws.
void TConverterDictionary::SetCapacity(Integer n) {
  if (n == Capacity()) return;
  if (n < FCount) CapacityError();
  if (n == 0) {
    DoClear();
    return;
  }
  Integer p = 4;
  while (p < n) p *= 2;
  if (p / 2 + p / 4 < n) p *= 2;
  Rehash(p);
}

// Doubling keeps the capacity a power of two, which the masks in the probes depend on.
void TConverterDictionary::Grow() { Rehash(Capacity() == 0 ? 4 : Capacity() * 2); }

// Linear probing for the first empty slot, starting at the hash bucket. It relies on the table
// never being full, which the half-capacity grow threshold keeps true.
Integer TConverterDictionary::GetRehashBucketIndex(Integer hashCode) const {
  const Integer mask = Capacity() - 1;
  Integer i = hashCode & mask;
  while (FItems[size_t(i)].HashCode != 0) i = (i + 1) & mask;
  return i;
}

// The old items are moved out first and reinserted by hash alone, with no duplicate check, since
// they are already unique. The threshold is half the new capacity, so Add grows once half the
// buckets are used; e.g. capacity 8 grows on the fifth Add.
void TConverterDictionary::Rehash(Integer newCapacity) {
  std::vector<Item> old = std::move(FItems);
  FItems.assign(size_t(newCapacity), Item{});
  FGrowThreshold = newCapacity / 2;
  for (const Item& item : old)
    if (item.HashCode != 0) FItems[size_t(GetRehashBucketIndex(item.HashCode))] = item;
}

// Each stored value is released through FreeValue before the storage goes. With the threshold back
// at 0, the next Add grows first.
void TConverterDictionary::DoClear() {
  for (Item& item : FItems)
    if (item.HashCode != 0) FreeValue(item.Value);
  FItems.clear();
  FItems.shrink_to_fit();
  FCount = 0;
  FGrowThreshold = 0;
}

// The dictionary owns the converter from entry on. The unique_ptr deletes it if Grow or the
// duplicate check throws, and is released only once a slot is taken. Grow runs before probing so
// the probe sees the final layout. A duplicate is an exact match of the type pair and all four
// bounds, so overlapping ranges are allowed.
void TFetchConverterDictionary::Add(TFetchConverter* converter) {
  std::unique_ptr<TFetchConverter> owned(converter);
  if (FCount >= FGrowThreshold) Grow();
  const Integer hash = Hash(converter->DBType, converter->DestDataType);
  const Integer mask = Capacity() - 1;
  Integer i = hash & mask;
  while (FItems[size_t(i)].HashCode != 0) {
    if (FItems[size_t(i)].HashCode == hash) {
      auto* c = static_cast<TFetchConverter*>(FItems[size_t(i)].Value);
      if (c->DBType == converter->DBType && c->DestDataType == converter->DestDataType &&
          c->DBLengthMin == converter->DBLengthMin && c->DBLengthMax == converter->DBLengthMax &&
          c->DBScaleMin == converter->DBScaleMin && c->DBScaleMax == converter->DBScaleMax)
        DuplicateError();
    }
    i = (i + 1) & mask;
  }
  FItems[size_t(i)] = Item{hash, owned.release()};
  ++FCount;
}

// Walks the probe chain from the hash bucket until an empty slot. The first converter with the
// same type pair whose ranges contain dbLength and dbScale wins, so with overlapping ranges the
// probe order decides. A dbLength or dbScale of -1 matches any range.
TFetchConverter* TFetchConverterDictionary::FindItem(Word dbType, Integer dbLength, Integer dbScale,
                                                     Word destDataType) const {
  if (Capacity() == 0) return nullptr;
  const Integer hash = Hash(dbType, destDataType);
  const Integer mask = Capacity() - 1;
  for (Integer i = hash & mask; FItems[size_t(i)].HashCode != 0; i = (i + 1) & mask) {
    if (FItems[size_t(i)].HashCode != hash) continue;
    auto* c = static_cast<TFetchConverter*>(FItems[size_t(i)].Value);
    if (c->DBType == dbType && c->DestDataType == destDataType && InRange(dbLength, c->DBLengthMin, c->DBLengthMax) &&
        InRange(dbScale, c->DBScaleMin, c->DBScaleMax))
      return c;
  }
  return nullptr;
}

// Same ownership and grow order as the fetch dictionary. Here a duplicate is any converter with
// the same source and destination pair.
void TOnDemandConverterDictionary::Add(TOnDemandConverter* converter) {
  std::unique_ptr<TOnDemandConverter> owned(converter);
  if (FCount >= FGrowThreshold) Grow();
  const Integer hash = Hash(converter->SourceDataType, converter->DestDataType);
  const Integer mask = Capacity() - 1;
  Integer i = hash & mask;
  while (FItems[size_t(i)].HashCode != 0) {
    if (FItems[size_t(i)].HashCode == hash) {
      auto* c = static_cast<TOnDemandConverter*>(FItems[size_t(i)].Value);
      if (c->SourceDataType == converter->SourceDataType && c->DestDataType == converter->DestDataType)
        DuplicateError();
    }
    i = (i + 1) & mask;
  }
  FItems[size_t(i)] = Item{hash, owned.release()};
  ++FCount;
}

// Returns null on a table with no capacity; otherwise returns the exact source/destination pair
// found along the probe chain, or null.
TOnDemandConverter* TOnDemandConverterDictionary::FindItem(Word sourceDataType, Word destDataType) const {
  if (Capacity() == 0) return nullptr;
  const Integer hash = Hash(sourceDataType, destDataType);
  const Integer mask = Capacity() - 1;
  for (Integer i = hash & mask; FItems[size_t(i)].HashCode != 0; i = (i + 1) & mask) {
    if (FItems[size_t(i)].HashCode != hash) continue;
    auto* c = static_cast<TOnDemandConverter*>(FItems[size_t(i)].Value);
    if (c->SourceDataType == sourceDataType && c->DestDataType == destDataType) return c;
  }
  return nullptr;
}

// Matches are collected first because Add may rehash FItems, which would invalidate a loop over
// it. Each clone keeps its destination but gets toDataType as its source. If toDataType already
// converts to that destination, Add throws a duplicate error, and the clones added so far stay.
void TOnDemandConverterDictionary::Clone(Word fromDataType, Word toDataType) {
  std::vector<TOnDemandConverter*> found;
  for (const Item& item : FItems)
    if (item.HashCode != 0 && static_cast<TOnDemandConverter*>(item.Value)->SourceDataType == fromDataType)
      found.push_back(static_cast<TOnDemandConverter*>(item.Value));
  for (TOnDemandConverter* c : found) {
    TOnDemandConverter* clone = c->Clone();
    clone->SourceDataType = toDataType;
    Add(clone);
  }
}

// ---- the built-in conversions -----------------------------------------------------------------
namespace {
using namespace typemap;

struct Pair {
  Word S = 0;
  Word D = 0;
};

constexpr Word GroupN[] = {dtBoolean, dtInt8,     dtUInt8,   dtInt16,    dtUInt16, dtInt32, dtUInt32, dtInt64,
                           dtUInt64,  dtSingle,   dtFloat,   dtCurrency, dtExtended, dtBCD, dtFMTBCD};
constexpr Word GroupD[] = {dtDate, dtTime, dtDateTime, dtSQLTimeStamp};
constexpr Word GroupS[] = {dtString, dtExtString, dtWideString, dtExtWideString};
constexpr Word GroupB[] = {dtBytes, dtVarBytes, dtExtVarBytes};
// Must equal the number of pairs BuildPairs adds. Numeric sources give 13×22 + 2×23 = 332; date
// and time 20; date-time and timestamp 22; strings 4×28; memo and wide memo 12; blob 29; bytes
// 3×29; variant 26; GUID 7. The total is 647.
constexpr size_t BuiltInCount = 647;

// The registration table: each source with the destinations it converts to.
constexpr std::array<Pair, BuiltInCount> BuildPairs() {
  std::array<Pair, BuiltInCount> out{};
  size_t n = 0;
  auto add = [&](Word s, Word d) { out[n++] = Pair{s, d}; };  // past 647 fails to compile
  auto addAll = [&](Word s, auto const& group) {
    for (Word d : group) add(s, d);
  };
  for (Word s : GroupN) {  // every other N (BCD and FMTBCD also to themselves), S, B, Variant
    for (Word d : GroupN)
      if (d != s || s == dtBCD || s == dtFMTBCD) add(s, d);
    addAll(s, GroupS);
    addAll(s, GroupB);
    add(s, dtVariant);
  }
  for (Word s : {dtDate, dtTime}) {
    add(s, dtDateTime);
    add(s, dtSQLTimeStamp);
    addAll(s, GroupS);
    addAll(s, GroupB);
    add(s, dtVariant);
  }
  for (Word s : {dtDateTime, dtSQLTimeStamp}) {
    for (Word d : GroupD)
      if (d != s) add(s, d);
    addAll(s, GroupS);
    addAll(s, GroupB);
    add(s, dtVariant);
  }
  for (Word s : GroupS) {
    addAll(s, GroupN);
    addAll(s, GroupD);
    addAll(s, GroupS);
    addAll(s, GroupB);
    add(s, dtVariant);
    add(s, dtGuid);
  }
  addAll(dtMemo, GroupS);
  add(dtMemo, dtWideMemo);
  add(dtMemo, dtBytes);
  addAll(dtWideMemo, GroupS);
  add(dtWideMemo, dtMemo);
  add(dtWideMemo, dtBytes);
  addAll(dtBlob, GroupN);
  addAll(dtBlob, GroupD);
  addAll(dtBlob, GroupS);
  add(dtBlob, dtMemo);
  add(dtBlob, dtWideMemo);
  addAll(dtBlob, GroupB);
  add(dtBlob, dtVariant);
  for (Word s : GroupB) {
    addAll(s, GroupN);
    addAll(s, GroupD);
    addAll(s, GroupS);
    add(s, dtBlob);
    addAll(s, GroupB);
    add(s, dtVariant);
    add(s, dtGuid);
  }
  addAll(dtVariant, GroupN);
  addAll(dtVariant, GroupD);
  addAll(dtVariant, GroupS);
  addAll(dtVariant, GroupB);
  addAll(dtGuid, GroupS);
  addAll(dtGuid, GroupB);
  if (n != BuiltInCount) throw "built-in table size";  // not a constant expression: stops the build
  return out;
}
constexpr auto BuiltInPairs = BuildPairs();

// dtCurrency is stored as a double and shares the Float converters.
constexpr Word Tok(Word t) { return t == dtCurrency ? dtFloat : t; }

// The converter named <S>To<D>.
template <Word S, Word D>
TConvertStatus Conv(TConvertInfo& info) {
  // Picks the converter family from the source type at compile time. The static_assert depends on
  // S and D, so it fires only for a pair that is actually instantiated.
  if constexpr (IsIntType(S) || S == dtBoolean) return FromInt(info, S, D);
  else if constexpr (IsDecimalSource(S)) return FromDecimal(info, S, D);
  else if constexpr (IsDateType(S)) return FromDate(info, S, D);
  else if constexpr (IsTextType(S)) {
    // A text source goes through value parsing when the destination has a fixed size, and through
    // text-to-text conversion otherwise.
    if constexpr (FixedSize(D) > 0) return FromTextToValue(info, S, D);
    else return FromTextToText(info, S, D);
  } else if constexpr (IsBlobType(S)) return FromBlob(info, S, D);
  else if constexpr (IsBytesType(S)) return FromBytes(info, S, D);
  else if constexpr (S == dtVariant) return FromVariant(info, D);
  else if constexpr (S == dtGuid) return FromGuid(info, D);
  else static_assert(S == 0 && D == 0, "no converter family for this source");
}

// These memo/wide-memo and blob-to-memo pairs are served by a pointer copy in both directions.
constexpr bool IsCopyPtrPair(Word a, Word b) {
  return (a == dtMemo && b == dtWideMemo) || (a == dtWideMemo && b == dtMemo) ||
         (a == dtBlob && (b == dtMemo || b == dtWideMemo));
}
constexpr bool IsFloatCurrencyPair(Word a, Word b) {
  return (a == dtFloat && b == dtCurrency) || (a == dtCurrency && b == dtFloat);
}

template <size_t I>
constexpr TConvertProcedure GetOf() {
  constexpr Word A = BuiltInPairs[I].S, B = BuiltInPairs[I].D;
  // The get converter turns A into B. Float and currency swap through CopyInt64, and currency to
  // BCD uses CurrencyToBCD. Memo sources to bytes reuse the blob converter, and blob to text
  // reuses the memo converter. Every other pair maps currency to float through Tok.
  if constexpr (IsFloatCurrencyPair(A, B)) return &TDataConverters::CopyInt64;
  else if constexpr (A == dtCurrency && B == dtBCD) return &CurrencyToBCD;
  else if constexpr (IsCopyPtrPair(A, B)) return &TDataConverters::CopyPtr;
  else if constexpr ((A == dtMemo || A == dtWideMemo) && B == dtBytes) return &Conv<dtBlob, dtBytes>;
  else if constexpr (A == dtBlob && IsTextType(B)) return &Conv<dtMemo, B>;
  else return &Conv<Tok(A), Tok(B)>;
}

template <size_t I>
constexpr TConvertProcedure PutOf() {
  constexpr Word A = BuiltInPairs[I].S, B = BuiltInPairs[I].D;
  // The put converter is the reverse, B back into A, so the general case swaps Conv's arguments.
  // The currency/BCD reverse goes through the BCD-to-float converter because currency shares the
  // float converters.
  if constexpr (IsFloatCurrencyPair(A, B)) return &TDataConverters::CopyInt64;
  else if constexpr (A == dtCurrency && B == dtBCD) return &Conv<dtBCD, dtFloat>;
  else if constexpr (IsCopyPtrPair(A, B)) return &TDataConverters::CopyPtr;
  else if constexpr ((A == dtMemo || A == dtWideMemo) && B == dtBytes) return &Conv<dtBytes, dtBlob>;
  else if constexpr (A == dtBlob && IsTextType(B)) return &Conv<B, dtMemo>;
  else return &Conv<Tok(B), Tok(A)>;
}

constexpr bool IsNType(Word t) { return t == dtBoolean || IsIntType(t) || IsDecimalSource(t); }

struct SizeFuncs {
  TCalcSizeFunc Length = nullptr;
  TCalcSizeFunc Scale = nullptr;
};

// Cases are checked in order and the first match wins. BCD to BCD copies length and scale, and
// numeric, text or bytes to BCD uses Size0 for both. A GUID on either side gets GuidSize for
// length only. Text and bytes pairs carry length only: wide text to bytes doubles it and bytes to
// wide text halves it. Example: dtString to dtBCD hits the Size0 case before the ANSI text case.
// All other pairs get no size functions.
SizeFuncs SizeFuncsOf(Word a, Word b) {
  const bool bcdA = a == dtBCD || a == dtFMTBCD, bcdB = b == dtBCD || b == dtFMTBCD;
  if (bcdA && bcdB) return {&TSizeConverters::CopySize, &TSizeConverters::CopySize};
  if (bcdB && (IsNType(a) || IsTextType(a) || IsBytesType(a))) return {&TSizeConverters::Size0, &TSizeConverters::Size0};
  if (b == dtGuid || a == dtGuid) return {&TSizeConverters::GuidSize, nullptr};
  const bool ansiA = a == dtString || a == dtExtString;
  if (ansiA && (IsTextType(b) || IsBytesType(b))) return {&TSizeConverters::CopySize, nullptr};
  if (IsWideText(a) && IsTextType(b)) return {&TSizeConverters::CopySize, nullptr};
  if (IsWideText(a) && IsBytesType(b)) return {&TSizeConverters::SizeX2, nullptr};
  if (IsBytesType(a) && (b == dtString || b == dtExtString || IsBytesType(b)))
    return {&TSizeConverters::CopySize, nullptr};
  if (IsBytesType(a) && IsWideText(b)) return {&TSizeConverters::SizeDiv2, nullptr};
  return {};
}

template <size_t... I>
void RegisterBuiltIns(TConverterManager& manager, std::index_sequence<I...>) {
  // Both tables are filled at compile time by expanding GetOf and PutOf once per index, so each
  // pair instantiates its own converters. The loop then registers pair i with gets[i] and puts[i].
  // A repeated pair would make the constructor throw through the duplicate check.
  static constexpr TConvertProcedure gets[] = {GetOf<I>()...};
  static constexpr TConvertProcedure puts[] = {PutOf<I>()...};
  for (size_t i = 0; i < BuiltInCount; ++i) {
    const Pair p = BuiltInPairs[i];
    const SizeFuncs sizes = SizeFuncsOf(p.S, p.D);
    manager.AddOnDemandConverter(p.S, p.D, gets[i], puts[i], sizes.Length, sizes.Scale);
  }
}
}  // namespace

// ---- manager ---------------------------------------------------------------------------------
TConverterManager::TConverterManager() {
  // Every manager starts with the full built-in on-demand table.
  RegisterBuiltIns(*this, std::make_index_sequence<BuiltInCount>{});
}

TConverterManager::~TConverterManager() {
  ClearFetchMappers();
  ClearOnDemandConverters();
}

void TConverterManager::AddFetchConverter(TFetchConverter* converter) { FFetchConverters.Add(converter); }

// A -1 in all four bounds accepts any length and scale. The internal type defaults to the
// destination type, and no size functions are set.
void TConverterManager::AddFetchConverter(Word dbType, Word destDataType) {
  AddFetchConverter(dbType, -1, -1, -1, -1, destDataType, destDataType, nullptr, nullptr);
}

void TConverterManager::AddFetchConverter(Word dbType, Word destDataType, Word internalDataType,
                                          TCalcSizeFunc calcLength, TCalcSizeFunc calcScale) {
  AddFetchConverter(dbType, -1, -1, -1, -1, destDataType, internalDataType, calcLength, calcScale);
}

void TConverterManager::AddFetchConverter(Word dbType, Integer dbLengthMin, Integer dbLengthMax, Integer dbScaleMin,
                                          Integer dbScaleMax, Word destDataType) {
  AddFetchConverter(dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, destDataType, destDataType, nullptr,
                    nullptr);
}

// Builds the converter on the heap and hands it to FFetchConverters. The dictionary owns it from
// then on and throws on an exact duplicate of type pair and bounds.
void TConverterManager::AddFetchConverter(Word dbType, Integer dbLengthMin, Integer dbLengthMax, Integer dbScaleMin,
                                          Integer dbScaleMax, Word destDataType, Word internalDataType,
                                          TCalcSizeFunc calcLength, TCalcSizeFunc calcScale) {
  auto* c = new TFetchConverter;
  c->DBType = dbType;
  c->DBLengthMin = dbLengthMin;
  c->DBLengthMax = dbLengthMax;
  c->DBScaleMin = dbScaleMin;
  c->DBScaleMax = dbScaleMax;
  c->DestDataType = destDataType;
  c->InternalDataType = internalDataType;
  c->CalcLength = calcLength;
  c->CalcScale = calcScale;
  FFetchConverters.Add(c);
}

void TConverterManager::AddOnDemandConverter(TOnDemandConverter* converter) { FOnDemandConverters.Add(converter); }

// The dictionary takes ownership. A source/destination pair that is already present throws a
// duplicate error.
void TConverterManager::AddOnDemandConverter(Word sourceDataType, Word destDataType,
                                             TConvertProcedure getDataConverter, TConvertProcedure putDataConverter,
                                             TCalcSizeFunc calcLength, TCalcSizeFunc calcScale) {
  auto* c = new TOnDemandConverter;
  c->SourceDataType = sourceDataType;
  c->DestDataType = destDataType;
  c->GetDataConverter = getDataConverter;
  c->PutDataConverter = putDataConverter;
  c->CalcLength = calcLength;
  c->CalcScale = calcScale;
  FOnDemandConverters.Add(c);
}

}  // namespace varnoth
