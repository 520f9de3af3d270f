/*
 * Tokenizes text, held in FBuf or read from a stream in blocks, into lexems with integer codes:
 * kind codes such as lcIdent, lcNumber, lcString and lcSymbol, and codes from 1 up for entries of
 * symbol and keyword tables. The tables are built once on first use and shared by reference; each
 * parser points at them and indexes its symbol table lazily. Scan walks 1-based positions through
 * blanks, comments, words, numbers, quotes and symbols in that order. GetNextToken wraps Scan,
 * saves the previous position for Back and turns identifiers into keyword codes. TSQLParser swaps
 * in the SQL tables, character classes and clause order.
 */
#include "core/CRParser.h"

#include <cstdio>
#include <typeinfo>

#include "platform/CodePages.h"
#include "platform/FormatSettings.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

namespace varnoth {

// ---- shared tables ----------------------------------------------------------------

namespace {

// Holds the symbol and keyword lists and, for each symbol list, the set of bytes that can start
// one of its entries.
struct Tables {
  TIntValueStringList commonSymbols, commonKeywords, sqlSymbols, sqlKeywords;
  TCharSet commonSymbolChars, sqlSymbolChars;

  static TCharSet FirstChars(const TIntValueStringList& list) {
    TCharSet set;
    // Keys are taken to be non-empty; only their first byte is recorded.
    for (Integer i = 0; i < list.Count(); ++i) set.set(Byte(list.Keys(i)[0]));
    return set;
  }

