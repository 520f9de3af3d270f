// The HTTP tunnel's checks of the script's replies: the success flag and the
// error text after it, the test reply (port id and lease time) and the lease
// interval it gives, and the script URL. Any bytes give an answer, never a
// crash or a read outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/CRVioHttp.h"

using namespace varnoth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
  const String url = NormalizeScriptUrl(String(reinterpret_cast<const char*>(data), size));
  if (url.empty()) std::abort();
  return 0;
}
