// Converters from dtDate, dtTime, dtDateTime and dtSQLTimeStamp, in their
// converter-side forms (day number, milliseconds of the day, milliseconds).
#include <gtest/gtest.h>

#include <cstdio>

#include "core/MemDataBlob.h"
#include "tests/typemap/ConvertTestUtil.h"

namespace varnoth {
namespace {

using test::Buffer;
using test::Opts;

// Fills a source buffer from text by kind: day number or milliseconds of the day as Integer,
// dtDateTime as a double of milliseconds (strtod turns "nan" into NaN), and anything else as a
// parsed "y-m-d h:m:s.f" timestamp.
void SourceOf(Buffer& b, Word type, const char* text) {
  switch (type) {
    case dtDate:
    case dtTime: test::Put<Integer>(b, Integer(std::strtol(text, nullptr, 10))); break;
    case dtDateTime: test::Put<double>(b, std::strtod(text, nullptr)); break;
    default: {
      TSQLTimeStamp ts;
      int y, mo, d, h, mi, s, f;
      std::sscanf(text, "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &f);
      ts.Year = SmallInt(y), ts.Month = Word(mo), ts.Day = Word(d), ts.Hour = Word(h), ts.Minute = Word(mi);
      ts.Second = Word(s), ts.Fractions = Cardinal(f);
      test::Put(b, ts);
    }
  }
}

struct Row {
  Word S, D;
  const char* Value;
  Integer DestLen;
  const char* Format;
  bool Ignore;
  TConvertStatus Status;
  const char* Expected;
};

// Day 0 is invalid, and "1" is the first day (1-1-1, 86400000 ms). 737425 gives 737425 * 86400000
// = 63713520000000, which is 2020-1-1. Adding 36000000 ms (10 hours) to that gives a value that
// cannot become a dtDate or dtTime without losing a part, so those rows report csDataTruncated.
// Time 3600000 becomes 59926525200000, 3600000 above the 59926521600000 that rows with Ignore
// write for an invalid dtDateTime.
TEST(DateConverters, TableOfValues) {
  const Row rows[] = {
      {dtDate, dtDateTime, "0", 0, "", false, csInvalidDateTimeValue, "<untouched>"},
      {dtDate, dtDateTime, "0", 0, "", true, csInvalidDateTimeValue, "59926521600000"},
      {dtDate, dtDateTime, "737425", 0, "", false, csSuccess, "63713520000000"},
      {dtDate, dtDateTime, "1", 0, "", false, csSuccess, "86400000"},
      {dtTime, dtDateTime, "3600000", 0, "", false, csSuccess, "59926525200000"},
      {dtTime, dtDateTime, "-1", 0, "", true, csInvalidDateTimeValue, "59926521600000"},
      {dtDate, dtSQLTimeStamp, "737425", 0, "", false, csSuccess, "2020-1-1 0:0:0.0"},
      {dtDate, dtSQLTimeStamp, "1", 0, "", false, csSuccess, "1-1-1 0:0:0.0"},
      {dtDate, dtSQLTimeStamp, "3652059", 0, "", false, csSuccess, "9999-12-31 0:0:0.0"},
      {dtTime, dtSQLTimeStamp, "3600500", 0, "", false, csSuccess, "1899-12-30 1:0:0.500"},
      {dtTime, dtSQLTimeStamp, "86399999", 0, "", false, csSuccess, "1899-12-30 23:59:59.999"},
      {dtDateTime, dtDate, "63713556000000", 0, "", false, csDataTruncated, "<untouched>"},
      {dtDateTime, dtDate, "63713556000000", 0, "", true, csDataTruncated, "737425"},
      {dtDateTime, dtDate, "63713520000000", 0, "", false, csSuccess, "737425"},
      {dtDateTime, dtDate, "-1", 0, "", true, csInvalidDateTimeValue, "693594"},
      {dtDateTime, dtTime, "59926557600000", 0, "", false, csSuccess, "36000000"},
      {dtDateTime, dtTime, "5", 0, "", false, csSuccess, "5"},
      {dtDateTime, dtTime, "63713556000000", 0, "", false, csDataTruncated, "<untouched>"},
      {dtDateTime, dtTime, "nan", 0, "", true, csInvalidDateTimeValue, "0"},
      {dtDateTime, dtSQLTimeStamp, "63713556000500", 0, "", false, csSuccess, "2020-1-1 10:0:0.500"},
      {dtSQLTimeStamp, dtDate, "2021-2-29 0:0:0.0", 0, "", false, csInvalidSQLTimeStampValue, "<untouched>"},
      {dtSQLTimeStamp, dtDate, "2021-2-29 0:0:0.0", 0, "", true, csInvalidSQLTimeStampValue, "693594"},
      {dtSQLTimeStamp, dtDate, "2021-13-1 0:0:0.0", 0, "", false, csInvalidSQLTimeStampValue, "<untouched>"},
      {dtSQLTimeStamp, dtDate, "2020-2-29 0:0:0.0", 0, "", false, csSuccess, "737484"},
      {dtSQLTimeStamp, dtDate, "0-0-0 0:0:0.0", 0, "", false, csSuccess, "693594"},
      {dtSQLTimeStamp, dtDate, "2020-1-1 10:0:0.0", 0, "", false, csDataTruncated, "<untouched>"},
      {dtSQLTimeStamp, dtTime, "2020-5-17 25:0:0.0", 0, "", true, csInvalidSQLTimeStampValue, "0"},
      {dtSQLTimeStamp, dtTime, "1899-12-30 23:59:59.0", 0, "", false, csSuccess, "86399000"},
      {dtSQLTimeStamp, dtDateTime, "2020-1-1 10:0:0.500", 0, "", false, csSuccess, "63713556000500"},
      // text: an invalid source still writes an empty text
      {dtDate, dtString, "0", 20, "", false, csInvalidDateTimeValue, ""},
      {dtDate, dtString, "737425", 20, "", false, csSuccess, "2020-01-01"},
      {dtDate, dtWideString, "737425", 20, "dd.mm.yyyy", false, csSuccess, "01.01.2020"},
      {dtTime, dtString, "36000000", 8, "hh:nn:ss.zzz", false, csSuccess, "10:00:00"},
      {dtDateTime, dtString, "63713556000000", 10, "yyyy-mm-dd hh:nn", false, csValueOverflow, "<untouched>"},
      {dtDateTime, dtString, "63713556000000", 10, "yyyy-mm-dd hh:nn", true, csValueOverflow, "2020-01-01"},
      {dtDateTime, dtString, "63713556000000", 20, "", false, csSuccess, "2020-01-01 10:00:00"},
      {dtDateTime, dtString, "-5", 20, "", true, csInvalidDateTimeValue, ""},
      {dtSQLTimeStamp, dtWideString, "2020-1-1 10:0:0.0", 10, "yyyy-mm-dd hh:nn", false, csValueOverflow,
       "<untouched>"},
      {dtSQLTimeStamp, dtString, "2020-1-1 10:0:0.0", 20, "yyyy-mm-dd hh:nn", false, csSuccess, "2020-01-01 10:00"},
      // raw bytes, no check
      {dtSQLTimeStamp, dtBytes, "2020-1-1 10:0:0.0", 8, "", false, csBinaryTruncated, "<untouched>"},
      {dtDate, dtBytes, "-1", 4, "", false, csSuccess, "FFFFFFFF"},
  };
  // Each row gets fresh source and destination buffers, so a destination left untouched shows as
  // "<untouched>".
  for (const Row& r : rows) {
    Buffer src, dst;
    SourceOf(src, r.S, r.Value);
    Opts o;
    o.DestLen = r.DestLen;
    o.Format = r.Format;
    o.Ignore = r.Ignore;
    EXPECT_EQ(test::Run(r.S, r.D, src.Bytes, dst.Bytes, o), r.Status) << r.S << "->" << r.D << " " << r.Value;
    EXPECT_EQ(test::Show(r.D, dst, r.DestLen), r.Expected) << r.S << "->" << r.D << " " << r.Value;
  }
}

// Raises rather than returning a status: an all-zero date that has a time part, and fractions of
// 1000.
TEST(DateConverters, StampsThePlatformCannotEncodeRaise) {
  // They pass the timestamp check but not the platform's own conversion.
  Buffer src, dst;
  SourceOf(src, dtSQLTimeStamp, "0-0-0 10:30:0.0");
  EXPECT_THROW(test::Run(dtSQLTimeStamp, dtTime, src.Bytes, dst.Bytes, Opts{}), EConvertError);
  SourceOf(src, dtSQLTimeStamp, "2020-1-1 0:0:0.1000");
  EXPECT_THROW(test::Run(dtSQLTimeStamp, dtDate, src.Bytes, dst.Bytes, Opts{}), EConvertError);
}

TEST(DateConverters, VariantsCarryDates) {
  TVariantObject* v = new TVariantObject;
  void* slot = v;
  Buffer src;
  // Day 737425 must arrive as a varDate equal to EncodeDate(2020, 1, 1).
  test::Put<Integer>(src, 737425);
  ASSERT_EQ(test::Run(dtDate, dtVariant, src.Bytes, &slot, Opts{}), csSuccess);
  EXPECT_EQ(v->GetValue().VType(), varDate);
  EXPECT_DOUBLE_EQ(v->GetValue().AsDateTime(), EncodeDate(2020, 1, 1));
  test::Put<Integer>(src, 0);
  // An invalid day going to a variant throws EConvertError instead of returning a status.
  EXPECT_THROW(test::Run(dtDate, dtVariant, src.Bytes, &slot, Opts{}), EConvertError);
  test::Put<double>(src, -1.0);
  Opts ign;
  ign.Ignore = true;
  // With Ignore, dtDateTime -1 returns the status and leaves the variant holding 0.0.
  EXPECT_EQ(test::Run(dtDateTime, dtVariant, src.Bytes, &slot, ign), csInvalidDateTimeValue);
  EXPECT_DOUBLE_EQ(v->GetValue().AsDateTime(), 0.0);
  v->Free();
}

}  // namespace
}  // namespace varnoth
