/*
 * Checks the layer beneath the store, starting with the numeric type codes and the buffer size
 * each type takes. It then tests which type families a descriptor belongs to, copying descriptors
 * and finding them by name. Record-layout tests cover offsets, null bytes, the calculated area and
 * name deduplication. Life-cycle tests cover the base class's filter text, bookmarks, sort options
 * and events, and the last group covers the free routines SetScale, AddCR and the hooks. TestStore
 * builds its fields from FieldSpec lists, and Rec gives a record buffer sized for a store.
 */
#include "core/MemData.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "MemDataTestStore.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"

using namespace varnoth;
using varnoth::test::FieldSpec;
using varnoth::test::Rec;
using varnoth::test::TestStore;

namespace {

// memcpy reads a value at any byte offset of a record buffer without a misaligned access.
template <class T>
T ReadAt(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Returns "ClassName: Message" for an Exception thrown by f, or "no exception". Other exception
// types pass through.
String MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return String(e.ClassName()) + ": " + e.Message();
  }
  return "no exception";
}

}  // namespace

// ---- data type codes and descriptors ---------------------------------------------------

TEST(MemDataTypes, CodesKeepTheirStoredValues) {
  // Listed in code order, so codes[i] must equal i for 0 to 40. The aliases then match dtInt16
  // (8), dtInt64 (10) and dtUInt32 (13).
  const Word codes[] = {dtUnknown, dtString,   dtExtString, dtWideString, dtExtWideString, dtFixedChar,
                        dtFixedWideChar, dtInt8, dtInt16,   dtInt32,      dtInt64,         dtUInt8,
                        dtUInt16,  dtUInt32,   dtUInt64,    dtSingle,     dtFloat,         dtExtended,
                        dtCurrency, dtBCD,     dtFMTBCD,    dtDate,       dtTime,          dtDateTime,
                        dtSQLTimeStamp, dtSQLTimeStampOffset, dtBoolean, dtBytes, dtVarBytes, dtExtVarBytes,
                        dtBlob,    dtMemo,     dtWideMemo,  dtVariant,    dtObject,        dtReference,
                        dtArray,   dtTable,    dtGuid,      dtCursor,     dtXML};
  for (Word i = 0; i <= 40; ++i) EXPECT_EQ(codes[i], i);
  EXPECT_EQ(dtSmallint, 8);
  EXPECT_EQ(dtLargeint, 10);
  EXPECT_EQ(dtLongWord, 13);
}

// For example, dtString of 10 takes 11 and dtWideString of 10 takes (10+1)×2 = 22. dtBytes of 16
// takes 17 and dtVarBytes of 16 takes 18. dtExtString and dtBlob take 8 whatever the length.
TEST(MemDataTypes, BufferSizeFollowsThePlaceRule) {
  const struct {
    Word dt;
    Integer len, size;
  } cases[] = {{dtWideString, 10, 22}, {dtString, 10, 11}, {dtBytes, 16, 17},   {dtVarBytes, 16, 18},
               {dtGuid, 0, 39},        {dtFixedChar, 5, 8}, {dtUnknown, 0, 8},  {dtInt8, 0, 2},
               {dtBoolean, 0, 2},      {dtUInt32, 0, 4},    {dtSingle, 0, 4},   {dtFMTBCD, 0, 34},
               {dtSQLTimeStamp, 0, 16}, {dtSQLTimeStampOffset, 0, 20}, {dtExtString, 50, 8}, {dtBlob, 0, 8}};
  TestStore store;
  for (const auto& c : cases) EXPECT_EQ(store.GetBufferSize(c.dt, c.len), c.size) << "type " << c.dt;
}

