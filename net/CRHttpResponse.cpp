// The HTTP connection object and the response: head parsing and the three
// body framings over one growing buffer, with bounded lines and heads.
#include <algorithm>
#include <cstring>
#include <limits>

#include "net/CRHttp.h"
#include "net/CRHttpPool.h"
#include "net/CRVioTcpSSL.h"
#include "platform/SysUtils.h"
#include "platform/Threads.h"

namespace varnoth {

namespace {

[[noreturn]] void MessageInvalid() { throw HttpException("Protocol error: message is invalid"); }
[[noreturn]] void LengthInvalid() { throw HttpException("Protocol error: message length is invalid"); }

// "name: value" as the head and the trailers store it; a line without a
// colon is a name with an empty value.
void SplitHeader(const String& line, String& name, String& value) {
  // The split is at the first colon, so a value may itself hold colons; only the value is trimmed.
  // For example, "Content-Length: 42" gives the name "Content-Length" and the value "42".
  const size_t colon = line.find(':');
  if (colon == String::npos) {
    name = line;
    value.clear();
  } else {
    name = line.substr(0, colon);
    value = Trim(line.substr(colon + 1));
  }
}

// Decimal digits only (no sign, no hex prefix); false on anything else or overflow.
bool ParseDecimal(const String& s, Int64& value) {
  // Empty input fails, and value is untouched on any failure.
  if (s.empty()) return false;
  Int64 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Rejects before multiplying, so v*10+d never overflows.
    if (v > (std::numeric_limits<Int64>::max() - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

// At most this many body bytes are drained when a response is dropped
// before its end; more and the connection is closed instead.
constexpr Int64 kMaxDrainOnFree = 1024 * 1024;

}  // namespace

// ---- header collections -----------------------------------------------------------

Integer TCRWebHeaderCollection::IndexOfName(const String& name) const {
  // Case-insensitive, and the first match wins; -1 when there is none.
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameText(FItems[i].first, name)) return Integer(i);
  return -1;
}

String TCRWebHeaderCollection::Values(const String& name) const {
  const Integer i = IndexOfName(name);
  // An absent header and an empty value both give an empty string.
  return i < 0 ? String() : FItems[size_t(i)].second;
}

void TCRWebHeaderCollection::Add(const String& name, const String& value) {
  CheckNewValue(name);
  // Duplicates are appended, never replaced.
  FItems.emplace_back(name, value);
}

String TCRWebHeaderCollection::ToString() const {
  String sb;
  sb.reserve(1024);
  // Each header ends with CR LF; no blank line follows the last one.
  for (const auto& [name, value] : FItems) sb.append(name).append(": ").append(value).append("\r\n");
  return sb;
}

// ---- connection -------------------------------------------------------------------

Integer TCRTcpConnection::_Release() noexcept {
  const Integer r = --FRefCount;
  // The destructor runs Disconnect, which for a pooled connection hands it to its pool.
  if (r == 0) delete this;
  return r;
}

TCRTcpConnection::~TCRTcpConnection() {
  // Exceptions from Disconnect are swallowed, so destruction never throws.
  try {
    Disconnect();
  } catch (...) {
  }
}

void TCRTcpConnection::CreateVio(const String& hostname, Integer port, TIPVersion ipVersion, bool isSecure,
                                 Integer timeout) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (FVio) throw EInvalidOperation("The connection already has a transport");
  FLastError.clear();
  FIsSecure = isSecure;
  FHostname = hostname;
  if (isSecure && FIOHandler) {
    // TLS through the I/O handler, which takes the options pointer set by the pool for this call.
    FVio = std::make_unique<TCRVioHandler>(hostname, port, FIOHandler, nullptr, FSSLOptions, nullptr, ipVersion);
  } else if (isSecure) {
    // "https:" is TLS even without an I/O handler: never credentials in clear.
    const TSSLOptions empty;
    // Null options give default, empty ones.
    const TSSLOptions& o = FSSLOptions ? *FSSLOptions : empty;
    FVio = std::make_unique<TCRVioTcpSSL>(hostname, port, o.Key, o.Cert, o.CA, String(), o.Cipher, ipVersion);
  } else {
    FVio = std::make_unique<TCRVioTcp>(hostname, port, ipVersion);
  }
  // One value bounds both the connect and each receive.
  FVio->SetConnectionTimeout(timeout);
  FVio->SetReceiveTimeout(timeout);
}

void TCRTcpConnection::Connect() {
  TCRVio* vio;
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (!FVio) throw EInvalidOperation("The connection has no transport");
    vio = FVio.get();
  }
  // Stamped before the connect; the pool's lifetime check counts from here.
  FConnectionTime = GetTickCount();
  FIsValid = true;
  vio->Connect();
  // TLS is switched on only after the TCP connect succeeded.
  if (!FIsSecure) return;
  if (auto* handler = dynamic_cast<TCRVioHandler*>(vio))
    handler->SetIsSecure(true);
  else if (auto* ssl = dynamic_cast<TCRVioTcpSSL*>(vio))
    ssl->SetIsSecure(true);
}

void TCRTcpConnection::Abort() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (FVio) FVio->Close();
}

