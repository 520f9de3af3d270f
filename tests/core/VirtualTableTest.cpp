// The in-memory table as a dataset: default options, the store's descriptors
// made from field definitions, rows kept or lost on close, definition changes
// that keep the rows by field name, narrowed integers that refuse what their
// slot cannot hold, copying from other datasets, and the stored form data.
#include <gtest/gtest.h>

#include <functional>

#include "core/VirtualTable.h"
#include "platform/Fields.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "tests/core/MemDSFixture.h"

namespace varnoth::test {
namespace {

// Appends one row of (ID, NAME) to a table with those two fields.
void AddRow(TVirtualTable& vt, int id, const char* name) {
  vt.Append();
  vt.FieldByName("ID")->SetAsInteger(id);
  if (name) vt.FieldByName("NAME")->SetAsString(name);
  vt.Post();
}

// "id:name" per row from the first, NULL names as "-".
std::vector<String> Rows(TVirtualTable& vt) {
  std::vector<String> out;
  const bool wasActive = vt.Active();
  if (!wasActive) vt.Open();
  for (vt.First(); !vt.Eof(); vt.Next()) {
    TField* name = vt.FindField("NAME");
    out.push_back(vt.FieldByName("ID")->AsString() + ":" + (!name || name->IsNull() ? String("-") : name->AsString()));
  }
  if (!wasActive) vt.Close();
  return out;
}

// ID and NAME, open, with rows 1:one, 2:NULL, 3:three.
void FillThreeRows(TVirtualTable& vt) {
  vt.AddField("ID", ftInteger);
  vt.AddField("NAME", ftString, 5);
  vt.Open();
  AddRow(vt, 1, "one");
  AddRow(vt, 2, nullptr);
  AddRow(vt, 3, "three");
}

struct VirtualTableWithRows : ::testing::Test {
  TVirtualTable vt{nullptr};
  void SetUp() override { FillThreeRows(vt); }
};

TEST(VirtualTable, NewTableDefaults) {
  TVirtualTable vt(nullptr);
  EXPECT_EQ(vt.Options(), (TVirtualTableOptions{voPersistentData, voStored, voSkipUnSupportedFieldTypes}));
  EXPECT_TRUE(vt.IsSequenced());
  vt.AddField("ID", ftInteger);
  EXPECT_FALSE(vt.CanModify()) << "closed";
  vt.Open();
  EXPECT_TRUE(vt.CanModify());
  vt.SetReadOnly(true);
  EXPECT_FALSE(vt.CanModify());
}

// Field type, size and precision -> the store's data type, storage size,
// length and scale.
TEST(VirtualTable, DescriptorLayoutByFieldType) {
  struct Case {
    TFieldType Type;
    int Size, Precision;
    Word DataType;
    int Storage, Length, Scale;
  };
  const Case cases[] = {
      {ftString, 10, 0, dtString, 11, 10, 0},
      {ftSmallint, 0, 0, dtInt16, 2, 0, 0},
      {ftSmallint, 0, 3, dtInt8, 2, 3, 0},
      {ftSmallint, 0, 5, dtInt16, 2, 0, 0},
      {ftShortint, 0, 0, dtInt8, 2, 0, 0},
      {ftInteger, 0, 0, dtInt32, 4, 0, 0},
      {ftAutoInc, 0, 0, dtInt32, 4, 0, 0},
      {ftWord, 0, 0, dtUInt16, 2, 0, 0},
      {ftBoolean, 0, 0, dtBoolean, 2, 0, 0},
      {ftByte, 0, 0, dtUInt8, 2, 0, 0},
      {ftFloat, 0, 10, dtFloat, 8, 10, 0},
      {ftExtended, 0, 0, dtExtended, 8, 0, 0},
      {ftSingle, 0, 7, dtSingle, 4, 7, 0},
      {ftCurrency, 0, 0, dtCurrency, 8, 0, 0},
      {ftBCD, 4, 18, dtBCD, 8, 18, 4},
      {ftDate, 0, 0, dtDate, 8, 0, 0},
      {ftTime, 0, 0, dtTime, 8, 0, 0},
      {ftDateTime, 0, 0, dtDateTime, 8, 0, 0},
      {ftBytes, 6, 0, dtBytes, 6, 6, 0},
      {ftVarBytes, 6, 0, dtVarBytes, 8, 6, 0},
      {ftBlob, 0, 0, dtBlob, 8, 0, 0},
      {ftMemo, 0, 0, dtMemo, 8, 0, 0},
      {ftWideMemo, 0, 0, dtWideMemo, 8, 0, 0},
      {ftVariant, 0, 0, dtVariant, 8, 0, 0},
      {ftWideString, 10, 0, dtWideString, 22, 10, 0},
      {ftLargeint, 0, 0, dtInt64, 8, 0, 0},
      {ftLargeint, 0, 10, dtUInt32, 4, 10, 0},
      {ftLargeint, 0, 11, dtInt64, 8, 0, 0},
      {ftLongWord, 0, 0, dtUInt32, 4, 0, 0},
      {ftGuid, 38, 0, dtGuid, 39, 38, 0},
      {ftTimeStamp, 0, 0, dtSQLTimeStamp, 16, 0, 0},
      {ftFMTBcd, 4, 20, dtFMTBCD, 34, 20, 4},
      {ftFMTBcd, 2, 40, dtFMTBCD, 42, 40, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FieldTypeName(c.Type) + String(" size ") + IntToStr(c.Size) + " precision " + IntToStr(c.Precision));
    TVirtualTable vt(nullptr);
    vt.FieldDefs().Add("F", c.Type, c.Size)->SetPrecision(c.Precision);
    vt.Open();
    TFieldDesc* fd = vt.Data->FindField("F");
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->DataType(), c.DataType);
    EXPECT_EQ(fd->Size(), c.Storage);
    EXPECT_EQ(fd->Length(), c.Length);
    EXPECT_EQ(fd->Scale(), c.Scale);
  }
}

TEST(VirtualTable, UnknownTypeBecomesStringAndGuidGetsSize38) {
  TVirtualTable vt(nullptr);
  vt.AddField("U", ftUnknown);
  vt.AddField("G", ftGuid, 10);
  EXPECT_EQ(vt.FieldDefs()[0]->DataType(), ftString);
  EXPECT_EQ(vt.FieldDefs()[0]->Size(), 20);
  EXPECT_EQ(vt.FieldDefs()[1]->Size(), 38);
  vt.Open();
  vt.Append();
  vt.FieldByName("U")->SetAsString("12345678901234567890");
  vt.Post();
  EXPECT_EQ(vt.FieldByName("U")->AsString(), "12345678901234567890");
}

TEST(VirtualTable, UnsupportedFieldTypeMessage) {
  TVirtualTable vt(nullptr);
  try {
    vt.AddField("X", ftADT);
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(),
                 "Field type is not supported by TVirtualTable. \rValid types is String, WideString, Smallint, "
                 "Integer, Word, Boolean, Largeint, Float, ftSingle, ftExtended, Currency, Date, Time, DateTime, "
                 "SQLTimeStamp, Blob, Memo, Guid, Bcd, FmtBcd, Bytes, VarBytes, Variant");
  }
  EXPECT_EQ(vt.FieldDefs().Count(), 0);
}

