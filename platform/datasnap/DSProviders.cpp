// Packets, deltas and the provider methods of a session module.
#include "platform/datasnap/DSProviders.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/Bcd.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/FormatSettings.h"
#include "platform/Params.h"
#include "platform/SysUtils.h"
#include "platform/datasnap/DSServerModule.h"

namespace varnoth {

namespace {

// The value kinds a packet carries; each field type maps to one.
enum class TKind { None, String, Memo, Integer, Boolean, Float, Bcd, Date, Time, DateTime, Blob };

// Maps a field type to the value kind a packet uses for it. Types not listed give None:
// CheckedKind turns that into an error, and DSBuildDelta leaves such fields out of the delta.
TKind KindOf(TFieldType t) {
  switch (t) {
    case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar: case ftGuid:
      return TKind::String;
    case ftMemo: case ftWideMemo: case ftFmtMemo: case ftOraClob:
      return TKind::Memo;
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: case ftLongWord:
    case ftShortint: case ftByte:
      return TKind::Integer;
    case ftBoolean: return TKind::Boolean;
    case ftFloat: case ftCurrency: case ftExtended: case ftSingle: return TKind::Float;
    case ftBCD: case ftFMTBcd: return TKind::Bcd;
    case ftDate: return TKind::Date;
    case ftTime: return TKind::Time;
    case ftDateTime: case ftTimeStamp: return TKind::DateTime;
    case ftBlob: case ftBytes: case ftVarBytes: case ftGraphic: case ftTypedBinary: case ftOraBlob:
      return TKind::Blob;
    default: return TKind::None;
  }
}

// The "type" text written in a packet's field list. None gives an empty text, but CheckedKind
// refuses such a field before anything is written.
const char* KindName(TKind k) {
  switch (k) {
    case TKind::String: return "string";
    case TKind::Memo: return "memo";
    case TKind::Integer: return "integer";
    case TKind::Boolean: return "boolean";
    case TKind::Float: return "float";
    case TKind::Bcd: return "bcd";
    case TKind::Date: return "date";
    case TKind::Time: return "time";
    case TKind::DateTime: return "datetime";
    case TKind::Blob: return "blob";
    default: return "";
  }
}

// 8-bit text types hold the system's code page; the others UTF-16.
bool IsAnsiText(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftMemo || t == ftFmtMemo || t == ftOraClob; }

// Raises through DatabaseError for a type that no kind covers, so a packet stops rather than carry
// a field that has no type.
TKind CheckedKind(TField* f) {
  const TKind k = KindOf(f->DataType());
  if (k == TKind::None)
    DatabaseError(Format("Field '%s' has type %s, which a packet cannot carry", f->FieldName(),
                         FieldTypeName(f->DataType())));
  return k;
}

// A single set of invariant settings, built on first use as a function-local static. Decimals are
// written and read with it, so the server's locale never changes a BCD text.
const TFormatSettings& Invariant() {
  static const TFormatSettings settings = TFormatSettings::Invariant();
  return settings;
}

// Any kind other than modify or insert is named "delete".
const char* UpdateKindName(TUpdateKind k) {
  switch (k) {
    case TUpdateKind::ukModify: return "modify";
    case TUpdateKind::ukInsert: return "insert";
    default: return "delete";
  }
}

// A resolver's error text as a person reads it: the "Name: " of the provider
// or of its dataset, whichever raised it, comes off, and so does a database
// error's state marker (CR LF, "#", five characters), which goes to SqlState.
String BareRowErrorText(const String& Text, const TComponent& Provider, const TDataSet& DataSet, String& SqlState) {
  // The prefixes come off a view of Text, so nothing is copied until the end. At most one name is
  // removed: the first one that matches. Example: for a provider named "Prov1", "Prov1:
  // \r\n#23505duplicate key" gives SqlState "23505" and returns "duplicate key".
  std::string_view rest = Text;
  for (const String& name : {Provider.Name(), DataSet.Name()}) {
    if (!name.empty() && rest.starts_with(name + ": ")) {
      rest.remove_prefix(name.size() + 2);
      break;
    }
  }
  // The state marker is looked for only after a leading CR LF. If "#" and five digits or capital
  // letters do not follow, the CR LF is still dropped and the rest is kept as it is.
  if (rest.starts_with("\r\n")) {
    rest.remove_prefix(2);
    const auto stateChar = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); };
    if (rest.size() >= 6 && rest[0] == '#' && std::all_of(rest.begin() + 1, rest.begin() + 6, stateChar)) {
      SqlState = String(rest.substr(1, 5));
      rest.remove_prefix(6);
    }
  }
  return String(rest);
}

