// The user-locale name is text from outside the program: every name must give
// locale answers or the number-to-words selection error, never a crash.
#include <cstddef>
#include <cstdint>

#include "numwords/NumWords.h"
#include "platform/Locale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnoth;
  SetUserLocaleOverride(String(reinterpret_cast<const char*>(data), size));
  WideChar buffer[256];
  for (LCTYPE kind : {LOCALE_ILANGUAGE, LOCALE_SNATIVELANGNAME, LOCALE_ICOUNTRY})
    GetLocaleInfoW(LOCALE_USER_DEFAULT, kind, buffer, 256);
  TNumWords words;
  try {
    words.Number(21, genMale);
  } catch (const Exception&) {
  }
  SetUserLocaleOverride("");
  return 0;
}
