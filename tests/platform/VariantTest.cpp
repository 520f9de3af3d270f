/*
 * Exercises the Variant value type from end to end: its type codes and 16-byte size, and
 * conversions to numbers, text, booleans and dates with their rounding and overflow rules. It also
 * covers the error classes and messages raised when a conversion is impossible, arrays, raw data
 * access, interface reference counting, the decimal and timestamp custom types, comparison, kind
 * predicates, and copy, move and assignment behaviour. Most tests are tables of cases whose
 * failure message names the variant type through VarTypeAsText. The last test uses an
 * allocation-counting window to check that an assignment reuses storage.
 */
#include "platform/Variant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/DateTime.h"
#include "tests/support/AllocCounter.h"

namespace varnoth {
namespace {

TEST(Variant, IsASmallValueWithThePlatformTypeCodes) {
  // The size is pinned at 16 bytes; a member that widens the value storage fails this check.
  EXPECT_EQ(16u, sizeof(Variant));
  // Array kinds combine 0x2000 with the element code: TBytes gives 0x2011 (the unsigned-byte code
  // 0x11), VarArrayOf gives 0x200C and an integer VarArrayCreate gives 0x2003. A narrow char
  // literal becomes 0x0102, not the AnsiString code 0x0100.
  const struct {
    Variant v;
    TVarType type;
  } cases[] = {
      {Variant(), 0x0000},
      {Null(), 0x0001},
      {Variant(short(1)), 0x0002},
      {Variant(1), 0x0003},
      {Variant(1.5f), 0x0004},
      {Variant(1.5), 0x0005},
      {Variant(Currency::FromRaw(1)), 0x0006},
      {Variant::FromDate(1.5), 0x0007},
      {Variant(WideString(u"x")), 0x0008},
      {Variant(true), 0x000B},
      {Variant((signed char)1), 0x0010},
      {Variant((unsigned char)1), 0x0011},
      {Variant((unsigned short)1), 0x0012},
      {Variant(1u), 0x0013},
      {Variant(Int64(1)), 0x0014},
      {Variant(UInt64(1)), 0x0015},
      {Variant(AnsiString("x")), 0x0100},
      {Variant("x"), 0x0102},
      {Variant(TBytes{1, 2}), 0x2011},
      {VarArrayOf({1, 2}), 0x200C},
      {VarArrayCreate({1, 3}, varInteger), 0x2003},
  };
  // VarTypeAsText names the expected code, so a failing row can be identified.
  for (const auto& c : cases) EXPECT_EQ(c.type, VarType(c.v)) << VarTypeAsText(c.type);
}

TEST(Variant, ConvertsToIntegersRoundingTiesToEvenAndCheckingRange) {
  // Currency values are raw counts of ten-thousandths: raw 25000 is 2.5 and rounds to 2, and raw
  // 35000 is 3.5 and rounds to 4, the same ties-to-even rule that doubles follow. True converts to
  // -1. Text may carry leading blanks, a fraction that is rounded (" 12.7" gives 13) or a $ hex
  // prefix ("$1F" gives 31). The BCD -2.5 gives -3, whereas the double -2.5 gives -2.
  const struct {
    Variant v;
    Integer value;
  } cases[] = {
      {Variant(), 0},
      {Variant(short(-7)), -7},
      {Variant(2.5), 2},  // ties to even
      {Variant(3.5), 4},
      {Variant(-2.5), -2},
      {Variant(Currency::FromRaw(25000)), 2},
      {Variant(Currency::FromRaw(35000)), 4},
      {Variant(true), -1},
      {Variant("42"), 42},
      {Variant(" 12.7"), 13},
      {Variant("$1F"), 31},
      {Variant(AnsiString("-5")), -5},
      {Variant(UInt64(7)), 7},
      {VarFMTBcdCreate(StrToBcd("-2.5")), -3},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, c.v.AsInteger()) << VarTypeAsText(VarType(c.v));
}

// Runs f and requires it to raise an EVariantError whose runtime class name and message both
// match. A call that raises nothing is recorded as a failure; an exception of another class is not
// caught here and escapes the test.
void ExpectMessage(const std::function<void()>& f, const char* cls, const String& message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (const EVariantError& e) {
    EXPECT_STREQ(cls, e.ClassName());
    EXPECT_EQ(message, e.Message());
  }
}

// Type-cast errors arise when the source kind or text cannot become the target at all. Overflow
// errors arise when a value converts but lies outside the target's range: 3000000000 is above the
// 32-bit limit, -1 is below UInt64's zero, and 1e20 as Currency needs 1e24 ten-thousandths, which
// exceeds Int64. An impossible date in text is a cast error, not an overflow.
TEST(Variant, ImpossibleConversionsRaiseTheVariantErrors) {
  ExpectMessage([] { (void)Null().AsInteger(); }, "EVariantTypeCastError",
                "Could not convert variant of type (Null) into type (Integer)");
  ExpectMessage([] { (void)Variant("abc").AsInteger(); }, "EVariantTypeCastError",
                "Could not convert variant of type (UnicodeString) into type (Integer)");
  ExpectMessage([] { (void)Variant(Int64(3000000000)).AsInteger(); }, "EVariantOverflowError",
                "Overflow while converting variant of type (Int64) into type (Integer)");
  ExpectMessage([] { (void)Variant(1e300).AsInt64(); }, "EVariantOverflowError",
                "Overflow while converting variant of type (Double) into type (Int64)");
  ExpectMessage([] { (void)Variant(TBytes{1}).AsString(); }, "EVariantTypeCastError",
                "Could not convert variant of type (Array Byte) into type (UnicodeString)");
  ExpectMessage([] { (void)Null().AsString(); }, "EVariantTypeCastError",
                "Could not convert variant of type (Null) into type (UnicodeString)");
  ExpectMessage([] { (void)Variant("x").AsDouble(); }, "EVariantTypeCastError",
                "Could not convert variant of type (UnicodeString) into type (Double)");
  ExpectMessage([] { (void)Variant("maybe").AsBoolean(); }, "EVariantTypeCastError",
                "Could not convert variant of type (UnicodeString) into type (Boolean)");
  ExpectMessage([] { (void)Variant(-1).AsUInt64(); }, "EVariantOverflowError",
                "Overflow while converting variant of type (Integer) into type (UInt64)");
  ExpectMessage([] { (void)Variant(UInt64(UINT64_MAX)).AsInt64(); }, "EVariantOverflowError",
                "Overflow while converting variant of type (UInt64) into type (Int64)");
  ExpectMessage([] { (void)Variant(1e20).AsCurrency(); }, "EVariantOverflowError",
                "Overflow while converting variant of type (Double) into type (Currency)");
  ExpectMessage([] { (void)Variant("2024-99-99").AsDateTime(); }, "EVariantTypeCastError",
                "Could not convert variant of type (UnicodeString) into type (Date)");
}

TEST(Variant, ConvertsToTextDoublesBooleansAndDates) {
  // Empty gives empty text. The single 0.1f shows its binary rounding error once printed with
  // double precision. Raw currency 15000 prints as 1.5, and a date whose time part is zero prints
  // without a time.
  const struct {
    Variant v;
    const char* text;
  } texts[] = {
      {Variant(), ""},
      {Variant(42), "42"},
      {Variant(UInt64(UINT64_MAX)), "18446744073709551615"},
      {Variant(1.5), "1.5"},
      {Variant(0.1f), "0.100000001490116"},
      {Variant(true), "True"},
      {Variant(false), "False"},
      {Variant(Currency::FromRaw(15000)), "1.5"},
      {Variant::FromDate(EncodeDate(2024, 3, 5)), "2024-03-05"},
      {Variant::FromDate(EncodeDate(2024, 3, 5) + 0.5), "2024-03-05 12:00:00"},
      {Variant(AnsiString("caf\xE9")), "caf\xC3\xA9"},  // the ANSI code page 1252 decoded
      {Variant(WideString(u"\u00e9t\u00e9")), "\xC3\xA9t\xC3\xA9"},
      {VarFMTBcdCreate(StrToBcd("12.50")), "12.5"},
  };
  for (const auto& c : texts) EXPECT_EQ(c.text, c.v.AsString()) << VarTypeAsText(VarType(c.v));
  // VarToStr maps Null to empty text, where AsString raises; VarToStrDef substitutes the given
  // default instead.
  EXPECT_EQ("", VarToStr(Null()));
  EXPECT_EQ("-", VarToStrDef(Null(), "-"));
  EXPECT_EQ(u"\u00e9", VarToWideStr(Variant("\xC3\xA9")));
  EXPECT_EQ(u"", VarToWideStr(Null()));
  // AsAnsiString turns the two UTF-8 bytes back into a single byte.
  EXPECT_EQ(AnsiString("\xE9"), Variant("\xC3\xA9").AsAnsiString());

  EXPECT_EQ(1.5, Variant("1.5").AsDouble());
  EXPECT_EQ(-1, Variant(true).AsDouble());
  EXPECT_EQ(1.2345, Variant(Currency::FromRaw(12345)).AsDouble());
  // Currency keeps four decimals, so 1.23456 rounds to raw 12346.
  EXPECT_EQ(12346, Variant("1.23456").AsCurrency().Raw());
  EXPECT_EQ(UINT64_MAX, Variant("18446744073709551615").AsUInt64());
  // Text becomes a boolean through the words True and False in any letter case, or through its
  // numeric value, where any non-zero number such as 2.5 is true.
  const struct {
    Variant v;
    bool value;
  } bools[] = {{Variant("True"), true}, {Variant("false"), false}, {Variant("0"), false},
               {Variant("2.5"), true},  {Variant(0.0), false},     {Variant(7), true}};
  for (const auto& c : bools) EXPECT_EQ(c.value, c.v.AsBoolean()) << c.v.AsString();
  EXPECT_EQ(EncodeDate(2024, 3, 5), Variant("2024-03-05").AsDateTime());
  // A double is taken as a date unchanged, day count and fraction alike.
  EXPECT_EQ(2.5, Variant(2.5).AsDateTime());
}

// VarAsType returns a value of exactly the requested code and converts by the same rules, and with
// the same errors, as the As accessors. Null survives only when varNull is requested, and varEmpty
// discards any value.
TEST(Variant, VarAsTypeConvertsAndKeepsNullAndEmpty) {
  const Variant s = VarAsType(Variant(42), varOleStr);
  EXPECT_EQ(varOleStr, VarType(s));
  EXPECT_EQ("42", s.AsString());
  const Variant i = VarAsType(Variant("42"), varSmallint);
  EXPECT_EQ(varSmallint, VarType(i));
  EXPECT_EQ(42, i.AsInteger());
  EXPECT_EQ(varDate, VarType(VarAsType(Variant("2024-03-05"), varDate)));
  EXPECT_EQ(varString, VarType(VarAsType(Variant(1), varString)));
  // varByte and varWord have unsigned ranges: 300 exceeds a byte's 255, and -1 lies below a word's
  // zero; 1e39 exceeds the single-precision maximum.
  EXPECT_THROW(VarAsType(Variant(300), varByte), EVariantOverflowError);
  EXPECT_THROW(VarAsType(Variant(-1), varWord), EVariantOverflowError);
  EXPECT_THROW(VarAsType(Null(), varInteger), EVariantTypeCastError);
  EXPECT_THROW(VarAsType(Variant(1e39), varSingle), EVariantOverflowError);
  EXPECT_TRUE(VarIsNull(VarAsType(Null(), varNull)));
  EXPECT_TRUE(VarIsEmpty(VarAsType(Variant(5), varEmpty)));
  // varFMTBcd is a custom code, yet VarAsType still reaches it from text.
  EXPECT_EQ(varFMTBcd, VarType(VarAsType(Variant("1.5"), varFMTBcd)));
  EXPECT_EQ("1.5", BcdToStr(VarToBcd(Variant("1.5"))));
}

TEST(Variant, ArraysHaveBoundsTypedElementsAndValueCopies) {
  // Bounds are given as a low, high pair, so this makes integer elements at indices 1 to 3, each
  // starting as a varInteger zero.
  Variant a = VarArrayCreate({1, 3}, varInteger);
  EXPECT_EQ(1, VarArrayDimCount(a));
  EXPECT_EQ(1, VarArrayLowBound(a, 1));
  EXPECT_EQ(3, VarArrayHighBound(a, 1));
  EXPECT_EQ(varInteger, VarType(a.GetElement(1)));
  EXPECT_EQ(0, a.GetElement(3).AsInteger());
  a.PutElement(2, Variant("7"));  // converted to the element type
  EXPECT_EQ(varInteger, VarType(a.GetElement(2)));
  EXPECT_EQ(7, a.GetElement(2).AsInteger());
  EXPECT_THROW(a.GetElement(0), EVariantBadIndexError);
  EXPECT_THROW(a.GetElement(4), EVariantBadIndexError);
  // An element conversion that fails raises instead of storing anything.
  EXPECT_THROW(a.PutElement(1, Variant("x")), EVariantTypeCastError);
  EXPECT_THROW(a[1], EVariantInvalidOpError);  // only arrays of variants hand out elements

  // VarArrayOf makes a zero-based array of variants, so three values give bounds 0 to 2, and
  // operator[] hands out its elements for reading and writing.
  Variant v = VarArrayOf({1, "a", Null()});
  EXPECT_EQ(0, v.LowBound());
  EXPECT_EQ(2, v.HighBound());
  EXPECT_EQ("a", v[1].AsString());
  EXPECT_TRUE(VarIsNull(v[2]));
  // Copying a variant array copies its elements, so writing through copy[1] leaves v untouched.
  Variant copy = v;
  copy[1] = Variant("b");
  EXPECT_EQ("a", v[1].AsString());
  EXPECT_EQ("b", copy[1].AsString());

  // A byte array is a zero-based varByte array whose Data points at its contiguous bytes;
  // PutElement checks the 0..255 range before writing.
  Variant bytes(TBytes{1, 2, 3});
  EXPECT_EQ(2, bytes.HighBound());
  EXPECT_EQ(varByte, VarType(bytes.GetElement(1)));
  EXPECT_EQ(2, bytes.GetElement(1).AsInteger());
  bytes.PutElement(0, Variant(255));
  EXPECT_THROW(bytes.PutElement(0, Variant(256)), EVariantOverflowError);
  EXPECT_EQ(255, static_cast<const Byte*>(bytes.Data())[0]);
  EXPECT_EQ((TBytes{255, 2, 3}), bytes.Bytes());
  // Bounds 0 to 3 give four zero bytes.
  const Variant made = VarArrayCreate({0, 3}, varByte);
  EXPECT_EQ(TBytes(4), made.Bytes());
  EXPECT_EQ(0, VarArrayDimCount(Variant(1)));
  EXPECT_THROW(Variant(1).LowBound(), EVariantInvalidOpError);
  // A high bound two below the low bound is refused, while high = low - 1 makes an empty array. A
  // second pair of bounds is refused as an invalid operation.
  EXPECT_THROW(VarArrayCreate({5, 3}, varVariant), EVariantError);
  EXPECT_THROW(VarArrayCreate({0, 1, 0, 1}, varVariant), EVariantInvalidOpError);
  EXPECT_EQ(0, VarArrayCreate({0, -1}, varVariant).ElementCount());
  // Reading an element of a new text array gives empty text.
  EXPECT_EQ("", VarArrayCreate({0, 0}, varOleStr).GetElement(0).AsString());
}

TEST(Variant, ValueBytesLieInPlaceLittleEndian) {
  // Data points at the value in place: the integer 1 lies low byte first, true is stored as all
  // ones (first byte 0xFF), and a date is the raw 8-byte double.
  const Variant i(1);
  const Byte* p = static_cast<const Byte*>(i.Data());
  EXPECT_EQ(1, p[0]);
  EXPECT_EQ(0, p[1] | p[2] | p[3]);
  EXPECT_EQ(0xFF, *static_cast<const Byte*>(Variant(true).Data()));
  double d;
  std::memcpy(&d, Variant::FromDate(2.5).Data(), 8);
  EXPECT_EQ(2.5, d);
  // Text exposes its NUL-terminated character data, while Empty and Null have no value bytes and
  // return nullptr.
  EXPECT_STREQ("ab", static_cast<const char*>(Variant("ab").Data()));
  EXPECT_EQ(nullptr, Variant().Data());
  EXPECT_EQ(nullptr, Null().Data());
}

// Reports its destruction through the caller's flag, so a test can see when the last reference
// drops.
class Counted : public TInterfacedObject {
 public:
  explicit Counted(bool& destroyed) : FDestroyed(destroyed) {}
  ~Counted() override { FDestroyed = true; }

