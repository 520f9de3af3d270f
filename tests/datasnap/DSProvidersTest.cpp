// The provider methods of a session module over real sockets: a module owning
// an in-memory table provider and a query provider on the private MariaDB,
// fetched and updated over TCP (with filters), the HTTP tunnel and REST.
#include "platform/datasnap/DSProviders.h"

#include <gtest/gtest.h>

#include <optional>

#include "components/Zov.h"
#include "core/VirtualTable.h"
#include "platform/DateTime.h"
#include "platform/SysUtils.h"
#include "platform/datasnap/DSServer.h"
#include "tests/datasnap/DSTestClient.h"
#include "tests/datasnap/DSTestServer.h"
#include "tests/support/TestDb.h"
#include "tests/support/ZovTestConnection.h"

namespace varnoth {
namespace {

using namespace dstest;

// Passed to Filters on both sides, once for the TCP transport and once for the HTTP transport.
const String TcpKey = "Prov!TcpKey01234";
const String HttpKey = "Prov!HttpKey0123";
// The name under which the server registers the module and under which clients address their
// calls.
const char* const ClassName = "TProviderModule";

// What the next module is made with: the database holding the items table
// (none: the module has only its in-memory table).
std::optional<testing::TestDbConfig> gItemsDb;
// These are globals because the server builds the module through a parameterless constructor.
// DSProvidersDbTest::SetUp fills them before Start, and TearDown clears gItemsDb.
String gItemsDatabase;
// Set by the test thread and read by CheckProviderAccess while the server serves calls, hence
// atomic.
std::atomic<bool> gRefuse{false};

// A session module with the in-memory provider dspMain and, when gItemsDb is set, the query
// provider dspItems.
class TProviderModule : public TDSServerModule {
 public:
  TProviderModule() {
    // Components are created between BeginLoading and EndLoading, and the table is opened only
    // afterwards.
    BeginLoading();
    FTable = new TVirtualTable(this);
    FTable->SetName("vtMain");
    FTable->AddField("Id", ftString, 10);
    FTable->AddField("Name", ftString, 20);
    FTable->AddField("Qty", ftInteger);
    FTable->AddField("Price", ftFloat);
    FTable->AddField("Day", ftDateTime);
    auto* main = new TDataSetProvider(this);
    main->SetName("dspMain");
    main->SetDataSet(FTable);
    // Key-only updates locate a row by Id alone, so a delete that lacks the original Id fails as
    // that row's error.
    main->SetUpdateMode(upWhereKeyOnly);
    // Without a database configuration there is no dspItems, so DSProvidersTest lists only
    // dspMain.
    if (gItemsDb) {
      auto* connection = NewObject<TZovConnection>(this);
      connection->SetName("Connection");
      test::PointAtServer(*connection, *gItemsDb, gItemsDatabase);
      auto* query = NewObject<TZovQuery>(this);
      query->SetName("Items");
      query->SetConnection(connection);
      query->SQL().SetText("SELECT id, grp, name, note FROM items WHERE grp = :g ORDER BY id");
      // This default value is what AS_GetParams reports until a call passes other parameters.
      query->ParamByName("g")->SetAsString("a");
      // No update mode is set here; the database tests rely on this provider needing every
      // original value.
      FItems = new TDataSetProvider(this);
      FItems->SetName("dspItems");
      FItems->SetDataSet(query);
    }
    EndLoading();
    FTable->Open();
    // The flags are set after Open, when the field exists; the metadata reports them as inUpdate,
    // inWhere and inKey.
    FTable->FieldByName("Id")->SetProviderFlags(pfInKey | pfInWhere | pfInUpdate);
    // Five rows k1 to k5: Qty i, Price i * 1.5 (so k1 has 1.5), and Day at 08:30:00.250 on day i.
    for (int i = 1; i <= 5; ++i)
      FTable->AppendRecord({Variant("k" + IntToStr(i)), Variant("n" + IntToStr(i)), Variant(i), Variant(i * 1.5),
                            Variant::FromDate(EncodeDate(2026, 1, Word(i)) + EncodeTime(8, 30, 0, 250))});
  }

  // The thrown message becomes the call's error text for AS_GetRecords, AS_GetParams and
  // AS_ApplyUpdates; AS_GetProviderNames does not check access.
  void CheckProviderAccess(const TDataSetProvider& Provider) override {
    if (gRefuse) throw EDatabaseError("No access to " + Provider.Name() + " now");
  }

