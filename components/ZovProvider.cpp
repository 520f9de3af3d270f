/*
 * Holds the option machinery, the base provider and the process-wide provider registry. A TOption
 * parses, checks and formats one named setting. TOptionsList owns a sorted set of options plus
 * non-owning deprecated aliases, and imports lines of the form Prefix.Name=Value into any object
 * through a property setter. TZovProvider builds each option list once and routes an object to its
 * list in SetObjectProps. Most of its class getters throw until a derived provider overrides them.
 * StartUpZovProviders fills the registry with descriptors. RegisterProvider must come after that,
 * attaching an instance, which the registry then owns.
 */
#include "components/ZovProvider.h"

#include <atomic>

#include "components/DAAlerter.h"
#include "components/DADump.h"
#include "components/DAScript.h"
#include "components/DALoader.h"
#include "components/DBAccessConnection.h"
#include "components/DBAccessDataSet.h"
#include "components/DBAccessDataSetService.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessTransaction.h"
#include "core/MemDataBlob.h"
#include "platform/Persistent.h"
#include "platform/SysUtils.h"
#include "provider/CRConnectionPool.h"

namespace varnoth {

// ---- TOption ------------------------------------------------------------------------------

TOption::TOption(const String& OptionName, Integer InternalIndex, TOptionClasses InternalClasses,
                 const Variant& DefaultValue, TAssignValueEvent OnAssignValue)
    : FOptionName(OptionName),
      FInternalIndex(InternalIndex),
      FInternalClasses(std::move(InternalClasses)),
      FDefaultValue(DefaultValue),
      FOnAssignValue(std::move(OnAssignValue)) {}

// Matching compares exact dynamic types, so a subclass of a listed class is not covered unless it
// is listed too.
bool TOption::AppliesTo(const TObject& Obj) const {
  const std::type_index type(typeid(Obj));
  for (const auto& c : FInternalClasses)
    if (c == type) return true;
  return false;
}

void TOption::InternalGetValuesList(TStrings& List) const { (void)List; }

String TOption::GetAsString(const Variant& Value) const { return VarToStr(Value); }

Variant TOption::GetAsNative(const String& Text) const { return Variant(Text); }

bool TOption::CheckValue(const String& Text) const {
  (void)Text;
  return true;
}

void TOption::Validate(const String& Text) const {
  // When a value-list callback is set, the text must equal one entry ignoring case, and it must
  // then also pass CheckValue. The built-in InternalGetValuesList is never consulted here.
  if (FOnGetValuesList) {
    TStringList values;
    GetValuesList(values);
    for (int i = 0; i < values.Count(); ++i)
      if (SameText(values.Ref(i), Text)) return;
    ValidationError(Text);
  }
  if (!CheckValue(Text)) ValidationError(Text);
}

void TOption::GetValuesList(TStrings& List) const {
  if (FOnGetValuesList)
    FOnGetValuesList(List);
  else
    InternalGetValuesList(List);
}

void TOption::ValidationError(const String& Text) const {
  throw Exception("Invalid value: " + Text + " for option " + FOptionName);
}

// ---- the option kinds ----------------------------------------------------------------------

namespace {

// -2147483647 is what a failed conversion gave, so it counts as no number.
constexpr Integer kFailedConversion = -2147483647;

bool ParseOptionInteger(const String& Text, Integer& Value) {
  // Surrounding blanks are trimmed, so " 12 " gives 12. The text "-2147483647" is rejected even
  // when written out literally.
  return TryStrToInt(Trim(Text), Value) && Value != kFailedConversion;
}

}  // namespace

String TIntegerOption::GetAsString(const Variant& Value) const { return IntToStr(Value.AsInt64()); }

Variant TIntegerOption::GetAsNative(const String& Text) const {
  Integer v;
  if (!ParseOptionInteger(Text, v)) ValidationError(Text);
  return Variant(v);
}

bool TIntegerOption::CheckValue(const String& Text) const {
  Integer v;
  return ParseOptionInteger(Text, v);
}

void TBooleanOption::InternalGetValuesList(TStrings& List) const {
  List.Add("False");
  List.Add("True");
}

String TBooleanOption::GetAsString(const Variant& Value) const { return Value.AsBoolean() ? "True" : "False"; }

// Any text other than a case-insensitive "True" becomes false. Callers are expected to run
// Validate first.
Variant TBooleanOption::GetAsNative(const String& Text) const { return Variant(SameText(Trim(Text), "True")); }

bool TBooleanOption::CheckValue(const String& Text) const {
  String t = Trim(Text);
  return SameText(t, "True") || SameText(t, "False");
}

// Ordinals run from 0 to the count of names minus one. A type name that starts with an underscore
// marks every value name to lose its first character when shown.
TEnumeratorOption::TEnumeratorOption(const String& OptionName, Integer InternalIndex, TOptionClasses InternalClasses,
                                     const Variant& DefaultValue, const TEnumTypeInfo* TypeInfo)
    : TOption(OptionName, InternalIndex, std::move(InternalClasses), DefaultValue),
      FTypeInfo(TypeInfo),
      FMinValue(0),
      FMaxValue(static_cast<Integer>(TypeInfo->Names.size()) - 1),
      FInternalType(TypeInfo->Name[0] == '_') {}

String TEnumeratorOption::OptionTextOf(Integer Ordinal) const {
  String name = GetEnumName(FTypeInfo, Ordinal);
  // For an internal type, a value named "xFast" is offered and matched as "Fast".
  if (FInternalType && !name.empty()) name.erase(0, 1);
  return name;
}

// This is a linear, case-insensitive search over the shown names. It returns -1 when nothing
// matches.
Integer TEnumeratorOption::OrdinalOf(const String& Text) const {
  String t = Trim(Text);
  for (Integer i = FMinValue; i <= FMaxValue; ++i)
    if (SameText(OptionTextOf(i), t)) return i;
  return -1;
}

void TEnumeratorOption::InternalGetValuesList(TStrings& List) const {
  for (Integer i = FMinValue; i <= FMaxValue; ++i) List.Add(OptionTextOf(i));
}

String TEnumeratorOption::GetAsString(const Variant& Value) const { return OptionTextOf(Value.AsInteger()); }

Variant TEnumeratorOption::GetAsNative(const String& Text) const {
  // The ordinal is returned as one byte, so a type with more than 256 values fails the assertion.
  Assert(FMaxValue <= 255, "Enumerations beyond 255 values are not supported");
  Integer ordinal = OrdinalOf(Text);
  if (ordinal < 0) ValidationError(Text);
  return Variant(static_cast<unsigned char>(ordinal));
}

bool TEnumeratorOption::CheckValue(const String& Text) const { return OrdinalOf(Text) >= 0; }

// ---- TOptionsList -------------------------------------------------------------------------

TOptionsList::TOptionsList(const String& Prefix) : FPrefix(Prefix), FDeprecatedOptions(new TStringList) {
  // A duplicate name raises an error on Add, and lookups by IndexOf use the sorted search.
  SetSorted(true);
  SetDuplicates(dupError);
}

TOptionsList::~TOptionsList() {
  // The list owns every option. Deprecated aliases point at these same objects and are not deleted
  // separately.
  for (int i = 0; i < Count(); ++i) delete Objects(i);
}

void TOptionsList::SetItems(int Index, TOption* Value) {
  TObject* old = Objects(Index);
  PutObject(Index, Value);
  // Storing the same pointer again keeps it alive. Any other replacement frees the old option.
  if (old != Value) delete old;
}

void TOptionsList::Add(TOption* Option) {
  // The unique_ptr frees the option if AddObject throws on a duplicate name; it is released only
  // once the list has it.
  std::unique_ptr<TOption> owned(Option);
  AddObject(Option->OptionName(), Option);
  owned.release();
}

void TOptionsList::AddDeprecated(const String& DeprecatedName, TOption* Option) {
  // The alias does not own the option, and the option should already be in the main list.
  FDeprecatedOptions->AddObject(DeprecatedName, Option);
}

void TOptionsList::Remove(const String& Name) {
  int i = IndexOf(Name);
  if (i < 0) return;
  TObject* option = Objects(i);
  Delete(i);
  // Aliases are cleared, walking backward so deletes do not skip entries, before the option is
  // freed, so no alias is left pointing at freed memory.
  for (int j = FDeprecatedOptions->Count() - 1; j >= 0; --j)
    if (FDeprecatedOptions->Objects(j) == option) FDeprecatedOptions->Delete(j);
  delete option;
}

TOption* TOptionsList::OptionByName(const String& Name) const {
  int i = IndexOf(Name);
  if (i >= 0) return Items(i);
  // Current names win, and deprecated aliases are tried only when no current name matches.
  return OptionByDeprecatedName(Name);
}

TOption* TOptionsList::OptionByDeprecatedName(const String& Name) const {
  int i = FDeprecatedOptions->IndexOf(Name);
  return i >= 0 ? static_cast<TOption*>(FDeprecatedOptions->Objects(i)) : nullptr;
}

TOption* TOptionsList::OptionByCode(Integer Code) const {
  // This scans linearly and returns the first option with that internal index, or nullptr.
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->InternalIndex() == Code) return Items(i);
  return nullptr;
}

