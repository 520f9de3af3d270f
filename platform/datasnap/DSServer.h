// The remote-method server: a TDSServer with its transports (TCP and HTTP),
// the authentication manager that admits sessions and authorizes calls, and
// the server classes whose modules serve the calls, one module per session.
//
// Ownership: every class here is a TComponent, owned by whoever creates it
// (usually the container data module); components refer to each other by
// plain pointers. The server starts its transports (Start, or Loaded with
// AutoStart) and stops them in Stop, which also ends every session and
// destroys its modules. Destroying any component that a running server uses
// stops that server first, so the components may be destroyed in any order.
// Properties are read when the server starts; changing them later has no
// effect until the next start. Event handlers run on worker threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"
#include "platform/datasnap/DSFilters.h"
#include "platform/datasnap/DSServerModule.h"

namespace varnoth {

namespace dsdetail {
class TDSRuntime;
struct TDSTransportState;
}

// A server that cannot start: a port in use, a bad filter list, no class.
VARNOTH_EXCEPTION(EDSServerError, Exception);

// The protocol and context names the authentication handler receives.
inline constexpr const char* DSProtocolTCP = "tcp/ip";
inline constexpr const char* DSProtocolHTTP = "http";
inline constexpr const char* DSContextTCP = "datasnap/tcp";
inline constexpr const char* DSContextREST = "datasnap/rest";
inline constexpr const char* DSContextTunnel = "datasnap/tunnel";

class TDSServer;
class TDSServerTransport;

// What one client may cost the server: how much it may send before it has
// logged in, how long it may take, and how many connections and sessions all
// clients together may hold. docs/DATASNAP.md lists the defaults.
struct TDSLimits {
  using ms = std::chrono::milliseconds;
  // The first TCP or tunnel message (the login), on the wire and inflated.
  std::size_t LoginMessageSize = 64 * 1024;
  // A connection that has not logged in by then is closed.
  ms LoginTimeout{10'000};
  // An HTTP head, from its first byte.
  ms HeadTimeout{30'000};
  // The longest pause inside an HTTP body or a TCP frame.
  ms StallTimeout{30'000};
  // An idle keep-alive connection or a logged-in TCP connection without a call.
  ms IdleTimeout{600'000};
  // Open connections of all transports together; 0 derives it from the
  // open-file limit, keeping a reserve for database connections and files.
  std::size_t MaxConnections = 0;
  // Sessions of all transports together; a login beyond it is refused.
  std::size_t MaxSessions = 10'000;
  // The idle life of an HTTP session that has served only its first
  // request; the service's SessionTimeout applies from the second on.
  ms FirstRequestLife{60'000};
  // Wrong passwords from one address: this many in FailureWindow are
  // answered at once; each further one waits, the wait doubling up to
  // MaxLoginDelay. A successful login clears the count.
  int FreeLoginFailures = 5;
  ms FailureWindow{60'000};
  ms MaxLoginDelay{5'000};
};

struct TDSAuthorizeEventObject {
  String UserName;
  String MethodAlias;  // "<Class>.<Method>"
  std::vector<String> UserRoles;
  std::vector<String> AuthorizedRoles;
  std::vector<String> DeniedRoles;
};

class TDSAuthenticationManager : public TComponent {
 public:
  using TDSAuthenticationEvent =
      std::function<void(TDSAuthenticationManager* Sender, const String& Protocol, const String& Context,
                         const String& User, const String& Password, bool& valid, std::vector<String>& UserRoles)>;
  using TDSAuthorizeEvent =
      std::function<void(TDSAuthenticationManager* Sender, const TDSAuthorizeEventObject& AuthorizeEventObject,
                         bool& valid)>;

  explicit TDSAuthenticationManager(TComponent* AOwner = nullptr) : TComponent(AOwner) {}
  ~TDSAuthenticationManager() override;

  // Called once per session login; `valid` starts false, so a manager
  // without a handler admits nobody. May run on several threads at once.
  TDSAuthenticationEvent OnUserAuthenticate;
  // Called before every invocation; `valid` starts true.
  TDSAuthorizeEvent OnUserAuthorize;
  std::vector<String> Roles;

  bool Authenticate(const String& protocol, const String& context, const String& user, const String& password,
                    std::vector<String>& userRoles);
  bool Authorize(const TDSAuthorizeEventObject& object);

 private:
  friend class TDSServerTransport;
  std::mutex FLock;
  std::vector<TDSServerTransport*> FUsers;
};

// The class a server class serves: its name (the <Class> of a call) and a
// factory for its modules.
struct TDSPersistentClass {
  String ClassName;
  std::function<std::unique_ptr<TDSServerModule>()> Create;
  // Takes the module of an ended session (for reuse by a later Create);
  // without it the module is freed. Must not raise.
  std::function<void(std::unique_ptr<TDSServerModule>)> Recycle;

  template <class T>
  static TDSPersistentClass Of(String className) {
    return {std::move(className), [] { return std::unique_ptr<TDSServerModule>(new T()); }, nullptr};
  }
};

class TDSServerClass : public TComponent {
 public:
  using TDSGetClassEvent = std::function<void(TDSServerClass* DSServerClass, TDSPersistentClass& PersistentClass)>;

  explicit TDSServerClass(TComponent* AOwner = nullptr) : TComponent(AOwner) {}
  ~TDSServerClass() override;

  TDSServer* Server() const { return FServer; }
  void SetServer(TDSServer* server);

  // Asked once when the server starts.
  TDSGetClassEvent OnGetClass;
  // "Session": one module per client session, created on the session's
  // first call to the class and destroyed when the session ends. The only
  // lifecycle this framework offers.
  String LifeCycle = "Session";

 private:
  friend class TDSServer;
  TDSServer* FServer = nullptr;
};

class TDSServerTransport : public TComponent {
 public:
  ~TDSServerTransport() override;

  TDSServer* Server() const { return FServer; }
  void SetServer(TDSServer* server);
  TDSAuthenticationManager* AuthenticationManager() const { return FAuthenticationManager; }
  // Without a manager every login is admitted.
  void SetAuthenticationManager(TDSAuthenticationManager* manager);

  // Sending runs the list in order, receiving in reverse.
  TTransportFilterCollection Filters;
  // The address to listen on; empty listens on every IPv4 interface.
  String BindAddress;

  // The port actually listened on while running (useful with port 0).
  int BoundPort() const;

 protected:
  explicit TDSServerTransport(TComponent* AOwner) : TComponent(AOwner) {}
  // Derived destructors call this first: stopping the server needs the
  // whole transport.
  void DetachFromServer();

 private:
  friend class TDSServer;
  friend class TDSAuthenticationManager;
  friend class dsdetail::TDSRuntime;
  virtual int ListenPort() const = 0;
  // The name for messages when the component has none.
  virtual const char* DefaultName() const = 0;
  // The running state of this kind of transport, with its own settings
  // copied in; the shared fields are filled by StartTransport.
  virtual std::shared_ptr<dsdetail::TDSTransportState> CreateState() const = 0;
  // Runtime hooks, called by the server with its state lock held.
  void StartTransport(dsdetail::TDSRuntime& runtime);
  void StopTransport();     // close the listener and every connection
  void ReleaseTransport();  // drop the state once I/O has stopped

  TDSServer* FServer = nullptr;
  TDSAuthenticationManager* FAuthenticationManager = nullptr;
  std::shared_ptr<dsdetail::TDSTransportState> FState;
  int FBoundPort = 0;
};

// Length-prefixed messages over TCP; see docs/DATASNAP.md.
class TDSTCPServerTransport final : public TDSServerTransport {
 public:
  explicit TDSTCPServerTransport(TComponent* AOwner = nullptr);
  ~TDSTCPServerTransport() override;

  int Port = 211;

 private:
  int ListenPort() const override { return Port; }
  const char* DefaultName() const override { return "DSTCPServerTransport"; }
  std::shared_ptr<dsdetail::TDSTransportState> CreateState() const override;
};

// REST calls and the filtered message tunnel over HTTP/1.1; see docs/DATASNAP.md.
class TDSHTTPService final : public TDSServerTransport {
 public:
  explicit TDSHTTPService(TComponent* AOwner = nullptr);
  ~TDSHTTPService() override;

  int HttpPort = 80;
  // Where a stand-alone HTTP service would find the DataSnap server. This
  // service calls its server in-process, so both are only reported.
  String DSHostname = "localhost";
  int DSPort = 211;
  // True: the request's HTTP Basic credentials go to the authentication
  // handler. False: the handler receives DSAuthUser and DSAuthPassword.
  bool CredentialsPassThrough = false;
  String DSAuthUser;
  String DSAuthPassword;
  // Idle time in milliseconds after which an HTTP session ends.
  Int64 SessionTimeout = 20 * 60 * 1000;

  int GetDSPort() const { return DSPort; }

 private:
  int ListenPort() const override { return HttpPort; }
  const char* DefaultName() const override { return "DSHTTPService"; }
  std::shared_ptr<dsdetail::TDSTransportState> CreateState() const override;
};

class TDSServer : public TComponent {
 public:
  explicit TDSServer(TComponent* AOwner = nullptr);
  ~TDSServer() override;

  // Start when loading ends (Loaded), that is when the owner's EndLoading
  // runs; a start failure raises out of it.
  bool AutoStart = true;
  // Threads for the HTTP service's socket I/O; 0 picks min(cores, 4).
  unsigned IOThreads = 0;
  // Threads that run the HTTP service's method invocations and session ends;
  // 0 picks 4 per core, between 8 and 64. A TCP connection has a thread of
  // its own (reading, calling, replying), and as many TCP calls as this run
  // at once, the rest waiting their turn; up to 8 times this many connection
  // threads are kept parked for the next connections, each for 30 s at most.
  unsigned WorkerThreads = 0;
  // Bounds on what clients may cost; read at Start.
  TDSLimits Limits;

  // Asks the server classes for their classes and starts every transport;
  // raises EDSServerError (and leaves the server stopped) on failure.
  void Start();
  // Closes the transports and their connections, waits for running calls,
  // ends every session and destroys its modules. Idempotent.
  void Stop();
  bool Started() const;

  std::size_t SessionCount() const;
  // Connections admitted and not yet closed, on every transport. A client's
  // connect returns before the server has accepted it: this tells when it has.
  std::size_t ConnectionCount() const;

 protected:
  void Loaded() override;

 private:
  friend class TDSServerTransport;
  friend class TDSServerClass;
  void Attach(TDSServerTransport* t);
  void Detach(TDSServerTransport* t);
  void Attach(TDSServerClass* c);
  void Detach(TDSServerClass* c);

  mutable std::recursive_mutex FLock;
  std::vector<TDSServerTransport*> FTransports;
  std::vector<TDSServerClass*> FClasses;
  std::unique_ptr<dsdetail::TDSRuntime> FRuntime;
};

}  // namespace varnoth
