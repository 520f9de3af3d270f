// The data-type mapping rules of connections and datasets: which field type
// (length, scale, display format) the columns of a database type, or the
// column of a name, appear as. Rules are checked as they are added, one by
// one or as text in a small rule language:
//   VARCHAR(0..255) -> String(100);  [Price] -> BCD(10, 2), '0.00', IgnoreErrors
// and are written into the provider's rule list (WriteTo) when the
// connection connects or the dataset opens.
#pragma once

#include <memory>

#include "components/DBAccessBase.h"
#include "components/NotifyingCollection.h"
#include "core/CRParser.h"
#include "typemap/CRDataTypeMap.h"

namespace varnoth {

class TCustomDAConnection;

class TDAMapRule : public TCollectionItem, public TMapRule {
 public:
  TFieldType FieldType() const { return FFieldType; }
  // Setters tell the collection, which drops the connection or closes the dataset.
  void SetFieldName(const String& Value);
  void SetDBType(Word Value);
  void SetDBLengthMin(Integer Value);
  void SetDBLengthMax(Integer Value);
  void SetDBScaleMin(Integer Value);
  void SetDBScaleMax(Integer Value);
  void SetFieldType(TFieldType Value);
  void SetFieldLength(Integer Value);
  void SetFieldScale(Integer Value);
  void SetIgnoreErrors(bool Value);
  void SetFormat(const String& Value);

  // Stored form: the published FieldType holds the framework's standard
  // types (below 52); a type of the library's own beyond them is stored
  // as the integer property "ExtFieldType" instead.
  static constexpr const char* ExtFieldTypeName = "ExtFieldType";
  bool IsFieldTypeStored() const { return Integer(FFieldType) <= ftLastStandard; }
  bool IsExtFieldTypeStored() const { return !IsFieldTypeStored(); }
  Integer ReadExtFieldType() const { return Integer(FFieldType); }
  void WriteExtFieldType(Integer Value) { SetFieldType(TFieldType(Word(Value))); }

  using TMapRule::AssignTo;
  void AssignTo(TCollectionItem* Dest) const override;
  void DoRuleChanged();
  // The published properties that differ from their defaults, then
  // "ExtFieldType" for a type beyond the standard ones.
  void DefineProperties(TFiler* Filer) override;

 private:
  TFieldType FFieldType = ftUnknown;
};

class TDAMapRules : public TNotifyingCollection {
 public:
  TDAMapRules();

  TDAMapRule* Items(Integer Index) const { return static_cast<TDAMapRule*>(GetItem(Index)); }
  // An invalid rule is dropped silently instead of raising.
  bool IgnoreInvalidRules() const { return FIgnoreInvalidRules; }
  void SetIgnoreInvalidRules(bool Value) { FIgnoreInvalidRules = Value; }

  // Checks and adds one rule; an invalid one raises, or is dropped with IgnoreInvalidRules.
  void AddRule(const String& FieldName, Word DBType, Integer DBLengthMin, Integer DBLengthMax, Integer DBScaleMin,
               Integer DBScaleMax, TFieldType FieldType, Integer FieldLength, Integer FieldScale, bool IgnoreErrors,
               const String& Format);
  // One rule from text; an empty text adds nothing.
  void AddRule(const String& Rule);
  // Rules separated by ";" until the text ends.
  void AddRules(const String& Rules);

  void AddDBTypeRule(Word DBType, TFieldType FieldType, bool IgnoreErrors, const String& Format);
  void AddDBTypeRule(Word DBType, TFieldType FieldType, Integer FieldLength, bool IgnoreErrors, const String& Format);
  void AddDBTypeRule(Word DBType, TFieldType FieldType, Integer FieldLength, Integer FieldScale, bool IgnoreErrors,
                     const String& Format);
  void AddDBTypeRule(Word DBType, Integer DBLengthMin, Integer DBLengthMax, TFieldType FieldType, bool IgnoreErrors,
                     const String& Format);
  void AddDBTypeRule(Word DBType, Integer DBLengthMin, Integer DBLengthMax, TFieldType FieldType,
                     Integer FieldLength, bool IgnoreErrors, const String& Format);
  void AddDBTypeRule(Word DBType, Integer DBLengthMin, Integer DBLengthMax, Integer DBScaleMin, Integer DBScaleMax,
                     TFieldType FieldType, bool IgnoreErrors, const String& Format);
  void AddDBTypeRule(Word DBType, Integer DBLengthMin, Integer DBLengthMax, Integer DBScaleMin, Integer DBScaleMax,
                     TFieldType FieldType, Integer FieldLength, Integer FieldScale, bool IgnoreErrors,
                     const String& Format);
  void AddFieldNameRule(const String& FieldName, TFieldType FieldType, bool IgnoreErrors, const String& Format);
  void AddFieldNameRule(const String& FieldName, TFieldType FieldType, Integer FieldLength, bool IgnoreErrors,
                        const String& Format);
  void AddFieldNameRule(const String& FieldName, TFieldType FieldType, Integer FieldLength, Integer FieldScale,
                        bool IgnoreErrors, const String& Format);

