// The field-value encryptor: stored values decoded by libcrypto alone, round
// trips through every column form (blobs split at every kind of point), the
// pass-through of plain values, the size, data and hash errors, the 2-byte
// hash compatibility and the promise that decryption allocates nothing.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/MemDataBlob.h"
#include "core/MemDataTypes.h"
#include "platform/Exceptions.h"
#include "provider/CREncryption.h"
#include "provider/CRRNG.h"
#include "tests/provider/CryptoTestSupport.h"
#include "tests/support/AllocCounter.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace varnoth {
namespace {

using testing::CipherKind;
using testing::RandomBytes;
using testing::RefBlockCipher;
using testing::RefRC4Stream;

// Per-algorithm facts the tests rely on: B is the chaining block size in bytes (32 for RC4, whose
// reference decryption works in 32-byte blocks), and explicitKey is the key length MakeEncryptor
// hands to SetKey.
struct Alg {
  TCREncryptionAlgorithm id;
  CipherKind kind;
  std::size_t B;
  std::size_t passwordKey;  // bytes of SHA-1 || MD5 used as key
  std::size_t explicitKey;
};

// Other code indexes these rows by the algorithm enum (kAlgs[eaBlowfish], kAlgs[c.alg]), so the
// rows must stay in the enum's order.
const Alg kAlgs[] = {
    {eaTripleDES, CipherKind::TDES, 8, 24, 24}, {eaBlowfish, CipherKind::Blowfish, 8, 32, 56},
    {eaAES128, CipherKind::AES, 16, 16, 16},    {eaAES192, CipherKind::AES, 16, 24, 24},
    {eaAES256, CipherKind::AES, 16, 32, 32},    {eaCast128, CipherKind::CAST, 8, 16, 16},
    {eaRC4, CipherKind::RC4, 32, 32, 32},
};

// The 16 bytes that open each stored value written with a header; hex text must begin with these
// bytes as 32 upper-case digits.
const Byte kTag[16] = {0x3E, 0x91, 0x0A, 0xD7, 0x58, 0xC2, 0x6B, 0x14, 0xF0, 0x8D, 0x27, 0xB5, 0x49, 0xE3, 0xA6, 0x1C};

// One-shot digest through EVP_Digest into a stack buffer; only the len bytes the digest reports
// are returned, 20 for SHA-1 and 16 for MD5.
TBytes Evp(const EVP_MD* md, const Byte* p, std::size_t n) {
  Byte out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(p, n, out, &len, md, nullptr);
  return TBytes(out, out + len);
}

TBytes Utf16LE(const std::u16string& s) {
  TBytes b;
  for (char16_t c : s) {
    b.push_back(Byte(c));
    b.push_back(Byte(c >> 8));
  }
  return b;
}

// SHA-1 (20 bytes) and MD5 (16 bytes) of the UTF-16LE password are joined into 36 bytes, then cut
// to k; k = 24 keeps all of SHA-1 and the first 4 MD5 bytes.
TBytes PasswordKey(const std::u16string& password, std::size_t k) {
  const TBytes bytes = Utf16LE(password);
  TBytes key = Evp(EVP_sha1(), bytes.data(), bytes.size());
  const TBytes md5 = Evp(EVP_md5(), bytes.data(), bytes.size());
  key.insert(key.end(), md5.begin(), md5.end());
  key.resize(k);
  return key;
}

// CBC decryption by libcrypto, with the rule for a partial last block: it is
// XORed with the encryption of the chain value. RC4 works on 32-byte blocks,
// each XORed with the key stream and then with the chain.
TBytes RefDecryptCBC(const Alg& a, const TBytes& key, TBytes iv, const Byte* c, std::size_t n) {
  // The stored IV is 8 bytes, so AES (16) and RC4 (32) chains are zero-extended to B; an empty IV,
  // as passed for ehNone, becomes B zero bytes.
  iv.resize(a.B, 0);
  TBytes out(c, c + n);
  // whole is n rounded down to a multiple of B and r the tail: n = 9 with B = 8 gives whole 8, r
  // 1.
  const std::size_t whole = n / a.B * a.B, r = n - whole;
  if (a.kind == CipherKind::RC4) {
    // The key stream is rounded up to whole 32-byte blocks, so n = 33 draws 64 bytes and offsets
    // past n are never used.
    const TBytes ks = RefRC4Stream(key, (n + a.B - 1) / a.B * a.B);
    TBytes chain = iv;
    for (std::size_t off = 0; off < n; off += a.B) {
      const std::size_t len = std::min(a.B, n - off);
      for (std::size_t j = 0; j < len; ++j) out[off + j] = Byte(c[off + j] ^ ks[off + j] ^ chain[j]);
      // Only a full block becomes the next chain value, and it is the ciphertext block, as in CBC;
      // a short last block ends the loop.
      if (len == a.B) chain.assign(c + off, c + off + a.B);
    }
    return out;
  }
  // The partial tail is masked with the encryption of the last whole ciphertext block, or of the
  // IV when there is none.
  TBytes chain = whole ? TBytes(c + whole - a.B, c + whole) : iv;
  if (whole) {
    switch (a.kind) {
      case CipherKind::Blowfish: {
        BF_KEY k;
        BF_set_key(&k, int(key.size()), key.data());
        // BF_cbc_encrypt updates the IV buffer it is given, so a copy is passed and iv stays as it
        // was.
        TBytes v = iv;
        BF_cbc_encrypt(c, out.data(), long(whole), &k, v.data(), BF_DECRYPT);
        break;
      }
      case CipherKind::CAST: {
        CAST_KEY k;
        CAST_set_key(&k, int(key.size()), key.data());
        TBytes v = iv;
        CAST_cbc_encrypt(c, out.data(), long(whole), &k, v.data(), CAST_DECRYPT);
        break;
      }
      default: {
        // AES width is chosen by key length: 16 and 24 bytes select 128 and 192 bits, any other
        // length 256.
        const EVP_CIPHER* cipher = a.kind == CipherKind::TDES ? EVP_des_ede3_cbc()
                                   : key.size() == 16        ? EVP_aes_128_cbc()
                                   : key.size() == 24        ? EVP_aes_192_cbc()
                                                             : EVP_aes_256_cbc();
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data());
        // whole is an exact multiple of the block size and carries no padding; with padding on,
        // DecryptUpdate would hold back the last block for a Final call that never comes.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int len = 0;
        EVP_DecryptUpdate(ctx, out.data(), &len, c, int(whole));
        EVP_CIPHER_CTX_free(ctx);
      }
    }
  }
  if (r) {
    // The single-block reference cipher encrypts chain in place, and the first r bytes of the
    // result mask the r-byte tail.
    RefBlockCipher(a.kind, key).Encrypt(chain.data());
    for (std::size_t j = 0; j < r; ++j) out[whole + j] ^= chain[j];
  }
  return out;
}

