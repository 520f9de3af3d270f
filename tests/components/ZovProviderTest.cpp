// The provider registry, the provider base, the option model and the
// components' option lists, over a small provider of the tests registered
// as "PostgreSQL" (a known name no real provider takes here).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "components/ZovProvider.h"
#include "core/MemDataBlob.h"
#include "platform/Exceptions.h"
#include "support/TestConnection.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth {
namespace {

using test::RaisedMessage;

// Records what options push into it, as "code=value".
class TPropSink : public TObject {
 public:
  // Always reports success and appends one "code=value" entry per call, so a test can compare the
  // whole vector to see which options were pushed and in what order.
  bool SetProp(Integer Prop, const Variant& Value) {
    Props.push_back(std::to_string(Prop) + "=" + VarToStr(Value));
    return true;
  }
  // Filled only by SetProp; an empty vector after an import means no option reached this object.
  std::vector<String> Props;
};
// Descends from the sink, so it shows that options follow the exact class.
class TPropSinkChild : public TPropSink {};

// The position of a name is its ordinal, so "tmSafe" converts to 2.
constexpr const char* kModeNames[] = {"tmDefault", "tmFast", "tmSafe"};
constexpr TEnumTypeInfo kModeType{"TTestMode", kModeNames};
// Every name here starts with an underscore, yet the option tests expect "dkReplace" to be
// accepted and listed while "_dkReplace" is refused.
constexpr const char* kKeysNames[] = {"_dkNone", "_dkIgnore", "_dkReplace"};
constexpr TEnumTypeInfo kKeysType{"_TTestKeys", kKeysNames};

// Atomic because the threads test runs the fill function from two threads at once; it counts calls
// so that test can check the list was filled a single time.
std::atomic<int> ConnectionListFills{0};

// Five options target TPropSink and one targets the recording connection class, plus the alias
// OldCharset; the codes and defaults expected later come from here, for example ConnectionTimeout
// has code 4 and default 15.
void FillTestConnectionOptions(TOptionsList& L) {
  ++ConnectionListFills;
  // The class set each option applies to; an import pushes an option only into an object of
  // exactly this class.
  const TOptionClasses sink{typeid(TPropSink)};
  L.Add(new TIntegerOption("ConnectionTimeout", 4, sink, 15));
  L.Add(new TStringOption("Charset", 1003, sink, String{}));
  L.Add(new TBooleanOption("UseUnicode", 90, sink, false));
  L.Add(new TEnumeratorOption("Mode", 1005, sink, 0, &kModeType));
  L.Add(new TEnumeratorOption("DuplicateKeys", 1027, sink, 0, &kKeysType));
  // Applies to the recording provider connection of the tests: code 24 is
  // one the provider connection base takes.
  L.Add(new TStringOption("Database", 24, TOptionClasses{typeid(test::TRecordingIConnection)}, String{}));
  // The alias is bound to the option OptionByName returns, so Charset must already be in the list;
  // lookups by "OldCharset" then answer Charset.
  L.AddDeprecated("OldCharset", L.OptionByName("Charset"));
}

// Registered under a name that has a descriptor, and builds its connection list through
// OnceOptions so the list is filled on first request.
class TTestZovProvider : public TZovProvider {
 public:
  using TZovProvider::TZovProvider;
  // Static so the class reference handed to the registry can read the name without an instance;
  // the instance override returns the same text.
  static String ClassGetProviderName() { return "PostgreSQL"; }
  String GetProviderName() const override { return ClassGetProviderName(); }
  TOptionsList* GetConnectionOptions() override {
    // FConnectionOnce guards the fill and FConnectionOptions keeps the result, so repeated and
    // concurrent calls return one list and the fill runs once per provider.
    return OnceOptions(FConnectionOnce, FConnectionOptions, &FillTestConnectionOptions);
  }
};

// A provider whose name no descriptor has.
class TNamelessZovProvider : public TZovProvider {
 public:
  using TZovProvider::TZovProvider;
  // No descriptor carries this name, so registering or unregistering this class raises "not a
  // valid provider name".
  static String ClassGetProviderName() { return "Nowhere"; }
};

// The test provider registered for the test's length.
class ZovProviderTest : public testing::Test {
 protected:
  void SetUp() override {
    // Registration creates an instance that GetProvider returns; the pointer is kept so lookups in
    // the tests can be compared with it.
    ZovProviders()->RegisterProvider(ZovProviderClassOf<TTestZovProvider>());
    Provider = ZovProviders()->GetProvider("PostgreSQL");
    ASSERT_NE(Provider, nullptr);
  }
  // Undoes SetUp so each test starts with the provider unregistered.
  void TearDown() override { ZovProviders()->UnRegisterProvider(ZovProviderClassOf<TTestZovProvider>()); }

