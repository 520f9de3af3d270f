/*
 * Supplies low-level helpers for the record engine: UTF-16 length, copying and trimming,
 * collation-based comparison of wide strings, hex encoding and decoding, date-time encoding, a
 * loose equality test for variants, and zlib compression. Compression goes through the replaceable
 * CompressProc and UncompressProc pointers, which start out pointing at compress and uncompress.
 * DoCompress and DoUncompress call through those pointers. The two zlib routines reuse one deflate
 * and one inflate state per thread and reset it at the start of each call, so nothing carries over
 * from the previous call.
 */
#include "core/MemUtils.h"

#include <zlib.h>

#include <algorithm>

#include "platform/Collation.h"

namespace varnoth {

bool IsWin9x = false;

// ---- UTF-16 text ----------------------------------------------------------------

Integer StrLenW(const WideChar* str) {
  // The string must be zero-terminated; the count leaves out the terminator.
  Integer n = 0;
  while (str[n]) ++n;
  return n;
}

WideChar* StrLCopyW(WideChar* dest, const WideChar* source, Cardinal maxLen) {
  Cardinal i = 0;
  // At most maxLen units are copied and a terminator is always written after them, so dest needs
  // room for maxLen + 1 units.
  for (; i < maxLen && source[i]; ++i) dest[i] = source[i];
  dest[i] = 0;
  return dest;
}

namespace {
template <class C>
void TrimBack(C* str, Integer len) {
  // A negative length means the string is measured up to its terminator first.
  if (len < 0) {
    len = 0;
    while (str[len]) ++len;
  }
  // Trailing spaces and zeros are overwritten with zeros, working back from the end to the first
  // other character: "ab  " with length 4 becomes "ab" followed by two zeros.
  for (Integer i = len - 1; i >= 0; --i) {
    if (str[i] != C(' ') && str[i] != C(0)) break;
    str[i] = 0;
  }
}
}  // namespace

void StrTrim(char* str, Integer len) { TrimBack(str, len); }
void StrTrimW(WideChar* str, Integer len) { TrimBack(str, len); }

// Whole strings, or their first maxLen units; a string shorter than maxLen is
// compared as it is (the system call would read past its end).
Integer AnsiStrCompWS(const WideString& s1, const WideString& s2) {
  return CompareStringW(s1.data(), int(s1.size()), s2.data(), int(s2.size()), SORT_STRINGSORT);
}
Integer AnsiStrICompWS(const WideString& s1, const WideString& s2) {
  return CompareStringW(s1.data(), int(s1.size()), s2.data(), int(s2.size()), SORT_STRINGSORT | NORM_IGNORECASE);
}
// With maxLen 3, "abcd" and "abce" are compared only as "abc" against "abc".
Integer AnsiStrLCompWS(const WideString& s1, const WideString& s2, Cardinal maxLen) {
  return CompareStringW(s1.data(), int(std::min<size_t>(s1.size(), maxLen)), s2.data(),
                        int(std::min<size_t>(s2.size(), maxLen)), SORT_STRINGSORT);
}
Integer AnsiStrLICompWS(const WideString& s1, const WideString& s2, Cardinal maxLen) {
  return CompareStringW(s1.data(), int(std::min<size_t>(s1.size(), maxLen)), s2.data(),
                        int(std::min<size_t>(s2.size(), maxLen)), SORT_STRINGSORT | NORM_IGNORECASE);
}

// ---- hexadecimal ------------------------------------------------------------------

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";

template <class C>
void BinToHex(const void* buffer, C* text, Integer bufSize) {
  // Each byte becomes two uppercase hex digits, high nibble first, so 0x3A writes "3A"; text
  // receives 2 * bufSize characters and no terminator.
  const Byte* b = static_cast<const Byte*>(buffer);
  for (Integer i = 0; i < bufSize; ++i) {
    text[2 * i] = C(kHexDigits[b[i] >> 4]);
    text[2 * i + 1] = C(kHexDigits[b[i] & 15]);
  }
}

// Characters between "9" and "A" or "F" and "a" are inside the accepted range and count as 0.
inline int HexValue(unsigned c) {
  // Anything below '0' or above 'f' is invalid and stops decoding.
  if (c < '0' || c > 'f') return -1;
  if (c <= '9') return int(c - '0');
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  if (c >= 'a') return int(c - 'a' + 10);
  return 0;
}

template <class C>
Integer HexToBin(const C* text, void* buffer, Integer bufSize) {
  Byte* b = static_cast<Byte*>(buffer);
  Integer written = 0;
  // Decoding stops at the first invalid character or once bufSize bytes are written, and returns
  // the count written: "1Fz" yields one byte, 0x1F; a valid high digit followed by an invalid one
  // is dropped.
  while (written < bufSize) {
    // Both characters are read before the byte is stored: text and buffer may overlap.
    const int hi = HexValue(unsigned(text[0]));
    if (hi < 0) break;
    const int lo = HexValue(unsigned(text[1]));
    if (lo < 0) break;
    text += 2;
    b[written++] = Byte(hi * 16 + lo);
  }
  return written;
}
}  // namespace