// Blob types are also shared objects and complex. ExtString, ExtVarBytes and Variant are complex
// only. dtObject counts as none of the three, and IsObject stays false for every type listed.
TEST(MemDataTypes, FamiliesFollowTheDataType) {
  TFieldDesc f(TDataClass::Instance());
  const struct {
    Word dt;
    bool blob, shared, complex;
  } cases[] = {{dtBlob, true, true, true},         {dtWideMemo, true, true, true},   {dtExtString, false, false, true},
               {dtExtVarBytes, false, false, true}, {dtVariant, false, false, true}, {dtString, false, false, false},
               {dtObject, false, false, false}};
  for (const auto& c : cases) {
    f.SetDataType(c.dt);
    EXPECT_EQ(f.IsBlob(), c.blob) << c.dt;
    EXPECT_EQ(f.IsSharedObject(), c.shared) << c.dt;
    EXPECT_EQ(f.IsComplex(), c.complex) << c.dt;
    EXPECT_FALSE(f.IsObject());
  }
  EXPECT_TRUE(f.Updateable());
  EXPECT_EQ(f.ActualFieldNo(), -1);
}

// Every property is set on src. The key, read-only, hidden, kind and actual-field-number flags
// must stay at their defaults in dst.
TEST(FieldDesc, AssignCopiesOnlyTheListedProperties) {
  TFieldDesc src(TDataClass::Instance()), dst(TDataClass::Instance());
  src.FName = "A";
  src.FActualName = "a_col";
  src.SetDataType(dtMemo);
  src.FSubDataType = 7;
  src.FLength = 10;
  src.FScale = 2;
  src.FSize = 8;
  src.FOffset = 12;
  src.FRequired = true;
  src.FFieldNo = 3;
  src.FIsKey = src.FReadOnly = src.FHidden = true;
  src.FFieldDescKind = fdkCalculated;
  src.FActualFieldNo = 5;
  dst.Assign(&src);
  EXPECT_EQ(dst.Name(), "A");
  EXPECT_EQ(dst.ActualName(), "a_col");
  EXPECT_EQ(dst.DataType(), dtMemo);
  EXPECT_TRUE(dst.IsBlob());
  EXPECT_EQ(dst.SubDataType(), 7);
  EXPECT_EQ(dst.Length(), 10);
  EXPECT_EQ(dst.Scale(), 2);
  EXPECT_EQ(dst.Size(), 8);
  EXPECT_EQ(dst.Offset(), 12);
  EXPECT_TRUE(dst.Required());
  EXPECT_EQ(dst.FieldNo(), 3);
  EXPECT_FALSE(dst.IsKey());
  EXPECT_FALSE(dst.ReadOnly());
  EXPECT_FALSE(dst.Hidden());
  EXPECT_EQ(dst.FieldDescKind(), fdkData);
  EXPECT_EQ(dst.ActualFieldNo(), -1);
}

// Lookup ignores case. "beta" matches b by Name although a's ActualName is also "Beta". City is
// found through its parent, and FieldByName raises when FindField returns null.
TEST(FieldDescs, FindFieldPrefersNamesThenAttributesAndActualNames) {
  TFieldDescs list;
  auto add = [&](const char* name, const char* actual, TFieldDesc* parent = nullptr) {
    auto* f = new TFieldDesc(TDataClass::Instance());
    f->FName = name;
    f->FActualName = actual;
    f->SetParentField(parent);
    list.Add(f);
    return f;
  };
  TFieldDesc* a = add("Alpha", "Beta");
  TFieldDesc* b = add("Beta", "x");
  TFieldDesc* obj = add("Person", "PERSON");
  TFieldDesc* city = add("City", "CITY", obj);
  list.Add(nullptr);  // nil entries are skipped
  EXPECT_EQ(list.FindField("beta"), b);  // a Name beats an ActualName
  EXPECT_EQ(list.FindField("ALPHA"), a);
  EXPECT_EQ(list.FindField("city"), city);  // attribute fields in the second pass
  EXPECT_EQ(list.FindField("PERSON"), obj);
  EXPECT_EQ(list.FindField("nothing"), nullptr);
  EXPECT_EQ(MessageOf([&] { list.FieldByName("Gamma"); }), "Exception: Field Gamma not found");
  a->FActualFieldNo = 4;
  EXPECT_EQ(list.FieldByActualFieldNo(4), a);
  EXPECT_EQ(list.FieldByActualFieldNo(9), nullptr);
  EXPECT_TRUE(city->HasParent());
}

