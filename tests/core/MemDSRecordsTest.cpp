// Record buffers of the dataset: layout, the buffer of each state, field
// values in both directions, bookmarks, positions, blobs and the blob stream.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cctype>
#include <cstring>

#include "core/MemDS.h"
#include "platform/DateTime.h"
#include "platform/SysUtils.h"
#include "tests/core/MemDSFixture.h"

namespace varnoth::test {
namespace {

using ::testing::HasSubstr;

// Exercises a memory dataset bound to a MemDSStore record set, either through MemDSFixture or as a
// store and dataset built by hand. Each test fills and opens the store first, then opens the
// dataset and checks the buffers it builds: record layout, the buffer chosen for each state, field
// values in both directions, bookmarks, blob objects and blob streams. Several tests set dataset
// members such as FFilterBuffer directly and clear them again before the case ends. Store and
// dataset subclasses show that reads are expected to go through their overridden methods. Align8
// rounds a size up to the next multiple of 8, so Align8(13) is 16 and Align8(16) stays 16; the
// layout test uses it to recompute the offsets the dataset derives.
constexpr int Align8(int v) { return (v + 7) / 8 * 8; }

// Makes ID a persistent data field and TWICE a calculated one (2 x ID).
TFloatField* AddTwice(TestMemDataSet& ds) {
  // Both fields are created without an owner and attached with SetDataSet. The OnCalcFields
  // handler captures both raw pointers and recomputes TWICE from the current ID each time
  // calculated fields are evaluated, so ID 21 gives 42.0.
  auto* id = new TIntegerField(nullptr);
  id->SetFieldName("ID");
  id->SetDataSet(&ds);
  auto* twice = new TFloatField(nullptr);
  twice->SetFieldName("TWICE");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(&ds);
  ds.OnCalcFields = [id, twice](TDataSet*) { twice->SetAsFloat(id->AsInteger() * 2.0); };
  return twice;
}

// ---- layout -------------------------------------------------------------------------------

TEST(MemDSRecords, BufferLayoutForEachCalculatedArea) {
  // These are the three places the calculated value can live, chosen by the two flags of each
  // case.
  enum Area { FrameworkArea, StoreCalcArea, NoArea };
  const struct {
    const char* Name;
    bool CreateDescs, Cache;
    Area Expected;
  } cases[] = {
      {"framework's flag+value area", false, false, FrameworkArea},
      {"store's calculated area", true, false, StoreCalcArea},
      {"cached in the store record", true, true, NoArea},
  };
  // Each case builds a fresh store and dataset, so the flags are in place before SetIRecordSet and
  // Open compute the layout.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    MemDSStore store({{"ID", dtInt32}});
    TestMemDataSet ds(nullptr);
    ds.FCreateCalcFieldDescs = c.CreateDescs;
    ds.FCacheCalcFields = c.Cache;
    ds.SetIRecordSet(&store);
    TFloatField* twice = AddTwice(ds);
    store.Open();
    store.Add({Variant(21)});
    store.Add({Variant(5)});
    ds.Open();

    // With cached calculated fields the value is expected to be part of the store record itself,
    // so no extra area is added on top of RecordSize.
    int area = 0;
    switch (c.Expected) {
      case FrameworkArea: area = ds.CalcFieldsSize(); break;
      case StoreCalcArea: area = store.CalcRecordSize(); break;
      case NoArea: area = 0; break;
    }
    if (c.Expected != NoArea) {
      EXPECT_GT(area, 0);
    }
    // The expected layout is the store record, then the calculated area, then the record info at
    // an 8-aligned offset, then the bookmark at an 8-aligned offset. For example, a record of 12
    // bytes with no area puts the record info at 16.
    EXPECT_EQ(ds.FRecInfoOfs, Align8(store.RecordSize() + area));
    EXPECT_EQ(ds.FBookmarkOfs, Align8(ds.FRecInfoOfs + int(sizeof(TRecInfo))));
    EXPECT_EQ(ds.FRecBufSize, ds.FBookmarkOfs + int(sizeof(TRecBookmark)));
    EXPECT_EQ(ds.BookmarkSize(), int(sizeof(TRecBookmark)));

    // The calculated value travels through whichever area holds it.
    EXPECT_DOUBLE_EQ(twice->AsFloat(), 42.0);
    // The second row holds 5, so TWICE reads 10. RecordNumber 2 confirms that the active buffer
    // moved and the value was not left over from row one.
    ds.Next();
    EXPECT_DOUBLE_EQ(twice->AsFloat(), 10.0);
    EXPECT_EQ(ds.RecInfo(ds.ActiveBuffer()).RecordNumber, 2);
  }
}

// Without field descriptors the framework area stores each calculated value as one flag byte
// followed by the value bytes.
TEST(MemDSRecords, CalculatedNullWithoutDescriptorsKeepsTheValueBytes) {
  MemDSStore store({{"ID", dtInt32}});
  TestMemDataSet ds(nullptr);
  ds.FCreateCalcFieldDescs = false;
  ds.SetIRecordSet(&store);
  TFloatField* twice = AddTwice(ds);
  store.Open();
  store.Add({Variant(3)});
  ds.Open();
  // The slot is the active buffer plus the store record size plus the field's offset within the
  // calculated area.
  std::byte* slot = ds.ActiveBuffer() + ds.GetRecordSize() + twice->Offset();
  // Flag 1 means not null, and the next 8 bytes hold 3 * 2 = 6.0 as a raw double.
  ASSERT_EQ(slot[0], std::byte{1});
  const double six = 6.0;
  ASSERT_EQ(std::memcmp(slot + 1, &six, 8), 0);
  // The dataset is switched to the calc-fields state so Clear writes into the calculated area. The
  // saved state is restored right after.
  const TDataSetState saved = ds.SetTempState(dsCalcFields);
  twice->Clear();
  ds.RestoreState(saved);
  // Clearing resets only the flag byte and leaves the old double in place. Null is carried by the
  // flag alone.
  EXPECT_EQ(slot[0], std::byte{0});
  EXPECT_EQ(std::memcmp(slot + 1, &six, 8), 0);
  EXPECT_TRUE(twice->IsNull());
}

// ---- the buffer of each state ----------------------------------------------------------------

TEST(MemDSRecords, BufferOfEachState) {
  MemDSFixture fx;
  fx.AddRow({Variant(1)});
  TestMemDataSet& ds = *fx.DS;
  ds.Open();
  // TempBuffer stands in for the set-key buffer and a local array stands in for the filter buffer.
  // Only pointer identity is compared below.
  std::byte* key = ds.TempBuffer();
  std::byte filter[8];
  ds.FRangeCurrentBuffer = key;
  ds.FFilterBuffer = reinterpret_cast<std::byte*>(filter);
  const struct {
    TDataSetState State;
    std::byte* Expected;
  } cases[] = {
      {dsBrowse, ds.ActiveBuffer()},   {dsSetKey, key},        {dsCalcFields, ds.CalcBuffer()},
      {dsFilter, ds.FFilterBuffer},    {dsNewValue, ds.ActiveBuffer()}, {dsOldValue, ds.FOldRecBuf},
      {dsBlockRead, ds.ActiveBuffer()}, {dsInactive, nullptr}, {dsCurValue, nullptr},
      {dsInternalCalc, nullptr},       {dsOpening, nullptr},
  };
  for (const auto& c : cases) {
    const TDataSetState saved = ds.SetTempState(c.State);
    // got is preset to a non-null value so the test can tell that GetActiveRecBuf writes nullptr
    // whenever it answers false.
    std::byte* got = reinterpret_cast<std::byte*>(1);
    const bool has = ds.GetActiveRecBuf(got);
    // The state is restored before asserting, so a failed expectation cannot leave the dataset in
    // a temporary state for the next case.
    ds.RestoreState(saved);
    EXPECT_EQ(has, c.Expected != nullptr) << "state " << int(c.State);
    EXPECT_EQ(got, c.Expected) << "state " << int(c.State);
  }
  // Both pointers are cleared so the dataset does not keep the address of the local array or the
  // temp buffer after the test.
  ds.FRangeCurrentBuffer = nullptr;
  ds.FFilterBuffer = nullptr;

  // An empty dataset has no browse or block-read buffer: reads answer "no value".
  MemDSFixture empty;
  empty.DS->Open();
  std::byte* got;
  EXPECT_FALSE(empty.DS->GetActiveRecBuf(got));
  const TDataSetState saved = empty.DS->SetTempState(dsBlockRead);
  EXPECT_FALSE(empty.DS->GetActiveRecBuf(got));
  empty.DS->RestoreState(saved);
  // With no buffer to read from, field reads report Null instead of reading garbage.
  EXPECT_TRUE(empty.DS->FieldByName("ID")->IsNull());
}

// ---- field values ------------------------------------------------------------------------

TEST(MemDSRecords, EditPostRoundTripPerFieldClass) {
  MemDSFixture fx;
  fx.AddRow({Variant(1)});
  TestMemDataSet& ds = *fx.DS;
  ds.Open();
  const struct {
    const char* Field;
    std::function<void(TField*)> Set;
    const char* Text;  // AsString after post; "null" for Null
  } cases[] = {
      {"ID", [](TField* f) { f->SetAsInteger(-42); }, "-42"},
      {"NAME", [](TField* f) { f->SetAsString("caf\xC3\xA9"); }, "caf\xC3\xA9"},
      {"NAME", [](TField* f) { f->SetAsString(String(30, 'x')); }, "xxxxxxxxxxxxxxxxxxxx"},  // cut to 20
      {"WNAME", [](TField* f) { f->SetAsWideString(u"\u0416\u0416 and more"); }, "\xD0\x96\xD0\x96 and mor"},  // cut to 10
      {"AMOUNT", [](TField* f) { f->SetAsFloat(0.125); }, "0.125"},
      {"PRICE", [](TField* f) { f->SetAsString("12.3456"); }, "12.3456"},
      {"NOTE", [](TField* f) { f->SetAsString("a longer note"); }, "a longer note"},
      {"NAME", [](TField* f) { f->Clear(); }, "null"},
  };
  // Every case edits the same single row, posts, returns to First and reads the value back, so
  // each case overwrites the previous one.
  for (const auto& c : cases) {
    SCOPED_TRACE(String(c.Field) + " -> " + c.Text);
    ds.Edit();
    TField* field = ds.FieldByName(c.Field);
    c.Set(field);
    ds.Post();
    ds.First();
    // The field's declared size limits the text: NAME keeps 20 of the 30 characters, WNAME keeps
    // 10 wide characters, and the expected texts are UTF-8.
    EXPECT_EQ(field->IsNull() ? String("null") : field->AsString(), c.Text);
  }
  // The Currency raw value holds four decimal places, so 12.3456 is stored as 123456.
  EXPECT_EQ(fx.DS->FieldByName("PRICE")->AsCurrency(), Currency::FromRaw(123456));
}

TEST(MemDSRecords, RoundTripOfTheOtherFieldClasses) {
  const struct {
    FieldSpec Spec;
    std::function<void(TField*)> Set;
    const char* Text;
  } cases[] = {
      {{"I8", dtInt8}, [](TField* f) { f->SetAsInteger(-7); }, "-7"},
      {{"U8", dtUInt8}, [](TField* f) { f->SetAsInteger(250); }, "250"},
      {{"I16", dtInt16}, [](TField* f) { f->SetAsInteger(-300); }, "-300"},
      {{"U16", dtUInt16}, [](TField* f) { f->SetAsInteger(65000); }, "65000"},
      {{"U32", dtUInt32}, [](TField* f) { f->SetAsLargeInt(4000000000LL); }, "4000000000"},
      {{"I64", dtInt64}, [](TField* f) { f->SetAsLargeInt(-9000000000LL); }, "-9000000000"},
      {{"BOOL", dtBoolean}, [](TField* f) { f->SetAsBoolean(true); }, "True"},
      {{"D", dtDate}, [](TField* f) { f->SetAsDateTime(EncodeDate(2017, 3, 5)); }, "2017-03-05"},
      {{"T", dtTime}, [](TField* f) { f->SetAsDateTime(EncodeTime(9, 7, 3, 0)); }, "09:07:03"},
      {{"DT", dtDateTime}, [](TField* f) { f->SetAsDateTime(EncodeDate(2017, 3, 5) + EncodeTime(9, 7, 3, 0)); },
       "2017-03-05 09:07:03"},
      {{"FMT", dtFMTBCD, 20, fdkData, false, 3}, [](TField* f) { f->SetAsString("-12345.678"); }, "-12345.678"},
      {{"SG", dtSingle}, [](TField* f) { f->SetAsFloat(0.5); }, "0.5"},
      {{"VB", dtVarBytes, 4}, [](TField* f) { f->SetAsBytes({1, 2, 3, 4, 5}); }, "01020304"},
      {{"BY", dtBytes, 3}, [](TField* f) { f->SetAsBytes({9, 8, 7}); }, "090807"},
      {{"WM", dtWideMemo}, [](TField* f) { f->SetAsWideString(u"\u00e9\u00e8"); }, "\xC3\xA9\xC3\xA8"},
      {{"BL", dtBlob}, [](TField* f) { f->SetAsBytes({0, 255, 16}); }, "00FF10"},
  };
  // All columns go into one fixture whose only row starts empty. One Edit sets every field, and
  // one Post writes them together.
  std::vector<FieldSpec> specs;
  for (const auto& c : cases) specs.push_back(c.Spec);
  MemDSFixture fx(specs);
  fx.AddRow({});
  TestMemDataSet& ds = *fx.DS;
  ds.Open();
  ds.Edit();
  for (const auto& c : cases) c.Set(ds.FieldByName(c.Spec.Name));
  ds.Post();
  ds.First();
  for (const auto& c : cases) {
    TField* f = ds.FieldByName(c.Spec.Name);
    String text;
    // Byte-like fields are compared as uppercase hex. VB has size 4, so of the five bytes written
    // only 01020304 remain.
    if (f->DataType() == ftBytes || f->DataType() == ftVarBytes || f->DataType() == ftBlob) {
      for (Byte b : f->AsBytes()) text += Format("%.2X", b);
    } else if (f->DataType() == ftDate || f->DataType() == ftTime || f->DataType() == ftDateTime) {
      // Dates and times are formatted with explicit patterns, so the expected texts do not depend
      // on locale settings.
      const char* format = f->DataType() == ftDate ? "yyyy-mm-dd" : f->DataType() == ftTime ? "hh:nn:ss" : "yyyy-mm-dd hh:nn:ss";
      text = FormatDateTime(format, f->AsDateTime());
    } else {
      text = f->AsString();
    }
    EXPECT_EQ(text, c.Text) << c.Spec.Name;
  }
}

TEST(MemDSRecords, WritesOutsideTheEditingStatesAndReadOnlyFields) {
  MemDSFixture fx;
  fx.AddRow({Variant(1), Variant("one")});
  TestMemDataSet& ds = *fx.DS;
  ds.Open();
  TField* id = ds.FieldByName("ID");
  TField* name = ds.FieldByName("NAME");
  // This is the exact text MessageOf yields for a write attempted while the dataset is in browse
  // state.
  const String notEditing = "EDatabaseError: Dataset not in edit or insert mode";
  EXPECT_EQ(MessageOf([&] { id->SetAsInteger(2); }), notEditing);

  // The calc-fields state only admits writes to calculated fields, so the data field ID is refused
  // with the same message as in browse state.
  TDataSetState saved = ds.SetTempState(dsCalcFields);
  EXPECT_EQ(MessageOf([&] { id->SetAsInteger(2); }), notEditing);  // data fields are not calculated
  ds.RestoreState(saved);

  id->SetReadOnly(true);
  ds.Edit();
  EXPECT_EQ(MessageOf([&] { id->SetAsInteger(2); }), "EDatabaseError: Field 'ID' cannot be modified");
  // While this flag is set, the read-only check is skipped, so 3 is written and then posted.
  ds.FInSettingDefaultExpressionValues = true;  // default expressions may set it
  EXPECT_EQ(MessageOf([&] { id->SetAsInteger(3); }), "<no error>");
  ds.FInSettingDefaultExpressionValues = false;
  ds.Post();
  EXPECT_EQ(id->AsInteger(), 3);

  // The filter buffer accepts read-only fields too (range keys use the set-key one).
  std::vector<std::byte> scratch(std::size_t(ds.FRecBufSize));
  std::memcpy(scratch.data(), ds.ActiveBuffer(), scratch.size());
  ds.FFilterBuffer = scratch.data();
  saved = ds.SetTempState(dsFilter);
  EXPECT_EQ(MessageOf([&] { id->SetAsInteger(4); }), "<no error>");
  EXPECT_EQ(id->AsInteger(), 4);
  ds.RestoreState(saved);
  ds.FFilterBuffer = nullptr;
  EXPECT_EQ(id->AsInteger(), 3);  // the record itself is untouched

  // Validation runs before the store sees the value; a refusal changes nothing.
  name->OnValidate = [](TField* f) {
    // ValidateBuffer holds the candidate value as a C string before it is stored. Throwing from
    // here must leave the record and the Modified flag unchanged.
    if (f->ValidateBuffer() && std::strcmp(static_cast<const char*>(f->ValidateBuffer()), "bad") == 0)
      DatabaseError("refused");
  };
  ds.Edit();
  EXPECT_EQ(MessageOf([&] { name->SetAsString("bad"); }), "EDatabaseError: refused");
  EXPECT_EQ(name->AsString(), "one");
  EXPECT_FALSE(ds.Modified());
  // Cancel leaves edit state so the fixture tears down from browse.
  ds.Cancel();
}

TEST(MemDSRecords, RawValueBuffersAreCutAndTerminated) {
  MemDSFixture fx({{"NAME", dtString, 5}, {"EXT", dtExtString, 5}, {"W", dtWideString, 3}});
  fx.AddRow({Variant("abc"), Variant("abcdefghij"), Variant(WideString(u"xy"))});
  TestMemDataSet& ds = *fx.DS;
  ds.Open();
  TField* name = ds.FieldByName("NAME");
  TField* ext = ds.FieldByName("EXT");
  TField* wide = ds.FieldByName("W");

  // A heap string longer than the column still reads as Size characters.
  EXPECT_EQ(ext->AsString(), "abcde");
  // A value buffer smaller than the value gets what fits, terminated.
  char small[3] = {'#', '#', '#'};
  // Three bytes hold two characters plus the terminator, so "abc" comes back as "ab".
  EXPECT_TRUE(ds.GetFieldData(name, small, sizeof small));
  EXPECT_STREQ(small, "ab");
  char16_t wsmall[2] = {u'#', u'#'};
  // wsmall is 4 bytes, which is room for one char16_t and the terminator.
  EXPECT_TRUE(ds.GetFieldData(wide, wsmall, sizeof wsmall));
  EXPECT_EQ(wsmall[0], u'x');
  EXPECT_EQ(wsmall[1], 0);

  // A text without terminator is taken up to the buffer's end.
  ds.Edit();
  const char raw[4] = {'w', 'x', 'y', 'z'};
  // The size is 2 bytes with no terminator in them, so exactly "wx" is taken and "yz" is never
  // read.
  ds.SetFieldData(name, raw, 2);
  EXPECT_EQ(name->AsString(), "wx");
  const char16_t wraw[3] = {u'p', u'q', u'r'};
  // The size 4 is in bytes, which is two char16_t values, so "pq" is taken and 'r' is left out.
  ds.SetFieldData(wide, wraw, 4);
  EXPECT_EQ(wide->AsWideString(), u"pq");
  ds.Cancel();
}

TEST(MemDSRecords, OneByteIntegerAndCurrencyConversions) {
  // A 16-bit field over a one-byte slot.
  MemDSFixture fx({{"TINY", dtInt16, 0, fdkData, false, 0, 1}, {"PRICE", dtBCD, 18, fdkData, false, 4}});
  fx.AddRow({});
  TestMemDataSet& ds = *fx.DS;
  ds.Open();
  TField* tiny = ds.FieldByName("TINY");
  ASSERT_EQ(tiny->DataType(), ftSmallint);
  ds.Edit();
  const SmallInt written = 0x0105;  // only the low byte fits the slot
  // 0x0105 is written, the slot keeps the low byte 5, and reads widen it back to a SmallInt of 5.
  ds.SetFieldData(tiny, &written, sizeof written);
  tiny->DataSet()->FieldByName("PRICE")->SetAsString("2.25");
  ds.Post();
  SmallInt read = -1;
  ASSERT_TRUE(ds.GetFieldData(tiny, &read, sizeof read));
  EXPECT_EQ(read, 5);
  read = -1;
  // Field number 1 is TINY, the first column. Reading by number must give the same value as
  // reading through the field object.
  ASSERT_TRUE(ds.GetFieldData(1, &read, sizeof read));
  EXPECT_EQ(read, 5);
  EXPECT_EQ(tiny->AsInteger(), 5);

  // By number, a BCD column comes out as TBcd of precision 32, converted in place.
  alignas(8) std::byte buf[sizeof(TBcd)];
  // The 0xEE fill makes any byte the conversion did not write show up in the copied TBcd.
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_TRUE(ds.GetFieldData(2, buf, sizeof buf));
  TBcd bcd;
  std::memcpy(&bcd, buf, sizeof bcd);
  EXPECT_EQ(bcd.Precision, 32);
  Currency c;
  ASSERT_TRUE(BCDToCurr(bcd, c));
  // 2.25 becomes raw 22500 because Currency has a scale of 10000.
  EXPECT_EQ(c, Currency::FromRaw(22500));
  // Through the field: the Currency itself.
  EXPECT_EQ(ds.FieldByName("PRICE")->AsCurrency(), Currency::FromRaw(22500));
}

TEST(MemDSRecords, InternalDataConvertHandlesItsFourTypes) {
  MemDSFixture fx({{"S", dtString, 3}, {"W", dtWideString, 2}, {"P", dtBCD, 10, fdkData, false, 2}, {"F", dtFloat}});
  fx.DS->Open();
  TestMemDataSet& ds = *fx.DS;
  // Texts are cut to the field's Size and terminated.
  char out[8];
  std::memset(out, '#', sizeof out);
  // For strings the direction flag does not matter: "abcdef" is cut to S's size of 3 and
  // terminated.
  EXPECT_TRUE(ds.InternalDataConvert(ds.FieldByName("S"), "abcdef", out, true));
  EXPECT_STREQ(out, "abc");
  char16_t wout[4] = {u'#', u'#', u'#', u'#'};
  // W has size 2, so u"xyz" is cut to two characters plus a terminator and wout[2] becomes 0.
  EXPECT_TRUE(ds.InternalDataConvert(ds.FieldByName("W"), u"xyz", wout, false));
  EXPECT_EQ(std::u16string(wout), u"xy");
  // BCD: Currency to TBcd of precision 32 with the field's scale, and back as Currency.
  const Currency c = Currency::FromRaw(-15000);  // -1.5
  TBcd bcd;
  // With the direction flag true, a Currency becomes a TBcd. With false it is copied unchanged as
  // a Currency.
  EXPECT_TRUE(ds.InternalDataConvert(ds.FieldByName("P"), &c, &bcd, true));
  EXPECT_EQ(bcd.Precision, 32);
  // The low six bits of SignSpecialPlaces hold the scale, which here is P's 2 decimal places.
  EXPECT_EQ(bcd.SignSpecialPlaces & 0x3F, 2);
  Currency back;
  ASSERT_TRUE(BCDToCurr(bcd, back));
  EXPECT_EQ(back, c);
  Currency copied;
  EXPECT_TRUE(ds.InternalDataConvert(ds.FieldByName("P"), &c, &copied, false));
  EXPECT_EQ(copied, c);
  // Anything else is the framework's.
  double d = 1, e = 0;
  // A Float field is none of the handled types, so false hands the conversion back to the caller.
  EXPECT_FALSE(ds.InternalDataConvert(ds.FieldByName("F"), &d, &e, true));
}

TEST(MemDSRecords, InsertedRecordNumbersAndRecordCount) {
  MemDSFixture fx;
  EXPECT_EQ(fx.DS->RecordCount(), 0);  // inactive
  fx.AddRow({Variant(1)});
  fx.AddRow({Variant(2)});
  fx.AddRow({Variant(3)});
  TestMemDataSet& ds = *fx.DS;
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(ds.RecNo(), 1);
  ds.SetRecNo(3);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
  EXPECT_EQ(ds.RecNo(), 3);
  ds.Insert();
  // A record being inserted has no record number yet and reports -1. Cancel returns to row 3.
  EXPECT_EQ(ds.RecNo(), -1);
  EXPECT_EQ(ds.UpdateStatus(), usUnmodified);  // no cached updates
  EXPECT_TRUE(ds.FieldByName("ID")->OldValue().IsNull());
  ds.Cancel();
  EXPECT_EQ(ds.RecNo(), 3);
}

// ---- bookmarks ---------------------------------------------------------------------------

TEST(MemDSRecords, BookmarksOfOtherDataSetsAndDeletedRows) {
  MemDSFixture fx;
  for (int i = 1; i <= 3; ++i) fx.AddRow({Variant(i)});
  TestMemDataSet& ds = *fx.DS;
  ds.Open();
  const TBookmark first = ds.GetBookmark();
  ds.Next();
  const TBookmark second = ds.GetBookmark();
  EXPECT_TRUE(ds.BookmarkValid(first));
  EXPECT_LT(ds.CompareBookmarks(first, second), 0);
  EXPECT_GT(ds.CompareBookmarks(second, first), 0);
  EXPECT_EQ(ds.CompareBookmarks(first, first), 0);
  // An empty bookmark sorts before any real one, and two empty bookmarks compare equal.
  EXPECT_LT(ds.CompareBookmarks(TBookmark{}, first), 0);
  EXPECT_EQ(ds.CompareBookmarks(TBookmark{}, TBookmark{}), 0);
  ds.GotoBookmark(first);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);

