// The MySQL provider component: its registration, class getters,
// capability answers and option tables, without a server.
#include <gtest/gtest.h>

#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyDataTypeMapZov.h"
#include "mysqldriver/MyParserZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "mysql/MyScriptProcessorZov.h"
#include "mysql/MySQLZovProvider.h"
#include "mysqldriver/MySQLGeneratorZov.h"
#include "mysql/MySQLZovProviderFormatter.h"
#include "tests/mysql/MyDataSetFixture.h"
#include "provider/CRProps.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth {
namespace {

using test::RaisedMessage;

// The registry is looked up by "mysql"; the registration test shows "MYSQL" finds the same object.
TMySQLZovProvider& MySQLProvider() {
  TZovProvider* provider = ZovProviders()->GetProvider("mysql");
  EXPECT_NE(dynamic_cast<TMySQLZovProvider*>(provider), nullptr);
  return static_cast<TMySQLZovProvider&>(*provider);
}

// Each option's default as a "MySQL.Name=value" line, joined with CRLF by Text().
String ExportDefaults(TOptionsList* list) {
  TStringList lines;
  list->ExportDefOptions(lines);
  return lines.Text();
}

// What an import pushes into one object, as "code=value".
std::vector<String> Imported(TOptionsList* list, TObject* object, const TStrings& source) {
  // The callback records each property code and value in call order and returns true, so an empty
  // source shows which options the import pushes to this object, each with its default.
  std::vector<String> props;
  list->ImportOptions(source, object, [&](Integer p, const Variant& v) {
    props.push_back(std::to_string(p) + "=" + VarToStr(v));
    return true;
  });
  return props;
}

TEST(MySQLZovProvider, RegisteredAtStartUpAsTheOnlyProvider) {
  TMySQLZovProvider& provider = MySQLProvider();
  EXPECT_EQ(provider.GetProviderName(), "MySQL");
  EXPECT_EQ(ZovProviders()->GetProvider("MYSQL"), &provider);
  TStringList names;
  ZovProviders()->GetProviderNames(names);
  // The joined names are exactly one line, so no other provider is registered.
  EXPECT_EQ(names.Text(), "MySQL\r\n");
  // The formatter's tables are filled with it.
  EXPECT_NE(MyFunctions(), nullptr);
  EXPECT_NE(MyMacros(), nullptr);
}

TEST(MySQLZovProvider, CapabilitiesAndClassGetters) {
  TMySQLZovProvider& p = MySQLProvider();
  EXPECT_TRUE(p.IsServerSupported());
  EXPECT_TRUE(p.IsDatabaseSupported());
  EXPECT_TRUE(p.IsPortSupported());
  EXPECT_FALSE(p.IsDataSetNeedTransaction());
  EXPECT_TRUE(p.IsInOutParamSupported());
  EXPECT_TRUE(p.IsPoolingSupported());
  EXPECT_FALSE(p.NeedRecreateProcCall() || p.NeedComplexUpdateFieldDefList() || p.NeedNativeParseSQL());

  // The getter returns a factory; typeid checks the exact class, so a subclass would fail.
  TObjectPtr<TCRConnection> connection(p.GetConnectionClass()());
  const auto& connectionObject = *connection;
  EXPECT_EQ(typeid(connectionObject), typeid(TMySQLConnection));
  std::unique_ptr<TSQLParser> parser(p.GetParserClass()("SELECT 1"));
  EXPECT_NE(dynamic_cast<TMyZovParser*>(parser.get()), nullptr);
  std::unique_ptr<TZovSqlFormatter> formatter(p.GetSqlFormatterClass()());
  EXPECT_NE(dynamic_cast<TMySqlFormatter*>(formatter.get()), nullptr);
  // The converter manager getter returns the very object MyConverterManager gives, compared by
  // address.
  EXPECT_EQ(&p.GetConverterManagerClass()(), static_cast<TConverterManager*>(MyConverterManager()));
  std::unique_ptr<TCRAlerter> alerter(p.GetAlerterClass()());
  EXPECT_NE(dynamic_cast<TCRDummyAlerter*>(alerter.get()), nullptr);
  std::unique_ptr<TConnectDialogService> dialog(p.GetConnectDialogServiceClass()());
  EXPECT_NE(dynamic_cast<TMyConnectDialogService*>(dialog.get()), nullptr);
}

TEST(MySQLZovProvider, OptionListsHaveTheirCountsNamesCodesAndDefaults) {
  TMySQLZovProvider& p = MySQLProvider();
  // The 22 connection options match the 22 exported lines and the 22 connection codes checked
  // below.
  EXPECT_EQ(p.GetConnectionOptions()->Count(), 22);
  EXPECT_EQ(p.GetSQLOptions()->Count(), 1);
  EXPECT_EQ(p.GetDataSetOptions()->Count(), 8);
  EXPECT_EQ(p.GetScriptOptions()->Count(), 0);
  EXPECT_EQ(p.GetLoaderOptions()->Count(), 5);
  EXPECT_EQ(p.GetDumpOptions()->Count(), 9);
  EXPECT_EQ(p.GetAlerterOptions()->Count(), 0);
  EXPECT_EQ(p.GetTransactionOptions()->Count(), 0);
  // Two calls give the same pointer, so the list is kept rather than rebuilt on each call.
  EXPECT_EQ(p.GetConnectionOptions(), p.GetConnectionOptions());

  // The expected lines run in case-insensitive alphabetical order, booleans as False/True and
  // enumerations by identifier such as ivIPv4 and mpDefault.
  EXPECT_EQ(ExportDefaults(p.GetConnectionOptions()),
            "MySQL.Charset=\r\nMySQL.Compress=False\r\nMySQL.ConnectionTimeout=15\r\nMySQL.Embedded=False\r\n"
            "MySQL.EmbeddedParams=\r\nMySQL.HttpPassword=\r\nMySQL.HttpUrl=\r\nMySQL.HttpUsername=\r\n"
            "MySQL.Interactive=False\r\nMySQL.IPVersion=ivIPv4\r\nMySQL.NullForZeroVantorDate=False\r\n"
            "MySQL.OptimizedBigint=False\r\nMySQL.Protocol=mpDefault\r\nMySQL.ProxyHostname=\r\n"
            "MySQL.ProxyPassword=\r\nMySQL.ProxyPort=0\r\nMySQL.ProxyUsername=\r\nMySQL.SSLCACert=\r\n"
            "MySQL.SSLCert=\r\nMySQL.SSLChipherList=\r\nMySQL.SSLKey=\r\nMySQL.UseUnicode=False\r\n");
  EXPECT_EQ(ExportDefaults(p.GetSQLOptions()), "MySQL.CommandTimeout=0\r\n");
  EXPECT_EQ(ExportDefaults(p.GetDataSetOptions()),
            "MySQL.BinaryAsString=True\r\nMySQL.CheckRowVersion=False\r\nMySQL.CommandTimeout=0\r\n"
            "MySQL.CreateConnection=True\r\nMySQL.EnableBoolean=True\r\nMySQL.FetchAll=True\r\n"
            "MySQL.FieldsAsString=False\r\nMySQL.NullForZeroDate=True\r\n");
  EXPECT_EQ(ExportDefaults(p.GetLoaderOptions()),
            "MySQL.Delayed=False\r\nMySQL.DuplicateKeys=dkNone\r\nMySQL.LockTable=False\r\n"
            "MySQL.QuoteNames=False\r\nMySQL.RowsPerQuery=0\r\n");
  EXPECT_EQ(ExportDefaults(p.GetDumpOptions()),
            "MySQL.AddLock=False\r\nMySQL.BackupTables=False\r\nMySQL.BackupViews=False\r\n"
            "MySQL.CommitBatchSize=0\r\nMySQL.DisableKeys=False\r\nMySQL.HexBlob=False\r\n"
            "MySQL.InsertType=itInsert\r\nMySQL.UseDelayedIns=False\r\nMySQL.UseExtSyntax=True\r\n");

  // Each option name must carry this property code; CommandTimeout has 89 in both the SQL and the
  // dataset lists.
  struct Code {
    TOptionsList* List;
    const char* Name;
    Integer Code;
  };
  for (const Code& c : {
           Code{p.GetConnectionOptions(), "ConnectionTimeout", 4},  Code{p.GetConnectionOptions(), "Charset", 1003},
           Code{p.GetConnectionOptions(), "UseUnicode", 90},        Code{p.GetConnectionOptions(), "OptimizedBigint", 1020},
           Code{p.GetConnectionOptions(), "NullForZeroVantorDate", 1028},
           Code{p.GetConnectionOptions(), "Compress", 1002},        Code{p.GetConnectionOptions(), "Protocol", 1005},
           Code{p.GetConnectionOptions(), "Embedded", 1017},        Code{p.GetConnectionOptions(), "EmbeddedParams", 1013},
           Code{p.GetConnectionOptions(), "Interactive", 1029},     Code{p.GetConnectionOptions(), "IPVersion", 80},
           Code{p.GetConnectionOptions(), "SSLChipherList", 64},    Code{p.GetConnectionOptions(), "SSLCACert", 61},
           Code{p.GetConnectionOptions(), "SSLKey", 63},            Code{p.GetConnectionOptions(), "SSLCert", 62},
           Code{p.GetConnectionOptions(), "HttpUrl", 51},           Code{p.GetConnectionOptions(), "HttpUsername", 52},
           Code{p.GetConnectionOptions(), "HttpPassword", 53},      Code{p.GetConnectionOptions(), "ProxyHostname", 54},
           Code{p.GetConnectionOptions(), "ProxyPort", 55},         Code{p.GetConnectionOptions(), "ProxyUsername", 56},
           Code{p.GetConnectionOptions(), "ProxyPassword", 57},     Code{p.GetSQLOptions(), "CommandTimeout", 89},
           Code{p.GetDataSetOptions(), "FetchAll", 12},             Code{p.GetDataSetOptions(), "CommandTimeout", 89},
           Code{p.GetDataSetOptions(), "FieldsAsString", 36},       Code{p.GetDataSetOptions(), "NullForZeroDate", 1001},
           Code{p.GetDataSetOptions(), "CheckRowVersion", 101},     Code{p.GetDataSetOptions(), "EnableBoolean", 1007},
           Code{p.GetDataSetOptions(), "CreateConnection", 1008},   Code{p.GetDataSetOptions(), "BinaryAsString", 1021},
           Code{p.GetLoaderOptions(), "LockTable", 1024},           Code{p.GetLoaderOptions(), "Delayed", 1025},
           Code{p.GetLoaderOptions(), "RowsPerQuery", 1026},        Code{p.GetLoaderOptions(), "DuplicateKeys", 1027},
           Code{p.GetLoaderOptions(), "QuoteNames", 21},            Code{p.GetDumpOptions(), "AddLock", 107},
           Code{p.GetDumpOptions(), "DisableKeys", 108},            Code{p.GetDumpOptions(), "HexBlob", 109},
           Code{p.GetDumpOptions(), "UseExtSyntax", 110},           Code{p.GetDumpOptions(), "UseDelayedIns", 111},
           Code{p.GetDumpOptions(), "CommitBatchSize", 112},        Code{p.GetDumpOptions(), "InsertType", 113},
           Code{p.GetDumpOptions(), "BackupTables", 104},           Code{p.GetDumpOptions(), "BackupViews", 105},
       }) {
    // Names the option in any failure raised inside this iteration.
    SCOPED_TRACE(c.Name);
    TOption* option = c.List->OptionByName(c.Name);
    // A missing option ends the whole test, since ASSERT returns from the test body.
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->OptionName(), c.Name);
    EXPECT_EQ(option->InternalIndex(), c.Code);
  }
}