// "yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss" or "yyyy-mm-dd hh:nn:ss.zzz".
bool ParseDateTimeText(std::string_view s, TDateTime& out) {
  // The length alone picks the form: 10 for a date, 19 with seconds, 23 with milliseconds. Any
  // other length fails before a character is read, which keeps every fixed position below in
  // range.
  if (s.size() != 10 && s.size() != 19 && s.size() != 23) return false;
  // Reads exactly n decimal digits from pos into v. It fails at the first non-digit, so a sign or
  // a space is never accepted.
  auto number = [&s](std::size_t pos, std::size_t n, int& v) {
    v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    return true;
  };
  // The time parts start at zero, so a date-only text gives midnight of that day.
  int y, m, d, h = 0, n = 0, sec = 0, ms = 0;
  if (!number(0, 4, y) || s[4] != '-' || !number(5, 2, m) || s[7] != '-' || !number(8, 2, d)) return false;
  if (s.size() >= 19 && (s[10] != ' ' || !number(11, 2, h) || s[13] != ':' || !number(14, 2, n) || s[16] != ':' ||
                         !number(17, 2, sec)))
    return false;
  if (s.size() == 23 && (s[19] != '.' || !number(20, 3, ms))) return false;
  TDateTime date, time;
  // The encoders reject values out of range, such as month 13 or hour 24, so text with the right
  // shape can still fail here.
  if (!TryEncodeDate(Word(y), Word(m), Word(d), date) || !TryEncodeTime(Word(h), Word(n), Word(sec), Word(ms), time))
    return false;
  // Before 1899-12-30 the day counts down while the time still counts up.
  out = date >= 0 ? date + time : date - time;
  return true;
}

// Strict standard-alphabet Base64. The length must be a multiple of 4. "=" is allowed only in the
// last two positions, and no data character may follow it.
bool DecodeBase64(std::string_view text, TBytes& out) {
  if (text.size() % 4 != 0) return false;
  out.clear();
  // Three bytes for each four characters is an upper bound; padding only lowers the count.
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=' && i + 2 >= text.size()) {
      // A pad adds no bits. The 2 or 4 bits left over from the final data character are dropped,
      // so "QQ==" gives one byte.
      ++pad;
      continue;
    } else return false;
    // A data character after a pad fails, for example "QQ=A".
    if (pad) return false;
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    // Each character adds six bits, and each full eight bits gives one byte. Example: "TWFu" is 24
    // bits, which is three bytes. Bits older than the current byte shift out of acc harmlessly.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(Byte((acc >> bits) & 0xff));
    }
  }
  return true;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each code point counts
