// Feeds arbitrary text to the mapping rules' language (AddRules). Every
// failure must be one of the mapping errors with the language's messages;
// every rule that is added must check clean and be writable into the
// provider's list.
#include <cstddef>
#include <cstdint>

#include "components/ComponentsStartUp.h"
#include "components/DBAccessMapRules.h"
#include "tests/support/ComponentMapRules.h"

using namespace varnoth;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}


}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartUpComponents();
  DBTypeInfos.Add(9101, "VARCHAR", true, false);
  DBTypeInfos.Add(9102, "INT", false, false);
  DBTypeInfos.Add(9103, "DECIMAL", true, true);
  DBTypeInfos.Add(9104, "DOUBLE PRECISION", false, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const String text(reinterpret_cast<const char*>(data), size);
  test::TComponentMapRules rules;
  rules.SetIgnoreInvalidRules(size > 0 && data[0] % 2 == 0);
  try {
    rules.AddRules(text);
  } catch (const EDataTypeMappingError&) {
    // The language's and the checks' own answers.
  }
  for (Integer i = 0; i < rules.Count(); ++i) {
    const TDAMapRule* rule = rules.Items(i);
    Check(!rules.CheckRule(rule->FieldName, rule->DBType, rule->DBLengthMin, rule->DBLengthMax, rule->DBScaleMin,
                           rule->DBScaleMax, rule->FieldType(), rule->FieldLength, rule->FieldScale));
  }
  test::TProviderMapRules provider;
  rules.WriteTo(provider);
  Check(provider.Count() == rules.Count());
  return 0;
}
