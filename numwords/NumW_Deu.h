// German numbers and money in words: one lower-case compound word
// ("einundzwanzig"), "eins" alone but "ein" at the end of a longer number.
#pragma once

#include "numwords/NumW.h"

namespace varnoth {

class TNumWordsDeutch : public TNumWordsLangDriver {
 public:
  using TNumWordsLangDriver::TNumWordsLangDriver;

  bool HasGender(TGender Gender) const override;
  // No limit: the smallest integer is written from its 64-bit magnitude.
  String NumberInWords(Integer TheNumber, TGender Gender) const override;
  String IMoneyInWords(Integer Major, Integer Minor, bool EuroMode) const override;
  // The compound word of N (0 gives an empty text).
  static String ConvNumber(Int64 N);

 protected:
  const char* NegativeFractionMessage() const override;
};

}  // namespace varnoth
