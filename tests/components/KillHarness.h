// What the SIGKILL cases share: a dedicated MariaDB instance that a test
// kills just before a statement goes out and starts again on the same port,
// and a connection component over the pass-through provider whose provider
// connection reconnects to it. Suites using it end in "Kill", so CTest runs
// them one at a time.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "components/DBAccessConnection.h"
#include "components/DBAccessMetaData.h"
#include "components/DBAccessSQL.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestProvider.h"

namespace varnoth::test {

// A reconnect loop that does not end is a failure here, not a hang: called
// by the test connections' error handlers before they decide.
inline void StopEndlessReconnect(Integer ReconnectAttempt) {
  if (ReconnectAttempt > 20) {
    ADD_FAILURE() << "still reconnecting after 20 attempts";
    throw Exception("reconnect loop stopped by the test");
  }
}

// ---- a connection over the pass-through provider --------------------------------------------

// The pass-through provider's metadata: the tables kind read from the
// server's information schema through a provider command, so that a lost
// server meets the metadata component's open as it meets any statement.
class TPassThroughMetaData : public TCRMetaData {
 public:
  TCRRecordSet* CreateRecordSet() override { return NewObject<test::TTestRecordSet>(); }
  TData* GetMetaData(TCRConnection* Connection, TCRTransaction* Transaction, const String& Kind,
                     TStrings& Restrictions) override {
    FConnection = Connection;
    return TCRMetaData::GetMetaData(Connection, Transaction, Kind, Restrictions);
  }
  TData* GetTables(TStrings& Restrictions) override {
    TObjectPtr<TCRCommand> command(FConnection->GetCommandClass()());
    command->SetConnection(FConnection);
    command->FDisableParamScan = true;
    command->SetSQL(
        "SELECT table_catalog, table_schema, table_name, table_type FROM information_schema.tables "
        "WHERE table_schema = DATABASE() AND table_name = ?");
    TParamDesc* name = command->AddParam();
    name->SetDataType(dtString);
    name->SetParamType(pdInput);
    name->SetValue(Restrictions.Values("TABLE_NAME"));
    command->Execute();
    CreateTablesFields();
    FMemData->Open();
    FMemDataHelper->AllocBuffer();
    for (const TTextRow& row : static_cast<TPassThroughCommand*>(command.get())->Rows()) {
      FMemDataHelper->InitRecord();
      for (size_t i = 0; i < row.size(); ++i)
        FMemDataHelper->SetFieldValue(Integer(i) + 1, String(row[i].value_or("")));
      FMemDataHelper->AppendRecord();
    }
    FMemData->SetToBegin();
    return FMemData;
  }
  TData* GetColumns(TStrings&) override { Unsupported(); }
  TData* GetProcedures(TStrings&) override { Unsupported(); }
  TData* GetProcedureParameters(TStrings&) override { Unsupported(); }
  TData* GetIndexes(TStrings&) override { Unsupported(); }
  TData* GetIndexColumns(TStrings&) override { Unsupported(); }
  TData* GetConstraints(TStrings&) override { Unsupported(); }

 private:
  [[noreturn]] static void Unsupported() { throw Exception("Unsupported metadata kind"); }
  TCRConnection* FConnection = nullptr;  // of the running request
};

class TFailoverConnection : public TCustomDAConnection {
 public:
  using TCustomDAConnection::TCustomDAConnection;

  testing::TestDbConfig Config;
  // Runs before each statement that any of its provider connections sends.
  std::function<void(const String& SQL)> BeforeSend;

  void DoError(Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute, Integer ReconnectAttempt,
               TConnLostCause& ConnLostCause) override {
    StopEndlessReconnect(ReconnectAttempt);
    TCustomDAConnection::DoError(E, Fail, Reconnect, Reexecute, ReconnectAttempt, ConnLostCause);
  }

  Integer StackLen() const { return FOperationsStackLen; }
  TPassThroughConnection* Provider() const { return static_cast<TPassThroughConnection*>(FIConnection); }
  // Its provider connection's connects so far (the first connect makes it).
  int ProviderConnects() const {
    EXPECT_NE(Provider(), nullptr);
    return Provider() ? Provider()->ConnectAttempts() : 0;
  }

 protected:
  TCRCommandClass GetICommandClass() override { return &ClassFactory<TCRCommand, TPassThroughCommand>; }
  TCRTransactionClass GetITransactionClass() override {
    return &ClassFactory<TCRTransaction, TPassThroughTransaction>;
  }
  TCRMetaDataClass GetIMetaDataClass() override { return &ClassFactory<TCRMetaData, TPassThroughMetaData>; }
  void CreateIConnection() override {
    if (FIConnection) return;
    auto* connection = NewObject<TPassThroughConnection>();
    connection->SetConfig(Config);
    connection->BeforeSend = [this](const String& SQL) {
      if (BeforeSend) BeforeSend(SQL);
    };
    SetIConnection(connection);
  }
};

// ---- the killable server ---------------------------------------------------------------------

inline std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The instance under VARNOTH_KILL_DB_DIR, started by the project's script.
// The script drops and recreates its test database at every start, so the
// tables live in a database of their own.
class KillServer {
 public:
  static constexpr const char* kDatabase = "varnoth_failover";

