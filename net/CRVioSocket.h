// What every socket transport shares: host, port, IP version, time-outs
// and buffer sizes, the socket handle and waiting for data. Time-outs are
// whole seconds; settings given while a socket is open apply at once.
#pragma once

#include <atomic>

#include "net/CRVio.h"
#include "net/SocketCalls.h"

namespace varnoth {

class TCRVioSocket : public TCRVio {
 public:
  TCRVioSocket() { Init(); }
  TCRVioSocket(const String& hostname, Integer port, TIPVersion ipVersion);
  ~TCRVioSocket() override;

  virtual void Init();
  virtual void CloseSocket();
  virtual Int64 GetSocket() { return FSd; }

  Integer GetConnectionTimeout() override { return FConnectionTimeout; }
  void SetConnectionTimeout(Integer value) override { FConnectionTimeout = value; }
  Integer GetSendTimeout() override { return FSendTimeout; }
  void SetSendTimeout(Integer value) override;
  Integer GetReceiveTimeout() override { return FReceiveTimeout; }
  void SetReceiveTimeout(Integer value) override;
  bool GetConnected() override { return FSd != -1; }
  void BeforeClosing() override;
  void InternalClose() override { CloseSocket(); }
  // Seconds; negative waits without limit, 0 only polls.
  bool WaitForData(Integer timeout) override;

  const String& Host() const { return FHostName; }
  void SetHost(const String& value);
  const String& BindAddress() const { return FBindAddress; }
  void SetBindAddress(const String& value);
  Integer Port() const { return FPort; }
  void SetPort(Integer value);
  TIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIPVersion value);
  Integer SendBuffer() const { return FSendBuffer; }
  void SetSendBuffer(Integer value);
  Integer ReceiveBuffer() const { return FReceiveBuffer; }
  void SetReceiveBuffer(Integer value);

 protected:
  static constexpr Integer DefaultBufferSize = 8192;
  [[noreturn]] void RaiseNotConnected();
  void RefuseChange(const char* text);
  // setsockopt that raises EOSError on failure.
  void SetOption(int level, int name, const void* value, unsigned size);

  String FBindAddress;
  String FHostName;
  Integer FPort = 0;
  Integer FConnectionTimeout = 0;
  Integer FSendTimeout = 0;
  Integer FReceiveTimeout = 30;
  Integer FSendBuffer = DefaultBufferSize;
  Integer FReceiveBuffer = DefaultBufferSize;
  TIPVersion FIPVersion = ivIPv4;
  // Every system call on the socket holds a TSocketCall; CloseSocket closes
  // the descriptor only once none is inside.
  using TSocketCall = TSocketCalls::TCall<Int64>;
  // Atomic: Close may run on another thread than a blocked read.
  std::atomic<Int64> FSd{-1};
  TSocketCalls FCalls;
};

}  // namespace varnoth
