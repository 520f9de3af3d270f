// The base of the number-to-words language drivers: the currency names of a
// country, the split of a money amount into its major and minor parts, and the
// three operations every language writes its own way.
#pragma once

#include <string_view>

#include "platform/Exceptions.h"
#include "platform/Types.h"

namespace varnoth {

enum TGender { genMale = 0, genFemale = 1, genNeuter = 2 };

class TNumWordsLangDriver {
 public:
  // Fills the currency names of the country (its international dialling
  // code). Raises EConvertError "NumWords - Country Not Supported" otherwise.
  explicit TNumWordsLangDriver(Integer CountryCode);
  virtual ~TNumWordsLangDriver() = default;
  TNumWordsLangDriver(const TNumWordsLangDriver&) = delete;
  TNumWordsLangDriver& operator=(const TNumWordsLangDriver&) = delete;

  virtual bool HasGender(TGender Gender) const = 0;
  virtual String NumberInWords(Integer TheNumber, TGender Gender) const = 0;
  virtual String IMoneyInWords(Integer Major, Integer Minor, bool EuroMode) const = 0;

  // The amount rounded to two decimals, split at the point and written by
  // IMoneyInWords. An integer part beyond 32 bits, NaN and infinities raise
  // EConvertError; so does a negative amount whose major part is 0, as the
  // split would lose its sign.
  String EMoneyInWords(double TheAmount, bool EuroMode) const;

  String BigSing;
  String BigPlural;
  String SmallSing;
  String SmallPlural;
  TGender CurrencyGender = genMale;

 protected:
  struct TMoneyNames {
    std::string_view BigSing, BigPlural, SmallSing, SmallPlural;
    std::string_view Big(Integer Major) const { return Major == 1 ? BigSing : BigPlural; }
    std::string_view Small(Integer Minor) const { return Minor == 1 ? SmallSing : SmallPlural; }
  };
  // "Euro", "Euros", "Cent", "Cents" in euro mode, else the country's names.
  TMoneyNames MoneyNames(bool EuroMode) const;

  // Raises EConvertError with `message` unless 0 <= Minor <= 99: the drivers
  // write the minor part as one two-digit group.
  static void CheckMinor(Integer Minor, const char* message);

  // The driver's text for EMoneyInWords' refusal of a sign it cannot carry.
  virtual const char* NegativeFractionMessage() const = 0;
};

namespace detail {

// 1 to 99 from the tables of the group-wise drivers, appended to `out` with a
// blank between tens and units; the teens come whole from `teens`[0..8] (11 to
// 19). `digits`[0..8] and `tenTimes`[0..8] hold 1 to 9 and 10 to 90.
void AppendBelowHundred(String& out, unsigned n, const char* const* digits, const char* const* teens,
                        const char* const* tenTimes);

// The words of the drivers that write a number as groups of three digits.
struct TGroupedWords {
  const char* Minus;                          // before a negative number
  const char* Separator;                      // between two groups
  const char* GroupNames[3];                  // after millions, thousands, units
  const char* LimitMessage;                   // beyond +-999,999,999
  void (*AppendTriplet)(String&, unsigned);   // one group of 1 to 999
  const char* BareThousand;                   // the thousands of 1,000-1,999 alone, or null
};

// Raises Exception with the limit message beyond +-999,999,999 (the smallest
// integer included); zero gives an empty text.
String GroupedNumberInWords(Integer number, const TGroupedWords& words);

}  // namespace detail
}  // namespace varnoth
