// Prepared statements: the execute packet's parameter encoding (bytes built
// by hand) and a round trip of every encodable parameter type through the
// private server, read back through the text protocol.
#include <gtest/gtest.h>

#include "core/MemDataBlob.h"
#include "core/MemDataTypes.h"
#include "net/MySqlApiDirectZov.h"
#include "net/MySqlStmtZov.h"
#include "platform/DateTime.h"
#include "provider/CRAccess.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/TestDb.h"

namespace varnoth {
namespace {

using nettest::Bytes;
using nettest::TMemoryVio;

TParamDesc* Param(TParamDescs& list, Word type, const Variant& value, TParamDirection dir = pdInput) {
  auto* p = new TParamDesc();
  p->SetDataType(type);
  p->SetParamType(dir);
  p->SetValue(value);
  list.Add(p);
  return p;
}

// The parameter part of an execute packet as the client writes it.
struct ParamWriter {
  TMySqlNet net;
  TMemoryVio* vio;
  ParamWriter() {
    auto v = std::make_unique<TMemoryVio>();
    vio = v.get();
    net.SetVio(std::move(v));
    net.vio()->Connect();
  }
  TBytes Write(TParamDescs& params, Integer serverCount, TBytes& sent) {
    vio->output.clear();
    net.NewCommand();
    WriteExecuteParams(net, &params, serverCount, true, sent);
    net.Send();
    if (vio->output.size() < 4) return {};
    return TBytes(vio->output.begin() + 4, vio->output.end());
  }
};

TEST(MySqlStmtParams, DateTimeNullAndTypesSentOnce) {
  TParamDescs params;
  Param(params, dtInt32, 0, pdResult);  // a function result: not sent
  Param(params, dtDateTime, Variant::FromDate(EncodeDate(2017, 3, 5) + EncodeTime(14, 7, 9, 250)));
  TParamDesc* n = Param(params, dtInt32, Variant::FromNull());
  ParamWriter w;
  TBytes sent;
  const TBytes first = w.Write(params, 2, sent);
  EXPECT_EQ(first, Bytes({0x02, 1, 12, 0, 3, 0, 0x0B, 0xE1, 0x07, 0x03, 0x05, 0x0E, 0x07, 0x09, 0x90, 0xD0, 0x03,
                          0x00}));
  // Same types again: flag 0 and no type list.
  const TBytes again = w.Write(params, 2, sent);
  EXPECT_EQ(again, Bytes({0x02, 0, 0x0B, 0xE1, 0x07, 0x03, 0x05, 0x0E, 0x07, 0x09, 0x90, 0xD0, 0x03, 0x00}));
  // One type changed: the list goes again.
  n->SetDataType(dtString);
  n->SetValue(String("ab"));
  const TBytes changed = w.Write(params, 2, sent);
  EXPECT_EQ(TBytes(changed.begin(), changed.begin() + 6), Bytes({0x00, 1, 12, 0, 253, 0}));
  EXPECT_EQ(TBytes(changed.end() - 3, changed.end()), Bytes({2, 'a', 'b'}));
  // A count the server does not expect sends no parameters at all.
  EXPECT_EQ(w.Write(params, 3, sent), TBytes());
}

TEST(MySqlStmtParams, BlobObjectsSendTheirBytes) {
  struct Case {
    TBlob* blob;
    TBytes want;
  } cases[] = {
      {new TBlob(), {3, 'a', 0, 'b'}},
      {new TBlob(true), {4, 'x', 0xC3, 0xBC, 'y'}},  // Unicode text goes as UTF-8
      {new TCompressedBlob(), {3, 'a', 0, 'b'}},
  };
  cases[0].blob->SetAsAnsiString(AnsiString("a\0b", 3));
  cases[1].blob->SetAsString("x\u00fcy");
  cases[2].blob->SetAsAnsiString(AnsiString("a\0b", 3));
  static_cast<TCompressedBlob*>(cases[2].blob)->SetCompressed(true);
  for (auto& c : cases) {
    TParamDescs params;
    auto* p = new TParamDesc();
    p->SetDataType(dtBlob);
    p->SetObject(c.blob);
    p->SetNull(false);
    params.Add(p);
    ParamWriter w;
    TBytes sent;
    const TBytes out = w.Write(params, 1, sent);
    if (out.size() >= c.want.size()) EXPECT_EQ(TBytes(out.end() - long(c.want.size()), out.end()), c.want);
    else ADD_FAILURE() << out.size();
  }
  for (auto& c : cases) c.blob->Release();  // the parameters hold no reference
}

TEST(MySqlStmtParams, TypesWithoutEncodingFail) {
  for (Word type : {dtUInt64, dtExtended}) {
    TParamDescs params;
    Param(params, type, 1);
    ParamWriter w;
    TBytes sent;
    try {
      w.Write(params, 1, sent);
      FAIL() << type;
    } catch (const EAssertionFailed& e) {
      const String want = Format("Invalid internal field type $%X (%d)", Integer(type), Integer(type));
      EXPECT_NE(String(e.Message()).find(want), String::npos) << e.Message();
    }
  }
}

TEST(MySqlStmt, EveryParameterTypeRoundTrips) {
  VARNOTH_REQUIRE_DB(cfg);
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL h = api.mysql_init(nullptr);
  api.mysql_options(h, MYSQL_SET_CHARSET_NAME, String("utf8"));
  ASSERT_EQ(api.mysql_real_connect(h, cfg.host, cfg.user, cfg.password, cfg.database, cfg.port, cfg.socket, 0), h)
      << api.mysql_error(h);
  const std::string t = testing::UniqueName("stmt_params");
  auto run = [&](const std::string& sql) { return api.mysql_real_query(h, sql.data(), Cardinal(sql.size())); };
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
  Param(ps, dtSingle, 1.5);
  Param(ps, dtFloat, -2.25);
  Param(ps, dtCurrency, 12.5);
  Param(ps, dtBCD, String("12345.6789"));
  Param(ps, dtFMTBCD, String("-98765432109876543210.0123456789"));
  Param(ps, dtDate, Variant::FromDate(EncodeDate(1999, 12, 31)));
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

  ASSERT_EQ(run("SELECT * FROM " + t), 0) << api.mysql_error(h);
  MYSQL_RES r = api.mysql_use_result(h);
  ASSERT_NE(r, nullptr);
  MYSQL_ROW row = api.mysql_fetch_row(r);
  ASSERT_NE(row, nullptr);
  std::vector<std::string> got;
  for (Cardinal k = 0; k < api.mysql_num_fields(r); ++k) {
    const AnsiString v = api._mysql_fetch_value_str(row, k);
    got.push_back(api._mysql_fetch_value_is_null(row, k) ? "NULL" : std::string(v.data(), v.size()));
  }
  EXPECT_EQ(api.mysql_fetch_row(r), nullptr);
  api.mysql_free_result(r);
  const std::vector<std::string> want = {"-128", "1", "-32768", "255", "-2147483648", "65535",
                                         "-9223372036854775808", "4294967295", "1.5", "-2.25", "12.5",
                                         "12345.6789", "-98765432109876543210.0123456789", "1999-12-31",
                                         "23:59:58.125", "2017-03-05 14:07:09.250", "Grüße", "Ωmega ĳ",
                                         "memo text", std::string("\0\1\xff", 3), std::string("a\0b", 3), "NULL"};
  EXPECT_EQ(got, want);
  run("DROP TABLE " + t);
  api.mysql_close(h);
}

}  // namespace
}  // namespace varnoth
