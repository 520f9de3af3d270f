// The HTTP service: REST calls (/datasnap/rest/...) with HTTP Basic logins
// and Pragma sessions, and the tunnel (/datasnap/tunnel) that carries the
// TCP transport's filtered messages in POST bodies.
// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/datasnap/DSRuntime.h"

namespace varnoth {

using namespace dsdetail;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::string_view RestPrefix = "/datasnap/rest/";
constexpr std::string_view TunnelPath = "/datasnap/tunnel";

std::string_view View(beast::string_view s) { return {s.data(), s.size()}; }

class THttpConnection;

struct THttpState {
  TDSRuntime* Runtime = nullptr;
  TDSAuthenticationManager* Auth = nullptr;
  TTransportFilterCollection Filters;
  bool CredentialsPassThrough = false;
  String DSAuthUser, DSAuthPassword;
  std::chrono::milliseconds Timeout{0};
  std::shared_ptr<TDSListener> Listener;
  TDSLiveSet<THttpConnection> Live;
};

// Releases an acquired session when a request is done with it.
class TSessionUse {
 public:
  explicit TSessionUse(TDSRuntime& runtime) : FRuntime(runtime) {}
  ~TSessionUse() {
    if (FSession) FRuntime.Release(*FSession);
  }
  TDSSessionPtr& operator*() { return FSession; }
  TDSSession* operator->() { return FSession.get(); }
  explicit operator bool() const { return FSession != nullptr; }

 private:
  TDSRuntime& FRuntime;
  TDSSessionPtr FSession;
};

class THttpConnection : public std::enable_shared_from_this<THttpConnection> {
 public:
  THttpConnection(std::shared_ptr<THttpState> state, tcp::socket socket)
      : FState(std::move(state)), FSocket(std::move(socket)) {}

  void Start() { Read(); }

  void Shutdown() {
    asio::post(FSocket.get_executor(), [self = shared_from_this()] { self->CloseSocket(); });
  }

 private:
  void Read() {
    FParser.emplace();
    FParser->header_limit(16 * 1024);
    FParser->body_limit(DSMaxMessageSize);
    // The header first: a client that sends "Expect: 100-continue" waits
    // for the interim answer before it sends its body.
    http::async_read_header(FSocket, FBuffer, *FParser,
                            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                              if (self->ReadFailed(ec)) return;
                              if (beast::iequals(self->FParser->get()[http::field::expect], "100-continue")) {
                                self->FContinue = {http::status::continue_, 11};
                                return http::async_write(
                                    self->FSocket, self->FContinue,
                                    [self](const boost::system::error_code& e, std::size_t) {
                                      if (e || self->FClosed) return self->Close();
                                      self->ReadBody();
                                    });
                              }
                              self->ReadBody();
                            });
  }

  void ReadBody() {
    http::async_read(FSocket, FBuffer, *FParser,
                     [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                       if (self->ReadFailed(ec)) return;
                       self->FRequest = self->FParser->release();
                       self->FState->Runtime->Work([self] {
                         self->Handle();
                         asio::post(self->FSocket.get_executor(), [self] { self->Write(); });
                       });
                     });
  }

