/*
 * Routes trace events from connections, commands, datasets, transactions and pools to a monitor
 * component. Each class-level call borrows the current monitor through THeldMonitor and forwards
 * to a Do* method. That method checks the trace flag, builds a text line with object handles and
 * parameter text, then sends it to the Tesmerin client as a start/end event pair and, on the
 * start, to the OnSQL handler. One static MonitorLock guards activation, option changes, handler
 * installs and the in-flight trace count. Atomics let the trace path read the active state,
 * options, client and handler without taking it.
 */
#include "components/DASQLMonitor.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "components/DBAccessConnection.h"
#include "components/DBAccessDataSet.h"
#include "components/DBAccessParams.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessTransaction.h"
#include "components/TesmerinClient.h"
#include "core/CRFunctions.h"
#include "core/MemDataBlob.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/SysUtils.h"

namespace varnoth {

// Optional process-wide hooks, null until installed; every reader loads them once and skips the
// call when null.
std::atomic<TShowDebugFormProc> ShowDebugFormProc{nullptr};
std::atomic<TGetCallStackProc> GetCallStackProc{nullptr};

namespace {

// Paired with MonitorLock: UnregisterAndWait sleeps on it and ReleaseHold wakes it when a
// monitor's in-flight count reaches zero.
std::condition_variable& TracesDone() {
  static std::condition_variable done;
  return done;
}

// Trailing blanks and control characters go.
String TrimTrailing(const String& S) {
  // Every byte at or below space counts as blank, so tab, CR and LF go too: "SELECT 1\r\n  "
  // becomes "SELECT 1".
  size_t n = S.size();
  while (n > 0 && static_cast<unsigned char>(S[n - 1]) <= ' ') --n;
  return S.substr(0, n);
}

// The cast keeps the bit pattern, so a negative id still gives eight digits: -1 becomes
// "FFFFFFFF".
String Hex8(Integer Value) { return IntToHex(Cardinal(Value), 8); }

// Indexed directly by the numeric TFieldType of a parameter; ParamDataType relies on the entry
// order matching that enum.
const char* const ParamTypeNames[] = {
    "Unknown",      "String",      "SmallInt",     "Integer",       "Word",        "Boolean",   "Float",
    "Currency",     "BCD",         "Date",         "Time",          "DateTime",    "Bytes",     "VarBytes",
    "AutoInc",      "Blob",        "Memo",         "Graphic",       "FmtMemo",     "ParadoxOle", "dBaseOle",
    "TypedBinary",  "Cursor",      "FixedChar",    "WideString",    "LargeInt",    "ADT",       "Array",
    "Reference",    "DataSet",     "HugeBlob",     "HugeClob",      "Variant",     "Interface", "Dispatch",
    "Guid",         "SQLTimeStamp", "FMTBcdField", "FixedWideChar", "WideMemo",    "SQLTimeStamp", "String",
    "LongWord",     "ShortInt",    "Byte",         "Extended",      "Connection",  "Params",    "Stream",
    "SQLTimeStampOffset", "Object", "Single"};
// ParamDataType bounds its lookup with this size, so the check fails at compile time if an entry
// is added or dropped.
static_assert(std::size(ParamTypeNames) == 52);

// The types whose values are quoted by ParamValue and whose length is shown by ParamDataType.
bool IsStringType(TFieldType Type) {
  return Type == ftString || Type == ftFixedChar || Type == ftWideString || Type == ftFixedWideChar;
}

// Both tables are indexed by int(TDATransactionEvent), so their order must follow that enum; the
// retaining commit and rollback reuse the plain ET_COMMIT and ET_ROLLBACK types.
const char* const TransactionTitles[] = {"Start: ",          "Commit: ",   "Rollback: ",
                                         "CommitRetaining: ", "RollbackRetaining: ", "Savepoint ",
                                         "Release savepoint ", "Rollback to savepoint "};
const Integer TransactionEventTypes[] = {ET_BEGIN_TRANS, ET_COMMIT,    ET_ROLLBACK,  ET_COMMIT,
                                         ET_ROLLBACK,    ET_SAVEPOINT, ET_SAVEPOINT, ET_SAVEPOINT};

}  // namespace

// The instance a class object answers, held for one trace.
class THeldMonitor {
 public:
  // Acquires in the constructor and releases in the destructor, so the monitor is held for exactly
  // the scope of one if-statement below.
  explicit THeldMonitor(const TDASQLMonitorClassRef& Class) : FClass(Class), FMonitor(Class.AcquireMonitor()) {}
  ~THeldMonitor() {
    // A failed acquire leaves FMonitor null, and nothing is released for it.
    if (FMonitor) FClass.ReleaseMonitor(FMonitor);
  }
  // Copying would release the same monitor twice.
  THeldMonitor(const THeldMonitor&) = delete;
  THeldMonitor& operator=(const THeldMonitor&) = delete;
  TCustomDASQLMonitor* operator->() const { return FMonitor; }
  explicit operator bool() const { return FMonitor != nullptr; }

