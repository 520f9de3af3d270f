#include "platform/Exceptions.h"

#include <string_view>

namespace varnoth {

void Assert(bool condition, const String& message, const char* file, unsigned line) {
  if (condition) return;
  std::string_view name = file;
  if (auto slash = name.find_last_of('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  throw EAssertionFailed(message + " (" + String(name) + ", line " + std::to_string(line) + ")");
}

void AbstractError() { throw EAbstractError("Abstract Error"); }

void Abort() { throw EAbort("Operation aborted"); }

}  // namespace varnoth
