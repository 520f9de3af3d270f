// Field-value encryption. Sizes read from stored values are checked against
// the bytes actually given before anything is read or written, and size
// arithmetic is done in 64 bits so that no corrupt length can wrap.
#include "provider/CREncryption.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/MemDataBlob.h"
#include "core/MemDataTypes.h"
#include "core/MemUtils.h"
#include "provider/CRCipher.h"
#include "provider/CRDECUtil.h"
#include "provider/CRRNG.h"

namespace varnoth {

// The tag that opens every tagged value. Decrypt returns false and leaves a value alone when its
// start (or, for strings, its first 32 hex digits) differs from it.
const Byte KEY_GUID[KEY_GUID_LEN] = {0x3E, 0x91, 0x0A, 0xD7, 0x58, 0xC2, 0x6B, 0x14,
                                     0xF0, 0x8D, 0x27, 0xB5, 0x49, 0xE3, 0xA6, 0x1C};
const Byte* const PKEY_GUID = KEY_GUID;
// When set, values stored with a BUG_HASH_LENGTH-byte hash are accepted too: by the size checks,
// by a second attempt in DecodeFirstBlock and by the shorter comparison in CheckHash.
bool IgnoreInvalidHashLength = false;

namespace {

// The tag and the stored IV bytes, both kept unencrypted ahead of the ciphertext.
constexpr Integer kHeaderLen = KEY_GUID_LEN + IV_LEN;  // clear part before the body
// Adding the encrypted marker and length words gives the smallest tagged value without a hash.
constexpr Integer kMinTagged = kHeaderLen + INTERNAL_HEADER_LEN;
// Written as the first word of the encrypted internal header, just before the value length.
constexpr LongWord kMarker = 0xBAADF00D;

// Key bytes taken from the password, in enumeration order.
constexpr Integer kPasswordKeyLen[] = {24, 32, 16, 24, 32, 16, 32};

const char kKeyInvalid[] = "Key is invalid. Set Key or Password first";
const char kInvalidSize[] = "Invalid encrypted data size";
const char kInvalidData[] = "Encrypted data is corrupt - Invalid encrypted data";
const char kInvalidHash[] = "Encrypted data is corrupt - Invalid hash";

// Raised for any data type other than string, wide string and bytes (blobs are handled by Decrypt
// before this point).
[[noreturn]] void RaiseBadType(Word DataType) {
  throw Exception("Data type cannot be encrypted: " + std::to_string(DataType));
}

// Little-endian whatever the host order, so stored lengths read back the same on any machine.
void PutLE32(Byte* P, LongWord V) {
  P[0] = Byte(V);
  P[1] = Byte(V >> 8);
  P[2] = Byte(V >> 16);
  P[3] = Byte(V >> 24);
}

LongWord GetLE32(const Byte* P) {
  return LongWord(P[0]) | LongWord(P[1]) << 8 | LongWord(P[2]) << 16 | LongWord(P[3]) << 24;
}

// The hash API counts in Integer; values may be longer.
void HashUpdate(THashAlgorithm& Hash, const Byte* Data, UInt64 Count) {
  // Feeds at most 2^30 bytes per call so each part fits an Integer; 3*2^30 + 5 bytes take four
  // calls, the last one of 5 bytes.
  while (Count > 0) {
    const Integer part = Count > UInt64(1) << 30 ? Integer(1) << 30 : Integer(Count);
    Hash.TransformBlock(Data, 0, part);
    Data += part;
    Count -= UInt64(part);
  }
}

// Length of text that ends at its first zero or at Capacity.
Cardinal BoundedStrLenA(const char* Text, Cardinal Capacity) {
  // memchr stops at Capacity, so a text with no terminator is not read past the given size.
  const void* zero = std::memchr(Text, 0, Capacity);
  return zero ? Cardinal(static_cast<const char*>(zero) - Text) : Capacity;
}

Cardinal BoundedStrLenW(const WideChar* Text, Cardinal Capacity) {
  Cardinal n = 0;
  while (n < Capacity && Text[n] != 0) ++n;
  return n;
}

}  // namespace

// A position in a blob's piece chain. Piece fields are packed, so they are
// read by value; a used length outside 0..capacity counts as the nearer bound.
struct TCREncryptor::TPieceCursor {
  // Null once the cursor has run off the end of the chain.
  TPieceHeader* Piece = nullptr;
  Integer Offset = 0;

