// The readers that turn one fetched MySQL value into its record slot, fed
// with the bytes the server sends: text rows and binary rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/MemDataBlob.h"
#include "core/MemDataBlocks.h"
#include "core/MemUtils.h"
#include "mysqldriver/MyClassesZovRecordSetValues.h"
#include "net/MyCallZov.h"
#include "platform/Bcd.h"
#include "platform/DateTime.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth {
namespace {

using test::RaisedMessage;

// Builds a reader description with the record slot size its data type needs. Strings get Length
// plus a terminator, wide strings twice that, and var-bytes get a two-byte length prefix. Small
// integers and Boolean take 2 bytes, 32-bit types 4, and all others 8. Proc is chosen last, from
// the finished description. Flags that callers change on the returned copy later are seen by the
// reader through the field it is passed.
TMyFieldReader Field(Word dataType, Byte mysqlType, Integer length = 0, Integer scale = 0, bool prepared = false) {
  TMyFieldReader f;
  f.DataType = dataType;
  f.MySQLType = mysqlType;
  f.Length = length;
  f.Scale = scale;
  f.Prepared = prepared;
  f.FieldName = "F";
  switch (dataType) {
    case dtString: f.Size = length + 1; break;
    case dtWideString: f.Size = (length + 1) * 2; break;
    case dtBytes: f.Size = length + 1; break;
    case dtVarBytes: f.Size = length + 2; break;
    case dtInt8: case dtUInt8: case dtInt16: case dtUInt16: case dtBoolean: f.Size = 2; break;
    case dtInt32: case dtUInt32: case dtSingle: f.Size = 4; break;
    default: f.Size = 8; break;
  }
  f.Proc = ChooseMyValueReader(f);
  return f;
}

// One record slot with guard bytes after it, so a write past the field shows.
struct Slot {
  // The 16 bytes after Size are filled with 0xA5; any other value there means the reader wrote
  // past the field.
  explicit Slot(const TMyFieldReader& field) : f(field), buf(size_t(field.Size) + 16, 0xA5) {}
  bool Read(const std::string& value) {
    // The value is copied to a buffer of its exact size: a read past it is an ASan report.
    std::vector<char> exact(value.begin(), value.end());
    // The reader returns true for a value and false when it reads the value as NULL, for example a
    // zero date.
    return f.Proc(f, exact.data(), Integer(exact.size()), buf.data(), scratch);
  }
  bool GuardIntact() const {
    for (size_t i = size_t(f.Size); i < buf.size(); ++i)
      if (buf[i] != 0xA5) return false;
    return true;
  }
  template <class T>
  T As() const {
    T v;
    std::memcpy(&v, buf.data(), sizeof v);
    return v;
  }
  TMyFieldReader f;
  std::vector<Byte> buf;
  TMyReadScratch scratch;
};

// Built from ints so that NUL and high bytes can sit anywhere; a string literal would stop at the
// first NUL.
std::string Bin(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(char(b));
  return s;
}

// The long decimal is the exact value of the double 0.1 and must round to it. 1e400 overflows to
// infinity, 1e-400 underflows to zero, and 4.94e-324 is the smallest subnormal.
TEST(MyValueReaders, FloatTextIsParsedWholeAndCorrectlyRounded) {
  struct Case { const char* text; double expected; } cases[] = {
      {"1.5e3", 1500.0},
      {"-0.5", -0.5},
      {"+2", 2.0},
      {"1000000000000000000000000000000000000000", 1e39},  // 40 digits
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      {"123456789012345678901234567890.123456789", 123456789012345678901234567890.123456789},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"-2.2250738585072014e-308", -2.2250738585072014e-308},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"1e400", INFINITY},
      {"1e-400", 0.0},
      {"3.4028234663852886e38", 3.4028234663852886e38},
  };
  for (const auto& c : cases) EXPECT_EQ(MyTextToFloat(c.text, Integer(std::strlen(c.text))), c.expected) << c.text;
}

