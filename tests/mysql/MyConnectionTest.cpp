// TMySQLConnection against the private server: the session set-up and the
// SQL it sends, errors, borrowed sessions, isolation and databases.
#include <gtest/gtest.h>

#include <algorithm>

#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyConstsZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "platform/SysUtils.h"
#include "tests/mysql/MySqlFixture.h"
#include "tests/net/NetTestSupport.h"

namespace varnoth::test {
namespace {

using varnoth::testing::TestDbConfig;

bool Contains(const std::vector<std::string>& Sent, const std::string& SQL) {
  // Matches whole statements only; a statement sent with extra text does not count.
  return std::find(Sent.begin(), Sent.end(), SQL) != Sent.end();
}

// Returns "" when Run throws nothing. An EMyError is caught first and gives its bare message,
// optionally its code and a copy; any other Exception comes back as "ClassName: message", which is
// why the tests expect prefixes such as "EDatabaseError: " and "Exception: ".
std::string ExecError(const std::function<void()>& Run, Integer* Code = nullptr, EMyError* Copy = nullptr) {
  try {
    Run();
  } catch (const EMyError& e) {
    if (Code) *Code = e.ErrorCode();
    if (Copy) *Copy = e;
    return e.Message();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "";
}

TEST(MyConnection, ConnectsOnceAndDisconnects) {
  VARNOTH_REQUIRE_DB(db);
  auto connection = NewMyConnection(db);
  ASSERT_TRUE(connection->GetConnected());
  ASSERT_NE(connection->MySQL(), nullptr);
  // Kept to show that the second Connect below reuses this same session.
  const Cardinal thread = connection->GetThreadId();
  // MariaDB greets with "5.5.5-10.x": every 4.1 and 5.x path applies.
  EXPECT_EQ(connection->GetServerVersion(), "5.5.5");
  EXPECT_NE(connection->GetServerVersionFull().find("MariaDB"), std::string::npos);
  EXPECT_TRUE(connection->GetIsServer41());

  connection->Connect("");  // a second Connect keeps the session
  EXPECT_EQ(connection->GetThreadId(), thread);
  // CheckIsValid sets FIsValid on a live session.
  connection->CheckIsValid();
  EXPECT_TRUE(connection->FIsValid);

  connection->Disconnect();
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_EQ(connection->MySQL(), nullptr);
  EXPECT_EQ(connection->GetServerVersion(), "5.5.5");  // kept after Disconnect
}

// The character set statement after the login, exactly, and the bytes per
// character that the record set divides lengths by.
TEST(MyConnection, CharacterSetStatementsAfterLogin) {
  VARNOTH_REQUIRE_DB(db);
  TSqlObserver observer(db);
  struct Case {
    bool UseUnicode;
    const char* Charset;
    const char* Sent;  // nothing when null
    Word CharLength;
    const char* ConnectionCharset;
  };
  // With Unicode on, the character set is ignored for the statement: latin1 still gives SET NAMES
  // utf8 and 3 bytes per character. With Unicode off, the name is lowercased and quoted ("UTF8MB4"
  // becomes 'utf8mb4'), and an empty name sends nothing and leaves 1 byte per character.
  const Case cases[] = {
      {true, "", "SET NAMES utf8mb4", 4, "utf8mb4"},
      {true, "utf8mb4", "SET NAMES utf8mb4", 4, "utf8mb4"},
      {true, "latin1", "SET NAMES utf8", 3, "utf8mb3"},
      {false, "UTF8MB4", "SET NAMES 'utf8mb4'", 4, "utf8mb4"},
      {false, "gbk", "SET NAMES 'gbk'", 2, "gbk"},
      {false, "latin1", "SET NAMES 'latin1'", 1, "latin1"},
      {false, "", nullptr, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Charset) + (c.UseUnicode ? " unicode" : ""));
    auto connection = NewMyConnection(db, {{prUseUnicode, c.UseUnicode}, {prCharset, String(c.Charset)}});
    // The observer's statements are looked up by the session's thread id, so other sessions'
    // traffic is not counted.
    const auto sent = observer.Sent(connection->GetThreadId());
    std::vector<std::string> names;
    // Only SET NAMES statements are kept; exactly one is expected after the login.
    std::copy_if(sent.begin(), sent.end(), std::back_inserter(names),
                 [](const std::string& s) { return s.rfind("SET NAMES", 0) == 0; });
    if (c.Sent)
      EXPECT_EQ(names, std::vector<std::string>{c.Sent});
    else
      EXPECT_TRUE(names.empty());
    EXPECT_EQ(connection->DBCharLength(), c.CharLength);
    EXPECT_EQ(connection->UseUnicode(), c.UseUnicode);
    if (c.ConnectionCharset) {
      const auto rows = RawQuery(*connection, std::string("SELECT @@character_set_connection"));
      ASSERT_EQ(rows.size(), 1u);
      // MariaDB 10.6 and later name utf8 utf8mb3.
      const std::string actual = rows[0][0].value_or("");
      EXPECT_TRUE(actual == c.ConnectionCharset || (std::string(c.ConnectionCharset) == "utf8mb3" && actual == "utf8"))
          << actual;
    }
  }
}

TEST(MyConnection, CharsetNameIsOneWord) {
  VARNOTH_REQUIRE_DB(db);
  // A quote, a trailing space and a backtick each make the name more than one word and are refused
  // before any SQL is sent.
  for (const char* charset : {"latin1'; DROP TABLE t; --", "latin1 ", "utf8mb4`"}) {
    SCOPED_TRACE(charset);
    auto connection = NewMyConnection(db, {{prCharset, String(charset)}}, false);
    EXPECT_EQ(ExecError([&] { connection->Connect(""); }),
              "EDatabaseError: " + Format(SInvalidCharsetName, LowerCase(charset)));
    EXPECT_FALSE(connection->GetConnected());
    // The refused connect leaves no session handle behind.
    EXPECT_EQ(connection->MySQL(), nullptr);
  }
}

TEST(MyConnection, ChangingCharsetWhileConnectedAppliesIt) {
  VARNOTH_REQUIRE_DB(db);
  TSqlObserver observer(db);
  auto connection = NewMyConnection(db, {{prCharset, String("latin1")}});
  connection->SetProp(prCharset, String("SJIS"));
  // The name is stored lowercased, and sjis counts 2 bytes per character.
  EXPECT_EQ(connection->Charset(), "sjis");
  EXPECT_EQ(connection->DBCharLength(), 2);
  // Set while connected, so the statement goes out at once rather than at the next Connect.
  EXPECT_TRUE(Contains(observer.Sent(connection->GetThreadId()), "SET NAMES 'sjis'"));
  connection->SetProp(prUseUnicode, true);
  // Unicode overrides the sjis set just before, as latin1 was overridden in the login cases, and
  // the width becomes 3.
  EXPECT_TRUE(Contains(observer.Sent(connection->GetThreadId()), "SET NAMES utf8"));
  EXPECT_EQ(connection->DBCharLength(), 3);
}

// A provider connection whose server version can be set after the login,
// for the paths of servers older than the private one.
class TVersionedConnection : public TMySQLConnection {
 public:
  // Overwrites the version the login read, so later version checks such as TryToApplyUseUnicode
  // take these numbers.
  void ForceVersion(Integer Major, Integer Minor, Integer Release) {
    FServerPrimaryVer = Major;
    FServerMinorVer = Minor;
    FServerReleaseVer = Release;
  }
};

// A Unicode connection without a character set reads and writes characters
// of four UTF-8 bytes (an emoji, a CJK extension B character): as a literal,
// as a prepared statement's value, and fetched in text and prepared rows.
TEST(MyConnection, UnicodeSessionCarriesFourByteCharacters) {
  VARNOTH_REQUIRE_DB(db);
  const WideString text = u"a\U0001F600\U00020000";
  // The UTF-8 bytes of text, inserted as a hex literal so that the first row does not go through
  // the command's parameter conversion.
  const std::string hex = "61F09F9880F0A08080";
  auto connection = NewMyConnection(db, {{prUseUnicode, true}});
  EXPECT_EQ(connection->DBCharLength(), 4);
  EXPECT_EQ(RawQuery(*connection, std::string("SELECT @@character_set_connection")).at(0).at(0), "utf8mb4");
  const std::string table = testing::UniqueName("my_mb4");
  RawQuery(*connection, "CREATE TABLE " + table + " (id INT, s VARCHAR(10)) DEFAULT CHARSET utf8mb4");
  // Row 0 is written from raw bytes; rows 1 and 2 come from the literal and prepared commands
  // below.
  RawQuery(*connection, "INSERT INTO " + table + " VALUES (0, X'" + hex + "')");
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "literal");
    TObjectPtr<TMySQLCommand> command(NewObject<TMySQLCommand>());
    command->SetConnection(connection.get());
    command->SetSQL("INSERT INTO " + table + " VALUES (:id, :s)");
    ASSERT_EQ(command->Params().Count(), 2);
    command->Params().Items(0)->SetDataType(dtInt32);
    command->Params().Items(0)->SetValue(Variant(Integer(prepared ? 2 : 1)));
    command->Params().Items(1)->SetDataType(dtWideString);
    command->Params().Items(1)->SetValue(Variant(text));
    if (prepared) command->Prepare();
    command->Execute();
  }
  // Ordered by id, the three rows must hold the same bytes whichever way they were written.
  EXPECT_EQ(RawQuery(*connection, "SELECT GROUP_CONCAT(HEX(s) ORDER BY id) FROM " + table).at(0).at(0),
            hex + "," + hex + "," + hex);
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared rows" : "text rows");
    TObjectPtr<TMySQLRecordSet> rs(NewObject<TMySQLRecordSet>());
    rs->SetConnection(connection.get());
    rs->SetSQL("SELECT s FROM " + table + " ORDER BY id");
    // Fetches every row on Open, so the loop below reads from the fetched rows.
    rs->SetProp(prFetchAll, true);
    if (prepared) rs->Prepare();
    rs->Open();
    void* rec = nullptr;
    rs->AllocRecBuf(rec);
    rs->SetToBegin();
    int rows = 0;
    // GetNextRecord comes before each Eof check, so the loop stops after the last row and counts
    // exactly three.
    for (rs->GetNextRecord(rec); !rs->Eof(); rs->GetNextRecord(rec)) {
      ++rows;
      Variant value;
      rs->GetFieldAsVariant(rs->Fields()[0], rec, value);
      EXPECT_TRUE(VarToWideStr(value) == text) << "row " << rows << ": " << VarToStr(value);
    }
    EXPECT_EQ(rows, 3);
    // The record buffer is freed while the record set is still open, before Close.
    rs->FreeRecBuf(rec);
    rs->Close();
  }
  RawQuery(*connection, "DROP TABLE " + table);
}

