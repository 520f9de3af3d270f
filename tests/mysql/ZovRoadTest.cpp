// The dataset road tables over a universal query on the private MariaDB:
// the same activities join, the same cases and checks, with the MySQL
// provider as the backend type doing the work the test provider's responder
// does in the component layer's run. What was sent is read from the SQL monitor
// (the statement with its markers, and the values in marker order).
#include <gtest/gtest.h>

#include <cctype>

#include "components/Zov.h"
#include "components/ZovSQLMonitor.h"
#include "platform/DataSetProvider.h"
#include "tests/components/DataSetMasterCases.h"
#include "tests/components/DataSetEditCases.h"
#include "tests/components/DataSetResolverCases.h"
#include "tests/components/DataSetRoadCases.h"
#include "tests/mysql/ZovMySqlFixture.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/RaisedMessage.h"
#include "tests/support/TestDb.h"

namespace varnoth::test {
namespace {

class ZovRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    VARNOTH_REQUIRE_DB(config);
    Db = config;
    Act = testing::UniqueName("act");
    Tsk = testing::UniqueName("tsk");
    Other.Open(Db);
    Other.Query("SET SESSION innodb_lock_wait_timeout = 1");
    for (const String& sql : road::CreateTablesSQL(Act, Tsk)) Other.Query(sql);

    Connection = NewZovMySqlConnection(Db);
    Connection->Connect();
    MonitorOwner = NewObject<TComponent>(nullptr);
    Monitor = new TZovSQLMonitor(MonitorOwner);
    Monitor->SetTraceFlags(TDATraceFlags(DefaultTraceFlags | TraceFlag(tfParams) | TraceFlag(tfTransact)));
    Monitor->SetOnSQL([this](TObject*, const String& Text, TDATraceFlag Flag) { Lines.push_back({Flag, Text}); });
    Monitor->SetActive(true);
    DataSet = NewObject<TZovQuery>(nullptr);
    DataSet->SetConnection(Connection);
    DataSet->SQL().SetText(ActivitiesSQL());
  }
  void TearDown() override {
    FreeAndNil(DataSet);
    delete Monitor;
    FreeAndNil(MonitorOwner);
    FreeAndNil(Connection);
    if (Act.empty()) return;
    try {
      Other.Query("DROP TABLE IF EXISTS " + Act);
      Other.Query("DROP TABLE IF EXISTS " + Tsk);
    } catch (...) {
    }
    Other.Disconnect();
  }

  String ActivitiesSQL() const { return road::ActivitiesSQL(Act, Tsk); }
  String ServerRows() { return road::ServerRows(Other, Act); }
  void Reseed() {
    Other.Query("DELETE FROM " + Act);
    Other.Query("INSERT INTO " + Act + " VALUES " + road::SeedRows());
  }
  // The data statements executed, in the component layer's log form: back
  // quotes read as double quotes, markers (":1" or ":name") as "?", and the
  // values in marker order in brackets (NULL as nothing).
  std::vector<String> Statements() const {
    std::vector<String> result;
    for (const TLine& line : Lines) {
      if (line.Flag != tfQExecute || IsSelect(line.Text)) continue;
      std::vector<String> parts;
      for (size_t at = 0; at != String::npos;) {
        const size_t next = line.Text.find("\r\n", at);
        parts.push_back(line.Text.substr(at, next == String::npos ? String::npos : next - at));
        at = next == String::npos ? next : next + 2;
      }
      String sql = parts[0], values;
      for (char& ch : sql)
        if (ch == '`') ch = '"';
      for (size_t at = sql.find(':'); at != String::npos; at = sql.find(':', at + 1)) {
        size_t name = at + 1;
        while (name < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[name])) || sql[name] == '_')) ++name;
        if (name > at + 1) sql.replace(at, name - at, "?");
      }
      bool any = false;
      for (size_t i = 1; i < parts.size(); ++i) {
        const size_t eq = parts[i].find(")=");
        if (parts[i].empty() || parts[i][0] != ':' || eq == String::npos) continue;
        String value = parts[i].substr(eq + 2);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        if (value == "<NULL>") value.clear();
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
        values += (any ? ", " : "") + value;
        any = true;
      }
      result.push_back(any ? sql + " [" + values + "]" : sql);
    }
    return result;
  }
  // What the transactions did, in order: "start", "commit", "rollback".
  std::vector<String> TransactionLines() const {
    std::vector<String> result;
    for (const TLine& line : Lines) {
      if (line.Flag != tfTransact) continue;
      String word = line.Text.substr(0, line.Text.find(':'));
      for (char& ch : word) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      result.push_back(word);
    }
    return result;
  }
  static bool IsSelect(const String& SQL) {
    String head = SQL.substr(0, 6);
    for (char& ch : head) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return head == "SELECT";
  }
  void ClearLog() { Lines.clear(); }
  // Every text executed, its parameter lines included.
  std::vector<String> Executed() const {
    std::vector<String> result;
    for (const TLine& line : Lines)
      if (line.Flag == tfQExecute) result.push_back(line.Text);
    return result;
  }
  // The connection's operation stack depth (at rest: 0).
  Integer OperationsStackLen() const {
    struct TStackPeek : TCustomDAConnection {
      static Integer Of(const TCustomDAConnection& C) { return C.*(&TStackPeek::FOperationsStackLen); }
    };
    return TStackPeek::Of(*Connection);
  }
  void ExpectAtRest() {
    EXPECT_TRUE(Connection->Connected());
    EXPECT_EQ(OperationsStackLen(), 0);
  }
  TCustomDADataSet* NewMaster(const String& SQL) {
    auto* master = NewObject<TZovQuery>(nullptr);
    master->SetConnection(Connection);
    master->SQL().SetText(SQL);
    return master;
  }

  struct TLine {
    TDATraceFlag Flag;
    String Text;
  };
  testing::TestDbConfig Db;
  String Act, Tsk;
  TPassThroughConnection Other;
  TZovConnection* Connection = nullptr;
  TComponent* MonitorOwner = nullptr;
  TZovSQLMonitor* Monitor = nullptr;
  TZovQuery* DataSet = nullptr;
  std::vector<TLine> Lines;
};

