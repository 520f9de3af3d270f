// Managed-runtime style helpers the library is written against: raw memory
// access (Marshal, BitConverter, Buffer), a growable byte stream, text
// encodings and append-mostly string builders. All numbers are little-endian.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Interfaces.h"
#include "platform/Types.h"

namespace varnoth {

VARNOTH_EXCEPTION(ArgumentException, Exception);
VARNOTH_EXCEPTION(NotSupportedException, Exception);

namespace detail {
template <class T>
inline T LoadLE(const void* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void StoreLE(void* p, T v) noexcept {
  std::memcpy(p, &v, sizeof v);
}
inline const Byte* At(const void* p, NativeInt ofs) noexcept { return static_cast<const Byte*>(p) + ofs; }
inline Byte* At(void* p, NativeInt ofs) noexcept { return static_cast<Byte*>(p) + ofs; }
}  // namespace detail

// Raw reads and writes at P + Ofs. Nothing is checked: the callers own the room.
class Marshal {
 public:
  static void* AllocHGlobal(NativeInt cb);
  static void* ReallocHGlobal(void* p, NativeInt cb);
  static void FreeHGlobal(void* p);
  static void FreeCoTaskMem(void*) {}

  static Byte ReadByte(const void* p, NativeInt ofs = 0) { return *detail::At(p, ofs); }
  static SmallInt ReadInt16(const void* p, NativeInt ofs = 0) { return detail::LoadLE<SmallInt>(detail::At(p, ofs)); }
  static Integer ReadInt32(const void* p, NativeInt ofs = 0) { return detail::LoadLE<Integer>(detail::At(p, ofs)); }
  static Int64 ReadInt64(const void* p, NativeInt ofs = 0) { return detail::LoadLE<Int64>(detail::At(p, ofs)); }
  static NativeInt ReadNativeInt(const void* p, NativeInt ofs = 0) { return detail::LoadLE<NativeInt>(detail::At(p, ofs)); }
  static void* ReadIntPtr(const void* p, NativeInt ofs = 0) { return detail::LoadLE<void*>(detail::At(p, ofs)); }

  static void WriteByte(void* p, Byte v) { *static_cast<Byte*>(p) = v; }
  static void WriteByte(void* p, NativeInt ofs, Byte v) { *detail::At(p, ofs) = v; }
  static void WriteInt16(void* p, SmallInt v) { detail::StoreLE(p, v); }
  static void WriteInt16(void* p, NativeInt ofs, SmallInt v) { detail::StoreLE(detail::At(p, ofs), v); }
  static void WriteInt32(void* p, Integer v) { detail::StoreLE(p, v); }
  static void WriteInt32(void* p, NativeInt ofs, Integer v) { detail::StoreLE(detail::At(p, ofs), v); }
  static void WriteInt64(void* p, Int64 v) { detail::StoreLE(p, v); }
  template <std::integral I>
  static void WriteInt64(void* p, I v) {
    detail::StoreLE(p, Int64(v));
  }
  static void WriteInt64(void* p, NativeInt ofs, Int64 v) { detail::StoreLE(detail::At(p, ofs), v); }
  // Stores the 8 bytes of the double itself.
  static void WriteInt64(void* p, Double v) { detail::StoreLE(p, v); }
  static void WriteNativeInt(void* p, NativeInt v) { detail::StoreLE(p, v); }
  static void WriteNativeInt(void* p, NativeInt ofs, NativeInt v) { detail::StoreLE(detail::At(p, ofs), v); }
  static void WriteIntPtr(void* p, void* v) { detail::StoreLE(p, v); }
  static void WriteIntPtr(void* p, NativeInt ofs, void* v) { detail::StoreLE(detail::At(p, ofs), v); }

  // Len bytes (or UTF-16 units) into a new string; Len < 0 reads up to the terminating zero.
  static AnsiString PtrToStringAnsi(const void* p, Integer len = -1);
  static WideString PtrToStringUni(const void* p, Integer len = -1);
  // The string's own characters, valid while the string lives.
  static const void* StringToHGlobalAnsi(const AnsiString& s) { return s.c_str(); }
  static const void* StringToHGlobalUni(const WideString& s) { return s.c_str(); }

