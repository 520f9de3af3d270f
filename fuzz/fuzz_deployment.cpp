// The deployment file: any text either yields settings that pass every check
// or raises EDeploymentError.
#include <cstddef>
#include <cstdint>

#include "server/DeploymentSettings.h"

using namespace varnoth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    auto s = ParseDeploymentSettings(String(reinterpret_cast<const char*>(data), size), "/fuzz/varnoth-datasnap.ini");
    if (s.TcpKey.size() != 16 || s.Password.size() != 12 || s.ClientKey == s.StorageKey) __builtin_trap();
    // A bind address is a literal or a host name: nothing else gets through.
    if (s.BindAddress.size() > 253) __builtin_trap();
    for (char c : s.BindAddress)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
            c == '-'))
        __builtin_trap();
  } catch (const EDeploymentError&) {
  }
  return 0;
}
