// Universal queries on the private MariaDB through the provider named
// "MySQL": the texts the server receives, the values that come back, and
// the dataset's edits written back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "components/Zov.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyParserZov.h"
#include "tests/mysql/MySqlFixture.h"
#include "tests/support/TestDb.h"
#include "tests/support/ZovTestConnection.h"

namespace varnoth::test {
namespace {

// Each test gets its own connection and a freshly created table with a unique name. It is seeded
// so that its ids are 1 to 3. Queries made through NewQuery are owned here and freed before the
// table is dropped.
class ZovQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VARNOTH_REQUIRE_DB(config);
    Db = config;
    Table = testing::UniqueName("zovq");
    Connection = NewObject<TZovConnection>(nullptr);
    PointAtServer(*Connection, Db, Db.database);
    Connection->Connect();
    // The utf8mb4 charset lets the four-byte character in AwkwardValuesRoundTrip be stored.
    Connection->ExecSQL("CREATE TABLE " + Table +
                        " (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(50), note VARCHAR(100))"
                        " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
    // On the new table the auto-increment gives ann id 1, bob id 2 (note NULL) and cy id 3. Tests
    // rely on this: "id > 3" picks only rows a test added, and id 4 is the next identity.
    Connection->ExecSQL("INSERT INTO " + Table + " (name, note) VALUES ('ann', 'a'), ('bob', NULL), ('cy', 'c')");
  }

  void TearDown() override {
    // If SetUp stopped before making the connection, there is nothing to clean up.
    if (!Connection) return;
    // The queries go first, so none still points at the connection when it is freed; FreeAndNil
    // through the reference also nulls each vector entry.
    for (TZovQuery*& q : Queries) FreeAndNil(q);
    // A failed drop is swallowed so the connection is still freed.
    try {
      Connection->ExecSQL("DROP TABLE IF EXISTS " + Table);
    } catch (...) {
    }
    FreeAndNil(Connection);
  }

  // The query is registered in Queries, which is why the tests never free the queries they get
  // from here.
  TZovQuery* NewQuery(const String& SQL) {
    auto* q = NewObject<TZovQuery>(nullptr);
    q->SetConnection(Connection);
    q->SQL().SetText(SQL);
    Queries.push_back(q);
    return q;
  }

  // This is the server-side id of this session, used to pick this connection's statements out of
  // everything the observer saw.
  Cardinal ThreadId() { return static_cast<TMySQLConnection*>(Connection->IConnection())->GetThreadId(); }

  testing::TestDbConfig Db;
  String Table;
  TZovConnection* Connection = nullptr;
  std::vector<TZovQuery*> Queries;
};

// Keeps, in order, only the texts that name the table, which drops any other statement the session
// sent.
std::vector<std::string> Naming(const std::vector<std::string>& Sent, const std::string& Table) {
  std::vector<std::string> result;
  for (const std::string& s : Sent)
    if (s.find(Table) != std::string::npos) result.push_back(s);
  return result;
}

TEST_F(ZovQueryTest, EscapesMacrosAndARepeatedParameterReachTheServerRewritten) {
  TSqlObserver observer(Db);
  Connection->Macros().Add("tbl", Table, "");
  // Two macros share the name lim but carry different conditions; only the MYSQL one applies,
  // which gives "LIMIT 2".
  Connection->Macros().Add("lim", "LIMIT 2", "MYSQL");
  Connection->Macros().Add("lim", "LIMIT 0", "ORACLE");
  TZovQuery* q = NewQuery(
      "SELECT id, \"name\", {fn CONCAT(name, '!')} AS loud, {date '2020-01-31'} AS d -- ids :lo\n"
      "FROM {tbl} WHERE {if MYSQL}id >= :lo AND id <= :lo + 1{else}1 = 0{endif} ORDER BY id {lim}");
  // :lo appears twice in the condition and once inside the comment, yet it makes a single
  // parameter.
  ASSERT_EQ(q->Params().Count(), 1);
  q->ParamByName("lo")->SetAsInteger(2);
  q->Open();
  // With lo = 2, rows 2 and 3 satisfy 2 <= id <= 3, and LIMIT 2 keeps both.
  EXPECT_EQ(q->RecordCount(), 2);
  EXPECT_EQ(q->FieldValues("name").AsString(), "bob");
  EXPECT_EQ(q->FieldValues("loud").AsString(), "bob!");
  q->Next();
  EXPECT_EQ(q->FieldValues("id").AsInteger(), 3);
  q->Close();
  const std::vector<std::string> sent = Naming(observer.Sent(ThreadId()), Table);
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "SELECT id, `name`, CONCAT(name,  '!') AS loud, CAST('2020-01-31' AS DATE) AS d /* ids :lo*/\r\n"
                      "FROM " + Table + " WHERE id >= 2 AND id <= 2 + 1 ORDER BY id LIMIT 2"}));
}

