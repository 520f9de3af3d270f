// The dataset class as a whole: type map, field definitions, descriptor
// lookup, store ownership, the service, opening and closing.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

#include "core/MemDS.h"
#include "platform/StringList.h"
#include "tests/core/MemDSFixture.h"

namespace varnoth::test {
namespace {

using ::testing::HasSubstr;

// ---- type map ----------------------------------------------------------------------------

// A store whose closing before destruction is observed.
class AnnouncedStore : public TMemData {
 public:
  // Keeps the log pointer only to append to it; the vector belongs to the caller and must outlive
  // every store made here.
  explicit AnnouncedStore(std::vector<String>* Log) : FLog(Log) {}
  // Adds one entry each time the dataset announces this store's closing, so the number of entries
  // counts the owned stores that were announced.
  void BeforeDestruction() override { FLog->push_back("before destruction"); }
  std::vector<String>* FLog;
};

// SetOwnedIRecordSet announces the store it replaces, and FreeIRecordSet announces the current
// one, so the log grows from one entry to two.
TEST(MemDS, OwnedStoreIsAnnouncedBeforeItIsFreed) {
  // Provider record sets close through their own overrides only there.
  std::vector<String> log;
  TestMemDataSet ds(nullptr);
  ds.SetOwnedIRecordSet(new AnnouncedStore(&log));
  ds.SetOwnedIRecordSet(new AnnouncedStore(&log));  // replacing frees the first
  // One entry so far: only the first store was announced, at the moment the second one replaced
  // it.
  EXPECT_EQ(log.size(), 1u);
  ds.FreeIRecordSet();
  EXPECT_EQ(log.size(), 2u);
}

// Each row pairs a descriptor data type with the field type the shared map must give. The extended
// variants dtExtString, dtExtWideString and dtExtVarBytes fold onto their base field types, and
// both signed and unsigned 64-bit integers become ftLargeint.
TEST(MemDSTypeMap, DataTypeToFieldType) {
  const struct {
    Word DataType;
    TFieldType FieldType;
  } cases[] = {
      {dtUnknown, ftUnknown},        {dtString, ftString},          {dtExtString, ftString},
      {dtWideString, ftWideString},  {dtExtWideString, ftWideString}, {dtInt8, ftShortint},
      {dtInt16, ftSmallint},         {dtInt32, ftInteger},          {dtInt64, ftLargeint},
      {dtUInt64, ftLargeint},        {dtUInt8, ftByte},             {dtUInt16, ftWord},
      {dtUInt32, ftLongWord},        {dtSingle, ftSingle},          {dtFloat, ftFloat},
      {dtExtended, ftExtended},      {dtCurrency, ftCurrency},      {dtBCD, ftBCD},
      {dtFMTBCD, ftFMTBcd},          {dtDate, ftDate},              {dtTime, ftTime},
      {dtDateTime, ftDateTime},      {dtSQLTimeStamp, ftTimeStamp}, {dtSQLTimeStampOffset, ftDATimeStampOffset},
      {dtBoolean, ftBoolean},        {dtBytes, ftBytes},            {dtVarBytes, ftVarBytes},
      {dtExtVarBytes, ftVarBytes},   {dtBlob, ftBlob},              {dtMemo, ftMemo},
      {dtWideMemo, ftWideMemo},      {dtVariant, ftVariant},        {dtObject, ftADT},
      {dtReference, ftReference},    {dtArray, ftArray},            {dtTable, ftDataSet},
      {dtGuid, ftGuid},              {dtCursor, ftCursor},
  };
  const TFieldTypeMap* map = TFieldTypeMap::Instance();
  // Streaming the data type makes a failing row name itself in the message.
  for (const auto& c : cases) EXPECT_EQ(map->GetFieldType(c.DataType), c.FieldType) << "data type " << c.DataType;
  // Types with no entry, including fixed chars, XML and numbers outside the defined range, raise
  // an assertion failure instead of yielding ftUnknown. MessageOf turns what the lambda raised
  // into "Class: message" text, or "<no error>" when nothing was raised.
  for (Word unknown : {dtFixedChar, dtFixedWideChar, dtXML, Word(41), Word(1000)})
    EXPECT_THAT(MessageOf([&] { map->GetFieldType(unknown); }), HasSubstr("EAssertionFailed: Unknown data type"))
        << unknown;
}

// GetDataType takes a field type and a sub data type. With sub type 0 only the field type counts:
// fixed chars, autoinc, graphic and formatted memo fold into their base data types, and types with
// no counterpart give dtUnknown.
TEST(MemDSTypeMap, FieldTypeToDataType) {
  const struct {
    TFieldType FieldType;
    Word SubDataType;
    Word DataType;
  } cases[] = {
      {ftUnknown, 0, dtUnknown},      {ftString, 0, dtString},          {ftFixedChar, 0, dtString},
      {ftWideString, 0, dtWideString}, {ftFixedWideChar, 0, dtWideString}, {ftShortint, 0, dtInt8},
      {ftSmallint, 0, dtInt16},       {ftInteger, 0, dtInt32},          {ftAutoInc, 0, dtInt32},
      {ftLargeint, 0, dtInt64},       {ftByte, 0, dtUInt8},             {ftWord, 0, dtUInt16},
      {ftLongWord, 0, dtUInt32},      {ftSingle, 0, dtSingle},          {ftFloat, 0, dtFloat},
      {ftExtended, 0, dtExtended},    {ftCurrency, 0, dtCurrency},      {ftBCD, 0, dtBCD},
      {ftFMTBcd, 0, dtFMTBCD},        {ftDate, 0, dtDate},              {ftTime, 0, dtTime},
      {ftDateTime, 0, dtDateTime},    {ftTimeStamp, 0, dtSQLTimeStamp}, {ftTimeStampOffset, 0, dtSQLTimeStampOffset},
      {ftBoolean, 0, dtBoolean},      {ftBytes, 0, dtBytes},            {ftVarBytes, 0, dtVarBytes},
      {ftBlob, 0, dtBlob},            {ftGraphic, 0, dtBlob},           {ftMemo, 0, dtMemo},
      {ftFmtMemo, 0, dtMemo},         {ftWideMemo, 0, dtWideMemo},      {ftVariant, 0, dtVariant},
      {ftADT, 0, dtObject},           {ftReference, 0, dtReference},    {ftArray, 0, dtArray},
      {ftDataSet, 0, dtTable},        {ftGuid, 0, dtGuid},              {ftCursor, 0, dtCursor},
      {ftOraBlob, 0, dtUnknown},      {ftInterface, 0, dtUnknown},      {ftParams, 0, dtUnknown},
      {ftObject, 0, dtUnknown},       {ftDATimeStampOffset, 0, dtSQLTimeStampOffset},
      // A narrower type carried in a wider field type.
      {ftSmallint, dtUInt8, dtUInt8}, {ftSmallint, dtInt8, dtInt8},     {ftLargeint, dtUInt32, dtUInt32},
      {ftFloat, dtSingle, dtSingle},  {ftInteger, dtUInt8, dtInt32},    {ftSmallint, dtInt32, dtInt16},
      {ftString, dtInt8, dtString},
  };
  // The sub type is honoured only for some pairs. ftSmallint with dtUInt8 gives dtUInt8, but
  // ftInteger with dtUInt8 gives dtInt32, and ftSmallint with dtInt32 stays dtInt16.
  const TFieldTypeMap* map = TFieldTypeMap::Instance();
  for (const auto& c : cases)
    EXPECT_EQ(map->GetDataType(c.FieldType, c.SubDataType), c.DataType)
        << "field type " << int(c.FieldType) << " sub " << c.SubDataType;
  // A field type beyond the table maps to nothing rather than reading past it.
  EXPECT_EQ(map->GetDataType(static_cast<TFieldType>(60), 0), dtUnknown);
}

// The separator is changed in place and only its first occurrence is replaced: "1.234.5" with
// '.'→',' becomes "1,234.5". Strings without the old character, equal old and new characters, and
// the empty string come back unchanged.
TEST(MemDS, ChangeDecimalSeparatorReplacesOnlyTheFirst) {
  const struct {
    const char* In;
    char Old, New;
    const char* Out;
  } cases[] = {
      {"1.234.5", '.', ',', "1,234.5"},
      {"1,5", '.', ',', "1,5"},
      {"1.5", '.', '.', "1.5"},
      {"", '.', ',', ""},
  };
  for (const auto& c : cases) {
    // The function mutates its argument, so each input is first copied into a String.
    String s = c.In;
    ChangeDecimalSeparator(s, c.Old, c.New);
    EXPECT_EQ(s, c.Out) << c.In;
  }
}

// ---- field definitions ---------------------------------------------------------------------

TEST(MemDSFieldDefs, TypeSizeAndPrecisionFollowTheDescriptor) {
  // Each row gives a descriptor (name, data type, length, then optionally kind, fixed flag and a
  // last value) and the definition expected from it. A string of length 0 gets size 1, while bytes
  // of length 0 keep 0. For BCD and FMTBCD the length becomes Precision and the last value becomes
  // Size, so {dtBCD, 18, …, 4} gives Size 4 and Precision 18. Float and integer lengths become
  // Precision with Size 0.
  const struct {
    FieldSpec Spec;
    TFieldType Type;
    int Size;
    int Precision;
  } cases[] = {
      {{"S0", dtString, 0}, ftString, 1, 0},
      {{"S20", dtString, 20}, ftString, 20, 0},
      {{"W10", dtWideString, 10}, ftWideString, 10, 0},
      {{"B0", dtBytes, 0}, ftBytes, 0, 0},
      {{"VB8", dtVarBytes, 8}, ftVarBytes, 8, 0},
      {{"G", dtGuid, 38}, ftGuid, 38, 0},
      {{"BCD", dtBCD, 18, fdkData, false, 4}, ftBCD, 4, 18},
      {{"FMT", dtFMTBCD, 30, fdkData, false, 6}, ftFMTBcd, 6, 30},
      {{"F", dtFloat, 15}, ftFloat, 0, 15},
      {{"I", dtInt32, 10}, ftInteger, 0, 10},
      {{"M", dtMemo}, ftMemo, 0, 0},
      {{"TSO", dtSQLTimeStampOffset}, ftDATimeStampOffset, 0, 0},
  };
  std::vector<FieldSpec> specs;
  for (const auto& c : cases) specs.push_back(c.Spec);
  MemDSFixture fx(specs);
  fx.DS->Open();
  // Each data descriptor yields exactly one definition, in descriptor order.
  ASSERT_EQ(fx.DS->FieldDefs().Count(), int(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    TFieldDef* def = fx.DS->FieldDefs()[int(i)];
    EXPECT_EQ(def->Name(), cases[i].Spec.Name);
    EXPECT_EQ(def->DataType(), cases[i].Type) << def->Name();
    EXPECT_EQ(def->Size(), cases[i].Size) << def->Name();
    EXPECT_EQ(def->Precision(), cases[i].Precision) << def->Name();
    // FieldNo is the one-based position, so the first row has 1.
    EXPECT_EQ(def->FieldNo(), int(i) + 1);
  }
  // A timestamp-with-offset column gets the dedicated field class when default fields are made on
  // open.
  EXPECT_NE(dynamic_cast<TDASQLTimeStampOffsetField*>(fx.DS->FieldByName("TSO")), nullptr);
}

// Flags put on store descriptors before the dataset opens reach the definitions: Required, the
// readonly and hidden attributes, and faFixed from the fifth spec value.
TEST(MemDSFieldDefs, DescriptorFlagsBecomeAttributes) {
  MemDSFixture fx({{"REQ", dtInt32}, {"RO", dtInt32}, {"HID", dtInt32}, {"FIX", dtString, 4, fdkData, true}});
  // The store is opened first so its descriptors F(i) exist to be flagged before the dataset
  // builds definitions from them.
  fx.Store->Open();
  fx.Store->F(0)->FRequired = true;
  fx.Store->F(1)->FReadOnly = true;
  fx.Store->F(2)->FHidden = true;
  fx.DS->Open();
  TFieldDefs& defs = fx.DS->FieldDefs();
  EXPECT_TRUE(defs[0]->Required());
  EXPECT_TRUE(defs[1]->Attributes() & faReadonly);
  EXPECT_TRUE(defs[2]->Attributes() & faHiddenCol);
  EXPECT_TRUE(defs[3]->Attributes() & faFixed);
  // The readonly attribute also carries through to the created field.
  EXPECT_TRUE(fx.DS->FieldByName("RO")->ReadOnly());
  // Hidden columns get no field.
  EXPECT_EQ(fx.DS->FindField("HID"), nullptr);

  // Without local constraints the store's Required flag stays out of the definitions.
  MemDSFixture loose({{"REQ", dtInt32}});
  loose.Store->Open();
  loose.Store->F(0)->FRequired = true;
  // With local constraints off, the store's Required flag is not copied even though it is set.
  loose.DS->SetLocalConstraints(false);
  loose.DS->Open();
  EXPECT_FALSE(loose.DS->FieldDefs()[0]->Required());
}

// A descriptor of an unsupported type makes Open raise an EDatabaseError prefixed with the dataset
// name. The dataset then stays inactive, even though the first column was valid.
TEST(MemDSFieldDefs, UnsupportedTypeFailsTheOpen) {
  MemDSFixture fx({{"ID", dtInt32}, {"X", dtUnknown}});
  fx.DS->SetName("People");
  EXPECT_EQ(MessageOf([&] { fx.DS->Open(); }), "EDatabaseError: People: Data type is not supported");
  EXPECT_FALSE(fx.DS->Active());
}

// Updated depends on whether the store has descriptors at all. Only calculated ones make no
// definitions but still mark the list updated, while no descriptors leave it not updated.
TEST(MemDSFieldDefs, UpdatedOnlyWhenTheStoreHasDescriptors) {
  // Only calculated descriptors: no definitions, yet the list is up to date.
  MemDSFixture calcOnly({{"C", dtInt32, 0, fdkCalculated}});
  calcOnly.Store->Open();
  calcOnly.DS->CreateFieldDefs();
  EXPECT_EQ(calcOnly.DS->FieldDefs().Count(), 0);
  EXPECT_TRUE(calcOnly.DS->FieldDefs().Updated());

  MemDSFixture empty(std::vector<FieldSpec>{});
  empty.Store->Open();
  empty.DS->CreateFieldDefs();
  EXPECT_EQ(empty.DS->FieldDefs().Count(), 0);
  EXPECT_FALSE(empty.DS->FieldDefs().Updated());
}

// This subclass only lifts the protected InternalInitFieldDefs into public scope so it can be
// called directly.
class ReinitDataSet : public TestMemDataSet {
 public:
  using TestMemDataSet::TestMemDataSet;
  using TMemDataSet::InternalInitFieldDefs;
};

// InternalInitFieldDefs compares the store's descriptor names with the current definitions. A
// renamed column rebuilds them, and matching names keep the very same TFieldDef objects.
TEST(MemDSFieldDefs, RenamedStoreFieldRebuildsTheDefinitions) {
  MemDSStore store({{"ID", dtInt32}, {"NAME", dtString, 10}});
  ReinitDataSet ds(nullptr);
  // The store lives on the stack, so it is attached as borrowed and the dataset must not free it.
  ds.SetIRecordSet(&store);
  // Update builds the definitions without opening the dataset.
  ds.FieldDefs().Update();
  ASSERT_TRUE(ds.FieldDefs().Updated());
  EXPECT_EQ(ds.FieldDefs()[1]->Name(), "NAME");

  // The column count stays two, so only the name comparison can trigger the rebuild.
  store.Specs[1].Name = "TITLE";  // same count, another name
  ds.InternalInitFieldDefs();
  EXPECT_EQ(ds.FieldDefs()[1]->Name(), "TITLE");
  EXPECT_TRUE(ds.FieldDefs().Updated());

  // Same names again: the definitions are kept as they are.
  TFieldDef* before = ds.FieldDefs()[0];
  ds.InternalInitFieldDefs();
  // Pointer equality shows the definitions were kept rather than rebuilt with equal content.
  EXPECT_EQ(ds.FieldDefs()[0], before);
}

// Persistent fields are checked against their columns on Open. A float field over a currency
// column and the reverse are both accepted, as are matching BCD, single and offset pairs, while an
// integer field over a string column makes Open fail.
TEST(MemDSFieldDefs, PersistentFieldsAreCheckedAndSized) {
  const struct {
    TFieldClass Class;
    FieldSpec Spec;
    bool Accepted;
  } cases[] = {
      {&MakeField<TFloatField>, {"X", dtCurrency}, true},
      {&MakeField<TCurrencyField>, {"X", dtFloat}, true},
      {&MakeField<TBCDField>, {"X", dtBCD, 10, fdkData, false, 2}, true},
      {&MakeField<TSingleField>, {"X", dtSingle}, true},
      {&MakeField<TDASQLTimeStampOffsetField>, {"X", dtSQLTimeStampOffset}, true},
      {&MakeField<TIntegerField>, {"X", dtString, 4}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Spec.DataType);
    MemDSFixture fx({c.Spec});
    // The factory makes the field with no owner; SetDataSet then binds it to the dataset as a
    // persistent field.
    TField* field = c.Class(nullptr);
    field->SetFieldName("X");
    field->SetDataSet(fx.DS.get());
    // Only whether Open raised anything is compared, not which error it raised.
    EXPECT_EQ(MessageOf([&] { fx.DS->Open(); }) == "<no error>", c.Accepted);
  }

  // A persistent string field takes the column's size.
  MemDSFixture fx({{"S", dtString, 20}});
  auto* s = new TStringField(nullptr);
  s->SetFieldName("S");
  // A deliberately smaller size, 5, that opening must overwrite with the column's 20.
  s->SetSize(5);
  s->SetDataSet(fx.DS.get());
  fx.DS->Open();
  EXPECT_EQ(s->Size(), 20);
}

// ---- descriptors of fields -------------------------------------------------------------------

TEST(MemDSFieldDesc, LookupByNumberNameAndCalculatedName) {
  MemDSFixture fx({{"ID", dtInt32}, {"NAME", dtString, 10}});
  // The lower-case name still binds to the store's "ID" column, as the descriptor lookup below
  // shows.
  auto* id = new TIntegerField(nullptr);
  id->SetFieldName("id");
  id->SetDataSet(fx.DS.get());
  auto* total = new TIntegerField(nullptr);
  total->SetFieldName("Total");
  // "Total" has no column. Opening gives it a calculated descriptor in the store, which is later
  // found by name.
  total->SetFieldKind(fkCalculated);
  total->SetDataSet(fx.DS.get());
  fx.DS->Open();

  // Bound data field: by its number.
  EXPECT_EQ(fx.DS->GetFieldDesc(id), fx.Store->F(0));
  // The calculated field got its descriptor in the store, found by name.
  TFieldDesc* calc = fx.DS->GetFieldDesc(total);
  ASSERT_NE(calc, nullptr);
  EXPECT_EQ(calc->FieldDescKind(), fdkCalculated);
  EXPECT_EQ(calc->Name(), "Total");
  // Lookup by number is one-based, so 2 gives the second descriptor. Both 0 and 99 return nullptr
  // instead of raising.
  EXPECT_EQ(fx.DS->GetFieldDesc(2), fx.Store->F(1));
  EXPECT_EQ(fx.DS->GetFieldDesc(0), nullptr);
  EXPECT_EQ(fx.DS->GetFieldDesc(99), nullptr);
  EXPECT_EQ(fx.DS->GetFieldDesc(String("NAME")), fx.Store->F(1));
  // Lookup by name raises for an unknown name instead of returning nullptr.
  EXPECT_EQ(MessageOf([&] { fx.DS->GetFieldDesc(String("NOPE")); }), "Exception: Field NOPE not found");
  EXPECT_EQ(fx.DS->GetFieldDescNo(id), 1);

  MemDSFixture other;
  other.DS->Open();
  // A field of another dataset and a null field are both rejected with exceptions instead of
  // yielding nullptr.
  EXPECT_THAT(MessageOf([&] { fx.DS->GetFieldDesc(other.DS->FieldByName("ID")); }), HasSubstr("Wrong DataSet"));
  EXPECT_THAT(MessageOf([&] { fx.DS->GetFieldDesc(static_cast<TField*>(nullptr)); }),
              HasSubstr("Field cannot be nil"));
}

TEST(MemDSFieldDesc, WithoutStoreOrDescriptor) {
  // With no store attached, lookup by number yields nullptr while lookup by name still raises.
  TestMemDataSet bare(nullptr);
  EXPECT_EQ(bare.GetFieldDesc(1), nullptr);
  EXPECT_EQ(MessageOf([&] { bare.GetFieldDesc(String("ID")); }), "Exception: Field ID not found");

  // Calculated fields without store descriptors have none to find.
  MemDSFixture fx({{"ID", dtInt32}});
  // Detaching first makes the next SetIRecordSet a fresh attach, so the flag cleared below is
  // read.
  fx.DS->SetIRecordSet(nullptr);
  fx.DS->FCreateCalcFieldDescs = false;  // read when a store is attached
  fx.DS->SetIRecordSet(fx.Store.get());
  auto* id = new TIntegerField(nullptr);
  id->SetFieldName("ID");
  id->SetDataSet(fx.DS.get());
  auto* calc = new TIntegerField(nullptr);
  calc->SetFieldName("CALC");
  calc->SetFieldKind(fkCalculated);
  calc->SetDataSet(fx.DS.get());
  fx.DS->Open();
  // With calculated descriptors switched off, the calculated field has no descriptor, and
  // GetFieldDescNo raises where GetFieldDesc returns nullptr.
  EXPECT_EQ(fx.DS->GetFieldDesc(calc), nullptr);
  EXPECT_EQ(MessageOf([&] { fx.DS->GetFieldDescNo(calc); }), "Exception: Field CALC not found");
}

// ---- store ownership -------------------------------------------------------------------------

class CountingStore : public MemDSStore {
 public:
  // One ID column; the destructor bumps the caller's counter so a test can tell exactly when the
  // store was freed.
  CountingStore(int* deleted) : MemDSStore({{"ID", dtInt32}}), Deleted(deleted) {}
  ~CountingStore() override { ++*Deleted; }
  int* Deleted;
};

class OwningDataSet : public TestMemDataSet {
 public:
  OwningDataSet(int* deleted) : TestMemDataSet(nullptr), Deleted(deleted) {}
  // Goes through SetOwnedIRecordSet, so the store made here is owned by the dataset.
  void CreateIRecordSet() override { SetOwnedIRecordSet(new CountingStore(Deleted)); }
  int* Deleted;
};

// A store made by CreateIRecordSet is owned and freed with the dataset. A store attached with
// SetIRecordSet is borrowed: it outlives the dataset and is left without the dataset's handlers.
TEST(MemDSStore, OwnedWhenCreatedBorrowedWhenAttached) {
  int deleted = 0;
  {
    OwningDataSet ds(&deleted);
    EXPECT_EQ(ds.Data, nullptr);  // no store after construction
    ds.CreateIRecordSet();
    EXPECT_TRUE(ds.OwnsIRecordSet());
    ds.SetIRecordSet(ds.Data);  // attaching the same store again keeps it owned
    EXPECT_TRUE(ds.OwnsIRecordSet());
    ds.Open();
    ds.Close();
  }
  // The owned store was freed exactly once across Close and destruction.
  EXPECT_EQ(deleted, 1);

  // Attaching another store frees the owned one (nothing else could) and
  // borrows the new one.
  deleted = 0;
  int borrowedDeleted = 0;
  // The unique_ptr keeps the borrowed store alive past the dataset so it can be inspected
  // afterwards.
  auto borrowed = std::make_unique<CountingStore>(&borrowedDeleted);
  {
    OwningDataSet ds(&deleted);
    ds.CreateIRecordSet();
    ds.SetIRecordSet(borrowed.get());
    // The owned store is freed at the moment another one is attached, not when the dataset goes.
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(ds.OwnsIRecordSet());
    ds.Open();
  }
  EXPECT_EQ(borrowedDeleted, 0);
  // The dataset's handlers left with it.
  EXPECT_FALSE(borrowed->FOnAppend);
  EXPECT_FALSE(borrowed->FOnApplyRecord);
  EXPECT_FALSE(borrowed->FOnGetCachedFields);
  // With its handlers cleared, the store still works alone: it opens and takes a row.
  borrowed->Open();
  borrowed->Add({Variant(1)});
  EXPECT_EQ(borrowed->RecordCount(), 1);
}

// Attaching copies LocalUpdate into the store, sets its filter item types to updated, appended and
// unmodified, and installs the dataset's handlers. Attaching nullptr leaves the dataset with no
// store.
TEST(MemDSStore, AttachingCopiesTheDataSetSettings) {
  MemDSStore store({{"ID", dtInt32}});
  TestMemDataSet ds(nullptr);
  ds.SetLocalUpdate(true);
  ds.SetIRecordSet(&store);
  EXPECT_TRUE(store.LocalUpdate());
  EXPECT_TRUE(store.FilterItemTypes() == TItemTypes({isUpdated, isAppended, isUnmodified}));
  EXPECT_TRUE(store.FOnAppend);
  EXPECT_TRUE(store.FOnGetCachedBuffer);
  ds.SetIRecordSet(nullptr);
  EXPECT_EQ(ds.Data, nullptr);
}

// ---- service -------------------------------------------------------------------------------

class LoggingService : public TDataSetService {
 public:
  using TDataSetService::TDataSetService;
  // Logs first and then runs the base step, so the entry marks where PreInitCursor falls in the
  // open sequence.
  void PreInitCursor() override {
    if (Log) Log->push_back("PreInitCursor");
    TDataSetService::PreInitCursor();
  }
  // Only logs, without calling the base, so the name of each definition given a number range shows
  // up in order.
  void SetNumberRange(TFieldDef* FieldDef) override {
    if (Log) Log->push_back("Range " + FieldDef->Name());
  }
  // Null switches logging off; it is set once the service exists.
  std::vector<String>* Log = nullptr;
};

class ServiceDataSet : public TestMemDataSet {
 public:
  using TestMemDataSet::TestMemDataSet;
  TDataSetServiceClass GetDataSetServiceClass() override {
    // The flag picks the service class, letting a change of wanted class be seen by
    // CheckDataSetService.
    return UseLogging ? DataSetServiceClassOf<LoggingService>() : TMemDataSet::GetDataSetServiceClass();
  }
  bool UseLogging = false;
};

// CheckDataSetService makes the service on first need. It keeps the service while it is of the
// wanted class or a descendant, and replaces it otherwise.
TEST(MemDSService, CheckDataSetServiceKeepsOrReplacesByClass) {
  ServiceDataSet ds(nullptr);
  EXPECT_EQ(ds.DataSetService(), nullptr);  // made on first need
  ds.CheckDataSetService();
  TDataSetService* base = ds.DataSetService();
  ASSERT_NE(base, nullptr);
  ASSERT_NE(base->Updater(), nullptr);  // the service makes its updater
  // The updater made with the service is bound to this dataset.
  EXPECT_EQ(base->Updater()->DataSet(), &ds);
  ds.CheckDataSetService();
  EXPECT_EQ(ds.DataSetService(), base);

  ds.UseLogging = true;
  ds.CheckDataSetService();
  // The wanted class changed to one the base service is not, so the service was replaced.
  EXPECT_NE(dynamic_cast<LoggingService*>(ds.DataSetService()), nullptr);
  // A descendant of the wanted class is kept.
  ds.UseLogging = false;
  TDataSetService* logging = ds.DataSetService();
  ds.CheckDataSetService();
  EXPECT_EQ(ds.DataSetService(), logging);
}

// The service hands out the offset field class for ftDATimeStampOffset and the default class for
// other types. PreInitCursor limits updates to columns with persistent fields, and unknown
// property ids are rejected.
TEST(MemDSService, FieldClassesPreInitCursorAndProps) {
  MemDSFixture fx({{"ID", dtInt32}, {"NAME", dtString, 10}});
  fx.DS->CheckDataSetService();
  TDataSetService* service = fx.DS->DataSetService();
  EXPECT_EQ(service->GetFieldClass(ftDATimeStampOffset, 0), &MakeField<TDASQLTimeStampOffsetField>);
  EXPECT_EQ(service->GetFieldClass(ftInteger, dtInt32), DefaultFieldClass(ftInteger));

  // With persistent fields only the columns that have a field stay updateable.
  auto* id = new TIntegerField(nullptr);
  id->SetFieldName("ID");
  id->SetDataSet(fx.DS.get());
  fx.Store->Open();
  // Called directly on the open store, so the updateable flags can be read without opening the
  // dataset.
  service->PreInitCursor();
  EXPECT_TRUE(fx.Store->F(0)->Updateable());
  EXPECT_FALSE(fx.Store->F(1)->Updateable());

  Variant v;
  // For a property id the service does not handle, both the setter and the getter raise an
  // assertion failure whose message contains the id.
  EXPECT_THAT(MessageOf([&] { service->SetProp(7, Variant(1)); }), HasSubstr("EAssertionFailed: 7"));
  EXPECT_THAT(MessageOf([&] { service->GetProp(7, v); }), HasSubstr("EAssertionFailed: 7"));
}

// ---- prepare, open, close ------------------------------------------------------------------

TEST(MemDSOpen, PrepareAndUnPrepare) {
  MemDSFixture fx;
  // CheckPrepared raises until Prepare has run.
  EXPECT_EQ(MessageOf([&] { fx.DS->CheckPrepared(); }), "EDatabaseError: DataSet is not prepared");
  fx.DS->Prepare();
  EXPECT_TRUE(fx.DS->Prepared());
  EXPECT_EQ(MessageOf([&] { fx.DS->CheckPrepared(); }), "<no error>");
  fx.DS->Open();
  // Unpreparing an open dataset also closes it and marks the field definitions as out of date.
  fx.DS->SetPrepared(false);
  EXPECT_FALSE(fx.DS->Active());
  EXPECT_FALSE(fx.DS->Prepared());
  EXPECT_FALSE(fx.DS->FieldDefs().Updated());

  TestMemDataSet bare(nullptr);
  bare.Prepare();  // nothing to prepare without a store
  EXPECT_FALSE(bare.Prepared());
}

// Logs each call before running the base step, so sorting and filtering appear in the shared log
// at the point they run.
class TraceStore : public MemDSStore {
 public:
  using MemDSStore::MemDSStore;
  void FilterUpdated() override {
    Log.push_back("FilterUpdated");
    MemDSStore::FilterUpdated();
  }
  void SortItems() override {
    Log.push_back("SortItems");
    MemDSStore::SortItems();
  }
  std::vector<String> Log;
};

class TraceDataSet : public ServiceDataSet {
 public:
  // UseLogging is set in the constructor so the service made later is a LoggingService, whose log
  // pointer is set after it exists.
  TraceDataSet(std::vector<String>* log) : ServiceDataSet(nullptr), Log(log) { UseLogging = true; }
  void CreateFieldDefs() override {
    Log->push_back("CreateFieldDefs");
    ServiceDataSet::CreateFieldDefs();
  }
  void ActivateFilters() override {
    Log->push_back("ActivateFilters");
    ServiceDataSet::ActivateFilters();
  }
  std::vector<String>* Log;
};

// Open runs in this order: cursor pre-init, field definitions, one number range per definition,
// sorting by the index fields, activating filters, then filtering.
TEST(MemDSOpen, StepsRunInOrder) {
  TraceStore store({{"ID", dtInt32}, {"NAME", dtString, 10}});
  store.Open();
  // Rows go in with descending IDs so the sort done on open is visible in the first record.
  store.Add({Variant(2), Variant("b")});
  store.Add({Variant(1), Variant("a")});
  std::vector<String>& log = store.Log;
  {
    TraceDataSet ds(&log);
    ds.SetIRecordSet(&store);
    ds.CheckDataSetService();
    // The cast holds because UseLogging was set, so CheckDataSetService made a LoggingService.
    static_cast<LoggingService*>(ds.DataSetService())->Log = &log;
    ds.SetIndexFieldNames("ID");
    ds.SetFiltered(true);
    // Enabling number ranges is what makes open call SetNumberRange per definition, giving the
    // "Range ID" and "Range NAME" entries.
    ds.SetNumberRange(true);
    // Drops the entries from setup so only the open sequence is compared.
    log.clear();
    ds.Open();
    EXPECT_EQ(log, (std::vector<String>{"PreInitCursor", "CreateFieldDefs", "Range ID", "Range NAME", "SortItems",
                                        "ActivateFilters", "FilterUpdated"}));
    EXPECT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);  // sorted
    static_cast<LoggingService*>(ds.DataSetService())->Log = nullptr;
  }
}

// Counts whole-dataset change notices reaching a data source.
class ChangeCounter : public TDataLink {
 public:
  int Changes = 0;

