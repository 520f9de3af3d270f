// The universal layer over MySQL the way an application uses it: a data
// module owning the provider component, the SQL monitor and the connection;
// run-time queries with escapes and macros; edits, locks, cached updates and
// the resolver; and what the server was sent, read from its general log.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "components/DBAccessDataSetOptions.h"
#include "components/Zov.h"
#include "components/ZovSQLMonitor.h"
#include "mysql/MySQLZovProvider.h"
#include "mysqldriver/MyClassesZov.h"
#include "platform/DataSetProvider.h"
#include "tests/mysql/MySqlFixture.h"
#include "tests/platform/DeltaFixture.h"
#include "tests/support/TestDb.h"
#include "tests/support/ZovTestConnection.h"

namespace varnoth::test {
namespace {

// The application's data module: components made at start the way the
// application's code makes them, the monitor reporting to a handler.
class TAppModule : public TComponent {
 public:
  explicit TAppModule(const testing::TestDbConfig& Db) : TComponent(nullptr) {
    SetName("AppModule");
    Provider = NewObject<TMySQLZovProvider>(this);
    Monitor = NewObject<TZovSQLMonitor>(this);
    // The handler only: no outside monitor client, no debug dialog.
    Monitor->SetOptions(TMonitorOptions(Monitor->Options() & ~MonitorOption(moTesmerin) & ~MonitorOption(moDialog)));
    Monitor->SetOnSQL([this](TObject*, const String& Text, TDATraceFlag Flag) { Lines.push_back({Text, Flag}); });
    Connection = NewObject<TZovConnection>(this);
    Connection->SetName("MainConnection");
    PointAtServer(*Connection, Db, Db.database);
  }

  // A run-time query the module owns (and frees with itself unless freed first).
  TZovQuery* NewQuery(const String& SQL) {
    auto* q = NewObject<TZovQuery>(this);
    q->SetConnection(Connection);
    q->SQL().SetText(SQL);
    return q;
  }

  ~TAppModule() override {
    // The monitor's handler writes into Lines: the components go first.
    DestroyComponents();
  }

  Cardinal ThreadId() const { return static_cast<TMySQLConnection*>(Connection->IConnection())->GetThreadId(); }

  // The monitor's lines of one kind since the last call.
  std::vector<String> TakeLines(TDATraceFlag Flag) {
    std::vector<String> taken;
    for (const auto& [text, flag] : Lines)
      if (flag == Flag) taken.push_back(text);
    Lines.clear();
    return taken;
  }

  TMySQLZovProvider* Provider = nullptr;
  TZovSQLMonitor* Monitor = nullptr;
  TZovConnection* Connection = nullptr;
  std::vector<std::pair<String, TDATraceFlag>> Lines;
};

// How the session starts a transaction.
const std::string kBegin = "SET TRANSACTION ISOLATION LEVEL READ COMMITTED; BEGIN";

class ZovAcceptance : public ::testing::Test {
 protected:
  void SetUp() override {
    VARNOTH_REQUIRE_DB(config);
    Db = config;
    Other.Open(Db);
    Other.Query("SET SESSION innodb_lock_wait_timeout = 1");
    Module.reset(NewObject<TAppModule>(Db));
  }
  void TearDown() override {
    Module.reset();
    for (const String& table : Tables) {
      try {
        Other.Query("DROP TABLE IF EXISTS " + table);
      } catch (...) {
      }
    }
    Other.Disconnect();
  }

