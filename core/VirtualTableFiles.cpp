// The in-memory table's files: the binary table format (written as version 3,
// read in versions 0 to 3), detection of the format, and loading of rowset
// XML. Every length and count read from a file is checked against the bytes
// left before it is used, so a lying file fails instead of allocating.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/CRXml.h"
#include "core/MemDataPrivate.h"
#include "core/VirtualTable.h"
#include "core/VirtualTableLayout.h"
#include "platform/Bcd.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/FormatSettings.h"
#include "platform/NumberFormat.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

using memdata::Rd;
using memdata::Wr;

constexpr Word CurrentVersion = 3;
constexpr std::size_t IoChunk = 64 * 1024;
constexpr const char* SUnsupportedVersion = "Unsupported table file version %d";

[[noreturn]] void ReadError() { throw EReadError("Stream read error"); }

}  // namespace

namespace vtfile {

// Buffered little-endian writer: fields go to memory, the stream gets chunks.
class Sink {
 public:
  // Reserving the chunk up front keeps most Puts from reallocating; the buffer can still grow past
  // it when one Put (a blob) is larger, and then goes out in a single write.
  explicit Sink(TStream& Stream) : FStream(Stream) { FBuf.reserve(IoChunk); }
  // Bytes are only appended here; the stream sees them once the buffer reaches IoChunk or Flush is
  // called, so the stream's own position lags behind what was written.
  void Put(const void* Data, std::size_t Count) {
    const auto* p = static_cast<const Byte*>(Data);
    FBuf.insert(FBuf.end(), p, p + Count);
    if (FBuf.size() >= IoChunk) Flush();
  }
  // Used to pad a Guid slot after its text, so the file holds the full slot width.
  void Zeros(std::size_t Count) {
    FBuf.insert(FBuf.end(), Count, Byte(0));
    if (FBuf.size() >= IoChunk) Flush();
  }
  // Byte order is fixed here, not taken from the host: 0x1234 goes out as 34 12.
  void U16(Word Value) {
    const Byte b[2] = {Byte(Value), Byte(Value >> 8)};
    Put(b, 2);
  }
  // Going through Cardinal keeps the bit pattern of negatives: -1 goes out as FF FF FF FF.
  void I32(Integer Value) {
    const auto v = static_cast<Cardinal>(Value);
    const Byte b[4] = {Byte(v), Byte(v >> 8), Byte(v >> 16), Byte(v >> 24)};
    Put(b, 4);
  }
  // Sink has no destructor, so anything still buffered is lost unless this runs; callers flush
  // before returning and before moving the stream themselves.
  void Flush() {
    if (FBuf.empty()) return;
    FStream.WriteBuffer(FBuf.data(), static_cast<Integer>(FBuf.size()));
    FBuf.clear();
  }
  // Stream position the next Put lands at.
  Int64 Position() { return FStream.Position() + static_cast<Int64>(FBuf.size()); }

 private:
  // Referenced, not owned: the stream must outlive the Sink.
  TStream& FStream;
  // Pending bytes not yet handed to the stream.
  std::vector<Byte> FBuf;
};


// Buffered reader that knows how many bytes the stream has left, so a
// length can be refused before anything is allocated for it.
class Source {
 public:
  // FLeft is fixed from size minus position at construction, never below zero; nothing else may
  // move or read the stream while this Source is in use, or FLeft and the buffer stop matching it.
  explicit Source(TStream& Stream) : FStream(Stream) { FLeft = std::max<Int64>(0, Stream.Size() - Stream.Position()); }
  Int64 Left() const { return FLeft; }
  // A negative count is refused too, so a length field that decodes to a negative Integer fails
  // here.
  void Need(Int64 Count) const {
    if (Count < 0 || Count > FLeft) ReadError();
  }
  // The whole count is checked before any byte is taken, so a read either completes or throws with
  // nothing consumed; the loop then drains the buffer and refills it as needed.
  void Get(void* Dest, std::size_t Count) {
    Need(static_cast<Int64>(Count));
    auto* out = static_cast<Byte*>(Dest);
    while (Count > 0) {
      if (FPos == FBuf.size()) Fill();
      const std::size_t n = std::min(Count, FBuf.size() - FPos);
      // A null Dest consumes the bytes without copying; that is how Skip works.
      if (out) {
        std::memcpy(out, FBuf.data() + FPos, n);
        out += n;
      }
      FPos += n;
      Count -= n;
      FLeft -= static_cast<Int64>(n);
    }
  }
  // Advances past Count bytes with the same bounds check as a real read.
  void Skip(std::size_t Count) { Get(nullptr, Count); }
  Word U16() {
    Byte b[2];
    Get(b, 2);
    // Little-endian: bytes 34 12 give 0x1234.
    return Word(b[0] | (b[1] << 8));
  }
  Integer I32() {
    Byte b[4];
    Get(b, 4);
    // Assembled as unsigned and then cast, so FF FF FF FF reads back as -1, mirroring Sink::I32.
    return static_cast<Integer>(Cardinal(b[0]) | (Cardinal(b[1]) << 8) | (Cardinal(b[2]) << 16) |
                                (Cardinal(b[3]) << 24));
  }
  // Count bytes (already checked against what is left) as a byte string.
  void Bytes(std::size_t Count, std::vector<Byte>& Out) {
    // Checked before the resize, so a huge count from a damaged file throws instead of allocating.
    Need(static_cast<Int64>(Count));
    Out.resize(Count);
    Get(Out.data(), Count);
  }

 private:
  void Fill() {
    // At most IoChunk bytes, and never more than remain; Get has already checked that FLeft covers
    // what it needs, so Fill asks only for bytes the stream holds.
    FBuf.resize(static_cast<std::size_t>(std::min<Int64>(FLeft, static_cast<Int64>(IoChunk))));
    FStream.ReadBuffer(FBuf.data(), static_cast<Integer>(FBuf.size()));
    FPos = 0;
  }
  TStream& FStream;
  std::vector<Byte> FBuf;
  // Index in FBuf of the next unread byte; FBuf is drained when it equals FBuf.size().
  std::size_t FPos = 0;
  // Bytes not yet consumed by Get, counting those still sitting in FBuf.
  Int64 FLeft = 0;
};

}  // namespace vtfile

