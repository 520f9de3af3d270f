// String literals against the server's own lexer: every byte alone and
// after every lead-byte candidate, in each multi-byte and single-byte
// character set, with and without NO_BACKSLASH_ESCAPES switched on by SQL
// after the connect. The server's HEX() of each literal must equal the bytes
// of the value, which a prepared parameter sends unescaped.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/MemDataTypes.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "platform/CodePages.h"
#include "tests/mysql/MySqlFixture.h"

namespace varnoth::test {
namespace {

// Writes each byte as two upper-case hex digits, high nibble first. This is the form the server's
// HEX() returns, so bytes 5C 27 give "5C27" and an empty string gives "". Reading the byte as
// unsigned char makes bytes above 0x7F pick digits 8..F.
std::string Hex(const std::string& Bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : Bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// The server's HEX() of the bytes sent as a prepared parameter.
std::string PreparedHex(TPassThroughConnection& Session, const std::string& Bytes) {
  // Makes a command of the session's own command class and binds Bytes as a single dtBytes input
  // parameter. It then runs SELECT HEX(?) and returns the first cell of the first row, or "" when
  // that cell is NULL. The value never enters the SQL text, so this result is the reference that
  // the escaped literals are measured against.
  TObjectPtr<TCRCommand> command(Session.GetCommandClass()());
  command->SetConnection(&Session);
  command->SetSQL("SELECT HEX(?)");
  TParamDesc* param = command->AddParam();
  param->SetDataType(dtBytes);
  param->SetParamType(pdInput);
  param->SetValue(Variant(TBytes(Bytes.begin(), Bytes.end())));
  command->Execute();
  // The cast assumes the pass-through session's command class yields TPassThroughCommand, whose
  // Rows() holds the text result. at(0) throws when no row or column came back.
  const auto& rows = static_cast<TPassThroughCommand*>(command.get())->Rows();
  return rows.at(0).at(0).value_or("");
}

// Chooses how AppendLiteral hands the value to the connection: as dtString text or as a dtBytes
// array.
enum class TForm { AnsiString, Bytes };

// Appends Value to SQL as a literal built by the connection's own escaping, never as null and
// never compressed. Only the Bytes form passes the connection's UseUnicode() as the fifth
// argument; the string form passes false.
void AppendLiteral(TMySQLConnection& Connection, AnsiStringBuilder& SQL, const std::string& Value, TForm Form) {
  if (Form == TForm::Bytes)
    Connection.AppendValueToSQL(SQL, dtBytes, Variant(TBytes(Value.begin(), Value.end())), false,
                                Connection.UseUnicode(), false);
  else
    Connection.AppendValueToSQL(SQL, dtString, Variant(AnsiString(Value.data(), Value.size())), false, false, false);
}

// The values of the sweep, in statements of 256: every byte alone, then
// each lead-byte candidate 0x81..0xFE followed by every byte.
std::vector<std::vector<std::string>> SweepValues() {
  // Gives one group of the 256 single bytes, then one group per lead 0x81..0xFE (126 leads). That
  // makes 127 statements, each with 256 HEX() columns.
  std::vector<std::vector<std::string>> groups;
  std::vector<std::string> single;
  // char(b) keeps the same bit pattern for 128..255 whether char is signed or not.
  for (int b = 0; b < 256; ++b) single.emplace_back(1, char(b));
  groups.push_back(single);
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    std::vector<std::string> pairs;
    for (int b = 0; b < 256; ++b) pairs.push_back(std::string{char(lead), char(b)});
    groups.push_back(pairs);
  }
  return groups;
}

// One suite parameter: the connection's Charset and UseUnicode options and the literal form under
// test.
struct TSetting {
  const char* Charset;
  bool UseUnicode;
  TForm Form;
};

// gtest finds this overload by argument lookup and uses it to print a parameter in failure
// messages, for example "utf8mb4 unicode bytes".
void PrintTo(const TSetting& Setting, std::ostream* Out) {
  *Out << Setting.Charset << (Setting.UseUnicode ? " unicode" : "") << (Setting.Form == TForm::Bytes ? " bytes" : " string");
}

class MyEscaping : public ::testing::TestWithParam<TSetting> {};

// For each setting, opens the reference session once. Then, for both sql_mode states, it opens a
// new driver connection and sends every group as one SELECT of HEX(literal) columns; each column
// must equal Hex of its value.
TEST_P(MyEscaping, EveryByteAndPairReadsBackVerbatim) {
  VARNOTH_REQUIRE_DB(db);
  const TSetting setting = GetParam();
  TObjectPtr<TPassThroughConnection> reference(NewObject<TPassThroughConnection>());
  reference->Open(db);
  const auto groups = SweepValues();
  for (const bool noBackslashes : {false, true}) {
    SCOPED_TRACE(noBackslashes ? "NO_BACKSLASH_ESCAPES" : "backslashes");
    // A new connection for each mode, so the sql_mode set in the second pass cannot be left over
    // from the first.
    auto connection =
        NewMyConnection(db, {{prCharset, String(setting.Charset)}, {prUseUnicode, setting.UseUnicode}});
    // The mode changes only through SQL on the live session, not through a connection option.
    if (noBackslashes) RawQuery(*connection, std::string("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'"));
    Variant need;
    connection->GetProp(prNeedBackslashes, need);
    // The driver's prNeedBackslashes must follow the server's mode: true before the SET, false
    // after it.
    ASSERT_EQ(VarToBool(need), !noBackslashes);

    for (const auto& group : groups) {
      AnsiStringBuilder sql;
      sql.Append("SELECT ");
      // The group's values joined end to end, so the whole group can also be sent as one prepared
      // parameter.
      std::string all;
      for (size_t i = 0; i < group.size(); ++i) {
        if (i) sql.Append(',');
        sql.Append("HEX(");
        AppendLiteral(*connection, sql, group[i], setting.Form);
        sql.Append(')');
        all += group[i];
      }
      const AnsiString text = sql.ToString();
      std::vector<TTextRow> rows;
      try {
        rows = RawQuery(*connection, AnsiStringView(text));
      } catch (const Exception& e) {
        // A literal that closes early usually shows up as a syntax error. FAIL() names the group
        // by its first value, for example "first value 8100" for lead 0x81, and ends the test.
        FAIL() << "first value " << Hex(group[0]) << ": " << e.Message();
      }
      ASSERT_EQ(rows.size(), 1u);
      // A literal that swallowed its closing quote, and the columns after it, would change the
      // column count.
      ASSERT_EQ(rows[0].size(), group.size()) << "first value " << Hex(group[0]);
      std::string allHex;
      for (size_t i = 0; i < group.size(); ++i) {
        // value_or("NULL") turns a NULL column into a readable mismatch. Hex output holds only 0-9
        // and A-F, so once this passes the optional is set, and the dereference on the next line
        // is valid.
        ASSERT_EQ(rows[0][i].value_or("NULL"), Hex(group[i])) << "value " << Hex(group[i]);
        allHex += *rows[0][i];
      }
      // Only the single-byte group and the 0xFE pairs are compared as a whole with the prepared
      // parameter: two round trips per mode.
      if (&group == &groups.front() || &group == &groups.back()) {
        EXPECT_EQ(allHex, PreparedHex(*reference, all));
      }
    }
  }
}

// Produces names such as "gbkBytes" or "utf8mb4UnicodeBytes". gtest needs them unique and limited
// to letters, digits and underscores, which these charset names satisfy.
std::string SettingName(const ::testing::TestParamInfo<TSetting>& Info) {
  return std::string(Info.param.Charset) + (Info.param.UseUnicode ? "Unicode" : "") +
         (Info.param.Form == TForm::Bytes ? "Bytes" : "String");
}

// Fourteen settings: two forms for each of seven charsets. Only the utf8mb4 Bytes setting turns
// UseUnicode on; utf8mb4 text is tested with it off.
INSTANTIATE_TEST_SUITE_P(
    Charsets, MyEscaping,
    ::testing::Values(TSetting{"latin1", false, TForm::AnsiString}, TSetting{"latin1", false, TForm::Bytes},
                      TSetting{"utf8mb4", false, TForm::AnsiString}, TSetting{"utf8mb4", true, TForm::Bytes},
                      TSetting{"gbk", false, TForm::AnsiString}, TSetting{"gbk", false, TForm::Bytes},
                      TSetting{"big5", false, TForm::AnsiString}, TSetting{"big5", false, TForm::Bytes},
                      TSetting{"sjis", false, TForm::AnsiString}, TSetting{"sjis", false, TForm::Bytes},
                      TSetting{"cp932", false, TForm::AnsiString}, TSetting{"cp932", false, TForm::Bytes},
                      TSetting{"euckr", false, TForm::AnsiString}, TSetting{"euckr", false, TForm::Bytes}),
    SettingName);

// Values written to break out of a literal come back as they were, stored
// in a table that is still there afterwards.
TEST(MyEscapingHostile, ValuesComeBackVerbatim) {
  VARNOTH_REQUIRE_DB(db);
  // The table name also appears inside one of the values. A literal that escaped would act on this
  // very table, so the INSERTs, the row count or the final DROP would fail.
  const std::string table = testing::UniqueName("my_hostile");
  const std::string values[] = {
      "\\'", "\xBF\x27", "\x95\x5C\x27", "'); DROP TABLE " + table + "; --", "\xBF\x5C\x27", "\x81\x27\x2C\x31\x23",
      "\\", "'", std::string("a\0b", 3), "\x1A\r\n\"",
  };
  // For every charset and mode: create the table, insert each value with its index as id, read
  // back HEX(v) in id order, then drop the table so the next pass can create it again.
  for (const char* charset : {"gbk", "big5", "sjis", "cp932", "euckr", "latin1", "utf8mb4"}) {
    for (const bool noBackslashes : {false, true}) {
      SCOPED_TRACE(std::string(charset) + (noBackslashes ? " NO_BACKSLASH_ESCAPES" : ""));
      auto connection = NewMyConnection(db, {{prCharset, String(charset)}});
      if (noBackslashes) RawQuery(*connection, std::string("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'"));
      // VARBINARY keeps the bytes as sent without charset conversion, so HEX(v) compares raw
      // bytes.
      RawQuery(*connection, "CREATE TABLE " + table + " (id INT, v VARBINARY(64))");
      for (size_t i = 0; i < std::size(values); ++i) {
        AnsiStringBuilder sql;
        sql.Append(AnsiStringView(AnsiString("INSERT INTO ") + AnsiString(table.data(), table.size()) +
                                  AnsiString(" VALUES (") + AnsiString(std::to_string(i).c_str()) + AnsiString(", ")));
        AppendLiteral(*connection, sql, values[i], TForm::AnsiString);
        sql.Append(')');
        const AnsiString text = sql.ToString();
        RawQuery(*connection, AnsiStringView(text));
      }
      const auto rows = RawQuery(*connection, "SELECT HEX(v) FROM " + table + " ORDER BY id");
      ASSERT_EQ(rows.size(), std::size(values));
      // The index in the message identifies which of the ten values failed.
      for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][0].value_or("NULL"), Hex(values[i])) << i;
      RawQuery(*connection, "DROP TABLE " + table);
    }
  }
}

