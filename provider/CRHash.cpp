// Compression functions, initial values and padding of MD4, MD5 and SHA-1.
#include "provider/CRHash.h"

#include <bit>
#include <cstring>

#include "provider/CRCpuCryptoKernels.h"
#include "provider/CRDECUtil.h"

namespace varnoth {

// The memcpy loads of message words, the memcpy of the bit length in MD4's Done and the memcpy of
// FDigest in HashFinal all read or write native word order. They only give the specified byte
// order on a little-endian host.
static_assert(std::endian::native == std::endian::little, "digest words are stored little-endian");

namespace {

// s must lie in 1..31, because s = 0 would shift by 32, which is undefined. Every caller in this
// file passes a nonzero constant below 32.
inline LongWord Rol(LongWord x, unsigned s) { return (x << s) | (x >> (32 - s)); }

// Fills the 16 message words of one block. On the little-endian host each word is the
// little-endian reading of its 4 bytes, as MD4 and MD5 require.
inline void LoadLE16(const Byte* block, LongWord* x) { std::memcpy(x, block, 64); }

// Indexed by MD5 step number 0..63; the four-step groups in Transform read kMD5T[i] through
// kMD5T[i + 3].
constexpr LongWord kMD5T[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391};

}  // namespace

// ---- MD4 and the shared buffering ------------------------------------------------

THash_MD4::THash_MD4() { Initialize(); }

// Zeroes the buffered message tail and the chaining state before the object's memory goes away.
THash_MD4::~THash_MD4() {
  SecureZero(FBuffer, sizeof FBuffer);
  SecureZero(FDigest, sizeof FDigest);
}

// Sets five words even though MD4 and MD5 read only FDigest[0..3]. THash_SHA shares this routine,
// and SHA-1's transform also reads FDigest[4].
void THash_MD4::Initialize() {
  std::memset(FBuffer, 0, sizeof FBuffer);
  FCount = 0;
  std::memset(FDigest, 0, sizeof FDigest);
  FDigest[0] = 0x67452301;
  FDigest[1] = 0xEFCDAB89;
  FDigest[2] = 0x98BADCFE;
  FDigest[3] = 0x10325476;
  FDigest[4] = 0xC3D2E1F0;
}

// A null Data or a Count of zero or less is ignored; Offset is not checked. For example, with
// FCount = 60 and Count = 100: 4 bytes fill the buffer, which is transformed, one whole block goes
// straight through, and 32 bytes are kept. FCount becomes 160, and 160 & 63 = 32 matches the kept
// bytes.
void THash_MD4::HashCore(const Byte* Data, Integer Offset, Integer Count) {
  if (Data == nullptr || Count <= 0) return;
  const Byte* p = Data + Offset;
  std::size_t n = static_cast<std::size_t>(Count);
  // Read before FCount grows, so it counts only bytes already waiting in FBuffer.
  std::size_t pending = static_cast<std::size_t>(FCount & 63);
  FCount += n;
  if (pending > 0) {
    const std::size_t take = n < 64 - pending ? n : 64 - pending;
    std::memcpy(FBuffer + pending, p, take);
    p += take;
    n -= take;
    // The buffer is still short of a block; all input went into it, so n is 0 here.
    if (pending + take < 64) return;
    Transform(FBuffer);
  }
  // Whole blocks skip the buffer and go through TransformBlocks, so SHA-1 can hand the entire run
  // to its CPU kernel in one call.
  if (n >= 64) TransformBlocks(p, n / 64);
  p += n / 64 * 64;
  n %= 64;
  // The leftover sits at the buffer's start, matching FCount & 63.
  if (n > 0) std::memcpy(FBuffer, p, n);
}

void THash_MD4::TransformBlocks(const Byte* P, std::size_t Blocks) {
  for (; Blocks > 0; --Blocks, P += 64) Transform(P);
}

// Copies 16 bytes (four words) for MD4 and MD5, or 20 bytes (five words) for SHA-1. The state is
// left finished; ComputeHash calls Initialize afterwards.
void THash_MD4::HashFinal(TBytes& Result) {
  Done();
  Result.resize(static_cast<std::size_t>(GetHashSize()));
  std::memcpy(Result.data(), FDigest, Result.size());
}

// After the 0x80 byte, 8 bytes must remain for the length. With 55 bytes pending, pos becomes 56
// and one block suffices. With 56 pending, pos becomes 57, so a block of padding is processed
// first and the length goes in a second block.
void THash_MD4::Done() {
  std::size_t pos = static_cast<std::size_t>(FCount & 63);
  FBuffer[pos++] = 0x80;
  if (pos > 56) {
    std::memset(FBuffer + pos, 0, 64 - pos);
    Transform(FBuffer);
    pos = 0;
  }
  std::memset(FBuffer + pos, 0, 56 - pos);
  // Bit count modulo 2^64, stored little-endian by the memcpy.
  const UInt64 bits = FCount << 3;
  std::memcpy(FBuffer + 56, &bits, 8);
  Transform(FBuffer);
  // Clears the padding and the tail of the message from the buffer.
  std::memset(FBuffer, 0, sizeof FBuffer);
}

// Three rounds of 16 steps. Round two reads the words by column (0, 4, 8, 12, 1, 5, ...). Through
// kOrder3, round three reads 0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15.
void THash_MD4::Transform(const Byte* Block) {
  LongWord x[16];
  LoadLE16(Block, x);
  LongWord a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
  const auto F = [](LongWord x, LongWord y, LongWord z) { return (x & y) | (~x & z); };
  const auto G = [](LongWord x, LongWord y, LongWord z) { return (x & y) | (x & z) | (y & z); };
  const auto H = [](LongWord x, LongWord y, LongWord z) { return x ^ y ^ z; };
  for (int i = 0; i < 16; i += 4) {
    a = Rol(a + F(b, c, d) + x[i], 3);
    d = Rol(d + F(a, b, c) + x[i + 1], 7);
    c = Rol(c + F(d, a, b) + x[i + 2], 11);
    b = Rol(b + F(c, d, a) + x[i + 3], 19);
  }
  for (int i = 0; i < 4; ++i) {
    a = Rol(a + G(b, c, d) + x[i] + 0x5A827999, 3);
    d = Rol(d + G(a, b, c) + x[i + 4] + 0x5A827999, 5);
    c = Rol(c + G(d, a, b) + x[i + 8] + 0x5A827999, 9);
    b = Rol(b + G(c, d, a) + x[i + 12] + 0x5A827999, 13);
  }
  static constexpr int kOrder3[4] = {0, 2, 1, 3};
  for (int i : kOrder3) {
    a = Rol(a + H(b, c, d) + x[i] + 0x6ED9EBA1, 3);
    d = Rol(d + H(a, b, c) + x[i + 8] + 0x6ED9EBA1, 9);
    c = Rol(c + H(d, a, b) + x[i + 4] + 0x6ED9EBA1, 11);
    b = Rol(b + H(c, d, a) + x[i + 12] + 0x6ED9EBA1, 15);
  }
  // Adds the round results into the chaining state instead of replacing it.
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
}

// ---- MD5 ---------------------------------------------------------------------------

THash_MD5::THash_MD5() { Initialize(); }

// The word index is a linear function of the step number mod 16. At i = 16, round two reads words
// 1, 6, 11, 0. At i = 32, round three reads 5, 8, 11, 14. At i = 48, round four reads 0, 7, 14, 5.
// Each group's four offsets step by the multiplier.
void THash_MD5::Transform(const Byte* Block) {
  LongWord x[16];
  LoadLE16(Block, x);
  LongWord a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
// The step adds x after the rotation; k and t are parenthesized because callers pass indexed
// expressions.
#define MD5_STEP(f, w, x, y, z, k, t, s) w = x + Rol(w + f(x, y, z) + (k) + (t), s)
// F1 selects bits of y or z by x, written with XOR to save an operation; F2 selects by z.
#define F1(x, y, z) (z ^ (x & (y ^ z)))
#define F2(x, y, z) (y ^ (z & (x ^ y)))
#define F3(x, y, z) (x ^ y ^ z)
#define F4(x, y, z) (y ^ (x | ~z))
  for (int i = 0; i < 16; i += 4) {
    MD5_STEP(F1, a, b, c, d, x[i], kMD5T[i], 7);
    MD5_STEP(F1, d, a, b, c, x[i + 1], kMD5T[i + 1], 12);
    MD5_STEP(F1, c, d, a, b, x[i + 2], kMD5T[i + 2], 17);
    MD5_STEP(F1, b, c, d, a, x[i + 3], kMD5T[i + 3], 22);
  }
  for (int i = 16; i < 32; i += 4) {
    MD5_STEP(F2, a, b, c, d, x[(5 * i + 1) & 15], kMD5T[i], 5);
    MD5_STEP(F2, d, a, b, c, x[(5 * i + 6) & 15], kMD5T[i + 1], 9);
    MD5_STEP(F2, c, d, a, b, x[(5 * i + 11) & 15], kMD5T[i + 2], 14);
    MD5_STEP(F2, b, c, d, a, x[(5 * i + 16) & 15], kMD5T[i + 3], 20);
  }
  for (int i = 32; i < 48; i += 4) {
    MD5_STEP(F3, a, b, c, d, x[(3 * i + 5) & 15], kMD5T[i], 4);
    MD5_STEP(F3, d, a, b, c, x[(3 * i + 8) & 15], kMD5T[i + 1], 11);
    MD5_STEP(F3, c, d, a, b, x[(3 * i + 11) & 15], kMD5T[i + 2], 16);
    MD5_STEP(F3, b, c, d, a, x[(3 * i + 14) & 15], kMD5T[i + 3], 23);
  }
  for (int i = 48; i < 64; i += 4) {
    MD5_STEP(F4, a, b, c, d, x[(7 * i) & 15], kMD5T[i], 6);
    MD5_STEP(F4, d, a, b, c, x[(7 * i + 7) & 15], kMD5T[i + 1], 10);
    MD5_STEP(F4, c, d, a, b, x[(7 * i + 14) & 15], kMD5T[i + 2], 15);
    MD5_STEP(F4, b, c, d, a, x[(7 * i + 21) & 15], kMD5T[i + 3], 21);
  }
#undef MD5_STEP
#undef F1
#undef F2
#undef F3
#undef F4
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
}

// ---- SHA ------------------------------------------------------------------------------

void THash_SHA::Done() {
  // Same padding as MD4, except that the length goes in big-endian. Afterwards the digest words
  // are byte-swapped so that HashFinal's memcpy emits big-endian bytes. After this swap the state
  // cannot take more blocks until Initialize runs.
  std::size_t pos = static_cast<std::size_t>(FCount & 63);
  FBuffer[pos++] = 0x80;
  if (pos > 56) {
    std::memset(FBuffer + pos, 0, 64 - pos);
    Transform(FBuffer);
    pos = 0;
  }
  std::memset(FBuffer + pos, 0, 56 - pos);
  // A GCC and Clang builtin; it reverses the 8 bytes of the bit count.
  const UInt64 bits = __builtin_bswap64(FCount << 3);
  std::memcpy(FBuffer + 56, &bits, 8);
  Transform(FBuffer);
  std::memset(FBuffer, 0, sizeof FBuffer);
  for (LongWord& w : FDigest) w = SwapInteger(w);
}

THash_SHA1::THash_SHA1() : THash_SHA1(TCryptoCode::Fastest) {}

// FCpu is fixed here: it is true only when the fastest code is requested and the CPU reports SHA
// instructions.
THash_SHA1::THash_SHA1(TCryptoCode Code) : FCpu(Code == TCryptoCode::Fastest && CpuHasShaInstructions()) {
  Initialize();
}

// FRotate returns to true on every Initialize. Code that clears it must do so after each
// Initialize.
void THash_SHA1::Initialize() {
  FRotate = true;
  THash_SHA::Initialize();
}

// The instructions know only the rotating schedule.
void THash_SHA1::Transform(const Byte* Block) {
  // With the schedule rotation off, the portable code runs even on capable CPUs.
  if (FCpu && FRotate)
    detail::Sha1NiBlocks(FDigest, Block, 1);
  else
    PortableTransform(Block);
}

// The whole run goes to the kernel in one call, avoiding a call per block.
void THash_SHA1::TransformBlocks(const Byte* P, std::size_t Blocks) {
  if (FCpu && FRotate)
    detail::Sha1NiBlocks(FDigest, P, Blocks);
  else
    THash_SHA::TransformBlocks(P, Blocks);
}

// SwapInteger turns each little-endian load into the big-endian word SHA uses.
void THash_SHA1::PortableTransform(const Byte* Block) {
  LongWord w[16];
  for (int t = 0; t < 16; ++t) {
    LongWord v;
    std::memcpy(&v, Block + 4 * t, 4);
    w[t] = SwapInteger(v);
  }
  // The schedule runs in a 16-word ring. Without the rotation it would be
  // the withdrawn SHA-0 schedule.
  const unsigned rot = FRotate ? 1 : 0;
  // Computes schedule word t in place over w[t - 16]. For example, at t = 16 it XORs w[13], w[8],
  // w[2] and w[0], then stores the result into w[0]. The masks give t - 3, t - 8, t - 14 and t -
  // 16 modulo 16.
  const auto next = [&w, rot](int t) {
    const LongWord v = w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15];
    return w[t & 15] = rot ? Rol(v, 1) : v;
  };
  LongWord a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3], e = FDigest[4];
  // Five steps per line with the roles of a..e rotated instead of moved.
