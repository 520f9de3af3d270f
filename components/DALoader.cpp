/*
 * Loads rows into one database table through a provider loader whose class a descendant names. The
 * columns collection describes what is written. It is filled from the table by CreateColumns, from
 * a dataset's fields, or by the user, and FChangedByUser records that last case. Load and
 * LoadFromDataSet run the same sequence. BeginConnection makes the provider loader and hands it
 * the connection and transaction. WriteColumns passes the columns on, then Prepare, the rows,
 * DoLoad, CommitData and Finish follow, and EndConnection gives the connection back. Failures
 * unwind only the steps already taken.
 */
#include "components/DALoader.h"

#include <cmath>
#include <memory>
#include <vector>

#include "components/DBAccessConnection.h"
#include "components/DBAccessConnectionUse.h"
#include "components/DBAccessDataSet.h"
#include "components/DBAccessTransaction.h"
#include "core/MemData.h"
#include "platform/DB.h"
#include "platform/Fields.h"
#include "platform/SysUtils.h"

namespace varnoth {

// ---- TDAColumn ------------------------------------------------------------------------

TDAColumnDataType TDAColumn::GetDataType() const {
  // Types that are not listed, such as ftByte or ftBoolean, map to ctString; ftLargeint maps to
  // ctUInteger.
  switch (FFieldType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc: return ctInteger;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd: return ctFloat;
    case ftDate:
    case ftTime:
    case ftDateTime: return ctDate;
    case ftLargeint: return ctUInteger;
    default: return ctString;
  }
}

void TDAColumn::SetDataType(TDAColumnDataType Value) {
  // The mapping back is not the inverse: ftCurrency reads as ctFloat, and setting ctFloat gives
  // ftFloat.
  switch (Value) {
    case ctString: SetFieldType(ftString); break;
    case ctDate: SetFieldType(ftDateTime); break;
    case ctInteger: SetFieldType(ftInteger); break;
    case ctUInteger: SetFieldType(ftLargeint); break;
    case ctFloat: SetFieldType(ftFloat); break;
  }
}

void TDAColumn::AssignTo(TCollectionItem* Dest) const {
  // Only the name and field type are copied.
  auto* column = dynamic_cast<TDAColumn*>(Dest);
  if (!column) return TCollectionItem::AssignTo(Dest);
  column->FName = FName;
  column->FFieldType = FFieldType;
}

// ---- TDAColumns -----------------------------------------------------------------------

TDAColumns::TDAColumns(TDALoader* Owner, TItemFactory ItemClass) : TCollection(Owner, std::move(ItemClass)) {}

TDAColumn* TDAColumns::Add() {
  auto* column = static_cast<TDAColumn*>(TCollection::Add());
  // Additions made while FInCreation is set are the loader's own and leave FChangedByUser alone;
  // SetTableName reads the flag.
  if (!FInCreation) FChangedByUser = true;
  return column;
}

void TDAColumns::AddItem(TDAColumn* Item) {
  TCollection::AddItem(Item);
  if (!FInCreation) FChangedByUser = true;
}

void TDAColumns::Assign(const TDAColumns* Source) {
  if (Source == this) return;
  TCollection::Assign(Source);
  // Assigning itself does nothing; assigning an empty collection does not count as a user change.
  if (!FInCreation && Count() > 0) FChangedByUser = true;
}

// ---- TDALoaderOptions -----------------------------------------------------------------

void TDALoaderOptions::SetQuoteNames(bool Value) {
  if (Value == FQuoteNames) return;
  FQuoteNames = Value;
  // A live provider loader gets the new value now; one made later gets it in SetInternalLoader.
  if (FOwner && FOwner->ILoader()) FOwner->ILoader()->SetProp(prQuoteNames, Value);
}

void TDALoaderOptions::AssignTo(TPersistent* Dest) const {
  auto* options = dynamic_cast<TDALoaderOptions*>(Dest);
  if (!options) return TPersistent::AssignTo(Dest);
  options->SetQuoteNames(FQuoteNames);
}

// ---- TDALoader: life cycle ------------------------------------------------------------

TDALoader::TDALoader(TComponent* Owner) : TComponent(Owner) {
  // Either the loader or its owner being designed counts; Loaded clears the flag.
  FDesignCreate = HasState(csDesigning) || (Owner && Owner->HasState(csDesigning));
}

void TDALoader::AfterConstruction() {
  // Made after construction, so a descendant's GetColumnClass and CreateOptions answer; the lambda
  // keeps the class by value.
  const TDAColumnClass columnClass = GetColumnClass();
  FColumns = new TDAColumns(this, [columnClass]() -> TCollectionItem* { return columnClass(); });
  FOptions = CreateOptions();
}

void TDALoader::BeforeDestruction() {
  TComponent::BeforeDestruction();
  // The destructor's later FreeInternalLoader finds the pointer already null.
  FreeInternalLoader();
}

TDALoader::~TDALoader() {
  delete FColumns;
  FColumns = nullptr;
  FreeInternalLoader();
  delete FOptions;
  FOptions = nullptr;
  // The linked components are told to stop notifying this loader.
  if (FConnection) RemoveFreeNotification(FConnection);
  if (FTransaction) RemoveFreeNotification(FTransaction);
}

void TDALoader::Loaded() {
  TComponent::Loaded();
  FDesignCreate = false;
}

void TDALoader::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent) {
    // By address: a component that reaches here may be past its own destructor.
    if (static_cast<TComponent*>(FConnection) == AComponent) FConnection = nullptr;
    if (static_cast<TComponent*>(FTransaction) == AComponent) FTransaction = nullptr;
  }
  TComponent::Notification(AComponent, Operation);
}