void TCRTcpConnection::Disconnect() {
  std::unique_lock<std::recursive_mutex> lock(FLock);
  // Cleared first, so the pool's PutConnection below destroys the connection instead of keeping
  // it. That destroy calls Disconnect again with Pool cleared, reaching the close below.
  FIsValid = false;
  if (FPool && CRHttpPool::PoolManagerListExists()) {
    TCRTcpConnectionPool* pool = FPool;
    // Released before calling into the pool, so no pool lock is taken while this lock is held.
    lock.unlock();
    // The pool destroys a connection that is no longer valid, and checks its others.
    pool->Invalidate();
    pool->PutConnection(this);
    return;
  }
  if (FVio) {
    // Saved so GetLastError still reports it once the transport is gone.
    FLastError = FVio->LastError();
    FVio->Close();
  }
  FVio.reset();
}

void TCRTcpConnection::TryReturnToPool() {
  // A no-op for an unpooled connection or once the manager list is gone.
  if (FPool && CRHttpPool::PoolManagerListExists()) FPool->PutConnection(this);
}

String TCRTcpConnection::GetLastError() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FVio ? FVio->LastError() : FLastError;
}

bool TCRTcpConnection::CheckIsValid() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // Recomputed from the transport on each call, not cached.
  FIsValid = FVio && FVio->Connected();
  return FIsValid;
}

// ---- response -------------------------------------------------------------------------

TCRHttpWebResponse::TCRHttpWebResponse(ICRTcpConnectionPtr connection) : FTcpConnection(std::move(connection)) {
  FBuffer.resize(BUF_SIZE);
}

TCRHttpWebResponse::~TCRHttpWebResponse() {
  if (!FTcpConnection) return;
  try {
    // A bounded drain, for pooled connections only: the rest of a small body
    // is read so that the connection can serve again; a large rest closes it.
    Int64 budget = FHeadDone && FTcpConnection->Pool() ? kMaxDrainOnFree : 0;
    while (!FBodyEnded && budget > 0) {
      const Integer n = InternalRead(nullptr, 0, Integer(std::min<Int64>(budget, 0x7FFFFFFF)));
      if (n <= 0) break;
      budget -= n;
    }
  } catch (...) {
  }
  try {
    // Only a connection whose framed body ended may serve the next request;
    // one read to its end of stream is closed.
    if (FBodyEnded && FContentLength >= 0)
      FTcpConnection->TryReturnToPool();
    else if (FTcpConnection->Pool())
      FTcpConnection->Disconnect();
  } catch (...) {
  }
  // Dropping this reference may delete the connection.
  FTcpConnection.reset();
}

HRESULT TCRHttpWebResponse::Read(void* pv, Cardinal cb, Cardinal* pcbRead) {
  // Counts above the Integer range are clamped. S_OK is returned even at the end of the body, with
  // zero bytes read; exceptions from reading propagate.
  const Integer n = InternalRead(pv, 0, Integer(std::min<Cardinal>(cb, 0x7FFFFFFF)));
  if (pcbRead) *pcbRead = Cardinal(std::max<Integer>(n, 0));
  return S_OK;
}

HRESULT TCRHttpWebResponse::Write(const void*, Cardinal, Cardinal* pcbWritten) {
  // Writing is not supported: zero bytes and S_FALSE.
  if (pcbWritten) *pcbWritten = 0;
  return S_FALSE;
}