bool TOptionsList::FindOptionLine(const TStrings& Source, const TOption& Option, String& Value) const {
  String prefix, name;
  for (int i = 0, n = Source.Count(); i < n; ++i) {
    ExtractOption(Source.Get(i), prefix, name, Value);
    // A line with no prefix matches any list, and a prefixed line must match FPrefix ignoring
    // case. The first matching line wins.
    if ((prefix.empty() || SameText(prefix, FPrefix)) && SameText(name, Option.OptionName())) return true;
  }
  return false;
}

void TOptionsList::ImportOptions(const TStrings& Source, TObject* DestObject, const TSetPropFunc& SetPropFunc) const {
  for (int i = 0; i < Count(); ++i) {
    const TOption& option = *Items(i);
    // Every option that applies is assigned. When its line is missing it gets the default, so an
    // import also resets options that were not written.
    if (!option.AppliesTo(*DestObject)) continue;
    String text;
    Variant value;
    if (FindOptionLine(Source, option, text)) {
      option.Validate(text);
      value = option.GetAsNative(text);
    } else {
      value = option.GetDefaultValue();
    }
    // An option's own assign hook takes priority over the property setter, and then SetPropFunc is
    // not called for it.
    if (option.OnAssignValue())
      option.OnAssignValue()(DestObject, value);
    else
      SetPropFunc(option.InternalIndex(), value);
  }
}

