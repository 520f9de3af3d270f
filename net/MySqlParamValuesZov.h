// A provider command's parameters as the execute encoder takes them: each
// description's value converted (Unicode or ANSI text, blob bytes, date and
// time parts) into a TMySqlParamValue. The values and the bytes they point
// at live here and are kept from one execution to the next, so a statement
// run again with as many parameters allocates nothing for them here beyond
// what reading the values allocates.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "net/MySqlMessagesZov.h"

namespace varnoth {

class TParamDescs;

class TMySqlParamValues {
 public:
  // The values of params, a leading function result left out; none when
  // their number is not `expected` (the encoder then sends no parameters).
  // Valid until the next call. A type with no wire form fails here, before
  // anything is written.
  std::span<const TMySqlParamValue> Convert(TParamDescs* params, Integer expected, bool unicode);

 private:
  // Room for n items: the inline ones, or the heap ones for a long list.
  template <class T, size_t N>
  class TSlots {
   public:
    T* Room(size_t n) {
      if (n <= N) return FInline.data();
      if (FHeap.size() < n) FHeap.resize(n);
      return FHeap.data();
    }

   private:
    std::array<T, N> FInline;
    std::vector<T> FHeap;
  };
  static constexpr size_t InlineCount = 16;

  TSlots<TMySqlParamValue, InlineCount> FValues;
  // The converted bytes of parameter i, where its value points.
  TSlots<String, InlineCount> FBytes;
};

}  // namespace varnoth
