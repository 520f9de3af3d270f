// Field objects of the dataset framework: a field reads and writes one column of
// the dataset's current record through GetData/SetData and converts between its
// value buffer and the typed accessors. Include "platform/DB.h".
#pragma once

#include "platform/DB.h"
#include "platform/Streams.h"

namespace varnoth {

// The value buffer of each default field class: what the dataset's
// GetFieldData/SetFieldData exchange for it in native format (the record
// store's GetField/PutField with conversion on produce exactly this).
// DataSize is fixed or derived from the field's Size.
//
//   class                     types                         native value              DataSize
//   TStringField              ftString, ftFixedChar         8-bit text, NUL-ended     Size + 1
//   TGuidField                ftGuid                        8-bit text, NUL-ended     Size + 1 (Size 38)
//   TWideStringField          ftWideString, ftFixedWideChar UTF-16 text, NUL-ended    2 * (Size + 1)
//   TShortintField            ftShortint                    int8                      1
//   TByteField                ftByte                        uint8                     1
//   TSmallintField            ftSmallint                    int16                     2
//   TWordField                ftWord                        uint16                    2
//   TIntegerField             ftInteger                     int32                     4
//   TAutoIncField             ftAutoInc                     int32                     4
//   TLongWordField            ftLongWord                    uint32                    4
//   TLargeintField            ftLargeint                    int64                     8
//   TBooleanField             ftBoolean                     int16, 0 false, else true 2
//   TFloatField, TCurrencyField, TExtendedField             double                    8
//   TSingleField              ftSingle                      float                     4
//   TBCDField                 ftBCD                         TBcd (read and written    34
//                                                           non-native: Currency)
//   TFMTBCDField              ftFMTBcd                      TBcd                      34
//   TDateField                ftDate                        int32 days, 0001-01-01=1  4  (non-native: TDateTime)
//   TTimeField                ftTime                        int32 ms since midnight   4  (non-native: TDateTime)
//   TDateTimeField            ftDateTime                    double ms since 0001-01-01 8 (non-native: TDateTime)
//   TSQLTimeStampField        ftTimeStamp                   TSQLTimeStamp             16
//   TSQLTimeStampOffsetField  ftTimeStampOffset             TSQLTimeStampOffset       20
//   TBytesField               ftBytes                       Size bytes                Size
//   TVarBytesField            ftVarBytes                    uint16 length + Size bytes Size + 2
//   TVariantField             ftVariant                     a constructed Variant     sizeof(Variant)
//   TBlobField, TMemoField, TWideMemoField, TGraphicField   through CreateBlobStream  0
//   TADTField, TArrayField    ftADT, ftArray                sub-fields only           0
struct TFieldClassInfo {
  TFieldType Type;
  const char* ClassName;
  int FixedSize;  // >= 0: the DataSize; otherwise one of the Size-derived rules below
};
// Sentinel codes for FixedSize, one for each Size-derived rule in the table above. dsSizePlus1
// gives Size + 1 (8-bit text plus its NUL), dsWideSizePlus1 gives 2 * (Size + 1), dsSize gives
// Size, and dsSizePlus2 adds the uint16 length prefix. They are negative so they never clash with
// a real DataSize, which is 0 or more.
inline constexpr int dsSizePlus1 = -1, dsWideSizePlus1 = -2, dsSize = -3, dsSizePlus2 = -4;
const TFieldClassInfo* FieldClassInfo(TFieldType Type);  // nullptr: no default class
// Gives the byte count the table assigns to Type at a given Size. By the table, ftString with Size
// 20 needs 21 bytes, ftWideString with Size 20 needs 42, ftVarBytes with Size 100 needs 102, and
// ftInteger needs 4 whatever Size is.
int FieldDataSize(TFieldType Type, int Size);

using TFieldNotifyEvent = std::function<void(TField*)>;

// How the server fills a field's value by itself.
enum TAutoRefreshFlag : Byte { arNone, arAutoInc, arDefault };

// Base of every field class. Each public As* reader forwards to a virtual GetAs* slot, and writers
// call the SetAs* slots directly. Subclasses override only the conversions their native value
// supports. DataSize is frozen while the field is bound to an open dataset.
class TField : public TComponent {
 public:
  explicit TField(TComponent* AOwner);
  ~TField() override;

