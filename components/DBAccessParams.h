// Parameters of the component layer's commands and datasets: framework
// parameters that may hold a DML array of values (one accessor per element,
// TDAParamValue), keep large values in reference-counted objects, and store
// a data type beyond the framework's enumeration.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <new>

#include "components/DBAccessBase.h"
#include "platform/Params.h"
#include "provider/CRAccess.h"

namespace varnoth {

class TBlob;
class TDAParams;
class TDAParamValue;
class TFiler;
class TReader;
class TWriter;
class TSharedObject;
class TStream;
class TStrings;

// The command layer's rule on which types may form a DML array: the list's
// owning command asks its connection's provider; a list without a command or
// connection accepts every type.
void CheckParamsArrayType(TDAParams* Params, TFieldType DataType);

// The highest ordinal the framework's DataType can store; beyond it a
// parameter stores "ExtDataType".
inline constexpr int ftLastFrameworkType = 51;

class TDAParam : public TParam {
 public:
  using TDAParamValueClass = TDAParamValue* (*)(TDAParam* Param);

  explicit TDAParam(TParams* Collection = nullptr, TParamType ParamType = ptUnknown);
  ~TDAParam() override;
  TDAParam(const TDAParam&) = delete;
  TDAParam& operator=(const TDAParam&) = delete;

  // ---- object types
  virtual TSharedObject* GetNativeParamObject(TSharedObject* Obj) { return Obj; }
  virtual bool IsSharedObjectDataType(TFieldType DataType) const;
  virtual bool IsBlobDataType(TFieldType DataType) const;
  bool IsSharedObject() const { return IsSharedObjectDataType(GetDataType()); }
  bool IsBlob() const { return IsBlobDataType(GetDataType()); }

  void SetDataType(TFieldType Value) override;
  int GetSize() const override { return FSize; }
  void SetSize(int Value) override { FSize = Value; }
  Word SubDataType() const { return FSubDataType; }
  void SetSubDataType(Word Value) { FSubDataType = Value; }
  bool National() const { return FNational; }
  virtual void SetNational(bool Value) { FNational = Value; }
  const TParamEncryptor& Encryptor() const { return FEncryptor; }
  void SetEncryptor(TParamEncryptor Value) { FEncryptor = std::move(Value); }

  // The single value's object, created for an object type that has none yet.
  TSharedObject* ParamObject();
  // Holds one reference of its own to Value.
  void SetParamObject(TSharedObject* Value);
  virtual TSharedObject* CreateObject();
  virtual void FreeObject();

