/*
 * Implements the shared machinery of the byte stream and its option objects. Read serves bytes
 * from the read-ahead buffer FBuffer and refills it through the subclass's ReadNoWait. Write
 * retries WriteNoWait until done. BeginSend and BeginReceive hand a buffer to a TAsyncThread,
 * which runs Write or WaitForData on its own thread and then calls the callback; EndSend and
 * EndReceive collect the result. Close stops both threads before InternalClose, and only the first
 * caller runs the shutdown. Option copies go through Assign, which calls the source's AssignTo,
 * and TCRVioHandler forwards each operation to an I/O handler through the handle its Connect
 * answered.
 */
#include "net/CRVio.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "platform/SysUtils.h"
#include "provider/CRProps.h"

namespace varnoth {

String SocketErrorText(const char* step, Integer code) {
  char buf[256];
  // GNU strerror_r answers a pointer that need not be buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  // With step "connect" and code 111 the text ends "Socket Error Code: 111($6F)": the same code is
  // printed in decimal and then in hex.
  return Format("%s:\r\n%s.\r\nSocket Error Code: %d($%X)", step, text, code, code);
}

// TCRVioHandler::Connect calls this first, so a stream that was closed answers Connected again and
// starts with an empty read-ahead of ReadAheadSize (32768) bytes.
bool TCRVio::TryConnect() {
  FClosing = false;
  FBufferLen = 0;
  FBufferPos = 0;
  FBuffer.resize(size_t(ReadAheadSize));
  return false;
}

// ---- asynchronous threads -----------------------------------------------------------

// The worker of BeginSend or BeginReceive: waits for work, performs it (a send)
// or waits for data (a receive), and calls the completion callback.
class TAsyncThread {
 public:
  // No thread exists until the first Restart.
  TAsyncThread(TCRVio* vio, bool send) : FVio(vio), FSend(send) {}
  // A destructor running on the worker itself, for example from a callback that drops the stream,
  // cannot join its own thread, so it detaches instead.
  ~TAsyncThread() {
    Terminate();
    if (FThread.joinable()) {
      if (IsSelf())
        FThread.detach();
      else
        FThread.join();
    }
  }

  // Each call describes one job. FSignal stays set until Run consumes it, so a notify sent before
  // Run waits is not lost.
  void Restart(void* buffer, Integer offset, Integer size, TAsyncCallback callback) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FBuffer = static_cast<Byte*>(buffer);
      FOffset = offset;
      FSize = size;
      FCallback = std::move(callback);
      // Until the send finishes, Sent answers -1, so an early EndSend sees a count of zero or
      // less.
      FSent = -1;
      FSignal = true;
      // Started under the lock, which Run takes first: the thread can reach
      // IsSelf only after FThread holds its id.
      if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
    }
    FEvent.notify_one();
  }
  // Setting FSignal as well lets a waiting Run pass its predicate and leave at the FTerminated
  // check. A thread already blocked inside Write or WaitForData is not woken here.
  void Terminate() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FTerminated = true;
      FSignal = true;
    }
    FEvent.notify_one();
  }
  // FFinished set here makes the next BeginSend or BeginReceive replace this object rather than
  // restart it.
  void WaitFor() {
    if (FThread.joinable() && !IsSelf()) FThread.join();
    FFinished = true;
  }
  bool IsSelf() const { return FThread.get_id() == std::this_thread::get_id(); }
  bool Finished() const { return FFinished; }
  // Read under the lock because Terminate writes FTerminated from another thread.
  bool Terminated() {
    std::lock_guard<std::mutex> lock(FLock);
    return FTerminated;
  }
  Integer Sent() const { return FSent; }
  Byte* Buffer() const { return FBuffer; }
  Integer Offset() const { return FOffset; }
  Integer Size() const { return FSize; }

 private:
  void Run() {
    for (;;) {
      TAsyncCallback callback;
      {
        std::unique_lock<std::mutex> lock(FLock);
        FEvent.wait(lock, [this] { return FSignal; });
        FSignal = false;
        if (FTerminated) break;
        // The callback is copied under the lock, so a Restart that replaces FCallback does not
        // race with the call.
        callback = FCallback;
      }
      if (FSend) {
        // FSent is atomic because EndSend reads it from the caller's thread.
        FSent = FVio->Write(FBuffer, FOffset, FSize);
        // A failed send ends the thread; EndSend reports the stream's error.
        if (FSent != FSize && !FVio->LastError().empty()) break;
      } else {
        bool ready = false;
        try {
          // The receive worker only waits, with timeout -1; the bytes are read later by
          // EndReceive. An exception counts as not ready and ends the thread.
          ready = FVio->WaitForData(-1);
        } catch (const Exception&) {
        }
        if (!ready) break;  // the stream was closed under the wait
      }
      // Checked again after the blocking step, because Close may have terminated the thread while
      // it waited.
      if (!Terminated() && callback) callback();
    }
    // Set when the loop ends for any reason: termination, failed send or closed stream.
    FFinished = true;
  }

  TCRVio* FVio;
  const bool FSend;
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FEvent;
  bool FSignal = false;
  bool FTerminated = false;
  std::atomic<bool> FFinished{false};
  TAsyncCallback FCallback;
  Byte* FBuffer = nullptr;
  Integer FOffset = 0;
  Integer FSize = 0;
  std::atomic<Integer> FSent{-1};
};

