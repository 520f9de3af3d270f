/*
 * Implements connection pooling. Keys (TCRConnectionParameters) are cloned and compared to pick a
 * pool. A pool hands out connections from reserved slots of its ring and, on return, keeps or
 * frees each one by lifetime, validity and version stamps. One manager per class is created lazily
 * under CreateLock, recorded in PoolManagerList and the class's index, and runs a validation
 * thread once started. A detached pool frees itself when the last returning thread leaves with no
 * connection counted; ClearPoolManager tears down every manager.
 */
#include "provider/CRConnectionPool.h"

#include <typeinfo>

#include "core/MemData.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// Guards the manager list and the managers' class-level indexes.
std::mutex CreateLock;
// Every manager; a manager's index in it is its identity. Guarded by CreateLock.
std::vector<TCRConnectionPoolManager*>* PoolManagerList = nullptr;

// Raised by GetConnection when Reserve gets no slot within CRConnectionPool::Timeout.
const char* const SMaxConnectionsReached = "Maximum connections reached in pool";

}  // namespace

// ---- TCRConnectionParameters -------------------------------------------------------------

TCRConnectionParameters::TCRConnectionParameters() : FHttpOptions(NewHttpOptions()) {}

TCRConnectionParameters::~TCRConnectionParameters() = default;

// IOHandler is copied as a pointer, while the HTTP options are copied into the destination's own
// options object through Assign. A Dest of another class goes to the base class.
void TCRConnectionParameters::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TCRConnectionParameters*>(Dest);
  if (!dest) {
    TPersistent::AssignTo(Dest);
    return;
  }
  dest->MinPoolSize = MinPoolSize;
  dest->MaxPoolSize = MaxPoolSize;
  dest->Username = Username;
  dest->Password = Password;
  dest->Server = Server;
  dest->ConnectionLifeTime = ConnectionLifeTime;
  dest->Validate = Validate;
  dest->IOHandler = IOHandler;
  dest->OnError = OnError;
  dest->FHttpOptions->Assign(*FHttpOptions);
}

TCRConnectionParameters* TCRConnectionParameters::Clone() const {
  auto* copy = new TCRConnectionParameters;
  copy->Assign(this);
  return copy;
}

// Names compare without case, the password exactly; OnError is not compared, so keys differing
// only in the handler share one pool.
bool TCRConnectionParameters::Equals(const TCRConnectionParameters* Other) const {
  return Other && MinPoolSize == Other->MinPoolSize && MaxPoolSize == Other->MaxPoolSize &&
         ConnectionLifeTime == Other->ConnectionLifeTime && Validate == Other->Validate &&
         SameText(Username, Other->Username) && SameText(Server, Other->Server) && Password == Other->Password &&
         IOHandler == Other->IOHandler && FHttpOptions->Equals(*Other->FHttpOptions);
}

bool TCRConnectionParameters::SetProp(Integer Prop, const Variant& Value) {
  (void)Value;
  Assert(false, IntToStr(Prop));
  return false;
}

// The password is left out of this text.
String TCRConnectionParameters::ConnectParamsToString() const {
  return Format("Username=%s\rServer=%s\r", Username, Server);
}

String TCRConnectionParameters::PoolParamsToString() const {
  return Format("MinPoolSize=%d\rMaxPoolSize=%d\rConnectionLifeTime=%d\rValidate=", MinPoolSize, MaxPoolSize,
                ConnectionLifeTime) +
         BoolToStr(Validate, true) + "\r";
}

// ---- TCRConnectionPool -------------------------------------------------------------------

TCRConnectionPool::TCRConnectionPool(TCRConnectionPoolManager* Manager,
                                     const TCRConnectionParameters& ConnectionParameters)
    : FConnectionParameters(ConnectionParameters.Clone()),
      FManager(Manager),
      FMonitor(Manager ? Manager->SQLMonitorClass() : nullptr) {
  // Compares the clone's dynamic class with the argument's, so a subclass without its own Clone is
  // caught here rather than making every lookup miss.
  const TCRConnectionParameters& copy = *FConnectionParameters;
  Assert(typeid(copy) == typeid(ConnectionParameters), "CRConnectionPool: Clone made a key of another class");
}

TCRConnectionPool::~TCRConnectionPool() = default;

void TCRConnectionPool::AfterConstruction() { SendMessage("Connection pool created", false, true); }

// Runs before destruction, so the subclass's Clear still dispatches and its messages precede the
// pool's own.
void TCRConnectionPool::BeforeDestruction() {
  Clear();
  SendMessage("Connection pool destroyed", false, false);
}

