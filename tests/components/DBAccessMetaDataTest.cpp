/*
 * Checks the connection's name-list methods and TDAMetaData against canned metadata rows in the
 * fixture's server. The server logs each request as "metadata <kind> [restrictions]". The
 * constructor loads rows for tables, databases, procedures, columns, constraints and constraint
 * columns, then opens a connection. The parameterised cases run one list method on a list that
 * already holds a stale line, then compare the result and the logged requests, both joined with
 * '|'. The other tests cover default-schema prefixes, kind and restriction changes closing the
 * set, disconnect behaviour, failing opens and transaction choice.
 */
#include "platform/StringList.h"
#include "tests/components/TransactionFixture.h"

namespace varnoth::test {
namespace {

class MetaDataTest : public TransactionFixture {
 protected:
  MetaDataTest() {
    // Tables: catalog, schema, name, type.
    Server.MetaData["tables"] = {{"def", "shop", "orders", "TABLE"},
                                 {"def", "shop", "order lines", "TABLE"},
                                 {"def", "Sales", "totals", "VIEW"},
                                 {"", "", "loose", "TABLE"}};
    Server.MetaData["databases"] = {{"shop"}, {"sales"}};
    // Procedures: catalog, schema, name, type.
    Server.MetaData["procedures"] = {{"def", "shop", "close_day", "PROCEDURE"}, {"", "", "tax", "FUNCTION"}};
    // Columns: catalog, schema, table, column, position, then the type columns.
    Server.MetaData["columns"] = {{"def", "shop", "orders", "id", 1},
                                  {"def", "shop", "orders", "placed at", 2},
                                  {"def", "shop", "totals", "sum", 1}};
    // Constraints: catalog, schema, table, name, type.
    Server.MetaData["constraints"] = {{"def", "shop", "orders", "fk_customer", "FOREIGN KEY"},
                                      {"def", "shop", "orders", "pk_orders", "PRIMARY KEY"},
                                      {"def", "shop", "order lines", "u_lines", "UNIQUE"}};
    // Constraint columns: catalog, schema, table, constraint, column, position.
    Server.MetaData["constraintcolumns"] = {{"def", "shop", "orders", "fk_customer", "customer", 1},
                                            {"def", "shop", "orders", "pk_orders", "id", 1},
                                            {"def", "shop", "orders", "pk_orders", "placed at", 2}};
    connection = NewConnection();
  }

  // Joins the items with '|' and no trailing bar; an empty list gives "".
  static String Lines(const TStrings& List) {
    String s;
    for (int i = 0; i < List.Count(); ++i) s += (i == 0 ? "" : "|") + List.Get(i);
    return s;
  }

