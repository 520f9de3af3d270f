// Number and date formatting settings. The process copy `FormatSettings` is
// made once at start-up from fixed defaults (the system runs the same on every
// machine, whatever its locale) and is only read afterwards.
#pragma once

#include <array>

#include "platform/Types.h"

namespace varnoth {

struct TFormatSettings {
  Byte CurrencyFormat = 0;
  Byte NegCurrFormat = 1;
  Byte CurrencyDecimals = 2;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  char DateSeparator = '-';
  char TimeSeparator = ':';
  char ListSeparator = ',';
  String CurrencyString = "$";
  String ShortDateFormat = "yyyy-mm-dd";
  String LongDateFormat = "dddd, mmmm d, yyyy";
  String TimeAMString = "AM";
  String TimePMString = "PM";
  String ShortTimeFormat = "hh:nn";
  String LongTimeFormat = "hh:nn:ss";
  std::array<String, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<String, 12> LongMonthNames{"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  std::array<String, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<String, 7> LongDayNames{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  Word TwoDigitYearCenturyWindow = 50;

  // The fixed, locale-independent settings (decimal ".", ISO dates).
  static TFormatSettings Invariant() { return TFormatSettings{}; }
};

// The process-wide settings; tests may change them and restore them after.
extern TFormatSettings FormatSettings;

}  // namespace varnoth
