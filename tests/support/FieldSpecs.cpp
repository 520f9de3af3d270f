/*
 * Turns field specs into descriptors and appends them, in order, to a store's field list.
 */
#include "tests/support/FieldSpecs.h"

namespace varnoth::test {

TFieldDesc* AddFieldDesc(TData& Data, const FieldSpec& Spec) {
  TFieldDesc* f = Data.CreateFieldDesc();
  f->SetName(Spec.Name);
  f->SetDataType(Spec.DataType);
  f->SetLength(Spec.Length);
  // A negative Size asks the store for the buffer size of the type and length.
  f->SetSize(Spec.Size >= 0 ? Spec.Size : Data.GetBufferSize(Spec.DataType, Spec.Length));
  // Numbered from one: the count before adding, plus one.
  f->SetFieldNo(Word(Data.Fields().Count() + 1));
  f->SetFieldDescKind(Spec.Kind);
  f->SetFixed(Spec.Fixed);
  f->SetScale(Spec.Scale);
  Data.Fields().Add(f);
  return f;
}

void AddFieldDescs(TData& Data, std::span<const FieldSpec> Specs) {
  for (const FieldSpec& s : Specs) AddFieldDesc(Data, s);
}

}  // namespace varnoth::test