  TZovProvider* Provider = nullptr;
};

TEST_F(ZovProviderTest, RegistryHoldsTheSeventeenRowsInOrder) {
  struct Row {
    const char* Name;
    const char* Short;
    const char* Package;
  };
  // Expected descriptors in registry order; the short name is the long name without spaces, as
  // "SQL Server" becomes "SQLServer".
  const Row rows[] = {
      {"Access", "Access", "accessprovider"},       {"AdoNet", "AdoNet", "adonetprovider"},
      {"Advantage", "Advantage", "adsprovider"},    {"ASE", "ASE", "aseprovider"},
      {"DB2", "DB2", "db2provider"},                {"DBF", "DBF", "dbfprovider"},
      {"Dynamics CRM", "DynamicsCRM", "dynamicscrm"}, {"InterBase", "InterBase", "ibprovider"},
      {"MailChimp", "MailChimp", "mailchimp"},      {"MySQL", "MySQL", "myprovider"},
      {"NexusDB", "NexusDB", "nexusprovider"},      {"ODBC", "ODBC", "odbcprovider"},
      {"Oracle", "Oracle", "oraprovider"},          {"PostgreSQL", "PostgreSQL", "pgprovider"},
      {"Salesforce", "Salesforce", "salesforce"},   {"SQL Server", "SQLServer", "msprovider"},
      {"SQLite", "SQLite", "liteprovider"},
  };
  TZovProviders& registry = *ZovProviders();
  // The list is read under the registry's lock, released by UnlockList below.
  const auto& list = registry.LockList();
  ASSERT_EQ(list.size(), std::size(rows));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(rows[i].Name);
    EXPECT_EQ(list[i]->ProviderName(), rows[i].Name);
    EXPECT_EQ(list[i]->ProviderShortName(), rows[i].Short);
    EXPECT_EQ(list[i]->PackageName(), rows[i].Package);
  }
  registry.UnlockList();
  // The expected unit name is the short name with "ZovProvider" appended, and the component name
  // adds a leading T.
  TZovProviderDesc* sqlServer = registry.FindProviderDesc("SQL Server");
  EXPECT_EQ(sqlServer->ProviderUnitName(), "SQLServerZovProvider");
  EXPECT_EQ(sqlServer->ProviderComponentName(), "TSQLServerZovProvider");
}

TEST_F(ZovProviderTest, LookupIgnoresAsciiCaseAndDoesNotTrim) {
  struct Case {
    const char* Name;
    bool Found;
  };
  // Lookup ignores case but keeps spaces, so " PostgreSQL" misses; "Oracle" has a descriptor but
  // no registered provider, so GetProvider gives null for it too.
  for (const Case& c : {Case{"PostgreSQL", true}, Case{"postgresql", true}, Case{"POSTGRESQL", true},
                        Case{" PostgreSQL", false}, Case{"PostgreSQL ", false}, Case{"Oracle", false},
                        Case{"Foo", false}, Case{"", false}}) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ZovProviders()->GetProvider(c.Name), c.Found ? Provider : nullptr);
  }
  // FindProviderDesc uses the same case-blind match and returns the descriptor with its own
  // spelling.
  EXPECT_EQ(ZovProviders()->FindProviderDesc("sql server")->ProviderName(), "SQL Server");
}

TEST_F(ZovProviderTest, CheckProviderNameRaisesTheThreeMessages) {
  EXPECT_THROW(CheckProviderName(""), EDatabaseError);
  struct Case {
    const char* Name;
    const char* Message;
  };
  // Empty text gives "Provider is not defined", a name with no descriptor echoes the text as
  // given, and a known but unregistered name uses the descriptor's spelling, so "oracle" reports
  // "Oracle".
  for (const Case& c : {
           Case{"", "Provider is not defined"},
           Case{"Foo", "Foo is not a valid provider name"},
           Case{" MySQL", " MySQL is not a valid provider name"},
           Case{"oracle",
                "Oracle provider is not registered. You should add the OracleZovProvider unit to the uses clause of "
                "any unit in your project or place the TOracleZovProvider component on the form."},
           Case{"SQLite",
                "SQLite provider is not registered. You should add the SQLiteZovProvider unit to the uses clause of "
                "any unit in your project or place the TSQLiteZovProvider component on the form."},
       }) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RaisedMessage([&] { CheckProviderName(c.Name); }), c.Message);
  }
}