String TCRHttpWebResponse::GetResponseHeader(const String& name) const {
  const Integer i = FHeaders.IndexOfName(name);
  // Unlike Values, a missing name throws.
  if (i < 0) throw Exception("Header name is not found");
  return FHeaders.ValueFromIndex(i);
}

TDateTime TCRHttpWebResponse::LastModified() const {
  const String s = FHeaders.Values("Last-Modified");
  // 0 when the header is absent.
  return s.empty() ? 0 : HttpStrToDateTime(s);
}

void TCRHttpWebResponse::Abort() {
  if (FTcpConnection) FTcpConnection->Abort();
}

void TCRHttpWebResponse::RaiseReadError(TCRVio* vio) {
  // A transport error becomes a SocketException; a clean end of stream is a protocol error.
  if (!vio->LastError().empty()) throw SocketException(vio->LastError(), vio->LastErrorCode());
  MessageInvalid();
}

String TCRHttpWebResponse::ReadLine() {
  TCRVio* vio = CurrentVio();
  if (!vio) return {};
  for (;;) {
    // The scan resumes one byte back so that a CR at the end of the last
    // read still pairs with an LF at the start of this one.
    Integer i = std::max(FReadPos, FScanPos - 1);
    for (; i + 1 < FWritePos; ++i)
      if (FBuffer[size_t(i)] == '\r' && FBuffer[size_t(i) + 1] == '\n') break;
    if (i + 1 < FWritePos) {
      // Each line is bounded, and the lines together are bounded via FHeadBytes, which
      // RetrieveHeaders and each chunk-size line reset.
      if (i - FReadPos > kMaxHttpLine) MessageInvalid();
      String line(reinterpret_cast<const char*>(FBuffer.data()) + FReadPos, size_t(i - FReadPos));
      FHeadBytes += Integer(line.size()) + 2;
      if (FHeadBytes > kMaxHttpHead) MessageInvalid();
      FReadPos = i + 2;
      FScanPos = FReadPos;
      // An empty window goes back to the buffer start; a window that moved past BUF_SIZE is
      // shifted down, so the buffer does not keep growing.
      if (FReadPos == FWritePos) {
        FReadPos = FWritePos = FScanPos = 0;
      } else if (FReadPos >= BUF_SIZE) {
        std::memmove(FBuffer.data(), FBuffer.data() + FReadPos, size_t(FWritePos - FReadPos));
        FWritePos -= FReadPos;
        FScanPos = FReadPos = 0;
      }
      return line;
    }
    FScanPos = FWritePos;
    // Without a CR LF in this many bytes the line is too long; this bounds buffer growth.
    if (FWritePos - FReadPos > kMaxHttpLine + 1) MessageInvalid();
    if (FWritePos == Integer(FBuffer.size())) FBuffer.resize(FBuffer.size() + BUF_SIZE);
    const Integer n = vio->ReadNoWait(FBuffer.data(), FWritePos, Integer(FBuffer.size()) - FWritePos);
    // An end of stream inside a line is an error.
    if (n <= 0) RaiseReadError(vio);
    FHeadStarted = true;
    FWritePos += n;
  }
}

