// The dataset service: generator ownership, field preparation after a cursor
// opens, and the unique key list from the "indexcolumns" metadata.
#include "components/DBAccessDataSetService.h"

#include "components/DBAccessConnection.h"
#include "components/DBAccessDataSet.h"
#include "components/DBAccessDataSetOptions.h"
#include "components/DBAccessMetaData.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessTransaction.h"
#include "components/DBAccessUpdater.h"
#include "core/CRXml.h"
#include "platform/Fields.h"
#include "platform/SysUtils.h"
#include "provider/CRProps.h"

namespace varnoth {

namespace {

// Answers null for a field description of any other class, and each caller then skips that field.
TCRFieldDesc* AsCRFieldDesc(TFieldDesc* FieldDesc) { return dynamic_cast<TCRFieldDesc*>(FieldDesc); }

// Follows ParentField links up to the top-level description, so a nested child is judged by the
// column it belongs to.
TFieldDesc* RootParent(TFieldDesc* FieldDesc) {
  while (FieldDesc->ParentField()) FieldDesc = FieldDesc->ParentField();
  return FieldDesc;
}

}  // namespace

// ---- TDASQLGeneratorService ----------------------------------------------------------

void TDASQLGeneratorService::RaiseError(const String& Message) { DatabaseError(Message); }

// Each answer of the generator service forwards to the dataset given by SetDataSet, which
// SetSQLGenerator supplies before the generator is used.
void* TDASQLGeneratorService::GetOldRecBuf() { return FDataSet->GetOldRecBuf(); }

void* TDASQLGeneratorService::GetNewRecBuf() { return FDataSet->GetNewRecBuf(); }

// A description with no TField, or whose TField is not a blob field, counts as unmodified.
bool TDASQLGeneratorService::BlobFieldModified(TCRFieldDesc* FieldDesc) {
  auto* field = dynamic_cast<TBlobField*>(FDataSet->GetField(FieldDesc));
  return field && field->Modified();
}

TObject* TDASQLGeneratorService::GetFieldObject(TCRFieldDesc* FieldDesc) {
  return FDataSet->GetFieldObject(static_cast<TFieldDesc*>(FieldDesc));
}

// The updater's kept query may be a dataset or an SQL component; the command is taken from
// whichever it is, and anything else, or no updater, gives nullptr.
TCRCommand* TDASQLGeneratorService::GetUpdateCommand() {
  TDADataSetUpdater* updater = FDataSet->Updater();
  TComponent* component = updater ? updater->UpdateQuery() : nullptr;
  if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(component)) return dataSet->ICommand();
  if (auto* command = dynamic_cast<TCustomDASQL*>(component)) return command->ICommand();
  return nullptr;
}

String TDASQLGeneratorService::GetDBKeyList(const String& TableName, const String& IndexName) {
  return FDataSet->DataSetService()->GetDBKeyList(TableName, IndexName);
}

bool TDASQLGeneratorService::ParamExists(const String& ParamName) { return FDataSet->FindParam(ParamName) != nullptr; }

String TDASQLGeneratorService::BaseSQL() { return FDataSet->GetBaseSQL(); }

String TDASQLGeneratorService::FinalSQL() { return FDataSet->GetFinalSQL(); }

String TDASQLGeneratorService::FilterSQL() { return FDataSet->FilterSQL(); }

// ---- TDADataSetService: life cycle ---------------------------------------------------

TDADataSetService::TDADataSetService(TMemDataSet* DataSet)
    : TDataSetService(DataSet), FDADataSet(static_cast<TCustomDADataSet*>(DataSet)) {}

// The dataset part of the owner is gone by now (its record set with it):
// nothing here may ask it.
TDADataSetService::~TDADataSetService() {
  // Deleted directly rather than through FreeSQLGenerator, which would reach the record set
  // through the dataset that no longer exists.
  delete FSQLGenerator;
  FSQLGenerator = nullptr;
  // Only a typed view of the updater handed to the base service, so it is cleared here, not
  // deleted.
  FDAUpdater = nullptr;
}

void TDADataSetService::AfterConstruction() {
  TDataSetService::AfterConstruction();
  // The generator is made only after the base service has finished its own after-construction
  // step.
  CreateSQLGenerator();
}

// The component layer's updater, not the record engine's plain one: a
// dataset used as itself (no provider service) must still edit and post.
// Provider services override this to make their own updater class.
void TDADataSetService::CreateDataSetUpdater() { SetDataSetUpdater(new TDADataSetUpdater(this)); }

