#include <gtest/gtest.h>

#include "platform/DataSetProvider.h"
#include "tests/components/DataSetFixture.h"
#include "tests/platform/DeltaFixture.h"
#include "components/DBAccessUpdater.h"

namespace varnoth::test {
namespace {

// As a provider's service: it makes the component layer's updater, which
// keeps the query the provider's statements run on.
class TRoadService : public TDADataSetService {
 public:
  using TDADataSetService::TDADataSetService;
  void CreateDataSetUpdater() override { SetDataSetUpdater(new TDADataSetUpdater(this)); }
};

class TRoadDataSet : public TCustomDADataSet {
 public:
  using TCustomDADataSet::TCustomDADataSet;
  TDataSetServiceClass GetDataSetServiceClass() override { return DataSetServiceClassOf<TRoadService>(); }
};

class DataSetProviderRoad : public DataSetFixture {
 protected:
  DataSetProviderRoad() {
    FreeAndNil(ds);
    ds = NewObject<TRoadDataSet>(nullptr);
    ds->SetConnection(c);
    // Selects answer rows; other statements touch one row and return none.
    Server.Responder = [](const String& sql, const std::vector<Variant>&) {
      if (sql.rfind("select", 0) == 0) return Rows(IdNameColumns(), IdNameRows(3));
      TestResult touched;
      touched.Rows.push_back({});
      return touched;
    };
  }
};
using varnoth::testing::TDeltaDataSet;

String ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<no error>";
}

// The provider's generated statement reaches the server with its markers
// numbered and its values in marker order; a "?" inside a literal stays.
TEST_F(DataSetProviderRoad, GeneratedStatementsRunWithNumberedMarkers) {
  ds->SetSQLText("select ID, NAME from T");
  ds->Open();
  TDataSetProvider provider(nullptr);
  provider.SetDataSet(ds);
  TDeltaDataSet delta({{"ID", ftInteger}, {"NAME", ftString, 20}});
  const Variant u = Unassigned();
  delta.AddRow(usModified, {1, "a?b"}, {u, "it's ?"});
  delta.AddRow(usDeleted, {2, Null()}, {u, u});
  Server.Log.clear();
  int errors = -1;
  provider.ApplyUpdates(&delta, 0, errors);
  EXPECT_EQ(errors, 0);
  for (const auto& e : provider.Errors()) ADD_FAILURE() << e.RecNo << ": " << e.Message;
  std::vector<String> lines;
  for (const String& line : Server.Log)
    if (line.rfind("execute ", 0) == 0) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"(execute update "T" set "NAME" = ? where "ID" = ? and "NAME" = ? [it's ?, 1, a?b])");
  EXPECT_EQ(lines[1], R"(execute delete from "T" where "ID" = ? and "NAME" is null [2])");
  // The kept query holds the rewritten text, its parameters named in marker order.
  auto* query = dynamic_cast<TCustomDADataSet*>(ds->Updater()->UpdateQuery());
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(Trim(query->SQL().Text()), R"(delete from "T" where "ID" = :1 and "NAME" is null)");
  ASSERT_EQ(query->Params().Count(), 1);
  EXPECT_EQ(query->Params().Items(0)->Name(), "1");
  EXPECT_FALSE(query->LockDebug());
  EXPECT_EQ(c->ConnectCount(), 0);
}

TEST_F(DataSetProviderRoad, AStatementRunsOnceAndAnswersItsRows) {
  ds->SetSQLText("select ID, NAME from T");
  ds->Open();
  Server.Log.clear();
  TParams params;
  params.CreateParam(ftInteger, "x", ptInput)->SetValue(1);
  EXPECT_EQ(ds->PSExecuteStatement("update T set a = ? -- ?", &params), 1);
  EXPECT_EQ(Server.Log, (std::vector<String>{"execute update T set a = ? -- ? [1]"}));
}

TEST_F(DataSetProviderRoad, TooFewValuesRunNothing) {
  ds->SetSQLText("select ID, NAME from T");
  ds->Open();
  Server.Log.clear();
  TParams params;
  params.CreateParam(ftInteger, "x", ptInput)->SetValue(1);
  EXPECT_NE(ErrorOf([&] { ds->PSExecuteStatement("update T set a = ? where b = ?", &params); }), "<no error>");
  for (const String& line : Server.Log) EXPECT_NE(line.rfind("execute ", 0), 0u) << line;
}

// Without a connection: no transaction to report, and the result-set form
// says what is missing instead of reaching through nothing.
TEST_F(DataSetProviderRoad, NoConnectionAnswersFalseOrRaises) {
  ds->SetConnection(nullptr);
  EXPECT_FALSE(ds->PSInTransaction());
  TDataSet* result = nullptr;
  TParams params;
  EXPECT_EQ(ErrorOf([&] { ds->PSExecuteStatement("select 1", &params, result); }), SConnectionNotDefined);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(ErrorOf([&] { ds->PSExecuteStatement("select 1", &params); }), SConnectionNotDefined);
  ds->PSStartTransaction();  // nothing to start without a connection
  ds->PSEndTransaction(true);
}

TEST_F(DataSetProviderRoad, SlotAnswers) {
  ds->SetSQLText("select ID, NAME from T order by NAME desc, 1");
  ds->Open();
  EXPECT_EQ(ds->PSGetQuoteChar(), "\"");
  EXPECT_TRUE(ds->PSIsSQLBased());
  EXPECT_TRUE(ds->PSIsSQLSupported());
  std::unique_ptr<TIndexDef> order(ds->PSGetDefaultOrder());
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Fields(), "NAME;ID");
  EXPECT_EQ(order->DescFields(), "NAME");
  ds->PSSetCommandText("");
  EXPECT_EQ(ds->SQL().Text().find("select ID, NAME from T"), 0u);
}

}  // namespace
}  // namespace varnoth::test
