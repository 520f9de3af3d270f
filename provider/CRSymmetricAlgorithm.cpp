// The cipher framework: modes, IV and chain handling around a block function.
#include "provider/CRSymmetricAlgorithm.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Exceptions.h"
#include "provider/CRDECUtil.h"

namespace varnoth {

namespace {

// The installed override for random bytes; null means the system generator is used. The pointer is
// atomic, so installing it and reading it from different threads do not race.
std::atomic<TRandomBytesProc> gRandomSource{nullptr};

// getrandom may return fewer bytes than asked for, so the loop keeps advancing until Size reaches
// zero. EINTR retries the call, and any other failure throws instead of returning a short buffer.
void SystemRandomBytes(void* Buffer, std::size_t Size) {
  auto* p = static_cast<Byte*>(Buffer);
  while (Size > 0) {
    const ssize_t got = getrandom(p, Size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Exception("The system random generator is not available");
    }
    p += got;
    Size -= static_cast<std::size_t>(got);
  }
}

// N must be a multiple of 8. memcpy moves each 8-byte group through a UInt64, so neither buffer
// needs word alignment.
template <std::size_t N>
inline void XorN(Byte* d, const Byte* s) {
  for (std::size_t k = 0; k < N; k += 8) {
    UInt64 a, b;
    std::memcpy(&a, d + k, 8);
    std::memcpy(&b, s + k, 8);
    a ^= b;
    std::memcpy(d + k, &a, 8);
  }
}

// Blocks are 8, 16 or 32 bytes; fixed sizes let the compiler use whole words.
inline void XorBlock(Byte* d, const Byte* s, std::size_t n) {
  switch (n) {
    case 8: XorN<8>(d, s); break;
    case 16: XorN<16>(d, s); break;
    case 32: XorN<32>(d, s); break;
    default:
      for (std::size_t k = 0; k < n; ++k) d[k] ^= s[k];
  }
}

// Byte-wise XOR for partial tails of any length, including zero.
inline void XorBytes(Byte* d, const Byte* s, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) d[k] ^= s[k];
}

// The CTR counter: the whole block as one big-endian number.
inline void IncrementCounter(Byte* Counter, std::size_t Size) {
  // Starts at the last byte and carries leftward only while a byte wraps to zero. Example: ..00 FF
  // FF becomes ..01 00 00. A block of all FF wraps to all zero.
  for (std::size_t k = Size; k-- > 0;)
    if (++Counter[k] != 0) break;
}

}  // namespace

void SetCipherRandomSource(TRandomBytesProc Proc) { gRandomSource.store(Proc); }

// The source is read once per call, so a single request is never split between two sources.
void CipherRandomBytes(void* Buffer, std::size_t Size) {
  if (TRandomBytesProc proc = gRandomSource.load())
    proc(Buffer, Size);
  else
    SystemRandomBytes(Buffer, Size);
}

// The block size must be 4..32 bytes and a multiple of 4. FKeySize starts at the largest legal
// key, in bytes. FIntSize is the block in 32-bit words, for example 16 bytes gives 4.
TSymmetricAlgorithm::TSymmetricAlgorithm(const TContext& Context, void* User) {
  Assert(Context.BufSize > 0 && Context.BufSize <= MaxBlockSize && Context.BufSize % 4 == 0,
         "Cipher block size out of range");
  FBufSize = Context.BufSize;
  FUserSize = Context.UserSize;
  FLegalKeySizes.MinSize = Context.MinKeyBits;
  FLegalKeySizes.MaxSize = Context.MaxKeyBits;
  FLegalKeySizes.SkipSize = Context.SkipKeyBits;
  FKeySize = FLegalKeySizes.MaxSize / 8;
  FIntSize = FBufSize / 4;
  // FUser is still null at this point, so this wipes only the IV, chain and work block and clears
  // FInitialized.
  Protect();
  // The schedule area is the cipher's member, not constructed yet here.
  FUser = static_cast<Byte*>(User);
  FMode = cmCBC;
  FPadding = pmNone;
}

