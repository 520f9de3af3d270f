// The in-memory table's files: the binary format byte for byte, round trips of
// every field type, older versions, lying and truncated files, format
// detection, and loading the rowset XML that datasets write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "core/VirtualTable.h"
#include "tests/core/TestDataFiles.h"
#include "platform/Bcd.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/Fields.h"
#include "platform/SqlTimeStamp.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

namespace varnoth {
namespace {

using test::DataDir;
using test::ReadDataFile;

// The whole stream is copied, from the start to Size, whatever the current position.
std::vector<Byte> Bytes(TMemoryStream& s) { return std::vector<Byte>(s.Memory(), s.Memory() + s.Size()); }

// Little-endian bytes of a hand-built file.
struct FileBuilder {
  // The bytes written so far, in file order.
  std::vector<Byte> b;
  // Writes the low byte first, so U16(3) gives 03 00.
  FileBuilder& U16(unsigned v) {
    b.push_back(Byte(v));
    b.push_back(Byte(v >> 8));
    return *this;
  }
  // A long long parameter allows negative lengths and large counts; the low four bytes are written
  // in two's complement, so -5 gives FB FF FF FF.
  FileBuilder& I32(long long v) {
    for (int i = 0; i < 4; ++i) b.push_back(Byte(static_cast<unsigned long long>(v) >> (8 * i)));
    return *this;
  }
  // Each int is cut to its low byte.
  FileBuilder& Raw(std::initializer_list<int> bytes) {
    for (int x : bytes) b.push_back(Byte(x));
    return *this;
  }
  // Writes only the characters, with no length and no terminator.
  FileBuilder& Str(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // A 2-byte length followed by the characters, so "ID" becomes 02 00 49 44.
  FileBuilder& Name(const std::string& s) { return U16(unsigned(s.size())).Str(s); }
  // One version-3 definition.
  FileBuilder& Def(const std::string& name, TFieldType type, unsigned size = 0, int precision = 0) {
    // Name, 2-byte type ordinal, 2-byte size and 4-byte precision, which is 10 bytes plus the
    // name's length.
    return Name(name).U16(type).U16(size).I32(precision);
  }
};

void LoadBytes(TVirtualTable& vt, const std::vector<Byte>& bytes, bool loadFields = true) {
  TMemoryStream s;
  // Nothing is written for an empty vector, so the load sees a zero-length stream.
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), Integer(bytes.size()));
  // Writing leaves the position at the end, so it is moved back to 0 before loading.
  s.SetPosition(0);
  // With loadFields false the table keeps its own fields and takes the stored columns by name.
  vt.LoadFromStream(s, loadFields);
}

void LoadText(TVirtualTable& vt, const String& text) {
  // Text goes through the same LoadFromStream as binary data; the rowset tests load XML this way.
  TStringStream s(text);
  vt.LoadFromStream(s);
}

String Hex(const TBytes& b) {
  static const char* digits = "0123456789ABCDEF";
  // Two uppercase digits per byte, so {0x0A, 0x0B} gives "0A0B".
  String out;
  for (Byte x : b) {
    out += digits[x >> 4];
    out += digits[x & 15];
  }
  return out;
}

// A field's value as comparable text: NULL, blob bytes or the field's text.
String Fingerprint(TField* f) {
  // The marker keeps NULL apart from empty text, which prints as nothing.
  if (f->IsNull()) return "<null>";
  switch (f->DataType()) {
    case ftBlob:
    case ftBytes:
    // Binary values print as hex so zero bytes and high bytes are visible.
    case ftVarBytes: return "0x" + Hex(f->AsBytes());
    case ftWideString:
    // Wide text is turned into UTF-8 so characters beyond the 8-bit code page still compare.
    case ftWideMemo: return WideToUTF8(f->AsWideString());
    // The variant type number comes first, so the same text under another subtype still differs,
    // as "3:42" against "258:42".
    case ftVariant: return IntToStr(f->AsVariant().VType()) + ":" + f->AsString();
    default: return f->AsString();
  }
}

// Opens a closed table only for the walk and closes it again, so the table's active state is
// unchanged afterwards.
std::vector<String> Snapshot(TVirtualTable& vt) {
  std::vector<String> out;
  const bool wasActive = vt.Active();
  if (!wasActive) vt.Open();
  for (vt.First(); !vt.Eof(); vt.Next()) {
    String row;
    // Each row becomes one string of "name=value; " pairs in field order.
    for (TField* f : vt.Fields()) row += f->FieldName() + "=" + Fingerprint(f) + "; ";
    out.push_back(row);
  }
  if (!wasActive) vt.Close();
  return out;
}

// ---- the binary format, byte for byte ---------------------------------------------------------

// The application's table: five string definitions, no fields, no rows.
TEST(VirtualTableFiles, ApplicationFormDataIsThe103GoldenBytes) {
  TVirtualTable vt(nullptr);
  vt.AddField("User", ftString, 80);
  vt.AddField("Password", ftString, 80);
  vt.AddField("EntityId", ftString, 10);
  vt.AddField("EntityDatabase", ftString, 50);
  vt.AddField("CompanyId", ftString, 10);
  TMemoryStream s;
  // The table has definitions only, so the stream holds just the header, the definitions and two
  // zero counts.
  vt.WriteData(s);

  FileBuilder expected;
  expected.U16(3).U16(5);
  expected.Def("User", ftString, 80).Def("Password", ftString, 80).Def("EntityId", ftString, 10);
  expected.Def("EntityDatabase", ftString, 50).Def("CompanyId", ftString, 10);
  // No stored fields and a record count of 0.
  expected.U16(0).I32(0);
  // 4 header bytes, plus five definitions of 10 bytes each with names of 4+8+8+14+9 = 43, plus 6
  // trailing bytes, gives 4 + 93 + 6 = 103.
  ASSERT_EQ(expected.b.size(), 103u);
  EXPECT_EQ(Bytes(s), expected.b);
}

TEST(VirtualTableFiles, SaveWritesAtTheStreamPositionAndLoadReadsFromZero) {
  TVirtualTable vt(nullptr);
  vt.AddField("S", ftString, 4);
  TMemoryStream s;
  // The stream already holds two bytes, and its position is at their end.
  s.WriteBuffer("ab", 2);
  vt.SaveToStream(s);
  // 2 existing bytes, version, definition count, one 11-byte definition for "S", field count and
  // 4-byte record count, which is 23 bytes.
  EXPECT_EQ(s.Size(), 2 + 2 + 2 + (2 + 1 + 2 + 2 + 4) + 2 + 4);
  EXPECT_EQ(s.Memory()[2], 3) << "version 3 after the two bytes already there";
}

// NULL is Length 0; an empty string Length 1 and one zero byte (wide: 2 and
// one zero unit); both come back as they were.
TEST(VirtualTableFiles, NullAndEmptyStringsAreDistinct) {
  TVirtualTable vt(nullptr);
  vt.AddField("S", ftString, 10);
  vt.AddField("W", ftWideString, 10);
  vt.Open();
  // The first row is posted with no values set, so both of its fields are NULL.
  vt.Append();
  vt.Post();
  vt.Append();
  vt.FieldByName("S")->SetAsString("");
  vt.FieldByName("W")->SetAsWideString(u"");
  vt.Post();
  TMemoryStream s;
  vt.SaveToStream(s);

  FileBuilder expected;
  expected.U16(3).U16(2).Def("S", ftString, 10).Def("W", ftWideString, 10).U16(0).I32(2);
  // Each value is a 4-byte length followed by its bytes; the first row's two zero lengths are its
  // NULLs.
  expected.I32(0).I32(0);
  expected.I32(1).Raw({0}).I32(2).Raw({0, 0});
  EXPECT_EQ(Bytes(s), expected.b);

  TVirtualTable back(nullptr);
  s.SetPosition(0);
  back.LoadFromStream(s);
  back.Open();
  back.First();
  EXPECT_TRUE(back.FieldByName("S")->IsNull());
  EXPECT_TRUE(back.FieldByName("W")->IsNull());
  back.Next();
  EXPECT_FALSE(back.FieldByName("S")->IsNull());
  EXPECT_EQ(back.FieldByName("S")->AsString(), "");
  // The wide empty string also comes back as not NULL.
  EXPECT_FALSE(back.FieldByName("W")->IsNull());
}

// ---- round trips ------------------------------------------------------------------------------

struct TypeCase {
  const char* Name;
  TFieldType Type;
  int Size, Precision;
  // Size and precision go into the field definition, and Set stores the row's value.
  std::function<void(TField*)> Set;
};

std::vector<TypeCase> EveryType() {
  TBytes all;
  // Every byte value from 0 to 255, for the blob.
  for (int i = 0; i < 256; ++i) all.push_back(Byte(i));
  // "E" is an empty string, "DT" lies before 1899-12-30 so its time is subtracted, "S8" is a small
  // integer with precision 3 and "L32" a large integer with precision 10; the XML test expects
  // these last two to come back as short integer and long word.
  return {
      {"S", ftString, 20, 0, [](TField* f) { f->SetAsString("Grüße, ä"); }},
      {"E", ftString, 5, 0, [](TField* f) { f->SetAsString(""); }},
      {"W", ftWideString, 10, 0, [](TField* f) { f->SetAsWideString(u"Ωmega €𝄞"); }},
      {"SI", ftSmallint, 0, 0, [](TField* f) { f->SetAsInteger(-300); }},
      {"S8", ftSmallint, 0, 3, [](TField* f) { f->SetAsInteger(-100); }},
      {"I", ftInteger, 0, 0, [](TField* f) { f->SetAsInteger(-70000); }},
      {"WD", ftWord, 0, 0, [](TField* f) { f->SetAsInteger(65535); }},
      {"BO", ftBoolean, 0, 0, [](TField* f) { f->SetAsBoolean(true); }},
      {"F", ftFloat, 0, 0, [](TField* f) { f->SetAsFloat(1.0 / 3); }},
      {"CU", ftCurrency, 0, 0, [](TField* f) { f->SetAsFloat(12.34); }},
      {"BC", ftBCD, 4, 18, [](TField* f) { f->SetAsCurrency(Currency::FromRaw(12345678)); }},
      {"D", ftDate, 0, 0, [](TField* f) { f->SetAsDateTime(EncodeDate(2017, 3, 5)); }},
      {"T", ftTime, 0, 0, [](TField* f) { f->SetAsDateTime(EncodeTime(9, 7, 3, 250)); }},
      {"DT", ftDateTime, 0, 0,
       [](TField* f) { f->SetAsDateTime(EncodeDate(1850, 1, 2) - EncodeTime(13, 14, 15, 500)); }},
      {"BY", ftBytes, 4, 0, [](TField* f) { f->SetAsBytes(TBytes{0x00, 0xFF, 0x10, 0x80}); }},
      {"VB", ftVarBytes, 8, 0, [](TField* f) { f->SetAsBytes(TBytes{0x01, 0x00, 0xFE}); }},
      {"BL", ftBlob, 0, 0, [all](TField* f) { f->SetAsBytes(all); }},
      {"M", ftMemo, 0, 0, [](TField* f) { f->SetAsString("memo\r\nzwei Zeilen ü"); }},
      {"WM", ftWideMemo, 0, 0, [](TField* f) { f->SetAsWideString(u"wide € memo"); }},
      {"LI", ftLargeint, 0, 0, [](TField* f) { f->SetAsLargeInt(-9000000000LL); }},
      {"L32", ftLargeint, 0, 10, [](TField* f) { f->SetAsLargeInt(4294967295LL); }},
      {"V", ftVariant, 0, 0, [](TField* f) { f->SetAsVariant(Variant(42)); }},
      {"G", ftGuid, 38, 0, [](TField* f) { f->SetAsString("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"); }},
      {"TS", ftTimeStamp, 0, 0,
       [](TField* f) { f->SetAsSQLTimeStamp(TSQLTimeStamp{2001, 2, 3, 4, 5, 6, 7}); }},
      {"FB", ftFMTBcd, 6, 20, [](TField* f) { f->SetAsBCD(StrToBcd("-98765.4321")); }},
      {"LW", ftLongWord, 0, 0, [](TField* f) { f->SetAsLargeInt(4000000000LL); }},
      {"SH", ftShortint, 0, 0, [](TField* f) { f->SetAsInteger(-5); }},
      {"BT", ftByte, 0, 0, [](TField* f) { f->SetAsInteger(200); }},
      {"EX", ftExtended, 0, 0, [](TField* f) { f->SetAsFloat(0.1); }},
      {"SG", ftSingle, 0, 0, [](TField* f) { f->SetAsFloat(1.5); }},
      {"AI", ftAutoInc, 0, 0, [](TField* f) { f->SetAsInteger(5); }},
  };
}

// A table with one field of each type: a row of values and a row of NULLs.
void FillEveryType(TVirtualTable& vt) {
  // Precision is set on each definition after Add, because Add takes only name, type and size.
  for (const TypeCase& c : EveryType()) vt.FieldDefs().Add(c.Name, c.Type, c.Size)->SetPrecision(c.Precision);
  vt.DefChanged(nullptr);
  vt.Open();
  vt.Append();
  // EveryType builds a fresh list on each call, and the values are matched to fields by name.
  for (const TypeCase& c : EveryType()) c.Set(vt.FieldByName(c.Name));
  vt.Post();
  // The second row is posted empty, so every field in it is NULL.
  vt.Append();
  vt.Post();
}

class CodePageScope {
 public:
  explicit CodePageScope(int cp) { SetSystemAnsiCodePage(cp); }
  // The destructor puts 1252 back even when an ASSERT leaves the test body early.
  ~CodePageScope() { SetSystemAnsiCodePage(1252); }
};

TEST(VirtualTableFiles, BinaryRoundTripIsLosslessForEveryType) {
  // Both an 8-bit code page and 65001 (UTF-8) must carry the 8-bit text unchanged.
  for (int codePage : {1252, 65001}) {
    SCOPED_TRACE("code page " + IntToStr(codePage));
    CodePageScope scope(codePage);
    TVirtualTable vt(nullptr);
    FillEveryType(vt);
    const auto before = Snapshot(vt);
    ASSERT_EQ(before.size(), 2u);
    // Checks that the 8-bit text reads back correctly before saving, so a later mismatch comes
    // from the file.
    EXPECT_NE(before[0].find("S=Grüße, ä;"), String::npos) << before[0];

    TMemoryStream s;
    vt.SaveToStream(s);
    TVirtualTable back(nullptr);
    s.SetPosition(0);
    back.LoadFromStream(s);
    ASSERT_EQ(back.FieldDefs().Count(), vt.FieldDefs().Count());
    for (int i = 0; i < vt.FieldDefs().Count(); ++i) {
      EXPECT_EQ(back.FieldDefs()[i]->DataType(), vt.FieldDefs()[i]->DataType());
      // The file carries every precision, but BCD and FMT BCD definitions do not take theirs back.
      const TFieldType type = vt.FieldDefs()[i]->DataType();
      // BCD and FMT BCD definitions load with precision 0; every other definition must keep its
      // precision.
      const int precision = type == ftBCD || type == ftFMTBcd ? 0 : vt.FieldDefs()[i]->Precision();
      EXPECT_EQ(back.FieldDefs()[i]->Precision(), precision) << vt.FieldDefs()[i]->Name();
    }
    EXPECT_EQ(Snapshot(back), before);
  }
}

TEST(VirtualTableFiles, SaveToFileReplacesAndLoadFromFileReads) {
  namespace fs = std::filesystem;
  // The process id keeps concurrent runs from sharing a file.
  const fs::path path = fs::temp_directory_path() / ("vt_files_test_" + std::to_string(::getpid()) + ".vtd");
  {
    std::ofstream old(path, std::ios::binary);
    old << std::string(5000, 'x');  // a longer file that saving must replace
  }
  TVirtualTable vt(nullptr);
  FillEveryType(vt);
  vt.SaveToFile(path.string());
  TMemoryStream inMemory;
  vt.SaveToStream(inMemory);
  // Equal sizes mean nothing of the 5000-byte file may remain behind the saved bytes.
  EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(inMemory.Size()));
  TVirtualTable back(nullptr);
  back.LoadFromFile(path.string());
  EXPECT_EQ(Snapshot(back), Snapshot(vt));
  fs::remove(path);
}

