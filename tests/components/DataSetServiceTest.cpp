// The dataset service over the test provider: its generator, the field
// preparation after a cursor opens, the unique key list from the canned
// "indexcolumns" metadata, and what it answers for the dataset.
#include <gtest/gtest.h>

#include "provider/CRProps.h"
#include "tests/components/PropRecordingFixture.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth::test {
namespace {

class DataSetServiceTest : public PropRecordingFixture {
 protected:
  // Every test reaches the service through here: CheckDataSetService makes sure the dataset has
  // one before it is dereferenced.
  TDADataSetService& Service() {
    DataSet->CheckDataSetService();
    return *DataSet->DataSetService();
  }
  // An "indexcolumns" row: catalog, schema, table, index catalog, index
  // schema, index name, column, position, order.
  static std::vector<Variant> IndexColumn(const char* Table, const char* Index, const char* Column,
                                          const char* Schema = "") {
    // The Schema argument fills both the table's and the index's schema; each row claims position
    // 1 and ascending order.
    return {Variant(""), Variant(Schema), Variant(Table), Variant(""), Variant(Schema),
            Variant(Index), Variant(Column), Variant(1), Variant("ASC")};
  }
  // Walks the provider log from its newest line back and returns the first line that starts with
  // "metadata ", or an empty string when there is none.
  String LastMetaDataLine() const {
    for (auto it = Server.Log.rbegin(); it != Server.Log.rend(); ++it)
      if (it->rfind("metadata ", 0) == 0) return *it;
    return "";
  }
};

TEST_F(DataSetServiceTest, TheGeneratorWorksForThisDatasetAndItsRecordSet) {
  DataSet->Open();
  TDASQLGenerator* generator = Service().SQLGenerator();
  ASSERT_NE(generator, nullptr);
  // The service hands its generator to the open record set, and the generator points back at that
  // record set, so both sides use the same object.
  EXPECT_EQ(DataSet->IRecordSet()->FSQLGenerator, generator);
  EXPECT_EQ(generator->IRecordSet(), DataSet->IRecordSet());
  // The generator's service is the dataset-aware view, and it refers to this very dataset.
  auto* view = dynamic_cast<TDASQLGeneratorService*>(generator->Service());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->DataSet(), DataSet);

  // A generator set later replaces the first and is handed on the same way.
  Service().SetSQLGenerator(new TDASQLGenerator(&TDASQLGeneratorService::Create));
  EXPECT_NE(Service().SQLGenerator(), nullptr);
  EXPECT_EQ(DataSet->IRecordSet()->FSQLGenerator, Service().SQLGenerator());
}

TEST_F(DataSetServiceTest, KeySequenceIsTheGeneratorsAndMakesTheKeyFieldGenerated) {
  Variant value;
  // SetProp and GetProp answer true for the key sequence, and the value lands on the generator.
  EXPECT_TRUE(Service().SetProp(prKeySequence, Variant("dept_seq")));
  EXPECT_TRUE(Service().GetProp(prKeySequence, value));
  EXPECT_EQ(VarToStr(value), "dept_seq");
  EXPECT_EQ(Service().SQLGenerator()->KeySequence(), "dept_seq");

  DataSet->SetKeyFields("id");
  DataSet->Open();
  ASSERT_NE(Service().KeyGeneratorField(), nullptr);
  EXPECT_EQ(Service().KeyGeneratorField()->Name(), "id");
  // Once id is the key generator field, it is no longer marked Required.
  EXPECT_FALSE(DataSet->FieldByName("id")->Required());

  // A blank sequence clears the key generator at the next open.
  DataSet->Close();
  Service().SetProp(prKeySequence, Variant("  "));
  DataSet->Open();
  EXPECT_EQ(Service().KeyGeneratorField(), nullptr);
}

TEST_F(DataSetServiceTest, KeyListIsTheColumnsOfTheFirstUniqueIndex) {
  struct Case {
    const char* What;
    std::vector<std::vector<Variant>> Rows;
    String Keys;
  };
  // The key list holds the columns of the first unique index only, joined with semicolons; a row
  // with another index name or schema ends it, and rows of other tables are not counted.
  const std::vector<Case> cases = {
      {"two unique indexes", {IndexColumn("dept", "pk", "id"), IndexColumn("dept", "pk", "branch"),
                              IndexColumn("dept", "uq_name", "name")}, "id;branch"},
      {"the same index name in another schema ends the first",
       {IndexColumn("dept", "pk", "id"), IndexColumn("dept", "pk", "code", "other")}, "id"},
      {"no unique index", {}, ""},
      {"another table's index only", {IndexColumn("emp", "pk", "emp_id")}, ""},
  };
  for (const Case& c : cases) {
    // Each case replaces the canned indexcolumns rows, so no rows of an earlier case remain.
    Server.MetaData["indexcolumns"] = c.Rows;
    EXPECT_EQ(Service().GetDBKeyList("dept", ""), c.Keys) << c.What;
  }
  // The restrictions, one per line; the schema comes from GetCurrentSchema (empty here).
  EXPECT_EQ(LastMetaDataLine(),
            "metadata indexcolumns [table_catalog=; table_schema=; table_name=dept; index_name=; unique=1]");
  // A named index adds itself as the index_name restriction.
  Service().GetDBKeyList("dept", "pk");
  EXPECT_NE(LastMetaDataLine().find("index_name=pk"), String::npos);
  // The generator asks the service.
  Server.MetaData["indexcolumns"] = {IndexColumn("dept", "pk", "id")};
  EXPECT_EQ(Service().SQLGenerator()->Service()->GetDBKeyList("dept", ""), "id");
}

TEST_F(DataSetServiceTest, FieldsArePreparedAfterTheCursorOpens) {
  // The fixture's extra column information: a default for name, and id marked auto-increment.
  Extras.Defaults["name"] = "'none'";
  Extras.AutoIncrement.insert("id");
  // With these two options on, the open copies origins and default expressions to the fields; the
  // next test opens without them and both stay empty.
  DataSet->Options().SetFieldsOrigin(true);
  DataSet->Options().SetDefaultValues(true);
  DataSet->Open();

  TField* id = DataSet->FieldByName("id");
  TField* name = DataSet->FieldByName("name");
  TField* total = DataSet->FieldByName("total");
  EXPECT_EQ(id->Origin(), "dept.id");
  EXPECT_EQ(total->Origin(), "total");  // a computed column has no table
  EXPECT_EQ(name->DefaultExpression(), "'none'");
  // The auto-increment id gets no default expression, only arAutoInc.
  EXPECT_EQ(id->DefaultExpression(), "");
  EXPECT_EQ(id->AutoGenerateValue(), arAutoInc);
  EXPECT_EQ(name->AutoGenerateValue(), arNone);
  // Columns of no table of the query are read-only.
  EXPECT_FALSE(name->ReadOnly());
  EXPECT_TRUE(total->ReadOnly());
  // With name writable, the service reports that some field can be modified.
  EXPECT_TRUE(Service().IsAnyFieldCanBeModified());
}

TEST_F(DataSetServiceTest, WithoutTheOptionsFieldsKeepTheirOriginAndDefaults) {
  Extras.Defaults["name"] = "'none'";
  // Turning SetFieldsReadOnly off keeps the computed total writable.
  DataSet->Options().SetSetFieldsReadOnly(false);
  DataSet->Open();
  EXPECT_EQ(DataSet->FieldByName("name")->Origin(), "");
  EXPECT_EQ(DataSet->FieldByName("name")->DefaultExpression(), "");
  EXPECT_FALSE(DataSet->FieldByName("total")->ReadOnly());
}

