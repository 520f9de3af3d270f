// The provider registry and the provider base of the universal components:
// a provider answers, for one database, the classes of its provider objects,
// a few capability questions and its option lists. Providers are looked up
// by name in the process-wide registry ZovProviders(), made at start-up.
// The option model (TOption, TOptionsList) and the components' option lists
// (TSpecificOptionsList and its holders) live here as well.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "platform/Component.h"
#include "platform/Filer.h"
#include "platform/StringList.h"
#include "platform/Threads.h"
#include "platform/TypeInfo.h"
#include "platform/Variant.h"
#include "components/ZovProviderFormatter.h"
#include "provider/CRAccess.h"
#include "provider/CRConnectionPool.h"
#include "provider/CRConnectionString.h"
#include "provider/CRServerEnumerator.h"

namespace varnoth {

class TZovProvider;
class TConnectDialogService;
class TConverterManager;
class TFieldTypeMap;
class TDataSetService;
class TMemDataSet;
class TSharedObject;
class TDAParam;
class TDAScript;
class TDAScriptProcessor;
class TDADump;
class TDADumpProcessor;
class TCustomDAConnection;
class TDATransaction;
struct TDataSetServiceClassRec;

// ---- class references: what the getters hand out ---------------------------------------

using TCRConnectionParametersClass = TCRConnectionParameters* (*)();
using TDataSetServiceClass = const TDataSetServiceClassRec*;
using TDAScriptProcessorClass = TDAScriptProcessor* (*)(TDAScript* Owner);
using TDADumpProcessorClass = TDADumpProcessor* (*)(TDADump* Owner);
using TCRAlerterClass = TCRAlerter* (*)();
using TFieldTypeMapClass = const TFieldTypeMap*;
using TConnectDialogServiceClass = TConnectDialogService* (*)();
using TConverterManagerClass = TConverterManager& (*)();
// A parameter's blob value object, made with its Unicode flag.
using TParamObjectClass = TSharedObject* (*)(bool IsUnicode);

// A provider class as a value: its class-level answers and its factory.
struct TZovProviderClassRec {
  String (*GetProviderName)();
  TConnectionStringBuilderClass (*GetConnectionStringClass)();
  TZovProvider* (*Create)(TComponent* Owner);
  const std::type_info& Type;
};
using TZovProviderClass = const TZovProviderClassRec*;

template <class T>
TZovProviderClass ZovProviderClassOf() {
  static const TZovProviderClassRec rec{
      &T::ClassGetProviderName, &T::ClassGetConnectionStringClass,
      [](TComponent* Owner) -> TZovProvider* { return new T(Owner); }, typeid(T)};
  return &rec;
}

// ---- options ---------------------------------------------------------------------------

using TOptionClasses = std::vector<std::type_index>;
using TGetValuesListEvent = std::function<void(TStrings& List)>;
using TAssignValueEvent = std::function<void(TObject* Obj, const Variant& Value)>;
using TSetPropFunc = std::function<bool(Integer Prop, const Variant& Value)>;

// One provider-specific option: name, property code, the exact classes of
// the provider objects it applies to, and its default.
class TOption : public TObject {
 public:
  TOption(const String& OptionName, Integer InternalIndex, TOptionClasses InternalClasses,
          const Variant& DefaultValue, TAssignValueEvent OnAssignValue = nullptr);
  ~TOption() override = default;

  const String& OptionName() const { return FOptionName; }
  Integer InternalIndex() const { return FInternalIndex; }
  const TOptionClasses& InternalClasses() const { return FInternalClasses; }
  bool AppliesTo(const TObject& Obj) const;
  const TGetValuesListEvent& OnGetValuesList() const { return FOnGetValuesList; }
  void SetOnGetValuesList(TGetValuesListEvent Value) { FOnGetValuesList = std::move(Value); }
  const TAssignValueEvent& OnAssignValue() const { return FOnAssignValue; }

  // ---- virtual operations, in slot order
  virtual void InternalGetValuesList(TStrings& List) const;
  virtual String GetAsString(const Variant& Value) const;
  virtual Variant GetAsNative(const String& Text) const;
  virtual bool CheckValue(const String& Text) const;
  virtual void Validate(const String& Text) const;
  virtual void GetValuesList(TStrings& List) const;

  Variant GetDefaultValue() const { return FDefaultValue; }
  // "Invalid value: <Text> for option <OptionName>".
  [[noreturn]] void ValidationError(const String& Text) const;