  // Used -5 counts as 0; Used 100 in a piece of Size 64 counts as 64.
  static Integer UsedOf(const TPieceHeader* P) {
    const Integer used = P->Used, size = P->Size;
    if (used < 0) return 0;
    return size >= 0 && used > size ? size : used;
  }
  // Moves past exhausted pieces; false at the end of the chain.
  bool Settle() {
    while (Piece && Offset >= UsedOf(Piece)) {
      Piece = Piece->Next;
      Offset = 0;
    }
    return Piece != nullptr;
  }
  Integer Avail() const { return UsedOf(Piece) - Offset; }
  Byte* Here() const { return PieceData(Piece) + Offset; }

  // Copies Count bytes across piece boundaries and advances the cursor. It returns false when the
  // chain ends first, possibly after copying part; a null Dest only advances.
  bool Gather(Byte* Dest, UInt64 Count) {
    while (Count > 0) {
      if (!Settle()) return false;
      const UInt64 k = std::min<UInt64>(Count, UInt64(Avail()));
      if (Dest) {
        std::memcpy(Dest, Here(), k);
        Dest += k;
      }
      Offset += Integer(k);
      Count -= k;
    }
    return true;
  }
  bool Skip(UInt64 Count) { return Gather(nullptr, Count); }
  // Writes back into the same pieces that Gather read, so a cursor copied before a Gather puts
  // changed bytes back in place.
  bool Scatter(const Byte* Source, UInt64 Count) {
    while (Count > 0) {
      if (!Settle()) return false;
      const UInt64 k = std::min<UInt64>(Count, UInt64(Avail()));
      std::memcpy(Here(), Source, k);
      Source += k;
      Offset += Integer(k);
      Count -= k;
    }
    return true;
  }
};

// Calls SharedRandom and ignores its result, so whatever it sets up happens at construction rather
// than on the first encryption.
TCREncryptor::TCREncryptor(TComponent* Owner)
    : TComponent(Owner), FHashSHA1(std::make_unique<THash_SHA1>()), FHashMD5(std::make_unique<THash_MD5>()) {
  SharedRandom();
}

// Wipes every copy of key material this object holds before the containers release it.
TCREncryptor::~TCREncryptor() {
  FreeEncryptor();
  SecureZero(FKey.data(), FKey.size());
  SecureZero(FKeyFromPassword.data(), FKeyFromPassword.size());
  SecureZero(FPassword.data(), FPassword.size() * sizeof(WideChar));
  SecureZero(FTmpBuffer, sizeof FTmpBuffer);
}

void TCREncryptor::FreeEncryptor() { FEncryptor.reset(); }

// Drops the cipher so that the next CheckEncryptor builds one of the new kind.
void TCREncryptor::SetEncryptionAlgorithm(TCREncryptionAlgorithm Value) {
  if (Value == FEncryptionAlgorithm) return;
  FEncryptionAlgorithm = Value;
  FreeEncryptor();
}

// A password replaces any explicit key. An empty password leaves no key at all, so the
// CheckEncryptor call at the end throws kKeyInvalid, after FPassword has already changed.
void TCREncryptor::SetPassword(const WideString& Value) {
  if (Value == FPassword) return;
  SecureZero(FPassword.data(), FPassword.size() * sizeof(WideChar));
  FPassword = Value;
  SecureZero(FKey.data(), FKey.size());
  FKey.clear();
  if (!FPassword.empty()) Password2Key();
  FreeEncryptor();
  CheckEncryptor();
}

// An explicit key clears the password, and Count 0 likewise ends in kKeyInvalid from
// CheckEncryptor.
void TCREncryptor::SetKey(const void* Key, Cardinal Count) {
  Assert(Key != nullptr || Count == 0, "CREncryption: key is nil");
  SecureZero(FKey.data(), FKey.size());
  FKey.assign(static_cast<const Byte*>(Key), static_cast<const Byte*>(Key) + Count);
  SecureZero(FPassword.data(), FPassword.size() * sizeof(WideChar));
  FPassword.clear();
  FreeEncryptor();
  CheckEncryptor();
}

// The range is checked in 64 bits, so a large Offset plus Count cannot wrap past the array size.
void TCREncryptor::SetKey(const TBytes& Key, Integer Offset, Integer Count) {
  Assert(Offset >= 0 && Count >= 0 && UInt64(Offset) + UInt64(Count) <= Key.size(),
         "CREncryption: key range outside the array");
  SetKey(Key.data() + Offset, Cardinal(Count));
}

// Builds 36 key bytes: the 20-byte SHA-1 then the 16-byte MD5 of the password's UTF-16LE bytes.
// kPasswordKeyLen then takes a prefix of up to 32 bytes.
void TCREncryptor::Password2Key() {
  // UTF-16LE whatever the host order.
  TBytes bytes(FPassword.size() * 2);
  for (std::size_t i = 0; i < FPassword.size(); ++i) {
    bytes[2 * i] = Byte(FPassword[i]);
    bytes[2 * i + 1] = Byte(FPassword[i] >> 8);
  }
  FHashSHA1->Initialize();
  FHashMD5->Initialize();
  SecureZero(FKeyFromPassword.data(), FKeyFromPassword.size());
  FKeyFromPassword.resize(36);
  const TBytes& sha = FHashSHA1->ComputeHash(bytes.data(), 0, Integer(bytes.size()));
  std::memcpy(FKeyFromPassword.data(), sha.data(), 20);
  const TBytes& md5 = FHashMD5->ComputeHash(bytes.data(), 0, Integer(bytes.size()));
  std::memcpy(FKeyFromPassword.data() + 20, md5.data(), 16);
  SecureZero(bytes.data(), bytes.size());
}

// Must run before each value, because it selects FHash and builds the cipher lazily in CBC mode.
// It keys that cipher only when it is uninitialised, except RC4, which it keys every time.
void TCREncryptor::CheckEncryptor() {
  switch (FHashAlgorithm) {
    case haSHA1: FHash = FHashSHA1.get(); break;
    case haMD5: FHash = FHashMD5.get(); break;
    default: Assert(false, "CREncryption: invalid hash algorithm");
  }
  if (FDataHeader > ehNone || FInvalidHashAction > ihIgnoreError) Assert(false, "CREncryption: invalid setting");
  if (!FEncryptor) {
    switch (FEncryptionAlgorithm) {
      case eaTripleDES: FEncryptor = std::make_unique<TCipher_3DES>(); break;
      case eaBlowfish: FEncryptor = std::make_unique<TCipher_Blowfish>(); break;
      case eaAES128:
      case eaAES192:
      case eaAES256: FEncryptor = std::make_unique<TCipher_Rijndael>(); break;
      case eaCast128: FEncryptor = std::make_unique<TCipher_Cast128>(); break;
      case eaRC4: FEncryptor = std::make_unique<TCipher_RC4>(); break;
      default: Assert(false, "CREncryption: invalid encryption algorithm");
    }
    FEncryptor->SetMode(cmCBC);
  }
  // RC4 is keyed again for every value so each starts a fresh key stream.
  if (!FEncryptor->Initialized() || FEncryptionAlgorithm == eaRC4) {
    // An explicit key takes precedence; the password-derived key is used only when FKey is empty.
    if (!FKey.empty()) {
      FEncryptor->SetKey(FKey.data(), FKey.size());
    } else if (FPassword.empty()) {
      throw Exception(kKeyInvalid);
    } else {
      if (FKeyFromPassword.size() < 32) Assert(false, "CREncryption: password key too short");
      FEncryptor->SetKey(FKeyFromPassword.data(), std::size_t(kPasswordKeyLen[FEncryptionAlgorithm]));
    }
  }
}

// Only ehTagAndHash stores a hash, so the other header modes add 0 bytes.
Integer TCREncryptor::HashLength() const { return FDataHeader == ehTagAndHash ? FHash->GetHashSize() : 0; }

// IV = the stored 8 bytes, then zeros up to the block size.
void TCREncryptor::SetValueIV(const Byte* IVHalf) {
  // With a 16-byte block the IV is the 8 stored bytes then 8 zeros; with an 8-byte block it is
  // just the stored bytes.
  Byte iv[TSymmetricAlgorithm::MaxBlockSize] = {};
  std::memcpy(iv, IVHalf, IV_LEN);
  FEncryptor->SetIV(iv, 0, FEncryptor->BlockSize());
}

// Layout: tag, IV bytes, then L bytes. Of these, the first L - H are encrypted (marker, length,
// value, random fill) and the last H are the hash of the value alone, left unencrypted.
TBytes TCREncryptor::EncryptBytes(const void* Data, Cardinal& Size) {
  CheckEncryptor();
  // Assert builds its message even when the check holds; per-value checks
  // call it only on failure.
  if (Data == nullptr && Size != 0) Assert(false, "CREncryption: data is nil");
  const Byte* src = static_cast<const Byte*>(Data);
  const UInt64 n = Size;
  // No header: the output has the input's length with a cleared IV, Size stays as given, and an
  // empty value gives an empty result.
  if (FDataHeader == ehNone) {
    if (n == 0) return {};
    TBytes result(src, src + n);
    FEncryptor->ClearIV();
    FEncryptor->EncodeBuffer(result.data(), result.data(), result.size());
    return result;
  }
  const UInt64 H = UInt64(HashLength());
  const UInt64 B = UInt64(FEncryptor->BlockSize());
  // The +1 keeps the fill at 1..B bytes. With n 5, H 20 and B 16, L is 16*(33/16+1) = 48 and the
  // fill is 48-20-5-8 = 15 bytes; total is 24 + 48 = 72.
  const UInt64 L = B * ((n + H + INTERNAL_HEADER_LEN) / B + 1);
  const UInt64 total = kHeaderLen + L;
  // Size is a Cardinal, so a total that would not fit 32 bits is refused rather than truncated.
  if (total > UINT32_MAX) throw Exception(kInvalidSize);

  TBytes result(total);
  Byte* p = result.data();
  std::memcpy(p, KEY_GUID, KEY_GUID_LEN);
  TScRandomLFSR& random = SharedRandom();
  // A fresh random IV per value means equal plaintexts encrypt differently.
  random.Random(p + KEY_GUID_LEN, IV_LEN);
  SetValueIV(p + KEY_GUID_LEN);
  PutLE32(p + kHeaderLen, kMarker);
  PutLE32(p + kHeaderLen + 4, LongWord(n));
  if (n > 0) std::memcpy(p + kMinTagged, src, n);
  random.Random(p + kMinTagged + n, Integer(L - H - n - INTERNAL_HEADER_LEN));
  // Hashes only the n value bytes, and re-initialises FHash afterwards so no state carries into
  // the next value.
  if (H > 0) {
    FHash->Initialize();
    HashUpdate(*FHash, src, n);
    FHash->TransformFinalBlock(nullptr, 0, 0);
    std::memcpy(p + kHeaderLen + L - H, FHash->Hash().data(), H);
    FHash->Initialize();
  }
  FEncryptor->EncodeBuffer(p + kHeaderLen, p + kHeaderLen, L - H);
  // Size becomes the stored length, 72 in the example above.
  Size = Cardinal(total);
  return result;
}

// Strings hold the bytes as hex, so 72 bytes become 144 characters. Any other type throws only
// after the encryption has run.
Variant TCREncryptor::Encrypt(const void* Data, Word DataType, Cardinal& Size) {
  TBytes bytes = EncryptBytes(Data, Size);
  switch (DataType) {
    case dtString: {
      // Keeps the doubled length within an Integer for BinToHexA.
      if (bytes.size() > INT_MAX / 2) throw Exception(kInvalidSize);
      AnsiString text(bytes.size() * 2, '\0');
      BinToHexA(bytes.data(), text.data(), Integer(bytes.size()));
      Size = Cardinal(text.size());
      return Variant(text);
    }
    case dtWideString: {
      if (bytes.size() > INT_MAX / 2) throw Exception(kInvalidSize);
      WideString text(bytes.size() * 2, u'\0');
      BinToHexW(bytes.data(), text.data(), Integer(bytes.size()));
      Size = Cardinal(text.size());
      return Variant(text);
    }
    case dtBytes:
      return Variant(std::move(bytes));
    default:
      RaiseBadType(DataType);
  }
}

// ihSkipData reports the value as absent (Size 0, false); ihIgnoreError keeps the N decrypted
// bytes and returns true; ihFail throws.
bool TCREncryptor::HashMismatch(Cardinal N, Cardinal& Size) {
  switch (FInvalidHashAction) {
    case ihSkipData:
      Size = 0;
      return false;
    case ihIgnoreError:
      Size = N;
      return true;
    case ihFail:
      throw EInvalidHash(kInvalidHash);
    default:
      Assert(false, "CREncryption: invalid hash action");
      return false;
  }
}

// Stored: the H hash bytes kept with the value (they end the value).
bool TCREncryptor::CheckHash(const Byte* Stored, Integer H, const Byte* Data, Cardinal N, Cardinal& Size) {
  // The full H-byte comparison comes first. With the switch on, the last BUG_HASH_LENGTH stored
  // bytes may instead match the first BUG_HASH_LENGTH bytes of the computed hash.
  FHash->Initialize();
  HashUpdate(*FHash, Data, N);
  FHash->TransformFinalBlock(nullptr, 0, 0);
  const Byte* computed = FHash->Hash().data();
  FHash->Initialize();
  if (ConstantTimeEqual(Stored, computed, std::size_t(H)) ||
      (IgnoreInvalidHashLength && H >= BUG_HASH_LENGTH &&
       ConstantTimeEqual(Stored + H - BUG_HASH_LENGTH, computed, BUG_HASH_LENGTH))) {
    Size = N;
    return true;
  }
  return HashMismatch(N, Size);
}

// Decrypts the first min(M, B) body bytes into FTmpBuffer and returns the stored length n once n +
// 8 fits in M. M and H come back changed when the second, short-hash reading was used.
Cardinal TCREncryptor::DecodeFirstBlock(const Byte* Header, const TPieceCursor* Pieces, Cardinal& M, Integer& H) {
  // Pieces != nullptr: the body starts at that cursor (a blob); else right
  // after Header in the same buffer.
  const Cardinal B = Cardinal(FEncryptor->BlockSize());
  for (int attempt = 0;; ++attempt) {
    const Cardinal first = std::min(M, B);
    if (Pieces) {
      // Reads through a copy, so the caller's cursor stays at the body start for the later
      // Scatter.
      TPieceCursor c = *Pieces;
      if (!c.Gather(FTmpBuffer, first)) throw EInvalidEncData(kInvalidData);
    } else {
      std::memcpy(FTmpBuffer, Header + kHeaderLen, first);
    }
    FEncryptor->DecodeBuffer(FTmpBuffer, FTmpBuffer, first);
    const Cardinal n = GetLE32(FTmpBuffer + 4);
    if (UInt64(n) + INTERNAL_HEADER_LEN <= UInt64(M)) return n;
    // Old releases stored a 2-byte hash; with the switch on, read the value
    // that way once more, from a fresh key stream and IV.
    if (!IgnoreInvalidHashLength || attempt > 0) throw EInvalidEncData(kInvalidData);
    // The bytes once taken for the H-byte hash now count as encrypted body, so M grows by H -
    // BUG_HASH_LENGTH.
    const UInt64 m2 = UInt64(M) + UInt64(H) - BUG_HASH_LENGTH;
    if (m2 < UInt64(INTERNAL_HEADER_LEN)) throw EInvalidEncData(kInvalidData);
    M = Cardinal(m2);
    H = BUG_HASH_LENGTH;
    // The first attempt already advanced the cipher state, so it is reset and given the value's IV
    // again before the retry.
    FEncryptor->Done();
    SetValueIV(Header + KEY_GUID_LEN);
  }
}

// Returns false, leaving the data untouched, when the value lacks the tag. Otherwise the plaintext
// ends up at the start of Data with its length in Size, or Size 0 and false under ihSkipData.
bool TCREncryptor::Decrypt(void* Data, Word DataType, Cardinal& Size) {
  CheckEncryptor();
  if (Data == nullptr) Assert(false, "CREncryption: data is nil");
  if (FDataHeader == ehNone) return DecryptNone(Data, DataType, Size);
  if (DataType == dtBlob) return DecryptBlob(static_cast<TBlob*>(Data), Size);

  Byte* buf = static_cast<Byte*>(Data);
  // For strings this becomes the decoded byte count, which bounds every later read and write.
  Cardinal given = Size;  // bytes that may be read and written
  switch (DataType) {
    case dtString: {
      char* text = static_cast<char*>(Data);
      // Stops at the first zero, so Size on entry is a capacity, not a length.
      const Cardinal len = BoundedStrLenA(text, Size);
      Size = len;
      Byte tag[KEY_GUID_LEN];
      if (len < 2 * KEY_GUID_LEN || HexToBinA(text, tag, KEY_GUID_LEN) != KEY_GUID_LEN ||
          std::memcmp(tag, KEY_GUID, KEY_GUID_LEN) != 0)
        return false;
      // Decodes the hex in place; len/2 drops an odd last digit.
      Size = Cardinal(HexToBinA(text, text, Integer(len / 2)));
      given = Size;
      break;
    }
    case dtWideString: {
      WideChar* text = static_cast<WideChar*>(Data);
      const Cardinal len = BoundedStrLenW(text, Size);
      Size = len;
      Byte tag[KEY_GUID_LEN];
      if (len < 2 * KEY_GUID_LEN || HexToBinW(text, tag, KEY_GUID_LEN) != KEY_GUID_LEN ||
          std::memcmp(tag, KEY_GUID, KEY_GUID_LEN) != 0)
        return false;
      Size = Cardinal(HexToBinW(text, text, Integer(len / 2)));
      given = Size;
      break;
    }
    case dtBytes:
      if (Size < Cardinal(KEY_GUID_LEN) || std::memcmp(buf, KEY_GUID, KEY_GUID_LEN) != 0) return false;
      break;
    default:
      RaiseBadType(DataType);
  }

  Integer H = HashLength();
  const Cardinal B = Cardinal(FEncryptor->BlockSize());
  // Too short for the configured hash. With the switch on, it falls back to the short hash if at
  // least kMinTagged + BUG_HASH_LENGTH bytes are there.
  if (UInt64(Size) < UInt64(H) + kMinTagged) {
    if (!IgnoreInvalidHashLength || Size < Cardinal(kMinTagged + BUG_HASH_LENGTH)) throw Exception(kInvalidSize);
    H = BUG_HASH_LENGTH;
  }
  Cardinal body = Size - kHeaderLen;
  SetValueIV(buf + KEY_GUID_LEN);
  if (DataType == dtBytes) {
    // Fixed-length columns pad with zeros; the true length is whole blocks.
    while (body > B && buf[kHeaderLen + body - 1] == 0) --body;
    const UInt64 rounded = (UInt64(body) + B - 1) / B * B;
    if (rounded + kHeaderLen > given) throw Exception(kInvalidSize);
    body = Cardinal(rounded);
    if (UInt64(body) < UInt64(H) + INTERNAL_HEADER_LEN) throw Exception(kInvalidSize);
  }
  // The stored body (encrypted part plus hash) is always whole blocks when written, so anything
  // else is corrupt.
  if (body % B != 0) throw Exception(kInvalidSize);

  Cardinal M = body - Cardinal(H);
  const Cardinal n = DecodeFirstBlock(buf, nullptr, M, H);
  const Cardinal first = std::min(M, B);
  // Overwrites the tag and IV, which have already been used. When n is smaller, some fill is
  // copied too, but Size ends as n.
  std::memcpy(buf, FTmpBuffer + INTERNAL_HEADER_LEN, first - INTERNAL_HEADER_LEN);
  if (n > first - INTERNAL_HEADER_LEN) {
    // n <= M - 8 and n > first - 8 mean first == B < M.
    FEncryptor->DecodeBuffer(buf + kHeaderLen + B, buf + kHeaderLen + B, M - B);
    // memmove because source and target can overlap once n exceeds 2B + 8.
    std::memmove(buf + (B - INTERNAL_HEADER_LEN), buf + kHeaderLen + B, n - (B - INTERNAL_HEADER_LEN));
  }
  if (H == 0) {
    Size = n;
    return true;
  }
  // The plaintext occupies buf[0, n) with n <= M - 8, so it never reaches buf + kHeaderLen + M and
  // the stored hash is still intact.
  return CheckHash(buf + kHeaderLen + M, H, buf, n, Size);
}

// Without a header nothing marks a value as encrypted, so every value is decoded and true is
// returned.
bool TCREncryptor::DecryptNone(void* Data, Word DataType, Cardinal& Size) {
  FEncryptor->ClearIV();
  if (DataType == dtBlob) {
    TBlob* blob = static_cast<TBlob*>(Data);
    Size = blob->GetSize();
    TPieceCursor cursor{blob->FirstPiece(), 0};
    DecodePieces(cursor, Size);
    return true;
  }
  if (DataType == dtString) {
    char* text = static_cast<char*>(Data);
    Size = Cardinal(HexToBinA(text, text, Integer(BoundedStrLenA(text, Size) / 2)));
  } else if (DataType == dtWideString) {
    WideChar* text = static_cast<WideChar*>(Data);
    Size = Cardinal(HexToBinW(text, text, Integer(BoundedStrLenW(text, Size) / 2)));
  }
  // For bytes, Size on entry is the length; for strings, it is the decoded byte count.
  FEncryptor->DecodeBuffer(static_cast<Byte*>(Data), static_cast<Byte*>(Data), Size);
  return true;
}

// Decrypts Count bytes from Cursor on, in place: runs of whole blocks inside
// a piece directly, a block that straddles pieces through the work buffer.
void TCREncryptor::DecodePieces(TPieceCursor& Cursor, UInt64 Count) {
  // With B 8, 5 bytes left in a piece and Count 20, the straddling block takes 5 bytes from this
  // piece and 3 from the next. A last run shorter than B is decoded as it stands.
  const UInt64 B = UInt64(FEncryptor->BlockSize());
  while (Count > 0) {
    if (!Cursor.Settle()) throw EInvalidEncData(kInvalidData);
    const UInt64 avail = UInt64(Cursor.Avail());
    if (avail >= Count || avail >= B) {
      const UInt64 run = avail >= Count ? Count : avail / B * B;
      FEncryptor->DecodeBuffer(Cursor.Here(), Cursor.Here(), run);
      Cursor.Offset += Integer(run);
      Count -= run;
    } else {
      const UInt64 k = std::min(B, Count);
      TPieceCursor start = Cursor;
      if (!Cursor.Gather(FTmpBuffer, k)) throw EInvalidEncData(kInvalidData);
      FEncryptor->DecodeBuffer(FTmpBuffer, FTmpBuffer, k);
      start.Scatter(FTmpBuffer, k);
      Count -= k;
    }
  }
}

// Decrypts the pieces in place, then keeps only the value bytes in each piece. The hash is checked
// afterwards, so a mismatch leaves the blob already trimmed to the value.
bool TCREncryptor::DecryptBlob(TBlob* Blob, Cardinal& Size) {
  Size = Blob->GetSize();
  TPieceCursor cursor{Blob->FirstPiece(), 0};
  // The clear header may itself be split over pieces.
  Byte header[kHeaderLen];
  if (Size < Cardinal(KEY_GUID_LEN)) return false;
  {
    TPieceCursor c = cursor;
    if (!c.Gather(header, KEY_GUID_LEN) || std::memcmp(header, KEY_GUID, KEY_GUID_LEN) != 0) return false;
  }
  Integer H = HashLength();
  const Cardinal B = Cardinal(FEncryptor->BlockSize());
  if (UInt64(Size) < UInt64(H) + kMinTagged) {
    if (!IgnoreInvalidHashLength || Size < Cardinal(kMinTagged + BUG_HASH_LENGTH)) throw Exception(kInvalidSize);
    H = BUG_HASH_LENGTH;
  }
  const Cardinal body = Size - kHeaderLen;
  if (body % B != 0) throw Exception(kInvalidSize);
  // Advances the main cursor past the header, so it points at the body start.
  if (!cursor.Gather(header, kHeaderLen)) throw EInvalidEncData(kInvalidData);
  SetValueIV(header + KEY_GUID_LEN);

  Cardinal M = body - Cardinal(H);
  const Cardinal n = DecodeFirstBlock(header, &cursor, M, H);
  const Cardinal first = std::min(M, B);
  // Put the first block's plaintext back, then decrypt what follows it.
  if (!cursor.Scatter(FTmpBuffer, first)) throw EInvalidEncData(kInvalidData);
  // When the value ends inside the first block, the rest is only fill and is left encrypted,
  // because compaction drops it.
  if (n > first - INTERNAL_HEADER_LEN) DecodePieces(cursor, M - first);

  Byte stored[32];
  if (H > 0) {
    // A fresh cursor reaches the hash at kHeaderLen + M; DecodePieces stopped at M, so these bytes
    // are still as stored.
    TPieceCursor c{Blob->FirstPiece(), 0};
    if (!c.Skip(UInt64(kHeaderLen) + M) || !c.Gather(stored, UInt64(H))) throw EInvalidEncData(kInvalidData);
  }

  // Each piece keeps the plaintext it holds, moved to its start; header,
  // fill and hash drop out.
  const UInt64 lo = kMinTagged, hi = lo + n;
  // With pieces using 30 and 40 bytes, kMinTagged 32 and n 20, the first piece keeps nothing and
  // the second keeps bytes 2..21, moved to its start.
  UInt64 start = 0;
  if (H > 0) FHash->Initialize();
  for (TPieceHeader* p = Blob->FirstPiece(); p; p = p->Next) {
    const UInt64 used = UInt64(TPieceCursor::UsedOf(p));
    const UInt64 a = std::max(start, lo), b = std::min(start + used, hi);
    Integer keep = 0;
    if (b > a) {
      keep = Integer(b - a);
      Byte* d = PieceData(p);
      std::memmove(d, d + (a - start), std::size_t(keep));
      // Feeds the hash in chain order, which is the value's byte order.
      if (H > 0) FHash->TransformBlock(d, 0, keep);
    }
    // Shortening Used is what makes GetSize report the plaintext length below.
    p->Used = keep;
    start += used;
  }
  if (H == 0) {
    Size = Blob->GetSize();
    return true;
  }
  FHash->TransformFinalBlock(nullptr, 0, 0);
  // Compares the configured H, or the short length chosen in DecodeFirstBlock.
  const bool equal = ConstantTimeEqual(stored, FHash->Hash().data(), std::size_t(H));
  FHash->Initialize();
  if (!equal) return HashMismatch(n, Size);
  Size = Blob->GetSize();
  return true;
}

// The returned functions hold Obj as a raw pointer, so Obj must outlive them.
TBytesEncryptor TCREncryptorUtils::BytesEncryptor(TCREncryptor* Obj) {
  return [Obj](const void* Data, Cardinal& Size) { return Obj->EncryptBytes(Data, Size); };
}

TEncryptor TCREncryptorUtils::Encryptor(TCREncryptor* Obj) {
  return [Obj](const void* Data, Word DataType, Cardinal& Size) { return Obj->Encrypt(Data, DataType, Size); };
}

TDecryptor TCREncryptorUtils::Decryptor(TCREncryptor* Obj) {
  return [Obj](void* Data, Word DataType, Cardinal& Size) { return Obj->Decrypt(Data, DataType, Size); };
}

}  // namespace varnoth
