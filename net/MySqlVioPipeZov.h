// The local transport of the "named pipe" protocol. This platform has no
// named pipes; a MySQL-family server is reached locally through its
// Unix-domain stream socket, whose path is the pipe name. Failures to open
// are the client errors 2016-2018; once open it is a plain byte stream.
#pragma once

#include <atomic>

#include "net/CRVio.h"
#include "net/SocketCalls.h"

namespace varnoth {

constexpr const char* MYSQL_NAMEDPIPE = "MySQL";

class TMySqlVioPipe : public TCRVio {
 public:
  TMySqlVioPipe(const String& hostname, Integer port, const String& unixSocket);
  ~TMySqlVioPipe() override;

  Integer GetTimeout() override { return Ftimeout; }
  void SetTimeout(Integer value) override { Ftimeout = value; }
  Integer GetReceiveTimeout() override { return Ftimeout; }
  void SetReceiveTimeout(Integer value) override { Ftimeout = value; }
  void Connect() override;
  void Close() override;
  Integer ReadNoWait(void* buffer, Integer offset, Integer count) override;
  Integer WriteNoWait(const void* buffer, Integer offset, Integer count) override;

  const String& Hostname() const { return Fhostname; }
  const String& UnixSocket() const { return Funix_socket; }
  Integer Port() const { return Fport; }  // kept for the session; a socket path needs none

 private:
  // Atomic: Close may run on another thread than a blocked read. Every
  // system call on the socket holds a TPipeCall, and Close closes the
  // descriptor only once none is inside (see TSocketCalls).
  using TPipeCall = TSocketCalls::TCall<int>;
  std::atomic<int> FPipe{-1};
  TSocketCalls FCalls;
  String Fhostname;
  Integer Fport;
  String Funix_socket;
  Integer Ftimeout = 0;
};

}  // namespace varnoth
