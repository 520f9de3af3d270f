// The transport loop over a memory stream: what goes out (headers, numbers,
// large blocks, compressed frames) and what the loop makes of a stream that
// delivers pieces, ends early or carries a server error. The framing itself
// is tested with bytes fed directly (MySqlFramerTest).
#include "net/MySqlNetZov.h"

#include <gtest/gtest.h>

#include "core/CLRClasses.h"
#include "net/MyCallZov.h"
#include "tests/net/NetTestSupport.h"

namespace varnoth {
namespace {

using namespace nettest;

// A packet layer reading the given server bytes in pieces of at most chunk
// bytes; vio->output is what it wrote.
struct NetFixture {
  explicit NetFixture(TBytes server, bool compress = false, size_t chunk = SIZE_MAX) {
    auto v = std::make_unique<TMemoryVio>(std::move(server), chunk);
    vio = v.get();
    v->Connect();
    net.SetVio(std::move(v));
    net.SetCompress(compress);
    net.NewCommand();
  }
  TMySqlNet net;
  TMemoryVio* vio;
};

int ErrorOf(TMySqlNet& net) {
  try {
    net.ReceiveRow();
  } catch (const EMySqlException& e) {
    return e.ErrorCode();
  }
  return 0;
}

TBytes Of(const TMySqlPacket& p) { return TBytes(p.Data, p.Data + p.Size); }

TEST(TMySqlNet, SendsHeaderAndNumbersPackets) {
  NetFixture f({});
  f.net.Out().WriteByte(scQuery);
  f.net.Out().WriteBytes("SELECT 1", 8);
  f.net.Send();
  EXPECT_EQ(f.vio->output, Cat({Bytes({9, 0, 0, 0, 3}), Str("SELECT 1")}));
  f.vio->output.clear();
  f.net.Send();  // nothing buffered: nothing sent
  EXPECT_TRUE(f.vio->output.empty());
  f.net.SendEmpty();
  EXPECT_EQ(f.vio->output, Bytes({0, 0, 0, 1}));
}

TEST(TMySqlNet, SplitsLargeBlocksIntoParts) {
  const struct {
    size_t total;
    int packets;
  } cases[] = {{0xFFFFFE, 1}, {0xFFFFFF, 2}, {0xFFFFFF + 10, 2}};
  for (const auto& c : cases) {
    const TBytes payload = Marked(c.total);
    const TBytes expected = Parts(payload);
    ASSERT_EQ(expected.size(), c.total + 4 * size_t(c.packets));
    NetFixture w({});
    w.net.WriteOrSendBytes(payload.data(), 0, Integer(payload.size()));
    w.net.Send();
    EXPECT_TRUE(w.vio->output == expected) << c.total;
    // and back through the loop
    NetFixture r(expected);
    EXPECT_TRUE(Of(r.net.ReceiveRow()) == payload) << c.total;
  }
}

TEST(TMySqlNet, CompressedFramingBothWays) {
  NetFixture f({}, true);
  f.net.Out().WriteByte(scPing);
  f.net.Send();  // 5 bytes: stored
  EXPECT_EQ(f.vio->output, Bytes({5, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 14}));
  f.vio->output.clear();
  f.net.NewCommand();
  f.net.Out().WriteByte(scQuery);
  f.net.Out().Fill('a', 100);
  f.net.Send();  // deflated, uncompressed length 105
  ASSERT_GT(f.vio->output.size(), 7u);
  EXPECT_EQ(f.vio->output[4] | f.vio->output[5] << 8, 105);
  EXPECT_LT(f.vio->output.size(), 105u);

  // The reply continues the compressed numbering: two packets in one frame, one deflated frame.
  const TBytes two = Cat({Packet(1, Bytes({1})), Packet(2, Str("hello"))});
  const TBytes big = Packet(3, TBytes(300, 'z'));
  f.vio->Feed(Cat({CompFrame(1, two, false), CompFrame(2, big, true)}));
  EXPECT_EQ(Of(f.net.ReceiveRow()), Bytes({1}));
  EXPECT_EQ(Of(f.net.ReceiveRow()), Str("hello"));
  EXPECT_EQ(f.net.ReceiveRow().Size, 300u);
}

// Bytes deflate cannot shrink, the same for every run.
TBytes Noise(size_t size) {
  TBytes bytes(size);
  Cardinal x = 12345;
  for (Byte& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = Byte(x >> 24);
  }
  return bytes;
}

// A packet built in place and sent whole: from 0xFFFFFF bytes on the payload
// goes as parts, and a compressed frame never carries more than its three
// length bytes can say (random bytes, which deflate cannot shrink, go
// stored). What was sent reads back as the one payload.
TEST(TMySqlNet, SendSplitsAndFramesPacketsOver16MB) {
  for (const size_t size : {size_t(0xFFFFFC), size_t(0xFFFFFF), size_t(17) << 20}) {
    const TBytes payload = Noise(size);
    for (const bool compress : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (compress ? " compressed" : " plain"));
      NetFixture w({}, compress);
      w.net.Out().WriteBytes(payload.data(), payload.size());
      w.net.Send();
      const TBytes& sent = w.vio->output;
      if (!compress) {
        EXPECT_TRUE(sent == Parts(payload));
      } else {
        size_t at = 0, frames = 0;
        for (; at + 7 <= sent.size(); ++frames) {
          const size_t length = sent[at] | sent[at + 1] << 8 | sent[at + 2] << 16;
          EXPECT_EQ(sent[at + 3], Byte(frames));
          at += 7 + length;
        }
        EXPECT_EQ(at, sent.size()) << "the frame lengths do not add up to what was sent";
        EXPECT_GE(frames, 2u);
      }
      NetFixture r(sent, compress);
      EXPECT_TRUE(Of(r.net.ReceiveRow()) == payload);
    }
  }
}

TEST(TMySqlNet, ServerErrorPacketRaisesItsCodeAndText) {
  NetFixture f(Packet(0, Cat({Bytes({0xFF, 0x7A, 0x04}), Str("#42S02Table 'x.y' doesn't exist")})));
  try {
    f.net.ReceiveRow();
    FAIL();
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), 1146);
    EXPECT_EQ(e.Message(), "\r\n#42S02Table 'x.y' doesn't exist");
  }
}