  MemDSFixture other;
  other.AddRow({Variant(9)});
  other.DS->Open();
  const TBookmark foreign = other.DS->GetBookmark();
  // A bookmark taken from a second dataset is rejected by validity checks, comparisons and
  // GotoBookmark alike.
  EXPECT_FALSE(ds.BookmarkValid(foreign));
  EXPECT_THAT(MessageOf([&] { ds.CompareBookmarks(first, foreign); }), HasSubstr("EDatabaseError"));
  EXPECT_THAT(MessageOf([&] { ds.GotoBookmark(foreign); }), HasSubstr("EDatabaseError"));
  // The failed GotoBookmark left the cursor on the row it was on.
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);

  // The second row is deleted behind the dataset's back.
  ASSERT_TRUE(fx.Store->Seek(2));
  fx.Store->DeleteRecord();
  (void)ds.BookmarkValid(second);  // the store's answer; it reads nothing freed
  const String outcome = MessageOf([&] { ds.GotoBookmark(second); });
  // Both a silent move and a database error are accepted, as long as no other kind of exception
  // escapes.
  EXPECT_TRUE(outcome == "<no error>" || outcome.find("EDatabaseError") == 0) << outcome;
  ds.First();
  EXPECT_EQ(ds.RecordCount(), 2);
}

