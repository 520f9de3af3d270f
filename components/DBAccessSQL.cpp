/*
 * Runs SQL through a provider command (TCRCommand) chosen by the used connection, keeping the text
 * as a string list, its macros and its parameter list (TDAParams) in step with that command. A
 * text change flows from the list's change event through ProcessSQLChanged to ScanMacros and
 * AssembleSQL, which give the provider the final text and rebuild the parameters from the
 * descriptions its scan returns. Execute opens an implicit connection, copies parameters into the
 * provider's descriptions with WriteParams, and runs; the provider's after-execute callback,
 * DoAfterExecute, reads output values back and ends that connection. A command that belongs to a
 * dataset hands most steps to the DataSet* hooks instead.
 */
#include "components/DBAccessSQL.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "components/DBAccessConnection.h"
#include "components/DBAccessConnectionUse.h"
#include "components/DBAccessTransaction.h"
#include "core/MemData.h"
#include "core/MemDataBlob.h"
#include "platform/CodePages.h"
#include "platform/DB.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Filer.h"
#include "platform/SysUtils.h"
#include "platform/Threads.h"
#include "provider/CRProps.h"

namespace varnoth {

namespace {

// The types whose zero size AssignParam derives from the value or from the provider's maximum
// string size.
bool IsSizedStringType(TFieldType T) {
  return T == ftString || T == ftBytes || T == ftVarBytes || T == ftFixedChar || T == ftWideString ||
         T == ftFixedWideChar;
}

// The large-object types whose blob AssignParamValue empties before an output or result parameter
// is sent.
bool IsLobType(TFieldType T) {
  return T == ftBlob || T == ftMemo || T == ftGraphic || T == ftFmtMemo || T == ftOraBlob || T == ftOraClob ||
         T == ftWideMemo;
}

// The text types whose line breaks are converted when the connection's ConvertEOL is on.
bool IsMemoType(TFieldType T) { return T == ftMemo || T == ftFmtMemo || T == ftOraClob || T == ftWideMemo; }

// A parameter of unknown direction counts as input, so its value is sent.
bool IsInputDirection(TParamType T) { return T == ptInput || T == ptInputOutput || T == ptUnknown; }

// Rewrites a blob's line breaks with its rollback copy off, so that the
// change is not mistaken for the user's.
template <class Step>
void WithoutRollback(TBlob* Blob, Step step) {
  const bool keep = Blob->FNeedRollback;
  Blob->FNeedRollback = false;
  // The flag is put back on both paths, so a failing step cannot leave the blob's rollback
  // switched off.
  try {
    step(Blob);
  } catch (...) {
    Blob->FNeedRollback = keep;
    throw;
  }
  Blob->FNeedRollback = keep;
}

}  // namespace

// ---- construction ---------------------------------------------------------------------

TCustomDASQL::TCustomDASQL(TComponent* Owner) : TComponent(Owner) {
  // OnChanging drops the cached joined text at once; OnChange then runs the macro scan and the
  // rebuild of the provider text and parameters.
  FSQL = new TStringList();
  FSQL->OnChange = [this](TObject*) { SQLChanged(); };
  FSQL->OnChanging = [this](TObject*) { FSQLTextValid = false; };
  // A plain list for the constructor's time only: AfterConstruction replaces it, because a virtual
  // call made from a C++ constructor never reaches a derived class's CreateParamsObject.
  FParams = new TDAParams(this);
  // A dataset owner is told of macro changes by its command (its family).
  FMacros = new TMacros(this);
  // True only for a command made in the designer; Loaded clears it once loading ends.
  FDesignCreate = HasState(csDesigning);
}

void TCustomDASQL::AfterConstruction() {
  TDAParams* params = CreateParamsObject();
  delete FParams;
  FParams = params;
}

void TCustomDASQL::BeforeDestruction() {
  // Runs once: FConnection is cleared at the end, so the destructor's own unregistering only
  // happens when this step was skipped.
  if (!FDestructionDone) {
    FDestructionDone = true;
    // Errors of unpreparing and of finding the connection are swallowed so that destruction always
    // continues.
    try {
      UnPrepare();
    } catch (...) {
    }
    TCustomDAConnection* connection = nullptr;
    try {
      connection = UsedConnection();
    } catch (...) {
    }
    if (connection) {
      connection->UnRegisterClient(this);
      RemoveFreeNotification(connection);
    }
    // A dataset command's provider command belongs to its dataset; only a standalone command frees
    // it and reports its end to the monitor.
    if (!IsDataSetCommand()) {
      FreeICommand();
      if (connection) connection->SQLMonitorClass()->ObjectDestroyed(this);
    }
    FConnection = nullptr;
  }
  TComponent::BeforeDestruction();
}

TCustomDASQL::~TCustomDASQL() {
  // Freed without BeforeDestruction: still leave the connection's list.
  if (FConnection) FConnection->UnRegisterClient(this);
  if (!IsDataSetCommand() && FICommand) {
    FreeAndNil(FICommand);
  }
  // The text's change event must not reach a half-destroyed command.
  FSQL->OnChange = nullptr;
  delete FMacros;
  // The parameters are cleared before the list is freed, so each parameter drops its values and
  // objects first.
  FParams->Clear();
  delete FParams;
  delete FSQL;
}

void TCustomDASQL::Loaded() {
  TComponent::Loaded();
  FDesignCreate = false;
}

void TCustomDASQL::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // Only removals matter: a transaction or connection being freed is forgotten, so no later call
  // reaches it.
  if (Operation != opRemove) return;
  if (FTransaction && static_cast<TComponent*>(FTransaction) == AComponent) FTransaction = nullptr;
  if (FConnection && static_cast<TComponent*>(FConnection) == AComponent) FConnection = nullptr;
}

TDAParams* TCustomDASQL::CreateParamsObject() { return new TDAParams(this); }

