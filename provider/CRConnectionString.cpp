/*
 * Turns a connection's settings into "name=value;name=value" text and back, using a table of keys
 * whose values stay with the owner and are reached only through its get/set closures. Each key
 * entry converts between a Variant of its type and text. Writing goes through the keys from
 * highest to lowest priority, then the extension builder's keys, then the unknown-key hooks.
 * Reading saves every current value, resets keys to their defaults, parses the text into a
 * name/value list and lets each builder remove the entries it knows. Whatever is left is unknown,
 * which by default raises an error, and any error puts the saved values back.
 */
#include "provider/CRConnectionString.h"

#include "platform/SysUtils.h"
#include "provider/CRProps.h"

namespace varnoth {

namespace {

// Highest to lowest; writing, reading and the value snapshot all walk keys in this order, so a
// high-priority key is handled before lower ones whatever their order in the text.
constexpr TConnectionStringParamPriotity kPrioritiesHighFirst[] = {ppHighest, ppHigh, ppNormal, ppLow, ppLowest};

// A value is quoted when reading it bare would change it: ';' would end it,
// and a quote would start a quoted run. Inner double quotes are doubled.
String QuoteValueIfNeeded(const String& Value) {
  // Bare text is kept as is; "a;b" becomes "\"a;b\"", x"y becomes "x""y" and it's becomes "it's"
  // in double quotes.
  if (Value.find_first_of(";\"'") == String::npos)
    return Value;
  String result = "\"";
  for (char c : Value) {
    result += c;
    if (c == '"')
      result += '"';
  }
  result += '"';
  return result;
}

// Appends the quoted run starting at Text[Pos] (quotes included) to Out; an
// unclosed quote runs to the end. Returns the position after the run.
size_t TakeQuotedRun(const String& Text, size_t Pos, String& Out) {
  // The run ends at the next quote of the same kind, so for "a""b" the first call takes "a" and
  // returns 3, and the next call takes "b"; together Out gets the original text back.
  const size_t close = Text.find(Text[Pos], Pos + 1);
  const size_t end = close == String::npos ? Text.size() : close + 1;
  Out.append(Text, Pos, end - Pos);
  return end;
}

// Blank means every character is a space or control character; empty text counts as blank.
bool IsBlankText(const String& Text) {
  for (char c : Text)
    if (static_cast<unsigned char>(c) > ' ')
      return false;
  return true;
}

}  // namespace

// --- TConnectionStringParam --------------------------------------------------

TConnectionStringParam::TConnectionStringParam(TConnectionStringParamPriotity Priority, const String& Name,
                                               std::vector<String> SupportedNames, Integer Code,
                                               TVarType DataType, const Variant& DefaultValue,
                                               const TEnumTypeInfo* TypeInfo, const String& EnumPrefix)
    : FPriority(Priority),
      FName(Name),
      FNameUpper(UpperCase(Name)),
      FSupportedNames(std::move(SupportedNames)),
      FCode(Code),
      FDataType(DataType),
      FDefaultValue(DefaultValue),
      FSkipValues(Null()),
      FTypeInfo(TypeInfo),
      FEnumPrefix(EnumPrefix) {
  // Upper-cased copies are made once here so CheckName can compare without converting on every
  // lookup.
  FSupportedNamesUpper.reserve(FSupportedNames.size());
  for (const String& name : FSupportedNames)
    FSupportedNamesUpper.push_back(UpperCase(name));
}

// Matching is case-insensitive only because callers upper-case the name first.
bool TConnectionStringParam::CheckName(const String& NameUpper) const {
  if (NameUpper == FNameUpper)
    return true;
  for (const String& name : FSupportedNamesUpper)
    if (NameUpper == name)
      return true;
  return false;
}

String TConnectionStringParam::GetAsString(const Variant& Value) const {
  Assert(!Value.IsEmpty() && !Value.IsNull() && Value.VType() != varUnknown);
  // Any string Variant is returned unchanged, whatever the key's type.
  if (VarIsStr(Value))
    return Value.AsString();
  switch (FDataType) {
    case varInteger:
      if (!VarIsOrdinal(Value))
        throw Exception("Could not convert into ordinal value");
      return IntToStr(Value.AsInt64());
    case varBoolean:
      if (!VarIsType(Value, varBoolean))
        throw Exception("Could not convert into boolean value");
      return BoolToStr(Value.AsBoolean(), true);
    case varString:
      return VarToStr(Value);
    case varEnum: {
      // A value that is not ordinal, or whose ordinal has no name, gives an empty name and so
      // raises.
      String name = VarIsOrdinal(Value) ? GetEnumName(Value.AsInteger()) : String();
      if (name.empty())
        throw Exception("Could not convert into enumeration");
      return name;
    }
    default:
      Assert(false);
      return {};
  }
}

Variant TConnectionStringParam::GetAsVariant(const String& Value) const {
  switch (FDataType) {
    case varInteger:
      return Variant(StrToInt(Value));
    case varBoolean:
      return Variant(StrToBool(Value));
    case varEnum: {
      // An unknown name is refused here rather than handed to the setter as
      // -1, so the caller reports it as an invalid value.
      const Integer ordinal = GetEnumValue(Value);
      if (ordinal < 0)
        throw Exception("Could not convert into enumeration");
      return Variant(ordinal);
    }
    default:
      // String keys, and any other type, keep the text as a string Variant.
      return Variant(Value);
  }
}

Integer TConnectionStringParam::GetEnumValue(const String& Name) const {
  // The bare name is tried first, then with the prefix: with prefix "cm", "Fast" tries "Fast" and
  // then "cmFast".
  Integer result = varnoth::GetEnumValue(FTypeInfo, Name);
  if (result < 0 && !FEnumPrefix.empty())
    result = varnoth::GetEnumValue(FTypeInfo, FEnumPrefix + Name);
  return result;
}

String TConnectionStringParam::GetEnumName(Integer Value) const {
  String name = varnoth::GetEnumName(FTypeInfo, Value);
  // The prefix is stripped only when something remains, so "cmFast" gives "Fast" but a name equal
  // to the prefix is kept whole.
  if (!FEnumPrefix.empty() && name.size() > FEnumPrefix.size() && name.compare(0, FEnumPrefix.size(), FEnumPrefix) == 0)
    name.erase(0, FEnumPrefix.size());
  return name;
}

// --- TConnectionStringBuilder ------------------------------------------------

TConnectionStringBuilder::TConnectionStringBuilder(TGetConnectionStringParamMethod GetPropMethod,
                                                   TSetConnectionStringParamMethod SetPropMethod)
    : FGetPropMethod(std::move(GetPropMethod)), FSetPropMethod(std::move(SetPropMethod)) {}

// The extension is owned, so it is freed with this builder.
TConnectionStringBuilder::~TConnectionStringBuilder() { ReleaseExtStringBuilder(); }

void TConnectionStringBuilder::Initialize() {
  // The key table is filled before the extension is made.
  InitParams();
  // Nothing for a builder without an extension class; one that always has an
  // extension makes it here.
  InitExtStringBuilder();
  Assert(bool(FGetPropMethod));
  Assert(bool(FSetPropMethod));
}

void TConnectionStringBuilder::AddParam(TConnectionStringParamPriotity Priority, const String& Name,
                                        std::vector<String> SupportedNames, Integer Code, TVarType DataType,
                                        const Variant& DefaultValue, const TEnumTypeInfo* TypeInfo,
                                        const String& EnumPrefix, const Variant& SkipValues) {
  // A key with a Code already in the table replaces the old entry in the same slot, keeping its
  // place in the write order; a new Code is appended.
  auto param = std::make_unique<TConnectionStringParam>(Priority, Name, std::move(SupportedNames), Code, DataType,
                                                        DefaultValue, TypeInfo, EnumPrefix);
  param->SetSkipValues(SkipValues);
  const Integer index = FindParamByCode(Code);
  if (index >= 0) {
    delete FParamList[index];
    FParamList.SetItem(index, param.release());
  } else {
    FParamList.Add(param.release());
  }
}

Integer TConnectionStringBuilder::FindParamByCode(Integer Code) const {
  // AddParam keeps codes unique within one table, so at most one entry matches; -1 when absent.
  for (Integer i = FParamList.Count() - 1; i >= 0; --i)
    if (FParamList[i]->Code() == Code)
      return i;
  return -1;
}

// Priority is ignored here; the first key whose name or synonym matches wins.
Integer TConnectionStringBuilder::FindParamByName(const String& Name) const {
  const String upper = UpperCase(Name);
  for (Integer i = 0; i < FParamList.Count(); ++i)
    if (FParamList[i]->CheckName(upper))
      return i;
  return -1;
}

// Only keys of this priority match; ReadParams calls this once per level.
Integer TConnectionStringBuilder::GetParamIndex(TConnectionStringParamPriotity Priority, const String& Name) const {
  const String upper = UpperCase(Name);
  for (Integer i = 0; i < FParamList.Count(); ++i)
    if (FParamList[i]->Priority() == Priority && FParamList[i]->CheckName(upper))
      return i;
  return -1;
}

// The pointers stay owned by their builders and become stale once the extension is replaced.
std::vector<TConnectionStringParam*> TConnectionStringBuilder::GetFullParamList() const {
  std::vector<TConnectionStringParam*> list;
  for (Integer i = 0; i < FParamList.Count(); ++i)
    list.push_back(FParamList[i]);
  if (FExtStringBuilder) {
    auto ext = FExtStringBuilder->GetFullParamList();
    list.insert(list.end(), ext.begin(), ext.end());
  }
  return list;
}

void TConnectionStringBuilder::SetExtStringBuilderClass(TConnectionStringBuilderClass Value) {
  // Setting the same class keeps the current extension and its state; a different class frees the
  // old one before making the new, and a null class leaves none.
  if (Value == FExtStringBuilderClass)
    return;
  ReleaseExtStringBuilder();
  FExtStringBuilderClass = Value;
  InitExtStringBuilder();
}

void TConnectionStringBuilder::SetExtStringBuilder(TConnectionStringBuilder* Value) {
  if (Value == FExtStringBuilder)
    return;
  ReleaseExtStringBuilder();
  FExtStringBuilder = Value;
}

void TConnectionStringBuilder::ReleaseExtStringBuilder() {
  // The field is cleared before the delete, so nothing reached through this builder during
  // destruction sees the dying extension.
  TConnectionStringBuilder* ext = FExtStringBuilder;
  FExtStringBuilder = nullptr;
  delete ext;
}

void TConnectionStringBuilder::InitExtStringBuilder() {
  // The new extension shares this builder's closures, so both read and write the same owner.
  if (FExtStringBuilderClass)
    FExtStringBuilder = FExtStringBuilderClass(FGetPropMethod, FSetPropMethod);
}

// No key is ignored by default; ignored keys are left out of writing, reading and snapshots.
bool TConnectionStringBuilder::IgnoreParam(Integer) const { return false; }

Variant TConnectionStringBuilder::GetParamValue(const TConnectionStringParam& Param) {
  // The owner answers by code; the builder stores no values itself.
  return FGetPropMethod(Param.Code());
}

void TConnectionStringBuilder::SetParamValue(const TConnectionStringParam& Param, const Variant& Value) {
  FSetPropMethod(Param.Code(), Value);
}

String TConnectionStringBuilder::ConvertVarToStr(const TConnectionStringParam& Param, const Variant& Value) {
  return Param.GetAsString(Value);
}

Variant TConnectionStringBuilder::ConvertStrToVar(const TConnectionStringParam& Param, const String& Value) {
  return Param.GetAsVariant(Value);
}

// Hook called by Parse for each named pair before the duplicate check; the default accepts
// everything.
void TConnectionStringBuilder::CheckParamValue(const String&, const String&, bool) {}

void TConnectionStringBuilder::ResetParams() {
  // Keys with a Null default keep their current value; for example "Max Pool Size" goes back to
  // 100, while "Persist Security Info" is left alone.
  for (Integer i = 0; i < FParamList.Count(); ++i) {
    const TConnectionStringParam& param = *FParamList[i];
    if (!param.DefaultValue().IsNull())
      SetParamValue(param, param.DefaultValue());
  }
}

String TConnectionStringBuilder::GetConnectionString() {
  // Known keys of this builder, then of the extension, then the unknown-key hooks of each; each
  // writer adds its own ';' separator.
  String result;
  WriteParams(result);
  if (FExtStringBuilder)
    FExtStringBuilder->WriteParams(result);
  WriteUnknownParams(result);
  if (FExtStringBuilder)
    FExtStringBuilder->WriteUnknownParams(result);
  return result;
}

void TConnectionStringBuilder::SetConnectionString(const String& Value) {
  // Text equal to the current output changes nothing, so the owner's values are not touched.
  if (Value == GetConnectionString())
    return;
  // Taken before the reset, so a restore gives back the values from before the call, not the
  // defaults.
  const TValueSnapshot snapshot = TakeSnapshot();
  try {
    ResetParams();
    if (FExtStringBuilder)
      FExtStringBuilder->ResetParams();
    ProcessParams(Value);
  } catch (...) {
    RestoreSnapshot(snapshot);
    throw;
  }
}

// Pairs come out in reading order, highest priority first, so restoring replays them as ReadParams
// would.
std::vector<std::pair<Integer, Variant>> TConnectionStringBuilder::TakeValues() {
  std::vector<std::pair<Integer, Variant>> values;
  for (TConnectionStringParamPriotity priority : kPrioritiesHighFirst)
    for (Integer i = 0; i < FParamList.Count(); ++i) {
      const TConnectionStringParam& param = *FParamList[i];
      if (param.Priority() == priority && !IgnoreParam(param.Code()))
        values.emplace_back(param.Code(), GetParamValue(param));
    }
  return values;
}

void TConnectionStringBuilder::RestoreValues(const std::vector<std::pair<Integer, Variant>>& Values) {
  for (const auto& [code, value] : Values) {
    const Integer index = FindParamByCode(code);
    // Codes no longer in the table are skipped.
    if (index < 0)
      continue;
    // Each value is put back on its own: one refusal must not keep the
    // others from returning, nor replace the error being reported.
    try {
      SetParamValue(*FParamList[index], value);
    } catch (...) {
    }
  }
}

TConnectionStringBuilder::TValueSnapshot TConnectionStringBuilder::TakeSnapshot() {
  TValueSnapshot snapshot;
  snapshot.Values = TakeValues();
  // The class is saved rather than the instance, since reading may have freed and replaced the
  // extension.
  snapshot.ExtClass = FExtStringBuilderClass;
  if (FExtStringBuilder)
    snapshot.ExtValues = FExtStringBuilder->TakeValues();
  return snapshot;
}

void TConnectionStringBuilder::RestoreSnapshot(const TValueSnapshot& Snapshot) {
  // Own keys first: one of them may bring the old extension back.
  RestoreValues(Snapshot.Values);
  try {
    // A different class makes a fresh extension that then gets the saved values; the same class
    // keeps the current one. Errors here are dropped so the original error is still the one
    // raised.
    SetExtStringBuilderClass(Snapshot.ExtClass);
  } catch (...) {
  }
  if (FExtStringBuilder)
    FExtStringBuilder->RestoreValues(Snapshot.ExtValues);
}

std::unique_ptr<TStrValueStringList> TConnectionStringBuilder::Parse(const String& Value, bool AllowDuplicate) {
  auto list = std::make_unique<TStrValueStringList>();
  // Leading and trailing blanks of the whole text are dropped first.
  const String text = Trim(Value);
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // The name runs to '=', ';' or the end. "//" starts a comment only
    // where a name may begin, so values (URLs) keep theirs.
    String name;
    bool hasValue = false;
    while (i < n) {
      const char c = text[i];
      if (c == ';') {
        ++i;
        break;
      }
      if (c == '=') {
        // Text such as "=x" or "  =x;" raises; a quoted name is not blank.
        if (IsBlankText(name))
          throw EConnectionStringError("Connection parameter name missing");
        ++i;
        hasValue = true;
        break;
      }
      // Skips to the line break, dropping any blank text gathered before the "//".
      if (c == '/' && i + 1 < n && text[i + 1] == '/' && IsBlankText(name)) {
        while (i < n && text[i] != '\n' && text[i] != '\r')
          ++i;
        name.clear();
        continue;
      }
      // Quotes are kept in the name, so ';' or '=' inside them do not end it.
      if (c == '"' || c == '\'') {
        i = TakeQuotedRun(text, i, name);
        continue;
      }
      name += c;
      ++i;
    }
    name = Trim(name);

    // A name without '=' ends at ';' with an empty value, so the next pair
    // is never taken for its value.
    String value;
    // Set only for a value wrapped in double quotes; passed on to CheckParamValue.
    bool quoted = false;
    if (hasValue) {
      while (i < n) {
        const char c = text[i];
        if (c == ';') {
          ++i;
          break;
        }
        if (c == '"' || c == '\'') {
          i = TakeQuotedRun(text, i, value);
          continue;
        }
        value += c;
        ++i;
      }
      value = Trim(value);
      // Only a value that starts and ends with a double quote is unwrapped; single-quoted values
      // keep their quotes.
      if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
        String inner;
        for (size_t k = 1; k + 1 < value.size(); ++k) {
          inner += value[k];
          // The k + 2 bound keeps the closing quote out of a pair: "x""y" gives x"y.
          if (value[k] == '"' && k + 2 < value.size() && value[k + 1] == '"')
            ++k;  // a doubled quote stands for one
        }
        // Blanks just inside the quotes are trimmed too.
        value = Trim(inner);
        quoted = true;
      }
    }
    // Empty pieces such as ";;" or a trailing ';' yield no entry.
    if (name.empty())
      continue;