// The query is prepared with {tbl} naming the seeded table, then reopened after the macro points
// at another table.
TEST_F(ZovQueryTest, AMacroChangeReSendsTextAndValues) {
  const String other = testing::UniqueName("zovq");
  Connection->ExecSQL("CREATE TABLE " + other + " (id INT PRIMARY KEY, name VARCHAR(50))");
  Connection->ExecSQL("INSERT INTO " + other + " VALUES (5, 'eve')");
  Connection->Macros().Add("tbl", Table, "");
  TZovQuery* q = NewQuery("SELECT name FROM {tbl} WHERE id >= :id ORDER BY id");
  q->ParamByName("id")->SetAsInteger(1);
  q->Prepare();
  q->Open();
  EXPECT_EQ(q->RecordCount(), 3);
  q->Close();
  // The macro changes while the query is prepared. The next Open must rebuild the text; otherwise
  // it would still read three rows instead of eve's single row (id 5 still passes id >= 1).
  Connection->MacroByName("tbl")->SetValue(other);
  q->Open();
  EXPECT_EQ(q->RecordCount(), 1);
  EXPECT_EQ(q->FieldValues("name").AsString(), "eve");
  q->Close();
  q->UnPrepare();
  Connection->ExecSQL("DROP TABLE " + other);
}

// The plain command: prepared, then the macro changes; its next execution
// runs the new text with every value again.
TEST_F(ZovQueryTest, CommandPreparedBeforeAMacroChangeRunsTheNewText) {
  const String other = testing::UniqueName("zovq");
  Connection->ExecSQL("CREATE TABLE " + other + " (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(50), note VARCHAR(100))");
  Connection->Macros().Add("tbl", Table, "");
  auto* sql = NewObject<TZovSQL>(nullptr);
  sql->SetConnection(Connection);
  // :n appears twice, once inside the {fn} escape, and still counts as one parameter.
  sql->SQL().SetText("INSERT INTO {tbl} (name, note) VALUES (:n, {fn CONCAT(:n, '+')})");
  ASSERT_EQ(sql->Params().Count(), 1);
  sql->ParamByName("n")->SetAsString("p1");
  sql->Prepare();
  sql->Execute();
  Connection->MacroByName("tbl")->SetValue(other);
  sql->ParamByName("n")->SetAsString("p2");
  sql->Execute();
  // The macro change left the command prepared.
  EXPECT_TRUE(sql->Prepared());
  sql->UnPrepare();
  FreeAndNil(sql);

  // The seeded ids end at 3, so "id > 3" finds only the row from the first Execute. Its note "p1+"
  // is CONCAT(:n, '+') with n = p1.
  TZovQuery* first = NewQuery("SELECT name, note FROM " + Table + " WHERE id > 3");
  first->Open();
  ASSERT_EQ(first->RecordCount(), 1);
  EXPECT_EQ(first->FieldValues("note").AsString(), "p1+");
  // The other table holds only the second execution's row, so that run used the new text together
  // with the new value p2.
  TZovQuery* second = NewQuery("SELECT name, note FROM " + other);
  second->Open();
  ASSERT_EQ(second->RecordCount(), 1);
  EXPECT_EQ(second->FieldValues("note").AsString(), "p2+");
  second->Close();
  Connection->ExecSQL("DROP TABLE " + other);
}

