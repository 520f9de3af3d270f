/*
 * Expands escapes and macros in SQL text. Expand skips text with nothing to rewrite; otherwise
 * Parse walks the tokens of a cached lexer. It copies plain text, requotes double-quoted names in
 * the dialect's quotes and turns "--" comments into block comments. At each "{" it reads a name
 * and an optional body, which it parses recursively up to "}", then handles {if}/{else}/{endif},
 * fn calls, date/time/timestamp literals or macros. FDepth is the nesting count shared by every
 * recursive parse; TDepthScope bounds it, and it also picks the lexer slot each macro expansion
 * uses.
 */
#include "components/ZovProviderFormatter.h"

#include <algorithm>
#include <string_view>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// A name after "{" or "fn": an identifier or a keyword (code 0 is the end).
bool IsNameToken(Integer Code) { return Code == lcIdent || Code > lxMaxSymbolValue; }

// An identifier token in double quotes, both of them there.
bool IsDoubleQuotedName(Integer Code, const String& Lexem) {
  // Requiring a size above 1 keeps a lone quote character from counting as a quoted name.
  return Code == lcIdent && Lexem.size() > 1 && Lexem.front() == '"' && Lexem.back() == '"';
}

// True when the text holds nothing the formatter rewrites, so it would come
// out byte for byte: no escape, no double-quoted name, no "--" comment.
bool NothingToRewrite(std::string_view Text) {
  // One memchr pass per character: far quicker than a test per byte.
  if (Text.find('{') != std::string_view::npos || Text.find('"') != std::string_view::npos) return false;
  // Each hit on '-' checks the next character, so only a "--" pair counts; a single minus, as in
  // "a-b", does not.
  for (size_t p = Text.find('-'); p != std::string_view::npos; p = Text.find('-', p + 1))
    if (p + 1 < Text.size() && Text[p + 1] == '-') return false;
  return true;
}

// The list's entry for Key (ASCII case ignored, as the lists compare keys),
// or -1; the lengths are compared first, which settles most entries.
Integer FindKey(const TStrValueStringList* List, std::string_view Key) {
  // A missing list has no entries, so every lookup in it fails.
  if (!List) return -1;
  for (Integer i = 0; i < List->Count(); ++i) {
    const String& key = List->Keys(i);
    if (key.size() == Key.size() && SameText(key, Key)) return i;
  }
  return -1;
}

// Depth slots run from 0 to MaxNesting, so this slot lies past all of them; a function body's
// lexer never resets a lexer that is still in use.
constexpr size_t kFunctionSlot = size_t(TZovSqlFormatter::MaxNesting) + 1;

// Steps the formatter's depth for one nested parse and back on every path.
class TDepthScope {
 public:
  explicit TDepthScope(Integer& Depth) : FDepth(Depth) {
    // The check comes before the increment, and a throwing constructor runs no destructor, so the
    // depth stays balanced on this path too.
    if (FDepth >= TZovSqlFormatter::MaxNesting) throw Exception("Escape nesting is too deep");
    ++FDepth;
  }
  ~TDepthScope() { --FDepth; }
  TDepthScope(const TDepthScope&) = delete;
  TDepthScope& operator=(const TDepthScope&) = delete;

 private:
  Integer& FDepth;
};

}  // namespace

TZovSqlFormatter::TZovSqlFormatter() : FParserClass(&TSQLParser::Create) {}

void TZovSqlFormatter::SetUserMacros(const std::vector<String>* Names, const std::vector<String>* Values) {
  FUserMacroNames = Names;
  FUserMacroValues = Values;
}

void TZovSqlFormatter::SetParserClass(TSQLParserClass Value) {
  FParserClass = Value;
  // The cached lexers were made by the old class; dropping them makes the next Lexer call create
  // them with the new one.
  FLexers.clear();
}

TSQLParser& TZovSqlFormatter::Lexer(size_t Slot, const String& Text, bool OmitBlank) {
  if (FLexers.size() <= Slot) FLexers.resize(Slot + 1);
  std::unique_ptr<TSQLParser>& lexer = FLexers[Slot];
  if (lexer) {
    // A reused lexer keeps its earlier flags, which is why every flag below is set again on each
    // call.
    lexer->SetText(Text);
  } else {
    lexer = FParserClass(Text);
  }
  lexer->OmitBlank = OmitBlank;
  // A keyword and an identifier are the same to the escapes: no table lookup.
  lexer->OmitKeywords = true;
  lexer->Uppered = false;
  lexer->QuotedString = true;
  return *lexer;
}

void TZovSqlFormatter::Expand(String& SQL) {
  // Besides saving the parse, this leaves such text, macros in it included, exactly as given.
  if (NothingToRewrite(SQL)) return;
  // Starting at 0 makes the top-level lexer slot 0; every nested parse then raises the depth above
  // it.
  FDepth = 0;
  String result = Parse(Lexer(0, SQL, false), String());
  SQL = std::move(result);
}