// The exponent is read as an integer of its own, so its errors name only the text after 'e', which
// is empty for "1e".
TEST(MyValueReaders, FloatTextErrorsNameTheValue) {
  EXPECT_EQ(RaisedMessage([] { MyTextToFloat("12a", 3); }), "'12a' is not a valid floating point value");
  EXPECT_EQ(RaisedMessage([] { MyTextToFloat("1.2.3", 5); }), "'1.2.3' is not a valid floating point value");
  EXPECT_EQ(RaisedMessage([] { MyTextToFloat("1e+x", 4); }), "'+x' is not a valid integer value");
  EXPECT_EQ(RaisedMessage([] { MyTextToFloat("1e", 2); }), "'' is not a valid integer value");
}

TEST(MyValueReaders, SingleKeepsTheValueRoundedToSinglePrecision) {
  Slot s(Field(dtSingle, MYSQL_TYPE_FLOAT));
  ASSERT_TRUE(s.Read("3.40282e38"));
  EXPECT_EQ(s.As<float>(), 3.40282e38f);
  Slot p(Field(dtSingle, MYSQL_TYPE_FLOAT, 0, 0, true));
  const float x = -1.17549e-38f;
  // A binary FLOAT is its four bytes in host order, copied without conversion.
  ASSERT_TRUE(p.Read(std::string(reinterpret_cast<const char*>(&x), 4)));
  EXPECT_EQ(p.As<float>(), x);
}

struct IntCase {
  Word dataType;
  bool prepared;
  bool isUnsigned;
  std::string value;
  Int64 expected;
  const char* error;  // nullptr: reads expected
};