// The edit renames ann to anna, the append adds dee, and the delete removes bob. The check then
// reads names in id order and expects anna, cy, dee.
TEST_F(ZovQueryTest, EditInsertDeleteAndRefreshWriteBack) {
  TZovQuery* q = NewQuery("SELECT id, name, note FROM " + Table + " ORDER BY id");
  q->Open();
  ASSERT_EQ(q->RecordCount(), 3);
  q->Edit();
  q->FieldByName("name")->SetAsString("anna");
  q->Post();
  q->Append();
  q->FieldByName("name")->SetAsString("dee");
  q->Post();
  // The identity comes back into the new record.
  EXPECT_EQ(q->FieldByName("id")->GetAsInteger(), 4);
  // First then Next lands on bob, id 2, which is the row deleted.
  q->First();
  q->Next();
  q->Delete();

  TZovQuery* check = NewQuery("SELECT name FROM " + Table + " ORDER BY id");
  check->Open();
  std::vector<std::string> names;
  for (; !check->Eof(); check->Next()) names.push_back(check->FieldByName("name")->GetAsString());
  EXPECT_EQ(names, (std::vector<std::string>{"anna", "cy", "dee"}));

  // This update bypasses q. RefreshRecord, with q on the record whose id is 1, must fetch the new
  // note from the server.
  Connection->ExecSQL("UPDATE " + Table + " SET note = 'changed' WHERE id = 1");
  q->First();
  q->RefreshRecord();
  EXPECT_EQ(q->FieldByName("note")->GetAsString(), "changed");
}

// With FetchAll off and FetchRows 1, few rows are fetched at open. QueryRecCount makes RecordCount
// report the server's count of 3 instead.
TEST_F(ZovQueryTest, QueryRecCountCountsOnTheServer) {
  TZovQuery* q = NewQuery("SELECT id FROM " + Table);
  q->SpecificOptions().SetValue("FetchAll", "False");
  q->Options().SetQueryRecCount(true);
  q->SetFetchRows(1);
  q->Open();
  EXPECT_EQ(q->RecordCount(), 3);
  q->Close();
}

// The first result's rows end before OpenNext closes it: the close must take
// the result already read ahead instead of asking the server again.
TEST_F(ZovQueryTest, OpenNextReadsTheNextResult) {
  // The text returns three results. FetchAll is off, so rows are read as needed rather than all at
  // open.
  TZovQuery* multi = NewQuery("SELECT 1 AS a; SELECT 2 AS b, 3 AS c; SELECT 4 AS d");
  multi->SpecificOptions().SetValue("FetchAll", "False");
  multi->Open();
  EXPECT_EQ(multi->FieldValues("a").AsInteger(), 1);
  ASSERT_TRUE(multi->OpenNext());
  EXPECT_EQ(multi->FieldValues("c").AsInteger(), 3);
  ASSERT_TRUE(multi->OpenNext());
  EXPECT_EQ(multi->FieldValues("d").AsInteger(), 4);
  // After the third result there is none left, so OpenNext returns false.
  EXPECT_FALSE(multi->OpenNext());

  // Closed with results still pending, the connection serves the next query.
  multi->Open();
  multi->Close();
  // This query on the same connection only works if the close above discarded the pending results.
  TZovQuery* after = NewQuery("SELECT 5 AS e");
  after->Open();
  EXPECT_EQ(after->FieldValues("e").AsInteger(), 5);
}

// The values hold text that looks like markers, quotes, backslashes, a four-byte character, an
// escape and a comment. Each must come back unchanged in both columns, so nothing inside a
// parameter value is parsed.
TEST_F(ZovQueryTest, AwkwardValuesRoundTrip) {
  const std::vector<std::string> values = {"what?", ":x and :y", "it's \"quoted\"", "back\\slash\\",
                                           "four \xF0\x9F\x98\x80 bytes", "{fn CONCAT(a, b)} -- no"};
  TZovQuery* insert = NewQuery("INSERT INTO " + Table + " (name, note) VALUES (:n, :n)");
  for (const std::string& v : values) {
    insert->ParamByName("n")->SetAsString(v);
    insert->Execute();
  }
  // Ids above 3 are exactly the inserted rows, in insertion order, matching values one for one.
  TZovQuery* q = NewQuery("SELECT name, note FROM " + Table + " WHERE id > 3 ORDER BY id");
  q->Open();
  std::vector<std::string> names, notes;
  for (; !q->Eof(); q->Next()) {
    names.push_back(q->FieldByName("name")->GetAsString());
    notes.push_back(q->FieldByName("note")->GetAsString());
  }
  EXPECT_EQ(names, values);
  EXPECT_EQ(notes, values);
}

