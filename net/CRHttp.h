// The library's own small HTTP/1.1 client, built for the HTTP tunnel: value
// types and text helpers (URL, version, dates, status table), the response
// that parses a head and serves its body piece by piece, the connection both
// halves share, and the request that drives one exchange.
//
// Ownership: the caller owns a response; request, response and the keep-alive
// pool share the connection through its intrusive reference count, and the
// last owner disconnects it. Head lines are bounded (kMaxHttpLine, kMaxHttpHead) and no
// buffer is ever sized by a length read from the wire.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "net/CRVio.h"
#include "platform/DateTime.h"
#include "platform/Interfaces.h"
#include "platform/Exceptions.h"
#include "platform/Persistent.h"
#include "platform/SequentialStream.h"
#include "platform/Types.h"

namespace varnoth {

class TCRTcpConnectionPool;  // net/CRHttpPool.h

// Every HTTP-level error of the client and the tunnel.
VARNOTH_EXCEPTION(HttpException, Exception);

// ---- message primitives ---------------------------------------------------------

enum TCRRequestMethod : Byte { rmGET = 0, rmHEAD, rmOPTIONS, rmPOST, rmPUT, rmDELETE, rmTRACE, rmCONNECT };
extern const char* const SRequestMethod[8];
// OPTIONS through TRACE carry a body.
inline bool MethodHasBody(TCRRequestMethod m) { return m >= rmOPTIONS && m <= rmTRACE; }

enum TCRRequestCacheLevel : Byte { clDefault = 0, clNoCacheNoStore = 1, clReload = 2 };

class TCRVersion : public TPersistent {
 public:
  TCRVersion() = default;
  TCRVersion(Integer major, Integer minor, Integer build = -1, Integer revision = -1)
      : FMajor(major), FMinor(minor), FBuild(build), FRevision(revision) {}
  Integer Major() const { return FMajor; }
  Integer Minor() const { return FMinor; }
  Integer Build() const { return FBuild; }
  Integer Revision() const { return FRevision; }
  String ToString() const;
  // Two to four decimal numbers joined by dots; else EConvertError "Invalid version format".
  void Parse(const String& text);
  bool IsEqual(const TCRVersion& other) const;

 protected:
  void AssignTo(TPersistent* dest) const override;

 private:
  Integer FMajor = 0, FMinor = 0, FBuild = -1, FRevision = -1;
};

class TCRNetworkCredential : public TPersistent {
 public:
  TCRNetworkCredential() = default;
  TCRNetworkCredential(String userName, String password, String domain = {})
      : FDomain(std::move(domain)), FPassword(std::move(password)), FUserName(std::move(userName)) {}
  const String& Domain() const { return FDomain; }
  const String& Password() const { return FPassword; }
  const String& UserName() const { return FUserName; }
  void SetDomain(const String& v) { FDomain = v; }
  void SetPassword(const String& v) { FPassword = v; }
  void SetUserName(const String& v) { FUserName = v; }

 protected:
  void AssignTo(TPersistent* dest) const override;

 private:
  String FDomain, FPassword, FUserName;
};

class TCRWebProxy : public TPersistent {
 public:
  const String& Address() const { return FAddress; }
  void SetAddress(const String& v) { FAddress = v; }
  Integer Port() const { return FPort; }
  void SetPort(Integer v) { FPort = v; }
  TCRNetworkCredential& Credentials() { return FCredentials; }
  const TCRNetworkCredential& Credentials() const { return FCredentials; }
  void SetCredentials(const TCRNetworkCredential& v) { FCredentials.Assign(&v); }

 protected:
  void AssignTo(TPersistent* dest) const override;

 private:
  String FAddress;  // empty: no proxy
  Integer FPort = 8080;
  TCRNetworkCredential FCredentials;
};

class TCRRequestCachePolicy : public TPersistent {
 public:
  explicit TCRRequestCachePolicy(TCRRequestCacheLevel level = clDefault) : FLevel(level) {}
  TCRRequestCacheLevel Level() const { return FLevel; }

 protected:
  void AssignTo(TPersistent* dest) const override;

