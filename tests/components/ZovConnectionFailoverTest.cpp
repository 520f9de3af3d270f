// The connection-loss table run again over the universal connection bound
// to the MySQL provider: the same dedicated server killed just before a
// statement goes out. The kill is hooked into the SQL monitor, which every
// universal connection reports to before it sends.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "components/DBAccessSQL.h"
#include "components/Zov.h"
#include "components/ZovSQLMonitor.h"
#include "tests/components/FailoverCases.h"
#include "tests/components/KillHarness.h"

namespace varnoth {
namespace {

using test::Exec;
using test::KillServer;
using test::LossCase;
using test::TOperation;
using test::TRestart;

class TKillMonitor : public TZovSQLMonitor {
 public:
  using TZovSQLMonitor::TZovSQLMonitor;
  std::function<void(const String& SQL)> BeforeSend;

 protected:
  void DoSQLExecute(TObject* Obj, const String& SQL, TDAParams* Params, const String& Caption, Integer& MessageID,
                    bool BeforeEvent) override {
    if (BeforeEvent && BeforeSend) BeforeSend(SQL);
    TZovSQLMonitor::DoSQLExecute(Obj, SQL, Params, Caption, MessageID, BeforeEvent);
  }
  void DoTransactionEvent(TDATransactionEvent Event, TObject* Obj, const String& Name, Integer& MessageID,
                          bool BeforeEvent) override {
    if (BeforeEvent && Event == TDATransactionEvent::Start && BeforeSend) BeforeSend("START TRANSACTION");
    TZovSQLMonitor::DoTransactionEvent(Event, Obj, Name, MessageID, BeforeEvent);
  }
};

class TZovFailoverConnection : public TZovConnection {
 public:
  using TZovConnection::TZovConnection;
  void DoError(Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute, Integer ReconnectAttempt,
               TConnLostCause& ConnLostCause) override {
    test::StopEndlessReconnect(ReconnectAttempt);
    TZovConnection::DoError(E, Fail, Reconnect, Reexecute, ReconnectAttempt, ConnLostCause);
    // The provider connection connects once for each reconnect it is told to make.
    if (Reconnect) ++FProviderConnects;
  }
  Integer StackLen() const { return FOperationsStackLen; }
  // The provider connection's connects: the component's own and the reconnects.
  int ProviderConnects() const { return FProviderConnects; }

 protected:
  void DoConnect() override {
    ++FProviderConnects;
    TZovConnection::DoConnect();
  }

 private:
  int FProviderConnects = 0;
};

// The MySQL provider has no metadata class yet: those rows stay with the pass-through provider.
bool RunsOverMySQL(const LossCase& c) { return c.operation != TOperation::MetaOpen; }

std::vector<LossCase> MySQLCases() {
  std::vector<LossCase> cases;
  for (const LossCase& c : test::kLossCases)
    if (RunsOverMySQL(c)) cases.push_back(c);
  return cases;
}

class ZovFailoverKill : public test::KillSuite, public ::testing::WithParamInterface<LossCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CreateTable("zfo", "id INT PRIMARY KEY"));
    monitor.reset(new TKillMonitor(nullptr));
    monitor->BeforeSend = [this](const String& SQL) { trigger.BeforeSend(SQL); };
    const testing::TestDbConfig db = KillServer::Config();
    connection.reset(NewObject<TZovFailoverConnection>(nullptr));
    connection->SetLoginPrompt(false);
    connection->SetProviderName("MySQL");
    connection->SetServer(db.host);
    connection->SetUsername(db.user);
    connection->SetPassword(db.password);
    connection->SetPort(Integer(db.port));
    connection->SetDatabase(db.database);
  }

  void TearDown() override {
    statement.reset();
    connection.reset();
    monitor.reset();
    KillSuite::TearDown();
  }

  std::unique_ptr<TKillMonitor> monitor;
  TObjectPtr<TZovFailoverConnection> connection;
  TObjectPtr<TCustomDASQL> statement;
};

