// Filter expressions: the filter lexer, the recursive-descent parser that
// builds the node tree once, and the evaluation of the tree for one record.
#include <cmath>
#include <vector>

#include "core/MemDataPrivate.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/NumberFormat.h"
#include "platform/SysUtils.h"

namespace varnoth {

using namespace memdata;

namespace {

// Bounds that keep hostile texts from exhausting the stack: nesting of
// brackets and NOT, and the number of nodes (the depth of an AND/OR chain).
constexpr Integer kMaxFilterNesting = 200;
constexpr Integer kMaxFilterNodes = 10000;

// Lexem tables of the filter language, built once: operator symbols, reserved words, and the set
// of characters that can start a symbol.
struct BoolTables {
  TIntValueStringList symbols, keywords;
  TCharSet chars;
  BoolTables() {
    const std::pair<const char*, Integer> sym[] = {{"=", filter::lxEqual},     {">", filter::lxMore},          {"<", filter::lxLess},
                                                   {">=", filter::lxMoreEqual}, {"<=", filter::lxLessEqual},    {"<>", filter::lxNoEqual},
                                                   {"(", filter::lxLeftBracket}, {")", filter::lxRightBracket}, {"-", filter::lxMinus},
                                                   {"+", filter::lxPlus},       {"[", filter::lxLeftSqBracket}, {"]", filter::lxRightSqBracket}};
    for (const auto& [s, code] : sym) symbols.Add(s, code);
    symbols.Sort();
    const std::pair<const char*, Integer> kw[] = {{"AND", filter::lxAND},   {"FALSE", filter::lxFALSE}, {"IS", filter::lxIS},
                                                  {"LIKE", filter::lxLIKE}, {"NOT", filter::lxNOT},     {"NULL", filter::lxNULL},
                                                  {"OR", filter::lxOR},     {"TRUE", filter::lxTRUE},   {"IN", filter::lxIN},
                                                  {"LOWER", filter::lxLOWER}, {"UPPER", filter::lxUPPER}, {"BETWEEN", filter::lxBETWEEN}};
    for (const auto& [s, code] : kw) keywords.Add(s, code);
    keywords.Sort();
    // Only each symbol's first character goes into the set, so ">=" and "<>" add nothing beyond
    // ">" and "<".
    for (Integer i = 0; i < symbols.Count(); ++i) chars.set(Byte(symbols.Keys(i)[0]));
  }
};

const BoolTables& Tables() {
  // A function-local static is built on the first call, and C++ runs that initialization once even
  // when several threads call at the same time.
  static const BoolTables tables;
  return tables;
}

// Turns each doubled apostrophe into one, so it''s becomes it's.
String ReduceQuotes(const String& s) { return StringReplace(s, "''", "'", rfReplaceAll); }

// True only for an optional sign followed by at least one digit and nothing else. "+12" passes,
// while "", "-" and "1.5" do not.
bool IsIntegerText(const String& s) {
  size_t k = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (k >= s.size()) return false;
  for (; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  return true;
}

// These are null-safe: constants and lists carry no field, so they return false for them.
bool IsDateField(const TFieldDesc* f) {
  return f && (f->FDataType == dtDate || f->FDataType == dtTime || f->FDataType == dtDateTime);
}
bool IsFloatField(const TFieldDesc* f) {
  return f && (f->FDataType == dtSingle || f->FDataType == dtFloat || f->FDataType == dtCurrency);
}
bool IsBooleanField(const TFieldDesc* f) { return f && f->FDataType == dtBoolean; }

}  // namespace

const TIntValueStringList& BoolSymbolLexems() { return Tables().symbols; }
const TIntValueStringList& BoolKeywordLexems() { return Tables().keywords; }
const TCharSet& BoolSymbolChars() { return Tables().chars; }

// ---- TBoolParser -------------------------------------------------------------------------

TBoolParser::TBoolParser(const String& text) : TParser(text) { InitParser(); }

// The base lexer's classes: only the quote's inside differs.
const TCharClassTable* TBoolParser::ClassCharClasses() const {
  static constexpr TCharClassTable kBoolClasses{&typeid(TBoolParser), BaseCharClasses()};
  return &kBoolClasses;
}

// The base set-up runs first. The filter tables then take its place for symbols, their first
// characters and keywords.
void TBoolParser::InitParser() {
  TParser::InitParser();
  FSymbolLexems = &BoolSymbolLexems();
  FSymbolChars = BoolSymbolChars();
  FKeywordLexems = &BoolKeywordLexems();
}

// Repeats the base scan while a closing apostrophe is directly followed by another one. The pair
// is skipped and scanning goes on, so 'it''s' is read as one string.
void TBoolParser::ToRightQuote(char rightQuote) {
  for (;;) {
    TParser::ToRightQuote(rightQuote);
    // Two apostrophes inside a string stand for one and do not end it.
    if (rightQuote == '\'' && !AtEnd(Pos) && Ch(Pos + 1) == '\'') {
      Pos += 2;
      continue;
    }
    return;
  }
}

// ---- parsing -----------------------------------------------------------------------------

void TData::FilterError() { throw Exception(SIllegalFilter); }

// Every node goes on the FFirstAlloc list, newest first, whether or not it ends up in the tree.
// FreeFilterExpression walks that list, not the tree, so nodes with two parents (BETWEEN) or nodes
// left unattached by an error are each freed exactly once. The count rises before allocating, so
// request 10001 throws.
TExpressionNode* TData::AllocNode(TExpressionType NodeType, TExpressionNode* Left, TExpressionNode* Right) {
  if (++FNodeCount > kMaxFilterNodes) FilterError();
  auto* node = new TExpressionNode;
  node->NodeType = NodeType;
  node->LeftOperand = Left;
  node->RightOperand = Right;
  node->NextAlloc = FFirstAlloc;
  FFirstAlloc = node;
  return node;
}

// Leaves FFirstAlloc and FFilterExpression null, so calling it twice does no harm.
void TData::FreeFilterExpression() {
  while (FFirstAlloc) {
    TExpressionNode* next = FFirstAlloc->NextAlloc;
    delete FFirstAlloc;
    FFirstAlloc = next;
  }
  FFilterExpression = nullptr;
}

// FCode and FStrLexem hold the single lexem of lookahead that every parsing method tests. Each
// method consumes it by calling this.
void TData::NextLexem() {
  try {
    FCode = FParser->GetNext(FStrLexem);
  } catch (const Exception&) {
    // A character the lexer does not know is a syntax error of the filter.
    FilterError();
  }
}

void TData::CreateFilterExpression(const String& Text) {
  // The old expression is dropped first, so a blank text leaves no filter at all
  // (FFilterExpression null).
  FreeFilterExpression();
  if (Trim(Text).empty()) return;
  FParseDepth = 0;
  FNodeCount = 0;
  // The parser lives in this stack frame. FParser points to it only while parsing and must be
  // cleared on every exit path.
  TBoolParser parser(Text);
  FParser = &parser;
  try {
    NextLexem();
    TExpressionNode* root = OrExpr();
    // Anything left after a complete expression is an error, for example "a = 1 b".
    if (FCode != lcEnd) FilterError();
    // Scans the allocation list instead of the tree, so fields under LOWER/UPPER or under shared
    // BETWEEN operands are found too. Only the root carries the flag.
    for (TExpressionNode* n = FFirstAlloc; n; n = n->NextAlloc)
      if (n->NodeType == ntField && n->FieldDesc && n->FieldDesc->FFieldDescKind == fdkCalculated)
        root->UseCalculatedFields = true;
    FFilterExpression = root;
  } catch (...) {
    FParser = nullptr;
    FreeFilterExpression();
    throw;
  }
  FParser = nullptr;
}

// Loops instead of recursion make chains left-associative: "a=1 OR b=2 OR c=3" gives
// Or(Or(a=1,b=2),c=3). Each operand is an AndExpr, so AND binds tighter: "a=1 OR b=2 AND c=3"
// gives Or(a=1,And(b=2,c=3)).
TExpressionNode* TData::OrExpr() {
  TExpressionNode* node = AndExpr();
  while (FCode == filter::lxOR) {
    NextLexem();
    TExpressionNode* right = AndExpr();
    node = AllocNode(ntOr, node, right);
  }
  return node;
}

TExpressionNode* TData::AndExpr() {
  TExpressionNode* node = Condition();
  while (FCode == filter::lxAND) {
    NextLexem();
    TExpressionNode* right = Condition();
    node = AllocNode(ntAnd, node, right);
  }
  return node;
}

TExpressionNode* TData::Condition() {
  // The guard raises FParseDepth on entry and lowers it on every return or throw. NOT and brackets
  // recurse through here, so this bounds their nesting.
  struct Depth {
    Integer& d;
    explicit Depth(Integer& depth) : d(depth) { ++d; }
    ~Depth() { --d; }
  } depth(FParseDepth);
  if (FParseDepth > kMaxFilterNesting) FilterError();

  switch (FCode) {
    case filter::lxNOT: {
      NextLexem();
      TExpressionNode* operand = Condition();
      return AllocNode(ntNot, operand);
    }
    case filter::lxTRUE: NextLexem(); return AllocNode(ntTrue);
    case filter::lxFALSE: NextLexem(); return AllocNode(ntFalse);
    // A bracket at the start of a condition is grouping. A bracketed value list is parsed only
    // after IN, through inList.
    case filter::lxLeftBracket: {
      NextLexem();
      TExpressionNode* node = OrExpr();
      if (FCode != filter::lxRightBracket) FilterError();
      NextLexem();
      return node;
    }
    // Only these lexems may start a comparison. NULL, for one, can appear only on the right side.
    case lcIdent:
    case lcNumber:
    case lcString:
    case filter::lxMinus:
    case filter::lxPlus:
    case filter::lxLeftSqBracket:
    case filter::lxLOWER:
    case filter::lxUPPER: break;
    default: FilterError();
  }

  // The same left node may be put under two comparisons by between.
  TExpressionNode* left = Argument();
  auto comparison = [&](TExpressionType type) {
    NextLexem();
    TExpressionNode* right = Argument();
    return AllocNode(type, left, right);
  };
  // "x BETWEEN 1 AND 5" becomes And(x>=1,x<=5), and "x NOT BETWEEN 1 AND 5" becomes Or(x<1,x>5).
  // The AND is consumed here, so AndExpr never sees it.
  auto between = [&](bool negated) {
    if (negated && FCode != lcString && FCode != lcNumber) FilterError();
    TExpressionNode* low = Argument();
    if (FCode != filter::lxAND) FilterError();
    NextLexem();
    if (FCode != lcString && FCode != lcNumber) FilterError();
    TExpressionNode* high = Argument();
    if (!negated) {
      TExpressionNode* a = AllocNode(ntMoreEqual, left, low);
      TExpressionNode* b = AllocNode(ntLessEqual, left, high);
      return AllocNode(ntAnd, a, b);
    }
    TExpressionNode* a = AllocNode(ntLess, left, low);
    TExpressionNode* b = AllocNode(ntMore, left, high);
    return AllocNode(ntOr, a, b);
  };
  // The current lexem must be "(". ValueList consumes it itself.
  auto inList = [&](TExpressionType type) {
    if (FCode != filter::lxLeftBracket) FilterError();
    TExpressionNode* list = ValueList();
    return AllocNode(type, left, list);
  };

  switch (FCode) {
    case filter::lxEqual: return comparison(ntEqual);
    case filter::lxNoEqual: return comparison(ntNoEqual);
    case filter::lxMore: return comparison(ntMore);
    case filter::lxLess: return comparison(ntLess);
    case filter::lxMoreEqual: return comparison(ntMoreEqual);
    case filter::lxLessEqual: return comparison(ntLessEqual);
    case filter::lxLIKE: return comparison(ntLike);
    // "x IS NULL" is built as x = Null and "x IS NOT NULL" as x <> Null. EvalCompare then treats
    // them as ordinary equality tests against a null constant.
    case filter::lxIS: {
      NextLexem();
      TExpressionType type = ntEqual;
      if (FCode == filter::lxNOT) {
        type = ntNoEqual;
        NextLexem();
      }
      if (FCode != filter::lxNULL) FilterError();
      NextLexem();
      TExpressionNode* null = AllocNode(ntValue);
      null->Value = Null();
      return AllocNode(type, left, null);
    }
    case filter::lxIN: NextLexem(); return inList(ntIn);
    case filter::lxBETWEEN: NextLexem(); return between(false);
    // After NOT, only LIKE, IN or BETWEEN may follow.
    case filter::lxNOT:
      NextLexem();
      switch (FCode) {
        case filter::lxLIKE: return comparison(ntNotLike);
        case filter::lxIN: NextLexem(); return inList(ntNotIn);
        case filter::lxBETWEEN: NextLexem(); return between(true);
        default: FilterError();
      }
    default: FilterError();
  }
}

// An unknown name raises the field-not-found message instead of the generic filter error.
TExpressionNode* TData::FieldNode(const String& Name) {
  TFieldDesc* f = FindField(Name);
  if (!f) throw Exception(Format(SFieldNotFound, Name));
  TExpressionNode* node = AllocNode(ntField);
  node->FieldDesc = f;
  return node;
}

TExpressionNode* TData::Argument() {
  switch (FCode) {
    // Dotted parts are joined, so a.b.c is looked up as the one name "a.b.c".
    case lcIdent: {
      String name = FStrLexem;
      NextLexem();
      // A "." not followed by a name ends the name.
      while (FCode == lcSymbol && FStrLexem == ".") {
        NextLexem();
        if (FCode != lcIdent) break;
        name += "." + FStrLexem;
        NextLexem();
      }
      return FieldNode(name);
    }
    case filter::lxLeftSqBracket: {
      // Everything up to "]", blanks included, is one name.
      String name;
      // With blanks kept, each blank comes back as a lexem and is appended, so "[Order Date]"
      // yields "Order Date". OmitBlank is restored on both the normal path and the throwing path.
      FParser->OmitBlank = false;
      try {
        NextLexem();
        while (FCode != filter::lxRightSqBracket && FCode != lcEnd) {
          name += FStrLexem;
          NextLexem();
        }
      } catch (...) {
        FParser->OmitBlank = true;
        throw;
      }
      FParser->OmitBlank = true;
      // A missing "]" is accepted when the text ends.
      if (FCode == filter::lxRightSqBracket) NextLexem();
      return FieldNode(name);
    }
    case lcString: {
      TExpressionNode* node = AllocNode(ntValue);
      node->Value = Variant(ReduceQuotes(FStrLexem));
      NextLexem();
      return node;
    }
    case lcNumber: {
      TExpressionNode* node = AllocNode(ntValue);
      Int64 i;
      Extended d;
      // Integer text within Int64 range becomes an Int64. Anything else, such as "2.5" or an
      // integer too big for Int64, goes to TryStrToFloat with the locale settings.
      if (IsIntegerText(FStrLexem) && TryStrToInt64(FStrLexem, i))
        node->Value = Variant(i);
      else if (TryStrToFloat(FStrLexem, d, FormatSettings))
        node->Value = Variant(double(d));
      else
        FilterError();
      NextLexem();
      return node;
    }
    // A signed constant is always a double: "-5" gives -5.0, not an Int64.
    case filter::lxMinus:
    case filter::lxPlus: {
      const String sign = FStrLexem;
      NextLexem();
      if (FCode != lcNumber) FilterError();
      Extended d;
      if (!TryStrToFloat(sign + FStrLexem, d, FormatSettings)) FilterError();
      TExpressionNode* node = AllocNode(ntValue);
      node->Value = Variant(double(d));
      NextLexem();
      return node;
    }
    // These are reached only as right-hand operands. TRUE and FALSE at the start of a condition
    // are handled by Condition.
    case filter::lxNULL:
    case filter::lxTRUE:
    case filter::lxFALSE: {
      TExpressionNode* node = AllocNode(ntValue);
      node->Value = FCode == filter::lxNULL ? Null() : Variant(FCode == filter::lxTRUE);
      NextLexem();
      return node;
    }
    case filter::lxLOWER:
    case filter::lxUPPER: {
      const TExpressionType type = FCode == filter::lxLOWER ? ntLower : ntUpper;
      NextLexem();
      if (FCode != filter::lxLeftBracket) FilterError();
      NextLexem();
      // Only a string, a plain name or a bracketed name may be wrapped.
      if (FCode != lcString && FCode != lcIdent && FCode != filter::lxLeftSqBracket) FilterError();
      TExpressionNode* node = Argument();
      if (FCode != filter::lxRightBracket) FilterError();
      NextLexem();
      // The function is recorded as a marker node on the operand's LeftOperand. EvalCompare looks
      // there and applies the case change to the value.
      node->LeftOperand = AllocNode(type);
      return node;
    }
    // A bracket here yields a value list, so "x = (1, 2)" compares against an array.
    case filter::lxLeftBracket: return ValueList();
    default: FilterError();
  }
}

TExpressionNode* TData::ValueList() {
  // Numbers of a list are written with "." whatever the locale says.
  struct DecSep {
    TBoolParser* p;
    // The guard sets "." on entry and puts back the locale separator on every exit, including a
    // throw.
    explicit DecSep(TBoolParser* parser) : p(parser) { p->SetDecSeparator(u'.'); }
    ~DecSep() { p->SetDecSeparator(WideChar(Byte(FormatSettings.DecimalSeparator))); }
  } decSep(FParser);

  std::vector<Variant> items;
  NextLexem();
  while (FCode != filter::lxRightBracket) {
    if (FCode == lcEnd) FilterError();
    // Commas are simply skipped, so "(1,,2)" gives two items. An empty "()" fails below.
    if (FCode == lcSymbol && FStrLexem == ",") {
      NextLexem();
      continue;
    }
    String sign;
    if (FCode == filter::lxMinus || FCode == filter::lxPlus) {
      sign = FStrLexem;
      NextLexem();
    }
    if (FCode == lcNumber) {
      const String text = sign + FStrLexem;
      Int64 i;
      Extended d;
      if (IsIntegerText(text) && TryStrToInt64(text, i)) {
        items.emplace_back(i);
      } else {
        // With a comma as the locale separator, "1.5" becomes "1,5" before conversion, because
        // TryStrToFloat reads FormatSettings.
        const String local = StringReplace(text, ".", String(1, FormatSettings.DecimalSeparator), rfReplaceAll);
        if (!TryStrToFloat(local, d, FormatSettings)) FilterError();
        items.emplace_back(double(d));
      }
    } else if (FCode == lcString) {
      // A sign before a string is kept as text: -'a' gives "-a".
      items.emplace_back(sign + ReduceQuotes(FStrLexem));
    } else {
      FilterError();
    }
    NextLexem();
  }
  if (items.empty()) FilterError();
  NextLexem();
  TExpressionNode* node = AllocNode(ntValue);
  // The list becomes one constant node holding a variant array, which EvalCompare walks for IN and
  // NOT IN.
  node->Value = VarArrayOf(items);
  return node;
}

// ---- evaluation --------------------------------------------------------------------------

bool TData::Eval(TExpressionNode* Node) {
  MEMDATA_CHECK(Node != nullptr, "MemData: filter node is missing");
  switch (Node->NodeType) {
    case ntTrue: return true;
    case ntFalse: return false;
    case ntNot: return !Eval(Node->LeftOperand);
    // && and || short-circuit, so a right subtree is evaluated only when its result can change the
    // answer.
    case ntAnd: return Eval(Node->LeftOperand) && Eval(Node->RightOperand);
    case ntOr: return Eval(Node->LeftOperand) || Eval(Node->RightOperand);
    case ntEqual:
    case ntMore:
    case ntLess:
    case ntMoreEqual:
    case ntLessEqual:
    case ntNoEqual:
    case ntLike:
    case ntNotLike:
    case ntIn:
    case ntNotIn: return EvalCompare(Node);
    default: Assert(false, "MemData: filter node of kind " + IntToStr(Node->NodeType) + " is no condition"); return false;
  }
}

namespace {

// An operand's value: constants are used in place; a copy is made only when
// the value is changed for this comparison.
struct Operand {
  // Points either to the node's constant or to own. Field values are read into own.
  const Variant* value = nullptr;
  Variant own;
  const TFieldDesc* field = nullptr;
  // The first change copies the constant into own, so constants in the tree are never altered by a
  // comparison.
  Variant& Writable() {
    if (value != &own) {
      own = *value;
      value = &own;
    }
    return own;
  }
};

Variant UpperVariant(const Variant& v) { return Variant(AnsiUpperCase(v.AsString())); }

void ToDateTime(Operand& op) {
  const String text = op.value->AsString();
  TDateTime d;
  // Text that TryStrToDateTime rejects falls back to the Variant conversion.
  if (!TryStrToDateTime(text, d)) d = VarToDateTime(*op.value);
  op.Writable() = Variant::FromDate(d);
}

}  // namespace

__attribute__((noinline)) bool TData::EvalCompare(TExpressionNode* Node) {
  Operand ops[2];
  TExpressionNode* nodes[2] = {Node->LeftOperand, Node->RightOperand};
  for (int k = 0; k < 2; ++k) {
    TExpressionNode* n = nodes[k];
    MEMDATA_CHECK(n != nullptr, "MemData: filter operand is missing");
    if (n->NodeType == ntField) {
      ops[k].field = n->FieldDesc;
      // Field values are read anew from FilterRecBuf for each comparison.
      GetMappedFieldAsVariant(n->FieldDesc, FilterRecBuf, ops[k].own, FFilterUseRollBack);
      ops[k].value = &ops[k].own;
    } else {
      ops[k].value = &n->Value;
    }
  }
  Operand& L = ops[0];
  Operand& R = ops[1];

  // 1. A text compared with a date field becomes a date-time.
  if (IsDateField(L.field) && VarIsStr(*R.value)) ToDateTime(R);
  if (IsDateField(R.field) && VarIsStr(*L.value)) ToDateTime(L);
  // 2. Case-insensitive filters compare upper-cased texts.
  if (FFilterCaseInsensitive) {
    for (Operand* op : {&L, &R}) {
      if (VarIsStr(*op->value)) {
        op->Writable() = UpperVariant(*op->value);
      } else if (VarIsArray(*op->value) && op->value->VType() == (varArray | varVariant)) {
        Variant& arr = op->Writable();
        for (Integer i = arr.LowBound(); i <= arr.HighBound(); ++i)
          if (VarIsStr(arr[i])) arr[i] = UpperVariant(arr[i]);
      }
    }
  }
  // 3. LOWER / UPPER applied to an operand.
  for (int k = 0; k < 2; ++k) {
    TExpressionNode* fn = nodes[k]->LeftOperand;
    // Null values are left null instead of being turned into text.
    if (fn && (fn->NodeType == ntLower || fn->NodeType == ntUpper) && !ops[k].value->IsNull()) {
      const String s = ops[k].value->AsString();
      ops[k].Writable() = Variant(fn->NodeType == ntLower ? AnsiLowerCase(s) : AnsiUpperCase(s));
    }
  }

  const Variant& lv = *L.value;
  const Variant& rv = *R.value;
  const TExpressionType type = Node->NodeType;
  if (type == ntMore || type == ntLess || type == ntMoreEqual || type == ntLessEqual) {
    // Any ordering test with a null operand is false, so "x > 1" drops records where x is null.
    if (lv.IsNull() || rv.IsNull()) return false;
    const TVariantRelationship r = VarCompareValue(lv, rv);
    switch (type) {
      case ntMore: return r == vrGreaterThan;
      case ntLess: return r == vrLessThan;
      case ntMoreEqual: return r == vrGreaterThan || r == vrEqual;
      default: return r == vrLessThan || r == vrEqual;
    }
  }

  const bool like = type == ntLike || type == ntNotLike;
  const bool list = (type == ntIn || type == ntNotIn) && VarIsArray(rv) && rv.VType() == (varArray | varVariant);
  const bool floatField = IsFloatField(L.field) || IsFloatField(R.field);
  const bool boolField = IsBooleanField(L.field) || IsBooleanField(R.field);
  auto matches = [&](const Variant& c) {
    // With partial compare allowed, a string on the left makes even "=" a mask match: Name = 'A%'
    // matches "Abc". When FFilterNoPartialCompare is set, only LIKE and NOT LIKE use masks.
    if ((!FFilterNoPartialCompare || like) && (VarIsStr(lv) || (VarIsStr(c) && type != ntEqual)))
      return MatchesMask(VarToWideStr(lv), VarToWideStr(c));
    // Float fields compare within DoubleValueDelta. With a delta of 0.001, 1.0004 counts as equal
    // to 1.0.
    if (floatField && DoubleValueDelta > 0 && VarIsNumeric(lv) && VarIsNumeric(c))
      return std::fabs(lv.AsDouble() - c.AsDouble()) <= DoubleValueDelta;
    if (boolField && !lv.IsNull() && !c.IsNull()) return lv.AsBoolean() == c.AsBoolean();
    return lv == c;
  };
  bool found = false;
  if (list) {
    // The walk stops at the first matching item.
    for (Integer i = rv.LowBound(); i <= rv.HighBound() && !found; ++i) found = matches(rv[i]);
  } else {
    found = matches(rv);
  }
  // Negated kinds invert the match, so NOT IN is true only when no item matches.
  return (type == ntNoEqual || type == ntNotLike || type == ntNotIn) ? !found : found;
}

// ---- pattern matching --------------------------------------------------------------------

bool TData::MatchesMask(const WideString& Str, const WideString& Mask) const {
  // The whole string must match, starting at position 0 of both.
  return SubMatchesMask(Str, 0, Mask, 0) == mrTrue;
}

// Matches Str from i against Mask from j. "%" (and "*", except a final "*"
// while FilterNoPartialCompare is on) takes any run of characters, "_" one
// character, "\" makes the next character literal. Worked with one
// backtracking point instead of recursion, so that no pattern can exhaust
// the stack; the answer is the same.
TMatchResult TData::SubMatchesMask(const WideString& Str, size_t i, const WideString& Mask, size_t j) const {
  const size_t S = Str.size(), M = Mask.size();
  enum Kind { kAny, kOne, kChar };
  // Decodes the mask item at j; `next` is where the following item starts.
  auto decode = [&](size_t at, WideChar& ch, size_t& next) -> Kind {
    const WideChar c = Mask[at];
    // With FFilterNoPartialCompare on, a "*" in last place is literal, so "ab*" then matches only
    // the text "ab*".
    if (c == WildcardPct || (c == WildcardAst && !(FFilterNoPartialCompare && at == M - 1))) {
      next = at + 1;
      return kAny;
    }
    // A final "\" has nothing to escape and is taken as itself.
    if (c == u'\\' && at != M - 1) {
      ch = Mask[at + 1];
      next = at + 2;
      return kChar;
    }
    ch = c;
    next = at + 1;
    return c == WildcardOne && (at == 0 || Mask[at - 1] != u'\\') ? kOne : kChar;
  };

  // starJ is the mask position after the last "%" seen (none yet). starI is the string position
  // that "%" was last extended to.
  size_t starJ = size_t(-1), starI = 0;
  while (i < S) {
    if (j < M) {
      WideChar ch = 0;
      size_t next;
      const Kind k = decode(j, ch, next);
      if (k == kAny) {
        starJ = next;
        starI = i;
        j = next;
        continue;
      }
      if (k == kOne || Str[i] == ch) {
        ++i;
        j = next;
        continue;
      }
    }
    // On a mismatch, go back to just after the last "%" and let it take one more character. For
    // "abcbd" against "%bd", "b" is tried at 0, 1 (then "d" fails against "c"), 2 and 3, where
    // "bd" matches.
    if (starJ == size_t(-1)) return mrFalse;
    j = starJ;
    i = ++starI;
  }
  // Once the string is used up, only "%" items may remain, so "ab" matches "ab%" but not "ab_".
  while (j < M) {
    WideChar ch;
    size_t next;
    if (decode(j, ch, next) != kAny) return mrFalse;
    j = next;
  }
  return mrTrue;
}

}  // namespace varnoth