// Blobs are handed back through Release rather than deleted, so a BlobPtr frees a blob the way
// TBlob expects.
struct BlobRelease {
  void operator()(TBlob* b) const { b->Release(); }
};
using BlobPtr = std::unique_ptr<TBlob, BlobRelease>;

// A blob whose pieces hold exactly the given lengths (the last takes the rest).
BlobPtr MakeBlob(const TBytes& data, const std::vector<std::size_t>& pieces) {
  // The loop runs one step past the list so the last step takes whatever remains. With 40 bytes
  // and {16, 8} the pieces are 16, 8, 16; with 3 bytes and {5} there is one 3-byte piece, and
  // entries left after the data runs out are ignored.
  BlobPtr blob(new TBlob());
  std::size_t off = 0;
  for (std::size_t k = 0; k <= pieces.size() && off < data.size(); ++k) {
    const std::size_t n = k < pieces.size() ? std::min(pieces[k], data.size() - off) : data.size() - off;
    // Zero-length requests are skipped, so no empty piece is ever appended.
    if (n == 0) continue;
    TPieceHeader* p;
    // Each piece is allocated with a capacity of exactly n, and Used is set only after the bytes
    // are copied in.
    TBlob::AllocPiece(p, Integer(n));
    std::memcpy(PieceData(p), data.data() + off, n);
    p->Used = Integer(n);
    blob->AppendPiece(p);
    off += n;
  }
  return blob;
}

// Concatenates the Used bytes of each piece in Next order, which is how the tests read a blob
// after in-place decryption.
TBytes BlobBytes(TBlob* blob) {
  TBytes out;
  for (TPieceHeader* p = blob->FirstPiece(); p; p = p->Next) {
    const Integer used = p->Used;
    out.insert(out.end(), PieceData(p), PieceData(p) + used);
  }
  return out;
}

// The key is explicitKey bytes of 0xA5; TwoByteHashValue and the wrong-key check (0x5A) build
// their values against this same key.
std::unique_ptr<TCREncryptor> MakeEncryptor(const Alg& a, TCRHashAlgorithm hash = haSHA1,
                                            TCREncDataHeader header = ehTagAndHash) {
  auto e = std::make_unique<TCREncryptor>(nullptr);
  e->SetEncryptionAlgorithm(a.id);
  e->SetHashAlgorithm(hash);
  e->SetDataHeader(header);
  e->SetKey(TBytes(a.explicitKey, 0xA5), 0, Integer(a.explicitKey));
  return e;
}

