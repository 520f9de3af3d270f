// Code-page conversion over ICU converters. Converters are cached per thread
// (a UConverter keeps conversion state, so it cannot be shared), which keeps
// the hot conversion paths free of locks and of per-call allocation.
#include "platform/CodePages.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace varnoth {

namespace {

// The process ANSI code page, read with relaxed ordering because no other data is published with
// it. Only SetSystemAnsiCodePage stores to it, and only after the number has been validated.
std::atomic<int> gAnsiCodePage{1252};

// ICU names of the code pages whose number does not follow the "windows-N" or
// "ibm-N" pattern of ICU's aliases.
const char* KnownConverterName(int codePage) {
  // A null return sends OpenConverter on to try the "windows-N" and "ibm-N" alias names instead.
  switch (codePage) {
    case 65001: return "UTF-8";
    case 65000: return "UTF-7";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    case 20127: return "US-ASCII";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 10000: return "macintosh";
    case 50220: return "ISO-2022-JP";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 52936: return "HZ-GB-2312";
    case 54936: return "GB18030";
    default: return nullptr;
  }
}

// Undecodable input becomes U+FFFD whatever the converter's own habit (some
// single-byte tables would give U+001A).
void ToUnicodeReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                          UConverterCallbackReason reason, UErrorCode* err) {
  // ICU also calls this for reset, close and clone, whose reasons sort after UCNV_IRREGULAR; those
  // are not conversion errors and are left untouched.
  if (reason > UCNV_IRREGULAR) return;
  static const UChar kReplacement = 0xFFFD;
  *err = U_ZERO_ERROR;
  // Clearing err first lets the conversion go on after the replacement unit is written.
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

// One open code page for one thread. Its address is the from-Unicode callback's context, so an
// entry must stay where it was allocated for as long as it lives.
struct Converter {
  int codePage = 0;
  UConverter* cnv = nullptr;
  bool usedDefault = false;  // set by the from-Unicode callback of the current call
  // Taken from ucnv_getMaxCharSize when the entry is opened.
  int maxCharSize = 1;
  // Per byte: does it start a multi-byte character? It stays all false unless the converter is
  // DBCS or MBCS and maxCharSize exceeds 1.
  std::array<bool, 256> lead{};
  // Single-byte code pages decode through a table taken from ICU once, and
  // encode pure ASCII text by copying when ASCII maps to itself: the record
  // engine converts 8-bit text per field value.
  bool singleByte = false;
  bool asciiIdentity = false;
  std::array<char16_t, 256> toWide{};

  ~Converter() { ucnv_close(cnv); }
};

// The context is the owning Converter, registered in ConverterCache::Get. The callback marks the
// call as lossy and writes the substitution set there, "?" where the converter accepts it.
void FromUnicodeDefaultChar(const void* context, UConverterFromUnicodeArgs* args, const UChar*, int32_t,
                            UChar32, UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  static_cast<Converter*>(const_cast<void*>(context))->usedDefault = true;
  *err = U_ZERO_ERROR;
  ucnv_cbFromUWriteSub(args, 0, err);
}

UConverter* OpenConverter(int codePage) {
  // Callers resolve CP_ACP beforehand, so zero and negative numbers are simply unknown here.
  if (codePage <= 0) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  if (const char* name = KnownConverterName(codePage)) {
    UConverter* c = ucnv_open(name, &status);
    return U_SUCCESS(status) ? c : nullptr;
  }
  char name[32];
  // The windows name is tried first: 1252 opens "windows-1252". A number that matches neither
  // alias fails both attempts and yields null.
  for (const char* pattern : {"windows-%d", "ibm-%d"}) {
    std::snprintf(name, sizeof name, pattern, codePage);
    // ICU functions do nothing once status already holds a failure, so it is reset before each
    // attempt.
    status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name, &status);
    if (U_SUCCESS(status)) return c;
  }
  return nullptr;
}

