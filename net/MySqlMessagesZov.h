// The MySQL messages as plain functions over bytes. A decoder takes one
// payload (p, n) and answers a status and a value; it reads only inside the
// span and checks every length from the wire against what is left. An encoder
// appends to a caller's TMySqlWriter. Nothing here touches a stream or a
// session, so the connection, the tests and the fuzz target share them.
#pragma once

#include <array>
#include <span>

#include "net/MyCallZov.h"
#include "net/MySqlBindZov.h"
#include "platform/Types.h"

namespace varnoth {

constexpr Integer BUFFER_LENGTH = 8192;
constexpr Integer MAX_ALLOWED_PACKET = 0x40000000;
constexpr Integer MAX_PACKET_LENGTH = 0xFFFFFF;
// More columns than any server allows: a count from the wire above this is a lie.
constexpr Int64 MaxFieldCount = 65535;

enum class TMySqlDecode : Byte {
  Ok,
  Truncated,  // a value, a length or a fixed part runs past the payload
  BadPrefix,  // a length prefix 0xFF
  Refused,    // well formed, but a value this client does not take
};

// The client error of a decode that failed: ArgumentException for a length
// prefix 0xFF, 2027 for anything else.
[[noreturn]] void RaiseDecodeError(TMySqlDecode d);
inline void CheckDecoded(TMySqlDecode d) {
  if (d != TMySqlDecode::Ok) RaiseDecodeError(d);
}

// ---- reading and writing the wire's forms ------------------------------------------

// Reads little-endian values inside [p, p + n); a read that would pass n
// answers false and leaves the position where it was. Never allocates.
class TMySqlWireReader {
 public:
  TMySqlWireReader(const Byte* p, size_t n, size_t pos = 0) : FP(p), FN(n), FPos(pos > n ? n : pos) {}
  size_t Pos() const { return FPos; }
  size_t Left() const { return FN - FPos; }
  const Byte* Here() const { return FP + FPos; }
  bool Skip(size_t count) {
    if (count > Left()) return false;
    FPos += count;
    return true;
  }
  bool UInt(size_t bytes, UInt64& value) {
    if (bytes > Left()) return false;
    value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= UInt64(FP[FPos + i]) << (8 * i);
    FPos += bytes;
    return true;
  }
  bool Byte1(Byte& value) {
    if (Left() < 1) return false;
    value = FP[FPos++];
    return true;
  }
  // Length-encoded integer; NULL (0xFB) gives -1, prefix 0xFF is invalid.
  bool LenEnc(Int64& value);
  // Length-encoded string located in place; a length past the end is refused.
  bool LenEncSpan(Int64& offset, Int64& length);
  // Bytes up to a zero byte (consumed) or the end.
  AnsiString ZeroTerminated();

 private:
  const Byte* FP;
  size_t FN;
  size_t FPos;
};

// Bytes being built, little-endian. The storage never shrinks, so a writer
// reused for packet after packet allocates only when one outgrows the rest.
class TMySqlWriter {
 public:
  Byte* Data() { return FData.data(); }
  const Byte* Data() const { return FData.data(); }
  size_t Size() const { return FSize; }
  TBytes Bytes() const { return TBytes(FData.begin(), FData.begin() + long(FSize)); }
  // Keeps the first `keep` bytes (a header the owner fills in later).
  void Clear(size_t keep = 0) {
    Room(keep > FSize ? keep - FSize : 0);
    FSize = keep;
  }
  void Reserve(size_t size) {
    if (FData.size() < size) FData.resize(size);
  }

  void WriteByte(Byte b) { *Append(1) = b; }
  void WriteBool(bool b) { WriteByte(b ? 1 : 0); }
  void WriteInt16(Integer v) { WriteLE(UInt64(Cardinal(v)), 2); }
  void WriteInt24(Integer v) { WriteLE(UInt64(Cardinal(v)), 3); }
  void WriteInt32(Integer v) { WriteLE(UInt64(Cardinal(v)), 4); }
  void WriteInt64(Int64 v) { WriteLE(UInt64(v), 8); }
  void WriteDouble(double v);
  void Fill(Byte b, size_t count);
  void WriteBytes(const void* p, size_t count);
  // The bytes and a terminating zero byte.
  void WriteAnsi(const AnsiString& bytes);
  // n <= 250 in one byte, else 252, 253 or 254 and 2, 3 or 8 bytes.
  void WriteFieldLength(Int64 n);

 private:
  // Inline: an execute packet is a few dozen small writes.
  void WriteLE(UInt64 v, size_t bytes) {
    Byte* at = Append(bytes);
    for (size_t i = 0; i < bytes; ++i) at[i] = Byte(v >> (8 * i));
  }
  void Room(size_t count) {
    if (FData.size() < FSize + count) Grow(FSize + count);
  }
  void Grow(size_t need);
  Byte* Append(size_t count) {
    Room(count);
    Byte* at = FData.data() + FSize;
    FSize += count;
    return at;
  }