TSymmetricAlgorithm::~TSymmetricAlgorithm() {
  // The key schedule belongs to the cipher and is wiped by its destructor.
  FUser = nullptr;
  FUserSize = 0;
  Protect();
}

// The base reports all zero. ReportContext copies a TContext into the same three outputs for an
// override to return.
void TSymmetricAlgorithm::GetContext(Integer& BufSize, Integer& UserSize, TKeySizes& KeySizes) const {
  BufSize = 0;
  UserSize = 0;
  KeySizes.MinSize = KeySizes.MaxSize = KeySizes.SkipSize = 0;
}

void TSymmetricAlgorithm::ReportContext(const TContext& Context, Integer& BufSize, Integer& UserSize,
                                        TKeySizes& KeySizes) {
  BufSize = Context.BufSize;
  UserSize = Context.UserSize;
  KeySizes.MinSize = Context.MinKeyBits;
  KeySizes.MaxSize = Context.MaxKeyBits;
  KeySizes.SkipSize = Context.SkipKeyBits;
}

// The base block function, key setup and Init do nothing. Because the base Init never reaches
// InitEnd, a key set on the base class leaves it uninitialised.
void TSymmetricAlgorithm::Encode(Byte*, Integer) {}
void TSymmetricAlgorithm::Decode(Byte*, Integer) {}
void TSymmetricAlgorithm::Init(const Byte*, std::size_t, const Byte*) {}

// FInitialized is cleared first, so a partly wiped object can never pass CheckInitialized. The key
// schedule is wiped only once FUser has been attached.
void TSymmetricAlgorithm::Protect() {
  FInitialized = false;
  // The pattern passes only matter on media that keep old bits; the final
  // pass is the one that must not be optimised away.
  for (Byte* area : {FVector, FFeedback, FBuffer}) {
    std::memset(area, 0xAA, MaxBlockSize);
    std::memset(area, 0x55, MaxBlockSize);
    SecureZero(area, MaxBlockSize);
  }
  if (FUser != nullptr && FUserSize > 0) {
    std::memset(FUser, 0xAA, FUserSize);
    std::memset(FUser, 0x55, FUserSize);
    SecureZero(FUser, FUserSize);
  }
}

// With SkipSize 0, only MinSize is legal and MaxSize is ignored. Example: Min 128, Max 256, Skip
// 64 accepts 128, 192 and 256 but rejects 160 and 320.
bool TSymmetricAlgorithm::ValidKeySize(Integer Bits) const {
  const TKeySizes& k = FLegalKeySizes;
  if (k.SkipSize == 0) return Bits == k.MinSize;
  return Bits >= k.MinSize && Bits <= k.MaxSize && (Bits - k.MinSize) % k.SkipSize == 0;
}

// The state is wiped before the length is checked, so a rejected key leaves the cipher unkeyed.
// The 0x0FFFFFFF cap keeps Size * 8 within Integer. Example: 16 bytes is checked as 128 bits.
void TSymmetricAlgorithm::InitBegin(std::size_t Size) {
  FInitialized = false;
  Protect();
  if (Size > 0x0FFFFFFF || !ValidKeySize(static_cast<Integer>(Size * 8)))
    throw Exception(std::string("Length from Encryption key is invalid.\r\nKeysize for ") + ClassName() +
                    " must be " + std::to_string(FLegalKeySizes.MinSize / 8) + "-" +
                    std::to_string(FLegalKeySizes.MaxSize / 8) + " bytes");
}

// A null IV replaces FVector with its own encryption; if InitBegin ran first, that is the
// encryption of the zero block. SetKey passes FVector itself, which is kept as it stands. Either
// way the chain starts equal to the IV.
void TSymmetricAlgorithm::InitEnd(const Byte* IV) {
  if (IV == nullptr)
    Encode(FVector, FBufSize);
  else if (IV != FVector)
    std::memcpy(FVector, IV, FBufSize);
  std::memcpy(FFeedback, FVector, FBufSize);
  FInitialized = true;
}

