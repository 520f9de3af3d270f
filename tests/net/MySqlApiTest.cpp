// The direct client API against the private server: text results of every
// column type, several results of one query, errors with number and message,
// prepared statements read in the binary protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "net/MySqlApiDirectZov.h"
#include "net/MySqlErrorsZov.h"
#include "net/MySqlResultSetZov.h"
#include "net/MySqlSessionZov.h"
#include "net/MySqlStmtZov.h"
#include "core/MemDataTypes.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/TestDb.h"
#include "tests/support/ThreadParking.h"

namespace varnoth {
namespace {

// Owns one connection through the shared direct API: it is opened in the constructor and closed in
// the destructor, so it is closed whichever assertion ends the test.
struct Conn {
  // The process-wide instance from MyAPIDirect, shared by every Conn and every thread.
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL h = nullptr;
  explicit Conn(const testing::TestDbConfig& cfg, const String& charset = "utf8") {
    h = api.mysql_init(nullptr);
    // An empty charset skips the option and leaves the server's default;
    // CharacterSetFollowsTheSession relies on this.
    if (!charset.empty()) api.mysql_options(h, MYSQL_SET_CHARSET_NAME, charset);
    // The multi-statement and multi-result flags are needed by the tests that send several
    // statements in one query; a failed connect is reported together with the library's error
    // text.
    EXPECT_EQ(api.mysql_real_connect(h, cfg.host, cfg.user, cfg.password, cfg.database, cfg.port, cfg.socket,
                                      CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS),
              h)
        << api.mysql_error(h);
  }
  ~Conn() { api.mysql_close(h); }
  void Exec(const std::string& sql) {
    // A failed ASSERT only returns from Exec; the calling test carries on unless it checks for the
    // failure itself.
    ASSERT_EQ(api.mysql_real_query(h, sql.data(), Cardinal(sql.size())), 0) << sql << api.mysql_error(h);
  }
  // All rows of the current result as text, "NULL" for NULL.
  std::vector<std::vector<std::string>> Rows() {
    std::vector<std::vector<std::string>> out;
    // use_result streams the rows from the server rather than storing them; a null result means
    // the statement returned no columns, and an empty list is returned.
    MYSQL_RES r = api.mysql_use_result(h);
    if (!r) return out;
    const Cardinal n = api.mysql_num_fields(r);
    while (MYSQL_ROW row = api.mysql_fetch_row(r)) {
      std::vector<std::string> vals;
      for (Cardinal i = 0; i < n; ++i)
        {
        if (api._mysql_fetch_value_is_null(row, i)) {
          vals.push_back("NULL");
        } else {
          const AnsiString v = api._mysql_fetch_value_str(row, i);
          vals.emplace_back(v.data(), v.size());
        }
      }
      out.push_back(vals);
    }
    // A null row ends the loop both at the end of the data and on an error; errno tells the two
    // apart.
    EXPECT_EQ(api.mysql_errno(h), 0u) << api.mysql_error(h);
    api.mysql_free_result(r);
    return out;
  }
};

// Reads n little-endian bytes; for a signed value narrower than 8 bytes, the top bit of the last
// byte is copied into every higher bit. Example: n = 1 and byte 0x80 give v = 0x80 with bit 7 set,
// so the upper bits are filled and the result is -128.
std::string LE(const Byte* p, int n, bool isSigned) {
  UInt64 v = 0;
  for (int i = 0; i < n; ++i) v |= UInt64(p[i]) << (8 * i);
  if (isSigned && n < 8 && (v >> (8 * n - 1)) & 1) v |= ~UInt64(0) << (8 * n);
  return isSigned ? std::to_string(Int64(v)) : std::to_string(v);
}

// Two digits with a leading zero: 5 gives 05, while 12 stays 12.
std::string Two(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// A binary-protocol value written as the server writes it as text.
std::string BinaryAsText(const TMySqlFieldInfo& f, const Byte* p, const TMySqlBind& b) {
  // IsNull is checked first, since the bytes of a NULL value hold no value.
  if (b.IsNull) return "NULL";
  // Flag bit 32 marks an unsigned column, so only columns without it are read as signed.
  const bool sgn = !(f.Flags & 32);
  // Fractional seconds are four little-endian bytes of microseconds. Adding 1000000 and dropping
  // the first digit pads them to six digits, then Scale digits are kept. Example: 250000 with
  // Scale 6 gives 1250000, then 250000, then .250000; with Scale 0 nothing is added.
  auto frac = [&](const Byte* us) {
    if (f.Scale <= 0 || f.Scale > 6) return std::string();
    Cardinal v = Cardinal(us[0] | us[1] << 8 | us[2] << 16 | us[3] << 24);
    std::string digits = std::to_string(1000000 + v).substr(1);
    return "." + digits.substr(0, size_t(f.Scale));
  };
  switch (f.MyType) {
    case MYSQL_TYPE_TINY: return LE(p, 1, sgn);
    case MYSQL_TYPE_SHORT: return LE(p, 2, sgn);
    // YEAR is two bytes, read unsigned whatever the flags say.
    case MYSQL_TYPE_YEAR: return LE(p, 2, false);
    case MYSQL_TYPE_LONG: case MYSQL_TYPE_INT24: return LE(p, 4, sgn);
    case MYSQL_TYPE_LONGLONG: return LE(p, 8, sgn);
    // FLOAT prints with %g, which gives 1.5; DOUBLE uses %.17g, which prints an exact value like
    // -2.25 unchanged.
    case MYSQL_TYPE_FLOAT: { float v; std::memcpy(&v, p, 4); char s[32]; std::snprintf(s, sizeof s, "%g", v); return s; }
    case MYSQL_TYPE_DOUBLE: { double v; std::memcpy(&v, p, 8); char s[32]; std::snprintf(s, sizeof s, "%.17g", v); return s; }
    case MYSQL_TYPE_DATE: case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_TIMESTAMP: {
      // The value can be shorter than 11 bytes; it is copied into a zeroed array, so the parts
      // that are missing read as zero.
      Byte z[11] = {};
      std::memcpy(z, p, size_t(std::min(b.Length, 11)));
      // The year is two little-endian bytes: 0xE1, 0x07 give 2017.
      std::string out = std::to_string(z[0] | z[1] << 8) + "-" + Two(z[2]) + "-" + Two(z[3]);
      if (f.MyType != MYSQL_TYPE_DATE) out += " " + Two(z[4]) + ":" + Two(z[5]) + ":" + Two(z[6]) + frac(z + 7);
      return out;
    }
    // The layout is a sign byte, four bytes of days, then hours, minutes and seconds, then four
    // bytes of microseconds. Days fold into hours: -838:59:59 arrives as sign 1, 34 days and 22
    // hours, and 34*24+22 = 838.
    case MYSQL_TYPE_TIME: {
      Byte z[12] = {};
      std::memcpy(z, p, size_t(std::min(b.Length, 12)));
      const unsigned days = unsigned(z[1] | z[2] << 8 | z[3] << 16 | z[4] << 24);
      return std::string(z[0] ? "-" : "") + Two(days * 24 + z[5]) + ":" + Two(z[6]) + ":" + Two(z[7]) + frac(z + 8);
    }
    // Every other type arrives as raw bytes of the given length, zero bytes included; this is how
    // DECIMAL, strings, BIT, ENUM, SET and JSON match their text.
    default: return std::string(reinterpret_cast<const char*>(p), size_t(b.Length));
  }
}

TEST(MySqlApiDirect, ClientInfoAndTimeouts) {
  TMySQLAPIDirect api;
  api.CheckMySQLLib();
  // The direct API reports a fixed version string and the layout cvDirect.
  EXPECT_EQ(api.ClientVer(), "8.0.0 Direct");
  EXPECT_EQ(api.ClientStructVer(), cvDirect);
  EXPECT_EQ(ConvertInternalTypeMySQLFormat(dtUInt64), MYSQL_TYPE_LONGLONG);
  EXPECT_THROW(ConvertInternalTypeMySQLFormat(dtExtended), EAssertionFailed);
  // Field lengths above 65535 are capped: 65536 becomes 65535.
  EXPECT_EQ(CorrectFieldLen(65536), 65535u);
  MYSQL h = api.mysql_init(nullptr);
  // A zero time-out gives the session 31536000; after read is set to 30 and then write to 60, the
  // session holds 60.
  api.SetTimeout(h, 0);
  EXPECT_EQ(FromHandle<TMySqlSession>(h)->commandTimeout, 31536000);
  api.mysql_options(h, MYSQL_OPT_READ_TIMEOUT, 30);
  api.mysql_options(h, MYSQL_OPT_WRITE_TIMEOUT, 60);
  EXPECT_EQ(FromHandle<TMySqlSession>(h)->commandTimeout, 60);
  MYSQL_STMT st = api.mysql_stmt_init(h);
  // Binding results before anything is prepared returns 237 and leaves statement error 2029.
  EXPECT_EQ(api._mysql_stmt_bind_result(st), 237);
  EXPECT_EQ(api.mysql_stmt_errno(st), 2029u);
  api.mysql_stmt_close(st);
  api.mysql_close(h);
}

TEST(MySqlApiDirect, FailedConnectReports2003) {
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL h = api.mysql_init(nullptr);
  // Nothing is expected to listen on port 1 of the loopback address, so connect returns null and
  // sets error 2003 with a non-empty message.
  EXPECT_EQ(api.mysql_real_connect(h, "127.0.0.1", "u", "p", "", 1, "", 0), nullptr);
  EXPECT_EQ(api.mysql_errno(h), 2003u);
  EXPECT_FALSE(api.mysql_error(h).empty());
  api.mysql_close(h);
}

TEST(MySqlApiDirect, EveryColumnTypeTextAndBinary) {
  VARNOTH_REQUIRE_DB(cfg);
  Conn c(cfg);
  const std::string t = testing::UniqueName("api_types");
  // One column of each type, each filled with a boundary value: the minimums of the signed
  // integers, the maximums of the unsigned ones, 65 digits of DECIMAL, the lowest TIME, a
  // six-digit fraction, multibyte text, and bytes that include zero.
  c.Exec("CREATE TABLE " + t +
         " (ti TINYINT, tu TINYINT UNSIGNED, si SMALLINT, mi MEDIUMINT, i INT, iu INT UNSIGNED, bi BIGINT,"
         " bu BIGINT UNSIGNED, f FLOAT, d DOUBLE, dc DECIMAL(65,30), dt DATE, tm TIME, dtm DATETIME(6),"
         " ts TIMESTAMP NULL, y YEAR, c CHAR(5), vc VARCHAR(20), tx TEXT, bn BINARY(3), vb VARBINARY(8),"
         " bl BLOB, bt BIT(10), e ENUM('a','b'), st SET('x','y'), js JSON, nn INT) CHARSET utf8mb4");
  c.Exec("INSERT INTO " + t +
         " VALUES (-128, 255, -32768, -8388608, -2147483648, 4294967295, -9223372036854775808,"
         " 18446744073709551615, 1.5, -2.25, '12345678901234567890123456789012345.123456789012345678901234567890',"
         " '2017-03-05', '-838:59:59', '2017-03-05 14:07:09.250000', '2020-01-02 03:04:05', 2155, 'ab',"
         " 'Grüße ĳ', 'Ωmega', x'000100', x'00ff', x'610062', b'1000000001', 'b', 'x,y', '{\"k\": 1}', NULL)");
  c.Exec("SELECT * FROM " + t);
  const auto rows = c.Rows();
  ASSERT_EQ(rows.size(), 1u);
  // The text form: BINARY(3) keeps all three bytes, BIT(10) b'1000000001' is the two bytes 0x02
  // 0x01, and the NULL column reads as the word NULL.
  const std::vector<std::string> want = {
      "-128", "255", "-32768", "-8388608", "-2147483648", "4294967295", "-9223372036854775808",
      "18446744073709551615", "1.5", "-2.25", "12345678901234567890123456789012345.123456789012345678901234567890",
      "2017-03-05", "-838:59:59", "2017-03-05 14:07:09.250000", "2020-01-02 03:04:05", "2155", "ab",
      "Grüße ĳ", "Ωmega", std::string("\0\1\0", 3), std::string("\0\xff", 2), std::string("a\0b", 3),
      std::string("\x02\x01", 2), "b", "x,y", "{\"k\": 1}", "NULL"};
  EXPECT_EQ(rows[0], want);

  // The same row in the binary protocol, value for value.
  MYSQL_STMT st = c.api.mysql_stmt_init(c.h);
  const std::string q = "SELECT * FROM " + t;
  ASSERT_EQ(c.api.mysql_stmt_prepare(st, q.data(), Cardinal(q.size())), 0) << c.api.mysql_stmt_error(st);
  ASSERT_EQ(c.api._mysql_stmt_execute(st, nullptr, true), 0) << c.api.mysql_stmt_error(st);
  // No caller array is given: the direct API lays out its own buffer, and the fetched row points
  // into it.
  ASSERT_EQ(c.api._mysql_stmt_bind_result(st), 0);
  // The metadata supplies each column's type, flags and scale, which BinaryAsText needs to decode
  // the bytes.
  auto* meta = FromHandle<TMySqlResultSet>(c.api.mysql_stmt_result_metadata(st));
  MYSQL_ROW row = nullptr;
  // row is set to the statement's bind set, read as TMySqlBinds: each item holds an offset into
  // the shared Buffer, a length and a null flag.
  ASSERT_EQ(c.api._mysql_stmt_fetch(st, row), 0) << c.api.mysql_stmt_error(st);
  const auto* b = FromHandle<TMySqlBinds>(row);
  ASSERT_EQ(b->Count(), Integer(want.size()));
  for (size_t k = 0; k < want.size(); ++k) {
    const TMySqlBind& it = b->Items[k];
    EXPECT_EQ(BinaryAsText(meta->Fields()[k], b->Buffer + it.Offset, it), want[k]) << "column " << k;
  }
  // A second fetch reports the end of the data, so exactly one row was sent.
  EXPECT_EQ(c.api._mysql_stmt_fetch(st, row), MYSQL_NO_DATA);
  c.api.mysql_stmt_close(st);
  c.Exec("DROP TABLE " + t);
}

TEST(MySqlApiDirect, SeveralResultsAndOutOfSync) {
  VARNOTH_REQUIRE_DB(cfg);
  Conn c(cfg);
  // Three statements give three results: one row; one row with a NULL; and a statement with no
  // columns.
  c.Exec("SELECT 1; SELECT 'two', NULL; DO 0");
  MYSQL_RES r = c.api.mysql_use_result(c.h);
  ASSERT_NE(r, nullptr);
  // Moving on while rows of the current result are unread is refused; freeing the result discards
  // them and allows the move.
  EXPECT_EQ(c.api.mysql_next_result(c.h), CR_COMMANDS_OUT_OF_SYNC);  // rows unread
  c.api.mysql_free_result(r);
  ASSERT_TRUE(c.api.mysql_more_results(c.h));
  EXPECT_EQ(c.api.mysql_next_result(c.h), 0);
  EXPECT_EQ(c.Rows(), (std::vector<std::vector<std::string>>{{"two", "NULL"}}));
  EXPECT_EQ(c.api.mysql_next_result(c.h), 0);
  // DO returns no result set, so the field count drops to zero instead of keeping the 2 of the
  // result before, and use_result returns null without an error.
  EXPECT_EQ(c.api.mysql_field_count(c.h), 0u);  // not the two columns of the result before
  EXPECT_EQ(c.api.mysql_use_result(c.h), nullptr);
  EXPECT_EQ(c.api.mysql_errno(c.h), 0u);
  // -1 means no results are left.
  EXPECT_EQ(c.api.mysql_next_result(c.h), -1);
}

// The session's character set, which literals are escaped for, is the one
// the server reads the session's text in: checked against the server's own
// variable after each statement, failed and multi-statement ones included.
TEST(MySqlApiDirect, CharacterSetFollowsTheSession) {
  VARNOTH_REQUIRE_DB(cfg);
  {
    Conn utf8(cfg);
    // A connection opened with utf8 reports the name the server uses for it, utf8mb3.
    EXPECT_EQ(utf8.api.mysql_character_set_name(utf8.h), "utf8mb3");
  }
  // An empty charset sets no option, so the session starts with the server's default, here latin1.
  Conn c(cfg, "");
  // Reads the server's own value after each statement, so the comparison is made against the
  // server rather than against a fixed expectation.
  auto serverSays = [&] {
    c.Exec("SELECT @@character_set_client");
    return c.Rows().at(0).at(0);
  };
  EXPECT_EQ(c.api.mysql_character_set_name(c.h), "latin1");
  EXPECT_EQ(serverSays(), "latin1");
  // Covers forms that change the character set (quoted, with a collation, in a versioned comment,
  // inside a multi-statement, inside a list of assignments) and forms that must leave it alone (a
  // string literal, a line comment, a refused name, a statement after a failing one).
  const char* statements[] = {
      "SET NAMES gbk",
      "set names 'big5' collate 'big5_bin'",
      "SELECT 'SET NAMES sjis'",  // only a string
      "SET CHARACTER SET sjis",
      "/*!40101 SET NAMES cp932 */",
      "SET NAMES DEFAULT",  // the server's, from the greeting
      "SET CHARSET euckr",
      "SET @x = (1, 2), character_set_client = big5",
      "SET GLOBAL sql_mode = @@global.sql_mode, NAMES euckr",  // NAMES is the session's still
      "-- SET NAMES gbk\nDO 1",
      "DO 1; SET NAMES latin1; SELECT 2",
      "SET NAMES nosuch",  // refused: unchanged
      "SET NAMES ucs2",    // refused for a client
      "DO 1; SELECT * FROM no_such_table; SET NAMES gbk",  // never reached
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    // Only successful queries are drained: every result is read until next_result reports none
    // left or fails, which leaves the session ready for serverSays.
    if (c.api.mysql_real_query(c.h, sql, Cardinal(std::strlen(sql))) == 0) {
      do c.Rows();
      while (c.api.mysql_next_result(c.h) == 0);
    }
    EXPECT_EQ(c.api.mysql_character_set_name(c.h), serverSays());
  }
}

// Every collation id of one byte names the server's character set.
TEST(MySqlApiDirect, CollationIdsNameTheServersCharacterSets) {
  VARNOTH_REQUIRE_DB(cfg);
  Conn c(cfg);
  // Only one-byte ids are asked for, the range this lookup covers.
  c.Exec("SELECT ID, CHARACTER_SET_NAME FROM information_schema.COLLATIONS WHERE ID < 256");
  const auto rows = c.Rows();
  // More than 200 rows keeps a nearly empty table from passing the loop with nothing checked.
  ASSERT_GT(rows.size(), 200u);
  for (const auto& row : rows) EXPECT_EQ(CollationCharsetName(std::stoi(row[0])), row[1]) << row[0];
  EXPECT_EQ(CollationCharsetName(0), "");
  EXPECT_EQ(CollationCharsetName(255), "");
}

TEST(MySqlApiDirect, ServerErrorKeepsNumberAndMessage) {
  VARNOTH_REQUIRE_DB(cfg);
  Conn c(cfg);
  const std::string sql = "SELECT * FROM no_such_table_here";
  // real_query returns the server's error number itself, and mysql_errno keeps the same number.
  EXPECT_EQ(c.api.mysql_real_query(c.h, sql.data(), Cardinal(sql.size())), 1146);
  EXPECT_EQ(c.api.mysql_errno(c.h), 1146u);
  const String msg = c.api.mysql_error(c.h);
  EXPECT_EQ(msg.substr(0, 2), "\r\n");
  EXPECT_NE(msg.find("no_such_table_here"), String::npos);
  // The connection stays usable after the error.
  c.Exec("SELECT 7");
  EXPECT_EQ(c.Rows(), (std::vector<std::vector<std::string>>{{"7"}}));
}

TEST(MySqlApiDirect, PreparedRowsMatchText) {
  VARNOTH_REQUIRE_DB(cfg);
  Conn c(cfg);
  const std::string t = testing::UniqueName("api_stmt");
  // Covers a negative INT, a BIGINT beyond 32 bits, multibyte text, an empty string and a NULL.
  c.Exec("CREATE TABLE " + t + " (i INT, bi BIGINT, vc VARCHAR(20), tx TEXT, n INT) CHARSET utf8mb4");
  c.Exec("INSERT INTO " + t + " VALUES (-5, 9000000000, 'Grüße', 'x', NULL), (7, -1, '', 'long text', 3)");
  c.Exec("SELECT * FROM " + t + " ORDER BY i");
  const auto text = c.Rows();
  MYSQL_STMT st = c.api.mysql_stmt_init(c.h);
  const std::string sql = "SELECT * FROM " + t + " ORDER BY i";
  ASSERT_EQ(c.api.mysql_stmt_prepare(st, sql.data(), Cardinal(sql.size())), 0) << c.api.mysql_stmt_error(st);
  EXPECT_EQ(c.api.mysql_stmt_field_count(st), 5u);
  ASSERT_EQ(c.api._mysql_stmt_execute(st, nullptr, true), 0) << c.api.mysql_stmt_error(st);
  ASSERT_EQ(c.api._mysql_stmt_bind_result(st), 0);
  std::vector<std::vector<std::string>> bin;
  MYSQL_ROW row = nullptr;
  // fetch returns 0 for each row; the loop ends on MYSQL_NO_DATA or on an error, and the errno
  // check after it tells which.
  while (c.api._mysql_stmt_fetch(st, row) == 0) {
    auto* b = FromHandle<TMySqlBinds>(row);
    std::vector<std::string> vals;
    // Columns 0 and 4 are INT (4 bytes), column 1 is BIGINT (8 bytes) and the rest are raw text;
    // memcpy reads the values without relying on the alignment of the buffer.
    for (int k = 0; k < 5; ++k) {
      const TMySqlBind& it = b->Items[size_t(k)];
      const Byte* p = b->Buffer + it.Offset;
      if (it.IsNull) vals.push_back("NULL");
      else if (k == 0 || k == 4) { Integer v; std::memcpy(&v, p, 4); vals.push_back(std::to_string(v)); }
      else if (k == 1) { Int64 v; std::memcpy(&v, p, 8); vals.push_back(std::to_string(v)); }
      else vals.push_back(std::string(reinterpret_cast<const char*>(p), size_t(it.Length)));
    }
    bin.push_back(vals);
  }
  EXPECT_EQ(c.api.mysql_stmt_errno(st), 0u) << c.api.mysql_stmt_error(st);
  EXPECT_EQ(bin, text);
  // The session is ready again: a second execution reads the same rows.
  ASSERT_EQ(c.api._mysql_stmt_execute(st, nullptr, true), 0) << c.api.mysql_stmt_error(st);
  // The rows of the second execution are never fetched; freeing them before the close lets the
  // DROP that follows run on this session.
  c.api.mysql_stmt_free_result(st);
  EXPECT_EQ(c.api.mysql_stmt_close(st), 0);
  c.Exec("DROP TABLE " + t);
}

TEST(MySqlApiDirect, ValueAccessAndCallsTheDirectApiRefuses) {
  VARNOTH_REQUIRE_DB(cfg);
  Conn c(cfg);
  c.Exec("SELECT 'abc', NULL, 12345");
  MYSQL_RES r = c.api.mysql_use_result(c.h);
  ASSERT_NE(r, nullptr);
  // Field metadata can be read before any row has been fetched.
  const TMYSQL_FIELD f = c.api._mysql_fetch_field_direct(r, 2, true);
  EXPECT_EQ(f.Name, "12345");
  EXPECT_EQ(f.MyType, MYSQL_TYPE_LONG);
  MYSQL_ROW row = c.api.mysql_fetch_row(r);
  ASSERT_NE(row, nullptr);
  std::vector<Integer> lengths(3);
  c.api._mysql_fetch_lengths(r, lengths);
  EXPECT_EQ(lengths, (std::vector<Integer>{3, 0, 5}));
  char text[8];
  // Filling with z shows that to_str writes the 3 bytes plus a terminating zero; without that
  // zero, EXPECT_STREQ would read on into the z bytes.
  std::memset(text, 'z', sizeof text);
  c.api._mysql_fetch_value_to_str(r, row, 0, text, 3);
  EXPECT_STREQ(text, "abc");
  TBytes buf(6, 0);
  // Copies 5 bytes into buf starting at position 1, so byte 0 keeps its zero.
  c.api._mysql_fetch_value_to_buff(r, row, 2, buf, 1, 5);
  EXPECT_EQ(buf, (TBytes{0, '1', '2', '3', '4', '5'}));
  Integer offset = -1;
  // For the direct API the value lies at base plus offset, unlike the client-row form, where the
  // offset is 0.
  const Byte* base = c.api._mysql_fetch_value_arr(r, row, 2, offset);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(base + offset), 5), "12345");
  // A NULL value has no pointer.
  EXPECT_EQ(c.api._mysql_fetch_value_ptr(r, row, 1), nullptr);
  EXPECT_TRUE(c.api._mysql_fetch_value_is_null(row, 1));
  // The raw lengths call is refused; the direct API supports only the form that fills a caller's
  // array.
  EXPECT_THROW(c.api.mysql_fetch_lengths(r), EAssertionFailed);
  // The single row has been used, so the next fetch returns null.
  EXPECT_EQ(c.api.mysql_fetch_row(r), nullptr);
  c.api.mysql_free_result(r);
  MYSQL_STMT st = c.api.mysql_stmt_init(c.h);
  // Long data fails an assertion, and the raw execute is abstract for the direct API.
  EXPECT_THROW(c.api.mysql_stmt_send_long_data(st, 0, "x", 1), EAssertionFailed);
  EXPECT_THROW(c.api.mysql_stmt_execute(st), EAbstractError);
  c.api.mysql_stmt_close(st);
}

// A connection killed while its rows stream: the fetch ends with an error
// code, and freeing and closing afterwards neither crash nor leak.
TEST(MySqlApiDirect, LostConnectionMidResult) {
  VARNOTH_REQUIRE_DB(cfg);
  Conn victim(cfg);
  Conn killer(cfg);
  // A generated table of two million rows of about 200 bytes each, far more than can arrive before
  // the kill.
  victim.Exec("SELECT seq, REPEAT('x', 200) FROM seq_1_to_2000000");
  MYSQL_RES r = victim.api.mysql_use_result(victim.h);
  ASSERT_NE(r, nullptr);
  // At least one row has arrived, so the stream is known to be running when the kill is sent.
  ASSERT_NE(victim.api.mysql_fetch_row(r), nullptr);
  // The second connection kills the first, naming it by its server thread id.
  ASSERT_EQ(killer.api.mysql_kill(killer.h, victim.api.mysql_thread_id(victim.h)), 0)
      << killer.api.mysql_error(killer.h);
  long rows = 1;
  while (victim.api.mysql_fetch_row(r)) ++rows;
  EXPECT_LT(rows, 2000000);
  const Cardinal code = victim.api.mysql_errno(victim.h);
  EXPECT_TRUE(code == Cardinal(CR_SERVER_LOST) || code == 1927u) << code << victim.api.mysql_error(victim.h);
  // Freeing the result after the failure still has to release it; the Conn destructors then close
  // both connections.
  victim.api.mysql_free_result(r);
}

// 20 MB through a query text and back, as text and as a binary row: both
// cross the 16 MB packet boundary. Needs a server limit above it.
TEST(MySqlApiDirect, TwentyMegabyteBlobRoundTrip) {
  VARNOTH_REQUIRE_DB(cfg);
  Conn c(cfg);
  c.Exec("SELECT @@max_allowed_packet");
  const auto limit = c.Rows();
  ASSERT_EQ(limit.size(), 1u);
  // 24 MB leaves room for the escaped query, slightly over 20 MB, which crosses the 16 MB packet
  // boundary.
  if (std::stoll(limit[0][0]) < 24LL * 1024 * 1024) {
    // The project's own test server allows 64 MB; only a foreign one may skip.
    if (testing::TestDbRequired()) FAIL() << "server max_allowed_packet " << limit[0][0] << " is below 24 MB";
    GTEST_SKIP() << "server max_allowed_packet " << limit[0][0] << " is below 24 MB";
  }
  // Bytes come from a linear congruential generator with a fixed seed, taking bits 24 and up of
  // each state, so the run repeats exactly and contains zero bytes, quotes and backslashes.
  std::string blob(20u * 1024 * 1024, '\0');
  Cardinal x = 12345;
  for (char& ch : blob) {
    x = x * 1103515245u + 12345u;
    ch = char(x >> 24);
  }
  std::string sql = "INSERT INTO ";
  const std::string t = testing::UniqueName("api_blob");
  c.Exec("CREATE TABLE " + t + " (b LONGBLOB)");
  sql += t + " VALUES ('";
  // Zero bytes become \0 and quotes and backslashes get a backslash in front; every other byte
  // goes into the literal unchanged.
  for (char ch : blob) {
    if (ch == '\0') sql += "\\0";
    else if (ch == '\'' || ch == '\\') (sql += '\\') += ch;
    else sql += ch;
  }
  sql += "')";
  c.Exec(sql);
  c.Exec("SELECT b FROM " + t);
  const auto rows = c.Rows();
  ASSERT_EQ(rows.size(), 1u);
  // EXPECT_TRUE with == is used so that a mismatch prints only the size, not 20 MB of data.
  EXPECT_TRUE(rows[0][0] == blob) << rows[0][0].size();

  MYSQL_STMT st = c.api.mysql_stmt_init(c.h);
  const std::string q = "SELECT b FROM " + t;
  ASSERT_EQ(c.api.mysql_stmt_prepare(st, q.data(), Cardinal(q.size())), 0) << c.api.mysql_stmt_error(st);
  ASSERT_EQ(c.api._mysql_stmt_execute(st, nullptr, false), 0) << c.api.mysql_stmt_error(st);
  ASSERT_EQ(c.api._mysql_stmt_bind_result(st), 0);
  MYSQL_ROW row = nullptr;
  ASSERT_EQ(c.api._mysql_stmt_fetch(st, row), 0) << c.api.mysql_stmt_error(st);
  const TMySqlBind& b = FromHandle<TMySqlBinds>(row)->Items[0];
  // The binary row must carry the whole value across the packet boundary as well.
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(FromHandle<TMySqlBinds>(row)->Buffer + b.Offset),
                          size_t(b.Length)) == blob);
  EXPECT_EQ(c.api._mysql_stmt_fetch(st, row), MYSQL_NO_DATA);
  c.api.mysql_stmt_close(st);
  c.Exec("DROP TABLE " + t);
}

