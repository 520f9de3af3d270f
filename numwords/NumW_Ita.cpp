/*
 * Writes Italian words for integers and money amounts as capitalised parts joined without blanks.
 * The Verb functions nest by scale through the shared step Scaled. VerbBilions counts milliards
 * with VerbMilions, VerbMilions counts millions with Verb1000 and passes the rest to Verb1000000,
 * and Verb1000000 splits thousands over Verb1000, which builds on Verb100. KillVocalConflict drops
 * a final vowel before a vowel only at the tens and hundreds joints. Signs are handled by writing
 * the magnitude and prefixing "Meno ".
 */
#include "numwords/NumW_Ita.h"

namespace varnoth {
namespace {

constexpr const char* cVenti[] = {"Zero",    "Uno",    "Due",    "Tre",         "Quattro",  "Cinque",    "Sei",
                                  "Sette",   "Otto",   "Nove",   "Dieci",       "Undici",   "Dodici",    "Tredici",
                                  "Quattordici", "Quindici", "Sedici", "Diciassette", "Diciotto", "Diciannove", "Venti"};
constexpr const char* cDecine[] = {"Venti", "Trenta", "Quaranta", "Cinquanta", "Sessanta", "Settanta", "Ottanta", "Novanta"};
constexpr std::string_view Vocals = "AEIOU";

bool IsVocal(char c) {
  // Lower case is folded so that both the capitalised parts and "mila" are tested.
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return Vocals.find(c) != std::string_view::npos;
}

// The count of `unit`s in N ("Mille" for one, else its words and `many`),
// then the rest; no vowel is dropped at this joint.
String Scaled(UInt64 N, UInt64 unit, const char* one, String (*count)(UInt64), const char* many,
              String (*rest)(UInt64)) {
  // Example with N 2005 and unit 1000: units 2 gives count(2) + "mila", which is "Duemila", and
  // remainder 5 appends rest(5), giving "DuemilaCinque".
  const UInt64 units = N / unit, remainder = N % unit;
  String result;
  if (units == 1)
    result = one;
  else if (units > 1) {
    result = count(units);
    result += many;
  }
  if (remainder > 0) result += rest(remainder);
  return result;
}

UInt64 Magnitude(Integer n) { return n < 0 ? UInt64(-Int64(n)) : UInt64(n); }

}  // namespace

bool TNumWordsItaliano::HasGender(TGender Gender) const { return Gender != genNeuter; }

void TNumWordsItaliano::KillVocalConflict(String& A, const String& B) {
  if (!A.empty() && !B.empty() && IsVocal(A.back()) && IsVocal(B.front())) A.pop_back();
}

String TNumWordsItaliano::Verb100(UInt64 N) {
  N %= 100;
  // Above 20, cDecine starts at Venti, hence index N / 10 - 2. For 21, "Venti" + "Uno" loses its
  // "i" and becomes "VentUno". Exactly 20 falls to cVenti[20], and 0 gives an empty text.
  if (N > 20) {
    String tens = cDecine[N / 10 - 2];
    const String units = N % 10 >= 1 ? cVenti[N % 10] : "";
    KillVocalConflict(tens, units);
    return tens + units;
  }
  if (N < 1) return {};
  return cVenti[N];
}

String TNumWordsItaliano::Verb1000(UInt64 N) {
  const String tail = Verb100(N % 100);
  const UInt64 hundreds = N / 100 % 10;
  String head;
  // For 101 the head is "Cento" and the tail "Uno"; the head's "o" is dropped, giving "CentUno".
  if (hundreds >= 2)
    head = String(cVenti[hundreds]) + "cento";
  else if (hundreds == 1)
    head = "Cento";
  KillVocalConflict(head, tail);
  return head + tail;
}

String TNumWordsItaliano::Verb1000000(UInt64 N) {
  // Only the last six digits are read, because VerbMilions has already taken the millions.
  return Scaled(N % 1000000, 1000, "Mille", Verb1000, "mila", Verb1000);
}

String TNumWordsItaliano::VerbMilions(UInt64 N) {
  return Scaled(N, 1000000, "Unmilione", Verb1000, "milioni", Verb1000000);
}

String TNumWordsItaliano::VerbBilions(UInt64 N) {
  return Scaled(N, 1000000000, "Unmiliardo", VerbMilions, "miliardi", VerbMilions);
}

// Below 20 the table word is used, so 0 reads "Zero"; the Verb functions give an empty text for
// zero.
String TNumWordsItaliano::CarToVerb(UInt64 N) { return N > 19 ? VerbBilions(N) : String(cVenti[N]); }

String TNumWordsItaliano::NumberInWords(Integer TheNumber, TGender) const {
  const String words = CarToVerb(Magnitude(TheNumber));
  return TheNumber < 0 ? "Meno " + words : words;
}

String TNumWordsItaliano::IMoneyInWords(Integer Major, Integer Minor, bool EuroMode) const {
  if (EuroMode) throw EConvertError("Euro currency support not yet included");
  const UInt64 major = Magnitude(Major), minor = Magnitude(Minor);
  // The same split as CarToVerb, so a zero major amount reads "Zero".
  String result = major >= 20 ? VerbBilions(major) : String(cVenti[major]);
  if (minor > 0) {
    result += " virgola ";
    // Hundredths below ten keep their zero: 0.05 must not read as 0.5.
    if (minor <= 9) result += "Zero ";
    result += VerbBilions(minor);
  }
  // If either part is negative, the whole text is negative; both parts were written from their
  // magnitudes.
  return Major < 0 || Minor < 0 ? "Meno " + result : result;
}

const char* TNumWordsItaliano::NegativeFractionMessage() const {
  return "Importo negativo inferiore a un'unità non esprimibile in lettere";
}

}  // namespace varnoth
