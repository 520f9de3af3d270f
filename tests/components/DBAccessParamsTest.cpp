/*
 * Tests the parameter class and its list through GoogleTest. The areas covered are typed setters
 * and converting getters, null versus unassigned, DML arrays of values, reference-counted blob and
 * cursor objects, loading from streams and files, copying from parameters, fields and objects, the
 * stored form written and read through a test filer, and the list's change marker. Counting
 * helpers from the test support headers record destructions and disconnects, so tests can check
 * exactly when a shared object is released. The global switches ParamStringAsAnsiString and
 * BoundParams are changed only briefly and restored before any expectation runs.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "components/DBAccess.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/Fields.h"
#include "platform/Streams.h"
#include "platform/StringList.h"
#include "tests/components/ParamsFixture.h"
#include "tests/support/RaisedMessage.h"
#include "tests/support/TestScratch.h"

namespace varnoth {
namespace {

using test::RaisedMessage;
using test::TCountedBlob;
using test::TCountedCursor;
using test::TDestroyCounts;

// Every parameter made here is an input named "P", untyped unless a type is given. Several tests
// call it more than once on one list, so the list ends up holding repeated names.
TDAParam* NewParam(TDAParams& Params, TFieldType Type = ftUnknown) {
  return Params.CreateParam(Type, "P", ptInput);
}

// ---- setters and getters -------------------------------------------------------------

TEST(DAParam, EverySetterSetsItsTypeBindsAndReadsBack) {
  // A leap day is used so that the date text case also shows that 29 February is kept.
  const TDateTime day = EncodeDate(2024, 2, 29);
  struct Case {
    const char* name;
    std::function<void(TDAParam&)> set;
    TFieldType type;
    String text;
  };
  // Each case gives a setter, the type that setter must give, and the expected string form. An
  // empty text means the string form is not checked, as for the Bytes and SQLTimeStamp cases.
  const Case cases[] = {
      {"Integer", [](TDAParam& p) { p.SetAsInteger(-7); }, ftInteger, "-7"},
      {"SmallInt", [](TDAParam& p) { p.SetAsSmallInt(7); }, ftSmallint, "7"},
      {"Word", [](TDAParam& p) { p.SetAsWord(7); }, ftWord, "7"},
      {"ShortInt", [](TDAParam& p) { p.SetAsShortInt(-1); }, ftShortint, "-1"},
      {"Byte", [](TDAParam& p) { p.SetAsByte(200); }, ftByte, "200"},
      {"LargeInt", [](TDAParam& p) { p.SetAsLargeInt(1LL << 40); }, ftLargeint, "1099511627776"},
      {"Float", [](TDAParam& p) { p.SetAsFloat(0.25); }, ftFloat, "0.25"},
      {"String", [](TDAParam& p) { p.SetAsString("t\xC3\xA9"); }, ftWideString, "t\xC3\xA9"},
      {"AnsiString", [](TDAParam& p) { p.SetAsAnsiString(AnsiString("a")); }, ftString, "a"},
      {"WideString", [](TDAParam& p) { p.SetAsWideString(u"w"); }, ftWideString, "w"},
      {"Bytes", [](TDAParam& p) { p.SetAsBytes({'x', 'y'}); }, ftVarBytes, ""},
      {"Memo", [](TDAParam& p) { p.SetAsMemo("memo"); }, ftMemo, "memo"},
      {"Blob", [](TDAParam& p) { p.SetAsBlob({'b', 0, 'c'}); }, ftBlob, String("b\0c", 3)},
      {"Text", [](TDAParam& p) { p.SetText("12"); }, ftWideString, "12"},
      {"Date", [day](TDAParam& p) { p.SetAsDate(day); }, ftDate, "2024-02-29"},
      {"SQLTimeStamp", [day](TDAParam& p) { p.SetAsSQLTimeStamp(DateTimeToSQLTimeStamp(day)); }, ftTimeStamp, ""},
      {"Variant", [](TDAParam& p) { p.SetValue(Variant(short(3))); }, ftSmallint, "3"},
  };
  // Each case gets a fresh list and an unbound parameter, so the test can show that every setter
  // binds the parameter again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDAParams params;
    TDAParam* p = NewParam(params);
    p->SetBound(false);
    c.set(*p);
    EXPECT_EQ(p->DataType(), c.type);
    EXPECT_TRUE(p->Bound());
    EXPECT_FALSE(p->IsNull());
    // The Blob case builds its expected String with an explicit length of 3, because the data
    // holds a zero byte.
    if (!c.text.empty()) {
      EXPECT_EQ(p->GetAsString(), c.text);
    }
  }
}

TEST(DAParam, GettersConvert) {
  TDAParams params;
  TDAParam* p = NewParam(params);
  // After an integer is set, each getter converts on reading: float, large integer, and both
  // string widths.
  p->SetAsInteger(42);
  EXPECT_EQ(p->GetAsFloat(), 42.0);
  EXPECT_EQ(p->GetAsLargeInt(), 42);
  EXPECT_EQ(p->GetAsAnsiString(), AnsiString("42"));
  EXPECT_EQ(p->GetAsWideString(), u"42");

  p->SetAsString("17");
  EXPECT_EQ(p->GetAsInteger(), 17);
  EXPECT_EQ(p->GetAsFloat(), 17.0);
  // Text that does not parse as a number raises the variant cast error instead of giving zero.
  p->SetAsString("seventeen");
  EXPECT_THROW(p->GetAsInteger(), EVariantTypeCastError);

  // UTF-8 memo text must come back as the matching UTF-16 text from the wide getter and as the
  // converted 8-bit text from the ANSI getter. It must also come back unchanged through VarToStr.
  p->SetAsMemo("\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(p->GetAsWideString(), u"\u00E9t\u00E9");
  EXPECT_EQ(p->GetAsAnsiString(), StringToAnsi("\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(VarToStr(p->Value()), "\xC3\xA9t\xC3\xA9");
}

TEST(DAParam, DateTextsKeepTheirParts) {
  // One moment with both a date part and a time part, so each date type shows which parts its text
  // keeps.
  const TDateTime at = EncodeDate(2024, 3, 1) + EncodeTime(13, 45, 10, 0);
  struct Case {
    TFieldType type;
    String wide;
  };
  const Case cases[] = {
      {ftDate, DateToStr(at)},
      {ftTime, TimeToStr(at)},
      {ftDateTime, DateTimeToStr(at)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FieldTypeName(c.type));
    TDAParams params;
    TDAParam* p = NewParam(params, c.type);
    // The value is set the same way for each type. The parameter's own type decides how it is
    // formatted.
    p->SetValue(Variant::FromDate(at));
    EXPECT_EQ(WideToUTF8(p->GetAsWideString()), c.wide);
    // The 8-bit getter gives what the wide one gives, time included.
    if (c.type != ftTime) {
      EXPECT_EQ(p->GetAsAnsiString(), StringToAnsi(c.wide));
    }
  }
  TDAParams params;
  TDAParam* p = NewParam(params, ftDateTime);
  p->SetValue(Variant::FromDate(at));
  // The 8-bit text of a date-time uses the fixed layout year-month-day, then
  // hours:minutes:seconds.
  EXPECT_EQ(AnsiToString(p->GetAsAnsiString()), "2024-03-01 13:45:10");
}

TEST(DAParam, StringsFollowTheTypeAndTheSwitch) {
  TDAParams params;
  TDAParam* fresh = NewParam(params);
  fresh->SetAsString("x");
  EXPECT_EQ(fresh->DataType(), ftWideString);

  TDAParam* ansi = params.CreateParam(ftString, "A", ptInput);
  ansi->SetAsString("x");
  EXPECT_EQ(ansi->DataType(), ftString);
  TDAParam* fixed = params.CreateParam(ftFixedChar, "F", ptInput);
  fixed->SetAsWideString(u"x");
  EXPECT_EQ(fixed->DataType(), ftFixedWideChar);

  // While the switch is on, SetAsString on an untyped parameter picks the 8-bit string type. It is
  // reset to false right after the call, before the expectations, so a failure cannot leave it set
  // for other tests.
  ParamStringAsAnsiString = true;
  TDAParam* switched = params.CreateParam(ftUnknown, "S", ptInput);
  switched->SetAsString("x");
  ParamStringAsAnsiString = false;
  EXPECT_EQ(switched->DataType(), ftString);
  EXPECT_EQ(switched->GetAsString(), "x");
}

TEST(DAParam, NullAndUnassignedDiffer) {
  TDAParams params;
  TDAParam* p = NewParam(params);
  // A new parameter is null and its Value is Unassigned (IsEmpty), not Null. Setting Null() keeps
  // it bound and null, but makes Value report IsNull.
  EXPECT_TRUE(p->Bound()) << "new parameters start bound";
  EXPECT_TRUE(p->IsNull());
  EXPECT_TRUE(p->Value().IsEmpty());

  p->SetValue(Null());
  EXPECT_TRUE(p->IsNull());
  EXPECT_TRUE(p->Value().IsNull());
  EXPECT_TRUE(p->Bound());

  // Clearing the null flag gives an empty UString value, so it reads back as an empty string.
  p->SetIsNull(false);
  EXPECT_FALSE(p->IsNull());
  EXPECT_EQ(VarType(p->Value()), varUString);
  EXPECT_EQ(p->GetAsString(), "");

  p->SetIsNull(true);
  EXPECT_TRUE(p->Value().IsNull());
  // Unassigned still counts as null. It reads as an empty string and as zero, without raising.
  p->SetValue(Unassigned());
  EXPECT_TRUE(p->Value().IsEmpty());
  EXPECT_TRUE(p->IsNull());
  EXPECT_EQ(p->GetAsString(), "");
  EXPECT_EQ(p->GetAsInteger(), 0);

  // A blob's null is its object's: an empty blob is null until written.
  TDAParam* blob = params.CreateParam(ftBlob, "B", ptInput);
  EXPECT_TRUE(blob->IsNull());
  blob->SetAsBlob({});
  EXPECT_FALSE(blob->IsNull());
  blob->SetValue(Null());
  EXPECT_TRUE(blob->IsNull());
}

TEST(DAParam, BoundStartsFromTheSwitch) {
  // A parameter's first Bound state is copied from BoundParams when it is created. The switch is
  // restored to true before the check, and any setter binds the parameter afterwards.
  BoundParams = false;
  TDAParams params;
  TDAParam* p = NewParam(params);
  BoundParams = true;
  EXPECT_FALSE(p->Bound());
  p->SetAsInteger(1);
  EXPECT_TRUE(p->Bound());
}

// ---- DML arrays ----------------------------------------------------------------------

TEST(DAParamArray, SingleAccessToAnArrayIsRefusedAndSettingCollapsesIt) {
  TDAParams params;
  TDAParam* p = NewParam(params, ftInteger);
  // With three values the parameter is an array. Each single-value getter raises the same message,
  // while IsNull and Value still work on the whole array.
  p->SetValueCount(3);
  const String refused = "Can not access a DML array as a single value";
  EXPECT_EQ(RaisedMessage([&] { p->GetAsInteger(); }), refused);
  EXPECT_EQ(RaisedMessage([&] { p->GetAsString(); }), refused);
  EXPECT_EQ(RaisedMessage([&] { p->GetAsBytes(); }), refused);
  EXPECT_EQ(RaisedMessage([&] { p->GetAsBlobRef(); }), refused);
  EXPECT_FALSE(p->IsNull());
  EXPECT_EQ(p->Value().ElementCount(), 3);

  // Setting a single value collapses the array back to one value.
  p->SetAsInteger(9);
  EXPECT_EQ(p->ValueCount(), 1);
  EXPECT_EQ(p->GetAsInteger(), 9);
}

TEST(DAParamArray, ValueCountKeepsElementZero) {
  TDAParams params;
  TDAParam* p = NewParam(params);
  // Growing from one value keeps the single value as element 0. The new elements are Unassigned:
  // IsNull reports true and the raw value IsEmpty.
  p->SetAsInteger(5);
  p->SetValueCount(3);
  EXPECT_EQ(p->ValueCount(), 3);
  EXPECT_EQ(p->Values(0)->GetAsInteger(), 5);
  EXPECT_TRUE(p->Values(1)->IsNull());
  EXPECT_TRUE(p->GetParamValuePtr(2)->IsEmpty());

  p->Values(2)->SetAsInteger(8);
  // Growing from 3 to 5 keeps element 2. Shrinking to 2 cuts the array to 2 elements.
  p->SetValueCount(5);
  EXPECT_EQ(p->Values(2)->GetAsInteger(), 8);
  EXPECT_TRUE(p->Values(4)->IsNull());
  p->SetValueCount(2);
  EXPECT_EQ(p->Value().ElementCount(), 2);

  // Going back to one value makes element 0 the single value again, so 5 reads back. A count of 0
  // is treated as 1.
  p->SetValueCount(1);
  EXPECT_EQ(p->GetAsInteger(), 5);
  p->SetValueCount(0);
  EXPECT_EQ(p->ValueCount(), 1);
  EXPECT_EQ(p->GetAsInteger(), 5);
}

TEST(DAParamArray, IndexesOutsideTheArrayAreRangeErrors) {
  TDAParams params;
  TDAParam* p = NewParam(params, ftInteger);
  p->SetValueCount(3);
  // Past the end, negative, and very large indexes each raise ERangeError with the same message,
  // from both Values and GetParamValuePtr.
  for (int index : {3, -1, 1 << 30}) {
    SCOPED_TRACE(index);
    EXPECT_THROW(p->Values(index), ERangeError);
    EXPECT_EQ(RaisedMessage([&] { p->Values(index); }), "Array index out of range");
    EXPECT_EQ(RaisedMessage([&] { p->GetParamValuePtr(index); }), "Array index out of range");
  }
  TDAParam* single = NewParam(params);
  // A single-value parameter accepts only index 0.
  EXPECT_NO_THROW(single->Values(0));
  EXPECT_EQ(RaisedMessage([&] { single->Values(1); }), "Array index out of range");
}

TEST(DAParamArray, OneAccessorServesEveryIndex) {
  TDAParams params;
  TDAParam* p = NewParam(params, ftInteger);
  p->SetValueCount(3);
  // Values hands back one shared accessor object and re-points it on each call. Pointers taken
  // earlier follow the last index asked for, not the one they were fetched with.
  TDAParamValue* first = p->Values(0);
  TDAParamValue* second = p->Values(2);
  EXPECT_EQ(first, second);
  first->SetAsInteger(4);  // addresses index 2 now
  EXPECT_EQ(p->Values(2)->GetAsInteger(), 4);
  EXPECT_TRUE(p->Values(0)->IsNull());
}

TEST(DAParamArray, VariantArraysFillFromElementZero) {
  TDAParams params;
  TDAParam* p = NewParam(params);
  // The array bounds are 1..3, but the values fill elements 0..2. The parameter takes the integer
  // type from the array's element type.
  Variant ints = VarArrayCreate({1, 3}, varInteger);
  ints.PutElement(1, 10);
  ints.PutElement(2, 20);
  ints.PutElement(3, 30);
  p->SetValue(ints);
  EXPECT_EQ(p->ValueCount(), 3);
  EXPECT_EQ(p->DataType(), ftInteger);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p->Values(i)->GetAsInteger(), (i + 1) * 10);

  // An array of variants: each element decides, the first ones being Null.
  TDAParam* v = NewParam(params, ftString);
  // The first non-null element, 2.5, decides the type. It overrides the ftString the parameter was
  // created with, so the result is ftFloat.
  v->SetValue(VarArrayOf({Null(), Unassigned(), Variant(2.5), Variant(3.5)}));
  EXPECT_EQ(v->ValueCount(), 4);
  EXPECT_EQ(v->DataType(), ftFloat);
  EXPECT_TRUE(v->Values(0)->IsNull());
  EXPECT_EQ(v->Values(3)->GetAsFloat(), 3.5);

  // One element is a single value; a byte array is a single value too.
  TDAParam* one = NewParam(params);
  // A one-element array collapses to a single value. A byte array variant is kept as one bytes
  // value and does not become an array of bytes.
  one->SetValue(VarArrayOf({Variant(7)}));
  EXPECT_EQ(one->ValueCount(), 1);
  EXPECT_EQ(one->GetAsInteger(), 7);
  TDAParam* bytes = NewParam(params);
  bytes->SetValue(Variant(TBytes{1, 2, 3}));
  EXPECT_EQ(bytes->ValueCount(), 1);
  EXPECT_EQ(bytes->GetAsBytes(), (TBytes{1, 2, 3}));

  // Its own array comes back unchanged.
  p->SetValue(*p->DataPtr());
  EXPECT_EQ(p->Values(2)->GetAsInteger(), 30);

  // An element that does not convert raises the conversion error, no crash.
  TDAParam* mixed = NewParam(params);
  EXPECT_THROW(mixed->SetValue(VarArrayOf({Variant(1), Variant("x")})), EVariantTypeCastError);
}

TEST(DAParamArray, ValueAndIsNullOfAnArray) {
  TDAParams params;
  TDAParam* p = NewParam(params, ftInteger);
  p->SetValueCount(2);
  p->Values(1)->SetAsInteger(3);
  // Value returns a copy. Changing element 1 from 3 to 4 afterwards leaves the copy at 3.
  const Variant copy = p->Value();
  EXPECT_EQ(copy.ElementCount(), 2);
  p->Values(1)->SetAsInteger(4);
  EXPECT_EQ(copy.GetElement(1).AsInteger(), 3) << "Value is a copy";
  // Clearing the null flag keeps the two elements. Setting it collapses the array to one value.
  p->SetIsNull(false);
  EXPECT_EQ(p->ValueCount(), 2);
  p->SetIsNull(true);
  EXPECT_EQ(p->ValueCount(), 1);
}

TEST(DAParamArray, ListValueCount) {
  TDAParams params;
  // An empty list reports one value. SetValueCount on the list applies the count to every item,
  // the blob parameter included.
  EXPECT_EQ(params.ValueCount(), 1);
  NewParam(params, ftInteger);
  params.CreateParam(ftBlob, "B", ptInput);
  params.SetValueCount(4);
  EXPECT_EQ(params.ValueCount(), 4);
  EXPECT_EQ(params.Items(1)->ValueCount(), 4);
  EXPECT_EQ(params.ParamByName("B")->DataType(), ftBlob);
  EXPECT_EQ(params.FindParam("none"), nullptr);
}

// ---- objects ----------------------------------------------------------------------------

TEST(DAParamObjects, ObjectTypesHaveAnObjectFromTheStart) {
  // Each of these five types gets a blob object at creation. Only the wide memo's object is
  // Unicode.
  for (TFieldType type : {ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftWideMemo}) {
    SCOPED_TRACE(FieldTypeName(type));
    TDAParams params;
    TDAParam* p = params.CreateParam(type, "P", ptInput);
    ASSERT_NE(p->ParamObject(), nullptr);
    EXPECT_EQ(static_cast<TBlob*>(p->ParamObject())->IsUnicode(), type == ftWideMemo);
    EXPECT_TRUE(p->IsBlob());
  }
  TDAParams params;
  // A cursor parameter starts without an object, and so does a scalar one.
  EXPECT_EQ(params.CreateParam(ftCursor, "C", ptInput)->ParamObject(), nullptr);
  EXPECT_EQ(params.CreateParam(ftInteger, "I", ptInput)->ParamObject(), nullptr);
}

TEST(DAParamObjects, SetParamObjectAddsAReference) {
  TDestroyCounts counts;
  // The blob starts with one reference, held by the test. The parameter adds a second.
  auto* blob = new TCountedBlob(counts, true);
  {
    TDAParams params;
    TDAParam* p = NewParam(params);
    p->SetAsMemoRef(blob);
    EXPECT_EQ(p->DataType(), ftWideMemo);
    EXPECT_EQ(blob->RefCount(), 2);
    EXPECT_EQ(p->GetAsMemoRef(), blob);
    p->SetAsMemoRef(blob);  // the same object: no second reference
    EXPECT_EQ(blob->RefCount(), 2);
    // Moving to a non-object type releases the parameter's reference, so the count drops from 2 to
    // 1.
    p->SetAsInteger(1);  // leaving the object type releases it
    EXPECT_EQ(blob->RefCount(), 1);
    p->SetAsBlobRef(blob);
    EXPECT_EQ(p->DataType(), ftBlob);
    EXPECT_EQ(blob->RefCount(), 2);
  }
  EXPECT_EQ(blob->RefCount(), 1) << "the parameter's destruction releases its reference";
  // Nothing is destroyed until the test drops its own last reference with Free.
  EXPECT_EQ(counts.Destroyed, 0);
  blob->Free();
  EXPECT_EQ(counts.Destroyed, 1);
}

TEST(DAParamObjects, SharedObjectsSurviveAnyDestructionOrder) {
  // Both release orders are tried. The shared blob must survive whichever parameter goes first and
  // be destroyed exactly once, when the second goes.
  for (bool firstGoesFirst : {true, false}) {
    SCOPED_TRACE(firstGoesFirst);
    TDestroyCounts counts;
    auto* params = new TDAParams();
    auto* first = new test::TCountingParam(params, counts);
    first->SetDataType(ftBlob);
    first->SetAsBlob({1, 0, 2});
    TDAParams other;
    TDAParam* second = NewParam(other);
    // Assign shares the blob object and does not copy its bytes, which is why the reference count
    // is 2.
    second->Assign(first);
    EXPECT_EQ(second->ParamObject(), first->ParamObject());
    EXPECT_EQ(first->ParamObject()->RefCount(), 2);
    if (firstGoesFirst) {
      delete params;
      EXPECT_EQ(counts.Destroyed, 0);
      EXPECT_EQ(second->GetAsBytes(), (TBytes{1, 0, 2}));
      other.Clear();
    } else {
      other.Clear();
      EXPECT_EQ(counts.Destroyed, 0);
      EXPECT_EQ(first->GetAsBytes(), (TBytes{1, 0, 2}));
      delete params;
    }
    EXPECT_EQ(counts.Destroyed, 1);
  }
}

TEST(DAParamObjects, CursorsAreHeldByReference) {
  TDestroyCounts counts;
  auto* cursor = new TCountedCursor(counts);
  {
    TDAParams params;
    TDAParam* p = NewParam(params);
    // Reading the cursor from an untyped parameter gives null and sets the type to ftCursor.
    EXPECT_EQ(p->GetAsCursor(), nullptr);
    EXPECT_EQ(p->DataType(), ftCursor);
    p->SetAsCursor(cursor);
    EXPECT_EQ(p->GetAsCursor(), cursor);
    EXPECT_EQ(cursor->RefCount(), 2);
    EXPECT_FALSE(p->IsNull());
    // Switching to the blob type drops the cursor's reference. The second SetAsCursor then takes
    // one again, which the parameter's destruction at the end of the scope gives back before Free
    // destroys the cursor.
    p->SetDataType(ftBlob);  // an object type replaces the cursor
    EXPECT_EQ(cursor->RefCount(), 1);
    p->SetAsCursor(cursor);
  }
  cursor->Free();
  EXPECT_EQ(counts.Destroyed, 1);
}

TEST(DAParamObjects, BlobArraysReleaseTheElementsTheyDrop) {
  TDestroyCounts counts;
  TDAParams params;
  auto* p = new test::TCountingParam(&params, counts);
  p->SetDataType(ftBlob);
  EXPECT_EQ(counts.Destroyed, 0);
  // Counts trace the blobs. Element 0 reuses the single blob, and shrinking from 4 to 2 destroys
  // elements 2 and 3, which brings the count to 2.
  p->SetValueCount(4);
  EXPECT_EQ(counts.Destroyed, 0) << "element 0 keeps the single value's blob";
  for (int i = 0; i < 4; ++i) p->Values(i)->SetAsBlob({Byte(i)});
  EXPECT_EQ(counts.Destroyed, 0);
  p->SetValueCount(2);
  EXPECT_EQ(counts.Destroyed, 2);
  p->SetValueCount(4);
  EXPECT_TRUE(p->Values(2)->IsNull());
  EXPECT_TRUE(p->GetParamValuePtr(3)->IsEmpty()) << "grown elements have no object";
  EXPECT_EQ(p->Values(1)->GetAsBytes(), (TBytes{1}));

  // Collapsing to one value destroys element 1's blob, bringing the count to 3. Element 0's blob,
  // holding {0}, stays. Changing to memo then replaces that blob (4), and clearing the list
  // destroys the memo's object (5).
  p->SetValueCount(1);  // element 0's blob becomes the single value's
  EXPECT_EQ(counts.Destroyed, 3);
  EXPECT_EQ(p->GetAsBytes(), (TBytes{0}));
  p->SetDataType(ftMemo);
  EXPECT_EQ(counts.Destroyed, 4);
  params.Clear();
  EXPECT_EQ(counts.Destroyed, 5);
}

TEST(DAParamObjects, AssigningAnArrayCopiesItsElements) {
  TDestroyCounts counts;
  TDAParams params;
  auto* source = new test::TCountingParam(&params, counts);
  source->SetDataType(ftBlob);
  source->SetValueCount(2);
  source->Values(0)->SetAsBlob({1});
  source->Values(1)->SetAsBlob({2});
  TDAParams copies;
  TDAParam* copy = NewParam(copies, ftInteger);
  // Assign copies the element count and the type, replacing ftInteger. Each element shares the
  // source element's blob object.
  copy->Assign(source);
  EXPECT_EQ(copy->ValueCount(), 2);
  EXPECT_EQ(copy->DataType(), ftBlob);
  EXPECT_EQ(copy->Values(1)->GetAsBlobRef(), source->Values(1)->GetAsBlobRef());
  // Clearing the source list destroys none of the blobs, because the copies still hold them.
  // Clearing the copies then destroys both.
  params.Clear();
  EXPECT_EQ(counts.Destroyed, 0);
  EXPECT_EQ(copy->Values(1)->GetAsBytes(), (TBytes{2}));
  copies.Clear();
  EXPECT_EQ(counts.Destroyed, 2);
}

TEST(DAParamObjects, DisconnectReachesEveryObject) {
  TDestroyCounts counts;
  TDAParams params;
  auto* blob = new TCountedBlob(counts);
  NewParam(params)->SetAsBlobRef(blob);
  NewParam(params, ftInteger);
  // Disconnect is passed to the one parameter that holds an object. The integer parameter adds no
  // disconnect.
  params.Disconnect();
  EXPECT_EQ(counts.Disconnected, 1);
  blob->Free();
}

// ---- blob data, streams and files --------------------------------------------------------

TEST(DAParamBlobs, BlobDataKeepsEveryByte) {
  TDAParams params;
  TDAParam* p = NewParam(params);
  const TBytes bytes{'a', 0, 'b', 0};
  // SetBlobData sets the blob type and keeps embedded zero bytes.
  p->SetBlobData(bytes);
  EXPECT_EQ(p->DataType(), ftBlob);
  EXPECT_EQ(p->GetAsBytes(), bytes);
  p->SetBlobData(bytes.data(), 3);
  EXPECT_EQ(p->GetAsBytes(), (TBytes{'a', 0, 'b'}));
  // A null pointer or a negative length gives empty data instead of raising.
  p->SetBlobData(nullptr, 5);
  EXPECT_TRUE(p->GetAsBytes().empty());
  p->SetBlobData(bytes.data(), -1);
  EXPECT_TRUE(p->GetAsBytes().empty());
}

TEST(DAParamBlobs, StreamsLoadFromTheirStart) {
  TDAParams params;
  TDAParam* p = NewParam(params, ftInteger);
  TStringStream stream("whole text");
  // The stream is left at its end, yet the whole text is loaded, so loading starts from position
  // 0. The call also changes the parameter's type from integer to memo.
  stream.Seek(0, soEnd);
  p->LoadFromStream(&stream, ftMemo);
  EXPECT_EQ(p->DataType(), ftMemo);
  EXPECT_EQ(p->GetAsString(), "whole text");

  const String unsupported = "Data type is not supported";
  // A scalar type is refused outright with the plain message.
  EXPECT_EQ(RaisedMessage([&] { p->LoadFromStream(&stream, ftInteger); }), unsupported);
  // A type the list accepts that has no blob object in this class.
  const String failed = RaisedMessage([&] { p->LoadFromStream(&stream, ftOraBlob); });
  EXPECT_NE(failed.find("DBAccess"), String::npos) << failed;
  EXPECT_NE(failed.find(unsupported), String::npos) << failed;

  const String path = varnoth::testing::ScratchDir() + "param_blob.bin";
  {
    TFileStream file(path, fmCreate);
    file.WriteBuffer("\x01\x00\x02", 3);
  }
  p->LoadFromFile(path, ftBlob);
  EXPECT_EQ(p->GetAsBytes(), (TBytes{1, 0, 2}));
  std::remove(path.c_str());
  // Once the file is removed, loading raises EFOpenError.
  EXPECT_THROW(p->LoadFromFile(path, ftBlob), EFOpenError);
}

// ---- copying -----------------------------------------------------------------------------

TEST(DAParamCopy, AssignCarriesTheParameterState) {
  TDAParams params;
  // The source sets each piece of state that Assign is expected to copy: name, direction, type,
  // value, size, the national flag and the encryptor.
  TDAParam* source = params.CreateParam(ftString, "Src", ptOutput);
  source->SetAsString("v");
  source->SetSize(40);
  source->SetNational(true);
  source->SetEncryptor([](const void*, Word, Cardinal& Size) {
    Size = 0;
    return Variant();
  });
  TDAParam* dest = params.CreateParam(ftUnknown, "Dst", ptUnknown);
  dest->Assign(source);
  EXPECT_EQ(dest->Name(), "Src");
  EXPECT_EQ(dest->ParamType(), ptOutput);
  EXPECT_EQ(dest->DataType(), ftString);
  EXPECT_EQ(dest->GetAsString(), "v");
  EXPECT_EQ(dest->Size(), 40);
  EXPECT_TRUE(dest->National());
  EXPECT_TRUE(bool(dest->Encryptor()));

  // From a framework parameter into a blob type: the value goes into the object.
  TParams framework;
  TParam* plain = framework.CreateParam(ftBlob, "F", ptInput);
  plain->SetAsBlob({'q'});
  TDAParam* blob = params.CreateParam(ftUnknown, "B", ptInput);
  // From a framework TParam with a blob type, the value is stored in the destination's own blob
  // object.
  blob->Assign(plain);
  EXPECT_EQ(blob->DataType(), ftBlob);
  EXPECT_EQ(blob->GetAsBytes(), (TBytes{'q'}));

  TStringList lines;
  lines.Add("one");
  lines.Add("two");
  // A string list becomes memo text, with every line ending in CR LF, the last one included.
  dest->AssignObject(&lines);
  EXPECT_EQ(dest->DataType(), ftMemo);
  EXPECT_EQ(dest->GetAsString(), "one\r\ntwo\r\n");
  // Assigning any other object raises an error naming both classes.
  EXPECT_EQ(RaisedMessage([&] { dest->AssignObject(&framework); }), "Cannot assign a TParams to a TDAParam");
}

TEST(DAParamCopy, FieldTypesMapOnAssignment) {
  struct Case {
    const char* name;
    std::function<TField*()> make;
    TFieldType type;
  };
  // The field type and settings decide the parameter type. The test expects a memo of size 300 and
  // a wide memo of size 256 to become string types, while a memo left at its default size stays
  // ftMemo.
  const Case cases[] = {
      {"fixed string",
       [] {
         auto* f = new TStringField(nullptr);
         f->SetFixedChar(true);
         return f;
       },
       ftFixedChar},
      {"fixed wide string",
       [] {
         auto* f = new TWideStringField(nullptr);
         f->SetFixedChar(true);
         return f;
       },
       ftFixedWideChar},
      {"long memo",
       [] {
         auto* f = new TMemoField(nullptr);
         f->SetSize(300);
         return f;
       },
       ftString},
      {"short memo", [] { return new TMemoField(nullptr); }, ftMemo},
      {"long wide memo",
       [] {
         auto* f = new TWideMemoField(nullptr);
         f->SetSize(256);
         return f;
       },
       ftWideString},
      {"integer", [] { return new TIntegerField(nullptr); }, ftInteger},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TField> field(c.make());
    TDAParams params;
    TDAParam* p = NewParam(params);
    // The same text "1" is assigned in every case. A Null assigned afterwards gives a null
    // parameter.
    p->AssignFieldValue(field.get(), Variant("1"));
    EXPECT_EQ(p->DataType(), c.type);
    EXPECT_EQ(p->GetAsString(), "1");
    p->AssignFieldValue(field.get(), Null());
    EXPECT_TRUE(p->IsNull());
  }
}

// ---- stored form --------------------------------------------------------------------------

TEST(DAParamStored, ExtDataTypeOnlyBeyondTheFrameworkTypes) {
  struct Case {
    TFieldType type;
    bool ext;
  };
  // ExtDataType must be written only for the two numeric types 52 and 60, stored as a 64-bit
  // integer equal to the type's value. DataType is written for the other two cases.
  const Case cases[] = {{ftInteger, false}, {ftSingle, false}, {TFieldType(52), true}, {TFieldType(60), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    TDAParams params;
    TDAParam* p = params.CreateParam(c.type, "P", ptInput);
    test::TStoredForm filer;
    filer.Write(*p);
    EXPECT_EQ(filer.Bag.Contains("ExtDataType"), c.ext);
    EXPECT_EQ(filer.Bag.Contains("DataType"), !c.ext);
    if (c.ext) {
      EXPECT_EQ(std::get<Int64>(*filer.Bag.Find("ExtDataType")), int(c.type));
    }
    // Reading into a blank parameter restores the type, the name and the direction.
    TDAParam* back = params.CreateParam(ftUnknown, "", ptUnknown);
    filer.Read(*back);
    EXPECT_EQ(back->DataType(), c.type);
    EXPECT_EQ(back->Name(), "P");
    EXPECT_EQ(back->ParamType(), ptInput);
  }
}

TEST(DAParamStored, ValuesRoundTripWhenBoundAndSingle) {
  struct Case {
    const char* name;
    std::function<void(TDAParam&)> set;
    bool stored;
  };
  // A value is stored only when the parameter is bound and holds a single value. The unbound and
  // array cases store no Value, but the type and the size of 8 still round-trip.
  const Case cases[] = {
      {"integer", [](TDAParam& p) { p.SetAsInteger(12); }, true},
      {"text", [](TDAParam& p) { p.SetAsString("t\xC3\xA9xt"); }, true},
      {"blob with zeros", [](TDAParam& p) { p.SetAsBlob({0, 1, 0}); }, true},
      {"null", [](TDAParam& p) { p.SetValue(Null()); }, true},
      {"unbound",
       [](TDAParam& p) {
         p.SetAsInteger(3);
         p.SetBound(false);
       },
       false},
      {"array",
       [](TDAParam& p) {
         p.SetAsInteger(1);
         p.SetValueCount(2);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDAParams params;
    TDAParam* p = NewParam(params);
    p->SetSize(8);
    c.set(*p);
    test::TStoredForm filer;
    filer.Write(*p);
    EXPECT_EQ(filer.Bag.Contains("Value"), c.stored);
    TDAParam* back = params.CreateParam(ftUnknown, "", ptUnknown);
    filer.Read(*back);
    EXPECT_EQ(back->DataType(), p->DataType());
    EXPECT_EQ(back->Size(), 8);
    // Values are compared as bytes, so text with non-ASCII characters and blobs with zero bytes
    // must come back exactly.
    if (c.stored && p->ValueCount() == 1) {
      EXPECT_EQ(back->IsNull(), p->IsNull());
      EXPECT_EQ(back->GetAsBytes(), p->GetAsBytes());
    }
  }
}

TEST(DAParamStored, BadStoredValuesAreRefused) {
  struct Case {
    const char* name;
    TStoredValue value;
  };
  // Each bad entry is put alone into an empty bag: a wrong type, a value out of range, a
  // non-number, or a collection where one value belongs. Every one must give the same message.
  const Case cases[] = {
      {"DataType", Int64(52)},    {"DataType", Int64(-1)},     {"ExtDataType", Int64(70000)},
      {"ExtDataType", Int64(-5)}, {"ParamType", Int64(9)},     {"Size", Int64(-1)},
      {"ExtDataType", String("not a number")}, {"Name", Int64(1)}, {"Value", TStoredCollection{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDAParams params;
    TDAParam* p = NewParam(params);
    test::TStoredForm filer;
    filer.Bag.Put(c.name, c.value);
    EXPECT_EQ(RaisedMessage([&] { filer.Read(*p); }), "Invalid property value");
  }
}

// ---- the list ------------------------------------------------------------------------------

TEST(DAParams, ChangesMarkTheListAsTheUsers) {
  TDAParams params;
  // A new list is marked ctGenerated. When the mark is ctUserChecked, adding a parameter turns it
  // into ctUsers, but when the mark is ctGenerated, renaming a parameter leaves it unchanged.
  EXPECT_EQ(params.ParamsChangeType(), ctGenerated);
  params.SetParamsChangeType(ctUserChecked);
  NewParam(params);
  EXPECT_EQ(params.ParamsChangeType(), ctUsers);
  params.SetParamsChangeType(ctGenerated);
  params.Items(0)->SetName("Q");
  EXPECT_EQ(params.ParamsChangeType(), ctGenerated);
}

}  // namespace
}  // namespace varnoth
