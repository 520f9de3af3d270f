// Reads fuzz input as an XML document, once from a string and once from a
// stream (block edges), walking every node and attribute. Only XmlException
// is an expected outcome.
#include <cstddef>
#include <cstdint>

#include "core/CRXml.h"
#include "platform/Streams.h"

using namespace varnoth;

namespace {
void Walk(XmlTextReader& r) {
  try {
    for (int guard = 0; r.Read(); ++guard) {
      for (Integer i = 0; i < r.AttributeCount(); ++i) r.MoveToAttribute(i);
      (void)r.Value();
      // A reader that produced more nodes than bytes would be looping.
      if (guard > (1 << 22)) __builtin_trap();
    }
  } catch (const XmlException&) {
    if (r.ReadState() != XmlReadState::Error) __builtin_trap();
    if (r.Read()) __builtin_trap();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const String text(reinterpret_cast<const char*>(data), size);
  const bool html = size > 0 && (data[0] & 1);
  {
    XmlTextReader r(text, html);
    Walk(r);
  }
  {
    TStringStream stream(text);
    XmlTextReader r(&stream, html);
    Walk(r);
  }
  return 0;
}