TEST(TCREncryptor, StoredValuesDecodeWithLibcryptoAlone) {
  SharedRandom().Randomize(TBytes{1, 2, 3, 4, 5, 6, 7, 8});
  std::mt19937 rng(4142);
  // The password has characters outside ASCII, so the UTF-16LE high bytes take part in key
  // derivation.
  const std::u16string password = u"p\u00e4ssw\u00f6rd \u20ac";
  for (const Alg& a : kAlgs) {
    for (TCRHashAlgorithm hash : {haSHA1, haMD5}) {
      for (TCREncDataHeader header : {ehTagAndHash, ehTag, ehNone}) {
        for (bool usePassword : {false, true}) {
          TCREncryptor e(nullptr);
          e.SetEncryptionAlgorithm(a.id);
          e.SetHashAlgorithm(hash);
          e.SetDataHeader(header);
          TBytes key;
          if (usePassword) {
            e.SetPassword(password);
            key = PasswordKey(password, a.passwordKey);
          } else {
            key = RandomBytes(rng, a.explicitKey);
            e.SetKey(key, 0, Integer(key.size()));
          }
          // H is the length of the hash kept at the end of the value: 20 for SHA-1, 16 for MD5,
          // and none without ehTagAndHash.
          const std::size_t H = header == ehTagAndHash ? (hash == haSHA1 ? 20 : 16) : 0;
          // Sizes straddle a block edge (B - 1, B, B + 1) and include the empty value.
          for (std::size_t n : {std::size_t(0), a.B - 1, a.B, a.B + 1, std::size_t(100), std::size_t(1000)}) {
            SCOPED_TRACE(::testing::Message() << "alg " << int(a.id) << " hash " << int(hash) << " header "
                                              << int(header) << " password " << usePassword << " n " << n);
            const TBytes plain = RandomBytes(rng, n);
            Cardinal size = Cardinal(n);
            const TBytes stored = e.EncryptBytes(plain.data(), size);
            // EncryptBytes writes the stored length back into size.
            ASSERT_EQ(size, stored.size());
            if (header == ehNone) {
              ASSERT_EQ(stored.size(), n);
              // Without a header the value keeps its length and is enciphered under a zero IV,
              // with the partial-block rule covering lengths that are not block multiples.
              EXPECT_EQ(RefDecryptCBC(a, key, {}, stored.data(), n), plain);
              continue;
            }
            // The body holds an 8-byte marker and length, the plaintext and the hash, rounded up
            // to more than that sum, so there are 1 to B fill bytes. Blowfish with SHA-1 and n = 0
            // gives 8 * (28 / 8 + 1) = 32, which leaves 4 fill bytes.
            const std::size_t L = a.B * ((n + H + 8) / a.B + 1);
            // 24 is the 16-byte tag plus the 8 stored IV bytes.
            ASSERT_EQ(stored.size(), 24 + L);
            ASSERT_EQ(0, std::memcmp(stored.data(), kTag, 16));
            const TBytes iv(stored.begin() + 16, stored.begin() + 24);
            // Only L - H bytes are enciphered; the hash stays in the clear at the end. AES-128
            // with SHA-1 and n = 0 gives L = 32, so 12 enciphered bytes take the partial-block
            // rule.
            const TBytes body = RefDecryptCBC(a, key, iv, stored.data() + 24, L - H);
            EXPECT_EQ(testing::ToHex(body.data(), 8).substr(0, 8), "0df0adba");
            // Body bytes 4 to 7 hold the plaintext length, little-endian.
            EXPECT_EQ(body[4] | body[5] << 8 | body[6] << 16 | body[7] << 24, int(n));
            EXPECT_EQ(TBytes(body.begin() + 8, body.begin() + 8 + n), plain);
            if (H) {
              const TBytes h = Evp(hash == haSHA1 ? EVP_sha1() : EVP_md5(), plain.data(), n);
              EXPECT_EQ(TBytes(stored.end() - H, stored.end()), h);
            }
          }
        }
      }
    }
  }
}

TEST(TCREncryptor, LayoutSizesFillAndHexText) {
  struct Case {
    TCREncryptionAlgorithm alg;
    TCRHashAlgorithm hash;
    Cardinal n;
    Cardinal stored;
  } cases[] = {
      {eaBlowfish, haSHA1, 0, 56},   // 24 + marker, length, 4 fill + 20 hash
      {eaAES128, haSHA1, 0, 56},     // 24 + 12 enciphered + 20 hash
      {eaBlowfish, haSHA1, 4, 64},   // n + H + 8 = 32: a whole block of fill
      {eaBlowfish, haMD5, 0, 56},    // 24 + 8 * (24 / 8 + 1)
      {eaRC4, haSHA1, 3, 56},        // 24 + 32
      {eaRC4, haSHA1, 4, 88},        // 24 + 32 * 2
      {eaTripleDES, haSHA1, 20, 80},
  };
  // Stored sizes follow 24 + B * ((n + H + 8) / B + 1); for the TripleDES row, n = 20 and H = 20
  // give 8 * (48 / 8 + 1) = 56, so 80 bytes and 160 hex digits.
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.alg));
    auto e = MakeEncryptor(kAlgs[c.alg], c.hash);
    const std::string plain(c.n, 'x');
    Cardinal size = c.n;
    // For dtString the result is upper-case hex text, and size becomes its length in characters,
    // twice the stored bytes.
    const Variant hex = e->Encrypt(plain.data(), dtString, size);
    EXPECT_EQ(size, 2 * c.stored);
    const std::string text = hex.AsString();
    EXPECT_EQ(text.size(), 2 * c.stored);
    EXPECT_EQ(text.substr(0, 32), "3E910AD758C26B14F08D27B549E3A61C");
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    size = c.n;
    const Variant again = e->Encrypt(plain.data(), dtString, size);
    EXPECT_NE(again.AsString(), text) << "IV half and fill are random";
  }
  // With no header, an empty value is an empty result of size 0, even when the data pointer is
  // null.
  auto e = MakeEncryptor(kAlgs[eaBlowfish]);
  e->SetDataHeader(ehNone);
  Cardinal size = 0;
  EXPECT_TRUE(e->EncryptBytes(nullptr, size).empty());
  EXPECT_EQ(size, 0u);
}

// Column forms of one stored value, decrypted in place.
enum Form { FBytes, FText, FWideText, FBlob };

