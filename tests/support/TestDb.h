// Where the tests find the private MariaDB server that scripts/mariadb-local.sh
// runs. The library itself reads no environment; only the tests do.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace varnoth::testing {

struct TestDbConfig {
  std::string host;
  unsigned port = 0;
  std::string user;
  std::string password;
  std::string socket;
  std::string database;
};

// The server's connection data, or nothing when no server was started.
std::optional<TestDbConfig> TestDbFromEnv();

// The application's own server (VARNOTH_APP_DB_*, started by ./test.sh with
// lower_case_table_names=1 and room for many connections), or nothing. It has
// no default database: tests make their own.
std::optional<TestDbConfig> AppDbFromEnv();

// True when the run demands the database (./test.sh sets it): a missing server
// is then a failure, never a skip.
bool TestDbRequired();

// A name unique to this process and call, for tables of tests that run in parallel.
std::string UniqueName(const std::string& prefix);

}  // namespace varnoth::testing

// Binds `cfg` to the server's data; skips the test without a server unless the
// run requires one, in which case the test fails.
#define VARNOTH_REQUIRE_DB(cfg)                                                 \
  auto cfg##_opt = ::varnoth::testing::TestDbFromEnv();                         \
  if (!cfg##_opt) {                                                             \
    if (::varnoth::testing::TestDbRequired())                                   \
      FAIL() << "VARNOTH_TEST_DB_* not set but the database is required";       \
    GTEST_SKIP() << "no test database (run ./test.sh)";                         \
  }                                                                             \
  const ::varnoth::testing::TestDbConfig& cfg = *cfg##_opt

// The same for the application's server.
#define VARNOTH_REQUIRE_APP_DB(cfg)                                             \
  auto cfg##_opt = ::varnoth::testing::AppDbFromEnv();                          \
  if (!cfg##_opt) {                                                             \
    if (::varnoth::testing::TestDbRequired())                                   \
      FAIL() << "VARNOTH_APP_DB_* not set but the database is required";        \
    GTEST_SKIP() << "no application database (run ./test.sh)";                 \
  }                                                                             \
  const ::varnoth::testing::TestDbConfig& cfg = *cfg##_opt