 private:
  TCRRequestCacheLevel FLevel;
};

enum TCRHttpStatusCode : Byte {
  scAccepted, scAmbiguous, scBadGateway, scBadRequest, scConflict, scContinue, scCreated,
  scExpectationFailed, scForbidden, scFound, scGatewayTimeout, scGone, scHttpVersionNotSupported,
  scInternalServerError, scLengthRequired, scMethodNotAllowed, scMoved, scMovedPermanently,
  scMultipleChoices, scNoContent, scNonAuthoritativeInformation, scNotAcceptable, scNotFound,
  scNotImplemented, scNotModified, scOK, scPartialContent, scPaymentRequired, scPreconditionFailed,
  scProxyAuthenticationRequired, scRedirect, scRedirectKeepVerb, scRedirectMethod,
  scRequestedRangeNotSatisfiable, scRequestEntityTooLarge, scRequestTimeout, scRequestUriTooLong,
  scResetContent, scSeeOther, scServiceUnavailable, scSwitchingProtocols, scTemporaryRedirect,
  scUnauthorized, scUnsupportedMediaType, scUnused, scUpgradeRequired, scUseProxy, scUnknown
};
inline constexpr int kHttpStatusCodeCount = 48;
extern const Integer Http_Status_Code[kHttpStatusCodeCount];
// The first enumeration value whose number is `code`; scUnknown when none.
TCRHttpStatusCode ConvertToStatusCode(Integer code);

// The port text of a scheme ("https:" -> "443"); "80" for an empty or unknown one.
String DefaultPort(const String& scheme);

struct TCRUrlParts {
  String Scheme, User, Password, NetworkLocation, Port, Path, Resource, Parameters, Query, Fragment;
};
// Splits a URL; never fails. Scheme keeps its colon, Port its leading colon,
// Query its "?", Parameters its ";", Fragment its "#". A bracketed IPv6
// literal ("[::1]:8080") keeps its colons in NetworkLocation.
TCRUrlParts ParseURL(const String& url);

// "Sun, 06 Nov 1994 08:49:37 GMT" of the date-time as it is (no UTC conversion).
String DateTimeToHttpStr(TDateTime value);
// RFC 1123, RFC 850 or asctime. EConvertError "Invalid date format" for a
// wrong length or a non-digit where a digit belongs; the platform's date
// errors for an impossible date.
TDateTime HttpStrToDateTime(const String& text);
String NthWord(const String& text, const String& delimiter, Integer n);
// 1..12 for "Jan".."Dec" (any case), 0 otherwise.
Integer GetMonthByName(const String& name);

// Head bounds: a longer line or head is "Protocol error: message is invalid".
inline constexpr Integer kMaxHttpLine = 64 * 1024;
inline constexpr Integer kMaxHttpHead = 1024 * 1024;
// A redirect chain longer than this fails with HttpException.
inline constexpr Integer kMaxHttpRedirects = 20;

// ---- header collections -------------------------------------------------------------

// Unsorted name/value list: names repeat and keep their order; lookups ignore
// case and find the first.
class TCRWebHeaderCollection {
 public:
  virtual ~TCRWebHeaderCollection() = default;
  Integer Count() const { return Integer(FItems.size()); }
  const String& Names(Integer i) const { return FItems[size_t(i)].first; }
  const String& ValueFromIndex(Integer i) const { return FItems[size_t(i)].second; }
  // Index of the first item of that name, -1 when none.
  Integer IndexOfName(const String& name) const;
  // Value of the first item of that name, empty when none.
  String Values(const String& name) const;
  void Add(const String& name, const String& value);
  void Clear() { FItems.clear(); }
  // Every item as "name: value\r\n" in list order.
  virtual String ToString() const;

 protected:
  // Insert hook: raises to refuse a name.
  virtual void CheckNewValue(const String&) {}
  std::vector<std::pair<String, String>> FItems;
};

class TCRHttpWebResponse;
class TCRWebResponseHeaderCollection : public TCRWebHeaderCollection {
 public:
  explicit TCRWebResponseHeaderCollection(TCRHttpWebResponse* owner) : FOwner(owner) {}

 protected:
  TCRHttpWebResponse* FOwner;
};

class TCRHttpWebRequest;
class TCRWebRequestHeaderCollection : public TCRWebHeaderCollection {
 public:
  explicit TCRWebRequestHeaderCollection(TCRHttpWebRequest* owner) : FOwner(owner) {}
  // The request's header block in its fixed order, then the extra headers.
  String ToString() const override;