// AddWhere and SetOrderBy text gets the same expansion as the SQL. {first} becomes 1 under the
// MYSQL condition, and CHAR_LENGTH(name) = 2 with id > 1 leaves only cy, since bob has three
// characters.
TEST_F(ZovQueryTest, AddedConditionsAndOrderAreExpanded) {
  Connection->Macros().Add("first", "1", "MYSQL");
  TZovQuery* q = NewQuery("SELECT id, name FROM " + Table);
  q->AddWhere("id > {first} AND {fn CHAR_LENGTH(name)} = 2");
  q->SetOrderBy("{fn CHAR_LENGTH(name)} DESC, id");
  q->Open();
  ASSERT_EQ(q->RecordCount(), 1);
  EXPECT_EQ(q->FieldValues("name").AsString(), "cy");
}

// Setting FetchAll to false does not clear LockFetchAll, and both values read back as set.
TEST_F(ZovQueryTest, FetchAllReachesTheRecordSetAndTheLockIsKept) {
  TZovQuery* q = NewQuery("SELECT id FROM " + Table);
  q->Prepare();
  q->SetLockFetchAll(true);
  q->SetFetchAll(false);
  EXPECT_FALSE(q->FetchAll());
  EXPECT_TRUE(q->LockFetchAll());
  q->SetFetchAll(true);
  EXPECT_TRUE(q->FetchAll());
  // A quick open that fails restores the lock too.
  TZovQuery* bad = NewQuery("SELECT nope FROM " + Table);
  // The failing QuickOpen raises nothing here. Afterwards the dataset is inactive and its lock
  // reads false, the value this query never changed.
  TQuickOpenInfo info;
  bad->QuickOpen(info);
  EXPECT_FALSE(bad->Active());
  EXPECT_FALSE(bad->LockFetchAll());
}

// PSStartTransaction opens a connection transaction even though AutoCommit is on; PSEndTransaction
// then takes the dataset out of it.
TEST_F(ZovQueryTest, ProviderTransactionStartsEvenInAutoCommit) {
  TZovQuery* q = NewQuery("SELECT id FROM " + Table);
  ASSERT_TRUE(Connection->AutoCommit());
  EXPECT_FALSE(q->PSInTransaction());
  q->PSStartTransaction();
  EXPECT_TRUE(q->PSInTransaction());
  EXPECT_TRUE(Connection->InTransaction());
  q->PSEndTransaction(false);
  EXPECT_FALSE(q->PSInTransaction());
}

// Opening with an unknown column must raise EZovError and leave the query inactive.
TEST_F(ZovQueryTest, ServerErrorsArriveWrapped) {
  TZovQuery* q = NewQuery("SELECT nope FROM " + Table);
  try {
    q->Open();
    FAIL() << "no error";
  } catch (const EZovError& e) {
    // The server's error code is carried on the wrapper, and the original error is kept as
    // InnerError.
    EXPECT_EQ(e.ErrorCode(), 1054);
    ASSERT_NE(e.InnerError(), nullptr);
  }
  EXPECT_FALSE(q->Active());
}