// Without a Charset option the literals follow the session's own character
// set: the one the connection started with, then whatever SET NAMES the
// application sent, over either API. Under gbk a byte-by-byte escape of
// BF 27 would end the literal early.
TEST(MyEscapingHostile, SessionCharsetWithoutTheOption) {
  // One connection per API, with no Charset option. The SET NAMES steps run in order on that same
  // session, and the last one switches from gbk back to latin1, so the escaping must track every
  // change, including the change back.
  VARNOTH_REQUIRE_DB(db);
  std::vector<std::string> values = {"\\'", "\xBF\x27", "\xBF\x5C\x27", "\x95\x5C\x27", "'); DROP TABLE t; --",
                                     std::string("a\0b\x1A\r\n\"", 7)};
  // Adds BF followed by each of the 256 bytes, making 262 values in all.
  for (int b = 0; b < 256; ++b) values.push_back(std::string{char(0xBF), char(b)});
  // The session as connected (the direct API asks for latin1, the client
  // library for its own default), then as the application switched it.
  const char* setNames[] = {nullptr, "latin1", "utf8mb4", "gbk", "latin1"};
  for (const bool direct : {true, false}) {
    auto connection = NewMyConnection(db, {{prDirect, direct}});
    for (const char* charset : setNames) {
      SCOPED_TRACE(std::string(direct ? "direct " : "client library ") + (charset ? charset : "as connected"));
      if (charset) RawQuery(*connection, "SET NAMES " + std::string(charset));
      // @@character_set_client reports the session's character set after any SET NAMES.
      const auto client = RawQuery(*connection, std::string("SELECT @@character_set_client")).at(0).at(0);
      // When nothing was set, only the direct API's latin1 is checked; the client library's
      // default is left unasserted.
      if (charset) {
        ASSERT_EQ(client, charset);
      } else if (direct) {
        ASSERT_EQ(client, "latin1");
      }
      // Both forms go into one SELECT of 262 HEX() columns, sent on the current session character
      // set.
      for (const TForm form : {TForm::AnsiString, TForm::Bytes}) {
        AnsiStringBuilder sql;
        sql.Append("SELECT ");
        for (size_t i = 0; i < values.size(); ++i) {
          if (i) sql.Append(',');
          sql.Append("HEX(");
          AppendLiteral(*connection, sql, values[i], form);
          sql.Append(')');
        }
        const AnsiString text = sql.ToString();
        const auto rows = RawQuery(*connection, AnsiStringView(text));
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(rows[0].size(), values.size()) << (form == TForm::Bytes ? "bytes" : "string");
        for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(rows[0][i].value_or("NULL"), Hex(values[i]));
      }
    }
  }
}

