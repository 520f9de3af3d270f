// Feeds arbitrary bytes to the universal components' parsers. The first byte
// picks the section:
// - SQL text expanded by the MySQL formatter with connection macros that
//   expand into each other and themselves (no crash, no unbounded recursion;
//   a failure leaves the text as it was, a text with nothing to rewrite comes
//   out unchanged);
// - a SELECT text turned into its record-count statement;
// - a server's date-time text read by column type, length and scale (bytes
//   two to four pick them; any length, nothing read past the text);
// - universal SQL scanned for parameters (each marker becomes one "?";
//   without a parameter list the text stays as it is; text and names as a
//   plain token-by-token reading gives them);
// - option lines, one a line, into a MySQL connection's specific options
//   (each is stored in its normal form with the provider's prefix, or
//   refused with the option's message).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "components/Zov.h"
#include "components/ZovDataSet.h"
#include "mysqldriver/MySQLGeneratorZov.h"
#include "mysql/MySQLZovProviderFormatter.h"
#include "mysqldriver/MyParserZov.h"
#include "mysql/MyServicesZov.h"
#include "platform/SysUtils.h"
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

void CountStatement(const String& sql) {
  String count;
  try {
    count = TCustomMySQLGenerator::RecCountSQLOf(sql, &TMyParser::Create,
                                                 [](const String& column) { return column.size() % 2 == 0; });
  } catch (const Exception&) {
    return;  // the lexer's answer for a character it knows no class for
  }
  Check(count.empty() || count.find("COUNT(") != String::npos);
}

void DateTimeText(const uint8_t* data, size_t size) {
  if (size < 3) return;
  static const Byte types[] = {7, 10, 11, 12, 14, 13, 0};
  const Byte type = types[data[0] % std::size(types)];
  const Integer length = data[1] % 32, scale = data[2] % 8;
  const String text(reinterpret_cast<const char*>(data + 3), size - 3);
  TDateTime value = 0;
  try {
    DateTimeFromStr(text, type, length, scale, "f", value);
  } catch (const Exception&) {
    // A TIMESTAMP of an unknown length, a TIME beyond its range.
  }
}

void OptionLines(const String& text) {
  static TZovConnection* connection = [] {
    auto* c = NewObject<TZovConnection>(nullptr);
    c->SetProviderName("MySQL");
    return c;
  }();
  TSpecificOptionsList& list = connection->SpecificOptions();
  list.Clear();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == String::npos) end = text.size();
    try {
      list.Add(text.substr(start, end - start));
    } catch (const Exception&) {
    }
    start = end + 1;
  }
  for (Integer i = 0; i < list.Count(); ++i) Check(list[i].empty() || list[i].starts_with("MySQL."));
}

// "?" tokens outside literals and comments.
Integer Markers(const String& sql) {
  TMyZovParser parser(sql);
  parser.OmitComment = true;
  Integer n = 0;
  for (Integer code; (code = parser.GetNextToken()) != lcEnd;) n += code == lxQuestion;
  return n;
}

// The scan read plainly: every token copied, every keyword looked up. The
// library's scan must give the same text and the same names.
String PlainScan(const String& sql, std::vector<String>& names) {
  TMyZovParser parser(sql);
  parser.OmitBlank = false;
  parser.OmitComment = true;
  parser.QuotedString = true;
  parser.Uppered = false;
  String out;
  size_t start = 0;
  String lexem;
  for (Integer code; (code = parser.GetNext(lexem)) != lcEnd;) {
    if (code != lxColon) continue;
    const size_t colon = size_t(parser.CurrPos()) - 1;
    out.append(sql, start, colon - start);
    code = parser.GetNext(lexem);
    String name;
    const bool at = code == lxAt;
    if (at) code = parser.GetNext(lexem);
    if (code == lcIdent || code == lcNumber || code >= lxSQLFirst) {
      name = at ? "@" + lexem : lexem;
      if (name.size() >= 2 && name.front() == '`' && name.back() == '`') name = name.substr(1, name.size() - 2);
    }
    if (!name.empty()) {
      bool known = false;
      for (const String& n : names) known = known || CompareText(n, name) == 0;
      if (!known) names.push_back(name);
      out += '?';
    } else {
      out.append(sql, colon, size_t(parser.CurrPos()) - colon);
    }
    start = size_t(parser.CurrPos());
  }
  if (start < sql.size()) out.append(sql, start, String::npos);
  return out;
}

void ParameterScan(const String& sql) {
  TZovParams params(nullptr);
  String scanned;
  try {
    Check(ParseZovSQL(sql, nullptr, &TMyZovParser::Create, '`', '`') == sql);
    scanned = ParseZovSQL(sql, &params, &TMyZovParser::Create, '`', '`');
  } catch (const Exception&) {
    return;  // the lexer's answer for a character it knows no class for
  }
  std::vector<String> names;
  Check(PlainScan(sql, names) == scanned);
  Check(Integer(names.size()) == params.Count());
  for (Integer i = 0; i < params.Count(); ++i) Check(params.Items(i)->Name() == names[size_t(i)]);
  Check(scanned.size() <= sql.size());
  // Each name is one parameter, however often it is used.
  Check(Markers(scanned) >= Markers(sql) + params.Count());
  for (Integer i = 0; i < params.Count(); ++i) Check(!params.Items(i)->Name().empty());
}

constexpr uint8_t kSections = 5;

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
    case 1:
      CountStatement(rest);
      break;
    case 2:
      DateTimeText(data + 1, size - 1);
      break;
    case 3:
      OptionLines(rest);
      break;
    case 4:
      ParameterScan(rest);
      break;
    default:
      ExpandText(rest);
      break;
  }
  return 0;
}