// ---- blobs --------------------------------------------------------------------------------

TEST(MemDSBlobs, LookupErrorsAndReplacement) {
  MemDSFixture fx;
  fx.AddRow({Variant(1), Variant("n"), Null(), Null(), Null(), Variant("note")});
  TestMemDataSet& ds = *fx.DS;
  // An inactive dataset has no record buffer, so no blob is returned.
  EXPECT_EQ(ds.GetBlob(ds.FindField("NOTE")), nullptr);  // inactive
  ds.Open();
  EXPECT_EQ(MessageOf([&] { ds.GetBlob(String("ID")); }), "EDatabaseError: Field is not BLOB");
  // An unknown name fails in the field lookup with a plain Exception, before any blob check runs.
  EXPECT_EQ(MessageOf([&] { ds.GetBlob(String("NOPE")); }), "Exception: Field NOPE not found");
  EXPECT_EQ(MessageOf([&] { ds.CreateBlobStream(ds.FieldByName("ID"), bmRead); }),
            "EDatabaseError: Field is not BLOB");
  EXPECT_EQ(ds.GetBlob(static_cast<TField*>(nullptr)), nullptr);
  EXPECT_FALSE(ds.SetBlob(nullptr, nullptr));

  TBlob* stored = ds.GetBlob(String("NOTE"));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(ds.GetBlob(ds.FieldByName("NOTE")), stored);

  // In edit state the row keeps its blob object; the new content is taken
  // over and a cancel brings the old one back.
  const bool compressed = dynamic_cast<TCompressedBlob*>(stored) != nullptr;
  // This returns the stored blob's class when sameAsStored is true and the other class when it is
  // false. For example, with an uncompressed stored blob, (true, false) gives a TBlob.
  auto makeBlob = [](bool sameAsStored, bool storedCompressed) -> TBlob* {
    return sameAsStored == storedCompressed ? new TCompressedBlob() : new TBlob();
  };
  ds.Edit();
  TBlob* same = makeBlob(true, compressed);
  same->Write(0, 3, "abc");
  // With a blob of the same class the content is taken over and true is returned. The test frees
  // its object immediately, yet the field still reads "abc".
  EXPECT_TRUE(ds.SetBlob(ds.FieldByName("NOTE"), same));
  same->Free();
  EXPECT_EQ(ds.FieldByName("NOTE")->AsString(), "abc");
  TBlob* other = makeBlob(false, compressed);
  other->Write(0, 2, "zz");
  EXPECT_FALSE(ds.SetBlob(ds.FieldByName("NOTE"), other));  // another class: stored, answered False
  other->Free();
  EXPECT_EQ(ds.FieldByName("NOTE")->AsString(), "zz");
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("NOTE")->AsString(), "note");
  // After Cancel the row again holds the original object with its original content.
  EXPECT_EQ(ds.GetBlob(String("NOTE")), stored);

  // A new record's buffer owns its blob: the object itself is replaced.
  ds.Insert();
  TBlob* fresh = makeBlob(false, compressed);
  fresh->Write(0, 4, "ins!");
  EXPECT_FALSE(ds.SetBlob(ds.FieldByName("NOTE"), fresh));
  // In insert state GetBlob returns the very object passed in, not a copy of its content.
  EXPECT_EQ(ds.GetBlob(String("NOTE")), fresh);
  fresh->Free();
  EXPECT_EQ(ds.FieldByName("NOTE")->AsString(), "ins!");
  ds.FieldByName("ID")->SetAsInteger(2);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("NOTE")->AsString(), "ins!");
}

