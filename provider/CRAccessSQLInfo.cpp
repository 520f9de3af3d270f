// Identifier rules of an SQL dialect and the two light readers of a SELECT:
// the tables of its FROM clause and the items of its select list. The
// readers never raise on odd text; they stop at its end.
#include <algorithm>

#include "platform/SysUtils.h"
#include "provider/CRAccessSQLInfo.h"

namespace varnoth {

WideChar MacroChar = u'&';

namespace {

// Bracket groups of a FROM clause nest no deeper than this before they are
// skipped whole: the reader recurses per level.
constexpr Integer MaxTableNesting = 64;

// Any code above lxMaxSymbolValue counts as a keyword, and both readers below accept such codes as
// name parts and aliases, so a table or column named like a keyword is still read.
bool IsKeywordCode(Integer code) { return code > lxMaxSymbolValue; }

bool IsUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLowerAscii(char c) { return c >= 'a' && c <= 'z'; }

// Only ASCII letters count: icUpper accepts just A-Z and icLower just a-z, so in an upper-case
// dialect a lower-case letter makes quotes needed, while any other case value accepts both.
bool IsLetterOfCase(char ch, TIdentCase identCase) {
  switch (identCase) {
    case icUpper: return IsUpperAscii(ch);
    case icLower: return IsLowerAscii(ch);
    default: return IsUpperAscii(ch) || IsLowerAscii(ch);
  }
}

// OUTER is not in this set; ParseTableName skips it on its own, so it never ends the skip to the
// next table reference.
bool IsJoinCode(Integer code) {
  return code == lxFULL || code == lxINNER || code == lxJOIN || code == lxLEFT || code == lxRIGHT;
}

// The current token is '(' or lies inside a bracket group opened `depth`
// levels up; leaves the parser on the ')' that closes it, or at the end.
Integer ToEndBracket(TSQLParser& parser, Integer code, String& st, Integer depth) {
  // Trace for "(a(b))" entered on the first '(' with depth 0: depth goes 1, 2, 1, 0 and the loop
  // stops on the last ')'. Callers that already consumed the '(' pass depth 1 instead.
  while (code != lcEnd) {
    if (code == lxLeftBracket)
      ++depth;
    else if (code == lxRightBracket)
      --depth;
    // The break comes before GetNext, so the closing ')' stays the current token for the caller to
    // step past.
    if (depth <= 0) break;
    code = parser.GetNext(st);
  }
  return code;
}

std::unique_ptr<TSQLParser> NewLexer(TSQLParserClass parserClass, const String& sql) {
  Assert(parserClass != nullptr, "CRAccess: the dialect has no lexer class");
  std::unique_ptr<TSQLParser> parser = parserClass(sql);
  // Blanks and comments are dropped here, so the readers compare only meaningful lexems.
  parser->OmitBlank = true;
  parser->OmitComment = true;
  return parser;
}

}  // namespace

TSQLInfo* DefaultSQLInfo() {
  // Built once on first call with no lexer class, so its ParseTablesInfo and ParseColumnsInfo trip
  // the Assert in NewLexer.
  static TSQLInfo info(nullptr);
  return &info;
}

TSQLInfo::TSQLInfo(TSQLParserClass ParserClass) : FParserClass(ParserClass) {}

// The base dialect consumes nothing here; Code and St come back unchanged.
void TSQLInfo::ParseExtColumnName(TSQLParser* Parser, Integer& Code, String& St) { (void)Parser, (void)Code, (void)St; }

// With icMixed, "_x" and "1st" need quotes because their first character is not a letter.
bool TSQLInfo::FirstCharQuotesNeed(char Ch, TIdentCase IdentCase) const { return !IsLetterOfCase(Ch, IdentCase); }

bool TSQLInfo::NextCharQuotesNeed(char Ch, TIdentCase IdentCase) const {
  // After the first character, digits, '_' and '$' are allowed, so "x_1$" needs no quotes.
  if (Ch == '$' || Ch == '_' || (Ch >= '0' && Ch <= '9')) return false;
  return !IsLetterOfCase(Ch, IdentCase);
}

void TSQLInfo::ParseExtTableInfo(TSQLParser* Parser, Integer& Code, String& St, String& Name) {
  (void)Parser, (void)Code, (void)St, (void)Name;
}

bool TSQLInfo::IsCursorSQLType(Integer Code) const {
  (void)Code;
  return false;
}

String TSQLInfo::Quote(const String& Value, char LeftQ, char RightQ) const {
  // IsQuoted tests the dialect's own quotes, not LeftQ and RightQ, so with '[' and ']' a value
  // already in the dialect's quotes is returned as is.
  if (IsQuoted(Value)) return Value;
  String result;
  result.reserve(Value.size() + 2);
  result += LeftQ;
  result += Value;
  result += RightQ;
  return result;
}

String TSQLInfo::UnQuote(const String& Value) const {
  // Strips one outer pair only; quote characters inside stay as they are.
  return IsQuoted(Value) ? Value.substr(1, Value.size() - 2) : Value;
}

bool TSQLInfo::IsQuoted(const String& Value) const {
  // A lone quote character is shorter than two, so it never counts as quoted.
  return Value.size() >= 2 && Value.front() == LeftQuote() && Value.back() == RightQuote();
}

bool TSQLInfo::QuotesNeeded(const String& Value) const {
  // An empty name needs no quotes, so QuoteIfNeed returns "" unchanged.
  if (Value.empty()) return false;
  const TIdentCase identCase = IdentCase();
  if (FirstCharQuotesNeed(Value[0], identCase)) return true;
  for (size_t i = 1; i < Value.size(); ++i)
    if (NextCharQuotesNeed(Value[i], identCase)) return true;
  return false;
}

String TSQLInfo::NormalizeName(const String& Value, bool QuoteNames, bool UnQuoteNames) const {
  return NormalizeName(Value, LeftQuote(), RightQuote(), QuoteNames, UnQuoteNames);
}

String TSQLInfo::NormalizeName(const String& Value, char LeftQ, char RightQ, bool QuoteNames,
                               bool UnQuoteNames) const {
  // The parts are cut left to right and joined with '.'; a loop, not the
  // recursion the rule suggests, so long runs of dots cost no stack.
  String result;
  size_t from = 0;  // start of the part being cut
  bool first = true;
  // The '.' is added before the end test, so a trailing dot survives: "a." yields "a." and ""
  // yields "".
  while (true) {
    if (!first) result += '.';
    first = false;
    if (from >= Value.size()) break;
    size_t sep = String::npos;
    // A part opening with the left quote ends only at a right quote directly followed by '.', so
    // dots inside quotes do not split it; with no such pair the rest of Value is one part.
    if (Value[from] == LeftQ) {
      for (size_t i = from + 1; i + 1 < Value.size(); ++i)
        if (Value[i] == RightQ && Value[i + 1] == '.') {
          sep = i + 1;
          break;
        }
    } else {
      sep = Value.find('.', from);
    }
    String part = Value.substr(from, sep == String::npos ? String::npos : sep - from);
    // Case folding touches only unquoted parts, and only when quotes are not forced.
    if (!QuoteNames && !IsQuoted(part)) {
      if (IdentCase() == icUpper)
        part = AnsiUpperCase(part);
      else if (IdentCase() == icLower)
        part = AnsiLowerCase(part);
    }
    // With UnQuoteNames the quotes go and come back only when forced and needed: for "\"My T\""
    // with QuoteNames false the result is My T without quotes.
    if (UnQuoteNames) {
      part = UnQuote(part);
      if (QuoteNames && QuotesNeeded(part)) part = Quote(part, LeftQ, RightQ);
    } else if (QuoteNames || QuotesNeeded(part)) {
      part = Quote(part, LeftQ, RightQ);
    }
    result += part;
    if (sep == String::npos) break;
    from = sep + 1;
  }
  return result;
}

// DBLink is cleared but never filled; Synonym and Flag are left untouched.
void TSQLInfo::SplitObjectName(const String& Name, TSQLObjectInfo& Info) const {
  Info.Name.clear();
  Info.Schema.clear();
  Info.Catalog.clear();
  Info.DBLink.clear();
  const char leftQ = LeftQuote();
  const char rightQ = RightQuote();
  bool inQuotes = false;
  size_t cut = Name.size();  // end of the part being read
  Integer partNo = 0;
  // Reads right to left, at most three parts: "a.b.c.d" gives Name d, Schema c, Catalog b, and "a"
  // is dropped because the loop stops once partNo reaches 3.
  for (size_t i = Name.size(); i-- > 0 && partNo < 3;) {
    const char c = Name[i];
    // Walking backwards, a right quote opens a quoted run and a left quote closes it, so dots
    // inside it are skipped.
    if (!inQuotes && c == rightQ) {
      inQuotes = true;
    } else if (inQuotes && c == leftQ) {
      inQuotes = false;
    }
    const bool atDot = !inQuotes && c == '.';
    // At index 0 a part ends even without a dot; ".t" gives Name "t" and an empty Schema.
    if (atDot || i == 0) {
      const size_t from = atDot ? i + 1 : 0;
      const String part = Name.substr(from, cut - from);
      if (partNo == 0)
        Info.Name = part;
      else if (partNo == 1)
        Info.Schema = part;
      else
        Info.Catalog = part;
      ++partNo;
      cut = i;
    }
  }
}

void TSQLInfo::ParseTablesInfo(const String& SQL, TCRTablesInfo* TablesInfo) {
  std::unique_ptr<TSQLParser> parser = NewLexer(FParserClass, SQL);
  // Updating defers reindexing to the final EndUpdate, and the catch keeps the update count
  // balanced when parsing throws. Existing items are kept; duplicates are filtered further down.
  TablesInfo->BeginUpdate();
  try {
    String st;
    Integer code = parser->ToLexem({lxWITH, lxSELECT});
    if (code == lxWITH) code = parser->ToLexem(lxSELECT, true);
    // A zero code means the lexem was not found, and nothing is added.
    if (code != 0) code = parser->ToLexem(lxFROM, true);
    if (code != 0) {
      code = parser->GetNext(st);
      ParseTableName(*parser, code, st, TablesInfo, false, 0);
    }
  } catch (...) {
    TablesInfo->EndUpdate();
    throw;
  }
  TablesInfo->EndUpdate();
}

void TSQLInfo::ParseTableName(TSQLParser& Parser, Integer& Code, String& St, TCRTablesInfo* TablesInfo,
                              bool InBrackets, Integer Depth) {
  while (Code != lcEnd) {
    // Inside brackets clause words do not end the read; only ')' or the end does, and the ')' is
    // left for the caller.
    if ((!InBrackets && Parser.IsClauseLexem(Code)) || Code == lxRightBracket) return;
    if (IsJoinCode(Code) || Code == lxOUTER || Code == lxComma) {
      Code = Parser.GetNext(St);
      continue;
    }
    if (Code == lxLeftBracket) {
      Code = Parser.GetNext(St);
      // A subquery, or a group nested MaxTableNesting deep, is skipped whole; any other group is
      // read recursively into the same list, so "FROM (a JOIN b)" adds a and b.
      if (Code == lxSELECT || Code == lxWITH || Depth >= MaxTableNesting)
        Code = ToEndBracket(Parser, Code, St, 1);
      else
        ParseTableName(Parser, Code, St, TablesInfo, true, Depth + 1);
      if (Code == lcEnd) return;
      if (Code == lxRightBracket) Code = Parser.GetNext(St);
    } else {
      // ONLY is skipped only for dialects whose HasOnlyLexem is true.
      if (HasOnlyLexem() && Code == lxONLY) Code = Parser.GetNext(St);
      String name;
      // Trace "s.t x": name becomes "s", then "s.", then "s.t", and the loop stops on x. A point
      // standing alone is appended too, so "s..t" keeps both dots.
      while (Code == lcIdent || IsKeywordCode(Code) || Code == lxPoint) {
        if (Code == lxPoint) {
          name += '.';
          Code = Parser.GetNext(St);
          continue;
        }
        name += St;
        Code = Parser.GetNext(St);
        if (Code != lxPoint) break;
        name += '.';
        Code = Parser.GetNext(St);
      }
      if (!name.empty()) {
        if (HasAsLexem() && Code == lxAS) Code = Parser.GetNext(St);
        ParseExtTableInfo(&Parser, Code, St, name);
        String alias;
        if (Code == lcIdent) {
          alias = St;
          Code = Parser.GetNext(St);
        } else if (IsKeywordCode(Code) && !IsJoinCode(Code) && Code != lxON && !Parser.IsClauseLexem(Code)) {
          alias = St;
          Code = Parser.GetNext(St);
        }
        // A name followed by '(' is not recorded; the skip loop below then steps over the bracket
        // group.
        if (Code != lxLeftBracket) {
          name = NormalizeName(name, false, false);
          alias = NormalizeName(alias, false, false);
          // "FROM t, t x" adds t once: the second reference matches because the first has an empty
          // alias.
          if (!TablesInfo->FindByNameAndAlias(name, alias)) {
            TCRTableInfo* info = TablesInfo->Add();
            info->SetTableName(name);
            info->SetTableAlias(alias);
          }
        }
      }
    }
    // Up to the next table reference.
    while (Code != lcEnd) {
      if (Code == lxLeftBracket) {
        Code = ToEndBracket(Parser, Code, St, 0);
        if (Code != lcEnd) Code = Parser.GetNext(St);
        continue;
      }
      if (IsJoinCode(Code) || Code == lxComma) {
        Code = Parser.GetNext(St);
        break;
      }
      if (Code == lxRightBracket || (!InBrackets && Parser.IsClauseLexem(Code))) return;
      Code = Parser.GetNext(St);
    }
  }
}

void TSQLInfo::ParseColumnsInfo(const String& SQL, TCRColumnsInfo* ColumnsInfo) {
  std::unique_ptr<TSQLParser> parser = NewLexer(FParserClass, SQL);
  parser->QuotedString = true;
  String st;
  Integer code = parser->ToLexem({lxWITH, lxSELECT});
  if (code == 0) return;
  // When the first match is SELECT, Back lets the next ToLexem find that same SELECT.
  if (code != lxWITH) parser->Back();
  if (parser->ToLexem(lxSELECT, true) == 0) return;

  // Bracket depth is kept across items; a comma or FROM splits items only at depth 0.
  Integer depth = 0;
  for (;;) {
    code = parser->GetNext(st);
    while (parser->IsSelectModifier(code)) code = parser->GetNext(st);
    String name, table, alias, expr;
    bool isExpr = false;

    if (code == lcIdent || (IsKeywordCode(code) && code != lxFROM) || st == "*") {
      name = st;
      code = parser->GetNext(st);
      // At most three dots: "s.t.c" gives table "s.t" and name "c". If a point is not followed by
      // a name or "*", Back leaves the point current and the item becomes an expression.
      for (Integer dots = 0; code == lxPoint && dots < 3; ++dots) {
        String next;
        const Integer nextCode = parser->GetNext(next);
        if (!(nextCode == lcIdent || IsKeywordCode(nextCode) || next == "*")) {
          parser->Back();
          break;
        }
        table = table.empty() ? name : table + "." + name;
        name = next;
        code = parser->GetNext(st);
      }
      ParseExtColumnName(parser.get(), code, st);
      if (code == lxAS) {
        code = parser->GetNext(st);
        alias = st;
        if (code != lcEnd) code = parser->GetNext(st);
      } else if (code == lcIdent || (IsKeywordCode(code) && code != lxFROM)) {
        alias = st;
        code = parser->GetNext(st);
      }
    }

    Integer prev = lcEnd;
    while (code != lcEnd) {
      if (depth == 0 && (code == lxComma || code == lxFROM)) break;
      // Trace "price * 2 total": expr starts as "price", then "price*", then "price*2"; total
      // follows a number, so it becomes the alias. Tokens are joined without spaces.
      if (!isExpr) {
        isExpr = true;
        expr = table.empty() ? name : table + "." + name;
        alias.clear();
      } else if (!alias.empty()) {
        expr += alias;
        alias.clear();
      }
      if (code == lxLeftBracket)
        ++depth;
      else if (code == lxRightBracket)
        --depth;
      if (depth == 0) {
        // AS inside an expression is dropped; the word after it follows a value and becomes the
        // alias.
        if (code == lxAS) {
          code = parser->GetNext(st);
          continue;
        }
        const bool word = code == lcIdent || IsKeywordCode(code);
        const bool afterValue = prev == lcIdent || prev == lcNumber || prev == lcString || IsKeywordCode(prev) ||
                                prev == lxRightBracket;
        if (word && afterValue)
          alias = st;
        else
          expr += st;
      }
      prev = code;
      code = parser->GetNext(st);
    }

    // A bare unqualified name the lexer knows as a function or constant is stored as an
    // expression; the lookup uses its upper-case form.
    if (!isExpr && table.empty() && parser->IsFunctionOrConst(UpperCase(name))) {
      isExpr = true;
      expr = name;
    }
    auto* column = new TCRColumnInfo();
    if (isExpr) {
      column->Expr = expr;
    } else {
      // Passing UnQuoteNames strips quotes; unquoted parts get the dialect's case folding.
      column->Name = NormalizeName(name, false, true);
      column->Table = NormalizeName(table, false, true);
    }
    // -1 marks the column as not yet tied to an entry of a tables list.
    column->TableIndex = -1;
    column->Alias = NormalizeName(alias, false, true);
    ColumnsInfo->Add(column);
    // A comma continues with the next item; FROM or the end stops the read.
    if (code == lcEnd || code == lxFROM) break;
  }
}

String TSQLInfo::NamesFromList(const TStrings& List) const {
  String result;
  for (int i = 0; i < List.Count(); ++i) {
    // Joined with ';' and no spaces; an empty list gives "".
    if (i > 0) result += ';';
    result += List.Get(i);
  }
  return result;
}

void TSQLInfo::NamesToList(const String& Value, TStrings& List) const {
  const String text = Trim(Value);
  List.Clear();
  size_t start = 0;
  // The <= test lets the piece after the last separator be read; " a; ,b " yields a and b, and an
  // empty Value yields nothing.
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;", start);
    if (end == String::npos) end = text.size();
    const String piece = Trim(text.substr(start, end - start));
    if (!piece.empty()) List.Add(piece);
    start = end + 1;
  }
}

