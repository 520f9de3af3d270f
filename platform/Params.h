// Parameters of commands and datasets: a named, typed Variant value with a
// direction. Every accessor is virtual so a derived parameter class answers the
// same way through a TParam reference. Include "platform/DB.h".
#pragma once

#include "platform/DB.h"

namespace varnoth {

class TParam : public TObject {
 public:
  explicit TParam(TParams* Collection = nullptr, TParamType ParamType = ptUnknown);
  ~TParam() override;

  TParams* Collection() const { return FCollection; }
  int Index() const;
  const String& Name() const { return FName; }
  void SetName(const String& v);
  TParamType ParamType() const { return FParamType; }
  void SetParamType(TParamType v) { FParamType = v; }
  bool Bound() const { return FBound; }
  void SetBound(bool v) { FBound = v; }
  int Precision() const { return FPrecision; }
  void SetPrecision(int v) { FPrecision = v; }
  int NumericScale() const { return FNumericScale; }
  void SetNumericScale(int v) { FNumericScale = v; }

  // Type and size, overridable as a pair.
  virtual TFieldType GetDataType() const { return FDataType; }
  virtual void SetDataType(TFieldType Value);
  TFieldType DataType() const { return GetDataType(); }
  virtual int GetSize() const { return FSize; }
  virtual void SetSize(int Value) { FSize = Value; }
  int Size() const { return GetSize(); }

  // Values. Setters set the data type and bind the parameter.
  virtual Variant GetAsVariant() const { return FData; }
  virtual void SetAsVariant(const Variant& Value);
  Variant Value() const { return GetAsVariant(); }
  void SetValue(const Variant& v) { SetAsVariant(v); }
  virtual bool GetIsNull() const;
  bool IsNull() const { return GetIsNull(); }
  virtual void Clear();

  virtual String GetAsString() const;
  virtual void SetAsString(const String& Value);
  virtual AnsiString GetAsAnsiString() const;
  virtual void SetAsAnsiString(const AnsiString& Value);
  virtual WideString GetAsWideString() const;
  virtual void SetAsWideString(const WideString& Value);
  virtual TBytes GetAsBytes() const;
  virtual void SetAsBytes(const TBytes& Value);
  virtual Integer GetAsInteger() const;
  virtual void SetAsInteger(Integer Value);
  virtual void SetAsSmallInt(Integer Value);
  virtual void SetAsWord(Integer Value);
  virtual void SetAsShortInt(Integer Value);
  virtual void SetAsByte(Integer Value);
  virtual LongWord GetAsLongWord() const;
  virtual void SetAsLongWord(LongWord Value);
  virtual Int64 GetAsLargeInt() const;
  virtual void SetAsLargeInt(Int64 Value);
  virtual double GetAsFloat() const;
  virtual void SetAsFloat(double Value);
  virtual Single GetAsSingle() const;
  virtual void SetAsSingle(Single Value);
  virtual Currency GetAsCurrency() const;
  virtual void SetAsCurrency(Currency Value);
  virtual Currency GetAsBCD() const;
  virtual void SetAsBCD(Currency Value);
  virtual TBcd GetAsFMTBCD() const;
  virtual void SetAsFMTBCD(const TBcd& Value);
  virtual bool GetAsBoolean() const;
  virtual void SetAsBoolean(bool Value);
  virtual TDateTime GetAsDateTime() const;
  virtual void SetAsDateTime(TDateTime Value);
  virtual void SetAsDate(TDateTime Value);
  virtual void SetAsTime(TDateTime Value);
  virtual TSQLTimeStamp GetAsSQLTimeStamp() const;
  virtual void SetAsSQLTimeStamp(const TSQLTimeStamp& Value);
  virtual TSQLTimeStampOffset GetAsSQLTimeStampOffset() const;
  virtual void SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& Value);
  virtual void SetAsMemo(const String& Value);
  virtual void SetAsBlob(const TBytes& Value);
  virtual String GetText() const { return GetAsString(); }
  virtual void SetText(const String& Value);

  // Copies name (when this has none), type, direction (when unknown), value and bound state.
  virtual void Assign(const TParam* Source);
  virtual void AssignField(const TField* Field);
  virtual void AssignFieldValue(const TField* Field, const Variant& Value);
  virtual void AssignTo(TField* Dest) const;

 protected:
  // Back to a new parameter's state in its collection, keeping the room of
  // its name: for a list refilled with parameters like the last ones.
  void ResetToNew(TParamType ParamType = ptUnknown);
  void SetDataTypeDirect(TFieldType v) { FDataType = v; }
  void SetData(const Variant& v) { FData = v; }
  const Variant& Data() const { return FData; }
  void Changed();

 private:
  friend class TParams;
  TParams* FCollection;
  String FName;
  Variant FData;
  TFieldType FDataType = ftUnknown;
  TParamType FParamType;
  int FSize = 0;
  int FPrecision = 0;
  int FNumericScale = 0;
  bool FBound = false;
};

// A list of parameters; it frees them. Derived lists create derived parameters.
class TParams : public TObject {
 public:
  explicit TParams(TObject* Owner = nullptr) : FOwner(Owner) {}
  ~TParams() override;

  TObject* Owner() const { return FOwner; }
  int Count() const { return static_cast<int>(FItems.size()); }
  TParam* Items(int Index) const;
  TParam* operator[](int Index) const { return Items(Index); }
  TParam* Add();
  void AddParam(TParam* Param);  // takes ownership
  void RemoveParam(TParam* Param);
  TParam* CreateParam(TFieldType FldType, const String& ParamName, TParamType ParamType);
  TParam* FindParam(const String& Name) const;
  TParam* ParamByName(const String& Name) const;  // "Parameter '%s' not found"
  Variant ParamValues(const String& Names) const;
  void SetParamValues(const String& Names, const Variant& Value);
  void Clear();
  void Delete(int Index);
  virtual void Assign(const TParams* Source);
  void AssignValues(const TParams* Source);
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }
  bool IsEqual(const TParams* Other) const;

 protected:
  virtual TParam* CreateItem() { return new TParam(this); }
  virtual void Update(TParam*) {}

 private:
  friend class TParam;
  TObject* FOwner;
  std::vector<TParam*> FItems;
  int FUpdateCount = 0;
};

}  // namespace varnoth