  Tables() {
    static const char kSymbols[] = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`";
    // Each of the first lxMaxSymbolValue characters becomes a one-character entry with code i + 1,
    // so codes start at 1, matching the code > 0 test in GetNextToken.
    for (Integer i = 0; i < lxMaxSymbolValue; ++i) commonSymbols.Add(String(1, kSymbols[i]), i + 1);
    commonSymbols.Sort();
    commonKeywords.Add("AND", lxCommonAND);
    commonKeywords.Add("NOT", lxCommonNOT);
    commonKeywords.Add("OR", lxCommonOR);
    commonKeywords.Sort();

    const std::pair<char, Integer> sql[] = {{'*', lxAsterisk}, {',', lxComma},        {'.', lxPoint},
                                            {'/', lxSlash},    {':', lxColon},        {';', lxSemicolon},
                                            {'=', lxEqual},    {'(', lxLeftBracket},  {')', lxRightBracket},
                                            {'@', lxAt},       {'?', lxQuestion}};
    for (const auto& [c, code] : sql) sqlSymbols.Add(String(1, c), code);
    sqlSymbols.Sort();

    static const char* const kWords[] = {
        "ALL",   "AND",     "AS",     "BEGIN",  "BY",        "CASE",      "COMMIT",   "DELETE",      "DESC",
        "DISTINCT", "ELSE", "END",    "EXECUTE", "FETCH",    "FOR",       "FROM",     "FULL",        "GROUP",
        "HAVING", "INNER",  "INSERT", nullptr,  "INTO",      "IS",        "JOIN",     "LEFT",        "LIMIT",
        "LOCK",  "MINUS",   "NOT",    "OFFSET", "ON",        nullptr,     "OR",       "ORDER",       "OUTER",
        "RELEASE", "RETURNING", "RIGHT", "ROLLBACK", "SAVEPOINT", "SELECT", "SET",    "THEN",        "TO",
        "TRANSACTION", "UNION", "UPDATE", "WHEN", "WHERE",   "WITH",      "VALUES"};
    // The array length is tied to the code range. Word i gets code lxSQLFirst + i, so a null slot
    // leaves its code with no word while keeping later words aligned.
    static_assert(sizeof kWords / sizeof kWords[0] == lxVALUES - lxSQLFirst + 1);
    for (Integer i = 0; i <= lxVALUES - lxSQLFirst; ++i)
      if (kWords[i]) sqlKeywords.Add(kWords[i], lxSQLFirst + i);
    sqlKeywords.Sort();

    commonSymbolChars = FirstChars(commonSymbols);
    sqlSymbolChars = FirstChars(sqlSymbols);
  }
};

// A function-local static, built on the first call with the thread-safe initialization C++
// guarantees, then shared by every parser.
const Tables& SharedTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

const TIntValueStringList& CommonSymbolLexems() { return SharedTables().commonSymbols; }
const TIntValueStringList& CommonKeywordLexems() { return SharedTables().commonKeywords; }
const TCharSet& CommonSymbolChars() { return SharedTables().commonSymbolChars; }
const TIntValueStringList& SQLSymbolLexems() { return SharedTables().sqlSymbols; }
const TIntValueStringList& SQLKeywordLexems() { return SharedTables().sqlKeywords; }
const TCharSet& SQLSymbolChars() { return SharedTables().sqlSymbolChars; }

// ---- TParser ----------------------------------------------------------------------

TParser::TParser(const String& text) {
  // The lengths must be set from FBuf before InitParser, whose ToBegin puts the position at 1.
  FBuf = text;
  ResetText();
  InitParser();
}

TParser::~TParser() = default;

void TParser::ResetText() {
  const size_t n = FBuf.size();
  // Lengths are Integer, so longer text is counted as INT32_MAX. FAvail is what FBuf holds, and a
  // StreamLength of 0 marks plain text.
  TextLength = n > size_t(INT32_MAX) ? INT32_MAX : Integer(n);
  FAvail = TextLength;
  StreamLength = 0;
}

void TParser::SetText(const String& text) {
  // With no stream, ToBegin and the scanners work on FBuf alone.
  FStream = nullptr;
  FBuf = text;
  ResetText();
  ToBegin();
}

// Resets tables, comment markers, separator and flags to the common defaults;
// TSQLParser::InitParser calls it and then replaces what differs.
void TParser::InitParser() {
  FSymbolsIndexed = nullptr;
  FSymbolLexems = &CommonSymbolLexems();
  FSymbolChars = CommonSymbolChars();
  FKeywordLexems = &CommonKeywordLexems();
  FCommentBegin = "/*";
  FCommentEnd = "*/";
  // The decimal separator follows the current format settings here; TSQLParser fixes it to '.'.
  SetDecSeparator(WideChar(Byte(FormatSettings.DecimalSeparator)));
  OmitBlank = true;
  Uppered = true;
  QuotedString = false;
  UseClassCharClasses();
  ToBegin();
}

// Made at compile time: a lexer per statement must not cost 1,280 virtual calls.
const TCharClassTable* TParser::ClassCharClasses() const {
  static constexpr TCharClassTable kParserClasses{&typeid(TParser), BaseCharClasses()};
  return &kParserClasses;
}

void TParser::UseClassCharClasses() {
  // typeid names the class whose constructor runs, as the virtual calls of
  // the sampling do: a subclass that answers no table of its own samples.
  const TCharClassTable* table = ClassCharClasses();
  // Only an exact type match takes the table, so a subclass that inherits ClassCharClasses has the
  // base table rejected here.
  if (table && *table->Type == typeid(*this)) {
    FClass = table->Classes;
    return;
  }
  // Builds the classes through the virtual tests, which reflect the class whose constructor runs.
  BuildCharClasses();
}

void TParser::BuildCharClasses() {
  // One class byte per byte value, and a byte may carry several flags at once.
  for (int c = 0; c < 256; ++c) {
    // Bytes from 0x80 on belong to characters above 127, which share one class.
    const char32_t ch = c < 0x80 ? char32_t(c) : char32_t(0x80);
    Byte cls = 0;
    if (IsAlpha(ch)) cls |= ccAlpha;
    if (IsNumber(ch)) cls |= ccNumber;
    if (IsSymbol(ch)) cls |= ccSymbol;
    if (IsStringQuote(ch)) cls |= ccStringQuote;
    if (IsIdentQuote(ch)) cls |= ccIdentQuote;
    FClass[size_t(c)] = cls;
  }
}

void TParser::SetDecSeparator(WideChar value) {
  FDecSeparator = value;
  // Also kept as UTF-8, so ScanNumber can match a separator that spans several bytes.
  FDecSepText = WideToUTF8(std::u16string_view(&value, 1));
}

bool TParser::IsSymbol(char32_t ch) const { return BaseIsSymbol(ch); }

bool TParser::IsAlpha(char32_t ch) const { return BaseIsAlpha(ch); }

bool TParser::IsNumber(char32_t ch) const { return BaseIsNumber(ch); }

bool TParser::IsStringQuote(char32_t ch) const { return ch == '\'' || ch == '"'; }

bool TParser::IsIdentQuote(char32_t) const { return false; }

bool TParser::IsInlineComment(char ch, Integer pos) { return ch == '/' && Ch(pos + 1) == '/'; }

// Stops with Pos on the closing quote, or at the end of the text, reporting each line break to
// NewLine; a CR LF pair counts as one.
void TParser::ToRightQuoteP(char rightQuote) {
  while (!AtEnd(Pos)) {
    const char c = Ch(Pos);
    if (c == rightQuote) return;
    ++Pos;
    if (c == '\n') {
      NewLine(Pos);
    } else if (c == '\r') {
      if (Ch(Pos) == '\n') ++Pos;
      NewLine(Pos);
    }
  }
}

void TParser::ToRightQuote(char rightQuote) {
  // With a stream or AdvancedStringParsing the line-tracking version runs; otherwise line breaks
  // inside the string are not passed to NewLine.
  if (FStream || AdvancedStringParsing) {
    ToRightQuoteP(rightQuote);
    return;
  }
  while (!AtEnd(Pos) && Ch(Pos) != rightQuote) ++Pos;
}

void TParser::ToBegin() {
  // In stream mode the buffer, the carried bytes and the counters are cleared, and reading
  // restarts at FStartOffset.
  if (FStream) {
    // Offset may be past the start: read the stream again from where it began.
    FStream->SetPosition(FStartOffset);
    FBuf.clear();
    FAvail = 0;
    FCarry.clear();
    // FStreamBytesLeft counts the bytes from the start offset to the end, never negative, and
    // StreamLength is estimated from them.
    FStreamBytesLeft = FStream->Size() - FStartOffset;
    if (FStreamBytesLeft < 0) FStreamBytesLeft = 0;
    Offset = 0;
    StreamLength = EstimateChars(FStreamBytesLeft);
    TextLength = StreamLength > INT32_MAX ? INT32_MAX : Integer(StreamLength);
  }
  // Positions are 1-based; with Offset 0, Pos is absolute until blocks are dropped.
  Pos = 1;
  OldPos = OldOldPos = 1;
  FCurrBegLine = 1;
  FPrevBegLine = 1;
  FCurrLine = FPrevLine = 0;
  Offset = 0;
  FToken = lcBlank;
  FLexem.clear();
  FLexemPos = -1;
  FLexemLength = 0;
}

// Checks the end of the text before each byte, so a marker cut off by the end is no match.
bool TParser::StartsWith(Integer p, const String& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const Integer q = p + Integer(i);
    if (AtEnd(q) || Ch(q) != s[i]) return false;
  }
  return true;
}

char TParser::GetChar(Integer index) { return Ch(index); }

// Returns the 1-based position of what, or 0 once ReadBlock brings nothing more.
Integer TParser::FindText(Integer from, const String& what) {
  // A search, not a character-by-character comparison: a long tag that never
  // closes must not cost its length at every position.
  for (;;) {
    if (from <= FAvail) {
      const size_t at = FBuf.find(what, size_t(from - 1));
      // A match counts only if it ends within FAvail.
      if (at != String::npos && Integer(at) + Integer(what.size()) <= FAvail) return Integer(at) + 1;
    }
    // The search resumes where a match could cross the old end: with FAvail 100 and a 5-byte text,
    // positions up to 96 were fully searched, so it goes on from 97.
    const Integer scanned = FAvail - Integer(what.size()) + 2;
    if (!ReadBlock()) return 0;
    if (scanned > from) from = scanned;
  }
}

Integer TParser::FindLexemIndex(Integer pos, Integer len, const TIntValueStringList& list) {
  Integer index;
  // pos is 1-based, hence the -1 into FBuf; the result is -1 when there is no entry.
  return list.Find(std::string_view(FBuf.data() + pos - 1, size_t(len)), index) ? index : -1;
}

namespace {
[[noreturn]] void UnknownSymbol(const String& text, size_t at) {
  // Name the whole character, not just its first byte.
  const size_t n = (Byte(text[at]) < 0xC0) ? 1 : (Byte(text[at]) < 0xE0) ? 2 : (Byte(text[at]) < 0xF0) ? 3 : 4;
  const String ch = text.substr(at, n);
  const WideString w = UTF8ToWide(ch);
  // Only the first UTF-16 unit is shown in hex.
  unsigned code = w.empty() ? 0 : unsigned(w[0]);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%04X", code);
  throw Exception("Parser: The unknown symbol $" + String(hex) + "  '" + ch + "'");
}
}  // namespace

// Step 1: blanks and line breaks.
[[gnu::always_inline]] inline void TParser::SkipBlanks() {
  // A CR LF pair or a lone CR is reported to NewLine as one line break.
  for (;;) {
    const char c = Ch(Pos);
    if (c == ' ' || c == '\t') {
      ++Pos;
    } else if (c == '\n') {
      ++Pos;
      NewLine(Pos);
    } else if (c == '\r') {
      ++Pos;
      if (Ch(Pos) == '\n') ++Pos;
      NewLine(Pos);
    } else {
      break;
    }
  }
}

// Step 2: an inline or a block comment.
[[gnu::always_inline]] inline bool TParser::SkipComment(char c) {
  // An inline comment stops before the line break, leaving it for SkipBlanks to count.
  if (!OmitInlineComment && IsInlineComment(c, Pos)) {
    while (!AtEnd(Pos) && Ch(Pos) != '\r' && Ch(Pos) != '\n') ++Pos;
    return true;
  }
  if (FCommentBegin.empty() || c != FCommentBegin[0] || !StartsWith(Pos, FCommentBegin)) return false;
  // The end is looked for after the whole marker, as the server reads
  // it: "/*/" only opens a comment.
  Pos += Integer(FCommentBegin.size());
  for (;;) {
    // An unclosed comment runs to the end of the text.
    if (AtEnd(Pos)) break;
    if (!FCommentEnd.empty() && StartsWith(Pos, FCommentEnd)) {
      Pos += Integer(FCommentEnd.size());
      break;
    }
    const char d = Ch(Pos++);
    if (d == '\n') {
      NewLine(Pos);
    } else if (d == '\r') {
      if (Ch(Pos) == '\n') ++Pos;
      NewLine(Pos);
    }
  }
  return true;
}

// Step 3: an identifier, or a string in alternative quoting (q'[...]').
[[gnu::always_inline]] inline Integer TParser::ScanWord(char c, Integer start) {
  Integer p = Pos + 1;
  // With AlternativeQuoting, q or Q followed by a string quote opens q-quoting. The next character
  // chooses the closing bracket, and any other character closes itself.
  if (AlternativeQuoting && (c == 'q' || c == 'Q') && Is(Ch(p), ccStringQuote)) {
    const char quote = Ch(p);
    const char open = Ch(p + 1);
    const char close = open == '(' ? ')' : open == '<' ? '>' : open == '[' ? ']' : open == '{' ? '}' : open;
    Integer q = AtEnd(p + 1) ? p + 1 : p + 2;  // first character of the body
    // The body ends at the closing character when it is followed by the same quote.
    const Integer bodyStart = q;
    while (!AtEnd(q) && !(Ch(q) == close && Ch(q + 1) == quote)) ++q;
    const Integer bodyEnd = q;
    Pos = AtEnd(q) ? q : q + 2;
    if (QuotedString) {
      FLexemPos = start;
      FLexemLength = Pos - start;
    } else if (Pos - start > 5) {
      FLexemPos = bodyStart;
      FLexemLength = bodyEnd - bodyStart;
    }
    return lcString;
  }
  for (;;) {
    const char d = Ch(p);
    // '$' continues an identifier, but starts one only if the class table marks it as a letter.
    if (Is(d, ccAlpha | ccNumber) || d == '$') {
      ++p;
    } else {
      break;
    }
  }
  Pos = p;
  FLexemPos = start;
  FLexemLength = p - start;
  return lcIdent;
}

// Step 4: a number, with one decimal separator followed by a digit.
[[gnu::always_inline]] inline Integer TParser::ScanNumber(Integer start) {
  Integer p = Pos + 1;
  while (Is(Ch(p), ccNumber)) ++p;
  const Integer sep = Integer(FDecSepText.size());
  // The separator must be followed by a digit: "3.14" is one number, while "3.x" gives 3 and
  // leaves "." for the next token.
  if (sep > 0 && StartsWith(p, FDecSepText) && Is(Ch(p + sep), ccNumber)) {
    p += sep;
    while (Is(Ch(p), ccNumber)) ++p;
  }
  Pos = p;
  FLexemPos = start;
  FLexemLength = p - start;
  return lcNumber;
}

// A string token ending at Pos: all of it where QuotedString, else its body.
[[gnu::always_inline]] inline void TParser::SetStringLexem(Integer start, Integer bodyStart, Integer bodyEnd) {
  if (QuotedString) {
    FLexemPos = start;
    FLexemLength = Pos - start;
  } else {
    FLexemPos = bodyStart;
    FLexemLength = bodyEnd - bodyStart;
  }
}

// Step 5: a quoted string (its body, or all where QuotedString) or a quoted
// identifier (all of it); 0 for neither quote.
[[gnu::always_inline]] inline Integer TParser::ScanQuoted(char c, Integer start) {
  if (Is(c, ccStringQuote)) {
    ++Pos;
    const Integer bodyStart = Pos;
    ToRightQuote(c);
    const Integer bodyEnd = Pos;
    // Steps past the closing quote, if one was found. For 'abc' at 1, the body runs from 2 to 5
    // and Pos ends at 6; the lexem is 'abc' at 1 with length 5 under QuotedString, else abc at 2
    // with length 3.
    if (!AtEnd(Pos)) ++Pos;
    SetStringLexem(start, bodyStart, bodyEnd);
    return lcString;
  }
  if (Is(c, ccIdentQuote)) {
    ++Pos;
    ToRightQuote(c);
    if (!AtEnd(Pos)) ++Pos;
    FLexemPos = start;
    FLexemLength = Pos - start;
    return lcIdent;
  }
  return 0;
}

// Step 6: $tag$ ... $tag$ as a string.
[[gnu::always_inline]] inline bool TParser::ScanDollarQuoted(Integer start) {
  Integer t = Pos + 1;
  while (!AtEnd(t) && Ch(t) != '$') ++t;
  if (AtEnd(t)) return false;
  // The marker includes both dollar signs: "$tag$", with Pos on the first and t on the second,
  // gives length t - Pos + 1 = 5.
  const String marker = FBuf.substr(size_t(Pos - 1), size_t(t - Pos + 1));
  const Integer bodyStart = t + 1;
  const Integer close = FindText(bodyStart, marker);
  // Without a closing marker, the string runs to the end of the available text.
  const Integer bodyEnd = close > 0 ? close : FAvail + 1;
  Pos = close > 0 ? close + Integer(marker.size()) : FAvail + 1;
  SetStringLexem(start, bodyStart, bodyEnd);
  return true;
}

// Step 7: the longest entry of the symbol table, else one symbol character.
[[gnu::always_inline]] inline Integer TParser::ScanSymbol(char c, Integer start) {
  if (FSymbolLexems && FSymbolChars[Byte(c)]) {
    // Reindexes whenever the symbol list differs from the one last indexed.
    if (FSymbolsIndexed != FSymbolLexems) IndexSymbols();
    if (!FSymbolLonger[Byte(c)]) {
      // No longer entry starts with the character: its own entry, if any, is the token.
      const Integer index = FSymbolOne[Byte(c)];
      if (index >= 0) {
        const Integer code = FSymbolLexems->Values(index);
        Assert(code >= 1, "CRParser: symbol code below 1");
        FSymbolIndex = index;
        FLexemPos = start;
        FLexemLength = 1;
        ++Pos;
        return code;
      }
      ++Pos;
      FLexemPos = start;
      FLexemLength = 1;
      return lcSymbol;
    }
    // Extend while the entries go on; the first length that is no entry ends it.
    Integer len = 1;
    // Extends while each longer prefix is an entry and the next character is a symbol. With
    // entries '<' and '<=', input "<=>" matches at lengths 1 and 2, misses at 3 and yields "<=".
    Integer best = -1, bestLen = 0;
    for (;;) {
      const Integer index = FindLexemIndex(Pos, len, *FSymbolLexems);
      if (index < 0) break;
      best = index;
      bestLen = len;
      if (!Is(Ch(Pos + len), ccSymbol)) break;
      ++len;
    }
    if (best >= 0) {
      const Integer code = FSymbolLexems->Values(best);
      Assert(code >= 1, "CRParser: symbol code below 1");
      FSymbolIndex = best;
      FLexemPos = start;
      FLexemLength = bestLen;
      Pos += bestLen;
      return code;
    }
  }
  // A symbol character with no entry, or a character outside the table, becomes a one-character
  // lcSymbol.
  ++Pos;
  FLexemPos = start;
  FLexemLength = 1;
  return lcSymbol;
}

void TParser::IndexSymbols() {
  // FSymbolOne maps a byte to the index of its one-character entry, or -1 if there is none.
  // FSymbolLonger marks the bytes that take the longest-match path.
  FSymbolOne.fill(-1);
  FSymbolLonger.reset();
  const TIntValueStringList& list = *FSymbolLexems;
  for (Integer i = 0; i < list.Count(); ++i) {
    const String& key = list.Keys(i);
    if (key.size() < 2) continue;
    // Keys compare without case: both cases of a letter take the long way.
    const Byte first = Byte(key[0]);
    FSymbolLonger.set(first);
    // Adding or subtracting 32 switches an ASCII letter's case.
    if (first >= 'a' && first <= 'z') FSymbolLonger.set(first - 32);
    if (first >= 'A' && first <= 'Z') FSymbolLonger.set(first + 32);
  }
  for (int c = 0; c < 256; ++c) {
    if (!FSymbolChars[size_t(c)]) continue;
    // Letters in the symbol set always take the longest-match path, never the exact-byte lookup
    // below.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      FSymbolLonger.set(size_t(c));
      continue;
    }
    const char ch = char(c);
    Integer index;
    if (list.Find(std::string_view(&ch, 1), index)) FSymbolOne[size_t(c)] = index;
  }
  FSymbolsIndexed = FSymbolLexems;
}

// Cleared first, so a token without a lexem reports FLexemPos -1 and FSymbolIndex -1.
Integer TParser::Scan() {
  FLexemPos = -1;
  FLexemLength = 0;
  FSymbolIndex = -1;
  for (;;) {
    if (AtEnd(Pos)) return lcEnd;
    const Integer blankStart = Pos;
    SkipBlanks();
    // With OmitBlank off, a run of blanks is returned as its own token.
    if (Pos > blankStart && !OmitBlank) {
      FLexemPos = blankStart;
      FLexemLength = Pos - blankStart;
      return lcBlank;
    }
    if (AtEnd(Pos)) return lcEnd;

    const char c = Ch(Pos);
    const Integer start = Pos;
    if (SkipComment(c)) {
      // An omitted comment loops back for the next token.
      if (OmitComment) continue;
      FLexemPos = start;
      FLexemLength = Pos - start;
      return lcComment;
    }
    if (Is(c, ccAlpha)) return ScanWord(c, start);
    if (Is(c, ccNumber)) return ScanNumber(start);
    // Any character outside the letter, digit and symbol classes throws, so quote characters must
    // be in the symbol class to reach ScanQuoted.
    if (!Is(c, ccSymbol)) UnknownSymbol(FBuf, size_t(Pos - 1));
    if (const Integer code = ScanQuoted(c, start)) return code;
    // A '$' followed by a digit is not a dollar quote and goes on to the symbol step.
    if (DollarQuoting && c == '$' && !Is(Ch(Pos + 1), ccNumber) && ScanDollarQuoted(start)) return lcString;
    return ScanSymbol(c, start);
  }
}

Integer TParser::GetNextToken() {
  // MaybeDropBlocks can change Offset, so it runs before positions are saved.
  if (FStream) MaybeDropBlocks();
  OldOldPos = OldPos;
  // Positions are saved as absolute values (Offset + Pos), so Back can convert them against
  // whatever Offset is current then.
  OldPos = Offset + Pos;
  FPrevLine = FCurrLine;
  FPrevBegLine = Offset + FCurrBegLine;
  Integer code = Scan();
  if (code > 0) {
    // A table entry takes its lexem from the table key through FSymbolIndex, not from the text.
    FLexem = FSymbolLexems->Keys(FSymbolIndex);
  } else if (FLexemPos >= 1) {
    FLexem.assign(FBuf, size_t(FLexemPos - 1), size_t(FLexemLength));
  } else {
    FLexem.clear();
  }
  // An identifier found in the keyword list takes the keyword's code; with Uppered, its lexem's
  // ASCII letters become upper case.
  if (code == lcIdent && !OmitKeywords && FKeywordLexems) {
    const Integer index = FindLexemIndex(FLexemPos, FLexemLength, *FKeywordLexems);
    if (index >= 0) {
      code = FKeywordLexems->Values(index);
      Assert(code >= 1, "CRParser: keyword code below 1");
      if (Uppered)
        for (char& ch : FLexem)
          if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
    }
  }
  FToken = code;
  return code;
}

Integer TParser::GetNext(String& lexem) {
  const Integer code = GetNextToken();
  lexem = FLexem;
  return code;
}

// Steps back one token only, since OldPos holds just the start of the last token.
void TParser::Back() {
  Pos = Integer(OldPos - Offset);
  FCurrLine = FPrevLine;
  FCurrBegLine = Integer(FPrevBegLine - Offset);
}

Integer TParser::ToLexem(Integer code, bool skipSubQueries) {
  // With skipSubQueries, a match counts only at bracket depth 0; the result is 0 at the end of the
  // text.
  Integer depth = 0;
  for (;;) {
    const Integer t = GetNextToken();
    if (t == lcEnd) return 0;
    if (skipSubQueries) {
      if (t == lxLeftBracket) {
        ++depth;
      } else if (t == lxRightBracket) {
        --depth;
      }
    }
    if (t == code && (!skipSubQueries || depth == 0)) return code;
  }
}

// Brackets are always counted here and never match themselves. The first listed code met at depth
// 0 is returned, or 0 at the end.
Integer TParser::ToLexem(std::span<const Integer> codes) {
  Integer depth = 0;
  for (;;) {
    const Integer t = GetNextToken();
    if (t == lcEnd) return 0;
    if (t == lxLeftBracket) {
      ++depth;
    } else if (t == lxRightBracket) {
      --depth;
    } else if (depth == 0) {
      for (Integer c : codes)
        if (c == t) return t;
    }
  }
}

// Calls Scan directly, so FLexem, FToken and OldPos are not updated as GetNextToken would update
// them. Identifiers go through CompareKeyText and must match in length; for numbers only the
// leading digits count, so "12.5" matches "12"; symbols compare exactly.
bool TParser::ToLexem(const String& lexem) {
  const String desired = UpperCase(lexem);
  for (;;) {
    if (FStream) MaybeDropBlocks();
    const Integer code = Scan();
    if (code == lcEnd) return false;
    // Tokens without a lexem, such as an empty q-quoted string, are skipped.
    if (FLexemPos < 1) continue;
    std::string_view text(FBuf.data() + FLexemPos - 1, size_t(FLexemLength));
    if (code == lcIdent) {
      if (CompareKeyText(text, desired) == 0 && text.size() == desired.size()) return true;
    } else if (code == lcNumber) {
      size_t n = 0;
      while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
      if (text.substr(0, n) == desired) return true;
    } else if (code > 0 || code == lcSymbol) {
      if (text == desired) return true;
    }
  }
}

// A linear search that returns the first key with the code, or an empty string.
String TParser::GetSymbolByCode(Integer code) const {
  if (FSymbolLexems)
    for (Integer i = 0; i < FSymbolLexems->Count(); ++i)
      if (FSymbolLexems->Values(i) == code) return FSymbolLexems->Keys(i);
  return {};
}

// ---- TSQLParser -------------------------------------------------------------------

namespace {

// The base's classes with "#" and "$" as letters, "'" the only string quote
// and '"' the identifier quote.
constexpr std::array<Byte, 256> SQLCharClasses(std::array<Byte, 256> classes, Byte alpha, Byte stringQuote,
                                               Byte identQuote) {
  // Mirrors TSQLParser::IsAlpha, so the compile-time table agrees with the virtual test.
  classes[Byte('#')] |= alpha;
  classes[Byte('$')] |= alpha;
  // '"' loses the string-quote flag and gains the identifier-quote flag.
  classes[Byte('"')] = Byte((classes[Byte('"')] & ~stringQuote) | identQuote);
  return classes;
}

}  // namespace

const TCharClassTable* TSQLParser::ClassCharClasses() const {
  static constexpr TCharClassTable kSQLClasses{
      &typeid(TSQLParser), SQLCharClasses(BaseCharClasses(), ccAlpha, ccStringQuote, ccIdentQuote)};
  return &kSQLClasses;
}

// Runs InitParser again because during TParser's constructor the object is still a TParser; only
// this call installs the SQL tables, and its UseClassCharClasses finds the type matching
// kSQLClasses.
TSQLParser::TSQLParser(const String& text) : TParser(text) { InitParser(); }

TSQLParser::TSQLParser(TStream* stream, Encoding* encoding) : TParser(stream, encoding) { InitParser(); }

// Base defaults come first, then the SQL tables; the decimal separator is '.' whatever the locale.
void TSQLParser::InitParser() {
  TParser::InitParser();
  FKeywordLexems = &SQLKeywordLexems();
  FSymbolLexems = &SQLSymbolLexems();
  FSymbolChars = SQLSymbolChars();
  // This order is what CompareClauseLexems ranks by.
  FClauses = {lxWHERE, lxGROUP, lxHAVING, lxUNION, lxINTERSECT, lxMINUS, lxORDER};
  SetDecSeparator(u'.');
}

bool TSQLParser::IsAlpha(char32_t ch) const { return TParser::IsAlpha(ch) || ch == '#' || ch == '$'; }

bool TSQLParser::IsClauseLexem(Integer code) const { return PosClauseLexem(code) >= 0; }

Integer TSQLParser::PosClauseLexem(Integer code) const {
  Assert(!FClauses.empty(), "CRParser: no clauses");
  for (size_t i = 0; i < FClauses.size(); ++i)
    if (FClauses[i] == code) return Integer(i);
  return -1;
}

Integer TSQLParser::CompareClauseLexems(Integer code1, Integer code2) const {
  const Integer a = PosClauseLexem(code1), b = PosClauseLexem(code2);
  // Returns -2 when either code is not a clause; otherwise WHERE (0) against ORDER (6) gives -1.
  if (a < 0 || b < 0) return -2;
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace varnoth