void TOptionsList::ExportDefOptions(TStrings& Dest) const {
  for (int i = 0; i < Count(); ++i) {
    const TOption& option = *Items(i);
    // Each line has the form Prefix.Name=Default, the same form FindOptionLine reads back.
    Dest.Add(FPrefix + "." + option.OptionName() + "=" + option.GetAsString(option.GetDefaultValue()));
  }
}

// An unknown name gives Unassigned. Lines are matched against the Name argument, so an option
// found by its alias is read only from lines that use that alias.
Variant TOptionsList::GetValueByName(const TStrings& Source, const String& Name) const {
  TOption* option = OptionByName(Name);
  if (!option) return Unassigned();
  String prefix, name, value;
  for (int i = 0, n = Source.Count(); i < n; ++i) {
    ExtractOption(Source.Get(i), prefix, name, value);
    if ((prefix.empty() || SameText(prefix, FPrefix)) && SameText(name, Name)) {
      option->Validate(value);
      return option->GetAsNative(value);
    }
  }
  return option->GetDefaultValue();
}

// For example, "Oracle.Direct=True" gives Prefix "Oracle", Name "Direct" and Value "True". A
// string with no '=' leaves all three empty.
void ExtractOption(const String& S, String& Prefix, String& Name, String& Value) {
  Prefix.clear();
  Name.clear();
  Value.clear();
  const auto e = S.find('=');
  if (e == String::npos) return;
  auto d = S.find('.');
  // A dot after the '=' belongs to the value: "Path=a.b" gives an empty Prefix, Name "Path" and
  // Value "a.b".
  if (d > e) d = String::npos;
  const std::size_t start = d == String::npos ? 0 : d + 1;
  if (d != String::npos) Prefix = S.substr(0, d);
  Name = S.substr(start, e - start);
  Value = S.substr(e + 1);
}