TEST(MySQLZovProvider, OptionTextsOfTheEnumerations) {
  TMySQLZovProvider& p = MySQLProvider();
  TOption* protocol = p.GetConnectionOptions()->OptionByName("Protocol");
  // Enumeration text matches without regard to case ("MPTCP"), but only as the full identifier:
  // "tcp" and the ordinal "1" are rejected.
  EXPECT_NO_THROW(protocol->Validate("MPTCP"));
  EXPECT_EQ(RaisedMessage([&] { protocol->Validate("tcp"); }), "Invalid value: tcp for option Protocol");
  EXPECT_EQ(RaisedMessage([&] { protocol->Validate("1"); }), "Invalid value: 1 for option Protocol");
  TOption* keys = p.GetLoaderOptions()->OptionByName("DuplicateKeys");
  // dkReplace is third in the value list dkNone, dkIgnore, dkReplace, so its native value is 2.
  EXPECT_EQ(keys->GetAsNative("dkReplace").AsInteger(), 2);
  EXPECT_EQ(RaisedMessage([&] { keys->Validate("_dkReplace"); }), "Invalid value: _dkReplace for option DuplicateKeys");
  TStringList values;
  keys->GetValuesList(values);
  EXPECT_EQ(values.CommaText(), "dkNone,dkIgnore,dkReplace");
  TOption* timeout = p.GetConnectionOptions()->OptionByName("ConnectionTimeout");
  // A large negative number, a trailing letter and 2147483648, one past the 32-bit maximum, are
  // all rejected.
  for (const char* bad : {"-2147483647", "12a", "2147483648"})
    EXPECT_EQ(RaisedMessage([&] { timeout->Validate(bad); }), String("Invalid value: ") + bad + " for option ConnectionTimeout");
  // Surrounding spaces are ignored when the text is converted.
  EXPECT_EQ(timeout->GetAsNative(" 30 ").AsInteger(), 30);
}

