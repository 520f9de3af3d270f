// The universal escape syntax: conditional text ({if} {else} {endif}),
// functions ({fn ...}), typed literals ({date} {time} {timestamp}) and
// macros ({Name text}), plus double-quoted names and "--" comments, rewritten
// into a provider's dialect just before a universal command sends its text.
// A provider's formatter class supplies the templates and predefined macros;
// the connection supplies its active macros.
#pragma once

#include <memory>
#include <vector>

#include "core/CRParser.h"
#include "core/CRTypes.h"
#include "platform/Types.h"

namespace varnoth {

class TZovSqlFormatter {
 public:
  // Escapes (brace bodies and macro values) open at once; a deeper text is
  // refused instead of running the stack out.
  static constexpr Integer MaxNesting = 64;

  TZovSqlFormatter();
  virtual ~TZovSqlFormatter() = default;
  TZovSqlFormatter(const TZovSqlFormatter&) = delete;
  TZovSqlFormatter& operator=(const TZovSqlFormatter&) = delete;

  static TZovSqlFormatter* Create() { return new TZovSqlFormatter(); }

  // Not owned: the connection's active macros, upper-cased names and values
  // at the same indexes. They must outlive the formatter or be reset.
  void SetUserMacros(const std::vector<String>* Names, const std::vector<String>* Values);
  void SetParserClass(TSQLParserClass Value);
  TSQLParserClass ParserClass() const { return FParserClass; }

  // Rewrites SQL in place; on any failure SQL is left as it was.
  void Expand(String& SQL);

  bool IsDefinedMacro(const String& Name) const;
  // True for an empty (blank) condition, else IsDefinedMacro of the upper-cased, trimmed text.
  bool CheckIfCondition(const String& Body) const;

  virtual bool IsServerKeywordLexem(TSQLParser& Parser, const String& Lexem) const;
  // Called for a function name that has no template.
  virtual String GetFunction(const String& Name, const std::vector<String>& Args);
  virtual bool NeedUnquote() const { return false; }
  virtual char LeftQuote() const { return '"'; }
  virtual char RightQuote() const { return '"'; }

 protected:
  // Not owned; set by a provider's formatter class.
  const TStrValueStringList* FFunctions = nullptr;
  const TStrValueStringList* FPredefinedMacros = nullptr;
  const std::vector<String>* FUserMacroNames = nullptr;
  const std::vector<String>* FUserMacroValues = nullptr;
  TSQLParserClass FParserClass;

 private:
  // The lexer of a slot over Text with the formatter's settings. Slot 0 reads
  // the statement, slot d a macro value at depth d, the last slot a function
  // body; lexers are kept between calls, as making one costs more than a
  // short text takes to read.
  TSQLParser& Lexer(size_t Slot, const String& Text, bool OmitBlank);
  String Parse(TSQLParser& Parser, const String& EndLexem);
  String ProcessFunction(const String& Body);
  String ProcessLiteral(const String& Body, const char* TemplateKey, const char* Message);
  String ProcessMacro(const String& Name, const String& Body);

  Integer FDepth = 0;
  std::vector<std::unique_ptr<TSQLParser>> FLexers;
};

using TZovSqlFormatterClass = TZovSqlFormatter* (*)();

}  // namespace varnoth
