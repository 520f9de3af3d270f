#include "net/MySqlNetZov.h"

#include <cstring>

#include "core/CLRClasses.h"
#include "core/MemUtils.h"
#include "net/MyCallZov.h"
#include "platform/CodePages.h"

namespace varnoth {

namespace {

// Bytes read from the stream per step when filling a buffer whose size came
// from the wire: the buffer grows with what arrives, not with what was announced.
constexpr Integer kGrowStep = 65536;

// Deflate never expands data by more than this factor, so an announced
// uncompressed length above it is a lie and not worth allocating.
constexpr UInt64 kMaxInflateRatio = 1032;

[[noreturn]] void Malformed() { throw EMySqlException(CR_MALFORMED_PACKET); }

}  // namespace

// ---- TMySqlWireReader ------------------------------------------------------------

bool TMySqlWireReader::LenEnc(Int64& value) {
  const size_t start = FPos;
  Byte b;
  if (!Byte1(b)) return false;
  UInt64 v = b;
  bool ok = true;
  switch (b) {
    case 0xFB: value = NULL_LENGTH; return true;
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
  const void* zero = std::memchr(p, 0, Left());
  const size_t len = zero ? size_t(static_cast<const Byte*>(zero) - p) : Left();
  AnsiString s(reinterpret_cast<const char*>(p), len);
  FPos += zero ? len + 1 : len;
  return s;
}

// ---- TMySqlNet ---------------------------------------------------------------------

TMySqlNet::TMySqlNet() {
  FRows.resize(1);
  FRows[0].Data.resize(size_t(BUFFER_LENGTH));
}

TMySqlNet::~TMySqlNet() {
  try {
    Close();
  } catch (...) {
  }
}

void TMySqlNet::Close() {
  for (auto& r : FRows) r.Length = r.Position = 0;
  FCompressBuffer.Length = FCompressBuffer.Position = 0;
  FRowNo = 0;
  FReceivedRowCount = 0;
  if (Fvio) {
    Fvio->Close();
    Fvio.reset();
  }
}

void TMySqlNet::SetRowCount(Integer count) {
  if (count <= 0) throw ArgumentException();
  FRows.resize(size_t(count));
  FRowNo = 0;
  FReceivedRowCount = 0;
  FFirstPacket = true;
}

TMySqlRowBuffer& TMySqlNet::GetRows(Integer index) {
  Assert(index >= 0 && index < RowCount(), "Row index outside the ring");
  if (index >= FReceivedRowCount) throw ArgumentException("Invalid record number");
  return FRows[size_t(index)];
}

// ---- writing ----

void TMySqlNet::NewCommand() {
  FPacketNumber = 0;
  FComprPacketNumber = 0;
  Clear();
}

void TMySqlNet::Clear() {
  SetRowCount(1);
  auto& row = FRows[0];
  row.Reserve(size_t(BUFFER_LENGTH));
  row.Position = row.Length = 4;
}

void TMySqlNet::EnsureWrite(Integer count) {
  auto& row = Row();
  row.Reserve(size_t(row.Position) + size_t(count));
}

void TMySqlNet::WriteByte(Byte b) {
  EnsureWrite(1);
  auto& row = Row();
  row.Data[size_t(row.Position++)] = b;
  if (row.Position > row.Length) row.Length = row.Position;
}

void TMySqlNet::WriteLE(UInt64 v, Integer bytes) {
  EnsureWrite(bytes);
  auto& row = Row();
  for (Integer i = 0; i < bytes; ++i) row.Data[size_t(row.Position++)] = Byte(v >> (8 * i));
  if (row.Position > row.Length) row.Length = row.Position;
}

void TMySqlNet::WriteDouble(double v) {
  UInt64 bits;
  std::memcpy(&bits, &v, 8);
  WriteLE(bits, 8);
}

void TMySqlNet::Fill(Byte b, Integer count) {
  if (count <= 0) return;
  EnsureWrite(count);
  auto& row = Row();
  std::memset(row.Bytes() + row.Position, b, size_t(count));
  row.Position += count;
  if (row.Position > row.Length) row.Length = row.Position;
}

void TMySqlNet::WriteBytes(const void* buffer, Integer offset, Integer count) {
  if (count <= 0) return;
  EnsureWrite(count);
  auto& row = Row();
  std::memcpy(row.Bytes() + row.Position, static_cast<const Byte*>(buffer) + offset, size_t(count));
  row.Position += count;
  if (row.Position > row.Length) row.Length = row.Position;
}

void TMySqlNet::WriteAnsi(const AnsiString& bytes) {
  WriteBytes(bytes.data(), 0, Integer(bytes.size()));
  WriteByte(0);
}

void TMySqlNet::WriteString(const String& text) { WriteAnsi(StringToAnsi(text)); }

void TMySqlNet::WriteFieldLength(Int64 n) {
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

void TMySqlNet::PutHeader(Byte* header, Integer payloadLength) {
  header[0] = Byte(payloadLength);
  header[1] = Byte(payloadLength >> 8);
  header[2] = Byte(payloadLength >> 16);
  header[3] = FPacketNumber++;
}

void TMySqlNet::Send() {
  auto& row = Row();
  if (row.Length != 4) {
    PutHeader(row.Bytes(), row.Length - 4);
    RealSend(row.Bytes(), row.Length);
  }
  Clear();
  if (FCompress) FPacketNumber = FComprPacketNumber;
}

void TMySqlNet::SendEmpty() {
  if (Row().Length == 4) {
    const Byte header[4] = {0, 0, 0, FPacketNumber++};
    RealSend(header, 4);
  }
  if (FCompress) FPacketNumber = FComprPacketNumber;
}

void TMySqlNet::SendPart(Integer payloadLength, const Byte* rest, Integer restCount) {
  auto& row = Row();
  const Integer room = std::max(BUFFER_LENGTH - row.Length, 0);
  const Integer n = std::min(room, restCount);
  WriteBytes(rest, 0, n);
  rest += n;
  restCount -= n;
  if (restCount == 0) return;  // stays buffered; the caller's Send completes it
  auto& r = Row();
  PutHeader(r.Bytes(), payloadLength);
  RealSend(r.Bytes(), r.Length);
  r.Position = r.Length = 4;
  RealSend(rest, restCount);
}

void TMySqlNet::WriteOrSendBytes(const void* buffer, Integer offset, Integer count) {
  Assert(Row().Position == Row().Length, "Packet write position is not at its end");
  const Byte* src = static_cast<const Byte*>(buffer) + offset;
  const Integer buffered = Row().Length - 4;
  const Int64 total = Int64(buffered) + count;
  if (total < MAX_PACKET_LENGTH) {
    SendPart(Integer(total), src, count);
    return;
  }
  Integer first = MAX_PACKET_LENGTH - buffered;
  SendPart(MAX_PACKET_LENGTH, src, first);
  src += first;
  Integer remaining = count - first;
  while (remaining >= MAX_PACKET_LENGTH) {
    SendPart(MAX_PACKET_LENGTH, src, MAX_PACKET_LENGTH);
    src += MAX_PACKET_LENGTH;
    remaining -= MAX_PACKET_LENGTH;
  }
  if (remaining > 0) {
    SendPart(remaining, src, remaining);
  } else {
    // An exact multiple of the packet size: the empty packet tells the receiver it is complete.
    const Byte header[4] = {0, 0, 0, FPacketNumber++};
    RealSend(header, 4);
  }
}

void TMySqlNet::StreamWrite(const Byte* buffer, Integer count) {
  Assert(Fvio != nullptr, "No stream");
  if (Fvio->Write(buffer, 0, count) != count) throw EMySqlException(CR_SERVER_LOST, Fvio->LastError());
}

void TMySqlNet::StreamRead(Byte* buffer, Integer count) {
  Assert(Fvio != nullptr, "No stream");
  if (Fvio->Read(buffer, 0, count) != count) throw EMySqlException(CR_SERVER_LOST, Fvio->LastError());
}

void TMySqlNet::RealSend(const Byte* buffer, Integer count) {
  if (!FCompress) {
    StreamWrite(buffer, count);
    return;
  }
  Integer frameLen = count;
  Integer uncompressedLen = 0;
  bool compressed = false;
  if (count > MIN_COMPRESS_LENGTH) {
    CheckZLib();
    Cardinal destLen = Cardinal(count) + Cardinal(count) / 5 + 12;
    if (FComprOut.size() < size_t(destLen) + 7) FComprOut.resize(size_t(destLen) + 7);
    try {
      DoCompress(FComprOut.data() + 7, destLen, buffer, Cardinal(count));
      // A frame length has three bytes: output that cannot be described goes stored.
      if (destLen <= Cardinal(MAX_PACKET_LENGTH)) {
        compressed = true;
        frameLen = Integer(destLen);
        uncompressedLen = count;
      }
    } catch (const Exception&) {
    }
  }
  if (!compressed) {
    if (FComprOut.size() < size_t(count) + 7) FComprOut.resize(size_t(count) + 7);
    std::memcpy(FComprOut.data() + 7, buffer, size_t(count));
  }
  Byte* h = FComprOut.data();
  h[0] = Byte(frameLen);
  h[1] = Byte(frameLen >> 8);
  h[2] = Byte(frameLen >> 16);
  h[3] = FComprPacketNumber++;
  h[4] = Byte(uncompressedLen);
  h[5] = Byte(uncompressedLen >> 8);
  h[6] = Byte(uncompressedLen >> 16);
  StreamWrite(FComprOut.data(), frameLen + 7);
}

// ---- receiving ----

// The counters advance before a difference is reported, as both framings expect.
void TMySqlNet::CheckSequence(Byte received, const char* where) {
  const Byte expected = FPacketNumber;
  ++FPacketNumber;
  FComprPacketNumber = FPacketNumber;
  if (received != expected)
    throw EMySqlException(ER_NET_PACKETS_OUT_OF_ORDER,
                          Format("%s: Net packets out of order: received[%d], expected[%d]", where, received,
                                 expected));
}

Integer TMySqlNet::ReceiveHeader() {
  Byte h[4];
  RealReceive(h, 4);
  if (!FCompress) CheckSequence(h[3], "ReceiveHeader");
  return Integer(h[0]) | Integer(h[1]) << 8 | Integer(h[2]) << 16;
}

void TMySqlNet::ReceiveCompHeader(Integer& compressedLen, Integer& uncompressedLen) {
  Byte h[7];
  StreamRead(h, 7);
  CheckSequence(h[3], "ReceiveCompHeader");
  compressedLen = Integer(h[0]) | Integer(h[1]) << 8 | Integer(h[2]) << 16;
  uncompressedLen = Integer(h[4]) | Integer(h[5]) << 8 | Integer(h[6]) << 16;
}

// Fills count bytes at `at` through read, growing the buffer only as bytes
// actually arrive, so a lying length costs no more than the data sent.
template <class Read>
static void FillGrowing(TMySqlRowBuffer& buf, Integer at, Integer count, Read read) {
  Integer received = 0;
  while (count > 0) {
    const Integer step = std::min(count, std::max(kGrowStep, received));
    buf.Reserve(size_t(at) + size_t(step));
    read(buf.Bytes() + at, step);
    at += step;
    received += step;
    count -= step;
  }
}

void TMySqlNet::ReceiveInto(TMySqlRowBuffer& row, Integer at, Integer count) {
  FillGrowing(row, at, count, [this](Byte* p, Integer n) { RealReceive(p, n); });
}

void TMySqlNet::RealReceive(Byte* buffer, Integer count) {
  if (!FCompress) {
    StreamRead(buffer, count);
    return;
  }
  TMySqlRowBuffer& cb = FCompressBuffer;
  while (count > 0) {
    const Integer avail = cb.Length - cb.Position;
    if (avail > 0) {
      const Integer n = std::min(avail, count);
      std::memcpy(buffer, cb.Bytes() + cb.Position, size_t(n));
      cb.Position += n;
      buffer += n;
      count -= n;
      if (cb.Position >= cb.Length) cb.Position = cb.Length = 0;
      continue;
    }
    cb.Position = cb.Length = 0;
    Integer produced;
    do {
      Integer fc, fu;
      ReceiveCompHeader(fc, fu);
      TMySqlRowBuffer& frame = FFrame;
      FillGrowing(frame, 0, fc, [this](Byte* p, Integer n) { StreamRead(p, n); });
      if (fu > 0) {
        if (UInt64(fu) > UInt64(fc) * kMaxInflateRatio + 64) throw EMySqlException(ER_NET_UNCOMPRESS_ERROR);
        CheckZLib();
        cb.Reserve(size_t(cb.Length) + size_t(fu));
        Cardinal len = Cardinal(fu);
        try {
          DoUncompress(cb.Bytes() + cb.Length, len, frame.Bytes(), Cardinal(fc));
        } catch (const Exception&) {
          throw EMySqlException(ER_NET_UNCOMPRESS_ERROR);
        }
        produced = fu;
      } else {
        cb.Reserve(size_t(cb.Length) + size_t(fc));
        if (fc > 0) std::memcpy(cb.Bytes() + cb.Length, frame.Bytes(), size_t(fc));
        produced = fc;
      }
      cb.Length += produced;
      if (cb.Length > MAX_ALLOWED_PACKET) throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
    } while (produced == MAX_PACKET_LENGTH);
  }
}

void TMySqlNet::ReceiveRow() {
  if (FFirstPacket) {
    FFirstPacket = false;
  } else if (++FRowNo >= RowCount()) {
    FRowNo = 0;
    FReceivedRowCount = 0;
  }
  auto& row = Row();
  row.Position = 0;
  row.Length = 0;
  Int64 sum = 0;
  Integer len;
  do {
    len = ReceiveHeader();
    if (sum + len > MAX_ALLOWED_PACKET) throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
    ReceiveInto(row, Integer(sum), len);
    sum += len;
  } while (len == MAX_PACKET_LENGTH);
  row.Length = Integer(sum);
  if (row.Length > 0 && row.Data[0] == 0xFF) ReadError();
  ++FReceivedRowCount;
}

Integer TMySqlNet::SkipRow(Byte& firstByte) {
  if (FSkipBuffer.empty()) FSkipBuffer.resize(size_t(SKIP_BUFFER_LENGTH));
  bool first = true;
  Integer len;
  firstByte = 0;
  do {
    len = ReceiveHeader();
    Integer rest = len;
    while (rest > 0) {
      const Integer chunk = std::min(rest, SKIP_BUFFER_LENGTH);
      RealReceive(FSkipBuffer.data(), chunk);
      if (first) {
        first = false;
        firstByte = FSkipBuffer[0];
        if (firstByte == 0xFF) {
          auto& row = Row();
          row.Reserve(size_t(chunk));
          std::memcpy(row.Bytes(), FSkipBuffer.data(), size_t(chunk));
          row.Position = 0;
          row.Length = chunk;
          ReadError();
        }
      }
      rest -= chunk;
    }
  } while (len == MAX_PACKET_LENGTH);
  return len;
}

// ---- reading the current packet ----

UInt64 TMySqlNet::ReadLE(Integer bytes) {
  auto& row = Row();
  TMySqlWireReader r(row.Bytes(), size_t(row.Length), size_t(row.Position));
  UInt64 v;
  if (!r.UInt(size_t(bytes), v)) Malformed();
  row.Position = Integer(r.Pos());
  return v;
}

Byte TMySqlNet::ReadByte() { return Byte(ReadLE(1)); }

Int64 TMySqlNet::ReadInt64() {
  if (Row().Length - Row().Position < 8) throw ArgumentException();
  return Int64(ReadLE(8));
}

double TMySqlNet::ReadDouble() {
  if (Row().Length - Row().Position < 8) throw ArgumentException();
  const UInt64 bits = ReadLE(8);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

void TMySqlNet::ReadBytes(void* dest, Integer offset, Integer count) {
  auto& row = Row();
  if (count < 0 || count > row.Length - row.Position) Malformed();
  if (count > 0) std::memcpy(static_cast<Byte*>(dest) + offset, row.Bytes() + row.Position, size_t(count));
  row.Position += count;
}

AnsiString TMySqlNet::ReadString(Integer count) {
  auto& row = Row();
  if (count < 0 || count > row.Length - row.Position) Malformed();
  AnsiString s(reinterpret_cast<const char*>(row.Bytes() + row.Position), size_t(count));
  row.Position += count;
  return s;
}

AnsiString TMySqlNet::ReadString() {
  auto& row = Row();
  TMySqlWireReader r(row.Bytes(), size_t(row.Length), size_t(row.Position));
  AnsiString s = r.ZeroTerminated();
  row.Position = Integer(r.Pos());
  return s;
}

Int64 TMySqlNet::ReadFieldLength() {
  auto& row = Row();
  if (row.Position >= row.Length) Malformed();
  if (row.Data[size_t(row.Position)] == 0xFF) throw ArgumentException();
  TMySqlWireReader r(row.Bytes(), size_t(row.Length), size_t(row.Position));
  Int64 v;
  if (!r.LenEnc(v)) Malformed();
  row.Position = Integer(r.Pos());
  return v;
}

void TMySqlNet::ReadError() {
  auto& row = Row();
  if (row.Position >= row.Length || row.Data[size_t(row.Position)] != 0xFF) return;
  ++row.Position;
  const Integer code = ReadInt16();
  const AnsiString text = ReadString();
  throw EMySqlException(code, AnsiToString(text));
}

}  // namespace varnoth
