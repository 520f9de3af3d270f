/*
 * Parses, checks and stores data type map rules. Each rule maps either a database type with
 * optional length and scale ranges, or a bracketed field name, to a field type with optional
 * length, scale, format and IgnoreErrors flag. AddRules reads rules separated by semicolons
 * through ParseRule and TRuleReader and passes each one to AddRule. AddRule checks it with
 * CheckRule, then adds a filled item inside one update. Item changes and bulk copies end in
 * DoRulesChanged, and the connection's rules react by disconnecting. WriteTo copies the rules into
 * the record layer's TCRMapRules, converting each field type to that layer's data type.
 */
#include "components/DBAccessMapRules.h"

#include "components/DBAccessConnection.h"

#include "platform/Filer.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// The rule language's lexems.
constexpr Integer kLeftSq = lxLeftSqBracket;  // "["
constexpr Integer kRightSq = lxRightSqBracket;
constexpr Integer kLeft = lxLeftBracket;
constexpr Integer kRight = lxRightBracket;
constexpr Integer kComma = lxComma;
constexpr Integer kDash = lxDash;
constexpr Integer kPoint = lxPoint;
constexpr Integer kSemicolon = lxSemicolon;
constexpr Integer kMore = lxMore;

[[noreturn]] void RaiseExpression(const String& message) { throw EInvalidMapRuleExpression(message); }

[[noreturn]] void RaiseUnexpectedEnd() { RaiseExpression("Unexpected end of data type map rule expression"); }

[[noreturn]] void RaiseExpected(const String& required, const String& found) {
  // With no expected text, the message is the generic one.
  if (required.empty()) RaiseExpression("Invalid data type map rule expression");
  RaiseExpression(
      Format("Expected \"%s\" instead of \"%s\" in data type map rule expression", required, found));
}

// Raises a checked rule's error as the class it was made as.
[[noreturn]] void RaiseMappingError(const EDataTypeMappingError& error) {
  // Throwing error itself would slice it to the base class, so each known derived class is thrown
  // as its own type.
  if (auto* e = dynamic_cast<const EInvalidFieldTypeMapping*>(&error)) throw *e;
  if (auto* e = dynamic_cast<const EInvalidDBTypeMapping*>(&error)) throw *e;
  if (auto* e = dynamic_cast<const EInvalidMapRuleExpression*>(&error)) throw *e;
  throw error;
}

// Reads lexems for one rule. Blanks are lexems of their own: names keep
// them inside, and they are skipped where one symbol or number is expected.
class TRuleReader {
 public:
  explicit TRuleReader(TParser& parser) : FParser(parser) {}

  // Mapping errors pass through unchanged; any other exception from the lexer becomes the generic
  // expression error.
  Integer Next(bool skipBlanks) {
    for (;;) {
      try {
        FCode = FParser.GetNext(FLexem);
      } catch (const EDataTypeMappingError&) {
        throw;
      } catch (const Exception&) {
        // A character the lexer knows no class for.
        RaiseExpression("Invalid data type map rule expression");
      }
      // With skipBlanks set, blank lexems are read over; name-gathering callers pass false to keep
      // them.
      if (!skipBlanks || FCode != lcBlank) return FCode;
    }
  }
  // The next lexem where the rule may not end yet.
  Integer NextRequired(bool skipBlanks) {
    const Integer code = Next(skipBlanks);
    // A semicolon ends a rule, so inside a rule it counts as an unexpected end, like the end of
    // the text.
    if (code == lcEnd || code == kSemicolon) RaiseUnexpectedEnd();
    return code;
  }
  void Expect(Integer code, const String& text) {
    if (NextRequired(true) != code) RaiseExpected(text, FLexem);
  }
  // A decimal number, or ANY for -1.
  Integer ReadInteger() {
    const Integer code = NextRequired(true);
    if (FLexem.empty()) RaiseExpression("Invalid data type map rule expression");
    if (code == lcNumber) {
      Integer value = 0;
      // A number that does not fit an Integer falls through to the expected-integer error.
      if (TryStrToInt(FLexem, value)) return value;
    } else if (code == lcIdent && SameText(FLexem, "ANY")) {
      // -1 is also the value ParseRule gives a bound or size that is not written.
      return -1;
    }
    RaiseExpected("Integer value", FLexem);
  }
  // "min .. max"
  void ReadRange(Integer& min, Integer& max) {
    // Example: "1 .. 10" sets min to 1 and max to 10, since blanks around the points are skipped;
    // "ANY..5" gives -1 and 5.
    min = ReadInteger();
    Expect(kPoint, ".");
    Expect(kPoint, ".");
    max = ReadInteger();
  }
  Integer Code() const { return FCode; }
  const String& Lexem() const { return FLexem; }

