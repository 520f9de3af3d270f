// The platform's basic value types: the three string kinds, fixed-width
// integer names and byte arrays. Every other unit builds on these names.
//
// String model:
//   String      UTF-8 text in std::string; the type of every API that takes text.
//   WideString  UTF-16 in std::u16string; used where text lives in memory as
//               UTF-16 (record buffers, the Unicode encoding, wide values).
//   AnsiString  bytes in the process's ANSI code page (default 1252). A
//               distinct type so that it never mixes silently with String.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnoth {

using Byte = std::uint8_t;
using ShortInt = std::int8_t;
using SmallInt = std::int16_t;
using Word = std::uint16_t;
using Integer = std::int32_t;
using Cardinal = std::uint32_t;
using LongWord = std::uint32_t;
using Int64 = std::int64_t;
using UInt64 = std::uint64_t;
using NativeInt = std::intptr_t;
using NativeUInt = std::uintptr_t;
using Single = float;
using Double = double;
using Extended = double;
using WideChar = char16_t;
using AnsiChar = char;

using String = std::string;
using WideString = std::u16string;
using UnicodeString = std::string;

// Traits that only make AnsiString a type of its own; behaviour is char's.
struct AnsiCharTraits : std::char_traits<char> {};
using AnsiString = std::basic_string<char, AnsiCharTraits>;
using AnsiStringView = std::basic_string_view<char, AnsiCharTraits>;

using TBytes = std::vector<Byte>;

// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;

}  // namespace varnoth
