/*
 * Maps an enumeration ordinal to its name and back, through the name list that a TEnumTypeInfo
 * carries.
 */
#include "platform/TypeInfo.h"

#include "platform/SysUtils.h"

namespace varnoth {

String GetEnumName(const TEnumTypeInfo* TypeInfo, Integer Value) {
  if (!TypeInfo || Value < 0 || size_t(Value) >= TypeInfo->Names.size())
    return {};
  return TypeInfo->Names[size_t(Value)];
}

Integer GetEnumValue(const TEnumTypeInfo* TypeInfo, std::string_view Name) {
  if (!TypeInfo)
    return -1;
  // The scan is linear, so if two names are the same the lower ordinal wins.
  for (size_t i = 0; i < TypeInfo->Names.size(); ++i)
    if (SameText(TypeInfo->Names[i], Name))
      return Integer(i);
  return -1;
}

}  // namespace varnoth