// Names containing non-ASCII letters must still match without case.
TEST(FieldDescs, FindFieldComparesNonAsciiNamesWithoutCase) {
  TFieldDescs list;
  auto* f = new TFieldDesc(TDataClass::Instance());
  f->FName = "Straße_Größe";
  list.Add(f);
  EXPECT_EQ(list.FindField("straße_größe"), f);
}

// ---- record layout ----------------------------------------------------------------------

TEST(RecordLayout, OffsetsNullBytesAndCalculatedArea) {
  TestStore store({{"I", dtInt32, 0, fdkData, false, 0, 4},
                   {"S", dtString, 4, fdkData, false, 0, 5},
                   {"W", dtWideString, 3, fdkData, false, 0, 8},
                   {"C1", dtInt32, 0, fdkCalculated},
                   {"C2", dtInt32, 0, fdkCalculated}});
  store.InitFields();
  EXPECT_EQ(store.F("I")->Offset(), 0);
  EXPECT_EQ(store.F("S")->Offset(), 4);
  EXPECT_EQ(store.F("W")->Offset(), 10);  // 9 is odd: UTF-16 text moves up one byte
  EXPECT_EQ(store.DataSize(), 18);
  // Every descriptor, calculated ones too, takes a null byte: 18 + 5 = 23, even 24.
  EXPECT_EQ(store.RecordSize(), 24);
  // The calculated area starts at the record size: C1 at 24 and C2 at 28, 8 bytes in all. Their
  // null bytes follow at 32 and 33, so CalcRecordSize is 8 + 2 = 10.
  EXPECT_EQ(store.F("C1")->Offset(), 24);
  EXPECT_EQ(store.F("C2")->Offset(), 28);
  EXPECT_EQ(store.F("C1")->ActualFieldNo(), 1);
  EXPECT_EQ(store.F("C2")->ActualFieldNo(), 2);
  EXPECT_EQ(store.FCalcDataSize, 8);
  EXPECT_EQ(store.CalcRecordSize(), 10);

  Rec r(store);
  EXPECT_EQ(store.NullPtr(r.p(), store.F("I")) - r.bytes(), 18);
  EXPECT_EQ(store.NullPtr(r.p(), store.F("S")) - r.bytes(), 19);
  EXPECT_EQ(store.NullPtr(r.p(), store.F("W")) - r.bytes(), 20);
  EXPECT_EQ(store.NullPtr(r.p(), store.F("C1")) - r.bytes(), 24 + 8 + 0);
  EXPECT_EQ(store.NullPtr(r.p(), store.F("C2")) - r.bytes(), 24 + 8 + 1);

  // C2's value lands at byte 28 and its null byte at 33 is cleared. SetNull left C1's null byte at
  // 32 set to 1.
  const Integer v = 77;
  store.SetNull(store.F("C1"), r.p(), true);
  store.PutField(store.F("C2"), r.p(), &v);
  EXPECT_EQ(ReadAt<Integer>(r.bytes() + 28), 77);
  EXPECT_EQ(r.bytes()[33], 0);
  EXPECT_EQ(r.bytes()[32], 1);  // C1 still null
}

// 18 data bytes plus 3 null bytes is 21, which rounds up to 22, and there is no calculated area.
TEST(RecordLayout, ThreeDataFieldsWithoutCalculatedOnes) {
  TestStore store({{"I", dtInt32, 0, fdkData, false, 0, 4},
                   {"S", dtString, 4, fdkData, false, 0, 5},
                   {"W", dtWideString, 3, fdkData, false, 0, 8}});
  store.InitFields();
  EXPECT_EQ(store.DataSize(), 18);
  EXPECT_EQ(store.RecordSize(), 22);
  EXPECT_EQ(store.CalcRecordSize(), 0);
}

