// Private to the converter files: the converter families (one entry point per
// source kind, dispatching on the destination type), the type predicates they
// share, and the one place that touches the record engine's heap, blob and
// variant objects.
#pragma once

#include <cstring>
#include <string_view>

#include "platform/DateTime.h"
#include "platform/SqlTimeStamp.h"
#include "platform/Variant.h"
#include "typemap/CRDataTypeMap.h"

namespace varnoth::typemap {

constexpr bool IsIntType(Word t) { return t >= dtInt8 && t <= dtUInt64; }
constexpr bool IsFloatType(Word t) { return t == dtSingle || t == dtFloat || t == dtExtended || t == dtCurrency; }
constexpr bool IsDecimalSource(Word t) { return IsFloatType(t) || t == dtBCD || t == dtFMTBCD; }
constexpr bool IsDateType(Word t) { return t >= dtDate && t <= dtSQLTimeStamp; }
constexpr bool IsTextType(Word t) { return t >= dtString && t <= dtExtWideString; }
constexpr bool IsWideText(Word t) { return t == dtWideString || t == dtExtWideString; }
constexpr bool IsBytesType(Word t) { return t >= dtBytes && t <= dtExtVarBytes; }
constexpr bool IsBlobType(Word t) { return t >= dtBlob && t <= dtWideMemo; }
constexpr bool IsSignedInt(Word t) { return t == dtInt8 || t == dtInt16 || t == dtInt32 || t == dtInt64; }

// Bytes of the converter-side form of a fixed-width type; 0 for the others.
constexpr Integer FixedSize(Word t) {
  switch (t) {
    case dtInt8: case dtUInt8: return 1;
    case dtInt16: case dtUInt16: case dtBoolean: return 2;
    case dtInt32: case dtUInt32: case dtSingle: case dtDate: case dtTime: return 4;
    case dtInt64: case dtUInt64: case dtFloat: case dtCurrency: case dtExtended: case dtBCD: case dtDateTime: return 8;
    case dtSQLTimeStamp: return 16;
    case dtFMTBCD: return 34;
    default: return 0;
  }
}

// 1899-12-30 00:00 in the dtDateTime form.
inline constexpr double MSecsOfDateDelta = double(DateDelta) * double(MSecsPerDay);
inline constexpr Word BoolTrue = 0xFFFF;

// No byte with its top bit set; eight bytes a step (two overlapping words up
// to 16 bytes), as number and date texts pass here on every conversion.
inline bool IsAsciiText(std::string_view s) {
  constexpr UInt64 High = 0x8080808080808080ULL;
  auto word = [&](size_t at) {
    UInt64 w;
    std::memcpy(&w, s.data() + at, 8);
    return w;
  };
  const size_t n = s.size();
  if (n < 8) {
    UInt64 bits = 0;
    for (size_t k = 0; k < n; ++k) bits |= Byte(s[k]);
    return (bits & 0x80) == 0;
  }
  UInt64 bits = word(n - 8);
  for (size_t k = 0; k + 8 < n; k += 8) bits |= word(k);
  return (bits & High) == 0;
}

template <class T>
inline T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <class T>
inline void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}
inline void* SlotPtr(const void* slot) { return Load<void*>(slot); }

// An integer source (the eight widths and dtBoolean as 0/1) widened.
__int128 ReadInteger(Word type, const void* source);
// Writes v into an integer or Boolean destination with the narrowing rule.
TConvertStatus WriteInteger(Word type, __int128 v, void* dest, bool ignore);
TBcd BcdFromInteger(__int128 v);
// The 1899-12-30 stamp, and the validity test of the timestamp check.
TSQLTimeStamp DateDeltaStamp();
bool TimeStampCheck(const TSQLTimeStamp& ts);

