// TMySQLRecordSet against the private server: every column type read as text
// and as prepared rows under several character sets, compared with what the
// server itself says of the stored value; streaming cursors closed early and
// kept inside a transaction.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>

#include "core/CRFunctions.h"
#include "core/MemDataBlob.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyParserZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "platform/DateTime.h"
#include "provider/CRProps.h"
#include "tests/mysql/MySqlFixture.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth::test {
namespace {

// Runs a statement of the test's own on the connection's session.
std::vector<TTextRow> Sql(TMySQLConnection& Connection, const std::string& SQL) { return RawQuery(Connection, SQL); }

// Writes each byte as two uppercase hex digits, high half first, which is the form the server's
// HEX() gives, so both sides of a comparison can be held as text. For example, the bytes 0x00 0xFF
// 0x27 become "00FF27", and an empty string gives an empty result.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned char, so bytes above 127 shift without a sign; c >> 4 and c & 15
  // both stay in 0..15 and index the digit table.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The value's bytes as the record holds them; UTF-16 as UTF-8.
std::string RawBytes(TMySQLRecordSet& rs, TFieldDesc* f, void* rec) {
  // p is the field's slot in the record buffer. Each case below reads that slot in the layout of
  // the field's data type.
  const Byte* p = static_cast<Byte*>(rec) + f->FOffset;
  // The Ext types keep a pointer in the slot rather than the value. memcpy reads that pointer
  // without assuming the slot is aligned for a pointer type.
  auto ptr = [p] {
    const Byte* q;
    std::memcpy(&q, p, sizeof q);
    return q;
  };
  switch (f->FDataType) {
    // An inline string ends at its first zero byte.
    case dtString: return std::string(reinterpret_cast<const char*>(p));
    case dtExtString: return std::string(reinterpret_cast<const char*>(ptr()));
    // Wide text is turned into UTF-8 so that its hex matches HEX(CONVERT(... USING utf8mb4)) on
    // the server's side.
    case dtWideString: return Utf8Encode(WideString(reinterpret_cast<const char16_t*>(p)));
    case dtExtWideString: return Utf8Encode(WideString(reinterpret_cast<const char16_t*>(ptr())));
    // Fixed bytes are read at their full FLength, so zero bytes inside or at the end are kept;
    // BINARY(3) X'00FF27' gives three bytes.
    case dtBytes: return std::string(reinterpret_cast<const char*>(p), f->FLength);
    // A two-byte little-endian length comes before the bytes. The 256-byte @bytes value has p[0] =
    // 0x00 and p[1] = 0x01, so 0 | (1 << 8) = 256 bytes are read from p + 2.
    case dtVarBytes: return std::string(reinterpret_cast<const char*>(p) + 2, p[0] | (p[1] << 8));
    // The length prefix is read in the same way, but from the buffer that the slot points to.
    case dtExtVarBytes: {
      const Byte* q = ptr();
      return std::string(reinterpret_cast<const char*>(q) + 2, q[0] | (q[1] << 8));
    }
    // Long values live in a blob object of the record set. A Unicode blob holds UTF-16, so its
    // byte count is halved to get the number of char16_t units before it is turned into UTF-8.
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      TBlob* blob = rs.GetBlob(f, rec);
      const TBytes b = blob->GetAsBytes();
      std::string s(b.begin(), b.end());
      if (blob->IsUnicode()) s = Utf8Encode(WideString(reinterpret_cast<const char16_t*>(s.data()), s.size() / 2));
      return s;
    }
    // Only the text and byte kinds call this function, and they only use the types listed; any
    // other type gives an empty string.
    default: return {};
  }
}

// Each kind names how both our value and the server's reference text are brought to one comparable
// string.
enum Kind { kInt, kUInt, kBool, kSingle, kDouble, kDateTime, kDate, kTimeMs, kText, kBytes };

// Our value in the form the reference expression gives it.
std::string Ours(TMySQLRecordSet& rs, TFieldDesc* f, void* rec, Kind kind) {
  Variant v;
  // Text and byte kinds never go through a variant; they are compared by the raw bytes that the
  // record holds.
  if (kind != kText && kind != kBytes) rs.GetFieldAsVariant(f, rec, v);
  switch (kind) {
    case kInt: return std::to_string(VarToInt64(v));
    // The 64-bit value is read as signed and shown as unsigned. A BIT(64) of all ones read as -1
    // therefore prints 18446744073709551615, the same text that CAST(c + 0 AS CHAR) gives.
    case kUInt: return std::to_string(UInt64(VarToInt64(v)));
    // Any nonzero value counts as true, which matches the reference IF(c <> 0, '1', '0'). A -1
    // stored in TINYINT(1) therefore compares as "1".
    case kBool: return VarToBool(v) ? "1" : "0";
    case kSingle: {
      char buf[64];
      // std::to_chars of a float gives the shortest text that reads back as that float. Reference
      // formats the server's text the same way, so digits beyond float precision cannot differ.
      const auto r = std::to_chars(buf, buf + sizeof buf, float(VarToReal(v)));
      return std::string(buf, r.ptr);
    }
    case kDouble: {
      char buf[64];
      const auto r = std::to_chars(buf, buf + sizeof buf, VarToReal(v));
      return std::string(buf, r.ptr);
    }
    // The reference is DATE_FORMAT trimmed to 23 characters. For example, "2017-05-06
    // 07:08:09.123456" becomes "2017-05-06 07:08:09.123", to the millisecond like this format.
    case kDateTime: return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", VarToDateTime(v));
    case kDate: return FormatDateTime("yyyy-mm-dd", VarToDateTime(v));
    // The stored double counts days. Multiplying by 86400000 and rounding gives milliseconds:
    // '25:00:00' is 25/24 days, which gives 90000000, the same as TIME_TO_SEC * 1000. '-00:00:01'
    // gives -1000.
    case kTimeMs: {
      // Read as stored: the variant of a time keeps only the time of day.
      double d;
      std::memcpy(&d, static_cast<Byte*>(rec) + f->FOffset, sizeof d);
      return std::to_string(std::llround(d * 86400000.0));
    }
    case kText: return Hex(RawBytes(rs, f, rec));
    case kBytes: return Hex(RawBytes(rs, f, rec));
  }
  // This is reached only if kind is outside the enumerators.
  return {};
}

// The server's own text turned into the same form.
std::string Reference(const std::string& ref, Kind kind) {
  // The server's float text is parsed as a double and then printed by the same to_chars call that
  // Ours uses. For example, a FLOAT "0.1" goes through float(0.1) and prints "0.1" on both sides.
  // Other kinds are compared as the server wrote them.
  if (kind == kSingle || kind == kDouble) {
    double d = 0;
    // If parsing fails, d keeps its initial 0.
    std::from_chars(ref.data(), ref.data() + ref.size(), d);
    char buf[64];
    const auto r = kind == kSingle ? std::to_chars(buf, buf + sizeof buf, float(d)) : std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
  }
  return ref;
}

