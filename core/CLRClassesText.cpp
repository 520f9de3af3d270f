// The encoding family of CLRClasses.
#include <memory>
#include <mutex>

#include "core/CLRClasses.h"
#include "core/CRFunctions.h"
#include "platform/CodePages.h"

namespace varnoth {

namespace {

[[noreturn]] void InvalidBufferLength() { throw Exception("Invalid buffer length"); }

// Clips (index, count) to the array: callers give valid ranges, outside bytes
// are never read.
void ClipRange(size_t size, Integer& index, Integer& count) {
  // Negative values become 0. With size 10, index 8 and count 5, the count becomes 2; with index
  // 12, the index becomes 10 and the count 0.
  if (index < 0) index = 0;
  if (size_t(index) > size) index = Integer(size);
  if (count < 0) count = 0;
  // The index is already at most size here, so the subtraction cannot wrap.
  if (size_t(count) > size - size_t(index)) count = Integer(size - size_t(index));
}

template <class S>
void ClipChars(const S& s, Integer& index, Integer& count) {
  ClipRange(s.size(), index, count);
}

// Room check of the ranged GetBytes: byteIndex + n must lie inside the array.
void CheckRoom(const TBytes& bytes, Integer byteIndex, Int64 n) {
  // Unlike source ranges, which are clipped, too little room in the destination throws. Computed
  // in 64 bits: size 10, byteIndex 8 and n 4 give 12, which is over 10 and throws.
  if (byteIndex < 0 || Int64(byteIndex) + n > Int64(bytes.size())) InvalidBufferLength();
}

TBytes ToBytes(std::string_view s) { return TBytes(s.begin(), s.end()); }
TBytes ToBytes(AnsiStringView s) { return TBytes(s.begin(), s.end()); }
// The caller must clip index and count first; nothing is checked here.
AnsiString ToAnsi(const TBytes& bytes, Integer index, Integer count) {
  return AnsiString(reinterpret_cast<const char*>(bytes.data()) + index, size_t(count));
}

}  // namespace

// ---- Encoding: the system ANSI code page ---------------------------------------------

TBytes Encoding::GetBytes(const AnsiString& chars) { return ToBytes(AnsiStringView(chars)); }

Integer Encoding::GetBytes(const AnsiString& chars, Integer charIndex, Integer charCount, TBytes& bytes,
                           Integer byteIndex) {
  // A count of zero or less is returned unchanged, so a negative count comes back negative and
  // nothing is written.
  if (charCount <= 0) return charCount;
  ClipChars(chars, charIndex, charCount);
  // The room is checked after clipping, so it covers only the characters actually copied.
  CheckRoom(bytes, byteIndex, charCount);
  std::memcpy(bytes.data() + byteIndex, chars.data() + charIndex, size_t(charCount));
  return charCount;
}

// The wide text is first converted to the ANSI code page, and those bytes are copied as they are.
TBytes Encoding::GetBytes(const WideString& chars) { return GetBytes(WideToAnsi(chars)); }

Integer Encoding::GetBytes(const WideString& chars, Integer charIndex, Integer charCount, TBytes& bytes,
                           Integer byteIndex) {
  // Index and count apply to the converted ANSI string, not to the wide one.
  return GetBytes(WideToAnsi(chars), charIndex, charCount, bytes, byteIndex);
}

AnsiString Encoding::GetAnsiString(const TBytes& bytes) { return GetAnsiString(bytes, 0, Integer(bytes.size())); }

AnsiString Encoding::GetAnsiString(const TBytes& bytes, Integer index, Integer count) {
  ClipRange(bytes.size(), index, count);
  // An empty clipped range returns early without touching the array data.
  if (count == 0) return {};
  return ToAnsi(bytes, index, count);
}

WideString Encoding::GetWideString(const TBytes& bytes) { return AnsiToWide(GetAnsiString(bytes)); }

WideString Encoding::GetWideString(const TBytes& bytes, Integer index, Integer count) {
  return AnsiToWide(GetAnsiString(bytes, index, count));
}

Integer Encoding::GetMaxByteCount(Integer charCount) { return charCount; }
Integer Encoding::GetMaxCharCount(Integer byteCount) { return byteCount; }

// Decodes through the virtual GetWideString, so each subclass's decoding applies before the text
// is turned into UTF-8.
String Encoding::GetString(const TBytes& bytes) { return WideToUTF8(GetWideString(bytes)); }

String Encoding::GetString(const TBytes& bytes, Integer index, Integer count) {
  return WideToUTF8(GetWideString(bytes, index, count));
}

// Passes through UTF-16, then through the virtual wide GetBytes of this encoding.
TBytes Encoding::GetBytes(const String& text) { return GetBytes(UTF8ToWide(text)); }

namespace {
// Holds one instance of each fixed encoding plus the code-page cache. The unique_ptr entries keep
// the returned pointers stable when the vector reallocates.
struct SharedEncodings {
  Encoding ansi;
  UnicodeEncoding unicode;
  BigEndianUnicodeEncoding bigEndian;
  UTF8Encoding utf8;
  std::mutex cacheLock;
  std::vector<std::unique_ptr<CodePageEncoding>> cache;
};
SharedEncodings& Shared() {
  // A function-local static is built on first use, and C++ makes that first construction
  // thread-safe.
  static SharedEncodings shared;
  return shared;
}
}  // namespace

Encoding* Encoding::Default() { return &Shared().ansi; }
Encoding* Encoding::Unicode() { return &Shared().unicode; }
Encoding* Encoding::BigEndianUnicode() { return &Shared().bigEndian; }
Encoding* Encoding::UTF8() { return &Shared().utf8; }

Encoding* Encoding::GetEncoding(Cardinal codePage) {
  switch (codePage) {
    case 1200: return Unicode();
    case 1201: return BigEndianUnicode();
    case 65001: return UTF8();
    default: break;
  }
  // The fixed code pages are tested first, so an ANSI code page of 65001 still gets the UTF8
  // instance.
  if (codePage == Cardinal(GetACP())) return Default();
  SharedEncodings& shared = Shared();
  // Cheap insurance: the first request for a code page may come from any thread.
  std::lock_guard<std::mutex> guard(shared.cacheLock);
  // The lock covers both the search and the insertion, so two threads asking for the same new code
  // page get one instance.
  for (const auto& e : shared.cache)
    if (e->CodePage() == codePage) return e.get();
  shared.cache.push_back(std::make_unique<CodePageEncoding>(codePage));
  // Entries are never removed, so callers can keep the pointer.
  return shared.cache.back().get();
}

TBytes Encoding::Convert(Encoding* srcEncoding, Encoding* dstEncoding, const TBytes& bytes) {
  return Convert(srcEncoding, dstEncoding, bytes, 0, Integer(bytes.size()));
}

TBytes Encoding::Convert(Encoding* srcEncoding, Encoding* dstEncoding, const TBytes& bytes, Integer index,
                         Integer count) {
  // The same encoding on both sides copies the clipped range raw; different encodings decode the
  // range to UTF-16 and encode it again.
  if (srcEncoding == dstEncoding) {
    ClipRange(bytes.size(), index, count);
    return TBytes(bytes.begin() + index, bytes.begin() + index + count);
  }
  return dstEncoding->GetBytes(srcEncoding->GetWideString(bytes, index, count));
}

// ---- UTF-16 little-endian --------------------------------------------------------------

TBytes UnicodeEncoding::GetBytes(const AnsiString& chars) { return GetBytes(AnsiToWide(chars)); }

// Index and count apply to the string converted to UTF-16.
Integer UnicodeEncoding::GetBytes(const AnsiString& chars, Integer charIndex, Integer charCount, TBytes& bytes,
                                  Integer byteIndex) {
  return GetBytes(AnsiToWide(chars), charIndex, charCount, bytes, byteIndex);
}

TBytes UnicodeEncoding::GetBytes(const WideString& chars) {
  // Exactly two bytes per unit, so the room check in the ranged overload passes.
  TBytes bytes(2 * chars.size());
  GetBytes(chars, 0, Integer(chars.size()), bytes, 0);
  return bytes;
}

Integer UnicodeEncoding::GetBytes(const WideString& chars, Integer charIndex, Integer charCount, TBytes& bytes,
                                  Integer byteIndex) {
  // Unlike the base overload, a count of zero or less returns 0.
  if (charCount <= 0) return 0;
  ClipChars(chars, charIndex, charCount);
  CheckRoom(bytes, byteIndex, 2 * Int64(charCount));
  for (Integer i = 0; i < charCount; ++i) {
    const WideChar u = chars[size_t(charIndex + i)];
    // The low byte comes first: unit 0x0041 is stored as 41 00.
    bytes[size_t(byteIndex + 2 * i)] = Byte(u & 0xFF);
    bytes[size_t(byteIndex + 2 * i + 1)] = Byte(u >> 8);
  }
  return 2 * charCount;
}

AnsiString UnicodeEncoding::GetAnsiString(const TBytes& bytes) { return WideToAnsi(GetWideString(bytes)); }

AnsiString UnicodeEncoding::GetAnsiString(const TBytes& bytes, Integer index, Integer count) {
  return WideToAnsi(GetWideString(bytes, index, count));
}

WideString UnicodeEncoding::GetWideString(const TBytes& bytes) {
  return GetWideString(bytes, 0, Integer(bytes.size()));
}

WideString UnicodeEncoding::GetWideString(const TBytes& bytes, Integer index, Integer count) {
  ClipRange(bytes.size(), index, count);
  // An odd count drops the last byte: count 5 gives 2 units.
  WideString s(size_t(count / 2), u'\0');
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = WideChar(bytes[size_t(index) + 2 * i] | bytes[size_t(index) + 2 * i + 1] << 8);
  return s;
}

Integer BigEndianUnicodeEncoding::GetBytes(const WideString& chars, Integer charIndex, Integer charCount,
                                           TBytes& bytes, Integer byteIndex) {
  const Integer n = UnicodeEncoding::GetBytes(chars, charIndex, charCount, bytes, byteIndex);
  // Swaps each byte pair the little-endian writer produced, so 0x0041 becomes 00 41.
  for (Integer i = byteIndex; i + 1 < byteIndex + n; i += 2) std::swap(bytes[size_t(i)], bytes[size_t(i + 1)]);
  return n;
}

WideString BigEndianUnicodeEncoding::GetWideString(const TBytes& bytes, Integer index, Integer count) {
  ClipRange(bytes.size(), index, count);
  // Units from the first zero unit on stay zero.
  TBytes work(size_t(count), 0);
  for (Integer i = 0; i + 1 < count; i += 2) {
    work[size_t(i)] = bytes[size_t(index + i + 1)];
    work[size_t(i + 1)] = bytes[size_t(index + i)];
    if (work[size_t(i)] == 0 && work[size_t(i + 1)] == 0) break;
  }
  // The swapped copy is decoded by the little-endian reader.
  return UnicodeEncoding::GetWideString(work, 0, count);
}

// ---- UTF-8 ---------------------------------------------------------------------------------

TBytes UTF8Encoding::GetBytes(const AnsiString& chars) { return ToBytes(std::string_view(AnsiToUtf8(chars))); }

Integer UTF8Encoding::GetBytes(const AnsiString&, Integer, Integer, TBytes&, Integer) {
  Assert(false, "not implemented");
  return 0;
}

TBytes UTF8Encoding::GetBytes(const WideString& chars) { return ToBytes(std::string_view(Utf8Encode(chars))); }

Integer UTF8Encoding::GetBytes(const WideString& chars, Integer charIndex, Integer charCount, TBytes& bytes,
                               Integer byteIndex) {
  if (charCount <= 0) return 0;
  ClipChars(chars, charIndex, charCount);
  // The substring is converted first, so the room check uses its real UTF-8 size: one unit such as
  // é needs 2 bytes.
  const String utf8 = WideToUTF8(std::u16string_view(chars).substr(size_t(charIndex), size_t(charCount)));
  CheckRoom(bytes, byteIndex, Int64(utf8.size()));
  std::memcpy(bytes.data() + byteIndex, utf8.data(), utf8.size());
  // Returns the bytes written, not the characters.
  return Integer(utf8.size());
}

AnsiString UTF8Encoding::GetAnsiString(const TBytes& bytes) { return GetAnsiString(bytes, 0, Integer(bytes.size())); }

AnsiString UTF8Encoding::GetAnsiString(const TBytes& bytes, Integer index, Integer count) {
  // Decodes to UTF-16, then converts to the ANSI code page.
  return WideToAnsi(GetWideString(bytes, index, count));
}

WideString UTF8Encoding::GetWideString(const TBytes& bytes) { return GetWideString(bytes, 0, Integer(bytes.size())); }

WideString UTF8Encoding::GetWideString(const TBytes& bytes, Integer index, Integer count) {
  ClipRange(bytes.size(), index, count);
  // An empty range returns without calling the converter.
  if (count == 0) return {};
  return UTF8ToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()) + index, size_t(count)));
}

