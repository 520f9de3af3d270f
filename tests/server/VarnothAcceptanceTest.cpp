// The application as a client sees it: the real container on loopback ports,
// its session modules reading db.ini from a scratch directory and working on
// the demo data, loaded into databases of each test on the application's
// server. The same session runs over TCP with filters, the tunnel and REST.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>

#include "components/Zov.h"
#include "server/ServerContainerVarnoth.h"
#include "server/extEncrypt2.h"
#include "server/tools/PassForm.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/TestDb.h"
#include "tests/support/ZovTestConnection.h"

namespace varnoth {
namespace {

using namespace dstest;
using namespace servertest;
namespace fs = std::filesystem;

// The password encipherment of this run (any permutation of the symbols).
constexpr std::string_view Table = "0123456789+/=zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA";
// SetUpTestSuite hands the module both keys. ClientKey shapes the password form a client sends
// (ClientForm), and StorageKey shapes the form stored in the users table (EncryptBase64BUG in
// SetUp). Both are built over the same Table, so a login can match only when the server relates
// the two forms with these same three values.
constexpr Word ClientKey = 7;
constexpr Word StorageKey = 40;
// Their client forms hold "+", "/" or "=", which a REST path carries percent-encoded.
constexpr const char* DemoPassword = "demo-pass 1";
// The password of the second account, "other". It also serves as the wrong password for "demo" in
// the login cases.
constexpr const char* OtherPassword = "other-pass 2";
// The server class named in every session client, so each call reaches TSrvMethodsActivities.
const char* const Class = "TSrvMethodsActivities";

// Parses a JSON literal, so expected results are written the way the client receives them.
TJSONValue J(const char* text) { return TJSONValue::parse(text); }
// The password form a client would send for a plain password under this run's key and table.
String ClientForm(const String& plain) { return ClientPasswordForm(plain, ClientKey, Table); }

// The first column (the key of most datasets) or column `at` of each row.
std::vector<String> Column(const TJSONValue& packet, std::size_t at) {
  std::vector<String> out;
  // String cells are kept as they are. Numbers, null and other values go through DSDumpJson, so a
  // column of any type compares as text.
  for (const TJSONValue& row : packet["rows"]) out.push_back(row[at].is_string() ? row[at].get<String>() : DSDumpJson(row[at]));
  return out;
}

std::vector<String> FieldNames(const TJSONValue& packet) {
  std::vector<String> names;
  // Field names in packet order, which is the order of the cells in each row.
  for (const TJSONValue& f : packet["fields"]) names.push_back(f["name"].get<String>());
  return names;
}

// A packet row as an object by field name: the old values of a delta row.
TJSONValue RowByName(const TJSONValue& fields, const TJSONValue& row) {
  TJSONValue object = TJSONValue::object();
  // Pairs field i's name with cell i of the row. The row needs at least as many cells as there are
  // fields.
  for (std::size_t i = 0; i < fields.size(); ++i) object[fields[i]["name"].get<String>()] = row[i];
  return object;
}

// One container for the suite; per test, the demo data in databases of its
// own and db.ini pointing at them.
class AcceptanceFixture : public ::testing::Test {
 protected:
  // Without an application database this returns at once, leaving Db, Admin and Container null;
  // SetUp then skips or fails each test. Otherwise the order matters: the decode table is set
  // before anything is enciphered, the log file is moved into the scratch directory, and the admin
  // connection comes up before the container starts on its two ports.
  static void SetUpTestSuite() {
    auto db = testing::AppDbFromEnv();
    if (!db) return;
    Db = new testing::TestDbConfig(*db);
    // The server decodes passwords with this table. It must be the same Table that ClientForm and
    // EncryptBase64BUG use, or no password would match.
    SetBase64Decode(Table);
    // mkdtemp overwrites the trailing XXXXXX in place, so the template must be a writable array
    // rather than a literal.
    char dir[] = "/tmp/varnoth-acceptance-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    Dir = dir;
    TCodeSiteLogger::SetLogFile(Dir + "/server.log");
    Admin = NewObject<TZovConnection>(nullptr);
    // No database is named, so the admin connection can create, fill and drop the per-test
    // databases on the server.
    test::PointAtServer(*Admin, *Db, "", false);
    Admin->SpecificOptions().SetValue("UseUnicode", "True");
    Admin->Connect();
    TServerContainerConfig config;
    config.TcpKey = Secrets->TcpKey;
    config.HttpKey = Secrets->HttpKey;
    config.Password = Secrets->Password;
    // Both ports come from FreePort, so several runs on one machine do not collide.
    config.TcpPort = FreePort();
    config.HttpPort = FreePort();
    config.BindAddress = "127.0.0.1";
    // The module reads db.ini from Dir and gets the same two keys the tests use to make password
    // forms.
    config.Module = {Dir, ClientKey, StorageKey};
    Container = new TServerContainer1(nullptr, config);
  }

