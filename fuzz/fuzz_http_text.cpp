// Arbitrary text against the HTTP client's text helpers: URL splitting,
// version parsing and HTTP dates. Each either answers or raises its
// conversion error; what it accepts reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/CRHttp.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckHttpTexts(text);
  return 0;
}
