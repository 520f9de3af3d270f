// Helpers shared by the MemData*.cpp files only. Record slots sit at any
// byte offset, so every typed value is moved with memcpy, never by a cast.
#pragma once

#include <cmath>
#include <cstring>

#include "core/MemData.h"

namespace varnoth::memdata {

template <class T>
inline T Rd(const void* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <class T>
inline void Wr(void* p, const T& v) noexcept {
  std::memcpy(p, &v, sizeof(T));
}

// Equal within a tolerance (dates, and floats when a delta is set).
inline Integer OrderWithin(double a, double b, double delta) noexcept {
  if (std::fabs(a - b) <= delta) return 0;
  return a < b ? -1 : 1;
}

inline bool IsExtKind(Word dt) noexcept { return dt == dtExtString || dt == dtExtWideString || dt == dtExtVarBytes; }
inline bool IsTextKind(Word dt) noexcept {
  return dt == dtString || dt == dtExtString || dt == dtWideString || dt == dtExtWideString;
}

inline size_t StrLenA(const char* s, size_t max) noexcept {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}
inline size_t StrLenW16(const WideChar* s, size_t max) noexcept {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

}  // namespace varnoth::memdata

// Internal invariants: the message is built only when the check fails, so
// the hot path allocates nothing. Assert reports this file and line.
#define MEMDATA_CHECK(cond, msg)                  \
  do {                                            \
    if (!(cond)) ::varnoth::Assert(false, (msg)); \
  } while (0)
