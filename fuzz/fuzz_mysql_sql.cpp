// Feeds arbitrary text to the MySQL command's text routines: LIMIT 0 and
// the describe text, placeholder cutting, the INSERT values group, a
// routine's parameter block and parameter list with the call built from it,
// the syntax error's line scan, the identifier rules, the record set's
// FROM-list parse and the session's scan of a query before it is sent. The first byte
// picks the routine; the rest is the text. Besides crashes and reads past
// the text, each routine's own invariant is checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyCommandText.h"
#include "mysqldriver/MyParserZov.h"
#include "net/MySqlSessionZov.h"
#include "server/StartUp.h"

using namespace varnoth;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsPrefixOfTokens(const String& text) {
  Integer at = 0;
  for (const TMyToken& t : MyTokens(text)) {
    if (t.Start != at || t.End <= t.Start) return false;
    at = t.End;
  }
  return at == Integer(text.size());
}

void Sql(const String& text) {
  Require(IsPrefixOfTokens(text));
  const String limited = SetLimit0Text(text);
  // Only the first statement's SELECT is rewritten: the text is at most one edit away.
  const TMyLimit0Edit edit = GetLimit0Edit(text);
  Require(edit.At >= 0 && edit.Removed >= 0 && edit.At + edit.Removed <= Integer(text.size()));
  Require(limited == ApplyLimit0Edit(text, edit));
  const String described = DescribeSQLText(text);
  Require(described.size() <= text.size() + 9);

  std::vector<String> pieces;
  CutAtPlaceholders(text, pieces);
  String joined;
  for (size_t i = 0; i < pieces.size(); ++i) joined += (i ? "?" : "") + pieces[i];
  Require(joined == text);

  std::vector<std::pair<Integer, Integer>> places;
  for (const TMyToken& t : MyTokens(text))
    if (t.Code == lxQuestion) places.emplace_back(t.Start, t.End);
  Integer start = -1, end = -1;
  if (FindValuesGroup(text, places, start, end)) {
    Require(start >= 0 && end <= Integer(text.size()) && start < end);
    Require(text[size_t(start)] == '(' && text[size_t(end - 1)] == ')');
    for (const auto& [s, e] : places) Require(s > start && e < end);
  }
}

void Routine(const String& text, bool isResult) {
  const TMyParamBlockResult block = GetParamBlock(text);
  Require(block.Params.size() <= text.size());
  const TMySQLInfo info(TMyParser::Create);
  for (const String& list : {block.Params, text}) {
    TParamInfos params;
    TParamDescs descs;
    try {
      DescribeParamList(list, isResult, params, &descs, info, true, []() { return new TParamDesc(); });
    } catch (const Exception&) {
      continue;
    }
    Require(Integer(params.size()) == descs.Count());
    String sql, user;
    BuildProcCall("p", isResult, params, info, false, sql, user);
    Require(IsPrefixOfTokens(sql));
  }
}

void Names(const String& text) {
  const TMySQLInfo info(TMyParser::Create);
  const String quoted = info.Quote(text);
  Require(info.IsQuoted(quoted));
  if (!info.IsQuoted(text)) Require(info.UnQuote(quoted) == text);
  // A back-quoted name lexes as names only (a doubled quote splits it into
  // two): nothing in it can be taken for a placeholder or a keyword.
  if (quoted.front() == '`')
    for (const TMyToken& t : MyTokens(quoted)) Require(t.Code == lcIdent);
  TStringList list;
  info.NamesToList(text, list);
  for (Integer i = 0; i < list.Count(); ++i) Require(!list.Get(i).empty());
  (void)info.NamesFromList(list);
  String database = "x", object = "y";
  info.SplitObjectName(text, database, object);
}

// The FROM-list parse of a described statement, over items as columns would
// have reported them (a table under an alias, a view under its own name),
// with and without a connection to look names up with.
void Tables(const String& text, bool withConnection) {
  TObjectPtr<TMySQLConnection> connection(NewObject<TMySQLConnection>());
  TObjectPtr<TMySQLRecordSet> rs(NewObject<TMySQLRecordSet>());
  if (withConnection) rs->SetConnection(connection.get());
  rs->SetSQL(text);
  TCRTableInfo* table = rs->TablesInfo()->Add();
  table->SetTableName("t");
  table->SetTableAlias("a");
  TCRTableInfo* view = rs->TablesInfo()->Add();
  view->SetTableName("base");
  view->SetTableAlias("v");
  rs->FillTablesAliases();
  // Items are only added, each for a reference of at least one character.
  Require(rs->TablesInfo()->Count() >= 2 && size_t(rs->TablesInfo()->Count()) <= 2 + text.size());
}

// What the session reads from a query before sending it: character set
// switches in statement order, names and file names no longer than the text
// once its bytes are read as the ANSI code page (a byte becomes at most three).
void QueryFacts(const String& text) {
  const TMySqlQueryFacts facts = ScanQueryText(text.data(), text.size());
  Integer last = 0;
  for (const auto& sw : facts.charsets) {
    Require(sw.Statement >= last && size_t(sw.Statement) <= text.size());
    Require(sw.Name.size() <= 3 * text.size());
    last = sw.Statement;
  }
  for (const String& file : facts.localFiles) Require(file.size() <= 3 * text.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartUp();
  std::atexit([] { ShutDown(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const String text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    switch (data[0] % 8) {
      case 0: Sql(text); break;
      case 1: Routine(text, false); break;
      case 2: Routine(text, true); break;
      case 3: Names(text); break;
      case 4: {
        const EMyError error(1064, text);
        Require(error.LineNumber() >= 0);
        break;
      }
      case 5: Tables(text, true); break;
      case 6: Tables(text, false); break;
      case 7: QueryFacts(text); break;
    }
  } catch (const Exception&) {
    // The lexer's "unknown symbol" for a control character: an error, not a fault.
  }
  return 0;
}