// Servers before 5.5.3 do not know utf8mb4: a Unicode session there is utf8.
TEST(MyConnection, UnicodeSessionBeforeUtf8mb4IsUtf8) {
  VARNOTH_REQUIRE_DB(db);
  TSqlObserver observer(db);
  TObjectPtr<TVersionedConnection> connection(NewObject<TVersionedConnection>());
  connection->SetServer(db.host);
  connection->SetUsername(db.user);
  connection->SetPassword(db.password);
  connection->SetProp(prPort, Integer(db.port));
  connection->SetProp(prUseUnicode, true);
  // The real server is new enough for utf8mb4; the version is forced afterwards, and each case
  // sends its statement again.
  connection->Connect("");
  const struct {
    Integer Major, Minor, Release;
    const char* Sent;
    Word CharLength;
  } cases[] = {{5, 5, 2, "SET NAMES utf8", 3}, {5, 1, 73, "SET NAMES utf8", 3}, {5, 5, 3, "SET NAMES utf8mb4", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Major) + "." + std::to_string(c.Minor) + "." + std::to_string(c.Release));
    connection->ForceVersion(c.Major, c.Minor, c.Release);
    connection->TryToApplyUseUnicode();
    const auto sent = observer.Sent(connection->GetThreadId());
    ASSERT_FALSE(sent.empty());
    // The last statement the session sent is the one this case's call produced.
    EXPECT_EQ(sent.back(), c.Sent);
    EXPECT_EQ(connection->DBCharLength(), c.CharLength);
  }
}

