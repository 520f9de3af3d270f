/*
 * Makes parameter values for the Zov components and hands them to the active provider. TZovBlob
 * and TZovCursor are wrappers that hold a native blob or cursor, which is built lazily by
 * GetNativeParamObject from the provider's factory and rebuilt when that factory changes.
 * TZovParam decides from its field type whether a value is a cursor, a blob or a database object.
 * It creates object values through the owner's connection and transaction. TZovParams passes
 * parameter names through the provider's CheckParamName before each lookup.
 */
#include "components/Zov.h"
#include "components/ZovProvider.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace varnoth {

// ---- TZovBlob ---------------------------------------------------------------------------------

TZovBlob::~TZovBlob() { FreeSharedObject(std::exchange(FNativeBlob, nullptr)); }

// The guard keeps the object that is about to be stored from being released. std::exchange clears
// the field before FreeSharedObject runs, so the field never names a released object.
void TZovBlob::SetNativeBlob(TBlob* Value) {
  if (Value == FNativeBlob) return;
  FreeSharedObject(std::exchange(FNativeBlob, nullptr));
  FNativeBlob = Value;
  // Data written through either object is the same data.
  if (Value) Value->SetData(GetData());
}

void TZovBlob::Disconnect() {
  if (FNativeBlob) FNativeBlob->Disconnect();
}

// ---- TZovCursor -------------------------------------------------------------------------------

TZovCursor::~TZovCursor() { FreeSharedObject(std::exchange(FNativeCursor, nullptr)); }

void TZovCursor::SetNativeCursor(TCRCursor* Value) {
  if (Value == FNativeCursor) return;
  FreeSharedObject(std::exchange(FNativeCursor, nullptr));
  FNativeCursor = Value;
}

void TZovCursor::Disconnect() {
  if (FNativeCursor) FNativeCursor->Disconnect();
}

// This is false while no native cursor has been attached.
bool TZovCursor::CanFetch() { return FNativeCursor && FNativeCursor->CanFetch(); }

// ---- TZovParam --------------------------------------------------------------------------------

TZovConnection* TZovParam::GetConnection() const {
  // The path runs from the collection to the TZovSQL owner to the used connection. Any missing
  // link gives nullptr.
  auto* params = dynamic_cast<TZovParams*>(Collection());
  TZovSQL* owner = params ? params->GetZovOwner() : nullptr;
  return owner ? dynamic_cast<TZovConnection*>(owner->UsedConnection()) : nullptr;
}

bool TZovParam::IsSharedObjectDataType(TFieldType DataType) const {
  if (TDAParam::IsSharedObjectDataType(DataType)) return true;
  switch (DataType) {
    case ftCursor:
    case ftADT:
    case ftArray:
    case ftOraBlob:
    case ftOraClob:
    case ftObject: return true;
    default: return false;
  }
}

bool TZovParam::IsBlobDataType(TFieldType DataType) const {
  return TDAParam::IsBlobDataType(DataType) || DataType == ftOraBlob || DataType == ftOraClob;
}

bool TZovParam::IsObjectDataType(TFieldType DataType) const {
  // Object types count only when a connection exists and its field type map gives a nonzero
  // database type. Without a connection, ftADT is not an object type.
  if (DataType != ftADT && DataType != ftArray && DataType != ftReference && DataType != ftObject) return false;
  TZovConnection* connection = GetConnection();
  return connection && connection->GetFieldTypeMapClass()->GetDataType(DataType, 0) != 0;
}

bool TZovParam::IsArrayDataType(TFieldType DataType) const {
  return DataType == ftArray && IsObjectDataType(DataType);
}

TDBObject* TZovParam::GetAsObject() {
  // An untyped parameter becomes ftADT before it is read. The result is still nullptr when
  // IsObject fails, for example when there is no connection.
  if (GetDataType() == ftUnknown) SetDataType(ftADT);
  return IsObject() ? dynamic_cast<TDBObject*>(ParamObject()) : nullptr;
}

void TZovParam::SetAsObject(TDBObject* Value) {
  SetDataType(ftADT);
  SetParamObject(Value);
}

TDBObject* TZovParam::GetAsArray() {
  if (GetDataType() == ftUnknown) SetDataType(ftArray);
  return IsArray() ? dynamic_cast<TDBObject*>(ParamObject()) : nullptr;
}

