// The parameter descriptions of a provider command and where their markers
// stand in the rewritten SQL.
#pragma once

#include <functional>
#include <memory>

#include "core/CRTypes.h"
#include "core/MemDataBlob.h"
#include "core/MemDataTypes.h"
#include "platform/Collection.h"
#include "platform/Component.h"
#include "platform/Types.h"
#include "platform/Variant.h"
#include "provider/CRAccessBase.h"

namespace varnoth {

class TFieldDesc;

// Encrypts Size bytes of Data of DataType; sets Size to the stored size (0:
// nothing was encrypted) and answers the stored value.
using TParamEncryptor = std::function<Variant(const void* Data, Word DataType, Cardinal& Size)>;

// Where a parameter marker stands in rewritten SQL: bytes of the UTF-8 text,
// 1-based, the marker occupying [StartPosition, EndPosition).
class TDAParamInfo : public TCollectionItem {
 public:
  void AssignTo(TCollectionItem* Dest) const override;

  TFieldDesc* FieldDesc = nullptr;
  bool Old = false;
  String ParamName;
  TParamDirection ParamType = pdUnknown;
  TParamDesc* ParamRef = nullptr;
  const String* SB = nullptr;
  Integer StartPosition = 0;
  Integer EndPosition = 0;
};

class TDAParamsInfo : public TCollection {
 public:
  TDAParamsInfo();
  TDAParamInfo* Items(Integer Index) const { return static_cast<TDAParamInfo*>(GetItem(Index)); }
  TDAParamInfo* AddInfo() { return static_cast<TDAParamInfo*>(Add()); }
};

class TParamDesc : public TObject {
 public:
  TParamDesc();
  ~TParamDesc() override;

  virtual void AllocBuffer() {}                                   // 0
  virtual void FreeBuffer() {}                                    // 1
  virtual bool GetItemNull(Integer Index);                        // 2
  virtual void SetItemNull(Integer Index, bool Value);            // 3
  virtual TSharedObject* GetItemObject(Integer Index);            // 4
  virtual void SetItemObject(Integer Index, TSharedObject* Value);  // 5
  virtual Variant GetItemValue(Integer Index);                    // 6
  virtual void SetItemValue(Integer Index, const Variant& Value);  // 7
  virtual void Assign(const TParamDesc* Source);                  // 9
  virtual void Clear();                                           // 10
  virtual Integer GetMaxStringSize(TCRConnection* Connection);    // 11
  virtual void SetDataType(Word Value);                           // 12
  virtual void SetSubDataType(Word Value) { FSubDataType = Value; }  // 13
  virtual void SetParamType(TParamDirection Value) { FParamType = Value; }  // 14
  virtual void SetArraySize(Integer Value);                       // 15
  virtual void SetSize(Integer Value);                            // 16
  // The value in place: converting it to the wire needs no copy.
  virtual const Variant& GetValue() const;                        // 17
  // A variant array of variants is copied into a holder the description owns.
  virtual void SetValue(const Variant& Value);                    // 18
  virtual Variant* GetItemPtr(Integer Index);                     // 19
  virtual TSharedObject* GetObject() const;                       // 20
  virtual void SetObject(TSharedObject* Value);                   // 21
  virtual bool GetNull() const { return FIsNull; }                // 22
  virtual void SetNull(bool Value);                               // 23
  virtual void SetIsBound(bool Value) { FIsBound = Value; }       // 24
  virtual bool GetNational() const { return FNational; }          // 25
  virtual void SetNational(bool Value) { FNational = Value; }     // 26
  virtual bool NeedAssignScalarValues() const { return false; }   // 27
  virtual bool NeedAssignObjectValues() const { return false; }   // 28
  // Back to the state of a new description, keeping the room of its
  // strings: a command that runs the same text again refills its
  // descriptions in place instead of making them anew.
  virtual void Reset();

  // Shares the caller's array: element writes reach the caller, and the
  // holder keeps the array alive as long as either side needs it.
  void SetArrayValue(std::shared_ptr<Variant> Array);
  const std::shared_ptr<Variant>& ArrayValue() const { return FArray; }

  const String& GetName() const { return FName; }
  void SetName(const String& Value) { FName = Value; }
  Word GetDataType() const { return FDataType; }
  Word GetSubDataType() const { return FSubDataType; }
  TParamDirection GetParamType() const { return FParamType; }
  Integer GetArraySize() const { return FArraySize; }
  Integer GetSize() const { return FSize; }
  Integer GetScale() const { return FScale; }
  void SetScale(Integer Value) { FScale = Value; }
  bool GetIsBound() const { return FIsBound; }
  void SetConvertEOL(bool Value) { FConvertEOL = Value; }
  bool GetConvertEOL() const { return FConvertEOL; }
  void SetEncryptor(TParamEncryptor Value) { FEncryptor = std::move(Value); }
  TCRCommand* GetCommand() const { return FCommand; }
  void SetCommand(TCRCommand* Value) { FCommand = Value; }

  TCRCommand* FCommand = nullptr;
  String FName;
  Word FDataType = dtUnknown;
  Word FSubDataType = 0;
  TParamDirection FParamType = pdUnknown;
  Integer FSize = 0;
  Integer FScale = 0;
  Variant FData;
  bool FIsNull = true;
  bool FIsBound = true;
  bool FConvertEOL = false;
  bool FNational = false;
  TSharedObject* FParamObject = nullptr;
  Integer FArraySize = 0;
  TParamEncryptor FEncryptor;
  TBlob* FEncryptedBlob = nullptr;

 protected:
  void CheckIndex(Integer Index) const;
  Variant EncryptValue(const Variant& Value);
  TSharedObject* EncryptObject(TSharedObject* Value);

  // The array of values when FData is one (FData is then empty).
  std::shared_ptr<Variant> FArray;
};

class TParamDescs : public TCRObjectList<TParamDesc> {
 public:
  TParamDesc* GetItems(Integer Index) const { return Items(Index); }
  TParamDesc* FindParam(const String& Name) const;
  // FindParam; a missing name fails an assertion.
  TParamDesc* ParamByName(const String& Name) const;
};

}  // namespace varnoth