 private:
  TVirtualTable* FTable;
  TDataSetProvider* FItems = nullptr;
};

using TClient = TSessionClient;

TJSONValue J(const char* text) { return TJSONValue::parse(text); }

// The ids of a packet's rows (first column).
std::vector<String> Ids(const TJSONValue& packet) {
  std::vector<String> ids;
  // A non-string id, such as an integer key of the items table, is written as JSON text, so 1
  // becomes "1".
  for (const TJSONValue& row : packet["rows"]) ids.push_back(row[0].is_string() ? row[0].get<String>() : DSDumpJson(row[0]));
  return ids;
}

class DSProvidersTest : public ::testing::Test {
 protected:
  TDSServer Server;
  TDSAuthenticationManager Auth;
  TDSServerClass Class;
  TDSTCPServerTransport Tcp;
  TDSHTTPService Http;

  // gRefuse is reset because a failed earlier test may have left it true.
  void SetUp() override {
    gRefuse = false;
    SetUpTestServer(Server, Class, Tcp, Http, Auth, TcpKey, HttpKey);
    // Every module the server asks for is a TProviderModule registered under ClassName.
    Class.OnGetClass = [](TDSServerClass*, TDSPersistentClass& pc) {
      pc = TDSPersistentClass::Of<TProviderModule>(ClassName);
    };
    Auth.OnUserAuthenticate = [](TDSAuthenticationManager*, const String&, const String&, const String& user,
                                 const String& password, bool& valid, std::vector<String>&) {
      valid = user == "user" && password == "secret";
    };
  }
  // The server stops before the configuration is cleared, so the next test starts without
  // dspItems.
  void TearDown() override {
    Server.Stop();
    gItemsDb.reset();
  }
  // Kept out of SetUp so a derived fixture can prepare its database and gItemsDb before the server
  // runs.
  void Start() { Server.Start(); }
  TClient Client(TVia via) {
    // Uses both bound ports, the credentials Auth accepts, and filters built from each transport's
    // key.
    return TClient(via, {Tcp.BoundPort(), Http.BoundPort(), ClassName, "user", "secret", Filters(TcpKey), Filters(HttpKey)});
  }
};

// AS_GetRecords takes a provider name, a row count and option flags. It returns the packet and the
// number of rows sent. Option 1 adds field metadata, option 2 restarts from the first row, and the
// position carries over between calls.
TEST_F(DSProvidersTest, FetchesInSlicesKeepingThePositionOverEachTransport) {
  Start();
  for (TVia via : {TVia::Tcp, TVia::Tunnel, TVia::Rest}) {
    SCOPED_TRACE(ViaName(via));
    TClient c = Client(via);
    EXPECT_EQ(c.Result("AS_GetProviderNames", TJSONValue::array()), J(R"([["dspMain"]])"));

    // Metadata only: the fields, no rows, and the position stays at the start.
    TJSONValue meta = c.Result("AS_GetRecords", {"dspMain", 0, 0});
    // A count of 0 sends the fields with no rows and moves nothing.
    EXPECT_EQ(meta[1], 0);
    EXPECT_EQ(meta[0]["rows"], TJSONValue::array());
    ASSERT_EQ(meta[0]["fields"].size(), 5u);
    EXPECT_EQ(meta[0]["fields"][0],
              J(R"({"name":"Id","type":"string","size":10,"required":false,"readOnly":false,
                    "flags":["inUpdate","inWhere","inKey"]})"));
    EXPECT_EQ(meta[0]["fields"][2]["type"], "integer");
    EXPECT_EQ(meta[0]["fields"][3]["type"], "float");
    EXPECT_EQ(meta[0]["fields"][4]["type"], "datetime");

    // Without option 1 the packet has rows only; the datetime comes as text with milliseconds.
    TJSONValue first = c.Result("AS_GetRecords", {"dspMain", 2, 0});
    EXPECT_FALSE(first[0].contains("fields"));
    EXPECT_EQ(first[0]["rows"][0], J(R"(["k1","n1",1,1.5,"2026-01-01 08:30:00.250"])"));
    EXPECT_EQ(Ids(first[0]), (std::vector<String>{"k1", "k2"}));
    EXPECT_EQ(Ids(c.Result("AS_GetRecords", {"dspMain", 2, 0})[0]), (std::vector<String>{"k3", "k4"}));
    // Only k5 is left, so two requested rows give one.
    TJSONValue last = c.Result("AS_GetRecords", {"dspMain", 2, 0});
    EXPECT_EQ(Ids(last[0]), (std::vector<String>{"k5"}));
    EXPECT_EQ(last[1], 1);
    // At the end a further fetch sends nothing and reports 0.
    EXPECT_EQ(c.Result("AS_GetRecords", {"dspMain", 2, 0})[1], 0);

    // Reset starts over; -1 always takes every row from the first.
    EXPECT_EQ(Ids(c.Result("AS_GetRecords", {"dspMain", 1, 2})[0]), (std::vector<String>{"k1"}));
    // The count -1 with option 1 returns all five rows and the fields, even though the position
    // was past k1.
    TJSONValue all = c.Result("AS_GetRecords", {"dspMain", -1, 1});
    EXPECT_EQ(all[1], 5);
    EXPECT_EQ(all[0]["fields"].size(), 5u);
    // The table has no parameters, so AS_GetParams gives an empty object.
    EXPECT_EQ(c.Result("AS_GetParams", {"dspMain"}), J("[{}]"));
  }
}

// A delta lists rows by kind. A modify finds its row by the "old" values and sets the "new" ones
// (a null clears Price). An insert leaves unnamed fields null. A delete uses the key alone.
TEST_F(DSProvidersTest, AppliesADeltaToTheInMemoryTable) {
  Start();
  TClient c = Client(TVia::Tcp);
  TJSONValue delta = J(R"([
    {"kind":"modify","old":{"Id":"k1","Name":"n1"},"new":{"Name":"renamed","Price":null}},
    {"kind":"insert","new":{"Id":"k9","Name":"new","Qty":9,"Day":"2026-02-03 04:05:06.007"}},
    {"kind":"delete","old":{"Id":"k2"}}
  ])");
  // The result is the list of row errors and their count; here the list is empty and the count 0.
  EXPECT_EQ(c.Result("AS_ApplyUpdates", {"dspMain", -1, delta}), J("[[],0]"));
  TJSONValue all = c.Result("AS_GetRecords", {"dspMain", -1, 2});
  // k2 is gone and the inserted k9 is appended after the existing rows.
  EXPECT_EQ(Ids(all[0]), (std::vector<String>{"k1", "k3", "k4", "k5", "k9"}));
  EXPECT_EQ(all[0]["rows"][0], J(R"(["k1","renamed",1,null,"2026-01-01 08:30:00.250"])"));
  EXPECT_EQ(all[0]["rows"][4], J(R"(["k9","new",9,null,"2026-02-03 04:05:06.007"])"));
}

// Each bad row is that row's error with its 1-based position; the good rows
// around it are applied (MaxErrors -1), and the table keeps nothing cut.
TEST_F(DSProvidersTest, ReportsEachBadRowAsThatRowsError) {
  Start();
  TClient c = Client(TVia::Tcp);
  struct Case {
    const char* Row;
    int Code;
    const char* Message;
  } cases[] = {
      {R"({"kind":"modify","old":{"Id":"zz"},"new":{"Name":"q"}})", 1, "Record not found or changed by another user"},
      {R"({"kind":"delete","old":{"Name":"n3"}})", 2, "Field 'Id' has no original value"},
      {R"({"kind":"insert","new":{"Id":"k7","Qty":"7"}})", 2, "Field 'Qty': an integer expected, string given"},
      {R"({"kind":"insert","new":{"Id":"k7","Qty":3000000000}})", 2, "Field 'Qty': 3000000000 is out of range"},
      {R"({"kind":"insert","new":{"Id":"k7","Name":"123456789012345678901"}})", 2,
       "Field 'Name': the text is 21 characters long, the field holds 20"},
      {R"({"kind":"insert","new":{"Id":"k7","Name":"caf\u00e9 \u4e2d"}})", 2,
       "Field 'Name': the text has a character that code page 1252 cannot hold"},
      {R"({"kind":"insert","new":{"Id":"k7","Name":"a\u0000b"}})", 2,
       "Field 'Name': the text has a NUL character, which a string field cannot hold"},
      {R"({"kind":"insert","new":{"Id":"k7","Day":"2026-13-01"}})", 2,
       "Field 'Day': '2026-13-01' is not a date as yyyy-mm-dd hh:nn:ss.zzz"},
      {R"({"kind":"insert","new":{"Id":"k7","Nope":1}})", 2, "Field 'Nope' not found"},
      {R"({"kind":"upsert","new":{"Id":"k7"}})", 2, "Unknown row kind 'upsert': modify, insert or delete"},
      {R"({"kind":"modify","new":{"Id":"k7"}})", 2, "The row has no original values"},
      {R"(42)", 2, "The row is not an object"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Row);
    // Each bad row sits between two good modifies, so the result shows which row failed and
    // whether its neighbours still ran. Code 1 means no row matched, code 2 means the row was
    // refused as invalid (3000000000 exceeds the 32-bit integer range).
    TJSONValue delta = TJSONValue::array({J(R"({"kind":"modify","old":{"Id":"k4"},"new":{"Qty":40}})"), J(k.Row),
                                          J(R"({"kind":"modify","old":{"Id":"k5"},"new":{"Qty":50}})")});
    TJSONValue result = c.Result("AS_ApplyUpdates", {"dspMain", -1, delta});
    // The count is of errors, not of rows applied.
    EXPECT_EQ(result[1], 1);
    ASSERT_EQ(result[0].size(), 1u);
    // The position is 1-based within this delta: the bad row is always second.
    EXPECT_EQ(result[0][0]["row"], 2);
    EXPECT_EQ(result[0][0]["code"], k.Code);
    // The bare text a person reads: no provider name, no SQL state here.
    EXPECT_EQ(result[0][0]["message"], k.Message);
    EXPECT_FALSE(result[0][0].contains("sqlState"));
  }
  // Every bad case failed, so no k7 exists and k2 remains, while the good rows ran in every
  // iteration.
  TJSONValue all = c.Result("AS_GetRecords", {"dspMain", -1, 2});
  EXPECT_EQ(Ids(all[0]), (std::vector<String>{"k1", "k2", "k3", "k4", "k5"}));
  // Index 2 is Qty: the modifies of k4 and k5 took effect.
  EXPECT_EQ(all[0]["rows"][3][2], 40);
  EXPECT_EQ(all[0]["rows"][4][2], 50);

  // MaxErrors 0: a rejected row stops the whole delta before anything runs.
  TJSONValue stopped = c.Result(
      "AS_ApplyUpdates",
      {"dspMain", 0, J(R"([{"kind":"delete","old":{"Id":"k1"}},{"kind":"insert","new":{"Id":"k7","Qty":"x"}}])")});
  // The delete of k1 comes before the bad row yet is not applied: all five rows remain.
  EXPECT_EQ(stopped[1], 1);
  EXPECT_EQ(Ids(c.Result("AS_GetRecords", {"dspMain", -1, 2})[0]).size(), 5u);
}

// Malformed calls return an error; the optional fourth AS_GetRecords parameter must be an object
// naming existing parameters.
TEST_F(DSProvidersTest, RefusesBadCallsWithAnErrorAndKeepsServing) {
  Start();
  for (TVia via : {TVia::Tcp, TVia::Rest}) {
    SCOPED_TRACE(ViaName(via));
    TClient c = Client(via);
    struct Case {
      const char* Method;
      TJSONValue Params;
      const char* Message;
    } cases[] = {
        {"AS_GetRecords", {"nope", -1, 0}, "Provider nope not found"},
        {"AS_GetRecords", {"dspMain", -2, 0}, "Invalid record count -2"},
        {"AS_GetRecords", {"dspMain", 1, 4}, "Invalid fetch options 4"},
        {"AS_GetRecords", {"dspMain", "x", 0}, "'x' is not a valid integer value"},
        {"AS_GetRecords", {"dspMain", 1, 0, {1, 2}}, "The parameters are not an object"},
        {"AS_GetRecords", {"dspMain", 1, 0, {{"zz", 1}}}, "Parameter 'zz' not found"},
        {"AS_GetRecords", {"dspMain"}, "The method takes 3 or 4 parameter(s), 1 given"},
        {"AS_ApplyUpdates", {"dspMain", -1, {{"kind", "insert"}}}, "The delta is not an array"},
        {"AS_GetParams", TJSONValue::array(), "The method takes 1 parameter(s), 0 given"},
    };
    // Only containment of the message is checked, since the text returned may hold more than the
    // message.
    for (const Case& k : cases) {
      String error = c.Error(k.Method, k.Params);
      EXPECT_NE(error.find(k.Message), String::npos) << k.Method << " " << DSDumpJson(k.Params) << ": " << error;
    }
    // The same client still gets a normal result after all those errors: one row after a reset.
    EXPECT_EQ(c.Result("AS_GetRecords", {"dspMain", 1, 2})[1], 1);
  }
}

TEST_F(DSProvidersTest, TheModuleMayRefuseAProvider) {
  Start();
  TClient c = Client(TVia::Tcp);
  // From here every provider call made in this session is refused by the module.
  gRefuse = true;
  EXPECT_EQ(c.Error("AS_GetRecords", {"dspMain", -1, 0}), "No access to dspMain now");
  EXPECT_EQ(c.Error("AS_GetParams", {"dspMain"}), "No access to dspMain now");
  EXPECT_EQ(c.Error("AS_ApplyUpdates", {"dspMain", -1, J(R"([{"kind":"delete","old":{"Id":"k1"}}])")}),
            "No access to dspMain now");
  // Listing names is not refused, because it does not go through CheckProviderAccess.
  EXPECT_EQ(c.Result("AS_GetProviderNames", TJSONValue::array()), J(R"([["dspMain"]])"));
  gRefuse = false;
  // The refused delete removed nothing: all five rows are still there.
  EXPECT_EQ(c.Result("AS_GetRecords", {"dspMain", -1, 0})[1], 5) << "nothing was deleted";
}

// A packet is written straight from the dataset: its text must be what the
// value serialiser writes for the same packet (clients compare bytes), with
// each kind's value, the escapes and the fields' keys in their place.
class TPacketModule : public TDSServerModule {
 public:
  // One field of each kind the packet writer handles, with no rows until the test appends them.
  TPacketModule() {
    BeginLoading();
    Table = new TVirtualTable(this);
    // S is required with size 20; the packet reports this as "required":true.
    Table->AddField("S", ftString, 20, true);
    Table->AddField("M", ftMemo);
    Table->AddField("I", ftInteger);
    Table->AddField("LI", ftLargeint);
    Table->AddField("BO", ftBoolean);
    Table->AddField("F", ftFloat);
    // The BCD field is declared with size 4, which the packet reports as scale, and precision 18.
    Table->FieldDefs().Add("BC", ftBCD, 4)->SetPrecision(18);
    Table->AddField("D", ftDate);
    Table->AddField("DT", ftDateTime);
    Table->AddField("BL", ftBlob);
    auto* provider = new TDataSetProvider(this);
    provider->SetName("dspAll");
    provider->SetDataSet(Table);
    EndLoading();
    Table->Open();
    // These flags replace the defaults: S loses inUpdate, while the BC field keeps the default
    // inUpdate and inWhere.
    Table->FieldByName("S")->SetProviderFlags(pfInKey | pfInWhere | pfHidden);
  }
  TVirtualTable* Table;
};

// The module is called directly, without a server or transport.
TEST(DSPacket, IsTheTextTheValueSerialiserWrites) {
  TPacketModule m;
  const TDateTime day = EncodeDate(2026, 12, 14);
  const TDateTime moment = day + EncodeTime(8, 30, 5, 250);
  // Holds a NUL, 0xFF, a quote and a backslash, which are bytes that need care in JSON; the packet
  // writes the blob as Base64.
  const TBytes blob{0x00, 0xFF, '"', '\\'};
  m.Table->AppendRecord({Variant("q\"\\ \t\x01 \u00e9("), Variant("line\r\nnext \u00e9"), Variant(-7),
                         Variant(Int64(9000000000)), Variant(true), Variant(0.1), Variant(1234.5678),
                         Variant::FromDate(day), Variant::FromDate(moment), Variant(blob)});
  m.Table->AppendRecord({Variant("plain"), Variant(""), Variant(0), Variant(Int64(-1)), Variant(false),
                         Variant(-1e300), Variant(-0.5), Null(), Null(), Null()});
  m.Table->FieldByName("M")->SetReadOnly(true);
  const TDSResult result = DSInvokeProviderMethod(m, "AS_GetRecords", J(R"(["dspAll", -1, 1])"));
  // The result is already text, produced directly from the dataset.
  ASSERT_TRUE(result.IsText());
  const String reply = DSResultReply(result);
  const TJSONValue value = TJSONValue::parse(reply);
  // Parsing the reply and serialising the value again must give the same bytes: same escapes,
  // number forms and key order.
  EXPECT_EQ(DSDumpJson(value), reply);

  const TJSONValue& packet = value["result"][0];
  // Both appended rows were sent.
  EXPECT_EQ(value["result"][1], 2);
  EXPECT_EQ(packet["fields"][0], J(R"({"flags":["inWhere","inKey","hidden"],"name":"S","readOnly":false,
                                       "required":true,"size":20,"type":"string"})"));
  // M was made read-only after the rows were appended, and the packet reports it.
  EXPECT_EQ(packet["fields"][1]["readOnly"], true);
  EXPECT_EQ(packet["fields"][6], J(R"({"flags":["inUpdate","inWhere"],"name":"BC","precision":18,
                                       "readOnly":false,"required":false,"scale":4,"type":"bcd"})"));
  const TJSONValue& rows = packet["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "q\"\\ \t\x01 \u00e9(");
  EXPECT_EQ(rows[0][1], "line\r\nnext \u00e9");
  EXPECT_EQ(rows[0].size(), 10u);
  EXPECT_EQ(rows[0][2], -7);
  EXPECT_EQ(rows[0][3], 9000000000);
  EXPECT_EQ(rows[0][4], true);
  EXPECT_EQ(rows[0][5], 0.1);
  // BCD values are written as strings, as is -0.5 in the second row, while the float 0.1 stays a
  // number.
  EXPECT_EQ(rows[0][6], "1234.5678");
  EXPECT_EQ(rows[0][7], DSDateTimeToText(day));
  EXPECT_EQ(rows[0][8], DSDateTimeToText(moment));
  EXPECT_EQ(rows[0][9], DSBase64Encode({reinterpret_cast<const char*>(blob.data()), blob.size()}));
  // The second row sets D, DT and BL to Null(), and its empty memo also comes out as null.
  EXPECT_EQ(rows[1], J(R"(["plain",null,0,-1,false,-1e300,"-0.5",null,null,null])")) << "an empty memo is null";

  // Without metadata the packet has its rows alone; a count of 0 gives the
  // fields with no rows.
  auto fetch = [&m](const char* params) {
    // Returns only the "result" array: the packet and the row count.
    return TJSONValue::parse(DSResultReply(DSInvokeProviderMethod(m, "AS_GetRecords", J(params))))["result"];
  };
  const TJSONValue first = fetch(R"(["dspAll", 1, 2])");
  // Count 1 with option 2 restarts at the first row and, without option 1, the object holds rows
  // alone.
  EXPECT_EQ(first, TJSONValue::array({TJSONValue::object({{"rows", TJSONValue::array({rows[0]})}}), 1}));
  const TJSONValue metaOnly = fetch(R"(["dspAll", 0, 0])");
  EXPECT_EQ(metaOnly[0]["fields"].size(), 10u);
  EXPECT_EQ(metaOnly[0]["rows"], TJSONValue::array());
}

// The items table on the private MariaDB, in a database of its own.
class DSProvidersDbTest : public DSProvidersTest {
 protected:
  // The base setup comes first. If the environment names no database, the test fails when one is
  // required and is skipped otherwise.
  void SetUp() override {
    DSProvidersTest::SetUp();
    auto config = testing::TestDbFromEnv();
    if (!config) {
      if (testing::TestDbRequired()) FAIL() << "VARNOTH_TEST_DB_* not set but the database is required";
      GTEST_SKIP() << "no test database (run ./test.sh)";
    }
    // Set before Start so every module the server builds gets the dspItems provider.
    gItemsDb = config;
    // Each test gets a freshly named database, dropped again in TearDown.
    gItemsDatabase = testing::UniqueName("dsprov");
    Admin = NewObject<TZovConnection>(nullptr);
    test::PointAtServer(*Admin, *config, config->database, false);
    Admin->Connect();
    Admin->ExecSQL("CREATE DATABASE " + gItemsDatabase);
    // The table is created with a primary key on id, which later refuses duplicate inserts.
    Admin->ExecSQL("CREATE TABLE " + gItemsDatabase +
                   ".items (id INT PRIMARY KEY, grp VARCHAR(10), name VARCHAR(40), note TEXT) ENGINE=InnoDB");
    // Two rows in group a and one in group b; note is left null.
    Admin->ExecSQL("INSERT INTO " + gItemsDatabase +
                   ".items (id, grp, name) VALUES (1,'a','one'),(2,'a','two'),(3,'b','three')");
  }
  // The server is stopped before the database is dropped.
  void TearDown() override {
    DSProvidersTest::TearDown();
    // Admin is still null when SetUp skipped before connecting.
    if (!Admin) return;
    // A failed drop is ignored so that Admin is still freed.
    try {
      Admin->ExecSQL("DROP DATABASE IF EXISTS " + gItemsDatabase);
    } catch (...) {
    }
    FreeAndNil(Admin);
  }
  // The names in group `grp`, by id.
  std::vector<String> Names(const String& grp) {
    auto* q = NewObject<TZovQuery>(nullptr);
    q->SetConnection(Admin);
    q->SQL().SetText("SELECT name FROM " + gItemsDatabase + ".items WHERE grp = '" + grp + "' ORDER BY id");
    q->Open();
    std::vector<String> names;
    for (; !q->Eof(); q->Next()) names.push_back(q->FieldByName("name")->AsString());
    FreeAndNil(q);
    return names;
  }
  // Every row as "id name note", the texts in hexadecimal so that a NUL shows.
  std::vector<String> StoredRows() {
    auto* q = NewObject<TZovQuery>(nullptr);
    q->SetConnection(Admin);
    // CONCAT_WS skips NULL arguments, so a row whose note is null has only two parts.
    q->SQL().SetText("SELECT CONCAT_WS(' ', id, HEX(name), HEX(note)) AS r FROM " + gItemsDatabase +
                     ".items ORDER BY id");
    q->Open();
    std::vector<String> rows;
    for (; !q->Eof(); q->Next()) rows.push_back(q->FieldByName("r")->AsString());
    FreeAndNil(q);
    return rows;
  }

