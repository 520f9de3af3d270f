/*
 * Keeps TCP connections open between HTTP requests in pools keyed by TCRTcpConnectionParameters,
 * under one manager created on the first GetConnection. A request goes from the static
 * GetConnection, which finds or makes the manager under CreateLock, to InternalGetConnection,
 * which picks or makes the pool under FLockGet. It then reaches the pool's GetConnection, which
 * reserves a ring place and reuses an idle connection when its version stamps and checks allow, or
 * else creates and connects a new one. A connection comes back through PutConnection and is either
 * kept in the ring with a reference of the pool's or disconnected. The validation thread runs
 * ValidatePools each period, and Shutdown, Clear and ClearPoolManager detach pools, which delete
 * themselves once no connection of theirs is counted.
 */
#include "net/CRHttpPool.h"

#include "core/CRFunctions.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// Guards the manager list and the manager's index in it.
std::mutex CreateLock;
// Every manager (one serves the process). Written under CreateLock; read
// without it to tell whether connections may go back to their pools.
std::atomic<std::vector<TCRTcpConnectionPoolManager*>*> PoolManagerList{nullptr};
// -1 while no manager exists; otherwise the manager's index in PoolManagerList, so a non-negative
// value implies the list exists.
Integer PoolManagerIndex = -1;  // guarded by CreateLock

const char* const SMaxConnectionsReached = "Maximum connections reached in pool";

}  // namespace

// ---- TCRTcpConnectionParameters ----------------------------------------------------------

bool TCRTcpConnectionParameters::Equals(const TCRTcpConnectionParameters* Other) const {
  // A null Other never matches. TLS files count only for secure keys, so two plain keys differing
  // only in SSLOptions share one pool.
  return Other && MinPoolSize == Other->MinPoolSize && MaxPoolSize == Other->MaxPoolSize &&
         ConnectionLifeTime == Other->ConnectionLifeTime && Port == Other->Port && IPVersion == Other->IPVersion &&
         IsSecure == Other->IsSecure && SameText(ConnectionGroupName, Other->ConnectionGroupName) &&
         SameText(Hostname, Other->Hostname) &&
         (!IsSecure || (SSLOptions.CA == Other->SSLOptions.CA && SSLOptions.Cert == Other->SSLOptions.Cert &&
                        SSLOptions.Key == Other->SSLOptions.Key && SSLOptions.Cipher == Other->SSLOptions.Cipher));
}

// Copies every field, Validate and Timeout included, though Equals ignores those two; any other
// destination type goes to TPersistent's AssignTo.
void TCRTcpConnectionParameters::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TCRTcpConnectionParameters*>(Dest);
  if (!dest) {
    TPersistent::AssignTo(Dest);
    return;
  }
  dest->MinPoolSize = MinPoolSize;
  dest->MaxPoolSize = MaxPoolSize;
  dest->ConnectionLifeTime = ConnectionLifeTime;
  dest->Validate = Validate;
  dest->ConnectionGroupName = ConnectionGroupName;
  dest->Hostname = Hostname;
  dest->Port = Port;
  dest->IPVersion = IPVersion;
  dest->IsSecure = IsSecure;
  dest->SSLOptions.Assign(SSLOptions);
  dest->Timeout = Timeout;
}


// ---- TCRTcpConnectionPool -------------------------------------------------------------------

TCRTcpConnectionPool::TCRTcpConnectionPool(TCRTcpConnectionPoolManager* Manager,
                                           const TCRTcpConnectionParameters& ConnectionParameters)
    : TPoolRing<ICRTcpConnection>(ConnectionParameters.MaxPoolSize), FManager(Manager) {
  // The pool holds its own copy of the key, so the caller's parameters object may change or go
  // away afterwards.
  FConnectionParameters.Assign(&ConnectionParameters);
}

// Frees the idle connections still in the ring.
TCRTcpConnectionPool::~TCRTcpConnectionPool() { ClearIdle(); }