 private:
  // Held by reference, so the class object must outlive the holder; CustomDASQLMonitorClass
  // returns a static instance.
  const TDASQLMonitorClassRef& FClass;
  TCustomDASQLMonitor* FMonitor;
};

// ---- options ---------------------------------------------------------------------

void TTesmerinOptions::AssignTo(TPersistent* Dest) const {
  // A destination of another type is left unchanged.
  auto* dest = dynamic_cast<TTesmerinOptions*>(Dest);
  if (!dest) return;
  dest->FHost = FHost;
  dest->FPort = FPort;
  dest->FReconnectTimeout = FReconnectTimeout;
  dest->FSendTimeout = FSendTimeout;
}

// ---- class operations ----------------------------------------------------------------

void TDASQLMonitorClassRef::DBConnect(TObject* Obj, Integer& MessageID, bool BeforeEvent) const {
  // The holder is false when no monitor is acquired, and then the event is dropped.
  if (THeldMonitor monitor{*this}) monitor->DoDBConnect(Obj, MessageID, BeforeEvent);
}

void TDASQLMonitorClassRef::DBDisconnect(TObject* Obj, Integer& MessageID, bool BeforeEvent) const {
  if (THeldMonitor monitor{*this}) monitor->DoDBDisconnect(Obj, MessageID, BeforeEvent);
}

void TDASQLMonitorClassRef::DBError(Exception& E) const {
  if (THeldMonitor monitor{*this}) monitor->DoDBError(E);
}

void TDASQLMonitorClassRef::SQLPrepare(TObject* Obj, const String& SQL, TDAParams* Params, Integer& MessageID,
                                       bool BeforeEvent) const {
  // Only the monitor sees the trimmed SQL; the fallback dialog below gets the text as passed.
  if (THeldMonitor monitor{*this}) {
    monitor->DoSQLPrepare(Obj, TrimTrailing(SQL), Params, MessageID, BeforeEvent);
  } else if (TShowDebugFormProc show = ShowDebugFormProc.load(); show && BeforeEvent) {
    show(Obj, SQL, Params, "Prepare");
  }
}

void TDASQLMonitorClassRef::SQLUnprepare(TObject* Obj, const String& SQL, TDAParams* Params, Integer& MessageID,
                                         bool BeforeEvent) const {
  if (THeldMonitor monitor{*this}) {
    monitor->DoSQLUnprepare(Obj, TrimTrailing(SQL), Params, MessageID, BeforeEvent);
  } else if (TShowDebugFormProc show = ShowDebugFormProc.load(); show && BeforeEvent) {
    show(Obj, SQL, Params, "Unprepare");
  }
}

void TDASQLMonitorClassRef::SQLExecute(TObject* Obj, const String& SQL, TDAParams* Params, const String& Caption,
                                       Integer& MessageID, bool BeforeEvent) const {
  // Unlike prepare and unprepare, execute passes its SQL on untrimmed.
  if (THeldMonitor monitor{*this}) {
    monitor->DoSQLExecute(Obj, SQL, Params, Caption, MessageID, BeforeEvent);
  } else if (TShowDebugFormProc show = ShowDebugFormProc.load(); show && BeforeEvent) {
    // An empty caption falls back to "Execute".
    show(Obj, SQL, Params, Caption.empty() ? String("Execute") : Caption);
  }
}

void TDASQLMonitorClassRef::CustomMessage(TObject* Obj, const String& Msg) const {
  if (THeldMonitor monitor{*this}) monitor->DoCustomMessage(Obj, Msg);
}

void TDASQLMonitorClassRef::ObjectDestroyed(TObject* Obj) const {
  if (THeldMonitor monitor{*this}) monitor->DoObjectDestroyed(Obj);
}

void TDASQLMonitorClassRef::PoolMessage(TCRConnectionPool* Sender, const String& Msg, bool WithCount,
                                        bool WithParams) {
  if (THeldMonitor monitor{*this}) monitor->DoPoolMessage(Sender, Msg, WithCount, WithParams);
}

// Expands to one class method per unnamed transaction event; each passes an empty savepoint name.
#define VARNOTH_TR_EVENT(Op)                                                                          \
  void TDASQLMonitorClassRef::TR##Op(TObject* Obj, Integer& MessageID, bool BeforeEvent) const {     \
    if (THeldMonitor monitor{*this})                                                                 \
      monitor->DoTransactionEvent(TDATransactionEvent::Op, Obj, String(), MessageID, BeforeEvent);   \
  }
VARNOTH_TR_EVENT(Start)
VARNOTH_TR_EVENT(Commit)
VARNOTH_TR_EVENT(Rollback)
VARNOTH_TR_EVENT(CommitRetaining)
VARNOTH_TR_EVENT(RollbackRetaining)
#undef VARNOTH_TR_EVENT

#define VARNOTH_TR_NAMED_EVENT(Op)                                                                              \
  void TDASQLMonitorClassRef::TR##Op(TObject* Obj, const String& Name, Integer& MessageID, bool BeforeEvent) const { \
    if (THeldMonitor monitor{*this})                                                                           \
      monitor->DoTransactionEvent(TDATransactionEvent::Op, Obj, Name, MessageID, BeforeEvent);                 \
  }
