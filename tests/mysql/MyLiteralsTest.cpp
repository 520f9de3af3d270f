// Parameter values as MySQL literals, without a server: each data type's
// rule, numbers that must stay numbers, and the escaping of the two builders.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/MemDataBlob.h"
#include "core/MemDataTypes.h"
#include "mysqldriver/MyClassesZov.h"
#include "platform/DateTime.h"
#include "platform/FormatSettings.h"

namespace varnoth {
namespace {

// One row of the table below. IsNull is passed as the null flag, so a non-null Value must still
// come out as NULL.
struct TLiteralCase {
  const char* Name;
  Word DataType;
  Variant Value;
  std::string Expected;
  bool IsNull = false;
};

class MyLiterals : public ::testing::Test {
 protected:
  // Renders one value through a connection that is never opened, passing false as the fifth
  // argument. It copies the AnsiString by data and size, so embedded NULs survive.
  std::string Literal(Word DataType, const Variant& Value, bool IsNull = false, bool SendBlobCompressed = false) {
    AnsiStringBuilder sql;
    FConnection->AppendValueToSQL(sql, DataType, Value, IsNull, false, SendBlobCompressed);
    const AnsiString text = sql.ToString();
    return std::string(text.data(), text.size());
  }

  // gtest builds a fixture for each test, so every test gets a fresh, unconnected
  // TMySQLConnection.
  TObjectPtr<TMySQLConnection> FConnection{NewObject<TMySQLConnection>()};
};

// Encodes the date and the time separately and joins them by the sign rule below. For 06:00 on day
// -2 the result is -2.25; plain addition would give -1.75, which reads as 18:00 on day -1.
TDateTime At(Word y, Word m, Word d, Word h, Word n, Word s, Word ms) {
  const TDateTime date = EncodeDate(y, m, d);
  const TDateTime time = EncodeTime(h, n, s, ms);
  // Before 1899-12-30 the time of day counts away from zero.
  return date < 0 ? date - time : date + time;
}

TEST_F(MyLiterals, EachDataTypesRule) {
  // Fractions of a day, so 1.5 * hour is 0.0625 and -90000 * ms is minus 1 min 30 s.
  const double hour = 1.0 / 24;
  const double ms = 1.0 / 86400000;
  // Hours are never folded into days or padded: one day plus 5 ms gives '24:00:00.005'.
  // Milliseconds appear only when nonzero. Currency raw values carry four decimals with trailing
  // zeros dropped, so 123400 gives 12.34 and -5 gives -0.0005.
  const TLiteralCase cases[] = {
      {"null string", dtString, Variant(String("x")), "NULL", true},
      {"null integer", dtInt32, Variant(5), "NULL", true},
      {"zero date", dtDate, Variant::FromDate(ZeroDate), "'0000-00-00 00:00:00'"},
      {"zero date-time", dtDateTime, Variant::FromDate(ZeroDate), "'0000-00-00 00:00:00'"},
      {"date", dtDate, Variant::FromDate(At(2017, 1, 31, 10, 0, 0, 0)), "'2017-01-31'"},
      {"date-time", dtDateTime, Variant::FromDate(At(2017, 1, 31, 8, 5, 9, 0)), "'2017-01-31 08:05:09'"},
      {"date-time ms", dtDateTime, Variant::FromDate(At(2017, 1, 31, 8, 5, 9, 7)), "'2017-01-31 08:05:09.007'"},
      {"date-time ms before 1899", dtDateTime, Variant::FromDate(At(1850, 6, 15, 10, 20, 30, 250)),
       "'1850-06-15 10:20:30.250'"},
      {"time 1.5 h", dtTime, Variant::FromDate(1.5 * hour), "'1:30:00'"},
      {"time over a day", dtTime, Variant::FromDate(1.0 + 5 * ms), "'24:00:00.005'"},
      {"time 26 h", dtTime, Variant::FromDate(26 * hour + 5 * ms), "'26:00:00.005'"},
      {"negative time", dtTime, Variant::FromDate(-90000 * ms), "'-0:01:30'"},
      {"boolean", dtBoolean, Variant(true), "1"},
      {"boolean false", dtBoolean, Variant(false), "0"},
      {"float", dtFloat, Variant(1.5), "1.5"},
      {"float round trip", dtFloat, Variant(0.1), "0.1"},
      {"float exponent", dtFloat, Variant(-2.5e-300), "-2.5e-300"},
      {"float from text", dtFloat, Variant(String(" 3.25 ")), "3.25"},
      {"single", dtSingle, Variant(0.5f), "0.5"},
      {"currency", dtCurrency, Variant(Currency::FromRaw(123400)), "12.34"},
      {"negative currency", dtCurrency, Variant(Currency::FromRaw(-5)), "-0.0005"},
      {"bcd", dtBCD, Variant(String("12.5")), "12.5"},
      {"integer", dtInt32, Variant(-42), "-42"},
      {"integer from text", dtInt32, Variant(String("42")), "42"},
      {"largest unsigned", dtUInt64, Variant(std::numeric_limits<unsigned long long>::max()),
       "18446744073709551615"},
      {"smallest int64", dtInt64, Variant(std::numeric_limits<long long>::min()), "-9223372036854775808"},
      {"string", dtString, Variant(String("O'Brien")), "'O\\'Brien'"},
      {"string controls", dtString, Variant(String("a\nb\0c", 5)), "'a\\nb\\0c'"},
      {"bytes", dtBytes, Variant(TBytes{0, '\'', '\\', '"', 26, '\r'}), "'\\0\\'\\\\\\\"\\Z\\r'"},
      {"guid as text", dtGuid, Variant(String("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")),
       "'{6F9619FF-8B86-D011-B42D-00C04FC964FF}'"},
      {"variant as text", dtVariant, Variant(String("x'); DROP TABLE t; --")), "'x\\'); DROP TABLE t; --'"},
  };
  // SCOPED_TRACE tags every failure with the case name, since all cases share one EXPECT.
  for (const TLiteralCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Literal(c.DataType, c.Value, c.IsNull), c.Expected);
  }
}

// A number parameter never pastes text into the statement.
TEST_F(MyLiterals, NumbersThatAreNotNumbersRaise) {
  // Each text value here fails to parse as its type: trailing SQL, empty text, a hex prefix, a
  // sign on an unsigned value, a comma decimal. NaN and infinity are included too. Each must raise
  // EConvertError instead of reaching the statement.
  const std::pair<Word, Variant> cases[] = {
      {dtFloat, Variant(String("1; DROP TABLE t"))},
      {dtFloat, Variant(String(""))},
      {dtFloat, Variant(std::numeric_limits<double>::quiet_NaN())},
      {dtFloat, Variant(std::numeric_limits<double>::infinity())},
      {dtInt32, Variant(String("42 OR 1=1"))},
      {dtInt64, Variant(String("0x10"))},
      {dtUInt64, Variant(String("-1"))},
      {dtBCD, Variant(String("1e5000; --"))},
      {dtFMTBCD, Variant(String("12,5"))},
  };
  for (const auto& [dataType, value] : cases) {
    // VarToStrDef falls back to "?" for a value with no text form.
    SCOPED_TRACE(VarToStrDef(value, "?"));
    EXPECT_THROW(Literal(dataType, value), EConvertError);
  }
}

// The global separator is set to ',' only around the three calls, then restored before checking.
// Currency raw 15000 must still print as 1.5, not 1,5.
TEST_F(MyLiterals, NumbersIgnoreTheDecimalSeparator) {
  const char saved = FormatSettings.DecimalSeparator;
  FormatSettings.DecimalSeparator = ',';
  const std::string floatText = Literal(dtFloat, Variant(1.5));
  const std::string textFloat = Literal(dtFloat, Variant(String("2.75")));
  const std::string currency = Literal(dtCurrency, Variant(Currency::FromRaw(15000)));
  FormatSettings.DecimalSeparator = saved;
  EXPECT_EQ(floatText, "1.5");
  EXPECT_EQ(textFloat, "2.75");
  EXPECT_EQ(currency, "1.5");
}

// Only NO_BACKSLASH_ESCAPES changes the escaping; here it is off (no session).
TEST_F(MyLiterals, WideBuilderAndWideText) {
  WideStringBuilder sql;
  // The wide builder maps each byte to the code unit of the same value: E9 becomes U+00E9, and the
  // quote is escaped as \'.
  FConnection->AppendValueToSQL(sql, dtBytes, Variant(TBytes{0xE9, '\''}), false, false, false);
  EXPECT_EQ(sql.ToString(), u"'\u00E9\\''");
  // A backslash is doubled and a newline becomes \n. The character outside the basic plane passes
  // through as its surrogate pair.
  EXPECT_EQ(FConnection->EscapeAndQuoteWideStr(std::u16string_view(u"a'\\\n\U0001F600")), u"'a\\'\\\\\\n\U0001F600'");
  // With the third argument false, a quote is doubled and the backslash is left alone, the form
  // used under NO_BACKSLASH_ESCAPES. 8 is the length in code units of O'Brien\.
  EXPECT_EQ(EscapeMySQLWideString(u"O'Brien\\", 8, false), u"'O''Brien\\'");
}

TEST_F(MyLiterals, BlobsPlainOrCompressed) {
  // Fills Size bytes with 'a' and puts a quote at every seventh position from 0, so 30 bytes hold
  // quotes at 0, 7, 14, 21 and 28. The caller owns the new blob.
  auto blobOf = [](size_t Size) {
    auto* blob = new TBlob();
    std::string bytes(Size, 'a');
    for (size_t i = 0; i < Size; i += 7) bytes[i] = '\'';
    blob->Write(0, Cardinal(bytes.size()), bytes.data());
    return blob;
  };
  auto escaped = [](size_t Size) {
    std::string text = "'";
    for (size_t i = 0; i < Size; ++i) text += i % 7 == 0 ? "\\'" : "a";
    return text + "'";
  };
  // With compression asked for, the empty and 30-byte blobs still come out as plain escaped
  // literals. The 51-byte one comes out plain only when compression is off, and otherwise differs
  // but stays in quotes.
  TObjectPtr<TBlob> empty(new TBlob());
  EXPECT_EQ(Literal(dtBlob, empty->ToVariant(), false, true), "''");
  TObjectPtr<TBlob> small(blobOf(30));
  EXPECT_EQ(Literal(dtBlob, small->ToVariant(), false, true), escaped(30));
  TObjectPtr<TBlob> large(blobOf(51));
  EXPECT_EQ(Literal(dtBlob, large->ToVariant(), false, false), escaped(51));
  const std::string compressed = Literal(dtBlob, large->ToVariant(), false, true);
  EXPECT_NE(compressed, escaped(51));
  EXPECT_EQ(compressed.front(), '\'');
  EXPECT_EQ(compressed.back(), '\'');
}

// The multi-byte rule by the session's character set: a valid character
// whole even when its second byte is a backslash, a lone lead escaped.
TEST(MyEscapeRule, MultiByteCharactersStayWhole) {
  // Each Expected shows how the charset's rule cuts the bytes. Under gbk, BF 5C stays whole, while
  // BF before a quote is escaped as a lone byte and the quote escaped after it. Under latin1,
  // backslash and quote are escaped separately. Under utf8mb4, C3 passes through and the quote is
  // escaped.
  struct Case {
    const char* Charset;
    std::string Value;
    std::string Expected;
  };
  const Case cases[] = {
      {"sjis", "\x95\x5C\x27", "'\x95\x5C\\''"},
      {"cp932", "\x95\x5C", "'\x95\x5C'"},
      {"big5", "\xA4\x5C", "'\xA4\x5C'"},
      {"gbk", "\xBF\x5C", "'\xBF\x5C'"},
      {"gbk", "\xBF\x27\x2C\x31\x23", "'\\\xBF\\',1#'"},
      {"euckr", "\xB0\x27", "'\\\xB0\\''"},
      {"euckr", "\xB0\x41", "'\xB0\x41'"},
      {"latin1", "\xBF\x5C\x27", "'\xBF\\\\\\''"},
      {"utf8mb4", "\xC3\x27", "'\xC3\\''"},
      {"gbk", "\xBF", "'\\\xBF'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Charset) + " " + c.Value);
    // 2n + 2 covers the worst case of every byte escaped plus two quotes: 8 bytes for a 3-byte
    // value. The call returns the length it wrote, which trims the string.
    std::string out(2 * c.Value.size() + 2, '\0');
    out.resize(EscapeMySQLString(reinterpret_cast<const Byte*>(c.Value.data()), c.Value.size(),
                                 reinterpret_cast<Byte*>(out.data()), true, MultiByteRuleOf(c.Charset)));
    EXPECT_EQ(out, c.Expected);
  }
}

// ---- errors and type mapping ---------------------------------------------------------

TEST(MyErrors, LineNumbersAndKinds) {
  // LineNumber is read only from a 1064 message with "at line N": a number too large to fit gives
  // 0, and the same phrase under 1146 gives 0. Only 1062 counts as a key violation, and only the
  // last four codes as fatal. The message text is kept unchanged.
  struct Case {
    Integer Code;
    const char* Message;
    Integer Line;
    bool Fatal;
    bool KeyViolation;
  };
  const Case cases[] = {
      {1064, "You have an error in your SQL syntax; near 'x' at line 12", 12, false, false},
      {1064, "You have an error in your SQL syntax", 0, false, false},
      {1064, "near '7' at line 99999999999999999999", 0, false, false},
      {1146, "Table 'db.t2' doesn't exist at line 4", 0, false, false},
      {1062, "Duplicate entry '1' for key 'PRIMARY'", 0, false, true},
      {2006, "MySQL server has gone away", 0, true, false},
      {2013, "Lost connection to MySQL server during query", 0, true, false},
      {2003, "Can't connect", 0, true, false},
      {1053, "Server shutdown in progress", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    EMyError error(c.Code, c.Message);
    EXPECT_EQ(error.LineNumber(), c.Line);
    EXPECT_EQ(error.IsFatalError(), c.Fatal);
    EXPECT_EQ(error.IsKeyViolation(), c.KeyViolation);
    EXPECT_EQ(error.Message(), c.Message);
  }
}

TEST(MyTypeMapping, WireTypesToDataTypes) {
  struct Case {
    const char* Name;
    Byte Type;
    Integer Length;
    Integer Decimals;
    Integer Charset;
    bool Binary, Unsigned, EnableBoolean, OptimizedBigInt, BinaryAsString, UseUnicode, BCD, FMTBCD, CheckPrecision;
    Word Expected;
    bool Fixed;
  };
  const Case cases[] = {
      {"tinyint(1) boolean", 1, 1, 0, 63, false, false, true, false, true, false, false, false, false, dtBoolean, false},
      {"tinyint(4)", 1, 4, 0, 63, false, false, true, false, true, false, false, false, false, dtInt8, false},
      {"tinyint unsigned", 1, 4, 0, 63, false, true, true, false, true, false, false, false, false, dtUInt8, false},
      {"decimal(10,2) bcd", 0, 12, 2, 63, false, false, false, false, true, false, true, true, true, dtBCD, false},
      {"decimal(16,2) fmtbcd", 246, 18, 2, 63, false, false, false, false, true, false, true, true, true, dtFMTBCD,
       false},
      {"decimal(16,2) float", 246, 18, 2, 63, false, false, false, false, true, false, true, false, true, dtFloat, false},
      {"decimal without check", 246, 18, 2, 63, false, false, false, false, true, false, true, false, false, dtBCD,
       false},
      {"bigint(11) optimized", 8, 11, 0, 63, false, false, false, true, true, false, false, false, false, dtInt32, false},
      {"bigint(20)", 8, 20, 0, 63, false, false, false, true, true, false, false, false, false, dtInt64, false},
      {"varbinary", 253, 10, 0, 63, true, false, false, false, false, false, false, false, false, dtVarBytes, false},
      {"varbinary as string", 253, 10, 0, 63, true, false, false, false, true, false, false, false, false, dtString,
       false},
      {"char", 254, 10, 0, 8, false, false, false, false, true, false, false, false, false, dtString, true},
      {"binary", 254, 10, 0, 63, true, false, false, false, false, false, false, false, false, dtBytes, true},
      {"text unicode", 252, 65535, 0, 33, false, false, false, false, true, true, false, false, false, dtWideMemo,
       false},
      {"blob unicode", 252, 65535, 0, 63, true, false, false, false, true, true, false, false, false, dtBlob, false},
      {"varchar unicode", 253, 30, 0, 33, false, false, false, false, true, true, false, false, false, dtWideString,
       false},
      {"year", 13, 4, 0, 63, false, true, false, false, true, false, false, false, false, dtUInt16, false},
      {"bit(12)", 16, 12, 0, 63, false, true, false, true, true, false, false, false, false, dtInt32, false},
      {"bit(64)", 16, 64, 0, 63, false, true, false, true, true, false, false, false, false, dtInt64, false},
      {"time", 11, 10, 0, 63, false, false, false, false, true, false, false, false, false, dtTime, false},
      {"timestamp", 7, 19, 0, 63, false, false, false, false, true, false, false, false, false, dtDateTime, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Starts from values the cases mostly do not expect; only the char and binary rows expect
    // fixed true. A mapping that skipped an output would then fail.
    Word type = dtUnknown;
    bool fixed = true;
    ConvertMySQLTypeToInternalFormat(c.Type, c.Length, c.Decimals, c.Charset, c.Binary, c.Unsigned, c.EnableBoolean,
                                     c.OptimizedBigInt, c.BinaryAsString, c.UseUnicode, c.BCD, c.FMTBCD,
                                     c.CheckPrecision, type, fixed);
    EXPECT_EQ(type, c.Expected);
    EXPECT_EQ(fixed, c.Fixed);
  }
  // A wire type with no mapping must raise EAssertionFailed naming the code.
  Word type = dtUnknown;
  bool fixed = false;
  try {
    ConvertMySQLTypeToInternalFormat(245, 1, 0, 63, false, false, false, false, false, false, false, false, false,
                                     type, fixed);
    ADD_FAILURE() << "no error";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("Unknown MySQL datatype (245)"), std::string::npos) << e.Message();
  }
}

TEST(MyTypeMapping, TableNamesQualifiedOnlyOutsideTheCurrentDatabase) {
  // Qualifies with the catalog only when it is set and differs from the current database. Only
  // names that need it are backquoted, with inner backquotes doubled: a`b becomes `a``b`, while
  // other.t stays bare.
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"", "t", "db", "t"},
      {"db", "t", "db", "t"},
      {"other", "t", "db", "other.t"},
      {"my db", "a`b", "db", "`my db`.`a``b`"},
  };
  for (const auto& [catalog, table, current, expected] : cases) {
    EXPECT_EQ(GenerateTableName(catalog, table, current), expected);
  }
}

TEST(MyTypeMapping, Utf8ToWsCountsBytes) {
  WideChar buf[8];
  // The result is the count of bytes written, and the last argument adds a two-byte terminator.
  // "ab" plus a two-byte UTF-8 character gives 3 units: 6 bytes, or 8 with the terminator.
  EXPECT_EQ(Utf8ToWs(buf, sizeof buf, "", 0, false), 0u);
  EXPECT_EQ(Utf8ToWs(buf, sizeof buf, "", 0, true), 2u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(Utf8ToWs(buf, sizeof buf, "ab\xC3\xA9", 4, false), 6u);
  EXPECT_EQ(Utf8ToWs(buf, sizeof buf, "ab\xC3\xA9", 4, true), 8u);
  EXPECT_EQ(std::u16string(buf), u"ab\u00E9");
  // A text longer than the buffer is cut, still terminated.
  EXPECT_EQ(Utf8ToWs(buf, 4 * sizeof(WideChar), "abcdefgh", 8, false), 6u);
  EXPECT_EQ(std::u16string(buf), u"abc");
  // Never half a surrogate pair: "a" and a four-byte character in room for two units.
  EXPECT_EQ(Utf8ToWs(buf, 3 * sizeof(WideChar), "a\xF0\x9F\x98\x80", 5, true), 4u);
  EXPECT_EQ(std::u16string(buf), u"a");
}

}  // namespace
}  // namespace varnoth