// ---- any code page -----------------------------------------------------------------------

TBytes CodePageEncoding::GetBytes(const AnsiString& chars) { return GetBytes(AnsiToWide(chars)); }

Integer CodePageEncoding::GetBytes(const AnsiString& chars, Integer charIndex, Integer charCount, TBytes& bytes,
                                   Integer byteIndex) {
  return GetBytes(AnsiToWide(chars), charIndex, charCount, bytes, byteIndex);
}

TBytes CodePageEncoding::GetBytes(const WideString& chars) {
  if (chars.empty()) return {};
  // Called with no output buffer to get the size needed for the whole string.
  const int n = WideCharToMultiByte(int(FCodePage), chars.data(), int(chars.size()), nullptr, 0);
  TBytes bytes(size_t(n > 0 ? n : 0));
  // The ranged overload then fills the array sized by the first pass.
  if (n > 0) GetBytes(chars, 0, Integer(chars.size()), bytes, 0);
  return bytes;
}

Integer CodePageEncoding::GetBytes(const WideString& chars, Integer charIndex, Integer charCount, TBytes& bytes,
                                   Integer byteIndex) {
  if (charCount <= 0) return 0;
  ClipChars(chars, charIndex, charCount);
  // Unlike CheckRoom, a byteIndex outside the array returns 0 instead of throwing; the converter
  // is given the rest of the array as room.
  if (byteIndex < 0 || size_t(byteIndex) >= bytes.size()) return 0;
  const int n = WideCharToMultiByte(int(FCodePage), chars.data() + charIndex, charCount,
                                    reinterpret_cast<char*>(bytes.data()) + byteIndex,
                                    int(bytes.size()) - byteIndex);
  // A result of zero or less from the converter is reported as 0 bytes.
  return n > 0 ? n : 0;
}

AnsiString CodePageEncoding::GetAnsiString(const TBytes& bytes) { return WideToAnsi(GetWideString(bytes)); }

AnsiString CodePageEncoding::GetAnsiString(const TBytes& bytes, Integer index, Integer count) {
  return WideToAnsi(GetWideString(bytes, index, count));
}

WideString CodePageEncoding::GetWideString(const TBytes& bytes) {
  return GetWideString(bytes, 0, Integer(bytes.size()));
}

WideString CodePageEncoding::GetWideString(const TBytes& bytes, Integer index, Integer count) {
  // A count of zero or less returns empty before any clipping.
  if (count <= 0) return {};
  ClipRange(bytes.size(), index, count);
  if (count == 0) return {};
  return MultiByteToWide(int(FCodePage),
                         std::string_view(reinterpret_cast<const char*>(bytes.data()) + index, size_t(count)));
}

}  // namespace varnoth
