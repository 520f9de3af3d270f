// Sans-IO protocol pieces shared by the TCP transport, the HTTP service, the
// tests' client and the fuzz target.
#include "platform/datasnap/DSProtocol.h"

#include <algorithm>
#include <charconv>

#include "platform/DateTime.h"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace varnoth {

// ---- framing -----------------------------------------------------------------

void TDSFrameDecoder::Feed(const Byte* data, std::size_t size) {
  // Compacts only once the consumed prefix is at least half the buffer, so a run of small frames
  // costs no erase on every feed. For example, with FStart 600 in a 1000-byte buffer, 600 bytes
  // are dropped and the unread 400 move to the front before the new bytes are appended.
  if (FStart > 0 && FStart * 2 >= FBuffer.size()) {
    FBuffer.erase(FBuffer.begin(), FBuffer.begin() + std::ptrdiff_t(FStart));
    FStart = 0;
  }
  FBuffer.insert(FBuffer.end(), data, data + size);
}

bool TDSFrameDecoder::Next(TBytes& message) {
  // A frame is a 4-byte big-endian length followed by that many payload bytes. With fewer than the
  // whole frame buffered, Next returns false and leaves the decoder as it was, so the caller feeds
  // more bytes and calls again.
  std::size_t avail = FBuffer.size() - FStart;
  if (avail < 4) return false;
  const Byte* p = FBuffer.data() + FStart;
  // For example, the header bytes 00 00 01 02 give 258.
  std::size_t length = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
  // The length is checked as soon as the header is in, so an oversized frame is refused before any
  // of its payload is buffered.
  if (length > FLimit)
    throw EDSProtocolError("Message length " + std::to_string(length) + " exceeds the limit");
  // avail is at least 4 here, so the subtraction cannot wrap.
  if (avail - 4 < length) return false;
  message.assign(p + 4, p + 4 + length);
  FStart += 4 + length;
  // Once every buffered byte is consumed, the buffer starts over at offset 0 instead of waiting
  // for Feed to compact it.
  if (FStart == FBuffer.size()) {
    // No high-water buffer stays behind a large message.
    if (FBuffer.capacity() > 256 * 1024)
      TBytes().swap(FBuffer);
    else
      FBuffer.clear();
    FStart = 0;
  }
  return true;
}

void DSAppendFrame(const TBytes& payload, TBytes& out) {
  // The size check comes before the cast to 32 bits. The header is written in the same big-endian
  // order that TDSFrameDecoder::Next reads.
  if (payload.size() > DSMaxMessageSize) throw EDSProtocolError("Message too large to send");
  auto n = std::uint32_t(payload.size());
  Byte header[4] = {Byte(n >> 24), Byte(n >> 16), Byte(n >> 8), Byte(n)};
  out.insert(out.end(), header, header + 4);
  out.insert(out.end(), payload.begin(), payload.end());
}

// ---- JSON messages -------------------------------------------------------------

