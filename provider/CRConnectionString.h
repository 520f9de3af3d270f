// Connection strings: a connection's settings as "name=value;name=value" and
// back. A builder holds a table of known keys and reads and writes each
// value through its owner's get/set closures, so it keeps no values itself.
// Builders chain: the owner's builder may attach a provider's builder as an
// extension that sees the same closures.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/CRTypes.h"
#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/TypeInfo.h"
#include "platform/Types.h"
#include "platform/Variant.h"

namespace varnoth {

VARNOTH_EXCEPTION(EConnectionStringError, Exception);

enum TConnectionStringParamPriotity { ppLowest = 0, ppLow = 1, ppNormal = 2, ppHigh = 3, ppHighest = 4 };

// Key type of an enumeration given by its TEnumTypeInfo.
inline constexpr TVarType varEnum = 511;

using TGetConnectionStringParamMethod = std::function<Variant(Integer Code)>;
using TSetConnectionStringParamMethod = std::function<void(Integer Code, const Variant& Value)>;

class TConnectionStringParam : public TObject {
 public:
  TConnectionStringParam(TConnectionStringParamPriotity Priority, const String& Name,
                         std::vector<String> SupportedNames, Integer Code, TVarType DataType,
                         const Variant& DefaultValue, const TEnumTypeInfo* TypeInfo, const String& EnumPrefix);

  TConnectionStringParamPriotity Priority() const { return FPriority; }
  const String& Name() const { return FName; }
  const String& NameUpper() const { return FNameUpper; }
  const std::vector<String>& SupportedNames() const { return FSupportedNames; }
  const std::vector<String>& SupportedNamesUpper() const { return FSupportedNamesUpper; }
  Integer Code() const { return FCode; }
  TVarType DataType() const { return FDataType; }
  const Variant& DefaultValue() const { return FDefaultValue; }
  const Variant& SkipValues() const { return FSkipValues; }
  void SetSkipValues(const Variant& Value) { FSkipValues = Value; }
  const TEnumTypeInfo* TypeInfo() const { return FTypeInfo; }

  // True when NameUpper is the key's name or one of its synonyms (upper-cased).
  bool CheckName(const String& NameUpper) const;
  // Value to its connection-string text.
  String GetAsString(const Variant& Value) const;
  // Connection-string text to a value of the key's type.
  Variant GetAsVariant(const String& Value) const;
  // The ordinal of Name, tried also with the enumeration prefix; -1 when unknown.
  Integer GetEnumValue(const String& Name) const;
  // The name of Value without the enumeration prefix.
  String GetEnumName(Integer Value) const;

 private:
  TConnectionStringParamPriotity FPriority;
  String FName;
  String FNameUpper;
  std::vector<String> FSupportedNames;
  std::vector<String> FSupportedNamesUpper;
  Integer FCode;
  TVarType FDataType;
  Variant FDefaultValue;
  Variant FSkipValues;
  const TEnumTypeInfo* FTypeInfo;
  String FEnumPrefix;
};

class TConnectionStringBuilder;
// The class reference of a builder: makes an initialised builder of one class.
using TConnectionStringBuilderClass = TConnectionStringBuilder* (*)(TGetConnectionStringParamMethod,
                                                                     TSetConnectionStringParamMethod);

class TConnectionStringBuilder : public TObject {
 public:
  // The class reference of T (a builder with the (get, set) constructor).
  template <class T>
  static TConnectionStringBuilderClass ClassOf() {
    return &MakeBuilder<T>;
  }
  template <class T>
  static T* Create(TGetConnectionStringParamMethod GetPropMethod, TSetConnectionStringParamMethod SetPropMethod) {
    return static_cast<T*>(MakeBuilder<T>(std::move(GetPropMethod), std::move(SetPropMethod)));
  }

  // Builders are made through Create or a class reference, which also fill
  // the key table and make the extension (a constructor cannot call the
  // subclass's InitParams or InitExtStringBuilder).
  TConnectionStringBuilder(TGetConnectionStringParamMethod GetPropMethod,
                           TSetConnectionStringParamMethod SetPropMethod);
  ~TConnectionStringBuilder() override;

  void AddParam(TConnectionStringParamPriotity Priority, const String& Name, std::vector<String> SupportedNames,
                Integer Code, TVarType DataType, const Variant& DefaultValue,
                const TEnumTypeInfo* TypeInfo = nullptr, const String& EnumPrefix = {},
                const Variant& SkipValues = Null());
  Integer FindParamByCode(Integer Code) const;
  Integer FindParamByName(const String& Name) const;
  Integer GetParamIndex(TConnectionStringParamPriotity Priority, const String& Name) const;
  // This builder's keys followed by the extension's full list (not owned).
  std::vector<TConnectionStringParam*> GetFullParamList() const;

