// The wire pieces of the remote-method protocol, free of any I/O: the length
// prefix deframer, the login and call messages, the REST path, the session
// Pragma, HTTP Basic credentials and the date-time text of results.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Types.h"
#include "platform/datasnap/DSFilters.h"

namespace varnoth {

// The JSON value type of parameters and results.
using TJSONValue = nlohmann::json;

// A frame or message that breaks the protocol; the connection is closed.
VARNOTH_EXCEPTION(EDSProtocolError, Exception);

// Splits a TCP byte stream into messages: a 4-byte big-endian length, then
// that many bytes. The buffer grows only with bytes actually received; a
// length over DSMaxMessageSize raises before anything is reserved for it.
class TDSFrameDecoder {
 public:
  void Feed(const Byte* data, std::size_t size);
  // Moves the next complete message into `message` (its capacity is reused);
  // false when more bytes are needed. Raises EDSProtocolError.
  bool Next(TBytes& message);
  std::size_t Buffered() const { return FBuffer.size() - FStart; }
  // Whether Next would not ask for more bytes: a whole message, or a length
  // over the limit, is buffered.
  bool Ready() const {
    std::size_t avail = Buffered();
    if (avail < 4) return false;
    const Byte* p = FBuffer.data() + FStart;
    std::size_t length = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
    return length > FLimit || avail - 4 >= length;
  }
  // The bytes received so far of the message under way (after its length).
  std::pair<const Byte*, std::size_t> Partial() const {
    std::size_t avail = Buffered();
    if (avail <= 4) return {nullptr, 0};
    return {FBuffer.data() + FStart + 4, avail - 4};
  }
  // The largest length accepted from now on (at most DSMaxMessageSize).
  void SetLimit(std::size_t limit) { FLimit = std::min(limit, DSMaxMessageSize); }

 private:
  TBytes FBuffer;
  std::size_t FStart = 0;
  std::size_t FLimit = DSMaxMessageSize;
};

// Appends the 4-byte length and the payload to `out`; raises EDSProtocolError
// for a payload over DSMaxMessageSize.
void DSAppendFrame(const TBytes& payload, TBytes& out);

struct TDSLoginRequest {
  String User;
  String Password;
};

struct TDSCallRequest {
  String ClassName;
  String MethodName;
  TJSONValue Params = TJSONValue::array();
};

// Parses JSON text; a discarded value on any error, including nesting deeper
// than DSMaxJsonDepth (which would cost memory out of proportion).
inline constexpr int DSMaxJsonDepth = 256;
TJSONValue DSParseJson(const Byte* data, std::size_t size);

// {"user": "...", "password": "..."}; false when the message is not that.
bool DSParseLogin(const Byte* data, std::size_t size, TDSLoginRequest& login);
// {"class": "...", "method": "...", "params": [...]} ("params" optional).
bool DSParseCall(const Byte* data, std::size_t size, TDSCallRequest& call);

// Serialises without ever raising: invalid UTF-8 in a string becomes U+FFFD.
String DSDumpJson(const TJSONValue& value);

// Scalars appended as JSON text exactly as DSDumpJson writes them, for
// results written straight from their source instead of through a value.
void DSAppendJsonString(String& out, std::string_view text);
void DSAppendJsonInt(String& out, Int64 value);
void DSAppendJsonFloat(String& out, double value);
inline void DSAppendJsonBool(String& out, bool value) { out += value ? "true" : "false"; }

// A call's result array ([<return value>, <out parameters>...]): a value, or
// the array already written as JSON text. A data packet is written straight
// from its dataset: a value per field would cost more than the fetch.
class TDSResult {
 public:
  TDSResult(TJSONValue value) : FValue(std::move(value)) {}
  // `text` must be the JSON text DSDumpJson would write for the array.
  static TDSResult FromText(String text) {
    TDSResult r{TJSONValue()};
    r.FText = std::move(text);
    r.FIsText = true;
    return r;
  }
  bool IsText() const { return FIsText; }
  // The result as a value (a text result is parsed).
  TJSONValue Json() const;
  void AppendTo(String& out) const;

 private:
  TJSONValue FValue;
  String FText;
  bool FIsText = false;
};

// {"result": <array>} and {"error": "<message>"}.
String DSResultReply(const TDSResult& result);
String DSErrorReply(const String& message);

// Percent-decoding of one path segment ("+" stays "+"); false on a bad escape.
bool DSUrlDecode(std::string_view text, String& out);

struct TDSRestPath {
  String ClassName;
  String MethodName;
  std::vector<String> Params;
};
// Parses "<Class>/<Method>[/<p1>[/<p2>...]]" (the part after "/datasnap/rest/",
// without the query). "//" gives an empty parameter; one trailing "/" is
// ignored. On failure returns false with `error` set.
bool DSParseRestPath(std::string_view path, TDSRestPath& rest, String& error);

// The server method an HTTP verb calls: GET <m>, POST update<m>, PUT accept<m>,
// DELETE cancel<m>; empty for any other verb.
String DSRestMethodName(std::string_view verb, const String& method);

// The session id of a "Pragma: dssession=<id>,..." header value; empty if none.
String DSPragmaSession(std::string_view pragma);
// The same as a view into `pragma`.
std::string_view DSPragmaSessionView(std::string_view pragma);
// "Basic <base64(user:password)>"; false when the header is not that.
bool DSDecodeBasicAuth(std::string_view header, String& user, String& password);
String DSBase64Encode(std::string_view data);

// A TDateTime result as "yyyy-mm-dd hh:nn:ss.zzz" (milliseconds rounded);
// raises EConvertError outside the years 1 to 9999.
String DSDateTimeToText(TDateTime value);

// 32 hexadecimal digits from the system's random source.
String DSNewSessionId();

}  // namespace varnoth
