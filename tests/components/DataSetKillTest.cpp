// The dataset when its server dies: the dedicated MariaDB instance is killed
// with SIGKILL just before a chosen statement goes out and, where a case
// wants it back, started again from the connection's lost-connection
// handler. Open, execute, refresh, cached updates and the provider's own
// statements; after each case the connection's implicit users, operation
// stack and transaction are back at rest, and a fresh session shows what
// the server kept.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "components/DBAccess.h"
#include "platform/DataSetProvider.h"
#include "tests/components/KillHarness.h"
#include "tests/components/PassThroughConnection.h"
#include "tests/components/UpdaterFixture.h"
#include "tests/platform/DeltaFixture.h"

namespace varnoth::test {
namespace {

// ---- a record set whose cursor is read on the connection's own session --------------------

// The columns every kill case reads: id and name of the case's table.
inline std::vector<TestColumn>& KillColumns() {
  static std::vector<TestColumn> columns;
  return columns;
}

// Runs its statement on its provider connection's session (so a kill
// meets it there and goes through that connection's failover loop once),
// then hands the rows to the test record set's fetch loop.
class TKillRecordSetCommand : public TTestCommand {
 public:
  TKillRecordSetCommand() { FServer = CurrentUpdaterServer(); }
  void Execute() override {
    auto* session = static_cast<TPassThroughConnection*>(FConnection);
    TObjectPtr<TCRCommand> run(session->GetCommandClass()());
    run->SetConnection(session);
    // Errors name the dataset, as a provider's record set names it.
    run->SetComponent(FComponent);
    run->FDisableParamScan = true;
    run->SetSQL(FSQL);
    for (Integer i = 0; i < FParams->Count(); ++i) {
      const Variant value = FParams->Items(i)->GetValue();
      TParamDesc* param = run->AddParam();
      param->SetDataType(VarIsOrdinal(value) ? dtInt64 : dtString);
      param->SetParamType(pdInput);
      param->SetValue(value);
    }
    try {
      run->Execute();
    } catch (...) {
      if (FAfterExecute) FAfterExecute(false);
      throw;
    }
    FResult = TestResult{};
    // Only a SELECT answers rows: a statement without them leaves no cursor.
    if (UpperCase(FSQL).rfind("SELECT", 0) == 0) FResult.Columns = KillColumns();
    for (const TTextRow& row : static_cast<TPassThroughCommand*>(run.get())->Rows()) {
      std::vector<Variant> values;
      for (size_t i = 0; i < FResult.Columns.size() && i < row.size(); ++i) {
        if (!row[i])
          values.push_back(Variant::FromNull());
        else if (FResult.Columns[i].DataType == dtInt32)
          values.push_back(Variant(Integer(StrToInt64(*row[i]))));
        else
          values.push_back(Variant(String(*row[i])));
      }
      FResult.Rows.push_back(std::move(values));
    }
    FRowsAffected = Integer(static_cast<TPassThroughCommand*>(run.get())->RowsAffected());
    FRowPos = 0;
    FBlocks = 0;
    FCommandType = FResult.Columns.empty() ? ctStatement : ctCursor;
    FState = FResult.Columns.empty() ? csInactive : csExecuted;
    if (FAfterExecute) FAfterExecute(true);
  }
  bool GetProp(Integer Prop, Variant& Value) override {
    if (Prop == prRowsProcessed) {
      Value = FRowsAffected;
      return true;
    }
    return TTestCommand::GetProp(Prop, Value);
  }

 private:
  Integer FRowsAffected = 0;
};

class TKillRecordSet : public TTestRecordSet {
 public:
  void CreateCommand() override { SetCommand(new TKillRecordSetCommand()); }
};

// Datasets read through the record set above; statements answer the rows
// they changed; updates may be applied in a transaction of their own.
class TDataSetKillConnection : public TFailoverConnection {
 public:
  using TFailoverConnection::TFailoverConnection;
  bool ApplyInTransaction = false;
  bool ApplyUpdatesInTransaction() override { return ApplyInTransaction; }