bool TCRTcpConnectionPool::Alive(ICRTcpConnection& Connection) const {
  const Integer lifeTime = FConnectionParameters.ConnectionLifeTime;
  // A lifetime of 0 means unlimited. For example, with a lifetime of 60000 and a connect at tick
  // 1000, the connection is alive up to tick 61000 and not after it.
  return lifeTime == 0 || GetTickInterval(Connection.ConnectionTime(), GetTickCount()) <= Cardinal(lifeTime);
}

bool TCRTcpConnectionPool::Clean(ICRTcpConnection& Connection) {
  try {
    TCRVio* vio = Connection.Vio();
    // Clean means the transport exists, is connected and has nothing readable at a zero wait; any
    // exception counts as not clean.
    return vio && vio->GetConnected() && !vio->WaitForData(0);
  } catch (...) {
    return false;
  }
}

bool TCRTcpConnectionPool::Check(ICRTcpConnection& Connection) {
  // Stamped before the check: an Invalidate during it forces another.
  Connection.SetPoolVersion(Integer(InvalidateVersion()));
  bool valid = false;
  try {
    // Clean runs only after the connection's own check passed; an exception leaves valid false.
    valid = Connection.CheckIsValid() && Clean(Connection);
  } catch (...) {
  }
  // Marked invalid so that a later put destroys it instead of keeping it.
  if (!valid) Connection.SetIsValid(false);
  return valid;
}

void TCRTcpConnectionPool::DestroyConnection(ICRTcpConnection& Connection, bool KeepReservation) {
  try {
    // Pool is clear by now, so this closes the transport.
    Connection.Disconnect();
  } catch (...) {
  }
  // KeepReservation is true only when the caller reuses the place at once for a new connection, as
  // GetConnection does with a stale idle one.
  if (!KeepReservation) ReleaseReservation();
}

void TCRTcpConnectionPool::InternalFreeConnection(ICRTcpConnection* Connection, bool KeepReservation) {
  // Takes over the ring's reference so the object outlives Disconnect; dropping it at the end may
  // delete the connection.
  const ICRTcpConnectionPtr reference = ICRTcpConnectionPtr::Adopt(Connection);
  DestroyConnection(*Connection, KeepReservation);
}

ICRTcpConnectionPtr TCRTcpConnectionPool::GetConnection() {
  ICRTcpConnection* idle;
  Int64 version;
  // On success, idle is either a connection taken from the ring or null, in which case only a
  // place was reserved for a new one.
  if (!Reserve(CRHttpPool::Timeout.load(), idle, version)) throw Exception(SMaxConnectionsReached);

  ICRTcpConnectionPtr connection;
  if (idle) {
    // The ring's reference passes to the caller, or goes with the connection.
    connection = ICRTcpConnectionPtr::Adopt(idle);
    const Int64 poolVersion = idle->PoolVersion();
    bool usable;
    // Stamped before the last clear: discarded unchecked. Validate set, or stamped before the last
    // Invalidate: full Check. Otherwise only Clean.
    if (poolVersion < ClearVersion())
      usable = false;
    else if (FConnectionParameters.Validate || poolVersion < InvalidateVersion())
      usable = Check(*idle);
    else
      usable = Clean(*idle);
    if (!usable) {
      // The reservation is kept for the connection created below; the reset drops the ring's
      // reference, which may delete the stale one.
      DestroyConnection(*idle, true);
      connection.reset();
    }
  }

  if (!connection) {
    ICRTcpConnectionPtr created;
    const TCRTcpConnectionParameters& key = FConnectionParameters;
    try {
      created = ICRTcpConnectionPtr(new TCRTcpConnection);
      // Read by CreateVio only: the connection keeps no link to the pool's key.
      created->SetSSLOptions(&key.SSLOptions);
      created->CreateVio(key.Hostname, key.Port, key.IPVersion, key.IsSecure, key.Timeout);
      created->SetSSLOptions(nullptr);
    } catch (...) {
      // The place goes with the failed object, or every later get fails.
      ReleaseReservation();
      throw;
    }
    try {
      created->Connect();
    } catch (...) {
      // Releases the place; the rethrow then drops the last reference to the failed connection.
      DestroyConnection(*created, false);
      throw;
    }
    connection = std::move(created);
  }

  // With Pool set, the connection's Disconnect and TryReturnToPool route it back here.
  connection->SetPool(this);
  // The current invalidate version, so only a later Invalidate makes the next put run a full
  // Check.
  connection->SetPoolVersion(Integer(InvalidateVersion()));
  return connection;
}

