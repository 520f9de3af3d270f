#include "net/MySqlFramerZov.h"

#include <algorithm>
#include <cstring>

#include "core/MemUtils.h"
#include "net/MyCallZov.h"
#include "net/MySqlErrorsZov.h"
#include "net/MySqlMessagesZov.h"

namespace varnoth {

namespace {

// What one receive may fill: large enough that a stream of small rows costs
// one receive per many rows, small enough to stay in cache.
constexpr size_t kReceiveSize = 65536;
constexpr size_t kMinRoom = 1024;

// Deflate never expands data by more than this factor, so an announced
// uncompressed length above it is a lie and not worth allocating.
constexpr UInt64 kMaxInflateRatio = 1032;

// Grows by half again, so bytes appended as they arrive cost amortised
// copies and the size follows what arrived, never what was announced.
void Grow(TBytes& data, size_t need) {
  if (data.size() < need) data.resize(std::max(need, data.size() + data.size() / 2));
}

}  // namespace

void TMySqlFramer::TSpan::Compact(size_t count) {
  if (Pos == End) {
    Pos = End = 0;
  } else if (Pos > 0) {
    std::memmove(Data.data(), Data.data() + Pos, End - Pos);
    End -= Pos;
    Pos = 0;
  }
  Grow(Data, End + count);
}

// ---- sending ----------------------------------------------------------------------

size_t TMySqlFramer::WrapCompressed(const Byte* p, Integer count, TBytes& frame) {
  Assert(count >= 0 && count <= MAX_PACKET_LENGTH, "A compressed frame holds at most 0xFFFFFF bytes");
  Integer frameLen = count;
  Integer uncompressedLen = 0;
  bool compressed = false;
  if (count > MIN_COMPRESS_LENGTH) {
    CheckZLib();
    Cardinal destLen = Cardinal(count) + Cardinal(count) / 5 + 12;
    if (frame.size() < size_t(destLen) + 7) frame.resize(size_t(destLen) + 7);
    try {
      DoCompress(frame.data() + 7, destLen, p, Cardinal(count));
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
    if (frame.size() < size_t(count) + 7) frame.resize(size_t(count) + 7);
    std::memcpy(frame.data() + 7, p, size_t(count));
  }
  Byte* h = frame.data();
  h[0] = Byte(frameLen);
  h[1] = Byte(frameLen >> 8);
  h[2] = Byte(frameLen >> 16);
  h[3] = FComprPacketNumber++;
  h[4] = Byte(uncompressedLen);
  h[5] = Byte(uncompressedLen >> 8);
  h[6] = Byte(uncompressedLen >> 16);
  return size_t(frameLen) + 7;
}

// ---- receiving --------------------------------------------------------------------

Byte* TMySqlFramer::Space(size_t& room) {
  FIn.Compact(kMinRoom);
  if (FIn.Data.size() < kReceiveSize) FIn.Data.resize(kReceiveSize);
  room = FIn.Data.size() - FIn.End;
  return FIn.Data.data() + FIn.End;
}

void TMySqlFramer::Feed(const Byte* p, size_t n) {
  while (n > 0) {
    size_t room;
    Byte* at = Space(room);
    const size_t take = std::min(room, n);
    std::memcpy(at, p, take);
    Commit(take);
    p += take;
    n -= take;
  }
}

void TMySqlFramer::Reset() {
  FIn.Pos = FIn.End = 0;
  FPlain.Pos = FPlain.End = 0;
  FJoinSize = FFrameSize = 0;
  FInBody = FStarted = FInFrame = false;
}

// The counters advance before a difference is reported, as both framings expect.
void TMySqlFramer::CheckSequence(Byte received, const char* where) {
  const Byte expected = FPacketNumber;
  ++FPacketNumber;
  FComprPacketNumber = FPacketNumber;
  if (received != expected)
    throw EMySqlException(ER_NET_PACKETS_OUT_OF_ORDER,
                          Format("%s: Net packets out of order: received[%d], expected[%d]", where, received,
                                 expected));
}

void TMySqlFramer::AppendJoin(const Byte* p, size_t n) {
  if (n == 0) return;
  Grow(FJoin, FJoinSize + n);
  std::memcpy(FJoin.data() + FJoinSize, p, n);
  FJoinSize += n;
}

bool TMySqlFramer::Advance(bool skip, TMySqlPacket* packet, TMySqlSkipped* skipped) {
  for (;;) {
    TSpan& src = FCompress ? FPlain : FIn;
    if (!FInBody) {
      if (src.Avail() < 4) {
        if (Pull()) continue;
        return false;
      }
      const Byte* h = src.Here();
      const Integer len = Integer(h[0]) | Integer(h[1]) << 8 | Integer(h[2]) << 16;
      const Byte seq = h[3];
      src.Pos += 4;
      // Inside compressed frames only the frames are numbered.
      if (!FCompress) CheckSequence(seq, "ReceiveHeader");
      if (!FStarted) {
        FStarted = true;
        FJoinSize = 0;
        FBody = skip ? TBody::Undecided : TBody::Keep;
        FFirstByte = 0;
      }
      if (FBody == TBody::Keep) {
        if (UInt64(FJoinSize) + UInt64(len) > UInt64(MAX_ALLOWED_PACKET))
          throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
        // The common case: a packet of one part, all of it here, handed out in place.
        if (!skip && FJoinSize == 0 && len < MAX_PACKET_LENGTH && src.Avail() >= size_t(len)) {
          *packet = {src.Here(), size_t(len)};
          src.Pos += size_t(len);
          FStarted = false;
          return true;
        }
      }
      FInBody = true;
      FPartLength = FPartLeft = len;
    }
    if (FBody == TBody::Undecided) {
      // Only a server error is worth keeping; its first byte tells.
      if (FPartLeft > 0 && src.Avail() == 0) {
        if (Pull()) continue;
        return false;
      }
      if (FPartLeft > 0) FFirstByte = *src.Here();
      FBody = FFirstByte == 0xFF ? TBody::Keep : TBody::Discard;
    }
    const size_t take = std::min(src.Avail(), size_t(FPartLeft));
    if (FBody == TBody::Keep) AppendJoin(src.Here(), take);
    src.Pos += take;
    FPartLeft -= Integer(take);
    if (FPartLeft > 0) {
      if (Pull()) continue;
      return false;
    }
    FInBody = false;
    if (FPartLength == MAX_PACKET_LENGTH) continue;  // a continuation part follows
    FStarted = false;
    const TMySqlPacket joined{FJoin.data(), FJoinSize};
    if (skip)
      *skipped = {FFirstByte, FPartLength, FBody == TBody::Keep, FBody == TBody::Keep ? joined : TMySqlPacket{}};
    else
      *packet = joined;
    return true;
  }
}

bool TMySqlFramer::Pull() {
  if (!FCompress) return false;
  if (!FInFrame) {
    if (FIn.Avail() < 7) return false;
    const Byte* h = FIn.Here();
    const Integer length = Integer(h[0]) | Integer(h[1]) << 8 | Integer(h[2]) << 16;
    const Integer unpacked = Integer(h[4]) | Integer(h[5]) << 8 | Integer(h[6]) << 16;
    const Byte seq = h[3];
    FIn.Pos += 7;
    CheckSequence(seq, "ReceiveCompHeader");
    if (FIn.Avail() >= size_t(length)) {
      const Byte* frame = FIn.Here();
      FIn.Pos += size_t(length);
      Unpack(frame, length, unpacked);
      return true;
    }
    FInFrame = true;
    FFrameLength = length;
    FFrameUnpacked = unpacked;
    FFrameSize = 0;
  }
  const size_t take = std::min(FIn.Avail(), size_t(FFrameLength) - FFrameSize);
  Grow(FFrame, FFrameSize + take);
  if (take) std::memcpy(FFrame.data() + FFrameSize, FIn.Here(), take);
  FFrameSize += take;
  FIn.Pos += take;
  if (FFrameSize < size_t(FFrameLength)) return false;
  FInFrame = false;
  Unpack(FFrame.data(), FFrameLength, FFrameUnpacked);
  return true;
}

void TMySqlFramer::Unpack(const Byte* frame, Integer length, Integer unpacked) {
  if (unpacked == 0) {  // stored as it is
    FPlain.Compact(size_t(length));
    if (length > 0) std::memcpy(FPlain.Data.data() + FPlain.End, frame, size_t(length));
    FPlain.End += size_t(length);
    return;
  }
  if (UInt64(unpacked) > UInt64(length) * kMaxInflateRatio + 64) throw EMySqlException(ER_NET_UNCOMPRESS_ERROR);
  CheckZLib();
  FPlain.Compact(size_t(unpacked));
  Cardinal produced = Cardinal(unpacked);
  try {
    DoUncompress(FPlain.Data.data() + FPlain.End, produced, frame, Cardinal(length));
  } catch (const Exception&) {
    throw EMySqlException(ER_NET_UNCOMPRESS_ERROR);
  }
  // A stream shorter than announced would leave stale bytes in the payload.
  if (produced != Cardinal(unpacked)) throw EMySqlException(ER_NET_UNCOMPRESS_ERROR);
  FPlain.End += size_t(unpacked);
}

}  // namespace varnoth