    CheckParamValue(name, value, quoted);
    // Synonyms are different names here, so "Login Prompt" and "LoginPrompt" both pass; ReadParams
    // then reads both and the later one wins.
    if (!AllowDuplicate && list->IndexOf(name) >= 0)
      throw EConnectionStringError("Connection parameter cannot be added twice: " + name);
    list->Add(name, value);
  }
  return list;
}

void TConnectionStringBuilder::ProcessParams(const String& Value) {
  std::unique_ptr<TStrValueStringList> list = Parse(Value, false);
  ReadParams(*list);
  // Fetched again after each step: a key just read may have replaced the
  // extension.
  if (FExtStringBuilder)
    FExtStringBuilder->ReadParams(*list);
  // Entries still left are unknown to both builders.
  ReadUnknownParams(*list);
  if (FExtStringBuilder)
    FExtStringBuilder->ReadUnknownParams(*list);
}

void TConnectionStringBuilder::ReadParams(TStrValueStringList& List) {
  for (TConnectionStringParamPriotity priority : kPrioritiesHighFirst) {
    Integer i = 0;
    while (i < List.Count()) {
      // A matched entry is deleted, so i stays put and now points at the next entry; it advances
      // only on a miss.
      const Integer index = GetParamIndex(priority, List.Keys(i));
      if (index < 0) {
        ++i;
        continue;
      }
      const String value = List.Values(i);
      List.Delete(i);
      const TConnectionStringParam& param = *FParamList[index];
      // An ignored key is still removed, so it is neither set nor reported as unknown.
      if (!IgnoreParam(param.Code()))
        ReadParam(param, value);
    }
  }
}

