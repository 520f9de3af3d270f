// The dataset road tables over a universal query on the private MariaDB:
// the same activities join, the same cases, with the provider named by the
// fixture's parameter doing the work the test provider's responder does in
// the component layer's run. What was sent is read from the SQL monitor
// (text after the provider's formatting, values in marker order).
#include <gtest/gtest.h>

#include <cctype>

#include "components/Zov.h"
#include "components/ZovSQLMonitor.h"
#include "platform/DataSetProvider.h"
#include "tests/components/DataSetMasterCases.h"
#include "tests/components/DataSetRefreshCases.h"
#include "tests/components/DataSetRoadCases.h"
#include "tests/mysql/ZovMySqlFixture.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/RaisedMessage.h"
#include "tests/support/TestDb.h"

namespace varnoth::test {
namespace {

class ZovRoadFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = testing::TestDbFromEnv();
    if (!config) {
      if (testing::TestDbRequired()) FAIL() << "VARNOTH_TEST_DB_* not set but the database is required";
      GTEST_SKIP() << "no test database (run ./test.sh)";
    }
    Db = *config;
    Act = testing::UniqueName("act");
    Tsk = testing::UniqueName("tsk");
    Other.Open(Db);
    Other.Query("SET SESSION innodb_lock_wait_timeout = 1");
    Other.Query("CREATE TABLE " + Tsk + " (Id VARCHAR(10) PRIMARY KEY, Description VARCHAR(200)) ENGINE=InnoDB");
    Other.Query("CREATE TABLE " + Act +
                " (Id VARCHAR(10) PRIMARY KEY, Subject VARCHAR(160), Hours DOUBLE, Notes VARCHAR(200),"
                " Project_Task_Id VARCHAR(10), Status INT) ENGINE=InnoDB");
    Other.Query("INSERT INTO " + Tsk + " VALUES ('t1', 'Task one'), ('t2', 'Task two')");
    Other.Query("INSERT INTO " + Act + " VALUES " + road::SeedRows());

    Connection = NewZovMySqlConnection(Db);
    Connection->SetProviderName(ProviderName);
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

  String ActivitiesSQL() const {
    return "SELECT AH.\"Subject\", AH.\"Hours\", AH.\"Notes\", AH.\"Project_Task_Id\", AH.\"Id\","
           " TSK.\"Description\" AS \"TaskDesc\", AH.\"Status\" FROM " + Act +
           " AH LEFT JOIN " + Tsk + " TSK ON AH.\"Project_Task_Id\" = TSK.\"Id\" ORDER BY AH.\"Id\"";
  }

  String ServerRows() {
    String s;
    for (const TTextRow& row : Other.Query("SELECT Id, Subject, Hours, Notes, Status FROM " + Act + " ORDER BY Id")) {
      if (!s.empty()) s += "|";
      for (size_t i = 0; i < row.size(); ++i) s += (i ? "," : "") + row[i].value_or("NULL");
    }
    return s;
  }
  void Reseed() {
    Other.Query("DELETE FROM " + Act);
    Other.Query("INSERT INTO " + Act + " VALUES " + road::SeedRows());
  }
  void OpenForTheResolver() {
    DataSet->Open();
    // The server's flags: the key is written and searched by, the task's
    // description only searched by (it belongs to the joined table).
    DataSet->FieldByName("Id")->SetProviderFlags(pfInUpdate | pfInWhere | pfInKey);
    DataSet->FieldByName("TaskDesc")->SetProviderFlags(pfInWhere);
    Provider.SetDataSet(DataSet);
    Lines.clear();
  }
  int Apply(TDataSet& Delta, int MaxErrors) {
    int errors = -1;
    Provider.ApplyUpdates(&Delta, MaxErrors, errors);
    return errors;
  }
  String Errors() const {
    String s;
    for (const TResolveError& e : Provider.Errors()) s += (s.empty() ? "" : "|") + IntToStr(e.RecNo) + ": " + e.Message;
    return s;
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
  // Every text executed, its parameter lines included.
  std::vector<String> Executed() const {
    std::vector<String> result;
    for (const TLine& line : Lines)
      if (line.Flag == tfQExecute) result.push_back(line.Text);
    return result;
  }
  // Connected, and no operation of the connection left open.
  void ExpectAtRest() {
    struct TStackPeek : TCustomDAConnection {
      static Integer Of(const TCustomDAConnection& C) { return C.*(&TStackPeek::FOperationsStackLen); }
    };
    EXPECT_TRUE(Connection->Connected());
    EXPECT_EQ(TStackPeek::Of(*Connection), 0);
  }
  TCustomDADataSet* NewMaster(const String& SQL) {
    auto* master = NewObject<TZovQuery>(nullptr);
    master->SetConnection(Connection);
    master->SQL().SetText(SQL);
    return master;
  }
  // The activities table's name as the resolver quotes it.
  String T() const { return "\"" + Act + "\""; }

  struct TLine {
    TDATraceFlag Flag;
    String Text;
  };
  const char* ProviderName = "MySQL";
  testing::TestDbConfig Db;
  String Act, Tsk;
  TPassThroughConnection Other;
  TZovConnection* Connection = nullptr;
  TComponent* MonitorOwner = nullptr;
  TZovSQLMonitor* Monitor = nullptr;
  TZovQuery* DataSet = nullptr;
  std::vector<TLine> Lines;
  TDataSetProvider Provider{nullptr};
};

// The provider is the suite's parameter.
class ZovRoad : public ZovRoadFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ProviderName = GetParam();
    ZovRoadFixture::SetUp();
  }
};