  static void TearDownTestSuite() {
    // The container goes first, before the admin connection and the directory it reads db.ini
    // from.
    delete Container;
    Container = nullptr;
    FreeAndNil(Admin);
    // The log is detached before remove_all deletes the directory that holds it.
    TCodeSiteLogger::SetLogFile("");
    if (!Dir.empty()) fs::remove_all(Dir);
    delete Db;
    Db = nullptr;
  }

  void SetUp() override {
    if (!Db) {
      // FAIL() returns from SetUp, so the skip below runs only when the database is optional.
      if (testing::TestDbRequired()) FAIL() << "VARNOTH_APP_DB_* not set but the database is required";
      GTEST_SKIP() << "no application database (run ./test.sh)";
    }
    // Fresh names per test, so no test sees rows another test changed.
    Global = testing::UniqueName("ag");
    Entity = testing::UniqueName("ae");
    // The two accounts' stored forms are enciphered with StorageKey and replace the schema's
    // password placeholders.
    LoadDemoSchema(*Admin, Global, Entity, EncryptBase64BUG(DemoPassword, StorageKey, Table),
                   EncryptBase64BUG(OtherPassword, StorageKey, Table));
    // A db.ini with the real port and password, so LoginUser can connect unless a test rewrites
    // the file.
    WriteDbIni(std::to_string(Db->port), Db->password);
  }

  void TearDown() override {
    // Admin is null when the suite had no database or its setup stopped early, and then there is
    // nothing to drop.
    if (!Admin) return;
    Admin->ExecSQL("DROP DATABASE IF EXISTS " + Global);
    Admin->ExecSQL("DROP DATABASE IF EXISTS " + Entity);
  }

  // Empty port: no db.ini at all.
  void WriteDbIni(const String& Port, const String& Password) {
    const String file = Dir + "/db.ini";
    // The "no db.ini" case: the file is removed, not written empty.
    if (Port.empty()) {
      fs::remove(file);
      return;
    }
    // The module connects with these values and uses the GlobalDatabase name to find the per-test
    // global database.
    std::ofstream(file) << "[DatabaseConnection]\nProvider=MySQL\nServer=" << Db->host << "\nUser=" << Db->user
                        << "\nPassword=" << Password << "\nPort=" << Port << "\n[GlobalDatabase]\nDatabase=" << Global
                        << "\n";
  }

  static TSessionClient Client(TVia via) {
    // Uses the ports the container actually bound and the built-in user with this run's password.
    // The filters are PC1, keyed by the TCP or HTTP secret, plus ZLib compression above 1024
    // bytes.
    return TSessionClient(via, {Container->DSTCPServerTransport1->BoundPort(), Container->DSHTTPService1->BoundPort(), Class,
                                TServerContainer1::BuiltInUser, Secrets->Password, ProgramFilters(Secrets->TcpKey),
                                ProgramFilters(Secrets->HttpKey)});
  }

  // The count of rows of the entity's activities with this id.
  int ActivityRows(const String& id) {
    TObjectPtr<TZovQuery> q(NewObject<TZovQuery>(nullptr));
    q->SetConnection(Admin);
    // Counts directly in the entity database, bypassing the server, to confirm what a delta really
    // did to the table.
    q->SQL().SetText("SELECT COUNT(*) AS n FROM " + Entity + ".activities_history WHERE Id='" + id + "'");
    q->Open();
    // COUNT(*) always yields one row, so this is 0 when the id is absent.
    return q->FieldValues("n").AsInteger();
  }

