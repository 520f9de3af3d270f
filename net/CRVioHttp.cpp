#include "net/CRVioHttp.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <random>

#include "platform/CodePages.h"
#include "platform/SysUtils.h"
#include "platform/Threads.h"

namespace varnoth {

const char SScriptCommands[8] = "xrwslct";
const char* const SScriptResponseFlags[2] = {"OK:", "ER:"};

namespace {

constexpr Integer kFlagLength = 3;
constexpr Integer kErrorTextLength = 1024;
constexpr Integer kTestReplyLength = 64;

// One generator for every tunnel of the process, seeded once: two tunnels made
// in the same clock tick must not share an id.
std::mutex ConnectionIdLock;

String NewConnectionId() {
  std::lock_guard<std::mutex> lock(ConnectionIdLock);
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> below(0, 999999);
  const int a = below(random);
  const int b = below(random);
  return IntToStr(a) + "_" + IntToStr(b);
}

// Reads until `count` bytes or the end of the body: one read brings at most
// one chunk, so a flag may arrive in pieces.
Integer ReadFull(TCRHttpWebResponse& response, Byte* buffer, Integer count) {
  Integer got = 0;
  while (got < count) {
    const Integer n = response.Read(buffer, got, count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// A copy of the lease thread's error for the caller's thread: same kind, same text.
std::exception_ptr CaptureAsOwn() {
  try {
    throw;
  } catch (const SocketException& e) {
    return std::make_exception_ptr(SocketException(e.Message(), e.ErrorCode()));
  } catch (const HttpException& e) {
    return std::make_exception_ptr(HttpException(e.Message()));
  } catch (const Exception& e) {
    return std::make_exception_ptr(Exception(e.Message()));
  } catch (const std::exception& e) {
    return std::make_exception_ptr(Exception(e.what()));
  } catch (...) {
    return std::make_exception_ptr(Exception("Unknown error"));
  }
}

String MessageOf(const std::exception& e) {
  if (auto* x = dynamic_cast<const Exception*>(&e)) return x->Message();
  return e.what();
}

}  // namespace

// ---- reply checks ---------------------------------------------------------------

bool IsScriptSuccess(const Byte* flag) {
  for (int i = 0; i < kFlagLength; ++i)
    if (std::toupper(flag[i]) != Byte(SScriptResponseFlags[Byte(ScriptResponseFlags::rfSuccess)][i])) return false;
  return true;
}

String ScriptErrorMessage(const Byte* flag, const Byte* text, size_t textLen) {
  const String body = AnsiToString(AnsiString(reinterpret_cast<const char*>(text), textLen));
  const String f = AnsiToString(AnsiString(reinterpret_cast<const char*>(flag), size_t(kFlagLength)));
  String message = std::memcmp(flag, SScriptResponseFlags[Byte(ScriptResponseFlags::rfError)], size_t(kFlagLength)) == 0
                       ? body
                       : "HTTP script unknown error: " + f + body;
  return message.empty() ? String("HTTP script reported error") : message;
}

bool ParseTestReply(const Byte* p, size_t n, Integer& portId, Integer& leaseSeconds) {
  if (n < 4) return false;
  const Byte* lf1 = static_cast<const Byte*>(std::memchr(p + 1, '\n', n - 1));
  if (!lf1) return false;
  const size_t first = size_t(lf1 - p);
  const Byte* lf2 = static_cast<const Byte*>(std::memchr(lf1 + 1, '\n', n - first - 1));
  if (!lf2) return false;
  const auto text = [](const Byte* b, size_t len) { return Trim(String(reinterpret_cast<const char*>(b), len)); };
  return TryStrToInt(text(p, first), portId) && TryStrToInt(text(lf1 + 1, size_t(lf2 - lf1 - 1)), leaseSeconds);
}

Cardinal LeaseInterval(Int64 leaseSeconds, Integer receiveTimeout) {
  const Int64 reserve = receiveTimeout > 0 ? receiveTimeout : 7;
  Int64 seconds = leaseSeconds > 2 * reserve ? leaseSeconds - reserve : leaseSeconds / 2;
  if (seconds < 1) seconds = 1;
  const Int64 ms = seconds * 1000;
  return ms > 2147483647 ? 2147483647u : Cardinal(ms);
}

String NormalizeScriptUrl(const String& url) {
  String u = Trim(url);
  const bool php = u.size() >= 4 && u.compare(u.size() - 4, 4, ".php") == 0;
  if (!php && (u.empty() || u.back() != '/')) u += '/';
  return u;
}

// ---- threads --------------------------------------------------------------------

// Calls its handler once 9/10 of the interval have passed since the tunnel's
// last restart, waking every tenth of the interval.
class TTimerThread {
 public:
  // The handler answers false to end the thread (the tunnel was closed).
  TTimerThread(Cardinal interval, std::atomic<Cardinal>& reference, std::function<bool()> onTimer)
      : FInterval(interval), FPreviousTimeout(reference), FOnTimer(std::move(onTimer)) {
    // Under the lock Execute takes first: the handler may ask IsSelf.
    std::lock_guard<std::mutex> lock(FLock);
    FThread = std::thread([this] { Execute(); });
  }
  ~TTimerThread() {
    Terminate();
    if (FThread.joinable()) FThread.join();
  }
  bool IsSelf() const { return FThread.get_id() == std::this_thread::get_id(); }
  void Terminate() {
    std::lock_guard<std::mutex> lock(FLock);
    FTerminated = true;
    FEvent.notify_all();
  }

 private:
  void Execute() {
    const Cardinal slice = std::max<Cardinal>(FInterval / 10, 1);
    std::unique_lock<std::mutex> lock(FLock);
    while (!FTerminated) {
      // Unsigned arithmetic: the tick counter's wrap does no harm.
      while (!FTerminated && Cardinal(GetTickCount() + slice - FPreviousTimeout.load()) < FInterval)
        FEvent.wait_for(lock, std::chrono::milliseconds(slice));
      if (FTerminated) break;
      lock.unlock();
      const bool more = FOnTimer();
      lock.lock();
      if (!more) break;
    }
  }

  const Cardinal FInterval;
  std::atomic<Cardinal>& FPreviousTimeout;
  std::function<bool()> FOnTimer;
  std::mutex FLock;
  std::condition_variable FEvent;
  bool FTerminated = false;
  std::thread FThread;
};

// Runs the connect request for one attempt. Freeing it aborts the request and
// waits for the thread; an abort that comes before the request has its
// connection still stops it, at its first send.
class THttpConnector {
 public:
  THttpConnector(TCRHttpWebRequest& request, std::function<void(THttpConnector&)> execute) : FRequest(request) {
    FThread = std::thread([this, execute = std::move(execute)] {
      if (!FAborted) {
        try {
          execute(*this);
        } catch (const std::exception& e) {
          std::lock_guard<std::mutex> lock(FLock);
          FError = MessageOf(e);
        } catch (...) {
        }
      }
      FFinished = true;
    });
  }
  ~THttpConnector() {
    Abort();
    if (FThread.joinable()) FThread.join();
  }
  void Abort() {
    FAborted = true;
    try {
      FRequest.Abort();
    } catch (...) {
    }
  }
  bool Aborted() const { return FAborted; }
  bool Finished() const { return FFinished; }
  String Error() {
    std::lock_guard<std::mutex> lock(FLock);
    return FError;
  }

 private:
  TCRHttpWebRequest& FRequest;
  std::atomic<bool> FAborted{false};
  std::atomic<bool> FFinished{false};
  std::mutex FLock;
  String FError;
  std::thread FThread;
};

// ---- the tunnel -------------------------------------------------------------------

TCRVioHttp::TCRVioHttp(TCRIOHandler* ioHandler, const THttpOptions* httpOptions, const TSSLOptions* sslOptions,
                       const String& hostname, Integer port, TIPVersion ipVersion)
    : FIOHandler(ioHandler), FHostname(hostname), FPort(port), FIPVersion(ipVersion) {
  if (httpOptions) FHttpOptions.Assign(*httpOptions);
  if (sslOptions) FSSLOptions.Assign(*sslOptions);
  FConnectionId = NewConnectionId();
  FUrl = NormalizeScriptUrl(FHttpOptions.Url);
  const String connectUrl = FUrl + Format("?a=c&s=%s&p=%d&id=%s", hostname.c_str(), port, FConnectionId.c_str());
  FTestUrl = FUrl + Format("?a=t&s=%s&p=%d&id=%s", hostname.c_str(), port, FConnectionId.c_str());
  FStartServerScriptRequest = CreateRequest(connectUrl, ScriptCommands::scConnect);
  FStartServerScriptRequest->OnConnected = [this](TCRHttpWebRequest*) {
    std::lock_guard<std::mutex> lock(FConnectedLock);
    FIsConnected = true;
    FIsConnectedEvent.notify_all();
  };
}

TCRVioHttp::~TCRVioHttp() { CloseQuietly(); }

bool TCRVioHttp::Encrypted() const { return SameText(ParseURL(FUrl).Scheme, "https:"); }

void TCRVioHttp::SetIPVersion(TIPVersion value) {
  if (!FClosed) {
    FLastError = "Cannot change TCP/IP version for the active connection";
    FLastErrorCode = 0;
    throw SocketException(FLastError);
  }
  FIPVersion = value;
}

std::unique_ptr<TCRHttpWebRequest> TCRVioHttp::CreateRequest(const String& url, ScriptCommands command) {
  String u = url;
  if (command != ScriptCommands::scConnect && command != ScriptCommands::scTest) u += String("?a=") + SScriptCommands[Byte(command)];
  u += "&port=" + IntToStr(FPortID);
  auto request = std::make_unique<TCRHttpWebRequest>(u);
  request->SetIOHandler(FIOHandler);
  request->SetSSLOptions(FSSLOptions);
  request->SetIPVersion(FIPVersion);
  request->SetReadWriteTimeout(FReceiveTimeout);
  request->SetContentType("application/octet-stream");
  request->SetCachePolicy(TCRRequestCachePolicy(clNoCacheNoStore));
  request->Credentials().SetUserName(FHttpOptions.Username);
  request->Credentials().SetPassword(FHttpOptions.Password);
  const TProxyOptions& proxy = FHttpOptions.ProxyOptions();
  if (!proxy.Hostname.empty()) {
    request->Proxy().SetAddress(proxy.Hostname);
    request->Proxy().SetPort(proxy.Port);
    request->Proxy().Credentials().SetUserName(proxy.Username);
    request->Proxy().Credentials().SetPassword(proxy.Password);
  }
  return request;
}

void TCRVioHttp::CheckResponseSuccess(TCRHttpWebResponse& response) {
  try {
    Byte flag[kFlagLength];
    if (ReadFull(response, flag, kFlagLength) < kFlagLength)
      throw HttpException("Invalid script response. Failed to read success flag");
    if (IsScriptSuccess(flag)) return;
    Byte text[kErrorTextLength];
    const Integer n = ReadFull(response, text, kErrorTextLength);
    throw HttpException(ScriptErrorMessage(flag, text, size_t(n)));
  } catch (...) {
    // A lease refused is the owner's next call's error: kept before the
    // tunnel reads as closed, a call that finds it closed finds the reason too.
    if (OnLeaseTimer()) KeepThreadFailure();
    try {
      Close();
    } catch (...) {
    }
    throw;
  }
}

std::unique_ptr<TCRHttpWebResponse> TCRVioHttp::ExecuteGetRequest(const String& url, ScriptCommands command,
                                                                  bool checkException) {
  if (checkException) CheckThreadException();
  std::unique_ptr<TCRHttpWebRequest> request = CreateRequest(url, command);
  request->SetMethod(rmGET);
  // The script may have served a read the gateway then failed: sent again,
  // the bytes it returned would be lost (a write's body is never resent).
  if (command == ScriptCommands::scRead) request->SetRepeatOnGatewayError(false);
  std::unique_ptr<TCRHttpWebResponse> response = request->GetResponse();
  CheckResponseSuccess(*response);
  return response;
}

void TCRVioHttp::CheckTestConnectionResponse(TCRHttpWebResponse& response) {
  Byte reply[kTestReplyLength];
  const Integer n = ReadFull(response, reply, kTestReplyLength);
  Integer portId = 0, lease = 0;
  if (!ParseTestReply(reply, size_t(n), portId, lease))
    throw HttpException("Invalid HTTP script response on connection");
  FPortID = portId;
  FScriptNotificationTime = LeaseInterval(lease, FReceiveTimeout);
}

void TCRVioHttp::CheckThreadException() {
  std::exception_ptr pending;
  {
    std::lock_guard<std::mutex> lock(FExceptionLock);
    pending = std::exchange(FThreadException, nullptr);
  }
  if (pending) std::rethrow_exception(pending);
}

void TCRVioHttp::KeepThreadFailure() {
  std::exception_ptr captured = CaptureAsOwn();
  std::lock_guard<std::mutex> lock(FExceptionLock);
  // The first is the reason: a refused lease's close request may fail too.
  if (!FThreadException) FThreadException = captured;
}

bool TCRVioHttp::OnLeaseTimer() {
  std::lock_guard<std::mutex> lock(FTimerLock);
  return FTimerThread && FTimerThread->IsSelf();
}

void TCRVioHttp::ReStartNotification() { FPreviousTimeout = GetTickCount(); }

bool TCRVioHttp::OnScriptNotification() {
  if (FClosed) return false;
  try {
    ExecuteGetRequest(FUrl, ScriptCommands::scLease, false);
  } catch (...) {
    // A refused lease was kept as it closed the tunnel.
    if (!FClosed) KeepThreadFailure();
  }
  ReStartNotification();
  return true;
}

void TCRVioHttp::StartServerScript(THttpConnector& connector) {
  TCRHttpWebRequest& request = *FStartServerScriptRequest;
  auto release = [this] {
    std::lock_guard<std::mutex> lock(FConnectedLock);
    FIsConnected = true;
    FIsConnectedEvent.notify_all();
  };
  try {
    request.SetReadWriteTimeout(FConnectionTimeout);
    request.SetMethod(rmGET);
    request.OnConnected = [&connector, release](TCRHttpWebRequest* r) {
      release();
      if (connector.Aborted()) r->Abort();  // the abort came before the connection
    };
    request.GetResponse().reset();
  } catch (...) {
    release();
    try {
      request.Disconnect();
    } catch (...) {
    }
    throw;
  }
  release();
  request.Disconnect();
}

void TCRVioHttp::Connect() {
  TryConnect();
  FLastError.clear();
  FLastErrorCode = 0;
  const Int64 timeout = FConnectionTimeout;
  // 0: no limit, as for every transport time-out.
  const Int64 limit = timeout <= 0 ? -1 : std::min<Int64>(timeout * 1000, 2147483647);
  FStartServerScriptRequest->SetIPVersion(FIPVersion);
  bool connected = false;
  try {
    for (int attempt = 0; attempt < 3 && !connected; ++attempt) {
      {
        std::lock_guard<std::mutex> lock(FConnectedLock);
        FIsConnected = false;
      }
      const UInt64 start = GetTickCount64();
      auto connector =
          std::make_unique<THttpConnector>(*FStartServerScriptRequest, [this](THttpConnector& c) { StartServerScript(c); });
      {
        std::unique_lock<std::mutex> lock(FConnectedLock);
        FIsConnectedEvent.wait(lock, [this] { return FIsConnected; });
      }
      while (limit < 0 || Int64(GetTickCount64() - start) < limit) {
        try {
          std::unique_ptr<TCRHttpWebResponse> response = ExecuteGetRequest(FTestUrl, ScriptCommands::scTest, true);
          CheckTestConnectionResponse(*response);
          connected = true;
          break;
        } catch (...) {
        }
        if (connector->Finished()) {
          FLastError = FStartServerScriptRequest->GetLastError();
          if (FLastError.empty()) FLastError = connector->Error();
          break;
        }
        // Each test is a new TCP connection: give the script time to start.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
      connector.reset();
    }
  } catch (const std::exception& e) {
    FLastError = MessageOf(e);
    throw;
  }
  if (!connected) {
    if (FLastError.empty()) FLastError = "Cannot establish HTTP connection";
    throw HttpException(FLastError);
  }
  StopTimer();
  FClosed = false;
  ReStartNotification();
  std::lock_guard<std::mutex> lock(FTimerLock);
  FTimerThread = std::make_unique<TTimerThread>(FScriptNotificationTime, FPreviousTimeout,
                                                [this] { return OnScriptNotification(); });
}

// The timer may close the tunnel itself (a failed lease reply): it then only
// ends its loop, and the owner's next Close or the destructor joins it.
void TCRVioHttp::StopTimer() {
  std::unique_ptr<TTimerThread> timer;
  {
    std::lock_guard<std::mutex> lock(FTimerLock);
    if (FTimerThread && !FTimerThread->IsSelf()) timer = std::move(FTimerThread);
  }
  timer.reset();  // joins, outside the lock
}

void TCRVioHttp::Close() {
  // The timer closing the tunnel (a failed lease reply) leaves the read
  // response to the reader: a reader failing at the same moment holds that
  // response's lock while its own Close waits for the timer to end.
  const bool onTimer = OnLeaseTimer();
  auto dropReadResponse = [&] {
    if (onTimer) return;
    std::lock_guard<std::recursive_mutex> lock(FResponseLock);
    FLastReadResponse.reset();
  };
  if (FClosed.exchange(true)) {
    StopTimer();
    dropReadResponse();
    return;
  }
  try {
    ExecuteGetRequest(FUrl, ScriptCommands::scClose, false).reset();
  } catch (...) {
  }
  TCRVio::Close();
  // The owner's close drops a failure nobody took; the timer's own close
  // keeps the one it closed for.
  if (!onTimer) {
    std::lock_guard<std::mutex> lock(FExceptionLock);
    FThreadException = nullptr;
  }
  StopTimer();
  dropReadResponse();
}

void TCRVioHttp::FailAndClose(const String& message) {
  FLastError = message;
  try {
    Close();
  } catch (...) {
  }
}

bool TCRVioHttp::TakeErrorWhenClosed() {
  if (!FClosed) return false;
  // A lease failure may have closed the tunnel: its error is this call's.
  try {
    CheckThreadException();
  } catch (const std::exception& e) {
    FLastError = MessageOf(e);
  }
  return true;
}

Integer TCRVioHttp::WriteNoWait(const void* buffer, Integer offset, Integer count) {
  if (TakeErrorWhenClosed() || count <= 0) return 0;
  const Byte* p = static_cast<const Byte*>(buffer) + offset;
  Integer sent = 0;
  try {
    while (sent < count) {
      const Integer piece = std::min(count - sent, MaxWriteSize);
      FLastError.clear();
      CheckThreadException();
      std::unique_ptr<TCRHttpWebRequest> request = CreateRequest(FUrl, ScriptCommands::scWrite);
      request->SetMethod(rmPOST);
      request->SetContentLength(piece);
      request->GetRequestStream();
      request->Write(p, sent, piece);
      std::unique_ptr<TCRHttpWebResponse> response = request->GetResponse();
      CheckResponseSuccess(*response);
      ReStartNotification();
      sent += piece;
    }
  } catch (const std::exception& e) {
    // A write is never repeated: the script may have passed the bytes on.
    FailAndClose(MessageOf(e));
  }
  return sent;
}

Integer TCRVioHttp::ReadNoWait(void* buffer, Integer offset, Integer count) {
  if (TakeErrorWhenClosed() || count <= 0) return 0;
  FLastError.clear();
  String failure;
  {
    std::lock_guard<std::recursive_mutex> lock(FResponseLock);
    try {
      for (;;) {
        const bool held = FLastReadResponse != nullptr;
        if (!held) {
          FLastReadResponse = ExecuteGetRequest(FUrl, ScriptCommands::scRead, true);
          ReStartNotification();
        }
        const Integer n = FLastReadResponse->Read(buffer, offset, count);
        // The response is kept until its body ended: a reply in several
        // chunks (or closed by the server) is read over several calls.
        if (n <= 0 || FLastReadResponse->BodyEnded()) FLastReadResponse.reset();
        if (n > 0) {
          ReStartNotification();
          return n;
        }
        // A kept reply that ran dry: the next "r" belongs to this call.
        if (!held) return 0;
      }
    } catch (const std::exception& e) {
      FLastReadResponse.reset();
      failure = MessageOf(e);
    }
  }
  // A failed read closes the tunnel: another "r" would lose or reorder bytes.
  FailAndClose(failure);
  return 0;
}

bool TCRVioHttp::WaitForData(Integer timeout) {
  {
    std::lock_guard<std::recursive_mutex> lock(FResponseLock);
    if (FLastReadResponse) return true;
  }
  if (timeout == 0) return false;
  const UInt64 start = GetTickCount64();
  bool ready = false;
  while (!FClosed) {
    std::unique_ptr<TCRHttpWebResponse> response;
    try {
      std::unique_ptr<TCRHttpWebRequest> request = CreateRequest(FUrl, ScriptCommands::scSelect);
      request->SetMethod(rmGET);
      response = request->GetResponse();
    } catch (const std::exception&) {
    }
    if (response) {
      Byte flag[kFlagLength];
      if (ReadFull(*response, flag, kFlagLength) < kFlagLength)
        throw HttpException("Invalid script response. Failed to read success flag");
      if (IsScriptSuccess(flag)) {
        ready = true;
        break;
      }
    }
    if (timeout > 0 && GetTickCount64() - start >= UInt64(timeout) * 1000) break;
    // The script answers at once when nothing waits: do not hammer it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!FClosed) ReStartNotification();
  return ready;
}

}  // namespace varnoth
