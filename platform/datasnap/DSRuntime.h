// Internal to the framework: the running state of a started server (the I/O
// context and its threads, the worker pool, the session table) and the pieces
// the two transports share (listener, live-connection set). Not for users.
#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <optional>
#include <semaphore>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/datasnap/DSServer.h"

namespace varnoth::dsdetail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using TClock = std::chrono::steady_clock;

class TDSSession {
 public:
  String Id;
  String UserName;
  std::vector<String> UserRoles;
  bool Http = false;
  std::chrono::milliseconds Timeout{0};

  // Updated by requests under the table's shared lock or none (see
  // TDSRuntime::AcquireHttpSession): the session's requests do not queue
  // for one lock. The clock's ticks, of the last request's start or end.
  std::atomic<TClock::rep> LastUsed{0};
  std::atomic<int> ActiveCalls{0};
  std::atomic<int> Requests{0};  // HTTP requests served (a login request is the first)
  // The Pragma value of its replies, made once.
  String Pragma;

  // The session's calls run in this strand on the worker pool: one after
  // another, in arrival order, without a worker waiting for another.
  std::optional<asio::strand<asio::thread_pool::executor_type>> Calls;
  // Calls queued in the strand, not yet started: while there are some, a
  // call's reply is better written off the strand, so that the session's
  // other calls do not wait for it.
  std::atomic<int> Waiting{0};
  // Guards what follows against the session's end (calls never contend for
  // it: the strand runs them one at a time).
  std::mutex CallLock;
  bool Ended = false;
  std::vector<std::pair<String, std::unique_ptr<TDSServerModule>>> Modules;
  // What the authorization of its calls is asked, made once: only the
  // method changes from call to call.
  TDSAuthorizeEventObject Authorization;
};
using TDSSessionPtr = std::shared_ptr<TDSSession>;

// Counts failed logins per client address so that guessing passwords gets
// slower: past the free failures each attempt waits before it is checked.
class TDSLoginThrottle {
 public:
  explicit TDSLoginThrottle(const TDSLimits& limits) : FLimits(limits) {}
  // How long the next attempt from `address` waits before it is checked.
  std::chrono::milliseconds Delay(const String& address);
  void Failed(const String& address);
  void Succeeded(const String& address);

 private:
  struct TRecord {
    int Failures = 0;
    TClock::time_point Last;
  };
  // Forgets addresses whose last failure left the window (keeps the table
  // bounded by the addresses that failed within it).
  void Prune(TClock::time_point now);

  TDSLimits FLimits;
  std::mutex FLock;
  std::unordered_map<String, TRecord> FRecords;
  TClock::time_point FLastPrune;
};

// One place in the server's connection count, given back when the
// connection object goes.
class TDSConnectionSlot {
 public:
  TDSConnectionSlot() = default;
  explicit TDSConnectionSlot(std::atomic<std::size_t>* count) : FCount(count) {}
  TDSConnectionSlot(TDSConnectionSlot&& o) noexcept : FCount(std::exchange(o.FCount, nullptr)) {}
  TDSConnectionSlot& operator=(TDSConnectionSlot&&) = delete;
  ~TDSConnectionSlot() {
    if (FCount) FCount->fetch_sub(1, std::memory_order_relaxed);
  }
  explicit operator bool() const { return FCount != nullptr; }

 private:
  std::atomic<std::size_t>* FCount = nullptr;
};

// Threads for work that blocks (a TCP connection each, reading, calling and
// replying in turn): a thread whose task is done parks for the next one, so a
// steady flow of connections makes no threads. Past `maxParked` parked
// threads, one whose task is done ends instead, and so does one left parked
// for `parkedLife`.
class TDSThreadCache {
 public:
  TDSThreadCache(std::size_t maxParked, std::size_t stackSize, std::chrono::milliseconds parkedLife)
      : FMaxParked(maxParked), FStackSize(stackSize), FParkedLife(parkedLife) {}
  ~TDSThreadCache() { Join(); }
  TDSThreadCache(const TDSThreadCache&) = delete;
  TDSThreadCache& operator=(const TDSThreadCache&) = delete;