// once: a two-byte "é" counts 1.
std::size_t CodePointCount(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// A client's value for field f as the Variant the resolver takes; empty
// result with the reason in Error when it does not fit. IsNew: a value to
// write, not one that finds the row.
Variant ValueFromJson(TField* f, TKind k, const TJSONValue& v, bool IsNew, String& Error) {
  // JSON null becomes Null for every kind, before any type check. On a misfit the caller sees
  // Unassigned, and it tells a failure by Error being non-empty.
  if (v.is_null()) return Null();
  auto wrong = [&](const char* expected) {
    Error = Format("Field '%s': %s expected, %s given", f->FieldName(), expected, String(v.type_name()));
    return Unassigned();
  };
  switch (k) {
    case TKind::String:
    case TKind::Memo: {
      if (!v.is_string()) return wrong("a string");
      const String& s = v.get_ref<const String&>();
      std::size_t length;
      // The length checked follows how the field stores text. An 8-bit field under a non-UTF-8
      // code page counts bytes after conversion, and any character that code page lacks is
      // refused. An 8-bit field under UTF-8 counts code points. Wide fields count UTF-16 units, so
      // a character outside the BMP counts 2.
      const int cp = GetACP();
      if (IsAnsiText(f->DataType()) && cp != CP_UTF8) {
        bool lost = false;
        const std::string encoded = WideToMultiByte(cp, UTF8ToWide(s), &lost);
        if (lost) {
          Error = Format("Field '%s': the text has a character that code page %d cannot hold", f->FieldName(), cp);
          return Unassigned();
        }
        length = encoded.size();
      } else if (IsAnsiText(f->DataType())) {
        length = CodePointCount(s);
      } else {
        length = UTF16Length(s);
      }
      // Only the string kind has a size limit; memo text is not limited here. The length in the
      // message is clamped to int.
      if (k == TKind::String && length > std::size_t(f->Size())) {
        Error = Format("Field '%s': the text is %d characters long, the field holds %d", f->FieldName(),
                       int(std::min<std::size_t>(length, std::numeric_limits<int>::max())), f->Size());
        return Unassigned();
      }
      // The record keeps a string field zero-terminated: every later read
      // would end at the NUL, and the row could no longer be found by it.
      if (k == TKind::String && IsNew && s.find('\0') != String::npos) {
        Error = Format("Field '%s': the text has a NUL character, which a string field cannot hold", f->FieldName());
        return Unassigned();
      }
      return Variant(s);
    }
    case TKind::Integer: {
      if (!v.is_number_integer()) return wrong("an integer");
      // The full Int64 range applies to types not listed, such as ftLargeint. Example: 256 for
      // ftByte, or -1 for ftWord, is out of range.
      Int64 lo = std::numeric_limits<Int64>::min(), hi = std::numeric_limits<Int64>::max();
      switch (f->DataType()) {
        case ftSmallint: lo = -32768; hi = 32767; break;
        case ftInteger: case ftAutoInc: lo = std::numeric_limits<Integer>::min(); hi = std::numeric_limits<Integer>::max(); break;
        case ftWord: lo = 0; hi = 65535; break;
        case ftShortint: lo = -128; hi = 127; break;
        case ftByte: lo = 0; hi = 255; break;
        case ftLongWord: lo = 0; hi = 4294967295LL; break;
        default: break;
      }
      // Integers above Int64's maximum are held as unsigned and would wrap in get<Int64>, so they
      // are flagged first; n is then never used.
      const bool tooBig = v.is_number_unsigned() && v.get<UInt64>() > UInt64(std::numeric_limits<Int64>::max());
      const Int64 n = tooBig ? 0 : v.get<Int64>();
      if (tooBig || n < lo || n > hi) {
        Error = Format("Field '%s': %s is out of range", f->FieldName(), DSDumpJson(v));
        return Unassigned();
      }
      return Variant(static_cast<long long>(n));
    }
    case TKind::Boolean:
      if (!v.is_boolean()) return wrong("true or false");
      return Variant(v.get<bool>());
    case TKind::Float:
      // Any JSON number is accepted, integers included, and becomes a double.
      if (!v.is_number()) return wrong("a number");
      return Variant(v.get<double>());
    case TKind::Bcd: {
      String text;
      // A string or an integer is accepted, but a JSON float is not, so binary rounding never
      // reaches the decimal. The text is parsed with invariant settings, for example "12.50".
      if (v.is_string()) text = v.get<String>();
      else if (v.is_number_integer()) text = DSDumpJson(v);
      else return wrong("a decimal text");
      TBcd bcd;
      if (!TryStrToBcd(text, bcd, Invariant())) {
        Error = Format("Field '%s': '%s' is not a decimal number", f->FieldName(), text);
        return Unassigned();
      }
      return Variant(bcd);
    }
    case TKind::Date:
    case TKind::Time:
    case TKind::DateTime: {
      // Date, time and date-time fields all take the same three text forms, so a time field still
      // needs its date part.
      if (!v.is_string()) return wrong("a date text");
      TDateTime dt;
      if (!ParseDateTimeText(v.get_ref<const String&>(), dt)) {
        Error = Format("Field '%s': '%s' is not a date as yyyy-mm-dd hh:nn:ss.zzz", f->FieldName(),
                       v.get_ref<const String&>().substr(0, 40));
        return Unassigned();
      }
      return Variant::FromDate(dt);
    }
    case TKind::Blob: {
      if (!v.is_string()) return wrong("a Base64 text");
      TBytes bytes;
      if (!DecodeBase64(v.get_ref<const String&>(), bytes)) {
        Error = Format("Field '%s': the value is not Base64", f->FieldName());
        return Unassigned();
      }
      return Variant(std::move(bytes));
    }
    default: break;
  }
  // Reached only for the None kind.
  Error = Format("Field '%s' cannot be carried", f->FieldName());
  return Unassigned();
}

// Turns a parameter value into JSON for DSParamsToJson. Empty and Null both become null, and every
// integer type widens. Currency becomes a double, a date becomes DSDateTimeToText text and an FMT
// BCD becomes invariant decimal text; any other type goes through AsString.
TJSONValue VariantToJson(const Variant& v) {
  switch (VarType(v)) {
    case varEmpty:
    case varNull: return nullptr;
    case varBoolean: return v.AsBoolean();
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64: return v.AsInt64();
    case varUInt64: return v.AsUInt64();
    case varSingle: case varDouble: case varCurrency: return v.AsDouble();
    case varDate: return DSDateTimeToText(v.AsDateTime());
    case varFMTBcd: return BcdToStr(v.AsBcd(), Invariant());
    default: return v.AsString();
  }
}

// The delta the resolver walks: one row per change with its status, the
// original values and the new ones (Unassigned where the client sent none).
// It keeps no current values: the resolver reads only old and new ones.
class TDSDeltaDataSet : public TDataSet {
 public:
  // Old and New hold one slot per delta column, in column order, so a field's FieldNo - 1 is its
  // slot.
  struct TRow {
    TUpdateStatus Status;
    std::vector<Variant> Old, New;
  };

  TDSDeltaDataSet() : TDataSet(nullptr) {}
  // Closes a cursor that is still open, so the fields are unbound and destroyed before the object
  // goes.
  ~TDSDeltaDataSet() override {
    Destroying();
    if (Active()) Close();
  }

  std::vector<TRow> Rows;

  // With no row active (closed, empty, or a record whose flag is not current), the status is
  // unmodified.
  TUpdateStatus UpdateStatus() override {
    const int r = Row();
    return r < 0 ? usUnmodified : Rows[std::size_t(r)].Status;
  }
  // Only the old and new values of numbered fields are served from Rows; every other state or
  // field goes to the base class.
  Variant GetStateFieldValue(TDataSetState State, TField* Field) override {
    const int r = Row();
    if (r < 0 || Field->FieldNo() < 1 || (State != dsOldValue && State != dsNewValue))
      return TDataSet::GetStateFieldValue(State, Field);
    const TRow& row = Rows[std::size_t(r)];
    return (State == dsOldValue ? row.Old : row.New)[std::size_t(Field->FieldNo() - 1)];
  }
  // RecNo is 1-based, and Row gives -1 when no row is active, so that case gives 0.
  int GetRecNo() override { return Row() + 1; }
  int GetRecordCount() override { return int(Rows.size()); }

 protected:
  // A record buffer holds only the row index and its bookmark flag. Field values are never copied
  // into it.
  struct TRec {
    int Index;
    TBookmarkFlag Flag;
  };

  // The value-initialised buffer starts with index 0 and a zero flag.
  std::byte* AllocRecordBuffer() override { return new std::byte[sizeof(TRec)]{}; }
  void FreeRecordBuffer(std::byte*& Buffer) override {
    delete[] Buffer;
    Buffer = nullptr;
  }
  int GetRecordSize() override { return int(sizeof(TRec)); }
  // FCursor moves between -1 (before the first row) and n (after the last) and stops at those
  // ends. Example with two rows: from -1, gmNext gives row 0, then row 1, then grEOF with the
  // cursor at 2.
  TGetResult GetRecord(std::byte* Buffer, TGetMode GetMode, bool) override {
    const int n = int(Rows.size());
    switch (GetMode) {
      case gmNext:
        if (FCursor < n) ++FCursor;
        if (FCursor >= n) return grEOF;
        break;
      case gmPrior:
        if (FCursor >= 0) --FCursor;
        if (FCursor < 0) return grBOF;
        break;
      case gmCurrent:
        if (FCursor < 0 || FCursor >= n) return grError;
        break;
    }
    TRec rec{FCursor, bfCurrent};
    std::memcpy(Buffer, &rec, sizeof rec);
    return grOK;
  }
  // The bookmark is the Index, which is TRec's first member, so copying sizeof(int) from the
  // buffer's start reads it.
  void GetBookmarkData(std::byte* Buffer, std::byte* Data) override { std::memcpy(Data, Buffer, sizeof(int)); }
  void SetBookmarkData(std::byte* Buffer, const std::byte* Data) override { std::memcpy(Buffer, Data, sizeof(int)); }
  TBookmarkFlag GetBookmarkFlag(std::byte* Buffer) override { return reinterpret_cast<TRec*>(Buffer)->Flag; }
  void SetBookmarkFlag(std::byte* Buffer, TBookmarkFlag Value) override { reinterpret_cast<TRec*>(Buffer)->Flag = Value; }
  void InternalGotoBookmark(const std::byte* Bookmark) override { std::memcpy(&FCursor, Bookmark, sizeof(int)); }
  // Fields come from the FieldDefs that DSBuildDelta added. The bookmark size matches the int
  // index.
  void InternalOpen() override {
    CreateFields();
    BindFields(true);
    SetBookmarkSize(sizeof(int));
    FCursor = -1;
    FOpen = true;
  }
  void InternalClose() override {
    BindFields(false);
    DestroyFields();
    FOpen = false;
  }
  bool IsCursorOpen() const override { return FOpen; }
  // Before-first and after-last positions, so the next gmNext or gmPrior reads the first or the
  // last row.
  void InternalFirst() override { FCursor = -1; }
  void InternalLast() override { FCursor = int(Rows.size()); }

 private:
  // The index of the active record in Rows, or -1 when no data record is active.
  int Row() {
    if (!Active() || IsEmpty()) return -1;
    const auto* rec = reinterpret_cast<const TRec*>(ActiveBuffer());
    return rec->Flag == bfCurrent ? rec->Index : -1;
  }

  int FCursor = -1;
  bool FOpen = false;
};

struct TDeltaColumn {
  // The source dataset's field supplies the name, type, size, provider flags and read-only check;
  // the delta has its own field objects.
  TField* Field;  // the source's
  TKind Kind;
};

// Returns the first provider component whose name matches, ignoring case. An empty name never
// matches, and no match raises EDSInvocationError.
TDataSetProvider* FindProvider(TDSServerModule& Module, const String& Name) {
  for (int i = 0; i < Module.ComponentCount(); ++i) {
    auto* p = dynamic_cast<TDataSetProvider*>(Module.Components(i));
    if (p && !Name.empty() && SameText(p->Name(), Name)) return p;
  }
  throw EDSInvocationError("Provider " + Name + " not found");
}

// Example message: "The method takes 3 or 4 parameter(s), 2 given".
void CheckCount(const TJSONValue& params, std::size_t lo, std::size_t hi) {
  if (!params.is_array()) throw EDSInvocationError("The parameters are not an array");
  if (params.size() < lo || params.size() > hi)
    throw EDSInvocationError("The method takes " + std::to_string(lo) +
                             (hi > lo ? " or " + std::to_string(hi) : String()) + " parameter(s), " +
                             std::to_string(params.size()) + " given");
}

}  // namespace

