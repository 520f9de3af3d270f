/*
 * Exercises the transport filter chain through its public surface. A TTransportFilterCollection
 * names filters with "Name=value" parameters, and TDSFilterChain builds them. Encode and Decode
 * rewrite a TBytes buffer in place, and RefusesHead judges a message from its first bytes. Bad
 * keys, bad parameters and damaged messages are all expected to raise EDSFilterError. The fixed
 * hex vectors pin the exact bytes on the wire, so they must not be regenerated from the code under
 * test.
 */
#include "platform/datasnap/DSFilters.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

namespace varnoth {
namespace {

// Copies a string's characters byte for byte, with no terminator and no encoding step.
TBytes Bytes(const String& s) { return TBytes(s.begin(), s.end()); }

// Builds a one-filter collection; the key is passed through unchecked, so bad keys only fail when
// a TDSFilterChain is built from it.
TTransportFilterCollection Pc1(const String& key) {
  TTransportFilterCollection c;
  c.AddFilter("PC1", {"Key=" + key});
  return c;
}

// Builds a one-filter compression collection; TZLibCompressionFilter cases show that sizes above
// the threshold, not equal to it, are compressed.
TTransportFilterCollection Zlib(std::size_t threshold) {
  TTransportFilterCollection c;
  c.AddFilter("ZLibCompression", {"CompressMoreThan=" + std::to_string(threshold)});
  return c;
}

TEST(TPC1Filter, RoundTripsAndChangesEveryLength) {
  // The lengths surround 16, the key length, so empty, short, exact and longer messages are all
  // covered.
  for (std::size_t n : {0u, 1u, 2u, 15u, 16u, 17u, 1000u}) {
    TBytes plain(n);
    for (std::size_t i = 0; i < n; ++i) plain[i] = Byte(i * 7 + 3);
    TDSFilterChain chain(Pc1("Abcdefgh12345678"));
    TBytes data = plain;
    chain.Encode(data);
    ASSERT_EQ(data.size(), n);
    // Only messages of at least 16 bytes must come out changed; shorter ones are only required to
    // round trip.
    if (n >= 16) {
      EXPECT_NE(data, plain) << n;
    }
    chain.Decode(data);
    EXPECT_EQ(data, plain) << n;
  }
}

TEST(TPC1Filter, KeepsTheCipherTextClientsExpect) {
  // Fixed bytes on the wire: any change to the keystream breaks every
  // deployed client, whatever the round trips say.
  const char text[] = "{\"result\":[\"OK\"]}\r\n\x00\xff";
  // Subtracting one drops only the literal's terminator, so the embedded 0x00 and 0xff bytes are
  // still enciphered.
  TBytes data(text, text + sizeof text - 1);
  TDSFilterChain chain(Pc1("Abcdefgh12345678"));
  chain.Encode(data);
  String hex;
  // Two lowercase hex digits per byte, high nibble first.
  for (Byte b : data) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  EXPECT_EQ(hex, "6cb5dfe31a0af79a1efd535ebf8cbd0c15b5a7a239");
}

TEST(TPC1Filter, LongMessagesTakeTheTablesAndKeepTheSameCipherText) {
  // A filter switches to its key's tables at the first long message; every
  // length after that, short ones too, must give the plain keystream's bytes.
  const char* keys[] = {"Abcdefgh12345678", "\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff"};
  std::uint32_t seed = 12345;
  for (const char* k : keys) {
    // The explicit length keeps the second key's embedded zero bytes, which a constructor taking
    // only the pointer would cut off at the first zero.
    String key(k, TPC1Filter::KeyLength);
    TDSFilterChain chain(Pc1(key));
    Byte raw[TPC1Filter::KeyLength];
    std::memcpy(raw, key.data(), sizeof raw);
    // Short lengths follow long ones on the same chain, so messages after the switch to tables are
    // checked too.
    for (std::size_t n : {3u, 255u, 256u, 5000u, 1u, 17u, 300u, 70000u}) {
      TBytes plain(n);
      // The seed carries across lengths and keys, so every message has different bytes; the cast
      // keeps the low 8 bits of the shifted value.
      for (Byte& b : plain) b = Byte((seed = seed * 1103515245u + 12345u) >> 23);
      TBytes expected = plain, data = plain;
      // The static Encrypt on the raw key bytes is the reference result the chain must match.
      TPC1Filter::Encrypt(raw, expected.data(), expected.size());
      chain.Encode(data);
      ASSERT_EQ(data, expected) << n;
      chain.Decode(data);
      ASSERT_EQ(data, plain) << n;
    }
  }
}

TEST(TPC1Filter, EachMessageStartsFromTheKey) {
  // Two equal messages encipher equally: no state carries between messages.
  TDSFilterChain chain(Pc1("Abcdefgh12345678"));
  TBytes a = Bytes("same text"), b = Bytes("same text");
  chain.Encode(a);
  chain.Encode(b);
  EXPECT_EQ(a, b);
}

TEST(TPC1Filter, PlainTextFeedsTheKeystream) {
  // Changing one plain byte changes the cipher bytes after it too.
  TDSFilterChain chain(Pc1("Abcdefgh12345678"));
  TBytes a = Bytes("AAAAAAAAAAAAAAAAAAAA"), b = Bytes("AAAAABAAAAAAAAAAAAAA");
  chain.Encode(a);
  chain.Encode(b);
  // The five bytes before the changed one must match; index 5 is skipped because it differs by
  // construction.
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 5, b.begin()));
  int differing = 0;
  for (std::size_t i = 6; i < a.size(); ++i) differing += a[i] != b[i];
  // At least 11 of the 14 bytes after the change must differ.
  EXPECT_GT(differing, 10);
}

