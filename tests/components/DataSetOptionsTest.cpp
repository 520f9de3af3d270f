// Dataset options on their own: the defaults a new options object reports.
// What setting them does to a dataset is in DataSetOptionsDataSetTest.cpp.
#include <gtest/gtest.h>

#include "components/DBAccessDataSetOptions.h"

namespace varnoth {
namespace {

// A fresh options object with a null owner is read flag by flag; the table pairs each read value
// with its expected default, so one loop checks every flag and names any one that differs.
TEST(DataSetOptionsTest, NewOptionsReportTheirDefaults) {
  const TDADataSetOptions o(nullptr);
  struct Flag {
    const char* Name;
    bool Value;
    bool Default;
  };
  // The values are read once, when the array is built, so the loop below only compares stored
  // values and calls no getter again.
  const Flag flags[] = {
      {"SetFieldsReadOnly", o.SetFieldsReadOnly(), true},   {"RequiredFields", o.RequiredFields(), true},
      {"StrictUpdate", o.StrictUpdate(), true},             {"NumberRange", o.NumberRange(), false},
      {"QueryRecCount", o.QueryRecCount(), false},          {"AutoPrepare", o.AutoPrepare(), false},
      {"ReturnParams", o.ReturnParams(), false},            {"TrimFixedChar", o.TrimFixedChar(), true},
      {"TrimVarChar", o.TrimVarChar(), false},              {"SetEmptyStrToNull", o.SetEmptyStrToNull(), false},
      {"LongStrings", o.LongStrings(), true},               {"RemoveOnRefresh", o.RemoveOnRefresh(), true},
      {"FlatBuffers", o.FlatBuffers(), false},              {"QuoteNames", o.QuoteNames(), false},
      {"FullRefresh", o.FullRefresh(), false},              {"LocalMasterDetail", o.LocalMasterDetail(), false},
      {"FieldsOrigin", o.FieldsOrigin(), false},            {"DefaultValues", o.DefaultValues(), false},
      {"ExtendedFieldsInfo", o.ExtendedFieldsInfo(), false}, {"UpdateAllFields", o.UpdateAllFields(), false},
      {"PrepareUpdateSQL", o.PrepareUpdateSQL(), false},    {"EnableBCD", o.EnableBCD(), false},
      {"EnableFMTBCD", o.EnableFMTBCD(), false},            {"MasterFieldsNullable", o.MasterFieldsNullable(), false},
      {"InsertAllSetFields", o.InsertAllSetFields(), false},
  };
  // The streamed name is the only thing that tells failures apart, since every flag is checked on
  // this same line.
  for (const Flag& flag : flags) EXPECT_EQ(flag.Value, flag.Default) << flag.Name;
  // Besides the flags, the defaults are a batch size of 1 and no blob compression.
  EXPECT_EQ(o.UpdateBatchSize(), 1);
  EXPECT_EQ(o.CompressBlobMode(), cbNone);

  // Smart fetch starts disabled with LiveBlock on, no prefetched fields and an empty key-values
  // text.
  const TSmartFetchOptions smartFetch(nullptr);
  EXPECT_FALSE(smartFetch.Enabled());
  EXPECT_TRUE(smartFetch.LiveBlock());
  EXPECT_EQ(smartFetch.PrefetchedFields(), "");
  EXPECT_EQ(smartFetch.SQLGetKeyValues().Count(), 0);
}

}  // namespace
}  // namespace varnoth

// ---- options of a dataset ------------------------------------------------------------

#include <functional>

