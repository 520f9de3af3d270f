/*
 * Decodes MySQL server replies from whole payloads and encodes client requests into a
 * TMySqlWriter. Decoders take a pointer and length, read either through TMySqlWireReader or at
 * fixed offsets, and answer a TMySqlDecode status instead of throwing; RaiseDecodeError and
 * RaiseServerError turn a status or an error packet into an exception. Row and column decoders
 * fill TMySqlBind entries with offsets into the payload, so their values are read back against
 * that same payload pointer. The scramble functions compute the login tokens that
 * WriteHandshakeResponse writes. WriteExecute relies on the caller keeping sentTypes between
 * executions of a statement, so parameter types are sent only when they change.
 */
#include "net/MySqlMessagesZov.h"

#include <cstring>

#include "core/CLRClasses.h"
#include "net/MySqlApiZov.h"
#include "net/MySqlErrorsZov.h"
#include "platform/CodePages.h"
#include "provider/CRHash.h"

namespace varnoth {

namespace {

// Length of the first scramble part in a greeting; Scramble41Length is the whole scramble, so the
// second part is the remaining 12 bytes.
constexpr size_t ScrambleLength = 8;
constexpr size_t Scramble41Length = 20;

// Little-endian read of up to 8 bytes with no bounds check, so callers must have checked the
// length first; for example, bytes 34 12 with bytes = 2 give 0x1234.
UInt64 LE(const Byte* p, int bytes) {
  UInt64 v = 0;
  for (int i = 0; i < bytes; ++i) v |= UInt64(p[i]) << (8 * i);
  return v;
}

// A length-encoded value at r; the 8-byte form keeps its low 4 bytes as the
// wire format does, and a length that does not fit the packet is refused.
TMySqlDecode LenEncValue(TMySqlWireReader& r, TMySqlBind& b) {
  // The emptiness check comes first so that peeking at the prefix byte stays inside the packet.
  if (r.Left() == 0) return TMySqlDecode::Truncated;
  if (*r.Here() == 0xFF) return TMySqlDecode::BadPrefix;
  Int64 len;
  // LenEnc rewinds the reader when the value's bytes are cut short, so a Truncated result leaves r
  // where it was.
  if (!r.LenEnc(len)) return TMySqlDecode::Truncated;
  if (len == NULL_LENGTH) {
    b = {true, 0, 0};
    return TMySqlDecode::Ok;
  }
  // An 8-byte length of 0x1_00000005 keeps 5 here.
  const UInt64 length = UInt64(len) & 0xFFFFFFFFu;
  // The 0x7FFFFFFF bound keeps the length representable in the Integer fields of the bind.
  if (length > r.Left() || length > 0x7FFFFFFF) return TMySqlDecode::Truncated;
  // Offset is the reader position, which counts from the start of the buffer the reader was built
  // on, not from the value's prefix.
  b = {false, Integer(r.Pos()), Integer(length)};
  r.Skip(size_t(length));
  return TMySqlDecode::Ok;
}

// A length-encoded integer where a whole value is due: 0xFF is a bad prefix.
TMySqlDecode LenEncInt(TMySqlWireReader& r, Int64& value) {
  // LenEnc alone would report a 0xFF prefix as false, which reads as Truncated; checking the byte
  // first lets callers tell the two apart.
  if (r.Left() > 0 && *r.Here() == 0xFF) return TMySqlDecode::BadPrefix;
  return r.LenEnc(value) ? TMySqlDecode::Ok : TMySqlDecode::Truncated;
}

// The size of a binary value of each field type that has a fixed one; 0 for
// the types sent length-encoded. A table, since it is asked per value.
constexpr std::array<Byte, 256> kFixedSize = [] {
  // Zero-initialised, so every type not listed reports 0 and takes the length-encoded path.
  std::array<Byte, 256> t{};
  t[MYSQL_TYPE_TINY] = 1;
  t[MYSQL_TYPE_SHORT] = t[MYSQL_TYPE_YEAR] = 2;
  t[MYSQL_TYPE_LONG] = t[MYSQL_TYPE_FLOAT] = t[MYSQL_TYPE_INT24] = 4;
  t[MYSQL_TYPE_DOUBLE] = t[MYSQL_TYPE_LONGLONG] = 8;
  return t;
}();

// A length-encoded value at pos: a one-byte length inline, the rest through
// the reader. pos moves past the value.
inline TMySqlDecode RowValue(const Byte* p, size_t n, size_t& pos, TMySqlBind& b) {
  // A first byte below 0xFB is the length itself, so the common short value skips the reader.
  if (pos < n && p[pos] < 0xFB) {
    const size_t len = p[pos++];
    // pos is at most n after the increment, so n - pos cannot wrap; a prefix of 3 needs 3 more
    // bytes.
    if (len > n - pos) return TMySqlDecode::Truncated;
    b = {false, Integer(pos), Integer(len)};
    pos += len;
    return TMySqlDecode::Ok;
  }
  // The reader starts at pos on the whole row, so offsets it reports stay relative to p, the same
  // as in the fast path.
  TMySqlWireReader r(p, n, pos);
  const TMySqlDecode d = LenEncValue(r, b);
  pos = r.Pos();
  return d;
}

AnsiString Text(const Byte* row, const TMySqlBind& b) {
  // A NULL value and an empty value both come back as an empty string.
  if (b.IsNull) return {};
  return AnsiString(reinterpret_cast<const char*>(row + b.Offset), size_t(b.Length));
}

}  // namespace

void RaiseDecodeError(TMySqlDecode d) {
  // Any status other than BadPrefix, Ok included, is raised as a malformed packet.
  if (d == TMySqlDecode::BadPrefix) throw ArgumentException();
  throw EMySqlException(CR_MALFORMED_PACKET);
}

// ---- TMySqlWireReader ------------------------------------------------------------

bool TMySqlWireReader::LenEnc(Int64& value) {
  // Saved so a value whose bytes are cut short leaves the reader unmoved.
  const size_t start = FPos;
  Byte b;
  if (!Byte1(b)) return false;
  UInt64 v = b;
  bool ok = true;
  switch (b) {
    // 0xFB stands for NULL and has no bytes after it.
    case 0xFB: value = NULL_LENGTH; return true;
    // 0xFC, 0xFD and 0xFE announce 2, 3 and 8 more bytes; FC 10 27 gives 10000.
    case 0xFC: ok = UInt(2, v); break;
    case 0xFD: ok = UInt(3, v); break;
    case 0xFE: ok = UInt(8, v); break;
    case 0xFF: ok = false; break;
    default: break;
  }
  if (!ok) {
    FPos = start;
    return false;
  }
  // An 8-byte value at or above 2^63 becomes negative here, which LenEncSpan turns down.
  value = Int64(v);
  return true;
}

bool TMySqlWireReader::LenEncSpan(Int64& offset, Int64& length) {
  const size_t start = FPos;
  Int64 len;
  if (!LenEnc(len)) return false;
  if (len == NULL_LENGTH) {
    offset = 0;
    length = NULL_LENGTH;
    return true;
  }
  // A span that reaches past the packet end is refused and the reader rewound to before the
  // prefix.
  if (len < 0 || UInt64(len) > Left()) {
    FPos = start;
    return false;
  }
  offset = Int64(FPos);
  length = len;
  FPos += size_t(len);
  return true;
}

AnsiString TMySqlWireReader::ZeroTerminated() {
  const Byte* p = Here();
  // memchr is not called on an empty remainder.
  const void* zero = Left() ? std::memchr(p, 0, Left()) : nullptr;
  const size_t len = zero ? size_t(static_cast<const Byte*>(zero) - p) : Left();
  AnsiString s(reinterpret_cast<const char*>(p), len);
  // Without a terminator the string takes the rest of the packet; with one, the reader also steps
  // over the zero byte.
  FPos += zero ? len + 1 : len;
  return s;
}

// ---- TMySqlWriter ------------------------------------------------------------------

void TMySqlWriter::Grow(size_t need) { FData.resize(std::max(need, FData.size() + FData.size() / 2)); }

void TMySqlWriter::WriteDouble(double v) {
  UInt64 bits;
  // The double's bit pattern is copied as an integer and written as 8 bytes through WriteLE.
  std::memcpy(&bits, &v, 8);
  WriteLE(bits, 8);
}

void TMySqlWriter::Fill(Byte b, size_t count) {
  // A zero count asks Append for nothing.
  if (count) std::memset(Append(count), b, count);
}

void TMySqlWriter::WriteBytes(const void* p, size_t count) {
  if (count) std::memcpy(Append(count), p, count);
}

void TMySqlWriter::WriteAnsi(const AnsiString& bytes) {
  // Written as a zero-terminated string.
  WriteBytes(bytes.data(), bytes.size());
  WriteByte(0);
}

void TMySqlWriter::WriteFieldLength(Int64 n) {
  // Values 251 to 254 are prefix markers, so only 0..250 fit one byte; 300 is written as 252
  // followed by 2 bytes, and a negative n falls through to the 8-byte form.
  if (n >= 0 && n <= 250) {
    WriteByte(Byte(n));
  } else if (n >= 0 && n <= 0xFFFF) {
    WriteByte(252);
    WriteInt16(Integer(n));
  } else if (n >= 0 && n <= 0xFFFFFF) {
    WriteByte(253);
    WriteInt24(Integer(n));
  } else {
    WriteByte(254);
    WriteInt64(n);
  }
}

// ---- server messages ------------------------------------------------------------------

TMySqlDecode DecodeError(const Byte* p, size_t n, TMySqlError& error) {
  TMySqlWireReader r(p, n);
  Byte marker;
  UInt64 code;
  // Marker and code are both read before the marker is checked, so a packet under 3 bytes is
  // Truncated whatever its first byte.
  if (!r.Byte1(marker) || !r.UInt(2, code)) return TMySqlDecode::Truncated;
  if (marker != 0xFF) return TMySqlDecode::Refused;
  // The code goes through Word and then SmallInt, so 0xFFFF becomes -1.
  error.Code = Integer(SmallInt(Word(code)));
  error.Message = r.ZeroTerminated();
  return TMySqlDecode::Ok;
}

void RaiseServerError(const Byte* p, size_t n, bool utf8Text) {
  TMySqlError e;
  // Throws in every case: a packet that does not decode as an error is reported as malformed.
  if (DecodeError(p, n, e) != TMySqlDecode::Ok) throw EMySqlException(CR_MALFORMED_PACKET);
  throw EMySqlException(e.Code, utf8Text ? String(e.Message.data(), e.Message.size()) : AnsiToString(e.Message));
}

TMySqlDecode DecodeOk(const Byte* p, size_t n, bool withStatus, bool withWarnings, TMySqlOk& ok) {
  // Layout: a zero header, affected rows and insert id as length-encoded integers, then status and
  // warning counts of 2 bytes each when the caller's flags say they are present, then the rest as
  // info text.
  TMySqlWireReader r(p, n);
  Byte header;
  if (!r.Byte1(header)) return TMySqlDecode::Truncated;
  if (header != 0) return TMySqlDecode::Refused;
  if (const TMySqlDecode d = LenEncInt(r, ok.AffectedRows); d != TMySqlDecode::Ok) return d;
  if (const TMySqlDecode d = LenEncInt(r, ok.InsertId); d != TMySqlDecode::Ok) return d;
  UInt64 v;
  ok.HasStatus = withStatus;
  if (withStatus) {
    if (!r.UInt(2, v)) return TMySqlDecode::Truncated;
    ok.ServerStatus = Integer(v);
  }
  ok.HasWarnings = withWarnings;
  if (withWarnings) {
    if (!r.UInt(2, v)) return TMySqlDecode::Truncated;
    ok.WarningCount = Integer(v);
  }
  ok.Info = r.ZeroTerminated();
  return TMySqlDecode::Ok;
}

TMySqlDecode DecodeEof(const Byte* p, size_t n, TMySqlEof& eof) {
  // IsEndPacket decides whether this is an end packet; what follows only reads the optional fields
  // the length allows.
  if (!IsEndPacket(p, n)) return TMySqlDecode::Refused;
  // Bytes 1-2 are the warning count when n is at least 3, and bytes 3-4 the status when n is at
  // least 5.
  eof.HasWarnings = n >= 3;
  if (eof.HasWarnings) eof.WarningCount = Integer(LE(p + 1, 2));
  eof.HasStatus = n >= 5;
  if (eof.HasStatus) eof.ServerStatus = Integer(LE(p + 3, 2));
  return TMySqlDecode::Ok;
}

TMySqlDecode DecodeQueryReply(const Byte* p, size_t n, bool withStatus, bool withWarnings,
                              TMySqlQueryReply& reply) {
  TMySqlWireReader r(p, n);
  Int64 count;
  // The first value is the column count; 0 and the NULL marker select the other two reply kinds.
  if (const TMySqlDecode d = LenEncInt(r, count); d != TMySqlDecode::Ok) return d;
  if (count == 0) {
    reply.Kind = TMySqlReplyKind::Ok;
    // DecodeOk reads the packet again from its start, where the zero count doubles as the OK
    // header.
    return DecodeOk(p, n, withStatus, withWarnings, reply.Ok);
  }
  if (count == NULL_LENGTH) {
    reply.Kind = TMySqlReplyKind::LocalInfile;
    reply.FileName = r.ZeroTerminated();
    return TMySqlDecode::Ok;
  }
  // A negative count comes from an 8-byte value that does not fit Int64.
  if (count < 0 || count > MaxFieldCount) return TMySqlDecode::Refused;
  reply.Kind = TMySqlReplyKind::Columns;
  reply.FieldCount = Integer(count);
  reply.HasExtraInfo = r.Left() > 0;
  // Any bytes after the count are read as one more length-encoded integer.
  if (reply.HasExtraInfo) return LenEncInt(r, reply.ExtraInfo);
  return TMySqlDecode::Ok;
}

TMySqlDecode DecodeColumnDefinition(const Byte* p, size_t n, bool format41, bool longFlag, TMySqlFieldInfo& info) {
  // Sized for the 4.1 layout; the older layout reads only five values.
  TMySqlBind b[7];
  // Column definitions are read like a text row: 7 length-encoded values in the 4.1 layout, 5 in
  // the older one.
  if (const TMySqlDecode d = DecodeTextRow(p, n, b, format41 ? 7 : 5); d != TMySqlDecode::Ok) return d;
  if (format41) {
    const TMySqlBind& fixed = b[6];
    // In the 4.1 layout the seventh value is the fixed block: character set at 0-1, column length
    // at 2-5, type at 6, flags at 7-8 and decimals at 9, so it needs 10 bytes.
    if (fixed.IsNull || fixed.Length < 10) return TMySqlDecode::Truncated;
    const Byte* f = p + fixed.Offset;
    info = MySqlFieldInfo(Text(p, b[4]), Text(p, b[5]), Text(p, b[2]), Text(p, b[3]), Text(p, b[1]), {},
                          Integer(Cardinal(LE(f + 2, 4))), Integer(f[9]), 0, Integer(LE(f + 7, 2)),
                          Integer(LE(f, 2)), f[6]);
    return TMySqlDecode::Ok;
  }
  // In the older layout b[0] is the table, b[1] the name, b[2] a 3-byte length, b[3] the type byte
  // and b[4] the flags (1 or 2 bytes, per longFlag) followed by the decimals byte.
  const int flagBytes = longFlag ? 2 : 1;
  if (b[2].IsNull || b[2].Length < 3 || b[3].IsNull || b[3].Length < 1 || b[4].IsNull ||
      b[4].Length < flagBytes + 1)
    return TMySqlDecode::Truncated;
  const Byte* flags = p + b[4].Offset;
  const AnsiString table = Text(p, b[0]);
  info = MySqlFieldInfo(Text(p, b[1]), {}, table, table, {}, {}, Integer(LE(p + b[2].Offset, 3)),
                        Integer(flags[flagBytes]), 0, Integer(LE(flags, flagBytes)), 0, p[b[3].Offset]);
  return TMySqlDecode::Ok;
}

TMySqlDecode DecodeGreeting(const Byte* p, size_t n, TMySqlGreeting& g) {
  TMySqlWireReader r(p, n);
  // Layout: protocol version, zero-terminated server version, 4-byte thread id and the first 8
  // scramble bytes, all required.
  if (!r.Byte1(g.ProtocolVersion)) return TMySqlDecode::Truncated;
  if (g.ProtocolVersion != PROTOCOL_VERSION) return TMySqlDecode::Refused;
  g.ServerVersion = r.ZeroTerminated();
  UInt64 v;
  if (!r.UInt(4, v)) return TMySqlDecode::Truncated;
  g.ThreadId = Integer(Cardinal(v));
  if (r.Left() < ScrambleLength) return TMySqlDecode::Truncated;
  std::memcpy(g.Scramble.data(), r.Here(), ScrambleLength);
  r.Skip(ScrambleLength);
  // P is the filler byte after the first scramble part; the fields after it are optional and each
  // is read only when n holds it.
  const size_t P = r.Pos();
  // Capabilities at P+1..P+2 need P+2 < n.
  if (P + 2 < n) g.ServerCapabilities = Integer(p[P + 1]) | Integer(p[P + 2]) << 8;
  // Language and status are taken only when the packet reaches past the reserved bytes; with P =
  // 40 that means n ≥ 58.
  if (n >= P + 18) {
    g.HasStatus = true;
    g.ServerLanguage = p[P + 3];
    g.ServerStatus = Integer(p[P + 4]) | Integer(p[P + 5]) << 8;
  }
  // The second scramble part lies at P + 19 .. P + 30; only a packet that holds it all counts.
  if (n >= P + 31) {
    std::memcpy(g.Scramble.data() + ScrambleLength, p + P + 19, Scramble41Length - ScrambleLength);
    g.LongScramble = true;
  }
  return TMySqlDecode::Ok;
}

TMySqlAuthStep ClassifyAuthReply(const Byte* p, size_t n) {
  // The tests run in order: a lone 0xFE asks for the old scramble, a longer 0xFE packet is a
  // switch, and 24-byte replies split on whether the first byte is '*'; everything else counts as
  // Done, whatever its first byte.
  if (n == 1 && p[0] == 0xFE) return TMySqlAuthStep::OldScramble;
  if (n > 1 && p[0] == 0xFE) return TMySqlAuthStep::Switch;
  if (n == 24 && p[0] != 0 && p[0] != '*') return TMySqlAuthStep::Exchange410;
  if (n == 24 && p[0] == '*') return TMySqlAuthStep::NewScramble410;
  return TMySqlAuthStep::Done;
}

TMySqlDecode DecodeAuthSwitch(const Byte* p, size_t n, TMySqlAuthSwitch& request) {
  TMySqlWireReader r(p, n);
  Byte marker;
  if (!r.Byte1(marker)) return TMySqlDecode::Truncated;
  if (marker != 0xFE) return TMySqlDecode::Refused;
  request.Plugin = r.ZeroTerminated();
  // Seed points into the payload and takes every byte after the plugin name, including any
  // trailing zero.
  request.Seed = r.Here();
  request.SeedSize = r.Left();
  return TMySqlDecode::Ok;
}

TMySqlDecode DecodePrepareOk(const Byte* p, size_t n, TMySqlPrepareOk& ok) {
  // Byte 0 is not checked; the statement id is at 1-4, the field count at 5-6 and the parameter
  // count at 7-8.
  if (n < 9) return TMySqlDecode::Truncated;
  ok.StmtId = Integer(Cardinal(LE(p + 1, 4)));
  // Counts above 32767 come out negative through the SmallInt cast.
  ok.FieldCount = SmallInt(Word(LE(p + 5, 2)));
  ok.ParamCount = SmallInt(Word(LE(p + 7, 2)));
  return TMySqlDecode::Ok;
}

TMySqlDecode DecodeTextRow(const Byte* p, size_t n, TMySqlBind* binds, size_t count) {
  size_t pos = 0;
  // Stops at the first value that fails; binds before it are filled, and bytes after the last
  // value are ignored.
  for (size_t i = 0; i < count; ++i)
    if (const TMySqlDecode d = RowValue(p, n, pos, binds[i]); d != TMySqlDecode::Ok) return d;
  return TMySqlDecode::Ok;
}

TMySqlDecode DecodeBinaryRow(const Byte* p, size_t n, const TMySqlFieldInfo* fields, TMySqlBind* binds,
                             size_t count) {
  // Null bits start at bit 2, so count + 2 bits are needed: 6 columns fit 1 byte, 7 need 2.
  const size_t bitmapLen = (count + 9) / 8;
  // Byte 0, the row header, is not checked.
  if (n < 1 + bitmapLen) return TMySqlDecode::Truncated;
  const Byte* bitmap = p + 1;
  size_t pos = 1 + bitmapLen;
  for (size_t i = 0; i < count; ++i) {
    const size_t bit = i + 2;
    if (bitmap[bit >> 3] & (1u << (bit & 7))) {
      binds[i] = {true, 0, 0};
    } else if (const size_t size = kFixedSize[fields[i].MyType]; size > 0) {
      // pos never exceeds n, so n - pos cannot wrap.
      if (n - pos < size) return TMySqlDecode::Truncated;
      binds[i] = {false, Integer(pos), Integer(size)};
      pos += size;
    } else if (const TMySqlDecode d = RowValue(p, n, pos, binds[i]); d != TMySqlDecode::Ok) {
      return d;
    }
  }
  return TMySqlDecode::Ok;
}

// ---- scrambles ----------------------------------------------------------------------

TSha1Digest Sha1(const Byte* p, size_t n) {
  THash_SHA1 hash;
  // Only the first 20 bytes of the hash result are kept.
  const TBytes& d = hash.ComputeHash(p, 0, Integer(n));
  TSha1Digest out;
  std::memcpy(out.data(), d.data(), out.size());
  return out;
}

void HashPassword(const AnsiString& bytes, Cardinal& nr, Cardinal& nr2) {
  nr = 1345345333;
  nr2 = 0x12345671;
  Cardinal add = 7;
  for (char ch : bytes) {
    const Cardinal c = Byte(ch);
    // Spaces and tabs do not enter the hash.
    if (c == ' ' || c == '\t') continue;
    nr ^= (((nr & 63) + add) * c) + (nr << 8);
    nr2 += (nr2 << 8) ^ nr;
    add += c;
  }
  // Both results are kept to 31 bits.
  nr &= 0x7FFFFFFF;
  nr2 &= 0x7FFFFFFF;
}

std::array<Byte, 8> ScrambleOld(const AnsiString& password, const Byte* scramble8) {
  Cardinal hp0, hp1, hm0, hm1;
  HashPassword(password, hp0, hp1);
  HashPassword(AnsiString(reinterpret_cast<const char*>(scramble8), ScrambleLength), hm0, hm1);
  const Int64 maxValue = 0x3FFFFFFF;
  const double maxValueDbl = 1073741823.0;
  // Both seeds start from the password hashes XORed with the scramble hashes, reduced modulo
  // maxValue.
  Int64 seed1 = Int64(hp0 ^ hm0) % maxValue;
  Int64 seed2 = Int64(hp1 ^ hm1) % maxValue;
  auto rnd = [&] {
    seed1 = (seed1 * 3 + seed2) % maxValue;
    seed2 = (seed1 + seed2 + 33) % maxValue;
    return double(seed1) / maxValueDbl;
  };
  std::array<Byte, 8> out;
  // Each byte is 64 + floor(rnd * 31), in 64..94, before the final XOR with one more draw.
  for (auto& c : out) c = Byte(Integer(rnd() * 31) + 64);
  const Byte extra = Byte(Integer(rnd() * 31));
  for (auto& c : out) c ^= extra;
  return out;
}

TSha1Digest Scramble41(const AnsiString& password, const Byte* scramble20) {
  // The token is SHA1(scramble + SHA1(SHA1(password))) XOR SHA1(password), so the password itself
  // is never sent.
  const auto s1 = Sha1(reinterpret_cast<const Byte*>(password.data()), password.size());
  const auto s2 = Sha1(s1.data(), s1.size());
  Byte buf[40];
  std::memcpy(buf, scramble20, 20);
  std::memcpy(buf + 20, s2.data(), 20);
  auto reply = Sha1(buf, sizeof buf);
  for (size_t i = 0; i < reply.size(); ++i) reply[i] ^= s1[i];
  return reply;
}

TSha1Digest Exchange410(const AnsiString& password, const Byte* answer24, Byte* scramble20) {
  AnsiString stripped;
  // Spaces and tabs are stripped before hashing.
  for (char c : password)
    if (c != ' ' && c != '\t') stripped += c;
  const auto h1 = Sha1(reinterpret_cast<const Byte*>(stripped.data()), stripped.size());
  Byte buf[24];
  std::memcpy(buf, answer24, 4);
  std::memcpy(buf + 4, h1.data(), 20);
  // h2 hashes the first 4 bytes of the server's answer followed by h1.
  const auto h2 = Sha1(buf, sizeof buf);
  TSha1Digest reply;
  for (size_t i = 0; i < 20; ++i) {
    // The new 20-byte scramble is written to scramble20 for the caller, and the reply is that
    // scramble XORed with h1.
    scramble20[i] = answer24[4 + i] ^ h2[i];
    reply[i] = scramble20[i] ^ h1[i];
  }
  return reply;
}

// ---- login ---------------------------------------------------------------------------

void WriteLoginHead(TMySqlWriter& w, Cardinal flags, Byte charset) {
  // The 4.1 head is 32 bytes: flags, max packet size, charset and 23 zero bytes.
  if (flags & CLIENT_PROTOCOL_41) {
    w.WriteInt32(Integer(flags));
    w.WriteInt32(MAX_ALLOWED_PACKET);
    w.WriteByte(charset);
    w.Fill(0, 23);
  } else {
    w.WriteInt16(Integer(flags & 0xFFFF));
    // The older head has 2 bytes of flags and a 3-byte max packet size cut to its low 16 bits.
    w.WriteInt24(MAX_ALLOWED_PACKET & 0xFFFF);
  }
}

void WriteHandshakeResponse(TMySqlWriter& w, const TMySqlLogin& login) {
  WriteLoginHead(w, login.Flags, login.Charset);
  w.WriteAnsi(login.User);
  const AnsiString& pw = login.Password;
  // Secure connection: an empty password is a zero-length token, and a full 20-byte scramble gets
  // a length byte and a SHA1 token.
  if (login.ServerCapabilities & CLIENT_SECURE_CONNECTION) {
    if (pw.empty()) {
      w.WriteByte(0);
    } else if (login.LongScramble) {
      const auto token = Scramble41(pw, login.Scramble);
      w.WriteByte(Byte(Scramble41Length));
      w.WriteBytes(token.data(), token.size());
    } else {
      w.Fill('x', 8);  // a 4.1.0 server: the real answer follows after its reply
      w.WriteByte(0);
    }
  } else {
    // Without secure connection the 8-byte old token, or nothing, is closed by a zero byte.
    if (!pw.empty()) {
      const auto token = ScrambleOld(pw, login.Scramble);
      w.WriteBytes(token.data(), token.size());
    }
    w.WriteByte(0);
  }
  // The database name is written only when WithDatabase is set.
  if (login.WithDatabase) w.WriteAnsi(login.Database);
}

// ---- execute -------------------------------------------------------------------------

namespace {

void WriteLenEncBytes(TMySqlWriter& w, const void* data, size_t size) {
  // The packet goes out in parts of 16 MB (TMySqlNet::Send); the bound is
  // the largest packet the login announced.
  if (size >= size_t(MAX_ALLOWED_PACKET)) throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
  // Nothing is written when the size is refused, so the writer keeps what it held.
  w.WriteFieldLength(Int64(size));
  w.WriteBytes(data, size);
}

void WriteDateParts(TMySqlWriter& w, const MYSQL_TIME& t) {
  // Date: 2-byte year, month and day, 4 bytes in all, as the length byte in WriteParamValue says.
  w.WriteInt16(Integer(t.year));
  w.WriteByte(Byte(t.month));
  w.WriteByte(Byte(t.day));
}

void WriteTimeParts(TMySqlWriter& w, const MYSQL_TIME& t) {
  w.WriteByte(Byte(t.hour));
  w.WriteByte(Byte(t.minute));
  w.WriteByte(Byte(t.second));
  // Time: hour, minute, second and 4 bytes of second_part; with the date that makes 11 bytes, and
  // TIME's sign byte plus 4-byte days makes 12.
  w.WriteInt32(Integer(t.second_part));
}

void WriteParamValue(TMySqlWriter& w, const TMySqlParamValue& v) {
  switch (v.Type()) {
    case MYSQL_TYPE_TINY: w.WriteByte(Byte(v.AsInt())); break;
    case MYSQL_TYPE_SHORT: case MYSQL_TYPE_YEAR: w.WriteInt16(Integer(v.AsInt())); break;
    case MYSQL_TYPE_LONG: case MYSQL_TYPE_INT24: w.WriteInt32(Integer(v.AsInt())); break;
    case MYSQL_TYPE_LONGLONG: w.WriteInt64(v.AsInt()); break;
    case MYSQL_TYPE_FLOAT: {
      const float f = float(v.AsDouble());
      Cardinal bits;
      std::memcpy(&bits, &f, 4);
      w.WriteInt32(Integer(bits));
      break;
    }
    case MYSQL_TYPE_DOUBLE: w.WriteDouble(v.AsDouble()); break;
    case MYSQL_TYPE_DATE:
      w.WriteByte(4);
      WriteDateParts(w, v.AsTime());
      break;
    case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_TIMESTAMP:
      w.WriteByte(11);
      WriteDateParts(w, v.AsTime());
      WriteTimeParts(w, v.AsTime());
      break;
    case MYSQL_TYPE_TIME:
      w.WriteByte(12);
      w.WriteByte(v.AsTime().neg ? 1 : 0);
      w.WriteInt32(Integer(v.AsTime().day));
      WriteTimeParts(w, v.AsTime());
      break;
    // Every type without a case here goes out as length-encoded bytes.
    default: WriteLenEncBytes(w, v.Data(), v.Size());
  }
}

// Second byte of each parameter's type pair.
Byte UnsignedFlag(const TMySqlParamValue& v) { return v.Unsigned() ? 0x80 : 0; }

bool SameTypes(std::span<const TMySqlParamValue> params, const TBytes& sentTypes) {
  // sentTypes holds one type byte and one unsigned-flag byte per parameter; a different count
  // always means changed.
  if (sentTypes.size() != 2 * params.size()) return false;
  for (size_t i = 0; i < params.size(); ++i)
    if (sentTypes[2 * i] != params[i].Type() || sentTypes[2 * i + 1] != UnsignedFlag(params[i])) return false;
  return true;
}

}  // namespace

void WriteExecuteParams(TMySqlWriter& w, std::span<const TMySqlParamValue> params, Integer serverParamCount,
                        TBytes& sentTypes) {
  const size_t n = params.size();
  // Writes nothing when the statement has no parameters or the count differs from what the server
  // announced.
  if (serverParamCount <= 0 || n != size_t(serverParamCount)) return;
  const size_t bitmapAt = w.Size();
  // Null bitmap with no offset, unlike the row bitmap: parameter 8 of 9 sets bit 0 of the second
  // byte.
  w.Fill(0, (n + 7) / 8);
  Byte* bitmap = w.Data() + bitmapAt;
  for (size_t i = 0; i < n; ++i)
    if (params[i].IsNull()) bitmap[i / 8] |= Byte(1 << (i % 8));
  const bool changed = !SameTypes(params, sentTypes);
  // The flag tells the server whether a type list follows.
  w.WriteByte(changed ? 1 : 0);
  const size_t typesAt = w.Size();
  if (changed) {
    for (const TMySqlParamValue& v : params) {
      w.WriteByte(v.Type());
      w.WriteByte(UnsignedFlag(v));
    }
  }
  for (const TMySqlParamValue& v : params)
    if (!v.IsNull()) WriteParamValue(w, v);
  // Only a packet written whole may go out, so only now are its types sent.
  if (changed) sentTypes.assign(w.Data() + typesAt, w.Data() + typesAt + 2 * n);
}

void WriteExecute(TMySqlWriter& w, Integer stmtId, std::span<const TMySqlParamValue> params,
                  Integer serverParamCount, TBytes& sentTypes) {
  // Statement id, a zero flags byte and an iteration count of 1, then the parameters.
  w.WriteInt32(stmtId);
  w.WriteByte(0);
  w.WriteInt32(1);
  WriteExecuteParams(w, params, serverParamCount, sentTypes);
}

}  // namespace varnoth
