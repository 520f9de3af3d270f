// The TCP transport: one session per connection, length-prefixed filtered
// messages, the first one a login, then calls answered in order.
#include "platform/datasnap/DSRuntime.h"

#include <array>

namespace varnoth {

using namespace dsdetail;

namespace {

class TTcpConnection;

struct TTcpState {
  TDSRuntime* Runtime = nullptr;
  TDSAuthenticationManager* Auth = nullptr;
  TTransportFilterCollection Filters;
  std::shared_ptr<TDSListener> Listener;
  TDSLiveSet<TTcpConnection> Live;
};

class TTcpConnection : public std::enable_shared_from_this<TTcpConnection> {
 public:
  TTcpConnection(std::shared_ptr<TTcpState> state, tcp::socket socket)
      : FState(std::move(state)), FSocket(std::move(socket)), FChain(FState->Filters) {}

  void Start() { ReadMore(); }

  // From any thread: close the socket; pending operations end with an error.
  void Shutdown() {
    asio::post(FSocket.get_executor(), [self = shared_from_this()] { self->CloseSocket(); });
  }

 private:
  // Reading only while no message waits keeps the buffer to one message plus
  // one read, whatever the client pipelines.
  void ReadMore() {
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
    if (!have) return ReadMore();
    FState->Runtime->Work([self = shared_from_this()] {
      bool keep = self->Handle();
      asio::post(self->FSocket.get_executor(), [self, keep] { self->Reply(keep); });
    });
  }

  void Reply(bool keep) {
    if (FClosed || FOut.empty()) return Close();
    asio::async_write(FSocket, asio::buffer(FOut),
                      [self = shared_from_this(), keep](const boost::system::error_code& ec, std::size_t) {
                        if (ec || !keep || self->FClosed) return self->Close();
                        self->ProcessNext();
                      });
  }

  // On a worker thread, while the connection waits: undo the filters, log in
  // or call, and leave the framed reply in FOut (empty: drop the client).
  bool Handle() {
    FOut.clear();
    try {
      FChain.Decode(FMessage);
    } catch (...) {
      return false;
    }
    String reply;
    bool keep = true;
    if (!FSession) {
      TDSLoginRequest login;
      if (!DSParseLogin(FMessage.data(), FMessage.size(), login)) return false;
      std::vector<String> roles;
      bool valid = false;
      try {
        valid = !FState->Auth ||
                FState->Auth->Authenticate(DSProtocolTCP, DSContextTCP, login.User, login.Password, roles);
      } catch (...) {
        valid = false;
      }
      if (valid) {
        FSession = FState->Runtime->NewSession(login.User, std::move(roles), false, std::chrono::milliseconds(0));
        reply = DSResultReply(TJSONValue::array({true}));
      } else {
        reply = DSErrorReply("Authentication failed");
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
  TDSFilterChain FChain;
  TDSFrameDecoder FDecoder;
  std::array<Byte, 16 * 1024> FReadBuffer;
  TBytes FMessage, FPayload, FOut;
  TDSSessionPtr FSession;
  bool FClosed = false;  // socket closed (strand only)
  bool FEnded = false;   // session released and unregistered (strand only)
};

}  // namespace

class TDSTCPServerTransport::TImpl : public TTcpState {};

TDSTCPServerTransport::TDSTCPServerTransport(TComponent* AOwner) : TDSServerTransport(AOwner) {}

TDSTCPServerTransport::~TDSTCPServerTransport() { DetachFromServer(); }

void TDSTCPServerTransport::StartTransport(TDSRuntime& runtime) {
  auto impl = std::make_shared<TImpl>();
  impl->Runtime = &runtime;
  impl->Auth = AuthenticationManager();
  impl->Filters = Filters;
  impl->Listener = MakeListener<TTcpConnection>(runtime.Io(), impl);
  FBoundPort = impl->Listener->Open(BindAddress, Port, NameOr("DSTCPServerTransport"));
  impl->Listener->Accept();
  FImpl = std::move(impl);
}

void TDSTCPServerTransport::StopTransport() {
  if (!FImpl) return;
  FImpl->Listener->Close();
  FImpl->Live.ShutdownAll();
}

void TDSTCPServerTransport::ReleaseTransport() {
  FImpl.reset();
  FBoundPort = 0;
}

}  // namespace varnoth
