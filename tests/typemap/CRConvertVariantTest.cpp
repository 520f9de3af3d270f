// Converters from dtVariant and dtGuid.
#include <gtest/gtest.h>

#include "core/MemDataBlob.h"
#include "core/MemDataBlocks.h"
#include "platform/DateTime.h"
#include "tests/typemap/ConvertTestUtil.h"

namespace varnoth {
namespace {

using test::Buffer;
using test::Opts;

// Owns a heap TVariantObject holding v and exposes, through Slot, the address of a pointer to it:
// the slot shape Run takes for variant sources. The object is released with Free when the source
// goes out of scope.
class VariantSource {
 public:
  explicit VariantSource(Variant v) : FObject(new TVariantObject(std::move(v))), FSlot(FObject) {}
  ~VariantSource() { FObject->Free(); }
  void* Slot() { return &FSlot; }

 private:
  TVariantObject* FObject;
  void* FSlot;
};

// There is no scale field; the loop sets DestScale to 2 for every row.
struct Row {
  Word D;
  Variant Value;
  Integer DestLen;
  bool Ignore;
  TConvertStatus Status;
  const char* Expected;
};

// Null into dtFloat is csInvalidNumericValue, but Null into dtString succeeds with empty text.
// Unassigned into dtBytes succeeds and writes nothing. A date value with a time part into dtDate
// reports csDataTruncated, and with Ignore writes the date alone.
TEST(VariantConverters, TableOfValues) {
  const Row rows[] = {
      {dtInt8, Variant(200), 0, false, csValueOutOfRange, "<untouched>"},
      {dtInt8, Variant(200), 0, true, csValueOutOfRange, "127"},
      {dtInt8, Variant("abc"), 0, false, csInvalidIntegerValue, "<untouched>"},
      {dtInt8, Variant("abc"), 0, true, csInvalidIntegerValue, "0"},
      {dtUInt32, Variant(-1), 0, true, csValueOutOfRange, "0"},
      {dtInt64, Variant("-42"), 0, false, csSuccess, "-42"},
      {dtUInt64, Variant(18446744073709551615ULL), 0, false, csSuccess, "18446744073709551615"},
      {dtBoolean, Variant("maybe"), 0, false, csInvalidBooleanValue, "<untouched>"},
      {dtBoolean, Variant("maybe"), 0, true, csInvalidBooleanValue, "0000"},
      {dtBoolean, Variant(true), 0, false, csSuccess, "FFFF"},
      {dtFloat, Variant(2.5), 0, false, csSuccess, "2.5"},
      {dtFloat, Null(), 0, false, csInvalidNumericValue, "<untouched>"},
      {dtBCD, Variant(1.23456), 0, false, csFractionTruncated, "<untouched>"},
      {dtBCD, Variant("x"), 0, true, csInvalidNumericValue, "0"},
      {dtFMTBCD, Variant(1.5), 5, false, csSuccess, "1.5"},
      {dtDate, Variant::FromDate(EncodeDate(2020, 1, 1) + 10.0 / 24), 0, false, csDataTruncated, "<untouched>"},
      {dtDate, Variant::FromDate(EncodeDate(2020, 1, 1) + 10.0 / 24), 0, true, csDataTruncated, "737425"},
      {dtDate, Variant::FromDate(EncodeDate(2020, 1, 1)), 0, false, csSuccess, "737425"},
      {dtTime, Variant::FromDate(EncodeTime(10, 0, 0, 0)), 0, false, csSuccess, "36000000"},
      {dtDateTime, Variant::FromDate(EncodeDate(2020, 1, 1) + 10.0 / 24), 0, false, csSuccess, "63713556000000"},
      {dtSQLTimeStamp, Variant("zz"), 0, true, csInvalidDateTimeValue, "1899-12-30 0:0:0.0"},
      {dtString, Null(), 10, false, csSuccess, ""},
      {dtString, Variant(12), 10, false, csSuccess, "12"},
      {dtWideString, Variant("abcdef"), 3, false, csStringTruncated, "<untouched>"},
      {dtBytes, Variant(1), 8, false, csSuccess, "0100000000000000"},
      {dtBytes, Variant(WideString(u"ab")), 8, false, csSuccess, "6100620000000000"},
      {dtBytes, Unassigned(), 8, false, csSuccess, "<untouched>"},
      {dtVarBytes, Variant(TBytes{7, 8, 9}), 8, false, csSuccess, "0300070809"},
  };
  for (const Row& r : rows) {
    VariantSource src(r.Value);
    Buffer dst;
    Opts o;
    o.DestLen = r.DestLen;
    o.Ignore = r.Ignore;
    o.DestScale = 2;  // only the BCD rows read it
    TConvertInfo info;
    EXPECT_EQ(test::Run(dtVariant, r.D, src.Slot(), dst.Bytes, o, &info), r.Status) << r.D << " " << r.Expected;
    // VarBytes results are shown as raw bytes over five: the 2-byte length plus the three data
    // bytes. Every other row is shown over its DestLen.
    const Integer shown = r.D == dtVarBytes ? 5 : r.DestLen;
    EXPECT_EQ(test::Show(r.D == dtVarBytes ? dtBytes : r.D, dst, shown), r.Expected) << r.D;
  }
  // An Unassigned variant into bytes at DestOffset 2 succeeds, and info.DestLen comes back as 2,
  // the offset alone.
  VariantSource empty{Unassigned()};
  Buffer d;
  TConvertInfo info;
  Opts o;
  o.DestOffset = 2, o.DestLen = 8;
  EXPECT_EQ(test::Run(dtVariant, dtBytes, empty.Slot(), d.Bytes, o, &info), csSuccess);
  EXPECT_EQ(info.DestLen, 2);
}

// 39 chars hold the 38-character braced GUID text and its terminator.
TEST(GuidConverters, TextsAndBytes) {
  char guid[39] = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
  Buffer d;
  Opts o;
  o.DestLen = 16;
  // The 16 bytes come out in the order the hex digits appear in the text.
  ASSERT_EQ(test::Run(dtGuid, dtBytes, guid, d.Bytes, o), csSuccess);
  EXPECT_EQ(test::Show(dtBytes, d, 16), "00112233445566778899AABBCCDDEEFF");
  Buffer small;
  o.DestLen = 10;
  // DestLen 10 is too short for 16 bytes. Without Ignore nothing is written. With Ignore the
  // status is success, the first 10 bytes are zero and the eleventh keeps AB; with the same
  // options the VarBytes length prefix is 0000.
  EXPECT_EQ(test::Run(dtGuid, dtBytes, guid, small.Bytes, o), csBinaryTruncated);
  EXPECT_TRUE(small.Untouched());
  o.Ignore = true;
  EXPECT_EQ(test::Run(dtGuid, dtBytes, guid, small.Bytes, o), csSuccess);
  EXPECT_EQ(test::Show(dtBytes, small, 11), "00000000000000000000AB");
  Buffer var;
  EXPECT_EQ(test::Run(dtGuid, dtVarBytes, guid, var.Bytes, o), csSuccess);
  EXPECT_EQ(test::Show(dtBytes, var, 2), "0000");

  Buffer text;
  o = Opts{};
  // DestLen 38 fits the text exactly; 36 is too short for the wide copy and gives
  // csStringTruncated.
  o.DestLen = 38;
  ASSERT_EQ(test::Run(dtGuid, dtString, guid, text.Bytes, o), csSuccess);
  EXPECT_EQ(test::Show(dtString, text), guid);
  Buffer cut;
  o.DestLen = 36;
  EXPECT_EQ(test::Run(dtGuid, dtWideString, guid, cut.Bytes, o), csStringTruncated);

  TStringHeap heap;
  void* slot = nullptr;
  o = Opts{};
  o.Heap = &heap;
  o.DestLen = 16;
  // The ExtVarBytes buffer is a Word length of 16 followed by the data, so byte 17 is the last
  // data byte, FF.
  ASSERT_EQ(test::Run(dtGuid, dtExtVarBytes, guid, &slot, o), csSuccess);
  EXPECT_EQ(*static_cast<Word*>(slot), 16);
  EXPECT_EQ(static_cast<Byte*>(slot)[17], 0xFF);
  heap.DisposeBuf(slot);
}

}  // namespace
}  // namespace varnoth
