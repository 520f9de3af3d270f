// Feeds arbitrary bytes to the lexers and the clause routines. The first byte
// picks the options; the rest is the text. Any outcome but the lexer's own
// "unknown symbol" error (a crash, a hang, a read past the end) is a fault.
#include <cstddef>
#include <cstdint>

#include "core/CLRClasses.h"
#include "core/CRParser.h"
#include "platform/Streams.h"

using namespace varnoth;

namespace {

class QuotingLexer : public TSQLParser {
 public:
  explicit QuotingLexer(const String& text) : TSQLParser(text) { InitParser(); }

 protected:
  void InitParser() override {
    TSQLParser::InitParser();
    AlternativeQuoting = true;
    DollarQuoting = true;
  }
  bool IsAlpha(char32_t ch) const override { return ch != '$' && TSQLParser::IsAlpha(ch); }
};

void Drain(TParser& p) {
  // Every token consumes at least one character, so the text bounds the loop.
  const Int64 limit = Int64(p.TextLength) + 2;
  for (Int64 i = 0; i < limit; ++i)
    if (p.GetNextToken() == lcEnd) return;
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const String text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    TSQLParser p(text);
    p.OmitBlank = flags & 1;
    p.OmitComment = flags & 2;
    p.QuotedString = flags & 4;
    p.AdvancedStringParsing = flags & 8;
    Drain(p);
  } catch (const Exception&) {
  }
  try {
    QuotingLexer q(text);
    q.OmitBlank = flags & 1;
    Drain(q);
  } catch (const Exception&) {
  }
  try {
    TStringStream stream(text);
    TParser s(&stream, (flags & 16) ? Encoding::Unicode() : Encoding::UTF8());
    Drain(s);
  } catch (const Exception&) {
  }
  try {
    const TSQLParserClass cls = &TSQLParser::Create;
    (void)_GetFrom(text, cls, flags & 2);
    (void)_GetWhere(text, cls, flags & 2);
    (void)_GetOrderBy(text, cls);
    (void)_AddWhere(text, "x = 1", cls, flags & 2);
    (void)_SetWhere(text, (flags & 32) ? "" : "y", cls, flags & 2);
    (void)_SetOrderBy(text, (flags & 64) ? "" : "a;b", cls);
  } catch (const Exception&) {
  }
  return 0;
}
