// The MySQL connection-string keys: every name and synonym in any letter case
// reaching its property code, what is written back, refused values, a full
// string connecting to the private server; and the server enumerator over a
// fake network.
#include "mysqldriver/MyConnectionStringZov.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "components/Zov.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "mysqldriver/MyServerEnumeratorZov.h"
#include "platform/SysUtils.h"
#include "provider/CRProps.h"
#include "tests/mysql/MySqlFixture.h"
#include "tests/provider/FakeNetwork.h"
#include "tests/support/RaisedMessage.h"
#include "tests/support/TestDb.h"

namespace varnoth {
namespace {

using test::RaisedMessage;

// A connection's settings by property code behind a MySQL builder.
struct TSettings {
  // Values starts empty, so each code reads as Null until the builder writes it; the builder reads
  // through the first lambda and writes through the second.
  std::map<Integer, Variant> Values;
  // Both lambdas capture this, so a TSettings is used where it was made: a moved instance would
  // leave its builder reading and writing the old map.
  std::unique_ptr<TConnectionStringBuilder> Builder{TConnectionStringBuilder::Create<TMyConnectionStringBuilder>(
      [this](Integer Code) {
        auto it = Values.find(Code);
        return it == Values.end() ? Null() : it->second;
      },
      [this](Integer Code, const Variant& Value) { Values[Code] = Value; })};
};

struct TKeyCase {
  // The test below checks that the parameter's name is Names[0] and that the rest, in the same
  // order, are its supported names.
  std::vector<const char*> Names;  // the key's name first, then its synonyms
  Integer Code;
  const char* Text;  // a value as written
  Variant Value;     // what reaches the connection
  Variant Default;
};

// Both tables, in their order.
const std::vector<TKeyCase>& KeyCases() {
  static const std::vector<TKeyCase> cases = {
      {{"User ID", "User", "UID", "User Name", "UserName"}, prUsername, "ann", Variant("ann"), Variant("")},
      {{"Password", "PWD"}, prPassword, "\"p;w\"", Variant("p;w"), Variant("")},
      {{"Connection Timeout", "ConnectionTimeout", "Connect Timeout", "ConnectTimeout"},
       prConnectionTimeout, "7", Variant(7), Variant(15)},
      {{"Use Unicode", "UseUnicode"}, prUseUnicode, "true", Variant(true), Variant(false)},
      {{"Character Set", "CharacterSet", "Charset"}, prCharset, "latin1", Variant("latin1"), Variant("")},
      {{"Data Source", "Host", "Server"}, prServer, "db1", Variant("db1"), Variant("")},
      {{"Database"}, prDatabase, "Sales", Variant("Sales"), Variant("")},
      {{"Port"}, prPort, "3307", Variant(3307), Variant(0)},
      {{"Compress"}, prCompress, "True", Variant(true), Variant(false)},
      {{"Protocol"}, prProtocol, "mpSSL", Variant(Integer(mpSSL)), Variant(Integer(mpDefault))},
      {{"Embedded"}, prEmbedded, "True", Variant(true), Variant(false)},
      {{"IP Version", "IPVersion"}, prIPVersion, "ivIPBoth", Variant(Integer(ivIPBoth)), Variant(Integer(ivIPv4))},
      {{"Interactive"}, prInteractive, "True", Variant(true), Variant(false)},
      {{"SSL CA Cert", "SSL CACert"}, prSSLCA, "ca.pem", Variant("ca.pem"), Variant("")},
      {{"SSL Cert"}, prSSLCert, "c.pem", Variant("c.pem"), Variant("")},
      {{"SSL Key"}, prSSLKey, "k.pem", Variant("k.pem"), Variant("")},
      {{"SSL Cipher List", "SSL Cipher", "SSL Chipher List", "SSL CipherList", "SSL ChipherList"},
       prSSLCipher, "AES256", Variant("AES256"), Variant("")},
      {{"Http Url"}, prHttpUrl, "http://h/t.php", Variant("http://h/t.php"), Variant("")},
      {{"Http User Name", "Http Username"}, prHttpUsername, "hu", Variant("hu"), Variant("")},
      {{"Http Password"}, prHttpPassword, "hp", Variant("hp"), Variant("")},
      {{"Proxy Host Name", "Proxy Hostname"}, prProxyHostname, "px", Variant("px"), Variant("")},
      {{"Proxy Port"}, prProxyPort, "8080", Variant(8080), Variant(0)},
      {{"Proxy User Name", "Proxy Username"}, prProxyUsername, "pu", Variant("pu"), Variant("")},
      {{"Proxy Password"}, prProxyPassword, "pp", Variant("pp"), Variant("")},
  };
  // The order of this table is the order the builder lists its parameters and writes them back, as
  // checked by the two tests below.
  return cases;
}

String MixedCase(const String& S) {
  String out = S;
  // Even positions go to upper case and odd ones to lower case, so "Port" becomes "PoRt": P, o, R,
  // t.
  for (size_t i = 0; i < out.size(); ++i) out[i] = char(i % 2 ? std::tolower(out[i]) : std::toupper(out[i]));
  return out;
}

TEST(MyConnectionString, EveryNameAndSynonymInAnyCaseReachesItsCode) {
  for (const TKeyCase& k : KeyCases())
    for (const char* name : k.Names)
      for (const String& written : {String(name), LowerCase(name), UpperCase(name), MixedCase(name)}) {
        TSettings s;
        // Only one key is given, so every other code is set to its default and only k.Code can
        // carry k.Value.
        s.Builder->SetConnectionString(written + "=" + k.Text);
        // operator[] inserts an empty Variant for a code that was never written, so a key that
        // reached no code fails here rather than crashing.
        EXPECT_TRUE(VarSameValue(s.Values[k.Code], k.Value)) << written << " -> " << VarToStr(s.Values[k.Code]);
      }
}

TEST(MyConnectionString, TheKeysFollowThePoolKeysWithNormalPriorityAndTheirDefaults) {
  TSettings s;
  const std::vector<TConnectionStringParam*> params = s.Builder->GetFullParamList();
  const std::vector<TKeyCase>& cases = KeyCases();
  // Seven parameters come before the MySQL ones, the first of them "Login Prompt"; the table's
  // entries follow from index 7 on.
  ASSERT_EQ(params.size(), 7 + cases.size());
  EXPECT_EQ(params[0]->Name(), "Login Prompt");
  for (size_t i = 0; i < cases.size(); ++i) {
    // Offset 7 skips those leading parameters, so cases[i] lines up with params[7 + i].
    const TConnectionStringParam& p = *params[7 + i];
    SCOPED_TRACE(p.Name());
    EXPECT_EQ(p.Name(), cases[i].Names[0]);
    // The synonyms are all names but the first, kept in table order.
    EXPECT_EQ(p.SupportedNames(), std::vector<String>(cases[i].Names.begin() + 1, cases[i].Names.end()));
    EXPECT_EQ(p.Code(), cases[i].Code);
    EXPECT_EQ(p.Priority(), ppNormal);
    EXPECT_TRUE(VarSameValue(p.DefaultValue(), cases[i].Default));
  }
  // A string that leaves a key out puts it at its default: a timeout of 15.
  s.Builder->SetConnectionString("Port=1;Connect Timeout=3;Protocol=mpTCP");
  // Setting "" after a string that moved Port, Connect Timeout and Protocol off their defaults
  // shows that every key is reset, not only those named.
  s.Builder->SetConnectionString("");
  for (const TKeyCase& k : cases) EXPECT_TRUE(VarSameValue(s.Values[k.Code], k.Default)) << k.Names[0];
}

TEST(MyConnectionString, OnlyValuesOffTheirDefaultsAreWrittenInTableOrder) {
  TSettings s;
  s.Builder->SetConnectionString("");
  // With every key at its default nothing is written back, not even a separator.
  EXPECT_EQ(s.Builder->GetConnectionString(), "");
  s.Builder->SetConnectionString(
      "ssl chipherlist=AES;Protocol=mpssl;Host=h;PWD=x;Connect Timeout=15;Port=3306;IPVersion=ivIPv4;UseUnicode=1");
  EXPECT_EQ(s.Values[prSSLCipher].AsString(), "AES");
  // Each key is written under its own name, not the synonym used, and in table order: Password,
  // Use Unicode, Data Source, Port, Protocol, SSL Cipher List.
  EXPECT_EQ(s.Builder->GetConnectionString(),
            "Password=x;Use Unicode=True;Data Source=h;Port=3306;Protocol=mpSSL;SSL Cipher List=AES");
}

TEST(MyConnectionString, RefusedValuesGiveTheBuildersMessagesAndKeepTheOldSettings) {
  struct TCase {
    const char* Text;
    const char* Message;
  };
  const TCase cases[] = {
      {"Port=3306x", "Invalid connection parameter value:\r\nPort=3306x\r\n"},
      {"Compress=maybe", "Invalid connection parameter value:\r\nCompress=maybe\r\n"},
      {"Data Source=a;Host=b;Data Source=c", "Connection parameter cannot be added twice: Data Source"},
      {"Chipher=AES", "Connection parameter name is unknown: Chipher"},
  };
  for (const TCase& c : cases) {
    TSettings s;
    // The earlier settings that a refused string must leave untouched.
    s.Builder->SetConnectionString("Port=1;Compress=True");
    const String raised = RaisedMessage([&] { s.Builder->SetConnectionString(c.Text); });
    // Only the start is compared, because the raised text may continue past the builder's message.
    EXPECT_EQ(raised.substr(0, std::strlen(c.Message)), c.Message) << c.Text << ": " << raised;
    EXPECT_EQ(s.Builder->GetConnectionString(), "Port=1;Compress=True") << c.Text;
  }
}

// ---- through the universal connection --------------------------------------------------------

TEST(MyConnectionString, AnUnknownEnumerationValueIsAnInvalidValue) {
  TObjectPtr<TZovConnection> c(NewObject<TZovConnection>(nullptr));
  c->SetConnectString("Provider Name=MySQL;Protocol=mpTCP");
  // A value that is not one of the enumeration's names is refused, whether it is a made-up name or
  // a bare number.
  for (const char* text : {"Provider Name=MySQL;Protocol=mpBogus", "Provider Name=MySQL;IP Version=4"}) {
    const String raised = RaisedMessage([&] { c->SetConnectString(text); });
    EXPECT_EQ(raised.rfind("Invalid connection parameter value:\r\n", 0), 0u) << raised;
    // The value set before the refused string is still there.
    EXPECT_EQ(c->SpecificOptions().GetValue("Protocol"), "mpTCP") << text;
  }
}

TEST(MyConnectionString, AFullStringConnectsToTheServer) {
  VARNOTH_REQUIRE_DB(db);
  TObjectPtr<TZovConnection> c(NewObject<TZovConnection>(nullptr));
  c->SetLoginPrompt(false);
  // The password is quoted so that a semicolon inside it does not end the value.
  c->SetConnectString("Provider Name=MySQL;Server=" + db.host + ";Port=" + std::to_string(db.port) +
                      ";UID=" + db.user + ";PWD=\"" + db.password + "\";Database=" + db.database +
                      ";Character Set=utf8mb4;Use Unicode=True;Connect Timeout=5");
  EXPECT_EQ(c->Server(), db.host);
  // The value given as Connect Timeout is read back under another of its synonyms.
  EXPECT_EQ(c->SpecificOptions().GetValue("ConnectionTimeout"), "5");
  c->Connect();
  auto& session = static_cast<TMySQLConnection&>(*c->IConnection());
  const test::TTextRow row =
      test::RawQuery(session, std::string("SELECT DATABASE(), CURRENT_USER(), @@character_set_client")).at(0);
  EXPECT_EQ(row.at(0).value_or(""), db.database);
  // CURRENT_USER() returns user@host, so only the user part and the @ are compared.
  EXPECT_EQ(row.at(1).value_or("").rfind(db.user + "@", 0), 0u);
  EXPECT_EQ(row.at(2).value_or(""), "utf8mb4");
  // Written back: the MySQL keys after the universal ones, defaults left out.
  const String written = c->ConnectString();
  EXPECT_NE(written.find("Provider Name=MySQL"), String::npos) << written;
  // The three keys appear in table order, not in the order the string gave them.
  EXPECT_NE(written.find("Connection Timeout=5;Use Unicode=True;Character Set=utf8mb4"), String::npos) << written;
  c->Disconnect();
}

// ---- the server enumerator -----------------------------------------------------------------

// This platform has no host enumeration or service manager of its own.
TEST(MyServerEnumerator, WithoutTheSystemsEntryPointsTheListFails) {
  // Replaces the entry points with ones that are not linked, so the list cannot be gathered.
  SetNetManagerEntryPoints(UnlinkedNetManagerEntryPoints());
  TMyServerEnumerator enumerator;
  TStringList list;
  EXPECT_NE(RaisedMessage([&] { enumerator.GetServerList(list); }).find("is not linked"), String::npos);
}

TEST(MyServerEnumerator, ListsTheHostsRunningAMySQLService) {
  test::FakeNetwork net;
  net.hosts = {"ws1", "WS2", "ws3"};
  // The services given here are name, display name and a state number, per host.
  net.services["ws1"] = {{"W3SVC", "Web", 4}, {"MySQL80", "MySQL Server 8.0", 4}};
  net.services["WS2"] = {{"Spooler", "Print Spooler", 4}};
  // A host whose service display name contains mysql is listed even though its state differs from
  // ws1's.
  net.services["ws3"] = {{"db", "mysql (stopped)", 1}};
  net.services[""] = {{"Spooler", "Print Spooler", 4}};
  SetNetManagerEntryPoints(net.Table());
  TMyServerEnumerator enumerator;
  TStringList list;
  // The stale entry is gone after the scan, so the list is replaced rather than added to.
  list.Add("stale");
  enumerator.GetServerList(list);
  std::vector<String> hosts;
  for (Integer i = 0; i < list.Count(); ++i) hosts.push_back(list.Get(i));
  EXPECT_EQ(hosts, (std::vector<String>{"ws1", "ws3"}));
  // One scan reads every host.
  EXPECT_EQ(net.netServerEnumCalls, 1);
  // Within two minutes the scan is reused.
  enumerator.GetServerList(list);
  EXPECT_EQ(net.netServerEnumCalls, 1);
  // Still two entries: the reused scan also replaces the list's contents.
  EXPECT_EQ(list.Count(), 2);
  // The base's property handling is kept: no code is known.
  Variant v;
  EXPECT_THROW(enumerator.GetProp(prServer, v), EAssertionFailed);
  // Restores the unlinked entry points so that later tests do not see the fake network.
  SetNetManagerEntryPoints(UnlinkedNetManagerEntryPoints());
}

}  // namespace
}  // namespace varnoth