std::string ReadAll(TStream& s) {
  // The 3-byte chunks force several Read calls, for example 3, 3, 3, 2 and then 0 for "hello
  // world". Reading stops on zero or a negative count.
  std::string out;
  char chunk[3];
  for (;;) {
    const Integer n = s.Read(chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, std::size_t(n));
  }
  return out;
}

TEST(MemDSBlobs, StreamReadWriteSeekTruncate) {
  MemDSFixture fx;
  fx.AddRow({Variant(1), Null(), Null(), Null(), Null(), Variant("hello world")});
  TestMemDataSet& ds = *fx.DS;
  ds.Open();
  TField* note = ds.FieldByName("NOTE");

  {
    auto s = ds.CreateBlobStream(note, bmRead);
    EXPECT_EQ(s->Size(), 11);
    EXPECT_EQ(ReadAll(*s), "hello world");
    // At the end: nothing read, the position stays.
    char c;
    EXPECT_EQ(s->Read(&c, 1), 0);
    EXPECT_EQ(s->Position(), 11);
    // Seeking past the end is allowed and reported as is. Reads from there return 0 without
    // moving.
    EXPECT_EQ(s->Seek(100, soBeginning), 100);
    EXPECT_EQ(s->Read(&c, 1), 0);
    EXPECT_EQ(s->Position(), 100);
    // Seeking -5 from the end of 11 bytes gives 6, the start of "world".
    EXPECT_EQ(s->Seek(-5, soEnd), 6);
    EXPECT_EQ(ReadAll(*s), "world");
    // After reading "world" the position is 11, so seeking back 3 lands on 8.
    EXPECT_EQ(s->Seek(-3, soCurrent), 8);
    EXPECT_EQ(s->Seek(-50, soCurrent), 0);  // never before the start
    EXPECT_EQ(s->Read(&c, 0), 0);
  }
  EXPECT_EQ(MessageOf([&] { ds.CreateBlobStream(note, bmWrite); }),
            "EDatabaseError: Dataset not in edit or insert mode");
  EXPECT_EQ(MessageOf([&] { ds.CreateBlobStream(note, bmReadWrite); }),
            "EDatabaseError: Dataset not in edit or insert mode");

  ds.Edit();
  {
    // bmReadWrite keeps the existing content, so this write at position 6 overwrites "world" with
    // "there".
    auto s = ds.CreateBlobStream(note, bmReadWrite);  // keeps the content
    EXPECT_EQ(s->Size(), 11);
    s->Seek(6, soBeginning);
    EXPECT_EQ(s->Write("there", 5), 5);
    EXPECT_EQ(s->Write("x", 0), 0);
  }
  EXPECT_EQ(note->AsString(), "hello there");
  {
    auto s = ds.CreateBlobStream(note, bmReadWrite);
    s->Seek(5, soBeginning);
    // Truncate cuts the blob at the current position 5, which leaves "hello".
    static_cast<TBlobStream*>(s.get())->Truncate();
    EXPECT_EQ(s->Size(), 5);
  }
  EXPECT_EQ(note->AsString(), "hello");
  {
    auto s = ds.CreateBlobStream(note, bmWrite);  // empties the blob first
    EXPECT_EQ(s->Size(), 0);
    s->Write("new", 3);
  }
  // The writing stream marks the blob field as modified before the post.
  EXPECT_TRUE(static_cast<TBlobField*>(note)->Modified());
  ds.Post();
  EXPECT_EQ(note->AsString(), "new");

  // A read-only blob field refuses writing streams even in edit state.
  note->SetReadOnly(true);
  // The modified flag left by the post is cleared, so ReadOnly is the only condition that can
  // cause the refusal below.
  static_cast<TBlobField*>(note)->SetModified(false);
  ds.Edit();
  EXPECT_EQ(MessageOf([&] { ds.CreateBlobStream(note, bmWrite); }),
            "EDatabaseError: Field 'NOTE' cannot be modified");
  ds.Cancel();
}