  // ---- values
  String GetAsString() const override;
  void SetAsString(const String& Value) override;
  AnsiString GetAsAnsiString() const override;
  void SetAsAnsiString(const AnsiString& Value) override;
  WideString GetAsWideString() const override;
  void SetAsWideString(const WideString& Value) override;
  TBytes GetAsBytes() const override;
  void SetAsBytes(const TBytes& Value) override;
  Integer GetAsInteger() const override;
  void SetAsInteger(Integer Value) override;
  void SetAsSmallInt(Integer Value) override;
  void SetAsWord(Integer Value) override;
  double GetAsFloat() const override;
  void SetAsFloat(double Value) override;
  Int64 GetAsLargeInt() const override;
  void SetAsLargeInt(Int64 Value) override;
  void SetAsShortInt(Integer Value) override;
  void SetAsByte(Integer Value) override;
  void SetAsBlob(const TBytes& Value) override;
  void SetAsMemo(const String& Value) override;
  // The framework's other setters, so that they too drop an array and an
  // object before they change the type.
  void SetAsLongWord(LongWord Value) override;
  void SetAsSingle(Single Value) override;
  void SetAsCurrency(Currency Value) override;
  void SetAsBCD(Currency Value) override;
  void SetAsFMTBCD(const TBcd& Value) override;
  void SetAsBoolean(bool Value) override;
  void SetAsDateTime(TDateTime Value) override;
  void SetAsDate(TDateTime Value) override;
  void SetAsTime(TDateTime Value) override;
  void SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& Value) override;
  virtual TBlob* GetAsBlobRef();
  virtual void SetAsBlobRef(TBlob* Blob);
  virtual TBlob* GetAsMemoRef();
  virtual void SetAsMemoRef(TBlob* Blob);
  TCRCursor* GetAsCursor();
  void SetAsCursor(TCRCursor* Cursor);
  Variant GetAsVariant() const override;
  void SetAsVariant(const Variant& Value) override;
  // The single value as held, where GetAsVariant would copy it; null for a
  // blob or a DML array, whose value GetAsVariant makes.
  const Variant* HeldValue() const { return FValueCount > 1 || IsBlob() ? nullptr : &Data(); }
  TSQLTimeStamp GetAsSQLTimeStamp() const override;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& Value) override;
  void SetText(const String& Value) override;
  bool GetIsNull() const override;
  void SetIsNull(bool Value);
  void Clear() override;

  // Back to a new parameter's state in place, for a list refilled from the
  // same descriptions; false, untouched, when it holds an object, a DML
  // array or an encryptor, which only a new parameter surely drops.
  bool ResetPlain();

  // ---- DML arrays
  virtual void CheckArrayType(TFieldType DataType);
  virtual void FreeValues();
  virtual int GetValueCount() const { return FValueCount; }
  virtual void SetValueCount(int Value);
  int ValueCount() const { return GetValueCount(); }
  virtual TDAParamValueClass GetParamValueClass() const;
  // One accessor serves every index: an accessor obtained earlier addresses
  // the index of the latest call.
  TDAParamValue* Values(int Index);
  // The storage of element Index (a DML array only).
  Variant* GetParamValuePtr(int Index);
  // The value array, shared with whoever holds it (nullptr when single-valued).
  const std::shared_ptr<Variant>& DataPtr() const { return FDataPtr; }
  // The framework's variant-type to field-type mapping of the element setters.
  static TFieldType GetVarType(TVarType VarType);

  // ---- copying
  void Assign(const TParam* Source) override;
  // Any source: a parameter, a field, a text list (its text as memo).
  void AssignObject(const TObject* Source);
  void AssignParam(const TParam* Param);
  void AssignField(const TField* Field) override;
  void AssignFieldValue(const TField* Field, const Variant& Value) override;
  void AssignTo(TField* Dest) const override;

  // ---- files, streams, stored form
  virtual void LoadFromStream(TStream* Stream, TFieldType BlobType);
  void LoadFromFile(const String& FileName, TFieldType BlobType);
  void SetBlobData(const void* Buffer, int Size);
  void SetBlobData(const TBytes& Bytes);
  virtual void DefineProperties(TFiler* Filer);

 protected:
  void CheckGetValue() const;
  void CheckSetValue();
  void CheckIndex(int Index) const {
    if (Index < 0 || Index >= GetValueCount()) RaiseIndexOutOfRange();
  }
  [[noreturn]] static void RaiseIndexOutOfRange();
  // The single value's object as a blob (nullptr when there is none).
  TBlob* ParamBlob() const;
  // Sets the type and, leaving an object type, drops the object; the value
  // setters come through here so an object never outlives its type.
  void ChangeType(TFieldType Value) {
    if (GetDataType() != Value) SetDataType(Value);
  }

 private:
  friend class TDAParamValue;
  friend class TDAParams;
  // The object an element holds (nullptr for any other value); elements
  // keep their objects as by-reference variants.
  static TSharedObject* HeldObject(const Variant& V);
  TDAParamValue* CreateParamValue();
  void ResizeValues(int Count);
  void SetValues(std::shared_ptr<Variant> Values) {
    FDataPtr = std::move(Values);
    RefreshItems();
  }
  void RefreshItems() { FItems = FDataPtr ? &(*FDataPtr)[0] : nullptr; }
  // Elements of a type without objects may carry by-reference values that
  // hold no reference; they must not be released as objects later.
  void DropForeignObjects();

  Integer FSize = 0;
  Word FSubDataType = 0;
  std::unique_ptr<TDAParamValue> FParamValue;
  TSharedObject* FParamObject = nullptr;
  std::shared_ptr<Variant> FDataPtr;
  // The elements of FDataPtr's array, kept for the accessor's hot path. Only
  // the parameter replaces or resizes the array; whoever shares it writes
  // elements in place.
  Variant* FItems = nullptr;
  Integer FValueCount = 1;
  bool FNational = false;
  TParamEncryptor FEncryptor;
};

