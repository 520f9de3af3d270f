#include "numwords/NumW_Fra.h"

#include "platform/SysUtils.h"

namespace varnoth {
namespace {

constexpr const char* Cvingt[] = {"",       "un",       "deux",   "trois",    "quatre",   "cinq",    "six",
                                  "sept",   "huit",     "neuf",   "dix",      "onze",     "douze",   "treize",
                                  "quatorze", "quinze", "seize",  "dix-sept", "dix-huit", "dix-neuf"};
constexpr const char* Ccent[] = {"", "", "vingt", "trente", "quarante", "cinquante", "soixante", "soixante",
                                 "quatre-vingt", "quatre-vingt"};

void Prepend(String& s, std::string_view piece) { s.insert(0, piece); }

// The hundreds of a thousands, millions or milliards group ("deux cent ").
void PrependGroupHundreds(String& s, int hh) {
  if (hh > 0) Prepend(s, " cent ");
  if (hh > 1) Prepend(s, Cvingt[hh]);
}

// A group of three digits followed by " million" or " milliard": the name
// takes "s" above one, and one is "un" ("un million").
void PrependLargeGroup(String& s, int hh, int t, int u, std::string_view name) {
  Prepend(s, " ");
  const int value = 100 * hh + 10 * t + u;
  if (value > 1) Prepend(s, "s");
  if (value > 0) Prepend(s, name);
  TNumWordsFrancais::a_cent(t, u, s);
  PrependGroupHundreds(s, hh);
}

}  // namespace

void TNumWordsFrancais::a_cent(int B, int U, String& S) {
  const int n = 10 * B + U;
  if (n <= 19) {
    Prepend(S, Cvingt[n]);
    return;
  }
  String words = Ccent[B];
  if (B == 7 || B == 9) {
    words += U == 1 && B == 7 ? " et " : "-";
    words += Cvingt[10 + U];
  } else if (U == 0) {
    if (B == 8) words += 's';
  } else if (U == 1) {
    words += B == 8 ? "-un" : " et un";
  } else {
    words += '-';
    words += Cvingt[U];
  }
  Prepend(S, words);
}

bool TNumWordsFrancais::HasGender(TGender Gender) const { return Gender != genNeuter; }

String TNumWordsFrancais::NumberInWords(Integer TheNumber, TGender) const {
  if (TheNumber < 0) throw EConvertError("NumWords - Les nombres négatifs ne peuvent pas être écrits en lettres");
  const String text = IntToStr(TheNumber);
  const int L = int(text.size());
  // D[1..L] are the characters' digits; D[0] and a sign read as 0, so the
  // groups below may look one place before the first digit.
  int D[12] = {};
  for (int i = 1; i <= L && i < 12; ++i) D[i] = text[std::size_t(i - 1)] == '-' ? 0 : text[std::size_t(i - 1)] - '0';
  String S;
  if (TheNumber == 0) return "zéro";
  if (L == 1) return Cvingt[D[1]];

  a_cent(D[L - 1], D[L], S);
  if (L >= 3) {
    const int h = D[L - 2];
    Prepend(S, S.empty() && h > 1 ? "s" : " ");
    if (h > 0) Prepend(S, " cent");
    if (h > 1) Prepend(S, Cvingt[h]);
  }
  if (L >= 4) {
    const int u = D[L - 3];
    const int t = L >= 5 ? D[L - 4] : 0;
    const int hh = L >= 5 ? D[L - 5] : 0;
    Prepend(S, " ");
    if (100 * hh + 10 * t + u > 0) Prepend(S, " mille");
    // One thousand is "mille" alone; 101,000 still needs its "un".
    if (10 * t + u > 1 || (10 * t + u == 1 && hh > 0)) a_cent(t, u, S);
    PrependGroupHundreds(S, hh);
  }
  if (L >= 7) PrependLargeGroup(S, L >= 8 ? D[L - 8] : 0, L >= 8 ? D[L - 7] : 0, D[L - 6], " million");
  if (L >= 10) PrependLargeGroup(S, L >= 11 ? D[L - 11] : 0, L >= 11 ? D[L - 10] : 0, D[L - 9], " milliard");

  // Collapse runs of blanks, then drop one blank at each end.
  String clean;
  clean.reserve(S.size());
  for (char c : S)
    if (!(c == ' ' && !clean.empty() && clean.back() == ' ')) clean += c;
  if (!clean.empty() && clean.back() == ' ') clean.pop_back();
  if (!clean.empty() && clean.front() == ' ') clean.erase(0, 1);
  return clean;
}

String TNumWordsFrancais::IMoneyInWords(Integer Major, Integer Minor, bool EuroMode) const {
  CheckMinor(Minor, "NumWords - Les centimes doivent être compris entre 0 et 99");
  const TMoneyNames names = MoneyNames(EuroMode);
  String result = NumberInWords(Major, CurrencyGender);
  result += ' ';
  result += names.Big(Major);
  if (Minor > 0) {
    result += " et ";
    result += NumberInWords(Minor, CurrencyGender);
    result += ' ';
    result += names.Small(Minor);
  }
  return result;
}

const char* TNumWordsFrancais::NegativeFractionMessage() const {
  return "NumWords - Les nombres négatifs ne peuvent pas être écrits en lettres";
}

}  // namespace varnoth