  TZovConnection* Admin = nullptr;
};

// The query's parameter g selects the group; the position continues between fetches until new
// parameters are given.
TEST_F(DSProvidersDbTest, FetchesWithParametersOverEachTransport) {
  Start();
  for (TVia via : {TVia::Tcp, TVia::Tunnel, TVia::Rest}) {
    SCOPED_TRACE(ViaName(via));
    TClient c = Client(via);
    EXPECT_EQ(c.Result("AS_GetProviderNames", TJSONValue::array()), J(R"([["dspMain","dspItems"]])"));
    EXPECT_EQ(c.Result("AS_GetParams", {"dspItems"}), J(R"([{"g":"a"}])"));
    // Count 1 with metadata gives the first group-a row; the integer id and the VARCHAR(40) size
    // show in the fields.
    TJSONValue a = c.Result("AS_GetRecords", {"dspItems", 1, 1});
    EXPECT_EQ(a[0]["rows"], J(R"([[1,"a","one",null]])"));
    EXPECT_EQ(a[0]["fields"][0]["type"], "integer");
    EXPECT_EQ(a[0]["fields"][2]["type"], "string");
    EXPECT_EQ(a[0]["fields"][2]["size"], 40);
    // Only id 2 is left in group a, so asking for 5 gives one row.
    EXPECT_EQ(c.Result("AS_GetRecords", {"dspItems", 5, 0})[0]["rows"], J(R"([[2,"a","two",null]])"));
    // New parameters run the query again from its first row.
    EXPECT_EQ(c.Result("AS_GetRecords", {"dspItems", -1, 0, {{"g", "b"}}})[0]["rows"], J(R"([[3,"b","three",null]])"));
    // The parameter passed with the fetch stays set for later calls.
    EXPECT_EQ(c.Result("AS_GetParams", {"dspItems"}), J(R"([{"g":"b"}])"));
  }
}

TEST_F(DSProvidersDbTest, AppliesByRestPostAndTcpWithRowErrors) {
  Start();
  TClient rest = Client(TVia::Rest);
  TJSONValue delta = J(R"([
    {"kind":"modify","old":{"id":1,"grp":"a","name":"one"},"new":{"name":"ONE"}},
    {"kind":"insert","new":{"id":4,"grp":"a","name":"four"}},
    {"kind":"delete","old":{"id":2,"grp":"a","name":"two"}}
  ])");
  // The delta goes by REST as a POST and carries every original value, since this provider needs
  // all of them.
  EXPECT_EQ(rest.Result("AS_ApplyUpdates", {"dspItems", -1, delta}, "POST"), J("[[],0]"));
  // Id 1 was renamed, id 4 inserted and id 2 deleted.
  EXPECT_EQ(Names("a"), (std::vector<String>{"ONE", "four"}));