  // Runs `task` on a parked thread or a new one; false (the task dropped
  // unrun) once joined or when no thread can be made.
  bool Run(std::function<void()> task);
  // Waits for the running tasks, then ends every thread; Run fails from now on.
  void Join();

 private:
  struct TThread {
    std::condition_variable Wake;
    std::function<void()> Task;  // handed over by Run while parked
    bool Exit = false;
  };
  struct TStart {
    TDSThreadCache* Cache;
    TThread* Thread;
  };
  static void* Main(void* start);
  void Loop(TThread* t);
  void JoinEnded(std::vector<pthread_t>& ended);

  const std::size_t FMaxParked;
  const std::size_t FStackSize;
  const std::chrono::milliseconds FParkedLife;
  std::mutex FLock;
  std::condition_variable FChanged;  // a task or a thread ended
  std::vector<TThread*> FParked;
  std::vector<pthread_t> FEnded;  // threads ended or ending, to be joined
  std::size_t FBusy = 0;          // tasks handed over and not yet done
  std::size_t FThreads = 0;       // threads that have not ended
  bool FJoined = false;
};

// Bounds the calls that run at once: past the bound, a call waits for one
// to end. Under the bound it costs one atomic add each way and no system
// call, so a connection's thread goes from its socket to the call directly.
// Past it the waiting calls take their turns in the order they came, as the
// worker pool's tasks did, instead of all sharing the processors and all
// finishing late.
class TDSCallGate {
 public:
  explicit TDSCallGate(unsigned slots) : FFree(int(slots)) {}
  void acquire() {
    if (FFree.fetch_sub(1, std::memory_order_acquire) > 0) return;
    std::unique_lock lock(FLock);
    if (FHandedOver > 0) {  // a call ended before this one queued
      --FHandedOver;
      return;
    }
    TWaiter me;
    (FLast ? FLast->Next : FFirst) = &me;
    FLast = &me;
    me.Turn.wait(lock, [&me] { return me.Granted; });
  }
  void release() {
    if (FFree.fetch_add(1, std::memory_order_release) >= 0) return;
    // A call waits, or is about to: hand it this slot.
    std::lock_guard lock(FLock);
    TWaiter* next = FFirst;
    if (!next) {
      ++FHandedOver;
      return;
    }
    FFirst = next->Next;
    if (!FFirst) FLast = nullptr;
    next->Granted = true;
    // Under the lock: once it sees Granted the waiter may return and its
    // condition variable be gone.
    next->Turn.notify_one();
  }

 private:
  struct TWaiter {
    std::condition_variable Turn;
    bool Granted = false;
    TWaiter* Next = nullptr;
  };
  std::atomic<int> FFree;  // below zero: as many calls wait
  std::mutex FLock;
  TWaiter* FFirst = nullptr;  // the waiting calls, oldest first
  TWaiter* FLast = nullptr;
  int FHandedOver = 0;  // slots left by ended calls for calls not yet queued
};

// Holds a place of a bound (a semaphore or a gate) for its lifetime.
template <class TBound>
class TDSPlace {
 public:
  explicit TDSPlace(TBound& bound) : FBound(bound) { FBound.acquire(); }
  ~TDSPlace() { FBound.release(); }
  TDSPlace(const TDSPlace&) = delete;
  TDSPlace& operator=(const TDSPlace&) = delete;

 private:
  TBound& FBound;
};

// What a login gave: a session, or why not.
struct TDSLoginOutcome {
  enum TKind { Admitted, Refused, TooManySessions } Kind = Refused;
  TDSSessionPtr Session;
};

class TDSRuntime {
 public:
  TDSRuntime(unsigned ioThreads, unsigned workerThreads, std::vector<TDSPersistentClass> classes,
             const TDSLimits& limits, std::chrono::milliseconds sweepInterval);
  ~TDSRuntime();