 private:
  TParser& FParser;
  Integer FCode = lcEnd;
  String FLexem;
};

}  // namespace

// ---- TDAMapRule --------------------------------------------------------------------

void TDAMapRule::DoRuleChanged() {
  // A rule not held in a TDAMapRules collection notifies nobody.
  if (auto* rules = dynamic_cast<TDAMapRules*>(Collection())) rules->DoRulesChanged();
}

// Each setter returns on an equal value; otherwise it stores the value and reports the item
// changed to its collection.
#define VARNOTH_RULE_SETTER(Setter, Type, Field) \
  void TDAMapRule::Setter(Type Value) {          \
    if (Field == Value) return;                  \
    Field = Value;                               \
    TNotifyingCollection::ItemChanged(this);     \
  }
VARNOTH_RULE_SETTER(SetFieldName, const String&, FieldName)
VARNOTH_RULE_SETTER(SetDBType, Word, DBType)
VARNOTH_RULE_SETTER(SetDBLengthMin, Integer, DBLengthMin)
VARNOTH_RULE_SETTER(SetDBLengthMax, Integer, DBLengthMax)
VARNOTH_RULE_SETTER(SetDBScaleMin, Integer, DBScaleMin)
VARNOTH_RULE_SETTER(SetDBScaleMax, Integer, DBScaleMax)
VARNOTH_RULE_SETTER(SetFieldType, TFieldType, FFieldType)
VARNOTH_RULE_SETTER(SetFieldLength, Integer, FieldLength)
VARNOTH_RULE_SETTER(SetFieldScale, Integer, FieldScale)
VARNOTH_RULE_SETTER(SetIgnoreErrors, bool, IgnoreErrors)
VARNOTH_RULE_SETTER(SetFormat, const String&, Format)
#undef VARNOTH_RULE_SETTER

void TDAMapRule::AssignTo(TCollectionItem* Dest) const {
  auto* dest = dynamic_cast<TDAMapRule*>(Dest);
  if (!dest) return TCollectionItem::AssignTo(Dest);
  // The shared fields come from TMapRule's assignment. The field type is copied separately, then
  // the destination's collection is told once through DoRuleChanged.
  TMapRule::AssignTo(static_cast<TMapRule&>(*dest));
  dest->FFieldType = FFieldType;
  dest->DoRuleChanged();
}

void TDAMapRule::DefineProperties(TFiler* Filer) {
  // Out-of-range stored numbers raise EReadError instead of being cast into the field.
  auto ranged = [](TReader& Reader, Integer Low, Integer High) {
    const Integer value = Reader.ReadInteger();
    if (value < Low || value > High) throw EReadError("Invalid property value");
    return value;
  };
  // Strings are written only when non-empty, and numbers only when not -1, the defaults ParseRule
  // also uses.
  auto text = [Filer](const char* Name, String& Field) {
    Filer->DefineProperty(
        Name, [&Field](TReader& R) { Field = R.ReadString(); }, [&Field](TWriter& W) { W.WriteString(Field); },
        !Field.empty());
  };
  auto number = [Filer](const char* Name, Integer& Field) {
    Filer->DefineProperty(
        Name, [&Field](TReader& R) { Field = R.ReadInteger(); }, [&Field](TWriter& W) { W.WriteInteger(Field); },
        Field != -1);
  };
  // Read straight into the fields: the reading collection tells its owner once, at the end.
  text("FieldName", FieldName);
  // The range is 0..65535, so the value fits a Word.
  Filer->DefineProperty(
      "DBType", [&](TReader& R) { DBType = Word(ranged(R, 0, 0xFFFF)); },
      [this](TWriter& W) { W.WriteInteger(DBType); }, DBType != 0);
  number("DBLengthMin", DBLengthMin);
  number("DBLengthMax", DBLengthMax);
  number("DBScaleMin", DBScaleMin);
  number("DBScaleMax", DBScaleMax);
  // Reading is limited to the standard field types; the value is written only when the type is
  // known and IsFieldTypeStored allows it.
  Filer->DefineProperty(
      "FieldType", [&](TReader& R) { FFieldType = TFieldType(ranged(R, 0, ftLastStandard)); },
      [this](TWriter& W) { W.WriteInteger(Integer(FFieldType)); }, FFieldType != ftUnknown && IsFieldTypeStored());
  number("FieldLength", FieldLength);
  number("FieldScale", FieldScale);
  Filer->DefineProperty(
      "IgnoreErrors", [this](TReader& R) { IgnoreErrors = R.ReadBoolean(); },
      [this](TWriter& W) { W.WriteBoolean(IgnoreErrors); }, IgnoreErrors);
  text("Format", Format);
  // The published FieldType cannot hold the library's own types.
  Filer->DefineProperty(
      ExtFieldTypeName, [&](TReader& R) { FFieldType = TFieldType(ranged(R, 0, 0xFF)); },
      [this](TWriter& W) { W.WriteInteger(ReadExtFieldType()); }, IsExtFieldTypeStored());
}

