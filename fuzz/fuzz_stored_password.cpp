// Any stored "EncryptedPassword" text decodes without failing; the result is
// at most one character per four digits, and encoding it gives back the
// valid digits read (upper-cased) whenever they form whole UTF-16 units
// without surrogates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "components/DBAccessConnection.h"
#include "platform/CodePages.h"

using namespace varnoth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TCustomDAConnection* connection = NewObject<TCustomDAConnection>(nullptr);
  const String text(reinterpret_cast<const char*>(data), size);
  const String password = connection->DecryptFromHex(text);
  const WideString units = UTF8ToWide(password);
  if (units.size() > size / 4) std::abort();

  // The leading pairs of hex digits that decoding reads.
  String digits;
  for (size_t i = 0; i + 1 < size; i += 2) {
    auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); };
    auto inWindow = [](char c) { return static_cast<unsigned char>(c) >= 0x30 && static_cast<unsigned char>(c) <= 0x66; };
    if (!inWindow(text[i]) || !inWindow(text[i + 1])) break;
    if (!isHex(text[i]) || !isHex(text[i + 1])) return 0;  // a digit read as 0: no exact round trip
    digits += text[i];
    digits += text[i + 1];
  }
  if (digits.size() % 4 != 0) return 0;
  for (char& c : digits)
    if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
  // Surrogates may stand unpaired (they become U+FFFD on the way to UTF-8):
  // only text without them round-trips exactly.
  for (size_t i = 0; i < digits.size(); i += 4) {
    const unsigned unit = ~std::stoul(digits.substr(i + 2, 2) + digits.substr(i, 2), nullptr, 16) & 0xFFFF;
    if (unit >= 0xD800 && unit <= 0xDFFF) return 0;
  }
  if (connection->EncryptToHex(password) != digits) std::abort();
  return 0;
}
