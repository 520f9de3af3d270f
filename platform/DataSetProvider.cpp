/*
 * Serves a dataset's rows to a client in slices and applies the client's delta back to that
 * dataset. GetRecords walks the dataset from its current position, and FFetching records whether
 * that position belongs to a fetch already under way. ApplyUpdates maps each changed delta row to
 * an update kind and passes it to ApplyRow. ApplyRow offers the row to the dataset's
 * PSUpdateRecord first, then either edits an in-memory dataset through ApplyToDataSet or runs the
 * statement from GenerateStatement. Both of those paths find the original row through WhereFields,
 * which reads each field's flags through FlagsOf. FDataSet is watched through free notifications,
 * so it is cleared when the dataset goes away.
 */
#include "platform/DataSetProvider.h"

#include <exception>

#include "platform/Fields.h"
#include "platform/Params.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// For any status other than the three change kinds, Changed is false and ApplyUpdates skips the
// row, so the ukModify returned then goes unused.
TUpdateKind KindOf(TUpdateStatus Status, bool& Changed) {
  Changed = true;
  switch (Status) {
    case usModified: return TUpdateKind::ukModify;
    case usInserted: return TUpdateKind::ukInsert;
    case usDeleted: return TUpdateKind::ukDelete;
    default: Changed = false; return TUpdateKind::ukModify;
  }
}

// The client left the field alone: its new value is Unassigned.
bool IsChanged(TField* Field) { return !Field->NewValue().IsEmpty(); }

// The loop relies on ExtractFieldName moving pos past each name it reads; empty names, such as
// those between doubled separators, are dropped.
std::vector<String> SplitNames(const String& Names) {
  std::vector<String> result;
  int pos = 1;
  while (pos <= static_cast<int>(Names.size())) {
    String name = ExtractFieldName(Names, pos);
    if (!name.empty()) result.push_back(std::move(name));
  }
  return result;
}

}  // namespace

TDataSetProvider::TDataSetProvider(TComponent* AOwner) : TComponent(AOwner) {}

// SetDataSet(nullptr) removes the free-notification link, so the dataset keeps no reference to
// this provider once it is destroyed.
TDataSetProvider::~TDataSetProvider() { SetDataSet(nullptr); }

// Setting the same dataset again returns early and keeps the fetch position. A new dataset moves
// the notification link and resets FFetching, so the next GetRecords starts at its first row.
void TDataSetProvider::SetDataSet(TDataSet* Value) {
  if (FDataSet == Value) return;
  if (FDataSet) FDataSet->RemoveFreeNotification(this);
  FDataSet = Value;
  if (FDataSet) FDataSet->FreeNotification(this);
  FFetching = false;
}

void TDataSetProvider::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // Clearing the pointer makes later calls fail on the SNoDataSetProvided checks instead of using
  // a destroyed dataset.
  if (Operation == opRemove && AComponent == FDataSet) FDataSet = nullptr;
}

void TDataSetProvider::SetCommandText(const String& CommandText) {
  // The empty-text check comes first, so empty text passes even without a dataset or the option;
  // after that, a missing dataset is reported before a missing option.
  if (CommandText.empty()) return;
  if (!FDataSet) DatabaseError(SNoDataSetProvided, this);
  if (!(FOptions & poAllowCommandText)) DatabaseError(SCommandTextNotAllowed, this);
  FDataSet->PSSetCommandText(CommandText);
}

String TDataSetProvider::QuoteName(const String& Name) const {
  // A name that already starts with the quote is taken as quoted and returned unchanged.
  if (FQuote.empty() || Name.empty() || Name.compare(0, FQuote.size(), FQuote) == 0) return Name;
  // A qualified name is quoted part by part; a quote inside a part is doubled.
  String result = FQuote;
  // With a quote of ", sch.tab becomes "sch"."tab" and a"b becomes "a""b"; quote doubling applies
  // only to a one-character quote.
  for (char c : Name) {
    if (c == '.') {
      result += FQuote;
      result += '.';
      result += FQuote;
    } else if (FQuote.size() == 1 && c == FQuote[0]) {
      result += FQuote;
      result += FQuote;
    } else {
      result += c;
    }
  }
  result += FQuote;
  return result;
}

