// Every driver over whole ranges and the awkward integers and amounts: each
// call gives words or one of the drivers' errors, never undefined behaviour
// (the test program runs under the address and undefined-behaviour checkers).
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "numwords/NumW_Deu.h"
#include "numwords/NumW_Eng.h"
#include "numwords/NumW_Esp.h"
#include "numwords/NumW_Fra.h"
#include "numwords/NumW_Ita.h"
#include "numwords/NumW_Trk.h"
#include "tests/numwords/NumWordsCases.h"

namespace varnoth {
namespace {

// Pairs a named driver, owned through unique_ptr, with whether its output must be free of stray
// blanks.
struct SweepDriver {
  const char* Name;
  std::unique_ptr<TNumWordsLangDriver> Driver;
  bool Trimmed;  // all but Spanish: no blank at either end, none doubled
};

// Builds fresh drivers on each call, one per language, with the same constructor numbers the
// per-language tests use.
std::vector<SweepDriver> AllDrivers() {
  std::vector<SweepDriver> drivers;
  drivers.push_back({"English", std::make_unique<TNumWordsEnglish>(44), true});
  drivers.push_back({"Turkish", std::make_unique<TNumWordsTurkce>(90), true});
  drivers.push_back({"German", std::make_unique<TNumWordsDeutch>(49), true});
  drivers.push_back({"Italian", std::make_unique<TNumWordsItaliano>(39), true});
  drivers.push_back({"Spanish", std::make_unique<TNumWordsEspanol>(52), false});
  drivers.push_back({"French", std::make_unique<TNumWordsFrancais>(33), true});
  return drivers;
}

// Walks the bytes as UTF-8: the high bits of a lead byte give a length of 1 to 4, and each
// following byte must have top bits 10. For example, 0xC3 has top bits 110 and so opens a two-byte
// sequence. An unknown lead byte, or a sequence running past the end, fails.
bool IsValidUtf8(const String& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Checks one result; an exception of the library's hierarchy is an accepted
// answer, anything else escapes to the test.
template <class Call>
void Check(const SweepDriver& d, const Call& call, std::int64_t what) {
  String words;
  try {
    words = call();
  } catch (const Exception&) {
    return;
  }
  if (!IsValidUtf8(words)) ADD_FAILURE() << d.Name << " " << what << ": not UTF-8";
  // The blank checks skip untrimmed drivers and empty results, so Turkish 0 passes.
  if (d.Trimmed && !words.empty() &&
      (words.front() == ' ' || words.back() == ' ' || words.find("  ") != String::npos))
    ADD_FAILURE() << d.Name << " " << what << ": stray blanks in '" << words << "'";
}

std::vector<Integer> AwkwardIntegers() {
  std::vector<Integer> numbers{INT_MIN, INT_MAX, 999999999, -999999999, 1000000000, -1000000000};
  // p is Int64, so the step past 10^9 ends the loop instead of overflowing. Each power of ten adds
  // itself and both neighbours in both signs.
  for (Int64 p = 1; p <= INT_MAX; p *= 10)
    for (Int64 n : {p - 1, p, p + 1, -p - 1, -p, -p + 1})
      if (n >= INT_MIN && n <= INT_MAX) numbers.push_back(Integer(n));
  // A fixed seed draws the same 2000 numbers on every run, so a failure can be replayed.
  std::mt19937 random(14);
  std::uniform_int_distribution<Integer> any(INT_MIN, INT_MAX);
  for (int i = 0; i < 2000; ++i) numbers.push_back(any(random));
  return numbers;
}

TEST(NumWordsSweep, NumbersGiveWordsOrAnError) {
  const std::vector<Integer> awkward = AwkwardIntegers();
  for (const SweepDriver& d : AllDrivers()) {
    // The range 0 to 99,999 uses the male gender and the awkward set the female one, so both
    // genders reach every driver.
    for (Integer n = 0; n < 100000; ++n) Check(d, [&] { return d.Driver->NumberInWords(n, genMale); }, n);
    for (Integer n : awkward) Check(d, [&] { return d.Driver->NumberInWords(n, genFemale); }, n);
  }
}

TEST(NumWordsSweep, MoneyGivesWordsOrAnError) {
  const double inf = std::numeric_limits<double>::infinity();
  // The amounts include halves to round, values whose major part does not fit 32 bits, NaN, both
  // infinities and negative zero.
  const double amounts[] = {0.125, 2.675, -0.5, -3.5, 2147483647.5, 1e10, std::nan(""), inf, -inf, 0, -0.0};
  const Integer majors[] = {0, 1, -1, 2, 21, 1000, 999999999, 1000000000, INT_MAX, INT_MIN};
  for (const SweepDriver& d : AllDrivers()) {
    for (bool euro : {false, true}) {
      for (Integer major : majors)
        for (Integer minor : {-1, 0, 1, 99, 100, INT_MIN, INT_MAX})
          Check(d, [&] { return d.Driver->IMoneyInWords(major, minor, euro); }, std::int64_t(major) * 1000 + minor);
      for (std::size_t i = 0; i < std::size(amounts); ++i)
        Check(d, [&] { return d.Driver->EMoneyInWords(amounts[i], euro); }, std::int64_t(i));
    }
  }
}

}  // namespace
}  // namespace varnoth