void TDALoader::AssignTo(TComponent* Dest) const {
  auto* loader = dynamic_cast<TDALoader*>(Dest);
  // Only another loader is accepted; any other destination raises EConvertError naming both
  // classes.
  if (!loader) throw EConvertError("Cannot assign a " + ObjectClassName(*this) + " to a " +
                                   (Dest ? ObjectClassName(*Dest) : String("nil")));
  loader->SetConnection(FConnection);
  loader->SetTransaction(FTransaction);
  // The table name is copied into the field, so the destination neither rereads its columns nor
  // updates a provider loader.
  loader->FTableName = FTableName;
  loader->SetColumns(FColumns);
  loader->FAutoCommit = FAutoCommit;
  loader->SetOptions(FOptions);
}

// ---- connection and transaction -------------------------------------------------------

void TDALoader::SetConnection(TCustomDAConnection* Value) { TDAConnectionUse::Link(*this, FConnection, Value); }

void TDALoader::SetTransaction(TDATransaction* Value) { TDAConnectionUse::Link(*this, FTransaction, Value); }

TDATransaction* TDALoader::UsedTransaction() {
  return TDAConnectionUse::Transaction(UsedConnection(), [this] { return GetTransaction(); });
}

void TDALoader::BeginConnection() {
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) throw Exception("Connection is not defined");
  connection->InternalConnect();
  // Every failure after the implicit connect gives that use back.
  try {
    CheckInternalLoader();
    FILoader->SetConnection(connection->IConnection());
    // A transaction is handed over only when the connection supports several; a missing one raises
    // "Transaction not assigned".
    if (connection->IsMultipleTransactionsSupported()) {
      TDATransaction* transaction = UsedTransaction();
      if (!transaction) DatabaseError("Transaction not assigned");
      transaction->GainTransaction();
      FILoader->SetTransaction(transaction->ITransaction());
    }
  } catch (...) {
    connection->InternalDisconnect();
    throw;
  }
}

void TDALoader::EndConnection() {
  // This undoes BeginConnection in reverse order: the transaction is released, then the implicit
  // connection. Without a connection nothing happens.
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) return;
  if (connection->IsMultipleTransactionsSupported())
    if (TDATransaction* transaction = UsedTransaction()) transaction->ReleaseTransaction();
  connection->InternalDisconnect();
}

void TDALoader::CommitData() {
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) return;
  // A commit is asked for only when both flags hold: a connection with AutoCommit and a loader
  // without it passes false.
  const bool needCommit = connection->AutoCommit() && FAutoCommit;
  if (connection->IsMultipleTransactionsSupported())
    if (TDATransaction* transaction = UsedTransaction()) transaction->AutoCommitTransaction(needCommit);
}

// ---- the provider loader --------------------------------------------------------------

TCRLoaderClass TDALoader::GetInternalLoaderClass() {
  // The base loader names no class; after the assertion, the null makes CreateInternalLoader raise
  // EAbstractError.
  Assert(false, "DALoader: GetInternalLoaderClass of the base loader");
  return nullptr;
}

void TDALoader::CheckInternalLoader() {
  const TCRLoaderClass loaderClass = GetInternalLoaderClass();
  // The provider loader is rebuilt when missing or when the class answered has changed.
  if (!FILoader || FILoaderClass != loaderClass) {
    CreateInternalLoader();
    FILoaderClass = loaderClass;
  }
}