void BinToHexA(const void* buffer, char* text, Integer bufSize) { BinToHex(buffer, text, bufSize); }
void BinToHexW(const void* buffer, WideChar* text, Integer bufSize) { BinToHex(buffer, text, bufSize); }
Integer HexToBinA(const char* text, void* buffer, Integer bufSize) {
  return HexToBin(reinterpret_cast<const unsigned char*>(text), buffer, bufSize);
}
Integer HexToBinW(const WideChar* text, void* buffer, Integer bufSize) { return HexToBin(text, buffer, bufSize); }

// ---- dates ------------------------------------------------------------------------

bool TryEncodeDateTime(Word year, Word month, Word day, Word hour, Word minute, Word second, Word milliSecond,
                       TDateTime& value) {
  TDateTime date, time;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, milliSecond, time)) return false;
  // For a day before the origin the time is subtracted, so day -1 at 06:00 becomes -1.25 rather
  // than -0.75.
  value = date >= 0 ? date + time : date - time;
  return true;
}

TDateTime EncodeDateTime(Word year, Word month, Word day, Word hour, Word minute, Word second, Word milliSecond) {
  TDateTime value;
  // Same as TryEncodeDateTime, but an invalid part raises EConvertError.
  if (!TryEncodeDateTime(year, month, day, hour, minute, second, milliSecond, value))
    throw EConvertError("Invalid argument to date encode");
  return value;
}

// ---- variants --------------------------------------------------------------------

namespace {
// The Unicode text kinds: the platform's wide string and its native string.
bool IsUnicodeText(TVarType t) { return t == varOleStr || t == varUString; }
bool IsByteArray(const Variant& v) { return v.VType() == (varArray | varByte); }
bool IsEmptyText(const Variant& v) { return VarIsStr(v) && v.AsString().empty(); }
}  // namespace

bool VarEqual(const Variant& value1, const Variant& value2) {
  const TVarType t1 = value1.VType(), t2 = value2.VType();
  // Two text values are compared as wide strings when at least one of them is Unicode text, so
  // ANSI "abc" equals wide "abc"; this test runs before the null test.
  if ((IsUnicodeText(t1) && (IsUnicodeText(t2) || t2 == varString)) ||
      (IsUnicodeText(t2) && t1 == varString))
    return value1.AsWideString() == value2.AsWideString();
  // Null equals only Null.
  if (t1 == varNull || t2 == varNull) return t1 == t2;
  // Empty text equals only empty text, so "" differs from 0 and from an unassigned value.
  if (IsEmptyText(value1)) return IsEmptyText(value2);
  if (IsEmptyText(value2)) return false;
  // A byte array matches only another byte array with the same contents; all other pairs fall
  // through to the variant's own comparison.
  if (IsByteArray(value1) || IsByteArray(value2))
    return IsByteArray(value1) && IsByteArray(value2) && value1.Bytes() == value2.Bytes();
  return value1 == value2;
}

// ---- compression -----------------------------------------------------------------