  // Starts it (on its old port when it had one); False with the log on failure.
  static bool Start() {
    const std::string dir = VARNOTH_KILL_DB_DIR;
    std::string port = ReadFile(dir + "/port");
    if (port.empty()) {
      const char* base = std::getenv("VARNOTH_DB_PORT");
      port = std::to_string((base ? std::atoi(base) : 3307) + 40);
    }
    const std::string command = "VARNOTH_DB_PORT=" + port + " '" VARNOTH_MARIADB_SCRIPT "' start '" + dir +
                                "' >'" + dir + ".log' 2>&1";
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << "the failover server did not start:\n" << ReadFile(dir + ".log");
      return false;
    }
    const std::string now = ReadFile(dir + "/port");
    if (!Known().empty() && Known() != now) {
      ADD_FAILURE() << "the failover server moved from port " << port << " to " << now;
      return false;
    }
    Known() = now;
    return true;
  }

  // SIGKILL, and wait until the process is gone.
  static void Kill() {
    const std::string dir = VARNOTH_KILL_DB_DIR;
    const pid_t pid = pid_t(std::atol(ReadFile(dir + "/mysqld.pid").c_str()));
    ASSERT_GT(pid, 0);
    ASSERT_EQ(ReadFile("/proc/" + std::to_string(pid) + "/comm"), "mariadbd");
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    for (int i = 0; i < 1000 && Running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(Running(pid));
    // The first thread turns zombie while the others still end, and the
    // listening socket goes with the last of them: until then a connect is
    // accepted and then cut (2013 instead of a refusal).
    const int port = std::atoi(ReadFile(dir + "/port").c_str());
    for (int i = 0; i < 1000 && Accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(Accepts(port));
    std::remove((dir + "/mysqld.pid").c_str());
  }

  static bool Up() {
    const std::string dir = VARNOTH_KILL_DB_DIR;
    const std::string pid = ReadFile(dir + "/mysqld.pid");
    return !pid.empty() && Running(pid_t(std::atol(pid.c_str())));
  }

  static testing::TestDbConfig Config(const std::string& Database = kDatabase) {
    const std::string dir = VARNOTH_KILL_DB_DIR;
    testing::TestDbConfig c;
    c.host = "127.0.0.1";
    c.port = unsigned(std::atoi(ReadFile(dir + "/port").c_str()));
    c.user = "varnoth_test";
    c.password = ReadFile(dir + "/test-password");
    c.database = Database;
    return c;
  }

 private:
  static std::string& Known() {
    static std::string port;
    return port;
  }
  // Alive and not yet a zombie.
  static bool Accepts(int Port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(Port));
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return accepted;
  }

  static bool Running(pid_t Pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(Pid) + "/stat");
    if (stat.empty()) return false;
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  }
};

// One query on a fresh session (the server must be up).
inline std::vector<TTextRow> Direct(const String& SQL, const std::string& Database = KillServer::kDatabase) {
  TObjectPtr<TPassThroughConnection> session(NewObject<TPassThroughConnection>());
  session->Open(KillServer::Config(Database));
  return session->Query(SQL);
}

// ---- what the kill suites share ---------------------------------------------------------------

// Kills the server just before the N-th statement from the arming that
// starts with one of the prefixes (counting only those); others pass.
class KillTrigger {
 public:
  void Arm(std::vector<std::string> Prefixes, int N = 1) {
    FPrefixes = std::move(Prefixes);
    FAt = N;
    FSeen = 0;
  }
  void Disarm() { FAt = 0; }
  // Hooked in where the connection under test reports each statement before it goes out.
  void BeforeSend(const String& SQL) {
    if (FAt == 0 || !StartsWithAny(SQL, FPrefixes)) return;
    if (++FSeen == FAt) {
      FAt = 0;
      KillServer::Kill();
    }
  }
  static bool StartsWithAny(const String& SQL, const std::vector<std::string>& Prefixes) {
    for (const std::string& p : Prefixes)
      if (SQL.rfind(p, 0) == 0) return true;
    return false;
  }

 private:
  std::vector<std::string> FPrefixes;
  int FAt = 0;
  int FSeen = 0;
};

// A kill suite's fixture base: the server and its database once per suite,
// the server up and a fresh table before each case, and up again after it.
class KillSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!KillServer::Start()) return;
    Direct("CREATE DATABASE IF NOT EXISTS " + String(KillServer::kDatabase), "varnoth_test");
  }

  // Call as ASSERT_NO_FATAL_FAILURE(CreateTable(...)) from SetUp.
  void CreateTable(const std::string& Prefix, const std::string& Columns) {
    if (!KillServer::Up()) {
      ASSERT_TRUE(KillServer::Start());
    }
    table = testing::UniqueName(Prefix);
    Direct("CREATE TABLE " + table + " (" + Columns + ")");
  }

  // Derived fixtures free their components first.
  void TearDown() override {
    if (!KillServer::Up()) KillServer::Start();
  }

  // Rows of the table with this id, on a fresh session (the server must be up).
  int Rows(int Id) {
    auto rows = Direct("SELECT COUNT(*) FROM " + table + " WHERE id = " + std::to_string(Id));
    return std::atoi(rows.at(0).at(0)->c_str());
  }
  String Insert(int Id) const { return "INSERT INTO " + table + " VALUES (" + std::to_string(Id) + ")"; }

  std::string table;
  KillTrigger trigger;
};

// A parameterised kill case's test name: its table row's name.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& Info) {
  return Info.param.name;
}

// An SQL command component's run of SQL.
inline void Exec(TCustomDASQL& Command, const String& SQL) {
  Command.SQL().SetText(SQL);
  Command.Execute();
}

}  // namespace varnoth::test
