// Converters from the eight integer types and dtBoolean.
#include <charconv>

#include "typemap/CRConvertInternal.h"

namespace varnoth::typemap {

namespace {

// Largest whole part of a dtBCD value; times 10,000 it still fits in Int64.
constexpr Int64 MaxBcdWhole = 922337203685477;

// Decimal text of an integer without heap use.
std::string_view IntText(__int128 v, char (&buf)[48]) {
  // Negative values are written through Int64 and others through UInt64, which covers the range
  // ReadInteger yields.
  char* end;
  if (v < 0) {
    const auto r = std::to_chars(buf, buf + sizeof buf, Int64(v));
    end = r.ptr;
  } else {
    const auto r = std::to_chars(buf, buf + sizeof buf, UInt64(v));
    end = r.ptr;
  }
  return std::string_view(buf, size_t(end - buf));
}

// The variant keeps the source's own width and signedness; dtBoolean falls to the default as a
// bool.
Variant IntVariant(Word source, __int128 v) {
  switch (source) {
    case dtInt8: return Variant(static_cast<signed char>(v));
    case dtUInt8: return Variant(static_cast<unsigned char>(v));
    case dtInt16: return Variant(static_cast<short>(v));
    case dtUInt16: return Variant(static_cast<unsigned short>(v));
    case dtInt32: return Variant(static_cast<int>(v));
    case dtUInt32: return Variant(static_cast<unsigned>(v));
    case dtInt64: return Variant(static_cast<long long>(v));
    case dtUInt64: return Variant(static_cast<unsigned long long>(v));
    default: return Variant(v != 0);
  }
}

}  // namespace

TConvertStatus FromInt(TConvertInfo& info, Word source, Word dest) {
  const __int128 v = ReadInteger(source, info.Source);
  const bool ign = info.IgnoreConvertErrors;
  // Integer and Boolean destinations both go through WriteInteger's narrowing rule.
  if (IsIntType(dest) || dest == dtBoolean) return WriteInteger(dest, v, info.Dest, ign);
  switch (dest) {
    case dtSingle: Store<float>(info.Dest, float(v)); return csSuccess;
    case dtFloat:
    case dtCurrency:
    case dtExtended: Store<double>(info.Dest, double(v)); return csSuccess;
    case dtBCD: {
      __int128 w = v;
      TConvertStatus status = csSuccess;
      // For example, 10^15 with errors ignored clamps to 922337203685477, stored as that value
      // times 10,000.
      if (w < -MaxBcdWhole || w > MaxBcdWhole) {
        status = csValueOutOfRange;
        if (!ign) return status;
        w = w < 0 ? -MaxBcdWhole : MaxBcdWhole;
      }
      const TConvertStatus s2 =
          TDataConverters::WriteInt64AsBCD(Int64(w) * 10000, info.Dest, info.DestLen, info.DestScale, ign);
      return status != csSuccess ? status : s2;
    }
    case dtFMTBCD:
      return TDataConverters::InternalBCDToFMTBCD(BcdFromInteger(v), info.Dest, info.DestLen, info.DestScale, ign);
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString: {
      char buf[48];
      // A Boolean source becomes "True" or "False"; other sources become decimal digits.
      const std::string_view text = source == dtBoolean ? std::string_view(v ? "True" : "False") : IntText(v, buf);
      info.SourceLen = -1;
      const TConvertStatus status = PutAscii(info, dest, text);
      // A cut number text is reported as an overflow of the value rather than a string truncation.
      return status == csStringTruncated ? csValueOverflow : status;
    }
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob: {
      if (source == dtBoolean) {
        // The two bytes written hold 1 or 0.
        const Word normalised = v != 0 ? 1 : 0;
        return PutRawValue(info, dest, &normalised, 2);
      }
      // The destination gets the source's raw bytes, 1 to 8 by its width.
      return PutRawValue(info, dest, info.Source, FixedSize(source));
    }
    case dtVariant: SetVariantObjectValue(SlotPtr(info.Dest), IntVariant(source, v)); return csSuccess;
    default: return csInvalidDataMapping;
  }
}

}  // namespace varnoth::typemap
