// The ciphers against published vectors and against libcrypto on random
// keys, IVs, lengths and split points; the framework's IV, chain, mode and
// error rules.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/Exceptions.h"
#include "provider/CRCipher.h"
#include "provider/CRDECUtil.h"
#include "tests/provider/CryptoTestSupport.h"

namespace varnoth {
namespace {

using testing::CipherKind;
using testing::Hex;
using testing::MakeCipher;
using testing::RandomBytes;
using testing::RefBlockCipher;
using testing::ToHex;

struct Vector {
  CipherKind kind;
  const char* key;
  const char* plain;
  const char* cipher;
};

// Each row is encrypted in place in ECB, compared as hex with the expected ciphertext, then
// decrypted in place to check that the round trip gives back the plaintext; SCOPED_TRACE tags any
// failure with the row's key.
TEST(TCipher, PublishedVectorsInECB) {
  const Vector vectors[] = {
      // FIPS-197, appendices B and C.
      {CipherKind::AES, "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32"},
      {CipherKind::AES, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {CipherKind::AES, "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {CipherKind::AES, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      // The Blowfish author's test vectors.
      {CipherKind::Blowfish, "0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {CipherKind::Blowfish, "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {CipherKind::Blowfish, "3000000000000000", "1000000000000001", "7d856f9a613063f2"},
      {CipherKind::Blowfish, "0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
      {CipherKind::Blowfish, "fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
      // DES: the classic worked example and FIPS 81's key with "Now is t".
      {CipherKind::DES, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {CipherKind::DES, "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
      {CipherKind::DES, "0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
      // Triple DES with three keys ("The qufck brown fox jump").
      {CipherKind::TDES, "0123456789abcdef23456789abcdef01456789abcdef0123",
       "5468652071756663" "6b2062726f776e20" "666f78206a756d70",
       "a826fd8ce53b855f" "cce21c8112256fe6" "68d5c05dd9b6b900"},
      // RFC 2144 B.1: 128-, 80- and 40-bit keys (16 and 12 rounds).
      {CipherKind::CAST, "0123456712345678234567893456789a", "0123456789abcdef", "238b4fe5847e44b2"},
      {CipherKind::CAST, "01234567123456782345", "0123456789abcdef", "eb6a711a2c02271b"},
      {CipherKind::CAST, "0123456712", "0123456789abcdef", "7ac816d16e9b302e"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.key);
    auto c = MakeCipher(v.kind);
    // ECB keeps every block independent of the others, so the single-block and three-block rows
    // need no IV; a new cipher otherwise starts in CBC, as ContextAfterCreation checks.
    c->SetMode(cmECB);
    c->SetKey(Hex(v.key));
    TBytes data = Hex(v.plain);
    // Source and destination are the same buffer; coding in place is relied on throughout these
    // tests.
    c->EncodeBuffer(data.data(), data.data(), data.size());
    EXPECT_EQ(ToHex(data), v.cipher);
    c->DecodeBuffer(data.data(), data.data(), data.size());
    EXPECT_EQ(ToHex(data), v.plain);
  }
}

// The text is 24 bytes, three whole 8-byte blocks, so only the chaining from the IV is exercised
// and no partial tail.
TEST(TCipher, FIPS81CBCExample) {
  TCipher_1DES des;
  des.SetKey(Hex("0123456789abcdef"));
  des.Set_IV(Hex("1234567890abcdef"));
  std::string text = "Now is the time for all ";
  TBytes data(text.begin(), text.end());
  des.EncodeBuffer(data.data(), data.data(), data.size());
  EXPECT_EQ(ToHex(data), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
  // Done brings the chain back to the IV; without it decoding would go on from the last ciphertext
  // block and the first block would come out wrong.
  des.Done();
  des.DecodeBuffer(data.data(), data.data(), data.size());
  EXPECT_EQ(std::string(data.begin(), data.end()), text);
}

// Encrypting zeros gives the bare key stream, because RC4 output is the input XORed with the
// stream; each row names 16 stream bytes at offset 0 or 16 of that key's stream.
TEST(TCipher_RC4, RFC6229KeyStream) {
  struct Row {
    const char* key;
    std::size_t offset;
    const char* stream;
  };
  const Row rows[] = {
      {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
      {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
      {"0102030405060708", 0, "97ab8a1bf0afb96132f2f67258da15a8"},
      {"0102030405060708", 16, "8263efdb45c4a18684ef87e6b19e5b09"},
      {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
      {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    TCipher_RC4 rc4;
    rc4.SetMode(cmECB);  // whole 32-byte blocks: the bare key stream
    rc4.SetKey(Hex(r.key));
    // 64 bytes are two whole 32-byte blocks, so ECB accepts them, and both offsets 0 and 16 fall
    // inside the first block.
    TBytes zero(64, 0);
    rc4.EncodeBuffer(zero.data(), zero.data(), zero.size());
    EXPECT_EQ(ToHex(zero.data() + r.offset, 16), r.stream);
    // Far into the stream as well, against libcrypto.
    TBytes far(4128, 0);
    // Done restarts the stream from the key, so the long run starts again at stream position zero
    // and can be compared with the reference from its first byte.
    rc4.Done();
    // 4128 bytes are 129 blocks of 32, so ECB takes the run as whole blocks with no tail.
    rc4.EncodeBuffer(far.data(), far.data(), far.size());
    EXPECT_EQ(far, testing::RefRC4Stream(Hex(r.key), far.size()));
  }
}

// Reference CBC with the partial-tail rule, built on libcrypto's block function.
TBytes RefCBC(CipherKind kind, const TBytes& key, const TBytes& iv, TBytes data) {
  RefBlockCipher e(kind, key);
  // The block size comes from the IV, so the caller must pass an IV of exactly one block.
  const std::size_t B = iv.size();
  TBytes chain = iv;
  std::size_t p = 0;
  // Each whole block is XORed with the chain and then encrypted, and that ciphertext becomes the
  // next chain.
  for (; p + B <= data.size(); p += B) {
    for (std::size_t k = 0; k < B; ++k) data[p + k] ^= chain[k];
    e.Encrypt(data.data() + p);
    std::memcpy(chain.data(), data.data() + p, B);
  }
  // A tail shorter than a block is never encrypted itself: the current chain (the last ciphertext,
  // or the IV if there was no whole block) is encrypted and its leading bytes are XORed in. With B
  // = 8 and 12 bytes: one block C1, then the 4 tail bytes XOR the first 4 bytes of E(C1). Empty
  // data comes back unchanged.
  if (p < data.size()) {
    e.Encrypt(chain.data());
    for (std::size_t k = 0; p + k < data.size(); ++k) data[p + k] ^= chain[k];
  }
  return data;
}

// Each block of key stream is the encryption of the current counter, and a short last block uses
// only the leading stream bytes; decoding is the same operation.
TBytes RefCTR(CipherKind kind, const TBytes& key, TBytes counter, TBytes data) {
  RefBlockCipher e(kind, key);
  const std::size_t B = counter.size();
  for (std::size_t p = 0; p < data.size(); p += B) {
    TBytes ks = counter;
    e.Encrypt(ks.data());
    for (std::size_t k = 0; k < B && p + k < data.size(); ++k) data[p + k] ^= ks[k];
    // Big-endian increment: step from the last byte and stop at the first byte that did not wrap
    // to zero, so ...00 ff ff becomes ...01 00 00 and an all-0xFF counter wraps to all zeros.
    for (std::size_t k = B; k-- > 0;)
      if (++counter[k] != 0) break;
  }
  return data;
}

// RC4 in the framework's CBC: each 32-byte block XORed with the chain, then
// the key stream; a tail takes the key stream XORed with the chain.
TBytes RefRC4CBC(const TBytes& key, TBytes data) {
  // The stream is indexed by absolute position p + k, so one continuous stream serves both the
  // whole blocks and the tail.
  const TBytes ks = testing::RefRC4Stream(key, data.size() + 64);
  // A zero chain matches the 32 zero bytes that an RC4 cipher reports as its IV after SetKey.
  TBytes chain(32, 0);
  std::size_t p = 0;
  for (; p + 32 <= data.size(); p += 32) {
    for (std::size_t k = 0; k < 32; ++k) data[p + k] ^= chain[k] ^ ks[p + k];
    std::memcpy(chain.data(), data.data() + p, 32);
  }
  // The tail takes the chain left by the last whole block and the stream at its own position, and
  // it does not update the chain.
  for (std::size_t k = 0; p + k < data.size(); ++k) data[p + k] ^= chain[k] ^ ks[p + k];
  return data;
}

// Block size and the key lengths to try for one kind: the Blowfish list includes both ends of its
// legal range, the CAST list straddles the 10/11-byte step in round count, and the TDES list
// covers the two-key and three-key forms.
struct KindInfo {
  CipherKind kind;
  std::size_t block;
  std::vector<std::size_t> keyLengths;
};

const KindInfo kKinds[] = {
    {CipherKind::Blowfish, 8, {4, 5, 16, 33, 56}},
    {CipherKind::AES, 16, {16, 24, 32}},
    {CipherKind::DES, 8, {8}},
    {CipherKind::TDES, 8, {16, 24}},
    {CipherKind::CAST, 8, {5, 10, 11, 16}},
};

// A fixed seed makes every key, IV and plaintext repeatable, so a failure names the same case on
// every run.
TEST(TCipher, MatchesLibcryptoOnRandomKeysLengthsAndSplits) {
  std::mt19937 rng(20260101);
  for (const KindInfo& info : kKinds) {
    const std::size_t B = info.block;
    // For B = 8 the lengths are 0, 1, 7, 8, 9, 23, 24, 25, 100 and 257: empty input, inputs around
    // one and three blocks, and uneven larger sizes.
    const std::size_t lengths[] = {0, 1, B - 1, B, B + 1, 3 * B - 1, 3 * B, 3 * B + 1, 100, 257};
    for (std::size_t keyLen : info.keyLengths)
      for (std::size_t len : lengths) {
        SCOPED_TRACE(::testing::Message() << int(info.kind) << " key " << keyLen << " len " << len);
        const TBytes key = RandomBytes(rng, keyLen);
        const TBytes iv = RandomBytes(rng, B);
        const TBytes plain = RandomBytes(rng, len);
        auto c = MakeCipher(info.kind);
        // The key goes first because SetKey zeroes the IV, as IVRules checks; the reverse order
        // would lose the IV.
        c->SetKey(key);
        c->Set_IV(iv);

        // CBC in one call, then in two calls split at a whole block.
        TBytes once = plain;
        c->EncodeBuffer(once.data(), once.data(), once.size());
        ASSERT_EQ(ToHex(once), ToHex(RefCBC(info.kind, key, iv, plain)));
        // Done resets the chain to the IV, so the split run starts where the single call did.
        c->Done();
        // The split is a whole-block multiple from 0 up to len rounded down; for len 25 and B 8,
        // len / B + 1 is 4, so split is 0, 8, 16 or 24. Splitting only at block boundaries means
        // only the second call can meet a partial tail.
        const std::size_t split = B * (rng() % (len / B + 1));
        TBytes twice = plain;
        c->EncodeBuffer(twice.data(), twice.data(), split);
        // This overload takes a buffer and offset for each side; it codes from split to the end
        // and continues from the chain the first call left.
        c->EncodeBuffer(twice.data(), split, twice.data(), split, len - split);
        EXPECT_EQ(twice, once);
        c->Done();
        const std::size_t dsplit = B * (rng() % (len / B + 1));
        c->DecodeBuffer(twice.data(), twice.data(), dsplit);
        c->DecodeBuffer(twice.data(), dsplit, twice.data(), dsplit, len - dsplit);
        EXPECT_EQ(twice, plain);

        // CTR: a big-endian counter over the whole block.
        c->SetMode(cmCTR);
        c->Set_IV(iv);
        TBytes ctr = plain;
        c->EncodeBuffer(ctr.data(), ctr.data(), ctr.size());
        EXPECT_EQ(ToHex(ctr), ToHex(RefCTR(info.kind, key, iv, plain)));
        // The IV is loaded again because decoding must replay the same counter sequence from its
        // start.
        c->Set_IV(iv);
        c->DecodeBuffer(ctr.data(), ctr.data(), ctr.size());
        EXPECT_EQ(ctr, plain);

        // ECB on whole blocks.
        if (len % B == 0) {
          c->SetMode(cmECB);
          TBytes ecb = plain;
          c->EncodeBuffer(ecb.data(), ecb.data(), ecb.size());
          TBytes ref = plain;
          RefBlockCipher e(info.kind, key);
          // Reference ECB: each block is encrypted on its own with the libcrypto block function.
          for (std::size_t p = 0; p < len; p += B) e.Encrypt(ref.data() + p);
          EXPECT_EQ(ecb, ref);
          c->DecodeBuffer(ecb.data(), ecb.data(), ecb.size());
          EXPECT_EQ(ecb, plain);
        }
      }
  }
}

// Whole-block CBC and AES-CTR against libcrypto's own modes.
TEST(TCipher, WholeBlockModesMatchEVP) {
  // Only whole-block lengths of 1 to 40 blocks are used, so the framework's partial-tail rule
  // never applies and the library's own CBC and CTR must agree exactly.
  std::mt19937 rng(77);
  struct Case {
    CipherKind kind;
    const EVP_CIPHER* (*evp)();
    std::size_t keyLen;
    TCipherMode mode;
  };
  const Case cases[] = {
      {CipherKind::AES, EVP_aes_128_cbc, 16, cmCBC}, {CipherKind::AES, EVP_aes_192_cbc, 24, cmCBC},
      {CipherKind::AES, EVP_aes_256_cbc, 32, cmCBC}, {CipherKind::TDES, EVP_des_ede3_cbc, 24, cmCBC},
      {CipherKind::AES, EVP_aes_128_ctr, 16, cmCTR}, {CipherKind::AES, EVP_aes_256_ctr, 32, cmCTR},
  };
  for (const Case& cs : cases)
    for (int round = 0; round < 8; ++round) {
      auto c = MakeCipher(cs.kind);
      const std::size_t B = c->BlockSize();
      const TBytes key = RandomBytes(rng, cs.keyLen);
      TBytes iv = RandomBytes(rng, B);
      // On odd CTR rounds, IV bytes 8 to 15 are 0xFF, so the first increment carries out of the
      // low half into byte 7; both sides must carry across the whole block.
      if (cs.mode == cmCTR && round % 2) std::fill(iv.begin() + 8, iv.end(), 0xFF);  // carry across bytes
      const TBytes plain = RandomBytes(rng, B * (1 + rng() % 40));
      c->SetMode(cs.mode);
      c->SetKey(key);
      c->Set_IV(iv);
      TBytes ours = plain;
      c->EncodeBuffer(ours.data(), ours.data(), ours.size());

      EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
      ASSERT_EQ(EVP_EncryptInit_ex(ctx, cs.evp(), nullptr, key.data(), iv.data()), 1);
      // Padding is turned off because the library would otherwise append a padding block and the
      // lengths would differ.
      EVP_CIPHER_CTX_set_padding(ctx, 0);
      // The spare 32 bytes give the Final call room; the vector is then cut to the n + m bytes
      // actually written.
      TBytes theirs(plain.size() + 32);
      int n = 0, m = 0;
      EVP_EncryptUpdate(ctx, theirs.data(), &n, plain.data(), int(plain.size()));
      EVP_EncryptFinal_ex(ctx, theirs.data() + n, &m);
      EVP_CIPHER_CTX_free(ctx);
      theirs.resize(n + m);
      EXPECT_EQ(ours, theirs);
    }
}

// The key length is 5 + rng() % 252, so every length from 5 to 256 bytes can occur; the lengths
// sit around one and three 32-byte blocks, and the cipher stays in its default CBC mode.
TEST(TCipher_RC4, CBCFrameworkXorsChainThenStream) {
  std::mt19937 rng(5);
  for (std::size_t len : {0u, 1u, 31u, 32u, 33u, 95u, 96u, 97u, 500u}) {
    SCOPED_TRACE(len);
    const TBytes key = RandomBytes(rng, 5 + rng() % 252);
    const TBytes plain = RandomBytes(rng, len);
    TCipher_RC4 rc4;
    rc4.SetKey(key);
    TBytes data = plain;
    // CodeBuffer encodes in CBC from a fresh stream and a zero chain, which is what RefRC4CBC
    // models.
    rc4.CodeBuffer(data.data(), data.size());
    EXPECT_EQ(ToHex(data), ToHex(RefRC4CBC(key, plain)));
    // CodeBuffer restarted the stream and the chain: decoding starts afresh.
    rc4.DecodeBuffer(data.data(), data.data(), data.size());
    EXPECT_EQ(data, plain);
  }
}

// A fresh key leaves a zero IV, so a 4-byte input consists only of a tail and takes its key from
// E(zero block).
TEST(TCipher, CBCTailIsXorWithEncryptedChain) {
  // 4 bytes with a fresh key: input XOR the first 4 bytes of E(zero IV).
  TCipher_Blowfish bf;
  const TBytes key = Hex("0123456789abcdef");
  bf.SetKey(key);
  TBytes data = Hex("a1b2c3d4");
  bf.EncodeBuffer(data.data(), data.data(), 4);
  // A zero block encrypted by the reference is E(IV) for the zero IV.
  Byte e0[8] = {};
  RefBlockCipher(CipherKind::Blowfish, key).Encrypt(e0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(data[k], Byte(Hex("a1b2c3d4")[k] ^ e0[k]));

  // 12 bytes: one block, then a tail XORed with the encryption of that ciphertext block.
  bf.Done();
  TBytes twelve = Hex("000102030405060708090a0b");
  bf.EncodeBuffer(twelve.data(), twelve.data(), 12);
  Byte first[8];
  std::memcpy(first, Hex("0001020304050607").data(), 8);
  RefBlockCipher ref(CipherKind::Blowfish, key);
  ref.Encrypt(first);
  EXPECT_EQ(ToHex(twelve.data(), 8), ToHex(first, 8));
  // Encrypting again turns the first ciphertext block into the tail's key; the tail bytes are 8 to
  // 11, so each expected byte is (8 + k) ^ first[k].
  ref.Encrypt(first);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(twelve[8 + k], Byte((8 + k) ^ first[k]));
}

// a is 32 bytes, four whole CAST blocks, and b is 21 bytes, two blocks and a 5-byte tail; ab is
// coded in one call to give the chained result for b, and bAlone is b coded from a reset chain.
TEST(TCipher, ChainCarriesUntilDoneClearIVOrNewIV) {
  std::mt19937 rng(9);
  const TBytes key = RandomBytes(rng, 16);
  const TBytes a = RandomBytes(rng, 32), b = RandomBytes(rng, 21);
  TCipher_Cast128 c;
  c.SetKey(key);
  TBytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  c.EncodeBuffer(ab.data(), ab.data(), ab.size());

  TBytes fresh = b;
  c.Done();
  c.EncodeBuffer(fresh.data(), fresh.data(), fresh.size());
  const TBytes bAlone = fresh;
  c.Done();

  for (int reset = 0; reset < 3; ++reset) {
    TBytes x = a, y = b;
    c.EncodeBuffer(x.data(), x.data(), x.size());
    c.EncodeBuffer(y.data(), y.data(), y.size());
    // a has no tail, so coding a and then b in two calls must give the same bytes as the single
    // call over ab.
    EXPECT_EQ(ToHex(y), ToHex(TBytes(ab.begin() + 32, ab.end())));  // chain carried across calls
    if (reset == 0) c.Done();
    if (reset == 1) c.ClearIV();
    // Eight zero bytes equal the IV SetKey left, so this reset must also bring the chain back to
    // the start that Done gives.
    if (reset == 2) c.Set_IV(TBytes(8, 0));
    y = b;
    c.EncodeBuffer(y.data(), y.data(), y.size());
    EXPECT_EQ(y, bAlone) << "reset " << reset;
    // Done at the end of each round lets the next round's first call start from the IV.
    c.Done();
  }
}

// 77 bytes is not a multiple of any block size here, so a partial tail is coded as well; equal
// outputs show that CodeBuffer restarts the chain (and the RC4 stream) on each call, and the
// inequality shows the data was changed.
TEST(TCipher, CodeBufferGivesSameOutputTwice) {
  std::mt19937 rng(3);
  for (CipherKind k : {CipherKind::Blowfish, CipherKind::AES, CipherKind::DES, CipherKind::TDES, CipherKind::CAST,
                       CipherKind::RC4}) {
    auto c = MakeCipher(k);
    c->GenerateKey();
    const TBytes plain = RandomBytes(rng, 77);
    TBytes x = plain, y = plain;
    c->CodeBuffer(x.data(), x.size());
    c->CodeBuffer(y.data(), y.size());
    EXPECT_EQ(x, y) << c->ClassName();
    EXPECT_NE(x, plain);
  }
}

// Each row uses a length just outside the legal range; the message names the class and the range,
// and a refused key must leave the cipher uninitialized.
TEST(TCipher, KeyLengthErrorNamesLegalRange) {
  struct Row {
    CipherKind kind;
    std::size_t len;
    const char* message;
  };
  const Row rows[] = {
      {CipherKind::Blowfish, 3, "Length from Encryption key is invalid.\r\nKeysize for TCipher_Blowfish must be 4-56 bytes"},
      {CipherKind::Blowfish, 57, "Length from Encryption key is invalid.\r\nKeysize for TCipher_Blowfish must be 4-56 bytes"},
      {CipherKind::DES, 7, "Length from Encryption key is invalid.\r\nKeysize for TCipher_1DES must be 8-8 bytes"},
      {CipherKind::AES, 20, "Length from Encryption key is invalid.\r\nKeysize for TCipher_Rijndael must be 16-32 bytes"},
      {CipherKind::TDES, 8, "Length from Encryption key is invalid.\r\nKeysize for TCipher_3DES must be 16-24 bytes"},
      {CipherKind::CAST, 4, "Length from Encryption key is invalid.\r\nKeysize for TCipher_Cast128 must be 5-16 bytes"},
      {CipherKind::RC4, 0, "Length from Encryption key is invalid.\r\nKeysize for TCipher_RC4 must be 5-256 bytes"},
      {CipherKind::RC4, 257, "Length from Encryption key is invalid.\r\nKeysize for TCipher_RC4 must be 5-256 bytes"},
  };
  for (const Row& r : rows) {
    auto c = MakeCipher(r.kind);
    const TBytes key(r.len, 0x42);
    try {
      c->SetKey(key);
      ADD_FAILURE() << r.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), r.message);
      EXPECT_FALSE(c->Initialized());
    }
  }
}

// Both directions must raise before any key has been set.
TEST(TCipher, UseBeforeKeyRaises) {
  TCipher_Rijndael aes;
  TBytes data(16, 0);
  try {
    aes.EncodeBuffer(data.data(), data.data(), 16);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TCipher_Rijndael is not initialized. Set Key first");
  }
  EXPECT_THROW(aes.DecodeBuffer(data.data(), data.data(), 16), Exception);
}

// Right after SetKey the IV is one block of zeros.
TEST(TCipher, IVRules) {
  TCipher_Rijndael aes;
  aes.SetKey(TBytes(16, 1));
  EXPECT_EQ(aes.Get_IV(), TBytes(16, 0));

  // A short IV fills the start and keeps the rest.
  aes.Set_IV(TBytes(16, 0xEE));
  const TBytes eight = Hex("0102030405060708");
  // SetIV(buffer, offset, count) copies count bytes to the start of the IV and leaves the
  // remaining bytes as they were.
  aes.SetIV(eight.data(), 0, 8);
  EXPECT_EQ(ToHex(aes.Get_IV()), "0102030405060708eeeeeeeeeeeeeeee");

  // A new key zeroes IV and chain again.
  aes.SetKey(TBytes(16, 2));
  EXPECT_EQ(aes.Get_IV(), TBytes(16, 0));

  const auto expectInvalid = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Invalid Initialization Vector");
    }
  };
  // An empty IV, one longer than the block, a zero count, and a count of 17 against a 16-byte
  // block are all refused, the last even though the buffer holds 40 bytes.
  expectInvalid([&] { aes.Set_IV(TBytes{}); });
  expectInvalid([&] { aes.Set_IV(TBytes(17, 0)); });
  expectInvalid([&] { aes.SetIV(eight.data(), 0, 0); });
  TBytes big(40, 0);
  expectInvalid([&] { aes.SetIV(big.data(), 0, 17); });

  // RC4 accepts an empty IV in the property form and changes nothing.
  TCipher_RC4 rc4;
  // The RC4 IV is 32 bytes, its block size; the vector form ignores an empty value, but the buffer
  // form still refuses a zero count.
  rc4.SetKey(TBytes(16, 3));
  rc4.Set_IV(TBytes{});
  EXPECT_EQ(rc4.Get_IV(), TBytes(32, 0));
  expectInvalid([&] { rc4.SetIV(eight.data(), 0, 0); });
}

TEST(TCipher, ECBPartialBlockRaises) {
  TCipher_Blowfish bf;
  bf.SetMode(cmECB);
  bf.SetKey(TBytes(8, 7));
  // 12 bytes are one and a half Blowfish blocks, so ECB has a partial block to refuse.
  TBytes data(12, 0);
  EXPECT_THROW(bf.EncodeBuffer(data.data(), data.data(), 12), Exception);
  EXPECT_THROW(bf.DecodeBuffer(data.data(), data.data(), 12), Exception);
  EXPECT_EQ(data, TBytes(12, 0));  // refused before anything is touched
}

// Each row fixes the sizes reported before any key is set; RC4 reports a 32-byte block but an
// output block of 1.
TEST(TCipher, ContextAfterCreation) {
  struct Row {
    CipherKind kind;
    Integer block, outputBlock, keySize, userSize;
  };
  const Row rows[] = {{CipherKind::Blowfish, 8, 8, 56, 4168}, {CipherKind::AES, 16, 16, 32, 480},
                      {CipherKind::DES, 8, 8, 8, 256},        {CipherKind::TDES, 8, 8, 24, 768},
                      {CipherKind::CAST, 8, 8, 16, 128},      {CipherKind::RC4, 32, 1, 256, 512}};
  for (const Row& r : rows) {
    auto c = MakeCipher(r.kind);
    SCOPED_TRACE(c->ClassName());
    EXPECT_EQ(c->BlockSize(), r.block);
    EXPECT_EQ(c->OutputBlockSize(), r.outputBlock);
    EXPECT_EQ(c->KeySize(), r.keySize);
    EXPECT_EQ(c->UserSize(), r.userSize);
    EXPECT_EQ(c->Mode(), cmCBC);
    EXPECT_EQ(c->Padding(), pmNone);
    EXPECT_FALSE(c->Initialized());
  }
}

TEST(TCipher, RoundCountsFollowKeyLength) {
  TCipher_Rijndael aes;
  // AES rounds grow with key length: 16, 24 and 32 bytes give 10, 12 and 14 rounds.
  for (auto [len, rounds] : {std::pair{16, 10}, {24, 12}, {32, 14}}) {
    aes.SetKey(TBytes(len, 1));
    EXPECT_EQ(aes.Rounds(), rounds);
  }
  TCipher_Cast128 cast;
  // CAST uses 12 rounds up to 10 key bytes and 16 from 11 bytes.
  for (auto [len, rounds] : {std::pair{5, 12}, {10, 12}, {11, 16}, {16, 16}}) {
    cast.SetKey(TBytes(len, 1));
    EXPECT_EQ(cast.Rounds(), rounds);
  }
}

// Both ciphers run in the default CBC from a zero IV over 40 bytes, five blocks, so equal outputs
// mean equal block functions.
TEST(TCipher_3DES, TwoKeyFormIsK1K2K1AndEqualKeysGiveDES) {
  std::mt19937 rng(11);
  const TBytes k12 = RandomBytes(rng, 16);
  TBytes k121 = k12;
  // Appending K1 (the first 8 bytes) makes the explicit 24-byte K1 K2 K1 key.
  k121.insert(k121.end(), k12.begin(), k12.begin() + 8);
  const TBytes plain = RandomBytes(rng, 40);
  TCipher_3DES two, three;
  two.SetKey(k12);
  three.SetKey(k121);
  TBytes x = plain, y = plain;
  two.EncodeBuffer(x.data(), x.data(), x.size());
  three.EncodeBuffer(y.data(), y.data(), y.size());
  EXPECT_EQ(x, y);

  const TBytes k = RandomBytes(rng, 8);
  // The same 8-byte key three times must act as single DES.
  TBytes kkk = k;
  kkk.insert(kkk.end(), k.begin(), k.end());
  kkk.insert(kkk.end(), k.begin(), k.end());
  TCipher_1DES des;
  des.SetKey(k);
  three.SetKey(kkk);
  x = plain;
  y = plain;
  des.EncodeBuffer(x.data(), x.data(), x.size());
  three.EncodeBuffer(y.data(), y.data(), y.size());
  EXPECT_EQ(x, y);
}

TEST(TCipher, TransformInterfaceRoundTrip) {
  std::mt19937 rng(21);
  TCipher_Rijndael aes;
  aes.SetKey(RandomBytes(rng, 24));
  const TBytes plain = RandomBytes(rng, 53);
  TBytes out(60, 0);
  ICryptoTransform* enc = aes.CreateEncryptor();
  // Two AES blocks are encrypted from plain[0] into out[4], and the call returns the byte count,
  // 32.
  EXPECT_EQ(enc->TransformBlock(plain.data(), 0, 32, out.data(), 4), 32);
  TBytes tail(plain.begin() + 32, plain.end());
  enc->TransformFinalBlock(tail.data(), 0, Integer(tail.size()));  // no padding: same length
  std::memcpy(out.data() + 36, tail.data(), tail.size());

  // Done resets the chain so that decoding starts from the IV.
  aes.Done();
  ICryptoTransform* dec = aes.CreateDecryptor();
  // The 53 bytes are decoded in place in one call: three blocks and a 5-byte tail. Encryption was
  // 32 bytes and then 21 (one block and the same 5-byte tail), and both splits fall on block
  // boundaries, so the results match.
  dec->TransformBlock(out.data(), 4, 53);
  EXPECT_EQ(TBytes(out.begin() + 4, out.begin() + 57), plain);
  // The first four bytes stay zero, which shows that both calls kept to the offset.
  EXPECT_EQ(TBytes(out.begin(), out.begin() + 4), TBytes(4, 0));
}

// A fixed source of bytes: byte k is 0x30 + k.
void FixedBytes(void* buffer, std::size_t size) {
  auto* p = static_cast<Byte*>(buffer);
  for (std::size_t k = 0; k < size; ++k) p[k] = Byte(0x30 + k);
}

// With the fixed source, GenerateKey must use 56 bytes (Blowfish's key size) and GenerateIV 8, so
// an explicit key and IV built by the same function must give the same output.
TEST(TCipher, GenerateKeyAndIVUseTheRandomSource) {
  SetCipherRandomSource(FixedBytes);
  TCipher_Blowfish generated, explicitKey;
  generated.GenerateKey();
  generated.GenerateIV();
  // nullptr is passed before the second part so that a and b draw from the system source, as that
  // part requires.
  SetCipherRandomSource(nullptr);
  TBytes key(56), iv(8);
  FixedBytes(key.data(), 56);
  FixedBytes(iv.data(), 8);
  explicitKey.SetKey(key);
  explicitKey.Set_IV(iv);
  EXPECT_EQ(generated.Get_IV(), iv);
  TBytes x(19, 5), y(19, 5);
  generated.CodeBuffer(x.data(), x.size());
  explicitKey.CodeBuffer(y.data(), y.size());
  EXPECT_EQ(x, y);

  // The system source gives different keys each time.
  TCipher_Blowfish a, b;
  a.GenerateKey();
  b.GenerateKey();
  TBytes p(8, 0), q(8, 0);
  a.CodeBuffer(p.data(), 8);
  b.CodeBuffer(q.data(), 8);
  // The same zero block under two independently generated keys should come out different.
  EXPECT_NE(p, q);
}

}  // namespace
}  // namespace varnoth
