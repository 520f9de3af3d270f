// The library's table-driven lexer (TParser), its SQL dialect base
// (TSQLParser) and the routines that read or rewrite the clauses of a SELECT
// text without parsing it fully.
//
// Text is UTF-8. Every position, length, line start and column counts bytes
// of that text, so a position cuts the String it came from exactly (as
// SysUtils' Pos and Copy do); all delimiters are ASCII, so no token boundary
// ever falls inside a multi-byte character. Non-ASCII characters are letters.
#pragma once

#include <array>
#include <bitset>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "core/CRTypes.h"
#include "platform/Types.h"

namespace varnoth {

class Encoding;
class TStream;

// ---- token codes ------------------------------------------------------------------
constexpr Integer lcEnd = 0;
constexpr Integer lcLexem = -100;
constexpr Integer lcSymbol = -102;
constexpr Integer lcIdent = -103;
constexpr Integer lcNumber = -105;
constexpr Integer lcString = -106;
constexpr Integer lcBlank = -107;
constexpr Integer lcComment = -108;

// One-character symbols, in character order.
constexpr Integer lxExclamation = 1;
constexpr Integer lxDoubleQuotes = 2;
constexpr Integer lxOctothorp = 3;
constexpr Integer lxDollar = 4;
constexpr Integer lxPercent = 5;
constexpr Integer lxAmp = 6;
constexpr Integer lxQuote = 7;
constexpr Integer lxLeftBracket = 8;
constexpr Integer lxRightBracket = 9;
constexpr Integer lxAsterisk = 10;
constexpr Integer lxPlus = 11;
constexpr Integer lxComma = 12;
constexpr Integer lxDash = 13;
constexpr Integer lxPoint = 14;
constexpr Integer lxSlash = 15;
constexpr Integer lxColon = 16;
constexpr Integer lxSemicolon = 17;
constexpr Integer lxLess = 18;
constexpr Integer lxEqual = 19;
constexpr Integer lxMore = 20;
constexpr Integer lxQuestion = 21;
constexpr Integer lxAt = 22;
constexpr Integer lxLeftSqBracket = 23;
constexpr Integer lxBackSlash = 24;
constexpr Integer lxRightSqBracket = 25;
constexpr Integer lxCircumflex = 26;
constexpr Integer lxUnderline = 27;
constexpr Integer lxGrave = 28;
constexpr Integer lxMaxSymbolValue = 28;

// The keywords every lexer knows.
constexpr Integer lxCommonAND = 29;
constexpr Integer lxCommonNOT = 30;
constexpr Integer lxCommonOR = 31;

// SQL keywords; INTERSECT and ONLY have codes but no table entry.
constexpr Integer lxSQLFirst = 100;
constexpr Integer lxALL = 100;
constexpr Integer lxAND = 101;
constexpr Integer lxAS = 102;
constexpr Integer lxBEGIN = 103;
constexpr Integer lxBY = 104;
constexpr Integer lxCASE = 105;
constexpr Integer lxCOMMIT = 106;
constexpr Integer lxDELETE = 107;
constexpr Integer lxDESC = 108;
constexpr Integer lxDISTINCT = 109;
constexpr Integer lxELSE = 110;
constexpr Integer lxEND = 111;
constexpr Integer lxEXECUTE = 112;
constexpr Integer lxFETCH = 113;
constexpr Integer lxFOR = 114;
constexpr Integer lxFROM = 115;
constexpr Integer lxFULL = 116;
constexpr Integer lxGROUP = 117;
constexpr Integer lxHAVING = 118;
constexpr Integer lxINNER = 119;
constexpr Integer lxINSERT = 120;
constexpr Integer lxINTERSECT = 121;
constexpr Integer lxINTO = 122;
constexpr Integer lxIS = 123;
constexpr Integer lxJOIN = 124;
constexpr Integer lxLEFT = 125;
constexpr Integer lxLIMIT = 126;
constexpr Integer lxLOCK = 127;
constexpr Integer lxMINUS = 128;
constexpr Integer lxNOT = 129;
constexpr Integer lxOFFSET = 130;
constexpr Integer lxON = 131;
constexpr Integer lxONLY = 132;
constexpr Integer lxOR = 133;
constexpr Integer lxORDER = 134;
constexpr Integer lxOUTER = 135;
constexpr Integer lxRELEASE = 136;
constexpr Integer lxRETURNING = 137;
constexpr Integer lxRIGHT = 138;
constexpr Integer lxROLLBACK = 139;
constexpr Integer lxSAVEPOINT = 140;
constexpr Integer lxSELECT = 141;
constexpr Integer lxSET = 142;
constexpr Integer lxTHEN = 143;
constexpr Integer lxTO = 144;
constexpr Integer lxTRANSACTION = 145;
constexpr Integer lxUNION = 146;
constexpr Integer lxUPDATE = 147;
constexpr Integer lxWHEN = 148;
constexpr Integer lxWHERE = 149;
constexpr Integer lxWITH = 150;
constexpr Integer lxVALUES = 151;

// A set of 8-bit character codes.
using TCharSet = std::bitset<256>;

// The shared tables, built on first use and only read afterwards.
const TIntValueStringList& CommonSymbolLexems();
const TIntValueStringList& CommonKeywordLexems();
const TCharSet& CommonSymbolChars();
const TIntValueStringList& SQLSymbolLexems();
const TIntValueStringList& SQLKeywordLexems();
const TCharSet& SQLSymbolChars();

// A lexer class's character classes, one entry per byte (every byte from
// 0x80 on as the code 0x80), as the overrides of the class named answer.
struct TCharClassTable {
  const std::type_info* Type;
  std::array<Byte, 256> Classes;
};

// The lexer. Subclasses change the character classes, quotes and comment
// markers by overriding the virtual operations, and the tables in
// InitParser. C++ runs a base constructor with the base's overrides, so each
// class's constructor calls InitParser again; the character classes are
// taken into a table there (ASCII one by one; every non-ASCII character
// takes the class of the code 0x80). A class whose table is made once (at
// compile time, or by its library's start-up) answers it from
// ClassCharClasses; a lexer of any other class samples its overrides
// itself. A class that answers a table must answer by class alone; one
// whose classes follow its settings calls BuildCharClasses after setting them.
class TParser {
 public:
  explicit TParser(const String& text);
  // Reads the stream from its current position; a null encoding is Encoding::Default().
  TParser(TStream* stream, Encoding* encoding);
  virtual ~TParser();
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;

