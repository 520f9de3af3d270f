/*
 * Helpers for the protocol vocabulary: split a dotted version text into three numbers, turn a
 * TDateTime into a datetime MYSQL_TIME, and build a column record whose Flags gain NUM_FLAG when
 * IsNumField judges the type numeric.
 */
#include "net/MyCallZov.h"

#include "platform/DateTime.h"
#include "platform/SysUtils.h"

namespace varnoth {

void DecodeVersion(const String& text, Integer& major, Integer& minor, Integer& release) {
  const size_t dot = text.find('.');
  major = StrToInt(dot == String::npos ? String() : text.substr(0, dot));
  size_t i = dot + 1;
  auto digits = [&] {
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return text.substr(start, i - start);
  };
  minor = StrToInt(digits());
  // Any single character is skipped without a check. For "5.7.30-log", minor reads "7", i steps
  // over the second dot, and release reads "30", stopping at '-'.
  ++i;  // whatever ends the minor part
  // "10.4" leaves i at 5 past a size of 4. Clamping makes release an empty part instead of letting
  // substr throw out_of_range.
  if (i > text.size()) i = text.size();
  release = StrToInt(digits());
}

MYSQL_TIME DateTimeToMYSQL_TIME(TDateTime value) {
  Word y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  MYSQL_TIME t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  // Milliseconds become microseconds: 250 ms is stored as 250000.
  t.second_part = Cardinal(ms) * 1000;
  t.neg = 0;
  t.time_type = MYSQL_TIMESTAMP_DATETIME;
  return t;
}

bool IsNumField(const TMySqlFieldInfo& info) {
  if (info.MyType == MYSQL_TYPE_YEAR) return true;
  if (info.MyType == MYSQL_TYPE_TIMESTAMP) return info.Length == 14 || info.Length == 8;
  // Types 0..9 qualify, NULL (6) included. NEWDECIMAL (246) lies above INT24, so it is not counted
  // here, unlike in IsNumberType.
  return info.MyType <= MYSQL_TYPE_INT24;
}

TMySqlFieldInfo MySqlFieldInfo(AnsiString name, AnsiString orgName, AnsiString table, AnsiString orgTable,
                               AnsiString database, AnsiString defaultValue, Integer length, Integer scale,
                               Integer maxLength, Integer flags, Integer charsetNr, Byte myType) {
  TMySqlFieldInfo f;
  f.Name = std::move(name);
  f.OrgName = std::move(orgName);
  f.Table = std::move(table);
  f.OrgTable = std::move(orgTable);
  f.Database = std::move(database);
  f.DefaultValue = std::move(defaultValue);
  f.Length = length;
  f.Scale = scale;
  f.MaxLength = maxLength;
  f.Flags = flags;
  f.CharsetNr = charsetNr;
  f.MyType = myType;
  // NUM_FLAG has GROUP_FLAG's value, so this bit can't be told apart from a GROUP_FLAG passed in
  // flags.
  if (IsNumField(f)) f.Flags |= NUM_FLAG;
  return f;
}

}  // namespace varnoth