 protected:
  String FOptionName;
  Integer FInternalIndex;
  TOptionClasses FInternalClasses;
  Variant FDefaultValue;
  TGetValuesListEvent FOnGetValuesList;
  TAssignValueEvent FOnAssignValue;
};

class TStringOption : public TOption {
 public:
  using TOption::TOption;
};

class TIntegerOption : public TOption {
 public:
  using TOption::TOption;
  String GetAsString(const Variant& Value) const override;
  Variant GetAsNative(const String& Text) const override;
  bool CheckValue(const String& Text) const override;
};

class TBooleanOption : public TOption {
 public:
  using TOption::TOption;
  void InternalGetValuesList(TStrings& List) const override;
  String GetAsString(const Variant& Value) const override;
  Variant GetAsNative(const String& Text) const override;
  bool CheckValue(const String& Text) const override;
};

class TEnumeratorOption : public TOption {
 public:
  // DefaultValue is an ordinal of the enumeration.
  TEnumeratorOption(const String& OptionName, Integer InternalIndex, TOptionClasses InternalClasses,
                    const Variant& DefaultValue, const TEnumTypeInfo* TypeInfo);
  void InternalGetValuesList(TStrings& List) const override;
  String GetAsString(const Variant& Value) const override;
  Variant GetAsNative(const String& Text) const override;
  bool CheckValue(const String& Text) const override;

 protected:
  // The ordinal the option text names, -1 when none.
  Integer OrdinalOf(const String& Text) const;
  // The value name as option texts write it.
  String OptionTextOf(Integer Ordinal) const;

  const TEnumTypeInfo* FTypeInfo;
  Integer FMinValue;
  Integer FMaxValue;
  bool FInternalType;
};

// The options of one provider for one component kind, sorted by name
// (ignoring case); owns its options.
class TOptionsList : public TStringList {
 public:
  explicit TOptionsList(const String& Prefix);
  ~TOptionsList() override;
  TOptionsList(const TOptionsList&) = delete;
  TOptionsList& operator=(const TOptionsList&) = delete;

  const String& Prefix() const { return FPrefix; }
  TOption* Items(int Index) const { return static_cast<TOption*>(Objects(Index)); }
  void SetItems(int Index, TOption* Value);

  // Takes ownership.
  void Add(TOption* Option);
  void AddDeprecated(const String& DeprecatedName, TOption* Option);
  void Remove(const String& Name);
  TOption* OptionByName(const String& Name) const;
  TOption* OptionByDeprecatedName(const String& Name) const;
  TOption* OptionByCode(Integer Code) const;
  // Pushes every option that applies to DestObject's exact class: the first
  // matching line of Source, else the default.
  void ImportOptions(const TStrings& Source, TObject* DestObject, const TSetPropFunc& SetPropFunc) const;
  void ExportDefOptions(TStrings& Dest) const;
  // Unassigned when Name is no option of the list.
  Variant GetValueByName(const TStrings& Source, const String& Name) const;

 protected:
  // The first line of Source that sets Option; false when none.
  bool FindOptionLine(const TStrings& Source, const TOption& Option, String& Value) const;

  String FPrefix;
  std::unique_ptr<TStringList> FDeprecatedOptions;
};

// Splits "Prefix.Name=Value"; no "=": all three empty. Nothing is trimmed.
void ExtractOption(const String& S, String& Prefix, String& Name, String& Value);

// ---- the provider base ----------------------------------------------------------------

class TConnectDialogService : public TObject {
 public:
  TConnectDialogService() = default;
  virtual bool SetProp(Integer Prop, const Variant& Value);
  virtual bool GetProp(Integer Prop, Variant& Value);
  virtual Integer GetConnectMode() { return 1; }
  virtual bool UseDatabaseHistory() { return false; }
  virtual String GetDefaultDatabase() { return {}; }
  virtual bool UsernameEnabled() { return true; }
  virtual bool PasswordEnabled() { return true; }
  virtual bool ServerEnabled() { return true; }
  virtual bool DatabaseEnabled() { return true; }
  virtual bool PortEnabled() { return true; }
};

// The alerter of providers without event notification: every use fails.
class TCRDummyAlerter : public TCRAlerter {
 public:
  void SendEvent(const String& EventName, const String& Message) override;
  void Start() override;
  void Stop() override;
};

class TZovProvider : public TComponent {
 public:
  explicit TZovProvider(TComponent* AOwner);
  ~TZovProvider() override;

  // Class-level answers of this class (the base has none: assertion).
  static String ClassGetProviderName();
  static TConnectionStringBuilderClass ClassGetConnectionStringClass();