  // Attaching a field to a dataset hands the field to it (the dataset frees it).
  TDataSet* DataSet() const;
  void SetDataSet(TDataSet* Value);
  TFieldLifeCycle LifeCycle() const { return FLifeCycle; }
  void SetLifeCycle(TFieldLifeCycle Value) { FLifeCycle = Value; }
  TObjectField* ParentField() const { return FParentField; }
  // A field with a parent reports its parent's dataset (see DataSet at the end of this header), so
  // FDataSet is not consulted while a parent is set.
  void SetParentField(TObjectField* Value);

  const String& FieldName() const { return FFieldName; }
  void SetFieldName(const String& Value);
  String FullName() const;
  // An empty label falls back to FieldName, so setting the label to an empty string restores that
  // fallback.
  const String& DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(const String& Value) { FDisplayLabel = Value; }
  // Returns a copy of DisplayLabel, including its FieldName fallback.
  String DisplayName() const { return DisplayLabel(); }
  TFieldType DataType() const { return FDataType; }
  int Size() const { return FSize; }
  void SetSize(int Value);
  // While bound, this returns the size cached by SetBoundDataSize(true). Otherwise it recomputes
  // through the virtual GetDataSize. Subclasses change the size by overriding GetDataSize, never
  // this method.
  int DataSize() const { return FBoundDataSize >= 0 ? FBoundDataSize : GetDataSize(); }
  int FieldNo() const { return FFieldNo; }
  int Offset() const { return FOffset; }
  int Index() const;
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind Value);
  // Calculated and Lookup both test the single FieldKind value, so one field is never both.
  bool Calculated() const { return FFieldKind == fkCalculated; }
  bool Lookup() const { return FFieldKind == fkLookup; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value) { FVisible = Value; }
  TProviderFlags ProviderFlags() const { return FProviderFlags; }
  void SetProviderFlags(TProviderFlags Value) { FProviderFlags = Value; }
  const String& DefaultExpression() const { return FDefaultExpression; }
  void SetDefaultExpression(const String& Value) { FDefaultExpression = Value; }
  const String& Origin() const { return FOrigin; }
  void SetOrigin(const String& Value) { FOrigin = Value; }
  TAutoRefreshFlag AutoGenerateValue() const { return FAutoGenerateValue; }
  void SetAutoGenerateValue(TAutoRefreshFlag Value) { FAutoGenerateValue = Value; }
  bool IsIndexField() const { return FIsIndexField; }
  void SetIsIndexField(bool Value) { FIsIndexField = Value; }
  bool CanModify() const;
  // Only TBlobField and its subclasses return true in this header.
  virtual bool IsBlob() const { return false; }

  // Lookup fields
  TDataSet* LookupDataSet() const { return FLookupDataSet; }
  void SetLookupDataSet(TDataSet* Value) { FLookupDataSet = Value; }
  const String& LookupKeyFields() const { return FLookupKeyFields; }
  void SetLookupKeyFields(const String& Value) { FLookupKeyFields = Value; }
  const String& LookupResultField() const { return FLookupResultField; }
  void SetLookupResultField(const String& Value) { FLookupResultField = Value; }
  const String& KeyFields() const { return FKeyFields; }
  void SetKeyFields(const String& Value) { FKeyFields = Value; }

  // Values
  bool IsNull() const { return GetIsNull(); }
  // Clear writes Null through SetData with a null buffer, so a clear takes the same write path as
  // any other value.
  void Clear() { SetData(nullptr, 0); }
  String AsString() const { return GetAsString(); }
  WideString AsWideString() const { return GetAsWideString(); }
  AnsiString AsAnsiString() const { return GetAsAnsiString(); }
  Integer AsInteger() const { return GetAsInteger(); }
  Int64 AsLargeInt() const { return GetAsLargeInt(); }
  LongWord AsLongWord() const { return GetAsLongWord(); }
  double AsFloat() const { return GetAsFloat(); }
  // No GetAsSingle slot exists. The double from GetAsFloat is narrowed to float here, and
  // SetAsSingle widens back through SetAsFloat. A field therefore supports Single by overriding
  // the float slots only.
  Single AsSingle() const { return static_cast<Single>(GetAsFloat()); }
  void SetAsSingle(Single v) { SetAsFloat(v); }
  Currency AsCurrency() const { return GetAsCurrency(); }
  bool AsBoolean() const { return GetAsBoolean(); }
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  TBcd AsBCD() const { return GetAsBCD(); }
  TSQLTimeStamp AsSQLTimeStamp() const { return GetAsSQLTimeStamp(); }
  TSQLTimeStampOffset AsSQLTimeStampOffset() const { return GetAsSQLTimeStampOffset(); }
  TBytes AsBytes() const { return GetAsBytes(); }
  Variant AsVariant() const { return GetAsVariant(); }
  void SetAsVariant(const Variant& v) { SetVarValue(v); }
  // Value and AsVariant are the same read. SetValue, SetAsVariant and AssignValue all reach
  // SetVarValue, so one override covers all four.
  Variant Value() const { return GetAsVariant(); }
  void SetValue(const Variant& v) { SetVarValue(v); }
  // Text and DisplayText differ only in the flag passed to GetText: false for editing text, true
  // for display text.
  String Text() const { return GetText(false); }
  String DisplayText() const { return GetText(true); }
  Variant OldValue() const;
  Variant NewValue() const;
  void SetNewValue(const Variant& v);