namespace {

using vtfile::Sink;
using vtfile::Source;

// A count or size for a 2-byte slot of the file; one that does not fit is
// refused rather than cut.
Word FileWord(std::size_t Value, const TComponent* Owner) {
  // A value of 70000 is refused here, not written as 4464.
  if (Value > 0xFFFF) DatabaseError(SInvalidDataSize, Owner);
  return Word(Value);
}

// A name is a 2-byte byte count followed by the bytes, with no terminator.
void PutName(Sink& Out, const String& Name, const TComponent* Owner) {
  // Names travel in the system's 8-bit code page; their length counts its bytes.
  const AnsiString ansi = StringToAnsi(Name);
  Out.U16(FileWord(ansi.size(), Owner));
  Out.Put(ansi.data(), ansi.size());
}

String GetName(Source& In) {
  const Word n = In.U16();
  // The length is checked against the bytes left before the string is allocated.
  In.Need(n);
  AnsiString ansi(n, '\0');
  In.Get(ansi.data(), n);
  return AnsiToString(ansi);
}

// Types whose value is a fixed-size slot copied byte for byte; the default branches on save and
// load rely on this list.
bool IsFixedDataType(Word DataType) {
  switch (DataType) {
    case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16: case dtUInt32:
    case dtUInt64: case dtSingle: case dtFloat: case dtExtended: case dtCurrency: case dtBoolean: case dtBCD:
    case dtFMTBCD: case dtDate: case dtTime: case dtDateTime: case dtSQLTimeStamp:
      return true;
    default:
      return false;
  }
}

// The Length a fixed-size value of this descriptor has in a file.
Integer FixedLength(Word DataType, Integer StorageSize) {
  // BCD, date and time types have a fixed file width whatever the slot size; dtInt32 with a
  // StorageSize of 4 gives 4.
  switch (DataType) {
    case dtBCD: case dtDate: case dtTime: case dtDateTime: return 8;
    case dtFMTBCD: return 34;
    case dtSQLTimeStamp: return 16;
    default: return StorageSize;
  }
}

// An 8-bit slot's value is its low byte; the 16-bit slot holds it widened
// (sign-extended for the signed type), as the store writes it.
Word Widen8(Word DataType, Byte Low) {
  // dtInt8 with low byte 0xFF gives 0xFFFF (-1); dtUInt8 with 0xFF gives 0x00FF.
  return DataType == dtInt8 ? Word(std::int16_t(std::int8_t(Low))) : Word(Low);
}

// Variant subtypes of the file and the data size each has; -1: text.
Integer VariantDataSize(Word Subtype) {
  // A result of 0 marks a subtype that is not supported; GetVariant turns it into an error.
  switch (Subtype) {
    case varShortInt: case varByte: return 1;
    case varSmallint: case varBoolean: case varWord: return 2;
    case varInteger: case varLongWord: return 4;
    case varDouble: case varCurrency: case varInt64: return 8;
    case varOleStr: case varUString: case varString: return -1;
    default: return 0;
  }
}

[[noreturn]] void VariantSubtypeError(Word Subtype) { throw Exception(Format(SVariantSubtypeNotSupported, Subtype)); }

// A variant is written as a 4-byte Length, the data, then its 2-byte subtype after the data;
// numbers are copied in host memory order.
void PutVariant(Sink& Out, const Variant& Value) {
  const Word subtype = Value.VType();
  std::vector<Byte> data;
  // Copies n bytes of a local value into data, replacing what was there.
  auto fixed = [&](const void* p, std::size_t n) { data.assign(static_cast<const Byte*>(p), static_cast<const Byte*>(p) + n); };
  switch (subtype) {
    case varSmallint: { const auto v = static_cast<std::int16_t>(Value.AsInteger()); fixed(&v, 2); break; }
    case varInteger: { const auto v = static_cast<std::int32_t>(Value.AsInteger()); fixed(&v, 4); break; }
    case varDouble: { const double v = Value.AsDouble(); fixed(&v, 8); break; }
    case varCurrency: { const Int64 v = Value.AsCurrency().Raw(); fixed(&v, 8); break; }
    // A true value is stored as -1 in two bytes; GetVariant treats any nonzero value as true.
    case varBoolean: { const std::int16_t v = Value.AsBoolean() ? -1 : 0; fixed(&v, 2); break; }
    case varShortInt: { const auto v = static_cast<std::int8_t>(Value.AsInteger()); fixed(&v, 1); break; }
    case varByte: { const auto v = static_cast<std::uint8_t>(Value.AsInteger()); fixed(&v, 1); break; }
    case varWord: { const auto v = static_cast<std::uint16_t>(Value.AsInteger()); fixed(&v, 2); break; }
    // Read as Int64 and cut to 32 bits, so the full unsigned range goes through.
    case varLongWord: { const auto v = static_cast<std::uint32_t>(Value.AsInt64()); fixed(&v, 4); break; }
    case varInt64: { const Int64 v = Value.AsInt64(); fixed(&v, 8); break; }
    case varOleStr:
    case varUString: {
      const WideString w = Value.AsWideString();
      // UTF-16 little-endian plus one zero unit: "ab" becomes 61 00 62 00 00 00, a Length of 6.
      data.resize(w.size() * 2 + 2, 0);
      for (std::size_t i = 0; i < w.size(); ++i) {
        data[2 * i] = Byte(w[i]);
        data[2 * i + 1] = Byte(w[i] >> 8);
      }
      break;
    }
    case varString: {
      const AnsiString a = Value.AsAnsiString();
      data.assign(a.begin(), a.end());
      // The terminating zero is counted in Length; GetVariant drops the last byte when reading.
      data.push_back(0);
      break;
    }
    // Any other subtype throws before a Length is written, so no partial value reaches the buffer.
    default: VariantSubtypeError(subtype);
  }
  Out.I32(static_cast<Integer>(data.size()));
  Out.Put(data.data(), data.size());
  // The subtype comes last because LoadRowsVTD reads Length, then the bytes, then this word.
  Out.U16(subtype);
}

// The variant stored in Data (Length bytes) with its Subtype.
Variant GetVariant(const std::vector<Byte>& Data, Word Subtype, const TComponent* Owner) {
  const Integer size = VariantDataSize(Subtype);
  if (size == 0) VariantSubtypeError(Subtype);
  const std::size_t n = Data.size();
  // Fixed subtypes must match exactly: varInteger needs 4 bytes, and 3 or 5 is an error.
  if (size > 0 && n != static_cast<std::size_t>(size)) DatabaseError(SInvalidDataSize, Owner);
  const Byte* p = Data.data();
  switch (Subtype) {
    case varSmallint: return Variant(Rd<short>(p));
    case varInteger: return Variant(Rd<int>(p));
    case varDouble: return Variant(Rd<double>(p));
    case varCurrency: return Variant(Currency::FromRaw(Rd<Int64>(p)));
    case varBoolean: return Variant(Rd<std::int16_t>(p) != 0);
    case varShortInt: return Variant(Rd<signed char>(p));
    case varByte: return Variant(Rd<unsigned char>(p));
    case varWord: return Variant(Rd<unsigned short>(p));
    // Widened to a 64-bit signed value, so 4294967295 stays positive.
    case varLongWord: return Variant(static_cast<long long>(Rd<unsigned>(p)));
    case varInt64: return Variant(Rd<long long>(p));
    case varString: {
      // The last byte is taken as the terminator: "abc" stored in 4 bytes gives 3 characters.
      if (n < 1) DatabaseError(SInvalidDataSize, Owner);
      return Variant(AnsiString(reinterpret_cast<const char*>(p), n - 1));
    }
    default: {  // OLE and Unicode strings: UTF-16 and one zero unit
      // The byte count must be even and hold at least the zero unit: 6 bytes give 2 characters.
      if (n < 2 || (n & 1)) DatabaseError(SInvalidDataSize, Owner);
      WideString w(n / 2 - 1, u'\0');
      for (std::size_t i = 0; i < w.size(); ++i) w[i] = char16_t(p[2 * i] | (p[2 * i + 1] << 8));
      // Returned as UTF-8 text.
      return Variant(WideToUTF8(w));
    }
  }
}

// One non-NULL value of a row: Length, then the value in the store's form.
void PutFieldValue(Sink& Out, TData& Data, TFieldDesc* Field, std::byte* RecBuf, std::vector<Byte>& BlobBytes) {
  // p points at this field's slot inside the record buffer; all cases below read from it.
  const Byte* p = Data.FieldPtr(RecBuf, Field);
  const Word dt = Field->DataType();
  switch (dt) {
    case dtString: {
      // The text ends at its first NUL or at the slot size; an empty string is written as one zero
      // byte with Length 1, because Length 0 means NULL.
      const std::size_t n = memdata::StrLenA(reinterpret_cast<const char*>(p), std::size_t(Field->Size()));
      if (n == 0) {
        Out.I32(1);
        Out.Put("", 1);
      } else {
        Out.I32(Integer(n));
        Out.Put(p, n);
      }
      break;
    }
    case dtGuid: {
      // The whole slot with its terminating zero; what follows the text is
      // written as zeros, so a value always gives the same bytes.
      const std::size_t size = std::size_t(Field->Size());
      // With a Size of 39 and 38 characters of text, 38 bytes go out followed by 1 zero, and the
      // Length is 39.
      const std::size_t n = memdata::StrLenA(reinterpret_cast<const char*>(p), size);
      Out.I32(Integer(size));
      Out.Put(p, n);
      Out.Zeros(size - n);
      break;
    }
    case dtWideString: {
      std::size_t units = 0;
      // The slot holds Size/2 UTF-16 units; counting stops at the first zero unit or at the end of
      // the slot.
      const std::size_t room = std::size_t(Field->Size()) / 2;
      while (units < room && (p[2 * units] | p[2 * units + 1]) != 0) ++units;
      // An empty wide string is one zero unit with Length 2, so it does not read back as NULL; a
      // non-empty one is written without its terminator.
      if (units == 0) {
        Out.I32(2);
        Out.Put("\0", 2);
      } else {
        Out.I32(Integer(units * 2));
        Out.Put(p, units * 2);
      }
      break;
    }
    case dtInt8:
    case dtUInt8: {
      // An 8-bit value always takes a 2-byte field in the file.
      Out.I32(2);
      Out.U16(Widen8(dt, p[0]));
      break;
    }
    case dtVarBytes: {
      // The slot starts with a 2-byte length; capping it at Size-2 keeps the copy inside the slot,
      // so with a Size of 12 at most 10 bytes are written.
      const Word n = std::min<Word>(Rd<Word>(p), Word(std::max(0, Field->Size() - 2)));
      Out.I32(n);
      Out.Put(p + 2, n);
      break;
    }
    case dtBytes:
      // The whole slot is written, padding included.
      Out.I32(Field->Size());
      Out.Put(p, std::size_t(Field->Size()));
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      // A missing blob is written as Length 0, which loads as NULL; the Length is what Read
      // returned, so it always matches the bytes written.
      TBlob* blob = Data.GetBlob(Field, RecBuf);
      const Cardinal size = blob ? blob->GetSize() : 0;
      BlobBytes.resize(size);
      const Cardinal got = size ? blob->Read(0, size, BlobBytes.data()) : 0;
      Out.I32(Integer(got));
      Out.Put(BlobBytes.data(), got);
      break;
    }
    case dtVariant: {
      Variant v;
      bool blank = true;
      Data.GetField(Field, RecBuf, &v, false, blank);
      // A blank, null or empty variant is written as Length 0, that is as NULL.
      if (blank || v.IsNull() || v.IsEmpty()) Out.I32(0);
      else PutVariant(Out, v);
      break;
    }
    default: {
      // Only the fixed types should reach this branch; the slot is written at its file width from
      // FixedLength.
      if (!IsFixedDataType(dt)) Assert(false, "VirtualTable: FieldDesc.DataType=" + IntToStr(dt));
      const Integer n = FixedLength(dt, Field->Size());
      Out.I32(n);
      Out.Put(p, std::size_t(n));
      break;
    }
  }
}

}  // namespace