// Encrypts plain in the chosen column form, then decrypts that value in place; out receives the
// first size bytes left after Decrypt, which for the wide form are raw bytes inside the UTF-16
// buffer.
bool DecryptAs(TCREncryptor& e, Form form, const TBytes& plain, TBytes& out, const std::vector<std::size_t>& split = {}) {
  Cardinal size = Cardinal(plain.size());
  switch (form) {
    case FBytes: {
      TBytes buf = e.Encrypt(plain.data(), dtBytes, size).Bytes();
      size = Cardinal(buf.size());
      const bool ok = e.Decrypt(buf.data(), dtBytes, size);
      out.assign(buf.begin(), buf.begin() + size);
      return ok;
    }
    case FText: {
      std::string text = e.Encrypt(plain.data(), dtString, size).AsString();
      // The zero is appended and counted in size, as an 8-bit text column hands it over.
      text.push_back('\0');
      size = Cardinal(text.size());
      const bool ok = e.Decrypt(text.data(), dtString, size);
      out.assign(text.begin(), text.begin() + size);
      return ok;
    }
    case FWideText: {
      WideString text = e.Encrypt(plain.data(), dtWideString, size).AsWideString();
      size = Cardinal(text.size());  // no terminator: the size bounds the text
      const bool ok = e.Decrypt(text.data(), dtWideString, size);
      // Decrypt writes the plaintext bytes into the wide buffer, and size counts bytes, not UTF-16
      // units.
      const Byte* p = reinterpret_cast<const Byte*>(text.data());
      out.assign(p, p + size);
      return ok;
    }
    case FBlob: {
      // The blob form starts from raw stored bytes split into pieces; Decrypt rewrites the blob
      // itself and reports its new size.
      const TBytes stored = e.EncryptBytes(plain.data(), size);
      BlobPtr blob = MakeBlob(stored, split);
      const bool ok = e.Decrypt(blob.get(), dtBlob, size);
      out = BlobBytes(blob.get());
      EXPECT_EQ(size, out.size());
      return ok;
    }
  }
  // Reached only for a value outside the four listed forms.
  return false;
}

TEST(TCREncryptor, RoundTripsInEveryColumnForm) {
  std::mt19937 rng(7);
  for (const Alg& a : kAlgs) {
    for (TCREncDataHeader header : {ehTagAndHash, ehTag, ehNone}) {
      for (TCRHashAlgorithm hash : {haSHA1, haMD5}) {
        auto e = MakeEncryptor(a, hash, header);
        // Each size runs through the three buffer forms with the same encryptor, so state left by
        // one decryption must not disturb the next.
        for (std::size_t n : {std::size_t(0), std::size_t(1), a.B - 1, a.B, a.B + 9, std::size_t(333)}) {
          const TBytes plain = RandomBytes(rng, n);
          for (Form form : {FBytes, FText, FWideText}) {
            SCOPED_TRACE(::testing::Message() << int(a.id) << "/" << int(header) << "/" << int(hash) << " n " << n
                                              << " form " << int(form));
            TBytes out;
            if (header == ehNone && n == 0 && form == FBytes) continue;  // an empty array is no buffer
            EXPECT_TRUE(DecryptAs(*e, form, plain, out));
            EXPECT_EQ(out, plain);
          }
        }
      }
    }
  }
}