void TDALoader::CreateInternalLoader() {
  const TCRLoaderClass loaderClass = GetInternalLoaderClass();
  if (!loaderClass) throw EAbstractError("DALoader: no provider loader class");
  SetInternalLoader(loaderClass());
}

void TDALoader::SetInternalLoader(TCRLoader* Value) {
  // The same pointer does nothing; a new loader gets the table name and, once options exist, the
  // quote option.
  if (Value == FILoader) return;
  FreeInternalLoader();
  FILoader = Value;
  if (!FILoader) return;
  FILoader->SetTableName(FTableName);
  if (FOptions) FILoader->SetProp(prQuoteNames, FOptions->QuoteNames());
}

void TDALoader::FreeInternalLoader() {
  TCRLoader* loader = FILoader;
  // The pointers are cleared before the loader is freed.
  FILoader = nullptr;
  FILoaderClass = nullptr;
  FreeAndNil(loader);
}

TFieldTypeMapClass TDALoader::GetFieldTypeMapClass() {
  Assert(false, "DALoader: GetFieldTypeMapClass of the base loader");
  return TFieldTypeMap::Instance();
}

TDAColumnClass TDALoader::GetColumnClass() {
  return []() { return new TDAColumn(); };
}

TDALoaderOptions* TDALoader::CreateOptions() { return new TDALoaderOptions(this); }

// ---- table and columns ----------------------------------------------------------------

void TDALoader::SetTableName(const String& Value) {
  if (Value == FTableName) return;
  FTableName = Value;
  if (FILoader) FILoader->SetTableName(Value);
  // Columns follow the table only at run time on a connected loader whose columns the user has not
  // changed; an empty name clears them.
  if (IsLoading() || !FConnection || !FConnection->GetConnected() || FColumns->ChangedByUser()) return;
  if (!Value.empty())
    CreateColumns();
  else
    ClearColumns();
}

void TDALoader::CreateColumns() {
  // CreateColumns needs the provider loader, which BeginConnection makes; EndConnection runs on
  // both paths.
  BeginConnection();
  try {
    FILoader->CreateColumns();
    ReadColumns();
  } catch (...) {
    EndConnection();
    throw;
  }
  EndConnection();
}

void TDALoader::ClearColumns() {
  FColumns->BeginUpdate();
  // Clearing resets the user flag, so the next table name fills the columns again.
  FColumns->FChangedByUser = false;
  FColumns->Clear();
  FColumns->EndUpdate();
}

namespace {

// Runs Fill inside the collection's update bracket with FInCreation set.
template <class F>
void FillColumns(TDAColumns& Columns, bool& InCreation, F Fill) {
  Columns.BeginUpdate();
  // FInCreation keeps these additions from counting as user changes; the flag and update bracket
  // are restored on both paths.
  InCreation = true;
  try {
    Columns.Clear();
    Fill();
  } catch (...) {
    InCreation = false;
    Columns.EndUpdate();
    throw;
  }
  InCreation = false;
  Columns.EndUpdate();
}

}  // namespace

void TDALoader::ReadColumns() {
  FColumns->FChangedByUser = false;
  // Columns read from the table are neither user changes nor made from fields.
  FColumns->FCreatedFromFields = false;
  FillColumns(*FColumns, FColumns->FInCreation, [this] {
    TCRLoaderColumns& loaderColumns = FILoader->Columns();
    for (Integer i = 0; i < loaderColumns.Count(); ++i) ReadColumn(FColumns->AddInCreation(), loaderColumns.Column(i));
  });
}

void TDALoader::CreateColumnsByFields(TFields& Fields) {
  FColumns->FChangedByUser = false;
  // Read-only fields get no column. FCreatedFromFields makes WriteColumns keep the table's own
  // column definitions.
  FColumns->FCreatedFromFields = true;
  FillColumns(*FColumns, FColumns->FInCreation, [&] {
    for (Integer i = 0; i < Integer(Fields.Count()); ++i) {
      TField* field = Fields.Fields(i);
      if (!field->ReadOnly()) CreateColumnByField(field);
    }
  });
}

TDAColumn* TDALoader::CreateColumnByField(TField* Field) {
  TDAColumn* column = FColumns->AddInCreation();
  column->SetName(Field->FieldName());
  column->SetFieldType(Field->DataType());
  return column;
}

void TDALoader::ReadColumn(TDAColumn* Column, TCRLoaderColumn* CRColumn) {
  Column->SetName(CRColumn->FName);
  // The provider's data type becomes a field type through the descendant's field type map.
  Column->SetFieldType(GetFieldTypeMapClass()->GetFieldType(CRColumn->FDataType));
}

