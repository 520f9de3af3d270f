// Shared by the converter tests: one manager for the process, and a call
// through the registered get converter of a pair, as the record set does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "platform/CodePages.h"
#include "platform/NumberFormat.h"
#include "platform/SqlTimeStamp.h"
#include "platform/SysUtils.h"
#include "typemap/CRDataTypeMap.h"

namespace varnoth::test {

inline TConverterManager& Manager() {
  static TConverterManager manager;
  return manager;
}

// The converter <source>To<dest>: the get converter of the pair, or, for the
// members that only write back (XToBlob), the put converter of the reverse pair.
inline TConvertProcedure GetConverter(Word source, Word dest) {
  if (const TOnDemandConverter* c = Manager().DetectOnDemandConverter(source, dest)) return c->GetDataConverter;
  if (const TOnDemandConverter* c = Manager().DetectOnDemandConverter(dest, source)) return c->PutDataConverter;
  return nullptr;
}

// Options of one call; everything else of TConvertInfo is filled by Run.
struct Opts {
  Integer DestLen = 0;
  Integer DestScale = 0;
  bool Ignore = false;
  Integer SourceLen = 0;
  Integer SourceOffset = 0;
  Integer DestOffset = 0;
  String Format;
  TStringHeap* Heap = nullptr;
};

inline TConvertStatus Run(Word source, Word dest, void* src, void* dst, const Opts& o, TConvertInfo* out = nullptr) {
  TConvertProcedure proc = GetConverter(source, dest);
  EXPECT_NE(proc, nullptr) << "no converter " << source << " -> " << dest;
  if (!proc) return csInvalidDataMapping;
  TConvertInfo info;
  info.StringHeap = o.Heap;
  info.Source = src;
  info.SourceOffset = o.SourceOffset;
  info.SourceLen = o.SourceLen;
  info.Dest = dst;
  info.DestOffset = o.DestOffset;
  info.DestLen = o.DestLen;
  info.DestScale = o.DestScale;
  info.IgnoreConvertErrors = o.Ignore;
  info.Format = o.Format;
  const TConvertStatus status = proc(info);
  if (out) *out = info;
  return status;
}

// A destination buffer pre-filled with a marker, so "untouched" is visible.
struct Buffer {
  alignas(8) Byte Bytes[128];
  Buffer() { std::memset(Bytes, 0xAB, sizeof Bytes); }
  bool Untouched() const {
    for (Byte b : Bytes)
      if (b != 0xAB) return false;
    return true;
  }
  template <class T>
  T As() const {
    T v;
    std::memcpy(&v, Bytes, sizeof(T));
    return v;
  }
};

// A destination value as text for table comparisons: integers in decimal,
// dtBoolean as its 16 bits in hex, floats in the general format, dtBCD as the
// stored integer, texts as UTF-8, dtBytes as hex of `byteCount` bytes.
inline String Show(Word type, const Buffer& b, Integer byteCount = 0) {
  if (b.Untouched()) return "<untouched>";
  switch (type) {
    case dtInt8: return IntToStr(b.As<ShortInt>());
    case dtUInt8: return IntToStr(b.As<Byte>());
    case dtInt16: return IntToStr(b.As<SmallInt>());
    case dtUInt16: return IntToStr(b.As<Word>());
    case dtInt32: case dtDate: case dtTime: return IntToStr(b.As<Integer>());
    case dtUInt32: return IntToStr(b.As<Cardinal>());
    case dtInt64: case dtBCD: return IntToStr(b.As<Int64>());
    case dtUInt64: return UIntToStr(b.As<UInt64>());
    case dtBoolean: return IntToHex(b.As<Word>(), 4);
    case dtSingle: return FloatToStr(b.As<float>(), TFormatSettings::Invariant());
    case dtFloat: case dtExtended: case dtCurrency: return FloatToStr(b.As<double>(), TFormatSettings::Invariant());
    case dtDateTime: return Format("%.0f", b.As<double>());
    case dtFMTBCD: return BcdToStr(b.As<TBcd>(), TFormatSettings::Invariant());
    case dtSQLTimeStamp: {
      const auto t = b.As<TSQLTimeStamp>();
      return Format("%d-%d-%d %d:%d:%d.%d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Fractions);
    }
    case dtString: case dtGuid: return String(reinterpret_cast<const char*>(b.Bytes));
    case dtWideString: return WideToUTF8(reinterpret_cast<const WideChar*>(b.Bytes));
    case dtBytes: {
      String r;
      for (Integer k = 0; k < byteCount; ++k) r += IntToHex(b.Bytes[k], 2);
      return r;
    }
    default: return "?";
  }
}

// One table row: a source value given as bytes of its stored form.
template <class T>
inline void Put(Buffer& b, T v) {
  std::memcpy(b.Bytes, &v, sizeof v);
}

}  // namespace varnoth::test