  virtual void Assign(const TField* Source);
  void AssignValue(const Variant& Value) { SetVarValue(Value); }
  void FocusControl();

  // Raw access: Buffer null on SetData means Null; Size is the buffer's length.
  bool GetData(void* Buffer, std::size_t Size, bool NativeFormat = true) const;
  // With NativeFormat false, the types the table marks non-native exchange their other form. For
  // example, a TDateField takes a TDateTime instead of int32 days, and a TBCDField takes a
  // Currency instead of a TBcd.
  void SetData(const void* Buffer, std::size_t Size, bool NativeFormat = true);
  // Runs OnValidate with the value about to be written (the dataset calls it first).
  virtual void Validate(const void* Buffer, std::size_t Size);

  // Both events receive only the field. OnValidate gets the pending value through ValidateBuffer,
  // not as an argument.
  TFieldNotifyEvent OnChange, OnValidate;
  // While OnValidate runs: the pending value, for handlers that inspect it.
  const void* ValidateBuffer() const { return FValidating; }

 protected:
  // These friends may call the protected setters below: field number, offset, data type, size and
  // the bound-size cache.
  friend class TDataSet;
  friend class TFields;
  friend class TFieldDef;
  friend class TObjectField;
  // Resetting FBoundDataSize to -1 makes DataSize recompute from the new type rather than return a
  // size cached for the old one.
  void SetDataType(TFieldType Value) {
    FDataType = Value;
    FBoundDataSize = -1;
  }
  // Like SetDataType, this also drops the cached bound size, so DataSize follows the new Size at
  // once.
  void InitSize(int Value) {
    FSize = Value;
    FBoundDataSize = -1;
  }
  // Keeps DataSize while the field is bound: type and size cannot change
  // while the dataset is open, and every value read checks against it.
  void SetBoundDataSize(bool Binding) { FBoundDataSize = Binding ? GetDataSize() : -1; }
  void SetFieldNo(int Value) { FFieldNo = Value; }
  void SetOffset(int Value) { FOffset = Value; }
  // TBlobField and TObjectField override this with empty bodies, so those fields accept any Size.
  // The string, GUID, wide-string and BCD classes supply their own checks.
  virtual void CheckTypeSize(int Value);
  // Returns the value buffer length for the field's current type and Size. Blob and object fields
  // return 0, matching the table.
  virtual int GetDataSize() const;
  // Virtual so that TObjectField can extend binding to its sub-fields' needs.
  virtual void Bind(bool Binding);
  virtual void DataChanged();
  virtual void CalcLookupValue();
  // Declared noreturn, so a caller may end a value-returning path with this call and supply no
  // value after it.
  [[noreturn]] void AccessError(const char* TypeName) const;
  void CheckInactive() const;
  // Reads the native value into Buf (at least DataSize bytes); false when Null.
  bool ReadNative(void* Buf, std::size_t Size, bool NativeFormat = true) const {
    return GetData(Buf, Size, NativeFormat);
  }


