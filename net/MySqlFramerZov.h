// The MySQL framing without I/O. Fed the bytes a transport received, the
// framer checks sequence numbers, unwraps compressed frames, joins payloads
// of 16 MB and more from their parts and hands out whole payloads. Both
// directions share the sequence counters, so it also numbers and wraps what
// the sender writes.
#pragma once

#include "platform/Types.h"

namespace varnoth {

// A whole payload in place: valid until the framer is fed or asked again.
struct TMySqlPacket {
  const Byte* Data = nullptr;
  size_t Size = 0;
};

// A packet passed over without keeping it: its first byte and the length of
// its last part. A packet starting with 0xFF (a server error) is kept whole.
struct TMySqlSkipped {
  Byte FirstByte = 0;
  Integer LastLength = 0;
  bool Kept = false;
  TMySqlPacket Packet;
};

class TMySqlFramer {
 public:
  bool Compress() const { return FCompress; }
  // Switch only between replies: buffered bytes are read in the new framing.
  void SetCompress(bool value) { FCompress = value; }

  // ---- sequence numbers ----
  void ResetSequence() { FPacketNumber = FComprPacketNumber = 0; }
  // Fills a packet header for the given payload length and numbers it.
  void PutHeader(Byte* header, Integer payloadLength) {
    header[0] = Byte(payloadLength);
    header[1] = Byte(payloadLength >> 8);
    header[2] = Byte(payloadLength >> 16);
    header[3] = FPacketNumber++;
  }
  // After a send the reply continues the compressed numbering.
  void AlignAfterSend() {
    if (FCompress) FPacketNumber = FComprPacketNumber;
  }
  // One compressed frame of count bytes (at most 0xFFFFFF, what its length
  // fields can say) into frame (grown as needed): deflated above 50 bytes
  // when the result fits a frame, else stored. Answers its size.
  size_t WrapCompressed(const Byte* p, Integer count, TBytes& frame);

  // ---- receiving ----
  // Room to receive into (at least 1 KB); Commit says how many bytes arrived.
  Byte* Space(size_t& room);
  void Commit(size_t count) { FIn.End += count; }
  void Feed(const Byte* p, size_t n);
  // The next whole payload; false when more bytes are needed. Raises 1156
  // for a sequence number out of order, 1157 for a frame that does not
  // inflate to its announced length, 2020 for a payload over 1 GB.
  bool Next(TMySqlPacket& packet) {
    // The common case inline: between packets, a whole packet of one part here.
    TSpan& src = FCompress ? FPlain : FIn;
    if (!FStarted && src.Avail() >= 4) {
      const Byte* h = src.Here();
      const size_t len = size_t(h[0]) | size_t(h[1]) << 8 | size_t(h[2]) << 16;
      if (len < kPartSize && src.Avail() - 4 >= len && (FCompress || h[3] == FPacketNumber)) {
        if (!FCompress) FComprPacketNumber = ++FPacketNumber;
        packet = {h + 4, len};
        src.Pos += 4 + len;
        return true;
      }
    }
    return Advance(false, &packet, nullptr);
  }
  // Passes over the next packet, keeping none of it unless it is an error;
  // the bytes of a long packet are dropped as they arrive.
  bool Skip(TMySqlSkipped& skipped) { return Advance(true, nullptr, &skipped); }
  // No byte received but not yet handed out, no packet or frame begun.
  bool Idle() const { return FIn.Avail() == 0 && FPlain.Avail() == 0 && !FStarted && !FInFrame; }
  // Forgets buffered bytes and any packet in progress (a new or closed stream).
  void Reset();
  // Bytes its buffers hold: what a connection costs while idle.
  size_t Capacity() const {
    return FIn.Data.size() + FPlain.Data.size() + FJoin.size() + FFrame.size();
  }

 private:
  // A part of this size is followed by another part of the same payload.
  static constexpr size_t kPartSize = 0xFFFFFF;
  struct TSpan {
    TBytes Data;
    size_t Pos = 0;
    size_t End = 0;
    size_t Avail() const { return End - Pos; }
    const Byte* Here() const { return Data.data() + Pos; }
    // Moves what is left to the front and makes room for count more bytes.
    void Compact(size_t count);
  };
  enum class TBody : Byte { Keep, Discard, Undecided };

  bool Advance(bool skip, TMySqlPacket* packet, TMySqlSkipped* skipped);
  // Compressed framing: inflates the next whole frame into FPlain; false when
  // FIn does not hold it yet (what it holds is kept in FFrame).
  bool Pull();
  void Unpack(const Byte* frame, Integer length, Integer unpacked);
  void CheckSequence(Byte received, const char* where);
  void AppendJoin(const Byte* p, size_t n);

  TSpan FIn;     // bytes as received
  TSpan FPlain;  // compressed framing: the inflated byte stream
  TBytes FJoin;  // a payload gathered from parts or from pieces that arrived apart
  size_t FJoinSize = 0;
  TBytes FFrame;  // a compressed frame gathered the same way
  size_t FFrameSize = 0;

  // The packet being read: after its header, FPartLeft bytes of a part of
  // FPartLength are still due; FStarted once its first header was read.
  bool FInBody = false;
  bool FStarted = false;
  TBody FBody = TBody::Keep;
  Integer FPartLength = 0;
  Integer FPartLeft = 0;
  Byte FFirstByte = 0;
  // The compressed frame being read.
  bool FInFrame = false;
  Integer FFrameLength = 0;
  Integer FFrameUnpacked = 0;

  Byte FPacketNumber = 0;
  Byte FComprPacketNumber = 0;
  bool FCompress = false;
};

}  // namespace varnoth
