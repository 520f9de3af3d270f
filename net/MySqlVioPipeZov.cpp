/*
 * Opens the local named-pipe transport as a Unix-domain stream socket and reads and writes it with
 * plain system calls. Connect fills in the default pipe name and host. It connects non-blocking so
 * that a busy listener can be waited for under a timeout, then switches the socket to blocking
 * mode. Every read and write holds a TPipeCall on FPipe. Close takes the descriptor out, shuts the
 * socket down and closes it only after those calls have left, so it may run on another thread than
 * a blocked read.
 */
#include "net/MySqlVioPipeZov.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/MySqlErrorsZov.h"
#include "platform/SysUtils.h"

namespace varnoth {

TMySqlVioPipe::TMySqlVioPipe(const String& hostname, Integer port, const String& unixSocket)
    : Fhostname(hostname), Fport(port), Funix_socket(unixSocket) {}

TMySqlVioPipe::~TMySqlVioPipe() { TMySqlVioPipe::Close(); }

void TMySqlVioPipe::Connect() {
  // TryConnect runs before the old descriptor is closed, then Close clears it so that Connect
  // starts from nothing.
  TCRVio::TryConnect();
  Close();
  if (Funix_socket.empty()) Funix_socket = MYSQL_NAMEDPIPE;
  // An empty host or "localhost" becomes "." here; the host is used only in error messages.
  if (Fhostname.empty() || SameText(Fhostname, "localhost")) Fhostname = String(1, '.');
  const String& path = Funix_socket;
  auto fail = [&](Integer code, const String& detail) {
    throw EMySqlException(code, {Fhostname, path, Funix_socket}, detail);
  };

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must keep room for its terminating NUL, so a path that fills the whole array is
  // refused.
  if (path.size() >= sizeof addr.sun_path) fail(CR_NAMEDPIPEOPEN_ERROR, std::strerror(ENAMETOOLONG));
  std::memcpy(addr.sun_path, path.data(), path.size());

  const int sd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (sd < 0) fail(CR_NAMEDPIPEOPEN_ERROR, std::strerror(errno));
  if (::connect(sd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    // A listener whose queue is full is "busy": wait for it as for a busy pipe.
    if (err != EAGAIN && err != EINPROGRESS) {
      ::close(sd);
      fail(CR_NAMEDPIPEOPEN_ERROR, std::strerror(err));
    }
    pollfd pfd{sd, POLLOUT, 0};
    // Ftimeout is in seconds, so 10 gives 10000 ms. Anything above 2147483 s would overflow int
    // milliseconds and is capped; 0 or less waits 50000 ms.
    const int ms = Ftimeout > 0 ? (Ftimeout > 2147483 ? 2147483647 : Ftimeout * 1000) : 50000;
    int rc;
    do rc = ::poll(&pfd, 1, ms);
    while (rc < 0 && errno == EINTR);
    int soErr = 0;
    socklen_t len = sizeof soErr;
    // A poll timeout (rc 0), a poll error and a pending socket error all count as a failed wait.
    if (rc <= 0 || ::getsockopt(sd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0 || soErr != 0) {
      ::close(sd);
      fail(CR_NAMEDPIPEWAIT_ERROR, "");
    }
  }
  // The stand-in for byte read mode: ordinary blocking reads and writes.
  const int flags = ::fcntl(sd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(sd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(sd);
    fail(CR_NAMEDPIPESETSTATE_ERROR, "");
  }
  FPipe = sd;
}

void TMySqlVioPipe::Close() {
  // The exchange lets only the first caller get the descriptor, so a repeated Close, including the
  // one in the destructor, returns at once.
  const int sd = FPipe.exchange(-1);
  if (sd == -1) return;
  // shutdown wakes a thread blocked in recv, which close alone does not; the
  // number is freed only after the last call left, so none reads a new file.
  ::shutdown(sd, SHUT_RDWR);
  FCalls.WaitUntilNoneInside();
  ::close(sd);
}

Integer TMySqlVioPipe::ReadNoWait(void* buffer, Integer offset, Integer count) {
  TPipeCall call(FCalls, FPipe);
  // A closed socket, a failed recv and the end of the stream all read as 0 bytes.
  if (!call.Open()) return 0;
  ssize_t n;
  do n = ::recv(call.Sd(), static_cast<Byte*>(buffer) + offset, size_t(count), 0);
  while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : Integer(n);
}

Integer TMySqlVioPipe::WriteNoWait(const void* buffer, Integer offset, Integer count) {
  TPipeCall call(FCalls, FPipe);
  if (!call.Open()) return 0;
  ssize_t n;
  // At most 0xFFFF bytes go per call and the caller gets the count actually sent. MSG_NOSIGNAL
  // turns a closed peer into a failed send (0) instead of SIGPIPE.
  do n = ::send(call.Sd(), static_cast<const Byte*>(buffer) + offset, size_t(std::min(count, 0xFFFF)), MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : Integer(n);
}

}  // namespace varnoth
