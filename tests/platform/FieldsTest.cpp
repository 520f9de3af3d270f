/*
 * Exercises the field classes of the dataset layer on a vector-backed test dataset. The tests
 * cover text parsing and its error messages, the table from field type to class and data size, and
 * Variant values kept across a post to the record store. They also cover integer and float ranges,
 * the native storage of dates and BCD, validation and change events, assignment, object
 * sub-fields, and the notices sent when field definitions change. Most tests build a one-column
 * dataset with OneField and turn thrown errors into messages with ErrorOf, so expected texts are
 * compared exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "platform/DB.h"
#include "platform/DateTime.h"
#include "tests/platform/DataSetFixture.h"

namespace varnoth {
namespace {

using testing::TVectorDataSet;

// Runs f and returns the message of any Exception it throws, or the marker "<no error>" when it
// returns normally. Tests compare against that marker to require some error without pinning its
// text. An exception not derived from Exception passes through.
String ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<no error>";
}

// One column of the given type in an open dataset with one inserted record.
struct OneField {
  TVectorDataSet ds;
  TField* f;
  // Append leaves the dataset in insert state with a blank record, so setters on f write to a
  // pending record without a separate Edit. f points at a field of ds and is only usable while ds
  // lives.
  OneField(TFieldType type, int size) {
    ds.FieldDefs().Add("F", type, size);
    ds.Open();
    ds.Append();
    f = ds.FieldByName("F");
  }
};

// Every text setter: blank text clears, padded text parses, bad text is
// refused with the message of its type (some quote the text as given, some
// as trimmed).
TEST(Fields, TextSettersClearOnBlankAndRefuseBadText) {
  // Each case gives a text that must parse despite surrounding blanks, how AsString then shows it,
  // a text that must fail, and the exact message expected for that failure.
  const struct {
    TFieldType type;
    int size;
    const char* good;
    const char* shown;
    const char* bad;
    const char* error;
  } cases[] = {
      {ftInteger, 0, " 12 ", "12", " 12x ", "' 12x ' is not a valid integer value"},
      {ftFloat, 0, " 2.5 ", "2.5", " 2,5 ", "'2,5' is not a valid floating point value"},
      {ftBoolean, 0, " yes ", "True", " maybe ", "' maybe ' is not a valid boolean value for field 'F'"},
      {ftBCD, 4, " 1.25 ", "1.25", " 1.2.5 ", "' 1.2.5 ' is not a valid BCD value"},
      {ftFMTBcd, 6, " 1.25 ", "1.25", " x1 ", "' x1 ' is not a valid BCD value"},
      {ftDate, 0, " 2024-02-29 ", "2024-02-29", " 2023-02-29 ", "' 2023-02-29 ' is not a valid date and time"},
      {ftTime, 0, " 10:20:30 ", "10:20:30", " 25:00 ", "' 25:00 ' is not a valid date and time"},
      {ftDateTime, 0, " 2024-02-29 10:20:30 ", "2024-02-29 10:20:30", " noon ",
       "' noon ' is not a valid date and time"},
      {ftTimeStamp, 0, "2024-02-29 10:20:30", "2024-02-29 10:20:30", " noon ", "Could not parse SQL TimeStamp string"},
  };
  for (const auto& c : cases) {
    // One loop covers every type, so the trace labels any failure with the type being checked.
    SCOPED_TRACE(FieldTypeName(c.type));
    OneField o(c.type, c.size);
    o.f->SetAsString(c.good);
    EXPECT_EQ(o.f->AsString(), c.shown);
    EXPECT_EQ(ErrorOf([&] { o.f->SetAsString(c.bad); }), c.error);
    EXPECT_EQ(o.f->AsString(), c.shown);  // a refused text leaves the value alone
    // The blank text includes a tab, so it is trimmed as whitespace, not just spaces, before the
    // field is cleared.
    o.f->SetAsString(" \t ");
    EXPECT_TRUE(o.f->IsNull());
  }
}

TEST(Fields, DefaultClassAndDataSizeTable) {
  struct Case {
    TFieldType type;
    int size;
    const char* cls;
    int dataSize;
  };
  // Expected data sizes follow the stored layout. A string takes Size plus a terminator (10 gives
  // 11). A wide string takes twice Size plus one (10 gives 22). Var bytes take Size plus a
  // two-byte length (5 gives 7). BCD and FMTBcd take 34 whatever the size, boolean takes 2, and
  // the blob, memo, graphic, ADT and array types take 0.
  const Case cases[] = {
      {ftString, 10, "TStringField", 11},       {ftFixedChar, 3, "TStringField", 4},
      {ftWideString, 10, "TWideStringField", 22}, {ftGuid, 38, "TGuidField", 39},
      {ftShortint, 0, "TShortintField", 1},     {ftByte, 0, "TByteField", 1},
      {ftSmallint, 0, "TSmallintField", 2},     {ftWord, 0, "TWordField", 2},
      {ftInteger, 0, "TIntegerField", 4},       {ftAutoInc, 0, "TAutoIncField", 4},
      {ftLongWord, 0, "TLongWordField", 4},     {ftLargeint, 0, "TLargeintField", 8},
      {ftBoolean, 0, "TBooleanField", 2},       {ftFloat, 0, "TFloatField", 8},
      {ftCurrency, 0, "TCurrencyField", 8},     {ftExtended, 0, "TExtendedField", 8},
      {ftSingle, 0, "TSingleField", 4},         {ftBCD, 4, "TBCDField", 34},
      {ftFMTBcd, 6, "TFMTBCDField", 34},        {ftDate, 0, "TDateField", 4},
      {ftTime, 0, "TTimeField", 4},             {ftDateTime, 0, "TDateTimeField", 8},
      {ftTimeStamp, 0, "TSQLTimeStampField", 16}, {ftTimeStampOffset, 0, "TSQLTimeStampOffsetField", 20},
      {ftBytes, 5, "TBytesField", 5},           {ftVarBytes, 5, "TVarBytesField", 7},
      {ftVariant, 0, "TVariantField", static_cast<int>(sizeof(Variant))},
      {ftBlob, 0, "TBlobField", 0},             {ftMemo, 0, "TMemoField", 0},
      {ftWideMemo, 0, "TWideMemoField", 0},     {ftGraphic, 0, "TGraphicField", 0},
      {ftADT, 0, "TADTField", 0},               {ftArray, 0, "TArrayField", 0},
  };
  for (const Case& c : cases) {
    const TFieldClassInfo* info = FieldClassInfo(c.type);
    ASSERT_NE(info, nullptr) << FieldTypeName(c.type);
    EXPECT_STREQ(info->ClassName, c.cls);
    EXPECT_EQ(FieldDataSize(c.type, c.size), c.dataSize) << FieldTypeName(c.type);
    TVectorDataSet ds;
    ds.FieldDefs().Add("F", c.type, c.size);
    // The size and type are checked twice: once in the static table, and once on a field built
    // from the definition with no owner.
    TField* f = ds.FieldDefs()[0]->CreateField(nullptr);
    EXPECT_EQ(f->DataType(), c.type);
    EXPECT_EQ(f->DataSize(), c.dataSize) << FieldTypeName(c.type);
    EXPECT_EQ(f->LifeCycle(), lcAutomatic);
  }
  // Types with no entry in the class table also cannot get a field from a definition, so
  // CreateField must throw.
  for (TFieldType t : {ftReference, ftDataSet, ftCursor, ftUnknown, ftOraBlob}) {
    EXPECT_EQ(FieldClassInfo(t), nullptr);
    TVectorDataSet ds;
    ds.FieldDefs().Add("F", t);
    EXPECT_NE(ErrorOf([&] { ds.FieldDefs()[0]->CreateField(nullptr); }), "<no error>");
  }
  EXPECT_EQ(FieldDataSize(ftDATimeStampOffset, 0), 0);  // the library's own class defines it
  // A number outside the enumeration gets the name "Unknown" instead of failing.
  EXPECT_STREQ(FieldTypeName(TFieldType(77)), "Unknown");
}

// Every scalar class: a value goes in as a Variant and comes back out the same.
TEST(Fields, VariantRoundTripPerClass) {
  TSQLTimeStamp ts{2024, 2, 29, 13, 45, 30, 0};
  TSQLTimeStampOffset tso{2024, 2, 29, 13, 45, 30, 0, 2, 30};
  struct Case {
    TFieldType type;
    int size;
    Variant in;
    String text;  // AsString afterwards
  };
  // The integer inputs sit at the limits of their types (-128, 255, -32768, 65535, the lowest
  // 32-bit value, the highest unsigned 32-bit value and the highest 64-bit value), so any
  // narrowing on the way in or out would change them. The FMTBcd value carries more digits than a
  // double holds. An empty text skips the AsString check, as for the timestamp.
  const Case cases[] = {
      {ftString, 10, Variant("abc"), "abc"},
      {ftWideString, 10, Variant(WideString(u"\u00e9t\u00e9")), "\u00e9t\u00e9"},
      {ftShortint, 0, Variant(-128), "-128"},
      {ftByte, 0, Variant(255), "255"},
      {ftSmallint, 0, Variant(-32768), "-32768"},
      {ftWord, 0, Variant(65535), "65535"},
      {ftInteger, 0, Variant(-2147483647 - 1), "-2147483648"},
      {ftLongWord, 0, Variant(4294967295u), "4294967295"},
      {ftLargeint, 0, Variant(9223372036854775807LL), "9223372036854775807"},
      {ftBoolean, 0, Variant(true), "True"},
      {ftFloat, 0, Variant(2.5), "2.5"},
      {ftSingle, 0, Variant(0.5f), "0.5"},
      {ftBCD, 4, Variant(Currency::FromRaw(123456)), "12.3456"},
      {ftFMTBcd, 2, Variant(StrToBcd("-1234567890123456789.25")), "-1234567890123456789.25"},
      {ftTimeStamp, 0, Variant(ts), ""},
      {ftBytes, 3, Variant(TBytes{1, 2, 3}), "\x01\x02\x03"},
      {ftVarBytes, 4, Variant(TBytes{9, 8}), "\x09\x08"},
  };
  for (const Case& c : cases) {
    OneField o(c.type, c.size);
    // A freshly appended record starts Null, both through IsNull and as a Variant.
    EXPECT_TRUE(o.f->IsNull());
    EXPECT_TRUE(o.f->Value().IsNull()) << FieldTypeName(c.type);
    o.f->SetValue(c.in);
    EXPECT_FALSE(o.f->IsNull());
    EXPECT_TRUE(VarSameValue(o.f->Value(), c.in)) << FieldTypeName(c.type) << ": " << VarToStr(o.f->Value());
    if (!c.text.empty()) {
      EXPECT_EQ(o.f->AsString(), c.text) << FieldTypeName(c.type);
    }
    o.ds.Post();  // and it survives the trip through the record store
    EXPECT_TRUE(VarSameValue(o.ds.FieldByName("F")->Value(), c.in)) << FieldTypeName(c.type);
    // Clearing during an edit of the posted record makes the field Null; Cancel then drops that
    // edit.
    o.ds.Edit();
    o.ds.FieldByName("F")->Clear();
    EXPECT_TRUE(o.ds.FieldByName("F")->IsNull());
    o.ds.Cancel();
  }
  // The offset timestamp is checked outside the table, through its own typed setter and getter.
  OneField o(ftTimeStampOffset, 0);
  o.f->SetAsSQLTimeStampOffset(tso);
  EXPECT_EQ(o.f->AsSQLTimeStampOffset(), tso);
}

TEST(Fields, TextReadAsOtherTypes) {
  OneField s(ftString, 30);
  // Empty text reads as zero in every type.
  s.f->SetAsString("");
  EXPECT_EQ(s.f->AsInteger(), 0);
  EXPECT_EQ(s.f->AsLargeInt(), 0);
  EXPECT_EQ(s.f->AsFloat(), 0.0);
  EXPECT_FALSE(s.f->AsBoolean());
  EXPECT_EQ(s.f->AsDateTime(), 0.0);
  s.f->SetAsString("12");
  EXPECT_EQ(s.f->AsInteger(), 12);
  EXPECT_EQ(s.f->AsLargeInt(), 12);
  EXPECT_EQ(s.f->AsFloat(), 12.0);
  s.f->SetAsString("True");
  EXPECT_TRUE(s.f->AsBoolean());
  s.f->SetAsString("2024-02-29");
  // A date read from text equals the day number EncodeDate gives, with no time part.
  EXPECT_EQ(s.f->AsDateTime(), EncodeDate(2024, 2, 29));
  // Text another type cannot read is refused by that type's parser.
  s.f->SetAsString("x1");
  EXPECT_EQ(ErrorOf([&] { s.f->AsInteger(); }), "'x1' is not a valid integer value");
  EXPECT_EQ(ErrorOf([&] { s.f->AsFloat(); }), "'x1' is not a valid floating point value");
  // Unlike the boolean field's own setter, this parse error names no field.
  EXPECT_EQ(ErrorOf([&] { s.f->AsBoolean(); }), "'x1' is not a valid boolean value");
}

TEST(Fields, TextIsCutToSizeAndTerminated) {
  OneField s(ftString, 5);
  s.f->SetAsString("abcdefghij");
  EXPECT_EQ(s.f->AsString(), "abcde");
  // Six bytes hold Size 5 plus the terminator, which equals the field's DataSize; GetData would
  // refuse a smaller buffer.
  char raw[6];
  ASSERT_TRUE(s.f->GetData(raw, sizeof raw));
  EXPECT_EQ(raw[5], '\0');
  s.f->SetAsString("xy");  // a shorter value leaves no tail of the longer one
  EXPECT_EQ(s.f->AsString(), "xy");

  OneField w(ftWideString, 3);
  w.f->SetAsWideString(u"abcdef");
  // Wide text is cut to Size characters too, so Size 3 keeps "abc".
  EXPECT_EQ(w.f->AsWideString(), u"abc");

  // A record whose text has no terminator within Size still reads bounded.
  OneField r(ftString, 4);
  r.f->SetAsString("abcd");
  r.ds.Post();
  // Overwrites the stored text of the posted record, terminator included, with five 'z' bytes.
  // Refresh then makes the field read the altered record.
  std::memset(r.ds.RawValue(0, 1), 'z', 5);
  r.ds.Refresh();
  // The read stops at Size, so it gives four characters although no terminator follows them.
  EXPECT_EQ(r.ds.FieldByName("F")->AsString(), "zzzz");

  // A long text round trip beyond the stack buffer.
  OneField big(ftString, 1000);
  const String text(1500, 'q');
  big.f->SetAsString(text);
  // 1500 characters into a Size 1000 field keep the first 1000.
  EXPECT_EQ(big.f->AsString(), text.substr(0, 1000));
}

TEST(Fields, IntegerRangesAndConversionErrors) {
  struct Case {
    TFieldType type;
    Int64 bad;
  };
  // Each bad value lies just outside its type's range. That is 128 for shortint, -1 for byte and
  // longword, 40000 for smallint, 65536 for word and 2^31 for integer. SetAsLargeInt sends the
  // value through the 64-bit path.
  for (const Case& c : {Case{ftShortint, 128}, Case{ftByte, -1}, Case{ftSmallint, 40000}, Case{ftWord, 65536},
                        Case{ftInteger, 1LL << 31}, Case{ftLongWord, -1}}) {
    OneField o(c.type, 0);
    o.f->SetAsInteger(7);
    EXPECT_NE(ErrorOf([&] { o.f->SetAsLargeInt(c.bad); }), "<no error>") << FieldTypeName(c.type);
    EXPECT_EQ(o.f->AsInteger(), 7);  // the failed write left the value alone
  }
  OneField o(ftSmallint, 0);
  EXPECT_EQ(ErrorOf([&] { o.f->SetAsInteger(40000); }),
            "40000 is not a valid value for field 'F'. The allowed range is -32768 to 32767");
  EXPECT_EQ(ErrorOf([&] { o.f->SetAsString("12x"); }), "'12x' is not a valid integer value");
  // A Variant array is not a single value and cannot be written to an integer field.
  EXPECT_NE(ErrorOf([&] { o.f->SetValue(VarArrayOf({Variant(1), Variant(2)})); }), "<no error>");
  o.f->SetAsString("  ");
  EXPECT_TRUE(o.f->IsNull());
  o.f->SetAsFloat(2.6);
  // 2.6 rounds to 3 instead of being cut to 2.
  EXPECT_EQ(o.f->AsInteger(), 3);
  // A smallint field hands out its value as a varSmallint Variant.
  EXPECT_EQ(o.f->Value().VType(), varSmallint);
  // The smallint field is used through TIntegerField. Its MinValue and MaxValue, once set, take
  // the place of the type's own limits in the range check and its message.
  auto* i = static_cast<TIntegerField*>(o.f);
  i->SetMinValue(1);
  i->SetMaxValue(10);
  EXPECT_EQ(ErrorOf([&] { o.f->SetAsInteger(11); }),
            "11 is not a valid value for field 'F'. The allowed range is 1 to 10");
  // An integer field has no bytes accessor, and the message names the type that was asked for.
  EXPECT_EQ(ErrorOf([&] { o.f->SetAsBytes({1}); }), "Cannot access field 'F' as type Bytes");

  OneField b(ftBoolean, 0);
  EXPECT_EQ(ErrorOf([&] { b.f->SetAsString("maybe"); }), "'maybe' is not a valid boolean value for field 'F'");
  b.f->SetAsString("yes");
  EXPECT_TRUE(b.f->AsBoolean());
  std::int16_t raw = 0;
  b.f->GetData(&raw, sizeof raw);
  // True is stored as the 16-bit value -1, which fits the boolean's DataSize of 2.
  EXPECT_EQ(raw, -1);
}

// A set range bounds every write, whatever accessor it comes through; no
// range (both ends 0) bounds nothing.
TEST(Fields, FloatRangeBoundsEveryWrite) {
  struct Case {
    TFieldType type;
    std::function<void(TField*)> write;
    bool refused;
  };
  // The range is -99.99 to 99.99. Both ends pass, and -99.995, just past the low end, fails.
  // Writes through text, integer, Variant and Currency are checked against the same range, and NaN
  // is refused as well.
  const Case cases[] = {
      {ftFloat, [](TField* f) { f->SetAsFloat(99.99); }, false},
      {ftFloat, [](TField* f) { f->SetAsFloat(-99.99); }, false},
      {ftFloat, [](TField* f) { f->SetAsFloat(100.0); }, true},
      {ftFloat, [](TField* f) { f->SetAsFloat(-99.995); }, true},
      {ftFloat, [](TField* f) { f->SetAsString("250"); }, true},
      {ftFloat, [](TField* f) { f->SetAsInteger(-1000); }, true},
      {ftFloat, [](TField* f) { f->SetValue(Variant(1e300)); }, true},
      {ftFloat, [](TField* f) { f->SetAsCurrency(Currency::FromInt64(100)); }, true},
      {ftFloat, [](TField* f) { f->SetAsFloat(std::nan("")); }, true},
      {ftSingle, [](TField* f) { f->SetAsFloat(99.5); }, false},
      {ftSingle, [](TField* f) { f->SetAsFloat(150); }, true},
      {ftCurrency, [](TField* f) { f->SetAsFloat(-120); }, true},
  };
  for (const Case& c : cases) {
    OneField o(c.type, 0);
    // Single and currency fields are cast to TFloatField here and use its range setters.
    auto* field = static_cast<TFloatField*>(o.f);
    field->SetMinValue(-99.99);
    field->SetMaxValue(99.99);
    // A known starting value of 1.5 lets each refused case prove that nothing was written.
    field->SetAsFloat(1.5);
    const String error = ErrorOf([&] { c.write(o.f); });
    SCOPED_TRACE(String(FieldTypeName(c.type)) + ": " + error);
    if (c.refused) {
      EXPECT_NE(error, "<no error>");
      EXPECT_DOUBLE_EQ(o.f->AsFloat(), 1.5);  // the refused value was not written
    } else {
      EXPECT_EQ(error, "<no error>");
    }
  }

  OneField o(ftFloat, 0);
  auto* field = static_cast<TFloatField*>(o.f);
  // A new field has both ends at 0, which means no range.
  EXPECT_EQ(field->MinValue(), 0);
  EXPECT_EQ(field->MaxValue(), 0);
  o.f->SetAsFloat(-1e300);  // no range
  EXPECT_DOUBLE_EQ(o.f->AsFloat(), -1e300);
  field->SetMinValue(0.5);
  field->SetMaxValue(2.5);
  EXPECT_EQ(ErrorOf([&] { o.f->SetAsFloat(3.25); }),
            "3.25 is not a valid value for field 'F'. The allowed range is 0.5 to 2.5");
  o.f->Clear();  // Null is no value to bound
  EXPECT_TRUE(o.f->IsNull());

  // Without a range a single still refuses what no float can hold; infinities pass.
  OneField single(ftSingle, 0);
  single.f->SetAsFloat(2.5);
  // 1e39 is above the largest finite single (about 3.4e38), and -1e300 is far below the lowest.
  for (double beyond : {1e39, -1e300}) {
    EXPECT_NE(ErrorOf([&] { single.f->SetAsFloat(beyond); }), "<no error>") << beyond;
    EXPECT_DOUBLE_EQ(single.f->AsFloat(), 2.5);
  }
  single.f->SetAsFloat(std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isinf(single.f->AsFloat()));
}

TEST(Fields, DatesAreStoredInNativeForm) {
  // 2023-07-14 at 10:20:30.400.
  const TDateTime when = EncodeDate(2023, 7, 14) + EncodeTime(10, 20, 30, 400);
  OneField d(ftDate, 0), t(ftTime, 0), dt(ftDateTime, 0);
  d.f->SetAsDateTime(when);
  t.f->SetAsDateTime(when);
  dt.f->SetAsDateTime(when);
  std::int32_t days = 0, ms = 0;
  double msecs = 0;
  d.f->GetData(&days, 4);
  t.f->GetData(&ms, 4);
  dt.f->GetData(&msecs, 8);
  // A date is stored as its TDateTime day number plus DateDelta. A time is stored as milliseconds
  // since midnight, here (620*60+30)*1000+400 = 37230400. A datetime is stored as a double: that
  // shifted day times MSecsPerDay, plus the same milliseconds.
  const auto day = static_cast<std::int32_t>(EncodeDate(2023, 7, 14)) + DateDelta;
  EXPECT_EQ(days, day);
  EXPECT_EQ(ms, ((10 * 60 + 20) * 60 + 30) * 1000 + 400);
  EXPECT_DOUBLE_EQ(msecs, double(day) * MSecsPerDay + ms);
  EXPECT_DOUBLE_EQ(d.f->AsDateTime(), EncodeDate(2023, 7, 14));
  // Times and datetimes come back through a millisecond conversion, so a near match within 1e-9 is
  // checked.
  EXPECT_NEAR(t.f->AsDateTime(), EncodeTime(10, 20, 30, 400), 1e-9);
  EXPECT_NEAR(dt.f->AsDateTime(), when, 1e-9);
  EXPECT_EQ(dt.f->Value().VType(), varDate);
  EXPECT_NE(ErrorOf([&] { dt.f->SetAsString("not a date"); }), "<no error>");
  // NaN is refused as a datetime value.
  EXPECT_NE(ErrorOf([&] { dt.f->SetAsFloat(std::nan("")); }), "<no error>");
}

TEST(Fields, BcdKeepsCurrencyAndConvertsToNative) {
  OneField o(ftBCD, 2);
  o.f->SetAsCurrency(Currency::FromRaw(-987654321));  // -98765.4321
  TBcd native{};
  ASSERT_TRUE(o.f->GetData(&native, sizeof native));  // the record holds a TBcd at the field's scale
  // Size 2 keeps two decimals, so the stored value is -98765.43, and AsCurrency reads it back as
  // raw -987654300.
  EXPECT_EQ(BcdToStr(native), "-98765.43");
  EXPECT_EQ(o.f->AsCurrency(), Currency::FromRaw(-987654300));
  // AsLargeInt drops the fraction, giving -98765.
  EXPECT_EQ(o.f->AsLargeInt(), -98765);
  EXPECT_EQ(o.f->Value().VType(), varCurrency);
  o.f->SetAsString("12.5");
  EXPECT_DOUBLE_EQ(o.f->AsFloat(), 12.5);
  EXPECT_NE(ErrorOf([&] { o.f->SetAsFloat(1e300); }), "<no error>");
  // Size 40 is refused for a BCD field.
  EXPECT_NE(ErrorOf([&] { o.f->SetSize(40); }), "<no error>");
}

TEST(Fields, VarBytesNeverTrustTheStoredLength) {
  OneField o(ftVarBytes, 4);
  // Six bytes into a Size 4 field keep the first four.
  o.f->SetAsBytes({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(o.f->AsBytes(), (TBytes{1, 2, 3, 4}));
  o.ds.Post();
  const std::uint16_t huge = 60000;
  // Writes 60000 into the two-byte length at the start of the stored value; the read that follows
  // is still bounded by Size 4.
  std::memcpy(o.ds.RawValue(0, 1), &huge, 2);
  EXPECT_EQ(o.ds.FieldByName("F")->AsBytes(), (TBytes{1, 2, 3, 4}));
}

TEST(Fields, ValidateSeesThePendingValueAndCanRefuseIt) {
  OneField o(ftInteger, 0);
  o.f->SetAsInteger(1);
  Integer seen = 0;
  o.f->OnValidate = [&](TField* f) {
    // ValidateBuffer holds the value being written before it reaches the record, so the handler
    // sees 5 while the field still holds 1.
    std::memcpy(&seen, f->ValidateBuffer(), sizeof seen);
    // Throwing from OnValidate refuses the write: the old value stays and OnChange does not fire.
    if (seen < 0) throw EDatabaseError("negative");
  };
  int changes = 0;
  o.f->OnChange = [&](TField*) { ++changes; };
  o.f->SetAsInteger(5);
  EXPECT_EQ(seen, 5);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(ErrorOf([&] { o.f->SetAsInteger(-3); }), "negative");
  EXPECT_EQ(o.f->AsInteger(), 5);
  EXPECT_EQ(changes, 1);  // no change event for a refused value
}

TEST(Fields, AssignAndAccessors) {
  OneField a(ftString, 10), b(ftInteger, 0);
  b.f->SetAsInteger(42);
  // Assign copies across types, so the integer 42 becomes the text "42", which still reads back as
  // an integer.
  a.f->Assign(b.f);
  EXPECT_EQ(a.f->AsString(), "42");
  EXPECT_EQ(a.f->AsInteger(), 42);
  b.f->Clear();
  // A Null source, and also no source at all, leave the target Null.
  a.f->Assign(b.f);
  EXPECT_TRUE(a.f->IsNull());
  a.f->Assign(nullptr);
  EXPECT_TRUE(a.f->IsNull());
  EXPECT_EQ(a.f->FullName(), "F");
  EXPECT_EQ(a.f->Index(), 0);
  EXPECT_TRUE(a.f->CanModify());
  // With the dataset read-only, the field reports that it cannot be modified.
  a.ds.SetReadOnlyDataSet(true);
  EXPECT_FALSE(a.f->CanModify());
  EXPECT_NE(ErrorOf([&] { a.f->SetSize(3); }), "<no error>");  // not while open
  char small[4];
  EXPECT_NE(ErrorOf([&] { a.f->GetData(small, sizeof small); }), "<no error>");  // DataSize is 11
  // SetData with a 2-byte buffer is refused for the 4-byte integer field.
  EXPECT_NE(ErrorOf([&] { b.f->SetData(small, 2); }), "<no error>");
  // Assigning one dataset to another is refused.
  EXPECT_NE(ErrorOf([&] { a.ds.AssignTo(&b.ds); }), "<no error>");
}

TEST(Fields, ObjectFieldsGroupSubFields) {
  TVectorDataSet ds;
  TFieldDef* addr = ds.FieldDefs().Add("ADDR", ftADT);
  addr->ChildDefs().Add("CITY", ftString, 20);
  addr->ChildDefs().Add("ZIP", ftString, 5);
  // CreateField on an ADT definition builds the fields of its ChildDefs as sub-fields.
  auto* obj = dynamic_cast<TADTField*>(addr->CreateField(nullptr));
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->FieldCount(), 2);
  // Sub-fields are named parent.child and belong to the parent's dataset.
  EXPECT_EQ(obj->Fields()[1]->FullName(), "ADDR.ZIP");
  EXPECT_EQ(obj->Fields()[1]->DataSet(), &ds);
  EXPECT_EQ(ds.FindField("ADDR.CITY"), obj->Fields()[0]);
  // Only the full dotted name finds a sub-field through the dataset.
  EXPECT_EQ(ds.FindField("CITY"), nullptr);
  delete obj->Fields()[0];  // a freed sub-field leaves its parent
  EXPECT_EQ(obj->FieldCount(), 1);
}

// Counts the definition notices a dataset receives.
struct NoticedDataSet : testing::TVectorDataSet {
  int Notices = 0;
  TObject* LastSender = nullptr;
  // Overrides the dataset's hook for definition changes to count its calls and keep the last
  // sender.
  void DefChanged(TObject* Sender) override {
    ++Notices;
    LastSender = Sender;
  }
};

TEST(FieldDefs, EveryChangeNotifiesTheDataSetOnceOutsideUpdates) {
  NoticedDataSet ds;
  TFieldDefs& defs = ds.FieldDefs();
  struct Step {
    const char* what;
    std::function<void()> change;
    int notices;
  };
  TFieldDef* a = nullptr;
  // Each step makes one change and states how many notices it must send. Adding an empty
  // definition and then naming it gives 2, because each of those steps notifies. Setting the same
  // value again, or setting the field number, gives 0.
  const Step steps[] = {
      {"add", [&] { a = defs.Add("A", ftString, 10); }, 1},
      {"add an empty definition", [&] { defs.AddFieldDef()->SetName("B"); }, 2},
      {"size", [&] { a->SetSize(20); }, 1},
      {"the same size", [&] { a->SetSize(20); }, 0},
      {"name", [&] { a->SetName("A2"); }, 1},
      {"type", [&] { a->SetDataType(ftWideString); }, 1},
      {"precision", [&] { a->SetPrecision(3); }, 1},
      {"required", [&] { a->SetRequired(true); }, 1},
      {"required again", [&] { a->SetRequired(true); }, 0},
      {"attributes", [&] { a->SetAttributes(a->Attributes() | faFixed); }, 1},
      {"field number", [&] { a->SetFieldNo(7); }, 0},
      {"child definition", [&] { a->ChildDefs().Add("C", ftInteger); }, 1},
      {"child's size", [&] { a->ChildDefs()[0]->SetSize(4); }, 1},
      {"delete", [&] { defs.Delete(1); }, 1},
      {"bulk, nested",
       [&] {
         // Changes between BeginUpdate and EndUpdate, nested pairs included, are held back, and
         // only the outer EndUpdate sends the single notice.
         defs.BeginUpdate();
         defs.Add("D", ftInteger);
         defs.BeginUpdate();
         a->SetSize(5);
         a->ChildDefs().Add("E", ftInteger);
         defs.EndUpdate();
         defs.Delete(0);
         defs.EndUpdate();
       },
       1},
      {"clear", [&] { defs.Clear(); }, 1},
  };
  for (const Step& s : steps) {
    ds.Notices = 0;
    s.change();
    EXPECT_EQ(ds.Notices, s.notices) << s.what;
  }
  // The last notice came from the definitions collection itself.
  EXPECT_EQ(ds.LastSender, &defs);
  // Updated() is false once every update bracket is closed.
  EXPECT_FALSE(defs.Updated());

  // Definitions of no dataset notify nobody.
  TFieldDefs loose(nullptr);
  // Definitions with no dataset have nowhere to send a notice, and changing them must not fail.
  loose.Add("X", ftInteger)->SetSize(3);
}

TEST(Fields, BlobFieldsNeedTheDataSetsStream) {
  OneField o(ftMemo, 0);
  EXPECT_TRUE(o.f->IsBlob());
  // Although IsBlob is true, writing text to the memo field in this dataset is refused with a
  // not-a-blob message.
  EXPECT_EQ(ErrorOf([&] { o.f->SetAsString("x"); }), "Field 'F' is not a blob field");
}

}  // namespace
}  // namespace varnoth