 protected:
  TCRCommandClass GetICommandClass() override { return &ClassFactory<TCRCommand, TPassThroughExecCommand>; }
  TCRRecordSetClass GetIRecordSetClass() override { return &ClassFactory<TCRRecordSet, TKillRecordSet>; }
};

// ---- the fixture -----------------------------------------------------------------------------

class DataSetKill : public KillSuite {
 protected:
  void SetUp() override {
    // No unique key: a row sent twice shows as a duplicate.
    ASSERT_NO_FATAL_FAILURE(CreateTable("dk", "id INT, name VARCHAR(20)"));
    Direct("INSERT INTO " + table + " VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    KillColumns() = {{.Name = "id", .DataType = dtInt32, .Table = table},
                     {.Name = "name", .DataType = dtString, .Length = 20, .Table = table}};
    CurrentUpdaterServer() = &server;
    connection.reset(NewObject<TDataSetKillConnection>(nullptr));
    connection->Config = KillServer::Config();
    connection->SetLoginPrompt(false);
    connection->Options()->SetLocalFailover(true);
    connection->BeforeSend = [this](const String& SQL) {
      sent.push_back(SQL);
      trigger.BeforeSend(SQL);
    };
    connection->SetOnError([this](TObject*, EDAError&, bool&) { ++onErrorCalls; });
    connection->SetOnConnectionLost([this](TObject*, TComponent*, TConnLostCause Cause, TRetryMode& Mode) {
      lost.push_back(Cause);
      offered.push_back(Mode);
      if (answer) Mode = *answer;
      // The server comes back before the reconnect.
      KillServer::Start();
    });
    ds.reset(NewObject<TUpdaterTestDataSet>(nullptr));
    ds->SetConnection(connection.get());
    ds->SetSQLText("SELECT id, name FROM " + table + " ORDER BY id");
    ds->SetKeyFields("id");
  }

  void TearDown() override {
    ds.reset();
    connection.reset();
    CurrentUpdaterServer() = nullptr;
    KillSuite::TearDown();
  }

  // The first words of the sent statements that start with one of Prefixes, in order.
  std::vector<String> SentWords(const std::vector<std::string>& Prefixes) const {
    std::vector<String> words;
    for (const String& s : sent)
      if (KillTrigger::StartsWithAny(s, Prefixes)) words.push_back(s.substr(0, s.find(' ')));
    return words;
  }

  // How often each id is on the server, with its name, as "id:name" (xN when duplicated).
  std::vector<String> ServerRows() {
    std::vector<String> rows;
    for (const TTextRow& row :
         Direct("SELECT id, name, COUNT(*) FROM " + table + " GROUP BY id, name ORDER BY id, name")) {
      String line = row[0].value_or("NULL") + ":" + row[1].value_or("NULL");
      if (row[2] != "1") line += " x" + *row[2];
      rows.push_back(line);
    }
    return rows;
  }

  int Sent(const std::string& Prefix) const { return int(SentWords({Prefix}).size()); }

  // Nothing running, no implicit user left, the transaction ended and its count at rest.
  void ExpectAtRest(int ConnectCount) {
    EXPECT_EQ(connection->StackLen(), 0);
    EXPECT_EQ(connection->ConnectCount(), ConnectCount);
    TDATransaction* transaction = connection->GetDefaultTransaction();
    ASSERT_NE(transaction, nullptr);
    EXPECT_FALSE(transaction->Active());
    EXPECT_EQ(transaction->TrStartCount(), 0);
  }

