// Dataset options on their own: the defaults a new options object reports.
// What setting them does to a dataset is in DataSetOptionsDataSetTest.cpp.
#include <gtest/gtest.h>

#include "components/DBAccessDataSetOptions.h"

namespace varnoth {
namespace {

TEST(DataSetOptionsTest, NewOptionsReportTheirDefaults) {
  const TDADataSetOptions o(nullptr);
  struct Flag {
    const char* Name;
    bool Value;
    bool Default;
  };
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
  for (const Flag& flag : flags) EXPECT_EQ(flag.Value, flag.Default) << flag.Name;
  EXPECT_EQ(o.UpdateBatchSize(), 1);
  EXPECT_EQ(o.CompressBlobMode(), cbNone);

  const TSmartFetchOptions smartFetch(nullptr);
  EXPECT_FALSE(smartFetch.Enabled());
  EXPECT_TRUE(smartFetch.LiveBlock());
  EXPECT_EQ(smartFetch.PrefetchedFields(), "");
  EXPECT_EQ(smartFetch.SQLGetKeyValues().Count(), 0);
}

}  // namespace
}  // namespace varnoth
