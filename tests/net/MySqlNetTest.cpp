#include "net/MySqlNetZov.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/CLRClasses.h"
#include "net/MyCallZov.h"
#include "tests/net/NetTestSupport.h"

namespace varnoth {
namespace {

using nettest::Bytes;
using nettest::Cat;
using nettest::Packet;
using nettest::Str;
using nettest::TMemoryVio;

// A packet layer reading the given server bytes; vio() answers what was written.
struct NetFixture {
  explicit NetFixture(TBytes server, bool compress = false) {
    auto v = std::make_unique<TMemoryVio>(std::move(server));
    vio = v.get();
    v->Connect();
    net.SetVio(std::move(v));
    net.SetCompress(compress);
    net.NewCommand();
  }
  TMySqlNet net;
  TMemoryVio* vio;
};

TBytes CompFrame(Byte seq, const TBytes& inner, bool deflate) {
  TBytes payload = inner;
  size_t ulen = 0;
  if (deflate) {
    uLongf n = compressBound(inner.size());
    payload.resize(n);
    ::compress(payload.data(), &n, inner.data(), inner.size());
    payload.resize(n);
    ulen = inner.size();
  }
  TBytes f{Byte(payload.size()), Byte(payload.size() >> 8), Byte(payload.size() >> 16), seq,
           Byte(ulen), Byte(ulen >> 8), Byte(ulen >> 16)};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

int ErrorOf(TMySqlNet& net) {
  try {
    net.ReceiveRow();
  } catch (const EMySqlException& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST(TMySqlNet, SendsHeaderAndNumbersPackets) {
  NetFixture f({});
  f.net.WriteByte(scQuery);
  f.net.WriteBytes(Str("SELECT 1"));
  f.net.Send();
  EXPECT_EQ(f.vio->output, Cat({Bytes({9, 0, 0, 0, 3}), Str("SELECT 1")}));
  f.vio->output.clear();
  f.net.Send();  // nothing buffered: nothing sent
  EXPECT_TRUE(f.vio->output.empty());
  f.net.SendEmpty();
  EXPECT_EQ(f.vio->output, Bytes({0, 0, 0, 1}));
}

TEST(TMySqlNet, WritesFieldLengths) {
  const struct {
    Int64 n;
    TBytes wire;
  } cases[] = {{250, Bytes({250})},
               {251, Bytes({0xFC, 0xFB, 0})},
               {65536, Bytes({0xFD, 0, 0, 1})},
               {16777216, Bytes({0xFE, 0, 0, 0, 1, 0, 0, 0, 0})}};
  for (const auto& c : cases) {
    NetFixture f({});
    f.net.WriteFieldLength(c.n);
    f.net.Send();
    EXPECT_EQ(TBytes(f.vio->output.begin() + 4, f.vio->output.end()), c.wire) << c.n;
    // and back
    NetFixture r(Packet(0, c.wire));
    r.net.ReceiveRow();
    EXPECT_EQ(r.net.ReadFieldLength(), c.n);
  }
  NetFixture nul(Packet(0, Bytes({0xFB, 0xFF})));
  nul.net.ReceiveRow();
  EXPECT_EQ(nul.net.ReadFieldLength(), -1);
  EXPECT_THROW(nul.net.ReadFieldLength(), ArgumentException);
}

TEST(TMySqlNet, SequenceNumberWrapsAfter255) {
  TBytes server;
  for (int i = 0; i < 258; ++i) server = Cat({server, Packet(Byte(i), Bytes({1}))});
  NetFixture f(server);
  for (int i = 0; i < 258; ++i) ASSERT_NO_THROW(f.net.ReceiveRow()) << i;
}

TEST(TMySqlNet, JoinsContinuationPackets) {
  const struct {
    size_t total;
    int packets;
  } cases[] = {{0xFFFFFE, 1}, {0xFFFFFF, 2}, {0xFFFFFF + 10, 2}};
  for (const auto& c : cases) {
    TBytes payload(c.total);
    for (size_t i = 0; i < payload.size(); i += 4093) payload[i] = Byte(i);
    TBytes server;
    size_t at = 0;
    Byte seq = 0;
    for (int k = 0; k < c.packets; ++k) {
      const size_t n = std::min<size_t>(0xFFFFFF, payload.size() - at);
      server = Cat({server, Packet(seq++, TBytes(payload.begin() + long(at), payload.begin() + long(at + n)))});
      at += n;
    }
    NetFixture f(server);
    f.net.ReceiveRow();
    ASSERT_EQ(size_t(f.net.Length()), c.total);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), f.net.Row().Bytes()));

    // The writer splits the same way.
    NetFixture w({});
    w.net.WriteOrSendBytes(payload.data(), 0, Integer(payload.size()));
    w.net.Send();
    EXPECT_EQ(w.vio->output, server) << c.total;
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

// Bad server bytes: each gives the client error, never a crash or a hang.
TEST(TMySqlNet, BadServerBytesGiveClientErrors) {
  const struct {
    const char* what;
    TBytes server;
    int error;
  } cases[] = {
      {"closes mid-header", Bytes({5, 0}), CR_SERVER_LOST},
      {"truncated payload", Bytes({5, 0, 0, 0, 1, 2}), CR_SERVER_LOST},
      {"lying length", Bytes({0xFF, 0xFF, 0xFE, 0, 1, 2, 3}), CR_SERVER_LOST},
      {"wrong sequence", Packet(3, Bytes({1})), ER_NET_PACKETS_OUT_OF_ORDER},
      {"continuation with wrong sequence",
       Cat({Bytes({0xFF, 0xFF, 0xFF, 0}), TBytes(0xFFFFFF, 1), Packet(7, {})}), ER_NET_PACKETS_OUT_OF_ORDER},
      {"truncated error packet", Packet(0, Bytes({0xFF, 1})), CR_MALFORMED_PACKET},
  };
  for (const auto& c : cases) {
    NetFixture f(c.server);
    EXPECT_EQ(ErrorOf(f.net), c.error) << c.what;
  }
}

TEST(TMySqlNet, OutOfOrderTextNamesBothNumbers) {
  NetFixture f(Packet(3, Bytes({1})));
  try {
    f.net.ReceiveRow();
    FAIL();
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.Message(), "\r\nReceiveHeader: Net packets out of order: received[3], expected[0]");
  }
}

TEST(TMySqlNet, LyingLengthAllocatesOnlyWhatArrives) {
  NetFixture f(Cat({Bytes({0xFF, 0xFF, 0xFE, 0}), TBytes(100, 1)}));
  EXPECT_EQ(ErrorOf(f.net), CR_SERVER_LOST);
  EXPECT_LE(f.net.Row().Data.size(), 200000u);
}

TEST(TMySqlNet, ReadsPastThePacketEndAreRefused) {
  NetFixture f(Packet(0, Bytes({1, 2, 3})));
  f.net.ReceiveRow();
  EXPECT_EQ(f.net.ReadInt16(), 0x0201);
  EXPECT_THROW(f.net.ReadInt16(), EMySqlException);
  EXPECT_THROW(f.net.ReadInt64(), ArgumentException);
  EXPECT_THROW(f.net.ReadString(5), EMySqlException);
  EXPECT_EQ(f.net.ReadByte(), 3);
  EXPECT_EQ(f.net.ReadString(), AnsiString());
}

TEST(TMySqlNet, CompressedFramingBothWays) {
  NetFixture f({}, true);
  f.net.WriteByte(scPing);
  f.net.Send();  // 5 bytes: stored
  EXPECT_EQ(f.vio->output, Bytes({5, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 14}));
  f.vio->output.clear();
  f.net.NewCommand();
  f.net.WriteByte(scQuery);
  f.net.WriteBytes(TBytes(100, 'a'));
  f.net.Send();  // deflated, uncompressed length 105
  ASSERT_GT(f.vio->output.size(), 7u);
  EXPECT_EQ(f.vio->output[4] | f.vio->output[5] << 8, 105);
  EXPECT_LT(f.vio->output.size(), 105u);

  // The reply continues the compressed numbering: two packets in one frame, one deflated frame.
  const TBytes two = Cat({Packet(1, Bytes({1})), Packet(2, Str("hello"))});
  const TBytes big = Packet(3, TBytes(300, 'z'));
  f.vio->Feed(Cat({CompFrame(1, two, false), CompFrame(2, big, true)}));
  f.net.ReceiveRow();
  EXPECT_EQ(f.net.Length(), 1);
  f.net.ReceiveRow();
  EXPECT_EQ(f.net.ReadString(5), AnsiString("hello"));
  f.net.ReceiveRow();
  EXPECT_EQ(f.net.Length(), 300);
}

TEST(TMySqlNet, BadCompressedFramesGiveClientErrors) {
  const TBytes inner = Packet(0, Bytes({1}));
  const TBytes whole = CompFrame(0, inner, false);
  TBytes corrupt = CompFrame(0, Packet(0, TBytes(100, 'q')), true);
  corrupt[10] ^= 0x55;
  TBytes liar = CompFrame(0, inner, false);
  liar[4] = 0xFF, liar[5] = 0xFF, liar[6] = 0xFF;  // claims 16 MB from 5 bytes
  const struct {
    const char* what;
    TBytes server;
    int error;
  } cases[] = {
      {"wrong frame sequence", CompFrame(4, inner, false), ER_NET_PACKETS_OUT_OF_ORDER},
      {"corrupt deflate data", corrupt, ER_NET_UNCOMPRESS_ERROR},
      {"lying uncompressed length", liar, ER_NET_UNCOMPRESS_ERROR},
      {"frame cut short", TBytes(whole.begin(), whole.end() - 2),
       CR_SERVER_LOST},
  };
  for (const auto& c : cases) {
    NetFixture f(c.server, true);
    EXPECT_EQ(ErrorOf(f.net), c.error) << c.what;
  }
}

TEST(TMySqlNet, SkipRowDiscardsWithoutKeeping) {
  NetFixture f(Cat({Packet(0, TBytes(70000, 3)), Packet(1, Bytes({0xFE, 0, 0, 2, 0}))}));
  Byte first;
  EXPECT_EQ(f.net.SkipRow(first), 70000);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(f.net.SkipRow(first), 5);
  EXPECT_EQ(first, 0xFE);
  EXPECT_LT(f.net.Row().Data.size(), 70000u);
}

TEST(TMySqlNet, RowRingKeepsReceivedRows) {
  NetFixture f(Cat({Packet(0, Bytes({10})), Packet(1, Bytes({11})), Packet(2, Bytes({12}))}));
  f.net.SetRowCount(3);
  f.net.ReceiveRow();
  f.net.ReceiveRow();
  EXPECT_EQ(f.net.GetRows(1).Data[0], 11);
  EXPECT_THROW(f.net.GetRows(2), ArgumentException);
  EXPECT_THROW(f.net.SetRowCount(0), ArgumentException);
}

}  // namespace
}  // namespace varnoth