  // True when the read ended the exchange: the client left, or sent
  // something that is not HTTP (answered 400, then dropped).
  bool ReadFailed(const boost::system::error_code& ec) {
    if (FClosed) {
      Close();
      return true;
    }
    if (!ec) return false;
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::error::operation_aborted) {
      Close();
      return true;
    }
    FResponse = {};
    Json(http::status::bad_request, DSErrorReply("Bad request"));
    FResponse.keep_alive(false);
    FResponse.prepare_payload();
    Write();
    return true;
  }

  void Write() {
    if (FClosed) return Close();
    http::async_write(FSocket, FResponse,
                      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                        if (ec || self->FClosed || !self->FResponse.keep_alive()) return self->Close();
                        self->Read();
                      });
  }

  void Json(http::status status, String body) {
    FResponse.result(status);
    FResponse.set(http::field::content_type, "application/json");
    FResponse.body() = std::move(body);
  }

  void SetSession(const TDSSession& session) {
    FResponse.set(http::field::pragma,
                  "dssession=" + session.Id + ",dssessionexpires=" + std::to_string(session.Timeout.count()));
  }

  // On a worker thread: build FResponse for FRequest.
  void Handle() {
    FResponse = {};
    FResponse.version(11);
    FCloseAfter = false;
    try {
      std::string_view target = View(FRequest.target());
      std::string_view path = target.substr(0, target.find('?'));
      if (path.substr(0, RestPrefix.size()) == RestPrefix)
        HandleRest(path.substr(RestPrefix.size()));
      else if (path == TunnelPath)
        HandleTunnel();
      else
        Json(http::status::not_found, DSErrorReply("Not found"));
    } catch (...) {
      FResponse = {};
      FResponse.version(11);
      Json(http::status::internal_server_error, DSErrorReply(DSCurrentExceptionMessage()));
    }
    FResponse.keep_alive(FRequest.keep_alive() && !FCloseAfter);
    FResponse.prepare_payload();
  }

  // The request's session, or a new one after a successful login with the
  // given credentials; null when refused.
  TDSSessionPtr Login(const String& context, const String& user, const String& password) {
    std::vector<String> roles;
    bool valid = false;
    try {
      valid = !FState->Auth || FState->Auth->Authenticate(DSProtocolHTTP, context, user, password, roles);
    } catch (...) {
      valid = false;
    }
    if (!valid) return nullptr;
    return FState->Runtime->NewSession(user, std::move(roles), true, FState->Timeout);
  }

  TDSSessionPtr RequestSession() {
    String id = DSPragmaSession(View(FRequest[http::field::pragma]));
    return id.empty() ? nullptr : FState->Runtime->AcquireHttpSession(id);
  }

  void HandleRest(std::string_view rest) {
    TDSRestPath path;
    String error;
    if (!DSParseRestPath(rest, path, error)) return Json(http::status::bad_request, DSErrorReply(error));
    String method = DSRestMethodName(View(FRequest.method_string()), path.MethodName);
    if (method.empty()) return Json(http::status::method_not_allowed, DSErrorReply("HTTP method not supported"));
    TJSONValue params = TJSONValue::array();
    for (auto& p : path.Params) params.push_back(std::move(p));
    const String& body = FRequest.body();
    if (!body.empty()) {
      TJSONValue last = DSParseJson(reinterpret_cast<const Byte*>(body.data()), body.size());
      if (last.is_discarded()) return Json(http::status::bad_request, DSErrorReply("The request body is not JSON"));
      params.push_back(std::move(last));
    }

    TSessionUse session(*FState->Runtime);
    *session = RequestSession();
    if (!session) {
      String user, password;
      if (FState->CredentialsPassThrough) {
        if (!DSDecodeBasicAuth(View(FRequest[http::field::authorization]), user, password)) user.clear(), password.clear();
      } else {
        user = FState->DSAuthUser;
        password = FState->DSAuthPassword;
      }
      *session = Login(DSContextREST, user, password);
      if (!session) {
        Json(http::status::unauthorized, DSErrorReply("Authentication failed"));
        FResponse.set(http::field::www_authenticate, "Basic realm=\"datasnap\"");
        return;
      }
    }
    SetSession(**session);
    try {
      Json(http::status::ok,
           DSResultReply(FState->Runtime->Invoke(**session, FState->Auth, path.ClassName, method, params)));
    } catch (...) {
      Json(http::status::internal_server_error, DSErrorReply(DSCurrentExceptionMessage()));
    }
  }

  void BadMessage() {
    Json(http::status::bad_request, DSErrorReply("Bad message"));
    FCloseAfter = true;
  }

  void HandleTunnel() {
    if (FRequest.method() != http::verb::post)
      return Json(http::status::method_not_allowed, DSErrorReply("The tunnel takes POST requests"));
    if (!FChain) FChain.emplace(FState->Filters);
    const String& body = FRequest.body();
    FMessage.assign(body.begin(), body.end());
    try {
      FChain->Decode(FMessage);
    } catch (...) {
      return BadMessage();
    }
    TSessionUse session(*FState->Runtime);
    *session = RequestSession();
    String reply;
    if (!session) {
      TDSLoginRequest login;
      TDSCallRequest call;
      if (DSParseLogin(FMessage.data(), FMessage.size(), login)) {
        *session = Login(DSContextTunnel, login.User, login.Password);
        reply = session ? DSResultReply(TJSONValue::array({true})) : DSErrorReply("Authentication failed");
      } else if (DSParseCall(FMessage.data(), FMessage.size(), call)) {
        reply = DSErrorReply("The session is unknown or has expired");
      } else {
        return BadMessage();
      }
    } else {
      TDSCallRequest call;
      if (!DSParseCall(FMessage.data(), FMessage.size(), call)) return BadMessage();
      try {
        reply = DSResultReply(
            FState->Runtime->Invoke(**session, FState->Auth, call.ClassName, call.MethodName, call.Params));
      } catch (...) {
        reply = DSErrorReply(DSCurrentExceptionMessage());
      }
    }
    if (session) SetSession(**session);
    FPayload.assign(reply.begin(), reply.end());
    FChain->Encode(FPayload);
    FResponse.result(http::status::ok);
    FResponse.set(http::field::content_type, "application/octet-stream");
    FResponse.body().assign(FPayload.begin(), FPayload.end());
  }

  void CloseSocket() {
    FClosed = true;
    boost::system::error_code ec;
    FSocket.shutdown(tcp::socket::shutdown_both, ec);
    FSocket.close(ec);
  }

  void Close() {
    if (FEnded) return;
    FEnded = true;
    CloseSocket();
    FState->Live.Remove(this);
  }

  std::shared_ptr<THttpState> FState;
  tcp::socket FSocket;
  beast::flat_buffer FBuffer;
  std::optional<http::request_parser<http::string_body>> FParser;
  http::request<http::string_body> FRequest;
  http::response<http::string_body> FResponse;
  http::response<http::empty_body> FContinue;
  std::optional<TDSFilterChain> FChain;
  TBytes FMessage, FPayload;
  bool FCloseAfter = false;
  bool FClosed = false;
  bool FEnded = false;
};

}  // namespace