TEST(MySQLZovProvider, EachListReachesItsExactClasses) {
  TMySQLZovProvider& p = MySQLProvider();
  TStringList none;
  TObjectPtr<TMySQLConnection> connection(NewObject<TMySQLConnection>());
  // With no source lines the connection still receives one call per option, all 22.
  EXPECT_EQ(Imported(p.GetConnectionOptions(), connection.get(), none).size(), 22u);
  TObjectPtr<TMySQLRecordSet> recordSet(NewObject<TMySQLRecordSet>());
  // The record set gets 7 of the 8 dataset options: CheckRowVersion (101) is not pushed to it, and
  // the calls come in the list's own order, not alphabetically.
  EXPECT_EQ(Imported(p.GetDataSetOptions(), recordSet.get(), none),
            (std::vector<String>{"1021=True", "89=0", "1008=True", "1007=True", "12=True", "36=False", "1001=True"}));
  // No dataset option lists the command; CommandTimeout reaches it through the SQL list.
  EXPECT_TRUE(Imported(p.GetDataSetOptions(), recordSet->GetCommand(), none).empty());
  // The command receives only CommandTimeout, code 89, with its default 0.
  EXPECT_EQ(Imported(p.GetSQLOptions(), recordSet->GetCommand(), none), (std::vector<String>{"89=0"}));
  TMyConnectDialogService dialog;
  // From the 22 connection options the dialog service receives only Embedded, code 1017.
  EXPECT_EQ(Imported(p.GetConnectionOptions(), &dialog, none), (std::vector<String>{"1017=False"}));
}