// ---- TDAMapRules ---------------------------------------------------------------------

TDAMapRules::TDAMapRules() : TNotifyingCollection([] { return new TDAMapRule; }) {}

// Every item change, of whatever kind, is reported as a change of the whole rule set.
void TDAMapRules::Update(TCollectionItem*) { DoRulesChanged(); }

std::unique_ptr<EDataTypeMappingError> TDAMapRules::CheckRule(const String&, Word, Integer, Integer, Integer,
                                                              Integer, TFieldType FieldType, Integer FieldLength,
                                                              Integer FieldScale) const {
  // Only the field side is checked here, against the field type table; the database-side
  // parameters are unused.
  return GetFieldTypeInfos().Check(FieldType, FieldLength, FieldScale);
}

std::unique_ptr<EDataTypeMappingError> TDAMapRules::CheckDBTypeRule(const String& FieldName, Word DBType,
                                                                    Integer DBLengthMin, Integer DBLengthMax,
                                                                    Integer DBScaleMin, Integer DBScaleMax) {
  // The database type and its length and scale ranges are checked against DBTypeInfos, passing
  // whether the rule names no field.
  return DBTypeInfos.Check(DBType, DBLengthMin, DBLengthMax, DBScaleMin, DBScaleMax, FieldName.empty());
}

void TDAMapRules::AddRule(const String& FieldName, Word DBType, Integer DBLengthMin, Integer DBLengthMax,
                          Integer DBScaleMin, Integer DBScaleMax, TFieldType FieldType, Integer FieldLength,
                          Integer FieldScale, bool IgnoreErrors, const String& Format) {
  // A rule that fails its check is dropped silently when FIgnoreInvalidRules is set; otherwise its
  // error is raised as its own class.
  if (auto error = CheckRule(FieldName, DBType, DBLengthMin, DBLengthMax, DBScaleMin, DBScaleMax, FieldType,
                             FieldLength, FieldScale)) {
    if (FIgnoreInvalidRules) return;
    RaiseMappingError(*error);
  }
  DoAddRule(FieldName, DBType, DBLengthMin, DBLengthMax, DBScaleMin, DBScaleMax, FieldType, FieldLength,
            FieldScale, IgnoreErrors, Format);
}

// Parses and adds only the first rule of the text; later rules are not read.
void TDAMapRules::AddRule(const String& Rule) { AddParsedRules(Rule, false); }

// Adds every rule of the text, with semicolons between them. A parse error stops at the failing
// rule and leaves the earlier rules added.
void TDAMapRules::AddRules(const String& Rules) { AddParsedRules(Rules, true); }

void TDAMapRules::AddParsedRules(const String& Text, bool All) {
  std::unique_ptr<TParser> parser = CreateParser(Text);
  String fieldName, format;
  Word dbType;
  Integer dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, fieldLength, fieldScale;
  TFieldType fieldType;
  bool ignoreErrors;
  while (ParseRule(*parser, fieldName, dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, fieldType,
                   fieldLength, fieldScale, ignoreErrors, format)) {
    AddRule(fieldName, dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, fieldType, fieldLength,
            fieldScale, ignoreErrors, format);
    if (!All) break;
  }
}