// ---- connect-dialog service and dummy alerter -------------------------------------------------

bool TConnectDialogService::SetProp(Integer Prop, const Variant& Value) {
  (void)Value;
  // The base service handles no property, and any number it is asked about trips the assertion.
  Assert(false, IntToStr(Prop));
  return false;
}

bool TConnectDialogService::GetProp(Integer Prop, Variant& Value) {
  (void)Value;
  Assert(false, IntToStr(Prop));
  return false;
}

namespace {
[[noreturn]] void NoEventNotification() {
  throw Exception("Event notification is not supported by DBMS or provider");
}
}  // namespace

void TCRDummyAlerter::SendEvent(const String& EventName, const String& Message) {
  (void)EventName;
  (void)Message;
  // Each alerter operation throws, so the failure shows up when the alerter is used rather than
  // when it is created.
  NoEventNotification();
}

void TCRDummyAlerter::Start() { NoEventNotification(); }

void TCRDummyAlerter::Stop() { NoEventNotification(); }

// ---- TZovProvider ---------------------------------------------------------------------------

TZovProvider::TZovProvider(TComponent* AOwner) : TComponent(AOwner) {}

TZovProvider::~TZovProvider() = default;

String TZovProvider::ClassGetProviderName() {
  // A provider that does not supply its own name trips this assertion. GetProviderName also relies
  // on it to name the option lists.
  Assert(false, "The provider has no name");
  return {};
}

TConnectionStringBuilderClass TZovProvider::ClassGetConnectionStringClass() {
  Assert(false, "The provider has no connection string class");
  return nullptr;
}

String TZovProvider::GetProviderName() const { return ClassGetProviderName(); }

TConnectionStringBuilderClass TZovProvider::GetConnectionStringClass() const {
  return ClassGetConnectionStringClass();
}

void TZovProvider::AbstractOperation(const char* Operation) const {
  // The message names the runtime class and the operation, for example "MyProvider.GetParserClass
  // is not available".
  throw EAbstractError(ObjectClassName(*this) + "." + Operation + " is not available");
}

TCRConnectionParametersClass TZovProvider::GetConnectionParametersClass() const {
  AbstractOperation("GetConnectionParametersClass");
}

const TCRConnectionPoolManagerClass* TZovProvider::GetConnectionPoolingManagerClass() const {
  AbstractOperation("GetConnectionPoolingManagerClass");
}

TCRConnectionClass TZovProvider::GetConnectionClass() const { AbstractOperation("GetConnectionClass"); }

TCRServerEnumeratorClass TZovProvider::GetServerEnumeratorClass() const {
  AbstractOperation("GetServerEnumeratorClass");
}

TSQLParserClass TZovProvider::GetParserClass() const { AbstractOperation("GetParserClass"); }

TDataSetServiceClass TZovProvider::GetDataSetServiceClass() const { AbstractOperation("GetDataSetServiceClass"); }