  TBytes FData;
  size_t FSize = 0;
};

// ---- server messages ------------------------------------------------------------------

// 0xFF, the code (2 bytes, signed) and the text up to a zero byte or the end;
// the 4.1 SQL-state marker and state stay part of the text.
struct TMySqlError {
  Integer Code = 0;
  AnsiString Message;
};
TMySqlDecode DecodeError(const Byte* p, size_t n, TMySqlError& error);
// The server's error as EMySqlException; 2027 when the packet is cut short.
// The text is in the session's character set: UTF-8 bytes are kept as they
// are, any other set is read as the ANSI code page.
[[noreturn]] void RaiseServerError(const Byte* p, size_t n, bool utf8Text = false);

// An OK packet from its 0x00 on. Status and warnings are sent only under the
// protocols that have them, so the caller says which to expect.
struct TMySqlOk {
  Int64 AffectedRows = 0;
  Int64 InsertId = 0;
  bool HasStatus = false;
  Integer ServerStatus = 0;
  bool HasWarnings = false;
  Integer WarningCount = 0;
  AnsiString Info;
};
TMySqlDecode DecodeOk(const Byte* p, size_t n, bool withStatus, bool withWarnings, TMySqlOk& ok);

// The end packet of a list (rows, descriptions): 0xFE and at most 8 bytes;
// a longer packet starting with 0xFE is a row.
inline bool IsEndPacket(const Byte* p, size_t n) { return n > 0 && n <= 8 && p[0] == 0xFE; }
// Only what the packet holds: a short end packet of an old server has neither.
struct TMySqlEof {
  bool HasWarnings = false;
  Integer WarningCount = 0;
  bool HasStatus = false;
  Integer ServerStatus = 0;
};
TMySqlDecode DecodeEof(const Byte* p, size_t n, TMySqlEof& eof);

// The first packet of the reply to a query or an execution: an OK, a request
// for a local file, or the column count of a result set. Refused: a column
// count above MaxFieldCount.
enum class TMySqlReplyKind : Byte { Ok, LocalInfile, Columns };
struct TMySqlQueryReply {
  TMySqlReplyKind Kind = TMySqlReplyKind::Ok;
  TMySqlOk Ok;
  AnsiString FileName;
  Integer FieldCount = 0;
  bool HasExtraInfo = false;
  Int64 ExtraInfo = 0;
};
TMySqlDecode DecodeQueryReply(const Byte* p, size_t n, bool withStatus, bool withWarnings,
                              TMySqlQueryReply& reply);

// One column description: 7 length-encoded parts in the 4.1 format (the last
// a fixed block of at least 10 bytes), 5 in the older one, whose flags take 2
// bytes only with CLIENT_LONG_FLAG.
TMySqlDecode DecodeColumnDefinition(const Byte* p, size_t n, bool format41, bool longFlag, TMySqlFieldInfo& info);

// The server's first packet. Refused: a protocol other than 10.
struct TMySqlGreeting {
  Byte ProtocolVersion = 0;
  AnsiString ServerVersion;
  Integer ThreadId = 0;
  std::array<Byte, 20> Scramble{};
  bool LongScramble = false;  // all 20 scramble bytes were sent
  Integer ServerCapabilities = 0;
  bool HasStatus = false;  // language and status were sent
  Integer ServerLanguage = 0;
  Integer ServerStatus = 0;
};
TMySqlDecode DecodeGreeting(const Byte* p, size_t n, TMySqlGreeting& greeting);

// What the server's answer to the login asks for next.
enum class TMySqlAuthStep : Byte {
  Done,           // an OK or anything else: the login is over
  OldScramble,    // 0xFE alone: the pre-4.1 answer
  Switch,         // 0xFE, a method name and its seed
  Exchange410,    // 24 bytes of the 4.1.0 exchange
  NewScramble410  // 24 bytes starting '*': a new scramble for the pre-4.1 answer
};
TMySqlAuthStep ClassifyAuthReply(const Byte* p, size_t n);
// The method name and the seed that follows it, in place.
struct TMySqlAuthSwitch {
  AnsiString Plugin;
  const Byte* Seed = nullptr;
  size_t SeedSize = 0;
};
TMySqlDecode DecodeAuthSwitch(const Byte* p, size_t n, TMySqlAuthSwitch& request);

// The first packet of the reply to a prepare: status, id, column and
// parameter counts (signed 2 bytes each, as the server sends them).
struct TMySqlPrepareOk {
  Integer StmtId = 0;
  Integer FieldCount = 0;
  Integer ParamCount = 0;
};
TMySqlDecode DecodePrepareOk(const Byte* p, size_t n, TMySqlPrepareOk& ok);

// One length-encoded string per column; 0xFB alone is NULL.
TMySqlDecode DecodeTextRow(const Byte* p, size_t n, TMySqlBind* binds, size_t count);
// 0x00, the NULL bitmap (column j is bit j + 2), then the non-NULL values;
// fields gives each column's type, which fixes the size of numbers.
TMySqlDecode DecodeBinaryRow(const Byte* p, size_t n, const TMySqlFieldInfo* fields, TMySqlBind* binds,
                             size_t count);

// ---- client messages ------------------------------------------------------------------

using TSha1Digest = std::array<Byte, 20>;
TSha1Digest Sha1(const Byte* p, size_t n);
// The pre-4.1 hash: two 31-bit values of the bytes, blanks and tabs skipped.
void HashPassword(const AnsiString& bytes, Cardinal& nr, Cardinal& nr2);
// The pre-4.1 answer: 8 characters computed from the first 8 scramble bytes.
std::array<Byte, 8> ScrambleOld(const AnsiString& password, const Byte* scramble8);
// The 4.1 native answer: SHA1(password) xor SHA1(scramble + SHA1(SHA1(password))).
TSha1Digest Scramble41(const AnsiString& password, const Byte* scramble20);
// The 4.1.0 exchange: from the server's 24 bytes a new scramble (stored in
// scramble20) and the 20-byte reply.
TSha1Digest Exchange410(const AnsiString& password, const Byte* answer24, Byte* scramble20);

// The login packet's head: flags, maximum packet size, character set and
// reserved bytes (4.1), or 2 flag bytes and 3 size bytes. Alone it is the
// request to switch to TLS.
void WriteLoginHead(TMySqlWriter& w, Cardinal flags, Byte charset);
// The whole login packet; the texts are the bytes that go on the wire.
struct TMySqlLogin {
  Cardinal Flags = 0;
  Byte Charset = 8;
  AnsiString User;
  AnsiString Password;
  AnsiString Database;
  bool WithDatabase = false;  // the server offers CLIENT_CONNECT_WITH_DB
  Cardinal ServerCapabilities = 0;
  bool LongScramble = false;
  const Byte* Scramble = nullptr;  // 20 bytes
};
void WriteHandshakeResponse(TMySqlWriter& w, const TMySqlLogin& login);

// One parameter of an execute as the wire carries it. The field type fixes
// the form of the value: TINY, SHORT, YEAR, LONG, INT24 and LONGLONG the low
// bytes of an integer; FLOAT and DOUBLE a floating-point number; DATE,
// DATETIME, TIMESTAMP and TIME the parts of a MYSQL_TIME (a date of 4 bytes,
// a date and time of 11, a time of 12 whatever the parts hold); any other type
// length-encoded bytes. The bytes stay the caller's: the value only points at
// them, so they must outlive the encoding.
class TMySqlParamValue {
 public:
  TMySqlParamValue() = default;
  static TMySqlParamValue Null(Byte type) { return TMySqlParamValue(type, true, false); }
  static TMySqlParamValue Int(Byte type, Int64 value, bool isUnsigned = false) {
    TMySqlParamValue v(type, false, isUnsigned);
    v.FInt = value;
    return v;
  }
  static TMySqlParamValue Float(Byte type, double value) {
    TMySqlParamValue v(type, false, false);
    v.FDouble = value;
    return v;
  }
  static TMySqlParamValue Time(Byte type, const MYSQL_TIME& value) {
    TMySqlParamValue v(type, false, false);
    v.FTime = value;
    return v;
  }
  static TMySqlParamValue Bytes(Byte type, const void* data, size_t size) {
    TMySqlParamValue v(type, false, false);
    v.FData = static_cast<const Byte*>(data);
    v.FSize = size;
    return v;
  }