void TCRConnectionPool::SendMessage(const char* Msg, bool WithCount, bool WithParams) {
  if (ICRPoolMonitor* monitor = FMonitor.load()) monitor->PoolMessage(this, Msg, WithCount, WithParams);
}

void TCRConnectionPool::PutConnection(TCRConnection* Connection) {
  // Counted as inside from before the connection is given up until after the
  // last message, so the pool is never freed under a returning thread.
  FUse.Enter();
  // The guard's destructor calls Leave even when the manager's check or InternalPutConnection
  // throws.
  struct TLeave {
    TCRConnectionPool* Pool;
    ~TLeave() { Pool->Leave(); }
  } leave{this};
  // FManager is nil after Detach; the connection then skips the manager's check.
  if (TCRConnectionPoolManager* manager = FManager.load()) Connection = manager->InternalCheckConnection(Connection);
  InternalPutConnection(Connection);
}

// May free the pool, so no member may be touched after this call.
void TCRConnectionPool::Leave() {
  if (FUse.Leave() && GetTotalConnectionsCount() == 0) {
    TCRConnectionPool* self = this;
    FreeAndNil(self);
  }
}

// The monitor is silenced first so Clear sends nothing, and FManager is cleared so later returns
// skip the manager. The pool frees itself here only if FUse.Detach reports true and no connection
// is counted; otherwise the last Leave does it.
void TCRConnectionPool::Detach(bool Silent) {
  if (Silent) FMonitor.store(nullptr);
  FManager.store(nullptr);
  AsyncClear();
  Clear();
  if (FUse.Detach() && GetTotalConnectionsCount() == 0) {
    TCRConnectionPool* self = this;
    FreeAndNil(self);
  }
}

// ---- TCRLocalConnectionPool -----------------------------------------------------------------

TCRLocalConnectionPool::TCRLocalConnectionPool(TCRConnectionPoolManager* Manager,
                                               const TCRConnectionParameters& ConnectionParameters)
    : TCRConnectionPool(Manager, ConnectionParameters), TPoolRing<TCRConnection>(ConnectionParameters.MaxPoolSize) {}

// Subclasses supply the constructor function that GetConnection calls.
TCRConnectionClass TCRLocalConnectionPool::GetConnectorClass() {
  Assert(false, "Abstract method");
  return nullptr;
}

// A failed connect frees the connection and releases its slot before rethrowing; TStop ends the
// wait even on failure.
void TCRLocalConnectionPool::OpenConnector(TCRConnection* Connection) {
  try {
    StartWait();
    struct TStop {
      ~TStop() { StopWait(); }
    } stop;
    Connection->Connect("");
  } catch (...) {
    InternalFreeConnection(Connection, false);
    throw;
  }
}

// Only these three fields reach the connection; the pool uses the rest itself.
void TCRLocalConnectionPool::InitConnectorParams(TCRConnection* Connection) {
  Connection->SetServer(FConnectionParameters->Server);
  Connection->SetUsername(FConnectionParameters->Username);
  Connection->SetPassword(FConnectionParameters->Password);
}

// Example: lifetime 60000 and a connection made 61000 ms ago gives 61000 > 60000, so it is not
// alive.
bool TCRLocalConnectionPool::ItemAlive(TCRConnection* Connection) {
  const Integer lifeTime = FConnectionParameters->ConnectionLifeTime;
  return lifeTime == 0 || GetTickCount64() - Connection->FConnectionTime <= UInt64(Cardinal(lifeTime));
}

bool TCRLocalConnectionPool::ItemCheck(TCRConnection* Connection) {
  // Stamped before the check: an Invalidate during it forces another.
  Connection->FPoolVersion = InvalidateVersion();
  // An exception from the check marks the connection invalid instead of propagating.
  try {
    Connection->CheckIsValid();
  } catch (...) {
    Connection->FIsValid = false;
  }
  return Connection->FIsValid;
}

// Errors from disconnect and free are swallowed so the slot release and the message still happen.
// KeepReservation is true when GetConnection refills the same slot.
void TCRLocalConnectionPool::InternalFreeConnection(TCRConnection* Connection, bool KeepReservation) {
  try {
    Connection->Disconnect();
  } catch (...) {
  }
  try {
    FreeAndNil(Connection);
  } catch (...) {
  }
  if (!KeepReservation) ReleaseReservation();
  SendMessage("Connection destroyed in pool", true, false);
}