TEST(TCREncryptor, BlobsDecryptAcrossPieces) {
  std::mt19937 rng(11);
  // Split points: a first piece shorter than the header, blocks straddling
  // pieces, a hash spread over three pieces, one-byte pieces.
  const std::vector<std::vector<std::size_t>> splits = {
      {}, {5}, {16, 8}, {31}, {33, 7, 3}, {40, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
      std::vector<std::size_t>(400, 1), {24, 32, 5, 100}, {57, 2, 2, 2, 2}};
  for (const Alg& a : kAlgs) {
    for (TCREncDataHeader header : {ehTagAndHash, ehTag, ehNone}) {
      // SHA-1 only; blob handling does not depend on which hash is used.
      auto e = MakeEncryptor(a, haSHA1, header);
      for (std::size_t n : {std::size_t(0), std::size_t(3), a.B + 5, std::size_t(150)}) {
        const TBytes plain = RandomBytes(rng, n);
        // Splits longer than the stored value are cut off by MakeBlob, so with ehNone and n = 3
        // the {5} split becomes a single 3-byte piece.
        for (const auto& split : splits) {
          SCOPED_TRACE(::testing::Message() << int(a.id) << "/" << int(header) << " n " << n << " pieces "
                                            << split.size() << (split.empty() ? 0 : split[0]));
          TBytes out;
          EXPECT_TRUE(DecryptAs(*e, FBlob, plain, out, split));
          EXPECT_EQ(out, plain);
        }
      }
    }
  }
}

TEST(TCREncryptor, PlainValuesPassThroughUntouched) {
  // Each case is a value that does not open with the tag as hex or bytes, so Decrypt must return
  // false and leave both buffer and size as they were.
  auto e = MakeEncryptor(kAlgs[eaAES256]);
  struct Case {
    Word type;
    std::string value;
  } cases[] = {
      {dtString, "hello"},
      {dtString, "3E910AD758C26B14F08D27B549E3A6"},            // 30 digits: too short
      {dtString, "3E910AD758C26B14F08D27B549E3A61D00000000"},  // another tag
      {dtString, "3E910AD758C26B14F08D27B549E3A6ZC00000000"},  // not hexadecimal
      {dtBytes, std::string("\x3E\x91\x0A\xD7\x58\xC2\x6B\x14\xF0\x8D\x27\xB5\x49\xE3\xA6", 15)},
      {dtBytes, "plain bytes that are long enough"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string buf = c.value;
    // Text gets its zero and it is counted in the size passed in, yet the size given back is the
    // text length without it.
    if (c.type == dtString) buf.push_back('\0');
    Cardinal size = Cardinal(buf.size());
    EXPECT_FALSE(e->Decrypt(buf.data(), c.type, size));
    EXPECT_EQ(size, c.value.size());
    EXPECT_EQ(buf.substr(0, c.value.size()), c.value);
  }
  // A plain blob is left alone; Decrypt still sets size to the blob's 2 bytes, although 0 was
  // passed in.
  const TBytes plain = {'a', 'b'};
  BlobPtr blob = MakeBlob(plain, {});
  Cardinal size = 0;
  EXPECT_FALSE(e->Decrypt(blob.get(), dtBlob, size));
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(BlobBytes(blob.get()), plain);
}

// Hexadecimal text ends at its first zero inside the size given, and the
// conversion stops at the first character that is not a digit: what follows
// a zero is never read, a damaged digit shortens the value.
TEST(TCREncryptor, TextValuesEndAtTheirZeroAndTheirLastDigit) {
  const std::string plain = "text value";
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    const char* message;  // nullptr: decrypts to the plaintext
  } cases[] = {
      {"zero, then more digits", [](std::string& t) { t += std::string("\0" "3E910AD7", 9); }, nullptr},
      {"not a digit after the tag", [](std::string& t) { t[40] = 'g'; }, "Invalid encrypted data size"},
      {"lower-case digits", [](std::string& t) { for (char& c : t) c = char(std::tolower(c)); }, nullptr},
      {"odd digit count", [](std::string& t) { t.pop_back(); }, "Invalid encrypted data size"},
      {"zero inside the body", [](std::string& t) { t[64] = '\0'; }, "Invalid encrypted data size"},
  };
  // Blowfish with SHA-1 stores 10 bytes as 24 + 40 = 64 bytes, 128 digits. Index 40 lies in the IV
  // digits, so a 'g' there leaves 20 bytes; a zero at index 64 leaves 32; both are refused on
  // size.
  auto e = MakeEncryptor(kAlgs[eaBlowfish]);
  for (const Case& c : cases) {
    for (Word type : {Word(dtString), Word(dtWideString)}) {
      SCOPED_TRACE(::testing::Message() << c.what << (type == dtString ? " / 8-bit" : " / UTF-16"));
      Cardinal size = Cardinal(plain.size());
      std::string text = e->Encrypt(plain.data(), dtString, size).AsString();
      c.change(text);
      try {
        bool ok = false;
        if (type == dtString) {
          size = Cardinal(text.size());
          ok = e->Decrypt(text.data(), type, size);
          EXPECT_EQ(text.substr(0, size), plain);
        } else {
          // Each character is widened to one UTF-16 unit, zero included, so every case means the
          // same in both text forms.
          WideString wide(text.begin(), text.end());
          size = Cardinal(wide.size());
          ok = e->Decrypt(wide.data(), type, size);
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(wide.data()), size), plain);
        }
        EXPECT_TRUE(ok);
        EXPECT_EQ(c.message, nullptr) << "no error";
      } catch (const Exception& x) {
        ASSERT_NE(c.message, nullptr) << x.Message();
        EXPECT_EQ(x.Message(), c.message);
      }
    }
  }
}

TEST(TCREncryptor, ZeroPaddedBytesColumnStillDecrypts) {
  for (const Alg& a : kAlgs) {
    SCOPED_TRACE(int(a.id));
    auto e = MakeEncryptor(a);
    const TBytes plain = {1, 2, 3, 0, 0};
    Cardinal size = Cardinal(plain.size());
    TBytes buf = e->EncryptBytes(plain.data(), size);
    const std::size_t stored = buf.size();
    // Extra zeros after the value are ignored because Decrypt goes by the stored length field, and
    // size comes back as the 5 plaintext bytes.
    buf.resize(stored + 2 * a.B + 3, 0);  // a fixed-length column pads with zeros
    size = Cardinal(buf.size());
    ASSERT_TRUE(e->Decrypt(buf.data(), dtBytes, size));
    EXPECT_EQ(TBytes(buf.begin(), buf.begin() + size), plain);

    // Cut short so that the round-up would reach past the given bytes.
    buf = e->EncryptBytes(plain.data(), size = Cardinal(plain.size()));
    // One byte short of the stored length, so the size no longer fits the stored layout and must
    // be refused.
    size = Cardinal(buf.size() - 1);
    try {
      e->Decrypt(buf.data(), dtBytes, size);
      ADD_FAILURE() << "no error";
    } catch (const Exception& x) {
      EXPECT_EQ(x.Message(), "Invalid encrypted data size");
    }
  }
}