void TDALoader::WriteColumn(TDAColumn* Column, TCRLoaderColumn* CRColumn) {
  CRColumn->FName = Column->Name();
  CRColumn->UpdateDataType(GetFieldTypeMapClass()->GetDataType(Column->FieldType(), 0));
}

void TDALoader::WriteColumns() {
  TCRLoaderColumns& loaderColumns = FILoader->Columns();
  const TCRLoaderColumnClass columnClass = FILoader->GetColumnClass();
  // Unless NeedRecreateColumns answers true, the provider list is rebuilt from the columns in
  // their order.
  if (!NeedRecreateColumns()) {
    loaderColumns.Clear();
    for (Integer i = 0; i < FColumns->Count(); ++i) {
      std::unique_ptr<TCRLoaderColumn> column(columnClass());
      WriteColumn(FColumns->Items(i), column.get());
      loaderColumns.Add(column.release());
    }
    return;
  }
  // Otherwise the table's columns are read and matched by name. With own [B, A] and table [A, B,
  // C], B moves to 0 and the trailing C is deleted, leaving [B, A]. A name missing from the table
  // is appended and moved to its place.
  FILoader->CreateColumns();
  for (Integer i = 0; i < FColumns->Count(); ++i) {
    TDAColumn* column = FColumns->Items(i);
    const Integer found = loaderColumns.GetColumnIndexByName(column->Name());
    if (found < 0) {
      std::unique_ptr<TCRLoaderColumn> added(columnClass());
      WriteColumn(column, added.get());
      loaderColumns.Add(added.release());
      loaderColumns.Move(loaderColumns.Count() - 1, i);
      continue;
    }
    // Columns made from fields keep the table's definition; others overwrite its name and type.
    if (!FColumns->FCreatedFromFields) WriteColumn(column, loaderColumns.Column(found));
    if (found != i) loaderColumns.Move(found, i);
  }
  for (Integer i = loaderColumns.Count() - 1; i >= FColumns->Count(); --i) loaderColumns.Delete(i);
}

// ---- values ---------------------------------------------------------------------------

void TDALoader::PutColumnData(Integer Col, Integer Row, const Variant& Value) {
  // The provider loader is made if needed before the value is passed on.
  CheckInternalLoader();
  FILoader->PutColumnData(Col, Row, Value);
}

void TDALoader::PutColumnData(const String& ColName, Integer Row, const Variant& Value) {
  for (Integer i = 0; i < FColumns->Count(); ++i)
    if (AnsiSameText(FColumns->Items(i)->Name(), ColName)) return PutColumnData(i, Row, Value);
  throw Exception(Format("Column %s not found", ColName));
}

void TDALoader::PutData() {
  // An OnPutData handler replaces the default loop entirely.
  if (FOnPutData)
    FOnPutData(this);
  else
    InternalPutData();
}

void TDALoader::InternalPutData() {
  // Without columns no row can end, so nothing is loaded.
  if (!FOnGetColumnData || FColumns->Count() == 0) return;
  // Rows are numbered from 1. End of data at the first column ends cleanly; at a later column the
  // partial row is discarded. With three columns, end at column 2 of row 5 discards row 5.
  bool isEOF = false;
  Variant value;
  for (Integer row = 1; !isEOF; ++row) {
    for (Integer col = 0; col < FColumns->Count(); ++col) {
      value.Clear();
      FOnGetColumnData(this, FColumns->Items(col), row, value, isEOF);
      if (isEOF) {
        if (col > 0) FILoader->DiscardRow();
        break;
      }
      // BeginConnection has already made the provider loader, so this goes to it directly.
      FILoader->PutColumnData(col, row, value);
    }
  }
}

// ---- loading --------------------------------------------------------------------------

namespace {

// Finish on a failure path: the original error is the one the caller sees.
void FinishQuietly(TCRLoader* Loader) {
  try {
    Loader->Finish();
  } catch (...) {
  }
}

}  // namespace

void TDALoader::Load() {
  BeginConnection();
  try {
    // Columns the user or a table name set are written; without any, they are read from the table.
    if (FColumns->Count() > 0)
      WriteColumns();
    else
      CreateColumns();
    try {
      FILoader->Prepare();
      StartWait();
      PutData();
      FILoader->DoLoad();
      CommitData();
    } catch (...) {
      // On failure Finish runs quietly and the wait ends; the outer handler gives the connection
      // back.
      FinishQuietly(FILoader);
      StopWait();
      throw;
    }
    FILoader->Finish();
    StopWait();
  } catch (...) {
    EndConnection();
    throw;
  }
  EndConnection();
}

