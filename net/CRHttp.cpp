// One HTTP exchange: the request head in its fixed order, the body in one
// write, redirects (bounded, credentials kept to the same origin), the
// gateway-error retry schedule and the keep-alive connection's hand-over.
#include <cstring>

#include "net/CRBase64.h"
#include "net/CRHttp.h"
#include "net/CRHttpPool.h"
#include "platform/SysUtils.h"
#include "platform/Threads.h"

namespace varnoth {

namespace {

// CheckNewValue rejects these 18 names in any letter case. ToString writes most of them itself
// from the request's properties.
const char* const kProtectedHeaders[18] = {
    "Accept", "Connection", "Content-Length", "Content-Type", "Expect", "Date", "Host", "If-Modified-Since", "Range",
    "Referer", "Transfer-Encoding", "User-Agent", "Proxy-Connection", "Port", "Cache-Control", "Pragma", "From",
    "Cookie"};

void Line(String& sb, const char* name, const String& value) {
  sb.append(name).append(": ").append(value).append("\r\n");
}

// The value is "Basic " followed by the Base64 of user:password.
String BasicAuth(const TCRNetworkCredential& c) {
  const String text = c.UserName() + ":" + c.Password();
  const TBytes enc = TBase64::Encode(TBytes(text.begin(), text.end()));
  return "Basic " + String(enc.begin(), enc.end());
}

bool IsGateway(Integer status) { return status >= 502 && status <= 504; }
// The range starts at 299. These statuses drop the connection and count toward the redirect limit.
bool IsRedirectRange(Integer status) { return status >= 299 && status <= 399; }

// The host a socket connects to: a bracketed IPv6 literal without its brackets.
String SocketHost(const String& host) {
  // "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Scheme, host and port of a URL, compared to decide whether credentials
// and the cookie may follow a redirect.
struct Origin {
  String scheme, host;
  Integer port = 0;
  // Scheme and host are compared case-insensitively, while the port must match exactly.
  bool operator==(const Origin& o) const {
    return SameText(scheme, o.scheme) && SameText(host, o.host) && port == o.port;
  }
};

Integer PortNumber(const TCRUrlParts& p) {
  // The URL's Port part keeps its leading colon, so ":8080" gives 8080. An empty part uses the
  // scheme's default.
  return StrToInt(p.Port.empty() ? DefaultPort(p.Scheme) : p.Port.substr(1));
}

Origin OriginOf(const String& url) {
  const TCRUrlParts p = ParseURL(url);
  // A port that does not parse stays -1, so that origin never equals one with a parsed port.
  Integer port = -1;
  TryStrToInt(p.Port.empty() ? DefaultPort(p.Scheme) : p.Port.substr(1), port);
  return {p.Scheme, p.NetworkLocation, port};
}

}  // namespace

// ---- header block --------------------------------------------------------------------

void TCRWebRequestHeaderCollection::CheckNewValue(const String& name) {
  for (const char* p : kProtectedHeaders)
    if (SameText(name, p))
      throw Exception(Format("The '%s' header must be modified using the appropriate property or method", name));
}

String TCRWebRequestHeaderCollection::ToString() const {
  const TCRHttpWebRequest& r = *FOwner;
  // Proxy-Connection and Port are written only when a proxy address is set.
  const bool proxy = !r.FProxy.Address().empty();
  String sb;
  sb.reserve(1024);
  if (proxy) Line(sb, "Proxy-Connection", "Keep-Alive");
  // An explicit FHost overrides the URL's network location.
  Line(sb, "Host", r.FHost.empty() ? r.FNetworkLocation : r.FHost);
  if (proxy) Line(sb, "Port", IntToStr(r.FPortNo));
  switch (r.FCachePolicy.Level()) {
    case clNoCacheNoStore:
      sb.append("Cache-Control: no-store,no-cache\r\nPragma: no-cache\r\n");
      break;
    case clReload:
      sb.append("Cache-Control: no-cache\r\nPragma: no-cache\r\n");
      break;
    default:
      break;
  }
  if (!r.FConnection.empty()) Line(sb, "Connection", r.FConnection);
  if (r.FDate != 0) Line(sb, "Date", DateTimeToHttpStr(r.FDate));
  if (!r.FTransferEncoding.empty()) Line(sb, "Transfer-Encoding", r.FTransferEncoding);
  if (!r.FAccept.empty()) Line(sb, "Accept", r.FAccept);
  // Authorization and Proxy-Authorization are written only when both the user name and the
  // password are non-empty.
  if (!r.FCredentials.UserName().empty() && !r.FCredentials.Password().empty())
    Line(sb, "Authorization", BasicAuth(r.FCredentials));
  const TCRNetworkCredential& pc = r.FProxy.Credentials();
  if (!pc.UserName().empty() && !pc.Password().empty()) Line(sb, "Proxy-Authorization", BasicAuth(pc));
  if (!r.FExpect.empty()) Line(sb, "Expect", r.FExpect);
  if (!r.FFrom.empty()) Line(sb, "From", r.FFrom);
  if (r.FIfModifiedSince != 0) Line(sb, "If-Modified-Since", DateTimeToHttpStr(r.FIfModifiedSince));
  if (!r.FReferer.empty()) Line(sb, "Referer", r.FReferer);
  if (!r.FUserAgent.empty()) Line(sb, "User-Agent", r.FUserAgent);
  if (!r.FCookies.empty()) Line(sb, "Cookie", r.FCookies);
  // Content headers go out only for methods with a body. A negative FContentLength omits
  // Content-Length.
  if (MethodHasBody(r.FMethod)) {
    if (!r.FContentType.empty()) Line(sb, "Content-Type", r.FContentType);
    if (r.FContentLength >= 0) Line(sb, "Content-Length", IntToStr(r.FContentLength));
  }
  // Headers added through the collection follow the built-in ones.
  sb += TCRWebHeaderCollection::ToString();
  return sb;
}

// ---- request -------------------------------------------------------------------------

TCRHttpWebRequest::TCRHttpWebRequest(const String& url) : FURL(url) {}

TCRHttpWebRequest::~TCRHttpWebRequest() = default;

// Any FContentLength of 0 or more counts as a body, which GET and HEAD refuse.
void TCRHttpWebRequest::CheckBodyAllowed() const {
  if ((FMethod == rmGET || FMethod == rmHEAD) && FContentLength >= 0)
    throw HttpException(Format("Cannot send a content-body with the %s verb-type", SRequestMethod[FMethod]));
}

ISequentialStream* TCRHttpWebRequest::GetRequestStream() {
  // Each call starts an empty body, and the request itself serves as the stream that Write appends
  // to.
  FBuffer.clear();
  if (FMethod == rmGET || FMethod == rmHEAD)
    throw HttpException(Format("Cannot send a content-body with the %s verb-type", SRequestMethod[FMethod]));
  return this;
}

// The stream cannot be read: every call returns S_FALSE with nothing read.
HRESULT TCRHttpWebRequest::Read(void*, Cardinal, Cardinal* pcbRead) {
  if (pcbRead) *pcbRead = 0;
  return S_FALSE;
}

HRESULT TCRHttpWebRequest::Write(const void* pv, Cardinal cb, Cardinal* pcbWritten) {
  if (pv && cb > 0) FBuffer.insert(FBuffer.end(), static_cast<const Byte*>(pv), static_cast<const Byte*>(pv) + cb);
  if (pcbWritten) *pcbWritten = cb;
  return S_OK;
}

Integer TCRHttpWebRequest::Write(const void* buffer, Integer offset, Integer count) {
  if (count > 0) {
    const Byte* p = static_cast<const Byte*>(buffer) + offset;
    FBuffer.insert(FBuffer.end(), p, p + count);
  }
  return count;
}

void TCRHttpWebRequest::WriteBuf(const TBytes& bytes) { FBuffer.insert(FBuffer.end(), bytes.begin(), bytes.end()); }

void TCRHttpWebRequest::Abort() {
  ICRTcpConnectionPtr c;
  {
    std::lock_guard<std::mutex> lock(FConnLock);
    c = FTcpConnection;
  }
  // The connection is taken under the lock and aborted outside it, so the lock is not held while
  // the abort runs.
  if (c) c->Abort();
}

void TCRHttpWebRequest::Disconnect() {
  ICRTcpConnectionPtr c;
  {
    std::lock_guard<std::mutex> lock(FConnLock);
    c = std::move(FTcpConnection);
    FTcpConnection.reset();
  }
  if (c) c->Disconnect();
  FBuffer.clear();
}

String TCRHttpWebRequest::GetLastError() {
  std::lock_guard<std::mutex> lock(FConnLock);
  return FTcpConnection ? FTcpConnection->GetLastError() : String();
}

// Returns early when the value is unchanged. The new value is also applied to an open connection's
// Vio.
void TCRHttpWebRequest::SetReadWriteTimeout(Integer seconds) {
  if (seconds == FReadWriteTimeout) return;
  FReadWriteTimeout = seconds;
  std::lock_guard<std::mutex> lock(FConnLock);
  if (FTcpConnection && FTcpConnection->Vio()) {
    FTcpConnection->Vio()->SetReceiveTimeout(seconds);
    FTcpConnection->Vio()->SetConnectionTimeout(seconds);
  }
}

void TCRHttpWebRequest::SendRequest() {
  TCRVio* vio = FTcpConnection ? FTcpConnection->Vio() : nullptr;
  if (!vio) throw HttpException("Connection is not opened");
  CheckBodyAllowed();
  if (FContentLength > 0 && Int64(FBuffer.size()) < FContentLength)
    throw HttpException("You must write ContentLength bytes to the request stream before calling GetResponse");

  // A direct request sends the path form of the target, while a proxy gets the full URL. Spaces
  // become "+".
  String target = FProxy.Address().empty() ? FPath + FResource + FParameters + FQuery + FFragment : FURL;
  for (char& c : target)
    if (c == ' ') c = '+';
  const String head = String(SRequestMethod[FMethod]) + " " + target + " HTTP/" + FProtocolVersion.ToString() +
                      "\r\n" + FHeaders.ToString() + "\r\n";
  vio->Write(head.data(), 0, Integer(head.size()));
  if (vio->LastErrorCode() != 0) throw SocketException(vio->LastError(), vio->LastErrorCode());
  if (MethodHasBody(FMethod) && FContentLength > 0) {
    vio->Write(FBuffer.data(), 0, Integer(FContentLength));
    if (vio->LastErrorCode() != 0) throw SocketException(vio->LastError(), vio->LastErrorCode());
  }
}

ICRTcpConnectionPtr TCRHttpWebRequest::AcquirePooledConnection(const String& host, Integer port, bool secure) {
  TCRTcpConnectionParameters key;
  key.ConnectionGroupName = FConnectionGroupName;
  key.Hostname = host;
  key.Port = port;
  key.IPVersion = FIPVersion;
  key.IsSecure = secure;
  key.SSLOptions.Assign(FSSLOptions);
  key.Timeout = FReadWriteTimeout;
  return TCRTcpConnectionPoolManager::GetConnection(key);
}

void TCRHttpWebRequest::OpenConnection(const String& host, Integer port, bool secure, bool& fromPool) {
  fromPool = false;
  ICRTcpConnectionPtr c;
  // The pool is consulted only with a connection group name and keep-alive. Otherwise a new
  // connection is always made.
  if (!FConnectionGroupName.empty() && FKeepAlive) c = AcquirePooledConnection(host, port, secure);
  if (c) {
    fromPool = true;
    std::lock_guard<std::mutex> lock(FConnLock);
    FTcpConnection = c;
    return;
  }
  auto* conn = new TCRTcpConnection();
  c = ICRTcpConnectionPtr(conn);
  conn->SetIOHandler(FIOHandler);
  conn->SetSSLOptions(&FSSLOptions);
  conn->CreateVio(host, port, FIPVersion, secure, FReadWriteTimeout);
  {
    // Visible to Abort before the connect, so that it can stop a slow one.
    std::lock_guard<std::mutex> lock(FConnLock);
    FTcpConnection = c;
  }
  c->Connect();
}

void TCRHttpWebRequest::DropConnection(TCRHttpWebResponse* response, bool disconnect) {
  ICRTcpConnectionPtr c;
  {
    std::lock_guard<std::mutex> lock(FConnLock);
    c = std::move(FTcpConnection);
    FTcpConnection.reset();
  }
  // The response forgets the connection too. The connection is closed only when disconnect is
  // true.
  if (response) response->SetTcpConnection(nullptr);
  if (c && disconnect) c->Disconnect();
}

std::unique_ptr<TCRHttpWebResponse> TCRHttpWebRequest::GetResponse() {
  // Each loop pass is one attempt. FURL is parsed again every time because redirects replace it.
  FStatusCode = 0;
  FStatusDescription.clear();
  auto response = std::make_unique<TCRHttpWebResponse>();
  Integer retries = 0, redirects = 0;
  bool authNotified = false;

  try {
    for (;;) {
      const TCRUrlParts u = ParseURL(FURL);
      // User and password embedded in the URL replace the request's credentials.
      if (!u.User.empty() || !u.Password.empty()) {
        FCredentials.SetUserName(u.User);
        FCredentials.SetPassword(u.Password);
      }
      FScheme = u.Scheme;
      FNetworkLocation = u.NetworkLocation;
      FPort = u.Port;
      FPath = u.Path;
      FResource = u.Resource;
      FParameters = u.Parameters;
      FQuery = u.Query;
      FFragment = u.Fragment;
      FPortNo = PortNumber(u);
      const bool proxy = !FProxy.Address().empty();
      const String host = SocketHost(proxy ? FProxy.Address() : FNetworkLocation);
      // With a proxy, the socket goes to the proxy's address and port. FPortNo still keeps the
      // target's port for the Port header.
      const Integer port = proxy ? FProxy.Port() : FPortNo;
      // The parsed scheme keeps its colon, hence "https:".
      const bool secure = SameText(FScheme, "https:");

      bool fromPool = false;
      Integer status = 0;
      try {
        OpenConnection(host, port, secure, fromPool);
        response->SetTcpConnection(FTcpConnection);
        bool sent = false, stale = false;
        try {
          SendRequest();
          sent = true;
          if (OnConnected) OnConnected(this);
          response->SetMethod(FMethod);
          response->RetrieveHeaders();
        } catch (const SocketException&) {
          // A kept-alive connection may have been closed by the server: try another.
          if (!fromPool) throw;
          // Setting 503 sends a stale pooled connection through the gateway-retry path below,
          // which drops it and opens another.
          stale = true;
          response->SetStatusCodeValue(503);
        } catch (const HttpException&) {
          // The same when it ended before the first byte of the head.
          if (!fromPool || !sent || response->HeadStarted()) throw;
          stale = true;
          response->SetStatusCodeValue(503);
        }
        status = response->StatusCodeValue();
        FStatusCode = status;
        FStatusDescription = response->StatusDescription();
        if (IsGateway(status)) {
          // No retry happens when FRepeatOnGatewayError is off, or when a live attempt carried a
          // body. Otherwise the waits are Sleep(50), Sleep(100) and so on, and the 11th gateway
          // status throws.
          const bool once = !FRepeatOnGatewayError || (!stale && FContentLength > 0);
          if (once || ++retries > 10) throw HttpException(response->StatusDescription());
          Sleep(Cardinal(retries) * 50);
        } else if (status >= 300 && status <= 302) {
          const String location = response->Location();
          // A Location of "/path" stays on this scheme, host and port.
          if (!location.empty() && location[0] == '/' && location.compare(0, 2, "//") != 0)
            FURL = FScheme + "//" + FNetworkLocation + FPort + location;
          else
            FURL = location;
        } else if (status > 399) {
          // OnAuthenticationNeeded fires at most once per GetResponse, and the 401 still throws.
          if (status == 401 && !authNotified) {
            authNotified = true;
            if (OnAuthenticationNeeded) OnAuthenticationNeeded(this);
          }
          throw HttpException(response->StatusDescription());
        }
        if (IsRedirectRange(status) && ++redirects > kMaxHttpRedirects) throw HttpException("Too many redirects");
      } catch (...) {
        // On any failure, the connection is kept only with keep-alive and a status outside the
        // redirect and gateway ranges.
        if (!FKeepAlive || IsRedirectRange(status) || IsGateway(status)) DropConnection(response.get(), true);
        throw;
      }
      if (!FKeepAlive || IsRedirectRange(status) || IsGateway(status)) DropConnection(response.get(), true);

      // Cookies received are carried into the next attempt, and the method becomes GET. A location
      // with no "//" that does not start with "/" is joined to the current FPath.
      if (status >= 300 && status <= 398) {
        if (!response->Cookies().empty()) FCookies = response->Cookies();
        FMethod = rmGET;
        if (FURL.find("//") == String::npos && (FURL.empty() || FURL[0] != '/'))
          FURL = FScheme + "//" + FNetworkLocation + FPort + FPath + FURL;
        // Credentials and the cookie stay with the origin that was given them.
        if (!(OriginOf(FURL) == Origin{FScheme, FNetworkLocation, FPortNo})) {
          FCredentials.SetUserName({});
          FCredentials.SetPassword({});
          FCookies.clear();
        }
      }
      // The loop ends only on a status outside the redirect and gateway ranges.
      if (!IsRedirectRange(status) && !IsGateway(status)) break;
    }
  } catch (const std::exception& e) {
    // OnConnected runs on failure too. Its own exceptions are swallowed so that the original error
    // is the one rethrown.
    if (OnConnected) {
      try {
        OnConnected(this);
      } catch (...) {
      }
    }
    FStatusCode = response->StatusCodeValue();
    FStatusDescription = response->StatusDescription();
    // Without a status text, the exception's message is stored instead.
    if (FStatusDescription.empty()) FStatusDescription = e.what();
    // The request lets go without disconnecting; the response, freed here,
    // closes or returns the connection as its body allows.
    {
      std::lock_guard<std::mutex> lock(FConnLock);
      FTcpConnection.reset();
    }
    response.reset();
    throw;
  }
  // On success the caller owns the response, which keeps the connection for reading the body.
  if (OnConnected) OnConnected(this);
  return response;
}

}  // namespace varnoth
