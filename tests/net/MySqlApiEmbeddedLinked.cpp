// The embedded server in a program that links the client library as well:
// both export the client API under the same names. The server library's own
// calls must stay inside it, so a statement runs in the embedded server and
// nowhere else; builds whose loader cannot keep them inside (the sanitizers
// refuse RTLD_DEEPBIND) refuse to load it instead.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include "net/MySqlApiDirectZov.h"
#include "tests/net/EmbeddedTestSupport.h"
#include "tests/support/TestDb.h"

// The linked client library's own function (its header is kept out: its
// macros clash with the provider's names).
extern "C" const char* mysql_get_client_info(void);

namespace varnoth {
namespace {

using namespace embtest;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kDeepBind = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kDeepBind = false;
#else
constexpr bool kDeepBind = true;
#endif
#else
constexpr bool kDeepBind = true;
#endif

TEST(MySqlApiEmbeddedLinked, StatementsRunInTheEmbeddedServerOnly) {
  // The client library is in the program's global scope.
  ASSERT_NE(::dlsym(RTLD_DEFAULT, "mysql_init"), nullptr);
  ASSERT_EQ(String(::mysql_get_client_info()).substr(0, 2), "3.");

  TMySQLAPIEmbedded& api = MyAPIEmbedded();
  UseServerLines(api);
  if (!kDeepBind) {
    EXPECT_EQ(MessageOf([&] { api.CheckMySQLLib(); }),
              "Embedded server library cannot run beside a MySQL client library linked into this program build");
    EXPECT_FALSE(api.LoadedMySQLLib());
    EXPECT_EQ(api.ClientsCount(), 0);
    return;
  }
  VARNOTH_REQUIRE_DB(cfg);
  const std::string db = testing::UniqueName("emb_only");
  {
    EmbConn c(api);
    ASSERT_TRUE(c.Connected) << api.mysql_error(c.h);
    // The same name answers for each library.
    EXPECT_EQ(api.mysql_get_client_info(), "10.11.19-MariaDB");
    EXPECT_EQ(c.Column("SELECT @@datadir"), std::vector<String>{DataDir() + "/"});
    ASSERT_EQ(c.Exec("CREATE DATABASE " + db), 0) << api.mysql_error(c.h);
    EXPECT_EQ(c.Column("SHOW DATABASES LIKE '" + db + "'"), std::vector<String>{db});
  }

  TMySQLAPIDirect& direct = MyAPIDirect();
  MYSQL h = direct.mysql_init(nullptr);
  ASSERT_EQ(direct.mysql_real_connect(h, cfg.host, cfg.user, cfg.password, cfg.database, cfg.port, cfg.socket, 0), h)
      << direct.mysql_error(h);
  const String sql = "SHOW DATABASES LIKE '" + db + "'";
  ASSERT_EQ(direct.mysql_real_query(h, sql.data(), Cardinal(sql.size())), 0) << direct.mysql_error(h);
  MYSQL_RES r = direct.mysql_use_result(h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(direct.mysql_fetch_row(r), nullptr) << "the database reached the private server";
  direct.mysql_free_result(r);
  direct.mysql_close(h);
}

}  // namespace
}  // namespace varnoth
