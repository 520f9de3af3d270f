// Prepared rows over the client library, which writes them into bound
// buffers: numbers at the width of their record slot, values longer than a
// fetch slot read on in pieces, zero dates, values out of a field's range.
// Every column type is also read this way by MyRecordSetTest.
#include <gtest/gtest.h>

#include "core/MemDataBlob.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "platform/DateTime.h"
#include "provider/CRProps.h"
#include "tests/mysql/MySqlFixture.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth::test {
namespace {

TObjectPtr<TMySQLRecordSet> OpenPrepared(TMySQLConnection& Connection, const String& SQL, const TProps& Props = {}) {
  return OpenRecordSet(Connection, SQL, true, Props);
}

std::vector<std::vector<String>> Values(TMySQLRecordSet& rs) { return RecordSetValues(rs); }

// A statement of the test's own on the connection's session.
void Sql(TMySQLConnection& Connection, const std::string& SQL) { RawQuery(Connection, SQL); }

TObjectPtr<TMySQLConnection> ClientConnection(const testing::TestDbConfig& Db, const TProps& Props = {}) {
  TProps props = {{prDirect, false}};
  props.insert(props.end(), Props.begin(), Props.end());
  return NewMyConnection(Db, props);
}

// Numbers narrower than the library's default binding sit between one-byte
// neighbours: a binding wider than the record's slot would overwrite them.
TEST(MyBoundFetch, NumbersKeepTheirNeighbours) {
  VARNOTH_REQUIRE_DB(db);
  auto c = ClientConnection(db);
  ASSERT_EQ(c->MySQLAPI()->ClientStructVer(), cv411);
  Sql(*c, "DROP TABLE IF EXISTS bound_widths");
  Sql(*c,
           "CREATE TABLE bound_widths (a SMALLINT UNSIGNED, b TINYINT, c INT UNSIGNED, d TINYINT, e FLOAT, "
           "f TINYINT, g TINYINT(1))");
  Sql(*c, "INSERT INTO bound_widths VALUES (65535, 7, 4294967295, -7, 1.5, 9, 1), (0, -128, 0, 127, -0.25, 0, 0)");
  auto rs = OpenPrepared(*c, "SELECT a, b, c, d, e, f, g FROM bound_widths ORDER BY a DESC");
  const std::vector<std::vector<String>> want = {{"65535", "7", "4294967295", "-7", "1.5", "9", "True"},
                                                 {"0", "-128", "0", "127", "-0.25", "0", "False"}};
  EXPECT_EQ(Values(*rs), want);
  rs->Close();
  Sql(*c, "DROP TABLE bound_widths");
}

// Values longer than their fetch slot: a blob of several 65506-byte pieces,
// long UTF-8 text read into a wide memo, as the direct protocol reads them.
TEST(MyBoundFetch, LongValuesAreReadInPieces) {
  VARNOTH_REQUIRE_DB(db);
  const TProps unicode = {{prUseUnicode, true}, {prCharset, String("utf8mb4")}};
  auto c = ClientConnection(db, unicode);
  auto direct = NewMyConnection(db, unicode);
  Sql(*c, "DROP TABLE IF EXISTS bound_long");
  Sql(*c, "CREATE TABLE bound_long (id INT, b MEDIUMBLOB, t MEDIUMTEXT, v VARCHAR(3)) CHARSET utf8mb4");
  // 200,000 bytes running through every byte value; 70,000 two-byte characters.
  Sql(*c,
           "INSERT INTO bound_long SELECT 1, "
           "SUBSTRING(REPEAT(UNHEX(CONCAT(" +
               [] {
                 std::string hex = "'";
                 for (int i = 0; i < 256; ++i) {
                   static const char* d = "0123456789ABCDEF";
                   hex += d[i >> 4];
                   hex += d[i & 15];
                 }
                 return hex + "'";
               }() +
               ")), 800), 1, 200000), REPEAT('\xC3\xA9', 70000), '\xF0\x9F\x98\x80\xC3\xA9x'");
  Sql(*c, "INSERT INTO bound_long VALUES (2, NULL, '', NULL)");
  const String sql = "SELECT id, b, t, v, LENGTH(b), CHAR_LENGTH(t) FROM bound_long ORDER BY id";
  auto rs = OpenPrepared(*c, sql);
  auto ref = OpenPrepared(*direct, sql);
  const auto got = Values(*rs);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0][4], "200000");
  EXPECT_EQ(got[0][5], "70000");
  EXPECT_EQ(got[0][1].size(), 200000u);
  EXPECT_EQ(got[0][3], "\xF0\x9F\x98\x80\xC3\xA9x");
  EXPECT_EQ(got, Values(*ref));
  rs->Close();
  ref->Close();
  Sql(*c, "DROP TABLE bound_long");
}

