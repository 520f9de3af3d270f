/*
 * Scan lexes a text with FindReferences, which records each macro reference with its position and
 * name, and then rebuilds the collection from the distinct names. Expand reuses those references
 * when the text, lexer class and macro character are the ones last lexed; otherwise it lexes again
 * before substituting values. A change to an item goes through the collection's Update to
 * NotifyOwner, which asks the owner to process its SQL again unless an update is in progress or an
 * open dataset does not use the macro. ReadBinaryData fills the values of existing macros from an
 * older stored format.
 */
#include "components/DBAccessMacros.h"

#include "core/CLRClasses.h"
#include "platform/CodePages.h"
#include "platform/DB.h"
#include "platform/Filer.h"
#include "platform/NumberFormat.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "provider/CRAccess.h"

namespace varnoth {

namespace {

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// MacroChar is one wide character, and as UTF-8 it can take more than one byte, so comparisons use
// the whole string.
String MacroCharText() { return WideToUTF8(std::u16string_view(&MacroChar, 1)); }

// As FindMacro compares names; the case map is ICU's root one, which for
// ASCII is plain ASCII upper-casing.
String UpperMacroName(const String& name) {
  // Any non-ASCII byte sends the whole name to AnsiUpperCase; pure ASCII names take the loop
  // below.
  for (char c : name)
    if (Byte(c) >= 0x80) return AnsiUpperCase(name);
  String upper = name;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return upper;
}

}  // namespace

// ---- TMacro ----------------------------------------------------------------------

void TMacro::SetValue(const String& Value) {
  // An equal value raises no notification, so storing the same value again does not make the owner
  // process its SQL.
  if (Value == FValue) return;
  FValue = Value;
  TNotifyingCollection::ItemChanged(this);
}

void TMacro::SetActive(bool Value) {
  if (Value == FActive) return;
  FActive = Value;
  TNotifyingCollection::ItemChanged(this);
}

// Example: " 'O''Brien' " trims to 'O''Brien', loses its end quotes and has the doubling undone,
// giving O'Brien. The value abc' is no literal and reads as abc.
String TMacro::AsString() const {
  String text = Trim(FValue);
  const bool literal = !text.empty() && text.front() == '\'';
  if (literal) text.erase(0, 1);
  if (!text.empty() && text.back() == '\'') text.pop_back();
  // Only a literal carries doubled quotes; a bare value is taken as it is.
  if (literal) text = StringReplace(text, "''", "'", TReplaceFlags{rfReplaceAll});
  return text;
}

void TMacro::SetAsString(const String& Value) {
  SetValue("'" + StringReplace(Value, "'", "''", TReplaceFlags{rfReplaceAll}) + "'");
}

TDateTime TMacro::AsDateTime() const { return StrToDateTime(AsString()); }

void TMacro::SetAsDateTime(TDateTime Value) { SetValue("'" + DateTimeToStr(Value) + "'"); }

Extended TMacro::AsFloat() const { return StrToFloat(FValue); }

void TMacro::SetAsFloat(Extended Value) { SetValue(FloatToStr(Value)); }

Integer TMacro::AsInteger() const { return StrToInt(FValue); }

void TMacro::SetAsInteger(Integer Value) { SetValue(IntToStr(Value)); }

String TMacro::DisplayName() const { return FName.empty() ? String("TMacro") : FName; }

bool TMacro::IsEqual(const TMacro* Other) const {
  return Other && FName == Other->FName && FValue == Other->FValue && FActive == Other->FActive;
}

// Value and Active are read through their setters, so a loaded macro notifies like an edited one.
// Active, true by default, is written only when false.
void TMacro::DefineProperties(TFiler* Filer) {
  Filer->DefineProperty(
      "Name", [this](TReader& R) { FName = R.ReadString(); }, [this](TWriter& W) { W.WriteString(FName); },
      !FName.empty());
  Filer->DefineProperty(
      "Value", [this](TReader& R) { SetValue(R.ReadString()); }, [this](TWriter& W) { W.WriteString(FValue); },
      !FValue.empty());
  Filer->DefineProperty(
      "Active", [this](TReader& R) { SetActive(R.ReadBoolean()); }, [this](TWriter& W) { W.WriteBoolean(FActive); },
      !FActive);
}

void TMacro::AssignTo(TCollectionItem* Dest) const {
  auto* dest = dynamic_cast<TMacro*>(Dest);
  // Other destinations go to the base class's AssignTo. The name is copied without notification;
  // the value and flag go through their setters.
  if (!dest) return TCollectionItem::AssignTo(Dest);
  dest->FName = FName;
  dest->SetValue(FValue);
  dest->SetActive(FActive);
}

// ---- TMacros ---------------------------------------------------------------------

TMacros::TMacros(TMacrosOwner* Owner)
    : TNotifyingCollection([] { return new TMacro; }), FOwner(Owner), FParserClass(&TSQLParser::Create) {}

// The lexer skips blanks here (they cost a token each otherwise); a blank
// after the macro character is seen in the text instead. Names are cut from
// the text, so their case is the one written.
void TMacros::FindReferences(const String& SQL) {
  // The references are marked invalid first: if lexing throws, Expand will not reuse stale
  // references and lexes again.
  FRefsValid = false;
  FRefs.clear();
  const String macroChar = MacroCharText();
  // A new lexer is made only when none exists or the parser class changed since it was made;
  // otherwise the old one takes the new text.
  if (!FParser || FParserMadeBy != FParserClass) {
    FParser.reset();
    FParser = FParserClass(SQL);
    FParserMadeBy = FParserClass;
  } else {
    FParser->SetText(SQL);
  }
  TSQLParser& parser = *FParser;
  parser.OmitBlank = true;
  parser.OmitComment = false;
  parser.Uppered = false;
  parser.QuotedString = false;
  const bool numericNames = parser.IsNumericMacroNameAllowed();
  const Integer length = Integer(SQL.size());
  // The next character starts a token: no blank stands before it.
  auto adjacent = [&](Int64 pos) { return pos < length && !IsBlankChar(SQL[size_t(pos)]); };
  auto isName = [](Integer code) { return code == lcIdent || code >= lxSQLFirst; };

  for (;;) {
    const Integer code = parser.GetNextToken();
    if (code == lcEnd) break;
    const String& lexem = parser.Lexem();
    // Most tokens differ in the first character: no string compare for them.
    if (lexem.size() != macroChar.size() || lexem[0] != macroChar[0] || lexem != macroChar ||
        !parser.IsMacroAllowed(code))
      continue;
    // CurrPos is now just past the macro character, where the name must begin. Because the lexer
    // omits blanks, only this check rejects "& name".
    const Int64 nameStart = parser.CurrPos();
    if (!adjacent(nameStart)) continue;
    const Integer nameCode = parser.GetNextToken();
    if (nameCode == lcEnd) break;
    if (!isName(nameCode)) {
      if (nameCode != lcNumber || !numericNames) continue;  // the token after "&" is consumed
      // A numeric name directly followed by a name token takes that token into the name; any other
      // following token is given back with Back.
      if (adjacent(parser.CurrPos())) {
        const Integer next = parser.GetNextToken();
        if (!isName(next)) parser.Back();
      }
    }
    const Int64 end = parser.CurrPos();
    TMacroRef ref;
    // Example: in "x &ab y" the name starts at 3 and ends at 5, so Start is 2, End is 5, Name is
    // "ab", and [Start, End) covers "&ab".
    ref.Start = Integer(nameStart - Int64(macroChar.size()));
    ref.End = Integer(end);
    ref.Name = SQL.substr(size_t(nameStart), size_t(end - nameStart));
    ref.UpperName = UpperMacroName(ref.Name);
    FRefs.push_back(std::move(ref));
  }
  FRefsValid = true;
  FRefsMacroChar = MacroChar;
}

void TMacros::Scan(const String& SQL) {
  const String macroChar = MacroCharText();
  // Text without the macro character has no references, so the collection is emptied without
  // lexing.
  if (SQL.find(macroChar) == String::npos) {
    Clear();
    return;
  }
  FindReferences(SQL);

  // The referenced names in order of first appearance, with what they keep.
  std::vector<const TMacroRef*> distinct;
  // Names are grouped case-insensitively and the first spelling wins, so "&Tab ... &TAB" gives one
  // macro named Tab.
  for (const TMacroRef& ref : FRefs) {
    bool seen = false;
    for (const TMacroRef* d : distinct)
      if (d->UpperName == ref.UpperName) seen = true;
    if (!seen) distinct.push_back(&ref);
  }
  // A macro that stays is copied; a new one has only its name.
  std::vector<const TMacro*> kept(distinct.size(), nullptr);
  // The collection is unchanged when the counts match and each position holds what the rebuild
  // would put there: the kept macro itself, or, for a new name, an active macro of that name with
  // an empty value.
  bool same = Integer(distinct.size()) == Count();
  for (size_t i = 0; i < distinct.size(); ++i) {
    kept[i] = FindMacro(distinct[i]->Name);
    if (!same) continue;
    const TMacro* current = Items(Integer(i));
    same = kept[i] ? current->IsEqual(kept[i])
                   : current->Name() == distinct[i]->Name && current->Value().empty() && current->Active();
  }
  // Unchanged: no notification.
  if (same) return;

  // The new list is built in an ownerless collection, so building it notifies nobody; one Assign
  // then copies it in.
  TMacros found(nullptr);
  found.BeginUpdate();
  for (size_t i = 0; i < distinct.size(); ++i) {
    TMacro* macro = found.Add();
    if (kept[i]) {
      macro->Assign(kept[i]);
    } else {
      macro->SetName(distinct[i]->Name);
    }
  }
  Assign(&found);
}

void TMacros::Expand(String& SQL) {
  const String macroChar = MacroCharText();
  if (SQL.find(macroChar) == String::npos) return;
  // The references are reused only when they were made from this very text, with the same lexer
  // class and macro character.
  const bool known = FRefsValid && FParserMadeBy == FParserClass && FRefsMacroChar == MacroChar &&
                     FParser->Text() == SQL;
  if (!known) FindReferences(SQL);
  if (FRefs.empty()) return;

  std::vector<String> upperNames(static_cast<size_t>(Count()));
  for (Integer i = 0; i < Count(); ++i) upperNames[size_t(i)] = UpperMacroName(Items(i)->Name());
  String& result = FExpandBuffer;
  result.clear();
  size_t copied = 0;
  for (const TMacroRef& ref : FRefs) {
    // Example: "a &x b" with x = 1 copies "a ", appends 1, then appends the tail " b", giving "a 1
    // b". An unknown name appends nothing, so its reference simply disappears.
    result.append(SQL, copied, size_t(ref.Start) - copied);
    for (size_t i = 0; i < upperNames.size(); ++i) {
      if (upperNames[i] != ref.UpperName) continue;
      result += GetMacroValue(Items(Integer(i)));
      break;
    }
    copied = size_t(ref.End);
  }
  result.append(SQL, copied, String::npos);
  SQL.swap(result);
}

String TMacros::GetMacroValue(const TMacro* Macro) const { return Macro->Active() ? Macro->Value() : String(); }

TMacro* TMacros::FindMacro(const String& Name) const {
  const String wanted = UpperMacroName(Name);
  for (Integer i = 0; i < Count(); ++i)
    if (UpperMacroName(Items(i)->Name()) == wanted) return Items(i);
  return nullptr;
}

TMacro* TMacros::MacroByName(const String& Name) const {
  TMacro* macro = FindMacro(Name);
  if (!macro) DatabaseError(Format("Macro %s not found", Name), FOwner ? FOwner->MacrosComponent() : nullptr);
  return macro;
}

void TMacros::AssignValues(const TMacros* Value) {
  if (!Value) return;
  for (Integer i = 0; i < Value->Count(); ++i)
    if (TMacro* macro = FindMacro(Value->Items(i)->Name())) macro->Assign(Value->Items(i));
}

bool TMacros::IsEqual(const TMacros* Value) const {
  if (Value == this) return true;
  if (!Value || Value->Count() != Count()) return false;
  for (Integer i = 0; i < Count(); ++i)
    if (!Items(i)->IsEqual(Value->Items(i))) return false;
  return true;
}

// When Item is null or is not a macro, NotifyOwner gets null and skips the test of whether the
// open dataset's text uses the macro.
void TMacros::Update(TCollectionItem* Item) { NotifyOwner(dynamic_cast<TMacro*>(Item)); }

void TMacros::NotifyOwner(TMacro* Macro) {
  // Inside BeginUpdate, or without an owner, changes are not passed on.
  if (UpdateCount() > 0 || !FOwner) return;
  if (FOwner->IsDataSetOwner() && FOwner->OwnerActive() && Macro) {
    // An open dataset is closed only for a macro its text uses.
    if (FOwner->OwnerSQLText().find(MacroCharText() + Macro->Name()) == String::npos) return;
  }
  FOwner->ProcessSQLChanged(true, true);
}

void TMacros::DefineProperties(TFiler* Filer) {
  TNotifyingCollection::DefineProperties(Filer);
  // No writer is given, so the property is read when present and never written.
  Filer->DefineBinaryProperty("Data", [this](TStream& Stream) { ReadBinaryData(Stream); }, nullptr, false);
}

void TMacros::ReadBinaryData(TStream& Stream) {
  auto readBytes = [&Stream](Integer count) {
    // Checked before allocating: a length read from the data may lie.
    if (count > Stream.Size() - Stream.Position()) throw EReadError("Stream read error");
    TBytes bytes(static_cast<size_t>(count));
    if (count > 0) Stream.ReadBuffer(bytes.data(), count);
    return bytes;
  };
  auto readByte = [&readBytes] { return readBytes(1)[0]; };

  // A leading 'd' marks the format that carries an active flag per macro; the byte after it is
  // skipped.
  const bool withActive = readByte() == 'd';
  if (withActive) readByte();
  // The number of entries is the collection's own count, truncated to 16 bits; the stream stores
  // no count.
  const Integer count = Integer(Word(Count()));
  for (Integer i = 0; i < count; ++i) {
    const TBytes name = readBytes(readByte());
    const TBytes lengthBytes = readBytes(2);
    // The value length is little-endian 16-bit: bytes 0x10 0x01 give 16 + 256 = 272.
    Integer valueLength = Integer(lengthBytes[0]) | (Integer(lengthBytes[1]) << 8);
    if (valueLength > 1000) valueLength = 1000;
    const TBytes value = readBytes(valueLength);
    const bool active = withActive ? readByte() != 0 : true;
    // A stored name that the collection lacks raises MacroByName's "Macro %s not found".
    TMacro* macro = MacroByName(Encoding::Default()->GetString(name));
    macro->SetValue(Encoding::Default()->GetString(value));
    if (withActive) macro->SetActive(active);
  }
}

}  // namespace varnoth
