// Helpers of the cipher, hash and generator tests: hex conversion, a seeded
// byte source and reference block ciphers taken from libcrypto. libcrypto's
// low-level Blowfish, CAST5, DES, RC4 and MD4 calls are deprecated in
// OpenSSL 3 but still the plainest reference; the warnings stay in the tests.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/blowfish.h>
#include <openssl/cast.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/md4.h>
#include <openssl/rc4.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Types.h"
#include "provider/CRCipher.h"

namespace varnoth::testing {

// Reads two hex digits per byte, from left to right. The loop needs i + 1 < size, so an odd last
// digit is dropped: "0a1" gives {0x0a}. std::stoul throws std::invalid_argument when a pair holds
// no hex digit.
inline TBytes Hex(const std::string& s) {
  TBytes out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(Byte(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes lower-case hex with two digits per byte, high nibble first, so 0xA5 becomes "a5". When n
// is 0 the result is an empty string.
inline std::string ToHex(const Byte* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const TBytes& b) { return ToHex(b.data(), b.size()); }

// Each byte keeps the low 8 bits of one 32-bit mt19937 draw. The same seed therefore gives the
// same bytes, and the engine advances by exactly n draws.
inline TBytes RandomBytes(std::mt19937& rng, std::size_t n) {
  TBytes b(n);
  for (auto& x : b) x = Byte(rng());
  return b;
}

enum class CipherKind { Blowfish, AES, DES, TDES, CAST, RC4 };

// Maps each kind to the provider's own cipher class, so a test can run the provider and the
// libcrypto reference from the same CipherKind. The nullptr return is reached only for a value
// outside the enumeration.
inline std::unique_ptr<TSymmetricAlgorithm> MakeCipher(CipherKind k) {
  switch (k) {
    case CipherKind::Blowfish: return std::make_unique<TCipher_Blowfish>();
    case CipherKind::AES: return std::make_unique<TCipher_Rijndael>();
    case CipherKind::DES: return std::make_unique<TCipher_1DES>();
    case CipherKind::TDES: return std::make_unique<TCipher_3DES>();
    case CipherKind::CAST: return std::make_unique<TCipher_Cast128>();
    case CipherKind::RC4: return std::make_unique<TCipher_RC4>();
  }
  return nullptr;
}

// One keyed block cipher of libcrypto: encrypts a single block in place.
class RefBlockCipher {
 public:
  // Keys only the libcrypto state that matches kind. Blowfish and CAST take the whole key with its
  // length, so the caller picks a length those ciphers accept.
  RefBlockCipher(CipherKind kind, const TBytes& key) : FKind(kind) {
    switch (kind) {
      case CipherKind::Blowfish:
        BF_set_key(&FBf, int(key.size()), key.data());
        break;
      case CipherKind::CAST:
        CAST_set_key(&FCast, int(key.size()), key.data());
        break;
      // DES reads only the first 8 key bytes and skips the parity check, so any 8 bytes work as a
      // key.
      case CipherKind::DES:
        { DES_cblock k; std::memcpy(k, key.data(), 8); DES_set_key_unchecked(&k, &FDes); }
        break;
      case CipherKind::AES:
      case CipherKind::TDES: {
        const EVP_CIPHER* c = nullptr;
        TBytes k = key;
        if (kind == CipherKind::TDES) {
          // A 16-byte triple-DES key is stretched to 24 bytes by repeating its first 8. This gives
          // the K1, K2, K1 keying that EVP's three-key EDE mode expects.
          if (k.size() == 16) k.insert(k.end(), key.begin(), key.begin() + 8);
          c = EVP_des_ede3_ecb();
        } else {
          // The AES variant follows the key length: 16 bytes gives AES-128, 24 gives AES-192, and
          // any other length gives AES-256.
          c = key.size() == 16 ? EVP_aes_128_ecb() : key.size() == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
        }
        FCtx.reset(EVP_CIPHER_CTX_new());
        if (EVP_EncryptInit_ex(FCtx.get(), c, nullptr, k.data(), nullptr) != 1)
          throw std::runtime_error("EVP init failed");
        // Padding is switched off because Encrypt always passes one whole block and the context is
        // never finalised.
        EVP_CIPHER_CTX_set_padding(FCtx.get(), 0);
        break;
      }
      case CipherKind::RC4:
        // RC4 is a stream cipher with no single-block function; tests compare it against
        // RefRC4Stream instead.
        throw std::logic_error("RC4 has no block function");
    }
  }

  // The block must hold 8 bytes, or 16 for AES. Each branch encrypts into a temporary and copies
  // it back, so the result replaces the input.
  void Encrypt(Byte* block) {
    switch (FKind) {
      case CipherKind::Blowfish: {
        Byte out[8];
        BF_ecb_encrypt(block, out, &FBf, BF_ENCRYPT);
        std::memcpy(block, out, 8);
        break;
      }
      case CipherKind::CAST: {
        Byte out[8];
        CAST_ecb_encrypt(block, out, &FCast, CAST_ENCRYPT);
        std::memcpy(block, out, 8);
        break;
      }
      case CipherKind::DES: {
        DES_cblock out;
        DES_cblock in; std::memcpy(in, block, 8); DES_ecb_encrypt(&in, &out, &FDes, DES_ENCRYPT);
        std::memcpy(block, out, 8);
        break;
      }
      // The default branch serves AES and TDES, the two kinds keyed through FCtx. The output count
      // n is not checked; out has room for 32 bytes, more than either block size.
      default: {
        Byte out[32];
        int n = 0;
        const int b = FKind == CipherKind::AES ? 16 : 8;
        EVP_EncryptUpdate(FCtx.get(), out, &n, block, b);
        std::memcpy(block, out, b);
        break;
      }
    }
  }

 private:
  struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  };
  // Only the member that matches FKind is keyed. The others stay zero-initialised and are never
  // used.
  CipherKind FKind;
  BF_KEY FBf{};
  CAST_KEY FCast{};
  DES_key_schedule FDes{};
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> FCtx;
};

// RC4 key stream from libcrypto.
inline TBytes RefRC4Stream(const TBytes& key, std::size_t n) {
  // Encrypting n zero bytes returns the keystream itself, because XOR with zero leaves it
  // unchanged. When n is 0 the RC4 call is skipped and an empty vector comes back.
  RC4_KEY k;
  RC4_set_key(&k, int(key.size()), key.data());
  TBytes zero(n, 0), out(n);
  if (n) RC4(&k, n, zero.data(), out.data());
  return out;
}

}  // namespace varnoth::testing

#pragma GCC diagnostic pop
