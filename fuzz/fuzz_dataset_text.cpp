// Feeds arbitrary text to the dataset's provider-support readers: the "?"
// marker rewrite of provider statements, the ORDER BY reading of the default
// order and the simple-literal test of default expressions. None may crash,
// hang or overflow; the rewrite changes nothing but its markers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "components/DBAccessDataSetProvider.h"
#include "platform/Exceptions.h"

using namespace varnoth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  const String text(reinterpret_cast<const char *>(data + 1), size - 1);
  // A lexer may refuse a character with its error: that is an answer, not a
  // fault.
  try {
    switch (data[0] % 3) {
    case 0: {
      int n = 0;
      const String out = ReplaceQuestionMarkers(text, &TSQLParser::Create, &n);
      // Each marker grows by the digits of its number; nothing else changes
      // length.
      size_t grown = 0;
      for (int i = 1; i <= n; ++i)
        grown += std::to_string(i).size();
      if (out.size() != text.size() + grown)
        __builtin_trap();
      if (n == 0 && out != text)
        __builtin_trap();
      break;
    }
    case 1: {
      static const std::vector<String> defs = {"ID", "NAME", "desc", "1"};
      String fields, desc;
      ReadDefaultOrder(
          text,
          [](const String &name) {
            for (const String &d : defs)
              if (d == name)
                return true;
            return false;
          },
          [](int i) {
            return i < static_cast<int>(defs.size())
                       ? defs[static_cast<size_t>(i)]
                       : String();
          },
          fields, desc);
      break;
    }
    default: {
      TSQLParser parser("");
      parser.OmitBlank = true;
      parser.OmitComment = true;
      String value;
      ExtractSimpleDefault(parser, text, (data[0] & 4) != 0, value);
      if (value.size() > text.size())
        __builtin_trap();
      break;
    }
    }
  } catch (const Exception &) {
  }
  return 0;
}
