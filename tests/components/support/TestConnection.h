// A connection component for the tests: it overrides what the universal
// connection overrides, over a provider connection that writes what it is
// asked (connects, disconnects, properties, being freed) into a shared
// trace, and can be told to fail. With it come a pool that keeps what it
// is given, a transaction class, a recording SQL monitor class and a
// connect dialog whose answer the test chooses.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "components/DBAccess.h"
#include "tests/support/TestProvider.h"

namespace varnoth::test {

using TTrace = std::vector<String>;

// A database error whose fatality the test chooses (fatal: the server is gone).
class ETestDBError : public EDAError {
 public:
  ETestDBError(Integer code, String msg, bool fatal) : EDAError(code, std::move(msg)), FFatal(fatal) {}
  const char* ClassName() const noexcept override { return "ETestDBError"; }
  bool IsFatalError() const override { return FFatal; }

 private:
  bool FFatal;
};

// What the provider connection is to do; the test holds it and may change it
// between steps.
struct TestIConnectionScript {
  bool FailConnect = false;
  bool FatalDisconnect = false;  // Disconnect raises a fatal error (the server is gone)
};

class TRecordingITransaction : public TCRTransaction {
 public:
  void StartTransaction() override { FActive = true; }
  void Commit() override { FActive = false; }
  void Rollback() override { FActive = false; }
  bool CanRestoreAfterFailover() override { return CanRestore; }
  bool CanRestore = true;
};

class TRecordingIConnection : public TCRConnection {
 public:
  TRecordingIConnection(std::shared_ptr<TTrace> trace, std::shared_ptr<TestIConnectionScript> script)
      : FTrace(std::move(trace)), FScript(std::move(script)) {}
  ~TRecordingIConnection() override { FTrace->push_back("provider freed"); }

  void Connect(const String& ConnectString) override {
    if (FScript->FailConnect) {
      FTrace->push_back("provider connect failed");
      throw ETestDBError(2003, "Can't connect to server", false);
    }
    TCRConnection::Connect(ConnectString);
    FConnected = true;
    FTrace->push_back("provider connect " + FUsername + "@" + FServer);
  }
  void Disconnect() override {
    if (!FConnected) return;
    FConnected = false;
    FTrace->push_back("provider disconnect");
    if (FScript->FatalDisconnect) throw ETestDBError(2013, "Lost connection to server", true);
  }
  bool SetProp(Integer Prop, const Variant& Value) override {
    FTrace->push_back("prop " + std::to_string(Prop) + "=" + VarToStr(Value));
    return TCRConnection::SetProp(Prop, Value);
  }
  void Ping() override { FTrace->push_back("provider ping"); }
  void AssignConnect(TCRConnection* Source) override {
    FTrace->push_back(Source ? "provider assign connect" : "provider release shared");
    if (Source) FConnected = Source->GetConnected();
  }
  void CheckIsValid() override {}
  String GetServerVersion() override { return "test"; }
  String GetServerVersionFull() override { return "test"; }
  String GetClientVersion() override { return "test"; }
  TCRCommandClass GetCommandClass() const override { return &ClassFactory<TCRCommand, TTestCommand>; }
  TCRRecordSetClass GetRecordSetClass() const override { return &ClassFactory<TCRRecordSet, TTestRecordSet>; }
  TCRTransactionClass GetTransactionClass() const override {
    return &ClassFactory<TCRTransaction, TRecordingITransaction>;
  }
  TCRLoaderClass GetLoaderClass() const override { return nullptr; }
  TCRMetaDataClass GetMetaDataClass() const override { return nullptr; }