void TConnectionStringBuilder::ReadParam(const TConnectionStringParam& Param, const String& Value) {
  try {
    // Errors from both the conversion and the setter are caught.
    SetParamValue(Param, ConvertStrToVar(Param, Value));
  } catch (const EConnectionStringError&) {
    // Already in the builder's own form, so it passes through without being wrapped twice.
    throw;
  } catch (const std::exception& e) {
    // The message carries the key's main name and the raw text as written.
    throw EConnectionStringError("Invalid connection parameter value:\r\n" + Param.Name() + "=" + Value + "\r\n" +
                                 e.what());
  }
}

void TConnectionStringBuilder::ReadUnknownParam(const String& Name, const String&) {
  // By default any leftover name aborts SetConnectionString, which then restores the saved values.
  throw EConnectionStringError("Connection parameter name is unknown: " + Name);
}

void TConnectionStringBuilder::ReadUnknownParams(TStrValueStringList& List) {
  // With the default handler the first leftover raises, so later ones are not reached.
  for (Integer i = 0; i < List.Count(); ++i)
    ReadUnknownParam(List.Keys(i), List.Values(i));
}

void TConnectionStringBuilder::WriteParams(String& ConnectionString) {
  for (TConnectionStringParamPriotity priority : kPrioritiesHighFirst)
    for (Integer i = 0; i < FParamList.Count(); ++i) {
      const TConnectionStringParam& param = *FParamList[i];
      if (param.Priority() == priority && !IgnoreParam(param.Code()))
        WriteParam(ConnectionString, param);
    }
}