  void SetText(const String& text);
  virtual void ToBegin();

  Integer GetNextToken();
  Integer GetNext(String& lexem);
  // Steps back over the last token (one step only).
  void Back();

  Integer ToLexem(Integer code, bool skipSubQueries = false);
  Integer ToLexem(std::initializer_list<Integer> codes) { return ToLexem(std::span<const Integer>(codes)); }
  Integer ToLexem(std::span<const Integer> codes);
  bool ToLexem(const String& lexem);

  static bool IsSymbolCode(Integer code) { return code >= 1 && code <= lxMaxSymbolValue; }
  String GetSymbolByCode(Integer code) const;

  // Positions from 0 (CurrPos/PrevPos/PrevPrevPos stay absolute in stream mode).
  Int64 CurrPos() const { return Offset + Pos - 1; }
  Int64 PrevPos() const { return OldPos - 1; }
  Int64 PrevPrevPos() const { return OldOldPos - 1; }
  Int64 CurrLine() const { return FCurrLine; }
  Int64 PrevLine() const { return FPrevLine; }
  Int64 CurrCol() const { return Pos - FCurrBegLine; }
  Int64 PrevCol() const { return OldPos - FPrevBegLine; }
  // The character at the 1-based position (relative to Offset); 0 beyond the end.
  char GetChar(Integer index);

  Integer Token() const { return FToken; }
  const String& Lexem() const { return FLexem; }
  // The whole text (text mode) or what is held of the stream.
  const String& Text() const { return FBuf; }
  Encoding* GetEncoding() const { return FEncoding; }
  TStream* GetStream() const { return FStream; }
  const TIntValueStringList* SymbolLexems() const { return FSymbolLexems; }
  const TIntValueStringList* KeywordLexems() const { return FKeywordLexems; }
  // The character classes in use, for a start-up that keeps its class's table.
  const std::array<Byte, 256>& CharClasses() const { return FClass; }

  bool OmitBlank = true;
  bool OmitComment = false;
  bool OmitInlineComment = false;
  bool OmitKeywords = false;
  bool Uppered = true;
  bool QuotedString = false;
  bool AdvancedStringParsing = false;
  bool AlternativeQuoting = false;
  bool DollarQuoting = false;

  WideChar DecSeparator() const { return FDecSeparator; }
  void SetDecSeparator(WideChar value);
  const String& CommentBegin() const { return FCommentBegin; }
  const String& CommentEnd() const { return FCommentEnd; }
  void SetCommentBegin(const String& value) { FCommentBegin = value; }
  void SetCommentEnd(const String& value) { FCommentEnd = value; }