// Server errors become EMyError with the server's number and text.
TEST(MyConnection, ServerErrorsAsEMyError) {
  VARNOTH_REQUIRE_DB(db);
  auto connection = NewMyConnection(db);
  const std::string table = testing::UniqueName("my_err");
  connection->ExecCommand("CREATE TABLE " + table + " (id INT PRIMARY KEY)");
  connection->ExecCommand("INSERT INTO " + table + " VALUES (1)");
  struct Case {
    std::string SQL;
    Integer Code;
    Integer Line;
    bool KeyViolation;
  };
  const Case cases[] = {
      {"SELECT 1,\n2,\n3 FROM WHERE", 1064, 3, false},
      {"SELECT * FROM no_such_table_here", 1146, 0, false},
      {"INSERT INTO " + table + " VALUES (1)", 1062, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.SQL);
    Integer code = 0;
    // A placeholder that ExecError overwrites with the raised error.
    EMyError error(0, "");
    const std::string message = ExecError([&] { connection->ExecCommand(c.SQL); }, &code, &error);
    EXPECT_EQ(code, c.Code) << message;
    EXPECT_EQ(error.LineNumber(), c.Line);
    EXPECT_EQ(error.IsKeyViolation(), c.KeyViolation);
    EXPECT_FALSE(error.IsFatalError());
    // The server's text alone, without the SQL state marker.
    EXPECT_FALSE(message.empty());
    EXPECT_NE(message[0], '#') << message;
  }
  // The session survives its statements' errors.
  EXPECT_EQ(RawQuery(*connection, std::string("SELECT 7"))[0][0], "7");
  connection->ExecCommand("DROP TABLE " + table);
}

