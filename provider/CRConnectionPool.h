// Pools of open provider connections for reuse: one manager per provider
// (manager subclass), one pool per distinct key, and per manager a validation
// thread that drops connections idle too long, dead, or above the minimum.
//
// Lock order: the unit's creation lock alone; a manager's list lock before its
// get lock before a pool's ring lock before its taken-count lock. The get
// lock is held for the whole of a pool's GetConnection (wait and connect
// included). The monitor is called with no ring or taken-count lock held.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Persistent.h"
#include "platform/Threads.h"
#include "provider/CRAccess.h"
#include "provider/CRPoolRing.h"

namespace varnoth {

class TCRConnectionPool;
class TCRConnectionPoolManager;

// Receives the pools' messages; the SQL monitor of the component layer
// implements it. Sender is the pool; WithCount asks for its connection counts,
// WithParams for its key's text.
class ICRPoolMonitor {
 public:
  virtual ~ICRPoolMonitor() = default;
  virtual void PoolMessage(TCRConnectionPool* Sender, const String& Msg, bool WithCount, bool WithParams) = 0;
};

namespace CRConnectionPool {
// The wait for a free connection, in milliseconds.
inline std::atomic<Cardinal> Timeout{30000};
// The validation thread's cycle, start to start, in milliseconds.
inline std::atomic<Cardinal> ValidatePeriod{30000};
}  // namespace CRConnectionPool

// ---- the pool key ---------------------------------------------------------------------

class TCRConnectionParameters : public TPersistent {
 public:
  TCRConnectionParameters();
  ~TCRConnectionParameters() override;

  virtual String ConnectParamsToString() const;
  virtual String PoolParamsToString() const;
  // A new key of the same class holding a copy of this one. Every subclass
  // overrides it (the pool asserts the copy's class: a missing override would
  // make every request look like a new key).
  virtual TCRConnectionParameters* Clone() const;
  virtual bool Equals(const TCRConnectionParameters* Other) const;
  virtual bool SetProp(Integer Prop, const Variant& Value);
  virtual String AsString() const { return ConnectParamsToString() + PoolParamsToString(); }

  ICRHttpOptions& HttpOptions() const { return *FHttpOptions; }

  Integer MinPoolSize = 0;
  Integer MaxPoolSize = 100;
  String Username;
  String Server;
  String Password;
  Integer ConnectionLifeTime = 0;  // milliseconds since connect; 0: unlimited
  bool Validate = false;
  TCRIOHandler* IOHandler = nullptr;  // not owned
  TErrorProc OnError;

 protected:
  void AssignTo(TPersistent* Dest) const override;

  std::unique_ptr<ICRHttpOptions> FHttpOptions;
};

// ---- pools ----------------------------------------------------------------------------

class TCRConnectionPool : public TObject, public ICRConnectionPool {
 public:
  TCRConnectionPool(TCRConnectionPoolManager* Manager, const TCRConnectionParameters& ConnectionParameters);
  ~TCRConnectionPool() override;
  // Sends "Connection pool created" once the pool is whole.
  virtual void AfterConstruction();
  // Clears the pool and sends "Connection pool destroyed" while it is whole.
  void BeforeDestruction() override;

  virtual void Validate() {}
  virtual void Clear() {}
  virtual void AsyncClear() {}
  virtual Integer GetTotalConnectionsCount() { return 0; }
  virtual void InternalPutConnection(TCRConnection* Connection) = 0;
  virtual TCRConnection* GetConnection() = 0;
  void Invalidate() override {}
  void PutConnection(TCRConnection* Connection) override;

  Integer TotalConnectionsCount() { return GetTotalConnectionsCount(); }
  // Nil once the pool was taken off its manager (cleared while in use).
  TCRConnectionPoolManager* Manager() const { return FManager.load(); }
  const TCRConnectionParameters& ConnectionParameters() const { return *FConnectionParameters; }

 protected:
  friend class TCRConnectionPoolManager;

  void SendMessage(const char* Msg, bool WithCount, bool WithParams);
  // The manager lets go of the pool: no further messages when Silent, taken
  // connections are destroyed as they come back, and the pool is freed by
  // whoever leaves it last with no connection out.
  void Detach(bool Silent);

  std::unique_ptr<TCRConnectionParameters> FConnectionParameters;
  std::atomic<TCRConnectionPoolManager*> FManager;
  std::atomic<ICRPoolMonitor*> FMonitor;

 private:
  void Leave();
  TPoolUse FUse;  // threads inside PutConnection
};

// The in-process pool: a ring of idle connections.
class TCRLocalConnectionPool : public TCRConnectionPool, protected TPoolRing<TCRConnection> {
 public:
  TCRLocalConnectionPool(TCRConnectionPoolManager* Manager, const TCRConnectionParameters& ConnectionParameters);