TEST(MemDSBlobs, ModifiedFieldStillNeedsAnEditState) {
  MemDSFixture fx;
  fx.AddRow({Variant(1), Null(), Null(), Null(), Null(), Variant("kept")});
  TestMemDataSet& ds = *fx.DS;
  ds.Open();
  auto* note = static_cast<TBlobField*>(ds.FieldByName("NOTE"));
  ds.Edit();
  note->SetAsString("changed");
  ds.Post();
  // Posting through SetAsString leaves the field's Modified flag set even after the dataset is
  // back in browse state.
  ASSERT_TRUE(note->Modified());
  // In browse state the buffer shares the stored blob: no write may reach it.
  EXPECT_EQ(MessageOf([&] { ds.CreateBlobStream(note, bmWrite); }),
            "EDatabaseError: Dataset not in edit or insert mode");
  EXPECT_EQ(note->AsString(), "changed");
}

TEST(MemDSBlobs, OldValueReadsTheRollbackCopy) {
  MemDSFixture fx;
  fx.AddRow({Variant(1), Null(), Null(), Null(), Null(), Variant("before")});
  TestMemDataSet& ds = *fx.DS;
  ds.Open();
  TField* note = ds.FieldByName("NOTE");
  ds.Edit();
  {
    auto s = ds.CreateBlobStream(note, bmWrite);
    s->Write("after!", 6);
  }
  EXPECT_EQ(note->AsString(), "after!");
  // During the edit, OldValue still reads the content the row had before the stream wrote to it.
  EXPECT_EQ(VarToStr(note->OldValue()), "before");
  ds.Cancel();
  EXPECT_EQ(note->AsString(), "before");
  ds.Edit();
  note->SetAsString("posted");
  ds.Post();
  EXPECT_EQ(note->AsString(), "posted");
  // Store column 5 is NOTE, the sixth value of each fixture row. The post has reached the store's
  // own record.
  EXPECT_EQ(fx.Store->Get(5).AsString(), "posted");
}