// Each variant subtype the format knows comes back with its value; the long
// word as a 64-bit integer.
TEST(VirtualTableFiles, VariantSubtypesRoundTrip) {
  struct Case {
    Variant Value;
    TVarType LoadedType;
    String Text;
  };
  // The unsigned 32-bit value returns as varInt64, the 8-bit AnsiString as varString, and the
  // String as varUString.
  const Case cases[] = {
      {Variant(short(-2)), varSmallint, "-2"},
      {Variant(int(-70000)), varInteger, "-70000"},
      {Variant(2.5), varDouble, "2.5"},
      {Variant(Currency::FromRaw(123456)), varCurrency, "12.3456"},
      {Variant(WideString(u"Ωx")), varUString, "Ωx"},
      {Variant(true), varBoolean, "True"},
      {Variant(static_cast<signed char>(-1)), varShortInt, "-1"},
      {Variant(static_cast<unsigned char>(200)), varByte, "200"},
      {Variant(static_cast<unsigned short>(65535)), varWord, "65535"},
      {Variant(4294967295u), varInt64, "4294967295"},
      {Variant(-9000000000LL), varInt64, "-9000000000"},
      {Variant(AnsiString("abc")), varString, "abc"},
      {Variant(String("ü€")), varUString, "ü€"},
  };
  TVirtualTable vt(nullptr);
  vt.AddField("V", ftVariant);
  vt.Open();
  // One row per case, so the rows read back in the same order as the table.
  for (const Case& c : cases) {
    vt.Append();
    vt.FieldByName("V")->SetAsVariant(c.Value);
    vt.Post();
  }
  TMemoryStream s;
  vt.SaveToStream(s);
  TVirtualTable back(nullptr);
  s.SetPosition(0);
  back.LoadFromStream(s);
  back.Open();
  back.First();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const Variant v = back.FieldByName("V")->AsVariant();
    EXPECT_EQ(v.VType(), c.LoadedType);
    EXPECT_EQ(VarToStr(v), c.Text);
    back.Next();
  }

  vt.Append();
  // A date variant is added after the round trip; the binary form has no subtype for it.
  vt.FieldByName("V")->SetAsVariant(Variant::FromDate(1.0));
  vt.Post();
  TMemoryStream t;
  try {
    vt.SaveToStream(t);
    FAIL() << "a date variant has no binary form";
  } catch (const Exception& e) {
    // The message reports the subtype number that has no binary form.
    EXPECT_STREQ(e.what(), "Variant subtype is not supported: 7");
  }
  // The failed save leaves the table open, with its rows.
  EXPECT_TRUE(vt.Active()) << "the table is left as it was";
}

