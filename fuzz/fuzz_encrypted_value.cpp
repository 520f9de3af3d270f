// Arbitrary bytes as an encrypted field value, decrypted with a fixed key in
// the column form the input picks (bytes, 8-bit or UTF-16 hexadecimal text, a
// blob split at chosen points): a clear error or False, never a crash or an
// access outside the value. The same bytes as a plaintext must survive an
// encrypt -> decrypt round trip in that form.
//
// Input: [0] algorithm, [1] header | hash | action | form | 2-byte switch,
// [2] tag prefix | hex text | piece length, [3] second piece length, rest data.
//
// The mutator mostly makes the data a value this key really enciphered, of
// a mutated plaintext, now and then with a byte of its hash or last block
// changed or its hash cut to the two bytes of old releases; so the checks
// after the first block's length and the hash compare see values that pass
// them, not only random bytes that never do.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/StructuredMutation.h"

#include "core/MemDataBlob.h"
#include "core/MemDataTypes.h"
#include "core/MemUtils.h"
#include "platform/Exceptions.h"
#include "provider/CREncryption.h"

using namespace varnoth;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

enum Form { FBytes, FText, FWideText, FBlob };

TCREncryptor& Encryptor(Byte alg) {
  static std::unique_ptr<TCREncryptor> all[7];
  auto& e = all[alg];
  if (!e) {
    e = std::make_unique<TCREncryptor>(nullptr);
    e->SetEncryptionAlgorithm(TCREncryptionAlgorithm(alg));
    const std::size_t len = alg == eaTripleDES ? 24 : alg == eaCast128 ? 16 : 32;
    const TBytes key(len, Byte(0x40 + alg));
    e->SetKey(key, 0, Integer(len));
  }
  return *e;
}

struct BlobRelease {
  void operator()(TBlob* b) const { b->Release(); }
};

std::unique_ptr<TBlob, BlobRelease> MakeBlob(const TBytes& v, std::size_t first, std::size_t rest) {
  std::unique_ptr<TBlob, BlobRelease> blob(new TBlob());
  std::size_t off = 0;
  for (int k = 0; off < v.size(); ++k) {
    const std::size_t want = k == 0 ? first : rest;
    const std::size_t n = want == 0 ? v.size() - off : std::min(want, v.size() - off);
    TPieceHeader* p;
    TBlob::AllocPiece(p, Integer(n));
    std::memcpy(PieceData(p), v.data() + off, n);
    p->Used = Integer(n);
    blob->AppendPiece(p);
    off += n;
  }
  return blob;
}

TBytes BlobBytes(TBlob* blob) {
  TBytes out;
  for (TPieceHeader* p = blob->FirstPiece(); p; p = p->Next) {
    const Integer used = p->Used;
    out.insert(out.end(), PieceData(p), PieceData(p) + used);
  }
  return out;
}

// Decrypts `value` (stored bytes) in `form`; text forms receive it as
// hexadecimal when `hex`, else as the raw characters. Result: plaintext or
// nothing (False or an exception).
bool Decrypt(TCREncryptor& e, Form form, const TBytes& value, bool hex, std::size_t first, std::size_t rest,
             TBytes& out) {
  Cardinal size = 0;
  bool ok = false;
  switch (form) {
    case FBytes: {
      TBytes buf = value;
      buf.push_back(0);  // a valid address even for an empty value
      size = Cardinal(value.size());
      ok = e.Decrypt(buf.data(), dtBytes, size);
      Check(size <= value.size());
      out.assign(buf.begin(), buf.begin() + size);
      break;
    }
    case FText: {
      std::vector<char> text(hex ? value.size() * 2 : value.size());
      if (hex)
        BinToHexA(value.data(), text.data(), Integer(value.size()));
      else if (!value.empty())  // an empty vector's data() may be null
        std::memcpy(text.data(), value.data(), value.size());
      const std::size_t len = text.size();
      text.push_back(0);
      size = Cardinal(len);  // no terminator within the size
      ok = e.Decrypt(text.data(), dtString, size);
      Check(size <= len);
      out.assign(text.begin(), text.begin() + size);
      break;
    }
    case FWideText: {
      std::vector<WideChar> text(hex ? value.size() * 2 : value.size() / 2);
      if (hex)
        BinToHexW(value.data(), text.data(), Integer(value.size()));
      else if (!text.empty())
        std::memcpy(text.data(), value.data(), text.size() * 2);
      const std::size_t len = text.size();
      text.push_back(0);
      size = Cardinal(len);
      ok = e.Decrypt(text.data(), dtWideString, size);
      Check(size <= len * 2);
      const Byte* p = reinterpret_cast<const Byte*>(text.data());
      out.assign(p, p + size);
      break;
    }
    case FBlob: {
      auto blob = MakeBlob(value, first, rest);
      ok = e.Decrypt(blob.get(), dtBlob, size);
      out = BlobBytes(blob.get());
      if (ok) Check(size == out.size());
      break;
    }
  }
  return ok;
}

