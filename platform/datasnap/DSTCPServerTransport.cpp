// The TCP transport: one session per connection, length-prefixed filtered
// messages, the first one a login, then calls answered in order.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/datasnap/DSRuntime.h"

namespace varnoth {

using namespace dsdetail;

namespace {

class TTcpConnection;

// Each connection is served on a thread of its own, with blocking socket I/O:
// read a message, make the call, send the reply, wait for the next message.
// The kernel wakes the thread whose socket has bytes; nothing is handed
// between threads on the way. The accepted socket is taken off the accept
// context's reactor at once.
struct TTcpState : TDSTransportStateOf<TTcpConnection, TTcpState> {
  std::function<asio::any_io_executor()> ConnectionStrands(TDSRuntime& runtime) const override {
    return [io = &runtime.AcceptIo()] { return io->get_executor(); };
  }
};

int ReleaseSocket(tcp::socket& socket) {
  boost::system::error_code ec;
  int fd = socket.release(ec);
  if (ec) return -1;
  int blocking = 0;
  ::ioctl(fd, FIONBIO, &blocking);
  return fd;
}

class TTcpConnection : public std::enable_shared_from_this<TTcpConnection> {
 public:
  TTcpConnection(std::shared_ptr<TTcpState> state, tcp::socket socket, TDSConnectionSlot slot)
      : FState(std::move(state)),
        FAddress(DSRemoteAddress(socket)),
        FSocket(ReleaseSocket(socket)),
        FSlot(std::move(slot)),
        FChain(FState->Filters),
        FLimits(FState->Runtime->Limits()) {}
  // A connection that never started still holds its socket.
  ~TTcpConnection() {
    if (FSocket >= 0) ::close(FSocket);
  }

  void Start() {
    if (!FState->Runtime->ConnectionWork([self = shared_from_this()] { self->Serve(); })) Close();
  }

  // From any thread: a blocked receive, send or wait on the socket ends
  // with an error, and so does every later one.
  void Shutdown() {
    std::lock_guard lock(FSocketLock);
    if (FSocket >= 0) ::shutdown(FSocket, SHUT_RDWR);
  }

  TDSDeadline Deadline;

 private:
  void Serve() {
    // Until the login is through, a message may be no larger than a login
    // needs: a bigger length closes the connection before it is read.
    FDecoder.SetLimit(FLimits.LoginMessageSize);
    Deadline.StartLogin(FLimits.LoginTimeout);
    std::array<Byte, 16 * 1024> buffer;
    while (Receive(buffer.data(), buffer.size())) {
      bool keep = FSession ? HandleCall() : WaitOutThrottle() && HandleLogin();
      if (FOut.empty() || !Send() || !keep) break;
      TrimBuffers();
    }
    Close();
  }

  // Up to the next whole message, in FMessage. Reading only while no
  // message waits keeps the buffer to one message plus one read, whatever
  // the client pipelines.
  bool Receive(Byte* buffer, std::size_t size) {
    for (;;) {
      bool have = false;
      try {
        have = FDecoder.Next(FMessage);
      } catch (...) {
        return false;
      }
      if (!FSession) {
        // A login whose first bytes already show it too large (a compressed
        // message announcing more than the limit) is dropped here, before
        // the rest is read or the login is looked at.
        auto [head, n] = have ? std::pair<const Byte*, std::size_t>(FMessage.data(), FMessage.size())
                              : FDecoder.Partial();
        if (n > 0 && FChain.RefusesHead(head, n, FLimits.LoginMessageSize)) return false;
      }
      if (have) {
        Deadline.Clear();
        return true;
      }
      // Inside a frame the bytes must keep coming; between frames a
      // logged-in client may stay quiet for the idle time. The watchdog
      // shuts the socket down past the deadline, which ends the receive.
      Deadline.Arm(FDecoder.Buffered() > 0 ? FLimits.StallTimeout : FLimits.IdleTimeout);
      ssize_t got;
      do got = ::recv(FSocket, buffer, size, 0);
      while (got < 0 && errno == EINTR);
      if (got <= 0) return false;
      FDecoder.Feed(buffer, std::size_t(got));
    }
  }

  // After repeated failures from this address a login waits first; a
  // shutdown of the socket (Stop) ends the wait.
  bool WaitOutThrottle() {
    auto until = TClock::now() + FState->Runtime->Throttle().Delay(FAddress);
    for (auto now = TClock::now(); now < until; now = TClock::now()) {
      pollfd hangUp{FSocket, 0, 0};
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
      int rc = ::poll(&hangUp, 1, int(left.count()));
      if (rc > 0 || (rc < 0 && errno != EINTR)) return false;
    }
    return true;
  }

  bool HandleLogin() {
    TDSRuntime::TLoginSlot slot(*FState->Runtime);
    return Handle();
  }

  bool HandleCall() {
    TDSRuntime::TCallSlot slot(*FState->Runtime);
    return Handle();
  }

  bool Send() {
    for (std::size_t sent = 0; sent < FOut.size();) {
      ssize_t n = ::send(FSocket, FOut.data() + sent, FOut.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += std::size_t(n);
    }
    return true;
  }

  void TrimBuffers() {
    DSTrimBuffer(FMessage);
    DSTrimBuffer(FPayload);
    DSTrimBuffer(FOut);
  }

  // Undoes the filters, logs in or calls, and leaves the framed reply in
  // FOut; false: drop the client (after the reply, if there is one).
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

  void Close() {
    {
      std::lock_guard lock(FSocketLock);
      if (FSocket >= 0) {
        ::shutdown(FSocket, SHUT_RDWR);
        ::close(FSocket);
        FSocket = -1;
      }
    }
    FState->Live.Remove(this);
    // Ended here, on the connection's thread, once the client is gone: a
    // hand-off to the workers would cost a wake-up a session, and Stop
    // waits for this thread as it would for them.
    if (auto session = std::move(FSession)) {
      try {
        FState->Runtime->EndSession(session);
      } catch (...) {
        // The session's modules are gone whatever their release raised.
      }
    }
  }

  std::shared_ptr<TTcpState> FState;
  String FAddress;
  // Closed (and -1) only under FSocketLock, so that a shutdown from another
  // thread never reaches a descriptor that was reused meanwhile.
  int FSocket;
  TDSConnectionSlot FSlot;
  TDSFilterChain FChain;
  const TDSLimits& FLimits;
  TDSFrameDecoder FDecoder;
  TBytes FMessage, FPayload, FOut;
  TDSSessionPtr FSession;
  std::mutex FSocketLock;
};

}  // namespace

TDSTCPServerTransport::TDSTCPServerTransport(TComponent* AOwner) : TDSServerTransport(AOwner) {}

TDSTCPServerTransport::~TDSTCPServerTransport() { DetachFromServer(); }

std::shared_ptr<TDSTransportState> TDSTCPServerTransport::CreateState() const { return std::make_shared<TTcpState>(); }

}  // namespace varnoth