TEST(MyValueReaders, IntegersReadEveryLimitAndRefuseWhatDoesNotFit) {
  const IntCase cases[] = {
      {dtInt8, false, false, "-128", -128, nullptr},
      {dtUInt8, false, true, "255", 255, nullptr},
      {dtInt16, false, false, "-32768", -32768, nullptr},
      {dtUInt16, false, true, "65535", 65535, nullptr},
      {dtInt32, false, false, "-2147483648", INT32_MIN, nullptr},
      {dtUInt32, false, true, "4294967295", 4294967295LL, nullptr},
      {dtInt64, false, false, "-9223372036854775808", INT64_MIN, nullptr},
      {dtInt64, false, true, "9223372036854775807", INT64_MAX, nullptr},
      // BIGINT UNSIGNED at and beyond 2^63, and an optimized BIGINT(11) beyond 32 bits.
      {dtInt64, false, true, "9223372036854775808", 0, "Value is out of range: 9223372036854775808"},
      {dtInt64, false, true, "18446744073709551615", 0, "Value is out of range: 18446744073709551615"},
      {dtInt32, false, false, "2147483648", 0, "Value is out of range: 2147483648"},
      {dtInt32, false, false, "-2147483649", 0, "Value is out of range: -2147483649"},
      {dtInt64, false, false, "99999999999999999999999", 0, "Value is out of range: 99999999999999999999999"},
      {dtBoolean, false, false, "1", -1, nullptr},
      {dtBoolean, false, false, "-1", -1, nullptr},
      {dtBoolean, false, false, "0", 0, nullptr},
      // Binary rows: little-endian, extended by the column's sign.
      {dtInt8, true, false, Bin({0x80}), -128, nullptr},
      {dtUInt8, true, true, Bin({0xFF}), 255, nullptr},
      {dtInt16, true, false, Bin({0x00, 0x80}), -32768, nullptr},
      {dtInt32, true, false, Bin({0, 0, 0, 0x80}), INT32_MIN, nullptr},
      {dtUInt32, true, true, Bin({0xFF, 0xFF, 0xFF, 0xFF}), 4294967295LL, nullptr},
      {dtInt64, true, false, Bin({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), -1, nullptr},
      {dtInt64, true, true, Bin({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 0,
       "Value is out of range: 18446744073709551615"},
      {dtInt32, true, false, Bin({0, 0, 0, 0x80, 0, 0, 0, 0}), 0, "Value is out of range: 2147483648"},
      {dtBoolean, true, false, Bin({1}), -1, nullptr},
  };
  for (const auto& c : cases) {
    // Text rows are described as LONG and binary rows as LONGLONG. A binary value of 8 bytes is
    // still checked against a 32-bit field's range, as the last Int32 case shows.
    TMyFieldReader f = Field(c.dataType, c.prepared ? MYSQL_TYPE_LONGLONG : MYSQL_TYPE_LONG, 0, 0, c.prepared);
    f.IsUnsigned = c.isUnsigned;
    Slot s(f);
    const String msg = RaisedMessage([&] { s.Read(c.value); });
    if (c.error) {
      EXPECT_EQ(msg, c.error);
      continue;
    }
    ASSERT_EQ(msg, "") << c.value;
    Int64 got;
    // Two-byte slots also hold the 8-bit types, so unsigned types are widened from uint16 and
    // signed types from int16.
    switch (f.Size) {
      case 2: got = c.dataType == dtUInt8 || c.dataType == dtUInt16 ? s.As<std::uint16_t>() : s.As<std::int16_t>(); break;
      case 4: got = c.dataType == dtUInt32 ? Int64(s.As<std::uint32_t>()) : s.As<std::int32_t>(); break;
      default: got = s.As<Int64>(); break;
    }
    EXPECT_EQ(got, c.expected) << c.value;
    EXPECT_TRUE(s.GuardIntact());
  }
}

// The first BIT byte is the most significant: 0x0A, 0xBC reads as 0x0ABC. A true one-bit value is
// stored as -1, as Boolean is.
TEST(MyValueReaders, BitValuesAreBigEndian) {
  Slot s(Field(dtUInt16, MYSQL_TYPE_BIT));
  ASSERT_TRUE(s.Read(Bin({0x0A, 0xBC})));
  EXPECT_EQ(s.As<std::uint16_t>(), 0x0ABC);
  Slot b(Field(dtBoolean, MYSQL_TYPE_BIT));
  ASSERT_TRUE(b.Read(Bin({1})));
  EXPECT_EQ(b.As<std::int16_t>(), -1);
  Slot l(Field(dtInt64, MYSQL_TYPE_BIT));
  ASSERT_TRUE(l.Read(Bin({0x80, 0, 0, 0, 0, 0, 0, 1})));
  EXPECT_EQ(l.As<UInt64>(), 0x8000000000000001ULL);
}

// Fails the calling test on an invalid date and returns the TDateTime as a double, so expected
// values can be written as calendar fields.
double Dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  TDateTime v = 0;
  EXPECT_TRUE(TryEncodeDateTime(Word(y), Word(mo), Word(d), Word(h), Word(mi), Word(s), Word(ms), v));
  return v;
}

struct DateCase {
  Byte mysqlType;
  Integer scale;
  bool prepared;
  std::string value;
  double expected;
  bool isNull;
};

TEST(MyValueReaders, DatesAndTimesInBothRowKinds) {
  // Two-digit TIMESTAMP years pivot at 70: "69" reads as 2069 and "70" as 1970. Fractions are cut,
  // not rounded, so .987654 gives 987 ms. Zero dates read as NULL by default. TIME can be negative
  // and can run past 24 hours: "-12:30:00" is -12.5/24 of a day.
  const DateCase cases[] = {
      {MYSQL_TYPE_DATETIME, 0, false, "2017-01-02 03:04:05", Dt(2017, 1, 2, 3, 4, 5), false},
      {MYSQL_TYPE_TIMESTAMP, 0, false, "20170102030405", Dt(2017, 1, 2, 3, 4, 5), false},
      {MYSQL_TYPE_TIMESTAMP, 0, false, "69", Dt(2069, 1, 1), false},
      {MYSQL_TYPE_TIMESTAMP, 0, false, "70", Dt(1970, 1, 1), false},
      {MYSQL_TYPE_DATETIME, 3, false, "2017-05-06 07:08:09.123", Dt(2017, 5, 6, 7, 8, 9, 123), false},
      // A server without fractions describes Scale 0: the digits are not read.
      {MYSQL_TYPE_DATETIME, 0, false, "2017-05-06 07:08:09.123", Dt(2017, 5, 6, 7, 8, 9), false},
      {MYSQL_TYPE_DATETIME, 6, false, "2017-05-06 07:08:09.987654", Dt(2017, 5, 6, 7, 8, 9, 987), false},
      // More digits asked for than present: only those present are read.
      {MYSQL_TYPE_DATETIME, 6, false, "2017-05-06 07:08:09.5", Dt(2017, 5, 6, 7, 8, 9, 500), false},
      {MYSQL_TYPE_DATETIME, 0, false, "0000-00-00 00:00:00", 0, true},
      {MYSQL_TYPE_DATE, 0, false, "2024-02-29", Dt(2024, 2, 29), false},
      {MYSQL_TYPE_DATE, 0, false, "0000-00-00", 0, true},
      {MYSQL_TYPE_TIME, 0, false, "-12:30:00", -12.5 / 24, false},
      {MYSQL_TYPE_TIME, 0, false, "100:00:00", 100.0 / 24, false},
      {MYSQL_TYPE_TIME, 0, false, "838:59:59", (838 * 3600 + 59 * 60 + 59) / 86400.0, false},
      {MYSQL_TYPE_TIME, 3, false, "00:00:01.250", 1.25 / 86400, false},
      {MYSQL_TYPE_TIME, 0, false, "00:00:00", 0, false},
      {MYSQL_TYPE_DATETIME, 0, true, Bin({0xE1, 0x07, 1, 2, 3, 4, 5}), Dt(2017, 1, 2, 3, 4, 5), false},
      {MYSQL_TYPE_DATETIME, 6, true, Bin({0xE1, 0x07, 1, 2, 3, 4, 5, 0x40, 0xE2, 0x01, 0}), Dt(2017, 1, 2, 3, 4, 5, 123),
       false},
      {MYSQL_TYPE_DATE, 0, true, Bin({0xE1, 0x07, 12, 31}), Dt(2017, 12, 31), false},
      {MYSQL_TYPE_DATETIME, 0, true, "", 0, true},
      // Binary midnight comes with length 0 and reads as the text form does.
      {MYSQL_TYPE_TIME, 0, true, "", 0, false},
      {MYSQL_TYPE_TIME, 0, true, Bin({1, 1, 0, 0, 0, 2, 0, 0}), -(1 + 2.0 / 24), false},
      {MYSQL_TYPE_TIME, 6, true, Bin({0, 0, 0, 0, 0, 0, 0, 1, 0x20, 0xA1, 0x07, 0}), 1.5 / 86400, false},
  };
  for (const auto& c : cases) {
    Slot s(Field(c.mysqlType == MYSQL_TYPE_DATE ? dtDate : c.mysqlType == MYSQL_TYPE_TIME ? dtTime : dtDateTime,
                 c.mysqlType, 19, c.scale, c.prepared));
    const bool notNull = s.Read(c.value);
    EXPECT_EQ(!notNull, c.isNull) << c.value;
    if (notNull) {
      // Milliseconds are fractions of a day with no exact double value, so the comparison allows a
      // small error.
      EXPECT_NEAR(s.As<double>(), c.expected, 1e-10) << c.value;
    }
  }
}

TEST(MyValueReaders, ZeroDatesFollowTheOptions) {
  TMyFieldReader f = Field(dtDateTime, MYSQL_TYPE_DATETIME, 19);
  // With NullForZeroDate off, a zero date reads as the MyZeroDate value instead of NULL.
  f.NullForZeroDate = false;
  Slot s(f);
  ASSERT_TRUE(s.Read("0000-00-00 00:00:00"));
  EXPECT_EQ(s.As<double>(), MyZeroDate);
  TMyFieldReader v = Field(dtDate, MYSQL_TYPE_DATE, 10);
  // 1899-12-30 is TDateTime zero; with this option set the reader returns NULL for it.
  v.NullForZeroVantorDate = true;
  Slot d(v);
  EXPECT_FALSE(d.Read("1899-12-30"));
}

TEST(MyValueReaders, DateErrorsNameTheirLengths) {
  Slot ts(Field(dtDateTime, MYSQL_TYPE_TIMESTAMP, 19));
  // A text TIMESTAMP error quotes the field's declared Length (19). The binary error below quotes
  // the length actually received (5).
  EXPECT_EQ(RaisedMessage([&] { ts.Read("2017-01-0"); }), "Invalid FIELD_TYPE_TIMESTAMP Field.Length (19)");
  Slot bin(Field(dtDateTime, MYSQL_TYPE_DATETIME, 19, 0, true));
  EXPECT_EQ(RaisedMessage([&] { bin.Read(Bin({1, 2, 3, 4, 5})); }), "Invalid FIELD_TYPE_DATETIME Length = 5");
  Slot t(Field(dtTime, MYSQL_TYPE_TIME, 10));
  // The message names the field by the "F" that Field sets.
  EXPECT_EQ(RaisedMessage([&] { t.Read("12345:00:00"); }), "Wrong time format at field F");
  Slot tb(Field(dtTime, MYSQL_TYPE_TIME, 10, 0, true));
  EXPECT_NE(RaisedMessage([&] { tb.Read(Bin({0, 1, 2})); }), "");
}

// MaxTimestamp starts at 0 and only grows: the later, earlier value leaves 2020-01-01 in place.
TEST(MyValueReaders, TimestampsRaiseTheTablesLargestValue) {
  double maxTs = 0;
  TMyFieldReader f = Field(dtDateTime, MYSQL_TYPE_TIMESTAMP, 19);
  f.MaxTimestamp = &maxTs;
  Slot s(f);
  s.Read("2020-01-01 00:00:00");
  s.Read("2019-01-01 00:00:00");
  EXPECT_EQ(maxTs, Dt(2020, 1, 1));
}

TEST(MyValueReaders, InRecordTextStaysInsideTheField) {
  // Plain bytes: the first Length bytes.
  Slot plain(Field(dtString, MYSQL_TYPE_VAR_STRING, 10));
  // Twenty bytes into a field of Length 10: ten are kept, the terminator follows within Size 11,
  // and the guard stays untouched.
  ASSERT_TRUE(plain.Read("abcdefghijklmnopqrst"));
  EXPECT_STREQ(reinterpret_cast<const char*>(plain.buf.data()), "abcdefghij");
  EXPECT_TRUE(plain.GuardIntact());
  // UTF-8 is cut before a character that does not fit whole.
  TMyFieldReader u = Field(dtString, MYSQL_TYPE_VAR_STRING, 4);
  u.UseUnicode = true;
  Slot utf(u);
  // "ab€" is 5 bytes, and the 3-byte euro sign does not fit after "ab" in 4, so it is dropped
  // whole.
  ASSERT_TRUE(utf.Read("ab\xE2\x82\xAC"));
  EXPECT_STREQ(reinterpret_cast<const char*>(utf.buf.data()), "ab");
  EXPECT_TRUE(utf.GuardIntact());
  // Wide strings never keep half a surrogate pair.
  TMyFieldReader w = Field(dtWideString, MYSQL_TYPE_VAR_STRING, 3);
  w.UseUnicode = true;
  Slot wide(w);
  // Each emoji is two UTF-16 units, and room for 3 takes only the first pair.
  ASSERT_TRUE(wide.Read("\xF0\x9F\x98\x80\xF0\x9F\x98\x80"));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide.buf.data())), u"\U0001F600");
  EXPECT_TRUE(wide.GuardIntact());
}