// What a damaged or foreign value gives: the Part's error, never a crash.
TEST(TCREncryptor, DamagedValuesGiveTheirErrors) {
  const TBytes plain(40, 'q');
  struct Case {
    const char* what;
    std::function<void(TBytes&)> damage;
    const char* message;  // nullptr: any EInvalidEncData or EInvalidHash
  } cases[] = {
      {"hash changed", [](TBytes& v) { v.back() ^= 1; }, "Encrypted data is corrupt - Invalid hash"},
      {"plaintext block changed", [](TBytes& v) { v[40] ^= 0x80; }, "Encrypted data is corrupt - Invalid hash"},
      {"one byte short", [](TBytes& v) { v.pop_back(); }, "Invalid encrypted data size"},
      {"one byte more", [](TBytes& v) { v.push_back(7); }, "Invalid encrypted data size"},
      {"shorter than header and hash", [](TBytes& v) { v.resize(50); }, "Invalid encrypted data size"},
      {"length field too large", [](TBytes& v) { v.resize(24 + 56); }, "Encrypted data is corrupt - Invalid encrypted data"},
      {"first block changed", [](TBytes& v) { v[24] ^= 0xFF; v[30] ^= 0x40; }, nullptr},
  };
  // Blowfish with SHA-1 stores 40 bytes as 24 + 72 = 96: bytes 24 to 75 are enciphered and the
  // 20-byte hash follows. v[40] lies in the enciphered plaintext. A cut to 24 + 56 keeps a
  // block-multiple size but leaves 36 enciphered bytes, fewer than 8 + 40.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = MakeEncryptor(kAlgs[eaBlowfish]);
    Cardinal size = Cardinal(plain.size());
    TBytes v = e->EncryptBytes(plain.data(), size);
    c.damage(v);
    v.push_back(0);  // keeps a one-byte vector valid after cuts
    // The size handed over leaves out the extra zero, so only the damaged value is seen.
    size = Cardinal(v.size() - 1);
    try {
      e->Decrypt(v.data(), dtBytes, size);
      if (c.message) ADD_FAILURE() << "no error";
    } catch (const EInvalidHash& x) {
      if (c.message) {
        EXPECT_EQ(x.Message(), c.message);
      }
    } catch (const EInvalidEncData& x) {
      // A data error must carry the case's message, or the generic corrupt-data text when the case
      // names none.
      EXPECT_EQ(x.Message(), c.message ? c.message : "Encrypted data is corrupt - Invalid encrypted data");
    } catch (const Exception& x) {
      ASSERT_NE(c.message, nullptr) << x.Message();
      EXPECT_EQ(x.Message(), c.message);
    }
  }

  // A wrong key never crashes; the value is refused.
  for (const Alg& a : kAlgs) {
    auto e = MakeEncryptor(a);
    Cardinal size = Cardinal(plain.size());
    TBytes v = e->EncryptBytes(plain.data(), size);
    auto other = MakeEncryptor(a);
    other->SetKey(TBytes(a.explicitKey, 0x5A), 0, Integer(a.explicitKey));
    EXPECT_ANY_THROW(other->Decrypt(v.data(), dtBytes, size)) << int(a.id);
  }
}

TEST(TCREncryptor, InvalidHashActionDecidesTheResult) {
  const TBytes plain = {'s', 'e', 'c'};
  auto e = MakeEncryptor(kAlgs[eaAES128], haMD5);
  for (TCRInvalidHashAction action : {ihFail, ihSkipData, ihIgnoreError}) {
    for (bool blob : {false, true}) {
      SCOPED_TRACE(::testing::Message() << int(action) << " blob " << blob);
      e->SetInvalidHashAction(action);
      Cardinal size = Cardinal(plain.size());
      TBytes v = e->EncryptBytes(plain.data(), size);
      // AES-128 with MD5 stores 3 bytes as 24 + 32 = 56; flipping the last byte damages only the
      // clear-text hash.
      v.back() ^= 0x10;
      // The pieces are 20, 20 and 16 bytes, so the hash spans the last two.
      BlobPtr b = MakeBlob(v, {20, 20});
      void* data = blob ? static_cast<void*>(b.get()) : v.data();
      const Word type = blob ? dtBlob : dtBytes;
      if (action == ihFail) {
        EXPECT_THROW(e->Decrypt(data, type, size), EInvalidHash);
      } else if (action == ihSkipData) {
        EXPECT_FALSE(e->Decrypt(data, type, size));
        // ihSkipData reports no value and sets size to 0.
        EXPECT_EQ(size, 0u);
      } else {
        // ihIgnoreError keeps the decrypted plaintext despite the bad hash.
        EXPECT_TRUE(e->Decrypt(data, type, size));
        ASSERT_EQ(size, 3u);
        EXPECT_EQ(blob ? BlobBytes(b.get()) : TBytes(v.begin(), v.begin() + 3), plain);
      }
    }
  }
}

TEST(TCREncryptor, TruncatedBlobIsInvalidDataNotAnAssertion) {
  auto e = MakeEncryptor(kAlgs[eaBlowfish]);
  const TBytes plain(100, 'z');
  Cardinal size = Cardinal(plain.size());
  const TBytes v = e->EncryptBytes(plain.data(), size);
  // A length field that promises more than the pieces hold.
  for (std::size_t cut : {std::size_t(40), std::size_t(64), v.size() - 8}) {
    SCOPED_TRACE(cut);
    BlobPtr blob = MakeBlob(TBytes(v.begin(), v.begin() + cut), {17, 9});
    EXPECT_THROW(e->Decrypt(blob.get(), dtBlob, size), Exception);
  }
  // A used length beyond a piece's capacity is not believed: the pieces then
  // hold less than the blob's size promises.
  BlobPtr blob = MakeBlob(v, {30});
  // The first piece was allocated for 30 bytes, so a Used of 38 claims 8 bytes it does not hold.
  blob->FirstPiece()->Used = 30 + 8;
  TPieceHeader* second = blob->FirstPiece()->Next;
  second->Used = Integer(v.size() - 30);
  EXPECT_THROW(e->Decrypt(blob.get(), dtBlob, size), EInvalidEncData);
}

