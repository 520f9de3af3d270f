// The framer fed bytes directly: whole payloads out of plain and compressed
// framing however the bytes are cut, continuation parts, sequence numbers,
// and bad frames turned into client errors.
#include "net/MySqlFramerZov.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "net/MySqlErrorsZov.h"
#include "net/MySqlMessagesZov.h"
#include "tests/net/NetTestSupport.h"

namespace varnoth {
namespace {

using namespace nettest;

// Every payload the framer hands out for the bytes, fed in the given pieces.
std::vector<TBytes> Payloads(TMySqlFramer& f, const TBytes& bytes, std::initializer_list<size_t> cuts = {}) {
  std::vector<TBytes> out;
  auto drain = [&] {
    TMySqlPacket p;
    while (f.Next(p)) out.emplace_back(p.Data, p.Data + p.Size);
  };
  size_t at = 0;
  for (size_t cut : cuts) {
    f.Feed(bytes.data() + at, cut - at);
    drain();
    at = cut;
  }
  f.Feed(bytes.data() + at, bytes.size() - at);
  drain();
  return out;
}

int ErrorOf(TMySqlFramer& f, const TBytes& bytes) {
  try {
    Payloads(f, bytes);
  } catch (const EMySqlException& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Payloads of the sizes that matter: empty, a single byte, 250 (one-byte
// length prefix territory in a row) and one that crosses a 64 KB receive.
std::vector<TBytes> Sample() {
  TBytes big(70000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = Byte(i * 7);
  return {TBytes{}, Bytes({0x2A}), TBytes(250, 'r'), big, Str("last")};
}

TBytes PlainStream(const std::vector<TBytes>& payloads) {
  TBytes s;
  Byte seq = 0;
  for (const auto& p : payloads) s = Cat({s, Packet(seq++, p)});
  return s;
}

TEST(TMySqlFramer, PlainPayloadsWhereverTheBytesAreCut) {
  const auto want = Sample();
  const TBytes stream = PlainStream(want);
  {
    TMySqlFramer f;
    EXPECT_EQ(Payloads(f, stream), want);
  }
  // Every cut of the first 300 bytes (headers, the empty packet, a prefix
  // of the 250-byte one) and cuts around the large one.
  std::vector<size_t> cuts;
  for (size_t k = 1; k < 300; ++k) cuts.push_back(k);
  for (size_t k = 300; k < stream.size(); k += 997) cuts.push_back(k);
  for (size_t cut : cuts) {
    TMySqlFramer f;
    ASSERT_EQ(Payloads(f, stream, {cut}), want) << "cut at " << cut;
  }
  // One byte at a time.
  TMySqlFramer f;
  std::vector<TBytes> got;
  for (Byte b : stream) {
    f.Feed(&b, 1);
    TMySqlPacket p;
    while (f.Next(p)) got.emplace_back(p.Data, p.Data + p.Size);
  }
  EXPECT_EQ(got, want);
  EXPECT_TRUE(f.Idle());
}

TEST(TMySqlFramer, CompressedPayloadsWhereverTheBytesAreCut) {
  const auto want = Sample();
  const TBytes inner = PlainStream(want);
  // Frames of every kind: two packets in one stored frame, a packet split
  // across a deflated and a stored frame, and a deflated rest. The frames
  // carry their own numbers; the inner ones are not checked.
  const size_t a = 4 + 4 + 1, b = a + 4 + 250 + 100;
  const TBytes stream = Cat({CompFrame(0, TBytes(inner.begin(), inner.begin() + long(a)), false),
                             CompFrame(1, TBytes(inner.begin() + long(a), inner.begin() + long(b)), true),
                             CompFrame(2, TBytes(inner.begin() + long(b), inner.begin() + long(b) + 30000), false),
                             CompFrame(3, TBytes(inner.begin() + long(b) + 30000, inner.end()), true)});
  for (size_t cut = 1; cut < stream.size(); cut += cut < 400 ? 1 : 1999) {
    TMySqlFramer f;
    f.SetCompress(true);
    ASSERT_EQ(Payloads(f, stream, {cut}), want) << "cut at " << cut;
    ASSERT_TRUE(f.Idle());
  }
}

TEST(TMySqlFramer, JoinsContinuationParts) {
  const struct {
    size_t total;
    int parts;
  } cases[] = {{0xFFFFFE, 1}, {0xFFFFFF, 2}, {0xFFFFFF + 10, 2}};
  for (const auto& c : cases) {
    const TBytes payload = Marked(c.total);
    TBytes stream = Parts(payload);
    ASSERT_EQ(stream.size(), c.total + 4 * size_t(c.parts));
    stream = Cat({stream, Packet(Byte(c.parts), Str("next"))});
    TMySqlFramer f;
    const auto got = Payloads(f, stream, {stream.size() / 3});
    ASSERT_EQ(got.size(), 2u) << c.total;
    EXPECT_TRUE(got[0] == payload) << c.total;
    EXPECT_EQ(got[1], Str("next"));
  }
}

TEST(TMySqlFramer, SequenceNumbersWrapAndDifferencesRaise) {
  TBytes wrap;
  for (int i = 0; i < 258; ++i) wrap = Cat({wrap, Packet(Byte(i), Bytes({1}))});
  TMySqlFramer ok;
  EXPECT_EQ(Payloads(ok, wrap).size(), 258u);

  const TBytes inner = Packet(0, Bytes({1}));
  const struct {
    const char* what;
    bool compress;
    TBytes bytes;
    const char* message;
  } cases[] = {
      {"plain", false, Packet(3, Bytes({1})),
       "\r\nReceiveHeader: Net packets out of order: received[3], expected[0]"},
      {"continuation part", false, Cat({Bytes({0xFF, 0xFF, 0xFF, 0}), TBytes(0xFFFFFF, 1), Packet(7, {})}),
       "\r\nReceiveHeader: Net packets out of order: received[7], expected[1]"},
      {"compressed frame", true, CompFrame(4, inner, false),
       "\r\nReceiveCompHeader: Net packets out of order: received[4], expected[0]"},
  };
  for (const auto& c : cases) {
    TMySqlFramer f;
    f.SetCompress(c.compress);
    try {
      Payloads(f, c.bytes);
      ADD_FAILURE() << c.what;
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), ER_NET_PACKETS_OUT_OF_ORDER) << c.what;
      EXPECT_EQ(e.Message(), c.message) << c.what;
    }
  }
}

TEST(TMySqlFramer, BadCompressedFramesRaise1157) {
  const TBytes inner = Packet(0, TBytes(100, 'q'));
  TBytes corrupt = CompFrame(0, inner, true);
  corrupt[10] ^= 0x55;
  TBytes liar = CompFrame(0, Packet(0, Bytes({1})), false);
  liar[4] = 0xFF, liar[5] = 0xFF, liar[6] = 0xFF;  // claims 16 MB from 5 bytes
  // A whole deflate stream that holds less than the frame announces: its
  // missing bytes must not be made up from whatever the buffer held before.
  TBytes shortStream = CompFrame(0, inner, true);
  shortStream[4] = Byte(inner.size() + 20);
  const struct {
    const char* what;
    TBytes bytes;
  } cases[] = {{"corrupt deflate data", corrupt},
               {"uncompressed length no deflate stream reaches", liar},
               {"stream shorter than announced", shortStream}};
  for (const auto& c : cases) {
    TMySqlFramer f;
    f.SetCompress(true);
    EXPECT_EQ(ErrorOf(f, c.bytes), ER_NET_UNCOMPRESS_ERROR) << c.what;
  }
}

// Memory follows the bytes that arrived, never a length the server claimed.
TEST(TMySqlFramer, LyingLengthsCostOnlyWhatArrives) {
  const struct {
    const char* what;
    bool compress;
    TBytes bytes;
  } cases[] = {
      {"packet", false, Cat({Bytes({0xFE, 0xFF, 0xFF, 0}), TBytes(100, 1)})},
      {"continuation", false, Cat({Bytes({0xFF, 0xFF, 0xFF, 0}), TBytes(100, 1)})},
      {"frame", true, Cat({Bytes({0xFF, 0xFF, 0xFF, 0, 0, 0, 0}), TBytes(100, 1)})},
      {"packet in a frame", true, CompFrame(0, Cat({Bytes({0xFE, 0xFF, 0xFF, 0}), TBytes(100, 1)}), false)},
  };
  for (const auto& c : cases) {
    TMySqlFramer f;
    f.SetCompress(c.compress);
    EXPECT_TRUE(Payloads(f, c.bytes).empty()) << c.what;
    EXPECT_LE(f.Capacity(), 70000u + 1024u) << c.what;
  }
}

TEST(TMySqlFramer, SkipDropsBytesAndKeepsOnlyErrors) {
  const TBytes error = Cat({Bytes({0xFF, 0x7A, 0x04}), Str("#42S02gone")});
  TBytes full(0xFFFFFF, 7);
  const TBytes stream = Cat({Packet(0, TBytes(200000, 3)), Packet(1, {}), Packet(2, full), Packet(3, Bytes({9, 9})),
                             Packet(4, error), Packet(5, Bytes({0xFE, 0, 0, 2, 0}))});
  TMySqlFramer f;
  size_t fed = 0;
  const struct {
    Byte first;
    Integer last;
    bool kept;
  } want[] = {{3, 200000, false}, {0, 0, false}, {7, 2, false}, {0xFF, Integer(error.size()), true}, {0xFE, 5, false}};
  for (const auto& w : want) {
    TMySqlSkipped s;
    while (!f.Skip(s)) {  // fed as a stream delivers it, in receive-sized pieces
      ASSERT_LT(fed, stream.size());
      const size_t n = std::min<size_t>(65536, stream.size() - fed);
      f.Feed(stream.data() + fed, n);
      fed += n;
    }
    EXPECT_EQ(s.FirstByte, w.first);
    EXPECT_EQ(s.LastLength, w.last);
    EXPECT_EQ(s.Kept, w.kept);
    if (s.Kept) {
      EXPECT_EQ(TBytes(s.Packet.Data, s.Packet.Data + s.Packet.Size), error);
    }
  }
  EXPECT_TRUE(f.Idle());
  // Skipped bytes pass through without being gathered.
  EXPECT_LT(f.Capacity(), 0xFFFFFFu);
}

TEST(TMySqlFramer, NumbersAndWrapsWhatIsSent) {
  TMySqlFramer f;
  Byte h[4];
  f.PutHeader(h, 0x030201);
  EXPECT_EQ(TBytes(h, h + 4), Bytes({1, 2, 3, 0}));
  f.PutHeader(h, 0);
  EXPECT_EQ(h[3], 1);
  f.ResetSequence();
  f.SetCompress(true);
  TBytes frame;
  const TBytes small(20, 's');
  size_t n = f.WrapCompressed(small.data(), Integer(small.size()), frame);
  EXPECT_EQ(TBytes(frame.begin(), frame.begin() + long(n)), CompFrame(0, small, false));  // 50 bytes or fewer: stored
  const TBytes query(100, 'a');
  n = f.WrapCompressed(query.data(), Integer(query.size()), frame);
  EXPECT_EQ(frame[3], 1);
  EXPECT_EQ(frame[4] | frame[5] << 8 | frame[6] << 16, 100);
  EXPECT_LT(n, 100u);
  // The reply's frames continue the sender's numbering.
  f.AlignAfterSend();
  EXPECT_EQ(Payloads(f, CompFrame(2, Packet(9, Str("ok")), false)), std::vector<TBytes>{Str("ok")});
}

}  // namespace
}  // namespace varnoth