bool TZovSqlFormatter::IsDefinedMacro(const String& Name) const {
  if (FUserMacroNames)
    for (const String& name : *FUserMacroNames)
      if (SameText(name, Name)) return true;
  return FindKey(FPredefinedMacros, Name) >= 0;
}

bool TZovSqlFormatter::CheckIfCondition(const String& Body) const {
  // An empty condition counts as true, so a bare {if} includes its branch.
  const String condition = Trim(UpperCase(Body));
  return condition.empty() || IsDefinedMacro(condition);
}

bool TZovSqlFormatter::IsServerKeywordLexem(TSQLParser&, const String&) const { return false; }

String TZovSqlFormatter::GetFunction(const String& Name, const std::vector<String>&) {
  throw Exception(Format("Unknown function: %s", Name));
}

String TZovSqlFormatter::Parse(TSQLParser& Parser, const String& EndLexem) {
  String out;
  if (EndLexem.empty()) out.reserve(Parser.Text().size());
  std::vector<bool> conditions, elseSeen;
  bool include = true;
  // Nested conditions combine with AND.
  const auto ifResult = [&conditions] {
    for (bool c : conditions)
      if (!c) return false;
    return true;
  };

  for (;;) {
    const Integer code = Parser.GetNextToken();
    const String& lexem = Parser.Lexem();
    // Only nested bodies pass "}" as EndLexem; the top level ends only at the end of the text. An
    // {if} left open at either end raises.
    if (code == lcEnd || (!EndLexem.empty() && lexem == EndLexem)) {
      if (!conditions.empty()) throw Exception("{if} statement not completed");
      return out;
    }

    if (lexem.size() != 1 || lexem[0] != '{') {
      // Text in an excluded branch is dropped.
      if (!include) continue;
      if (IsDoubleQuotedName(code, lexem)) {
        // A doubled double quote stands for one: the lexer ends the name at
        // it and starts another right there.
        String name(lexem, 1, lexem.size() - 2);
        const String& text = Parser.Text();
        // For "a""b" the lexer yields "a" and then "b"; this loop joins them into the name a"b.
        while (size_t(Parser.CurrPos()) < text.size() && text[size_t(Parser.CurrPos())] == '"') {
          const Integer next = Parser.GetNextToken();
          const String& part = Parser.Lexem();
          if (!IsDoubleQuotedName(next, part)) {
            // An unclosed quote at the end of the text: kept as it came.
            name += part;
            break;
          }
          name += '"';
          name.append(part, 1, part.size() - 2);
        }
        out += LeftQuote();
        for (char c : name) {
          // The dialect's closing quote inside a name is doubled.
          if (c == RightQuote()) out += c;
          out += c;
        }
        out += RightQuote();
      } else if (code == lcComment && lexem.size() > 1 && lexem.starts_with("--") &&
                 lexem.find("*/") == String::npos) {
        out += "/*";
        out.append(lexem, 2);
        out += "*/";
      } else {
        out += lexem;
      }
      continue;
    }

    const Integer nameCode = Parser.GetNextToken();
    const String name = Parser.Lexem();
    if (!IsNameToken(nameCode)) {
      // The base IsServerKeywordLexem always answers false, so here a non-name after "{" always
      // raises.
      if (!IsServerKeywordLexem(Parser, name)) throw Exception("Empty macro or function name");
      if (include) out += "{" + name;
      continue;
    }

    String body;
    const Integer next = Parser.GetNextToken();
    // A blank after the name starts a body, which is parsed recursively and so has its own escapes
    // expanded. With no blank, the next token must be "}", as in {endif}.
    if (next == lcBlank) {
      TDepthScope scope(FDepth);
      static const String closing = "}";
      body = Parse(Parser, closing);
    } else if (Parser.Lexem() != "}") {
      throw Exception("Unexpected character");
    }

    // Conditions are tracked even inside excluded branches, so their nesting still pairs up. The
    // body was parsed above even there, so its errors still raise.
    if (SameText(name, "if")) {
      conditions.push_back(CheckIfCondition(body));
      elseSeen.push_back(false);
      include = ifResult();
    } else if (SameText(name, "else")) {
      if (conditions.empty() || elseSeen.back()) throw Exception("Unexpected {else}");
      elseSeen.back() = true;
      // {else} flips only the innermost condition; a second {else} at the same level raises.
      conditions.back() = !conditions.back();
      include = ifResult();
    } else if (SameText(name, "endif")) {
      if (conditions.empty()) throw Exception("Unexpected {endif}");
      conditions.pop_back();
      elseSeen.pop_back();
      include = ifResult();
    } else if (include) {
      if (SameText(name, "fn")) {
        out += ProcessFunction(body);
      } else if (SameText(name, "date")) {
        out += ProcessLiteral(body, "__DATE_LITERAL",
                              "Invalid year-month-day string. The format is {date 'yyyy-mm-dd'}");
      } else if (SameText(name, "time")) {
        out += ProcessLiteral(body, "__TIME_LITERAL",
                              "Invalid hour-minute-second string. The format is {time 'hh:mm:ss'}");
      } else if (SameText(name, "timestamp")) {
        out += ProcessLiteral(body, "__DATE_TIME_LITERAL",
                              "Invalid timestamp string. The format is {timestamp 'yyyy-mm-dd hh:mm:ss'}");
      } else {
        out += ProcessMacro(name, body);
      }
    }
  }
}

