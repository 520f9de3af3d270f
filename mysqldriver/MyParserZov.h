// The MySQL dialect's lexical and identifier rules: the lexers (MySQL
// quoting and comments, and the universal components' variant in which a
// double quote encloses identifiers), the identifier rules with back-quotes,
// and the table description the record set keeps per table.
#pragma once

#include <memory>

#include "core/CRParser.h"
#include "provider/CRAccess.h"

namespace varnoth {

class TStream;
class TMySQLFieldDesc;

// Keyword codes of the MySQL keywords beyond the shared SQL ones.
constexpr Integer lxMyFirst = 1000;
constexpr Integer lxALTER = 1000;
constexpr Integer lxCHARSET = 1001;
constexpr Integer lxCOLUMNS = 1002;
constexpr Integer lxCREATE = 1003;
constexpr Integer lxCROSS = 1004;
constexpr Integer lxDELIMITER = 1005;
constexpr Integer lxMyDESC = 1006;
constexpr Integer lxDESCRIBE = 1007;
constexpr Integer lxDISTINCTROW = 1008;
constexpr Integer lxENGINES = 1009;
constexpr Integer lxEXPLAIN = 1010;
constexpr Integer lxFORCE = 1011;
constexpr Integer lxFUNCTION = 1012;
constexpr Integer lxHANDLER = 1013;
constexpr Integer lxIGNORE = 1014;
constexpr Integer lxNATURAL = 1015;
constexpr Integer lxPRIVILEGES = 1016;
constexpr Integer lxPROCEDURE = 1017;
constexpr Integer lxPROCESSLIST = 1018;
constexpr Integer lxREPLACE = 1019;
constexpr Integer lxSHOW = 1020;
constexpr Integer lxSLAVE = 1021;
constexpr Integer lxSTATUS = 1022;
constexpr Integer lxSTRAIGHT_JOIN = 1023;
constexpr Integer lxTRIGGER = 1024;
constexpr Integer lxUSE = 1025;

// The shared SQL keywords followed by the MySQL ones, sorted. Built by
// StartUpMyParser and read-only until ShutDownMyParser; using it outside
// that span fails an assertion. The start-up also keeps the character
// classes of the two MySQL lexers, so that a lexer does not sample them.
const TIntValueStringList& MyKeywordLexems();
// Idempotent; called by the MySQL provider's start-up and shutdown.
void StartUpMyParser();
void ShutDownMyParser();

// MySQL text: strings in single or double quotes with backslash escapes,
// identifiers in back-quotes, "#" and "-- " line comments.
class TMyParser : public TSQLParser {
 public:
  explicit TMyParser(const String& text);
  TMyParser(TStream* stream, Encoding* encoding);

  static std::unique_ptr<TSQLParser> Create(const String& text) { return std::make_unique<TMyParser>(text); }

 protected:
  const TCharClassTable* ClassCharClasses() const override;
  void InitParser() override;
  bool IsStringQuote(char32_t ch) const override { return ch == '\'' || ch == '"'; }
  void ToRightQuote(char rightQuote) override;
  bool IsIdentQuote(char32_t ch) const override { return ch == '`'; }
  bool IsInlineComment(char ch, Integer pos) override;
};

// The universal components' view of MySQL text: a double quote encloses an identifier.
class TMyZovParser : public TMyParser {
 public:
  explicit TMyZovParser(const String& text);
  TMyZovParser(TStream* stream, Encoding* encoding);

  static std::unique_ptr<TSQLParser> Create(const String& text) { return std::make_unique<TMyZovParser>(text); }

 protected:
  const TCharClassTable* ClassCharClasses() const override;
  bool IsStringQuote(char32_t ch) const override { return ch == '\''; }
  bool IsIdentQuote(char32_t ch) const override { return ch == '"' || ch == '`'; }
};

// "`name`" with back-quotes inside doubled, whatever the name holds (also
// when it looks quoted already).
String BackQuoteName(const String& Name);

// MySQL identifier rules: back-quotes, mixed case, SHOW returns rows.
class TMySQLInfo : public TSQLInfo {
 public:
  explicit TMySQLInfo(TSQLParserClass ParserClass);
  static TSQLInfo* Create(TSQLParserClass ParserClass) { return NewObject<TMySQLInfo>(ParserClass); }

  char LeftQuote() const override { return '`'; }
  char RightQuote() const override { return '`'; }
  bool IsCursorSQLType(Integer Code) const override { return Code == lxSHOW; }
  using TSQLInfo::Quote;
  // Back-quotes the text, doubling back-quotes inside; a quoted text stays as it is.
  String Quote(const String& Value, char LeftQ, char RightQ) const override;
  String UnQuote(const String& Value) const override;
  // Only one whole quoted token counts: same quote at both ends and that
  // quote only doubled inside ("`a`b`" is not quoted, "`a``b`" is).
  bool IsQuoted(const String& Value) const override;
  // Also the server's reserved words ("select", "key"): as names they need quotes.
  bool QuotesNeeded(const String& Value) const override;
  String NamesFromList(const TStrings& List) const override;
  void NamesToList(const String& Value, TStrings& List) const override;

  using TSQLInfo::SplitObjectName;
  // A MySQL name has at most a database and an object part.
  void SplitObjectName(const String& Name, String& DataBase, String& ObjName) const;
};

// A table of a MySQL result; the record set fills the timestamp fields.
class TMyTableInfo : public TCRTableInfo {
 public:
  explicit TMyTableInfo(TCRTablesInfo* Owner) : TCRTableInfo(Owner) {}
  static TCRTableInfo* Create(TCRTablesInfo* Owner) { return NewObject<TMyTableInfo>(Owner); }

  String GetTableNameFull() const override { return FTableNameFull; }
  void SetTableNameFull(const String& Value) override { FTableNameFull = Value; }

  double MaxTimestamp() const { return FMaxTimestamp; }
  void SetMaxTimestamp(double Value) { FMaxTimestamp = Value; }
  TMySQLFieldDesc* TimestampField() const { return FTimestampField; }
  void SetTimestampField(TMySQLFieldDesc* Value) { FTimestampField = Value; }

 protected:
  double FMaxTimestamp = 0;  // a date-time
  String FTableNameFull;
  TMySQLFieldDesc* FTimestampField = nullptr;  // not owned
};

}  // namespace varnoth