TEST(MyValueReaders, BytesKeepTheirLength) {
  Slot b(Field(dtBytes, MYSQL_TYPE_STRING, 4));
  // Five bytes into Length 4: the first four are kept and the fifth byte of the slot is written as
  // zero, not 0x99.
  ASSERT_TRUE(b.Read(Bin({0, 0xFF, 0x27, 0x5C, 0x99})));
  EXPECT_EQ(std::memcmp(b.buf.data(), "\0\xFF'\\\0", 5), 0);
  EXPECT_TRUE(b.GuardIntact());
  Slot v(Field(dtVarBytes, MYSQL_TYPE_VAR_STRING, 8));
  ASSERT_TRUE(v.Read(Bin({0, 1, 2})));
  // The slot begins with the two-byte length 3 and the data follows at offset 2, so buf[4] is the
  // third byte.
  EXPECT_EQ(v.As<Word>(), 3);
  EXPECT_EQ(v.buf[4], 2);
}

TEST(MyValueReaders, OutOfRecordValuesGoToTheStringHeap) {
  TStringHeap heap;
  Slot s(Field(dtExtString, MYSQL_TYPE_VAR_STRING, 0));
  s.scratch.Heap = &heap;
  // The slot holds a pointer into the heap; 70000 bytes is more than a 16-bit length can hold, and
  // none of it is lost.
  ASSERT_TRUE(s.Read(std::string(70000, 'x')));
  EXPECT_EQ(std::strlen(s.As<const char*>()), 70000u);
  TMyFieldReader wf = Field(dtExtWideString, MYSQL_TYPE_VAR_STRING, 10);
  Slot w(wf);
  w.scratch.Heap = &heap;
  ASSERT_TRUE(w.Read("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
                     "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"));
  // Ten emoji make 20 UTF-16 units, and Length 10 does not cut an out-of-record wide string.
  EXPECT_EQ(std::u16string(w.As<const char16_t*>()).size(), 20u);
  Slot vb(Field(dtExtVarBytes, MYSQL_TYPE_VAR_STRING, 0));
  vb.scratch.Heap = &heap;
  ASSERT_TRUE(vb.Read(Bin({7, 0, 9})));
  const Byte* p = vb.As<const Byte*>();
  // The heap block starts with a little-endian two-byte length, and the data follows at offset 2.
  EXPECT_EQ(p[0] | (p[1] << 8), 3);
  EXPECT_EQ(p[4], 9);
}

