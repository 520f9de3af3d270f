/*
 * Pins the Italian driver: capitalised pieces run together, with a tens or hundreds word losing
 * its last vowel before Uno and Otto, and negatives led by Meno. Money is written as a decimal
 * with virgola and no currency name, euro mode raises, and only male and female are answered.
 */
#include "numwords/NumW_Ita.h"
#include "tests/numwords/NumWordsCases.h"

namespace varnoth {
namespace {

using testing::ExpectMoney;
using testing::ExpectNumbers;
using testing::ExpectRaises;

TEST(NumWordsItaliano, DropsVowelsAtTensAndHundredsButNotAtThousands) {
  // 21 and 28 trim Venti to Vent while 23 keeps it, and Mille stays whole before Uno; from 2000 on
  // the thousands take the plural mila.
  static constexpr testing::NumberCase kCases[] = {
      {0, "Zero"},
      {19, "Diciannove"},
      {20, "Venti"},
      {21, "VentUno"},
      {23, "VentiTre"},
      {28, "VentOtto"},
      {31, "TrentUno"},
      {101, "CentUno"},
      {108, "CentOtto"},
      {180, "CentOttanta"},
      {200, "Duecento"},
      {880, "OttocentOttanta"},
      {1000, "Mille"},
      {1001, "MilleUno"},
      {2001, "DuemilaUno"},
      {21000, "VentUnomila"},
      {1000000, "Unmilione"},
      {1000001, "UnmilioneUno"},
      {2000000, "Duemilioni"},
      {1000000000, "Unmiliardo"},
      {2000000000, "Duemiliardi"},
      {-5, "Meno Cinque"},
      {INT_MAX, "DuemiliardiCentoQuarantaSettemilioniQuattrocentOttantaTremilaSeicentoQuarantaSette"},
      {INT_MIN, "Meno DuemiliardiCentoQuarantaSettemilioniQuattrocentOttantaTremilaSeicentoQuarantOtto"},
  };
  ExpectNumbers(TNumWordsItaliano(39), kCases);
}

TEST(NumWordsItaliano, KillVocalConflictComparesIgnoringCase) {
  // KillVocalConflict edits its first argument in place. Lower-case uno still trims Venti, so the
  // match ignores case, and an empty follower or Mila leaves the word as it was.
  String a = "Venti";
  TNumWordsItaliano::KillVocalConflict(a, "uno");
  EXPECT_EQ("Vent", a);
  a = "Tre";
  TNumWordsItaliano::KillVocalConflict(a, "");
  EXPECT_EQ("Tre", a);
  a = "Mille";
  TNumWordsItaliano::KillVocalConflict(a, "Mila");
  EXPECT_EQ("Mille", a);
}

TEST(NumWordsItaliano, WritesMoneyWithoutCurrencyNames) {
  // The minor part is read as hundredths, so 5 is Zero Cinque. With a zero major part a negative
  // minor puts Meno in front, and 100 is written as Cento rather than refused.
  static constexpr testing::MoneyCase kCases[] = {
      {25, 50, false, "VentiCinque virgola Cinquanta"},
      {-25, 0, false, "Meno VentiCinque"},
      // Hundredths below ten keep their zero: 0.05, not 0.5.
      {0, 5, false, "Zero virgola Zero Cinque"},
      {25, 5, false, "VentiCinque virgola Zero Cinque"},
      {0, 0, false, "Zero"},
      {0, -50, false, "Meno Zero virgola Cinquanta"},
      {1, 100, false, "Uno virgola Cento"},
      {INT_MIN, 0, false, "Meno DuemiliardiCentoQuarantaSettemilioniQuattrocentOttantaTremilaSeicentoQuarantOtto"},
  };
  ExpectMoney(TNumWordsItaliano(39), kCases);
}

TEST(NumWordsItaliano, RaisesInEuroMode) {
  ExpectRaises([] { TNumWordsItaliano(39).IMoneyInWords(1, 0, true); }, "EConvertError",
               "Euro currency support not yet included");
}

TEST(NumWordsItaliano, HasMaleAndFemaleOnly) {
  const TNumWordsItaliano driver(39);
  EXPECT_TRUE(driver.HasGender(genMale));
  EXPECT_TRUE(driver.HasGender(genFemale));
  EXPECT_FALSE(driver.HasGender(genNeuter));
}

}  // namespace
}  // namespace varnoth