void TConnectionStringBuilder::WriteParam(String& ConnectionString, const TConnectionStringParam& Param) {
  const Variant value = GetParamValue(Param);
  // An unset key writes nothing.
  if (value.IsNull() || value.IsEmpty())
    return;
  // An empty string for a non-string key counts as unset.
  if (Param.DataType() != varString && VarIsStr(value) && value.AsString().empty())
    return;
  const String text = ConvertVarToStr(Param, value);
  // Comparison is by text, so Variant(100) and "100" are equal; keys with a Null default are
  // written whenever set.
  if (!Param.DefaultValue().IsNull()) {
    if (text == ConvertVarToStr(Param, Param.DefaultValue()))
      return;
    const Variant& skip = Param.SkipValues();
    // An array of skip values is checked element by element; a single value is checked on its own.
    if (skip.IsArray()) {
      for (Integer k = skip.LowBound(); k <= skip.HighBound(); ++k)
        if (text == ConvertVarToStr(Param, skip.GetElement(k)))
          return;
    } else if (!skip.IsNull() && !skip.IsEmpty() && text == ConvertVarToStr(Param, skip)) {
      return;
    }
  }
  // The separator goes only between pairs, so the result never ends with ';'.
  if (!ConnectionString.empty())
    ConnectionString += ';';
  ConnectionString += Param.Name() + "=" + QuoteValueIfNeeded(text);
}

