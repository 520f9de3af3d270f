// The field-value encryptor: turns one field value into the self-describing
// stored form (tag, IV half, CBC body with marker, length, plaintext and fill,
// plaintext hash in clear) and back. Decryption works in place in the
// caller's buffer, hexadecimal text or blob pieces and allocates nothing.
#pragma once

#include <functional>
#include <memory>

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"
#include "platform/Variant.h"
#include "provider/CRHash.h"
#include "provider/CRSymmetricAlgorithm.h"

namespace varnoth {

enum TCREncryptionAlgorithm : Byte {
  eaTripleDES = 0,
  eaBlowfish = 1,
  eaAES128 = 2,
  eaAES192 = 3,
  eaAES256 = 4,
  eaCast128 = 5,
  eaRC4 = 6
};
enum TCRHashAlgorithm : Byte { haSHA1 = 0, haMD5 = 1 };
enum TCREncDataHeader : Byte { ehTagAndHash = 0, ehTag = 1, ehNone = 2 };
enum TCRInvalidHashAction : Byte { ihFail = 0, ihSkipData = 1, ihIgnoreError = 2 };

constexpr Integer KEY_GUID_LEN = 16;
constexpr Integer IV_LEN = 8;
constexpr Integer INTERNAL_HEADER_LEN = 8;  // marker and plaintext length
constexpr Integer BUG_HASH_LENGTH = 2;
extern const Byte KEY_GUID[KEY_GUID_LEN];
extern const Byte* const PKEY_GUID;

// When set, values written with a 2-byte hash by old releases are accepted too.
extern bool IgnoreInvalidHashLength;

VARNOTH_EXCEPTION(EInvalidEncData, Exception);
VARNOTH_EXCEPTION(EInvalidHash, Exception);

// The method pointers that record sets and parameters hold. Size is in the
// column's units: characters for text, bytes otherwise; for dtBlob, Data is
// the TBlob itself. On entry to a decryptor Size is the room at Data: text
// ends at its first zero or there, and nothing beyond it is read.
using TBytesEncryptor = std::function<TBytes(const void* Data, Cardinal& Size)>;
using TEncryptor = std::function<Variant(const void* Data, Word DataType, Cardinal& Size)>;
using TDecryptor = std::function<bool(void* Data, Word DataType, Cardinal& Size)>;

class TCREncryptor : public TComponent {
 public:
  explicit TCREncryptor(TComponent* Owner);
  ~TCREncryptor() override;

  TCREncDataHeader DataHeader() const { return FDataHeader; }
  void SetDataHeader(TCREncDataHeader Value) { FDataHeader = Value; }
  TCREncryptionAlgorithm EncryptionAlgorithm() const { return FEncryptionAlgorithm; }
  void SetEncryptionAlgorithm(TCREncryptionAlgorithm Value);
  TCRHashAlgorithm HashAlgorithm() const { return FHashAlgorithm; }
  void SetHashAlgorithm(TCRHashAlgorithm Value) { FHashAlgorithm = Value; }
  TCRInvalidHashAction InvalidHashAction() const { return FInvalidHashAction; }
  void SetInvalidHashAction(TCRInvalidHashAction Value) { FInvalidHashAction = Value; }
  const WideString& Password() const { return FPassword; }
  void SetPassword(const WideString& Value);

  void SetKey(const void* Key, Cardinal Count);
  void SetKey(const TBytes& Key, Integer Offset, Integer Count);

  TBytes EncryptBytes(const void* Data, Cardinal& Size);
  Variant Encrypt(const void* Data, Word DataType, Cardinal& Size);
  bool Decrypt(void* Data, Word DataType, Cardinal& Size);

 protected:
  void Password2Key();
  void CheckEncryptor();

 private:
  struct TPieceCursor;

  void FreeEncryptor();
  Integer HashLength() const;
  void SetValueIV(const Byte* IVHalf);
  // Decrypts the first min(M, B) enciphered bytes into FTmpBuffer and returns
  // the stored plaintext length; the 2-byte-hash retry lives here too.
  Cardinal DecodeFirstBlock(const Byte* Header, const TPieceCursor* Pieces, Cardinal& M, Integer& H);
  bool CheckHash(const Byte* Stored, Integer H, const Byte* Data, Cardinal N, Cardinal& Size);
  bool HashMismatch(Cardinal N, Cardinal& Size);
  bool DecryptNone(void* Data, Word DataType, Cardinal& Size);
  bool DecryptBlob(class TBlob* Blob, Cardinal& Size);
  void DecodePieces(TPieceCursor& Cursor, UInt64 Count);

  TCREncDataHeader FDataHeader = ehTagAndHash;
  TCREncryptionAlgorithm FEncryptionAlgorithm = eaBlowfish;
  TCRHashAlgorithm FHashAlgorithm = haSHA1;
  TCRInvalidHashAction FInvalidHashAction = ihFail;
  std::unique_ptr<TSymmetricAlgorithm> FEncryptor;
  std::unique_ptr<THash_SHA1> FHashSHA1;
  std::unique_ptr<THash_MD5> FHashMD5;
  THashAlgorithm* FHash = nullptr;
  WideString FPassword;
  TBytes FKeyFromPassword;
  TBytes FKey;
  alignas(16) Byte FTmpBuffer[TSymmetricAlgorithm::MaxBlockSize] = {};
};

class TCREncryptorUtils {
 public:
  static TBytesEncryptor BytesEncryptor(TCREncryptor* Obj);
  static TEncryptor Encryptor(TCREncryptor* Obj);
  static TDecryptor Decryptor(TCREncryptor* Obj);
};

}  // namespace varnoth
