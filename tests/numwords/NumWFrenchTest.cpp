/*
 * Pins the French driver against tables of numbers and amounts with their expected words. The
 * cases cover the seventies and nineties built on soixante and quatre-vingt, and et before un and
 * onze. They also cover the plural s that cents drops before another word and quatre-vingts keeps
 * before mille, the groups up to milliards, the refusal of negatives and of minor parts outside 0
 * to 99, and the genders it answers for.
 */
#include "numwords/NumW_Fra.h"
#include "tests/numwords/NumWordsCases.h"

namespace varnoth {
namespace {

using testing::ExpectMoney;
using testing::ExpectNumbers;
using testing::ExpectRaises;

// 1001000 shows that million takes un while mille never does.
TEST(NumWordsFrancais, WritesSeventiesEightiesAndPlurals) {
  static constexpr testing::NumberCase kCases[] = {
      {0, "zéro"},
      {1, "un"},
      {10, "dix"},
      {17, "dix-sept"},
      {21, "vingt et un"},
      {61, "soixante et un"},
      {70, "soixante-dix"},
      {71, "soixante et onze"},
      {72, "soixante-douze"},
      {77, "soixante-dix-sept"},
      {80, "quatre-vingts"},
      {81, "quatre-vingt-un"},
      {91, "quatre-vingt-onze"},
      {99, "quatre-vingt-dix-neuf"},
      {100, "cent"},
      {180, "cent quatre-vingts"},
      {200, "deux cents"},
      {201, "deux cent un"},
      {1000, "mille"},
      {1100, "mille cent"},
      {2000, "deux mille"},
      {21000, "vingt et un mille"},
      {80000, "quatre-vingts mille"},
      // The hundreds keep the one of their thousands group.
      {101000, "cent un mille"},
      {200000, "deux cent mille"},
      {1000000, "un million"},
      {1001000, "un million mille"},
      {2000000, "deux millions"},
      {1000000000, "un milliard"},
      {INT_MAX, "deux milliards cent quarante-sept millions quatre cent quatre-vingt-trois mille six cent "
                "quarante-sept"},
  };
  ExpectNumbers(TNumWordsFrancais(33), kCases);
}

TEST(NumWordsFrancais, RefusesNegativeNumbers) {
  const TNumWordsFrancais driver(33);
  // INT_MIN has no positive 32-bit counterpart, yet it must be refused with the same message as
  // -5.
  for (Integer n : {-5, INT_MIN}) {
    SCOPED_TRACE(n);
    ExpectRaises([&] { driver.NumberInWords(n, genMale); }, "EConvertError",
                 "NumWords - Les nombres négatifs ne peuvent pas être écrits en lettres");
  }
}

// The currency name is singular only for 1, so zero takes s, as in zéro Francs; euro mode replaces
// Franc and Centime with Euro and Cent.
TEST(NumWordsFrancais, WritesMoneyJoinedByEt) {
  static constexpr testing::MoneyCase kCases[] = {
      {1, 0, false, "un Franc"},
      {2, 50, false, "deux Francs et cinquante Centimes"},
      {0, 1, false, "zéro Francs et un Centime"},
      {0, 0, false, "zéro Francs"},
      {1, 1, true, "un Euro et un Cent"},
      {80, 80, true, "quatre-vingts Euros et quatre-vingts Cents"},
  };
  ExpectMoney(TNumWordsFrancais(33), kCases);
}

TEST(NumWordsFrancais, RefusesMinorPartsOutsideTwoDigits) {
  const TNumWordsFrancais driver(33);
  // -1 and 100 sit just outside the accepted range, one on each side.
  for (Integer minor : {-1, 100}) {
    SCOPED_TRACE(minor);
    ExpectRaises([&] { driver.IMoneyInWords(1, minor, false); }, "EConvertError",
                 "NumWords - Les centimes doivent être compris entre 0 et 99");
  }
}

TEST(NumWordsFrancais, HasMaleAndFemaleOnly) {
  const TNumWordsFrancais driver(33);
  EXPECT_TRUE(driver.HasGender(genMale));
  EXPECT_TRUE(driver.HasGender(genFemale));
  EXPECT_FALSE(driver.HasGender(genNeuter));
}

}  // namespace
}  // namespace varnoth