  // ---- virtual operations, in slot order
  virtual String GetProviderName() const;                                  // 1
  virtual TConnectionStringBuilderClass GetConnectionStringClass() const;  // 2
  virtual bool IsServerSupported() const { return true; }                  // 3
  virtual bool IsDatabaseSupported() const { return false; }               // 4
  virtual bool IsPortSupported() const { return false; }                   // 5
  virtual bool IsDataSetNeedTransaction() const { return false; }          // 6
  virtual bool IsInOutParamSupported() const { return true; }              // 7
  virtual bool IsPoolingSupported() const { return true; }                 // 8
  virtual bool NeedRecreateProcCall() const { return false; }              // 9
  virtual bool NeedComplexUpdateFieldDefList() const { return false; }     // 10
  virtual bool NeedNativeParseSQL() const { return false; }                // 11
  // 12-24: the base raises EAbstractError naming provider and operation.
  virtual TCRConnectionParametersClass GetConnectionParametersClass() const;
  virtual const TCRConnectionPoolManagerClass* GetConnectionPoolingManagerClass() const;
  virtual TCRConnectionClass GetConnectionClass() const;
  virtual TCRServerEnumeratorClass GetServerEnumeratorClass() const;
  virtual TSQLParserClass GetParserClass() const;
  virtual TDataSetServiceClass GetDataSetServiceClass() const;
  virtual TDAScriptProcessorClass GetScriptProcessorClass() const;
  virtual TCRAlerterClass GetAlerterClass() const;  // base: TCRDummyAlerter
  virtual TDADumpProcessorClass GetDumpProcessorClass() const;
  virtual TFieldTypeMapClass GetFieldTypeMapClass() const;
  virtual TConnectDialogServiceClass GetConnectDialogServiceClass() const;
  virtual TZovSqlFormatterClass GetSqlFormatterClass() const;
  virtual TConverterManagerClass GetConverterManagerClass() const;
  virtual TParamObjectClass GetParamObjectClass(const TDAParam& Param) const;         // 25
  virtual TSharedObject* CreateParamObject(const TDAParam& Param, bool IsUnicode) const;  // 26
  virtual String CheckParamName(const String& Name) const { return Name; }           // 27
  virtual void SetObjectProps(TObject* Obj, const TStrings& Options);                  // 28
  virtual TOptionsList* GetConnectionOptions();                                        // 29
  virtual TOptionsList* GetSQLOptions();                                               // 30
  virtual TOptionsList* GetDataSetOptions();                                           // 31
  virtual TOptionsList* GetScriptOptions();                                            // 32
  virtual TOptionsList* GetLoaderOptions();                                            // 33
  virtual TOptionsList* GetDumpOptions();                                              // 34
  virtual TOptionsList* GetAlerterOptions();                                           // 35
  virtual TOptionsList* GetTransactionOptions();                                       // 36
  virtual String DefaultTableSchema() const { return {}; }                             // 37

  // The list of the component's kind; null for other components.
  TOptionsList* GetComponentOptionsList(const TComponent* Component);
  // The option's current name; unknown names raise.
  String ValidateOption(const TComponent* Owner, const String& Prefix, const String& Name, const String& Value);
  String ValidateOption(const TComponent* Owner, const String& Prefix, const String& Name);

 protected:
  [[noreturn]] void AbstractOperation(const char* Operation) const;
  // The list in Field, made once by Fill (on a new list with this
  // provider's prefix) even when first asked on several threads.
  TOptionsList* OnceOptions(std::once_flag& Flag, std::unique_ptr<TOptionsList>& Field,
                            void (*Fill)(TOptionsList& List));

  std::unique_ptr<TOptionsList> FConnectionOptions;
  std::unique_ptr<TOptionsList> FSQLOptions;
  std::unique_ptr<TOptionsList> FDataSetOptions;
  std::unique_ptr<TOptionsList> FScriptOptions;
  std::unique_ptr<TOptionsList> FLoaderOptions;
  std::unique_ptr<TOptionsList> FDumpOptions;
  std::unique_ptr<TOptionsList> FAlerterOptions;
  std::unique_ptr<TOptionsList> FTransactionOptions;
  std::once_flag FConnectionOnce, FSQLOnce, FDataSetOnce, FScriptOnce, FLoaderOnce, FDumpOnce, FAlerterOnce,
      FTransactionOnce;
};

// ---- the registry ---------------------------------------------------------------------

class TZovProviderDesc : public TObject {
 public:
  TZovProviderDesc(const String& ProviderName, const String& ProviderShortName, const String& PackageName,
                   const String& AssemblyName, const String& SiblingProduct);

  const String& ProviderName() const { return FProviderName; }
  const String& ProviderShortName() const { return FProviderShortName; }
  const String& PackageName() const { return FPackageName; }
  const String& AssemblyName() const { return FAssemblyName; }
  const String& SiblingProduct() const { return FSiblingProduct; }
  TZovProvider* Provider() const { return FProvider; }
  void SetProvider(TZovProvider* Value) { FProvider = Value; }
  String ProviderUnitName() const { return FProviderShortName + "ZovProvider"; }
  String ProviderComponentName() const { return "T" + ProviderUnitName(); }