TDAScriptProcessorClass TZovProvider::GetScriptProcessorClass() const {
  AbstractOperation("GetScriptProcessorClass");
}

// Unlike the other getters, this one has a default: a factory for the dummy alerter, whose
// operations all throw.
TCRAlerterClass TZovProvider::GetAlerterClass() const { return &ClassFactory<TCRAlerter, TCRDummyAlerter>; }

TDADumpProcessorClass TZovProvider::GetDumpProcessorClass() const { AbstractOperation("GetDumpProcessorClass"); }

TFieldTypeMapClass TZovProvider::GetFieldTypeMapClass() const { AbstractOperation("GetFieldTypeMapClass"); }

TConnectDialogServiceClass TZovProvider::GetConnectDialogServiceClass() const {
  AbstractOperation("GetConnectDialogServiceClass");
}

TZovSqlFormatterClass TZovProvider::GetSqlFormatterClass() const { AbstractOperation("GetSqlFormatterClass"); }

TConverterManagerClass TZovProvider::GetConverterManagerClass() const {
  AbstractOperation("GetConverterManagerClass");
}

namespace {

bool IsBlobParamType(TFieldType Type) {
  switch (Type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftOraBlob:
    case ftOraClob:
    case ftWideMemo:
      return true;
    default:
      return false;
  }
}

TSharedObject* NewParamBlob(bool IsUnicode) {
  auto* blob = new TCompressedBlob(false);
  blob->SetIsUnicode(IsUnicode);
  return blob;
}

}  // namespace

// Only the seven blob field types are accepted, and any other type throws. The same function
// pointer comes back each time, and TZovParam compares it to decide whether to reuse a native
// value.
TParamObjectClass TZovProvider::GetParamObjectClass(const TDAParam& Param) const {
  if (!IsBlobParamType(Param.DataType())) throw Exception("Unknown data type");
  return &NewParamBlob;
}

TSharedObject* TZovProvider::CreateParamObject(const TDAParam& Param, bool IsUnicode) const {
  return GetParamObjectClass(Param)(IsUnicode);
}

namespace {

template <class T>
TSetPropFunc SetPropOf(T* Obj) {
  // The lambda captures the raw pointer, so it is valid only while Obj lives. ImportOptions calls
  // it at once.
  return [Obj](Integer Prop, const Variant& Value) { return Obj->SetProp(Prop, Value); };
}

}  // namespace

void TZovProvider::SetObjectProps(TObject* Obj, const TStrings& Options) {
  // The first matching cast wins, so an object that derives from two of these classes takes the
  // earlier branch's list. An object of none of these types is left untouched.
  if (auto* connection = dynamic_cast<TCRConnection*>(Obj)) {
    GetConnectionOptions()->ImportOptions(Options, Obj, SetPropOf(connection));
  } else if (auto* params = dynamic_cast<TCRConnectionParameters*>(Obj)) {
    GetConnectionOptions()->ImportOptions(Options, Obj, SetPropOf(params));
  } else if (auto* enumerator = dynamic_cast<TCRServerEnumerator*>(Obj)) {
    GetConnectionOptions()->ImportOptions(Options, Obj, SetPropOf(enumerator));
  } else if (auto* dialog = dynamic_cast<TConnectDialogService*>(Obj)) {
    GetConnectionOptions()->ImportOptions(Options, Obj, SetPropOf(dialog));
  } else if (auto* command = dynamic_cast<TCRCommand*>(Obj)) {
    GetSQLOptions()->ImportOptions(Options, Obj, SetPropOf(command));
  } else if (auto* recordSet = dynamic_cast<TCRRecordSet*>(Obj)) {
    TOptionsList* list = GetDataSetOptions();
    list->ImportOptions(Options, Obj, SetPropOf(recordSet));
    // The record set's command is fed from the data-set list as well. Only options that list the
    // command's exact class reach it.
    if (TCRCommand* rsCommand = recordSet->GetCommand())
      list->ImportOptions(Options, rsCommand, SetPropOf(rsCommand));
  } else if (auto* script = dynamic_cast<TDAScriptProcessor*>(Obj)) {
    GetScriptOptions()->ImportOptions(Options, Obj, SetPropOf(script));
  } else if (auto* loader = dynamic_cast<TCRLoader*>(Obj)) {
    GetLoaderOptions()->ImportOptions(Options, Obj, SetPropOf(loader));
  } else if (auto* alerter = dynamic_cast<TCRAlerter*>(Obj)) {
    GetAlerterOptions()->ImportOptions(Options, Obj, SetPropOf(alerter));
  } else if (auto* service = dynamic_cast<TDADataSetService*>(Obj)) {
    GetDataSetOptions()->ImportOptions(Options, Obj, SetPropOf(service));
  } else if (auto* dump = dynamic_cast<TDADumpProcessor*>(Obj)) {
    GetDumpOptions()->ImportOptions(Options, Obj, SetPropOf(dump));
  }
}

