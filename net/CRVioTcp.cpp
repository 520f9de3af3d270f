/*
 * Implements the TCP transport on POSIX sockets: name resolution, creation, connecting or binding,
 * tuning, single unbuffered reads and writes, and a small server side. TryConnect runs the static
 * InternalConnect into local variables, and adopts the new descriptor into FSd only on success,
 * then reapplies the stored time-outs and buffer sizes to it. Reads, writes, option calls and
 * accept each hold a TSocketCall on FSd, so CloseSocket cannot release the descriptor while a
 * system call is inside. Client I/O failures are left in FLastError and FLastErrorCode, while
 * server-side failures raise through RaiseSocketError.
 */
#include "net/CRVioTcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/CodePages.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

int LastSocketError() { return errno; }

// Keep-alive: first probe after 15 s without traffic, then every second.
void SetKeepAlive(int sd) {
  int on = 1, idle = 15, interval = 1;
  ::setsockopt(sd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(sd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(sd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

// connect with a bound wait: non-blocking, poll for writability, then the
// socket's own error. Answers 0 or the error; ETIMEDOUT after the wait.
int ConnectWithin(int sd, const sockaddr* addr, socklen_t len, Integer seconds, bool& timedOut) {
  timedOut = false;
  // The original flags are kept so the socket can be switched back to blocking after the wait.
  const int flags = ::fcntl(sd, F_GETFL, 0);
  ::fcntl(sd, F_SETFL, flags | O_NONBLOCK);
  int err = 0;
  if (::connect(sd, addr, len) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      // The wait is clamped so that it fits poll's int millisecond argument; for example, 30
      // seconds becomes 30000 ms.
      const Int64 ms = std::min<Int64>(Int64(seconds) * 1000, 2147483647);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      for (;;) {
        // The time left is recomputed on each pass, so EINTR retries and empty polls never extend
        // the overall deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
          timedOut = true;
          err = ETIMEDOUT;
          break;
        }
        pollfd pfd{sd, POLLOUT, 0};
        const int rc = ::poll(&pfd, 1, int(std::min<Int64>(left, 2147483647)));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
          err = errno;
          break;
        }
        // A poll that returns 0 means nothing happened in time; the loop then finds left <= 0 and
        // reports ETIMEDOUT.
        if (rc == 0) continue;
        socklen_t l = sizeof err;
        ::getsockopt(sd, SOL_SOCKET, SO_ERROR, &err, &l);
        break;
      }
    }
  }
  ::fcntl(sd, F_SETFL, flags);
  return err;
}

}  // namespace

// For example, "fe80::1%eth0" gives true, "localhost" gives false (it has no colon), and "[::1]"
// gives false because brackets are rejected.
bool IsAddressIPv6(const String& host) {
  if (host.empty()) return false;
  bool colon = false;
  for (unsigned char c : host) {
    if (c == ':') colon = true;
    else if (!std::isalnum(c) && c != '%' && c != '/') return false;
  }
  return colon;
}

TCRVioTcp::TCRVioTcp(const String& hostname, Integer port, TIPVersion ipVersion)
    : TCRVioSocket(hostname, port, ipVersion) {
  TCRVioTcp::Init();
}

TCRVioTcp::~TCRVioTcp() { CloseQuietly(); }

void TCRVioTcp::Init() {
  TCRVioSocket::Init();
  FConnectMode = cmConnect;
}

void TCRVioTcp::CloseSocket() {
  TCRVioSocket::CloseSocket();
  FHasRemoteAddr = false;
}

const sockaddr_storage& TCRVioTcp::RemoteSockAddr() const {
  if (!FHasRemoteAddr) throw SocketException("Socket not connected");
  return FRemoteSockAddr;
}

