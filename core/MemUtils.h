// Low-level memory vocabulary of the record engine and the converters: buffer
// copies, handles (a handle is the pointer itself), UTF-16 string primitives,
// hexadecimal, date encoding, variant equality and the compression hooks.
#pragma once

#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"
#include "platform/Variant.h"

#include <cstring>

namespace varnoth {

VARNOTH_EXCEPTION(EZLibError, Exception);
VARNOTH_EXCEPTION(EZCompressionError, EZLibError);
VARNOTH_EXCEPTION(EZDecompressionError, EZLibError);

// The smallest blob that compressed blobs try to compress.
constexpr Integer MIN_COMPRESS_LENGTH = 50;

// There is no such platform here; kept for callers that ask.
extern bool IsWin9x;

// ---- buffers and handles ------------------------------------------------------
// Hot path: no checks, no allocation.
inline void CopyBuffer(const void* source, void* dest, NativeInt count) {
  if (count > 0) std::memmove(dest, source, size_t(count));
}
// Count bytes from the first character; count = length + 1 takes the terminating zero too.
inline void CopyBufferAnsi(const AnsiString& str, void* dest, NativeInt count) {
  if (count > 0) std::memmove(dest, str.c_str(), size_t(count));
}
inline void CopyBufferUni(const WideString& str, void* dest, NativeInt count) {
  if (count > 0) std::memmove(dest, str.c_str(), size_t(count));
}
inline void FillChar(void* dest, NativeInt count, Byte value) {
  if (count > 0) std::memset(dest, value, size_t(count));
}

using TGCHandle = void*;
inline TGCHandle AllocGCHandle(void* obj, bool /*pinned*/ = false) { return obj; }
inline void* GetGCHandleTarget(TGCHandle handle) { return handle; }
inline void* GetAddrOfPinnedObject(TGCHandle handle) { return handle; }
inline void FreeGCHandle(TGCHandle) {}

// A value buffer is a byte array released with its last owner.
using TValueBuffer = TBytes;
inline TValueBuffer AllocValueBuffer(Integer size) { return TValueBuffer(size_t(size > 0 ? size : 0)); }
inline void FreeValueBuffer(TValueBuffer&) {}

// ---- UTF-16 text ----------------------------------------------------------------
Integer StrLenW(const WideChar* str);
// Copies up to maxLen units (stopping at a zero unit) and terminates; dest holds maxLen + 1 units.
WideChar* StrLCopyW(WideChar* dest, const WideChar* source, Cardinal maxLen);
// From the end backwards, blanks and zeros become zeros; len -1 = up to the terminator.
void StrTrim(char* str, Integer len = -1);
void StrTrimW(WideChar* str, Integer len = -1);

// Locale comparisons of the user's default locale with string sort: -1, 0 or 1.
Integer AnsiStrCompWS(const WideString& s1, const WideString& s2);
Integer AnsiStrICompWS(const WideString& s1, const WideString& s2);
Integer AnsiStrLCompWS(const WideString& s1, const WideString& s2, Cardinal maxLen);
Integer AnsiStrLICompWS(const WideString& s1, const WideString& s2, Cardinal maxLen);

// 2 x bufSize upper-case hex digits, high nibble first, no terminator.
void BinToHexA(const void* buffer, char* text, Integer bufSize);
void BinToHexW(const void* buffer, WideChar* text, Integer bufSize);
// One byte per character pair until bufSize bytes or a character outside
// "0".."f"; answers the bytes written. Text and buffer may share memory.
Integer HexToBinA(const char* text, void* buffer, Integer bufSize);
Integer HexToBinW(const WideChar* text, void* buffer, Integer bufSize);

// ---- dates ------------------------------------------------------------------------
// TryEncodeDate, TryEncodeTime and TimeStampToDateTime are the platform's
// (platform/DateTime.h), with the same rules and messages.
bool TryEncodeDateTime(Word year, Word month, Word day, Word hour, Word minute, Word second, Word milliSecond,
                       TDateTime& value);
// Raises EConvertError "Invalid argument to date encode".
TDateTime EncodeDateTime(Word year, Word month, Word day, Word hour, Word minute, Word second, Word milliSecond);

// ---- variants --------------------------------------------------------------------
// Equality as the components compare field and parameter values: Unicode and
// 8-bit texts compare exactly (case matters), Null equals only Null, an empty
// text equals only an empty text, byte arrays compare by content; anything
// else as the platform's variant equality.
bool VarEqual(const Variant& value1, const Variant& value2);

// ---- compression -----------------------------------------------------------------
// (Dest, in-out DestLen, Source, SourceLen): every zlib call of the system passes here.
using TCompressProc = void (*)(void* dest, Cardinal& destLen, const void* source, Cardinal sourceLen);
using TUncompressProc = void (*)(void* dest, Cardinal& destLen, const void* source, Cardinal sourceLen);

// One-shot zlib deflate / inflate; both set destLen to the bytes written, so a
// caller that expected a size sees a stream that ended short of it.
void compress(void* dest, Cardinal& destLen, const void* source, Cardinal sourceLen);
void uncompress(void* dest, Cardinal& destLen, const void* source, Cardinal sourceLen);

extern TCompressProc CompressProc;
extern TUncompressProc UncompressProc;

void CheckZLib();
void DoCompress(void* dest, Cardinal& destLen, const void* source, Cardinal sourceLen);
void DoUncompress(void* dest, Cardinal& destLen, const void* source, Cardinal sourceLen);

}  // namespace varnoth