TFieldTypeMapClass TCustomDASQL::GetFieldTypeMapClass() { return TDAFieldTypeMap::Instance(); }

// ---- connection and transaction ----------------------------------------------------------

void TCustomDASQL::SetConnection(TCustomDAConnection* Value) {
  // The stored connection, the one now in use and the new value are handed over together with
  // callbacks for a connection change, for disconnecting and for re-checking the provider command.
  TDAConnectionUse::Bind(
      *this, FConnection, UsedConnection(), Value, FICommand,
      [this](TObject* Sender, bool Connecting) { ConnectChange(Sender, Connecting); }, [this] { Disconnect(true); },
      [this] { CheckICommand(); });
}

void TCustomDASQL::SetTransaction(TDATransaction* Value) { TDAConnectionUse::Link(*this, FTransaction, Value); }

// The command's own connection wins; a dataset command falls back to its dataset's; otherwise
// there is none.
TCustomDAConnection* TCustomDASQL::UsedConnection() {
  if (FConnection) return FConnection;
  if (IsDataSetCommand()) return DataSetUsedConnection();
  return nullptr;
}

TDATransaction* TCustomDASQL::UsedTransaction() {
  // The command's own transaction first, then, for a dataset command, its dataset's; the helper
  // weighs that choice against the connection.
  return TDAConnectionUse::Transaction(UsedConnection(), [this]() -> TDATransaction* {
    if (TDATransaction* own = GetTransaction()) return own;
    return IsDataSetCommand() ? DataSetUsedTransaction() : nullptr;
  });
}

void TCustomDASQL::BeginConnection(bool NoConnectCheck) {
  TCustomDAConnection* connection = UsedConnection();
  // Every path that opens an implicit connection comes through here, so a command without one
  // fails with this message before any provider call.
  if (!connection) DatabaseError("Connection is not defined");
  TDAConnectionUse::Begin(
      *this, *connection, NoConnectCheck, FICommand,
      [this](TObject* Sender, bool Connecting) { ConnectChange(Sender, Connecting); },
      [&] {
        // True when the command has its own connection or is listed among the connection's
        // commands.
        const auto& sqls = connection->SQLs();
        return FConnection || std::find(sqls.begin(), sqls.end(), this) != sqls.end();
      },
      [this] { CheckICommand(); }, [this] { return UsedTransaction(); });
}

void TCustomDASQL::EndConnection() {
  TDAConnectionUse::End(UsedConnection(), [this] { return UsedTransaction(); });
}

// Used on disconnect: a standalone command unprepares and lets each parameter object drop its
// server link.
void TCustomDASQL::Disconnect(bool NeedClose) {
  if (IsDataSetCommand()) {
    DataSetDisconnect(NeedClose);
    return;
  }
  UnPrepare();
  FParams->Disconnect();
  // In disconnected mode the procedure's parameters must be described again, so the next procedure
  // call re-creates them.
  if (TDAConnectionUse::DisconnectedMode(UsedConnection())) FIsSPInit = false;
}

void TCustomDASQL::ConnectChange(TObject* Sender, bool Connecting) {
  (void)Sender;
  // Only a disconnect needs work; connecting leaves the command as it is.
  if (Connecting) return;
  if (!IsDataSetCommand()) {
    Disconnect(true);
    return;
  }
  // A dataset command closes its dataset only when neither the connection nor the dataset is in
  // disconnected mode.
  Disconnect(!(TDAConnectionUse::DisconnectedMode(UsedConnection()) || DataSetDisconnectedState()));
}

// ---- provider command ----------------------------------------------------------------------

void TCustomDASQL::CreateICommand() {
  TCustomDAConnection* connection = UsedConnection();
  TCRCommandClass commandClass = connection ? connection->GetICommandClass() : nullptr;
  // Without a connection, or with one that offers no command class, the command has no provider
  // command at all.
  if (!commandClass) {
    FICommandClass = nullptr;
    SetICommand(nullptr);
    return;
  }
  TCRCommand* command = commandClass();
  FICommandClass = commandClass;
  // If setting up the new command fails, it is freed and both fields cleared, so no
  // half-configured command stays attached.
  try {
    SetICommand(command);
  } catch (...) {
    FICommand = nullptr;
    FICommandClass = nullptr;
    FreeAndNil(command);
    throw;
  }
}

void TCustomDASQL::FreeICommand() {
  // The fields are cleared before the command is freed, and SetICommand(nullptr) then drops the
  // kept direct-text shortcut too.
  TCRCommand* command = FICommand;
  FICommand = nullptr;
  FICommandClass = nullptr;
  FreeAndNil(command);
  SetICommand(nullptr);
}

void TCustomDASQL::CheckICommand() {
  if (IsDataSetCommand()) {
    DataSetCheckIRecordSet();
    return;
  }
  TCustomDAConnection* connection = UsedConnection();
  TCRCommandClass commandClass = connection ? connection->GetICommandClass() : nullptr;
  // The current command is kept while its class matches the connection's; a switch to a connection
  // of another class, or a command with no class left, frees and re-creates it.
  if (FICommand && commandClass && FICommandClass == commandClass) return;
  if (!FICommand && !commandClass) return;
  FreeICommand();
  CreateICommand();
}