VARNOTH_TR_NAMED_EVENT(Savepoint)
VARNOTH_TR_NAMED_EVENT(ReleaseSavepoint)
VARNOTH_TR_NAMED_EVENT(RollbackToSavepoint)
#undef VARNOTH_TR_NAMED_EVENT

TDASQLMonitorClass CustomDASQLMonitorClass() {
  // A function-local static, built on first call; its address serves as the class value for every
  // caller.
  static const TDASQLMonitorClassRef instance;
  return &instance;
}

// The first matching type wins; a connection or any other object has no parent here and yields
// null.
TObject* TDASQLMonitorClassRef::GetParent(TObject* Obj) {
  if (auto* transaction = dynamic_cast<TDATransaction*>(Obj)) return transaction->DefaultConnection();
  if (auto* sql = dynamic_cast<TCustomDASQL*>(Obj)) return sql->Connection();
  if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(Obj)) return dataSet->Connection();
  if (auto* pool = dynamic_cast<TCRConnectionPool*>(Obj)) return pool->Manager();
  return nullptr;
}

// The connection test comes first; both a pool and a pool manager map to OT_CONNPOOL.
Integer TDASQLMonitorClassRef::GetObjectType(TObject* Obj) {
  if (dynamic_cast<TCustomDAConnection*>(Obj)) return OT_CONNECTION;
  if (dynamic_cast<TDATransaction*>(Obj)) return OT_TRANSACTION;
  if (dynamic_cast<TCustomDASQL*>(Obj)) return OT_COMMAND;
  if (dynamic_cast<TCustomDADataSet*>(Obj)) return OT_DATAREADER;
  if (dynamic_cast<TCRConnectionPool*>(Obj) || dynamic_cast<TCRConnectionPoolManager*>(Obj)) return OT_CONNPOOL;
  return OT_UNKNOWN;
}

namespace {

// A parameter's value as text, read at most once: a string parameter's
// text gives both its length and its value.
class TParamText {
 public:
  // Shared by ParamDataType and ParamValue for one parameter, so a string parameter is converted
  // to text at most once.
  explicit TParamText(TDAParam* Param) : FParam(Param) {}
  const String& Get() {
    // The flag is set after the read, so a throwing GetAsString leaves the cache unread and a
    // later call tries again.
    if (!FRead) FText = FParam->GetAsString();
    FRead = true;
    return FText;
  }

 private:
  TDAParam* FParam;
  String FText;
  bool FRead = false;
};

// For a string parameter with value "abc" this gives "String[3]"; an Integer parameter gives
// "Integer".
String ParamDataType(TDAParam* Param, TParamText& Text) {
  const unsigned type = Param->DataType();
  // A type outside the table shows its number rather than reading past it.
  if (type >= std::size(ParamTypeNames)) return std::to_string(type);
  String result = ParamTypeNames[type];
  // Array parameters (more than one value) get no length suffix.
  if (IsStringType(TFieldType(type)) && Param->ValueCount() <= 1)
    result.append("[").append(std::to_string(UTF16Length(Text.Get()))).append("]");
  return result;
}

String ParamValue(TDAParam* Param, TParamText& Text) {
  // Null is tested before the array count, so a null array parameter still shows "<NULL>".
  if (Param->IsNull()) return "<NULL>";
  // For example, three bound values give "<ARRAY[3]>".
  if (Param->ValueCount() > 1) return "<ARRAY[" + std::to_string(Param->ValueCount()) + "]>";
  switch (Param->DataType()) {
    case ftDate: return DateToStr(Param->GetAsDateTime());
    case ftDateTime: return DateTimeToStr(Param->GetAsDateTime());
    case ftBytes:
    case ftVarBytes: return "<BLOB:" + std::to_string(Param->GetAsBytes().size()) + ">";
    case ftBlob:
    case ftMemo:
    case ftOraBlob:
    case ftOraClob:
    case ftWideMemo: {
      // A missing blob reference is shown as size 0.
      TBlob* blob = Param->GetAsBlobRef();
      return "<BLOB:" + std::to_string(blob ? blob->GetSize() : 0) + ">";
    }
    case ftCursor: return "<CURSOR>";
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar: {
      String result;
      result.reserve(Text.Get().size() + 2);
      // Quoted without escaping, so "it's" shows as 'it's'.
      return result.append("'").append(Text.Get()).append("'");
    }
    // Every other type shows its text form unquoted.
    default: return Text.Get();
  }
}

}  // namespace

String TDASQLMonitorClassRef::GetParamDataType(TDAParam* Param) {
  TParamText text(Param);
  return ParamDataType(Param, text);
}

String TDASQLMonitorClassRef::GetParamParamType(TDAParam* Param) {
  switch (Param->ParamType()) {
    case ptInput: return "IN";
    case ptOutput: return "OUT";
    case ptInputOutput: return "IN/OUT";
    case ptResult: return "RESULT";
    // Any other kind yields an empty string, which leaves AppendParam with no comma and an empty
    // kind.
    default: return String();
  }
}

