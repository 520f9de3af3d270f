// The MySQL loader through the loader component on the private server:
// values read back as the server stored them, the statements it was sent
// (from the general log), and what a failure leaves.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <random>

#include "components/ZovDataSet.h"
#include "core/MemDataBlob.h"
#include "tests/mysql/LoaderComponents.h"
#include "tests/mysql/MySqlFixture.h"
#include "tests/mysql/ZovMySqlFixture.h"

namespace varnoth::test {
namespace {

using TRows = std::vector<std::vector<Variant>>;

// Writes each byte as two upper-case hex digits, as the server's HEX() does, for byte-exact
// checks.
std::string Hex(const std::string& Bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Bytes) out += digits[c >> 4], out += digits[c & 15];
  return out;
}

// Rows in a statement: its "), (" joints plus one (values here hold none).
size_t RowsIn(const std::string& Statement) {
  // Counts a statement with no VALUES list, such as LOCK TABLES, as 1. Three rows have two joints,
  // giving 3.
  size_t n = 1;
  for (size_t p = 0; (p = Statement.find("), (", p)) != std::string::npos; ++p) ++n;
  return n;
}

// Each test gets a loader bound to the fixture's connection. TearDown frees the loader first, then
// drops every table that NewTable made.
class MyLoader : public ZovMySqlFixture {
 protected:
  void SetUp() override {
    ZovMySqlFixture::SetUp();
    // A skipped or failed base SetUp leaves no connection to bind, so the loader is not created.
    if (IsSkipped() || HasFatalFailure()) return;
    Loader = NewObject<TZovTestLoader>(nullptr);
    Loader->SetConnection(Connection);
    // Later compared after failing loads, to show the connection's count did not change.
    BaseConnectCount = Connection->ConnectCount();
  }
  void TearDown() override {
    FreeAndNil(Loader);
    if (Connection)
      for (const String& t : Tables) Connection->ExecSQL("DROP TABLE IF EXISTS " + t);
    ZovMySqlFixture::TearDown();
  }

  String NewTable(const String& Columns, const String& Engine = "InnoDB") {
    const String name = testing::UniqueName("ldr");
    // Recorded before CREATE, so a failed CREATE only costs a harmless DROP TABLE IF EXISTS in
    // TearDown.
    Tables.push_back(name);
    Connection->ExecSQL("CREATE TABLE " + name + " (" + Columns + ") ENGINE=" + Engine);
    return name;
  }
  TMySQLConnection& My() { return *static_cast<TMySQLConnection*>(Connection->IConnection()); }
  // Goes straight to the driver connection, bypassing the component whose loader is under test.
  std::vector<TTextRow> Query(const String& SQL) { return RawQuery(My(), SQL); }

  // Loads Rows into the table's columns (or the loader's own when it has some).
  void Load(const String& Table, const TRows& Rows) {
    Loader->SetTableName(Table);
    // The callback captures Rows by reference; that is valid only because Load() runs it before
    // returning. Columns are 0-based, rows 1-based.
    Loader->SetOnPutData([&Rows](TDALoader* Sender) {
      for (size_t r = 0; r < Rows.size(); ++r)
        for (size_t c = 0; c < Rows[r].size(); ++c) Sender->PutColumnData(Integer(c), Integer(r + 1), Rows[r][c]);
    });
    Loader->Load();
  }
  void SetOption(const String& Name, const String& Value) { Loader->SpecificOptions.SetValues(Name, Value); }

  // The loader's statements the thread sent, oldest first.
  static std::vector<std::string> LoaderStatements(TSqlObserver& Observer, Cardinal Thread) {
    std::vector<std::string> out;
    for (const std::string& s : Observer.Sent(Thread))
      for (const char* head : {"INSERT", "REPLACE", "LOCK TABLES", "UNLOCK TABLES"})
        if (s.rfind(head, 0) == 0) {
          out.push_back(s);
          break;
        }
    return out;
  }