  // Appends a rule with exactly these values, unchecked.
  TDAMapRule* DoAddRule(const String& FieldName, Word DBType, Integer DBLengthMin, Integer DBLengthMax,
                        Integer DBScaleMin, Integer DBScaleMax, TFieldType FieldType, Integer FieldLength,
                        Integer FieldScale, bool IgnoreErrors, const String& Format);

  // Copies the rules into the provider's list, with field types turned into
  // internal data types. The connection calls it when it connects, the
  // dataset when it opens.
  void WriteTo(TCRMapRules& Rules) const;

  // The rule language's lexer over Text.
  static std::unique_ptr<TParser> CreateParser(const String& Text);
  // Adds the first rule of Text, or every rule when All.
  void AddParsedRules(const String& Text, bool All);
  // Reads the next rule; false when the text has no further lexem. Errors
  // are EInvalidMapRuleExpression.
  bool ParseRule(TParser& Parser, String& FieldName, Word& DBType, Integer& DBLengthMin, Integer& DBLengthMax,
                 Integer& DBScaleMin, Integer& DBScaleMax, TFieldType& FieldType, Integer& FieldLength,
                 Integer& FieldScale, bool& IgnoreErrors, String& Format) const;

  // Rules to another rule collection: Dest gets copies of these rules.
  void AssignTo(TDAMapRules& Dest) const;

  // The internal data type a field type is written as (the owner's field-type map).
  virtual Word GetDataType(TFieldType FieldType) const = 0;
  virtual TFieldTypeInfos& GetFieldTypeInfos() const = 0;
  // A new, unraised error for an invalid rule, or null. The base checks the
  // field type; the owners' collections also check the database type.
  virtual std::unique_ptr<EDataTypeMappingError> CheckRule(const String& FieldName, Word DBType,
                                                           Integer DBLengthMin, Integer DBLengthMax,
                                                           Integer DBScaleMin, Integer DBScaleMax,
                                                           TFieldType FieldType, Integer FieldLength,
                                                           Integer FieldScale) const;
  // The owner drops its connection or closes: the rules apply from the next connect or open.
  virtual void DoRulesChanged() = 0;

 protected:
  void Update(TCollectionItem* Item) override;
  // The database part of the owners' check: the type, its ranges, and a
  // type at all when the rule names no field.
  static std::unique_ptr<EDataTypeMappingError> CheckDBTypeRule(const String& FieldName, Word DBType,
                                                                Integer DBLengthMin, Integer DBLengthMax,
                                                                Integer DBScaleMin, Integer DBScaleMax);

 private:
  bool FIgnoreInvalidRules = false;
};

// The connection's rules: field types through the connection's field-type
// map; a change drops the connection so the rules apply at the next connect.
class TDAConnectionMapRules : public TDAMapRules {
 public:
  explicit TDAConnectionMapRules(TCustomDAConnection* Connection) : FConnection(Connection) {}

  Word GetDataType(TFieldType FieldType) const override;
  TFieldTypeInfos& GetFieldTypeInfos() const override;
  std::unique_ptr<EDataTypeMappingError> CheckRule(const String& FieldName, Word DBType, Integer DBLengthMin,
                                                   Integer DBLengthMax, Integer DBScaleMin, Integer DBScaleMax,
                                                   TFieldType FieldType, Integer FieldLength,
                                                   Integer FieldScale) const override;
  void DoRulesChanged() override;

 private:
  TCustomDAConnection* FConnection;  // not owned: the connection owns these rules
};

}  // namespace varnoth