TEST_F(VirtualTableWithRows, ReopenKeepsRowsOnlyWithPersistentData) {
  vt.Close();
  vt.Open();
  EXPECT_EQ(Rows(vt), (std::vector<String>{"1:one", "2:-", "3:three"}));

  vt.SetOptions(vt.Options() - TVirtualTableOptions{voPersistentData});
  vt.Close();
  vt.Open();
  EXPECT_EQ(vt.RecordCount(), 0);
}

// A table that keeps its rows keeps their filter marks too: what was changed
// about the filter while closed must show when it opens again.
TEST(VirtualTable, FilterChangedWhileClosedHoldsOnReopen) {
  const std::vector<String> all{"1:one", "2:-", "3:three"};
  struct Case {
    const char* name;
    std::function<void(TVirtualTable&)> whileOpen, whileClosed;
    int openRows;  // rows shown before closing
    std::vector<String> expected;
  };
  const auto filterBy = [](const char* text) {
    return [text](TVirtualTable& t) {
      t.SetFilterText(text);
      t.SetFiltered(true);
    };
  };
  const auto unfilter = [](TVirtualTable& t) { t.SetFiltered(false); };
  const Case cases[] = {
      {"text filter switched off", filterBy("ID > 1"), unfilter, 2, all},
      {"handler filter switched off",
       [](TVirtualTable& t) {
         t.SetOnFilterRecord([](TDataSet* ds, bool& accept) { accept = ds->FieldByName("ID")->AsInteger() == 2; });
         t.SetFiltered(true);
       },
       unfilter, 1, all},
      {"filter text changed", filterBy("ID > 1"), [](TVirtualTable& t) { t.SetFilterText("ID < 3"); }, 2,
       {"1:one", "2:-"}},
      {"filter switched on", [](TVirtualTable&) {}, filterBy("ID = 3"), 3, {"3:three"}},
      {"range ended by closing",
       [](TVirtualTable& t) {
         t.SetIndexFieldNames("ID");
         t.SetRange({Variant(2)}, {Variant(2)});
       },
       [](TVirtualTable&) {}, 1, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVirtualTable t(nullptr);
    FillThreeRows(t);
    c.whileOpen(t);
    ASSERT_EQ(t.RecordCount(), c.openRows);
    t.Close();
    c.whileClosed(t);
    t.Open();
    EXPECT_EQ(Rows(t), c.expected);
    EXPECT_EQ(t.RecordCount(), static_cast<int>(c.expected.size()));
  }
}

// Editing a definition in place is enough: the definitions tell the table.
TEST_F(VirtualTableWithRows, ResizingAFieldKeepsEveryValue) {
  vt.FieldDefs().Find("NAME")->SetSize(20);
  ASSERT_TRUE(vt.Active());
  EXPECT_EQ(Rows(vt), (std::vector<String>{"1:one", "2:-", "3:three"}));
  vt.Last();
  vt.Edit();
  vt.FieldByName("NAME")->SetAsString("a much longer name");
  vt.Post();
  EXPECT_EQ(vt.FieldByName("NAME")->AsString(), "a much longer name");

  // Shrinking cuts the text to the new size.
  vt.FieldDefs().Find("NAME")->SetSize(3);
  EXPECT_EQ(Rows(vt), (std::vector<String>{"1:one", "2:-", "3:a m"}));
}

// Rows written under the old type are converted into the new one.
TEST(VirtualTable, ChangingAFieldTypeConvertsItsValues) {
  TVirtualTable vt(nullptr);
  vt.AddField("ID", ftInteger);
  vt.AddField("NAME", ftString, 5);
  vt.Open();
  AddRow(vt, 1, "10");
  AddRow(vt, 2, nullptr);
  TFieldDef* def = vt.FieldDefs().Find("NAME");
  // A reload reopens the table; one change shows how often.
  int opens = 0;
  vt.AfterOpen = [&](TDataSet*) { ++opens; };
  vt.FieldDefs().Find("ID")->SetPrecision(3);
  const int opensPerReload = opens;
  ASSERT_GT(opensPerReload, 0);
  opens = 0;
  // Both edits at once: one reload, at EndUpdate.
  vt.FieldDefs().BeginUpdate();
  def->SetDataType(ftInteger);
  def->SetSize(0);
  EXPECT_EQ(opens, 0);
  vt.FieldDefs().EndUpdate();
  EXPECT_EQ(opens, opensPerReload);
  EXPECT_EQ(vt.FieldByName("NAME")->DataType(), ftInteger);
  EXPECT_EQ(Rows(vt), (std::vector<String>{"1:10", "2:-"}));
  vt.First();
  EXPECT_EQ(vt.FieldByName("NAME")->AsInteger(), 10);
}

TEST_F(VirtualTableWithRows, AddingAndDeletingFieldsKeepsTheOthers) {
  vt.AddField("EXTRA", ftFloat);
  ASSERT_TRUE(vt.Active());
  EXPECT_EQ(Rows(vt), (std::vector<String>{"1:one", "2:-", "3:three"}));
  vt.First();
  EXPECT_TRUE(vt.FieldByName("EXTRA")->IsNull());

  vt.Close();  // rows kept; the change reloads them while closed
  vt.DeleteField("NAME");
  EXPECT_FALSE(vt.Active());
  vt.Open();
  EXPECT_EQ(vt.FindField("NAME"), nullptr);
  EXPECT_EQ(vt.RecordCount(), 3);
  vt.Last();
  EXPECT_EQ(vt.FieldByName("ID")->AsInteger(), 3);

  EXPECT_THROW(vt.DeleteField("NOPE"), EDatabaseError);
}

TEST_F(VirtualTableWithRows, OldBehaviourDeleteFieldAlsoKeepsTheOthers) {
  struct Restore {
    ~Restore() { VTOldBehavior = false; }
  } restore;
  VTOldBehavior = true;
  vt.DeleteField("NAME");
  EXPECT_TRUE(vt.Active());
  EXPECT_EQ(vt.FieldDefs().Count(), 1);
  EXPECT_EQ(Rows(vt), (std::vector<String>{"1:-", "2:-", "3:-"}));
}

TEST_F(VirtualTableWithRows, ClearAndDeleteFields) {
  vt.Clear();
  EXPECT_TRUE(vt.Active());
  EXPECT_EQ(vt.RecordCount(), 0);
  AddRow(vt, 9, "nine");
  EXPECT_EQ(Rows(vt), (std::vector<String>{"9:nine"}));

  vt.DeleteFields();
  EXPECT_FALSE(vt.Active());
  EXPECT_EQ(vt.FieldDefs().Count(), 0);
  EXPECT_EQ(vt.Fields().Count(), 0);
}

// Empty and NULL values through the blob and bytes accessors, each checked
// after a post and a reload from the store.
TEST(VirtualTable, EmptyAndNullBlobAndBytesValues) {
  TVirtualTable vt(nullptr);
  vt.AddField("WM", ftWideMemo);
  vt.AddField("M", ftMemo);
  vt.AddField("B", ftBlob);
  vt.AddField("BY", ftBytes, 4);
  vt.AddField("VB", ftVarBytes, 4);
  vt.Open();
  vt.Append();  // every value NULL
  vt.Post();
  vt.Append();  // every value empty
  vt.FieldByName("WM")->SetAsWideString(WideString());
  vt.FieldByName("M")->SetAsString(String());
  vt.FieldByName("B")->SetAsBytes(TBytes());
  vt.FieldByName("BY")->SetAsBytes(TBytes());
  vt.FieldByName("VB")->SetAsBytes(TBytes());
  vt.Post();
  vt.Refresh();

  vt.First();
  for (const char* name : {"WM", "M", "B", "BY", "VB"}) {
    SCOPED_TRACE(String("NULL ") + name);
    TField* f = vt.FieldByName(name);
    EXPECT_TRUE(f->IsNull());
    EXPECT_TRUE(f->AsWideString().empty());
    EXPECT_TRUE(f->AsBytes().empty());
    EXPECT_TRUE(f->Value().IsNull());
  }
  vt.Next();
  EXPECT_EQ(vt.FieldByName("WM")->AsWideString(), WideString());
  EXPECT_EQ(vt.FieldByName("WM")->AsString(), "");
  EXPECT_EQ(vt.FieldByName("M")->AsString(), "");
  EXPECT_TRUE(vt.FieldByName("B")->AsBytes().empty());
  EXPECT_EQ(vt.FieldByName("BY")->AsBytes(), TBytes(4, 0)) << "fixed bytes are padded";
  EXPECT_FALSE(vt.FieldByName("VB")->IsNull());
  EXPECT_TRUE(vt.FieldByName("VB")->AsBytes().empty());
}

// A table with persistent fields and no definitions takes its definitions
// from the fields; a field added later joins them and the rows stay.
TEST(VirtualTable, DefinitionsFollowPersistentFields) {
  TVirtualTable vt(nullptr);
  auto addField = [&](TField* f, const char* name, int size = 0) {
    f->SetFieldName(name);
    if (size) f->SetSize(size);
    f->SetDataSet(&vt);
  };
  addField(new TIntegerField(nullptr), "ID");
  addField(new TStringField(nullptr), "NAME", 8);
  vt.Open();
  EXPECT_EQ(vt.FieldDefs().Count(), 2);
  EXPECT_TRUE(vt.FieldDefsByField());
  AddRow(vt, 1, "one");
  AddRow(vt, 2, "two");
  vt.Close();

  addField(new TFloatField(nullptr), "AMOUNT");
  vt.Open();
  EXPECT_EQ(vt.FieldDefs().Count(), 3);
  EXPECT_EQ(Rows(vt), (std::vector<String>{"1:one", "2:two"}));
  vt.First();
  EXPECT_TRUE(vt.FieldByName("AMOUNT")->IsNull());
}

// A smallint kept as an 8-bit integer and a large integer kept as unsigned
// 32 bits refuse values their slot cannot hold instead of wrapping them.
TEST(VirtualTable, NarrowedIntegersRefuseValuesOutOfTheirRange) {
  TVirtualTable vt(nullptr);
  vt.FieldDefs().Add("S", ftSmallint)->SetPrecision(3);
  vt.FieldDefs().Add("L", ftLargeint)->SetPrecision(5);
  vt.Open();
  vt.Append();
  TField* s = vt.FieldByName("S");
  TField* l = vt.FieldByName("L");
  EXPECT_THROW(s->SetAsInteger(500), EDatabaseError);
  EXPECT_THROW(s->SetAsInteger(-129), EDatabaseError);
  EXPECT_THROW(l->SetAsLargeInt(-1), EDatabaseError);
  EXPECT_THROW(l->SetAsLargeInt(4294967296LL), EDatabaseError);
  s->SetAsInteger(-128);
  l->SetAsLargeInt(4294967295LL);
  vt.Post();
  EXPECT_EQ(s->AsInteger(), -128);
  EXPECT_EQ(l->AsLargeInt(), 4294967295LL);
}

TEST_F(VirtualTableWithRows, AssignFromAnotherTableCopiesDefinitionsAndRows) {
  TVirtualTable copy(nullptr);
  copy.Assign(&vt);
  ASSERT_EQ(copy.FieldDefs().Count(), 2);
  EXPECT_EQ(copy.FieldDefs()[1]->Size(), 5);
  EXPECT_EQ(Rows(copy), (std::vector<String>{"1:one", "2:-", "3:three"}));
}

// Saving writes the rows the table shows; all rows with StoreAllData, after
// which the filter is back in force.
TEST_F(VirtualTableWithRows, SaveHonoursTheFilterUnlessAllDataIsAsked) {
  vt.SetFilterText("ID > 1");
  vt.SetFiltered(true);
  ASSERT_EQ(vt.RecordCount(), 2);
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all);
    TMemoryStream file;
    vt.SaveToStream(file, true, all);
    TVirtualTable back(nullptr);
    file.SetPosition(0);
    back.LoadFromStream(file);
    EXPECT_EQ(Rows(back).size(), all ? 3u : 2u);
    EXPECT_TRUE(vt.Filtered());
    EXPECT_EQ(vt.RecordCount(), 2);
  }
}

