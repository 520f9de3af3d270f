// Arbitrary bytes through every code-page conversion, the collation and the
// Unicode case mapping: text from the network and from files reaches all of
// them. Round trips that must be exact are checked as well.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/CodePages.h"
#include "platform/Collation.h"
#include "platform/SysUtils.h"

using namespace varnoth;

namespace {

// The first input byte picks one entry modulo the count of 25; an entry that IsValidCodePage
// rejects takes the else branch below.
constexpr int kCodePages[] = {65001, 1252, 1250, 1251, 1253, 1255, 1256, 1258, 874, 932, 936, 949, 950,
                              1200,  1201, 12000, 28591, 20127, 20866, 437, 54936, 50220, 65000, 51932, 424242};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // For example, a first byte of 30 gives 30 % 25 = 5, the sixth entry; the remaining bytes are
  // the text.
  const int codePage = kCodePages[data[0] % (sizeof kCodePages / sizeof kCodePages[0])];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::u16string fromUtf8 = UTF8ToWide(bytes);
  // UTF16Length must count exactly the units the full conversion produces.
  Check(UTF16Length(bytes) == fromUtf8.size());
  const std::string utf8 = WideToUTF8(fromUtf8);
  Check(UTF8ToWide(utf8) == fromUtf8);  // sanitised UTF-8 is stable
  // With no replacement character, the input was valid UTF-8, so re-encoding must give back the
  // same bytes.
  if (fromUtf8.find(u'\uFFFD') == std::u16string::npos) Check(utf8 == bytes);

  // Bytes are paired little-endian into UTF-16 units, so 0x41 0x00 gives u'A'; an odd last byte is
  // dropped and lone surrogates can occur.
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(Byte(bytes[2 * i]) | Byte(bytes[2 * i + 1]) << 8);
  // Invalid units may be replaced but never multiplied.
  Check(UTF8ToWide(WideToUTF8(units)).size() <= units.size());

  if (IsValidCodePage(codePage)) {
    const std::u16string wide = MultiByteToWide(codePage, bytes);
    const std::string back = WideToMultiByte(codePage, wide);
    if (codePage == 1252) Check(back == bytes);  // every 1252 byte has a character
    WideToMultiByte(codePage, units);
    WideToMultiByte(codePage, fromUtf8);
    // The platform-call forms with a buffer that is often too small.
    char16_t small[8];
    const int n = MultiByteToWideChar(codePage, bytes.data(), int(bytes.size()), small, 8);
    Check(n >= 0 && n <= 8);
    // A null buffer asks only for the needed length, which must equal the string form's size
    // unless the input is empty.
    const int need = MultiByteToWideChar(codePage, bytes.data(), int(bytes.size()), nullptr, 0);
    Check(bytes.empty() || need == int(wide.size()));
    char out[8];
    Check(WideCharToMultiByte(codePage, units.data(), int(units.size()), out, 8) <= 8);
    for (int b = 0; b < 256; b += 37) IsLeadByte(codePage, Byte(b));
  } else {
    // A code page that is not valid converts nothing.
    Check(MultiByteToWideChar(codePage, bytes.data(), int(bytes.size()), nullptr, 0) == 0);
  }

  const size_t half = bytes.size() / 2;
  const std::string a = bytes.substr(0, half);
  const std::string b = bytes.substr(half);
  const int ab = CompareStringUTF8(a, b, SORT_STRINGSORT);
  // Swapping the operands must negate the comparison.
  Check(ab == -CompareStringUTF8(b, a, SORT_STRINGSORT));
  CompareStringUTF8(a, b, NORM_IGNORECASE);
  CompareStringA(a.data(), int(a.size()), b.data(), int(b.size()), NORM_IGNORECASE);
  CompareStringW(units.data(), int(units.size()), fromUtf8.data(), int(fromUtf8.size()), 0);

  // These calls are checked only for not crashing; their results are discarded.
  AnsiUpperCase(bytes);
  AnsiLowerCase(bytes);
  WideUpperCase(units);
  StringReplace(bytes, a.substr(0, 3), "x", rfReplaceAll | rfIgnoreCase);
  Int64 value;
  TryStrToInt64(bytes, value);
  return 0;
}
