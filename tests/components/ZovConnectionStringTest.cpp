// Connection strings of the universal connection: the provider name read
// first and switching the keys that follow, the registry's refusal of an
// unknown provider with the old settings back, the default keys and their
// synonyms, and writing then reading a string again.
#include "components/ZovConnectionString.h"

#include <gtest/gtest.h>

#include <functional>

#include "components/Zov.h"
#include "components/ZovProvider.h"
#include "provider/CRProps.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth {
namespace {

using test::RaisedMessage;

// The connection string as an application sets it.
void Set(TCustomDAConnection& Connection, const String& Text) { Connection.SetConnectString(Text); }

// The keys of the test provider: its own names for server and user.
class TTestProviderStringBuilder : public TCRConnectionStringBuilder {
 public:
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;

 protected:
  void InitParams() override {
    TCRConnectionStringBuilder::InitParams();
    AddParam(ppNormal, "Host", {}, prServer, varString, Variant(""));
    AddParam(ppNormal, "Login", {}, prUsername, varString, Variant(""));
  }
};

// A provider of the registry's names that brings a builder of its own.
class TStringsProvider : public TZovProvider {
 public:
  using TZovProvider::TZovProvider;
  static String ClassGetProviderName() { return "SQLite"; }
  static TConnectionStringBuilderClass ClassGetConnectionStringClass() {
    return TConnectionStringBuilder::ClassOf<TTestProviderStringBuilder>();
  }
  String GetProviderName() const override { return ClassGetProviderName(); }
  TConnectionStringBuilderClass GetConnectionStringClass() const override { return ClassGetConnectionStringClass(); }
  TOptionsList* GetConnectionOptions() override {
    return OnceOptions(FConnectionOnce, FConnectionOptions, [](TOptionsList&) {});
  }
};

struct ZovConnectionString : ::testing::Test {
  TZovConnection* c = NewObject<TZovConnection>(nullptr);
  ZovConnectionString() { ZovProviders()->RegisterProvider(ZovProviderClassOf<TStringsProvider>()); }
  ~ZovConnectionString() override {
    FreeAndNil(c);
    ZovProviders()->UnRegisterProvider(ZovProviderClassOf<TStringsProvider>());
  }
  String State() const {
    return c->ProviderName() + "|" + c->Server() + "|" + c->Username() + "|" + c->Password() + "|" + c->Database() +
           "|" + std::to_string(c->Port());
  }
};

TEST_F(ZovConnectionString, TheProviderNameChoosesTheKeysThatFollow) {
  // Read first wherever it stands, in any letter case, by name or synonym.
  Set(*c, "Host=h1;Login=u1;providername=sqlite");
  EXPECT_EQ(State(), "sqlite|h1|u1|||0");
  EXPECT_TRUE(c->CanGetProvider());
  EXPECT_EQ(RaisedMessage([&] { Set(*c, "Provider Name=SQLite;Data Source=x"); }),
            "Connection parameter name is unknown: Data Source");

  // Without a provider (an empty name is no lookup) the default keys hold.
  Set(*c, "Provider Name=;Data Source=d;User ID=u");
  EXPECT_EQ(State(), "|d|u|||0");
  EXPECT_FALSE(c->CanGetProvider());
  EXPECT_EQ(RaisedMessage([&] { Set(*c, "Host=x"); }), "Connection parameter name is unknown: Host");

  // Setting the property switches the keys too.
  c->SetProviderName("SQLite");
  EXPECT_EQ(c->ConnectString(), "Provider Name=SQLite;Host=d;Login=u");
  c->SetProviderName("");
  EXPECT_EQ(c->ConnectString(), "Data Source=d;User ID=u");
}

TEST_F(ZovConnectionString, AnUnknownProviderIsRefusedAndTheOldSettingsReturn) {
  Set(*c, "Provider Name=SQLite;Host=h1;Login=u1");
  const String before = c->ConnectString();
  struct Case {
    const char* Text;
    const char* Value;
    const char* Reason;
  };
  const Case cases[] = {
      {"Provider Name=Nope;Host=h2", "Nope", "Nope is not a valid provider name"},
      {"ProviderName= Oracle ;Host=h2", "Oracle",
       "Oracle provider is not registered. You should add the OracleZovProvider unit to the uses clause of any "
       "unit in your project or place the TOracleZovProvider component on the form."},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(RaisedMessage([&] { Set(*c, k.Text); }),
              String("Invalid connection parameter value:\r\nProvider Name=") + k.Value + "\r\n" + k.Reason)
        << k.Text;
    EXPECT_EQ(c->ConnectString(), before) << k.Text;
    EXPECT_EQ(State(), "SQLite|h1|u1|||0") << k.Text;
  }
  // So is a port that is no number, under the default keys.
  Set(*c, "Provider Name=;Port=3307");
  const String message = RaisedMessage([&] { Set(*c, "Port=33o7"); });
  EXPECT_EQ(message.rfind("Invalid connection parameter value:\r\nPort=33o7\r\n", 0), 0u) << message;
  EXPECT_EQ(c->Port(), 3307);
}

TEST_F(ZovConnectionString, DefaultKeysAndSynonyms) {
  struct Case {
    const char* Key;
    std::function<String(TZovConnection&)> Read;
  };
  const Case cases[] = {
      {"Data Source", [](TZovConnection& x) { return x.Server(); }},
      {"Server", [](TZovConnection& x) { return x.Server(); }},
      {"User ID", [](TZovConnection& x) { return x.Username(); }},
      {"User", [](TZovConnection& x) { return x.Username(); }},
      {"UID", [](TZovConnection& x) { return x.Username(); }},
      {"User Name", [](TZovConnection& x) { return x.Username(); }},
      {"username", [](TZovConnection& x) { return x.Username(); }},
      {"Password", [](TZovConnection& x) { return x.Password(); }},
      {"PWD", [](TZovConnection& x) { return x.Password(); }},
      {"Database", [](TZovConnection& x) { return x.Database(); }},
      {"Port", [](TZovConnection& x) { return std::to_string(x.Port()); }},
  };
  for (const Case& k : cases) {
    Set(*c, "");
    Set(*c, String(k.Key) + "=4711");
    EXPECT_EQ(k.Read(*c), "4711") << k.Key;
  }
  // The pooling keys every connection has come along.
  Set(*c, "Pooling=True;Max Pool Size=7");
  EXPECT_TRUE(c->Pooling());
}

TEST_F(ZovConnectionString, WrittenStringsReadBackTheSame) {
  const char* texts[] = {
      "Data Source=db.example;User ID=app;Password=\"p;w=d\";Database=shop;Port=3307",
      "Provider Name=SQLite;Host=h;Login=\"a b\"",
  };
  for (const char* text : texts) {
    Set(*c, text);
    const String written = c->ConnectString();
    const String state = State();
    TZovConnection* other = NewObject<TZovConnection>(nullptr);
    Set(*other, written);
    EXPECT_EQ(other->ConnectString(), written) << text;
    std::swap(c, other);
    EXPECT_EQ(State(), state) << text;
    std::swap(c, other);
    FreeAndNil(other);
  }
  Set(*c, texts[1]);
  EXPECT_EQ(c->ConnectString().rfind("Provider Name=SQLite;", 0), 0u) << "the provider comes first";
}

}  // namespace
}  // namespace varnoth