// UTF-16 text under a UTF-8 session: quotes, backslashes, controls and
// characters outside the basic plane.
TEST(MyEscapingHostile, WideTextUnderUtf8) {
  VARNOTH_REQUIRE_DB(db);
  // The explicit length keeps the embedded NUL, which the plain literal would stop at.
  const WideString values[] = {
      u"O'Brien", u"\\'", u"'); DROP TABLE t; --", WideString(u"a\0b\n\r\x1A\"", 7), u"\U0001F600\u00E9\u4E2D",
  };
  for (const bool noBackslashes : {false, true}) {
    // Every literal passes true as the fifth argument and goes to a utf8mb4 session.
    auto connection = NewMyConnection(db, {{prUseUnicode, true}, {prCharset, String("utf8mb4")}});
    if (noBackslashes) RawQuery(*connection, std::string("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'"));
    for (const WideString& value : values) {
      AnsiStringBuilder sql;
      sql.Append("SELECT HEX(");
      connection->AppendValueToSQL(sql, dtWideString, Variant(value), false, true, false);
      sql.Append(')');
      const AnsiString text = sql.ToString();
      const auto rows = RawQuery(*connection, AnsiStringView(text));
      // The expected value is the UTF-8 form of the UTF-16 text, so the surrogate pair must come
      // out as one four-byte sequence, not as two encoded halves.
      EXPECT_EQ(rows.at(0).at(0).value_or("NULL"), Hex(WideToUTF8(value)));
    }
  }
}

}  // namespace
}  // namespace varnoth::test