  // The object's interface with one reference added.
  static IInterface* GetIUnknownForObject(IInterface* obj) {
    if (obj) obj->_AddRef();
    return obj;
  }
  static Integer AddRef(IInterface* p) { return p->_AddRef(); }
  static Integer Release(IInterface* p) { return p->_Release(); }

  static void Copy(const TBytes& source, Integer startIndex, void* destination, Integer length) {
    if (length > 0) std::memcpy(destination, source.data() + startIndex, size_t(length));
  }
  static void Copy(const void* source, TBytes& destination, Integer startIndex, Integer length) {
    if (length > 0) std::memcpy(destination.data() + startIndex, source, size_t(length));
  }
};

class BitConverter {
 public:
  static constexpr bool IsLittleEndian = true;

  static TBytes GetBytes(Word v) { return Bytes(v); }
  static TBytes GetBytes(Cardinal v) { return Bytes(v); }
  static TBytes GetBytes(Int64 v) { return Bytes(v); }
  static TBytes GetBytes(Double v) { return Bytes(v); }
  static TBytes GetBytes(Single v) { return Bytes(v); }

  static SmallInt ToInt16(const TBytes& v, Integer i) { return detail::LoadLE<SmallInt>(v.data() + i); }
  static Word ToUInt16(const TBytes& v, Integer i) { return detail::LoadLE<Word>(v.data() + i); }
  static Word ToUInt16(const void* p, Integer i) { return detail::LoadLE<Word>(detail::At(p, i)); }
  static Integer ToInt32(const TBytes& v, Integer i) { return detail::LoadLE<Integer>(v.data() + i); }
  static Integer ToInt32(const void* p, Integer i) { return detail::LoadLE<Integer>(detail::At(p, i)); }
  static Cardinal ToUInt32(const TBytes& v, Integer i) { return detail::LoadLE<Cardinal>(v.data() + i); }
  static Int64 ToInt64(const TBytes& v, Integer i) { return detail::LoadLE<Int64>(v.data() + i); }
  static Int64 ToInt64(const void* p, Integer i) { return detail::LoadLE<Int64>(detail::At(p, i)); }
  static Single ToSingle(const TBytes& v, Integer i) { return detail::LoadLE<Single>(v.data() + i); }
  static Double ToDouble(const TBytes& v, Integer i) { return detail::LoadLE<Double>(v.data() + i); }
  static Double ToDouble(const void* p, Integer i) { return detail::LoadLE<Double>(detail::At(p, i)); }

  static Int64 DoubleToInt64Bits(Double v) { return detail::LoadLE<Int64>(&v); }
  static Double Int64BitsToDouble(Int64 v) { return detail::LoadLE<Double>(&v); }

 private:
  template <class T>
  static TBytes Bytes(T v) {
    TBytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  }
};

// The fixed word table type the ciphers copy from and to.
using TCardinalConstArray = std::vector<Cardinal>;

class Buffer {
 public:
  // Count bytes from Src + SrcOffset to Dst + DstOffset (offsets in bytes);
  // the ranges may overlap. Arrays of bytes or of 32-bit words, or raw memory.
  static void BlockCopy(const void* src, Integer srcOffset, void* dst, Integer dstOffset, Integer count) {
    if (count > 0) std::memmove(detail::At(dst, dstOffset), detail::At(src, srcOffset), size_t(count));
  }
  template <class S, class D>
    requires requires(const S& s, D& d) {
      std::data(s);
      std::data(d);
    }
  static void BlockCopy(const S& src, Integer srcOffset, D& dst, Integer dstOffset, Integer count) {
    BlockCopy(static_cast<const void*>(std::data(src)), srcOffset, static_cast<void*>(std::data(dst)), dstOffset,
              count);
  }
  static Byte GetByte(const void* p, Integer index) { return *detail::At(p, index); }
  static void SetByte(void* p, Integer index, Byte value) { *detail::At(p, index) = value; }
  static void SetByte(TBytes& a, Integer index, Byte value) { a[size_t(index)] = value; }
};

// A growable byte buffer. Reads are bounded by the capacity, not by Length:
// bytes between Length and the capacity read as zero until written.
class MemoryStream {
 public:
  explicit MemoryStream(Integer capacity = 0);
  virtual ~MemoryStream() = default;