namespace {

// Deep nesting is legal JSON but costs a node per bracket; refuse it cheaply.
bool NestingWithin(const Byte* data, std::size_t size, int limit) {
  int depth = 0;
  // Brackets inside strings are not counted. escaped makes the byte after a backslash inert, so \"
  // does not end a string. Closers with no opener only lower the depth, and the full parse rejects
  // that text.
  bool inString = false, escaped = false;
  for (std::size_t i = 0; i < size; ++i) {
    Byte c = data[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

TJSONValue DSParseJson(const Byte* data, std::size_t size) {
  // A refusal returns the same discarded value as a failed parse, so callers test only
  // is_discarded. With exceptions off, the parser also returns discarded on bad JSON.
  if (!NestingWithin(data, size, DSMaxJsonDepth)) return TJSONValue(TJSONValue::value_t::discarded);
  return TJSONValue::parse(data, data + size, nullptr, false);
}

bool DSParseLogin(const Byte* data, std::size_t size, TDSLoginRequest& login) {
  TJSONValue v = DSParseJson(data, size);
  if (!v.is_object()) return false;
  auto user = v.find("user");
  auto password = v.find("password");
  // Both fields must be present and be strings. Other keys are ignored, and login is written only
  // on success.
  if (user == v.end() || password == v.end() || !user->is_string() || !password->is_string()) return false;
  login.User = user->get<String>();
  login.Password = password->get<String>();
  return true;
}

bool DSParseCall(const Byte* data, std::size_t size, TDSCallRequest& call) {
  TJSONValue v = DSParseJson(data, size);
  if (!v.is_object()) return false;
  auto cls = v.find("class");
  auto method = v.find("method");
  if (cls == v.end() || method == v.end() || !cls->is_string() || !method->is_string()) return false;
  auto params = v.find("params");
  // params is optional and an absent one becomes an empty array, but a params that is present and
  // not an array refuses the call.
  if (params != v.end() && !params->is_array()) return false;
  call.ClassName = cls->get<String>();
  call.MethodName = method->get<String>();
  call.Params = params != v.end() ? std::move(*params) : TJSONValue::array();
  return true;
}

String DSDumpJson(const TJSONValue& value) {
  // Compact output. Invalid UTF-8 in a string is replaced rather than thrown on, so any value can
  // be dumped.
  return value.dump(-1, ' ', false, TJSONValue::error_handler_t::replace);
}

namespace {

// Bytes the serialiser writes as they are: printable ASCII but the quote and
// the backslash. Anything else takes the serialiser's own path, so escapes
// and the replacement of invalid UTF-8 stay its own.
constexpr bool PlainJsonByte(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

}  // namespace

void DSAppendJsonString(String& out, std::string_view text) {
  // The fast path quotes the text as it is, which gives the same bytes the serialiser would write.
  // For example, abc becomes "abc", and empty text becomes "".
  if (!std::all_of(text.begin(), text.end(), [](char c) { return PlainJsonByte(static_cast<unsigned char>(c)); })) {
    out += DSDumpJson(TJSONValue(String(text)));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

void DSAppendJsonInt(String& out, Int64 value) {
  // 24 chars cover the longest Int64, the 20-char minimum with its sign.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// What the serialiser writes for a double: null for a value JSON cannot hold,
// else the shortest text that reads back the same, by its own conversion.
void DSAppendJsonFloat(String& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char digits[64];
  // The serialiser's own routine, so the text matches what dump writes for the same double.
  char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

TJSONValue TDSResult::Json() const {
  // Text results are parsed on demand and may come back discarded. AppendTo instead copies the
  // text unchecked.
  return FIsText ? DSParseJson(reinterpret_cast<const Byte*>(FText.data()), FText.size()) : FValue;
}

void TDSResult::AppendTo(String& out) const {
  if (FIsText)
    out += FText;
  else
    out += DSDumpJson(FValue);
}

String DSResultReply(const TDSResult& result) {
  // For example, a value of [true] gives {"result":[true]}.
  String out = "{\"result\":";
  result.AppendTo(out);
  out += '}';
  return out;
}

String DSErrorReply(const String& message) {
  // The message goes through the serialiser, so quotes and control bytes in it are escaped.
  return DSDumpJson(TJSONValue{{"error", message}});
}

// ---- REST ----------------------------------------------------------------------

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool StartsWithText(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (LowerAscii(s[i]) != LowerAscii(prefix[i])) return false;
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool DSUrlDecode(std::string_view text, String& out) {
  // '+' is kept as it is and not turned into a space. Decoded bytes such as '/' are accepted. On
  // failure, out holds a partial result.
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // A '%' needs two more chars. In "a%4", i=1 and 3 >= 3, so the text is refused.
    if (i + 2 >= text.size()) return false;
    int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += char(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool DSParseRestPath(std::string_view path, TDSRestPath& rest, String& error) {
  rest.Params.clear();
  // <class>/<method>[/<param>...], one trailing slash after a parameter ignored.
  std::size_t count = std::size_t(std::count(path.begin(), path.end(), '/')) + 1;
  if (count > 2 && path.back() == '/') {
    path.remove_suffix(1);
    --count;
  }
  std::size_t first = path.find('/');
  // This refuses an empty path, an empty class ("/M") and an empty method ("C/" or "C//x"). An
  // empty parameter in the middle ("C/M//x") becomes an empty string.
  if (count < 2 || first == 0 || first + 1 == path.size() || path[first + 1] == '/') {
    error = "The URL names no class and method";
    return false;
  }
  // Decoded into the fields in place: a path object reused across requests
  // keeps their room.
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    // Params was cleared above, so each parameter after the first two gets a new element.
    String* out = i == 0 ? &rest.ClassName : i == 1 ? &rest.MethodName : &rest.Params.emplace_back();
    if (!DSUrlDecode(segment, *out)) {
      error = "Invalid percent-encoding in the URL";
      return false;
    }
  }
  return true;
}

// GET keeps the name, and the other three verbs prefix it, so PUT on Order gives acceptOrder. Any
// other verb gives an empty name, which means not supported.
String DSRestMethodName(std::string_view verb, const String& method) {
  if (verb == "GET") return method;
  if (verb == "POST") return "update" + method;
  if (verb == "PUT") return "accept" + method;
  if (verb == "DELETE") return "cancel" + method;
  return {};
}

String DSPragmaSession(std::string_view pragma) { return String(DSPragmaSessionView(pragma)); }

std::string_view DSPragmaSessionView(std::string_view pragma) {
  // The value is a comma-separated list. The first token starting with dssession= in any case
  // wins. For example, "no-cache, dssession=ab12" gives ab12. The result views the input, which
  // must outlive it.
  while (!pragma.empty()) {
    std::size_t comma = pragma.find(',');
    std::string_view token = TrimBlanks(pragma.substr(0, comma));
    if (StartsWithText(token, "dssession=")) return TrimBlanks(token.substr(10));
    if (comma == std::string_view::npos) break;
    pragma.remove_prefix(comma + 1);
  }
  return {};
}

namespace {

constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

String DSBase64Encode(std::string_view data) {
  String out;
  // Every 3 input bytes give 4 symbols. A tail of 2 bytes gives 3 symbols and one '=', and a tail
  // of 1 byte gives 2 symbols and "==".
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    std::uint32_t v = (Byte(data[i]) << 16) | (Byte(data[i + 1]) << 8) | Byte(data[i + 2]);
    out += Base64Alphabet[v >> 18];
    out += Base64Alphabet[(v >> 12) & 63];
    out += Base64Alphabet[(v >> 6) & 63];
    out += Base64Alphabet[v & 63];
  }
  if (i < data.size()) {
    std::uint32_t v = Byte(data[i]) << 16;
    if (i + 1 < data.size()) v |= Byte(data[i + 1]) << 8;
    out += Base64Alphabet[v >> 18];
    out += Base64Alphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? Base64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool DSDecodeBasicAuth(std::string_view header, String& user, String& password) {
  header = TrimBlanks(header);
  // The scheme name is matched in any case.
  if (!StartsWithText(header, "basic ")) return false;
  std::string_view b64 = TrimBlanks(header.substr(6));
  String plain;
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t i = 0;
  // Each symbol adds 6 bits, and a byte is emitted whenever 8 are held. Leftover bits at the end
  // are dropped.
  for (; i < b64.size() && b64[i] != '='; ++i) {
    int v = Base64Value(b64[i]);
    if (v < 0) return false;
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      plain += char((acc >> bits) & 0xff);
    }
  }
  // After the first '=', only '=' may follow. How many there are is not checked.
  for (; i < b64.size(); ++i)
    if (b64[i] != '=') return false;
  // The split is at the first colon, so a password may contain colons and the user may be empty.
  // user and password are written only on success.
  std::size_t colon = plain.find(':');
  if (colon == String::npos) return false;
  user = plain.substr(0, colon);
  password = plain.substr(colon + 1);
  return true;
}

// ---- date-time text ---------------------------------------------------------------

String DSDateTimeToText(TDateTime value) {
  // The years 1 to 9999 keep the text at four year digits.
  constexpr double MinValue = -693593.0;  // 0001-01-01
  constexpr double MaxValue = 2958466.0;  // 10000-01-01
  // Values on or before MinValue - 1, values from MaxValue on, and NaN or infinity are refused
  // before formatting.
  if (!std::isfinite(value) || value <= MinValue - 1 || value >= MaxValue)
    throw EConvertError("Invalid date-time value");
  // Separators quoted: the text must not follow the process's format settings.
  String text = FormatDateTime("yyyy'-'mm'-'dd' 'hh':'nn':'ss'.'zzz", value);
  // Any text not exactly in the 23-char yyyy-mm-dd hh:nn:ss.zzz shape is refused.
  if (text.size() != 23) throw EConvertError("Invalid date-time value");
  return text;
}

String DSNewSessionId() {
  Byte raw[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes or be interrupted. The loop retries until all 16 bytes are
  // in, and any other error throws.
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EOSError("No random source for a session id");
    }
    got += std::size_t(n);
  }
  static constexpr char Hex[] = "0123456789abcdef";
  // Each byte becomes two lowercase hex digits, high nibble first. For example, 0xA7 becomes "a7",
  // giving 32 chars in all.
  String id(32, '0');
  for (std::size_t i = 0; i < sizeof raw; ++i) {
    id[2 * i] = Hex[raw[i] >> 4];
    id[2 * i + 1] = Hex[raw[i] & 15];
  }
  return id;
}

}  // namespace varnoth