void TCustomDASQL::SetICommand(TCRCommand* Value) {
  FICommand = Value;
  // A shortcut recorded for a previous provider command never applies to a new one.
  FDirectSQLKept = false;
  if (!Value) return;
  if (!IsDataSetCommand()) {
    Value->SetConnection(FConnection ? FConnection->IConnection() : nullptr);
    Value->SetTransaction(FTransaction ? FTransaction->ITransaction() : nullptr);
  }
  Value->SetProp(prAutoCommit, FAutoCommit);
  Value->FAfterExecute = [this](bool Result) { DoAfterExecute(Result); };
  Value->FReadParams = [this] { ReadParams(); };
  TComponent* owner = Owner();
  // The provider command reports to the owner when the owner is a connection or a dataset;
  // otherwise to this command.
  const bool ownerTakes = owner && (dynamic_cast<TCustomDAConnection*>(owner) || IsDataSetCommand());
  Value->SetComponent(ownerTakes ? static_cast<TObject*>(owner) : this);
  Value->SetProp(prScanParams, FParamCheck);
  Value->SetProp(prIsStoredProc, !FStoredProcName.empty());
  FMacros->SetParserClass(Value->GetParserClass());
  // The new command receives the current text at once, which also starts its parameter scan.
  SetICommandSQL();
}

// ---- text -------------------------------------------------------------------------------------

void TCustomDASQL::SetSQL(const TStrings& Value) {
  // Equal text is a no-op, so no change event and no rescan; the update bracket makes a real
  // change raise one change event.
  if (Value.Text() == SQLText()) return;
  FSQL->BeginUpdate();
  WithCleanup([&] { FSQL->Assign(Value); }, [&] { FSQL->EndUpdate(); });
}

namespace {

// The lines of a text as a string list cuts it (at CR LF, CR or LF), each as
// its start and length.
void CutLines(const String& Value, std::vector<std::pair<size_t, size_t>>& Lines) {
  Lines.clear();
  const char* p = Value.data();
  const size_t n = Value.size();
  // The next CR and LF, each searched again only once passed.
  size_t cr = 0, lf = 0;
  auto next = [&](size_t from, char c) {
    const void* at = from < n ? std::memchr(p + from, c, n - from) : nullptr;
    return at ? size_t(static_cast<const char*>(at) - p) : n;
  };
  bool crFound = false, lfFound = false;
  size_t i = 0;
  // For "a\r\nb\rc\n" the lines are (0,1), (3,1) and (5,1): CR LF is one break, and a final break
  // adds no empty line.
  while (i < n) {
    // A remembered position is searched again only once the scan has passed it, so each character
    // is searched at most once per delimiter.
    if (!crFound || cr < i) cr = next(i, '\r'), crFound = true;
    if (!lfFound || lf < i) lf = next(i, '\n'), lfFound = true;
    const size_t end = std::min(cr, lf);
    Lines.emplace_back(i, end - i);
    i = end;
    if (i < n && p[i] == '\r') ++i;
    if (i < n && p[i] == '\n') ++i;
  }
}

}  // namespace

// Joins every line with CR LF, so the lines "a" and "b" give "a\r\nb\r\n" and an empty list gives
// an empty string.
const String& TCustomDASQL::SQLText() {
  if (FSQLTextValid) return FSQLText;
  FSQLText.clear();
  const Integer count = FSQL->Count();
  for (Integer i = 0; i < count; ++i) {
    FSQLText += FSQL->Ref(i);
    FSQLText += "\r\n";
  }
  // Changes inside an update are not announced one by one: kept only outside.
  FSQLTextValid = FSQL->UpdateCount() == 0;
  return FSQLText;
}

// Builds the same joined form SQLText gives, so "x\ny" becomes "x\r\ny\r\n" and compares equal to
// an unchanged list.
void TCustomDASQL::SetSQLText(const String& Value) {
  // The lines found once, instead of a list made, joined and copied: the
  // lines and the change event are those SetSQL gives a list made from it.
  std::vector<std::pair<size_t, size_t>> lines;
  CutLines(Value, lines);
  String text;
  text.reserve(Value.size() + 2);
  for (const auto& [start, length] : lines) {
    text.append(Value, start, length);
    text += "\r\n";
  }
  if (text == SQLText()) return;
  FSQL->BeginUpdate();
  WithCleanup(
      [&] {
        // A list assigned from a fresh list would take that list's default delimiter, quote and
        // separator settings, so they are reset to those here.
        const TStringList defaults;
        FSQL->Delimiter = defaults.Delimiter;
        FSQL->QuoteChar = defaults.QuoteChar;
        FSQL->NameValueSeparator = defaults.NameValueSeparator;
        FSQL->StrictDelimiter = defaults.StrictDelimiter;
        FSQL->Clear();
        for (const auto& [start, length] : lines) FSQL->Add(Value.substr(start, length));
        // The list's text is known: the change event's handlers need not join it.
        if (FSQL->UpdateCount() == 1) {
          FSQLText = std::move(text);
          FSQLTextValid = true;
        }
      },
      [&] { FSQL->EndUpdate(); });
}

// The parser class is known only while this text is being set, so SetICommandSQL, reached from the
// change event, may pass it on; it is cleared even when setting fails.
void TCustomDASQL::SetScannedSQLText(const String& Value, TSQLParserClass ScannedWith) {
  FScannedWith = ScannedWith;
  WithCleanup([&] { SetSQLText(Value); }, [&] { FScannedWith = nullptr; });
}

void TCustomDASQL::SetDirectSQLText(const String& Text) {
  // The provider keeps the scan of the text it was given last: setting it
  // again makes its descriptions anew without reading the text.
  if (FDirectSQLKept && FICommand == FDirectICommand && Text == FDirectSQL && CanKeepDirectSQL() &&
      FICommand->UserSQL() == FDirectFinalSQL) {
    FICommand->SetSQL(FDirectFinalSQL);
    FSQLModified = false;
    // Parameters are reset in place when the list allows it; otherwise the whole list is made
    // again from the descriptions.
    if (!RefillParams()) CreateParams();
    return;
  }
  // The slow path sets the text normally, so the change event runs the full scan; the result is
  // then recorded for the next call.
  FSQL->Clear();
  FSQL->SetText(Text);
  FDirectSQLKept = CanKeepDirectSQL();
  if (!FDirectSQLKept) return;
  FDirectSQL = Text;
  FDirectFinalSQL = FICommand->UserSQL();
  FDirectICommand = FICommand;
}