TEST(MyConnection, FailedLoginLeavesItDisconnected) {
  VARNOTH_REQUIRE_DB(db);
  TestDbConfig wrong = db;
  wrong.password += "x";
  Integer code = 0;
  TObjectPtr<TMySQLConnection> connection;
  // The password with an extra "x" is refused with 1045.
  const std::string message = ExecError([&] { connection = NewMyConnection(wrong); }, &code);
  EXPECT_EQ(code, 1045) << message;
  EXPECT_NE(message.find("Access denied"), std::string::npos);
}

// A session killed from outside: the next statement fails with a fatal
// error (2006 or 2013), which the failover hook hears.
TEST(MyConnection, OutsideKillGivesFatalError) {
  VARNOTH_REQUIRE_DB(db);
  TSqlObserver observer(db);
  auto connection = NewMyConnection(db);
  Integer heard = 0;
  connection->FOnError = [&](Exception& E, bool&, bool&, bool&, Integer, TConnLostCause&) {
    heard = static_cast<EMyError&>(E).ErrorCode();
  };
  // The kill is sent from the observer's own session, so the connection under test learns of it
  // only at its next statement.
  observer.Session().Query("KILL " + std::to_string(connection->GetThreadId()));
  EMyError error(0, "");
  Integer code = 0;
  ExecError([&] { connection->ExecCommand("SELECT 1"); }, &code, &error);
  EXPECT_TRUE(code == 2006 || code == 2013) << code;
  EXPECT_TRUE(error.IsFatalError());
  // The hook receives the same error number that the statement raises.
  EXPECT_EQ(heard, code);
}

// The failover hook may clear Fail: the operation then ends silently.
TEST(MyConnection, ClearedFailEndsInSilentAbort) {
  VARNOTH_REQUIRE_DB(db);
  auto connection = NewMyConnection(db);
  connection->FOnError = [](Exception&, bool& Fail, bool&, bool&, Integer, TConnLostCause&) { Fail = false; };
  // With Fail cleared, the statement raises EAbort instead of the server's EMyError.
  EXPECT_THROW(connection->ExecCommand("SELECT * FROM no_such_table_here"), EAbort);
}

