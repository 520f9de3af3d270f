// The message decoders and encoders over hand-written bytes. Every decoder
// also meets each cut of its good packets: the cut packet lies in a heap
// block of exactly its size, so a read past the end is a sanitizer failure,
// and a cut inside the part the message needs must fail, never succeed.
#include "net/MySqlMessagesZov.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/MemDataBlob.h"
#include "core/MemDataTypes.h"
#include "net/MySqlErrorsZov.h"
#include "net/MySqlParamValuesZov.h"
#include "platform/DateTime.h"
#include "provider/CRAccess.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/AllocCounter.h"

namespace varnoth {
namespace {

using namespace nettest;

using TDecodeFn = std::function<TMySqlDecode(const Byte*, size_t)>;

// Each cut of a good packet: below `needed` bytes it must fail; any cut may
// only read its own bytes.
void EveryCut(const char* what, const TBytes& good, size_t needed, const TDecodeFn& decode) {
  // The uncut packet must decode first; ASSERT ends the helper there, so a bad sample is not
  // reported as failures of its cuts.
  ASSERT_EQ(decode(good.data(), good.size()), TMySqlDecode::Ok) << what;
  for (size_t n = 0; n < good.size(); ++n) {
    // The copy sits in a heap block of exactly n bytes (one byte for the empty cut), so any read
    // past the cut lands outside the block, where a sanitizer reports it.
    std::unique_ptr<Byte[]> exact(new Byte[n ? n : 1]);
    std::copy(good.begin(), good.begin() + long(n), exact.get());
    const TMySqlDecode d = decode(exact.get(), n);
    // Cuts at or past `needed` may decode or not; only shorter ones must fail, since several
    // decoders accept packets whose trailing fields are absent.
    if (n < needed) {
      EXPECT_NE(d, TMySqlDecode::Ok) << what << " cut to " << n;
    }
  }
}

// Lowercase hex, two digits per byte, high nibble first: the byte 0xA9 becomes "a9". Digests are
// compared as such text.
std::string Hex(const Byte* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
  return s;
}

// ---- errors, OK, end packets ---------------------------------------------------------

TEST(DecodeError, CodeAndTextAsSent) {
  // The code is two little-endian bytes after the 0xFF marker: 0x7A, 0x04 gives 0x047A = 1146, and
  // 0xFE, 0xFF read as signed 16 bits gives -2. Text runs to the first zero byte or the packet's
  // end.
  const struct {
    const char* what;
    TBytes bytes;
    TMySqlDecode result;
    Integer code;
    const char* text;
  } cases[] = {
      {"4.1 with SQL state", Cat({Bytes({0xFF, 0x7A, 0x04}), Str("#42S02No table")}), TMySqlDecode::Ok, 1146,
       "#42S02No table"},
      {"text ends at a zero byte", Cat({Bytes({0xFF, 0x15, 0x04}), Str("denied"), Bytes({0}), Str("junk")}),
       TMySqlDecode::Ok, 1045, "denied"},
      {"no text", Bytes({0xFF, 0x10, 0x27}), TMySqlDecode::Ok, 10000, ""},
      {"code is signed", Bytes({0xFF, 0xFE, 0xFF}), TMySqlDecode::Ok, -2, ""},
      {"code cut", Bytes({0xFF, 0x7A}), TMySqlDecode::Truncated, 0, ""},
      {"not an error", Bytes({0x00, 0x7A, 0x04}), TMySqlDecode::Refused, 0, ""},
  };
  for (const auto& c : cases) {
    TMySqlError e;
    EXPECT_EQ(DecodeError(c.bytes.data(), c.bytes.size(), e), c.result) << c.what;
    // Only a successful decode has code and text to compare.
    if (c.result != TMySqlDecode::Ok) continue;
    EXPECT_EQ(e.Code, c.code) << c.what;
    EXPECT_EQ(e.Message, AnsiString(c.text)) << c.what;
  }
  // Three bytes are the marker and the two code bytes; a cut to two is the "code cut" case and
  // must fail.
  EveryCut("error", cases[0].bytes, 3, [](const Byte* p, size_t n) {
    TMySqlError e;
    return DecodeError(p, n, e);
  });
  try {
    // The raised exception carries the server's code and its text after a "\r\n" prefix.
    RaiseServerError(cases[0].bytes.data(), cases[0].bytes.size());
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), 1146);
    EXPECT_EQ(e.Message(), "\r\n#42S02No table");
  }
  try {
    // A truncated error packet raises CR_MALFORMED_PACKET, not a server code.
    RaiseServerError(cases[4].bytes.data(), cases[4].bytes.size());
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), CR_MALFORMED_PACKET);
  }
}

TEST(DecodeOk, FieldsByProtocol) {
  // Traced: 0 marks OK; 0xFC, 0x10, 0x27 is a length-encoded 0x2710 = 10000 affected rows; 5 is
  // the insert id; 0x22, 0 the status; 1, 0 the warning count; the rest is the info text.
  const TBytes ok41 = Cat({Bytes({0, 0xFC, 0x10, 0x27, 5, 0x22, 0, 1, 0}), Str("Rows matched: 1")});
  const struct {
    const char* what;
    TBytes bytes;
    bool withStatus, withWarnings;
    TMySqlDecode result;
    Int64 affected, insertId;
    Integer status, warnings;
    const char* info;
  } cases[] = {
      {"4.1", ok41, true, true, TMySqlDecode::Ok, 10000, 5, 0x22, 1, "Rows matched: 1"},
      {"status only", Bytes({0, 1, 2, 3, 0, 'i'}), true, false, TMySqlDecode::Ok, 1, 2, 3, 0, "i"},
      {"neither", Bytes({0, 1, 2, 'x'}), false, false, TMySqlDecode::Ok, 1, 2, 0, 0, "x"},
      {"no info", Bytes({0, 0, 0, 2, 0, 0, 0}), true, true, TMySqlDecode::Ok, 0, 0, 2, 0, ""},
      {"bad prefix", Bytes({0, 0xFF, 0, 2, 0, 0, 0}), true, true, TMySqlDecode::BadPrefix, 0, 0, 0, 0, ""},
      {"status cut", Bytes({0, 0, 0, 2}), true, true, TMySqlDecode::Truncated, 0, 0, 0, 0, ""},
      {"not an OK", Bytes({1, 0, 0}), false, false, TMySqlDecode::Refused, 0, 0, 0, 0, ""},
  };
  // withStatus and withWarnings say which optional two-byte fields the packet carries; in
  // "neither", the byte after the two counts already starts the info.
  for (const auto& c : cases) {
    TMySqlOk ok;
    EXPECT_EQ(DecodeOk(c.bytes.data(), c.bytes.size(), c.withStatus, c.withWarnings, ok), c.result) << c.what;
    if (c.result != TMySqlDecode::Ok) continue;
    EXPECT_EQ(ok.AffectedRows, c.affected) << c.what;
    EXPECT_EQ(ok.InsertId, c.insertId) << c.what;
    EXPECT_EQ(ok.HasStatus, c.withStatus) << c.what;
    // Status and warnings are compared only where the decoder reports them present.
    if (ok.HasStatus) {
      EXPECT_EQ(ok.ServerStatus, c.status) << c.what;
    }
    if (ok.HasWarnings) {
      EXPECT_EQ(ok.WarningCount, c.warnings) << c.what;
    }
    EXPECT_EQ(ok.Info, AnsiString(c.info)) << c.what;
  }
  // Nine bytes: marker, three for the length-encoded 10000, one insert id, two status and two
  // warning bytes. Only the info may be cut away.
  EveryCut("OK", ok41, 9, [](const Byte* p, size_t n) {
    TMySqlOk ok;
    return DecodeOk(p, n, true, true, ok);
  });
}

