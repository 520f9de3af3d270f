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

struct THttpState : TDSTransportStateOf<THttpConnection, THttpState> {
  bool CredentialsPassThrough = false;
  String DSAuthUser, DSAuthPassword;
  std::chrono::milliseconds Timeout{0};
};

class THttpConnection : public std::enable_shared_from_this<THttpConnection> {
 public:
  THttpConnection(std::shared_ptr<THttpState> state, tcp::socket socket, TDSConnectionSlot slot)
      : FState(std::move(state)),
        FSocket(std::move(socket)),
        FDelay(FSocket.get_executor()),
        FSlot(std::move(slot)),
        FLimits(FState->Runtime->Limits()) {}

  void Start() {
    FAddress = DSRemoteAddress(FSocket);
    // Replies are first tried from the worker without waiting (see Reply);
    // asynchronous operations are not affected.
    boost::system::error_code ec;
    FSocket.non_blocking(true, ec);
    Deadline.StartLogin(FLimits.LoginTimeout);
    Read();
  }

  void Shutdown() {
    asio::post(FSocket.get_executor(), [self = shared_from_this()] { self->CloseSocket(); });
  }

  TDSDeadline Deadline;

 private:
  enum class TTarget { Rest, Tunnel, Other };

  // The next request: a keep-alive client may wait the idle time before its
  // first byte; from then on the whole head must arrive in the head time.
  // The bytes are read as the socket has them (a read is tried before any
  // wait for readiness) and the head parsed here, with no hand-off between
  // the read and the request's handling.
  void Read() {
    FParser.emplace();
    FParser->header_limit(16 * 1024);
    FParser->body_limit(DSMaxMessageSize);
    FHeadStarted = FBuffer.size() > 0;
    if (FHeadStarted) {
      // A pipelined request; a worker sending the last reply may be here.
      Deadline.Arm(FLimits.HeadTimeout);
      asio::post(FSocket.get_executor(), [self = shared_from_this()] {
        if (self->FClosed) return self->Close();
        self->ParseHead();
      });
      return;
    }
    Deadline.Arm(FLimits.IdleTimeout);
    ReadHead();
  }

