// Feeds arbitrary bytes to the universal components' parsers. The first byte
// picks the section: SQL text expanded by the MySQL formatter with
// connection macros that expand into each other and themselves (no crash,
// no unbounded recursion; a failure leaves the text as it was, a text with
// nothing to rewrite comes out unchanged).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mysql/MySQLZovProviderFormatter.h"
#include "mysql/MyParserZov.h"
#include "server/StartUp.h"

using namespace varnoth;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void ExpandText(const String& sql) {
  // Chains and self references, but no macro fans out into two of a chain:
  // any text then expands to a bounded length.
  static const std::vector<String> names = {"SELF", "A", "B", "Q", "D", "E"};
  static const std::vector<String> values = {
      "{SELF}", "x {B} y", "{if A}{A}{else}{endif}", "\"q\" -- c", "{fn DATEDIFF(day, {Q}, b)}", ""};
  TMySqlFormatter formatter;
  formatter.SetParserClass(&TMyZovParser::Create);
  formatter.SetUserMacros(&names, &values);
  String text = sql;
  try {
    formatter.Expand(text);
  } catch (const Exception&) {
    Check(text == sql);
    return;
  }
  if (sql.find_first_of("{\"") == String::npos && sql.find("--") == String::npos) Check(text == sql);
}

constexpr uint8_t kSections = 1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartUp();
  std::atexit(ShutDown);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const String rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % kSections) {
    default:
      ExpandText(rest);
      break;
  }
  return 0;
}
