/*
 * TCP transport over a socket descriptor kept in the atomic FSd, which is -1 while closed. Host,
 * port and IP-version setters refuse changes while it is open. Option setters store the value and
 * push it to an open socket through setsockopt. Calls that use the descriptor hold a TSocketCall
 * on FCalls, so CloseSocket can take the descriptor, shut it down and wait for them before
 * releasing it.
 */
#include "net/CRVioSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/SysUtils.h"

namespace varnoth {

TCRVioSocket::TCRVioSocket(const String& hostname, Integer port, TIPVersion ipVersion)
    : FHostName(hostname), FPort(port), FIPVersion(ipVersion) {
  Init();
}

TCRVioSocket::~TCRVioSocket() { CloseQuietly(); }

// Defaults: a receive time-out of 30 seconds; connection and send time-outs start at 0.
void TCRVioSocket::Init() {
  FSd = -1;
  FConnectionTimeout = 0;
  FReceiveTimeout = 30;
  FSendTimeout = 0;
  FSendBuffer = DefaultBufferSize;
  FReceiveBuffer = DefaultBufferSize;
}

void TCRVioSocket::CloseSocket() {
  // The exchange lets only one caller close a descriptor: any later or concurrent caller sees -1
  // and does nothing.
  const Int64 sd = FSd.exchange(-1);
  if (sd != -1) {
    // shutdown first: on this platform close alone does not wake a thread blocked in recv.
    ::shutdown(int(sd), SHUT_RDWR);
    // close comes only after the calls inside have left, so none of them goes on with a descriptor
    // number that close has released.
    FCalls.WaitUntilNoneInside();
    ::close(int(sd));
  }
}

void TCRVioSocket::BeforeClosing() {
  // Only the write side is shut: the peer sees end of stream while replies can still be read.
  TSocketCall call(FCalls, FSd);
  if (call.Open()) ::shutdown(int(call.Sd()), SHUT_WR);
}

void TCRVioSocket::RaiseNotConnected() { throw SocketException("Socket not connected"); }

void TCRVioSocket::RefuseChange(const char* text) {
  FLastErrorCode = 0;
  FLastError = text;
  throw SocketException(FLastError);
}

void TCRVioSocket::SetHost(const String& value) {
  if (FSd != -1) RefuseChange("Cannot change host for the active connection");
  FHostName = value;
}

void TCRVioSocket::SetBindAddress(const String& value) {
  if (FSd != -1) RefuseChange("Cannot change host for the active connection");
  FBindAddress = value;
}

void TCRVioSocket::SetPort(Integer value) {
  if (FSd != -1) RefuseChange("Cannot change port for the active connection");
  FPort = value;
}

void TCRVioSocket::SetIPVersion(TIPVersion value) {
  if (FSd != -1) RefuseChange("Cannot change TCP/IP version for the active connection");
  FIPVersion = value;
}

void TCRVioSocket::SetOption(int level, int name, const void* value, unsigned size) {
  TSocketCall call(FCalls, FSd);
  if (::setsockopt(int(call.Sd()), level, name, value, size) != 0) {
    const int code = errno;
    throw EOSError(Format("System Error.  Code: %d.\r\n%s", code, std::strerror(code)));
  }
}

// Negative values clamp to 0; microseconds stay 0.
static timeval Seconds(Integer value) {
  timeval tv{};
  tv.tv_sec = value > 0 ? value : 0;
  return tv;
}

void TCRVioSocket::SetSendTimeout(Integer value) {
  if (value == FSendTimeout) return;
  FSendTimeout = value;
  // Only positive send time-outs reach the socket, while the receive setter passes 0 through.
  if (FSd != -1 && value > 0) {
    const timeval tv = Seconds(value);
    SetOption(SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
}

void TCRVioSocket::SetReceiveTimeout(Integer value) {
  if (value == FReceiveTimeout) return;
  FReceiveTimeout = value;
  if (FSd != -1) {
    const timeval tv = Seconds(value);  // 0 removes the time-out
    SetOption(SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
}

void TCRVioSocket::SetSendBuffer(Integer value) {
  if (value == FSendBuffer) return;
  FSendBuffer = value;
  if (FSd != -1 && value > 0) SetOption(SOL_SOCKET, SO_SNDBUF, &value, sizeof value);
}

void TCRVioSocket::SetReceiveBuffer(Integer value) {
  if (value == FReceiveBuffer) return;
  FReceiveBuffer = value;
  if (FSd != -1) SetOption(SOL_SOCKET, SO_RCVBUF, &value, sizeof value);
}

bool TCRVioSocket::WaitForData(Integer timeout) {
  TSocketCall call(FCalls, FSd);
  if (!call.Open()) RaiseNotConnected();
  FLastError.clear();
  pollfd pfd{int(call.Sd()), POLLIN, 0};
  // Negative waits forever; above 2147483 seconds timeout*1000 would overflow int, so 2147484
  // gives 2147483647 ms, while 5 gives 5000.
  const int ms = timeout < 0 ? -1 : (timeout > 2147483 ? 2147483647 : timeout * 1000);
  int rc;
  do rc = ::poll(&pfd, 1, ms);
  while (rc < 0 && errno == EINTR);
  if (rc >= 0) {
    FLastErrorCode = 0;
    return rc > 0;
  }
  FLastErrorCode = errno;
  // A failure after another thread reset FSd to -1 is reported as no data, not as an error.
  if (FSd == -1) return false;  // closed by another thread meanwhile
  FLastError = SocketErrorText("Error on data waiting from the connection", FLastErrorCode);
  throw SocketException(FLastError, FLastErrorCode);
}

}  // namespace varnoth
