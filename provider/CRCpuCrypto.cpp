// The CPU check and the AES-NI and SHA-1 kernels. Each kernel is compiled
// for its instruction set alone (function target attributes), so the rest of
// the program keeps the baseline target and runs on any x86-64 CPU.
#include "provider/CRCpuCrypto.h"

#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "provider/CRCpuCryptoKernels.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define VARNOTH_CPU_CRYPTO 1
#define AES_TARGET __attribute__((target("aes,sse4.1")))
#define SHA_TARGET __attribute__((target("sha,sse4.1")))
#endif

namespace varnoth {

#ifdef VARNOTH_CPU_CRYPTO

namespace {

bool DetectAes() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & bit_AES) && (c & bit_SSE4_1) && (c & bit_SSSE3);
}

bool DetectSha() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3)) return false;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_SHA) != 0;
}

}  // namespace

// Function-local statics: decided at the first use, read-only afterwards.
bool CpuHasAesInstructions() {
  static const bool has = DetectAes();
  return has;
}

bool CpuHasShaInstructions() {
  static const bool has = DetectSha();
  return has;
}

namespace detail {
namespace {

// ---- AES ---------------------------------------------------------------------------

// Eight blocks in flight hide the latency of the round instructions.
constexpr std::size_t kLanes = 8;

inline __m128i Load(const Byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(Byte* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Round keys are read from the schedule at each use, never copied to the
// stack, so no key material is left behind; the loads stay off the critical
// path.
struct RoundKeys {
  const Byte* Keys;
  __m128i operator[](int r) const { return Load(Keys + 16 * r); }
};

template <int R, bool Dec>
AES_TARGET inline __m128i Rounds1(RoundKeys k, __m128i x) {
  x = _mm_xor_si128(x, k[0]);
#pragma GCC unroll 14
  for (int r = 1; r < R; ++r) x = Dec ? _mm_aesdec_si128(x, k[r]) : _mm_aesenc_si128(x, k[r]);
  return Dec ? _mm_aesdeclast_si128(x, k[R]) : _mm_aesenclast_si128(x, k[R]);
}

template <int R, bool Dec>
AES_TARGET inline void Rounds8(RoundKeys k, __m128i* x) {
#pragma GCC unroll 8
  for (std::size_t j = 0; j < kLanes; ++j) x[j] = _mm_xor_si128(x[j], k[0]);
#pragma GCC unroll 14
  for (int r = 1; r < R; ++r) {
    const __m128i key = k[r];
#pragma GCC unroll 8
    for (std::size_t j = 0; j < kLanes; ++j) x[j] = Dec ? _mm_aesdec_si128(x[j], key) : _mm_aesenc_si128(x[j], key);
  }
#pragma GCC unroll 8
  for (std::size_t j = 0; j < kLanes; ++j)
    x[j] = Dec ? _mm_aesdeclast_si128(x[j], k[R]) : _mm_aesenclast_si128(x[j], k[R]);
}

template <int R, bool Dec>
AES_TARGET void RunECB(const Byte* Keys, Byte* P, std::size_t Blocks) {
  const RoundKeys k{Keys};
  for (; Blocks >= kLanes; Blocks -= kLanes, P += 16 * kLanes) {
    __m128i x[kLanes];
#pragma GCC unroll 8
    for (std::size_t j = 0; j < kLanes; ++j) x[j] = Load(P + 16 * j);
    Rounds8<R, Dec>(k, x);
#pragma GCC unroll 8
    for (std::size_t j = 0; j < kLanes; ++j) Store(P + 16 * j, x[j]);
  }
  for (; Blocks > 0; --Blocks, P += 16) Store(P, Rounds1<R, Dec>(k, Load(P)));
}

// Serial by nature: each block waits for the one before.
template <int R>
AES_TARGET void RunEncryptCBC(const Byte* Keys, Byte* Chain, Byte* P, std::size_t Blocks) {
  const RoundKeys k{Keys};
  __m128i c = Load(Chain);
  if (Blocks == 0) return;
  __m128i x = _mm_xor_si128(_mm_xor_si128(Load(P), k[0]), c);
  for (;; P += 16) {
#pragma GCC unroll 14
    for (int r = 1; r < R; ++r) x = _mm_aesenc_si128(x, k[r]);
    if (--Blocks == 0) {
      c = _mm_aesenclast_si128(x, k[R]);
      Store(P, c);
      break;
    }
    // The last round's key XOR also applies the next block's plaintext and
    // first round key, so no XOR waits on the chain; the ciphertext is
    // recovered beside it.
    const __m128i next = _mm_xor_si128(Load(P + 16), k[0]);
    x = _mm_aesenclast_si128(x, _mm_xor_si128(k[R], next));
    Store(P, _mm_xor_si128(x, next));
  }
  Store(Chain, c);
}

template <int R>
AES_TARGET void RunDecryptCBC(const Byte* Keys, Byte* Chain, Byte* P, std::size_t Blocks) {
  const RoundKeys k{Keys};
  __m128i prev = Load(Chain);
  for (; Blocks >= kLanes; Blocks -= kLanes, P += 16 * kLanes) {
    __m128i x[kLanes];
#pragma GCC unroll 8
    for (std::size_t j = 0; j < kLanes; ++j) x[j] = Load(P + 16 * j);
    Rounds8<R, true>(k, x);
    // Last block first, so each ciphertext is read again before it is
    // overwritten instead of being held in registers.
    const __m128i last = Load(P + 16 * (kLanes - 1));
#pragma GCC unroll 8
    for (std::size_t j = kLanes - 1; j > 0; --j) Store(P + 16 * j, _mm_xor_si128(x[j], Load(P + 16 * (j - 1))));
    Store(P, _mm_xor_si128(x[0], prev));
    prev = last;
  }
  for (; Blocks > 0; --Blocks, P += 16) {
    const __m128i c = Load(P);
    Store(P, _mm_xor_si128(Rounds1<R, true>(k, c), prev));
    prev = c;
  }
  Store(Chain, prev);
}

// The counter is kept as two host-order halves and stored big-endian per block.
struct Counter128 {
  UInt64 Hi, Lo;
  AES_TARGET __m128i Next() {
    const __m128i block = _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(Lo)),
                                         static_cast<long long>(__builtin_bswap64(Hi)));
    if (++Lo == 0) ++Hi;
    return block;
  }
};

template <int R>
AES_TARGET void RunCTR(const Byte* Keys, Byte* Counter, Byte* P, std::size_t Blocks) {
  const RoundKeys k{Keys};
  Counter128 ctr;
  std::memcpy(&ctr.Hi, Counter, 8);
  std::memcpy(&ctr.Lo, Counter + 8, 8);
  ctr.Hi = __builtin_bswap64(ctr.Hi);
  ctr.Lo = __builtin_bswap64(ctr.Lo);
  for (; Blocks >= kLanes; Blocks -= kLanes, P += 16 * kLanes) {
    __m128i x[kLanes];
#pragma GCC unroll 8
    for (std::size_t j = 0; j < kLanes; ++j) x[j] = ctr.Next();
    Rounds8<R, false>(k, x);
#pragma GCC unroll 8
    for (std::size_t j = 0; j < kLanes; ++j) Store(P + 16 * j, _mm_xor_si128(Load(P + 16 * j), x[j]));
  }
  for (; Blocks > 0; --Blocks, P += 16) Store(P, _mm_xor_si128(Load(P), Rounds1<R, false>(k, ctr.Next())));
  const UInt64 hi = __builtin_bswap64(ctr.Hi), lo = __builtin_bswap64(ctr.Lo);
  std::memcpy(Counter, &hi, 8);
  std::memcpy(Counter + 8, &lo, 8);
}

// Calls F with the round count as a compile-time constant.
template <class F>
void ByRounds(Integer Rounds, F&& f) {
  switch (Rounds) {
    case 10: f(std::integral_constant<int, 10>{}); break;
    case 12: f(std::integral_constant<int, 12>{}); break;
    case 14: f(std::integral_constant<int, 14>{}); break;
    default: throw std::logic_error("AES round count out of range");
  }
}

// ---- SHA-1 -------------------------------------------------------------------------

// One group of four rounds. Group g uses message words 4g..4g+3 from M[g % 4];
// meanwhile it advances the schedule: sha1msg1 for group g + 3, the XOR for
// g + 2 and sha1msg2 finishing g + 1. E alternates between E0 and E1.
#define SHA1_GROUP(g)                                                          \
  do {                                                                         \
    __m128i& eUse = ((g) % 2 == 0) ? E0 : E1;                                  \
    __m128i& eSave = ((g) % 2 == 0) ? E1 : E0;                                 \
    if ((g) == 0)                                                              \
      eUse = _mm_add_epi32(eUse, M[0]);                                        \
    else                                                                       \
      eUse = _mm_sha1nexte_epu32(eUse, M[(g) % 4]);                            \
    eSave = ABCD;                                                              \
    if ((g) >= 3 && (g) <= 18) M[((g) + 1) % 4] = _mm_sha1msg2_epu32(M[((g) + 1) % 4], M[(g) % 4]); \
    ABCD = _mm_sha1rnds4_epu32(ABCD, eUse, (g) / 5);                           \
    if ((g) >= 1 && (g) <= 16) M[((g) + 3) % 4] = _mm_sha1msg1_epu32(M[((g) + 3) % 4], M[(g) % 4]); \
    if ((g) >= 2 && (g) <= 17) M[((g) + 2) % 4] = _mm_xor_si128(M[((g) + 2) % 4], M[(g) % 4]); \
  } while (0)

SHA_TARGET void Sha1Compress(LongWord* Digest, const Byte* P, std::size_t Blocks) {
  const __m128i swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i ABCD = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Digest)), 0x1B);
  __m128i E0 = _mm_set_epi32(static_cast<int>(Digest[4]), 0, 0, 0);
  for (; Blocks > 0; --Blocks, P += 64) {
    const __m128i abcdSaved = ABCD, eSaved = E0;
    __m128i E1 = _mm_setzero_si128();
    __m128i M[4];
    for (int j = 0; j < 4; ++j)
      M[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 16 * j)), swap);
    SHA1_GROUP(0); SHA1_GROUP(1); SHA1_GROUP(2); SHA1_GROUP(3); SHA1_GROUP(4);
    SHA1_GROUP(5); SHA1_GROUP(6); SHA1_GROUP(7); SHA1_GROUP(8); SHA1_GROUP(9);
    SHA1_GROUP(10); SHA1_GROUP(11); SHA1_GROUP(12); SHA1_GROUP(13); SHA1_GROUP(14);
    SHA1_GROUP(15); SHA1_GROUP(16); SHA1_GROUP(17); SHA1_GROUP(18); SHA1_GROUP(19);
    // After group 19, E0 holds the state that group 19 started from; its a
    // rotated is the new e.
    E0 = _mm_sha1nexte_epu32(E0, eSaved);
    ABCD = _mm_add_epi32(ABCD, abcdSaved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Digest), _mm_shuffle_epi32(ABCD, 0x1B));
  Digest[4] = static_cast<LongWord>(_mm_extract_epi32(E0, 3));
}