// An 0xFE packet ends a result only when shorter than nine bytes; at nine the same first byte
// opens a row with an eight-byte length. Warnings come before status, both little-endian: 1, 0 is
// 1 and 0x22, 0 is 0x22.
TEST(DecodeEof, TakesOnlyWhatThePacketHolds) {
  const struct {
    TBytes bytes;
    TMySqlDecode result;
    bool hasWarnings, hasStatus;
  } cases[] = {
      {Bytes({0xFE, 1, 0, 0x22, 0}), TMySqlDecode::Ok, true, true},
      {Bytes({0xFE, 1, 0}), TMySqlDecode::Ok, true, false},
      {Bytes({0xFE}), TMySqlDecode::Ok, false, false},
      {Bytes({0xFE, 1, 0, 0, 0, 0, 0, 0, 0}), TMySqlDecode::Refused, false, false},  // 9 bytes: a row
      {Bytes({0x00, 1, 0, 0x22, 0}), TMySqlDecode::Refused, false, false},
      {{}, TMySqlDecode::Refused, false, false},
  };
  for (const auto& c : cases) {
    TMySqlEof eof;
    ASSERT_EQ(DecodeEof(c.bytes.data(), c.bytes.size(), eof), c.result) << c.bytes.size();
    // IsEndPacket must agree with DecodeEof on every case, empty input included.
    EXPECT_EQ(IsEndPacket(c.bytes.data(), c.bytes.size()), c.result == TMySqlDecode::Ok);
    // Refused and short packets must leave both presence flags false.
    EXPECT_EQ(eof.HasWarnings, c.hasWarnings);
    EXPECT_EQ(eof.HasStatus, c.hasStatus);
    if (eof.HasWarnings) {
      EXPECT_EQ(eof.WarningCount, 1);
    }
    if (eof.HasStatus) {
      EXPECT_EQ(eof.ServerStatus, 0x22);
    }
  }
}

// The first byte chooses the kind: 0 is an OK, 0xFB a local file name taking the rest of the
// packet, anything else a length-encoded column count. Counts are bounded: 0xFC, 0, 1 is 256 and
// passes, 0xFD, 0, 0, 1 is 65536 and is refused, and an eight-byte count with its top bit set
// reads as negative and is refused. One byte after the count sets HasExtraInfo; 0xFF there is a
// bad prefix.
TEST(DecodeQueryReply, OkFileOrColumns) {
  const struct {
    const char* what;
    TBytes bytes;
    TMySqlDecode result;
    TMySqlReplyKind kind;
    Integer fields;
    bool hasExtra;
  } cases[] = {
      {"OK", Bytes({0, 3, 0, 2, 0, 0, 0}), TMySqlDecode::Ok, TMySqlReplyKind::Ok, 0, false},
      {"local file", Cat({Bytes({0xFB}), Str("/tmp/f.csv")}), TMySqlDecode::Ok, TMySqlReplyKind::LocalInfile, 0,
       false},
      {"two columns", Bytes({2}), TMySqlDecode::Ok, TMySqlReplyKind::Columns, 2, false},
      {"extra info", Bytes({2, 5}), TMySqlDecode::Ok, TMySqlReplyKind::Columns, 2, true},
      {"256 columns", Bytes({0xFC, 0, 1}), TMySqlDecode::Ok, TMySqlReplyKind::Columns, 256, false},
      {"65535 columns", Bytes({0xFC, 0xFF, 0xFF}), TMySqlDecode::Ok, TMySqlReplyKind::Columns, 65535, false},
      {"65536 columns", Bytes({0xFD, 0, 0, 1}), TMySqlDecode::Refused, {}, 0, false},
      {"negative count", Bytes({0xFE, 0, 0, 0, 0, 0, 0, 0, 0x80}), TMySqlDecode::Refused, {}, 0, false},
      {"count cut", Bytes({0xFC, 1}), TMySqlDecode::Truncated, {}, 0, false},
      {"empty", {}, TMySqlDecode::Truncated, {}, 0, false},
      {"extra info prefix 255", Bytes({2, 0xFF}), TMySqlDecode::BadPrefix, {}, 0, false},
      {"OK cut", Bytes({0, 3}), TMySqlDecode::Truncated, {}, 0, false},
  };
  for (const auto& c : cases) {
    TMySqlQueryReply r;
    // The trailing true, true ask for the OK fields with status and warnings, as in DecodeOk.
    ASSERT_EQ(DecodeQueryReply(c.bytes.data(), c.bytes.size(), true, true, r), c.result) << c.what;
    if (c.result != TMySqlDecode::Ok) continue;
    EXPECT_EQ(r.Kind, c.kind) << c.what;
    EXPECT_EQ(r.FieldCount, c.fields) << c.what;
    EXPECT_EQ(r.HasExtraInfo, c.hasExtra) << c.what;
  }
  // The file name is checked apart from the table, on the local file case.
  TMySqlQueryReply r;
  DecodeQueryReply(cases[1].bytes.data(), cases[1].bytes.size(), true, true, r);
  EXPECT_EQ(r.FileName, AnsiString("/tmp/f.csv"));
}

// ---- column descriptions -------------------------------------------------------------