// A connection subclass records its property codes: the forced check comes
// for any MySQL connection, the options only for the exact class.
class TRecordingMySQLConnection : public TMySQLConnection {
 public:
  // Records each code and value, then lets the base class apply it, so the test sees exactly what
  // SetObjectProps pushed.
  bool SetProp(Integer Prop, const Variant& Value) override {
    Props.push_back(std::to_string(Prop) + "=" + VarToStr(Value));
    return TMySQLConnection::SetProp(Prop, Value);
  }
  std::vector<String> Props;
};

TEST(MySQLZovProvider, SetObjectPropsForcesPrecisionCheckThenImports) {
  TMySQLZovProvider& p = MySQLProvider();
  TStringList options;
  options.Add("MySQL.ConnectionTimeout=33");
  options.Add("MySQL.Protocol=mpSSL");
  // A line without the "MySQL." prefix still applies, as the Charset check below shows.
  options.Add("Charset=latin1");

  TObjectPtr<TRecordingMySQLConnection> derived(NewObject<TRecordingMySQLConnection>());
  p.SetObjectProps(derived.get(), options);
  // A subclass receives only code 1019 set to True; none of the three option lines reach it.
  EXPECT_EQ(derived->Props, (std::vector<String>{"1019=True"}));

  TObjectPtr<TMySQLConnection> connection(NewObject<TMySQLConnection>());
  p.SetObjectProps(connection.get(), options);
  Variant v;
  ASSERT_TRUE(connection->GetProp(prConnectionTimeout, v));
  EXPECT_EQ(v.AsInteger(), 33);
  ASSERT_TRUE(connection->GetProp(prProtocol, v));
  EXPECT_EQ(v.AsInteger(), Integer(mpSSL));
  ASSERT_TRUE(connection->GetProp(prCharset, v));
  EXPECT_EQ(v.AsString(), "latin1");
  // A second push without lines resets every option to its default.
  TStringList none;
  // An empty source puts every option back to its default: timeout 15, protocol mpDefault.
  p.SetObjectProps(connection.get(), none);
  ASSERT_TRUE(connection->GetProp(prConnectionTimeout, v));
  EXPECT_EQ(v.AsInteger(), 15);
  ASSERT_TRUE(connection->GetProp(prProtocol, v));
  EXPECT_EQ(v.AsInteger(), Integer(mpDefault));
}