  Byte Type() const { return FType; }
  bool Unsigned() const { return FUnsigned; }
  bool IsNull() const { return FNull; }
  Int64 AsInt() const { return FInt; }
  double AsDouble() const { return FDouble; }
  const MYSQL_TIME& AsTime() const { return FTime; }
  const Byte* Data() const { return FData; }
  size_t Size() const { return FSize; }

 private:
  TMySqlParamValue(Byte type, bool isNull, bool isUnsigned) : FType(type), FUnsigned(isUnsigned), FNull(isNull) {}

  Byte FType = MYSQL_TYPE_NULL;
  bool FUnsigned = false;
  bool FNull = true;
  Int64 FInt = 0;
  double FDouble = 0;
  const Byte* FData = nullptr;
  size_t FSize = 0;
  MYSQL_TIME FTime;
};

// The execute packet after its command byte: id, flags 0, iteration count 1
// and, when the counts match, the parameters (WriteExecuteParams).
void WriteExecute(TMySqlWriter& w, Integer stmtId, std::span<const TMySqlParamValue> params,
                  Integer serverParamCount, TBytes& sentTypes);
// NULL bitmap, type list and the values that are not NULL; nothing when the
// number of values is not the server's. sentTypes is the type list last sent
// (type and unsigned flag per parameter): the list goes again only when it
// differs, and sentTypes changes only once the whole packet is written.
// Allocates only when the writer grows (and sentTypes, when the count does).
void WriteExecuteParams(TMySqlWriter& w, std::span<const TMySqlParamValue> params, Integer serverParamCount,
                        TBytes& sentTypes);

}  // namespace varnoth