// One column type to test: the rows inserted into it, the server expression that describes each
// stored value, and the Kind that decides how the two are compared.
struct TypeCase {
  const char* Column;                // column definition
  // "@bytes" stands for the 256-byte literal that the test builds.
  std::vector<const char*> Values;   // SQL literals, one row each
  // Besides %c, the reference may hold @cs, which is replaced with the mode's RefCharset before
  // the query is run.
  const char* Ref;                   // the server's form of the value; %c is the column
  Kind Form;
};

// Replaces every %c, not just the first. "IF(%c IS NULL, NULL, IF(%c <> 0, '1', '0'))" with column
// c gets two c's.
std::string Expand(const char* tmpl, const std::string& column) {
  std::string s(tmpl);
  for (size_t at; (at = s.find("%c")) != std::string::npos;) s.replace(at, 2, column);
  return s;
}

// The vector is built once on first use. Case n is stored in table rs_type_n, so the create loop
// and the read loop depend on the same order.
const std::vector<TypeCase>& TypeCases() {
  static const std::vector<TypeCase> cases = {
      {"TINYINT", {"-128", "127"}, "CAST(%c AS CHAR(100))", kInt},
      {"TINYINT(1)", {"0", "1", "-1"}, "IF(%c IS NULL, NULL, IF(%c <> 0, '1', '0'))", kBool},
      {"TINYINT UNSIGNED", {"0", "255"}, "CAST(%c AS CHAR(100))", kInt},
      {"SMALLINT", {"-32768", "32767"}, "CAST(%c AS CHAR(100))", kInt},
      {"SMALLINT UNSIGNED", {"65535"}, "CAST(%c AS CHAR(100))", kInt},
      {"MEDIUMINT", {"-8388608", "8388607"}, "CAST(%c AS CHAR(100))", kInt},
      {"MEDIUMINT UNSIGNED", {"16777215"}, "CAST(%c AS CHAR(100))", kInt},
      {"INT", {"-2147483648", "2147483647"}, "CAST(%c AS CHAR(100))", kInt},
      {"INT UNSIGNED", {"4294967295"}, "CAST(%c AS CHAR(100))", kInt},
      {"BIGINT", {"-9223372036854775808", "9223372036854775807"}, "CAST(%c AS CHAR(100))", kInt},
      {"BIGINT UNSIGNED", {"0", "9223372036854775807"}, "CAST(%c AS CHAR(100))", kInt},
      {"FLOAT", {"3.40282e38", "-1.17549e-38", "0", "0.1"}, "CAST(%c AS CHAR(100))", kSingle},
      {"DOUBLE",
       {"1.7976931348623157e308", "-2.2250738585072014e-308", "4.9406564584124654e-324", "0.1", "-0"},
       "CAST(%c AS CHAR(100))",
       kDouble},
      // Forty digits and more: read whole, correctly rounded.
      {"DECIMAL(65,30)",
       {"12345678901234567890123456789012345.123456789012345678901234567890",
        "-99999999999999999999999999999999999.999999999999999999999999999999", "0.000000000000000000000000000001"},
       "CAST(%c AS CHAR(100))",
       kDouble},
      {"TIME", {"'-838:59:59'", "'838:59:59'", "'00:00:00'", "'-00:00:01'", "'25:00:00'"},
       "CAST(TIME_TO_SEC(%c) * 1000 AS SIGNED)", kTimeMs},
      {"TIME(6)", {"'12:34:56.789123'", "'-01:00:00.5'"}, "CAST(TRUNCATE(TIME_TO_SEC(%c) * 1000, 0) AS SIGNED)", kTimeMs},
      {"DATETIME(6)", {"'2017-05-06 07:08:09.123456'", "'1000-01-01 00:00:00'", "'9999-12-31 23:59:59.999000'"},
       "LEFT(DATE_FORMAT(%c, '%Y-%m-%d %H:%i:%s.%f'), 23)", kDateTime},
      {"TIMESTAMP NULL", {"'2020-02-29 12:00:00'", "'1970-01-01 00:00:01'"},
       "LEFT(DATE_FORMAT(%c, '%Y-%m-%d %H:%i:%s.%f'), 23)", kDateTime},
      {"DATE", {"'2024-02-29'", "'1000-01-01'"}, "DATE_FORMAT(%c, '%Y-%m-%d')", kDate},
      {"YEAR", {"1901", "2155"}, "CAST(%c AS CHAR(100))", kInt},
      {"BIT(1)", {"b'1'", "b'0'"}, "CAST(%c + 0 AS CHAR(100))", kUInt},
      {"BIT(12)", {"b'101010111100'"}, "CAST(%c + 0 AS CHAR(100))", kUInt},
      {"BIT(64)", {"b'1111111111111111111111111111111111111111111111111111111111111111'", "b'1'"},
       "CAST(%c + 0 AS CHAR(100))", kUInt},
      {"ENUM('a','b','\xC3\xA9')", {"'b'", "'\xC3\xA9'"}, "HEX(CONVERT(%c USING @cs))", kText},
      {"SET('x','y','z')", {"'x,z'", "''"}, "HEX(CONVERT(%c USING @cs))", kText},
      {"CHAR(4)", {"'ab'", "'\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F'"}, "HEX(CONVERT(%c USING @cs))", kText},
      // Ten 4-byte characters fill a VARCHAR(10).
      {"VARCHAR(10)",
       {"'\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82\xF0\x9F\x98\x83\xF0\x9F\x98\x84\xF0\x9F\x98\x85"
        "\xF0\x9F\x98\x86\xF0\x9F\x98\x87\xF0\x9F\x98\x88\xF0\x9F\x98\x89'",
        "'plain'"},
       "HEX(CONVERT(%c USING @cs))",
       kText},
      {"TEXT", {"REPEAT('\xC3\xA9t\xC3\xA9', 300)"}, "HEX(CONVERT(%c USING @cs))", kText},
      {"VARBINARY(256)", {"@bytes", "X''"}, "HEX(%c)", kBytes},
      {"BLOB", {"@bytes"}, "HEX(%c)", kBytes},
      {"BINARY(3)", {"X'00FF27'"}, "HEX(%c)", kBytes},
  };
  return cases;
}

// A connection setting under which every type case is read back.
struct Mode {
  const char* Name;
  bool UseUnicode;
  const char* Charset;
  // The name put in place of @cs in CONVERT(... USING @cs). It is the charset that text is
  // compared in under this mode.
  const char* RefCharset;  // what text columns are compared in
};

