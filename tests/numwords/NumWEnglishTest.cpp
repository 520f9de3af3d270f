/*
 * Tests the English number-to-words driver: three-digit groups with "and" after the hundreds,
 * commas between groups, and a "Minus" prefix. It also checks the 999,999,999 limit, money names
 * with their singular forms and "only", the 0–99 range of the minor part, gender being ignored,
 * and the writing of a single group.
 */
#include "numwords/NumW_Eng.h"
#include "tests/numwords/NumWordsCases.h"

namespace varnoth {
namespace {

using testing::ExpectMoney;
using testing::ExpectNumbers;
using testing::ExpectRaises;

// The same message is expected for both signs, so the limit applies to the magnitude.
constexpr const char* kLimit = "Can't express more than 999,999,999 in words";

TEST(NumWordsEnglish, WritesGroupsWithAndInsideAndCommasBetween) {
  // "and" appears only after a hundred, while groups are joined by commas even without one ("one
  // thousand, five"). Zero gives an empty string.
  static constexpr testing::NumberCase kCases[] = {
      {0, ""},
      {7, "seven"},
      {10, "ten"},
      {11, "eleven"},
      {15, "fifteen"},
      {19, "nineteen"},
      {20, "twenty"},
      {21, "twenty one"},
      {99, "ninety nine"},
      {100, "one hundred"},
      {105, "one hundred and five"},
      {110, "one hundred and ten"},
      {118, "one hundred and eighteen"},
      {1000, "one thousand"},
      {1005, "one thousand, five"},
      {1100, "one thousand, one hundred"},
      {1000000, "one million"},
      {1000001, "one million, one"},
      {2003000, "two million, three thousand"},
      {999999999,
       "nine hundred and ninety nine million, nine hundred and ninety nine thousand, nine hundred and ninety nine"},
      {-12, "Minus twelve"},
      {-999999999,
       "Minus nine hundred and ninety nine million, nine hundred and ninety nine thousand, nine hundred and "
       "ninety nine"},
  };
  const TNumWordsEnglish driver(44);
  ExpectNumbers(driver, kCases);
  // The same table passes with genNeuter, so the words do not depend on gender.
  ExpectNumbers(driver, kCases, genNeuter);
}

TEST(NumWordsEnglish, RefusesNumbersBeyondTheLimitIncludingTheSmallestInteger) {
  const TNumWordsEnglish driver(44);
  // INT_MIN, whose magnitude does not fit in an int, must raise the limit error like the others.
  for (Integer n : {1000000000, -1000000000, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(n);
    ExpectRaises([&] { driver.NumberInWords(n, genMale); }, "Exception", kLimit);
  }
  ExpectRaises([&] { driver.IMoneyInWords(INT_MIN, 0, false); }, "Exception", kLimit);
}

TEST(NumWordsEnglish, WritesMoneyWithCountryOrEuroNames) {
  // A major part of 0 reads "no", a minor part of 0 gives "only" instead of a minor phrase, and 1
  // takes the singular. true switches to the Euro names.
  static constexpr testing::MoneyCase kCases[] = {
      {1, 1, false, "one Pound and one Penny"},
      {0, 50, false, "no Pounds and fifty Pence"},
      {5, 0, false, "five Pounds only"},
      {0, 0, false, "no Pounds only"},
      {-3, 50, false, "Minus three Pounds and fifty Pence"},
      {2, 1, true, "two Euros and one Cent"},
      {1, 0, true, "one Euro only"},
      {0, 99, true, "no Euros and ninety nine Cents"},
  };
  ExpectMoney(TNumWordsEnglish(44), kCases);
  // A driver built with 1 is expected to use a different major-unit name, with "only" still in
  // English.
  EXPECT_EQ("one dólar estadounidense only", TNumWordsEnglish(1).IMoneyInWords(1, 0, false));
}

TEST(NumWordsEnglish, RefusesMinorPartsOutsideTwoDigits) {
  const TNumWordsEnglish driver(44);
  for (Integer minor : {-1, 100, 1000, INT_MIN}) {
    SCOPED_TRACE(minor);
    // The major amount 1 is valid, so only the minor part can raise the error.
    ExpectRaises([&] { driver.IMoneyInWords(1, minor, false); }, "EConvertError",
                 "The minor amount must lie between 0 and 99");
  }
}

TEST(NumWordsEnglish, HasNoGender) {
  const TNumWordsEnglish driver(44);
  for (TGender g : {genMale, genFemale, genNeuter}) EXPECT_FALSE(driver.HasGender(g));
}

TEST(NumWordsEnglish, DoTripletWritesOneGroup) {
  const TNumWordsEnglish driver(44);
  // A zero group gives nothing, which is why 1000000 reads "one million" with no empty groups.
  EXPECT_EQ("", driver.DoTriplet(0));
  EXPECT_EQ("nine hundred and nineteen", driver.DoTriplet(919));
  EXPECT_EQ("three hundred", driver.DoTriplet(300));
}

}  // namespace
}  // namespace varnoth