// A blob slot holds a GC handle, and the handle's target is the TBlob.
TBlob* BlobOf(const Slot& s) { return static_cast<TBlob*>(GetGCHandleTarget(s.As<void*>())); }

TEST(MyValueReaders, BlobsTakeTheBytesAndRefuseACorruptCompressedStream) {
  Slot s(Field(dtBlob, MYSQL_TYPE_BLOB));
  // The slot's handle bytes start at zero, not as guard filler, before the reader writes.
  std::memset(s.buf.data(), 0, 8);
  ASSERT_TRUE(s.Read(Bin({0, 1, 0xFF})));
  TBlob* blob = BlobOf(s);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->Size(), 3u);
  blob->Release();

  TMyFieldReader cf = Field(dtBlob, MYSQL_TYPE_BLOB);
  cf.CompressBlob = 2;  // compressed by the writer, expanded on reading
  Slot c(cf);
  std::memset(c.buf.data(), 0, 8);
  // A valid compressed-blob header followed by a length of 100 and bytes that do not inflate.
  std::string corrupt(reinterpret_cast<const char*>(CCompressBlobHeaderGuid), CCompressBlobHeaderGuidSize);
  corrupt += Bin({100, 0, 0, 0});
  corrupt += "not a deflate stream at all";
  EXPECT_EQ(RaisedMessage([&] { c.Read(corrupt); }), "Invalid compressed blob data");
  // The reader has made a blob even though the read failed, so it is released here as well.
  BlobOf(c)->Release();
}

