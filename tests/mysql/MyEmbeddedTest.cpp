// The MySQL provider over the embedded server: the server runs in the test
// process, started from the connection's own lines with a data folder of
// the process. A process starts it once at most, so CTest runs each of these
// tests in a process of its own; none of them runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include "components/DBAccessDataSet.h"
#include "components/Zov.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "net/MySqlApiEmbeddedZov.h"
#include "platform/DateTime.h"
#include "tests/mysql/MySqlFixture.h"
#include "tests/net/EmbeddedTestSupport.h"

namespace varnoth::test {
namespace {

using namespace embtest;

const char* const kSecondInstance =
    "Cannot run second Embedded server instance for single data folder. Please see details in Pentrel help or "
    "MySQL Reference manual";

// A provider connection to the embedded server, not connected. The server
// needs no account: it runs without grant tables.
TObjectPtr<TMySQLConnection> NewEmbeddedConnection(const String& Lines = ServerLines(), const String& Database = "") {
  TObjectPtr<TMySQLConnection> connection(NewObject<TMySQLConnection>());
  connection->SetProp(prEmbedded, true);
  connection->SetProp(prEmbParams, Lines);
  connection->SetProp(prDatabase, Database);
  connection->SetUsername("root");
  return connection;
}

String Scalar(TMySQLConnection& Connection, const std::string& SQL) {
  return RawQuery(Connection, SQL).at(0).at(0).value_or("NULL");
}

void AddParam(TMySQLCommand& Command, Integer Index, Word DataType, const Variant& Value) {
  TParamDesc* param = Command.Params().Items(Index);
  param->SetDataType(DataType);
  param->SetValue(Value);
}

TEST(MyConnectionEmbedded, StatementsRowsTransactionAndMetaData) {
  VARNOTH_SKIP_EMBEDDED_UNDER_TSAN();
  auto c = NewEmbeddedConnection();
  c->Connect("");
  ASSERT_TRUE(c->GetConnected());
  EXPECT_EQ(c->MySQLAPI(), static_cast<TMySQLAPI*>(&MyAPIEmbedded()));
  // The server of this process: the data folder is this test's.
  EXPECT_EQ(Scalar(*c, "SELECT @@datadir"), DataDir() + "/");
  EXPECT_EQ(c->GetServerVersionFull().rfind("10.11.", 0), 0u) << c->GetServerVersionFull();

  RawQuery(*c, std::string("CREATE DATABASE emb"));
  c->SetProp(prDatabase, String("emb"));
  EXPECT_EQ(Scalar(*c, "SELECT DATABASE()"), "emb");
  RawQuery(*c, std::string("CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20), amount DOUBLE, at DATETIME, "
                           "span TIME) ENGINE=InnoDB"));

  TObjectPtr<TMySQLCommand> insert(NewObject<TMySQLCommand>());
  insert->SetConnection(c.get());
  insert->SetSQL("INSERT INTO t VALUES (:id, :name, :amount, :at, :span)");
  ASSERT_EQ(insert->Params().Count(), 5);
  AddParam(*insert, 0, dtInt32, Variant(Integer(1)));
  AddParam(*insert, 1, dtString, Variant(String("it's")));
  AddParam(*insert, 2, dtFloat, Variant(12.5));
  AddParam(*insert, 3, dtDateTime, Variant::FromDate(EncodeDate(2024, 2, 29) + 0.5));
  AddParam(*insert, 4, dtTime, Variant::FromDate(0.25));
  insert->Prepare();
  ASSERT_TRUE(insert->GetPrepared());
  insert->Execute();
  EXPECT_EQ(insert->RowsAffected(), 1);
  AddParam(*insert, 0, dtInt32, Variant(Integer(2)));
  AddParam(*insert, 1, dtString, Variant(String("back\\slash")));
  insert->Params().Items(2)->SetNull(true);
  insert->Execute();
  insert->Unprepare();

  const String sql = "SELECT id, name, amount, CAST(at AS CHAR), CAST(span AS CHAR) FROM t ORDER BY id";
  const std::vector<std::vector<String>> want = {{"1", "it's", "12.5", "2024-02-29 12:00:00", "06:00:00"},
                                                 {"2", "back\\slash", "NULL", "2024-02-29 12:00:00", "06:00:00"}};
  EXPECT_EQ(RecordSetValues(*OpenRecordSet(*c, sql)), want) << "text rows";
  EXPECT_EQ(RecordSetValues(*OpenRecordSet(*c, sql, true)), want) << "binary rows";

  // The session's status flags come from the library's connection record.
  TMySQLAPI& api = *c->MySQLAPI();
  TObjectPtr<TMySQLTransaction> transaction(NewObject<TMySQLTransaction>());
  transaction->AddConnection(c.get());
  transaction->StartTransaction();
  EXPECT_NE(api.mysql_server_status(c->MySQL()) & SERVER_STATUS_IN_TRANS, 0u);
  RawQuery(*c, std::string("DELETE FROM t"));
  EXPECT_EQ(Scalar(*c, "SELECT COUNT(*) FROM t"), "0");
  transaction->Rollback();
  EXPECT_EQ(api.mysql_server_status(c->MySQL()) & SERVER_STATUS_IN_TRANS, 0u);
  EXPECT_EQ(Scalar(*c, "SELECT COUNT(*) FROM t"), "2");
  EXPECT_TRUE(c->NeedBackslashes());
  RawQuery(*c, std::string("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'"));
  EXPECT_FALSE(c->NeedBackslashes()) << "literals would escape with a backslash the server takes as text";

  TObjectPtr<TCRMetaData> meta(c->GetMetaDataClass()());
  TStringList restrictions;
  restrictions.Add("TABLE_NAME=t");
  TData* columns = meta->GetMetaData(c.get(), nullptr, "Columns", restrictions);
  std::vector<String> names;
  TDataHelper helper(columns);
  helper.AllocBuffer();
  columns->SetToBegin();
  Integer nameField = 0;
  for (Integer i = 0; i < columns->Fields().Count(); ++i)
    if (columns->Fields().Items(i)->Name() == "COLUMN_NAME") nameField = i + 1;
  ASSERT_NE(nameField, 0);
  while (helper.NextRecord()) names.push_back(VarToStr(helper.GetFieldValue(nameField)));
  EXPECT_EQ(names, (std::vector<String>{"id", "name", "amount", "at", "span"}));

  c->Disconnect();
  EXPECT_EQ(MyAPIEmbedded().ClientsCount(), 0);
}

// Connections of one process reach one server, whatever blank and comment
// lines their start lines carry; other lines are refused while it runs.
TEST(MyConnectionEmbedded, ConnectionsOfThisProcessShareOneServer) {
  VARNOTH_SKIP_EMBEDDED_UNDER_TSAN();
  auto a = NewEmbeddedConnection();
  a->Connect("");
  RawQuery(*a, std::string("CREATE DATABASE shared"));
  RawQuery(*a, std::string("CREATE TABLE shared.t (v VARCHAR(10))"));
  RawQuery(*a, std::string("INSERT INTO shared.t VALUES ('from a')"));

  auto b = NewEmbeddedConnection("# the same server\n" + ServerLines() + "\n   \n", "shared");
  for (int round = 0; round < 2; ++round) {  // the lines are handed over again at every connect
    b->Connect("");
    EXPECT_EQ(MyAPIEmbedded().ClientsCount(), 2) << round;
    EXPECT_EQ(Scalar(*b, "SELECT v FROM t"), "from a") << round;
    b->Disconnect();
    EXPECT_EQ(MyAPIEmbedded().ClientsCount(), 1) << round;
  }

  auto other = NewEmbeddedConnection(ServerLines() + "--max-connections=7\n");
  EXPECT_EQ(MessageOf([&] { other->Connect(""); }), kSecondInstance);
  EXPECT_FALSE(other->GetConnected());
  EXPECT_EQ(MyAPIEmbedded().ClientsCount(), 1);
  EXPECT_EQ(Scalar(*a, "SELECT COUNT(*) FROM shared.t"), "1");
}

// A start line the server does not take ends the start with its error: the
// connection stays closed and the process goes on.
TEST(MyConnectionEmbedded, BadStartLinesGiveTheServersError) {
  VARNOTH_SKIP_EMBEDDED_UNDER_TSAN();
  auto c = NewEmbeddedConnection(ServerLines() + "--no-such-option-here=1\n");
  EXPECT_EQ(MessageOf([&] { c->Connect(""); }), "A call to an mysql_server_init failed");
  EXPECT_FALSE(c->GetConnected());
  EXPECT_FALSE(MyAPIEmbedded().ServerInited());
  EXPECT_EQ(MyAPIEmbedded().ClientsCount(), 0);
}

// The universal connection names the embedded server by the provider's
// options, directly and through the provider's pool.
TEST(ZovConnectionEmbedded, ReachedByTheProvidersOptions) {
  VARNOTH_SKIP_EMBEDDED_UNDER_TSAN();
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "pooled" : "direct");
    TObjectPtr<TZovConnection> connection(NewObject<TZovConnection>(nullptr));
    connection->SetLoginPrompt(false);
    connection->SetProviderName("MySQL");
    connection->SetUsername("root");
    connection->SpecificOptions().SetValue("Embedded", "True");
    connection->SpecificOptions().SetValue("EmbeddedParams", ServerLines());
    connection->SetPooling(pooled);
    connection->Connect();
    ASSERT_TRUE(connection->GetConnected());
    auto* my = dynamic_cast<TMySQLConnection*>(connection->IConnection());
    ASSERT_NE(my, nullptr);
    EXPECT_EQ(my->MySQLAPI(), static_cast<TMySQLAPI*>(&MyAPIEmbedded()));

    TObjectPtr<TCustomDADataSet> query(NewObject<TCustomDADataSet>(nullptr));
    query->SetConnection(connection.get());
    query->SQL().SetText("SELECT @@datadir");
    query->Open();
    EXPECT_EQ(query->Fields()[0]->AsString(), DataDir() + "/");
    query->Close();
    connection->Close();
  }
}

}  // namespace
}  // namespace varnoth::test