String TSQLInfo::ToStringConst(const String& Value) {
  String result = "'";
  for (char c : Value) {
    // Each quote is doubled: it's becomes 'it''s'.
    if (c == '\'') result += '\'';
    result += c;
  }
  result += '\'';
  return result;
}

// ---- tables ----

TCRTableInfo::TCRTableInfo(TCRTablesInfo* Owner) : FOwner(Owner) {}

void TCRTableInfo::SetTableName(const String& Value) {
  FTableName = Value;
  // Outside an update the whole name index is rebuilt at once; during one, EndUpdate does it.
  if (FOwner && FOwner->FUpdateCount == 0) FOwner->ReindexNames();
}

void TCRTableInfo::SetTableAlias(const String& Value) {
  FTableAlias = Value;
  if (FOwner && FOwner->FUpdateCount == 0) FOwner->ReindexAliases();
}

TCRTablesInfo::TCRTablesInfo(TCRTableInfoClass TableInfoClass) : FTableInfoClass(TableInfoClass) {
  // Both indexes are sorted, accept duplicates and start case-insensitive, matching
  // FCaseSensitive's default.
  for (TStringList* list : {&FTableNameList, &FTableAliasList}) {
    list->SetCaseSensitive(false);
    list->SetDuplicates(dupAccept);
    list->SetSorted(true);
  }
}