void TCRTcpConnectionPool::PutConnection(ICRTcpConnection* Connection) {
  // Counted as inside until the connection is dealt with, so the pool is
  // never freed under a returning thread.
  FUse.Enter();
  // Leave runs on scope exit, even when InternalPutConnection throws, so the use count always
  // drops.
  struct TLeave {
    TCRTcpConnectionPool* Pool;
    ~TLeave() { Pool->Leave(); }
  } leave{this};
  InternalPutConnection(Connection);
}

void TCRTcpConnectionPool::InternalPutConnection(ICRTcpConnection* Connection) {
  Assert(Connection->Pool() == this, "CRHttpPool: connection of another pool");
  // Cleared before any Disconnect below; with a pool still set, Disconnect would hand the
  // connection back into PutConnection.
  Connection->SetPool(nullptr);
  const Int64 poolVersion = Connection->PoolVersion();
  // A connection stamped with the current invalidate version needs only Clean. One stamped before
  // an Invalidate gets a full Check; for example, stamp 3 against InvalidateVersion 4.
  bool keep = Alive(*Connection) && Connection->IsValid() && poolVersion >= ClearVersion() &&
              (poolVersion >= InvalidateVersion() ? Clean(*Connection) : Check(*Connection));
  if (keep) {
    // The ring's own reference. A connection coming back from its destructor
    // is never kept: its Disconnect cleared IsValid first.
    Connection->_AddRef();
    InternalReturnConnection(Connection, NextVersion());
  } else {
    // Only the place is released here; the caller's own reference stays the caller's.
    DestroyConnection(*Connection, false);
  }
}

void TCRTcpConnectionPool::Leave() {
  // The pool deletes itself only when FUse.Leave reports true and no connection of it is counted.
  if (FUse.Leave() && GetTotalConnectionsCount() == 0) delete this;
}

void TCRTcpConnectionPool::Detach() {
  // Nulled first so Manager() reports the pool as let go. The self-delete below happens only if no
  // thread is inside PutConnection and no connection is counted; otherwise a later Leave does it.
  FManager.store(nullptr);
  ClearAll();
  ClearIdle();
  if (FUse.Detach() && GetTotalConnectionsCount() == 0) delete this;
}

// ---- TCRValidateThread ------------------------------------------------------------------------

TCRValidateThread::~TCRValidateThread() {
  // Terminate signals the event, so the wait in Execute ends at once; WaitFor joins only a thread
  // that was started.
  Terminate();
  if (Started()) WaitFor();
}

void TCRValidateThread::Terminate() {
  TThread::Terminate();
  FEvent.SetEvent();
}

// Measures the period start to start. For example, with a period of 30000 and a pass taking 2000,
// the next wait is 28000; a pass longer than the period is followed by another at once. The first
// pass comes after a full period.
void TCRValidateThread::Execute() {
  UInt64 elapsed = 0;
  while (!Terminated()) {
    const Cardinal period = CRHttpPool::ValidatePeriod.load();
    if (elapsed < period && FEvent.WaitFor(Cardinal(period - elapsed)) == wrSignaled) break;
    const UInt64 start = GetTickCount64();
    FManager->ValidatePools();
    elapsed = GetTickCount64() - start;
  }
}

// ---- TCRTcpConnectionPoolManager ----------------------------------------------------------------

TCRTcpConnectionPoolManager::TCRTcpConnectionPoolManager()
    : FValidateThread(std::make_unique<TCRValidateThread>(this)) {
  // The thread calls back into ValidatePools on this manager, so it starts only once the manager
  // is built.
  FValidateThread->Start();
}