#include "provider/CRProps.h"
#include "tests/components/PropRecordingFixture.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth::test {
namespace {

// Every refused setter in the tests below must raise exactly this text, since RaisedMessage's
// result is compared as a whole string.
constexpr const char* kOpenMessage = "Cannot perform this operation on an open dataset";

// One option: how to set it to its non-default value, whether the dataset
// must be closed, and the property it passes ("" when it passes none).
struct OptionCase {
  const char* Name;
  std::function<void(TCustomDADataSet&)> Set;
  // Some checks also read the dataset's own property, such as LocalConstraints or NumberRange, so
  // a case passes only when the setter reached the dataset as well as its options.
  std::function<bool(TCustomDADataSet&)> IsSet;
  // True for every case except SetFieldsReadOnly, RequiredFields, NumberRange, QuoteNames and
  // FullRefresh, which may be set while the dataset is open.
  bool NeedsClosed;
  // When empty, the case checks no logged property and relies on IsSet alone.
  String Passed;
};

// The line is built to compare equal to entries in Props: the owner's tag, a space, the property
// code, "=", and the value as VarToStr prints it.
String Prop(const char* Who, Integer Code, const Variant& Value) {
  return String(Who) + " " + IntToStr(Code) + "=" + VarToStr(Value);
}

// The cases run in this order on one dataset and are never reset, so each option stays at its
// non-default value while the later cases run.
std::vector<OptionCase> OptionCases() {
  using D = TCustomDADataSet;
  return {
      {"SetFieldsReadOnly", [](D& d) { d.Options().SetSetFieldsReadOnly(false); },
       [](D& d) { return !d.Options().SetFieldsReadOnly(); }, false, Prop("rs", prSetFieldsReadOnly, false)},
      {"RequiredFields", [](D& d) { d.Options().SetRequiredFields(false); },
       [](D& d) { return !d.Options().RequiredFields() && !d.LocalConstraints(); }, false, ""},
      {"NumberRange", [](D& d) { d.Options().SetNumberRange(true); },
       [](D& d) { return d.Options().NumberRange() && d.NumberRange(); }, false, ""},
      {"LongStrings", [](D& d) { d.Options().SetLongStrings(false); },
       [](D& d) { return !d.Options().LongStrings(); }, true, Prop("rs", prLongStrings, false)},
      {"FlatBuffers", [](D& d) { d.Options().SetFlatBuffers(true); },
       [](D& d) { return d.Options().FlatBuffers(); }, true, Prop("rs", prFlatBuffers, true)},
      {"QuoteNames", [](D& d) { d.Options().SetQuoteNames(true); },
       [](D& d) { return d.Options().QuoteNames(); }, false, Prop("cmd", prQuoteNames, true)},
      {"CompressBlobMode", [](D& d) { d.Options().SetCompressBlobMode(cbClientServer); },
       [](D& d) { return d.Options().CompressBlobMode() == cbClientServer; }, true,
       Prop("rs", prCompressBlobMode, Integer(cbClientServer))},
      {"FullRefresh", [](D& d) { d.Options().SetFullRefresh(true); },
       [](D& d) { return d.Options().FullRefresh(); }, false, Prop("rs", prFullRefresh, true)},
      {"LocalMasterDetail", [](D& d) { d.Options().SetLocalMasterDetail(true); },
       [](D& d) { return d.Options().LocalMasterDetail(); }, true, ""},
      {"FieldsOrigin", [](D& d) { d.Options().SetFieldsOrigin(true); },
       [](D& d) { return d.Options().FieldsOrigin(); }, true, Prop("rs", prFieldsOrigin, true)},
      {"DefaultValues", [](D& d) { d.Options().SetDefaultValues(true); },
       [](D& d) { return d.Options().DefaultValues(); }, true, Prop("rs", prDefaultValues, true)},
      {"ExtendedFieldsInfo", [](D& d) { d.Options().SetExtendedFieldsInfo(true); },
       [](D& d) { return d.Options().ExtendedFieldsInfo(); }, true, Prop("rs", prExtendedFieldsInfo, true)},
      {"EnableBCD", [](D& d) { d.Options().SetEnableBCD(true); },
       [](D& d) { return d.Options().EnableBCD(); }, true, Prop("cmd", prEnableBCD, true)},
      {"EnableFMTBCD", [](D& d) { d.Options().SetEnableFMTBCD(true); },
       [](D& d) { return d.Options().EnableFMTBCD(); }, true, Prop("cmd", prEnableFmtBCD, true)},
      {"InsertAllSetFields", [](D& d) { d.Options().SetInsertAllSetFields(true); },
       [](D& d) { return d.Options().InsertAllSetFields(); }, true, Prop("rs", prInsertAllSetFields, true)},
      {"CacheCalcFields", [](D& d) { d.Options().SetCacheCalcFields(true); },
       [](D& d) { return d.Options().GetCacheCalcFields(); }, true, ""},
      {"SmartFetch.PrefetchedFields", [](D& d) { d.SmartFetch().SetPrefetchedFields("name"); },
       [](D& d) { return d.SmartFetch().PrefetchedFields() == "name"; }, true,
       Prop("rs", prPrefetchedFields, "name")},
      {"SmartFetch.LiveBlock", [](D& d) { d.SmartFetch().SetLiveBlock(false); },
       [](D& d) { return !d.SmartFetch().LiveBlock(); }, true, Prop("rs", prLiveBlockOnSmartFetch, false)},
  };
}

// An exact linear match: other lines and their order are ignored, so a case proves only that its
// own property was passed.
bool Contains(const TPropLog& Log, const String& Line) {
  for (const String& line : Log)
    if (line == Line) return true;
  return false;
}

using DataSetOptionsBehaviourTest = PropRecordingFixture;

// Opening and closing first leaves a dataset that has been opened once and is closed again; each
// setter must then pass its property at once rather than at a later open.
TEST_F(DataSetOptionsBehaviourTest, OnAClosedDatasetEachOptionReachesTheProviderObjectsAtOnce) {
  OpenAndClose();
  for (const OptionCase& c : OptionCases()) {
    // Clearing before each setter ties every Contains check to that case's own call.
    Props.clear();
    c.Set(*DataSet);
    EXPECT_TRUE(c.IsSet(*DataSet)) << c.Name;
    if (!c.Passed.empty()) {
      EXPECT_TRUE(Contains(Props, c.Passed)) << c.Name;
    }
  }
}

// On an open dataset a case that needs it closed must raise, keep its old value and log nothing;
// every other case must succeed and pass its property just as it does on a closed dataset.
TEST_F(DataSetOptionsBehaviourTest, OnAnOpenDatasetOptionsThatNeedItClosedFailAndKeepTheirValue) {
  DataSet->Open();
  for (const OptionCase& c : OptionCases()) {
    Props.clear();
    if (c.NeedsClosed) {
      EXPECT_EQ(RaisedMessage([&] { c.Set(*DataSet); }), kOpenMessage) << c.Name;
      EXPECT_FALSE(c.IsSet(*DataSet)) << c.Name;
      EXPECT_TRUE(Props.empty()) << c.Name;
    } else {
      // An empty message means the setter raised nothing.
      EXPECT_EQ(RaisedMessage([&] { c.Set(*DataSet); }), "") << c.Name;
      EXPECT_TRUE(c.IsSet(*DataSet)) << c.Name;
      if (!c.Passed.empty()) {
        EXPECT_TRUE(Contains(Props, c.Passed)) << c.Name;
      }
    }
  }
  // The refused setters leave the dataset open.
  EXPECT_TRUE(DataSet->Active());
}

// Each call sets an option to the value it already has; only LongStrings and FlatBuffers check the
// open state before comparing values, and the empty log shows that no equal value passes a
// property.
TEST_F(DataSetOptionsBehaviourTest, UnchangedValuesDoNothingExceptForTheOptionsThatAlwaysAct) {
  DataSet->Open();
  Props.clear();
  // The current values: only LongStrings and FlatBuffers still check the state.
  EXPECT_EQ(RaisedMessage([&] { DataSet->Options().SetLongStrings(true); }), kOpenMessage);
  EXPECT_EQ(RaisedMessage([&] { DataSet->Options().SetFlatBuffers(false); }), kOpenMessage);
  EXPECT_EQ(RaisedMessage([&] { DataSet->Options().SetFieldsOrigin(false); }), "");
  EXPECT_EQ(RaisedMessage([&] { DataSet->Options().SetCompressBlobMode(cbNone); }), "");
  EXPECT_EQ(RaisedMessage([&] { DataSet->SmartFetch().SetLiveBlock(true); }), "");
  EXPECT_TRUE(Props.empty());
}

// The two settings guard each other: with IndexFieldNames set, enabling smart fetch fails while
// LiveBlock is on, and turning LiveBlock back on fails once smart fetch is enabled.
TEST_F(DataSetOptionsBehaviourTest, SmartFetchWithLiveBlockRefusesASortedDataset) {
  DataSet->SetIndexFieldNames("name");
  EXPECT_EQ(RaisedMessage([&] { DataSet->SmartFetch().SetEnabled(true); }),
            "IndexFieldNames must be empty when LiveBlock is True in SmartFetch mode");
  EXPECT_FALSE(DataSet->SmartFetch().Enabled());

  // Turning LiveBlock off first is what lets the enable below succeed on the sorted dataset.
  DataSet->SmartFetch().SetLiveBlock(false);
  DataSet->SmartFetch().SetEnabled(true);
  EXPECT_TRUE(DataSet->SmartFetch().Enabled());
  EXPECT_EQ(RaisedMessage([&] { DataSet->SmartFetch().SetLiveBlock(true); }),
            "IndexFieldNames must be empty when LiveBlock is True in SmartFetch mode");
  // The refused setter leaves LiveBlock off.
  EXPECT_FALSE(DataSet->SmartFetch().LiveBlock());
}

// The source belongs to a second dataset; the values set on it differ from the defaults, so the
// copy is visible on the target.
TEST_F(DataSetOptionsBehaviourTest, AssigningCopiesPlainOptionsAsValuesAndTheRestThroughTheSetters) {
  TObjectPtr<TCustomDADataSet> other(NewObject<TCustomDADataSet>(nullptr));
  TDADataSetOptions& source = other->Options();
  source.SetUpdateBatchSize(7);
  source.SetStrictUpdate(false);
  source.SetQueryRecCount(true);

  // The first Assign goes onto a closed dataset, so no setter is refused.
  OpenAndClose();
  DataSet->Options().Assign(&source);
  EXPECT_EQ(DataSet->Options().UpdateBatchSize(), 7);
  EXPECT_FALSE(DataSet->Options().StrictUpdate());
  EXPECT_TRUE(DataSet->Options().QueryRecCount());
  // Equal values reach nothing, but for the two options that always act.
  EXPECT_EQ(Props, (TPropLog{Prop("rs", prLongStrings, true), Prop("rs", prFlatBuffers, false)}));

  // Onto an open dataset the copy stops at LongStrings: what comes before it
  // (StrictUpdate) is copied, what comes after it (UpdateBatchSize) is not.
  source.SetUpdateBatchSize(9);
  source.SetStrictUpdate(true);
  // Opening now makes LongStrings' state check raise partway through the copy.
  DataSet->Open();
  // Assign raises at that point and keeps what it had already copied; nothing is rolled back.
  EXPECT_EQ(RaisedMessage([&] { DataSet->Options().Assign(&source); }), kOpenMessage);
  EXPECT_TRUE(DataSet->Options().StrictUpdate());
  // Still 7 from the first Assign, not 9, because UpdateBatchSize is copied after LongStrings.
  EXPECT_EQ(DataSet->Options().UpdateBatchSize(), 7);
}

}  // namespace
}  // namespace varnoth::test
