// Internal to the framework: the running state of a started server (the I/O
// context and its threads, the worker pool, the session table) and the pieces
// the two transports share (listener, live-connection set). Not for users.
#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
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

  // Guarded by the runtime's session lock.
  TClock::time_point LastUsed;
  int ActiveCalls = 0;

  // One call at a time; guards what follows.
  std::mutex CallLock;
  bool Ended = false;
  std::vector<std::pair<String, std::unique_ptr<TDSServerModule>>> Modules;
};
using TDSSessionPtr = std::shared_ptr<TDSSession>;

class TDSRuntime {
 public:
  TDSRuntime(unsigned ioThreads, unsigned workerThreads, std::vector<TDSPersistentClass> classes,
             std::chrono::milliseconds sweepInterval);
  ~TDSRuntime();

  asio::io_context& Io() { return FIo; }
  void RunIo();
  // Runs `task` on a worker thread.
  template <class F>
  void Work(F&& task) {
    asio::post(*FWorkers, std::forward<F>(task));
  }

  // A new session, registered and (for HTTP) already acquired by the caller.
  TDSSessionPtr NewSession(const String& user, std::vector<String> roles, bool http,
                           std::chrono::milliseconds timeout);
  // The live HTTP session with this id, marked busy so it cannot expire
  // under the call; null when unknown or expired. Pair with Release.
  TDSSessionPtr AcquireHttpSession(const String& id);
  void Release(TDSSession& session);
  // Unregisters the session and destroys its modules (waits for its call).
  void EndSession(const TDSSessionPtr& session);
  std::size_t SessionCount();

  // Runs one call of a session: finds the class, creates the session's module
  // on its first call, authorizes, invokes. Raises on any failure.
  TJSONValue Invoke(TDSSession& session, TDSAuthenticationManager* auth, const String& className,
                    const String& methodName, const TJSONValue& params);

  // Stop, in order: I/O first (no new work), then the workers (running calls
  // finish), then the sessions.
  void StopIo();
  void JoinWorkers();
  void EndAllSessions();

 private:
  void ScheduleSweep();
  void Sweep();

  asio::io_context FIo;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> FGuard;
  std::vector<std::thread> FIoThreads;
  unsigned FIoThreadCount;
  std::unique_ptr<asio::thread_pool> FWorkers;
  std::vector<TDSPersistentClass> FClasses;
  std::chrono::milliseconds FSweepInterval;
  asio::steady_timer FSweepTimer;

  std::mutex FSessionLock;
  std::unordered_map<String, TDSSessionPtr> FSessions;
};

// Accepts connections on one port, handing each socket (bound to its own
// strand) to `onAccept`. A failing accept (out of descriptors) backs off
// instead of spinning.
class TDSListener : public std::enable_shared_from_this<TDSListener> {
 public:
  using TOnAccept = std::function<void(tcp::socket)>;
  TDSListener(asio::io_context& io, TOnAccept onAccept)
      : FIo(io), FAcceptor(asio::make_strand(io)), FRetry(FAcceptor.get_executor()), FOnAccept(std::move(onAccept)) {}
  // Binds and listens; raises EDSServerError naming `what` and the port.
  int Open(const String& address, int port, const String& what);
  void Accept();
  void Close();  // posted to the I/O context

 private:
  asio::io_context& FIo;
  tcp::acceptor FAcceptor;
  asio::steady_timer FRetry;
  TOnAccept FOnAccept;
};

// The live connections of a transport, so that Stop can close them.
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
  void ShutdownAll() {
    std::vector<std::shared_ptr<C>> live;
    {
      std::lock_guard lock(FLock);
      FClosed = true;
      for (auto& [p, w] : FLive)
        if (auto s = w.lock()) live.push_back(std::move(s));
    }
    for (auto& c : live) c->Shutdown();
  }

 private:
  std::mutex FLock;
  bool FClosed = false;
  std::unordered_map<C*, std::weak_ptr<C>> FLive;
};

// A listener for a transport's state: each accepted socket (no Nagle delay)
// becomes a Connection tracked in state->Live, for as long as the state lives.
template <class Connection, class State>
std::shared_ptr<TDSListener> MakeListener(asio::io_context& io, const std::shared_ptr<State>& state) {
  std::weak_ptr<State> weak = state;
  return std::make_shared<TDSListener>(io, [weak](tcp::socket socket) {
    auto live = weak.lock();
    if (!live) return;
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    auto connection = std::make_shared<Connection>(live, std::move(socket));
    if (live->Live.Add(connection)) connection->Start();
  });
}

// The text of the exception in flight, for an {"error": ...} reply.
String DSCurrentExceptionMessage();

}  // namespace varnoth::dsdetail