TEST_F(DataSetServiceTest, ExtendedFieldInformationIsReadOncePerCursor) {
  DataSet->Open();
  EXPECT_TRUE(Service().FieldsExtInited());
  // A later call leaves a field marked writable by hand alone.
  DataSet->IRecordSet()->FieldByName("total")->SetReadOnly(false);
  // FieldsExtInited is already true, so this call leaves the fields alone.
  Service().PreInitCursor();
  EXPECT_FALSE(DataSet->IRecordSet()->FieldByName("total")->ReadOnly());
  // After the fields change it is read again.
  Service().ClearFieldDescRefs();
  EXPECT_FALSE(Service().FieldsExtInited());
  Service().PreInitCursor();
  EXPECT_TRUE(DataSet->IRecordSet()->FieldByName("total")->ReadOnly());
}

TEST_F(DataSetServiceTest, MayBeModifiedOnlyWithAWayToWriteBack) {
  struct Case {
    const char* What;
    bool ReadOnly, UniDirectional, LocalUpdate, Cached, Handler;
    bool CanModify;
  };
  // Writing back needs local updates, or cached updates with an OnUpdateRecord handler; read-only
  // or unidirectional rules it out even with local updates.
  const Case cases[] = {
      {"nothing to write with", false, false, false, false, false, false},
      {"local updates", false, false, true, false, false, true},
      {"cached updates alone", false, false, false, true, false, false},
      {"cached updates with a handler", false, false, false, true, true, true},
      {"a handler without cached updates", false, false, false, false, true, false},
      {"read-only", true, false, true, false, false, false},
      {"unidirectional", false, true, true, false, false, false},
  };
  for (const Case& c : cases) {
    DataSet->SetReadOnly(c.ReadOnly);
    DataSet->SetUniDirectional(c.UniDirectional);
    DataSet->SetLocalUpdate(c.LocalUpdate);
    DataSet->SetCachedUpdates(c.Cached);
    // The handler is cleared first so that one case's handler does not carry into the next.
    DataSet->OnUpdateRecord = nullptr;
    if (c.Handler) DataSet->OnUpdateRecord = [](TDataSet*, TUpdateKind, TUpdateAction&) {};
    EXPECT_EQ(Service().DetectCanModify(), c.CanModify) << c.What;
  }
}

TEST_F(DataSetServiceTest, PlainAnswersOfTheBaseService) {
  try {
    // OpenNext on the base service raises instead of opening a next result.
    Service().OpenNext();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Operation is not supported by the database");
    // The class name is checked so that the error is the plain Exception, not an EDatabaseError or
    // another subclass.
    EXPECT_STREQ(e.ClassName(), "Exception");
  }
  EXPECT_EQ(Service().GetRecCount(), 0);
  EXPECT_FALSE(Service().Executing());
  EXPECT_EQ(Service().GetCurrentSchema(), "");
  EXPECT_FALSE(Service().NeedParamValuesOnPrepare());
  EXPECT_EQ(Service().IdentityField(), nullptr);
}

TEST_F(DataSetServiceTest, TheGeneratorReadsTheDatasetThroughItsView) {
  DataSet->SQL().SetText("SELECT id, name, total FROM dept WHERE id = :id");
  // The SQL has one parameter, id, and a filter that the final SQL must carry.
  DataSet->SetFilterSQL("total > 0");
  TSQLGeneratorService& view = *Service().SQLGenerator()->Service();
  EXPECT_TRUE(view.ParamExists("id"));
  EXPECT_FALSE(view.ParamExists("name"));
  EXPECT_EQ(view.FilterSQL(), "total > 0");
  // The view answers with the dataset's own base and final SQL.
  EXPECT_EQ(view.BaseSQL(), DataSet->BaseSQL());
  EXPECT_EQ(view.FinalSQL(), DataSet->FinalSQL());
  EXPECT_NE(view.FinalSQL().find("total > 0"), String::npos);
  EXPECT_EQ(view.GetUpdateCommand(), nullptr);  // no update statement ran yet
  try {
    // RaiseError throws an EDatabaseError carrying the given message.
    view.RaiseError("Key fields not found");
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Key fields not found");
  }
}

}  // namespace
}  // namespace varnoth::test