// The dataset's own field carries the flags the application set (the delta's
// copy may not); a field the dataset lacks keeps the delta's.
TProviderFlags TDataSetProvider::FlagsOf(TField* DeltaField) const {
  if (FDataSet) {
    // The lookup is by name, so a delta field with no counterpart in the dataset keeps its own
    // flags.
    if (TField* own = FDataSet->FindField(DeltaField->FieldName())) return own->ProviderFlags();
  }
  return DeltaField->ProviderFlags();
}

bool TDataSetProvider::IsKeyField(TField* DeltaField, const std::vector<String>& KeyNames) const {
  for (const String& name : KeyNames) {
    // Names compare without regard to case, so a key list entry of "ID" matches a field named
    // "id".
    if (SameText(name, DeltaField->FieldName())) return true;
  }
  return false;
}

TResolveStatement TDataSetProvider::GenerateStatement(TUpdateKind UpdateKind, TDataSet* Delta) {
  if (!FDataSet) DatabaseError(SNoDataSetProvided, this);
  // The quote is read from the dataset on every call and stored in FQuote, which QuoteName uses
  // for the rest of this statement.
  FQuote = FDataSet->PSGetQuoteChar();
  TResolveStatement st;
  std::vector<TField*> fields;
  for (TField* f : Delta->Fields()) {
    if (f->FieldKind() == fkData) fields.push_back(f);
  }
  const String table = QuoteName(FDataSet->PSGetTableName());

  if (UpdateKind == TUpdateKind::ukInsert) {
    String names, markers;
    for (TField* f : fields) {
      // Only fields flagged pfInUpdate whose new value was assigned take part, so an inserted row
      // leaves the other columns to the database.
      if (!(FlagsOf(f) & pfInUpdate) || !IsChanged(f)) continue;
      if (!names.empty()) {
        names += ", ";
        markers += ", ";
      }
      names += QuoteName(f->FieldName());
      markers += '?';
      // Values are pushed in the same order as the "?" markers, which ApplyRow turns into
      // parameters one by one.
      st.Values.emplace_back(f, f->NewValue());
    }
    st.SQL = "insert into " + table + " (" + names + ") values (" + markers + ")";
    return st;
  }

  if (UpdateKind == TUpdateKind::ukModify) {
    String set;
    for (TField* f : fields) {
      if (!(FlagsOf(f) & pfInUpdate) || !IsChanged(f)) continue;
      if (!set.empty()) set += ", ";
      set += QuoteName(f->FieldName()) + " = ?";
      st.Values.emplace_back(f, f->NewValue());
    }
    // An update with no assigned field yields an empty statement, which ApplyRow treats as nothing
    // to do.
    if (set.empty()) return {};
    st.SQL = "update " + table + " set " + set;
  } else {
    st.SQL = "delete from " + table;
  }

  String where;
  for (TField* f : WhereFields(Delta)) {
    if (!where.empty()) where += " and ";
    const Variant old = f->OldValue();
    // Unassigned is not NULL: "is null" would find some other row.
    if (old.IsEmpty()) DatabaseError(Format(SNoOriginalValue, f->FieldName()), this);
    // A null old value becomes "is null" and adds no value, so Values stays aligned with the
    // markers.
    if (old.IsNull()) {
      where += QuoteName(f->FieldName()) + " is null";
    } else {
      where += QuoteName(f->FieldName()) + " = ?";
      st.Values.emplace_back(f, old);
    }
  }
  // Without a condition the statement would touch every row of the table.
  if (where.empty()) DatabaseError(SNoRowCondition, this);
  // For an update, Values holds the SET values first and then the WHERE values, matching the order
  // of the markers in the text.
  st.SQL += " where " + where;
  return st;
}