  TestServer server;  // the record sets' fetch log
  TObjectPtr<TDataSetKillConnection> connection;
  TObjectPtr<TUpdaterTestDataSet> ds;
  std::vector<String> sent;  // every statement the provider connection sent
  std::optional<TRetryMode> answer;  // the handler's answer; unset: keeps what it is offered
  std::vector<TConnLostCause> lost;
  std::vector<TRetryMode> offered;
  int onErrorCalls = 0;
};

std::vector<String> NamesOf(TCustomDADataSet& DataSet) {
  std::vector<String> names;
  for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) names.push_back(DataSet.FieldByName("name")->AsString());
  return names;
}

// ---- open and execute ------------------------------------------------------------------------

enum class TRun { Open, Execute };

struct RunCase {
  const char* name;
  TRun run;
  std::optional<TRetryMode> answer;
  // Expected.
  TRetryMode offered;
  bool raised;
  int sends;     // how often the statement went out (the killed attempt included)
  bool inserted; // the INSERT's row is on the server afterwards
  bool connectedAfter;
};

std::ostream& operator<<(std::ostream& os, const RunCase& c) { return os << c.name; }

class DataSetRunKill : public DataSetKill, public ::testing::WithParamInterface<RunCase> {};

TEST_P(DataSetRunKill, Loss) {
  const RunCase& c = GetParam();
  answer = c.answer;
  connection->Connect();
  const int countBefore = connection->ConnectCount();
  if (c.run != TRun::Open) ds->SetSQLText("INSERT INTO " + table + " VALUES (9, 'nine')");
  const std::string prefix = c.run == TRun::Open ? "SELECT" : "INSERT";
  trigger.Arm({prefix});
  bool raised = false;
  try {
    if (c.run == TRun::Open)
      ds->Open();
    else
      ds->Execute();
  } catch (const EDAError& E) {
    raised = true;
    EXPECT_TRUE(E.IsFatalError()) << E.Message();
  }
  trigger.Disarm();

  EXPECT_EQ(raised, c.raised);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0], c.offered);
  EXPECT_EQ(Sent(prefix), c.sends);
  EXPECT_EQ(connection->GetConnected(), c.connectedAfter);
  if (c.run == TRun::Open) {
    ASSERT_TRUE(ds->Active());
    EXPECT_EQ(NamesOf(*ds), (std::vector<String>{"one", "two", "three"}));
    ds->Close();
  }
  ExpectAtRest(c.connectedAfter ? countBefore : 0);
  if (!KillServer::Up()) {
    ASSERT_TRUE(KillServer::Start());
  }
  std::vector<String> rows{"1:one", "2:two", "3:three"};
  if (c.inserted) rows.push_back("9:nine");
  EXPECT_EQ(ServerRows(), rows);
}

const RunCase kRunCases[] = {
    // name, run, answer, offered, raised, sends, inserted, connected
    {"OpenRepeated", TRun::Open, {}, rmReconnectExecute, false, 2, false, true},
    {"ExecuteRepeatedWhenAsked", TRun::Execute, rmReconnectExecute, rmRaise, false, 2, true, true},
    {"ExecuteRaisesByDefault", TRun::Execute, {}, rmRaise, true, 1, false, false},
    {"ExecuteReconnectOnlyRaises", TRun::Execute, rmReconnect, rmRaise, true, 1, false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, DataSetRunKill, ::testing::ValuesIn(kRunCases), CaseName<RunCase>);

// ---- refresh -----------------------------------------------------------------------------------

TEST_F(DataSetKill, RefreshAfterALossKeepsTheCurrentKey) {
  connection->Connect();
  const int countBefore = connection->ConnectCount();
  ds->Open();
  ASSERT_TRUE(ds->Locate("id", Variant(Integer(2)), TLocateOptions{}));
  // Without a loss the reopened cursor gives its use back once it has fetched all.
  ds->Refresh();
  EXPECT_EQ(connection->ConnectCount(), countBefore);
  // A row ahead of it arrives: the refreshed record keeps its key, not its position.
  Direct("INSERT INTO " + table + " VALUES (0, 'zero')");
  sent.clear();
  trigger.Arm({"SELECT"});
  ds->Refresh();
  trigger.Disarm();

  EXPECT_EQ(lost, (std::vector<TConnLostCause>{clRefresh}));
  EXPECT_EQ(Sent("SELECT"), 2);
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 2);
  EXPECT_EQ(ds->FieldByName("name")->AsString(), "two");
  EXPECT_EQ(ds->RecNo(), 3);
  EXPECT_EQ(ds->RecordCount(), 4);
  ds->Close();
  ExpectAtRest(countBefore);
  EXPECT_EQ(onErrorCalls, 0);
}

