// Keeps HTTP client connections open between requests: one process-wide
// manager, one pool per distinct key (group name, host, port, IP version,
// secure flag and pool sizes), and a validation thread that trims the pools
// every 30 seconds. The ring, reservations and trimming are the provider
// pool's (provider/CRPoolRing.h), here over reference-counted connections.
//
// Lock order: CreateLock alone; the manager's FLockList before FLockGet
// before a pool's ring lock before its taken-count lock; the pool list's own
// FLockPools innermost. FLockGet is held for the whole of a pool's
// GetConnection, its wait and the connect of a new connection included.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "net/CRVio.h"
#include "platform/Persistent.h"
#include "platform/Threads.h"
#include "provider/CRPoolRing.h"

namespace varnoth {

class ICRTcpConnection;
class TCRTcpConnectionPool;
class TCRTcpConnectionPoolManager;

namespace CRHttpPool {
// The wait for a free connection, in milliseconds.
inline std::atomic<Cardinal> Timeout{30000};
// The validation thread's cycle, start to start, in milliseconds.
inline std::atomic<Cardinal> ValidatePeriod{30000};
inline constexpr Integer StatisticsCount = TPoolRing<ICRTcpConnection>::StatisticsCount;
inline constexpr Integer DefValMaxPoolSize = 100;

// Whether the manager list exists: connections go back to their pools only then.
bool PoolManagerListExists();
// Frees the manager with its pools and idle connections and joins its
// validation thread; idempotent, and a later GetConnection starts afresh.
// Pools with connections out live on (detached) until those come back.
void ClearPoolManager();
}  // namespace CRHttpPool

// The pool key and the pool's settings.
class TCRTcpConnectionParameters : public TPersistent {
 public:
  // Group names and hosts compare ignoring case; Validate and Timeout are
  // settings of the pool, not part of the key.
  bool Equals(const TCRTcpConnectionParameters* Other) const;

  Integer MinPoolSize = 0;
  Integer MaxPoolSize = CRHttpPool::DefValMaxPoolSize;
  Integer ConnectionLifeTime = 0;  // milliseconds since connect; 0: unlimited
  bool Validate = false;
  String ConnectionGroupName;
  String Hostname;  // the proxy's when one is used
  Integer Port = 0;
  TIPVersion IPVersion = ivIPv4;
  bool IsSecure = false;  // "https:": the pool's connections are TLS
  Integer Timeout = 0;    // seconds: connection and receive time-out of new connections

 protected:
  void AssignTo(TPersistent* Dest) const override;
};

class TCRTcpConnectionPool : public TObject, protected TPoolRing<ICRTcpConnection> {
 public:
  TCRTcpConnectionPool(TCRTcpConnectionPoolManager* Manager, const TCRTcpConnectionParameters& ConnectionParameters);
  ~TCRTcpConnectionPool() override;

  // One reference for the caller; the connection's Pool is this pool.
  ICRTcpConnection* GetConnection();
  // A taken connection comes back; it is kept when alive, valid and current,
  // else disconnected. Borrows the caller's reference (the pool takes its own
  // only when it keeps the connection), so a connection that is no longer
  // valid may come back from its own destructor. Safe on a pool its manager
  // let go of: the connection is then destroyed.
  void PutConnection(ICRTcpConnection* Connection);
  // Every connection of the pool is checked before it is handed out or kept again.
  void Invalidate() { InvalidateAll(); }
  void Validate() { ValidateIdle(FConnectionParameters.MinPoolSize); }
  void Clear() { ClearIdle(); }
  Integer GetTotalConnectionsCount() const { return TotalCount(); }

  Integer TotalConnectionsCount() const { return GetTotalConnectionsCount(); }
  Integer PooledConnectionsCount() const { return PooledCount(); }
  // Nil once the manager let go of the pool.
  TCRTcpConnectionPoolManager* Manager() const { return FManager.load(); }
  const TCRTcpConnectionParameters& ConnectionParameters() const { return FConnectionParameters; }

 protected:
  friend class TCRTcpConnectionPoolManager;

  bool ItemAlive(ICRTcpConnection* Connection) override;
  Int64 ItemPoolVersion(ICRTcpConnection* Connection) override;
  bool ItemCheck(ICRTcpConnection* Connection) override;
  // Ring items hold the pool's reference, which goes with them.
  void InternalFreeConnection(ICRTcpConnection* Connection, bool KeepReservation) override;
  void InternalPutConnection(ICRTcpConnection* Connection);
  // Disconnects a connection; drops the pool's reference when it holds one.
  void DestroyConnection(ICRTcpConnection* Connection, bool KeepReservation, bool OwnsReference);

  // The manager lets go: idle connections go now, taken ones as they come
  // back, and the last one out frees the pool.
  void Detach();

  TCRTcpConnectionParameters FConnectionParameters;
  std::atomic<TCRTcpConnectionPoolManager*> FManager;

 private:
  // Threads inside PutConnection, plus the detached mark.
  static constexpr Cardinal kDetached = 0x80000000u;
  void Leave();
  std::atomic<Cardinal> FUseState{0};
};

class TCRValidateThread : public TThread {
 public:
  explicit TCRValidateThread(TCRTcpConnectionPoolManager* Manager) : FManager(Manager) {}
  ~TCRValidateThread() override;
  // Ends the thread at once, also from the middle of its wait.
  void Terminate();

 protected:
  void Execute() override;

 private:
  TCRTcpConnectionPoolManager* FManager;
  TEvent FEvent{true, false};
};

class TCRTcpConnectionPoolManager : public TObject {
 public:
  TCRTcpConnectionPoolManager();
  ~TCRTcpConnectionPoolManager() override;

  // A connection of the first pool whose key equals ConnectionParameters (a
  // new pool when none does), with one reference for the caller. The caller
  // keeps its key; the pool copies it. Raises "Maximum connections reached in
  // pool" when the pool stays full for CRHttpPool::Timeout.
  static ICRTcpConnection* GetConnection(const TCRTcpConnectionParameters& ConnectionParameters);
  // Frees the pools of the manager, when there is one.
  static void Clear();

 protected:
  friend class TCRValidateThread;
  friend void CRHttpPool::ClearPoolManager();

  ICRTcpConnection* InternalGetConnection(const TCRTcpConnectionParameters& ConnectionParameters);
  // One validation pass over the pools, last to first; empty pools go.
  void ValidatePools();
  // Stops the thread and lets go of every pool.
  void Shutdown();
  std::vector<TCRTcpConnectionPool*> TakePools();

  // Changed under FLockGet and FLockPools, so getters read it under FLockGet
  // alone; pools leave it only under FLockList too.
  std::vector<TCRTcpConnectionPool*> FPools;
  std::vector<TCRTcpConnectionPool*> FWalk;  // guarded by FLockList
  // Held only to copy or change FPools: the validator must not wait for a
  // getter, which may wait 30 s for a return.
  std::mutex FLockPools;
  std::unique_ptr<TCRValidateThread> FValidateThread;
  TCriticalSection FLockGet;
  TCriticalSection FLockList;
  bool FShutDown = false;
};

}  // namespace varnoth