// Decodes every byte value on its own. If any byte fails or gives anything other than one unit,
// the function returns with singleByte still false, and that code page keeps the converter path.
void BuildSingleByteTable(Converter& c) {
  bool identity = true;
  for (int b = 0; b < 256; ++b) {
    const char byte = char(b);
    UChar unit[2];
    UErrorCode status = U_ZERO_ERROR;
    // Unmapped bytes do not fail here: the to-Unicode callback turns them into U+FFFD, so the
    // table stores U+FFFD for them.
    if (ucnv_toUChars(c.cnv, unit, 2, &byte, 1, &status) != 1 || U_FAILURE(status)) return;
    c.toWide[size_t(b)] = unit[0];
    // Identity is judged over 0x00–0x7F only; bytes from 0x80 up may map to anything.
    if (b < 0x80 && unit[0] != b) identity = false;
  }
  c.singleByte = true;
  c.asciiIdentity = identity;
}

// ORs every unit together, so the result is below 0x80 only when each unit is. Empty text counts
// as ASCII.
bool IsAscii(const WideChar* s, size_t n) {
  char16_t any = 0;
  for (size_t i = 0; i < n; ++i) any |= s[i];
  return any < 0x80;
}

// The calling thread's converters, most recently opened last. Only valid code
// pages are kept and the list is bounded, so numbers from outside cannot grow it.
struct ConverterCache {
  // A returned Converter* stays valid only until a later Get on the same thread opens a new code
  // page and evicts it. Callers therefore use the pointer at once.
  static constexpr size_t kMaxEntries = 16;
  // unique_ptr keeps each Converter at a fixed address when the vector reallocates or erases,
  // which the callback context relies on.
  std::vector<std::unique_ptr<Converter>> items;

  Converter* Get(int codePage) {
    for (auto& item : items)
      if (item->codePage == codePage) return item.get();
    UConverter* cnv = OpenConverter(codePage);
    // Failed opens are not cached, so an unknown number is retried on each call but never takes a
    // slot.
    if (!cnv) return nullptr;
    // Drops the entry opened first; lookups do not reorder entries, so this is not
    // least-recently-used.
    if (items.size() >= kMaxEntries) items.erase(items.begin());
    auto entry = std::make_unique<Converter>();
    entry->codePage = codePage;
    entry->cnv = cnv;
    entry->maxCharSize = ucnv_getMaxCharSize(cnv);
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setSubstChars(cnv, "?", 1, &status);  // refused by UTF-16/32, which keep U+FFFD
    status = U_ZERO_ERROR;
    ucnv_setToUCallBack(cnv, ToUnicodeReplacement, nullptr, nullptr, nullptr, &status);
    status = U_ZERO_ERROR;
    // Passing entry.get() ties the callback's usedDefault flag to this entry.
    ucnv_setFromUCallBack(cnv, FromUnicodeDefaultChar, entry.get(), nullptr, nullptr, &status);
    const UConverterType type = ucnv_getType(cnv);
    if (type == UCNV_DBCS || type == UCNV_MBCS) {
      UBool starters[256];
      status = U_ZERO_ERROR;
      ucnv_getStarters(cnv, starters, &status);
      if (U_SUCCESS(status))
        for (int i = 0; i < 256; ++i) entry->lead[size_t(i)] = starters[i] != 0 && entry->maxCharSize > 1;
    }
    // Both sizes must be 1. UTF-8 (maximum above 1) and UTF-16 (minimum 2) never get a table.
    if (entry->maxCharSize == 1 && ucnv_getMinCharSize(cnv) == 1) BuildSingleByteTable(*entry);
    items.push_back(std::move(entry));
    return items.back().get();
  }
};

Converter* ThreadConverter(int codePage) {
  // Destroyed at thread exit, which closes that thread's converters.
  thread_local ConverterCache cache;
  // Resolving here keys the cache by the real number, so a later change of the ANSI code page
  // selects a different entry.
  if (codePage == CP_ACP) codePage = GetACP();
  return cache.Get(codePage);
}

int ResolveCodePage(int codePage) { return codePage == CP_ACP ? GetACP() : codePage; }

[[noreturn]] void InvalidCodePage(int codePage) {
  throw EEncodingError("Invalid code page " + std::to_string(codePage));
}

void CheckLength(size_t n) {
  // Sizes reach ICU as int32_t, and outputs may be several times longer than their input
  // (WideToUTF8 reserves three bytes per unit). Capping the input at a quarter of INT32_MAX keeps
  // those sizes in range.
  if (n > size_t(std::numeric_limits<int32_t>::max() / 4)) throw EEncodingError("Text too long to convert");
}

