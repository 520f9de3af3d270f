// LOAD DATA LOCAL: the client uploads only the file its own statement named;
// a server asking for any other file gets the refusal of an unopenable file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "net/MySqlApiDirectZov.h"
#include "net/MySqlSessionZov.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/TestDb.h"

namespace varnoth {
namespace {

using namespace nettest;

TEST(LocalInfileNames, FindsOnlyTheNamedFiles) {
  struct Case {
    std::string sql;
    std::vector<String> names;
  } cases[] = {
      {"LOAD DATA LOCAL INFILE '/tmp/a.csv' INTO TABLE t", {"/tmp/a.csv"}},
      {"load data  local\n infile \"b\"\"q.txt\" into table t", {"b\"q.txt"}},
      {"LOAD DATA LOCAL INFILE 'x\\'y' INTO TABLE t; LOAD DATA LOCAL INFILE 'z' INTO TABLE u", {"x'y", "z"}},
      {"LOAD DATA INFILE '/etc/passwd' INTO TABLE t", {}},
      {"SELECT 'LOCAL INFILE ''/etc/passwd''' -- LOCAL INFILE '/etc/shadow'\n", {}},
      {"/* LOCAL INFILE '/etc/passwd' */ SELECT 1 # LOCAL INFILE '/x'", {}},
      {"LOAD DATA LOCAL INFILE", {}},
      {"LOAD DATA LOCAL INFILE 'unterminated", {"unterminated"}},
      // Where a quoted text ends: after an escaped backslash, never after an
      // escaped quote; a backslash in a back-quoted name escapes nothing.
      {"SELECT 'a\\\\', 'b\\' LOCAL INFILE ''c''' ; LOAD DATA LOCAL INFILE 'd' INTO TABLE t", {"d"}},
      {"SELECT `x\\`, 'LOCAL INFILE' ; LOAD DATA LOCAL INFILE 'e' INTO TABLE t", {"e"}},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalInfileNames(c.sql.data(), c.sql.size()), c.names) << c.sql;
}

// The character set switches a query text makes, with their statements'
// indexes: what the session takes as each statement succeeds.
TEST(ScanQueryText, FindsCharacterSetSwitches) {
  using Switches = std::vector<std::pair<Integer, String>>;
  struct Case {
    std::string sql;
    Switches switches;
  } cases[] = {
      {"SET NAMES gbk", {{0, "gbk"}}},
      {"set  Names\n'BIG5' COLLATE big5_bin", {{0, "big5"}}},
      {"SET CHARACTER SET sjis; SET CHARSET `cp932`", {{0, "sjis"}, {1, "cp932"}}},
      {"SELECT 1; /*!40101 SET NAMES utf8mb4 */; DO 2", {{1, "utf8mb4"}}},
      {"/*M!100100 SET NAMES euckr */", {{0, "euckr"}}},
      {"SET NAMES DEFAULT", {{0, "default"}}},
      {"SELECT 'x; SET NAMES gbk'; /* SET NAMES big5 */ DO 1 # SET NAMES sjis", {}},
      {"SET @a = (1, 2), NAMES gbk, @b = 'NAMES big5'", {{0, "gbk"}}},
      {"SET character_set_client = big5; SET @@session.character_set_client := 'sjis'", {{0, "big5"}, {1, "sjis"}}},
      {"SET GLOBAL character_set_client = big5, @@global.character_set_client = gbk", {}},
      {"SET GLOBAL sql_mode = '', character_set_client = big5, SESSION character_set_client = gbk", {{0, "gbk"}}},
      {"SET GLOBAL sql_mode = '', NAMES sjis", {{0, "sjis"}}},
      {"SET @@character_set_client = cp932, @character_set_client = gbk", {{0, "cp932"}}},
      {"SET NAMES", {}},
      {"SET SESSION sql_mode = ''; SET NAMES", {}},
      {"SELECT 1 FROM t WHERE NAMES = 'x'", {}},
  };
  for (const auto& c : cases) {
    Switches found;
    for (const auto& sw : ScanQueryText(c.sql.data(), c.sql.size()).charsets) found.emplace_back(sw.Statement, sw.Name);
    EXPECT_EQ(found, c.switches) << c.sql;
  }
}

// The scan runs before every query: a statement that names no file and
// switches no character set costs it no heap block, whatever its words and
// literals hold (long names, escapes, comments).
TEST(ScanQueryText, PlainStatementsAllocateNothing) {
  const std::string sqls[] = {
      "INSERT INTO a_rather_long_table_name (customer_identifier, note) VALUES (1, 'it''s a \\'quoted\\' note "
      "longer than any small-string buffer'), (2, \"x\") /* a comment */ -- tail\n",
      "SET @a_long_user_variable_name = 'a literal long enough to need the heap', sql_mode = ''; SELECT `a``b`",
  };
  for (const std::string& sql : sqls) {
    TMySqlQueryFacts facts;
    long long allocs = 0;
    {
      const test::TAllocWindow window;
      facts = ScanQueryText(sql.data(), sql.size());
      allocs = window.Allocs();
    }
    EXPECT_EQ(allocs, 0) << sql;
    EXPECT_TRUE(facts.localFiles.empty() && facts.charsets.empty()) << sql;
  }
}

// A session over scripted server bytes.
struct Scripted {
  explicit Scripted(TBytes server) {
    auto v = std::make_unique<TMemoryVio>(std::move(server));
    vio = v.get();
    session.net.SetVio(std::move(v));
    session.protocolType = MYSQL_PROTOCOL_MEMORY;
    session.net.vio()->Connect();
  }
  TMySqlSession session;
  TMemoryVio* vio;
};

TEST(LocalInfile, ARequestForAnotherFileIsRefused) {
  const std::string mine = ::testing::TempDir() + "/varnoth_mine_" + std::to_string(::getpid());
  const std::string other = ::testing::TempDir() + "/varnoth_secret_" + std::to_string(::getpid());
  for (const auto& p : {mine, other}) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fputs("secret data", f);
    std::fclose(f);
  }
  Scripted s(Cat({Packet(1, Cat({Bytes({0xFB}), Str(other)})),
                  Packet(3, Bytes({0, 0, 0, 2, 0, 0, 0}))}));
  s.session.SimpleCommand(scQuery, Str("LOAD DATA LOCAL INFILE '" + mine + "' INTO TABLE t"), true);
  try {
    s.session.ReadQueryResult();
    FAIL() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(String(e.Message()),
              "Cannot open file \"" + other + "\". The statement did not name this file");
  }
  // The query, then one empty packet: none of the file's bytes left the client.
  const TBytes& w = s.vio->output;
  const std::string sent(w.begin(), w.end());
  EXPECT_EQ(sent.find("secret data"), std::string::npos);
  ASSERT_GE(w.size(), 4u);
  EXPECT_EQ(TBytes(w.end() - 4, w.end()), Bytes({0, 0, 0, 2}));
  std::remove(mine.c_str());
  std::remove(other.c_str());
}

TEST(LocalInfile, NamedFileLoadsThroughTheApi) {
  VARNOTH_REQUIRE_DB(cfg);
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL h = api.mysql_init(nullptr);
  ASSERT_EQ(api.mysql_real_connect(h, cfg.host, cfg.user, cfg.password, cfg.database, cfg.port, cfg.socket, 0), h)
      << api.mysql_error(h);
  const std::string t = testing::UniqueName("infile");
  const std::string path = ::testing::TempDir() + "/varnoth_load_" + std::to_string(::getpid());
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (int i = 0; i < 3000; ++i) std::fprintf(f, "%d\tline %d\n", i, i);
    std::fclose(f);
  }
  auto run = [&](const std::string& sql) { return api.mysql_real_query(h, sql.data(), Cardinal(sql.size())); };
  ASSERT_EQ(run("CREATE TABLE " + t + " (i INT, s VARCHAR(20))"), 0) << api.mysql_error(h);
  ASSERT_EQ(run("LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE " + t), 0) << api.mysql_error(h);
  EXPECT_EQ(api.mysql_affected_rows(h), 3000);
  // A missing file: the server's reply is read, then the file error reaches the caller.
  EXPECT_THROW(run("LOAD DATA LOCAL INFILE '" + path + ".absent' INTO TABLE " + t), EFOpenError);
  EXPECT_EQ(run("DROP TABLE " + t), 0) << api.mysql_error(h);
  std::remove(path.c_str());
  api.mysql_close(h);
}

}  // namespace
}  // namespace varnoth
