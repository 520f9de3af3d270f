/*
 * Tests TDAParamValue. For a parameter given a value count, it is the per-element view of the
 * array; at index 0 of a single parameter, it forwards to the parameter itself. kSetters lists
 * each typed setter with the field type it gives an untyped array and the variant kind stored; the
 * tables below find setters by name. The tests cover which setters a typed array accepts, getter
 * conversions, null defaults and the LongWord range. They also cover how blob elements own one
 * reference and are released on replace, type change, resize and clear, and that integer elements
 * allocate nothing.
 */
#include <gtest/gtest.h>

#include <functional>

#include "components/DBAccess.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "tests/components/ParamsFixture.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth {
namespace {

using test::RaisedMessage;
using test::TCountedBlob;
using test::TDestroyCounts;

// The exact message raised when a value does not fit the array's type.
const String kDifferentType = "The parameter has different data type";

// A parameter of Type holding a DML array of Count elements.
TDAParam* NewArray(TDAParams& Params, TFieldType Type, int Count = 3) {
  TDAParam* p = Params.CreateParam(Type, "A", ptInput);
  p->SetValueCount(Count);
  return p;
}

// One typed setter: a name for lookup, the call, the field type it sets on an untyped array, and
// the variant type it stores.
struct TSetter {
  const char* name;
  std::function<void(TDAParamValue&)> set;
  TFieldType type;
  TVarType stored;
};

// Single is stored as varDouble, and Date, Time and DateTime are all stored as varDate. The
// generic String setter gives ftWideString and varOleStr, while AnsiString gives ftString and
// varString.
const TSetter kSetters[] = {
    {"SmallInt", [](TDAParamValue& v) { v.SetAsSmallInt(-2); }, ftSmallint, varInteger},
    {"Integer", [](TDAParamValue& v) { v.SetAsInteger(2); }, ftInteger, varInteger},
    {"Word", [](TDAParamValue& v) { v.SetAsWord(7); }, ftWord, varInteger},
    {"ShortInt", [](TDAParamValue& v) { v.SetAsShortInt(-1); }, ftShortint, varInteger},
    {"Byte", [](TDAParamValue& v) { v.SetAsByte(200); }, ftByte, varInteger},
    {"LargeInt", [](TDAParamValue& v) { v.SetAsLargeInt(1LL << 40); }, ftLargeint, varInt64},
    {"LongWord", [](TDAParamValue& v) { v.SetAsLongWord(4000000000u); }, ftLongWord, varLongWord},
    {"BCD", [](TDAParamValue& v) { v.SetAsBCD(Currency::FromRaw(25000)); }, ftBCD, varCurrency},
    {"FMTBCD", [](TDAParamValue& v) { v.SetAsFMTBCD(StrToBcd("1.25")); }, ftFMTBcd, varFMTBcd},
    {"SQLTimeStamp", [](TDAParamValue& v) { v.SetAsSQLTimeStamp(DateTimeToSQLTimeStamp(45000.5)); }, ftTimeStamp,
     varSQLTimeStamp},
    {"SQLTimeStampOffset",
     [](TDAParamValue& v) { v.SetAsSQLTimeStampOffset(DateTimeToSQLTimeStampOffset(45000.5, 2, 0)); },
     ftTimeStampOffset, varSQLTimeStampOffset},
    {"Boolean", [](TDAParamValue& v) { v.SetAsBoolean(true); }, ftBoolean, varBoolean},
    {"Currency", [](TDAParamValue& v) { v.SetAsCurrency(Currency::FromRaw(10000)); }, ftCurrency, varCurrency},
    {"Date", [](TDAParamValue& v) { v.SetAsDate(45000); }, ftDate, varDate},
    {"Time", [](TDAParamValue& v) { v.SetAsTime(0.5); }, ftTime, varDate},
    {"DateTime", [](TDAParamValue& v) { v.SetAsDateTime(45000.5); }, ftDateTime, varDate},
    {"Single", [](TDAParamValue& v) { v.SetAsSingle(0.5); }, ftSingle, varDouble},
    {"Float", [](TDAParamValue& v) { v.SetAsFloat(0.25); }, ftFloat, varDouble},
    {"String", [](TDAParamValue& v) { v.SetAsString("s"); }, ftWideString, varOleStr},
    {"AnsiString", [](TDAParamValue& v) { v.SetAsAnsiString(AnsiString("a")); }, ftString, varString},
    {"WideString", [](TDAParamValue& v) { v.SetAsWideString(u"w"); }, ftWideString, varOleStr},
    {"Bytes", [](TDAParamValue& v) { v.SetAsBytes({1, 2}); }, ftBytes, varArray | varByte},
};

// Setting element 1 of a three-element untyped array fixes the DataType of the whole parameter and
// leaves element 2 null.
TEST(DAParamValue, SettersOnAnUnknownArraySetTheTypeAndTheElementKind) {
  for (const TSetter& s : kSetters) {
    SCOPED_TRACE(s.name);
    TDAParams params;
    TDAParam* p = NewArray(params, ftUnknown);
    s.set(*p->Values(1));
    EXPECT_EQ(p->DataType(), s.type);
    EXPECT_EQ(VarType(*p->GetParamValuePtr(1)), s.stored);
    EXPECT_FALSE(p->Values(1)->IsNull());
    EXPECT_TRUE(p->Values(2)->IsNull());
  }
}

// Wider or matching kinds are accepted: Integer into Largeint, SmallInt into Integer, Single into
// Float, any date kind into another, and Bytes into VarBytes or Blob. Narrowing is refused:
// LargeInt into Integer, Float into Single. So is mixing text kinds or Currency with BCD. A
// refused set leaves DataType unchanged.
TEST(DAParamValue, SettersAcceptOnlyTheirTypesAndTheListedOnes) {
  struct Case {
    TFieldType arrayType;
    const char* setter;
    bool accepted;
  };
  const Case cases[] = {
      {ftInteger, "LargeInt", false}, {ftLargeint, "Integer", true},   {ftSmallint, "Integer", false},
      {ftWord, "Integer", false},     {ftShortint, "Integer", false},  {ftByte, "Integer", false},
      {ftLongWord, "Integer", true},  {ftLongWord, "LargeInt", true},  {ftLargeint, "LongWord", true},
      {ftInteger, "SmallInt", true},  {ftByte, "ShortInt", true},      {ftShortint, "Byte", true},
      {ftInteger, "Float", false},    {ftFloat, "Single", true},      {ftSingle, "Float", false},
      {ftDate, "DateTime", true},     {ftTime, "Date", true},          {ftDateTime, "Time", true},
      {ftString, "WideString", false}, {ftWideString, "AnsiString", false}, {ftString, "String", true},
      {ftVarBytes, "Bytes", true},    {ftBlob, "Bytes", true},         {ftInteger, "Bytes", false},
      {ftCurrency, "BCD", false},     {ftBCD, "Currency", false},      {ftBoolean, "Integer", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(String(FieldTypeName(c.arrayType)) + " <- " + c.setter);
    const TSetter* setter = nullptr;
    // A linear search by name; the ASSERT below catches a misspelt setter name.
    for (const TSetter& s : kSetters)
      if (String(s.name) == c.setter) setter = &s;
    ASSERT_NE(setter, nullptr);
    TDAParams params;
    TDAParam* p = NewArray(params, c.arrayType);
    const String raised = RaisedMessage([&] { setter->set(*p->Values(1)); });
    EXPECT_EQ(raised, c.accepted ? "" : kDifferentType);
    // Only the text setter moves a text array to its own wide type.
    EXPECT_EQ(p->DataType(), String(c.setter) == "String" ? ftWideString : c.arrayType);
  }
  // An integer written into a large-integer array stays a 32-bit integer.
  TDAParams params;
  TDAParam* p = NewArray(params, ftLargeint);
  p->Values(1)->SetAsInteger(5);
  EXPECT_EQ(VarType(*p->GetParamValuePtr(1)), varInteger);
}

// Integer 42 reads as every numeric kind and as text. Currency's raw value is 42 × 10000 = 420000.
// Reading -1 as LongWord raises an overflow.
TEST(DAParamValue, GettersConvertTheElement) {
  TDAParams params;
  TDAParam* p = NewArray(params, ftInteger);
  p->Values(1)->SetAsInteger(42);
  TDAParamValue& v = *p->Values(1);
  EXPECT_EQ(v.GetAsLargeInt(), 42);
  EXPECT_EQ(v.GetAsFloat(), 42.0);
  EXPECT_EQ(v.GetAsSmallInt(), 42);
  EXPECT_EQ(v.GetAsString(), "42");
  EXPECT_EQ(v.GetAsAnsiString(), AnsiString("42"));
  EXPECT_EQ(v.GetAsLongWord(), 42u);
  EXPECT_EQ(v.GetAsCurrency().Raw(), 420000);
  EXPECT_TRUE(v.GetAsBoolean());
  p->Values(2)->SetAsInteger(-1);
  EXPECT_THROW(p->Values(2)->GetAsLongWord(), EVariantOverflowError);
}

// A null element reads as zero, false, empty text, an empty variant, or NullSQLTimeStamp.
TEST(DAParamValue, NullElementsGiveTheDefaults) {
  TDAParams params;
  TDAParam* p = NewArray(params, ftFloat);
  TDAParamValue& v = *p->Values(2);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.GetAsBCD().Raw(), 0);
  EXPECT_EQ(v.GetAsDateTime(), 0.0);
  EXPECT_EQ(v.GetAsFloat(), 0.0);
  EXPECT_EQ(v.GetAsSingle(), 0.0);
  EXPECT_FALSE(v.GetAsBoolean());
  EXPECT_EQ(v.GetAsCurrency().Raw(), 0);
  EXPECT_EQ(v.GetAsSQLTimeStamp().Year, NullSQLTimeStamp.Year);
  EXPECT_EQ(v.GetAsString(), "");
  EXPECT_TRUE(v.GetAsVariant().IsEmpty());
  // Setting Null leaves the element empty; the integer getters have no
  // null test, so an element that does hold Null does not convert.
  p->Values(2)->SetAsFloat(1);
  p->Values(2)->SetValue(Null());
  EXPECT_TRUE(p->GetParamValuePtr(2)->IsEmpty());
  *p->GetParamValuePtr(2) = Null();
  EXPECT_TRUE(p->Values(2)->IsNull());
  EXPECT_THROW(p->Values(2)->GetAsInteger(), EVariantTypeCastError);
}

// Element 0 of a parameter with no value count reads and writes the parameter itself, including
// its DataType, bytes and null state.
TEST(DAParamValue, SingleValuesForwardToTheParameter) {
  TDAParams params;
  TDAParam* p = params.CreateParam(ftUnknown, "S", ptInput);
  p->Values(0)->SetAsFloat(1.5);
  EXPECT_EQ(p->DataType(), ftFloat);
  EXPECT_EQ(p->GetAsFloat(), 1.5);
  EXPECT_EQ(p->Values(0)->GetAsFloat(), 1.5);
  EXPECT_TRUE(p->Values(0)->GetAsVariant() == Variant(1.5));

  // Bytes of a single non-blob value are the parameter's own.
  TDAParam* b = params.CreateParam(ftUnknown, "B", ptInput);
  b->Values(0)->SetAsBytes({1, 0, 2});
  EXPECT_EQ(b->DataType(), ftBytes);
  EXPECT_EQ(b->GetAsBytes(), (TBytes{1, 0, 2}));
  EXPECT_EQ(b->Values(0)->GetAsBytes(), (TBytes{1, 0, 2}));
  TDAParam* empty = params.CreateParam(ftVarBytes, "E", ptInput);
  // A ftVarBytes parameter with no value gives empty bytes.
  EXPECT_TRUE(empty->Values(0)->GetAsBytes().empty());

  b->Values(0)->SetIsNull(true);
  EXPECT_TRUE(b->IsNull());
  p->Values(0)->Clear();
  EXPECT_TRUE(p->IsNull());
}

// 0 to 4294967295 is accepted, both on a single value and on an array element. One past that,
// negatives (also as text) and a large double raise an overflow on set. Accepted values read back
// equal to their Int64.
TEST(DAParamValue, LongWordsOutsideTheirRangeOverflow) {
  struct Case {
    Variant value;
    bool overflows;
  };
  const Case cases[] = {
      {Variant(4294967295LL), false}, {Variant(0), false},    {Variant(4294967296LL), true},
      {Variant(-1), true},            {Variant("-1"), true},  {Variant(5000000000.0), true},
  };
  for (bool array : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(VarToStr(c.value) + (array ? " array" : " single"));
      TDAParams params;
      TDAParam* p = params.CreateParam(ftLongWord, "L", ptInput);
      if (array) p->SetValueCount(2);
      if (c.overflows) {
        EXPECT_THROW(p->Values(array ? 1 : 0)->SetValue(c.value), EVariantOverflowError);
      } else {
        p->Values(array ? 1 : 0)->SetValue(c.value);
        EXPECT_EQ(p->Values(array ? 1 : 0)->GetAsLargeInt(), c.value.AsInt64());
      }
    }
  }
}

