// The session module's login against the application's server with the demo
// data: the result texts, the SQL the server receives, hostile login values,
// two sessions side by side, and what a login call leaves behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "components/Zov.h"
#include "components/ZovDataSet.h"
#include "core/VirtualTable.h"
#include "mysqldriver/MyClassesZov.h"
#include "platform/CodeSiteLogging.h"
#include "platform/DataSetProvider.h"
#include "platform/datasnap/DSProviders.h"
#include "server/ServerMethodsVarnoth.h"
#include "server/extEncrypt2.h"
#include "server/tools/PassForm.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/TestDb.h"
#include "tests/support/ZovTestConnection.h"

namespace varnoth::test {
namespace {

// A substitution table of this test run (any permutation of the symbols).
constexpr std::string_view Table = "0123456789+/=zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA";
// Every module gets both keys through TSessionModuleSettings. Clients send forms made with
// ClientKey, and the users table stores forms made with StorageKey.
constexpr Word ClientKey = 7;
constexpr Word StorageKey = 40;
constexpr const char* DemoPassword = "demo-pass 1";
constexpr const char* OtherPassword = "other-pass 2";

// The form a client sends for a plain password.
String ClientForm(const String& plain) { return ClientPasswordForm(plain, ClientKey, Table); }

// Turns pairs of hex digits into characters, and a trailing odd digit is dropped. The general log
// is read through HEX so that NUL, CR and LF in statements come back intact.
String Unhex(const String& hex) {
  String out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The demo schema loaded once into databases of this process, an admin
// connection to the server, and a directory per test for db.ini.
class LoginTest : public ::testing::Test {
 protected:
  // Runs once per suite. Without a database configured it returns with Db null, and SetUp then
  // skips or fails each test. Unique schema names keep parallel processes of this binary apart.
  static void SetUpTestSuite() {
    auto db = testing::AppDbFromEnv();
    if (!db) return;
    Db = new testing::TestDbConfig(*db);
    // The decoding table is set before any module exists.
    SetBase64Decode(Table);
    Global = testing::UniqueName("g");
    Entity = testing::UniqueName("e");
    Admin = NewObject<TZovConnection>(nullptr);
    PointAtServer(*Admin, *Db, "", false);
    Admin->SpecificOptions().SetValue("UseUnicode", "True");
    Admin->Connect();
    // Stored passwords are enciphered with StorageKey, the form LoginUser compares after
    // deciphering the client form.
    servertest::LoadDemoSchema(*Admin, Global, Entity, EncryptBase64BUG(DemoPassword, StorageKey, Table),
                               EncryptBase64BUG(OtherPassword, StorageKey, Table));
    // A user with no contact row in any company.
    Admin->ExecSQL("INSERT IGNORE INTO " + Global + ".users VALUES ('usr0lonely', 'lonely', '" +
                   EncryptBase64BUG(DemoPassword, StorageKey, Table) + "', NULL, NULL)");
    // The entity's database column is NULL; the raising cases below use this entity.
    Admin->ExecSQL("INSERT IGNORE INTO " + Global + ".entities VALUES ('entnull001', 'No database', NULL)");
  }

  static void TearDownTestSuite() {
    // A null Admin means the suite set nothing up, so there is nothing to drop.
    if (!Admin) return;
    Admin->ExecSQL("DROP DATABASE IF EXISTS " + Global);
    Admin->ExecSQL("DROP DATABASE IF EXISTS " + Entity);
    FreeAndNil(Admin);
    delete Db;
    Db = nullptr;
  }

  void SetUp() override {
    if (!Db) {
      if (testing::TestDbRequired()) FAIL() << "VARNOTH_APP_DB_* not set but the database is required";
      GTEST_SKIP() << "no application database (run ./test.sh)";
    }
    Dir = std::filesystem::temp_directory_path() / testing::UniqueName("dbini");
    std::filesystem::create_directories(Dir);
    // Each test starts with a db.ini that reaches the server.
    WriteDbIni(std::to_string(Db->port), Db->password);
  }

  void TearDown() override { std::filesystem::remove_all(Dir); }

  // Port and password are parameters so that cases can break the connection on purpose. The file's
  // Database value is "ignored", and the global schema is named under [GlobalDatabase].
  void WriteDbIni(const String& Port, const String& Password) {
    std::ofstream out(Dir / "db.ini");
    out << "[DatabaseConnection]\nProvider=MySQL\nServer=" << Db->host << "\nUser=" << Db->user
        << "\nPassword=" << Password << "\nPort=" << Port << "\nDatabase=ignored\n"
        << "[GlobalDatabase]\nDatabase=" << Global << "\n";
  }

  std::unique_ptr<TSrvMethodsActivities> NewModule() {
    auto m = std::make_unique<TSrvMethodsActivities>(TSessionModuleSettings{Dir.string(), ClientKey, StorageKey});
    // DSServerModuleCreate is called by hand after construction, as the server does for a new
    // session module.
    m->DSServerModuleCreate(m.get());
    return m;
  }

  static Cardinal ThreadId(TSrvMethodsActivities& m) {
    // The server-side thread id of the module's connection, which tags that session's statements
    // in the general log.
    return static_cast<TMySQLConnection*>(m.ZovConnection1->IConnection())->GetThreadId();
  }

  // The key column of every row of a dataset, in order.
  static std::vector<String> Ids(TDataSet& d, const char* Column = "Id") {
    // A closed dataset gives an empty list; otherwise the cursor is moved and ends at Eof.
    std::vector<String> ids;
    if (!d.Active()) return ids;
    for (d.First(); !d.Eof(); d.Next()) ids.push_back(d.FieldValues(Column).AsString());
    return ids;
  }

  static inline testing::TestDbConfig* Db = nullptr;
  static inline String Global, Entity;
  static inline TZovConnection* Admin = nullptr;
  std::filesystem::path Dir;
};

TEST_F(LoginTest, ResultTextsOfBothMethodsAndTheConnectionAfterEachError) {
  const String demo = ClientForm(DemoPassword);
  struct Case {
    const char* Label;
    String User, Password;
    String DbIniPort;  // "" keeps the server's port; "-" writes no db.ini
    String DbIniPassword;
    const char* Expected;
  };
  const String port = std::to_string(Db->port);
  // Each case keeps the failure to one thing: a login value, the client form, or the db.ini
  // contents.
  const Case cases[] = {
      {"matches", "demo", demo, port, Db->password, "OK"},
      {"no user", "", demo, port, Db->password, "Error: user/pass=\"\""},
      {"no password", "demo", "", port, Db->password, "Error: user/pass=\"\""},
      {"wrong password", "demo", ClientForm("demo-pass 2"), port, Db->password, "Error: user/pass match"},
      {"unknown user", "nobody", demo, port, Db->password, "Error: user/pass match"},
      {"not a client form", "demo", "%%%", port, Db->password, "Error: user/pass match"},
      {"no db.ini", "demo", demo, "-", Db->password, "Error: DBConnect Error"},
      {"wrong port", "demo", demo, std::to_string(servertest::FreePort()), Db->password, "Error: DBConnect Error"},
      {"wrong db password", "demo", demo, port, "not-the-password", "Error: DBConnect Error"},
  };
  auto m = NewModule();
  for (const Case& c : cases) {
    // Each case after a good login: an error must not leave its connection open.
    WriteDbIni(port, Db->password);
    ASSERT_EQ(m->LoginUser("demo", demo), "OK");
    if (c.DbIniPort == "-") std::filesystem::remove(Dir / "db.ini");
    else WriteDbIni(c.DbIniPort, c.DbIniPassword);
    EXPECT_EQ(m->LoginUser(c.User, c.Password), c.Expected) << c.Label;
    // The connection is open only after "OK"; every error text leaves it closed.
    EXPECT_EQ(m->ZovConnection1->Connected(), String(c.Expected) == "OK") << c.Label;
  }

  WriteDbIni(port, Db->password);
  ASSERT_EQ(m->LoginUser("demo", demo), "OK");
  const TUserEntityParams& p = *m->UserEntityParams();
  EXPECT_EQ(p.UserId, "usr00demo1");
  EXPECT_EQ(p.UserAccount, "demo");
  EXPECT_EQ(p.GlobalDB, Global);
  // The connection's Database stays empty; the global schema is named in the SQL instead.
  EXPECT_EQ(m->ZovConnection1->Database(), "") << "the Database key is for SQLite only";

  struct CompanyCase {
    const char* Entity;
    const char* Company;
    const char* Expected;
  };
  const CompanyCase companies[] = {
      {"ent0000001", "cmp0000001", "OK"},
      {"ent0000009", "cmp0000001", "Error: EntityId"},
      {"ent0000001", "cmp0000009", "Error: CompanyId"},
  };
  // EntityId and CompanyId hold the values passed even when the call fails, so they always show
  // the last attempt.
  for (const CompanyCase& c : companies) {
    EXPECT_EQ(m->LoginEntityCompany(c.Entity, c.Company), c.Expected) << c.Entity << " " << c.Company;
    EXPECT_EQ(p.EntityId, c.Entity);
    EXPECT_EQ(p.CompanyId, c.Company);
  }

  // lonely's password matches, but the user has no contact row, which gives the "no vinculado"
  // error text.
  ASSERT_EQ(m->LoginUser("lonely", demo), "OK");
  EXPECT_EQ(m->LoginEntityCompany("ent0000001", "cmp0000001"),
            "Error: Usuario no vinculado en Quilve en Contactos Legales");
  // A NULL database of the entity is the call's error.
  EXPECT_THROW(m->LoginEntityCompany("entnull001", "cmp0000001"), Exception);
}

TEST_F(LoginTest, PortIsTakenOnlyWhenWhollyDecimal) {
  auto m = NewModule();
  ASSERT_EQ(m->LoginUser("demo", ClientForm(DemoPassword)), "OK");
  // A trailing character, a hex prefix, a sign, an exponent and an empty value are all rejected as
  // ports. Login still succeeds, so the previous port was kept.
  for (const String& port : {std::to_string(Db->port) + "x", String("0x10"), String("-1"), String("1e3"), String("")}) {
    WriteDbIni(port, Db->password);
    EXPECT_EQ(m->LoginUser("demo", ClientForm(DemoPassword)), "OK") << "port '" << port << "' kept the old one";
  }
}

TEST_F(LoginTest, CompanyLoginOpensTheSixDatasetsWithTheSessionsRows) {
  auto m = NewModule();
  ASSERT_EQ(m->LoginUser("demo", ClientForm(DemoPassword)), "OK");
  ASSERT_EQ(m->LoginEntityCompany("ent0000001", "cmp0000001"), "OK");
  const TUserEntityParams& p = *m->UserEntityParams();
  EXPECT_EQ(p.EntityDB, Entity);
  EXPECT_EQ(p.UserContactsLegalEntitiesId, "cnt01demo1");
  EXPECT_EQ(p.ProjectRateId, "rte01a0001");

  // Only the 50 newest activities of the session's contact, newest first.
  const std::vector<String> activities = Ids(*m->datasetActivities);
  ASSERT_EQ(activities.size(), 50u);
  EXPECT_EQ(activities.front(), "act1000060") << "newest first";
  EXPECT_EQ(activities.back(), "act1000011");
  for (m->datasetActivities->First(); !m->datasetActivities->Eof(); m->datasetActivities->Next())
    EXPECT_EQ(m->datasetActivities->FieldValues("User_Id").AsString(), "cnt01demo1");
  EXPECT_EQ(Ids(*m->datasetProjectTasks).size(), 3u) << "the tasks of project 59l9jmde1r";
  EXPECT_EQ(Ids(*m->datasetProjects).size(), 3u);
  EXPECT_EQ(Ids(*m->datasetContacts).size(), 3u);
  EXPECT_EQ(Ids(*m->datasetRates).size(), 2u);
  EXPECT_TRUE(m->datasetFiles_Inbox->Active());
  EXPECT_EQ(m->datasetFiles_Inbox->RecordCount(), 0);
}

TEST_F(LoginTest, ProvidersAnswerOnlyAfterBothLoginsReturnedOk) {
  auto m = NewModule();
  // These six providers need both logins, while dspMain answers in every state.
  TDataSetProvider* queries[] = {m->dspProjects,   m->dspProjectTasks, m->dspContacts,
                                 m->dspRates,      m->dspActivities,   m->dspFiles_Inbox};
  // Each of the six must refuse with this exact message, while dspMain still answers.
  auto refused = [&](const char* when) {
    for (TDataSetProvider* q : queries) {
      try {
        m->CheckProviderAccess(*q);
        ADD_FAILURE() << q->Name() << " answered " << when;
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Not logged in to a company") << q->Name() << " " << when;
      }
    }
    EXPECT_NO_THROW(m->CheckProviderAccess(*m->dspMain)) << when;
  };
  refused("before any login");
  ASSERT_EQ(m->LoginUser("demo", ClientForm(DemoPassword)), "OK");
  refused("after LoginUser alone");
  ASSERT_EQ(m->LoginEntityCompany("ent0000001", "cmp0000001"), "OK");
  for (TDataSetProvider* q : queries) EXPECT_NO_THROW(m->CheckProviderAccess(*q));
  // Access is withdrawn after a failed company login, after a new successful LoginUser, and after
  // a failed LoginUser; each time both calls must return "OK" again.
  EXPECT_EQ(m->LoginEntityCompany("ent0000001", "cmp0000009"), "Error: CompanyId");
  refused("after a failed LoginEntityCompany");
  ASSERT_EQ(m->LoginEntityCompany("ent0000001", "cmp0000001"), "OK");
  ASSERT_EQ(m->LoginUser("demo", ClientForm(DemoPassword)), "OK");
  refused("after a new LoginUser");
  ASSERT_EQ(m->LoginEntityCompany("ent0000001", "cmp0000001"), "OK");
  EXPECT_EQ(m->LoginUser("demo", "wrong"), "Error: user/pass match");
  refused("after a failed LoginUser");
}

TEST_F(LoginTest, LoginCallsLeaveNoQueryAndNoDanglingDataset) {
  auto m = NewModule();
  // The count after creation is the baseline; no login call may leave an extra query behind.
  const int components = m->ComponentCount();
  auto check = [&](const char* when) {
    EXPECT_EQ(m->ComponentCount(), components) << when;
    TDataSetManager* manager = m->DataSetManager();
    // If the manager points at a dataset, that dataset must still be one of the module's
    // components, or it was freed under it.
    if (!manager || !manager->Dataset()) return;
    bool owned = false;
    for (int i = 0; i < m->ComponentCount(); ++i) owned |= m->Components(i) == manager->Dataset();
    EXPECT_TRUE(owned) << when << ": the manager points at a freed query";
  };
  // Two rounds, so leftovers of the first round would show in the second.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(m->LoginUser("demo", ClientForm(DemoPassword)), "OK");
    check("LoginUser");
    EXPECT_EQ(m->LoginEntityCompany("ent0000009", "cmp0000001"), "Error: EntityId");
    check("failed LoginEntityCompany");
    EXPECT_ANY_THROW(m->LoginEntityCompany("entnull001", "cmp0000001"));
    check("raising LoginEntityCompany");
    ASSERT_EQ(m->LoginEntityCompany("ent0000001", "cmp0000001"), "OK");
    check("LoginEntityCompany");
  }
}

TEST_F(LoginTest, ProviderMethodsServeTheSessionsDatasets) {
  auto m = NewModule();
  auto call = [&](const char* method, TJSONValue params) { return DSInvokeProviderMethod(*m, method, params).Json(); };
  // Exactly seven providers are listed, in this order.
  EXPECT_EQ(call("AS_GetProviderNames", TJSONValue::array()),
            TJSONValue::array({TJSONValue::array({"dspProjects", "dspProjectTasks", "dspContacts", "dspRates",
                                                  "dspActivities", "dspFiles_Inbox", "dspMain"})}));
  try {
    call("AS_GetRecords", TJSONValue::array({"dspActivities", -1, 0}));
    ADD_FAILURE() << "dspActivities answered before the logins";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Not logged in to a company");
  }
  // dspMain answers before any login: five fields and no rows.
  const TJSONValue main = call("AS_GetRecords", TJSONValue::array({"dspMain", -1, 1}));
  EXPECT_EQ(main[0]["fields"].size(), 5u);
  EXPECT_EQ(main[0]["rows"].size(), 0u);

  ASSERT_EQ(m->LoginUser("demo", ClientForm(DemoPassword)), "OK");
  ASSERT_EQ(m->LoginEntityCompany("ent0000001", "cmp0000001"), "OK");
  const TJSONValue activities = call("AS_GetRecords", TJSONValue::array({"dspActivities", -1, 1}));
  ASSERT_EQ(activities[0]["fields"].size(), 15u);
  EXPECT_EQ(activities[0]["fields"][0]["name"], "Subject");
  EXPECT_EQ(activities[0]["fields"][14]["name"], "Status");
  EXPECT_EQ(activities[0]["rows"].size(), 50u);
  const TJSONValue tasks =
      call("AS_GetRecords", TJSONValue::array({"dspProjectTasks", -1, 0, {{"PProjectId", "prj01b0001"}}}));
  EXPECT_EQ(tasks[0]["rows"].size(), 2u) << "the tasks of the project asked for";
}

TEST_F(LoginTest, LogLinesOfTheLoginSteps) {
  const std::filesystem::path log = Dir / "session.log";
  // The log file is set before the module is made, so its own lines are captured.
  TCodeSiteLogger::SetLogFile(log.string());
  auto m = NewModule();
  std::filesystem::remove(Dir / "db.ini");
  EXPECT_EQ(m->LoginUser("demo", ClientForm(DemoPassword)), "Error: DBConnect Error");
  WriteDbIni(std::to_string(Db->port), Db->password);
  ASSERT_EQ(m->LoginUser("demo", ClientForm(DemoPassword)), "OK");
  ASSERT_EQ(m->LoginEntityCompany("ent0000001", "cmp0000001"), "OK");
  TCodeSiteLogger::SetLogFile("");
  std::vector<String> texts;
  // Each line starts with "yyyy-mm-dd hh:nn:ss.zzz ".
  for (const String& line : servertest::ReadLines(log.string())) texts.push_back(line.substr(24));
  // The list is compared exactly and holds only OK lines, so the call that failed for lack of
  // db.ini wrote no line.
  const std::vector<String> expected = {
      "OK TSrvMethodsActivities.DBConnect()",
      "OK TSrvMethodsActivities.DBConnect()",
      "OK TSrvMethodsActivities.LoginUser User:demo",
      "OK TSrvMethodsActivities.LoginEntityCompany EntityId:ent0000001, CompanyId:cmp0000001",
      "OK TSrvMethodsActivities.SettingDataSets()",
  };
  EXPECT_EQ(texts, expected);
}

// Two users' sessions logging in and reading at the same time.
TEST_F(LoginTest, TwoSessionsThreads) {
  struct Session {
    const char* User;
    const char* Password;
    const char* Company;
    const char* Contact;
    size_t Activities;
  };
  const Session sessions[] = {{"demo", DemoPassword, "cmp0000001", "cnt01demo1", 50},
                              {"other", OtherPassword, "cmp0000002", "cnt02othr1", 8}};
  std::vector<std::unique_ptr<TSrvMethodsActivities>> modules;
  for (int i = 0; i < 2; ++i) modules.push_back(NewModule());
  std::vector<String> errors(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    // Each thread touches only its own module and its own errors slot; i is captured by value so
    // each thread keeps its own index.
    threads.emplace_back([&, i] {
      const Session& s = sessions[i];
      TSrvMethodsActivities& m = *modules[size_t(i)];
      // Three rounds of both logins, each overlapping the other thread's work.
      for (int round = 0; round < 3; ++round) {
        if (m.LoginUser(s.User, ClientForm(s.Password)) != "OK") errors[size_t(i)] += "LoginUser ";
        if (m.LoginEntityCompany("ent0000001", s.Company) != "OK") errors[size_t(i)] += "LoginEntityCompany ";
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    const Session& s = sessions[i];
    TSrvMethodsActivities& m = *modules[size_t(i)];
    EXPECT_EQ(errors[size_t(i)], "") << s.User;
    EXPECT_EQ(m.GetUserEntityParams()->UserContactsLegalEntitiesId, s.Contact);
    EXPECT_EQ(Ids(*m.datasetActivities).size(), s.Activities) << s.User;
    // Every row of each session belongs to its own company and its own contact, so neither session
    // sees the other's rows.
    for (const String& company : Ids(*m.datasetActivities, "Company")) EXPECT_EQ(company, s.Company) << s.User;
    for (const String& user : Ids(*m.datasetActivities, "User_Id")) EXPECT_EQ(user, s.Contact) << s.User;
  }
}

// A module reset for the next session (as the server reuses them): the first
// session leaves behind all it can (a client's parameter value, a row in the
// in-memory table, keys, an open transaction, a failed call), the second
// sees none of it.
TEST_F(LoginTest, AResetModuleShowsTheNextSessionNothingOfTheLast) {
  auto m = NewModule();
  const int components = m->ComponentCount();
  auto call = [&](const char* method, TJSONValue params) { return DSInvokeProviderMethod(*m, method, params).Json(); };
  ASSERT_EQ(m->LoginUser("demo", ClientForm(DemoPassword)), "OK");
  ASSERT_EQ(m->LoginEntityCompany("ent0000001", "cmp0000001"), "OK");
  // Kept to prove that the next session gets a new server connection.
  const Cardinal firstThread = ThreadId(*m);
  // A client-set parameter value, a limited fetch, two keys, a row in the in-memory table, an open
  // transaction and a raising call all leave state behind.
  call("AS_GetRecords", TJSONValue::array({"dspProjectTasks", -1, 0, {{"PProjectId", "prj01b0001"}}}));
  call("AS_GetRecords", TJSONValue::array({"dspActivities", 5, 0}));
  m->NewId10();
  m->NewId10();
  m->datasetMain->Open();
  m->datasetMain->Append();
  m->datasetMain->FieldByName("User")->SetAsString("demo");
  m->datasetMain->Post();
  m->ZovConnection1->StartTransaction();
  EXPECT_ANY_THROW(m->LoginEntityCompany("entnull001", "cmp0000001"));

  // Reset and then create again, the same pair of calls the server makes when it reuses a module.
  m->ResetForNextSession();
  m->DSServerModuleCreate(m.get());

  EXPECT_EQ(m->ComponentCount(), components);
  EXPECT_FALSE(m->ZovConnection1->Connected());
  EXPECT_EQ(m->AutoCount(), 0);
  EXPECT_EQ(m->DataSetManager(), nullptr);
  TJSONValue record = TJSONValue::object(), empty = TJSONValue::object();
  m->GetUserEntityParams()->DSMarshalFields(record);
  TUserEntityParams().DSMarshalFields(empty);
  EXPECT_EQ(record, empty);
  EXPECT_THROW(m->CheckProviderAccess(*m->dspActivities), Exception);
  for (TZovQuery* q : {m->datasetProjects, m->datasetProjectTasks, m->datasetContacts, m->datasetRates,
                       m->datasetActivities, m->datasetFiles_Inbox})
    EXPECT_FALSE(q->Active()) << q->Name();
  // The tasks parameter is back to its default project, not the value a client sent.
  EXPECT_EQ(m->datasetProjectTasks->ParamByName("PProjectId")->Value().AsString(), "59l9jmde1r");
  EXPECT_EQ(call("AS_GetRecords", TJSONValue::array({"dspMain", -1, 1}))[0]["rows"].size(), 0u);

  ASSERT_EQ(m->LoginUser("other", ClientForm(OtherPassword)), "OK");
  // A different thread id means a new server session, so the old transaction cannot carry over.
  EXPECT_NE(ThreadId(*m), firstThread) << "a server session of its own";
  EXPECT_FALSE(m->ZovConnection1->InTransaction());
  ASSERT_EQ(m->LoginEntityCompany("ent0000001", "cmp0000002"), "OK");
  const TUserEntityParams& p = *m->UserEntityParams();
  EXPECT_EQ(p.UserAccount, "other");
  EXPECT_EQ(p.UserContactsLegalEntitiesId, "cnt02othr1");
  EXPECT_EQ(Ids(*m->datasetProjectTasks).size(), 3u) << "the tasks of the stored project";
  const TJSONValue activities = call("AS_GetRecords", TJSONValue::array({"dspActivities", -1, 0}));
  ASSERT_EQ(activities[0]["rows"].size(), 8u);
  for (const String& user : Ids(*m->datasetActivities, "User_Id")) EXPECT_EQ(user, "cnt02othr1");
  EXPECT_EQ(m->NewId10().size(), 10u);
  // The key counter restarted, so one NewId10 gives 1.
  EXPECT_EQ(m->AutoCount(), 1);
}

// What the server's general log holds for one session, by its thread id.
std::vector<String> Received(TZovConnection& Admin, Cardinal Thread) {
  TObjectPtr<TZovQuery> q(NewObject<TZovQuery>(nullptr));
  q->SetConnection(&Admin);
  // The log is filtered by the session's thread id and by the comment prefix that tags the
  // module's statements, in time order.
  q->SQL().SetText("SELECT HEX(argument) AS a FROM mysql.general_log WHERE thread_id=" + std::to_string(Thread) +
                   " AND command_type='Query' AND argument LIKE '/*TSrvMethodsActivities%' ORDER BY event_time");
  q->Open();
  std::vector<String> sent;
  for (q->First(); !q->Eof(); q->Next()) sent.push_back(Unhex(q->FieldValues("a").AsString()));
  return sent;
}

// One test turns the general log on and off: tests of this binary run in
// parallel processes.
TEST_F(LoginTest, ServerReceivesTheTextsWithHostileValuesInOneLiteral) {
  // These settings are global to the server, so only this test turns them on and off.
  Admin->ExecSQL("SET GLOBAL log_output='TABLE'");
  Admin->ExecSQL("SET GLOBAL general_log=1");
  auto m = NewModule();
  const String form = EncryptBase64BUG(DemoPassword, StorageKey, Table);
  ASSERT_EQ(m->LoginUser("demo", ClientForm(DemoPassword)), "OK");
  ASSERT_EQ(m->LoginEntityCompany("ent0000001", "cmp0000001"), "OK");
  const String g = Global, e = Entity, lec = "/*TSrvMethodsActivities LoginEntityCompany*/",
               set = "/*TSrvMethodsActivities SettingDataSets*/";
  // The exact texts and their order: one LoginUser query, three LoginEntityCompany queries and six
  // SettingDataSets queries.
  const std::vector<String> expected = {
      "/*TSrvMethodsActivities LoginUser*/SELECT * FROM " + g + ".`users` WHERE `User_Account`='demo' AND `Password`='" +
          form + "'",
      lec + "SELECT * FROM " + g + ".`entities` WHERE `Id`='ent0000001'",
      lec + "SELECT * FROM " + e + ".`legal_entities` WHERE `Id`='cmp0000001'",
      lec + "SELECT * FROM " + e + ".`contacts_legal_entities` WHERE `Login_User_Id`='usr00demo1'",
      set + "SELECT `Description`,`Notes`,`Id` FROM " + e +
          ".`Projects` WHERE `Company`='cmp0000001' ORDER BY `Description`",
      set + "SELECT TK.`Description`, PJ.`Description` AS Project_Description, TK.`Project_Id`, TK.`Id` FROM " + e +
          ".`projects_tasks` TK LEFT JOIN " + e +
          ".`projects` PJ ON TK.`Project_Id`=PJ.`Id` WHERE TK.`Project_Id`= '59l9jmde1r' ORDER BY `Description`",
      set + "SELECT `Name`,`Id` FROM " + e + ".`contacts_legal_entities` WHERE `Company`='cmp0000001' ORDER BY `Name`",
      set + "SELECT `Description`,`Id` FROM " + e +
          ".`projects_rates` WHERE `Company`='cmp0000001' ORDER BY `Description`",
      set + "SELECT AH.`Subject`,AH.`Start`,AH.`End`,AH.`Project_Task_Id`,AH.`User_Id`,AH.`Hours`,AH.`Hours_Invoice`," +
          "AH.`Rate_Id`,AH.`Notes`,AH.`Company`,AH.`Id`,PJ.`Id` AS ProjectId, PJ.`Description` AS ProjectDesc, " +
          "TSK.`Description` AS TaskDesc, AH.`Status` FROM " + e + ".`activities_history` AH LEFT JOIN " + e +
          ".`projects_tasks` TSK ON AH.`Project_Task_Id`= TSK.`Id` LEFT JOIN " + e +
          ".`projects` PJ ON TSK.`Project_Id`=PJ.`Id` WHERE AH.`Company`='cmp0000001' AND " +
          "AH.`User_Id`='cnt01demo1' ORDER BY AH.`Start` DESC LIMIT 50",
      set + "SELECT * FROM " + e + ".`files_inbox` WHERE `Company`='cmp0000001' AND `Id`='xyz$@#'",
  };
  const Cardinal thread = ThreadId(*m);
  EXPECT_EQ(Received(*Admin, thread), expected);

  // A second company login re-opens all six.
  ASSERT_EQ(m->LoginEntityCompany("ent0000001", "cmp0000001"), "OK");
  // A second company login adds 3 lookups and 6 dataset opens, which is 9.
  EXPECT_EQ(Received(*Admin, thread).size(), expected.size() + 9);

  // Hostile user names: one statement each, the value whole in its literal
  // (backslash mode: quote and backslash escaped, CR, LF and NUL as \r \n \0).
  const String hostile[] = {"'",  "\\",   "[",    "*company*",   "*/",         "{fn USER()}",
                            "&x", ":p",   "?",    "a  b",        "a\r\nb",     String("a\0b", 3),
                            "x' OR '1'='1", "'; DROP TABLE " + g + ".users; --", String(1 << 20, 'u')};
  for (const String& user : hostile) {
    // A fresh module for each hostile user, so each is a separate first login.
    auto h = NewModule();
    EXPECT_EQ(h->LoginUser(user, ClientForm(DemoPassword)), "Error: user/pass match") << user.substr(0, 20);
  }
  ASSERT_EQ(m->LoginUser("demo", ClientForm(DemoPassword)), "OK");
  for (const String& company : hostile)
    EXPECT_EQ(m->LoginEntityCompany("ent0000001", company), "Error: CompanyId") << company.substr(0, 20);
  // The general log is turned off before reading back, so the read itself is not logged.
  Admin->ExecSQL("SET GLOBAL general_log=0");
  // Read back the statements of those logins: the literal holds the escaped
  // value and nothing follows but the rest of the text.
  TObjectPtr<TZovQuery> q(NewObject<TZovQuery>(nullptr));
  q->SetConnection(Admin);
  q->SQL().SetText("SELECT HEX(argument) AS a FROM mysql.general_log WHERE command_type='Query' AND "
                   "argument LIKE '/*TSrvMethodsActivities Login%' ORDER BY event_time");
  q->Open();
  std::vector<String> sent;
  for (q->First(); !q->Eof(); q->Next()) sent.push_back(Unhex(q->FieldValues("a").AsString()));
  // Rebuilds the server's backslash escaping; the double quote is escaped too.
  auto escaped = [](const String& v) {
    String out;
    for (char c : v) {
      switch (c) {
        case '\0': out += "\\0"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
      }
    }
    return out;
  };
  for (const String& user : hostile) {
    const String statement = "/*TSrvMethodsActivities LoginUser*/SELECT * FROM " + g + ".`users` WHERE `User_Account`='" +
                             escaped(user) + "' AND `Password`='" + form + "'";
    // Exactly one matching statement per value shows that it reached the server whole, inside one
    // literal.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), statement), 1) << user.substr(0, 20);
    const String byCompany = lec + "SELECT * FROM " + e + ".`legal_entities` WHERE `Id`='" + escaped(user) + "'";
    EXPECT_EQ(std::count(sent.begin(), sent.end(), byCompany), 1) << user.substr(0, 20);
  }
  // The log table is emptied so that the rows from this run are gone.
  Admin->ExecSQL("TRUNCATE TABLE mysql.general_log");
  q->Close();
  q->SQL().SetText("SELECT COUNT(*) AS n FROM " + g + ".users");
  q->Open();
  // The users table still has the three rows it had after setup.
  EXPECT_EQ(q->FieldValues("n").AsInteger(), 3) << "the users table is intact";
}

}  // namespace
}  // namespace varnoth::test
