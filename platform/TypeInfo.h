// Names of enumeration values, for code that reads and writes enumerations as
// text (connection strings, stored settings). An enumeration describes itself
// with one static TEnumTypeInfo listing its value names by ordinal.
#pragma once

#include <span>
#include <string_view>

#include "platform/Types.h"

namespace varnoth {

struct TEnumTypeInfo {
  const char* Name;                      // the type's name
  std::span<const char* const> Names;    // value names, index = ordinal
};

// The name of ordinal `Value`; empty when out of range.
String GetEnumName(const TEnumTypeInfo* TypeInfo, Integer Value);
// The ordinal whose name equals `Name` ignoring ASCII case; -1 when none does.
Integer GetEnumValue(const TEnumTypeInfo* TypeInfo, std::string_view Name);

}  // namespace varnoth
