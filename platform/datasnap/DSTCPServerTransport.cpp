// The TCP transport: one session per connection, length-prefixed filtered
// messages, the first one a login, then calls answered in order.
#include "platform/datasnap/DSRuntime.h"

#include <array>

namespace varnoth {

using namespace dsdetail;

namespace {

class TTcpConnection;

struct TTcpState : TDSTransportStateOf<TTcpConnection, TTcpState> {};

class TTcpConnection : public std::enable_shared_from_this<TTcpConnection> {
 public:
  TTcpConnection(std::shared_ptr<TTcpState> state, tcp::socket socket, TDSConnectionSlot slot)
      : FState(std::move(state)),
        FSocket(std::move(socket)),
        FDelay(FSocket.get_executor()),
        FSlot(std::move(slot)),
        FChain(FState->Filters),
        FLimits(FState->Runtime->Limits()) {}

  void Start() {
    FAddress = DSRemoteAddress(FSocket);
    // Until the login is through, a message may be no larger than a login
    // needs: a bigger length closes the connection before it is read.
    FDecoder.SetLimit(FLimits.LoginMessageSize);
    Deadline.StartLogin(FLimits.LoginTimeout);
    ReadMore();
  }

  // From any thread: close the socket; pending operations end with an error.
  void Shutdown() {
    asio::post(FSocket.get_executor(), [self = shared_from_this()] { self->CloseSocket(); });
  }

  TDSDeadline Deadline;

 private:
  // Reading only while no message waits keeps the buffer to one message plus
  // one read, whatever the client pipelines.
  void ReadMore() {
    // Inside a frame the bytes must keep coming; between frames a logged-in
    // client may stay quiet for the idle time.
    Deadline.Arm(FDecoder.Buffered() > 0 ? FLimits.StallTimeout : FLimits.IdleTimeout);
    FSocket.async_read_some(asio::buffer(FReadBuffer),
                            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                              if (ec || self->FClosed) return self->Close();
                              self->FDecoder.Feed(self->FReadBuffer.data(), n);
                              self->ProcessNext();
                            });
  }

  void ProcessNext() {
    bool have = false;
    try {
      have = FDecoder.Next(FMessage);
    } catch (...) {
      return Close();
    }
    if (!FSession) {
      // A login whose first bytes already show it too large (a compressed
      // message announcing more than the limit) is dropped here, before the
      // rest is read or a login thread sees it.
      auto [head, size] = have ? std::pair<const Byte*, std::size_t>(FMessage.data(), FMessage.size())
                               : FDecoder.Partial();
      if (size > 0 && FChain.RefusesHead(head, size, FLimits.LoginMessageSize)) return Close();
    }
    if (!have) return ReadMore();
    Deadline.Clear();
    if (FSession) {
      FState->Runtime->WorkFor(*FSession, [self = shared_from_this()] { self->HandleAndReply(); });
      return;
    }
    // A login: after repeated failures from this address it waits first,
    // on a timer rather than a thread.
    auto delay = FState->Runtime->Throttle().Delay(FAddress);
    if (delay.count() == 0) return StartLogin();
    FDelay.expires_after(delay);
    FDelay.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->FClosed) return self->Close();
      self->StartLogin();
    });
  }

  void StartLogin() {
    FState->Runtime->LoginWork([self = shared_from_this()] { self->HandleAndReply(); });
  }

  void HandleAndReply() {
    bool keep = Handle();
    asio::post(FSocket.get_executor(), [self = shared_from_this(), keep] { self->Reply(keep); });
  }

  void Reply(bool keep) {
    if (FClosed || FOut.empty()) return Close();
    asio::async_write(FSocket, asio::buffer(FOut),
                      [self = shared_from_this(), keep](const boost::system::error_code& ec, std::size_t) {
                        if (ec || !keep || self->FClosed) return self->Close();
                        DSTrimBuffer(self->FMessage);
                        DSTrimBuffer(self->FPayload);
                        DSTrimBuffer(self->FOut);
                        self->ProcessNext();
                      });
  }

  // On a worker thread, while the connection waits: undo the filters, log in
  // or call, and leave the framed reply in FOut (empty: drop the client).
  bool Handle() {
    FOut.clear();
    try {
      FChain.Decode(FMessage, FSession ? DSMaxMessageSize : FLimits.LoginMessageSize);
    } catch (...) {
      return false;
    }
    String reply;
    bool keep = true;
    if (!FSession) {
      TDSLoginRequest login;
      if (!DSParseLogin(FMessage.data(), FMessage.size(), login)) return false;
      auto outcome = FState->Runtime->Login(FState->Auth, DSProtocolTCP, DSContextTCP, login.User, login.Password,
                                            false, std::chrono::milliseconds(0), FAddress);
      if (outcome.Kind == TDSLoginOutcome::Admitted) {
        FSession = std::move(outcome.Session);
        FDecoder.SetLimit(DSMaxMessageSize);
        Deadline.LoggedIn();
        reply = DSResultReply(TJSONValue::array({true}));
      } else {
        reply = DSErrorReply(outcome.Kind == TDSLoginOutcome::TooManySessions ? "Too many sessions"
                                                                               : "Authentication failed");
        keep = false;
      }
    } else {
      TDSCallRequest call;
      if (!DSParseCall(FMessage.data(), FMessage.size(), call)) return false;
      try {
        reply = DSResultReply(
            FState->Runtime->Invoke(*FSession, FState->Auth, call.ClassName, call.MethodName, call.Params));
      } catch (...) {
        reply = DSErrorReply(DSCurrentExceptionMessage());
      }
    }
    try {
      Frame(reply);
    } catch (...) {
      // Typically a result over the size limit: tell the client instead.
      Frame(DSErrorReply(DSCurrentExceptionMessage()));
    }
    return keep;
  }

  void Frame(const String& reply) {
    FOut.clear();
    FPayload.assign(reply.begin(), reply.end());
    FChain.Encode(FPayload);
    DSAppendFrame(FPayload, FOut);
  }

  void CloseSocket() {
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
    FState->Live.Remove(this);
    if (FSession) {
      TDSRuntime* runtime = FState->Runtime;
      runtime->Work([runtime, session = std::move(FSession)] { runtime->EndSession(session); });
    }
  }

  std::shared_ptr<TTcpState> FState;
  tcp::socket FSocket;
  asio::steady_timer FDelay;  // a throttled login's wait
  TDSConnectionSlot FSlot;
  TDSFilterChain FChain;
  const TDSLimits& FLimits;
  String FAddress;
  TDSFrameDecoder FDecoder;
  std::array<Byte, 16 * 1024> FReadBuffer;
  TBytes FMessage, FPayload, FOut;
  TDSSessionPtr FSession;
  bool FClosed = false;  // socket closed (strand only)
  bool FEnded = false;   // session released and unregistered (strand only)
};

}  // namespace

TDSTCPServerTransport::TDSTCPServerTransport(TComponent* AOwner) : TDSServerTransport(AOwner) {}

TDSTCPServerTransport::~TDSTCPServerTransport() { DetachFromServer(); }

std::shared_ptr<TDSTransportState> TDSTCPServerTransport::CreateState() const { return std::make_shared<TTcpState>(); }

}  // namespace varnoth