// A peer that greets, accepts any login and then stops reading: a client's
// query to it stalls in its send once the socket buffers are full.
class StalledPeer {
 public:
  StalledPeer() {
    // The socket is bound to port 0 on loopback, so the system picks a free port, which
    // getsockname then reads back; the serving thread starts only after listen.
    FListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(FListener, 1);
    FThread = std::thread([this] { Serve(); });
  }
  ~StalledPeer() {
    Release();
    FThread.join();
    ::close(FListener);
  }
  // Waits (bounded) until the client has started sending its query. The
  // bound is wide: a loaded sanitizer build takes seconds to build a 32 MB query.
  bool QueryStarted() {
    // Returns false if 180 seconds pass before the peer has seen the query's header.
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, std::chrono::seconds(180), [this] { return FQueryStarted; });
  }
  // Closes the connection: the stalled send fails.
  void Release() {
    // Can be called more than once; the destructor calls it again before joining, so the serving
    // thread wakes up in every case.
    std::lock_guard lock(FLock);
    FReleased = true;
    FChanged.notify_all();
  }
  int port = 0;

 private:
  void Serve() {
    // Serves a single connection; if accept fails the thread ends, and the destructor's join still
    // returns.
    const int c = ::accept(FListener, nullptr, nullptr);
    if (c < 0) return;
    using namespace nettest;
    // Sequence numbers 0 and 2: the greeting opens the exchange, and the reply follows the
    // client's login packet, numbered 1.
    const TBytes greeting = Packet(0, Greeting(kCaps41)), ok = Packet(2, kOk);
    ::send(c, greeting.data(), greeting.size(), MSG_NOSIGNAL);
    Byte head[4];
    if (::recv(c, head, 4, MSG_WAITALL) == 4) {
      // The first three header bytes are the little-endian payload length; the login body is read
      // in full and ignored.
      std::vector<Byte> login(size_t(head[0] | head[1] << 8 | head[2] << 16));
      ::recv(c, login.data(), login.size(), MSG_WAITALL);
      ::send(c, ok.data(), ok.size(), MSG_NOSIGNAL);
      // The query's packet header, then nothing more is read.
      if (::recv(c, head, 4, MSG_WAITALL) == 4) {
        std::lock_guard lock(FLock);
        FQueryStarted = true;
        FChanged.notify_all();
      }
    }
    // The connection stays open until Release, which keeps the client's send blocked.
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FReleased; });
    ::close(c);
  }
  int FListener = -1;
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FQueryStarted = false, FReleased = false;
};