// ---- format detection ----------------------------------------------------------------------

TVirtualTableFileFormat DetectFileFormat(TStream& Stream) {
  // Reads the first 5 bytes from the start whatever the current position, and leaves the stream
  // after them; LoadFromStream sets the position again afterwards.
  Byte head[5];
  Stream.SetPosition(0);
  Stream.ReadBuffer(head, 5);
  // A UTF-8 byte order mark is skipped, and the 5 bytes after it are tested instead.
  if (head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    Stream.SetPosition(3);
    Stream.ReadBuffer(head, 5);
  }
  // Anything not starting with '<' is binary. "<?XML" and "<xml" count as XML in any letter case,
  // while "<root" is treated as binary.
  if (head[0] != '<') return ffVTD;
  const int from = head[1] == '?' ? 2 : 1;
  if (from + 3 > 5) return ffVTD;
  for (int i = 0; i < 3; ++i)
    if (std::tolower(head[from + i]) != "xml"[i]) return ffVTD;
  return ffXML;
}

// ---- saving ----------------------------------------------------------------------------------

void TVirtualTable::SaveToFile(const String& FileName, bool StoreFields, bool StoreAllData) {
  // fmCreate creates or truncates the file before the table is written.
  TFileStream stream(FileName, fmCreate);
  SaveToStream(stream, StoreFields, StoreAllData);
}

// File layout: version word, field definitions, field list, record count, then the rows.
void TVirtualTable::SaveToStream(TStream& Stream, bool StoreFields, bool StoreAllData) {
  Sink out(Stream);
  // Written first so LoadFromStream can check it before reading anything else.
  out.U16(CurrentVersion);
  // Opening the table below may rebuild the definitions from persistent
  // fields: the rows follow the definitions as written here.
  const std::vector<String> names = WriteFieldDefsVTD(out);
  const bool persistent = (FieldLifeCycles() & lcPersistent) != 0;
  WriteFieldListVTD(out, persistent && StoreFields);
  // With no definitions there are no columns: a record count of 0 ends the file.
  if (names.empty()) {
    out.I32(0);
    out.Flush();
    return;
  }

  // The rows are read through the open table: open it, or remember where it
  // stood, and for all data leave master and filter aside meanwhile.
  const bool wasActive = Active();
  // Controls stay disabled while the table is walked, and restore enables them again on every
  // path.
  DisableControls();
  TDataSource* master = nullptr;
  bool masterDetached = false, filterSwitched = false;
  TBookmark position;
  // Master and filter are put back before the table is closed or the bookmark is sought, so the
  // old row is looked for in the view it came from.
  auto restore = [&] {
    if (masterDetached) SetMasterSource(master);
    if (filterSwitched) SetFiltered(true);
    if (!wasActive) TMemDataSet::SetActive(false);
    else if (!position.Empty() && BookmarkValid(position)) GotoBookmark(position);
    EnableControls();
  };
  try {
    // A closed table is opened only to be read and is closed again by restore.
    if (!wasActive) TMemDataSet::SetActive(true);
    else position = GetBookmark();
    // Without master and filter, RecordCount and the walk cover every row the store holds, not
    // only the visible ones.
    if (StoreAllData) {
      master = MasterSource();
      if (master) {
        SetMasterSource(nullptr);
        masterDetached = true;
      }
      if (Filtered()) {
        SetFiltered(false);
        filterSwitched = true;
      }
    }
    // A table that was open with persistent fields stores NULL for a
    // definition without a field; otherwise every definition has one.
    WriteRowsVTD(out, Stream, names, wasActive && persistent);
  } catch (...) {
    // The table's state is put back before the exception leaves; whatever was already written
    // stays in the stream.
    restore();
    throw;
  }
  restore();
}