  // Suite-wide state, shared by every test and built once in SetUpTestSuite.
  static inline testing::TestDbConfig* Db = nullptr;
  static inline TZovConnection* Admin = nullptr;
  static inline TServerContainer1* Container = nullptr;
  static inline String Dir;
  // Generated at static initialization, before SetUpTestSuite reads them, and kept for the whole
  // run.
  static inline std::unique_ptr<TSecrets> Secrets = std::make_unique<TSecrets>();
  // This test's two database names, set in SetUp and dropped in TearDown.
  String Global, Entity;
};

// The same session body runs once per transport.
class VarnothRoadThreads : public AcceptanceFixture, public ::testing::WithParamInterface<TVia> {};

// A user's working session from login to changed activities, asserting what
// the client receives at each step.
TEST_P(VarnothRoadThreads, LoginFetchChangeAndFetchAgain) {
  TSessionClient c = Client(GetParam());
  // Result returns only the result array of the reply; the full reply is not shown to the test.
  EXPECT_EQ(c.Result("LoginUser", {"demo", ClientForm(DemoPassword)}), J(R"(["OK"])"));
  EXPECT_EQ(c.Result("LoginEntityCompany", {"ent0000001", "cmp0000001"}), J(R"(["OK"])"));
  // The seven provider names in the server's order, dspMain last.
  EXPECT_EQ(c.Result("AS_GetProviderNames", TJSONValue::array()),
            J(R"([["dspProjects","dspProjectTasks","dspContacts","dspRates","dspActivities","dspFiles_Inbox","dspMain"]])"));

  // The five small datasets of the company, in their SQL's order.
  struct Fetch {
    const char* Provider;
    const char* Rows;
  } fetches[] = {
      {"dspProjects", R"([["Accounting migration",null,"prj01b0001"],["Support contract","Monthly hours","prj01c0001"],
                          ["Website relaunch","Main project of the demo","59l9jmde1r"]])"},
      {"dspProjectTasks", R"([["Analysis","Website relaunch","59l9jmde1r","tsk01a0001"],
                              ["Build","Website relaunch","59l9jmde1r","tsk01a0003"],
                              ["Design","Website relaunch","59l9jmde1r","tsk01a0002"]])"},
      {"dspContacts", R"([["Ana Customer","cnt01cust1"],["Bruno Supplier","cnt01cust2"],["Demo User","cnt01demo1"]])"},
      {"dspRates", R"([["Senior rate","rte01b0001"],["Standard rate","rte01a0001"]])"},
      {"dspFiles_Inbox", "[]"},
  };
  // The second argument is a row count; -1 gets every row, as the later 20-row slice shows. r[1]
  // is the count the server reports, checked against the rows it sent.
  for (const Fetch& f : fetches) {
    TJSONValue r = c.Result("AS_GetRecords", {f.Provider, -1, 0});
    EXPECT_EQ(r[0]["rows"], J(f.Rows)) << f.Provider;
    EXPECT_EQ(r[1], r[0]["rows"].size()) << f.Provider;
  }
  // A request for zero rows still carries the field list, which is the only way to see the columns
  // of the empty inbox.
  EXPECT_EQ(FieldNames(c.Result("AS_GetRecords", {"dspFiles_Inbox", 0, 1})[0]),
            (std::vector<String>{"Id", "Company", "File_Name", "Received"}));
  // The tasks of another project: the parameter set, the query run again.
  EXPECT_EQ(c.Result("AS_GetParams", {"dspProjectTasks"}), J(R"([{"PProjectId":"59l9jmde1r"}])"));
  // The fourth argument sets PProjectId. AS_GetParams afterwards reports the new value, so the
  // parameter stays with the session's provider.
  EXPECT_EQ(c.Result("AS_GetRecords", {"dspProjectTasks", -1, 0, {{"PProjectId", "prj01b0001"}}})[0]["rows"],
            J(R"([["Data export","Accounting migration","prj01b0001","tsk01b0001"],
                  ["Data import","Accounting migration","prj01b0001","tsk01b0002"]])"));
  EXPECT_EQ(c.Result("AS_GetParams", {"dspProjectTasks"}), J(R"([{"PProjectId":"prj01b0001"}])"));
  // dspMain describes its five fields but holds no rows.
  TJSONValue main = c.Result("AS_GetRecords", {"dspMain", -1, 1});
  EXPECT_EQ(FieldNames(main[0]), (std::vector<String>{"User", "Password", "EntityId", "EntityDatabase", "CompanyId"}));
  EXPECT_EQ(main[0]["rows"], J("[]"));

  // The activities: the newest 50 of the user in the company, in two slices.
  TJSONValue first = c.Result("AS_GetRecords", {"dspActivities", 20, 1});
  // The second slice asks for 40 but gets 30: 20 plus 30 is the query's limit of 50.
  TJSONValue rest = c.Result("AS_GetRecords", {"dspActivities", 40, 0});
  EXPECT_EQ(first[1], 20);
  EXPECT_EQ(rest[1], 30) << "the query stops at 50 rows";
  // The field list is kept; RowByName needs it to build the old values of the modify and delete
  // rows.
  const TJSONValue fields = first[0]["fields"];
  EXPECT_EQ(FieldNames(first[0]), (std::vector<String>{"Subject", "Start", "End", "Project_Task_Id", "User_Id", "Hours",
                                        "Hours_Invoice", "Rate_Id", "Notes", "Company", "Id", "ProjectId",
                                        "ProjectDesc", "TaskDesc", "Status"}));
  ASSERT_EQ(fields.size(), 15u);
  // Id is the key. Its flags put it in the WHERE clause that finds a row to change or delete.
  EXPECT_EQ(fields[10]["flags"], J(R"(["inUpdate","inWhere","inKey"])"));
  EXPECT_EQ(fields[10]["required"], true);
  EXPECT_EQ(fields[11]["readOnly"], true);
  // Subject holds 160 characters, the limit the "too long" row error reports later.
  EXPECT_EQ(fields[0]["size"], 160);
  TJSONValue rows = first[0]["rows"];
  for (const TJSONValue& row : rest[0]["rows"]) rows.push_back(row);
  std::vector<String> expectedIds;
  // The 50 expected ids, act1000060 down to act1000011.
  for (int n = 60; n >= 11; --n) expectedIds.push_back("act10000" + std::to_string(n));
  // Column takes a packet, so the joined rows are wrapped as one.
  EXPECT_EQ(Column(TJSONValue{{"rows", rows}}, 10), expectedIds) << "newest Start first";
  EXPECT_EQ(rows[0], J(R"(["Documentation 60","2026-02-03 13:00:00.000","2026-02-03 14:30:00.000","tsk01c0001",
                           "cnt01demo1",1.5,1.0,"rte01a0001",null,"cmp0000001","act1000060","prj01c0001",
                           "Support contract","Tickets",0])"));