// An additional connection reports its error once and never reconnects.
TEST(MyConnection, AdditionalConnectionReportsWithoutReconnect) {
  VARNOTH_REQUIRE_DB(db);
  auto connection = NewMyConnection(db);
  connection->SetAdditional(true);
  std::vector<std::pair<bool, Integer>> calls;
  connection->FOnError = [&](Exception&, bool&, bool& Reconnect, bool&, Integer Attempt, TConnLostCause&) {
    calls.emplace_back(Reconnect, Attempt);
    Reconnect = true;  // ignored
  };
  EXPECT_THROW(connection->ExecCommand("SELECT * FROM no_such_table_here"), EMyError);
  // One call, with Reconnect offered as false and attempt 0, and no second call after the hook set
  // Reconnect.
  EXPECT_EQ(calls, (std::vector<std::pair<bool, Integer>>{{false, 0}}));
}

TEST(MyConnection, AssignConnectNeverClosesTheBorrowedSession) {
  VARNOTH_REQUIRE_DB(db);
  auto owner = NewMyConnection(db, {{prCharset, String("latin1")}, {prConnectionTimeout, 7}});
  {
    TObjectPtr<TMySQLConnection> borrower(NewObject<TMySQLConnection>());
    // The borrower shares the owner's session handle and takes its character set and connection
    // timeout.
    borrower->AssignConnect(owner.get());
    EXPECT_TRUE(borrower->GetConnected());
    EXPECT_EQ(borrower->MySQL(), owner->MySQL());
    EXPECT_EQ(borrower->Charset(), "latin1");
    EXPECT_EQ(borrower->ConnectionTimeout(), 7);
    borrower->AssignConnect(borrower.get());  // itself: nothing
    EXPECT_TRUE(borrower->GetConnected());
    // Disconnecting the borrower must leave the shared session open.
    borrower->Disconnect();
  }
  // The borrower is already destroyed here, and the owner's session still answers.
  EXPECT_EQ(RawQuery(*owner, std::string("SELECT 1"))[0][0], "1");
}

TEST(MyConnection, IsolationLevelStatements) {
  VARNOTH_REQUIRE_DB(db);
  TSqlObserver observer(db);
  auto connection = NewMyConnection(db);
  const Cardinal thread = connection->GetThreadId();
  const std::pair<TCRIsolationLevel, const char*> cases[] = {
      {ilIsolated, "SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE"},
      {ilReadUnCommitted, "SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED"},
      {ilRepeatableRead, "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ"},
      {ilReadCommitted, "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"},
  };
  for (const auto& [level, sql] : cases) {
    connection->SetIsolationLevel(level);
    EXPECT_EQ(observer.Sent(thread).back(), sql);
    EXPECT_EQ(connection->IsolationLevel(), level);
  }
  const size_t before = observer.Sent(thread).size();
  // Snapshot is refused before anything is sent: the stored level stays READ COMMITTED and the
  // statement count does not change.
  EXPECT_EQ(ExecError([&] { connection->SetIsolationLevel(ilSnapshot); }),
            std::string("Exception: ") + SUnsupportedIsolationLevel);
  EXPECT_EQ(connection->IsolationLevel(), ilReadCommitted);
  EXPECT_EQ(observer.Sent(thread).size(), before);

  // Stored while disconnected, sent by the next Connect.
  connection->Disconnect();
  connection->SetIsolationLevel(ilRepeatableRead);
  connection->Connect("");
  EXPECT_TRUE(Contains(observer.Sent(connection->GetThreadId()),
                       "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ"));
  // An unsupported level stored while disconnected makes Connect fail.
  connection->Disconnect();
  connection->SetIsolationLevel(ilSnapshot);
  // The stored level is sent during Connect, so the refusal comes there and the connection stays
  // disconnected.
  EXPECT_EQ(ExecError([&] { connection->Connect(""); }), std::string("Exception: ") + SUnsupportedIsolationLevel);
  EXPECT_FALSE(connection->GetConnected());
}