// The DBType overloads pass an empty field name and -1 for each range or size not given.
void TDAMapRules::AddDBTypeRule(Word DBType, TFieldType FieldType, bool IgnoreErrors, const String& Format) {
  AddRule("", DBType, -1, -1, -1, -1, FieldType, -1, -1, IgnoreErrors, Format);
}

void TDAMapRules::AddDBTypeRule(Word DBType, TFieldType FieldType, Integer FieldLength, bool IgnoreErrors,
                                const String& Format) {
  AddRule("", DBType, -1, -1, -1, -1, FieldType, FieldLength, -1, IgnoreErrors, Format);
}

void TDAMapRules::AddDBTypeRule(Word DBType, TFieldType FieldType, Integer FieldLength, Integer FieldScale,
                                bool IgnoreErrors, const String& Format) {
  AddRule("", DBType, -1, -1, -1, -1, FieldType, FieldLength, FieldScale, IgnoreErrors, Format);
}

void TDAMapRules::AddDBTypeRule(Word DBType, Integer DBLengthMin, Integer DBLengthMax, TFieldType FieldType,
                                bool IgnoreErrors, const String& Format) {
  AddRule("", DBType, DBLengthMin, DBLengthMax, -1, -1, FieldType, -1, -1, IgnoreErrors, Format);
}

void TDAMapRules::AddDBTypeRule(Word DBType, Integer DBLengthMin, Integer DBLengthMax, TFieldType FieldType,
                                Integer FieldLength, bool IgnoreErrors, const String& Format) {
  AddRule("", DBType, DBLengthMin, DBLengthMax, -1, -1, FieldType, FieldLength, -1, IgnoreErrors, Format);
}

void TDAMapRules::AddDBTypeRule(Word DBType, Integer DBLengthMin, Integer DBLengthMax, Integer DBScaleMin,
                                Integer DBScaleMax, TFieldType FieldType, bool IgnoreErrors, const String& Format) {
  AddRule("", DBType, DBLengthMin, DBLengthMax, DBScaleMin, DBScaleMax, FieldType, -1, -1, IgnoreErrors, Format);
}

void TDAMapRules::AddDBTypeRule(Word DBType, Integer DBLengthMin, Integer DBLengthMax, Integer DBScaleMin,
                                Integer DBScaleMax, TFieldType FieldType, Integer FieldLength, Integer FieldScale,
                                bool IgnoreErrors, const String& Format) {
  AddRule("", DBType, DBLengthMin, DBLengthMax, DBScaleMin, DBScaleMax, FieldType, FieldLength, FieldScale,
          IgnoreErrors, Format);
}

// Field name rules pass DBType 0 and -1 for every range and size not given.
void TDAMapRules::AddFieldNameRule(const String& FieldName, TFieldType FieldType, bool IgnoreErrors,
                                   const String& Format) {
  AddRule(FieldName, 0, -1, -1, -1, -1, FieldType, -1, -1, IgnoreErrors, Format);
}

void TDAMapRules::AddFieldNameRule(const String& FieldName, TFieldType FieldType, Integer FieldLength,
                                   bool IgnoreErrors, const String& Format) {
  AddRule(FieldName, 0, -1, -1, -1, -1, FieldType, FieldLength, -1, IgnoreErrors, Format);
}

void TDAMapRules::AddFieldNameRule(const String& FieldName, TFieldType FieldType, Integer FieldLength,
                                   Integer FieldScale, bool IgnoreErrors, const String& Format) {
  AddRule(FieldName, 0, -1, -1, -1, -1, FieldType, FieldLength, FieldScale, IgnoreErrors, Format);
}