// Hand-built files of versions 0 (2-byte lengths, no field list), 1 (with a
// field list) and 2 (4-byte lengths) hold the same two rows.
TEST(VirtualTableFiles, OlderVersionsLoad) {
  for (const char* file : {"vt_v0.vtd", "vt_v1.vtd", "vt_v2.vtd"}) {
    SCOPED_TRACE(file);
    const String bytes = ReadDataFile(file);
    TVirtualTable vt(nullptr);
    LoadBytes(vt, std::vector<Byte>(bytes.begin(), bytes.end()));
    // Each version must yield the same two rows, the second with a NULL name.
    EXPECT_EQ(Snapshot(vt), (std::vector<String>{"ID=1; NAME=one; ", "ID=2; NAME=<null>; "}));
    EXPECT_EQ(vt.FieldDefs()[1]->Size(), 10);
  }
}

TEST(VirtualTableFiles, PersistentFieldsAreStoredAndRecreated) {
  TVirtualTable vt(nullptr);
  vt.AddField("ID", ftInteger);
  vt.AddField("NAME", ftWideString, 7);
  // Each definition gets a field marked persistent; the loaded table below recreates these fields
  // from the file.
  for (int i = 0; i < vt.FieldDefs().Count(); ++i) vt.FieldDefs()[i]->CreateField(nullptr)->SetLifeCycle(lcPersistent);
  TMemoryStream s;
  vt.SaveToStream(s);
  TVirtualTable back(nullptr);
  s.SetPosition(0);
  back.LoadFromStream(s);
  ASSERT_EQ(back.Fields().Count(), 2);
  EXPECT_EQ(back.Fields()[1]->FieldName(), "NAME");
  EXPECT_EQ(back.Fields()[1]->DataType(), ftWideString);
  // The wide string keeps its character size of 7, not 14.
  EXPECT_EQ(back.Fields()[1]->Size(), 7) << "the stored size, not twice it";
  EXPECT_EQ(back.Fields()[1]->LifeCycle(), lcPersistent);
}