 public:
  // Accessor slots: getters behind the As* readers, setters called directly.
  virtual bool GetIsNull() const;
  // DisplayText is true when called from DisplayText() and false when called from Text().
  virtual String GetText(bool DisplayText) const;
  // By default text is written exactly as AsString is, so a class needs its own override only
  // where editing text parses differently.
  virtual void SetText(const String& Value) { SetAsString(Value); }
  // Each getter and setter pair below is virtual. A class overrides only the conversions its
  // native value supports, and the rest fall to TField's versions.
  virtual String GetAsString() const;
  virtual void SetAsString(const String& v);
  virtual WideString GetAsWideString() const;
  virtual void SetAsWideString(const WideString& v);
  virtual AnsiString GetAsAnsiString() const;
  virtual void SetAsAnsiString(const AnsiString& v);
  virtual Integer GetAsInteger() const;
  virtual void SetAsInteger(Integer v);
  virtual Int64 GetAsLargeInt() const;
  virtual void SetAsLargeInt(Int64 v);
  virtual LongWord GetAsLongWord() const;
  virtual void SetAsLongWord(LongWord v);
  // These two slots also serve AsSingle and SetAsSingle through narrowing and widening.
  virtual double GetAsFloat() const;
  virtual void SetAsFloat(double v);
  virtual Currency GetAsCurrency() const;
  virtual void SetAsCurrency(Currency v);
  virtual bool GetAsBoolean() const;
  virtual void SetAsBoolean(bool v);
  virtual TDateTime GetAsDateTime() const;
  virtual void SetAsDateTime(TDateTime v);
  virtual TBcd GetAsBCD() const;
  virtual void SetAsBCD(const TBcd& v);
  virtual TSQLTimeStamp GetAsSQLTimeStamp() const;
  virtual void SetAsSQLTimeStamp(const TSQLTimeStamp& v);
  virtual TSQLTimeStampOffset GetAsSQLTimeStampOffset() const;
  virtual void SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& v);
  virtual TBytes GetAsBytes() const;
  virtual void SetAsBytes(const TBytes& v);
  // GetAsVariant backs AsVariant and Value. SetVarValue backs SetAsVariant, SetValue and
  // AssignValue.
  virtual Variant GetAsVariant() const;
  virtual void SetVarValue(const Variant& v);

 private:
  // Not consulted while FParentField is set.
  TDataSet* FDataSet = nullptr;
  TObjectField* FParentField = nullptr;
  // An empty FDisplayLabel means the display label is FFieldName.
  String FFieldName, FDisplayLabel, FDefaultExpression, FOrigin;
  String FLookupKeyFields, FLookupResultField, FKeyFields;
  TDataSet* FLookupDataSet = nullptr;
  // Changed only through SetDataType, which also clears FBoundDataSize.
  TFieldType FDataType = ftUnknown;
  int FSize = 0;
  int FFieldNo = 0;
  int FOffset = 0;
  // A value of 0 or more is set by SetBoundDataSize(true). SetDataType, InitSize and
  // SetBoundDataSize(false) all reset it.
  int FBoundDataSize = -1;  // -1: not bound, ask GetDataSize
  TFieldKind FFieldKind = fkData;
  TProviderFlags FProviderFlags = pfInWhere | pfInUpdate;
  TAutoRefreshFlag FAutoGenerateValue = arNone;
  bool FReadOnly = false;
  bool FRequired = false;
  bool FVisible = true;
  bool FIsIndexField = false;
  TFieldLifeCycle FLifeCycle = lcPersistent;
  // Starts as nullptr and is exposed through ValidateBuffer.
  const void* FValidating = nullptr;
};

// The ordered field list of a dataset or object field; it frees its fields.
class TFields : public TObject {
 public:
  // The owning dataset is stored as given and returned by DataSet().
  explicit TFields(TDataSet* DataSet) : FDataSet(DataSet) {}
  ~TFields() override;
  // Narrows the vector's size_t count to int.
  int Count() const { return static_cast<int>(FList.size()); }
  TField* Fields(int Index) const;
  TField* operator[](int Index) const { return Fields(Index); }
  // The list frees its fields, so adding a field hands ownership to it unless it is later detached
  // with Remove.
  void Add(TField* Field);
  void Remove(TField* Field);  // detaches without freeing
  void Clear();                // frees every field
  void ClearAutomatic();       // frees the fields the dataset made itself
  int IndexOf(const TField* Field) const;
  // Use FieldByName when the field must exist, since it reports a missing name as an error.
  TField* FindField(const String& FieldName) const;
  TField* FieldByName(const String& FieldName) const;  // "Field '%s' not found"
  // Matches against each field's FieldNo, not its position in the list.
  TField* FieldByNumber(int FieldNo) const;
  TFieldLifeCycles LifeCycles() const;
  TDataSet* DataSet() const { return FDataSet; }
  // Iterates raw field pointers in list order. Add, Remove or Clear during a range-for over this
  // list invalidates the vector iterators.
  auto begin() const { return FList.begin(); }
  auto end() const { return FList.end(); }