String TDASQLMonitorClassRef::GetParamValue(TDAParam* Param) {
  TParamText text(Param);
  return ParamValue(Param, text);
}

// ---- unit routines -------------------------------------------------------------------

Integer GetObjectID(TObject* Obj) {
  const auto address = reinterpret_cast<std::uintptr_t>(Obj);
  auto* component = dynamic_cast<TComponent*>(Obj);
  // With no component name, the id is the low 32 bits of the address, so unnamed objects get
  // distinct ids only while they are alive.
  if (!component || component->Name().empty()) return Integer(Cardinal(address));
  // The UTF-16LE bytes of the address as 16 hex digits, then of the name.
  // Every trace asks for a few ids: an ASCII name of usual length is
  // hashed from the stack.
  const String& name = component->Name();
  constexpr size_t kStackUnits = 80;
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return Byte(c) < 0x80; });
  // A five-letter ASCII name uses 21 of the 80 units and hashes 42 bytes; longer or non-ASCII
  // names take the heap path below.
  if (ascii && 16 + name.size() <= kStackUnits) {
    std::array<Byte, 2 * kStackUnits> bytes;
    size_t n = 0;
    for (int shift = 60; shift >= 0; shift -= 4) {
      // Each hex digit of the address, most significant first, followed by a zero high byte.
      bytes[n++] = Byte("0123456789ABCDEF"[(UInt64(address) >> shift) & 0xF]);
      bytes[n++] = 0;
    }
    for (char c : name) {
      bytes[n++] = Byte(c);
      bytes[n++] = 0;
    }
    return BobJenkinsHash(bytes.data(), Integer(n), 0);
  }
  // Both paths feed the hash the same UTF-16LE bytes for an ASCII name, so the id does not depend
  // on which path ran.
  WideString text = UTF8ToWide(IntToHex(UInt64(address), 16) + name);
  std::vector<Byte> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(Byte(unit & 0xFF));
    bytes.push_back(Byte(unit >> 8));
  }
  return BobJenkinsHash(bytes.data(), Integer(bytes.size()), 0);
}

String GetObjectName(TObject* Obj) {
  auto* component = dynamic_cast<TComponent*>(Obj);
  if (component && !component->Name().empty()) return component->Name();
  // An unnamed object shows as its class name with its id, such as "TMyQuery ($" followed by eight
  // hex digits and ")".
  return ObjectClassName(*Obj) + " ($" + Hex8(GetObjectID(Obj)) + ")";
}

// Empty values are skipped and add no separator: {"a", "", "b"} joined with ", " gives "a, b".
String ConcatWith(std::initializer_list<String> Values, const String& Separator) {
  String result;
  for (const String& value : Values) {
    if (value.empty()) continue;
    if (!result.empty()) result += Separator;
    result += value;
  }
  return result;
}

namespace {

// Appends ":name(type,kind)=value"; a trace builds its parameter text in
// one buffer.
void AppendParam(String& Out, TDAParam* Param, TMsgSQLParam* Msg) {
  // Both calls below share this reader, so the parameter's text is read at most once.
  TParamText text(Param);
  String dataType = ParamDataType(Param, text);
  String paramType = TDASQLMonitorClassRef::GetParamParamType(Param);
  String value = ParamValue(Param, text);
  // An Integer input parameter ID holding 5 gives ":ID(Integer,IN)=5".
  Out.append(":").append(Param->Name()).append("(").append(dataType);
  if (!dataType.empty() && !paramType.empty()) Out += ',';
  Out.append(paramType).append(")");
  if (!value.empty()) Out.append("=").append(value);
  // The message gets the same three parts as the text; the strings are moved after their last use
  // in Out.
  if (Msg) *Msg = TMsgSQLParam{Param->Name(), std::move(dataType), std::move(paramType), std::move(value)};
}

}  // namespace

String GetParam(TDAParam* Param, TMsgSQLParam* Msg) {
  String result;
  AppendParam(result, Param, Msg);
  return result;
}

String GetParams(TDAParams* Params, TMsgSQLParams* Msgs) {
  String result;
  if (!Params) return result;
  // Sized up front so each slot can be filled in place by index as the loop runs.
  if (Msgs) Msgs->resize(size_t(Params->Count()));
  result.reserve(size_t(Params->Count()) * 40);
  for (int i = 0; i < Params->Count(); ++i) {
    AppendParam(result, static_cast<TDAParam*>(Params->Items(i)), Msgs ? &(*Msgs)[size_t(i)] : nullptr);
    // The separator follows every parameter; the trim below removes it after the last, giving
    // ":A(Integer,IN)=1 \r\n:B(String[2],IN)='xy'".
    result += " \r\n";
  }
  while (!result.empty() && static_cast<unsigned char>(result.back()) <= ' ') result.pop_back();
  return result;
}

// ---- the component -------------------------------------------------------------------

std::mutex& TCustomDASQLMonitor::MonitorLock() {
  // One mutex for every monitor instance; it guards activation, option changes, handler installs
  // and the in-flight count.
  static std::mutex lock;
  return lock;
}