TEST(MyBoundFetch, ZeroDatesAndValuesOutOfRange) {
  VARNOTH_REQUIRE_DB(db);
  auto c = ClientConnection(db);
  Sql(*c, "SET SESSION sql_mode = ''");
  Sql(*c, "DROP TABLE IF EXISTS bound_dates");
  Sql(*c, "CREATE TABLE bound_dates (d DATETIME(6), e DATE, u BIGINT UNSIGNED)");
  Sql(*c, "INSERT INTO bound_dates VALUES ('0000-00-00 00:00:00', '0000-00-00', 18446744073709551615), "
               "('2017-05-06 07:08:09.123456', '2024-02-29', 1)");
  struct {
    bool nullForZero;
  } cases[] = {{true}, {false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.nullForZero);
    auto rs = OpenPrepared(*c, "SELECT d, e FROM bound_dates ORDER BY u DESC", {{prNullForZeroDate, k.nullForZero}});
    void* rec = nullptr;
    rs->AllocRecBuf(rec);
    rs->SetToBegin();
    rs->GetNextRecord(rec);
    for (TFieldDesc* f : rs->Fields()) {
      ASSERT_EQ(rs->GetNull(f, rec), k.nullForZero) << f->FName;
      if (!k.nullForZero) {
        Variant v;
        rs->GetFieldAsVariant(f, rec, v);
        EXPECT_DOUBLE_EQ(v.AsDouble(), MyZeroDate) << f->FName;
      }
    }
    // Microseconds become milliseconds.
    rs->GetNextRecord(rec);
    Variant d;
    rs->GetFieldAsVariant(rs->Fields()[0], rec, d);
    Word h, mi, s, ms;
    DecodeTime(d.AsDateTime(), h, mi, s, ms);
    EXPECT_EQ(ms, 123);
    rs->FreeRecBuf(rec);
    rs->Close();
  }
  EXPECT_EQ(RaisedMessage([&] { OpenPrepared(*c, "SELECT u FROM bound_dates ORDER BY u DESC"); }),
            "Value is out of range: 18446744073709551615");
  Sql(*c, "DROP TABLE bound_dates");
}

// Dates the server kept though they do not exist: a date-time reads as the
// zero date, a date alone is refused the way an invalid date is encoded.
TEST(MyBoundFetch, InvalidDates) {
  VARNOTH_REQUIRE_DB(db);
  auto c = ClientConnection(db);
  Sql(*c, "SET SESSION sql_mode = 'ALLOW_INVALID_DATES'");
  const std::string t = testing::UniqueName("bound_bad");
  Sql(*c, "CREATE TABLE " + t + " (id INT, d DATE, dt DATETIME)");
  Sql(*c, "INSERT INTO " + t + " VALUES (1, '2021-00-05', '2021-02-30 10:11:12'), (2, '2021-02-30', NULL), "
               "(3, '2021-04-31', NULL)");
  for (const bool nullForZero : {true, false}) {
    SCOPED_TRACE(nullForZero);
    auto rs = OpenPrepared(*c, "SELECT d, dt FROM " + t + " WHERE id = 1", {{prNullForZeroDate, nullForZero}});
    void* rec = nullptr;
    rs->AllocRecBuf(rec);
    rs->SetToBegin();
    rs->GetNextRecord(rec);
    for (TFieldDesc* f : rs->Fields()) {  // a zero in the date counts as the zero date
      EXPECT_EQ(rs->GetNull(f, rec), nullForZero) << f->FName;
      if (!nullForZero) {
        Variant v;
        rs->GetFieldAsVariant(f, rec, v);
        EXPECT_DOUBLE_EQ(v.AsDouble(), MyZeroDate) << f->FName;
      }
    }
    rs->FreeRecBuf(rec);
    rs->Close();
  }
  for (const char* id : {"2", "3"})
    EXPECT_EQ(RaisedMessage([&] { OpenPrepared(*c, "SELECT d FROM " + t + " WHERE id = " + id); }),
              "Invalid argument to date encode")
        << id;
  // The session is still usable afterwards.
  EXPECT_EQ(Values(*OpenPrepared(*c, "SELECT id FROM " + t + " ORDER BY id")).size(), 3u);
  Sql(*c, "DROP TABLE " + t);
}

}  // namespace
}  // namespace varnoth::test