  asio::io_context& Io() { return FIo; }
  // Where the listeners wait for connections (see FAcceptIo).
  asio::io_context& AcceptIo() { return FAcceptIo; }
  void RunIo();
  // Runs `task` on a worker thread.
  template <class F>
  void Work(F&& task) {
    asio::post(*FWorkers, std::forward<F>(task));
  }
  // Runs a call of `session` after the session's earlier calls.
  template <class F>
  void WorkFor(const TDSSessionPtr& session, F&& task) {
    session->Waiting.fetch_add(1, std::memory_order_relaxed);
    asio::post(*session->Calls, [session, task = std::forward<F>(task)]() mutable {
      session->Waiting.fetch_sub(1, std::memory_order_relaxed);
      task();
    });
  }
  // Runs work for a client that has not logged in yet on threads of its own,
  // so that calls of logged-in sessions never queue behind it.
  template <class F>
  void LoginWork(F&& task) {
    asio::post(*FLoginWorkers, [this, task = std::forward<F>(task)]() mutable {
      TLoginSlot slot(*this);
      task();
    });
  }
  // Held while a login is checked, wherever it runs: logins at once are as
  // many as the login threads, whatever the transport.
  struct TLoginSlot : TDSPlace<std::counting_semaphore<>> {
    explicit TLoginSlot(TDSRuntime& runtime) : TDSPlace(runtime.FLoginSlots) {}
  };
  // Held while a TCP call runs: calls at once are as many as the workers.
  struct TCallSlot : TDSPlace<TDSCallGate> {
    explicit TCallSlot(TDSRuntime& runtime) : TDSPlace(runtime.FCallGate) {}
  };
  // Runs a TCP connection on a thread of its own; false when it cannot.
  bool ConnectionWork(std::function<void()> task) { return FConnectionThreads.Run(std::move(task)); }

  const TDSLimits& Limits() const { return FLimits; }
  TDSLoginThrottle& Throttle() { return FThrottle; }

  // A place for a new connection, or an empty slot when the server holds
  // as many as it may (the refusal is logged, at most once a minute).
  TDSConnectionSlot AdmitConnection();

  // Checks the credentials and, when they pass, opens a session (for HTTP
  // already acquired by the caller: pair with Release). Records the outcome
  // for the address's throttle.
  TDSLoginOutcome Login(TDSAuthenticationManager* auth, const char* protocol, const char* context,
                        const String& user, const String& password, bool http, std::chrono::milliseconds timeout,
                        const String& address);
  // The live HTTP session with this id, marked busy so it cannot expire
  // under the call; null when unknown or expired. Pair with Release.
  TDSSessionPtr AcquireHttpSession(std::string_view id);
  void Release(TDSSession& session);
  // Unregisters the session and destroys its modules (waits for its call).
  void EndSession(const TDSSessionPtr& session);
  std::size_t SessionCount();
  // A refused connection counts for a moment: the count stops at the limit.
  std::size_t ConnectionCount() const {
    return std::min(FConnections.load(std::memory_order_relaxed), FMaxConnections);
  }

  // Runs one call of a session: finds the class, creates the session's module
  // on its first call, authorizes, invokes. Raises on any failure.
  TDSResult Invoke(TDSSession& session, TDSAuthenticationManager* auth, const String& className,
                   const String& methodName, const TJSONValue& params);

  // Stop, in order: I/O first (no new work), then the connection threads and
  // the workers (running calls finish), then the sessions.
  void StopIo();
  void JoinWorkers();
  void EndAllSessions();

 private:
  // A new registered session; null when the table is full.
  TDSSessionPtr NewSession(const String& user, std::vector<String> roles, bool http,
                           std::chrono::milliseconds timeout);
  // Whether the session has been idle for longer than it may (read with
  // no call of it under way).
  bool IdleTooLong(const TDSSession& s, TClock::time_point now) const;
  void ScheduleSweep();
  void Sweep();

  // Declared before the I/O context: connections still queued in it give
  // their slots back while it is destroyed.
  std::atomic<std::size_t> FConnections{0};
  std::size_t FMaxConnections;
  std::mutex FRefusalLock;
  std::size_t FRefused = 0;  // guarded by FRefusalLock, since the last log line
  std::optional<TClock::time_point> FLastRefusalLog;