TEST(TPC1Filter, WrongKeyDoesNotDecipher) {
  TDSFilterChain right(Pc1("Abcdefgh12345678")), wrong(Pc1("Abcdefgh12345679"));
  TBytes data = Bytes("{\"user\":\"u\",\"password\":\"p\"}");
  TBytes original = data;
  right.Encode(data);
  wrong.Decode(data);
  EXPECT_NE(data, original);
}

TEST(TPC1Filter, KeyMustHaveSixteenCharacters) {
  // Lengths of 0, 5 and 17 fall on both sides of 16.
  for (String key : {"", "short", "Abcdefgh123456789"}) {
    try {
      TDSFilterChain chain(Pc1(key));
      ADD_FAILURE() << key;
    } catch (const EDSFilterError& e) {
      // The key is a secret: the message gives its length, never its text.
      if (!key.empty()) {
        // An empty key is skipped because searching for an empty string always matches.
        EXPECT_EQ(e.Message().find(key), String::npos);
      }
    }
  }
  TTransportFilterCollection noKey;
  noKey.AddFilter("PC1");
  // The braces make this an expression that builds a temporary, not a variable declaration.
  EXPECT_THROW(TDSFilterChain{noKey}, EDSFilterError);
}

TEST(TZLibCompressionFilter, CompressesOnlyAboveTheThreshold) {
  struct Case {
    std::size_t size;
    Byte flag;
  } cases[] = {{0, 0}, {10, 0}, {1024, 0}, {1025, 1}, {200000, 1}};
  for (auto c : cases) {
    TDSFilterChain chain(Zlib(1024));
    TBytes plain(c.size, Byte('a'));
    TBytes data = plain;
    chain.Encode(data);
    // Even an empty message gains the flag byte, so indexing data[0] is always valid.
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data[0], c.flag) << c.size;
    if (c.flag == 1) {
      EXPECT_LT(data.size(), plain.size() / 10);
    }
    chain.Decode(data);
    EXPECT_EQ(data, plain) << c.size;
  }
}

