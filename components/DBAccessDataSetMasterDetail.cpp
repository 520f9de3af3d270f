// The dataset as a detail: in server mode the detail's parameters take the
// master's current values and each change re-runs the detail query; in local
// mode the record store filters all rows and these defer to the base class.
#include "components/DBAccessConnection.h"
#include "components/DBAccessDataSet.h"
#include "components/DBAccessDataSetOptions.h"
#include "components/DBAccessDataSetPrivate.h"
#include "components/DBAccessDataSetService.h"
#include "components/DBAccessUtils.h"
#include "core/MemUtils.h"
#include "platform/SysUtils.h"

namespace varnoth {

using dataset_detail::OnScopeExit;

bool TCustomDADataSet::UseLocalMasterDetailFilter() { return FOptions->LocalMasterDetail(); }

// Parameters named like master fields follow the master even without field lists.
bool TCustomDADataSet::HasMaster() const { return MasterSource() && MasterSource()->DataSet(); }

// Returns true when at least one parameter took a new value from the master.
bool TCustomDADataSet::MDLinksRefreshed() { return SetMasterParams(FParams); }

void TCustomDADataSet::InitMasterParams() {
  CheckDataSetService();
  if (FDataSetService) FDataSetService->InitMasterParams(FParams);
}

bool TCustomDADataSet::SetMasterParams(TDAParams* AParams) {
  // In local mode the server parameters are left alone and only the local links are set.
  if (FOptions->LocalMasterDetail()) return SetLocalMDLinks();
  if (!MasterSource() || !IsMasterDatasetActive() || !AParams) return false;
  TDataSet* master = MasterSource()->DataSet();
  auto* daMaster = dynamic_cast<TCustomDADataSet*>(master);
  TSQLInfo* info = GetSQLInfo();
  const Integer count = AParams->Count();
  // First half: the master's fields by name; second half: hidden descriptors of a dataset master.
  std::vector<TField*> slots(std::size_t(count) * 2, nullptr);
  for (Integer i = 0; i < count; ++i) {
    const String name = info->UnQuote(AParams->Items(i)->Name());
    if (TField* field = master->FindField(name)) {
      slots[std::size_t(i)] = field;
    } else if (daMaster && daMaster->FIRecordSet) {
      // This path finds fields the master's FindField does not, and is tried only when the name
      // lookup fails.
      if (TFieldDesc* desc = daMaster->FIRecordSet->Fields().FindField(name))
        slots[std::size_t(count + i)] = daMaster->GetField(desc);
    }
  }
  for (Integer i = 0; i < count; ++i) {
    TField*& second = slots[std::size_t(count + i)];
    if (!second) continue;
    // A descriptor-found field that another parameter already matched by name is dropped. If
    // parameter "A" finds field X by name and "B" reaches X through a descriptor, B is not linked.
    for (Integer j = 0; j < count; ++j)
      if (slots[std::size_t(j)] == second) {
        second = nullptr;
        break;
      }
  }
  bool changed = false;
  for (Integer i = 0; i < count; ++i) {
    TDAParam* param = AParams->Items(i);
    TField* field = slots[std::size_t(i)] ? slots[std::size_t(i)] : slots[std::size_t(count + i)];
    if (!field) continue;
    if (param->IsSharedObjectDataType(field->DataType())) {
      param->SetDataType(field->DataType());
      TSharedObject* object = daMaster ? daMaster->GetFieldObject(field) : nullptr;
      // Shared object parameters count as changed when they now hold a different object than
      // before.
      changed = NeedDetailRefresh(param, object) || changed;
    } else {
      const Variant& current = param->Value();
      const bool empty = VarIsEmpty(current) || VarIsNull(current);
      // A value counts as unchanged only while this dataset is active, so an inactive detail
      // always takes every master value and reports a change.
      const bool same = Active() && ((!empty && VarEqual(current, field->Value())) || (empty && field->IsNull()));
      if (!same) {
        param->AssignFieldValue(field, field->Value());
        changed = true;
      }
    }
    // A linked parameter with no direction becomes an input parameter.
    if (param->ParamType() == ptUnknown) param->SetParamType(ptInput);
  }
  return changed;
}

bool TCustomDADataSet::NeedDetailRefresh(TDAParam* Param, TSharedObject* SharedObject) {
  TSharedObject* old = Param->ParamObject();
  // Without a master object, the parameter's object is freed and replaced with a freshly created
  // one. Only the local reference from CreateObject is released.
  if (SharedObject) {
    Param->SetParamObject(SharedObject);
  } else {
    Param->FreeObject();
    TSharedObject* fresh = Param->CreateObject();
    Param->SetParamObject(fresh);
    if (fresh) fresh->Release();
  }
  // A new object that differs from the old one, including a null object replacing a non-null one,
  // counts as a change.
  return SharedObject != old;
}

void TCustomDADataSet::RefreshDetail(TObject* Sender) {
  // The base class runs first in both modes, and the server-side reopen follows only when the
  // local master-detail option is off.
  TMemDataSet::RefreshDetail(Sender);
  if (FOptions->LocalMasterDetail()) return;
  Fire(BeforeRefresh);
  TCustomDAConnection* connection = UsedConnection();
  bool pushed = false;
  // Scope guards run in reverse order: controls are re-enabled, the cursor connection is released
  // if the cursor closed, and then the operation is popped and AfterRefresh fires. This happens
  // even when an error escapes.
  auto done = OnScopeExit([&] {
    if (pushed) TDBAccessUtils::PopOperation(connection);
    Fire(AfterRefresh);
  });
  if (connection) {
    TDBAccessUtils::PushOperation(connection, clRefresh, TDBAccessUtils::IsFailOverAllowed(connection));
    pushed = true;
  }
  BeginCursorConnection();
  auto release = OnScopeExit([this] {
    if (!IsCursorOpen()) EndCursorConnections();
  });
  DisableControls();
  auto enable = OnScopeExit([this] { EnableControls(); });
  const bool monitor = Monitoring();
  Integer messageID = 0;
  bool retry;
  // After a failover the cursor connection is rebuilt and the whole sequence repeats, including
  // the monitor's start call.
  do {
    retry = false;
    try {
      if (monitor)
        UsedConnection()->SQLMonitorClass()->SQLExecute(this, GetFinalSQL(), FParams, "Refresh", messageID, true);
      StartWait();
      DoBeforeExecute();
      FCommand->WriteParams(true);
      CheckBrowseMode();
      UpdateCursorPos();
      DataReopen();
      // Sorting is redone after reopening because the new rows arrive in server order.
      if (!IndexFieldNames().empty() && FIRecordSet) FIRecordSet->SortItems();
      Resync(0);
      First();
    } catch (EFailOver&) {
      EndCursorConnections();
      TDBAccessUtils::RestoreAfterFailOver(connection);
      BeginCursorConnection();
      retry = true;
    }
  } while (retry);
  if (monitor)
    UsedConnection()->SQLMonitorClass()->SQLExecute(this, GetFinalSQL(), FParams, "Refresh", messageID, false);
  // A fully fetched blocking reopen leaves FRecordCount at 0. Otherwise the count comes from the
  // service only when QueryRecCount is set.
  if (GetFetchAll() && !GetNonBlocking())
    FRecordCount = 0;
  else
    FRecordCount = FOptions->QueryRecCount() && FDataSetService ? FDataSetService->GetRecCount() : 0;
  FRowsAffected = -1;
  // The reopened cursor keeps its connection until it has fetched all rows.
  if (FIRecordSet && FIRecordSet->CanDisconnect()) EndCursorConnections();
}

void TCustomDADataSet::MDPropertiesChanged() {
  // The SQL is reassembled while the dataset is closed, and the dataset reopens only if it was
  // active before.
  const bool wasActive = Active();
  Close();
  UnPrepare();
  AssembleSQL();
  if (wasActive) Open();
}

// Returns only the object name from a possibly qualified field name, and advances Pos past it.
String TCustomDADataSet::SplitFieldName(const String& Fields, int& Pos) {
  const String name = ExtractFieldName(Fields, Pos);
  TSQLObjectInfo info;
  GetSQLInfo()->SplitObjectName(name, info);
  return info.Name;
}

void TCustomDADataSet::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  TDataSet* master = MasterSource() ? MasterSource()->DataSet() : nullptr;
  // Without a master or without parameters, the base class builds the link lists.
  if (!master || ParamCount() == 0) {
    TMemDataSet::GetDetailLinkFields(MasterFields, DetailFields);
    return;
  }
  MasterFields.clear();
  DetailFields.clear();
  for (Integer i = 0; i < ParamCount(); ++i) {
    const String& name = FParams->Items(i)->Name();
    // A parameter contributes only if the master has a field of that name. The detail field is
    // then added by the same name.
    if (AddFieldToList(name, master, MasterFields)) AddFieldToList(name, this, DetailFields);
  }
}

