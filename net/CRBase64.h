// Base64 of RFC 4648, standard alphabet with "=" padding and no line breaks.
// Decoding skips every character outside the alphabet and stops at the pad.
#pragma once

#include "platform/Types.h"

namespace varnoth {

class TBase64 {
 public:
  static TBytes Encode(const TBytes& data) { return Encode(data, 0, Integer(data.size())); }
  // Raises EArgumentOutOfRangeException when the range lies outside data.
  static TBytes Encode(const TBytes& data, Integer offset, Integer length);
  static TBytes Decode(const TBytes& data) { return Decode(data, 0, Integer(data.size())); }
  static TBytes Decode(const TBytes& data, Integer offset, Integer length);
};

}  // namespace varnoth