  TZovTestLoader* Loader = nullptr;
  std::vector<String> Tables;
  // The connection's own count: the explicit connect is one user.
  Integer BaseConnectCount = 0;
};

// Each case gets a new one-column table, and the cleared columns are rebuilt from it. HEX checks
// the exact stored bytes: the latin1 column must hold E9 DF for the UTF-8 text C3 A9 C3 9F, so the
// text was converted, not copied. Null and Unassigned both store NULL.
TEST_F(MyLoader, ValuesArriveAsTheServerStoresThem) {
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes += char(b);
  const TBytes byteArray(allBytes.begin(), allBytes.end());
  // -(26 h 3 min 4.123 s)
  const double time = -(26.0 * 3600 + 3 * 60 + 4.123) / 86400.0;
  struct Case {
    const char* Type;
    Variant Value;
    TTextValue Stored;  // CAST(v AS CHAR), or HEX(v) when AsHex
    bool AsHex = false;
  };
  const Case cases[] = {
      {"INT", Variant(Integer(-2147483647 - 1)), "-2147483648"},
      {"INT", Variant(Integer(2147483647)), "2147483647"},
      {"BIGINT", Variant(Int64(INT64_MIN)), "-9223372036854775808"},
      {"BIGINT UNSIGNED", Variant(UInt64(UINT64_MAX)), "18446744073709551615"},
      {"TINYINT(1)", Variant(true), "1"},
      {"DECIMAL(65,30)", Variant("-12345678901234567890123456789012345.123456789012345678901234567891"),
       "-12345678901234567890123456789012345.123456789012345678901234567891"},
      {"DATETIME", Variant::FromDate(ZeroDate), "0000-00-00 00:00:00"},
      {"DATETIME(3)", Variant::FromDate(EncodeDateTime(2024, 2, 29, 23, 59, 58, 125)), "2024-02-29 23:59:58.125"},
      {"TIME(3)", Variant::FromDate(time), "-26:03:04.123"},
      {"VARCHAR(10) CHARACTER SET utf8mb4", Variant("a\xF0\x9F\x98\x80"), "61F09F9880", true},
      {"VARCHAR(10) CHARACTER SET latin1", Variant("\xC3\xA9\xC3\x9F"), "E9DF", true},
      {"VARBINARY(300)", Variant(byteArray), Hex(allBytes), true},
      {"VARCHAR(10)", Variant("it's\\"), "it's\\"},
      {"VARCHAR(10)", Variant(""), ""},
      {"VARCHAR(10)", Null(), std::nullopt},
      {"VARCHAR(10)", Unassigned(), std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case creates a fresh table that holds only the one value.
    const String table = NewTable(String("v ") + c.Type);
    Loader->Columns()->Clear();
    Load(table, {{c.Value}});
    const String what = c.AsHex ? "HEX(v)" : "CAST(v AS CHAR)";
    const auto rows = Query("SELECT " + what + " FROM " + table);
    ASSERT_EQ(rows.size(), 1u) << c.Type;
    EXPECT_EQ(rows[0][0], c.Stored) << c.Type;
  }
}

TEST_F(MyLoader, DoublesComeBackBitForBit) {
  const String table = NewTable("id INT, v DOUBLE");
  // A fixed seed makes the 300 bit patterns the same on every run; non-finite ones are skipped.
  std::mt19937_64 random(20261213);
  TRows rows;
  std::vector<double> sent;
  while (sent.size() < 300) {
    UInt64 bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    sent.push_back(d);
    // The id is taken after the push, so ids run 1..300 in the order of sent.
    rows.push_back({Variant(Integer(sent.size())), Variant(d)});
  }
  Load(table, rows);
  const auto back = Query("SELECT v FROM " + table + " ORDER BY id");
  ASSERT_EQ(back.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    const std::string& text = back[i][0].value();
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    // Parses the server's text and compares all 64 bits, so the sign of zero and the last digit
    // both count.
    EXPECT_EQ(std::memcmp(&d, &sent[i], sizeof d), 0) << text;
  }
}

TEST_F(MyLoader, RowsGoOutInStatementsOfTheAskedSize) {
  const String table = NewTable("a INT, b VARCHAR(10)");
  TSqlObserver observer(Db);
  // By default all three rows go in one statement, with a NULL written as NULL.
  Load(table, {{Variant(1), Variant("x")}, {Variant(2), Null()}, {Variant(3), Variant("z")}});
  EXPECT_EQ(LoaderStatements(observer, ThreadId()),
            (std::vector<std::string>{"INSERT INTO " + table + " (a, b) VALUES (1, 'x'), (2, NULL), (3, 'z')"}));

  SetOption("RowsPerQuery", "2");
  TRows five;
  for (int i = 1; i <= 5; ++i) five.push_back({Variant(i), Variant("r")});
  Load(table, five);
  std::vector<size_t> sizes;
  for (const std::string& s : LoaderStatements(observer, ThreadId())) sizes.push_back(RowsIn(s));
  // The first load's 3-row statement is still in the log; RowsPerQuery 2 then splits five rows
  // into 2, 2, 1. The table holds 3 + 5 = 8.
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 2, 2, 1}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + table)[0][0], "8");
}