  Integer Position() const { return FPosition; }
  void SetPosition(Integer value);
  Integer Length() const { return FLength; }
  void SetLength(Integer value);
  Integer Capacity() const { return Integer(FData.size()); }

  void Write(const void* buffer, Integer offset, Integer count);
  void Write(const TBytes& buffer, Integer offset, Integer count) { Write(buffer.data(), offset, count); }
  void WriteByte(Byte value);
  Integer Read(void* buffer, Integer offset, Integer count);
  Integer Read(TBytes& buffer, Integer offset, Integer count) { return Read(buffer.data(), offset, count); }
  // The caller keeps Position inside the capacity; beyond it 0 is answered.
  Byte ReadByte();
  // Origin 0 from the start, 1 from Position, 2 back from the capacity.
  Integer Seek(Integer offset, Integer origin);
  TBytes ToArray() const;
  // The internal array itself (valid until the capacity grows).
  TBytes& GetBuffer() { return FData; }
  void Close();

 private:
  TBytes FData;
  Integer FPosition = 0;
  Integer FLength = 0;
};

// ---- text encodings ------------------------------------------------------------------
// Indexes and counts are from 0 and in characters of the argument's width.
// 8-bit text (AnsiString) is in the system ANSI code page. The shared
// instances are never freed by callers.
class Encoding {
 public:
  virtual ~Encoding() = default;

  virtual TBytes GetBytes(const AnsiString& chars);
  virtual Integer GetBytes(const AnsiString& chars, Integer charIndex, Integer charCount, TBytes& bytes,
                           Integer byteIndex);
  virtual TBytes GetBytes(const WideString& chars);
  virtual Integer GetBytes(const WideString& chars, Integer charIndex, Integer charCount, TBytes& bytes,
                           Integer byteIndex);
  virtual AnsiString GetAnsiString(const TBytes& bytes);
  virtual AnsiString GetAnsiString(const TBytes& bytes, Integer index, Integer count);
  virtual WideString GetWideString(const TBytes& bytes);
  virtual WideString GetWideString(const TBytes& bytes, Integer index, Integer count);
  virtual Integer GetMaxByteCount(Integer charCount);
  virtual Integer GetMaxCharCount(Integer byteCount);

  // The decoded text as a String (UTF-8).
  String GetString(const TBytes& bytes);
  String GetString(const TBytes& bytes, Integer index, Integer count);
  // The bytes of a String (UTF-8) text in this encoding.
  TBytes GetBytes(const String& text);

  static Encoding* Default();
  static Encoding* ASCII() { return Default(); }
  static Encoding* Unicode();
  static Encoding* BigEndianUnicode();
  static Encoding* UTF8();
  // 1200, 1201, 65001 and the ANSI code page give the shared instances; any
  // other code page a cached CodePageEncoding, created on first request.
  static Encoding* GetEncoding(Cardinal codePage);
  static TBytes Convert(Encoding* srcEncoding, Encoding* dstEncoding, const TBytes& bytes);
  static TBytes Convert(Encoding* srcEncoding, Encoding* dstEncoding, const TBytes& bytes, Integer index,
                        Integer count);
};

class UnicodeEncoding : public Encoding {
 public:
  using Encoding::GetBytes;
  TBytes GetBytes(const AnsiString& chars) override;
  Integer GetBytes(const AnsiString& chars, Integer charIndex, Integer charCount, TBytes& bytes,
                   Integer byteIndex) override;
  TBytes GetBytes(const WideString& chars) override;
  Integer GetBytes(const WideString& chars, Integer charIndex, Integer charCount, TBytes& bytes,
                   Integer byteIndex) override;
  AnsiString GetAnsiString(const TBytes& bytes) override;
  AnsiString GetAnsiString(const TBytes& bytes, Integer index, Integer count) override;
  WideString GetWideString(const TBytes& bytes) override;
  WideString GetWideString(const TBytes& bytes, Integer index, Integer count) override;
  Integer GetMaxByteCount(Integer charCount) override { return 2 * charCount; }
  Integer GetMaxCharCount(Integer byteCount) override { return byteCount / 2; }
};

class BigEndianUnicodeEncoding : public UnicodeEncoding {
 public:
  using UnicodeEncoding::GetBytes;
  using UnicodeEncoding::GetWideString;
  Integer GetBytes(const WideString& chars, Integer charIndex, Integer charCount, TBytes& bytes,
                   Integer byteIndex) override;
  WideString GetWideString(const TBytes& bytes, Integer index, Integer count) override;
};

class UTF8Encoding : public Encoding {
 public:
  using Encoding::GetBytes;
  TBytes GetBytes(const AnsiString& chars) override;
  Integer GetBytes(const AnsiString& chars, Integer charIndex, Integer charCount, TBytes& bytes,
                   Integer byteIndex) override;
  TBytes GetBytes(const WideString& chars) override;
  Integer GetBytes(const WideString& chars, Integer charIndex, Integer charCount, TBytes& bytes,
                   Integer byteIndex) override;
  AnsiString GetAnsiString(const TBytes& bytes) override;
  AnsiString GetAnsiString(const TBytes& bytes, Integer index, Integer count) override;
  WideString GetWideString(const TBytes& bytes) override;
  WideString GetWideString(const TBytes& bytes, Integer index, Integer count) override;
  Integer GetMaxByteCount(Integer charCount) override { return 3 * charCount; }
  Integer GetMaxCharCount(Integer byteCount) override { return byteCount; }
};

class CodePageEncoding : public Encoding {
 public:
  explicit CodePageEncoding(Cardinal codePage) : FCodePage(codePage) {}
  Cardinal CodePage() const { return FCodePage; }

