// Timestamp field classes whose buffers count fractions in ticks.
#include <cstdlib>

#include "core/CRTimeStamp.h"
#include "core/MemDS.h"
#include "platform/DateTime.h"

namespace varnoth {

namespace {

// The format of GetText: DisplayFormat only for display text.
String TextFormat(const String& DisplayFormat, bool DisplayText) {
  return DisplayText && !DisplayFormat.empty() ? DisplayFormat : String();
}

// A stamp that came with fractions in milliseconds, as the record keeps it.
TSQLTimeStampOffset MillisecondsToTicks(TSQLTimeStampOffset Value) {
  Value.Fractions *= TicksPerMillisecond;
  return Value;
}

// The stamp with its tick fraction as milliseconds. A fraction of a second
// or more (possible in a stored stamp) is added to the time instead of
// failing the encoding.
template <class TStamp, class TConvert>
TDateTime TicksStampToDateTime(TStamp Stamp, TConvert Convert) {
  const Cardinal ms = Stamp.Fractions / TicksPerMillisecond;
  if (ms < MSecsPerSec) {
    Stamp.Fractions = ms;
    return Convert(Stamp);
  }
  Stamp.Fractions = 0;
  const TDateTime base = Convert(Stamp);
  const double time = static_cast<double>(ms) / MSecsPerDay;
  // Before 1899-12-30 the time counts toward zero.
  return base < 0 ? base - time : base + time;
}

}  // namespace

// ---- TDASQLTimeStampField -------------------------------------------------------------------

TDASQLTimeStampField::TDASQLTimeStampField(TComponent* AOwner) : TSQLTimeStampField(AOwner) {}

TDateTime TDASQLTimeStampField::GetAsDateTime() const {
  TSQLTimeStamp ts{};
  if (!GetData(&ts, sizeof ts)) return 0;
  return TicksStampToDateTime(ts, [](const TSQLTimeStamp& v) { return SQLTimeStampToDateTime(v); });
}

String TDASQLTimeStampField::GetAsString() const { return GetText(false); }

String TDASQLTimeStampField::GetText(bool DisplayText) const {
  TSQLTimeStamp ts{};
  if (!GetData(&ts, sizeof ts)) return {};
  String text;
  DateTimeToString(text, TextFormat(FDisplayFormat, DisplayText), ts, FormatSettings);
  return text;
}

// ---- TDASQLTimeStampOffsetField -------------------------------------------------------------

TDASQLTimeStampOffsetField::TDASQLTimeStampOffsetField(TComponent* AOwner) : TDASQLTimeStampField(AOwner) {
  SetDataType(ftDATimeStampOffset);
}

bool TDASQLTimeStampOffsetField::GetValue(TSQLTimeStampOffset& Value) const {
  TSQLTimeStampOffset ts{};
  const bool hasValue = GetData(&ts, sizeof ts);
  Value = hasValue ? ts : NullSQLTimeStampOffset;
  return hasValue;
}

TSQLTimeStampOffset TDASQLTimeStampOffsetField::GetAsSQLTimeStampOffset() const {
  TSQLTimeStampOffset value;
  GetValue(value);
  return value;
}

TDateTime TDASQLTimeStampOffsetField::GetAsDateTime() const {
  TSQLTimeStampOffset value;
  if (!GetValue(value)) return 0;
  return TicksStampToDateTime(value, [](const TSQLTimeStampOffset& v) { return SQLTimeStampOffsetToDateTime(v); });
}

Variant TDASQLTimeStampOffsetField::GetAsVariant() const {
  TSQLTimeStampOffset value;
  return GetValue(value) ? VarSQLTimeStampOffsetCreate(value) : Null();
}

String TDASQLTimeStampOffsetField::GetText(bool DisplayText) const {
  TSQLTimeStampOffset value;
  if (!GetValue(value)) return {};
  String text;
  DateTimeToString(text, TextFormat(DisplayFormat(), DisplayText), ConvertFromUTC(value), FormatSettings);
  TSQLTimeStamp offset{};
  offset.Hour = static_cast<Word>(std::abs(value.TimeZoneHour));
  offset.Minute = static_cast<Word>(value.TimeZoneMinute);
  String offsetText;
  DateTimeToString(offsetText, "hh:nn", offset, FormatSettings);
  return text + (value.TimeZoneHour < 0 ? " -" : " +") + offsetText;
}

void TDASQLTimeStampOffsetField::SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& Value) {
  SetData(&Value, sizeof Value);
}

// The platform's conversions give milliseconds; the record keeps ticks, so
// AsDateTime reads back the milliseconds written.
void TDASQLTimeStampOffsetField::SetAsDateTime(TDateTime Value) {
  SetAsSQLTimeStampOffset(MillisecondsToTicks(DateTimeToSQLTimeStampOffset(Value)));
}

void TDASQLTimeStampOffsetField::SetAsString(const String& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  SetAsSQLTimeStampOffset(MillisecondsToTicks(StrToSQLTimeStampOffset(Value, 3)));
}

// Stamp variants carry the record's form (ticks) and are written as they are;
// dates and texts come in milliseconds and are scaled like AsDateTime and
// AsString. Null clears the field, as it does for every other field class.
void TDASQLTimeStampOffsetField::SetVarValue(const Variant& Value) {
  if (VarIsClear(Value)) DatabaseError("Unassigned variant value");
  const TVarType type = VarType(Value);
  if (type == varNull)
    Clear();
  else if (type == varSQLTimeStampOffset || type == varSQLTimeStamp)
    SetAsSQLTimeStampOffset(VarToSQLTimeStampOffset(Value));
  else if (VarIsStr(Value))
    SetAsString(VarToStr(Value));
  else
    SetAsSQLTimeStampOffset(MillisecondsToTicks(VarToSQLTimeStampOffset(Value)));
}

}  // namespace varnoth
