/*
 * Finds where each column value of a received row packet lies, without copying, and records NULL
 * or offset and length in a TMySqlBind. DecodeTextRow reads every column as a length-encoded
 * value. DecodeBinaryRow first reads the NULL bitmap, then reads each non-NULL column either as a
 * fixed-size field chosen by its type or as a length-encoded value. Both stop at the first column
 * that does not decode and return its status; binds already filled stay as written.
 */
#include "net/MySqlBindZov.h"

#include "net/MySqlNetZov.h"

namespace varnoth {

namespace {

// A length-encoded value at r; the 8-byte form keeps its low 4 bytes as the
// wire format does, and a length that does not fit the packet is refused.
TRowDecode LenEncValue(TMySqlWireReader& r, TMySqlBind& b) {
  // At least the prefix byte must be present before it is inspected.
  if (r.Left() == 0) return TRowDecode::Truncated;
  // A leading 0xFF cannot start a value, so it is reported as a bad prefix rather than a short
  // packet.
  if (*r.Here() == 0xFF) return TRowDecode::BadPrefix;
  Int64 len;
  if (!r.LenEnc(len)) return TRowDecode::Truncated;
  if (len == NULL_LENGTH) {
    b = {true, 0, 0};
    return TRowDecode::Ok;
  }
  // Only the low 32 bits are kept, so an 8-byte length of 0x1_00000010 becomes 16.
  const UInt64 length = UInt64(len) & 0xFFFFFFFFu;
  // The 0x7FFFFFFF limit keeps the length representable as Integer in the bind.
  if (length > r.Left() || length > 0x7FFFFFFF) return TRowDecode::Truncated;
  // The offset is where the value starts, taken after the length prefix was consumed.
  b = {false, Integer(r.Pos()), Integer(length)};
  r.Skip(size_t(length));
  return TRowDecode::Ok;
}

size_t FixedSize(Byte type) {
  switch (type) {
    case MYSQL_TYPE_TINY: return 1;
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_YEAR: return 2;
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_INT24: return 4;
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_LONGLONG: return 8;
    default: return 0;
  }
}

}  // namespace

// binds must hold at least count entries; the row bytes are read only within n.
TRowDecode DecodeTextRow(const Byte* p, size_t n, TMySqlBind* binds, size_t count) {
  TMySqlWireReader r(p, n);
  for (size_t i = 0; i < count; ++i) {
    const TRowDecode d = LenEncValue(r, binds[i]);
    if (d != TRowDecode::Ok) return d;
  }
  return TRowDecode::Ok;
}

TRowDecode DecodeBinaryRow(const Byte* p, size_t n, const TMySqlFieldInfo* fields, TMySqlBind* binds,
                           size_t count) {
  // The bitmap has two extra leading bits, so 7 columns need (7 + 9) / 8 = 2 bytes.
  const size_t bitmapLen = (count + 9) / 8;
  // Reading starts at offset 1, past the packet's header byte.
  TMySqlWireReader r(p, n, 1);
  if (n < 1 + bitmapLen) return TRowDecode::Truncated;
  r.Skip(bitmapLen);
  size_t byteIndex = 1;
  // Column 0 is bit 2 of p[1]. With 7 columns, columns 0 to 5 use bits 2 to 7 of p[1], and column
  // 6 uses bit 0 of p[2].
  unsigned mask = 4;
  for (size_t i = 0; i < count; ++i) {
    if (p[byteIndex] & mask) {
      binds[i] = {true, 0, 0};
    } else if (const size_t size = FixedSize(fields[i].MyType); size > 0) {
      if (r.Left() < size) return TRowDecode::Truncated;
      binds[i] = {false, Integer(r.Pos()), Integer(size)};
      r.Skip(size);
    } else {
      const TRowDecode d = LenEncValue(r, binds[i]);
      if (d != TRowDecode::Ok) return d;
    }
    mask <<= 1;
    // After bit 7 the mask wraps to bit 0 of the next bitmap byte.
    if (mask > 0x80) {
      mask = 1;
      ++byteIndex;
    }
  }
  return TRowDecode::Ok;
}

}  // namespace varnoth
