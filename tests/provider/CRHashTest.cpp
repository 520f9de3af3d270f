// MD4, MD5 and SHA-1 against the RFC and FIPS vectors and libcrypto, and the
// state rules of ComputeHash and the incremental interface.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "provider/CRHash.h"
#include "tests/provider/CryptoTestSupport.h"

namespace varnoth {
namespace {

using testing::RandomBytes;
using testing::ToHex;

// Selects one of the three implementations under test.
enum class HashKind { MD4, MD5, SHA1 };

std::unique_ptr<THashAlgorithm> MakeHash(HashKind k) {
  switch (k) {
    case HashKind::MD4: return std::make_unique<THash_MD4>();
    case HashKind::MD5: return std::make_unique<THash_MD5>();
    case HashKind::SHA1: return std::make_unique<THash_SHA1>();
  }
  // Reached only for a value outside the three enumerators.
  return nullptr;
}

TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

// MD4 goes through the low-level MD4 call while MD5 and SHA-1 use EVP_Digest; the buffer starts at
// EVP_MAX_MD_SIZE and is cut to the real digest length.
TBytes RefDigest(HashKind k, const TBytes& data) {
  TBytes out(EVP_MAX_MD_SIZE);
  if (k == HashKind::MD4) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    MD4(data.data(), data.size(), out.data());
#pragma GCC diagnostic pop
    out.resize(16);
    return out;
  }
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, k == HashKind::MD5 ? EVP_md5() : EVP_sha1(), nullptr);
  out.resize(n);
  return out;
}

