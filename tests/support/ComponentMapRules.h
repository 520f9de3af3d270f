// Mapping rules of a component whose field-type map is the component layer's
// own, as the rule tests and the rule fuzz target use them; counts how often
// the component would have to drop its connection.
#pragma once

#include <memory>

#include "components/DBAccessMapRules.h"

namespace varnoth::test {

class TComponentMapRules : public TDAMapRules {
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
  void DoRulesChanged() override { ++Changes; }
  int Changes = 0;
};

// The provider-level rules the component rules are written into.
class TProviderMapRules : public TCRMapRules {
 public:
  TConverterManager& GetConverterManager() const override {
    static TConverterManager manager;
    return manager;
  }
};

}  // namespace varnoth::test