// A date variant makes an untyped array ftDateTime, and SetAsWord makes another ftWord. A GUID
// array keeps a string variant as it is, varUString.
TEST(DAParamValue, VariantsChooseTheTypeOnAnUnknownArray) {
  TDAParams params;
  TDAParam* p = NewArray(params, ftUnknown);
  p->Values(1)->SetValue(Variant::FromDate(45000.25));
  EXPECT_EQ(p->DataType(), ftDateTime);
  EXPECT_EQ(p->Values(1)->GetAsDateTime(), 45000.25);

  TDAParam* w = NewArray(params, ftUnknown);
  w->Values(0)->SetAsWord(7);
  EXPECT_EQ(w->DataType(), ftWord);
  EXPECT_EQ(w->Values(0)->GetAsWord(), 7);

  // A by-reference value that is no object of this type goes in unchanged
  // only where the type keeps values as they are.
  TDAParam* g = NewArray(params, ftGuid);
  g->Values(0)->SetValue(Variant("{00000000-0000-0000-0000-000000000000}"));
  EXPECT_EQ(VarType(*g->GetParamValuePtr(0)), varUString);
}

// A ftDate element reads as DateToStr of its day. The DateTime element's text is written out in
// full.
TEST(DAParamValue, DateElementsReadAsLocaleText) {
  TDAParams params;
  TDAParam* p = NewArray(params, ftDate);
  const TDateTime day = EncodeDate(2023, 12, 31);
  p->Values(1)->SetAsDate(day);
  EXPECT_EQ(p->Values(1)->GetAsString(), DateToStr(day));
  EXPECT_EQ(p->Values(1)->GetAsAnsiString(), StringToAnsi(DateToStr(day)));
  TDAParam* t = NewArray(params, ftDateTime);
  t->Values(0)->SetAsDateTime(day + 0.5);
  EXPECT_EQ(t->Values(0)->GetAsString(), "2023-12-31 12:00:00");
}

