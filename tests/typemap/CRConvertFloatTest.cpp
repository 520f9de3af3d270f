// Converters from dtSingle, dtFloat, dtCurrency, dtExtended, dtBCD, dtFMTBCD.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/MemDataBlob.h"
#include "tests/typemap/ConvertTestUtil.h"

namespace varnoth {
namespace {

using test::Buffer;
using test::Opts;

// Source given as text: a double (or single) literal, the BCD stored integer,
// or the FMTBCD decimal text.
void SourceOf(Buffer& b, Word type, const char* text) {
  // Each type's source bytes are laid out from the row text. dtBCD rows give the stored Int64,
  // which is the value times 10,000, so "25000" is 2.5. Every type without its own case, such as
  // dtFloat, dtCurrency and dtExtended, is stored as a double.
  switch (type) {
    case dtSingle: test::Put<float>(b, std::strtof(text, nullptr)); break;
    case dtBCD: test::Put<Int64>(b, std::strtoll(text, nullptr, 10)); break;
    // The invariant settings let the '.' in the row text parse as the decimal point whatever the
    // process separator is.
    case dtFMTBCD: test::Put<TBcd>(b, StrToBcd(text, TFormatSettings::Invariant())); break;
    default: test::Put<double>(b, std::strtod(text, nullptr)); break;
  }
}

// One conversion case: S and D are the source and destination types, and Value is the source in
// SourceOf's form. Status is the expected result. Expected is the test::Show text of the
// destination. Rows that fail without Ignore expect "<untouched>", meaning the destination was
// left as it was.
struct Row {
  Word S, D;
  const char* Value;
  Integer DestLen, DestScale;
  bool Ignore;
  TConvertStatus Status;
  const char* Expected;
};

TEST(DecimalConverters, TableOfValues) {
  // Worked example: dtBCD "12345" into length 4, scale 3 is 1.2345 cut to 1.234, which is stored
  // as 12340 with csInvalidValueScale. dtFloat 1e15 is beyond the dtBCD range and saturates to
  // 922337203685477 × 10,000.
  const Row rows[] = {
      // floating to integers: range of the 64-bit working integer, then narrowing
      {dtFloat, dtInt8, "300", 0, 0, false, csValueOutOfRange, "<untouched>"},
      {dtFloat, dtInt8, "300", 0, 0, true, csValueOutOfRange, "127"},
      {dtFloat, dtInt8, "300.5", 0, 0, true, csFractionTruncated, "127"},
      {dtFloat, dtInt8, "-12.7", 0, 0, true, csFractionTruncated, "-12"},
      {dtFloat, dtInt16, "1e30", 0, 0, true, csValueOutOfRange, "0"},
      {dtSingle, dtUInt16, "40000", 0, 0, false, csSuccess, "40000"},
      {dtSingle, dtUInt16, "-1", 0, 0, true, csValueOutOfRange, "0"},
      {dtFloat, dtUInt64, "1.5e19", 0, 0, false, csSuccess, "15000000000000000000"},
      {dtFloat, dtUInt64, "18446744073709551616", 0, 0, false, csValueOutOfRange, "<untouched>"},
      {dtFloat, dtInt64, "9223372036854775808", 0, 0, false, csValueOutOfRange, "<untouched>"},
      {dtExtended, dtInt64, "-9223372036854775808", 0, 0, false, csSuccess, "-9223372036854775808"},
      {dtCurrency, dtInt32, "-0.0", 0, 0, false, csSuccess, "0"},
      {dtFloat, dtInt32, "nan", 0, 0, true, csValueOutOfRange, "0"},
      // floating to floating
      {dtFloat, dtSingle, "3.41e38", 0, 0, true, csValueOutOfRange, "3.39999995214436E38"},  // 3.4e38f
      {dtFloat, dtSingle, "-inf", 0, 0, false, csValueOutOfRange, "<untouched>"},
      {dtFloat, dtSingle, "0.5", 0, 0, false, csSuccess, "0.5"},
      {dtSingle, dtFloat, "0.1", 0, 0, false, csSuccess, "0.100000001490116"},
      {dtExtended, dtFloat, "1e300", 0, 0, false, csSuccess, "1E300"},
      // to BCD
      {dtFloat, dtBCD, "1.23456", 0, 0, false, csFractionTruncated, "<untouched>"},
      {dtFloat, dtBCD, "1.23456", 0, 0, true, csFractionTruncated, "12345"},
      {dtFloat, dtBCD, "1.2345", 2, 2, true, csInvalidValueScale, "12300"},
      {dtFloat, dtBCD, "1.23450001", 0, 0, false, csFractionTruncated, "<untouched>"},
      {dtCurrency, dtBCD, "1.23450001", 0, 0, false, csSuccess, "12345"},
      {dtCurrency, dtBCD, "1.23459", 0, 0, false, csFractionTruncated, "<untouched>"},
      {dtFloat, dtBCD, "1e15", 0, 0, true, csValueOutOfRange, "9223372036854770000"},
      // to FMTBCD: through the general text, then fitting
      {dtFloat, dtFMTBCD, "12.345", 5, 2, false, csInvalidValueScale, "<untouched>"},
      {dtFloat, dtFMTBCD, "12.345", 5, 2, true, csInvalidValueScale, "12.34"},
      {dtFloat, dtFMTBCD, "1e100", 0, 0, true, csValueOutOfRange, "0"},
      {dtFloat, dtFMTBCD, "inf", 0, 0, false, csValueOutOfRange, "<untouched>"},
      {dtSingle, dtFMTBCD, "0.1", 0, 0, false, csSuccess, "0.100000001490116"},
      // Boolean
      {dtFloat, dtBoolean, "0", 0, 0, false, csSuccess, "0000"},
      {dtFloat, dtBoolean, "nan", 0, 0, false, csSuccess, "FFFF"},
      {dtBCD, dtBoolean, "5000", 0, 0, false, csFractionTruncated, "<untouched>"},
      {dtBCD, dtBoolean, "5000", 0, 0, true, csFractionTruncated, "0000"},
      {dtFMTBCD, dtBoolean, "2", 0, 0, false, csSuccess, "FFFF"},
      // text: a cut number reports whether only decimals were lost
      {dtFloat, dtString, "12345.678", 7, 0, false, csFractionTruncated, "<untouched>"},
      {dtFloat, dtString, "12345.678", 7, 0, true, csFractionTruncated, "12345.6"},
      {dtFloat, dtString, "12345.678", 4, 0, false, csValueOverflow, "<untouched>"},
      {dtFloat, dtWideString, "12345.678", 9, 0, false, csSuccess, "12345.678"},
      {dtBCD, dtString, "-25000", 10, 0, false, csSuccess, "-2.5"},
      {dtFMTBCD, dtString, "-0.05", 10, 0, false, csSuccess, "-0.05"},
      // BCD source
      {dtBCD, dtInt32, "25000", 0, 0, false, csFractionTruncated, "<untouched>"},
      {dtBCD, dtInt32, "25000", 0, 0, true, csFractionTruncated, "2"},
      {dtBCD, dtInt32, "-25000", 0, 0, true, csFractionTruncated, "-2"},
      {dtBCD, dtUInt64, "-10000", 0, 0, true, csValueOutOfRange, "0"},
      {dtBCD, dtInt8, "1280000", 0, 0, true, csValueOutOfRange, "127"},
      {dtBCD, dtSingle, "15000", 0, 0, false, csSuccess, "1.5"},
      {dtBCD, dtBCD, "12345", 4, 3, true, csInvalidValueScale, "12340"},
      {dtBCD, dtFMTBCD, "123456789", 6, 2, false, csInvalidValueScale, "<untouched>"},
      {dtBCD, dtFMTBCD, "123456789", 6, 2, true, csValueOutOfRange, "9999.99"},
      {dtBCD, dtFMTBCD, "5", 0, 0, false, csSuccess, "0.0005"},
      // FMTBCD source
      {dtFMTBCD, dtInt8, "12.7", 0, 0, false, csFractionTruncated, "<untouched>"},
      {dtFMTBCD, dtInt8, "12.7", 0, 0, true, csFractionTruncated, "12"},
      {dtFMTBCD, dtInt8, "500", 0, 0, true, csValueOutOfRange, "127"},
      {dtFMTBCD, dtUInt64, "18446744073709551615", 0, 0, false, csSuccess, "18446744073709551615"},
      {dtFMTBCD, dtBCD, "15.00", 0, 0, false, csSuccess, "150000"},
      {dtFMTBCD, dtBCD, "1.5", 0, 0, false, csFractionTruncated, "<untouched>"},  // only integers pass
      {dtFMTBCD, dtBCD, "1.5", 0, 0, true, csFractionTruncated, "15000"},
      {dtFMTBCD, dtBCD, "1.56789", 0, 0, true, csFractionTruncated, "15678"},
      // beyond the dtBCD range: no wrapped product, a saturated bound
      {dtFMTBCD, dtBCD, "922337203685478", 0, 0, false, csValueOutOfRange, "<untouched>"},
      {dtFMTBCD, dtBCD, "922337203685478", 0, 0, true, csValueOutOfRange, "9223372036854770000"},
      {dtFMTBCD, dtBCD, "-99999999999999999999.5", 0, 0, true, csFractionTruncated, "-9223372036854770000"},
      {dtFMTBCD, dtBCD, "-922337203685477.9999", 0, 0, true, csFractionTruncated, "-9223372036854770000"},
      {dtFMTBCD, dtBCD, "922337203685477.5807", 0, 0, true, csFractionTruncated, "9223372036854775807"},
      {dtFMTBCD, dtFloat, "-1.25", 0, 0, false, csSuccess, "-1.25"},
      {dtFMTBCD, dtFMTBCD, "999.999", 5, 2, true, csInvalidValueScale, "999.99"},
      {dtFMTBCD, dtFMTBCD, "-12345.5", 5, 2, true, csValueOutOfRange, "-999.99"},
  };
  // Each row gets fresh buffers, so an "<untouched>" result can only come from that row's own
  // call.
  for (const Row& r : rows) {
    Buffer src, dst;
    SourceOf(src, r.S, r.Value);
    Opts o;
    o.DestLen = r.DestLen;
    o.DestScale = r.DestScale;
    o.Ignore = r.Ignore;
    // Status and value are checked with EXPECT, not ASSERT, so one bad row does not hide the rows
    // after it. The message names both types and the value.
    EXPECT_EQ(test::Run(r.S, r.D, src.Bytes, dst.Bytes, o), r.Status) << r.S << "->" << r.D << " " << r.Value;
    EXPECT_EQ(test::Show(r.D, dst), r.Expected) << r.S << "->" << r.D << " " << r.Value;
  }
}

// These cases raise EConvertError instead of returning a status. Twenty nines exceed the Int64
// range, and -5 has no unsigned form.
TEST(DecimalConverters, FmtBcdBeyondInt64RaisesAsThePlatformDoes) {
  Buffer src, dst;
  test::Put<TBcd>(src, StrToBcd("99999999999999999999"));
  EXPECT_THROW(test::Run(dtFMTBCD, dtInt64, src.Bytes, dst.Bytes, Opts{}), EConvertError);
  test::Put<TBcd>(src, StrToBcd("-5"));
  EXPECT_THROW(test::Run(dtFMTBCD, dtUInt64, src.Bytes, dst.Bytes, Opts{}), EConvertError);
}

// The process separator is used for floating text. 12345.678 cut to 7 characters gives "12345,6",
// and since only decimals were lost the status is csFractionTruncated.
TEST(DecimalConverters, DecimalSeparatorOfTheProcess) {
  const TFormatSettings saved = FormatSettings;
  FormatSettings.DecimalSeparator = ',';
  Buffer src, dst;
  test::Put<double>(src, 12345.678);
  Opts o;
  o.DestLen = 7;
  o.Ignore = true;
  EXPECT_EQ(test::Run(dtFloat, dtString, src.Bytes, dst.Bytes, o), csFractionTruncated);
  EXPECT_EQ(test::Show(dtString, dst), "12345,6");
  // The settings are restored by hand. EXPECT failures do not return early, so this line is always
  // reached.
  FormatSettings = saved;
}

// With DestLen 20 the FMTBCD source does not fit, so the result is csBinaryTruncated. The raw
// bytes are copied only when ignoring.
TEST(DecimalConverters, BytesAndVariants) {
  Buffer src, dst;
  test::Put<TBcd>(src, StrToBcd("1.5"));
  Opts o;
  o.DestLen = 20;
  EXPECT_EQ(test::Run(dtFMTBCD, dtBytes, src.Bytes, dst.Bytes, o), csBinaryTruncated);
  EXPECT_TRUE(dst.Untouched());
  o.Ignore = true;
  EXPECT_EQ(test::Run(dtFMTBCD, dtBytes, src.Bytes, dst.Bytes, o), csBinaryTruncated);
  EXPECT_EQ(std::memcmp(dst.Bytes, src.Bytes, 20), 0);
  // Byte 20 keeps its fill value, so the copy stops exactly at DestLen.
  EXPECT_EQ(dst.Bytes[20], 0xAB);

  // The variant destination is a slot holding the object pointer. The converter sets the value on
  // the object the slot points to.
  TVariantObject* v = new TVariantObject;
  void* slot = v;
  Buffer s;
  test::Put<float>(s, 0.1f);
  ASSERT_EQ(test::Run(dtSingle, dtVariant, s.Bytes, &slot, Opts{}), csSuccess);
  EXPECT_EQ(v->GetValue().VType(), varDouble);
  // The single is widened to double, so the stored value is double(0.1f), not 0.1.
  EXPECT_EQ(v->GetValue().AsDouble(), double(0.1f));
  test::Put<Int64>(s, 25000);
  ASSERT_EQ(test::Run(dtBCD, dtVariant, s.Bytes, &slot, Opts{}), csSuccess);
  EXPECT_EQ(v->GetValue().AsDouble(), 2.5);
  // The object was created with new and is released through its own Free.
  v->Free();
}

}  // namespace
}  // namespace varnoth