TEST(DecodeColumnDefinition, BothFormats) {
  TMySqlFieldInfo f;
  const TBytes def41 = ColumnDef41("a", MYSQL_TYPE_LONGLONG, 21, 0x81, 3);
  // A LONGLONG column also comes back with NUM_FLAG added to the flags it was sent with.
  ASSERT_EQ(DecodeColumnDefinition(def41.data(), def41.size(), true, true, f), TMySqlDecode::Ok);
  EXPECT_EQ(f.Name, AnsiString("a"));
  EXPECT_EQ(f.OrgName, AnsiString("a_org"));
  EXPECT_EQ(f.Database, AnsiString("db"));
  EXPECT_EQ(f.Table, AnsiString("t"));
  EXPECT_EQ(f.OrgTable, AnsiString("tbl"));
  EXPECT_EQ(f.CharsetNr, 33);
  EXPECT_EQ(f.Length, 21);
  EXPECT_EQ(f.Scale, 3);
  EXPECT_EQ(f.MyType, MYSQL_TYPE_LONGLONG);
  EXPECT_EQ(f.Flags, 0x81 | NUM_FLAG);
  const TBytes longText = ColumnDef41("b", MYSQL_TYPE_BLOB, 0xFFFFFFFF, 0x10, 0);
  // The four-byte length 0xFFFFFFFF comes back as -1 in Length.
  ASSERT_EQ(DecodeColumnDefinition(longText.data(), longText.size(), true, true, f), TMySqlDecode::Ok);
  EXPECT_EQ(f.Length, -1);

  // The older format: table, name, 3-byte length, type, flags (1 or 2 bytes) and decimals.
  const TBytes defOld = Cat({LenStr("t"), LenStr("col"), LenStr(std::string("\x0b\x00\x00", 3)),
                             LenStr(std::string(1, char(MYSQL_TYPE_LONG))), LenStr(std::string("\x01\x00\x02", 3))});
  // Traced through the old format: the length string 0x0B, 0, 0 gives 11, and with two flag bytes
  // the last string 1, 0, 2 gives flags 1 and decimals 2.
  ASSERT_EQ(DecodeColumnDefinition(defOld.data(), defOld.size(), false, true, f), TMySqlDecode::Ok);
  EXPECT_EQ(f.Name, AnsiString("col"));
  EXPECT_EQ(f.OrgTable, AnsiString("t"));
  EXPECT_EQ(f.Length, 11);
  EXPECT_EQ(f.Scale, 2);
  EXPECT_EQ(f.Flags, 1 | NUM_FLAG);
  // With one flag byte the same string reads flags 1 and then takes the 0 as decimals, so Scale
  // drops to 0.
  ASSERT_EQ(DecodeColumnDefinition(defOld.data(), defOld.size(), false, false, f), TMySqlDecode::Ok);
  EXPECT_EQ(f.Flags, 1 | NUM_FLAG);  // one flag byte; the next is the decimals
  EXPECT_EQ(f.Scale, 0);

  // Each fixed part must be long enough: a two-byte or NULL fixed part in the 4.1 format and a
  // two-byte length or NULL flags in the old one are Truncated. A 0xFF length prefix is BadPrefix,
  // whatever the format.
  const struct {
    const char* what;
    TBytes bytes;
    bool format41;
    TMySqlDecode result;
  } bad[] = {
      {"fixed part of 2 bytes", Cat({LenStr("def"), Bytes({0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 2, 1, 1})}), true,
       TMySqlDecode::Truncated},
      {"fixed part NULL", Cat({LenStr("def"), Bytes({0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB})}), true,
       TMySqlDecode::Truncated},
      {"prefix 255", Cat({LenStr("def"), Bytes({0xFF})}), true, TMySqlDecode::BadPrefix},
      {"old length of 2 bytes", Cat({LenStr("t"), LenStr("c"), LenStr("ab"), LenStr("x"), LenStr("ab")}), false,
       TMySqlDecode::Truncated},
      {"old flags NULL", Cat({LenStr("t"), LenStr("c"), LenStr("abc"), LenStr("x"), Bytes({0xFB})}), false,
       TMySqlDecode::Truncated},
  };
  for (const auto& c : bad)
    EXPECT_EQ(DecodeColumnDefinition(c.bytes.data(), c.bytes.size(), c.format41, true, f), c.result) << c.what;
  // `needed` is the whole size: every field of a description is required, so each shorter cut must
  // fail.
  EveryCut("4.1 description", def41, def41.size(), [](const Byte* p, size_t n) {
    TMySqlFieldInfo f;
    return DecodeColumnDefinition(p, n, true, true, f);
  });
  EveryCut("old description", defOld, defOld.size(), [](const Byte* p, size_t n) {
    TMySqlFieldInfo f;
    return DecodeColumnDefinition(p, n, false, true, f);
  });
}

// ---- rows ------------------------------------------------------------------------------

struct BindCase {
  const char* what;
  TBytes row;
  TMySqlDecode result;
  std::vector<TMySqlBind> binds;
};

// Only as many columns as the case lists are compared; failing cases list none.
void Check(const BindCase& c, const std::vector<TMySqlBind>& got) {
  for (size_t i = 0; i < c.binds.size(); ++i) {
    EXPECT_EQ(got[i].IsNull, c.binds[i].IsNull) << c.what << " column " << i;
    EXPECT_EQ(got[i].Offset, c.binds[i].Offset) << c.what << " column " << i;
    EXPECT_EQ(got[i].Length, c.binds[i].Length) << c.what << " column " << i;
  }
}

TEST(DecodeTextRow, LocatesValuesAndRefusesLyingLengths) {
  // Traced for the first case: 0xFB at offset 0 is NULL; the 0 at offset 1 is an empty value
  // starting at 2; then the prefix 3 at offset 2 gives "abc" at offset 3, length 3. For the
  // two-byte form, 0xFC, 3, 0 puts "xyz" at 3 and the zeros at 6 and 7 give empty values at 7 and
  // 8.
  const BindCase cases[] = {
      {"NULL, empty, abc", Cat({Bytes({0xFB, 0}), LenStr("abc")}), TMySqlDecode::Ok,
       {{true, 0, 0}, {false, 2, 0}, {false, 3, 3}}},
      {"two-byte length", Cat({Bytes({0xFC, 3, 0}), Str("xyz"), Bytes({0, 0})}), TMySqlDecode::Ok,
       {{false, 3, 3}, {false, 7, 0}, {false, 8, 0}}},
      {"eight-byte length", Cat({Bytes({0xFE, 1, 0, 0, 0, 0, 0, 0, 0}), Str("q"), Bytes({0, 0})}), TMySqlDecode::Ok,
       {{false, 9, 1}, {false, 11, 0}, {false, 12, 0}}},
      {"length past the end", Cat({Bytes({0}), Bytes({200}), Str("short")}), TMySqlDecode::Truncated, {}},
      {"huge eight-byte length", Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}), TMySqlDecode::Truncated, {}},
      {"prefix cut", Bytes({0xFD, 1}), TMySqlDecode::Truncated, {}},
      {"fewer columns than announced", Bytes({0, 0}), TMySqlDecode::Truncated, {}},
      {"prefix 255", Bytes({0, 0xFF, 0}), TMySqlDecode::BadPrefix, {}},
  };
  for (const auto& c : cases) {
    std::vector<TMySqlBind> binds(3);
    // Three columns are always announced, so a row holding fewer values ends Truncated, not Ok.
    EXPECT_EQ(DecodeTextRow(c.row.data(), c.row.size(), binds.data(), 3), c.result) << c.what;
    if (c.result == TMySqlDecode::Ok) Check(c, binds);
  }
  // Every byte of a text row belongs to some value, so every shorter cut must fail.
  EveryCut("text row", cases[0].row, cases[0].row.size(), [](const Byte* p, size_t n) {
    TMySqlBind b[3];
    return DecodeTextRow(p, n, b, 3);
  });
}

