// The facade over the client library loaded at run time: loading and its
// failures (missing file, another file, missing entry points), the version
// classification, and a session against the private server through the
// library: text rows, status flags, errors, several results, and prepared
// rows fetched into bindings of the library's layout.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/MemDataTypes.h"
#include "net/MySqlApiClientZov.h"
#include "net/MySqlApiDirectZov.h"
#include "platform/Exceptions.h"
#include "tests/support/TestDb.h"

namespace varnoth {
namespace {

// Sets MySQLClientLibrary for one test and puts the old name back.
struct LibraryName {
  explicit LibraryName(const String& name) : FOld(MySQLClientLibrary) { MySQLClientLibrary = name; }
  ~LibraryName() { MySQLClientLibrary = FOld; }
  String FOld;
};

TEST(MySqlApiClient, LibraryNameAndLoadFailures) {
  {
    TMySQLAPIClient api;
    EXPECT_EQ(api.GetLibraryName(), "libmariadb.so.3");
    EXPECT_FALSE(api.LoadedMySQLLib());
  }
  const LibraryName name("libvarnoth-no-such-client.so.9");
  TMySQLAPIClient api;
  EXPECT_EQ(api.GetLibraryName(), "libvarnoth-no-such-client.so.9");
  try {
    api.CheckMySQLLib();
    FAIL() << "a missing library loaded";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message(),
              "MySQL client library couldn't be loaded. Please place libvarnoth-no-such-client.so.9 file to system "
              "folder (included to PATH) or to the folder with executable unit of main program.");
    EXPECT_NE(e.ErrorCode(), 0u);
    EXPECT_EQ(e.ErrorCode(), api.LastError());
  }
  EXPECT_FALSE(api.LoadedMySQLLib());
}

// A loadable file that is no client library: it loads, and the first call
// names the file in the not-linked error.
TEST(MySqlApiClient, AnotherFileLoadsButItsCallsAreNotLinked) {
  const LibraryName name("libz.so.1");
  TMySQLAPIClient api;
  api.LoadMySQLLib();
  ASSERT_TRUE(api.LoadedMySQLLib());
  EXPECT_EQ(api.LastError(), 0u);
  for (auto call : {+[](TMySQLAPIClient& a) { a.CheckMySQLLib(); },
                    +[](TMySQLAPIClient& a) { a.mysql_init(nullptr); },
                    +[](TMySQLAPIClient& a) { a.mysql_next_result(nullptr); }}) {
    try {
      call(api);
      FAIL() << "a missing entry point was called";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "MySQL API function is not linked. You should update MySQL client library (libz.so.1)");
    }
  }
  api.FreeMySQLLib();
  EXPECT_FALSE(api.LoadedMySQLLib());
}

TEST(MySqlApiClient, LibraryVersionIsOf41LayoutsAndPrepareResultIsNotLinked) {
  TMySQLAPIClient api;
  api.CheckMySQLLib();
  ASSERT_TRUE(api.LoadedMySQLLib());
  // Connector/C numbers itself 3.x: not the 3.23 server library.
  EXPECT_EQ(api.ClientVer().substr(0, 2), "3.");
  EXPECT_EQ(api.ClientStructVer(), cv411);
  try {
    api.mysql_stmt_prepare_result(nullptr);
    FAIL() << "mysql_stmt_prepare_result is exported";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "MySQL API function is not linked. You should update MySQL client library (libmariadb.so.3)");
  }
}

// A full path names the same library.
TEST(MySqlApiClient, LibraryByPath) {
  const LibraryName name("/usr/lib/x86_64-linux-gnu/libmariadb.so.3");
  TMySQLAPIClient api;
  api.CheckMySQLLib();
  EXPECT_TRUE(api.LoadedMySQLLib());
  EXPECT_EQ(api.ClientStructVer(), cv411);
}