 private:
  TDataSet* FDataSet;
  // Fields in their dataset order. The pointers are freed by Clear and by the destructor, not by
  // the vector.
  std::vector<TField*> FList;
};

// Holds 8-bit NUL-ended text of up to Size characters, so DataSize is Size + 1. The numeric,
// boolean and date accessors convert to and from that text.
class TStringField : public TField {
 public:
  explicit TStringField(TComponent* AOwner);
  // A flag kept alongside the ftString/ftFixedChar data type. Nothing in this class body ties the
  // two together.
  bool FixedChar() const { return FFixedChar; }
  void SetFixedChar(bool Value) { FFixedChar = Value; }
  // Fixed at true with no setter.
  bool Transliterate() const { return true; }

 public:
  void CheckTypeSize(int Value) override;
  String GetAsString() const override;
  void SetAsString(const String& v) override;
  WideString GetAsWideString() const override;
  void SetAsWideString(const WideString& v) override;
  AnsiString GetAsAnsiString() const override;
  void SetAsAnsiString(const AnsiString& v) override;
  Integer GetAsInteger() const override;
  void SetAsInteger(Integer v) override;
  Int64 GetAsLargeInt() const override;
  void SetAsLargeInt(Int64 v) override;
  double GetAsFloat() const override;
  void SetAsFloat(double v) override;
  bool GetAsBoolean() const override;
  void SetAsBoolean(bool v) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTime(TDateTime v) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& v) override;

 private:
  bool FFixedChar = false;
};

// The string layout with Size 38, so its buffer is 39 bytes including the NUL. Its own
// CheckTypeSize governs which Size it accepts.
class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* AOwner);

 public:
  void CheckTypeSize(int Value) override;
};

// Holds UTF-16 text plus a 2-byte NUL. A Size of 10 gives a DataSize of 2 * (10 + 1) = 22 bytes.
class TWideStringField : public TField {
 public:
  explicit TWideStringField(TComponent* AOwner);
  bool FixedChar() const { return FFixedChar; }
  void SetFixedChar(bool Value) { FFixedChar = Value; }

 public:
  void CheckTypeSize(int Value) override;
  String GetAsString() const override;
  void SetAsString(const String& v) override;
  WideString GetAsWideString() const override;
  void SetAsWideString(const WideString& v) override;
  AnsiString GetAsAnsiString() const override;
  void SetAsAnsiString(const AnsiString& v) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& v) override;

 private:
  bool FFixedChar = false;
};

// Shared base of the integer, float and BCD fields. It adds only a display format and reuses
// TField's constructor.
class TNumericField : public TField {
 public:
  using TField::TField;
  const String& DisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(const String& v) { FDisplayFormat = v; }

 private:
  String FDisplayFormat;
};

// ftInteger and the narrower integers share one class body; DataType picks the width.
class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* AOwner);
  Int64 MinValue() const { return FMinValue; }
  Int64 MaxValue() const { return FMaxValue; }
  void SetMinValue(Int64 v) { FMinValue = v; }
  void SetMaxValue(Int64 v) { FMaxValue = v; }

 public:
  // Sets the limits used when MinValue and MaxValue are both 0 for the given integer type.
  void InitRange(TFieldType Type);
  void CheckRange(Int64 Value) const;
  String GetAsString() const override;
  void SetAsString(const String& v) override;
  Integer GetAsInteger() const override;
  void SetAsInteger(Integer v) override;
  Int64 GetAsLargeInt() const override;
  void SetAsLargeInt(Int64 v) override;
  double GetAsFloat() const override;
  void SetAsFloat(double v) override;
  bool GetAsBoolean() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& v) override;
  // Int64 holds every width this class serves, from int8 to int64, including uint32. One read and
  // one write path therefore covers all of them.
  bool ReadValue(Int64& Value) const;
  void WriteValue(Int64 Value);

 private:
  // With both at 0, a TByteField is limited by its uint8 storage to 0..255.
  Int64 FMinValue = 0, FMaxValue = 0;  // both 0: the type's own range
};