TCustomDASQLMonitor::TCustomDASQLMonitor(TComponent* Owner)
    : TComponent(Owner), FTesmerinOptions(std::make_unique<TTesmerinOptions>()) {}

void TCustomDASQLMonitor::AfterCreate() {
  // SetMonitor runs before activation.
  SetMonitor();
  // Activation waits for Loaded when the owner is still streaming.
  if (NeedAutoActivate()) SetActive(true);
}

TCustomDASQLMonitor::~TCustomDASQLMonitor() {
  // Deactivating under the lock unregisters and finishes any Tesmerin client before the members
  // go.
  std::lock_guard lock(MonitorLock());
  SetActiveLocked(false);
}

bool TCustomDASQLMonitor::NeedAutoActivate() {
  // At design time the monitor always activates on creation; otherwise it needs an owner that is
  // not reading, so an ownerless monitor starts inactive.
  if (HasState(csDesigning)) return true;
  return Owner() && !Owner()->HasState(csReading);
}

void TCustomDASQLMonitor::Loaded() {
  TComponent::Loaded();
  // Applies the Active value recorded while streaming, since SetActiveLocked only records it then.
  CheckActive();
}

void TCustomDASQLMonitor::SetActive(bool Value) {
  std::lock_guard lock(MonitorLock());
  SetActiveLocked(Value);
}

void TCustomDASQLMonitor::CheckActive() {
  // Lock-free fast path for the common case with nothing pending; Tracing calls this on every
  // trace.
  if (FActive.load(std::memory_order_acquire) == FStreamedActive.load(std::memory_order_acquire)) return;
  std::lock_guard lock(MonitorLock());
  SetActiveLocked(FStreamedActive.load());
}

void TCustomDASQLMonitor::SetActiveLocked(bool Value) {
  // Recorded first, so a value set during streaming is what CheckActive later applies.
  FStreamedActive.store(Value);
  // Setting the current value again is a no-op, so clients are not registered twice.
  if (HasState(csReading) || Value == FActive.load()) return;
  FActive.store(Value, std::memory_order_release);
  const TMonitorOptions options = Options();
  // Only the outputs selected by the current options are switched on or off.
  if (options & MonitorOption(moSQLMonitor)) Value ? RegisterClient() : UnRegisterClient();
  if (options & MonitorOption(moTesmerin)) SetTesmerinActive(Value);
}

void TCustomDASQLMonitor::SetTesmerinActive(bool Value) {
  if (Value) {
    // The client sends in plain text, so none is made before the process opts in.
    if (!TesmerinEnabled()) return;
    TTesmerin* client = GetTesmerin();
    if (!client) return;
    // Published before StartTesmerin, so traces may reach the client while it starts up.
    FTesmerin.store(client, std::memory_order_release);
    StartTesmerin(client);
  } else if (TTesmerin* client = FTesmerin.exchange(nullptr)) {
    client->Finish();
  }
}

void TCustomDASQLMonitor::SetOptions(TMonitorOptions Value) {
  std::lock_guard lock(MonitorLock());
  const TMonitorOptions old = Options();
  if (FActive.load()) {
    // XOR keeps just the toggled bits, so only outputs whose option changed are started or
    // stopped.
    const TMonitorOptions changed = TMonitorOptions(old ^ Value);
    if (changed & MonitorOption(moSQLMonitor))
      (Value & MonitorOption(moSQLMonitor)) ? RegisterClient() : UnRegisterClient();
    if (changed & MonitorOption(moTesmerin)) SetTesmerinActive((Value & MonitorOption(moTesmerin)) != 0);
  }
  // Stored after the switches.
  FOptions.store(Value, std::memory_order_relaxed);
}

const TOnSQLEvent& TCustomDASQLMonitor::OnSQL() const {
  // With no handler installed, callers get a reference to this empty function instead of a null.
  static const TOnSQLEvent none;
  const TOnSQLEvent* handler = FOnSQLEvent.load(std::memory_order_acquire);
  return handler ? *handler : none;
}

void TCustomDASQLMonitor::SetOnSQL(TOnSQLEvent Value) {
  std::lock_guard lock(MonitorLock());
  // Clearing only resets the pointer; earlier handlers stay owned.
  if (!Value) {
    FOnSQLEvent.store(nullptr, std::memory_order_release);
    return;
  }
  // Every installed handler is kept for the monitor's life, so a trace that loaded an older
  // pointer without the lock still calls a live object.
  FOnSQLHandlers.push_back(std::make_unique<TOnSQLEvent>(std::move(Value)));
  FOnSQLEvent.store(FOnSQLHandlers.back().get(), std::memory_order_release);
}

void TCustomDASQLMonitor::UnRegisterClient() {
  FSMClient = nullptr;
  FRegistered = false;
}

void TCustomDASQLMonitor::SMClientSignal(TObject* Sender, Integer Data) {
  (void)Sender;
  // Only the low 16 bits of Data become the trace flags.
  SetTraceFlags(TDATraceFlags(Data & 0xFFFF));
}