// Connections share no buffer, so one connection stuck in sending (a peer
// that stopped reading, until its time-out) must not hold up the queries of
// the process's other connections.
TEST(MySqlApiDirectThreads, AStalledSendDoesNotHoldUpOtherConnections) {
  VARNOTH_REQUIRE_DB(cfg);
  TMySQLAPIDirect& api = MyAPIDirect();
  StalledPeer peer;
  MYSQL stalled = api.mysql_init(nullptr);
  ASSERT_EQ(api.mysql_real_connect(stalled, "127.0.0.1", "u", "p", "", Cardinal(peer.port), "", 0), stalled)
      << api.mysql_error(stalled);
  std::atomic<bool> stalledDone{false};
  std::atomic<pid_t> senderId{0};
  std::thread sender([&] {
    senderId = testing::ThreadId();
    // 32 MB is far more than the socket buffers hold, so the send cannot finish while the peer is
    // not reading.
    const std::string big = "SELECT '" + std::string(32 << 20, 'x') + "'";
    // The query fails once Release closes the peer's socket.
    EXPECT_NE(api.mysql_real_query(stalled, big.data(), Cardinal(big.size())), 0);
    stalledDone = true;
  });
  std::thread other;
  // However the test ends, the peer lets go and the threads are joined.
  struct Settle {
    StalledPeer& Peer;
    std::thread &Sender, &Other;
    ~Settle() {
      Peer.Release();
      if (Sender.joinable()) Sender.join();
      if (Other.joinable()) Other.join();
    }
  } settle{peer, sender, other};
  // Waits until the peer has seen the query header, so the sender is known to be sending.
  ASSERT_TRUE(peer.QueryStarted());
  // The other query goes once the send has filled the buffers and waits.
  EXPECT_TRUE(testing::WaitUntilParked(senderId));

  std::mutex m;
  std::condition_variable cv;
  bool otherDone = false, stalledDoneThen = true;
  // A fresh connection to the real server; it records whether the stalled send had already
  // finished when this query completed.
  other = std::thread([&] {
    Conn c(cfg);
    c.Exec("SELECT 7");
    EXPECT_EQ(c.Rows(), (std::vector<std::vector<std::string>>{{"7"}}));
    std::lock_guard lock(m);
    stalledDoneThen = stalledDone;
    otherDone = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(m);
    // Twenty seconds bound the wait; if the other query were queued behind the stalled send, this
    // wait would time out while the peer still holds that send.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return otherDone; }))
        << "the other connection's query waited for the stalled send";
  }
  // The peer is released only after the check, so the stalled send could not have finished
  // earlier, and a false stalledDoneThen shows the other query completed while the send was still
  // blocked.
  peer.Release();
  sender.join();
  other.join();
  EXPECT_FALSE(stalledDoneThen);
  api.mysql_close(stalled);
}

// The process-wide API serving eight threads at once, each with connections
// of its own: queries, statements and results never cross between them.
TEST(MySqlApiDirectStress, EightThreadsQueryThroughTheSharedApi) {
  VARNOTH_REQUIRE_DB(cfg);
  // wrong counts failures per thread; each thread writes only its own slot, so the counters need
  // no lock.
  constexpr int kThreads = 8, kRounds = 5;
  std::vector<int> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Every connection checks the shared API, as a provider does on connect.
        MyAPIDirect().CheckMySQLLib();
        if (MyAPIDirect().ClientVer() != "8.0.0 Direct") ++wrong[t];
        Conn c(cfg);
        // t*100+round gives each thread and round its own value, for example 302 for thread 3 in
        // round 2, so a row from another connection would not match.
        const std::string v = std::to_string(t * 100 + round);
        c.Exec("SELECT " + v + ", REPEAT('x', 5000)");
        const auto rows = c.Rows();
        if (rows != std::vector<std::vector<std::string>>{{v, std::string(5000, 'x')}}) ++wrong[t];

        MYSQL_STMT st = c.api.mysql_stmt_init(c.h);
        const std::string q = "SELECT '" + v + "'";
        MYSQL_ROW row = nullptr;
        // Each step has to succeed; the chain of || stops at the first failure and counts it once.
        if (c.api.mysql_stmt_prepare(st, q.data(), Cardinal(q.size())) != 0 ||
            c.api._mysql_stmt_execute(st, nullptr, true) != 0 || c.api._mysql_stmt_bind_result(st) != 0 ||
            c.api._mysql_stmt_fetch(st, row) != 0) {
          ++wrong[t];
        } else {
          const auto* binds = FromHandle<TMySqlBinds>(row);
          const TMySqlBind& b = binds->Items[0];
          if (std::string(reinterpret_cast<const char*>(binds->Buffer + b.Offset), size_t(b.Length)) != v) ++wrong[t];
          // The statement yields exactly one row.
          if (c.api._mysql_stmt_fetch(st, row) != MYSQL_NO_DATA) ++wrong[t];
        }
        // Refused calls leave nothing behind in the shared instance.
        std::vector<MYSQL_BIND> binds(1);
        // Each refusal throws EAbstractError; a call that returns normally counts as wrong.
        for (int i = 0; i < 100; ++i) {
          try {
            c.api._mysql_stmt_bind_param(st, binds);
            ++wrong[t];
          } catch (const EAbstractError&) {
          }
        }
        // Closing the statement each round means every round starts with a new statement on a new
        // connection.
        c.api.mysql_stmt_close(st);
      }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace varnoth