void TDALoader::LoadFromDataSet(TDataSet* DataSet) {
  BeginConnection();
  // These flags record which steps were taken, so cleanUp undoes only those.
  bool restore = false, waiting = false, prepared = false;
  bool wasActive = false;
  TBookmark bookmark;
  auto cleanUp = [&](bool Failed) {
    if (prepared) {
      if (Failed)
        FinishQuietly(FILoader);
      else
        FILoader->Finish();
    }
    if (waiting) StopWait();
    // On the failure path, an error while restoring the dataset is swallowed so the original error
    // propagates; on success it rethrows after controls are enabled.
    if (restore) {
      try {
        DataSet->SetActive(wasActive);
        if (wasActive && !bookmark.Empty() && DataSet->BookmarkValid(bookmark)) DataSet->GotoBookmark(bookmark);
      } catch (...) {
        DataSet->EnableControls();
        if (!Failed) throw;
        return;
      }
      DataSet->EnableControls();
    }
  };
  try {
    // This check comes after BeginConnection, so a missing dataset still reaches EndConnection.
    if (!DataSet) throw Exception("DataSet must be defined");
    wasActive = DataSet->Active();
    if (wasActive) bookmark = DataSet->GetBookmark();
    DataSet->DisableControls();
    restore = true;
    DataSet->Open();
    DataSet->First();

    TFields& fields = DataSet->Fields();
    const Integer fieldCount = Integer(fields.Count());
    // This maps each field to its column index, or -1 to skip it. Fields [ID read-only, NAME, AGE]
    // with no columns give [-1, 0, 1], the same order as CreateColumnsByFields.
    std::vector<Integer> columnOf(size_t(fieldCount), -1);
    if (FColumns->Count() > 0) {
      for (Integer f = 0; f < fieldCount; ++f) {
        const String& name = fields.Fields(f)->FieldName();
        for (Integer c = 0; c < FColumns->Count(); ++c)
          if (AnsiSameText(FColumns->Items(c)->Name(), name)) {
            columnOf[size_t(f)] = c;
            break;
          }
      }
    } else {
      CreateColumnsByFields(fields);
      Integer next = 0;
      for (Integer f = 0; f < fieldCount; ++f)
        if (!fields.Fields(f)->ReadOnly()) columnOf[size_t(f)] = next++;
    }

    WriteColumns();
    StartWait();
    waiting = true;
    DataSet->First();
    const Integer recordCount = DataSet->RecordCount();
    // prepared is set before Prepare, so a failing Prepare still gets a quiet Finish.
    prepared = true;
    FILoader->Prepare(recordCount);

    auto* daDataSet = dynamic_cast<TCustomDADataSet*>(DataSet);
    for (Integer row = 1; !DataSet->Eof(); ++row) {
      std::byte* recBuf = nullptr;
      // Only a DA dataset yields a record buffer; without one every field goes through its Value.
      if (daDataSet) daDataSet->GetActiveRecBuf(recBuf);
      for (Integer f = 0; f < fieldCount; ++f) {
        const Integer col = columnOf[size_t(f)];
        if (col < 0) continue;
        TField* field = fields.Fields(f);
        TFieldDesc* desc = (daDataSet && recBuf) ? daDataSet->GetFieldDesc(field) : nullptr;
        if (desc && desc->IsBlob()) {
          // The blob object itself: the provider loader takes a reference.
          if (daDataSet->Data->GetNull(desc, recBuf))
            FILoader->PutColumnData(col, row, Null());
          else
            FILoader->PutColumnData(col, row, daDataSet->Data->GetObject(desc, recBuf)->ToVariant());
        } else {
          // This overload checks for a provider loader before each value.
          PutColumnData(col, row, field->Value());
        }
      }
      // An unknown record count (0 or -1) gives no percent.
      if (FOnLoaderProgress && recordCount > 0)
        FOnLoaderProgress(this, Integer(std::nearbyint(double(row) * 100.0 / double(recordCount))));
      // Progress is rounded: with 3 records, rows 1 and 2 report 33 and 67.
      DataSet->Next();
    }

    // The rows are loaded only after all are put, and then the commit is asked for.
    FILoader->DoLoad();
    CommitData();
  } catch (...) {
    cleanUp(true);
    EndConnection();
    throw;
  }
  try {
    // A dataset restore failing on the success path still gives the connection back.
    cleanUp(false);
  } catch (...) {
    EndConnection();
    throw;
  }
  EndConnection();
}

}  // namespace varnoth
