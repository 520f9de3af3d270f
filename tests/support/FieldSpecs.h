// Record stores built from a table of field specs: the one way the tests,
// benchmarks and fuzz targets describe the columns of a store they make.
// A store calls AddFieldDescs from its CreateFieldDescs.
#pragma once

#include <span>

#include "core/MemData.h"

namespace varnoth::test {

struct FieldSpec {
  const char* Name;
  Word DataType;
  Word Length = 0;
  TFieldDescKind Kind = fdkData;
  bool Fixed = false;
  Word Scale = 0;
  Integer Size = -1;  // -1: the place rule of the store
};

// Appends a descriptor with the given field's settings to the store's list,
// numbered after the descriptors already there, and answers it for further
// settings.
TFieldDesc* AddFieldDesc(TData& Data, const FieldSpec& Spec);
// AddFieldDesc for each field in order.
void AddFieldDescs(TData& Data, std::span<const FieldSpec> Specs);

}  // namespace varnoth::test
