// The SQL monitor: what connections, commands, datasets, transactions and
// pools report about their work. The reporting calls are class-level: each
// asks its monitor class for the registered instance and does nothing
// without one. The instance writes each event, as its Options say, to the
// outside monitor client and to the application's OnSQL event.
//
// One instance serves the threads of every session: a trace holds the
// instance (the destructor waits for traces in flight), and activation,
// registration and unregistration run under one process-wide lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "components/TesmerinMessages.h"
#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Persistent.h"
#include "platform/Types.h"
#include "provider/CRConnectionPool.h"

namespace varnoth {

class TCustomDASQLMonitor;
class TDAParam;
class TDAParams;
class TTesmerin;
struct TMonitorEvent;

enum TDATraceFlag : Byte {
  tfQPrepare, tfQExecute, tfQFetch, tfError, tfStmt, tfConnect, tfTransact, tfBlob, tfService, tfMisc, tfParams,
  tfObjDestroy, tfPool
};
using TDATraceFlags = Word;  // bit i set: TDATraceFlag i
constexpr TDATraceFlags TraceFlag(TDATraceFlag Flag) { return TDATraceFlags(1u << Flag); }
inline constexpr TDATraceFlags DefaultTraceFlags = 0x66B;

enum TMonitorOption : Byte { moDialog, moSQLMonitor, moTesmerin, moCustom, moHandled };
using TMonitorOptions = Byte;  // bit i set: TMonitorOption i
constexpr TMonitorOptions MonitorOption(TMonitorOption Option) { return TMonitorOptions(1u << Option); }
inline constexpr TMonitorOptions DefaultMonitorOptions = 0x0F;  // moDialog, moSQLMonitor, moTesmerin, moCustom

// Sender is the object the event is about (nullptr for an error: the
// platform's exceptions are not objects of the component tree).
using TOnSQLEvent = std::function<void(TObject* Sender, const String& Text, TDATraceFlag Flag)>;

// Process-wide hooks; nothing here sets them. The debug dialog shows a
// statement before it runs; the call-stack provider fills the outside
// monitor's call stack.
using TShowDebugFormProc = void (*)(TObject* Obj, const String& SQL, TDAParams* Params, const String& Caption);
using TGetCallStackProc = void (*)(std::vector<String>& CallStack);
extern std::atomic<TShowDebugFormProc> ShowDebugFormProc;
extern std::atomic<TGetCallStackProc> GetCallStackProc;

enum class TDATransactionEvent : Byte {
  Start, Commit, Rollback, CommitRetaining, RollbackRetaining, Savepoint, ReleaseSavepoint, RollbackToSavepoint
};

// The settings of the outside monitor client.
class TTesmerinOptions : public TPersistent {
 public:
  const String& Host() const { return FHost; }
  void SetHost(const String& Value) { FHost = Value; }
  Integer Port() const { return FPort; }
  void SetPort(Integer Value) { FPort = Value; }
  Integer ReconnectTimeout() const { return FReconnectTimeout; }
  void SetReconnectTimeout(Integer Value) { FReconnectTimeout = Value; }
  Integer SendTimeout() const { return FSendTimeout; }
  void SetSendTimeout(Integer Value) { FSendTimeout = Value; }
  // Copies the four settings into another options object; nothing otherwise.
  void AssignTo(TPersistent* Dest) const override;

 protected:
  String FHost;  // empty: localhost
  Integer FPort = 1000;
  Integer FReconnectTimeout = 5000;  // ms
  Integer FSendTimeout = 1000;       // ms
};

// The class object of a monitor class: a connection's SQLMonitorClass
// answers one. Its GetMonitor is the class's registered instance (none in
// the base); the reporting calls forward to that instance. The pools report
// through it as their monitor sink.
class TDASQLMonitorClassRef : public ICRPoolMonitor {
 public:
  ~TDASQLMonitorClassRef() override = default;
  virtual TCustomDASQLMonitor* GetMonitor() const { return nullptr; }
  virtual String GetCaption() const { return "DataAccess"; }