class TDSHTTPService::TImpl : public THttpState {};

TDSHTTPService::TDSHTTPService(TComponent* AOwner) : TDSServerTransport(AOwner) {}

TDSHTTPService::~TDSHTTPService() { DetachFromServer(); }

void TDSHTTPService::StartTransport(TDSRuntime& runtime) {
  auto impl = std::make_shared<TImpl>();
  impl->Runtime = &runtime;
  impl->Auth = AuthenticationManager();
  impl->Filters = Filters;
  impl->CredentialsPassThrough = CredentialsPassThrough;
  impl->DSAuthUser = DSAuthUser;
  impl->DSAuthPassword = DSAuthPassword;
  impl->Timeout = std::chrono::milliseconds(SessionTimeout);
  impl->Listener = MakeListener<THttpConnection>(runtime.Io(), impl);
  FBoundPort = impl->Listener->Open(BindAddress, HttpPort, NameOr("DSHTTPService"));
  impl->Listener->Accept();
  FImpl = std::move(impl);
}

void TDSHTTPService::StopTransport() {
  if (!FImpl) return;
  FImpl->Listener->Close();
  FImpl->Live.ShutdownAll();
}

void TDSHTTPService::ReleaseTransport() {
  FImpl.reset();
  FBoundPort = 0;
}

}  // namespace varnoth