 private:
  std::shared_ptr<TTrace> FTrace;
  std::shared_ptr<TestIConnectionScript> FScript;
};

// Keeps what is given back and notes whether anything of the component
// stayed in it (a pooled connection may be handed to another thread).
class TRecordingPool : public ICRConnectionPool {
 public:
  explicit TRecordingPool(std::shared_ptr<TTrace> trace) : FTrace(std::move(trace)) {}
  ~TRecordingPool() override {
    for (TCRConnection* connection : Kept) FreeAndNil(connection);
  }
  void PutConnection(TCRConnection* Connection) override {
    bool clean = !Connection->FOnError && !Connection->FOnReconnectError && !Connection->FOnReconnectSuccess &&
                 !Connection->FComponent;
    FTrace->push_back(clean ? "pool put" : "pool put with hooks left");
    Kept.push_back(Connection);
  }
  void Invalidate() override { FTrace->push_back("pool invalidate"); }

  std::vector<TCRConnection*> Kept;

 private:
  std::shared_ptr<TTrace> FTrace;
};

// Writes each report into the trace as "monitor <what>".
class TRecordingMonitor : public TCustomDASQLMonitor {
 public:
  explicit TRecordingMonitor(std::shared_ptr<TTrace> trace) : TCustomDASQLMonitor(nullptr), FTrace(std::move(trace)) {}

 protected:
  void DoDBConnect(TObject*, Integer& MessageID, bool BeforeEvent) override {
    if (BeforeEvent) MessageID = ++FLastID;
    FTrace->push_back(String("monitor connect ") + (BeforeEvent ? "before " : "after ") + std::to_string(MessageID));
  }
  void DoDBDisconnect(TObject*, Integer& MessageID, bool BeforeEvent) override {
    if (BeforeEvent) MessageID = ++FLastID;
    FTrace->push_back(String("monitor disconnect ") + (BeforeEvent ? "before " : "after ") +
                      std::to_string(MessageID));
  }
  void DoDBError(Exception& E) override { FTrace->push_back("monitor error " + E.Message()); }
  void DoCustomMessage(TObject*, const String& Msg) override { FTrace->push_back("monitor message " + Msg); }
  void DoObjectDestroyed(TObject*) override { FTrace->push_back("monitor destroyed"); }

 private:
  std::shared_ptr<TTrace> FTrace;
  Integer FLastID = 0;
};

class TRecordingMonitorClass : public TDASQLMonitorClassRef {
 public:
  explicit TRecordingMonitorClass(TCustomDASQLMonitor* monitor) : FMonitor(monitor) {}
  TCustomDASQLMonitor* GetMonitor() const override { return FMonitor; }

 private:
  TCustomDASQLMonitor* FMonitor;
};

class TTestTransaction : public TDATransaction {
 public:
  using TDATransaction::TDATransaction;
  TCRTransactionClass GetITransactionClass() override {
    return &ClassFactory<TCRTransaction, TRecordingITransaction>;
  }
  TDASQLMonitorClass SQLMonitorClass() override { return Monitor ? Monitor : CustomDASQLMonitorClass(); }
  TDASQLMonitorClass Monitor = nullptr;
};

// The dialog's answer and what it saw; Connects: it connects as a confirmed
// prompt would.
struct TestDialogScript {
  bool Answer = false;
  bool Connects = false;
  Integer Executed = 0;
  Integer Made = 0;
  Integer Freed = 0;
};

class TTestConnectDialog : public TCustomConnectDialog {
 public:
  TTestConnectDialog(TComponent* Owner, TestDialogScript* script) : TCustomConnectDialog(Owner), FScript(script) {
    ++FScript->Made;
  }
  ~TTestConnectDialog() override { ++FScript->Freed; }
  bool Execute() override {
    ++FScript->Executed;
    if (FScript->Connects) Connection()->PerformConnect(false);
    return FScript->Answer;
  }

 private:
  TestDialogScript* FScript;
};

class TTestDAConnection : public TCustomDAConnection {
 public:
  explicit TTestDAConnection(TComponent* Owner) : TCustomDAConnection(Owner) {}

