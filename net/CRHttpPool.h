// Keeps HTTP client connections open between requests: one process-wide
// manager, one pool per distinct key (group name, host, port, IP version,
// secure flag with the TLS files, and pool sizes), and a validation thread
// that trims the pools every 30 seconds. The ring, reservations and trimming are the provider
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

#include "net/CRHttp.h"
#include "net/CRVio.h"
#include "platform/Persistent.h"
#include "platform/Threads.h"
#include "provider/CRPoolRing.h"

namespace varnoth {

class TCRTcpConnectionPool;
class TCRTcpConnectionPoolManager;

namespace CRHttpPool {
// The wait for a free connection, in milliseconds.
inline std::atomic<Cardinal> Timeout{30000};
// The validation thread's cycle, start to start, in milliseconds.
inline std::atomic<Cardinal> ValidatePeriod{30000};
inline constexpr Integer StatisticsCount = TPoolRing<ICRTcpConnection>::StatisticsCount;
inline constexpr Integer DefValMaxPoolSize = 100;

// Whether the manager list exists. A pool stays whole while a connection of
// it is out, so returning one is safe either way; but a connection that does
// not come back after ClearPoolManager keeps its detached pool alive.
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
  // Their CA, client certificate, key and cipher list: a connection checked
  // against one CA never serves a request that trusts another.
  TSSLOptions SSLOptions;
  Integer Timeout = 0;    // seconds: connection and receive time-out of new connections

 protected:
  void AssignTo(TPersistent* Dest) const override;
};

class TCRTcpConnectionPool : public TObject, protected TPoolRing<ICRTcpConnection> {
 public:
  TCRTcpConnectionPool(TCRTcpConnectionPoolManager* Manager, const TCRTcpConnectionParameters& ConnectionParameters);
  ~TCRTcpConnectionPool() override;

  // The oldest idle connection that is still usable, else a new connected
  // one; its Pool is this pool. Raises "Maximum connections reached in pool"
  // when the pool stays full for CRHttpPool::Timeout.
  ICRTcpConnectionPtr GetConnection();
  // A taken connection comes back (its Pool must be this pool): kept when
  // alive, valid, current and clean, else disconnected. The pool takes a
  // reference of its own only when it keeps the connection, so a connection
  // that is no longer valid may come back from its own destructor. Safe on a
  // pool its manager let go of: the connection is then destroyed.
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

  // Idle connections in the ring hold one reference of the pool's.
  bool ItemAlive(ICRTcpConnection* Connection) override { return Alive(*Connection); }
  Int64 ItemPoolVersion(ICRTcpConnection* Connection) override { return Connection->PoolVersion(); }
  bool ItemCheck(ICRTcpConnection* Connection) override { return Check(*Connection); }
  // Disconnects an idle connection and drops the pool's reference.
  void InternalFreeConnection(ICRTcpConnection* Connection, bool KeepReservation) override;
  void InternalPutConnection(ICRTcpConnection* Connection);

  // Not older than ConnectionLifeTime since it connected.
  bool Alive(ICRTcpConnection& Connection) const;
  // Nothing waiting to be read: a connection between exchanges that became
  // readable was closed by its peer or holds bytes of no request.
  static bool Clean(ICRTcpConnection& Connection);
  // The connection's own check and Clean; stamps it with the invalidate version.
  bool Check(ICRTcpConnection& Connection);
  // Disconnects; unless KeepReservation, releases the connection's place.
  void DestroyConnection(ICRTcpConnection& Connection, bool KeepReservation);

  // The manager lets go: idle connections go now, taken ones as they come
  // back, and the last one out frees the pool.
  void Detach();

  TCRTcpConnectionParameters FConnectionParameters;
  std::atomic<TCRTcpConnectionPoolManager*> FManager;

 private:
  void Leave();
  TPoolUse FUse;  // threads inside PutConnection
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

class TCRTcpConnectionPoolManager : public TObject, protected TPoolList<TCRTcpConnectionPool> {
 public:
  TCRTcpConnectionPoolManager();
  ~TCRTcpConnectionPoolManager() override;

  // A connection of the first pool whose key equals ConnectionParameters (a
  // new pool when none does). The caller
  // keeps its key; the pool copies it. Raises "Maximum connections reached in
  // pool" when the pool stays full for CRHttpPool::Timeout.
  static ICRTcpConnectionPtr GetConnection(const TCRTcpConnectionParameters& ConnectionParameters);
  // Frees the pools of the manager, when there is one.
  static void Clear();

 protected:
  friend class TCRValidateThread;
  friend void CRHttpPool::ClearPoolManager();

  ICRTcpConnectionPtr InternalGetConnection(const TCRTcpConnectionParameters& ConnectionParameters);
  // One validation pass over the pools, last to first; empty pools go.
  void ValidatePools();
  // Stops the thread and lets go of every pool.
  void Shutdown();

  std::unique_ptr<TCRValidateThread> FValidateThread;
  bool FShutDown = false;
};

}  // namespace varnoth
