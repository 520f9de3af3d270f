/*
 * Holds what every number-to-words driver shares. The constructor looks up a country's currency
 * names and gender in a fixed table. EMoneyInWords turns a double into integer major and minor
 * parts for the language's IMoneyInWords. The helpers in detail serve the drivers that write
 * numbers in groups of three digits: one writes 1 to 99 from word tables, the other splits a
 * number into millions, thousands and units and joins the groups.
 */
#include "numwords/NumW.h"

#include "platform/FormatSettings.h"
#include "platform/NumberFormat.h"
#include "platform/SysUtils.h"

namespace varnoth {
namespace {

// One row of the table: singular and plural of the major unit, singular and plural of the minor
// unit, and the gender of the currency.
struct CountryCurrency {
  Integer Country;
  const char* BigSing;
  const char* BigPlural;
  const char* SmallSing;
  const char* SmallPlural;
  TGender Gender;
};

// Turkey's minor unit is written with the thorn (U+00FE) as the drivers have
// always written it; Turkey also keeps the default gender.
constexpr CountryCurrency kCurrencies[] = {
    {1, "dólar estadounidense", "dólares estadounidenses", "centavos", "centavos", genMale},
    {61, "dólar estadounidense", "dólares estadounidenses", "centavos", "centavos", genMale},
    {64, "dólar estadounidense", "dólares estadounidenses", "centavos", "centavos", genMale},
    {2, "dólar canadiense", "dólares canadienses", "centavos", "centavos", genMale},
    {33, "Franc", "Francs", "Centime", "Centimes", genMale},
    {39, "Lira", "Lire", "", "", genFemale},
    {41, "Franken", "Franken", "Rappen", "Rappen", genMale},
    {43, "Schilling", "Schillinge", "Grosche", "Groschen", genMale},
    {44, "Pound", "Pounds", "Penny", "Pence", genNeuter},
    {49, "Mark", "Mark", "Pfennig", "Pfennige", genMale},
    {52, "peso", "pesos", "centavo", "centavos", genNeuter},
    {81, "yen japones", "yenes japoneses", "", "", genNeuter},
    {90, "Lira", "Lira", "Kuruþ", "Kuruþ", genMale},
    {353, "Pound", "Pounds", "Penny", "Pence", genNeuter},
    {900, "euro", "euros", "centavo", "centavos", genNeuter},
};

}  // namespace

TNumWordsLangDriver::TNumWordsLangDriver(Integer CountryCode) {
  // The first row whose country matches wins; codes 1, 61 and 64 share the same names.
  for (const auto& entry : kCurrencies) {
    if (entry.Country != CountryCode) continue;
    BigSing = entry.BigSing;
    BigPlural = entry.BigPlural;
    SmallSing = entry.SmallSing;
    SmallPlural = entry.SmallPlural;
    CurrencyGender = entry.Gender;
    return;
  }
  throw EConvertError("NumWords - Country Not Supported");
}

String TNumWordsLangDriver::EMoneyInWords(double TheAmount, bool EuroMode) const {
  // Rounded by the platform (halves away from zero) with "." whatever the
  // process's separator: the split below needs it. NaN and the infinities
  // have no point and fail as integers.
  const String text = FormatFloat("0.00", TheAmount, TFormatSettings::Invariant());
  // Pos is 1-based. For example 1234.5 formats as "1234.50", point is 5, major is 1234 and minor
  // is 50.
  const Integer point = Pos(".", text);
  if (point == 0) StrToInt(text);  // raises: "NAN" and "INF" are no integers
  // StrToInt raises EConvertError for an integer part that does not fit 32 bits.
  const Integer major = StrToInt(Copy(text, 1, point - 1));
  const Integer minor = StrToInt(Copy(text, point + 1, Integer(text.size())));
  // -0.25 gives major 0, which has no sign to carry the minus, so it is refused. -1.25 gives major
  // -1 and minor 25. "-0.00" has minor 0 and passes as zero.
  if (major == 0 && minor > 0 && text[0] == '-') throw EConvertError(NegativeFractionMessage());
  return IMoneyInWords(major, minor, EuroMode);
}

TNumWordsLangDriver::TMoneyNames TNumWordsLangDriver::MoneyNames(bool EuroMode) const {
  if (EuroMode) return {"Euro", "Euros", "Cent", "Cents"};
  return {BigSing, BigPlural, SmallSing, SmallPlural};
}

void TNumWordsLangDriver::CheckMinor(Integer Minor, const char* message) {
  if (Minor < 0 || Minor > 99) throw EConvertError(message);
}

namespace detail {

void AppendBelowHundred(String& out, unsigned n, const char* const* digits, const char* const* teens,
                        const char* const* tenTimes) {
  // Only the last two digits count. 0 appends nothing, 10 gives tenTimes[0] alone, and 42 gives
  // tenTimes[3], a blank, then digits[1].
  n %= 100;
  if (n >= 11 && n <= 19) {
    out += teens[n - 11];
    return;
  }
  const unsigned tens = n / 10, units = n % 10;
  if (tens > 0) out += tenTimes[tens - 1];
  if (tens > 0 && units > 0) out += ' ';
  if (units > 0) out += digits[units - 1];
}

String GroupedNumberInWords(Integer number, const TGroupedWords& words) {
  constexpr Integer kLimit = 999999999;
  // The smallest integer has no positive counterpart: test before negating.
  if (number < -kLimit || number > kLimit) throw Exception(words.LimitMessage);
  String result;
  if (number < 0) result = words.Minus;
  // Within the limit the absolute value fits unsigned with no overflow.
  const unsigned n = unsigned(number < 0 ? -number : number);
  static constexpr unsigned kGroupSizes[] = {1000000, 1000, 1};
  // For 1500, n/1000 is 1, so the thousands group is the bare word with no GroupNames[1].
  // 1,001,000 gives 1001 and is written normally.
  const bool bareThousand = words.BareThousand && n / 1000 == 1;
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    // For 12,345,678 the groups are 12, 345 and 678. Zero groups are skipped and the separator
    // goes only between written groups, so 0 stays empty.
    const unsigned group = n / kGroupSizes[i] % 1000;
    if (group == 0) continue;
    if (any) result += words.Separator;
    if (bareThousand && i == 1)
      result += words.BareThousand;
    else {
      // The group's words come first and its group name follows directly, so any blank belongs in
      // GroupNames.
      words.AppendTriplet(result, group);
      result += words.GroupNames[i];
    }
    any = true;
  }
  return result;
}

}  // namespace detail
}  // namespace varnoth
