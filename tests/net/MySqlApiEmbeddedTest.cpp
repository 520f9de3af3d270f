// The facade over the embedded server, at the API: one server per process
// shared by its connections, started from cleaned Params in a data directory
// of this test process, refused a second start, ended at the last close when
// asked without waiting for threads that used it. CTest runs every test in a
// process of its own; run together in one process they share one server,
// which the first test starts; the test that ends it does so in a child process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/MemDataTypes.h"
#include "net/MySqlApiEmbeddedZov.h"
#include "platform/Exceptions.h"
#include "provider/CRAccess.h"
#include "tests/net/EmbeddedTestSupport.h"
#include "tests/net/NetTestSupport.h"

namespace varnoth {
namespace {

using namespace embtest;
using nettest::Param;

const char* const kSecondInstance =
    "Cannot run second Embedded server instance for single data folder. Please see details in Pentrel help or "
    "MySQL Reference manual";
const char* const kNoRestart =
    "Embedded server cannot be started again in one process: it was started before and has ended or runs with "
    "other parameters";

// Sets MySQLClientLibrary for one test and puts the old name back.
struct LibraryName {
  explicit LibraryName(const String& name) : FOld(MySQLClientLibrary) { MySQLClientLibrary = name; }
  ~LibraryName() { MySQLClientLibrary = FOld; }
  String FOld;
};

TEST(MySqlApiEmbedded, MissingLibraryIsNamedInTheError) {
  {
    TMySQLAPIEmbedded api;
    EXPECT_EQ(api.GetLibraryName(), "libmariadbd.so.19");
  }
  const LibraryName name("libvarnoth-no-such-embedded.so.7");
  TMySQLAPIEmbedded api;
  EXPECT_EQ(api.GetLibraryName(), "libvarnoth-no-such-embedded.so.7");
  try {
    api.CheckMySQLLib();
    FAIL() << "a missing library loaded";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message(),
              "MySQL client library couldn't be loaded. Please place libvarnoth-no-such-embedded.so.7 file to "
              "system folder (included to PATH) or to the folder with executable unit of main program.");
    EXPECT_NE(e.ErrorCode(), 0u);
    EXPECT_EQ(e.ErrorCode(), api.LastError());
  }
  EXPECT_FALSE(api.LoadedMySQLLib());
  EXPECT_EQ(api.ClientsCount(), 0);
}

// Blank and comment lines leave the list itself before the start.
TEST(MySqlApiEmbedded, BlankAndCommentLinesAreDroppedFromParams) {
  TMySQLAPIEmbedded& api = MyAPIEmbedded();
  if (api.ServerInited()) GTEST_SKIP() << "the server already runs in this process";
  api.Params().SetText("# the test's server\n--no-defaults\n\n   \n--datadir=" + DataDir() +
                       "\n#--skip-networking\n--skip-grant-tables\n--innodb-buffer-pool-size=16M\n"
                       "--innodb-log-file-size=8M\n");
  EmbConn c(api);
  ASSERT_TRUE(c.Connected) << api.mysql_error(c.h);
  EXPECT_EQ(api.Params().Text(), ServerLinesText());
}

// Both connections reach one server, which runs in this process: its data
// directory is this test's, and what one creates the other sees.
TEST(MySqlApiEmbedded, TwoConnectionsShareOneServerInThisProcess) {
  TMySQLAPIEmbedded& api = MyAPIEmbedded();
  UseServerLines(api);
  EmbConn a(api);
  ASSERT_TRUE(a.Connected) << api.mysql_error(a.h);
  EXPECT_EQ(api.ClientVer(), "10.11.19-MariaDB");
  EXPECT_EQ(api.ClientStructVer(), cv411);
  EXPECT_EQ(api.mysql_get_host_info(a.h), "");
  EXPECT_EQ(a.Column("SELECT @@datadir"), std::vector<String>{DataDir() + "/"});

  ASSERT_EQ(a.Exec("CREATE DATABASE emb"), 0) << api.mysql_error(a.h);
  ASSERT_EQ(a.Exec("CREATE TABLE emb.t (v VARCHAR(10))"), 0) << api.mysql_error(a.h);
  ASSERT_EQ(a.Exec("INSERT INTO emb.t VALUES ('from a')"), 0) << api.mysql_error(a.h);
  {
    EmbConn b(api, "emb");
    ASSERT_TRUE(b.Connected) << api.mysql_error(b.h);
    EXPECT_EQ(api.ClientsCount(), 2);
    EXPECT_EQ(b.Column("SELECT v FROM t"), std::vector<String>{"from a"});
  }
  EXPECT_EQ(api.ClientsCount(), 1);
  EXPECT_TRUE(api.ServerInited());

  // The one entry point the library lacks fails only when called.
  EXPECT_EQ(MessageOf([&] { api.mysql_stmt_prepare_result(nullptr); }),
            "MySQL API function is not linked. You should update MySQL Embedded Server library (libmariadbd.so.19)");
}

// Prepared parameters go through the client library's binding path: the
// result parameter is skipped, a 16-bit unsigned value travels as 32 bits and
// a single as a double.
TEST(MySqlApiEmbedded, PreparedStatementWithParameters) {
  TMySQLAPIEmbedded& api = MyAPIEmbedded();
  UseServerLines(api);
  EmbConn c(api);
  ASSERT_TRUE(c.Connected) << api.mysql_error(c.h);
  ASSERT_EQ(c.Exec("CREATE DATABASE IF NOT EXISTS emb"), 0) << api.mysql_error(c.h);
  ASSERT_EQ(c.Exec("CREATE TABLE emb.p (a INT UNSIGNED, b DOUBLE, c VARCHAR(10))"), 0) << api.mysql_error(c.h);

  TParamDescs ps;
  Param(ps, dtInt32, 7, pdResult);
  Param(ps, dtUInt16, 65535);
  Param(ps, dtSingle, 1.5);
  Param(ps, dtString, String("text"));
  MYSQL_STMT st = api.mysql_stmt_init(c.h);
  const String sql = "INSERT INTO emb.p VALUES (?, ?, ?)";
  ASSERT_EQ(api.mysql_stmt_prepare(st, sql.data(), Cardinal(sql.size())), 0) << api.mysql_stmt_error(st);
  EXPECT_EQ(api.mysql_stmt_param_count(st), 3u);
  ASSERT_EQ(api._mysql_stmt_execute(st, &ps, true), 0) << api.mysql_stmt_error(st);
  EXPECT_EQ(api.mysql_stmt_affected_rows(st), 1);
  api.mysql_stmt_close(st);
  EXPECT_EQ(c.Column("SELECT CONCAT_WS('|', a, b, c) FROM emb.p"), std::vector<String>{"65535|1.5|text"});
}

// Other lines while the server runs: the Part's error with connections
// counted, the restart error without (the library cannot start twice), and
// the running server is kept either way.
TEST(MySqlApiEmbedded, OtherParamsWhileRunningAreRefused) {
  TMySQLAPIEmbedded& api = MyAPIEmbedded();
  UseServerLines(api);
  {
    EmbConn a(api);
    ASSERT_TRUE(a.Connected) << api.mysql_error(a.h);
    api.Params().Add("--lower-case-table-names=1");
    EXPECT_EQ(MessageOf([&] { api.CheckMySQLLib(); }), kSecondInstance);
    EXPECT_EQ(api.ClientsCount(), 1);
  }
  EXPECT_EQ(api.ClientsCount(), 0);
  EXPECT_EQ(MessageOf([&] { api.CheckMySQLLib(); }), kNoRestart);
  EXPECT_TRUE(api.ServerInited());

  UseServerLines(api);
  EmbConn again(api);
  ASSERT_TRUE(again.Connected) << api.mysql_error(again.h);
  EXPECT_EQ(again.Column("SELECT 1"), std::vector<String>{"1"});
}

// Another facade object cannot start a second server in this process.
TEST(MySqlApiEmbedded, SecondObjectCannotStartAnotherServer) {
  TMySQLAPIEmbedded& api = MyAPIEmbedded();
  UseServerLines(api);
  EmbConn a(api);
  ASSERT_TRUE(a.Connected) << api.mysql_error(a.h);
  TMySQLAPIEmbedded other;
  other.Params().SetText(ServerLines());
  EXPECT_EQ(MessageOf([&] { other.CheckMySQLLib(); }), kSecondInstance);
  EXPECT_EQ(other.ClientsCount(), 0);
  EXPECT_EQ(a.Column("SELECT 2"), std::vector<String>{"2"});
}

// With UnloadEmbLibraryOnDisconnect the last close ends the server. A thread
// that used it has left the library by itself, so the end does not wait for
// it (the library waits 5 s for threads still inside). A later start is
// refused instead of crashing. The empty text means all held.
String EndAtLastClose() {
  TMySQLAPIEmbedded& api = MyAPIEmbedded();
  UseServerLines(api);
  EmbConn a(api);
  if (!a.Connected) return "connect: " + api.mysql_error(a.h);
  std::vector<String> seen;
  std::thread worker([&] {
    EmbConn b(api);
    if (b.Connected) seen = b.Column("SELECT 40 + 2");
  });
  worker.join();
  if (seen != std::vector<String>{"42"}) return "the second thread's query failed";

  UnloadEmbLibraryOnDisconnect = true;
  const auto start = std::chrono::steady_clock::now();
  a.Close();
  const auto took = std::chrono::steady_clock::now() - start;
  if (api.ServerInited() || api.LoadedMySQLLib()) return "the server still runs";
  if (took > std::chrono::seconds(3)) return "the end waited for a thread";
  const String again = MessageOf([&] { api.CheckMySQLLib(); });
  if (again != kNoRestart) return "second start: " + again;
  if (api.ClientsCount() != 0) return "connections still counted";
  return "";
}

// In a process of its own: the server of this one must keep running.
TEST(MySqlApiEmbeddedThreads, LastCloseEndsTheServerOnceForThisProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const String failure = EndAtLastClose();
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Connections made at the same moment start one server between them and are
// each counted once.
TEST(MySqlApiEmbeddedThreads, ConnectsAtOnceStartOneServer) {
  TMySQLAPIEmbedded& api = MyAPIEmbedded();
  UseServerLines(api);
  constexpr int kThreads = 6;
  std::atomic<int> ready{0}, tried{0}, connected{0};
  std::atomic<bool> go{false};
  std::vector<std::vector<String>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ++ready;
      while (!go) std::this_thread::yield();
      EmbConn c(api);
      ++tried;
      if (!c.Connected) return;
      ++connected;
      seen[i] = c.Column("SELECT " + std::to_string(i));
      while (tried < kThreads) std::this_thread::yield();  // all open at once
    });
  while (ready < kThreads) std::this_thread::yield();
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(connected, kThreads);
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(seen[i], std::vector<String>{String(std::to_string(i))});
  EXPECT_EQ(api.ClientsCount(), 0);
  EXPECT_TRUE(api.ServerInited());
}

}  // namespace
}  // namespace varnoth
