// Turkish numbers and money in words, group by group: "bin" stands alone for
// the thousands of 1,000 to 1,999 only. The words keep the spelling with the
// thorn and the y-acute that the driver has always written.
#pragma once

#include "numwords/NumW.h"

namespace varnoth {

class TNumWordsTurkce : public TNumWordsLangDriver {
 public:
  using TNumWordsLangDriver::TNumWordsLangDriver;

  // Raises Exception: the language has no genders to choose from.
  bool HasGender(TGender Gender) const override;
  // Zero gives an empty text; beyond +-999,999,999 raises Exception.
  String NumberInWords(Integer TheNumber, TGender Gender) const override;
  // EuroMode is ignored: the amount is in the country's currency.
  String IMoneyInWords(Integer Major, Integer Minor, bool EuroMode) const override;
  // 0 to 999 (0 gives an empty text).
  String DoTriplet(Integer N) const;

 protected:
  const char* NegativeFractionMessage() const override;
};

}  // namespace varnoth