// Hook; no unknown keys are written by default.
void TConnectionStringBuilder::WriteUnknownParams(String&) {}

// --- TCRConnectionStringBuilder ----------------------------------------------

void TCRConnectionStringBuilder::InitParams() {
  // All pooling keys share ppLow, so they are written and read in this order after any
  // higher-priority keys.
  AddParam(ppLow, "Login Prompt", {"LoginPrompt"}, cpLoginPrompt, varBoolean, Variant(true));
  AddParam(ppLow, "Pooling", {}, cpPooling, varBoolean, Variant(false));
  AddParam(ppLow, "Connection LifeTime", {"ConnectionLifeTime"}, cpConnectionLifetime, varInteger, Variant(0));
  AddParam(ppLow, "Max Pool Size", {"MaxPoolSize"}, cpMaxPoolSize, varInteger, Variant(100));
  AddParam(ppLow, "Min Pool Size", {"MinPoolSize"}, cpMinPoolSize, varInteger, Variant(0));
  AddParam(ppLow, "Validate Connection", {"ValidateConnection"}, cpValidateConnection, varBoolean, Variant(false));
  AddParam(ppLow, "Persist Security Info", {"PersistSecurityInfo"}, cpPersistSecurityInfo, varString, Null());
}

// This key is never written or set by this builder, though ReadParams still removes it from the
// list.
bool TCRConnectionStringBuilder::IgnoreParam(Integer Code) const { return Code == cpPersistSecurityInfo; }

}  // namespace varnoth