// ---- element objects ---------------------------------------------------------------------

TEST(DAParamValueObjects, MemoElementsGetTheirOwnUnicodeBlob) {
  // SetAsMemo on an untyped array makes it ftWideMemo and stores a Unicode TBlob in the element.
  // Setting it null clears that same blob rather than replacing it.
  TDAParams params;
  TDAParam* p = NewArray(params, ftUnknown);
  p->Values(1)->SetAsMemo("m\xC3\xA9mo");
  EXPECT_EQ(p->DataType(), ftWideMemo);
  auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(*p->GetParamValuePtr(1)));
  ASSERT_NE(blob, nullptr);
  EXPECT_TRUE(blob->IsUnicode());
  EXPECT_EQ(p->Values(1)->GetAsString(), "m\xC3\xA9mo");
  EXPECT_TRUE(p->Values(0)->IsNull());

  p->Values(1)->SetIsNull(true);
  EXPECT_TRUE(p->Values(1)->IsNull());
  EXPECT_EQ(TSharedObject::FromVariant(*p->GetParamValuePtr(1)), blob) << "the blob is cleared, not dropped";
  EXPECT_TRUE(blob->IsNull());
}

// Every blob accessor raises on an integer array. A ftBlob array takes bytes, blobs and text in
// its elements and keeps DataType ftBlob.
TEST(DAParamValueObjects, BlobValuesOnlyForBlobTypes) {
  TDAParams params;
  TDAParam* ints = NewArray(params, ftInteger);
  EXPECT_EQ(RaisedMessage([&] { ints->Values(1)->SetAsBlob({1}); }), kDifferentType);
  EXPECT_EQ(RaisedMessage([&] { ints->Values(1)->SetAsMemo("m"); }), kDifferentType);
  EXPECT_EQ(RaisedMessage([&] { ints->Values(1)->GetAsBlobRef(); }), kDifferentType);
  EXPECT_EQ(RaisedMessage([&] { ints->Values(1)->SetAsBlobRef(nullptr); }), kDifferentType);

  TDAParam* blobs = NewArray(params, ftBlob);
  blobs->Values(0)->SetAsBytes({1, 0, 2});
  blobs->Values(1)->SetAsBlob({3});
  blobs->Values(2)->SetAsString("text");
  EXPECT_EQ(blobs->Values(0)->GetAsBytes(), (TBytes{1, 0, 2}));
  EXPECT_EQ(blobs->Values(1)->GetAsBlobRef()->GetAsBytes(), (TBytes{3}));
  EXPECT_EQ(blobs->Values(2)->GetAsString(), "text");
  EXPECT_EQ(blobs->DataType(), ftBlob);
}

