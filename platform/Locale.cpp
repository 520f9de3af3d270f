/*
 * Answers the user-locale query from a POSIX locale name. The name, taken from the override or
 * else the environment, is split into a language and a region, and a missing region is filled in
 * from the language's default. Static tables then map the language to a primary id and native
 * name, the language and region pair to a sub-language, and the region to a country code.
 * GetLocaleInfoW is the public entry that formats; the override is process-wide state behind a
 * mutex.
 */
#include "platform/Locale.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace varnoth {
namespace {

struct LanguageInfo {
  std::string_view Code;        // ISO 639-1
  Word Primary;                 // primary language id
  std::u16string_view Native;   // the language's own name
  std::string_view Region;      // region when the locale names none
};

// FindLanguage searches this table in order; a code that is not listed gives a null info, which
// yields kUnknownLanguageId, the bare code as the native name, and no default region.
constexpr LanguageInfo kLanguages[] = {
    {"ar", 0x01, u"العربية", "SA"},  {"ca", 0x03, u"català", "ES"},     {"zh", 0x04, u"中文", "CN"},
    {"cs", 0x05, u"čeština", "CZ"},  {"da", 0x06, u"dansk", "DK"},      {"de", 0x07, u"Deutsch", "DE"},
    {"el", 0x08, u"Ελληνικά", "GR"}, {"en", 0x09, u"English", "US"},    {"es", 0x0a, u"español", "ES"},
    {"fi", 0x0b, u"suomi", "FI"},    {"fr", 0x0c, u"français", "FR"},   {"he", 0x0d, u"עברית", "IL"},
    {"hu", 0x0e, u"magyar", "HU"},   {"it", 0x10, u"italiano", "IT"},   {"ja", 0x11, u"日本語", "JP"},
    {"ko", 0x12, u"한국어", "KR"},   {"nl", 0x13, u"Nederlands", "NL"}, {"nb", 0x14, u"norsk", "NO"},
    {"pl", 0x15, u"polski", "PL"},   {"pt", 0x16, u"português", "BR"},  {"ru", 0x19, u"русский", "RU"},
    {"sv", 0x1d, u"svenska", "SE"},  {"tr", 0x1f, u"Türkçe", "TR"},
};

// Sub-language ids where a language has regional variants; any other pair
// takes sub-language 1 (the language's default).
struct SubLanguage {
  std::string_view Code;
  std::string_view Region;
  Word Sub;
};

// LanguageId scans the whole table and keeps the last match; each pair appears once, so order does
// not matter.
constexpr SubLanguage kSubLanguages[] = {
    {"en", "GB", 2},  {"en", "AU", 3},  {"en", "CA", 4},  {"en", "NZ", 5},  {"en", "IE", 6},
    {"en", "ZA", 7},  {"de", "CH", 2},  {"de", "AT", 3},  {"de", "LU", 4},  {"de", "LI", 5},
    {"fr", "BE", 2},  {"fr", "CA", 3},  {"fr", "CH", 4},  {"fr", "LU", 5},  {"it", "CH", 2},
    {"es", "ES", 3},  {"es", "MX", 2},  {"es", "GT", 4},  {"es", "CR", 5},  {"es", "PA", 6},
    {"es", "DO", 7},  {"es", "VE", 8},  {"es", "CO", 9},  {"es", "PE", 10}, {"es", "AR", 11},
    {"es", "EC", 12}, {"es", "CL", 13}, {"es", "UY", 14}, {"es", "PY", 15}, {"es", "BO", 16},
    {"es", "SV", 17}, {"es", "HN", 18}, {"es", "NI", 19}, {"es", "PR", 20}, {"es", "US", 21},
    {"nl", "BE", 2},  {"pt", "PT", 2},
};

// Country codes as the user-locale query reports them: the dialling code,
// except Canada, which keeps the code 2 of its own.
struct RegionInfo {
  std::string_view Region;  // ISO 3166
  Word Country;
};

// CountryCode takes the first match; a region not listed answers 0, which LOCALE_ICOUNTRY still
// prints as "0".
constexpr RegionInfo kRegions[] = {
    {"US", 1},   {"CA", 2},   {"PR", 1},   {"DO", 1},   {"RU", 7},   {"ZA", 27},  {"GR", 30},
    {"NL", 31},  {"BE", 32},  {"FR", 33},  {"ES", 34},  {"HU", 36},  {"IT", 39},  {"CH", 41},
    {"AT", 43},  {"GB", 44},  {"DK", 45},  {"SE", 46},  {"NO", 47},  {"PL", 48},  {"DE", 49},
    {"PE", 51},  {"MX", 52},  {"AR", 54},  {"BR", 55},  {"CL", 56},  {"CO", 57},  {"VE", 58},
    {"AU", 61},  {"NZ", 64},  {"JP", 81},  {"KR", 82},  {"CN", 86},  {"TR", 90},  {"IN", 91},
    {"PT", 351}, {"LU", 352}, {"IE", 353}, {"FI", 358}, {"CZ", 420}, {"LI", 423}, {"GT", 502},
    {"SV", 503}, {"HN", 504}, {"NI", 505}, {"CR", 506}, {"PA", 507}, {"BO", 591}, {"EC", 593},
    {"PY", 595}, {"UY", 598}, {"SA", 966}, {"IL", 972},
};

// A custom locale's language id: its primary id 0 is no language of ours.
constexpr Word kUnknownLanguageId = 0x1000;

// Guards gOverride, so a change made on one thread while another reads the name never tears the
// string.
std::mutex gOverrideLock;
String gOverride;

struct ParsedLocale {
  String Language;  // lower case
  String Region;    // upper case, may be empty
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// "de_DE.UTF-8@euro" -> de, DE. Accepts "-" in place of "_".
ParsedLocale ParseLocaleName(std::string_view name) {
  // Cuts at the first '.' or '@' before splitting, so that the encoding and modifier never reach
  // the region. When neither is present, find_first_of gives npos and the whole name is kept.
  name = name.substr(0, name.find_first_of(".@"));
  const auto sep = name.find_first_of("_-");
  ParsedLocale result;
  // With no separator, sep is npos and the whole name becomes the language while the region stays
  // empty, so "fr" gives fr with no region.
  for (char c : name.substr(0, sep)) result.Language += Lower(c);
  if (sep != std::string_view::npos)
    for (char c : name.substr(sep + 1)) result.Region += Upper(c);
  // Compared after lower-casing, so "C", "POSIX" and "C.UTF-8" (already cut to "C") all become
  // en_US.
  if (result.Language.empty() || result.Language == "c" || result.Language == "posix") return {"en", "US"};
  return result;
}

const LanguageInfo* FindLanguage(std::string_view code) {
  for (const auto& info : kLanguages)
    if (info.Code == code) return &info;
  return nullptr;
}

// Packs the sub-language above bit 10 and the primary id below it. en_GB gives sub 2 and primary
// 0x09, so 2<<10|0x09 = 0x0809. Plain de has its region filled to DE, finds no sub-language entry,
// and gets 0x0407.
Word LanguageId(const ParsedLocale& locale, const LanguageInfo* info) {
  if (!info) return kUnknownLanguageId;
  Word sub = 1;
  for (const auto& entry : kSubLanguages)
    if (entry.Code == locale.Language && entry.Region == locale.Region) sub = entry.Sub;
  return Word(sub << 10 | info->Primary);
}

Word CountryCode(std::string_view region) {
  for (const auto& info : kRegions)
    if (info.Region == region) return info.Country;
  return 0;
}

std::u16string Ascii16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

std::u16string LocaleText(LCTYPE kind) {
  ParsedLocale locale = ParseLocaleName(UserLocaleName());
  const LanguageInfo* info = FindLanguage(locale.Language);
  // Fills the region before any lookup so that the sub-language and the country code both see it:
  // "de" alone counts as de_DE and answers country 49.
  if (locale.Region.empty() && info) locale.Region = info->Region;
  switch (kind) {
    case LOCALE_ILANGUAGE: {
      static constexpr char kHex[] = "0123456789abcdef";
      const Word id = LanguageId(locale, info);
      // Writes four lower-case hex digits, the most significant first, so 0x0809 becomes "0809".
      return {char16_t(kHex[id >> 12 & 15]), char16_t(kHex[id >> 8 & 15]), char16_t(kHex[id >> 4 & 15]),
              char16_t(kHex[id & 15])};
    }
    case LOCALE_SNATIVELANGNAME:
      return info ? std::u16string(info->Native) : Ascii16(locale.Language);
    case LOCALE_ICOUNTRY: {
      std::string digits = std::to_string(CountryCode(locale.Region));
      return Ascii16(digits);
    }
    // An unknown kind answers empty text, which makes GetLocaleInfoW answer 0.
    default:
      return {};
  }
}

}  // namespace

String UserLocaleName() {
  {
    // The lock is held only inside this block, so it is released before the environment is read.
    std::lock_guard guard(gOverrideLock);
    if (!gOverride.empty()) return gOverride;
  }
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // Set but empty variables are skipped, so an empty LC_ALL falls through to LC_MESSAGES.
    if (value && *value) return value;
  }
  return "C";
}

void SetUserLocaleOverride(const String& name) {
  std::lock_guard guard(gOverrideLock);
  gOverride = name;
}

int GetLocaleInfoW(LCID locale, LCTYPE kind, WideChar* data, int size) {
  // Rejects bad arguments before any lookup is done.
  if (locale != LOCALE_USER_DEFAULT || size < 0 || (size > 0 && !data)) return 0;
  const std::u16string text = LocaleText(kind);
  if (text.empty()) return 0;
  // The count includes the terminator: "0409" needs 5. A size of 0 answers 5 and writes nothing,
  // and a size of 4 answers 0.
  const int needed = int(text.size()) + 1;
  if (size == 0) return needed;
  if (size < needed) return 0;
  // copy writes the characters without a terminator, so the next line adds it.
  text.copy(data, text.size());
  data[text.size()] = u'\0';
  return needed;
}

}  // namespace varnoth