 protected:
  // Exception "The '%s' header must be modified using the appropriate property or method".
  void CheckNewValue(const String& name) override;
  TCRHttpWebRequest* FOwner;
};

// ---- connection -------------------------------------------------------------------

// A counted reference to an interface: copies add a reference, the last one
// gone releases the object.
template <class T>
class TIntfPtr {
 public:
  TIntfPtr() = default;
  TIntfPtr(std::nullptr_t) {}
  // Takes a reference of its own.
  explicit TIntfPtr(T* p) : FPtr(p) {
    if (FPtr) FPtr->_AddRef();
  }
  // Takes over a reference that the caller already holds.
  static TIntfPtr Adopt(T* p) {
    TIntfPtr r;
    r.FPtr = p;
    return r;
  }
  TIntfPtr(const TIntfPtr& o) : TIntfPtr(o.FPtr) {}
  TIntfPtr(TIntfPtr&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  TIntfPtr& operator=(TIntfPtr o) noexcept {
    std::swap(FPtr, o.FPtr);
    return *this;
  }
  ~TIntfPtr() { reset(); }
  void reset() noexcept {
    if (T* p = std::exchange(FPtr, nullptr)) p->_Release();
  }
  T* get() const noexcept { return FPtr; }
  T* operator->() const noexcept { return FPtr; }
  T& operator*() const noexcept { return *FPtr; }
  explicit operator bool() const noexcept { return FPtr != nullptr; }

 private:
  T* FPtr = nullptr;
};

class TCRIOHandler;

class ICRTcpConnection : public IInterface {
 public:
  // Creates the transport: through the I/O handler when secure and one is set,
  // TLS when secure without one, plain TCP otherwise. A second call raises.
  virtual void CreateVio(const String& hostname, Integer port, TIPVersion ipVersion, bool isSecure,
                         Integer timeout) = 0;
  virtual void Connect() = 0;
  // Closes the transport under the lock; callable from any thread.
  virtual void Abort() = 0;
  virtual void Disconnect() = 0;
  virtual void TryReturnToPool() = 0;
  virtual String GetLastError() = 0;
  virtual TCRVio* Vio() = 0;
  virtual bool CheckIsValid() = 0;

  virtual Cardinal ConnectionTime() const = 0;
  virtual void SetConnectionTime(Cardinal value) = 0;
  virtual Integer PoolVersion() const = 0;
  virtual void SetPoolVersion(Integer value) = 0;
  virtual TCRTcpConnectionPool* Pool() const = 0;
  virtual void SetPool(TCRTcpConnectionPool* value) = 0;
  virtual bool IsValid() const = 0;
  virtual void SetIsValid(bool value) = 0;
  virtual TCRIOHandler* IOHandler() const = 0;
  virtual void SetIOHandler(TCRIOHandler* value) = 0;
  virtual const TSSLOptions* SSLOptions() const = 0;
  virtual void SetSSLOptions(const TSSLOptions* value) = 0;
};
using ICRTcpConnectionPtr = TIntfPtr<ICRTcpConnection>;

// Created with count 0: the first holder's reference owns it.
class TCRTcpConnection : public ICRTcpConnection {
 public:
  TCRTcpConnection() = default;

  Integer _AddRef() noexcept override { return ++FRefCount; }
  Integer _Release() noexcept override;

  void CreateVio(const String& hostname, Integer port, TIPVersion ipVersion, bool isSecure,
                 Integer timeout) override;
  void Connect() override;
  void Abort() override;
  void Disconnect() override;
  void TryReturnToPool() override;
  String GetLastError() override;
  TCRVio* Vio() override { return FVio.get(); }
  bool CheckIsValid() override;

