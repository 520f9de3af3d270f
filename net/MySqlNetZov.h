// The MySQL packet transport: the loop between the byte stream (TCRVio) and
// the framer. A packet is built in Out() by the encoders and sent framed;
// receiving feeds the framer from the stream until it hands out a whole
// payload, which goes into a small ring of rows. Decoding the payloads is the
// message unit's (MySqlMessagesZov).
#pragma once

#include <memory>
#include <vector>

#include "net/CRVio.h"
#include "net/MySqlErrorsZov.h"
#include "net/MySqlFramerZov.h"
#include "net/MySqlMessagesZov.h"
#include "platform/Types.h"

namespace varnoth {

class TMySqlNet {
 public:
  TMySqlNet();
  ~TMySqlNet();
  TMySqlNet(const TMySqlNet&) = delete;
  TMySqlNet& operator=(const TMySqlNet&) = delete;

  // Owned: a new stream replaces (and frees) the old one, and bytes buffered
  // from the old one are dropped.
  TCRVio* vio() const { return Fvio.get(); }
  void SetVio(std::unique_ptr<TCRVio> value);

  bool Compress() const { return FFramer.Compress(); }
  void SetCompress(bool value) { FFramer.SetCompress(value); }
  // Nothing received that was not handed out: the point where a stream may
  // switch to TLS without plain bytes slipping into the secured reply.
  bool Idle() const { return FFramer.Idle(); }

  // ---- writing ----
  // Sequence numbers to 0, then Clear.
  void NewCommand();
  // Ring back to one row, the packet emptied.
  void Clear();
  // The packet being written; its first 4 bytes are the header Send fills in.
  TMySqlWriter& Out() { return FOut; }
  // Appends a possibly large block, sending full packets as they fill; only
  // the first 8 KB are copied, the rest goes out from the caller's memory.
  void WriteOrSendBytes(const void* buffer, Integer offset, Integer count);
  // Sends the packet if it holds any payload (from 0xFFFFFF bytes on as
  // parts), then Clear.
  void Send();
  // A packet with an empty payload when nothing is buffered.
  void SendEmpty();

  // ---- receiving ----
  // Bytes as if the stream had delivered them; they are read first. Without
  // a stream, reading past them raises 2013 as a closed stream does.
  void Feed(const Byte* p, size_t n) { FFramer.Feed(p, n); }
  void Feed(const TBytes& bytes) { Feed(bytes.data(), bytes.size()); }
  // The next whole packet into the next row of the ring; a server error
  // packet raises. The bytes stay valid until the next packet is received
  // into the same row.
  TMySqlPacket ReceiveRow();
  // Passes over one packet; answers the length of its last part and its
  // first byte. A server error packet raises.
  Integer SkipRow(Byte& firstByte);
  TMySqlPacket GetRows(Integer index) const;
  Integer RowCount() const { return Integer(FRows.size()); }
  void SetRowCount(Integer count);
  void SetEof() { --FReceivedRowCount; }
  Integer ReceivedRowCount() const { return FReceivedRowCount; }
  // Server error texts arrive as UTF-8 (the session's character set is utf8).
  bool Utf8Text() const { return FUtf8Text; }
  void SetUtf8Text(bool value) { FUtf8Text = value; }
  // The current row.
  TMySqlPacket Row() const { return {FRows[size_t(FRowNo)].Data, size_t(FRows[size_t(FRowNo)].Length)}; }
  void Close();

 private:
  // A row of the ring: the payload in place while the ring has one row,
  // else a copy, since the framer's bytes move on with the next packet.
  struct TRingRow {
    TBytes Copy;
    const Byte* Data = nullptr;
    Integer Length = 0;
  };
  void Fill();
  void Keep(TRingRow& row, const TMySqlPacket& packet);
  void RealSend(const Byte* buffer, Integer count);
  void StreamWrite(const Byte* buffer, Integer count);
  void SendPart(Integer payloadLength, const Byte* rest, Integer restCount);
  void SendParts();

  std::unique_ptr<TCRVio> Fvio;
  TMySqlFramer FFramer;
  TMySqlWriter FOut;
  std::vector<TRingRow> FRows;
  Integer FReceivedRowCount = 0;
  Integer FRowNo = 0;
  bool FFirstPacket = true;
  bool FUtf8Text = false;
  TBytes FComprOut;  // one compressed frame being sent
};

}  // namespace varnoth
