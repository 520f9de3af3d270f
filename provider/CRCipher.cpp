// Block functions and key schedules of the six ciphers. Tables are built at
// compile time from the published definitions (AES field arithmetic, DES
// boxes and permutations) or included as published constants.
#include "provider/CRCipher.h"

#include <array>
#include <cstring>

#include "platform/Exceptions.h"
#include "provider/CRCpuCryptoKernels.h"
#include "provider/CRDECUtil.h"

namespace varnoth {

namespace {

#include "provider/CRCipherTables.inc"

// Block bytes, key-schedule bytes, key bits min / max / step.
using TContext = TSymmetricAlgorithm::TContext;
// Blowfish's 4168-byte schedule is the 18 P words plus four 256-word S boxes (4 × (18 + 1024));
// key bits go from 32 to 448 in 8-bit steps.
constexpr TContext kBlowfishContext{8, 4168, 32, 448, 8};
// 480 bytes hold the encryption and decryption schedules of 60 words each, which is enough for 14
// rounds (4 × 15 words); keys of 128, 192 or 256 bits are allowed.
constexpr TContext kRijndaelContext{16, 480, 128, 256, 64};
constexpr TContext k1DESContext{8, 256, 64, 64, 0};
// 768 bytes are six DES schedules of 32 words each, three for encryption and three for decryption;
// plain DES uses two of them (256 bytes).
constexpr TContext k3DESContext{8, 768, 128, 192, 64};
constexpr TContext kCast128Context{8, 128, 40, 128, 8};
// RC4's block size of 32 is the byte count that Encode uses when it is called with a count of 0.
constexpr TContext kRC4Context{32, 512, 40, 2048, 8};


inline LongWord LoadBE(const Byte* p) {
  return (LongWord(p[0]) << 24) | (LongWord(p[1]) << 16) | (LongWord(p[2]) << 8) | LongWord(p[3]);
}
inline void StoreBE(Byte* p, LongWord v) {
  p[0] = Byte(v >> 24);
  p[1] = Byte(v >> 16);
  p[2] = Byte(v >> 8);
  p[3] = Byte(v);
}
// Masking the left shift with 31 keeps RotR(v, 0) at v instead of shifting a 32-bit value by 32.
inline LongWord RotR(LongWord v, unsigned s) { return (v >> s) | (v << ((32 - s) & 31)); }

// ---- AES tables ---------------------------------------------------------------

constexpr Byte XTime(Byte x) { return Byte((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }
// Multiplies in GF(2^8) by adding a for each set bit of b while doubling a with XTime; for
// example, GMul(s, 3) equals s ^ XTime(s).
constexpr Byte GMul(Byte a, Byte b) {
  Byte r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

struct AesTables {
  Byte S[256];
  Byte Si[256];
  LongWord Te[4][256];
  LongWord Td[4][256];
};

constexpr AesTables MakeAesTables() {
  AesTables t{};
  // Multiplicative inverse through powers of the generator 3.
  Byte exp[256] = {}, log[256] = {};
  // x ^ XTime(x) is x times 3, so exp walks all 255 nonzero field elements and log is its inverse
  // mapping.
  Byte x = 1;
  for (int i = 0; i < 255; ++i) {
    exp[i] = x;
    log[x] = Byte(i);
    x = Byte(x ^ XTime(x));
  }
  for (int i = 0; i < 256; ++i) {
    // The inverse of 3^k is 3^(255-k); the modulo maps log 0, which belongs to the value 1, back
    // to exp[0]. Zero has no inverse and is mapped to 0.
    const Byte inv = i == 0 ? 0 : exp[(255 - log[i]) % 255];
    Byte s = inv;
    // The affine step XORs the inverse with its left rotations by 1 to 4 bits and then adds the
    // constant 0x63.
    for (int k = 1; k <= 4; ++k) s ^= Byte((inv << k) | (inv >> (8 - k)));
    s ^= 0x63;
    t.S[i] = s;
    t.Si[s] = Byte(i);
  }
  for (int i = 0; i < 256; ++i) {
    const Byte s = t.S[i];
    // te packs one MixColumns column for S-box output s as bytes 2s, s, s, 3s from the top; td
    // does the same with the inverse multipliers 14, 9, 13, 11 applied to the inverse S-box
    // output.
    const LongWord te = (LongWord(GMul(s, 2)) << 24) | (LongWord(s) << 16) | (LongWord(s) << 8) | GMul(s, 3);
    const Byte si = t.Si[i];
    const LongWord td = (LongWord(GMul(si, 14)) << 24) | (LongWord(GMul(si, 9)) << 16) |
                        (LongWord(GMul(si, 13)) << 8) | GMul(si, 11);
    for (int r = 0; r < 4; ++r) {
      // Te[r] and Td[r] are the base word rotated right by 8·r bits, so the four tables cover the
      // four row positions of a column without rotating at run time.
      t.Te[r][i] = r == 0 ? te : ((te >> (8 * r)) | (te << (32 - 8 * r)));
      t.Td[r][i] = r == 0 ? td : ((td >> (8 * r)) | (td << (32 - 8 * r)));
    }
  }
  return t;
}

constexpr AesTables kAes = MakeAesTables();
// Checks some table entries at compile time, so a fault in the generator stops the build.
static_assert(kAes.S[0] == 0x63 && kAes.S[0x53] == 0xED && kAes.Si[0x63] == 0);

// ---- DES tables -----------------------------------------------------------------

constexpr Byte kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                          62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                          57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                          61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr Byte kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                         2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr Byte kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                           35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                           46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr Byte kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                           26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                           51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr Byte kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr Byte kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

struct DesTables {
  UInt64 IP[8][256];  // initial permutation, one table per input byte
  UInt64 FP[8][256];  // its inverse
  LongWord SP[8][64]; // S-box output already moved by P
};

// Byte-wise lookup tables for a 64-bit permutation given as "output bit o
// comes from input bit perm[o]" (bits numbered 1..64 from the top).
constexpr void MakePermTables(UInt64 (&t)[8][256], const Byte (&perm)[64]) {
  // Each output bit o takes input bit i from byte i/8 and bit 7 - i%8 of that byte; for example,
  // perm[o] = 10 gives i = 9, which is byte 1, bit 6 (0x40). Every byte value with that bit set
  // then carries bit 63 - o in table t[1], and Permute ORs the eight byte lookups.
  for (int o = 0; o < 64; ++o) {
    const int i = perm[o] - 1;
    const int byte = i / 8;
    const int bit = 7 - i % 8;
    for (int v = 0; v < 256; ++v)
      if (v & (1 << bit)) t[byte][v] |= UInt64(1) << (63 - o);
  }
}

constexpr DesTables MakeDesTables() {
  DesTables t{};
  Byte fp[64] = {};
  // Builds the inverse permutation: if output o of IP comes from input bit kIP[o], then FP sends
  // that bit back to position o.
  for (int o = 0; o < 64; ++o) fp[kIP[o] - 1] = Byte(o + 1);
  MakePermTables(t.IP, kIP);
  MakePermTables(t.FP, fp);
  for (int box = 0; box < 8; ++box)
    for (int v = 0; v < 64; ++v) {
      // A 6-bit group takes its row from its outer bits (5 and 0) and its column from bits 4 to 1;
      // for example, v = 33 (100001) gives row 3 and column 0.
      const int row = ((v >> 4) & 2) | (v & 1);
      const int col = (v >> 1) & 15;
      // Box b's 4-bit result is placed in nibble b from the top of the 32-bit word, where P
      // expects to find it.
      const LongWord pre = LongWord(kSBox[box][row * 16 + col]) << (28 - 4 * box);
      LongWord out = 0;
      for (int o = 0; o < 32; ++o)
        if (pre & (LongWord(1) << (32 - kP[o]))) out |= LongWord(1) << (31 - o);
      t.SP[box][v] = out;
    }
  return t;
}

constexpr DesTables kDes = MakeDesTables();

inline UInt64 Permute(const UInt64 (&t)[8][256], UInt64 x) {
  return t[0][x >> 56] | t[1][(x >> 48) & 255] | t[2][(x >> 40) & 255] | t[3][(x >> 32) & 255] |
         t[4][(x >> 24) & 255] | t[5][(x >> 16) & 255] | t[6][(x >> 8) & 255] | t[7][x & 255];
}

// The eight 6-bit groups of E(R) xor K: groups 1,7,5,3 sit in rotr(R,27),
// groups 8,6,4,2 in rotr(R,31), each at bits 0, 8, 16, 24; the round key
// words are laid out to match.
inline LongWord DesF(LongWord r, const LongWord* k) {
  const LongWord x = RotR(r, 27) ^ k[0];
  const LongWord y = RotR(r, 31) ^ k[1];
  return kDes.SP[0][x & 63] ^ kDes.SP[6][(x >> 8) & 63] ^ kDes.SP[4][(x >> 16) & 63] ^
         kDes.SP[2][(x >> 24) & 63] ^ kDes.SP[7][y & 63] ^ kDes.SP[5][(y >> 8) & 63] ^
         kDes.SP[3][(y >> 16) & 63] ^ kDes.SP[1][(y >> 24) & 63];
}

// 16 rounds; on return (b, a) is the pre-output block R16 L16.
inline void DesRounds(LongWord& a, LongWord& b, const LongWord* ks) {
  // Each pass runs two rounds and uses two key words per round; writing into a and b in turn takes
  // the place of swapping halves after each round.
  for (int i = 0; i < 16; i += 2) {
    a ^= DesF(b, ks + 2 * i);
    b ^= DesF(a, ks + 2 * i + 2);
  }
}

// Encryption schedule into enc, decryption (reversed rounds) into dec.
void DesKeySchedule(const Byte* key, LongWord* enc, LongWord* dec) {
  UInt64 k = 0;
  // The 8 key bytes are read big-endian, so PC1 positions 1 to 64 count from the top bit of k.
  for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
  UInt64 cd = 0;
  // PC1 picks 56 of the 64 key bits into cd; the top 28 become C and the low 28 become D.
  for (int o = 0; o < 56; ++o) cd = (cd << 1) | ((k >> (64 - kPC1[o])) & 1);
  LongWord c = LongWord(cd >> 28) & 0x0FFFFFFF, d = LongWord(cd) & 0x0FFFFFFF;
  for (int round = 0; round < 16; ++round) {
    const unsigned s = kShifts[round];
    // Each half is rotated left by 1 or 2 within 28 bits as kShifts gives for this round, and the
    // mask drops the bits shifted above bit 27.
    c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFF;
    d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFF;
    const UInt64 both = (UInt64(c) << 28) | d;
    UInt64 sub = 0;
    for (int o = 0; o < 48; ++o) sub = (sub << 1) | ((both >> (56 - kPC2[o])) & 1);
    LongWord g[8];
    // g[0] is the top 6-bit group of the 48-bit subkey (group 1), and g[7] is the lowest (group
    // 8).
    for (int j = 0; j < 8; ++j) g[j] = LongWord(sub >> (42 - 6 * j)) & 63;
    // The groups are packed in the same order DesF reads them: groups 1, 7, 5, 3 in the first word
    // and groups 8, 6, 4, 2 in the second, each at bits 0, 8, 16 and 24.
    enc[2 * round] = g[0] | (g[6] << 8) | (g[4] << 16) | (g[2] << 24);
    enc[2 * round + 1] = g[7] | (g[5] << 8) | (g[3] << 16) | (g[1] << 24);
  }
  // Decryption uses the same subkeys in reverse order, with each round's word pair kept together.
  for (int round = 0; round < 16; ++round) {
    dec[2 * round] = enc[2 * (15 - round)];
    dec[2 * round + 1] = enc[2 * (15 - round) + 1];
  }
  // The local copies of the key bits are wiped before returning.
  SecureZero(&k, sizeof k);
  SecureZero(&cd, sizeof cd);
}

inline UInt64 Load64BE(const Byte* p) { return (UInt64(LoadBE(p)) << 32) | LoadBE(p + 4); }
inline void Store64BE(Byte* p, UInt64 v) {
  StoreBE(p, LongWord(v >> 32));
  StoreBE(p + 4, LongWord(v));
}

// ---- CAST-128 ------------------------------------------------------------------------

inline LongWord CastF1(LongWord d, LongWord km, LongWord kr) {
  const LongWord i = ROL(km + d, Integer(kr));
  return ((kCastS[0][i >> 24] ^ kCastS[1][(i >> 16) & 255]) - kCastS[2][(i >> 8) & 255]) + kCastS[3][i & 255];
}
inline LongWord CastF2(LongWord d, LongWord km, LongWord kr) {
  const LongWord i = ROL(km ^ d, Integer(kr));
  return ((kCastS[0][i >> 24] - kCastS[1][(i >> 16) & 255]) + kCastS[2][(i >> 8) & 255]) ^ kCastS[3][i & 255];
}
inline LongWord CastF3(LongWord d, LongWord km, LongWord kr) {
  const LongWord i = ROL(km - d, Integer(kr));
  return ((kCastS[0][i >> 24] + kCastS[1][(i >> 16) & 255]) ^ kCastS[2][(i >> 8) & 255]) - kCastS[3][i & 255];
}

}  // namespace

// ---- Blowfish --------------------------------------------------------------------------

TCipher_Blowfish::TCipher_Blowfish() : TSymmetricAlgorithm(kBlowfishContext, &FKey) {
  // The key struct size must equal the schedule bytes in kBlowfishContext, which is passed to the
  // base along with &FKey.
  static_assert(sizeof(TKey) == 4168);
}

TCipher_Blowfish::~TCipher_Blowfish() { Protect(); }

void TCipher_Blowfish::GetContext(Integer& BufSize, Integer& UserSize, TKeySizes& KeySizes) const {
  ReportContext(kBlowfishContext, BufSize, UserSize, KeySizes);
}

#define BF_F(x) \
  (((FKey.S[0][(x) >> 24] + FKey.S[1][((x) >> 16) & 255]) ^ FKey.S[2][((x) >> 8) & 255]) + FKey.S[3][(x) & 255])

void TCipher_Blowfish::Encode(Byte* Data, Integer) {
  LongWord l = LoadBE(Data), r = LoadBE(Data + 4);
  const LongWord* p = FKey.P;
  // Runs 16 rounds two at a time, XORing a P word into each half before its F step; P[16] and
  // P[17] whiten at the end.
  for (int i = 0; i < 16; i += 2) {
    l ^= p[i];
    r ^= BF_F(l);
    r ^= p[i + 1];
    l ^= BF_F(r);
  }
  l ^= p[16];
  r ^= p[17];
  // Storing r first undoes the swap after the last round.
  StoreBE(Data, r);
  StoreBE(Data + 4, l);
}

void TCipher_Blowfish::Decode(Byte* Data, Integer) {
  LongWord l = LoadBE(Data), r = LoadBE(Data + 4);
  const LongWord* p = FKey.P;
  // Decoding applies the P words in reverse order, from 17 down to 2 in the loop and then 1 and 0.
  for (int i = 17; i > 1; i -= 2) {
    l ^= p[i];
    r ^= BF_F(l);
    r ^= p[i - 1];
    l ^= BF_F(r);
  }
  l ^= p[1];
  r ^= p[0];
  StoreBE(Data, r);
  StoreBE(Data + 4, l);
}

#undef BF_F

void TCipher_Blowfish::Init(const Byte* Key, std::size_t Size, const Byte* IV) {
  InitBegin(Size);
  std::memcpy(FKey.P, kBlowfishP, sizeof FKey.P);
  std::memcpy(FKey.S, kBlowfishS, sizeof FKey.S);
  std::size_t k = 0;
  // The key bytes are cycled over the 18 P words, four bytes per word, big-endian; for example, a
  // 5-byte key gives word 1 from bytes 4, 0, 1, 2.
  for (LongWord& p : FKey.P) {
    LongWord w = 0;
    for (int b = 0; b < 4; ++b) {
      w = (w << 8) | Key[k];
      k = (k + 1) % Size;
    }
    p ^= w;
  }
  Byte block[8] = {};
  LongWord* const out[] = {FKey.P, FKey.S[0], FKey.S[1], FKey.S[2], FKey.S[3]};
  const int counts[] = {18, 256, 256, 256, 256};
  // Starting from an all-zero block, Encode is chained 521 times; each output replaces the next
  // two words of P and then of S0 to S3. Later encryptions use the words already replaced, so this
  // order is required.
  for (int t = 0; t < 5; ++t)
    for (int i = 0; i < counts[t]; i += 2) {
      Encode(block, 8);
      out[t][i] = LoadBE(block);
      out[t][i + 1] = LoadBE(block + 4);
    }
  SecureZero(block, sizeof block);
  InitEnd(IV);
}

// ---- AES ---------------------------------------------------------------------------------

TCipher_Rijndael::TCipher_Rijndael() : TCipher_Rijndael(TCryptoCode::Fastest) {}

TCipher_Rijndael::TCipher_Rijndael(TCryptoCode Code)
    : TSymmetricAlgorithm(kRijndaelContext, &FKey),
      FCpu(Code == TCryptoCode::Fastest && CpuHasAesInstructions()) {
  static_assert(sizeof(TKey) == 480);
}

TCipher_Rijndael::~TCipher_Rijndael() { Protect(); }

void TCipher_Rijndael::GetContext(Integer& BufSize, Integer& UserSize, TKeySizes& KeySizes) const {
  ReportContext(kRijndaelContext, BufSize, UserSize, KeySizes);
}

void TCipher_Rijndael::Init(const Byte* Key, std::size_t Size, const Byte* IV) {
  InitBegin(Size);
  Assert(Size <= 32, "Rijndael key longer than 32 bytes");
  // Key sizes up to 16 bytes give 10 rounds, 17 to 24 give 12, and more give 14; a shorter key is
  // padded with zero bytes up to 4·nk.
  FRounds = Size <= 16 ? 10 : (Size > 24 ? 14 : 12);
  const int nk = FRounds - 6;  // 4, 6 or 8 key words
  Byte padded[32] = {};
  std::memcpy(padded, Key, Size);
  LongWord* w = FKey.Enc;
  for (int i = 0; i < nk; ++i) w[i] = LoadBE(padded + 4 * i);
  SecureZero(padded, sizeof padded);
  // For example, a 16-byte key gives nk = 4 and total = 44 words, which is 11 round keys of four
  // words.
  const int total = 4 * (FRounds + 1);
  LongWord rcon = 1;
  const auto sub = [](LongWord t) {
    return (LongWord(kAes.S[t >> 24]) << 24) | (LongWord(kAes.S[(t >> 16) & 255]) << 16) |
           (LongWord(kAes.S[(t >> 8) & 255]) << 8) | kAes.S[t & 255];
  };
  for (int i = nk; i < total; ++i) {
    LongWord t = w[i - 1];
    // Every nk-th word is rotated, substituted and XORed with rcon, which doubles in the field
    // each time; 256-bit keys also substitute the word at position 4 within each group of 8.
    if (i % nk == 0) {
      t = sub((t << 8) | (t >> 24)) ^ (rcon << 24);
      rcon = XTime(Byte(rcon));
    } else if (nk > 6 && i % nk == 4) {
      t = sub(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  // Decryption keys: rounds in reverse order, inner ones through InvMixColumns.
  LongWord* d = FKey.Dec;
  for (int r = 0; r <= FRounds; ++r)
    for (int c = 0; c < 4; ++c) {
      const LongWord v = w[4 * (FRounds - r) + c];
      // Inner decryption round keys go through InvMixColumns: Td[n][S[b]] yields InvMixColumns of
      // b because Td is built from Si and Si[S[b]] = b. The first and last round keys are kept
      // unchanged.
      d[4 * r + c] = (r == 0 || r == FRounds)
                         ? v
                         : kAes.Td[0][kAes.S[v >> 24]] ^ kAes.Td[1][kAes.S[(v >> 16) & 255]] ^
                               kAes.Td[2][kAes.S[(v >> 8) & 255]] ^ kAes.Td[3][kAes.S[v & 255]];
    }
  // The same schedules serve the instructions once each word is in byte order.
  if (FCpu)
    for (LongWord* keys : {FKey.Enc, FKey.Dec})
      for (int i = 0; i < 60; ++i) {
        // Rewrites all 60 words of each schedule so that memory holds the key bytes in order for
        // the instructions; the table path does not run when FCpu is set.
        const LongWord v = keys[i];
        StoreBE(reinterpret_cast<Byte*>(keys + i), v);
      }
  InitEnd(IV);
}

void TCipher_Rijndael::Encode(Byte* Data, Integer) {
  // The instruction path encrypts the block in place as a one-block ECB run.
  if (FCpu) return detail::AesNiEncryptECB(EncKeys(), FRounds, Data, 1);
  const LongWord* rk = FKey.Enc;
  const auto& T = kAes.Te;
  LongWord s0 = LoadBE(Data) ^ rk[0], s1 = LoadBE(Data + 4) ^ rk[1];
  LongWord s2 = LoadBE(Data + 8) ^ rk[2], s3 = LoadBE(Data + 12) ^ rk[3];
  for (int r = 1; r < FRounds; ++r) {
    rk += 4;
    // Each output column combines bytes taken diagonally from s0 to s3 (ShiftRows), then
    // substitutes and mixes them through the four Te tables and adds the round key.
    const LongWord t0 = T[0][s0 >> 24] ^ T[1][(s1 >> 16) & 255] ^ T[2][(s2 >> 8) & 255] ^ T[3][s3 & 255] ^ rk[0];
    const LongWord t1 = T[0][s1 >> 24] ^ T[1][(s2 >> 16) & 255] ^ T[2][(s3 >> 8) & 255] ^ T[3][s0 & 255] ^ rk[1];
    const LongWord t2 = T[0][s2 >> 24] ^ T[1][(s3 >> 16) & 255] ^ T[2][(s0 >> 8) & 255] ^ T[3][s1 & 255] ^ rk[2];
    const LongWord t3 = T[0][s3 >> 24] ^ T[1][(s0 >> 16) & 255] ^ T[2][(s1 >> 8) & 255] ^ T[3][s2 & 255] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const Byte* S = kAes.S;
  const auto last = [S](LongWord a, LongWord b, LongWord c, LongWord d, LongWord k) {
    return ((LongWord(S[a >> 24]) << 24) | (LongWord(S[(b >> 16) & 255]) << 16) |
            (LongWord(S[(c >> 8) & 255]) << 8) | S[d & 255]) ^ k;
  };
  // The last round has no MixColumns and uses the plain S box with the same diagonal byte choice.
  StoreBE(Data, last(s0, s1, s2, s3, rk[0]));
  StoreBE(Data + 4, last(s1, s2, s3, s0, rk[1]));
  StoreBE(Data + 8, last(s2, s3, s0, s1, rk[2]));
  StoreBE(Data + 12, last(s3, s0, s1, s2, rk[3]));
}

void TCipher_Rijndael::Decode(Byte* Data, Integer) {
  if (FCpu) return detail::AesNiDecryptECB(DecKeys(), FRounds, Data, 1);
  const LongWord* rk = FKey.Dec;
  const auto& T = kAes.Td;
  LongWord s0 = LoadBE(Data) ^ rk[0], s1 = LoadBE(Data + 4) ^ rk[1];
  LongWord s2 = LoadBE(Data + 8) ^ rk[2], s3 = LoadBE(Data + 12) ^ rk[3];
  for (int r = 1; r < FRounds; ++r) {
    rk += 4;
    // Decryption takes bytes along the opposite diagonal (inverse ShiftRows) and uses the Td
    // tables and the decryption schedule built in Init.
    const LongWord t0 = T[0][s0 >> 24] ^ T[1][(s3 >> 16) & 255] ^ T[2][(s2 >> 8) & 255] ^ T[3][s1 & 255] ^ rk[0];
    const LongWord t1 = T[0][s1 >> 24] ^ T[1][(s0 >> 16) & 255] ^ T[2][(s3 >> 8) & 255] ^ T[3][s2 & 255] ^ rk[1];
    const LongWord t2 = T[0][s2 >> 24] ^ T[1][(s1 >> 16) & 255] ^ T[2][(s0 >> 8) & 255] ^ T[3][s3 & 255] ^ rk[2];
    const LongWord t3 = T[0][s3 >> 24] ^ T[1][(s2 >> 16) & 255] ^ T[2][(s1 >> 8) & 255] ^ T[3][s0 & 255] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const Byte* Si = kAes.Si;
  const auto last = [Si](LongWord a, LongWord b, LongWord c, LongWord d, LongWord k) {
    return ((LongWord(Si[a >> 24]) << 24) | (LongWord(Si[(b >> 16) & 255]) << 16) |
            (LongWord(Si[(c >> 8) & 255]) << 8) | Si[d & 255]) ^ k;
  };
  // The last decryption round uses the inverse S box only.
  StoreBE(Data, last(s0, s3, s2, s1, rk[0]));
  StoreBE(Data + 4, last(s1, s0, s3, s2, rk[1]));
  StoreBE(Data + 8, last(s2, s1, s0, s3, rk[2]));
  StoreBE(Data + 12, last(s3, s2, s1, s0, rk[3]));
}

// Runs of blocks go to the instructions whole; the portable code takes the
// framework's block-at-a-time loops.
void TCipher_Rijndael::EncodeECB(Byte* P, std::size_t Blocks) {
  if (FCpu) return detail::AesNiEncryptECB(EncKeys(), FRounds, P, Blocks);
  TSymmetricAlgorithm::EncodeECB(P, Blocks);
}

void TCipher_Rijndael::DecodeECB(Byte* P, std::size_t Blocks) {
  if (FCpu) return detail::AesNiDecryptECB(DecKeys(), FRounds, P, Blocks);
  TSymmetricAlgorithm::DecodeECB(P, Blocks);
}

void TCipher_Rijndael::EncodeCBC(Byte* P, std::size_t Blocks) {
  // CBC and CTR pass FFeedback or FVector to the instructions, which keep the chaining state
  // across calls.
  if (FCpu) return detail::AesNiEncryptCBC(EncKeys(), FRounds, FFeedback, P, Blocks);
  TSymmetricAlgorithm::EncodeCBC(P, Blocks);
}

void TCipher_Rijndael::DecodeCBC(Byte* P, std::size_t Blocks) {
  if (FCpu) return detail::AesNiDecryptCBC(DecKeys(), FRounds, FFeedback, P, Blocks);
  TSymmetricAlgorithm::DecodeCBC(P, Blocks);
}

void TCipher_Rijndael::EncodeCTR(Byte* P, std::size_t Blocks) {
  if (FCpu) return detail::AesNiCTR(EncKeys(), FRounds, FVector, P, Blocks);
  TSymmetricAlgorithm::EncodeCTR(P, Blocks);
}

// ---- DES and Triple DES ---------------------------------------------------------------

TCipher_1DES::TCipher_1DES() : TCipher_1DES(k1DESContext) {}

// The Context argument lets 3DES share this constructor with its own sizes, and FKeys is handed to
// the base as the schedule storage.
TCipher_1DES::TCipher_1DES(const TContext& Context) : TSymmetricAlgorithm(Context, FKeys) {}

TCipher_1DES::~TCipher_1DES() {
  Protect();
  // Wipes the round keys of every schedule.
  SecureZero(FKeys, sizeof FKeys);
}

void TCipher_1DES::GetContext(Integer& BufSize, Integer& UserSize, TKeySizes& KeySizes) const {
  ReportContext(k1DESContext, BufSize, UserSize, KeySizes);
}

void TCipher_1DES::Init(const Byte* Key, std::size_t Size, const Byte* IV) {
  InitBegin(Size);
  Assert(Size == 8, "DES key must be 8 bytes");
  // FKeys[0] receives the encryption schedule and FKeys[1] the reversed one.
  DesKeySchedule(Key, FKeys[0], FKeys[1]);
  InitEnd(IV);
}

void TCipher_1DES::Encode(Byte* Data, Integer) {
  const UInt64 x = Permute(kDes.IP, Load64BE(Data));
  // After IP, the top half is L0 and the low half is R0.
  LongWord a = LongWord(x >> 32), b = LongWord(x);
  DesRounds(a, b, FKeys[0]);
  // Writing b above a gives R16 L16, the pre-output block, which FP then finishes.
  Store64BE(Data, Permute(kDes.FP, (UInt64(b) << 32) | a));
}

void TCipher_1DES::Decode(Byte* Data, Integer) {
  const UInt64 x = Permute(kDes.IP, Load64BE(Data));
  LongWord a = LongWord(x >> 32), b = LongWord(x);
  DesRounds(a, b, FKeys[1]);
  Store64BE(Data, Permute(kDes.FP, (UInt64(b) << 32) | a));
}

TCipher_3DES::TCipher_3DES() : TCipher_1DES(k3DESContext) {}

TCipher_3DES::~TCipher_3DES() = default;

void TCipher_3DES::GetContext(Integer& BufSize, Integer& UserSize, TKeySizes& KeySizes) const {
  ReportContext(k3DESContext, BufSize, UserSize, KeySizes);
}

void TCipher_3DES::Init(const Byte* Key, std::size_t Size, const Byte* IV) {
  InitBegin(Size);
  Assert(Size == 16 || Size == 24, "Triple DES key must be 16 or 24 bytes");
  // A 16-byte key reuses the first 8 bytes as K3, so K1 and K3 are the same.
  const Byte* k3 = Size == 24 ? Key + 16 : Key;
  LongWord scratch[32];
  // Encryption: E(K1) D(K2) E(K3); decryption: D(K3) E(K2) D(K1).
  DesKeySchedule(Key, FKeys[0], FKeys[5]);
  // FKeys[4] holds K2 in encryption order for the middle pass of decoding, and FKeys[1] holds it
  // reversed for the middle pass of encoding.
  DesKeySchedule(Key + 8, FKeys[4], FKeys[1]);
  DesKeySchedule(k3, FKeys[2], FKeys[3]);
  SecureZero(scratch, sizeof scratch);
  InitEnd(IV);
}

// IP and FP of the three passes cancel between them, so one IP and one FP
// frame all 48 rounds; the halves swap between passes.
void TCipher_3DES::Encode(Byte* Data, Integer) {
  const UInt64 x = Permute(kDes.IP, Load64BE(Data));
  LongWord a = LongWord(x >> 32), b = LongWord(x);
  // The middle pass uses K2's decryption schedule, and swapping a and b between passes provides
  // the swap that each pass's FP and IP would have done.
  DesRounds(a, b, FKeys[0]);
  DesRounds(b, a, FKeys[1]);
  DesRounds(a, b, FKeys[2]);
  Store64BE(Data, Permute(kDes.FP, (UInt64(b) << 32) | a));
}

void TCipher_3DES::Decode(Byte* Data, Integer) {
  const UInt64 x = Permute(kDes.IP, Load64BE(Data));
  LongWord a = LongWord(x >> 32), b = LongWord(x);
  // Decoding runs D(K3), E(K2) and D(K1) with the halves swapped in the same way.
  DesRounds(a, b, FKeys[3]);
  DesRounds(b, a, FKeys[4]);
  DesRounds(a, b, FKeys[5]);
  Store64BE(Data, Permute(kDes.FP, (UInt64(b) << 32) | a));
}

// ---- CAST-128 -----------------------------------------------------------------------------

TCipher_Cast128::TCipher_Cast128() : TSymmetricAlgorithm(kCast128Context, &FKey) {
  // The key struct must match the 128 schedule bytes: 16 masking and 16 rotation words.
  static_assert(sizeof(TKey) == 128);
}

TCipher_Cast128::~TCipher_Cast128() { Protect(); }

void TCipher_Cast128::GetContext(Integer& BufSize, Integer& UserSize, TKeySizes& KeySizes) const {
  ReportContext(kCast128Context, BufSize, UserSize, KeySizes);
}

void TCipher_Cast128::Init(const Byte* Key, std::size_t Size, const Byte* IV) {
  InitBegin(Size);
  Assert(Size <= 16, "CAST-128 key longer than 16 bytes");
  // Keys of up to 10 bytes (80 bits) use 12 rounds, and longer keys use 16; the key is padded with
  // zeros to 16 bytes in x.
  FRounds = Size <= 10 ? 12 : 16;
  Byte x[16] = {}, z[16] = {};
  std::memcpy(x, Key, Size);
  const auto* S5 = kCastS[4];
  const auto* S6 = kCastS[5];
  const auto* S7 = kCastS[6];
  const auto* S8 = kCastS[7];
  // put writes each word big-endian into x or z at once, because the next line already reads
  // single bytes of the word just written.
  const auto put = [](Byte* dst, LongWord v) { StoreBE(dst, v); };
  LongWord K[32];
  // The first half writes K[0..15], the masking keys; the second half continues from the updated x
  // and writes K[16..31], whose low 5 bits become the rotation keys.
  for (int half = 0; half < 2; ++half) {
    LongWord* k = K + 16 * half;
    put(z + 0, LoadBE(x + 0) ^ S5[x[13]] ^ S6[x[15]] ^ S7[x[12]] ^ S8[x[14]] ^ S7[x[8]]);
    put(z + 4, LoadBE(x + 8) ^ S5[z[0]] ^ S6[z[2]] ^ S7[z[1]] ^ S8[z[3]] ^ S8[x[10]]);
    put(z + 8, LoadBE(x + 12) ^ S5[z[7]] ^ S6[z[6]] ^ S7[z[5]] ^ S8[z[4]] ^ S5[x[9]]);
    put(z + 12, LoadBE(x + 4) ^ S5[z[10]] ^ S6[z[9]] ^ S7[z[11]] ^ S8[z[8]] ^ S6[x[11]]);
    k[0] = S5[z[8]] ^ S6[z[9]] ^ S7[z[7]] ^ S8[z[6]] ^ S5[z[2]];
    k[1] = S5[z[10]] ^ S6[z[11]] ^ S7[z[5]] ^ S8[z[4]] ^ S6[z[6]];
    k[2] = S5[z[12]] ^ S6[z[13]] ^ S7[z[3]] ^ S8[z[2]] ^ S7[z[9]];
    k[3] = S5[z[14]] ^ S6[z[15]] ^ S7[z[1]] ^ S8[z[0]] ^ S8[z[12]];
    put(x + 0, LoadBE(z + 8) ^ S5[z[5]] ^ S6[z[7]] ^ S7[z[4]] ^ S8[z[6]] ^ S7[z[0]]);
    put(x + 4, LoadBE(z + 0) ^ S5[x[0]] ^ S6[x[2]] ^ S7[x[1]] ^ S8[x[3]] ^ S8[z[2]]);
    put(x + 8, LoadBE(z + 4) ^ S5[x[7]] ^ S6[x[6]] ^ S7[x[5]] ^ S8[x[4]] ^ S5[z[1]]);
    put(x + 12, LoadBE(z + 12) ^ S5[x[10]] ^ S6[x[9]] ^ S7[x[11]] ^ S8[x[8]] ^ S6[z[3]]);
    k[4] = S5[x[3]] ^ S6[x[2]] ^ S7[x[12]] ^ S8[x[13]] ^ S5[x[8]];
    k[5] = S5[x[1]] ^ S6[x[0]] ^ S7[x[14]] ^ S8[x[15]] ^ S6[x[13]];
    k[6] = S5[x[7]] ^ S6[x[6]] ^ S7[x[8]] ^ S8[x[9]] ^ S7[x[3]];
    k[7] = S5[x[5]] ^ S6[x[4]] ^ S7[x[10]] ^ S8[x[11]] ^ S8[x[7]];
    put(z + 0, LoadBE(x + 0) ^ S5[x[13]] ^ S6[x[15]] ^ S7[x[12]] ^ S8[x[14]] ^ S7[x[8]]);
    put(z + 4, LoadBE(x + 8) ^ S5[z[0]] ^ S6[z[2]] ^ S7[z[1]] ^ S8[z[3]] ^ S8[x[10]]);
    put(z + 8, LoadBE(x + 12) ^ S5[z[7]] ^ S6[z[6]] ^ S7[z[5]] ^ S8[z[4]] ^ S5[x[9]]);
    put(z + 12, LoadBE(x + 4) ^ S5[z[10]] ^ S6[z[9]] ^ S7[z[11]] ^ S8[z[8]] ^ S6[x[11]]);
    k[8] = S5[z[3]] ^ S6[z[2]] ^ S7[z[12]] ^ S8[z[13]] ^ S5[z[9]];
    k[9] = S5[z[1]] ^ S6[z[0]] ^ S7[z[14]] ^ S8[z[15]] ^ S6[z[12]];
    k[10] = S5[z[7]] ^ S6[z[6]] ^ S7[z[8]] ^ S8[z[9]] ^ S7[z[2]];
    k[11] = S5[z[5]] ^ S6[z[4]] ^ S7[z[10]] ^ S8[z[11]] ^ S8[z[6]];
    put(x + 0, LoadBE(z + 8) ^ S5[z[5]] ^ S6[z[7]] ^ S7[z[4]] ^ S8[z[6]] ^ S7[z[0]]);
    put(x + 4, LoadBE(z + 0) ^ S5[x[0]] ^ S6[x[2]] ^ S7[x[1]] ^ S8[x[3]] ^ S8[z[2]]);
    put(x + 8, LoadBE(z + 4) ^ S5[x[7]] ^ S6[x[6]] ^ S7[x[5]] ^ S8[x[4]] ^ S5[z[1]]);
    put(x + 12, LoadBE(z + 12) ^ S5[x[10]] ^ S6[x[9]] ^ S7[x[11]] ^ S8[x[8]] ^ S6[z[3]]);
    k[12] = S5[x[8]] ^ S6[x[9]] ^ S7[x[7]] ^ S8[x[6]] ^ S5[x[3]];
    k[13] = S5[x[10]] ^ S6[x[11]] ^ S7[x[5]] ^ S8[x[4]] ^ S6[x[7]];
    k[14] = S5[x[12]] ^ S6[x[13]] ^ S7[x[3]] ^ S8[x[2]] ^ S7[x[8]];
    k[15] = S5[x[14]] ^ S6[x[15]] ^ S7[x[1]] ^ S8[x[0]] ^ S8[x[13]];
  }
  for (int i = 0; i < 16; ++i) {
    FKey.Km[i] = K[i];
    // Only the low 5 bits of each rotation key matter, since a 32-bit rotation count ranges from 0
    // to 31.
    FKey.Kr[i] = K[16 + i] & 31;
  }
  SecureZero(K, sizeof K);
  SecureZero(x, sizeof x);
  SecureZero(z, sizeof z);
  InitEnd(IV);
}

void TCipher_Cast128::Encode(Byte* Data, Integer) {
  LongWord l = LoadBE(Data), r = LoadBE(Data + 4);
  const LongWord* km = FKey.Km;
  const LongWord* kr = FKey.Kr;
  // Round types repeat 1, 2, 3; each pair of lines is two rounds.
  l ^= CastF1(r, km[0], kr[0]);
  r ^= CastF2(l, km[1], kr[1]);
  l ^= CastF3(r, km[2], kr[2]);
  r ^= CastF1(l, km[3], kr[3]);
  l ^= CastF2(r, km[4], kr[4]);
  r ^= CastF3(l, km[5], kr[5]);
  l ^= CastF1(r, km[6], kr[6]);
  r ^= CastF2(l, km[7], kr[7]);
  l ^= CastF3(r, km[8], kr[8]);
  r ^= CastF1(l, km[9], kr[9]);
  l ^= CastF2(r, km[10], kr[10]);
  r ^= CastF3(l, km[11], kr[11]);
  // Rounds 13 to 16 run only for keys longer than 10 bytes.
  if (FRounds > 12) {
    l ^= CastF1(r, km[12], kr[12]);
    r ^= CastF2(l, km[13], kr[13]);
    l ^= CastF3(r, km[14], kr[14]);
    r ^= CastF1(l, km[15], kr[15]);
  }
  // Storing r first swaps the halves after the last round, as the cipher requires.
  StoreBE(Data, r);
  StoreBE(Data + 4, l);
}

void TCipher_Cast128::Decode(Byte* Data, Integer) {
  LongWord l = LoadBE(Data), r = LoadBE(Data + 4);
  const LongWord* km = FKey.Km;
  const LongWord* kr = FKey.Kr;
  // Decoding starts at the last round key and keeps each round's function type (round i uses type
  // i mod 3 + 1), so round 15 uses F1 and round 14 uses F3.
  if (FRounds > 12) {
    l ^= CastF1(r, km[15], kr[15]);
    r ^= CastF3(l, km[14], kr[14]);
    l ^= CastF2(r, km[13], kr[13]);
    r ^= CastF1(l, km[12], kr[12]);
  }
  l ^= CastF3(r, km[11], kr[11]);
  r ^= CastF2(l, km[10], kr[10]);
  l ^= CastF1(r, km[9], kr[9]);
  r ^= CastF3(l, km[8], kr[8]);
  l ^= CastF2(r, km[7], kr[7]);
  r ^= CastF1(l, km[6], kr[6]);
  l ^= CastF3(r, km[5], kr[5]);
  r ^= CastF2(l, km[4], kr[4]);
  l ^= CastF1(r, km[3], kr[3]);
  r ^= CastF3(l, km[2], kr[2]);
  l ^= CastF2(r, km[1], kr[1]);
  r ^= CastF1(l, km[0], kr[0]);
  StoreBE(Data, r);
  StoreBE(Data + 4, l);
}

// ---- RC4 ------------------------------------------------------------------------------------

TCipher_RC4::TCipher_RC4() : TSymmetricAlgorithm(kRC4Context, &FKey) {
  static_assert(sizeof(TKey) == 512);
}

TCipher_RC4::~TCipher_RC4() {
  Protect();
  // Clears the running and saved stream indices along with the key state.
  FI = FJ = FSI = FSJ = 0;
}

void TCipher_RC4::GetContext(Integer& BufSize, Integer& UserSize, TKeySizes& KeySizes) const {
  ReportContext(kRC4Context, BufSize, UserSize, KeySizes);
}

void TCipher_RC4::Init(const Byte* Key, std::size_t Size, const Byte* IV) {
  InitBegin(Size);
  Byte* s = FKey.S;
  for (int i = 0; i < 256; ++i) s[i] = Byte(i);
  Byte j = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    // The key bytes are cycled over the 256 swaps; this is the standard RC4 key setup.
    j = Byte(j + s[i] + Key[i % Size]);
    std::swap(s[i], s[j]);
  }
  // Saves the permutation right after key setup, and Done restores it together with the saved
  // indices.
  std::memcpy(FKey.Saved, s, 256);
  FI = FJ = FSI = FSJ = 0;
  InitEnd(IV);
}

void TCipher_RC4::Encode(Byte* Data, Integer Count) {
  // A count of 0 means one 32-byte block.
  const Integer n = Count == 0 ? 32 : Count;
  Byte* s = FKey.S;
  unsigned i = FI, j = FJ;
  // Eight key-stream bytes are gathered into one word and XORed at once.
  auto next = [&]() -> unsigned {
    i = (i + 1) & 0xFF;
    const unsigned si = s[i];
    j = (j + si) & 0xFF;
    const unsigned sj = s[j];
    s[i] = Byte(sj);
    s[j] = Byte(si);
    return s[(si + sj) & 0xFF];
  };
  Integer k = 0;
  // Eight stream bytes are produced in order and XORed as a 64-bit word; both sides are copied
  // with memcpy, so byte order does not change the result. For example, n = 13 gives one 8-byte
  // step and then 5 single bytes.
  for (; k + 8 <= n; k += 8) {
    Byte stream[8];
    for (Byte& b : stream) b = Byte(next());
    UInt64 d, ks;
    std::memcpy(&d, Data + k, 8);
    std::memcpy(&ks, stream, 8);
    d ^= ks;
    std::memcpy(Data + k, &d, 8);
  }
  for (; k < n; ++k) Data[k] ^= Byte(next());
  // Storing the indices lets the next call continue the same key stream.
  FI = Byte(i);
  FJ = Byte(j);
}

// Encryption and decryption are the same XOR with the key stream.
void TCipher_RC4::Decode(Byte* Data, Integer Count) { Encode(Data, Count); }

void TCipher_RC4::Done() {
  TSymmetricAlgorithm::Done();
  // Restores the permutation and the indices saved at key setup, so the next call starts the key
  // stream again from its beginning.
  std::memcpy(FKey.S, FKey.Saved, 256);
  FI = FSI;
  FJ = FSJ;
}

}  // namespace varnoth
