// A small blocking client for the framework's tests (and the server's): the
// TCP transport and the HTTP service (REST and tunnel) with the filters.
// Every read waits at most a timeout, so a silent server fails a test instead
// of hanging it. Loopback only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/datasnap/DSProtocol.h"

namespace varnoth::dstest {

// Upper bound for each blocking wait below; a server that stays silent this long makes the call
// return failure rather than block the test.
inline constexpr int DefaultTimeoutMs = 5000;

// Owns one TCP socket descriptor; copying is deleted so only one object ever closes a given
// descriptor, and the destructor closes it.
class TSocket {
 public:
  TSocket() = default;
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  ~TSocket() { Close(); }

  // `from`: a loopback source address other than 127.0.0.1, to stand for
  // another client machine.
  bool Connect(int port, const char* from = nullptr) {
    // Reconnecting drops any earlier connection first, so one object can be reused across
    // connects.
    Close();
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FFd < 0) return false;
    // Disables Nagle's algorithm so small frames and requests go out at once instead of waiting to
    // be coalesced.
    int one = 1;
    ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Binding to the given source address before connect makes the server see the connection as
    // coming from that address rather than the default loopback one.
    if (from) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &source.sin_addr);
      if (::bind(FFd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        Close();
        return false;
      }
    }
    // The destination is always the loopback address; only the port varies.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      Close();
      return false;
    }
    return true;
  }

  // Loops until every byte is written, since send may accept only part of the buffer; EINTR
  // retries, and any other error or zero-byte send fails.
  bool SendAll(const void* data, std::size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
      // would kill the test process.
      ssize_t n = ::send(FFd, p, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= std::size_t(n);
    }
    return true;
  }

  // The end of what this side sends; replies may still come.
  void ShutdownSend() {
    if (FFd >= 0) ::shutdown(FFd, SHUT_WR);
  }

  // >0 bytes read, 0 closed by the peer, -1 timeout or error.
  int ReadSome(void* data, std::size_t size, int timeoutMs) {
    // Reading a closed socket reports the same -1 as a timeout.
    if (FFd < 0) return -1;
    pollfd pfd{FFd, POLLIN, 0};
    int r = ::poll(&pfd, 1, timeoutMs);
    if (r <= 0) return -1;
    ssize_t n = ::recv(FFd, data, size, 0);
    // A reset is folded into 0, so callers treat an abrupt close like an orderly one.
    if (n < 0) return errno == ECONNRESET ? 0 : -1;
    return int(n);
  }

  bool ReadExact(void* data, std::size_t size, int timeoutMs) {
    // One deadline covers all partial reads, so the whole read is bounded by timeoutMs rather than
    // each chunk getting the full timeout.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto* p = static_cast<char*>(data);
    while (size > 0) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                         .count());
      if (left <= 0) return false;
      int n = ReadSome(p, size, left);
      // A close (0) or timeout (-1) before all bytes arrive fails the read; bytes already copied
      // stay in the buffer.
      if (n <= 0) return false;
      p += n;
      size -= std::size_t(n);
    }
    return true;
  }

  // True when the peer closes (end of stream or reset) within the timeout;
  // whatever it still sends before closing is skipped.
  bool WaitClosed(int timeoutMs) {
    // Same shared deadline as ReadExact; data keeps arriving until close or timeout and is
    // discarded into the sink.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char sink[4096];
    for (;;) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                         .count());
      if (left <= 0) return false;
      int n = ReadSome(sink, sizeof sink, left);
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }

  // Safe to call repeatedly: the descriptor is reset to -1 so a second call does nothing.
  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

 private:
  int FFd = -1;
};

// The TCP transport: framed, filtered JSON messages.
class TTcpClient {
 public:
  // The filter chain is built from the given collection and applied to every message sent with
  // SendMessage and received with Receive.
  explicit TTcpClient(const TTransportFilterCollection& filters = {}) : FChain(filters) {}