TEST_F(ZovProviderTest, RegistrationKeepsTheFirstAndRefusesUnknownNames) {
  TZovProviders& registry = *ZovProviders();
  // "ORACLE" matches the existing Oracle descriptor without case, so this call changes nothing and
  // the first name and package stay.
  registry.RegisterProviderDesc("ORACLE", "Other", "otherpackage");
  TZovProviderDesc* oracle = registry.FindProviderDesc("Oracle");
  EXPECT_EQ(oracle->ProviderName(), "Oracle");
  EXPECT_EQ(oracle->PackageName(), "oraprovider");

  EXPECT_EQ(RaisedMessage([&] { registry.RegisterProvider(ZovProviderClassOf<TNamelessZovProvider>()); }),
            "Nowhere is not a valid provider name");
  EXPECT_EQ(RaisedMessage([&] { registry.UnRegisterProvider(ZovProviderClassOf<TNamelessZovProvider>()); }),
            "Nowhere is not a valid provider name");

  // A second registration of a bound name keeps the instance components hold.
  registry.RegisterProvider(ZovProviderClassOf<TTestZovProvider>());
  // After a second RegisterProvider of the same class, GetProvider must still return the instance
  // captured in SetUp.
  EXPECT_EQ(registry.GetProvider("PostgreSQL"), Provider);

  TStringList names;
  names.Add("stale");
  // GetProviderNames clears the list first, so "stale" is gone, then lists only names with a
  // registered provider, here MySQL and the test provider, in registry order.
  registry.GetProviderNames(names);
  EXPECT_EQ(names.Text(), "MySQL\r\nPostgreSQL\r\n");
}