  // A new table of the test, dropped at the end.
  String Table(const String& Columns, const String& Rows = {}) {
    const String name = testing::UniqueName("acc");
    Tables.push_back(name);
    Other.Query("CREATE TABLE " + name + " (" + Columns + ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
    if (!Rows.empty()) Other.Query("INSERT INTO " + name + " VALUES " + Rows);
    return name;
  }
  // The table as another user reads it: columns by ",", rows by "|".
  String Rows(const String& SQL) {
    String s;
    for (const TTextRow& row : Other.Query(SQL)) {
      if (!s.empty()) s += "|";
      for (size_t i = 0; i < row.size(); ++i) s += (i ? "," : "") + row[i].value_or("NULL");
    }
    return s;
  }
  // What the module's session was sent since the last call about the
  // test's tables, and its transaction statements (the connection's own
  // set-up statements are left out).
  std::vector<std::string> Sent(TSqlObserver& Observer) {
    const std::vector<std::string> all = Observer.Sent(Module->ThreadId());
    std::vector<std::string> result;
    for (size_t i = std::min(SentSeen, all.size()); i < all.size(); ++i) {
      const std::string& s = all[i];
      bool keep = s == kBegin || s == "COMMIT" || s == "ROLLBACK";
      for (const String& table : Tables) keep = keep || s.find(table) != std::string::npos;
      if (keep) result.push_back(s);
    }
    SentSeen = all.size();
    return result;
  }

  testing::TestDbConfig Db;
  TPassThroughConnection Other;
  TObjectPtr<TAppModule> Module;
  std::vector<String> Tables;
  size_t SentSeen = 0;
};

// "%T" in a text stands for the table of the test.
String WithTable(String Text, const String& Table) {
  for (size_t at = Text.find("%T"); at != String::npos; at = Text.find("%T", at + Table.size()))
    Text.replace(at, 2, Table);
  return Text;
}

// Upper-case hex of the bytes, as the server's HEX() gives it.
std::string Hex(const std::string& Bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char b : Bytes) hex += {digits[b >> 4], digits[b & 15]};
  return hex;
}

// A statement the generator writes over several lines, "%T" for the table.
std::string Stmt(const String& Table, const std::vector<const char*>& Lines) {
  String text;
  for (const char* line : Lines) text += (text.empty() ? "" : "\r\n") + String(line);
  return WithTable(text, Table);
}

// Start-up with a wrong password, then the application's queries: escapes,
// conditional macros, a parameter used twice. The server receives exactly
// the rewritten text with the values in place; the monitor's handler sees
// the statement with its markers; a freed query leaves nothing behind.
TEST_F(ZovAcceptance, TheModuleConnectsAndItsQueriesReachTheServerRewritten) {
  const String t = Table("id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(50), note VARCHAR(100)",
                         "(1, 'ann', 'a'), (2, 'bob', NULL), (3, 'cy', 'c')");
  TZovConnection& connection = *Module->Connection;
  connection.SetPassword(Db.password + "-wrong");
  try {
    connection.Connect();
    ADD_FAILURE() << "connected with a wrong password";
  } catch (const EZovError& E) {
    EXPECT_EQ(E.ErrorCode(), 1045);
    EXPECT_EQ(E.Component(), &connection);
    ASSERT_NE(E.InnerError(), nullptr);
    EXPECT_EQ(E.InnerError()->ErrorCode(), 1045);
    EXPECT_NE(E.Message().find("Access denied"), String::npos) << E.Message();
    EXPECT_FALSE(E.IsFatalError());
    EXPECT_FALSE(E.IsKeyViolation());
  }
  EXPECT_FALSE(connection.GetConnected());
  const std::vector<String> errors = Module->TakeLines(tfError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Access denied"), String::npos) << errors[0];

  connection.SetPassword(Db.password);
  connection.Connect();
  ASSERT_TRUE(connection.GetConnected());
  TSqlObserver observer(Db);
  connection.Macros().Add("tbl", t, "");
  connection.Macros().Add("lim", "LIMIT 5", "MYSQL");
  connection.Macros().Add("lim", "FETCH FIRST 5 ROWS ONLY", "ORACLE");

  struct Case {
    const char* What;
    String SQL;
    std::vector<std::pair<String, Variant>> Params;
    Integer Count;
    std::vector<std::pair<String, String>> First;  // field values of the first record
    String Sent;                                   // "%T": the table
    std::vector<const char*> Monitored;            // the handler's lines: markers, then values
  };
  const std::vector<Case> cases = {
      {"conditional macros, {if MYSQL}, a double-quoted name, \"--\", a parameter used twice",
       "SELECT id, \"name\" FROM {tbl} WHERE {if MYSQL}id >= :lo AND id <= :lo + 1{else}1 = 0{endif} -- by :lo\n"
       "ORDER BY id {lim}",
       {{"lo", Variant(Integer(2))}},
       2,
       {{"id", "2"}, {"name", "bob"}},
       "SELECT id, `name` FROM %T WHERE id >= 2 AND id <= 2 + 1 /* by :lo*/\r\nORDER BY id LIMIT 5",
       {"SELECT id, `name` FROM %T WHERE id >= :lo AND id <= :lo + 1 /* by :lo*/", "ORDER BY id LIMIT 5",
        ":lo(Integer)=2"}},
      {"{fn} and {date} under double-quoted aliases",
       "SELECT {fn CONCAT(name, :sfx)} AS \"loud\", {fn YEAR({date '2024-02-29'})} AS \"y\" FROM {tbl}"
       " WHERE \"id\" = :id",
       {{"sfx", Variant(String("!"))}, {"id", Variant(Integer(3))}},
       1,
       {{"loud", "cy!"}, {"y", "2024"}},
       "SELECT CONCAT(name,  '!') AS `loud`, YEAR(CAST('2024-02-29' AS DATE)) AS `y` FROM %T WHERE `id` = 3",
       {"SELECT CONCAT(name,  :sfx) AS `loud`, YEAR(CAST('2024-02-29' AS DATE)) AS `y` FROM %T WHERE `id` = :id",
        ":sfx(WideString[1])='!' ", ":id(Integer)=3"}},
      {"the else branch of another server",
       "SELECT COUNT(*) AS n FROM {tbl} WHERE {if ORACLE}ROWNUM < :who{else}note IS NULL OR name = :who{endif}",
       {{"who", Variant(String("cy"))}},
       1,
       {{"n", "2"}},
       "SELECT COUNT(*) AS n FROM %T WHERE note IS NULL OR name = 'cy'",
       {"SELECT COUNT(*) AS n FROM %T WHERE note IS NULL OR name = :who", ":who(WideString[2])='cy'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TZovQuery* q = Module->NewQuery(c.SQL);
    ASSERT_EQ(q->Params().Count(), Integer(c.Params.size()));
    for (const auto& [name, value] : c.Params) q->ParamByName(name)->SetValue(value);
    q->Open();
    EXPECT_EQ(q->RecordCount(), c.Count);
    for (const auto& [field, value] : c.First) EXPECT_EQ(q->FieldValues(field).AsString(), value) << field;
    FreeAndNil(q);
    EXPECT_EQ(Module->ComponentCount(), 3);
    EXPECT_EQ(Sent(observer), std::vector<std::string>{WithTable(c.Sent, t)});
    const std::vector<String> executed = Module->TakeLines(tfQExecute);
    EXPECT_EQ(executed, std::vector<String>{Stmt(t, c.Monitored)});
  }

  // A macro changed between two opens of a query: the second sends the new text.
  const String other = Table("id INT PRIMARY KEY, name VARCHAR(50)", "(7, 'eve')");
  TZovQuery* q = Module->NewQuery("SELECT name FROM {tbl} WHERE id > :id");
  q->ParamByName("id")->SetAsInteger(1);
  q->Open();
  EXPECT_EQ(q->RecordCount(), 2);
  q->Close();
  connection.MacroByName("tbl")->SetValue(other);
  q->Open();
  EXPECT_EQ(q->RecordCount(), 1);
  EXPECT_EQ(q->FieldValues("name").AsString(), "eve");
  FreeAndNil(q);
  EXPECT_EQ(Sent(observer), (std::vector<std::string>{"SELECT name FROM " + t + " WHERE id > 1",
                                                      "SELECT name FROM " + other + " WHERE id > 1"}));

  // The session killed by an administrator: the next query's error answers
  // fatal, as its inner error does.
  Other.Query("KILL " + std::to_string(Module->ThreadId()));
  q = Module->NewQuery("SELECT 1");
  try {
    q->Open();
    ADD_FAILURE() << "a killed session answered";
  } catch (const EZovError& E) {
    ASSERT_NE(E.InnerError(), nullptr);
    EXPECT_TRUE(E.IsFatalError()) << E.ErrorCode() << " " << E.Message();
    EXPECT_TRUE(E.InnerError()->IsFatalError());
    EXPECT_FALSE(E.IsKeyViolation());
  }
  FreeAndNil(q);
}

// A second user's application: its own module and session.
TObjectPtr<TAppModule> SecondUser(const testing::TestDbConfig& Db) {
  TObjectPtr<TAppModule> module(NewObject<TAppModule>(Db));
  module->Connection->Connect();
  module->Connection->ExecSQL("SET SESSION innodb_lock_wait_timeout = 1");
  return module;
}

// The error code a statement of the second user ends with (0: none).
Integer ErrorOf(TZovConnection& Connection, const String& SQL) {
  try {
    Connection.ExecSQL(SQL);
  } catch (const EZovError& E) {
    return E.ErrorCode();
  }
  return 0;
}

// The editing road of one query: edit, insert with the identity written
// back, delete, refresh; the row version against a second user; the row
// lock a second user waits on. The server receives exactly these statements.
TEST_F(ZovAcceptance, EditsReachTheServerAndOtherUsers) {
  const String t = Table("id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(50), note VARCHAR(100),"
                         " ts TIMESTAMP NOT NULL DEFAULT '2024-01-01 00:00:00'",
                         "(1, 'ann', 'a', DEFAULT), (2, 'bob', NULL, DEFAULT), (3, 'cy', 'c', DEFAULT)");
  Module->Connection->Connect();
  TObjectPtr<TAppModule> second = SecondUser(Db);
  TZovConnection& other = *second->Connection;
  TSqlObserver observer(Db);

  TZovQuery* q = Module->NewQuery("SELECT id, name, note, ts FROM " + t + " ORDER BY id");
  q->Open();
  ASSERT_EQ(q->RecordCount(), 3);
  q->Edit();
  q->FieldByName("name")->SetAsString("anna");
  q->Post();
  q->Append();
  q->FieldByName("name")->SetAsString("dee");
  q->Post();
  EXPECT_EQ(q->FieldByName("id")->AsInteger(), 4);
  ASSERT_TRUE(q->Locate("id", Variant(Integer(2)), {}));
  q->Delete();
  EXPECT_EQ(Rows("SELECT id, name FROM " + t + " ORDER BY id"), "1,anna|3,cy|4,dee");
  other.ExecSQL("UPDATE " + t + " SET note = 'theirs' WHERE id = 3");
  ASSERT_TRUE(q->Locate("id", Variant(Integer(3)), {}));
  q->RefreshRecord();
  EXPECT_EQ(q->FieldByName("note")->AsString(), "theirs");
  const std::string select = "SELECT id, name, note, ts FROM " + t + " ORDER BY id";
  EXPECT_EQ(Sent(observer), (std::vector<std::string>{
                                select,
                                Stmt(t, {"UPDATE %T", "SET", "  name = 'anna'", "WHERE", "  id = 1"}),
                                Stmt(t, {"INSERT INTO %T", "  (name)", "VALUES", "  ('dee')"}),
                                Stmt(t, {"DELETE FROM %T", "WHERE", "  id = 2"}),
                                Stmt(t, {"SELECT id AS _0, name AS _1, note AS _2, ts AS _3 FROM %T", "WHERE",
                                         "  id = 3"}),
                            }));
  // The one registered monitor hears both users' statements, with markers and values.
  EXPECT_EQ(Module->TakeLines(tfQExecute),
            (std::vector<String>{
                "SET SESSION innodb_lock_wait_timeout = 1",
                select,
                Stmt(t, {"UPDATE %T", "SET", "  name = ?", "WHERE", "  id = ?", "", ":name(WideString[4],IN)='anna' ",
                         ":Old_id(Integer,IN)=1"}),
                Stmt(t, {"INSERT INTO %T", "  (name)", "VALUES", "  (?)", "", ":name(WideString[3],IN)='dee'"}),
                Stmt(t, {"DELETE FROM %T", "WHERE", "  id = ?", "", ":Old_id(Integer,IN)=2"}),
                "UPDATE " + t + " SET note = 'theirs' WHERE id = 3",
                Stmt(t, {"SELECT id AS _0, name AS _1, note AS _2, ts AS _3 FROM %T", "WHERE", "  id = ?", "",
                         ":id(Integer,IN)=3"}),
            }));
  q->Close();

  // The row version: a change of another column by the second user goes
  // through, a change of the version makes the post fail.
  q->SpecificOptions().SetValue("CheckRowVersion", "True");
  q->Open();
  ASSERT_TRUE(q->Locate("id", Variant(Integer(1)), {}));
  other.ExecSQL("UPDATE " + t + " SET note = 'x' WHERE id = 1");
  q->Edit();
  q->FieldByName("name")->SetAsString("ann2");
  q->Post();
  ASSERT_TRUE(q->Locate("id", Variant(Integer(3)), {}));
  other.ExecSQL("UPDATE " + t + " SET ts = '2024-01-02 00:00:00' WHERE id = 3");
  q->Edit();
  q->FieldByName("name")->SetAsString("late");
  try {
    q->Post();
    ADD_FAILURE() << "posted over another user's change";
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Update failed. Found 0 records");
  }
  q->Cancel();
  EXPECT_EQ(Rows("SELECT id, name, note FROM " + t + " ORDER BY id"), "1,ann2,x|3,cy,theirs|4,dee,NULL");
  EXPECT_EQ(Sent(observer),
            (std::vector<std::string>{
                select,
                Stmt(t, {"UPDATE %T", "SET", "  name = 'ann2'", "WHERE", "  id = 1 AND ts = '2024-01-01 00:00:00'"}),
                Stmt(t, {"UPDATE %T", "SET", "  name = 'late'", "WHERE", "  id = 3 AND ts = '2024-01-01 00:00:00'"}),
            }));
  q->Close();

  // The pessimistic lock holds the row from Edit to Post against the second user.
  q->SpecificOptions().SetValue("CheckRowVersion", "False");
  q->SetLockMode(lmPessimistic);
  q->Open();
  ASSERT_TRUE(q->Locate("id", Variant(Integer(3)), {}));
  q->Edit();
  EXPECT_EQ(ErrorOf(other, "UPDATE " + t + " SET note = 'o' WHERE id = 3"), 1205);
  EXPECT_EQ(ErrorOf(other, "UPDATE " + t + " SET note = 'o' WHERE id = 4"), 0);
  q->FieldByName("note")->SetAsString("mine");
  q->Post();
  EXPECT_EQ(ErrorOf(other, "UPDATE " + t + " SET name = 'o' WHERE id = 3"), 0);
  EXPECT_EQ(Rows("SELECT id, name, note FROM " + t + " ORDER BY id"), "1,ann2,x|3,o,mine|4,dee,o");
  EXPECT_EQ(Sent(observer), (std::vector<std::string>{
                                select,
                                kBegin,
                                Stmt(t, {"SELECT * FROM %T", "WHERE", "  id = 3", "FOR UPDATE"}),
                                Stmt(t, {"UPDATE %T", "SET", "  note = 'mine'", "WHERE", "  id = 3"}),
                                "COMMIT",
                            }));
  FreeAndNil(q);
}

// Cached inserts go in batches of 3, 3 and 1; a duplicate key in the second
// batch leaves the first applied, nothing of the second, the third unsent;
// the failed batch's records stay pending and apply once fixed. Then a
// client's delta through the resolver, finding rows by the key only.
TEST_F(ZovAcceptance, CachedBatchesApplyWholeAndTheResolverFindsRowsByKey) {
  const String t = Table("id INT PRIMARY KEY, name VARCHAR(50), note VARCHAR(100)", "(5, 'old', NULL)");
  Module->Connection->Connect();
  TSqlObserver observer(Db);
  TZovQuery* q = Module->NewQuery("SELECT id, name, note FROM " + t + " ORDER BY id");
  q->SetCachedUpdates(true);
  q->Options().SetUpdateBatchSize(3);
  q->Open();
  for (int id : {1, 2, 3, 4, 5, 6, 7}) {
    q->Append();
    q->FieldByName("id")->SetAsInteger(id);
    q->FieldByName("name")->SetAsString("n" + std::to_string(id));
    q->Post();
  }
  try {
    q->ApplyUpdates();
    ADD_FAILURE() << "a duplicate key applied";
  } catch (const EZovError& E) {
    EXPECT_EQ(E.ErrorCode(), 1062);
    EXPECT_TRUE(E.IsKeyViolation());
    EXPECT_NE(E.Message().find("Duplicate entry '5'"), String::npos) << E.Message();
  }
  EXPECT_EQ(Rows("SELECT GROUP_CONCAT(id ORDER BY id) FROM " + t), "1,2,3,5");
  // One text per batch, each in its own transaction.
  auto insert = [&](int id, const char* name) {
    const std::string values = "  (" + std::to_string(id) + ", '" + name + "')";
    return Stmt(t, {"INSERT INTO %T", "  (id, name)", "VALUES", values.c_str()});
  };
  auto batch = [](std::initializer_list<std::string> Statements) {
    std::string text;
    for (const std::string& st : Statements) text += (text.empty() ? "" : ";\r\n") + st;
    return text;
  };
  const std::string select = "SELECT id, name, note FROM " + t + " ORDER BY id";
  EXPECT_EQ(Sent(observer), (std::vector<std::string>{select, kBegin,
                                                      batch({insert(1, "n1"), insert(2, "n2"), insert(3, "n3")}),
                                                      "COMMIT", kBegin,
                                                      batch({insert(4, "n4"), insert(5, "n5"), insert(6, "n6")}),
                                                      "ROLLBACK"}));
  ASSERT_TRUE(q->Locate("name", Variant(String("n5")), {}));
  q->Edit();
  q->FieldByName("id")->SetAsInteger(50);
  q->Post();
  q->ApplyUpdates();
  q->CommitUpdates();
  EXPECT_EQ(Rows("SELECT GROUP_CONCAT(id ORDER BY id) FROM " + t), "1,2,3,4,5,6,7,50");
  EXPECT_EQ(Sent(observer), (std::vector<std::string>{kBegin,
                                                      batch({insert(4, "n4"), insert(50, "n5"), insert(6, "n6")}),
                                                      "COMMIT", kBegin, insert(7, "n7"), "COMMIT"}));
  q->Close();
  q->SetCachedUpdates(false);

  // The resolver over the same query: a client changed row 2, deleted row 3, added row 8.
  auto* resolver = NewObject<TDataSetProvider>(Module.get());
  resolver->SetDataSet(q);
  resolver->SetUpdateMode(upWhereKeyOnly);
  // Named: the dataset does not ask the server for its key on the resolver's behalf.
  q->SetKeyFields("id");
  q->Open();
  const Variant u = Unassigned();
  testing::TDeltaDataSet delta({{"id", ftInteger}, {"name", ftString, 50}, {"note", ftString, 100}});
  delta.AddRow(usModified, {Integer(2), "n2", Null()}, {u, "it's \"2\"", u});
  delta.AddRow(usDeleted, {Integer(3), "n3", Null()}, {u, u, u});
  delta.AddRow(usInserted, {u, u, u}, {Integer(8), "n8", "-- :x ?"});
  int errors = -1;
  resolver->ApplyUpdates(&delta, 0, errors);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(Rows("SELECT id, name, note FROM " + t + " WHERE id IN (2, 3, 8) ORDER BY id"),
            "2,it's \"2\",NULL|8,n8,-- :x ?");
  // The resolver's double-quoted names reach the server in back quotes.
  EXPECT_EQ(Sent(observer),
            (std::vector<std::string>{
                select, kBegin, WithTable(R"(update `%T` set `name` = 'it\'s \"2\"' where `id` = 2)", t),
                WithTable("delete from `%T` where `id` = 3", t),
                WithTable("insert into `%T` (`id`, `name`, `note`) values (8, 'n8', '-- :x ?')", t), "COMMIT"}));
  FreeAndNil(q);
}

// Values that look like syntax travel as values: inserted through a
// parameter, found again by one, edited through the dataset, stored byte
// for byte. The server sees each as one escaped literal.
TEST_F(ZovAcceptance, AwkwardValuesRoundTrip) {
  const String t = Table("id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(50), note VARCHAR(100)");
  Module->Connection->Connect();
  Module->Connection->Macros().Add("tbl", t, "");
  TSqlObserver observer(Db);
  struct Case {
    std::string Value, Literal;  // the value and its literal in the text sent
  };
  const Case cases[] = {
      {"what?", "'what?'"},
      {":x and :y", "':x and :y'"},
      {"it's \"q\"", R"('it\'s \"q\"')"},
      {"back\\slash\\", R"('back\\slash\\')"},
      {"four \xF0\x9F\x98\x80 bytes", "'four \xF0\x9F\x98\x80 bytes'"},
      {"-- {fn CONCAT(a, b)} /* x", "'-- {fn CONCAT(a, b)} /* x'"},
  };
  TZovQuery* insert = Module->NewQuery("INSERT INTO {tbl} (name, note) VALUES (:v, :v)");
  TZovQuery* find = Module->NewQuery("SELECT id, name, note FROM {tbl} WHERE name = :v");
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    ++id;
    insert->ParamByName("v")->SetAsString(c.Value);
    insert->Execute();
    find->ParamByName("v")->SetAsString(c.Value);
    find->Open();
    ASSERT_EQ(find->RecordCount(), 1);
    EXPECT_EQ(find->FieldValues("note").AsString(), c.Value);
    // Written back by the dataset's own statement.
    find->Edit();
    find->FieldByName("note")->SetAsString(c.Value + c.Value);
    find->Post();
    find->Close();
    EXPECT_EQ(Rows("SELECT HEX(name), HEX(note) FROM " + t + " WHERE id = " + std::to_string(id)),
              Hex(c.Value) + "," + Hex(c.Value + c.Value));
    EXPECT_EQ(Sent(observer),
              (std::vector<std::string>{
                  "INSERT INTO " + t + " (name, note) VALUES (" + c.Literal + ", " + c.Literal + ")",
                  "SELECT id, name, note FROM " + t + " WHERE name = " + c.Literal,
                  Stmt(t, {"UPDATE %T", "SET",
                           ("  note = " + c.Literal.substr(0, c.Literal.size() - 1) + c.Literal.substr(1)).c_str(),
                           "WHERE", ("  id = " + std::to_string(id)).c_str()}),
              }));
  }
  FreeAndNil(insert);
  FreeAndNil(find);
}

// The record count asked of the server, a multi-result text read result by
// result, each with the parameter and macro in place.
TEST_F(ZovAcceptance, CountsAndNextResults) {
  const String t = Table("id INT PRIMARY KEY, grp VARCHAR(5)", "(1, 'a'), (2, 'a'), (3, 'b'), (4, NULL), (5, 'b')");
  Module->Connection->Connect();
  Module->Connection->Macros().Add("tbl", t, "");
  TSqlObserver observer(Db);
  struct Case {
    const char* SQL;
    bool OwnSession;  // the query fetches on a session of its own
    Integer Count;
    std::vector<const char*> Sent;  // on the module's session; "%T": the table
  };
  const Case cases[] = {
      {"SELECT id FROM {tbl} WHERE id > :lo", false, 3,
       {"SELECT COUNT(*) FROM %T WHERE id > 2", "SELECT id FROM %T WHERE id > 2"}},
      {"SELECT grp, COUNT(*) FROM {tbl} WHERE id > :lo GROUP BY grp", false, 2,
       {"SELECT COUNT(*) FROM (SELECT  grp, COUNT(*) FROM %T WHERE id > 2 GROUP BY grp) q",
        "SELECT grp, COUNT(*) FROM %T WHERE id > 2 GROUP BY grp"}},
      // The count still goes through the module's session.
      {"SELECT id FROM {tbl} WHERE id > :lo", true, 3, {"SELECT COUNT(*) FROM %T WHERE id > 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.SQL);
    TZovQuery* q = Module->NewQuery(c.SQL);
    q->SpecificOptions().SetValue("FetchAll", "False");
    q->SpecificOptions().SetValue("CreateConnection", c.OwnSession ? "True" : "False");
    q->Options().SetQueryRecCount(true);
    q->SetFetchRows(1);
    q->ParamByName("lo")->SetAsInteger(2);
    q->Open();
    EXPECT_EQ(q->RecordCount(), c.Count);
    FreeAndNil(q);
    std::vector<std::string> expected;
    for (const char* text : c.Sent) expected.push_back(WithTable(text, t));
    EXPECT_EQ(Sent(observer), expected);
  }

  TZovQuery* multi =
      Module->NewQuery("SELECT grp FROM {tbl} WHERE id = :id; SELECT COUNT(*) AS n FROM {tbl} WHERE id <> :id");
  multi->SpecificOptions().SetValue("FetchAll", "False");
  multi->SpecificOptions().SetValue("CreateConnection", "False");
  multi->ParamByName("id")->SetAsInteger(3);
  multi->Open();
  EXPECT_EQ(multi->FieldValues("grp").AsString(), "b");
  ASSERT_TRUE(multi->OpenNext());
  EXPECT_EQ(multi->FieldValues("n").AsInteger(), 4);
  EXPECT_FALSE(multi->OpenNext());
  FreeAndNil(multi);
  EXPECT_EQ(Sent(observer), std::vector<std::string>{WithTable(
                                "SELECT grp FROM %T WHERE id = 3; SELECT COUNT(*) AS n FROM %T WHERE id <> 3", t)});
}

}  // namespace
}  // namespace varnoth::test