  // The trace the provider connections write into, and their script.
  std::shared_ptr<TTrace> Trace = std::make_shared<TTrace>();
  std::shared_ptr<TestIConnectionScript> Script = std::make_shared<TestIConnectionScript>();
  // Set: pooled provider connections come from (and go back to) this pool.
  TRecordingPool* Pool = nullptr;
  TDASQLMonitorClass Monitor = nullptr;
  TConnectDialogClass DialogClass = nullptr;
  bool MultipleTransactions = false;

  TCRConnectionClass GetIConnectionClass() override { return nullptr; }
  TCRCommandClass GetICommandClass() override { return &ClassFactory<TCRCommand, TTestCommand>; }
  TCRRecordSetClass GetIRecordSetClass() override { return &ClassFactory<TCRRecordSet, TTestRecordSet>; }
  TCRMetaDataClass GetIMetaDataClass() override { return nullptr; }
  TCRTransactionClass GetITransactionClass() override {
    return &ClassFactory<TCRTransaction, TRecordingITransaction>;
  }
  bool IsMultipleTransactionsSupported() override { return MultipleTransactions; }
  TDASQLMonitorClass SQLMonitorClass() override { return Monitor ? Monitor : CustomDASQLMonitorClass(); }
  TConnectDialogClass ConnectDialogClass() override { return DialogClass; }
  TDATransaction* CreateTransaction() override {
    auto* transaction = NewObject<TTestTransaction>(nullptr);
    transaction->SetDefaultConnection(this);
    return transaction;
  }

  // Makes the provider connection (pooled ones carry the pool) and sends it
  // the options, as the universal connection does.
  void CreateIConnection() override {
    if (FIConnection) return;
    auto* connection = NewObject<TRecordingIConnection>(Trace, Script);
    if (FPooling && Pool) connection->FPool = Pool;
    connection->SetProp(prDisconnectedMode, Options()->DisconnectedMode());
    connection->SetProp(prEnableBCD, Options()->EnableBCD());
    connection->SetProp(prEnableFmtBCD, Options()->EnableFMTBCD());
    connection->SetProp(prDefaultSortType, Integer(Options()->DefaultSortType()));
    SetIConnection(connection);
  }
  void SetIConnection(TCRConnection* Value) override {
    TCustomDAConnection::SetIConnection(Value);
    if (Value) Value->SetProp(prAutoCommit, AutoCommit());
  }

  Integer OperationsStackLen() const { return FOperationsStackLen; }
  Integer OperationsStackCapacity() const { return Integer(FOperationsStack.size()); }
  bool InProcessDisconnecting() const { return FInProcessDisconnecting; }
};

// A connection that records the connect events as the application sees them.
inline void TraceEvents(TTestDAConnection& c) {
  auto trace = c.Trace;
  c.SetBeforeConnect([trace](TObject*) { trace->push_back("BeforeConnect"); });
  c.SetAfterConnect([trace](TObject*) { trace->push_back("AfterConnect"); });
  c.SetBeforeDisconnect([trace](TObject*) { trace->push_back("BeforeDisconnect"); });
  c.SetAfterDisconnect([trace](TObject*) { trace->push_back("AfterDisconnect"); });
}

// A plain client with a connect-change event.
class TTestClient : public TComponent {
 public:
  TTestClient(TCustomDAConnection& connection, std::shared_ptr<TTrace> trace, String name)
      : TComponent(nullptr), FConnection(&connection), FTrace(std::move(trace)), FName(std::move(name)) {
    connection.RegisterClient(this, [this](TObject*, bool Connecting) { Changed(Connecting); });
  }
  ~TTestClient() override {
    if (FConnection) FConnection->UnRegisterClient(this);
  }
  std::function<void(bool Connecting)> OnChange;

 private:
  void Changed(bool Connecting) {
    FTrace->push_back(FName + (Connecting ? " connected" : " disconnected"));
    if (OnChange) OnChange(Connecting);
  }
  TCustomDAConnection* FConnection;
  std::shared_ptr<TTrace> FTrace;
  String FName;
};

inline String JoinTrace(const TTrace& trace) {
  String text;
  for (const String& line : trace) {
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

}  // namespace varnoth::test
