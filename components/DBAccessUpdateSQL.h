// The update-SQL component: attached to a dataset as its UpdateObject, it
// says how each kind of change is written back, as a statement text or as
// another component (a dataset or an SQL command) that runs the statement.
// The dataset's updater asks it before the dataset's own texts and the
// statement generator.
#pragma once

#include <array>

#include "components/DBAccessBase.h"
#include "platform/Component.h"
#include "platform/StringList.h"

namespace varnoth {

class TCustomDADataSet;
class TCustomDASQL;

// A component class as a value: its name for messages and a membership test.
// Derived update components answer the classes of their own layer.
struct TDAComponentClassRec {
  const char* Name;
  bool (*IsInstance)(const TComponent* Component);
};
using TDAComponentClass = const TDAComponentClassRec*;

class TCustomDAUpdateSQL : public TComponent {
 public:
  explicit TCustomDAUpdateSQL(TComponent* Owner);
  ~TCustomDAUpdateSQL() override;
  // Detaches from the dataset while the dataset still answers.
  void BeforeDestruction() override;

  // ---- texts and components by statement type
  // The list of a statement type; null for the types without one.
  TStringList* GetSQLIndex(Integer Index) const;
  // Copies the lines.
  void SetSQLIndex(Integer Index, const TStrings& Value);
  TComponent* GetObjectIndex(Integer Index) const;
  // Checked by CheckUpdateComponent before it is kept.
  void SetObjectIndex(Integer Index, TComponent* Value);

  // By the framework's update kind: ukModify, ukInsert, ukDelete.
  virtual TStringList* GetSQL(TUpdateKind UpdateKind);
  void SetSQL(TUpdateKind UpdateKind, const TStrings& Value);

  TStringList& InsertSQL() const { return *GetSQLIndex(stInsert); }
  TStringList& ModifySQL() const { return *GetSQLIndex(stUpdate); }
  TStringList& DeleteSQL() const { return *GetSQLIndex(stDelete); }
  TStringList& LockSQL() const { return *GetSQLIndex(stLock); }
  TStringList& RefreshSQL() const { return *GetSQLIndex(stRefresh); }
  void SetInsertSQL(const TStrings& Value) { SetSQLIndex(stInsert, Value); }
  void SetModifySQL(const TStrings& Value) { SetSQLIndex(stUpdate, Value); }
  void SetDeleteSQL(const TStrings& Value) { SetSQLIndex(stDelete, Value); }
  void SetLockSQL(const TStrings& Value) { SetSQLIndex(stLock, Value); }
  void SetRefreshSQL(const TStrings& Value) { SetSQLIndex(stRefresh, Value); }
  TComponent* InsertObject() const { return GetObjectIndex(stInsert); }
  TComponent* ModifyObject() const { return GetObjectIndex(stUpdate); }
  TComponent* DeleteObject() const { return GetObjectIndex(stDelete); }
  TComponent* LockObject() const { return GetObjectIndex(stLock); }
  TComponent* RefreshObject() const { return GetObjectIndex(stRefresh); }
  void SetInsertObject(TComponent* Value) { SetObjectIndex(stInsert, Value); }
  void SetModifyObject(TComponent* Value) { SetObjectIndex(stUpdate, Value); }
  void SetDeleteObject(TComponent* Value) { SetObjectIndex(stDelete, Value); }
  void SetLockObject(TComponent* Value) { SetObjectIndex(stLock, Value); }
  void SetRefreshObject(TComponent* Value) { SetObjectIndex(stRefresh, Value); }

  // ---- the dataset (a plain reference: the dataset's SetUpdateObject sets it)
  virtual TCustomDADataSet* GetDataSet() const { return FDataSet; }
  virtual void SetDataSet(TCustomDADataSet* Value) { FDataSet = Value; }
  TCustomDADataSet* DataSet() const { return GetDataSet(); }

  // The classes allowed as update components.
  virtual TDAComponentClass DataSetClass() const;
  virtual TDAComponentClass SQLClass() const;

  // Nothing for null; refuses a component of another class and the dataset
  // itself (NewDataset, or this component's dataset).
  void CheckUpdateComponent(TComponent* Component, TCustomDADataSet* NewDataset) const;
  void CheckUpdateComponent(TComponent* Component) const { CheckUpdateComponent(Component, FDataSet); }

  // Runs the statement of that kind for the dataset's current record.
  virtual void Apply(TUpdateKind UpdateKind);
  void ExecSQL(TUpdateKind UpdateKind) { Apply(UpdateKind); }

  // Copies refresh, modify, insert and delete texts and components (not the
  // lock ones) and the dataset to another update component.
  void AssignTo(TObject* Dest) const;

  bool DesignCreate() const { return FDesignCreate; }

 protected:
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  TCustomDADataSet* FDataSet = nullptr;
  std::array<TStringList*, 11> FSQLText{};
  std::array<TComponent*, 11> FUpdateObject{};
  bool FDesignCreate = false;

 private:
  static void CheckIndex(Integer Index);
};

// The class references of the component layer's dataset and SQL command.
TDAComponentClass CustomDADataSetClass();
TDAComponentClass CustomDASQLClass();

}  // namespace varnoth
