// A settings file of any bytes: keys open or not, values read without a
// crash, and after a write every value read before reads the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/Registry.h"

using namespace varnoth;

namespace {

// One folder a process, gone when it exits: runs side by side share nothing,
// and a long run leaves no folder behind.
char g_dir[] = "/tmp/varnoth-fuzz-registry-XXXXXX";

void RemoveDir() {
  ::unlink((std::string(g_dir) + "/settings.ini").c_str());
  ::rmdir(g_dir);
}

const std::string& FileName() {
  static const std::string name = [] {
    if (!::mkdtemp(g_dir)) std::abort();
    std::atexit(RemoveDir);
    return std::string(g_dir) + "/settings.ini";
  }();
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(FileName(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  SetRegistryFileName(FileName());
  const char* keys[] = {"Software\\Oxlavar\\Connect", "Connect\\App", "a", "\\b\\"};
  const char* names[] = {"Server 1", "Username", "Password", "x", "a b"};
  for (const char* key : keys) {
    TRegistry reg;
    if (!reg.OpenKey(key, false)) continue;
    String values[std::size(names)];
    bool present[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i) {
      present[i] = reg.ValueExists(names[i]);
      values[i] = reg.ReadString(names[i]);
    }
    // A write keeps what was readable.
    reg.WriteString("fuzz written", String(reinterpret_cast<const char*>(data), size));
    for (size_t i = 0; i < std::size(names); ++i)
      if (reg.ValueExists(names[i]) != present[i] || reg.ReadString(names[i]) != values[i]) std::abort();
    if (reg.ReadString("fuzz written") != String(reinterpret_cast<const char*>(data), size)) std::abort();
  }
  SetRegistryFileName("");
  return 0;
}