TEST(VirtualTableFiles, ProgressRunsFromZeroToHundred) {
  TVirtualTable vt(nullptr);
  vt.AddField("ID", ftInteger);
  vt.Open();
  for (int i = 0; i < 4; ++i) {
    vt.Append();
    vt.FieldByName("ID")->SetAsInteger(i);
    vt.Post();
  }
  std::vector<int> seen;
  vt.OnProgress = [&](TObject*, int p) { seen.push_back(p); };
  TMemoryStream s;
  vt.SaveToStream(s);
  // Saving reports 0 and then once after each of the 4 rows: 25, 50, 75, 100.
  EXPECT_EQ(seen, (std::vector<int>{0, 25, 50, 75, 100}));
  seen.clear();
  s.SetPosition(0);
  vt.LoadFromStream(s);
  // Loading reports 0 and then once before each row: 0, 25, 50 and 75 for rows 0 to 3.
  EXPECT_EQ(seen, (std::vector<int>{0, 0, 25, 50, 75}));
}

// ---- lying, truncated and damaged files ----------------------------------------------------

// ID integer, NAME string 10, W wide string 4; rows (1, "one", "x") and (2, NULL, NULL).
FileBuilder GoodFile(long long recordCount = 2) {
  FileBuilder f;
  // recordCount goes into the header unchecked, so a caller can claim more rows than the file
  // holds.
  f.U16(3).U16(3).Def("ID", ftInteger).Def("NAME", ftString, 10).Def("W", ftWideString, 4).U16(0).I32(recordCount);
  // Row 1: ID as 4 bytes, NAME as 3 bytes "one", and W as 2 bytes, one UTF-16 unit "x".
  f.I32(4).I32(1).I32(3).Str("one").I32(2).Raw({'x', 0});
  // Row 2: ID 2, then two zero lengths, which are NULL.
  f.I32(4).I32(2).I32(0).I32(0);
  return f;
}

TEST(VirtualTableFiles, EveryTruncationFailsCleanly) {
  const auto good = GoodFile().b;
  {
    TVirtualTable vt(nullptr);
    // The untruncated file loads first, so every failure below comes from cutting it short.
    LoadBytes(vt, good);
    EXPECT_EQ(Snapshot(vt).size(), 2u);
  }
  // Every prefix from 0 bytes up to one byte short must throw, the empty stream included.
  for (std::size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    TVirtualTable vt(nullptr);
    EXPECT_ANY_THROW(LoadBytes(vt, std::vector<Byte>(good.begin(), good.begin() + n)));
  }
}

