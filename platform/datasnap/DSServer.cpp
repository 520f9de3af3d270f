// The server's components and its running state: start and stop, the worker
// pool, sessions and their modules, and the shared listener.
#include "platform/datasnap/DSRuntime.h"

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>

#include "platform/CodeSiteLogging.h"
#include "platform/SysUtils.h"

namespace varnoth {

using namespace dsdetail;

// ---- TDSAuthenticationManager -------------------------------------------------

TDSAuthenticationManager::~TDSAuthenticationManager() {
  // The transports still using this manager are swapped out under the lock and handled outside it,
  // so each server is stopped without FLock held. Each transport is left with no manager, so its
  // own later SetAuthenticationManager(nullptr) returns at once instead of locking this manager
  // after it is gone.
  std::vector<TDSServerTransport*> users;
  {
    std::lock_guard lock(FLock);
    users.swap(FUsers);
  }
  for (auto* t : users) {
    // The server is stopped first because a started transport copied this manager into its running
    // state (StartTransport), and its connections would otherwise keep calling it.
    if (t->FServer) t->FServer->Stop();
    t->FAuthenticationManager = nullptr;
  }
}

// Without an OnUserAuthenticate handler every login fails. The handler decides by setting `valid`
// and may fill `userRoles`.
bool TDSAuthenticationManager::Authenticate(const String& protocol, const String& context, const String& user,
                                            const String& password, std::vector<String>& userRoles) {
  bool valid = false;
  if (OnUserAuthenticate) OnUserAuthenticate(this, protocol, context, user, password, valid, userRoles);
  return valid;
}

// Authorization defaults the other way from authentication: without an OnUserAuthorize handler
// every call is allowed.
bool TDSAuthenticationManager::Authorize(const TDSAuthorizeEventObject& object) {
  bool valid = true;
  if (OnUserAuthorize) OnUserAuthorize(this, object, valid);
  return valid;
}

// ---- TDSServerClass ----------------------------------------------------------------

TDSServerClass::~TDSServerClass() { SetServer(nullptr); }

// Setting the same server again returns early, so a class is never attached twice. The old server
// is stopped before the class leaves it because its runtime copied the class list at Start.
void TDSServerClass::SetServer(TDSServer* server) {
  if (server == FServer) return;
  if (FServer) {
    FServer->Stop();
    FServer->Detach(this);
  }
  FServer = server;
  if (FServer) FServer->Attach(this);
}

// ---- TDSServerTransport -----------------------------------------------------------------

TDSServerTransport::~TDSServerTransport() {
  // Detaching from the server comes before dropping the manager. Stopping the server ends this
  // transport's listener and connections while the manager is still registered with it.
  DetachFromServer();
  SetAuthenticationManager(nullptr);
}

void TDSServerTransport::DetachFromServer() {
  // Stop runs before Detach, so the server's Stop still finds this transport in its list and stops
  // its listener and connections.
  if (!FServer) return;
  FServer->Stop();
  FServer->Detach(this);
  FServer = nullptr;
}

void TDSServerTransport::SetServer(TDSServer* server) {
  if (server == FServer) return;
  DetachFromServer();
  FServer = server;
  if (FServer) FServer->Attach(this);
}

// Keeps each manager's FUsers in step, under that manager's lock: this transport leaves the old
// list and joins the new one. The manager's destructor relies on that list to reach every
// transport that uses it.
void TDSServerTransport::SetAuthenticationManager(TDSAuthenticationManager* manager) {
  if (manager == FAuthenticationManager) return;
  if (FAuthenticationManager) {
    std::lock_guard lock(FAuthenticationManager->FLock);
    auto& users = FAuthenticationManager->FUsers;
    users.erase(std::remove(users.begin(), users.end(), this), users.end());
  }
  FAuthenticationManager = manager;
  if (manager) {
    std::lock_guard lock(manager->FLock);
    manager->FUsers.push_back(this);
  }
}

int TDSServerTransport::BoundPort() const { return FBoundPort; }

namespace {

// Closes the state's connections that are past their deadline, every
// `interval`, until the timer is cancelled or the state goes.
void WatchConnections(const std::shared_ptr<TDSTransportState>& state, std::chrono::milliseconds interval) {
  // The handler holds only a weak pointer, so the watchdog never keeps the state alive. A cancel
  // (an error code) or a released state ends the chain of waits.
  state->Watchdog->expires_after(interval);
  state->Watchdog->async_wait([weak = std::weak_ptr(state), interval](const boost::system::error_code& ec) {
    auto s = weak.lock();
    if (ec || !s) return;
    s->ShutdownExpired(TClock::now());
    WatchConnections(s, interval);
  });
}

}  // namespace

// FState is set only at the end, so if Open or anything before it throws, this transport has no
// state and StopTransport returns at once. The port Open returns is the bound one; for port 0 it
// is the port the system chose.
void TDSServerTransport::StartTransport(TDSRuntime& runtime) {
  auto state = CreateState();
  state->Runtime = &runtime;
  state->Auth = AuthenticationManager();
  state->Filters = Filters;
  state->Listener = state->NewListener(runtime);
  // Errors name this transport, or its default name when it has none.
  FBoundPort = state->Listener->Open(BindAddress, ListenPort(), Name().empty() ? String(DefaultName()) : Name());
  state->Listener->Accept();

  // The watchdog looks often enough that a deadline is overshot by a tenth
  // of the shortest time limit at most.
  const auto& l = runtime.Limits();
  // For example, limits of 10 s, 5 s, 3 s and 60 s give 3 s, so the interval is 300 ms. A shortest
  // limit of 20 ms gives 2 ms, which is raised to 5 ms; one of 30 s gives 3 s, which is cut to 500
  // ms.
  auto shortest = std::min({l.LoginTimeout, l.HeadTimeout, l.StallTimeout, l.IdleTimeout});
  auto interval = std::clamp(shortest / 10, std::chrono::milliseconds(5), std::chrono::milliseconds(500));
  // The timer gets a strand of its own, so the cancel that StopTransport posts there never runs
  // alongside the handler renewing the wait.
  state->Watchdog.emplace(asio::make_strand(runtime.Io()));
  WatchConnections(state, interval);
  FState = std::move(state);
}

// This only starts the stop: the closes are posted and not waited for, and the runtime's StopIo
// lets them run. The state itself stays until ReleaseTransport.
void TDSServerTransport::StopTransport() {
  if (!FState) return;
  FState->Listener->Close();
  // The cancel is posted to the timer's strand rather than called here, because an Asio timer must
  // not be used from two threads at once. The lambda holds the state, so the timer still exists
  // when the cancel runs.
  asio::post(FState->Watchdog->get_executor(), [s = FState] { s->Watchdog->cancel(); });
  FState->ShutdownAll();
}

void TDSServerTransport::ReleaseTransport() {
  FState.reset();
  FBoundPort = 0;
}

// ---- TDSServer ------------------------------------------------------------------------------

TDSServer::TDSServer(TComponent* AOwner) : TComponent(AOwner) {}

// Transports and classes that outlive the server have their back pointers cleared, so their
// destructors do not call into this destroyed server.
TDSServer::~TDSServer() {
  Stop();
  std::lock_guard lock(FLock);
  for (auto* t : FTransports) t->FServer = nullptr;
  for (auto* c : FClasses) c->FServer = nullptr;
}

void TDSServer::Attach(TDSServerTransport* t) {
  std::lock_guard lock(FLock);
  FTransports.push_back(t);
}

void TDSServer::Detach(TDSServerTransport* t) {
  std::lock_guard lock(FLock);
  FTransports.erase(std::remove(FTransports.begin(), FTransports.end(), t), FTransports.end());
}

void TDSServer::Attach(TDSServerClass* c) {
  std::lock_guard lock(FLock);
  FClasses.push_back(c);
}

void TDSServer::Detach(TDSServerClass* c) {
  std::lock_guard lock(FLock);
  FClasses.erase(std::remove(FClasses.begin(), FClasses.end(), c), FClasses.end());
}

void TDSServer::Loaded() {
  TComponent::Loaded();
  if (AutoStart) Start();
}

bool TDSServer::Started() const {
  std::lock_guard lock(FLock);
  return FRuntime != nullptr;
}

std::size_t TDSServer::SessionCount() const {
  std::lock_guard lock(FLock);
  return FRuntime ? FRuntime->SessionCount() : 0;
}

std::size_t TDSServer::ConnectionCount() const {
  std::lock_guard lock(FLock);
  return FRuntime ? FRuntime->ConnectionCount() : 0;
}

// The whole start runs under FLock, so a Start or Stop on another thread waits for it. On any
// throw FRuntime stays null and the server counts as not started.
void TDSServer::Start() {
  std::lock_guard lock(FLock);
  if (FRuntime) return;

  std::vector<TDSPersistentClass> classes;
  for (auto* c : FClasses) {
    // Only the "Session" lifecycle is accepted (ASCII case ignored): every module lives inside one
    // session.
    if (!SameText(c->LifeCycle, "Session"))
      throw EDSServerError("Server class lifecycle '" + c->LifeCycle + "' is not supported");
    TDSPersistentClass pc;
    // The OnGetClass handler must supply both a class name and a factory, or the start fails.
    if (c->OnGetClass) c->OnGetClass(c, pc);
    if (pc.ClassName.empty() || !pc.Create) throw EDSServerError("A server class names no class");
    classes.push_back(std::move(pc));
  }

  // Misconfigured filters fail the start, not the first client.
  std::chrono::milliseconds sweep{0};
  for (auto* t : FTransports) {
    try {
      // The chain is built only to check the filters and is discarded at once.
      TDSFilterChain check(t->Filters);
    } catch (const Exception& e) {
      throw EDSServerError("Transport filters: " + e.Message());
    }
    // Each HTTP service gives a quarter of the shorter of its SessionTimeout and FirstRequestLife,
    // clamped to 5–1000 ms, and the smallest of these is used. For example, a 20-minute timeout
    // with a 60 s FirstRequestLife gives 15 s, cut to 1000 ms. With no HTTP service `sweep` stays
    // 0 and no sweep is scheduled.
    if (auto* http = dynamic_cast<TDSHTTPService*>(t)) {
      if (http->SessionTimeout <= 0) throw EDSServerError("SessionTimeout must be positive");
      Int64 shortest = std::min<Int64>(http->SessionTimeout, Limits.FirstRequestLife.count());
      auto interval = std::chrono::milliseconds(std::clamp<Int64>(shortest / 4, 5, 1000));
      sweep = sweep.count() == 0 ? interval : std::min(sweep, interval);
    }
  }

  // hardware_concurrency may report 0, hence the floor of 1. With counts left at 0, 6 cores give 4
  // I/O threads and 24 workers, and 1 core gives 1 I/O thread and 8 workers.
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  unsigned io = IOThreads ? IOThreads : std::min(cores, 4u);
  unsigned workers = WorkerThreads ? WorkerThreads : std::clamp(cores * 4, 8u, 64u);
  using ms = std::chrono::milliseconds;
  for (ms t : {Limits.LoginTimeout, Limits.HeadTimeout, Limits.StallTimeout, Limits.IdleTimeout,
               Limits.FirstRequestLife, Limits.FailureWindow})
    if (t.count() <= 0) throw EDSServerError("Time limits must be positive");
  // MaxLoginDelay may be zero (no delay at all) but not negative.
  if (Limits.LoginMessageSize == 0 || Limits.MaxSessions == 0 || Limits.MaxLoginDelay.count() < 0)
    throw EDSServerError("Limits must be positive");
  auto runtime = std::make_unique<TDSRuntime>(io, workers, std::move(classes), Limits, sweep);

  // Transports start one by one. If one throws, those already started are undone in the same order
  // Stop uses before the error is rethrown.
  std::vector<TDSServerTransport*> started;
  try {
    for (auto* t : FTransports) {
      t->StartTransport(*runtime);
      started.push_back(t);
    }
  } catch (...) {
    for (auto* t : started) t->StopTransport();
    runtime->StopIo();
    runtime->JoinWorkers();
    for (auto* t : started) t->ReleaseTransport();
    throw;
  }
  // The I/O threads start only after every transport has started, so no handler runs while a later
  // transport can still fail the start.
  runtime->RunIo();
  FRuntime = std::move(runtime);
}

// Stop closes the listeners and connections, then joins the I/O threads, then the connection
// threads and workers. Only after that are the sessions ended, so no call is still running when
// their modules are destroyed. Transport states are released last.
void TDSServer::Stop() {
  std::lock_guard lock(FLock);
  if (!FRuntime) return;
  for (auto* t : FTransports) t->StopTransport();
  FRuntime->StopIo();
  FRuntime->JoinWorkers();
  FRuntime->EndAllSessions();
  for (auto* t : FTransports) t->ReleaseTransport();
  FRuntime.reset();
}

// ---- TDSRuntime ------------------------------------------------------------------------------

namespace dsdetail {

// This must be called inside a catch block, since the bare rethrow recovers the exception in
// flight. The library's Exception is matched first, then std::exception, and anything else gives a
// fixed text.
String DSCurrentExceptionMessage() {
  try {
    throw;
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

// When the limit cannot be read or is unlimited, the default is 65536.
std::size_t DSDefaultMaxConnections() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 65536;
  // A reserve for database connections, log and data files.
  auto open = std::size_t(files.rlim_cur);
  // For example, an open-file limit of 1024 keeps 64 + 128 = 192 in reserve and gives 832. A limit
  // of 100 gives 24, and one of 80 (not above 74 + 16) falls to the floor of 16.
  std::size_t reserve = 64 + open / 8;
  return open > reserve + 16 ? open - reserve : 16;
}

String DSRemoteAddress(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  // An endpoint that cannot be read gives an empty address rather than an exception.
  return ec ? String() : endpoint.address().to_string();
}

// ---- TDSLoginThrottle --------------------------------------------------------------------------

std::chrono::milliseconds TDSLoginThrottle::Delay(const String& address) {
  std::lock_guard lock(FLock);
  auto it = FRecords.find(address);
  // A record whose last failure is older than the window is dropped as soon as it is read, and the
  // address waits for nothing.
  if (it == FRecords.end()) return {};
  auto now = TClock::now();
  if (now - it->second.Last >= FLimits.FailureWindow) {
    FRecords.erase(it);
    return {};
  }
  // For example, with FreeLoginFailures 3 and MaxLoginDelay 8 s: 2 failures wait 0, 3 wait 500 ms,
  // 5 wait 2 s, and 8 or more wait the full 8 s.
  int over = it->second.Failures - FLimits.FreeLoginFailures;
  if (over < 0) return {};
  // A sixteenth of the cap, doubling with each further failure.
  auto delay = FLimits.MaxLoginDelay / 16;
  // The doubling stops at the cap, so a large failure count cannot overflow the duration.
  for (int i = 0; i < over && delay < FLimits.MaxLoginDelay; ++i) delay *= 2;
  return std::min(delay, FLimits.MaxLoginDelay);
}

void TDSLoginThrottle::Failed(const String& address) {
  std::lock_guard lock(FLock);
  auto now = TClock::now();
  Prune(now);
  auto& r = FRecords[address];
  // A record whose last failure left the window starts counting again from one instead of carrying
  // old failures.
  if (r.Failures > 0 && now - r.Last >= FLimits.FailureWindow) r.Failures = 0;
  ++r.Failures;
  r.Last = now;
}

void TDSLoginThrottle::Succeeded(const String& address) {
  std::lock_guard lock(FLock);
  // A successful login forgets every failure of that address at once.
  FRecords.erase(address);
}

void TDSLoginThrottle::Prune(TClock::time_point now) {
  // The scan runs only with at least 1024 records and at most once per quarter window, so a burst
  // of failures does not rescan the table each time. Smaller tables are trimmed only as Delay
  // reads their records.
  if (FRecords.size() < 1024 || now - FLastPrune < FLimits.FailureWindow / 4) return;
  FLastPrune = now;
  for (auto it = FRecords.begin(); it != FRecords.end();)
    it = now - it->second.Last >= FLimits.FailureWindow ? FRecords.erase(it) : std::next(it);
}

namespace {

// Logins checked at once, all transports together.
constexpr std::size_t LoginThreads = 2;
// A TCP connection thread's stack. The deepest call measured, a message
// nested to the JSON depth limit, takes 450 KiB under the address sanitizer
// (a login and the fetches of a session about 100 KiB); only the pages
// touched cost memory.
constexpr std::size_t ConnectionStackSize = 1 << 20;

}  // namespace

// ---- TDSThreadCache ------------------------------------------------------------------------

bool TDSThreadCache::Run(std::function<void()> task) {
  // Threads that ended since the last call are collected under the lock and joined outside it.
  // FBusy is counted before the task runs, so Join waits for it.
  std::vector<pthread_t> ended;
  {
    std::lock_guard lock(FLock);
    if (FJoined) return false;
    ended.swap(FEnded);
    ++FBusy;
    // A parked thread is reused when there is one, taking the most recently parked.
    if (!FParked.empty()) {
      TThread* t = FParked.back();
      FParked.pop_back();
      t->Task = std::move(task);
      // Under the lock: once it is unlocked the thread may run the task and end.
      t->Wake.notify_one();
      // A null task marks it as handed over. Otherwise FThreads counts the new thread before it
      // exists, so Join cannot finish while pthread_create is still under way.
      task = nullptr;
    } else {
      ++FThreads;
    }
  }
  JoinEnded(ended);
  if (!task) return true;

  // Main frees the TStart and Loop frees the TThread when the thread ends.
  auto* t = new TThread;
  t->Task = std::move(task);
  auto* start = new TStart{this, t};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, FStackSize);
  pthread_t handle;
  int rc = pthread_create(&handle, &attr, Main, start);
  pthread_attr_destroy(&attr);
  // On failure both counts are undone and waiters woken, so a Join waiting on FBusy or FThreads is
  // not left hanging.
  if (rc == 0) return true;
  delete start;
  delete t;
  std::lock_guard lock(FLock);
  --FBusy;
  --FThreads;
  FChanged.notify_all();
  return false;
}

void* TDSThreadCache::Main(void* p) {
  std::unique_ptr<TStart> start(static_cast<TStart*>(p));
  // Signals go to the threads the program chose, as with the pools.
  sigset_t all;
  sigfillset(&all);
  // Every signal is blocked in the new thread, so process signals are never delivered to a
  // connection thread.
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  start->Cache->Loop(start->Thread);
  return nullptr;
}

void TDSThreadCache::Loop(TThread* t) {
  std::unique_lock lock(FLock);
  for (;;) {
    {
      // The task is taken out and the slot cleared under the lock, so the wait below sees a task
      // only when Run hands over a new one.
      auto task = std::move(t->Task);
      t->Task = nullptr;
      lock.unlock();
      task();
      // What the task holds goes here, outside the lock.
    }
    lock.lock();
    --FBusy;
    FChanged.notify_all();
    // The thread ends instead of parking once Join has begun or FMaxParked threads are already
    // parked.
    if (FJoined || FParked.size() >= FMaxParked) break;
    FParked.push_back(t);
    // The most recently parked is taken first, so those left idle for the
    // parked life are spare after a surge: they end, and their stacks go.
    if (!t->Wake.wait_for(lock, FParkedLife, [t] { return t->Task || t->Exit; })) {
      // The timed wait returns false only when no task came and no exit was asked. The thread
      // removes itself under the lock, so Run can no longer hand it a task.
      FParked.erase(std::find(FParked.begin(), FParked.end(), t));
      break;
    }
    if (t->Exit) break;
  }
  // An ended thread keeps its stack until joined: each one that ends joins
  // the one before it, so at most one waits for that.
  std::vector<pthread_t> ended;
  // A thread cannot join itself, so it leaves its own handle for the next thread that ends, or for
  // Run or Join, to join.
  ended.swap(FEnded);
  FEnded.push_back(pthread_self());
  --FThreads;
  FChanged.notify_all();
  lock.unlock();
  delete t;
  JoinEnded(ended);
}

void TDSThreadCache::JoinEnded(std::vector<pthread_t>& ended) {
  for (pthread_t h : ended) pthread_join(h, nullptr);
  ended.clear();
}

void TDSThreadCache::Join() {
  std::vector<pthread_t> ended;
  {
    std::unique_lock lock(FLock);
    FJoined = true;
    // FJoined makes Run refuse new tasks and keeps finishing threads from parking. Join then waits
    // for running tasks, tells the parked threads to exit, and waits until none is left.
    FChanged.wait(lock, [this] { return FBusy == 0; });
    for (TThread* t : FParked) {
      t->Exit = true;
      t->Wake.notify_one();
    }
    FParked.clear();
    FChanged.wait(lock, [this] { return FThreads == 0; });
    ended.swap(FEnded);
  }
  JoinEnded(ended);
}

// ---- TDSRuntime ------------------------------------------------------------------------------

TDSRuntime::TDSRuntime(unsigned ioThreads, unsigned workerThreads, std::vector<TDSPersistentClass> classes,
                       const TDSLimits& limits, std::chrono::milliseconds sweepInterval)
    : FMaxConnections(limits.MaxConnections ? limits.MaxConnections : DSDefaultMaxConnections()),
      FLimits(limits),
      FThrottle(limits),
      FAcceptGuard(asio::make_work_guard(FAcceptIo)),
      FGuard(asio::make_work_guard(FIo)),
      FIoThreadCount(ioThreads),
      FWorkers(std::make_unique<asio::thread_pool>(workerThreads)),
      FLoginWorkers(std::make_unique<asio::thread_pool>(LoginThreads)),
      FLoginSlots(LoginThreads),
      FCallGate(workerThreads),
      FConnectionThreads(std::size_t(workerThreads) * 8, ConnectionStackSize, std::chrono::seconds(30)),
      FClasses(std::move(classes)),
      FSweepInterval(sweepInterval),
      FSweepTimer(asio::make_strand(FIo)) {}

TDSRuntime::~TDSRuntime() {
  // Normally already stopped by TDSServer::Stop; this covers a failed start.
  StopIo();
  JoinWorkers();
  EndAllSessions();
}

void TDSRuntime::RunIo() {
  // A sweep is scheduled only when an HTTP service gave it an interval.
  if (FSweepInterval.count() > 0) ScheduleSweep();
  for (unsigned i = 0; i < FIoThreadCount; ++i) FIoThreads.emplace_back([this] { FIo.run(); });
  FAcceptThread = std::thread([this] { FAcceptIo.run(); });
}

void TDSRuntime::StopIo() {
  if (FGuard) {
    // Dropping the work guards lets each context's run return once its queued handlers are done.
    FGuard.reset();
    FAcceptGuard.reset();
    // A sweep that fired before the cancel must not wait again: the I/O
    // threads would not run out of work.
    FSweepStopped.store(true);
    asio::post(FSweepTimer.get_executor(), [this] { FSweepTimer.cancel(); });
    // Let the closes posted by the transports run, then stop for good even if
    // a straggling handler still holds work.
    auto deadline = TClock::now() + std::chrono::seconds(2);
    // The loop polls every millisecond for at most 2 s until both contexts have run out of work.
    while (!FIoThreads.empty() && !(FIo.stopped() && FAcceptIo.stopped()) && TClock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAcceptIo.stop();
  if (FAcceptThread.joinable()) FAcceptThread.join();
  // What the accept thread left (all of it if it never ran): the listeners'
  // close and the accepts it ends, which hold sockets of FIo.
  FAcceptIo.restart();
  // restart and poll run what is left on this thread, so the accepts that the close ended release
  // their sockets before FIo stops.
  FAcceptIo.poll();
  // Anything still queued in FIo is abandoned here.
  FIo.stop();
  for (auto& t : FIoThreads) t.join();
  FIoThreads.clear();
}

void TDSRuntime::JoinWorkers() {
  // First: connections that end post their session's end to the workers.
  FConnectionThreads.Join();
  if (FLoginWorkers) FLoginWorkers->join();
  if (FWorkers) FWorkers->join();
}

TDSConnectionSlot TDSRuntime::AdmitConnection() {
  // The place is taken first and checked after, so two admissions racing for the last place cannot
  // both keep it; the loser gives it back. With a limit of 100 and 100 held, fetch_add returns 100
  // and the connection is refused. The count is briefly 101, which ConnectionCount caps.
  if (FConnections.fetch_add(1, std::memory_order_relaxed) < FMaxConnections) return TDSConnectionSlot(&FConnections);
  FConnections.fetch_sub(1, std::memory_order_relaxed);
  std::size_t refused = 0;
  {
    std::lock_guard lock(FRefusalLock);
    ++FRefused;
    auto now = TClock::now();
    // The first refusal is logged at once. Later refusals within a minute only add to FRefused, so
    // the next log line reports all of them.
    if (FLastRefusalLog && now - *FLastRefusalLog < std::chrono::minutes(1)) return {};
    FLastRefusalLog = now;
    refused = std::exchange(FRefused, 0);
  }
  // The log is written outside the lock, so refusals on other threads do not wait for it.
  TCodeSiteLogger log;
  log.Send("Connection limit of " + std::to_string(FMaxConnections) + " reached: " + std::to_string(refused) +
           " connection(s) refused");
  return {};
}

TDSLoginOutcome TDSRuntime::Login(TDSAuthenticationManager* auth, const char* protocol, const char* context,
                                  const String& user, const String& password, bool http,
                                  std::chrono::milliseconds timeout, const String& address) {
  std::vector<String> roles;
  bool valid = false;
  try {
    // With no manager every login is admitted. A handler that throws counts as a failed login and
    // is recorded by the throttle.
    valid = !auth || auth->Authenticate(protocol, context, user, password, roles);
  } catch (...) {
    valid = false;
  }
  TDSLoginOutcome outcome;
  if (!valid) {
    FThrottle.Failed(address);
    return outcome;
  }
  // A correct password clears the address's failures even when the session table is full and no
  // session is made.
  FThrottle.Succeeded(address);
  outcome.Session = NewSession(user, std::move(roles), http, timeout);
  outcome.Kind = outcome.Session ? TDSLoginOutcome::Admitted : TDSLoginOutcome::TooManySessions;
  return outcome;
}

TDSSessionPtr TDSRuntime::NewSession(const String& user, std::vector<String> roles, bool http,
                                     std::chrono::milliseconds timeout) {
  // The session is filled in before it is registered. Only the id, reply header and counters are
  // set under the exclusive lock.
  auto s = std::make_shared<TDSSession>();
  s->UserName = user;
  s->UserRoles = std::move(roles);
  s->Authorization.UserName = user;
  s->Authorization.UserRoles = s->UserRoles;
  s->Http = http;
  s->Timeout = timeout;
  s->Calls.emplace(asio::make_strand(*FWorkers));
  std::lock_guard lock(FSessionLock);
  // A full table gives null, which Login reports as TooManySessions.
  if (FSessions.size() >= FLimits.MaxSessions) return nullptr;
  // A new id is drawn until it matches no live session.
  do s->Id = DSNewSessionId();
  while (FSessions.count(s->Id));
  s->Pragma = "dssession=" + s->Id + ",dssessionexpires=" + std::to_string(timeout.count());
  s->LastUsed.store(TClock::now().time_since_epoch().count(), std::memory_order_relaxed);
  // An HTTP session starts with one active call and one request, both held by the login request
  // itself; the caller ends that call with Release. Sessions with Http false are never swept or
  // acquired by id.
  s->ActiveCalls.store(http ? 1 : 0, std::memory_order_relaxed);
  s->Requests.store(http ? 1 : 0, std::memory_order_relaxed);
  FSessions.emplace(s->Id, s);
  return s;
}

bool TDSRuntime::IdleTooLong(const TDSSession& s, TClock::time_point now) const {
  // For example, with a 20-minute Timeout and a 60 s FirstRequestLife, a session that has served
  // only its login expires after 60 s idle; after a second request it lasts 20 minutes.
  auto life = s.Requests.load(std::memory_order_relaxed) <= 1 ? std::min(s.Timeout, FLimits.FirstRequestLife)
                                                              : s.Timeout;
  auto last = TClock::time_point(TClock::duration(s.LastUsed.load(std::memory_order_relaxed)));
  return now - last >= life;
}

// Requests take the table's lock shared: the sessions' own counters say
// whether one may still be used. A session with no call under way and idle
// too long is dead for good (only a request could revive it, and requests
// see it dead); the first request to find it so removes it.
TDSSessionPtr TDSRuntime::AcquireHttpSession(std::string_view id) {
  auto now = TClock::now();
  const TDSSession* dead = nullptr;
  {
    std::shared_lock lock(FSessionLock);
    auto it = FSessions.find(id);
    if (it == FSessions.end() || !it->second->Http) return nullptr;
    TDSSession& s = *it->second;
    dead = &s;
    // Acquire pairs with Release: a count seen at zero comes with the last
    // call's end time.
    int calls = s.ActiveCalls.load(std::memory_order_acquire);
    for (;;) {
      if (calls == 0 && IdleTooLong(s, now)) break;
      // On failure compare_exchange_weak reloads `calls`, so a count that has just dropped to zero
      // is checked for idleness again before the session is taken.
      if (s.ActiveCalls.compare_exchange_weak(calls, calls + 1, std::memory_order_acquire)) {
        s.Requests.fetch_add(1, std::memory_order_relaxed);
        s.LastUsed.store(now.time_since_epoch().count(), std::memory_order_relaxed);
        return it->second;
      }
    }
  }
  // The second phase takes the lock exclusively and removes the entry only if it is still the same
  // session object it found dead.
  std::lock_guard lock(FSessionLock);
  auto it = FSessions.find(id);
  if (it == FSessions.end() || it->second.get() != dead) return nullptr;  // removed meanwhile
  TDSSessionPtr s = std::move(it->second);
  FSessions.erase(it);
  // EndSession waits on the session's CallLock and destroys modules, so it runs on a worker rather
  // than in this request.
  Work([this, s] { EndSession(s); });
  return nullptr;
}

void TDSRuntime::Release(TDSSession& session) {
  // The end time is stored before the count drops. The release order means a reader that sees zero
  // with acquire also sees this time.
  session.LastUsed.store(TClock::now().time_since_epoch().count(), std::memory_order_relaxed);
  session.ActiveCalls.fetch_sub(1, std::memory_order_release);
}

void TDSRuntime::EndSession(const TDSSessionPtr& session) {
  {
    std::lock_guard lock(FSessionLock);
    auto it = FSessions.find(session->Id);
    // The pointer comparison lets EndSession run for a session already removed by Sweep or
    // AcquireHttpSession, without touching any other entry.
    if (it != FSessions.end() && it->second == session) FSessions.erase(it);
  }
  std::vector<std::pair<String, std::unique_ptr<TDSServerModule>>> modules;
  {
    // Taking CallLock waits for a running Invoke. Ended makes every later Invoke of this session
    // throw.
    std::lock_guard call(session->CallLock);
    session->Ended = true;
    modules.swap(session->Modules);
  }
  // Newest first, as owned components are released.
  while (!modules.empty()) {
    auto [className, module] = std::move(modules.back());
    modules.pop_back();
    for (const auto& c : FClasses)
      if (c.Recycle && c.ClassName == className) {
        // A module whose class has Recycle is handed back to it. Any other module is destroyed
        // when its pointer goes at the end of the iteration.
        c.Recycle(std::move(module));
        break;
      }
  }
}

std::size_t TDSRuntime::SessionCount() {
  std::shared_lock lock(FSessionLock);
  return FSessions.size();
}

void TDSRuntime::EndAllSessions() {
  std::vector<TDSSessionPtr> all;
  {
    std::lock_guard lock(FSessionLock);
    // The sessions are copied under the lock and ended outside it, because EndSession takes
    // FSessionLock itself.
    for (auto& [id, s] : FSessions) all.push_back(s);
  }
  for (auto& s : all) EndSession(s);
}

void TDSRuntime::ScheduleSweep() {
  FSweepTimer.expires_after(FSweepInterval);
  FSweepTimer.async_wait([this](const boost::system::error_code& ec) {
    // FSweepStopped catches a sweep that fired just before StopIo's cancel, so the timer is not
    // armed again.
    if (ec || FSweepStopped.load()) return;
    Sweep();
    ScheduleSweep();
  });
}

void TDSRuntime::Sweep() {
  std::vector<TDSSessionPtr> expired;
  {
    std::lock_guard lock(FSessionLock);
    auto now = TClock::now();
    for (auto it = FSessions.begin(); it != FSessions.end();) {
      auto& s = it->second;
      // Only HTTP sessions with no call under way can expire. Their modules are destroyed on
      // workers, not on this I/O thread.
      if (s->Http && s->ActiveCalls.load(std::memory_order_acquire) == 0 && IdleTooLong(*s, now)) {
        expired.push_back(s);
        it = FSessions.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : expired) Work([this, s] { EndSession(s); });
  // Memory that connections and large messages freed goes back to the
  // system now and then, not only from the top of the heap.
  auto now = TClock::now();
  if (now - FLastTrim >= std::chrono::seconds(30)) {
    FLastTrim = now;
    // malloc_trim runs at most once every 30 s, and on a worker rather than the timer's thread.
    Work([] { malloc_trim(0); });
  }
}

TDSResult TDSRuntime::Invoke(TDSSession& session, TDSAuthenticationManager* auth, const String& className,
                             const String& methodName, const TJSONValue& params) {
  // CallLock is held for the whole call, so EndSession waits for it. The session's strand already
  // keeps its calls from overlapping.
  std::lock_guard call(session.CallLock);
  if (session.Ended) throw EDSInvocationError("The session has ended");
  const TDSPersistentClass* cls = nullptr;
  for (const auto& c : FClasses)
    if (SameText(c.ClassName, className)) cls = &c;
  if (!cls) throw EDSInvocationError("Server class " + className + " not found");

  TDSServerModule* module = nullptr;
  for (auto& [name, m] : session.Modules)
    if (name == cls->ClassName) module = m.get();
  if (!module) {
    auto created = cls->Create();
    if (!created) throw EDSInvocationError("Server class " + cls->ClassName + " created no module");
    // OnCreate runs before the module is stored. If it throws, the module is dropped and the next
    // call creates a fresh one.
    if (created->OnCreate) created->OnCreate(created.get());
    module = created.get();
    session.Modules.emplace_back(cls->ClassName, std::move(created));
  }
  if (!module->HasMethod(methodName))
    throw EDSInvocationError("Method " + cls->ClassName + "." + methodName + " not found");
  if (auth) {
    TDSAuthorizeEventObject& object = session.Authorization;
    // The authorization object is reused and only its alias is rewritten, as "Class.Method", for
    // example "Orders.Total".
    object.MethodAlias.assign(cls->ClassName).append(1, '.').append(methodName);
    if (!auth->Authorize(object))
      throw EDSInvocationError("User " + session.UserName + " is not authorized to call " + object.MethodAlias);
  }
  return module->Invoke(methodName, params);
}

// ---- TDSListener ------------------------------------------------------------------------------

int TDSListener::Open(const String& address, int port, const String& what) {
  boost::system::error_code ec;
  // An empty address binds every IPv4 interface.
  asio::ip::address ip = asio::ip::address_v4::any();
  if (!address.empty()) {
    ip = asio::ip::make_address(address, ec);
    if (ec) throw EDSServerError(what + ": invalid bind address '" + address + "'");
  }
  if (port < 0 || port > 65535) throw EDSServerError(what + ": invalid port " + std::to_string(port));
  tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  FAcceptor.open(endpoint.protocol(), ec);
  // With reuse_address set, a restarted server can bind the port while connections of the old one
  // are still closing.
  if (!ec) FAcceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) FAcceptor.bind(endpoint, ec);
  if (!ec) FAcceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw EDSServerError(what + ": cannot listen on port " + std::to_string(port) + ": " + ec.message());
  // The actual port is returned, which matters when port 0 let the system choose one.
  return FAcceptor.local_endpoint().port();
}

void TDSListener::Accept() {
  // Each accepted socket gets its own strand from FNewStrand. The next accept is queued only after
  // this one is handed on, so at most one accept is pending per listener.
  FAcceptor.async_accept(FNewStrand(), [self = shared_from_this()](const boost::system::error_code& ec,
                                                                  tcp::socket socket) {
    // Once the acceptor is closed, the chain of accepts ends here.
    if (ec == asio::error::operation_aborted || !self->FAcceptor.is_open()) return;
    if (!ec) {
      // The connection is made in its strand, so that its memory comes from
      // the heaps of the threads that serve it. Not holding the listener: a connection still
      // queued when the I/O context goes must not outlive the accept context.
      auto executor = socket.get_executor();
      // The handler copies FOnAccept instead of holding the listener, so a queued connection does
      // not keep the listener alive.
      asio::post(executor, [onAccept = self->FOnAccept, socket = std::move(socket)]() mutable {
        onAccept(std::move(socket));
      });
      self->Accept();
      return;
    }
    // Typically out of descriptors: try again shortly instead of spinning.
    self->FRetry.expires_after(std::chrono::milliseconds(100));
    self->FRetry.async_wait([self](const boost::system::error_code& e) {
      if (!e) self->Accept();
    });
  });
}

void TDSListener::Close() {
  // The close is posted to the acceptor's own context, because Asio objects must not be used from
  // two threads at once. Cancelling FRetry stops a pending retry from starting a new accept.
  asio::post(FAcceptor.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ec;
    self->FAcceptor.close(ec);
    self->FRetry.cancel();
  });
}

}  // namespace dsdetail

}  // namespace varnoth
