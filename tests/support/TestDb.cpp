/*
 * Reads where the test servers are from environment variables and makes names unique per process
 * and call. Each reader answers nothing unless host, port and user are all set; an unset variable
 * reads as an empty string, so unset and empty count the same.
 */
#include "tests/support/TestDb.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace varnoth::testing {

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

std::optional<TestDbConfig> TestDbFromEnv() {
  TestDbConfig c;
  c.host = Env("VARNOTH_TEST_DB_HOST");
  std::string port = Env("VARNOTH_TEST_DB_PORT");
  c.user = Env("VARNOTH_TEST_DB_USER");
  c.password = Env("VARNOTH_TEST_DB_PASSWORD");
  c.socket = Env("VARNOTH_TEST_DB_SOCKET");
  c.database = Env("VARNOTH_TEST_DB_NAME");
  if (c.host.empty() || port.empty() || c.user.empty()) return std::nullopt;
  // strtoul reads the leading digits in base 10, so "3306" gives 3306.
  c.port = static_cast<unsigned>(std::strtoul(port.c_str(), nullptr, 10));
  // Only the test server gets this default database; AppDbFromEnv leaves it empty.
  if (c.database.empty()) c.database = "varnoth_test";
  return c;
}

std::optional<TestDbConfig> AppDbFromEnv() {
  TestDbConfig c;
  c.host = Env("VARNOTH_APP_DB_HOST");
  std::string port = Env("VARNOTH_APP_DB_PORT");
  c.user = Env("VARNOTH_APP_DB_USER");
  c.password = Env("VARNOTH_APP_DB_PASSWORD");
  c.socket = Env("VARNOTH_APP_DB_SOCKET");
  if (c.host.empty() || port.empty() || c.user.empty()) return std::nullopt;
  c.port = static_cast<unsigned>(std::strtoul(port.c_str(), nullptr, 10));
  return c;
}

bool TestDbRequired() { return Env("VARNOTH_TEST_DB_REQUIRED") == "1"; }

std::string UniqueName(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  // The pid keeps parallel programs apart and the atomic counter keeps calls and threads apart: in
  // process 1234, UniqueName("t") gives "t_1234_0", then "t_1234_1".
  return prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

}  // namespace varnoth::testing