  bool Connect(int port) { return FSocket.Connect(port); }

  // Encodes through the filters and then frames; SendFrame and SendRaw skip the filters (and, for
  // SendRaw, the framing) so tests can put malformed input on the wire.
  bool SendMessage(const String& json) {
    TBytes payload(json.begin(), json.end());
    FChain.Encode(payload);
    return SendFrame(payload);
  }

  bool SendFrame(const TBytes& payload) {
    TBytes frame;
    DSAppendFrame(payload, frame);
    return FSocket.SendAll(frame.data(), frame.size());
  }

  bool SendRaw(const TBytes& bytes) { return FSocket.SendAll(bytes.data(), bytes.size()); }

  // The next reply, decoded; nullopt on timeout, close or an undecodable reply.
  std::optional<TJSONValue> Receive(int timeoutMs = DefaultTimeoutMs) {
    Byte header[4];
    if (!FSocket.ReadExact(header, 4, timeoutMs)) return std::nullopt;
    // The length prefix is big-endian: header bytes 00 00 01 02 give n = 258.
    std::size_t n = (std::size_t(header[0]) << 24) | (std::size_t(header[1]) << 16) |
                    (std::size_t(header[2]) << 8) | header[3];
    // Checked before allocating, so a huge declared length is rejected without reading or
    // buffering it.
    if (n > DSMaxMessageSize) return std::nullopt;
    // LastRaw keeps the bytes still encoded; the decode works on a copy so LastRaw stays as
    // received.
    LastRaw.assign(n, 0);
    if (!FSocket.ReadExact(LastRaw.data(), n, timeoutMs)) return std::nullopt;
    TBytes message = LastRaw;
    try {
      // A filter that cannot decode throws, which becomes nullopt like any other bad reply.
      FChain.Decode(message);
    } catch (const Exception&) {
      return std::nullopt;
    }
    TJSONValue v = DSParseJson(message.data(), message.size());
    if (v.is_discarded()) return std::nullopt;
    return v;
  }

  // A login is an ordinary message with user and password fields; the reply is whatever the server
  // answers, success or error.
  std::optional<TJSONValue> Login(const String& user, const String& password, int timeoutMs = DefaultTimeoutMs) {
    if (!SendMessage(DSDumpJson(TJSONValue{{"user", user}, {"password", password}}))) return std::nullopt;
    return Receive(timeoutMs);
  }

  // Sends one call message and waits the default timeout for its reply; params defaults to an
  // empty JSON array.
  std::optional<TJSONValue> Call(const String& cls, const String& method, TJSONValue params = TJSONValue::array()) {
    TJSONValue call{{"class", cls}, {"method", method}, {"params", std::move(params)}};
    if (!SendMessage(DSDumpJson(call))) return std::nullopt;
    return Receive();
  }

  bool WaitClosed(int timeoutMs = DefaultTimeoutMs) { return FSocket.WaitClosed(timeoutMs); }
  TDSFilterChain& Chain() { return FChain; }

  // The last reply as it came off the wire (filtered, without its length).
  TBytes LastRaw;

 private:
  TSocket FSocket;
  TDSFilterChain FChain;
};

// A parsed HTTP response: status code, headers keyed by lower-cased name, and the body of exactly
// Content-Length bytes.
struct THttpReply {
  int Status = 0;
  std::map<String, String> Headers;  // lower-case names
  String Body;

  String Header(const String& lowerName) const {
    auto it = Headers.find(lowerName);
    // A missing header reads as an empty string, so callers cannot tell it from a header present
    // with an empty value.
    return it == Headers.end() ? String() : it->second;
  }
  String Session() const { return DSPragmaSession(Header("pragma")); }
  TJSONValue Json() const {
    return DSParseJson(reinterpret_cast<const Byte*>(Body.data()), Body.size());
  }
};

