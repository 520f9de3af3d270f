// The CPU-instruction paths of AES and SHA-1 against the portable code and
// libcrypto: same bytes on random keys, IVs, lengths and split points. Where
// the CPU lacks the instructions both sides run the portable code.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "provider/CRCipher.h"
#include "provider/CRCpuCrypto.h"
#include "provider/CRHash.h"
#include "tests/provider/CryptoTestSupport.h"

namespace varnoth {
namespace {

using testing::RandomBytes;
using testing::ToHex;

TEST(CpuCrypto, FastestUsesTheInstructionsExactlyWhenTheCpuHasThem) {
  EXPECT_EQ(TCipher_Rijndael().UsesCpuInstructions(), CpuHasAesInstructions());
  EXPECT_EQ(THash_SHA1().UsesCpuInstructions(), CpuHasShaInstructions());
  EXPECT_FALSE(TCipher_Rijndael(TCryptoCode::Portable).UsesCpuInstructions());
  EXPECT_FALSE(THash_SHA1(TCryptoCode::Portable).UsesCpuInstructions());
  RecordProperty("aes_instructions", CpuHasAesInstructions() ? "yes" : "no");
  RecordProperty("sha_instructions", CpuHasShaInstructions() ? "yes" : "no");
}

// libcrypto's own mode over whole blocks, one call.
TBytes EvpAes(TCipherMode mode, const TBytes& key, const TBytes& iv, const TBytes& plain) {
  const EVP_CIPHER* c = nullptr;
  switch (key.size()) {
    case 16: c = mode == cmCBC ? EVP_aes_128_cbc() : mode == cmCTR ? EVP_aes_128_ctr() : EVP_aes_128_ecb(); break;
    case 24: c = mode == cmCBC ? EVP_aes_192_cbc() : mode == cmCTR ? EVP_aes_192_ctr() : EVP_aes_192_ecb(); break;
    default: c = mode == cmCBC ? EVP_aes_256_cbc() : mode == cmCTR ? EVP_aes_256_ctr() : EVP_aes_256_ecb(); break;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, c, nullptr, key.data(), iv.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  TBytes out(plain.size() + 16);
  int n = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), int(plain.size()));
  EVP_CIPHER_CTX_free(ctx);
  out.resize(std::size_t(n));
  return out;
}

// Lengths around the eight-block runs of the instruction path and around
// the partial tail.
const std::size_t kLengths[] = {0, 1, 15, 16, 17, 48, 127, 128, 129, 143, 144, 145, 255, 256, 257, 400, 1000};

TEST(CpuCrypto, AesPathsGiveTheSameBytesInEveryMode) {
  std::mt19937 rng(197);
  for (std::size_t keyLen : {16u, 24u, 32u})
    for (TCipherMode mode : {cmECB, cmCBC, cmCTR})
      for (std::size_t len : kLengths) {
        if (mode == cmECB && len % 16 != 0) continue;
        SCOPED_TRACE(::testing::Message() << "key " << keyLen << " mode " << int(mode) << " len " << len);
        const TBytes key = RandomBytes(rng, keyLen);
        TBytes iv = RandomBytes(rng, 16);
        // Counters about to carry from the low half into the high one, or to wrap.
        if (mode == cmCTR && rng() % 2) std::fill(iv.begin() + (rng() % 2 ? 0 : 8), iv.end(), 0xFF);
        const TBytes plain = RandomBytes(rng, len);
        TCipher_Rijndael fast, portable(TCryptoCode::Portable);
        for (TCipher_Rijndael* c : {&fast, &portable}) {
          c->SetMode(mode);
          c->SetKey(key);
          c->Set_IV(iv);
        }

        // Two calls at a split that need not fall on a block edge (ECB: on one).
        const std::size_t unit = mode == cmECB ? 16 : 1;
        const std::size_t split = unit * (rng() % (len / unit + 1));
        TBytes a = plain, b = plain;
        for (auto [c, d] : {std::pair{&fast, &a}, std::pair{&portable, &b}}) {
          c->EncodeBuffer(d->data(), d->data(), split);
          c->EncodeBuffer(d->data(), split, d->data(), split, len - split);
        }
        ASSERT_EQ(ToHex(a), ToHex(b));
        EXPECT_EQ(fast.Get_IV(), portable.Get_IV());  // CTR counted up alike
        if (len % 16 == 0 && split % 16 == 0) {
          EXPECT_EQ(ToHex(a), ToHex(EvpAes(mode, key, iv, plain)));
        }

        // Decoding crosses over: each side reads what the other wrote, split
        // where it was written (a partial tail moves the chain on).
        for (TCipher_Rijndael* c : {&fast, &portable}) c->Set_IV(iv);
        for (auto [c, d] : {std::pair{&fast, &b}, std::pair{&portable, &a}}) {
          c->DecodeBuffer(d->data(), d->data(), split);
          c->DecodeBuffer(d->data(), split, d->data(), split, len - split);
        }
        EXPECT_EQ(a, plain);
        EXPECT_EQ(b, plain);
      }
}

TEST(CpuCrypto, AesChainCarriesAcrossCallsOnBothPaths) {
  // Many short CBC calls (the field encryptor's pattern) leave both the same.
  std::mt19937 rng(1999);
  const TBytes key = RandomBytes(rng, 32);
  TCipher_Rijndael fast, portable(TCryptoCode::Portable);
  fast.SetKey(key);
  portable.SetKey(key);
  TBytes a = RandomBytes(rng, 4096), b = a;
  for (std::size_t p = 0; p < a.size();) {
    const std::size_t n = std::min<std::size_t>(a.size() - p, 16 * (rng() % 12));
    fast.EncodeBuffer(a.data() + p, a.data() + p, n);
    portable.EncodeBuffer(b.data() + p, b.data() + p, n);
    p += n;
  }
  EXPECT_EQ(a, b);
  TBytes x(5, 0), y(5, 0);  // the tail rule uses the chain both built
  fast.EncodeBuffer(x.data(), x.data(), 5);
  portable.EncodeBuffer(y.data(), y.data(), 5);
  EXPECT_EQ(x, y);
}

TEST(CpuCrypto, Sha1PathsGiveTheSameDigest) {
  std::mt19937 rng(180);
  THash_SHA1 fast, portable(TCryptoCode::Portable);
  for (std::size_t len : {0u, 3u, 55u, 56u, 63u, 64u, 65u, 128u, 129u, 1000u, 64u * 37 + 5, 100000u}) {
    SCOPED_TRACE(len);
    const TBytes data = RandomBytes(rng, len);
    TBytes ref(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), ref.data(), &n, EVP_sha1(), nullptr);
    ref.resize(n);
    EXPECT_EQ(ToHex(fast.ComputeHash(data)), ToHex(ref));
    EXPECT_EQ(ToHex(portable.ComputeHash(data)), ToHex(ref));

    // Pieces that leave runs of whole blocks at odd offsets.
    for (THash_SHA1* h : {&fast, &portable}) {
      h->Initialize();
      for (std::size_t p = 0; p < len;) {
        const std::size_t k = std::min<std::size_t>(len - p, rng() % 300);
        h->TransformBlock(data.data(), Integer(p), Integer(k));
        p += k;
      }
      h->TransformFinalBlock(nullptr, 0, 0);
      EXPECT_EQ(ToHex(h->Hash()), ToHex(ref));
      h->Initialize();
    }
  }
}

}  // namespace
}  // namespace varnoth