  // The record comes back typed. EntityDB and GlobalDB must name this test's databases.
  TJSONValue params = c.Result("GetUserEntityParams", TJSONValue::array())[0];
  EXPECT_EQ(params["type"], "Functions_Datasets.TUserEntityParams");
  const TJSONValue record = params["fields"];
  const std::pair<const char*, String> values[] = {
      {"UserId", "usr00demo1"},         {"UserAccount", "demo"},     {"UserName", "Demo User"},
      {"UserEmail", "demo@example.invalid"}, {"EntityId", "ent0000001"}, {"CompanyId", "cmp0000001"},
      {"EntityDB", Entity},             {"GlobalDB", Global},        {"UserContactsLegalEntitiesId", "cnt01demo1"},
      {"ProjectRateId", "rte01a0001"},
  };
  for (const auto& [name, value] : values) EXPECT_EQ(record[name], value) << name;

  // The first NewId10 of a session uses counter 1, and DecodeId10 reads that counter back from
  // digits 11 to 14 of the 16-digit number.
  const String key = c.Result("NewId10", TJSONValue::array())[0].get<String>();
  ASSERT_EQ(key.size(), 10u) << key;
  EXPECT_EQ(DecodeId10(key).Counter(), 1u);

  // Insert a new activity, change the newest, delete the one after it.
  TJSONValue delta = TJSONValue::array();
  // The quote, backslash and CRLF must be stored unchanged. Hours_Invoice is left out and comes
  // back null; ProjectId and the descriptions are read-only and not sent.
  delta.push_back({{"kind", "insert"},
                   {"new",
                    {{"Subject", "O'Brien \\ visit"},
                     {"Start", "2026-03-01 09:00:00.000"},
                     {"End", "2026-03-01 10:15:00.000"},
                     {"Project_Task_Id", "tsk01a0001"},
                     {"User_Id", "cnt01demo1"},
                     {"Hours", 1.25},
                     {"Rate_Id", "rte01a0001"},
                     {"Notes", "Line 1\r\nLine 2"},
                     {"Company", "cmp0000001"},
                     {"Id", key},
                     {"Status", 1}}}});
  // The old values are the whole fetched row. The new values hold only the three changed fields.
  delta.push_back({{"kind", "modify"},
                   {"old", RowByName(fields, rows[0])},
                   {"new", {{"Subject", "Documentation 60, revised"}, {"Hours", 2.25}, {"Notes", "Now with notes"}}}});
  // rows[1] is act1000059, the row after the newest.
  delta.push_back({{"kind", "delete"}, {"old", RowByName(fields, rows[1])}});
  // Sent as POST. [[],0] means no row errors.
  EXPECT_EQ(c.Result("AS_ApplyUpdates", {"dspActivities", -1, delta}, "POST"), J("[[],0]"));

  // One row inserted and one deleted, so the query again stops at 50.
  TJSONValue again = c.Result("AS_GetRecords", {"dspActivities", -1, 2});
  const TJSONValue& now = again[0]["rows"];
  EXPECT_EQ(again[1], 50);
  ASSERT_EQ(now.size(), 50u);
  TJSONValue inserted = J(R"(["O'Brien \\ visit","2026-03-01 09:00:00.000","2026-03-01 10:15:00.000","tsk01a0001",
                              "cnt01demo1",1.25,null,"rte01a0001","Line 1\r\nLine 2","cmp0000001","","59l9jmde1r",
                              "Website relaunch","Analysis",1])");
  // The key is known only at run time, so its cell replaces the empty placeholder.
  inserted[10] = key;
  // The insert has the latest Start, so it comes first.
  EXPECT_EQ(now[0], inserted);
  EXPECT_EQ(now[1], J(R"(["Documentation 60, revised","2026-02-03 13:00:00.000","2026-02-03 14:30:00.000",
                          "tsk01c0001","cnt01demo1",2.25,1.0,"rte01a0001","Now with notes","cmp0000001",
                          "act1000060","prj01c0001","Support contract","Tickets",0])"));
  const std::vector<String> ids = Column(again[0], 10);
  // With act1000059 gone, act1000058 moves up to third place.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "act1000059"), 0) << "the deleted row";
  EXPECT_EQ(ids[2], "act1000058");
  EXPECT_EQ(ids.back(), "act1000011");
  // The delete reached the table itself, not only the session's view.
  EXPECT_EQ(ActivityRows("act1000059"), 0);
}