// HTTP/1.1 on one keep-alive connection.
class THttpClient {
 public:
  bool Connect(int port, const char* from = nullptr) {
    // Leftover bytes from an earlier connection are dropped so they cannot be parsed as part of a
    // new reply.
    FBuffer.clear();
    return FSocket.Connect(port, from);
  }

  std::optional<THttpReply> Request(const String& method, const String& target,
                                    const std::vector<std::pair<String, String>>& headers = {},
                                    const String& body = {}, int timeoutMs = DefaultTimeoutMs) {
    String text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    // A Content-Length is sent whenever there is a body and always for POST and PUT, so an empty
    // POST carries "Content-Length: 0".
    if (!body.empty() || method == "POST" || method == "PUT") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    if (!SendRaw(text)) return std::nullopt;
    return ReadReply(timeoutMs);
  }

  bool SendRaw(const String& bytes) { return FSocket.SendAll(bytes.data(), bytes.size()); }
  void ShutdownSend() { FSocket.ShutdownSend(); }

  std::optional<THttpReply> ReadReply(int timeoutMs = DefaultTimeoutMs) {
    std::size_t end;
    // Reads until the blank line ending the head; a timeout or close before it fails the whole
    // reply.
    while ((end = FBuffer.find("\r\n\r\n")) == String::npos)
      if (!Fill(timeoutMs)) return std::nullopt;
    THttpReply reply;
    String head = FBuffer.substr(0, end);
    // Only the head and separator are consumed; any body bytes already read stay in FBuffer.
    FBuffer.erase(0, end + 4);
    std::size_t lineEnd = head.find("\r\n");
    String status = head.substr(0, lineEnd);
    // The status line must be at least "HTTP/1.1 200" (12 characters); the code is read from
    // offset 9, so "HTTP/1.1 404 Not Found" gives 404.
    if (status.size() < 12 || status.compare(0, 5, "HTTP/") != 0) return std::nullopt;
    reply.Status = std::atoi(status.c_str() + 9);
    std::size_t pos = lineEnd == String::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      std::size_t next = head.find("\r\n", pos);
      if (next == String::npos) next = head.size();
      String line = head.substr(pos, next - pos);
      std::size_t colon = line.find(':');
      if (colon != String::npos) {
        String name = line.substr(0, colon);
        // Names are lower-cased so lookups ignore case; a repeated header keeps only its last
        // value.
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        // Spaces after the colon are skipped; anything trailing is kept in the value.
        std::size_t v = line.find_first_not_of(' ', colon + 1);
        reply.Headers[name] = v == String::npos ? String() : line.substr(v);
      }
      pos = next + 2;
    }
    // With no Content-Length header the empty string parses as 0 and the body is empty.
    std::size_t length = std::strtoul(reply.Header("content-length").c_str(), nullptr, 10);
    while (FBuffer.size() < length)
      if (!Fill(timeoutMs)) return std::nullopt;
    reply.Body = FBuffer.substr(0, length);
    // Bytes beyond this body stay buffered for the next ReadReply, which lets several replies on
    // one keep-alive connection be read in turn.
    FBuffer.erase(0, length);
    return reply;
  }

  bool WaitClosed(int timeoutMs = DefaultTimeoutMs) { return FSocket.WaitClosed(timeoutMs); }

 private:
  // Appends one read's worth of bytes; returns false on timeout or close so callers stop waiting.
  bool Fill(int timeoutMs) {
    char chunk[16384];
    int n = FSocket.ReadSome(chunk, sizeof chunk, timeoutMs);
    if (n <= 0) return false;
    FBuffer.append(chunk, std::size_t(n));
    return true;
  }

  TSocket FSocket;
  String FBuffer;
};

// The tunnel: one filtered message per POST, the session in the Pragma header.
class TTunnelClient {
 public:
  explicit TTunnelClient(const TTransportFilterCollection& filters = {}) : FChain(filters) {}

  bool Connect(int port) { return FHttp.Connect(port); }

