#include "net/MySqlNetZov.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/CLRClasses.h"

namespace varnoth {

TMySqlNet::TMySqlNet() {
  FRows.resize(1);
  FOut.Reserve(size_t(BUFFER_LENGTH));
  FOut.Clear(4);
}

TMySqlNet::~TMySqlNet() {
  try {
    Close();
  } catch (...) {
  }
}

void TMySqlNet::SetVio(std::unique_ptr<TCRVio> value) {
  Fvio = std::move(value);
  FFramer.Reset();
}

void TMySqlNet::Close() {
  for (auto& r : FRows) r.Data = nullptr, r.Length = 0;
  FFramer.Reset();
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

TMySqlPacket TMySqlNet::GetRows(Integer index) const {
  Assert(index >= 0 && index < RowCount(), "Row index outside the ring");
  if (index >= FReceivedRowCount) throw ArgumentException("Invalid record number");
  const TRingRow& row = FRows[size_t(index)];
  return {row.Data, size_t(row.Length)};
}

// ---- writing ----

void TMySqlNet::NewCommand() {
  FFramer.ResetSequence();
  Clear();
}

void TMySqlNet::Clear() {
  SetRowCount(1);
  FOut.Clear(4);
}

void TMySqlNet::Send() {
  const size_t payload = FOut.Size() - 4;
  if (payload >= size_t(MAX_PACKET_LENGTH)) {
    SendParts();
  } else if (payload != 0) {
    FFramer.PutHeader(FOut.Data(), Integer(payload));
    RealSend(FOut.Data(), Integer(FOut.Size()));
  }
  Clear();
  FFramer.AlignAfterSend();
}

// A payload of 0xFFFFFF bytes or more, built whole in the buffer, goes as
// parts of 0xFFFFFF bytes and a shorter last one (empty after an exact
// multiple). Each part's header overwrites the last 4 bytes of the part
// before it, which are already sent: nothing is copied.
void TMySqlNet::SendParts() {
  Byte* part = FOut.Data();
  size_t left = FOut.Size() - 4;
  for (;;) {
    const size_t n = std::min(left, size_t(MAX_PACKET_LENGTH));
    FFramer.PutHeader(part, Integer(n));
    RealSend(part, Integer(n + 4));
    if (n < size_t(MAX_PACKET_LENGTH)) break;
    part += n;
    left -= n;
  }
}

void TMySqlNet::SendEmpty() {
  if (FOut.Size() == 4) {
    Byte header[4];
    FFramer.PutHeader(header, 0);
    RealSend(header, 4);
  }
  FFramer.AlignAfterSend();
}

void TMySqlNet::SendPart(Integer payloadLength, const Byte* rest, Integer restCount) {
  const Integer room = std::max(BUFFER_LENGTH - Integer(FOut.Size()), 0);
  const Integer n = std::min(room, restCount);
  FOut.WriteBytes(rest, size_t(n));
  rest += n;
  restCount -= n;
  if (restCount == 0) return;  // stays buffered; the caller's Send completes it
  FFramer.PutHeader(FOut.Data(), payloadLength);
  RealSend(FOut.Data(), Integer(FOut.Size()));
  FOut.Clear(4);
  RealSend(rest, restCount);
}

void TMySqlNet::WriteOrSendBytes(const void* buffer, Integer offset, Integer count) {
  const Byte* src = static_cast<const Byte*>(buffer) + offset;
  const Integer buffered = Integer(FOut.Size()) - 4;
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
    Byte header[4];
    FFramer.PutHeader(header, 0);
    RealSend(header, 4);
  }
}

void TMySqlNet::StreamWrite(const Byte* buffer, Integer count) {
  Assert(Fvio != nullptr, "No stream");
  if (Fvio->Write(buffer, 0, count) != count) throw EMySqlException(CR_SERVER_LOST, Fvio->LastError());
}

void TMySqlNet::RealSend(const Byte* buffer, Integer count) {
  if (!FFramer.Compress()) return StreamWrite(buffer, count);
  // Both lengths of a frame have three bytes: a longer block (a packet of
  // 0xFFFFFF bytes or more, header included) goes as several frames, which
  // the peer reads as one stream.
  do {
    const Integer n = std::min(count, MAX_PACKET_LENGTH);
    const size_t frame = FFramer.WrapCompressed(buffer, n, FComprOut);
    StreamWrite(FComprOut.data(), Integer(frame));
    buffer += n;
    count -= n;
  } while (count > 0);
}

// ---- receiving ----

// Without a stream only fed bytes exist: running out of them is a lost server.
void TMySqlNet::Fill() {
  if (!Fvio) throw EMySqlException(CR_SERVER_LOST);
  size_t room;
  Byte* at = FFramer.Space(room);
  const Integer n = Fvio->ReadAvailable(at, 0, Integer(std::min(room, size_t(INT_MAX))));
  if (n <= 0) throw EMySqlException(CR_SERVER_LOST, Fvio->LastError());
  FFramer.Commit(size_t(n));
}

void TMySqlNet::Keep(TRingRow& row, const TMySqlPacket& packet) {
  if (FRows.size() == 1) {
    row.Data = packet.Data;
  } else {
    // The bytes never shrink, so a row reused packet after packet allocates only when one grows.
    if (row.Copy.size() < packet.Size) row.Copy.resize(std::max(packet.Size, row.Copy.size() + row.Copy.size() / 2));
    if (packet.Size) std::memcpy(row.Copy.data(), packet.Data, packet.Size);
    row.Data = row.Copy.data();
  }
  row.Length = Integer(packet.Size);
}

TMySqlPacket TMySqlNet::ReceiveRow() {
  if (FFirstPacket) {
    FFirstPacket = false;
  } else if (++FRowNo >= RowCount()) {
    FRowNo = 0;
    FReceivedRowCount = 0;
  }
  TRingRow& row = FRows[size_t(FRowNo)];
  row.Data = nullptr;
  row.Length = 0;
  TMySqlPacket packet;
  while (!FFramer.Next(packet)) Fill();
  if (FRows.size() == 1) {
    row.Data = packet.Data;
    row.Length = Integer(packet.Size);
  } else {
    Keep(row, packet);
  }
  if (row.Length > 0 && row.Data[0] == 0xFF) RaiseServerError(row.Data, size_t(row.Length), FUtf8Text);
  ++FReceivedRowCount;
  return {row.Data, size_t(row.Length)};
}

Integer TMySqlNet::SkipRow(Byte& firstByte) {
  TMySqlSkipped skipped;
  while (!FFramer.Skip(skipped)) Fill();
  firstByte = skipped.FirstByte;
  if (skipped.Kept) {
    TRingRow& row = FRows[size_t(FRowNo)];
    Keep(row, skipped.Packet);
    RaiseServerError(row.Data, size_t(row.Length), FUtf8Text);
  }
  return skipped.LastLength;
}

}  // namespace varnoth