  // Start of the last token, blanks before it included (absolute, from 1).
  Int64 OldPos = 1;
  Int64 OldOldPos = 1;
  Integer TextLength = 0;
  // Current position, from 1, relative to Offset.
  Integer Pos = 1;
  Int64 StreamLength = 0;
  // Characters dropped from the front of a stream.
  Int64 Offset = 0;

 protected:
  enum CharClass : Byte { ccAlpha = 1, ccNumber = 2, ccSymbol = 4, ccStringQuote = 8, ccIdentQuote = 16 };
  // The base lexer's answers, also as a table made at compile time.
  static constexpr bool BaseIsSymbol(char32_t ch) {
    return (ch >= 33 && ch <= 47) || (ch >= 58 && ch <= 64) || (ch >= 91 && ch <= 94) || ch == 96 ||
           (ch >= 123 && ch <= 126);
  }
  static constexpr bool BaseIsAlpha(char32_t ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_' || ch > 127;
  }
  static constexpr bool BaseIsNumber(char32_t ch) { return ch >= '0' && ch <= '9'; }
  static constexpr std::array<Byte, 256> BaseCharClasses() {
    std::array<Byte, 256> classes{};
    for (int c = 0; c < 256; ++c) {
      const char32_t ch = c < 0x80 ? char32_t(c) : char32_t(0x80);
      classes[size_t(c)] = Byte((BaseIsAlpha(ch) ? ccAlpha : 0) | (BaseIsNumber(ch) ? ccNumber : 0) |
                                (BaseIsSymbol(ch) ? ccSymbol : 0) |
                                (ch == '\'' || ch == '"' ? ccStringQuote : 0));
    }
    return classes;
  }
  // The table of this lexer's class made once, or null: the lexer then
  // samples its overrides. Used only where the class named is the lexer's own.
  virtual const TCharClassTable* ClassCharClasses() const;

  virtual void InitParser();
  virtual bool IsSymbol(char32_t ch) const;
  virtual bool IsAlpha(char32_t ch) const;
  virtual bool IsNumber(char32_t ch) const;
  virtual bool IsStringQuote(char32_t ch) const;
  // Move Pos to the next rightQuote (or past the end); P counts line breaks.
  virtual void ToRightQuoteP(char rightQuote);
  virtual void ToRightQuote(char rightQuote);
  virtual bool IsIdentQuote(char32_t ch) const;
  virtual bool IsInlineComment(char ch, Integer pos);

  // Character at a relative position; 0 past the end. Reads stream blocks on demand.
  char Ch(Integer p) {
    if (p >= 1 && p <= FAvail) return FBuf[size_t(p - 1)];
    return ChSlow(p);
  }
  bool AtEnd(Integer p) {
    if (p <= FAvail) return false;
    ChSlow(p);
    return p > FAvail;
  }
  // Counts a line break that ends just before `nextPos`.
  void NewLine(Integer nextPos) {
    ++FCurrLine;
    FCurrBegLine = nextPos;
  }
  // Looks `len` characters at `pos` up in `list` (case-insensitive for ASCII letters).
  Integer FindLexemIndex(Integer pos, Integer len, const TIntValueStringList& list);

  const TIntValueStringList* FSymbolLexems = nullptr;
  TCharSet FSymbolChars;
  const TIntValueStringList* FKeywordLexems = nullptr;

  Int64 FCurrLine = 0;
  Int64 FPrevLine = 0;
  Integer FCurrBegLine = 1;
  Int64 FPrevBegLine = 1;
  Integer FToken = lcBlank;
  String FLexem;
  String FCommentBegin = "/*";
  String FCommentEnd = "*/";

  // Samples this lexer's character-class overrides into the table the
  // scanner reads (InitParser takes its class's shared table instead); a
  // dialect whose classes depend on its own settings calls it after setting them.
  void BuildCharClasses();

 private:
  // Takes the table of this lexer's class, else samples the overrides.
  void UseClassCharClasses();
  bool Is(char c, Byte cls) const { return FClass[Byte(c)] & cls; }
  char ChSlow(Integer p);
  bool ReadBlock();
  Int64 EstimateChars(Int64 bytes) const;
  void MaybeDropBlocks();
  void ResetText();
  bool StartsWith(Integer p, const String& s);
  // Position of the first `what` at or after `from`, reading the stream on; 0 when none.
  Integer FindText(Integer from, const String& what);
  // Steps 1-7 of reading a token: sets the lexem range and answers the code
  // (a symbol table entry's code, or a code <= 0). No keyword lookup.
  Integer Scan();
  // Scan's steps, each from Pos; inlined into it, for the scan is the hot path.
  inline void SkipBlanks();
  inline bool SkipComment(char c);  // false where no comment starts
  inline Integer ScanWord(char c, Integer start);
  inline Integer ScanNumber(Integer start);
  inline Integer ScanQuoted(char c, Integer start);
  // Sets the lexem of a string that ends at Pos: all of it, or its body.
  inline void SetStringLexem(Integer start, Integer bodyStart, Integer bodyEnd);
  inline bool ScanDollarQuoted(Integer start);  // false where the tag does not close
  inline Integer ScanSymbol(char c, Integer start);
  // Indexes the symbol table for ScanSymbol; done again when the table changes.
  void IndexSymbols();
  bool IsMarker(Integer p, std::string_view marker);

