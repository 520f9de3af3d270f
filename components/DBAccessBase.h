// The pieces of the component layer that every family of it leans on: the
// database error class of components and providers (declared below them, in
// provider/DAError.h, so that providers need not see this layer), the
// unit-wide switches and hooks, the named field types that mapping rules may
// use, the statement kinds and the typed lists of connections and
// transactions.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "core/CRTypes.h"
#include "core/MemDS.h"
#include "platform/DB.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"
#include "provider/DAError.h"
#include "typemap/CRDataTypeMap.h"

namespace varnoth {

class TParams;
class TCustomDAConnection;
class TDATransaction;
class TCustomConnectDialog;

// ---- unit-wide switches ----------------------------------------------------------
// Older behaviours kept selectable. These are the values at load; nothing in
// this system changes them, so they are only ever read.
extern bool BaseSQLOldBehavior;
extern bool SQLGeneratorCompatibility;
extern bool ResyncBeforeFetch;
extern bool BoundParams;  // the Bound of every new parameter
extern bool OldFieldsReadOnly;
extern bool ParamStringAsAnsiString;
extern bool OldCachedUpdateLockMode;
extern bool PreventPSKeyFields;

// ---- hooks -----------------------------------------------------------------------
// Installed by a user-interface layer; this system installs none, so all
// three stay null. Atomic because a hook may be set while components run.
using TSetCursorProc = void (*)(Integer Cursor);
using TShowConnectFormProc = bool (*)(TCustomConnectDialog* Dialog);
extern std::atomic<TSetCursorProc> SetCursorProc;
extern std::atomic<TShowConnectFormProc> ShowConnectFormProc;
extern std::atomic<TShowConnectFormProc> ShowConnectFormProcFmx;

// The cursor datasets and commands ask for while a statement runs.
constexpr Integer crSQLArrow = -30;

// ---- statement kinds --------------------------------------------------------------
enum TStatementType : Byte {
  stQuery = 0,
  stInsert = 1,
  stUpdate = 2,
  stDelete = 3,
  stLock = 4,
  stRefresh = 5,
  stCustom = 6,
  stRefreshQuick = 7,
  stRefreshCheckDeleted = 8,
  stBatchUpdate = 9,
  stRecCount = 10
};

// Display names by statement kind; the four internal kinds have none.
inline constexpr std::array<std::string_view, 11> StatementTypeNames = {
    "Select", "Insert", "Update", "Delete", "Lock", "Refresh", "", "", "", "", "Record count"};

// ---- unit routines ----------------------------------------------------------------
// Gives every parameter its name anew, so that each holds a name of its own
// rather than one shared with storage it does not own.
void RecreateParamsRef(TParams* Params);
// Calls SetCursorProc when one is installed.
void SetCursor(Integer Cursor);
// ukModify, ukInsert and ukDelete to their statement kinds; any other value
// fails an assertion.
TStatementType UpdateKindToStatementType(TUpdateKind UpdateKind);

// ---- field types that mapping rules may name ------------------------------------
class TFieldTypeInfo : public TObject {
 public:
  TFieldTypeInfo(TFieldType fieldType, String name, bool length, bool scale)
      : FFieldType(fieldType), FName(std::move(name)), FLength(length), FScale(scale) {}

  TFieldType FieldType() const { return FFieldType; }
  const String& Name() const { return FName; }
  // Whether a rule may give a length / a scale for this type.
  bool Length() const { return FLength; }
  bool Scale() const { return FScale; }

 private:
  TFieldType FFieldType;
  String FName;
  bool FLength;
  bool FScale;
};

class TFieldTypeInfos : public TObject {
 public:
  // Holds the 26 named types, in the order searches meet them.
  TFieldTypeInfos();
  ~TFieldTypeInfos() override { Clear(); }

  Integer Count() const { return FTypeInfos.Count(); }
  TFieldTypeInfo* TypeInfos(Integer Index) const { return FTypeInfos[Index]; }

  void Add(TFieldType FieldType, const String& Name, bool Length, bool Scale);
  void Delete(Integer Index) { FTypeInfos.Delete(Index); }
  void Clear() { FTypeInfos.Clear(); }

  // The first entry of that type, or null.
  TFieldTypeInfo* FindTypeInfo(TFieldType FieldType) const;
  // By name, trimmed and compared in upper case; null when none.
  TFieldTypeInfo* FindTypeInfo(const String& Name) const;

  // A new, unraised error when a rule may not map to this type with this
  // length and scale (-1: not given); null when it may. Never raises: the
  // caller decides whether to raise or drop the rule.
  std::unique_ptr<EInvalidFieldTypeMapping> Check(TFieldType FieldType, Integer Length, Integer Scale) const;

 private:
  TCRObjectList<TFieldTypeInfo> FTypeInfos;
};

// The process-wide table: made by StartUpComponents, freed by
// ShutDownComponents, only read in between. Null outside that span.
TFieldTypeInfos* FieldTypeInfos();

// The component layer's field-type map: the record engine's, plus the table
// of field types that mapping rules name. Provider maps derive from it.
class TDAFieldTypeMap : public TFieldTypeMap {
 public:
  // The process-wide table; fails an assertion before start-up.
  virtual TFieldTypeInfos& GetFieldTypeInfos() const;

  static const TDAFieldTypeMap* Instance();
};

// ---- typed lists of components ----------------------------------------------------
// Lists that refer to components without owning them.
template <class T>
class TDAComponentList {
 public:
  Integer Count() const { return Integer(FItems.size()); }
  // EListError "List index out of bounds (%d)" outside the list.
  T* Items(Integer Index) const {
    if (Index < 0 || Index >= Count()) ListIndexError(Index);
    return FItems[size_t(Index)];
  }
  T* operator[](Integer Index) const { return Items(Index); }
  Integer Add(T* Item) {
    FItems.push_back(Item);
    return Count() - 1;
  }
  Integer IndexOf(const T* Item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i] == Item) return Integer(i);
    return -1;
  }
  // The index the item had, or -1 when it was not listed.
  Integer Remove(const T* Item) {
    const Integer index = IndexOf(Item);
    if (index >= 0) FItems.erase(FItems.begin() + index);
    return index;
  }
  void Delete(Integer Index) {
    Items(Index);
    FItems.erase(FItems.begin() + Index);
  }
  void Clear() { FItems.clear(); }

 private:
  std::vector<T*> FItems;
};

class TDAConnections : public TDAComponentList<TCustomDAConnection> {};
class TDATransactions : public TDAComponentList<TDATransaction> {};

}  // namespace varnoth