 protected:
  void DataSetChanged() override { ++Changes; }
};

TEST(MemDSOpen, DataSetChangeAfterOpenFollowsTheSwitch) {
  // Counts DataSetChanged notices while the dataset opens with the global switch set one way. The
  // two runs are compared, because open may send other notices, and the switch must add exactly
  // one.
  auto changesOnOpen = [](bool send) {
    const bool saved = SendDataSetChangeEventAfterOpen;
    // The global is saved and put back right after Open, so later code and other tests see its
    // previous value.
    SendDataSetChangeEventAfterOpen = send;
    MemDSFixture fx;
    fx.AddRow({Variant(1)});
    TDataSource source(nullptr);
    source.SetDataSet(fx.DS.get());
    ChangeCounter counter;
    counter.SetDataSource(&source);
    fx.DS->Open();
    SendDataSetChangeEventAfterOpen = saved;
    const int n = counter.Changes;
    counter.SetDataSource(nullptr);
    return n;
  };
  EXPECT_EQ(changesOnOpen(true), changesOnOpen(false) + 1);
}

// Records the notices of moves that reach a data source.
class MoveRecorder : public TDataLink {
 public:
  std::vector<std::string> Events;

 protected:
  // Each override only records its notice, so a sequence of moves can be compared against the
  // exact notices it produced.
  void CheckBrowseMode() override { Events.push_back("checkbrowse"); }
  void DataSetChanged() override { Events.push_back("changed"); }
  void DataSetScrolled(int Distance) override { Events.push_back("scrolled " + std::to_string(Distance)); }
};

// A scan without listeners skips the notices of its moves; listeners, and
// controls disabled for them, must not notice.
TEST(MemDSNotices, MovesReachListenersAlsoThroughDisabledControls) {
  MemDSFixture fx;
  // Five rows with IDs 1 to 5; after open the cursor is on the row with ID 1.
  for (int i = 1; i <= 5; ++i) fx.AddRow({Variant(i)});
  TestMemDataSet& ds = *fx.DS;
  ds.Open();
  TDataSource source(nullptr);
  source.SetDataSet(&ds);
  MoveRecorder link;
  link.SetDataSource(&source);
  // Clears the recorded notices, runs the moves, and returns only the notices those moves caused.
  auto moves = [&](const std::function<void()>& f) {
    link.Events.clear();
    f();
    return link.Events;
  };
  using ::testing::ElementsAre;
  // A window of one fetches on every move; a wider one scrolls inside itself.
  EXPECT_THAT(moves([&] { ds.Next(); }), ElementsAre("checkbrowse", "changed"));
  link.SetBufferCount(3);
  // With three records buffered, the move stays inside the window and is announced as a scroll by
  // 1.
  EXPECT_THAT(moves([&] { ds.Next(); }), ElementsAre("checkbrowse", "scrolled 1"));
  // While controls are disabled each Prior still checks browse mode, but the scroll is held back
  // and EnableControls sends one change. Two Next calls put the cursor on ID 3, so the two Prior
  // calls bring it back to 1.
  EXPECT_THAT(moves([&] {
                ds.DisableControls();
                ds.Prior();
                ds.Prior();
                ds.EnableControls();
              }),
              ElementsAre("checkbrowse", "checkbrowse", "changed"));
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);

