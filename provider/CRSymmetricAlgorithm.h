// The block-cipher framework: key-length rules, the initialisation vector,
// the chaining modes and the handling of a data length that is not a whole
// number of blocks. Concrete ciphers (CRCipher) supply only a block function
// and a key schedule.
#pragma once

#include <cstddef>

#include "platform/Types.h"
#include "provider/CRCryptoTransformIntf.h"

namespace varnoth {

enum TCipherMode : Byte { cmECB = 0, cmCBC = 1, cmCTR = 2 };
enum TPaddingMode : Byte { pmNone = 0, pmPKCS7 = 1, pmZeros = 2 };

// Legal key lengths in bits: MinSize, MinSize + SkipSize, ... up to MaxSize.
class TKeySizes {
 public:
  Integer MaxSize = 0;
  Integer MinSize = 0;
  Integer SkipSize = 0;
};

// Source of the bytes of GenerateKey and GenerateIV. The default reads
// getrandom(2); tests install a fixed source, nullptr restores the default.
using TRandomBytesProc = void (*)(void* Buffer, std::size_t Size);
void SetCipherRandomSource(TRandomBytesProc Proc);
void CipherRandomBytes(void* Buffer, std::size_t Size);

class TSymmetricAlgorithm : public ICryptoTransform {
 public:
  static constexpr Integer MaxBlockSize = 32;

  // What a cipher reports about itself: block and schedule sizes in bytes,
  // key lengths in bits.
  struct TContext {
    Integer BufSize;
    Integer UserSize;
    Integer MinKeyBits;
    Integer MaxKeyBits;
    Integer SkipKeyBits;
  };

  TSymmetricAlgorithm(const TSymmetricAlgorithm&) = delete;
  TSymmetricAlgorithm& operator=(const TSymmetricAlgorithm&) = delete;
  ~TSymmetricAlgorithm() override;

  virtual const char* ClassName() const { return "TSymmetricAlgorithm"; }

  // Sets the key; IV and chain become zero.
  void SetKey(const TBytes& Key);
  void SetKey(const Byte* Key, std::size_t Count);

  TBytes Get_IV() const;
  void Set_IV(const TBytes& Value);
  void SetIV(const Byte* Value, Integer Offset, Integer Count) override;
  void ClearIV();

  // Copy Source to Dest (when they differ), then work on Dest in place.
  void EncodeBuffer(const Byte* Source, Byte* Dest, std::size_t DataSize);
  void EncodeBuffer(const Byte* Source, std::size_t SourceOffset, Byte* Dest, std::size_t DestOffset,
                    std::size_t DataSize);
  void DecodeBuffer(const Byte* Source, Byte* Dest, std::size_t DataSize);
  void DecodeBuffer(const Byte* Source, std::size_t SourceOffset, Byte* Dest, std::size_t DestOffset,
                    std::size_t DataSize);
  // Encrypts in place and restarts from the IV, so equal input gives equal output.
  void CodeBuffer(Byte* Buffer, std::size_t BufferSize);
  // Restarts the chain from the IV.
  virtual void Done();

  ICryptoTransform* CreateEncryptor();
  ICryptoTransform* CreateDecryptor();
  void TransformBlock(Byte* Data, Integer Offset, Integer Count) override;
  Integer TransformBlock(const Byte* InputBuffer, Integer InputOffset, Integer InputCount, Byte* OutputBuffer,
                         Integer OutputOffset) override;
  void TransformFinalBlock(Byte* InputBuffer, Integer InputOffset, Integer InputCount) override;
  Integer Get_OutputBlockSize() const override { return FBufSize; }

  virtual void GenerateIV();
  virtual void GenerateKey();

  bool ValidKeySize(Integer Bits) const;

  bool Initialized() const { return FInitialized; }
  TCipherMode Mode() const { return FMode; }
  void SetMode(TCipherMode Value) { FMode = Value; }
  TPaddingMode Padding() const { return FPadding; }
  void SetPadding(TPaddingMode Value) { FPadding = Value; }
  Integer KeySize() const { return FKeySize; }
  const TKeySizes& LegalKeySizes() const { return FLegalKeySizes; }
  Integer BlockSize() const { return FBufSize; }
  const Byte* User() const { return FUser; }
  Integer UserSize() const { return FUserSize; }

 protected:
  // User is the cipher's key-schedule area of Context.UserSize bytes; it must
  // outlive the framework's use of it (each cipher wipes it in its destructor).
  TSymmetricAlgorithm(const TContext& Context, void* User);

  virtual void GetContext(Integer& BufSize, Integer& UserSize, TKeySizes& KeySizes) const;
  static void ReportContext(const TContext& Context, Integer& BufSize, Integer& UserSize, TKeySizes& KeySizes);
  // One block in place; Count matters only to stream ciphers.
  virtual void Encode(Byte* Data, Integer Count);
  virtual void Decode(Byte* Data, Integer Count);
  virtual void Init(const Byte* Key, std::size_t Size, const Byte* IV);
  // Runs of whole blocks in place, so that a cipher can keep several blocks
  // in flight. The defaults call Encode or Decode once per block.
  virtual void EncodeECB(Byte* P, std::size_t Blocks);
  virtual void DecodeECB(Byte* P, std::size_t Blocks);
  // CBC from the chain in FFeedback, which ends as the last ciphertext block.
  virtual void EncodeCBC(Byte* P, std::size_t Blocks);
  virtual void DecodeCBC(Byte* P, std::size_t Blocks);
  // XORs the encrypted counter FVector into each block, counting it up.
  virtual void EncodeCTR(Byte* P, std::size_t Blocks);
  // Wipes IV, chain, work block and key schedule; the cipher is then unkeyed.
  virtual void Protect();

  void InitBegin(std::size_t Size);
  void InitEnd(const Byte* IV);

  Integer FIntSize = 0;
  alignas(16) Byte FBuffer[MaxBlockSize] = {};
  alignas(16) Byte FFeedback[MaxBlockSize] = {};
  alignas(16) Byte FVector[MaxBlockSize] = {};
  Byte* FUser = nullptr;
  Integer FUserSize = 0;
  Integer FKeySize = 0;
  Integer FBufSize = 0;

 private:
  using TTransformBlockMethod = void (TSymmetricAlgorithm::*)(const Byte*, std::size_t, Byte*, std::size_t,
                                                               std::size_t);
  void CheckInitialized() const;
  void InternalEncodeBuffer(Byte* P, std::size_t DataSize);
  void InternalDecodeBuffer(Byte* P, std::size_t DataSize);
  void CTRBuffer(Byte* P, std::size_t DataSize);
  void PartialCBCBlock(Byte* P, std::size_t Size);

  TTransformBlockMethod FTransformBlockMethod = nullptr;
  TCipherMode FMode = cmCBC;
  TPaddingMode FPadding = pmNone;
  TKeySizes FLegalKeySizes;
  bool FInitialized = false;
};

}  // namespace varnoth