  void Validate() override { ValidateIdle(FConnectionParameters->MinPoolSize); }
  void Clear() override { ClearIdle(); }
  void AsyncClear() override { ClearAll(); }
  Integer GetTotalConnectionsCount() override { return TotalCount(); }
  void InternalPutConnection(TCRConnection* Connection) override;
  TCRConnection* GetConnection() override;
  void Invalidate() override { InvalidateAll(); }

  Integer PooledConnectionsCount() const { return PooledCount(); }

 protected:
  virtual TCRConnectionClass GetConnectorClass();
  virtual void OpenConnector(TCRConnection* Connection);
  virtual void InitConnectorParams(TCRConnection* Connection);

  bool ItemAlive(TCRConnection* Connection) override;
  Int64 ItemPoolVersion(TCRConnection* Connection) override { return Connection->FPoolVersion; }
  bool ItemCheck(TCRConnection* Connection) override;
  void InternalFreeConnection(TCRConnection* Connection, bool KeepReservation) override;
};

// ---- managers -------------------------------------------------------------------------

// A manager subclass's class reference: its class-level index in the manager
// list (-1: none yet; guarded by the unit's creation lock), the manager itself
// for lookups without that lock, and its constructor.
struct TCRConnectionPoolManagerClass {
  Integer* PoolManagerIndex;
  std::atomic<TCRConnectionPoolManager*>* Manager;
  TCRConnectionPoolManager* (*Create)();
};

class TValidateThread : public TThread {
 public:
  explicit TValidateThread(TCRConnectionPoolManager* Manager) : FManager(Manager) {}
  ~TValidateThread() override;
  // Ends the thread at its next check; the owner waits for it.
  void Stop();

 protected:
  void Execute() override;

 private:
  TCRConnectionPoolManager* FManager;
  TEvent FEvent{true, false};
};

class TCRConnectionPoolManager : public TObject, protected TPoolList<TCRConnectionPool> {
 public:
  TCRConnectionPoolManager();
  ~TCRConnectionPoolManager() override;

  // On the manager of Class (made on first use with Monitor, which later
  // calls do not change): the connection of the first pool whose key equals
  // ConnectionParameters, a new pool made when none does. The caller keeps the key.
  static TCRConnection* GetConnection(const TCRConnectionPoolManagerClass& Class,
                                      const TCRConnectionParameters& ConnectionParameters,
                                      ICRPoolMonitor* Monitor);
  // Frees the pools of Class's manager; pools with connections out are freed
  // when those come back.
  static void Clear(const TCRConnectionPoolManagerClass& Class);
  static void AsyncClear(const TCRConnectionPoolManagerClass& Class);

  ICRPoolMonitor* SQLMonitorClass() const { return FSQLMonitorClass; }

 protected:
  friend class TValidateThread;
  friend class TCRConnectionPool;
  friend void ClearPoolManager();

  virtual TCRConnectionPool* CreateConnectionPool(const TCRConnectionParameters& ConnectionParameters) = 0;
  virtual TCRConnection* InternalGetConnection(const TCRConnectionParameters& ConnectionParameters);
  virtual TCRConnection* InternalCheckConnection(TCRConnection* Connection) { return Connection; }

  // One validation pass over the pools, last to first; empty pools go.
  void ValidatePools();
  // Starts the validation thread; the manager must be whole.
  void Start(ICRPoolMonitor* Monitor);
  // Stops the thread and lets go of every pool.
  void Shutdown(bool Silent);

  std::unique_ptr<TValidateThread> FValidateThread;
  ICRPoolMonitor* FSQLMonitorClass = nullptr;
  bool FShutDown = false;

 private:
  static TCRConnectionPoolManager* FindManager(const TCRConnectionPoolManagerClass& Class, ICRPoolMonitor* Monitor,
                                               bool Create);
  const TCRConnectionPoolManagerClass* FClass = nullptr;
};

// What a provider's manager derives from: its class reference and the class
// operations bound to it. TManager needs a default constructor.
template <class TManager>
class TCRConnectionPoolManagerOf : public TCRConnectionPoolManager {
 public:
  static const TCRConnectionPoolManagerClass& ClassRef() {
    static const TCRConnectionPoolManagerClass ref{&FIndex, &FManager, [] {
                                                     return static_cast<TCRConnectionPoolManager*>(new TManager);
                                                   }};
    return ref;
  }
  static TCRConnection* GetConnection(const TCRConnectionParameters& ConnectionParameters, ICRPoolMonitor* Monitor) {
    return TCRConnectionPoolManager::GetConnection(ClassRef(), ConnectionParameters, Monitor);
  }
  static void Clear() { TCRConnectionPoolManager::Clear(ClassRef()); }
  static void AsyncClear() { TCRConnectionPoolManager::AsyncClear(ClassRef()); }

 private:
  static inline Integer FIndex = -1;
  static inline std::atomic<TCRConnectionPoolManager*> FManager{nullptr};
};

// Frees every manager with its pools and idle connections, silently (it runs
// at teardown); idempotent, and a later GetConnection starts afresh. Pools
// with connections out live on until those come back.
void ClearPoolManager();

}  // namespace varnoth
