#include "server/ServerMethodsVarnoth.h"

#include <gtest/gtest.h>

#include "platform/DateTime.h"

namespace varnoth {
namespace {

TDateTime At(Word y, Word mo, Word d, Word h, Word mi, Word s) { return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0); }

// Seconds after 2000-01-01 00:00:00.
TDateTime Epoch(double seconds) { return EncodeDate(2000, 1, 1) + seconds / SecsPerDay; }

TEST(NewId10, WritesTheSixteenDigitsInTheKeyAlphabet) {
  struct Case {
    TDateTime now;
    Integer counter;
    TDateTime start;
    const char* key;
  } cases[] = {
      // S = 0559396800 0001 77
      {At(2017, 9, 22, 12, 0, 0), 1, At(2017, 9, 22, 11, 59, 37), "73egtn2pyc"},
      {At(2017, 9, 22, 12, 0, 0), 2, At(2017, 9, 22, 11, 59, 37), "73egtn2q17"},
      // S = 0850390205 9999 00 and the counter after the wrap
      {At(2026, 12, 12, 11, 30, 5), 9999, At(2026, 12, 12, 8, 0, 0), "arm9msobvx"},
      {At(2026, 12, 12, 11, 30, 5), 0, At(2026, 12, 12, 8, 0, 0), "arm9ms10nc"},
      {Epoch(0), 0, Epoch(0), "0000000000"},
      // The counter keeps its last four digits, the start its last two.
      {At(2017, 9, 22, 12, 0, 0), 10001, At(2017, 9, 22, 11, 59, 37) + 100.0 / SecsPerDay, "73egtn2pyc"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeId10(c.now, c.counter, c.start), c.key) << c.key;
}

TEST(NewId10, WritesADigitOf35AsWSoNeighboursKeepTwoKeys) {
  struct Case {
    TDateTime now;
    Integer counter;
    TDateTime start;
    const char* key;
  } cases[] = {
      // N = 35 * 35^4 = 52521875 is one less than the rounded 35^5 (52521876):
      // the digit after it comes out as 35. A carry made N and N + 1 one key,
      // "0000100000". S = 0000000052 5218 75 and 76.
      {Epoch(52), 5218, Epoch(75), "00000w0000"},
      {Epoch(52), 5218, Epoch(76), "0000100000"},
      // One less: no 35 anywhere, the largest digits below.
      {Epoch(52), 5218, Epoch(74), "00000zzzzz"},
      // N = 35 * rounded 35^7 = 2251875368960 stays below the rounded 35^8
      // (2251875418112): 35 after it. S = 0002251875 3689 60.
      {Epoch(2251875), 3689, Epoch(60), "00w0000000"},
      // The rounded 35^8 itself: S = 0002251875 4181 12.
      {Epoch(2251875), 4181, Epoch(12), "0100000000"},
      // A leading 35: 35 * rounded 35^9 = 2758547267911680.
      {Epoch(2758547268.0), 0, Epoch(0), "w00000223f"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeId10(c.now, c.counter, c.start), c.key) << c.key;
}

TEST(NewId10, RefusesAClockOutsideTheKeyRange) {
  // 36 times the rounded 35^9 is 2837362904137728: some 90 years.
  EXPECT_THROW(MakeId10(Epoch(2837362905.0), 0, Epoch(0)), ENewIdError);
  EXPECT_EQ(MakeId10(Epoch(2837362904.0), 0, Epoch(0)).front(), 'w');
  EXPECT_THROW(MakeId10(Epoch(-1), 0, Epoch(0)), ENewIdError);
  EXPECT_THROW(MakeId10(Epoch(0), 0, Epoch(-1)), ENewIdError);
}

TEST(NewId10, KeysAreTenSymbolsAndGrowWithTime) {
  TDateTime start = At(2026, 12, 12, 8, 0, 0);
  String previous;
  for (int i = 0; i < 20000; ++i) {
    // Spread over the range of the time part, with every counter value.
    double seconds = 300000000.0 + double(i) * 12345.7;
    String key = MakeId10(Epoch(seconds), i % 10000, start);
    ASSERT_EQ(key.size(), 10u);
    ASSERT_EQ(key.find_first_not_of(vCaracteres), String::npos) << key;
    ASSERT_EQ(key.find('w'), String::npos);
    if (i % 10000 != 0) {
      ASSERT_GT(key, previous) << i;  // the alphabet is in ASCII order
    }
    previous = key;
  }
}

TEST(TSrvMethodsActivities, SessionStateAndCounter) {
  TSrvMethodsActivities m;
  m.DSServerModuleCreate(&m);
  ASSERT_NE(m.UserEntityParams(), nullptr);
  EXPECT_EQ(*m.UserEntityParams(), TUserEntityParams());
  EXPECT_NEAR(m.UserSessionStartDateTime(), Now(), 5.0 / SecsPerDay);
  EXPECT_NEAR(m.ServerTime(), Now(), 5.0 / SecsPerDay);

  for (int i = 1; i <= 9999; ++i) m.NewId10();
  EXPECT_EQ(m.AutoCount(), 9999);
  m.NewId10();  // the 10,000th key uses counter 0
  EXPECT_EQ(m.AutoCount(), 0);
  m.NewId10();
  EXPECT_EQ(m.AutoCount(), 1);
}

TEST(TSrvMethodsActivities, GetUserEntityParamsHandsOutACopy) {
  TSrvMethodsActivities m;
  m.DSServerModuleCreate(&m);
  m.UserEntityParams()->UserName = "ana";
  m.UserEntityParams()->GlobalDB = "global";
  auto copy = m.GetUserEntityParams();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), m.UserEntityParams());
  EXPECT_EQ(*copy, *m.UserEntityParams());
  copy.reset();  // the framework frees what it marshalled
  EXPECT_EQ(m.UserEntityParams()->UserName, "ana");

  TJSONValue result = m.Invoke("GetUserEntityParams", TJSONValue::array()).Json();
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0]["type"], "Functions_Datasets.TUserEntityParams");
  const auto& fields = result[0]["fields"];
  EXPECT_EQ(fields.size(), 12u);
  EXPECT_EQ(fields["UserName"], "ana");
  EXPECT_EQ(fields["GlobalDB"], "global");
  EXPECT_EQ(fields["CompanyName"], "");
}

}  // namespace
}  // namespace varnoth
