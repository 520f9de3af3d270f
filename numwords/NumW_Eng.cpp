/*
 * Writes English words for numbers and money amounts. AppendTriplet turns one group of 0 to 999
 * into words. It is passed, with the group names, separators and overflow message, to
 * detail::GroupedNumberInWords for whole numbers. DoTriplet and the cents of IMoneyInWords call it
 * directly for a single group, and MoneyNames picks the currency names by the euro flag.
 */
#include "numwords/NumW_Eng.h"

namespace varnoth {
namespace {

constexpr const char* kDigits[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
constexpr const char* kTeens[] = {"eleven",  "twelve",    "thirteen", "fourteen", "fifteen",
                                  "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr const char* kTenTimes[] = {"ten", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};

void AppendTriplet(String& out, unsigned n) {
  // Only the hundreds digit is read here; tens and units are left to detail::AppendBelowHundred.
  // For 305, hundreds is 3 and 305 % 100 is 5, so "three hundred and " comes before what
  // AppendBelowHundred adds. For 300 the text stays "three hundred".
  const unsigned hundreds = n / 100 % 10;
  if (hundreds > 0) {
    out += kDigits[hundreds - 1];
    out += " hundred";
    if (n % 100 != 0) out += " and ";
  }
  detail::AppendBelowHundred(out, n, kDigits, kTeens, kTenTimes);
}

}  // namespace

bool TNumWordsEnglish::HasGender(TGender) const { return false; }

String TNumWordsEnglish::DoTriplet(Integer N) const {
  Assert(N >= 0, "DoTriplet of a negative number");
  String result;
  AppendTriplet(result, unsigned(N));
  return result;
}

String TNumWordsEnglish::NumberInWords(Integer TheNumber, TGender) const {
  static constexpr detail::TGroupedWords kWords{
      "Minus ", ", ", {" million", " thousand", ""}, "Can't express more than 999,999,999 in words", AppendTriplet,
      nullptr};
  return detail::GroupedNumberInWords(TheNumber, kWords);
}

String TNumWordsEnglish::IMoneyInWords(Integer Major, Integer Minor, bool EuroMode) const {
  CheckMinor(Minor, "The minor amount must lie between 0 and 99");
  const TMoneyNames names = MoneyNames(EuroMode);
  // A zero major amount reads "no", since NumberInWords gives an empty text for 0.
  String result = Major != 0 ? NumberInWords(Major, CurrencyGender) : "no";
  result += ' ';
  result += names.Big(Major);
  // A whole amount ends in " only". Otherwise the cents follow " and ": Major 2, Minor 5 gives the
  // words of 2, the big name, " and ", the words of 5, then the small name.
  if (Minor == 0) {
    result += " only";
    return result;
  }
  result += " and ";
  AppendTriplet(result, unsigned(Minor));
  result += ' ';
  result += names.Small(Minor);
  return result;
}

const char* TNumWordsEnglish::NegativeFractionMessage() const {
  return "Can't express a negative amount below one unit in words";
}

}  // namespace varnoth