namespace {
[[noreturn]] void BufferTooSmall() { throw EZLibError("ZLib error: target buffer may be too small"); }

// One deflate and one inflate state per thread, reset for each call: setting a
// state up costs some 270 KB of allocation, which the compressed protocol would
// otherwise pay for every packet.
struct ThreadZStreams {
  z_stream deflater{};
  z_stream inflater{};
  bool deflaterReady = false;
  bool inflaterReady = false;
  // End is called only for a state whose init succeeded.
  ~ThreadZStreams() {
    if (deflaterReady) deflateEnd(&deflater);
    if (inflaterReady) inflateEnd(&inflater);
  }
};
thread_local ThreadZStreams tZStreams;

z_stream& ThreadDeflater() {
  ThreadZStreams& t = tZStreams;
  // A failed init leaves the ready flag clear, so the next call tries again; once the state is
  // ready, later calls reset it instead of initialising it again.
  if (!t.deflaterReady) {
    t.deflater = z_stream{};
    if (deflateInit(&t.deflater, Z_DEFAULT_COMPRESSION) != Z_OK) throw EZCompressionError("Error");
    t.deflaterReady = true;
  } else if (deflateReset(&t.deflater) != Z_OK) {
    throw EZCompressionError("Error");
  }
  return t.deflater;
}

z_stream& ThreadInflater() {
  ThreadZStreams& t = tZStreams;
  if (!t.inflaterReady) {
    t.inflater = z_stream{};
    if (inflateInit(&t.inflater) != Z_OK) throw EZDecompressionError("Error");
    t.inflaterReady = true;
  } else if (inflateReset(&t.inflater) != Z_OK) {
    throw EZDecompressionError("Error");
  }
  return t.inflater;
}
}  // namespace

void compress(void* dest, Cardinal& destLen, const void* source, Cardinal sourceLen) {
  z_stream& zs = ThreadDeflater();
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  zs.avail_in = sourceLen;
  zs.next_out = static_cast<Bytef*>(dest);
  zs.avail_out = destLen;
  // A single Z_FINISH call must finish the stream within destLen: Z_BUF_ERROR, or any result short
  // of stream end, means the output room ran out, and other negative codes are compression errors;
  // destLen is the room on entry and the bytes written on return.
  const int rc = deflate(&zs, Z_FINISH);
  if (rc == Z_BUF_ERROR) BufferTooSmall();
  if (rc < 0) throw EZCompressionError("Error");
  if (rc != Z_STREAM_END) BufferTooSmall();
  destLen = Cardinal(zs.total_out);
}

void uncompress(void* dest, Cardinal& destLen, const void* source, Cardinal sourceLen) {
  z_stream& zs = ThreadInflater();
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  zs.avail_in = sourceLen;
  zs.next_out = static_cast<Bytef*>(dest);
  zs.avail_out = destLen;
  // One call into the caller's room: corrupt input can never make it allocate more.
  const int rc = inflate(&zs, Z_FINISH);
  // With inflate, truncated input also ends short of stream end and is reported the same way as
  // too small a buffer.
  if (rc == Z_BUF_ERROR) BufferTooSmall();
  if (rc < 0) throw EZDecompressionError("Error");
  if (rc != Z_STREAM_END) BufferTooSmall();
  // Report what the stream really held: a stream shorter than the room its
  // caller expected must show as a short count, not as zero-filled content.
  destLen = Cardinal(zs.total_out);
}

// These are replaceable hooks: CheckZLib throws if either one has been cleared, and DoCompress and
// DoUncompress check them with Assert before calling.
TCompressProc CompressProc = compress;
TUncompressProc UncompressProc = uncompress;

void CheckZLib() {
  if (!CompressProc) throw Exception("Compressor function is not linked");
  if (!UncompressProc) throw Exception("Uncompressor function is not linked");
}

void DoCompress(void* dest, Cardinal& destLen, const void* source, Cardinal sourceLen) {
  Assert(CompressProc != nullptr, "Compressor function is not linked");
  CompressProc(dest, destLen, source, sourceLen);
}

void DoUncompress(void* dest, Cardinal& destLen, const void* source, Cardinal sourceLen) {
  Assert(UncompressProc != nullptr, "Uncompressor function is not linked");
  UncompressProc(dest, destLen, source, sourceLen);
}

}  // namespace varnoth
