/*
 * Turns a provider command's parameter descriptions into the values the execute encoder reads.
 * Convert drops a leading function result and checks the count. It then gives every parameter a
 * typed NULL, and replaces each non-NULL one with what Value builds for its data type. Text and
 * byte types go through StringValue. Converted bytes are copied into the String slot of that
 * parameter, and the value points into that slot, so the slot must stay untouched until the packet
 * is written.
 */
#include "net/MySqlParamValuesZov.h"

#include <algorithm>

#include "core/MemDataBlob.h"
#include "core/MemDataTypes.h"
#include "net/MySqlApiZov.h"
#include "net/MySqlErrorsZov.h"
#include "platform/Bcd.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "provider/CRAccessParams.h"

namespace varnoth {

namespace {

// Decimal text with "." whatever the platform's separator is.
String DotDecimal(String text) {
  // Only commas are replaced: "3,14" becomes "3.14", and every other character is kept as it is.
  for (char& c : text)
    if (c == ',') c = '.';
  return text;
}

// The value takes slot's current buffer and size, so anything that later changes slot can move the
// bytes the value points at.
TMySqlParamValue Held(Byte type, String& slot) { return TMySqlParamValue::Bytes(type, slot.data(), slot.size()); }

TMySqlParamValue Held(Byte type, String& slot, const void* data, size_t size) {
  slot.assign(static_cast<const char*>(data), size);
  return Held(type, slot);
}

TMySqlParamValue Held(Byte type, String& slot, String&& text) {
  slot = std::move(text);
  return Held(type, slot);
}

TMySqlParamValue StringValue(TParamDesc& p, Byte type, bool unicode, String& slot) {
  const Word dt = p.GetDataType();
  const Variant& v = p.GetValue();
  // A byte-array variant goes out as its raw bytes, before the data type is looked at.
  if (v.VType() == (varArray | varByte)) {
    const TBytes& b = v.Bytes();
    return Held(type, slot, b.data(), b.size());
  }
  // Only a by-reference variant is tried as a blob; if the object is not a TBlob, the cast gives
  // nullptr and the type checks below decide.
  auto* blob = (v.VType() & varByRef) ? dynamic_cast<TBlob*>(p.GetObject()) : nullptr;
  if (blob) {
    // Reads give a compressed blob's plain bytes.
    if (blob->IsUnicode()) return Held(type, slot, blob->GetAsString());
    // Checked before reading: a blob this large would never be sent.
    const Cardinal size = blob->Size();
    if (size >= Cardinal(MAX_ALLOWED_PACKET)) throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
    slot.resize(size);
    if (size) blob->Read(0, size, slot.data());
    return Held(type, slot);
  }
  const bool text = dt == dtString || dt == dtWideString || dt == dtMemo || dt == dtWideMemo;
  if (unicode && text) {
    // Unicode mode sends UTF-8; narrow text first passes the ANSI code page.
    if (dt == dtWideString) return Held(type, slot, v.AsString());
    return Held(type, slot, AnsiToString(StringToAnsi(v.AsString())));
  }
  if (dt == dtBytes || dt == dtVarBytes || dt == dtBlob) {
    const AnsiString bytes = v.IsEmpty() || v.IsNull() ? AnsiString() : v.AsAnsiString();
    // A positive parameter size caps the bytes: size 4 with 10 bytes sends 4. A size of 0 or less
    // sends them all.
    const size_t size = p.GetSize() > 0 ? std::min(size_t(p.GetSize()), bytes.size()) : bytes.size();
    return Held(type, slot, bytes.data(), size);
  }
  // An empty or null variant here becomes a non-NULL value of zero bytes, and the slot is not
  // used.
  if (v.IsEmpty() || v.IsNull()) return TMySqlParamValue::Bytes(type, nullptr, 0);
  const AnsiString ansi = StringToAnsi(v.AsString());
  return Held(type, slot, ansi.data(), ansi.size());
}

TMySqlParamValue Value(TParamDesc& p, Byte type, bool unicode, String& slot) {
  const Word dt = p.GetDataType();
  switch (dt) {
    case dtInt8: case dtInt16: case dtInt32: case dtUInt16:
      return TMySqlParamValue::Int(type, p.GetValue().AsInteger());
    case dtBoolean: return TMySqlParamValue::Int(type, p.GetValue().AsBoolean() ? 1 : 0);
    // Only the low byte is kept: 300 becomes 300 & 0xFF = 44.
    case dtUInt8: return TMySqlParamValue::Int(type, p.GetValue().AsInteger() & 0xFF);
    case dtInt64: case dtUInt32: return TMySqlParamValue::Int(type, p.GetValue().AsInt64());
    case dtSingle: case dtFloat: case dtCurrency: return TMySqlParamValue::Float(type, p.GetValue().AsDouble());
    case dtBCD: return Held(type, slot, DotDecimal(p.GetValue().AsString()));
    case dtFMTBCD: return Held(type, slot, DotDecimal(BcdToStr(p.GetValue().AsBcd())));
    case dtDate: case dtTime: case dtDateTime: {
      const TDateTime value = p.GetValue().AsDateTime();
      MYSQL_TIME t;
      Word y, m, d, h, mi, s, ms;
      if (dt != dtTime) {
        DecodeDate(value, y, m, d);
        t.year = y;
        t.month = m;
        t.day = d;
      }
      if (dt != dtDate) {
        DecodeTime(value, h, mi, s, ms);
        t.hour = h;
        t.minute = mi;
        t.second = s;
        // The parts carry microseconds, so 250 ms becomes 250000.
        t.second_part = Cardinal(ms) * 1000;
      }
      t.time_type = dt == dtDate ? MYSQL_TIMESTAMP_DATE : dt == dtTime ? MYSQL_TIMESTAMP_TIME : MYSQL_TIMESTAMP_DATETIME;
      return TMySqlParamValue::Time(type, t);
    }
    case dtString: case dtWideString: case dtMemo: case dtWideMemo: case dtBytes: case dtVarBytes: case dtBlob:
      return StringValue(p, type, unicode, slot);
    default: InvalidInternalFieldType(dt);
  }
}

}  // namespace

std::span<const TMySqlParamValue> TMySqlParamValues::Convert(TParamDescs* params, Integer expected, bool unicode) {
  const Integer total = params ? params->Count() : 0;
  // A pdResult first description is left out, so value i comes from description i + skip.
  const Integer skip = total > 0 && params->GetItems(0)->GetParamType() == pdResult ? 1 : 0;
  const Integer n = total - skip;
  // Three descriptions, the first a result, with expected 2 gives n = 2 and goes on; any other
  // count, or expected <= 0, answers an empty span.
  if (expected <= 0 || n != expected) return {};
  TMySqlParamValue* values = FValues.Room(size_t(n));
  String* bytes = FBytes.Room(size_t(n));
  // Every type first: one without a wire form fails before any value is read.
  for (Integer i = 0; i < n; ++i)
    values[i] = TMySqlParamValue::Null(ConvertInternalTypeMySQLFormat(params->GetItems(i + skip)->GetDataType()));
  for (Integer i = 0; i < n; ++i) {
    TParamDesc& p = *params->GetItems(i + skip);
    // A NULL parameter keeps the typed NULL from the first loop, and Value reuses that already
    // converted wire type.
    if (!p.GetNull()) values[i] = Value(p, values[i].Type(), unicode, bytes[i]);
  }
  return {values, size_t(n)};
}

}  // namespace varnoth
