// Metadata requests: a kind name and name=value restrictions in, an
// in-memory table with the kind's fixed columns out. The base fixes the
// kinds, their restrictions and columns; providers run the queries.
#include "platform/SysUtils.h"
#include "provider/CRAccessCommand.h"
#include "provider/CRAccessMetaData.h"
#include "provider/CRAccessRecordSet.h"
#include "provider/CRAccessSQLInfo.h"
#include "provider/CRProps.h"

namespace varnoth {

namespace {

// Marked noreturn so that Get* methods and the dispatcher can end with it without returning a
// value.
[[noreturn]] void Unsupported() { throw Exception("Unsupported metadata kind"); }

// Short names keep the field tables below readable.
constexpr Word S = dtString;
constexpr Word I = dtInt32;

}  // namespace

// ---- TDataHelper ----

void TDataHelper::AllocBuffer() {
  // Any earlier buffer is freed first, so a helper holds at most one buffer.
  FreeBuffer();
  FData->AllocRecBuf(FRecBuf);
}

void TDataHelper::FreeBuffer() {
  // Returns early when no buffer is held and nulls the pointer afterwards, so repeated calls and
  // the destructor free a buffer only once.
  if (!FRecBuf) return;
  FData->FreeRecBuf(FRecBuf);
  FRecBuf = nullptr;
}

void TDataHelper::InitRecord() {
  FData->InitRecord(FRecBuf);
  // Complex fields are created only when the store has them.
  if (FData->HasComplexFields()) FData->CreateComplexFields(FRecBuf, true);
}

void TDataHelper::AppendRecord() { FData->AppendRecord(FRecBuf); }

// Fetches into the buffer first, then reports whether a record was read; false means the end was
// reached.
bool TDataHelper::NextRecord() {
  FData->GetNextRecord(FRecBuf);
  return !FData->Eof();
}

Variant TDataHelper::GetFieldValue(Integer Index) {
  Variant value;
  // Field indexes count from 1 while the field list counts from 0, so index 1 reads item 0.
  FData->GetFieldAsVariant(FData->Fields().Items(Index - 1), FRecBuf, value);
  return value;
}

void TDataHelper::SetFieldValue(Integer Index, const Variant& Value) {
  FData->PutFieldAsVariant(FData->Fields().Items(Index - 1), FRecBuf, Value);
}

// ---- TCRMetaData ----

void TCRMetaData::AfterConstruction() {
  FMemData = new TMemData();
  // With auto-init off, CreateFields calls InitFields itself once the fields are defined.
  FMemData->SetAutoInitFields(false);
  // CreateRecordSet is pure virtual, so it can only be dispatched here, after construction has
  // finished.
  FRecordSet = CreateRecordSet();
  FRecordSet->DataTypeMap()->Enabled = false;
  FRecordSet->SetProp(prFetchAll, true);
  FRecordSet->SetProp(prFlatBuffers, false);
  // One helper writes rows into the result table and the other reads query rows; CopyRecord moves
  // values from the second to the first.
  FMemDataHelper = new TDataHelper(FMemData);
  FRecordSetHelper = new TDataHelper(FRecordSet);
}

TCRMetaData::~TCRMetaData() {
  // The helpers go first because their destructors free record buffers through the stores deleted
  // below.
  delete FMemDataHelper;
  delete FRecordSetHelper;
  FreeAndNil(FRecordSet);
  delete FMemData;
}

TData* TCRMetaData::GetMetaData(TCRConnection* Connection, TCRTransaction* Transaction, const String& Kind,
                                TStrings& Restrictions) {
  // Both are set on each call, so one metadata object can serve different connections.
  FRecordSet->SetConnection(Connection);
  FRecordSet->SetTransaction(Transaction);
  // The kind is trimmed and lower-cased, so " Tables " dispatches as "tables".
  return InternalGetMetaData(LowerCase(Trim(Kind)), Restrictions);
}

TData* TCRMetaData::InternalGetMetaData(const String& Kind, TStrings& Restrictions) {
  // An empty kind lists the kinds. Any kind not matched below throws "Unsupported metadata kind".
  if (Kind.empty() || Kind == "metadatakinds") return GetMetaDataKinds();
  if (Kind == "restrictions") return GetRestrictions(Restrictions);
  if (Kind == "tables") return GetTables(Restrictions);
  if (Kind == "columns") return GetColumns(Restrictions);
  if (Kind == "procedures") return GetProcedures(Restrictions);
  if (Kind == "procedureparameters") return GetProcedureParameters(Restrictions);
  if (Kind == "indexes") return GetIndexes(Restrictions);
  if (Kind == "indexcolumns") return GetIndexColumns(Restrictions);
  if (Kind == "constraints") return GetConstraints(Restrictions);
  if (Kind == "constraintcolumns") return GetConstraintColumns(Restrictions);
  if (Kind == "databases") return GetDatabases(Restrictions);
  if (Kind == "datatypes") return GetDataTypes(Restrictions);
  if (Kind == "users") return GetUsers(Restrictions);
  if (Kind == "roles") return GetRoles(Restrictions);
  if (Kind == "userdefinedtypes") return GetUDTs(Restrictions);
  if (Kind == "packages") return GetPackages(Restrictions);
  // Unsupported never returns, so no return statement follows.
  Unsupported();
}

void TCRMetaData::AddField(const String& Name, Word DataType, Integer Length) {
  // The description comes from the record set when there is one, so it is of the provider's field
  // class. Either way it is added to the result table.
  TFieldDesc* field = (FRecordSet ? static_cast<TData*>(FRecordSet) : FMemData)->CreateFieldDesc();
  field->SetName(Name);
  field->SetActualName(Name);
  field->SetDataType(DataType);
  Integer size;
  // For example, a dtString of length 100 gets size 101 and a dtWideString of 100 gets 202.
  // Integers get their width, and any other type, such as dtMemo, gets 8.
  switch (DataType) {
    case dtString: size = Length + 1; break;
    case dtWideString: size = Length * 2 + 2; break;
    case dtInt8:
    case dtUInt8:
    case dtBoolean: size = 1; break;
    case dtInt16:
    case dtUInt16: size = 2; break;
    case dtInt32: size = 4; break;
    default: size = 8;
  }
  field->SetSize(size);
  // The -1 default used for numeric fields leaves the length unset.
  if (Length > 0) field->SetLength(Word(Length));
  // Field numbers count from 1, so the first field added to an empty table gets 1.
  field->SetFieldNo(Word(FMemData->Fields().Count() + 1));
  FMemData->Fields().Add(field);
}

void TCRMetaData::CreateFields(std::initializer_list<TFieldSpec> Fields) {
  // The table is closed before its field list is replaced; InitFields is needed because auto-init
  // is off.
  FMemData->Close();
  FMemData->ClearFields();
  for (const TFieldSpec& spec : Fields) AddField(spec.Name, spec.DataType, spec.Length);
  FMemData->InitFields();
}

void TCRMetaData::CreateMetaDataKindsFields() { CreateFields({{"METADATA_NAME", S, 50}}); }

void TCRMetaData::CreateRestrictionsFields() {
  CreateFields({{"METADATA_NAME", S, 50}, {"RESTRICTION_NAME", S, 50}});
}

void TCRMetaData::CreateTablesFields() {
  CreateFields({{"TABLE_CATALOG", S, 100}, {"TABLE_SCHEMA", S, 100}, {"TABLE_NAME", S, 100}, {"TABLE_TYPE", S, 50}});
}

void TCRMetaData::CreateColumnsFields() {
  CreateFields({{"TABLE_CATALOG", S, 100},
                {"TABLE_SCHEMA", S, 100},
                {"TABLE_NAME", S, 100},
                {"COLUMN_NAME", S, 100},
                {"POSITION", I, -1},
                {"DATA_TYPE", S, 50},
                {"DATA_LENGTH", I, -1},
                {"DATA_PRECISION", I, -1},
                {"DATA_SCALE", I, -1},
                {"NULLABLE", I, -1},
                {"DEFAULT_VALUE", dtMemo, -1}});
}

void TCRMetaData::CreateProceduresFields() {
  CreateFields({{"PROCEDURE_CATALOG", S, 100},
                {"PROCEDURE_SCHEMA", S, 100},
                {"PROCEDURE_NAME", S, 100},
                {"PROCEDURE_TYPE", S, 50}});
}

void TCRMetaData::CreateProcedureParametersFields() {
  CreateFields({{"PROCEDURE_CATALOG", S, 100},
                {"PROCEDURE_SCHEMA", S, 100},
                {"PROCEDURE_NAME", S, 100},
                {"PARAMETER_NAME", S, 100},
                {"POSITION", I, -1},
                {"DIRECTION", S, 10},
                {"DATA_TYPE", S, 50},
                {"DATA_LENGTH", I, -1},
                {"DATA_PRECISION", I, -1},
                {"DATA_SCALE", I, -1}});
}

void TCRMetaData::CreateIndexesFields() {
  CreateFields({{"TABLE_CATALOG", S, 100},
                {"TABLE_SCHEMA", S, 100},
                {"TABLE_NAME", S, 100},
                {"INDEX_CATALOG", S, 100},
                {"INDEX_SCHEMA", S, 100},
                {"INDEX_NAME", S, 100},
                {"UNIQUE", I, -1}});
}

void TCRMetaData::CreateIndexColumnsFields() {
  CreateFields({{"TABLE_CATALOG", S, 100},
                {"TABLE_SCHEMA", S, 100},
                {"TABLE_NAME", S, 100},
                {"INDEX_CATALOG", S, 100},
                {"INDEX_SCHEMA", S, 100},
                {"INDEX_NAME", S, 100},
                {"COLUMN_NAME", S, 100},
                {"COLUMN_POSITION", I, -1},
                {"SORT_ORDER", S, 4}});
}

void TCRMetaData::CreateConstraintsFields() {
  CreateFields({{"TABLE_CATALOG", S, 100},
                {"TABLE_SCHEMA", S, 100},
                {"TABLE_NAME", S, 100},
                {"CONSTRAINT_NAME", S, 100},
                {"CONSTRAINT_TYPE", S, 100},
                {"INDEX_CATALOG", S, 100},
                {"INDEX_SCHEMA", S, 100},
                {"INDEX_NAME", S, 100}});
}

void TCRMetaData::CreateConstraintColumnsFields() {
  CreateFields({{"TABLE_CATALOG", S, 100},
                {"TABLE_SCHEMA", S, 100},
                {"TABLE_NAME", S, 100},
                {"CONSTRAINT_NAME", S, 100},
                {"COLUMN_NAME", S, 100},
                {"COLUMN_POSITION", I, -1}});
}

void TCRMetaData::CreateDatabasesFields() { CreateFields({{"DATABASE_NAME", S, 100}}); }

void TCRMetaData::InternalGetMetaDataKindsList(TStringList& List) {
  // Sorting is off while adding and turned on afterwards in case-insensitive order, so the list
  // ends sorted, with "Columns" before "ConstraintColumns". The dispatcher accepts more kinds than
  // are listed here, such as databases.
  List.SetSorted(false);
  List.Clear();
  for (const char* kind : {"MetaDataKinds", "Restrictions", "Tables", "Columns", "Procedures", "ProcedureParameters",
                           "Indexes", "IndexColumns", "Constraints", "ConstraintColumns"})
    List.Add(kind);
  List.SetCaseSensitive(false);
  List.SetSorted(true);
}

void TCRMetaData::InternalGetRestrictionsList(TStringList& List, const String& Kind) {
  // The kind is lower-cased here, so the mixed-case names from the kinds list match. A kind not
  // listed below, including "metadatakinds", leaves the list empty.
  List.Clear();
  const String kind = LowerCase(Kind);
  auto add = [&List](std::initializer_list<const char*> names) {
    for (const char* name : names) List.Add(name);
  };
  if (kind == "restrictions")
    add({"METADATA_NAME"});
  else if (kind == "tables")
    add({"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"});
  else if (kind == "columns")
    add({"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME"});
  else if (kind == "procedures")
    add({"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"});
  else if (kind == "procedureparameters")
    add({"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME"});
  else if (kind == "indexes" || kind == "indexcolumns")
    add({"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME"});
  else if (kind == "constraints")
    add({"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"});
  else if (kind == "constraintcolumns")
    add({"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"});
}

// Each listed kind becomes one row of the single METADATA_NAME column, in sorted order. The result
// is FMemData itself, rewound; the next request clears and rebuilds it.
TData* TCRMetaData::GetMetaDataKinds() {
  TStringList kinds;
  InternalGetMetaDataKindsList(kinds);
  CreateMetaDataKindsFields();
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
  for (int i = 0; i < kinds.Count(); ++i) {
    FMemDataHelper->InitRecord();
    FMemDataHelper->SetFieldValue(1, kinds.Get(i));
    FMemDataHelper->AppendRecord();
  }
  FMemData->SetToBegin();
  return FMemData;
}

TData* TCRMetaData::GetRestrictions(TStrings& Restrictions) {
  // The kind comes from the METAINFO_NAME restriction, trimmed and lower-cased.
  const String kind = LowerCase(Trim(Restrictions.Values("METAINFO_NAME")));
  CreateRestrictionsFields();
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
  TStringList names;
  // Writes one row per restriction name, with METADATA_NAME holding the kind exactly as passed in.
  auto addRows = [&](const String& listed) {
    InternalGetRestrictionsList(names, listed);
    for (int i = 0; i < names.Count(); ++i) {
      FMemDataHelper->InitRecord();
      FMemDataHelper->SetFieldValue(1, listed);
      FMemDataHelper->SetFieldValue(2, names.Get(i));
      FMemDataHelper->AppendRecord();
    }
  };
  // Given a kind such as METAINFO_NAME=" Tables", the result has four rows that all read "tables".
  // With no kind, every listed kind adds its rows under its mixed-case name.
  if (!kind.empty()) {
    addRows(kind);
  } else {
    TStringList kinds;
    InternalGetMetaDataKindsList(kinds);
    for (int i = 0; i < kinds.Count(); ++i) addRows(kinds.Get(i));
  }
  // Rewinds so the caller reads from the first row.
  FMemData->SetToBegin();
  return FMemData;
}

// These kinds are dispatched but not supported by the base; each throws unless a subclass
// overrides it.
TData* TCRMetaData::GetConstraintColumns(TStrings&) { Unsupported(); }
TData* TCRMetaData::GetDatabases(TStrings&) { Unsupported(); }
TData* TCRMetaData::GetDataTypes(TStrings&) { Unsupported(); }
TData* TCRMetaData::GetUsers(TStrings&) { Unsupported(); }
TData* TCRMetaData::GetRoles(TStrings&) { Unsupported(); }
TData* TCRMetaData::GetUDTs(TStrings&) { Unsupported(); }
TData* TCRMetaData::GetPackages(TStrings&) { Unsupported(); }

// Clears the caller's list and copies the kinds into it in sorted order.
void TCRMetaData::GetMetaDataKindsList(TStrings& List) {
  TStringList kinds;
  InternalGetMetaDataKindsList(kinds);
  List.Clear();
  for (int i = 0; i < kinds.Count(); ++i) List.Add(kinds.Get(i));
}

// The kind is trimmed and lower-cased; an unknown kind yields an empty list.
void TCRMetaData::GetRestrictionsList(TStrings& List, const String& Kind) {
  TStringList names;
  InternalGetRestrictionsList(names, LowerCase(Trim(Kind)));
  List.Clear();
  for (int i = 0; i < names.Count(); ++i) List.Add(names.Get(i));
}

void TCRMetaData::CopyRecord(const std::vector<Integer>& SourceIndices, const std::vector<Integer>& DestIndices) {
  // Unequal lists would read past the shorter one.
  Assert(SourceIndices.size() == DestIndices.size(), "CRAccess: field lists of unequal length");
  // Position i pairs field SourceIndices[i] of the current query record with field DestIndices[i]
  // of the result buffer; both count from 1.
  for (size_t i = 0; i < SourceIndices.size(); ++i)
    FMemDataHelper->SetFieldValue(DestIndices[i], FRecordSetHelper->GetFieldValue(SourceIndices[i]));
}

// For example, "table, view,TABLE," gives TABLE and VIEW. Items are trimmed and upper-cased, blank
// items are dropped, and the sorted list ignores duplicates.
void TCRMetaData::ParseTypes(const String& ObjectTypes, TStringList& TypesList) {
  TypesList.Clear();
  TypesList.SetDuplicates(dupIgnore);
  TypesList.SetSorted(true);
  size_t start = 0;
  // The <= test lets the last segment run even when it is empty; end + 1 then passes the size and
  // the loop ends.
  while (start <= ObjectTypes.size()) {
    size_t end = ObjectTypes.find(',', start);
    if (end == String::npos) end = ObjectTypes.size();
    const String item = AnsiUpperCase(Trim(ObjectTypes.substr(start, end - start)));
    if (!item.empty()) TypesList.Add(item);
    start = end + 1;
  }
  // An empty or all-blank input yields one empty item, so callers still loop once.
  if (TypesList.Count() == 0) TypesList.Add("");
}

void TCRMetaData::AddWhere(String& WhereClause, const String& Name, const String& Value, bool AddEmpty) {
  // Without AddEmpty, an empty value adds nothing.
  if (!AddEmpty && Value.empty()) return;
  TCRCommand* command = FRecordSet ? FRecordSet->GetCommand() : nullptr;
  // The value is normalised by the rules of the record set's command when there is one, otherwise
  // by the default rules.
  TSQLInfo* info = command ? command->GetSQLInfo() : DefaultSQLInfo();
  const String value = info->NormalizeName(Value, false, true);
  // A value that normalises to nothing is also skipped, unless AddEmpty is set.
  if (!AddEmpty && value.empty()) return;
  // Conditions are joined with AND.
  if (!WhereClause.empty()) WhereClause += " AND ";
  // The test uses the raw value. An empty value with AddEmpty gives "Name IS NULL". Otherwise the
  // condition is the name, then FOperator, then the normalised value as a string constant.
  if (!Value.empty())
    WhereClause += Name + " " + FOperator + " " + TSQLInfo::ToStringConst(value);
  else
    WhereClause += Name + " IS NULL";
}

}  // namespace varnoth
