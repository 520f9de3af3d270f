/*
 * Pins the Spanish driver, whose words are joined from pieces that keep their own blanks, so
 * several expected strings end in a blank or hold two. Numbers run from 0 to 999,999,999, with one
 * message for negatives and another past that. Money gives the major part in words, then the
 * currency name, then the cents as a two-digit fraction over 100.
 */
#include "numwords/NumW_Esp.h"
#include "tests/numwords/NumWordsCases.h"

namespace varnoth {
namespace {

using testing::ExpectMoney;
using testing::ExpectNumbers;
using testing::ExpectRaises;

// The pieces keep their blanks: trailing and doubled blanks are output.
TEST(NumWordsEspanol, AssemblesUntrimmedPieces) {
  // 100 alone is cien but ciento before more digits. Before mil, 21 and 31 shorten to veintiun and
  // un, yet before millones 21 stays veintiuno.
  static constexpr testing::NumberCase kCases[] = {
      {0, "Cero"},
      {1, "uno"},
      {10, "diez"},
      {15, "quince"},
      {16, "dieciseis"},
      {20, "veinte"},
      {21, "veintiuno"},
      {31, "treinta y uno"},
      {100, "cien"},
      {101, "ciento uno"},
      {200, "doscientos "},
      {700, "setecientos "},
      {1000, "un mil "},
      {1001, "un mil uno"},
      {1100, "un mil cien"},
      {16000, "dieciseis mil "},
      {21000, "veintiun mil "},
      {31000, "treinta y un mil "},
      {100000, "cien mil "},
      {101000, "ciento un mil "},
      {1000000, "un millon "},
      {3500000, "tres millones quinientos  mil "},
      {21000000, "veintiuno millones "},
      {999999999,
       "novecientos noventa y nueve millones novecientos noventa y nueve mil novecientos noventa y nueve"},
  };
  ExpectNumbers(TNumWordsEspanol(52), kCases);
}

TEST(NumWordsEspanol, RefusesNegativeAndTooLargeNumbers) {
  const TNumWordsEspanol driver(52);
  for (Integer n : {-1, INT_MIN})
    ExpectRaises([&] { driver.NumberInWords(n, genMale); }, "EConvertError",
                 "NumWords - Debe Ser un Número Positivo!!");
  // 1000000000 is the first value past the largest accepted.
  for (Integer n : {1000000000, INT_MAX})
    ExpectRaises([&] { driver.NumberInWords(n, genMale); }, "EConvertError",
                 "NumWords - Lo siento, Esto es solo un entero ...");
  ExpectRaises([&] { driver.IMoneyInWords(-1, 0, false); }, "EConvertError",
               "NumWords - Debe Ser un Número Positivo!!");
}

TEST(NumWordsEspanol, WritesMoneyWithCentsAsFraction) {
  // The fraction keeps two digits, giving 05 and 00. The name is singular only for 1, and the
  // trailing blank of doscientos leaves two blanks before pesos.
  static constexpr testing::MoneyCase kCases[] = {
      {1, 5, false, "uno peso 05/100"},
      {0, 50, false, "Cero pesos 50/100"},
      {200, 0, false, "doscientos  pesos 00/100"},
      {0, 0, false, "Cero pesos 00/100"},
      {1, 0, true, "uno Euro 00/100"},
      {2, 99, true, "dos Euros 99/100"},
  };
  ExpectMoney(TNumWordsEspanol(52), kCases);
  // Built with 81 the driver names yen japones, so the constructor number picks the currency name.
  EXPECT_EQ("uno yen japones 00/100", TNumWordsEspanol(81).IMoneyInWords(1, 0, false));
}

TEST(NumWordsEspanol, RefusesMinorPartsOutsideTwoDigits) {
  const TNumWordsEspanol driver(52);
  // 105 is refused too, not only the boundary value 100.
  for (Integer minor : {-1, 100, 105}) {
    SCOPED_TRACE(minor);
    ExpectRaises([&] { driver.IMoneyInWords(1, minor, false); }, "EConvertError",
                 "NumWords - Los centavos deben estar entre 0 y 99");
  }
}

TEST(NumWordsEspanol, HasMaleAndFemaleOnly) {
  const TNumWordsEspanol driver(52);
  EXPECT_TRUE(driver.HasGender(genMale));
  EXPECT_TRUE(driver.HasGender(genFemale));
  EXPECT_FALSE(driver.HasGender(genNeuter));
}

}  // namespace
}  // namespace varnoth
