// The conversion framework: copy converters, text/byte/blob writers, integer
// narrowing and the BCD fitting steps that every converter family builds on.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/CRFunctions.h"
#include "core/MemUtils.h"
#include "platform/CodePages.h"
#include "platform/SysUtils.h"
#include "typemap/CRConvertInternal.h"

namespace varnoth {

using namespace typemap;

namespace {

// Offsets come from callers that split long values into pieces; a negative
// one would address memory before the buffer, so it counts as 0.
inline Integer SafeOffset(Integer offset) { return offset < 0 ? 0 : offset; }

// The room rule of the text and byte writers, offsets made safe first:
// srcLen becomes what the value holds from srcOff on and count how much of
// it is copied. False, with the room left in dstLen, when it does not fit
// and errors are not ignored.
inline bool CopyCount(Integer valueLen, Integer& srcOff, Integer& srcLen, Integer& dstOff, Integer& dstLen,
                      bool ignore, TConvertStatus truncated, TConvertStatus& status, Integer& count) {
  srcOff = SafeOffset(srcOff);
  dstOff = SafeOffset(dstOff);
  srcLen = valueLen - srcOff;
  // With valueLen 10, srcOff 3, dstLen 5 and dstOff 0: srcLen is 7 and room is 5, so the status is
  // truncated. Ignoring copies 5; otherwise dstLen becomes 5 and false is returned. An offset past
  // the value's end makes srcLen and count negative, and callers write nothing then.
  const Integer room = dstLen - dstOff;
  status = csSuccess;
  count = srcLen;
  if (room < srcLen) {
    status = truncated;
    if (!ignore) {
      dstLen = room;
      return false;
    }
    count = room;
  }
  return true;
}

template <class C>
TConvertStatus WriteChars(const C* value, Integer valueLen, Integer srcOff, Integer& srcLen, C* dest, Integer dstOff,
                          Integer& dstLen, bool ignore) {
  TConvertStatus status;
  Integer count;
  // On refusal nothing is written, and dstLen carries the room that was left.
  if (!CopyCount(valueLen, srcOff, srcLen, dstOff, dstLen, ignore, csStringTruncated, status, count)) return status;
  if (count >= 0) {
    // memmove tolerates a value lying inside the destination buffer.
    if (count > 0) std::memmove(dest + dstOff, value + srcOff, size_t(count) * sizeof(C));
    // The terminator goes one past the copied text, so dest needs dstLen + 1 units: with dstLen 5
    // and 5 characters copied, dest[5] is written.
    dest[dstOff + count] = 0;
  }
  // dstLen comes back as the total length held in dest, earlier pieces included.
  dstLen = dstOff + count;
  return status;
}

template <class C>
TConvertStatus WriteExtChars(TStringHeap* heap, const C* value, Integer valueLen, Integer srcOff, Integer& srcLen,
                             void* slot, Integer dstOff, Integer& dstLen, bool ignore) {
  TConvertStatus status;
  Integer count;
  if (!CopyCount(valueLen, srcOff, srcLen, dstOff, dstLen, ignore, csStringTruncated, status, count)) return status;
  if (count >= 0) {
    // The buffer holds dstOff + count units plus a terminator. For dstOff 4 and count 3 that is 8
    // bytes for char and 16 for WideChar. The first dstOff units come from the old buffer, so a
    // piece written at an offset extends the earlier ones.
    C* buf = static_cast<C*>(HeapNewBuf(heap, Integer((dstOff + count + 1) * Integer(sizeof(C)))));
    C* old = static_cast<C*>(SlotPtr(slot));
    if (dstOff > 0 && old != nullptr) std::memcpy(buf, old, size_t(dstOff) * sizeof(C));
    std::memcpy(buf + dstOff, value + srcOff, size_t(count) * sizeof(C));
    buf[dstOff + count] = 0;
    // Released only after the copy: the text may have come from this very buffer.
    if (old != nullptr) HeapDisposeBuf(heap, old);
    Store<void*>(slot, buf);
  }
  dstLen = dstOff + count;
  return status;
}

TConvertStatus WriteBlob(const void* source, Integer srcOff, Integer& srcLen, void* slot, Integer dstOff,
                         Integer& dstLen, bool ignore, TConvertStatus truncated, int unit, int requireUnicode) {
  srcOff = SafeOffset(srcOff);
  const Integer room = dstLen - dstOff;
  Integer count = srcLen;
  TConvertStatus status = csSuccess;
  // A zero or negative limit at offset 0 means the blob has no size limit. With dstLen 0 and
  // dstOff 0, all 1000 units of a 1000-unit value are written. With dstLen 100, 150 units are
  // truncated to 100 when ignoring.
  const bool unbounded = room <= 0 && dstOff <= 0;
  if (!unbounded && room < srcLen) {
    status = truncated;
    if (!ignore) return status;
    count = room;
  }
  void* blob = GetGCHandleTarget(SlotPtr(slot));
  // The slot holds a GC handle to the blob. requireUnicode -1 accepts any blob, 0 demands a
  // non-Unicode blob and 1 a Unicode one; a missing blob or a mismatch throws.
  if (blob == nullptr || (requireUnicode >= 0 && BlobIsUnicode(blob) != (requireUnicode == 1)))
    throw EAssertionFailed("Assertion failure");
  dstOff = SafeOffset(dstOff);
  BlobEnableRollback(blob);
  // Writing at offset 0 replaces the old content; later offsets add to it.
  if (dstOff == 0) BlobClear(blob);
  if (count > 0)
    BlobWrite(blob, Int64(dstOff) * unit, Int64(count) * unit, static_cast<const Byte*>(source) + Int64(srcOff) * unit);
  dstLen = dstOff + count;
  return status;
}

// v into an integer of type T; beyond its range the nearest end.
template <class T>
TConvertStatus Narrow(__int128 v, void* dest, bool ignore) {
  constexpr __int128 lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  // The comparison runs in __int128, so the bounds of every type, UInt64 included, are exact. For
  // example, -5 into Byte stores 0 when ignoring, and 70000 into SmallInt stores 32767.
  if (v < lo || v > hi) {
    if (ignore) Store<T>(dest, v < 0 ? T(lo) : T(hi));
    return csValueOutOfRange;
  }
  Store<T>(dest, T(v));
  return csSuccess;
}

}  // namespace

// ---- copy converters ------------------------------------------------------------------
TConvertStatus TDataConverters::CopyByte(TConvertInfo& i) { return std::memcpy(i.Dest, i.Source, 1), csSuccess; }
// Like CopyByte, each copy converter moves the raw bytes of a same-width value without any check
// and returns csSuccess.
TConvertStatus TDataConverters::CopyInt16(TConvertInfo& i) { return std::memcpy(i.Dest, i.Source, 2), csSuccess; }
TConvertStatus TDataConverters::CopyInt32(TConvertInfo& i) { return std::memcpy(i.Dest, i.Source, 4), csSuccess; }
TConvertStatus TDataConverters::CopyInt64(TConvertInfo& i) { return std::memcpy(i.Dest, i.Source, 8), csSuccess; }
TConvertStatus TDataConverters::CopyPtr(TConvertInfo& i) {
  return std::memcpy(i.Dest, i.Source, sizeof(void*)), csSuccess;
}

// ---- text writers ------------------------------------------------------------------------
TConvertStatus TDataConverters::InternalWritePAChar(const char* value, Integer sourceOffset, Integer& sourceLen,
                                                    void* dest, Integer destOffset, Integer& destLen, bool ignore) {
  // The value must be zero-terminated; its length comes from strlen.
  return WriteChars<char>(value, Integer(std::strlen(value)), sourceOffset, sourceLen, static_cast<char*>(dest),
                          destOffset, destLen, ignore);
}

TConvertStatus TDataConverters::InternalWriteAStr(const AnsiString& value, Integer& sourceLen, void* dest,
                                                  Integer& destLen, bool ignore) {
  // The length comes from the string's size, so embedded zeros are copied. Both offsets are 0.
  return WriteChars<char>(value.data(), Integer(value.size()), 0, sourceLen, static_cast<char*>(dest), 0, destLen,
                          ignore);
}

TConvertStatus TDataConverters::InternalWritePWChar(const WideChar* value, Integer sourceOffset, Integer& sourceLen,
                                                    void* dest, Integer destOffset, Integer& destLen, bool ignore) {
  return WriteChars<WideChar>(value, StrLenW(value), sourceOffset, sourceLen, static_cast<WideChar*>(dest),
                              destOffset, destLen, ignore);
}

TConvertStatus TDataConverters::InternalWriteExtPAChar(TStringHeap* heap, const char* value, Integer sourceOffset,
                                                       Integer& sourceLen, void* destSlot, Integer destOffset,
                                                       Integer& destLen, bool ignore) {
  return WriteExtChars<char>(heap, value, Integer(std::strlen(value)), sourceOffset, sourceLen, destSlot, destOffset,
                             destLen, ignore);
}

TConvertStatus TDataConverters::InternalWriteExtPWChar(TStringHeap* heap, const WideChar* value,
                                                       Integer sourceOffset, Integer& sourceLen, void* destSlot,
                                                       Integer destOffset, Integer& destLen, bool ignore) {
  return WriteExtChars<WideChar>(heap, value, StrLenW(value), sourceOffset, sourceLen, destSlot, destOffset, destLen,
                                 ignore);
}

// ---- byte writers ---------------------------------------------------------------------------
TConvertStatus TDataConverters::InternalCopyToBytes(const void* source, Integer sourceOffset, Integer& sourceLen,
                                                    void* dest, Integer destOffset, Integer& destLen, bool ignore) {
  TConvertStatus status;
  Integer count;
  // sourceLen goes in as the full value length and comes out as what remains from sourceOffset on.
  // CopyCount also makes both offsets non-negative.
  if (!CopyCount(sourceLen, sourceOffset, sourceLen, destOffset, destLen, ignore, csBinaryTruncated, status, count))
    return status;
  // The rest of the fixed-size field is zero-filled: with destLen 8, offset 0 and 3 bytes copied,
  // 5 zero bytes follow.
  const Integer room = destLen - destOffset;
  // A negative count copies nothing, so the zero fill covers the whole room.
  const Integer copied = std::max<Integer>(count, 0);
  Byte* d = static_cast<Byte*>(dest) + destOffset;
  if (copied > 0) std::memmove(d, static_cast<const Byte*>(source) + sourceOffset, size_t(copied));
  if (room > copied) std::memset(d + copied, 0, size_t(room - copied));
  destLen = destOffset + count;
  return status;
}

TConvertStatus TDataConverters::InternalCopyToVarBytes(const void* source, Integer sourceOffset, Integer& sourceLen,
                                                       void* dest, Integer destOffset, Integer& destLen,
                                                       bool ignore) {
  TConvertStatus status;
  Integer count;
  if (!CopyCount(sourceLen, sourceOffset, sourceLen, destOffset, destLen, ignore, csBinaryTruncated, status, count))
    return status;
  const Integer copied = std::max<Integer>(count, 0);
  // The Word prefix records everything held so far, offset included: offset 0 and 5 bytes give
  // prefix 5, with the bytes at positions 2 to 6.
  Store<Word>(dest, Word(destOffset + copied));
  if (copied > 0)
    std::memmove(static_cast<Byte*>(dest) + 2 + destOffset, static_cast<const Byte*>(source) + sourceOffset,
                 size_t(copied));
  destLen = destOffset + count;
  return status;
}

TConvertStatus TDataConverters::InternalCopyToExtVarBytes(TStringHeap* heap, const void* source, Integer sourceOffset,
                                                          Integer& sourceLen, void* destSlot, Integer destOffset,
                                                          Integer& destLen, bool ignore) {
  TConvertStatus status;
  Integer count;
  if (!CopyCount(sourceLen, sourceOffset, sourceLen, destOffset, destLen, ignore, csBinaryTruncated, status, count))
    return status;
  const Integer copied = std::max<Integer>(count, 0);
  // A fresh buffer holds the prefix, the first destOffset bytes copied from the old buffer, and
  // then the new bytes. The old buffer is released only after that copy.
  Byte* buf = static_cast<Byte*>(HeapNewBuf(heap, destOffset + copied + 2));
  Byte* old = static_cast<Byte*>(SlotPtr(destSlot));
  if (destOffset > 0 && old != nullptr) std::memcpy(buf + 2, old + 2, size_t(destOffset));
  Store<Word>(buf, Word(destOffset + copied));
  if (copied > 0) std::memcpy(buf + 2 + destOffset, static_cast<const Byte*>(source) + sourceOffset, size_t(copied));
  if (old != nullptr) HeapDisposeBuf(heap, old);
  Store<void*>(destSlot, buf);
  destLen = destOffset + count;
  return status;
}

TConvertStatus TDataConverters::InternalCopyToBlob(const void* source, Integer sourceOffset, Integer& sourceLen,
                                                   void* destSlot, Integer destOffset, Integer& destLen,
                                                   bool ignore) {
  // Callers pass the whole length; the offset is taken off here so WriteBlob receives the count
  // that remains.
  sourceLen -= SafeOffset(sourceOffset);
  return WriteBlob(source, sourceOffset, sourceLen, destSlot, destOffset, destLen, ignore, csBinaryTruncated, 1, -1);
}

TConvertStatus TDataConverters::InternalAStrToMemo(const AnsiString& value, Integer sourceOffset, Integer& sourceLen,
                                                   void* destSlot, Integer destOffset, Integer& destLen,
                                                   bool ignore) {
  sourceLen = Integer(value.size()) - SafeOffset(sourceOffset);
  // 8-bit text is written one byte per unit and requires a non-Unicode blob.
  return WriteBlob(value.data(), sourceOffset, sourceLen, destSlot, destOffset, destLen, ignore, csStringTruncated, 1,
                   0);
}

TConvertStatus TDataConverters::InternalWStrToWideMemo(const WideString& value, Integer sourceOffset,
                                                       Integer& sourceLen, void* destSlot, Integer destOffset,
                                                       Integer& destLen, bool ignore) {
  sourceLen = Integer(value.size()) - SafeOffset(sourceOffset);
  // Wide text is written two bytes per unit and requires a Unicode blob.
  return WriteBlob(value.data(), sourceOffset, sourceLen, destSlot, destOffset, destLen, ignore, csStringTruncated, 2,
                   1);
}

// ---- integers and BCD ------------------------------------------------------------------------
TConvertStatus TDataConverters::InternalInt64ToInt8(Int64 v, void* d, bool i) { return Narrow<ShortInt>(v, d, i); }
// Widening to __int128 inside Narrow gives the same exact range check as the typed writers.
TConvertStatus TDataConverters::InternalInt64ToUInt8(Int64 v, void* d, bool i) { return Narrow<Byte>(v, d, i); }
TConvertStatus TDataConverters::InternalInt64ToInt16(Int64 v, void* d, bool i) { return Narrow<SmallInt>(v, d, i); }
TConvertStatus TDataConverters::InternalInt64ToUInt16(Int64 v, void* d, bool i) { return Narrow<Word>(v, d, i); }
TConvertStatus TDataConverters::InternalInt64ToInt32(Int64 v, void* d, bool i) { return Narrow<Integer>(v, d, i); }
TConvertStatus TDataConverters::InternalInt64ToUInt32(Int64 v, void* d, bool i) { return Narrow<Cardinal>(v, d, i); }

TConvertStatus TDataConverters::WriteInt64AsBCD(Int64 value, void* dest, Integer destLen, Integer destScale,
                                                bool ignore) {
  // The scale check runs only when a length or scale is given and the scale is 0 to 3. A remainder
  // gives csInvalidValueScale, and when ignoring, the value stored is cut toward zero to a
  // multiple of DecValue[destScale].
  if ((destLen > 0 || destScale > 0) && destScale >= 0 && destScale <= 3) {
    const Int64 d = DecValue[destScale];
    if (value % d != 0) {
      if (ignore) Store<Int64>(dest, value / d * d);
      return csInvalidValueScale;
    }
  }
  Store<Int64>(dest, value);
  return csSuccess;
}

namespace {
// 922337203685477 × 10000 still fits Int64, so a whole part clamped to this bound cannot overflow
// when scaled below.
constexpr double MaxBcdWhole = 922337203685477.0;

// fractionLimit: the residue (in units of 1/10,000 of the fourth decimal)
// that passes without a status; 0 for the exact check.
TConvertStatus ExtendedToBCD(double x, void* dest, Integer destLen, Integer destScale, bool ignore,
                             Int64 fractionLimit) {
  TConvertStatus status = csSuccess;
  if (std::isnan(x)) {
    // No integer image at all: the family's out-of-range status.
    if (!ignore) return csValueOutOfRange;
    status = csValueOutOfRange;
    x = 0;
  } else if (x < -MaxBcdWhole || x > MaxBcdWhole) {
    if (!ignore) return csValueOutOfRange;
    status = csValueOutOfRange;
    x = x < 0 ? -MaxBcdWhole : MaxBcdWhole;
  }
  const double whole = std::trunc(x);
  // f is the fraction in units of 1e-8, and its last four digits are what four decimal places
  // cannot hold. For 1.23456789: whole is 1, f is 23456789 and the residue 6789 exceeds limit 0,
  // giving csFractionTruncated. The stored value is 10000 + 2345 = 12345.
  const Int64 f = Int64(std::nearbyint((x - whole) * 100000000.0));
  // Once out-of-range is recorded, the fraction check is skipped so that status wins.
  if (std::llabs(f % 10000) > fractionLimit && status == csSuccess) {
    status = csFractionTruncated;
    if (!ignore) return status;
  }
  const Int64 value = Int64(whole) * 10000 + f / 10000;
  const TConvertStatus written = TDataConverters::WriteInt64AsBCD(value, dest, destLen, destScale, ignore);
  // A status from above takes precedence over the writer's own status.
  return status != csSuccess ? status : written;
}
}  // namespace

TConvertStatus TDataConverters::InternalExtendedToBCD(double value, void* dest, Integer destLen, Integer destScale,
                                                      bool ignore) {
  return ExtendedToBCD(value, dest, destLen, destScale, ignore, 0);
}

TConvertStatus typemap::CurrencyToBCD(TConvertInfo& info) {
  // The source is read as a double, and a residue up to 900 passes without a status.
  return ExtendedToBCD(Load<double>(info.Source), info.Dest, info.DestLen, info.DestScale, info.IgnoreConvertErrors,
                       900);
}

TConvertStatus TDataConverters::InternalBCDToFMTBCD(TBcd bcd, void* dest, Integer destLen, Integer destScale,
                                                    bool ignore) {
  TConvertStatus status = csSuccess;
  // With neither a length nor a scale given, the BCD is stored unchanged.
  if (destLen > 0 || destScale > 0) {
    Integer prec = GetBcdPrecision(bcd);
    const Integer sc = GetBcdScale(bcd);
    if (destScale >= 0 && destScale < sc) {
      status = csInvalidValueScale;
      if (!ignore) return status;
      // A value below one has no integer digit to keep; give it one place of room.
      const Integer p = std::max(prec + destScale - sc, destScale + 1);
      TBcd cut;
      // p is capped at 64 digits; if normalizing fails, the BCD keeps its value.
      if (NormalizeBcd(bcd, cut, Word(std::min(p, 64)), Word(destScale))) bcd = cut;
      prec = GetBcdPrecision(bcd);
    }
    // Too many digits are replaced by the largest value of that shape, sign kept. destLen 5 with
    // destScale 2 gives 999.99; destLen 2 with scale 2 gives 0.99.
    if (destLen >= 0 && destLen < prec) {
      status = csValueOutOfRange;
      if (!ignore) return status;
      const Integer scale = std::max<Integer>(destScale, 0);
      String nines(size_t(std::max<Integer>(destLen - scale, 0)), '9');
      if (nines.empty()) nines = "0";
      if (scale > 0) nines += "." + String(size_t(scale), '9');
      const bool negative = IsBcdNegative(bcd);
      TBcd all;
      // Invariant settings let '.' parse whatever the locale. If parsing fails, the BCD keeps its
      // value.
      if (TryStrToBcd((negative ? "-" : "") + nines, all, TFormatSettings::Invariant())) bcd = all;
    }
  }
  Store<TBcd>(dest, bcd);
  return status;
}

// ---- text helpers ----------------------------------------------------------------------------
String TDataConverters::CheckDateTimeFormat(const String& format, Integer maxLength) {
  return String(CheckDateTimeFormatView(format, maxLength));
}

String TDataConverters::ChangeDecimalSeparator(const String& number, char separator) {
  // The '\0' separator means the platform's current one. Only the first ',' or '.' is replaced, so
  // "12,5" with '.' gives "12.5".
  if (separator == '\0') separator = FormatSettings.DecimalSeparator;
  String result = number;
  const size_t p = result.find_first_of(",.");
  if (p != String::npos) result[p] = separator;
  return result;
}

// ---- writers by destination kind ----------------------------------------------------------------
namespace typemap {

std::string_view CheckDateTimeFormatView(std::string_view format, Integer maxLength) {
  Integer n = Integer(format.size());
  // A format that fits is returned unchanged.
  if (n <= maxLength) return format;
  auto endsWith = [&](std::string_view tail) {
    return n >= Integer(tail.size()) && format.substr(size_t(n) - tail.size(), tail.size()) == tail;
  };
  // Only one trailing marker is dropped: "hh:nn AM/PM" becomes "hh:nn" once the trailing blank is
  // trimmed.
  if (n > 5 && endsWith("AM/PM")) n -= 5;
  else if (n > 4 && endsWith("AMPM")) n -= 4;
  else if (n > 3 && endsWith("A/P")) n -= 3;
  else {
    while (n > maxLength && n > 0 && format[size_t(n) - 1] == 'z') --n;
    if (n > 0 && format[size_t(n) - 1] == '.') --n;
  }
  std::string_view cut = format.substr(0, size_t(n));
  while (!cut.empty() && Byte(cut.front()) <= ' ') cut.remove_prefix(1);
  while (!cut.empty() && Byte(cut.back()) <= ' ') cut.remove_suffix(1);
  return cut;
}

TConvertStatus PutAnsi(TConvertInfo& info, Word dest, std::string_view text, Integer srcOff, Integer dstOff) {
  const bool ign = info.IgnoreConvertErrors;
  // Types other than these three branches are converted to UTF-16 and handed to PutWide, whose own
  // default hands them back here. dest must therefore be a type one of the two writers handles.
  switch (dest) {
    case dtString:
      return WriteChars<char>(text.data(), Integer(text.size()), srcOff, info.SourceLen, static_cast<char*>(info.Dest),
                              dstOff, info.DestLen, ign);
    case dtExtString:
      return WriteExtChars<char>(info.StringHeap, text.data(), Integer(text.size()), srcOff, info.SourceLen, info.Dest,
                                 dstOff, info.DestLen, ign);
    case dtMemo:
    case dtBlob:
      // Memo and blob destinations receive a copy of the text as an AnsiString.
      return TDataConverters::InternalAStrToMemo(AnsiString(text.data(), text.size()), srcOff, info.SourceLen,
                                                 info.Dest, dstOff, info.DestLen, ign);
    default: {
      const WideString wide = AnsiToWide(AnsiStringView(text.data(), text.size()));
      return PutWide(info, dest, wide, srcOff, dstOff);
    }
  }
}

TConvertStatus PutWide(TConvertInfo& info, Word dest, std::u16string_view text, Integer srcOff, Integer dstOff) {
  const bool ign = info.IgnoreConvertErrors;
  // This mirrors PutAnsi: in-record text, heap text and wide memo are handled here, and other
  // types go back as 8-bit text through WideToAnsi.
  switch (dest) {
    case dtWideString:
      return WriteChars<WideChar>(text.data(), Integer(text.size()), srcOff, info.SourceLen,
                                  static_cast<WideChar*>(info.Dest), dstOff, info.DestLen, ign);
    case dtExtWideString:
      return WriteExtChars<WideChar>(info.StringHeap, text.data(), Integer(text.size()), srcOff, info.SourceLen,
                                     info.Dest, dstOff, info.DestLen, ign);
    case dtWideMemo:
      return TDataConverters::InternalWStrToWideMemo(WideString(text), srcOff, info.SourceLen, info.Dest, dstOff,
                                                     info.DestLen, ign);
    default: {
      const AnsiString ansi = WideToAnsi(text);
      return PutAnsi(info, dest, std::string_view(ansi.data(), ansi.size()), srcOff, dstOff);
    }
  }
}

TConvertStatus PutAscii(TConvertInfo& info, Word dest, std::string_view text) {
  // The in-record 8-bit text, the usual destination, without the dispatch.
  if (dest == dtString)
    return WriteChars<char>(text.data(), Integer(text.size()), 0, info.SourceLen, static_cast<char*>(info.Dest), 0,
                            info.DestLen, info.IgnoreConvertErrors);
  // Each byte becomes one UTF-16 unit, which holds only for ASCII text; PutUtf8 checks that before
  // calling. Up to 64 characters are widened on the stack.
  if (!IsWideText(dest)) return PutAnsi(info, dest, text, 0, 0);
  WideChar local[64];
  if (text.size() <= std::size(local)) {
    for (size_t k = 0; k < text.size(); ++k) local[k] = WideChar(Byte(text[k]));
    return PutWide(info, dest, std::u16string_view(local, text.size()), 0, 0);
  }
  return PutWide(info, dest, WideString(text.begin(), text.end()), 0, 0);
}

TConvertStatus PutUtf8(TConvertInfo& info, Word dest, std::string_view text) {
  // Pure ASCII skips any conversion. Wide destinations decode the UTF-8, and others go through
  // StringToAnsi.
  if (IsAsciiText(text)) return PutAscii(info, dest, text);
  if (IsWideText(dest)) return PutWide(info, dest, UTF8ToWide(text), 0, 0);
  const AnsiString ansi = StringToAnsi(text);
  return PutAnsi(info, dest, std::string_view(ansi.data(), ansi.size()), 0, 0);
}

TConvertStatus PutBytes(TConvertInfo& info, Word dest, const void* data, Integer srcOff, Integer& srcLen,
                        Integer dstOff, Integer& dstLen) {
  const bool ign = info.IgnoreConvertErrors;
  switch (dest) {
    case dtBytes: return TDataConverters::InternalCopyToBytes(data, srcOff, srcLen, info.Dest, dstOff, dstLen, ign);
    case dtVarBytes:
      return TDataConverters::InternalCopyToVarBytes(data, srcOff, srcLen, info.Dest, dstOff, dstLen, ign);
    case dtExtVarBytes:
      return TDataConverters::InternalCopyToExtVarBytes(info.StringHeap, data, srcOff, srcLen, info.Dest, dstOff,
                                                        dstLen, ign);
    // Every destination not matched above, memo and blob alike, is written as a blob.
    default: return TDataConverters::InternalCopyToBlob(data, srcOff, srcLen, info.Dest, dstOff, dstLen, ign);
  }
}

TConvertStatus PutRawValue(TConvertInfo& info, Word dest, const void* data, Integer size) {
  // The lengths are locals, so info.DestLen keeps its value and SourceLen ends as the whole raw
  // size.
  Integer srcLen = size, dstLen = info.DestLen;
  const TConvertStatus status = PutBytes(info, dest, data, 0, srcLen, 0, dstLen);
  info.SourceLen = size;
  return status;
}

std::string_view SourceAnsi(const TConvertInfo& info, Word source) {
  // Heap types keep a pointer in the slot; in-record text is the buffer itself. A null pointer
  // gives an empty view.
  const char* p = source == dtExtString ? static_cast<const char*>(SlotPtr(info.Source))
                                        : static_cast<const char*>(info.Source);
  return p == nullptr ? std::string_view() : std::string_view(p);
}

std::u16string_view SourceWide(const TConvertInfo& info, Word source) {
  const WideChar* p = source == dtExtWideString ? static_cast<const WideChar*>(SlotPtr(info.Source))
                                                : static_cast<const WideChar*>(info.Source);
  return p == nullptr ? std::u16string_view() : std::u16string_view(p, size_t(StrLenW(p)));
}

// ---- integers -------------------------------------------------------------------------------------
__int128 ReadInteger(Word type, const void* s) {
  // __int128 holds both Int64 and UInt64 values exactly. Boolean reads as 0 or 1, and unknown
  // types read as 0.
  switch (type) {
    case dtInt8: return Load<ShortInt>(s);
    case dtUInt8: return Load<Byte>(s);
    case dtInt16: return Load<SmallInt>(s);
    case dtUInt16: return Load<Word>(s);
    case dtInt32: return Load<Integer>(s);
    case dtUInt32: return Load<Cardinal>(s);
    case dtInt64: return Load<Int64>(s);
    case dtUInt64: return Load<UInt64>(s);
    case dtBoolean: return Load<Word>(s) != 0 ? 1 : 0;
    default: return 0;
  }
}

TConvertStatus WriteInteger(Word type, __int128 v, void* dest, bool ignore) {
  switch (type) {
    case dtInt8: return Narrow<ShortInt>(v, dest, ignore);
    case dtUInt8: return Narrow<Byte>(v, dest, ignore);
    case dtInt16: return Narrow<SmallInt>(v, dest, ignore);
    case dtUInt16: return Narrow<Word>(v, dest, ignore);
    case dtInt32: return Narrow<Integer>(v, dest, ignore);
    case dtUInt32: return Narrow<Cardinal>(v, dest, ignore);
    case dtInt64: return Narrow<Int64>(v, dest, ignore);
    case dtUInt64: return Narrow<UInt64>(v, dest, ignore);
    // Any nonzero value becomes BoolTrue.
    case dtBoolean: Store<Word>(dest, v != 0 ? BoolTrue : 0); return csSuccess;
    default: return csInvalidDataMapping;
  }
}

TBcd BcdFromInteger(__int128 v) {
  TBcd bcd;
  const bool negative = v < 0;
  // Taking -(v + 1) + 1 gets the magnitude without overflowing on the most negative value: v = -5
  // gives 4 + 1 = 5.
  unsigned __int128 u = negative ? (unsigned __int128)(-(v + 1)) + 1 : (unsigned __int128)v;
  char digits[40];
  int n = 0;
  // Digits are collected least significant first; the do-while gives 0 one digit.
  do {
    digits[n++] = char(u % 10);
    u /= 10;
  } while (u != 0);
  bcd.Precision = Byte(n);
  // Two digits go in each byte, most significant first, high nibble first: 305 gives Precision 3,
  // Fraction[0] 0x30 and Fraction[1] 0x50. The |= needs Fraction to be zero on entry.
  for (int k = 0; k < n; ++k) {
    const int d = digits[n - 1 - k];
    bcd.Fraction[k / 2] |= Byte(k % 2 == 0 ? d << 4 : d);
  }
  // 0x80 marks a negative value, and the places stay 0 for an integer.
  bcd.SignSpecialPlaces = negative ? 0x80 : 0;
  return bcd;
}

TConvertStatus CheckRawValue(TConvertInfo& info, Word dest, TConvertStatus status) {
  const bool ign = info.IgnoreConvertErrors;
  switch (dest) {
    case dtDate:
    case dtTime:
      // A negative day or time count is invalid. When ignoring, a date becomes DateDelta and a
      // time becomes 0.
      if (Load<Integer>(info.Dest) < 0) {
        status = csInvalidDateTimeValue;
        if (ign) Store<Integer>(info.Dest, dest == dtDate ? DateDelta : 0);
      }
      break;
    case dtDateTime: {
      Int64 day, time;
      // Milliseconds that SplitMSecs cannot split are invalid. Any failing status, including one
      // passed in, stores the DateDelta milliseconds when ignoring.
      if (status == csSuccess && !SplitMSecs(Load<double>(info.Dest), day, time)) status = csInvalidDateTimeValue;
      if (status != csSuccess && ign) Store<double>(info.Dest, MSecsOfDateDelta);
      break;
    }
    case dtSQLTimeStamp:
      if (!TimeStampCheck(Load<TSQLTimeStamp>(info.Dest))) {
        // A status passed in that is already an error is kept rather than replaced.
        if (status == csSuccess) status = csInvalidSQLTimeStampValue;
        if (ign) Store<TSQLTimeStamp>(info.Dest, DateDeltaStamp());
      }
      break;
    default: break;
  }
  return status;
}

TSQLTimeStamp DateDeltaStamp() {
  TSQLTimeStamp ts;
  ts.Year = 1899;
  ts.Month = 12;
  ts.Day = 30;
  return ts;
}

bool TimeStampCheck(const TSQLTimeStamp& ts) {
  const Word year = Word(ts.Year);
  // An all-zero stamp counts as valid (the year is compared as a Word).
  if (year == 0 && ts.Month == 0 && ts.Day == 0 && ts.Hour == 0 && ts.Minute == 0 && ts.Second == 0) return true;
  // The date fields are checked only when one is nonzero; then all three must be set, month at
  // most 12 and day within that month, so day 31 in a 30-day month fails.
  if (Integer(year) + ts.Month + ts.Day > 0) {
    if (year == 0 || ts.Month == 0 || ts.Day == 0 || ts.Month > 12) return false;
    if (ts.Day > DaysInAMonth(year, ts.Month)) return false;
  }
  // The time fields are checked only when one is nonzero. Fractions are not checked.
  if (Integer(ts.Hour) + ts.Minute + ts.Second > 0)
    if (ts.Hour > 23 || ts.Minute > 59 || ts.Second > 59) return false;
  return true;
}

}  // namespace typemap

}  // namespace varnoth