// After a post in server mode: a record whose link values no longer match the
// master's current record leaves the detail's view.
void TCustomDADataSet::CheckDetailRecordAfterPost() {
  if (FOptions->LocalMasterDetail() || !IsConnectedToMaster() || !IsMasterDatasetActive() || !FIRecordSet) return;
  TDataSet* master = MasterSource()->DataSet();
  int masterPos = 1;
  int detailPos = 1;
  // The master and detail lists are walked in step, and the walk ends when either list runs out.
  for (;;) {
    const String masterName = ExtractFieldName(MasterFields(), masterPos);
    const String detailName = ExtractFieldName(DetailFields(), detailPos);
    if (masterName.empty() || detailName.empty()) return;
    TField* masterField = master->FindField(masterName);
    TField* detailField = FindField(detailName);
    // A pair where either field is missing is skipped rather than treated as a mismatch.
    if (!masterField || !detailField) continue;
    const Variant detailValue = detailField->Value();
    const Variant masterValue = masterField->Value();
    bool equal;
    // Strings are compared ignoring case when the record set is not case sensitive. Other values
    // use VarEqual.
    if (VarIsStr(detailValue) && VarIsStr(masterValue) && !FIRecordSet->IsCaseSensitive())
      equal = AnsiCompareText(VarToStr(detailValue), VarToStr(masterValue)) == 0;
    else
      equal = VarEqual(detailValue, masterValue);
    if (equal) continue;
    // With cached updates a mismatch raises an assertion error instead of removing the record.
    // Otherwise the first mismatch removes the record and ends the check.
    if (CachedUpdates()) throw EAssertionFailed(SMasterDetailWithCachedUpdates);
    FIRecordSet->RemoveRecord();
    return;
  }
}

}  // namespace varnoth