class MyRecordSetTypes : public ::testing::Test {};

TEST_F(MyRecordSetTypes, EveryTypeAsTheServerSaysIt) {
  // db names the server that the test runs against.
  VARNOTH_REQUIRE_DB(db);
  const Mode modes[] = {
      {"latin1", false, "latin1", "latin1"},
      {"utf8", false, "utf8", "utf8mb3"},
      {"utf8mb4 unicode", true, "utf8mb4", "utf8mb4"},
  };
  auto setup = NewMyConnection(db);
  // An empty sql_mode turns off the server's strict checks for the inserts that follow.
  Sql(*setup, "SET SESSION sql_mode = ''");
  // This builds X'000102...FF', every byte value once (512 hex digits), which exactly fills
  // VARBINARY(256).
  std::string bytes = "X'";
  for (int i = 0; i < 256; ++i) bytes += Hex(std::string(1, char(i)));
  bytes += "'";
  const auto& cases = TypeCases();
  // Tables are created up front on one connection and are then read by every mode, direct setting
  // and prepared setting. Each is dropped first, so a table left behind by an earlier run is
  // replaced.
  for (size_t n = 0; n < cases.size(); ++n) {
    const TypeCase& c = cases[n];
    const std::string table = "rs_type_" + std::to_string(n);
    Sql(*setup, "DROP TABLE IF EXISTS " + table);
    // The table's default charset is utf8mb4, so the stored text is the same whatever the reading
    // connection's charset is.
    Sql(*setup, "CREATE TABLE " + table + " (id INT PRIMARY KEY, c " + c.Column +
                         ") DEFAULT CHARSET utf8mb4");
    int id = 0;
    for (const char* v : c.Values) {
      std::string value = v == std::string("@bytes") ? bytes : v;
      Sql(*setup, "INSERT INTO " + table + " VALUES (" + std::to_string(++id) + ", " + value + ")");
    }
    // Every table ends with a NULL row, so each read expects Values.size() + 1 rows.
    Sql(*setup, "INSERT INTO " + table + " VALUES (" + std::to_string(++id) + ", NULL)");
  }

  // Over the direct protocol and over the client library (its prepared rows
  // come through bound buffers).
  for (const Mode& mode : modes) for (const bool direct : {true, false}) {
    auto connection = NewMyConnection(
        db, {{prUseUnicode, mode.UseUnicode}, {prCharset, String(mode.Charset)}, {prDirect, direct}});
    for (bool prepared : {false, true}) {
      for (size_t n = 0; n < cases.size(); ++n) {
        const TypeCase& c = cases[n];
        SCOPED_TRACE(std::string(mode.Name) + (direct ? "" : " client library") + (prepared ? " prepared " : " text ") +
                     c.Column);
        std::string refExpr = Expand(c.Ref, "c");
        // Only the first @cs is replaced; each reference in the cases holds at most one.
        if (refExpr.find("@cs") != std::string::npos) refExpr.replace(refExpr.find("@cs"), 3, mode.RefCharset);
        // The value and its reference come back in one row, ordered by id so that the NULL row
        // comes last.
        const std::string sql = "SELECT c, " + refExpr + " FROM rs_type_" + std::to_string(n) + " ORDER BY id";
        TObjectPtr<TMySQLRecordSet> rs;
        // Bytes read as bytes, not as text.
        const TProps props = {{prBinaryAsString, c.Form != kBytes}};
        // RaisedMessage gives the text of whatever was raised inside the lambda, or an empty
        // string when nothing was, so an open failure shows its message.
        const String error = RaisedMessage([&] { rs = OpenRecordSet(*connection, sql, prepared, props); });
        ASSERT_EQ(error, "");
        TFieldDesc* value = rs->Fields()[0];
        TFieldDesc* ref = rs->Fields()[1];
        void* rec = nullptr;
        // One record buffer is reused for every row and freed after the loop.
        rs->AllocRecBuf(rec);
        rs->SetToBegin();
        size_t rows = 0;
        for (;;) {
          // The row is fetched first and Eof is checked after, so the buffer is never compared
          // once the rows are exhausted.
          rs->GetNextRecord(rec);
          if (rs->Eof()) break;
          ++rows;
          // Our field must be null exactly when the reference is. Null rows have nothing more to
          // compare.
          const bool refNull = rs->GetNull(ref, rec);
          ASSERT_EQ(rs->GetNull(value, rec), refNull) << "row " << rows;
          if (refNull) continue;
          Variant r;
          rs->GetFieldAsVariant(ref, rec, r);
          EXPECT_EQ(Ours(*rs, value, rec, c.Form), Reference(VarToStr(r), c.Form)) << "row " << rows;
        }
        // The row count includes the trailing NULL row.
        EXPECT_EQ(rows, c.Values.size() + 1);
        rs->FreeRecBuf(rec);
        rs->Close();
      }
    }
  }
}

// Values that do not fit the default mapping raise instead of wrapping; the
// options that widen the field read them.
TEST_F(MyRecordSetTypes, ValuesOutOfTheFieldsRangeRaise) {
  VARNOTH_REQUIRE_DB(db);
  auto connection = NewMyConnection(db);
  Sql(*connection, "DROP TABLE IF EXISTS rs_range");
  // BIGINT(11) has a display width of 11 over a 64-bit type, and 4294967296 needs more than 32
  // bits.
  Sql(*connection, "CREATE TABLE rs_range (u BIGINT UNSIGNED, b BIGINT(11), d DATETIME(6), t TIME(6))");
  Sql(*connection,
           "INSERT INTO rs_range VALUES (18446744073709551615, 4294967296, '2017-05-06 07:08:09.123456', "
           "'-12:00:00.5')");
  for (bool prepared : {false, true}) {
    // The largest unsigned 64-bit value does not fit the default field for u, and opening must
    // fail with this message on both paths.
    EXPECT_EQ(RaisedMessage([&] { OpenRecordSet(*connection, "SELECT u FROM rs_range", prepared); }),
              "Value is out of range: 18446744073709551615");
    // Under prOptimizedBigInt, the value in BIGINT(11) is expected to raise as well, so that
    // option gives the column a field narrower than 64 bits.
    auto optimized = NewMyConnection(db, {{prOptimizedBigInt, true}});
    EXPECT_EQ(RaisedMessage([&] { OpenRecordSet(*optimized, "SELECT b FROM rs_range", prepared); }),
              "Value is out of range: 4294967296");
    // As text, every value whole, fractions of seconds included.
    auto rs = OpenRecordSet(*connection, "SELECT u, d, t FROM rs_range", prepared, {{prNumberFieldsAsString, true}});
    void* rec = nullptr;
    rs->AllocRecBuf(rec);
    rs->SetToBegin();
    // The table holds a single row, so one fetch reads it.
    rs->GetNextRecord(rec);
    Variant u, d, t;
    rs->GetFieldAsVariant(rs->Fields()[0], rec, u);
    rs->GetFieldAsVariant(rs->Fields()[1], rec, d);
    rs->GetFieldAsVariant(rs->Fields()[2], rec, t);
    EXPECT_EQ(VarToStr(u), "18446744073709551615");
    EXPECT_EQ(VarToStr(d), "2017-05-06 07:08:09.123456");
    EXPECT_EQ(VarToStr(t), "-12:00:00.500000");
    rs->FreeRecBuf(rec);
  }
}

