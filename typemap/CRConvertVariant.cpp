// Converters from dtVariant (through the platform's coercions, whose errors
// become statuses) and from dtGuid (the 38-character text form).
#include "core/MemUtils.h"
#include "platform/CodePages.h"
#include "typemap/CRConvertInternal.h"

namespace varnoth::typemap {

namespace {

// The source slot holds a GC handle; the variant every converter in this file reads is the object
// that handle targets.
const Variant& SourceVariant(const TConvertInfo& info) {
  return VariantObjectValue(GetGCHandleTarget(SlotPtr(info.Source)));
}

// Where a variant's value bytes lie and how many there are. `scratch` keeps
// the UTF-16 form of text variants, which the platform holds as UTF-8.
TConvertStatus VariantBytes(const Variant& v, const void*& data, Integer& size, WideString& scratch) {
  // Empty and Null variants end here with null data, size 0 and success, so FromVariant writes an
  // empty destination for them.
  data = nullptr;
  size = 0;
  if (v.IsEmpty() || v.IsNull()) return csSuccess;
  if (v.IsArray()) {
    // Byte arrays take their size from their own byte buffer; other arrays report their element
    // count, or 0 when they expose no data.
    if ((v.VType() & varTypeMask) == varByte) {
      data = v.Bytes().data();
      size = Integer(v.Bytes().size());
    } else {
      data = v.Data();
      size = data ? v.ElementCount() : 0;
    }
    return csSuccess;
  }
  switch (v.VType()) {
    // Scalars give their storage width from Data(): a varSmallint gives 2 bytes and a varInt64
    // gives 8.
    case varShortInt: case varByte: case varBoolean: data = v.Data(); size = 1; return csSuccess;
    case varSmallint: case varWord: data = v.Data(); size = 2; return csSuccess;
    case varInteger: case varLongWord: case varSingle: data = v.Data(); size = 4; return csSuccess;
    case varDouble: case varCurrency: case varDate: case varInt64: case varUInt64:
      data = v.Data();
      size = 8;
      return csSuccess;
    case varString: {
      data = v.Data();
      // The size counts the terminating zero, so "abc" gives 4 bytes.
      size = Integer(v.AsAnsiString().size()) + 1;
      return csSuccess;
    }
    case varOleStr:
    case varUString:
      // The UTF-16 copy lives in the caller's scratch so `data` stays valid after return; "ab"
      // gives (2 + 1) * 2 = 6 bytes, terminator included.
      scratch = v.AsWideString();
      data = scratch.c_str();
      size = Integer(scratch.size() + 1) * 2;
      return csSuccess;
    // Any other variant type leaves data null and size 0 and reports csInvalidDataMapping.
    default: return csInvalidDataMapping;
  }
}

// Only the platform's Exception becomes false; any other exception thrown by `f` passes on to the
// caller.
template <class F>
bool Coerce(F f) {
  try {
    f();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

TConvertStatus VariantToValue(TConvertInfo& info, const Variant& v, Word dest) {
  const bool ign = info.IgnoreConvertErrors;
  // Integers go through __int128 so WriteInteger can range-check every width. UInt32 is coerced
  // through VarToInt64 because its range exceeds Integer.
  if (IsIntType(dest)) {
    __int128 w = 0;
    bool ok;
    if (dest == dtUInt64) ok = Coerce([&] { w = VarToUInt64(v); });
    else if (dest == dtInt64 || dest == dtUInt32) ok = Coerce([&] { w = VarToInt64(v); });
    else ok = Coerce([&] { w = VarToInteger(v); });
    // A failed coercion reports csInvalidIntegerValue whether or not errors are ignored; ignoring
    // only adds a stored 0.
    if (!ok) {
      if (ign) WriteInteger(dest, 0, info.Dest, true);
      return csInvalidIntegerValue;
    }
    // WriteInteger narrows: 300 into dtUInt8 gives csValueOutOfRange and, when ignoring, stores
    // 255.
    return WriteInteger(dest, w, info.Dest, ign);
  }
  if (dest == dtBoolean) {
    bool b = false;
    if (!Coerce([&] { b = VarToBool(v); })) {
      if (ign) Store<Word>(info.Dest, 0);
      return csInvalidBooleanValue;
    }
    Store<Word>(info.Dest, b ? BoolTrue : 0);
    return csSuccess;
  }
  // One VarToReal call feeds the float, BCD and date branches; each branch decides what a failure
  // means for it.
  double x = 0;
  const bool ok = Coerce([&] { x = VarToReal(v); });
  switch (dest) {
    case dtSingle:
    case dtFloat:
    case dtCurrency:
    case dtExtended:
      // Without ignore, a failure returns before anything is stored. With ignore, 0 is stored and
      // the status is still csInvalidNumericValue. Only dtSingle is narrowed to float; the other
      // three are stored as double.
      if (!ok && !ign) return csInvalidNumericValue;
      if (!ok) x = 0;
      if (dest == dtSingle) Store<float>(info.Dest, float(x));
      else Store<double>(info.Dest, x);
      return ok ? csSuccess : csInvalidNumericValue;
    case dtBCD:
      if (!ok) {
        if (ign) Store<Int64>(info.Dest, 0);
        return csInvalidNumericValue;
      }
      return TDataConverters::InternalExtendedToBCD(x, info.Dest, info.DestLen, info.DestScale, ign);
    case dtFMTBCD:
      if (!ok) {
        if (ign) Store<TBcd>(info.Dest, Bcd_0);
        return csInvalidNumericValue;
      }
      return DoubleToFMTBCD(info, x);
    default: break;
  }
  // Dates and times.
  if (!ok) {
    // The ignored failure stores each type's zero form: 0 for dtDate and dtTime, 0.0 for
    // dtDateTime, and the DateDelta stamp for the remaining timestamp destination.
    if (ign) {
      switch (dest) {
        case dtDate:
        case dtTime: Store<Integer>(info.Dest, 0); break;
        case dtDateTime: Store<double>(info.Dest, 0.0); break;
        default: Store<TSQLTimeStamp>(info.Dest, DateDeltaStamp()); break;
      }
    }
    return csInvalidDateTimeValue;
  }
  const TTimeStamp ts = DateTimeToTimeStamp(x);
  switch (dest) {
    case dtDate:
      // A date destination cannot keep a time of day, so a nonzero time part gives
      // csDataTruncated; only the day is stored, and only when errors are ignored.
      if (ts.Time != 0) {
        if (ign) Store<Integer>(info.Dest, ts.Date);
        return csDataTruncated;
      }
      Store<Integer>(info.Dest, ts.Date);
      return csSuccess;
    case dtTime:
      // Only day 0 or DateDelta counts as time-only; any other day gives csDataTruncated, and when
      // ignoring, only the time is stored.
      if (ts.Date != 0 && ts.Date != DateDelta) {
        if (ign) Store<Integer>(info.Dest, ts.Time);
        return csDataTruncated;
      }
      Store<Integer>(info.Dest, ts.Time);
      return csSuccess;
    case dtDateTime: Store<double>(info.Dest, TimeStampToMSecs(ts)); return csSuccess;
    default: Store<TSQLTimeStamp>(info.Dest, DateTimeToSQLTimeStamp(TimeStampToDateTime(ts))); return csSuccess;
  }
}

}  // namespace

TConvertStatus FromVariant(TConvertInfo& info, Word dest) {
  const Variant& v = SourceVariant(info);
  // Fixed-size destinations take the typed path; text goes through the platform's text coercions;
  // everything else is copied as raw value bytes.
  if (FixedSize(dest) > 0) return VariantToValue(info, v, dest);
  if (IsTextType(dest)) {
    info.SourceLen = -1;
    if (IsWideText(dest)) {
      WideString text;
      // Without ignore, a failed text coercion becomes csInvalidDataMapping; with ignore, an empty
      // text is written instead.
      if (!Coerce([&] { text = VarToWideStr(v); })) {
        if (!info.IgnoreConvertErrors) return csInvalidDataMapping;
        text.clear();
      }
      return PutWide(info, dest, text, info.SourceOffset, info.DestOffset);
    }
    AnsiString text;
    if (!Coerce([&] { text = StringToAnsi(VarToStr(v)); })) {
      if (!info.IgnoreConvertErrors) return csInvalidDataMapping;
      text.clear();
    }
    return PutAnsi(info, dest, std::string_view(text.data(), text.size()), info.SourceOffset, info.DestOffset);
  }
  // Byte arrays and blobs.
  const void* data;
  WideString scratch;
  // VariantBytes writes the byte count straight into info.SourceLen, which PutBytes then uses as
  // the source length.
  const TConvertStatus status = VariantBytes(v, data, info.SourceLen, scratch);
  // No bytes to copy (empty, Null or unsupported variants) means nothing is written. DestLen stops
  // at DestOffset, and VariantBytes' status is returned, so an unsupported type surfaces as
  // csInvalidDataMapping.
  if (info.SourceLen == 0) {
    info.DestLen = info.DestOffset;
    return status;
  }
  return PutBytes(info, dest, data, info.SourceOffset, info.SourceLen, info.DestOffset, info.DestLen);
}

namespace {

// The 16 bytes of a GUID text in text order; text that stops being
// hexadecimal leaves the remaining bytes zero.
TConvertStatus GuidToBytes(const char* source, void* dest, Integer destLen, bool ignore) {
  // A destination under 16 bytes fails with csBinaryTruncated and nothing written. When errors are
  // ignored, whatever room exists is zeroed and success is reported.
  if (destLen < 16) {
    if (!ignore) return csBinaryTruncated;
    if (destLen > 0) std::memset(dest, 0, size_t(destLen));
    return csSuccess;
  }
  std::string_view t(source);
  // A leading brace is skipped and at most 36 characters are read after it. Dashes are dropped,
  // and the first 32 remaining characters are kept as the hex digits.
  if (!t.empty() && t.front() == '{') t = t.substr(1, 36);
  char hex[33] = {};
  size_t n = 0;
  for (char c : t) {
    if (c == '-') continue;
    if (n == 32) break;
    hex[n++] = c;
  }
  Byte bytes[16] = {};
  HexToBinA(hex, bytes, 16);
  // Exactly 16 bytes are always copied, whatever the text held.
  std::memcpy(dest, bytes, 16);
  return csSuccess;
}

}  // namespace

TConvertStatus FromGuid(TConvertInfo& info, Word dest) {
  // Here info.Source points at the GUID text itself, not at a slot.
  const char* text = static_cast<const char*>(info.Source);
  const bool ign = info.IgnoreConvertErrors;
  switch (dest) {
    case dtString:
    case dtExtString: return PutAnsi(info, dest, std::string_view(text), info.SourceOffset, info.DestOffset);
    case dtWideString:
    case dtExtWideString:
      info.SourceLen = -1;
      return PutWide(info, dest, AnsiToWide(AnsiStringView(text)), 0, 0);
    case dtBytes: return GuidToBytes(text, info.Dest, info.DestLen, ign);
    case dtVarBytes: {
      // The bytes go after the two-byte length word. When errors are ignored on a short
      // destination, the room is zeroed and the length word records 0.
      const TConvertStatus status = GuidToBytes(text, static_cast<Byte*>(info.Dest) + 2, info.DestLen, ign);
      if (status != csSuccess) return status;
      Store<Word>(info.Dest, info.DestLen < 16 ? 0 : 16);
      return status;
    }
    case dtExtVarBytes: {
      Byte bytes[16];
      // The GUID is decoded into a local 16-byte buffer first; with destLen 16 this call cannot
      // truncate.
      GuidToBytes(text, bytes, 16, false);
      info.SourceLen = 16;
      TConvertStatus status = csSuccess;
      Integer count = 16;
      // A destination under 16 bytes gives csBinaryTruncated. When ignoring, the first DestLen
      // bytes are kept, and a negative DestLen counts as 0.
      if (info.DestLen < 16) {
        status = csBinaryTruncated;
        if (!ign) return status;
        count = std::max<Integer>(info.DestLen, 0);
      }
      // A new heap buffer gets a Word length prefix followed by the bytes. Any previous buffer in
      // the slot is released before the slot is pointed at the new one.
      Byte* buf = static_cast<Byte*>(HeapNewBuf(info.StringHeap, count + 2));
      if (void* old = SlotPtr(info.Dest)) HeapDisposeBuf(info.StringHeap, old);
      Store<Word>(buf, Word(count));
      std::memcpy(buf + 2, bytes, size_t(count));
      Store<void*>(info.Dest, buf);
      info.DestLen = count;
      return status;
    }
    default: return csInvalidDataMapping;
  }
}

}  // namespace varnoth::typemap