void TDADataSetService::SetDataSetUpdater(TDataSetUpdater* Value) {
  TDataSetService::SetDataSetUpdater(Value);
  // Null when the updater is not a TDADataSetUpdater; only then is the dataset's check mode not
  // copied across.
  FDAUpdater = dynamic_cast<TDADataSetUpdater*>(Value);
  if (FDAUpdater) FDAUpdater->SetCheckMode(FDADataSet->CheckMode());
}

bool TDADataSetService::SetProp(int Prop, const Variant& Value) {
  // The key sequence lives on the generator, not in the base service; every other property goes to
  // the base.
  if (Prop == prKeySequence) {
    FSQLGenerator->SetKeySequence(VarToStr(Value));
    return true;
  }
  return TDataSetService::SetProp(Prop, Value);
}

bool TDADataSetService::GetProp(int Prop, Variant& Value) {
  if (Prop == prKeySequence) {
    Value = FSQLGenerator->KeySequence();
    return true;
  }
  return TDataSetService::GetProp(Prop, Value);
}

void TDADataSetService::CreateSQLGenerator() { SetSQLGenerator(new TDASQLGenerator(&TDASQLGeneratorService::Create)); }

void TDADataSetService::SetSQLGenerator(TDASQLGenerator* Value) {
  // Setting the current generator again keeps it; a different one frees the old one first.
  if (Value != FSQLGenerator) FreeSQLGenerator();
  FSQLGenerator = Value;
  TCRRecordSet* recordSet = GetIRecordSet();
  // The record set's copy is updated even for null, and a null generator then skips the wiring
  // that follows.
  if (recordSet) recordSet->FSQLGenerator = Value;
  if (!Value) return;
  static_cast<TDASQLGeneratorService*>(Value->Service())->SetDataSet(FDADataSet);
  Value->SetIRecordSet(recordSet);
  Value->SetDesignMode(FDADataSet->HasState(csDesigning));
  Value->SetDMLRefresh(FDADataSet->DMLRefresh());
}

void TDADataSetService::FreeSQLGenerator() {
  if (!FSQLGenerator) return;
  // The record set borrows the generator: it must not keep a freed one.
  TCRRecordSet* recordSet = GetIRecordSet();
  if (recordSet && recordSet->FSQLGenerator == FSQLGenerator) recordSet->FSQLGenerator = nullptr;
  delete FSQLGenerator;
  FSQLGenerator = nullptr;
}

// ---- cursor --------------------------------------------------------------------------

void TDADataSetService::PreInitCursor() {
  // Runs once until ClearFieldDescRefs resets the flag; extended field info is loaded before
  // read-only flags are set, and the base step comes last.
  if (FFieldsExtInited) return;
  if (TCRRecordSet* recordSet = GetIRecordSet()) recordSet->InitExtFieldsInfo();
  SetFieldsReadOnly();
  FFieldsExtInited = true;
  TDataSetService::PreInitCursor();
}

void TDADataSetService::ClearFieldDescRefs() {
  FFieldsExtInited = false;
  if (TCRRecordSet* recordSet = GetIRecordSet()) recordSet->ClearCachedFieldDescs();
}

void TDADataSetService::InitCursor() {
  TCustomDADataSet& ds = *FDADataSet;
  // Options come first: they cache the key fields and apply default expressions before the
  // per-field pass.
  InitFieldsOptions();

  for (int i = 0; i < ds.Fields().Count(); ++i) {
    TField* field = ds.Fields().Fields(i);
    if (field->FieldKind() != fkData) continue;
    TCRFieldDesc* fieldDesc = AsCRFieldDesc(ds.GetFieldDesc(field));
    if (!fieldDesc) continue;
    if (ds.Options().FieldsOrigin()) SetFieldOrigin(field, fieldDesc);
    if (fieldDesc->IsAutoIncrement()) field->SetAutoGenerateValue(arAutoInc);
  }

  // Hidden fields are only changed for default fields: they become invisible and read-only.
  if (ds.DefaultFields())
    for (TField* field : DetectHiddenFields()) {
      field->SetVisible(false);
      field->SetReadOnly(true);
    }

  TCRRecordSet* recordSet = GetIRecordSet();
  if (!recordSet) return;
  // A key generator field is looked for only when the key sequence is non-blank after trimming;
  // its TField stops being required because its value comes through SetKeyGeneratorValue.
  if (FSQLGenerator && !Trim(FSQLGenerator->KeySequence()).empty()) {
    recordSet->DetectKeyGeneratorField();
    if (TCRFieldDesc* keyGenerator = recordSet->KeyGeneratorField())
      if (TField* field = ds.GetField(keyGenerator)) field->SetRequired(false);
  } else {
    // Without a sequence the record set forgets any key generator field it found on an earlier
    // open.
    recordSet->ClearKeyGeneratorField();
  }
}