TDAMapRule* TDAMapRules::DoAddRule(const String& FieldName, Word DBType, Integer DBLengthMin, Integer DBLengthMax,
                                   Integer DBScaleMin, Integer DBScaleMax, TFieldType FieldType,
                                   Integer FieldLength, Integer FieldScale, bool IgnoreErrors,
                                   const String& Format) {
  // Filled before it is announced, so the change is told once, complete.
  BeginUpdate();
  TDAMapRule* rule;
  try {
    // Most fields are assigned directly, which skips the setters' per-field change reports.
    rule = static_cast<TDAMapRule*>(TNotifyingCollection::Add());
    rule->FieldName = FieldName;
    rule->DBType = DBType;
    rule->DBLengthMin = DBLengthMin;
    rule->DBLengthMax = DBLengthMax;
    rule->DBScaleMin = DBScaleMin;
    rule->DBScaleMax = DBScaleMax;
    rule->SetFieldType(FieldType);
    rule->FieldLength = FieldLength;
    rule->FieldScale = FieldScale;
    rule->IgnoreErrors = IgnoreErrors;
    rule->Format = Format;
  } catch (...) {
    // EndUpdate also runs on failure, so the update count stays balanced.
    EndUpdate();
    throw;
  }
  EndUpdate();
  return rule;
}

void TDAMapRules::WriteTo(TCRMapRules& Rules) const {
  // The destination is cleared first and takes this collection's IgnoreInvalidRules. Each rule is
  // re-added with its field type translated by GetDataType.
  Rules.Clear();
  Rules.IgnoreInvalidRules = FIgnoreInvalidRules;
  for (Integer i = 0; i < Count(); ++i) {
    const TDAMapRule* rule = Items(i);
    Rules.AddRule(rule->FieldName, rule->DBType, rule->DBLengthMin, rule->DBLengthMax, rule->DBScaleMin,
                  rule->DBScaleMax, GetDataType(rule->FieldType()), rule->FieldLength, rule->FieldScale,
                  rule->IgnoreErrors, rule->Format);
  }
}

void TDAMapRules::AssignTo(TDAMapRules& Dest) const {
  // Self-assignment returns early, since Clear would otherwise empty the source.
  if (&Dest == this) return;
  Dest.Clear();
  for (Integer i = 0; i < Count(); ++i) Dest.TNotifyingCollection::Add()->Assign(Items(i));
  // The destination's owner is told through DoRulesChanged after all rules are copied.
  Dest.DoRulesChanged();
}

std::unique_ptr<TParser> TDAMapRules::CreateParser(const String& Text) {
  auto parser = std::make_unique<TParser>(Text);
  parser->OmitBlank = false;
  parser->OmitComment = false;
  parser->OmitKeywords = false;
  // Numbers are integers here; "1..5" must not read as a decimal.
  parser->SetDecSeparator(u'.');
  return parser;
}

