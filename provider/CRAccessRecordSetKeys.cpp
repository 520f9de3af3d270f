// Which table of a query receives its changes, which columns identify a row,
// which carry data to write, and where each column comes from. The answers
// are cached per open; providers refine them through the virtual steps.
#include <algorithm>

#include "platform/SysUtils.h"
#include "provider/CRAccessRecordSet.h"

namespace varnoth {

namespace {

// Unchecked downcast: every descriptor passed in is taken to be a TCRFieldDesc.
TCRFieldDesc* AsCRField(TFieldDesc* Field) { return static_cast<TCRFieldDesc*>(Field); }

// Follows ParentField links to the outermost field; a field without a parent is returned as it is.
TFieldDesc* TopParent(TFieldDesc* Field) {
  while (Field->ParentField()) Field = Field->ParentField();
  return Field;
}

}  // namespace

// ExtractFieldName advances pos through FieldNames. Each name is normalized through the command's
// SQL info and its descriptor is appended. Unknown names raise only when RaiseError is set;
// otherwise they are dropped, so Fields can be shorter than the list.
void TCRRecordSet::FillFieldDescs(TFieldDescArray& Fields, const String& FieldNames, bool RaiseError) {
  Fields.clear();
  TSQLInfo* info = FCommand->GetSQLInfo();
  Integer pos = 1;
  while (pos <= Integer(FieldNames.size())) {
    const String name = info->NormalizeName(ExtractFieldName(FieldNames, pos), false, true);
    // An empty name, as from a doubled separator, adds nothing.
    if (name.empty()) continue;
    if (TFieldDesc* field = FindField(name)) {
      Fields.push_back(AsCRField(field));
    } else if (RaiseError) {
      throw Exception(Format("Field %s not found", name));
    }
  }
}

// Keys are chosen in priority order: the explicit FKeyFields list, where unknown names raise; else
// the detected identity field alone; else the updating table's key list from the FGetDBKeyList
// hook. When none of these applies, Fields stays empty.
void TCRRecordSet::FillKeyFieldDescs(TFieldDescArray& Fields, bool ForceUseAllFields) {
  (void)ForceUseAllFields;
  Fields.clear();
  if (!FKeyFields.empty()) {
    FillFieldDescs(Fields, FKeyFields, true);
  } else if (FIdentityField) {
    Fields.push_back(FIdentityField);
  } else if (TCRTableInfo* table = GetUpdatingTableInfo()) {
    // The hook is required only when the choice falls through to the database key list.
    Assert(bool(FGetDBKeyList), "CRAccess: no key list hook");
    // Key columns the query does not select are skipped.
    FillFieldDescs(Fields, FGetDBKeyList(table->TableName(), String{}), false);
  }
}

// Collects the writable data columns. A child field stands for its top parent, and lastAdded stops
// a parent whose children follow one another from being added twice. Without ForceUseAllFields,
// only columns whose TableInfo is the updating table are kept, so with no updating table nothing
// is kept.
void TCRRecordSet::FillDataFieldDescs(TFieldDescArray& Result, bool ForceUseAllFields) {
  Result.clear();
  TCRTableInfo* updatingTable = GetUpdatingTableInfo();
  const TFieldDesc* lastAdded = nullptr;
  for (Integer i = 0; i < Fields().Count(); ++i) {
    TFieldDesc* field = Fields().Items(i);
    TFieldDesc* candidate = field;
    if (field->ParentField()) {
      candidate = TopParent(field);
      // Non-updateable children are dropped, and so is a parent that was the last one added.
      if (candidate == lastAdded || !field->Updateable()) continue;
    } else if (!field->Updateable() && field->DataType() != dtTable) {
      continue;
    }
    const auto* cr = AsCRField(candidate);
    const bool isData = candidate->FieldDescKind() == fdkData && !candidate->HasParent();
    // The identity column is written only when the provider reports IdentityFieldIsData.
    const bool identityOk = cr != FIdentityField || IdentityFieldIsData();
    const bool ofTable = ForceUseAllFields || (cr->TableInfo() != nullptr && cr->TableInfo() == updatingTable);
    if (isData && identityOk && !candidate->ReadOnly() && ofTable) {
      Result.push_back(AsCRField(candidate));
      lastAdded = candidate;
    }
  }
}

void TCRRecordSet::GetKeyFieldDescs(TFieldDescArray& Fields, bool ForceUseAllFields) {
  // There are two cache slots. Slot 1 is used only when all fields are forced and
  // CanUseAllKeyFields agrees, so a forced request that the provider refuses shares slot 0 with
  // the normal one.
  const size_t index = ForceUseAllFields && CanUseAllKeyFields() ? 1 : 0;
  // A slot is filled once, until ClearCachedKeyFieldDescs resets its flag; the caller receives a
  // copy of the cached array.
  if (!FKeyFieldDescsIsCached[index]) {
    FillKeyFieldDescs(FCachedKeyFieldDescs[index], index == 1);
    FKeyFieldDescsIsCached[index] = true;
  }
  Fields = FCachedKeyFieldDescs[index];
}

void TCRRecordSet::GetDataFieldDescs(TFieldDescArray& Fields, bool ForceUseAllFields) {
  // Slot 1 holds the forced list and slot 0 the list restricted to the updating table.
  const size_t index = ForceUseAllFields ? 1 : 0;
  if (!FDataFieldDescsIsCached[index]) {
    FillDataFieldDescs(FCachedDataFieldDescs[index], ForceUseAllFields);
    FDataFieldDescsIsCached[index] = true;
  }
  Fields = FCachedDataFieldDescs[index];
}

void TCRRecordSet::GetKeyAndDataFields(TKeyAndDataFields& KeyAndDataFields, bool ForceUseAllFields) {
  GetKeyFieldDescs(KeyAndDataFields.KeyFieldDescs, ForceUseAllFields);
  GetDataFieldDescs(KeyAndDataFields.DataFieldDescs, ForceUseAllFields);
}

void TCRRecordSet::ClearCachedKeyFieldDescs() {
  for (size_t i = 0; i < 2; ++i) {
    FCachedKeyFieldDescs[i].clear();
    FKeyFieldDescsIsCached[i] = false;
  }
}

// Resets every cached answer so that the next request recomputes it. An index of -1 makes
// GetUpdatingTableInfo return null until InitUpdatingTableIdx runs again, and the identity field
// must be detected again.
void TCRRecordSet::ClearCachedFieldDescs() {
  ClearCachedKeyFieldDescs();
  for (size_t i = 0; i < 2; ++i) {
    FCachedDataFieldDescs[i].clear();
    FDataFieldDescsIsCached[i] = false;
  }
  FExtFieldsInfoInited = false;
  FUpdatingTableInfoIdx = -1;
  FIdentityField = nullptr;
}

// Resolves FUpdatingTable to an index into FTablesInfo. An empty name picks the first table.
// Otherwise the lookup tries the full name, then the alias, then the simple name, and an unknown
// name raises. If the statement yielded no tables, a given name is added as an artificial table at
// index 0; with no name and no tables the index is -1.
void TCRRecordSet::InitUpdatingTableIdx() {
  TSQLInfo* info = FCommand->GetSQLInfo();
  const String name = info->NormalizeName(FUpdatingTable, false, false);
  FUpdTableIsArtificial = false;
  if (FTablesInfo && FTablesInfo->Count() > 0) {
    if (name.empty()) {
      FUpdatingTableInfoIdx = 0;
      return;
    }
    auto find = [this](const String& Name) {
      Integer index = FTablesInfo->IndexByName(Name);
      if (index < 0) index = FTablesInfo->IndexByAlias(Name);
      if (index < 0) index = FindTableInfoBySimpleName(Name);
      return index;
    };
    Integer index = find(name);
    // The tables carry only the quotes their names need: a name given in
    // more ("`orders`") is looked up without them.
    if (index < 0) {
      const String bare = info->NormalizeName(FUpdatingTable, true, true);
      // The retry runs only when stripping quotes changed the name.
      if (bare != name) index = find(bare);
    }
    if (index < 0) throw Exception(Format("Wrong UpdatingTable value - table %s is unknown", name));
    FUpdatingTableInfoIdx = index;
  } else if (!name.empty() && FTablesInfo) {
    // The statement named no table (a procedure call, say): the user's table stands in.
    FTablesInfo->Add()->SetTableName(name);
    FUpdatingTableInfoIdx = 0;
    // The artificial flag makes GetExtFieldsInfo ignore column qualifiers and ask the server.
    FUpdTableIsArtificial = true;
  } else {
    FUpdatingTableInfoIdx = -1;
  }
}

TCRTableInfo* TCRRecordSet::GetUpdatingTableInfo() const {
  // Bounds-checked: null when no table is resolved or the list no longer reaches the index.
  if (FUpdatingTableInfoIdx < 0 || !FTablesInfo || FUpdatingTableInfoIdx >= FTablesInfo->Count()) return nullptr;
  return FTablesInfo->Items(FUpdatingTableInfoIdx);
}

// The first auto-increment data field of the updating table becomes the identity field; any later
// ones are ignored.
void TCRRecordSet::DetectIdentityField() {
  FIdentityField = nullptr;
  TCRTableInfo* table = GetUpdatingTableInfo();
  if (!table) return;
  for (Integer i = 0; i < Fields().Count(); ++i) {
    auto* field = AsCRField(Fields().Items(i));
    if (field->FieldDescKind() == fdkData && field->IsAutoIncrement() && field->TableInfo() == table) {
      FIdentityField = field;
      return;
    }
  }
}

// Only the first name in FKeyFields is considered; if it is not found, the generator field stays
// null.
void TCRRecordSet::DetectKeyGeneratorField() {
  FKeyGeneratorField = nullptr;
  if (FKeyFields.empty()) return;
  Integer pos = 1;
  const String name = FCommand->GetSQLInfo()->NormalizeName(ExtractFieldName(FKeyFields, pos), false, true);
  if (TFieldDesc* field = FindField(name)) FKeyGeneratorField = AsCRField(field);
}

// With FSetFieldsReadOnly, columns of other tables, or of no table, become read-only, and
// updating-table columns keep their flag. Otherwise every data column is made writable, and
// columns outside the table lose Required.
void TCRRecordSet::SetFieldsReadOnly() {
  TCRTableInfo* table = GetUpdatingTableInfo();
  for (Integer i = 0; i < Fields().Count(); ++i) {
    auto* field = AsCRField(Fields().Items(i));
    if (field->FieldDescKind() != fdkData) continue;
    const bool ofTable = field->TableInfo() != nullptr && field->TableInfo() == table;
    if (FSetFieldsReadOnly) {
      if (!ofTable) field->SetReadOnly(true);
    } else {
      field->SetReadOnly(false);
      if (!ofTable) field->SetRequired(false);
    }
  }
}

void TCRRecordSet::InitExtFieldsInfo() {
  // Runs once per open. The updating-table index must be set first, because GetExtFieldsInfo and
  // DetectIdentityField both compare TableInfo against it.
  if (FExtFieldsInfoInited) return;
  InitUpdatingTableIdx();
  GetExtFieldsInfo([this](TSQLObjectsInfo& Tables, TCRColumnsInfo& Columns) { RequestFieldsInfo(Tables, Columns); });
  DetectIdentityField();
  FExtFieldsInfoInited = true;
}

// Works out which table each result column comes from. Table names are split into normalized parts
// and the statement's column list is parsed. Qualified columns are matched to a table by alias, or
// by name when the table has no alias. Unqualified columns, or stars over several tables, set
// needServer. Each data field then takes the first unused column whose alias equals its actual
// name.
void TCRRecordSet::GetExtFieldsInfo(const TRequestFieldsInfoProc& RequestFieldsInfo) {
  if (ExtFieldsInfoIsInternal() || !FTablesInfo || FTablesInfo->Count() == 0) return;
  TSQLInfo* info = FCommand->GetSQLInfo();
  const Integer tableCount = FTablesInfo->Count();

  TSQLObjectsInfo tables;
  tables.resize(size_t(tableCount));
  for (Integer i = 0; i < tableCount; ++i) {
    info->SplitObjectName(FTablesInfo->Items(i)->TableName(), tables[size_t(i)]);
    TSQLObjectInfo& t = tables[size_t(i)];
    for (String* part : {&t.Name, &t.Schema, &t.Catalog, &t.DBLink})
      *part = info->NormalizeName(*part, false, true);
  }

  TCRColumnsInfo columns;
  info->ParseColumnsInfo(FCommand->SQL(), &columns);

  bool needServer = FUpdTableIsArtificial;
  Integer starCount = 0;
  Integer firstTable = -1;
  const auto parser = FCommand->GetParserClass()(String{});
  for (Integer c = 0; c < columns.Count(); ++c) {
    TCRColumnInfo* column = columns.Items(c);
    // With an artificial table, qualifiers name nothing in FTablesInfo and are ignored.
    if (!column->Table.empty() && !FUpdTableIsArtificial) {
      const String qualifier = info->NormalizeName(column->Table, false, true);
      for (Integer i = 0; i < tableCount; ++i) {
        TCRTableInfo* table = FTablesInfo->Items(i);
        const String own = table->TableAlias().empty() ? info->NormalizeName(table->TableName(), false, true)
                                                       : info->NormalizeName(table->TableAlias(), false, true);
        // In "FROM orders o", the qualifier "o" matches the alias. With no alias, "orders" matches
        // the split Name even when TableName carries a schema.
        if (SameText(own, qualifier) || (table->TableAlias().empty() && SameText(tables[size_t(i)].Name, qualifier))) {
          column->TableIndex = i;
          break;
        }
      }
    }
    column->Expr = UpperCase(column->Expr);
    if (column->Name == "*") {
      ++starCount;
      // A bare "*", or a second star on a table other than the first, means columns cannot be
      // attributed locally.
      if (column->Table.empty() || (starCount > 1 && column->TableIndex != firstTable)) needServer = true;
      if (starCount == 1)
        firstTable = column->Table.empty() || FUpdTableIsArtificial ? 0 : column->TableIndex;
    } else {
      // An unaliased column is matched by its name, or by its upper-cased expression text when it
      // has no name.
      if (column->Alias.empty()) column->Alias = column->Name.empty() ? column->Expr : column->Name;
      if (parser->IsQuasiColumn(column->Name)) {
        // Quasi-columns, as the parser recognizes them, go to the first table when unqualified,
        // instead of forcing a server request.
        if (column->Table.empty()) column->TableIndex = 0;
      } else if (column->Table.empty() && !column->Name.empty()) {
        needServer = true;
      }
    }
  }

  // The server is asked only when needServer is set and extended info or field origins are wanted,
  // or when default values are wanted.
  const bool serverCounts = needServer && (FExtendedFieldsInfo || FFieldsOrigin);
  if ((serverCounts || FDefaultValues) && RequestFieldsInfo) RequestFieldsInfo(tables, columns);

  const TIdentCase identCase = info->IdentCase();
  for (Integer i = 0; i < Fields().Count(); ++i) {
    auto* field = AsCRField(Fields().Items(i));
    if (field->FieldDescKind() != fdkData) continue;
    bool matched = false;
    for (Integer c = 0; c < columns.Count(); ++c) {
      TCRColumnInfo* column = columns.Items(c);
      if (column->Used) continue;
      // Names compare case-insensitively only when the SQL info reports mixed identifier case.
      const bool same = identCase == icMixed ? SameText(column->Alias, field->ActualName())
                                             : column->Alias == field->ActualName();
      // When server info is used, columns it left without a table are not matched.
      if (!same || (serverCounts && column->TableIndex < 0)) continue;
      matched = true;
      // A nameless column ends the search but is not marked used and assigns no table.
      if (!column->Name.empty()) {
        column->Used = true;
        Integer tableIndex = column->TableIndex;
        // Without server info, unqualified columns belong to table 0.
        if (column->Table.empty() && !serverCounts) tableIndex = 0;
        field->SetTableInfo(tableIndex >= 0 && tableIndex < tableCount ? FTablesInfo->Items(tableIndex) : nullptr);
        // The field's actual name becomes the source column name instead of the alias.
        if (!column->Alias.empty()) field->SetActualName(column->Name);
        field->FDefaultExpr = column->Expr;
      }
      break;
    }
    // A field with no matching column, such as one from a star, goes to the first star's table,
    // but only when attribution was local.
    if (!matched && !serverCounts && firstTable >= 0 && firstTable < tableCount)
      field->SetTableInfo(FTablesInfo->Items(firstTable));
  }
}

}  // namespace varnoth
