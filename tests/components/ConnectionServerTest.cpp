// The connection component over a provider connection to the private
// MariaDB server: credentials reach the server, a refused login leaves the
// connection closed and uncounted.
#include <gtest/gtest.h>

#include "support/TestConnection.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/TestDb.h"

namespace varnoth {
namespace {

// Opens the private server with the component's user, password and server.
class TServerIConnection : public test::TPassThroughConnection {
 public:
  explicit TServerIConnection(testing::TestDbConfig config) : FConfig(std::move(config)) {}
  void Connect(const String&) override {
    testing::TestDbConfig config = FConfig;
    config.user = FUsername;
    config.password = FPassword;
    config.host = FServer;
    Open(config);
  }

 private:
  testing::TestDbConfig FConfig;
};

class TServerConnection : public test::TTestDAConnection {
 public:
  using TTestDAConnection::TTestDAConnection;
  testing::TestDbConfig Config;
  void CreateIConnection() override {
    if (!FIConnection) SetIConnection(NewObject<TServerIConnection>(Config));
  }
};

TEST(ConnectionServer, ConnectsWithItsCredentialsAndRefusesABadPassword) {
  VARNOTH_REQUIRE_DB(cfg);
  auto* c = NewObject<TServerConnection>(nullptr);
  c->Config = cfg;
  c->SetLoginPrompt(false);
  c->SetUsername(cfg.user);
  c->SetPassword(cfg.password);
  c->SetServer(cfg.host);
  c->Connect();
  ASSERT_TRUE(c->Connected());
  auto rows = static_cast<TServerIConnection*>(c->IConnection())->Query("SELECT CURRENT_USER()");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0]->substr(0, cfg.user.size()), cfg.user);
  c->Ping();
  c->Disconnect();
  EXPECT_FALSE(c->Connected());

  c->SetPassword(cfg.password + "-wrong");
  EXPECT_THROW(c->Connect(), Exception);
  EXPECT_FALSE(c->Connected());
  EXPECT_EQ(c->ConnectCount(), 0);
  FreeAndNil(c);
}

}  // namespace
}  // namespace varnoth