TCRVio::TCRVio() = default;

TCRVio::~TCRVio() = default;

// True only when the calling thread is that worker.
static bool IsThread(const std::unique_ptr<TAsyncThread>& t) { return t && t->IsSelf(); }

void TCRVio::WaitForAsyncThreads() {
  // A worker never waits for itself or for its sibling, and a worker that has already finished is
  // skipped.
  if (FSendThread && !IsThread(FSendThread) && !IsThread(FReceiveThread) && !FSendThread->Finished())
    FSendThread->WaitFor();
  if (FReceiveThread && !IsThread(FReceiveThread) && !IsThread(FSendThread) && !FReceiveThread->Finished())
    FReceiveThread->WaitFor();
}

void TCRVio::Close() {
  // Fast path without the lock. The check is repeated under FEvClose, so only one caller performs
  // the shutdown while later callers just wait for the threads.
  if (FClosing) return WaitForAsyncThreads();
  {
    std::unique_lock<std::mutex> lock(FEvClose);
    if (FClosing) {
      lock.unlock();
      return WaitForAsyncThreads();
    }
    FClosing = true;
  }
  BeforeClosing();
  if (FSendThread) {
    FSendThread->Terminate();
    // Not waited for when Close runs on either worker, such as from a completion callback.
    if (!IsThread(FSendThread) && !IsThread(FReceiveThread)) FSendThread->WaitFor();
  }
  if (FReceiveThread) {
    FReceiveThread->Terminate();
    if (!IsThread(FReceiveThread) && !IsThread(FSendThread)) {
      InternalClose();  // wakes a receive thread blocked in WaitForData
      FReceiveThread->WaitFor();
    }
  }
  // Runs even with no receive thread or when called from a worker, so InternalClose may run twice
  // in one Close and overrides must accept a second call.
  InternalClose();
}

void TCRVio::BeginSend(const void* buffer, Integer offset, Integer size, TAsyncCallback callback) {
  // FBeginSend stays set until EndSend returns, which enforces one outstanding send.
  if (FBeginSend) throw EInOutError("Input/Output error");
  FBeginSend = true;
  // A finished worker's loop has ended and Restart would not start it again, so it is destroyed
  // and replaced.
  if (FSendThread && FSendThread->Finished()) FSendThread.reset();
  if (!FSendThread) FSendThread = std::make_unique<TAsyncThread>(this, true);
  // The cast only shares the slot type with receive; the send worker passes the buffer to Write,
  // which takes it as const.
  FSendThread->Restart(const_cast<void*>(buffer), offset, size, std::move(callback));
}