// ReadOnly stops users, not the table filling itself from a file or a copy.
TEST_F(VirtualTableWithRows, ReadOnlyTableStillLoadsAndCopies) {
  TMemoryStream file;
  vt.SaveToStream(file);
  TVirtualTable ro(nullptr);
  ro.SetReadOnly(true);
  file.SetPosition(0);
  ro.LoadFromStream(file);
  EXPECT_EQ(Rows(ro), (std::vector<String>{"1:one", "2:-", "3:three"}));
  ro.Open();
  EXPECT_THROW(ro.Append(), EDatabaseError);

  TVirtualTable copy(nullptr);
  copy.SetReadOnly(true);
  copy.Assign(&vt);
  EXPECT_EQ(Rows(copy).size(), 3u);
}

// A source dataset over a plain store with a column the table cannot hold.
std::vector<FieldSpec> SourceSpecs() {
  auto specs = CommonFieldSpecs();
  specs.push_back({"STAMP", dtSQLTimeStampOffset});
  return specs;
}

TEST(VirtualTable, AssignFromADatasetSkipsOrRefusesUnsupportedTypes) {
  MemDSFixture src(SourceSpecs());
  src.AddRow({Variant(1), Variant(AnsiString("first")), Variant(WideString(u"Ω")), Variant(1.5),
              Variant(Currency::FromInt64(3)), Variant(AnsiString("note"))});
  src.AddRow({Variant(2), Null(), Null(), Null(), Null(), Null()});
  src.DS->Open();
  src.DS->Last();

  TVirtualTable vt(nullptr);
  vt.Assign(src.DS.get());
  EXPECT_EQ(vt.FieldDefs().Count(), 6);
  EXPECT_EQ(vt.FieldDefs().IndexOf("STAMP"), -1);
  EXPECT_EQ(src.DS->FieldByName("ID")->AsInteger(), 2) << "source position kept";
  EXPECT_FALSE(vt.Active()) << "returned to its former state";
  vt.Open();
  ASSERT_EQ(vt.RecordCount(), 2);
  EXPECT_EQ(vt.FieldByName("NAME")->AsString(), "first");
  EXPECT_EQ(vt.FieldByName("WNAME")->AsWideString(), u"Ω");
  EXPECT_EQ(vt.FieldByName("PRICE")->AsCurrency(), Currency::FromInt64(3));
  EXPECT_EQ(vt.FieldByName("NOTE")->AsString(), "note");
  vt.Next();
  EXPECT_TRUE(vt.FieldByName("NAME")->IsNull());

  TVirtualTable strict(nullptr);
  strict.SetOptions(strict.Options() - TVirtualTableOptions{voSkipUnSupportedFieldTypes});
  EXPECT_THROW(strict.Assign(src.DS.get()), EDatabaseError);
}

// Stored form data: written without the field list and with all rows; read
// back in Loaded, which also opens a table whose Active was set while reading.
TEST_F(VirtualTableWithRows, FormDataIsLoadedAndOpenedInLoaded) {
  TMemoryStream data;
  vt.WriteData(data);
  data.SetPosition(0);

  TVirtualTable loaded(nullptr);
  loaded.AddField("ID", ftInteger);
  loaded.AddField("NAME", ftString, 5);
  loaded.BeginLoading();
  loaded.ReadData(data);
  loaded.SetActive(true);
  EXPECT_FALSE(loaded.Active()) << "only recorded while reading";
  loaded.EndLoading();
  EXPECT_TRUE(loaded.Active());
  EXPECT_EQ(Rows(loaded), (std::vector<String>{"1:one", "2:-", "3:three"}));
}

}  // namespace
}  // namespace varnoth::test