// B takes 2 bytes and S of 2 takes 3, ending at 5. W moves to 6 and takes 6, and T of 1 takes 2 at
// 12. That gives 14 data bytes plus 4 null bytes = 18.
TEST(RecordLayout, OddSizesBeforeWideTextAndTheNullByteFollowsFieldNo) {
  TestStore store({{"B", dtBoolean}, {"S", dtString, 2}, {"W", dtWideString, 2}, {"T", dtString, 1}});
  store.InitFields();
  EXPECT_EQ(store.F("S")->Offset(), 2);
  EXPECT_EQ(store.F("W")->Offset(), 6);  // 2 + 3 = 5, moved to 6
  EXPECT_EQ(store.F("T")->Offset(), 12);
  EXPECT_EQ(store.DataSize(), 14);
  EXPECT_EQ(store.RecordSize(), 18);
  // The null byte comes from FieldNo, not from the list position.
  store.F("T")->FFieldNo = 1;
  store.F("B")->FFieldNo = 4;
  Rec r(store);
  // The null byte sits at DataSize + FieldNo - 1: T with FieldNo 1 gives 14, and B with FieldNo 4
  // gives 17.
  EXPECT_EQ(store.NullPtr(r.p(), store.F("T")) - r.bytes(), 14);
  EXPECT_EQ(store.NullPtr(r.p(), store.F("B")) - r.bytes(), 17);
}

// 2 data bytes plus 1 null byte is 3, which rounds up to 4.
TEST(RecordLayout, SingleShortStringRoundsUpToEven) {
  TestStore store({{"S", dtString, 1}});
  store.InitFields();
  EXPECT_EQ(store.DataSize(), 2);
  EXPECT_EQ(store.RecordSize(), 4);
}

// The descriptors come from the larger store, so their offsets lie past the small record. Both
// reads and writes must raise EAssertionFailed, with a message naming MemData and
// MemDataFields.cpp.
TEST(RecordLayout, ReadingAFieldPastTheRecordFailsAnAssertion) {
  TestStore small({{"A", dtInt32}});
  TestStore big({{"A", dtInt32}, {"B", dtFloat}, {"C", dtInt32}});
  small.InitFields();
  big.InitFields();
  Rec r(small);
  bool blank;
  Integer out = 0;
  // A descriptor of another store: its value and its null byte lie outside.
  const String msg = MessageOf([&] { small.GetField(big.F("C"), r.p(), &out, false, blank); });
  EXPECT_THAT(msg, testing::StartsWith("EAssertionFailed"));
  EXPECT_THAT(msg, testing::HasSubstr("MemData"));
  EXPECT_THAT(msg, testing::HasSubstr("MemDataFields.cpp"));
  EXPECT_THAT(MessageOf([&] { small.PutField(big.F("B"), r.p(), &out); }), testing::StartsWith("EAssertionFailed"));
}

// Names compare without case, so each repeat gets _1, _2 and so on: "name" is the third of its
// family and becomes name_2. Empty names become _0 and _1.
TEST(RecordLayout, DuplicateAndEmptyNamesBecomeUnique) {
  TestStore store({{"ID", dtInt32}, {"Name", dtString, 5}, {"ID", dtInt32}, {"NAME", dtString, 5},
                   {"", dtInt32},   {"ID", dtInt32},        {"name", dtString, 5}, {"", dtInt32}, {"Other", dtInt32}});
  store.InitFields();
  std::vector<String> names;
  for (TFieldDesc* f : store.Fields()) names.push_back(f->Name());
  EXPECT_EQ(names, (std::vector<String>{"ID", "Name", "ID_1", "NAME_1", "_0", "ID_2", "name_2", "_1", "Other"}));
}

// Bytes fields match only when their lengths are equal, and two memos never match. HasFields is
// true when any of the listed types is present.
TEST(RecordLayout, IsEqualDataTypeNeverMatchesBlobs) {
  TestStore store({{"B1", dtBytes, 16}, {"B2", dtBytes, 20}, {"B3", dtBytes, 16}, {"M1", dtMemo}, {"M2", dtMemo}});
  store.InitFields();
  EXPECT_FALSE(store.IsEqualDataType(store.F("B1"), store.F("B2")));
  EXPECT_TRUE(store.IsEqualDataType(store.F("B1"), store.F("B3")));
  EXPECT_FALSE(store.IsEqualDataType(store.F("M1"), store.F("M2")));
  EXPECT_TRUE(store.HasFields({dtMemo, dtGuid}));
  EXPECT_FALSE(store.HasFields({dtGuid}));
  EXPECT_TRUE(store.HasBlobFields());
}