void TCRHttpWebResponse::RetrieveHeaders() {
  // Every field is reset, so stale state from an earlier response never leaks into this one.
  FBuffer.assign(BUF_SIZE, 0);
  FReadPos = FWritePos = FScanPos = FHeadBytes = 0;
  FStatusCode = 0;
  FStatusDescription.clear();
  FCookies.clear();
  FLocation.clear();
  FContentLength = -1;
  FContentRead = 0;
  FChunked = false;
  FBodyEnded = false;
  FHeadDone = false;
  FHeadStarted = false;
  FHeaders.Clear();

  const String status = ReadLine();
  // For example, "HTTP/1.1 200 OK" gives rest "1.1 200 OK", version "1.1", code 200 and
  // description "OK".
  if (!SameText(status.substr(0, 5), "HTTP/")) throw HttpException("Unknown protocol");
  const String rest = status.substr(5);
  const size_t sp = rest.find(' ');
  FProtocolVersion.Parse(Trim(rest.substr(0, sp)));
  if (sp != String::npos) {
    const String after = rest.substr(sp + 1);
    const size_t sp2 = after.find(' ');
    // The digits are the code, also without a reason phrase.
    Int64 code = 0;
    // A non-numeric or out-of-range code leaves FStatusCode 0.
    if (ParseDecimal(after.substr(0, sp2), code) && code <= 0x7FFFFFFF)
      FStatusCode = Integer(code);
    if (sp2 != String::npos) FStatusDescription = after.substr(sp2 + 1);
  }

  for (;;) {
    // Header lines are trimmed; the first empty one ends the head.
    const String line = Trim(ReadLine());
    if (line.empty()) break;
    String name, value;
    SplitHeader(line, name, value);
    FHeaders.Add(name, value);
    if (SameText(name, "Set-Cookie")) {
      // Only the last Set-Cookie is kept, and only the part before its first ';'.
      FCookies = value.substr(0, value.find(';'));
    } else if (SameText(name, "Location")) {
      FLocation = value;
    } else if (SameText(name, "Content-Length")) {
      // Ignored once a Transfer-Encoding was seen; an unparsable value gives 0.
      if (!FChunked) {
        Int64 len = 0;
        FContentLength = ParseDecimal(value, len) ? len : 0;
      }
    } else if (SameText(name, "Transfer-Encoding")) {
      // Any Transfer-Encoding value is treated as chunked, and the length becomes the running
      // total of chunk sizes.
      FChunked = true;
      FContentLength = 0;
    }
  }
  // A fully known empty body has ended already.
  if (!FChunked && FContentLength == 0) FBodyEnded = true;
  FHeadDone = true;
}

Integer TCRHttpWebResponse::ReadChunk(void* buffer, Integer offset, Integer count) {
  TCRVio* vio = CurrentVio();
  if (!vio) return 0;
  // -1 means the body is delimited by close; otherwise count is capped at the bytes left.
  const bool known = FContentLength != -1;
  if (known) {
    if (FContentRead >= FContentLength) return 0;
    count = Integer(std::min<Int64>(count, FContentLength - FContentRead));
  }
  Byte* dest = buffer ? static_cast<Byte*>(buffer) + offset : nullptr;
  Integer delivered = 0;

  auto fromBuffer = [&](Integer want) {
    const Integer n = std::min(want, FWritePos - FReadPos);
    if (n <= 0) return;
    if (dest) std::memcpy(dest + delivered, FBuffer.data() + FReadPos, size_t(n));
    FReadPos += n;
    delivered += n;
    if (FReadPos == FWritePos) FReadPos = FWritePos = FScanPos = 0;
  };
  fromBuffer(count);

  Integer last = 1;
  while (count - delivered > 0) {
    // With an unknown length, it returns with what it has instead of blocking once nothing is
    // waiting.
    if (delivered > 0 && !known && !vio->WaitForData(0)) break;
    const Integer want = count - delivered;
    // Reached only with the buffer empty, since fromBuffer drained it. Small reads and discards go
    // through FBuffer, whose surplus stays for the next call; large reads go straight into the
    // caller's buffer.
    if (!dest || want < 16384) {
      FReadPos = FWritePos = FScanPos = 0;
      last = vio->ReadNoWait(FBuffer.data(), 0, std::min<Integer>(Integer(FBuffer.size()), BUF_SIZE));
      if (last <= 0) break;
      FWritePos = last;
      fromBuffer(want);
    } else {
      last = vio->ReadNoWait(dest, delivered, want);
      if (last <= 0) break;
      delivered += last;
    }
  }
  FContentRead += delivered;
  if (last <= 0 && delivered == 0) {
    // The stream ended: a close-delimited body is complete, a counted one cut short.
    if (!vio->LastError().empty()) throw SocketException(vio->LastError(), vio->LastErrorCode());
    if (known) LengthInvalid();
  }
  return delivered;
}