TOptionsList* TZovProvider::OnceOptions(std::once_flag& Flag, std::unique_ptr<TOptionsList>& Field,
                                        void (*Fill)(TOptionsList& List)) {
  // call_once builds each list just once, even across threads. The field is set only after Fill
  // finishes, and if Fill throws, a later call tries again.
  std::call_once(Flag, [&] {
    auto list = std::make_unique<TOptionsList>(GetProviderName());
    Fill(*list);
    Field = std::move(list);
  });
  return Field.get();
}

namespace {
void NoOptions(TOptionsList& List) { (void)List; }
}  // namespace

// The connection, SQL and data-set lists have no default, so a derived provider must supply them.
TOptionsList* TZovProvider::GetConnectionOptions() { AbstractOperation("GetConnectionOptions"); }

TOptionsList* TZovProvider::GetSQLOptions() { AbstractOperation("GetSQLOptions"); }

TOptionsList* TZovProvider::GetDataSetOptions() { AbstractOperation("GetDataSetOptions"); }

// Script, loader, dump, alerter and transaction lists default to empty lists named after the
// provider.
TOptionsList* TZovProvider::GetScriptOptions() { return OnceOptions(FScriptOnce, FScriptOptions, &NoOptions); }

TOptionsList* TZovProvider::GetLoaderOptions() { return OnceOptions(FLoaderOnce, FLoaderOptions, &NoOptions); }

TOptionsList* TZovProvider::GetDumpOptions() { return OnceOptions(FDumpOnce, FDumpOptions, &NoOptions); }

TOptionsList* TZovProvider::GetAlerterOptions() { return OnceOptions(FAlerterOnce, FAlerterOptions, &NoOptions); }

TOptionsList* TZovProvider::GetTransactionOptions() {
  return OnceOptions(FTransactionOnce, FTransactionOptions, &NoOptions);
}

TOptionsList* TZovProvider::GetComponentOptionsList(const TComponent* Component) {
  // Checks run in this order, and a component of no listed kind gives nullptr.
  if (dynamic_cast<const TCustomDAConnection*>(Component)) return GetConnectionOptions();
  if (dynamic_cast<const TCustomDASQL*>(Component)) return GetSQLOptions();
  if (dynamic_cast<const TCustomDADataSet*>(Component)) return GetDataSetOptions();
  if (dynamic_cast<const TDAAlerter*>(Component)) return GetAlerterOptions();
  if (dynamic_cast<const TDAScript*>(Component)) return GetScriptOptions();
  if (dynamic_cast<const TDATransaction*>(Component)) return GetTransactionOptions();
  if (dynamic_cast<const TDALoader*>(Component)) return GetLoaderOptions();
  if (dynamic_cast<const TDADump*>(Component)) return GetDumpOptions();
  return nullptr;
}