// ---- life cycle ------------------------------------------------------------------------------

TEST(DataLifeCycle, OpenCloseAndTheBaseAnswers) {
  int changed = 0;  // before the store: its destructor still reports
  TestStore store({{"A", dtInt32}});
  store.FOnFieldsChanged = [&] { ++changed; };
  store.InitFields();
  // InitFields fires FOnFieldsChanged once.
  EXPECT_EQ(changed, 1);
  store.SetFilterText("A = 1");
  EXPECT_EQ(store.FilterExpression(), nullptr);  // parsed only when open
  store.Open();
  EXPECT_TRUE(store.Active());
  EXPECT_NE(store.FilterExpression(), nullptr);
  EXPECT_TRUE(store.Filtered());
  store.Open();  // already active: nothing
  EXPECT_TRUE(store.Active());
  EXPECT_THROW(store.SetFilterText("A = "), Exception);
  EXPECT_EQ(store.FilterText(), "A = 1");  // the old text stays...
  EXPECT_EQ(store.FilterExpression(), nullptr);  // ...but its expression is gone
  store.Close();
  EXPECT_FALSE(store.Active());
  EXPECT_EQ(store.Fields().Count(), 0);  // AutoInitFields and not prepared
  EXPECT_TRUE(store.Bof() && store.Eof());
  // The base class has no rows, so deleting and reading rows raise EAbstractError.
  EXPECT_EQ(store.GetRecordNo(), -1);
  EXPECT_THROW(store.DeleteRecord(), EAbstractError);
  void* buf = nullptr;
  EXPECT_THROW(store.GetNextRecord(buf), EAbstractError);
}

// A filter naming an unknown field makes Open raise. The store stays inactive and holds no
// expression.
TEST(DataLifeCycle, FailingOpenLeavesTheStoreClosedWithoutExpression) {
  TestStore store({{"A", dtInt32}});
  store.InitFields();
  store.SetFilterText("B = 1");
  EXPECT_EQ(MessageOf([&] { store.Open(); }), "Exception: Field B not found");
  EXPECT_FALSE(store.Active());
  EXPECT_EQ(store.FilterExpression(), nullptr);
}

// The base compares bookmarks by Order alone, and Order -1 is invalid. CIS maps to
// coCaseInsensitive, BIN to coOrdinalCompare and CS to no options.
TEST(DataLifeCycle, BookmarksAndSortOptions) {
  TestStore store;
  TRecBookmark b1, b2;
  b1.Order = 3;
  b2.Order = 5;
  EXPECT_EQ(store.CompareBookmarks(nullptr, nullptr), 0);
  EXPECT_EQ(store.CompareBookmarks(nullptr, &b1), 1);
  EXPECT_EQ(store.CompareBookmarks(&b1, nullptr), -1);
  EXPECT_EQ(store.CompareBookmarks(&b1, &b2), -1);
  EXPECT_EQ(store.CompareBookmarks(&b2, &b1), 1);
  EXPECT_TRUE(store.BookmarkValid(&b1));
  b1.Order = -1;
  EXPECT_FALSE(store.BookmarkValid(&b1));
  store.GetBookmark(&b2);
  EXPECT_EQ(b2.Order, -1);
  TSortColumn col;
  col.SortType = stCaseInsensitive;
  EXPECT_EQ(store.GetSortOptions(&col), TCompareOptions{coCaseInsensitive});
  col.SortType = stBinary;
  EXPECT_EQ(store.GetSortOptions(&col), TCompareOptions{coOrdinalCompare});
  col.SortType = stCaseSensitive;
  EXPECT_TRUE(store.GetSortOptions(&col).Empty());
  store.SetToBegin();
  EXPECT_TRUE(store.Bof());
  EXPECT_FALSE(store.Eof());
}

