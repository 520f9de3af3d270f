/*
 * Pins the German driver: numbers written as one lower-case word with the units before the tens
 * joined by und, and negatives led by minus. Money names its minor part only when there is no
 * major part. The tests also cover the refusal of minor parts outside 0 to 99 and the three
 * genders it answers for.
 */
#include "numwords/NumW_Deu.h"
#include "tests/numwords/NumWordsCases.h"

namespace varnoth {
namespace {

using testing::ExpectMoney;
using testing::ExpectNumbers;
using testing::ExpectRaises;

TEST(NumWordsDeutch, WritesOneLowerCaseWord) {
  // 1 alone is eins but ends compounds as ein, as in 101 and 1000001, while the million itself
  // takes eine.
  static constexpr testing::NumberCase kCases[] = {
      {0, "null"},
      {1, "eins"},
      {12, "zwölf"},
      {16, "sechzehn"},
      {17, "siebzehn"},
      {18, "achtzehn"},
      {19, "neunzehn"},
      {20, "zwanzig"},
      {21, "einundzwanzig"},
      {30, "dreissig"},
      {99, "neunundneunzig"},
      {100, "einhundert"},
      {101, "einhundertein"},
      {1000, "eintausend"},
      {1001, "eintausendein"},
      {21000, "einundzwanzigtausend"},
      {1000000, "einemillion"},
      {1000001, "einemillionein"},
      {2000000, "zweimillionen"},
      {2500000, "zweimillionenfünfhunderttausend"},
      {-5, "minus fünf"},
      {-1, "minus eins"},
      {INT_MAX, "zweitausendeinhundertsiebenundvierzigmillionenvierhundertdreiundachtzigtausendsechshundert"
                "siebenundvierzig"},
      // No positive counterpart in 32 bits: written from the 64-bit magnitude.
      {INT_MIN, "minus zweitausendeinhundertsiebenundvierzigmillionenvierhundertdreiundachtzigtausendsechshundert"
                "achtundvierzig"},
  };
  ExpectNumbers(TNumWordsDeutch(49), kCases);
}

TEST(NumWordsDeutch, WritesMoneyWithMinorNameOnlyWithoutMajor) {
  // After a major part the minor amount follows as a bare number, as in eine Mark fünfzig; alone
  // it is named, Pfennig for 1 and Pfennige otherwise. Zero reads null Mark, or null Euro in euro
  // mode.
  static constexpr testing::MoneyCase kCases[] = {
      {1, 0, false, "eine Mark"},
      {1, 50, false, "eine Mark fünfzig"},
      {0, 1, false, "ein Pfennig"},
      {0, 5, false, "fünf Pfennige"},
      {0, 0, false, "null Mark"},
      {-1, 0, false, "minus eine Mark"},
      {-1, 5, false, "minus eine Mark fünf"},
      {2, 1, false, "zwei Mark eins"},
      {3, 0, true, "drei Euros"},
      {0, 1, true, "ein Cent"},
      {0, 2, true, "zwei Cents"},
      {0, 0, true, "null Euro"},
  };
  ExpectMoney(TNumWordsDeutch(49), kCases);
  // Built with 43 the driver names Schillinge, so the constructor number picks the currency names.
  EXPECT_EQ("zwei Schillinge einundzwanzig", TNumWordsDeutch(43).IMoneyInWords(2, 21, false));
}

TEST(NumWordsDeutch, RefusesMinorPartsOutsideTwoDigits) {
  const TNumWordsDeutch driver(49);
  // -50 is refused although its magnitude fits in two digits.
  for (Integer minor : {-1, -50, 100}) {
    SCOPED_TRACE(minor);
    ExpectRaises([&] { driver.IMoneyInWords(1, minor, false); }, "EConvertError",
                 "Der Nachkommabetrag muss zwischen 0 und 99 liegen");
  }
}

TEST(NumWordsDeutch, HasEveryGender) {
  const TNumWordsDeutch driver(49);
  for (TGender g : {genMale, genFemale, genNeuter}) EXPECT_TRUE(driver.HasGender(g));
}

}  // namespace
}  // namespace varnoth
