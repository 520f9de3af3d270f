/*
 * Tests TNumWords, which installs a language driver chosen by country and language numbers, or
 * from the user locale when none is installed, and forwards Number, IMoney and EMoney to it. Also
 * tests EMoneyInWords, which rounds a double amount and splits it into major and minor parts
 * before writing it. A failed selection leaves no driver, so the next use chooses from the user
 * locale again.
 */
#include "numwords/NumWords.h"

#include <cmath>
#include <limits>
#include <typeinfo>

#include "numwords/NumW_Deu.h"
#include "numwords/NumW_Eng.h"
#include "numwords/NumW_Esp.h"
#include "numwords/NumW_Fra.h"
#include "numwords/NumW_Ita.h"
#include "numwords/NumW_Trk.h"
#include "platform/FormatSettings.h"
#include "tests/numwords/NumWordsCases.h"

namespace varnoth {
namespace {

using testing::ExpectRaises;

// Pins the user locale for one test and puts the process locale back after.
class NumWordsLocale : public ::testing::Test {
 protected:
  void UseLocale(const String& name) { SetUserLocaleOverride(name); }
  // Clearing the override with an empty name puts the process locale back. Dropping the global
  // instance's driver keeps a selection made through InWords from reaching later tests.
  void TearDown() override {
    SetUserLocaleOverride("");
    InWords->LanguageDriver.reset();
  }
};

TEST_F(NumWordsLocale, SelectLocaleInstallsTheLanguagesDriverWithTheCountrysNames) {
  struct Row {
    Integer Country, Language;
    const std::type_info& Driver;
    const char* BigSing;
    const char* SmallSing;
    TGender Gender;
  };
  // The driver follows the language, while the names and CurrencyGender follow the country.
  // English with 44 gives Pound and neuter, but with 1 it gives dollar names and male. Language 12
  // with country 2 gives the French driver with the dólar canadiense names.
  const Row rows[] = {
      {49, 7, typeid(TNumWordsDeutch), "Mark", "Pfennig", genMale},
      {44, 9, typeid(TNumWordsEnglish), "Pound", "Penny", genNeuter},
      {1, 9, typeid(TNumWordsEnglish), "dólar estadounidense", "centavos", genMale},
      {52, 10, typeid(TNumWordsEspanol), "peso", "centavo", genNeuter},
      {81, 17, typeid(TNumWordsEspanol), "yen japones", "", genNeuter},
      {900, 10, typeid(TNumWordsEspanol), "euro", "centavo", genNeuter},
      {33, 12, typeid(TNumWordsFrancais), "Franc", "Centime", genMale},
      {39, 16, typeid(TNumWordsItaliano), "Lira", "", genFemale},
      {90, 31, typeid(TNumWordsTurkce), "Lira", "Kuruþ", genMale},
      {2, 12, typeid(TNumWordsFrancais), "dólar canadiense", "centavos", genMale},
  };
  // One TNumWords is reused, so each SelectLocale replaces the driver the previous row installed.
  TNumWords words;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.Country) + "/" + std::to_string(row.Language));
    words.SelectLocale(row.Country, row.Language);
    ASSERT_NE(nullptr, words.LanguageDriver);
    const TNumWordsLangDriver& driver = *words.LanguageDriver;
    EXPECT_EQ(row.Driver, typeid(driver));
    EXPECT_EQ(row.BigSing, driver.BigSing);
    EXPECT_EQ(row.SmallSing, driver.SmallSing);
    EXPECT_EQ(row.Gender, driver.CurrencyGender);
  }
}

TEST_F(NumWordsLocale, SelectLocaleFailuresLeaveNoDriver) {
  UseLocale("nl_NL.UTF-8");
  TNumWords words;
  // A working driver is installed first, so the check shows that a failure removes it rather than
  // merely installing none.
  words.SelectLocale(44, 9);
  ExpectRaises([&] { words.SelectLocale(34, 10); }, "EConvertError", "NumWords - Country Not Supported");
  EXPECT_EQ(nullptr, words.LanguageDriver);
  words.SelectLocale(44, 9);
  // The message names a language taken from the user locale.
  ExpectRaises([&] { words.SelectLocale(44, 19); }, "EConvertError", "Language not supported: Nederlands");
  EXPECT_EQ(nullptr, words.LanguageDriver);
  UseLocale("tr_TR.UTF-8");
  ExpectRaises([&] { words.SelectLocale(90, 0); }, "EConvertError", "Language not supported: Türkçe");
}