// ---- FetchAll off ------------------------------------------------------------------------

// The rows of the first block, by the first column.
std::vector<Int64> ReadFirst(TMySQLRecordSet& rs, Integer count) {
  // Reads at most count rows and leaves any others unread on the server. The streaming tests rely
  // on that to close a cursor with rows still pending.
  std::vector<Int64> ids;
  void* rec = nullptr;
  rs.AllocRecBuf(rec);
  rs.SetToBegin();
  for (Integer i = 0; i < count; ++i) {
    rs.GetNextRecord(rec);
    if (rs.Eof()) break;
    Variant v;
    rs.GetFieldAsVariant(rs.Fields()[0], rec, v);
    ids.push_back(VarToInt64(v));
  }
  rs.FreeRecBuf(rec);
  return ids;
}

// With prFetchAll off, rows stream as they are read. 100000 rows of about 100 bytes each are far
// more than 25, so Close comes while the rows are still pending.
TEST(MyRecordSetStreaming, ClosingALargeCursorEarlyKillsItsThread) {
  VARNOTH_REQUIRE_DB(db);
  // The observer collects the statements sent under each thread id, to check what Close sent.
  TSqlObserver observer(db);
  auto connection = NewMyConnection(db);
  auto rs = OpenRecordSet(*connection, "SELECT seq, REPEAT('x', 100) FROM seq_1_to_100000", false,
                          {{prFetchAll, false}});
  const std::vector<Int64> ids = ReadFirst(*rs, 25);
  ASSERT_EQ(ids.size(), 25u);
  EXPECT_EQ(ids.front(), 1);
  rs->Close();
  const std::vector<std::string> sent = observer.Sent(connection->GetThreadId());
  bool killed = false;
  // rfind with position 0 is a prefix test: only statements that start with "KILL " count.
  for (const std::string& s : sent) killed = killed || s.rfind("KILL ", 0) == 0;
  EXPECT_TRUE(killed);
  // The main connection was never busy with the rows and answers at once.
  EXPECT_EQ(Sql(*connection, "SELECT 1")[0][0].value_or(""), "1");
  // With a ';' after the SELECT there is no early end: every row is read.
  auto whole = OpenRecordSet(*connection, "SELECT seq FROM seq_1_to_300;", false, {{prFetchAll, false}});
  // Only 10 of the 300 rows are read, and the next query on the connection must still answer.
  EXPECT_EQ(ReadFirst(*whole, 10).size(), 10u);
  whole->Close();
  EXPECT_EQ(Sql(*connection, "SELECT 2")[0][0].value_or(""), "2");
}

// The insert is not committed. The cursor must read it, and after ROLLBACK a new cursor must find
// nothing, so streaming reads see this connection's open transaction.
TEST(MyRecordSetStreaming, InATransactionTheCursorSeesAndLosesItsOwnRows) {
  VARNOTH_REQUIRE_DB(db);
  auto connection = NewMyConnection(db);
  Sql(*connection, "DROP TABLE IF EXISTS rs_tx");
  Sql(*connection, "CREATE TABLE rs_tx (id INT PRIMARY KEY) ENGINE=InnoDB");
  Sql(*connection, "BEGIN");
  Sql(*connection, "INSERT INTO rs_tx VALUES (7)");
  auto rs = OpenRecordSet(*connection, "SELECT id FROM rs_tx", false, {{prFetchAll, false}});
  // Asking for 5 rows stops at the single row present.
  EXPECT_EQ(ReadFirst(*rs, 5), std::vector<Int64>{7});
  rs->Close();
  Sql(*connection, "ROLLBACK");
  auto after = OpenRecordSet(*connection, "SELECT id FROM rs_tx", false, {{prFetchAll, false}});
  EXPECT_TRUE(ReadFirst(*after, 5).empty());
}

// ---- description -------------------------------------------------------------------------

TEST(MyRecordSetDescribe, FieldsOfAQueryAndNothingRunForOtherStatements) {
  VARNOTH_REQUIRE_DB(db);
  auto connection = NewMyConnection(db);
  Sql(*connection, "DROP TABLE IF EXISTS rs_desc");
  Sql(*connection,
           "CREATE TABLE rs_desc (id INT AUTO_INCREMENT PRIMARY KEY, u VARCHAR(20) NOT NULL UNIQUE, n INT, "
           "ts TIMESTAMP NULL, ts2 TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP)");
  Sql(*connection, "INSERT INTO rs_desc (u, n) VALUES ('a', 1)");

  // The record set is built by hand rather than through OpenRecordSet, so that InitFields can run
  // before any Open.
  TObjectPtr<TMySQLRecordSet> rs(NewObject<TMySQLRecordSet>());
  rs->SetConnection(connection.get());
  rs->SetSQL("SELECT r.id, r.u, r.n, r.ts, r.ts2, 1 + 1 AS two FROM rs_desc r");
  rs->InitFields();
  ASSERT_EQ(rs->Fields().Count(), 6);
  auto* id = static_cast<TMySQLFieldDesc*>(rs->Fields()[0]);
  EXPECT_TRUE(id->IsAutoIncrement());
  EXPECT_TRUE(id->FIsPrimaryKey);
  // An auto-increment column is not required, because the server fills it when no value is given.
  EXPECT_FALSE(id->Required());
  EXPECT_TRUE(rs->Fields()[1]->Required());
  EXPECT_EQ(rs->Fields()[1]->FDataType, dtString);
  EXPECT_EQ(rs->Fields()[1]->FLength, 20);
  auto* table = static_cast<TMyTableInfo*>(id->TableInfo());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->TableName(), "rs_desc");
  EXPECT_EQ(table->TableAlias(), "r");
  // The table's timestamp field is ts2, the column with ON UPDATE CURRENT_TIMESTAMP, and not the
  // nullable ts.
  EXPECT_EQ(table->TimestampField(), rs->Fields()[4]);
  // A computed column such as 1 + 1 belongs to no table.
  EXPECT_EQ(static_cast<TCRFieldDesc*>(rs->Fields()[5])->TableInfo(), nullptr);
  TCRRecordSet::TFieldDescArray keys;
  // FetchAll is set before Open so that all rows are read at once.
  rs->SetProp(prFetchAll, true);
  rs->Open();
  // The table has both a primary key (id) and a unique key (u), and only the primary key field
  // comes back.
  rs->FillKeyFieldDescs(keys, true);  // a primary key wins over the unique one
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], rs->Fields()[0]);
  rs->Close();

  // Describing an UPDATE or a text with a second statement runs nothing.
  for (const char* sql : {"UPDATE rs_desc SET n = n + 1", "SELECT 1; UPDATE rs_desc SET n = n + 1",
                          "DELETE FROM rs_desc"}) {
    TObjectPtr<TMySQLRecordSet> other(NewObject<TMySQLRecordSet>());
    other->SetConnection(connection.get());
    other->SetSQL(sql);
    other->InitFields();
    EXPECT_EQ(other->Fields().Count(), 0) << sql;
  }
  // n is still 1 from the insert, so no describe above executed its statement.
  EXPECT_EQ(Sql(*connection, "SELECT n FROM rs_desc")[0][0].value_or(""), "1");
  // Opening a statement that returns no rows raises this message instead of giving an empty record
  // set.
  EXPECT_EQ(RaisedMessage([&] { OpenRecordSet(*connection, "UPDATE rs_desc SET n = 1"); }),
            "SQL statement doesn't return rows");
}

