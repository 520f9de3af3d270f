// Arbitrary server bytes against the HTTP response: the head, then the body
// read in sizes the input chooses, from a stream that hands the bytes out in
// slices the input chooses, with WaitForData in between. Every outcome is a
// body or one of the documented errors. Where Boost.Beast's parser accepts
// the message, status, headers and body must be the same.
//
// The mutator mostly keeps a chunked body well formed: it cuts the body into
// its chunks, mutates the head, a chunk's data or the trailers, and writes
// the chunks again with their sizes right; so the reading of chunk data and
// of the line after it is reached, which random sizes almost never allow.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/StructuredMutation.h"

#include "net/CRHttp.h"
#include "platform/SysUtils.h"

using namespace varnoth;
namespace http = boost::beast::http;

namespace {

// Small deterministic generator: slices and read sizes come from the input.
struct TSizes {
  uint32_t state;
  uint32_t Next(uint32_t limit) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return 1 + state % limit;
  }
};

class TSliceVio : public TCRVio {
 public:
  TSliceVio(const Byte* p, size_t n, uint32_t seed) : FData(p), FSize(n), FSlices{seed | 1} {}
  ~TSliceVio() override { CloseQuietly(); }
  void Connect() override {}
  Integer ReadNoWait(void* buffer, Integer offset, Integer count) override {
    const size_t n = std::min<size_t>({size_t(count), FSize - FPos, FSlices.Next(64)});
    if (n) std::memcpy(static_cast<Byte*>(buffer) + offset, FData + FPos, n);
    FPos += n;
    return Integer(n);
  }
  Integer WriteNoWait(const void*, Integer, Integer count) override { return count; }
  bool WaitForData(Integer) override { return FPos < FSize; }

 private:
  const Byte* FData;
  size_t FSize;
  size_t FPos = 0;
  TSizes FSlices;
};

class TFuzzConnection : public TCRTcpConnection {
 public:
  explicit TFuzzConnection(TCRVio* vio) { FVio.reset(vio); }
};