TCRTablesInfo::~TCRTablesInfo() { Clear(); }

void TCRTablesInfo::BeginUpdate() { ++FUpdateCount; }

void TCRTablesInfo::EndUpdate() {
  // Extra EndUpdate calls do not go below zero, but each call at zero still reindexes.
  if (FUpdateCount > 0) --FUpdateCount;
  if (FUpdateCount == 0) {
    ReindexNames();
    ReindexAliases();
  }
}

TCRTableInfo* TCRTablesInfo::Add() {
  // FOwner is set here as well, whatever the factory did; FIndex is the position the item takes in
  // FList.
  TCRTableInfo* item = FTableInfoClass ? FTableInfoClass(this) : new TCRTableInfo(this);
  item->FOwner = this;
  item->FIndex = Count();
  FList.push_back(item);
  return item;
}

void TCRTablesInfo::Clear() {
  for (TCRTableInfo* item : FList) delete item;
  FList.clear();
  // With FList empty, reindexing just empties both indexes.
  ReindexNames();
  ReindexAliases();
}

Integer TCRTablesInfo::IndexOf(const TCRTableInfo* Item) const {
  auto it = std::find(FList.begin(), FList.end(), Item);
  return it == FList.end() ? -1 : Integer(it - FList.begin());
}

TCRTableInfo* TCRTablesInfo::FindByName(const String& Name) const {
  const Integer index = IndexByName(Name);
  return index >= 0 ? FList[size_t(index)] : nullptr;
}