  Cardinal ConnectionTime() const override { return FConnectionTime; }
  void SetConnectionTime(Cardinal value) override { FConnectionTime = value; }
  Integer PoolVersion() const override { return FPoolVersion; }
  void SetPoolVersion(Integer value) override { FPoolVersion = value; }
  TCRTcpConnectionPool* Pool() const override { return FPool; }
  void SetPool(TCRTcpConnectionPool* value) override { FPool = value; }
  bool IsValid() const override { return FIsValid; }
  void SetIsValid(bool value) override { FIsValid = value; }
  TCRIOHandler* IOHandler() const override { return FIOHandler; }
  void SetIOHandler(TCRIOHandler* value) override { FIOHandler = value; }
  const TSSLOptions* SSLOptions() const override { return FSSLOptions; }
  void SetSSLOptions(const TSSLOptions* value) override { FSSLOptions = value; }

 protected:
  std::unique_ptr<TCRVio> FVio;
  std::recursive_mutex FLock;
  String FLastError;
  TCRIOHandler* FIOHandler = nullptr;        // borrowed
  const TSSLOptions* FSSLOptions = nullptr;  // borrowed
  String FHostname;                          // for SNI
  bool FIsSecure = false;
  Cardinal FConnectionTime = 0;
  Integer FPoolVersion = 0;
  TCRTcpConnectionPool* FPool = nullptr;
  bool FIsValid = true;

  // Disconnects; never throws.
  ~TCRTcpConnection() override;

 private:
  std::atomic<Integer> FRefCount{0};
};

// ---- response -----------------------------------------------------------------------

// Parses a status line and headers, then serves the body (Content-Length,
// close-delimited or chunked), at most one chunk per read.
class TCRHttpWebResponse : public ISequentialStream {
 public:
  static constexpr Integer BUF_SIZE = 32768;

  explicit TCRHttpWebResponse(ICRTcpConnectionPtr connection = nullptr);
  // Drains the rest of the body (bounded by the transport's time-out), gives a
  // pooled connection back when its body ended, and drops the connection.
  virtual ~TCRHttpWebResponse();
  TCRHttpWebResponse(const TCRHttpWebResponse&) = delete;
  TCRHttpWebResponse& operator=(const TCRHttpWebResponse&) = delete;

  ISequentialStream* GetResponseStream() { return this; }
  HRESULT Read(void* pv, Cardinal cb, Cardinal* pcbRead) override;
  HRESULT Write(const void* pv, Cardinal cb, Cardinal* pcbWritten) override;
  Integer Read(void* buffer, Integer offset, Integer count) { return InternalRead(buffer, offset, count); }
  String ReadAsString();
  // Exception "Header name is not found" when absent.
  String GetResponseHeader(const String& name) const;
  bool WaitForData(Integer timeout);
  void Abort();
  // Reads and discards the whole rest of the body.
  void SkipAll();
  // True once the body has been read to its end.
  bool BodyEnded() const { return FBodyEnded; }
  // Whether any byte of the head arrived (a kept-alive connection the server
  // closed meanwhile sends none).
  bool HeadStarted() const { return FHeadStarted; }

  // The status line and headers; called once by the request.
  void RetrieveHeaders();

  String ContentEncoding() const { return FHeaders.Values("Content-Encoding"); }
  String ContentType() const { return FHeaders.Values("Content-Type"); }
  String Server() const { return FHeaders.Values("Server"); }
  TDateTime LastModified() const;
  Int64 ContentLength() const { return FContentLength; }
  const String& Cookies() const { return FCookies; }
  const TCRWebResponseHeaderCollection& Headers() const { return FHeaders; }
  TCRRequestMethod Method() const { return FMethod; }
  void SetMethod(TCRRequestMethod m) { FMethod = m; }
  const TCRVersion& ProtocolVersion() const { return FProtocolVersion; }
  TCRHttpStatusCode StatusCode() const { return ConvertToStatusCode(FStatusCode); }
  Integer StatusCodeValue() const { return FStatusCode; }
  void SetStatusCodeValue(Integer v) { FStatusCode = v; }
  const String& StatusDescription() const { return FStatusDescription; }
  const String& Location() const { return FLocation; }

  const ICRTcpConnectionPtr& TcpConnection() const { return FTcpConnection; }
  void SetTcpConnection(ICRTcpConnectionPtr c) { FTcpConnection = std::move(c); }

 protected:
  String ReadLine();
  Integer ReadChunk(void* buffer, Integer offset, Integer count);
  Integer InternalRead(void* buffer, Integer offset, Integer count);
  TCRVio* CurrentVio() const { return FTcpConnection ? FTcpConnection->Vio() : nullptr; }
  [[noreturn]] void RaiseReadError(TCRVio* vio);
  void FillBuffer(TCRVio* vio);