// The row starts with one header byte and a NULL bitmap whose column bits start at bit 2: for
// three columns it is one byte, and 0x08 (bit 3) marks column 1. Fixed types take their size from
// the field type, so after "0, 0x08" the LONG lies at offset 2 for 4 bytes and the LONGLONG at 6
// for 8.
TEST(DecodeBinaryRow, UsesBitmapAndTypeSizes) {
  TMySqlFieldInfos fields(3);
  fields[0].MyType = MYSQL_TYPE_LONG;
  fields[1].MyType = MYSQL_TYPE_VAR_STRING;
  fields[2].MyType = MYSQL_TYPE_LONGLONG;
  const BindCase cases[] = {
      {"second NULL", Cat({Bytes({0, 0x08, 1, 0, 0, 0}), TBytes(8, 2)}), TMySqlDecode::Ok,
       {{false, 2, 4}, {true, 0, 0}, {false, 6, 8}}},
      {"string present", Cat({Bytes({0, 0, 1, 0, 0, 0}), LenStr("ab"), TBytes(8, 2)}), TMySqlDecode::Ok,
       {{false, 2, 4}, {false, 7, 2}, {false, 9, 8}}},
      {"number cut short", Bytes({0, 0, 1, 0}), TMySqlDecode::Truncated, {}},
      {"no bitmap", Bytes({0}), TMySqlDecode::Truncated, {}},
      {"string longer than the row", Cat({Bytes({0, 0, 1, 0, 0, 0, 50}), Str("ab")}), TMySqlDecode::Truncated, {}},
  };
  for (const auto& c : cases) {
    std::vector<TMySqlBind> binds(3);
    // Row layout depends on the field types, so the decoder takes the field list next to the
    // binds.
    EXPECT_EQ(DecodeBinaryRow(c.row.data(), c.row.size(), fields.data(), binds.data(), 3), c.result) << c.what;
    if (c.result == TMySqlDecode::Ok) Check(c, binds);
  }
  // Cutting the row with a string value checks that the decoder stays inside a row whose positions
  // follow from a length byte.
  EveryCut("binary row", cases[1].row, cases[1].row.size(), [&](const Byte* p, size_t n) {
    TMySqlBind b[3];
    return DecodeBinaryRow(p, n, fields.data(), b, 3);
  });
}

// ---- handshake -------------------------------------------------------------------------

// The greeting of a 4.1 server: version, thread 42, scramble 1..20, capabilities 0xF7FF, status 2.
TBytes Greeting41() {
  // Layout: protocol byte, zero-terminated version, four-byte thread id 42, scramble bytes 1..8, a
  // filler zero, two capability bytes 0xFF, 0xF7, a charset byte, status 2, 0, thirteen zero
  // bytes, then scramble bytes 9..20 and a closing zero.
  return Cat({Bytes({10}), Str("10.11.19-MariaDB"),
              Bytes({0, 42, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0xFF, 0xF7, 45, 2, 0}), TBytes(13, 0),
              Bytes({9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 0})});
}

TEST(DecodeGreeting, FieldsAsFarAsTheyWereSent) {
  const TBytes g = Greeting41();
  // P = 30: the protocol byte, 17 version bytes with their zero, 4 thread id bytes and 8 scramble
  // bytes; everything after it is optional.
  const size_t P = 1 + 17 + 4 + 8;  // after the first scramble part
  const struct {
    size_t length;
    TMySqlDecode result;
    Integer caps;
    bool hasStatus, longScramble;
  } cases[] = {
      {g.size(), TMySqlDecode::Ok, 0xF7FF, true, true},
      {P + 30, TMySqlDecode::Ok, 0xF7FF, true, false},  // the last scramble byte missing
      {P + 18, TMySqlDecode::Ok, 0xF7FF, true, false},
      {P + 17, TMySqlDecode::Ok, 0xF7FF, false, false},
      {P + 2, TMySqlDecode::Ok, 0, false, false},
      {P, TMySqlDecode::Ok, 0, false, false},
      {P - 1, TMySqlDecode::Truncated, 0, false, false},
      {1 + 17 + 3, TMySqlDecode::Truncated, 0, false, false},
      {5, TMySqlDecode::Truncated, 0, false, false},  // the version has no end
      {0, TMySqlDecode::Truncated, 0, false, false},
  };
  for (const auto& c : cases) {
    TMySqlGreeting out;
    ASSERT_EQ(DecodeGreeting(g.data(), c.length, out), c.result) << c.length;
    if (c.result != TMySqlDecode::Ok) continue;
    EXPECT_EQ(out.ServerVersion, AnsiString("10.11.19-MariaDB"));
    EXPECT_EQ(out.ThreadId, 42);
    EXPECT_EQ(out.ServerCapabilities, c.caps) << c.length;
    EXPECT_EQ(out.HasStatus, c.hasStatus) << c.length;
    EXPECT_EQ(out.LongScramble, c.longScramble) << c.length;
    if (c.hasStatus) {
      EXPECT_EQ(out.ServerStatus, 2);
    }
    if (c.longScramble) {
      EXPECT_EQ(out.Scramble[19], 20);
    }
  }
  // A protocol version other than 10 is refused, yet ProtocolVersion is still filled for the
  // caller to report.
  TBytes v9 = g;
  v9[0] = 9;
  TMySqlGreeting out;
  EXPECT_EQ(DecodeGreeting(v9.data(), v9.size(), out), TMySqlDecode::Refused);
  EXPECT_EQ(out.ProtocolVersion, 9);
  // Cuts below P must fail; longer cuts decode with fewer fields, as the table above shows.
  EveryCut("greeting", g, P, [](const Byte* p, size_t n) {
    TMySqlGreeting out;
    return DecodeGreeting(p, n, out);
  });
}