// ---- values copied straight from the record ------------------------------------------------

namespace plainreads {

// Specs gives three columns, each read by a different path: an integer, a text and a double.
std::vector<FieldSpec> Specs() { return {{"ID", dtInt32}, {"NAME", dtString, 10}, {"AMOUNT", dtFloat}}; }

// Stores that change how values are read: the dataset must go through them.
class NullAmountStore : public MemDSStore {
 public:
  using MemDSStore::MemDSStore;
  // AMOUNT is reported Null on every row, whatever the record holds. Other columns defer to the
  // base store.
  bool GetNull(TFieldDesc* Field, void* RecBuf) override {
    return Field->Name() == "AMOUNT" || MemDSStore::GetNull(Field, RecBuf);
  }
};

class DoubledIntStore : public MemDSStore {
 public:
  using MemDSStore::MemDSStore;
  // The base store copies the value first, then Int32 values are doubled in Dest, so 7 reads as
  // 14.
  void GetFieldData(TFieldDesc* Field, void* FieldBuf, void* Dest, bool NeedConvert) override {
    MemDSStore::GetFieldData(Field, FieldBuf, Dest, NeedConvert);
    if (Field->DataType() != dtInt32) return;
    Integer v;
    std::memcpy(&v, Dest, sizeof v);
    v *= 2;
    std::memcpy(Dest, &v, sizeof v);
  }
};

class LineEndStore : public MemDSStore {
 public:
  using MemDSStore::MemDSStore;
  // Reporting true makes reads turn "a\nb" into "a\r\nb".
  bool NeedConvertEOL() override { return true; }
};

class FlaggedGetFieldStore : public MemDSStore {
 public:
  using MemDSStore::MemDSStore;
  void GetField(TFieldDesc* Field, void* RecBuf, void* Dest, bool NeedConvert, bool& IsBlank) override {
    MemDSStore::GetField(Field, RecBuf, Dest, NeedConvert, IsBlank);
    // 100 is added to a non-blank double only when a destination was given, so 1.5 reads as 101.5.
    if (!IsBlank && Dest && Field->DataType() == dtFloat) *static_cast<double*>(Dest) += 100;
  }
};

}  // namespace plainreads