bool TCustomDASQL::RefillParams() {
  // Only the plain list and parameters, whose every field the reset knows;
  // a list of another kind, or of another length, is made anew.
  TParamDescs& descs = FICommand->Params();
  const TDAParams& params = *FParams;
  // Exact class checks: a derived list or parameter may carry fields the reset does not know, so
  // it is never reused.
  if (typeid(params) != typeid(TDAParams) || params.Count() != descs.Count()) return false;
  for (Integer i = 0; i < params.Count(); ++i) {
    const TDAParam& param = *params.Items(i);
    if (typeid(param) != typeid(TDAParam)) return false;
  }
  FParams->BeginUpdate();
  bool refilled = true;
  WithCleanup(
      [&] {
        for (Integer i = 0; i < descs.Count() && refilled; ++i) {
          TDAParam* param = FParams->Items(i);
          // A parameter that cannot be reset stops the loop; earlier ones are already reset, and
          // the caller's CreateParams then rebuilds the entire list.
          if (param->ResetPlain())
            AssignParamDesc(param, descs.Items(i));
          else
            refilled = false;
        }
      },
      [&] { FParams->EndUpdate(); });
  return refilled;
}

bool TCustomDASQL::CanKeepDirectSQL() {
  // What the shortcut leaves out must not matter: no macro to expand, no
  // procedure call, no prepared statement, and the list made from the text.
  return FICommand && !IsDataSetCommand() && FParamCheck && !FLockScanParams && !FLockAssembleSQL &&
         FMacros->Count() == 0 && FStoredProcName.empty() && !GetPrepared();
}

// While set, ProcessSQLChanged skips AssembleSQL and keeps the procedure name, so text taken from
// the provider's procedure call is not parsed again or treated as the user's.
void TCustomDASQL::SetTextLocked(const String& Text) {
  FLockAssembleSQL = true;
  WithCleanup([&] { FSQL->SetText(Text); }, [&] { FLockAssembleSQL = false; });
}

void TCustomDASQL::SQLChanged() { ProcessSQLChanged(FLockMacros, BaseSQLOldBehavior); }

void TCustomDASQL::ProcessSQLChanged(bool LockMacros, bool SaveBaseSQL) {
  // Scanning macros may itself change the text; such nested change events are ignored.
  if (FInScanMacros) return;
  FDirectSQLKept = false;
  if (IsDataSetCommand())
    DataSetSQLChanged(SaveBaseSQL);
  else
    UnPrepare();
  if (!LockMacros) ScanMacros();
  if (!FLockAssembleSQL) {
    FSQLModified = true;
    AssembleSQL();
    // Text changed this way is no longer the procedure call, so the procedure name is cleared.
    SetStoredProcName(String());
  }
}

void TCustomDASQL::ScanMacros() {
  if (IsDataSetCommand()) {
    DataSetScanMacros();
    return;
  }
  FInScanMacros = true;
  WithCleanup([&] { FMacros->Scan(SQLText()); }, [&] { FInScanMacros = false; });
}

// CheckICommand may create a new command whose set-up already passes the text; the text is passed
// here only when the command stayed the same.
void TCustomDASQL::AssembleSQL() {
  TCRCommand* before = FICommand;
  CheckICommand();
  if (FICommand && FICommand == before) SetICommandSQL();
  // Parameters are rebuilt only while scanning is on (ParamCheck, or the designer) and not locked.
  if (!FICommand || !(FParamCheck || HasState(csDesigning)) || FLockScanParams) return;
  // Nothing to carry over into, or nothing to carry: no copy is needed.
  if (FParams->Count() == 0 || FICommand->Params().Count() == 0) {
    CreateParams();
    return;
  }
  // The list is rebuilt from the new text; values stay with their names.
  std::unique_ptr<TDAParams> saved(CreateParamsObject());
  saved->Assign(FParams);
  WithCleanup(
      [&] {
        CreateParams();
        FParams->AssignValues(saved.get());
      },
      [&] { saved->Clear(); });
}

// Sends the final text: a dataset command's from its dataset, a standalone command's from the
// list, or an empty text for an empty list.
void TCustomDASQL::SetICommandSQL() {
  if (!FICommand) return;
  String text;
  if (IsDataSetCommand())
    text = DataSetFinalSQL();
  else if (FSQL->Count() > 0)
    text = GetFinalSQL();
  if (FLockScanParams) {
    // The scan is disabled only for this one call and switched back on even if setting the text
    // fails.
    FICommand->SetProp(prDisableParamScan, true);
    WithCleanup([&] { FICommand->SetSQL(text); }, [&] { FICommand->SetProp(prDisableParamScan, false); });
  } else if (FScannedWith && !IsDataSetCommand() && FMacros->Count() == 0) {
    // Without macros the final text is the scanned one, less line-break forms
    // and trailing blanks: still no marker.
    FICommand->SetSQLWithoutMarkers(text, FScannedWith);
  } else {
    FICommand->SetSQL(text);
  }
  FSQLModified = false;
}

// Strips trailing blanks and control characters, so "select 1\r\n" becomes "select 1", and only
// then expands macros.
String TCustomDASQL::GetFinalSQL() {
  String result = SQLText();
  size_t end = result.size();
  while (end > 0 && static_cast<unsigned char>(result[end - 1]) < 33) --end;
  result.resize(end);
  if (FMacros->Count() > 0) FMacros->Expand(result);
  return result;
}

String TCustomDASQL::ParseSQL(const String& SQL, TDAParams* Params) {
  CheckICommand();
  if (!FICommand) DatabaseError("Connection is not defined");
  // The scan goes into a local description list, so the command's own parameters stay untouched
  // and only the given list is rebuilt.
  TParamDescs descs;
  const String result = FICommand->ParseSQL(SQL, &descs, String());
  CreateParams(Params, &descs);
  return result;
}

