// Settings text of any bytes must parse without a crash and answer lookups.
#include <cstddef>
#include <cstdint>

#include "platform/IniFile.h"
#include "platform/StringList.h"

using namespace varnoth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemIniFile ini("");
  // The whole input goes in as one string of exactly size bytes, so zero bytes and text that is
  // not valid in any encoding reach the parser too.
  ini.SetText(String(reinterpret_cast<const char*>(data), size));
  TStringList sections;
  ini.ReadSections(sections);
  // At most eight sections, and eight keys in each, are looked up, so an input with thousands of
  // sections still costs a bounded number of lookups.
  for (int i = 0; i < sections.Count() && i < 8; ++i) {
    TStringList keys;
    ini.ReadSection(sections[i], keys);
    for (int j = 0; j < keys.Count() && j < 8; ++j) {
      (void)ini.ReadString(sections[i], keys[j], "");
      (void)ini.ReadInteger(sections[i], keys[j], 0);
    }
  }
  (void)ini.ReadString("DatabaseConnection", "Server", "");
  (void)ini.ReadBool("DatabaseConnection", "Port", false);
  return 0;
}