struct ClientConn {
  TMySQLAPIClient& api = MyAPIClient();
  MYSQL h = nullptr;
  bool Connected = false;
  explicit ClientConn(const testing::TestDbConfig& cfg, Cardinal flags = 0) {
    api.CheckMySQLLib();
    h = api.mysql_init(nullptr);
    api.mysql_options(h, MYSQL_SET_CHARSET_NAME, String("utf8"));
    Connected = api.mysql_real_connect(h, cfg.host, cfg.user, cfg.password, cfg.database, cfg.port, "", flags) == h;
  }
  ~ClientConn() { api.mysql_close(h); }
  Integer Exec(const String& sql) { return api.mysql_real_query(h, sql.data(), Cardinal(sql.size())); }
  // The current result's rows as text, "NULL" for NULL.
  std::vector<std::vector<String>> Rows() {
    std::vector<std::vector<String>> out;
    MYSQL_RES r = api.mysql_use_result(h);
    if (!r) return out;
    const Cardinal n = api.mysql_num_fields(r);
    std::vector<Integer> lengths(n);
    while (MYSQL_ROW row = api.mysql_fetch_row(r)) {
      api._mysql_fetch_lengths(r, lengths);
      std::vector<String> vals;
      for (Cardinal i = 0; i < n; ++i) {
        const Byte* p = api._mysql_fetch_value_ptr(r, row, i);
        vals.push_back(api._mysql_fetch_value_is_null(row, i) ? String("NULL")
                                                              : String(reinterpret_cast<const char*>(p), lengths[i]));
      }
      out.push_back(vals);
    }
    api.mysql_free_result(r);
    return out;
  }
};

TEST(MySqlApiClient, QueriesStatusAndErrorsThroughTheLibrary) {
  VARNOTH_REQUIRE_DB(cfg);
  ClientConn c(cfg, CLIENT_MULTI_STATEMENTS);
  ASSERT_TRUE(c.Connected) << c.api.mysql_error(c.h);
  EXPECT_NE(c.api.mysql_thread_id(c.h), 0u);
  EXPECT_NE(c.api.mysql_get_server_info(c.h).find("MariaDB"), String::npos);

  ASSERT_EQ(c.Exec("SELECT 'x\xC3\xA4' AS a, NULL AS b, 42 AS c"), 0) << c.api.mysql_error(c.h);
  MYSQL_RES r = c.api.mysql_use_result(c.h);
  ASSERT_NE(r, nullptr);
  const TMYSQL_FIELD f = c.api._mysql_fetch_field_direct(r, 2, true);
  EXPECT_EQ(f.Name, AnsiString("c"));
  EXPECT_EQ(f.MyType, MYSQL_TYPE_LONG);
  EXPECT_EQ(c.api._mysql_fetch_field_direct(r, 0, true).CharsetNr, 33);
  MYSQL_ROW row = c.api.mysql_fetch_row(r);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(c.api._mysql_fetch_value_str(row, 0), AnsiString("x\xC3\xA4"));
  EXPECT_TRUE(c.api._mysql_fetch_value_is_null(row, 1));
  EXPECT_EQ(c.api.mysql_fetch_row(r), nullptr);
  c.api.mysql_free_result(r);

  // The status flags through the library, the escapes mode included.
  ASSERT_EQ(c.Exec("SET sql_mode='NO_BACKSLASH_ESCAPES'"), 0);
  EXPECT_EQ(c.api.mysql_server_status(c.h), 0x202u);
  ASSERT_EQ(c.Exec("SET sql_mode=DEFAULT"), 0);
  EXPECT_EQ(c.api.mysql_server_status(c.h), 0x2u);

  // Several results: next_result answers 0, then -1 (the low byte, signed).
  ASSERT_EQ(c.Exec("SELECT 1; SELECT 2"), 0) << c.api.mysql_error(c.h);
  EXPECT_EQ(c.Rows(), (std::vector<std::vector<String>>{{"1"}}));
  EXPECT_TRUE(c.api.mysql_more_results(c.h));
  EXPECT_EQ(c.api.mysql_next_result(c.h), 0);
  EXPECT_EQ(c.Rows(), (std::vector<std::vector<String>>{{"2"}}));
  EXPECT_EQ(c.api.mysql_next_result(c.h), -1);

  EXPECT_NE(c.Exec("SELECT * FROM no_such_table_client"), 0);
  EXPECT_EQ(c.api.mysql_errno(c.h), 1146u);
  EXPECT_NE(c.api.mysql_error(c.h).find("no_such_table_client"), String::npos);
  EXPECT_EQ(c.api.mysql_ping(c.h), 0);
}