int32_t Utf8ToUtf16(const char* src, int32_t srcLen, UChar* dst, int32_t dstLen, UErrorCode& status) {
  int32_t n = 0;
  // With a null dst and capacity 0 this only counts the units needed, and status reports
  // U_BUFFER_OVERFLOW_ERROR.
  u_strFromUTF8WithSub(dst, dstLen, &n, src, srcLen, 0xFFFD, nullptr, &status);
  return n;
}

int32_t Utf16ToUtf8(const UChar* src, int32_t srcLen, char* dst, int32_t dstLen, UErrorCode& status,
                    bool* usedDefault) {
  int32_t n = 0;
  int32_t substitutions = 0;
  u_strToUTF8WithSub(dst, dstLen, &n, src, srcLen, 0xFFFD, &substitutions, &status);
  // Each ill-formed sequence replaced by U+FFFD counts as a use of the default character.
  if (usedDefault) *usedDefault = substitutions > 0;
  return n;
}

}  // namespace

int GetACP() { return gAnsiCodePage.load(std::memory_order_relaxed); }

void SetSystemAnsiCodePage(int codePage) {
  // 8-bit text must stay ASCII-compatible bytes: the UTF-16/32 and UTF-7
  // forms cannot be the ANSI code page.
  const bool wide = codePage == CP_UTF16LE || codePage == CP_UTF16BE || codePage == 12000 || codePage == 12001 ||
                    codePage == 65000;
  // CP_ACP would point the setting at itself. Validation opens a converter in the calling thread's
  // cache; CP_UTF8 passes without one.
  if (codePage == CP_ACP || wide || !IsValidCodePage(codePage)) InvalidCodePage(codePage);
  gAnsiCodePage.store(codePage, std::memory_order_relaxed);
}

// UTF-8 goes through the u_str functions, so it needs no converter.
bool IsValidCodePage(int codePage) { return codePage == CP_UTF8 || ThreadConverter(codePage) != nullptr; }

int MaxCharSize(int codePage) {
  // UTF-8 answers 4, its longest sequence, without opening a converter.
  if (ResolveCodePage(codePage) == CP_UTF8) return 4;
  Converter* c = ThreadConverter(codePage);
  return c ? c->maxCharSize : 0;
}

bool IsLeadByte(int codePage, Byte b) {
  if (ResolveCodePage(codePage) == CP_UTF8) return false;
  Converter* c = ThreadConverter(codePage);
  return c && c->lead[b];
}

// A UTF-8 ANSI code page gives 4 here, so it counts as far-east.
bool SysLocaleFarEast() { return MaxCharSize(CP_ACP) > 1; }

int MultiByteToWideChar(int codePage, const char* src, int srcLen, WideChar* dst, int dstLen) {
  if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) return 0;
  // The +1 takes the NUL in, so it is converted and counted as well.
  if (srcLen == -1) srcLen = int(std::strlen(src)) + 1;
  codePage = ResolveCodePage(codePage);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n;
  if (codePage == CP_UTF8) {
    n = Utf8ToUtf16(src, srcLen, dstLen ? dst : nullptr, dstLen, status);
  } else {
    Converter* c = ThreadConverter(codePage);
    if (!c) return 0;
    if (c->singleByte) {
      // One unit per byte, so the needed length is srcLen. With srcLen 5 and dstLen 3, three units
      // are written and 0 is returned.
      if (dstLen == 0) return srcLen;
      const int fit = std::min(srcLen, dstLen);
      for (int i = 0; i < fit; ++i) dst[i] = c->toWide[Byte(src[i])];
      return fit == srcLen ? srcLen : 0;
    }
    // A zero capacity passes a null dst, making ICU report the needed length.
    n = ucnv_toUChars(c->cnv, dstLen ? dst : nullptr, dstLen, src, srcLen, &status);
  }
  // The warning means the output exactly filled dst without room for a terminator; this API
  // promises none.
  if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
  // Overflow is only a success when the caller asked for the length; with real capacity it reports
  // 0.
  if (dstLen == 0 && status == U_BUFFER_OVERFLOW_ERROR) return n;
  return U_SUCCESS(status) ? n : 0;
}

