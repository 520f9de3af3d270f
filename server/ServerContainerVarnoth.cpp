/*
 * Builds and starts the DataSnap server. The TCP transport and the HTTP service both feed one
 * TDSServer and share one authentication manager, so both protocols follow one login rule: the
 * built-in user with the configured password. Each session gets a TSrvMethodsActivities from a
 * pool, and the pool holds modules of ended sessions once they are reset. The constructor creates
 * every component between BeginLoading and EndLoading, and EndLoading starts the server.
 * DataModuleCreate runs only after that succeeds. The destructor stops the server while the
 * handlers' owner still exists.
 */
#include "server/ServerContainerVarnoth.h"

#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/DateTime.h"
#include "platform/SysUtils.h"
#include "server/ServerMethodsVarnoth.h"
#include "server/VarnothDataSnap_Main.h"

namespace varnoth {

namespace {

// Each transport gets its own collection, built with its own key (TcpKey or HttpKey). The key
// filter is added first and the ZLib filter second.
TTransportFilterCollection FilterList(const String& key) {
  TTransportFilterCollection filters;
  filters.AddFilter("PC1", {"Key=" + key});
  filters.AddFilter("ZLibCompression", {"CompressMoreThan=1024"});
  return filters;
}

// The host name clients are told to reach this deployment by.
String PublicHostName() {
  // The buffer starts zeroed and gethostname may use only 255 bytes, so the last byte stays NUL
  // even when a long name is cut off.
  char name[256] = {};
  // A failed call or an empty name falls back to "localhost".
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return "localhost";
  return name;
}

// Compares without an early exit, so the time taken says nothing about how
// much of a guess was right.
bool SameSecret(const String& a, const String& b) {
  // A length mismatch sets diff to 1 before the loop, so strings of different length never match.
  // The loop always runs over all of a.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  // b is indexed modulo its size, so reads never pass its end; an empty b is compared against 0.
  // Example: a="abc", b="ab" reads b[0], b[1], b[0], and the result is false because diff was
  // already 1.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= Byte(a[i]) ^ Byte(b.empty() ? 0 : b[i % b.size()]);
  return diff == 0;
}

}  // namespace

// Building a session module and freeing it cost more than the session's own
// work once its datasets are open; a module reset at the end of one session
// serves the next. Kept to a bound: a burst of sessions leaves no more idle
// modules than that behind.
class TSessionModulePool {
 public:
  // The settings are copied once and handed to every module the pool creates.
  explicit TSessionModulePool(const TSessionModuleSettings& Settings) : FSettings(Settings) {}

  // Hands out the most recently returned module, so the idle list works as a stack.
  std::unique_ptr<TDSServerModule> Take() {
    {
      std::lock_guard lock(FLock);
      if (!FIdle.empty()) {
        std::unique_ptr<TDSServerModule> m = std::move(FIdle.back());
        FIdle.pop_back();
        return m;
      }
    }
    // The lock is released before this point, so building a new module never blocks other
    // sessions' Take or Give.
    return std::make_unique<TSrvMethodsActivities>(FSettings);
  }

  // A module that is not a TSrvMethodsActivities returns here, and the unique_ptr frees it.
  void Give(std::unique_ptr<TDSServerModule> Module) noexcept {
    auto* m = dynamic_cast<TSrvMethodsActivities*>(Module.get());
    if (!m) return;
    try {
      // The reset runs outside the lock, so slow resets of several ended sessions can overlap.
      m->ResetForNextSession();
    } catch (...) {
      // Not known to be clean: freed below.
      return;
    }
    std::lock_guard lock(FLock);
    // Once 256 modules are idle, a returned module is not kept and is freed when Module goes out
    // of scope.
    if (FIdle.size() < MaxIdle) FIdle.push_back(std::move(Module));
  }