TEST(MyConnection, DatabaseSwitch) {
  VARNOTH_REQUIRE_DB(db);
  TSqlObserver observer(db);
  auto connection = NewMyConnection(db);
  connection->SetProp(prDatabase, String("information_schema"));
  // The observer records the switch as the bare database name, not as a USE statement.
  EXPECT_EQ(observer.Sent(connection->GetThreadId()).back(), "information_schema");
  EXPECT_EQ(RawQuery(*connection, std::string("SELECT DATABASE()"))[0][0], "information_schema");
  Variant value;
  ASSERT_TRUE(connection->GetProp(prDatabase, value));
  EXPECT_EQ(VarToStr(value), "information_schema");
  Integer code = 0;
  ExecError([&] { connection->SetProp(prDatabase, String("no_such_database_here")); }, &code);
  // 1049 is the server's error for an unknown database.
  EXPECT_EQ(code, 1049);
}

// The client flags the connection asks for: found rather than changed rows,
// several statements in one text, compression when asked.
TEST(MyConnection, ClientFlagsReachTheServer) {
  VARNOTH_REQUIRE_DB(db);
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    auto connection = NewMyConnection(db, {{prCompress, compress}});
    // The server's Compression status shows whether the compression flag was granted.
    const auto status = RawQuery(*connection, std::string("SHOW SESSION STATUS LIKE 'Compression'"));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0][1], compress ? "ON" : "OFF");
    const std::string table = testing::UniqueName("my_flags");
    // Two statements in one text run only if the multi-statement flag was asked for.
    RawQuery(*connection, "CREATE TEMPORARY TABLE " + table + " (v INT); INSERT INTO " + table + " VALUES (1)");
    TMySQLAPI& api = *connection->MySQLAPI();
    // The remaining result must be consumed before the next query can be sent on this handle.
    while (api.mysql_next_result(connection->MySQL()) == 0) {
    }
    RawQuery(*connection, "UPDATE " + table + " SET v = 1");
    // v is already 1, so no row changes; the count of 1 shows the found-rows flag.
    EXPECT_EQ(api.mysql_affected_rows(connection->MySQL()), 1);  // found, though unchanged
  }
}

// The SQL mode is asked only when CheckBackslashes is on; the escaping
// follows the session's status either way.
TEST(MyConnection, SqlModeAskedOnlyWithCheckBackslashes) {
  VARNOTH_REQUIRE_DB(db);
  TSqlObserver observer(db);
  for (const bool check : {false, true}) {
    auto connection = NewMyConnection(db, {{prCheckBackslashes, check}});
    // The SQL mode query is sent exactly when CheckBackslashes is on, never otherwise.
    EXPECT_EQ(Contains(observer.Sent(connection->GetThreadId()), "SELECT @@session.sql_mode"), check);
  }
}

// TLS with a CA: the connection takes only a server whose certificate leads
// to that CA, and the error says why it refused.
TEST(MyConnection, TlsWithACAChecksTheServer) {
  VARNOTH_START_PRIVATE(server, true);
  const std::string other = nettest::TestCerts("tls-other");
  ASSERT_FALSE(other.empty());
  for (const bool ours : {true, false}) {
    SCOPED_TRACE(ours ? "the server's CA" : "another CA");
    TObjectPtr<TMySQLConnection> connection(NewObject<TMySQLConnection>());
    connection->SetServer("localhost");
    connection->SetUsername("root");
    connection->SetProp(prPort, Integer(server.port));
    connection->SetProp(prProtocol, Integer(mpSSL));
    // ca.pem from the server's own certificate directory, or from a second, unrelated set.
    connection->SetProp(prSSLCA, String((ours ? server.certDir : other) + "/ca.pem"));
    Integer code = 0;
    const std::string error = ExecError([&] { connection->Connect(""); }, &code);
    if (ours) {
      ASSERT_EQ(error, "");
      const auto cipher = RawQuery(*connection, std::string("SHOW SESSION STATUS LIKE 'Ssl_cipher'"));
      EXPECT_NE(cipher.at(0).at(1).value_or(""), "");
    } else {
      // 2026 is the SSL connection error; the message also gives the verification failure.
      EXPECT_EQ(code, 2026);
      // The server sends its CA along: a chain that ends in a CA nobody trusts.
      EXPECT_EQ(error, "SSL connection error\r\nSSL certificate verification failed: self-signed certificate in "
                       "certificate chain");
      EXPECT_FALSE(connection->GetConnected());
    }
  }
}