// Replies are told apart by first byte and length: an OK ends the exchange, a lone 0xFE asks for
// the old scramble, 0xFE with a plugin name is a switch, and 24-byte replies are classified by
// their content.
TEST(AuthReplies, ClassifiedAndSwitchDecoded) {
  TBytes exchange(24, 7), star(24, '*'), zero(24, 0);
  const struct {
    TBytes bytes;
    TMySqlAuthStep step;
  } cases[] = {
      {Bytes({0, 0, 0, 2, 0, 0, 0}), TMySqlAuthStep::Done},
      {Bytes({0xFE}), TMySqlAuthStep::OldScramble},
      {Cat({Bytes({0xFE}), Str("mysql_native_password"), Bytes({0, 1, 2})}), TMySqlAuthStep::Switch},
      {exchange, TMySqlAuthStep::Exchange410},
      {star, TMySqlAuthStep::NewScramble410},
      {zero, TMySqlAuthStep::Done},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyAuthReply(c.bytes.data(), c.bytes.size()), c.step) << c.bytes.size();

  TMySqlAuthSwitch s;
  const TBytes& sw = cases[2].bytes;
  // The plugin name runs to its zero byte and the seed is what follows, here 1, 2.
  ASSERT_EQ(DecodeAuthSwitch(sw.data(), sw.size(), s), TMySqlDecode::Ok);
  EXPECT_EQ(s.Plugin, AnsiString("mysql_native_password"));
  EXPECT_EQ(TBytes(s.Seed, s.Seed + s.SeedSize), Bytes({1, 2}));
  const TBytes noName = Bytes({0xFE, 'a', 'b'});
  // Without a zero byte the whole rest is the plugin name and the seed is empty.
  ASSERT_EQ(DecodeAuthSwitch(noName.data(), noName.size(), s), TMySqlDecode::Ok);
  EXPECT_EQ(s.Plugin, AnsiString("ab"));
  EXPECT_EQ(s.SeedSize, 0u);
  EXPECT_EQ(DecodeAuthSwitch(nullptr, 0, s), TMySqlDecode::Truncated);
}

// Traced: 0 marker, four-byte statement id 7, two-byte column count 3, two-byte parameter count
// 0xFFFF read signed as -1, then one filler byte.
TEST(DecodePrepareOk, IdAndSignedCounts) {
  const TBytes good = Bytes({0, 7, 0, 0, 0, 3, 0, 0xFF, 0xFF, 0});
  TMySqlPrepareOk ok;
  ASSERT_EQ(DecodePrepareOk(good.data(), good.size(), ok), TMySqlDecode::Ok);
  EXPECT_EQ(ok.StmtId, 7);
  EXPECT_EQ(ok.FieldCount, 3);
  EXPECT_EQ(ok.ParamCount, -1);
  // Nine bytes are marker, id and both counts; the filler may be cut away.
  EveryCut("prepare reply", good, 9, [](const Byte* p, size_t n) {
    TMySqlPrepareOk ok;
    return DecodePrepareOk(p, n, ok);
  });
}

// ---- reading and writing the wire's forms -----------------------------------------------

TEST(TMySqlWriter, FieldLengthsBothWays) {
  // Up to 250 a length is one byte; 251 becomes 0xFC and two bytes (0xFB, 0), 65536 becomes 0xFD
  // and three bytes, and 16777216 becomes 0xFE and eight. Each form must read back to its value
  // and use up the whole span.
  const struct {
    Int64 n;
    TBytes wire;
  } cases[] = {{250, Bytes({250})},
               {251, Bytes({0xFC, 0xFB, 0})},
               {65536, Bytes({0xFD, 0, 0, 1})},
               {16777216, Bytes({0xFE, 0, 0, 0, 1, 0, 0, 0, 0})}};
  for (const auto& c : cases) {
    TMySqlWriter w;
    w.WriteFieldLength(c.n);
    EXPECT_EQ(w.Bytes(), c.wire) << c.n;
    TMySqlWireReader r(c.wire.data(), c.wire.size());
    Int64 back;
    ASSERT_TRUE(r.LenEnc(back));
    EXPECT_EQ(back, c.n);
    EXPECT_EQ(r.Left(), 0u);
  }
  // 0xFB reads as -1, the NULL length; 0xFF is no valid prefix.
  const TBytes nul = Bytes({0xFB, 0xFF, 0xFD, 1});
  TMySqlWireReader r(nul.data(), nul.size());
  Int64 v;
  ASSERT_TRUE(r.LenEnc(v));
  EXPECT_EQ(v, -1);
  EXPECT_FALSE(r.LenEnc(v));  // 0xFF
  EXPECT_EQ(r.Pos(), 1u);     // a failed read leaves the position
}

// The reader sees only the first 3 of 5 bytes: two-byte reads are little-endian, so 1, 2 give
// 0x0201; a second two-byte read or a skip of two fails with one byte left.
TEST(TMySqlWireReader, ReadsStayInsideTheSpan) {
  const TBytes b = Bytes({1, 2, 3, 'a', 'b'});
  TMySqlWireReader r(b.data(), 3);
  UInt64 v;
  EXPECT_TRUE(r.UInt(2, v));
  EXPECT_EQ(v, 0x0201u);
  EXPECT_FALSE(r.UInt(2, v));
  EXPECT_FALSE(r.Skip(2));
  // With no zero inside the span the string stops at the span's end and never reaches 'a' or 'b'.
  EXPECT_EQ(r.ZeroTerminated(), AnsiString("\x03"));  // to the end: no zero within the span
  EXPECT_EQ(r.ZeroTerminated(), AnsiString());
  Int64 off, len;
  const TBytes lying = Bytes({5, 'a', 'b'});
  TMySqlWireReader s(lying.data(), lying.size());
  // A length of 5 with two bytes left fails, and like other failed reads leaves the position at 0.
  EXPECT_FALSE(s.LenEncSpan(off, len));
  EXPECT_EQ(s.Pos(), 0u);
}

// ---- scrambles and the login packet ------------------------------------------------------