// The keys go in the order the serialiser writes an object's (sorted), so the
// text is byte for byte what the same value would give.
void DSAppendPacketFields(String& Out, TDataSet& DataSet) {
  // Writes one object per field, with keys in sorted order: flags, name, precision, readOnly,
  // required, scale, size, type. Precision and scale appear only for BCD fields; size appears only
  // for string fields.
  Out += '[';
  const char* fieldSep = "";
  for (TField* f : DataSet.Fields()) {
    const TKind k = CheckedKind(f);
    Out += fieldSep;
    fieldSep = ",";
    Out += "{\"flags\":[";
    const TProviderFlags pf = f->ProviderFlags();
    const char* flagSep = "";
    // Writes the flag's name only when its bit is set, with a comma before every name after the
    // first.
    auto flag = [&](TProviderFlags bit, const char* name) {
      if (!(pf & bit)) return;
      Out.append(flagSep).append(1, '"').append(name).append(1, '"');
      flagSep = ",";
    };
    flag(pfInUpdate, "inUpdate");
    flag(pfInWhere, "inWhere");
    flag(pfInKey, "inKey");
    flag(pfHidden, "hidden");
    Out += "],\"name\":";
    DSAppendJsonString(Out, f->FieldName());
    if (k == TKind::Bcd) {
      // A field with no positive FieldNo, or with no def of that name, writes precision 0.
      TFieldDef* def = f->FieldNo() > 0 ? DataSet.FieldDefList().Find(f->FieldName()) : nullptr;
      Out += ",\"precision\":";
      DSAppendJsonInt(Out, def ? def->Precision() : 0);
    }
    Out += ",\"readOnly\":";
    DSAppendJsonBool(Out, f->ReadOnly());
    Out += ",\"required\":";
    DSAppendJsonBool(Out, f->Required());
    if (k == TKind::Bcd) {
      Out += ",\"scale\":";
      // A BCD field's Size is what is sent as its scale.
      DSAppendJsonInt(Out, f->Size());
    }
    if (k == TKind::String) {
      Out += ",\"size\":";
      DSAppendJsonInt(Out, f->Size());
    }
    Out.append(",\"type\":\"").append(KindName(k)).append("\"}");
  }
  Out += ']';
}