// Stores int16 (2 bytes) in the shared integer body.
class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* AOwner);
};
// Stores int8 (1 byte).
class TShortintField : public TIntegerField {
 public:
  explicit TShortintField(TComponent* AOwner);
};
// Stores uint8 (1 byte).
class TByteField : public TIntegerField {
 public:
  explicit TByteField(TComponent* AOwner);
};
// Stores uint16 (2 bytes).
class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* AOwner);
};
// Stores int32 (4 bytes), the same layout as TIntegerField.
class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* AOwner);
};
// Stores uint32 (4 bytes). Every uint32 value fits in the Int64 used by ReadValue and WriteValue.
class TLongWordField : public TIntegerField {
 public:
  explicit TLongWordField(TComponent* AOwner);
};
// Stores int64 (8 bytes), the full width of ReadValue's Int64.
class TLargeintField : public TIntegerField {
 public:
  explicit TLargeintField(TComponent* AOwner);
};

// Holds a double. The Currency and Extended classes share this storage, and range checking is off
// while both limits are 0.
class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* AOwner);
  bool Currency() const { return FCurrency; }
  void SetCurrency(bool v) { FCurrency = v; }
  // Defaults to 15.
  int Precision() const { return FPrecision; }
  void SetPrecision(int v) { FPrecision = v; }
  double MinValue() const { return FMinValue; }
  double MaxValue() const { return FMaxValue; }
  void SetMinValue(double v) { FMinValue = v; }
  void SetMaxValue(double v) { FMaxValue = v; }

 public:
  // Refuses a value outside MinValue..MaxValue when a range is set.
  void CheckRange(double Value) const;
  String GetAsString() const override;
  void SetAsString(const String& v) override;
  Integer GetAsInteger() const override;
  Int64 GetAsLargeInt() const override;
  // Integer writes become double writes, so they pass through SetAsFloat's range check.
  void SetAsInteger(Integer v) override { SetAsFloat(v); }
  // Converting to double loses exactness above 2^53. For example, 9007199254740993 is stored as
  // 9007199254740992.
  void SetAsLargeInt(Int64 v) override { SetAsFloat(static_cast<double>(v)); }
  double GetAsFloat() const override;
  void SetAsFloat(double v) override;
  ::varnoth::Currency GetAsCurrency() const override;
  void SetAsCurrency(::varnoth::Currency v) override { SetAsFloat(v.ToDouble()); }
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& v) override;

 private:
  bool FCurrency = false;
  int FPrecision = 15;
  double FMinValue = 0, FMaxValue = 0;  // both 0: no range
};
// Same 8-byte double storage as TFloatField.
class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* AOwner);
};
// Same 8-byte double storage as TFloatField, not a wider type.
class TExtendedField : public TFloatField {
 public:
  explicit TExtendedField(TComponent* AOwner);
};
// Stores a 4-byte float. Overriding the float slots puts the double-to-float narrowing and
// widening in one place for every other accessor that routes through them.
class TSingleField : public TFloatField {
 public:
  explicit TSingleField(TComponent* AOwner);

 public:
  double GetAsFloat() const override;
  void SetAsFloat(double v) override;
  Variant GetAsVariant() const override;
};

// Stores an int16 where 0 is false and anything else is true.
class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* AOwner);

 public:
  String GetAsString() const override;
  void SetAsString(const String& v) override;
  bool GetAsBoolean() const override;
  void SetAsBoolean(bool v) override;
  // Always returns 1 or 0. A stored int16 of 5 reads as 1.
  Integer GetAsInteger() const override { return GetAsBoolean() ? 1 : 0; }
  // Any non-zero value writes true, so -3 is stored as true.
  void SetAsInteger(Integer v) override { SetAsBoolean(v != 0); }
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& v) override;
};

// Native value is a 34-byte TBcd. The non-native form is Currency, which is what GetData/SetData
// exchange with NativeFormat false.
class TBCDField : public TNumericField {
 public:
  explicit TBCDField(TComponent* AOwner);
  int Precision() const { return FPrecision; }
  void SetPrecision(int v) { FPrecision = v; }

