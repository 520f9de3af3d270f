/*
 * Out-of-line raisers for the assertion, abstract-call and abort exceptions.
 */
#include "platform/Exceptions.h"

#include <string_view>

namespace varnoth {

void AssertionFailed(std::string_view message, const char* file, unsigned line) {
  std::string_view name = file;
  // Keeps only the text after the last slash, so "src/db/Rows.cpp" is shown as "Rows.cpp"; a name
  // without a slash stays whole.
  if (auto slash = name.find_last_of('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  throw EAssertionFailed(String(message) + " (" + String(name) + ", line " + std::to_string(line) + ")");
}

void AbstractError() { throw EAbstractError("Abstract Error"); }

void Abort() { throw EAbort("Operation aborted"); }

}  // namespace varnoth