// Writes the current record as an array in field order. BCD values, dates and Base64 blobs are
// written as strings, in the same forms ValueFromJson reads back.
void DSAppendPacketRow(String& Out, TDataSet& DataSet) {
  Out += '[';
  const char* sep = "";
  for (TField* f : DataSet.Fields()) {
    const TKind k = CheckedKind(f);
    Out += sep;
    sep = ",";
    if (f->IsNull()) {
      Out += "null";
      continue;
    }
    switch (k) {
      case TKind::String:
      case TKind::Memo: DSAppendJsonString(Out, f->AsString()); break;
      case TKind::Integer: DSAppendJsonInt(Out, f->AsLargeInt()); break;
      case TKind::Boolean: DSAppendJsonBool(Out, f->AsBoolean()); break;
      case TKind::Float: DSAppendJsonFloat(Out, f->AsFloat()); break;
      case TKind::Bcd: DSAppendJsonString(Out, BcdToStr(f->AsBCD(), Invariant())); break;
      case TKind::Date:
      case TKind::Time:
      case TKind::DateTime: DSAppendJsonString(Out, DSDateTimeToText(f->AsDateTime())); break;
      case TKind::Blob: {
        // The bytes are encoded as a raw character view of the byte buffer.
        const TBytes bytes = f->AsBytes();
        DSAppendJsonString(Out, DSBase64Encode({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
        break;
      }
      case TKind::None: Out += "null"; break;  // refused by CheckedKind
    }
  }
  Out += ']';
}

// Builds the delta dataset from the client's rows. A row with any problem goes to Errors under its
// 1-based position and does not enter the dataset. For each accepted row, Rows records that
// position, so the resolver's RecNo can be mapped back to the client's row.
TDSDelta DSBuildDelta(TDataSet& Source, const TJSONValue& Delta) {
  if (!Delta.is_array()) throw EDSInvocationError("The delta is not an array");
  TDSDelta result;
  std::vector<TDeltaColumn> columns;
  for (TField* f : Source.Fields()) {
    // Only data fields of a type with a kind can be named by a row. Any other name fails as "not
    // found".
    if (f->FieldKind() != fkData) continue;
    const TKind k = KindOf(f->DataType());
    if (k != TKind::None) columns.push_back({f, k});
  }
  auto delta = std::make_unique<TDSDeltaDataSet>();
  // Defs are added in column order, so FieldNo - 1 of a delta field is its column index and its
  // slot in TRow.
  for (const TDeltaColumn& c : columns) delta->FieldDefs().Add(c.Field->FieldName(), c.Field->DataType(), c.Field->Size());

  // Looks a name up among the columns, ignoring case; -1 when it is not there.
  auto column = [&columns](const String& name) -> int {
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (SameText(columns[i].Field->FieldName(), name)) return int(i);
    return -1;
  };

  int rowNo = 0;
  for (const TJSONValue& item : Delta) {
    ++rowNo;
    String kindText;
    String error;
    // Every slot starts as Unassigned, which marks a field the client sent no value for. This is
    // different from null, which the client sent explicitly.
    TDSDeltaDataSet::TRow row{usUnmodified, std::vector<Variant>(columns.size()), std::vector<Variant>(columns.size())};
    // An immediately invoked lambda, so that each check can stop the row with return, leaving
    // error set.
    [&] {
      if (!item.is_object()) {
        error = "The row is not an object";
        return;
      }
      auto kind = item.find("kind");
      if (kind == item.end() || !kind->is_string()) {
        error = "The row has no kind";
        return;
      }
      // The kind is cut to 20 characters before it enters messages and the error's kind.
      kindText = kind->get<String>().substr(0, 20);
      if (kindText == "modify") row.Status = usModified;
      else if (kindText == "insert") row.Status = usInserted;
      else if (kindText == "delete") row.Status = usDeleted;
      else {
        error = "Unknown row kind '" + kindText + "': modify, insert or delete";
        return;
      }
      auto old = item.find("old");
      auto now = item.find("new");
      // Modify and delete need an "old" object, while insert ignores it. "new" is optional for
      // modify and insert and ignored for delete.
      if (row.Status != usInserted && (old == item.end() || !old->is_object())) {
        error = "The row has no original values";
        return;
      }
      if (row.Status != usDeleted && now != item.end() && !now->is_object()) {
        error = "The new values are not an object";
        return;
      }
      // Reads one object into the slots. The first bad key or value stops the row. The read-only
      // check applies only to new values.
      auto take = [&](const TJSONValue& values, std::vector<Variant>& into, bool isNew) {
        for (auto it = values.begin(); it != values.end(); ++it) {
          const int i = column(it.key());
          if (i < 0) {
            error = "Field '" + it.key().substr(0, 80) + "' not found";
            return false;
          }
          TField* f = columns[std::size_t(i)].Field;
          if (isNew && f->ReadOnly()) {
            error = Format("Field '%s' cannot be modified", f->FieldName());
            return false;
          }
          Variant v = ValueFromJson(f, columns[std::size_t(i)].Kind, it.value(), isNew, error);
          // error is empty on entry, because any earlier failure has already returned, so being
          // non-empty here means ValueFromJson refused the value.
          if (!error.empty()) return false;
          into[std::size_t(i)] = std::move(v);
        }
        return true;
      };
      if (row.Status != usInserted && !take(*old, row.Old, false)) return;
      if (row.Status != usDeleted && now != item.end() && !take(*now, row.New, true)) return;
    }();
    if (!error.empty()) {
      // The kind is empty when the row stopped before its kind was read.
      result.Errors.push_back({rowNo, kindText, dsRowInvalid, error, {}});
      continue;
    }
    delta->Rows.push_back(std::move(row));
    result.Rows.push_back(rowNo);
  }
  // Provider flags are copied after Open, because the delta's fields exist only once the dataset
  // is open.
  if (!columns.empty()) {
    delta->Open();
    for (const TDeltaColumn& c : columns)
      delta->FieldByName(c.Field->FieldName())->SetProviderFlags(c.Field->ProviderFlags());
  } else if (!result.Rows.empty()) {
    // Nothing a row could name: every row is an error.
    for (int r : result.Rows) result.Errors.push_back({r, "", dsRowInvalid, "The dataset has no fields to change", {}});
    // Each accepted row becomes an error.
    result.Rows.clear();
  }
  result.DataSet = std::move(delta);
  return result;
}

// Opens the dataset first, because DSBuildDelta reads its fields. Returns [list of row errors,
// their count].
TJSONValue DSApplyDelta(TDataSetProvider& Provider, int MaxErrors, const TJSONValue& Delta) {
  TDataSet* ds = Provider.DataSet();
  if (!ds) DatabaseError(SNoDataSetProvided, &Provider);
  if (!Delta.is_array()) throw EDSInvocationError("The delta is not an array");
  if (!ds->Active()) ds->Open();
  TDSDelta delta = DSBuildDelta(*ds, Delta);
  std::vector<TDSRowError> errors = std::move(delta.Errors);
  const int rejected = int(errors.size());
  // Rows rejected while building count against MaxErrors. Example: with MaxErrors 2 and one
  // rejected row, the resolver gets 1; with MaxErrors 0 and one rejected row, nothing is resolved.
  // A negative MaxErrors means no limit.
  if (!delta.Rows.empty() && (MaxErrors < 0 || rejected <= MaxErrors)) {
    int count = 0;
    Provider.ApplyUpdates(delta.DataSet.get(), MaxErrors < 0 ? -1 : MaxErrors - rejected, count);
    for (const TResolveError& e : Provider.Errors()) {
      // Messages are classified by their text: a changed or missing record gives "not found", a
      // missing original value gives "invalid", and anything else gives "refused".
      int code = dsRowRefused;
      if (e.Message.find(SRecordChangedOrNotFound) != String::npos) code = dsRowNotFound;
      else if (e.Message.find("has no original value") != String::npos) code = dsRowInvalid;
      String sqlState;
      String message = BareRowErrorText(e.Message, Provider, *ds, sqlState);
      // RecNo is the row's 1-based position in the delta dataset, and delta.Rows turns it into the
      // client's row number.
      errors.push_back(
          {delta.Rows[std::size_t(e.RecNo - 1)], UpdateKindName(e.UpdateKind), code, std::move(message), std::move(sqlState)});
    }
  }
  // A stable sort by client row puts build errors and resolve errors in row order, and errors of
  // the same row keep the order they were added in.
  std::stable_sort(errors.begin(), errors.end(), [](const TDSRowError& a, const TDSRowError& b) { return a.Row < b.Row; });
  TJSONValue list = TJSONValue::array();
  for (const TDSRowError& e : errors) {
    list.push_back({{"row", e.Row}, {"kind", e.Kind}, {"code", e.Code}, {"message", e.Message}});
    if (!e.SqlState.empty()) list.back()["sqlState"] = e.SqlState;
  }
  const auto n = errors.size();
  return TJSONValue::array({std::move(list), n});
}

// A null Params gives an empty object. When two parameters share a name, the later one's value is
// kept.
TJSONValue DSParamsToJson(const TParams* Params) {
  TJSONValue result = TJSONValue::object();
  if (!Params) return result;
  for (int i = 0; i < Params->Count(); ++i) {
    const TParam* p = Params->Items(i);
    result[p->Name()] = VariantToJson(p->Value());
  }
  return result;
}

// Works on a copy of the current parameters. Each key must name one of them. null clears the
// parameter, and a value other than a string, number, boolean or null raises.
std::unique_ptr<TParams> DSParamsFromJson(const TParams* Current, const TJSONValue& Values) {
  if (!Values.is_object()) throw EDSInvocationError("The parameters are not an object");
  auto params = std::make_unique<TParams>();
  if (Current) params->Assign(Current);
  for (auto it = Values.begin(); it != Values.end(); ++it) {
    TParam* p = params->FindParam(it.key());
    if (!p) throw EDSInvocationError("Parameter '" + it.key().substr(0, 80) + "' not found");
    const TJSONValue& v = it.value();
    if (v.is_null()) p->Clear();
    else if (v.is_string()) p->SetAsVariant(Variant(v.get<String>()));
    else if (v.is_boolean()) p->SetAsVariant(Variant(v.get<bool>()));
    else if (v.is_number_integer() && !v.is_number_unsigned()) p->SetAsVariant(Variant(static_cast<long long>(v.get<Int64>())));
    else if (v.is_number()) p->SetAsVariant(Variant(v.get<double>()));
    else throw EDSInvocationError("Parameter '" + it.key().substr(0, 80) + "': a string, number, boolean or null expected");
  }
  return params;
}

// The check ignores case. "updateAS_ApplyUpdates" is the name a REST POST of AS_ApplyUpdates is
// dispatched under.
bool DSIsProviderMethod(std::string_view Name) {
  return SameText(Name, "AS_GetProviderNames") || SameText(Name, "AS_GetRecords") ||
         SameText(Name, "AS_GetParams") || SameText(Name, "AS_ApplyUpdates") ||
         SameText(Name, "updateAS_ApplyUpdates");
}

// Dispatches on the name, ignoring case. Each method checks its parameter count and finds its
// provider, then calls CheckProviderAccess before any data is read or changed. An unknown name
// raises.
TDSResult DSInvokeProviderMethod(TDSServerModule& Module, std::string_view Name, const TJSONValue& Params) {
  if (SameText(Name, "AS_GetProviderNames")) {
    CheckCount(Params, 0, 0);
    TJSONValue names = TJSONValue::array();
    for (int i = 0; i < Module.ComponentCount(); ++i)
      if (auto* p = dynamic_cast<TDataSetProvider*>(Module.Components(i)); p && !p->Name().empty())
        names.push_back(p->Name());
    // The result array holds one value: the names.
    return TJSONValue::array({std::move(names)});
  }
  if (SameText(Name, "AS_GetRecords")) {
    CheckCount(Params, 3, 4);
    TDataSetProvider& provider = *FindProvider(Module, DSParamFromJson<String>(Params[0]));
    const Integer count = DSParamFromJson<Integer>(Params[1]);
    const Integer options = DSParamFromJson<Integer>(Params[2]);
    // Counts below -1 are refused. options must be non-negative and may have no bits outside
    // grAllOptions.
    if (count < -1) throw EDSInvocationError(Format(SInvalidRecordCount, count));
    if (options < 0 || (options & ~grAllOptions)) throw EDSInvocationError(Format(SInvalidFetchOptions, options));
    std::unique_ptr<TParams> params;
    // Parameters are parsed before the access check, so bad ones raise first. They are set on the
    // provider only after the check passes.
    if (Params.size() == 4 && !Params[3].is_null()) params = DSParamsFromJson(provider.GetParams(), Params[3]);
    Module.CheckProviderAccess(provider);
    if (params) provider.SetParams(params.get());
    // [{"fields": [...], "rows": [...]}, <sent>], written as it is read.
    String rows = "[";
    const char* sep = "";
    // The callback appends each record as it is fetched; sent is the count that GetRecords
    // returns.
    const int sent = provider.GetRecords(count, TGetRecordOptions(options), [&rows, &sep](TDataSet& ds) {
      rows += sep;
      sep = ",";
      DSAppendPacketRow(rows, ds);
    });
    rows += ']';
    String text = "[{";
    // The fields are those of the dataset the fetch opened.
    if ((options & grMetaData) || count == 0) {
      text += "\"fields\":";
      DSAppendPacketFields(text, *provider.DataSet());
      text += ',';
    }
    text += "\"rows\":";
    text += rows;
    text += "},";
    DSAppendJsonInt(text, sent);
    text += ']';
    return TDSResult::FromText(std::move(text));
  }
  if (SameText(Name, "AS_GetParams")) {
    CheckCount(Params, 1, 1);
    TDataSetProvider& provider = *FindProvider(Module, DSParamFromJson<String>(Params[0]));
    Module.CheckProviderAccess(provider);
    // The result array holds one value: the parameters object.
    return TJSONValue::array({DSParamsToJson(provider.GetParams())});
  }
  if (SameText(Name, "AS_ApplyUpdates") || SameText(Name, "updateAS_ApplyUpdates")) {
    CheckCount(Params, 3, 3);
    TDataSetProvider& provider = *FindProvider(Module, DSParamFromJson<String>(Params[0]));
    const Integer maxErrors = DSParamFromJson<Integer>(Params[1]);
    // The delta's shape is checked before the access check.
    if (!Params[2].is_array()) throw EDSInvocationError("The delta is not an array");
    Module.CheckProviderAccess(provider);
    return DSApplyDelta(provider, maxErrors, Params[2]);
  }
  throw EDSInvocationError("Method " + String(Name) + " not found");
}

}  // namespace varnoth