  ConnectionPtr connection;
};

// Each list from its own kind and restrictions; names that need quotes
// come quoted by the dialect.
struct NameListCase {
  // Also becomes the generated test name through the last argument of INSTANTIATE_TEST_SUITE_P.
  const char* Name;
  std::function<void(TCustomDAConnection& C, TStrings& List)> Fill;
  const char* Expected;
  const char* Request;  // the metadata line the provider saw
};

class NameListTest : public MetaDataTest, public ::testing::WithParamInterface<NameListCase> {};

// "stale" never appears in an expected result, so every list method must clear the list before
// filling it.
TEST_P(NameListTest, FromCannedMetaData) {
  TStringList list;
  list.Add("stale");
  GetParam().Fill(*connection, list);
  EXPECT_EQ(Lines(list), GetParam().Expected);
  String request;
  // rfind at position 0 is a prefix test: only log lines starting with "metadata " are gathered,
  // in the order they were sent.
  for (const String& line : Server.Log)
    if (line.rfind("metadata ", 0) == 0) request += (request.empty() ? "" : "|") + line;
  EXPECT_EQ(request, GetParam().Request);
  // The implicit connect of the list is undone: the connection stays as the
  // list's own open left it, with no implicit user counted.
  EXPECT_EQ(connection->ConnectCount(), 0);
}

// Local lists give bare names, and qualified ones join catalog, schema and name with '.'. A name
// with a space is quoted, and "loose" has an empty catalog and schema, so it gets no prefix.
// TABLE_TYPE=TABLE leaves out the view "totals". "order lines" has only a UNIQUE constraint, so
// its key lookup stops after the constraints request and gives an empty list.
INSTANTIATE_TEST_SUITE_P(
    Lists, NameListTest,
    ::testing::Values(
        NameListCase{"LocalTables", [](TCustomDAConnection& C, TStrings& L) { C.GetTableNames(L); },
                     "orders|\"order lines\"|totals|loose", "metadata tables [SCOPE=LOCAL]"},
        NameListCase{"AllTablesQualified", [](TCustomDAConnection& C, TStrings& L) { C.GetTableNames(L, true, true); },
                     "def.shop.orders|def.shop.\"order lines\"|loose", "metadata tables [TABLE_TYPE=TABLE]"},
        NameListCase{"Databases", [](TCustomDAConnection& C, TStrings& L) { C.GetDatabaseNames(L); }, "shop|sales",
                     "metadata databases"},
        NameListCase{"LocalProcedures", [](TCustomDAConnection& C, TStrings& L) { C.GetStoredProcNames(L); },
                     "close_day|tax", "metadata procedures [SCOPE=LOCAL]"},
        NameListCase{"AllProcedures", [](TCustomDAConnection& C, TStrings& L) { C.GetStoredProcNames(L, true); },
                     "def.shop.close_day|tax", "metadata procedures"},
        NameListCase{"Fields", [](TCustomDAConnection& C, TStrings& L) { C.GetFieldNames("orders", L); },
                     "id|\"placed at\"", "metadata columns [SCOPE=LOCAL; TABLE_NAME=orders]"},
        NameListCase{"KeyFields", [](TCustomDAConnection& C, TStrings& L) { C.GetKeyFieldNames("orders", L); },
                     "id|\"placed at\"",
                     "metadata constraints [SCOPE=LOCAL; Table_Name=orders]|"
                     "metadata constraintcolumns [SCOPE=LOCAL; Table_Name=orders]"},
        NameListCase{"NoPrimaryKey",
                     [](TCustomDAConnection& C, TStrings& L) { C.GetKeyFieldNames("order lines", L); }, "",
                     "metadata constraints [SCOPE=LOCAL; Table_Name=order lines]"}),
    [](const ::testing::TestParamInfo<NameListCase>& info) { return std::string(info.param.Name); });

// The default schema of a provider: its tables without prefix, the others
// as schema.table (schemas compared in lower case).
class SchemaConnection : public TTxnConnection {
 public:
  using TTxnConnection::TTxnConnection;
  String DefaultTableSchema() override { return "sales"; }
};

// "totals" sits under "Sales" and still has no prefix, while the "shop" tables do; "loose" has no
// schema to add.
TEST_F(MetaDataTest, TableNamesOutsideTheDefaultSchemaArePrefixed) {
  // Wired to the fixture's server by hand, not through NewConnection.
  TObjectPtr<SchemaConnection> schemaConnection(NewObject<SchemaConnection>(nullptr));
  schemaConnection->Server = &Server;
  TStringList list;
  schemaConnection->GetTableNames(list);
  EXPECT_EQ(Lines(list), "shop.orders|shop.\"order lines\"|totals|loose");
}

// Setting the same kind leaves the set open. Changing only its case, or adding a restriction,
// closes it, so the next Open runs the request again; with TABLE_TYPE=VIEW it returns the single
// view row.
TEST_F(MetaDataTest, KindAndRestrictionChangesClose) {
  TObjectPtr<TDAMetaData> metaData(connection->CreateMetaData());
  metaData->SetMetaDataKind("TABLES");
  metaData->Open();
  EXPECT_EQ(metaData->RecordCount(), 4);
  metaData->SetMetaDataKind("TABLES");
  EXPECT_TRUE(metaData->Active());
  metaData->SetMetaDataKind("tables");
  EXPECT_FALSE(metaData->Active());
  metaData->Open();
  EXPECT_EQ(metaData->RecordCount(), 4);
  metaData->Restrictions().Add("TABLE_TYPE=VIEW");
  EXPECT_FALSE(metaData->Active());
  metaData->Open();
  EXPECT_EQ(metaData->RecordCount(), 1);
  EXPECT_EQ(metaData->FieldByName("TABLE_NAME")->AsString(), "totals");
  // Another kind has its own columns.
  metaData->SetMetaDataKind("databases");
  // Cleared before reopening, so the databases request carries no table restriction.
  metaData->Restrictions().Clear();
  metaData->Open();
  EXPECT_EQ(metaData->FieldCount(), 1);
  EXPECT_EQ(metaData->FieldByName("DATABASE_NAME")->AsString(), "shop");
}

// Listing kinds sends nothing to the server; the log stays empty.
TEST_F(MetaDataTest, KindsListedBeforeAnyOpen) {
  TObjectPtr<TDAMetaData> metaData(connection->CreateMetaData());
  TStringList kinds;
  metaData->GetMetaDataKinds(kinds);
  EXPECT_GE(kinds.IndexOf("Tables"), 0);
  EXPECT_EQ(Server.Joined(), "");
}

// The same connection is reused for both modes. A disconnect closes the open set in connected mode
// and leaves it active in disconnected mode.
TEST_F(MetaDataTest, DisconnectClosesUnlessDisconnectedMode) {
  for (bool disconnectedMode : {false, true}) {
    SCOPED_TRACE(disconnectedMode ? "disconnected mode" : "connected mode");
    connection->Options()->SetDisconnectedMode(disconnectedMode);
    connection->Connect();
    TObjectPtr<TDAMetaData> metaData(connection->CreateMetaData());
    metaData->SetMetaDataKind("databases");
    metaData->Open();
    connection->Disconnect();
    EXPECT_EQ(metaData->Active(), disconnectedMode);
  }
}

// With no connection, Open raises "Connection is not defined". With an unknown kind, Open raises a
// non-empty message whose text is not pinned here, and the set stays closed.
TEST_F(MetaDataTest, OpenWithoutConnectionOrUnknownKindFails) {
  TObjectPtr<TDAMetaData> metaData(new TDAMetaData(nullptr));
  metaData->SetMetaDataKind("tables");
  EXPECT_EQ(RaisedMessage([&] { metaData->Open(); }), "Connection is not defined");
  metaData->SetConnection(connection.get());
  metaData->SetMetaDataKind("no such kind");
  EXPECT_NE(RaisedMessage([&] { metaData->Open(); }), "");
  EXPECT_FALSE(metaData->Active());
  // The implicit connect of the failed open is undone.
  EXPECT_EQ(connection->ConnectCount(), 0);
}

// The open uses the transaction it is given only when the connection runs
// several; otherwise the connection's own.
TEST_F(MetaDataTest, UsedTransactionBothWays) {
  // Each round gets its own connection, made with the multiple flag. Resetting the transaction
  // pointer frees the transaction, and GetTransaction then gives nullptr.
  for (bool multiple : {false, true}) {
    ConnectionPtr own = NewConnection(multiple);
    TransactionPtr transaction(NewObject<TTxnTransaction>(nullptr));
    transaction->DoAddConnection(own.get());
    TObjectPtr<TDAMetaData> metaData(own->CreateMetaData());
    metaData->SetTransaction(transaction.get());
    EXPECT_EQ(metaData->UsedTransaction(), multiple ? transaction.get() : own->GetDefaultTransaction());
    transaction.reset();
    EXPECT_EQ(metaData->GetTransaction(), nullptr);
  }
}

}  // namespace
}  // namespace varnoth::test
