// Feeds arbitrary bytes to the command macros. The first byte picks the
// mode: SQL text scanned and expanded (the expansion after a scan must equal
// a fresh expansion, and text without the macro character stays as it is),
// or the stored "Data" form read into macros scanned from a fixed text (only
// the stream's and the lookup's own errors may come out).
#include <cstddef>
#include <cstdint>

#include "components/ComponentsStartUp.h"
#include "components/DBAccessMacros.h"
#include "platform/Streams.h"

using namespace varnoth;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void ScanAndExpand(const String& sql) {
  TMacros scanned;
  String viaScan = sql;
  try {
    scanned.Scan(sql);
  } catch (const Exception&) {
    return;  // the lexer's own answer for a character it knows no class for
  }
  for (Integer i = 0; i < scanned.Count(); ++i) {
    scanned.Items(i)->SetValue("<" + scanned.Items(i)->Name() + "&x>");
    scanned.Items(i)->SetActive(i % 3 != 2);
  }
  scanned.Expand(viaScan);
  TMacros fresh;
  fresh.Assign(&scanned);
  String viaLexer = sql;
  fresh.Expand(viaLexer);
  Check(viaScan == viaLexer);
  if (sql.find('&') == String::npos) Check(viaScan == sql);
}

void ReadData(const uint8_t* data, size_t size) {
  TMacros macros;
  macros.Scan("SELECT &a, &b FROM &c");
  TMemoryStream stream;
  stream.WriteBuffer(data, Integer(size));
  stream.SetPosition(0);
  try {
    macros.ReadBinaryData(stream);
  } catch (const EReadError&) {
  } catch (const EDatabaseError&) {
    // "Macro %s not found"
  }
  for (Integer i = 0; i < macros.Count(); ++i) Check(macros.Items(i)->Value().size() <= 4 * 1000);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartUpComponents();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    ScanAndExpand(String(reinterpret_cast<const char*>(data + 1), size - 1));
  } else {
    ReadData(data + 1, size - 1);
  }
  return 0;
}
