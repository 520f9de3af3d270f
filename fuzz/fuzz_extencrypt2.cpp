// A client's enciphered password: DecryptBase64 must answer a text for any
// bytes and any key, never raise or crash; what it deciphers must encipher.
#include <cstddef>
#include <cstdint>

#include "server/extEncrypt2.h"

using namespace varnoth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const String table = [] {
    String t(Base64Code);
    return String(t.rbegin(), t.rend());
  }();
  if (size < 2) return 0;
  Word key = Word(data[0] | (data[1] << 8));
  String text(reinterpret_cast<const char*>(data + 2), size - 2);
  String plain = DecryptBase64(text, key, table);
  (void)EncryptBase64BUG(plain, key, table);
  return 0;
}