// The encryptor as the input's first two bytes set it up.
TCREncryptor& Configured(const uint8_t* data) {
  TCREncryptor& e = Encryptor(data[0] % 7);
  const Byte flags = data[1];
  e.SetDataHeader(TCREncDataHeader((flags & 3) % 3));
  e.SetHashAlgorithm(TCRHashAlgorithm((flags >> 2) & 1));
  e.SetInvalidHashAction(TCRInvalidHashAction(((flags >> 3) & 3) % 3));
  IgnoreInvalidHashLength = (flags & 0x80) != 0;
  return e;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  fuzz::TFuzzRandom rnd(seed);
  // Now and then the bytes as they are, so that random values stay explored.
  if (size < 4 || rnd.OneIn(4)) return LLVMFuzzerMutate(data, size, maxSize);
  TCREncryptor& e = Configured(data);
  TBytes plain(data + 4, data + size);
  try {
    // The plaintext of a value that deciphers; else the bytes themselves.
    TBytes value = plain;
    value.push_back(0);
    Cardinal n = Cardinal(plain.size());
    if (e.Decrypt(value.data(), dtBytes, n)) plain.assign(value.begin(), value.begin() + n);
  } catch (const Exception&) {
  }
  fuzz::MutateBytes(plain, 128);
  Cardinal n = Cardinal(plain.size());
  TBytes value;
  try {
    value = e.EncryptBytes(plain.data(), n);
  } catch (const Exception&) {
  }
  IgnoreInvalidHashLength = false;
  if (value.empty()) return LLVMFuzzerMutate(data, size, maxSize);
  switch (rnd.Below(4)) {
    case 0:  // a byte of the hash or the last block
      value[value.size() - 1 - rnd.Below(std::min<size_t>(value.size(), 40))] ^= Byte(1 + rnd.Below(255));
      break;
    case 1:  // the two hash bytes of old releases (SHA-1 or MD5 cut)
      value.resize(value.size() - std::min<size_t>(value.size(), rnd.OneIn(2) ? 18 : 14));
      break;
    default:
      break;
  }
  TBytes out(data, data + 4);
  out[2] &= Byte(~1);  // the value carries its own tag
  out.insert(out.end(), value.begin(), value.end());
  if (fuzz::Emit(out, data, maxSize, size)) return size;
  return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const Byte alg = data[0] % 7;
  const Byte flags = data[1], shape = data[2];
  TCREncryptor& e = Encryptor(alg);
  e.SetDataHeader(TCREncDataHeader((flags & 3) % 3));
  e.SetHashAlgorithm(TCRHashAlgorithm((flags >> 2) & 1));
  e.SetInvalidHashAction(TCRInvalidHashAction(((flags >> 3) & 3) % 3));
  const Form form = Form((flags >> 5) & 3);
  IgnoreInvalidHashLength = (flags & 0x80) != 0;
  const bool tag = (shape & 1) != 0, hex = (shape & 2) != 0;
  const std::size_t first = shape >> 2, rest = data[3];
  const TBytes input(data + 4, data + size);

  TBytes value;
  if (tag) value.assign(PKEY_GUID, PKEY_GUID + KEY_GUID_LEN);
  value.insert(value.end(), input.begin(), input.end());
  TBytes out;
  try {
    Decrypt(e, form, value, hex, first, rest, out);
  } catch (const EAssertionFailed&) {
    __builtin_trap();
  } catch (const Exception&) {
  }

  // The input as a plaintext must come back whole in the same form.
  Cardinal n = Cardinal(input.size());
  TBytes stored;
  try {
    stored = e.EncryptBytes(input.data(), n);
  } catch (const EAssertionFailed&) {
    __builtin_trap();
  }
  Check(n == stored.size());
  TBytes plain;
  Check(Decrypt(e, form, stored, true, first, rest, plain));
  Check(plain == input);
  IgnoreInvalidHashLength = false;
  return 0;
}
