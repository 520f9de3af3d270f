// A connection and transaction over the test provider for the transaction,
// metadata and name-list tests: the connection's server logs what reaches
// the provider, and a monitor logs the transaction reports.
#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "components/DBAccess.h"
#include "components/DBAccessConnection.h"
#include "tests/support/RaisedMessage.h"
#include "tests/support/TestProvider.h"

namespace varnoth::test {

// Records "<report>[ <savepoint>] before|after"; the events of the
// transactions under test go to the same list.
class TraceMonitor : public TCustomDASQLMonitor {
 public:
  TraceMonitor() : TCustomDASQLMonitor(nullptr) {}
  std::vector<String> Lines;

 protected:
  void DoTransactionEvent(TDATransactionEvent Event, TObject* Obj, const String& Name, Integer& MessageID,
                          bool BeforeEvent) override {
    static const char* const names[] = {"TRStart",           "TRCommit",    "TRRollback",
                                        "TRCommitRetaining", "TRRollbackRetaining", "TRSavepoint",
                                        "TRReleaseSavepoint", "TRRollbackToSavepoint"};
    (void)Obj;
    if (BeforeEvent) MessageID = Integer(Lines.size()) + 1;
    Lines.push_back(String(names[int(Event)]) + (Name.empty() ? "" : " " + Name) + (BeforeEvent ? " before" : " after"));
  }
};

inline TraceMonitor*& CurrentMonitor() {
  static TraceMonitor* monitor = nullptr;
  return monitor;
}

struct TraceMonitorClass : TDASQLMonitorClassRef {
  TCustomDASQLMonitor* GetMonitor() const override { return CurrentMonitor(); }
};

inline TDASQLMonitorClass TraceMonitorClassRef() {
  static const TraceMonitorClass instance;
  return &instance;
}

// The transaction class a connection over the test provider makes.
class TTxnTransaction : public TDATransaction {
 public:
  using TDATransaction::TDATransaction;
  TCRTransactionClass GetITransactionClass() override {
    if (TransactionType() == ttMTS) return TDATransaction::GetITransactionClass();
    TCustomDAConnection* connection = UsedConnection();
    if (!connection) DatabaseError("Connection is not defined");
    return connection->GetITransactionClass();
  }
  TDASQLMonitorClass SQLMonitorClass() override { return TraceMonitorClassRef(); }
};

class TTxnConnection : public TCustomDAConnection {
 public:
  explicit TTxnConnection(TComponent* Owner) : TCustomDAConnection(Owner) { SetLoginPrompt(false); }

  TestServer* Server = nullptr;  // not owned
  bool Multiple = false;

  bool IsMultipleTransactionsSupported() override { return Multiple; }
  TCRTransactionClass GetITransactionClass() override { return &ClassFactory<TCRTransaction, TTestITransaction>; }
  TCRMetaDataClass GetIMetaDataClass() override { return &ClassFactory<TCRMetaData, TTestIMetaData>; }
  TCRCommandClass GetICommandClass() override { return &ClassFactory<TCRCommand, TTestCommand>; }
  TDASQLMonitorClass SQLMonitorClass() override { return TraceMonitorClassRef(); }
  TDATransaction* CreateTransaction() override {
    auto* transaction = new TTxnTransaction(nullptr);
    transaction->SetDefaultConnection(this);
    return transaction;
  }
  void CreateIConnection() override {
    if (IConnection()) return;
    auto* connection = NewObject<TTestIConnection>();
    connection->FTestServer = Server;
    SetIConnection(connection);
  }
};

// A connection error after which the connection cannot be used.
class EFatalTestError : public EDAError {
 public:
  EFatalTestError() : EDAError(2013, "Lost connection") {}
  bool IsFatalError() const override { return true; }
};

using ConnectionPtr = TObjectPtr<TTxnConnection>;
using TransactionPtr = TObjectPtr<TTxnTransaction>;

class TransactionFixture : public ::testing::Test {
 protected:
  TransactionFixture() { CurrentMonitor() = &Monitor; }
  ~TransactionFixture() override { CurrentMonitor() = nullptr; }

  // A connection on Server (the fixture's own unless given).
  ConnectionPtr NewConnection(bool Multiple = false, TestServer* OnServer = nullptr) {
    ConnectionPtr connection(NewObject<TTxnConnection>(nullptr));
    connection->Server = OnServer ? OnServer : &Server;
    connection->Multiple = Multiple;
    return connection;
  }

  // Events and reports of Transaction go to the monitor's lines.
  void TraceEvents(TDATransaction& Transaction) {
    auto line = [this](const char* text) { return [this, text](TObject*) { Monitor.Lines.push_back(text); }; };
    Transaction.SetOnStart(line("OnStart"));
    Transaction.SetOnCommit(line("OnCommit"));
    Transaction.SetOnRollback(line("OnRollback"));
    Transaction.SetOnCommitRetaining(line("OnCommitRetaining"));
    Transaction.SetOnRollbackRetaining(line("OnRollbackRetaining"));
  }

  static String Joined(const std::vector<String>& Lines) {
    String s;
    for (const String& line : Lines) s += (s.empty() ? "" : "|") + line;
    return s;
  }

  // Declared first: every connection logs to it until it is freed.
  TestServer Server;
  TraceMonitor Monitor;
};

}  // namespace varnoth::test