String TZovSqlFormatter::ProcessFunction(const String& Body) {
  TSQLParser* parser = &Lexer(kFunctionSlot, Body, true);
  if (!IsNameToken(parser->GetNextToken())) throw Exception("Empty function name");
  const String name = parser->Lexem();

  std::vector<String> args;
  Integer code = parser->GetNextToken();
  // The argument split uses the raw text. For CONCAT(a, f(b,c)) it gives "a" and " f(b,c)",
  // because only commas and ")" at depth 1 split it.
  if (code == lxLeftBracket) {
    // Each argument is the raw text between its delimiters, blanks kept.
    Integer depth = 1;
    size_t argStart = size_t(parser->CurrPos());
    for (;;) {
      code = parser->GetNextToken();
      if (code == lcEnd) break;
      // Anything after the closing bracket.
      if (depth == 0) throw Exception("Invalid bracket count in function call");
      if (code == lxLeftBracket) {
        ++depth;
        continue;
      }
      const bool closes = (code == lxRightBracket && depth == 1) || (code == lxComma && depth == 1);
      if (code == lxRightBracket) --depth;
      if (closes) {
        // CurrPos stands just past the one-character delimiter, so the argument ends one position
        // before it.
        const size_t tokenStart = size_t(parser->CurrPos()) - 1;
        args.push_back(Body.substr(argStart, tokenStart - argStart));
        argStart = size_t(parser->CurrPos());
      }
    }
    if (depth != 0) throw Exception("Invalid bracket count in function call");
  } else if (code != lcEnd) {
    throw Exception("Unexpected character");
  }

  const Integer index = FindKey(FFunctions, name);
  // Names not in the table go to the virtual GetFunction; the base one always raises.
  if (index < 0) return GetFunction(name, args);
  const String& pattern = FFunctions->Values(index);
  // Format fills the pattern with the arguments in order; at most three are accepted.
  switch (args.size()) {
    case 0:
      return pattern;
    case 1:
      return Format(pattern, args[0]);
    case 2:
      return Format(pattern, args[0], args[1]);
    case 3:
      return Format(pattern, args[0], args[1], args[2]);
    default:
      throw Exception(Format("Wrong argument count for function: %s", name));
  }
}

String TZovSqlFormatter::ProcessLiteral(const String& Body, const char* TemplateKey, const char* Message) {
  String literal = Trim(Body);
  // The body must be a single-quoted string. The quotes are kept unless NeedUnquote strips them
  // before the template is applied.
  if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') throw Exception(Message);
  if (NeedUnquote()) literal = literal.substr(1, literal.size() - 2);
  const Integer index = FindKey(FFunctions, TemplateKey);
  Assert(index >= 0, "ZovProviderFormatter: no literal template");
  return Format(FFunctions->Values(index), literal);
}

String TZovSqlFormatter::ProcessMacro(const String& Name, const String& Body) {
  const String name = Trim(UpperCase(Name));
  String value;
  bool found = false;
  // User macros are checked first, pairing names with values up to the shorter of the two lists;
  // predefined macros are checked after. An unknown macro expands to nothing.
  if (FUserMacroNames && FUserMacroValues) {
    const size_t n = std::min(FUserMacroNames->size(), FUserMacroValues->size());
    for (size_t i = 0; i < n && !found; ++i)
      if (SameText((*FUserMacroNames)[i], name)) {
        value = (*FUserMacroValues)[i];
        found = true;
      }
  }
  if (!found) {
    const Integer index = FindKey(FPredefinedMacros, name);
    if (index < 0) return String();
    value = FPredefinedMacros->Values(index);
  }

  // With value X and body y the text is "X y", which is then parsed again in a lexer slot beyond
  // any slot still in use.
  String result = Body.empty() ? value : value + " " + Body;
  if (result.empty()) return result;
  // A value may hold escapes of its own (even itself: the depth bounds that).
  TDepthScope scope(FDepth);
  return Parse(Lexer(size_t(FDepth), result, false), String());
}

}  // namespace varnoth