// Everything the record set under a query says of its fields and tables.
std::string DescribedQuery(TZovQuery& q) {
  std::ostringstream out;
  TCRRecordSet* rs = q.IRecordSet();
  // For each field this writes its names, type, sizes and flags, plus its table's index (-1 when
  // it has none) and whether it is that table's timestamp field. Then each table's names and view
  // flag follow, so two queries with the same string describe the same shape.
  for (TFieldDesc* f : rs->Fields()) {
    auto* d = static_cast<TMySQLFieldDesc*>(f);
    TCRTableInfo* t = d->TableInfo();
    out << d->Name() << " " << d->ActualName() << " type " << d->DataType() << " len " << d->Length() << " size "
        << d->Size() << (d->Required() ? " required" : "") << (d->ReadOnly() ? " readonly" : "")
        << (d->IsKey() ? " key" : "") << " table " << (t ? t->Index() : -1)
        << (t && static_cast<TMyTableInfo*>(t)->TimestampField() == d ? " stamp" : "") << "\n";
  }
  for (Integer i = 0; i < rs->TablesInfo()->Count(); ++i) {
    TCRTableInfo* t = rs->TablesInfo()->Items(i);
    out << "table " << t->TableName() << "/" << t->TableAlias() << "/" << t->GetTableNameFull()
        << (t->IsView() ? " view" : "") << "\n";
  }
  return out.str();
}

// A query closed and opened again with the same text (a reused dataset) gets
// the fields and tables a new query gets after each change, and writes its
// edits to the right table.
TEST_F(ZovQueryTest, ReopenedWithTheSameTextDescribesAsANewQuery) {
  const String other = testing::UniqueName("zovq_o"), view = testing::UniqueName("zovq_v");
  Connection->ExecSQL("CREATE TABLE " + other + " (id INT PRIMARY KEY, ts TIMESTAMP NULL, label VARCHAR(10))");
  Connection->ExecSQL("INSERT INTO " + other + " VALUES (1, NULL, 'x'), (2, NULL, 'y')");
  Connection->ExecSQL("CREATE VIEW " + view + " AS SELECT id, label FROM " + other);
  // The destructor drops the view before the table it reads, on any exit from the test body,
  // exceptions included.
  struct Drop {
    TZovConnection* C;
    String Other, View;
    ~Drop() {
      C->ExecSQL("DROP VIEW IF EXISTS " + View);
      C->ExecSQL("DROP TABLE IF EXISTS " + Other);
    }
  } drop{Connection, other, view};
  // The join reads three sources with different alias forms: t plain, o with AS, and v through a
  // view.
  const String sql = "SELECT t.id, t.name, o.ts, o.label, v.label AS vl FROM " + Table + " t JOIN " + other +
                     " AS o ON o.id = t.id LEFT JOIN " + view + " v ON v.id = t.id ORDER BY t.id";
  TZovQuery* q = NewQuery(sql);
  // The first open and close give q a description from before any change.
  q->Open();
  q->Close();
  // The inner lambda copies change, because the outer parameter is gone once alter returns;
  // Connection is reached through the captured this.
  auto alter = [&](const String& change) { return [&, change] { Connection->ExecSQL(change); }; };
  const struct {
    const char* What;
    std::function<void()> Change;
  } cases[] = {
      {"nothing", [] {}},
      {"a longer column", alter("ALTER TABLE " + Table + " MODIFY name VARCHAR(80)")},
      {"a column of the other table dropped and added again",
       alter("ALTER TABLE " + other + " DROP COLUMN ts, ADD COLUMN ts TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP")},
      {"the view over another table", alter("CREATE OR REPLACE VIEW " + view + " AS SELECT id, name AS label FROM " + Table)},
      {"a reconnect", [&] {
         Connection->Disconnect();
         Connection->Connect();
       }},
  };
  // After each change, reopening q must describe the fields and tables exactly as a query opened
  // fresh with the same text does.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    c.Change();
    q->Open();
    TZovQuery* fresh = NewQuery(sql);
    fresh->Open();
    EXPECT_EQ(DescribedQuery(*q), DescribedQuery(*fresh));
    fresh->Close();
    q->Close();
  }
  // The fields point at the tables made again: an edit of the first goes to it.
  q->Open();
  q->Edit();
  q->FieldByName("name")->SetAsString("edited");
  q->Post();
  q->Close();
  TZovQuery* check = NewQuery("SELECT name FROM " + Table + " WHERE id = 1");
  check->Open();
  EXPECT_EQ(check->FieldByName("name")->GetAsString(), "edited");
}

}  // namespace
}  // namespace varnoth::test