Integer TCRTablesInfo::FindIn(const TStringList& Index, const String& Key, bool ByAlias) const {
  // During an update the scan returns the first match in list order, compared with FCaseSensitive.
  if (FUpdateCount > 0) {
    // The indexes are stale while updating: search the items themselves.
    for (TCRTableInfo* item : FList) {
      const String& value = ByAlias ? item->FTableAlias : item->FTableName;
      if (FCaseSensitive ? value == Key : AnsiSameText(value, Key)) return item->FIndex;
    }
    return -1;
  }
  int i = -1;
  if (!Index.Find(Key, i)) return -1;
  return static_cast<TCRTableInfo*>(Index.Objects(i))->FIndex;
}

Integer TCRTablesInfo::IndexByName(const String& Name) const { return FindIn(FTableNameList, Name, false); }

Integer TCRTablesInfo::IndexByAlias(const String& Alias) const { return FindIn(FTableAliasList, Alias, true); }

TCRTableInfo* TCRTablesInfo::FindByNameAndAlias(const String& Name, const String& Alias) const {
  for (TCRTableInfo* item : FList) {
    const bool sameName = FCaseSensitive ? item->FTableName == Name : AnsiSameText(item->FTableName, Name);
    if (!sameName) continue;
    // An empty alias on either side counts as a match once the names agree.
    if (Alias.empty() || item->FTableAlias.empty()) return item;
    if (FCaseSensitive ? item->FTableAlias == Alias : AnsiSameText(item->FTableAlias, Alias)) return item;
  }
  return nullptr;
}