std::vector<TField*> TDataSetProvider::WhereFields(TDataSet* Delta) {
  std::vector<TField*> fields;
  for (TField* f : Delta->Fields()) {
    if (f->FieldKind() == fkData) fields.push_back(f);
  }
  // Keys: the fields flagged pfInKey, else the dataset's key field names.
  std::vector<String> keys;
  for (TField* f : fields) {
    // The key list is built from the delta's data fields; the dataset's key names are used only
    // when no field carries pfInKey.
    if (FlagsOf(f) & pfInKey) keys.push_back(f->FieldName());
  }
  if (keys.empty()) keys = SplitNames(FDataSet->PSGetKeyFields());

  std::vector<TField*> result;
  for (TField* f : fields) {
    const TProviderFlags flags = FlagsOf(f);
    // Blob fields never enter the WHERE through pfInWhere, though a key name still selects them.
    const bool inWhere = (flags & pfInWhere) && !f->IsBlob();
    bool use = false;
    // For example, under upWhereChanged with key ID, a row that changed only NAME is found by ID
    // and by NAME's old value.
    switch (FUpdateMode) {
      case upWhereAll: use = inWhere; break;
      case upWhereChanged: use = IsKeyField(f, keys) || (inWhere && IsChanged(f)); break;
      case upWhereKeyOnly: use = IsKeyField(f, keys); break;
    }
    if (use) result.push_back(f);
  }
  return result;
}

// Assumes FDataSet is set; ApplyRow reaches this point without checking it.
bool TDataSetProvider::ResolvesToDataSet() { return !FDataSet->PSIsSQLBased() && FDataSet->PSGetTableName().empty(); }

void TDataSetProvider::ApplyToDataSet(TUpdateKind UpdateKind, TDataSet* Delta) {
  TDataSet& ds = *FDataSet;
  if (!ds.Active()) ds.Open();
  if (UpdateKind != TUpdateKind::ukInsert) {
    std::vector<std::pair<TField*, Variant>> where;
    // Delta fields that the dataset lacks are skipped, so the search uses only columns the dataset
    // can compare.
    for (TField* f : WhereFields(Delta)) {
      TField* own = ds.FindField(f->FieldName());
      if (!own) continue;
      Variant old = f->OldValue();
      if (old.IsEmpty()) DatabaseError(Format(SNoOriginalValue, f->FieldName()), this);
      where.emplace_back(own, std::move(old));
    }
    if (where.empty()) DatabaseError(SNoRowCondition, this);
    // A null old value matches only a null field; any other old value needs a non-null field with
    // the same value.
    auto matches = [&where] {
      for (auto& [field, old] : where) {
        if (old.IsNull() ? !field->IsNull() : (field->IsNull() || !VarSameValue(field->Value(), old))) return false;
      }
      return true;
    };
    bool found = false;
    // The search is a linear scan from the first row and stops on the first match, so rows with
    // identical values resolve to the earliest one.
    for (ds.First(); !ds.Eof(); ds.Next()) {
      if (matches()) {
        found = true;
        break;
      }
    }
    if (!found) DatabaseError(SRecordChangedOrNotFound, this);
    if (UpdateKind == TUpdateKind::ukDelete) {
      // A delete is complete once the matched row is deleted; no field is written.
      ds.Delete();
      return;
    }
    ds.Edit();
  } else {
    ds.Append();
  }
  try {
    for (TField* f : Delta->Fields()) {
      // The same selection as the generated SQL: data fields flagged pfInUpdate whose new value
      // was assigned.
      if (f->FieldKind() != fkData || !(FlagsOf(f) & pfInUpdate) || !IsChanged(f)) continue;
      TField* own = ds.FindField(f->FieldName());
      if (!own) continue;
      const Variant value = f->NewValue();
      if (value.IsNull()) own->Clear();
      else own->SetValue(value);
    }
    ds.Post();
  } catch (...) {
    // Cancel takes the dataset out of edit or append mode before the error propagates, so a failed
    // row leaves no pending record.
    ds.Cancel();
    throw;
  }
}

void TDataSetProvider::ApplyRow(TUpdateKind UpdateKind, TDataSet* Delta) {
  // A true result means the dataset applied the row itself, and no statement is generated.
  if (FDataSet->PSUpdateRecord(UpdateKind, Delta)) return;
  if (ResolvesToDataSet()) {
    ApplyToDataSet(UpdateKind, Delta);
    return;
  }
  TResolveStatement st = GenerateStatement(UpdateKind, Delta);
  if (st.SQL.empty()) return;
  TParams params;
  for (auto& [field, value] : st.Values) {
    TParam* p = params.Add();
    // Each parameter is named after its field; a field can appear twice, once in SET and once in
    // WHERE, in marker order.
    p->SetName(field->FieldName());
    p->SetParamType(ptInput);
    p->AssignFieldValue(field, value);
  }
  const int rows = FDataSet->PSExecuteStatement(st.SQL, &params);
  // For an update or delete, zero affected rows means the WHERE values no longer match any row;
  // inserts are not checked.
  if (rows == 0 && UpdateKind != TUpdateKind::ukInsert) DatabaseError(SRecordChangedOrNotFound, this);
}