TEST_F(MyLoader, StatementsStayWithinTheBufferAndALongRowGoesAlone) {
  const String table = NewTable("id INT, t LONGTEXT");
  TSqlObserver observer(Db);
  const std::string filler(1000, 'f');
  TRows rows;
  for (int i = 1; i <= 400; ++i) rows.push_back({Variant(i), Variant(String(filler))});
  rows.push_back({Variant(401), Variant(String(200000, 'L'))});
  rows.push_back({Variant(402), Variant("after")});
  Load(table, rows);
  const auto sent = LoaderStatements(observer, ThreadId());
  ASSERT_GE(sent.size(), 4u);
  size_t total = 0;
  // One filler row's text with id 1, plus 2 for the ", " joint. Larger ids are longer, so this is
  // the smallest row the check could have added.
  const size_t rowText = String("(1, '" + filler + "')").size() + 2;
  // The last three statements are the partial filler batch, the long row and row 402, and are not
  // required to be full.
  for (size_t i = 0; i + 3 < sent.size(); ++i) {
    EXPECT_LE(sent[i].size() + 10, size_t(TMySQLLoader::kBufferSize)) << i;
    // Full: one more row would have passed the limit.
    EXPECT_GT(sent[i].size() + rowText + 10, size_t(TMySQLLoader::kBufferSize)) << i;
  }
  for (const std::string& s : sent) total += RowsIn(s);
  EXPECT_EQ(total, 402u);
  // The long row alone, between the rest.
  EXPECT_EQ(RowsIn(sent[sent.size() - 2]), 1u);
  EXPECT_GT(sent[sent.size() - 2].size(), 200000u);
  EXPECT_EQ(sent.back(), "INSERT INTO " + table + " (id, t) VALUES (402, 'after')");
  // 400 filler rows of 1000, the long row of 200000, and 5 for "after".
  EXPECT_EQ(Query("SELECT COUNT(*), SUM(LENGTH(t)) FROM " + table)[0],
            (TTextRow{"402", std::to_string(400 * 1000 + 200000 + 5)}));
}

TEST_F(MyLoader, EveryHeadAndDelayedByEngine) {
  struct Case {
    const char* Keys;
    bool Delayed;
    std::string Head;
  };
  // MyISAM accepts DELAYED. The column named select checks quoting of reserved words.
  const String myisam = NewTable("id INT, `select` INT", "MyISAM");
  TSqlObserver observer(Db);
  for (const Case& c : {Case{"dkNone", false, "INSERT INTO "}, Case{"dkNone", true, "INSERT DELAYED INTO "},
                        Case{"dkIgnore", false, "INSERT IGNORE INTO "},
                        Case{"dkIgnore", true, "INSERT DELAYED IGNORE INTO "},
                        Case{"dkReplace", false, "REPLACE INTO "}, Case{"dkReplace", true, "REPLACE DELAYED INTO "}}) {
    SetOption("DuplicateKeys", c.Keys);
    SetOption("Delayed", c.Delayed ? "True" : "False");
    Load(myisam, {{Variant(1), Variant(2)}});
    const auto sent = LoaderStatements(observer, ThreadId());
    ASSERT_FALSE(sent.empty());
    // A reserved word among the columns is quoted.
    EXPECT_EQ(sent.back(), c.Head + myisam + " (id, `select`) VALUES (1, 2)");
  }

  // InnoDB rejects DELAYED with server error 1616, which must reach the caller as EDAError without
  // a change in the connect count.
  const String innodb = NewTable("id INT");
  SetOption("DuplicateKeys", "dkNone");
  SetOption("Delayed", "True");
  try {
    Load(innodb, {{Variant(1)}});
    ADD_FAILURE() << "DELAYED on InnoDB loaded";
  } catch (const EDAError& e) {
    EXPECT_EQ(e.ErrorCode(), 1616);
    EXPECT_NE(e.Message().find("DELAYED option not supported for table '" + innodb + "'"), String::npos) << e.Message();
  }
  EXPECT_EQ(Connection->ConnectCount(), BaseConnectCount);
}