  TDSLimits FLimits;
  TDSLoginThrottle FThrottle;
  // Accepts run on a thread of their own. The reactor keeps a record of
  // every socket it registered, pooled and never freed; registered by the
  // accept, those records are allocated here, packed together, instead of
  // lying among the connections' memory in the I/O threads' heaps, where
  // after a surge of connections they would keep pages from going back to
  // the system. Declared before FIo, which may still hold handlers that keep
  // a listener; the listeners' close ends every pending accept (and the
  // socket of FIo it holds) before StopIo returns.
  asio::io_context FAcceptIo;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> FAcceptGuard;
  std::thread FAcceptThread;
  asio::io_context FIo;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> FGuard;
  std::vector<std::thread> FIoThreads;
  unsigned FIoThreadCount;
  std::unique_ptr<asio::thread_pool> FWorkers;
  std::unique_ptr<asio::thread_pool> FLoginWorkers;
  std::counting_semaphore<> FLoginSlots;
  TDSCallGate FCallGate;
  TDSThreadCache FConnectionThreads;
  std::vector<TDSPersistentClass> FClasses;
  std::chrono::milliseconds FSweepInterval;
  asio::steady_timer FSweepTimer;  // in a strand of its own, as its cancel
  std::atomic<bool> FSweepStopped{false};
  TClock::time_point FLastTrim;  // sweep only

  // Shared by lookups, exclusive for adding and removing sessions.
  struct TIdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>()(id); }
  };
  std::shared_mutex FSessionLock;
  std::unordered_map<String, TDSSessionPtr, TIdHash, std::equal_to<>> FSessions;
};

// The connection limit that the open-file limit leaves room for.
std::size_t DSDefaultMaxConnections();

// When a connection is closed for taking too long. Its own strand sets it
// (or a worker while the strand waits); the transport's watchdog reads it.
class TDSDeadline {
 public:
  static constexpr TClock::rep Never = std::numeric_limits<TClock::rep>::max();
  // From now on every deadline is capped by the login deadline.
  void StartLogin(std::chrono::milliseconds within) {
    FLoginBy = (TClock::now() + within).time_since_epoch().count();
    FAt.store(FLoginBy, std::memory_order_relaxed);
  }
  void LoggedIn() { FLoginBy = Never; }
  void Arm(std::chrono::milliseconds within) {
    FAt.store(std::min(FLoginBy, (TClock::now() + within).time_since_epoch().count()), std::memory_order_relaxed);
  }
  // While the server itself works for the connection.
  void Clear() { FAt.store(Never, std::memory_order_relaxed); }
  bool Passed(TClock::time_point now) const {
    return now.time_since_epoch().count() >= FAt.load(std::memory_order_relaxed);
  }

 private:
  std::atomic<TClock::rep> FAt{Never};
  TClock::rep FLoginBy = Never;
};

// Accepts connections on one port (waiting in `acceptIo`), handing each
// socket, bound to its own strand, to `onAccept` in that strand. A
// failing accept (out of descriptors) backs off instead of spinning.
class TDSListener : public std::enable_shared_from_this<TDSListener> {
 public:
  using TOnAccept = std::function<void(tcp::socket)>;
  // `newStrand` gives each accepted socket its strand.
  using TNewStrand = std::function<asio::any_io_executor()>;
  TDSListener(asio::io_context& acceptIo, TNewStrand newStrand, TOnAccept onAccept)
      : FNewStrand(std::move(newStrand)), FAcceptor(acceptIo), FRetry(acceptIo), FOnAccept(std::move(onAccept)) {}
  // Binds and listens; raises EDSServerError naming `what` and the port.
  int Open(const String& address, int port, const String& what);
  void Accept();
  void Close();  // posted to the I/O context

 private:
  TNewStrand FNewStrand;
  tcp::acceptor FAcceptor;
  asio::steady_timer FRetry;
  TOnAccept FOnAccept;
};

