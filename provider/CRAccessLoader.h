// The provider's bulk loader, which puts rows column by column into a
// table, and the alerter, which sends and receives server events.
#pragma once

#include <functional>

#include "core/CRTypes.h"
#include "core/MemDataTypes.h"
#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"
#include "platform/Types.h"
#include "platform/Variant.h"
#include "provider/CRAccessBase.h"

namespace varnoth {

class TFieldDesc;

// One target-table column, filled either by TCRLoader::FillColumn or by a caller adding columns
// itself.
class TCRLoaderColumn : public TObject {
 public:
  TCRLoaderColumn() = default;
  // Virtual so subclasses can react to a type change; the base only stores the value.
  virtual void UpdateDataType(Word Value) { FDataType = Value; }

  // The field number in the table; -1 means unresolved, and CheckColumnsInfo fills such columns by
  // name.
  Integer FActualFieldNo = -1;
  String FName;
  Word FDataType = dtUnknown;
  Word FSubDataType = 0;
  // Set only for types FillColumn treats as non-numeric, from the field's length; FDataSize takes
  // the field's byte size.
  Integer FSize = 0;
  Integer FDataSize = 0;
  // Set only for types FillColumn treats as numeric; FSize and FDataSize then stay 0.
  Integer FPrecision = 0;
  Integer FScale = 0;
};
using TCRLoaderColumnClass = TCRLoaderColumn* (*)();

// Holds the loader's columns in order; name lookups ignore case.
class TCRLoaderColumns : public TCRObjectList<TCRLoaderColumn> {
 public:
  // Same as Items, with no check of its own.
  TCRLoaderColumn* Column(Integer Index) const { return Items(Index); }
  Integer GetColumnIndexByName(const String& Name) const;
  TCRLoaderColumn* FindColumnByName(const String& Name) const;
  // Raises "Invalid column name".
  TCRLoaderColumn* GetColumnByName(const String& Name) const;
};

// Loads rows into FTableName. Columns come from CreateColumns or from the caller, and Prepare
// resets the row state and calls DoPrepare. Each cell then goes through PutColumnData to
// DoPutColumnData. DoLoad and Finish are empty hooks here.
class TCRLoader : public TObject {
 public:
  TCRLoader();
  ~TCRLoader() override;

  virtual void SetConnection(TCRConnection* Value) { FConnection = Value; }            // 0
  virtual void SetTransaction(TCRTransaction* Value) { FTransaction = Value; }         // 1
  virtual void FillColumn(TCRLoaderColumn* Column, TFieldDesc* FieldDesc);            // 2
  virtual void DoPrepare() {}                                                          // 3
  virtual void DoPutColumnData(Integer Col, Integer Row, const Variant& Value) {       // 4
    (void)Col, (void)Row, (void)Value;
  }
  // Checked on each PutColumnData call; a subclass can return false to refuse calls made outside
  // its data event.
  virtual bool IsPutColumnDataAllowed() { return true; }                               // 5
  virtual bool SetProp(Integer Prop, const Variant& Value);                            // 7
  virtual bool GetProp(Integer Prop, Variant& Value);                                  // 8
  // Returns a factory, not a column.
  virtual TCRLoaderColumnClass GetColumnClass() const;                                 // 9
  virtual void Prepare();                                                              // 10
  virtual void Prepare(Integer RecordCount);                                           // 11
  virtual void Reset();                                                                // 12
  virtual void DoLoad() {}                                                             // 13
  virtual void Finish() {}                                                             // 14
  virtual void PutColumnData(Integer Col, Integer Row, const Variant& Value);         // 15

  void CreateColumns();
  void CheckColumnsInfo();
  void DiscardRow();
  void DoAddObjectRef(const Variant& Value);
  void DoReleaseObjectRef(const Variant& Value);

  TCRLoaderColumns& Columns() const { return *FColumns; }
  const String& TableName() const { return FTableName; }
  void SetTableName(const String& Value) { FTableName = Value; }

  // The loader never frees the connection or the transaction.
  TCRConnection* FConnection = nullptr;
  TCRTransaction* FTransaction = nullptr;
  String FTableName;
  // Created in the constructor and deleted in the destructor.
  TCRLoaderColumns* FColumns;
  // Zero-based index of the row last written, or -1 before the first row; rows passed to
  // PutColumnData count from 1.
  Integer FLastRow = -1;
  // Reset sets it to 0, and DiscardRow compares FLastRow against it.
  Integer FLoadedRows = 0;
  // Read by CreateColumns when it builds the column list.
  bool FSkipReadOnlyFieldDescs = true;
  // Set when DoAddObjectRef takes a reference; cleared by Prepare.
  bool FObjectReleaseNeeded = false;
  // Read and written here only through prQuoteNames.
  bool FQuoteNames = false;

 protected:
  void CheckTableName();
  // The empty result set of the target table, freed by the caller.
  TObjectPtr<TCRRecordSet> OpenColumnQuery();
};

using TCRAlerterEventCallback = std::function<void(const String& EventName, const String& Message)>;
using TCRAlerterErrorCallback = std::function<void(Exception& E)>;

// Base for event alerters. EventNames holds the event names, and subclasses implement sending,
// starting and stopping. FOnEvent takes an event name and a message; FOnError takes an exception.
class TCRAlerter : public TObject {
 public:
  TCRAlerter() = default;
  virtual void SetConnection(TCRConnection* Value) { FConnection = Value; }     // 0
  virtual void SetTransaction(TCRTransaction* Value) { FTransaction = Value; }  // 1
  virtual bool SetProp(Integer Prop, const Variant& Value);                     // 3
  virtual bool GetProp(Integer Prop, Variant& Value);                           // 4
  virtual void SendEvent(const String& EventName, const String& Message) = 0;  // 5
  virtual void Start() = 0;                                                     // 6
  virtual void Stop() = 0;                                                      // 7
  // Returns FActive, which the base class never changes.
  virtual bool IsActive() { return FActive; }                                   // 8

  TStringList& EventNames() { return FEventNames; }

  TCRConnection* FConnection = nullptr;
  TCRTransaction* FTransaction = nullptr;
  TStringList FEventNames;
  bool FActive = false;
  TCRAlerterEventCallback FOnEvent;
  TCRAlerterErrorCallback FOnError;
};

}  // namespace varnoth