void TCustomDASQLMonitor::AddStatement(const String& Text) {
  // Only a COM monitor's object would take the line; there is none here.
  (void)Text;
}

void TCustomDASQLMonitor::StartTesmerin(TTesmerin* Client) {
  // The client is configured from the current options before Startup, which reads them.
  Client->SetCaption(GetCaption());
  Client->SetHost(FTesmerinOptions->Host());
  Client->SetPort(FTesmerinOptions->Port());
  Client->SetReconnectTimeout(Cardinal(FTesmerinOptions->ReconnectTimeout()));
  Client->SetSendTimeout(Cardinal(FTesmerinOptions->SendTimeout()));
  Client->SetIsDesigning(HasState(csDesigning));
  try {
    Client->Startup();
  } catch (const EAbort&) {
  }
}

void TCustomDASQLMonitor::UnregisterAndWait(TCustomDASQLMonitor*& Slot) {
  std::unique_lock lock(MonitorLock());
  // Clearing the slot first stops new holds; the wait then releases the lock until the in-flight
  // count falls to zero.
  if (Slot == this) Slot = nullptr;
  TracesDone().wait(lock, [this] { return FTracesInFlight == 0; });
}

TCustomDASQLMonitor* TCustomDASQLMonitor::HoldRegistered(TCustomDASQLMonitor* Slot) {
  // Each hold must be matched by one ReleaseHold, or UnregisterAndWait blocks for good.
  if (Slot) ++Slot->FTracesInFlight;
  return Slot;
}

void TCustomDASQLMonitor::ReleaseHold(TCustomDASQLMonitor* Monitor) {
  std::lock_guard lock(MonitorLock());
  // Only the last release wakes the waiters.
  if (--Monitor->FTracesInFlight == 0) TracesDone().notify_all();
}

void TCustomDASQLMonitor::CallOnSQL(TObject* Sender, const String& Text, TDATraceFlag Flag) const {
  // The pointer is loaded once, so the handler called is the one installed at that moment.
  if (const TOnSQLEvent* handler = FOnSQLEvent.load(std::memory_order_acquire)) (*handler)(Sender, Text, Flag);
}

TTesmerin* TCustomDASQLMonitor::Tesmerin() const {
  // The client is hidden whenever moTesmerin is off, even if one is still stored.
  return (Options() & MonitorOption(moTesmerin)) ? FTesmerin.load(std::memory_order_acquire) : nullptr;
}

bool TCustomDASQLMonitor::Tracing(TDATraceFlag Flag) {
  // Applies any pending streamed Active value before the flag test.
  CheckActive();
  return FActive.load(std::memory_order_acquire) && (TraceFlags() & TraceFlag(Flag));
}

String TCustomDASQLMonitor::Handle(TObject* Obj) const {
  // Handles are added only with moHandled; otherwise the text is empty.
  if (!(Options() & MonitorOption(moHandled))) return String();
  auto* component = dynamic_cast<TComponent*>(Obj);
  TCustomDAConnection* connection = nullptr;
  if (auto* sql = dynamic_cast<TCustomDASQL*>(Obj)) connection = sql->Connection();
  else if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(Obj)) connection = dataSet->Connection();
  String result;
  result.reserve(32 + (component ? component->Name().size() : 0) + (connection ? connection->Name().size() : 0));
  // A query on a connection gives " [Query1$xxxxxxxx; Conn1$yyyyyyyy] ", with each pair of eight
  // hex digits being that object's GetObjectID.
  result.append(" [").append(component ? component->Name() : String()).append("$").append(Hex8(GetObjectID(Obj)));
  if (connection) result.append("; ").append(connection->Name()).append("$").append(Hex8(GetObjectID(connection)));
  return result.append("] ");
}

void TCustomDASQLMonitor::SendTesmerinEvent(bool BeforeEvent, Integer EventType, String Description, TObject* Obj,
                                            const String& SQL, TMsgSQLParams* Params, bool Failed,
                                            const String& ErrorText, Integer& MessageID) {
  TTesmerin* client = Tesmerin();
  if (!client) return;
  TMonitorEvent event;
  event.EventID = Cardinal(MessageID);
  event.EventType = EventType;
  // Object and parent identity go only on the start event; the end is matched by its event id.
  if (BeforeEvent && Obj) {
    event.ObjectID = GetObjectID(Obj);
    event.ObjectName = GetObjectName(Obj);
    event.ObjectType = TDASQLMonitorClassRef::GetObjectType(Obj);
    event.ObjectTypeName = ObjectClassName(*Obj);
    // A destroyed object's parent is not looked up.
    if (EventType != ET_OBJ_DESTROY) {
      if (TObject* parent = TDASQLMonitorClassRef::GetParent(Obj)) {
        event.ParentID = GetObjectID(parent);
        event.ParentName = GetObjectName(parent);
        event.ParentType = TDASQLMonitorClassRef::GetObjectType(parent);
        event.ParentTypeName = ObjectClassName(*parent);
      }
    }
  }
  event.Description = std::move(Description);
  // SQL rides only on the start event.
  if (BeforeEvent) event.SQL = SQL;
  // The parameter list is moved out, so the caller's vector is empty afterwards.
  if (Params) event.Params = std::move(*Params);
  event.Failed = Failed;
  event.ErrorText = ErrorText;
  // The row count is read only when an execute ends, from a command or a dataset.
  if (!BeforeEvent && EventType == ET_EXECUTE) {
    if (auto* sql = dynamic_cast<TCustomDASQL*>(Obj)) event.RowsAffected = sql->RowsAffected();
    else if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(Obj)) event.RowsAffected = dataSet->RowsAffected();
  }
  if (TGetCallStackProc callStack = GetCallStackProc.load()) callStack(event.CallStack);
  try {
    if (BeforeEvent) {
      client->SendEventStart(event);
      // The id the client set on the start is passed back, so the caller hands it to the matching
      // end.
      MessageID = Integer(event.EventID);
    } else {
      client->SendEventEnd(event);
    }
  } catch (const EAbort&) {
  }
}