// The refresh checks' backend: the record's own row through the query.
class ZovRefresh : public ZovRoadFixture {
 protected:
  void SetUp() override {
    ZovRoadFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    DataSet->SetKeyFields("Id");
    DataSet->SQLRefresh().SetText("WHERE AH.\"Id\" = :Id");
  }
  String Current() { return DataSet->FieldByName("Id")->AsString() + "," + DataSet->FieldByName("Subject")->AsString(); }
  void ClearLog() { Lines.clear(); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(MySQL, DataSetRefreshServer, ZovRefresh);

using ZovMaster = ZovRoadFixture;
INSTANTIATE_TYPED_TEST_SUITE_P(MySQL, DataSetMasterServer, ZovMaster);

TEST_P(ZovRoad, EachModeSendsItsStatementAndTheServerTakesIt) {
  OpenForTheResolver();
  for (const road::ModeCase& c : road::ModeCases()) {
    SCOPED_TRACE(c.Name);
    Provider.SetUpdateMode(c.Mode);
    DataSet->FieldByName("TaskDesc")->SetProviderFlags(c.LookupFlags);
    auto delta = road::NewDelta();
    delta->AddRow(c.Status, c.Old, c.New);
    Lines.clear();
    EXPECT_EQ(Apply(*delta, 0), 0) << Errors();
    EXPECT_EQ(Statements(), std::vector<String>{road::WithTable(c.Statement, T())});
    EXPECT_EQ(TransactionLines(), (std::vector<String>{"start", "commit"}));
    EXPECT_EQ(ServerRows(), c.After);
    Reseed();
  }
}

TEST_P(ZovRoad, AFailingRowIsItsErrorAndMaxErrorsDecidesTheTransaction) {
  OpenForTheResolver();
  Provider.SetUpdateMode(upWhereChanged);
  for (const road::FailingRowCase& c : road::FailingRowCases()) {
    SCOPED_TRACE(::testing::Message() << c.MaxErrors << (c.Refused ? " refused" : " changed meanwhile"));
    Other.Query("UPDATE " + Act + " SET Subject = 'Design' WHERE Id = 'a1'");
    Other.Query("UPDATE " + Act + " SET Subject = 'Other' WHERE Id = 'a2'");
    auto delta = road::FailingRowDelta(c);
    Lines.clear();
    EXPECT_EQ(Apply(*delta, c.MaxErrors), 1);
    ASSERT_EQ(Provider.Errors().size(), 1u);
    EXPECT_EQ(Provider.Errors()[0].RecNo, 2);
    if (c.Refused) {
      EXPECT_NE(Provider.Errors()[0].Message.find("Duplicate entry 'a2'"), String::npos) << Errors();
    } else {
      EXPECT_EQ(Provider.Errors()[0].Message, "Record not found or changed by another user");
      ASSERT_EQ(Statements().size(), 2u);
      EXPECT_EQ(Statements()[1],
                "update " + T() + R"( set "Subject" = ? where "Subject" = ? and "Id" = ? [Review v2, Review, a2])");
    }
    EXPECT_EQ(TransactionLines(), (std::vector<String>{"start", c.Transaction}));
    EXPECT_EQ(ServerRows(), c.After);
  }
}

// Inside the caller's transaction the resolver neither starts nor ends one.
TEST_P(ZovRoad, TheCallersTransactionStaysOpen) {
  OpenForTheResolver();
  Connection->StartTransaction();
  auto delta = road::NewDelta();
  delta->AddRow(usDeleted, road::OldA1(), {road::u, road::u, road::u, road::u, road::u, road::u, road::u});
  Provider.SetUpdateMode(upWhereKeyOnly);
  Lines.clear();
  EXPECT_EQ(Apply(*delta, 0), 0) << Errors();
  EXPECT_EQ(TransactionLines(), std::vector<String>{});
  EXPECT_EQ(ServerRows(), road::kBefore) << "not committed yet";
  Connection->Commit();
  EXPECT_EQ(ServerRows(), "a2,Review,1,first,1");
}

// The dataset's own update text takes the row: OLD_ in any case is the old
// value (the universal parameters normalise the names first), other names
// the new value or, when the client left the field alone, the old one.
TEST_P(ZovRoad, SQLUpdateWithOldNamesInAnyCase) {
  DataSet->SQLUpdate().SetText("UPDATE " + Act +
                               " SET \"Subject\" = :Subject, \"Notes\" = :notes, \"Status\" = :Status"
                               " WHERE \"Id\" = :old_ID AND \"Subject\" = :Old_Subject AND \"Status\" = :OLD_status");
  OpenForTheResolver();
  auto delta = road::NewDelta();
  delta->AddRow(usModified, road::OldA2(), {"it's ? -- :1", road::u, road::u, road::u, road::u, road::u, 5});
  EXPECT_EQ(Apply(*delta, 0), 0) << Errors();
  ASSERT_EQ(Statements().size(), 1u);
  EXPECT_EQ(Statements()[0], "UPDATE " + Act +
                                 " SET \"Subject\" = ?, \"Notes\" = ?, \"Status\" = ?"
                                 " WHERE \"Id\" = ? AND \"Subject\" = ? AND \"Status\" = ? [it's ? -- :1, first, 5, a2, Review, 1]");
  EXPECT_EQ(ServerRows(), "a1,Design,2.5,NULL,0|a2,it's ? -- :1,1,first,5");
}

// Cached updates applied by the shared table of cases. The cases of several
// transactions need a provider whose datasets read in a transaction of their
// own; MySQL answers one transaction, so only its cases run here (the apply
// then starts no transaction of its own, as the component layer's run shows).
TEST_P(ZovRoad, ApplyUpdatesInItsOwnTransaction) {
  DataSet->SetKeyFields("Id");
  size_t run = 0;
  for (const road::OwnTransactionCase& c : road::OwnTransactionCases()) {
    if (c.Multiple != Connection->IsMultipleTransactionsSupported()) continue;
    ++run;
    SCOPED_TRACE(c.Name);
    Connection->Options()->SetDisconnectedMode(c.Disconnected);
    DataSet->SetAutoCommit(c.AutoCommit);
    DataSet->SetCachedUpdates(true);
    DataSet->SetLockMode(c.Lock ? lmPessimistic : lmNone);
    DataSet->Open();
    ASSERT_FALSE(Connection->InTransaction());
    Lines.clear();
    DataSet->Edit();
    DataSet->FieldByName("Subject")->SetAsString("Design v2");
    DataSet->Post();
    DataSet->Append();
    DataSet->FieldByName("Id")->SetAsString(c.SecondFails ? "a2" : "a3");
    DataSet->FieldByName("Subject")->SetAsString("New");
    DataSet->Post();
    EXPECT_EQ(Statements().size(), 0u) << "cached until applied";
    const String error = RaisedMessage([&] { DataSet->ApplyUpdates(); });
    EXPECT_EQ(error.empty(), c.Error.empty()) << error;
    EXPECT_NE(error.find(c.Error), String::npos) << error;
    EXPECT_EQ(DataSet->AutoCommit(), c.AutoCommit);
    EXPECT_EQ(TransactionLines(), c.Transaction);
    EXPECT_EQ(ServerRows(), c.After);
    if (Connection->InTransaction()) Connection->Rollback();
    DataSet->Close();
    DataSet->SetCachedUpdates(false);
    Reseed();
  }
  EXPECT_EQ(run, 2u);
}

// The provider's slots over MySQL: the resolver's statements keep their
// double quotes (the formatter turns them into back quotes), a statement
// runs once with its values in marker order and answers the rows it
// changed, a "?" in a comment is no marker, and too few values run nothing.
TEST_P(ZovRoad, ProviderSlotsRunStatementsOnTheServer) {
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
  EXPECT_EQ(DataSet->PSExecuteStatement("update " + T() + " set \"Notes\" = ? where \"Project_Task_Id\" = ? -- ?",
                                        &params),
            1);
  EXPECT_EQ(Statements().size(), 1u);
  EXPECT_EQ(ServerRows(), "a1,Design,2.5,it's \"?\",0|a2,Review,1,first,1");

  params.Clear();
  params.CreateParam(ftString, "s", ptInput)->SetValue(String("lost"));
  Lines.clear();
  EXPECT_NE(RaisedMessage([&] {
              DataSet->PSExecuteStatement("update " + T() + " set \"Notes\" = ?, \"Status\" = ?", &params);
            }),
            "");
  EXPECT_EQ(Statements(), std::vector<String>{});
  EXPECT_EQ(ServerRows(), "a1,Design,2.5,it's \"?\",0|a2,Review,1,first,1");
}

INSTANTIATE_TEST_SUITE_P(Providers, ZovRoad, ::testing::Values("MySQL"));

}  // namespace
}  // namespace varnoth::test