  // The decoded reply, or nullopt with LastStatus telling what came back.
  std::optional<TJSONValue> Send(const String& json) {
    TBytes payload(json.begin(), json.end());
    FChain.Encode(payload);
    std::vector<std::pair<String, String>> headers{{"Content-Type", "application/octet-stream"}};
    if (!Session.empty()) headers.emplace_back("Pragma", "dssession=" + Session);
    auto reply = FHttp.Request("POST", "/datasnap/tunnel", headers, String(payload.begin(), payload.end()));
    // LastStatus is 0 when no HTTP reply came at all, otherwise the status even for failures.
    LastStatus = reply ? reply->Status : 0;
    if (!reply || reply->Status != 200) return std::nullopt;
    // A reply without a session leaves the stored one unchanged.
    if (!reply->Session().empty()) Session = reply->Session();
    TBytes message(reply->Body.begin(), reply->Body.end());
    try {
      // Decode failures and unparsable JSON both end in nullopt with LastStatus still 200.
      FChain.Decode(message);
    } catch (const Exception&) {
      return std::nullopt;
    }
    TJSONValue v = DSParseJson(message.data(), message.size());
    if (v.is_discarded()) return std::nullopt;
    return v;
  }

  std::optional<TJSONValue> Login(const String& user, const String& password) {
    return Send(DSDumpJson(TJSONValue{{"user", user}, {"password", password}}));
  }
  std::optional<TJSONValue> Call(const String& cls, const String& method, TJSONValue params = TJSONValue::array()) {
    return Send(DSDumpJson(TJSONValue{{"class", cls}, {"method", method}, {"params", std::move(params)}}));
  }
  bool WaitClosed(int timeoutMs = DefaultTimeoutMs) { return FHttp.WaitClosed(timeoutMs); }

  String Session;
  int LastStatus = 0;

 private:
  THttpClient FHttp;
  TDSFilterChain FChain;
};

// Builds an HTTP Basic credential: "Basic " followed by base64 of "user:password".
inline String BasicAuth(const String& user, const String& password) {
  return "Basic " + DSBase64Encode(user + ":" + password);
}

enum class TVia { Tcp, Tunnel, Rest };
// Any value other than Tcp or Tunnel is named "rest".
inline const char* ViaName(TVia via) { return via == TVia::Tcp ? "tcp" : via == TVia::Tunnel ? "tunnel" : "rest"; }

