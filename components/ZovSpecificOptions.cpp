// The components' SpecificOptions lists and their holders.
#include <memory>

#include "components/DBAccessConnection.h"
#include "components/DBAccessTransaction.h"
#include "components/ZovProvider.h"
#include "platform/SysUtils.h"

namespace varnoth {

// Entries are stored as "Provider.Option=Value"; the getter supplies the provider for names
// without a prefix.
TSpecificOptionsList::TSpecificOptionsList(TComponent* Owner, TGetProviderFunc GetProviderFunc)
    : FOwner(Owner), FGetProviderFunc(std::move(GetProviderFunc)) {}

TZovProvider* TSpecificOptionsList::GetProvider() const {
  // A missing getter or a null provider raises.
  TZovProvider* provider = FGetProviderFunc ? FGetProviderFunc() : nullptr;
  if (!provider) DatabaseError("Provider is not defined");
  return provider;
}

void TSpecificOptionsList::SplitOptionName(const String& FullName, String& Prefix, String& Name) {
  // Splits at the first dot: "A.B.C" gives prefix "A" and name "B.C"; without a dot the prefix is
  // empty.
  const auto d = FullName.find('.');
  if (d == String::npos) {
    Prefix.clear();
    Name = FullName;
  } else {
    Prefix = FullName.substr(0, d);
    Name = FullName.substr(d + 1);
  }
}

TZovProvider* TSpecificOptionsList::ProviderFor(const String& Prefix) const {
  // An empty prefix means the owner's provider; otherwise the provider is looked up by name, and
  // CheckProviderName handles an unknown one.
  if (Prefix.empty()) return GetProvider();
  TZovProviders* providers = ZovProviders();
  TZovProvider* provider = providers ? providers->GetProvider(Prefix) : nullptr;
  if (!provider) CheckProviderName(Prefix);
  return provider;
}

String TSpecificOptionsList::ValidateOption(const String& Prefix, const String& Name, const String& Value) const {
  TZovProvider* provider = ProviderFor(Prefix);
  return provider->ValidateOption(FOwner, provider->GetProviderName(), Name, Value);
}

String TSpecificOptionsList::ValidateOption(const String& Prefix, const String& Name) const {
  TZovProvider* provider = ProviderFor(Prefix);
  return provider->ValidateOption(FOwner, provider->GetProviderName(), Name);
}

String TSpecificOptionsList::ValidateFullName(const String& FullName, const String& Value) const {
  String prefix, name;
  SplitOptionName(FullName, prefix, name);
  String current = ValidateOption(prefix, name, Value);
  // Validation returns the option name the provider uses, and the given prefix is put back in
  // front.
  return prefix.empty() ? current : prefix + "." + current;
}

String TSpecificOptionsList::ValidateFullName(const String& FullName) const {
  String prefix, name;
  SplitOptionName(FullName, prefix, name);
  return ValidateOption(prefix, name);
}

String TSpecificOptionsList::ResolveDeprecated(const String& Prefix, const String& Name) const {
  TZovProvider* provider = ProviderFor(Prefix);
  TOptionsList* list = provider->GetComponentOptionsList(FOwner);
  TOption* option = list ? list->OptionByDeprecatedName(Name) : nullptr;
  return option ? option->OptionName() : String{};
}

String TSpecificOptionsList::ResolveDeprecated(const String& FullName) const {
  String prefix, name;
  SplitOptionName(FullName, prefix, name);
  String current = ResolveDeprecated(prefix, name);
  // The prefix is kept only when a replacement was found.
  return prefix.empty() || current.empty() ? current : prefix + "." + current;
}

String TSpecificOptionsList::NormalForm(const String& S) const {
  // An empty line is stored as is, which SetValue's placeholder relies on.
  if (S.empty()) return S;
  String prefix, name, value;
  ExtractOption(S, prefix, name, value);
  String current = ValidateOption(prefix, name, value);
  // The provider's own spelling, whatever case the text used.
  return ProviderFor(prefix)->GetProviderName() + "." + current + "=" + value;
}

// Every store passes through NormalForm, so a failed validation throws before the list changes.
void TSpecificOptionsList::Put(int Index, const String& S) { TStringList::Put(Index, NormalForm(S)); }

void TSpecificOptionsList::InsertItem(int Index, const String& S, TObject* Object) {
  TStringList::InsertItem(Index, NormalForm(S), Object);
}

// Lookup order: exact name, its deprecated replacement, then for unprefixed names the provider
// prefix. Example: "Timeout" under provider P tries "Timeout", its replacement, "P.Timeout", then
// P's replacement.
int TSpecificOptionsList::IndexOfName(const String& Name) const {
  int i = TStringList::IndexOfName(Name);
  if (i >= 0) return i;
  String resolved = ResolveDeprecated(Name);
  if (!resolved.empty() && (i = TStringList::IndexOfName(resolved)) >= 0) return i;
  // A prefixed name stops after the first two tries.
  if (Name.empty() || Name.find('.') != String::npos) return -1;
  const String providerName = GetProvider()->GetProviderName();
  if ((i = TStringList::IndexOfName(providerName + "." + Name)) >= 0) return i;
  resolved = ResolveDeprecated(providerName, Name);
  return resolved.empty() ? -1 : TStringList::IndexOfName(providerName + "." + resolved);
}

String TSpecificOptionsList::GetValue(const String& Name) {
  int i = IndexOfName(Name);
  if (i < 0) {
    // A name that is not stored is still validated, so an unknown option raises while a known,
    // unset one gives empty.
    ValidateFullName(Name);
    return {};
  }
  return ValueFromIndex(i);
}

void TSpecificOptionsList::SetValue(const String& Name, const String& Value) {
  const String fullName = ValidateFullName(Name, Value);
  int i = IndexOfName(fullName);
  // An empty value removes the entry.
  if (Value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  if (i >= 0) {
    Put(i, fullName + "=" + Value);
    return;
  }
  // A placeholder is added, then filled; if validation throws it is deleted again, leaving the
  // list as it was.
  i = Add("");
  try {
    Put(i, fullName + "=" + Value);
  } catch (...) {
    Delete(i);
    throw;
  }
}

namespace {

// The stored form of a connection's key line, and back: the key itself
// never reaches the stored form in clear text.
bool SwapKeyLine(const String& Line, const char* From, const char* To,
                 const std::function<String(const String&)>& Convert, String& Result) {
  String prefix, name, value;
  ExtractOption(Line, prefix, name, value);
  // The name must match exactly; any other line is left alone.
  if (name != From) return false;
  Result = (prefix.empty() ? String{} : prefix + ".") + To + "=" + Convert(value);
  return true;
}

}  // namespace

void TSpecificOptionsList::WriteStrings(TWriter& Writer) const {
  auto* connection = dynamic_cast<TCustomDAConnection*>(FOwner);
  Writer.WriteCollection(Count(), [&](Integer Index, TWriter& Item) {
    String line = Ref(Index);
    if (connection)
      SwapKeyLine(line, "EncryptionKey", "EncryptedKey",
                  [connection](const String& v) { return connection->EncryptToHex(v); }, line);
    // Only the written line is converted; the list keeps its own entries.
    Item.DefineProperty("Text", nullptr, [&line](TWriter& W) { W.WriteString(line); }, true);
  });
}

void TSpecificOptionsList::ReadStrings(TReader& Reader) {
  auto* connection = dynamic_cast<TCustomDAConnection*>(FOwner);
  BeginUpdate();
  try {
    Clear();
    Reader.ReadCollection([&](TReader& Item) {
      Item.DefineProperty(
          "Text",
          [&](TReader& R) {
            String line = R.ReadString();
            if (connection)
              SwapKeyLine(line, "EncryptedKey", "EncryptionKey",
                          [connection](const String& v) { return connection->DecryptFromHex(v); }, line);
            // Add goes through NormalForm, so every line read back is validated.
            Add(line);
          },
          nullptr, false);
    });
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TSpecificOptionsList::DefineProperties(TFiler* Filer) {
  bool hasData;
  if (Filer->Ancestor()) {
    auto* ancestor = dynamic_cast<const TStrings*>(Filer->Ancestor());
    // Written when the text differs from the ancestor's or the ancestor is not a string list.
    hasData = !ancestor || ancestor->Text() != Text();
  } else {
    hasData = Count() > 0;
  }
  Filer->DefineProperty(
      "Strings", [this](TReader& Reader) { ReadStrings(Reader); },
      [this](TWriter& Writer) { WriteStrings(Writer); }, hasData);
}

// ---- holders ------------------------------------------------------------------------------------

TSpecificOptionsHolder::TSpecificOptionsHolder(TComponent* Owner, TGetProviderFunc GetProviderFunc)
    : FValues(std::make_unique<TSpecificOptionsList>(Owner, std::move(GetProviderFunc))) {
  // The hooks forward to virtual methods, so subclasses react to changes.
  FValues->OnChanging = [this](TObject* Sender) { ValuesChanging(Sender); };
  FValues->OnChange = [this](TObject* Sender) { ValuesChanged(Sender); };
}

TSpecificOptionsHolder::~TSpecificOptionsHolder() {
  // Unhooked before the list is destroyed.
  FValues->OnChanging = nullptr;
  FValues->OnChange = nullptr;
}

void TSpecificOptionsHolder::ValuesChanging(TObject* Sender) { (void)Sender; }

void TSpecificOptionsHolder::ValuesChanged(TObject* Sender) {
  (void)Sender;
  // BeginConnection in TZovSQL reads and clears this flag.
  FIsModified = true;
}

void TZovConnectionSpecificOptions::ValuesChanging(TObject* Sender) {
  (void)Sender;
  Assert(FValues->Owner() != nullptr, "Specific options without an owner");
  // Options take effect at the next connect, so a change closes first.
  auto* connection = dynamic_cast<TCustomConnection*>(FValues->Owner());
  // An open connection is closed before its options change.
  if (connection && connection->Connected()) connection->Close();
}

void TZovTransactionSpecificOptions::ValuesChanging(TObject* Sender) {
  (void)Sender;
  Assert(FValues->Owner() != nullptr, "Specific options without an owner");
  // CheckInactive runs before every change to an owning transaction's options.
  if (auto* transaction = dynamic_cast<TDATransaction*>(FValues->Owner())) transaction->CheckInactive();
}

void TZovTransactionSpecificOptions::ValuesChanged(TObject* Sender) {
  TSpecificOptionsHolder::ValuesChanged(Sender);
  auto* transaction = dynamic_cast<TDATransaction*>(FValues->Owner());
  // A provider transaction that already exists gets the new options at once.
  if (transaction && transaction->ITransaction())
    FValues->GetProvider()->SetObjectProps(transaction->ITransaction(), *FValues);
}

}  // namespace varnoth