// Prepared rows land in bindings of the library's layout: fixed-size values
// of their exact width, text and dates in slots with an 8-byte length field.
TEST(MySqlApiClient, PreparedRowsIntoBindings) {
  VARNOTH_REQUIRE_DB(cfg);
  ClientConn c(cfg);
  ASSERT_TRUE(c.Connected) << c.api.mysql_error(c.h);
  MYSQL_STMT st = c.api.mysql_stmt_init(c.h);
  const String sql =
      "SELECT CAST(-2 AS SIGNED), CAST(65535 AS UNSIGNED) + 0, 'h\xC3\xA9llo', "
      "TIMESTAMP'2024-02-29 13:14:15.123456', CAST(1.5 AS FLOAT), NULL";
  ASSERT_EQ(c.api.mysql_stmt_prepare(st, sql.data(), Cardinal(sql.size())), 0) << c.api.mysql_stmt_error(st);
  ASSERT_EQ(c.api._mysql_stmt_execute(st, nullptr, true), 0) << c.api.mysql_stmt_error(st);
  ASSERT_EQ(c.api.mysql_stmt_field_count(st), 6u);

  struct Slot {
    UInt64 length = 0;  // the library writes an unsigned long here
    Byte isNull = 0;
    alignas(8) Byte data[64] = {};
  } slots[6];
  std::vector<MYSQL_BIND> binds(6);
  const Byte types[6] = {MYSQL_TYPE_LONGLONG, MYSQL_TYPE_LONG, MYSQL_TYPE_VAR_STRING,
                         MYSQL_TYPE_DATETIME, MYSQL_TYPE_FLOAT, MYSQL_TYPE_LONG};
  const Cardinal widths[6] = {8, 4, 64, Cardinal(sizeof(MYSQL_TIME_CLIENT)), 4, 4};
  for (size_t i = 0; i < 6; ++i) {
    binds[i].length = reinterpret_cast<Cardinal*>(&slots[i].length);
    binds[i].is_null = &slots[i].isNull;
    binds[i].buffer = slots[i].data;
    binds[i].buffer_type = types[i];
    binds[i].buffer_length = widths[i];
    binds[i].is_unsigned = i == 1;
  }
  ASSERT_EQ(c.api._mysql_stmt_bind_result(st, binds), 0) << c.api.mysql_stmt_error(st);
  MYSQL_ROW row = nullptr;
  ASSERT_EQ(c.api._mysql_stmt_fetch(st, row), 0) << c.api.mysql_stmt_error(st);

  Int64 i64;
  std::memcpy(&i64, slots[0].data, 8);
  EXPECT_EQ(i64, -2);
  Cardinal u32;
  std::memcpy(&u32, slots[1].data, 4);
  EXPECT_EQ(u32, 65535u);
  EXPECT_EQ(slots[2].length, 6u);
  EXPECT_EQ(String(reinterpret_cast<const char*>(slots[2].data), 6), "h\xC3\xA9llo");
  MYSQL_TIME_CLIENT t;
  std::memcpy(&t, slots[3].data, sizeof(t));
  EXPECT_EQ(t.time_type, 1);
  EXPECT_EQ(t.year, 2024u);
  EXPECT_EQ(t.month, 2u);
  EXPECT_EQ(t.day, 29u);
  EXPECT_EQ(t.second, 15u);
  EXPECT_EQ(t.second_part, 123456ul);
  float f;
  std::memcpy(&f, slots[4].data, 4);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(slots[5].isNull, 1);
  // The bytes behind each fixed-size value are untouched.
  EXPECT_EQ(slots[1].data[4], 0);
  EXPECT_EQ(slots[4].data[4], 0);

  // A long text read again column-wise from an offset.
  Byte piece[4] = {};
  MYSQL_BIND pb{};
  UInt64 pieceLength = 0;
  pb.length = reinterpret_cast<Cardinal*>(&pieceLength);
  pb.buffer = piece;
  pb.buffer_type = MYSQL_TYPE_VAR_STRING;
  pb.buffer_length = 3;
  std::vector<MYSQL_BIND> columnBinds(6);
  columnBinds[2] = pb;
  EXPECT_EQ(c.api._mysql_stmt_fetch_column(st, columnBinds, 2, 3), 0) << c.api.mysql_stmt_error(st);
  EXPECT_EQ(String(reinterpret_cast<const char*>(piece), 3), "llo");

  EXPECT_EQ(c.api._mysql_stmt_fetch(st, row), MYSQL_NO_DATA);
  c.api.mysql_stmt_close(st);
}