// A memo is text of its own length, not a zero-terminated string: every NUL
// of the value stays, a last one too.
TEST(MyValueReaders, MemosKeepEveryNul) {
  using namespace std::string_literals;
  struct Case {
    Word DataType;
    std::string Value;
    // "é" (C3 A9) is stored as the single unit E9 00, and a lone NUL still gives its two zero
    // bytes.
    std::string Stored;  // the blob's bytes: UTF-16LE in a wide memo
  } cases[] = {
      {dtMemo, "x\0y\0"s, "x\0y\0"s},
      {dtWideMemo, "x\0y\0"s, "x\0\0\0y\0\0\0"s},
      {dtWideMemo, "\0"s, "\0\0"s},
      {dtWideMemo, "\xC3\xA9\0"s, "\xE9\0\0\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Value));
    TMyFieldReader f = Field(c.DataType, MYSQL_TYPE_BLOB);
    f.UseUnicode = true;
    Slot s(f);
    std::memset(s.buf.data(), 0, 8);
    ASSERT_TRUE(s.Read(c.Value));
    TBlob* blob = BlobOf(s);
    std::string stored(blob->Size(), '\0');
    blob->Read(0, Cardinal(stored.size()), stored.data());
    EXPECT_EQ(stored, c.Stored);
    blob->Release();
  }
}

TEST(MyValueReaders, NullClearsReferencesAndMakesBlobs) {
  TMyFieldReader f = Field(dtExtString, MYSQL_TYPE_VAR_STRING);
  std::vector<Byte> buf(8, 0xEE);
  // A reference field reads NULL as a null pointer, overwriting the 0xEE filler.
  ReadMyNullValue(f, buf.data());
  void* p;
  std::memcpy(&p, buf.data(), sizeof p);
  EXPECT_EQ(p, nullptr);
  TMyFieldReader b = Field(dtMemo, MYSQL_TYPE_BLOB);
  // A memo reads NULL as a new, non-null blob handle, and that blob is released below.
  ReadMyNullValue(b, buf.data());
  std::memcpy(&p, buf.data(), sizeof p);
  ASSERT_NE(p, nullptr);
  static_cast<TBlob*>(GetGCHandleTarget(p))->Release();
}

TEST(MyValueReaders, DecimalsAsCurrencyAndPackedDecimal) {
  Slot c(Field(dtBCD, MYSQL_TYPE_NEWDECIMAL, 10, 2));
  ASSERT_TRUE(c.Read("-12345.67"));
  // Currency is an Int64 scaled by 10000: -12345.67 reads as -123456700.
  EXPECT_EQ(c.As<Int64>(), -123456700);
  Slot f(Field(dtFMTBCD, MYSQL_TYPE_NEWDECIMAL, 64, 30));
  // A packed decimal needs sizeof(TBcd) bytes, more than Field's default of 8, so both size and
  // buffer are replaced, guard included.
  f.f.Size = Integer(sizeof(TBcd));
  f.buf.assign(sizeof(TBcd) + 16, 0xA5);
  // DECIMAL(65,30)'s largest value: the last fraction digit does not fit.
  ASSERT_TRUE(f.Read("-99999999999999999999999999999999999.999999999999999999999999999999"));
  EXPECT_TRUE(f.GuardIntact());
  EXPECT_EQ(BcdToStr(f.As<TBcd>()), "-99999999999999999999999999999999999.99999999999999999999999999999");
  // The limit is on the total digit count, not on the scale: 35 + 30 digits loses one, while 1 +
  // 30 fits exactly.
  ASSERT_TRUE(f.Read("0.000000000000000000000000000001"));
  EXPECT_EQ(BcdToStr(f.As<TBcd>()), "0.000000000000000000000000000001");
}

}  // namespace
}  // namespace varnoth