#undef SHA1_GROUP

}  // namespace

void AesNiEncryptECB(const Byte* Keys, Integer Rounds, Byte* P, std::size_t Blocks) {
  ByRounds(Rounds, [&](auto r) { RunECB<decltype(r)::value, false>(Keys, P, Blocks); });
}

void AesNiDecryptECB(const Byte* Keys, Integer Rounds, Byte* P, std::size_t Blocks) {
  ByRounds(Rounds, [&](auto r) { RunECB<decltype(r)::value, true>(Keys, P, Blocks); });
}

void AesNiEncryptCBC(const Byte* Keys, Integer Rounds, Byte* Chain, Byte* P, std::size_t Blocks) {
  ByRounds(Rounds, [&](auto r) { RunEncryptCBC<decltype(r)::value>(Keys, Chain, P, Blocks); });
}

void AesNiDecryptCBC(const Byte* Keys, Integer Rounds, Byte* Chain, Byte* P, std::size_t Blocks) {
  ByRounds(Rounds, [&](auto r) { RunDecryptCBC<decltype(r)::value>(Keys, Chain, P, Blocks); });
}

void AesNiCTR(const Byte* Keys, Integer Rounds, Byte* Counter, Byte* P, std::size_t Blocks) {
  ByRounds(Rounds, [&](auto r) { RunCTR<decltype(r)::value>(Keys, Counter, P, Blocks); });
}

void Sha1NiBlocks(LongWord* Digest, const Byte* P, std::size_t Blocks) { Sha1Compress(Digest, P, Blocks); }

}  // namespace detail

#else  // no x86-64: the portable code runs everywhere

bool CpuHasAesInstructions() { return false; }
bool CpuHasShaInstructions() { return false; }

namespace detail {
namespace {
[[noreturn]] void NoKernel() { throw std::logic_error("CPU crypto kernel called on a CPU without it"); }
}  // namespace
void AesNiEncryptECB(const Byte*, Integer, Byte*, std::size_t) { NoKernel(); }
void AesNiDecryptECB(const Byte*, Integer, Byte*, std::size_t) { NoKernel(); }
void AesNiEncryptCBC(const Byte*, Integer, Byte*, Byte*, std::size_t) { NoKernel(); }
void AesNiDecryptCBC(const Byte*, Integer, Byte*, Byte*, std::size_t) { NoKernel(); }
void AesNiCTR(const Byte*, Integer, Byte*, Byte*, std::size_t) { NoKernel(); }
void Sha1NiBlocks(LongWord*, const Byte*, std::size_t) { NoKernel(); }
}  // namespace detail

#endif

}  // namespace varnoth