TEST(Sha1, PublishedDigests) {
  // Standard SHA-1 test vectors; lengths 55 and 64 sit on either side of where the padding no
  // longer fits the last 64-byte block.
  const struct {
    std::string in, digest;
  } cases[] = {{"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
               {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
               {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
               {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
               {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"}};
  for (const auto& c : cases) {
    const auto d = Sha1(reinterpret_cast<const Byte*>(c.in.data()), c.in.size());
    EXPECT_EQ(Hex(d.data(), d.size()), c.digest) << c.in.size();
  }
}

TEST(Scrambles, NativePre41And410) {
  Byte seed[20];
  for (int i = 0; i < 20; ++i) seed[i] = Byte(i + 1);
  // Known answer for the 4.1 native token from password "secret" and seed bytes 1..20.
  const auto token = Scramble41(AnsiString("secret"), seed);
  EXPECT_EQ(Hex(token.data(), 20), "b32bb3a583e1340c0a1108d58b1be49781ad8c2f");
  // The old password hash as the server stored it ("%08x%08x" of the two values).
  Cardinal nr, nr2;
  HashPassword(AnsiString("password"), nr, nr2);
  EXPECT_EQ(nr, 0x5d2e1939u);
  EXPECT_EQ(nr2, 0x3cc5ef67u);
  HashPassword(AnsiString("my pass"), nr, nr2);  // blanks do not count
  EXPECT_EQ(nr, 0x6f8c114bu);
  const auto old = ScrambleOld(AnsiString("password"), seed);
  // Each byte of the old token lies from 33 to 127.
  for (Byte c : old) EXPECT_TRUE(c >= 64 - 31 && c < 128) << int(c);
  // The 4.1.0 exchange: the reply xor SHA1(stripped password) is the new
  // scramble, and the answer's bytes 4..23 xor SHA1(answer[0..3] + SHA1(pw)) too.
  Byte answer[24];
  for (int i = 0; i < 24; ++i) answer[i] = Byte(0x40 + i);
  Byte scramble[20];
  // The expected values below are built from SHA1("secret"), so the blank in the password is
  // dropped before hashing.
  const auto reply = Exchange410(AnsiString("se cret"), answer, scramble);
  const auto h1 = Sha1(reinterpret_cast<const Byte*>("secret"), 6);
  Byte buf[24];
  std::copy(answer, answer + 4, buf);
  std::copy(h1.begin(), h1.end(), buf + 4);
  const auto h2 = Sha1(buf, 24);
  // The scramble is recovered from the answer's bytes 4..23, and the reply is that scramble xor
  // SHA1 of the stripped password.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(scramble[i], answer[4 + i] ^ h2[size_t(i)]) << i;
    EXPECT_EQ(reply[size_t(i)], scramble[i] ^ h1[size_t(i)]) << i;
  }
}

// Which token follows the user name depends on the server: a 20-byte length-prefixed native token
// with secure connection and a long scramble, a zero length for an empty password, an eight-byte
// placeholder for a short scramble, and the old zero-terminated token without secure connection.
TEST(WriteHandshakeResponse, TokenAndDatabaseByWhatTheServerOffers) {
  Byte scramble[20];
  for (int i = 0; i < 20; ++i) scramble[i] = Byte(i + 1);
  const auto native = Scramble41(AnsiString("secret"), scramble);
  const auto old = ScrambleOld(AnsiString("secret"), scramble);
  const Cardinal secure = CLIENT_SECURE_CONNECTION | CLIENT_CONNECT_WITH_DB;
  const struct {
    const char* what;
    Cardinal caps;
    bool longScramble;
    const char* password;
    bool withDb;
    TBytes tail;  // after the user name's zero byte
  } cases[] = {
      {"native token", secure, true, "secret", true,
       Cat({Bytes({20}), TBytes(native.begin(), native.end()), Str("shop"), Bytes({0})})},
      {"empty password", secure, true, "", true, Cat({Bytes({0}), Str("shop"), Bytes({0})})},
      {"4.1.0 placeholder", secure, false, "secret", false, Cat({Str("xxxxxxxx"), Bytes({0})})},
      {"pre-4.1 token", CLIENT_CONNECT_WITH_DB, true, "secret", false,
       Cat({TBytes(old.begin(), old.end()), Bytes({0})})},
  };
  for (const auto& c : cases) {
    TMySqlLogin login;
    // Client flags and charset are the same in every case, so the head is identical; only the tail
    // changes.
    login.Flags = CLIENT_CAPABILITIES | CLIENT_CONNECT_WITH_DB;
    login.Charset = 33;
    login.User = AnsiString("bob");
    login.Password = AnsiString(c.password);
    login.Database = AnsiString("shop");
    login.WithDatabase = c.withDb;
    login.ServerCapabilities = c.caps;
    login.LongScramble = c.longScramble;
    login.Scramble = scramble;
    TMySqlWriter w;
    WriteHandshakeResponse(w, login);
    // Head layout: four flag bytes, four bytes of 0x40000000 as the packet size, the charset byte
    // 33, 23 zero bytes, then the user name and its zero.
    const TBytes head = Cat({Bytes({0x8D, 0xA2, 0x03, 0, 0, 0, 0, 0x40, 33}), TBytes(23, 0), Str("bob"), Bytes({0})});
    EXPECT_EQ(w.Bytes(), Cat({head, c.tail})) << c.what;
  }
  // Without the 4.1 protocol the head is 2 flag bytes and 3 size bytes.
  TMySqlWriter w;
  // Two flag bytes, then three size bytes.
  WriteLoginHead(w, CLIENT_LONG_PASSWORD | CLIENT_SSL, 8);
  EXPECT_EQ(w.Bytes(), Bytes({0x01, 0x08, 0, 0, 0}));
}

// ---- the execute packet ------------------------------------------------------------------

TBytes Join(std::initializer_list<TBytes> parts) {
  TBytes all;
  for (const TBytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TBytes Text(const std::string& s) { return TBytes(s.begin(), s.end()); }

// One value alone: bitmap 0, types sent, its type pair, its wire form.
TEST(WriteExecute, EachValueInItsWireForm) {
  using V = TMySqlParamValue;
  // Designated initializers leave every other field zero, so date has no time part and time has no
  // year.
  const MYSQL_TIME date{.year = 2024, .month = 2, .day = 29};
  const MYSQL_TIME stamp{.year = 2024, .month = 2, .day = 29, .hour = 23, .minute = 59, .second = 58,
                         .second_part = 123456};
  const MYSQL_TIME time{.day = 3, .hour = 4, .minute = 5, .second = 6, .second_part = 7, .neg = 1};
  const std::string s250(250, 'a'), s251(251, 'b'), s70000(70000, 'c');
  // Traced forms: year 2024 is 0xE8, 0x07; a date is length 4, year, month, day; a datetime with
  // microseconds is length 11, with 123456 as 0x40, 0xE2, 0x01, 0x00; a time is length 12, sign,
  // four day bytes, hours, minutes, seconds and four microsecond bytes. 70000 is 0x011170, so its
  // length goes as 0xFD, 0x70, 0x11, 0x01.
  struct Case {
    const char* what;
    TMySqlParamValue value;
    TBytes type, wire;
  } cases[] = {
      {"tiny", V::Int(MYSQL_TYPE_TINY, -2), {1, 0}, {0xFE}},
      {"tiny unsigned", V::Int(MYSQL_TYPE_TINY, 200, true), {1, 0x80}, {200}},
      {"short", V::Int(MYSQL_TYPE_SHORT, -2), {2, 0}, {0xFE, 0xFF}},
      {"year", V::Int(MYSQL_TYPE_YEAR, 2024), {13, 0}, {0xE8, 0x07}},
      {"long", V::Int(MYSQL_TYPE_LONG, 0x01020304), {3, 0}, {4, 3, 2, 1}},
      {"int24", V::Int(MYSQL_TYPE_INT24, -1), {9, 0}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"longlong", V::Int(MYSQL_TYPE_LONGLONG, std::numeric_limits<Int64>::min()), {8, 0}, {0, 0, 0, 0, 0, 0, 0, 0x80}},
      {"float", V::Float(MYSQL_TYPE_FLOAT, 1.5), {4, 0}, {0, 0, 0xC0, 0x3F}},
      {"double", V::Float(MYSQL_TYPE_DOUBLE, -2.25), {5, 0}, {0, 0, 0, 0, 0, 0, 0x02, 0xC0}},
      {"date", V::Time(MYSQL_TYPE_DATE, date), {10, 0}, {4, 0xE8, 0x07, 2, 29}},
      {"datetime", V::Time(MYSQL_TYPE_DATETIME, stamp), {12, 0},
       {11, 0xE8, 0x07, 2, 29, 23, 59, 58, 0x40, 0xE2, 0x01, 0x00}},
      // Always the long form, even for midnight.
      {"timestamp at midnight", V::Time(MYSQL_TYPE_TIMESTAMP, date), {7, 0},
       {11, 0xE8, 0x07, 2, 29, 0, 0, 0, 0, 0, 0, 0}},
      {"negative time with days", V::Time(MYSQL_TYPE_TIME, time), {11, 0}, {12, 1, 3, 0, 0, 0, 4, 5, 6, 7, 0, 0, 0}},
      {"empty bytes", V::Bytes(MYSQL_TYPE_VAR_STRING, nullptr, 0), {253, 0}, {0}},
      {"bytes with a zero", V::Bytes(MYSQL_TYPE_BLOB, "a\0b", 3), {252, 0}, {3, 'a', 0, 'b'}},
      {"decimal as text", V::Bytes(MYSQL_TYPE_NEWDECIMAL, "-1.5", 4), {246, 0}, {4, '-', '1', '.', '5'}},
      {"250 bytes: one length byte", V::Bytes(MYSQL_TYPE_VAR_STRING, s250.data(), s250.size()), {253, 0},
       Join({{250}, Text(s250)})},
      {"251 bytes: 0xFC and 2", V::Bytes(MYSQL_TYPE_VAR_STRING, s251.data(), s251.size()), {253, 0},
       Join({{0xFC, 251, 0}, Text(s251)})},
      {"70000 bytes: 0xFD and 3", V::Bytes(MYSQL_TYPE_VAR_STRING, s70000.data(), s70000.size()), {253, 0},
       Join({{0xFD, 0x70, 0x11, 0x01}, Text(s70000)})},
  };
  for (const Case& c : cases) {
    TMySqlWriter w;
    TBytes sent;
    // With one parameter the packet starts with a one-byte NULL bitmap 0x00 and the flag 1 that
    // types follow; `sent` receives the type pair that went out.
    WriteExecuteParams(w, {&c.value, 1}, 1, sent);
    EXPECT_EQ(w.Bytes(), Join({{0x00, 1}, c.type, c.wire})) << c.what;
    EXPECT_EQ(sent, c.type) << c.what;
  }
}

// Whole packets of one statement in turn: the NULL bitmap and whether the
// type list (type and unsigned flag) goes again.
TEST(WriteExecute, TypesGoOnlyWhenTheyChange) {
  using V = TMySqlParamValue;
  // Nine parameters need a two-byte NULL bitmap; a NULL first parameter sets bit 0, giving 0x01,
  // 0x00. The type list holds two bytes per parameter, the second 0x80 when unsigned.
  const auto list = [](bool firstNull, bool lastUnsigned) {
    std::vector<V> v(9, V::Int(MYSQL_TYPE_TINY, 5));
    v[0] = firstNull ? V::Null(MYSQL_TYPE_VAR_STRING) : V::Bytes(MYSQL_TYPE_VAR_STRING, "z", 1);
    v[8] = V::Int(MYSQL_TYPE_TINY, 6, lastUnsigned);
    return v;
  };
  const TBytes types = {253, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
  const TBytes values = {5, 5, 5, 5, 5, 5, 5, 6};
  TBytes unsignedTypes = types;
  unsignedTypes.back() = 0x80;
  struct Step {
    const char* what;
    std::vector<V> params;
    Integer serverCount;
    TBytes want;
  } steps[] = {
      {"first: NULL bit 0, types", list(true, false), 9, Join({{0x01, 0x00, 1}, types, values})},
      {"same types", list(true, false), 9, Join({{0x01, 0x00, 0}, values})},
      {"a NULL filled in: types unchanged", list(false, false), 9, Join({{0x00, 0x00, 0, 1, 'z'}, values})},
      {"unsigned flag changed", list(false, true), 9, Join({{0x00, 0x00, 1}, unsignedTypes, {1, 'z'}, values})},
      {"a count the server does not expect: nothing", list(true, false), 8, {}},
      {"nothing was sent: still the unsigned list", list(false, true), 9, Join({{0x00, 0x00, 0, 1, 'z'}, values})},
  };
  // `sent` persists across steps and alone decides whether the type list goes again.
  TBytes sent;
  for (const Step& s : steps) {
    TMySqlWriter w;
    WriteExecuteParams(w, s.params, s.serverCount, sent);
    // A NULL and a non-NULL VAR_STRING share one type pair, so filling in the NULL sends no list;
    // a mismatched server count writes nothing and leaves `sent` as it was, so the last step still
    // matches the unsigned list.
    EXPECT_EQ(w.Bytes(), s.want) << s.what;
  }
}

// A packet that fails while being written never went out, so its types
// were not sent: the next one must send them.
TEST(WriteExecute, AFailedPacketLeavesTheTypesUnsent) {
  using V = TMySqlParamValue;
  const Byte one = 'x';
  // The declared length alone exceeds the packet limit, so writing raises CR_NET_PACKET_TOO_LARGE.
  const V tooLong[] = {V::Int(MYSQL_TYPE_LONG, 1), V::Bytes(MYSQL_TYPE_BLOB, &one, size_t(MAX_ALLOWED_PACKET))};
  const V fine[] = {V::Int(MYSQL_TYPE_LONG, 1), V::Bytes(MYSQL_TYPE_BLOB, &one, 1)};
  TBytes sent;
  TMySqlWriter w;
  try {
    WriteExecuteParams(w, tooLong, 2, sent);
    FAIL();
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), CR_NET_PACKET_TOO_LARGE);
  }
  TMySqlWriter again;
  WriteExecuteParams(again, fine, 2, sent);
  // Flag 1 and the full list: the failed call did not record its types in `sent`. Traced: types 3,
  // 0 and 252, 0, then 1 as four bytes and 'x' with its length 1.
  EXPECT_EQ(again.Bytes(), Bytes({0x00, 1, 3, 0, 252, 0, 1, 0, 0, 0, 1, 'x'}));
}

// The encoder over a writer that has held such a packet before: no heap.
TEST(WriteExecute, AWarmWriterAllocatesNothing) {
  using V = TMySqlParamValue;
  const MYSQL_TIME t{.year = 2020};
  const std::string text(300, 't');
  const V params[] = {V::Null(MYSQL_TYPE_LONG), V::Int(MYSQL_TYPE_LONGLONG, 42), V::Float(MYSQL_TYPE_DOUBLE, 0.5),
                      V::Time(MYSQL_TYPE_DATETIME, t), V::Bytes(MYSQL_TYPE_VAR_STRING, text.data(), text.size())};
  TMySqlWriter w;
  TBytes sent;
  WriteExecute(w, 1, params, 5, sent);
  const TBytes first = w.Bytes();
  // The window counts heap blocks taken during the three rewrites; Clear must keep the writer's
  // storage for the count to stay zero.
  test::TAllocWindow window;
  for (int i = 0; i < 3; ++i) {
    w.Clear();
    WriteExecute(w, 1, params, 5, sent);
  }
  EXPECT_EQ(window.Allocs(), 0);
  // Each rewrite matches `sent`, so it lacks the five two-byte type pairs.
  EXPECT_EQ(w.Size(), first.size() - 2 * 5);  // the same packet without its type list
}

// Descriptions of the provider, converted by TMySqlParamValues.

TBytes Params(TParamDescs& params, Integer serverCount, TBytes& sent) {
  // Converting descriptions uses the same server count that the writer checks, so a mismatch
  // yields an empty packet.
  TMySqlParamValues values;
  TMySqlWriter w;
  WriteExecuteParams(w, values.Convert(&params, serverCount, true), serverCount, sent);
  return w.Bytes();
}

TEST(WriteExecute, DateTimeNullAndTypesSentOnce) {
  TParamDescs params;
  // A function result is skipped, so two values are sent while three descriptions exist.
  Param(params, dtInt32, 0, pdResult);  // a function result: not sent
  Param(params, dtDateTime, Variant::FromDate(EncodeDate(2017, 3, 5) + EncodeTime(14, 7, 9, 250)));
  TParamDesc* n = Param(params, dtInt32, Variant::FromNull());
  TBytes sent;
  TMySqlParamValues values;
  TMySqlWriter w;
  // Traced: statement id 0x0102 as 2, 1, 0, 0; a zero flags byte; iteration count 1 in four bytes;
  // bitmap 0x02 for the NULL second value; flag 1; types 12, 0 and 3, 0; then the datetime: length
  // 11, 2017 as 0xE1, 0x07, 3, 5, 14, 7, 9 and 250 ms as 250000 = 0x03D090 microseconds.
  WriteExecute(w, 0x0102, values.Convert(&params, 2, true), 2, sent);
  EXPECT_EQ(w.Bytes(), Bytes({0x02, 0x01, 0, 0, 0, 1, 0, 0, 0, 0x02, 1, 12, 0, 3, 0, 0x0B, 0xE1, 0x07, 0x03, 0x05,
                              0x0E, 0x07, 0x09, 0x90, 0xD0, 0x03, 0x00}));
  // Same types again: flag 0 and no type list.
  EXPECT_EQ(Params(params, 2, sent),
            Bytes({0x02, 0, 0x0B, 0xE1, 0x07, 0x03, 0x05, 0x0E, 0x07, 0x09, 0x90, 0xD0, 0x03, 0x00}));
  // One type changed: the list goes again.
  n->SetDataType(dtString);
  n->SetValue(String("ab"));
  // A string type differs from the int it replaces, so the list goes again with 253, 0 in the
  // second pair and the value "ab" at the end.
  const TBytes changed = Params(params, 2, sent);
  EXPECT_EQ(TBytes(changed.begin(), changed.begin() + 6), Bytes({0x00, 1, 12, 0, 253, 0}));
  EXPECT_EQ(TBytes(changed.end() - 3, changed.end()), Bytes({2, 'a', 'b'}));
  // A count the server does not expect sends no parameters at all.
  EXPECT_EQ(Params(params, 3, sent), TBytes());
}

// A blob object sends its content: plain bytes as they are, Unicode text as UTF-8 (ü as 0xC3,
// 0xBC), and a compressed blob its uncompressed bytes.
TEST(WriteExecute, BlobObjectsSendTheirBytes) {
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
    TBytes sent;
    const TBytes out = Params(params, 1, sent);
    // Only the tail is compared, after checking there are enough bytes to take it from.
    if (out.size() >= c.want.size()) {
      EXPECT_EQ(TBytes(out.end() - long(c.want.size()), out.end()), c.want);
    }
    else ADD_FAILURE() << out.size();
  }
  for (auto& c : cases) c.blob->Release();  // the parameters hold no reference
}

TEST(WriteExecute, TypesWithoutEncodingFail) {
  // Neither type has a wire form; the assertion message names the type in hex and decimal, so a
  // type of 25 would read "$19 (25)".
  for (Word type : {dtUInt64, dtExtended}) {
    TParamDescs params;
    Param(params, type, 1);
    TBytes sent;
    try {
      Params(params, 1, sent);
      FAIL() << type;
    } catch (const EAssertionFailed& e) {
      const String want = Format("Invalid internal field type $%X (%d)", Integer(type), Integer(type));
      EXPECT_NE(String(e.Message()).find(want), String::npos) << e.Message();
    }
  }
}

// A value that cannot be encoded fails the execute before its types count
// as sent: the next execute of the statement sends them.
TEST(WriteExecute, AFailedExecuteSendsItsTypesAgain) {
  TParamDescs params;
  TParamDesc* p = Param(params, dtUInt64, 1);
  TBytes sent;
  EXPECT_THROW(Params(params, 1, sent), EAssertionFailed);
  p->SetValue(Variant::FromNull());
  // Once NULL the value converts and goes as LONGLONG with bitmap 0x01 and no value bytes; flag 1
  // shows the failed execute recorded no types.
  EXPECT_EQ(Params(params, 1, sent), Bytes({0x01, 1, MYSQL_TYPE_LONGLONG, 0}));
}

// A statement executed again: numbers, dates, a blob object and NULLs, more
// of them than fit inline, are converted and encoded without heap use.
TEST(WriteExecute, ARepeatedExecuteAllocatesNothing) {
  // Six rounds of three values plus a NULL string and a blob make 20 parameters and a three-byte
  // NULL bitmap.
  TParamDescs params;
  TBlob* blob = new TBlob();
  blob->SetAsAnsiString(AnsiString(300, 'b'));
  for (int i = 0; i < 6; ++i) {
    Param(params, dtInt32, i);
    Param(params, dtFloat, i + 0.5);
    Param(params, dtDateTime, Variant::FromDate(EncodeDate(2020, 1, 1 + i)));
  }
  Param(params, dtString, Variant::FromNull());
  TParamDesc* b = Param(params, dtBlob, Variant());
  b->SetObject(blob);
  b->SetNull(false);
  TMySqlParamValues values;
  TMySqlWriter w;
  TBytes sent;
  // The same count is given as the server count, so every parameter is converted and sent.
  const Integer n = params.Count();
  WriteExecute(w, 1, values.Convert(&params, n, true), n, sent);
  const size_t size = w.Size();
  {
    test::TAllocWindow window;
    w.Clear();
    // Conversion runs inside the window too, so reusing TMySqlParamValues must not allocate
    // either.
    WriteExecute(w, 1, values.Convert(&params, n, true), n, sent);
    EXPECT_EQ(window.Allocs(), 0);
  }
  // The repeat sends no type list, two bytes fewer per parameter.
  EXPECT_EQ(w.Size(), size - 2 * size_t(n));  // the same without the type list
  blob->Release();
}

}  // namespace
}  // namespace varnoth