bool TDAMapRules::ParseRule(TParser& Parser, String& FieldName, Word& DBType, Integer& DBLengthMin,
                            Integer& DBLengthMax, Integer& DBScaleMin, Integer& DBScaleMax, TFieldType& FieldType,
                            Integer& FieldLength, Integer& FieldScale, bool& IgnoreErrors, String& Format) const {
  // Every output starts at its default, so omitted parts read as DBType 0, -1 ranges and sizes,
  // ftUnknown, no format and false.
  FieldName.clear();
  DBType = 0;
  DBLengthMin = DBLengthMax = DBScaleMin = DBScaleMax = -1;
  FieldType = ftUnknown;
  FieldLength = FieldScale = -1;
  IgnoreErrors = false;
  Format.clear();

  TRuleReader reader(Parser);
  Integer code = reader.Next(true);
  // At the end of the text there are no more rules, which stops the loop in AddParsedRules.
  if (code == lcEnd) return false;
  // An empty rule, such as a doubled semicolon, is an error.
  if (code == kSemicolon) RaiseUnexpectedEnd();

  // Left side: a field name in brackets, or a database type with its ranges.
  if (code == kLeftSq) {
    while (reader.NextRequired(false) != kRightSq) FieldName += reader.Lexem();
    // The loop above joined every lexem up to "]", blanks included, so "[Unit Price]" names the
    // field Unit Price; a dash must follow.
    reader.Expect(kDash, "-");
  } else {
    // The type name is every lexem up to "(" or the dash, blanks included, so a name of several
    // words stays whole.
    String name = reader.Lexem();
    for (;;) {
      code = reader.NextRequired(false);
      if (code == kLeft || code == kDash) break;
      name += reader.Lexem();
    }
    const TDBTypeInfo* info = DBTypeInfos.FindTypeInfo(name, 0);
    // Trim only tidies the message; the lookup gets the name with its blanks.
    if (!info) RaiseExpression(varnoth::Format("Unsupported database type: %s", Trim(name)));
    DBType = info->DBType;
    // "(min..max)" gives the length range, and "(min..max, min..max)" adds the scale range; a dash
    // must follow the closing bracket.
    if (code == kLeft) {
      reader.ReadRange(DBLengthMin, DBLengthMax);
      code = reader.NextRequired(true);
      if (code == kComma) {
        reader.ReadRange(DBScaleMin, DBScaleMax);
        code = reader.NextRequired(true);
      }
      if (code != kRight) RaiseExpected(")", reader.Lexem());
      reader.Expect(kDash, "-");
    }
  }
  // The arrow is read as "-" then ">", each skipping blanks, so "- >" is accepted too.
  reader.Expect(kMore, ">");

  // The field type, up to its length and scale, the options or the end.
  String typeName;
  // The field type name gathers lexems, blanks included, until the end, a semicolon, "(" or a
  // comma.
  code = reader.NextRequired(true);
  while (code != lcEnd && code != kSemicolon && code != kLeft && code != kComma) {
    typeName += reader.Lexem();
    code = reader.Next(false);
  }
  const TFieldTypeInfo* typeInfo = GetFieldTypeInfos().FindTypeInfo(typeName);
  if (!typeInfo) RaiseExpression(varnoth::Format("Unsupported field type: %s", Trim(typeName)));
  FieldType = typeInfo->FieldType();
  // The size is "(len)" or "(len, scale)", and each may also be ANY.
  if (code == kLeft) {
    FieldLength = reader.ReadInteger();
    code = reader.NextRequired(true);
    if (code == kComma) {
      FieldScale = reader.ReadInteger();
      code = reader.NextRequired(true);
    }
    if (code != kRight) RaiseExpected(")", reader.Lexem());
    code = reader.Next(true);
  }

  // Options: [, 'format' [,]] [IgnoreErrors]
  if (code == kComma) {
    code = reader.Next(true);
    if (code == lcString) {
      Format = reader.Lexem();
      code = reader.Next(true);
      if (code == kComma) code = reader.Next(true);
    }
    if (code == lcIdent && SameText(reader.Lexem(), "IgnoreErrors")) {
      IgnoreErrors = true;
      code = reader.Next(true);
    } else if (code != lcEnd && code != kSemicolon) {
      RaiseExpected("IgnoreErrors", reader.Lexem());
    }
  }
  // Anything else left before the end or the semicolon is an error.
  if (code != lcEnd && code != kSemicolon) RaiseExpected("End of Rule", reader.Lexem());
  return true;
}

// ---- TDAConnectionMapRules -----------------------------------------------------------

Word TDAConnectionMapRules::GetDataType(TFieldType FieldType) const {
  // The connection's field type map turns the component field type into the record layer's data
  // type.
  return FConnection->GetFieldTypeMapClass()->GetDataType(FieldType, 0);
}

TFieldTypeInfos& TDAConnectionMapRules::GetFieldTypeInfos() const {
  // Provider maps derive from the component layer's; a plain record-engine
  // map names no field types of its own, so the component table answers.
  auto* map = dynamic_cast<const TDAFieldTypeMap*>(FConnection->GetFieldTypeMapClass());
  return (map ? map : TDAFieldTypeMap::Instance())->GetFieldTypeInfos();
}

std::unique_ptr<EDataTypeMappingError> TDAConnectionMapRules::CheckRule(
    const String& FieldName, Word DBType, Integer DBLengthMin, Integer DBLengthMax, Integer DBScaleMin,
    Integer DBScaleMax, TFieldType FieldType, Integer FieldLength, Integer FieldScale) const {
  // The field side is checked first; only a rule that passes it has its database side checked.
  if (auto error = TDAMapRules::CheckRule(FieldName, DBType, DBLengthMin, DBLengthMax, DBScaleMin, DBScaleMax,
                                          FieldType, FieldLength, FieldScale))
    return error;
  return CheckDBTypeRule(FieldName, DBType, DBLengthMin, DBLengthMax, DBScaleMin, DBScaleMax);
}

// Any change to the rules disconnects the connection.
void TDAConnectionMapRules::DoRulesChanged() { FConnection->Disconnect(); }

}  // namespace varnoth
