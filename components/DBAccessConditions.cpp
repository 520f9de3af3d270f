// Where conditions and the encryption settings of a dataset.
#include "components/DBAccessConditions.h"

#include "components/DBAccessConnection.h"
#include "components/DBAccessDataSet.h"
#include "components/DBAccessDataSetOptions.h"
#include "components/DBAccessTransaction.h"
#include "core/CRParser.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"
#include "provider/CRAccess.h"
#include "provider/CREncryption.h"
#include "provider/CRProps.h"

namespace varnoth {

// ---- TDACondition --------------------------------------------------------------------

TDAConditions* TDACondition::Conditions() const { return static_cast<TDAConditions*>(Collection()); }

// An equal value returns early, so nothing is re-applied; the collection may be null for an item
// that is not in a list.
void TDACondition::SetValue(const String& Value) {
  if (FValue == Value) return;
  FValue = Value;
  if (TDAConditions* list = Conditions()) list->Reapply();
}

void TDACondition::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  if (TDAConditions* list = Conditions()) list->Reapply();
}

void TDACondition::AssignTo(TCollectionItem* Dest) const {
  auto* dest = dynamic_cast<TDACondition*>(Dest);
  // A destination of any other kind is left to the base class.
  if (!dest) return TCollectionItem::AssignTo(Dest);
  // Straight into the fields: a copy never applies the conditions.
  dest->FName = FName;
  dest->FValue = FValue;
  dest->FEnabled = FEnabled;
}

// ---- TDAConditions -------------------------------------------------------------------

TDAConditions::TDAConditions(TCustomDADataSet* Owner)
    : TCollection(Owner, [] { return static_cast<TCollectionItem*>(new TDACondition()); }), FOwner(Owner) {}

// An existing item keeps its place in the list; an empty name never matches, because IndexOf
// returns -1, so Add("", v) always creates a new item.
TDACondition* TDAConditions::Add(const String& Name, const String& Value, bool Enabled) {
  TDACondition* item = Find(Name);
  if (!item) {
    item = static_cast<TDACondition*>(TCollection::Add());
    item->FName = Name;
  }
  item->FValue = Value;
  item->FEnabled = Enabled;
  // The fields are written directly above, so this single Reapply is the only place the change
  // reaches the SQL.
  Reapply();
  return item;
}

TDACondition* TDAConditions::Add(const String& Value, bool Enabled) {
  auto* item = static_cast<TDACondition*>(TCollection::Add());
  item->FValue = Value;
  item->FEnabled = Enabled;
  Reapply();
  return item;
}

void TDAConditions::Delete(Integer Index) {
  TCollection::Delete(Index);
  Reapply();
}

void TDAConditions::Remove(const String& Name) { Delete(IndexOf(Name)); }

void TDAConditions::Clear() {
  TCollection::Clear();
  Reapply();
}

Integer TDAConditions::IndexOf(const String& Name) const {
  // Unnamed conditions therefore cannot be found by name, only by index.
  if (Name.empty()) return -1;
  for (Integer i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name(), Name)) return i;
  return -1;
}

TDACondition* TDAConditions::Find(const String& Name) const {
  const Integer index = IndexOf(Name);
  return index >= 0 ? Items(index) : nullptr;
}

TDACondition* TDAConditions::Get(const String& Name) const {
  TDACondition* item = Find(Name);
  if (!item) throw Exception(Format("Condition %s not found", Name));
  return item;
}

String TDAConditions::GetWhereSQL() const {
  // Carriage returns alone: the text is compared with the applied one and
  // must not change with the platform's line breaks.
  String result;
  for (Integer i = 0; i < Count(); ++i) {
    const TDACondition* item = Items(i);
    // Disabled conditions and empty values add nothing.
    if (!item->Enabled() || item->Value().empty()) continue;
    result += "(";
    result += item->Value();
    result += ")\rAND\r";
  }
  // Each kept condition ends with "\rAND\r", which is 5 characters, so trimming the last 5 leaves,
  // for two conditions, "(a=1)\rAND\r(b=2)"; with no kept condition the result stays empty.
  if (!result.empty()) result.resize(result.size() - 5);
  return result;
}

