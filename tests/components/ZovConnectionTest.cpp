// The universal connection over a recording provider registered under a
// name of the registry, and its error wrapper.
#include "components/Zov.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>

#include "components/ZovProvider.h"
#include "components/ZovProviderFormatter.h"
#include "provider/CRAccess.h"
#include "provider/CRConnectionPool.h"
#include "provider/CRProps.h"
#include "support/TestConnection.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth {
namespace {

using test::ETestDBError;

// A provider error whose two answers the test chooses.
class EAnsweringError : public EDAError {
 public:
  // A database error whose IsFatalError and IsKeyViolation return the two flags given here, so a
  // test can drive each answer on its own.
  EAnsweringError(Integer Code, String Msg, bool Fatal, bool KeyViolation)
      : EDAError(Code, std::move(Msg)), FFatal(Fatal), FKey(KeyViolation) {}
  bool IsFatalError() const override { return FFatal; }
  bool IsKeyViolation() const override { return FKey; }

 private:
  bool FFatal, FKey;
};

// What HandleInternalError raises for what was being handled.
std::exception_ptr Handled(const std::function<void()>& Raise) {
  // The inner catch calls HandleInternalError while the error is being handled. Whatever that
  // throws, wrapped or not, is captured by the outer catch. The result is null only when nothing
  // escapes.
  try {
    try {
      Raise();
    } catch (...) {
      HandleInternalError();
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(EZovError, CopiesAndAnswersAsItsInnerError) {
  TComponent owner(nullptr);
  struct TCase {
    const char* What;
    bool Fatal, KeyViolation;
  };
  // All four combinations of the two flags are used, so a wrapper that forwarded only one answer,
  // or swapped them, would fail.
  const TCase cases[] = {{"plain", false, false}, {"fatal", true, false}, {"key", false, true}, {"both", true, true}};
  for (const TCase& k : cases) {
    std::exception_ptr raised = Handled([&] {
      EAnsweringError inner(1062, "Duplicate entry", k.Fatal, k.KeyViolation);
      inner.SetComponent(&owner);
      // inner is thrown by value, so the local object is gone once the lambda leaves. The wrapper
      // only ever sees the thrown copy.
      throw inner;
    });
    // The wrapper is copied as a thrown object is; the inner stays alive with every copy.
    std::unique_ptr<EZovError> copy;
    try {
      std::rethrow_exception(raised);
    } catch (const EZovError& E) {
      // The copy is made from the caught wrapper. Setting raised to null below then releases the
      // thrown object, so every later check runs on the copy alone.
      copy = std::make_unique<EZovError>(E);
    } catch (...) {
      FAIL() << k.What << ": not an EZovError";
    }
    raised = nullptr;
    // The message, code and component all come from the inner error.
    EXPECT_EQ(copy->Message(), "Duplicate entry") << k.What;
    EXPECT_EQ(copy->ErrorCode(), 1062) << k.What;
    EXPECT_EQ(copy->Component(), &owner) << k.What;
    EXPECT_EQ(copy->IsFatalError(), k.Fatal) << k.What;
    EXPECT_EQ(copy->IsKeyViolation(), k.KeyViolation) << k.What;
    ASSERT_NE(copy->InnerError(), nullptr) << k.What;
    // EAnsweringError declares no ClassName of its own, so the inner error answers with the name
    // of its base.
    EXPECT_STREQ(copy->InnerError()->ClassName(), "EDAError") << k.What;
  }
}

TEST(EZovError, HandleInternalErrorWrapsOnlyDatabaseErrors) {
  // An EZovError is wrapped again: the new one answers through it.
  std::exception_ptr twice = Handled([] {
    try {
      throw ETestDBError(2013, "Lost connection", true);
    } catch (...) {
      HandleInternalError();
    }
  });
  try {
    std::rethrow_exception(twice);
  } catch (const EZovError& E) {
    EXPECT_TRUE(E.IsFatalError());
    EXPECT_EQ(E.ErrorCode(), 2013);
    EXPECT_NE(dynamic_cast<const EZovError*>(E.InnerError()), nullptr);
  }
  // A failover request and other exceptions pass unchanged.
  std::exception_ptr failover = Handled([] { throw EFailOver(clOpen); });
  EXPECT_THROW(std::rethrow_exception(failover), EFailOver);
  std::exception_ptr plain = Handled([] { throw Exception("plain"); });
  try {
    std::rethrow_exception(plain);
  } catch (const EDAError&) {
    ADD_FAILURE() << "a plain exception became a database error";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "plain");
  }
  // A wrapper with no inner error answers false to both questions.
  EXPECT_FALSE(EZovError(nullptr).IsFatalError());
  EXPECT_FALSE(EZovError(nullptr).IsKeyViolation());
}

TEST(ZovConnectionErrors, HandlersSeeTheUniversalClassAndTheErrorSurvives) {
  TObjectPtr<TZovConnection> connection(NewObject<TZovConnection>(nullptr));
  bool sawWrapper = false, fatalAnswer = false;
  connection->SetOnError([&](TObject*, EDAError& E, bool&) {
    auto* wrapper = dynamic_cast<EZovError*>(&E);
    sawWrapper = wrapper != nullptr;
    fatalAnswer = E.IsFatalError();
  });
  ETestDBError error(1146, "Table doesn't exist", false);
  bool fail = true, reconnect = false, reexecute = false;
  TConnLostCause cause = clUnknown;
  // DoError is called directly with an error the test owns. The handler must receive an EZovError
  // whose fatal answer is false, like the error's own.
  connection->DoError(error, fail, reconnect, reexecute, 0, cause);
  EXPECT_TRUE(sawWrapper);
  EXPECT_FALSE(fatalAnswer);
  // The borrowed error is the caller's and still whole.
  EXPECT_EQ(error.Message(), "Table doesn't exist");
}

// ---- a provider registered under a name of the registry ---------------------------------------

// What the provider objects were asked, for the whole test.
test::TTrace& Trace() {
  // The trace is a function-local static, shared by every provider object and cleared by the
  // fixture's constructor before each test.
  static test::TTrace trace;
  return trace;
}

constexpr Integer kCharsetCode = 1001, kCompressCode = 1002;

// Per-test behaviour of the provider, reset by Script() = {} in the fixture. A FailProp of -1
// makes no property raise.
struct TProviderScript {
  Integer FailProp = -1;           // SetProp of this code raises
  bool NoConnectionClass = false;  // the provider answers none
  String ServerDatabase = "srvdb";
};

TProviderScript& Script() {
  static TProviderScript script;
  return script;
}

class TODBCTestConnection : public test::TRecordingIConnection {
 public:
  // The trace is handed over with a deleter that does nothing, so no shared_ptr ever frees the
  // static trace.
  TODBCTestConnection()
      : TRecordingIConnection(std::shared_ptr<test::TTrace>(&Trace(), [](test::TTrace*) {}),
                              std::make_shared<test::TestIConnectionScript>()) {}
  bool SetProp(Integer Prop, const Variant& Value) override {
    // FailProp is checked before anything else, so a base property code can be made to raise as
    // well as an option code.
    if (Prop == Script().FailProp) throw Exception("refused " + std::to_string(Prop));
    if (Prop != kCharsetCode && Prop != kCompressCode) return TRecordingIConnection::SetProp(Prop, Value);
    // The two option codes are recorded here as "prop <code>=<value>", for example "prop
    // 1001=latin1". They are not passed to the base.
    Trace().push_back("prop " + std::to_string(Prop) + "=" + VarToStr(Value));
    return true;
  }
  bool GetProp(Integer Prop, Variant& Value) override {
    // Only the database property is answered from the script. With no database set, the connection
    // reads "srvdb" after connecting.
    if (Prop != prDatabase) return TRecordingIConnection::GetProp(Prop, Value);
    Value = Script().ServerDatabase;
    return true;
  }
};

// The pool key: the base's and the database and port.
class TODBCTestParameters : public TCRConnectionParameters {
 public:
  // Assign copies the base fields. Database and Port, added by this class, are copied by hand so a
  // clone compares equal to its source.
  TCRConnectionParameters* Clone() const override {
    auto* copy = new TODBCTestParameters;
    copy->Assign(this);
    copy->Database = Database;
    copy->Port = Port;
    return copy;
  }
  // This is the pool key. Another parameters class never matches, and a different database or port
  // means a different pool, as the last pooling check shows.
  bool Equals(const TCRConnectionParameters* Other) const override {
    auto* other = dynamic_cast<const TODBCTestParameters*>(Other);
    return other && TCRConnectionParameters::Equals(Other) && other->Database == Database && other->Port == Port;
  }
  // The database and port are kept as strings for the key. The option codes are accepted and
  // dropped, so options never split a pool. Everything else goes to the base.
  bool SetProp(Integer Prop, const Variant& Value) override {
    if (Prop == prDatabase) Database = VarToStr(Value);
    else if (Prop == prPort) Port = VarToStr(Value);
    else if (Prop != kCharsetCode && Prop != kCompressCode) return TCRConnectionParameters::SetProp(Prop, Value);
    return true;
  }
  String Database, Port;
};

class TODBCTestPool : public TCRLocalConnectionPool {
 public:
  using TCRLocalConnectionPool::TCRLocalConnectionPool;

 protected:
  TCRConnectionClass GetConnectorClass() override { return &ClassFactory<TCRConnection, TODBCTestConnection>; }
};

class TODBCTestPoolManager : public TCRConnectionPoolManagerOf<TODBCTestPoolManager> {
 protected:
  // The manager creates one TODBCTestPool for each set of parameters it is given. Connections from
  // each pool are TODBCTestConnection objects.
  TCRConnectionPool* CreateConnectionPool(const TCRConnectionParameters& ConnectionParameters) override {
    return NewObject<TODBCTestPool>(this, ConnectionParameters);
  }
};

class TODBCTestBuilder : public TConnectionStringBuilder {
 public:
  using TConnectionStringBuilder::TConnectionStringBuilder;

 protected:
  // A builder with no parameters of its own.
  void InitParams() override {}
};


class TODBCTestProvider : public TZovProvider {
 public:
  using TZovProvider::TZovProvider;
  static String ClassGetProviderName() { return "ODBC"; }
  static TConnectionStringBuilderClass ClassGetConnectionStringClass() {
    return TConnectionStringBuilder::ClassOf<TODBCTestBuilder>();
  }
  String GetProviderName() const override { return ClassGetProviderName(); }
  TConnectionStringBuilderClass GetConnectionStringClass() const override { return ClassGetConnectionStringClass(); }
  bool IsDatabaseSupported() const override { return true; }
  bool IsPortSupported() const override { return true; }
  TCRConnectionClass GetConnectionClass() const override {
    // Returns no class when the script asks for it, so the connection's refusal of a missing class
    // can be tested.
    return Script().NoConnectionClass ? nullptr : &ClassFactory<TCRConnection, TODBCTestConnection>;
  }
  TCRConnectionParametersClass GetConnectionParametersClass() const override {
    return &ClassFactory<TCRConnectionParameters, TODBCTestParameters>;
  }
  const TCRConnectionPoolManagerClass* GetConnectionPoolingManagerClass() const override {
    return &TODBCTestPoolManager::ClassRef();
  }
  TSQLParserClass GetParserClass() const override { return &TSQLParser::Create; }
  TZovSqlFormatterClass GetSqlFormatterClass() const override { return &TZovSqlFormatter::Create; }
  TOptionsList* GetConnectionOptions() override {
    // The list is built through OnceOptions with FConnectionOnce. Both options belong to
    // TODBCTestConnection, with defaults "latin1" and false.
    return OnceOptions(FConnectionOnce, FConnectionOptions, [](TOptionsList& List) {
      const TOptionClasses classes{typeid(TODBCTestConnection)};
      List.Add(new TStringOption("Charset", kCharsetCode, classes, String("latin1")));
      List.Add(new TBooleanOption("Compress", kCompressCode, classes, false));
    });
  }
};

// The provider registered for each test and unregistered after it.
class ZovConnectionODBC : public ::testing::Test {
 protected:
  // Each test starts with an empty trace, a default script and the provider registered. It also
  // gets a connection without a login prompt, bound to the provider by name.
  ZovConnectionODBC() {
    Trace().clear();
    Script() = {};
    ZovProviders()->RegisterProvider(ZovProviderClassOf<TODBCTestProvider>());
    connection.reset(NewObject<TZovConnection>(nullptr));
    connection->SetLoginPrompt(false);
    connection->SetProviderName("ODBC");
  }
  // Both connections are freed before the pool manager is cleared and the provider unregistered.
  ~ZovConnectionODBC() override {
    connection.reset();
    second.reset();
    TODBCTestPoolManager::Clear();
    ZovProviders()->UnRegisterProvider(ZovProviderClassOf<TODBCTestProvider>());
  }

  static String Traced() { return test::JoinTrace(Trace()); }

  TObjectPtr<TZovConnection> connection;
  TObjectPtr<TZovConnection> second;
};

TEST_F(ZovConnectionODBC, ConnectSendsThePropertiesInOrderThenOpens) {
  connection->SetServer("host");
  connection->SetUsername("me");
  connection->SetDatabase(" db1 ");
  connection->SetPort(3307);
  connection->GetOptions()->SetEnableBCD(true);
  connection->SpecificOptions().SetValue("Compress", "True");
  connection->Connect();
  // The database arrives trimmed as "db1". Both provider options are sent in the order of the
  // options list, Charset at its default and Compress as set, before the connect.
  EXPECT_EQ(Traced(),
            "prop 24=db1; prop 25=3307; prop 19=False; prop 27=True; prop 28=False; prop 34=0; "
            "prop 1001=latin1; prop 1002=True; prop 5=True; provider connect me@host");
  EXPECT_EQ(connection->Database(), "db1");
  // A changed option reaches the existing object at the next creation request only.
  Trace().clear();
  connection->Disconnect();
  // The option is named here with the provider's prefix. Only the two provider options are sent
  // again on the reconnect, Compress keeping its earlier value.
  connection->SpecificOptions().SetValue("ODBC.Charset", "utf8");
  connection->Connect();
  EXPECT_EQ(Traced(), "provider disconnect; prop 1001=utf8; prop 1002=True; provider connect me@host");
}

TEST_F(ZovConnectionODBC, AnEmptyDatabaseTakesTheSessionsAfterConnect) {
  connection->Connect();
  // With no database set, the name read from the provider object after connect is used.
  EXPECT_EQ(connection->Database(), "srvdb");
  // Assigning the same name again sends nothing; letter case is a change.
  Trace().clear();
  connection->SetDatabase("srvdb");
  EXPECT_EQ(Traced(), "");
  connection->SetDatabase("SRVDB");
  // The comparison is case-sensitive, so "SRVDB" counts as a new value and is sent.
  EXPECT_EQ(Traced(), "prop 24=SRVDB");
}

TEST_F(ZovConnectionODBC, PortChangeDisconnectsOnlyWhenItChanges) {
  connection->SetPort(10);
  connection->Connect();
  // Setting the same port keeps the connection open. A different port disconnects, and the new
  // value is sent on reconnect.
  connection->SetPort(10);
  EXPECT_TRUE(connection->GetConnected());
  connection->SetPort(11);
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_NE(Traced().find("provider disconnect; prop 25=11"), String::npos) << Traced();
}

TEST_F(ZovConnectionODBC, AFailingStepKeepsTheObjectAttached) {
  // One base property and one provider option are each made to fail in turn.
  for (Integer code : {prEnableBCD, kCharsetCode}) {
    TObjectPtr<TZovConnection> c(NewObject<TZovConnection>(nullptr));
    c->SetLoginPrompt(false);
    c->SetProviderName("ODBC");
    Script().FailProp = code;
    EXPECT_EQ(test::RaisedMessage([&] { c->Connect(); }), "refused " + std::to_string(code));
    // Owned by the connection (a lost object would leak), and not opened.
    EXPECT_NE(c->IConnection(), nullptr) << code;
    EXPECT_FALSE(c->GetConnected()) << code;
    Script().FailProp = -1;
    c->Connect();
    EXPECT_TRUE(c->GetConnected()) << code;
  }
}

TEST_F(ZovConnectionODBC, ANoneClassRaisesInsteadOfACallThroughNull) {
  Script().NoConnectionClass = true;
  EXPECT_EQ(test::RaisedMessage([&] { connection->Connect(); }), "ODBC provider has no connection class");
  EXPECT_FALSE(connection->GetConnected());
}

TEST_F(ZovConnectionODBC, ProviderBindingRules) {
  // Trimmed and stored as given; a later assignment that differs only in case changes nothing.
  connection->SetProviderName(" odbc ");
  EXPECT_EQ(connection->ProviderName(), "ODBC");
  connection->SetProviderName("");
  connection->SetProviderName(" odbc ");
  EXPECT_EQ(connection->ProviderName(), "odbc");
  connection->SetProviderName("ODBC");
  EXPECT_EQ(connection->ProviderName(), "odbc");
  EXPECT_TRUE(connection->CanGetProvider());

  connection->Connect();
  // The name cannot change while connected, and it stays "odbc".
  EXPECT_EQ(test::RaisedMessage([&] { connection->SetProviderName("MySQL"); }),
            "This operation is not allowed on active connection");
  EXPECT_EQ(connection->ProviderName(), "odbc");
  connection->Disconnect();

  // A change drops the provider object; the error comes at the first use.
  Trace().clear();
  const struct {
    const char* Name;
    const char* Raised;
  } cases[] = {
      {"", "Provider is not defined"},
      {"Foo", "Foo is not a valid provider name"},
      {"SQLite",
       "SQLite provider is not registered. You should add the SQLiteZovProvider unit to the uses clause of any unit "
       "in your project or place the TSQLiteZovProvider component on the form."},
  };
  // Each change leaves no provider and no connection object, and Connect raises the error for that
  // name. The trace shows the provider object freed only once, at the first change.
  for (const auto& k : cases) {
    connection->SetProviderName(k.Name);
    EXPECT_FALSE(connection->CanGetProvider()) << k.Name;
    EXPECT_EQ(connection->IConnection(), nullptr) << k.Name;
    EXPECT_EQ(test::RaisedMessage([&] { connection->Connect(); }), k.Raised) << k.Name;
  }
  EXPECT_EQ(Traced(), "provider freed");
  // DefaultTableSchema also needs the provider, so it raises the error for the last name set.
  EXPECT_EQ(test::RaisedMessage([&] { connection->DefaultTableSchema(); }),
            "SQLite provider is not registered. You should add the SQLiteZovProvider unit to the uses clause of any "
            "unit in your project or place the TSQLiteZovProvider component on the form.");
}

// Exposes the connection-string builder that a provider change switches.
class TBuilderView : public TZovConnection {
 public:
  using TZovConnection::TZovConnection;
  // Exposes the protected builder so the test can read its extension class.
  TConnectionStringBuilder* Builder() const { return FConnectionStringBuilder; }
};

TEST_F(ZovConnectionODBC, AProviderChangeSwitchesTheBuildersExtension) {
  TObjectPtr<TBuilderView> c(NewObject<TBuilderView>(nullptr));
  ASSERT_NE(c->Builder(), nullptr);
  // With no provider there is no extension. "ODBC" gives the provider's builder class, and an
  // unregistered name returns it to none.
  EXPECT_EQ(c->Builder()->ExtStringBuilderClass(), nullptr);
  c->SetProviderName("ODBC");
  EXPECT_EQ(c->Builder()->ExtStringBuilderClass(), TODBCTestProvider::ClassGetConnectionStringClass());
  c->SetProviderName("Oracle");
  EXPECT_EQ(c->Builder()->ExtStringBuilderClass(), nullptr);
}

TEST_F(ZovConnectionODBC, PooledConnectionsWithEqualSettingsShareOnePool) {
  second.reset(NewObject<TZovConnection>(nullptr));
  second->SetLoginPrompt(false);
  second->SetProviderName("ODBC");
  // Equal settings on both connections give equal parameter keys.
  for (TZovConnection* c : {connection.get(), second.get()}) {
    c->SetPooling(true);
    c->SetServer("host");
    c->SetUsername("me");
    c->SetDatabase("db1");
  }
  connection->Connect();
  TCRConnection* first = connection->IConnection();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->FPool, nullptr);
  second->Connect();
  EXPECT_EQ(second->IConnection()->FPool, first->FPool);
  // The same pool hands out a second, separate object while the first is in use.
  EXPECT_NE(second->IConnection(), first);
  // A disconnect gives the object back; the other connection's next connect takes it.
  connection->Disconnect();
  EXPECT_EQ(connection->IConnection(), nullptr);
  second->Disconnect();
  second->Connect();
  // After the objects have gone back, second may get the first object or another from the same
  // pool; either passes.
  EXPECT_TRUE(second->IConnection() == first || second->IConnection()->FPool == first->FPool);
  // Another database is another key: another pool.
  connection->SetDatabase("db2");
  connection->Connect();
  EXPECT_NE(connection->IConnection()->FPool, second->IConnection()->FPool);
}

TEST_F(ZovConnectionODBC, ActiveMacrosFollowEveryChange) {
  TZovMacros& macros = connection->Macros();
  // Names are looked up ignoring case. With B defined, A reads 2. Once B is renamed to C, only the
  // unconditional 1 stays active.
  macros.Add("B", "", "");
  macros.Add("A", "1", "");
  macros.Add("A", "2", "B");
  macros.Add("A", "3", "B");
  EXPECT_EQ(VarToStr(connection->ActiveMacroValueByName("a")), "2");
  // Renaming a macro raises the connection's macros version.
  const Integer version = connection->MacrosVersion();
  macros.Items(0)->SetName("C");
  EXPECT_GT(connection->MacrosVersion(), version);
  EXPECT_EQ(VarToStr(connection->ActiveMacroValueByName("A")), "1");
  String sql = "SELECT {A} FROM t";
  connection->ExpandMacros(sql);
  EXPECT_EQ(sql, "SELECT 1 FROM t");
  // Conditions naming each other in a circle.
  macros.Clear();
  macros.Add("X", "1", "Y");
  macros.Add("Y", "1", "X");
  // X's condition names Y and Y's names X, so resolving X raises instead of looping.
  EXPECT_EQ(test::RaisedMessage([&] { connection->ActiveMacroValueByName("X"); }), "Cyclic macros conditions");
  // Without a provider nothing is active and nothing is expanded.
  connection->SetProviderName("");
  // With no provider, no macro is active and the lookup gives null.
  EXPECT_TRUE(VarIsNull(connection->ActiveMacroValueByName("X")));
}

TEST_F(ZovConnectionODBC, VersionsNeedAnOpenConnection) {
  // Asking for the server version before connecting raises. Once connected, the recording
  // connection answers "test".
  EXPECT_EQ(test::RaisedMessage([&] { connection->GetServerVersion(); }), "Connection is not connected");
  connection->Connect();
  EXPECT_EQ(connection->GetServerVersion(), "test");
}

}  // namespace
}  // namespace varnoth
