// Timestamp fields over records that count fractions in ticks: reading as
// date-time and text, writing from date-time, text and variants.
#include <gtest/gtest.h>

#include "core/CRTimeStamp.h"
#include "core/MemDS.h"
#include "platform/DateTime.h"
#include "tests/core/MemDSFixture.h"

namespace varnoth::test {
namespace {

// The read cases fit 10,000 ticks per millisecond: 15,000,000 ticks read back as 1.5 s and
// 1,230,000 ticks as 123 ms.
constexpr Cardinal TicksPerMs = TicksPerMillisecond;

// Arguments follow the struct's order: date, time, the fraction in ticks, then the offset hours
// and minutes. The casts let callers pass plain ints.
TSQLTimeStampOffset Stamp(int y, int mo, int d, int h, int mi, int s, Cardinal ticks, int tzh, int tzm) {
  return TSQLTimeStampOffset{SmallInt(y), Word(mo), Word(d), Word(h), Word(mi), Word(s), ticks, SmallInt(tzh),
                             SmallInt(tzm)};
}

// ID, TS (timestamp with offset, field type 99) and STAMP (plain timestamp).
struct StampFixture {
  // STAMP is declared here but only OpenStamp gives it a value. Open passes two values, for ID and
  // TS.
  StampFixture() : fx(std::vector<FieldSpec>{{"ID", dtInt32}, {"TS", dtSQLTimeStampOffset}, {"STAMP", dtSQLTimeStamp}}) {}

  // Opens with one row and the default fields.
  void Open(const Variant& ts) {
    fx.AddRow({Variant(1), ts});
    fx.DS->Open();
  }
  // Opens with one row and STAMP as the only field, of the library's class.
  void OpenStamp(const Variant& stamp) {
    fx.AddRow({Variant(1), Null(), stamp});
    // The field is created and attached before Open, so the dataset opens with this persistent
    // field instead of creating default ones. The row's TS is passed as Null.
    TField* field = new TDASQLTimeStampField(fx.DS.get());
    field->SetFieldName("STAMP");
    field->SetDataSet(fx.DS.get());
    fx.DS->Open();
  }
  // dynamic_cast yields nullptr when the field has another class. The tests that depend on the
  // class check for that with ASSERT_NE before using the field.
  TDASQLTimeStampOffsetField* TS() { return dynamic_cast<TDASQLTimeStampOffsetField*>(fx.DS->FieldByName("TS")); }
  TDASQLTimeStampField* STAMP() { return dynamic_cast<TDASQLTimeStampField*>(fx.DS->FieldByName("STAMP")); }
  // The value comes through GetValue as the raw struct, so the fractions are the stored ticks with
  // no conversion to milliseconds. A null field fails the EXPECT_TRUE.
  TSQLTimeStampOffset Stored() {
    TSQLTimeStampOffset v{};
    EXPECT_TRUE(TS()->GetValue(v));
    return v;
  }