  std::array<Byte, 256> FClass{};
  WideChar FDecSeparator = u'.';
  String FDecSepText = ".";
  Integer FLexemPos = -1;
  Integer FLexemLength = 0;
  // The entry's key when the token is a symbol of the table.
  Integer FSymbolIndex = -1;
  // The symbol table as a character's own entry (-1: none) and whether a
  // longer entry starts with the character; built for FSymbolsIndexed.
  const TIntValueStringList* FSymbolsIndexed = nullptr;
  std::array<Integer, 256> FSymbolOne{};
  TCharSet FSymbolLonger;

  // The text, or the part of the stream still held: characters Offset + 1 ...
  String FBuf;
  Integer FAvail = 0;
  TStream* FStream = nullptr;
  Encoding* FEncoding = nullptr;
  Int64 FStartOffset = 0;
  Int64 FStreamBytesLeft = 0;
  // Raw bytes of a character split by a block boundary, carried to the next block.
  std::vector<Byte> FCarry;
  // The bytes of the block being read, kept between blocks.
  std::vector<Byte> FBlock;
};

// The SQL dialect base: single-quoted strings, double-quoted identifiers,
// "--" comments, "#" and "$" inside identifiers, the SQL keyword table.
class TSQLParser : public TParser {
 public:
  explicit TSQLParser(const String& text);
  TSQLParser(TStream* stream, Encoding* encoding);

  // The class reference the SQL routines take to build a lexer of the dialect.
  static std::unique_ptr<TSQLParser> Create(const String& text) { return std::make_unique<TSQLParser>(text); }

  virtual bool IsMacroAllowed(Integer code) const { return code != lcString; }
  virtual bool IsSelectModifier(Integer code) const { return code == lxALL || code == lxDISTINCT; }
  virtual bool IsNumericMacroNameAllowed() const { return false; }
  virtual bool IsFunctionOrConst(const String& upperedName) const { return upperedName == "NULL"; }
  virtual bool IsQuasiColumn(const String&) const { return false; }

  bool IsClauseLexem(Integer code) const;
  Integer PosClauseLexem(Integer code) const;
  // -2 when either is not a clause, else -1, 0 or 1 by clause order.
  Integer CompareClauseLexems(Integer code1, Integer code2) const;

 protected:
  const TCharClassTable* ClassCharClasses() const override;
  void InitParser() override;
  bool IsAlpha(char32_t ch) const override;
  bool IsStringQuote(char32_t ch) const override { return ch == '\''; }
  bool IsIdentQuote(char32_t ch) const override { return ch == '"'; }
  bool IsInlineComment(char ch, Integer pos) override { return ch == '-' && Ch(pos + 1) == '-'; }

  std::vector<Integer> FClauses;
};

using TSQLParserClass = std::unique_ptr<TSQLParser> (*)(const String& text);

// ---- clause routines ------------------------------------------------------------------
// MacroChar: a keyword right after a token with this text is a macro name.
String _GetFrom(const String& sql, TSQLParserClass parserClass, bool omitComment, char macroChar = '&');
String _GetWhere(const String& sql, TSQLParserClass parserClass, bool omitComment, char macroChar = '&');
String _GetOrderBy(const String& sql, TSQLParserClass parserClass);
String _GetFromOrWhere(const String& sql, TSQLParserClass parserClass, bool omitComment, char macroChar,
                       Integer wanted);
String _AddWhere(const String& sql, const String& condition, TSQLParserClass parserClass, bool omitComment,
                 char macroChar = '&');
String _SetWhere(const String& sql, const String& condition, TSQLParserClass parserClass, bool omitComment);
String _SetOrderBy(const String& sql, const String& fields, TSQLParserClass parserClass);
// startPos: start of the existing condition (from 1), or endPos when there is
// none; endPos: 0-based insertion point. Both -1 without a main SELECT.
void _FindWherePosition(const String& sql, String& condition, TSQLParserClass parserClass, bool omitComment,
                        char macroChar, Integer& startPos, Integer& endPos);

}  // namespace varnoth
