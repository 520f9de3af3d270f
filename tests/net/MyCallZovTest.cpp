/*
 * Checks the MySQL helpers one table of cases at a time: parsing version text, which field types
 * count as numbers, how exceptions join client and server texts, and splitting a date-time into
 * MYSQL_TIME parts. Each case stands alone, with no connection or shared state.
 */
#include "net/MyCallZov.h"

#include <gtest/gtest.h>

#include "net/MySqlErrorsZov.h"
#include "platform/DateTime.h"

namespace varnoth {
namespace {

TEST(DecodeVersion, ServerAndClientTexts) {
  // The MariaDB case yields its first triple, 5.5.5, not the numbers after it.
  const struct {
    const char* text;
    Integer major, minor, release;
  } cases[] = {{"5.7.30-log", 5, 7, 30}, {"8.0.0 Direct", 8, 0, 0}, {"10.3.7-x", 10, 3, 7},
               {"5.5.5-10.11.19-MariaDB", 5, 5, 5}};
  for (const auto& c : cases) {
    // Starting at -1 shows each part was written by the call.
    Integer a = -1, b = -1, r = -1;
    DecodeVersion(c.text, a, b, r);
    EXPECT_EQ(a, c.major) << c.text;
    EXPECT_EQ(b, c.minor) << c.text;
    EXPECT_EQ(r, c.release) << c.text;
  }
  // Fewer than three numbered parts, or no digits at all, throws EConvertError.
  Integer a, b, r;
  EXPECT_THROW(DecodeVersion("5.1", a, b, r), EConvertError);
  EXPECT_THROW(DecodeVersion("five", a, b, r), EConvertError);
}

// A TIMESTAMP counts as a number at lengths 14 and 8 but not at 19, and NEWDECIMAL does not count.
TEST(IsNumField, NumbersTimestampsAndYears) {
  const struct {
    Byte type;
    Integer length;
    bool num;
  } cases[] = {{MYSQL_TYPE_DECIMAL, 10, true},    {MYSQL_TYPE_INT24, 8, true},       {MYSQL_TYPE_TIMESTAMP, 19, false},
               {MYSQL_TYPE_TIMESTAMP, 14, true},  {MYSQL_TYPE_TIMESTAMP, 8, true},   {MYSQL_TYPE_YEAR, 4, true},
               {MYSQL_TYPE_NEWDECIMAL, 10, false}, {MYSQL_TYPE_VAR_STRING, 4, false}, {MYSQL_TYPE_DATE, 10, false}};
  for (const auto& c : cases) {
    // The flags passed are 1, so the next check expects NUM_FLAG added on top exactly when the
    // field counts as numeric.
    const auto info = MySqlFieldInfo({}, {}, {}, {}, {}, {}, c.length, 0, 0, 1, 0, c.type);
    EXPECT_EQ(IsNumField(info), c.num) << int(c.type) << "/" << c.length;
    EXPECT_EQ(info.Flags, c.num ? 1 | NUM_FLAG : 1);
  }
}

TEST(EMySqlException, ComposesClientAndServerMessages) {
  EXPECT_EQ(EMySqlException(CR_SERVER_LOST).Message(), "Lost connection to MySQL server during query");
  EXPECT_EQ(EMySqlException(CR_SERVER_LOST, "peer reset").Message(),
            "Lost connection to MySQL server during query\r\npeer reset");
  // A server code with no client text leaves only CRLF before the server's own text.
  EXPECT_EQ(EMySqlException(1146, "#42S02Table").Message(), "\r\n#42S02Table");
  EXPECT_EQ(EMySqlException(1157).Message(), "");
  EXPECT_EQ(EMySqlException(CR_CONN_HOST_ERROR, {"db1", 10061}, "").Message(),
            "Can't connect to MySQL server on 'db1' (10061)");
  // A non-empty text replaces the formatted host and port message.
  EXPECT_EQ(EMySqlException(CR_CONN_HOST_ERROR, {"db1", 10061}, "socket text").Message(), "socket text");
  // Without arguments the placeholders stay unfilled.
  EXPECT_EQ(EMySqlException(CR_NAMEDPIPEWAIT_ERROR).Message(), "Can't wait for named pipe to host: %s  pipe: %s (%s)");
  EXPECT_EQ(GetError(1999), "");
  EXPECT_EQ(GetError(2047), "Invalid connection handle");
}

TEST(DateTimeToMYSQL_TIME, SplitsWithMicroseconds) {
  const MYSQL_TIME t = DateTimeToMYSQL_TIME(EncodeDate(2024, 2, 29) + EncodeTime(13, 14, 15, 250));
  EXPECT_EQ(t.year, 2024u);
  EXPECT_EQ(t.month, 2u);
  EXPECT_EQ(t.day, 29u);
  EXPECT_EQ(t.hour, 13u);
  EXPECT_EQ(t.minute, 14u);
  EXPECT_EQ(t.second, 15u);
  // The 250 milliseconds become 250000 microseconds.
  EXPECT_EQ(t.second_part, 250000u);
  EXPECT_EQ(t.time_type, MYSQL_TIMESTAMP_DATETIME);
}

}  // namespace
}  // namespace varnoth
