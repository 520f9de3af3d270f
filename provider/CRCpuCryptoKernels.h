// Internal to provider/: AES and SHA-1 over runs of blocks with the CPU's
// instructions. Callers check CpuHasAesInstructions / CpuHasShaInstructions
// first; on other CPUs these must not be called.
#pragma once

#include <cstddef>

#include "platform/Types.h"

namespace varnoth::detail {

// Keys: Rounds + 1 round keys of 16 bytes in byte order (the decryption
// schedule for the Decrypt functions: reversed, inner keys through
// InvMixColumns). Rounds is 10, 12 or 14. All work in place on whole blocks.
void AesNiEncryptECB(const Byte* Keys, Integer Rounds, Byte* P, std::size_t Blocks);
void AesNiDecryptECB(const Byte* Keys, Integer Rounds, Byte* P, std::size_t Blocks);
// Chain: the previous ciphertext block, replaced by the last one.
void AesNiEncryptCBC(const Byte* Keys, Integer Rounds, Byte* Chain, Byte* P, std::size_t Blocks);
void AesNiDecryptCBC(const Byte* Keys, Integer Rounds, Byte* Chain, Byte* P, std::size_t Blocks);
// XORs the encrypted counter into each block; Counter is a 128-bit
// big-endian number, advanced by Blocks.
void AesNiCTR(const Byte* Keys, Integer Rounds, Byte* Counter, Byte* P, std::size_t Blocks);

// SHA-1 compression of Blocks 64-byte blocks into Digest (a..e as words).
void Sha1NiBlocks(LongWord* Digest, const Byte* P, std::size_t Blocks);

}  // namespace varnoth::detail
