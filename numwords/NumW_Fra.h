// French numbers and money in words, built from the last digit to the first:
// the forms of 70 to 99 ("soixante et onze", "quatre-vingts"), " et " before
// one, the plural "s" of cents, millions and milliards, then a blank clean-up.
#pragma once

#include "numwords/NumW.h"

namespace varnoth {

class TNumWordsFrancais : public TNumWordsLangDriver {
 public:
  using TNumWordsLangDriver::TNumWordsLangDriver;

  bool HasGender(TGender Gender) const override;
  // Negative numbers raise EConvertError: the words carry no sign.
  String NumberInWords(Integer TheNumber, TGender Gender) const override;
  String IMoneyInWords(Integer Major, Integer Minor, bool EuroMode) const override;
  // Puts the words of 10 B + U in front of S.
  static void a_cent(int B, int U, String& S);

 protected:
  const char* NegativeFractionMessage() const override;
};

}  // namespace varnoth