Integer TCRVio::EndSend() {
  if (!FBeginSend) throw EInOutError("Input/Output error");
  // EndSend does not wait for the worker; it reads whatever count has been published, which is -1
  // while the send is still running.
  const Integer n = FSendThread ? FSendThread->Sent() : 0;
  // Throws only when nothing was sent and the stream recorded an error. A short count without an
  // error is returned as it is.
  if (n <= 0 && !FLastError.empty()) throw SocketException(FLastError, FLastErrorCode);
  FBeginSend = false;
  return n;
}

void TCRVio::BeginReceive(void* buffer, Integer offset, Integer size, TAsyncCallback callback) {
  if (FBeginReceive) throw EInOutError("Input/Output error");
  FBeginReceive = true;
  if (FReceiveThread && FReceiveThread->Finished()) FReceiveThread.reset();
  if (!FReceiveThread) FReceiveThread = std::make_unique<TAsyncThread>(this, false);
  FReceiveThread->Restart(buffer, offset, size, std::move(callback));
}

// The worker has only signalled readiness. The bytes are read here with ReadNoWait into the buffer
// given to BeginReceive, so bytes already held in the read-ahead are not returned. For example,
// with Size 4096 and 100 bytes waiting, it answers 100.
Integer TCRVio::EndReceive() {
  if (!FBeginReceive) throw EInOutError("Input/Output error");
  Integer n = 0;
  if (FReceiveThread) {
    n = ReadNoWait(FReceiveThread->Buffer(), FReceiveThread->Offset(), FReceiveThread->Size());
    if (n <= 0) {
      // When nothing could be read, the worker is stopped so it does not wait again.
      FReceiveThread->Terminate();
      if (!FLastError.empty()) throw SocketException(FLastError, FLastErrorCode);
    }
  }
  FBeginReceive = false;
  return n;
}

void TCRVio::CloseQuietly() noexcept {
  try {
    // Close is virtual, so a call from a subclass destructor reaches that subclass's override.
    Close();
  } catch (...) {
  }
}

// Read works in three stages: the read-ahead first, then one large refill for small requests, then
// direct reads into dest. For example, a 500-byte request with an empty buffer refills up to 32768
// bytes. If 1200 arrive, it copies 500 and keeps 700. If only 300 arrive, it copies them and then
// reads the remaining 200 straight into dest.
Integer TCRVio::Read(void* buffer, Integer offset, Integer count) {
  auto* dest = static_cast<Byte*>(buffer);
  Integer rest = count;
  Integer total = 0;
  auto fromReadAhead = [&] {
    const Integer n = std::min(FBufferLen - FBufferPos, rest);
    if (n > 0) {
      std::memcpy(dest + offset, FBuffer.data() + FBufferPos, size_t(n));
      offset += n;
      total += n;
      FBufferPos += n;
      rest -= n;
    }
    // Resetting both positions once the buffer is drained makes each refill start at index 0,
    // which the Assert below relies on.
    if (FBufferPos >= FBufferLen) FBufferPos = FBufferLen = 0;
  };
  fromReadAhead();
  if (rest <= 0) return total;
  Assert(FBufferPos == 0, "Read-ahead buffer not drained");
  // Requests of 2048 bytes or more bypass the read-ahead entirely.
  if (rest < ReadAheadThreshold) {
    if (FBuffer.size() < size_t(ReadAheadSize)) FBuffer.resize(size_t(ReadAheadSize));
    FBufferLen = ReadNoWait(FBuffer.data(), 0, ReadAheadSize);
    if (FBufferLen < 0) FBufferLen = 0;
    // A refill that failed with an error code returns what was already copied. A zero result
    // without an error falls through to the direct loop.
    if (FBufferLen == 0 && FLastErrorCode != 0) return total;
    fromReadAhead();
  }
  while (rest > 0) {
    const Integer n = ReadNoWait(dest, offset, rest);
    // A result of zero or less ends the loop, leaving a short total whose cause is in LastError.
    if (n <= 0) break;
    offset += n;
    total += n;
    rest -= n;
  }
  return total;
}