TEST_F(MyLoader, LockTableUnlocksAlsoAfterAFailure) {
  const String table = NewTable("id INT PRIMARY KEY");
  TSqlObserver observer(Db);
  SetOption("LockTable", "True");
  Load(table, {{Variant(1)}});
  // LOCK, INSERT and UNLOCK, in that order.
  EXPECT_EQ(LoaderStatements(observer, ThreadId()),
            (std::vector<std::string>{"LOCK TABLES " + table + " WRITE", "INSERT INTO " + table + " (id) VALUES (1)",
                                      "UNLOCK TABLES"}));
  // Loading id 1 again breaks the primary key, yet UNLOCK TABLES is still the last statement sent.
  EXPECT_THROW(Load(table, {{Variant(1)}}), EDAError);
  const auto sent = LoaderStatements(observer, ThreadId());
  EXPECT_EQ(sent.back(), "UNLOCK TABLES");
  // The session is not left holding the lock: another table is reachable.
  const String other = NewTable("id INT");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + other)[0][0], "0");
}

TEST_F(MyLoader, ADuplicateKeyStopsTheLoadAfterTheStatementsSent) {
  const String table = NewTable("id INT PRIMARY KEY");
  // One row per statement, so rows 1 and 2 are committed before the duplicate third row stops the
  // load; 4 and 5 are never sent.
  SetOption("RowsPerQuery", "1");
  try {
    Load(table, {{Variant(1)}, {Variant(2)}, {Variant(1)}, {Variant(4)}, {Variant(5)}});
    ADD_FAILURE() << "the duplicate loaded";
  } catch (const EDAError& e) {
    EXPECT_EQ(e.ErrorCode(), 1062);
  }
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(id ORDER BY id) FROM " + table)[0][0], "1,2");
  EXPECT_EQ(Connection->ConnectCount(), BaseConnectCount);
  // The loader is ready for the next load.
  Load(table, {{Variant(3)}});
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + table)[0][0], "3");
}

TEST_F(MyLoader, TextIntoAnIntegerColumnIsAConversionError) {
  const String table = NewTable("id INT");
  // The text must fail conversion on the client, before any INSERT reaches the table.
  EXPECT_THROW(Load(table, {{Variant("1; DROP TABLE " + table)}}), EConvertError);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + table)[0][0], "0");
  EXPECT_EQ(Connection->ConnectCount(), BaseConnectCount);
}

TEST_F(MyLoader, TableNameChangeReplacesColumnsUnlessHandMade) {
  // SetTableName reads the table's columns: DATETIME maps to ctDate, BIGINT to ctUInteger, and an
  // empty name clears them.
  const String first = NewTable("a INT, b VARCHAR(5), c DATETIME");
  const String second = NewTable("x BIGINT");
  Loader->SetTableName(first);
  ASSERT_EQ(Loader->Columns()->Count(), 3);
  EXPECT_EQ(Loader->Columns()->Items(2)->Name(), "c");
  EXPECT_EQ(Loader->Columns()->Items(2)->DataType(), ctDate);
  Loader->SetTableName(second);
  ASSERT_EQ(Loader->Columns()->Count(), 1);
  EXPECT_EQ(Loader->Columns()->Items(0)->DataType(), ctUInteger);
  Loader->SetTableName("");
  EXPECT_EQ(Loader->Columns()->Count(), 0);

  // A hand-added column survives the table change, and "a" reaches it by name. Only column a gets
  // a value, so b stays NULL.
  TDAColumn* own = Loader->Columns()->Add();
  own->SetName("A");
  own->SetDataType(ctInteger);
  Loader->SetTableName(first);
  ASSERT_EQ(Loader->Columns()->Count(), 1);
  EXPECT_EQ(Loader->Columns()->Items(0)->Name(), "A");
  Loader->SetOnPutData([](TDALoader* Sender) { Sender->PutColumnData("a", 1, Variant(5)); });
  Loader->Load();
  EXPECT_EQ(Query("SELECT a, b FROM " + first), (std::vector<TTextRow>{{"5", std::nullopt}}));
}