void TDADataSetService::InitFieldsOptions() {
  TCustomDADataSet& ds = *FDADataSet;
  FIsAnyFieldCanBeModified = false;
  // Stops at the first field that is not read-only.
  for (int i = 0; i < ds.Fields().Count() && !FIsAnyFieldCanBeModified; ++i)
    FIsAnyFieldCanBeModified = !ds.Fields().Fields(i)->ReadOnly();
  TCRRecordSet* recordSet = GetIRecordSet();
  if (recordSet && recordSet->TablesInfo() && recordSet->TablesInfo()->Count() > 0)
    ds.FOldKeyFields = ds.PSGetKeyFields();
  if (ds.Options().DefaultValues()) FillFieldsDefaultValues();
}

void TDADataSetService::SetFieldOrigin(TField* Field, TCRFieldDesc* FieldDesc) {
  if (TCRTableInfo* table = FieldDesc->TableInfo()) {
    // With table info the origin is the normalized table name, a dot and the actual column name,
    // for example a table "dept" and column "id" give "dept.id"; without it, only the column name.
    const String tableName = FDADataSet->GetSQLInfo()->NormalizeName(table->TableName(), false, true);
    Field->SetOrigin(tableName + "." + FieldDesc->ActualName());
  } else {
    Field->SetOrigin(FieldDesc->ActualName());
  }
}

void TDADataSetService::FillFieldsDefaultValues() {
  TCustomDADataSet& ds = *FDADataSet;
  for (int i = 0; i < ds.Fields().Count(); ++i) {
    TField* field = ds.Fields().Fields(i);
    if (field->FieldKind() != fkData) continue;
    if (TCRFieldDesc* fieldDesc = AsCRFieldDesc(ds.GetFieldDesc(field)))
      field->SetDefaultExpression(fieldDesc->FDefaultExpr);
  }
}

void TDADataSetService::SetFieldsReadOnly() {
  // When OldFieldsReadOnly is set and the option is off, nothing changes; otherwise the record set
  // marks its own descriptions.
  if (OldFieldsReadOnly && !FDADataSet->Options().SetFieldsReadOnly()) return;
  if (TCRRecordSet* recordSet = GetIRecordSet()) recordSet->SetFieldsReadOnly();
}

void TDADataSetService::SetFieldsReadOnlyOld() {
  TCustomDADataSet& ds = *FDADataSet;
  // Every data TField is first made read-only; then only fields whose description, or that
  // description's root parent, is a data field of the record set become writable again.
  if (ds.ReadOnly() || !ds.Options().SetFieldsReadOnly()) return;
  TCRRecordSet* recordSet = GetIRecordSet();
  if (!recordSet) return;
  for (int i = 0; i < ds.Fields().Count(); ++i)
    if (ds.Fields().Fields(i)->FieldKind() == fkData) ds.Fields().Fields(i)->SetReadOnly(true);
  // The record set's descriptions are all made writable, so read-only state lives on the TFields
  // alone.
  for (Integer i = 0; i < recordSet->Fields().Count(); ++i) recordSet->Fields().Items(i)->SetReadOnly(false);

  TCRRecordSet::TFieldDescArray dataFields;
  recordSet->GetDataFieldDescs(dataFields);
  auto isDataField = [&](TFieldDesc* FieldDesc) {
    for (TCRFieldDesc* dataField : dataFields)
      if (dataField == FieldDesc) return true;
    return false;
  };
  for (int i = 0; i < ds.Fields().Count(); ++i) {
    TField* field = ds.Fields().Fields(i);
    TFieldDesc* fieldDesc = ds.GetFieldDesc(field);
    if (fieldDesc && (isDataField(fieldDesc) || isDataField(RootParent(fieldDesc)))) field->SetReadOnly(false);
  }
}

void TDADataSetService::InitUpdatingTable() {
  // Read-only flags are set first so that InitFieldsOptions counts writable fields from their
  // final state.
  SetFieldsReadOnlyOld();
  InitFieldsOptions();
}

// ---- answers -------------------------------------------------------------------------

bool TDADataSetService::DetectCanModify() {
  TCustomDADataSet& ds = *FDADataSet;
  // Editing needs a way to write: local updates, cached updates with an OnUpdateRecord handler, or
  // an update object.
  if (ds.ReadOnly() || ds.UniDirectional()) return false;
  return ds.LocalUpdate() || (ds.CachedUpdates() && ds.OnUpdateRecord) || ds.UpdateObject() != nullptr;
}