Integer TCRHttpWebResponse::InternalRead(void* buffer, Integer offset, Integer count) {
  // Only the chunked path below advances through chunks; a counted or close-delimited body ends on
  // a 0 read or its full length.
  if (FBodyEnded || count <= 0) return 0;
  if (!FChunked) {
    const Integer n = ReadChunk(buffer, offset, count);
    if (n == 0 || (FContentLength != -1 && FContentRead >= FContentLength)) FBodyEnded = true;
    return n;
  }
  TCRVio* vio = CurrentVio();
  if (!vio) return 0;

  // FContentRead reaching the running total means a chunk boundary, so the next line is a size
  // line.
  if (FContentRead == FContentLength) {
    // Each size line, with its trailers, gets its own head bound.
    FHeadBytes = 0;
    const String line = ReadLine();
    // Extensions after ';' are dropped. For example, "1A;x" gives hex "1A", which is 26.
    const String hex = Trim(line.substr(0, line.find(';')));
    Int64 size = 0;
    // At most 15 hex digits, so size stays below 2^60; a non-hex character is reported before the
    // length.
    bool tooLong = hex.size() > 15;
    for (char c : hex) {
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) throw EConvertError(Format("'%s' is not a valid integer value", hex));
      if (!tooLong) size = size * 16 + d;
    }
    if (tooLong) LengthInvalid();
    if (hex.empty()) throw EConvertError(Format("'%s' is not a valid integer value", hex));
    // A zero size ends the body; trailers join the headers, and the length stays non-negative.
    if (size == 0) {
      FChunked = false;
      for (;;) {
        const String t = Trim(ReadLine());
        if (t.empty()) break;
        String name, value;
        SplitHeader(t, name, value);
        FHeaders.Add(name, value);
      }
      FBodyEnded = true;
      return 0;
    }
    if (FContentLength > std::numeric_limits<Int64>::max() - size) LengthInvalid();
    FContentLength += size;
  }

  const Integer n = ReadChunk(buffer, offset, count);
  // ReadChunk with a known length stops short only at end of stream. For example, with a chunk of
  // 1024, none read and count 4096, anything below 1024 bytes is a truncated chunk.
  if (FContentRead < FContentLength && n < std::min<Int64>(count, FContentLength - (FContentRead - n)))
    LengthInvalid();
  if (FContentRead == FContentLength) {
    // The chunk's closing CR LF, which may arrive in pieces.
    while (FWritePos - FReadPos < 2) {
      // Shifts the unread bytes down, so the read below always has room.
      if (FReadPos > 0) {
        std::memmove(FBuffer.data(), FBuffer.data() + FReadPos, size_t(FWritePos - FReadPos));
        FWritePos -= FReadPos;
        FReadPos = FScanPos = 0;
      }
      const Integer got = vio->ReadNoWait(FBuffer.data(), FWritePos, Integer(FBuffer.size()) - FWritePos);
      if (got <= 0) {
        // The body is marked ended, so later reads return 0.
        FChunked = false;
        FBodyEnded = true;
        RaiseReadError(vio);
      }
      FWritePos += got;
    }
    if (FBuffer[size_t(FReadPos)] != '\r' || FBuffer[size_t(FReadPos) + 1] != '\n') {
      FChunked = false;
      FBodyEnded = true;
      MessageInvalid();
    }
    FReadPos += 2;
    // Consumed and reset for the next size line.
    if (FReadPos == FWritePos) FReadPos = FWritePos = FScanPos = 0;
    FScanPos = FReadPos;
  }
  return n;
}

bool TCRHttpWebResponse::WaitForData(Integer) {
  // The argument is ignored. Chunked bodies report true, so a read may still block.
  if (FWritePos > FReadPos || FChunked) return true;
  if (FContentLength != -1) return FContentRead < FContentLength;
  TCRVio* vio = CurrentVio();
  if (!vio) return false;
  return vio->WaitForData(0);
}

void TCRHttpWebResponse::SkipAll() {
  // Discards the rest of the body through the same framing.
  while (!FBodyEnded && InternalRead(nullptr, 0, 0x7FFFFFFF) > 0) {
  }
}

String TCRHttpWebResponse::ReadAsString() {
  Integer len = 0;
  for (;;) {
    // FTmpBuf persists across calls and grows by BUF_SIZE whenever less than 1024 bytes are free.
    if (Integer(FTmpBuf.size()) - len < 1024) FTmpBuf.resize(FTmpBuf.size() + BUF_SIZE);
    const Integer n = InternalRead(FTmpBuf.data(), len, Integer(FTmpBuf.size()) - len);
    if (n <= 0) break;
    len += n;
  }
  return String(reinterpret_cast<const char*>(FTmpBuf.data()), size_t(len));
}

}  // namespace varnoth