// A table item of a record set as the tests compare it.
struct TTable {
  std::string Name, Alias, Full;
  bool IsView;
  bool operator==(const TTable&) const = default;
};

// googletest uses this to print items when a comparison fails.
void PrintTo(const TTable& t, std::ostream* out) {
  *out << "{" << t.Name << ", " << t.Alias << ", " << t.Full << (t.IsView ? ", view}" : "}");
}

// Copies every table item of the record set into plain values in their stored order.
std::vector<TTable> TablesOf(TMySQLRecordSet& rs) {
  std::vector<TTable> tables;
  for (Integer i = 0; i < rs.TablesInfo()->Count(); ++i) {
    TCRTableInfo* t = rs.TablesInfo()->Items(i);
    tables.push_back({t->TableName(), t->TableAlias(), t->GetTableNameFull(), t->IsView()});
  }
  return tables;
}

// The FROM list read after the description: each reference's table, alias
// and name as written, sub-selects by their first table, views by the names
// their columns report, and references after UNION.
TEST(MyRecordSetTables, FromListReferences) {
  VARNOTH_REQUIRE_DB(db);
  auto connection = NewMyConnection(db);
  const std::string a = testing::UniqueName("rs_ta"), b = testing::UniqueName("rs_tb"), v = testing::UniqueName("rs_v");
  Sql(*connection, "CREATE TABLE " + a + " (id INT PRIMARY KEY, x INT)");
  Sql(*connection, "CREATE TABLE " + b + " (id INT PRIMARY KEY, y INT)");
  Sql(*connection, "CREATE VIEW " + v + " AS SELECT id AS vid, x AS vx FROM " + a);
  struct TCase {
    std::string SQL;
    std::vector<TTable> Tables;
  };
  // Each placeholder is two characters long, hence the replace length of 2. $D becomes the
  // server's database name, so the case list holds no real names.
  auto subst = [&](std::string sql) {
    for (auto [from, to] : {std::pair{"$A", a}, {"$B", b}, {"$V", v}, {"$D", db.database}})
      for (size_t at; (at = sql.find(from)) != std::string::npos;) sql.replace(at, 2, to);
    return sql;
  };
  // Expected items are in FROM-list order; Full keeps back quotes, as in "`$A`".
  const TCase cases[] = {
      {"SELECT p.id, q.y FROM $A p JOIN $B AS q ON p.id = q.id", {{"$A", "p", "$A", false}, {"$B", "q", "$B", false}}},
      {"SELECT `p`.`id` FROM `$A` AS `p` WHERE `p`.id > 0", {{"$A", "p", "`$A`", false}}},
      {"SELECT id FROM $D.$A", {{"$A", "", "$D.$A", false}}},
      {"SELECT id FROM /* $B */ $A -- , $B\n", {{"$A", "", "$A", false}}},
      {"SELECT s.id FROM (SELECT id, x FROM $A WHERE x > 0) s", {{"$A", "s", "$A", false}}},
      {"SELECT p.id FROM $A p, $B", {{"$A", "p", "$A", false}, {"$B", "", "$B", true}}},
      // The columns of a UNION report no table: every reference is taken for a view.
      {"SELECT id FROM $A WHERE id > 0 UNION SELECT id FROM $B", {{"$A", "", "$A", true}, {"$B", "", "$B", true}}},
      // This server reports a view's own name as its columns' original table.
      {"SELECT vid, vx FROM $V", {{"$V", "", "$V", false}}},
      {"SELECT 1 + 1", {}},
  };
  for (const TCase& c : cases) {
    const std::string sql = subst(c.SQL);
    SCOPED_TRACE(sql);
    auto rs = OpenRecordSet(*connection, sql);
    std::vector<TTable> expected;
    // Placeholders in the expected items are replaced in the same way as in the query.
    for (const TTable& t : c.Tables) expected.push_back({subst(t.Name), subst(t.Alias), subst(t.Full), t.IsView});
    EXPECT_EQ(TablesOf(*rs), expected);
  }
  // A back-quoted alias is found by its name as the updating table.
  for (const char* updating : {"q", "Q"}) {
    auto rs = OpenRecordSet(*connection, subst("SELECT p.id, `q`.y FROM $A p JOIN $B AS `q` USING (id)"));
    // An empty message means the property was accepted.
    EXPECT_EQ(RaisedMessage([&] { rs->SetProp(prUpdatingTable, String(updating)); }), "") << updating;
    TCRTableInfo* table = rs->GetUpdatingTableInfo();
    ASSERT_NE(table, nullptr) << updating;
    EXPECT_EQ(table->TableName(), b) << updating;
  }
  Sql(*connection, "DROP VIEW " + v);
  Sql(*connection, "DROP TABLE " + a + ", " + b);
}

// A reference that names a database but no table is refused; texts that
// end inside a reference leave the items as they were.
TEST(MyRecordSetTables, ReferencesWithoutATable) {
  // These record sets have no connection; FillTablesAliases works on the text alone.
  const struct {
    const char* SQL;
    const char* Raised;
  } cases[] = {
      {"SELECT * FROM db.", "TableName cannot be empty"},
      {"SELECT * FROM t, `db`.``", "TableName cannot be empty"},
      {"SELECT * FROM", ""},
      {"SELECT * FROM t AS", ""},
      {"SELECT * FROM (SELECT 1", ""},
      {"SELECT * FROM ((SELECT 1 FROM", ""},
  };
  for (const auto& c : cases) {
    TObjectPtr<TMySQLRecordSet> rs(NewObject<TMySQLRecordSet>());
    rs->SetSQL(c.SQL);
    EXPECT_EQ(RaisedMessage([&] { rs->FillTablesAliases(); }), c.Raised) << c.SQL;
  }
}