void TCustomDASQLMonitor::TraceSQL(TSQLKind Kind, TObject* Obj, const String& SQL, TDAParams* Params,
                                   const String& Caption, Integer& MessageID, bool BeforeEvent) {
  // Prepare and unprepare share tfQPrepare; only execute uses tfQExecute.
  const TDATraceFlag flag = Kind == TSQLKind::Execute ? tfQExecute : tfQPrepare;
  if (!Tracing(flag)) return;
  const TMonitorOptions options = Options();
  const bool withParams = (TraceFlags() & TraceFlag(tfParams)) != 0;
  TTesmerin* client = Tesmerin();
  // The OnSQL handler is called only for the before-event half of the pair.
  const TOnSQLEvent* onSQL = BeforeEvent ? FOnSQLEvent.load(std::memory_order_acquire) : nullptr;

  if (BeforeEvent && (options & MonitorOption(moDialog))) {
    auto* sql = dynamic_cast<TCustomDASQL*>(Obj);
    if (TShowDebugFormProc show = ShowDebugFormProc.load();
        show && ((!(options & MonitorOption(moCustom)) && !HasState(csDesigning)) || (sql && sql->Debug()))) {
      static const char* const captions[] = {"Prepare", "Unprepare", "Execute"};
      show(Obj, SQL, Params, Kind == TSQLKind::Execute && !Caption.empty() ? Caption : captions[int(Kind)]);
    }
  }
  // The dialog alone needs no parameter text, so the work stops here.
  if (!client && !onSQL) return;

  // The outside monitor always gets the parameters; the texts only with tfParams.
  TMsgSQLParams msgParams;
  String paramText;
  // The message list is filled only for the client; the text is built if the client or the
  // tfParams flag needs it.
  if (Params && (client || withParams)) paramText = GetParams(Params, client ? &msgParams : nullptr);

  if (client) {
    static const char* const titles[] = {"SQL Prepare", "SQL Unprepare", "SQL Execute"};
    static const Integer types[] = {ET_PREPARE, ET_UNPREPARE, ET_EXECUTE};
    const String handle = Handle(Obj);
    String description;
    description.reserve(20 + handle.size() + SQL.size() + paramText.size());
    // For example "SQL Execute [Q$..] : SELECT 1\r\n:ID(Integer,IN)=5", where the part in brackets
    // is present only with moHandled.
    description.append(titles[int(Kind)]).append(handle).append(": ").append(SQL).append("\r\n").append(paramText);
    SendTesmerinEvent(BeforeEvent, types[int(Kind)], std::move(description), Obj, SQL, &msgParams, false, String(),
                      MessageID);
  }
  if (onSQL) {
    // Execute lines carry no prefix, only the SQL.
    static const char* const prefixes[] = {"Prepare: ", "Unprepare: ", ""};
    String text = prefixes[int(Kind)] + SQL;
    if (withParams && !paramText.empty()) text += "\r\n" + paramText;
    (*onSQL)(Obj, text, flag);
  }
}

void TCustomDASQLMonitor::DoSQLPrepare(TObject* Obj, const String& SQL, TDAParams* Params, Integer& MessageID,
                                       bool BeforeEvent) {
  TraceSQL(TSQLKind::Prepare, Obj, SQL, Params, String(), MessageID, BeforeEvent);
}

void TCustomDASQLMonitor::DoSQLUnprepare(TObject* Obj, const String& SQL, TDAParams* Params, Integer& MessageID,
                                         bool BeforeEvent) {
  TraceSQL(TSQLKind::Unprepare, Obj, SQL, Params, String(), MessageID, BeforeEvent);
}

void TCustomDASQLMonitor::DoSQLExecute(TObject* Obj, const String& SQL, TDAParams* Params, const String& Caption,
                                       Integer& MessageID, bool BeforeEvent) {
  TraceSQL(TSQLKind::Execute, Obj, SQL, Params, Caption, MessageID, BeforeEvent);
}