TEST(TZLibCompressionFilter, RefusesDamagedMessages) {
  // With a threshold of 10, the 5000 bytes are compressed, giving a flag and a length header to
  // damage.
  TDSFilterChain chain(Zlib(10));
  TBytes good(5000);
  for (std::size_t i = 0; i < good.size(); ++i) good[i] = Byte(i * 31 % 251);
  chain.Encode(good);
  ASSERT_EQ(good[0], 1);

  TBytes truncated(good.begin(), good.end() - 10);
  TBytes badFlag = good;
  badFlag[0] = 7;
  TBytes corrupt = good;
  corrupt[20] ^= 0x55;
  TBytes shortHeader = {1, 0, 0};
  // The header announces 0xFFFFFFFF bytes, far above any cap.
  TBytes overCap = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x9c};
  TBytes lyingLength = good;  // announces less than the stream holds
  lyingLength[4] = Byte(lyingLength[4] - 1);
  TBytes trailing = good;
  trailing.push_back(0);
  for (TBytes* damaged : {&truncated, &badFlag, &corrupt, &shortHeader, &overCap, &lyingLength, &trailing}) {
    TBytes data = *damaged;
    EXPECT_THROW(chain.Decode(data), EDSFilterError);
  }
  TBytes empty;
  // An empty buffer has no flag byte at all.
  EXPECT_THROW(chain.Decode(empty), EDSFilterError);
}

TEST(TZLibCompressionFilter, RejectsBadThreshold) {
  // Empty, negative, partly numeric and non-numeric thresholds are refused when the chain is
  // built.
  for (const char* value : {"", "-1", "12x", "abc"}) {
    TTransportFilterCollection c;
    c.AddFilter("ZLibCompression", {String("CompressMoreThan=") + value});
    EXPECT_THROW(TDSFilterChain{c}, EDSFilterError) << value;
  }
}

TEST(TDSFilterChain, SendsInListOrderAndReceivesInReverse) {
  TTransportFilterCollection both;
  both.AddFilter("PC1", {"Key=Abcdefgh12345678"});
  both.AddFilter("ZLibCompression", {"CompressMoreThan=1024"});
  // The chain must equal PC1 then compression applied one at a time, so Encode runs filters in
  // list order.
  TDSFilterChain chain(both), pc1(Pc1("Abcdefgh12345678")), zlib(Zlib(1024));

  TBytes plain(3000, Byte('x'));
  TBytes viaChain = plain, viaSteps = plain;
  chain.Encode(viaChain);
  pc1.Encode(viaSteps);
  zlib.Encode(viaSteps);
  EXPECT_EQ(viaChain, viaSteps);
  EXPECT_EQ(viaChain[0], 1);  // the compression flag is outermost
  chain.Decode(viaChain);
  EXPECT_EQ(viaChain, plain);
}

// A transport drops a message on its first bytes only when Decode with the
// same limit would refuse the whole of it.
TEST(TDSFilterChain, RefusesFromTheHeadOnlyWhatDecodeWouldRefuse) {
  TTransportFilterCollection pc1ThenZlib;
  pc1ThenZlib.AddFilter("PC1", {"Key=Abcdefgh12345678"});
  pc1ThenZlib.AddFilter("ZLibCompression", {"CompressMoreThan=10"});
  TTransportFilterCollection zlibThenPc1;
  zlibThenPc1.AddFilter("ZLibCompression", {"CompressMoreThan=10"});
  zlibThenPc1.AddFilter("PC1", {"Key=Abcdefgh12345678"});

  // Encoded by the chain itself: `plainSize` bytes that compress well.
  auto encoded = [](const TTransportFilterCollection& filters, std::size_t plainSize) {
    TDSFilterChain sender(filters);
    TBytes data(plainSize, Byte('x'));
    sender.Encode(data);
    return data;
  };
  struct Case {
    const char* name;
    const TTransportFilterCollection* filters;
    TBytes message;
    std::size_t headSize;  // bytes the transport has when it asks
    std::size_t limit;
    bool refused;
  } cases[] = {
      {"inflates to the limit", &pc1ThenZlib, encoded(pc1ThenZlib, 4000), 5, 4000, false},
      {"inflates past the limit", &pc1ThenZlib, encoded(pc1ThenZlib, 4001), 5, 4000, true},
      {"header not complete yet", &pc1ThenZlib, encoded(pc1ThenZlib, 4001), 4, 4000, false},
      {"stored", &pc1ThenZlib, encoded(pc1ThenZlib, 8), 9, 9, false},
      {"unknown flag", &pc1ThenZlib, TBytes{7, 0, 0, 0, 1, 0}, 1, 4000, true},
      {"on the wire past the limit", &pc1ThenZlib, TBytes(20, Byte(0)), 20, 19, true},
      // Enciphered last: nothing can be told before deciphering.
      {"compression inside the cipher", &zlibThenPc1, encoded(zlibThenPc1, 4001), 5, 4000, false},
      {"no filters", nullptr, TBytes(20, Byte('x')), 20, 4000, false},
  };
  for (const auto& c : cases) {
    TTransportFilterCollection none;
    // A null collection pointer stands for a chain with no filters.
    TDSFilterChain chain(c.filters ? *c.filters : none);
    EXPECT_EQ(chain.RefusesHead(c.message.data(), c.headSize, c.limit), c.refused) << c.name;
    if (c.refused) {
      TBytes data = c.message;
      // Each refusal from the head must also be a refusal by Decode with the same limit;
      // non-refused cases are not decoded.
      EXPECT_THROW(chain.Decode(data, c.limit), EDSFilterError) << c.name;
    }
  }
}

