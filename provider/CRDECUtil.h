// Small word and buffer helpers shared by the ciphers, hashes and the random
// generator: rotations, byte swaps, XOR of buffers, the seeded byte scrambler
// and comparisons (one of them in constant time for stored hashes).
#pragma once

#include <cstddef>

#include "platform/Types.h"

namespace varnoth {

inline LongWord ROL(LongWord Value, Integer Shift) {
  const unsigned s = static_cast<unsigned>(Shift) & 31u;
  return s == 0 ? Value : (Value << s) | (Value >> (32u - s));
}

inline LongWord SwapInteger(LongWord Value) { return __builtin_bswap32(Value); }
void SwapIntegerBuffer(const void* Source, void* Dest, Integer Count);

// Count bytes at I + Offset 32-bit words ^= the first Count bytes of Buffer.
void XORBuffers(void* I, Integer Offset, const void* Buffer, Integer Count);

// x = (x ^ b) * 134775813 + 1 per byte, the byte becoming the top 8 bits of x;
// returns the final x (Seed when there is nothing to scramble).
LongWord RndXORBuffer(LongWord Seed, void* Buf, Integer Size);

// 0 when equal, else P2[i] - P1[i] at the first difference.
Integer MemCompare(const void* P1, const void* P2, Integer Size);

// Equality whose running time does not depend on where the buffers differ,
// so a stored hash cannot be probed byte by byte.
bool ConstantTimeEqual(const void* P1, const void* P2, std::size_t Size);

// Zeroes secret material in a way the compiler may not drop.
void SecureZero(void* P, std::size_t Size);

}  // namespace varnoth
