// The connection-loss table run again over the universal connection bound
// to the MySQL provider: the same dedicated server killed just before a
// statement goes out. The kill is hooked into the SQL monitor, which every
// universal connection reports to before it sends.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "components/DBAccessMetaData.h"
#include "components/DBAccessSQL.h"
#include "components/Zov.h"
#include "components/ZovSQLMonitor.h"
#include "tests/components/FailoverCases.h"
#include "tests/components/KillHarness.h"
#include "tests/support/ZovTestConnection.h"

namespace varnoth {
namespace {

using test::KillServer;
using test::LossCase;
using test::TOperation;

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

class ZovFailoverKill : public test::LossSuite<TZovFailoverConnection> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CreateTable("zfo", "id INT PRIMARY KEY"));
    monitor.reset(new TKillMonitor(nullptr));
    monitor->BeforeSend = [this](const String& SQL) { trigger.BeforeSend(SQL); };
    const testing::TestDbConfig db = KillServer::Config();
    connection.reset(NewObject<TZovFailoverConnection>(nullptr));
    test::PointAtServer(*connection, db, db.database, false);
    meta.reset(connection->CreateMetaData());
    meta->SetMetaDataKind("tables");
    meta->Restrictions().Add("TABLE_NAME=" + table);
  }

  void TearDown() override {
    statement.reset();
    meta.reset();
    connection.reset();
    monitor.reset();
    LossSuite::TearDown();
  }

  // A MySQL transaction is never restored after a reconnect.
  void ForbidRestore() override {
    ASSERT_FALSE(connection->GetDefaultTransaction()->ITransaction()->CanRestoreAfterFailover());
  }
  // The handlers hear the universal class; the metadata component raises the
  // provider's error as it is (only connections, commands and datasets wrap).
  void CheckError(EDAError& E) override {
    if (metaOpening && dynamic_cast<EZovError*>(&E) == nullptr)
      EXPECT_STREQ(E.ClassName(), "EMyError") << E.Message();
    else
      EXPECT_NE(dynamic_cast<EZovError*>(&E), nullptr) << E.Message();
  }
  // The provider's metadata queries bypass the SQL monitor: the server goes
  // just before the open sends its query.
  void MetaOpen() override {
    KillServer::Kill();
    metaOpening = true;
    meta->Open();
    EXPECT_EQ(meta->RecordCount(), 1);
    EXPECT_EQ(meta->FieldByName("TABLE_NAME")->AsString(), table);
  }

  TObjectPtr<TDAMetaData> meta;
  bool metaOpening = false;

  std::unique_ptr<TKillMonitor> monitor;
};

TEST_P(ZovFailoverKill, Loss) { RunRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(MySQL, ZovFailoverKill, ::testing::ValuesIn(test::kLossCases), test::CaseName<LossCase>);

}  // namespace
}  // namespace varnoth