TEST_P(ZovFailoverKill, Loss) {
  const LossCase& c = GetParam();
  connection->GetOptions()->SetLocalFailover(c.localFailover);
  connection->GetOptions()->SetDisconnectedMode(c.disconnectedMode);
  statement.reset(connection->CreateSQL());

  int onErrorCalls = 0, lostCalls = 0;
  TRetryMode offered = rmRaise;
  connection->SetOnError([&](TObject*, EDAError& E, bool&) {
    ++onErrorCalls;
    EXPECT_NE(dynamic_cast<EZovError*>(&E), nullptr);
    EXPECT_TRUE(E.IsFatalError()) << E.ErrorCode() << " " << E.Message();
    if (c.restart == TRestart::InOnError && onErrorCalls == 1) KillServer::Start();
  });
  if (!c.noHandler) {
    connection->SetOnConnectionLost([&](TObject*, TComponent*, TConnLostCause, TRetryMode& Mode) {
      if (++lostCalls == 1) offered = Mode;
      if (c.answer) Mode = *c.answer;
      if ((c.restart == TRestart::InConnectionLost && lostCalls == 1) ||
          (c.restart == TRestart::OnSecondConnectionLost && lostCalls == 2))
        KillServer::Start();
    });
  }

  const int id = 1;
  if (c.disconnectedMode) {
    Exec(*statement, "SELECT 1");
    ASSERT_FALSE(connection->GetConnected());
  } else {
    connection->Connect();
  }
  const int countBefore = connection->ConnectCount();
  const int connectsBefore = connection->ProviderConnects();
  if (c.unrestorableTransaction) {
    connection->StartTransaction();
    // A MySQL transaction is never restored after a reconnect.
    ASSERT_FALSE(connection->GetDefaultTransaction()->ITransaction()->CanRestoreAfterFailover());
  }

  bool raised = false;
  try {
    switch (c.operation) {
      case TOperation::Statement:
        trigger.Arm({"INSERT"});
        Exec(*statement, Insert(id));
        break;
      case TOperation::DirectStatement:
        trigger.Arm({"INSERT"});
        connection->ExecSQL(Insert(id));
        break;
      case TOperation::IdleStatement:
        KillServer::Kill();
        Exec(*statement, Insert(id));
        break;
      case TOperation::TransStart:
        trigger.Arm({"START TRANSACTION"});
        connection->StartTransaction();
        break;
      case TOperation::MetaOpen:
        break;
    }
  } catch (EDAError& E) {
    raised = true;
    EXPECT_NE(dynamic_cast<EZovError*>(&E), nullptr) << E.Message();
    EXPECT_TRUE(E.IsFatalError()) << E.ErrorCode() << " " << E.Message();
  }
  trigger.Disarm();

  EXPECT_EQ(raised, c.raised);
  EXPECT_EQ(onErrorCalls, c.onErrorCalls);
  EXPECT_EQ(lostCalls, c.connectionLostCalls);
  if (lostCalls > 0) {
    EXPECT_EQ(offered, c.firstOfferedMode);
  }
  EXPECT_EQ(connection->GetConnected(), c.connectedAfter);
  EXPECT_EQ(connection->StackLen(), 0);
  EXPECT_EQ(connection->ProviderConnects() - connectsBefore, c.reconnectAttempts);
  EXPECT_EQ(connection->ConnectCount(), c.connectedAfter ? countBefore : 0);

  // The lost transaction is gone with its session.
  if (c.unrestorableTransaction) {
    EXPECT_FALSE(connection->InTransaction());
  }
  if (c.operation == TOperation::TransStart && !c.raised) {
    EXPECT_TRUE(connection->InTransaction());
    connection->Commit();
  }
  if (!KillServer::Up()) {
    ASSERT_TRUE(KillServer::Start());
  }
  if (c.operation != TOperation::TransStart) {
    EXPECT_EQ(Rows(id), c.rowsAfter);
  }
  Exec(*statement, Insert(2));
  EXPECT_EQ(Rows(2), 1);
  EXPECT_EQ(connection->StackLen(), 0);
}

INSTANTIATE_TEST_SUITE_P(MySQL, ZovFailoverKill, ::testing::ValuesIn(MySQLCases()),
                         [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnoth
