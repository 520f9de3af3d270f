// MD4, MD5 and SHA-1. MD5 and SHA-1 reuse MD4's buffering and differ in the
// compression function and, for SHA, the big-endian length and output.
#pragma once

#include <cstddef>

#include "provider/CRCpuCrypto.h"
#include "provider/CRHashAlgorithm.h"

namespace varnoth {

class THash_MD4 : public THashAlgorithm {
 public:
  THash_MD4();
  ~THash_MD4() override;
  void Initialize() override;
  Integer GetHashSize() const override { return 16; }

 protected:
  void HashCore(const Byte* Data, Integer Offset, Integer Count) override;
  void HashFinal(TBytes& Result) override;
  // One 64-byte block.
  virtual void Transform(const Byte* Block);
  // A run of whole blocks straight from the caller's data; the default calls
  // Transform once per block.
  virtual void TransformBlocks(const Byte* P, std::size_t Blocks);
  // Padding and the final block.
  virtual void Done();

  // 64-bit so that messages of 4 GiB and more carry their true length.
  UInt64 FCount = 0;
  Byte FBuffer[64] = {};
  LongWord FDigest[8] = {};
};

class THash_MD5 : public THash_MD4 {
 public:
  THash_MD5();

 protected:
  void Transform(const Byte* Block) override;
};

class THash_SHA : public THash_MD4 {
 protected:
  void Done() override;
};

class THash_SHA1 : public THash_SHA {
 public:
  THash_SHA1();
  explicit THash_SHA1(TCryptoCode Code);
  void Initialize() override;
  Integer GetHashSize() const override { return 20; }
  // True when the compression runs on the CPU's SHA instructions.
  bool UsesCpuInstructions() const { return FCpu; }

 protected:
  void Transform(const Byte* Block) override;
  void TransformBlocks(const Byte* P, std::size_t Blocks) override;

  bool FRotate = true;

 private:
  void PortableTransform(const Byte* Block);

  bool FCpu = false;
};

}  // namespace varnoth