// Each definition is written as name, type, size word and 4-byte precision; the names are returned
// in this order, and the rows use it as their column order.
std::vector<String> TVirtualTable::WriteFieldDefsVTD(Sink& Out) {
  TFieldDefs& defs = FieldDefs();
  std::vector<String> names;
  Out.U16(FileWord(std::size_t(defs.Count()), this));
  for (int i = 0; i < defs.Count(); ++i) {
    TFieldDef* def = defs[i];
    names.push_back(def->Name());
    TFieldType type = def->DataType();
    int size = def->Size(), precision = def->Precision();
    vtlayout::TFieldLayout layout;
    // When FSaveStoreLayout is set and the store is open, the store's own descriptor is compared
    // with what the definition describes; on a mismatch its type is written instead, so the
    // definition read back matches the row values that follow.
    TFieldDesc* fd = FSaveStoreLayout && Data->Active() ? Data->FindField(def->Name()) : nullptr;
    if (fd && (!vtlayout::Describe(type, size, precision, layout) || layout.DataType != fd->DataType())) {
      type = GetFieldType(fd->DataType());
      const bool scaled = fd->DataType() == dtBCD || fd->DataType() == dtFMTBCD;
      // For BCD and FMT BCD the size word carries the scale and the precision carries the length;
      // other types carry their length in both.
      size = scaled ? fd->Scale() : fd->Length();
      precision = fd->Length();
    }
    PutName(Out, def->Name(), this);
    Out.U16(type);
    // A negative size is written as 0.
    Out.U16(FileWord(std::size_t(std::max(0, size)), this));
    Out.I32(precision);
  }
  return names;
}

void TVirtualTable::WriteFieldListVTD(Sink& Out, bool StoreFields) {
  // A count of 0 stands for "no field list", so the reader still finds a valid word here.
  if (!StoreFields) {
    Out.U16(0);
    return;
  }
  std::vector<TField*> stored;
  for (TField* f : Fields())
    if (f->FieldKind() != fkLookup) stored.push_back(f);
  Out.U16(FileWord(stored.size(), this));
  for (TField* f : stored) {
    PutName(Out, f->FieldName(), this);
    Out.U16(f->FieldKind());
    Out.U16(f->DataType());
    Out.U16(FileWord(std::size_t(std::max(0, f->Size())), this));
  }
}

void TVirtualTable::WriteRowsVTD(Sink& Out, TStream& Stream, const std::vector<String>& Names, bool NeedField) {
  // The walk starts at the first row of the current view.
  First();
  std::vector<TFieldDesc*> descs(Names.size(), nullptr);
  for (std::size_t i = 0; i < Names.size(); ++i) {
    // With NeedField, a definition without a TField keeps a null descriptor and is written as NULL
    // in every row.
    if (NeedField && !FindField(Names[i])) continue;
    TFieldDesc* fd = Data->FindField(Names[i]);
    // Only top-level data descriptors are written directly; any other column is written as NULL.
    if (fd && !fd->HasParent() && fd->FieldDescKind() == fdkData) descs[i] = fd;
  }

  DoProgress(0);
  const Integer count = RecordCount();
  // The position of the count is kept so it can be patched when the walk finds a different number
  // of rows.
  const Int64 countAt = Out.Position();
  Out.I32(count);
  Integer written = 0;
  std::vector<Byte> blobBytes;
  while (!Eof()) {
    std::byte* buf = ActiveBuffer();
    for (TFieldDesc* fd : descs) {
      // Length 0 marks NULL; there is no separate null flag in the file.
      if (!fd || Data->GetNull(fd, buf)) Out.I32(0);
      else PutFieldValue(Out, *Data, fd, buf, blobBytes);
    }
    ++written;
    // Writing the 3rd of 4 rows reports 75; an empty count reports 100.
    DoProgress(count > 0 ? static_cast<int>(std::lround(written * 100.0 / count)) : 100);
    Next();
  }
  Out.Flush();
  // A count that the rows did not match would leave an unreadable file.
  if (written != count) {
    const Int64 end = Stream.Position();
    Stream.SetPosition(countAt);
    // A second Sink is used because the first one has already flushed and would append at the end.
    Sink fix(Stream);
    fix.I32(written);
    fix.Flush();
    Stream.SetPosition(end);
  }
}

// ---- loading: binary -------------------------------------------------------------------------

void TVirtualTable::LoadFromFile(const String& FileName, bool LoadFields, bool DecodeHTMLEntities) {
  // Other processes may read the file while it loads, but may not write to it.
  TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream, LoadFields, DecodeHTMLEntities);
}

