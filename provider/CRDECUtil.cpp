// Word and buffer helpers of the cipher library.
#include "provider/CRDECUtil.h"

#include <cstring>
#include <string.h>

namespace varnoth {

// Reads and writes each word through memcpy, so neither buffer has to be 4-byte aligned. Source
// may equal Dest, because each word is read in full before it is written back.
void SwapIntegerBuffer(const void* Source, void* Dest, Integer Count) {
  const auto* s = static_cast<const Byte*>(Source);
  auto* d = static_cast<Byte*>(Dest);
  for (Integer i = 0; i < Count; ++i) {
    LongWord w;
    std::memcpy(&w, s + 4 * i, 4);
    w = SwapInteger(w);
    std::memcpy(d + 4 * i, &w, 4);
  }
}

// Offset counts 32-bit words, so Offset 2 starts 8 bytes into I. The first loop XORs 8 bytes at a
// time and the second does the last 0..7; Count 13 is one 8-byte step and five single bytes.
void XORBuffers(void* I, Integer Offset, const void* Buffer, Integer Count) {
  if (Count <= 0) return;
  auto* d = static_cast<Byte*>(I) + 4 * static_cast<std::size_t>(Offset);
  const auto* s = static_cast<const Byte*>(Buffer);
  Integer k = 0;
  for (; k + 8 <= Count; k += 8) {
    UInt64 a, b;
    std::memcpy(&a, d + k, 8);
    std::memcpy(&b, s + k, 8);
    a ^= b;
    std::memcpy(d + k, &a, 8);
  }
  for (; k < Count; ++k) d[k] ^= s[k];
}

// Each output byte depends on every earlier byte through x, so returning x lets a following call
// carry the same chain on.
LongWord RndXORBuffer(LongWord Seed, void* Buf, Integer Size) {
  if (Buf == nullptr || Size < 1) return Seed;
  auto* p = static_cast<Byte*>(Buf);
  LongWord x = Seed;
  for (Integer k = 0; k < Size; ++k) {
    x = (x ^ p[k]) * 134775813u + 1u;
    p[k] = static_cast<Byte>(x >> 24);
  }
  return x;
}

// Unlike memcmp the sign follows P2 minus P1: first differing bytes 3 in P1 and 7 in P2 give 4.
Integer MemCompare(const void* P1, const void* P2, Integer Size) {
  const auto* a = static_cast<const Byte*>(P1);
  const auto* b = static_cast<const Byte*>(P2);
  for (Integer k = 0; k < Size; ++k)
    if (a[k] != b[k]) return Integer(b[k]) - Integer(a[k]);
  return 0;
}

// Ors every byte difference into diff with no early exit; the volatile reads keep the compiler
// from shortening the loop. Size 0 gives true.
bool ConstantTimeEqual(const void* P1, const void* P2, std::size_t Size) {
  const volatile Byte* a = static_cast<const volatile Byte*>(P1);
  const volatile Byte* b = static_cast<const volatile Byte*>(P2);
  Byte diff = 0;
  for (std::size_t k = 0; k < Size; ++k) diff |= static_cast<Byte>(a[k] ^ b[k]);
  return diff == 0;
}

// Null or empty input does nothing.
void SecureZero(void* P, std::size_t Size) {
  if (P != nullptr && Size > 0) explicit_bzero(P, Size);
}

}  // namespace varnoth