void TDAConditions::Enable() {
  const String where = GetWhereSQL();
  // The SQL is rebuilt only when the list was off or the WHERE text differs from the one last
  // applied; otherwise only the flag is set.
  if (!FEnabled || where != FCurrentEnabledText) {
    FCurrentEnabledText = where;
    const bool wasActive = FOwner->Active();
    // The first apply saves the current text as the base; later applies go back to that base
    // first, so conditions never pile up on a WHERE added earlier.
    if (!FBaseSQL.empty())
      RestoreBaseSQL();
    else
      FBaseSQL = FOwner->SQL().Text();
    try {
      if (!where.empty()) FOwner->AddWhere(where);
    } catch (...) {
      // A condition the SQL cannot take (the new text is set before it is
      // parsed) leaves the list off and the dataset's text as it was.
      try {
        RestoreBaseSQL();
      } catch (...) {
      }
      // Clearing the base means the next Enable records the restored text as a fresh base.
      FBaseSQL.clear();
      FCurrentEnabledText.clear();
      FEnabled = false;
      throw;
    }
    // The dataset is reopened only if it was open before and the text change closed it.
    if (wasActive && !FOwner->Active()) FOwner->Open();
  }
  FEnabled = true;
}

void TDAConditions::Disable() {
  if (!FEnabled) return;
  const bool wasActive = FOwner->Active();
  // The base must be restored before it is cleared below.
  RestoreBaseSQL();
  FBaseSQL.clear();
  FCurrentEnabledText.clear();
  FEnabled = false;
  if (wasActive && !FOwner->Active()) FOwner->Open();
}

void TDAConditions::Reapply() {
  // While the list is off, changes to items only update their fields and take effect at the next
  // Enable.
  if (FEnabled) Enable();
}

void TDAConditions::RestoreBaseSQL() {
  // The text is compared first, so an unchanged text is not assigned again.
  if (FOwner->SQL().Text() != FBaseSQL) FOwner->SQL().SetText(FBaseSQL);
}

// Disabled and unnamed conditions are listed too; an unnamed one appears as "=value", and the
// Enabled flag is not written.
String TDAConditions::GetText() const {
  String result;
  for (Integer i = 0; i < Count(); ++i) {
    const TDACondition* item = Items(i);
    result += item->Name();
    result += "=";
    result += item->Value();
    result += "\r\n";
  }
  return result;
}

void TDAConditions::SetText(const String& Value) {
  BeginUpdate();
  try {
    // TCollection::Clear is used rather than Clear so that nothing is applied while the lines are
    // parsed; Reapply runs once at the end.
    TCollection::Clear();
    TStringList lines;
    lines.SetText(Value);
    TParser parser("");
    for (int i = 0; i < lines.Count(); ++i) {
      const String line = lines.Get(i);
      parser.SetText(line);
      // The first "=" outside quoted strings and comments splits the line.
      Integer code;
      do code = parser.GetNextToken();
      while (code != lcEnd && code != lxEqual);
      // A line with no "=" outside quotes and comments, such as a blank one, is skipped.
      if (code != lxEqual) continue;
      // sign is the zero-based index of the "=": "id=5" gives the name "id" and the value "5".
      // Neither side is trimmed, so "id = 5" gives "id " and " 5".
      const size_t sign = size_t(parser.CurrPos()) - 1;
      auto* item = static_cast<TDACondition*>(TCollection::Add());
      item->FName = line.substr(0, sign);
      item->FValue = line.substr(sign + 1);
      item->FEnabled = true;
    }
  } catch (...) {
    // EndUpdate is also reached on failure, so the collection is not left inside an update.
    EndUpdate();
    throw;
  }
  EndUpdate();
  Reapply();
}

// The fields are copied directly, and the items are replaced through TCollection::Clear and item
// AssignTo, so the destination's SQL is never rewritten.
void TDAConditions::AssignTo(TDAConditions* Dest) const {
  Dest->FBaseSQL = FBaseSQL;
  Dest->FEnabled = FEnabled;
  Dest->FCurrentEnabledText = FCurrentEnabledText;
  Dest->TCollection::Clear();
  for (Integer i = 0; i < Count(); ++i) {
    auto* item = static_cast<TDACondition*>(Dest->TCollection::Add());
    Items(i)->AssignTo(item);
  }
}

// ---- TDAEncryption -------------------------------------------------------------------

TDAEncryption::TDAEncryption(TCustomDADataSet* Owner) : FOwner(Owner) {}

void TDAEncryption::SetEncryptor(TCREncryptor* Value) {
  if (FEncryptor == Value) return;
  // Free notification moves from the old encryptor to the new one, so the owner is told only about
  // the encryptor it holds.
  if (FEncryptor) FEncryptor->RemoveFreeNotification(FOwner);
  FOwner->Disconnect(true);
  FEncryptor = Value;
  if (FEncryptor) FEncryptor->FreeNotification(FOwner);
  if (TCRRecordSet* recordSet = FOwner->IRecordSet()) recordSet->SetEncryptor(FEncryptor);
}