// ---- parameters and macros -----------------------------------------------------------------

void TCustomDASQL::SetParamCheck(bool Value) {
  FParamCheck = Value;
  FDirectSQLKept = false;
  // Turning the check off never rebuilds; turning it on, or any change in the designer, rebuilds
  // the parameters from the current text.
  const bool scan = Value || HasState(csDesigning);
  if (FICommand) FICommand->SetProp(prScanParams, scan);
  if (scan) AssembleSQL();
}

void TCustomDASQL::SetAutoCommit(bool Value) {
  FAutoCommit = Value;
  if (FICommand) FICommand->SetProp(prAutoCommit, Value);
}

void TCustomDASQL::SetNonBlocking(bool Value) {
  if (Value == FNonBlocking) return;
  FNonBlocking = Value;
  if (FICommand) FICommand->SetProp(prNonBlocking, Value);
}

// Zero when there is no provider command or it does not report the count.
Integer TCustomDASQL::RowsAffected() {
  if (!FICommand) return 0;
  Variant value;
  return FICommand->GetProp(prRowsProcessed, value) ? VarToInteger(value) : 0;
}

Integer TCustomDASQL::ParamsProcessed() {
  if (!FICommand) return 0;
  Variant value;
  return FICommand->GetProp(prParamsProcessed, value) ? VarToInteger(value) : 0;
}

// ---- prepare and execute -------------------------------------------------------------------

bool TCustomDASQL::NeedMonitor() {
  // Monitoring needs a connection, and then either the command's own debug flag or a monitor
  // installed for the connection.
  if (FLockDebug) return false;
  TCustomDAConnection* connection = UsedConnection();
  return connection && (FDebug || connection->SQLMonitorClass()->HasMonitor());
}

void TCustomDASQL::Prepare() {
  if (GetPrepared()) return;
  BeginConnection(true);
  try {
    const bool monitor = NeedMonitor();
    Integer messageID = 0;
    // The same message id ties the monitor's before and after reports of one prepare together.
    if (monitor) UsedConnection()->SQLMonitorClass()->SQLPrepare(this, GetFinalSQL(), FParams, messageID, true);
    InternalPrepare();
    Variant describe;
    // When the provider describes the parameters itself, the list is brought in line with its
    // descriptions.
    if (FICommand && FICommand->GetProp(prUseDescribeParams, describe) && VarToBool(describe)) UpdateParams();
    if (monitor) UsedConnection()->SQLMonitorClass()->SQLPrepare(this, GetFinalSQL(), FParams, messageID, false);
  } catch (...) {
    // A prepare that failed keeps no implicit connection open.
    if (!GetPrepared()) EndConnection();
    throw;
  }
}

void TCustomDASQL::InternalPrepare() {
  if (!FICommand) DatabaseError("Connection is not defined");
  // Descriptions are written without values: a prepare needs only names, types and sizes.
  WriteParams(false);
  FICommand->Prepare();
}

void TCustomDASQL::UnPrepare() {
  if (!GetPrepared()) return;
  // Ends the implicit connection that Prepare opened, even when unpreparing fails.
  WithCleanup([&] { InternalUnPrepare(); }, [&] { EndConnection(); });
}

void TCustomDASQL::InternalUnPrepare() {
  if (FICommand) FICommand->Unprepare();
}

void TCustomDASQL::Execute(Integer Iters, Integer Offset) {
  // A call made while the command is still running returns at once and does nothing.
  if (Executing()) return;
  // Kept for AssignParamDescValue, which reads back only the rows of this batch.
  FBatchIters = Iters;
  FBatchOffset = Offset;
  BeginConnection(true);
  // DoAfterExecute raises this counter, so the catch below can tell whether the provider's
  // after-execute step has already run.
  const Integer afterExecuteCount = FAfterExecuteCount;
  try {
    const bool monitor = NeedMonitor();
    Integer messageID = 0;
    if (monitor)
      UsedConnection()->SQLMonitorClass()->SQLExecute(this, GetFinalSQL(), FParams, String(), messageID, true);
    if (FChangeCursor) {
      if (GetNonBlocking())
        SetCursor(crSQLArrow);
      else
        StartWait();
    }
    DoBeforeExecute();
    // Values are written before CheckSQL, which may rewrite a procedure call and re-prepare.
    WriteParams(true);
    CheckSQL(Iters);
    InternalExecute(Iters, Offset);
    if (monitor)
      UsedConnection()->SQLMonitorClass()->SQLExecute(this, GetFinalSQL(), FParams, String(), messageID, false);
  } catch (...) {
    // The provider's after-execute step closes the implicit connection; a
    // failure before the provider ran must close it here.
    if (FAfterExecuteCount == afterExecuteCount) {
      try {
        EndConnection();
      } catch (...) {
      }
    }
    throw;
  }
}

void TCustomDASQL::InternalExecute(Integer Iters, Integer Offset) {
  if (!FICommand) DatabaseError("Connection is not defined");
  TCustomDAConnection* connection = UsedConnection();
  // Small enough a capture for the callable to hold it without the heap.
  auto run = [this, Iters, Offset] {
    // One row at offset zero runs as a single execute; any other pair runs as a batch.
    if (Iters == 1 && Offset == 0)
      FICommand->Execute();
    else
      FICommand->ExecuteBatch(Iters, Offset);
  };
  // Only a loss of this execute repeats it.
  if (connection)
    connection->RunWithFailOver(clExecute, run, true, true);
  else
    run();
}

void TCustomDASQL::DoBeforeExecute() {
  if (FBeforeExecute) FBeforeExecute(this);
}

