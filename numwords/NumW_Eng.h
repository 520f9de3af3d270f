// English numbers and money in words: groups of three digits joined by ", ",
// "and" inside a group, no hyphens ("twenty one").
#pragma once

#include "numwords/NumW.h"

namespace varnoth {

class TNumWordsEnglish : public TNumWordsLangDriver {
 public:
  using TNumWordsLangDriver::TNumWordsLangDriver;

  bool HasGender(TGender Gender) const override;
  // Zero gives an empty text; beyond +-999,999,999 raises Exception.
  String NumberInWords(Integer TheNumber, TGender Gender) const override;
  String IMoneyInWords(Integer Major, Integer Minor, bool EuroMode) const override;
  // 0 to 999 (0 gives an empty text).
  String DoTriplet(Integer N) const;

 protected:
  const char* NegativeFractionMessage() const override;
};

}  // namespace varnoth
