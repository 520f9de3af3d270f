/*
 * Tests how values move in and out of in-memory records: native put/get with null flags, variant
 * conversion, heap-held Ext values with reference counts through edit, post and cancel, blob
 * objects, and attribute paths of object types. Most tests use AllTypes, a shared store holding
 * one field per data type, or build a small TestStore, call InitFields and work on Rec buffers.
 * MessageOf turns a thrown Exception into "ClassName: Message" text so that error paths are
 * checked as strings. Tests that change flags on the shared store set them back before ending.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "core/MemData.h"
#include "MemDataTestStore.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"

using namespace varnoth;
using varnoth::test::FieldSpec;
using varnoth::test::Rec;
using varnoth::test::TestStore;

namespace {

// Runs f and returns the class name and message of the Exception it throws, or "no exception";
// other exception types pass through to the caller.
String MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return String(e.ClassName()) + ": " + e.Message();
  }
  return "no exception";
}

// Created once, on first use, and never freed; each test writes and nulls fields in its own Rec.
// F's spec gives it scale 2, which the variant tests rely on when they round.
TestStore& AllTypes() {
  static TestStore* store = [] {
    auto* s = new TestStore({{"S", dtString, 5},
                             {"ES", dtExtString, 20},
                             {"W", dtWideString, 4},
                             {"EW", dtExtWideString, 20},
                             {"I8", dtInt8},
                             {"I16", dtInt16},
                             {"I32", dtInt32},
                             {"I64", dtInt64},
                             {"U8", dtUInt8},
                             {"U16", dtUInt16},
                             {"U32", dtUInt32},
                             {"U64", dtUInt64},
                             {"SG", dtSingle},
                             {"F", dtFloat, 0, fdkData, false, 2},
                             {"CUR", dtCurrency},
                             {"BCD", dtBCD},
                             {"FB", dtFMTBCD},
                             {"D", dtDate},
                             {"T", dtTime},
                             {"DT", dtDateTime},
                             {"TS", dtSQLTimeStamp},
                             {"TSO", dtSQLTimeStampOffset},
                             {"BO", dtBoolean},
                             {"BY", dtBytes, 4},
                             {"VB", dtVarBytes, 4},
                             {"EVB", dtExtVarBytes, 100},
                             {"BL", dtBlob},
                             {"ME", dtMemo},
                             {"WM", dtWideMemo},
                             {"V", dtVariant},
                             {"G", dtGuid},
                             {"X", dtExtended}});
    s->InitFields();
    return s;
  }();
  return *store;
}

}  // namespace

// ---- put / get / null in native form ---------------------------------------------------------

TEST(FieldAccess, FixedSizeValuesRoundTripInPlace) {
  // For each fixed-size type: a fresh record reads blank; PutField stores the caller's bytes
  // unchanged at the field's Offset and clears null; PutField with nullptr sets null again.
  TestStore& s = AllTypes();
  Rec r(s);
  const Int64 i64 = -1234567890123LL;
  const UInt64 u64 = 18446744073709551615ULL;
  const Integer i32 = -7;
  const Word u16 = 65535;
  const float sg = 1.5f;
  const Int64 bcd = 123456;  // 12.3456
  TBcd fb = StrToBcd("-12.345");
  TSQLTimeStamp ts{2021, 3, 4, 5, 6, 7, 8};
  // All sixteen bits set, to show that the boolean word is stored as given and not reduced to 0 or
  // 1.
  const Word bo = 0xFFFF;
  struct Case {
    const char* field;
    const void* value;
    size_t size;
  } cases[] = {{"I64", &i64, 8}, {"U64", &u64, 8}, {"I32", &i32, 4}, {"U16", &u16, 2}, {"SG", &sg, 4},
               {"BCD", &bcd, 8}, {"FB", &fb, 34},  {"TS", &ts, 16},  {"BO", &bo, 2}};
  for (const Case& c : cases) {
    TFieldDesc* f = s.F(c.field);
    bool blank = false;
    // Zeroed and 64 bytes long, enough for the widest case, the 34-byte FMTBCD.
    Byte out[64] = {};
    s.GetField(f, r.p(), out, false, blank);
    EXPECT_TRUE(blank) << c.field;
    s.PutField(f, r.p(), c.value);
    EXPECT_FALSE(s.GetNull(f, r.p())) << c.field;
    s.GetField(f, r.p(), out, false, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(std::memcmp(out, c.value, c.size), 0) << c.field;
    EXPECT_EQ(std::memcmp(r.bytes() + f->Offset(), c.value, c.size), 0) << c.field << " is stored in place";
    s.PutField(f, r.p(), nullptr);
    EXPECT_TRUE(s.GetNull(f, r.p())) << c.field;
  }
}

// S holds 5 characters, so "abcdefgh" reads back as "abcde" with a terminator, and W holds 4 wide
// characters. The wide slot starts at an even offset.
TEST(FieldAccess, TextIsCutToTheFieldAndTerminated) {
  TestStore& s = AllTypes();
  Rec r(s);
  char out[64];
  bool blank;
  s.PutField(s.F("S"), r.p(), "abcdefgh");
  s.GetField(s.F("S"), r.p(), out, false, blank);
  EXPECT_STREQ(out, "abcde");
  const WideString w = u"wxyz12";
  s.PutField(s.F("W"), r.p(), w.c_str());
  WideChar wout[16];
  s.GetField(s.F("W"), r.p(), wout, false, blank);
  EXPECT_EQ(WideString(wout), u"wxyz");
  EXPECT_EQ(s.F("W")->Offset() % 2, 0);
  // Ext text has no length limit: it lives in the string heap.
  const String longText(300, 'q');
  // ES is declared with size 20 and still keeps all 300 characters.
  s.PutField(s.F("ES"), r.p(), longText.c_str());
  char big[400];
  s.GetField(s.F("ES"), r.p(), big, false, blank);
  EXPECT_EQ(String(big), longText);
  const WideString ew = u"Grüße";
  s.PutField(s.F("EW"), r.p(), ew.c_str());
  s.GetField(s.F("EW"), r.p(), wout, false, blank);
  EXPECT_EQ(WideString(wout), ew);
}

// The caller hands over values in these formats, while the slot always keeps a TDateTime double;
// both are checked here.
TEST(FieldAccess, DatesTravelInTheCallersForms) {
  TestStore& s = AllTypes();
  Rec r(s);
  const TDateTime when = EncodeDate(2020, 5, 6) + EncodeTime(14, 30, 0, 250);
  bool blank;
  // dfMSecs for date-time fields: milliseconds since 0001-01-01.
  double ms = TimeStampToMSecs(DateTimeToTimeStamp(when));
  s.PutField(s.F("DT"), r.p(), &ms);
  double msOut = 0;
  s.GetField(s.F("DT"), r.p(), &msOut, false, blank);
  EXPECT_EQ(msOut, ms);
  double stored;
  std::memcpy(&stored, r.bytes() + s.F("DT")->Offset(), 8);
  EXPECT_NEAR(stored, when, 1e-9);
  // dfDate: day number counting 0001-01-01 as 1.
  const Integer day = DateTimeToTimeStamp(when).Date;
  s.PutField(s.F("D"), r.p(), &day);
  std::memcpy(&stored, r.bytes() + s.F("D")->Offset(), 8);
  // The 8-byte date slot holds the date's TDateTime with no time part.
  EXPECT_EQ(stored, EncodeDate(2020, 5, 6));
  // dfTime: milliseconds since midnight.
  const Integer msOfDay = (14 * 3600 + 30 * 60) * 1000 + 250;
  s.PutField(s.F("T"), r.p(), &msOfDay);
  Integer tOut = 0;
  s.GetField(s.F("T"), r.p(), &tOut, false, blank);
  EXPECT_EQ(tOut, msOfDay);
}

// BY copies exactly its 4 bytes. VB and EVB buffers begin with a little-endian length word: {3,0}
// is length 3 followed by 9, 8, 7.
TEST(FieldAccess, BytesAndVarBytesKeepTheirLengths) {
  TestStore& s = AllTypes();
  Rec r(s);
  const Byte bytes[4] = {1, 0, 255, 7};
  s.PutField(s.F("BY"), r.p(), bytes);
  Byte out[8] = {};
  bool blank;
  s.GetField(s.F("BY"), r.p(), out, false, blank);
  EXPECT_EQ(std::memcmp(out, bytes, 4), 0);
  const Byte vb[] = {3, 0, 9, 8, 7};
  s.PutField(s.F("VB"), r.p(), vb);
  Byte vout[8] = {};
  s.GetField(s.F("VB"), r.p(), vout, false, blank);
  EXPECT_EQ(std::memcmp(vout, vb, 5), 0);
  // A length word beyond the slot is cut to the room, not written past the record.
  const Byte tooLong[] = {0xFF, 0xFF, 1, 2, 3, 4, 5, 6};
  s.PutField(s.F("VB"), r.p(), tooLong);
  s.GetField(s.F("VB"), r.p(), vout, false, blank);
  // The length 0xFFFF was cut to 4, the size of VB.
  EXPECT_EQ(vout[0] | (vout[1] << 8), 4);
  const Byte evb[] = {2, 0, 0xAB, 0xCD};
  s.PutField(s.F("EVB"), r.p(), evb);
  s.GetField(s.F("EVB"), r.p(), vout, false, blank);
  EXPECT_EQ(std::memcmp(vout, evb, 4), 0);
}

// The field's size is 8, but get copies only 4 bytes: out[3] comes from v, while out[4] keeps its
// 0xEE marker.
TEST(FieldAccess, UInt32CopiesFourBytesWhateverTheSize) {
  TestStore s({{"U", dtUInt32, 0, fdkData, false, 0, 8}});
  s.InitFields();
  Rec r(s);
  const Byte v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  s.PutField(s.F("U"), r.p(), v);
  Byte out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  bool blank;
  s.GetField(s.F("U"), r.p(), out, false, blank);
  EXPECT_EQ(out[3], 4);
  EXPECT_EQ(out[4], 0xEE);
}

// By default an empty string is stored as a value. FSetEmptyStrToNull makes empty text null for S,
// ES and W, and FRequireEmptyStrToNull alone does so for EW. Both flags are reset because AllTypes
// is shared.
TEST(FieldAccess, EmptyTextIsNullWhenAsked) {
  TestStore& s = AllTypes();
  Rec r(s);
  char out[8] = "zz";
  bool blank;
  s.PutField(s.F("S"), r.p(), "");
  EXPECT_FALSE(s.GetNull(s.F("S"), r.p()));
  s.FSetEmptyStrToNull = true;
  for (const char* name : {"S", "ES"}) {
    s.PutField(s.F(name), r.p(), "");
    s.GetField(s.F(name), r.p(), out, false, blank);
    EXPECT_TRUE(blank) << name;
    // A blank read leaves the caller's buffer as it was.
    EXPECT_STREQ(out, "zz") << "a null field copies nothing";
  }
  s.PutField(s.F("W"), r.p(), u"");
  EXPECT_TRUE(s.GetNull(s.F("W"), r.p()));
  s.FSetEmptyStrToNull = false;
  s.FRequireEmptyStrToNull = true;
  s.PutField(s.F("EW"), r.p(), u"");
  EXPECT_TRUE(s.GetNull(s.F("EW"), r.p()));
  s.FRequireEmptyStrToNull = false;
}

// Trailing blanks are kept on write and cut only on read: SetTrimFixedChar covers the fixed FX,
// and SetTrimVarChar covers both VR and the wide WV. A variant read of WV is trimmed too and has
// type varUString.
TEST(FieldAccess, TrimmingOnReadFollowsFixedAndVariableRules) {
  TestStore s({{"FX", dtString, 5, fdkData, true}, {"VR", dtString, 5}, {"WV", dtWideString, 5}});
  s.InitFields();
  Rec r(s);
  char out[8];
  bool blank;
  s.PutField(s.F("FX"), r.p(), "ab   ");
  s.PutField(s.F("VR"), r.p(), "cd  ");
  s.PutField(s.F("WV"), r.p(), u"ef  ");
  s.GetField(s.F("FX"), r.p(), out, false, blank);
  EXPECT_STREQ(out, "ab   ");
  s.SetTrimFixedChar(true);
  s.GetField(s.F("FX"), r.p(), out, false, blank);
  EXPECT_STREQ(out, "ab");
  s.GetField(s.F("VR"), r.p(), out, false, blank);
  EXPECT_STREQ(out, "cd  ");
  s.SetTrimVarChar(true);
  s.GetField(s.F("VR"), r.p(), out, false, blank);
  EXPECT_STREQ(out, "cd");
  WideChar wout[8];
  s.GetField(s.F("WV"), r.p(), wout, false, blank);
  EXPECT_EQ(WideString(wout), u"ef");
  Variant v;
  s.GetFieldAsVariant(s.F("WV"), r.p(), v);
  EXPECT_EQ(v.VType(), varUString);
  EXPECT_EQ(v.AsString(), "ef");
}

namespace {
// Forces the line-end conversion on for the test below.
class EolStore : public TestStore {
 public:
  using TestStore::TestStore;
  bool NeedConvertEOL() override { return true; }
};
}  // namespace

TEST(FieldAccess, LineEndsAreConvertedWhenTheProviderAsks) {
  EolStore s({{"S", dtString, 10}, {"W", dtWideString, 10}});
  s.InitFields();
  Rec r(s);
  // A lone \n reads back as \r\n, and an existing \r\n is not doubled: "a\nb\r\nc" becomes
  // "a\r\nb\r\nc", which fits the 10-character slot.
  s.PutField(s.F("S"), r.p(), "a\nb\r\nc");
  s.PutField(s.F("W"), r.p(), u"x\ny");
  char out[16];
  WideChar wout[16];
  bool blank;
  s.GetField(s.F("S"), r.p(), out, false, blank);
  EXPECT_STREQ(out, "a\r\nb\r\nc");
  s.GetField(s.F("W"), r.p(), wout, false, blank);
  EXPECT_EQ(WideString(wout), u"x\r\ny");
}

// ---- variants ------------------------------------------------------------------------------

TEST(FieldVariants, EachTypeRoundTrips) {
  // The type of the returned variant depends on the field, not on what was written. I32 given 2.6
  // reads back 3 as varInteger; BCD given 12.34567 reads 12.3457 as varCurrency; CUR reads back as
  // varDouble.
  TestStore& s = AllTypes();
  Rec r(s);
  const struct {
    const char* field;
    Variant in;
    TVarType outType;
    String outText;
  } cases[] = {
      {"S", Variant(String("héllo")), varString, "héllo"},  // cut to 5 characters of the ANSI code page
      {"ES", Variant(String("€ sign")), varString, "€ sign"},
      {"W", Variant(String("日本語")), varOleStr, "日本語"},
      {"EW", Variant(String("Grüße")), varOleStr, "Grüße"},
      {"I8", Variant(-5), varShortInt, "-5"},
      {"I16", Variant(String("-300")), varSmallint, "-300"},
      {"I32", Variant(2.6), varInteger, "3"},
      {"I64", Variant(Int64(1) << 40), varInt64, "1099511627776"},
      {"U8", Variant(200), varByte, "200"},
      {"U16", Variant(65535), varWord, "65535"},
      {"U32", Variant(Int64(4000000000LL)), varLongWord, "4000000000"},
      {"U64", Variant(UInt64(18446744073709551615ULL)), varUInt64, "18446744073709551615"},
      {"SG", Variant(0.5), varDouble, "0.5"},
      {"F", Variant(3.14159), varDouble, "3.14"},  // rounded to Scale 2
      {"CUR", Variant(String("2.5")), varDouble, "2.5"},
      {"BCD", Variant(12.34567), varCurrency, "12.3457"},
      {"FB", Variant(String("-0.125")), varFMTBcd, "-0.125"},
      {"BO", Variant(true), varBoolean, "True"},
      {"G", Variant(String("{00000000-0000-0000-0000-000000000001}")), varString,
       "{00000000-0000-0000-0000-000000000001}"},
      {"ME", Variant(String("memo text")), varString, "memo text"},
      {"WM", Variant(String("ünïcode")), varOleStr, "ünïcode"},
      {"V", Variant(String("inside")), varUString, "inside"},
  };
  for (const auto& c : cases) {
    TFieldDesc* f = s.F(c.field);
    s.PutFieldAsVariant(f, r.p(), c.in);
    EXPECT_FALSE(s.GetNull(f, r.p())) << c.field;
    Variant out;
    s.GetFieldAsVariant(f, r.p(), out);
    EXPECT_EQ(out.VType(), c.outType) << c.field;
    if (String(c.field) == "S")
      EXPECT_EQ(out.AsString(), "héllo");
    else
      EXPECT_EQ(out.AsString(), c.outText) << c.field;
    // Writing a Null variant sets the null flag, and reading then gives a Null variant.
    s.PutFieldAsVariant(f, r.p(), Null());
    EXPECT_TRUE(s.GetNull(f, r.p())) << c.field;
    s.GetFieldAsVariant(f, r.p(), out);
    EXPECT_TRUE(out.IsNull()) << c.field;
  }
}

// D keeps only the date, T keeps the time on day 0, and DT drops the 0.4 ms so the value equals
// when. The offset timestamp comes back equal in every part.
TEST(FieldVariants, DatesBytesAndBlobs) {
  TestStore& s = AllTypes();
  Rec r(s);
  const TDateTime when = EncodeDate(2020, 5, 6) + EncodeTime(14, 30, 0, 0);
  Variant out;
  s.PutFieldAsVariant(s.F("D"), r.p(), Variant::FromDate(when));
  s.GetFieldAsVariant(s.F("D"), r.p(), out);
  EXPECT_EQ(out.VType(), varDate);
  EXPECT_EQ(out.AsDateTime(), EncodeDate(2020, 5, 6));  // the date only
  s.PutFieldAsVariant(s.F("T"), r.p(), Variant::FromDate(when));
  s.GetFieldAsVariant(s.F("T"), r.p(), out);
  EXPECT_NEAR(out.AsDateTime(), EncodeTime(14, 30, 0, 0), 1e-9);  // day 0
  s.PutFieldAsVariant(s.F("DT"), r.p(), Variant::FromDate(when + 0.4 / MSecsPerDay));
  s.GetFieldAsVariant(s.F("DT"), r.p(), out);
  EXPECT_NEAR(out.AsDateTime(), when, 1e-10);  // rounded to the millisecond
  TSQLTimeStampOffset tso{2021, 1, 2, 3, 4, 5, 6, -5, -30};
  s.PutFieldAsVariant(s.F("TSO"), r.p(), Variant(tso));
  s.GetFieldAsVariant(s.F("TSO"), r.p(), out);
  EXPECT_EQ(out.AsSQLTimeStampOffset(), tso);

  s.PutFieldAsVariant(s.F("BY"), r.p(), Variant(TBytes{1, 2, 3, 4}));
  s.GetFieldAsVariant(s.F("BY"), r.p(), out);
  EXPECT_EQ(out.Bytes(), (TBytes{1, 2, 3, 4}));
  s.PutFieldAsVariant(s.F("VB"), r.p(), Variant(TBytes{9, 8, 7}));
  s.GetFieldAsVariant(s.F("VB"), r.p(), out);
  EXPECT_EQ(out.Bytes(), (TBytes{9, 8, 7}));
  s.PutFieldAsVariant(s.F("EVB"), r.p(), Variant(TBytes(70, 0x5A)));
  s.GetFieldAsVariant(s.F("EVB"), r.p(), out);
  EXPECT_EQ(out.Bytes(), TBytes(70, 0x5A));
  // Empty arrays have no data pointer to copy from (UBSan watches this).
  for (const char* name : {"VB", "EVB"}) {
    s.PutFieldAsVariant(s.F(name), r.p(), Variant(TBytes{}));
    s.GetFieldAsVariant(s.F(name), r.p(), out);
    EXPECT_TRUE(out.Bytes().empty()) << name;
  }
  // A dtBlob field reads as a byte array; that array is stored as its bytes.
  s.PutFieldAsVariant(s.F("BL"), r.p(), Variant(TBytes{0, 1, 2}));
  s.GetFieldAsVariant(s.F("BL"), r.p(), out);
  EXPECT_EQ(out.Bytes(), (TBytes{0, 1, 2}));
  // A string written to a blob is kept as its bytes, so it reads back as the byte array 'A', 'B'.
  s.PutFieldAsVariant(s.F("BL"), r.p(), Variant(String("AB")));
  s.GetFieldAsVariant(s.F("BL"), r.p(), out);
  EXPECT_EQ(out.Bytes(), (TBytes{'A', 'B'}));
}

// The writers' rules. U64 refuses an integer variant but parses a string. An I64 string fails
// above 32 bits, while an Int64 variant is accepted. A boolean takes the low 16 bits (65536
// becomes false). F is rounded to scale 2 unless the fourth argument is true. U32 given -1 wraps
// to 4294967295. BY needs exactly 4 bytes and VB at most 4.
TEST(FieldVariants, ConversionRulesOfTheWriters) {
  TestStore& s = AllTypes();
  Rec r(s);
  Variant out;
  const auto put = [&](const char* f, const Variant& v, bool db = false) {
    return MessageOf([&] { s.PutFieldAsVariant(s.F(f), r.p(), v, db); });
  };
  EXPECT_EQ(put("U64", Variant(5)), "EConvertError: Cannot convert type");
  EXPECT_EQ(put("U64", Variant(String("42"))), "no exception");
  s.GetFieldAsVariant(s.F("U64"), r.p(), out);
  EXPECT_EQ(out.AsUInt64(), 42u);
  EXPECT_NE(put("I64", Variant(String("5000000000"))), "no exception");  // parsed as 32-bit
  EXPECT_EQ(put("I64", Variant(Int64(5000000000LL))), "no exception");
  s.GetFieldAsVariant(s.F("I64"), r.p(), out);
  EXPECT_EQ(out.AsInt64(), 5000000000LL);
  put("BO", Variant(2));
  s.GetFieldAsVariant(s.F("BO"), r.p(), out);
  EXPECT_TRUE(out.AsBoolean());
  put("BO", Variant(65536));
  s.GetFieldAsVariant(s.F("BO"), r.p(), out);
  EXPECT_FALSE(out.AsBoolean());  // low 16 bits
  put("BO", Variant(String("true")));
  s.GetFieldAsVariant(s.F("BO"), r.p(), out);
  EXPECT_TRUE(out.AsBoolean());
  EXPECT_EQ(put("BO", Variant::FromDate(1)), "EConvertError: Cannot convert type");
  EXPECT_EQ(put("I32", Variant(true)), "EConvertError: Cannot convert type");
  put("F", Variant(1.005));
  s.GetFieldAsVariant(s.F("F"), r.p(), out);
  EXPECT_EQ(out.AsDouble(), SetScale(1.005, 2));
  put("F", Variant(1.005), true);
  s.GetFieldAsVariant(s.F("F"), r.p(), out);
  EXPECT_EQ(out.AsDouble(), 1.005);
  put("U32", Variant(-1));
  s.GetFieldAsVariant(s.F("U32"), r.p(), out);
  EXPECT_EQ(out.AsInt64(), 4294967295LL);
  EXPECT_THAT(put("BY", Variant(TBytes{1, 2, 3})), testing::AllOf(testing::StartsWith("EAssertionFailed"),
                                                                  testing::HasSubstr("Invalid data size")));
  EXPECT_EQ(put("VB", Variant(TBytes{1, 2, 3})), "no exception");
  EXPECT_THAT(put("VB", Variant(TBytes{1, 2, 3, 4, 5})), testing::HasSubstr("Invalid data size"));
  EXPECT_THAT(put("BY", Variant(String("abcd"))), testing::HasSubstr("Invalid VType"));
  EXPECT_EQ(put("EVB", Variant(TBytes(70000, 1))), "EConvertError: Cannot convert type");
  EXPECT_EQ(put("X", Variant(2.5)), "no exception");
  // X takes the write but fails on read with a type error.
  EXPECT_EQ(MessageOf([&] { s.GetFieldAsVariant(s.F("X"), r.p(), out); }), "EConvertError: Cannot convert type 17");
}

// ---- out-of-record values --------------------------------------------------------------------

TEST(ComplexFields, SharedHeapStringIsFreedByItsLastHolder) {
  TestStore s({{"ES", dtExtString, 10}});
  s.InitFields();
  Rec a(s), b(s, false);
  s.PutField(s.F("ES"), a.p(), "shared");
  std::memcpy(b.p(), a.p(), size_t(s.RecordSize()));
  s.AddRefComplexFields(b.p());
  void* buf;
  std::memcpy(&buf, a.bytes() + s.F("ES")->Offset(), sizeof buf);
  EXPECT_EQ(TStringHeap::RefCount(buf), RefNull + 1);
  s.FreeComplexField(b.p(), s.F("ES"));
  void* left;
  std::memcpy(&left, b.bytes() + s.F("ES")->Offset(), sizeof left);
  EXPECT_EQ(left, buf) << "not the last reference: the slot stays";
  EXPECT_EQ(TStringHeap::RefCount(buf), RefNull);
  s.FreeComplexField(a.p(), s.F("ES"));
  std::memcpy(&left, a.bytes() + s.F("ES")->Offset(), sizeof left);
  EXPECT_EQ(left, nullptr);
  s.FreeComplexField(a.p(), s.F("ES"));  // a nil slot: nothing
}

// EditRecord gives the edit buffer its own copies of the heap values, so the stored row stays the
// same until PostRecord. Round 0 posts: Stored shows "new", and EV, never edited, keeps {1,2}.
// Round 1 starts from those posted values and cancels. EW is never edited and still reads "alt" at
// the end.
TEST(ComplexFields, EditPostAndCancelLeaveNoSharingAndNoLeak) {
  TestStore s({{"ES", dtExtString, 10}, {"EW", dtExtWideString, 10}, {"EV", dtExtVarBytes, 10}, {"V", dtVariant},
               {"I", dtInt32}});
  s.InitFields();
  s.MakeStored();
  s.PutField(s.F("ES"), s.Stored, "old");
  s.PutField(s.F("EW"), s.Stored, u"alt");
  s.PutFieldAsVariant(s.F("EV"), s.Stored, Variant(TBytes{1, 2}));
  s.PutFieldAsVariant(s.F("V"), s.Stored, Variant(7));

  for (int round = 0; round < 2; ++round) {
    Rec edit(s, false);
    std::memcpy(edit.p(), s.Stored, size_t(s.RecordSize()));
    s.EditRecord(edit.p());
    edit.Own();
    char out[16];
    bool blank;
    s.PutField(s.F("ES"), edit.p(), "new");
    s.PutFieldAsVariant(s.F("V"), edit.p(), Variant(8));
    s.GetField(s.F("ES"), s.Stored, out, false, blank);
    EXPECT_STREQ(out, round == 0 ? "old" : "new") << "the stored row is untouched until posted";
    Variant v;
    s.GetFieldAsVariant(s.F("V"), s.Stored, v);
    EXPECT_EQ(v.AsInteger(), round == 0 ? 7 : 8);
    if (round == 0) {
      s.PostRecord(edit.p());
      s.GetField(s.F("ES"), s.Stored, out, false, blank);
      EXPECT_STREQ(out, "new");
      s.GetFieldAsVariant(s.F("EV"), s.Stored, v);
      EXPECT_EQ(v.Bytes(), (TBytes{1, 2}));
    } else {
      s.CancelRecord(edit.p());  // releases the edit buffer's values; the Rec then finds empty slots
    }
  }
  Variant v;
  s.GetFieldAsVariant(s.F("EW"), s.Stored, v);
  EXPECT_EQ(v.AsString(), "alt");
}

TEST(ComplexFields, AnExtValueWithoutItsBufferFailsAnAssertion) {
  // Marked not null, but no heap buffer behind the slot: reading it must
  // stop with the engine's assertion, never follow the nil pointer.
  TestStore s({{"ES", dtExtString, 10}, {"EW", dtExtWideString, 10}, {"EV", dtExtVarBytes, 10}});
  s.InitFields();
  Rec r(s);
  char out[64];
  bool blank;
  for (const char* name : {"ES", "EW", "EV"}) {
    s.SetNull(s.F(name), r.p(), false);
    const String msg = MessageOf([&] { s.GetField(s.F(name), r.p(), out, false, blank); });
    EXPECT_THAT(msg, testing::StartsWith("EAssertionFailed")) << name;
    // The assertion message names the source file that raised it.
    EXPECT_THAT(msg, testing::HasSubstr("MemDataFields.cpp")) << name;
  }
}

// A null blob field still gives its blob object, the same one GetObject returns. Writing to it
// clears the null flag, which lives in a byte at DataSize + FieldNo - 1. Setting the field null
// again empties the blob.
TEST(ComplexFields, NullBlobStillHandsOutItsObjectAndWritesUnNullIt) {
  TestStore s({{"BL", dtBlob}, {"WM", dtWideMemo}});
  s.InitFields();
  Rec r(s);
  TFieldDesc* f = s.F("BL");
  EXPECT_TRUE(s.GetNull(f, r.p()));
  TBlob* blob = nullptr;
  bool blank;
  s.GetField(f, r.p(), &blob, false, blank);
  EXPECT_TRUE(blank);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob, s.GetObject(f, r.p()));
  EXPECT_NE(dynamic_cast<TCompressedBlob*>(blob), nullptr);
  blob->Write(0, 3, "abc");
  EXPECT_FALSE(s.GetNull(f, r.p()));
  EXPECT_EQ(r.bytes()[s.DataSize() + f->FieldNo() - 1], 0);
  s.SetNull(f, r.p(), true);
  EXPECT_EQ(blob->GetSize(), 0u) << "setting a blob null empties it";
  EXPECT_TRUE(s.GetNull(f, r.p()));
  EXPECT_TRUE(static_cast<TBlob*>(s.GetObject(s.F("WM"), r.p()))->IsUnicode());

  TestStore plain({{"I", dtInt32}});
  plain.InitFields();
  Rec p(plain);
  // GetObject throws on a non-blob field, and on a record whose object slot was never set.
  EXPECT_EQ(MessageOf([&] { plain.GetObject(plain.F("I"), p.p()); }), "Exception: Field is not BLOB");
  Rec empty(s, false);
  EXPECT_THAT(MessageOf([&] { s.GetObject(f, empty.p()); }), testing::HasSubstr("Object for field BL (0) = nil"));
}

// The last argument of the size and I/O calls picks UTF-16 units. The 4-character text is 4
// characters or 8 UTF-16 bytes. In the memo, position 2 and count 4 are UTF-16 bytes, so they read
// the 2 characters "el". Size 14 gives 7 characters, TruncateBlob to 4 UTF-16 bytes leaves 2, and
// truncating to 0 makes the field null.
TEST(ComplexFields, BlobAccessTranslatesBetweenTextModes) {
  TestStore s({{"ME", dtMemo}, {"WM", dtWideMemo}});
  s.InitFields();
  Rec r(s);
  TFieldDesc* memo = s.F("ME");
  TFieldDesc* wide = s.F("WM");
  // 8-bit text into a UTF-16 blob and back.
  s.WriteBlob(wide, r.p(), 0, -1, "caf\xE9", false);
  EXPECT_FALSE(s.GetNull(wide, r.p()));
  EXPECT_EQ(s.GetBlobSize(wide, r.p(), false, false), 4u);
  EXPECT_EQ(s.GetBlobSize(wide, r.p(), false, true), 8u);
  char ansi[8] = {};
  EXPECT_EQ(s.ReadBlob(wide, r.p(), 1, 0, ansi, false, false), 3u);
  EXPECT_STREQ(ansi, "af\xE9");
  // UTF-16 reads of an 8-bit blob.
  s.WriteBlob(memo, r.p(), 0, 5, "Hello", false);
  WideChar w[8] = {};
  EXPECT_EQ(s.ReadBlob(memo, r.p(), 2, 4, w, false, true), 4u);
  EXPECT_EQ(WideString(w, 2), u"el");
  s.SetBlobSize(memo, r.p(), 14, false, true);  // 7 UTF-16 characters
  EXPECT_EQ(s.GetBlobSize(memo, r.p(), false, false), 7u);
  s.TruncateBlob(memo, r.p(), 4, true);
  EXPECT_EQ(s.GetBlobSize(memo, r.p(), false, false), 2u);
  s.TruncateBlob(memo, r.p(), 0, false);
  EXPECT_TRUE(s.GetNull(memo, r.p()));
  // The rollback copy: the value before the pending edit.
  TBlob* blob = s.GetBlob(wide, r.p());
  // Commit fixes the current text as the rollback value; a read with the rollback argument true
  // then returns it instead of the pending "new!".
  blob->Commit();
  s.WriteBlob(wide, r.p(), 0, -1, "new!", false);
  Variant before, now;
  s.GetFieldAsVariant(wide, r.p(), before, true);
  s.GetFieldAsVariant(wide, r.p(), now, false);
  EXPECT_EQ(before.AsString(), "café");
  EXPECT_EQ(now.AsString(), "new!");
  EXPECT_FALSE(blob->GetUseRollback());
}

// ---- structured types --------------------------------------------------------------------------

TEST(StructuredTypes, AttributePathsFindNestedAttributes) {
  // FindAttribute ignores case and leading blanks and follows dotted paths through object types.
  // Any index on an array attribute reaches its ELEMENT attribute, a bracket left open gives
  // nullptr, and the self-reference can be followed repeatedly.
  auto* person = new TObjectType;
  person->FName = "PERSON";
  auto* address = new TObjectType;
  address->FName = "ADDRESS_T";
  auto* phones = new TObjectType;
  phones->FName = "PHONES_T";
  phones->FDataType = dtArray;
  auto addAttr = [](TObjectType* owner, const char* name, Word dt, TObjectType* type = nullptr) {
    auto* a = new TAttribute;
    a->FName = name;
    a->FDataType = dt;
    a->FOwner = owner;
    a->SetObjectType(type);
    owner->FAttributes.Add(a);
    return a;
  };
  TAttribute* city = addAttr(address, "City", dtString);
  TAttribute* addr = addAttr(person, "ADDRESS", dtObject, address);
  TAttribute* name = addAttr(person, "NAME", dtString);
  TAttribute* element = addAttr(phones, "ELEMENT", dtObject, address);
  addAttr(person, "PHONES", dtArray, phones);
  addAttr(person, "SELF", dtObject, person);  // not counted: no cycle
  // The test drops its own references; the lookups below still reach both types through person's
  // attributes.
  address->Release();
  phones->Release();

  EXPECT_EQ(person->FindAttribute("address.city"), city);
  EXPECT_EQ(person->FindAttribute("  ADDRESS"), addr);
  EXPECT_EQ(person->FindAttribute("NAME"), name);
  EXPECT_EQ(person->FindAttribute("NAME.X"), nullptr);
  EXPECT_EQ(person->FindAttribute("PHONES[5]"), element);
  EXPECT_EQ(person->FindAttribute("PHONES[0]"), element);
  EXPECT_EQ(person->FindAttribute("PHONES[5].CITY"), city);
  EXPECT_EQ(person->FindAttribute("PHONES[5"), nullptr);
  EXPECT_EQ(person->FindAttribute("SELF.SELF.NAME"), name);
  EXPECT_EQ(person->FindAttribute("MISSING"), nullptr);
  EXPECT_EQ(MessageOf([&] { person->AttributeByName("Zip"); }), "Exception: Attribute Zip not found");
  EXPECT_EQ(person->AttributeCount(), 4);
  person->Release();  // the self-referencing type goes with its last reference (ASan checks)
}

TEST(StructuredTypes, AttributeFieldsRouteThroughTheOwningObject) {
  // Stub object: every attribute read returns Age as a native buffer, and writes copy 4 bytes into
  // it; both record the path they were given.
  class Person : public TDBObject {
   public:
    bool GetIsNull() const override { return false; }
    void GetAttributeValue(const String& Name, void*& AttrBuf, bool& IsBlank, bool& NativeBuffer) override {
      LastPath = Name;
      AttrBuf = &Age;
      IsBlank = false;
      NativeBuffer = true;
    }
    void SetAttributeValue(const String& Name, const void* ValuePtr) override {
      LastPath = Name;
      if (ValuePtr) std::memcpy(&Age, ValuePtr, 4);
    }
    bool GetAttrIsNull(const String&) override { return false; }
    Integer Age = 41;
    String LastPath;
  };
  class ObjStore : public TestStore {
   public:
    using TestStore::TestStore;
  };
  ObjStore s({{"PERSON", dtObject}});
  s.InitFields();
  // PHONES, an array, is nested under PERSON, and "[2]", an int, under PHONES. InitRecordSize runs
  // again after the fields are added by hand, and GetChildFieldInfo joins the names up to the root
  // into "PHONES[2]".
  auto* arr = s.CreateFieldDesc();
  arr->FName = "PHONES";
  arr->SetDataType(dtArray);
  arr->SetParentField(s.F("PERSON"));
  s.Fields().Add(arr);
  auto* age = s.CreateFieldDesc();
  age->FName = "[2]";
  age->SetDataType(dtInt32);
  age->FSize = 4;
  age->SetParentField(arr);
  s.Fields().Add(age);
  s.InitRecordSize();
  TFieldDesc* root;
  String path;
  s.GetChildFieldInfo(age, root, path);
  EXPECT_EQ(path, "PHONES[2]");
  EXPECT_EQ(root, s.F("PERSON"));

  // A zeroed record leaves the PERSON slot nil, so the attribute reads as null.
  std::vector<Byte> rec(size_t(s.RecordSize()), 0);
  Variant v;
  s.GetFieldAsVariant(age, rec.data(), v);
  EXPECT_TRUE(v.IsNull()) << "no object: the attribute is null";
  auto* obj = new Person;
  // Once the object's handle sits in the PERSON slot, reads and writes of "[2]" go through the
  // object's attribute methods with the joined path.
  void* handle = obj->GetGCHandle();
  std::memcpy(rec.data() + s.F("PERSON")->Offset(), &handle, sizeof handle);
  s.GetFieldAsVariant(age, rec.data(), v);
  EXPECT_EQ(v.AsInteger(), 41);
  s.PutFieldAsVariant(age, rec.data(), Variant(42));
  EXPECT_EQ(obj->Age, 42);
  EXPECT_EQ(obj->LastPath, "PHONES[2]");
  EXPECT_EQ(s.GetArrayFieldName(nullptr, 3), "[3]");
  obj->Release();
}

// Both rounds start from "old": the cancel round (false) runs first, and the post round (true)
// runs after it. Cancel brings back the stored text, while post keeps "new text" and leaves
// nothing to roll back.
TEST(ComplexFields, BlobEditsRollBackOnCancelAndStayOnPost) {
  TestStore s({{"ME", dtMemo}, {"I", dtInt32}});
  s.InitFields();
  s.MakeStored();
  TFieldDesc* memo = s.F("ME");
  s.PutFieldAsVariant(memo, s.Stored, Variant(String("old")));
  s.GetBlob(memo, s.Stored)->Commit();
  const auto content = [&](void* rec, bool fromRollback = false) {
    Variant v;
    s.GetFieldAsVariant(memo, rec, v, fromRollback);
    return v.AsString();
  };
  for (bool post : {false, true}) {
    // The edit buffer shares the blob object; blobs are not copied on edit.
    Rec edit(s, false);
    std::memcpy(edit.p(), s.Stored, size_t(s.RecordSize()));
    s.EditRecord(edit.p());
    EXPECT_EQ(s.GetBlob(memo, edit.p()), s.GetBlob(memo, s.Stored));
    // Truncating to 0 first makes the write replace the whole text rather than overlay its start.
    s.TruncateBlob(memo, edit.p(), 0);
    s.WriteBlob(memo, edit.p(), 0, -1, "new text");
    EXPECT_EQ(content(edit.p()), "new text");
    EXPECT_EQ(content(edit.p(), true), "old") << "the value before the pending edit";
    if (post) {
      s.PostRecord(edit.p());
      EXPECT_FALSE(s.GetBlob(memo, s.Stored)->CanRollback());
      EXPECT_EQ(content(s.Stored), "new text");
    } else {
      s.CancelRecord(edit.p());
      EXPECT_EQ(content(s.Stored), "old");
    }
  }
}
