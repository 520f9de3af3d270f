// Feeds arbitrary text to the MySQL script splitter in populate mode (no
// connection, nothing runs). The first byte picks the script's delimiter;
// the rest is the script. Besides crashes, hangs and reads past the text,
// every statement found must lie inside the text and its SQL must be the
// text between its positions; the lexer's error on an unknown character is
// the one exception allowed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "components/DAScript.h"
#include "mysql/MyScriptProcessorZov.h"
#include "server/StartUp.h"

using namespace varnoth;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

class TSplitScript : public TDAScript {
 public:
  using TDAScript::TDAScript;
  TDAScriptProcessorClass GetProcessorClass() override { return &TMyScriptProcessor::Create; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartUp();
  std::atexit([] { ShutDown(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kDelimiters[] = {";", "//", "$$", ";;"};
  TSplitScript* script = NewObject<TSplitScript>(nullptr);
  script->SetDelimiter(kDelimiters[data[0] & 3]);
  try {
    script->SetSQLText(String(reinterpret_cast<const char*>(data + 1), size - 1));
    const String text = script->SQL().Text();
    TDAStatements& statements = script->Statements();
    for (Integer i = 0; i < statements.Count(); ++i) {
      const TDAStatement& s = *statements[i];
      Require(s.StartPos() >= 0 && s.StartPos() <= s.EndPos() && size_t(s.EndPos()) < text.size());
      Require(s.SQL() == text.substr(size_t(s.StartPos()), size_t(s.EndPos() - s.StartPos() + 1)));
    }
  } catch (const EAssertionFailed&) {
    Require(false);
  } catch (const Exception&) {
    // The lexer's own error on a character it does not know.
  }
  FreeAndNil(script);
  return 0;
}
