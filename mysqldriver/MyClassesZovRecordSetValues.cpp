/*
 * Converts one column value of a fetched MySQL row into the record buffer slot of its field. The
 * value arrives either as text from a plain query or in the binary layout of a prepared statement.
 * ChooseMyValueReader picks one reader per field from its data type, the column's MySQL type and
 * whether the row is binary. Each reader takes the raw bytes and their length, writes into dest
 * and returns true; the date readers return false when a date is to be taken as NULL. Readers that
 * need memory outside the slot use the scratch: Heap for out-of-line values and Ws for UTF-16
 * conversion. ReadMyNullValue prepares the slot of a NULL instead.
 */
#include "mysqldriver/MyClassesZovRecordSetValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/CRFunctions.h"
#include "core/MemDataBlob.h"
#include "core/MemDataBlocks.h"
#include "core/MemUtils.h"
#include "net/MyCallZov.h"
#include "platform/Bcd.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/NumberFormat.h"

namespace varnoth {
namespace {

// ---- small helpers ------------------------------------------------------------------

template <class T>
void Put(Byte* dest, T v) {
  // memcpy lets dest have any alignment, which slots inside a record buffer need.
  std::memcpy(dest, &v, sizeof v);
}

// Out-of-line values keep only a pointer in the slot; the data lives in memory allocated
// elsewhere.
void PutPointer(Byte* dest, const void* p) { Put<const void*>(dest, p); }

String ValueText(const char* value, Integer len) { return String(value, size_t(len)); }

// A value's integer, kept as magnitude and sign so that all of BIGINT
// UNSIGNED and BIGINT reads without overflow.
struct TMyInt {
  UInt64 Magnitude = 0;
  bool Negative = false;
};

// Decimal text: an optional '-', then digits; reading stops at the first
// other character. Returns false when the digits exceed 64 bits.
bool ParseIntText(const char* value, Integer len, TMyInt& out) {
  // A leading '+' is accepted as well, and text with no digits reads as 0. The overflow check
  // keeps Magnitude*10+d within 64 bits: "18446744073709551615" passes, while
  // "18446744073709551616" fails on its last digit.
  Integer i = 0;
  out = {};
  if (i < len && (value[i] == '-' || value[i] == '+')) out.Negative = value[i++] == '-';
  for (; i < len; ++i) {
    const unsigned d = unsigned(Byte(value[i])) - unsigned('0');
    if (d > 9) break;
    if (out.Magnitude > (std::numeric_limits<UInt64>::max() - d) / 10) return false;
    out.Magnitude = out.Magnitude * 10 + d;
  }
  // "-0" reads as plain zero, so it also passes the unsigned range checks, which reject any
  // Negative value.
  if (out.Magnitude == 0) out.Negative = false;
  return true;
}

[[noreturn]] void RaiseOutOfRange(const String& text) {
  throw EConvertError("Value is out of range: " + text);
}

// The range of the field's data type; a value outside raises rather than wraps.
bool InRange(Word dataType, const TMyInt& v) {
  constexpr UInt64 i64max = UInt64(std::numeric_limits<Int64>::max());
  // The negative side allows one more. For dtInt8, magnitude 128 fits as -128 but not as +128.
  auto signedFits = [&](UInt64 maxPos) { return v.Negative ? v.Magnitude <= maxPos + 1 : v.Magnitude <= maxPos; };
  auto unsignedFits = [&](UInt64 max) { return !v.Negative && v.Magnitude <= max; };
  switch (dataType) {
    case dtInt8: return signedFits(127);
    case dtInt16: return signedFits(32767);
    case dtInt32: return signedFits(2147483647u);
    case dtInt64: return signedFits(i64max);
    case dtUInt8: return unsignedFits(255);
    case dtUInt16: return unsignedFits(65535);
    case dtUInt32: return unsignedFits(4294967295u);
    case dtUInt64: return unsignedFits(std::numeric_limits<UInt64>::max());
    // Other types, dtBoolean among them, are not range checked.
    default: return true;
  }
}

// Little-endian, as wide as the field's buffer.
void PutBySize(Byte* dest, Integer size, UInt64 bits) {
  // Any size other than 1, 2 or 4 writes 8 bytes.
  switch (size) {
    case 1: Put<std::uint8_t>(dest, std::uint8_t(bits)); break;
    case 2: Put<std::uint16_t>(dest, std::uint16_t(bits)); break;
    case 4: Put<std::uint32_t>(dest, std::uint32_t(bits)); break;
    default: Put<UInt64>(dest, bits); break;
  }
}

// A boolean takes a 16-bit slot: -1 for true, 0 for false.
void PutBoolean(Byte* dest, bool v) { Put<std::int16_t>(dest, v ? std::int16_t(-1) : std::int16_t(0)); }

void PutInt(const TMyFieldReader& f, const TMyInt& v, Byte* dest, const char* text, Integer textLen) {
  // These are the two's-complement bits of the value, so -5 becomes 0xFFFFFFFFFFFFFFFB. PutBySize
  // then keeps only as many low bytes as the slot holds. A boolean is true when the low byte is
  // nonzero.
  const UInt64 bits = v.Negative ? UInt64(0) - v.Magnitude : v.Magnitude;
  if (f.DataType == dtBoolean) return PutBoolean(dest, (bits & 0xFF) != 0);
  if (!InRange(f.DataType, v)) RaiseOutOfRange(ValueText(text, textLen));
  PutBySize(dest, f.Size, bits);
}

// ---- strings and bytes ------------------------------------------------------------

// UTF-8 is cut before the character that would not fit whole.
Integer CutAtCharacter(const char* value, Integer n, Integer len) {
  // n is the byte count that fits; when all bytes fit, nothing is cut. Otherwise n backs off over
  // continuation bytes (10xxxxxx) to a lead byte. For example, "aé" (61 C3 A9) with room for 2
  // backs from A9 to 1 and keeps only "a".
  if (n >= len) return len;
  while (n > 0 && (Byte(value[n]) & 0xC0) == 0x80) --n;
  return n;
}

bool ReadString(const TMyFieldReader& f, const char* value, Integer len, Byte* dest, TMyReadScratch&) {
  // At most f.Length bytes are copied, and the terminator after them needs one more byte of slot.
  Integer n = len < f.Length ? len : f.Length;
  if (f.UseUnicode) n = CutAtCharacter(value, n, len);
  if (n > 0) std::memcpy(dest, value, size_t(n));  // an empty value may come without bytes
  dest[n] = 0;
  return true;
}

bool ReadExtString(const TMyFieldReader& f, const char* value, Integer len, Byte* dest, TMyReadScratch& s) {
  (void)f;
  // The whole value is copied, with no f.Length limit, to scratch heap memory. The slot holds only
  // a pointer to it.
  auto* buf = static_cast<char*>(s.Heap->NewBuf(len + 1));
  if (len > 0) std::memcpy(buf, value, size_t(len));  // an empty value may come without bytes
  buf[len] = 0;
  PutPointer(dest, buf);
  return true;
}

bool ReadWideString(const TMyFieldReader& f, const char* value, Integer len, Byte* dest, TMyReadScratch& s) {
  // Utf8ToUnicode never leaves half a surrogate pair and always terminates.
  const Cardinal room = Cardinal(f.Length) + 1;
  if (s.Ws.size() < room) s.Ws.resize(room);
  Cardinal written = len > 0 ? Utf8ToUnicode(s.Ws.data(), room, value, Cardinal(len)) : 0;
  if (written == 0) s.Ws[0] = 0, written = 1;
  std::memcpy(dest, s.Ws.data(), written * sizeof(WideChar));
  return true;
}

bool ReadExtWideString(const TMyFieldReader&, const char* value, Integer len, Byte* dest, TMyReadScratch& s) {
  // A UTF-8 value of len bytes never needs more than len UTF-16 units, so len+1 leaves room for
  // the terminator.
  const Cardinal room = Cardinal(len) + 1;
  if (s.Ws.size() < room) s.Ws.resize(room);
  Cardinal written = len > 0 ? Utf8ToUnicode(s.Ws.data(), room, value, Cardinal(len)) : 0;
  if (written == 0) s.Ws[0] = 0, written = 1;
  void* buf = s.Heap->NewBuf(Integer(written * sizeof(WideChar)));
  std::memcpy(buf, s.Ws.data(), written * sizeof(WideChar));
  PutPointer(dest, buf);
  return true;
}

bool ReadBytes(const TMyFieldReader& f, const char* value, Integer len, Byte* dest, TMyReadScratch&) {
  const Integer n = len < f.Length ? len : f.Length;
  if (n > 0) std::memcpy(dest, value, size_t(n));
  // The rest of the f.Length+1 bytes is zero-filled, so a short value leaves no bytes behind from
  // a previous row.
  std::memset(dest + n, 0, size_t(f.Length + 1 - n));
  return true;
}

bool ReadVarBytes(const TMyFieldReader& f, const char* value, Integer len, Byte* dest, TMyReadScratch&) {
  const Integer n = len < f.Length ? len : f.Length;
  // The layout is a Word length prefix followed by the bytes, cut to f.Length.
  Put<Word>(dest, Word(n));
  if (n > 0) std::memcpy(dest + sizeof(Word), value, size_t(n));
  return true;
}

bool ReadExtVarBytes(const TMyFieldReader&, const char* value, Integer len, Byte* dest, TMyReadScratch& s) {
  // Values are capped at 0xFFFF bytes because the length prefix is a Word.
  const Integer n = len < 0xFFFF ? len : 0xFFFF;
  auto* buf = static_cast<Byte*>(s.Heap->NewBuf(n + Integer(sizeof(Word))));
  Put<Word>(buf, Word(n));
  if (n > 0) std::memcpy(buf + sizeof(Word), value, size_t(n));
  PutPointer(dest, buf);
  return true;
}

TBlob* BlobAt(const TMyFieldReader& f, Byte* dest) {
  // An existing blob in the slot is reused. Otherwise a new one is made, compressed when
  // CompressBlob is nonzero, and its GC handle is stored in the slot.
  if (TBlob* blob = SlotBlob(dest)) return blob;
  const bool unicode = f.DataType == dtWideMemo;
  TBlob* blob = f.CompressBlob != 0 ? new TCompressedBlob(unicode) : new TBlob(unicode);
  blob->EnableRollback();
  PutPointer(dest, blob->GetGCHandle());
  return blob;
}

bool ReadBlob(const TMyFieldReader& f, const char* value, Integer len, Byte* dest, TMyReadScratch& s) {
  TBlob* blob = SlotBlob(dest);
  // An existing blob's own Unicode setting wins over the field's data type.
  const bool unicode = blob ? blob->IsUnicode() : f.DataType == dtWideMemo;
  const void* content = value;
  Cardinal count = len > 0 ? Cardinal(len) : 0;
  if (count > 0 && unicode && f.UseUnicode) {
    // Never more UTF-16 units than UTF-8 bytes. Counted without a terminator:
    // one would take a NUL that ends the text for itself.
    if (s.Ws.size() < count) s.Ws.resize(count);
    const int units = MultiByteToWideChar(CP_UTF8, value, int(count), s.Ws.data(), int(count));
    content = s.Ws.data();
    // count changes from UTF-8 bytes to the UTF-16 units produced times sizeof(WideChar); a failed
    // conversion gives 0.
    count = units > 0 ? Cardinal(units) * Cardinal(sizeof(WideChar)) : 0;
  }
  const bool created = blob == nullptr;
  if (created) {
    // The value's length is known: the blob's data and its first piece take
    // one allocation.
    if (count == 0)
      blob = f.CompressBlob != 0 ? new TCompressedBlob(unicode) : new TBlob(unicode);
    else if (f.CompressBlob != 0)
      blob = TCompressedBlob::WithRoom(unicode, Integer(std::min<Cardinal>(count, Cardinal(DefaultPieceSize))));
    else
      blob = TBlob::WithRoom(unicode, Integer(std::min<Cardinal>(count, Cardinal(DefaultPieceSize))));
    PutPointer(dest, blob->GetGCHandle());
  }
  // A fetched value is no change: the rollback copy stays as it was.
  blob->FNeedRollback = false;
  try {
    // A reused blob is cleared first, so a shorter value leaves none of the old content behind.
    if (!created) blob->Clear();
    if (count > 0) blob->Write(0, count, content);
    // A new blob made with CompressBlob 0 needs no check. Any other blob goes to SetCompressed
    // only if it really is a TCompressedBlob, and CompressBlob 1 or 3 asks for compression.
    if (auto* compressed = created && f.CompressBlob == 0 ? nullptr : dynamic_cast<TCompressedBlob*>(blob)) {
      // A stream that does not decompress is an error, not NULL: a NULL would
      // be written back over the stored data by the next save.
      const bool compress = f.CompressBlob == 1 || f.CompressBlob == 3;
      try {
        compressed->SetCompressed(compress);
      } catch (const Exception&) {
        blob->Clear();
        throw Exception("Invalid compressed blob data");
      }
    }
  } catch (...) {
    blob->EnableRollback();
    throw;
  }
  blob->EnableRollback();
  return true;
}

// ---- integers -------------------------------------------------------------------------

bool ReadIntText(const TMyFieldReader& f, const char* value, Integer len, Byte* dest, TMyReadScratch&) {
  TMyInt v;
  if (!ParseIntText(value, len, v)) RaiseOutOfRange(ValueText(value, len));
  PutInt(f, v, dest, value, len);
  return true;
}

bool ReadIntBin(const TMyFieldReader& f, const char* value, Integer len, Byte* dest, TMyReadScratch&) {
  UInt64 bits = 0;
  Int64 sbits = 0;
  switch (len) {
    // The length gives the width. bits is zero-extended and sbits is sign-extended, and IsUnsigned
    // picks between them. A byte 0xFF reads as 255 unsigned, or as -1 (Negative, magnitude 1)
    // signed.
    case 1: bits = Byte(value[0]); sbits = std::int8_t(value[0]); break;
    case 2: { std::uint16_t x; std::memcpy(&x, value, 2); bits = x; sbits = std::int16_t(x); break; }
    case 4: { std::uint32_t x; std::memcpy(&x, value, 4); bits = x; sbits = std::int32_t(x); break; }
    case 8: { UInt64 x; std::memcpy(&x, value, 8); bits = x; sbits = Int64(x); break; }
    default: Assert(false, "Invalid integer value length"); return false;
  }
  TMyInt v;
  if (f.IsUnsigned || sbits >= 0) {
    v.Magnitude = f.IsUnsigned ? bits : UInt64(sbits);
  } else {
    v.Negative = true;
    // Negating in unsigned arithmetic gives the magnitude even for the smallest Int64, which
    // yields 2^63.
    v.Magnitude = UInt64(0) - UInt64(sbits);
  }
  if (f.DataType == dtBoolean) return PutBoolean(dest, (bits & 0xFF) != 0), true;
  // No text exists for a binary value, so the message text is built from the parsed value.
  if (!InRange(f.DataType, v)) RaiseOutOfRange(v.Negative ? "-" + std::to_string(v.Magnitude) : std::to_string(v.Magnitude));
  PutBySize(dest, f.Size, v.Negative ? UInt64(0) - v.Magnitude : v.Magnitude);
  return true;
}

bool ReadBit(const TMyFieldReader& f, const char* value, Integer len, Byte* dest, TMyReadScratch&) {
  // For a boolean, only the last byte counts. Otherwise the bytes are combined most significant
  // first: 0x01 0x02 gives 258.
  if (f.DataType == dtBoolean) return PutBoolean(dest, len > 0 && value[len - 1] != 0), true;
  UInt64 bits = 0;
  for (Integer i = 0; i < len; ++i) bits = (bits << 8) | Byte(value[i]);
  PutBySize(dest, f.Size, bits);
  return true;
}

// ---- floats ---------------------------------------------------------------------------

void PutFloat(const TMyFieldReader& f, double v, Byte* dest) {
  if (f.DataType == dtSingle) {
    // A dtSingle field narrows the value to float; all others store a double.
    Put<float>(dest, float(v));
  } else {
    Put<double>(dest, v);
  }
}

bool ReadFloatText(const TMyFieldReader& f, const char* value, Integer len, Byte* dest, TMyReadScratch&) {
  PutFloat(f, MyTextToFloat(value, len), dest);
  return true;
}

bool ReadFloatBin(const TMyFieldReader& f, const char* value, Integer len, Byte* dest, TMyReadScratch&) {
  double v;
  // Any length other than 4 must be 8, the width of a double.
  if (len == 4) {
    float x;
    std::memcpy(&x, value, 4);
    v = x;
  } else {
    Assert(len == 8, "Invalid float value length");
    std::memcpy(&v, value, 8);
  }
  PutFloat(f, v, dest);
  return true;
}

// ---- decimals ---------------------------------------------------------------------------

bool ReadBCD(const TMyFieldReader&, const char* value, Integer len, Byte* dest, TMyReadScratch&) {
  // The text is parsed with the invariant settings, not the user's locale.
  const Currency c = StrToCurr(ValueText(value, len), TFormatSettings::Invariant());
  Put<Int64>(dest, c.Raw());
  return true;
}

// DECIMAL(65,30) has one digit more than a packed decimal holds: surplus
// fraction digits are cut from the text first, as the normalisation would.
bool ReadFmtBCD(const TMyFieldReader& f, const char* value, Integer len, Byte* dest, TMyReadScratch&) {
  // The scan finds the point and counts integer digits from the first nonzero digit, so leading
  // zeros do not count.
  Integer point = len, intDigits = 0, firstDigit = -1;
  for (Integer i = 0; i < len; ++i) {
    if (value[i] == '.') {
      point = i;
      break;
    }
    if (value[i] >= '1' && value[i] <= '9' && firstDigit < 0) firstDigit = i;
    if (firstDigit >= 0) ++intDigits;
  }
  Integer scale = f.Scale;
  // scale shrinks so that intDigits plus scale fits in f.Length. For example, Length 65, Scale 30
  // and 36 integer digits give scale 29, and the text keeps 29 fraction digits.
  if (f.Length - intDigits < scale) scale = f.Length - intDigits > 0 ? f.Length - intDigits : 0;
  Integer keep = len;
  // With scale 0 the point itself is dropped too.
  if (point < len && len - point - 1 > scale) keep = scale > 0 ? point + 1 + scale : point;
  const TBcd in = StrToBcd(ValueText(value, keep), TFormatSettings::Invariant());
  TBcd out;
  // A value NormalizeBcd cannot fit into f.Length and the scale raises.
  if (!NormalizeBcd(in, out, Word(f.Length), Word(scale))) throw EBcdOverflowException("BCD overflow");
  std::memcpy(dest, &out, sizeof out);
  return true;
}

// ---- dates --------------------------------------------------------------------------------

// count digits at value[pos..]; the caller has checked they lie inside the value.
unsigned DigitsAt(const char* value, Integer pos, Integer count) {
  unsigned v = 0;
  // Digits are read by position: DigitsAt("1999", 0, 4) is 1999.
  for (Integer i = 0; i < count; ++i) v = v * 10 + (unsigned(Byte(value[pos + i])) - unsigned('0')) % 256;
  return v;
}

// Two-digit years 00 to 69 fall in the 2000s and 70 to 99 in the 1900s: 69 gives 2069, and 70
// gives 1970.
Word Year2(unsigned yy) { return Word(yy < 70 ? 2000 + yy : 1900 + yy); }

// At most min(Scale, 6) fraction digits, of those present from pos; as milliseconds.
Word FractionMs(const TMyFieldReader& f, const char* value, Integer len, Integer pos) {
  Integer digits = f.Scale < 6 ? f.Scale : 6;
  if (len - pos < digits) digits = len - pos;
  if (digits <= 0) return 0;
  unsigned us = 0;
  Integer i = 0;
  for (; i < digits; ++i) {
    const unsigned d = unsigned(Byte(value[pos + i])) - unsigned('0');
    if (d > 9) break;
    us = us * 10 + d;
  }
  // Digits are padded to microseconds, then truncated to milliseconds. With Scale 3, ".5" gives
  // 500000 us, which is 500 ms; with Scale 6, ".123456" gives 123 ms.
  for (; i < 6; ++i) us *= 10;
  return Word(us / 1000);
}

void SaveMaxTimestamp(const TMyFieldReader& f, double v) {
  // The largest timestamp read is kept, but only when the field offers a place for it.
  if (f.MaxTimestamp && v > *f.MaxTimestamp) *f.MaxTimestamp = v;
}

double TextTime(const TMyFieldReader& f, const char* value, Integer len) {
  Integer i = 0;
  const bool negative = len > 0 && value[0] == '-';
  if (negative) ++i;
  UInt64 hours = 0;
  // Hours may have any number of digits until they reach 1000; after that, one more digit raises.
  // A non-digit before the colon raises too.
  for (; i < len && value[i] != ':'; ++i) {
    if (hours >= 1000) throw EConvertError("Wrong time format at field " + f.FieldName);
    const unsigned d = unsigned(Byte(value[i])) - unsigned('0');
    if (d > 9) throw EConvertError("Wrong time format at field " + f.FieldName);
    hours = hours * 10 + d;
  }
  unsigned minutes = 0, seconds = 0;
  Word ms = 0;
  // Minutes and seconds sit 1 and 4 characters after the colon, and missing parts stay 0. A
  // fraction is read only when '.' follows the seconds and at least one character comes after it.
  if (i + 3 <= len) minutes = DigitsAt(value, i + 1, 2);
  if (i + 6 <= len) seconds = DigitsAt(value, i + 4, 2);
  if (i + 7 < len && value[i + 6] == '.') ms = FractionMs(f, value, len, i + 7);
  // The result is a fraction of a day: "-01:30:00" is 5400000 ms / 86400000, which gives -0.0625.
  double v = double(hours * 3600000 + UInt64(minutes) * 60000 + UInt64(seconds) * 1000 + ms) / 86400000.0;
  return negative ? -v : v;
}

double TextDateTime(const TMyFieldReader& f, const char* v, Integer len, bool& ok) {
  unsigned y = 0, mo = 1, d = 1, h = 0, mi = 0, s = 0;
  Word ms = 0;
  bool withTime = true;
  // The length picks the layout. Lengths 2 to 14 are compact digit forms without separators;
  // "991231" is the date 1999-12-31. Lengths 19 and 21 to 26 are "YYYY-MM-DD HH:MM:SS" with an
  // optional fraction.
  switch (len) {
    case 2: y = Year2(DigitsAt(v, 0, 2)); withTime = false; break;
    case 4: y = Year2(DigitsAt(v, 0, 2)); mo = DigitsAt(v, 2, 2); withTime = false; break;
    case 6: y = Year2(DigitsAt(v, 0, 2)); mo = DigitsAt(v, 2, 2); d = DigitsAt(v, 4, 2); withTime = false; break;
    case 8: y = DigitsAt(v, 0, 4); mo = DigitsAt(v, 4, 2); d = DigitsAt(v, 6, 2); withTime = false; break;
    case 10:
    case 12:
      y = Year2(DigitsAt(v, 0, 2)); mo = DigitsAt(v, 2, 2); d = DigitsAt(v, 4, 2);
      h = DigitsAt(v, 6, 2); mi = DigitsAt(v, 8, 2); s = len == 12 ? DigitsAt(v, 10, 2) : 0;
      break;
    case 14:
      y = DigitsAt(v, 0, 4); mo = DigitsAt(v, 4, 2); d = DigitsAt(v, 6, 2);
      h = DigitsAt(v, 8, 2); mi = DigitsAt(v, 10, 2); s = DigitsAt(v, 12, 2);
      break;
    default:
      if (len != 19 && (len < 21 || len > 26))
        throw EConvertError("Invalid FIELD_TYPE_TIMESTAMP Field.Length (" + std::to_string(f.Length) + ")");
      y = DigitsAt(v, 0, 4); mo = DigitsAt(v, 5, 2); d = DigitsAt(v, 8, 2);
      h = DigitsAt(v, 11, 2); mi = DigitsAt(v, 14, 2); s = DigitsAt(v, 17, 2);
      if (len > 20) ms = FractionMs(f, v, len, 20);
      break;
  }
  TDateTime result = 0;
  // ok is false whenever encoding fails. Only valid TIMESTAMP values update the maximum timestamp.
  ok = withTime ? TryEncodeDateTime(Word(y), Word(mo), Word(d), Word(h), Word(mi), Word(s), ms, result)
                : TryEncodeDate(Word(y), Word(mo), Word(d), result);
  if (ok && f.MySQLType == MYSQL_TYPE_TIMESTAMP) SaveMaxTimestamp(f, result);
  return result;
}

bool PutDate(const TMyFieldReader& f, double v, bool ok, Byte* dest) {
  // A valid date is stored, except that a 0.0 value becomes NULL under NullForZeroVantorDate. An
  // invalid date becomes NULL under NullForZeroDate, or is stored as MyZeroDate otherwise.
  if (ok) {
    if (f.NullForZeroVantorDate && v == 0.0) return false;
    Put<double>(dest, v);
    return true;
  }
  if (f.NullForZeroDate) return false;
  Put<double>(dest, MyZeroDate);
  return true;
}

bool ReadDateText(const TMyFieldReader& f, const char* value, Integer len, Byte* dest, TMyReadScratch&) {
  bool ok = false;
  const double v = MyTextToDateTime(f, value, len, ok);
  return PutDate(f, v, ok, dest);
}

bool ReadDateBin(const TMyFieldReader& f, const char* value, Integer len, Byte* dest, TMyReadScratch&) {
  bool ok = false;
  const double v = MyBinToDateTime(f, value, len, ok);
  return PutDate(f, v, ok, dest);
}

// ---- binary values into text fields ----------------------------------------------------

// A number or date of a binary row written as the server would write it in a
// text row, so that a text field of a prepared statement holds the same text.
Integer BinaryAsText(const TMyFieldReader& f, const char* v, Integer len, char (&out)[64]) {
  // Binary dates are laid out as a 2-byte little-endian year, month and day, then optional hour,
  // minute and second and a 4-byte microsecond count: lengths 0, 4, 7 or 11. Binary times are laid
  // out as a sign byte, 4-byte days, hour, minute, second and optional microseconds: lengths 0, 8
  // or 12.
  auto b = [&](Integer i) { return unsigned(Byte(v[i])); };
  auto u32 = [&](Integer i) {
    std::uint32_t x;
    std::memcpy(&x, v + i, 4);
    return x;
  };
  char* const end = out + sizeof out;
  char* p = out;
  auto fraction = [&](std::uint32_t us) {
    // Decimals from 1 to 6 give that many fraction digits; otherwise 6 digits are written, but
    // only for nonzero microseconds. For example, 5000 us with Decimals 3 gives ".005".
    const Integer digits = f.Decimals > 0 && f.Decimals <= 6 ? f.Decimals : (us != 0 ? 6 : 0);
    if (digits == 0) return;
    char six[7];
    std::snprintf(six, sizeof six, "%06u", unsigned(us % 1000000));
    *p++ = '.';
    for (Integer i = 0; i < digits; ++i) *p++ = six[i];
  };
  switch (f.MySQLType) {
    case MYSQL_TYPE_FLOAT: {
      Assert(len == 4, "Invalid float value length");
      float x;
      std::memcpy(&x, v, 4);
      // to_chars without a precision writes the shortest text that reads back as the same value.
      return Integer(std::to_chars(out, end, x).ptr - out);
    }
    case MYSQL_TYPE_DOUBLE: {
      Assert(len == 8, "Invalid float value length");
      double x;
      std::memcpy(&x, v, 8);
      return Integer(std::to_chars(out, end, x).ptr - out);
    }
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: {
      if (len != 0 && len != 4 && len != 7 && len != 11)
        throw EConvertError("Invalid FIELD_TYPE_DATETIME Length = " + std::to_string(len));
      const unsigned year = len ? b(0) | (b(1) << 8) : 0, month = len ? b(2) : 0, day = len ? b(3) : 0;
      p += std::snprintf(p, 16, "%04u-%02u-%02u", year, month, day);
      if (f.MySQLType != MYSQL_TYPE_DATE) {
        p += std::snprintf(p, 16, " %02u:%02u:%02u", len >= 7 ? b(4) : 0, len >= 7 ? b(5) : 0, len >= 7 ? b(6) : 0);
        fraction(len == 11 ? u32(7) : 0);
      }
      return Integer(p - out);
    }
    case MYSQL_TYPE_TIME: {
      if (len != 0 && len != 8 && len != 12) {
        Assert(false, "Error ConvertToDateTimePrep function Length = " + std::to_string(len));
        return 0;
      }
      // Days fold into hours: 1 day and hour 2 give 26 hours.
      const UInt64 hours = len ? UInt64(u32(1)) * 24 + b(5) : 0;
      p += std::snprintf(p, 32, "%s%02llu:%02u:%02u", len && b(0) == 1 ? "-" : "", static_cast<unsigned long long>(hours),
                         len ? b(6) : 0, len ? b(7) : 0);
      fraction(len == 12 ? u32(8) : 0);
      return Integer(p - out);
    }
    default: {
      // Integers, YEAR included, by the column's sign.
      Int64 s = 0;
      UInt64 u = 0;
      switch (len) {
        case 1: u = b(0); s = std::int8_t(b(0)); break;
        case 2: { std::uint16_t x; std::memcpy(&x, v, 2); u = x; s = std::int16_t(x); break; }
        case 4: { std::uint32_t x; std::memcpy(&x, v, 4); u = x; s = std::int32_t(x); break; }
        case 8: { std::memcpy(&u, v, 8); s = Int64(u); break; }
        default: Assert(false, "Invalid integer value length"); return 0;
      }
      // The column's sign decides whether the bits print as signed or unsigned.
      return Integer((f.IsUnsigned ? std::to_chars(out, end, u) : std::to_chars(out, end, s)).ptr - out);
    }
  }
}

template <TMyValueReadProc Text>
bool ReadBinaryAsText(const TMyFieldReader& f, const char* value, Integer len, Byte* dest, TMyReadScratch& s) {
  char text[64];
  // The text lives only on this stack, so each text reader either copies it into the slot or
  // copies it to the heap.
  const Integer n = BinaryAsText(f, value, len, text);
  return Text(f, text, n, dest, s);
}

// Column types whose binary row value is not already text.
bool BinaryEncoded(Byte t) {
  switch (t) {
    case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_LONG: case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24: case MYSQL_TYPE_YEAR: case MYSQL_TYPE_FLOAT: case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_DATE: case MYSQL_TYPE_TIME: case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_TIMESTAMP: return true;
    default: return false;
  }
}

}  // namespace

// The mantissa is checked first: digits with at most one point, so a second '.' raises. An
// exponent, if present, needs digits after its optional sign. The text after the sign is then
// handed whole to from_chars.
double MyTextToFloat(const char* value, Integer len) {
  // Checked as the server writes numbers, then parsed whole and correctly
  // rounded; the locale plays no part.
  Integer i = 0;
  bool negative = false;
  if (i < len && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
  const Integer mantissaStart = i;
  bool point = false, anyDigit = false;
  Integer intDigits = 0, fracZeros = 0;
  bool leading = true;
  for (; i < len && value[i] != 'e' && value[i] != 'E'; ++i) {
    const char c = value[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') throw EConvertError("'" + ValueText(value, len) + "' is not a valid floating point value");
    anyDigit = true;
    if (c != '0') leading = false;
    if (!point && !leading) ++intDigits;
    if (point && leading) ++fracZeros;
  }
  const Integer mantissaEnd = i;
  Int64 exponent = 0;
  if (i < len) {
    const Integer expStart = ++i;
    bool expNegative = false;
    if (i < len && (value[i] == '-' || value[i] == '+')) expNegative = value[i++] == '-';
    if (i == len) throw EConvertError("'" + ValueText(value + expStart, len - expStart) + "' is not a valid integer value");
    for (; i < len; ++i) {
      const unsigned d = unsigned(Byte(value[i])) - unsigned('0');
      if (d > 9) throw EConvertError("'" + ValueText(value + expStart, len - expStart) + "' is not a valid integer value");
      // The exponent stops growing at about 1e8, which is already far beyond the range of a
      // double, so accumulating it cannot overflow.
      if (exponent < 100000000) exponent = exponent * 10 + d;
    }
    if (expNegative) exponent = -exponent;
  }
  // Text with no mantissa digit, such as "", "-" or ".", reads as a zero carrying the sign.
  if (!anyDigit) return negative ? -0.0 : 0.0;
  double v = 0;
  const auto r = std::from_chars(value + mantissaStart, value + len, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // On overflow, the decimal magnitude picks the result. "1e400" gives 1 + 400 > 0, so infinity.
    // "0.0001e-400" gives -3 - 400 < 0, so 0.
    const Int64 magnitude = (intDigits > 0 ? intDigits : -fracZeros) + exponent;
    v = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc() || r.ptr != value + len) {
    // A mantissa such as "." that from_chars refuses reads as the digits it has.
    (void)mantissaEnd;
    v = 0;
  }
  return negative ? -v : v;
}

double MyTextToDateTime(const TMyFieldReader& f, const char* value, Integer len, bool& ok) {
  ok = true;
  switch (f.MySQLType) {
    case MYSQL_TYPE_TIME: return TextTime(f, value, len);
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: {
      TDateTime result = 0;
      // A DATE needs at least the 10 characters of "YYYY-MM-DD"; shorter text leaves ok false.
      ok = len >= 10 && TryEncodeDate(Word(DigitsAt(value, 0, 4)), Word(DigitsAt(value, 5, 2)),
                                      Word(DigitsAt(value, 8, 2)), result);
      return result;
    }
    default: return TextDateTime(f, value, len, ok);
  }
}

double MyBinToDateTime(const TMyFieldReader& f, const char* value, Integer len, bool& ok) {
  auto b = [&](Integer i) { return unsigned(Byte(value[i])); };
  auto u32 = [&](Integer i) {
    std::uint32_t x;
    std::memcpy(&x, value + i, 4);
    return x;
  };
  ok = true;
  if (f.MySQLType == MYSQL_TYPE_TIME) {
    // Length 0 is 00:00:00, as the text form of the same value.
    if (len == 0) return 0.0;
    if (len != 8 && len != 12) {
      Assert(false, "Error ConvertToDateTimePrep function Length = " + std::to_string(len));
      return 0;
    }
    TDateTime time = 0;
    // Microseconds are truncated to milliseconds. Days are added as whole days to the time of day,
    // and sign byte 1 negates the result.
    const Word ms = len == 12 ? Word(u32(8) / 1000) : 0;
    ok = TryEncodeTime(Word(b(5)), Word(b(6)), Word(b(7)), ms, time);
    const double v = double(u32(1)) + time;
    return b(0) == 1 ? -v : v;
  }
  // An empty binary date reads as invalid, so PutDate treats it as a zero date.
  if (len == 0) {
    ok = false;
    return 0;
  }
  if (len != 4 && len != 7 && len != 11)
    throw EConvertError("Invalid FIELD_TYPE_DATETIME Length = " + std::to_string(len));
  const Word year = Word(b(0) | (b(1) << 8));
  TDateTime result = 0;
  if (len == 4) {
    ok = TryEncodeDate(year, Word(b(2)), Word(b(3)), result);
  } else {
    const Word ms = len == 11 ? Word(u32(7) / 1000) : 0;
    ok = TryEncodeDateTime(year, Word(b(2)), Word(b(3)), Word(b(4)), Word(b(5)), Word(b(6)), ms, result);
  }
  if (ok && f.MySQLType == MYSQL_TYPE_TIMESTAMP) SaveMaxTimestamp(f, result);
  return result;
}

TMyValueReadProc ChooseMyValueReader(const TMyFieldReader& f) {
  // A binary number or date bound for a string field is first rendered as text and then read by
  // the matching text reader.
  if (f.Prepared && BinaryEncoded(f.MySQLType)) {
    switch (f.DataType) {
      case dtString: return ReadBinaryAsText<ReadString>;
      case dtExtString: return ReadBinaryAsText<ReadExtString>;
      case dtWideString: return ReadBinaryAsText<ReadWideString>;
      case dtExtWideString: return ReadBinaryAsText<ReadExtWideString>;
      default: break;
    }
  }
  switch (f.DataType) {
    case dtString: return ReadString;
    case dtExtString: return ReadExtString;
    case dtWideString: return ReadWideString;
    case dtExtWideString: return ReadExtWideString;
    case dtBytes: return ReadBytes;
    case dtVarBytes: return ReadVarBytes;
    case dtExtVarBytes: return ReadExtVarBytes;
    case dtBlob:
    case dtMemo:
    case dtWideMemo: return ReadBlob;
    case dtInt8: case dtInt16: case dtInt32: case dtInt64:
    case dtUInt8: case dtUInt16: case dtUInt32: case dtUInt64:
    case dtBoolean:
      // BIT columns are read by byte value, whether the row is text or binary.
      if (f.MySQLType == MYSQL_TYPE_BIT) return ReadBit;
      return f.Prepared ? ReadIntBin : ReadIntText;
    case dtSingle:
    case dtFloat:
      // Only FLOAT and DOUBLE columns arrive as binary floats; any other column type is read as
      // text.
      if (f.Prepared && (f.MySQLType == MYSQL_TYPE_FLOAT || f.MySQLType == MYSQL_TYPE_DOUBLE)) return ReadFloatBin;
      return ReadFloatText;
    case dtBCD: return ReadBCD;
    case dtFMTBCD: return ReadFmtBCD;
    case dtDate:
    case dtTime:
    case dtDateTime:
      // NEWDATE is read as text even in a prepared row.
      return f.Prepared && f.MySQLType != MYSQL_TYPE_NEWDATE ? ReadDateBin : ReadDateText;
    default:
      throw EAssertionFailed("Unexpected data type " + std::to_string(f.DataType) + " of field " + f.FieldName);
  }
}

// Pointer slots are cleared to nullptr, and blob slots get a blob if they have none. Fixed-size
// slots are left untouched.
void ReadMyNullValue(const TMyFieldReader& f, Byte* dest) {
  switch (f.DataType) {
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes: PutPointer(dest, nullptr); break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo: BlobAt(f, dest); break;
    default: break;
  }
}

}  // namespace varnoth