void TSymmetricAlgorithm::SetKey(const TBytes& Key) { SetKey(Key.data(), Key.size()); }

void TSymmetricAlgorithm::SetKey(const Byte* Key, std::size_t Count) {
  // The length is recorded before Init, so a cipher's Init can read FKeySize.
  FKeySize = static_cast<Integer>(Count);
  Init(Key, Count, FVector);
}

TBytes TSymmetricAlgorithm::Get_IV() const { return TBytes(FVector, FVector + FBufSize); }

void TSymmetricAlgorithm::Set_IV(const TBytes& Value) {
  // An empty value is accepted silently only when the output block is one byte. A value shorter
  // than the block overwrites only the leading bytes of FVector and keeps the rest.
  if (Value.empty() && OutputBlockSize() == 1) return;
  if (Value.empty() || Value.size() > static_cast<std::size_t>(FBufSize))
    throw Exception("Invalid Initialization Vector");
  std::memcpy(FVector, Value.data(), Value.size());
  std::memcpy(FFeedback, FVector, FBufSize);
}

void TSymmetricAlgorithm::SetIV(const Byte* Value, Integer Offset, Integer Count) {
  if (Count <= 0 || Count > FBufSize || Offset < 0 || Value == nullptr)
    throw Exception("Invalid Initialization Vector");
  // Count bytes are copied from Value + Offset. Bytes of FVector beyond Count keep their old
  // contents, and the chain is then restarted from the new IV.
  std::memcpy(FVector, Value + Offset, Count);
  std::memcpy(FFeedback, FVector, FBufSize);
}

// Zeroes the whole arrays but leaves FInitialized and FBuffer unchanged.
void TSymmetricAlgorithm::ClearIV() {
  std::memset(FVector, 0, MaxBlockSize);
  std::memset(FFeedback, 0, MaxBlockSize);
}

void TSymmetricAlgorithm::Done() {
  // When the chain has moved, its last value is kept in FBuffer before the chain is reset to the
  // IV.
  if (std::memcmp(FFeedback, FVector, FBufSize) != 0) {
    std::memcpy(FBuffer, FFeedback, FBufSize);
    std::memcpy(FFeedback, FVector, FBufSize);
  }
}

void TSymmetricAlgorithm::CheckInitialized() const {
  if (!FInitialized) throw Exception(std::string(ClassName()) + " is not initialized. Set Key first");
}

void TSymmetricAlgorithm::EncodeBuffer(const Byte* Source, Byte* Dest, std::size_t DataSize) {
  EncodeBuffer(Source, 0, Dest, 0, DataSize);
}

void TSymmetricAlgorithm::EncodeBuffer(const Byte* Source, std::size_t SourceOffset, Byte* Dest,
                                       std::size_t DestOffset, std::size_t DataSize) {
  // Even an empty request checks that a key is set, so unkeyed use throws without any data.
  if (DataSize == 0) {
    CheckInitialized();
    return;
  }
  // memmove copes with overlapping source and destination; when the two are the same, nothing is
  // copied.
  if (Source + SourceOffset != Dest + DestOffset) std::memmove(Dest + DestOffset, Source + SourceOffset, DataSize);
  InternalEncodeBuffer(Dest + DestOffset, DataSize);
}

void TSymmetricAlgorithm::DecodeBuffer(const Byte* Source, Byte* Dest, std::size_t DataSize) {
  DecodeBuffer(Source, 0, Dest, 0, DataSize);
}

void TSymmetricAlgorithm::DecodeBuffer(const Byte* Source, std::size_t SourceOffset, Byte* Dest,
                                       std::size_t DestOffset, std::size_t DataSize) {
  if (DataSize == 0) {
    CheckInitialized();
    return;
  }
  if (Source + SourceOffset != Dest + DestOffset) std::memmove(Dest + DestOffset, Source + SourceOffset, DataSize);
  InternalDecodeBuffer(Dest + DestOffset, DataSize);
}

