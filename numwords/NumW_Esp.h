// Spanish numbers and money in words, assembled from fixed pieces that carry
// their own blanks; the text is never trimmed, so trailing and doubled blanks
// are part of it ("un mil "). Cents are written as a fraction ("05/100").
#pragma once

#include "numwords/NumW.h"

namespace varnoth {

class TNumWordsEspanol : public TNumWordsLangDriver {
 public:
  using TNumWordsLangDriver::TNumWordsLangDriver;

  bool HasGender(TGender Gender) const override;
  // 0 to 999,999,999; other numbers raise EConvertError.
  String NumberInWords(Integer TheNumber, TGender Gender) const override;
  String IMoneyInWords(Integer Major, Integer Minor, bool EuroMode) const override;
  // The word of 1-15, the tens, 100, 500, 700 and 900; empty for others.
  static const char* convierte(Integer N);

 protected:
  const char* NegativeFractionMessage() const override;
};

}  // namespace varnoth