  // Moved while disabled and with no source attached: the change is still owed.
  source.SetDataSet(nullptr);
  // The move to ID 2 happens with controls disabled and no source attached to hear it.
  ds.DisableControls();
  ds.Next();
  source.SetDataSet(&ds);
  // The owed change is sent to the reattached source when controls are enabled again.
  EXPECT_THAT(moves([&] { ds.EnableControls(); }), ElementsAre("changed"));
  link.SetDataSource(nullptr);
}

TEST(MemDSOpen, ReadsTheStoreRowsAndClosesCleanly) {
  MemDSFixture fx;
  // The first row fills five of the six columns and the second only two. Missing trailing values
  // read back as null, as AMOUNT shows on the second row.
  fx.AddRow({Variant(1), Variant("one"), Variant(WideString(u"\u00e9t\u00e9")), Variant(1.5), Variant(2.25)});
  fx.AddRow({Variant(2), Variant("two")});
  fx.DS->Open();
  EXPECT_EQ(fx.DS->RecordCount(), 2);
  // The field count follows the store's six columns, not the number of values in any row.
  EXPECT_EQ(fx.DS->FieldCount(), 6);
  EXPECT_EQ(fx.DS->FieldByName("NAME")->AsString(), "one");
  EXPECT_EQ(fx.DS->FieldByName("WNAME")->AsWideString(), u"\u00e9t\u00e9");
  EXPECT_DOUBLE_EQ(fx.DS->FieldByName("AMOUNT")->AsFloat(), 1.5);
  // The PRICE value 2.25 reads back as the string "2.25".
  EXPECT_EQ(fx.DS->FieldByName("PRICE")->AsString(), "2.25");
  fx.DS->Next();
  EXPECT_EQ(fx.DS->FieldByName("ID")->AsInteger(), 2);
  EXPECT_TRUE(fx.DS->FieldByName("AMOUNT")->IsNull());
  fx.DS->Next();
  // Two rows, so a second Next from ID 2 runs past the end.
  EXPECT_TRUE(fx.DS->Eof());
  fx.DS->Close();
  EXPECT_EQ(fx.DS->FieldCount(), 0);  // default fields go with the cursor
  EXPECT_EQ(fx.DS->RecordCount(), 0);
  EXPECT_FALSE(fx.Store->Active());  // closing the dataset closes its store
  fx.DS->Open();  // the fields come back; the plain store starts empty again
  EXPECT_EQ(fx.DS->FieldCount(), 6);
  EXPECT_EQ(fx.DS->RecordCount(), 0);
}

// ---- object field definitions -----------------------------------------------------------------

class ObjectDefsDataSet : public TestMemDataSet {
 public:
  using TestMemDataSet::TestMemDataSet;
  using TMemDataSet::CreateObjectFields;
  // Lets the flag choose between the plain and the qualified naming of object child definitions.
  bool NeedComplexUpdateFieldDefList() override { return Complex; }
  bool Complex = false;
};

// An object type with the given attribute names, all integers; the caller frees it.
TObjectType* NewObjectType(Word dataType, Integer size, std::initializer_list<const char*> names) {
  auto* type = new TObjectType();
  type->FName = "T";
  type->FDataType = dataType;
  // For array types the size is the element count: a size of 3 gives three child definitions.
  type->FSize = size;
  for (const char* n : names) {
    auto* a = new TAttribute();
    a->FName = n;
    a->FDataType = dtInt32;
    // Every attribute is an integer, so only the names vary between cases.
    type->FAttributes.Add(a);
  }
  return type;
}

// Child definitions are named after the attributes. When "P.<name>" already exists at the top
// level, the lowest free suffix is added: A clashes with P.A and P.A_1 and becomes A_2, B clashes
// with P.B and becomes B_1, and C stays C.
TEST(MemDSFieldDefs, ObjectChildNamesAvoidTopLevelNames) {
  ObjectDefsDataSet ds(nullptr);
  TFieldDefs& defs = ds.FieldDefs();
  TFieldDef* parent = defs.Add("P", ftADT);
  defs.Add("P.A", ftInteger);
  defs.Add("P.A_1", ftInteger);
  defs.Add("P.B", ftInteger);
  TObjectType* type = NewObjectType(dtObject, 0, {"A", "B", "C"});
  ds.CreateObjectFields(type, parent);
  ASSERT_EQ(parent->ChildDefs().Count(), 3);
  EXPECT_EQ(parent->ChildDefs()[0]->Name(), "A_2");
  EXPECT_EQ(parent->ChildDefs()[1]->Name(), "B_1");
  EXPECT_EQ(parent->ChildDefs()[2]->Name(), "C");
  // CreateObjectFields does not take the type over; it is freed here.
  type->Free();
}

// Array elements are named by their zero-based index, so three elements end with "2".
TEST(MemDSFieldDefs, ArrayElementsAreNumberedAndCapped) {
  ObjectDefsDataSet ds(nullptr);
  TFieldDef* arr = ds.FieldDefs().Add("ARR", ftArray);
  TObjectType* type = NewObjectType(dtArray, 3, {"E"});
  ds.CreateObjectFields(type, arr);
  ASSERT_EQ(arr->ChildDefs().Count(), 3);
  EXPECT_EQ(arr->ChildDefs()[2]->Name(), "2");

  // More elements than MaxArrayItem are not all described.
  const Integer saved = MaxArrayItem;
  // The global cap is lowered and restored right after use. With a cap of 2, a thousand-element
  // array gets only two child definitions.
  MaxArrayItem = 2;
  TFieldDef* big = ds.FieldDefs().Add("BIG", ftArray);
  TObjectType* bigType = NewObjectType(dtArray, 1000, {"E"});
  ds.CreateObjectFields(bigType, big);
  MaxArrayItem = saved;
  EXPECT_EQ(big->ChildDefs().Count(), 2);

  // With complex definition lists an element is named by its qualified path.
  ds.Complex = true;
  TFieldDef* obj = ds.FieldDefs().Add("OBJ", ftADT);
  TFieldDef* inner = obj->ChildDefs().Add("LIST", ftArray);
  // In complex mode the element name is the parent's qualified path with the index in brackets.
  EXPECT_EQ(ds.GetObjectFieldDefName(inner, 4, type), "OBJ.LIST[4]");
  ds.UpdateFieldDefList();
  // The update of the definition list leaves the array type in place and does not mark the
  // definition unnamed.
  EXPECT_EQ(inner->DataType(), ftArray);  // restored after the list update
  EXPECT_FALSE(inner->Attributes() & faUnNamed);
  type->Free();
  bigType->Free();
}

// ---- settings, exceptions ----------------------------------------------------------------

TEST(MemDS, AssignToCopiesSettings) {
  // AssignTo copies constraint, update, caching, detail delay and master/detail field settings to
  // another dataset. A target that is not a dataset raises an EConvertError.
  TestMemDataSet a(nullptr), b(nullptr);
  a.SetLocalConstraints(false);
  a.SetLocalUpdate(true);
  a.SetCachedUpdates(true);
  a.SetDetailDelay(250);
  a.SetMasterFields("ID");
  a.SetDetailFields("PARENT");
  a.AssignTo(&b);
  EXPECT_FALSE(b.LocalConstraints());
  EXPECT_TRUE(b.LocalUpdate());
  EXPECT_TRUE(b.CachedUpdates());
  EXPECT_EQ(b.DetailDelay(), 250);
  EXPECT_EQ(b.MasterFields(), "ID");
  EXPECT_EQ(b.DetailFields(), "PARENT");
  TStringList notADataSet;
  EXPECT_THAT(MessageOf([&] { a.AssignTo(&notADataSet); }), HasSubstr("EConvertError"));
}

class HandlingDataSet : public TestMemDataSet {
 public:
  using TestMemDataSet::TestMemDataSet;
  using TMemDataSet::InternalHandleException;
};

TEST(MemDS, InternalHandleExceptionGoesToTheApplicationHandler) {
  HandlingDataSet ds(nullptr);
  const TApplicationExceptionHandler saved = ApplicationHandleException;
  TObject* sender = nullptr;
  String message;
  // The handler records the sender and rethrows the exception to read its message.
  ApplicationHandleException = [&](TObject* s, std::exception_ptr e) {
    sender = s;
    try {
      std::rethrow_exception(e);
    } catch (const Exception& ex) {
      message = ex.Message();
    }
  };
  try {
    throw EDatabaseError("filter failed");
  } catch (...) {
    ds.InternalHandleException();
  }
  // Outside a catch block there is no current exception, so the handler is not called and the
  // recorded message stays "filter failed".
  ds.InternalHandleException();  // outside a handler: nothing to report
  // Restores the global handler before the assertions, so a failure cannot leave the replacement
  // installed.
  ApplicationHandleException = saved;
  EXPECT_EQ(sender, &ds);
  EXPECT_EQ(message, "filter failed");
}

class CountingUpdater : public TDataSetUpdater {
 public:
  CountingUpdater(TDataSetService* owner, int* freed) : TDataSetUpdater(owner), Freed(freed) {}
  // Bumps the caller's counter on destruction, so each freed updater is counted once.
  ~CountingUpdater() override { ++*Freed; }
  int* Freed;
};

// SetDataSetUpdater frees the updater it replaces, and clearing the service frees it together with
// its current updater, so the count goes from 1 to 2.
TEST(MemDSService, ReplacedUpdaterIsFreed) {
  TestMemDataSet ds(nullptr);
  ds.CheckDataSetService();
  TDataSetService* service = ds.DataSetService();
  int freed = 0;
  service->SetDataSetUpdater(new CountingUpdater(service, &freed));
  service->SetDataSetUpdater(new CountingUpdater(service, &freed));
  EXPECT_EQ(freed, 1);
  ds.SetDataSetService(nullptr);  // frees the service and its updater
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(ds.DataSetService(), nullptr);
}

}  // namespace
}  // namespace varnoth::test
