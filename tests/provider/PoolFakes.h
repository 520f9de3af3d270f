// Fixtures of the connection-pool tests: a pooled connection whose connect
// failures and validity are scripted and which counts itself, a manager and
// pool over it, and a monitor that records the pools' messages. Thread-safe:
// the stress tests and the benchmark use them from several threads.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "provider/CRConnectionPool.h"
#include "tests/provider/FakeProvider.h"

namespace varnoth::fake {

// Counts n down by one when it is above 0.
inline bool TakeOne(std::atomic<Integer>& n) {
  Integer v = n.load();
  while (v > 0)
    if (n.compare_exchange_weak(v, v - 1)) return true;
  return false;
}

// What the fake connections do, shared by all of them; reset per test.
struct TPoolScript {
  std::atomic<Integer> ConnectFailures{0};   // the next n connects fail
  std::atomic<Integer> InitFailures{0};      // the next n InitConnectorParams fail
  std::atomic<bool> CheckFails{false};       // CheckIsValid finds the connection dead
  std::atomic<Integer> Checks{0};
  std::atomic<Integer> Created{0};
  std::atomic<Integer> Live{0};
  std::atomic<Integer> DoubleHolders{0};     // a connection held by two at once
  std::atomic<Integer> NextId{0};
  std::atomic<Integer> DoubleDestroys{0};

  void NoteDestroyed(Integer Id) {
    std::lock_guard lock(FLock);
    if (!FDestroyed.insert(Id).second) DoubleDestroys.fetch_add(1);
  }
  void Reset() {
    {
      std::lock_guard lock(FLock);
      FDestroyed.clear();
    }
    DoubleDestroys = 0;
    ConnectFailures = 0;
    InitFailures = 0;
    CheckFails = false;
    Checks = 0;
    Created = 0;
    Live = 0;
    DoubleHolders = 0;
    NextId = 0;
  }
  static TPoolScript& Get() {
    static TPoolScript script;
    return script;
  }

 private:
  std::mutex FLock;
  std::set<Integer> FDestroyed;
};

class TFakePooledConnection : public TCRConnection {
 public:
  TFakePooledConnection() : FId(TPoolScript::Get().NextId.fetch_add(1) + 1) {
    TPoolScript::Get().Created.fetch_add(1);
    TPoolScript::Get().Live.fetch_add(1);
  }
  ~TFakePooledConnection() override {
    TPoolScript::Get().NoteDestroyed(FId);
    TPoolScript::Get().Live.fetch_sub(1);
  }

  TCRCommandClass GetCommandClass() const override { return &ClassFactory<TCRCommand, TFakeCommand>; }
  TCRRecordSetClass GetRecordSetClass() const override { return &ClassFactory<TCRRecordSet, TFakeRecordSet>; }
  TCRTransactionClass GetTransactionClass() const override {
    return &ClassFactory<TCRTransaction, TFakeTransaction>;
  }
  TCRLoaderClass GetLoaderClass() const override { return nullptr; }
  TCRMetaDataClass GetMetaDataClass() const override { return nullptr; }

  void Connect(const String& ConnectString) override {
    if (TakeOne(TPoolScript::Get().ConnectFailures)) throw Exception("cannot connect");
    FConnectString = ConnectString;
    FConnected = true;
    TCRConnection::Connect(ConnectString);
  }
  void Disconnect() override { FConnected = false; }
  void Ping() override {}
  void AssignConnect(TCRConnection*) override {}
  void CheckIsValid() override {
    TPoolScript::Get().Checks.fetch_add(1);
    if (TPoolScript::Get().CheckFails) FIsValid = false;
  }
  String GetServerVersion() override { return "1"; }
  String GetServerVersionFull() override { return "1.0"; }
  String GetClientVersion() override { return "1.0"; }

  // The in-use flag: a second holder is a fault of the pool.
  void Hold() {
    if (FInUse.exchange(true)) TPoolScript::Get().DoubleHolders.fetch_add(1);
  }
  void Release() { FInUse = false; }

  Integer Id() const { return FId; }
  String FConnectString = "unset";

 private:
  const Integer FId;
  std::atomic<bool> FInUse{false};
};

class TTestPool : public TCRLocalConnectionPool {
 public:
  using TCRLocalConnectionPool::TCRLocalConnectionPool;

 protected:
  TCRConnectionClass GetConnectorClass() override { return &ClassFactory<TCRConnection, TFakePooledConnection>; }
  void InitConnectorParams(TCRConnection* Connection) override {
    if (TakeOne(TPoolScript::Get().InitFailures)) throw Exception("bad option");
    TCRLocalConnectionPool::InitConnectorParams(Connection);
  }
};

class TTestPoolManager : public TCRConnectionPoolManagerOf<TTestPoolManager> {
 public:
  using TCRConnectionPoolManager::ValidatePools;
  // Runs f on each pool with the validator and the getters held off.
  void ForEachPool(const std::function<void(TCRConnectionPool*)>& f) {
    FLockList.Enter();
    FLockGet.Enter();
    for (TCRConnectionPool* pool : FPools) f(pool);
    FLockGet.Leave();
    FLockList.Leave();
  }

 protected:
  TCRConnectionPool* CreateConnectionPool(const TCRConnectionParameters& ConnectionParameters) override {
    return NewObject<TTestPool>(this, ConnectionParameters);
  }
};

// A second provider: its own manager.
class TOtherPoolManager : public TCRConnectionPoolManagerOf<TOtherPoolManager> {
 protected:
  TCRConnectionPool* CreateConnectionPool(const TCRConnectionParameters& ConnectionParameters) override {
    return NewObject<TTestPool>(this, ConnectionParameters);
  }
};

class TRecordingMonitor : public ICRPoolMonitor {
 public:
  void PoolMessage(TCRConnectionPool* Sender, const String& Msg, bool WithCount, bool WithParams) override {
    String line = Msg;
    if (WithCount) line += " [count]";
    if (WithParams) line += " [" + Sender->ConnectionParameters().AsString() + "]";
    std::lock_guard lock(FLock);
    FLines.push_back(line);
  }
  std::vector<String> Take() {
    std::lock_guard lock(FLock);
    return std::exchange(FLines, {});
  }

 private:
  std::mutex FLock;
  std::vector<String> FLines;
};

inline TFakePooledConnection* AsFake(TCRConnection* Connection) {
  return dynamic_cast<TFakePooledConnection*>(Connection);
}

}  // namespace varnoth::fake
