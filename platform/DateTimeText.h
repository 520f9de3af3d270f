// Date text without the heap: FormatDateTime into a caller's buffer, straight
// from a day number and milliseconds. The value converters format every date
// they show through it.
#pragma once

#include <algorithm>
#include <string_view>

#include "platform/DateTime.h"

namespace varnoth {

// Text with room on the stack for every usual date text; a longer one (long
// names, repeated tokens) moves to the heap.
class TDateTimeText {
 public:
  TDateTimeText() = default;
  TDateTimeText(const TDateTimeText&) = delete;
  TDateTimeText& operator=(const TDateTimeText&) = delete;

  void Push(char c) {
    if (FLength < sizeof FLocal) FLocal[FLength++] = c;
    else Spill(std::string_view(&c, 1));
  }
  void Append(std::string_view s) {
    if (s.size() <= sizeof FLocal - FLength) {
      std::copy(s.begin(), s.end(), FLocal + FLength);
      FLength += s.size();
    } else {
      Spill(s);
    }
  }
  std::string_view View() const;

 private:
  void Spill(std::string_view more);

  char FLocal[64];
  size_t FLength = 0;  // sizeof FLocal once the text has moved to FHeap
  String FHeap;
};

// The usual record-value texts without interpreting the format: into `buf`
// when `format` is "yyyy-mm-dd", "hh:nn:ss", the two joined by a blank, or
// "c" (or empty) while the settings' short date and long time are those two;
// the length written, 0 for any other format or a time outside the day.
inline constexpr size_t IsoTextRoom = 32;
size_t FormatIsoTimeStamp(char (&buf)[IsoTextRoom], std::string_view format, const TTimeStamp& stamp,
                          const TFormatSettings& settings);

// FormatDateTime(format, value, settings) of the value whose day number and
// time of day are `stamp` (Date >= 1, 0 <= Time < MSecsPerDay), without the
// trip through TDateTime; appends to `out`.
void FormatTimeStamp(TDateTimeText& out, std::string_view format, const TTimeStamp& stamp,
                     const TFormatSettings& settings);

}  // namespace varnoth