  MemDSFixture fx;
};

TEST(MemDSTimeStamp, OffsetFieldClassSizeAndType) {
  StampFixture s;
  s.Open(Null());
  ASSERT_NE(s.TS(), nullptr);
  EXPECT_EQ(s.TS()->DataType(), ftDATimeStampOffset);
  EXPECT_EQ(static_cast<int>(s.TS()->DataType()), 99);
  // 20 bytes is the packed struct: a 2-byte year, five 2-byte date and time parts (10), 4 bytes of
  // ticks and two 2-byte offset parts (4).
  EXPECT_EQ(s.TS()->DataSize(), 20);
}

struct ReadCase {
  const char* What;
  TSQLTimeStampOffset Value;
  TDateTime DateTime;
  const char* Text;
};

TEST(MemDSTimeStamp, OffsetFieldReadsTicksAsMilliseconds) {
  // AsDateTime keeps the stored clock time. Text adds the offset: 10:00 at +02:00 reads 12:00, and
  // 10:00 at -05:30 reads 04:30, so the minutes take the sign of the hours. Text shows no
  // fraction. 9,999 ticks is under one millisecond and leaves no time at all.
  const ReadCase cases[] = {
      {"positive offset, 1.5 s of fraction", Stamp(2017, 3, 1, 10, 0, 0, 15'000'000, 2, 0),
       EncodeDate(2017, 3, 1) + EncodeTime(10, 0, 1, 500), "2017-03-01 12:00:00 +02:00"},
      {"negative offset", Stamp(2017, 3, 1, 10, 0, 0, 1'230'000, -5, 30), EncodeDate(2017, 3, 1) + EncodeTime(10, 0, 0, 123),
       "2017-03-01 04:30:00 -05:30"},
      {"sub-millisecond ticks are dropped", Stamp(2020, 1, 1, 0, 0, 0, 9'999, 0, 0), EncodeDate(2020, 1, 1),
       "2020-01-01 00:00:00 +00:00"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.What);
    StampFixture s;
    s.Open(Variant(c.Value));
    EXPECT_DOUBLE_EQ(s.TS()->AsDateTime(), c.DateTime);
    EXPECT_EQ(s.TS()->Text(), c.Text);
    // The raw struct reads back unscaled, both directly and through a variant, so ticks survive a
    // read.
    EXPECT_EQ(s.TS()->AsSQLTimeStampOffset(), c.Value);  // ticks as stored
    EXPECT_EQ(s.TS()->AsVariant().AsSQLTimeStampOffset(), c.Value);
  }
}

TEST(MemDSTimeStamp, DisplayFormatAppliesToDisplayTextOnly) {
  StampFixture s;
  s.Open(Variant(Stamp(2017, 3, 1, 10, 0, 0, 1'234'567, 0, 0)));
  // Seven z's show all seven tick digits, 1,234,567, where AsDateTime keeps only 123 ms. The
  // offset is still appended after the formatted part.
  s.TS()->SetDisplayFormat("hh:nn:ss.zzzzzzz");
  EXPECT_EQ(s.TS()->DisplayText(), "10:00:00.1234567 +00:00");
  EXPECT_EQ(s.TS()->Text(), "2017-03-01 10:00:00 +00:00");
}

TEST(MemDSTimeStamp, NullOffsetStamp) {
  StampFixture s;
  s.Open(Null());
  // v starts non-null so the check below proves GetValue overwrites it with the null value rather
  // than leaving it untouched.
  TSQLTimeStampOffset v = Stamp(1, 1, 1, 1, 1, 1, 1, 1, 1);
  EXPECT_FALSE(s.TS()->GetValue(v));
  EXPECT_EQ(v, NullSQLTimeStampOffset);
  EXPECT_EQ(s.TS()->AsDateTime(), 0.0);
  EXPECT_EQ(s.TS()->Text(), "");
  EXPECT_TRUE(s.TS()->AsVariant().IsNull());
}

// Written fractions are stored in ticks, so what was written reads back.
TEST(MemDSTimeStamp, OffsetFieldWritesRoundTrip) {
  StampFixture s;
  s.Open(Null());
  s.fx.DS->Edit();

  const TDateTime dt = EncodeDate(2021, 6, 15) + EncodeTime(8, 30, 15, 250);
  s.TS()->SetAsDateTime(dt);
  EXPECT_DOUBLE_EQ(s.TS()->AsDateTime(), dt);
  // 250 ms becomes 250 * TicksPerMs ticks, so reading it back as a date-time gives the same value.
  EXPECT_EQ(s.Stored().Fractions, 250 * TicksPerMs);

  s.TS()->SetAsString("2017-03-01 10:00:00.250 +02:00");
  // The string's .250 is turned into ticks. The clock time 10:00 is stored as written, with the
  // +02:00 kept beside it rather than applied.
  EXPECT_EQ(s.Stored(), Stamp(2017, 3, 1, 10, 0, 0, 250 * TicksPerMs, 2, 0));

  const TSQLTimeStampOffset raw = Stamp(2019, 2, 3, 4, 5, 6, 7, -3, 0);
  s.TS()->SetAsSQLTimeStampOffset(raw);  // no scaling
  EXPECT_EQ(s.Stored(), raw);
  // A variant carrying the struct keeps its ticks as they are, 1,000,000 here, with no millisecond
  // scaling.
  s.TS()->SetValue(Variant(Stamp(2019, 2, 3, 4, 5, 6, 1'000'000, 1, 0)));
  EXPECT_EQ(s.Stored().Fractions, 1'000'000u);
  // A date variant goes through the date-time path, so its 250 ms is converted to ticks and reads
  // back equal.
  s.TS()->SetValue(Variant::FromDate(dt));
  EXPECT_DOUBLE_EQ(s.TS()->AsDateTime(), dt);

  // An empty string clears the field to null rather than raising a parse error.
  s.TS()->SetAsString("");
  EXPECT_TRUE(s.TS()->IsNull());
  // The field is given a value first, so the following null variant is shown to clear a non-null
  // field.
  s.TS()->SetAsDateTime(dt);
  s.TS()->SetValue(Null());
  EXPECT_TRUE(s.TS()->IsNull());

  s.fx.DS->Post();
}

TEST(MemDSTimeStamp, OffsetFieldWriteErrors) {
  StampFixture s;
  // The field starts from a known value, so the check after the two failures shows neither failure
  // wrote part of a value.
  s.Open(Variant(Stamp(2017, 3, 1, 10, 0, 0, 0, 0, 0)));
  s.fx.DS->Edit();
  try {
    s.TS()->SetAsString("not a time");
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Could not parse SQL TimeStamp string");
  }
  try {
    s.TS()->SetValue(Unassigned());
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Unassigned variant value");
  }
  EXPECT_EQ(s.Stored(), Stamp(2017, 3, 1, 10, 0, 0, 0, 0, 0));  // untouched by the failures
  // Cancel drops the edit that the failed setters left open.
  s.fx.DS->Cancel();
}

TEST(MemDSTimeStamp, PlainFieldReadsTicks) {
  StampFixture s;
  // The plain struct has no offset. 1,500,000 ticks is 150 ms.
  const TSQLTimeStamp value{2017, 3, 1, 10, 0, 0, 1'500'000};
  s.OpenStamp(Variant(value));
  ASSERT_NE(s.STAMP(), nullptr);
  EXPECT_DOUBLE_EQ(s.STAMP()->AsDateTime(), EncodeDate(2017, 3, 1) + EncodeTime(10, 0, 0, 150));
  // The platform's text would read 1,500,000 as milliseconds and fail.
  EXPECT_EQ(s.STAMP()->AsString(), "2017-03-01 10:00:00");
  s.STAMP()->SetDisplayFormat("yyyy zzz");
  // zzz shows milliseconds, so the ticks are scaled here as well: 1,500,000 ticks reads as 150.
  EXPECT_EQ(s.STAMP()->DisplayText(), "2017 150");
  s.fx.DS->Next();
}

}  // namespace
}  // namespace varnoth::test
