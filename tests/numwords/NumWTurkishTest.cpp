/*
 * Pins the Turkish driver: blank-separated groups with milyon and bin, and an empty string for 0.
 * Past 999,999,999 in either sign it raises a plain Exception rather than EConvertError. Money is
 * written in Lira and the minor name whatever the euro mode, and HasGender raises for every gender
 * instead of answering.
 */
#include "numwords/NumW_Trk.h"
#include "tests/numwords/NumWordsCases.h"

namespace varnoth {
namespace {

using testing::ExpectMoney;
using testing::ExpectNumbers;
using testing::ExpectRaises;

TEST(NumWordsTurkce, WritesGroupsAndBareThousandOnlyBelowTwoThousand) {
  // bin stands alone only when the thousands group is 1 and leads, up to 1999. Under a million
  // that group becomes bir bin, as in 1001000.
  static constexpr testing::NumberCase kCases[] = {
      {0, ""},
      {5, "beþ"},
      {10, "on"},
      {11, "on bir"},
      {21, "yirmi bir"},
      {40, "kýrk"},
      {100, "yüz"},
      {105, "yüz beþ"},
      {111, "yüz on bir"},
      {200, "iki yüz"},
      {1000, "bin"},
      {1001, "bin bir"},
      {1500, "bin beþ yüz"},
      {1999, "bin dokuz yüz doksan dokuz"},
      {2000, "iki bin"},
      {11000, "on bir bin"},
      {101000, "yüz bir bin"},
      {1000000, "bir milyon"},
      {1001000, "bir milyon bir bin"},
      {1001999, "bir milyon bir bin dokuz yüz doksan dokuz"},
      {999999999, "dokuz yüz doksan dokuz milyon dokuz yüz doksan dokuz bin dokuz yüz doksan dokuz"},
      {-5, "Minus beþ"},
      {-1000, "Minus bin"},
  };
  ExpectNumbers(TNumWordsTurkce(90), kCases);
}

TEST(NumWordsTurkce, KeepsThornAndYAcuteAsUtf8) {
  // U+00FE and U+00FD, two bytes each in the String.
  EXPECT_EQ("be\xC3\xBE", TNumWordsTurkce(90).NumberInWords(5, genMale));
  EXPECT_EQ("alt\xC3\xBD", TNumWordsTurkce(90).NumberInWords(6, genMale));
  // SmallSing is the driver's minor currency name, held with the same two-byte encoding.
  EXPECT_EQ("Kuru\xC3\xBE", TNumWordsTurkce(90).SmallSing);
}

TEST(NumWordsTurkce, RefusesNumbersBeyondTheLimit) {
  const TNumWordsTurkce driver(90);
  // Both signs are measured against the same limit.
  for (Integer n : {1000000000, -1000000000, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(n);
    ExpectRaises([&] { driver.NumberInWords(n, genMale); }, "Exception",
                 "999,999,999 dan büyük sayýlar yazýya çevirilemiyor");
  }
}

TEST(NumWordsTurkce, WritesMoneyInLiraAndKurusIgnoringEuroMode) {
  // A zero minor part ends the words with only. A zero major part is written no, rather than the
  // empty string NumberInWords gives for 0.
  static constexpr testing::MoneyCase kCases[] = {
      {1, 0, false, "bir Lira only"},
      {0, 25, false, "no Lira yirmi beþ Kuruþ"},
      {0, 0, false, "no Lira only"},
      {2, 1, false, "iki Lira bir Kuruþ"},
      {1, 0, true, "bir Lira only"},
      {1500, 99, true, "bin beþ yüz Lira doksan dokuz Kuruþ"},
  };
  ExpectMoney(TNumWordsTurkce(90), kCases);
}

TEST(NumWordsTurkce, RefusesMinorPartsOutsideTwoDigits) {
  const TNumWordsTurkce driver(90);
  for (Integer minor : {-1, 100}) {
    SCOPED_TRACE(minor);
    ExpectRaises([&] { driver.IMoneyInWords(1, minor, false); }, "EConvertError", "Geçersiz küsurat değeri (0 - 99)");
  }
}

TEST(NumWordsTurkce, HasGenderRaisesForEveryGender) {
  const TNumWordsTurkce driver(90);
  for (TGender g : {genMale, genFemale, genNeuter})
    ExpectRaises([&] { driver.HasGender(g); }, "Exception", "Gender support not available in NumW_Trk");
}

}  // namespace
}  // namespace varnoth