void TCustomDASQL::DoAfterExecute(bool Result) {
  // Counted first, so Execute's error path sees that the connection's closing happens here.
  ++FAfterExecuteCount;
  TCustomDAConnection* connection = UsedConnection();
  if (Result) {
    // Output values are read back only after a successful execute.
    ReadParams();
    if (connection && connection->IConnection()) {
      Variant id;
      if (connection->IConnection()->GetProp(prLastInsertId, id)) FLastInsertId = VarToInt64(id);
    }
  }
  if (FChangeCursor && GetNonBlocking()) StopWait();
  if (connection) {
    // Commits only when both the connection and the command have auto-commit on.
    const bool commit = connection->AutoCommit() && FAutoCommit;
    if (connection->Options()->DisconnectedMode() && connection->GetConnected())
      connection->DetectInTransaction(!commit);
    if (connection->IsMultipleTransactionsSupported())
      if (TDATransaction* transaction = UsedTransaction()) transaction->AutoCommitTransaction(commit);
  }
  // The implicit connection is ended before the user's handler runs.
  EndConnection();
  if (FAfterExecute) FAfterExecute(this, Result);
}

void TCustomDASQL::CheckSQL(Integer Iters) {
  // A text change still pending reaches the provider before the call is checked.
  if (FSQLModified) SetICommandSQL();
  if (!FICommand) return;
  // Only a procedure call can change the text past this point.
  if (Iters != 1 || FStoredProcName.empty() || !NeedRecreateProcCall()) return;
  const String before = FICommand->SQL();
  const bool wasPrepared = GetPrepared();
  FICommand->CreateProcCall(FStoredProcName, FSQL->Count() == 0, FStoredProcIsQuery);
  if (FICommand->SQL() == before) return;
  // A prepared statement built from the old call is unprepared, given the new text without a
  // rescan, and prepared again.
  if (wasPrepared) {
    if (IsDataSetCommand())
      DataSetUnPrepare();
    else
      UnPrepare();
  }
  SetTextLocked(FICommand->SQL());
  if (wasPrepared) {
    if (IsDataSetCommand())
      DataSetPrepare();
    else
      Prepare();
  }
}

bool TCustomDASQL::WaitExecuting(Integer TimeOut) {
  // TimeOut is in seconds and zero waits without limit; 5 allows 5000 ms. The unsigned difference
  // stays right when the tick counter wraps.
  const Cardinal start = GetTickCount();
  while (Executing() &&
         (TimeOut == 0 || Cardinal(GetTickCount() - start) < Cardinal(TimeOut) * 1000u)) {
    // One round of the thread's messages; nothing queued: give up the slice.
    if (ProcessMessages() == 0) Sleep(1);
  }
  return !Executing();
}

// ---- stored procedures ------------------------------------------------------------------------

void TCustomDASQL::SetStoredProcName(const String& Value) {
  FStoredProcName = Value;
  if (FICommand) FICommand->SetProp(prIsStoredProc, !Value.empty());
  FIsSPInit = false;
}

bool TCustomDASQL::GetForceSPInit() {
  CheckICommand();
  // True only while the procedure is not yet initialised and the provider demands its parameters
  // be described.
  return !FIsSPInit && FICommand && FICommand->ForceCreateSPParams();
}

void TCustomDASQL::InternalCreateProcCall(const String& Name, bool NeedDescribe, bool IsQuery) {
  if (Name.empty()) DatabaseError("StoredProcName must be defined");
  SetStoredProcName(Name);
  BeginConnection(true);
  WithCleanup(
      [&] {
        if (!FICommand) DatabaseError("Connection is not defined");
        // With a describe, parameters come from the provider; otherwise the current parameters are
        // written first, or after the call when the provider forces a describe.
        if (NeedDescribe) {
          FICommand->CreateProcCall(Name, true, IsQuery);
          CreateParams();
        } else if (GetForceSPInit()) {
          FICommand->CreateProcCall(Name, true, IsQuery);
          WriteParams(false);
        } else {
          WriteParams(false);
          FICommand->CreateProcCall(Name, false, IsQuery);
        }
        SetTextLocked(FICommand->SQL());
      },
      [&] { EndConnection(); });
  // Set only once the call was made without error.
  FStoredProcIsQuery = IsQuery;
  FIsSPInit = true;
}

// ---- parameter transfer -----------------------------------------------------------------------

TDAParam* TCustomDASQL::FindResultParam() {
  TDAParam* result = nullptr;
  // When several parameters are results, the last one is returned.
  for (Integer i = 0; i < FParams->Count(); ++i)
    if (FParams->Items(i)->ParamType() == ptResult) result = FParams->Items(i);
  return result;
}

void TCustomDASQL::CreateParams() {
  if (!FICommand) return;
  CreateParams(FParams, &FICommand->Params());
}

// Clears the list, so values are lost; AssembleSQL carries them over by name when it needs them.
void TCustomDASQL::CreateParams(TDAParams* Params, TParamDescs* ParamDescs) {
  Params->BeginUpdate();
  WithCleanup(
      [&] {
        Params->Clear();
        for (Integer i = 0; i < ParamDescs->Count(); ++i)
          AssignParamDesc(static_cast<TDAParam*>(Params->Add()), ParamDescs->Items(i));
      },
      [&] { Params->EndUpdate(); });
}

// Matches by position: existing parameters are updated, missing ones added and extra ones deleted
// from the end.
void TCustomDASQL::UpdateParams() {
  if (!FICommand) return;
  TParamDescs& descs = FICommand->Params();
  FParams->BeginUpdate();
  WithCleanup(
      [&] {
        for (Integer i = 0; i < descs.Count(); ++i) {
          auto* param = i < FParams->Count() ? FParams->Items(i) : static_cast<TDAParam*>(FParams->Add());
          AssignParamDesc(param, descs.Items(i));
        }
        while (FParams->Count() > descs.Count()) FParams->Delete(FParams->Count() - 1);
      },
      [&] { FParams->EndUpdate(); });
}

