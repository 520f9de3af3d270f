// MySQL lexers and identifier rules.
#include "mysqldriver/MyParserZov.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <mutex>

#include "platform/StringList.h"
#include "platform/SysUtils.h"

namespace varnoth {
namespace {

// This lock serializes start-up and shutdown only, and readers go through the atomics below
// without taking it.
std::mutex MyParserStartUpLock;
// Written only under the lock; read by any thread, so published atomically.
std::atomic<TIntValueStringList*> TheMyKeywordLexems{nullptr};

// One character-class table per lexer class: My is used by TMyParser and Zov by TMyZovParser.
struct MyCharClasses {
  TCharClassTable My, Zov;
};
// Published like the keywords; null before the start-up (a lexer then samples).
std::atomic<MyCharClasses*> TheMyCharClasses{nullptr};

// The order must follow the codes, since the word at index i gets lxMyFirst + i: "DESC" at index 6
// gets 1006, which is lxMyDESC.
constexpr const char* kMyKeywords[] = {
    "ALTER",   "CHARSET",     "COLUMNS", "CREATE",     "CROSS",      "DELIMITER",     "DESC",
    "DESCRIBE", "DISTINCTROW", "ENGINES", "EXPLAIN",    "FORCE",      "FUNCTION",      "HANDLER",
    "IGNORE",  "NATURAL",     "PRIVILEGES", "PROCEDURE", "PROCESSLIST", "REPLACE",      "SHOW",
    "SLAVE",   "STATUS",      "STRAIGHT_JOIN", "TRIGGER", "USE"};
// The check compares the count only, not the order.
static_assert(std::size(kMyKeywords) == lxUSE - lxMyFirst + 1);

// The server's reserved words, in byte order: as names they must be quoted.
constexpr std::string_view kReservedWords[] = {
    "ACCESSIBLE", "ADD", "ALL", "ALTER", "ANALYZE", "AND", "AS", "ASC", "ASENSITIVE", "BEFORE", "BETWEEN",
    "BIGINT", "BINARY", "BLOB", "BOTH", "BY", "CALL", "CASCADE", "CASE", "CHANGE", "CHAR", "CHARACTER",
    "CHECK", "COLLATE", "COLUMN", "CONDITION", "CONSTRAINT", "CONTINUE", "CONVERT", "CREATE", "CROSS",
    "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "CURSOR", "DATABASE",
    "DATABASES", "DAY_HOUR", "DAY_MICROSECOND", "DAY_MINUTE", "DAY_SECOND", "DEC", "DECIMAL", "DECLARE",
    "DEFAULT", "DELAYED", "DELETE", "DELETE_DOMAIN_ID", "DESC", "DESCRIBE", "DETERMINISTIC", "DISTINCT",
    "DISTINCTROW", "DIV", "DOUBLE", "DO_DOMAIN_IDS", "DROP", "DUAL", "EACH", "ELSE", "ELSEIF", "ENCLOSED",
    "ESCAPED", "EXCEPT", "EXISTS", "EXIT", "EXPLAIN", "FALSE", "FETCH", "FLOAT", "FLOAT4", "FLOAT8", "FOR",
    "FORCE", "FOREIGN", "FROM", "FULLTEXT", "GENERAL", "GRANT", "GROUP", "HAVING", "HIGH_PRIORITY",
    "HOUR_MICROSECOND", "HOUR_MINUTE", "HOUR_SECOND", "IF", "IGNORE", "IGNORE_DOMAIN_IDS",
    "IGNORE_SERVER_IDS", "IN", "INDEX", "INFILE", "INNER", "INOUT", "INSENSITIVE", "INSERT", "INT", "INT1",
    "INT2", "INT3", "INT4", "INT8", "INTEGER", "INTERSECT", "INTERVAL", "INTO", "IS", "ITERATE", "JOIN",
    "KEY", "KEYS", "KILL", "LEADING", "LEAVE", "LEFT", "LIKE", "LIMIT", "LINEAR", "LINES", "LOAD",
    "LOCALTIME", "LOCALTIMESTAMP", "LOCK", "LONG", "LONGBLOB", "LONGTEXT", "LOOP", "LOW_PRIORITY",
    "MASTER_HEARTBEAT_PERIOD", "MASTER_SSL_VERIFY_SERVER_CERT", "MATCH", "MAXVALUE", "MEDIUMBLOB",
    "MEDIUMINT", "MEDIUMTEXT", "MIDDLEINT", "MINUTE_MICROSECOND", "MINUTE_SECOND", "MOD", "MODIFIES",
    "NATURAL", "NOT", "NO_WRITE_TO_BINLOG", "NULL", "NUMERIC", "OFFSET", "ON", "OPTIMIZE", "OPTION",
    "OPTIONALLY", "OR", "ORDER", "OUT", "OUTER", "OUTFILE", "OVER", "PAGE_CHECKSUM", "PARSE_VCOL_EXPR",
    "PARTITION", "POSITION", "PRECISION", "PRIMARY", "PROCEDURE", "PURGE", "RANGE", "READ", "READS",
    "READ_WRITE", "REAL", "RECURSIVE", "REFERENCES", "REF_SYSTEM_ID", "REGEXP", "RELEASE", "RENAME", "REPEAT",
    "REPLACE", "REQUIRE", "RESIGNAL", "RESTRICT", "RETURN", "RETURNING", "REVOKE", "RIGHT", "RLIKE", "ROWS",
    "ROW_NUMBER", "SCHEMA", "SCHEMAS", "SECOND_MICROSECOND", "SELECT", "SENSITIVE", "SEPARATOR", "SET",
    "SHOW", "SIGNAL", "SLOW", "SMALLINT", "SPATIAL", "SPECIFIC", "SQL", "SQLEXCEPTION", "SQLSTATE",
    "SQLWARNING", "SQL_BIG_RESULT", "SQL_CALC_FOUND_ROWS", "SQL_SMALL_RESULT", "SSL", "STARTING",
    "STATS_AUTO_RECALC", "STATS_PERSISTENT", "STATS_SAMPLE_PAGES", "STRAIGHT_JOIN", "TABLE", "TERMINATED",
    "THEN", "TINYBLOB", "TINYINT", "TINYTEXT", "TO", "TRAILING", "TRIGGER", "TRUE", "UNDO", "UNION", "UNIQUE",
    "UNLOCK", "UNSIGNED", "UPDATE", "USAGE", "USE", "USING", "UTC_DATE", "UTC_TIME", "UTC_TIMESTAMP",
    "VALUES", "VARBINARY", "VARCHAR", "VARCHARACTER", "VARYING", "WHEN", "WHERE", "WHILE", "WINDOW", "WITH",
    "WRITE", "XOR", "YEAR_MONTH", "ZEROFILL",
};

// Names longer than 40 bytes return false before upper-casing, since no reserved word is that
// long.
bool IsReservedWord(const String& name) {
  if (name.empty() || name.size() > 40) return false;
  const String upper = UpperCase(name);
  // binary_search needs kReservedWords sorted by byte order, so "ROWS" comes before "ROW_NUMBER"
  // because 'S' is lower than '_'. Upper-casing first lets "select" match.
  return std::binary_search(std::begin(kReservedWords), std::end(kReservedWords), std::string_view(upper));
}

}  // namespace

const TIntValueStringList& MyKeywordLexems() {
  // This acquire load pairs with the release store in StartUpMyParser, so a non-null list is seen
  // fully built and sorted.
  const TIntValueStringList* list = TheMyKeywordLexems.load(std::memory_order_acquire);
  Assert(list != nullptr, "MyParserZov: the MySQL keywords are used outside start-up and shutdown");
  return *list;
}

void StartUpMyParser() {
  std::lock_guard lock(MyParserStartUpLock);
  // A second start-up returns here while the list exists, and the relaxed load is enough because
  // the lock is held.
  if (TheMyKeywordLexems.load(std::memory_order_relaxed)) return;
  auto list = std::make_unique<TIntValueStringList>();
  const TIntValueStringList& shared = SQLKeywordLexems();
  // The shared SQL keywords are copied with their codes, then the MySQL ones are added with codes
  // from lxMyFirst, and the sort runs once all are in.
  for (Integer i = 0; i < shared.Count(); ++i) list->Add(shared.Keys(i), shared.Values(i));
  for (Integer i = 0; i < Integer(std::size(kMyKeywords)); ++i) list->Add(kMyKeywords[i], lxMyFirst + i);
  list->Sort();
  // The list is stored before the two lexers below are made, because their InitParser reads
  // MyKeywordLexems, which asserts that the list is set.
  TheMyKeywordLexems.store(list.release(), std::memory_order_release);
  // A lexer of each class, made while no table is kept, samples its own.
  const TMyParser my{String()};
  const TMyZovParser zov{String()};
  // Each sampled table is tagged with the typeid of the lexer class it came from.
  TheMyCharClasses.store(new MyCharClasses{{&typeid(TMyParser), my.CharClasses()},
                                           {&typeid(TMyZovParser), zov.CharClasses()}},
                         std::memory_order_release);
}

// Running this twice, or without a start-up, only deletes null pointers. Afterwards lexers sample
// their own classes again and MyKeywordLexems fails its assertion.
void ShutDownMyParser() {
  std::lock_guard lock(MyParserStartUpLock);
  delete TheMyCharClasses.exchange(nullptr, std::memory_order_acq_rel);
  delete TheMyKeywordLexems.exchange(nullptr, std::memory_order_acq_rel);
}

// ---- TMyParser ----------------------------------------------------------------------

TMyParser::TMyParser(const String& text) : TSQLParser(text) { InitParser(); }

// Each constructor calls InitParser after the base is built so the MySQL settings replace the
// generic ones.
TMyParser::TMyParser(TStream* stream, Encoding* encoding) : TSQLParser(stream, encoding) { InitParser(); }

// This returns null outside start-up and shutdown, and the lexer then samples its own table.
const TCharClassTable* TMyParser::ClassCharClasses() const {
  const MyCharClasses* classes = TheMyCharClasses.load(std::memory_order_acquire);
  return classes ? &classes->My : nullptr;
}

void TMyParser::InitParser() {
  TSQLParser::InitParser();
  // The parser keeps a pointer to the published list, so parsers must be finished before
  // ShutDownMyParser deletes it.
  FKeywordLexems = &MyKeywordLexems();
  FCommentBegin = "/*";
  FCommentEnd = "*/";
  FClauses = {lxWHERE, lxGROUP, lxHAVING, lxORDER, lxLIMIT, lxPROCEDURE, lxFOR, lxLOCK};
}

// Pos is 1-based, so index p = Pos - 1. For the text it\'s' starting after the opening quote, the
// scan stops at the backslash, Pos += 2 skips the escaped quote, and the next scan stops at the
// closing quote. The function returns with Pos on the closing quote, not past it.
void TMyParser::ToRightQuote(char rightQuote) {
  // In a string a backslash escapes whatever follows it, so "\'" does not
  // end it; in a quoted name it is an ordinary character, as the server
  // reads it.
  const bool escapes = IsStringQuote(char32_t(Byte(rightQuote)));
  while (!AtEnd(Pos)) {
    // A run of plain characters at once, within what is held of the text:
    // strings hold most of a dump's bytes.
    const String& held = Text();
    // The scan is capped at INT32_MAX because Pos is an Integer and must be able to hold p + 1.
    const size_t end = std::min(held.size(), size_t(INT32_MAX));
    size_t p = size_t(Pos - 1);
    while (p < end) {
      const char d = held[p];
      if (d == rightQuote || d == '\r' || d == '\n' || (d == '\\' && escapes)) break;
      ++p;
    }
    Pos = Integer(p + 1);
    // When the scan runs past the held text, the outer loop asks AtEnd again and then re-reads
    // Text() from the new Pos.
    if (p >= end) continue;
    const char c = Ch(Pos);
    if (c == '\r' || c == '\n') {
      ++Pos;
      // CR LF counts as one line break, and NewLine receives the position after it.
      if (c == '\r' && Ch(Pos) == '\n') ++Pos;
      NewLine(Pos);
    } else if (c == '\\' && escapes) {
      // A backslash as the last character moves Pos by one only, so it does not jump past the end.
      Pos += AtEnd(Pos + 1) ? 1 : 2;
    } else if (c == rightQuote) {
      return;
    } else {
      ++Pos;
    }
  }
}

// "#" always starts a line comment. For "--" the third byte is read as unsigned, so bytes from
// 0x80 up do not count as blanks.
bool TMyParser::IsInlineComment(char ch, Integer pos) {
  if (ch == '#') return true;
  // The server takes "--" followed by a blank or a control character (the
  // end of the text too) as a comment; "--x" is two minus signs.
  return ch == '-' && Ch(pos + 1) == '-' && Byte(Ch(pos + 2)) <= ' ';
}

// ---- TMyZovParser -------------------------------------------------------------------

TMyZovParser::TMyZovParser(const String& text) : TMyParser(text) { InitParser(); }

TMyZovParser::TMyZovParser(TStream* stream, Encoding* encoding) : TMyParser(stream, encoding) { InitParser(); }

const TCharClassTable* TMyZovParser::ClassCharClasses() const {
  const MyCharClasses* classes = TheMyCharClasses.load(std::memory_order_acquire);
  return classes ? &classes->Zov : nullptr;
}

// ---- TMySQLInfo ---------------------------------------------------------------------

TMySQLInfo::TMySQLInfo(TSQLParserClass ParserClass) : TSQLInfo(ParserClass) {}

// Examples: "`a``b`" is quoted and "``" is quoted, an empty name. "`a`b`" is not quoted, "`a``" is
// not quoted because its second quote would have to double the closing one, and "`" is not quoted
// because it is shorter than 2.
bool TMySQLInfo::IsQuoted(const String& Value) const {
  if (Value.size() < 2) return false;
  const char q = Value.front();
  if ((q != '`' && q != '"' && q != '\'') || Value.back() != q) return false;
  for (size_t i = 1; i + 1 < Value.size(); ++i) {
    if (Value[i] != q) continue;
    // The quote found here must be followed by the same quote, and that pair must end before the
    // last character, because the last character is the closing quote.
    if (i + 2 >= Value.size() || Value[i + 1] != q) return false;
    ++i;
  }
  return true;
}

// A value is quoted if the base rules ask for it or if it is a reserved word in any letter case.
bool TMySQLInfo::QuotesNeeded(const String& Value) const {
  return TSQLInfo::QuotesNeeded(Value) || IsReservedWord(Value);
}

// For example, a`b becomes `a``b`.
String BackQuoteName(const String& Name) {
  String result;
  result.reserve(Name.size() + 2);
  result += '`';
  for (char c : Name) {
    if (c == '`') result += '`';
    result += c;
  }
  result += '`';
  return result;
}

// LeftQ and RightQ are ignored. A value IsQuoted accepts is returned unchanged, including one
// enclosed in single or double quotes, and anything else is back-quoted.
String TMySQLInfo::Quote(const String& Value, char LeftQ, char RightQ) const {
  (void)LeftQ, (void)RightQ;
  if (IsQuoted(Value)) return Value;
  return BackQuoteName(Value);
}

// "`a``b`" becomes a`b: each character is copied, and after a quote the doubled one is skipped,
// which IsQuoted guarantees is inside the string.
String TMySQLInfo::UnQuote(const String& Value) const {
  if (!IsQuoted(Value)) return Value;
  const char q = Value.front();
  String result;
  result.reserve(Value.size() - 2);
  for (size_t i = 1; i + 1 < Value.size(); ++i) {
    result += Value[i];
    if (Value[i] == q) ++i;  // IsQuoted saw it doubled
  }
  return result;
}

String TMySQLInfo::NamesFromList(const TStrings& List) const {
  String result;
  for (Integer i = 0; i < List.Count(); ++i) {
    if (i > 0) result += ", ";
    // Names are joined with ", " and no separator goes before the first one.
    result += NormalizeName(List.Get(i), false, false);
  }
  return result;
}

// The list is cleared first, then the text is split at commas and semicolons, with empty pieces
// skipped: "a, ;b" yields a and b. The loop runs while start <= size, so the last piece is read
// and an empty text adds nothing.
void TMySQLInfo::NamesToList(const String& Value, TStrings& List) const {
  List.Clear();
  const String text = Trim(Value);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;", start);
    if (end == String::npos) end = text.size();
    const String piece = Trim(text.substr(start, end - start));
    if (!piece.empty()) {
      // A piece that normalizes to an empty name is dropped.
      const String name = NormalizeName(piece, false, true);
      if (!name.empty()) List.Add(name);
    }
    start = end + 1;
  }
}

// The base split fills a TSQLObjectInfo, and only its Schema and Name parts are returned, as
// DataBase and ObjName.
void TMySQLInfo::SplitObjectName(const String& Name, String& DataBase, String& ObjName) const {
  TSQLObjectInfo info;
  SplitObjectName(Name, info);
  DataBase = info.Schema;
  ObjName = info.Name;
}

}  // namespace varnoth