TCRConnection* TCRLocalConnectionPool::GetConnection() {
  TCRConnection* connection;
  Int64 version;
  // Reserve waits up to Timeout for a slot and yields either an idle connection or nullptr,
  // meaning a slot to fill.
  if (!Reserve(CRConnectionPool::Timeout.load(), connection, version)) throw Exception(SMaxConnectionsReached);

  if (connection) {
    const Int64 poolVersion = connection->FPoolVersion;
    // Stale if stamped before the last clear, or if a check is due (Validate set, or stamped
    // before the last invalidate) and it fails. Example: stamp 5, ClearVersion 3,
    // InvalidateVersion 7: not cleared, 5 < 7, so ItemCheck decides.
    const bool stale = poolVersion < ClearVersion() ||
                       ((FConnectionParameters->Validate || poolVersion < InvalidateVersion()) && !ItemCheck(connection));
    if (stale) {
      InternalFreeConnection(connection, true);
      connection = nullptr;
    }
  }

  if (!connection) {
    try {
      // On failure here nothing is connected yet; the slot is released so the ring's count stays
      // right.
      connection = GetConnectorClass()();
      InitConnectorParams(connection);
    } catch (...) {
      // The reservation goes with the failed object, or every later get fails.
      FreeAndNil(connection);
      ReleaseReservation();
      throw;
    }
    SendMessage("Connection created in pool", false, false);
    // Outside the try because OpenConnector already frees and releases on failure.
    OpenConnector(connection);
  }

  connection->FPool = this;
  // With the current stamp, a return without an Invalidate in between needs no recheck.
  connection->FPoolVersion = InvalidateVersion();
  SendMessage("Connection taken from pool", true, false);
  return connection;
}

void TCRLocalConnectionPool::InternalPutConnection(TCRConnection* Connection) {
  Assert(Connection->FPool == static_cast<ICRConnectionPool*>(this), "CRConnectionPool: connection of another pool");
  Connection->FPool = nullptr;
  const Int64 poolVersion = Connection->FPoolVersion;
  // Kept only if alive by lifetime, marked valid, not cleared since stamped, and either not
  // invalidated since or passing a fresh check.
  const bool keep = ItemAlive(Connection) && Connection->FIsValid && poolVersion >= ClearVersion() &&
                    (poolVersion >= InvalidateVersion() || ItemCheck(Connection));
  if (keep) {
    InternalReturnConnection(Connection, NextVersion());
    SendMessage("Connection returned to pool", true, false);
  } else {
    InternalFreeConnection(Connection, false);
  }
}

// ---- TValidateThread --------------------------------------------------------------------------

TValidateThread::~TValidateThread() {
  // Stop signals the event first, else WaitFor could wait out a whole period.
  Stop();
  if (Started()) WaitFor();
}

void TValidateThread::Stop() {
  Terminate();
  FEvent.SetEvent();
}

void TValidateThread::Execute() {
  // Holds the last pass's duration, so the period runs start to start: period 30000 and a 4000 ms
  // pass give a 26000 ms wait; a pass of a full period or longer starts the next at once.
  UInt64 elapsed = 0;
  while (!Terminated()) {
    const Cardinal period = CRConnectionPool::ValidatePeriod.load();
    // A signalled event ends the loop.
    if (elapsed < period && FEvent.WaitFor(Cardinal(period - elapsed)) == wrSignaled) break;
    const UInt64 start = GetTickCount64();
    FManager->ValidatePools();
    elapsed = GetTickCount64() - start;
  }
}

// ---- TCRConnectionPoolManager -------------------------------------------------------------------

TCRConnectionPoolManager::TCRConnectionPoolManager() = default;

// Shutdown returns early after its first run, so this is harmless after ClearPoolManager already
// shut the manager down.
TCRConnectionPoolManager::~TCRConnectionPoolManager() { Shutdown(true); }

void TCRConnectionPoolManager::Start(ICRPoolMonitor* Monitor) {
  FSQLMonitorClass = Monitor;
  FValidateThread = std::make_unique<TValidateThread>(this);
  FValidateThread->Start();
}

// The thread is joined before the pools are let go, so no validation pass runs over pools being
// detached.
void TCRConnectionPoolManager::Shutdown(bool Silent) {
  if (FShutDown) return;
  FShutDown = true;
  if (FValidateThread) {
    FValidateThread->Stop();
    if (FValidateThread->Started()) FValidateThread->WaitFor();
    FValidateThread.reset();
  }
  for (TCRConnectionPool* pool : TakePools()) pool->Detach(Silent);
}