void TDAEncryption::SetFields(const String& Value) {
  if (FFields == Value) return;
  // The field list may change only while the dataset is closed.
  FOwner->CheckInactive();
  FFields = Value;
  if (TCRRecordSet* recordSet = FOwner->IRecordSet()) recordSet->SetProp(prEncryptedFields, Variant(FFields));
}

bool TDAEncryption::IsFieldEncrypted(TFieldDesc* FieldDesc) const {
  std::byte* recBuf = nullptr;
  // With no field, or no active record buffer, the answer is false.
  if (!FieldDesc || !FOwner->GetActiveRecBuf(recBuf)) return false;
  TCRRecordSet* recordSet = FOwner->IRecordSet();
  return recordSet && recordSet->GetEncrypted(FieldDesc, recBuf);
}

bool TDAEncryption::IsFieldEncrypted(const String& FieldName) const {
  TCRRecordSet* recordSet = FOwner->IRecordSet();
  if (!recordSet) return false;
  return IsFieldEncrypted(recordSet->FindField(FieldName));
}

bool TDAEncryption::IsFieldEncrypted(Integer FieldNo) const {
  TCRRecordSet* recordSet = FOwner->IRecordSet();
  if (!recordSet) return false;
  return IsFieldEncrypted(FOwner->GetFieldDesc(FieldNo));
}

void TDAEncryption::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TDAEncryption*>(Dest);
  if (!dest) return TPersistent::AssignTo(Dest);
  dest->SetEncryptor(FEncryptor);
  dest->SetFields(FFields);
}

void TDAEncryption::EncryptDataSet(bool AutoCommitExplicitTransaction) {
  TCustomDADataSet& ds = *FOwner;
  ds.CheckActive();
  // Every precondition raises before any state is changed, so a refusal needs no restore.
  if (ds.State() != dsBrowse) DatabaseError(Format("DataSet must be in the %s state", "dsBrowse"), &ds);
  if (ds.CachedUpdates() && ds.UpdatesPending()) DatabaseError("DataSet must not have pending updates", &ds);
  if (!FEncryptor) DatabaseError("Encryptor is not defined", &ds);
  if (FFields.empty()) DatabaseError("Fields for encryption are not defined", &ds);

  const TBookmark bookmark = ds.GetBookmark();
  ds.DisableControls();
  const bool oldUpdateAllFields = ds.Options().UpdateAllFields();
  ds.Options().SetUpdateAllFields(true);
  TDATransaction* transaction = ds.UsedUpdateTransaction();
  const bool implicitStart = !transaction->Active();
  const bool multiple = ds.UsedConnection()->IsMultipleTransactionsSupported();
  // The restore lambda runs on both paths: the option goes back, the cursor returns to the saved
  // bookmark if it is still valid, and the controls are enabled again.
  auto restore = [&] {
    ds.Options().SetUpdateAllFields(oldUpdateAllFields);
    if (ds.Active() && ds.BookmarkValid(bookmark)) ds.GotoBookmark(bookmark);
    ds.EnableControls();
  };
  try {
    if (implicitStart) transaction->StartTransaction();
    ds.First();
    while (!ds.Eof()) {
      ds.Edit();
      for (int i = 0; i < ds.FieldCount(); ++i) {
        TField* field = ds.Fields().Fields(i);
        // Each field that can be modified is assigned its own value, so the Post writes it again.
        if (field->CanModify()) field->SetValue(field->Value());
      }
      ds.Post();
      ds.Next();
    }
    if (ds.CachedUpdates()) ds.ApplyUpdates();
    // An explicit transaction that the caller started is committed only on request; otherwise it
    // is left open.
    if (implicitStart || AutoCommitExplicitTransaction) {
      if (multiple)
        transaction->DoCommitRetaining();
      else
        transaction->Commit();
      if (ds.CachedUpdates()) ds.CommitUpdates();
    }
  } catch (...) {
    // A pending edit is cancelled before the cached updates and the transaction are undone.
    if (ds.State() == dsEdit) ds.Cancel();
    if (ds.CachedUpdates()) ds.CancelUpdates();
    // A full rollback happens when the connection does not support multiple transactions or this
    // routine started the transaction; otherwise a retaining rollback keeps the caller's explicit
    // transaction.
    if (!multiple || implicitStart)
      transaction->Rollback();
    else
      transaction->DoRollbackRetaining();
    restore();
    throw;
  }
  restore();
}

}  // namespace varnoth