namespace {

// Precision applies to these types only (not to BCD and FMT BCD, whose
// precision travels beside the scale kept in the size).
bool TakesPrecision(TFieldType Type) {
  // BCD and FMT BCD are left out: ReadFieldDefsXML and the binary format carry their precision
  // separately.
  switch (Type) {
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftDate: case ftTime:
    case ftDateTime: case ftLargeint: case ftTimeStamp: case ftLongWord: case ftShortint: case ftByte:
    case ftExtended: case ftSingle:
      return true;
    default:
      return false;
  }
}

// Writes a value's bytes into its slot as the store keeps them.
void PutRaw(TData* Data, std::byte* Buffer, TFieldDesc* Desc, const void* Source, std::size_t Count) {
  // At most Size bytes are copied, and clearing the null byte makes the field read as set.
  Byte* slot = Data->FieldPtr(Buffer, Desc);
  std::memcpy(slot, Source, std::min(Count, static_cast<std::size_t>(Desc->Size())));
  *Data->NullPtr(Buffer, Desc) = 0;
}

WideString Utf16FromBytes(const std::vector<Byte>& Bytes, const TComponent* Owner) {
  // An odd byte count cannot be UTF-16, so it is refused.
  if (Bytes.size() & 1) DatabaseError(SInvalidDataSize, Owner);
  WideString w(Bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = char16_t(Bytes[2 * i] | (Bytes[2 * i + 1] << 8));
  return w;
}

// Text up to the first NUL.
template <class S>
S CutAtNul(S Text) {
  // Text with no NUL is returned unchanged.
  const auto n = Text.find(typename S::value_type(0));
  if (n != S::npos) Text.resize(n);
  return Text;
}

}  // namespace

// Reads the definitions into Defs, then, from version 1 on, the field list; fields are created
// only when LoadFields is set, but the list is always consumed.
void TVirtualTable::ReadFieldDefsVTD(Source& In, Word Version, TFieldDefs& Defs, bool LoadFields) {
  const Word defCount = In.U16();
  // A definition takes at least 6 bytes (10 with its precision).
  In.Need(Int64(defCount) * (Version >= 3 ? 10 : 6));
  for (Word i = 0; i < defCount; ++i) {
    const String name = GetName(In);
    const auto type = static_cast<TFieldType>(In.U16());
    const Word size = In.U16();
    // Versions before 3 carry no precision, and 0 is used.
    const Integer precision = Version >= 3 ? In.I32() : 0;
    // An unknown type is a 20-character string, as a definition added with
    // it becomes; done here so that a temporary list reads its values too.
    if (type == ftUnknown) {
      Defs.Add(name, ftString, 20, false);
      continue;
    }
    if (!IsVirtualTableFieldType(type)) DatabaseError(SVTFieldTypeNotSupported, this);
    vtlayout::TFieldLayout layout;
    // A type and size that cannot be described, or whose slot would exceed 0xFFFF bytes, fails
    // here before anything is added.
    if (!vtlayout::Describe(type, size, TakesPrecision(type) ? precision : 0, layout) || layout.Length > 0xFFFF)
      DatabaseError(SInvalidDataSize, this);
    TFieldDef* def = Defs.Add(name, type, size, false);
    if (TakesPrecision(type)) def->SetPrecision(precision);
  }
  // Version 0 files end their header after the definitions.
  if (Version < 1) return;

  const Word fieldCount = In.U16();
  // At least 8 bytes each: name length, kind, type and size.
  In.Need(Int64(fieldCount) * 8);
  for (Word i = 0; i < fieldCount; ++i) {
    const String name = GetName(In);
    const Word kind = In.U16();
    const auto type = static_cast<TFieldType>(In.U16());
    const Word size = In.U16();
    // A kind beyond the last known kind is a damaged file.
    if (kind > fkAggregate) DatabaseError(SInvalidDataSize, this);
    if (!LoadFields || kind == fkLookup) continue;
    TFieldClass cls = IsVirtualTableFieldType(type) ? GetFieldClass(type) : nullptr;
    if (!cls) DatabaseError(SVTFieldTypeNotSupported, this);
    // The field is created with the table's owner and held by unique_ptr until SetDataSet attaches
    // it to the table; only then is it released.
    std::unique_ptr<TField> field(cls(Owner()));
    field->SetFieldName(name);
    field->SetFieldKind(static_cast<TFieldKind>(kind));
    // Sizes count characters for both string classes.
    if (type == ftString || type == ftWideString) field->SetSize(size);
    field->SetDataSet(this);
    field.release();
  }
}

namespace {

// Per column: the file's definition layout, and the field and store descriptor it loads into, if
// any.
struct LoadColumn {
  TField* Field = nullptr;
  TFieldDesc* Desc = nullptr;
  // Compared with the descriptor's type to pick a direct copy or a conversion.
  vtlayout::TFieldLayout Stored;  // the layout the file's definition implies
};

// A stored value decoded by its own definition, for a field of another type.
Variant DecodeStored(TData* Data, const vtlayout::TFieldLayout& Stored, const std::vector<Byte>& Bytes, Word Subtype,
                     const TComponent* Owner) {
  const Word dt = Stored.DataType;
  switch (dt) {
    case dtString:
    // Fixed strings end at their first NUL; memos keep every byte.
    case dtGuid: return Variant(CutAtNul(AnsiString(Bytes.begin(), Bytes.end())));
    case dtMemo: return Variant(AnsiString(Bytes.begin(), Bytes.end()));
    case dtWideString: return Variant(CutAtNul(Utf16FromBytes(Bytes, Owner)));
    case dtWideMemo: return Variant(Utf16FromBytes(Bytes, Owner));
    case dtBytes:
    case dtVarBytes:
    case dtBlob: return Variant(TBytes(Bytes.begin(), Bytes.end()));
    case dtVariant: return GetVariant(Bytes, Subtype, Owner);
    default: {
      // The byte count must be the file width of the stored type; the bytes are copied to an
      // aligned, zeroed buffer before conversion.
      if (!IsFixedDataType(dt) || Bytes.size() != static_cast<std::size_t>(FixedLength(dt, Stored.Size)))
        DatabaseError(SInvalidDataSize, Owner);
      alignas(16) Byte temp[64]{};
      std::memcpy(temp, Bytes.data(), Bytes.size());
      Variant v;
      Data->GetDataAsVariant(temp, dt, 0, Stored.Length, false, false, v, false);
      return v;
    }
  }
}

}  // namespace

// Appends and posts RecordCount rows, reading one Length-prefixed value per definition in
// definition order.
void TVirtualTable::LoadRowsVTD(Source& In, Word Version, TFieldDefs& Defs, Integer RecordCount) {
  std::vector<LoadColumn> columns(static_cast<std::size_t>(Defs.Count()));
  for (int i = 0; i < Defs.Count(); ++i) {
    TFieldDef* def = Defs[i];
    LoadColumn& c = columns[static_cast<std::size_t>(i)];
    vtlayout::Describe(def->DataType(), def->Size(), def->Precision(), c.Stored);
    c.Field = FindField(def->Name());
    // Only data fields with a field number get a descriptor; values of other columns are read and
    // dropped.
    if (c.Field && c.Field->FieldKind() == fkData && c.Field->FieldNo() > 0) c.Desc = GetFieldDesc(c.Field->FieldNo());
  }

  DoProgress(0);
  std::vector<Byte> bytes;
  for (Integer row = 0; row < RecordCount; ++row) {
    Append();
    try {
      std::byte* buf = ActiveBuffer();
      for (LoadColumn& c : columns) {
        // From version 2 the Length is 4 bytes, before that 2 bytes.
        const Integer length = Version >= 2 ? In.I32() : Integer(In.U16());
        if (length < 0) ReadError();
        // A NULL value leaves the appended field as it is.
        if (length == 0) continue;  // NULL
        In.Bytes(static_cast<std::size_t>(length), bytes);
        // The subtype follows the bytes, and is read even when the value is dropped, so the next
        // column starts at the right place.
        const Word subtype = c.Stored.DataType == dtVariant ? In.U16() : 0;
        if (!c.Desc) continue;
        TFieldDesc* fd = c.Desc;
        const Word dt = fd->DataType();
        // The file's type differs from the store's, so the field converts the value decoded by the
        // file's definition.
        if (dt != c.Stored.DataType) {
          c.Field->SetAsVariant(DecodeStored(Data, c.Stored, bytes, subtype, this));
          continue;
        }
        switch (dt) {
          case dtString: {
            // Terminated in place: the store copies up to the first NUL, cut to the slot.
            bytes.push_back(0);
            Data->PutField(fd, buf, bytes.data());
            break;
          }
          case dtGuid: {
            // Earlier files hold the text alone, later ones the slot with its
            // zero; the store copies the whole slot, so give it a full,
            // terminated one holding the text up to its first zero.
            std::vector<Byte> value(static_cast<std::size_t>(fd->Size()), 0);
            const std::size_t text = memdata::StrLenA(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            // With a Size of 39, either 38 text bytes or 39 bytes ending in zero give the same 38
            // characters, the rest left zero.
            const std::size_t n = std::min(value.empty() ? 0 : value.size() - 1, text);
            std::memcpy(value.data(), bytes.data(), n);
            PutRaw(Data, buf, fd, value.data(), value.size());
            break;
          }
          case dtWideString: {
            // Odd byte counts cannot be UTF-16.
            if (bytes.size() & 1) DatabaseError(SInvalidDataSize, this);
            // UTF-16 little-endian as the store keeps it, terminated in place.
            bytes.push_back(0);
            bytes.push_back(0);
            Data->PutField(fd, buf, bytes.data());
            break;
          }
          case dtVarBytes: {
            // With a Size of 10 and 12 bytes in the file, 8 bytes are kept and the length prefix
            // is 8.
            const std::size_t n = std::min<std::size_t>(bytes.size(), std::size_t(std::max(0, fd->Size() - 2)));
            std::vector<Byte> value(n + 2);
            Wr<Word>(value.data(), Word(n));
            std::memcpy(value.data() + 2, bytes.data(), n);
            PutRaw(Data, buf, fd, value.data(), value.size());
            break;
          }
          case dtBytes: {
            // Shorter values are padded with zeros and longer ones are cut to the slot.
            std::vector<Byte> value(static_cast<std::size_t>(fd->Size()), 0);
            std::memcpy(value.data(), bytes.data(), std::min(value.size(), bytes.size()));
            PutRaw(Data, buf, fd, value.data(), value.size());
            break;
          }
          case dtBlob:
          case dtMemo:
          case dtWideMemo: {
            TBlob* blob = Data->GetBlob(fd, buf);
            if (!blob) DatabaseError(SFieldNotBlob, this);
            // Wide memos hold UTF-16; other blobs take the bytes as they are.
            const bool unicode = dt == dtWideMemo ? true : blob->IsUnicode();
            if (dt == dtWideMemo && (bytes.size() & 1)) DatabaseError(SInvalidDataSize, this);
            Data->WriteBlob(fd, buf, 0, Integer(bytes.size()), bytes.data(), unicode);
            break;
          }
          case dtVariant: {
            const Variant v = GetVariant(bytes, subtype, this);
            Data->PutField(fd, buf, &v);
            break;
          }
          case dtInt8:
          case dtUInt8: {
            // The file always holds 2 bytes for 8-bit types.
            if (bytes.size() != 2) DatabaseError(SInvalidDataSize, this);
            // Only the low byte is the value; other writers may leave anything
            // in the high one.
            Byte slot[2];
            Wr<Word>(slot, Widen8(dt, bytes[0]));
            PutRaw(Data, buf, fd, slot, 2);
            break;
          }
          default: {
            // A fixed value must be exactly its file width, or the file is damaged.
            if (!IsFixedDataType(dt) || bytes.size() != static_cast<std::size_t>(FixedLength(dt, fd->Size())))
              DatabaseError(SInvalidDataSize, this);
            PutRaw(Data, buf, fd, bytes.data(), bytes.size());
            break;
          }
        }
      }
      Post();
    } catch (...) {
      // The row whose value failed is dropped, not posted half-read.
      if (State() == dsInsert) Cancel();
      throw;
    }
    // Progress is reported from the row's index as a share of RecordCount.
    DoProgress(static_cast<int>(std::lround(row * 100.0 / RecordCount)));
  }
}

// Clears the table, reads definitions (binary or XML, chosen by DetectFileFormat), then appends
// rows; the reload and filling counters stay raised for the whole load and finish lowers them on
// every path.
void TVirtualTable::LoadFromStream(TStream& Stream, bool LoadFields, bool DecodeHTMLEntities) {
  ++FAvoidReload;
  ++FFilling;
  // FStreamedActive counts as active, so a table that was set active during streaming is reopened
  // too.
  const bool wasActive = Active() || FStreamedActive;
  // Used when LoadFields is false: the file's definitions are read here only to decode rows, and
  // the table's own definitions stay.
  TFieldDefs tempDefs(nullptr);
  std::unique_ptr<XmlTextReader> reader;
  TStringList nameMap;
  bool controlsDisabled = false;
  auto finish = [&] {
    if (controlsDisabled) EnableControls();
    controlsDisabled = false;
    --FFilling;
    --FAvoidReload;
  };
  try {
    if (Active()) TMemDataSet::SetActive(false);
    Clear();
    TFieldDefs& defs = LoadFields ? FieldDefs() : tempDefs;
    if (LoadFields) {
      // The flag stays set only while fields and definitions are cleared, and is lowered on
      // failure as well.
      FAvoidRefreshData = true;
      try {
        Fields().Clear();
        FieldDefs().Clear();
      } catch (...) {
        FAvoidRefreshData = false;
        throw;
      }
      FAvoidRefreshData = false;
      FFieldDefsByField = false;
    }

    const TVirtualTableFileFormat format = DetectFileFormat(Stream);
    // Detection left the stream past its first bytes; the Source is built after the reset so FLeft
    // covers the whole stream.
    Stream.SetPosition(0);
    Source in(Stream);
    // Read for both formats; for XML it is ignored and the reader starts again at position 0.
    const Word version = in.U16();
    Integer recordCount = 0;

    // One change notice for the table's definitions (EndUpdate always gives
    // it), once they are all read.
    defs.BeginUpdate();
    try {
      if (format == ffVTD) {
        if (version > CurrentVersion) DatabaseError(Format(SUnsupportedVersion, version), this);
        ReadFieldDefsVTD(in, version, defs, LoadFields);
        recordCount = in.I32();
        // For example, 1000 rows of 5 definitions in version 2 need at least 20000 bytes; rows
        // with no definitions are a damaged file.
        if (recordCount > 0) {
          // Rows need definitions, and every value takes at least its Length.
          if (defs.Count() == 0) ReadError();
          in.Need(Int64(recordCount) * defs.Count() * (version >= 2 ? 4 : 2));
        }
      } else {
        Stream.SetPosition(0);
        reader = std::make_unique<XmlTextReader>(&Stream, DecodeHTMLEntities);
        ReadFieldDefsXML(*reader, defs, nameMap);
      }
    } catch (...) {
      // EndUpdate runs on failure too, so BeginUpdate and EndUpdate stay paired.
      defs.EndUpdate();
      throw;
    }
    defs.EndUpdate();

    // The table is opened only when there are rows to add; XML opens it in any case, since its row
    // count is not known before reading.
    if (format == ffXML || recordCount > 0) {
      DisableControls();
      controlsDisabled = true;
      OpenForLoad();
      if (format == ffXML) ProcessXMLData(*reader, nameMap);
      else LoadRowsVTD(in, version, defs, recordCount);
      First();
      EnableControls();
      controlsDisabled = false;
      // A table that was closed and keeps persistent data is closed again after loading.
      if (!wasActive && FOptions.Contains(voPersistentData)) TMemDataSet::SetActive(false);
    } else if (wasActive && !HasState(csReading)) {
      TMemDataSet::SetActive(true);
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// ---- loading: XML ----------------------------------------------------------------------------

Word FieldTypeFromXML(const String& Type, const String& DbType, bool Long) {
  // Exact match on the lower-cased type and dbtype; Long picks the second column, so "string" with
  // "" gives dtWideString, or dtWideMemo when long.
  struct Row {
    const char* Type;
    const char* DbType;
    Word Short, Long;
  };
  static constexpr Row rows[] = {
      {"i8", "", dtInt64, dtInt64},
      {"bin.hex", "", dtBytes, dtBlob},
      {"boolean", "", dtBoolean, dtBoolean},
      {"string", "variant", dtVariant, dtVariant},
      {"string", "", dtWideString, dtWideMemo},
      {"string", "str", dtString, dtMemo},
      {"string", "string", dtString, dtMemo},
      {"i8", "currency", dtCurrency, dtCurrency},
      {"number", "currency", dtCurrency, dtCurrency},
      {"datetime", "variantdate", dtDateTime, dtDateTime},
      {"date", "", dtDate, dtDate},
      {"time", "", dtTime, dtTime},
      {"datetime", "timestamp", dtDateTime, dtDateTime},
      {"number", "decimal", dtCurrency, dtCurrency},
      {"float", "", dtFloat, dtFloat},
      {"extended", "", dtExtended, dtExtended},
      {"uuid", "", dtGuid, dtGuid},
      {"number", "numeric", dtFMTBCD, dtFMTBCD},
      {"r4", "", dtSingle, dtSingle},
      {"i2", "", dtInt16, dtInt16},
      {"ui2", "", dtUInt16, dtUInt16},
      {"i1", "", dtInt8, dtInt8},
      {"ui1", "", dtUInt8, dtUInt8},
      {"int", "", dtInt32, dtInt32},
      {"ui4", "", dtUInt32, dtUInt32},
      {"ui8", "", dtInt64, dtInt64},
  };
  for (const Row& r : rows)
    if (Type == r.Type && DbType == r.DbType) return Long ? r.Long : r.Short;
  // A pair missing from the table is an error.
  DatabaseError(SDataTypeNotSupported);
}

namespace {

// The value of the attribute whose lower-cased name is Name; false when absent.
bool XmlAttribute(const XmlTextReader& Reader, const char* Name, String& Value) {
  // Attribute names are compared lower-cased, and the first match wins.
  const TStringList& names = Reader.AttrNames();
  for (int i = 0; i < names.Count(); ++i)
    if (LowerCase(names.Get(i)) == Name) {
      Value = Reader.AttrValues().Get(i);
      return true;
    }
  return false;
}

[[noreturn]] void InvalidXml(const TComponent* Owner) { DatabaseError(SInvalidXMLDocument, Owner); }

// An absent attribute gives Default; present but not boolean text is an invalid document.
bool XmlBool(const XmlTextReader& Reader, const char* Name, bool Default, const TComponent* Owner) {
  String text;
  if (!XmlAttribute(Reader, Name, text)) return Default;
  bool value;
  if (!TryStrToBool(Trim(text), value)) InvalidXml(Owner);
  return value;
}

// An absent attribute gives 0.
Integer XmlInt(const XmlTextReader& Reader, const char* Name, const TComponent* Owner) {
  String text;
  if (!XmlAttribute(Reader, Name, text)) return 0;
  Integer value;
  if (!TryStrToInt(Trim(text), value)) InvalidXml(Owner);
  return value;
}

// Types whose maxlength is kept as their size; for any other type the size becomes 0.
bool SizeIsKept(TFieldType Type) {
  switch (Type) {
    case ftString: case ftBCD: case ftBytes: case ftVarBytes: case ftBlob: case ftMemo: case ftFixedChar:
    case ftWideString: case ftVariant: case ftGuid: case ftTimeStamp: case ftFMTBcd: case ftWideMemo:
      return true;
    default:
      return false;
  }
}

// Reads Count digits starting at From: "07" gives 7; a non-digit or too short a text fails.
bool ParseDigits(std::string_view Text, std::size_t From, std::size_t Count, Word& Value) {
  Value = 0;
  for (std::size_t i = From; i < From + Count; ++i) {
    if (i >= Text.size() || Text[i] < '0' || Text[i] > '9') return false;
    Value = Word(Value * 10 + (Text[i] - '0'));
  }
  return true;
}

// "YYYY-MM-DD", an optional leading "-" skipped.
TDateTime ConvertDate(std::string_view Text, const TComponent* Owner) {
  // After an optional '-', the text must have 4, 2 and 2 digits separated by '-' and form a real
  // date; anything past the 10th character is ignored.
  if (!Text.empty() && Text[0] == '-') Text.remove_prefix(1);
  Word y, m, d;
  TDateTime result;
  if (Text.size() < 10 || Text[4] != '-' || Text[7] != '-' || !ParseDigits(Text, 0, 4, y) ||
      !ParseDigits(Text, 5, 2, m) || !ParseDigits(Text, 8, 2, d) || !TryEncodeDate(y, m, d, result))
    InvalidXml(Owner);
  return result;
}

// "hh:mm:ss" from a text of at least 8 characters; the rest is ignored.
TDateTime ConvertTime(std::string_view Text, const TComponent* Owner) {
  Word h, n, s;
  TDateTime result;
  // Two digits each for hours, minutes and seconds separated by ':'; a time that cannot be encoded
  // is an invalid document.
  if (Text.size() < 8 || Text[2] != ':' || Text[5] != ':' || !ParseDigits(Text, 0, 2, h) ||
      !ParseDigits(Text, 3, 2, n) || !ParseDigits(Text, 6, 2, s) || !TryEncodeTime(h, n, s, 0, result))
    InvalidXml(Owner);
  return result;
}

// A date and a time of day as one value; before 1899-12-30 the time counts away from zero.
TDateTime CombineDateTime(TDateTime Date, TDateTime Time) { return Date >= 0 ? Date + Time : Date - Time; }

TDateTime DecodeXMLDateTime(std::string_view Text, const TComponent* Owner) {
  // Text without 'T' is a date alone; with it, the parts before and after 'T' are decoded and
  // combined.
  const auto t = Text.find('T');
  if (t == std::string_view::npos) return ConvertDate(Text, Owner);
  return CombineDateTime(ConvertDate(Text.substr(0, t), Owner), ConvertTime(Text.substr(t + 1), Owner));
}

TDateTime DecodeXMLTime(std::string_view Text, const TComponent* Owner) {
  // The time is tied to a fixed date well before the zero point, so CombineDateTime subtracts it.
  return CombineDateTime(EncodeDate(1000, 1, 1), ConvertTime(Text, Owner));
}

// Trim(Text), copied into Scratch only when there is something to cut.
const String& Trimmed(const String& Text, String& Scratch) {
  // When the first and last characters are above space there is nothing to trim, and no copy is
  // made.
  if (Text.empty() || (Byte(Text.front()) > ' ' && Byte(Text.back()) > ' ')) return Text;
  Scratch = Trim(Text);
  return Scratch;
}

// Pairs of hex digits in either letter case; CR, LF and tab are allowed only between whole bytes:
// "0A\r\nff" gives 0A FF.
TBytes HexToBytes(const String& Text, const TComponent* Owner) {
  TBytes out;
  out.reserve(Text.size() / 2);
  int high = -1;
  for (char c : Text) {
    if (c == '\r' || c == '\n' || c == '\t') {
      if (high >= 0) InvalidXml(Owner);
      continue;
    }
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else InvalidXml(Owner);
    if (high < 0) {
      high = v;
    } else {
      // The first digit of a pair is the high nibble.
      out.push_back(Byte(high << 4 | v));
      high = -1;
    }
  }
  // An odd number of digits is an invalid document.
  if (high >= 0) InvalidXml(Owner);
  return out;
}

}  // namespace

// Reads s:AttributeType elements until the closing s:Schema; each one adds one definition, with
// its attributes read from the s:datatype element that follows it.
void TVirtualTable::ReadFieldDefsXML(XmlTextReader& Reader, TFieldDefs& Defs, TStringList& NameMap) {
  while (Reader.Read()) {
    const String element = UpperCase(Reader.Name());
    if (Reader.NodeType() == ntEndElement && element == "S:SCHEMA") break;
    if (Reader.NodeType() != ntElement || element != "S:ATTRIBUTETYPE") continue;

    String name, rsName;
    XmlAttribute(Reader, "name", name);
    // An rs:name alias is recorded as "rsName=name" for ProcessXMLData, and rsName becomes the
    // definition's name.
    if (XmlAttribute(Reader, "rs:name", rsName)) {
      NameMap.Add(rsName + "=" + name);
      name = rsName;
    }
    bool found = false;
    while (Reader.Read())
      if (Reader.NodeType() == ntElement && UpperCase(Reader.Name()) == "S:DATATYPE") {
        found = true;
        break;
      }
    if (!found) InvalidXml(this);

    const bool fixed = XmlBool(Reader, "rs:fixedlength", false, this);
    // Nulls are allowed unless rs:maybenull says otherwise.
    const bool required = !XmlBool(Reader, "rs:maybenull", true, this);
    const bool isLong = XmlBool(Reader, "rs:long", false, this);
    String text, type, dbType;
    int size = 0;
    const bool hasMaxLength = XmlAttribute(Reader, "dt:maxlength", text);
    if (hasMaxLength) {
      Extended v;
      // Parsed with invariant settings and rounded, then kept within 0 to 0x7FFFFFFF: "12.6" gives
      // 13 and "-3" gives 0.
      if (!TryStrToFloat(Trim(text), v, TFormatSettings::Invariant()) || std::isnan(v)) InvalidXml(this);
      v = std::round(v);
      size = v <= 0 ? 0 : (v >= 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(v));
    }
    const Integer precision = XmlInt(Reader, "rs:precision", this);
    const Integer scale = XmlInt(Reader, "rs:scale", this);
    const bool hasType = XmlAttribute(Reader, "dt:type", type);
    const bool hasDbType = XmlAttribute(Reader, "rs:dbtype", dbType);
    // At least one of dt:type and rs:dbtype is needed to choose a type.
    if (!hasType && !hasDbType) InvalidXml(this);
    type = LowerCase(type);
    dbType = LowerCase(dbType);
    // dt:type="string" with neither maxlength nor dbtype therefore maps to dtVariant.
    if (!hasMaxLength && !hasDbType) dbType = "variant";

    TFieldType fieldType = GetFieldType(FieldTypeFromXML(type, dbType, isLong));
    // Long types and those outside SizeIsKept take no size.
    if (!SizeIsKept(fieldType) || isLong) size = 0;
    // Only bytes marked fixedlength stay ftBytes.
    if (fieldType == ftBytes && !fixed) fieldType = ftVarBytes;

    TFieldDef* def = Defs.Add(name, fieldType, size, required);
    if (TakesPrecision(fieldType)) def->SetPrecision(precision);
    if (fieldType == ftBCD || fieldType == ftFMTBcd) {
      def->SetPrecision(precision);
      // BCD types keep their scale in the size, as in the binary format.
      def->SetSize(scale);
    }
    if (fixed) def->SetAttributes(def->Attributes() | faFixed);
    // A size or precision no slot can hold is a damaged document.
    vtlayout::TFieldLayout layout;
    // Checked after all adjustments, so what was added must also fit the 2-byte slots of the
    // binary format.
    if (!vtlayout::Describe(def->DataType(), def->Size(), def->Precision(), layout) || layout.Length > 0xFFFF ||
        layout.Scale > 0xFFFF || def->Size() > 0xFFFF)
      InvalidXml(this);
  }
}

void TVirtualTable::SetXMLValueToField(TField* Field, const String& Value) {
  // The store's type is taken from the field's descriptor when it has one, otherwise mapped from
  // the field's type.
  TFieldDesc* fd = Field->FieldNo() > 0 ? GetFieldDesc(Field->FieldNo()) : nullptr;
  const Word dt = fd ? fd->DataType() : GetFieldTypeMapClass()->GetDataType(Field->DataType(), 0);
  // Made once: a copy per value would cost its strings.
  static const TFormatSettings invariant = TFormatSettings::Invariant();
  String scratch;
  switch (dt) {
    case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16: case dtUInt32:
    case dtUInt64:
      // Integers are left to the field's own string conversion.
      Field->SetAsString(Value);
      break;
    case dtSingle:
    case dtFloat:
    case dtExtended: {
      Extended v;
      // The invariant settings make '.' the decimal separator whatever the locale.
      if (!TryStrToFloat(Trimmed(Value, scratch), v, invariant)) InvalidXml(this);
      Field->SetAsFloat(v);
      break;
    }
    case dtCurrency:
    case dtBCD: {
      Currency v;
      if (!TryStrToCurr(Trimmed(Value, scratch), v, invariant)) InvalidXml(this);
      Field->SetAsCurrency(v);
      break;
    }
    case dtFMTBCD: {
      TBcd v;
      if (!TryStrToBcd(Trimmed(Value, scratch), v, invariant)) InvalidXml(this);
      if (fd && fd->Length() > 0) {
        const Word scale = fd->Scale();
        // Length 40 with scale 2 gives 38 digits before the point, so precision becomes 36; Length
        // 20 with scale 4 keeps 20.
        const Word precision = fd->Length() - scale >= 35 ? Word(scale + 34) : fd->Length();
        TBcd normal;
        // A value that does not fit the precision and scale is an invalid document.
        if (!NormalizeBcd(v, normal, precision, scale)) InvalidXml(this);
        v = normal;
      }
      Field->SetAsBCD(v);
      break;
    }
    case dtDate:
    case dtDateTime:
    case dtSQLTimeStamp: Field->SetAsDateTime(DecodeXMLDateTime(Value, this)); break;
    case dtTime: Field->SetAsDateTime(DecodeXMLTime(Value, this)); break;
    case dtBoolean: {
      bool v;
      if (!TryStrToBool(Trimmed(Value, scratch), v)) InvalidXml(this);
      Field->SetAsBoolean(v);
      break;
    }
    case dtBytes:
    case dtVarBytes:
    case dtBlob: Field->SetAsBytes(HexToBytes(Value, this)); break;
    default:
      // XML text is UTF-8: wide fields convert it, other fields take it as it is.
      if (Field->DataType() == ftWideString || Field->DataType() == ftWideMemo) Field->SetAsWideString(UTF8ToWide(Value));
      else Field->SetAsString(Value);
      break;
  }
}

// Each z:row element becomes one appended record whose attributes name fields directly or through
// the aliases in NameMap.
void TVirtualTable::ProcessXMLData(XmlTextReader& Reader, const TStringList& NameMap) {
  // Maps each attribute name to its field, case-sensitively, so each name is looked up only once
  // per load.
  TStringListQ cache;
  cache.SetSorted(true);
  cache.SetCaseSensitive(true);
  while (Reader.Read()) {
    if (Reader.NodeType() != ntElement || !SameText(Reader.Name(), "z:row")) continue;
    Append();
    try {
      for (int i = 0; i < Reader.AttributeCount(); ++i) {
        const String& attr = Reader.AttributeName(i);
        TField* field = nullptr;
        int index;
        if (cache.Find(attr, index)) {
          field = static_cast<TField*>(cache.Objects(index));
        } else {
          field = FindField(attr);
          // An alias "c" + n stands for the stored name in front of "=".
          for (int m = 0; !field && m < NameMap.Count(); ++m) {
            const String& entry = NameMap.Ref(m);
            // Entries are "stored=alias", so the alias is the part after the last '='.
            const auto eq = entry.rfind('=');
            if (eq != String::npos && entry.compare(eq + 1, String::npos, attr) == 0)
              field = FindField(entry.substr(0, eq));
          }
          // An attribute matching neither a field nor an alias makes the document invalid.
          if (!field) InvalidXml(this);
          cache.AddObject(attr, field);
        }
        SetXMLValueToField(field, Reader.Items(i));
      }
      Post();
    } catch (...) {
      // The half-filled row is cancelled before the error is passed on.
      if (State() == dsInsert) Cancel();
      throw;
    }
  }
}

}  // namespace varnoth
