// Number and date text of any bytes must parse or fail cleanly, and what the
// parsers accept must print and read back to the same value. The first byte
// picks a format pattern's share of the input for the pattern formatters.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/Bcd.h"
#include "platform/DateTime.h"
#include "platform/NumberFormat.h"
#include "platform/Variant.h"

using namespace varnoth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const String text(reinterpret_cast<const char*>(data), size);
  const TFormatSettings fs;

  double d = 0;
  if (TryStrToFloat(text, d, fs)) {
    double back = 0;
    if (!TryStrToFloat(FloatToStr(d, fs), back, fs)) std::abort();
    if (FloatToStr(back, fs) != FloatToStr(d, fs)) std::abort();
  }
  Currency c;
  if (TryStrToCurr(text, c, fs)) {
    Currency back;
    if (!TryStrToCurr(CurrToStr(c, fs), back, fs) || back != c) std::abort();
  }
  TBcd b;
  if (TryStrToBcd(text, b, fs)) {
    TBcd back;
    if (!TryStrToBcd(BcdToStr(b, fs), back, fs) || BcdCompare(b, back) != 0) std::abort();
    (void)BcdToDouble(b);
    TBcd cut;
    (void)NormalizeBcd(b, cut, Word(data[0] % 70), Word(data[size - 1] % 70));
  }
  TDateTime t = 0;
  if (TryStrToDateTime(text, t, fs)) (void)DateTimeToStr(t, fs);
  try {
    (void)Variant(text).AsInt64();
  } catch (const EVariantError&) {
  }

  const size_t split = data[0] % size;
  const std::string_view pattern(text.data(), split);
  (void)FormatFloat(pattern, 1234.5678, fs);
  (void)FormatFloat(pattern, -0.000123, fs);
  (void)FormatDateTime(pattern, 45351.75, fs);
  return 0;
}
