/*
 * Checks the field-type table and the unit's process-wide switches and helpers. A default-built
 * TFieldTypeInfos holds 26 named types in a fixed order; Check validates a type with an optional
 * length and scale and returns an error object instead of raising, and lookups by name or type
 * return the first matching entry. The process-wide table exists between StartUpComponents and
 * ShutDownComponents, either of which may be called twice, and it is the one the field type map
 * reports. Further tests pin the statement type names, the update kind mapping, the default
 * switches, the cursor hook and the non-owning typed lists.
 */
#include "components/DBAccessBase.h"

#include <gtest/gtest.h>

#include "components/ComponentsStartUp.h"
#include "platform/Params.h"

namespace varnoth {
namespace {

TEST(FieldTypeInfos, CheckAnswersWithAnErrorOrNull) {
  // Length and Scale of -1 mean not given; Message is the text Check's error must carry.
  struct TCase {
    TFieldType FieldType;
    Integer Length, Scale;
    const char* Message;  // "" = valid
  };
  const TCase cases[] = {
      {ftString, 20, -1, ""},
      {ftString, -1, -1, ""},
      {ftBCD, 10, 2, ""},
      {ftFMTBcd, -1, 4, ""},
      {ftGuid, -1, -1, ""},
      {ftString, 20, 2, "Scale cannot be specified for the \"String\" field type"},
      {ftInteger, 10, -1, "Length cannot be specified for the \"Integer\" field type"},
      // Length is looked at before scale.
      {ftMemo, 1, 1, "Length cannot be specified for the \"Memo\" field type"},
      {ftUnknown, -1, -1, "Field type is not defined"},
      {ftUnknown, 5, 5, "Field type is not defined"},
      {ftCursor, -1, -1, "Unsupported field type: 22"},
      {TFieldType(300), -1, -1, "Unsupported field type: 300"},
  };
  const TFieldTypeInfos infos;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    std::unique_ptr<EInvalidFieldTypeMapping> error;
    // Check answers through its return value: an error object for an invalid combination, null for
    // a valid one.
    ASSERT_NO_THROW(error = infos.Check(c.FieldType, c.Length, c.Scale));
    EXPECT_EQ(error ? error->Message() : String(), c.Message);
  }
}

TEST(FieldTypeInfos, HoldsTheNamedTypesInSearchOrder) {
  const TFieldTypeInfos infos;
  // Index 12 holds BCD and index 25, the last, holds Guid; Cursor is in the table by neither name
  // nor type.
  ASSERT_EQ(infos.Count(), 26);
  EXPECT_EQ(infos.TypeInfos(0)->Name(), "Boolean");
  EXPECT_EQ(infos.TypeInfos(12)->FieldType(), ftBCD);
  EXPECT_EQ(infos.TypeInfos(25)->Name(), "Guid");
  // Found by name in any case with blanks and control characters around it.
  ASSERT_NE(infos.FindTypeInfo(" memo\t"), nullptr);
  EXPECT_EQ(infos.FindTypeInfo(" memo\t")->FieldType(), ftMemo);
  EXPECT_EQ(infos.FindTypeInfo("fmtbcd")->FieldType(), ftFMTBcd);
  EXPECT_EQ(infos.FindTypeInfo("Cursor"), nullptr);
  EXPECT_EQ(infos.FindTypeInfo(ftCursor), nullptr);
  EXPECT_EQ(infos.FindTypeInfo(ftWideString)->Name(), "WideString");
}

TEST(FieldTypeInfos, FirstEntryOfATypeWins) {
  TFieldTypeInfos infos;
  // Add appends, so ftString now has two entries: lookup by type returns the earlier String, while
  // lookup by name finds the new Text.
  infos.Add(ftString, "Text", false, false);
  EXPECT_EQ(infos.FindTypeInfo(ftString)->Name(), "String");
  EXPECT_EQ(infos.FindTypeInfo("text")->FieldType(), ftString);
  infos.Delete(18);  // "String"
  EXPECT_EQ(infos.FindTypeInfo(ftString)->Name(), "Text");
  infos.Clear();
  EXPECT_EQ(infos.Count(), 0);
}

TEST(FieldTypeInfos, TheProcessTableLivesFromStartUpToShutDown) {
  // The test program has started the system.
  ASSERT_NE(FieldTypeInfos(), nullptr);
  EXPECT_EQ(&TDAFieldTypeMap::Instance()->GetFieldTypeInfos(), FieldTypeInfos());
  TFieldTypeInfos* before = FieldTypeInfos();
  // A second start-up keeps the same table; shut-down clears it, a repeated shut-down does
  // nothing, and a new start-up builds a full table again.
  StartUpComponents();  // idempotent
  EXPECT_EQ(FieldTypeInfos(), before);
  ShutDownComponents();
  EXPECT_EQ(FieldTypeInfos(), nullptr);
  ShutDownComponents();
  StartUpComponents();
  ASSERT_NE(FieldTypeInfos(), nullptr);
  EXPECT_EQ(FieldTypeInfos()->Count(), 26);
}

TEST(DBAccessUnit, StatementTypeNamesAndUpdateKinds) {
  EXPECT_EQ(StatementTypeNames[stQuery], "Select");
  EXPECT_EQ(StatementTypeNames[stRefresh], "Refresh");
  // Every kind from stCustom to stBatchUpdate has an empty name.
  for (int kind = stCustom; kind <= stBatchUpdate; ++kind) EXPECT_EQ(StatementTypeNames[size_t(kind)], "");
  EXPECT_EQ(StatementTypeNames[stRecCount], "Record count");

  EXPECT_EQ(UpdateKindToStatementType(TUpdateKind::ukModify), stUpdate);
  EXPECT_EQ(UpdateKindToStatementType(TUpdateKind::ukInsert), stInsert);
  EXPECT_EQ(UpdateKindToStatementType(TUpdateKind::ukDelete), stDelete);
  // Only modify, insert and delete map to a statement type; any other kind fails an assertion.
  EXPECT_THROW(UpdateKindToStatementType(TUpdateKind(7)), EAssertionFailed);
}

TEST(DBAccessUnit, SwitchesHooksAndRoutines) {
  EXPECT_TRUE(BoundParams);
  EXPECT_TRUE(PreventPSKeyFields);
  EXPECT_FALSE(BaseSQLOldBehavior || SQLGeneratorCompatibility || ResyncBeforeFetch || OldFieldsReadOnly ||
               ParamStringAsAnsiString || OldCachedUpdateLockMode);
  EXPECT_EQ(ShowConnectFormProc.load(), nullptr);

  // SetCursor passes the cursor value to SetCursorProc when one is set, -30 for crSQLArrow as seen
  // here; the hook is cleared before checking so later tests run without it.
  SetCursor(crSQLArrow);  // no hook: nothing happens
  static Integer seen = 0;
  SetCursorProc = [](Integer cursor) { seen = cursor; };
  SetCursor(crSQLArrow);
  SetCursorProc = nullptr;
  EXPECT_EQ(seen, -30);

  TParams params;
  params.CreateParam(ftInteger, "A", ptInput);
  params.CreateParam(ftString, "b", ptInput);
  // Recreating the references keeps the parameters' names and their case.
  RecreateParamsRef(&params);
  EXPECT_EQ(params[0]->Name(), "A");
  EXPECT_EQ(params[1]->Name(), "b");
}

TEST(DBAccessUnit, TypedListsReferWithoutOwning) {
  TDATransactions list;
  // The list stores the pointers without dereferencing them, so fake addresses are enough; Remove
  // returns the old index or -1 when absent, and an index out of range raises EListError.
  auto* a = reinterpret_cast<TDATransaction*>(0x10);
  auto* b = reinterpret_cast<TDATransaction*>(0x20);
  EXPECT_EQ(list.Add(a), 0);
  EXPECT_EQ(list.Add(b), 1);
  EXPECT_EQ(list.IndexOf(b), 1);
  EXPECT_EQ(list.Remove(a), 0);
  EXPECT_EQ(list[0], b);
  EXPECT_EQ(list.Remove(a), -1);
  EXPECT_THROW(list.Items(1), EListError);
  TDAConnections connections;
  EXPECT_EQ(connections.Count(), 0);
}

}  // namespace
}  // namespace varnoth