 public:
  void CheckTypeSize(int Value) override;
  String GetAsString() const override;
  void SetAsString(const String& v) override;
  Integer GetAsInteger() const override;
  // Both integer setters go through Currency::FromInt64 and SetAsCurrency, so they share its
  // conversion and checks.
  void SetAsInteger(Integer v) override { SetAsCurrency(::varnoth::Currency::FromInt64(v)); }
  Int64 GetAsLargeInt() const override;
  void SetAsLargeInt(Int64 v) override { SetAsCurrency(::varnoth::Currency::FromInt64(v)); }
  double GetAsFloat() const override;
  void SetAsFloat(double v) override;
  ::varnoth::Currency GetAsCurrency() const override;
  void SetAsCurrency(::varnoth::Currency v) override;
  TBcd GetAsBCD() const override;
  void SetAsBCD(const TBcd& v) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& v) override;
  // Reads the value in its Currency form.
  bool ReadCurrency(::varnoth::Currency& Value) const;

 private:
  // Starts at 0 until set.
  int FPrecision = 0;
};

// Stores a 34-byte TBcd in both native and non-native form.
class TFMTBCDField : public TNumericField {
 public:
  explicit TFMTBCDField(TComponent* AOwner);
  int Precision() const { return FPrecision; }
  void SetPrecision(int v) { FPrecision = v; }

 public:
  void CheckTypeSize(int Value) override;
  String GetAsString() const override;
  void SetAsString(const String& v) override;
  Integer GetAsInteger() const override;
  // Integers are converted by IntegerToBcd and floats by DoubleToBcd before SetAsBCD. This class
  // has no SetAsLargeInt override, so that setter is TField's.
  void SetAsInteger(Integer v) override { SetAsBCD(IntegerToBcd(v)); }
  Int64 GetAsLargeInt() const override;
  double GetAsFloat() const override;
  void SetAsFloat(double v) override { SetAsBCD(DoubleToBcd(v)); }
  ::varnoth::Currency GetAsCurrency() const override;
  void SetAsCurrency(::varnoth::Currency v) override;
  TBcd GetAsBCD() const override;
  void SetAsBCD(const TBcd& v) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& v) override;

 private:
  int FPrecision = 0;
};

// Native value is a double of milliseconds since 0001-01-01. TDateTime is the non-native form and
// the unit of the accessors.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* AOwner);
  const String& DisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(const String& v) { FDisplayFormat = v; }

 public:
  String GetAsString() const override;
  void SetAsString(const String& v) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTime(TDateTime v) override;
  // The float accessors read and write the TDateTime value, not the native millisecond count.
  double GetAsFloat() const override { return GetAsDateTime(); }
  void SetAsFloat(double v) override { SetAsDateTime(v); }
  TSQLTimeStamp GetAsSQLTimeStamp() const override;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& v) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& v) override;

 private:
  String FDisplayFormat;
};
// Native value is int32 days with 0001-01-01 as day 1, so 0001-01-02 is stored as 2.
class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* AOwner);
};
// Native value is int32 milliseconds since midnight, so 12:00 is 12 * 3600 * 1000 = 43,200,000.
class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* AOwner);
};

// Stores a 16-byte TSQLTimeStamp.
class TSQLTimeStampField : public TField {
 public:
  explicit TSQLTimeStampField(TComponent* AOwner);

 public:
  String GetAsString() const override;
  void SetAsString(const String& v) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTime(TDateTime v) override;
  TSQLTimeStamp GetAsSQLTimeStamp() const override;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& v) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& v) override;
};

// Stores a 20-byte TSQLTimeStampOffset. With no SetAsString override, text writes fall to TField's
// SetAsString.
class TSQLTimeStampOffsetField : public TField {
 public:
  explicit TSQLTimeStampOffsetField(TComponent* AOwner);

 public:
  String GetAsString() const override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTime(TDateTime v) override;
  TSQLTimeStamp GetAsSQLTimeStamp() const override;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& v) override;
  TSQLTimeStampOffset GetAsSQLTimeStampOffset() const override;
  void SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& v) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& v) override;
};

// Shared text and variant conversions for the fixed and variable byte fields. The subclasses
// supply the byte access itself.
class TBinaryField : public TField {
 public:
  using TField::TField;

 public:
  String GetAsString() const override;
  void SetAsString(const String& v) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& v) override;
};
// Exactly Size bytes, with no length stored.
class TBytesField : public TBinaryField {
 public:
  explicit TBytesField(TComponent* AOwner);

 public:
  TBytes GetAsBytes() const override;
  void SetAsBytes(const TBytes& v) override;
};
// Stores a uint16 length followed by Size bytes. A Size of 100 gives a DataSize of 102.
class TVarBytesField : public TBinaryField {
 public:
  explicit TVarBytesField(TComponent* AOwner);

