// Arbitrary text against the HTTP client's text helpers: URL splitting,
// version parsing and HTTP dates. Each either answers or raises its
// conversion error; what it accepts reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/CRHttp.h"
#include "net/CRVioHttp.h"

using namespace varnoth;

namespace {

void CheckHttpTexts(const std::string& text) {
  const TCRUrlParts u = ParseURL(text);
  if (u.Path.empty() || u.Scheme.empty() || u.Scheme.back() != ':') std::abort();
  if (!u.Port.empty() && u.Port[0] != ':') std::abort();
  // Nothing is invented: every part comes from the text.
  if (u.Scheme != "http:" && text.find(u.Scheme) == std::string::npos) std::abort();
  if (text.find(u.NetworkLocation) == std::string::npos) std::abort();

  try {
    TCRVersion v;
    v.Parse(text);
    TCRVersion back;
    back.Parse(v.ToString());
    if (!back.IsEqual(v)) std::abort();
  } catch (const EConvertError&) {
  }

  try {
    const TDateTime d = HttpStrToDateTime(text);
    Word y, m, day;
    DecodeDate(d, y, m, day);
    // Four-digit years print as they parse; the instant must survive the trip.
    if (y >= 1000 && HttpStrToDateTime(DateTimeToHttpStr(d)) != d) std::abort();
  } catch (const EConvertError&) {
  }
}

// The tunnel's checks of the script's replies: the flag and the error text
// after it, the test reply with the lease interval it gives, the script URL.
void CheckTunnelReplies(const uint8_t* data, size_t size) {
  if (size >= 3) {
    const bool ok = IsScriptSuccess(data);
    const String message = ScriptErrorMessage(data, data + 3, size - 3);
    if (message.empty()) std::abort();
    if (!ok && std::memcmp(data, "ER:", 3) != 0 && message.rfind("HTTP script unknown error: ", 0) != 0) std::abort();
  }
  Integer port = 0, lease = 0;
  if (ParseTestReply(data, size, port, lease)) {
    if (!std::memchr(data, '\n', size)) std::abort();
    for (Integer timeout : {0, 1, 30, 2147483647}) {
      const Cardinal ms = LeaseInterval(lease, timeout);
      if (ms < 1000 || ms > 2147483647u) std::abort();
    }
  }
  if (NormalizeScriptUrl(String(reinterpret_cast<const char*>(data), size)).empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckHttpTexts(text);
  CheckTunnelReplies(data, size);
  return 0;
}