enum TParamsChangeType { ctGenerated = 0, ctUsers = 1, ctUserChecked = 2 };

class TDAParams : public TParams {
 public:
  explicit TDAParams(TObject* Owner = nullptr);

  TObject* GetOwner() const { return Owner(); }
  TDAParam* Items(int Index) const { return static_cast<TDAParam*>(TParams::Items(Index)); }
  TDAParam* operator[](int Index) const { return Items(Index); }
  TDAParam* ParamByName(const String& Name) const { return static_cast<TDAParam*>(TParams::ParamByName(Name)); }
  TDAParam* FindParam(const String& Name) const { return static_cast<TDAParam*>(TParams::FindParam(Name)); }
  TDAParam* CreateParam(TFieldType FldType, const String& ParamName, TParamType ParamType);
  int GetValueCount() const;
  void SetValueCount(int Value);
  int ValueCount() const { return GetValueCount(); }
  // Lets each object value drop its link to the server before the connection closes.
  void Disconnect();

  // The list as a stored collection property: each parameter an item with
  // its own stored properties. Reading replaces the list.
  void ReadCollection(TReader& Reader);
  void WriteCollection(TWriter& Writer) const;

  TParamsChangeType ParamsChangeType() const { return FParamsChangeType; }
  void SetParamsChangeType(TParamsChangeType Value) { FParamsChangeType = Value; }
  bool NeedsUpdateItem() const { return FNeedsUpdateItem; }
  void SetNeedsUpdateItem(bool Value) { FNeedsUpdateItem = Value; }

 protected:
  TParam* CreateItem() override;
  void Update(TParam* Item) override;

 private:
  bool FNeedsUpdateItem = true;
  TParamsChangeType FParamsChangeType = ctGenerated;
};

// Typed access to one element of a parameter's values; with one value it
// forwards to the parameter itself, so single values and arrays read alike.
class TDAParamValue : public TObject {
 public:
  explicit TDAParamValue(TDAParam* Param) : FParam(Param) {}

  TDAParam* Param() const { return FParam; }
  Integer Index() const { return FIndex; }
  void SetIndex(Integer Value) { FIndex = Value; }

  virtual TFieldType GetDataType() const;
  virtual void SetDataType(TFieldType Value);
  virtual void CheckDataType(TFieldType DataType, std::initializer_list<TFieldType> Alternatives);
  void CheckBlobDataType(TFieldType DataType);

