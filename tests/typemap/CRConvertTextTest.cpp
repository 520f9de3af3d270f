// Converters from the four text types: parsing into values, and copying into
// texts, memos, byte arrays, variants and GUIDs.
#include <gtest/gtest.h>

#include "core/MemDataBlob.h"
#include "core/MemDataBlocks.h"
#include "platform/DateTime.h"
#include "tests/typemap/ConvertTestUtil.h"

namespace varnoth {
namespace {

using test::Buffer;
using test::Opts;

// The same text in each of the four source kinds.
class TextSources {
 public:
  // Converts the UTF-8 text to ANSI and UTF-16 once and keeps four copies: inline ANSI and UTF-16
  // buffers with their terminators, plus heap copies for the Ext kinds whose pointers live in
  // FExtA and FExtW.
  explicit TextSources(const String& text) : FWide(UTF8ToWide(text)) {
    const AnsiString a = StringToAnsi(text);
    std::memcpy(FAnsi.Bytes, a.c_str(), a.size() + 1);
    std::memcpy(FWideBuf.Bytes, FWide.c_str(), (FWide.size() + 1) * 2);
    FExtA = FHeap.AllocStr(a.c_str());
    FExtW = FHeap.AllocWideStr(FWide.c_str());
  }
  // The heap copies are released through the same heap that allocated them.
  ~TextSources() {
    FHeap.DisposeBuf(FExtA);
    FHeap.DisposeBuf(FExtW);
  }
  // Inline kinds return the buffer itself; Ext kinds return the address of the member holding the
  // heap pointer, the same slot shape Run takes for Ext sources. Any kind not listed gets the
  // ExtWideString slot.
  void* For(Word kind) {
    switch (kind) {
      case dtString: return FAnsi.Bytes;
      case dtExtString: return &FExtA;
      case dtWideString: return FWideBuf.Bytes;
      default: return &FExtW;
    }
  }