int WideCharToMultiByte(int codePage, const WideChar* src, int srcLen, char* dst, int dstLen,
                        bool* usedDefaultChar) {
  // Cleared first so that every early return reports no substitution.
  if (usedDefaultChar) *usedDefaultChar = false;
  if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) return 0;
  if (srcLen == -1) srcLen = int(std::char_traits<char16_t>::length(src)) + 1;
  codePage = ResolveCodePage(codePage);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n;
  if (codePage == CP_UTF8) {
    n = Utf16ToUtf8(src, srcLen, dstLen ? dst : nullptr, dstLen, status, usedDefaultChar);
  } else {
    Converter* c = ThreadConverter(codePage);
    if (!c) return 0;
    // Pure ASCII is narrowed unit by unit, so no default character can occur on this path.
    if (c->asciiIdentity && IsAscii(src, size_t(srcLen))) {
      if (dstLen == 0) return srcLen;
      const int fit = std::min(srcLen, dstLen);
      for (int i = 0; i < fit; ++i) dst[i] = char(src[i]);
      return fit == srcLen ? srcLen : 0;
    }
    // The callback only ever sets the flag, and the converter serves every call on the thread, so
    // the flag is reset before each conversion.
    c->usedDefault = false;
    n = ucnv_fromUChars(c->cnv, dstLen ? dst : nullptr, dstLen, src, srcLen, &status);
    if (usedDefaultChar) *usedDefaultChar = c->usedDefault;
  }
  if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
  if (dstLen == 0 && status == U_BUFFER_OVERFLOW_ERROR) return n;
  return U_SUCCESS(status) ? n : 0;
}

WideString MultiByteToWide(int codePage, std::string_view bytes) {
  codePage = ResolveCodePage(codePage);
  if (codePage == CP_UTF8) return UTF8ToWide(bytes);
  Converter* c = ThreadConverter(codePage);
  // The code page is checked before the empty test, so an unknown number raises even for empty
  // input.
  if (!c) InvalidCodePage(codePage);
  if (bytes.empty()) return {};
  CheckLength(bytes.size());
  if (c->singleByte) {
    WideString result(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i) result[i] = c->toWide[Byte(bytes[i])];
    return result;
  }
  // No code page yields more UTF-16 units than it has bytes, bar a trailing
  // half unit of UTF-16 input; the retry covers anything else.
  WideString result(bytes.size() + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(c->cnv, result.data(), int32_t(result.size()), bytes.data(), int32_t(bytes.size()),
                            &status);
  // On overflow ICU has already reported the full length in n, so the retry allocates exactly
  // that.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    result.assign(size_t(n), u'\0');
    status = U_ZERO_ERROR;
    n = ucnv_toUChars(c->cnv, result.data(), n, bytes.data(), int32_t(bytes.size()), &status);
  }
  // The not-terminated warning only means the output filled the buffer exactly.
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) throw EEncodingError("Conversion failed");
  result.resize(size_t(n));
  return result;
}

std::string WideToMultiByte(int codePage, std::u16string_view text, bool* usedDefaultChar) {
  if (usedDefaultChar) *usedDefaultChar = false;
  codePage = ResolveCodePage(codePage);
  if (codePage == CP_UTF8) {
    std::string r = WideToUTF8(text);
    if (usedDefaultChar) {
      UErrorCode status = U_ZERO_ERROR;
      // The flag needs a second pass over the text: a null-destination count whose overflow status
      // is ignored, kept only for its substitution count.
      Utf16ToUtf8(text.data(), int32_t(text.size()), nullptr, 0, status, usedDefaultChar);
    }
    return r;
  }
  Converter* c = ThreadConverter(codePage);
  if (!c) InvalidCodePage(codePage);
  if (text.empty()) return {};
  CheckLength(text.size());
  if (c->asciiIdentity && IsAscii(text.data(), text.size())) return std::string(text.begin(), text.end());
  // This worst case covers the longest character and a stateful converter's shift sequences, so
  // the retry below is rarely taken.
  std::string result(size_t(UCNV_GET_MAX_BYTES_FOR_STRING(text.size(), c->maxCharSize)), '\0');
  UErrorCode status = U_ZERO_ERROR;
  c->usedDefault = false;
  int32_t n = ucnv_fromUChars(c->cnv, result.data(), int32_t(result.size()), text.data(), int32_t(text.size()),
                              &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    result.assign(size_t(n), '\0');
    status = U_ZERO_ERROR;
    // Reset again so that only the retry's substitutions count.
    c->usedDefault = false;
    n = ucnv_fromUChars(c->cnv, result.data(), n, text.data(), int32_t(text.size()), &status);
  }
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) throw EEncodingError("Conversion failed");
  // Reported only after a successful conversion; a failure has already raised.
  if (usedDefaultChar) *usedDefaultChar = c->usedDefault;
  result.resize(size_t(n));
  return result;
}