  bool HasMonitor() const { return GetMonitor() != nullptr; }
  // Before (BeforeEvent) and after a connect or disconnect of Obj; the
  // monitor fills MessageID on the first of the pair.
  void DBConnect(TObject* Obj, Integer& MessageID, bool BeforeEvent) const;
  void DBDisconnect(TObject* Obj, Integer& MessageID, bool BeforeEvent) const;
  void DBError(Exception& E) const;
  // Before and after a command prepares, unprepares or runs SQL with Params.
  void SQLPrepare(TObject* Obj, const String& SQL, TDAParams* Params, Integer& MessageID, bool BeforeEvent) const;
  void SQLUnprepare(TObject* Obj, const String& SQL, TDAParams* Params, Integer& MessageID, bool BeforeEvent) const;
  void SQLExecute(TObject* Obj, const String& SQL, TDAParams* Params, const String& Caption, Integer& MessageID,
                  bool BeforeEvent) const;
  void CustomMessage(TObject* Obj, const String& Msg) const;
  void ObjectDestroyed(TObject* Obj) const;
  void PoolMessage(TCRConnectionPool* Sender, const String& Msg, bool WithCount, bool WithParams) override;
  // Transaction operations of Obj, before and after; savepoints carry a name.
  void TRStart(TObject* Obj, Integer& MessageID, bool BeforeEvent) const;
  void TRCommit(TObject* Obj, Integer& MessageID, bool BeforeEvent) const;
  void TRRollback(TObject* Obj, Integer& MessageID, bool BeforeEvent) const;
  void TRCommitRetaining(TObject* Obj, Integer& MessageID, bool BeforeEvent) const;
  void TRRollbackRetaining(TObject* Obj, Integer& MessageID, bool BeforeEvent) const;
  void TRSavepoint(TObject* Obj, const String& Name, Integer& MessageID, bool BeforeEvent) const;
  void TRReleaseSavepoint(TObject* Obj, const String& Name, Integer& MessageID, bool BeforeEvent) const;
  void TRRollbackToSavepoint(TObject* Obj, const String& Name, Integer& MessageID, bool BeforeEvent) const;

  // A transaction's default connection, a command's connection, a pool's
  // manager; nullptr otherwise.
  static TObject* GetParent(TObject* Obj);
  // OT_CONNECTION, OT_TRANSACTION, OT_COMMAND, OT_CONNPOOL; OT_UNKNOWN otherwise.
  static Integer GetObjectType(TObject* Obj);
  static String GetParamDataType(TDAParam* Param);
  static String GetParamParamType(TDAParam* Param);
  static String GetParamValue(TDAParam* Param);

 protected:
  friend class THeldMonitor;
  // The instance for one trace, which stays alive until ReleaseMonitor. The
  // base holds nothing: its instances must outlive every caller.
  virtual TCustomDASQLMonitor* AcquireMonitor() const { return GetMonitor(); }
  virtual void ReleaseMonitor(TCustomDASQLMonitor* Monitor) const { (void)Monitor; }
};
using TDASQLMonitorClass = const TDASQLMonitorClassRef*;

// The base class's class object: it has no instance, so every call is a no-op.
TDASQLMonitorClass CustomDASQLMonitorClass();

class TCustomDASQLMonitor : public TComponent {
 public:
  explicit TCustomDASQLMonitor(TComponent* Owner);
  ~TCustomDASQLMonitor() override;

  // The class object of this instance's class.
  virtual TDASQLMonitorClass MonitorClass() const { return CustomDASQLMonitorClass(); }
  String GetCaption() const { return MonitorClass()->GetCaption(); }

  bool Active() const { return FActive.load(std::memory_order_acquire); }
  void SetActive(bool Value);
  TDATraceFlags TraceFlags() const { return FTraceFlags.load(std::memory_order_relaxed); }
  void SetTraceFlags(TDATraceFlags Value) { FTraceFlags.store(Value, std::memory_order_relaxed); }
  TMonitorOptions Options() const { return FOptions.load(std::memory_order_relaxed); }
  void SetOptions(TMonitorOptions Value);
  TTesmerinOptions* TesmerinOptions() const { return FTesmerinOptions.get(); }
  void SetTesmerinOptions(const TTesmerinOptions* Value) { FTesmerinOptions->Assign(Value); }
  // May be set while other threads trace: a handler once set stays alive
  // until the monitor is destroyed, so a trace may still be calling it.
  const TOnSQLEvent& OnSQL() const;
  void SetOnSQL(TOnSQLEvent Value);

  void Loaded() override;
  // Applies the Active value last asked for; every trace starts with it.
  void CheckActive();
  // The outside COM monitor's callback: the low 16 bits become TraceFlags.
  void SMClientSignal(TObject* Sender, Integer Data);

  // The one lock of activation, registration and the traces in flight.
  static std::mutex& MonitorLock();
  // Called under MonitorLock: Slot's instance, counted as held (nullptr
  // when none). ReleaseHold takes the lock itself.
  static TCustomDASQLMonitor* HoldRegistered(TCustomDASQLMonitor* Slot);
  static void ReleaseHold(TCustomDASQLMonitor* Monitor);

 protected:
  friend class TDASQLMonitorClassRef;
  friend class THeldMonitor;

