/*
 * Collects free helpers that share no state: counting the significant and fraction digits of a BCD
 * value, parsing GUID and unsigned 64-bit text, converting between UTF-16 and UTF-8 in
 * caller-sized buffers with a terminator, whole-string code-page conversions and the lookup3 hash.
 * The BCD functions read digits through BcdDigit, and the fraction starts at BcdDigits minus
 * BcdPlaces. Each buffer converter calls the platform converter once, then trims or terminates the
 * output in place. StrToUInt64 wraps TryStrToUInt64 and throws where it fails.
 */
#include "core/CRFunctions.h"

#include "platform/CodePages.h"

namespace varnoth {

// ---- BCD digit counts ---------------------------------------------------------
namespace {
// Caps the digit count at 64, so every index passed to BcdDigit stays below 64.
inline int BcdDigits(const TBcd& bcd) { return bcd.Precision > 64 ? 64 : bcd.Precision; }
// Index of the first fraction digit: Precision 10 with 2 places gives 8. It is clamped to 0 when
// places exceed digits.
inline int BcdFirstFraction(const TBcd& bcd) {
  const int f = BcdDigits(bcd) - BcdPlaces(bcd);
  return f < 0 ? 0 : f;
}
}  // namespace

// Counts from the first to the last non-zero digit, so leading and trailing zeros both drop out:
// digits 0 1 2 0 0 give 2.
Integer GetBcdPrecision(const TBcd& bcd) {
  const int p = BcdDigits(bcd);
  int first = 0;
  while (first < p && BcdDigit(bcd, first) == 0) ++first;
  // All digits are zero. Returning here also keeps the next loop, which has no lower bound, from
  // running below index 0.
  if (first == p) return 0;
  int last = p - 1;
  while (BcdDigit(bcd, last) == 0) --last;
  return last - first + 1;
}

// Scans back from the last digit to the first fraction digit: 6 digits with 3 places and fraction
// digits 5 0 0 return 1 at k = 3.
Integer GetBcdScale(const TBcd& bcd) {
  const int f = BcdFirstFraction(bcd);
  for (int k = BcdDigits(bcd) - 1; k >= f; --k)
    if (BcdDigit(bcd, k) != 0) return k - f + 1;
  return 0;
}

bool IsBcdInt(const TBcd& bcd) { return GetBcdScale(bcd) == 0; }

// value is assigned only when StringToGUID succeeds, so it stays unchanged on false; exceptions
// other than EConvertError pass through.
bool TryStrToGUID(const String& s, TGUID& value) {
  try {
    value = StringToGUID(s);
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

// ---- UTF-8 into caller buffers -------------------------------------------------

Cardinal UnicodeToUtf8(char* dest, Cardinal maxDestBytes, const WideChar* source, Cardinal sourceChars) {
  if (!source) return 0;
  // The size query counts no terminator unless the source itself holds one.
  if (!dest) return Cardinal(WideCharToMultiByte(CP_UTF8, source, int(sourceChars), nullptr, 0));
  const int n = WideCharToMultiByte(CP_UTF8, source, int(sourceChars), dest, int(maxDestBytes));
  if (n <= 0) return 0;
  const Cardinal count = Cardinal(n);
  if (count > maxDestBytes) return count;
  // The source ended in a terminator that was converted, so count already includes it.
  if (dest[count - 1] == 0) return count;
  // When the buffer fills exactly, i backs up over continuation bytes (10xxxxxx) to the last lead
  // byte, which becomes the terminator: 4 bytes holding "ab" plus a two-byte character move i from
  // 3 to 2 and return 3.
  if (count == maxDestBytes) {
    // No room for the terminator: the last character gives way to it.
    Cardinal i = count - 1;
    while (i > 0 && (Byte(dest[i]) & 0xC0) == 0x80) --i;
    dest[i] = 0;
    return i + 1;
  }
  dest[count] = 0;
  return count + 1;
}

Cardinal Utf8ToUnicode(WideChar* dest, Cardinal maxDestChars, const char* source, Cardinal sourceBytes) {
  if (!source) return 0;
  // The same size query as UnicodeToUtf8, here also taken when maxDestChars is 0.
  if (!dest || maxDestChars == 0)
    return Cardinal(MultiByteToWideChar(CP_UTF8, source, int(sourceBytes), nullptr, 0));
  const int n = MultiByteToWideChar(CP_UTF8, source, int(sourceBytes), dest, int(maxDestChars));
  if (n <= 0) return Cardinal(n < 0 ? 0 : n);
  Cardinal count = Cardinal(n);
  if (count > maxDestChars || dest[count - 1] == 0) return count;
  // A low surrogate in the last slot makes i step back onto its high surrogate, so the pair goes
  // together: room for 3 holding "a" and a pair gives i = 1 and returns 2.
  if (count == maxDestChars) {
    // Never leave half a surrogate pair before the terminator.
    Cardinal i = count - 1;
    if (dest[i] >= 0xDC00 && dest[i] <= 0xDFFF && count > 1) --i;
    dest[i] = 0;
    return i + 1;
  }
  dest[count] = 0;
  return count + 1;
}

String Utf8Encode(const WideString& s) { return WideToUTF8(s); }
WideString Utf8Decode(const String& s) { return UTF8ToWide(s); }
// The ANSI conversions pass through UTF-16 in both directions.
String AnsiToUtf8(const AnsiString& s) { return WideToUTF8(AnsiToWide(s)); }
AnsiString Utf8ToAnsi(const String& s) { return WideToAnsi(UTF8ToWide(s)); }

// ---- numbers --------------------------------------------------------------------

bool TryStrToUInt64(const String& s, UInt64& value) {
  // Reset first, so failing before any digit leaves 0.
  value = 0;
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  // Only spaces are skipped (tabs are not), and only one sign is accepted.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Empty text, or a sign or prefix with no digits after it, fails.
  if (i >= s.size()) return false;
  UInt64 v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
    else {
      // An invalid character stops parsing; value holds the digits read so far, signed like a full
      // result.
      value = negative ? 0 - v : v;
      return false;
    }
    // Tested before multiplying, so v * base + d never passes 2^64 - 1: sixteen hex F digits fit
    // and a seventeenth fails, leaving value unsigned.
    if (v > (~UInt64(0) - d) / base) {
      value = v;
      return false;
    }
    v = v * base + d;
  }
  // A minus sign wraps modulo 2^64, so "-1" yields all 64 bits set.
  value = negative ? 0 - v : v;
  return true;
}

UInt64 StrToUInt64(const String& s) {
  UInt64 v;
  if (!TryStrToUInt64(s, v)) throw EConvertError("''" + s + "'' is not a valid integer value");
  return v;
}

// ---- lookup3 ---------------------------------------------------------------------

namespace {
// k must be 1 to 31, since shifting a 32-bit value by 32 is undefined; every call below passes a k
// in that range.
inline Cardinal Rot(Cardinal x, int k) { return (x << k) | (x >> (32 - k)); }
inline Cardinal Load32(const Byte* p) {
  return Cardinal(p[0]) | Cardinal(p[1]) << 8 | Cardinal(p[2]) << 16 | Cardinal(p[3]) << 24;
}
}  // namespace

Integer BobJenkinsHash(const void* data, Integer len, Integer initVal) {
  // Little-endian loads give the same words for aligned and unaligned data.
  const Byte* k = static_cast<const Byte*>(data);
  Cardinal a, b, c;
  // len, even a negative one, and initVal both seed all three words, so the same bytes with a
  // different len or initVal hash differently.
  a = b = c = 0xdeadbeefu + (Cardinal(len) << 2) + Cardinal(initVal);
  Integer length = len < 0 ? 0 : len;
  // Empty input returns the seed without the final mix.
  if (length == 0) return Integer(c);
  // Strictly more than 12, so the last block, even a full one, is left for the switch and always
  // passes through the final mix.
  while (length > 12) {
    a += Load32(k);
    b += Load32(k + 4);
    c += Load32(k + 8);
    a -= c; a ^= Rot(c, 4);  c += b;
    b -= a; b ^= Rot(a, 6);  a += c;
    c -= b; c ^= Rot(b, 8);  b += a;
    a -= c; a ^= Rot(c, 16); c += b;
    b -= a; b ^= Rot(a, 19); a += c;
    c -= b; c ^= Rot(b, 4);  b += a;
    length -= 12;
    k += 12;
  }
  // The cases fall through, adding the bytes from the highest present one down into c, b and a.
  switch (length) {
    case 12: c += Cardinal(k[11]) << 24; [[fallthrough]];
    case 11: c += Cardinal(k[10]) << 16; [[fallthrough]];
    case 10: c += Cardinal(k[9]) << 8; [[fallthrough]];
    case 9: c += k[8]; [[fallthrough]];
    case 8: b += Cardinal(k[7]) << 24; [[fallthrough]];
    case 7: b += Cardinal(k[6]) << 16; [[fallthrough]];
    case 6: b += Cardinal(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += Cardinal(k[3]) << 24; [[fallthrough]];
    case 3: a += Cardinal(k[2]) << 16; [[fallthrough]];
    case 2: a += Cardinal(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    default: break;
  }
  c ^= b; c -= Rot(b, 14);
  a ^= c; a -= Rot(c, 11);
  b ^= a; b -= Rot(a, 25);
  c ^= b; c -= Rot(b, 16);
  a ^= c; a -= Rot(c, 4);
  b ^= a; b -= Rot(a, 14);
  c ^= b; c -= Rot(b, 24);
  return Integer(c);
}

}  // namespace varnoth