int TDataSetProvider::GetRecords(int Count, TGetRecordOptions Options, const std::function<void(TDataSet&)>& Row) {
  // Count must be -1 (all rows), 0 or positive; option bits outside grAllOptions are rejected.
  if (Count < -1) DatabaseError(Format(SInvalidRecordCount, Count), this);
  if (Options & ~grAllOptions) DatabaseError(Format(SInvalidFetchOptions, int(Options)), this);
  if (!FDataSet) DatabaseError(SNoDataSetProvided, this);
  TDataSet& ds = *FDataSet;
  // Only a dataset that is already open is reset; a closed one is simply opened next.
  if ((Options & grReset) && ds.Active()) ds.PSReset();
  if (!ds.Active()) ds.Open();
  // The first fetch starts at the first row wherever the dataset stands.
  if ((Options & grReset) || Count == -1 || !FFetching) ds.First();
  FFetching = true;
  int sent = 0;
  // Count 0 still opens and positions the dataset and marks the fetch as started. With 10 rows and
  // Count 4, successive calls return 4, 4, 2, then 0.
  if (Count == 0) return 0;
  // The current row is the next one to send; Eof once every row went.
  while (!ds.Eof() && (Count < 0 || sent < Count)) {
    Row(ds);
    ++sent;
    ds.Next();
  }
  return sent;
}

TParams* TDataSetProvider::GetParams() {
  if (!FDataSet) DatabaseError(SNoDataSetProvided, this);
  return FDataSet->PSGetParams();
}

void TDataSetProvider::SetParams(TParams* Params) {
  if (!FDataSet) DatabaseError(SNoDataSetProvided, this);
  FDataSet->PSSetParams(Params);
  if (FDataSet->Active()) {
    FDataSet->Close();
    FDataSet->Open();
  }
  FFetching = false;
}

void TDataSetProvider::ApplyUpdates(TDataSet* Delta, int MaxErrors, int& ErrorCount) {
  ErrorCount = 0;
  FErrors.clear();
  // ErrorCount and Errors() are cleared before validation, so a failed call leaves no result from
  // a previous call.
  if (!FDataSet || !Delta) DatabaseError(SNoDataSetProvided, this);

  // The provider ends only a transaction it began itself; a caller's transaction is left open for
  // the caller to finish.
  const bool started = !FDataSet->PSInTransaction();
  if (started) FDataSet->PSStartTransaction();
  // A transaction that runs now and has ended after a row's error was lost
  // with its connection, and the rows applied in it with it.
  const bool inTransaction = FDataSet->PSInTransaction();
  try {
    int recNo = 0;
    for (Delta->First(); !Delta->Eof(); Delta->Next()) {
      // recNo counts every delta row, including skipped ones, so it is the row's position in the
      // delta.
      ++recNo;
      bool changed;
      const TUpdateKind kind = KindOf(Delta->UpdateStatus(), changed);
      if (!changed) continue;
      try {
        ApplyRow(kind, Delta);
      } catch (const std::exception& e) {
        ++ErrorCount;
        FErrors.push_back({recNo, kind, e.what()});
        // Later rows would commit on their own: the whole apply fails.
        if (inTransaction && !FDataSet->PSInTransaction()) throw;
        // MaxErrors 0 stops at the first error, while a negative MaxErrors applies every row
        // regardless of errors.
        if (MaxErrors >= 0 && ErrorCount > MaxErrors) break;
      }
    }
  } catch (...) {
    // Rolls back only a transaction started here, then rethrows to the caller.
    if (started) FDataSet->PSEndTransaction(false);
    throw;
  }
  if (started) FDataSet->PSEndTransaction(MaxErrors < 0 || ErrorCount <= MaxErrors);
}

}  // namespace varnoth
