/*
 * Writes German numbers as one word, built recursively from millions, thousands, hundreds and
 * below, with the units before the tens joined by "und". The gender is accepted and ignored.
 * IMoneyInWords writes the major amount with the currency name, then the minor number; the minor
 * unit is named only when there is no major part.
 */
#include "numwords/NumW_Deu.h"

namespace varnoth {
namespace {

constexpr const char* numNamesA[] = {"ein",   "zwei", "drei",  "vier",     "fünf",     "sechs",
                                     "sieben", "acht", "neun", "zehn",     "elf",      "zwölf",
                                     "dreizehn", "vierzehn", "fünfzehn", "sechzehn", "siebzehn"};
constexpr const char* numNamesB[] = {"zehn",    "zwanzig", "dreissig", "vierzig", "fünfzig",
                                     "sechzig", "siebzig", "achtzig",  "neunzig"};
constexpr const char* hundert = "hundert";
constexpr const char* tausend = "tausend";
constexpr const char* und = "und";
constexpr const char* million = "million";

// Zero and negatives append nothing, so empty remainders vanish. For example 21 gives
// "ein"+"und"+"zwanzig", and 1001 gives "ein"+"tausend"+"ein".
void AppendNumber(String& out, Int64 n) {
  if (n <= 0) return;
  if (n <= 17) {
    out += numNamesA[n - 1];
  } else if (n <= 19) {
    // The table ends at 17, so 18 and 19 are built from their unit plus "zehn".
    out += numNamesA[n % 10 - 1];
    out += "zehn";
  } else if (n <= 99) {
    if (n % 10 != 0) {
      out += numNamesA[n % 10 - 1];
      out += und;
    }
    out += numNamesB[n / 10 - 1];
  } else if (n <= 999) {
    AppendNumber(out, n / 100);
    out += hundert;
    AppendNumber(out, n % 100);
  } else if (n <= 999999) {
    AppendNumber(out, n / 1000);
    out += tausend;
    AppendNumber(out, n % 1000);
  } else {
    const Int64 millions = n / 1000000;
    // Exactly one million takes "eine" and the singular; more add "en", so 2,000,000 gives
    // "zwei"+"million"+"en".
    if (millions == 1)
      out += "eine";
    else
      AppendNumber(out, millions);
    out += million;
    if (millions > 1) out += "en";
    AppendNumber(out, n % 1000000);
  }
}

void AppendNumberInWords(String& out, Int64 n) {
  if (n < 0) {
    out += "minus ";
    // n is Int64, so negating the smallest Integer does not overflow.
    n = -n;
  }
  if (n == 0)
    out += "null";
  else if (n == 1)
    out += "eins";
  else
    AppendNumber(out, n);
}

}  // namespace

bool TNumWordsDeutch::HasGender(TGender) const { return true; }

String TNumWordsDeutch::ConvNumber(Int64 N) {
  String result;
  AppendNumber(result, N);
  return result;
}

String TNumWordsDeutch::NumberInWords(Integer TheNumber, TGender) const {
  String result;
  AppendNumberInWords(result, TheNumber);
  return result;
}

String TNumWordsDeutch::IMoneyInWords(Integer Major, Integer Minor, bool EuroMode) const {
  CheckMinor(Minor, "Der Nachkommabetrag muss zwischen 0 und 99 liegen");
  const TMoneyNames names = MoneyNames(EuroMode);
  String result;
  // A major part of 1 or -1 takes "eine" and the singular name. Other nonzero parts take the
  // plural. 0 with no minor part gives "null" and the singular.
  if (Major == 1 || Major == -1) {
    result = Major < 0 ? "minus eine " : "eine ";
    result += names.BigSing;
  } else if (Major != 0) {
    AppendNumberInWords(result, Major);
    result += ' ';
    result += names.BigPlural;
  } else if (Minor == 0) {
    result = "null ";
    result += names.BigSing;
  }
  if (Minor == 0) return result;
  // With a major part the minor number follows without its unit, so 2 and 50 in euro mode give
  // "zwei Euros fünfzig". Major 0 with minor 1 gives "ein Cent".
  if (Major != 0) {
    result += ' ';
    AppendNumberInWords(result, Minor);
  } else if (Minor == 1) {
    result = "ein ";
    result += names.SmallSing;
  } else {
    AppendNumberInWords(result, Minor);
    result += ' ';
    result += names.SmallPlural;
  }
  return result;
}

const char* TNumWordsDeutch::NegativeFractionMessage() const {
  return "Negative Beträge unter einer Einheit können nicht in Worten geschrieben werden";
}

}  // namespace varnoth
