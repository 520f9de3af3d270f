// The dataset on the private MariaDB through the pass-through: the final
// SQL with its master/detail condition runs on the server, with the
// master's values bound, in both master/detail modes.
#include <gtest/gtest.h>

#include "tests/components/DataSetFixture.h"

namespace varnoth {
namespace {

class DataSetServer : public test::DataSetFixture {
 protected:
  // Moves ds itself from First to Eof and collects each DID as text, so the detail cursor is left
  // at Eof after a call; an empty detail gives an empty list.
  std::vector<String> DetailIDs() {
    std::vector<String> ids;
    for (ds->First(); !ds->Eof(); ds->Next()) ids.push_back(ds->FieldByName("DID")->AsString());
    return ids;
  }
};

TEST_F(DataSetServer, MasterDetailOnServerRows) {
  VARNOTH_REQUIRE_DB(cfg);
  TObjectPtr<test::TPassThroughConnection> conn(NewObject<test::TPassThroughConnection>());
  conn->Open(cfg);
  const String m = testing::UniqueName("dsm");
  const String d = testing::UniqueName("dsd");
  conn->Query("CREATE TABLE \"" + m + "\" (\"ID\" INT, \"NAME\" VARCHAR(10))");
  conn->Query("CREATE TABLE \"" + d + "\" (\"DID\" INT, \"MID\" INT)");
  // The NULL master key and the detail row with a NULL MID are there to check that a NULL master
  // key pairs with no detail row, not even the one whose MID is NULL.
  conn->Query("INSERT INTO \"" + m + "\" VALUES (1, 'one'), (NULL, 'none'), (3, 'three')");
  conn->Query("INSERT INTO \"" + d + "\" VALUES (11, 1), (12, 1), (20, NULL), (31, 3)");
  const test::TestResponder masterRows =
      test::PassThroughResponder(*conn, {{.Name = "ID", .DataType = dtInt32}, {.Name = "NAME", .DataType = dtString, .Length = 10}});
  const test::TestResponder detailRows =
      test::PassThroughResponder(*conn, {{.Name = "DID", .DataType = dtInt32}, {.Name = "MID", .DataType = dtInt32}});
  // Both datasets share one responder: a statement naming the master table gets the master's two
  // columns, and any other statement is read with the detail's columns.
  Server.Responder = [&](const String& SQL, const std::vector<Variant>& Values) {
    return SQL.find(m) != String::npos ? masterRows(SQL, Values) : detailRows(SQL, Values);
  };
  TCustomDADataSet* master = NewObject<TCustomDADataSet>(nullptr);
  master->SetConnection(c);
  master->SetSQLText("SELECT \"ID\", \"NAME\" FROM \"" + m + "\" ORDER BY \"NAME\" DESC");
  master->Open();  // three, one, none
  TDataSource* source = new TDataSource(nullptr);
  source->SetDataSet(master);

  ds->SetSQLText("SELECT \"DID\", \"MID\" FROM \"" + d + "\" ORDER BY \"DID\"");
  ds->SetMasterSource(source);
  ds->SetMasterFields("ID");
  // Here the detail field is a quoted column, as it goes into the server's condition; the local
  // mode below names the field MID unquoted.
  ds->SetDetailFields("\"MID\"");
  ds->Open();
  // Under NAME DESC the master's first row is three, ID 3, so only detail 31 matches.
  EXPECT_EQ(DetailIDs(), (std::vector<String>{"31"}));
  master->Next();
  EXPECT_EQ(DetailIDs(), (std::vector<String>{"11", "12"}));
  master->Next();
  EXPECT_EQ(DetailIDs(), (std::vector<String>{})) << "a NULL key matches nothing";

  // Local mode: every row once, filtered by the master's values.
  ds->Close();
  ds->Options().SetLocalMasterDetail(true);
  ds->SetDetailFields("MID");
  master->First();
  ds->Open();
  EXPECT_EQ(DetailIDs(), (std::vector<String>{"31"}));
  master->Next();
  EXPECT_EQ(DetailIDs(), (std::vector<String>{"11", "12"}));
  // The last statement run is the plain detail SQL with no master condition added, which shows
  // that the filtering happened locally.
  EXPECT_EQ(Executed().back(), "SELECT \"DID\", \"MID\" FROM \"" + d + "\" ORDER BY \"DID\"");

  ds->Close();
  // The master source is detached before the source and the master are freed, so ds holds no
  // pointer to either.
  ds->SetMasterSource(nullptr);
  delete source;
  FreeAndNil(master);
  // With both datasets closed and freed, the connection is left with no users.
  EXPECT_EQ(c->ConnectCount(), 0);
  conn->Query("DROP TABLE \"" + m + "\"");
  conn->Query("DROP TABLE \"" + d + "\"");
}

TEST_F(DataSetServer, FilterSQLAndTextOperationsRunOnTheServer) {
  VARNOTH_REQUIRE_DB(cfg);
  TObjectPtr<test::TPassThroughConnection> conn(NewObject<test::TPassThroughConnection>());
  conn->Open(cfg);
  const String t = testing::UniqueName("dst");
  conn->Query("CREATE TABLE \"" + t + "\" (\"ID\" INT, \"NAME\" VARCHAR(10))");
  conn->Query("INSERT INTO \"" + t + "\" VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')");
  Server.Responder = test::PassThroughResponder(
      *conn, {{.Name = "ID", .DataType = dtInt32}, {.Name = "NAME", .DataType = dtString, .Length = 10}});
  ds->SetSQLText("SELECT \"ID\", \"NAME\" FROM \"" + t + "\" ORDER BY \"ID\"");
  ds->SetFilterSQL("\"ID\" > 1");
  ds->AddWhere("\"ID\" < :Top");
  ds->ParamByName("Top")->SetValue(4);
  ds->SetOrderBy("\"ID\" DESC");
  ds->Open();
  std::vector<String> names;
  for (ds->First(); !ds->Eof(); ds->Next()) names.push_back(ds->FieldByName("NAME")->AsString());
  // With the filter, the added WHERE and Top bound to 4, the server keeps IDs 2 and 3, and the new
  // ORDER BY lists them descending: c, b.
  EXPECT_EQ(names, (std::vector<String>{"c", "b"}));
  ds->Close();
  // RestoreSQL drops the added condition and order; with the filter SQL cleared too, all four rows
  // come back.
  ds->RestoreSQL();
  ds->SetFilterSQL("");
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 4);
  ds->Close();
  conn->Query("DROP TABLE \"" + t + "\"");
}

}  // namespace
}  // namespace varnoth
