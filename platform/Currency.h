// The platform's fixed-point money type: a 64-bit integer holding the value
// times 10,000, so four decimal places are exact and sums never drift.
// Text conversion (CurrToStr, StrToCurr) lives in platform/NumberFormat.h.
#pragma once

#include <cmath>
#include <compare>

#include "platform/Exceptions.h"
#include "platform/Types.h"

namespace varnoth {

class Currency {
 public:
  static constexpr Int64 Scale = 10000;

  constexpr Currency() = default;
  // From a whole number; overflow (beyond about 9.2e14) raises EOverflow.
  static Currency FromInt64(Int64 value) {
    if (value > INT64_MAX / Scale || value < INT64_MIN / Scale) Overflow();
    return FromRaw(value * Scale);
  }
  // The value times 10,000 as stored (the record form of currency values).
  static constexpr Currency FromRaw(Int64 raw) {
    Currency c;
    c.FRaw = raw;
    return c;
  }
  // Rounds to the nearest 1/10,000, ties to even, as the FPU store does.
  static Currency FromDouble(double value) {
    Currency c;
    if (!TryFromDouble(value, c)) Overflow();
    return c;
  }
  static bool TryFromDouble(double value, Currency& out) {
    const double scaled = std::nearbyint(value * double(Scale));
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!(scaled > -9223372036854775808.0 && scaled < 9223372036854775808.0)) return false;
    out.FRaw = Int64(scaled);
    return true;
  }

  constexpr Int64 Raw() const { return FRaw; }
  double ToDouble() const { return double(FRaw) / double(Scale); }
  // Whole part, cut toward zero.
  constexpr Int64 Trunc() const { return FRaw / Scale; }

  constexpr auto operator<=>(const Currency&) const = default;

  Currency operator-() const {
    if (FRaw == INT64_MIN) Overflow();
    return FromRaw(-FRaw);
  }
  Currency operator+(Currency other) const {
    Int64 r;
    if (__builtin_add_overflow(FRaw, other.FRaw, &r)) Overflow();
    return FromRaw(r);
  }
  Currency operator-(Currency other) const {
    Int64 r;
    if (__builtin_sub_overflow(FRaw, other.FRaw, &r)) Overflow();
    return FromRaw(r);
  }
  // Products and quotients are rounded to four places, ties to even.
  Currency operator*(Currency other) const {
    const __int128 p = static_cast<__int128>(FRaw) * other.FRaw;
    return FromRaw(DivRound(p, Scale));
  }
  Currency operator/(Currency other) const {
    if (other.FRaw == 0) throw EZeroDivide("Floating point division by zero");
    const __int128 n = static_cast<__int128>(FRaw) * Scale;
    return FromRaw(DivRound(n, other.FRaw));
  }
  Currency& operator+=(Currency other) { return *this = *this + other; }
  Currency& operator-=(Currency other) { return *this = *this - other; }

 private:
  [[noreturn]] static void Overflow() { throw EOverflow("Floating point overflow"); }

  static Int64 DivRound(__int128 n, __int128 d) {
    __int128 q = n / d;
    __int128 r = n % d;
    if (r != 0) {
      const __int128 twice = (r < 0 ? -r : r) * 2;
      const __int128 ad = d < 0 ? -d : d;
      const bool negative = (n < 0) != (d < 0);
      if (twice > ad || (twice == ad && (q % 2 != 0))) q += negative ? -1 : 1;
    }
    if (q > INT64_MAX || q < INT64_MIN) Overflow();
    return Int64(q);
  }

  Int64 FRaw = 0;
};

}  // namespace varnoth
