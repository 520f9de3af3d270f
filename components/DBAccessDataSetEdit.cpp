// The dataset's editing side: inserts, edits, deletes, posts and cancels
// through its updater, cached updates in a transaction, refresh, locking
// and default values of new records.
#include "components/DBAccessDataSet.h"

namespace varnoth {

void TCustomDADataSet::ApplyUpdates(TUpdateRecKinds UpdateRecKinds) { TMemDataSet::ApplyUpdates(UpdateRecKinds); }
void TCustomDADataSet::RefreshRecord() {}
void TCustomDADataSet::Lock() {}
void TCustomDADataSet::UnLock() {}
bool TCustomDADataSet::CanRefreshField(TField* Field) {
  (void)Field;
  return true;
}
bool TCustomDADataSet::GetCanModify() { return Active() && !FReadOnly; }
bool TCustomDADataSet::CanModify() const { return const_cast<TCustomDADataSet*>(this)->GetCanModify(); }
void TCustomDADataSet::InternalEdit() { TMemDataSet::InternalEdit(); }
void TCustomDADataSet::InternalInsert() { TMemDataSet::InternalInsert(); }
void TCustomDADataSet::InternalDelete() { TMemDataSet::InternalDelete(); }
void TCustomDADataSet::InternalCancel() { TMemDataSet::InternalCancel(); }
void TCustomDADataSet::InternalPost() { TMemDataSet::InternalPost(); }
void TCustomDADataSet::InternalDeferredPost() { TMemDataSet::InternalDeferredPost(); }
void TCustomDADataSet::InternalRefresh() { TMemDataSet::InternalRefresh(); }
void TCustomDADataSet::InternalRefreshQuick(bool CheckDeleted) { (void)CheckDeleted; }
void TCustomDADataSet::SetDefaultExpressionValues() { TMemDataSet::SetDefaultExpressionValues(); }
bool TCustomDADataSet::ExtractSimpleValue(TField* Field, const String& Expression, String& StrValue) {
  (void)Field, (void)Expression, (void)StrValue;
  return false;
}
void TCustomDADataSet::SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) {
  TMemDataSet::SetStateFieldValue(State, Field, Value);
}
void TCustomDADataSet::SetUpdateObject(TCustomDAUpdateSQL* Value) { FUpdateObject = Value; }
void TCustomDADataSet::SelectDbValues(const String& OperationName, const String& SQL,
                                      const std::vector<TField*>& Fields) {
  (void)OperationName, (void)SQL, (void)Fields;
}


}  // namespace varnoth
