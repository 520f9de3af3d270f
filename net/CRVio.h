// The byte stream under every network protocol of the system. Reads and
// writes answer the bytes moved and leave the reason of a short count in
// LastError/LastErrorCode; exceptions are kept for opening and misuse.
// Also the small option objects that travel down to the transports.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"
#include "platform/Variant.h"
#include "provider/CRAccessHooks.h"

namespace varnoth {

enum TIPVersion : Byte { ivIPv4 = 0, ivIPv6 = 1, ivIPBoth = 2 };

// The transports' exception: a message and the platform's socket error (0 when none).
class SocketException : public Exception {
 public:
  explicit SocketException(String message, Integer errorCode = 0)
      : Exception(std::move(message)), FErrorCode(errorCode) {}
  Integer ErrorCode() const noexcept { return FErrorCode; }
  const char* ClassName() const noexcept override { return "SocketException"; }

 private:
  Integer FErrorCode;
};

// "<step>:\r\n<system text>.\r\nSocket Error Code: <code>($<HEX>)": every socket
// error text that carries a platform code ends this way.
String SocketErrorText(const char* step, Integer code);

// Completion of an asynchronous send or receive; it gets no result object.
using TAsyncCallback = std::function<void()>;
class TAsyncThread;

class TCRVio : public TObject {
 public:
  static constexpr Integer ReadAheadSize = 0x8000;
  // Requests below this size are served from one large receive.
  static constexpr Integer ReadAheadThreshold = 2048;

  TCRVio();
  // Subclasses close in their own destructors, where their overrides still exist.
  ~TCRVio() override;

  virtual Integer GetTimeout() { return GetReceiveTimeout(); }
  virtual void SetTimeout(Integer value) {
    SetReceiveTimeout(value);
    SetConnectionTimeout(value);
  }
  virtual Integer GetConnectionTimeout() { return 0; }
  virtual void SetConnectionTimeout(Integer) {}
  virtual Integer GetSendTimeout() { return 0; }
  virtual void SetSendTimeout(Integer) {}
  virtual Integer GetReceiveTimeout() { return 0; }
  virtual void SetReceiveTimeout(Integer) {}
  virtual bool GetConnected() { return !FClosing; }
  virtual void BeforeClosing() {}
  virtual void InternalClose() {}
  virtual Integer GetAvailable() { return WaitForData(0) ? 1 : 0; }
  // Base: reopens the bookkeeping (closing flag, empty read-ahead) and answers false.
  virtual bool TryConnect();
  virtual void Connect() = 0;
  virtual void Close();
  virtual Integer ReadNoWait(void* buffer, Integer offset, Integer count) = 0;
  virtual Integer WriteNoWait(const void* buffer, Integer offset, Integer count) = 0;
  virtual Integer Read(void* buffer, Integer offset, Integer count);
  // Up to count bytes, without waiting for all of them: what the read-ahead
  // holds, else what one receive brings. 0 when the stream ended or failed
  // (LastError says why).
  Integer ReadAvailable(void* buffer, Integer offset, Integer count);
  virtual Integer Write(const void* buffer, Integer offset, Integer count);
  virtual bool WaitForData(Integer timeout);

  // One outstanding send and one receive at a time, each served by its own
  // thread; a second Begin before the End raises EInOutError "Input/Output error".
  void BeginSend(const void* buffer, Integer offset, Integer size, TAsyncCallback callback);
  Integer EndSend();
  // The callback says that data is waiting; EndReceive then reads it.
  void BeginReceive(void* buffer, Integer offset, Integer size, TAsyncCallback callback);
  Integer EndReceive();

  Integer Timeout() { return GetTimeout(); }
  bool Connected() { return GetConnected(); }
  Integer Available() { return GetAvailable(); }
  const String& LastError() const { return FLastError; }
  Integer LastErrorCode() const { return FLastErrorCode; }

 protected:
  // Ends the stream from a subclass destructor; never throws.
  void CloseQuietly() noexcept;

  // Waits for the asynchronous threads, never for the calling thread itself.
  void WaitForAsyncThreads();

  // Atomic: Close may run on two threads at once (an owner and a completion callback).
  std::atomic<bool> FClosing{false};
  bool FBeginSend = false;
  bool FBeginReceive = false;
  std::unique_ptr<TAsyncThread> FReceiveThread;
  std::unique_ptr<TAsyncThread> FSendThread;
  std::mutex FEvClose;
  String FLastError;
  Integer FLastErrorCode = 0;
  TBytes FBuffer;
  Integer FBufferLen = 0;
  Integer FBufferPos = 0;
};

// ---- connection options ---------------------------------------------------------
// Copied, never shared, from the connection down to the transports. Assign
// copies between objects of the same class and refuses any other. The HTTP
// and TLS options are also the provider connection's option objects (read
// and written by property code); this unit registers them with the provider
// library when the program starts.
class TCROptions : public TObject {
 public:
  virtual const char* ClassName() const = 0;
  void Assign(const TCROptions& source) { source.AssignTo(*this); }

 protected:
  // Raises EConvertError "Cannot assign a <source> to a <dest>".
  virtual void AssignTo(TCROptions& dest) const;
};

class TProxyOptions : public TCROptions {
 public:
  const char* ClassName() const override { return "TProxyOptions"; }
  String Hostname;
  Integer Port = 0;
  String Username;
  String Password;