 protected:
  String FProviderName;
  String FProviderShortName;
  String FPackageName;
  String FAssemblyName;
  String FSiblingProduct;
  TZovProvider* FProvider = nullptr;  // made and freed by the registry
};

class TZovProviders : public TObject {
 public:
  TZovProviders() = default;
  ~TZovProviders() override;
  TZovProviders(const TZovProviders&) = delete;
  TZovProviders& operator=(const TZovProviders&) = delete;

  // The descriptors under the registry's lock until UnlockList.
  const std::vector<std::unique_ptr<TZovProviderDesc>>& LockList();
  void UnlockList();

  void RegisterProviderDesc(const String& ProviderName, const String& ProviderShortName,
                            const String& PackageName, const String& AssemblyName = {},
                            const String& SiblingProduct = {});
  // Names compared ignoring ASCII case, untrimmed; null when absent.
  TZovProviderDesc* FindProviderDesc(const String& ProviderName);
  TZovProviderDesc* GetProviderDesc(const String& ProviderName);
  TZovProvider* GetProvider(const String& ProviderName);
  void RegisterProvider(TZovProviderClass ProviderClass);
  void UnRegisterProvider(TZovProviderClass ProviderClass);
  void GetProviderNames(TStrings& Names);

 protected:
  TCriticalSection FLock;
  std::vector<std::unique_ptr<TZovProviderDesc>> FList;
};

// The registry; null before StartUpZovProviders and after its shut-down.
TZovProviders* ZovProviders();
// Makes the registry with its descriptors; a second call does nothing.
void StartUpZovProviders();
// Frees it (providers are unregistered before); a second call does nothing.
void ShutDownZovProviders();

// Always raises: "Provider is not defined", "not a valid provider name" or
// the "not registered" message.
[[noreturn]] void CheckProviderName(const String& ProviderName);

// ---- the components' option lists -----------------------------------------------------

using TGetProviderFunc = std::function<TZovProvider*()>;

// The SpecificOptions of one component: lines "Provider.Option=Value",
// validated against the owner's provider as they are added.
class TSpecificOptionsList : public TStringList {
 public:
  TSpecificOptionsList(TComponent* Owner, TGetProviderFunc GetProviderFunc);

  TComponent* Owner() const { return FOwner; }
  TZovProvider* GetProvider() const;
  String Values(const String& Name) { return GetValue(Name); }
  String GetValue(const String& Name);
  void SetValue(const String& Name, const String& Value);

  void DefineProperties(TFiler* Filer);
  void Put(int Index, const String& S) override;
  int IndexOfName(const String& Name) const override;

  static void SplitOptionName(const String& FullName, String& Prefix, String& Name);
  String ValidateOption(const String& Prefix, const String& Name, const String& Value) const;
  String ValidateOption(const String& Prefix, const String& Name) const;
  // FullName is "Name" or "Prefix.Name": the first keeps the prefix in its
  // answer, the second answers the current name alone.
  String ValidateFullName(const String& FullName, const String& Value) const;
  String ValidateFullName(const String& FullName) const;
  String ResolveDeprecated(const String& Prefix, const String& Name) const;
  String ResolveDeprecated(const String& FullName) const;

 protected:
  void InsertItem(int Index, const String& S, TObject* Object) override;
  // The provider that Prefix names, or the owner's when Prefix is empty.
  TZovProvider* ProviderFor(const String& Prefix) const;
  // The line in its stored form; raises on anything invalid.
  String NormalForm(const String& S) const;
  void ReadStrings(TReader& Reader);
  void WriteStrings(TWriter& Writer) const;

  TComponent* FOwner;
  TGetProviderFunc FGetProviderFunc;
};

class TSpecificOptionsHolder : public TObject {
 public:
  TSpecificOptionsHolder(TComponent* Owner, TGetProviderFunc GetProviderFunc);
  ~TSpecificOptionsHolder() override;

  TSpecificOptionsList& Values() const { return *FValues; }
  bool IsModified() const { return FIsModified; }
  void SetIsModified(bool Value) { FIsModified = Value; }

 protected:
  virtual void ValuesChanging(TObject* Sender);
  virtual void ValuesChanged(TObject* Sender);

  std::unique_ptr<TSpecificOptionsList> FValues;
  bool FIsModified = false;
};

// A change disconnects the owner connection first.
class TZovConnectionSpecificOptions : public TSpecificOptionsHolder {
 public:
  using TSpecificOptionsHolder::TSpecificOptionsHolder;

 protected:
  void ValuesChanging(TObject* Sender) override;
};

// A change fails on an active transaction, and reaches its provider
// transaction at once.
class TZovTransactionSpecificOptions : public TSpecificOptionsHolder {
 public:
  using TSpecificOptionsHolder::TSpecificOptionsHolder;

 protected:
  void ValuesChanging(TObject* Sender) override;
  void ValuesChanged(TObject* Sender) override;
};

}  // namespace varnoth