// The vectors docs/DATASNAP.md gives to writers of clients in other
// languages: the wire bytes must stay exactly these.
TEST(TDSFilterChain, MatchesTheDocumentedWireVectors) {
  auto hex = [](const TBytes& b) {
    static const char digits[] = "0123456789abcdef";
    String s;
    // The brace list appends both digits at once.
    for (Byte c : b) s += {digits[c >> 4], digits[c & 15]};
    return s;
  };
  struct Case {
    const char* plain;
    bool withZlib;
    const char* wire;
  } cases[] = {
      {"hello", false, "7f0acb4712"},
      {"{\"result\":[true]}", false, "6cb5dfe31a0af79a1efd5308ce3b68ec2a"},
      {"hi", true, "007f06"},
  };
  for (const auto& c : cases) {
    TTransportFilterCollection filters = Pc1("Abcdefgh12345678");
    // With the 1024 threshold, "hi" stays stored: wire "00" is the flag, then the two PC1 bytes.
    // Their first byte equals the "hello" vector's, since both messages start with 'h' from the
    // key's initial state.
    if (c.withZlib) filters.AddFilter("ZLibCompression", {"CompressMoreThan=1024"});
    TDSFilterChain chain(filters);
    TBytes data = Bytes(c.plain);
    chain.Encode(data);
    EXPECT_EQ(hex(data), c.wire) << c.plain;
    chain.Decode(data);
    EXPECT_EQ(data, Bytes(c.plain));
  }
}

TEST(TTransportFilterFactory, KnowsBuiltInsAndRegisteredFilters) {
  EXPECT_TRUE(TTransportFilterFactory::IsRegistered("PC1"));
  EXPECT_TRUE(TTransportFilterFactory::IsRegistered("ZLibCompression"));
  EXPECT_THROW(TTransportFilterFactory::CreateFilter("Nope"), EDSFilterError);

  // Reverses bytes both ways and rejects every property, so it takes no parameters.
  class TReverse final : public TTransportFilter {
   public:
    String Id() const override { return "Reverse"; }
    void SetParameterValue(const String& name, const String&) override {
      throw EDSFilterError("Unknown property " + name);
    }
    void ProcessInput(TBytes& d) override { std::reverse(d.begin(), d.end()); }
    void ProcessOutput(TBytes& d) override { std::reverse(d.begin(), d.end()); }
  };
  // Once registered, the name works in a collection like the built-ins do.
  TTransportFilterFactory::RegisterFilter("Reverse", [] { return std::make_unique<TReverse>(); });
  TTransportFilterCollection c;
  c.AddFilter("Reverse");
  TDSFilterChain chain(c);
  TBytes d = Bytes("abc");
  chain.Encode(d);
  EXPECT_EQ(d, Bytes("cba"));

  TTransportFilterCollection badProperty;
  // An unknown property name fails the whole chain, even after a valid key.
  badProperty.AddFilter("PC1", {"Key=Abcdefgh12345678", "Colour=red"});
  EXPECT_THROW(TDSFilterChain{badProperty}, EDSFilterError);
  TTransportFilterCollection noEquals;
  // A parameter without '=' is refused rather than taken as a bare name.
  noEquals.AddFilter("PC1", {"KeyAbcdefgh12345678"});
  EXPECT_THROW(TDSFilterChain{noEquals}, EDSFilterError);
}

}  // namespace
}  // namespace varnoth
