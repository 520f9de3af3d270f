// Italian numbers and money in words: capitalised parts joined without blanks
// ("VentiTre"), the vowel before a vowel dropped at the tens and hundreds
// joints ("VentUno", "CentUno"). Money is written without currency names.
#pragma once

#include "numwords/NumW.h"

namespace varnoth {

class TNumWordsItaliano : public TNumWordsLangDriver {
 public:
  using TNumWordsLangDriver::TNumWordsLangDriver;

  bool HasGender(TGender Gender) const override;
  // The smallest integer is written from its 64-bit magnitude.
  String NumberInWords(Integer TheNumber, TGender Gender) const override;
  // Euro mode raises EConvertError; any Minor is written after "virgola".
  String IMoneyInWords(Integer Major, Integer Minor, bool EuroMode) const override;

  // Drops the last character of A when it and the first of B are vowels.
  static void KillVocalConflict(String& A, const String& B);
  static String Verb100(UInt64 N);
  static String Verb1000(UInt64 N);
  static String Verb1000000(UInt64 N);
  static String VerbMilions(UInt64 N);
  static String VerbBilions(UInt64 N);
  static String CarToVerb(UInt64 N);

 protected:
  const char* NegativeFractionMessage() const override;
};

}  // namespace varnoth