TEST(MemDSPlainReads, ScanReadsWhatTheStoreWouldGive) {
  using namespace plainreads;
  const struct {
    const char* what;
    std::function<std::unique_ptr<MemDSStore>()> make;
    const char* id;  // of the first row; the second row is all Null
    const char* name;
    const char* amount;
  } cases[] = {
      {"engine's own reads", [] { return std::make_unique<MemDSStore>(Specs()); }, "7", "a\nb  ", "1.5"},
      {"trailing blanks trimmed",
       [] {
         auto s = std::make_unique<MemDSStore>(Specs());
         s->SetTrimVarChar(true);
         return s;
       },
       "7", "a\nb", "1.5"},
      {"GetNull overridden", [] { return std::make_unique<NullAmountStore>(Specs()); }, "7", "a\nb  ", "null"},
      {"GetFieldData overridden", [] { return std::make_unique<DoubledIntStore>(Specs()); }, "14", "a\nb  ", "1.5"},
      {"line ends converted", [] { return std::make_unique<LineEndStore>(Specs()); }, "7", "a\r\nb  ", "1.5"},
      {"GetField overridden", [] { return std::make_unique<FlaggedGetFieldStore>(Specs()); }, "7", "a\nb  ",
       "101.5"},
  };
  // The helper yields "null" for Null fields and the ANSI text otherwise, so the expected values
  // below are plain C strings.
  auto text = [](TField* f) { return f->IsNull() ? std::string("null") : std::string(f->AsAnsiString().c_str()); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<MemDSStore> store = c.make();
    store->Open();
    store->Add({Variant(7), Variant("a\nb  "), Variant(1.5)});
    // The second row is added with no values, so every column in it is Null.
    store->Add({});
    auto ds = std::make_unique<TestMemDataSet>(nullptr);
    ds->SetIRecordSet(store.get());
    ds->Open();
    TField* id = ds->FieldByName("ID");
    TField* name = ds->FieldByName("NAME");
    TField* amount = ds->FieldByName("AMOUNT");
    EXPECT_EQ(text(id), c.id);
    EXPECT_EQ(text(name), c.name);
    EXPECT_EQ(text(amount), c.amount);
    ds->Next();
    EXPECT_EQ(text(id), "null");
    EXPECT_EQ(text(name), "null");
    EXPECT_EQ(text(amount), "null");
    // The dataset is destroyed explicitly while its store still exists.
    ds.reset();
  }
}