// Each instance is named by ViaName, giving test names per transport.
INSTANTIATE_TEST_SUITE_P(Transports, VarnothRoadThreads, ::testing::Values(TVia::Tcp, TVia::Tunnel, TVia::Rest),
                         [](const ::testing::TestParamInfo<TVia>& info) { return String(ViaName(info.param)); });

using VarnothAcceptanceThreads = AcceptanceFixture;

// Every result text of the two login methods as the client receives it.
TEST_F(VarnothAcceptanceThreads, LoginResultTextsReachTheClientUnchanged) {
  // An account with the demo password but no link to a contact. It passes LoginUser and fails at
  // the company.
  Admin->ExecSQL("INSERT INTO " + Global + ".users VALUES ('usr0lonely', 'lonely', '" +
                 EncryptBase64BUG(DemoPassword, StorageKey, Table) + "', NULL, NULL)");
  TSessionClient c = Client(TVia::Tcp);
  const String port = std::to_string(Db->port);
  struct UserCase {
    const char* Label;
    String DbIniPort;  // empty: no db.ini
    String DbPassword;
    String User, Password;
    const char* Result;
  } users[] = {
      {"no db.ini", "", Db->password, "demo", ClientForm(DemoPassword), "Error: DBConnect Error"},
      {"wrong port", std::to_string(FreePort()), Db->password, "demo", ClientForm(DemoPassword),
       "Error: DBConnect Error"},
      {"wrong database password", port, Db->password + "x", "demo", ClientForm(DemoPassword),
       "Error: DBConnect Error"},
      {"no password", port, Db->password, "demo", "", "Error: user/pass=\"\""},
      {"wrong password", port, Db->password, "demo", ClientForm(OtherPassword), "Error: user/pass match"},
      {"unknown user", port, Db->password, "nobody", ClientForm(DemoPassword), "Error: user/pass match"},
      {"match", port, Db->password, "demo", ClientForm(DemoPassword), "OK"},
  };
  // db.ini is rewritten before every call. The results follow the file, so LoginUser reads it on
  // each call.
  for (const UserCase& u : users) {
    WriteDbIni(u.DbIniPort, u.DbPassword);
    // Call returns the whole reply, so the comparison shows the text arrives as the one result and
    // not as an error.
    TJSONValue expected = {{"result", {u.Result}}};
    EXPECT_EQ(c.Call("LoginUser", {u.User, u.Password}), expected) << u.Label;
  }
  // A working db.ini again, so the company cases reach the database.
  WriteDbIni(port, Db->password);
  struct CompanyCase {
    const char* User;
    const char* Entity;
    const char* Company;
    const char* Result;
  } companies[] = {
      {"demo", "ent0000009", "cmp0000001", "Error: EntityId"},
      {"demo", "ent0000001", "cmp0000009", "Error: CompanyId"},
      {"lonely", "ent0000001", "cmp0000001", "Error: Usuario no vinculado en Quilve en Contactos Legales"},
      {"demo", "ent0000001", "cmp0000001", "OK"},
  };
  for (const CompanyCase& k : companies) {
    // Each case logs in its own user first, because LoginEntityCompany depends on the account.
    ASSERT_EQ(c.Result("LoginUser", {k.User, ClientForm(DemoPassword)}), J(R"(["OK"])")) << k.User;
    TJSONValue expected = {{"result", {k.Result}}};
    EXPECT_EQ(c.Call("LoginEntityCompany", {k.Entity, k.Company}), expected) << k.Result;
  }
  // An entity without a database is the call's error; the session goes on.
  Admin->ExecSQL("INSERT INTO " + Global + ".entities VALUES ('entnull001', 'No database', NULL)");
  // Error returns the call's error text; non-empty means the call failed rather than returning a
  // result.
  EXPECT_FALSE(c.Error("LoginEntityCompany", {"entnull001", "cmp0000001"}).empty());
  // The same session still logs in after that error.
  EXPECT_EQ(c.Result("LoginEntityCompany", {"ent0000001", "cmp0000001"}), J(R"(["OK"])"));
}

