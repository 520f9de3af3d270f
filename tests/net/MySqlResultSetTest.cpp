/*
 * Tests the result-set reader over canned server packets. ResultFixture loads the packets into the
 * session's packet layer and sets 4.1 capabilities. A helper reader then parses the column
 * descriptions up to their end marker, and a second reader on the same session fetches rows into
 * binds until the end packet, which returns the session to msReady. Short, missing or surplus
 * parts must raise the expected client error codes, and a second test covers the older description
 * layout.
 */
#include "net/MySqlResultSetZov.h"

#include <gtest/gtest.h>

#include "core/CLRClasses.h"
#include "net/MySqlErrorsZov.h"
#include "net/MySqlSessionZov.h"
#include "tests/net/NetTestSupport.h"

namespace varnoth {
namespace {

using namespace nettest;

// A session whose packet layer holds the given server bytes, as after a result-set header.
struct ResultFixture {
  // The fed packets are numbered from 0, as the first reply to a new command. The capabilities
  // mark the server as speaking protocol 4.1 with long flags.
  explicit ResultFixture(const TBytes& server) {
    session.net.NewCommand();
    session.net.Feed(server);
    session.serverCapabilities = Integer(CLIENT_PROTOCOL_41 | CLIENT_LONG_FLAG);
  }
  TMySqlSession session;
};

TEST(TMySqlResultSet, ReadsDescriptionsThenRowsThenEnd) {
  const TBytes eof = Bytes({0xFE, 1, 0, 0x22, 0});
  ResultFixture f(Cat({Packet(0, ColumnDef41("a", MYSQL_TYPE_LONGLONG, 21, 0x81, 0)),
                       Packet(1, ColumnDef41("b", MYSQL_TYPE_VAR_STRING, 0xFFFFFFFF, 0, 0)), Packet(2, eof),
                       Packet(3, Cat({LenStr("1"), Bytes({0xFB})})),
                       Packet(4, Cat({Bytes({0xFE, 1, 0, 0, 0, 0, 0, 0, 0}), Str("q"), LenStr("y")})),  // a row, not the end
                       Packet(5, eof)}));
  // The 7 here and the 5 in the older-format test match the number of length-coded parts in one
  // description of each layout.
  TMySqlResultSet helper(&f.session, {}, 7);
  const TMySqlFieldInfos fields = helper.ReadFieldsInfo(2);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].Name, AnsiString("a"));
  EXPECT_EQ(fields[0].OrgName, AnsiString("a_org"));
  EXPECT_EQ(fields[0].Database, AnsiString("db"));
  EXPECT_EQ(fields[0].Table, AnsiString("t"));
  EXPECT_EQ(fields[0].OrgTable, AnsiString("tbl"));
  EXPECT_EQ(fields[0].CharsetNr, 33);
  // NUM_FLAG is added to the sent flags 0x81 because the column's type is numeric.
  EXPECT_EQ(fields[0].Flags, 0x81 | NUM_FLAG);
  EXPECT_EQ(fields[1].Length, -1);
  EXPECT_EQ(f.session.warningCount, 1);
  EXPECT_EQ(f.session.serverStatus, 0x22);

  // The session is given the descriptions, field count and state it would hold after a result
  // header, so a fresh reader can fetch rows.
  f.session.fields = fields;
  f.session.fieldCount = 2;
  f.session.status = msGetResult;
  TMySqlResultSet rs(&f.session);
  TMySqlBinds binds(2);
  TMySqlBinds* pb = &binds;
  ASSERT_TRUE(rs.Fetch(pb));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(binds.Buffer + binds.Items[0].Offset), 1), "1");
  // The 0xFB in row 3 is the NULL marker for the second value.
  EXPECT_TRUE(binds.Items[1].IsNull);
  ASSERT_TRUE(rs.Fetch(pb));
  // The first value starts at 9: one 0xFE prefix byte plus the 8-byte length. So this 0xFE packet
  // is read as a row, not as the end.
  EXPECT_EQ(binds.Items[0].Offset, 9);
  EXPECT_EQ(binds.Items[1].Length, 1);
  EXPECT_FALSE(rs.Fetch(pb));
  EXPECT_TRUE(rs.Eof());
  EXPECT_EQ(f.session.status, msReady);
}