  String FCookies;
  TCRWebResponseHeaderCollection FHeaders{this};
  TCRRequestMethod FMethod = rmGET;
  TCRVersion FProtocolVersion;
  String FLocation;
  Integer FStatusCode = 0;
  String FStatusDescription;
  Int64 FContentLength = -1;  // chunked: the sum of the chunk sizes so far
  Int64 FContentRead = 0;
  bool FChunked = false;
  bool FBodyEnded = false;
  bool FHeadDone = false;
  bool FHeadStarted = false;
  Integer FHeadBytes = 0;  // bytes of the head (or trailer) read so far
  TBytes FBuffer;
  Integer FReadPos = 0, FWritePos = 0;
  Integer FScanPos = 0;  // where the CR LF scan resumes
  TBytes FTmpBuf;
  ICRTcpConnectionPtr FTcpConnection;
};

// ---- request ------------------------------------------------------------------------

using THttpRequestEvent = std::function<void(TCRHttpWebRequest* sender)>;

class TCRHttpWebRequest : public ISequentialStream {
 public:
  explicit TCRHttpWebRequest(const String& url);
  virtual ~TCRHttpWebRequest();
  TCRHttpWebRequest(const TCRHttpWebRequest&) = delete;
  TCRHttpWebRequest& operator=(const TCRHttpWebRequest&) = delete;

  // The body stream; empties the body. Refused for GET and HEAD.
  ISequentialStream* GetRequestStream();
  HRESULT Read(void* pv, Cardinal cb, Cardinal* pcbRead) override;
  HRESULT Write(const void* pv, Cardinal cb, Cardinal* pcbWritten) override;
  Integer Write(const void* buffer, Integer offset, Integer count);
  void WriteBuf(const TBytes& bytes);

  // Connects, sends, follows redirects and retries gateway errors; the
  // caller owns the answer.
  std::unique_ptr<TCRHttpWebResponse> GetResponse();
  void Abort();
  void Disconnect();
  String GetLastError();