// ---- cached updates ----------------------------------------------------------------------------

// None: each statement commits on its own; User: a transaction the caller
// started; Apply: the one ApplyUpdates starts itself.
enum class TApplyTransaction { None, User, Apply };

struct ApplyCase {
  const char* name;
  TApplyTransaction transaction;
  bool autoCommit;       // the dataset's
  bool earlierApply;     // the inserts were applied and committed by an apply before
  int killAt;            // the statement of the apply under test that meets the dead server
  // Expected.
  bool raised;           // no failover for the apply: it raises, and a second apply finishes
  std::vector<String> resent;  // statements sent again after the loss, by their first words
  // The handler's answer; unset: keeps what it is offered.
  std::optional<TRetryMode> answer = std::nullopt;
  // The earlier apply ran inside the transaction that the loss rolls back.
  bool earlierUncommitted = false;
};

std::ostream& operator<<(std::ostream& os, const ApplyCase& c) { return os << c.name; }

class DataSetApplyKill : public DataSetKill, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(DataSetApplyKill, EachRowOnceNoneLost) {
  const ApplyCase& c = GetParam();
  answer = c.answer;
  connection->ApplyInTransaction = c.transaction == TApplyTransaction::Apply;
  connection->Connect();
  const int countBefore = connection->ConnectCount();
  ds->SetCachedUpdates(true);
  ds->SetAutoCommit(c.autoCommit);
  ds->Open();
  // Cache order: the update of 1, two inserts, the update of 3.
  ds->Locate("id", Variant(Integer(1)), TLocateOptions{});
  ds->Edit();
  ds->FieldByName("name")->SetValue(String("uno"));
  ds->Post();
  for (Integer id : {4, 5}) {
    ds->Append();
    ds->FieldByName("id")->SetValue(id);
    ds->FieldByName("name")->SetValue(String(id == 4 ? "four" : "five"));
    ds->Post();
  }
  ds->Locate("id", Variant(Integer(3)), TLocateOptions{});
  ds->Edit();
  ds->FieldByName("name")->SetValue(String("tres"));
  ds->Post();

  if (c.earlierApply && !c.earlierUncommitted) ds->ApplyUpdates(TUpdateRecKinds{ukInsert});
  if (c.transaction == TApplyTransaction::User) connection->StartTransaction();
  if (c.earlierApply && c.earlierUncommitted) {
    ds->ApplyUpdates(TUpdateRecKinds{ukInsert});
    ASSERT_TRUE(connection->InTransaction());
  }
  sent.clear();
  // The apply's statements, in cache order.
  const std::vector<std::string> statements{"UPDATE", "INSERT"};
  trigger.Arm(statements, c.killAt);
  bool raised = false;
  try {
    ds->ApplyUpdates();
  } catch (const EDAError& E) {
    raised = true;
    EXPECT_TRUE(E.IsFatalError()) << E.Message();
  }
  EXPECT_EQ(raised, c.raised);
  if (raised) {
    ASSERT_TRUE(KillServer::Up() || KillServer::Start());
    if (!connection->GetConnected()) connection->Connect();
    ds->ApplyUpdates();
  }
  trigger.Disarm();
  const std::vector<String> words = SentWords(statements);
  ASSERT_GE(int(words.size()), c.killAt);
  const std::vector<String> afterLoss(words.begin() + c.killAt, words.end());
  EXPECT_EQ(afterLoss, c.resent);
  if (connection->InTransaction()) connection->Commit();
  ds->CommitUpdates();
  EXPECT_FALSE(ds->UpdatesPending());
  EXPECT_EQ(ServerRows(), (std::vector<String>{"1:uno", "2:two", "3:tres", "4:four", "5:five"}));
  ds->Close();
  ExpectAtRest(countBefore);
}