// Never refills the read-ahead; held bytes are served first and without a receive.
Integer TCRVio::ReadAvailable(void* buffer, Integer offset, Integer count) {
  if (FBufferPos < FBufferLen) {
    const Integer n = std::min(FBufferLen - FBufferPos, count);
    std::memcpy(static_cast<Byte*>(buffer) + offset, FBuffer.data() + FBufferPos, size_t(n));
    FBufferPos += n;
    if (FBufferPos >= FBufferLen) FBufferPos = FBufferLen = 0;
    return n;
  }
  const Integer n = ReadNoWait(buffer, offset, count);
  return n > 0 ? n : 0;
}

Integer TCRVio::Write(const void* buffer, Integer offset, Integer count) {
  // The counter allows three consecutive calls with no progress, 10 ms apart, and resets after any
  // progress. For example, for 1000 bytes, if 600 are sent and then three calls return 0 with no
  // error code, Write answers 600.
  Integer attempts = 3;
  Integer total = 0;
  while (count > 0) {
    const Integer n = WriteNoWait(buffer, offset, count);
    if (n > 0) {
      offset += n;
      count -= n;
      total += n;
      attempts = 3;
      continue;
    }
    // An error code ends the loop at once, with no retry.
    if (FLastErrorCode != 0) break;
    if (--attempts == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return total;
}

// Subclasses used with BeginReceive must override this, because the receive worker depends on it.
bool TCRVio::WaitForData(Integer) {
  Assert(false, "WaitForData is not supported by this stream");
  return false;
}

// ---- options --------------------------------------------------------------------

void TCROptions::AssignTo(TCROptions& dest) const {
  // Reached whenever the class names differ.
  throw EConvertError(Format("Cannot assign a %s to a %s", ClassName(), dest.ClassName()));
}

template <class T>
static T* SameClass(TCROptions& dest, const TCROptions& source) {
  // Both the class names and the cast must match, so a subclass that reports its own ClassName is
  // refused even when dynamic_cast would succeed.
  return std::strcmp(dest.ClassName(), source.ClassName()) == 0 ? dynamic_cast<T*>(&dest) : nullptr;
}

void TProxyOptions::AssignTo(TCROptions& dest) const {
  auto* d = SameClass<TProxyOptions>(dest, *this);
  if (!d) return TCROptions::AssignTo(dest);
  d->Hostname = Hostname;
  d->Port = Port;
  d->Username = Username;
  d->Password = Password;
}

void THttpOptions::AssignTo(TCROptions& dest) const {
  auto* d = SameClass<THttpOptions>(dest, *this);
  if (!d) return TCROptions::AssignTo(dest);
  d->Enabled = Enabled;
  d->Url = Url;
  d->Username = Username;
  d->Password = Password;
  // The nested proxy options go through the same class check.
  d->FProxyOptions.Assign(FProxyOptions);
}

bool THttpOptions::Equals(const THttpOptions* other) const {
  // A null pointer is never equal.
  if (!other) return false;
  const TProxyOptions& a = FProxyOptions;
  const TProxyOptions& b = other->FProxyOptions;
  return Url == other->Url && Username == other->Username && Password == other->Password &&
         a.Hostname == b.Hostname && a.Port == b.Port && a.Username == b.Username && a.Password == b.Password;
}

// ---- the same options by property code ----

void THttpOptions::SetOption(Integer Prop, const Variant& Value) {
  switch (Prop) {
    case prUseHttp: Enabled = VarToBool(Value); break;
    case prHttpUrl: Url = VarToStr(Value); break;
    case prHttpUsername: Username = VarToStr(Value); break;
    case prHttpPassword: Password = VarToStr(Value); break;
    case prProxyHostname: FProxyOptions.Hostname = VarToStr(Value); break;
    case prProxyPort: FProxyOptions.Port = VarToInteger(Value); break;
    case prProxyUsername: FProxyOptions.Username = VarToStr(Value); break;
    case prProxyPassword: FProxyOptions.Password = VarToStr(Value); break;
    // An unknown code fails the assertion and changes nothing.
    default: Assert(false, IntToStr(Prop));
  }
}

Variant THttpOptions::GetOption(Integer Prop) const {
  switch (Prop) {
    case prUseHttp: return Enabled;
    case prHttpUrl: return Url;
    case prHttpUsername: return Username;
    case prHttpPassword: return Password;
    case prProxyHostname: return FProxyOptions.Hostname;
    case prProxyPort: return FProxyOptions.Port;
    case prProxyUsername: return FProxyOptions.Username;
    case prProxyPassword: return FProxyOptions.Password;
    default: Assert(false, IntToStr(Prop)); return {};
  }
}

void THttpOptions::Assign(const ICRHttpOptions& Source) {
  if (const auto* same = dynamic_cast<const THttpOptions*>(&Source)) return TCROptions::Assign(static_cast<const TCROptions&>(*same));
  // A foreign source is copied code by code. This relies on prUseHttp..prProxyPassword being
  // contiguous, with each code handled by SetOption.
  for (Integer p = prUseHttp; p <= prProxyPassword; ++p) SetOption(p, Source.GetOption(p));
}

bool THttpOptions::Equals(const ICRHttpOptions& Other) const {
  if (const auto* same = dynamic_cast<const THttpOptions*>(&Other)) return Equals(same);
  // Enabled is not part of the key.
  for (Integer p = prHttpUrl; p <= prProxyPassword; ++p)
    if (!VarSameValue(GetOption(p), Other.GetOption(p))) return false;
  return true;
}

void TSSLOptions::SetOption(Integer Prop, const Variant& Value) {
  switch (Prop) {
    case prUseSSL: Enabled = VarToBool(Value); break;
    case prSSLCA: CA = VarToStr(Value); break;
    case prSSLCert: Cert = VarToStr(Value); break;
    case prSSLKey: Key = VarToStr(Value); break;
    case prSSLCipher: Cipher = VarToStr(Value); break;
    default: Assert(false, IntToStr(Prop));
  }
}

Variant TSSLOptions::GetOption(Integer Prop) const {
  switch (Prop) {
    case prUseSSL: return Enabled;
    case prSSLCA: return CA;
    case prSSLCert: return Cert;
    case prSSLKey: return Key;
    case prSSLCipher: return Cipher;
    default: Assert(false, IntToStr(Prop)); return {};
  }
}

void TSSLOptions::Assign(const ICRSSLOptions& Source) {
  if (const auto* same = dynamic_cast<const TSSLOptions*>(&Source)) return TCROptions::Assign(static_cast<const TCROptions&>(*same));
  // The copy relies on prUseSSL..prSSLCipher being contiguous and each code being handled by the
  // switch.
  for (Integer p = prUseSSL; p <= prSSLCipher; ++p) SetOption(p, Source.GetOption(p));
}

void TSSLOptions::AssignTo(TCROptions& dest) const {
  auto* d = SameClass<TSSLOptions>(dest, *this);
  if (!d) return TCROptions::AssignTo(dest);
  d->Enabled = Enabled;
  d->CA = CA;
  d->Cert = Cert;
  d->Key = Key;
  d->Cipher = Cipher;
}

void TSSHOptions::AssignTo(TCROptions& dest) const {
  auto* d = SameClass<TSSHOptions>(dest, *this);
  if (!d) return TCROptions::AssignTo(dest);
  d->Enabled = Enabled;
  d->Hostname = Hostname;
  d->Port = Port;
  d->Username = Username;
  d->Password = Password;
  d->ClientKey = ClientKey;
  d->ServerKey = ServerKey;
  d->Path = Path;
}

// ---- I/O handler --------------------------------------------------------------------

static void NotOverridden() { Assert(false, "Not overriden in an inherited class"); }

void TCRIOHandler::Disconnect(TObject*) { NotOverridden(); }
// The comma form still returns a default if the assertion does not stop execution.
Integer TCRIOHandler::ReadNoWait(TObject*, void*, Integer, Integer) { return NotOverridden(), 0; }
Integer TCRIOHandler::Read(TObject*, void*, Integer, Integer) { return NotOverridden(), 0; }
Integer TCRIOHandler::Write(TObject*, const void*, Integer, Integer) { return NotOverridden(), 0; }
bool TCRIOHandler::WaitForData(TObject*, Integer) { return NotOverridden(), false; }
Integer TCRIOHandler::GetTimeout(TObject*) { return NotOverridden(), 0; }
void TCRIOHandler::SetTimeout(TObject*, Integer) { NotOverridden(); }

TCRVioHandler::TCRVioHandler(const String& hostname, Integer port, TCRIOHandler* ioHandler,
                             const THttpOptions* httpOptions, const TSSLOptions* sslOptions,
                             const TSSHOptions* sshOptions, TIPVersion ipVersion)
    : FIOHandler(ioHandler), Fhostname(hostname), Fport(port), FIPVersion(ipVersion) {
  Assert(ioHandler != nullptr, "An I/O handler is required");
  // Options are copied, so the caller's objects may change afterwards. A null pointer leaves the
  // defaults in place.
  if (httpOptions) FHttpOptions.Assign(*httpOptions);
  if (sslOptions) FSSLOptions.Assign(*sslOptions);
  if (sshOptions) FSSHOptions.Assign(*sshOptions);
}

void TCRVioHandler::Connect() {
  // TryConnect resets the base bookkeeping before the handle opens.
  TryConnect();
  Assert(FHandle == nullptr, "The handler connection is already open");
  FHandle = FIOHandler->Connect(Fhostname, Fport, &FHttpOptions, &FSSLOptions, &FSSHOptions);
  // A timeout set before connecting was cached in FTimeout and is applied now that a handle
  // exists.
  if (FTimeout > 0) FIOHandler->SetTimeout(FHandle, FTimeout);
}

void TCRVioHandler::Close() {
  if (!FHandle) return;
  TObject* handle = FHandle;
  // Clearing the handle before Disconnect makes a second or reentrant Close return at once, and
  // makes the forwarding methods answer 0 or false.
  FHandle = nullptr;
  FIOHandler->Disconnect(handle);
}

Integer TCRVioHandler::GetTimeout() { return FHandle ? FIOHandler->GetTimeout(FHandle) : FTimeout; }

// With no handle the value is cached and applied on Connect.
void TCRVioHandler::SetTimeout(Integer value) {
  if (FHandle)
    FIOHandler->SetTimeout(FHandle, value);
  else
    FTimeout = value;
}

Integer TCRVioHandler::ReadNoWait(void* buffer, Integer offset, Integer count) {
  // With no handle this answers 0, which ends the base Read loop.
  return FHandle ? FIOHandler->ReadNoWait(FHandle, buffer, offset, count) : 0;
}

// Write is overridden to go straight to the handler, so the base retry loop never calls this.
Integer TCRVioHandler::WriteNoWait(const void*, Integer, Integer) {
  Assert(false, "Not implemented");
  return 0;
}

Integer TCRVioHandler::Read(void* buffer, Integer offset, Integer count) {
  // Adds the base read-ahead on top of the handler's ReadNoWait; the handler's own Read is not
  // used.
  return FHandle ? TCRVio::Read(buffer, offset, count) : 0;
}

Integer TCRVioHandler::Write(const void* buffer, Integer offset, Integer count) {
  return FHandle ? FIOHandler->Write(FHandle, buffer, offset, count) : 0;
}

bool TCRVioHandler::WaitForData(Integer timeout) {
  return FHandle ? FIOHandler->WaitForData(FHandle, timeout) : false;
}

void TCRVioHandler::SetIsSecure(bool value) {
  // Ignored before connecting; unlike the timeout, this value is not cached.
  if (FHandle) FIOHandler->SetIsSecure(FHandle, value);
}

bool TCRVioHandler::GetIsSecure() { return FHandle ? FIOHandler->GetIsSecure(FHandle) : false; }

}  // namespace varnoth
