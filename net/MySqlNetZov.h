// The MySQL packet layer: 3-byte length + sequence number framing, payloads
// of 16 MB - 1 joined from continuation packets, optional zlib framing, and
// typed readers and writers over the current packet. TMySqlWireReader is the
// sans-IO half: bounded reads over bytes a transport already delivered.
#pragma once

#include <memory>
#include <vector>

#include "net/CRVio.h"
#include "net/MySqlErrorsZov.h"
#include "platform/Types.h"

namespace varnoth {

constexpr Integer BUFFER_LENGTH = 8192;
constexpr Integer MAX_ALLOWED_PACKET = 0x40000000;
constexpr Integer MAX_PACKET_LENGTH = 0xFFFFFF;
constexpr Integer SKIP_BUFFER_LENGTH = 65536;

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

// One received packet (joined) or the packet being written, with the 4
// header bytes reserved at its start while writing. The bytes never shrink,
// so a buffer reused for row after row allocates only when a row grows.
struct TMySqlRowBuffer {
  TBytes Data;
  Integer Length = 0;
  Integer Position = 0;
  Byte* Bytes() { return Data.data(); }
  const Byte* Bytes() const { return Data.data(); }
  void Reserve(size_t size) {
    if (Data.size() < size) Data.resize(std::max(size, Data.size() + Data.size() / 2));
  }
};

class TMySqlNet {
 public:
  TMySqlNet();
  ~TMySqlNet();
  TMySqlNet(const TMySqlNet&) = delete;
  TMySqlNet& operator=(const TMySqlNet&) = delete;

  // Owned: a new stream replaces (and frees) the old one.
  TCRVio* vio() const { return Fvio.get(); }
  void SetVio(std::unique_ptr<TCRVio> value) { Fvio = std::move(value); }

  bool Compress() const { return FCompress; }
  void SetCompress(bool value) { FCompress = value; }

  // ---- writing ----
  void NewCommand();
  void Clear();
  void WriteByte(Byte b);
  void WriteBool(bool b) { WriteByte(b ? 1 : 0); }
  void WriteInt16(Integer v) { WriteLE(UInt64(Cardinal(v)), 2); }
  void WriteInt24(Integer v) { WriteLE(UInt64(Cardinal(v)), 3); }
  void WriteInt32(Integer v) { WriteLE(UInt64(Cardinal(v)), 4); }
  void WriteInt64(Int64 v) { WriteLE(UInt64(v), 8); }
  void WriteDouble(double v);
  void Fill(Byte b, Integer count);
  void WriteBytes(const TBytes& bytes) { WriteBytes(bytes.data(), 0, Integer(bytes.size())); }
  void WriteBytes(const void* buffer, Integer offset, Integer count);
  // The text in the ANSI code page and a terminating zero byte.
  void WriteString(const String& text);
  void WriteAnsi(const AnsiString& bytes);
  void WriteFieldLength(Int64 n);
  void WriteOrSendBytes(const void* buffer, Integer offset, Integer count);
  void Send();
  void SendEmpty();

  // ---- receiving ----
  void ReceiveRow();
  // Skips one packet; answers the length of its last part and its first byte.
  Integer SkipRow(Byte& firstByte);
  TMySqlRowBuffer& GetRows(Integer index);
  Integer RowCount() const { return Integer(FRows.size()); }
  void SetRowCount(Integer count);
  void SetEof() { --FReceivedRowCount; }
  Integer ReceivedRowCount() const { return FReceivedRowCount; }
  void Close();

  TMySqlRowBuffer& Row() { return FRows[size_t(FRowNo)]; }
  Integer Length() const { return FRows[size_t(FRowNo)].Length; }
  Integer Position() const { return FRows[size_t(FRowNo)].Position; }
  void SetPosition(Integer value) { Row().Position = value; }
  Byte PacketNumber() const { return FPacketNumber; }

  // ---- reading the current packet (a read past its end raises 2027) ----
  Byte ReadByte();
  SmallInt ReadInt16() { return SmallInt(ReadLE(2)); }
  Word ReadUInt16() { return Word(ReadLE(2)); }
  Integer ReadInt24() { return Integer(ReadLE(3)); }
  Integer ReadInt32() { return Integer(Cardinal(ReadLE(4))); }
  // Fewer than 8 bytes left raise ArgumentException.
  Int64 ReadInt64();
  double ReadDouble();
  void ReadBytes(void* dest, Integer offset, Integer count);
  AnsiString ReadString(Integer count);
  AnsiString ReadString();
  // -1 for NULL; prefix 255 raises ArgumentException.
  Int64 ReadFieldLength();
  // Raises the server's error when the byte at Position is 0xFF.
  void ReadError();

 private:
  void WriteLE(UInt64 v, Integer bytes);
  UInt64 ReadLE(Integer bytes);
  void EnsureWrite(Integer count);
  void RealSend(const Byte* buffer, Integer count);
  void RealReceive(Byte* buffer, Integer count);
  void StreamRead(Byte* buffer, Integer count);
  void StreamWrite(const Byte* buffer, Integer count);
  void PutHeader(Byte* header, Integer payloadLength);
  void CheckSequence(Byte received, const char* where);
  Integer ReceiveHeader();
  void ReceiveCompHeader(Integer& compressedLen, Integer& uncompressedLen);
  // Appends count payload bytes from the stream to row.
  void ReceiveInto(TMySqlRowBuffer& row, Integer at, Integer count);
  void SendPart(Integer payloadLength, const Byte* rest, Integer restCount);

  std::unique_ptr<TCRVio> Fvio;
  std::vector<TMySqlRowBuffer> FRows;
  Integer FReceivedRowCount = 0;
  Integer FRowNo = 0;
  bool FFirstPacket = true;
  TMySqlRowBuffer FCompressBuffer;  // decompressed bytes not yet handed out
  TMySqlRowBuffer FFrame;           // one compressed frame as received
  TBytes FComprOut;                 // deflate output when sending
  TBytes FSkipBuffer;
  Byte FPacketNumber = 0;
  Byte FComprPacketNumber = 0;
  bool FCompress = false;
};

}  // namespace varnoth
