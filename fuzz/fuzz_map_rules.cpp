// Feeds arbitrary text to the mapping rules' language (AddRules). Every
// failure must be one of the mapping errors with the language's messages;
// every rule that is added must check clean and be writable into the
// provider's list.
#include <cstddef>
#include <cstdint>

#include "components/ComponentsStartUp.h"
#include "components/DBAccessMapRules.h"

using namespace varnoth;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

class TFuzzMapRules : public TDAMapRules {
 public:
  Word GetDataType(TFieldType FieldType) const override {
    return TDAFieldTypeMap::Instance()->GetDataType(FieldType, 0);
  }
  TFieldTypeInfos& GetFieldTypeInfos() const override { return TDAFieldTypeMap::Instance()->GetFieldTypeInfos(); }
  std::unique_ptr<EDataTypeMappingError> CheckRule(const String& FieldName, Word DBType, Integer DBLengthMin,
                                                   Integer DBLengthMax, Integer DBScaleMin, Integer DBScaleMax,
                                                   TFieldType FieldType, Integer FieldLength,
                                                   Integer FieldScale) const override {
    if (auto error = TDAMapRules::CheckRule(FieldName, DBType, DBLengthMin, DBLengthMax, DBScaleMin, DBScaleMax,
                                            FieldType, FieldLength, FieldScale))
      return error;
    return CheckDBTypeRule(FieldName, DBType, DBLengthMin, DBLengthMax, DBScaleMin, DBScaleMax);
  }
  void DoRulesChanged() override {}
};

class TFuzzProviderRules : public TCRMapRules {
 public:
  TConverterManager& GetConverterManager() const override {
    static TConverterManager manager;
    return manager;
  }
};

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
  TFuzzMapRules rules;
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
  TFuzzProviderRules provider;
  rules.WriteTo(provider);
  Check(provider.Count() == rules.Count());
  return 0;
}
