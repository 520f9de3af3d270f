// The abstract message digest: an incremental interface (TransformBlock,
// TransformFinalBlock) and a one-shot one (ComputeHash) over the hash core
// that each algorithm supplies.
#pragma once

#include "platform/Types.h"
#include "provider/CRCryptoTransformIntf.h"

namespace varnoth {

class THashAlgorithm : public IHashTransform {
 public:
  THashAlgorithm() = default;
  THashAlgorithm(const THashAlgorithm&) = delete;
  THashAlgorithm& operator=(const THashAlgorithm&) = delete;
  ~THashAlgorithm() override;

  // Digest of whatever is pending plus this data; the object is initialised
  // again afterwards. The result is Hash(), reused between calls.
  const TBytes& ComputeHash(const TBytes& Buffer) override;
  const TBytes& ComputeHash(const Byte* Buffer, Integer Offset, Integer Count) override;

  void TransformBlock(const Byte* Data, Integer Offset, Integer Count);
  Integer TransformBlock(const Byte* InputBuffer, Integer InputOffset, Integer InputCount, Byte* OutputBuffer,
                         Integer OutputOffset);
  // Finishes the message; the caller calls Initialize before the next one.
  void TransformFinalBlock(const Byte* InputBuffer, Integer InputOffset, Integer InputCount);

  virtual void Initialize() = 0;
  Integer Get_HashSize() const override { return GetHashSize(); }
  virtual Integer GetHashSize() const { return 0; }

  // The digest last produced.
  const TBytes& Hash() const { return FHashBlock; }

 protected:
  virtual void HashCore(const Byte* Data, Integer Offset, Integer Count) = 0;
  // Writes the digest of GetHashSize() bytes into Result.
  virtual void HashFinal(TBytes& Result) = 0;

  TBytes FHashBlock;
  Integer FState = 0;
};

}  // namespace varnoth