// A path segment of a REST call: everything but the unreserved characters
// percent-encoded ("/" would split the path).
inline String PercentEncode(const String& text) {
  // Each byte outside A-Z, a-z, 0-9 and "-._~" becomes % and two upper-case hex digits: a space
  // (0x20) gives c >> 4 = 2 and c & 15 = 0, so "%20"; "/" gives "%2F".
  static const char hex[] = "0123456789ABCDEF";
  String out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Where a session client goes and who it logs in as.
struct TSessionEndpoint {
  int TcpPort = 0;
  int HttpPort = 0;
  String Class;
  String User, Password;
  TTransportFilterCollection TcpFilters;   // the TCP transport's
  TTransportFilterCollection HttpFilters;  // the tunnel's
};

// One client session over one transport, the same calls on each: Call
// answers the whole reply ({"result": ...} or {"error": ...}).
class TSessionClient {
 public:
  // All three clients are constructed whatever the transport, but only the one for via is
  // connected and used.
  TSessionClient(TVia via, const TSessionEndpoint& endpoint)
      : FVia(via), FEndpoint(endpoint), FTcp(endpoint.TcpFilters), FTunnel(endpoint.HttpFilters) {
    bool ok = false;
    if (via == TVia::Tcp)
      ok = FTcp.Connect(endpoint.TcpPort) &&
           FTcp.Login(endpoint.User, endpoint.Password) == TJSONValue::parse(R"({"result":[true]})");
    if (via == TVia::Tunnel)
      ok = FTunnel.Connect(endpoint.HttpPort) &&
           FTunnel.Login(endpoint.User, endpoint.Password) == TJSONValue::parse(R"({"result":[true]})");
    if (via == TVia::Rest) ok = FHttp.Connect(endpoint.HttpPort);  // logs in with its first call
    // A failed connect records a non-fatal test failure tagged with the transport; the object is
    // still built and later calls will fail on their own.
    EXPECT_TRUE(ok) << ViaName(via);
  }

  TVia Via() const { return FVia; }

  // REST: the parameters before a trailing object or array go in the path,
  // that one in the body; verb "POST" calls update<Method>.
  TJSONValue Call(const String& method, TJSONValue params, const String& verb = "GET") {
    std::optional<TJSONValue> reply;
    if (FVia == TVia::Tcp) reply = FTcp.Call(FEndpoint.Class, method, params);
    if (FVia == TVia::Tunnel) reply = FTunnel.Call(FEndpoint.Class, method, params);
    if (FVia == TVia::Rest) {
      String body;
      // Example: params ["a b", 3, {"x":1}] give the path /datasnap/rest/<Class>/<method>/a%20b/3
      // and the body {"x":1}.
      if (!params.empty() && (params.back().is_object() || params.back().is_array())) {
        body = DSDumpJson(params.back());
        params.erase(params.size() - 1);
      }
      String path = "/datasnap/rest/" + FEndpoint.Class + "/" + method;
      // Strings go into the path without JSON quotes; every other value is dumped as JSON and then
      // percent-encoded.
      for (const TJSONValue& p : params) path += "/" + PercentEncode(p.is_string() ? p.get<String>() : DSDumpJson(p));
      std::vector<std::pair<String, String>> headers;
      // Until the server hands back a session, each call authenticates with Basic credentials;
      // after that it sends the session instead.
      if (FSession.empty()) headers.emplace_back("Authorization", BasicAuth(FEndpoint.User, FEndpoint.Password));
      else headers.emplace_back("Pragma", "dssession=" + FSession);
      if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
      auto http = FHttp.Request(verb, path, headers, body);
      if (http) {
        if (!http->Session().empty()) FSession = http->Session();
        // The HTTP status is not checked here; the body is parsed as JSON whatever the status.
        reply = http->Json();
      }
    }
    // A missing reply records a non-fatal failure and returns an empty object, so Result and Error
    // report their own mismatch and the test goes on.
    if (!reply) {
      ADD_FAILURE() << ViaName(FVia) << " " << method << ": no reply";
      return TJSONValue::object();
    }
    return *reply;
  }

  // The result of a call that must succeed.
  TJSONValue Result(const String& method, TJSONValue params, const String& verb = "GET") {
    TJSONValue reply = Call(method, std::move(params), verb);
    EXPECT_TRUE(reply.contains("result")) << ViaName(FVia) << " " << method << ": " << DSDumpJson(reply);
    // On failure the fallback is [null, null], so a caller that reads element 0 or 1 gets null.
    return reply.contains("result") ? reply["result"] : TJSONValue::array({nullptr, nullptr});
  }
  // The error text of a call that must fail.
  String Error(const String& method, TJSONValue params, const String& verb = "GET") {
    TJSONValue reply = Call(method, std::move(params), verb);
    EXPECT_TRUE(reply.contains("error")) << ViaName(FVia) << " " << method << ": " << DSDumpJson(reply);
    // Returns an empty string when there is no error or when the error is not a string.
    return reply.contains("error") && reply["error"].is_string() ? reply["error"].get<String>() : String();
  }

 private:
  TVia FVia;
  TSessionEndpoint FEndpoint;
  TTcpClient FTcp;
  TTunnelClient FTunnel;
  THttpClient FHttp;
  // The REST session id, empty until a REST reply carries one; the TCP and tunnel transports keep
  // their own sessions.
  String FSession;
};

}  // namespace varnoth::dstest