const std::vector<String> kAllFour{"UPDATE", "INSERT", "INSERT", "UPDATE"};
const ApplyCase kApplyCases[] = {
    // Committed one by one: the statements after the first go once more (the
    // killed one never arrived), the first stays applied.
    {"NoTransactionCommittedRowsStay", TApplyTransaction::None, false, false, 2, false,
     {"INSERT", "INSERT", "UPDATE"}},
    // The lost connection rolled the transaction back: every row goes again.
    {"UserTransactionEveryRowAgain", TApplyTransaction::User, false, false, 3, false, kAllFour},
    {"ApplyTransactionEveryRowAgain", TApplyTransaction::Apply, false, false, 2, false, kAllFour},
    // The earlier apply committed its inserts: only this apply's updates go again.
    {"EarlierApplyStaysApplied", TApplyTransaction::User, false, true, 2, false, {"UPDATE", "UPDATE"}},
    // The earlier apply's inserts went with the lost transaction: they go again too.
    {"UncommittedEarlierApplyGoesAgain", TApplyTransaction::User, false, true, 2, false, kAllFour, std::nullopt,
     true},
    {"EarlierApplyInItsOpenTransactionGoesAgain", TApplyTransaction::Apply, false, true, 2, false, kAllFour,
     std::nullopt, true},
    // With AutoCommit on (one transaction at a time) the apply is not
    // repeated; reconnected, the dataset keeps its cache and the next apply
    // sends what was not applied, once.
    {"AutoCommitRaisesNextApplyFinishes", TApplyTransaction::None, true, false, 2, true,
     {"INSERT", "INSERT", "UPDATE"}, rmReconnect},
};

INSTANTIATE_TEST_SUITE_P(Cases, DataSetApplyKill, ::testing::ValuesIn(kApplyCases), CaseName<ApplyCase>);

// The cache of the fixture's dataset: the update of 1 and the insert of 4.
void EditOneAppendFour(TCustomDADataSet& DataSet) {
  DataSet.Locate("id", Variant(Integer(1)), TLocateOptions{});
  DataSet.Edit();
  DataSet.FieldByName("name")->SetValue(String("uno"));
  DataSet.Post();
  DataSet.Append();
  DataSet.FieldByName("id")->SetValue(Integer(4));
  DataSet.FieldByName("name")->SetValue(String("four"));
  DataSet.Post();
}

// The commit meets the dead server: what the apply sent is gone, so the
// rows are pending again and, reconnected, the next apply sends them.
TEST_F(DataSetKill, LostCommitLeavesTheAppliedRowsPending) {
  // Reconnected, not closed: a closed dataset has no cache left to keep.
  answer = rmReconnect;
  connection->Connect();
  const int countBefore = connection->ConnectCount();
  ds->SetCachedUpdates(true);
  ds->SetAutoCommit(false);
  ds->Open();
  EditOneAppendFour(*ds);
  connection->StartTransaction();
  ds->ApplyUpdates();
  EXPECT_FALSE(ds->UpdatesPending());
  trigger.Arm({"COMMIT"});
  bool raised = false;
  try {
    connection->Commit();
  } catch (const EDAError& E) {
    raised = true;
    EXPECT_TRUE(E.IsFatalError()) << E.Message();
  }
  trigger.Disarm();
  EXPECT_TRUE(raised);
  EXPECT_EQ(lost, (std::vector<TConnLostCause>{clUnknown}));
  ASSERT_TRUE(connection->GetConnected());
  ASSERT_TRUE(ds->Active());
  EXPECT_TRUE(ds->UpdatesPending());

  sent.clear();
  ds->ApplyUpdates();
  EXPECT_EQ(SentWords({"UPDATE", "INSERT"}), (std::vector<String>{"UPDATE", "INSERT"}));
  ds->CommitUpdates();
  EXPECT_FALSE(ds->UpdatesPending());
  EXPECT_EQ(ServerRows(), (std::vector<String>{"1:uno", "2:two", "3:three", "4:four"}));
  ds->Close();
  ExpectAtRest(countBefore);
}