// The length the server reports for a column of a statement's result.
Integer ReportedLength(TMySQLConnection& Connection, const std::string& SQL, const std::string& Column) {
  // Goes below the record set to the client API, to get the length exactly as the server reports
  // it. It returns -1 when no column has that name.
  TMySQLAPI& api = *Connection.MySQLAPI();
  MYSQL h = Connection.MySQL();
  Connection.Check(api.mysql_real_query(h, SQL.data(), Cardinal(SQL.size())), nullptr);
  MYSQL_RES r = api.mysql_use_result(h);
  Integer length = -1;
  for (Cardinal i = 0; i < api.mysql_num_fields(r); ++i) {
    const TMYSQL_FIELD f = api._mysql_fetch_field_direct(r, i, false);
    // The name is compared by its stored size, not up to a zero byte.
    if (std::string(f.Name.data(), f.Name.size()) == Column) length = Integer(f.LengthInBytes);
  }
  // A result opened with mysql_use_result must be read to its end before the connection can run
  // another statement.
  while (api.mysql_fetch_row(r)) {
  }
  api.mysql_free_result(r);
  return length;
}

// One record set given new texts in turn describes each as a new record set
// does: whether a text is a SHOW (whose columns the server reports in bytes)
// is found again, never taken from the last text.
TEST(MyRecordSetDescribe, ReopenedWithAnotherTextDescribesThatText) {
  VARNOTH_REQUIRE_DB(db);
  auto connection = NewMyConnection(db, {{prUseUnicode, true}});
  const std::string show = "SHOW PROCESSLIST", select = "SELECT 'ab' AS State";
  // Each call opens a new record set, which gives the baseline length for that text.
  auto lengthAlone = [&](const std::string& sql) {
    return OpenRecordSet(*connection, sql, false, {{prLongStrings, true}})->FindField("State")->Length();
  };
  const Integer showLength = lengthAlone(show), selectLength = lengthAlone(select);
  // If the two lengths were equal, the loop below could not tell which text a reopen described.
  ASSERT_NE(showLength, selectLength);
  TObjectPtr<TMySQLRecordSet> rs(NewObject<TMySQLRecordSet>());
  rs->SetConnection(connection.get());
  rs->SetProp(prFetchAll, true);
  rs->SetProp(prLongStrings, true);
  // The order covers each change in both directions and each repeat of the same text.
  for (const std::string& sql : {show, select, select, show, show, select}) {
    SCOPED_TRACE(sql);
    // Close comes before SetSQL so that each text is opened as a new query on the same object.
    rs->Close();
    rs->SetSQL(sql);
    rs->Open();
    TFieldDesc* state = rs->FindField("State");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->Length(), sql == show ? showLength : selectLength);
  }
  rs->Close();
}

// Everything a descriptor says of its column, one line a field.
std::string Described(TMySQLRecordSet& rs) {
  // One line per field, with every property, so that a single string comparison checks all of them
  // at once.
  std::ostringstream out;
  for (TFieldDesc* f : rs.Fields()) {
    auto* d = static_cast<TMySQLFieldDesc*>(f);
    TCRTableInfo* t = d->TableInfo();
    out << d->Name() << " " << d->ActualName() << " type " << d->DataType() << "." << d->SubDataType() << " len "
        << d->Length() << " scale " << d->Scale() << " size " << d->Size() << " at " << d->Offset() << " db "
        << d->DBType() << "/" << d->DBLength() << "/" << d->DBScale() << " my " << int(d->FMySQLType)
        << (d->Required() ? " required" : "") << (d->ReadOnly() ? " readonly" : "") << (d->IsKey() ? " key" : "")
        << (d->FIsPrimaryKey ? " primary" : "") << (d->IsAutoIncrement() ? " auto" : "")
        << (d->FIsUnsigned ? " unsigned" : "") << (d->FIsBinary ? " binary" : "") << (d->Fixed() ? " fixed" : "")
        << (d->FIsCurrentTimestamp ? " now" : "") << " table " << (t ? t->TableName() + "/" + t->TableAlias() : "-")
        << (t && static_cast<TMyTableInfo*>(t)->TimestampField() == d ? " stamp" : "") << "\n";
  }
  return out.str();
}

// The first row's values as text.
std::vector<std::string> FirstRow(TMySQLRecordSet& rs) {
  std::vector<std::string> values;
  void* rec = nullptr;
  rs.AllocRecBuf(rec);
  rs.SetToBegin();
  rs.GetNextRecord(rec);
  for (Integer i = 0; !rs.Eof() && i < rs.Fields().Count(); ++i) {
    Variant v;
    rs.GetFieldAsVariant(rs.Fields()[i], rec, v);
    // NULL is written as the word NULL so that it differs from an empty string.
    values.push_back(VarIsNull(v) ? "NULL" : VarToStr(v));
  }
  rs.FreeRecBuf(rec);
  return values;
}