// Builds the value old releases wrote: the same layout with a 2-byte hash.
TBytes TwoByteHashValue(const Alg& a, const TBytes& key, const TBytes& plain) {
  // Same layout as current values, with a 2-byte hash in place of H: Blowfish with n = 5 gives 8 *
  // (15 / 8 + 1) = 16.
  const std::size_t n = plain.size(), L = a.B * ((n + 2 + 8) / a.B + 1);
  // Every byte not set below, the 8 IV bytes at 16 to 23 and the fill, is 0x33.
  TBytes v(24 + L, 0x33);
  std::memcpy(v.data(), kTag, 16);
  // The marker bytes in this order produce the "0df0adba" hex checked in the first test.
  v[24] = 0x0D, v[25] = 0xF0, v[26] = 0xAD, v[27] = 0xBA;
  // The length is written in one byte with the three upper bytes zero, so n must stay below 256;
  // the test uses at most 70.
  v[28] = Byte(n), v[29] = v[30] = v[31] = 0;
  if (n) std::memcpy(v.data() + 32, plain.data(), n);
  const TBytes h = Evp(EVP_sha1(), plain.data(), n);
  // The first two SHA-1 bytes end the value and remain in the clear.
  v[24 + L - 2] = h[0], v[24 + L - 1] = h[1];
  auto c = testing::MakeCipher(a.kind);
  c->SetKey(key);
  // The 8 stored IV bytes are zero-extended to B, as RefDecryptCBC does.
  TBytes iv(a.B, 0);
  std::memcpy(iv.data(), v.data() + 16, 8);
  c->Set_IV(iv);
  // Only L - 2 bytes are enciphered in place, which keeps the 2 hash bytes readable.
  c->EncodeBuffer(v.data() + 24, v.data() + 24, L - 2);
  return v;
}

TEST(TCREncryptor, TwoByteHashValuesReadableWhenAllowed) {
  // Puts the global flag back on every exit, including an ASSERT's early return, so the tests
  // after this one see it cleared.
  struct Reset {
    ~Reset() { IgnoreInvalidHashLength = false; }
  } reset;
  // n = 20 with RC4: the first read sees 12 enciphered bytes and a length too
  // large, so the retry must restart the key stream.
  for (const Alg& a : {kAlgs[eaBlowfish], kAlgs[eaRC4], kAlgs[eaAES256]}) {
    for (std::size_t n : {std::size_t(0), std::size_t(5), std::size_t(20), std::size_t(70)}) {
      SCOPED_TRACE(::testing::Message() << int(a.id) << " n " << n);
      auto e = MakeEncryptor(a);
      const TBytes plain(n, 'k');
      const TBytes v = TwoByteHashValue(a, TBytes(a.explicitKey, 0xA5), plain);
      IgnoreInvalidHashLength = true;
      TBytes buf = v;
      Cardinal size = Cardinal(buf.size());
      bool ok = false;
      EXPECT_NO_THROW(ok = e->Decrypt(buf.data(), dtBytes, size));
      EXPECT_TRUE(ok);
      if (ok) {
        EXPECT_EQ(TBytes(buf.begin(), buf.begin() + size), plain);
      }

      // With the flag cleared, the same 2-byte-hash value must be refused.
      IgnoreInvalidHashLength = false;
      buf = v;
      size = Cardinal(buf.size());
      EXPECT_ANY_THROW(e->Decrypt(buf.data(), dtBytes, size));
    }
  }
}

