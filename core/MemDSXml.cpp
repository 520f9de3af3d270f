// The dataset service's number ranges and the rowset XML writer: the schema
// of the dataset's columns, then one "z:row" element per row with one
// attribute per non-NULL value. The in-memory table reads the same format.
#include <cmath>
#include <limits>

#include "core/CLRClasses.h"
#include "core/CRXml.h"
#include "core/MemDS.h"
#include "core/MemDataBlob.h"
#include "platform/Bcd.h"
#include "platform/DateTime.h"
#include "platform/Fields.h"
#include "platform/NumberFormat.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

namespace varnoth {

// ---- number ranges --------------------------------------------------------------------

namespace {

// Sets the range -(10^L - 1) .. 10^L - 1, each end clamped to the field type's
// own range. Smallint and integer limits come from a single-precision power,
// as they always did; the clamp happens in double before any cast, so a large
// L never overflows the conversion.
void SetIntegerRange(TIntegerField* Field, int L, bool SinglePrecision, Int64 TypeMin, Int64 TypeMax) {
  // Worked examples. A smallint with L=3 gives power 1000 and limit 999, so the range is
  // -999..999. With L=6 the limit 999999 exceeds 32767, so both ends clamp to -32768..32767. A
  // large integer with L=19 takes the double branch, and its limit is at or above 2^63, so it
  // clamps to the Int64 range.
  Int64 lo, hi;
  // Large integers with L up to 18 get exact ends. For example, L=18 gives 10^18 - 1 computed in
  // integers.
  if (!SinglePrecision && L <= 18) {
    // Exact, and inside the 64-bit range: a double cannot hold 10^18 - 1.
    Int64 p = 1;
    for (int i = 0; i < L; ++i) p *= 10;
    hi = p - 1;
    lo = 1 - p;
  } else {
    double power = std::pow(10.0, L);
    if (SinglePrecision) power = static_cast<float>(power);  // +inf beyond the float range
    // nearbyint makes the power a whole number before 1 is taken off. For example, L=4 gives 10000
    // - 1 = 9999.
    const double limit = std::nearbyint(power) - 1;
    // Both comparisons happen in double before any cast. An infinite or too-large limit therefore
    // selects TypeMax or TypeMin instead of casting an out-of-range value.
    hi = limit < static_cast<double>(TypeMax) ? static_cast<Int64>(limit) : TypeMax;
    lo = -limit > static_cast<double>(TypeMin) ? static_cast<Int64>(-limit) : TypeMin;
  }
  Field->SetMaxValue(hi);
  Field->SetMinValue(lo);
}

}  // namespace

// Only smallint, integer, large integer and float fields are touched. The dataset must have a
// field of that name and a descriptor for it; otherwise the call does nothing.
void TDataSetService::SetNumberRange(TFieldDef* FieldDef) {
  const TFieldType type = FieldDef->DataType();
  if (type != ftSmallint && type != ftInteger && type != ftFloat && type != ftLargeint) return;
  TField* field = FDataSet->FindField(FieldDef->Name());
  if (!field) return;
  FDataSet->CheckFieldCompatibility(field, FieldDef);
  TFieldDesc* fd = FDataSet->GetFieldDesc(field);
  if (!fd) return;
  // The descriptor's Length is taken as the digit count for every branch below.
  const int L = fd->Length();

  switch (type) {
    case ftSmallint:
    case ftInteger: {
      auto* intField = dynamic_cast<TIntegerField*>(field);
      Assert(intField != nullptr, "SetNumberRange: not an integer field");
      if (type == ftSmallint)
        SetIntegerRange(intField, L, true, std::numeric_limits<std::int16_t>::min(),
                        std::numeric_limits<std::int16_t>::max());
      else
        SetIntegerRange(intField, L, true, std::numeric_limits<std::int32_t>::min(),
                        std::numeric_limits<std::int32_t>::max());
      break;
    }
    case ftLargeint: {
      auto* intField = dynamic_cast<TLargeintField*>(field);
      Assert(intField != nullptr, "SetNumberRange: not a large integer field");
      SetIntegerRange(intField, L, false, std::numeric_limits<Int64>::min(), std::numeric_limits<Int64>::max());
      break;
    }
    default: {
      auto* floatField = dynamic_cast<TFloatField*>(field);
      Assert(floatField != nullptr, "SetNumberRange: not a float field");
      // An L outside 1..15 leaves the float field's precision and range as they were. For example,
      // L=5 and S=2 give 10^3 - 10^-2 = 999.99, so the range is -999.99..999.99.
      if (L >= 1 && L <= 15) {
        // L digits, S of them after the point: the largest is all nines.
        const int S = fd->Scale();
        const double limit = std::pow(10.0, L - S) - std::pow(10.0, -S);
        floatField->SetPrecision(L);
        floatField->SetMaxValue(limit);
        floatField->SetMinValue(-limit);
      }
      break;
    }
  }
}

// ---- names and dates ----------------------------------------------------------------------

bool IsValidFieldName(const String& Name) {
  // Letters and underscores may appear anywhere, and digits anywhere but first. An empty name
  // passes, since the loop never runs.
  for (std::size_t i = 0; i < Name.size(); ++i) {
    const char c = Name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

namespace {

// Collects the digits least significant first, writes Width minus their count of zeros, then
// copies the digits back in order. Value 123 with Width 4 gives "0123". A value wider than Width
// is not cut, and at most 8 digits are kept.
void AppendPadded(String& To, unsigned Value, int Width) {
  char buf[8];
  int n = 0;
  do {
    buf[n++] = char('0' + Value % 10);
    Value /= 10;
  } while (Value != 0 && n < int(sizeof buf));
  for (int i = n; i < Width; ++i) To += '0';
  while (n > 0) To += buf[--n];
}

// Writes YYYY-MM-DD.
void AppendXMLDate(String& To, TDateTime Value) {
  Word year, month, day;
  DecodeDate(Value, year, month, day);
  AppendPadded(To, year, 4);
  To += '-';
  AppendPadded(To, month, 2);
  To += '-';
  AppendPadded(To, day, 2);
}

// Writes hh:mm:ss. The decoded milliseconds are not written.
void AppendXMLTime(String& To, TDateTime Value) {
  Word hour, minute, second, msec;
  DecodeTime(Value, hour, minute, second, msec);
  AppendPadded(To, hour, 2);
  To += ':';
  AppendPadded(To, minute, 2);
  To += ':';
  AppendPadded(To, second, 2);
}

}  // namespace

String EncodeXMLDate(TDateTime Value) {
  String s;
  AppendXMLDate(s, Value);
  return s;
}

String EncodeXMLTime(TDateTime Value) {
  String s;
  AppendXMLTime(s, Value);
  return s;
}

String EncodeXMLDateTime(TDateTime Value) {
  String s;
  // The result has 10 date characters, the 'T' and 8 time characters, for 19 in total.
  s.reserve(19);
  AppendXMLDate(s, Value);
  s += 'T';
  AppendXMLTime(s, Value);
  return s;
}

// ---- schema ---------------------------------------------------------------------------------

void TDataSetService::WriteFieldXMLDataType(TField* Field, TFieldDesc* FieldDesc, const String& /*Alias*/,
                                            XmlTextWriter& Writer) {
  // Writes the attributes of the column's s:datatype element. size is the descriptor's byte size
  // and length its declared length; Alias is not used here.
  const Word dataType = FieldDesc->DataType();
  const String size = IntToStr(FieldDesc->Size());
  const String length = IntToStr(FieldDesc->Length());
  // Only a blob field that is not fixed-length is marked rs:long.
  const bool longData = Field->IsBlob() && !FieldDesc->Fixed();
  auto write = [&Writer](const char* Name, const String& Value) { Writer.WriteAttributeString(Name, Value); };
  // The date and time types share maxLength, scale and precision, taken from the descriptor.
  auto dateAttributes = [&] {
    write("dt:maxLength", size);
    write("rs:scale", IntToStr(FieldDesc->Scale()));
    write("rs:precision", length);
  };

  switch (dataType) {
    case dtUnknown:
    case dtVariant: write("dt:type", "string"); break;
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtMemo:
    case dtWideMemo:
      write("dt:type", "string");
      // Memo types report 2147483647, the largest 32-bit signed value, in place of the
      // descriptor's length.
      write("dt:maxLength", dataType == dtMemo || dataType == dtWideMemo ? String("2147483647") : length);
      // Only the narrow, non-wide text types carry rs:dbtype "str".
      if (dataType != dtWideString && dataType != dtExtWideString && dataType != dtWideMemo) write("rs:dbtype", "str");
      if (longData) write("rs:long", "true");
      break;
    case dtInt8:
      write("dt:type", "i1");
      write("dt:maxLength", size);
      write("rs:precision", length);
      break;
    case dtInt16:
      write("dt:type", "i2");
      write("dt:maxLength", size);
      write("rs:precision", "5");
      break;
    case dtInt32:
      write("dt:type", "int");
      write("dt:maxLength", size);
      write("rs:precision", "10");
      break;
    case dtInt64:
      write("dt:type", "i8");
      write("dt:maxLength", size);
      write("rs:precision", "19");
      break;
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
      write("dt:type", dataType == dtUInt8 ? "ui1" : dataType == dtUInt16 ? "ui2" : "ui4");
      write("dt:maxLength", size);
      write("rs:precision", length);
      break;
    case dtUInt64:
      write("dt:type", "ui8");
      write("dt:maxLength", size);
      write("rs:precision", "19");
      break;
    case dtSingle:
    case dtFloat:
    case dtExtended:
      // More than 7 digits or more than 4 bytes gives "float" with the real size. Otherwise the
      // type is "r4" with maxLength 4. For example, Length 15 and Size 8 give "float".
      if (FieldDesc->Length() > 7 || FieldDesc->Size() > 4) {
        write("dt:type", "float");
        write("dt:maxLength", size);
      } else {
        write("dt:type", "r4");
        write("dt:maxLength", "4");
      }
      write("rs:precision", length);
      break;
    case dtCurrency:
    case dtBCD:
      write("dt:type", "number");
      write("rs:dbtype", "currency");
      write("dt:maxLength", size);
      write("rs:precision", length);
      break;
    case dtFMTBCD:
      write("dt:type", "number");
      write("rs:dbtype", "numeric");
      write("dt:maxLength", size);
      write("rs:scale", IntToStr(FieldDesc->Scale()));
      write("rs:precision", length);
      break;
    case dtDate:
      write("dt:type", "date");
      dateAttributes();
      break;
    case dtTime:
      write("dt:type", "time");
      dateAttributes();
      break;
    case dtDateTime:
      write("dt:type", "datetime");
      write("rs:dbtype", "variantdate");
      dateAttributes();
      break;
    case dtSQLTimeStamp:
      write("dt:type", "datetime");
      write("rs:dbtype", "timestamp");
      dateAttributes();
      break;
    case dtBoolean:
      write("dt:type", "boolean");
      write("dt:maxLength", size);
      break;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob:
      write("dt:type", "bin.hex");
      write("dt:maxLength", dataType == dtBlob ? String("2147483647") : length);
      if (longData) write("rs:long", "true");
      break;
    case dtGuid:
      write("dt:type", "uuid");
      write("dt:maxLength", "38");
      break;
    // Any other type stops the write with an error.
    default: DatabaseError(SDataTypeNotSupported, FDataSet);
  }

  // The fixed-length flag is written for all types except unknown and variant. maybenull=false is
  // written only for required, writable fields.
  if (FieldDesc->Fixed() && dataType != dtUnknown && dataType != dtVariant) write("rs:fixedlength", "true");
  if (Field->Required() && !Field->ReadOnly()) write("rs:maybenull", "false");
}

void TDataSetService::WriteFieldXMLAttributeType(TField* Field, TFieldDesc* FieldDesc, const String& Alias,
                                                 XmlTextWriter& Writer) {
  // When an alias replaces an invalid name, the real name follows in rs:name.
  const String& xmlName = Alias.empty() ? FieldDesc->Name() : Alias;
  Writer.WriteAttributeString("name", xmlName);
  if (xmlName != FieldDesc->Name()) Writer.WriteAttributeString("rs:name", FieldDesc->Name());
  Writer.WriteAttributeString("rs:number", IntToStr(FieldDesc->FieldNo()));
  // A column is nullable and accepts unknown values only when it is writable.
  if (!Field->Required() && !Field->ReadOnly()) Writer.WriteAttributeString("rs:nullable", "true");
  if (!Field->ReadOnly()) Writer.WriteAttributeString("rs:writeunknown", "true");
  if (!FieldDesc->ActualName().empty()) Writer.WriteAttributeString("rs:basecolumn", FieldDesc->ActualName());
  if (FieldDesc->IsKey()) Writer.WriteAttributeString("rs:keycolumn", "true");
  if (FieldDesc->IsAutoIncrement()) Writer.WriteAttributeString("rs:autoincrement", "true");
}

// ---- values ---------------------------------------------------------------------------------

namespace {

// Grows the string once, then writes two upper-case hex digits per byte, high nibble first. Byte
// 0x3C becomes "3C".
void AppendHex(String& To, const Byte* Data, std::size_t Count) {
  static constexpr char digits[] = "0123456789ABCDEF";
  const std::size_t start = To.size();
  To.resize(start + 2 * Count);
  char* out = To.data() + start;
  for (std::size_t i = 0; i < Count; ++i) {
    *out++ = digits[Data[i] >> 4];
    *out++ = digits[Data[i] & 0x0F];
  }
}

// Every number goes out with "." whatever the locale: the readers expect it.
String WithDecimalPoint(String S) {
  // With a ',' separator in FormatSettings, "1,5" becomes "1.5".
  ChangeDecimalSeparator(S, FormatSettings.DecimalSeparator, '.');
  return S;
}

}  // namespace

// Fills Value, reusing its room: the caller keeps one buffer for all values.
void TDataSetService::GetFieldXMLValue(TField* Field, TFieldDesc* FieldDesc, String& Value) {
  const int length = FieldDesc->Length();
  const int scale = FieldDesc->Scale();
  // The caller only calls this for non-NULL fields. Integers use the field's own text; every other
  // numeric type goes through WithDecimalPoint.
  switch (FieldDesc->DataType()) {
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtUInt64:
      Value = Field->AsString();
      return;
    case dtSingle:
    case dtExtended:
      // With a length or scale, the value is formatted ffGeneral with the length as precision.
      // Without either, the default float text is used.
      Value = length != 0 || scale != 0 ? WithDecimalPoint(FloatToStrF(Field->AsFloat(), ffGeneral, length, scale))
                                        : WithDecimalPoint(FloatToStr(Field->AsFloat()));
      return;
    case dtFloat:
      // ffFixed applies only when a scale is set. For example, scale 2 turns 3.14159 into "3.14".
      Value = scale != 0 ? WithDecimalPoint(FloatToStrF(Field->AsFloat(), ffFixed, length, scale))
                         : WithDecimalPoint(FloatToStr(Field->AsFloat()));
      return;
    case dtCurrency:
    case dtBCD:
      Value = WithDecimalPoint(CurrToStr(Field->AsCurrency()));
      return;
    case dtFMTBCD:
      Value = WithDecimalPoint(BcdToStr(Field->AsBCD()));
      return;
    case dtDate:
      Value.clear();
      AppendXMLDate(Value, Field->AsDateTime());
      return;
    case dtTime:
      Value.clear();
      AppendXMLTime(Value, Field->AsDateTime());
      return;
    case dtDateTime:
    case dtSQLTimeStamp: {
      const TDateTime when = Field->AsDateTime();
      Value.clear();
      AppendXMLDate(Value, when);
      Value += 'T';
      AppendXMLTime(Value, when);
      return;
    }
    case dtBoolean:
      // Booleans are written as "True" and "False", capitalised.
      Value = Field->AsBoolean() ? "True" : "False";
      return;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: {
      const TBytes bytes = Field->AsBytes();
      Value.clear();
      AppendHex(Value, bytes.data(), bytes.size());
      return;
    }
    case dtBlob: {
      Value.clear();
      TBlob* blob = FDataSet->GetBlob(Field);
      if (!blob) return;
      // Read in chunks: no copy of the whole blob besides its text.
      Byte chunk[4096];
      // Reads at pos until Read returns 0, advancing by the count actually read.
      for (Cardinal pos = 0;;) {
        const Cardinal n = blob->Read(pos, sizeof chunk, chunk);
        if (n == 0) break;
        AppendHex(Value, chunk, n);
        pos += n;
      }
      return;
    }
    case dtWideMemo: {
      // Straight from the blob: UTF-16 to UTF-8 without a stream in between.
      TBlob* blob = FDataSet->GetBlob(Field);
      // A field without a blob yields an empty value.
      Value = blob ? blob->GetAsString() : String();
      return;
    }
    default:
      // Wide strings convert from UTF-16; the others are text already.
      Value = Field->AsString();
  }
}

// ---- the document -----------------------------------------------------------------------------

namespace {

// Buffered output is passed on once it reaches 64 KiB. Because the check runs after each row, a
// chunk can exceed this by one row.
constexpr Int64 XmlOutputChunk = 64 * 1024;

// One entry per written column. XmlName is the attribute name used in every z:row.
struct XmlColumn {
  TField* Field;
  TFieldDesc* FieldDesc;
  String XmlName;
  String Alias;  // empty when the name is valid
};

// "c" + n for each invalid name, n counting the invalid names; an alias that
// another column already uses as its name (in any case, as the table's loader
// compares names) takes the next free n, so no two columns share an attribute.
void AssignAliases(std::vector<XmlColumn>& Columns) {
  // Checks the candidate against every column's real name, its own included, ignoring case.
  // Earlier aliases need no check, because n only grows.
  auto taken = [&Columns](const String& Candidate) {
    for (const XmlColumn& c : Columns)
      if (SameText(c.FieldDesc->Name(), Candidate)) return true;
    return false;
  };
  // Example: a valid column named "c1" and an invalid "my col". The first candidate "c1" is taken,
  // so "my col" becomes "c2". A further invalid column would start at "c3".
  int n = 0;
  for (XmlColumn& c : Columns) {
    if (IsValidFieldName(c.FieldDesc->Name())) {
      c.XmlName = c.FieldDesc->Name();
      continue;
    }
    do {
      c.Alias = "c" + IntToStr(++n);
    } while (taken(c.Alias));
    c.XmlName = c.Alias;
  }
}

}  // namespace

// Opens the dataset and remembers its position, then writes the schema and one row element per
// record. Afterwards it restores the active state, the position and the controls, whether the
// write succeeded or failed.
void TDataSetService::SaveToXML(TStream& Destination) {
  TMemDataSet* ds = FDataSet;
  const bool wasActive = ds->Active();
  ds->DisableControls();
  TBookmark bookmark;

  auto restore = [&] {
    ds->SetActive(wasActive);
    // The bookmark is used only when the dataset was already open. Otherwise SetActive(false)
    // closes it again.
    if (wasActive) ds->GotoBookmark(bookmark);
    ds->EnableControls();
  };

  try {
    ds->Open();
    bookmark = ds->GetBookmark();

    // The writer hands over every element as it ends; collected here, the
    // destination (a file, say) gets one write per chunk instead of one per row.
    TMemoryStream chunk;
    auto passChunk = [&chunk, &Destination] {
      if (chunk.Size() == 0) return;
      // A chunk holds at most a little over XmlOutputChunk bytes, well inside Integer.
      Destination.WriteBuffer(chunk.Memory(), static_cast<Integer>(chunk.Size()));
      chunk.SetSize(0);  // keeps the capacity
    };
    StreamWriter textWriter(&chunk, Encoding::UTF8());
    XmlTextWriter writer(&textWriter);
    // Values are quoted with single quotes, and elements are indented by two spaces per level.
    writer.SetQuoteChar('\'');
    writer.SetFormatting(fmtIndented);
    writer.SetIndentation(2);
    writer.SetIndentChar(' ');

    writer.WriteStartElement("xml");
    writer.WriteAttributeString("xmlns:s", "uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882");
    writer.WriteAttributeString("xmlns:dt", "uuid:C2F41010-65B3-11d1-A29F-00AA00C14882");
    writer.WriteAttributeString("xmlns:rs", "urn:schemas-microsoft-com:rowset");
    writer.WriteAttributeString("xmlns:z", "#RowsetSchema");
    writer.WriteStartElement("s:Schema");
    writer.WriteAttributeString("id", "RowsetSchema");
    writer.WriteStartElement("s:ElementType");
    writer.WriteAttributeString("name", "row");
    writer.WriteAttributeString("content", "eltOnly");
    writer.WriteAttributeString("rs:updatable", "true");

    std::vector<XmlColumn> columns;
    // Calculated and lookup fields are not written, nor are fields without a descriptor.
    for (TField* field : ds->Fields()) {
      if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) continue;
      if (TFieldDesc* fd = ds->GetFieldDesc(field)) columns.push_back({field, fd, {}, {}});
    }
    AssignAliases(columns);

    for (const XmlColumn& c : columns) {
      writer.WriteStartElement("s:AttributeType");
      WriteFieldXMLAttributeType(c.Field, c.FieldDesc, c.Alias, writer);
      writer.WriteStartElement("s:datatype");
      WriteFieldXMLDataType(c.Field, c.FieldDesc, c.Alias, writer);
      writer.WriteEndElement();
      // s:AttributeType is closed with a full end tag, while its s:datatype child is closed with
      // WriteEndElement.
      writer.WriteFullEndElement();
    }

    writer.WriteStartElement("s:extends");
    writer.WriteAttributeString("type", "rs:rowbase");
    writer.WriteEndElement();
    writer.WriteFullEndElement();  // s:ElementType
    writer.WriteFullEndElement();  // s:Schema

    writer.WriteStartElement("rs:data");
    String value;  // one buffer for every value of every row
    ds->First();
    while (!ds->Eof()) {
      writer.WriteStartElement("z:row");
      for (const XmlColumn& c : columns) {
        // A NULL value is written as a missing attribute, not as an empty one.
        if (c.Field->IsNull()) continue;
        GetFieldXMLValue(c.Field, c.FieldDesc, value);
        writer.WriteAttributeString(c.XmlName, value);
      }
      writer.WriteEndElement();
      // Checked after each row has closed, so a chunk always ends at a row boundary.
      if (chunk.Size() >= XmlOutputChunk) passChunk();
      ds->Next();
    }
    writer.WriteFullEndElement();  // rs:data
    writer.WriteFullEndElement();  // xml
    // Close pushes the writer's remaining text into chunk, and passChunk then sends the rest.
    writer.Close();
    passChunk();
  } catch (...) {
    try {
      // The original exception is rethrown even when restoring also fails.
      restore();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  restore();
}

}  // namespace varnoth