TEST(MySQLZovProvider, DataSetServiceGetsWritableAutoIncrementThenItsOption) {
  TMySQLZovProvider& p = MySQLProvider();
  TObjectPtr<test::TMyTestDataSet> dataSet(NewObject<test::TMyTestDataSet>(nullptr));
  TCustomMyDataSetService& service = dataSet->Service();
  // Before SetObjectProps the auto-increment field is read-only.
  ASSERT_TRUE(service.AutoIncrementReadOnly());
  TStringList options;
  options.Add("MySQL.CheckRowVersion=True");
  p.SetObjectProps(&service, options);
  // No option names it, yet after SetObjectProps it is writable, and CheckRowVersion has reached
  // the service's generator.
  EXPECT_FALSE(service.AutoIncrementReadOnly());
  EXPECT_TRUE(service.Generator()->CheckRowVersion());
  EXPECT_EQ(p.GetDataSetServiceClass(), DataSetServiceClassOf<TCustomMyDataSetService>());
  // The provider hands out the single shared field type map instance.
  EXPECT_EQ(p.GetFieldTypeMapClass(), TCustomMyFieldTypeMap::Instance());
}

// A MySQL connection's SpecificOptions, as the universal connection keeps them.
TEST(MySQLZovProvider, ConnectionSpecificOptionsAgainstTheMySQLLists) {
  TMySQLZovProvider& p = MySQLProvider();
  TObjectPtr<test::TMyTestConnection> connection(
      NewObject<test::TMyTestConnection>(nullptr, testing::TestDbConfig{}));
  // The holder reaches the provider through the lambda, and the name checks below run against its
  // option lists.
  TZovConnectionSpecificOptions holder(connection.get(), [&p] { return &p; });
  TSpecificOptionsList& list = holder.Values();
  list.SetValue("UseUnicode", "true");
  // A short name is stored with the "MySQL." prefix and the value exactly as given, lowercase
  // "true".
  EXPECT_EQ(list.Text(), "MySQL.UseUnicode=true\r\n");
  // The short name, the prefixed name and an all-lowercase form all find the same entry.
  for (const char* name : {"UseUnicode", "MySQL.UseUnicode", "mysql.useunicode"})
    EXPECT_EQ(list.GetValue(name), "true") << name;
  // An unknown name raises an error that names the provider.
  EXPECT_EQ(RaisedMessage([&] { list.SetValue("Direct", "True"); }),
            "\"Direct\" is not a valid option name for MySQL ZovProvider");
  TObjectPtr<TMySQLConnection> iconnection(NewObject<TMySQLConnection>());
  // The kept list is pushed like any string list, and the text "true" arrives as boolean true.
  p.SetObjectProps(iconnection.get(), list);
  Variant v;
  ASSERT_TRUE(iconnection->GetProp(prUseUnicode, v));
  EXPECT_TRUE(v.AsBoolean());
}

TEST(MySQLZovProvider, ConnectDialogServiceFollowsEmbedded) {
  TMySQLZovProvider& p = MySQLProvider();
  std::unique_ptr<TConnectDialogService> dialog(p.GetConnectDialogServiceClass()());
  TStringList options;
  options.Add("MySQL.Embedded=True");
  p.SetObjectProps(dialog.get(), options);
  // Embedded turns off the server, database and port fields, while the username field stays on.
  EXPECT_FALSE(dialog->ServerEnabled() || dialog->DatabaseEnabled() || dialog->PortEnabled());
  EXPECT_TRUE(dialog->UsernameEnabled());
  TStringList none;
  // An empty push restores Embedded to False, which turns the three fields back on.
  p.SetObjectProps(dialog.get(), none);
  EXPECT_TRUE(dialog->ServerEnabled() && dialog->DatabaseEnabled() && dialog->PortEnabled());
  // The dialog service takes Embedded only; setting any other property, here Charset, fails an
  // assertion.
  EXPECT_THROW(dialog->SetProp(prCharset, String("x")), EAssertionFailed);
}

}  // namespace
}  // namespace varnoth