 private:
  bool& FDestroyed;
};

// Each Variant holding the interface adds one reference, whether made by copy construction or by
// assignment. Releasing them brings the count back down, and the object is destroyed only with the
// last reference.
TEST(Variant, InterfaceReferencesAreCountedAndPointersAreNotOwned) {
  bool destroyed = false;
  auto* obj = new Counted(destroyed);
  {
    Variant a(static_cast<IInterface*>(obj));
    EXPECT_EQ(varUnknown, VarType(a));
    // Construction from new leaves no reference of its own, so the variant's reference is the only
    // one.
    EXPECT_EQ(1, obj->RefCount());
    {
      Variant b = a;
      Variant c;
      c = b;
      EXPECT_EQ(3, obj->RefCount());
      EXPECT_EQ(obj, c.AsInterface());
      EXPECT_TRUE(a == c);
    }
    EXPECT_EQ(1, obj->RefCount());
    EXPECT_FALSE(destroyed);
    EXPECT_THROW(a.AsInteger(), EVariantTypeCastError);
  }
  EXPECT_TRUE(destroyed);
  static_assert(std::is_constructible_v<Variant, Counted*>);
  static_assert(!std::is_constructible_v<Variant, int*>, "a stray pointer must not become a Boolean");
  // A null interface makes a clear value rather than a varUnknown that holds nothing.
  EXPECT_TRUE(VarIsClear(Variant(static_cast<IInterface*>(nullptr))));

  int x = 5;
  // ByRef stores the address with element code 0, giving 0x4000 (by-reference Empty). The int is
  // neither owned nor converted, so AsInteger fails while AsPointer returns the address.
  const Variant r = Variant::ByRef(0, &x);
  EXPECT_EQ(0x4000, VarType(r));
  EXPECT_EQ(&x, r.AsPointer());
  EXPECT_THROW(r.AsInteger(), EVariantTypeCastError);
  EXPECT_TRUE(r == Variant(r));
  EXPECT_EQ("ByRef Empty", VarTypeAsText(VarType(r)));
}

TEST(Variant, DecimalAndTimestampCustomTypes) {
  // The custom type codes come from function calls, not constants. "12.50" converts to the double
  // 12.5 and to raw currency 125000, that is 12.5 times 10000.
  const Variant b = VarFMTBcdCreate(StrToBcd("12.50"));
  EXPECT_EQ(VarFMTBcd(), VarType(b));
  EXPECT_EQ(12.5, b.AsDouble());
  EXPECT_EQ(125000, b.AsCurrency().Raw());
  EXPECT_EQ(0, BcdCompare(StrToBcd("12.5"), VarToBcd(b)));

  // The fields left unset must read as zero for the expected 10:00:00 text and for the round-trip
  // equality to hold.
  TSQLTimeStamp ts;
  ts.Year = 2020;
  ts.Month = 5;
  ts.Day = 17;
  ts.Hour = 10;
  const Variant t = VarSQLTimeStampCreate(ts);
  EXPECT_EQ(VarSQLTimeStamp(), VarType(t));
  EXPECT_EQ(EncodeDate(2020, 5, 17) + EncodeTime(10, 0, 0, 0), t.AsDateTime());
  EXPECT_EQ("2020-05-17 10:00:00", t.AsString());
  EXPECT_EQ(ts, VarToSQLTimeStamp(Variant::FromDate(t.AsDateTime())));

  // The offset keeps its hour and minute apart, so -5 with 30 prints as -05:30. Converting back to
  // a plain timestamp drops the offset and leaves the local fields unchanged.
  TSQLTimeStampOffset o = SQLTimeStampToSQLTimeStampOffset(ts);
  o.TimeZoneHour = -5;
  o.TimeZoneMinute = 30;
  const Variant ov = VarSQLTimeStampOffsetCreate(o);
  EXPECT_EQ(VarSQLTimeStampOffset(), VarType(ov));
  EXPECT_EQ("2020-05-17 10:00:00 -05:30", ov.AsString());
  EXPECT_EQ(o, VarToSQLTimeStampOffset(ov));
  EXPECT_EQ(ts, VarToSQLTimeStamp(ov));
  EXPECT_THROW(VarToSQLTimeStampOffset(Null()), EVariantTypeCastError);
}

TEST(Variant, ComparisonConvertsTextAndKeepsNullApart) {
  // Mixed kinds meet by converting the text to the other operand's kind, so "10" is greater than
  // 9. Null equals only Null and is otherwise vrNotEqual, never less or greater, while Empty
  // equals both 0 and empty text. Decimals compare by value regardless of trailing zeros, and byte
  // and variant arrays with the same contents compare equal.
  const struct {
    Variant a, b;
    TVariantRelationship r;
  } cases[] = {
      {Variant(1), Variant(1.0), vrEqual},
      {Variant(1), Variant(2), vrLessThan},
      {Variant(Int64(INT64_MAX)), Variant(UInt64(UINT64_MAX)), vrLessThan},  // exact, not through doubles
      {Variant(UInt64(UINT64_MAX)), Variant(UInt64(UINT64_MAX - 1)), vrGreaterThan},
      {Variant("a"), Variant("b"), vrLessThan},
      {Variant("a"), Variant("B"), vrLessThan},  // collation order, not byte order
      {Variant("abc"), Variant(WideString(u"abc")), vrEqual},
      {Variant("10"), Variant(9), vrGreaterThan},  // the text becomes a number
      {Null(), Null(), vrEqual},
      {Null(), Variant(1), vrNotEqual},
      {Variant(""), Null(), vrNotEqual},
      {Variant(), Variant(0), vrEqual},
      {Variant(), Variant(""), vrEqual},
      {Variant(Currency::FromRaw(15000)), Variant(1.5), vrEqual},
      {Variant::FromDate(1.0), Variant::FromDate(2.0), vrLessThan},
      {Variant("2024-03-05"), Variant::FromDate(EncodeDate(2024, 3, 5)), vrEqual},
      {VarFMTBcdCreate(StrToBcd("1.50")), VarFMTBcdCreate(StrToBcd("1.5")), vrEqual},
      {Variant(TBytes{1, 2}), Variant(TBytes{1, 2}), vrEqual},
      {Variant(TBytes{1, 2}), Variant(TBytes{1, 3}), vrNotEqual},
      {VarArrayOf({1, "x"}), VarArrayOf({1, "x"}), vrEqual},
      {Variant(true), Variant("True"), vrEqual},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.r, VarCompareValue(c.a, c.b)) << c.a.AsString() << " vs " << c.b.AsString();
  }
  // The ordering operators answer false in both directions for Null, and text that cannot become a
  // number raises when compared with a number.
  EXPECT_FALSE(Null() < Variant(1));
  EXPECT_FALSE(Null() > Variant(1));
  EXPECT_TRUE(Null() != Variant(1));
  EXPECT_TRUE(Variant(1) <= Variant(1));
  EXPECT_THROW(VarCompareValue(Variant("abc"), Variant(1)), EVariantTypeCastError);
}

// Booleans count as numeric and ordinal, while dates and numeric text do not. Currency counts as a
// float, byte arrays are arrays but not text, and Null is not clear.
TEST(Variant, KindPredicates) {
  EXPECT_TRUE(VarIsNumeric(Variant(true)));
  EXPECT_TRUE(VarIsNumeric(Variant(1.5f)));
  EXPECT_FALSE(VarIsNumeric(Variant::FromDate(1)));
  EXPECT_FALSE(VarIsNumeric(Variant("1")));
  EXPECT_TRUE(VarIsOrdinal(Variant(UInt64(1))));
  EXPECT_FALSE(VarIsOrdinal(Variant(1.0)));
  EXPECT_TRUE(VarIsFloat(Variant(Currency())));
  EXPECT_TRUE(VarIsStr(Variant(AnsiString("a"))));
  EXPECT_TRUE(VarIsStr(Variant(WideString(u"a"))));
  EXPECT_FALSE(VarIsStr(Variant(TBytes{})));
  EXPECT_TRUE(VarIsArray(Variant(TBytes{})));
  EXPECT_TRUE(VarIsClear(Variant()));
  EXPECT_FALSE(VarIsClear(Null()));
  EXPECT_TRUE(VarIsType(Variant(1), varInteger));
}

TEST(Variant, MovesAndSelfAssignmentLeaveValidValues) {
  Variant a("text");
  Variant b(std::move(a));
  EXPECT_TRUE(VarIsEmpty(a));  // NOLINT(bugprone-use-after-move): moved-from is Empty by contract
  EXPECT_EQ("text", b.AsString());
  // Assigning b to itself through an alias must keep its text.
  const Variant& self = b;
  b = self;
  EXPECT_EQ("text", b.AsString());
  a = std::move(b);
  EXPECT_EQ("text", a.AsString());
  a = Variant(TBytes{9});
  // Replacing a byte array with a variant array that contains one checks that nested arrays
  // survive the assignment.
  a = VarArrayOf({Variant(TBytes{1}), Variant("x")});
  EXPECT_EQ((TBytes{1}), a[0].Bytes());
  a.Clear();
  EXPECT_TRUE(VarIsEmpty(a));
}

// An assignment over a value of the same kind reuses the target's room: the
// copy must still stand alone, and take the source's kind.
TEST(Variant, AssignedCopiesStandAloneWhateverTheyReplace) {
  // At 100 characters, the long text needs more room than the short one.
  const String longText(100, 'l');
  struct Case {
    const char* Title;
    Variant Target, Source;
  } cases[] = {
      {"text over text", Variant(String("old")), Variant(String("new"))},
      {"long text over short", Variant(String("s")), Variant(longText)},
      {"short text over long", Variant(longText), Variant(String("s"))},
      {"ANSI text over ANSI text", Variant(AnsiString("old")), Variant(AnsiString("new"))},
      {"ANSI text over text", Variant(String("old")), Variant(AnsiString("new"))},
      {"text over a number", Variant(7), Variant(String("new"))},
      {"a number over text", Variant(String("old")), Variant(7)},
  };
  // Each case assigns and then overwrites the source, so a target that still shared the source's
  // storage would show the changed text.
  for (Case& k : cases) {
    SCOPED_TRACE(k.Title);
    const Variant expected = k.Source;
    k.Target = k.Source;
    k.Source = Variant(String("changed after"));
    EXPECT_EQ(k.Target.VType(), expected.VType());
    EXPECT_EQ(VarToStr(k.Target), VarToStr(expected));
  }
  Variant target(String("room for a text of this length"));
  const Variant source(String("a text rewritten in place"));
  // The window opens after both values exist, so it counts only the assignment's allocations; the
  // 25-character source fits in the room of the 30-character target.
  test::TAllocWindow window;
  target = source;
  EXPECT_EQ(window.Allocs(), 0);
}

}  // namespace
}  // namespace varnoth