// Values a REST path carries encoded arrive whole: an empty segment is an
// empty value, and hostile ids find no row instead of changing the statement.
TEST_F(VarnothAcceptanceThreads, RestPathValuesReachTheLoginWhole) {
  TSessionClient c = Client(TVia::Rest);
  // An empty user travels as an empty path segment and gets the empty-password-style error text.
  EXPECT_EQ(c.Result("LoginUser", {"", ClientForm(DemoPassword)}), J(R"(["Error: user/pass=\"\""])"));
  EXPECT_EQ(c.Result("LoginUser", {"demo' OR '1'='1", ClientForm(DemoPassword)}), J(R"(["Error: user/pass match"])"));
  ASSERT_EQ(c.Result("LoginUser", {"demo", ClientForm(DemoPassword)}), J(R"(["OK"])"));
  // Characters that mean something in a path, a percent-encoding, a SQL string, a comment or a
  // pattern. Each must find no company and change nothing.
  const String companies[] = {"'", "\\", "a/b", "a+b", "100%", "*/", "cmp0000001' OR '1'='1",
                              "cmp0000001\r\n", "*company*"};
  for (const String& company : companies) {
    EXPECT_EQ(c.Result("LoginEntityCompany", {"ent0000001", company}), J(R"(["Error: CompanyId"])")) << company;
    // The record keeps the id as it arrived.
    EXPECT_EQ(c.Result("GetUserEntityParams", TJSONValue::array())[0]["fields"]["CompanyId"], company);
  }
  // A valid company still logs in after every hostile id.
  EXPECT_EQ(c.Result("LoginEntityCompany", {"ent0000001", "cmp0000001"}), J(R"(["OK"])"));
}

// Accounts and ids are compared by the database's collation: with the demo
// tables' an id differing only in trailing blanks or letter case is the same
// key (the primary key could not hold both), so it logs in to that company
// and the session sees that company's rows alone. Other differences find no
// row.
TEST_F(VarnothAcceptanceThreads, IdsAreComparedByTheDatabasesCollation) {
  TSessionClient c = Client(TVia::Tcp);
  // "Demo " with a trailing blank and a capital letter matches the account "demo".
  ASSERT_EQ(c.Result("LoginUser", {"Demo ", ClientForm(DemoPassword)}), J(R"(["OK"])")) << "the account alike";
  ASSERT_EQ(c.Result("LoginEntityCompany", {"ent0000001", "cmp0000001"}), J(R"(["OK"])"));
  // The rows of the plain login, which every accepted variant must reproduce.
  const TJSONValue activities = c.Result("AS_GetRecords", {"dspActivities", -1, 2})[0]["rows"];
  const TJSONValue projects = c.Result("AS_GetRecords", {"dspProjects", -1, 2})[0]["rows"];
  ASSERT_EQ(activities.size(), 50u);
  struct Case {
    const char* Entity;
    const char* Company;
    const char* Result;
  } cases[] = {
      {"ent0000001", "cmp0000001  ", "OK"},
      {"ent0000001 ", "cmp0000001", "OK"},
      {"ent0000001", "CMP0000001", "OK"},
      {"ent0000001", " cmp0000001", "Error: CompanyId"},
      {"ent0000001", "cmp0000001\t", "Error: CompanyId"},
      {"\tent0000001", "cmp0000001", "Error: EntityId"},
  };
  for (const Case& k : cases) {
    // Each failure message shows the pair of ids in JSON, so blanks and tabs stay visible.
    SCOPED_TRACE(DSDumpJson(TJSONValue{k.Entity, k.Company}));
    EXPECT_EQ(c.Result("LoginEntityCompany", {k.Entity, k.Company}), TJSONValue{k.Result});
    // The record keeps the ids as they arrived.
    const TJSONValue record = c.Result("GetUserEntityParams", TJSONValue::array())[0]["fields"];
    EXPECT_EQ(record["EntityId"], k.Entity);
    EXPECT_EQ(record["CompanyId"], k.Company);
    // Only accepted ids are compared against the baseline rows.
    if (String(k.Result) != "OK") continue;
    EXPECT_EQ(c.Result("AS_GetRecords", {"dspActivities", -1, 2})[0]["rows"], activities);
    EXPECT_EQ(c.Result("AS_GetRecords", {"dspProjects", -1, 2})[0]["rows"], projects);
  }
}