 protected:
  void AssignTo(TCROptions& dest) const override;
};

class THttpOptions : public TCROptions, public ICRHttpOptions {
 public:
  using TCROptions::Assign;
  void Assign(const THttpOptions& source) { TCROptions::Assign(source); }
  const char* ClassName() const override { return "THttpOptions"; }
  bool Enabled = false;
  String Url;
  String Username;
  String Password;
  const TProxyOptions& ProxyOptions() const { return FProxyOptions; }
  TProxyOptions& ProxyOptions() { return FProxyOptions; }
  void SetProxyOptions(const TProxyOptions& value) { FProxyOptions.Assign(value); }
  // Part of the pool key: everything but Enabled, strings compared exactly.
  bool Equals(const THttpOptions* other) const;

  // Property codes prUseHttp .. prProxyPassword.
  void SetOption(Integer Prop, const Variant& Value) override;
  Variant GetOption(Integer Prop) const override;
  void Assign(const ICRHttpOptions& Source) override;
  bool Equals(const ICRHttpOptions& Other) const override;

 protected:
  void AssignTo(TCROptions& dest) const override;

 private:
  TProxyOptions FProxyOptions;
};

class TSSLOptions : public TCROptions, public ICRSSLOptions {
 public:
  using TCROptions::Assign;
  void Assign(const TSSLOptions& source) { TCROptions::Assign(source); }
  const char* ClassName() const override { return "TSSLOptions"; }
  bool Enabled = false;
  String CA;
  String Cert;
  String Key;
  String Cipher;

  // Property codes prUseSSL .. prSSLCipher.
  void SetOption(Integer Prop, const Variant& Value) override;
  Variant GetOption(Integer Prop) const override;
  void Assign(const ICRSSLOptions& Source) override;

 protected:
  void AssignTo(TCROptions& dest) const override;
};

class TSSHOptions : public TCROptions {
 public:
  const char* ClassName() const override { return "TSSHOptions"; }
  bool Enabled = false;
  String Hostname;
  Integer Port = 0;
  String Username;
  String Password;
  String ClientKey;
  String ServerKey;
  String Path;

 protected:
  void AssignTo(TCROptions& dest) const override;
};

// ---- the I/O-handler hook ---------------------------------------------------------
// An application may replace the whole transport with a component of its own;
// the system ships none. A handle is whatever the handler's Connect answered.
class TCRIOHandler : public TComponent {
 public:
  using TComponent::TComponent;
  virtual const char* ClassName() const { return "TCRIOHandler"; }
  String HandlerType() { return GetHandlerType(); }

  virtual void RegisterClient(TObject*) {}
  virtual void UnRegisterClient(TObject*) {}
  virtual void SetIsSecure(TObject*, bool) {}
  virtual bool GetIsSecure(TObject*) { return false; }
  virtual String GetHandlerType() { return {}; }
  virtual TObject* Connect(const String& server, Integer port, const THttpOptions* httpOptions,
                           const TSSLOptions* sslOptions, const TSSHOptions* sshOptions) = 0;
  // The base of these fails an assertion: a handler must supply them.
  virtual void Disconnect(TObject* handle);
  virtual Integer ReadNoWait(TObject* handle, void* buffer, Integer offset, Integer count);
  virtual Integer Read(TObject* handle, void* buffer, Integer offset, Integer count);
  virtual Integer Write(TObject* handle, const void* buffer, Integer offset, Integer count);
  virtual bool WaitForData(TObject* handle, Integer timeout);
  virtual Integer GetTimeout(TObject* handle);
  virtual void SetTimeout(TObject* handle, Integer value);
};

class TCRIOHandlerUtils {
 public:
  static void RegisterClient(TCRIOHandler* handler, TObject* client) { handler->RegisterClient(client); }
  static void UnRegisterClient(TCRIOHandler* handler, TObject* client) { handler->UnRegisterClient(client); }
};

// The stream that forwards every operation to an I/O handler; it holds its
// own copies of the options.
class TCRVioHandler : public TCRVio {
 public:
  TCRVioHandler(const String& hostname, Integer port, TCRIOHandler* ioHandler, const THttpOptions* httpOptions,
                const TSSLOptions* sslOptions, const TSSHOptions* sshOptions, TIPVersion ipVersion);
  ~TCRVioHandler() override { CloseQuietly(); }

  void Connect() override;
  void Close() override;
  Integer GetTimeout() override;
  void SetTimeout(Integer value) override;
  Integer GetReceiveTimeout() override { return GetTimeout(); }
  void SetReceiveTimeout(Integer value) override { SetTimeout(value); }
  Integer ReadNoWait(void* buffer, Integer offset, Integer count) override;
  Integer WriteNoWait(const void* buffer, Integer offset, Integer count) override;
  Integer Read(void* buffer, Integer offset, Integer count) override;
  Integer Write(const void* buffer, Integer offset, Integer count) override;
  bool WaitForData(Integer timeout) override;
  void SetIsSecure(bool value);
  bool GetIsSecure();

 private:
  TCRIOHandler* FIOHandler;
  TObject* FHandle = nullptr;
  String Fhostname;
  Integer Fport;
  Integer FTimeout = 0;
  TIPVersion FIPVersion;
  THttpOptions FHttpOptions;
  TSSLOptions FSSLOptions;
  TSSHOptions FSSHOptions;
};

}  // namespace varnoth