TCRTableInfo* TCRTablesInfo::GetItem(Integer Index) const {
  if (Index < 0 || Index >= Count()) throw Exception(Format("List index out of bounds (%d)", Index));
  return FList[size_t(Index)];
}

TCRTableInfo* TCRTablesInfo::SetItem(Integer Index, TCRTableInfo* Item) {
  TCRTableInfo* old = GetItem(Index);
  // Passing the item already at Index changes nothing and returns nullptr.
  if (old == Item) return nullptr;
  Assert(Item != nullptr && IndexOf(Item) < 0, "CRAccess: table info missing or already in the list");
  FList[size_t(Index)] = Item;
  Item->FOwner = this;
  Item->FIndex = Index;
  // The replaced item is detached and not freed; the caller now owns it.
  old->FOwner = nullptr;
  old->FIndex = -1;
  if (FUpdateCount == 0) {
    ReindexNames();
    ReindexAliases();
  }
  return old;
}

void TCRTablesInfo::SetCaseSensitive(bool Value) {
  FCaseSensitive = Value;
  // Changes the rule both for the scans and for both sorted indexes.
  FTableNameList.SetCaseSensitive(Value);
  FTableAliasList.SetCaseSensitive(Value);
}

void TCRTablesInfo::ReindexNames() {
  // Each rebuild walks every item, so a setter called outside an update costs one pass over the
  // list.
  FTableNameList.Clear();
  for (TCRTableInfo* item : FList)
    FTableNameList.AddObject(item->FTableName, item);
}

void TCRTablesInfo::ReindexAliases() {
  FTableAliasList.Clear();
  for (TCRTableInfo* item : FList)
    FTableAliasList.AddObject(item->FTableAlias, item);
}

}  // namespace varnoth
