#include "platform/Exceptions.h"

#include <string_view>

namespace varnoth {

void Assert(bool condition, const String& message, std::source_location where) {
  if (condition) return;
  std::string_view file = where.file_name();
  if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  throw EAssertionFailed(message + " (" + String(file) + ", line " + std::to_string(where.line()) + ")");
}

void AbstractError() { throw EAbstractError("Abstract Error"); }

void Abort() { throw EAbort("Operation aborted"); }

}  // namespace varnoth