// A binary value of a text row keeps every byte, zero bytes included, through
// both APIs: 00..FF in a VARBINARY and a BLOB, then a shorter row whose
// values start, hold and end with zero bytes, then an empty value and a NULL.
TEST(MySqlApiClient, TextRowsKeepZeroBytesOfBothApis) {
  VARNOTH_REQUIRE_DB(cfg);
  std::string all(256, '\0'), hex;
  for (int i = 0; i < 256; ++i) {
    all[size_t(i)] = char(i);
    hex += "0123456789ABCDEF"[i >> 4];
    hex += "0123456789ABCDEF"[i & 15];
  }
  const std::vector<std::vector<std::optional<std::string>>> expected = {
      {all, all}, {std::string(1, '\0'), std::string("\0a\0\0", 4)}, {std::string(), std::nullopt}};
  const struct {
    const char* name;
    TMySQLAPI* api;
  } apis[] = {{"direct", &MyAPIDirect()}, {"client library", &MyAPIClient()}};
  for (const auto& a : apis) {
    SCOPED_TRACE(a.name);
    TMySQLAPI& api = *a.api;
    api.CheckMySQLLib();
    MYSQL h = api.mysql_init(nullptr);
    ASSERT_EQ(api.mysql_real_connect(h, cfg.host, cfg.user, cfg.password, cfg.database, cfg.port, "", 0), h)
        << api.mysql_error(h);
    auto exec = [&](const std::string& sql) {
      EXPECT_EQ(api.mysql_real_query(h, sql.data(), Cardinal(sql.size())), 0) << sql << ": " << api.mysql_error(h);
    };
    exec("CREATE TEMPORARY TABLE zero_bytes (id INT, vb VARBINARY(256), b BLOB)");
    exec("INSERT INTO zero_bytes VALUES (1, X'" + hex + "', X'" + hex + "'), (2, X'00', X'00610000'), (3, X'', NULL)");
    exec("SELECT vb, b FROM zero_bytes ORDER BY id");
    MYSQL_RES r = api.mysql_use_result(h);
    ASSERT_NE(r, nullptr) << api.mysql_error(h);
    std::vector<std::vector<std::optional<std::string>>> rows;
    while (MYSQL_ROW row = api.mysql_fetch_row(r)) {
      std::vector<std::optional<std::string>> values;
      for (Cardinal i = 0; i < 2; ++i) {
        if (api._mysql_fetch_value_is_null(row, i)) {
          values.emplace_back(std::nullopt);
        } else {
          const AnsiString v = api._mysql_fetch_value_str(row, i);
          values.emplace_back(std::string(v.data(), v.size()));
        }
      }
      rows.push_back(std::move(values));
    }
    api.mysql_free_result(r);
    EXPECT_TRUE(rows == expected);
    if (rows.size() == expected.size()) {
      for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t j = 0; j < 2; ++j) {
          EXPECT_EQ(rows[i][j].value_or("<null>").size(), expected[i][j].value_or("<null>").size())
              << "row " << i + 1 << " column " << j + 1;
        }
      }
    }
    api.mysql_close(h);
  }
}

}  // namespace
}  // namespace varnoth