TCRTcpConnectionPoolManager::~TCRTcpConnectionPoolManager() { Shutdown(); }

void TCRTcpConnectionPoolManager::Shutdown() {
  // Makes a second call a no-op, such as the destructor's after an explicit Shutdown.
  if (FShutDown) return;
  FShutDown = true;
  if (FValidateThread) {
    FValidateThread->Terminate();
    // Joined before the pools are taken, so no validation pass runs over pools being detached.
    if (FValidateThread->Started()) FValidateThread->WaitFor();
    FValidateThread.reset();
  }
  for (TCRTcpConnectionPool* pool : TakePools()) pool->Detach();
}

void TCRTcpConnectionPoolManager::ValidatePools() {
  // The first callback stops a pass once the thread has been told to end; the second lets go of
  // each pool that leaves the list.
  ValidateEach([this] { return FValidateThread && FValidateThread->Terminated(); },
               [](TCRTcpConnectionPool* Pool) { Pool->Detach(); });
}

ICRTcpConnectionPtr TCRTcpConnectionPoolManager::InternalGetConnection(
    const TCRTcpConnectionParameters& ConnectionParameters) {
  // Serialises lookup and creation, so two callers with the same key never make two pools.
  TCriticalSectionLock get(FLockGet);
  TCRTcpConnectionPool* found = nullptr;
  for (TCRTcpConnectionPool* pool : FPools) {
    if (pool->FConnectionParameters.Equals(&ConnectionParameters)) {
      found = pool;
      break;
    }
  }
  if (!found) {
    // The pool copies the key; it joins the list before its first connection is made.
    found = new TCRTcpConnectionPool(this, ConnectionParameters);
    AddPool(found);
  }
  return found->GetConnection();
}

ICRTcpConnectionPtr TCRTcpConnectionPoolManager::GetConnection(const TCRTcpConnectionParameters& ConnectionParameters) {
  TCRTcpConnectionPoolManager* manager;
  {
    std::lock_guard lock(CreateLock);
    auto* list = PoolManagerList.load();
    // A non-negative index implies the list exists; a manager is created only when none is
    // registered.
    if (PoolManagerIndex >= 0) {
      manager = (*list)[size_t(PoolManagerIndex)];
    } else {
      if (!list) {
        list = new std::vector<TCRTcpConnectionPoolManager*>;
        PoolManagerList.store(list);
      }
      manager = new TCRTcpConnectionPoolManager;
      list->push_back(manager);
      PoolManagerIndex = Integer(list->size() - 1);
    }
  }
  // The manager lives until ClearPoolManager, which runs at shutdown when no
  // request is under way.
  return manager->InternalGetConnection(ConnectionParameters);
}

// Detaches the current manager's pools outside CreateLock; the manager itself and its thread stay.
void TCRTcpConnectionPoolManager::Clear() {
  TCRTcpConnectionPoolManager* manager = nullptr;
  {
    std::lock_guard lock(CreateLock);
    if (PoolManagerIndex >= 0) manager = (*PoolManagerList.load())[size_t(PoolManagerIndex)];
  }
  if (!manager) return;
  for (TCRTcpConnectionPool* pool : manager->TakePools()) pool->Detach();
}

// ---- unit items -------------------------------------------------------------------------------

bool CRHttpPool::PoolManagerListExists() { return PoolManagerList.load() != nullptr; }

void CRHttpPool::ClearPoolManager() {
  std::vector<TCRTcpConnectionPoolManager*>* list;
  {
    // Off the list first, so nothing finds a manager that is going away.
    std::lock_guard lock(CreateLock);
    // After the exchange, PoolManagerListExists is false, so returning connections are
    // disconnected instead of pooled.
    list = PoolManagerList.exchange(nullptr);
    PoolManagerIndex = -1;
  }
  if (!list) return;
  // Each delete runs the manager's Shutdown, joining its thread and detaching its pools.
  for (TCRTcpConnectionPoolManager* manager : *list) delete manager;
  delete list;
}

}  // namespace varnoth