void TSymmetricAlgorithm::CodeBuffer(Byte* Buffer, std::size_t BufferSize) {
  EncodeBuffer(Buffer, Buffer, BufferSize);
  Done();
}

// A tail of r bytes is XORed with the encryption of the chain value in both
// directions, so any length round-trips and the chain stays in step.
void TSymmetricAlgorithm::PartialCBCBlock(Byte* P, std::size_t Size) {
  std::memcpy(FBuffer, FFeedback, FBufSize);
  Encode(FBuffer, FBufSize);
  XorBytes(P, FBuffer, Size);
  // The keystream is folded into the chain, so a later call does not reuse the same pad. Encode
  // and decode both reach this point with the chain equal to the last ciphertext block. Example:
  // 20 bytes with a 16-byte block gives one CBC block and a 4-byte tail.
  XorBlock(FFeedback, FBuffer, FBufSize);
}

void TSymmetricAlgorithm::EncodeECB(Byte* P, std::size_t Blocks) {
  for (; Blocks > 0; --Blocks, P += FBufSize) Encode(P, FBufSize);
}

void TSymmetricAlgorithm::DecodeECB(Byte* P, std::size_t Blocks) {
  for (; Blocks > 0; --Blocks, P += FBufSize) Decode(P, FBufSize);
}

void TSymmetricAlgorithm::EncodeCBC(Byte* P, std::size_t Blocks) {
  // Without this return, the final memcpy would copy FFeedback onto itself, which overlapping
  // memcpy does not allow.
  if (Blocks == 0) return;
  const std::size_t B = FBufSize;
  // chain points at the previous ciphertext block in place, so each block needs no copy. The chain
  // is written back only once, at the end.
  const Byte* chain = FFeedback;
  for (; Blocks > 0; --Blocks, P += B) {
    XorBlock(P, chain, B);
    Encode(P, FBufSize);
    chain = P;
  }
  std::memcpy(FFeedback, chain, B);
}

void TSymmetricAlgorithm::DecodeCBC(Byte* P, std::size_t Blocks) {
  const std::size_t B = FBufSize;
  alignas(16) Byte saved[MaxBlockSize];
  for (; Blocks > 0; --Blocks, P += B) {
    // Decode overwrites P in place, so the ciphertext is saved first to become the next block's
    // chain.
    std::memcpy(saved, P, B);
    Decode(P, FBufSize);
    XorBlock(P, FFeedback, B);
    std::memcpy(FFeedback, saved, B);
  }
}

void TSymmetricAlgorithm::EncodeCTR(Byte* P, std::size_t Blocks) {
  const std::size_t B = FBufSize;
  for (; Blocks > 0; --Blocks, P += B) {
    // FVector holds the counter and only an encrypted copy is XORed in, so FFeedback is not used
    // in CTR mode.
    std::memcpy(FBuffer, FVector, B);
    Encode(FBuffer, FBufSize);
    XorBlock(P, FBuffer, B);
    IncrementCounter(FVector, B);
  }
}

void TSymmetricAlgorithm::CTRBuffer(Byte* P, std::size_t DataSize) {
  const std::size_t B = FBufSize;
  const std::size_t whole = DataSize / B;
  EncodeCTR(P, whole);
  // The tail uses up a whole counter value and discards the unused pad bytes. Example: 20 bytes
  // with a 16-byte block uses one block and 4 tail bytes, and the counter advances by 2. CTR is
  // its own inverse, so decoding takes the same path.
  if (const std::size_t r = DataSize % B; r != 0) {
    std::memcpy(FBuffer, FVector, B);
    Encode(FBuffer, FBufSize);
    XorBytes(P + whole * B, FBuffer, r);
    IncrementCounter(FVector, B);
  }
}