  Integer ParamCount() const { return FParamList.Count(); }
  TConnectionStringParam* Params(Integer Index) const { return FParamList[Index]; }
  const TGetConnectionStringParamMethod& GetProp() const { return FGetPropMethod; }
  const TSetConnectionStringParamMethod& SetProp() const { return FSetPropMethod; }

  TConnectionStringBuilderClass ExtStringBuilderClass() const { return FExtStringBuilderClass; }
  void SetExtStringBuilderClass(TConnectionStringBuilderClass Value);
  TConnectionStringBuilder* ExtStringBuilder() const { return FExtStringBuilder; }

  String GetConnectionString();
  // Resets the keys to their defaults and reads Value; on any error the
  // values from before the call are put back and the error re-raised.
  void SetConnectionString(const String& Value);

  // Splits Value into (name, value) pairs; raises EConnectionStringError on
  // a '=' without a name and, unless AllowDuplicate, on a repeated name.
  std::unique_ptr<TStrValueStringList> Parse(const String& Value, bool AllowDuplicate);
  // Reads the entries of List that name this builder's keys, removing them.
  void ReadParams(TStrValueStringList& List);
  void WriteParams(String& ConnectionString);

 protected:
  virtual void InitParams() = 0;
  virtual bool IgnoreParam(Integer Code) const;
  virtual Variant GetParamValue(const TConnectionStringParam& Param);
  virtual void SetParamValue(const TConnectionStringParam& Param, const Variant& Value);
  virtual String ConvertVarToStr(const TConnectionStringParam& Param, const Variant& Value);
  virtual Variant ConvertStrToVar(const TConnectionStringParam& Param, const String& Value);
  virtual void CheckParamValue(const String& Name, const String& Value, bool Quoted);
  virtual void ResetParams();
  virtual void ProcessParams(const String& Value);
  virtual void ReleaseExtStringBuilder();
  virtual void InitExtStringBuilder();
  // Takes Value as the extension builder (owned), freeing the previous one;
  // for an InitExtStringBuilder that makes an extension without a class.
  void SetExtStringBuilder(TConnectionStringBuilder* Value);
  virtual void ReadParam(const TConnectionStringParam& Param, const String& Value);
  virtual void ReadUnknownParam(const String& Name, const String& Value);
  virtual void ReadUnknownParams(TStrValueStringList& List);
  virtual void WriteParam(String& ConnectionString, const TConnectionStringParam& Param);
  virtual void WriteUnknownParams(String& ConnectionString);

 private:
  template <class T>
  static TConnectionStringBuilder* MakeBuilder(TGetConnectionStringParamMethod GetPropMethod,
                                               TSetConnectionStringParamMethod SetPropMethod) {
    std::unique_ptr<TConnectionStringBuilder> builder(new T(std::move(GetPropMethod), std::move(SetPropMethod)));
    builder->Initialize();
    return builder.release();
  }
  // The virtual part of construction: the key table, then the closure checks.
  void Initialize();

  // The values of the keys by code, in reading order, to put back after a
  // failed connection string (re-parsing the old text could fail itself).
  struct TValueSnapshot {
    std::vector<std::pair<Integer, Variant>> Values;
    TConnectionStringBuilderClass ExtClass = nullptr;
    std::vector<std::pair<Integer, Variant>> ExtValues;
  };
  std::vector<std::pair<Integer, Variant>> TakeValues();
  void RestoreValues(const std::vector<std::pair<Integer, Variant>>& Values);
  TValueSnapshot TakeSnapshot();
  void RestoreSnapshot(const TValueSnapshot& Snapshot);

  TCRObjectList<TConnectionStringParam> FParamList;
  TGetConnectionStringParamMethod FGetPropMethod;
  TSetConnectionStringParamMethod FSetPropMethod;
  TConnectionStringBuilderClass FExtStringBuilderClass = nullptr;
  TConnectionStringBuilder* FExtStringBuilder = nullptr;
};

// The pooling keys every connection has.
class TCRConnectionStringBuilder : public TConnectionStringBuilder {
 public:
  using TConnectionStringBuilder::TConnectionStringBuilder;

 protected:
  void InitParams() override;
  bool IgnoreParam(Integer Code) const override;
};

}  // namespace varnoth