void TCustomDASQLMonitor::DoDBConnect(TObject* Obj, Integer& MessageID, bool BeforeEvent) {
  if (!Tracing(tfConnect)) return;
  auto* connection = dynamic_cast<TCustomDAConnection*>(Obj);
  const String user = connection ? connection->Username() : String();
  const String server = connection ? connection->Server() : String();
  const String line = "Connect: " + user + "@" + server + Handle(Obj);
  // The username and server go in the SQL field, which is sent only with the start event.
  SendTesmerinEvent(BeforeEvent, ET_CONNECT, line, Obj, Format("Username=%s\r\nServer=%s", user, server), nullptr,
                    false, String(), MessageID);
  // The handler sees the connect line once, at the start.
  if (BeforeEvent) CallOnSQL(Obj, line, tfConnect);
}

void TCustomDASQLMonitor::DoDBDisconnect(TObject* Obj, Integer& MessageID, bool BeforeEvent) {
  if (!Tracing(tfConnect)) return;
  auto* connection = dynamic_cast<TCustomDAConnection*>(Obj);
  const String line = "Disconnect: " + (connection ? connection->Username() : String()) + "@" +
                      (connection ? connection->Server() : String()) + Handle(Obj);
  SendTesmerinEvent(BeforeEvent, ET_DISCONNECT, line, Obj, String(), nullptr, false, String(), MessageID);
  if (BeforeEvent) CallOnSQL(Obj, line, tfConnect);
}

void TCustomDASQLMonitor::DoTransactionEvent(TDATransactionEvent Event, TObject* Obj, const String& Name,
                                             Integer& MessageID, bool BeforeEvent) {
  if (!Tracing(tfTransact)) return;
  // The title is picked by the event's index.
  String line = TransactionTitles[int(Event)];
  switch (Event) {
    case TDATransactionEvent::Start:
    case TDATransactionEvent::Commit:
    case TDATransactionEvent::Rollback:
      // Only a connection object adds user@server; others get just the handle.
      if (auto* connection = dynamic_cast<TCustomDAConnection*>(Obj))
        line += connection->Username() + "@" + connection->Server();
      line += Handle(Obj);
      break;
    case TDATransactionEvent::CommitRetaining:
    case TDATransactionEvent::RollbackRetaining: line += Handle(Obj); break;
    // Savepoint events put the savepoint name between the title and the handle.
    default: line += Name + " " + Handle(Obj); break;
  }
  SendTesmerinEvent(BeforeEvent, TransactionEventTypes[int(Event)], line, Obj, String(), nullptr, false, String(),
                    MessageID);
  if (BeforeEvent) CallOnSQL(Obj, line, tfTransact);
}

void TCustomDASQLMonitor::TraceOnce(TDATraceFlag Flag, TObject* Obj, const String& Text, Integer EventType,
                                    const String& SQL) {
  // Starts at 0 and may be set by the start event, so the end carries the same id.
  Integer messageID = 0;
  // A paired start and end with nothing between them, for events that have no duration.
  if (Tesmerin()) {
    SendTesmerinEvent(true, EventType, Text, Obj, SQL, nullptr, false, String(), messageID);
    SendTesmerinEvent(false, EventType, Text, Obj, SQL, nullptr, false, String(), messageID);
  }
  CallOnSQL(Obj, Text, Flag);
}

void TCustomDASQLMonitor::DoDBError(Exception& E) {
  if (!Tracing(tfError)) return;
  // An error has no start: its end, with id 0, attaches to the latest event.
  Integer messageID = 0;
  // Obj is null, so the event carries no object identity, and Failed is set with the message as
  // its error text.
  SendTesmerinEvent(false, ET_MISC, "Error: " + E.Message(), nullptr, String(), nullptr, true, E.Message(), messageID);
  CallOnSQL(nullptr, "Error: " + E.Message(), tfError);
}

void TCustomDASQLMonitor::DoCustomMessage(TObject* Obj, const String& Msg) {
  if (!Tracing(tfMisc)) return;
  // With moHandled the handle follows the message text.
  TraceOnce(tfMisc, Obj, Msg + Handle(Obj), ET_MISC, String());
}

void TCustomDASQLMonitor::DoObjectDestroyed(TObject* Obj) {
  if (!Tracing(tfObjDestroy)) return;
  TraceOnce(tfObjDestroy, Obj, "Object destroyed: " + GetObjectName(Obj), ET_OBJ_DESTROY, String());
}

void TCustomDASQLMonitor::DoPoolMessage(TCRConnectionPool* Pool, const String& Msg, bool WithCount,
                                        bool WithParams) {
  if (!Tracing(tfPool)) return;
  String text = Msg;
  // With three connections the text reads "Msg. Pool has 3 connection(s)".
  if (WithCount && Pool) text += Format(". Pool has %d connection(s)", Pool->TotalConnectionsCount());
  text += Handle(Pool);
  // The pool's connection parameters travel as the event's SQL only when WithParams is set.
  const String sql = WithParams && Pool ? Pool->ConnectionParameters().AsString() : String();
  TraceOnce(tfPool, Pool, text, ET_CONN_POOL, sql);
}

}  // namespace varnoth
