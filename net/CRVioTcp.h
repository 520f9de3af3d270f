// The TCP transport: name resolution for IPv4 and IPv6, connecting with or
// without a connection time-out, keep-alive and TCP_NODELAY, and single
// receives and sends that report failures as texts instead of raising.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <memory>

#include "net/CRVioSocket.h"

namespace varnoth {

enum TCRConnectMode : Byte { cmBind = 0, cmConnect = 1 };

// True for a literal IPv6 address: digits, letters, "%", "/" and ":" only, with a ":".
bool IsAddressIPv6(const String& host);

class TCRVioTcp : public TCRVioSocket {
 public:
  TCRVioTcp() { TCRVioTcp::Init(); }
  TCRVioTcp(const String& hostname, Integer port, TIPVersion ipVersion = ivIPv4);
  ~TCRVioTcp() override;

  void Init() override;
  void CloseSocket() override;
  bool TryConnect() override;
  void Connect() override;
  Integer ReadNoWait(void* buffer, Integer offset, Integer count) override;
  Integer WriteNoWait(const void* buffer, Integer offset, Integer count) override;
  Integer Write(const void* buffer, Integer offset, Integer count) override;
  Integer GetAvailable() override;

  // ---- server side (nothing in the system listens; kept for completeness) ----
  // Binds to BindAddress and Port; failures raise as Connect does.
  void Bind();
  void Listen(Integer backlog);
  // A pending connection's socket and the peer's address.
  void Accept(Int64& newSd, sockaddr_storage& from);
  // A stream owning an accepted socket, with TCP_NODELAY and this socket's keep-alive.
  std::unique_ptr<TCRVioTcp> CreateNew(Int64 newSd, const sockaddr_storage& from);
  void ShutDown(int how);
  Integer GetSocketOption(int level, int name);
  void SetSocketOption(int level, int name, Integer value);
  // Synchronous despite the names: the callback runs before Begin* returns.
  void BeginConnect(const String& host, Integer port, TIPVersion ipVersion, const std::function<void()>& callback);
  void EndConnect();
  void BeginAccept(const std::function<void()>& callback);
  std::unique_ptr<TCRVioTcp> EndAccept();

  // The peer's address after a connect; raises "Socket not connected" without one.
  const sockaddr_storage& RemoteSockAddr() const;

  // Resolves, creates the socket when sd is -1, connects (or binds). A
  // connectTimeout of 1 or more bounds the connect; false with error and code set.
  static bool InternalConnect(const String& hostname, Integer port, TIPVersion ipVersion,
                              TCRConnectMode mode, Integer connectTimeout, sockaddr_storage& sockAddr,
                              Int64& sd, String& error, Integer& errorCode);

 protected:
  bool FHasRemoteAddr = false;
  sockaddr_storage FRemoteSockAddr{};
  TCRConnectMode FConnectMode = cmConnect;
  bool FBeginConnect = false;
  bool FBeginAccept = false;
  std::unique_ptr<TCRVioTcp> FAcceptedSocket;

 private:
  [[noreturn]] void RaiseSocketError(const char* step);
};

}  // namespace varnoth
