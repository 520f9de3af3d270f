// The TCP transport: one session per connection, length-prefixed filtered
// messages, the first one a login, then calls answered in order.
#include "platform/datasnap/DSRuntime.h"
#include <array>

namespace varnoth {

using namespace dsdetail;

namespace {

class TTcpConnection;

// The connections live on the worker pool: a message is read, its call
// made and the reply sent by one thread, with no hand-off between pools.
struct TTcpState : TDSTransportStateOf<TTcpConnection, TTcpState> {
  std::function<asio::any_io_executor()> ConnectionStrands(TDSRuntime& runtime) const override {
    return [pool = &runtime.Workers()] { return asio::make_strand(*pool); };
  }
};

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
    // Reads and the replies sent at once (see HandleAndReply) never wait on
    // the socket; asynchronous operations are not affected.
    boost::system::error_code ec;
    FSocket.non_blocking(true, ec);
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
  // one read, whatever the client pipelines. The wait for bytes is a receive
  // into the connection's small buffer: the reactor keeps the socket armed
  // for it, where a bare wait would re-arm it (a system call) every message.
  // The rest of a long message is read into the thread's buffer, so an idle
  // or slow connection holds only the small one and what it has sent.
  void ReadMore() {
    // Inside a frame the bytes must keep coming; between frames a logged-in
    // client may stay quiet for the idle time.
    Deadline.Arm(FDecoder.Buffered() > 0 ? FLimits.StallTimeout : FLimits.IdleTimeout);
    FSocket.async_read_some(asio::buffer(FFirst), TOnRead{shared_from_this()});
  }

  // A receive that completes at once (the bytes already there) goes on in
  // this thread rather than being handed to another.
  struct TOnRead {
    std::shared_ptr<TTcpConnection> Self;
    void operator()(const boost::system::error_code& ec, std::size_t n) const {
      if (ec || Self->FClosed) return Self->Close();
      Self->ReadReady(n);
    }
    friend bool asio_handler_is_continuation(TOnRead*) { return true; }
  };

  void ReadReady(std::size_t first) {
    FDecoder.Feed(FFirst.data(), first);
    // A login's first bytes are looked at before any more is read; a
    // logged-in client's message that filled the small buffer is read on
    // without a wait, up to its end.
    if (first < FFirst.size() || !FSession || FDecoder.Ready()) return ProcessNext();
    // Allocated on first use: the login threads never read, and a buffer in
    // static thread storage would be set up for every thread.
    thread_local TBytes buffer;
    if (buffer.empty()) buffer.resize(16 * 1024);
    for (;;) {
      boost::system::error_code ec;
      std::size_t n = FSocket.read_some(asio::buffer(buffer), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) break;
      if (ec) return Close();
      FDecoder.Feed(buffer.data(), n);
      if (n < buffer.size() || FDecoder.Ready()) break;
    }
    ProcessNext();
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
    // A call runs here, on the worker that read it, in the connection's
    // strand: the connection's calls come one at a time anyway, the next
    // message being read only after this reply.
    if (FSession) return HandleAndReply();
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

  // In the strand for a call, on a login thread for a login: a reply the
  // socket takes at once is sent from here, and the wait for the next message
  // set up from here. The rest (a full socket, a closing reply, a next
  // message already buffered) goes on in the strand. No other operation on
  // the socket is under way meanwhile; the socket lock keeps a login's reply
  // apart from a close the strand makes.
  void HandleAndReply() {
    bool keep = Handle();
    FSent = 0;
    {
      std::lock_guard lock(FSocketLock);
      if (!FClosed && keep && !FOut.empty()) {
        boost::system::error_code ec;
        while (!ec && FSent < FOut.size()) FSent += FSocket.write_some(asio::buffer(FOut) + FSent, ec);
        if (FSent == FOut.size() && FDecoder.Buffered() == 0) {
          TrimBuffers();
          ReadMore();
          return;
        }
      }
    }
    asio::post(FSocket.get_executor(), [self = shared_from_this(), keep] { self->Reply(keep); });
  }

  // In the strand: the reply, or what of it could not be sent at once.
  void Reply(bool keep) {
    if (FClosed || FOut.empty()) return Close();
    asio::async_write(FSocket, asio::buffer(FOut) + FSent,
                      [self = shared_from_this(), keep](const boost::system::error_code& ec, std::size_t) {
                        if (ec || !keep || self->FClosed) return self->Close();
                        self->TrimBuffers();
                        self->ProcessNext();
                      });
  }

  void TrimBuffers() {
    DSTrimBuffer(FMessage);
    DSTrimBuffer(FPayload);
    DSTrimBuffer(FOut);
  }

  // While the connection waits for it: undo the filters, log in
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
  TBytes FMessage, FPayload, FOut;
  std::array<Byte, 512> FFirst;  // the receive the connection waits on
  std::size_t FSent = 0;  // bytes of FOut sent at once
  TDSSessionPtr FSession;
  // Held while a reply is sent at once and by CloseSocket.
  std::mutex FSocketLock;
  bool FClosed = false;  // socket closed (written under FSocketLock, in the strand)
  bool FEnded = false;   // session released and unregistered (strand only)
};

}  // namespace

TDSTCPServerTransport::TDSTCPServerTransport(TComponent* AOwner) : TDSServerTransport(AOwner) {}

TDSTCPServerTransport::~TDSTCPServerTransport() { DetachFromServer(); }

std::shared_ptr<TDSTransportState> TDSTCPServerTransport::CreateState() const { return std::make_shared<TTcpState>(); }

}  // namespace varnoth
