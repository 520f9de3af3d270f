// The dataset's prepare, open, execute and fetch, with the failover retry,
// the fetch and execute events, the final SQL it sends, and when the
// implicit connection is taken and given back.
#include <algorithm>

#include "components/DBAccessConnection.h"
#include "components/DBAccessDataSet.h"
#include "components/DBAccessDataSetOptions.h"
#include "components/DBAccessDataSetPrivate.h"
#include "components/DBAccessDataSetService.h"
#include "components/DBAccessTransaction.h"
#include "components/DBAccessUpdater.h"
#include "components/DBAccessUtils.h"
#include "platform/SysUtils.h"
#include "provider/CRProps.h"

namespace varnoth {

using dataset_detail::OnScopeExit;

namespace {

bool ReadBoolProp(TCRCommand* Command, Integer Prop) {
  Variant value;
  return Command && Command->GetProp(Prop, value) && VarToBool(value);
}

Integer ReadIntProp(TCRCommand* Command, Integer Prop, Integer Default) {
  Variant value;
  return Command && Command->GetProp(Prop, value) ? VarToInteger(value) : Default;
}

}  // namespace

// ---- the implicit connection of the cursor ------------------------------------------------------

void TCustomDADataSet::BeginCursorConnection() {
  BeginConnection(true);
  ++FCursorConnections;
}

void TCustomDADataSet::EndCursorConnection() {
  if (FCursorConnections <= 0) return;
  --FCursorConnections;
  EndConnection();
}

void TCustomDADataSet::EndCursorConnections() {
  while (FCursorConnections > 0) EndCursorConnection();
}

// ---- prepare ------------------------------------------------------------------------------------

void TCustomDADataSet::Prepare() {
  // Smart fetch mode refuses Prepare with an error before any state changes.
  if (FSmartFetchOptions->Enabled()) DatabaseError(Format(SNotInSmartFetch, "Prepare"), this);
  // A dataset that is already prepared or open returns without taking another use of the
  // connection.
  if (Prepared() || Active()) return;
  BeginConnection(true);
  // If preparing fails, the use taken above is given back. After a successful prepare it stays
  // held until UnPrepare gives it back.
  auto release = OnScopeExit([this] {
    if (!Prepared()) EndConnection();
  });
  // Detail parameters take the master's current values unless master-detail linking is done
  // locally.
  if (HasMaster() && IsMasterDatasetActive() && !FOptions->LocalMasterDetail()) SetMasterParams(FParams);
  const bool monitor = Monitoring();
  Integer messageID = 0;
  // The monitor is told twice with the same messageID: with true before the work and with false
  // after it.
  if (monitor) UsedConnection()->SQLMonitorClass()->SQLPrepare(this, GetFinalSQL(), FParams, messageID, true);
  StartWait();
  // Parameter values are written at prepare only when the dataset service asks for them. Otherwise
  // only the parameter descriptions go out.
  FCommand->WriteParams(FDataSetService && FDataSetService->NeedParamValuesOnPrepare());
  if (FIRecordSet && FIRecordSet->DataTypeMap()) FDataTypeMap->WriteTo(*FIRecordSet->DataTypeMap());
  TMemDataSet::Prepare();
  // When the provider describes parameters, the parameter list is read back from the prepared
  // command.
  if (ReadBoolProp(FICommand, prUseDescribeParams)) FCommand->UpdateParams();
  if (monitor) UsedConnection()->SQLMonitorClass()->SQLPrepare(this, GetFinalSQL(), FParams, messageID, false);
}

void TCustomDADataSet::UnPrepare() {
  // Prepared() is read before the base UnPrepare clears it, so the use taken by Prepare is given
  // back only if there was one.
  const bool wasPrepared = Prepared();
  TCustomDAConnection* connection = UsedConnection();
  const bool monitor = wasPrepared && connection && connection->GetConnected() && Monitoring();
  Integer messageID = 0;
  if (monitor) connection->SQLMonitorClass()->SQLUnprepare(this, GetFinalSQL(), FParams, messageID, true);
  {
    // The braces give the connection back even if the base UnPrepare throws. This happens before
    // the tables info is cleared and the closing monitor call runs.
    auto release = OnScopeExit([&] {
      if (wasPrepared) EndConnection();
    });
    TMemDataSet::UnPrepare();
  }
  if (FIRecordSet && FIRecordSet->TablesInfo()) FIRecordSet->TablesInfo()->Clear();
  if (monitor) connection->SQLMonitorClass()->SQLUnprepare(this, GetFinalSQL(), FParams, messageID, false);
}

// ---- open and close ---------------------------------------------------------------------------

void TCustomDADataSet::OpenCursor(bool InfoQuery) {
  TCustomDAConnection* connection = UsedConnection();
  bool pushed = false;
  // The clOpen operation pushed below is popped on every way out of OpenCursor, including
  // exceptions and the early return.
  auto pop = OnScopeExit([&] {
    if (pushed) TDBAccessUtils::PopOperation(connection);
  });
  if (connection) {
    TDBAccessUtils::PushOperation(connection, clOpen, TDBAccessUtils::IsFailOverAllowed(connection));
    pushed = true;
  }
  FOldKeyFields.clear();
  // The cursor's use is taken before the Active check. An already active dataset gives that single
  // use straight back and returns.
  BeginCursorConnection();
  if (Active()) {
    EndCursorConnection();
    return;
  }
  // A cursor that did not open holds nothing; an information query holds nothing either.
  auto release = OnScopeExit([&] {
    // On the way out, an information query or a cursor that failed to open drops every use it
    // counted. An open cursor keeps one until CloseCursor or DoOnAfterFetch releases it.
    if (InfoQuery || !IsCursorOpen()) EndCursorConnections();
  });
  bool reOpen;
  // The loop repeats only when an EFailOver was caught and the connection was restored; `continue`
  // reaches the test with reOpen set.
  do {
    reOpen = false;
    BeforeOpenCursor(InfoQuery);
    if (!FOptions->LocalMasterDetail()) {
      if (HasMaster() && IsMasterDatasetActive())
        SetMasterParams(FParams);
      else if (HasMaster())
        InitMasterParams();
    }
    // A blocking fetch-all starts the count at 0. Otherwise the service supplies a server count,
    // but only when QueryRecCount is set; GetRecordCount uses this estimate.
    if (GetFetchAll() && !GetNonBlocking())
      FRecordCount = 0;
    else
      FRecordCount = FOptions->QueryRecCount() && FDataSetService ? FDataSetService->GetRecCount() : 0;
    const bool nonBlocking = GetNonBlocking();
    // A blocking open shows the wait cursor. A non-blocking open (other than an info query) shows
    // the arrow cursor and disables controls; the catch blocks below re-enable them on error,
    // DoAfterExecFetch on completion.
    if (!nonBlocking)
      StartWait();
    else if (!InfoQuery) {
      SetCursor(crSQLArrow);
      DisableControls();
    }
    // For a query, BeforeExecute fires here only if it is already prepared.
    if (!GetIsQuery() || Prepared()) DoBeforeExecute();
    try {
      FCommand->CheckSQL(1);
      FCommand->WriteParams(true);
      if (FIRecordSet && FIRecordSet->DataTypeMap()) FDataTypeMap->WriteTo(*FIRecordSet->DataTypeMap());
      TMemDataSet::OpenCursor(InfoQuery);
    } catch (EFailOver&) {
      if (nonBlocking) {
        EnableControls();
        StopWait();
      }
      // The lost connection took the cursor's implicit use with it; the retry takes one again.
      EndCursorConnections();
      // Between dropping the counted uses and taking a fresh one, the connection is restored. This
      // leaves the counter at exactly 1 before the retry.
      TDBAccessUtils::RestoreAfterFailOver(connection);
      BeginCursorConnection();
      reOpen = true;
      continue;
    } catch (...) {
      if (nonBlocking) {
        EnableControls();
        StopWait();
      }
      throw;
    }
    // Rows affected is read only when the command reports prIsSelectParams. Otherwise it stays at
    // -1, and so does a missing property.
    FRowsAffected = ReadBoolProp(FICommand, prIsSelectParams) ? ReadIntProp(FICommand, prRowsProcessed, -1) : -1;
    FParamsProcessed = 0;
    AfterOpenCursor(InfoQuery);
  } while (reOpen);
}

void TCustomDADataSet::InternalOpen() {
  // AutoPrepare takes the prepared statement's own connection use, which is separate from the one
  // held below.
  if (FOptions->AutoPrepare()) Prepare();
  const bool monitor = Monitoring();
  Integer messageID = 0;
  if (monitor) UsedConnection()->SQLMonitorClass()->SQLExecute(this, GetFinalSQL(), FParams, String(), messageID, true);
  BeginConnection(true);
  {
    // This use covers only the base open and the service's cursor setup. It is given back before
    // the closing monitor call, even on exceptions.
    auto release = OnScopeExit([this] { EndConnection(); });
    TMemDataSet::InternalOpen();
    if (FDataSetService) FDataSetService->InitCursor();
  }
  if (monitor)
    UsedConnection()->SQLMonitorClass()->SQLExecute(this, GetFinalSQL(), FParams, String(), messageID, false);
  // Unidirectional or live-block reading needs reference counting. GetNextRecord and
  // GetPriorRecord release those references as records leave the window.
  SetNeedAddRef(FUniDirectional || (FSmartFetchOptions->Enabled() && FSmartFetchOptions->LiveBlock()));
}

void TCustomDADataSet::CloseCursor() {
  // Every cursor use is given back even if the base CloseCursor throws.
  auto release = OnScopeExit([this] { EndCursorConnections(); });
  TMemDataSet::CloseCursor();
  // The update statements were prepared for this cursor's fields.
  if (TDADataSetUpdater* updater = Updater()) updater->UnprepareUpdateObjects();
  // Field definitions are marked out of date when the statement is not prepared, or when the
  // record set re-reads fields on each fetch.
  if (!Prepared() || (FIRecordSet && FIRecordSet->NeedInitFieldsOnFetch())) FieldDefs().SetUpdated(false);
}

void TCustomDADataSet::InternalClose() {
  // Whether the base close succeeds or a fatal error is swallowed, the tables info of an
  // unprepared statement is cleared and the service closes its cursor.
  auto finish = OnScopeExit([this] {
    if (!Prepared() && FIRecordSet && FIRecordSet->TablesInfo()) FIRecordSet->TablesInfo()->Clear();
    if (FDataSetService) FDataSetService->CloseCursor();
  });
  try {
    TMemDataSet::InternalClose();
  } catch (EDAError& E) {
    // Only fatal EDAError exceptions are swallowed; every other EDAError is thrown again.
    if (!E.IsFatalError()) throw;
  }
}

void TCustomDADataSet::DoAfterOpen() { TMemDataSet::DoAfterOpen(); }

void TCustomDADataSet::DataReopen() {
  Assert(Data != nullptr);
  const bool fullReopen = Data->IsFullReopen();
  const Integer recordSize = Data->RecordSize();
  try {
    // A failover leaves the dataset as it is so the caller can retry. Any other failure closes the
    // dataset before rethrowing.
    Data->Reopen();
  } catch (EFailOver&) {
    throw;
  } catch (...) {
    Close();
    throw;
  }
  // If the record size differs from before the reopen, the dataset is closed and opened again. A
  // full reopen with an unchanged size only re-prepares the service's cursor.
  if (Data->RecordSize() != recordSize) {
    Close();
    Open();
  } else if (fullReopen && FDataSetService) {
    FDataSetService->PreInitCursor();
  }
}

// ---- execute --------------------------------------------------------------------------------

void TCustomDADataSet::Execute(Integer Iters, Integer Offset) {
  // Smart fetch mode refuses Execute, as it does Prepare.
  if (FSmartFetchOptions->Enabled()) DatabaseError(Format(SNotInSmartFetch, "Execute"), this);
  TCustomDAConnection* connection = UsedConnection();
  bool pushed = false;
  auto pop = OnScopeExit([&] {
    if (pushed) TDBAccessUtils::PopOperation(connection);
  });
  if (connection) {
    // Unlike OpenCursor, execution always allows failover.
    TDBAccessUtils::PushOperation(connection, clExecute, true);
    pushed = true;
  }
  // While a statement is executing, the call returns at once; the operation just pushed is still
  // popped.
  if (Executing()) return;
  BeginCursorConnection();
  if (Active()) Close();
  bool reExecute;
  do {
    reExecute = false;
    const bool nonBlocking = GetNonBlocking();
    if (!nonBlocking) StartWait();
    try {
      if (FOptions->AutoPrepare()) Prepare();
      if (GetIsQuery()) {
        // Open's cursor takes its own counted use, and the one taken before the loop is given back
        // here. With the counter at 1 before Open, 2 after, then 1 again, the open cursor holds
        // exactly one.
        Open();
        EndCursorConnection();
      } else {
        DoBeforeExecute();
        if (!FOptions->LocalMasterDetail()) {
          if (HasMaster() && IsMasterDatasetActive())
            SetMasterParams(FParams);
          else if (HasMaster())
            InitMasterParams();
        }
        if (nonBlocking) SetCursor(crSQLArrow);
        // The batch iteration count and offset go on the command before the SQL is checked and the
        // parameters are written.
        FCommand->FBatchIters = Iters;
        FCommand->FBatchOffset = Offset;
        FCommand->CheckSQL(1);
        FCommand->WriteParams(true);
        const bool monitor = Monitoring();
        Integer messageID = 0;
        if (monitor)
          UsedConnection()->SQLMonitorClass()->SQLExecute(this, GetFinalSQL(), FParams, String(), messageID, true);
        {
          const bool oldLockDebug = FLockDebug;
          // FLockDebug is true only while the statement runs, and its old value comes back on any
          // exit.
          FLockDebug = true;
          auto restore = OnScopeExit([&] { FLockDebug = oldLockDebug; });
          InternalExecute(Iters, Offset);
          // GetIsQuery is asked again after the statement has run. A statement found to return
          // rows is then opened the same way as a query.
          if (GetIsQuery()) {
            Open();
            EndCursorConnection();
          }
        }
        if (monitor)
          UsedConnection()->SQLMonitorClass()->SQLExecute(this, GetFinalSQL(), FParams, String(), messageID,
                                                          false);
      }
    } catch (EFailOver& E) {
      if (nonBlocking) StopWait();
      // A failover is retried only if the connection was lost during execution. A failover from
      // any other operation gives back every use and propagates.
      if (E.ConnLostCause() != clExecute) {
        EndCursorConnections();
        throw;
      }
      EndCursorConnections();
      TDBAccessUtils::RestoreAfterFailOver(connection);
      BeginCursorConnection();
      reExecute = true;
    } catch (...) {
      if (nonBlocking) StopWait();
      // A cursor that opened keeps its use; anything else gives it back.
      if (!IsCursorOpen()) EndCursorConnections();
      throw;
    }
  } while (reExecute);
  // After a statement without a cursor, any remaining counted uses are given back.
  if (!IsCursorOpen()) EndCursorConnections();
}

void TCustomDADataSet::InternalExecute(Integer Iters, Integer Offset) {
  // CheckIRecordSet may still leave no record set, which raises SConnectionNotDefined.
  CheckIRecordSet();
  if (!FIRecordSet) DatabaseError(SConnectionNotDefined, this);
  FIRecordSet->ExecCommand(Iters, Offset);
}

void TCustomDADataSet::DoBeforeExecute() {
  if (FBeforeExecute) FBeforeExecute(this);
}

void TCustomDADataSet::DoAfterExecute(bool Result) {
  TCustomDAConnection* connection = UsedConnection();
  const bool isQuery = GetIsQuery();
  // On success, output parameters are read back. Rows affected and parameters processed default to
  // 0 when not reported, and the last insert id is read only for non-queries.
  if (Result) {
    FCommand->ReadParams();
    FRowsAffected = ReadIntProp(FICommand, prRowsProcessed, 0);
    FParamsProcessed = ReadIntProp(FICommand, prParamsProcessed, 0);
    if (!isQuery && connection && connection->IConnection()) {
      Variant id;
      if (connection->IConnection()->GetProp(prLastInsertId, id)) FLastInsertId = VarToInt64(id);
    }
  }
  if (GetNonBlocking()) {
    EnableControls();
    StopWait();
  }
  if (!isQuery && connection) {
    // A commit happens only when both the connection and this dataset have AutoCommit set.
    const bool commit = connection->AutoCommit() && FAutoCommit;
    if (connection->Options()->DisconnectedMode() && connection->GetConnected())
      connection->DetectInTransaction(!commit);
    if (connection->IsMultipleTransactionsSupported())
      if (TDATransaction* transaction = UsedTransaction()) transaction->AutoCommitTransaction(commit);
  }
  // A successful query keeps its use for the open cursor. Every other outcome gives one use back.
  if (!(Result && isQuery)) EndCursorConnection();
  // When the record set's after-exec-fetch hook will run for a successful query, AfterExecute is
  // left to DoAfterExecFetch so that it fires once.
  const bool hookFires = FIRecordSet && FIRecordSet->FAfterExecFetch && isQuery && Result;
  if (FAfterExecute && !hookFires) FAfterExecute(this, Result);
}

void TCustomDADataSet::DoAfterExecFetch(bool Result) {
  if (Result && FCommand) FCommand->ReadParams();
  // A non-blocking completion resyncs the view on success or closes on failure. The wait stays up
  // while a fetch-all continues, and DoAfterFetchAll stops it.
  if (GetNonBlocking()) {
    if (Result) {
      if (State() != dsInactive) Resync(0);
    } else {
      Close();
    }
    if (!(GetFetchAll() && Result)) StopWait();
    EnableControls();
  }
  // A failed fetch gives back every cursor use. For a non-query, it also settles the transaction
  // by the same AutoCommit rule as DoAfterExecute.
  if (!Result) {
    EndCursorConnections();
    TCustomDAConnection* connection = UsedConnection();
    if (!GetIsQuery() && connection && connection->IsMultipleTransactionsSupported())
      if (TDATransaction* transaction = UsedTransaction())
        transaction->AutoCommitTransaction(connection->AutoCommit() && FAutoCommit);
  }
  if (FAfterExecute) FAfterExecute(this, Result);
}

void TCustomDADataSet::DoAfterFetchAll() {
  if (!GetNonBlocking()) return;
  StopWait();
  // Trim makes an IndexFieldNames made only of blanks count as empty, so no resync happens.
  if (!Trim(IndexFieldNames()).empty()) Resync(0);
}

// ---- fetch events -----------------------------------------------------------------------------

void TCustomDADataSet::DoOnBeforeFetch(bool& Cancel) {
  if (!GetNonBlocking()) StartWait();
  if (FBeforeFetch) FBeforeFetch(this, Cancel);
  // The cancel flag is kept so that DoAfterScroll can resync the short window.
  FFetchCanceled = Cancel;
}

void TCustomDADataSet::DoAfterScroll() {
  // A cancelled fetch left the window short of the rows it should show.
  if (FFetchCanceled) {
    Resync(0);
    FFetchCanceled = false;
  }
  TMemDataSet::DoAfterScroll();
}

bool TCustomDADataSet::GetNextRecord() {
  // n is the next record index, taken before the base call moves the current record.
  const int n = CurrentRecord() + 1;
  if (!TMemDataSet::GetNextRecord()) return false;
  const bool liveBlock = FSmartFetchOptions->Enabled() && FSmartFetchOptions->LiveBlock();
  // With a full window the record that dropped out sits in the slot after the current one.
  if ((FUniDirectional || liveBlock) && n > 0 && n >= BufferCount())
    FreeRefComplexFields(Buffers(CurrentRecord() + 1), true);
  return true;
}

bool TCustomDADataSet::GetPriorRecord() {
  if (!TMemDataSet::GetPriorRecord()) return false;
  // At record 0 in live-block mode, the record that dropped out of the window is in the slot at
  // index BufferCount().
  if (FSmartFetchOptions->Enabled() && FSmartFetchOptions->LiveBlock() && CurrentRecord() == 0)
    FreeRefComplexFields(Buffers(BufferCount()), true);
  return true;
}

void TCustomDADataSet::DoOnAfterFetch() {
  // During fetch-all, AfterFetch fires only once the cursor reports csFetched, not after each
  // block.
  if (!GetFetchAll() || (FICommand && FICommand->GetCursorState() == csFetched))
    if (FAfterFetch) FAfterFetch(this);
  // A record set that can run disconnected gives back every cursor use after each fetch.
  if (FIRecordSet && FIRecordSet->CanDisconnect()) EndCursorConnections();
}

void TCustomDADataSet::DoOnReopen() {
  if (ResyncBeforeFetch) Resync(0);
}

// ---- state questions ----------------------------------------------------------------------------

bool TCustomDADataSet::Executing() {
  bool result = FDataSetService && FDataSetService->Executing();
  if (!result && FCommand) result = FCommand->Executing();
  return result;
}

bool TCustomDADataSet::Fetching() {
  if (!FICommand) return false;
  const TCursorState state = FICommand->GetCursorState();
  return state == csFetching || state == csFetchingAll;
}

bool TCustomDADataSet::FetchingAll() { return FICommand && FICommand->GetCursorState() == csFetchingAll; }

bool TCustomDADataSet::Fetched() {
  if (!FICommand) return false;
  const TCursorState state = FICommand->GetCursorState();
  // Every cursor state ordered after csFetchingAll counts as fetched.
  if (state > csFetchingAll) return true;
  // An active dataset that is not executing, with an inactive cursor, also counts as fetched.
  return !Executing() && Active() && state == csInactive;
}

void TCustomDADataSet::BreakExec() {
  if (FDataSetService) FDataSetService->BreakExec();
  if (FIRecordSet) {
    // The command is interrupted only when a record set exists; the service is interrupted in any
    // case.
    if (FICommand) FICommand->BreakExec();
    FIRecordSet->BreakFetch();
  }
}

int TCustomDADataSet::GetRecordCount() {
  if (!FIRecordSet || Fetched() || !FOptions->QueryRecCount() || FRecordCount == 0)
    return TMemDataSet::GetRecordCount();
  // The estimate adds the rows fetched locally and subtracts the rows fetched from the server. For
  // example, a server count of 100, with 25 rows fetched and 24 now held, gives 99.
  return FRecordCount + FIRecordSet->RecordCount() - FIRecordSet->RowsFetched();
}

void TCustomDADataSet::DataEvent(TDataEvent Event, NativeInt Info) {
  TMemDataSet::DataEvent(Event, Info);
  // Only field-list changes matter here.
  if (Event != deFieldListChange) return;
  // At design time, an inactive dataset with DefaultValues first describes its fields if nothing
  // is known yet, then fills in defaults. A prepared dataset instead forces field initialization
  // on the next fetch.
  if (HasState(csDesigning) && !FDesignCreate && !Active() && FOptions && FOptions->DefaultValues() &&
      FDataSetService) {
    if (FieldDefs().Count() == 0 && Data && Data->Fields().Count() == 0) FieldDefs().Update();
    FDataSetService->FillFieldsDefaultValues();
  } else if (Prepared() && FIRecordSet) {
    FIRecordSet->FForceInitFieldsOnFetch = true;
  }
}

// ---- quick open ---------------------------------------------------------------------------------

void TCustomDADataSet::QuickOpen(TQuickOpenInfo& Info, bool Refresh) {
  // The old state is saved into Info before anything changes, so Restore works even when the
  // method returns early.
  Info.OldActive = Active();
  Info.OldDebug = FDebug;
  Info.OldFetchAll = GetFetchAll();
  Info.OldFetchRows = FFetchRows;
  if (Active() && !Refresh) return;
  FDebug = false;
  SetFetchAll(false);
  Close();
  // Debug output and fetch-all are turned off and one row is fetched, which is enough to learn the
  // fields. On success this state remains until the caller calls Restore.
  SetFetchRows(1);
  try {
    Execute();
  } catch (...) {
    // The caller finds no field descriptors; the failure itself is not its concern.
    try {
      // The caller finds no field descriptors; the failure itself is not its concern.
      Restore(Info, true);
    } catch (...) {
    }
  }
}

void TCustomDADataSet::Restore(const TQuickOpenInfo& Info, bool RestoreActive) {
  // Debug and fetch-all always come back. Closing, the row count and the old active state come
  // back only with RestoreActive.
  FDebug = Info.OldDebug;
  SetFetchAll(Info.OldFetchAll);
  if (!RestoreActive) return;
  Close();
  // FetchRows is set again only when it changed, which skips the setter when nothing differs.
  if (FFetchRows != Info.OldFetchRows) SetFetchRows(Info.OldFetchRows);
  SetActive(Info.OldActive);
}

bool TCustomDADataSet::DoOpenNext() {
  // CheckDataSetService runs before the service is dereferenced.
  CheckDataSetService();
  return FDataSetService->OpenNext();
}

// ---- final SQL ------------------------------------------------------------------------------

String TCustomDADataSet::GetFinalSQL() {
  String sql = FCommand->GetFinalSQL();
  // The trimmed filter SQL set through SetFilterSQL is added as a WHERE condition before any
  // master-detail condition.
  if (!FFilterSQL.empty()) sql = SQLAddWhere(sql, FFilterSQL);
  if (!IsConnectedToMaster() || FOptions->LocalMasterDetail()) return sql;
  TSQLInfo* info = GetSQLInfo();
  const bool quote = FOptions->QuoteNames();
  String condition;
  int masterPos = 1;
  int detailPos = 1;
  // Master and detail field lists are walked in step, and the walk stops when either list runs
  // out. For example, master "ID;KIND" with detail "MID" gives only "MID = :ID", before name
  // normalization.
  for (;;) {
    String master = ExtractFieldName(MasterFields(), masterPos);
    String detail = ExtractFieldName(DetailFields(), detailPos);
    if (master.empty() || detail.empty()) break;
    // Master names become parameter names and are quoted only when the SQL info allows quoted
    // parameters and QuoteNames is set. Detail names follow QuoteNames alone.
    master = info->NormalizeName(master, info->ParamQuoteAllowed() && quote, false);
    detail = info->NormalizeName(detail, quote, false);
    if (!condition.empty()) condition += " AND ";
    // The nullable form also matches rows where both the detail column and the master value are
    // NULL, which plain equality would miss.
    if (!FOptions->MasterFieldsNullable())
      condition += detail + " = :" + master;
    else
      condition += " ( ( " + detail + " = :" + master + " ) OR " + "( ( " + detail + " IS NULL ) AND ( :" + master +
                   " IS NULL ) ) )";
  }
  if (!condition.empty()) sql = SQLAddWhere(sql, condition);
  return sql;
}

void TCustomDADataSet::SetFilterSQL(const String& Value) {
  const String trimmed = Trim(Value);
  // The trimmed value is compared, so a change in surrounding blanks alone is ignored.
  if (trimmed == FFilterSQL) return;
  const String old = FFilterSQL;
  const bool wasActive = Active();
  FFilterSQL = trimmed;
  const bool loading = HasState(csLoading) || HasState(csReading);
  // While loading or reading, the dataset is neither closed nor unprepared; only the SQL is
  // reassembled.
  if (!loading) {
    Close();
    UnPrepare();
  }
  AssembleSQL();
  if (!wasActive) return;
  // Only a dataset that was active is reopened, and its client filter is reapplied. If reopening
  // fails, the old filter SQL and its assembled SQL come back before rethrowing.
  try {
    Open();
    if (Filtered() && !Filter().empty()) {
      SetFilterData(Filter(), FilterOptions());
      Resync(0);
      First();
    }
  } catch (...) {
    FFilterSQL = old;
    AssembleSQL();
    throw;
  }
}

}  // namespace varnoth
