// The two interfaces through which the field encryptor drives ciphers and
// hashes without knowing the concrete algorithm. Offsets and counts are in
// bytes; objects behind them are used by one thread at a time.
#pragma once

#include "platform/Types.h"

namespace varnoth {

class ICryptoTransform {
 public:
  virtual ~ICryptoTransform() = default;
  // In place.
  virtual void TransformBlock(Byte* Data, Integer Offset, Integer Count) = 0;
  // From input to output; returns InputCount.
  virtual Integer TransformBlock(const Byte* InputBuffer, Integer InputOffset, Integer InputCount,
                                 Byte* OutputBuffer, Integer OutputOffset) = 0;
  // In place; adds no padding and keeps the chain.
  virtual void TransformFinalBlock(Byte* InputBuffer, Integer InputOffset, Integer InputCount) = 0;
  virtual void SetIV(const Byte* Value, Integer Offset, Integer Count) = 0;
  virtual Integer Get_OutputBlockSize() const = 0;
  Integer OutputBlockSize() const { return Get_OutputBlockSize(); }
};

class IHashTransform {
 public:
  virtual ~IHashTransform() = default;
  virtual const TBytes& ComputeHash(const TBytes& Buffer) = 0;
  virtual const TBytes& ComputeHash(const Byte* Buffer, Integer Offset, Integer Count) = 0;
  virtual Integer Get_HashSize() const = 0;
  Integer HashSize() const { return Get_HashSize(); }
};

}  // namespace varnoth