// SetAsBlobRef takes over the caller's reference without adding one. Handing over the same object
// again after AddRef still leaves one reference, so the element drops the extra. Replacing through
// SetValue or with nullptr releases the old blob. For "third", the element, the test's AddRef and
// the single parameter's own reference give 3. After Free, leaving the block releases the rest, so
// all three blobs end up destroyed.
TEST(DAParamValueObjects, ElementsTakeOverOneReference) {
  TDestroyCounts counts;
  {
    TDAParams params;
    TDAParam* p = NewArray(params, ftBlob);
    auto* first = new TCountedBlob(counts);
    p->Values(1)->SetAsBlobRef(first);  // the fresh reference is the element's
    EXPECT_EQ(first->RefCount(), 1);
    first->AddRef();
    p->Values(1)->SetAsBlobRef(first);  // handed over again: not kept twice
    EXPECT_EQ(first->RefCount(), 1);

    auto* second = new TCountedBlob(counts);
    p->Values(1)->SetValue(second->ToVariant());
    EXPECT_EQ(counts.Destroyed, 1) << "the replaced blob is released";
    EXPECT_EQ(p->Values(1)->GetAsBlobRef(), second);

    p->Values(1)->SetAsBlobRef(nullptr);
    EXPECT_EQ(counts.Destroyed, 2);
    EXPECT_TRUE(p->Values(1)->IsNull());

    auto* third = new TCountedBlob(counts);
    p->Values(2)->SetAsBlobRef(third);
    auto* single = params.CreateParam(ftUnknown, "S", ptInput);
    third->AddRef();
    single->Values(0)->SetAsBlobRef(third);  // a single value adds its own
    EXPECT_EQ(third->RefCount(), 3);
    third->Free();
  }
  EXPECT_EQ(counts.Destroyed, 3);
}

