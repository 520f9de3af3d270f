// Converters from dtBlob (raw bytes reinterpreted or copied) and from dtMemo
// and dtWideMemo (8-bit or UTF-16 text into the four text types).
#include <algorithm>

#include "core/MemUtils.h"
#include "typemap/CRConvertInternal.h"

namespace varnoth::typemap {

namespace {

// The source slot holds a handle to the blob; a null target is a broken invariant and throws
// instead of returning a status.
void* SourceBlob(const TConvertInfo& info) {
  void* blob = GetGCHandleTarget(SlotPtr(info.Source));
  if (blob == nullptr) throw EAssertionFailed("Assertion failure");
  return blob;
}

TConvertStatus BlobToFixed(TConvertInfo& info, void* blob, Word dest) {
  const bool ign = info.IgnoreConvertErrors;
  const Int64 n = FixedSize(dest);
  const Int64 size = BlobSize(blob);
  TConvertStatus status = csSuccess;
  Byte local[34] = {};
  // A boolean is read into a scratch buffer first, so any nonzero image is stored as BoolTrue and
  // zero as 0.
  void* target = dest == dtBoolean ? static_cast<void*>(local) : info.Dest;
  // An empty blob reads as a zeroed value with csSuccess.
  if (size == 0) {
    std::memset(target, 0, size_t(n));
  } else {
    if (size != n) {
      if (!ign) return csInvalidBlobValue;
      status = csInvalidBlobValue;
    }
    // With errors ignored, min(size, n) bytes are copied: for n = 4 and a 6-byte blob the first 4
    // bytes land and the status stays csInvalidBlobValue.
    BlobRead(blob, 0, std::min(size, n), target);
  }
  if (dest == dtBoolean) {
    Store<Word>(info.Dest, Load<Word>(local) != 0 ? BoolTrue : 0);
    return status;
  }
  return CheckRawValue(info, dest, status);
}

TConvertStatus BlobToByteArray(TConvertInfo& info, void* blob, Word dest) {
  const Int64 size = BlobSize(blob);
  const Integer srcOff = std::max<Integer>(info.SourceOffset, 0);
  const Integer dstOff = std::max<Integer>(info.DestOffset, 0);
  // SourceLen and DestLen become the lengths left after the offsets. For example, a 10-byte blob
  // at SourceOffset 2 into DestLen 5 gives SourceLen 8 and room 5, so the call returns
  // csBinaryTruncated and, when errors are ignored, copies 5 bytes.
  info.SourceLen = Integer(size - srcOff);
  const Integer room = info.DestLen - dstOff;
  info.DestLen = room;
  TConvertStatus status = csSuccess;
  Integer count = info.SourceLen;
  // Compared unsigned, so an offset past the blob's end counts as too long;
  // an offset past the destination's room leaves no room at all.
  if (room < 0 || Cardinal(info.SourceLen) > Cardinal(room)) {
    status = csBinaryTruncated;
    if (!info.IgnoreConvertErrors) return status;
    count = room;
  }
  // Never read past the blob's end, whatever the offsets say.
  const Integer readable = std::clamp<Integer>(count, 0, std::max<Integer>(Integer(size) - srcOff, 0));
  switch (dest) {
    case dtBytes: {
      Byte* d = static_cast<Byte*>(info.Dest) + dstOff;
      if (readable > 0) BlobRead(blob, srcOff, readable, d);
      // Fixed byte arrays are zero-padded after the copied bytes up to the room.
      if (room > readable) std::memset(d + readable, 0, size_t(room - readable));
      break;
    }
    case dtVarBytes: {
      // The 16-bit prefix counts the whole value, including the bytes kept before the offset.
      Store<Word>(info.Dest, Word(dstOff + readable));
      if (readable > 0) BlobRead(blob, srcOff, readable, static_cast<Byte*>(info.Dest) + 2 + dstOff);
      break;
    }
    default: {
      // A new heap buffer replaces the old one; the bytes before dstOff are carried over before
      // the old buffer is released.
      Byte* buf = static_cast<Byte*>(HeapNewBuf(info.StringHeap, dstOff + readable + 2));
      Byte* old = static_cast<Byte*>(SlotPtr(info.Dest));
      if (dstOff > 0 && old != nullptr) std::memcpy(buf + 2, old + 2, size_t(dstOff));
      if (old != nullptr) HeapDisposeBuf(info.StringHeap, old);
      Store<Word>(buf, Word(dstOff + readable));
      if (readable > 0) BlobRead(blob, srcOff, readable, buf + 2 + dstOff);
      Store<void*>(info.Dest, buf);
      break;
    }
  }
  // Reports dstOff + count, the requested end, not the bytes actually read.
  info.DestLen = dstOff + count;
  return status;
}

TConvertStatus MemoToText(TConvertInfo& info, void* blob, bool wideMemo, Word dest) {
  // The blob's own unicode flag must match the memo kind; a mismatch throws.
  if (BlobIsUnicode(blob) != wideMemo) throw EAssertionFailed("Assertion failure");
  const Integer unit = wideMemo ? 2 : 1;
  const Integer srcOff = std::max<Integer>(info.SourceOffset, 0);
  const Integer chars = Integer(BlobSize(blob) / unit);
  info.SourceLen = chars - srcOff;
  const Integer room = info.DestLen - info.DestOffset;
  // n is the number of characters read: the smaller of what is left after the offset and the room,
  // never below zero. A 20-byte wide memo at offset 3 with room 5 gives SourceLen 7 and n = 5,
  // read from byte 6.
  const Integer n = std::max<Integer>(std::min(info.SourceLen, room), 0);
  // The extracted text already starts at the offset, so the writers get source offset 0.
  info.SourceOffset = 0;
  if (wideMemo) {
    WideString text(size_t(n), u'\0');
    if (n > 0) BlobRead(blob, Int64(srcOff) * 2, Int64(n) * 2, text.data());
    // The text is cut at the first NUL, so an embedded zero ends it.
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    return PutWide(info, dest, text, 0, info.DestOffset);
  }
  AnsiString text(size_t(n), '\0');
  if (n > 0) BlobRead(blob, srcOff, n, text.data());
  text.resize(strnlen(text.data(), text.size()));
  return PutAnsi(info, dest, std::string_view(text.data(), text.size()), 0, info.DestOffset);
}

}  // namespace

TConvertStatus FromBlob(TConvertInfo& info, Word source, Word dest) {
  void* blob = SourceBlob(info);
  // Memos always go to text. Other blobs go to fixed-width values, byte arrays, or a variant
  // holding the bytes from the offset to the end; anything else is csInvalidDataMapping.
  if (source == dtMemo || source == dtWideMemo) return MemoToText(info, blob, source == dtWideMemo, dest);
  if (FixedSize(dest) > 0) return BlobToFixed(info, blob, dest);
  if (IsBytesType(dest)) return BlobToByteArray(info, blob, dest);
  if (dest == dtVariant) {
    const Integer off = std::max<Integer>(info.SourceOffset, 0);
    const Integer n = std::max<Integer>(Integer(BlobSize(blob)) - off, 0);
    TBytes bytes(static_cast<size_t>(n));
    if (n > 0) BlobRead(blob, off, n, bytes.data());
    SetVariantObjectValue(SlotPtr(info.Dest), Variant(std::move(bytes)));
    info.SourceLen = n;
    return csSuccess;
  }
  return csInvalidDataMapping;
}

}  // namespace varnoth::typemap
