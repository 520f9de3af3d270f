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
  } catch (const EDeploymentError&) {
  }
  return 0;
}
