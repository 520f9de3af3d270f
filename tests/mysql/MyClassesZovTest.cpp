// The provider classes without a server: construction and defaults.
#include <gtest/gtest.h>

#include "mysqldriver/MyClassesZov.h"

namespace varnoth {
namespace {

TEST(MyClassesZov, ConnectionStartsDisconnectedWithDirectApi) {
  TObjectPtr<TMySQLConnection> connection(NewObject<TMySQLConnection>());
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_EQ(connection->MySQL(), nullptr);
  EXPECT_TRUE(connection->GetIsClient41());
}

}  // namespace
}  // namespace varnoth