struct TParsed {
  Integer status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Ours: false when it raised one of the documented errors.
bool ParseOurs(const Byte* p, size_t n, uint32_t seed, TParsed& out) {
  TCRHttpWebResponse response(ICRTcpConnectionPtr(new TFuzzConnection(new TSliceVio(p, n, seed))));
  TSizes reads{seed * 2654435761u | 1};
  static std::vector<char> buf(40000);
  try {
    response.RetrieveHeaders();
    out.status = response.StatusCodeValue();
    for (;;) {
      response.WaitForData(0);
      const uint32_t size = reads.Next(4) == 1 ? reads.Next(40000) : reads.Next(64);
      const Integer got = response.Read(buf.data(), 0, Integer(size));
      if (got < 0 || got > Integer(size)) std::abort();
      if (got == 0) break;
      out.body.append(buf.data(), size_t(got));
    }
    for (Integer i = 0; i < response.Headers().Count(); ++i)
      out.headers.emplace_back(response.Headers().Names(i), response.Headers().ValueFromIndex(i));
    return true;
  } catch (const HttpException& e) {
    const std::string m = e.what();
    if (m != "Unknown protocol" && m != "Protocol error: message is invalid" &&
        m != "Protocol error: message length is invalid")
      std::abort();
  } catch (const EConvertError&) {
    // a bad version or chunk size
  }
  return false;
}

// Beast: false unless it read one whole message without error.
bool ParseBeast(const Byte* p, size_t n, TParsed& out, bool& chunked, bool& otherCoding) {
  http::response_parser<http::string_body> parser;
  // No body is longer than the input; a larger announced length would have
  // Beast reserve it all before reading a byte. Not eager: an eager parse
  // goes on into the body past the limit's error (Boost 1.74).
  parser.eager(false);
  parser.header_limit(1u << 20);
  parser.body_limit(std::uint64_t(n));
  boost::beast::error_code ec;
  size_t at = 0;
  while (at < n && !parser.is_done()) {
    const size_t used = parser.put(boost::asio::buffer(p + at, n - at), ec);
    if (ec == http::error::need_more) break;
    if (ec) return false;
    if (used == 0) break;
    at += used;
  }
  if (!parser.is_done()) {
    parser.put_eof(ec);
    if (ec || !parser.is_done()) return false;
  }
  const auto& m = parser.get();
  out.status = Integer(m.result_int());
  for (const auto& f : m) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = m.body();
  chunked = parser.chunked();
  otherCoding = m.find(http::field::transfer_encoding) != m.end() && !chunked;
  return true;
}

std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && Byte(s[b]) <= ' ') ++b;
  while (e > b && Byte(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

using THeaders = std::vector<std::pair<std::string, std::string>>;
THeaders ByName(THeaders h) {
  for (auto& [name, value] : h) {
    name = LowerCase(name);
    value = Trimmed(value);
  }
  std::stable_sort(h.begin(), h.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return h;
}

// ---- the structure-aware mutator ----

using TByteVector = std::vector<uint8_t>;

struct TChunkedMessage {
  TByteVector Head;  // up to the blank line, without it
  std::vector<TByteVector> Chunks;
  TByteVector Trailers;  // after the last chunk, without the closing blank line
};

bool EndsWithLine(const TByteVector& v) { return v.size() >= 2 && v[v.size() - 2] == '\r' && v.back() == '\n'; }

size_t Find(const TByteVector& v, size_t from, const char* what) {
  const size_t n = std::strlen(what);
  for (size_t i = from; n <= v.size() && i <= v.size() - n; ++i)
    if (std::memcmp(v.data() + i, what, n) == 0) return i;
  return std::string::npos;
}

// Whatever does not parse as a chunk becomes the data of one more.
TChunkedMessage SplitChunked(const TByteVector& msg) {
  TChunkedMessage m;
  size_t at = Find(msg, 0, "\r\n\r\n");
  if (at == std::string::npos) {
    m.Head = msg;
    return m;
  }
  m.Head.assign(msg.begin(), msg.begin() + at);
  at += 4;
  while (at < msg.size()) {
    const size_t eol = Find(msg, at, "\r\n");
    size_t size = 0, digits = 0;
    for (size_t i = at; eol != std::string::npos && i < eol && std::isxdigit(msg[i]) && digits < 6; ++i, ++digits)
      size = size * 16 + size_t(std::isdigit(msg[i]) ? msg[i] - '0' : (msg[i] | 0x20) - 'a' + 10);
    if (eol == std::string::npos || digits == 0 || eol + 2 + size + 2 > msg.size()) {
      m.Chunks.emplace_back(msg.begin() + at, msg.end());
      return m;
    }
    if (size == 0) {
      // The trailer lines without the blank line that closes them.
      m.Trailers.assign(msg.begin() + eol + 2, msg.end());
      if (EndsWithLine(m.Trailers)) m.Trailers.resize(m.Trailers.size() - 2);
      return m;
    }
    m.Chunks.emplace_back(msg.begin() + eol + 2, msg.begin() + eol + 2 + size);
    at = eol + 2 + size + 2;
  }
  return m;
}

TByteVector JoinChunked(const TChunkedMessage& m, varnoth::fuzz::TFuzzRandom& rnd) {
  TByteVector out = m.Head;
  static const char kHeader[] = "\r\nTransfer-Encoding: chunked";
  if (Find(m.Head, 0, "chunked") == std::string::npos) out.insert(out.end(), kHeader, kHeader + sizeof kHeader - 1);
  out.insert(out.end(), {'\r', '\n', '\r', '\n'});
  auto line = [&](size_t size) {
    char hex[32];
    // Now and then leading zeros, capitals or an extension: all legal.
    const int n = std::snprintf(hex, sizeof hex, rnd.OneIn(8) ? "%04zX" : rnd.OneIn(8) ? "%zx;x=1" : "%zx", size);
    out.insert(out.end(), hex, hex + n);
    out.insert(out.end(), {'\r', '\n'});
  };
  for (const TByteVector& chunk : m.Chunks) {
    if (chunk.empty()) continue;  // a size of 0 would end the body
    line(chunk.size());
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), {'\r', '\n'});
  }
  line(0);
  out.insert(out.end(), m.Trailers.begin(), m.Trailers.end());
  if (!m.Trailers.empty() && !EndsWithLine(m.Trailers)) out.insert(out.end(), {'\r', '\n'});
  out.insert(out.end(), {'\r', '\n'});
  return out;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  varnoth::fuzz::TFuzzRandom rnd(seed);
  // Now and then the bytes as they are, so that bad framing stays explored.
  if (size < 3 || rnd.OneIn(4)) return LLVMFuzzerMutate(data, size, maxSize);
  const TByteVector msg(data + 2, data + size);
  if (Find(msg, 0, "chunked") == std::string::npos && !rnd.OneIn(4)) return LLVMFuzzerMutate(data, size, maxSize);
  TChunkedMessage m = SplitChunked(msg);
  const size_t room = maxSize > size ? std::min<size_t>(maxSize - size, 256) : 0;
  switch (rnd.Below(4)) {
    case 0:
      varnoth::fuzz::MutateBytes(m.Head, room);
      break;
    case 1:
      varnoth::fuzz::MutateBytes(m.Trailers, room);
      break;
    default:
      if (m.Chunks.empty() || rnd.OneIn(8)) m.Chunks.insert(m.Chunks.begin() + rnd.Below(m.Chunks.size() + 1), {'x'});
      varnoth::fuzz::MutateBytes(m.Chunks[rnd.Below(m.Chunks.size())], room);
      break;
  }
  TByteVector out{data[0], data[1]};
  const TByteVector body = JoinChunked(m, rnd);
  out.insert(out.end(), body.begin(), body.end());
  if (varnoth::fuzz::Emit(out, data, maxSize, size)) return size;
  return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t seed = uint32_t(data[0]) << 8 | data[1];
  const Byte* msg = data + 2;
  const size_t n = size - 2;

  TParsed ours, beast;
  const bool okOurs = ParseOurs(msg, n, seed, ours);
  bool chunked = false, otherCoding = false;
  if (!okOurs || !ParseBeast(msg, n, beast, chunked, otherCoding)) return 0;

  // A head line of blanks ends the head here, Beast folds it into the header before.
  const std::string raw(reinterpret_cast<const char*>(msg), n);
  const size_t headEnd = raw.find("\r\n\r\n");
  // A folded trailer likewise (only a chunked body has trailers; its data may
  // hold the same bytes, so then only the fields go uncompared).
  bool foldedLater = false;
  for (const char* fold : {"\r\n ", "\r\n\t"}) {
    const size_t at = raw.find(fold);
    if (at != std::string::npos && at < headEnd) return 0;
    if (chunked && at != std::string::npos) foldedLater = true;
  }
  if (ours.status != beast.status) std::abort();
  // Beast keeps trailers apart and files a repeated name after its first
  // occurrence: compared by name, each name's values in their order.
  if (chunked || otherCoding) ours.headers.resize(std::min(ours.headers.size(), beast.headers.size()));
  if (!foldedLater && ByName(ours.headers) != ByName(beast.headers)) std::abort();
  // Bodies agree where both frame them alike: Beast gives 1xx, 204 and 304
  // no body and reads other codings to the end; any coding is chunked here.
  const bool noBody = beast.status / 100 == 1 || beast.status == 204 || beast.status == 304;
  if (!noBody && !otherCoding && ours.body != beast.body) std::abort();
  return 0;
}