// Always raises; fetching a following result set is not offered by this service.
bool TDADataSetService::OpenNext() { throw Exception("Operation is not supported by the database"); }

String TDADataSetService::GetDBKeyList(const String& TableName, const String& IndexName) {
  TCustomDADataSet& ds = *FDADataSet;
  String result;
  // The connection is held for the whole metadata query and released on both the normal and the
  // exception path.
  ds.BeginConnection(true);
  try {
    TSQLObjectInfo info;
    ds.GetSQLInfo()->SplitObjectName(TableName, info);
    // A table name with no schema is looked up in the current schema.
    if (info.Schema.empty()) info.Schema = GetCurrentSchema();

    TObjectPtr<TDAMetaData> metaData(new TDAMetaData(nullptr));
    metaData->SetConnection(ds.UsedConnection());
    metaData->SetTransaction(ds.UsedTransaction());
    metaData->SetMetaDataKind("indexcolumns");
    TStringList restrictions;
    restrictions.Add("table_catalog=" + info.Catalog);
    restrictions.Add("table_schema=" + info.Schema);
    restrictions.Add("table_name=" + info.Name);
    restrictions.Add("index_name=" + IndexName);
    restrictions.Add("unique=1");
    metaData->SetRestrictions(restrictions);
    metaData->Open();

    TField* indexName = metaData->FieldByName("INDEX_NAME");
    TField* indexSchema = metaData->FieldByName("INDEX_SCHEMA");
    TField* columnName = metaData->FieldByName("COLUMN_NAME");
    String firstIndex;
    String firstSchema;
    // The columns of the first index only: stop where another one begins.
    for (bool first = true; !metaData->Eof(); metaData->Next(), first = false) {
      const String name = indexName->AsString();
      const String schema = indexSchema->AsString();
      if (first) {
        firstIndex = name;
        firstSchema = schema;
      } else if (name != firstIndex || schema != firstSchema) {
        break;
      }
      if (!result.empty()) result += ";";
      result += columnName->AsString();
    }
  } catch (...) {
    ds.EndConnection();
    throw;
  }
  ds.EndConnection();
  return result;
}

TCRFieldDesc* TDADataSetService::GetIdentityField() const {
  TCRRecordSet* recordSet = GetIRecordSet();
  // Null when the dataset has no record set.
  return recordSet ? recordSet->IdentityField() : nullptr;
}

TCRFieldDesc* TDADataSetService::GetKeyGeneratorField() const {
  TCRRecordSet* recordSet = GetIRecordSet();
  return recordSet ? recordSet->KeyGeneratorField() : nullptr;
}

void TDADataSetService::SetKeyGeneratorValue(const Variant& Value) {
  TCRFieldDesc* keyGenerator = GetKeyGeneratorField();
  // With no key generator field, or no TField for it, the value is dropped without error.
  if (!keyGenerator) return;
  if (TField* field = FDADataSet->GetField(keyGenerator)) field->SetNewValue(Value);
}

void TDADataSetService::WriteFieldXMLAttributeType(TField* Field, TFieldDesc* FieldDesc, const String& Alias,
                                                   XmlTextWriter& Writer) {
  TDataSetService::WriteFieldXMLAttributeType(Field, FieldDesc, Alias, Writer);
  TCRFieldDesc* fieldDesc = AsCRFieldDesc(FieldDesc);
  // The base table attribute is written only for descriptions with table info that has a non-empty
  // table name.
  if (fieldDesc && fieldDesc->TableInfo() && !fieldDesc->TableInfo()->TableName().empty())
    Writer.WriteAttributeString("rs:basetable", fieldDesc->TableInfo()->TableName());
}

// These helpers answer from the owning dataset each time, so they follow its current record set,
// connection and flags.
TCRRecordSet* TDADataSetService::GetIRecordSet() const { return FDADataSet->IRecordSet(); }

TCustomDAConnection* TDADataSetService::UsedConnection() const { return FDADataSet->UsedConnection(); }

bool TDADataSetService::IsDMLRefresh() const { return FDADataSet->DMLRefresh(); }

bool TDADataSetService::IsAutoCommit() const { return FDADataSet->AutoCommit(); }

bool TDADataSetService::IsFetchAll() const { return FDADataSet->FetchAll(); }

// Passes true to the dataset's BeginConnection, as GetDBKeyList does; it is paired with
// EndConnection below.
void TDADataSetService::BeginConnection() { FDADataSet->BeginConnection(true); }

void TDADataSetService::EndConnection() { FDADataSet->EndConnection(); }

}  // namespace varnoth