// Changing ftMemo to ftInteger releases all three element blobs and nulls the elements. In a GUID
// array, the object variant is not taken over, so neither the type change nor Clear releases it;
// its count stays 1 and the test frees it.
TEST(DAParamValueObjects, TypeChangesReleaseEveryElementObject) {
  TDestroyCounts counts;
  TDAParams params;
  TDAParam* p = NewArray(params, ftMemo);
  for (int i = 0; i < 3; ++i) p->Values(i)->SetAsBlobRef(new TCountedBlob(counts));
  p->SetDataType(ftInteger);
  EXPECT_EQ(counts.Destroyed, 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(p->Values(i)->IsNull());

  // A value that only looks like an object in a scalar array is not one to release.
  TDAParam* guid = NewArray(params, ftGuid);
  auto* foreign = new TCountedBlob(counts);
  guid->Values(0)->SetValue(foreign->ToVariant());
  guid->SetDataType(ftBlob);
  params.Clear();
  EXPECT_EQ(counts.Destroyed, 3);
  EXPECT_EQ(foreign->RefCount(), 1);
  foreign->Free();
}

// In a ftFmtMemo array, a plain integer replaces the blob and releases it. A blob variant is taken
// over. SetValueCount(1) releases element 1's blob, and element 0 then holds only the integer.
TEST(DAParamValueObjects, ElementsOfOtherObjectTypesReleaseWhatTheyReplace) {
  TDestroyCounts counts;
  TDAParams params;
  TDAParam* p = NewArray(params, ftFmtMemo);
  p->Values(0)->SetAsBlobRef(new TCountedBlob(counts));
  p->Values(0)->SetValue(Variant(3));  // kept as it is, in place of the blob
  EXPECT_EQ(counts.Destroyed, 1);
  EXPECT_EQ(VarType(*p->GetParamValuePtr(0)), varInteger);
  p->Values(1)->SetValue((new TCountedBlob(counts))->ToVariant());  // taken over
  p->SetValueCount(1);
  EXPECT_EQ(counts.Destroyed, 2);
  params.Clear();
  EXPECT_EQ(counts.Destroyed, 2) << "element 0 held no object";
}

// Each of these parameter-level setters shrinks a two-element blob array to one value and releases
// both blobs, leaving no ParamObject.
TEST(DAParamValueObjects, EveryFrameworkSetterCollapsesAnArrayFirst) {
  const std::function<void(TDAParam&)> setters[] = {
      [](TDAParam& p) { p.SetAsDateTime(1); },  [](TDAParam& p) { p.SetAsDate(1); },
      [](TDAParam& p) { p.SetAsTime(0.5); },    [](TDAParam& p) { p.SetAsBoolean(true); },
      [](TDAParam& p) { p.SetAsCurrency({}); }, [](TDAParam& p) { p.SetAsBCD({}); },
      [](TDAParam& p) { p.SetAsSingle(1); },    [](TDAParam& p) { p.SetAsLongWord(1); },
      [](TDAParam& p) { p.SetAsFMTBCD({}); },   [](TDAParam& p) { p.SetAsInteger(1); },
  };
  for (const auto& set : setters) {
    TDestroyCounts counts;
    TDAParams params;
    TDAParam* p = NewArray(params, ftBlob, 2);
    p->Values(0)->SetAsBlobRef(new TCountedBlob(counts));
    p->Values(1)->SetAsBlobRef(new TCountedBlob(counts));
    set(*p);
    EXPECT_EQ(p->ValueCount(), 1);
    EXPECT_EQ(counts.Destroyed, 2);
    EXPECT_EQ(p->ParamObject(), nullptr);
  }
}

TEST(DAParamValue, IntegerElementsAllocateNothing) {
  TDAParams params;
  TDAParam* p = NewArray(params, ftInteger, 1000);
  long long sum = 0;
  // TAllocWindow counts allocations while it exists. Setting and reading 1000 integer elements
  // must make none, and the sum of 0 through 999 is 499500.
  test::TAllocWindow window;
  for (int i = 0; i < 1000; ++i) p->Values(i)->SetAsInteger(i);
  for (int i = 0; i < 1000; ++i) sum += p->Values(i)->GetAsInteger();
  EXPECT_EQ(window.Allocs(), 0);
  EXPECT_EQ(sum, 999 * 1000 / 2);
}

// An integer replaces whatever the element held before, freeing what that owned.
TEST(DAParamValue, IntegerReplacesAnyEarlierElement) {
  // Empty, Null, a 32-bit and a 64-bit integer, a 64-character string and a double. Each must
  // become a plain varInteger.
  const Variant before[] = {Variant(), Null(), Variant(3), Variant(4LL), Variant(String(64, 'x')), Variant(2.5)};
  TDAParams params;
  TDAParam* p = NewArray(params, ftLargeint, 6);
  for (int i = 0; i < 6; ++i) *p->GetParamValuePtr(i) = before[i];
  for (int i = 0; i < 6; ++i) p->Values(i)->SetAsInteger(-i);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(VarType(*p->GetParamValuePtr(i)), varInteger) << i;
    EXPECT_EQ(p->Values(i)->GetAsInteger(), -i) << i;
  }
}

}  // namespace
}  // namespace varnoth
