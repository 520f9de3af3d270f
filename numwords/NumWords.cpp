/*
 * Connects the TNumWords facade to one language driver. On first use, Driver() has
 * InitialiseNumWords read the user locale's country and language codes through GetLocaleData and
 * pass them to SelectLocale. CreateDriver maps the language code to a driver class. GetLocaleData
 * turns the platform's UTF-16 answer into UTF-8 with ToUtf8. The global InWords exists between
 * StartUpNumWords and ShutDownNumWords.
 */
#include "numwords/NumWords.h"

#include "numwords/NumW_Deu.h"
#include "numwords/NumW_Eng.h"
#include "numwords/NumW_Esp.h"
#include "numwords/NumW_Fra.h"
#include "numwords/NumW_Ita.h"
#include "numwords/NumW_Trk.h"
#include "platform/SysUtils.h"

namespace varnoth {
namespace {

// Encodes one code point in 1 to 4 bytes chosen by its range. U+00E9 is below 0x800 and becomes
// 0xC3 0xA9.
void AppendUtf8(String& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | c >> 6);
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | c >> 12);
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | c >> 18);
    out += char(0x80 | (c >> 12 & 0x3F));
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
String ToUtf8(std::u16string_view s) {
  String out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate followed by a low one forms one code point. D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::unique_ptr<TNumWordsLangDriver> CreateDriver(Integer countryCode, Integer languageCode) {
  // Codes 10 and 17 both give the Spanish driver. Any other code returns null, which SelectLocale
  // turns into EConvertError.
  switch (languageCode) {
    case 7: return std::make_unique<TNumWordsDeutch>(countryCode);
    case 9: return std::make_unique<TNumWordsEnglish>(countryCode);
    case 10:
    case 17: return std::make_unique<TNumWordsEspanol>(countryCode);
    case 12: return std::make_unique<TNumWordsFrancais>(countryCode);
    case 16: return std::make_unique<TNumWordsItaliano>(countryCode);
    case 31: return std::make_unique<TNumWordsTurkce>(countryCode);
    default: return nullptr;
  }
}

}  // namespace

TNumWords* InWords = nullptr;

void StartUpNumWords() {
  if (!InWords) InWords = new TNumWords;
}

void ShutDownNumWords() {
  delete InWords;
  InWords = nullptr;
}

void TNumWords::SelectLocale(Integer CountryCode, Integer LanguageCode) {
  // The old driver is freed before the new one is made, so a failed selection leaves none
  // installed, and the next Driver() call tries the user locale again.
  LanguageDriver.reset();
  LanguageDriver = CreateDriver(CountryCode, LanguageCode);
  if (!LanguageDriver)
    throw EConvertError("Language not supported: " + GetLocaleData(LOCALE_SNATIVELANGNAME));
}

void TNumWords::InitialiseNumWords() {
  const Integer countryCode = StrToInt(GetLocaleData(LOCALE_ICOUNTRY));
  // The primary language is the low byte of the id: its last two hex digits.
  const Integer languageCode = StrToInt("$" + Copy(GetLocaleData(LOCALE_ILANGUAGE), 3, 2));
  SelectLocale(countryCode, languageCode);
}

String TNumWords::GetLocaleData(LCTYPE kind) {
  WideChar buffer[256];
  // The returned count includes the terminating null, hence count - 1; zero means the query
  // failed.
  const int count = GetLocaleInfoW(LOCALE_USER_DEFAULT, kind, buffer, int(std::size(buffer)));
  if (count <= 0) return {};
  return ToUtf8(std::u16string_view(buffer, std::size_t(count - 1)));
}

TNumWordsLangDriver& TNumWords::Driver() {
  // While no driver is installed, each forwarding call retries the user locale, so an unsupported
  // language throws on every call.
  if (!LanguageDriver) InitialiseNumWords();
  return *LanguageDriver;
}

bool TNumWords::HasGender(TGender Gender) { return Driver().HasGender(Gender); }

String TNumWords::Number(Integer TheNumber, TGender Gender) { return Driver().NumberInWords(TheNumber, Gender); }

String TNumWords::EMoney(double TheAmount, bool EuroMode) { return Driver().EMoneyInWords(TheAmount, EuroMode); }

String TNumWords::IMoney(Integer Major, Integer Minor, bool EuroMode) {
  return Driver().IMoneyInWords(Major, Minor, EuroMode);
}

}  // namespace varnoth
