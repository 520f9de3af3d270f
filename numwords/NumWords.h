// The number-to-words facade: picks the language driver from the user locale
// at its first use (or from SelectLocale) and forwards every call to it.
// InWords is the process's instance, made at start-up; it is meant for one
// thread at a time.
#pragma once

#include <memory>

#include "numwords/NumW.h"
#include "platform/Locale.h"

namespace varnoth {

class TNumWords {
 public:
  TNumWords() = default;
  TNumWords(const TNumWords&) = delete;
  TNumWords& operator=(const TNumWords&) = delete;

  // Installs the driver of the language (7 German, 9 English, 10 and 17
  // Spanish, 12 French, 16 Italian, 31 Turkish) with the country's currency.
  // Raises EConvertError for any other language or an unknown country, and
  // then leaves no driver installed.
  void SelectLocale(Integer CountryCode, Integer LanguageCode);
  // Selects from the user locale's country and language.
  void InitialiseNumWords();

  bool HasGender(TGender Gender);
  String Number(Integer TheNumber, TGender Gender);
  String EMoney(double TheAmount, bool EuroMode);
  String IMoney(Integer Major, Integer Minor, bool EuroMode);

  // The user locale's text of `kind` (LOCALE_ILANGUAGE, ...); empty when the
  // query answers nothing.
  static String GetLocaleData(LCTYPE kind);

  // Null until a locale is selected.
  std::unique_ptr<TNumWordsLangDriver> LanguageDriver;

 private:
  TNumWordsLangDriver& Driver();
};

// The process's facade: made by StartUpNumWords, freed by ShutDownNumWords,
// null outside that span. The composition root (server/StartUp.h) calls both.
extern TNumWords* InWords;
// Both idempotent.
void StartUpNumWords();
void ShutDownNumWords();

}  // namespace varnoth