bool TCRVioTcp::InternalConnect(const String& hostname, Integer port, TIPVersion ipVersion, TCRConnectMode mode,
                                Integer connectTimeout, sockaddr_storage& sockAddr, Int64& sd, String& error,
                                Integer& errorCode) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // ivIPv6 with a host name gives AF_UNSPEC, so the resolver may answer with an IPv4 address.
  hints.ai_family = ipVersion == ivIPv4                                ? AF_INET
                    : ipVersion == ivIPv6 && IsAddressIPv6(hostname) ? AF_INET6
                                                                       : AF_UNSPEC;
  addrinfo* list = nullptr;
  const AnsiString name = StringToAnsi(hostname);
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (rc != 0 || !list) {
    if (list) ::freeaddrinfo(list);
    // EAI_SYSTEM means the cause is in errno rather than in the resolver's code.
    errorCode = rc == EAI_SYSTEM ? LastSocketError() : rc;
    error = Format("Unknown host '%s'.\r\nSocket Error Code: %d($%X)", hostname, errorCode, Cardinal(errorCode));
    return false;
  }
  // The guard frees the resolved list on every return after this point, including the failure
  // returns.
  struct ListGuard {
    addrinfo* l;
    ~ListGuard() { ::freeaddrinfo(l); }
  } guard{list};
  const addrinfo* ai = list;  // only the first address is tried
  // A caller-supplied descriptor is reused as is, and keep-alive is set only on a socket created
  // here.
  if (sd == -1) {
    const int s = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
      errorCode = LastSocketError();
      error = SocketErrorText("Cannot create TCP/IP socket", errorCode);
      return false;
    }
    sd = s;
    SetKeepAlive(s);
  }
  sockaddr_storage addr{};
  std::memcpy(&addr, ai->ai_addr, ai->ai_addrlen);
  // The port is written in afterwards because the resolver was called without a service, so the
  // copied address has no port.
  if (addr.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(uint16_t(port));
  else
    reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(uint16_t(port));
  const auto* sa = reinterpret_cast<const sockaddr*>(&addr);
  int err = 0;
  bool timedOut = false;
  if (mode == cmConnect) {
    if (connectTimeout >= 1) {
      err = ConnectWithin(int(sd), sa, ai->ai_addrlen, connectTimeout, timedOut);
    } else {
      int r;
      do r = ::connect(int(sd), sa, ai->ai_addrlen);
      while (r != 0 && errno == EINTR);
      err = r == 0 ? 0 : LastSocketError();
    }
    // A timeout reports error code 0, so callers can tell it apart from a refusal.
    if (timedOut) {
      errorCode = 0;
      error = Format("Cannot connect to server on host '%s': Connection timed out", hostname);
    } else if (err != 0) {
      errorCode = err;
      error = Format("Cannot connect to server on host '%s':\r\n%s.\r\nSocket Error Code: %d($%X)", hostname,
                     std::strerror(err), err, err);
    }
  } else if (::bind(int(sd), sa, ai->ai_addrlen) != 0) {
    err = LastSocketError();
    errorCode = err;
    error = Format("Cannot bind to address '%s':\r\n%s.\r\nSocket Error Code: %d($%X)", hostname,
                   std::strerror(err), err, err);
  }
  // On any failure the descriptor is closed and reset to -1, whether it was created here or passed
  // in.
  if (err != 0) {
    ::close(int(sd));
    sd = -1;
    return false;
  }
  sockAddr = addr;
  return true;
}

