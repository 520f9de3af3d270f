// Throughput of the ciphers (CBC; RC4 through the same framework) and the
// hashes on 64-byte and 1 MiB buffers, each beside libcrypto doing the same
// work in the same run. libcrypto's AES-NI path is masked (the program
// re-executes itself with OPENSSL_ia32cap set) so that table-driven code
// meets table-driven or vector-permutation code; set the variable yourself
// to choose otherwise.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/blowfish.h>
#include <openssl/cast.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/md4.h>
#include <openssl/rc4.h>
#pragma GCC diagnostic pop

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "provider/CRCipher.h"
#include "provider/CRHash.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using namespace varnoth;

namespace {

const std::size_t kSizes[] = {64, 1 << 20};

std::vector<Byte> Buffer(std::size_t n) {
  std::vector<Byte> b(n);
  for (std::size_t k = 0; k < n; ++k) b[k] = Byte(k * 131 + 7);
  return b;
}

template <class Cipher>
void OursCBC(benchmark::State& state, std::size_t keyLen) {
  Cipher c;
  c.SetKey(TBytes(keyLen, 0x5A));
  auto data = Buffer(state.range(0));
  for (auto _ : state) {
    c.EncodeBuffer(data.data(), data.data(), data.size());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

void EvpCBC(benchmark::State& state, const EVP_CIPHER* (*cipher)()) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const std::vector<Byte> key(32, 0x5A), iv(16, 0);
  EVP_EncryptInit_ex(ctx, cipher(), nullptr, key.data(), iv.data());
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

template <class Hash>
void OursHash(benchmark::State& state) {
  Hash h;
  auto data = Buffer(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(h.ComputeHash(data.data(), 0, Integer(data.size())).data());
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

void EvpHash(benchmark::State& state, const EVP_MD* (*md)()) {
  auto data = Buffer(state.range(0));
  Byte out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), out, &n, md(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

void RefMD4(benchmark::State& state) {
  auto data = Buffer(state.range(0));
  Byte out[16];
  for (auto _ : state) {
    MD4(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

// Pairs registered as "<what>/ours" and "<what>/libcrypto".
void Pair(const std::string& what, std::function<void(benchmark::State&)> ours,
          std::function<void(benchmark::State&)> ref) {
  for (std::size_t n : kSizes) {
    benchmark::RegisterBenchmark((what + "/ours").c_str(), ours)->Arg(int64_t(n));
    benchmark::RegisterBenchmark((what + "/libcrypto").c_str(), ref)->Arg(int64_t(n));
  }
}

// Console output as usual, plus a closing table of ours / libcrypto.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();  // what/side/size
      const auto last = name.rfind('/');
      const auto mid = name.rfind('/', last - 1);
      const std::string key = name.substr(0, mid) + " " + name.substr(last + 1) + " B";
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      (name.compare(mid + 1, last - mid - 1, "ours") == 0 ? FOurs : FRef)[key] = double(it->second.value);
      if (std::find(FOrder.begin(), FOrder.end(), key) == FOrder.end()) FOrder.push_back(key);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-22s %12s %12s %8s\n", "MB/s", "ours", "libcrypto", "ratio");
    for (const std::string& key : FOrder) {
      const double a = FOurs[key] / 1e6, b = FRef[key] / 1e6;
      std::printf("%-22s %12.1f %12.1f %8.2f\n", key.c_str(), a, b, b > 0 ? a / b : 0.0);
    }
  }

 private:
  std::map<std::string, double> FOurs, FRef;
  std::vector<std::string> FOrder;
};

}  // namespace

int main(int argc, char** argv) {
  // libcrypto reads the mask when it loads, hence the re-execution.
  if (std::getenv("OPENSSL_ia32cap") == nullptr) {
    setenv("OPENSSL_ia32cap", "~0x200000200000000", 1);
    execv("/proc/self/exe", argv);
  }
  std::printf("OPENSSL_ia32cap=%s\n", std::getenv("OPENSSL_ia32cap"));

  Pair("CBC/AES-128", [](benchmark::State& s) { OursCBC<TCipher_Rijndael>(s, 16); }, [](benchmark::State& s) { EvpCBC(s, EVP_aes_128_cbc); });
  Pair("CBC/AES-256", [](benchmark::State& s) { OursCBC<TCipher_Rijndael>(s, 32); }, [](benchmark::State& s) { EvpCBC(s, EVP_aes_256_cbc); });
  Pair("CBC/Blowfish", [](benchmark::State& s) { OursCBC<TCipher_Blowfish>(s, 56); }, RefBlowfish);
  Pair("CBC/CAST-128", [](benchmark::State& s) { OursCBC<TCipher_Cast128>(s, 16); }, RefCast);
  Pair("CBC/DES", [](benchmark::State& s) { OursCBC<TCipher_1DES>(s, 8); }, RefDES);
  Pair("CBC/3DES", [](benchmark::State& s) { OursCBC<TCipher_3DES>(s, 24); }, [](benchmark::State& s) { EvpCBC(s, EVP_des_ede3_cbc); });
  Pair("RC4", [](benchmark::State& s) { OursCBC<TCipher_RC4>(s, 32); }, RefRC4);
  Pair("Hash/MD4", [](benchmark::State& s) { OursHash<THash_MD4>(s); }, RefMD4);
  Pair("Hash/MD5", [](benchmark::State& s) { OursHash<THash_MD5>(s); }, [](benchmark::State& s) { EvpHash(s, EVP_md5); });
  Pair("Hash/SHA-1", [](benchmark::State& s) { OursHash<THash_SHA1>(s); }, [](benchmark::State& s) { EvpHash(s, EVP_sha1); });

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