// The editing checks' backend: the record's own row through the query.
// The cases of several transactions need a provider whose datasets read in
// a transaction of their own; MySQL answers one transaction, so only its
// cases run (the apply then starts no transaction of its own).
class ZovEditing : public ZovRoad {
 protected:
  void SetUp() override {
    ZovRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    DataSet->SetKeyFields("Id");
    DataSet->SQLRefresh().SetText("WHERE AH.\"Id\" = :Id");
  }
  String Current() { return DataSet->FieldByName("Id")->AsString() + "," + DataSet->FieldByName("Subject")->AsString(); }
  bool UseTransactions(bool Multiple) { return Multiple == Connection->IsMultipleTransactionsSupported(); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(MySQL, DataSetEditing, ZovEditing);

using ZovMaster = ZovRoad;
INSTANTIATE_TYPED_TEST_SUITE_P(MySQL, DataSetMasterServer, ZovMaster);

INSTANTIATE_TYPED_TEST_SUITE_P(MySQL, DataSetResolver, ZovRoad);

// The provider's slots over MySQL: the resolver's statements keep their
// double quotes (the formatter turns them into back quotes), a statement
// runs once with its values in marker order and answers the rows it
// changed, a "?" in a comment is no marker, and too few values run nothing.
TEST_F(ZovRoad, ProviderSlotsRunStatementsOnTheServer) {
  const String t = "\"" + Act + "\"";
  DataSet->Open();
  EXPECT_EQ(DataSet->PSGetQuoteChar(), "\"");
  EXPECT_TRUE(DataSet->PSIsSQLBased());
  std::unique_ptr<TIndexDef> order(DataSet->PSGetDefaultOrder());
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Fields(), "Id");

  TParams params;
  params.CreateParam(ftString, "s", ptInput)->SetValue(String("it's \"?\""));
  params.CreateParam(ftString, "k", ptInput)->SetValue(String("t1"));
  Lines.clear();
  EXPECT_EQ(DataSet->PSExecuteStatement("update " + t + " set \"Notes\" = ? where \"Project_Task_Id\" = ? -- ?",
                                        &params),
            1);
  EXPECT_EQ(Statements().size(), 1u);
  EXPECT_EQ(ServerRows(), "a1,Design,2.5,it's \"?\",0|a2,Review,1,first,1");

  params.Clear();
  params.CreateParam(ftString, "s", ptInput)->SetValue(String("lost"));
  Lines.clear();
  EXPECT_NE(RaisedMessage([&] {
              DataSet->PSExecuteStatement("update " + t + " set \"Notes\" = ?, \"Status\" = ?", &params);
            }),
            "");
  EXPECT_EQ(Statements(), std::vector<String>{});
  EXPECT_EQ(ServerRows(), "a1,Design,2.5,it's \"?\",0|a2,Review,1,first,1");
}

}  // namespace
}  // namespace varnoth::test