TEST(MemDSPlainReads, StepAsideWhenTheStoreStopsServingTheRecord) {
  using namespace plainreads;
  // Each change leaves the window as it was; the reads must notice it anyway.
  const struct {
    const char* what;
    std::function<void(MemDSStore&)> change;
    const char* id;
    const char* name;
  } cases[] = {
      {"store untouched", [](MemDSStore&) {}, "7", "a\nb  "},
      {"store closed behind the dataset", [](MemDSStore& s) { s.Close(); }, "null", "null"},
      {"store trims after the fetch", [](MemDSStore& s) { s.SetTrimVarChar(true); }, "7", "a\nb"},
  };
  auto text = [](TField* f) { return f->IsNull() ? std::string("null") : std::string(f->AsAnsiString().c_str()); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemDSStore store(Specs());
    store.Open();
    store.Add({Variant(7), Variant("a\nb  "), Variant(1.5)});
    auto ds = std::make_unique<TestMemDataSet>(nullptr);
    ds->SetIRecordSet(&store);
    ds->Open();
    TField* id = ds->FieldByName("ID");
    TField* name = ds->FieldByName("NAME");
    ASSERT_EQ(text(id), "7");
    // The change happens after the dataset has fetched its row, so only reads that ask the store
    // again can see it.
    c.change(store);
    EXPECT_EQ(text(id), c.id);
    EXPECT_EQ(text(name), c.name);
    ds.reset();
  }
}

// A dataset class with reads of its own: texts come out upper-cased.
class UpperTextDataSet : public TMemDataSet {
 public:
  using TMemDataSet::TMemDataSet;
  // This calls the base read, then uppercases the text in place up to its terminator. It does so
  // only for string fields, a present value and a non-null buffer.
  bool GetFieldData(TField* Field, void* Buffer, std::size_t Size) override {
    const bool has = TMemDataSet::GetFieldData(Field, Buffer, Size);
    if (has && Buffer && Field->DataType() == ftString)
      for (char* p = static_cast<char*>(Buffer); *p != 0; ++p) *p = static_cast<char>(std::toupper(*p));
    return has;
  }
};

TEST(MemDSPlainReads, TextReadsGoThroughAGetFieldDataOfTheDataSetsOwn) {
  MemDSFixture fx({{"NAME", dtString, 10}});
  fx.AddRow({Variant("abc")});
  fx.AddRow({});
  UpperTextDataSet ds(nullptr);
  ds.SetIRecordSet(fx.Store.get());
  ds.Open();
  TField* name = ds.FieldByName("NAME");
  // Both AsAnsiString and AsString come out uppercased, so both are expected to go through the
  // overridden GetFieldData.
  EXPECT_EQ(name->AsAnsiString(), AnsiString("ABC"));
  EXPECT_EQ(name->AsString(), "ABC");
  ds.Next();
  EXPECT_TRUE(name->IsNull());
  // The Null second row is not uppercased, and AsString reads as empty.
  EXPECT_EQ(name->AsString(), "");
}

TEST(MemDSPlainReads, ReopenAfterTheDefinitionsChangedReadsTheNewLayout) {
  MemDSFixture fx({{"A", dtInt32}, {"B", dtString, 5}});
  fx.AddRow({Variant(1), Variant("xy")});
  TestMemDataSet& ds = *fx.DS;
  ds.Open();
  EXPECT_EQ(ds.FieldByName("A")->AsInteger(), 1);
  // The dataset is closed so the store definitions can be changed before it is opened again.
  ds.Close();

  // New columns in front move every slot and null mark.
  fx.Store->Specs = {{"C", dtFloat}, {"D", dtInt16}, {"B", dtString, 8}, {"A", dtInt32}};
  fx.AddRow({Variant(2.5), Variant(3), Variant("longer"), Variant(4)});
  fx.Store->Add({Variant(0.5), Null(), Variant("z"), Variant(5)});
  ds.FieldDefs().SetUpdated(false);  // the store was opened first: ask it again
  ds.Open();
  EXPECT_EQ(ds.FieldByName("C")->AsFloat(), 2.5);
  EXPECT_EQ(ds.FieldByName("D")->AsInteger(), 3);
  EXPECT_EQ(ds.FieldByName("B")->AsString(), "longer");
  EXPECT_EQ(ds.FieldByName("A")->AsInteger(), 4);
  ds.Next();
  // Null() in D must be read from D's new null mark, not from where a null mark used to be.
  EXPECT_TRUE(ds.FieldByName("D")->IsNull());
  EXPECT_EQ(ds.FieldByName("B")->AsString(), "z");
  EXPECT_EQ(ds.FieldByName("A")->AsInteger(), 5);
}

}  // namespace
}  // namespace varnoth::test
