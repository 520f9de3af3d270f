/*
 * Writes Spanish words for 0 to 999,999,999 and for money amounts. AppendNumber recurses once on
 * the count of millions. It splits the six digits below a million into a thousands half and a
 * units half. Each half goes through AppendHundreds, then AppendTeensAndTwenties or a tens word
 * joined by " y ". convierte is the fixed word table the other functions draw from, and its empty
 * answer for an unlisted value appends nothing. Money writes the major amount in words and the
 * cents as digits over 100.
 */
#include "numwords/NumW_Esp.h"

#include "platform/SysUtils.h"

namespace varnoth {
namespace {

// Appends the hundreds word of `h`; "cien" alone, "ciento " before more digits.
void AppendHundreds(String& out, int h, bool more) {
  // h is one digit, and 0 appends nothing. The irregular 500, 700 and 900 come whole from
  // convierte. The others join the digit word with "cientos": 3 gives "trescientos ".
  if (h == 1)
    out += more ? "ciento " : "cien";
  else if (h == 5 || h == 7 || h == 9) {
    out += TNumWordsEspanol::convierte(100 * h);
    out += ' ';
  } else if (h > 0) {
    out += TNumWordsEspanol::convierte(h);
    out += "cientos ";
  }
}

// Appends the teens and twenties of `tens` 1 or 2 and `units`; for tens 2 with
// units 1 the caller has chosen the form already.
void AppendTeensAndTwenties(String& out, int tens, int units) {
  if (tens == 1) {
    // Above fifteen the teens are "dieci" plus the unit, so 16 gives "dieciseis". Ten to fifteen
    // have their own words in convierte.
    if (units > 5) {
      out += "dieci";
      out += TNumWordsEspanol::convierte(units);
    } else
      out += TNumWordsEspanol::convierte(10 + units);
  } else if (units == 0)
    out += "veinte";
  else {
    out += "veinti";
    out += TNumWordsEspanol::convierte(units);
  }
}

void AppendNumber(String& out, Integer d, TGender gender);

}  // namespace

const char* TNumWordsEspanol::convierte(Integer N) {
  switch (N) {
    case 1: return "uno";
    case 2: return "dos";
    case 3: return "tres";
    case 4: return "cuatro";
    case 5: return "cinco";
    case 6: return "seis";
    case 7: return "siete";
    case 8: return "ocho";
    case 9: return "nueve";
    case 10: return "diez";
    case 11: return "once";
    case 12: return "doce";
    case 13: return "trece";
    case 14: return "catorce";
    case 15: return "quince";
    case 20: return "veinte";
    case 30: return "treinta";
    case 40: return "cuarenta";
    case 50: return "cincuenta";
    case 60: return "sesenta";
    case 70: return "setenta";
    case 80: return "ochenta";
    case 90: return "noventa";
    case 100: return "cien";
    case 500: return "quinientos";
    case 700: return "setecientos";
    case 900: return "novecientos";
    default: return "";
  }
}

namespace {

void AppendNumber(String& out, Integer d, TGender gender) {
  // Negative input and input above 999,999,999 throw EConvertError before anything is appended.
  if (d < 0) throw EConvertError("NumWords - Debe Ser un Número Positivo!!");
  if (d > 999999999) throw EConvertError("NumWords - Lo siento, Esto es solo un entero ...");
  // start marks where this call's words begin, so the "Cero" check at the end sees only text added
  // by this call.
  const std::size_t start = out.size();
  // r holds the six digits below a million: r 123456 gives c5 to c0 as 1, 2, 3, 4, 5, 6.
  const Integer millions = d / 1000000, r = d % 1000000;
  const int c5 = r / 100000, c4 = r % 100000 / 10000, c3 = r % 10000 / 1000;
  const int c2 = r % 1000 / 100, c1 = r % 100 / 10, c0 = r % 10;
  // One million is "un millon ". Larger counts recurse on the count, which is at most 999, so the
  // recursive call has no millions of its own.
  if (millions == 1)
    out += "un millon ";
  else if (millions >= 2) {
    AppendNumber(out, millions, gender);
    out += " millones ";
  }

  // The flag is true when thousands digits follow, choosing "ciento " over "cien".
  AppendHundreds(out, c5, c4 != 0 || c3 != 0);
  // Thousands: the one before "mil" is "un", also in "veintiun" and "y un".
  if (c4 == 0)
    out += c3 == 1 ? "un" : TNumWordsEspanol::convierte(c3);
  else if (c4 == 2 && c3 == 1)
    out += "veintiun";
  else if (c4 <= 2)
    AppendTeensAndTwenties(out, c4, c3);
  else {
    out += TNumWordsEspanol::convierte(10 * c4);
    if (c3 == 1)
      out += " y un";
    else if (c3 > 0) {
      out += " y ";
      out += TNumWordsEspanol::convierte(c3);
    }
  }
  // " mil " follows any non-zero thousands half. For 1000, c3 of 1 alone writes "un", giving "un
  // mil ".
  if (c3 > 0 || c4 > 0 || c5 > 0) out += " mil ";

  // The units half takes the same steps, except that a final 1 stays "uno" (21 gives "veintiuno").
  AppendHundreds(out, c2, c1 != 0 || c0 != 0);
  if (c1 == 0)
    out += TNumWordsEspanol::convierte(c0);
  else if (c1 <= 2)
    AppendTeensAndTwenties(out, c1, c0);
  else {
    out += TNumWordsEspanol::convierte(10 * c1);
    if (c0 != 0) {
      out += " y ";
      out += TNumWordsEspanol::convierte(c0);
    }
  }
  // Only an input of zero adds no text, so 0 reads "Cero".
  if (out.size() == start) out += "Cero";
}

}  // namespace

bool TNumWordsEspanol::HasGender(TGender Gender) const { return Gender != genNeuter; }

String TNumWordsEspanol::NumberInWords(Integer TheNumber, TGender Gender) const {
  String result;
  AppendNumber(result, TheNumber, Gender);
  return result;
}

String TNumWordsEspanol::IMoneyInWords(Integer Major, Integer Minor, bool EuroMode) const {
  CheckMinor(Minor, "NumWords - Los centavos deben estar entre 0 y 99");
  String result;
  if (Major != 0)
    AppendNumber(result, Major, CurrencyGender);
  else
    result = "Cero";
  result += ' ';
  result += MoneyNames(EuroMode).Big(Major);
  result += ' ';
  // Cents always show two digits: 5 gives "05/100".
  if (Minor < 10) result += '0';
  result += IntToStr(Minor);
  result += "/100";
  return result;
}

const char* TNumWordsEspanol::NegativeFractionMessage() const { return "NumWords - Debe Ser un Número Positivo!!"; }

}  // namespace varnoth
