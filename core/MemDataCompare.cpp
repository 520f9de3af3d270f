// Comparison of field values: the one core sorting, locating, ranges,
// master/detail links and filters share, and the text primitives over the
// process collation. Every result is -1, 0 or 1.
#include <cmath>

#include "core/CLRClasses.h"
#include "core/CRTimeStamp.h"
#include "core/MemDataPrivate.h"
#include "platform/Collation.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/NumberFormat.h"
#include "platform/SysUtils.h"

namespace varnoth {

using namespace memdata;

namespace {

// Yields -1, 0 or 1 from the two relational tests; a pair where neither a < b nor a > b holds,
// such as one involving a floating NaN, counts as equal.
template <class T>
Integer Order(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Folds a strcmp or memcmp result of any magnitude into -1, 0 or 1; a raw 37 becomes 1.
Integer Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// SORT_STRINGSORT is always passed to the collation call; NORM_IGNORECASE is added only when
// coCaseInsensitive is among the options.
unsigned CollationFlags(TCompareOptions Options) {
  return SORT_STRINGSORT | (Options.Contains(coCaseInsensitive) ? NORM_IGNORECASE : 0u);
}

// Upper-cases 8-bit text by widening it, applying the wide rules and narrowing it back, so both
// code paths share one set of casing rules.
AnsiString AnsiUpper(const AnsiString& s) { return WideToAnsi(WideUpperCase(AnsiToWide(s))); }

// Drops every trailing character whose code is at or below the space, so "ab \t" becomes "ab". The
// unsigned cast keeps 8-bit bytes above 127 from counting as controls, and an empty string stays
// empty.
template <class S>
void TrimTrailing(S& s) {
  size_t n = s.size();
  while (n > 0 && unsigned(s[n - 1]) <= ' ') --n;
  s.resize(n);
}

// The 8-bit text of a value whose type has no separate fast path.
const char* AnsiText(const void* Value, Word ValueType) {
  // An extended string slot holds a pointer to the text, while the other kinds hold the characters
  // in place; a null pointer reads as an empty string, so callers never see null.
  const char* p = ValueType == dtExtString ? Rd<const char*>(Value) : static_cast<const char*>(Value);
  return p ? p : "";
}

// The wide counterpart of AnsiText: it dereferences the slot only for dtExtWideString, and a null
// pointer reads as an empty string.
const WideChar* WideText(const void* Value, Word ValueType) {
  const WideChar* p = ValueType == dtExtWideString ? Rd<const WideChar*>(Value) : static_cast<const WideChar*>(Value);
  return p ? p : u"";
}

// Codes 2 to 6 and 14 to 20 count as numeric. Two variants whose codes both fall in these ranges
// are compared by value even when the codes differ.
bool IsVarNumericCode(TVarType t) { return (t >= 2 && t <= 6) || (t >= 14 && t <= 20); }

}  // namespace

// ---- text primitives ---------------------------------------------------------------------

Integer TData::InternalAnsiStrComp(const char* S1, const char* S2, TCompareOptions Options) {
  // With coOrdinalCompare the order is plain byte order up to the first NUL; otherwise both
  // lengths are -1, so the collation call reads each string up to its terminator.
  if (Options.Contains(coOrdinalCompare)) return Sign(std::strcmp(S1, S2));
  return CompareStringA(S1, -1, S2, -1, CollationFlags(Options));
}

Integer TData::InternalAnsiCompareText(const AnsiString& S1, const AnsiString& S2, TCompareOptions Options) {
  // The views carry explicit sizes, so bytes after an embedded NUL still take part in the ordinal
  // order.
  if (Options.Contains(coOrdinalCompare))
    return Sign(CompareOrdinal(std::string_view(S1.data(), S1.size()), std::string_view(S2.data(), S2.size())));
  return CompareStringA(S1.data(), Integer(S1.size()), S2.data(), Integer(S2.size()), CollationFlags(Options));
}

// Compares S1 only against the first S1.size() characters of S2, which is a prefix test. For S1
// "ab" and S2 "abc", it compares "ab" with "ab".
Integer TData::InternalWStrLComp(const WideString& S1, const WideString& S2, TCompareOptions Options) {
  const size_t n = S1.size();
  // substr copies at most n characters and stops early when S2 is shorter, so the ordinal path
  // needs no length check.
  if (Options.Contains(coOrdinalCompare)) return InternalWStrComp(S1, S2.substr(0, n), Options);
  // The platform call would read past a shorter S2; it is cut to what exists.
  return CompareStringW(S1.data(), Integer(n), S2.data(), Integer(std::min(n, S2.size())), CollationFlags(Options));
}

// A full comparison of the two strings, using their whole lengths in both the ordinal and the
// collation path.
Integer TData::InternalWStrComp(const WideString& S1, const WideString& S2, TCompareOptions Options) {
  if (Options.Contains(coOrdinalCompare)) return Sign(CompareOrdinalW(S1, S2));
  return CompareStringW(S1.data(), Integer(S1.size()), S2.data(), Integer(S2.size()), CollationFlags(Options));
}

// Returns the 8-bit order, or a match test when a partial option is set.
Integer TData::CompareStrValues(const AnsiString& S1, const AnsiString& S2, TCompareOptions Options) {
  // coPartialCompare is a containment test rather than an order: it yields 0 when S1 occurs
  // anywhere in S2 and 1 otherwise, never -1. For example, "ell" in "hello" gives 0.
  if (Options.Contains(coPartialCompare)) {
    if (Options.Contains(coCaseInsensitive)) return AnsiUpper(S2).find(AnsiUpper(S1)) != AnsiString::npos ? 0 : 1;
    return S2.find(S1) != AnsiString::npos ? 0 : 1;
  }
  // coPartialKey compares S1 with S2's prefix of the same length. With S1 "ab", S2 "abcd" gives 0
  // and S2 "a" gives 1. An empty S1 takes n from S2, so "" is compared against the whole of S2.
  if (Options.Contains(coPartialKey)) {
    const size_t n = S1.empty() ? S2.size() : S1.size();
    if (S2.size() < n) return 1;
    return InternalAnsiCompareText(S1, S2.substr(0, n), Options);
  }
  return InternalAnsiCompareText(S1, S2, Options);
}

// The wide counterpart of CompareStrValues, with the same containment and prefix modes.
Integer TData::CompareWideStrValues(const WideString& S1, const WideString& S2, TCompareOptions Options) {
  if (Options.Contains(coPartialCompare)) {
    if (Options.Contains(coCaseInsensitive))
      return WideUpperCase(S2).find(WideUpperCase(S1)) != WideString::npos ? 0 : 1;
    return S2.find(S1) != WideString::npos ? 0 : 1;
  }
  // Unlike the 8-bit path, an empty S1 here compares zero characters against zero characters, so
  // it matches every S2.
  if (Options.Contains(coPartialKey)) {
    if (S2.size() < S1.size()) return 1;
    return InternalWStrLComp(S1, S2, Options);
  }
  return InternalWStrComp(S1, S2, Options);
}

// Compares raw bytes, either as a full order or in the same two partial modes that the text
// comparisons use.
Integer TData::CompareBinValues(const void* Value1, Integer Length1, const void* Value2, Integer Length2,
                                TCompareOptions Options) {
  const Byte* v1 = static_cast<const Byte*>(Value1);
  const Byte* v2 = static_cast<const Byte*>(Value2);
  // A sliding search for Value1 inside Value2. With Length1 2 and Length2 5, the start positions 0
  // to 3 are tried. An empty Value1 matches at position 0 without calling memcmp.
  if (Options.Contains(coPartialCompare)) {
    if (Length2 < Length1) return 1;
    for (Integer start = 0; start <= Length2 - Length1; ++start)
      if (Length1 == 0 || std::memcmp(v1, v2 + start, size_t(Length1)) == 0) return 0;
    return 1;
  }
  // A prefix test. An empty key yields 0 at once, so a null pointer paired with a zero length
  // never reaches memcmp.
  if (Options.Contains(coPartialKey)) {
    if (Length2 < Length1) return 1;
    return Length1 == 0 ? 0 : Sign(std::memcmp(v1, v2, size_t(Length1)));
  }
  // The shared prefix decides first and the lengths break a tie: "ab" against "abc" gives memcmp
  // 0, then Order(2, 3) gives -1. With a zero-length side, memcmp is skipped.
  const Integer n = std::min(Length1, Length2);
  const int c = n > 0 ? std::memcmp(v1, v2, size_t(n)) : 0;
  if (c != 0) return Sign(c);
  return Order(Length1, Length2);
}

// ---- field values as text ----------------------------------------------------------------

AnsiString TData::FieldValueAsAnsi(const void* FieldValue, Word FieldType, Integer FieldLength) {
  // The 8-bit text form of a stored value, used wherever an 8-bit value meets a field of another
  // type.
  switch (FieldType) {
    case dtString:
    case dtExtString:
    // A GUID field is read as its stored 8-bit text.
    case dtGuid: return AnsiString(AnsiText(FieldValue, FieldType));
    case dtWideString:
    case dtExtWideString: return WideToAnsi(WideText(FieldValue, FieldType));
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      // A blob or memo is read whole through its object; a slot with no object reads as empty
      // text.
      auto* blob = static_cast<TBlob*>(InternalGetObject(FieldValue));
      return blob ? blob->GetAsAnsiString() : AnsiString();
    }
    // Every other type is formatted by FieldValueAsWide and then brought to 8 bits through UTF-8,
    // so that method's EConvertError reaches callers of this one too.
    default: return StringToAnsi(WideToUTF8(FieldValueAsWide(FieldValue, FieldType, FieldLength)));
  }
}

// The wide text form of a stored value. FieldLength plays no part in the result.
WideString TData::FieldValueAsWide(const void* FieldValue, Word FieldType, Integer FieldLength) {
  (void)FieldLength;
  switch (FieldType) {
    case dtString:
    case dtExtString: return AnsiToWide(AnsiText(FieldValue, FieldType));
    case dtWideString:
    case dtExtWideString: return WideString(WideText(FieldValue, FieldType));
    case dtInt8: return UTF8ToWide(IntToStr(Rd<ShortInt>(FieldValue)));
    case dtInt16: return UTF8ToWide(IntToStr(Rd<SmallInt>(FieldValue)));
    case dtInt32: return UTF8ToWide(IntToStr(Rd<Integer>(FieldValue)));
    case dtInt64: return UTF8ToWide(IntToStr(Rd<Int64>(FieldValue)));
    case dtUInt8: return UTF8ToWide(UIntToStr(Rd<Byte>(FieldValue)));
    case dtUInt16: return UTF8ToWide(UIntToStr(Rd<Word>(FieldValue)));
    case dtUInt32: return UTF8ToWide(UIntToStr(Rd<Cardinal>(FieldValue)));
    case dtUInt64: return UTF8ToWide(UIntToStr(Rd<UInt64>(FieldValue)));
    case dtSingle: return UTF8ToWide(FloatToStr(Rd<float>(FieldValue)));
    case dtFloat:
    case dtCurrency: return UTF8ToWide(FloatToStr(Rd<double>(FieldValue)));
    // A dtBCD slot holds the raw 64-bit Currency representation, which is rebuilt before
    // formatting.
    case dtBCD: return UTF8ToWide(CurrToStr(Currency::FromRaw(Rd<Int64>(FieldValue))));
    case dtFMTBCD: return UTF8ToWide(BcdToStr(Rd<TBcd>(FieldValue)));
    case dtDate: return UTF8ToWide(DateToStr(Rd<double>(FieldValue)));
    case dtTime: return UTF8ToWide(TimeToStr(Rd<double>(FieldValue)));
    case dtDateTime: return UTF8ToWide(DateTimeToStr(Rd<double>(FieldValue)));
    case dtSQLTimeStamp: {
      const TSQLTimeStamp ts = Rd<TSQLTimeStamp>(FieldValue);
      // Short date and long time, followed by the decimal separator and milliseconds only when
      // Fractions is nonzero, so whole-second stamps show no fraction.
      String format = FormatSettings.ShortDateFormat + " " + FormatSettings.LongTimeFormat;
      if (ts.Fractions != 0) format += String(1, FormatSettings.DecimalSeparator) + "zzz";
      String s;
      DateTimeToString(s, format, ts, FormatSettings);
      return UTF8ToWide(s);
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(InternalGetObject(FieldValue));
      // A variant slot with no object reads as empty text.
      return obj ? VarToWideStr(obj->GetValue()) : WideString();
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      auto* blob = static_cast<TBlob*>(InternalGetObject(FieldValue));
      return blob ? blob->GetAsWideString() : WideString();
    }
    // Types with no text form, such as GUID here, raise EConvertError.
    default: throw EConvertError(SCannotConvertType);
  }
}

// ---- variants ------------------------------------------------------------------------------

Integer TData::CompareVariants(const Variant& V, const Variant& F, TCompareOptions Options) {
  // An array of bytes gets its own order, because VarCompareValue is not used for it.
  constexpr TVarType kByteArray = varArray | varByte;
  const TVarType tv = V.VType(), tf = F.VType();
  if (tv == kByteArray || tf == kByteArray) {
    // A byte array against a null F is always greater.
    if (tf == varNull) return 1;
    if (tv != varNull && tv == tf) {
      const TBytes& a = V.Bytes();
      const TBytes& b = F.Bytes();
      // An empty array sorts before a filled one. Otherwise a shorter array sorts first whatever
      // its content, so [1,2,3] against [9] gives 1; the bytes decide only when the lengths are
      // equal.
      if (a.empty() || b.empty()) return a.empty() && b.empty() ? 0 : (a.empty() ? -1 : 1);
      if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
      return CompareBinValues(a.data(), Integer(a.size()), b.data(), Integer(b.size()), Options);
    }
    // Mixed types, or a null V, are ordered by type code alone: a null V gives -1, and otherwise
    // an F code at or above V's code gives -1.
    return (tv == varNull || tf >= tv) ? -1 : 1;
  }
  if (tv == tf || (IsVarNumericCode(tv) && IsVarNumericCode(tf))) {
    // vrEqual and any other result that is neither less nor greater map to 0.
    switch (VarCompareValue(V, F)) {
      case vrLessThan: return -1;
      case vrGreaterThan: return 1;
      default: return 0;
    }
  }
  // When either side is a string, both are compared as 8-bit text with the caller's options.
  if (VarIsStr(V) || VarIsStr(F)) return CompareStrValues(V.AsAnsiString(), F.AsAnsiString(), Options);
  // With no common ground, the type codes alone decide the order.
  return tf >= tv ? -1 : 1;
}

// ---- the core --------------------------------------------------------------------------------

Integer TData::InternalCompareFieldValue(const void* Value, Word ValueType, const void* FieldValue, Word FieldType,
                                         Integer FieldLength, bool HasParent, bool IsFixed,
                                         TCompareOptions Options) {
  (void)HasParent;
  // Either partial mode rules out the raw C-string fast path below.
  const bool partial = Options.Contains(coPartialKey) || Options.Contains(coPartialCompare);
  // Dispatches on the search value's type, because the field may be stored in another type. The
  // numeric, date and boolean cases read the field's bytes as the value's type.
  switch (ValueType) {
    case dtString:
    case dtExtString:
    case dtGuid: {
      const char* v = AnsiText(Value, ValueType);
      const bool trim = NeedTrim(IsFixed);
      // The fast path compares the two C strings directly when no trimming or conversion is
      // needed, that is, for an untrimmed inline string field or an extended one.
      if (!partial && ((FieldType == dtString && !trim) || FieldType == dtExtString))
        return InternalAnsiStrComp(v, AnsiText(FieldValue, FieldType), Options);
      AnsiString value(v);
      AnsiString field = FieldValueAsAnsi(FieldValue, FieldType, FieldLength);
      // Decimal and GUID fields are always compared case-insensitively, so GUID hex digits match
      // in either case. Any partial option still applies.
      if (FieldType == dtBCD || FieldType == dtFMTBCD || FieldType == dtGuid)
        return CompareStrValues(value, field, Options + TCompareOptions{coCaseInsensitive});
      // For text kinds that need trimming, trailing blanks are cut from both sides, so "ab  "
      // equals "ab".
      if (IsTextKind(FieldType) && trim) {
        TrimTrailing(value);
        TrimTrailing(field);
      }
      return CompareStrValues(value, field, Options);
    }
    case dtWideString:
    case dtExtWideString: {
      WideString value(WideText(Value, ValueType));
      // A wide value cannot be compared against a GUID field.
      if (FieldType == dtGuid) throw EConvertError(SCannotConvertType);
      WideString field = FieldValueAsWide(FieldValue, FieldType, FieldLength);
      if (FieldType == dtBCD || FieldType == dtFMTBCD)
        return CompareWideStrValues(value, field, Options + TCompareOptions{coCaseInsensitive});
      if (IsTextKind(FieldType) && NeedTrim(IsFixed)) {
        TrimTrailing(value);
        TrimTrailing(field);
      }
      return CompareWideStrValues(value, field, Options);
    }
    case dtInt8: return Order(Rd<ShortInt>(Value), Rd<ShortInt>(FieldValue));
    case dtInt16: return Order(Rd<SmallInt>(Value), Rd<SmallInt>(FieldValue));
    case dtInt32: return Order(Rd<Integer>(Value), Rd<Integer>(FieldValue));
    case dtInt64: return Order(Rd<Int64>(Value), Rd<Int64>(FieldValue));
    case dtUInt8: return Order(Rd<Byte>(Value), Rd<Byte>(FieldValue));
    case dtUInt16: return Order(Rd<Word>(Value), Rd<Word>(FieldValue));
    case dtUInt32: return Order(Rd<Cardinal>(Value), Rd<Cardinal>(FieldValue));
    case dtUInt64: return Order(Rd<UInt64>(Value), Rd<UInt64>(FieldValue));
    case dtSingle: {
      const float a = Rd<float>(Value), b = Rd<float>(FieldValue);
      // Single values use OrderWithin with SingleValueDelta only when that delta is positive;
      // otherwise the order is exact.
      return SingleValueDelta > 0 ? OrderWithin(a, b, SingleValueDelta) : Order(a, b);
    }
    case dtFloat:
    case dtCurrency: {
      const double a = Rd<double>(Value), b = Rd<double>(FieldValue);
      // A float value met against a date or time field always uses DateTimeValueDelta, whatever
      // DoubleValueDelta is set to.
      if (FieldType == dtDate || FieldType == dtTime || FieldType == dtDateTime)
        return OrderWithin(a, b, DateTimeValueDelta);
      return DoubleValueDelta > 0 ? OrderWithin(a, b, DoubleValueDelta) : Order(a, b);
    }
    // The raw 64-bit scaled integers of two BCD values order the same way as the values
    // themselves.
    case dtBCD: return Order(Rd<Int64>(Value), Rd<Int64>(FieldValue));
    case dtFMTBCD:
      // Values inside (-1, 1) need no common shift by one away from zero
      // (a remedy for inexact decimal comparison): such a shift keeps the
      // order, and the platform's comparison is exact.
      return BcdCompare(Rd<TBcd>(Value), Rd<TBcd>(FieldValue));
    case dtDate:
    case dtTime:
    case dtDateTime: return OrderWithin(Rd<double>(Value), Rd<double>(FieldValue), DateTimeValueDelta);
    case dtSQLTimeStamp: return SQLTimeStampCompare(Rd<TSQLTimeStamp>(Value), Rd<TSQLTimeStamp>(FieldValue));
    case dtSQLTimeStampOffset:
      return SQLTimeStampOffsetCompare(Rd<TSQLTimeStampOffset>(Value), Rd<TSQLTimeStampOffset>(FieldValue));
    case dtBoolean: {
      // Any nonzero byte counts as true, and false sorts before true.
      const bool a = *static_cast<const Byte*>(Value) != 0, b = *static_cast<const Byte*>(FieldValue) != 0;
      return Order(int(a), int(b));
    }
    // Both sides are taken to have the field's fixed length.
    case dtBytes: return CompareBinValues(Value, FieldLength, FieldValue, FieldLength, Options);
    case dtVarBytes: {
      const Byte* v = static_cast<const Byte*>(Value);
      // A var-bytes value starts with a 2-byte length word and the data follows it.
      const Integer vlen = Rd<Word>(v);
      switch (FieldType) {
        case dtBytes: return CompareBinValues(v + 2, vlen, FieldValue, FieldLength, Options);
        case dtVarBytes: {
          const Byte* f = static_cast<const Byte*>(FieldValue);
          return CompareBinValues(v + 2, vlen, f + 2, Rd<Word>(f), Options);
        }
        case dtExtVarBytes: {
          const Byte* f = Rd<const Byte*>(FieldValue);
          // A null extended field is compared as zero bytes. Value's own pointer is passed only so
          // that the pointer is not null; its length is 0.
          return f ? CompareBinValues(v + 2, vlen, f + 2, Rd<Word>(f), Options)
                   : CompareBinValues(v + 2, vlen, v, 0, Options);
        }
        // Var-bytes against any other field type counts as equal.
        default: return 0;
      }
    }
    case dtExtVarBytes: {
      const Byte* v = Rd<const Byte*>(Value);
      const Byte* f = Rd<const Byte*>(FieldValue);
      // A null block on either side becomes a null pointer with length 0, which CompareBinValues
      // accepts because it never calls memcmp on zero lengths.
      const Integer vl = v ? Rd<Word>(v) : 0, fl = f ? Rd<Word>(f) : 0;
      return CompareBinValues(v ? v + 2 : nullptr, vl, f ? f + 2 : nullptr, fl, Options);
    }
    case dtVariant: {
      auto* v = static_cast<TVariantObject*>(InternalGetObject(Value));
      auto* f = static_cast<TVariantObject*>(InternalGetObject(FieldValue));
      // A missing variant object compares as an unassigned Variant.
      return CompareVariants(v ? v->GetValue() : Variant(), f ? f->GetValue() : Variant(), Options);
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      auto* blob = static_cast<TBlob*>(InternalGetObject(Value));
      // The blob value is read whole as 8-bit text and compared against the field's 8-bit form.
      const AnsiString value = blob ? blob->GetAsAnsiString() : AnsiString();
      return CompareStrValues(value, FieldValueAsAnsi(FieldValue, FieldType, FieldLength), Options);
    }
    // If the assertion does not throw, an unknown type counts as equal.
    default: Assert(false, "MemData: no comparison for data type " + IntToStr(ValueType)); return 0;
  }
}

// Compares ValuePtr with Field's value in RecBuf. The length, parent and fixed flags start from
// the descriptor and are replaced by the mapped getter when Mapped is set.
Integer TData::CompareFieldValue(const void* ValuePtr, Word ValueType, TFieldDesc* Field, void* RecBuf,
                                 TCompareOptions Options, bool Mapped) {
  Word dt;
  Integer len = Field->FLength;
  bool hasParent = Field->FHasParent, fixed = Field->FFixed, blank, native;
  void* buf = Mapped ? GetMappedFieldBuf(RecBuf, Field, dt, len, hasParent, fixed, blank, native)
                     : GetFieldBuf(RecBuf, Field, dt, blank, native);
  Integer r;
  // A buffer that is not native is a copy made for a child field, so it is freed on both the
  // throwing path and the normal one.
  try {
    r = InternalCompareFieldValue(ValuePtr, ValueType, buf, dt, len, hasParent, fixed, Options);
  } catch (...) {
    if (!native) Marshal::FreeHGlobal(buf);
    throw;
  }
  if (!native) Marshal::FreeHGlobal(buf);
  return r;
}

// Orders record 1 against record 2 for one field. Nulls sort first, so null against a value gives
// -1, and coInvertNullOrder gives 1 instead.
Integer TData::CompareFields(void* RecBuf1, void* RecBuf2, TFieldDesc* Field, TCompareOptions Options, bool Mapped) {
  const bool null1 = GetNull(Field, RecBuf1), null2 = GetNull(Field, RecBuf2);
  const bool invert = Options.Contains(coInvertNullOrder);
  if (null1 && null2) return 0;
  if (null1) return invert ? 1 : -1;
  if (null2) return invert ? -1 : 1;
  Word dt;
  bool blank, native;
  void* value;
  // Only record 1's buffer and type are needed here; CompareFieldValue reads record 2's own type
  // and length.
  if (Mapped) {
    Integer len;
    bool hasParent, fixed;
    value = GetMappedFieldBuf(RecBuf1, Field, dt, len, hasParent, fixed, blank, native);
  } else {
    value = GetFieldBuf(RecBuf1, Field, dt, blank, native);
  }
  Integer r;
  try {
    // Record 1's value is passed as the search value, so the sign reads as record 1 relative to
    // record 2.
    r = CompareFieldValue(value, dt, Field, RecBuf2, Options, Mapped);
  } catch (...) {
    if (!native) Marshal::FreeHGlobal(value);
    throw;
  }
  if (!native) Marshal::FreeHGlobal(value);
  return r;
}

}  // namespace varnoth