  void ReadHead() {
    FSocket.async_read_some(FBuffer.prepare(beast::read_size(FBuffer, 64 * 1024)),
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                              self->FBuffer.commit(n);
                              if (!ec && !self->FClosed) {
                                if (!std::exchange(self->FHeadStarted, true))
                                  self->Deadline.Arm(self->FLimits.HeadTimeout);
                                return self->ParseHead();
                              }
                              // The parser tells a client that left between
                              // requests from one that left within a head.
                              if (ec == asio::error::eof && self->FParser->got_some()) {
                                ec = {};
                                self->FParser->put_eof(ec);
                              }
                              self->ReadFailed(ec ? ec : asio::error::eof);
                            });
  }

  // In the strand: the head from what is buffered, or more read.
  void ParseHead() {
    while (FBuffer.size() > 0 && !FParser->is_header_done()) {
      boost::system::error_code ec;
      std::size_t used = FParser->put(FBuffer.data(), ec);
      FBuffer.consume(used);
      if (ec == http::error::need_more || (!ec && used == 0)) break;
      if (ec) return (void)ReadFailed(ec);
    }
    if (FParser->is_header_done()) return OnHead();
    ReadHead();
  }

  // Whom the request belongs to is settled from its head: the body of a
  // client that has not logged in is never read (beyond a login's size for
  // the tunnel).
  void OnHead() {
    Deadline.Clear();
    FResponse = {};
    FResponse.version(11);
    FCloseAfter = false;
    const auto& head = FParser->get();
    std::string_view target = View(head.target());
    std::string_view path = target.substr(0, target.find('?'));
    FSession = RequestSession();
    if (FSession) Deadline.LoggedIn();

    if (path.substr(0, RestPrefix.size()) == RestPrefix) {
      FTarget = TTarget::Rest;
      String error;
      if (!DSParseRestPath(path.substr(RestPrefix.size()), FRestPath, error))
        return Answer(http::status::bad_request, DSErrorReply(error));
      FRestMethod = DSRestMethodName(View(head.method_string()), FRestPath.MethodName);
      if (FRestMethod.empty())
        return Answer(http::status::method_not_allowed, DSErrorReply("HTTP method not supported"));
      if (FSession) return ReadBody();
      String user, password;
      if (FState->CredentialsPassThrough) {
        if (!DSDecodeBasicAuth(View(head[http::field::authorization]), user, password)) user.clear(), password.clear();
      } else {
        user = FState->DSAuthUser;
        password = FState->DSAuthPassword;
      }
      return Throttled([self = shared_from_this(), user, password] {
        auto outcome = self->FState->Runtime->Login(self->FState->Auth, DSProtocolHTTP, DSContextREST, user, password,
                                                    true, self->FState->Timeout, self->FAddress);
        asio::post(self->FSocket.get_executor(), [self, outcome] { self->AfterRestLogin(outcome); });
      });
    }
    if (path == TunnelPath) {
      FTarget = TTarget::Tunnel;
      if (head.method() != http::verb::post)
        return Answer(http::status::method_not_allowed, DSErrorReply("The tunnel takes POST requests"));
      if (!FSession) {
        // The parser checks a length against its limit only while reading
        // the head, which was read under the general limit.
        if (FParser->content_length().value_or(0) > FLimits.LoginMessageSize)
          return Answer(http::status::bad_request, DSErrorReply("Bad request"));
        FParser->body_limit(FLimits.LoginMessageSize);
        if (!FChain) FChain.emplace(FState->Filters);
      }
      return ReadBody();
    }
    FTarget = TTarget::Other;
    Answer(http::status::not_found, DSErrorReply("Not found"));
  }

  // Runs a login on the login workers; after repeated failures from this
  // address it first waits, on a timer rather than a thread.
  template <class F>
  void Throttled(F login) {
    auto delay = FState->Runtime->Throttle().Delay(FAddress);
    if (delay.count() == 0) return FState->Runtime->LoginWork(std::move(login));
    FDelay.expires_after(delay);
    FDelay.async_wait([self = shared_from_this(), login = std::move(login)](const boost::system::error_code& ec) mutable {
      if (ec || self->FClosed) return self->Close();
      self->FState->Runtime->LoginWork(std::move(login));
    });
  }

  void AfterRestLogin(const TDSLoginOutcome& outcome) {
    if (FClosed) {
      FSession = outcome.Session;
      return Close();
    }
    switch (outcome.Kind) {
      case TDSLoginOutcome::Admitted:
        FSession = outcome.Session;
        Deadline.LoggedIn();
        return ReadBody();
      case TDSLoginOutcome::TooManySessions:
        return Answer(http::status::service_unavailable, DSErrorReply("Too many sessions"));
      case TDSLoginOutcome::Refused:
        FResponse.set(http::field::www_authenticate, "Basic realm=\"datasnap\"");
        return Answer(http::status::unauthorized, DSErrorReply("Authentication failed"));
    }
  }

  // Answers from the head alone; a body the client announced stays unread,
  // so the connection closes after the answer.
  void Answer(http::status status, String body) {
    bool announced = FParser->chunked() || FParser->content_length().value_or(0) > 0;
    ReleaseSession();
    Json(status, std::move(body));
    FResponse.keep_alive(FParser->get().keep_alive() && !announced);
    FResponse.prepare_payload();
    Write();
  }

  void ReadBody() {
    // A client that sends "Expect: 100-continue" waits for the interim
    // answer before it sends its body.
    if (!FParser->is_done() && beast::iequals(FParser->get()[http::field::expect], "100-continue")) {
      FContinue = {http::status::continue_, 11};
      return http::async_write(FSocket, FContinue, [self = shared_from_this()](const boost::system::error_code& e, std::size_t) {
        if (e || self->FClosed) return self->Close();
        self->ReadBodyPart();
      });
    }
    ReadBodyPart();
  }

  // The body, piece by piece, each piece within the stall time.
  void ReadBodyPart() {
    if (FParser->is_done()) return Dispatch();
    Deadline.Arm(FLimits.StallTimeout);
    http::async_read_some(FSocket, FBuffer, *FParser,
                          [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                            if (self->ReadFailed(ec)) return;
                            if (self->RefusesLoginHead())
                              return self->Answer(http::status::bad_request, DSErrorReply("Bad message"));
                            self->ReadBodyPart();
                          });
  }

  // A tunnel login whose first bytes already show it too large (a compressed
  // message announcing more than the limit) is answered as a bad message
  // before the rest of its body is read or a login thread sees it.
  bool RefusesLoginHead() const {
    if (FTarget != TTarget::Tunnel || FSession) return false;
    const String& body = FParser->get().body();
    return !body.empty() &&
           FChain->RefusesHead(reinterpret_cast<const Byte*>(body.data()), body.size(), FLimits.LoginMessageSize);
  }

  void Dispatch() {
    Deadline.Clear();
    FRequest = FParser->release();
    auto handle = [self = shared_from_this()] {
      self->Handle();
      bool othersWait = self->FSession && self->FSession->Waiting.load(std::memory_order_relaxed) > 0;
      self->ReleaseSession();
      self->Reply(!othersWait);
    };
    if (!FSession) return Throttled(std::move(handle));  // a tunnel login
    FState->Runtime->WorkFor(FSession, std::move(handle));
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
    ReleaseSession();
    FResponse = {};
    Json(http::status::bad_request, DSErrorReply("Bad request"));
    FResponse.keep_alive(false);
    FResponse.prepare_payload();
    Write();
    return true;
  }

  // On the worker that built the reply: a reply the socket takes at once is
  // sent from here and the wait for the next request set up from here, so
  // a call costs no hand-off back to an I/O thread. The rest (a full socket,
  // a closing reply) goes on in the strand, and so does every reply while
  // more calls of the session wait (`fromWorker` false): sending it in the
  // session's turn would hold them up. The socket lock keeps this apart from
  // a close the strand makes meanwhile.
  void Reply(bool fromWorker) {
    if (fromWorker) {
      std::lock_guard lock(FSocketLock);
      if (!FClosed && FResponse.keep_alive()) {
        boost::system::error_code ec;
        FSerializer.emplace(FResponse);
        http::write(FSocket, *FSerializer, ec);
        if (!ec && FSerializer->is_done()) {
          FSerializer.reset();
          TrimBuffers();
          Read();
          return;
        }
      }
    }
    asio::post(FSocket.get_executor(), [self = shared_from_this()] { self->Write(); });
  }

  // In the strand: the reply, or what of it the worker could not send.
  void Write() {
    if (FClosed) return Close();
    if (!FSerializer) FSerializer.emplace(FResponse);
    if (FResponse.keep_alive()) {
      // A reply the socket takes at once needs no completion handler.
      boost::system::error_code ec;
      http::write(FSocket, *FSerializer, ec);
      if (!ec && FSerializer->is_done()) {
        FSerializer.reset();
        TrimBuffers();
        return Read();
      }
    }
    http::async_write(FSocket, *FSerializer,
                      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                        self->FSerializer.reset();
                        if (ec || self->FClosed || !self->FResponse.keep_alive()) return self->Close();
                        self->TrimBuffers();
                        self->Read();
                      });
  }

  // Nothing a large request or reply left behind stays with the connection.
  void TrimBuffers() {
    FRequest = {};
    FResponse = {};
    DSTrimBuffer(FMessage);
    DSTrimBuffer(FPayload);
    if (FBuffer.capacity() > 256 * 1024 && FBuffer.size() == 0) FBuffer = beast::flat_buffer();
  }

  void Json(http::status status, String body) {
    FResponse.result(status);
    FResponse.set(http::field::content_type, "application/json");
    FResponse.body() = std::move(body);
  }

  void SetSession(const TDSSession& session) { FResponse.set(http::field::pragma, session.Pragma); }

  // On a worker thread: build FResponse for FRequest.
  void Handle() {
    FResponse = {};
    FResponse.version(11);
    FCloseAfter = false;
    try {
      if (FTarget == TTarget::Rest)
        HandleRest();
      else
        HandleTunnel();
    } catch (...) {
      FResponse = {};
      FResponse.version(11);
      Json(http::status::internal_server_error, DSErrorReply(DSCurrentExceptionMessage()));
    }
    FResponse.keep_alive(FRequest.keep_alive() && !FCloseAfter);
    FResponse.prepare_payload();
  }

  TDSSessionPtr RequestSession() {
    std::string_view id = DSPragmaSessionView(View(FParser->get()[http::field::pragma]));
    return id.empty() ? nullptr : FState->Runtime->AcquireHttpSession(id);
  }

  // Gives back the session the request acquired (or its login opened).
  void ReleaseSession() {
    if (FSession) FState->Runtime->Release(*FSession);
    FSession.reset();
  }

  void HandleRest() {
    TJSONValue params = TJSONValue::array();
    for (auto& p : FRestPath.Params) params.push_back(std::move(p));
    SetSession(*FSession);
    const String& body = FRequest.body();
    if (!body.empty()) {
      TJSONValue last = DSParseJson(reinterpret_cast<const Byte*>(body.data()), body.size());
      if (last.is_discarded()) return Json(http::status::bad_request, DSErrorReply("The request body is not JSON"));
      params.push_back(std::move(last));
    }
    try {
      Json(http::status::ok,
           DSResultReply(FState->Runtime->Invoke(*FSession, FState->Auth, FRestPath.ClassName, FRestMethod, params)));
    } catch (...) {
      Json(http::status::internal_server_error, DSErrorReply(DSCurrentExceptionMessage()));
    }
  }

  void BadMessage() {
    Json(http::status::bad_request, DSErrorReply("Bad message"));
    FCloseAfter = true;
  }

  void HandleTunnel() {
    if (!FChain) FChain.emplace(FState->Filters);
    const String& body = FRequest.body();
    FMessage.assign(body.begin(), body.end());
    try {
      FChain->Decode(FMessage, FSession ? DSMaxMessageSize : FLimits.LoginMessageSize);
    } catch (...) {
      return BadMessage();
    }
    String reply;
    auto status = http::status::ok;
    if (!FSession) {
      TDSLoginRequest login;
      TDSCallRequest call;
      if (DSParseLogin(FMessage.data(), FMessage.size(), login)) {
        auto outcome = FState->Runtime->Login(FState->Auth, DSProtocolHTTP, DSContextTunnel, login.User,
                                              login.Password, true, FState->Timeout, FAddress);
        FSession = std::move(outcome.Session);
        if (FSession) Deadline.LoggedIn();
        if (outcome.Kind == TDSLoginOutcome::Admitted) {
          reply = DSResultReply(TJSONValue::array({true}));
        } else if (outcome.Kind == TDSLoginOutcome::TooManySessions) {
          reply = DSErrorReply("Too many sessions");
          status = http::status::service_unavailable;
        } else {
          reply = DSErrorReply("Authentication failed");
        }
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
            FState->Runtime->Invoke(*FSession, FState->Auth, call.ClassName, call.MethodName, call.Params));
      } catch (...) {
        reply = DSErrorReply(DSCurrentExceptionMessage());
      }
    }
    if (FSession) SetSession(*FSession);
    FPayload.assign(reply.begin(), reply.end());
    FChain->Encode(FPayload);
    FResponse.result(status);
    FResponse.set(http::field::content_type, "application/octet-stream");
    FResponse.body().assign(FPayload.begin(), FPayload.end());
  }

  void CloseSocket() {
    std::lock_guard lock(FSocketLock);
    FClosed = true;
    boost::system::error_code ec;
    FDelay.cancel();
    FSocket.shutdown(tcp::socket::shutdown_both, ec);
    FSocket.close(ec);
  }

  void Close() {
    if (FEnded) return;
    FEnded = true;
    CloseSocket();
    ReleaseSession();
    FState->Live.Remove(this);
  }

  std::shared_ptr<THttpState> FState;
  tcp::socket FSocket;
  asio::steady_timer FDelay;  // a throttled login's wait
  TDSConnectionSlot FSlot;
  const TDSLimits& FLimits;
  String FAddress;
  beast::flat_buffer FBuffer;
  std::optional<http::request_parser<http::string_body>> FParser;
  http::request<http::string_body> FRequest;
  http::response<http::string_body> FResponse;
  std::optional<http::response_serializer<http::string_body>> FSerializer;
  http::response<http::empty_body> FContinue;
  std::optional<TDSFilterChain> FChain;
  TBytes FMessage, FPayload;
  TTarget FTarget = TTarget::Other;
  bool FHeadStarted = false;  // the request's first bytes are in
  TDSRestPath FRestPath;
  String FRestMethod;
  TDSSessionPtr FSession;  // acquired for the request in hand
  bool FCloseAfter = false;
  // Held by a worker sending a reply and by CloseSocket.
  std::mutex FSocketLock;
  bool FClosed = false;  // written under FSocketLock
  bool FEnded = false;
};

}  // namespace

TDSHTTPService::TDSHTTPService(TComponent* AOwner) : TDSServerTransport(AOwner) {}

TDSHTTPService::~TDSHTTPService() { DetachFromServer(); }

std::shared_ptr<TDSTransportState> TDSHTTPService::CreateState() const {
  auto state = std::make_shared<THttpState>();
  state->CredentialsPassThrough = CredentialsPassThrough;
  state->DSAuthUser = DSAuthUser;
  state->DSAuthPassword = DSAuthPassword;
  state->Timeout = std::chrono::milliseconds(SessionTimeout);
  return state;
}

}  // namespace varnoth
