// Throughput of the ciphers (CBC; RC4 through the same framework) and the
// hashes on 64-byte and 1 MiB buffers, each beside libcrypto doing the same
// work in the same run, as libcrypto normally runs (its CPU-instruction paths
// on); then field values per second encrypted and decrypted by the field
// encryptor, beside libcrypto doing the same cipher, hash and random work for
// one value. The first line of output says which of our paths ran.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/blowfish.h>
#include <openssl/cast.h>
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/md4.h>
#include <openssl/rc4.h>
#pragma GCC diagnostic pop

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/Summary.h"
#include "core/MemDataTypes.h"
#include "provider/CRCipher.h"
#include "provider/CRCpuCrypto.h"
#include "provider/CREncryption.h"
#include "provider/CRHash.h"
#include "provider/CRRNG.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using namespace varnoth;

namespace {

// Both sizes are used for every cipher and hash pair: 64 bytes to show the cost per call, and 1
// MiB (1 << 20 = 1048576) to show steady throughput.
const std::size_t kSizes[] = {64, 1 << 20};

// Both sides get the same deterministic bytes, each k * 131 + 7 wrapped to a byte. For example, k
// = 0 gives 7, k = 1 gives 138 and k = 2 gives 269 - 256 = 13.
std::vector<Byte> Buffer(std::size_t n) {
  std::vector<Byte> b(n);
  for (std::size_t k = 0; k < n; ++k) b[k] = Byte(k * 131 + 7);
  return b;
}

// ECB over RC4's 32-byte blocks is the bare key stream; CBC is what the
// field encryptor runs.
template <class Cipher>
void OursCBC(benchmark::State& state, std::size_t keyLen, TCipherMode mode = cmCBC) {
  // The key is keyLen bytes of 0x5A and is set once, outside the timed loop. Each round encrypts
  // the previous round's output in place, so no allocation or copy is timed.
  Cipher c;
  c.SetKey(TBytes(keyLen, 0x5A));
  c.SetMode(mode);
  // state.range(0) is the buffer size given to Arg() when Pair registers the benchmark.
  auto data = Buffer(state.range(0));
  for (auto _ : state) {
    c.EncodeBuffer(data.data(), data.data(), data.size());
    benchmark::DoNotOptimize(data.data());
  }
  // The bytes_per_second counter that this produces is what RatioReporter reads for the MB/s
  // table.
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

// One 32-byte key buffer serves every cipher passed in: AES-128 reads 16 bytes of it, 3DES reads
// 24 and AES-256 reads all 32. The 16-byte zero IV also covers 3DES's 8-byte block. The context is
// set up once, so its CBC chain carries on from one round to the next.
void EvpCBC(benchmark::State& state, const EVP_CIPHER* (*cipher)()) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const std::vector<Byte> key(32, 0x5A), iv(16, 0);
  EVP_EncryptInit_ex(ctx, cipher(), nullptr, key.data(), iv.data());
  // With padding off, EncryptUpdate writes every whole block it is given. Both buffer sizes are
  // multiples of 16, and EncryptFinal is never called or timed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  auto data = Buffer(state.range(0));
  int n = 0;
  for (auto _ : state) {
    EVP_EncryptUpdate(ctx, data.data(), &n, data.data(), int(data.size()));
    benchmark::DoNotOptimize(data.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

// The 56-byte key matches OursCBC<TCipher_Blowfish>(s, 56). BF_cbc_encrypt writes the last
// ciphertext block back into iv, so the chain continues across rounds.
void RefBlowfish(benchmark::State& state) {
  BF_KEY key;
  const std::vector<Byte> k(56, 0x5A);
  BF_set_key(&key, 56, k.data());
  Byte iv[8] = {};
  auto data = Buffer(state.range(0));
  for (auto _ : state) {
    BF_cbc_encrypt(data.data(), data.data(), long(data.size()), &key, iv, BF_ENCRYPT);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

// The 16-byte key matches the TCipher_Cast128 registration. As with Blowfish, iv is updated by
// each call.
void RefCast(benchmark::State& state) {
  CAST_KEY key;
  const std::vector<Byte> k(16, 0x5A);
  CAST_set_key(&key, 16, k.data());
  Byte iv[8] = {};
  auto data = Buffer(state.range(0));
  for (auto _ : state) {
    CAST_cbc_encrypt(data.data(), data.data(), long(data.size()), &key, iv, CAST_ENCRYPT);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

// DES_set_key_unchecked builds the schedule without parity or weak-key checks, so the fixed 0x5A
// key is accepted as is.
void RefDES(benchmark::State& state) {
  DES_cblock k;
  std::memset(k, 0x5A, 8);
  DES_key_schedule ks;
  DES_set_key_unchecked(&k, &ks);
  DES_cblock iv = {};
  auto data = Buffer(state.range(0));
  for (auto _ : state) {
    DES_ncbc_encrypt(data.data(), data.data(), long(data.size()), &ks, &iv, DES_ENCRYPT);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

// RC4_KEY holds the stream state, so each round continues the key stream. The RC4/CBC and
// RC4/stream rows both compare against this one function.
void RefRC4(benchmark::State& state) {
  RC4_KEY key;
  const std::vector<Byte> k(32, 0x5A);
  RC4_set_key(&key, 32, k.data());
  auto data = Buffer(state.range(0));
  for (auto _ : state) {
    RC4(&key, data.size(), data.data(), data.data());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

// A single hash object is reused for every round. ComputeHash is given offset 0 and the whole
// length.
template <class Hash>
void OursHash(benchmark::State& state) {
  Hash h;
  auto data = Buffer(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(h.ComputeHash(data.data(), 0, Integer(data.size())).data());
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

// Fetched once and run through one reused context, as the ours side reuses
// its hash object.
void EvpHash(benchmark::State& state, const char* name) {
  // The digest is fetched once by name, outside the loop. DigestInit_ex on the reused context then
  // resets it for each round.
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  auto data = Buffer(state.range(0));
  Byte out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, out, &n);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

// This uses the one-shot MD4 call, so its context setup falls inside the timed work.
void RefMD4(benchmark::State& state) {
  auto data = Buffer(state.range(0));
  Byte out[16];
  for (auto _ : state) {
    MD4(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

// ---- field values ----------------------------------------------------------------

const std::size_t kValueSizes[] = {64, 1024};

// One encryptor per algorithm is cached in a function-static map, built on first request and kept
// until exit. This is why OursDecryptValue decrypts with the same key it encrypted with. AES-128
// gets a 16-byte key; Blowfish and RC4 get 32 bytes, the same lengths RefValue uses.
TCREncryptor& ValueEncryptor(TCREncryptionAlgorithm alg) {
  static std::map<int, std::unique_ptr<TCREncryptor>> all;
  auto& e = all[alg];
  if (!e) {
    e = std::make_unique<TCREncryptor>(nullptr);
    e->SetEncryptionAlgorithm(alg);
    const std::size_t len = alg == eaAES128 ? 16 : 32;
    e->SetKey(TBytes(len, 0x5A), 0, Integer(len));
  }
  return *e;
}

// items_per_second becomes the values/s figure in the closing table. Bytes are also reported,
// counting plaintext only.
void OursEncryptValue(benchmark::State& state, TCREncryptionAlgorithm alg) {
  TCREncryptor& e = ValueEncryptor(alg);
  auto data = Buffer(state.range(0));
  for (auto _ : state) {
    Cardinal n = Cardinal(data.size());
    TBytes v = e.EncryptBytes(data.data(), n);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

// Each round restores the stored value first: decryption works in place.
void OursDecryptValue(benchmark::State& state, TCREncryptionAlgorithm alg) {
  // The value is encrypted once, outside the loop. buf is a working copy that is overwritten from
  // stored and n is reset before each Decrypt call. A failed decryption marks the run as an error.
  TCREncryptor& e = ValueEncryptor(alg);
  auto data = Buffer(state.range(0));
  Cardinal n = Cardinal(data.size());
  const TBytes stored = e.EncryptBytes(data.data(), n);
  TBytes buf = stored;
  for (auto _ : state) {
    std::memcpy(buf.data(), stored.data(), stored.size());
    n = Cardinal(buf.size());
    if (!e.Decrypt(buf.data(), dtBytes, n)) state.SkipWithError("not decrypted");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

// libcrypto doing one value's work as the encryptor does it: IV half and
// fill from the same generator (SharedRandom, so both pay the same for the
// random bytes), SHA-1 of the plaintext through a reused context, CBC over
// the body's whole blocks with the key set once, and the body's tail of
// fewer than B bytes XORed with the encrypted chain (the framework's tail
// rule). Encrypting writes tag, IV half, marker and length into a new
// buffer; decrypting restores the stored value first, moves the plaintext to
// the front and compares the hash.
void RefValue(benchmark::State& state, bool encrypt, bool aes) {
  // B is the block size and H is the SHA-1 digest length. L is the body length: marker, length,
  // plaintext, fill and digest, rounded up to a block with at least one fill byte. For AES with n
  // = 64: L = 16 * (92 / 16 + 1) = 96, whole = 64 and tail = 12. For Blowfish with n = 64: L = 96,
  // whole = 72 and tail = 4.
  const std::size_t B = aes ? 16 : 8, H = 20;
  auto data = Buffer(state.range(0));
  const std::size_t n = data.size(), L = B * ((n + H + 8) / B + 1), whole = (L - H) / B * B, tail = L - H - whole;
  const std::vector<Byte> key(aes ? 16 : 32, 0x5A);
  BF_KEY bf;
  BF_set_key(&bf, 32, key.data());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* ecb = EVP_CIPHER_CTX_new();
  // The CBC context is keyed once here with no IV. Each round passes only a new IV, which avoids
  // rebuilding the key schedule.
  if (encrypt)
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), nullptr);
  else
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), nullptr);
  // This ECB context encrypts the single chain block that cbcTail needs.
  EVP_EncryptInit_ex(ecb, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CIPHER_CTX_set_padding(ecb, 0);
  EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  TScRandomLFSR& random = SharedRandom();
  // stored is 24 + L bytes of 0x11. The decrypt side runs over these bytes each round, so the
  // timed cipher and hash steps do not depend on their content.
  std::vector<Byte> stored(24 + L, 0x11), buf(stored.size());
  Byte digest[EVP_MAX_MD_SIZE];
  unsigned dn = 0;
  int outl = 0;
  // The tail: chain is the last whole ciphertext block (the IV when none).
  const auto cbcTail = [&](Byte* body, const Byte* iv, const Byte* cipherChain) {
    if (tail == 0) return;
    Byte block[16];
    // The chain block is the last whole ciphertext block. When the body is shorter than one block
    // (whole is 0), the IV is used instead. Its encryption is XORed over the tail bytes.
    std::memcpy(block, whole ? cipherChain : iv, B);
    if (aes)
      EVP_EncryptUpdate(ecb, block, &outl, block, int(B));
    else
      BF_ecb_encrypt(block, block, &bf, BF_ENCRYPT);
    for (std::size_t k = 0; k < tail; ++k) body[whole + k] ^= block[k];
  };
  for (auto _ : state) {
    Byte iv[16] = {}, chain[16];
    if (encrypt) {
      // The layout is: a 16-byte tag at 0, 8 random IV bytes at 16, then the body at 24. The body
      // holds the marker, the length, the plaintext from offset 32, the random fill, and the H
      // digest bytes at 24 + L - H.
      std::vector<Byte> v(24 + L);
      std::memcpy(v.data(), KEY_GUID, 16);
      random.Random(v.data() + 16, 8);
      // Only the first 8 bytes of the 16-byte iv come from the value. For AES the remaining 8 stay
      // zero.
      std::memcpy(iv, v.data() + 16, 8);
      const LongWord marker = 0xBAADF00D, length = LongWord(n);
      std::memcpy(v.data() + 24, &marker, 4);
      std::memcpy(v.data() + 28, &length, 4);
      std::memcpy(v.data() + 32, data.data(), n);
      // The fill count is L - H - n - 8, which is always at least 1 because L is greater than n +
      // 28. For AES with n = 64 this is 4.
      random.Random(v.data() + 32 + n, int(L - H - n - 8));
      EVP_DigestInit_ex(md, sha1, nullptr);
      EVP_DigestUpdate(md, data.data(), n);
      EVP_DigestFinal_ex(md, digest, &dn);
      // Only the first L - H body bytes (whole plus tail) are encrypted. The digest written here
      // stays as written.
      std::memcpy(v.data() + 24 + L - H, digest, H);
      Byte* body = v.data() + 24;
      if (aes) {
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
        EVP_EncryptUpdate(ctx, body, &outl, body, int(whole));
      } else {
        // BF_cbc_encrypt overwrites the IV argument it is given. Passing a copy keeps iv intact
        // for cbcTail.
        std::memcpy(chain, iv, B);
        BF_cbc_encrypt(body, body, long(whole), &bf, chain, BF_ENCRYPT);
      }
      cbcTail(body, iv, body + whole - B);
      benchmark::DoNotOptimize(v.data());
    } else {
      std::memcpy(buf.data(), stored.data(), stored.size());
      std::memcpy(iv, buf.data() + 16, 8);
      Byte* body = buf.data() + 24;
      // The last ciphertext block is saved before the body is decrypted in place, because cbcTail
      // needs that block afterwards.
      if (whole) std::memcpy(chain, body + whole - B, B);
      if (aes) {
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
        EVP_DecryptUpdate(ctx, body, &outl, body, int(whole));
      } else {
        Byte ivc[8];
        std::memcpy(ivc, iv, 8);
        BF_cbc_encrypt(body, body, long(whole), &bf, ivc, BF_DECRYPT);
      }
      cbcTail(body, iv, chain);
      // The plaintext starts 8 bytes into the body (buf + 32) and overlaps its destination, hence
      // memmove. The result stays below the digest at 24 + L - H.
      std::memmove(buf.data(), buf.data() + 32, n);
      EVP_DigestInit_ex(md, sha1, nullptr);
      EVP_DigestUpdate(md, buf.data(), n);
      EVP_DigestFinal_ex(md, digest, &dn);
      // The comparison result is only kept from being optimised away, not checked.
      benchmark::DoNotOptimize(CRYPTO_memcmp(digest, buf.data() + 24 + L - H, H));
    }
  }
  EVP_MD_CTX_free(md);
  EVP_MD_free(sha1);
  EVP_CIPHER_CTX_free(ecb);
  EVP_CIPHER_CTX_free(ctx);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(n));
}

// Pairs registered as "<what>/ours" and "<what>/libcrypto".
void Pair(const std::string& what, std::function<void(benchmark::State&)> ours,
          std::function<void(benchmark::State&)> ref) {
  // Each name is registered once per size. The library appends the argument, giving names such as
  // "CBC/AES-128/ours/64", which RatioReporter splits.
  for (std::size_t n : kSizes) {
    benchmark::RegisterBenchmark((what + "/ours").c_str(), ours)->Arg(int64_t(n));
    benchmark::RegisterBenchmark((what + "/libcrypto").c_str(), ref)->Arg(int64_t(n));
  }
}

void ValuePair(const std::string& what, std::function<void(benchmark::State&)> ours,
               std::function<void(benchmark::State&)> ref) {
  for (std::size_t n : kValueSizes) {
    benchmark::RegisterBenchmark((what + "/ours").c_str(), ours)->Arg(int64_t(n));
    // An empty ref (the RC4 value pairs) registers only the ours side. The values table then shows
    // "-" for libcrypto.
    if (ref) benchmark::RegisterBenchmark((what + "/libcrypto").c_str(), ref)->Arg(int64_t(n));
  }
}

// Console output as usual, plus closing tables of ours / libcrypto.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The last slash comes before the size and mid is the slash before the side. For example,
  // "CBC/AES-128/ours/64" gives the key "CBC/AES-128 64 B" with ours set to true.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();  // what/side/size
      const auto last = name.rfind('/');
      const auto mid = name.rfind('/', last - 1);
      const std::string key = name.substr(0, mid) + " " + name.substr(last + 1) + " B";
      const bool ours = name.compare(mid + 1, last - mid - 1, "ours") == 0;
      auto values = r.counters.find("items_per_second");
      // Value runs report both items and bytes per second. They are routed to the values table
      // first, and continue keeps them out of the MB/s table.
      if (name.compare(0, 6, "Value/") == 0 && values != r.counters.end()) {
        (ours ? FValuesOurs : FValuesRef)[key] = double(values->second.value);
        // The order vectors keep keys in first-seen order, because the maps would sort them
        // alphabetically.
        if (std::find(FValueOrder.begin(), FValueOrder.end(), key) == FValueOrder.end()) FValueOrder.push_back(key);
        continue;
      }
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      (ours ? FOurs : FRef)[key] = double(it->second.value);
      if (std::find(FOrder.begin(), FOrder.end(), key) == FOrder.end()) FOrder.push_back(key);
    }
  }
  // MB/s here divides by 1e6. The ratio is ours over libcrypto, so a value above 1 means ours is
  // faster. A row with no libcrypto figure prints 0 and is left out of the summary.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-22s %12s %12s %8s\n", "MB/s", "ours", "libcrypto", "ratio");
    for (const std::string& key : FOrder) {
      const double a = FOurs[key] / 1e6, b = FRef[key] / 1e6;
      std::printf("%-22s %12.1f %12.1f %8.2f\n", key.c_str(), a, b, b > 0 ? a / b : 0.0);
      if (b > 0) bench::Summary(key, a / b, "libcrypto (speed)");
    }
    std::printf("\n%-36s %12s %12s %8s\n", "values/s", "ours", "libcrypto", "ratio");
    for (const std::string& key : FValueOrder) {
      const double a = FValuesOurs[key];
      if (FValuesRef.count(key))
      {
        std::printf("%-36s %12.0f %12.0f %8.2f\n", key.c_str(), a, FValuesRef[key], a / FValuesRef[key]);
        bench::Summary(key, a / FValuesRef[key], "libcrypto (speed)");
      }
      else
        std::printf("%-36s %12.0f %12s %8s\n", key.c_str(), a, "-", "-");
    }
  }

 private:
  // Each map holds throughput per key for one side, and FOrder lists the keys to print.
  std::map<std::string, double> FOurs, FRef;
  std::vector<std::string> FOrder;
  std::map<std::string, double> FValuesOurs, FValuesRef;
  std::vector<std::string> FValueOrder;
};

}  // namespace

// Every benchmark is registered before Initialize. Flags such as the filter are applied when
// RunSpecifiedBenchmarks runs.
int main(int argc, char** argv) {
  std::printf("AES: %s; SHA-1: %s\n",
              TCipher_Rijndael().UsesCpuInstructions() ? "CPU instructions" : "portable code",
              THash_SHA1().UsesCpuInstructions() ? "CPU instructions" : "portable code");

  Pair("CBC/AES-128", [](benchmark::State& s) { OursCBC<TCipher_Rijndael>(s, 16); }, [](benchmark::State& s) { EvpCBC(s, EVP_aes_128_cbc); });
  Pair("CBC/AES-256", [](benchmark::State& s) { OursCBC<TCipher_Rijndael>(s, 32); }, [](benchmark::State& s) { EvpCBC(s, EVP_aes_256_cbc); });
  Pair("CBC/Blowfish", [](benchmark::State& s) { OursCBC<TCipher_Blowfish>(s, 56); }, RefBlowfish);
  Pair("CBC/CAST-128", [](benchmark::State& s) { OursCBC<TCipher_Cast128>(s, 16); }, RefCast);
  Pair("CBC/DES", [](benchmark::State& s) { OursCBC<TCipher_1DES>(s, 8); }, RefDES);
  Pair("CBC/3DES", [](benchmark::State& s) { OursCBC<TCipher_3DES>(s, 24); }, [](benchmark::State& s) { EvpCBC(s, EVP_des_ede3_cbc); });
  Pair("RC4/CBC", [](benchmark::State& s) { OursCBC<TCipher_RC4>(s, 32); }, RefRC4);
  // The same RC4 class runs in ECB mode. This is set against the same libcrypto stream as the CBC
  // row above.
  Pair("RC4/stream", [](benchmark::State& s) { OursCBC<TCipher_RC4>(s, 32, cmECB); }, RefRC4);
  Pair("Hash/MD4", [](benchmark::State& s) { OursHash<THash_MD4>(s); }, RefMD4);
  Pair("Hash/MD5", [](benchmark::State& s) { OursHash<THash_MD5>(s); }, [](benchmark::State& s) { EvpHash(s, "MD5"); });
  Pair("Hash/SHA-1", [](benchmark::State& s) { OursHash<THash_SHA1>(s); }, [](benchmark::State& s) { EvpHash(s, "SHA1"); });

  ValuePair("Value/Blowfish-SHA1/encrypt", [](benchmark::State& s) { OursEncryptValue(s, eaBlowfish); },
            [](benchmark::State& s) { RefValue(s, true, false); });
  ValuePair("Value/Blowfish-SHA1/decrypt", [](benchmark::State& s) { OursDecryptValue(s, eaBlowfish); },
            [](benchmark::State& s) { RefValue(s, false, false); });
  ValuePair("Value/AES128-SHA1/encrypt", [](benchmark::State& s) { OursEncryptValue(s, eaAES128); },
            [](benchmark::State& s) { RefValue(s, true, true); });
  ValuePair("Value/AES128-SHA1/decrypt", [](benchmark::State& s) { OursDecryptValue(s, eaAES128); },
            [](benchmark::State& s) { RefValue(s, false, true); });
  ValuePair("Value/RC4-SHA1/encrypt", [](benchmark::State& s) { OursEncryptValue(s, eaRC4); }, nullptr);
  ValuePair("Value/RC4-SHA1/decrypt", [](benchmark::State& s) { OursDecryptValue(s, eaRC4); }, nullptr);

  benchmark::Initialize(&argc, argv);
  // The reporter must outlive the run, because Finalize prints the closing tables after all runs
  // have finished.
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