String TZovProvider::ValidateOption(const TComponent* Owner, const String& Prefix, const String& Name,
                                    const String& Value) {
  TOptionsList* list = GetComponentOptionsList(Owner);
  TOption* option = list ? list->OptionByName(Name) : nullptr;
  // A component without a list reports the same error as an unknown name.
  if (!option) throw Exception("\"" + Name + "\" is not a valid option name for " + Prefix + " ZovProvider");
  option->Validate(Value);
  // This returns the current name, so a value given under a deprecated alias comes back under its
  // new name.
  return option->OptionName();
}

String TZovProvider::ValidateOption(const TComponent* Owner, const String& Prefix, const String& Name) {
  TOptionsList* list = GetComponentOptionsList(Owner);
  TOption* option = list ? list->OptionByName(Name) : nullptr;
  if (!option) throw Exception("\"" + Name + "\" is not a valid option name for " + Prefix + " ZovProvider");
  // This overload checks only that the name exists, not any value.
  return option->OptionName();
}

// ---- the registry ---------------------------------------------------------------------------

TZovProviderDesc::TZovProviderDesc(const String& ProviderName, const String& ProviderShortName,
                                   const String& PackageName, const String& AssemblyName,
                                   const String& SiblingProduct)
    : FProviderName(ProviderName),
      FProviderShortName(ProviderShortName),
      FPackageName(PackageName),
      FAssemblyName(AssemblyName),
      FSiblingProduct(SiblingProduct) {}

TZovProviders::~TZovProviders() {
  // The descriptors do not own their providers, so any still attached are deleted here.
  TCriticalSectionLock lock(FLock);
  // Providers are unregistered before; one left over is still not leaked.
  for (auto& desc : FList) delete desc->Provider();
  FList.clear();
}

const std::vector<std::unique_ptr<TZovProviderDesc>>& TZovProviders::LockList() {
  // The lock is still held on return, and every call must be paired with UnlockList.
  FLock.Enter();
  return FList;
}

void TZovProviders::UnlockList() { FLock.Leave(); }

void TZovProviders::RegisterProviderDesc(const String& ProviderName, const String& ProviderShortName,
                                         const String& PackageName, const String& AssemblyName,
                                         const String& SiblingProduct) {
  TCriticalSectionLock lock(FLock);
  // Names are compared ignoring case, so a second registration of a known name is ignored.
  // FindProviderDesc takes FLock again while it is already held here.
  if (FindProviderDesc(ProviderName)) return;
  FList.push_back(std::make_unique<TZovProviderDesc>(ProviderName, ProviderShortName, PackageName, AssemblyName,
                                                     SiblingProduct));
}

TZovProviderDesc* TZovProviders::FindProviderDesc(const String& ProviderName) {
  TCriticalSectionLock lock(FLock);
  for (auto& desc : FList)
    if (SameText(desc->ProviderName(), ProviderName)) return desc.get();
  return nullptr;
}

TZovProviderDesc* TZovProviders::GetProviderDesc(const String& ProviderName) {
  TZovProviderDesc* desc = FindProviderDesc(ProviderName);
  if (!desc) throw Exception(ProviderName + " is not a valid provider name");
  return desc;
}

TZovProvider* TZovProviders::GetProvider(const String& ProviderName) {
  TZovProviderDesc* desc = FindProviderDesc(ProviderName);
  return desc ? desc->Provider() : nullptr;
}

void TZovProviders::RegisterProvider(TZovProviderClass ProviderClass) {
  TCriticalSectionLock lock(FLock);
  // The name must already have a descriptor from StartUpZovProviders, or GetProviderDesc throws.
  // The instance is created with no owner, and the registry deletes it.
  TZovProviderDesc* desc = GetProviderDesc(ProviderClass->GetProviderName());
  // The first registration binds the name; a repeated start-up changes nothing.
  if (desc->Provider()) return;
  desc->SetProvider(ProviderClass->Create(nullptr));
}

