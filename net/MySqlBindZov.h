// Where each column value of a received row lies: NULL or offset and length
// inside the row's bytes, which are never copied. The row decoders that fill
// them are in MySqlMessagesZov.
#pragma once

#include <vector>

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

}  // namespace varnoth
