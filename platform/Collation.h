// The process collation: locale-aware comparison of text as used for sorting,
// filtering and locating, standing in for the platform's CompareStringW /
// CompareStringA, plus the ordinal comparisons used when no collation is wanted.
//
// Unlike the platform calls (1, 2, 3 for less, equal, greater) every compare
// here answers -1, 0 or 1, the convention of all comparisons of the system.
#pragma once

#include <string_view>

#include "platform/Types.h"

namespace varnoth {

// Comparison flags, with the platform's values.
constexpr unsigned NORM_IGNORECASE = 0x00000001u;
// Punctuation and symbols are significant and sort before digits and letters.
// This is the only sort the system uses, so it is applied whether given or not.
constexpr unsigned SORT_STRINGSORT = 0x00001000u;

// The collation locale (an ICU locale id such as "en" or "de"; "" or "root"
// for the root collation). Default "root". Takes effect on every thread's next
// comparison; an unknown id falls back to the root collation.
void SetCollationLocale(const String& locale);
String GetCollationLocale();

// UTF-16 text; a length of -1 means NUL-terminated.
int CompareStringW(const WideChar* a, int lenA, const WideChar* b, int lenB, unsigned flags);
// Bytes in the system ANSI code page; a length of -1 means NUL-terminated.
int CompareStringA(const char* a, int lenA, const char* b, int lenB, unsigned flags);
// UTF-8 text (String).
int CompareStringUTF8(std::string_view a, std::string_view b, unsigned flags);

// The sort key of UTF-16 text under the same flags: comparing two keys byte by
// byte (memcmp, shorter first) gives CompareStringW's answer. A key ends with
// its only 0 byte. Writes at most `capacity` bytes and returns the key's full
// length, so a caller with too small a buffer grows it and asks again.
int SortKeyW(const WideChar* s, int len, unsigned flags, Byte* dest, int capacity);

// Code-unit order (UTF-16) and byte order.
int CompareOrdinalW(std::u16string_view a, std::u16string_view b);
int CompareOrdinal(std::string_view a, std::string_view b);

}  // namespace varnoth
