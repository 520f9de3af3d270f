#include "components/DBAccessMacros.h"

#include "core/CLRClasses.h"
#include "platform/CodePages.h"
#include "platform/DB.h"
#include "platform/NumberFormat.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "provider/CRAccess.h"

namespace varnoth {

namespace {

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

String MacroCharText() { return WideToUTF8(std::u16string_view(&MacroChar, 1)); }

}  // namespace

// ---- TMacro ----------------------------------------------------------------------

void TMacro::SetValue(const String& Value) {
  if (Value == FValue) return;
  FValue = Value;
  TNotifyingCollection::ItemChanged(this);
}

void TMacro::SetActive(bool Value) {
  if (Value == FActive) return;
  FActive = Value;
  TNotifyingCollection::ItemChanged(this);
}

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

void TMacro::AssignTo(TCollectionItem* Dest) const {
  auto* dest = dynamic_cast<TMacro*>(Dest);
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
void TMacros::FindReferences(const String& SQL, std::vector<TMacroRef>& Refs) const {
  Refs.clear();
  const String macroChar = MacroCharText();
  std::unique_ptr<TSQLParser> parser = FParserClass(SQL);
  parser->OmitBlank = true;
  parser->OmitComment = false;
  parser->Uppered = false;
  parser->QuotedString = false;
  const bool numericNames = parser->IsNumericMacroNameAllowed();
  const Integer length = Integer(SQL.size());
  // The next character starts a token: no blank stands before it.
  auto adjacent = [&](Int64 pos) { return pos < length && !IsBlankChar(SQL[size_t(pos)]); };
  auto isName = [](Integer code) { return code == lcIdent || code >= lxSQLFirst; };

  for (;;) {
    const Integer code = parser->GetNextToken();
    if (code == lcEnd) break;
    if (parser->Lexem() != macroChar || !parser->IsMacroAllowed(code)) continue;
    const Int64 nameStart = parser->CurrPos();
    if (!adjacent(nameStart)) continue;
    const Integer nameCode = parser->GetNextToken();
    if (nameCode == lcEnd) break;
    if (!isName(nameCode)) {
      if (nameCode != lcNumber || !numericNames) continue;  // the token after "&" is consumed
      if (adjacent(parser->CurrPos())) {
        const Integer next = parser->GetNextToken();
        if (!isName(next)) parser->Back();
      }
    }
    const Int64 end = parser->CurrPos();
    TMacroRef ref;
    ref.Start = Integer(nameStart - Int64(macroChar.size()));
    ref.End = Integer(end);
    ref.Name = SQL.substr(size_t(nameStart), size_t(end - nameStart));
    ref.UpperName = AnsiUpperCase(ref.Name);
    Refs.push_back(std::move(ref));
  }
}

void TMacros::Scan(const String& SQL) {
  const String macroChar = MacroCharText();
  if (SQL.find(macroChar) == String::npos) {
    FScannedRefs.clear();
    FScannedParserClass = nullptr;
    Clear();
    return;
  }
  FScannedParserClass = nullptr;  // stays unset when the lexer fails
  FindReferences(SQL, FScannedRefs);
  FScannedSQL = SQL;
  FScannedParserClass = FParserClass;
  FScannedMacroChar = MacroChar;

  TMacros found(nullptr);
  found.BeginUpdate();
  std::vector<const String*> foundNames;
  for (const TMacroRef& ref : FScannedRefs) {
    bool seen = false;
    for (const String* name : foundNames)
      if (*name == ref.UpperName) seen = true;
    if (seen) continue;
    foundNames.push_back(&ref.UpperName);
    TMacro* macro = found.Add();
    if (const TMacro* existing = FindMacro(ref.Name)) {
      macro->Assign(existing);
    } else {
      macro->SetName(ref.Name);
    }
  }
  if (!IsEqual(&found)) Assign(&found);
}

void TMacros::Expand(String& SQL) {
  const String macroChar = MacroCharText();
  if (SQL.find(macroChar) == String::npos) return;
  std::vector<TMacroRef> fresh;
  const bool scanned = FScannedParserClass == FParserClass && FScannedMacroChar == MacroChar && FScannedSQL == SQL;
  if (!scanned) FindReferences(SQL, fresh);
  const std::vector<TMacroRef>& refs = scanned ? FScannedRefs : fresh;
  if (refs.empty()) return;

  std::vector<String> upperNames(static_cast<size_t>(Count()));
  for (Integer i = 0; i < Count(); ++i) upperNames[size_t(i)] = AnsiUpperCase(Items(i)->Name());
  String result;
  result.reserve(SQL.size());
  size_t copied = 0;
  for (const TMacroRef& ref : refs) {
    result.append(SQL, copied, size_t(ref.Start) - copied);
    for (size_t i = 0; i < upperNames.size(); ++i) {
      if (upperNames[i] != ref.UpperName) continue;
      result += GetMacroValue(Items(Integer(i)));
      break;
    }
    copied = size_t(ref.End);
  }
  result.append(SQL, copied, String::npos);
  SQL = std::move(result);
}

String TMacros::GetMacroValue(const TMacro* Macro) const { return Macro->Active() ? Macro->Value() : String(); }

TMacro* TMacros::FindMacro(const String& Name) const {
  const String wanted = AnsiUpperCase(Name);
  for (Integer i = 0; i < Count(); ++i)
    if (AnsiUpperCase(Items(i)->Name()) == wanted) return Items(i);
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

void TMacros::Update(TCollectionItem* Item) { NotifyOwner(dynamic_cast<TMacro*>(Item)); }

void TMacros::NotifyOwner(TMacro* Macro) {
  if (UpdateCount() > 0 || !FOwner) return;
  if (FOwner->IsDataSetOwner() && FOwner->OwnerActive() && Macro) {
    // An open dataset is closed only for a macro its text uses.
    if (FOwner->OwnerSQLText().find(MacroCharText() + Macro->Name()) == String::npos) return;
  }
  FOwner->ProcessSQLChanged(true, true);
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

  const bool withActive = readByte() == 'd';
  if (withActive) readByte();
  const Integer count = Integer(Word(Count()));
  for (Integer i = 0; i < count; ++i) {
    const TBytes name = readBytes(readByte());
    const TBytes lengthBytes = readBytes(2);
    Integer valueLength = Integer(lengthBytes[0]) | (Integer(lengthBytes[1]) << 8);
    if (valueLength > 1000) valueLength = 1000;
    const TBytes value = readBytes(valueLength);
    const bool active = withActive ? readByte() != 0 : true;
    TMacro* macro = MacroByName(Encoding::Default()->GetString(name));
    macro->SetValue(Encoding::Default()->GetString(value));
    if (withActive) macro->SetActive(active);
  }
}

}  // namespace varnoth