 public:
  TBytes GetAsBytes() const override;
  void SetAsBytes(const TBytes& v) override;
};

// Blob values are reached through the dataset's CreateBlobStream slot.
class TBlobField : public TField {
 public:
  // Holds no bytes in the record buffer (DataSize 0). Null and value checks are therefore
  // overridden instead of reading a buffer.
  explicit TBlobField(TComponent* AOwner);
  bool IsBlob() const override { return true; }
  // A flag that is stored and returned only. This class body never sets it by itself.
  bool Modified() const { return FModified; }
  void SetModified(bool v) { FModified = v; }
  Int64 BlobSize() const;
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream) const;

 public:
  // Overridden because the base check would read a zero-length buffer.
  bool GetIsNull() const override;
  String GetAsString() const override;
  void SetAsString(const String& v) override;
  WideString GetAsWideString() const override;
  void SetAsWideString(const WideString& v) override;
  AnsiString GetAsAnsiString() const override;
  void SetAsAnsiString(const AnsiString& v) override;
  TBytes GetAsBytes() const override;
  void SetAsBytes(const TBytes& v) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& v) override;
  // Blob data lives outside the record buffer, so it takes no room there.
  int GetDataSize() const override { return 0; }
  // An empty body, so any Size is accepted.
  void CheckTypeSize(int) override {}

 private:
  bool FModified = false;
};
// Inherits every conversion from TBlobField unchanged.
class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* AOwner);
};
// Overrides the string and variant accessors to work with wide text.
class TWideMemoField : public TBlobField {
 public:
  explicit TWideMemoField(TComponent* AOwner);

 public:
  String GetAsString() const override;
  void SetAsString(const String& v) override;
  WideString GetAsWideString() const override;
  void SetAsWideString(const WideString& v) override;
  Variant GetAsVariant() const override;
};
// Inherits every conversion from TBlobField unchanged.
class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* AOwner);
};

// The buffer holds a constructed Variant of sizeof(Variant) bytes.
class TVariantField : public TField {
 public:
  explicit TVariantField(TComponent* AOwner);

 public:
  // Each conversion here goes through GetAsVariant or SetVarValue, so changing storage requires
  // overriding only those two.
  String GetAsString() const override { return VarToStr(GetAsVariant()); }
  void SetAsString(const String& v) override { SetVarValue(Variant(v)); }
  Integer GetAsInteger() const override { return VarToInteger(GetAsVariant()); }
  void SetAsInteger(Integer v) override { SetVarValue(Variant(v)); }
  double GetAsFloat() const override { return VarToReal(GetAsVariant()); }
  void SetAsFloat(double v) override { SetVarValue(Variant(v)); }
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& v) override;
};

// Object fields group sub-fields; they hold no value of their own.
class TObjectField : public TField {
 public:
  explicit TObjectField(TComponent* AOwner);
  // Frees FFields, which in turn frees the sub-fields.
  ~TObjectField() override;
  // A const method that still returns the list as non-const, so sub-fields can be added through a
  // const field.
  TFields& Fields() const { return *FFields; }
  const String& ObjectType() const { return FObjectType; }
  void SetObjectType(const String& v) { FObjectType = v; }
  int FieldCount() const { return FFields->Count(); }

 public:
  // Overridden because the field has no value buffer of its own (DataSize 0).
  bool GetIsNull() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& v) override;
  int GetDataSize() const override { return 0; }
  void CheckTypeSize(int) override {}
  // Overridden so binding also reaches the sub-fields.
  void Bind(bool Binding) override;

 private:
  // Owned list of sub-fields, freed with this field.
  std::unique_ptr<TFields> FFields;
  String FObjectType;
};
// Type ftADT. Its value is only its sub-fields.
class TADTField : public TObjectField {
 public:
  explicit TADTField(TComponent* AOwner);
};
// Type ftArray. Its value is only its sub-fields.
class TArrayField : public TObjectField {
 public:
  explicit TArrayField(TComponent* AOwner);
};

// Follows ParentField up the chain, so a sub-field nested at any depth reports the top-level
// field's dataset.
inline TDataSet* TField::DataSet() const { return FParentField ? FParentField->DataSet() : FDataSet; }

// The default class of a type (TDataSet::GetFieldClass's base); nullptr when none.
TFieldClass DefaultFieldClass(TFieldType Type);

}  // namespace varnoth