void TCRConnectionPoolManager::ValidatePools() {
  // The first lambda tells ValidateEach when the thread is stopping; pools it drops are detached
  // with messages.
  ValidateEach([this] { return FValidateThread && FValidateThread->Terminated(); },
               [](TCRConnectionPool* Pool) { Pool->Detach(false); });
}

TCRConnection* TCRConnectionPoolManager::InternalGetConnection(const TCRConnectionParameters& ConnectionParameters) {
  // Held across the lookup and the pool's GetConnection, so two threads with the same new key make
  // one pool.
  TCriticalSectionLock get(FLockGet);
  TCRConnectionPool* found = nullptr;
  for (TCRConnectionPool* pool : FPools) {
    if (pool->FConnectionParameters->Equals(&ConnectionParameters)) {
      found = pool;
      // The pool's stored key takes the latest caller's error handler.
      found->FConnectionParameters->OnError = ConnectionParameters.OnError;
      break;
    }
  }
  if (!found) {
    found = CreateConnectionPool(ConnectionParameters);
    AddPool(found);
  }
  return found->GetConnection();
}

TCRConnectionPoolManager* TCRConnectionPoolManager::FindManager(const TCRConnectionPoolManagerClass& Class,
                                                                ICRPoolMonitor* Monitor, bool Create) {
  // The fast path reads without the lock; the release store below makes a manager seen here
  // already started.
  if (TCRConnectionPoolManager* manager = Class.Manager->load(std::memory_order_acquire)) return manager;
  std::lock_guard lock(CreateLock);
  Integer& index = *Class.PoolManagerIndex;
  // Checked again under the lock in case another thread created it meanwhile.
  if (index >= 0) return (*PoolManagerList)[size_t(index)];
  if (!Create) return nullptr;
  if (!PoolManagerList) PoolManagerList = new std::vector<TCRConnectionPoolManager*>;
  // The unique_ptr frees the manager if Start or push_back throws, before it is published.
  std::unique_ptr<TCRConnectionPoolManager> manager(Class.Create());
  manager->FClass = &Class;
  manager->Start(Monitor);
  PoolManagerList->push_back(manager.get());
  index = Integer(PoolManagerList->size() - 1);
  Class.Manager->store(manager.get(), std::memory_order_release);
  return manager.release();
}

TCRConnection* TCRConnectionPoolManager::GetConnection(const TCRConnectionPoolManagerClass& Class,
                                                       const TCRConnectionParameters& ConnectionParameters,
                                                       ICRPoolMonitor* Monitor) {
  // With Create true, FindManager returns a manager.
  return FindManager(Class, Monitor, true)->InternalGetConnection(ConnectionParameters);
}

void TCRConnectionPoolManager::Clear(const TCRConnectionPoolManagerClass& Class) {
  TCRConnectionPoolManager* manager = FindManager(Class, nullptr, false);
  if (!manager) return;
  // Takes the pools off the manager, unlike AsyncClear, and detaches them with messages.
  for (TCRConnectionPool* pool : manager->TakePools()) pool->Detach(false);
}

void TCRConnectionPoolManager::AsyncClear(const TCRConnectionPoolManagerClass& Class) {
  TCRConnectionPoolManager* manager = FindManager(Class, nullptr, false);
  if (!manager) return;
  // The pools stay listed; only their connections are cleared, over a snapshot walked under the
  // list lock.
  TCriticalSectionLock list(manager->FLockList);
  manager->SnapshotPools();
  for (TCRConnectionPool* pool : manager->FWalk) pool->AsyncClear();
  manager->FWalk.clear();
}

// Shutdown and delete run outside CreateLock because Shutdown joins the validation thread and
// detaches pools. Once the list is empty it is deleted, so a later FindManager with Create builds
// a new one.
void ClearPoolManager() {
  for (;;) {
    TCRConnectionPoolManager* manager = nullptr;
    {
      // Off the list (and its class index cleared) before it is destroyed,
      // so nothing finds a manager that is going away.
      std::lock_guard lock(CreateLock);
      if (!PoolManagerList) return;
      if (PoolManagerList->empty()) {
        delete PoolManagerList;
        PoolManagerList = nullptr;
        return;
      }
      manager = PoolManagerList->back();
      PoolManagerList->pop_back();
      *manager->FClass->PoolManagerIndex = -1;
      manager->FClass->Manager->store(nullptr);
    }
    manager->Shutdown(true);
    delete manager;
  }
}

}  // namespace varnoth
