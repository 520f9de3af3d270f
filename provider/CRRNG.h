// The random generator behind the field encryptor's IV halves and fill: a
// 128-bit linear feedback shift register stepped a byte at a time, with every
// output and every seeding whitened by a Blowfish instance. One lock covers
// each seeding and each request, so one instance serves all threads.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/Component.h"
#include "platform/Streams.h"
#include "platform/Types.h"
#include "provider/CRSymmetricAlgorithm.h"

namespace varnoth {

// The basic seed mixed into every seeding.
constexpr LongWord DefaultSeed = 0x6C078965;

struct TLFSRPeriod {
  Word Size;  // register size in bits
  Byte Feedback;
};
// Register sizes with their feedback byte. The generator always runs the
// 128-bit register, so that is the only entry kept.
extern const TLFSRPeriod LFSRPeriod[1];

class TScRandom : public TObject {
 public:
  TScRandom();
  ~TScRandom() override;

  virtual void SetSize(Integer Value);
  // Count > 0 with a seed: seed from it; Count < 0: from the clock; else the
  // basic-seed state.
  virtual void Randomize(const Byte* Seed, Integer Offset, Integer Count);
  virtual void Random(void* Buffer, Integer Size);

  void Randomize(const TBytes& Seed) { Randomize(Seed.data(), 0, static_cast<Integer>(Seed.size())); }
  // The whole stream, read from its start, as seed.
  void Randomize(TStream& Stream);
  void Random(TBytes& Buffer, Integer Offset, Integer Count) { Random(Buffer.data() + Offset, Count); }

  LongWord Count() const { return FCount; }
  Integer Size() const { return FSize; }

 protected:
  LongWord FRegister = 0;
  std::unique_ptr<TSymmetricAlgorithm> FProtection;
  LongWord FCount = 0;
  Integer FSize = 0;
  LongWord FBasicSeed = DefaultSeed;
  std::mutex FLock;
};

class TScRandomLFSR : public TScRandom {
 public:
  TScRandomLFSR();
  ~TScRandomLFSR() override;

  // The register is always 128 bits; the argument is not used.
  void SetSize(Integer Value) override;
  void Randomize(const Byte* Seed, Integer Offset, Integer Count) override;
  void Random(void* Buffer, Integer Size) override;
  using TScRandom::Random;
  using TScRandom::Randomize;

 private:
  void CalcLFSRTable(Byte Feedback);
  void LFSRBuf128(Byte* Buffer, Integer Size);

  Integer FPtr = 0;
  Integer FLast = 0;
  Word FTable[256] = {};
  Byte FRegister[256] = {};
  void (TScRandomLFSR::*FFunc)(Byte*, Integer) = nullptr;
};

// The process-wide generator shared by all field encryptors, created on
// first use (once, whatever the number of threads) and kept to the end.
TScRandomLFSR& SharedRandom();

}  // namespace varnoth