#define SHA1_STEP(a, b, c, d, e, f, k, wt) \
  e += Rol(a, 5) + (f) + (k) + (wt);       \
  b = Rol(b, 30)
// The macro reads t from the enclosing scope. After five steps each of a..e is back in its
// original role, so the same macro repeats.
#define SHA1_FIVE(F, k, W)                                \
  SHA1_STEP(a, b, c, d, e, F(b, c, d), k, W(t));          \
  SHA1_STEP(e, a, b, c, d, F(a, b, c), k, W(t + 1));      \
  SHA1_STEP(d, e, a, b, c, F(e, a, b), k, W(t + 2));      \
  SHA1_STEP(c, d, e, a, b, F(d, e, a), k, W(t + 3));      \
  SHA1_STEP(b, c, d, e, a, F(c, d, e), k, W(t + 4))
// Choice, parity and majority, each written to use fewer operations.
#define CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define PARITY(x, y, z) ((x) ^ (y) ^ (z))
#define MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define W0(t) w[t]
#define WN(t) next(t)
  int t = 0;
  // Steps 0 to 14 (t = 0, 5, 10) read the loaded words directly.
  for (; t < 15; t += 5) { SHA1_FIVE(CH, 0x5A827999, W0); }
  // Step 15 is the last raw word, and steps 16 to 19 already need the schedule while still using
  // CH. Written out here, they let the five-step groups start again at 20.
  SHA1_STEP(a, b, c, d, e, CH(b, c, d), 0x5A827999, w[15]);
  SHA1_STEP(e, a, b, c, d, CH(a, b, c), 0x5A827999, next(16));
  SHA1_STEP(d, e, a, b, c, CH(e, a, b), 0x5A827999, next(17));
  SHA1_STEP(c, d, e, a, b, CH(d, e, a), 0x5A827999, next(18));
  SHA1_STEP(b, c, d, e, a, CH(c, d, e), 0x5A827999, next(19));
  // t continues from 20 through the last two loops to end at 80.
  for (t = 20; t < 40; t += 5) { SHA1_FIVE(PARITY, 0x6ED9EBA1, WN); }
  for (; t < 60; t += 5) { SHA1_FIVE(MAJ, 0x8F1BBCDC, WN); }
  for (; t < 80; t += 5) { SHA1_FIVE(PARITY, 0xCA62C1D6, WN); }
#undef SHA1_STEP
#undef SHA1_FIVE
#undef CH
#undef PARITY
#undef MAJ
#undef W0
#undef WN
  // Feed-forward of the five working variables into the chaining state.
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
  FDigest[4] += e;
}

}  // namespace varnoth