void TSymmetricAlgorithm::InternalEncodeBuffer(Byte* P, std::size_t DataSize) {
  CheckInitialized();
  const std::size_t B = FBufSize;
  const std::size_t whole = DataSize / B;
  const std::size_t r = DataSize % B;
  switch (FMode) {
    case cmECB:
      // A partial block has no reversible treatment in ECB: refuse it.
      if (r != 0) throw Exception(std::string(ClassName()) + ": data size must be a multiple of the block size in ECB mode");
      EncodeECB(P, whole);
      break;
    case cmCBC:
      EncodeCBC(P, whole);
      if (r != 0) PartialCBCBlock(P + whole * B, r);
      break;
    case cmCTR:
      CTRBuffer(P, DataSize);
      break;
  }
}

void TSymmetricAlgorithm::InternalDecodeBuffer(Byte* P, std::size_t DataSize) {
  CheckInitialized();
  const std::size_t B = FBufSize;
  const std::size_t whole = DataSize / B;
  const std::size_t r = DataSize % B;
  switch (FMode) {
    case cmECB:
      if (r != 0) throw Exception(std::string(ClassName()) + ": data size must be a multiple of the block size in ECB mode");
      DecodeECB(P, whole);
      break;
    case cmCBC:
      DecodeCBC(P, whole);
      if (r != 0) PartialCBCBlock(P + whole * B, r);
      break;
    case cmCTR:
      CTRBuffer(P, DataSize);
      break;
  }
}

ICryptoTransform* TSymmetricAlgorithm::CreateEncryptor() {
  // The cast selects the five-argument overload. The object is its own transform, and the most
  // recent Create call sets the direction for every TransformBlock.
  FTransformBlockMethod = static_cast<TTransformBlockMethod>(&TSymmetricAlgorithm::EncodeBuffer);
  return this;
}

ICryptoTransform* TSymmetricAlgorithm::CreateDecryptor() {
  FTransformBlockMethod = static_cast<TTransformBlockMethod>(&TSymmetricAlgorithm::DecodeBuffer);
  return this;
}

void TSymmetricAlgorithm::TransformBlock(Byte* Data, Integer Offset, Integer Count) {
  Assert(FTransformBlockMethod != nullptr, "Create an encryptor or decryptor first");
  Assert(Offset >= 0 && Count >= 0, "Negative offset or count");
  (this->*FTransformBlockMethod)(Data, Offset, Data, Offset, Count);
}

Integer TSymmetricAlgorithm::TransformBlock(const Byte* InputBuffer, Integer InputOffset, Integer InputCount,
                                            Byte* OutputBuffer, Integer OutputOffset) {
  Assert(FTransformBlockMethod != nullptr, "Create an encryptor or decryptor first");
  Assert(InputOffset >= 0 && InputCount >= 0 && OutputOffset >= 0, "Negative offset or count");
  (this->*FTransformBlockMethod)(InputBuffer, InputOffset, OutputBuffer, OutputOffset, InputCount);
  // The output has the same length as the input, so the input count is also the count written.
  return InputCount;
}

void TSymmetricAlgorithm::TransformFinalBlock(Byte* InputBuffer, Integer InputOffset, Integer InputCount) {
  // Identical to an in-place block; FPadding is not consulted anywhere in this path.
  TransformBlock(InputBuffer, InputOffset, InputCount);
}

void TSymmetricAlgorithm::GenerateKey() {
  Byte key[256];
  // Keys are capped at 256 bytes. SetKey then passes the length on to Init, which applies the
  // cipher's own length check.
  const std::size_t n = static_cast<std::size_t>(FKeySize) <= sizeof key ? FKeySize : sizeof key;
  CipherRandomBytes(key, n);
  SetKey(key, n);
  SecureZero(key, sizeof key);
}

void TSymmetricAlgorithm::GenerateIV() {
  Byte iv[MaxBlockSize];
  CipherRandomBytes(iv, FBufSize);
  // Going through SetIV also restarts the chain from the new IV.
  SetIV(iv, 0, FBufSize);
}

}  // namespace varnoth