  TClient tcp = Client(TVia::Tcp);
  // A stale original value finds no row; a duplicate key and a trigger's
  // refusal are the database's. A person reads the bare texts; the SQL state
  // comes apart, and only with the database's refusals.
  Admin->ExecSQL("CREATE TRIGGER " + gItemsDatabase +
                 ".items_closed BEFORE INSERT ON items FOR EACH ROW BEGIN IF NEW.grp = 'z' THEN "
                 "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Group z: closed\r\n#12345 since May'; END IF; END");
  TJSONValue bad = J(R"([
    {"kind":"modify","old":{"id":1,"grp":"a","name":"uno"},"new":{"name":"late"}},
    {"kind":"insert","new":{"id":3,"grp":"a","name":"dup"}},
    {"kind":"insert","new":{"id":7,"grp":"z","name":"closed"}}
  ])");
  // Code 1 is a row not found by its stale original name. Code 3 is a refusal by the database,
  // which alone carries sqlState. The message keeps the trigger's text, line break included.
  TJSONValue result = tcp.Result("AS_ApplyUpdates", {"dspItems", -1, bad});
  EXPECT_EQ(result, J(R"([[
    {"row":1,"kind":"modify","code":1,"message":"Record not found or changed by another user"},
    {"row":2,"kind":"insert","code":3,"message":"Duplicate entry '3' for key 'PRIMARY'","sqlState":"23000"},
    {"row":3,"kind":"insert","code":3,"message":"Group z: closed\r\n#12345 since May","sqlState":"45000"}
  ],3])")) << DSDumpJson(result);

  // MaxErrors 0 rolls the good row back with the bad; -1 keeps it.
  TJSONValue mixed = J(R"([
    {"kind":"insert","new":{"id":10,"grp":"c","name":"ten"}},
    {"kind":"insert","new":{"id":3,"grp":"c","name":"dup"}}
  ])");
  // MaxErrors 0: the duplicate id 3 undoes the insert of id 10 as well.
  EXPECT_EQ(tcp.Result("AS_ApplyUpdates", {"dspItems", 0, mixed})[1], 1);
  EXPECT_EQ(Names("c"), std::vector<String>{});
  // MaxErrors -1: id 10 stays although id 3 fails again.
  EXPECT_EQ(tcp.Result("AS_ApplyUpdates", {"dspItems", -1, mixed})[1], 1);
  EXPECT_EQ(Names("c"), std::vector<String>{"ten"});
  // upWhereAll: every original value is needed, a missing one is the row's error.
  TJSONValue partial = tcp.Result(
      "AS_ApplyUpdates", {"dspItems", -1, J(R"([{"kind":"delete","old":{"id":10,"grp":"c"}}])")});
  // The delete gives id and grp but not name, so it fails and id 10 remains.
  EXPECT_EQ(partial[0][0]["message"], "Field 'name' has no original value") << partial;
  EXPECT_EQ(Names("c"), std::vector<String>{"ten"});
}