void TCustomDASQL::WriteParams(bool WriteValue) {
  if (!FICommand) return;
  TParamDescs& descs = FICommand->Params();
  // After the user has edited the list, named parameters find their description by name; otherwise
  // and for unnamed ones position decides, and a missing description is added.
  const bool byName = FParams->ParamsChangeType() == ctUsers;
  for (Integer i = 0; i < FParams->Count(); ++i) {
    TDAParam* param = FParams->Items(i);
    TParamDesc* desc = nullptr;
    if (byName && !param->Name().empty())
      desc = descs.FindParam(param->Name());
    else if (i < descs.Count())
      desc = descs.Items(i);
    if (!desc) desc = FICommand->AddParam();
    AssignParam(desc, param);
    if (WriteValue) AssignParamValue(desc, param);
  }
  // Extra descriptions are trimmed only for positional matching; by name they may belong to other
  // parameters.
  if (!byName)
    while (descs.Count() > FParams->Count()) descs.Delete(descs.Count() - 1);
  // The next write matches by position again until the user changes the list.
  FParams->SetParamsChangeType(ctGenerated);
}

void TCustomDASQL::AssignParam(TParamDesc* Desc, TDAParam* Param) {
  const TFieldType type = Param->DataType();
  if (Desc->GetName() != Param->Name()) Desc->SetName(Param->Name());
  Desc->SetDataType(GetFieldTypeMapClass()->GetDataType(type, Param->SubDataType()));
  Desc->SetSubDataType(Param->SubDataType());
  Desc->SetNational(Param->National());
  Desc->SetEncryptor(Param->Encryptor());
  Desc->SetParamType(TParamDirection(Param->ParamType()));
  Desc->SetIsBound(Param->Bound());
  Desc->SetArraySize(Param->GetValueCount());
  Integer size = Param->GetSize();
  // A zero size for an input string is taken from the value: "abc" gives 3, an empty string 1, a
  // byte array whose high bound is 9 gives 10; failing that, the provider's maximum.
  if (size == 0 && IsSizedStringType(type)) {
    const TParamType direction = Param->ParamType();
    if (direction == ptInput || (direction == ptUnknown && !IsInOutParamSupported())) {
      const Variant value = Param->Value();
      if (VarIsArray(value)) {
        size = value.HighBound() + 1;
      } else if (VarIsStr(value)) {
        const size_t bytes = value.VType() == varString ? value.AsAnsiString().size()
                                                        : StringToAnsi(value.AsString()).size();
        size = bytes > 0 ? Integer(bytes) : 1;
      }
    }
    if (size == 0) {
      TCustomDAConnection* connection = UsedConnection();
      if (connection && connection->IConnection()) size = Desc->GetMaxStringSize(connection->IConnection());
    }
  }
  Desc->SetSize(size);
}

void TCustomDASQL::AssignParamValue(TParamDesc* Desc, TDAParam* Param) {
  const TFieldType type = Param->DataType();
  const TParamType direction = Param->ParamType();
  TCustomDAConnection* connection = UsedConnection();
  const bool convertEOL = connection && connection->ConvertEOL();
  // A DML array hands over the shared element storage itself; no per-element copy is made.
  if (Param->GetValueCount() > 1) {
    Desc->SetArrayValue(Param->DataPtr());
    return;
  }
  if (Param->IsSharedObjectDataType(type)) {
    TSharedObject* object = Param->GetNativeParamObject(Param->ParamObject());
    if (auto* blob = dynamic_cast<TBlob*>(object)) {
      // Output and result lobs start empty; input memos, and blobs where required, lose their CR
      // characters when the connection converts line ends.
      if ((direction == ptOutput || direction == ptResult) && IsLobType(type)) {
        blob->FreeBlob();
        blob->Clear();
      } else if (IsInputDirection(direction) && convertEOL &&
                 (IsMemoType(type) || (type == ftBlob && NeedConvertEOLForBlob()))) {
        WithoutRollback(blob, [](TBlob* b) { b->RemoveCR(); });
      }
    }
    Desc->SetObject(object);
    Desc->SetNull(Param->GetIsNull());
    return;
  }
  Desc->SetConvertEOL(convertEOL);
  // An output-only parameter sends no value.
  if (!IsInputDirection(direction)) return;
  // The parameter's own value where it holds one: a copy only for a
  // conversion.
  Variant converted;
  const Variant* value = Param->HeldValue();
  if (!value) {
    converted = Param->Value();
    value = &converted;
  }
  // A date keeps only its whole days: 45000.75 is sent as 45000.
  if (type == ftDate && !VarIsNull(*value) && !VarIsEmpty(*value)) {
    const TDateTime when = VarIsStr(*value) ? StrToDateTime(value->AsString()) : VarToDateTime(*value);
    converted = Variant::FromDate(std::trunc(when));
    value = &converted;
  }
  // Strings for byte columns are sent as their ANSI bytes.
  if ((Desc->GetDataType() == dtBytes || Desc->GetDataType() == dtVarBytes) && VarIsStr(*value)) {
    const AnsiString bytes = value->VType() == varString ? value->AsAnsiString() : StringToAnsi(value->AsString());
    converted = Variant(TBytes(bytes.begin(), bytes.end()));
    value = &converted;
  }
  Desc->SetValue(Unassigned());
  Desc->SetValue(*value);
}

void TCustomDASQL::ReadParams() {
  Assert(FICommand != nullptr, "ReadParams without a provider command");
  Variant canRead;
  // Values are read only when the provider allows it, and the flag is cleared afterwards so they
  // are read once per execute.
  if (!FICommand->GetProp(prCanReadParams, canRead) || !VarToBool(canRead)) return;
  TParamDescs& descs = FICommand->Params();
  for (Integer i = 0; i < FParams->Count() && i < descs.Count(); ++i) {
    TDAParam* param = FParams->Items(i);
    const TParamType direction = param->ParamType();
    if (direction == ptInput) continue;
    // Input parameters are skipped; unknown-direction ones are read only where in-out parameters
    // are supported.
    if (IsInOutParamSupported() || direction != ptUnknown) AssignParamDescValue(param, descs.Items(i));
  }
  FICommand->SetProp(prCanReadParams, false);
}