// Owns the queries it makes and frees them before the base TearDown drops their tables.
class MyLoaderFromDataSet : public MyLoader {
 protected:
  TZovQuery* NewQuery(const String& SQL) {
    auto* q = NewObject<TZovQuery>(nullptr);
    q->SetConnection(Connection);
    q->SQL().SetText(SQL);
    Queries.emplace_back(q);
    return q;
  }
  void TearDown() override {
    for (TZovQuery*& q : Queries) FreeAndNil(q);
    MyLoader::TearDown();
  }
  std::vector<TZovQuery*> Queries;
};

TEST_F(MyLoaderFromDataSet, BlobsGoByReferenceAndComeBackWhole) {
  const String source = NewTable("id INT, b LONGBLOB, t TEXT");
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes += char(b);
  Connection->ExecSQL("INSERT INTO " + source + " VALUES (1, UNHEX('" + Hex(allBytes) + "'), 'one'), (2, NULL, '')");
  const String target = NewTable("id INT, b LONGBLOB, t TEXT");
  TZovQuery* q = NewQuery("SELECT id, b, t FROM " + source + " ORDER BY id");
  q->Open();
  TBlob* blob = q->GetBlob("b");
  // The blob's reference count must be the same after a successful load and after a failed one.
  const Integer refs = blob->RefCount();
  Loader->SetTableName(target);
  Loader->LoadFromDataSet(q);
  EXPECT_EQ(blob->RefCount(), refs);
  EXPECT_EQ(Query("SELECT id, HEX(b), t FROM " + target + " ORDER BY id"),
            (std::vector<TTextRow>{{"1", Hex(allBytes), "one"}, {"2", std::nullopt, ""}}));

  // A failing load gives the references back too.
  const String keyed = NewTable("id INT PRIMARY KEY, b LONGBLOB, t TEXT");
  // Id 2 is already there, so the source's second row collides and the load fails.
  Connection->ExecSQL("INSERT INTO " + keyed + " (id) VALUES (2)");
  Loader->SetTableName(keyed);
  EXPECT_THROW(Loader->LoadFromDataSet(q), EDAError);
  EXPECT_EQ(blob->RefCount(), refs);
  EXPECT_EQ(Connection->ConnectCount(), BaseConnectCount);
}

TEST_F(MyLoaderFromDataSet, OpenAndClosedDataSetsAreLeftAsTheyWere) {
  const String source = NewTable("id INT, name VARCHAR(10)");
  Connection->ExecSQL("INSERT INTO " + source + " VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  const String target = NewTable("ID INT, NAME VARCHAR(10)");
  TZovQuery* q = NewQuery("SELECT id, name FROM " + source + " ORDER BY id");

  Loader->SetTableName(target);
  // A closed query is opened for the load and closed again.
  Loader->LoadFromDataSet(q);
  EXPECT_FALSE(q->Active());

  q->Open();
  q->Next();
  q->Next();
  // An open query on its third record is loaded from the start, all three rows, and left active on
  // id 3. Two loads therefore give six rows.
  Loader->LoadFromDataSet(q);
  EXPECT_TRUE(q->Active());
  EXPECT_EQ(q->FieldByName("id")->AsInteger(), 3);
  // Field names matched the table's upper-case columns.
  EXPECT_EQ(Query("SELECT COUNT(*), GROUP_CONCAT(NAME ORDER BY ID) FROM " + target)[0],
            (TTextRow{"6", "a,a,b,b,c,c"}));
}

}  // namespace
}  // namespace varnoth::test
