/*
 * Checks the user-locale answers of GetLocaleInfoW: each test picks a locale name through
 * SetUserLocaleOverride, or through the process environment, then reads language id, country code
 * and native name back. Query turns the UTF-16 answer into ASCII text so that table rows can
 * compare it. The fixtures clear the override after every test, and LocaleEnvironment also saves
 * and restores LC_ALL, LC_MESSAGES and LANG, so later tests are not affected.
 */
#include "platform/Locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace varnoth {
namespace {

String Query(LCTYPE kind) {
  WideChar buffer[64];
  const int count = GetLocaleInfoW(LOCALE_USER_DEFAULT, kind, buffer, 64);
  if (count <= 0) return "<none>";
  String text;
  for (int i = 0; i < count - 1; ++i) text += buffer[i] < 0x80 ? char(buffer[i]) : '?';
  return text;
}

class UserLocale : public ::testing::Test {
 protected:
  // An empty name removes the override, so the next test falls back to the environment.
  void TearDown() override { SetUserLocaleOverride(""); }
};

TEST_F(UserLocale, AnswersLanguageIdCountryAndNativeName) {
  struct Row {
    const char* Name;
    const char* Language;
    const char* Country;
    const char* Native;  // non-ASCII characters read as '?'
  };
  const Row rows[] = {
      {"de_DE.UTF-8", "0407", "49", "Deutsch"},
      {"de", "0407", "49", "Deutsch"},
      {"de_AT.UTF-8", "0c07", "43", "Deutsch"},
      {"en_US.UTF-8", "0409", "1", "English"},
      {"en_GB.ISO-8859-1", "0809", "44", "English"},
      {"en_CA", "1009", "2", "English"},
      {"C", "0409", "1", "English"},
      {"POSIX", "0409", "1", "English"},
      {"C.UTF-8", "0409", "1", "English"},
      {"es_ES@euro", "0c0a", "34", "espa?ol"},
      {"es_MX", "080a", "52", "espa?ol"},
      {"fr-CH", "100c", "41", "fran?ais"},
      {"it_IT", "0410", "39", "italiano"},
      {"tr_TR.UTF-8", "041f", "90", "T?rk?e"},
      {"nl_NL", "0413", "31", "Nederlands"},
      // Unknown language and region: a custom id whose primary language is 0.
      {"xx_YY", "1000", "0", "xx"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    SetUserLocaleOverride(row.Name);
    // The name is reported exactly as set, including any encoding or modifier suffix.
    EXPECT_EQ(row.Name, UserLocaleName());
    EXPECT_EQ(row.Language, Query(LOCALE_ILANGUAGE));
    EXPECT_EQ(row.Country, Query(LOCALE_ICOUNTRY));
    EXPECT_EQ(row.Native, Query(LOCALE_SNATIVELANGNAME));
  }
}

// Seven is six UTF-16 units plus the terminator, which shows that each non-ASCII letter takes one
// unit.
TEST_F(UserLocale, NativeNamesAreUtf16) {
  SetUserLocaleOverride("tr_TR");
  WideChar buffer[16];
  ASSERT_EQ(7, GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SNATIVELANGNAME, buffer, 16));
  EXPECT_EQ(u"Türkçe", std::u16string(buffer));
}

TEST_F(UserLocale, BufferRulesOfTheQuery) {
  SetUserLocaleOverride("de_DE");
  WideChar buffer[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
  // A null buffer with size 0 asks only for the room needed, terminator included.
  EXPECT_EQ(3, GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, nullptr, 0));  // room needed
  EXPECT_EQ(0, GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, buffer, 2));   // too small
  // Index 2 still holds 'x', so the failed call wrote nothing past the two units it was given.
  EXPECT_EQ(u'x', buffer[2]);
  // A null buffer with a nonzero size is refused rather than written through.
  EXPECT_EQ(0, GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, nullptr, 8));
  EXPECT_EQ(0, GetLocaleInfoW(LOCALE_USER_DEFAULT, 0x9999, buffer, 8));  // unknown kind
  EXPECT_EQ(0, GetLocaleInfoW(0x800, LOCALE_ICOUNTRY, buffer, 8));       // only the user locale
  // A negative size fails like a buffer that is too small.
  EXPECT_EQ(0, GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, buffer, -1));
  // Three units hold exactly "49" plus its terminator.
  EXPECT_EQ(3, GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, buffer, 3));
  EXPECT_EQ(u"49", std::u16string(buffer));
}

// Saves and restores the locale variables of the process environment.
class LocaleEnvironment : public UserLocale {
 protected:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      const char* value = std::getenv(kNames[i]);
      // nullopt marks a variable that was absent, which TearDown must unset rather than set to an
      // empty value.
      FSaved[i] = value ? std::optional<String>(value) : std::nullopt;
      // Each test starts with all three variables unset, so the built-in default applies.
      unsetenv(kNames[i]);
    }
  }
  void TearDown() override {
    for (int i = 0; i < 3; ++i) {
      if (FSaved[i])
        setenv(kNames[i], FSaved[i]->c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
    // The environment is restored first, then the base fixture clears the override.
    UserLocale::TearDown();
  }
  std::optional<String> FSaved[3];
};

// The expected order of precedence is an override, then LC_ALL, then LC_MESSAGES, then LANG, then
// en_US.
TEST_F(LocaleEnvironment, ProcessLocaleFollowsLcAllThenLcMessagesThenLang) {
  EXPECT_EQ("0409", Query(LOCALE_ILANGUAGE));  // nothing set: en_US
  EXPECT_EQ("1", Query(LOCALE_ICOUNTRY));
  setenv("LANG", "it_IT.UTF-8", 1);
  EXPECT_EQ("39", Query(LOCALE_ICOUNTRY));
  setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
  EXPECT_EQ("33", Query(LOCALE_ICOUNTRY));
  // An empty LC_ALL does not hide LC_MESSAGES, so the country stays 33.
  setenv("LC_ALL", "", 1);  // empty counts as unset
  EXPECT_EQ("33", Query(LOCALE_ICOUNTRY));
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ("49", Query(LOCALE_ICOUNTRY));
  // The override wins over LC_ALL while it is set.
  SetUserLocaleOverride("tr_TR");
  EXPECT_EQ("90", Query(LOCALE_ICOUNTRY));
  SetUserLocaleOverride("");
  // With the override cleared, the reported name is the LC_ALL value exactly as written.
  EXPECT_EQ("de_DE.UTF-8", UserLocaleName());
}

}  // namespace
}  // namespace varnoth
