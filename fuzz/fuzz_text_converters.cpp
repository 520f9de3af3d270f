// Any text into every converter that parses text (numbers, Booleans, dates,
// times, GUIDs) from each of the four text kinds: the result must be a
// status, never an exception, and the source is never read past its end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/CodePages.h"
#include "typemap/CRDataTypeMap.h"

using namespace varnoth;

namespace {
const Word Destinations[] = {dtInt8,  dtUInt8,  dtInt16,    dtUInt16,  dtInt32, dtUInt32, dtInt64,
                             dtUInt64, dtSingle, dtFloat,   dtCurrency, dtExtended, dtBCD, dtFMTBCD,
                             dtBoolean, dtDate,  dtTime,    dtDateTime, dtSQLTimeStamp, dtGuid};
const char* const Formats[] = {"", "yyyy-mm-dd", "dd.mm.yyyy hh:nn:ss", "hh:nn", "m/d/yy AM/PM"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TConverterManager manager;
  if (size < 2) return 0;
  const uint8_t options = data[0];
  const uint8_t lengths = data[1];
  data += 2;
  size -= 2;

  // Exactly sized, NUL-terminated copies: an over-read hits the sanitizer.
  std::vector<char> ansi(data, data + size);
  ansi.push_back('\0');
  const size_t ansiLen = std::strlen(ansi.data());
  // Wide sources get either the same text decoded, or the bytes taken as raw
  // UTF-16 units (lone surrogates and all).
  WideString wideText;
  if (options & 0x20) {
    for (size_t k = 0; k + 1 < size; k += 2) {
      const WideChar unit = WideChar(data[k] | (data[k + 1] << 8));
      if (unit == 0) break;
      wideText.push_back(unit);
    }
  } else {
    wideText = AnsiToWide(AnsiStringView(ansi.data(), ansiLen));
  }
  std::vector<WideChar> wide(wideText.begin(), wideText.end());
  wide.push_back(0);
  void* ansiSlot = ansi.data();
  void* wideSlot = wide.data();

  for (Word source : {dtString, dtExtString, dtWideString, dtExtWideString}) {
    void* src = source == dtString ? static_cast<void*>(ansi.data())
                : source == dtExtString ? static_cast<void*>(&ansiSlot)
                : source == dtWideString ? static_cast<void*>(wide.data())
                                         : static_cast<void*>(&wideSlot);
    for (Word dest : Destinations) {
      const TOnDemandConverter* c = manager.DetectOnDemandConverter(source, dest);
      if (c == nullptr) __builtin_trap();
      alignas(8) Byte out[64];
      TConvertInfo info;
      info.Source = src;
      info.Dest = out;
      info.IgnoreConvertErrors = (options & 1) != 0;
      info.DestLen = lengths & 0x3F;
      info.DestScale = (lengths >> 6) + ((options >> 1) & 1) * 2;
      info.Format = Formats[((options >> 2) & 7) % 5];
      const TConvertStatus status = c->GetDataConverter(info);  // an exception would abort the run
      if (int(status) >= ConvertStatusCount) __builtin_trap();
    }
  }
  return 0;
}