// The live connections of a transport, so that Stop can close them and the
// watchdog can close those past their deadline.
template <class C>
class TDSLiveSet {
 public:
  // False once the set is shut down: the caller drops the connection.
  bool Add(const std::shared_ptr<C>& c) {
    std::lock_guard lock(FLock);
    if (FClosed) return false;
    FLive[c.get()] = c;
    return true;
  }
  void Remove(C* c) {
    std::lock_guard lock(FLock);
    FLive.erase(c);
  }
  void ShutdownAll() { ShutdownIf(true, TClock::time_point{}); }
  void ShutdownExpired(TClock::time_point now) { ShutdownIf(false, now); }

 private:
  void ShutdownIf(bool all, TClock::time_point now) {
    std::vector<std::shared_ptr<C>> chosen;
    {
      std::lock_guard lock(FLock);
      if (all) FClosed = true;
      for (auto& [p, w] : FLive)
        if (auto s = w.lock())
          if (all || s->Deadline.Passed(now)) chosen.push_back(std::move(s));
    }
    for (auto& c : chosen) c->Shutdown();
  }

  std::mutex FLock;
  bool FClosed = false;
  std::unordered_map<C*, std::weak_ptr<C>> FLive;
};

// The running state every transport has: the runtime, the authentication
// manager and filter list copied at start, the listener and the watchdog
// that closes connections past their deadline.
struct TDSTransportState {
  virtual ~TDSTransportState() = default;
  TDSRuntime* Runtime = nullptr;
  TDSAuthenticationManager* Auth = nullptr;
  TTransportFilterCollection Filters;
  std::shared_ptr<TDSListener> Listener;
  std::optional<asio::steady_timer> Watchdog;

  virtual std::shared_ptr<TDSListener> NewListener(TDSRuntime& runtime) = 0;
  // Makes the strand of each new connection, in the context that does its
  // socket I/O.
  virtual std::function<asio::any_io_executor()> ConnectionStrands(TDSRuntime& runtime) const {
    return [io = &runtime.Io()] { return asio::make_strand(*io); };
  }
  virtual void ShutdownAll() = 0;
  virtual void ShutdownExpired(TClock::time_point now) = 0;
};

// A transport state (Self, derived from this) whose connections are of type
// C, built as C(shared_ptr<Self>, socket, slot): each accepted socket (no
// Nagle delay) that finds a free connection slot becomes a C tracked in Live,
// for as long as the state lives.
template <class C, class Self>
struct TDSTransportStateOf : TDSTransportState, std::enable_shared_from_this<TDSTransportStateOf<C, Self>> {
  TDSLiveSet<C> Live;

  std::shared_ptr<TDSListener> NewListener(TDSRuntime& runtime) override {
    std::weak_ptr<TDSTransportStateOf> weak = this->shared_from_this();
    return std::make_shared<TDSListener>(runtime.AcceptIo(), ConnectionStrands(runtime), [weak](tcp::socket socket) {
      auto live = std::static_pointer_cast<Self>(weak.lock());
      if (!live) return;
      TDSConnectionSlot slot = live->Runtime->AdmitConnection();
      boost::system::error_code ec;
      if (!slot) {
        socket.close(ec);
        return;
      }
      socket.set_option(tcp::no_delay(true), ec);
      auto connection = std::make_shared<C>(live, std::move(socket), std::move(slot));
      if (live->Live.Add(connection)) connection->Start();
    });
  }
  void ShutdownAll() override { Live.ShutdownAll(); }
  void ShutdownExpired(TClock::time_point now) override { Live.ShutdownExpired(now); }
};

// The client's address as text, for the login throttle.
String DSRemoteAddress(const tcp::socket& socket);

// Large buffers go back to the allocator once a message is done with them.
template <class Buffer>
void DSTrimBuffer(Buffer& buffer) {
  if (buffer.capacity() > 256 * 1024) Buffer().swap(buffer);
}

// The text of the exception in flight, for an {"error": ...} reply.
String DSCurrentExceptionMessage();

}  // namespace varnoth::dsdetail