WideString UTF8ToWide(std::string_view s) {
  if (s.empty()) return {};
  CheckLength(s.size());
  WideString result(s.size(), u'\0');  // never more units than bytes
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = Utf8ToUtf16(s.data(), int32_t(s.size()), result.data(), int32_t(result.size()), status);
  // Any other failure returns empty text instead of raising.
  result.resize(U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING ? size_t(n) : 0);
  return result;
}

String WideToUTF8(std::u16string_view s) {
  if (s.empty()) return {};
  CheckLength(s.size());
  String result(s.size() * 3, '\0');  // one unit never takes more than three bytes
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = Utf16ToUtf8(s.data(), int32_t(s.size()), result.data(), int32_t(result.size()), status, nullptr);
  result.resize(U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING ? size_t(n) : 0);
  return result;
}

size_t UTF16Length(std::string_view s) {
  if (s.empty()) return 0;
  CheckLength(s.size());
  UErrorCode status = U_ZERO_ERROR;
  // Counts only: null dst with capacity 0, the resulting overflow status ignored.
  return size_t(Utf8ToUtf16(s.data(), int32_t(s.size()), nullptr, 0, status));
}

namespace {

bool IsAsciiBytes(const char* s, size_t n) {
  unsigned char any = 0;
  for (size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(s[i]);
  return any < 0x80;
}

// ASCII text that the ANSI code page holds byte for byte is its own UTF-8, so
// it skips the trip through UTF-16 (field values convert on every read).
// Code pages whose ASCII range differs (EBCDIC, some IBM tables) take the
// full conversion.
bool AnsiPassesAscii(const char* s, size_t n) {
  // Over-long text still gets the full path's error.
  if (n > size_t(std::numeric_limits<int32_t>::max() / 4) || !IsAsciiBytes(s, n)) return false;
  const Converter* c = ThreadConverter(CP_ACP);
  // Multi-byte ANSI code pages such as 932 have singleByte false, so their ASCII text also takes
  // the full conversion.
  return c && c->singleByte && c->asciiIdentity;
}

}  // namespace

// With a UTF-8 ANSI code page the bytes pass as they are.
AnsiString StringToAnsi(std::string_view s) {
  if (GetACP() == CP_UTF8 || AnsiPassesAscii(s.data(), s.size())) return AnsiString(s.data(), s.size());
  // The UTF-8 text is decoded to UTF-16 and then encoded in the ANSI code page; characters it
  // cannot hold become '?'.
  std::string bytes = WideToMultiByte(CP_ACP, UTF8ToWide(s));
  return AnsiString(bytes.data(), bytes.size());
}

String AnsiToString(AnsiStringView s) {
  if (GetACP() == CP_UTF8 || AnsiPassesAscii(s.data(), s.size())) return String(s.data(), s.size());
  // The reverse trip: ANSI bytes to UTF-16, then UTF-8, with undecodable bytes ending up as
  // U+FFFD.
  return WideToUTF8(MultiByteToWide(CP_ACP, std::string_view(s.data(), s.size())));
}

WideString AnsiToWide(AnsiStringView s) { return MultiByteToWide(CP_ACP, std::string_view(s.data(), s.size())); }

AnsiString WideToAnsi(std::u16string_view s) {
  std::string bytes = WideToMultiByte(CP_ACP, s);
  return AnsiString(bytes.data(), bytes.size());
}

}  // namespace varnoth