// A connection asked for TLS, CA or not, goes no further with a server that
// does not offer it: the login would travel in clear.
TEST(MyConnection, TlsAskedOfAServerWithoutItIsRefused) {
  VARNOTH_START_PRIVATE(server, false);
  const std::string certs = nettest::TestCerts("tls-unoffered");
  ASSERT_FALSE(certs.empty());
  // An empty CA and a real one are both refused with the same message, since the server never
  // offers TLS.
  for (const std::string& ca : {std::string(), certs + "/ca.pem"}) {
    SCOPED_TRACE(ca.empty() ? "without a CA" : "with a CA");
    TObjectPtr<TMySQLConnection> connection(NewObject<TMySQLConnection>());
    connection->SetServer("127.0.0.1");
    connection->SetUsername("root");
    connection->SetProp(prPort, Integer(server.port));
    connection->SetProp(prProtocol, Integer(mpSSL));
    connection->SetProp(prSSLCA, String(ca));
    Integer code = 0;
    EXPECT_EQ(ExecError([&] { connection->Connect(""); }, &code),
              "SSL connection error\r\nThe server does not offer TLS");
    EXPECT_EQ(code, 2026);
    EXPECT_FALSE(connection->GetConnected());
  }
}

// Directory parameters of the embedded server lose a leading backslash and
// use "/"; absolute paths stay absolute; other parameters stay as given.
TEST(MyConnection, EmbeddedDirectoryParameters) {
  TStringList list;
  // "\opt\my" loses its leading backslash and becomes "opt/my"; "/tmp\x" stays absolute and
  // becomes "/tmp/x"; "--other" is not passed to CheckDirParam and keeps its backslash.
  list.SetText("--basedir=\\opt\\my\n--tmpdir=/tmp\\x\n--other=\\keep");
  for (const char* name : {"--basedir", "--tmpdir", "--missing"}) CheckDirParam(list, name);
  EXPECT_EQ(list.Values("--basedir"), "opt/my");
  EXPECT_EQ(list.Values("--tmpdir"), "/tmp/x");
  EXPECT_EQ(list.Values("--other"), "\\keep");
  // A parameter that is absent is not added.
  EXPECT_EQ(list.IndexOfName("--missing"), -1);
}

TEST(MyConnection, LoaderAndMetaDataClassesAreTheMySQLOnes) {
  TObjectPtr<TMySQLConnection> connection(NewObject<TMySQLConnection>());
  // GetLoaderClass returns a factory, called here with no arguments to make the loader.
  TObjectPtr<TCRLoader> loader(connection->GetLoaderClass()());
  EXPECT_NE(dynamic_cast<TMySQLLoader*>(loader.get()), nullptr);
  TObjectPtr<TCRMetaData> meta(connection->GetMetaDataClass()());
  EXPECT_NE(dynamic_cast<TMySQLMetaData*>(meta.get()), nullptr);
}

TEST(MyConnection, PropertyCodesRoundTrip) {
  TObjectPtr<TMySQLConnection> connection(NewObject<TMySQLConnection>());
  // Values are compared as text after the round trip; IPVersion is given as a bare integer.
  const std::pair<Integer, Variant> props[] = {
      {prConnectionTimeout, 33}, {prPort, 3310},           {prUseUnicode, true},  {prCompress, true},
      {prProtocol, Integer(mpTCP)}, {prCheckBackslashes, true}, {prInteractive, true}, {prIPVersion, 1},
  };
  for (const auto& [prop, value] : props) {
    SCOPED_TRACE(prop);
    ASSERT_TRUE(connection->SetProp(prop, value));
    Variant back;
    ASSERT_TRUE(connection->GetProp(prop, back));
    EXPECT_EQ(VarToStr(back), VarToStr(value));
  }
  Variant need;
  // Read on a connection that never connected, after CheckBackslashes was set to true.
  ASSERT_TRUE(connection->GetProp(prNeedBackslashes, need));
  EXPECT_TRUE(VarToBool(need));
}

}  // namespace
}  // namespace varnoth::test