TEST_F(NumWordsLocale, AfterAFailureTheNextCallSelectsFromTheUserLocale) {
  UseLocale("de_DE.UTF-8");
  TNumWords words;
  EXPECT_THROW(words.SelectLocale(34, 10), EConvertError);
  // With no driver left, Number chooses one from the de_DE locale and writes German.
  EXPECT_EQ("einundzwanzig", words.Number(21, genMale));
  EXPECT_NE(nullptr, dynamic_cast<TNumWordsDeutch*>(words.LanguageDriver.get()));
}

TEST_F(NumWordsLocale, FirstUseSelectsFromTheUserLocale) {
  struct Row {
    const char* Locale;
    const char* Words;  // IMoney(1, 1, false)
  };
  // A fresh TNumWords per row makes IMoney choose from that row's locale. de_AT gives Schilling, C
  // and POSIX give the dollar-named English driver, and the @euro modifier still gives Franc.
  const Row rows[] = {
      {"de_DE.UTF-8", "eine Mark eins"},
      {"de_AT", "eine Schilling eins"},
      {"en_GB.UTF-8", "one Pound and one Penny"},
      {"en_IE", "one Pound and one Penny"},
      {"C", "one dólar estadounidense and one centavos"},
      {"POSIX", "one dólar estadounidense and one centavos"},
      {"es_MX.UTF-8", "uno peso 01/100"},
      {"fr_FR@euro", "un Franc et un Centime"},
      {"fr_CA", "un dólar canadiense et un centavos"},
      {"it_IT", "Uno virgola Zero Uno"},
      {"tr_TR.UTF-8", "bir Lira bir Kuruþ"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Locale);
    UseLocale(row.Locale);
    TNumWords words;
    EXPECT_EQ(row.Words, words.IMoney(1, 1, false));
  }
}

TEST_F(NumWordsLocale, UnsupportedUserLocalesRaiseOnFirstUse) {
  struct Row {
    const char* Locale;
    const char* Message;
  };
  // Spain's language id "0c0a" selects Spanish, whose country has no currency.
  const Row rows[] = {
      {"es_ES.UTF-8", "NumWords - Country Not Supported"},
      {"nl_NL", "Language not supported: Nederlands"},
      {"xx_YY", "Language not supported: xx"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Locale);
    UseLocale(row.Locale);
    TNumWords words;
    ExpectRaises([&] { words.Number(1, genMale); }, "EConvertError", row.Message);
    EXPECT_EQ(nullptr, words.LanguageDriver);
  }
}

TEST_F(NumWordsLocale, GetLocaleDataAnswersTheUserLocale) {
  UseLocale("es_ES.UTF-8");
  // Each field is answered as text from the pinned locale, and a field id it does not answer, such
  // as 0x7777, gives an empty string.
  EXPECT_EQ("0c0a", TNumWords::GetLocaleData(LOCALE_ILANGUAGE));
  EXPECT_EQ("34", TNumWords::GetLocaleData(LOCALE_ICOUNTRY));
  EXPECT_EQ("español", TNumWords::GetLocaleData(LOCALE_SNATIVELANGNAME));
  EXPECT_EQ("", TNumWords::GetLocaleData(0x7777));
}

TEST_F(NumWordsLocale, GlobalInstanceForwardsToItsDriver) {
  InWords->SelectLocale(44, 9);
  // English answers no even for male, writes negatives with Minus, and euro mode switches to the
  // Euro and Cent names.
  EXPECT_FALSE(InWords->HasGender(genMale));
  EXPECT_EQ("Minus twelve", InWords->Number(-12, genMale));
  EXPECT_EQ("two Euros and one Cent", InWords->IMoney(2, 1, true));
  EXPECT_EQ("seven Euros only", InWords->EMoney(7, true));
}