// One record set reopened with the same text after each change gives the
// fields a new record set describes then: the table altered between opens,
// an option of the record set changed, the connection made again with other
// settings. Reopening with nothing changed is the first case.
TEST(MyRecordSetDescribe, ReopenedWithTheSameTextFollowsEveryChange) {
  VARNOTH_REQUIRE_DB(db);
  auto connection = NewMyConnection(db);
  const std::string t = testing::UniqueName("rs_reopen");
  Sql(*connection, "CREATE TABLE " + t +
                       " (id INT AUTO_INCREMENT PRIMARY KEY, s VARCHAR(20) NOT NULL, n INT, d DECIMAL(8,2), "
                       "ts TIMESTAMP NULL, l VARCHAR(300))");
  Sql(*connection, "INSERT INTO " + t + " (s, n, d, l) VALUES ('a', 1, 2.5, 'long')");
  const std::string sql = "SELECT x.* FROM " + t + " x";
  // props collects every option given to rs, so each new record set opened for comparison gets the
  // same options.
  TProps props = {{prLongStrings, true}};
  TObjectPtr<TMySQLRecordSet> rs(NewObject<TMySQLRecordSet>());
  rs->SetConnection(connection.get());
  rs->SetSQL(sql);
  rs->SetProp(prFetchAll, true);
  for (const auto& [prop, value] : props) rs->SetProp(prop, value);
  // The first open describes the table as first created; each case then reopens the same object
  // after a change.
  rs->Open();
  rs->Close();
  // The ALTER text is captured by value because the closure outlives the call that built it.
  auto alter = [&](const std::string& change) { return [&, change] { Sql(*connection, "ALTER TABLE " + t + " " + change); }; };
  // Changing an option also records it in props, so options pile up across the cases that follow.
  auto option = [&](Integer prop, bool value) {
    return [&, prop, value] {
      props.emplace_back(prop, value);
      rs->SetProp(prop, value);
    };
  };
  // The settings are applied between Disconnect and Connect, and they stay on the connection for
  // the later cases.
  auto reconnect = [&](TProps settings) {
    return [&, settings] {
      connection->Disconnect();
      for (const auto& [prop, value] : settings) connection->SetProp(prop, value);
      connection->Connect("");
    };
  };
  // The cases run in order and their changes accumulate. For example, the rename of n to m works
  // on the BIGINT made two cases earlier, and the later reconnects use a table that has ts2 and no
  // ts.
  const struct {
    const char* What;
    std::function<void()> Change;
  } cases[] = {
      {"nothing", [] {}},
      {"a longer column", alter("MODIFY s VARCHAR(40) NOT NULL")},
      {"a column that takes NULL", alter("MODIFY s VARCHAR(40) NULL")},
      {"an unsigned column", alter("MODIFY n INT UNSIGNED")},
      {"a wider type", alter("MODIFY n BIGINT")},
      {"more decimals", alter("MODIFY d DECIMAL(8,4)")},
      {"a binary column", alter("MODIFY s VARBINARY(40)")},
      {"a renamed column", alter("CHANGE n m BIGINT")},
      {"a column more", alter("ADD COLUMN ts2 TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP")},
      {"a column less", alter("DROP COLUMN ts")},
      {"nothing again", [] {}},
      {"numbers as text", option(prNumberFieldsAsString, true)},
      {"short strings", option(prLongStrings, false)},
      {"a reconnect", reconnect({})},
      {"a reconnect in Unicode", reconnect({{prUseUnicode, true}, {prCharset, String("utf8mb4")}})},
      {"a reconnect in Latin-1", reconnect({{prUseUnicode, false}, {prCharset, String("latin1")}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    c.Change();
    rs->Open();
    // Opened after the change, this record set gives what a new record set describes at that
    // moment.
    auto fresh = OpenRecordSet(*connection, sql, false, props);
    EXPECT_EQ(Described(*rs), Described(*fresh));
    EXPECT_EQ(FirstRow(*rs), FirstRow(*fresh));
    // Closed so that the next change meets a closed record set.
    rs->Close();
  }
  Sql(*connection, "DROP TABLE " + t);
}

// One record set given texts that differ only in their quoted values, or in
// more than that, gets what a new record set describes for each: a value's
// length, a column named by a quoted alias, a value that reads as a keyword.
TEST(MyRecordSetDescribe, TextsThatDifferInValuesDescribeAsTheirOwn) {
  VARNOTH_REQUIRE_DB(db);
  auto connection = NewMyConnection(db);
  const std::string t = testing::UniqueName("rs_shape");
  Sql(*connection, "CREATE TABLE " + t + " (id INT PRIMARY KEY, s VARCHAR(20))");
  Sql(*connection, "INSERT INTO " + t + " VALUES (1, 'a'), (2, 'it''s')");
  TObjectPtr<TMySQLRecordSet> rs(NewObject<TMySQLRecordSet>());
  rs->SetConnection(connection.get());
  rs->SetProp(prFetchAll, true);
  // Several texts differ from the one before only in a quoted value or an alias. "SHOW
  // PROCESSLIST" inside a string must not make the text count as a SHOW. In SQL, 'a\\' holds a and
  // one backslash.
  const std::string texts[] = {
      "SELECT x.* FROM " + t + " x WHERE s = 'a'",
      "SELECT x.* FROM " + t + " x WHERE s = 'it''s'",
      "SELECT x.* FROM " + t + " x WHERE s = 'SHOW PROCESSLIST' OR s = 'a'",
      "SELECT y.* FROM " + t + " y WHERE s = 'a'",
      "SELECT 'ab' AS v, s FROM " + t + " x WHERE id = 1",
      "SELECT 'abcdef' AS v, s FROM " + t + " x WHERE id = 1",
      "SELECT 'abcdef', s FROM " + t + " x WHERE id = 1",
      "SELECT 'xyz', s FROM " + t + " x WHERE id = 1",
      "SELECT s AS 'n1' FROM " + t + " x WHERE id = 1",
      "SELECT s AS 'n2' FROM " + t + " x WHERE id = 1",
      "SELECT x.s FROM " + t + " x WHERE s = 'a\\\\' OR id = 2",
      "SELECT x.s FROM " + t + " x WHERE s = 'a' OR id = 2",
  };
  for (const std::string& sql : texts) {
    SCOPED_TRACE(sql);
    // The same object is closed and given each text in turn, and is compared with a new record set
    // opened on that text.
    rs->Close();
    rs->SetSQL(sql);
    rs->Open();
    auto fresh = OpenRecordSet(*connection, sql, false);
    EXPECT_EQ(Described(*rs), Described(*fresh));
    EXPECT_EQ(FirstRow(*rs), FirstRow(*fresh));
  }
  rs->Close();
  Sql(*connection, "DROP TABLE " + t);
}

// SHOW statements whose columns the server reports shorter than what they
// hold: the named columns get the lengths of the table below, and only
// after the right keywords of a SHOW statement.
TEST(MyRecordSetDescribe, ShowColumnLengths) {
  VARNOTH_REQUIRE_DB(db);
  auto connection = NewMyConnection(db);
  const std::string t = testing::UniqueName("rs_show"), p = testing::UniqueName("rs_showp");
  Sql(*connection, "CREATE TABLE " + t + " (id INT PRIMARY KEY, s VARCHAR(5))");
  Sql(*connection, "CREATE PROCEDURE " + p + "() SELECT 1");
  // below(limit, to) raises lengths under limit to to and keeps the rest. below(30, 40) gives 40
  // for 20 and 64 for 64.
  auto below = [](Integer limit, Integer to) { return [=](Integer n) { return n < limit ? to : n; }; };
  auto times3 = [](Integer n) { return n * 3; };
  auto whole = [](Integer) { return 65535; };
  auto same = [](Integer n) { return n; };
  const struct {
    std::string SQL, Column;
    std::function<Integer(Integer)> Length;
  } cases[] = {
      {"SHOW PROCESSLIST", "State", times3},
      {"show full processlist", "Command", times3},
      {"SHOW PROCESSLIST", "User", same},  // 16 only after release 51 of 5.x
      {"SHOW PRIVILEGES", "Privilege", below(30, 40)},
      {"SHOW PRIVILEGES", "Context", below(30, 40)},
      {"SHOW SLAVE STATUS", "Slave_IO_State", below(80, 80)},
      {"SHOW SLAVE STATUS", "Slave_SQL_Running", [](Integer n) { return n < 3 ? n * 3 : n; }},
      {"SHOW SLAVE STATUS", "Last_IO_Error", below(80, 2048)},
      {"SHOW ENGINE INNODB STATUS", "Status", [](Integer n) { return n <= 10 ? 65535 : n; }},
      {"SHOW CREATE TABLE " + t, "Create Table", whole},
      {"SHOW CREATE PROCEDURE " + p, "Create Procedure", whole},
      {"SELECT 'ab' AS State, 'cd' AS Command", "State", same},  // not a SHOW statement
      {"SHOW /* PROCESSLIST */ VARIABLES LIKE 'version'", "Value", same},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.SQL + " / " + c.Column);
    // The expected length is worked out from what this server reports, not from a fixed number.
    const Integer reported = ReportedLength(*connection, c.SQL, c.Column);
    ASSERT_GT(reported, 0);
    auto rs = OpenRecordSet(*connection, c.SQL, false, {{prLongStrings, true}});
    TFieldDesc* f = rs->FindField(c.Column);
    ASSERT_NE(f, nullptr);
    // Every expected length is capped at 65535: times3 of 30000 is 90000, which gives 65535.
    EXPECT_EQ(f->Length(), std::min(c.Length(reported), 65535));
  }
  // SHOW COLUMNS and DESC: "Type" holds a whole column type.
  for (const std::string& sql : {"SHOW COLUMNS FROM " + t, "DESC " + t, "SHOW FULL COLUMNS FROM " + t}) {
    for (const bool longStrings : {true, false}) {
      SCOPED_TRACE(sql + (longStrings ? " long strings" : ""));
      auto rs = OpenRecordSet(*connection, sql, false, {{prLongStrings, longStrings}});
      TFieldDesc* type = rs->FindField("Type");
      ASSERT_NE(type, nullptr);
      EXPECT_EQ(type->Length(), 256);
      // With prLongStrings off, the 256-character Type column is expected as a memo field.
      if (!longStrings) {
        EXPECT_EQ(type->DataType(), dtMemo);
      }
    }
  }
  Sql(*connection, "DROP PROCEDURE " + p);
  Sql(*connection, "DROP TABLE " + t);
}

// Output parameters of a procedure, read from the row the call selects: each
// in the kind of its own type, large ones into the parameter's blob object.
TEST(MyRecordSetParams, OutputParametersTakeTheirKinds) {
  VARNOTH_REQUIRE_DB(db);
  // The connection is utf8mb4 and Unicode, so the TEXT parameter arrives as wide text.
  auto connection = NewMyConnection(db, {{prCharset, String("utf8mb4")}, {prUseUnicode, true}});
  const std::string proc = testing::UniqueName("rs_out");
  Sql(*connection, "CREATE PROCEDURE " + proc +
                       "(OUT big BIGINT, OUT num DECIMAL(30,10), OUT d DATE, OUT dt DATETIME(3), OUT txt TEXT, "
                       "OUT bin BLOB, OUT nothing TEXT) BEGIN SET big = -9223372036854775807; "
                       "SET num = 12345678901234567890.0123456789; SET d = '2024-02-29'; "
                       "SET dt = '2024-02-29 13:14:15.678'; SET txt = CONCAT('a''b', X'C3A9F09F9880'); "
                       "SET bin = X'00FF27'; SET nothing = NULL; END");
  TObjectPtr<TMySQLRecordSet> rs(NewObject<TMySQLRecordSet>());
  rs->SetConnection(connection.get());
  rs->SetProp(prFetchAll, true);
  TMySQLCommand* command = rs->Command();
  command->SetProp(prIsStoredProc, true);
  // This builds the call and its parameter list from the procedure, which has seven OUT
  // parameters.
  command->CreateProcCall(proc, true, true);
  TParamDescs& params = command->Params();
  ASSERT_EQ(params.Count(), 7);
  // Blob objects of the parameters, as the component's parameters own them;
  // one is Unicode, so its text arrives converted.
  TObjectPtr<TBlob> text(new TBlob(true)), bytes(new TBlob(false)), none(new TBlob(false));
  params.Items(4)->SetObject(text.get());
  params.Items(5)->SetObject(bytes.get());
  params.Items(6)->SetObject(none.get());
  rs->Open();
  Variant canRead;
  // prCanReadParams must be true once the call's row has been read.
  command->GetProp(prCanReadParams, canRead);
  EXPECT_TRUE(VarToBool(canRead));

  const Variant big = params.Items(0)->GetValue();
  EXPECT_EQ(big.VType(), varInt64);
  EXPECT_EQ(big.AsInt64(), -9223372036854775807LL);
  const Variant num = params.Items(1)->GetValue();
  EXPECT_EQ(num.VType(), varDouble);
  // Exact equality means the DECIMAL value is read as the double nearest to the literal.
  EXPECT_EQ(num.AsDouble(), 12345678901234567890.0123456789);
  const Variant d = params.Items(2)->GetValue();
  EXPECT_EQ(d.VType(), varDate);
  // A DATE has no time part, so the value equals the encoded day exactly.
  EXPECT_EQ(double(d.AsDouble()), double(EncodeDate(2024, 2, 29)));
  const Variant dt = params.Items(3)->GetValue();
  EXPECT_EQ(dt.VType(), varDate);
  // Read through CAST(… AS DATETIME(6)): the milliseconds stay.
  EXPECT_NEAR(dt.AsDouble(), double(EncodeDateTime(2024, 2, 29, 13, 14, 15, 678)), 1e-9);
  EXPECT_EQ(params.Items(4)->GetObject(), text.get());
  // The UTF-8 bytes set in the procedure come out as UTF-16, with the 4-byte character as one
  // surrogate pair.
  EXPECT_EQ(text->GetAsWideString(), u"a'b\u00E9\U0001F600");
  EXPECT_FALSE(params.Items(4)->GetNull());
  EXPECT_EQ(bytes->GetAsBytes(), (TBytes{0x00, 0xFF, 0x27}));
  EXPECT_FALSE(params.Items(5)->GetNull());
  // The NULL OUT parameter reads as null even though a blob object is attached to it.
  EXPECT_TRUE(params.Items(6)->GetNull());
  rs->Close();
  Sql(*connection, "DROP PROCEDURE " + proc);
}

}  // namespace
}  // namespace varnoth::test
