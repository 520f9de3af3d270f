// The bulk loader component: the target table and its columns, and the three
// ways rows arrive (pushed from OnPutData, pulled through OnGetColumnData, or
// copied from a dataset). The provider's loader object does the writing; a
// concrete loader names its class and the field-type map.
#pragma once

#include <functional>

#include "core/MemDS.h"
#include "platform/Collection.h"
#include "platform/Persistent.h"
#include "provider/CRAccess.h"

namespace varnoth {

class TCustomDAConnection;
class TDATransaction;
class TDataSet;
class TField;
class TFields;
class TDALoader;

enum TDAColumnDataType { ctString = 0, ctDate = 1, ctInteger = 2, ctUInteger = 3, ctFloat = 4 };

class TDAColumn : public TCollectionItem {
 public:
  TDAColumn() = default;

  const String& Name() const { return FName; }
  void SetName(const String& Value) { FName = Value; }
  // The name shown for the item.
  const String& DisplayName() const { return FName; }
  TFieldType FieldType() const { return FFieldType; }
  TDAColumnDataType DataType() const { return GetDataType(); }

  // ---- own virtual operations, in slot order
  virtual TDAColumnDataType GetDataType() const;
  virtual void SetDataType(TDAColumnDataType Value);
  virtual void SetFieldType(TFieldType Value) { FFieldType = Value; }

  void AssignTo(TCollectionItem* Dest) const override;

 protected:
  String FName;
  TFieldType FFieldType = ftString;
};

using TDAColumnClass = TDAColumn* (*)();

class TDAColumns : public TCollection {
 public:
  TDAColumns(TDALoader* Owner, TItemFactory ItemClass);

  Integer Count() const { return TCollection::Count(); }
  TDAColumn* Items(Integer Index) const { return static_cast<TDAColumn*>(GetItem(Index)); }
  // Assigns Value to the item at Index.
  void SetItems(Integer Index, const TDAColumn* Value) { Items(Index)->Assign(Value); }
  // Columns added from outside are the user's: a table name change keeps them.
  TDAColumn* Add();
  void AddItem(TDAColumn* Item);
  void Assign(const TDAColumns* Source);
  bool ChangedByUser() const { return FChangedByUser; }
  void SetChangedByUser(bool Value) { FChangedByUser = Value; }

 protected:
  friend class TDALoader;
  TDAColumn* AddInCreation() { return static_cast<TDAColumn*>(TCollection::Add()); }

  bool FInCreation = false;
  bool FChangedByUser = false;
  bool FCreatedFromFields = false;
};

class TDALoaderOptions : public TPersistent {
 public:
  explicit TDALoaderOptions(TDALoader* Owner) : FOwner(Owner) {}

  bool QuoteNames() const { return FQuoteNames; }
  void SetQuoteNames(bool Value);

 protected:
  void AssignTo(TPersistent* Dest) const override;

  bool FQuoteNames = false;
  TDALoader* FOwner;
};

using TDAPutDataEvent = std::function<void(TDALoader* Sender)>;
using TGetColumnDataEvent =
    std::function<void(TObject* Sender, TDAColumn* Column, Integer RowNo, Variant& Value, bool& IsEOF)>;
using TLoaderProgressEvent = std::function<void(TObject* Sender, Integer Percent)>;

class TDALoader : public TComponent {
 public:
  explicit TDALoader(TComponent* Owner);
  ~TDALoader() override;
  // The constructor's steps that call overrides (the columns' item class,
  // the options): make a loader with NewObject<T>(Owner).
  virtual void AfterConstruction();
  void BeforeDestruction() override;

  const String& TableName() const { return FTableName; }
  void SetTableName(const String& Value);
  TDAColumns* Columns() const { return FColumns; }
  void SetColumns(const TDAColumns* Value) { FColumns->Assign(Value); }
  TDALoaderOptions* Options() const { return FOptions; }
  void SetOptions(const TDALoaderOptions* Value) { FOptions->Assign(Value); }
  TCustomDAConnection* Connection() const { return FConnection; }
  void SetConnection(TCustomDAConnection* Value);
  TDATransaction* Transaction() { return GetTransaction(); }
  bool AutoCommit() const { return FAutoCommit; }
  void SetAutoCommit(bool Value) { FAutoCommit = Value; }
  bool DesignCreate() const { return FDesignCreate; }
  TCRLoader* ILoader() const { return FILoader; }

  const TDAPutDataEvent& OnPutData() const { return FOnPutData; }
  void SetOnPutData(TDAPutDataEvent Value) { FOnPutData = std::move(Value); }
  const TGetColumnDataEvent& OnGetColumnData() const { return FOnGetColumnData; }
  void SetOnGetColumnData(TGetColumnDataEvent Value) { FOnGetColumnData = std::move(Value); }
  const TLoaderProgressEvent& OnProgress() const { return FOnLoaderProgress; }
  void SetOnProgress(TLoaderProgressEvent Value) { FOnLoaderProgress = std::move(Value); }

  // The first column named ColName, ignoring case; none raises "Column %s not found".
  void PutColumnData(const String& ColName, Integer Row, const Variant& Value);
  void CreateColumns();
  void ClearColumns();
  void LoadFromDataSet(TDataSet* DataSet);

  virtual void AssignTo(TComponent* Dest) const;

  // ---- own virtual operations, in slot order
  virtual TCRLoaderClass GetInternalLoaderClass();
  virtual void SetInternalLoader(TCRLoader* Value);
  virtual void BeginConnection();
  virtual void EndConnection();
  virtual void CommitData();
  virtual void InternalPutData();
  virtual void PutData();
  virtual TDAColumnClass GetColumnClass();
  virtual TDAColumn* CreateColumnByField(TField* Field);
  virtual TFieldTypeMapClass GetFieldTypeMapClass();
  virtual TDATransaction* GetTransaction() { return FTransaction; }
  virtual void SetTransaction(TDATransaction* Value);
  virtual TCustomDAConnection* UsedConnection() { return FConnection; }
  virtual TDATransaction* UsedTransaction();
  virtual bool NeedRecreateColumns() { return false; }
  virtual void ReadColumn(TDAColumn* Column, TCRLoaderColumn* CRColumn);
  virtual void WriteColumn(TDAColumn* Column, TCRLoaderColumn* CRColumn);
  virtual TDALoaderOptions* CreateOptions();
  virtual void PutColumnData(Integer Col, Integer Row, const Variant& Value);
  virtual void Load();

 protected:
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  void CheckInternalLoader();
  void CreateInternalLoader();
  void FreeInternalLoader();
  void ReadColumns();
  void WriteColumns();
  void CreateColumnsByFields(TFields& Fields);
  bool IsLoading() const { return HasState(csLoading) || HasState(csReading); }

  String FTableName;
  TDAPutDataEvent FOnPutData;
  TGetColumnDataEvent FOnGetColumnData;
  TDALoaderOptions* FOptions = nullptr;  // owned
  TCRLoader* FILoader = nullptr;         // owned
  TDAColumns* FColumns = nullptr;        // owned
  TCustomDAConnection* FConnection = nullptr;
  TDATransaction* FTransaction = nullptr;
  bool FAutoCommit = true;
  bool FDesignCreate = false;
  TLoaderProgressEvent FOnLoaderProgress;
  // The class FILoader was made of.
  TCRLoaderClass FILoaderClass = nullptr;
};

}  // namespace varnoth