bool TCRVioTcp::TryConnect() {
  TCRVio::TryConnect();
  FLastError.clear();
  FLastErrorCode = 0;
  // An empty host is filled in permanently, so later reads of Host() return "localhost".
  if (FHostName.empty()) FHostName = "localhost";
  const String& target = FConnectMode == cmConnect ? FHostName : FBindAddress;
  Int64 sd = -1;
  sockaddr_storage addr{};
  String error;
  Integer code = 0;
  if (!InternalConnect(target, FPort, FIPVersion, FConnectMode, FConnectionTimeout, addr, sd, error, code)) {
    FLastError = error;
    FLastErrorCode = code;
    // The failure also closes any socket that was still open from an earlier connection.
    CloseSocket();
    return false;
  }
  // The old socket is closed only after the new one exists, and then FSd takes the new descriptor.
  CloseSocket();
  FSd = sd;
  FRemoteSockAddr = addr;
  FHasRemoteAddr = true;
  try {
    if (FConnectMode == cmConnect) {
      int on = 1;
      ::setsockopt(int(sd), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    // The stored settings go to the new socket through the setters, which
    // only act on a change: compare against the socket's defaults instead.
    const Integer send = FSendTimeout, recv = FReceiveTimeout, sndBuf = FSendBuffer, rcvBuf = FReceiveBuffer;
    // A send time-out of 0 matches the socket's default, so nothing has to be applied for it.
    if (send > 0) {
      FSendTimeout = 0;
      SetSendTimeout(send);
    }
    // The placeholder always differs from recv, so the setter sees a change and applies it; for
    // example, 30 goes over 0, and 0 goes over -1.
    FReceiveTimeout = recv == 0 ? -1 : 0;
    SetReceiveTimeout(recv);
    if (sndBuf != DefaultBufferSize) {
      FSendBuffer = DefaultBufferSize;
      SetSendBuffer(sndBuf);
    }
    if (rcvBuf != DefaultBufferSize) {
      FReceiveBuffer = DefaultBufferSize;
      SetReceiveBuffer(rcvBuf);
    }
  } catch (...) {
    CloseSocket();
    throw;
  }
  return true;
}

void TCRVioTcp::Connect() {
  if (!TryConnect()) {
    if (FLastError.empty()) throw SocketException("Unknown socket error");
    throw SocketException(FLastError, FLastErrorCode);
  }
}

Integer TCRVioTcp::ReadNoWait(void* buffer, Integer offset, Integer count) {
  TSocketCall call(FCalls, FSd);
  if (!call.Open()) RaiseNotConnected();
  const Int64 sd = call.Sd();
  FLastError.clear();
  FLastErrorCode = 0;
  ssize_t n;
  do n = ::recv(int(sd), static_cast<Byte*>(buffer) + offset, size_t(count), 0);
  while (n < 0 && errno == EINTR);
  // A failure returns 0 with FLastError set, whereas a peer that closed returns 0 with FLastError
  // empty.
  if (n < 0) {
    FLastErrorCode = LastSocketError();
    FLastError = SocketErrorText("Error on data reading from the connection", FLastErrorCode);
    return 0;
  }
  return Integer(n);
}

Integer TCRVioTcp::WriteNoWait(const void* buffer, Integer offset, Integer count) {
  TSocketCall call(FCalls, FSd);
  if (!call.Open()) RaiseNotConnected();
  const Int64 sd = call.Sd();
  FLastError.clear();
  FLastErrorCode = 0;
  ssize_t n;
  // MSG_NOSIGNAL: a peer that went away is an error text here, not a process-wide signal.
  do n = ::send(int(sd), static_cast<const Byte*>(buffer) + offset, size_t(count), MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    FLastErrorCode = LastSocketError();
    FLastError = SocketErrorText("Error on data writing to the connection", FLastErrorCode);
    return 0;
  }
  return Integer(n);
}

Integer TCRVioTcp::Write(const void* buffer, Integer offset, Integer count) {
  // Writing on a closed socket reports a text instead of raising.
  if (FSd == -1) {
    FLastErrorCode = 0;
    FLastError = "Error on data writing to the connection: Invalid socket";
    return 0;
  }
  return TCRVio::Write(buffer, offset, count);
}

Integer TCRVioTcp::GetAvailable() {
  TSocketCall call(FCalls, FSd);
  Assert(call.Open(), "Socket not connected");
  const Int64 sd = call.Sd();
  int n = 0;
  // FIONREAD gives the number of bytes that can be read now without blocking.
  if (::ioctl(int(sd), FIONREAD, &n) != 0) {
    FLastErrorCode = LastSocketError();
    FLastError = SocketErrorText("Error on retrieving socket options", FLastErrorCode);
    throw SocketException(FLastError, FLastErrorCode);
  }
  return n;
}

// ---- server side ----------------------------------------------------------------------

void TCRVioTcp::RaiseSocketError(const char* step) {
  FLastErrorCode = LastSocketError();
  FLastError = SocketErrorText(step, FLastErrorCode);
  throw SocketException(FLastError, FLastErrorCode);
}

void TCRVioTcp::Bind() {
  Assert(FSd == -1, "Socket already open");
  FConnectMode = cmBind;
  // The guard sets the mode back to cmConnect on both return and throw, so a later TryConnect
  // connects instead of binding.
  struct Restore {
    TCRConnectMode& mode;
    ~Restore() { mode = cmConnect; }
  } restore{FConnectMode};
  if (!TryConnect()) {
    if (FLastError.empty()) throw SocketException("Unknown socket error");
    throw SocketException(FLastError, FLastErrorCode);
  }
}

void TCRVioTcp::Listen(Integer backlog) {
  Assert(FSd != -1, "Socket not connected");
  try {
    TSocketCall call(FCalls, FSd);
    // With linger on and a 5-second limit, closing waits up to 5 s for unsent data.
    const linger l{1, 5};
    ::setsockopt(int(call.Sd()), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    if (::listen(int(call.Sd()), backlog) != 0) RaiseSocketError("Error on listening for incoming connection");
  } catch (...) {
    CloseSocket();
    throw;
  }
}

void TCRVioTcp::Accept(Int64& newSd, sockaddr_storage& from) {
  TSocketCall call(FCalls, FSd);
  Assert(call.Open(), "Socket not connected");
  from = sockaddr_storage{};
  socklen_t len = sizeof from;
  int s;
  // SOCK_CLOEXEC keeps the accepted descriptor out of child processes, and EINTR retries the wait.
  do s = ::accept4(int(call.Sd()), reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
  while (s < 0 && errno == EINTR);
  if (s < 0) RaiseSocketError("Error on accepting of incoming connection attempt");
  newSd = s;
}

std::unique_ptr<TCRVioTcp> TCRVioTcp::CreateNew(Int64 newSd, const sockaddr_storage& from) {
  auto vio = std::make_unique<TCRVioTcp>();
  // Only the base connect step runs here; the socket is already connected, so resolution is
  // skipped.
  vio->TCRVio::TryConnect();
  vio->FSd = newSd;
  vio->FRemoteSockAddr = from;
  vio->FHasRemoteAddr = true;
  vio->SetSocketOption(IPPROTO_TCP, TCP_NODELAY, 1);
  // The keep-alive value is read from this socket, not from the new one.
  vio->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, GetSocketOption(SOL_SOCKET, SO_KEEPALIVE));
  return vio;
}

void TCRVioTcp::ShutDown(int how) {
  TSocketCall call(FCalls, FSd);
  // On a closed socket this does nothing.
  if (call.Open()) ::shutdown(int(call.Sd()), how);
}

Integer TCRVioTcp::GetSocketOption(int level, int name) {
  int value = 0;
  socklen_t len = sizeof value;
  TSocketCall call(FCalls, FSd);
  if (::getsockopt(int(call.Sd()), level, name, &value, &len) != 0)
    RaiseSocketError("Error on retrieving socket options");
  return value;
}

void TCRVioTcp::SetSocketOption(int level, int name, Integer value) {
  TSocketCall call(FCalls, FSd);
  if (::setsockopt(int(call.Sd()), level, name, &value, sizeof value) != 0)
    RaiseSocketError("Error on setting socket options");
}

void TCRVioTcp::BeginConnect(const String& host, Integer port, TIPVersion ipVersion,
                             const std::function<void()>& callback) {
  // Each BeginConnect must be paired with EndConnect before the next one can start.
  if (FBeginConnect) throw SocketException("Socket error");
  FBeginConnect = true;
  SetHost(host);
  SetPort(port);
  SetIPVersion(ipVersion);
  Connect();
  if (callback) callback();
}

void TCRVioTcp::EndConnect() {
  if (!FBeginConnect) throw SocketException("Socket error");
  FBeginConnect = false;
}

void TCRVioTcp::BeginAccept(const std::function<void()>& callback) {
  // An accepted stream stays held here until EndAccept hands it over; a second BeginAccept before
  // that raises.
  if (FBeginAccept || FAcceptedSocket) throw SocketException("Socket error");
  FBeginAccept = true;
  Int64 sd;
  sockaddr_storage from;
  Accept(sd, from);
  FAcceptedSocket = CreateNew(sd, from);
  if (callback) callback();
}

std::unique_ptr<TCRVioTcp> TCRVioTcp::EndAccept() {
  if (!FBeginAccept || !FAcceptedSocket) throw SocketException("Socket error");
  FBeginAccept = false;
  // The move leaves FAcceptedSocket empty, which lets the next BeginAccept proceed.
  return std::move(FAcceptedSocket);
}

}  // namespace varnoth