  virtual void SetAsSmallInt(Integer Value);
  virtual Integer GetAsInteger();
  virtual void SetAsInteger(Integer Value);
  virtual void SetAsWord(Integer Value);
  virtual Int64 GetAsLargeInt();
  virtual void SetAsLargeInt(Int64 Value);
  virtual LongWord GetAsLongWord();
  virtual void SetAsLongWord(LongWord Value);
  virtual void SetAsShortInt(Integer Value);
  virtual void SetAsByte(Integer Value);
  virtual String GetAsString();
  virtual void SetAsString(const String& Value);
  virtual AnsiString GetAsAnsiString();
  virtual void SetAsAnsiString(const AnsiString& Value);
  virtual WideString GetAsWideString();
  virtual void SetAsWideString(const WideString& Value);
  virtual Currency GetAsBCD();
  virtual void SetAsBCD(Currency Value);
  virtual TBcd GetAsFMTBCD();
  virtual void SetAsFMTBCD(const TBcd& Value);
  virtual TSQLTimeStamp GetAsSQLTimeStamp();
  virtual void SetAsSQLTimeStamp(const TSQLTimeStamp& Value);
  virtual bool GetAsBoolean();
  virtual void SetAsBoolean(bool Value);
  virtual Currency GetAsCurrency();
  virtual void SetAsCurrency(Currency Value);
  virtual void SetAsDate(TDateTime Value);
  virtual void SetAsTime(TDateTime Value);
  virtual TDateTime GetAsDateTime();
  virtual void SetAsDateTime(TDateTime Value);
  virtual TSQLTimeStampOffset GetAsSQLTimeStampOffset();
  virtual void SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& Value);
  virtual double GetAsSingle();
  virtual void SetAsSingle(double Value);
  virtual double GetAsFloat();
  virtual void SetAsFloat(double Value);
  virtual void SetAsMemo(const String& Value);
  virtual TBytes GetAsBytes();
  virtual void SetAsBytes(const TBytes& Value);
  virtual void SetAsBlob(const TBytes& Value);
  virtual TBlob* GetAsBlobRef();
  virtual void SetAsBlobRef(TBlob* Blob);
  virtual Variant GetAsVariant();
  virtual void SetAsVariant(const Variant& Value);
  virtual bool GetIsNull();
  virtual void SetIsNull(bool Value);
  virtual void CreateValueObject();
  virtual void FreeValueObject();
  virtual TSharedObject* GetValueObject();
  // An array element takes over one reference of Obj (a single value adds
  // its own, see TDAParam::SetParamObject).
  virtual void SetValueObject(TSharedObject* Obj);
  virtual void Clear();

  // The getters the setters above imply.
  Integer GetAsSmallInt() { return GetAsInteger(); }
  Integer GetAsWord() { return GetAsInteger(); }
  Integer GetAsShortInt() { return GetAsInteger(); }
  Integer GetAsByte() { return GetAsInteger(); }
  TDateTime GetAsDate() { return GetAsDateTime(); }
  TDateTime GetAsTime() { return GetAsDateTime(); }
  Variant Value() { return GetAsVariant(); }
  void SetValue(const Variant& V) { SetAsVariant(V); }
  bool IsNull() { return GetIsNull(); }

 protected:
  bool IsArray() const { return FParam->FValueCount >= 2; }
  Variant& Element() const { return FParam->FItems[FIndex]; }
  // The element's object as a blob; nullptr when the element holds none.
  TBlob* ElementBlob() const;

 private:
  TDAParam* FParam;
  Integer FIndex = 0;
};

// The integer accessors, the hot path of array DML, are defined here: the
// compiler can then check a call's accessor class against this one and
// inline them, instead of an indirect call per element.
inline Integer TDAParamValue::GetAsInteger() { return IsArray() ? Element().AsInteger() : FParam->GetAsInteger(); }

inline void TDAParamValue::SetAsInteger(Integer Value) {
  if (FParam->TParam::GetDataType() != ftInteger) CheckDataType(ftInteger, {ftLargeint, ftLongWord});
  if (!IsArray()) {
    FParam->SetAsInteger(Value);
    return;
  }
  Variant& item = Element();
  const TVarType kind = item.VType();
  // These kinds own nothing, so the new value is written over the old one
  // without the variant's clean-up calls.
  if (kind == varInteger || kind == varEmpty || kind == varNull)
    new (&item) Variant(Value);
  else
    item = Variant(Value);
}

inline TDAParamValue* TDAParam::Values(int Index) {
  if (Index < 0 || Index >= FValueCount) RaiseIndexOutOfRange();
  TDAParamValue* value = FParamValue ? FParamValue.get() : CreateParamValue();
  value->SetIndex(Index);
  return value;
}

}  // namespace varnoth