TEST(TMySqlResultSet, BadRowsAndCountsRaise) {
  {
    // Two single-value packets arrive before the end marker.
    ResultFixture f(Cat({Packet(0, LenStr("x")), Packet(1, LenStr("y")), Packet(2, Bytes({0xFE, 0, 0, 0, 0}))}));
    TMySqlResultSet helper(&f.session, {}, 7);
    try {
      helper.ReceiveRows(1);
      FAIL();
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), CR_UNKNOWN_ERROR);
    }
  }
  {
    // The description has "def", "db", four NULL parts and a 2-byte fixed block, but zero
    // descriptions were asked for.
    ResultFixture f(Packet(0, Cat({LenStr("def"), LenStr("db"), Bytes({0xFB, 0xFB, 0xFB, 0xFB, 2, 1, 1})})));
    f.session.net.SetRowCount(1);
    TMySqlResultSet helper(&f.session, {}, 7);
    EXPECT_THROW(helper.ReadFieldsInfo(0), EMySqlException);  // a row where the end was due
  }
  {
    // The five 0xFB are NULLs for database, table, original table, name and original name,
    // followed by a fixed block of length 2.
    ResultFixture f(Cat({Packet(0, Cat({LenStr("def"), Bytes({0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 2, 1, 1})})),
                         Packet(1, Bytes({0xFE, 0, 0, 0, 0}))}));
    TMySqlResultSet helper(&f.session, {}, 7);
    try {
      helper.ReadFieldsInfo(1);  // the fixed part is 2 bytes, not 12
      FAIL();
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), CR_MALFORMED_PACKET);
    }
  }
  {
    // The length prefix promises 5 bytes, but only 'a' follows.
    ResultFixture f(Packet(0, Bytes({5, 'a'})));
    f.session.fieldCount = 1;
    TMySqlResultSet rs(&f.session);
    TMySqlBinds* none = nullptr;
    try {
      // A null binds pointer is refused with NULL_POINTER.
      rs.Fetch(none);
      FAIL();
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), NULL_POINTER);
    }
  }
  {
    ResultFixture f(Packet(0, Bytes({5, 'a'})));
    f.session.fieldCount = 1;
    TMySqlResultSet rs(&f.session);
    TMySqlBinds binds(1);
    TMySqlBinds* pb = &binds;
    try {
      // With real binds, the same truncated value is reported as a malformed packet.
      rs.Fetch(pb);
      FAIL();
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), CR_MALFORMED_PACKET);
    }
  }
}

TEST(TMySqlResultSet, OlderDescriptionFormat) {
  // Worked example: table "t", name "col", a 3-byte length 0x0b giving 11, a 1-byte type, and a
  // flags block 01 00 02 giving flags 1 and scale 2.
  const TBytes def = Cat({LenStr("t"), LenStr("col"), LenStr(std::string("\x0b\x00\x00", 3)),
                          LenStr(std::string(1, char(MYSQL_TYPE_LONG))), LenStr(std::string("\x01\x00\x02", 3))});
  // In this layout the end marker is a single 0xFE byte.
  ResultFixture f(Cat({Packet(0, def), Packet(1, Bytes({0xFE}))}));
  TMySqlResultSet helper(&f.session, {}, 5);
  const auto fields = helper.ReadFieldsInfo(1);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].Name, AnsiString("col"));
  EXPECT_EQ(fields[0].OrgTable, AnsiString("t"));
  EXPECT_EQ(fields[0].Length, 11);
  EXPECT_EQ(fields[0].Scale, 2);
  EXPECT_EQ(fields[0].Flags, 1 | NUM_FLAG);
}

}  // namespace
}  // namespace varnoth
