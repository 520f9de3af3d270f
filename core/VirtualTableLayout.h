// Internal to the in-memory table: how a field definition is laid out in the
// table's store. Shared by the store (descriptors) and the file reader (which
// checks stored values against the layout their definition implies).
#pragma once

#include "platform/DB.h"

namespace varnoth::vtlayout {

struct TFieldLayout {
  Word DataType = 0;  // the store's data type code
  int Size = 0;       // bytes of the value's slot in a record
  int Length = 0;
  int Scale = 0;
};

// False for a field type the table cannot hold.
bool Describe(TFieldType FieldType, int Size, int Precision, TFieldLayout& Out);

}  // namespace varnoth::vtlayout
