// Code-page conversion: the process "system ANSI code page" that AnsiString
// bytes are in, UTF-8 <-> UTF-16, and stand-ins of the platform's
// MultiByteToWideChar / WideCharToMultiByte for any code page number (ICU).
//
// Bytes that do not decode become U+FFFD; characters a code page cannot hold
// become its default character '?' (no "best fit" look-alikes, so a fullwidth
// quote never turns into a real one behind an escaping routine's back).
#pragma once

#include <string_view>

#include "platform/Exceptions.h"
#include "platform/Types.h"

namespace varnoth {

constexpr int CP_ACP = 0;  // the system ANSI code page, wherever a code page is taken
constexpr int CP_UTF16LE = 1200;
constexpr int CP_UTF16BE = 1201;
constexpr int CP_UTF8 = 65001;

// The system ANSI code page (default 1252). Setting an unknown code page, or
// one whose text is not ASCII-based bytes (UTF-16, UTF-32, UTF-7), raises
// EEncodingError and leaves the setting as it was.
int GetACP();
void SetSystemAnsiCodePage(int codePage);

// True when conversions for `codePage` are available.
bool IsValidCodePage(int codePage);
// Longest byte sequence of one character (1 for single-byte code pages);
// 0 for an unknown code page.
int MaxCharSize(int codePage);
// True for a byte that starts a two-byte character of a multi-byte code page
// such as 932, 936, 949 or 950; false for single-byte code pages and UTF-8.
bool IsLeadByte(int codePage, Byte b);
// The platform's far-east flag: the system ANSI code page has characters of
// more than one byte (UTF-8 included, so byte/character translations stay right).
bool SysLocaleFarEast();

// Stand-ins of the platform calls. A length of -1 means a NUL-terminated
// source, the terminator converted too. A `dst` capacity of 0 asks for the
// length needed. Results count output units; 0 reports a failure: unknown
// code page, empty source, or output that does not fit (then `dst` holds as
// much as fitted).
int MultiByteToWideChar(int codePage, const char* src, int srcLen, WideChar* dst, int dstLen);
int WideCharToMultiByte(int codePage, const WideChar* src, int srcLen, char* dst, int dstLen,
                        bool* usedDefaultChar = nullptr);

// Whole-string forms; an unknown code page raises EEncodingError.
WideString MultiByteToWide(int codePage, std::string_view bytes);
std::string WideToMultiByte(int codePage, std::u16string_view text, bool* usedDefaultChar = nullptr);

// UTF-8 <-> UTF-16 without a converter object. Ill-formed input (bad UTF-8,
// unpaired surrogates) becomes U+FFFD.
WideString UTF8ToWide(std::string_view s);
String WideToUTF8(std::u16string_view s);
// UTF-16 length of UTF-8 text, as the above would produce it.
size_t UTF16Length(std::string_view s);

// Through the system ANSI code page.
AnsiString StringToAnsi(std::string_view s);
String AnsiToString(AnsiStringView s);
WideString AnsiToWide(AnsiStringView s);
AnsiString WideToAnsi(std::u16string_view s);

}  // namespace varnoth