TEST(THashAlgorithm, PublishedVectors) {
  const std::string digits = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  struct Row {
    HashKind kind;
    std::string message;
    const char* digest;
  };
  const Row rows[] = {
      // RFC 1320 test suite.
      {HashKind::MD4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {HashKind::MD4, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {HashKind::MD4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {HashKind::MD4, "message digest", "d9130a8164549fe818874806e1c7014b"},
      {HashKind::MD4, "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {HashKind::MD4, alnum, "043f8582f241db351ce627e153e7f0e4"},
      {HashKind::MD4, digits, "e33b4ddc9c38f2199c3e7b164fcc0536"},
      // RFC 1321 test suite.
      {HashKind::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {HashKind::MD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
      {HashKind::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {HashKind::MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {HashKind::MD5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {HashKind::MD5, alnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
      {HashKind::MD5, digits, "57edf4a22be3c955ac49da2e2107b67a"},
      // FIPS 180 examples.
      {HashKind::SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {HashKind::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HashKind::SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {HashKind::SHA1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message.substr(0, 20));
    auto h = MakeHash(r.kind);
    EXPECT_EQ(ToHex(h->ComputeHash(Bytes(r.message))), r.digest);
    // Hash() returns the digest of the last ComputeHash without computing anything again.
    EXPECT_EQ(ToHex(h->Hash()), r.digest);
  }
}

TEST(THashAlgorithm, PiecesMatchWholeAndLibcrypto) {
  std::mt19937 rng(1320);
  for (HashKind kind : {HashKind::MD4, HashKind::MD5, HashKind::SHA1}) {
    auto whole = MakeHash(kind);
    auto pieces = MakeHash(kind);
    // Lengths straddle padding edges: 55 bytes leave room for the 8-byte length in one 64-byte
    // block, while 56 force a second block.
    for (std::size_t len : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4099u}) {
      SCOPED_TRACE(::testing::Message() << int(kind) << " len " << len);
      const TBytes data = RandomBytes(rng, len);
      const TBytes ref = RefDigest(kind, data);
      EXPECT_EQ(ToHex(whole->ComputeHash(data)), ToHex(ref));

      pieces->Initialize();
      std::size_t p = 0;
      while (p < len) {
        // Piece lengths run from 0 to 79, so zero-length calls and pieces crossing block edges are
        // both fed.
        const std::size_t n = std::min<std::size_t>(len - p, rng() % 80);
        pieces->TransformBlock(data.data(), Integer(p), Integer(n));
        p += n;
      }
      // Finalising with no further data must produce the digest of everything fed so far.
      pieces->TransformFinalBlock(nullptr, 0, 0);
      EXPECT_EQ(ToHex(pieces->Hash()), ToHex(ref));
    }
  }
}

TEST(THashAlgorithm, ComputeHashReinitialisesAndTransformFinalBlockDoesNot) {
  const TBytes abc = Bytes("abc");
  for (HashKind kind : {HashKind::MD4, HashKind::MD5, HashKind::SHA1}) {
    auto h = MakeHash(kind);
    const TBytes first = h->ComputeHash(abc);
    EXPECT_EQ(h->ComputeHash(abc), first);  // twice in a row: the same digest

    // ComputeHash adds to what is pending.
    h->TransformBlock(abc.data(), 0, 2);
    // "ab" is pending and ComputeHash adds "c", so the digest must equal that of "abc".
    EXPECT_EQ(h->ComputeHash(abc.data(), 2, 1), first);

    // After TransformFinalBlock the state is spent until Initialize.
    h->TransformFinalBlock(abc.data(), 0, 3);
    EXPECT_EQ(h->Hash(), first);
    // After TransformFinalBlock, ComputeHash works on the spent state and gives a different digest
    // until Initialize is called.
    EXPECT_NE(h->ComputeHash(abc), first);
    h->Initialize();
    h->TransformFinalBlock(abc.data(), 0, 3);
    EXPECT_EQ(h->Hash(), first);
  }
}

TEST(THashAlgorithm, SizesAndCopyingTransform) {
  THash_MD4 md4;
  THash_MD5 md5;
  THash_SHA1 sha1;
  EXPECT_EQ(md4.HashSize(), 16);
  EXPECT_EQ(md5.HashSize(), 16);
  EXPECT_EQ(sha1.HashSize(), 20);

  const TBytes in = Bytes("message digest");
  TBytes out(20, 0);
  // TransformBlock copies its input to the output buffer at offset 3 and returns the count it
  // took, 14.
  EXPECT_EQ(md5.TransformBlock(in.data(), 0, 14, out.data(), 3), 14);
  EXPECT_EQ(TBytes(out.begin() + 3, out.begin() + 17), in);
  md5.TransformFinalBlock(nullptr, 0, 0);
  EXPECT_EQ(ToHex(md5.Hash()), "f96b697d7cb7938d525a2f31aaf161d0");

  // Nil data and non-positive counts feed nothing.
  md5.Initialize();
  md5.TransformBlock(nullptr, 0, 5);
  md5.TransformBlock(in.data(), 0, -1);
  md5.TransformFinalBlock(nullptr, 0, 0);
  EXPECT_EQ(ToHex(md5.Hash()), "d41d8cd98f00b204e9800998ecf8427e");
}

// Records the last block compressed, so that the length field of the padding
// can be read after a message of more than 4 GiB has been simulated.
template <class Hash>
class LengthProbe : public Hash {
 public:
  // Writes straight to FCount, so a long message can be simulated without feeding it.
  void PretendFed(UInt64 count) { this->FCount = count; }
  Byte last[64] = {};

 protected:
  // Keeps a copy of each block before compressing it, so after finalising, last holds the padding
  // block with the length field.
  void Transform(const Byte* block) override {
    std::memcpy(last, block, 64);
    Hash::Transform(block);
  }
};

TEST(THashAlgorithm, LengthFieldKeepsAllSixtyFourBits) {
  // 2^32 + 5 bytes is 2^35 + 40 bits, 0x8_0000_0028, which in little-endian bytes is 28 00 00 00
  // 08 00 00 00.
  const UInt64 count = (UInt64(1) << 32) + 5;  // 4 GiB and 5 bytes
  LengthProbe<THash_MD5> md5;
  md5.PretendFed(count);
  md5.TransformFinalBlock(nullptr, 0, 0);
  EXPECT_EQ(ToHex(md5.last + 56, 8), "2800000008000000");  // bits, little-endian
  LengthProbe<THash_SHA1> sha1;
  sha1.PretendFed(count);
  sha1.TransformFinalBlock(nullptr, 0, 0);
  EXPECT_EQ(ToHex(sha1.last + 56, 8), "0000000800000028");  // bits, big-endian
}

}  // namespace
}  // namespace varnoth