  using Encoding::GetBytes;
  TBytes GetBytes(const AnsiString& chars) override;
  Integer GetBytes(const AnsiString& chars, Integer charIndex, Integer charCount, TBytes& bytes,
                   Integer byteIndex) override;
  TBytes GetBytes(const WideString& chars) override;
  Integer GetBytes(const WideString& chars, Integer charIndex, Integer charCount, TBytes& bytes,
                   Integer byteIndex) override;
  AnsiString GetAnsiString(const TBytes& bytes) override;
  AnsiString GetAnsiString(const TBytes& bytes, Integer index, Integer count) override;
  WideString GetWideString(const TBytes& bytes) override;
  WideString GetWideString(const TBytes& bytes, Integer index, Integer count) override;
  Integer GetMaxByteCount(Integer charCount) override { return charCount; }
  Integer GetMaxCharCount(Integer byteCount) override { return byteCount; }

 private:
  Cardinal FCodePage;
};

// ---- string builders ------------------------------------------------------------------
// Append-mostly text buffers. The growth rule is part of the contract (the
// capacity shows through Chars): room for n more characters grows the capacity
// to n + Length + capacity div 2; one character grows it to capacity div 2 +
// Length + 1. Storage never shrinks.
template <class C, class Traits>
class TStringBuilder {
 public:
  using StringType = std::basic_string<C, Traits>;
  using ViewType = std::basic_string_view<C, Traits>;

  explicit TStringBuilder(Integer capacity = 16) { Grow(capacity > 0 ? capacity : 0); }
  TStringBuilder(ViewType value, Integer capacity) : TStringBuilder(capacity) { Append(value); }
  TStringBuilder(const TStringBuilder&) = delete;
  TStringBuilder& operator=(const TStringBuilder&) = delete;

  Integer Length() const { return FActualLength; }
  Integer ActualLength() const { return FActualLength; }
  Integer Capacity() const { return FCapacity; }
  // Characters that become part of the text keep what the storage holds (zero when never written).
  void SetActualLength(Integer value) {
    if (value < 0) value = 0;
    if (Capacity() - FActualLength < value) Grow(Int64(value) + FActualLength + Capacity() / 2);
    if (value > FWritten) {
      Traits::assign(FData.get() + FWritten, size_t(value - FWritten), C(0));
      FWritten = value;
    }
    FActualLength = value;
  }
  void SetLength(Integer value) { SetActualLength(value); }

