// The concrete ciphers of the framework: Blowfish, AES (as Rijndael), DES,
// Triple DES (EDE), CAST-128 and RC4. Each supplies only its block function
// and key schedule; modes, IV and chaining live in TSymmetricAlgorithm.
#pragma once

#include "provider/CRCpuCrypto.h"
#include "provider/CRSymmetricAlgorithm.h"

namespace varnoth {

class TCipher_Blowfish : public TSymmetricAlgorithm {
 public:
  TCipher_Blowfish();
  ~TCipher_Blowfish() override;
  const char* ClassName() const override { return "TCipher_Blowfish"; }

 protected:
  void GetContext(Integer& BufSize, Integer& UserSize, TKeySizes& KeySizes) const override;
  void Encode(Byte* Data, Integer Count) override;
  void Decode(Byte* Data, Integer Count) override;
  void Init(const Byte* Key, std::size_t Size, const Byte* IV) override;

 private:
  struct TKey {
    LongWord P[18];
    LongWord S[4][256];
  };
  TKey FKey{};
};

class TCipher_Rijndael : public TSymmetricAlgorithm {
 public:
  TCipher_Rijndael();
  explicit TCipher_Rijndael(TCryptoCode Code);
  ~TCipher_Rijndael() override;
  const char* ClassName() const override { return "TCipher_Rijndael"; }
  Integer Rounds() const { return FRounds; }
  // True when the rounds run on the CPU's AES instructions.
  bool UsesCpuInstructions() const { return FCpu; }

 protected:
  void GetContext(Integer& BufSize, Integer& UserSize, TKeySizes& KeySizes) const override;
  void Encode(Byte* Data, Integer Count) override;
  void Decode(Byte* Data, Integer Count) override;
  void Init(const Byte* Key, std::size_t Size, const Byte* IV) override;
  void EncodeECB(Byte* P, std::size_t Blocks) override;
  void DecodeECB(Byte* P, std::size_t Blocks) override;
  void EncodeCBC(Byte* P, std::size_t Blocks) override;
  void DecodeCBC(Byte* P, std::size_t Blocks) override;
  void EncodeCTR(Byte* P, std::size_t Blocks) override;

 private:
  // Round-key words as numbers for the portable code; in byte order (the
  // layout the instructions load) when FCpu.
  struct TKey {
    LongWord Enc[60];
    LongWord Dec[60];
  };
  const Byte* EncKeys() const { return reinterpret_cast<const Byte*>(FKey.Enc); }
  const Byte* DecKeys() const { return reinterpret_cast<const Byte*>(FKey.Dec); }

  TKey FKey{};
  Integer FRounds = 0;
  bool FCpu = false;
};

class TCipher_1DES : public TSymmetricAlgorithm {
 public:
  TCipher_1DES();
  ~TCipher_1DES() override;
  const char* ClassName() const override { return "TCipher_1DES"; }

 protected:
  TCipher_1DES(const TContext& Context);
  void GetContext(Integer& BufSize, Integer& UserSize, TKeySizes& KeySizes) const override;
  void Encode(Byte* Data, Integer Count) override;
  void Decode(Byte* Data, Integer Count) override;
  void Init(const Byte* Key, std::size_t Size, const Byte* IV) override;

  // 16 rounds of two words each; DES uses the first two, Triple DES all six.
  LongWord FKeys[6][32]{};
};

class TCipher_3DES : public TCipher_1DES {
 public:
  TCipher_3DES();
  ~TCipher_3DES() override;
  const char* ClassName() const override { return "TCipher_3DES"; }

 protected:
  void GetContext(Integer& BufSize, Integer& UserSize, TKeySizes& KeySizes) const override;
  void Encode(Byte* Data, Integer Count) override;
  void Decode(Byte* Data, Integer Count) override;
  void Init(const Byte* Key, std::size_t Size, const Byte* IV) override;
};

class TCipher_Cast128 : public TSymmetricAlgorithm {
 public:
  TCipher_Cast128();
  ~TCipher_Cast128() override;
  const char* ClassName() const override { return "TCipher_Cast128"; }
  Byte Rounds() const { return FRounds; }

 protected:
  void GetContext(Integer& BufSize, Integer& UserSize, TKeySizes& KeySizes) const override;
  void Encode(Byte* Data, Integer Count) override;
  void Decode(Byte* Data, Integer Count) override;
  void Init(const Byte* Key, std::size_t Size, const Byte* IV) override;

 private:
  struct TKey {
    LongWord Km[16];
    LongWord Kr[16];
  };
  TKey FKey{};
  Byte FRounds = 0;
};

// RC4 behind the block framework: blocks of 32 bytes, so in CBC mode each
// block is XORed with the chain before the key stream is applied.
class TCipher_RC4 : public TSymmetricAlgorithm {
 public:
  TCipher_RC4();
  ~TCipher_RC4() override;
  const char* ClassName() const override { return "TCipher_RC4"; }
  // Also restarts the key stream.
  void Done() override;
  Integer Get_OutputBlockSize() const override { return 1; }

 protected:
  void GetContext(Integer& BufSize, Integer& UserSize, TKeySizes& KeySizes) const override;
  void Encode(Byte* Data, Integer Count) override;
  void Decode(Byte* Data, Integer Count) override;
  void Init(const Byte* Key, std::size_t Size, const Byte* IV) override;

 private:
  struct TKey {
    Byte S[256];      // working state
    Byte Saved[256];  // state right after keying
  };
  TKey FKey{};
  Byte FI = 0, FJ = 0, FSI = 0, FSJ = 0;
};

}  // namespace varnoth
