// The shared random generator: LFSR stepping, seeding and whitening.
#include "provider/CRRNG.h"

#include <cstring>

#include "platform/Threads.h"
#include "provider/CRCipher.h"
#include "provider/CRDECUtil.h"

namespace varnoth {

// The generator's SetSize scans this table from the last entry down for the first size of at most
// 128, so with one entry it always picks this one.
const TLFSRPeriod LFSRPeriod[1] = {{128, 0xE1}};

// ---- base generator ---------------------------------------------------------------

TScRandom::TScRandom() : FProtection(std::make_unique<TCipher_Blowfish>()) {
  // A fresh key and IV per instance, so the whitening of register and output differs between
  // instances and between runs.
  FProtection->GenerateKey();
  FProtection->GenerateIV();
  FBasicSeed = DefaultSeed;
  // Qualified calls: while the base is being built only the base versions could run anyway. This
  // leaves FSize at 32, which lets the LFSR constructor's SetSize get past its check for 128.
  TScRandom::SetSize(0);
  TScRandom::Randomize(nullptr, 0, -1);
}

TScRandom::~TScRandom() { SecureZero(&FRegister, sizeof FRegister); }

// The argument is ignored; the base register is always 32 bits.
void TScRandom::SetSize(Integer) { FSize = 32; }

void TScRandom::Randomize(const Byte* Seed, Integer Offset, Integer Count) {
  std::lock_guard<std::mutex> guard(FLock);
  if (Count > 0 && Seed != nullptr) {
    FRegister = 0;
    // Seed byte k is added at bit position 8*(k%4), so bytes past the fourth wrap onto the low
    // bytes again. For example, seed {1, 2} gives 1 + (2 << 8) = 0x0201.
    for (Integer k = 0; k < Count; ++k) FRegister += LongWord(Seed[Offset + k]) << (8 * (k % 4));
  } else if (Count < 0) {
    // FCount + 1 changes with every byte drawn, so two clock seedings at the same tick differ once
    // any output has been taken.
    FRegister = GetTickCount() + FCount + 1;
  } else {
    FRegister = FBasicSeed;
  }
  Byte bytes[4];
  // The register is whitened through a 4-byte copy because CodeBuffer works on bytes.
  std::memcpy(bytes, &FRegister, 4);
  FProtection->CodeBuffer(bytes, 4);
  std::memcpy(&FRegister, bytes, 4);
}

void TScRandom::Randomize(TStream& Stream) {
  // Reads from position 0 whatever the stream's current position, so the whole stream becomes the
  // seed.
  Stream.SetPosition(0);
  TBytes seed(static_cast<std::size_t>(Stream.Size()));
  if (!seed.empty()) Stream.ReadBuffer(seed.data(), static_cast<Integer>(seed.size()));
  Randomize(seed);
  // The seed copy is wiped before it is freed.
  SecureZero(seed.data(), seed.size());
}

void TScRandom::Random(void* Buffer, Integer Size) {
  if (Buffer == nullptr || Size < 1) return;
  // The buffer is cleared before RndXORBuffer works on it, so the output does not depend on what
  // the buffer held before.
  std::memset(Buffer, 0, Size);
  std::lock_guard<std::mutex> guard(FLock);
  FRegister = RndXORBuffer(FRegister, Buffer, Size);
  // Counts every byte handed out; the count feeds the next clock seeding.
  FCount += static_cast<LongWord>(Size);
  FProtection->CodeBuffer(static_cast<Byte*>(Buffer), Size);
}

// ---- LFSR generator ---------------------------------------------------------------

TScRandomLFSR::TScRandomLFSR() {
  // The base constructor already ran SetSize and Randomize, but with the base versions. These
  // calls set up the 128-bit register, first in the basic-seed state and then seeded from the
  // clock.
  SetSize(0);
  Randomize(nullptr, 0, -1);
}

TScRandomLFSR::~TScRandomLFSR() {
  // Leave nothing of the clock-seeded state behind.
  Randomize(nullptr, 0, 0);
  SecureZero(FRegister, sizeof FRegister);
}

void TScRandomLFSR::SetSize(Integer) {
  // Guards against a second call redoing the table and resetting the register; the first call
  // finds FSize at 32 from the base constructor.
  if (FSize == 128) return;
  const TLFSRPeriod* chosen = nullptr;
  for (std::size_t k = std::size(LFSRPeriod); k-- > 0;)
    if (LFSRPeriod[k].Size <= 128) {
      chosen = &LFSRPeriod[k];
      break;
    }
  FSize = chosen->Size;
  // 128 / 8 - 1 = 15, the index of the last of the 16 register bytes.
  FLast = FSize / 8 - 1;
  FFunc = &TScRandomLFSR::LFSRBuf128;
  CalcLFSRTable(chosen->Feedback);
  // The new table leaves the register in the basic-seed state until the next seeding.
  Randomize(nullptr, 0, 0);
}

// FTable[j] = carry-less product of j and the bit-reversed feedback byte.
void TScRandomLFSR::CalcLFSRTable(Byte Feedback) {
  // p is Feedback with its bit order reversed.
  Byte p = 0;
  for (int b = 0; b < 8; ++b)
    if (Feedback & (1 << b)) p |= Byte(0x80 >> b);
  for (int j = 0; j < 256; ++j) {
    Word v = 0;
    for (int b = 7; b >= 0; --b) {
      v = Word(v << 1);
      // For example, FTable[1] is p itself and FTable[2] is p shifted left once, kept as a 16-bit
      // word.
      if (j & (1 << b)) v ^= p;
    }
    FTable[j] = v;
  }
}

void TScRandomLFSR::LFSRBuf128(Byte* Buffer, Integer Size) {
  if (Buffer == nullptr) return;
  Integer i = FPtr;
  // The buffer is filled from its last byte back to its first, while the register is walked
  // forward from FPtr.
  for (Integer k = Size; k-- > 0;) {
    const Byte a = FRegister[i];
    Buffer[k] = a;
    const Word w = FTable[a];
    FRegister[i] = Byte(w);
    // The high byte of the table entry goes into the previous register byte; at i = 0 that is byte
    // 15, since (0 - 1) & 15 = 15.
    FRegister[(i - 1) & 15] ^= Byte(w >> 8);
    i = (i + 1) & 15;
  }
  // The position is kept, so the next request continues the stream where this one ended.
  FPtr = i;
}

void TScRandomLFSR::Randomize(const Byte* Seed, Integer Offset, Integer Count) {
  std::lock_guard<std::mutex> guard(FLock);
  // After any seeding, output starts again at register byte 0.
  FPtr = 0;
  if (Count > 0 && Seed != nullptr) {
    std::memset(FRegister, 0, sizeof FRegister);
    // Seed byte k is added modulo 256 into byte k % 16, so a 20-byte seed adds its last four bytes
    // onto bytes 0 to 3.
    for (Integer k = 0; k < Count; ++k) FRegister[k % 16] = Byte(FRegister[k % 16] + Seed[Offset + k]);
  } else if (Count < 0) {
    RndXORBuffer(GetTickCount() + FCount + 1, FRegister, sizeof FRegister);
  } else {
    std::memset(FRegister, 0, sizeof FRegister);
  }
  // The basic seed is mixed in on every path, including the all-zero reset.
  RndXORBuffer(FBasicSeed, FRegister, sizeof FRegister);
  // The whole 256-byte register array is whitened.
  FProtection->CodeBuffer(FRegister, sizeof FRegister);
}

void TScRandomLFSR::Random(void* Buffer, Integer Size) {
  if (Buffer == nullptr || Size <= 0) return;
  std::lock_guard<std::mutex> guard(FLock);
  (this->*FFunc)(static_cast<Byte*>(Buffer), Size);
  FProtection->CodeBuffer(static_cast<Byte*>(Buffer), Size);
  FCount += static_cast<LongWord>(Size);
}

// The lambda runs once across all threads, and later callers wait until it has returned.
TScRandomLFSR& SharedRandom() {
  static std::once_flag once;
  static std::unique_ptr<TScRandomLFSR> instance;
  std::call_once(once, [] { instance = std::make_unique<TScRandomLFSR>(); });
  return *instance;
}

}  // namespace varnoth