  // The most derived constructor calls it: registration and automatic
  // activation need the final class.
  void AfterCreate();
  // No COM here: there is never a server to register with.
  virtual void RegisterClient() {}
  virtual void UnRegisterClient();
  virtual bool NeedAutoActivate();
  // Registers this instance with its class when none is (the base has no registry).
  virtual void SetMonitor() {}
  // Under MonitorLock: clears Slot when it holds this instance, then waits
  // until no trace holds it. Called first by a registering class's destructor.
  void UnregisterAndWait(TCustomDASQLMonitor*& Slot);

  void StartTesmerin(TTesmerin* Client);
  void AddStatement(const String& Text);
  // Description and the parameters move into the message; the statement
  // text goes only with a start, the only message that carries it.
  void SendTesmerinEvent(bool BeforeEvent, Integer EventType, String Description, TObject* Obj,
                         const String& SQL, TMsgSQLParams* Params, bool Failed, const String& ErrorText,
                         Integer& MessageID);

  // The internal trace operations; each starts with CheckActive.
  virtual void DoDBConnect(TObject* Obj, Integer& MessageID, bool BeforeEvent);
  virtual void DoDBDisconnect(TObject* Obj, Integer& MessageID, bool BeforeEvent);
  virtual void DoDBError(Exception& E);
  virtual void DoSQLPrepare(TObject* Obj, const String& SQL, TDAParams* Params, Integer& MessageID, bool BeforeEvent);
  virtual void DoSQLUnprepare(TObject* Obj, const String& SQL, TDAParams* Params, Integer& MessageID,
                              bool BeforeEvent);
  virtual void DoSQLExecute(TObject* Obj, const String& SQL, TDAParams* Params, const String& Caption,
                            Integer& MessageID, bool BeforeEvent);
  virtual void DoCustomMessage(TObject* Obj, const String& Msg);
  virtual void DoObjectDestroyed(TObject* Obj);
  virtual void DoPoolMessage(TCRConnectionPool* Pool, const String& Msg, bool WithCount, bool WithParams);
  // All transaction reports; Name is empty but for the savepoint ones.
  virtual void DoTransactionEvent(TDATransactionEvent Event, TObject* Obj, const String& Name, Integer& MessageID,
                                  bool BeforeEvent);

 private:
  enum class TSQLKind : Byte { Prepare, Unprepare, Execute };
  void TraceSQL(TSQLKind Kind, TObject* Obj, const String& SQL, TDAParams* Params, const String& Caption,
                Integer& MessageID, bool BeforeEvent);
  // A once-only event: the COM line and OnSQL text Text, the outside
  // monitor's start and end together under a fresh id.
  void TraceOnce(TDATraceFlag Flag, TObject* Obj, const String& Text, Integer EventType, const String& SQL);
  // Active with Flag in TraceFlags, after CheckActive.
  bool Tracing(TDATraceFlag Flag);
  String Handle(TObject* Obj) const;
  TTesmerin* Tesmerin() const;
  void CallOnSQL(TObject* Sender, const String& Text, TDATraceFlag Flag) const;
  void SetActiveLocked(bool Value);
  void SetTesmerinActive(bool Value);

  std::atomic<bool> FActive{false};
  std::atomic<TDATraceFlags> FTraceFlags{DefaultTraceFlags};
  std::atomic<TMonitorOptions> FOptions{DefaultMonitorOptions};
  std::atomic<bool> FStreamedActive{true};
  bool FRegistered = false;      // with the COM monitor; never here
  void* FSMClient = nullptr;     // the COM monitor's object; none here
  std::atomic<TTesmerin*> FTesmerin{nullptr};  // not owned
  std::unique_ptr<TTesmerinOptions> FTesmerinOptions;
  std::atomic<const TOnSQLEvent*> FOnSQLEvent{nullptr};  // null or a non-empty handler
  std::vector<std::unique_ptr<TOnSQLEvent>> FOnSQLHandlers;  // guarded by MonitorLock
  Integer FTracesInFlight = 0;   // guarded by MonitorLock
};

// Unit routines.
Integer GetObjectID(TObject* Obj);
String GetObjectName(TObject* Obj);
String ConcatWith(std::initializer_list<String> Values, const String& Separator);
// ":" Name "(" type "," direction ")=" value; fills Msg when given.
String GetParam(TDAParam* Param, TMsgSQLParam* Msg = nullptr);
// Each parameter's text + " \r\n", then trailing blanks and controls trimmed.
String GetParams(TDAParams* Params, TMsgSQLParams* Msgs = nullptr);

}  // namespace varnoth