// A slot is called only when assigned. ApplyRecord passes its kind (ukDelete logs as 2), its last
// flag and the action set by the handler. Cached updates turn filtering on, hiding deleted rows
// but not appended ones.
TEST(DataLifeCycle, EventsFireFromTheirSlots) {
  TestStore store;
  std::vector<String> log;
  store.FOnAppend = [&] { log.push_back("append"); };
  store.FOnCacheApplied = [&] { log.push_back("applied"); };
  store.FOnApplyRecord = [&](TUpdateRecKind k, TUpdateRecAction& a, bool last) {
    log.push_back("apply " + std::to_string(k) + (last ? " last" : ""));
    a = urApplied;
  };
  store.InternalAppend(nullptr);
  store.InternalDelete();  // unassigned: nothing
  store.InternalCacheApplied();
  TUpdateRecAction action = urFail;
  store.ApplyRecord(ukDelete, action, true);
  EXPECT_EQ(action, urApplied);
  EXPECT_EQ(log, (std::vector<String>{"append", "applied", "apply 2 last"}));
  store.SetCachedUpdates(true);
  EXPECT_TRUE(store.Filtered());
  EXPECT_FALSE(store.FilterItemTypes().Contains(isDeleted));
  EXPECT_TRUE(store.FilterItemTypes().Contains(isAppended));
}

// ---- unit routines ---------------------------------------------------------------------------

TEST(MemDataRoutines, SetScaleRoundsHalfAwayFromZero) {
  // Halves round away from zero on both signs. The rest leave their values as they are: 2.5 at
  // scale 0, 1.5 at scale 3, 2^50+0.25, a denormal, and scale 400 without overflowing 10^Scale.
  EXPECT_DOUBLE_EQ(SetScale(2.375, 2), 2.38);
  EXPECT_DOUBLE_EQ(SetScale(-2.375, 2), -2.38);
  EXPECT_DOUBLE_EQ(SetScale(2.5, 0), 2.5);
  EXPECT_DOUBLE_EQ(SetScale(1.25, 1), 1.3);
  EXPECT_DOUBLE_EQ(SetScale(1.5, 3), 1.5);
  const double big = std::ldexp(1.0, 50) + 0.25;
  EXPECT_EQ(SetScale(big, 1), big);
  EXPECT_EQ(SetScale(1e-310, 2), 1e-310);
  EXPECT_EQ(SetScale(0.123456, 400), 0.123456);  // no overflow of 10^Scale
  EXPECT_DOUBLE_EQ(SetScale(0.5, 20), 0.5);
}

// A lone LF becomes CR LF and an existing CR LF is kept. Count caps the characters written, and
// the return value is the length written. The ANSI and wide routines must give the same text.
TEST(MemDataRoutines, AddCRConvertsLoneLineFeeds) {
  const struct {
    const char* in;
    Integer count;
    const char* out;
  } cases[] = {{"a\nb", 10, "a\r\nb"}, {"a\r\nb", 10, "a\r\nb"}, {"\n", 10, "\r\n"},
               {"ab\n", 3, "ab\r"},    // a CR LF at the last position is cut to the CR
               {"abcdef", 3, "abc"},   {"", 5, ""}};
  for (const auto& c : cases) {
    char out[32];
    const Integer n = AddCRString(c.in, out, c.count);
    EXPECT_STREQ(out, c.out) << c.in;
    EXPECT_EQ(n, Integer(std::strlen(c.out)));
    WideChar wout[32];
    WideString win = AnsiToWide(AnsiString(c.in));
    AddCRUnicode(win.c_str(), wout, c.count);
    EXPECT_EQ(WideString(wout), AnsiToWide(AnsiString(c.out)));
  }
}

// Without hooks, ApplicationTitle is empty and StartWait and StopWait do nothing. The hooks are
// global, so they are cleared again after use.
TEST(MemDataRoutines, HooksAreCalledOnlyWhenSet) {
  EXPECT_EQ(ApplicationTitle(), "");
  StartWait();
  StopWait();
  static int waits = 0;
  StartWaitProc = [] { ++waits; };
  ApplicationTitleProc = [] { return String("App"); };
  StartWait();
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(ApplicationTitle(), "App");
  StartWaitProc = nullptr;
  ApplicationTitleProc = nullptr;
  EXPECT_THROW(DataError("x"), Exception);
}