// A string field's record keeps it zero-terminated: a NUL would cut every
// later read short, so it is refused before anything is written. A memo
// keeps its bytes.
TEST_F(DSProvidersDbTest, RefusesANulInAStringFieldAndKeepsItInAMemo) {
  Start();
  TClient c = Client(TVia::Tcp);
  const std::vector<String> before = StoredRows();
  // These are the stored ids and hexadecimal names, with no note part while the notes are null.
  ASSERT_EQ(before, (std::vector<String>{"1 6F6E65", "2 74776F", "3 7468726565"}));
  TJSONValue delta = J(R"([
    {"kind":"insert","new":{"id":5,"grp":"a","name":"five"}},
    {"kind":"insert","new":{"id":6,"grp":"a","name":"a\u0000b"}},
    {"kind":"modify","old":{"id":1,"grp":"a","name":"one"},"new":{"name":"o\u0000ne"}}
  ])");
  // Both NUL rows are reported even with MaxErrors 0, while the valid first row is not written.
  TJSONValue result = c.Result("AS_ApplyUpdates", {"dspItems", 0, delta});
  EXPECT_EQ(result, J(R"([[
    {"row":2,"kind":"insert","code":2,
     "message":"Field 'name': the text has a NUL character, which a string field cannot hold"},
    {"row":3,"kind":"modify","code":2,
     "message":"Field 'name': the text has a NUL character, which a string field cannot hold"}
  ],2])")) << DSDumpJson(result);
  EXPECT_EQ(StoredRows(), before) << "MaxErrors 0: nothing of the delta is written";

  // note is a TEXT column, so the NUL characters are accepted.
  TJSONValue memo = J(R"([{"kind":"modify","old":{"id":2,"grp":"a","name":"two"},"new":{"note":"x\u0000y\u0000"}}])");
  EXPECT_EQ(c.Result("AS_ApplyUpdates", {"dspItems", 0, memo}), J("[[],0]"));
  // Index 1 is id 2; its note is stored with both NUL bytes.
  EXPECT_EQ(StoredRows()[1], "2 74776F 78007900");
  EXPECT_EQ(c.Result("AS_GetRecords", {"dspItems", -1, 2})[0]["rows"][1], J(R"([2,"a","two","x\u0000y\u0000"])"));
}

}  // namespace
}  // namespace varnoth