TEST(TCREncryptor, KeysPasswordsAndTypes) {
  TCREncryptor e(nullptr);
  // Defaults of a new encryptor: Blowfish, SHA-1, tag and hash, and fail on a bad hash.
  EXPECT_EQ(e.EncryptionAlgorithm(), eaBlowfish);
  EXPECT_EQ(e.HashAlgorithm(), haSHA1);
  EXPECT_EQ(e.DataHeader(), ehTagAndHash);
  EXPECT_EQ(e.InvalidHashAction(), ihFail);
  Cardinal size = 1;
  const char x = 'x';
  try {
    // Encrypting before any key or password is set throws.
    e.Encrypt(&x, dtString, size);
    ADD_FAILURE();
  } catch (const Exception& err) {
    EXPECT_EQ(err.Message(), "Key is invalid. Set Key or Password first");
  }
  e.SetPassword(u"secret-pw");
  size = 1;
  try {
    // The type check happens once a password is set, and its message carries the type's numeric
    // value.
    e.Encrypt(&x, dtInt32, size);
    ADD_FAILURE();
  } catch (const Exception& err) {
    EXPECT_EQ(err.Message(), "Data type cannot be encrypted: 9");
  }
  char buf[64] = "x";
  size = sizeof buf;
  try {
    e.Decrypt(buf, dtFloat, size);
    ADD_FAILURE();
  } catch (const Exception& err) {
    EXPECT_EQ(err.Message(), "Data type cannot be encrypted: 16");
  }
  try {
    // An empty password is refused with the key message and leaves the password empty.
    e.SetPassword(u"");
    ADD_FAILURE();
  } catch (const Exception& err) {
    EXPECT_EQ(err.Message(), "Key is invalid. Set Key or Password first");
  }
  EXPECT_TRUE(e.Password().empty());

  // Key length checked at once; the message names no key byte.
  const std::string secret = "TOPSECRETKEYBYTES-TOPSECRETKEYBYTES-TOPSECRETKEYBYTES-TOPSECRET";
  try {
    e.SetKey(secret.data(), Cardinal(secret.size()));
    ADD_FAILURE();
  } catch (const Exception& err) {
    EXPECT_EQ(err.Message(), "Length from Encryption key is invalid.\r\nKeysize for TCipher_Blowfish must be 4-56 bytes");
  }

  // A password and the explicit key it derives give the same values.
  for (const Alg& a : kAlgs) {
    TCREncryptor byPassword(nullptr), byKey(nullptr);
    byPassword.SetEncryptionAlgorithm(a.id);
    byKey.SetEncryptionAlgorithm(a.id);
    byPassword.SetPassword(u"\u00fcber");
    const TBytes k = PasswordKey(u"\u00fcber", a.passwordKey);
    byKey.SetKey(k, 0, Integer(k.size()));
    const TBytes plain = {'v', 'a', 'l'};
    Cardinal n = 3;
    TBytes v = byPassword.EncryptBytes(plain.data(), n);
    ASSERT_TRUE(byKey.Decrypt(v.data(), dtBytes, n)) << int(a.id);
    EXPECT_EQ(TBytes(v.begin(), v.begin() + n), plain);
  }
}

TEST(TCREncryptor, ErrorTextsCarryNoSecrets) {
  const std::u16string password = u"Hunter2-Password";
  const std::string plain = "CONFIDENTIAL-PLAINTEXT";
  // A default encryptor uses Blowfish with SHA-1, so 22 bytes are stored as 24 + 56 = 80.
  auto e = std::make_unique<TCREncryptor>(nullptr);
  e->SetPassword(password);
  Cardinal size = Cardinal(plain.size());
  TBytes v = e->EncryptBytes(plain.data(), size);
  v[v.size() - 1] ^= 1;
  std::vector<std::string> messages;
  for (int k = 0; k < 3; ++k) {
    TBytes buf = v;
    // The three damaged forms are a flipped hash byte, a cut of 3 bytes (77 is not 24 plus a block
    // multiple) and a change at byte 28, inside the enciphered body.
    if (k == 1) buf.resize(buf.size() - 3);
    if (k == 2) buf[28] ^= 0x55;
    Cardinal n = Cardinal(buf.size());
    try {
      e->Decrypt(buf.data(), dtBytes, n);
    } catch (const Exception& x) {
      messages.push_back(x.Message());
    }
  }
  ASSERT_EQ(messages.size(), 3u);
  for (const std::string& m : messages) {
    EXPECT_EQ(m.find("Hunter2"), std::string::npos) << m;
    EXPECT_EQ(m.find("CONFIDENTIAL"), std::string::npos) << m;
    EXPECT_EQ(m.find("434F4E46"), std::string::npos) << m;
  }
}

TEST(TCREncryptor, DelegatesBindTheEncryptor) {
  auto e = MakeEncryptor(kAlgs[eaCast128]);
  // Each delegate is bound to the encryptor, so it uses that encryptor's key and settings.
  const TBytesEncryptor bytes = TCREncryptorUtils::BytesEncryptor(e.get());
  const TEncryptor enc = TCREncryptorUtils::Encryptor(e.get());
  const TDecryptor dec = TCREncryptorUtils::Decryptor(e.get());
  const std::string plain = "through delegates";
  Cardinal size = Cardinal(plain.size());
  EXPECT_EQ(bytes(plain.data(), size).size(), size);
  size = Cardinal(plain.size());
  std::string text = enc(plain.data(), dtString, size).AsString();
  text.push_back('\0');
  // size still holds the hex length from enc, so the appended zero falls outside the size handed
  // over.
  EXPECT_TRUE(dec(text.data(), dtString, size));
  EXPECT_EQ(text.substr(0, size), plain);
}

TEST(TCREncryptor, DecryptAllocatesNothing) {
  for (const Alg& a : kAlgs) {
    auto e = MakeEncryptor(a);
    const TBytes plain(300, 'p');
    Cardinal size = 300;
    const TBytes stored = e->EncryptBytes(plain.data(), size);
    // The assignment inside the call resets size to 300 before Encrypt updates it.
    std::string text = e->Encrypt(plain.data(), dtString, size = 300).AsString();
    text.push_back('\0');
    BlobPtr blob = MakeBlob(stored, {10, 50, 7});
    TBytes buf = stored;
    // The copied buffer, hex text and blob are all built before the window opens, so only
    // allocations made during the three Decrypt calls are counted.
    const test::TAllocWindow window;
    size = Cardinal(buf.size());
    ASSERT_TRUE(e->Decrypt(buf.data(), dtBytes, size));
    size = Cardinal(text.size());
    ASSERT_TRUE(e->Decrypt(text.data(), dtString, size));
    ASSERT_TRUE(e->Decrypt(blob.get(), dtBlob, size));
    EXPECT_EQ(window.Allocs(), 0) << int(a.id);
  }
}

}  // namespace
}  // namespace varnoth
