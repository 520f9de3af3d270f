// Where each column value of a received row lies: NULL or offset and length
// inside the row's bytes, which are never copied. The decoders are sans-IO:
// they read only inside [p, p + n) and refuse any length that points past it.
#pragma once

#include <vector>

#include "net/MyCallZov.h"
#include "platform/Types.h"

namespace varnoth {

struct TMySqlBind {
  bool IsNull = false;
  Integer Offset = 0;
  Integer Length = 0;
};

class TMySqlBinds {
 public:
  explicit TMySqlBinds(Integer count) : Items(size_t(count > 0 ? count : 0)) {}
  Integer Count() const { return Integer(Items.size()); }
  std::vector<TMySqlBind> Items;
  const Byte* Buffer = nullptr;  // the row bytes the items refer to
};

enum class TRowDecode : Byte {
  Ok,
  BadPrefix,  // a length prefix of 0xFF
  Truncated,  // a value or the bitmap runs past the packet
};

// One length-encoded string per column; 0xFB alone is NULL.
TRowDecode DecodeTextRow(const Byte* p, size_t n, TMySqlBind* binds, size_t count);
// 0x00, the NULL bitmap (column j is bit j + 2), then the non-NULL values;
// fields gives each column's type, which fixes the size of numbers.
TRowDecode DecodeBinaryRow(const Byte* p, size_t n, const TMySqlFieldInfo* fields, TMySqlBind* binds,
                           size_t count);

}  // namespace varnoth
