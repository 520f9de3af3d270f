// The HTTP tunnel: a byte stream that carries the MySQL conversation through a
// script on a web server, one HTTP exchange per read, write, select, lease or
// close. A lease timer keeps the script's connection alive while the stream
// is idle; its failures are handed to the caller's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "net/CRHttp.h"
#include "net/CRVio.h"

namespace varnoth {

// Scoped: the MySQL commands already use these names.
enum class ScriptCommands : Byte { scClose = 0, scRead, scWrite, scSelect, scLease, scConnect, scTest };
extern const char SScriptCommands[8];  // "xrwslct"
enum class ScriptResponseFlags : Byte { rfSuccess = 0, rfError };
extern const char* const SScriptResponseFlags[2];  // "OK:", "ER:"

// ---- reply checks over bytes (no I/O) ----

// The message of a reply whose three-byte flag is not "OK:" (`text` is what
// followed it): the script's own text after "ER:", "HTTP script unknown
// error: " + flag + text for any other flag, "HTTP script reported error"
// when that comes out empty.
String ScriptErrorMessage(const Byte* flag, const Byte* text, size_t textLen);
// Whether the flag reads "OK:" (case-insensitive).
bool IsScriptSuccess(const Byte* flag);
// The test reply after its flag: port id, LF, lease seconds, LF. False when
// it is not of that form.
bool ParseTestReply(const Byte* p, size_t n, Integer& portId, Integer& leaseSeconds);
// The lease interval in milliseconds for the script's lease time and the
// stream's receive time-out (0: a reserve of 7 s).
Cardinal LeaseInterval(Int64 leaseSeconds, Integer receiveTimeout);
// The script URL: trimmed, with "/" appended unless it ends in "/" or ".php".
String NormalizeScriptUrl(const String& url);

class TTimerThread;
class THttpConnector;

class TCRVioHttp : public TCRVio {
 public:
  static constexpr Integer MaxWriteSize = 2097152;

  TCRVioHttp(TCRIOHandler* ioHandler, const THttpOptions* httpOptions, const TSSLOptions* sslOptions,
             const String& hostname, Integer port, TIPVersion ipVersion);
  ~TCRVioHttp() override;

  Integer GetConnectionTimeout() override { return FConnectionTimeout; }
  void SetConnectionTimeout(Integer value) override { FConnectionTimeout = value; }
  Integer GetSendTimeout() override { return FSendTimeout; }
  void SetSendTimeout(Integer value) override { FSendTimeout = value; }
  Integer GetReceiveTimeout() override { return FReceiveTimeout; }
  void SetReceiveTimeout(Integer value) override { FReceiveTimeout = value; }
  bool GetConnected() override { return !FClosed; }
  void Connect() override;
  void Close() override;
  Integer ReadNoWait(void* buffer, Integer offset, Integer count) override;
  Integer WriteNoWait(const void* buffer, Integer offset, Integer count) override;
  Integer Write(const void* buffer, Integer offset, Integer count) override { return WriteNoWait(buffer, offset, count); }
  // A non-zero time-out (seconds, -1 for none) bounds the select loop.
  bool WaitForData(Integer timeout) override;

  TIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIPVersion value);

  const String& Url() const { return FUrl; }
  // The exchanges go over TLS (an https URL): the tunnel's only encryption.
  bool Encrypted() const;
  const String& TestUrl() const { return FTestUrl; }
  const String& ConnectionId() const { return FConnectionId; }
  Integer PortID() const { return FPortID; }
  Cardinal ScriptNotificationTime() const { return FScriptNotificationTime; }

 protected:
  std::unique_ptr<TCRHttpWebRequest> CreateRequest(const String& url, ScriptCommands command);
  // Sends a GET and checks its flag; the answer is positioned after "OK:".
  std::unique_ptr<TCRHttpWebResponse> ExecuteGetRequest(const String& url, ScriptCommands command,
                                                        bool checkException);
  void CheckResponseSuccess(TCRHttpWebResponse& response);
  void CheckTestConnectionResponse(TCRHttpWebResponse& response);
  void CheckThreadException();
  // Keeps the exception being handled as the owner's next call's error,
  // unless one is kept already.
  void KeepThreadFailure();
  // Whether the calling thread is the lease timer's.
  bool OnLeaseTimer();
  void ReStartNotification();
  bool OnScriptNotification();
  bool TakeErrorWhenClosed();
  void StartServerScript(THttpConnector& connector);
  void StopTimer();
  void FailAndClose(const String& message);

  TCRIOHandler* FIOHandler;
  TSSLOptions FSSLOptions;
  THttpOptions FHttpOptions;
  String FHostname;
  Integer FPort;
  String FConnectionId;
  String FUrl;
  String FTestUrl;
  Integer FPortID = 0;
  std::atomic<bool> FClosed{true};
  std::unique_ptr<TCRHttpWebRequest> FStartServerScriptRequest;
  // Guards the kept response against a Close from another thread; recursive
  // because a failed reply check closes the tunnel from inside a read.
  std::recursive_mutex FResponseLock;
  std::unique_ptr<TCRHttpWebResponse> FLastReadResponse;
  std::atomic<Integer> FConnectionTimeout{30};
  std::atomic<Integer> FSendTimeout{0};
  std::atomic<Integer> FReceiveTimeout{30};
  Cardinal FScriptNotificationTime = 0;
  std::mutex FExceptionLock;
  std::exception_ptr FThreadException;
  TIPVersion FIPVersion;
  std::mutex FConnectedLock;
  std::condition_variable FIsConnectedEvent;
  bool FIsConnected = false;
  std::atomic<Cardinal> FPreviousTimeout{0};
  // The owner's Close and a Close inside a failing operation may meet here.
  std::mutex FTimerLock;
  std::unique_ptr<TTimerThread> FTimerThread;
};

}  // namespace varnoth