  void Append(ViewType value) {
    if (value.empty()) return;
    Reserve(Integer(value.size()));
    Traits::copy(FData.get() + FActualLength, value.data(), value.size());
    FActualLength += Integer(value.size());
    Touch(FActualLength);
  }
  void Append(const StringType& value) { Append(ViewType(value)); }
  void Append(const C* value) { Append(ViewType(value)); }
  // Count characters of value from startIndex (clipped to the value).
  void Append(ViewType value, Integer startIndex, Integer count) {
    if (count <= 0 || startIndex < 0 || size_t(startIndex) >= value.size()) return;
    Append(value.substr(size_t(startIndex), size_t(count)));
  }
  void Append(C ch) {
    if (Capacity() - FActualLength <= 0) Grow(Int64(Capacity()) / 2 + FActualLength + 1);
    FData[size_t(FActualLength++)] = ch;
    Touch(FActualLength);
  }
  void Append(C ch, Integer repeatCount) {
    if (repeatCount <= 0) return;
    Reserve(repeatCount);
    Traits::assign(FData.get() + FActualLength, size_t(repeatCount), ch);
    FActualLength += repeatCount;
    Touch(FActualLength);
  }
  void Append(const TStringBuilder* builder) {
    if (!builder || builder->FActualLength == 0) return;
    if (builder == this) {
      const StringType copy = ToString();  // growing would move the characters being read
      Append(ViewType(copy));
      return;
    }
    Append(ViewType(builder->FData.get(), size_t(builder->FActualLength)));
  }

  // Index is clipped to 0 .. Length.
  void Insert(Integer index, ViewType value) {
    if (value.empty()) return;
    index = std::clamp<Integer>(index, 0, FActualLength);
    const Integer n = Integer(value.size());
    Reserve(n);
    Traits::move(FData.get() + index + n, FData.get() + index, size_t(FActualLength - index));
    Traits::copy(FData.get() + index, value.data(), size_t(n));
    FActualLength += n;
    Touch(FActualLength);
  }

  // Every occurrence, left to right; replacement text is never searched again.
  void Replace(ViewType oldValue, ViewType newValue) {
    if (oldValue.empty()) return;
    const Integer oldLen = Integer(oldValue.size()), newLen = Integer(newValue.size());
    Integer start = 0;
    for (;;) {
      const ViewType text(FData.get(), size_t(FActualLength));
      const size_t found = text.find(oldValue, size_t(start));
      if (found == ViewType::npos) return;
      const Integer p = Integer(found);
      if (newLen < oldLen) {
        Traits::copy(FData.get() + p, newValue.data(), size_t(newLen));
        Traits::move(FData.get() + p + newLen, FData.get() + p + oldLen, size_t(FActualLength - p - oldLen));
        FActualLength -= oldLen - newLen;
      } else if (newLen > oldLen) {
        Traits::copy(FData.get() + p, newValue.data(), size_t(oldLen));
        const Integer rest = newLen - oldLen;
        Reserve(rest);
        const Integer at = p + oldLen;
        Traits::move(FData.get() + at + rest, FData.get() + at, size_t(FActualLength - at));
        Traits::copy(FData.get() + at, newValue.data() + oldLen, size_t(rest));
        FActualLength += rest;
        Touch(FActualLength);
      } else {
        Traits::copy(FData.get() + p, newValue.data(), size_t(newLen));
      }
      start = p + newLen;
    }
  }

  StringType ToString() const { return StringType(FData.get(), size_t(FActualLength)); }
  // The character at index; 0 outside the capacity.
  C Chars(Integer index) const {
    return index < 0 || index >= FWritten ? C(0) : FData[size_t(index)];
  }

 private:
  void Reserve(Integer n) {
    if (Capacity() - FActualLength < n) Grow(Int64(n) + FActualLength + Capacity() / 2);
  }
  // Storage beyond FWritten was never written and reads as zero; it is
  // zeroed only when it becomes text, so growth costs no fill.
  void Touch(Integer length) {
    if (length > FWritten) FWritten = length;
  }
  void Grow(Int64 capacity) {
    if (capacity > INT32_MAX) throw EOutOfMemory("Out of memory");
    std::unique_ptr<C[]> data(new C[size_t(capacity > 0 ? capacity : 1)]);
    if (FWritten > 0) Traits::copy(data.get(), FData.get(), size_t(FWritten));
    FData = std::move(data);
    FCapacity = Integer(capacity);
  }

  std::unique_ptr<C[]> FData;
  Integer FCapacity = 0;
  Integer FActualLength = 0;
  Integer FWritten = 0;
};

using AnsiStringBuilder = TStringBuilder<char, AnsiCharTraits>;
using WideStringBuilder = TStringBuilder<WideChar, std::char_traits<WideChar>>;

}  // namespace varnoth