  // ---- properties ----
  const String& Accept() const { return FAccept; }
  void SetAccept(const String& v) { FAccept = v; }
  const TCRRequestCachePolicy& CachePolicy() const { return FCachePolicy; }
  void SetCachePolicy(const TCRRequestCachePolicy& v) { FCachePolicy.Assign(&v); }
  const String& Connection() const { return FConnection; }
  void SetConnection(const String& v) { FConnection = v; }
  Int64 ContentLength() const { return FContentLength; }
  void SetContentLength(Int64 v) { FContentLength = v; }
  const String& ContentType() const { return FContentType; }
  void SetContentType(const String& v) { FContentType = v; }
  const String& Cookies() const { return FCookies; }
  void SetCookies(const String& v) { FCookies = v; }
  TCRNetworkCredential& Credentials() { return FCredentials; }
  const TCRNetworkCredential& Credentials() const { return FCredentials; }
  void SetCredentials(const TCRNetworkCredential& v) { FCredentials.Assign(&v); }
  TDateTime Date() const { return FDate; }
  void SetDate(TDateTime v) { FDate = v; }
  const String& Expect() const { return FExpect; }
  void SetExpect(const String& v) { FExpect = v; }
  const String& From() const { return FFrom; }
  void SetFrom(const String& v) { FFrom = v; }
  TCRWebRequestHeaderCollection& Headers() { return FHeaders; }
  const TCRWebRequestHeaderCollection& Headers() const { return FHeaders; }
  const String& Host() const { return FHost; }
  void SetHost(const String& v) { FHost = v; }
  TDateTime IfModifiedSince() const { return FIfModifiedSince; }
  void SetIfModifiedSince(TDateTime v) { FIfModifiedSince = v; }
  bool KeepAlive() const { return FKeepAlive; }
  void SetKeepAlive(bool v) { FKeepAlive = v; }
  // Whether a 502-504 answer sends the request again (the default). A request
  // whose body went out is never sent again: the gateway may have passed it
  // on. A caller whose bodiless request must not run twice turns this off.
  bool RepeatOnGatewayError() const { return FRepeatOnGatewayError; }
  void SetRepeatOnGatewayError(bool v) { FRepeatOnGatewayError = v; }
  TCRRequestMethod Method() const { return FMethod; }
  void SetMethod(TCRRequestMethod v) { FMethod = v; }
  const TCRVersion& ProtocolVersion() const { return FProtocolVersion; }
  void SetProtocolVersion(const TCRVersion& v) { FProtocolVersion.Assign(&v); }
  TCRWebProxy& Proxy() { return FProxy; }
  const TCRWebProxy& Proxy() const { return FProxy; }
  void SetProxy(const TCRWebProxy& v) { FProxy.Assign(&v); }
  Integer ReadWriteTimeout() const { return FReadWriteTimeout; }
  void SetReadWriteTimeout(Integer seconds);
  const String& Referer() const { return FReferer; }
  void SetReferer(const String& v) { FReferer = v; }
  const String& TransferEncoding() const { return FTransferEncoding; }
  void SetTransferEncoding(const String& v) { FTransferEncoding = v; }
  const String& UserAgent() const { return FUserAgent; }
  void SetUserAgent(const String& v) { FUserAgent = v; }
  const String& ConnectionGroupName() const { return FConnectionGroupName; }
  void SetConnectionGroupName(const String& v) { FConnectionGroupName = v; }
  TIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIPVersion v) { FIPVersion = v; }
  TCRIOHandler* IOHandler() const { return FIOHandler; }
  void SetIOHandler(TCRIOHandler* v) { FIOHandler = v; }
  TSSLOptions& SSLOptions() { return FSSLOptions; }
  void SetSSLOptions(const TSSLOptions& v) {
    if (&v != &FSSLOptions) FSSLOptions.Assign(v);
  }
  const String& URL() const { return FURL; }
  TCRHttpStatusCode StatusCode() const { return ConvertToStatusCode(FStatusCode); }
  Integer StatusCodeValue() const { return FStatusCode; }
  const String& StatusDescription() const { return FStatusDescription; }
  // Called after the request went out, and once more when GetResponse ends.
  THttpRequestEvent OnConnected;
  // Called once on a 401, before the HttpException.
  THttpRequestEvent OnAuthenticationNeeded;

  // The parts of the URL of the current pass (for the header block).
  const String& NetworkLocation() const { return FNetworkLocation; }
  Integer PortNo() const { return FPortNo; }

 protected:
  friend class TCRWebRequestHeaderCollection;
  void SendRequest();
  void CheckBodyAllowed() const;
  // Connects (pooled or own) for the current pass.
  void OpenConnection(const String& host, Integer port, bool secure, bool& fromPool);
  // A connected connection of the keep-alive pool for this target.
  ICRTcpConnectionPtr AcquirePooledConnection(const String& host, Integer port, bool secure);
  void DropConnection(TCRHttpWebResponse* response, bool disconnect);

  String FAccept;
  TCRRequestCachePolicy FCachePolicy;
  String FConnection;
  Int64 FContentLength = -1;
  String FContentType;
  String FCookies;
  TCRNetworkCredential FCredentials;
  TDateTime FDate = 0;
  String FExpect, FFrom;
  TCRWebRequestHeaderCollection FHeaders{this};
  String FHost;
  TDateTime FIfModifiedSince = 0;
  bool FKeepAlive = true;
  bool FRepeatOnGatewayError = true;
  TCRRequestMethod FMethod = rmGET;
  TCRVersion FProtocolVersion{1, 1};
  TCRWebProxy FProxy;
  Integer FReadWriteTimeout = 15;
  String FReferer, FTransferEncoding, FUserAgent;
  String FConnectionGroupName;
  TIPVersion FIPVersion = ivIPv4;
  TCRIOHandler* FIOHandler = nullptr;  // borrowed
  TSSLOptions FSSLOptions;
  Integer FStatusCode = 0;
  String FStatusDescription;

  std::mutex FConnLock;  // guards FTcpConnection against Abort from another thread
  ICRTcpConnectionPtr FTcpConnection;
  String FURL;
  String FScheme, FPort, FQuery, FResource, FParameters, FPath, FFragment, FNetworkLocation;
  Integer FPortNo = 80;
  TBytes FBuffer;
};

}  // namespace varnoth