 private:
  // Declared before the pointers it hands out, so it exists when the constructor allocates them
  // and outlives the destructor body that frees them.
  TStringHeap FHeap;
  WideString FWide;
  Buffer FAnsi, FWideBuf;
  void* FExtA;
  void* FExtW;
};

// One case: destination type, source text, destination length and scale, Ignore, expected status
// and Show text. Each row is run once for every text source kind.
struct Row {
  Word D;
  const char* Text;
  Integer DestLen, DestScale;
  bool Ignore;
  TConvertStatus Status;
  const char* Expected;
};

// For integer destinations a fraction gives csFractionTruncated, and with Ignore it is cut toward
// zero (-12.7 becomes -12). "300.5" reports csFractionTruncated without Ignore but
// csValueOutOfRange with it, clamped to 127. The "$" and "0x" hex prefixes and surrounding
// whitespace are accepted. Empty or whitespace-only text is an invalid integer, and Ignore writes
// 0.
TEST(TextToValue, TableOfValuesForEverySourceKind) {
  // BCD rows store value × 10,000, so "1.23456" has one decimal too many: with Ignore it keeps
  // 12345. "0.00001E4" is 0.1, stored as 1000. A date with a time part reports csDataTruncated but
  // still writes the date. Invalid date or time text with Ignore writes a fixed fallback value.
  const Row rows[] = {
      {dtInt8, "127", 0, 0, false, csSuccess, "127"},
      {dtInt8, "128", 0, 0, false, csValueOutOfRange, "<untouched>"},
      {dtInt8, "128", 0, 0, true, csValueOutOfRange, "127"},
      {dtInt8, "-129", 0, 0, true, csValueOutOfRange, "-128"},
      {dtInt8, "12.7", 0, 0, false, csFractionTruncated, "<untouched>"},
      {dtInt8, "12.7", 0, 0, true, csFractionTruncated, "12"},
      {dtInt8, "-12.7", 0, 0, true, csFractionTruncated, "-12"},
      {dtInt8, "300.5", 0, 0, false, csFractionTruncated, "<untouched>"},
      {dtInt8, "300.5", 0, 0, true, csValueOutOfRange, "127"},
      {dtInt8, "$7F", 0, 0, false, csSuccess, "127"},
      {dtInt8, "0x7f", 0, 0, false, csSuccess, "127"},
      {dtInt8, " \t\r\n 5 \n", 0, 0, false, csSuccess, "5"},
      {dtInt16, "1e3", 0, 0, false, csSuccess, "1000"},
      {dtInt16, "1e20", 0, 0, true, csValueOutOfRange, "0"},
      {dtInt16, "1e18", 0, 0, true, csValueOutOfRange, "32767"},
      {dtInt32, "", 0, 0, false, csInvalidIntegerValue, "<untouched>"},
      {dtInt32, "   ", 0, 0, true, csInvalidIntegerValue, "0"},
      {dtInt32, "1e400", 0, 0, false, csInvalidIntegerValue, "<untouched>"},
      {dtInt32, "12abc", 0, 0, false, csInvalidIntegerValue, "<untouched>"},
      {dtUInt32, "-1", 0, 0, true, csValueOutOfRange, "0"},
      {dtInt64, "9223372036854775807", 0, 0, false, csSuccess, "9223372036854775807"},
      {dtInt64, "-9223372036854775808", 0, 0, false, csSuccess, "-9223372036854775808"},
      {dtInt64, "9223372036854775808", 0, 0, false, csValueOutOfRange, "<untouched>"},
      {dtInt64, "$FFFFFFFFFFFFFFFF", 0, 0, false, csSuccess, "-1"},
      {dtInt64, "x", 0, 0, true, csInvalidIntegerValue, "0"},
      {dtUInt64, "18446744073709551615", 0, 0, false, csSuccess, "18446744073709551615"},
      {dtUInt64, "18446744073709551616", 0, 0, false, csValueOutOfRange, "<untouched>"},
      {dtUInt64, "1.5e19", 0, 0, false, csSuccess, "15000000000000000000"},
      {dtUInt64, "-1", 0, 0, false, csValueOutOfRange, "<untouched>"},
      {dtUInt64, "-0.5", 0, 0, true, csValueOutOfRange, "0"},
      {dtUInt64, "-0", 0, 0, false, csSuccess, "0"},
      {dtSingle, "3.4e38", 0, 0, false, csSuccess, "3.39999995214436E38"},
      {dtSingle, "3.5e38", 0, 0, false, csValueOutOfRange, "<untouched>"},
      {dtSingle, "3.40282e38", 0, 0, true, csValueOutOfRange, "3.39999995214436E38"},
      {dtSingle, "-1e39", 0, 0, true, csValueOutOfRange, "-3.39999995214436E38"},
      {dtFloat, "1e400", 0, 0, false, csInvalidNumericValue, "<untouched>"},
      {dtFloat, "inf", 0, 0, true, csInvalidNumericValue, "0"},
      {dtFloat, "-1.5E-3", 0, 0, false, csSuccess, "-0.0015"},
      {dtFloat, "1e-400", 0, 0, false, csSuccess, "0"},
      {dtCurrency, "+2.25", 0, 0, false, csSuccess, "2.25"},
      {dtExtended, "1,5", 0, 0, false, csInvalidNumericValue, "<untouched>"},
      {dtBCD, "1.23456", 0, 0, false, csFractionTruncated, "<untouched>"},
      {dtBCD, "1.23456", 0, 0, true, csFractionTruncated, "12345"},
      {dtBCD, "abc", 0, 0, true, csInvalidNumericValue, "0"},
      {dtBCD, "", 0, 0, false, csInvalidNumericValue, "<untouched>"},
      // read digit by digit: no double rounding invents or hides decimals
      {dtBCD, "12345678901.2345", 0, 0, false, csSuccess, "123456789012345"},
      {dtBCD, "-922337203685477.5807", 0, 0, false, csValueOutOfRange, "<untouched>"},
      {dtBCD, "922337203685477", 0, 0, false, csSuccess, "9223372036854770000"},
      {dtBCD, "-1e20", 0, 0, true, csValueOutOfRange, "-9223372036854770000"},
      {dtBCD, "1.234500001", 0, 0, false, csFractionTruncated, "<untouched>"},
      {dtBCD, "0.00001E4", 0, 0, false, csSuccess, "1000"},
      {dtBCD, "12.5e-1", 4, 1, true, csInvalidValueScale, "12000"},
      {dtFMTBCD, "123.456", 10, 2, true, csInvalidValueScale, "123.45"},
      {dtFMTBCD, "1.5", 5, 2, false, csSuccess, "1.5"},
      {dtFMTBCD, "1E3", 0, 0, false, csSuccess, "1000"},
      {dtFMTBCD, "12x", 4, 2, true, csInvalidNumericValue, "0"},
      {dtFMTBCD, "12x", 0, 0, true, csInvalidNumericValue, "0"},
      {dtBoolean, "TRUE", 0, 0, false, csSuccess, "FFFF"},
      {dtBoolean, "false", 0, 0, false, csSuccess, "0000"},
      {dtBoolean, "0", 0, 0, false, csSuccess, "0000"},
      {dtBoolean, "2.5", 0, 0, false, csSuccess, "FFFF"},
      {dtBoolean, "yes", 0, 0, false, csInvalidBooleanValue, "<untouched>"},
      {dtBoolean, "", 0, 0, true, csInvalidBooleanValue, "0000"},
      {dtDate, "2020-01-01", 0, 0, false, csSuccess, "737425"},
      {dtDate, "0001-01-01", 0, 0, false, csSuccess, "1"},
      {dtDate, "9999-12-31", 0, 0, false, csSuccess, "3652059"},
      {dtDate, "2020-01-01 10:00", 0, 0, false, csDataTruncated, "737425"},
      {dtDate, "2021-02-29", 0, 0, true, csInvalidDateTimeValue, "693594"},
      {dtTime, "23:59:59.999", 0, 0, false, csSuccess, "86399999"},
      {dtTime, "24:00", 0, 0, true, csInvalidDateTimeValue, "0"},
      {dtDateTime, "2020-01-01 10:00", 0, 0, false, csSuccess, "63713556000000"},
      {dtDateTime, "nope", 0, 0, false, csInvalidDateTimeValue, "<untouched>"},
      {dtDateTime, "nope", 0, 0, true, csInvalidDateTimeValue, "59926521600000"},
      {dtSQLTimeStamp, "2020-01-01 10:00:00.5", 0, 0, false, csSuccess, "2020-1-1 10:0:0.500"},
      {dtSQLTimeStamp, "nope", 0, 0, true, csInvalidDateTimeValue, "1899-12-30 0:0:0.0"},
  };
  // A fresh TextSources per row supplies the same text in all four kinds, and every kind must give
  // the same status and result.
  for (const Row& r : rows) {
    TextSources sources(r.Text);
    for (Word kind : {dtString, dtExtString, dtWideString, dtExtWideString}) {
      Buffer dst;
      Opts o;
      o.DestLen = r.DestLen;
      o.DestScale = r.DestScale;
      o.Ignore = r.Ignore;
      // The text is quoted in the message so that whitespace-only rows stay visible.
      EXPECT_EQ(test::Run(kind, r.D, sources.For(kind), dst.Bytes, o), r.Status)
          << kind << "->" << r.D << " '" << r.Text << "'";
      EXPECT_EQ(test::Show(r.D, dst), r.Expected) << kind << "->" << r.D << " '" << r.Text << "'";
    }
  }
}

TEST(TextToValue, DecimalSeparatorOfTheProcess) {
  const TFormatSettings saved = FormatSettings;
  FormatSettings.DecimalSeparator = ',';
  TextSources comma("1,5"), dot("1.5");
  Buffer a, b;
  EXPECT_EQ(test::Run(dtString, dtFloat, comma.For(dtString), a.Bytes, Opts{}), csSuccess);
  EXPECT_EQ(a.As<double>(), 1.5);
  EXPECT_EQ(test::Run(dtString, dtFloat, dot.For(dtString), b.Bytes, Opts{}), csInvalidNumericValue);
  FormatSettings = saved;
}

TEST(TextToValue, DateFormatFromTheRule) {
  TextSources text("17.05.2020");
  Buffer dst;
  Opts o;
  // The format from the options replaces the default, so "17.05.2020" is read as day, month, year
  // and compared with the Date part of the time stamp for 17 May 2020.
  o.Format = "dd.mm.yyyy";
  ASSERT_EQ(test::Run(dtWideString, dtDate, text.For(dtWideString), dst.Bytes, o), csSuccess);
  EXPECT_EQ(dst.As<Integer>(), DateTimeToTimeStamp(EncodeDate(2020, 5, 17)).Date);
}

// ---- copying ------------------------------------------------------------------------------
TEST(TextToText, CapacityOffsetsAndWidths) {
  TextSources text("abcdef");
  Buffer dst;
  TConvertInfo info;
  Opts o;
  // Six characters into DestLen 4 give csStringTruncated. Without Ignore nothing is written; with
  // Ignore "abcd" is written and info reports DestLen 4 and SourceLen 6.
  o.DestLen = 4;
  EXPECT_EQ(test::Run(dtString, dtString, text.For(dtString), dst.Bytes, o), csStringTruncated);
  EXPECT_TRUE(dst.Untouched());
  o.Ignore = true;
  EXPECT_EQ(test::Run(dtString, dtString, text.For(dtString), dst.Bytes, o, &info), csStringTruncated);
  EXPECT_EQ(test::Show(dtString, dst), "abcd");
  EXPECT_EQ(info.DestLen, 4);
  EXPECT_EQ(info.SourceLen, 6);

  Buffer w;
  // The destination is prefilled with "XYZ" and its terminator (8 bytes). SourceOffset 2 skips
  // "ab", so "cdef" is appended after DestOffset 3, and info.DestLen is 3 + 4 = 7.
  std::memcpy(w.Bytes, u"XYZ", 8);
  o = Opts{};
  o.SourceOffset = 2, o.DestOffset = 3, o.DestLen = 10;
  EXPECT_EQ(test::Run(dtExtString, dtWideString, text.For(dtExtString), w.Bytes, o, &info), csSuccess);
  EXPECT_EQ(test::Show(dtWideString, w), "XYZcdef");
  EXPECT_EQ(info.DestLen, 7);
  EXPECT_EQ(info.SourceLen, 4);

  // UTF-16 to 8-bit is encoded first, through the ANSI code page.
  TextSources accents("\xC3\xA9t\xC3\xA9");  // été
  // After encoding, the three characters take one byte each, so DestLen 3 holds them without
  // truncation.
  Buffer a;
  o = Opts{};
  o.DestLen = 3;
  EXPECT_EQ(test::Run(dtWideString, dtString, accents.For(dtWideString), a.Bytes, o), csSuccess);
  EXPECT_EQ(String(reinterpret_cast<char*>(a.Bytes)), "\xE9t\xE9");

  // An offset past the end copies nothing.
  Buffer past;
  o = Opts{};
  // SourceOffset 9 lies past the six-character text: the status is still success, info.DestLen is
  // 6 - 9 = -3, and the destination is not written.
  o.SourceOffset = 9, o.DestLen = 10;
  EXPECT_EQ(test::Run(dtString, dtString, text.For(dtString), past.Bytes, o, &info), csSuccess);
  EXPECT_EQ(info.DestLen, -3);
  EXPECT_TRUE(past.Untouched());
}

// DestOffset 2 keeps "XY" of the existing heap text "XYZ" and appends "ab".
TEST(TextToText, HeapDestinationKeepsPrefix) {
  TStringHeap heap;
  void* slot = heap.AllocStr("XYZ");
  TextSources text("ab");
  Opts o;
  o.Heap = &heap;
  o.DestOffset = 2, o.DestLen = 10;
  ASSERT_EQ(test::Run(dtString, dtExtString, text.For(dtString), &slot, o), csSuccess);
  EXPECT_STREQ(static_cast<char*>(slot), "XYab");
  // Copying a heap text onto itself must read it before its buffer is released.
  TConvertInfo info;
  o.DestOffset = 0;
  // Source and destination are the same slot with DestOffset 0, so the text must come back
  // unchanged as "XYab".
  ASSERT_EQ(test::Run(dtExtString, dtExtString, &slot, &slot, o, &info), csSuccess);
  EXPECT_STREQ(static_cast<char*>(slot), "XYab");
  heap.DisposeBuf(slot);
}

// Byte destinations take the text's bytes: ANSI "ab" fills two bytes and is zero-filled to DestLen
// 4, with info.DestLen reporting the 2 bytes copied.
TEST(TextToBinary, BytesVariantMemosAndGuids) {
  TextSources ab("ab"), abc("abc");
  Buffer d;
  TConvertInfo info;
  Opts o;
  // The same DestLen 4 applies to every byte case below: VarBytes adds a 2-byte length before the
  // data, and wide "ab" fills all four bytes.
  o.DestLen = 4;
  ASSERT_EQ(test::Run(dtString, dtBytes, ab.For(dtString), d.Bytes, o, &info), csSuccess);
  EXPECT_EQ(test::Show(dtBytes, d, 4), "61620000");
  EXPECT_EQ(info.DestLen, 2);
  Buffer v;
  ASSERT_EQ(test::Run(dtString, dtVarBytes, ab.For(dtString), v.Bytes, o), csSuccess);
  EXPECT_EQ(test::Show(dtBytes, v, 4), "02006162");
  Buffer w;
  // UTF-16 "ab" is two bytes per character (61 00 62 00), so three wide characters need 6 bytes
  // and fail with csBinaryTruncated.
  ASSERT_EQ(test::Run(dtWideString, dtBytes, ab.For(dtWideString), w.Bytes, o), csSuccess);
  EXPECT_EQ(test::Show(dtBytes, w, 4), "61006200");
  Buffer w3;
  EXPECT_EQ(test::Run(dtExtWideString, dtBytes, abc.For(dtExtWideString), w3.Bytes, o), csBinaryTruncated);
  EXPECT_TRUE(w3.Untouched());

  TVariantObject* var = new TVariantObject;
  void* vslot = var;
  // Even with SourceOffset 1 the variant receives the whole "abc", and info.SourceLen is 6 for the
  // three wide characters.
  o.SourceOffset = 1;
  ASSERT_EQ(test::Run(dtWideString, dtVariant, abc.For(dtWideString), &vslot, o, &info), csSuccess);
  EXPECT_EQ(var->GetValue().AsString(), "abc");
  EXPECT_EQ(info.SourceLen, 6);
  // An ANSI source gives a varString variant.
  ASSERT_EQ(test::Run(dtString, dtVariant, abc.For(dtString), &vslot, o), csSuccess);
  EXPECT_EQ(var->GetValue().VType(), varString);
  var->Free();

  // TBlob(false) is used as a memo and TBlob(true) as a wide memo. ANSI "abc" stored in the wide
  // memo takes 6 bytes, two per character.
  TBlob* memo = new TBlob(false);
  TBlob* wide = new TBlob(true);
  void* mslot = memo;
  void* wslot = wide;
  o = Opts{};
  ASSERT_EQ(test::Run(dtWideString, dtMemo, abc.For(dtWideString), &mslot, o), csSuccess);
  EXPECT_EQ(memo->GetAsAnsiString(), AnsiString("abc"));
  ASSERT_EQ(test::Run(dtString, dtWideMemo, abc.For(dtString), &wslot, o), csSuccess);
  EXPECT_EQ(wide->GetSize(), 6u);
  // Passing the wide blob as a dtMemo destination raises EAssertionFailed.
  EXPECT_THROW(test::Run(dtString, dtMemo, abc.For(dtString), &wslot, o), EAssertionFailed);
  memo->Free();
  wide->Free();
}

// Braces are optional, surrounding spaces are trimmed and hex case is kept in the output. An extra
// digit or a non-hex character is rejected; with Ignore an invalid text writes the zero GUID.
TEST(TextToBinary, GuidTexts) {
  struct GuidRow {
    const char* Text;
    bool Ignore;
    TConvertStatus Status;
    const char* Expected;
  };
  const GuidRow rows[] = {
      {"{00112233-4455-6677-8899-AABBCCDDEEFF}", false, csSuccess, "{00112233-4455-6677-8899-AABBCCDDEEFF}"},
      {" 00112233-4455-6677-8899-aabbccddeeff ", false, csSuccess, "{00112233-4455-6677-8899-aabbccddeeff}"},
      {"x", false, csInvalidGUIDValue, "<untouched>"},
      {"", true, csInvalidGUIDValue, "{00000000-0000-0000-0000-000000000000}"},
      {"{00112233-4455-6677-8899-AABBCCDDEEFF0}", false, csInvalidGUIDValue, "<untouched>"},
      {"{0011223G-4455-6677-8899-AABBCCDDEEFF}", false, csInvalidGUIDValue, "<untouched>"},
  };
  // Only the first and last source kinds are run for GUID text.
  for (const GuidRow& r : rows) {
    TextSources text(r.Text);
    for (Word kind : {dtString, dtExtWideString}) {
      Buffer d;
      Opts o;
      o.Ignore = r.Ignore;
      EXPECT_EQ(test::Run(kind, dtGuid, text.For(kind), d.Bytes, o), r.Status) << r.Text;
      EXPECT_EQ(test::Show(dtGuid, d), r.Expected) << r.Text;
    }
  }
}

}  // namespace
}  // namespace varnoth
