#include "server/ServerMethodsVarnoth.h"

#include <array>
#include <cmath>

#include "platform/DateTime.h"

namespace varnoth {

namespace {

// 35^e rounded to single precision, as the keys have always been computed.
constexpr std::array<double, 10> Divisors = [] {
  std::array<double, 10> p{};
  double exact = 1;
  for (int e = 0; e < 10; ++e) {
    p[std::size_t(e)] = double(static_cast<float>(exact));
    exact *= 35;
  }
  return p;
}();

// Whole wall-clock seconds from 2000-01-01 00:00:00, fractions dropped
// after rounding to the millisecond (so an exact second never reads as the
// one before).
Int64 SecondsFromEpoch(TDateTime value) {
  static const TTimeStamp epoch = DateTimeToTimeStamp(EncodeDate(2000, 1, 1));
  TTimeStamp t = DateTimeToTimeStamp(value);
  Int64 seconds = Int64(t.Date - epoch.Date) * SecsPerDay + t.Time / MSecsPerSec;
  if (seconds < 0) throw ENewIdError("The clock is before the record key epoch");
  return seconds;
}

// `value` in decimal, zero-padded and cut to its last `width` digits.
void AppendLastDigits(char* out, UInt64 value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = char('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

String MakeId10(TDateTime now, Integer counter, TDateTime sessionStart) {
  char s[17];
  AppendLastDigits(s, UInt64(SecondsFromEpoch(now)), 10);
  AppendLastDigits(s + 10, UInt64(counter < 0 ? -Int64(counter) : counter), 4);
  AppendLastDigits(s + 14, UInt64(SecondsFromEpoch(sessionStart)), 2);
  s[16] = 0;
  double n = std::strtod(s, nullptr);

  int digits[10];
  for (int e = 9; e >= 1; --e) {
    double p = Divisors[std::size_t(e)];
    double d = std::trunc(n / p);
    digits[9 - e] = int(d);
    n = n - std::trunc(p * d);
  }
  digits[9] = int(std::trunc(n));

  // A digit of 35 is written "w", the one letter the alphabet leaves out. A
  // carry into the symbol before would give N and the next N one key; "w"
  // keeps every key distinct and apart from all keys made without it.
  constexpr char DigitOf35 = 'w';
  String key(10, '0');
  for (int i = 0; i < 10; ++i) {
    if (digits[i] > 35) throw ENewIdError("The clock is beyond the range of record keys");
    key[std::size_t(i)] = digits[i] == 35 ? DigitOf35 : vCaracteres[std::size_t(digits[i])];
  }
  return key;
}

TSrvMethodsActivities::TSrvMethodsActivities() : CodeSiteLogger1(std::make_unique<TCodeSiteLogger>()) {
  OnCreate = [this](TDSServerModule* sender) { DSServerModuleCreate(sender); };
  RegisterDateTimeMethod("ServerTime", &TSrvMethodsActivities::ServerTime);
  RegisterMethod("GetUserEntityParams", &TSrvMethodsActivities::GetUserEntityParams);
  RegisterMethod("NewId10", &TSrvMethodsActivities::NewId10);
}

TSrvMethodsActivities::~TSrvMethodsActivities() = default;

void TSrvMethodsActivities::DSServerModuleCreate(TDSServerModule*) {
  FUserEntityParams = std::make_unique<TUserEntityParams>();
  FUserSessionStartDateTime = Now();
}

TDateTime TSrvMethodsActivities::ServerTime() { return Now(); }

std::unique_ptr<TUserEntityParams> TSrvMethodsActivities::GetUserEntityParams() {
  if (!FUserEntityParams) return nullptr;
  return std::make_unique<TUserEntityParams>(*FUserEntityParams);
}

String TSrvMethodsActivities::NewId10() {
  MyAutoCount = MyAutoCount >= 9999 ? 0 : MyAutoCount + 1;
  return MakeId10(Now(), MyAutoCount, FUserSessionStartDateTime);
}

}  // namespace varnoth
