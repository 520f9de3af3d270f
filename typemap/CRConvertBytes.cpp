// Converters from dtBytes, dtVarBytes and dtExtVarBytes. Bytes are never
// parsed: toward a fixed-width value they are its storage image (size and,
// for dates, plausibility checked), toward text they are characters as they
// are, toward a GUID they are printed as hexadecimal.
#include "core/MemUtils.h"
#include "typemap/CRConvertInternal.h"

namespace varnoth::typemap {

namespace {

struct ByteSource {
  const Byte* Data = nullptr;
  Integer Len = 0;
};

// The stored 16-bit length is taken unsigned, so values of 32 KB and more
// keep their real length instead of turning negative.
ByteSource ReadSource(const TConvertInfo& info, Word source) {
  if (source == dtBytes) return {static_cast<const Byte*>(info.Source), info.SourceLen < 0 ? 0 : info.SourceLen};
  const Byte* block = source == dtVarBytes ? static_cast<const Byte*>(info.Source)
                                           : static_cast<const Byte*>(SlotPtr(info.Source));
  if (block == nullptr) return {};
  return {block + 2, Integer(Load<Word>(block))};
}

TConvertStatus ToFixed(TConvertInfo& info, Word dest, const ByteSource& src) {
  const bool ign = info.IgnoreConvertErrors;
  const Integer size = FixedSize(dest);
  TConvertStatus status = csSuccess;
  if (dest == dtBoolean) {
    if (src.Len != 2 && !ign) return csInvalidBinaryValue;
    Word w = 0;  // a missing second byte reads as zero
    std::memcpy(&w, src.Data, size_t(std::min<Integer>(src.Len, 2)));
    Store<Word>(info.Dest, w != 0 ? BoolTrue : 0);
    return src.Len == 2 ? csSuccess : csInvalidBinaryValue;
  }
  if (src.Len != size) {
    if (!ign) return csInvalidBinaryValue;
    status = csInvalidBinaryValue;
  }
  std::memcpy(info.Dest, src.Data, size_t(std::min(src.Len, size)));
  return CheckRawValue(info, dest, status);
}

constexpr std::string_view ZeroGuid = "{00000000-0000-0000-0000-000000000000}";

TConvertStatus ToGuid(TConvertInfo& info, const ByteSource& src) {
  char text[39];
  if (src.Len == 16) {
    char hex[32];
    BinToHexA(src.Data, hex, 16);
    char* p = text;
    *p++ = '{';
    for (int k = 0; k < 32; ++k) {
      if (k == 8 || k == 12 || k == 16 || k == 20) *p++ = '-';
      *p++ = hex[k];
    }
    *p++ = '}';
    *p = 0;
  } else {
    if (!info.IgnoreConvertErrors) return csInvalidGUIDValue;
    std::memcpy(text, ZeroGuid.data(), 38);
    text[38] = 0;
  }
  // SourceLen keeps the byte count set by the caller; the text's length is not reported.
  Integer textLen = 0, destLen = 38;
  const TConvertStatus written =
      TDataConverters::InternalWritePAChar(text, 0, textLen, info.Dest, 0, destLen, info.IgnoreConvertErrors);
  return src.Len == 16 ? written : csInvalidGUIDValue;
}

}  // namespace

TConvertStatus FromBytes(TConvertInfo& info, Word source, Word dest) {
  const ByteSource src = ReadSource(info, source);
  if (FixedSize(dest) > 0) return ToFixed(info, dest, src);
  if (dest == dtGuid) {
    if (source != dtBytes) info.SourceLen = src.Len;
    return ToGuid(info, src);
  }
  if (dest == dtString || dest == dtExtString) {
    const auto* chars = reinterpret_cast<const char*>(src.Data);
    const size_t len = src.Len > 0 ? strnlen(chars, size_t(src.Len)) : 0;
    return PutAnsi(info, dest, std::string_view(chars, len), info.SourceOffset, info.DestOffset);
  }
  if (dest == dtWideString || dest == dtExtWideString) {
    WideString text(size_t(src.Len / 2), u'\0');
    if (!text.empty()) std::memcpy(text.data(), src.Data, text.size() * 2);
    text.resize(std::char_traits<char16_t>::length(text.c_str()) < text.size()
                    ? std::char_traits<char16_t>::length(text.c_str())
                    : text.size());
    return PutWide(info, dest, text, info.SourceOffset, info.DestOffset);
  }
  if (dest == dtVariant) {
    const Integer off = std::clamp<Integer>(info.SourceOffset, 0, src.Len);
    const Integer k = src.Len - off;
    SetVariantObjectValue(SlotPtr(info.Dest), Variant(TBytes(src.Data + off, src.Data + off + k)));
    info.SourceLen = k;
    return csSuccess;
  }
  // Byte arrays and blobs (memos shown as bytes included).
  info.SourceLen = src.Len;
  return PutBytes(info, dest, src.Data, info.SourceOffset, info.SourceLen, info.DestOffset, info.DestLen);
}

}  // namespace varnoth::typemap
