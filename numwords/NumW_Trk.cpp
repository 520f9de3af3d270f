/*
 * Writes Turkish words for numbers and money amounts. AppendTriplet turns one group of 0 to 999
 * into words. It is passed, with group names, separators and the lone thousand word, to
 * detail::GroupedNumberInWords. DoTriplet and the cents of IMoneyInWords call it directly. The
 * money text takes its currency names from the BigSing/BigPlural and SmallSing/SmallPlural fields,
 * by whether the amount is one.
 */
#include "numwords/NumW_Trk.h"

namespace varnoth {
namespace {

// "þ" and "ý" (U+00FE, U+00FD) stand where Turkish writes ş and ı: the texts
// are the driver's own and are kept as they always read.
constexpr const char* kDigits[] = {"bir", "iki", "üç", "dört", "beþ", "altý", "yedi", "sekiz", "dokuz"};
constexpr const char* kTeens[] = {"on bir",  "on iki",  "on üç",    "on dört",  "on beþ",
                                  "on altý", "on yedi", "on sekiz", "on dokuz"};
constexpr const char* kTenTimes[] = {"on", "yirmi", "otuz", "kýrk", "elli", "altmýþ", "yetmiþ", "seksen", "doksan"};

void AppendTriplet(String& out, unsigned n) {
  const unsigned hundreds = n / 100 % 10;
  // A hundreds digit of 1 writes "yüz" with no digit word before it. From 200 up the digit word
  // comes first: 100 gives "yüz", and 250 gives "iki yüz" and a blank before the tens and units.
  if (hundreds > 1) {
    out += kDigits[hundreds - 1];
    out += ' ';
  }
  if (hundreds > 0) {
    out += "yüz";
    if (n % 100 != 0) out += ' ';
  }
  detail::AppendBelowHundred(out, n, kDigits, kTeens, kTenTimes);
}

}  // namespace

// Every call throws, so TNumWords::HasGender raises an Exception under this driver instead of
// answering.
bool TNumWordsTurkce::HasGender(TGender) const { throw Exception("Gender support not available in NumW_Trk"); }

String TNumWordsTurkce::DoTriplet(Integer N) const {
  Assert(N >= 0, "DoTriplet of a negative number");
  String result;
  AppendTriplet(result, unsigned(N));
  return result;
}

String TNumWordsTurkce::NumberInWords(Integer TheNumber, TGender) const {
  // 1,000 to 1,999 read "bin ..."; in larger numbers one thousand is "bir bin".
  static constexpr detail::TGroupedWords kWords{
      "Minus ", " ", {" milyon", " bin", ""}, "999,999,999 dan büyük sayýlar yazýya çevirilemiyor", AppendTriplet,
      "bin"};
  return detail::GroupedNumberInWords(TheNumber, kWords);
}

String TNumWordsTurkce::IMoneyInWords(Integer Major, Integer Minor, bool) const {
  CheckMinor(Minor, "Geçersiz küsurat değeri (0 - 99)");
  // A zero major amount reads "no", and a whole amount ends in " only".
  String result = Major != 0 ? NumberInWords(Major, CurrencyGender) : "no";
  result += ' ';
  result += Major == 1 ? BigSing : BigPlural;
  if (Minor == 0) {
    result += " only";
    return result;
  }
  result += ' ';
  AppendTriplet(result, unsigned(Minor));
  result += ' ';
  result += Minor == 1 ? SmallSing : SmallPlural;
  return result;
}

const char* TNumWordsTurkce::NegativeFractionMessage() const { return "Eksi küsurat yazýya çevirilemiyor"; }

}  // namespace varnoth