void TCustomDASQL::AssignParamDescValue(TDAParam* Param, TParamDesc* Desc) {
  const TFieldType type = Param->DataType();
  TCustomDAConnection* connection = UsedConnection();
  const bool convertEOL = connection && connection->ConvertEOL();
  const bool objectType = Param->IsSharedObjectDataType(type);
  if (Desc->GetArraySize() > 1) {
    if (Desc->NeedAssignObjectValues() && objectType) {
      for (Integer i = 0; i < Param->GetValueCount() && i < Desc->GetArraySize(); ++i) {
        TDAParamValue* value = Param->Values(i);
        // Only elements still without a value take the provider's object; the added reference is
        // the one SetValueObject takes over.
        if (!value->GetIsNull()) continue;
        if (TSharedObject* object = Desc->GetItemObject(i)) {
          object->AddRef();
          value->SetValueObject(object);
        }
      }
    } else if (Desc->NeedAssignScalarValues() && !objectType) {
      Desc->SetConvertEOL(convertEOL);
      // A batch reads back only its rows: 3 iterations at offset 5 give elements 5, 6 and 7,
      // stopping at the end of either array.
      if (FBatchIters != 1 || FBatchOffset != 0) {
        for (Integer i = 0; i < FBatchIters; ++i) {
          const Integer index = FBatchOffset + i;
          if (index < 0 || index >= Param->GetValueCount() || index >= Desc->GetArraySize()) break;
          *Param->GetParamValuePtr(index) = Desc->GetItemValue(index);
        }
      } else {
        Param->SetValue(Desc->GetValue());
      }
    } else {
      // Otherwise only the element count follows the provider's array size.
      Param->SetValueCount(Desc->GetArraySize());
    }
    return;
  }
  if (objectType) {
    // Reverses the CR removal done before sending, again without touching the rollback copy.
    if (convertEOL && IsMemoType(type))
      if (TBlob* blob = dynamic_cast<TBlob*>(Param->ParamObject()))
        WithoutRollback(blob, [](TBlob* b) { b->AddCR(); });
    // A blob's null state follows its content, so only other object types take the provider's
    // flag.
    if (!Param->IsBlobDataType(type)) Param->SetIsNull(Desc->GetNull());
    return;
  }
  Desc->SetConvertEOL(convertEOL);
  Param->SetValue(Desc->GetValue());
}

// Copies name, type, direction and size; the value is left as it is.
void TCustomDASQL::AssignParamDesc(TDAParam* Param, TParamDesc* Desc) {
  Param->SetName(Desc->GetName());
  Param->SetDataType(GetFieldTypeMapClass()->GetFieldType(Desc->GetDataType()));
  Param->SetParamType(TParamType(Desc->GetParamType()));
  Param->SetSize(Desc->GetSize());
}

// ---- stored properties --------------------------------------------------------------------------

void TCustomDASQL::DefineProperties(TFiler* Filer) {
  TComponent::DefineProperties(Filer);
  // Against an ancestor only what differs from it is stored; alone, what is not empty.
  const auto* ancestor = dynamic_cast<const TCustomDASQL*>(Filer->Ancestor());
  const bool paramsStored =
      Filer->Ancestor() ? !(ancestor && FParams->IsEqual(ancestor->FParams)) : FParams->Count() > 0;
  const bool macrosStored =
      Filer->Ancestor() ? !(ancestor && FMacros->IsEqual(ancestor->FMacros)) : FMacros->Count() > 0;
  Filer->DefineProperty(
      "ParamData", [this](TReader& Reader) { FParams->ReadCollection(Reader); },
      [this](TWriter& Writer) { FParams->WriteCollection(Writer); }, paramsStored);
  Filer->DefineProperty(
      "MacroData", [this](TReader& Reader) { Reader.ReadCollection(FMacros); },
      [this](TWriter& Writer) { Writer.WriteCollection(FMacros); }, macrosStored);
  Filer->DefineProperty(
      "CommandStoredProcName", [this](TReader& Reader) { SetStoredProcName(Reader.ReadString()); },
      [this](TWriter& Writer) { Writer.WriteString(FStoredProcName); }, !FStoredProcName.empty());
  Filer->DefineProperty(
      "StoredProcIsQuery", [this](TReader& Reader) { FStoredProcIsQuery = Reader.ReadBoolean(); },
      [this](TWriter& Writer) { Writer.WriteBoolean(FStoredProcIsQuery); }, FStoredProcIsQuery);
}

// ---- copying ------------------------------------------------------------------------------------

void TCustomDASQL::AssignTo(TObject* Dest) const {
  auto* dest = dynamic_cast<TCustomDASQL*>(Dest);
  if (!dest) throw EConvertError("Cannot assign a TCustomDASQL to a " + String(Dest ? "component" : "nil"));
  // The connection and ParamCheck are set before the text, so the text change scans with the
  // destination's provider command; the parameters assigned afterwards replace the list that scan
  // made.
  dest->SetConnection(FConnection);
  dest->SetParamCheck(FParamCheck);
  dest->SetSQL(*FSQL);
  dest->FMacros->Assign(FMacros);
  dest->FParams->Assign(FParams);
  dest->FDebug = FDebug;
  dest->SetAutoCommit(FAutoCommit);
  dest->FStoredProcName = FStoredProcName;
  dest->FStoredProcIsQuery = FStoredProcIsQuery;
}

}  // namespace varnoth