TEST(VirtualTableFiles, DamagedFilesGiveClearErrors) {
  struct Case {
    const char* What;
    std::vector<Byte> Bytes;
    const char* Message;  // nullptr: only the class matters
  };
  // A version-3 file with the given definitions, no stored fields and one record, followed by the
  // row bytes.
  auto withRow = [](std::function<void(FileBuilder&)> row, std::function<void(FileBuilder&)> defs) {
    FileBuilder f;
    f.U16(3);
    defs(f);
    f.U16(0).I32(1);
    row(f);
    return f.b;
  };
  // A variant value is its length and bytes followed by a 2-byte subtype, so subtype 3 with only 3
  // bytes is the wrong size. An 8-bit slot is 2 bytes wide, and the 4-byte file is too short for
  // format detection.
  const Case cases[] = {
      {"version above 3", [] { auto b = GoodFile().b; b[0] = 4; return b; }(), "Unsupported table file version 4"},
      {"rows without definitions", FileBuilder().U16(3).U16(0).U16(0).I32(1).I32(0).b, "Stream read error"},
      {"more rows than bytes", GoodFile(0x7FFFFFFF).b, "Stream read error"},
      {"name longer than the file", FileBuilder().U16(3).U16(1).U16(60000).Str("ab").b, "Stream read error"},
      {"unknown field type", FileBuilder().U16(3).U16(1).Def("X", ftADT).U16(0).I32(0).b,
       SVTFieldTypeNotSupported},
      {"type ordinal beyond the table", FileBuilder().U16(3).U16(1).Def("X", TFieldType(777)).U16(0).I32(0).b,
       SVTFieldTypeNotSupported},
      {"integer of 3 bytes", withRow([](FileBuilder& f) { f.I32(3).Raw({1, 2, 3}); },
                                     [](FileBuilder& f) { f.U16(1).Def("I", ftInteger); }),
       "Invalid data size"},
      {"odd UTF-16 length", withRow([](FileBuilder& f) { f.I32(3).Raw({'a', 0, 'b'}); },
                                    [](FileBuilder& f) { f.U16(1).Def("W", ftWideString, 4); }),
       "Invalid data size"},
      {"unknown variant subtype", withRow([](FileBuilder& f) { f.I32(8).I32(0).I32(0).U16(7); },
                                          [](FileBuilder& f) { f.U16(1).Def("V", ftVariant); }),
       "Variant subtype is not supported: 7"},
      {"variant data of the wrong size", withRow([](FileBuilder& f) { f.I32(3).Raw({1, 2, 3}).U16(3); },
                                                 [](FileBuilder& f) { f.U16(1).Def("V", ftVariant); }),
       "Invalid data size"},
      {"8-bit slot of 3 bytes", withRow([](FileBuilder& f) { f.I32(3).Raw({1, 0, 0}); },
                                        [](FileBuilder& f) { f.U16(1).Def("S", ftSmallint, 0, 3); }),
       "Invalid data size"},
      {"negative length", withRow([](FileBuilder& f) { f.I32(-5); },
                                  [](FileBuilder& f) { f.U16(1).Def("I", ftInteger); }),
       "Stream read error"},
      {"shorter than 5 bytes", FileBuilder().U16(3).U16(0).b, "Stream read error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TVirtualTable vt(nullptr);
    try {
      LoadBytes(vt, c.Bytes);
      // ADD_FAILURE lets the loop go on to the next case.
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      if (c.Message) {
        EXPECT_STREQ(e.what(), c.Message);
      }
    }
  }
}

// The row whose value fails is dropped; the rows before it stay.
TEST(VirtualTableFiles, AFailedLoadKeepsTheRowsBeforeIt) {
  FileBuilder f;
  f.U16(3).U16(2).Def("ID", ftInteger).Def("NAME", ftString, 10).U16(0).I32(3);
  f.I32(4).I32(1).I32(1).Str("a");
  f.I32(4).I32(2).I32(1).Str("b");
  // The third row's name claims 2 bytes, "c" and a zero.
  f.I32(4).I32(3).I32(2).Raw({'c', 0});  // the last value runs past the end
  TVirtualTable vt(nullptr);
  // Dropping the last byte leaves the third row's name one byte short.
  f.b.pop_back();
  EXPECT_THROW(LoadBytes(vt, f.b), EReadError);
  // The first two rows stay in the table after the exception.
  EXPECT_EQ(Snapshot(vt), (std::vector<String>{"ID=1; NAME=a; ", "ID=2; NAME=b; "}));
}

// A GUID shorter than its slot is taken as text, never copied slot-wide.
TEST(VirtualTableFiles, ShortGuidValueLoadsAsText) {
  FileBuilder f;
  // A 38-character slot with a value of only 3 bytes.
  f.U16(3).U16(1).Def("G", ftGuid, 38).U16(0).I32(1).I32(3).Str("abc");
  TVirtualTable vt(nullptr);
  LoadBytes(vt, f.b);
  EXPECT_EQ(Snapshot(vt), (std::vector<String>{"G=abc; "}));
}

const char* const kGuid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";

// A GUID value is the descriptor's whole slot: Length 39 for a 38-character
// GUID, the text and its terminating zero; an empty one is 39 zero bytes.
TEST(VirtualTableFiles, GuidValuesAreWrittenSlotWide) {
  TVirtualTable vt(nullptr);
  vt.AddField("G", ftGuid, 38);
  vt.Open();
  // Three rows: a full GUID, an empty string, and one left unset, which is NULL.
  for (const char* value : {kGuid, "", static_cast<const char*>(nullptr)}) {
    vt.Append();
    if (value) vt.FieldByName("G")->SetAsString(value);
    vt.Post();
  }
  TMemoryStream s;
  vt.SaveToStream(s);

  FileBuilder expected;
  expected.U16(3).U16(1).Def("G", ftGuid, 38).U16(0).I32(3);
  // 38 characters plus the zero make Length 39.
  expected.I32(39).Str(kGuid).Raw({0});
  expected.I32(39).Str(std::string(39, '\0'));
  // The NULL row has Length 0 and no bytes.
  expected.I32(0);
  EXPECT_EQ(Bytes(s), expected.b);

  TVirtualTable back(nullptr);
  s.SetPosition(0);
  back.LoadFromStream(s);
  // The empty value comes back as empty text, not as NULL.
  EXPECT_EQ(Snapshot(back), (std::vector<String>{"G=" + String(kGuid) + "; ", "G=; ", "G=<null>; "}));
}

// Files of earlier builds hold the text without its zero (an empty GUID as
// Length 1); both forms load, with the file's definitions or into an
// existing field of another type, and anything behind the zero is dropped.
TEST(VirtualTableFiles, GuidValuesLoadInBothForms) {
  struct Case {
    const char* What;
    std::function<void(FileBuilder&)> Value;
    String Text;
  };
  const Case cases[] = {
      {"text alone", [](FileBuilder& f) { f.I32(38).Str(kGuid); }, kGuid},
      {"slot with its zero", [](FileBuilder& f) { f.I32(39).Str(kGuid).Raw({0}); }, kGuid},
      {"empty, one zero byte", [](FileBuilder& f) { f.I32(1).Raw({0}); }, ""},
      {"empty, a zero slot", [](FileBuilder& f) { f.I32(39).Str(std::string(39, '\0')); }, ""},
      {"bytes behind the zero", [](FileBuilder& f) { f.I32(39).Str("{ab}").Raw({0}).Str(std::string(34, 'x')); },
       "{ab}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    FileBuilder f;
    f.U16(3).U16(1).Def("G", ftGuid, 38).U16(0).I32(1);
    c.Value(f);
    TVirtualTable vt(nullptr);
    LoadBytes(vt, f.b);
    EXPECT_EQ(Snapshot(vt), (std::vector<String>{"G=" + c.Text + "; "}));
    // Saved again in the slot-wide form, whatever form it came in.
    TMemoryStream s;
    vt.SaveToStream(s);
    const auto saved = Bytes(s);
    ASSERT_GE(saved.size(), 39u);
    // The GUID is the last value in the file, so its last 39 bytes are its slot: the text padded
    // with zeros, for example "{ab}" and 35 zeros, with the "x" bytes gone.
    EXPECT_EQ(std::string(saved.end() - 39, saved.end()), c.Text + std::string(39 - c.Text.size(), '\0'));

    TVirtualTable asString(nullptr);
    asString.AddField("G", ftString, 50);
    // An existing 50-character string field takes the same text when the file's definitions are
    // not used.
    LoadBytes(asString, f.b, false);
    EXPECT_EQ(Snapshot(asString), (std::vector<String>{"G=" + c.Text + "; "}));
  }
}

// A definition of type 0 is a 20-character string whatever its stored size,
// with the file's definitions and as the key to an existing field alike.
TEST(VirtualTableFiles, UnknownTypeDefinitionLoadsAsTwentyCharacterString) {
  FileBuilder f;
  // The type-0 definition has size 7 and precision 5. Row 1 holds 25 characters and ID 1; row 2
  // holds a NULL and ID 2.
  f.U16(3).U16(2).Def("U", ftUnknown, 7, 5).Def("ID", ftInteger).U16(0).I32(2);
  f.I32(25).Str("abcdefghijklmnopqrstuvwxy").I32(4).I32(1);
  f.I32(0).I32(4).I32(2);

  TVirtualTable vt(nullptr);
  LoadBytes(vt, f.b);
  ASSERT_EQ(vt.FieldDefs().Count(), 2);
  EXPECT_EQ(vt.FieldDefs()[0]->DataType(), ftString);
  // The stored size of 7 is ignored in favour of 20.
  EXPECT_EQ(vt.FieldDefs()[0]->Size(), 20);
  // The 25-character value is cut to its first 20 characters.
  EXPECT_EQ(Snapshot(vt), (std::vector<String>{"U=abcdefghijklmnopqrst; ID=1; ", "U=<null>; ID=2; "}));
  TMemoryStream s;
  vt.SaveToStream(s);
  FileBuilder head;
  // The saved header names a plain string of size 20 with precision 0, so the stored 5 is not
  // written back.
  head.U16(3).U16(2).Def("U", ftString, 20).Def("ID", ftInteger);
  const auto saved = Bytes(s);
  ASSERT_GE(saved.size(), head.b.size());
  EXPECT_EQ(std::vector<Byte>(saved.begin(), saved.begin() + std::ptrdiff_t(head.b.size())), head.b);

  TVirtualTable own(nullptr);
  own.AddField("U", ftString, 30);
  own.AddField("ID", ftInteger);
  LoadBytes(own, f.b, false);
  // The table's own 30-character field keeps all 25 characters.
  EXPECT_EQ(Snapshot(own), (std::vector<String>{"U=abcdefghijklmnopqrstuvwxy; ID=1; ", "U=<null>; ID=2; "}));
}

// An 8-bit integer's value is the low byte of its 16-bit slot: signed for
// the signed type, unsigned for the unsigned one; the high byte, which other
// writers need not fill as this one does, is ignored. Saving again writes the
// slot widened.
TEST(VirtualTableFiles, EightBitSlotsReadTheLowByte) {
  struct Case {
    Byte Low, High;
    int Signed, Unsigned;
  };
  // Only the low byte counts: 0xF4 is 244 unsigned and 244 - 256 = -12 signed, and the high 0x01
  // is ignored.
  const Case cases[] = {
      {0xFF, 0x00, -1, 255}, {0x80, 0x00, -128, 128}, {0x7F, 0x00, 127, 127},
      {0x01, 0xFF, 1, 1},    {0xF4, 0x01, -12, 244},  {0x80, 0xFF, -128, 128},
  };
  FileBuilder f;
  // Six rows; every column in a row gets the same 2-byte slot.
  f.U16(3).U16(3).Def("S8", ftSmallint, 0, 3).Def("SH", ftShortint).Def("U8", ftByte).U16(0).I32(std::size(cases));
  for (const Case& c : cases)
    for (int column = 0; column < 3; ++column) f.I32(2).Raw({c.Low, c.High});

  TVirtualTable withDefs(nullptr);
  LoadBytes(withDefs, f.b);
  // Loaded without fields into integer fields: the stored 8-bit values are
  // converted by their own definitions.
  TVirtualTable asIntegers(nullptr);
  for (const char* name : {"S8", "SH", "U8"}) asIntegers.AddField(name, ftInteger);
  // The existing integer fields take the values converted by the file's 8-bit definitions.
  LoadBytes(asIntegers, f.b, false);

  for (TVirtualTable* vt : {&withDefs, &asIntegers}) {
    vt->Open();
    vt->First();
    for (const Case& c : cases) {
      SCOPED_TRACE(IntToStr(c.Low) + " " + IntToStr(c.High));
      EXPECT_EQ(vt->FieldByName("S8")->AsInteger(), c.Signed);
      EXPECT_EQ(vt->FieldByName("SH")->AsInteger(), c.Signed);
      EXPECT_EQ(vt->FieldByName("U8")->AsInteger(), c.Unsigned);
      vt->Next();
    }
  }

  TMemoryStream s;
  withDefs.SaveToStream(s);
  FileBuilder expected;
  expected.U16(3).U16(3).Def("S8", ftSmallint, 0, 3).Def("SH", ftShortint).Def("U8", ftByte).U16(0);
  expected.I32(std::size(cases));
  for (const Case& c : cases)
    expected.I32(2).U16(Word(c.Signed)).I32(2).U16(Word(c.Signed)).I32(2).U16(Word(c.Unsigned));
  EXPECT_EQ(Bytes(s), expected.b);
}

// Loading without fields matches stored values to existing fields by name;
// a stored column without a field is skipped, and a field of another type
// takes the value converted.
TEST(VirtualTableFiles, LoadingWithoutFieldsMatchesByName) {
  FileBuilder f;
  f.U16(3).U16(3).Def("GONE", ftVariant).Def("NAME", ftString, 10).Def("N", ftString, 5).U16(0).I32(1);
  // The GONE variant is length 4, value 9 and subtype; NAME is "hello" and N is "123".
  f.I32(4).I32(9).U16(varInteger).I32(5).Str("hello").I32(3).Str("123");
  TVirtualTable vt(nullptr);
  vt.AddField("N", ftInteger);
  vt.AddField("NAME", ftString, 3);
  LoadBytes(vt, f.b, false);
  EXPECT_EQ(vt.FieldDefs().Count(), 2);
  // GONE has no field and is skipped; "123" becomes the integer 123, "hello" is cut to the
  // 3-character field, and the table keeps its own field order.
  EXPECT_EQ(Snapshot(vt), (std::vector<String>{"N=123; NAME=hel; "}));
}

// ---- format detection ------------------------------------------------------------------------

TEST(VirtualTableFiles, DetectFileFormat) {
  struct Case {
    std::string Head;
    TVirtualTableFileFormat Format;
  };
  // XML is recognised case-insensitively from "<?xml" or "<xml" at the very start, optionally
  // after a UTF-8 byte order mark; "<?xm", "<xsl", a leading blank and a binary header are all
  // VTD.
  const Case cases[] = {
      {"<?xml version='1.0'?>", ffXML}, {"<xml xmlns:s=''>", ffXML}, {"<?XmL ", ffXML},
      {"\xEF\xBB\xBF<?xml v", ffXML},   {"\xEF\xBB\xBF<XML>", ffXML}, {"<xsl  ", ffVTD},
      {"<?xm", ffVTD},                  {"\x03\x00\x05\x00\x04", ffVTD}, {" <xml ", ffVTD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Head);
    // The four blanks give each head enough bytes for detection; the 4-byte "<xml" below has too
    // few and throws.
    TStringStream s(c.Head + "    ");
    EXPECT_EQ(DetectFileFormat(s), c.Format);
  }
  TStringStream tiny("<xml");
  EXPECT_THROW(DetectFileFormat(tiny), EReadError);
}

// ---- rowset XML --------------------------------------------------------------------------------

// The document every dataset writes, loaded with the type mapping of the
// format: BCD and decimal as currency, timestamps as date-times, non-fixed
// bytes as var-bytes, an aliased column back under its own name.
TEST(VirtualTableFiles, LoadsTheRowsetXmlOfADataset) {
  TVirtualTable vt(nullptr);
  LoadText(vt, ReadDataFile("rowset-mixed.xml"));
  struct Expect {
    const char* Name;
    TFieldType Type;
    int Size;
    const char* Value;
  };
  // BC comes back as currency and TS as a date-time, U8 as a large integer, and the variant as a
  // text variant ("258:42").
  const Expect fields[] = {
      {"ID", ftInteger, 0, "1"},
      {"Größe", ftWideString, 10, "Äpfel"},
      {"S", ftString, 20, "it's \"q\" & <x>"},
      {"EWS", ftWideString, 30, "ŁŻ"},
      {"M", ftMemo, 0, "memo text"},
      {"WM", ftWideMemo, 0, "wide memo €"},
      {"I1", ftShortint, 0, "-5"},
      {"I2", ftSmallint, 0, "-300"},
      {"I8", ftLargeint, 0, "-9000000000"},
      {"U1", ftByte, 0, "200"},
      {"U2", ftWord, 0, "60000"},
      {"U4", ftLongWord, 0, "4000000000"},
      {"U8", ftLargeint, 0, "9000000000000000000"},
      {"SG", ftSingle, 0, "1.5"},
      {"F", ftFloat, 0, "1.5"},
      {"CY", ftCurrency, 0, "12.34"},
      {"BC", ftCurrency, 0, "1234.5678"},
      {"FB", ftFMTBcd, 6, "-98765.4321"},
      {"D", ftDate, 0, "2017-03-05"},
      {"T", ftTime, 0, "09:07:03"},
      {"DT", ftDateTime, 0, "2017-03-05 09:07:03"},
      {"TS", ftDateTime, 0, "2001-02-03 04:05:06"},
      {"B", ftBoolean, 0, "True"},
      {"BY", ftBytes, 4, "0x00ABCDEF"},
      {"VB", ftVarBytes, 8, "0x0102FE"},
      {"BL", ftBlob, 0, "0x00FF10"},
      {"G", ftGuid, 38, "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
      {"V", ftVariant, 0, "258:42"},
  };
  vt.Open();
  ASSERT_EQ(vt.RecordCount(), 2);
  vt.First();
  for (const Expect& e : fields) {
    SCOPED_TRACE(e.Name);
    TFieldDef* def = vt.FieldDefs().Find(e.Name);
    EXPECT_EQ(def->DataType(), e.Type);
    // Size is checked only where the table gives one.
    if (e.Size) {
      EXPECT_EQ(def->Size(), e.Size);
    }
    EXPECT_EQ(Fingerprint(vt.FieldByName(e.Name)), e.Value);
  }
  EXPECT_TRUE(vt.FieldDefs().Find("ID")->Required());
  EXPECT_TRUE(vt.FieldDefs().Find("BY")->Attributes() & faFixed);
  vt.Next();
  EXPECT_EQ(vt.FieldByName("ID")->AsInteger(), 2);
  // In the second row, S has no value and is NULL.
  EXPECT_TRUE(vt.FieldByName("S")->IsNull());
}

String SmallDocument(const String& rows) {
  // The second column is the XML attribute c1, whose rs:name "1st name" becomes the field's name;
  // rows are placed inside rs:data.
  return "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
         "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>\r\n"
         "  <s:Schema id='RowsetSchema'>\r\n"
         "    <s:ElementType name='row' content='eltOnly' rs:updatable='true'>\r\n"
         "      <s:AttributeType name='ID' rs:number='1'>\r\n"
         "        <s:datatype dt:type='int' dt:maxLength='4' />\r\n"
         "      </s:AttributeType>\r\n"
         "      <s:AttributeType name='c1' rs:name='1st name' rs:number='2'>\r\n"
         "        <s:datatype dt:type='string' dt:maxLength='8' rs:dbtype='str' />\r\n"
         "      </s:AttributeType>\r\n"
         "      <s:AttributeType name='D' rs:number='3'>\r\n"
         "        <s:datatype dt:type='date' dt:maxLength='8' />\r\n"
         "      </s:AttributeType>\r\n"
         "      <s:AttributeType name='BY' rs:number='4'>\r\n"
         "        <s:datatype dt:type='bin.hex' dt:maxLength='4' />\r\n"
         "      </s:AttributeType>\r\n"
         "      <s:extends type='rs:rowbase' />\r\n"
         "    </s:ElementType>\r\n"
         "  </s:Schema>\r\n"
         "  <rs:data>\r\n" +
         rows + "  </rs:data>\r\n</xml>\r\n";
}

// A table saved as rowset XML and loaded back: values survive as the text
// mapping allows; only the types the format folds change.
TEST(VirtualTableFiles, XmlRoundTripChangesOnlyWhatTheMappingImplies) {
  TVirtualTable vt(nullptr);
  FillEveryType(vt);
  auto expected = Snapshot(vt);
  TStringStream xml;
  vt.SaveToXML(xml);
  TVirtualTable back(nullptr);
  xml.SetPosition(0);
  back.LoadFromStream(xml);
  // Variants come back as text.
  for (String& row : expected) {
    const auto at = row.find("V=3:42;");
    if (at != String::npos) row.replace(at, 7, "V=258:42;");
  }
  EXPECT_EQ(Snapshot(back), expected);
  struct Folded {
    const char* Name;
    TFieldType Type;
  };
  // BY loses its fixed length and S8, L32 and AI take the XML integer types, while W, CU and FB
  // keep their types.
  for (const Folded& f : {Folded{"BC", ftCurrency}, Folded{"TS", ftDateTime}, Folded{"BY", ftVarBytes},
                          Folded{"S8", ftShortint}, Folded{"L32", ftLongWord}, Folded{"AI", ftInteger},
                          Folded{"CU", ftCurrency}, Folded{"FB", ftFMTBcd}, Folded{"W", ftWideString}})
    EXPECT_EQ(back.FieldDefs().Find(f.Name)->DataType(), f.Type) << f.Name;
}

TEST(VirtualTableFiles, XmlWithByteOrderMarkAndDeclarationLoads) {
  const String doc = "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>\r\n" +
                     SmallDocument("    <z:row ID='7' c1='Zoë' D='2017-03-05' BY='0A0B' />\r\n");
  TVirtualTable vt(nullptr);
  LoadText(vt, doc);
  // The c1 attribute loads under "1st name", and the hex "0A0B" becomes the bytes 0x0A 0x0B.
  EXPECT_EQ(Snapshot(vt), (std::vector<String>{"ID=7; 1st name=Zoë; D=2017-03-05; BY=0x0A0B; "}));
}

TEST(VirtualTableFiles, BadXmlValuesGiveInvalidDocument) {
  const char* rows[] = {
      "    <z:row ID='1' NOPE='x' />\r\n",        // attribute without a field
      "    <z:row ID='1' BY='0G' />\r\n",          // bad hex
      "    <z:row ID='1' BY='ABC' />\r\n",         // half a byte
      "    <z:row ID='1' D='2017-02-30' />\r\n",  // impossible date
      "    <z:row ID='1' D='2017-0a-05' />\r\n",  // not a digit
      "    <z:row ID='1' D='2017' />\r\n",        // too short
  };
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    TVirtualTable vt(nullptr);
    try {
      // A valid row with ID 0 comes before each bad row.
      LoadText(vt, SmallDocument("    <z:row ID='0' />\r\n" + String(row)));
      ADD_FAILURE() << "loaded";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Invalid XML document");
    }
    // The row before the bad one stays; the bad one is cancelled.
    EXPECT_EQ(Snapshot(vt).size(), 1u);
  }
}

TEST(VirtualTableFiles, XmlSchemaErrors) {
  // A datatype without dt:type, a document cut short with no datatype element, an unknown dt:type
  // of "i16", and a string with a maxLength of 2147483647. Only the unknown type gives its own
  // message; the others are "Invalid XML document".
  const String noType = "<xml><s:Schema><s:AttributeType name='A'><s:datatype dt:maxLength='4' />"
                        "</s:AttributeType></s:Schema><rs:data></rs:data></xml>";
  const String noDataType = "<xml><s:Schema><s:AttributeType name='A'></s:AttributeType>";
  const String unknownType = "<xml><s:Schema><s:AttributeType name='A'><s:datatype dt:type='i16' dt:maxLength='4' />"
                             "</s:AttributeType></s:Schema><rs:data></rs:data></xml>";
  const String hugeString = "<xml><s:Schema><s:AttributeType name='A'><s:datatype dt:type='string' "
                            "dt:maxLength='2147483647' rs:dbtype='str' /></s:AttributeType></s:Schema></xml>";
  for (const auto& [doc, message] : {std::pair{noType, "Invalid XML document"},
                                     std::pair{hugeString, "Invalid XML document"},
                                     std::pair{noDataType, "Invalid XML document"},
                                     std::pair{unknownType, "Data type is not supported"}}) {
    SCOPED_TRACE(doc);
    TVirtualTable vt(nullptr);
    try {
      LoadText(vt, doc);
      ADD_FAILURE() << "loaded";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(VirtualTableFiles, FieldTypeFromXmlTakesTheFirstMatch) {
  struct Case {
    const char* Type;
    const char* DbType;
    bool Long;
    Word DataType;
  };
  // Rules are tried in order and the first match wins. dbtype "variant" beats "string", a long
  // string is a wide memo unless dbtype is "string", "i8" with "currency" is currency, "decimal"
  // is currency, "numeric" is FMT BCD, and "ui8" is a 64-bit integer.
  const Case cases[] = {
      {"i8", "", false, dtInt64},          {"bin.hex", "", true, dtBlob},       {"bin.hex", "", false, dtBytes},
      {"string", "variant", false, dtVariant}, {"string", "", true, dtWideMemo}, {"string", "str", false, dtString},
      {"string", "string", true, dtMemo},  {"i8", "currency", false, dtCurrency}, {"number", "decimal", false, dtCurrency},
      {"datetime", "timestamp", false, dtDateTime}, {"number", "numeric", false, dtFMTBCD}, {"ui8", "", false, dtInt64},
  };
  for (const Case& c : cases) EXPECT_EQ(FieldTypeFromXML(c.Type, c.DbType, c.Long), c.DataType) << c.Type << "/" << c.DbType;
  // "i4" and a bare "number" match no rule and raise EDatabaseError.
  EXPECT_THROW(FieldTypeFromXML("i4", "", false), EDatabaseError);
  EXPECT_THROW(FieldTypeFromXML("number", "", false), EDatabaseError);
}

}  // namespace
}  // namespace varnoth