// The six query providers answer only after both logins of this session
// returned "OK"; dspMain and the list of names always answer.
TEST_F(VarnothAcceptanceThreads, ProvidersRefuseASessionNotLoggedInToACompany) {
  TSessionClient c = Client(TVia::Rest);
  const char* queries[] = {"dspProjects", "dspProjectTasks", "dspContacts",
                           "dspRates",    "dspActivities",   "dspFiles_Inbox"};
  // The delta is aimed at a row that exists, so a refused delete can be checked in the table at
  // the end.
  const TJSONValue deleteOne = J(R"([{"kind":"delete","old":{"Id":"act1000001"}}])");
  // All six query providers must refuse reads, parameters and updates with the same text. dspMain
  // and the name list answer in every state.
  auto refused = [&](const char* when) {
    for (const char* p : queries) {
      EXPECT_EQ(c.Error("AS_GetRecords", {p, -1, 1}), "Not logged in to a company") << p << " " << when;
      EXPECT_EQ(c.Error("AS_GetParams", {p}), "Not logged in to a company") << p << " " << when;
      EXPECT_EQ(c.Error("AS_ApplyUpdates", {p, -1, deleteOne}, "POST"), "Not logged in to a company")
          << p << " " << when;
    }
    EXPECT_EQ(c.Result("AS_GetRecords", {"dspMain", -1, 0})[1], 0) << when;
    EXPECT_EQ(c.Result("AS_GetProviderNames", TJSONValue::array())[0].size(), 7u) << when;
  };
  refused("before any login");
  ASSERT_EQ(c.Result("LoginUser", {"demo", ClientForm(DemoPassword)}), J(R"(["OK"])"));
  refused("after LoginUser alone");
  ASSERT_EQ(c.Result("LoginEntityCompany", {"ent0000001", "cmp0000001"}), J(R"(["OK"])"));
  // Both logins together open the providers.
  EXPECT_EQ(c.Result("AS_GetRecords", {"dspRates", -1, 0})[1], 2);
  // A failed company login closes the providers again, even after a successful one.
  EXPECT_EQ(c.Result("LoginEntityCompany", {"ent0000001", "cmp0000009"}), J(R"(["Error: CompanyId"])"));
  refused("after a failed LoginEntityCompany");
  // The delete refused in all three states never ran.
  EXPECT_EQ(ActivityRows("act1000001"), 1) << "no refused delete ran";
}

// Two users logged in at the same time over two transports: each session
// sees its own company's rows and its own record.
TEST_F(VarnothAcceptanceThreads, TwoUsersAtOnceSeeOnlyTheirOwnRows) {
  struct User {
    TVia Via;
    const char* Account;
    const char* Password;
    const char* Company;
    const char* Contact;
    const char* Rate;
    std::size_t Activities;
    const char* Projects;
  } users[] = {
      {TVia::Tcp, "demo", DemoPassword, "cmp0000001", "cnt01demo1", "rte01a0001", 50,
       R"(["prj01b0001","prj01c0001","59l9jmde1r"])"},
      {TVia::Rest, "other", OtherPassword, "cmp0000002", "cnt02othr1", "rte02a0001", 8,
       R"(["prj02b0001","prj02a0001"])"},
  };
  struct Seen {
    TJSONValue Activities, Projects, Record;
  };
  // Each session has its own client and logs in twice. Only the second round's results are kept,
  // so interleaving with the other thread gets two chances to show.
  auto session = [&](const User& u) {
    TSessionClient c = Client(u.Via);
    Seen seen;
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(c.Result("LoginUser", {u.Account, ClientForm(u.Password)}), J(R"(["OK"])")) << u.Account;
      EXPECT_EQ(c.Result("LoginEntityCompany", {"ent0000001", u.Company}), J(R"(["OK"])")) << u.Account;
      seen.Activities = c.Result("AS_GetRecords", {"dspActivities", -1, 2})[0];
      seen.Projects = c.Result("AS_GetRecords", {"dspProjects", -1, 2})[0];
      seen.Record = c.Result("GetUserEntityParams", TJSONValue::array())[0]["fields"];
    }
    return seen;
  };
  // std::launch::async starts each session on its own thread, so the two run at the same time.
  auto a = std::async(std::launch::async, session, users[0]);
  auto b = std::async(std::launch::async, session, users[1]);
  const Seen seen[] = {a.get(), b.get()};
  for (std::size_t i = 0; i < 2; ++i) {
    const User& u = users[i];
    const Seen& s = seen[i];
    EXPECT_EQ(s.Activities["rows"].size(), u.Activities) << u.Account;
    // Column 4 is User_Id and column 9 is Company. Every row must belong to that session's user.
    for (const String& contact : Column(s.Activities, 4)) EXPECT_EQ(contact, u.Contact) << u.Account;
    for (const String& company : Column(s.Activities, 9)) EXPECT_EQ(company, u.Company) << u.Account;
    TJSONValue projects = TJSONValue::array();
    // Column 2 of dspProjects is the project id.
    for (const String& id : Column(s.Projects, 2)) projects.push_back(id);
    EXPECT_EQ(projects, J(u.Projects)) << u.Account;
    EXPECT_EQ(s.Record["UserAccount"], u.Account);
    EXPECT_EQ(s.Record["CompanyId"], u.Company);
    EXPECT_EQ(s.Record["UserContactsLegalEntitiesId"], u.Contact);
    EXPECT_EQ(s.Record["ProjectRateId"], u.Rate);
  }
  // The second user's eight activities, newest first: act3000008 down to act3000001.
  EXPECT_EQ(Column(seen[1].Activities, 10).front(), "act3000008");
  EXPECT_EQ(Column(seen[1].Activities, 10).back(), "act3000001");
}