// The connection's apply is repeated whole after the loss: rows its first
// round applied before the lost statement go again, once.
TEST_F(DataSetKill, ConnectionApplyRepeatsTheRowsOfTheLostTransaction) {
  connection->Connect();
  const int countBefore = connection->ConnectCount();
  ds->SetCachedUpdates(true);
  ds->Open();
  EditOneAppendFour(*ds);
  sent.clear();
  trigger.Arm({"INSERT"});
  connection->ApplyUpdates();
  trigger.Disarm();
  EXPECT_EQ(lost, (std::vector<TConnLostCause>{clConnectionApply}));
  EXPECT_EQ(SentWords({"UPDATE", "INSERT"}), (std::vector<String>{"UPDATE", "INSERT", "UPDATE", "INSERT"}));
  EXPECT_FALSE(ds->UpdatesPending());
  EXPECT_EQ(ServerRows(), (std::vector<String>{"1:uno", "2:two", "3:three", "4:four"}));
  ds->Close();
  ExpectAtRest(countBefore);
}

// ---- the provider's statements -----------------------------------------------------------------

struct ProviderCase {
  const char* name;
  int maxErrors;
  std::optional<TRetryMode> answer;
};

std::ostream& operator<<(std::ostream& os, const ProviderCase& c) { return os << c.name; }

class DataSetProviderKill : public DataSetKill, public ::testing::WithParamInterface<ProviderCase> {};

// The resolver's transaction dies with the server after its first row: what
// it ran is gone, and nothing after it may be committed on its own.
TEST_P(DataSetProviderKill, LostStatementCommitsNothing) {
  const ProviderCase& c = GetParam();
  answer = c.answer;
  connection->Connect();
  const int countBefore = connection->ConnectCount();
  ds->Open();
  TDataSetProvider provider(nullptr);
  provider.SetDataSet(ds.get());
  varnoth::testing::TDeltaDataSet delta({{"id", ftInteger}, {"name", ftString, 20}});
  const Variant u = Unassigned();
  delta.AddRow(usInserted, {u, u}, {4, "four"});
  delta.AddRow(usModified, {1, "one"}, {u, "uno"});
  delta.AddRow(usInserted, {u, u}, {5, "five"});
  trigger.Arm({"update"});
  int errors = -1;
  // The whole apply fails: the rows before the lost one are gone too.
  bool raised = false;
  try {
    provider.ApplyUpdates(&delta, c.maxErrors, errors);
  } catch (const EDAError& E) {
    raised = true;
    EXPECT_TRUE(E.IsFatalError()) << E.Message();
  }
  trigger.Disarm();
  EXPECT_TRUE(raised);
  EXPECT_EQ(Sent("update"), 1) << "the lost statement is not repeated";
  EXPECT_EQ(Sent("insert"), 1) << "nothing runs after the loss";
  ASSERT_EQ(provider.Errors().size(), 1u);
  EXPECT_EQ(provider.Errors()[0].RecNo, 2);
  if (!KillServer::Up()) {
    ASSERT_TRUE(KillServer::Start());
  }
  EXPECT_EQ(ServerRows(), (std::vector<String>{"1:one", "2:two", "3:three"}));
  ds->Close();
  ExpectAtRest(connection->GetConnected() ? countBefore : 0);
}

const ProviderCase kProviderCases[] = {
    {"StopsAtFirstError", 0, {}},
    {"GoesOnAfterErrors", -1, {}},
    // A handler that asks for the statement again must not get it repeated
    // outside the transaction that was lost.
    {"RepeatAskedGoesOnAfterErrors", -1, rmReconnectExecute},
};

INSTANTIATE_TEST_SUITE_P(Cases, DataSetProviderKill, ::testing::ValuesIn(kProviderCases), CaseName<ProviderCase>);

}  // namespace
}  // namespace varnoth::test