TEST_F(ZovProviderTest, BaseAnswersAndAbstractOperations) {
  TTestZovProvider& p = static_cast<TTestZovProvider&>(*Provider);
  // Answers the test provider inherits unchanged from the base; CheckParamName returns its
  // argument untouched, space included.
  EXPECT_TRUE(p.IsServerSupported());
  EXPECT_FALSE(p.IsDatabaseSupported());
  EXPECT_FALSE(p.IsPortSupported());
  EXPECT_FALSE(p.IsDataSetNeedTransaction());
  EXPECT_TRUE(p.IsInOutParamSupported());
  EXPECT_TRUE(p.IsPoolingSupported());
  EXPECT_EQ(p.CheckParamName(":a b"), ":a b");
  EXPECT_EQ(p.DefaultTableSchema(), "");

  struct Case {
    const char* Operation;
    std::function<void()> Call;
  };
  // Each operation is left to concrete providers; the base raises EAbstractError naming the
  // runtime class, a dot and the operation, as in "TTestZovProvider.GetParserClass is not
  // available".
  const Case cases[] = {
      {"GetConnectionParametersClass", [&] { p.GetConnectionParametersClass(); }},
      {"GetConnectionPoolingManagerClass", [&] { p.GetConnectionPoolingManagerClass(); }},
      {"GetConnectionClass", [&] { p.GetConnectionClass(); }},
      {"GetServerEnumeratorClass", [&] { p.GetServerEnumeratorClass(); }},
      {"GetParserClass", [&] { p.GetParserClass(); }},
      {"GetDataSetServiceClass", [&] { p.GetDataSetServiceClass(); }},
      {"GetScriptProcessorClass", [&] { p.GetScriptProcessorClass(); }},
      {"GetDumpProcessorClass", [&] { p.GetDumpProcessorClass(); }},
      {"GetFieldTypeMapClass", [&] { p.GetFieldTypeMapClass(); }},
      {"GetConnectDialogServiceClass", [&] { p.GetConnectDialogServiceClass(); }},
      {"GetSqlFormatterClass", [&] { p.GetSqlFormatterClass(); }},
      {"GetConverterManagerClass", [&] { p.GetConverterManagerClass(); }},
      {"GetSQLOptions", [&] { p.GetSQLOptions(); }},
      {"GetDataSetOptions", [&] { p.GetDataSetOptions(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Operation);
    try {
      c.Call();
      // Reached only if the call returned normally, which counts as a failure.
      ADD_FAILURE() << "no exception";
    } catch (const EAbstractError& e) {
      EXPECT_EQ(e.Message(), String("TTestZovProvider.") + c.Operation + " is not available");
    }
  }
  // Without its own name or builder class a provider fails an assertion.
  TZovProvider bare(nullptr);
  EXPECT_THROW(bare.GetProviderName(), EAssertionFailed);
  EXPECT_THROW(p.GetConnectionStringClass(), EAssertionFailed);

  // The base lists of the other kinds are empty, made once, with the prefix.
  TOptionsList* script = p.GetScriptOptions();
  // The base creates each list once, so a second call gives the same pointer; its prefix is the
  // provider name, and the transaction list is a separate object.
  EXPECT_EQ(script, p.GetScriptOptions());
  EXPECT_EQ(script->Count(), 0);
  EXPECT_EQ(script->Prefix(), "PostgreSQL");
  EXPECT_NE(p.GetTransactionOptions(), script);
}

TEST_F(ZovProviderTest, DummyAlerterAndConnectDialogServiceBase) {
  // GetAlerterClass returns a factory; calling it builds an alerter that the unique_ptr owns and
  // frees.
  std::unique_ptr<TCRAlerter> alerter(Provider->GetAlerterClass()());
  ASSERT_NE(dynamic_cast<TCRDummyAlerter*>(alerter.get()), nullptr);
  const char* message = "Event notification is not supported by DBMS or provider";
  // The dummy alerter raises this one message from SendEvent, Start and Stop alike.
  EXPECT_EQ(RaisedMessage([&] { alerter->SendEvent("e", "m"); }), message);
  EXPECT_EQ(RaisedMessage([&] { alerter->Start(); }), message);
  EXPECT_EQ(RaisedMessage([&] { alerter->Stop(); }), message);

  TConnectDialogService service;
  Variant v;
  // The base service does not take code 1017, and its error message includes the code as text.
  EXPECT_EQ(RaisedMessage([&] { service.SetProp(1017, true); }).find("1017") != String::npos, true);
  EXPECT_THROW(service.GetProp(7, v), EAssertionFailed);
  // Base defaults: connect mode 1, no database history, every dialog field enabled.
  EXPECT_EQ(service.GetConnectMode(), 1);
  EXPECT_FALSE(service.UseDatabaseHistory());
  EXPECT_TRUE(service.ServerEnabled() && service.DatabaseEnabled() && service.PortEnabled() &&
              service.UsernameEnabled() && service.PasswordEnabled());
}

TEST_F(ZovProviderTest, ParamObjectsForBlobTypesOnly) {
  TDAParam param(nullptr);
  // Each blob-like type, in ANSI and Unicode form, gives a TCompressedBlob whose unicode flag
  // matches the argument.
  for (TFieldType type : {ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftOraBlob, ftOraClob, ftWideMemo}) {
    param.SetDataType(type);
    for (bool unicode : {false, true}) {
      std::unique_ptr<TSharedObject> object(Provider->CreateParamObject(param, unicode));
      auto* blob = dynamic_cast<TCompressedBlob*>(object.get());
      ASSERT_NE(blob, nullptr);
      EXPECT_EQ(blob->IsUnicode(), unicode);
    }
  }
  // Types outside the blob set, a plain string included, raise "Unknown data type".
  for (TFieldType type : {ftString, ftCursor, ftInteger}) {
    param.SetDataType(type);
    EXPECT_EQ(RaisedMessage([&] { Provider->GetParamObjectClass(param); }), "Unknown data type");
  }
}

TEST(ZovOptionLine, ExtractOptionSplitsWithoutTrimming) {
  struct Case {
    const char* Line;
    const char* Prefix;
    const char* Name;
    const char* Value;
  };
  // The value starts after the first "=", and the prefix ends at the first "." before it, so
  // "A.B.C=1" gives prefix "A" and name "B.C", while "HttpUrl=a.b" has no prefix. Nothing is
  // trimmed, and a line without "=" yields three empty strings.
  for (const Case& c : {
           Case{"MySQL.UseUnicode=True", "MySQL", "UseUnicode", "True"},
           Case{"Charset=utf8", "", "Charset", "utf8"},
           Case{"HttpUrl=a.b", "", "HttpUrl", "a.b"},
           Case{"A.B.C=1", "A", "B.C", "1"},
           Case{" a . b = c ", " a ", " b ", " c "},
           Case{"=x", "", "", "x"},
           Case{".=", "", "", ""},
           Case{"UseUnicode", "", "", ""},
           Case{"a.b", "", "", ""},
           Case{"", "", "", ""},
       }) {
    SCOPED_TRACE(c.Line);
    // Preset to non-empty text so each case shows all three outputs are overwritten, even with
    // empty strings.
    String prefix = "p", name = "n", value = "v";
    ExtractOption(c.Line, prefix, name, value);
    EXPECT_EQ(prefix, c.Prefix);
    EXPECT_EQ(name, c.Name);
    EXPECT_EQ(value, c.Value);
  }
}

TEST_F(ZovProviderTest, OptionKindsCheckAndConvertText) {
  TOptionsList& list = *Provider->GetConnectionOptions();
  struct Case {
    const char* Option;
    const char* Text;
    bool Valid;
    const char* Native;  // as text, when valid
  };
  // Integer text is trimmed before parsing; booleans are trimmed, matched without case and give
  // "True" or "False"; enumeration names match the same way and give the ordinal; strings pass
  // unchanged.
  for (const Case& c : {
           Case{"ConnectionTimeout", " 30 ", true, "30"},
           Case{"ConnectionTimeout", "-2147483648", true, "-2147483648"},
           Case{"ConnectionTimeout", "2147483647", true, "2147483647"},
           Case{"ConnectionTimeout", "-2147483647", false, ""},
           Case{"ConnectionTimeout", "2147483648", false, ""},
           Case{"ConnectionTimeout", "12a", false, ""},
           Case{"ConnectionTimeout", "", false, ""},
           Case{"UseUnicode", " TRUE ", true, "True"},
           Case{"UseUnicode", "false", true, "False"},
           Case{"UseUnicode", "yes", false, ""},
           Case{"UseUnicode", "1", false, ""},
           Case{"Mode", "TMFAST", true, "1"},
           Case{"Mode", " tmSafe", true, "2"},
           Case{"Mode", "fast", false, ""},
           Case{"Mode", "1", false, ""},
           Case{"DuplicateKeys", "dkReplace", true, "2"},
           Case{"DuplicateKeys", "DKIGNORE", true, "1"},
           Case{"DuplicateKeys", "_dkReplace", false, ""},
           Case{"Charset", " any thing ", true, " any thing "},
           Case{"Charset", "", true, ""},
       }) {
    SCOPED_TRACE(String(c.Option) + "=" + c.Text);
    TOption* option = list.OptionByName(c.Option);
    ASSERT_NE(option, nullptr);
    if (c.Valid) {
      EXPECT_NO_THROW(option->Validate(c.Text));
      EXPECT_EQ(VarToStr(option->GetAsNative(c.Text)), c.Native);
    } else {
      // A refused value yields "Invalid value: " plus the raw text and the option name, so empty
      // text leaves a double space.
      EXPECT_EQ(RaisedMessage([&] { option->Validate(c.Text); }),
                String("Invalid value: ") + c.Text + " for option " + c.Option);
    }
  }
  // Enumeration values convert to a byte Variant.
  EXPECT_EQ(list.OptionByName("DuplicateKeys")->GetAsNative("dkIgnore").VType(), varByte);
  TStringList values;
  // The listed names drop the type's leading underscore; the boolean list is False then True.
  list.OptionByName("DuplicateKeys")->GetValuesList(values);
  EXPECT_EQ(values.CommaText(), "dkNone,dkIgnore,dkReplace");
  values.Clear();
  list.OptionByName("UseUnicode")->GetValuesList(values);
  EXPECT_EQ(values.CommaText(), "False,True");
}

TEST(ZovOptionLine, ValuesListCallbackDecidesValidity) {
  TStringOption option("Level", 1, {}, String{"low"});
  // With this callback set, Validate accepts only text matching a listed entry.
  option.SetOnGetValuesList([](TStrings& List) {
    List.Add("low");
    List.Add("High");
  });
  // The match ignores case, so "HIGH" passes, but not surrounding spaces, so " high" fails.
  EXPECT_NO_THROW(option.Validate("HIGH"));
  EXPECT_EQ(RaisedMessage([&] { option.Validate(" high"); }), "Invalid value:  high for option Level");
}

TEST_F(ZovProviderTest, OptionsListIsSortedAndFindsByNameCodeAndOldName) {
  TOptionsList& list = *Provider->GetConnectionOptions();
  TStringList lines;
  // One "Prefix.Name=default" line per option in name order; the alias is not written, enumeration
  // defaults show as names and the boolean as False.
  list.ExportDefOptions(lines);
  EXPECT_EQ(lines.Text(),
            "PostgreSQL.Charset=\r\nPostgreSQL.ConnectionTimeout=15\r\nPostgreSQL.Database=\r\n"
            "PostgreSQL.DuplicateKeys=dkNone\r\nPostgreSQL.Mode=tmDefault\r\nPostgreSQL.UseUnicode=False\r\n");
  // OptionByName matches without case and resolves aliases to the option they are bound to.
  EXPECT_EQ(list.OptionByName("useunicode")->OptionName(), "UseUnicode");
  EXPECT_EQ(list.OptionByName("oldcharset")->OptionName(), "Charset");
  EXPECT_EQ(list.OptionByName("Nothing"), nullptr);
  EXPECT_EQ(list.OptionByCode(1027)->OptionName(), "DuplicateKeys");
  EXPECT_EQ(list.OptionByCode(7), nullptr);

  TOptionsList own("X");
  own.Add(new TIntegerOption("B", 1, {}, 0));
  own.Add(new TIntegerOption("A", 1, {}, 0));
  // Both options share code 1; OptionByCode returns "A", first in the list's name order though
  // added second.
  EXPECT_EQ(own.OptionByCode(1)->OptionName(), "A");
  own.AddDeprecated("OldA", own.OptionByName("A"));
  // Removal matches without case and also drops the alias bound to the removed option.
  own.Remove("a");
  EXPECT_EQ(own.Count(), 1);
  EXPECT_EQ(own.OptionByName("OldA"), nullptr);
}

TEST_F(ZovProviderTest, ImportOptionsPushesEveryApplicableOptionInNameOrder) {
  TOptionsList& list = *Provider->GetConnectionOptions();
  struct Case {
    const char* Name;
    std::vector<String> Source;
    std::vector<String> Props;
  };
  // Defaults pushed in name order: Charset 1003, ConnectionTimeout 4, DuplicateKeys 1027, Mode
  // 1005, UseUnicode 90; Database is absent because it targets another class.
  const std::vector<String> defaults{"1003=", "4=15", "1027=0", "1005=0", "90=False"};
  // Foreign prefixes, unknown names and lines without "=" are passed over; for Charset the first
  // match, "postgresql.CHARSET=a", wins over the later "Charset=b".
  const Case cases[] = {
      {"no line: defaults", {}, defaults},
      {"first matching line wins, any case, foreign prefixes passed over",
       {"Oracle.Charset=x", "postgresql.CHARSET=a", "Charset=b", "Unknown=1", "no line", "UseUnicode= true "},
       {"1003=a", "4=15", "1027=0", "1005=0", "90=True"}},
      {"values converted", {"ConnectionTimeout= 30 ", "DuplicateKeys=dkReplace", "Mode=tmSafe"},
       {"1003=", "4=30", "1027=2", "1005=2", "90=False"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TStringList source;
    for (const String& line : c.Source) source.Add(line);
    TPropSink sink;
    // The callback receives each applicable option's code and native value.
    list.ImportOptions(source, &sink, [&](Integer p, const Variant& v) { return sink.SetProp(p, v); });
    EXPECT_EQ(sink.Props, c.Props);
  }
  // Exact class only: a descendant of the target class gets nothing.
  TPropSinkChild child;
  TStringList empty;
  // TPropSinkChild derives from TPropSink, but matching is by exact class, so not even defaults
  // are pushed.
  list.ImportOptions(empty, &child, [&](Integer p, const Variant& v) { return child.SetProp(p, v); });
  EXPECT_TRUE(child.Props.empty());

  // A bad value stops the import; options before it keep what they got.
  TStringList bad;
  // "tcp" is no Mode name; Charset, ConnectionTimeout and DuplicateKeys reach the sink before Mode
  // raises, and UseUnicode is never pushed.
  bad.Add("Mode=tcp");
  TPropSink sink;
  EXPECT_EQ(RaisedMessage([&] {
              list.ImportOptions(bad, &sink, [&](Integer p, const Variant& v) { return sink.SetProp(p, v); });
            }),
            "Invalid value: tcp for option Mode");
  EXPECT_EQ(sink.Props, (std::vector<String>{"1003=", "4=15", "1027=0"}));

  TStringList source;
  source.Add("PostgreSQL.ConnectionTimeout=7");
  // The name matches without case and gives the native value from the source, 7 here; a missing
  // line gives the default, False, and an unknown option an empty Variant.
  EXPECT_EQ(list.GetValueByName(source, "connectiontimeout").AsInteger(), 7);
  EXPECT_EQ(list.GetValueByName(source, "UseUnicode").AsBoolean(), false);
  EXPECT_TRUE(list.GetValueByName(source, "Nothing").IsEmpty());
}

TEST_F(ZovProviderTest, SetObjectPropsChoosesTheListByObjectAndSkipsOthers) {
  TObjectPtr<test::TTestDAConnection> connection(NewObject<test::TTestDAConnection>(nullptr));
  TStringList options;
  options.Add("PostgreSQL.Database=db1");
  // The recording connection shares the test connection's trace and script, so what it receives
  // shows up in connection->Trace.
  std::unique_ptr<test::TRecordingIConnection> iconnection(
      new test::TRecordingIConnection(connection->Trace, connection->Script));
  // The list is chosen by the object's kind; only Database, code 24, targets this class, giving
  // the single entry "prop 24=db1".
  Provider->SetObjectProps(iconnection.get(), options);
  EXPECT_EQ(*connection->Trace, (test::TTrace{"prop 24=db1"}));

  // A provider transaction takes no options.
  test::TRecordingITransaction transaction;
  // Neither the transaction nor an unrelated object receives anything.
  Provider->SetObjectProps(&transaction, options);
  TPropSink other;
  Provider->SetObjectProps(&other, options);
  EXPECT_TRUE(other.Props.empty());
}

TEST_F(ZovProviderTest, ComponentOptionsListByComponentKind) {
  TObjectPtr<test::TTestDAConnection> connection(NewObject<test::TTestDAConnection>(nullptr));
  TObjectPtr<test::TTestTransaction> transaction(NewObject<test::TTestTransaction>(nullptr));
  TComponent plain(nullptr);
  // Connections get the connection list and transactions the transaction list, the same pointers
  // the provider returns directly; other components get null.
  EXPECT_EQ(Provider->GetComponentOptionsList(connection.get()), Provider->GetConnectionOptions());
  EXPECT_EQ(Provider->GetComponentOptionsList(transaction.get()), Provider->GetTransactionOptions());
  EXPECT_EQ(Provider->GetComponentOptionsList(&plain), nullptr);
  // Without a list for the component no option is found, so this raises; for a connection an alias
  // returns its canonical name.
  EXPECT_EQ(RaisedMessage([&] { Provider->ValidateOption(&plain, "PostgreSQL", "Charset"); }),
            "\"Charset\" is not a valid option name for PostgreSQL ZovProvider");
  EXPECT_EQ(Provider->ValidateOption(connection.get(), "PostgreSQL", "OLDCHARSET"), "Charset");
}

// A connection with its options holder, its provider chosen by the test.
class SpecificOptionsTest : public ZovProviderTest {
 protected:
  void SetUp() override {
    ZovProviderTest::SetUp();
    // The callback reads Chosen on every call, not at construction, so assigning Chosen afterwards
    // still counts and a test can later clear it.
    Holder = std::make_unique<TZovConnectionSpecificOptions>(Connection.get(), [this] { return Chosen; });
    Chosen = Provider;
  }
  TSpecificOptionsList& List() { return Holder->Values(); }

  // Declared before Holder, so it is destroyed after the holder that keeps its pointer.
  TObjectPtr<test::TTestDAConnection> Connection{NewObject<test::TTestDAConnection>(nullptr)};
  TZovProvider* Chosen = nullptr;
  std::unique_ptr<TZovConnectionSpecificOptions> Holder;
};

TEST_F(SpecificOptionsTest, ValuesStoreTheNormalFormAndReadByAnyName) {
  // Validates, then stores "Provider.Option=value" with the canonical option name, keeping the
  // value text exactly as given.
  List().SetValue("UseUnicode", "true");
  // The provider's name is stored in its own spelling, whatever the case given.
  List().SetValue("postgresql.ConnectionTimeout", " 30 ");
  // An alias is stored under its target's name, so this becomes "PostgreSQL.Charset=utf8".
  List().SetValue("OldCharset", "utf8");
  EXPECT_EQ(List().Text(),
            "PostgreSQL.UseUnicode=true\r\nPostgreSQL.ConnectionTimeout= 30 \r\nPostgreSQL.Charset=utf8\r\n");
  // Reads accept the bare name, a prefixed name in any case, or an alias; a valid option with no
  // line gives an empty string.
  for (const char* name : {"UseUnicode", "PostgreSQL.UseUnicode", "postgresql.useunicode"})
    EXPECT_EQ(List().GetValue(name), "true") << name;
  EXPECT_EQ(List().GetValue("OldCharset"), "utf8");
  EXPECT_EQ(List().GetValue("Mode"), "");

  // A second assignment replaces the line in place.
  List().SetValue("useunicode", "False");
  // The line is replaced where it stood, in canonical spelling, and the count stays 3.
  EXPECT_EQ(List()[0], "PostgreSQL.UseUnicode=False");
  EXPECT_EQ(List().Count(), 3);

  // The empty value removes a string option and fails the others.
  List().SetValue("Charset", "");
  // For a string option the empty value deletes its line; for UseUnicode empty text fails
  // validation and both remaining lines stay.
  EXPECT_EQ(List().Count(), 2);
  EXPECT_EQ(RaisedMessage([&] { List().SetValue("UseUnicode", ""); }), "Invalid value:  for option UseUnicode");
  EXPECT_EQ(List().Count(), 2);

  // Import through the provider reads the stored lines.
  TPropSink sink;
  // Stored " 30 " is trimmed on import to 30; options with no line get defaults.
  Provider->GetConnectionOptions()->ImportOptions(List(), &sink,
                                                  [&](Integer p, const Variant& v) { return sink.SetProp(p, v); });
  EXPECT_EQ(sink.Props, (std::vector<String>{"1003=", "4=30", "1027=0", "1005=0", "90=False"}));
}

TEST_F(SpecificOptionsTest, BadLinesRaiseAndLeaveTheListAlone) {
  List().SetValue("Charset", "x");
  // Cleared so the failing calls below start from an unmodified holder.
  Holder->SetIsModified(false);
  struct Case {
    std::function<void()> Call;
    const char* Message;
  };
  // Every path into the list validates: SetValue, Add, Put and Assign, plus GetValue for the
  // prefix. Add of a line without "=" gets an empty option name.
  const Case cases[] = {
      {[&] { List().SetValue("Direct", "True"); }, "\"Direct\" is not a valid option name for PostgreSQL ZovProvider"},
      {[&] { List().SetValue("Oracle.Charset", "x"); },
       "Oracle provider is not registered. You should add the OracleZovProvider unit to the uses clause of any unit "
       "in your project or place the TOracleZovProvider component on the form."},
      {[&] { List().SetValue("Foo.Charset", "x"); }, "Foo is not a valid provider name"},
      {[&] { List().Add("UseUnicode"); }, "\"\" is not a valid option name for PostgreSQL ZovProvider"},
      {[&] { List().Add("ConnectionTimeout=12a"); }, "Invalid value: 12a for option ConnectionTimeout"},
      {[&] { List().Put(0, "Mode=2"); }, "Invalid value: 2 for option Mode"},
      {[&] { List().GetValue("Foo.Charset"); }, "Foo is not a valid provider name"},
      {[&] {
         // Assign clears the list and then adds line by line, so "Charset=y" is stored before
         // "Bad=1" raises.
         TStringList source;
         source.Add("Charset=y");
         source.Add("Bad=1");
         List().Assign(source);
       },
       "\"Bad\" is not a valid option name for PostgreSQL ZovProvider"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    EXPECT_EQ(RaisedMessage(c.Call), c.Message);
  }
  // Assign cleared before it failed; the list holds the lines that passed.
  EXPECT_EQ(List().Text(), "PostgreSQL.Charset=y\r\n");

  // With no provider chosen, any change raises "Provider is not defined", and GetProvider raises
  // EDatabaseError.
  Chosen = nullptr;
  EXPECT_EQ(RaisedMessage([&] { List().SetValue("Charset", "z"); }), "Provider is not defined");
  EXPECT_THROW(List().GetProvider(), EDatabaseError);
}

TEST_F(SpecificOptionsTest, AChangeDisconnectsAndMarksModifiedOnlyWhenValid) {
  // Opened without a login prompt so the connection is live when options change.
  Connection->SetServer("host");
  Connection->SetLoginPrompt(false);
  Connection->Open();
  ASSERT_TRUE(Connection->Connected());
  // A refused value neither disconnects nor marks the holder modified.
  EXPECT_THROW(List().SetValue("Mode", "bad"), Exception);
  EXPECT_TRUE(Connection->Connected());
  EXPECT_FALSE(Holder->IsModified());

  // An accepted change closes the open connection and marks the holder modified.
  List().SetValue("Mode", "tmFast");
  EXPECT_FALSE(Connection->Connected());
  EXPECT_TRUE(Holder->IsModified());
}

TEST_F(SpecificOptionsTest, StoredFormRoundTrips) {
  // A value holding "=" must come back unchanged after writing and reading.
  List().SetValue("Charset", "a=b");
  List().SetValue("UseUnicode", "True");
  TPropertyBag bag;
  {
    // In its own scope so the writer is gone before the reader reads the same bag.
    TWriter writer(bag);
    List().DefineProperties(&writer);
  }
  // A second holder over the same connection reads the stored lines back; its text must equal the
  // original.
  auto other = std::make_unique<TZovConnectionSpecificOptions>(Connection.get(), [this] { return Chosen; });
  TReader reader(bag);
  other->Values().DefineProperties(&reader);
  EXPECT_EQ(other->Values().Text(), List().Text());

  // An empty list writes no "Strings" property, while the filled one did.
  TSpecificOptionsList empty(Connection.get(), [this] { return Chosen; });
  TPropertyBag none;
  TWriter writer(none);
  empty.DefineProperties(&writer);
  EXPECT_FALSE(none.Contains("Strings"));
  EXPECT_TRUE(bag.Contains("Strings"));
}

// Two threads asking a new provider for its list at once get one list.
TEST(ZovProviderOptionsThreads, ListIsMadeOnceWhenFirstAskedOnTwoThreads) {
  // Repeated rounds raise the chance that both threads reach the first request together; each
  // round uses a fresh provider whose list is not yet built.
  for (int round = 0; round < 20; ++round) {
    TTestZovProvider provider(nullptr);
    ConnectionListFills = 0;
    // Both threads spin on this flag so their calls start as close together as possible.
    std::atomic<bool> go{false};
    TOptionsList* seen[2] = {};
    std::thread a([&] {
      while (!go) std::this_thread::yield();
      seen[0] = provider.GetConnectionOptions();
    });
    std::thread b([&] {
      while (!go) std::this_thread::yield();
      seen[1] = provider.GetConnectionOptions();
    });
    go = true;
    a.join();
    b.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    // The counter was reset this round, so 1 means the fill ran once for this provider.
    EXPECT_EQ(ConnectionListFills.load(), 1);
  }
}

}  // namespace
}  // namespace varnoth