// A stream that ends early gives 2013, whatever the framing was waiting for.
TEST(TMySqlNet, StreamEndingEarlyGivesLostConnection) {
  const struct {
    const char* what;
    TBytes server;
    bool compress;
    int error;
  } cases[] = {
      {"closes mid-header", Bytes({5, 0}), false, CR_SERVER_LOST},
      {"truncated payload", Bytes({5, 0, 0, 0, 1, 2}), false, CR_SERVER_LOST},
      {"lying length", Bytes({0xFF, 0xFF, 0xFE, 0, 1, 2, 3}), false, CR_SERVER_LOST},
      {"frame cut short", Bytes({5, 0, 0, 0, 0, 0, 0, 1, 0, 0}), true, CR_SERVER_LOST},
      {"truncated error packet", Packet(0, Bytes({0xFF, 1})), false, CR_MALFORMED_PACKET},
      {"wrong sequence", Packet(3, Bytes({1})), false, ER_NET_PACKETS_OUT_OF_ORDER},
  };
  for (const auto& c : cases) {
    NetFixture f(c.server, c.compress);
    EXPECT_EQ(ErrorOf(f.net), c.error) << c.what;
  }
}

// A stream that delivers a byte at a time yields the same packets.
TEST(TMySqlNet, PiecesOfAnySizeMakeTheSamePackets) {
  const TBytes server = Cat({Packet(0, Str("one")), Packet(1, TBytes(5000, 'x')), Packet(2, {})});
  for (size_t chunk : {size_t(1), size_t(3), size_t(4096)}) {
    NetFixture f(server, false, chunk);
    EXPECT_EQ(Of(f.net.ReceiveRow()), Str("one")) << chunk;
    EXPECT_EQ(f.net.ReceiveRow().Size, 5000u) << chunk;
    EXPECT_EQ(f.net.ReceiveRow().Size, 0u) << chunk;
  }
}

TEST(TMySqlNet, SkipRowDiscardsWithoutKeeping) {
  const TBytes error = Cat({Bytes({0xFF, 0x7A, 0x04}), Str("#42S02gone")});
  NetFixture f(Cat({Packet(0, TBytes(70000, 3)), Packet(1, Bytes({0xFE, 0, 0, 2, 0})), Packet(2, error)}));
  Byte first;
  EXPECT_EQ(f.net.SkipRow(first), 70000);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(f.net.SkipRow(first), 5);
  EXPECT_EQ(first, 0xFE);
  try {
    f.net.SkipRow(first);
    FAIL();
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), 1146);
    EXPECT_EQ(e.Message(), "\r\n#42S02gone");
  }
}

TEST(TMySqlNet, RowRingKeepsReceivedRows) {
  NetFixture f(Cat({Packet(0, Bytes({10})), Packet(1, Bytes({11})), Packet(2, Bytes({12}))}));
  f.net.SetRowCount(3);
  f.net.ReceiveRow();
  f.net.ReceiveRow();
  EXPECT_EQ(Of(f.net.GetRows(0)), Bytes({10}));
  EXPECT_EQ(Of(f.net.GetRows(1)), Bytes({11}));
  EXPECT_THROW(f.net.GetRows(2), ArgumentException);
  EXPECT_THROW(f.net.SetRowCount(0), ArgumentException);
}

// Bytes fed before the stream is read are read first.
TEST(TMySqlNet, FedBytesComeFirst) {
  NetFixture f(Packet(1, Str("streamed")));
  f.net.Feed(Packet(0, Str("fed")));
  EXPECT_EQ(Of(f.net.ReceiveRow()), Str("fed"));
  EXPECT_EQ(Of(f.net.ReceiveRow()), Str("streamed"));
}

}  // namespace
}  // namespace varnoth