void TZovProviders::UnRegisterProvider(TZovProviderClass ProviderClass) {
  TCriticalSectionLock lock(FLock);
  TZovProviderDesc* desc = GetProviderDesc(ProviderClass->GetProviderName());
  // The instance is deleted and the slot is cleared, so RegisterProvider can attach a new one
  // later.
  delete desc->Provider();
  desc->SetProvider(nullptr);
}

void TZovProviders::GetProviderNames(TStrings& Names) {
  TCriticalSectionLock lock(FLock);
  Names.Clear();
  for (auto& desc : FList)
    if (desc->Provider()) Names.Add(desc->ProviderName());
}

namespace {

std::mutex ZovProvidersStartUpLock;
// Set and cleared under the lock at start-up and shut-down; read by all.
std::atomic<TZovProviders*> TheZovProviders{nullptr};

struct TProviderRow {
  const char* Name;
  const char* ShortName;
  const char* Package;
};

// These rows register descriptors only, with no provider instance. A provider becomes usable once
// its own RegisterProvider call runs.
constexpr TProviderRow kProviderRows[] = {
    {"Access", "Access", "accessprovider"},
    {"AdoNet", "AdoNet", "adonetprovider"},
    {"Advantage", "Advantage", "adsprovider"},
    {"ASE", "ASE", "aseprovider"},
    {"DB2", "DB2", "db2provider"},
    {"DBF", "DBF", "dbfprovider"},
    {"Dynamics CRM", "DynamicsCRM", "dynamicscrm"},
    {"InterBase", "InterBase", "ibprovider"},
    {"MailChimp", "MailChimp", "mailchimp"},
    {"MySQL", "MySQL", "myprovider"},
    {"NexusDB", "NexusDB", "nexusprovider"},
    {"ODBC", "ODBC", "odbcprovider"},
    {"Oracle", "Oracle", "oraprovider"},
    {"PostgreSQL", "PostgreSQL", "pgprovider"},
    {"Salesforce", "Salesforce", "salesforce"},
    {"SQL Server", "SQLServer", "msprovider"},
    {"SQLite", "SQLite", "liteprovider"},
};

}  // namespace

TZovProviders* ZovProviders() { return TheZovProviders.load(std::memory_order_acquire); }

void StartUpZovProviders() {
  std::lock_guard lock(ZovProvidersStartUpLock);
  // The check runs under the start-up mutex, so two racing start-ups build the registry only once.
  if (TheZovProviders.load(std::memory_order_relaxed)) return;
  auto providers = std::make_unique<TZovProviders>();
  for (const auto& row : kProviderRows) providers->RegisterProviderDesc(row.Name, row.ShortName, row.Package);
  // The release store pairs with the acquire load in ZovProviders, so a reader that sees the
  // pointer also sees every row in it.
  TheZovProviders.store(providers.release(), std::memory_order_release);
}

void ShutDownZovProviders() {
  std::lock_guard lock(ZovProvidersStartUpLock);
  // The pointer is cleared before the registry is deleted, so ZovProviders returns nullptr from
  // then on.
  delete TheZovProviders.exchange(nullptr, std::memory_order_acq_rel);
}

void CheckProviderName(const String& ProviderName) {
  // Every path here ends in an error. An empty name raises "Provider is not defined", and an
  // unknown name raises GetProviderDesc's error. A known name raises the message telling which
  // unit or component to add.
  if (ProviderName.empty()) DatabaseError("Provider is not defined");
  TZovProviders* providers = ZovProviders();
  Assert(providers != nullptr, "The provider registry is not started");
  TZovProviderDesc* desc = providers->GetProviderDesc(ProviderName);
  throw Exception(desc->ProviderName() + " provider is not registered. You should add the " +
                  desc->ProviderUnitName() + " unit to the uses clause of any unit in your project or place the " +
                  desc->ProviderComponentName() + " component on the form.");
}

}  // namespace varnoth