 private:
  static constexpr std::size_t MaxIdle = 256;
  const TSessionModuleSettings FSettings;
  std::mutex FLock;
  std::vector<std::unique_ptr<TDSServerModule>> FIdle;
};

// The pool is held through a shared_ptr because the server class's factory and release callbacks
// capture copies of it.
TServerContainer1::TServerContainer1(TComponent* AOwner, const TServerContainerConfig& config)
    : TComponent(AOwner),
      FPassword(config.Password),
      FModuleSettings(config.Module),
      FModulePool(std::make_shared<TSessionModulePool>(config.Module)) {
  SetName("ServerContainer1");
  BeginLoading();
  try {
    DSServer1 = new TDSServer(this);
    DSServer1->SetName("DSServer1");
    // The session and connection limits come from the deployment config.
    DSServer1->Limits = config.Limits;

    DSTCPServerTransport1 = new TDSTCPServerTransport(this);
    DSTCPServerTransport1->SetName("DSTCPServerTransport1");
    DSTCPServerTransport1->Port = config.TcpPort;
    DSTCPServerTransport1->BindAddress = config.BindAddress;
    DSTCPServerTransport1->SetServer(DSServer1);
    DSTCPServerTransport1->Filters = FilterList(config.TcpKey);

    DSHTTPService1 = new TDSHTTPService(this);
    DSHTTPService1->SetName("DSHTTPService1");
    DSHTTPService1->HttpPort = config.HttpPort;
    DSHTTPService1->BindAddress = config.BindAddress;
    DSHTTPService1->SetServer(DSServer1);
    // The hostname is looked up once, at construction.
    DSHTTPService1->DSHostname = PublicHostName();
    // Where the DataSnap server is: the TCP transport's port.
    DSHTTPService1->DSPort = config.TcpPort;
    DSHTTPService1->Filters = FilterList(config.HttpKey);
    // The HTTP service's own credentials are the built-in user and the configured password, which
    // is the one pair the authenticate handler accepts.
    DSHTTPService1->CredentialsPassThrough = true;
    DSHTTPService1->DSAuthUser = BuiltInUser;
    DSHTTPService1->DSAuthPassword = config.Password;

    DSAuthenticationManager1 = new TDSAuthenticationManager(this);
    DSAuthenticationManager1->SetName("DSAuthenticationManager1");
    // The handlers capture this, so the container must outlive any call the server runs; the
    // destructor stops the server for that reason.
    DSAuthenticationManager1->OnUserAuthenticate =
        [this](TDSAuthenticationManager* sender, const String& protocol, const String& context, const String& user,
               const String& password, bool& valid, std::vector<String>& roles) {
          DSAuthenticationManager1UserAuthenticate(sender, protocol, context, user, password, valid, roles);
        };
    DSAuthenticationManager1->OnUserAuthorize = [this](TDSAuthenticationManager* sender,
                                                       const TDSAuthorizeEventObject& object, bool& valid) {
      DSAuthenticationManager1UserAuthorize(sender, object, valid);
    };
    // Both transports share this manager, so TCP and HTTP logins pass the same check.
    DSTCPServerTransport1->SetAuthenticationManager(DSAuthenticationManager1);
    DSHTTPService1->SetAuthenticationManager(DSAuthenticationManager1);

    DSServerClass1 = new TDSServerClass(this);
    DSServerClass1->SetName("DSServerClass1");
    // The server asks this handler how to build the session class, and the handler answers with
    // the pool's take and give.
    DSServerClass1->OnGetClass = [this](TDSServerClass* c, TDSPersistentClass& pc) { DSServerClass1GetClass(c, pc); };
    DSServerClass1->SetServer(DSServer1);

    CodeSiteLogger1 = new TCodeSiteLogger(this);
    CodeSiteLogger1->SetName("CodeSiteLogger1");

    // Loading ends: the server starts (AutoStart) and both transports listen.
    EndLoading();
  } catch (...) {
    // If any step throws, the components already created are freed before the error goes on, and
    // DataModuleCreate never runs.
    DestroyComponents();
    throw;
  }
  DataModuleCreate(this);
}

TServerContainer1::~TServerContainer1() {
  // Stop before the handlers' owner goes: running calls may still log.
  DSServer1->Stop();
}

void TServerContainer1::DataModuleCreate(TObject*) {
  // Without a main form nothing is written.
  if (!Form1) return;
  Form1->Memo1->Lines.Add("DSTCPServerTransport1 Port:" + IntToStr(DSTCPServerTransport1->Port));
  Form1->Memo1->Lines.Add("DSHTTPService1 Port:" + IntToStr(DSHTTPService1->GetDSPort()));
}

void TServerContainer1::DSServerClass1GetClass(TDSServerClass*, TDSPersistentClass& PersistentClass) {
  // Each new session takes a module from the pool. When the session ends, its module goes back
  // through Give, which resets it or frees it.
  PersistentClass = {"TSrvMethodsActivities", [pool = FModulePool] { return pool->Take(); },
                     [pool = FModulePool](std::unique_ptr<TDSServerModule> m) { pool->Give(std::move(m)); }};
}

void TServerContainer1::DSAuthenticationManager1UserAuthenticate(TObject*, const String& Protocol,
                                                                 const String& Context, const String& User,
                                                                 const String& Password, bool& valid,
                                                                 std::vector<String>&) {
  // Every attempt is logged, valid or not. The password is written as a fixed mask, so not even
  // its length appears in the log.
  CodeSiteLogger1->Send("Access APP Actividades" + DateTimeToStr(Now()) + ", User:" + User + " Pass:" + "*****" +
                        " Protocolo: " + Protocol + " Context:" + Context);
  // The user name must match exactly, and the password is compared in constant time.
  valid = User == BuiltInUser && SameSecret(Password, FPassword);
}

void TServerContainer1::DSAuthenticationManager1UserAuthorize(TObject*, const TDSAuthorizeEventObject&,
                                                              bool& valid) {
  // Every call of an authenticated user is authorized here. Checks per provider are left to the
  // session module's CheckProviderAccess.
  valid = true;
}

}  // namespace varnoth