void TZovParam::SetAsArray(TDBObject* Value) {
  SetDataType(ftArray);
  SetParamObject(Value);
}

bool TZovParam::GetIsNull() const {
  // An attached object's own null flag decides the answer, whatever the base parameter holds.
  if (IsObject())
    if (auto* object = dynamic_cast<TDBObject*>(const_cast<TZovParam*>(this)->ParamObject()))
      return object->IsNull();
  return TDAParam::GetIsNull();
}

TSharedObject* TZovParam::CreateObject() {
  const TFieldType type = GetDataType();
  // Checks run in order: cursor, then blob, then any other non-object type, which goes to the base
  // class. Only real object types reach the connection.
  if (type == ftCursor) return new TZovCursor();
  if (IsBlob()) {
    auto* blob = new TZovBlob(false);
    if (type == ftWideMemo) blob->SetIsUnicode(true);
    return blob;
  }
  if (!IsObject()) return TDAParam::CreateObject();
  TZovConnection* connection = GetConnection();
  // This returns nullptr rather than failing while there is no connection or it is not open.
  if (!connection || !connection->IConnection()) return nullptr;
  const Word dataType = connection->GetFieldTypeMapClass()->GetDataType(type, 0);
  TCRTransaction* transaction = nullptr;
  auto* params = dynamic_cast<TZovParams*>(Collection());
  // The owner's used transaction is passed when one exists. Otherwise the object is created with a
  // null transaction.
  if (TZovSQL* owner = params ? params->GetZovOwner() : nullptr)
    if (TDATransaction* used = owner->UsedTransaction()) transaction = used->ITransaction();
  return dynamic_cast<TSharedObject*>(connection->IConnection()->CreateObject(dataType, transaction));
}

TSharedObject* TZovParam::GetNativeParamObject(TSharedObject* Obj) {
  auto* blob = dynamic_cast<TZovBlob*>(Obj);
  auto* cursor = blob ? nullptr : dynamic_cast<TZovCursor*>(Obj);
  // Only the Zov blob and cursor wrappers get a provider-built native value. A missing connection
  // raises SConnectionNotDefined.
  if (!blob && !cursor) return TDAParam::GetNativeParamObject(Obj);
  TZovConnection* connection = GetConnection();
  if (!connection) DatabaseError(SConnectionNotDefined);
  TZovProvider* provider = connection->GetProvider();
  const TParamObjectClass wanted = provider->GetParamObjectClass(*this);
  if (blob) {
    // The native blob is reused while the provider keeps handing back the same factory. A
    // different factory pointer rebuilds it and frees the old one through SetNativeBlob.
    if (!blob->FNativeBlob || blob->FNativeClass != wanted) {
      auto* made = dynamic_cast<TBlob*>(provider->CreateParamObject(*this, blob->IsUnicode()));
      Assert(made != nullptr, "the provider's blob value is no blob");
      blob->SetNativeBlob(made);
      blob->FNativeClass = wanted;
    }
    return blob->FNativeBlob;
  }
  if (!cursor->FNativeCursor || cursor->FNativeClass != wanted) {
    auto* made = dynamic_cast<TCRCursor*>(provider->CreateParamObject(*this, false));
    Assert(made != nullptr, "the provider's cursor value is no cursor");
    cursor->SetNativeCursor(made);
    cursor->FNativeClass = wanted;
  }
  return cursor->FNativeCursor;
}

// ---- TZovParams -------------------------------------------------------------------------------

String TZovParams::CheckName(const String& Name) const {
  // Without an owner, or an owner that cannot get a provider, the name is used unchanged.
  if (FZovOwner && FZovOwner->CanGetProvider()) return FZovOwner->GetProvider()->CheckParamName(Name);
  return Name;
}

TZovParam* TZovParams::ParamByName(const String& Name) const {
  return static_cast<TZovParam*>(TDAParams::ParamByName(CheckName(Name)));
}

TZovParam* TZovParams::FindParam(const String& Name) const {
  return static_cast<TZovParam*>(TDAParams::FindParam(CheckName(Name)));
}

void TZovParams::Update(TParam* Item) {
  // The owner's cached parameter references are reset before the base update runs.
  if (FZovOwner) FZovOwner->ResetParamRefs();
  TDAParams::Update(Item);
}

}  // namespace varnoth