// ---- writers by destination kind --------------------------------------------------
// 8-bit text (ANSI) into a text destination of kind `dest`, with explicit
// offsets; 16-bit destinations get it decoded. Updates SourceLen, DestLen.
TConvertStatus PutAnsi(TConvertInfo& info, Word dest, std::string_view text, Integer srcOff, Integer dstOff);
TConvertStatus PutWide(TConvertInfo& info, Word dest, std::u16string_view text, Integer srcOff, Integer dstOff);
// ASCII text (numbers): no code-page work and no heap for in-place destinations.
TConvertStatus PutAscii(TConvertInfo& info, Word dest, std::string_view text);
// TDataConverters::CheckDateTimeFormat as a view into `format`.
std::string_view CheckDateTimeFormatView(std::string_view format, Integer maxLength);
// UTF-8 text from the platform's formatters.
TConvertStatus PutUtf8(TConvertInfo& info, Word dest, std::string_view text);
// Raw bytes into a byte array or blob destination with explicit offsets;
// lengths are updated in `srcLen` / `dstLen`.
TConvertStatus PutBytes(TConvertInfo& info, Word dest, const void* data, Integer srcOff, Integer& srcLen,
                        Integer dstOff, Integer& dstLen);
// The checks of a value copied raw into a fixed-size destination (from bytes
// or a blob): a date, time or stamp out of its range gets its status and,
// when errors are ignored, its substitute. `status` is the copy's own.
TConvertStatus CheckRawValue(TConvertInfo& info, Word dest, TConvertStatus status);
// The fixed-size source rule: the value's bytes with offsets 0 and copies of the lengths.
TConvertStatus PutRawValue(TConvertInfo& info, Word dest, const void* data, Integer size);

// Text of a text source (up to its NUL; Ext kinds through the slot).
std::string_view SourceAnsi(const TConvertInfo& info, Word source);
std::u16string_view SourceWide(const TConvertInfo& info, Word source);

// ---- record-engine objects ------------------------------------------------------------
void* HeapNewBuf(TStringHeap* heap, Integer size);
void HeapDisposeBuf(TStringHeap* heap, void* buf);
Int64 BlobSize(void* blob);
bool BlobIsUnicode(void* blob);
void BlobRead(void* blob, Int64 position, Int64 count, void* dest);
void BlobWrite(void* blob, Int64 position, Int64 count, const void* source);
void BlobClear(void* blob);
void BlobEnableRollback(void* blob);
const Variant& VariantObjectValue(void* obj);
void SetVariantObjectValue(void* obj, Variant value);

// ---- families: source kind -> any destination ---------------------------------------------
TConvertStatus FromInt(TConvertInfo& info, Word source, Word dest);
TConvertStatus FromDecimal(TConvertInfo& info, Word source, Word dest);
TConvertStatus CurrencyToBCD(TConvertInfo& info);
// The whole part of x for an integer destination (64-bit range, unsigned for
// dtUInt64): csValueOutOfRange beyond it (whole untouched), csFractionTruncated
// when a fraction is cut.
TConvertStatus WholeOfDouble(double x, Word dest, __int128& whole);
// FloatToFMTBCD's steps for any double (text, parse, fitting).
TConvertStatus DoubleToFMTBCD(TConvertInfo& info, double x);
// (day, time) of dtDateTime milliseconds; false for a negative part or no 32-bit day.
bool SplitMSecs(double msecs, Int64& day, Int64& time);
TConvertStatus FromDate(TConvertInfo& info, Word source, Word dest);
TConvertStatus FromBlob(TConvertInfo& info, Word source, Word dest);
TConvertStatus FromVariant(TConvertInfo& info, Word dest);
TConvertStatus FromGuid(TConvertInfo& info, Word dest);
TConvertStatus FromTextToValue(TConvertInfo& info, Word source, Word dest);
TConvertStatus FromTextToText(TConvertInfo& info, Word source, Word dest);
TConvertStatus FromBytes(TConvertInfo& info, Word source, Word dest);

}  // namespace varnoth::typemap