// Rows the database or the provider refuses come back as row errors of the
// activities, and MaxErrors decides whether the good rows stay.
TEST_F(VarnothAcceptanceThreads, ActivityRowErrorsAndMaxErrors) {
  // Over the tunnel, so row errors are checked on that transport too.
  TSessionClient c = Client(TVia::Tunnel);
  ASSERT_EQ(c.Result("LoginUser", {"demo", ClientForm(DemoPassword)}), J(R"(["OK"])"));
  ASSERT_EQ(c.Result("LoginEntityCompany", {"ent0000001", "cmp0000001"}), J(R"(["OK"])"));
  // An insert with only the key, the subject and the two fields that tie the row to the user and
  // the company.
  auto insert = [](const String& id, const String& subject) {
    return TJSONValue{{"kind", "insert"},
                      {"new", {{"Id", id}, {"Subject", subject}, {"Company", "cmp0000001"}, {"User_Id", "cnt01demo1"}}}};
  };
  // The message is the bare text a person reads; the database's SQL state
  // comes in a field of its own.
  struct Case {
    const char* Label;
    TJSONValue Row;
    int Code;
    String Message;
    // A row error has an sqlState field only when the database raised the error.
    const char* SqlState;  // nullptr: no such field
  } cases[] = {
      {"gone", J(R"({"kind":"modify","old":{"Id":"actgone001"},"new":{"Subject":"late"}})"), 1,
       "Record not found or changed by another user", nullptr},
      {"gone", J(R"({"kind":"delete","old":{"Id":"actgone001"}})"), 1, "Record not found or changed by another user",
       nullptr},
      {"duplicate key", insert("act1000001", "again"), 3, "Duplicate entry 'act1000001' for key 'PRIMARY'", "23000"},
      {"too long", insert("actlong001", String(161, 's')), 2,
       "Field 'Subject': the text is 161 characters long, the field holds 160", nullptr},
      {"read-only field", J(R"({"kind":"modify","old":{"Id":"act1000002"},"new":{"ProjectDesc":"x"}})"), 2,
       "Field 'ProjectDesc' cannot be modified", nullptr},
  };
  for (const Case& k : cases) {
    // Each case is sent alone with MaxErrors -1.
    TJSONValue r = c.Result("AS_ApplyUpdates", {"dspActivities", -1, TJSONValue::array({k.Row})});
    // Exactly one row error; r[1] is the error count and "row" is the 1-based position in the
    // delta.
    ASSERT_EQ(r[0].size(), 1u) << k.Label << ": " << DSDumpJson(r);
    EXPECT_EQ(r[1], 1) << k.Label;
    EXPECT_EQ(r[0][0]["row"], 1) << k.Label;
    EXPECT_EQ(r[0][0]["kind"], k.Row["kind"]) << k.Label;
    EXPECT_EQ(r[0][0]["code"], k.Code) << k.Label << ": " << DSDumpJson(r);
    EXPECT_EQ(r[0][0]["message"], k.Message) << k.Label << ": " << DSDumpJson(r);
    if (k.SqlState) EXPECT_EQ(r[0][0]["sqlState"], k.SqlState) << k.Label;
    else EXPECT_FALSE(r[0][0].contains("sqlState")) << k.Label << ": " << DSDumpJson(r);
  }
  // The 161-character subject did not reach the table, even truncated.
  EXPECT_EQ(ActivityRows("actlong001"), 0) << "a long text is refused, never cut";

  // A good row before a duplicate: MaxErrors 0 rolls it back, -1 keeps it.
  const TJSONValue mixed = TJSONValue::array({insert("actgood001", "good"), insert("act1000001", "dup")});
  // MaxErrors 0: the duplicate at row 2 rolls back the good row before it.
  TJSONValue strict = c.Result("AS_ApplyUpdates", {"dspActivities", 0, mixed});
  EXPECT_EQ(strict[1], 1);
  EXPECT_EQ(strict[0][0]["row"], 2);
  EXPECT_EQ(ActivityRows("actgood001"), 0);
  // MaxErrors -1: the same delta keeps the good row, and only the duplicate fails.
  TJSONValue lenient = c.Result("AS_ApplyUpdates", {"dspActivities", -1, mixed});
  EXPECT_EQ(lenient[1], 1);
  EXPECT_EQ(lenient[0][0]["row"], 2);
  EXPECT_EQ(ActivityRows("actgood001"), 1);
}

}  // namespace
}  // namespace varnoth
