/*
 * Encodes and decodes Base64 over a checked byte range of a TBytes buffer, using a reverse lookup
 * table built at compile time from the alphabet.
 */
#include "net/CRBase64.h"

#include "platform/Exceptions.h"

namespace varnoth {

namespace {

constexpr char kToBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
// Index of "=" in kToBase64, used for padding and as the decoder's stop character.
constexpr int PAD = 64;

struct FromBase64 {
  signed char v[128];
  // Every character outside the first 64 entries stays -1, "=" included, so decoding skips it.
  constexpr FromBase64() : v() {
    for (auto& x : v) x = -1;
    for (int i = 0; i < 64; ++i) v[int(kToBase64[i])] = static_cast<signed char>(i);
  }
};
constexpr FromBase64 kFromBase64;

void CheckRange(const TBytes& data, Integer offset, Integer length) {
  // The sum is taken in size_t so that a large offset plus length cannot overflow Integer.
  if (offset < 0 || length < 0 || size_t(offset) + size_t(length) > data.size())
    throw EArgumentOutOfRangeException("Base64 range outside the data");
}

}  // namespace

TBytes TBase64::Encode(const TBytes& data, Integer offset, Integer length) {
  CheckRange(data, offset, length);
  TBytes out;
  // Four output bytes per started group of three, e.g. length 4 reserves 8.
  out.reserve(size_t(length + 2) / 3 * 4);
  const Byte* p = data.data() + offset;
  Integer i = 0;
  for (; i + 3 <= length; i += 3) {
    const unsigned v = unsigned(p[i]) << 16 | unsigned(p[i + 1]) << 8 | p[i + 2];
    out.push_back(Byte(kToBase64[v >> 18 & 63]));
    out.push_back(Byte(kToBase64[v >> 12 & 63]));
    out.push_back(Byte(kToBase64[v >> 6 & 63]));
    out.push_back(Byte(kToBase64[v & 63]));
  }
  const Integer rest = length - i;
  if (rest > 0) {
    // A 1-byte tail gives two characters plus "==". A 2-byte tail gives three characters plus "=".
    const unsigned v = unsigned(p[i]) << 16 | (rest == 2 ? unsigned(p[i + 1]) << 8 : 0u);
    out.push_back(Byte(kToBase64[v >> 18 & 63]));
    out.push_back(Byte(kToBase64[v >> 12 & 63]));
    out.push_back(Byte(rest == 2 ? kToBase64[v >> 6 & 63] : kToBase64[PAD]));
    out.push_back(Byte(kToBase64[PAD]));
  }
  return out;
}

TBytes TBase64::Decode(const TBytes& data, Integer offset, Integer length) {
  CheckRange(data, offset, length);
  TBytes out;
  out.reserve(size_t(length) * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (Integer i = 0; i < length; ++i) {
    const Byte c = data[size_t(offset + i)];
    if (c == Byte(kToBase64[PAD])) break;
    if (c >= 128 || kFromBase64.v[c] < 0) continue;
    // Only 24 bits are kept. A byte is emitted whenever 8 bits are pending, so "TWE" yields 18
    // bits, two bytes and 2 discarded bits.
    acc = (acc << 6 | unsigned(kFromBase64.v[c])) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(Byte(acc >> bits));
    }
  }
  return out;
}

}  // namespace varnoth
