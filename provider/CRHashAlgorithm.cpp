// The incremental and one-shot digest operations shared by every hash.
#include "provider/CRHashAlgorithm.h"

#include <cstring>

#include "provider/CRDECUtil.h"

namespace varnoth {

// Wipes the last digest before the byte vector is released.
THashAlgorithm::~THashAlgorithm() { SecureZero(FHashBlock.data(), FHashBlock.size()); }

const TBytes& THashAlgorithm::ComputeHash(const TBytes& Buffer) {
  return ComputeHash(Buffer.data(), 0, static_cast<Integer>(Buffer.size()));
}

// Any data pending from earlier TransformBlock calls is included in the digest. The returned
// reference is overwritten by the next ComputeHash or TransformFinalBlock.
const TBytes& THashAlgorithm::ComputeHash(const Byte* Buffer, Integer Offset, Integer Count) {
  HashCore(Buffer, Offset, Count);
  HashFinal(FHashBlock);
  Initialize();
  return FHashBlock;
}

void THashAlgorithm::TransformBlock(const Byte* Data, Integer Offset, Integer Count) {
  // FState is 1 while a message is in progress; TransformFinalBlock sets it back to 0.
  FState = 1;
  HashCore(Data, Offset, Count);
}

Integer THashAlgorithm::TransformBlock(const Byte* InputBuffer, Integer InputOffset, Integer InputCount,
                                       Byte* OutputBuffer, Integer OutputOffset) {
  FState = 1;
  HashCore(InputBuffer, InputOffset, InputCount);
  // Passes the input through to the output; memmove allows the two ranges to overlap.
  if (InputCount > 0 && OutputBuffer != nullptr && InputBuffer + InputOffset != OutputBuffer + OutputOffset)
    std::memmove(OutputBuffer + OutputOffset, InputBuffer + InputOffset, InputCount);
  return InputCount;
}

// Unlike ComputeHash, this leaves the state finished without calling Initialize.
void THashAlgorithm::TransformFinalBlock(const Byte* InputBuffer, Integer InputOffset, Integer InputCount) {
  HashCore(InputBuffer, InputOffset, InputCount);
  HashFinal(FHashBlock);
  FState = 0;
}

}  // namespace varnoth
