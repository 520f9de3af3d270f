// Prepared statements: a round trip of every encodable parameter type
// through the private server, read back through the text protocol, over the
// direct wire protocol and over the client library. The execute packet's
// bytes are tested in MySqlMessagesTest.
#include <gtest/gtest.h>

#include "core/MemDataBlob.h"
#include "core/MemDataTypes.h"
#include "net/MySqlApiClientZov.h"
#include "net/MySqlApiDirectZov.h"
#include "net/MySqlStmtZov.h"
#include "platform/DateTime.h"
#include "provider/CRAccess.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/TestDb.h"

namespace varnoth {
namespace {

using nettest::Param;

// Each facade the provider can run on.
class MySqlStmt : public ::testing::TestWithParam<const char*> {
 protected:
  // Picks the facade from the test parameter: "Direct" gives the direct wire protocol, any other
  // value the client library, which is first checked with CheckMySQLLib.
  TMySQLAPI& Api() {
    if (String(GetParam()) == "Direct") return MyAPIDirect();
    MyAPIClient().CheckMySQLLib();
    return MyAPIClient();
  }
};
// Turns each parameter into the test-name suffix, so the runs appear as
// Facades/MySqlStmt.EveryParameterTypeRoundTrips/Direct and .../Client.
INSTANTIATE_TEST_SUITE_P(Facades, MySqlStmt, ::testing::Values("Direct", "Client"),
                         [](const auto& info) { return String(info.param); });

TEST_P(MySqlStmt, EveryParameterTypeRoundTrips) {
  VARNOTH_REQUIRE_DB(cfg);
  TMySQLAPI& api = Api();
  MYSQL h = api.mysql_init(nullptr);
  api.mysql_options(h, MYSQL_SET_CHARSET_NAME, String("utf8"));
  // A successful connect returns the same handle it was given, so any other value is a failure.
  ASSERT_EQ(api.mysql_real_connect(h, cfg.host, cfg.user, cfg.password, cfg.database, cfg.port, cfg.socket, 0), h)
      << api.mysql_error(h);
  const std::string t = testing::UniqueName("stmt_params");
  auto run = [&](const std::string& sql) { return api.mysql_real_query(h, sql.data(), Cardinal(sql.size())); };
  // Parameter k fills column k. The pairings test conversion as well as storage: dtBoolean true
  // goes into TINYINT b and reads back "1", and dtUInt8 255 goes into SMALLINT UNSIGNED d.
  ASSERT_EQ(run("CREATE TABLE " + t +
                " (a TINYINT, b TINYINT, c SMALLINT, d SMALLINT UNSIGNED, e INT, f INT UNSIGNED, g BIGINT,"
                " h BIGINT UNSIGNED, i DOUBLE, j DOUBLE, k DOUBLE, l DECIMAL(20,4), m DECIMAL(30,10), n DATE,"
                " o TIME(3), p DATETIME(3), q VARCHAR(20), r VARCHAR(20), s TEXT, u VARBINARY(8), v BLOB, w INT)"
                " CHARSET utf8mb4"),
            0)
      << api.mysql_error(h);
  TParamDescs ps;
  Param(ps, dtInt8, -128);
  Param(ps, dtBoolean, true);
  Param(ps, dtInt16, -32768);
  Param(ps, dtUInt8, 255);
  Param(ps, dtInt32, Integer(-2147483647 - 1));
  Param(ps, dtUInt16, 65535);
  Param(ps, dtInt64, Int64(-9223372036854775807LL - 1));
  Param(ps, dtUInt32, Int64(4294967295LL));
  // 1.5, -2.25 and 12.5 are exact in binary, so their text read back can be compared as a string.
  Param(ps, dtSingle, 1.5);
  Param(ps, dtFloat, -2.25);
  Param(ps, dtCurrency, 12.5);
  Param(ps, dtBCD, String("12345.6789"));
  // Twenty integer and ten fraction digits fill DECIMAL(30,10) exactly, with nothing left to
  // round.
  Param(ps, dtFMTBCD, String("-98765432109876543210.0123456789"));
  Param(ps, dtDate, Variant::FromDate(EncodeDate(1999, 12, 31)));
  // The 125 ms survive only because column o is TIME(3), and read back as "23:59:58.125".
  Param(ps, dtTime, Variant::FromDate(EncodeTime(23, 59, 58, 125)));
  Param(ps, dtDateTime, Variant::FromDate(EncodeDate(2017, 3, 5) + EncodeTime(14, 7, 9, 250)));
  Param(ps, dtString, String("Grüße"));
  Param(ps, dtWideString, String("Ωmega ĳ"));
  Param(ps, dtMemo, String("memo text"));
  Param(ps, dtVarBytes, TBytes{0, 1, 0xFF});
  Param(ps, dtBlob, TBytes{'a', 0, 'b'});
  Param(ps, dtInt32, Variant::FromNull());
  MYSQL_STMT st = api.mysql_stmt_init(h);
  std::string sql = "INSERT INTO " + t + " VALUES (?";
  for (int k = 1; k < ps.Count(); ++k) sql += ",?";
  sql += ")";
  ASSERT_EQ(api.mysql_stmt_prepare(st, sql.data(), Cardinal(sql.size())), 0) << api.mysql_stmt_error(st);
  EXPECT_EQ(api.mysql_stmt_param_count(st), Cardinal(ps.Count()));
  ASSERT_EQ(api._mysql_stmt_execute(st, &ps, true), 0) << api.mysql_stmt_error(st);
  EXPECT_EQ(api.mysql_stmt_affected_rows(st), 1);
  api.mysql_stmt_close(st);

  // Reading back over the text protocol checks the stored values independently of the binary
  // encoding that wrote them.
  ASSERT_EQ(run("SELECT * FROM " + t), 0) << api.mysql_error(h);
  MYSQL_RES r = api.mysql_use_result(h);
  ASSERT_NE(r, nullptr);
  MYSQL_ROW row = api.mysql_fetch_row(r);
  ASSERT_NE(row, nullptr);
  std::vector<std::string> got;
  std::vector<Integer> lengths(api.mysql_num_fields(r));
  // Explicit lengths are needed because the VARBINARY and BLOB values contain zero bytes, which
  // would cut a C string short.
  api._mysql_fetch_lengths(r, lengths);
  for (Cardinal k = 0; k < api.mysql_num_fields(r); ++k) {
    const auto* v = reinterpret_cast<const char*>(api._mysql_fetch_value_ptr(r, row, k));
    // A null becomes the text "NULL"; only column w holds one, so it cannot be confused with a
    // stored string.
    got.push_back(api._mysql_fetch_value_is_null(row, k) ? "NULL" : std::string(v, size_t(lengths[k])));
  }
  // Exactly one row was inserted, so the second fetch must come back empty.
  EXPECT_EQ(api.mysql_fetch_row(r), nullptr);
  api.mysql_free_result(r);
  const std::vector<std::string> want = {"-128", "1", "-32768", "255", "-2147483648", "65535",
                                         "-9223372036854775808", "4294967295", "1.5", "-2.25", "12.5",
                                         "12345.6789", "-98765432109876543210.0123456789", "1999-12-31",
                                         "23:59:58.125", "2017-03-05 14:07:09.250", "Grüße", "Ωmega ĳ",
                                         "memo text", std::string("\0\1\xff", 3), std::string("a\0b", 3), "NULL"};
  EXPECT_EQ(got, want);
  // The DROP runs only if every ASSERT above passed, since a failed ASSERT returns from the test
  // early.
  run("DROP TABLE " + t);
  api.mysql_close(h);
}

}  // namespace
}  // namespace varnoth