TEST(NumWordsEMoney, SplitsTheRoundedAmountAtThePoint) {
  struct Row {
    double Amount;
    const char* Words;
  };
  // Rounding to hundredths comes before the split, so 0.125 gives thirteen Pence and -1.125 keeps
  // its sign. -0.004 meets no negative-amount error because it rounds to zero.
  const Row rows[] = {
      {-3.5, "Minus three Pounds and fifty Pence"},
      {7, "seven Pounds only"},
      {0.125, "no Pounds and thirteen Pence"},  // halves round away from zero
      {-1.125, "Minus one Pounds and thirteen Pence"},
      {0.004, "no Pounds only"},
      {-0.004, "no Pounds only"},  // rounds to zero: no sign to lose
      {19.99, "nineteen Pounds and ninety nine Pence"},
      {999999999.99, "nine hundred and ninety nine million, nine hundred and ninety nine thousand, nine hundred "
                     "and ninety nine Pounds and ninety nine Pence"},
  };
  const TNumWordsEnglish driver(44);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Amount);
    EXPECT_EQ(row.Words, driver.EMoneyInWords(row.Amount, false));
  }
  EXPECT_EQ("seven Euros only", driver.EMoneyInWords(7, true));
  // 25.05 is not exact as a double, yet it yields the minor part 5, written as Zero Cinque.
  EXPECT_EQ("VentiCinque virgola Zero Cinque", TNumWordsItaliano(39).EMoneyInWords(25.05, false));
}

TEST(NumWordsEMoney, SplitsAtThePointWhateverTheProcessSeparator) {
  // FormatSettings is shared by the whole process, so it is saved before the comma and point are
  // set and restored before the words are checked.
  const TFormatSettings saved = FormatSettings;
  FormatSettings.DecimalSeparator = ',';
  FormatSettings.ThousandSeparator = '.';
  String words;
  EXPECT_NO_THROW(words = TNumWordsEnglish(44).EMoneyInWords(1234.5, false));
  FormatSettings = saved;
  EXPECT_EQ("one thousand, two hundred and thirty four Pounds and fifty Pence", words);
}

TEST(NumWordsEMoney, RefusesAmountsWithoutA32BitMajorPart) {
  const TNumWordsEnglish driver(44);
  const double inf = std::numeric_limits<double>::infinity();
  // 2147483648.0 is one past INT_MAX. Each of these amounts either lacks a 32-bit major part or is
  // not a number, and raises EConvertError.
  for (double amount : {1e10, -1e10, 2147483648.0, std::nan(""), inf, -inf}) {
    SCOPED_TRACE(amount);
    EXPECT_THROW(driver.EMoneyInWords(amount, false), EConvertError);
  }
  // Fits the split, then meets the driver's limit.
  ExpectRaises([&] { driver.EMoneyInWords(2147483647.5, false); }, "Exception",
               "Can't express more than 999,999,999 in words");
  // The same size passes with Italian, so the earlier limit belongs to the English driver.
  EXPECT_EQ("Duemiliardi", TNumWordsItaliano(39).EMoneyInWords(2000000000, false));
}

TEST(NumWordsEMoney, RefusesANegativeAmountBelowOneUnitInEveryDriver) {
  struct Row {
    std::unique_ptr<TNumWordsLangDriver> Driver;
    const char* Message;
  };
  Row rows[6];
  rows[0] = {std::make_unique<TNumWordsEnglish>(44), "Can't express a negative amount below one unit in words"};
  rows[1] = {std::make_unique<TNumWordsTurkce>(90), "Eksi küsurat yazýya çevirilemiyor"};
  rows[2] = {std::make_unique<TNumWordsDeutch>(49),
             "Negative Beträge unter einer Einheit können nicht in Worten geschrieben werden"};
  rows[3] = {std::make_unique<TNumWordsItaliano>(39),
             "Importo negativo inferiore a un'unità non esprimibile in lettere"};
  rows[4] = {std::make_unique<TNumWordsEspanol>(52), "NumWords - Debe Ser un Número Positivo!!"};
  rows[5] = {std::make_unique<TNumWordsFrancais>(33),
             "NumWords - Les nombres négatifs ne peuvent pas être écrits en lettres"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Message);
    // -0.5 and -0.01 both have a zero major part and a negative minor one. Every driver raises
    // EConvertError with its own message, with Spanish and French reusing their negative-number
    // text.
    ExpectRaises([&] { row.Driver->EMoneyInWords(-0.5, false); }, "EConvertError", row.Message);
    ExpectRaises([&] { row.Driver->EMoneyInWords(-0.01, false); }, "EConvertError", row.Message);
  }
}

}  // namespace
}  // namespace varnoth
