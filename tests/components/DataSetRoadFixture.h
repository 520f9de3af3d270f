// A dataset on the private MariaDB with the component layer's updater: its
// queries, statements and transaction run on one session through the test
// provider's responder (the session adds ANSI_QUOTES), the rows a statement
// changed come from that session, and a second session shows what other
// users see. The tables are those of the server's activities query: the
// activities and their tasks, joined for one read-only task column.
#pragma once

#include <algorithm>
#include <cctype>
#include <vector>

#include "tests/components/DataSetRoadCases.h"
#include "tests/components/UpdaterFixture.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/RaisedMessage.h"
#include "tests/support/TestDb.h"

namespace varnoth::test {

class DataSetRoadFixture : public UpdaterFixture {
 protected:
  // The connection's operation stack depth (at rest: 0).
  struct TStackPeek : TCustomDAConnection {
    static Integer Of(const TCustomDAConnection& C) { return C.*(&TStackPeek::FOperationsStackLen); }
  };
  Integer OperationsStackLen() const { return TStackPeek::Of(*Connection); }

  void SetUp() override {
    auto config = testing::TestDbFromEnv();
    if (!config) {
      if (testing::TestDbRequired()) FAIL() << "VARNOTH_TEST_DB_* not set but the database is required";
      GTEST_SKIP() << "no test database (run ./test.sh)";
    }
    Act = testing::UniqueName("act");
    Tsk = testing::UniqueName("tsk");
    Session.Open(*config);
    Other.Open(*config);
    Other.Query("SET SESSION innodb_lock_wait_timeout = 1");
    for (const String& sql : road::CreateTablesSQL(Act, Tsk)) Session.Query(sql);

    // Queries answer typed rows; other statements answer none.
    Columns = {{"Subject", dtString, 160, Act}, {"Hours", dtFloat, 0, Act},
               {"Notes", dtString, 200, Act},   {"Project_Task_Id", dtString, 10, Act},
               {"Id", dtString, 10, Act},       {"TaskDesc", dtString, 200, Tsk},
               {"Status", dtInt32, 0, Act}};
    TestResponder query = PassThroughResponder(Session, Columns);
    Server.Responder = [this, query](const String& SQL, const std::vector<Variant>& Values) {
      if (Answer) {
        TestResult result;
        if (Answer(SQL, Values, result)) return result;
      }
      TestResult result = query(SQL, Values);
      if (!IsSelect(SQL)) result = TestResult{};
      return result;
    };
    Rows = [this](const String&) { return std::stoi(*Session.Query("SELECT ROW_COUNT()")[0][0]); };
    // The dataset's transaction is the session's.
    Server.OnTransaction = [this](const String& Operation) {
      if (Operation == "start") Session.Query("START TRANSACTION");
      if (Operation == "commit") Session.Query("COMMIT");
      if (Operation == "rollback") Session.Query("ROLLBACK");
      if (Operation == "commit retaining") Session.Query("COMMIT AND CHAIN");
      if (Operation == "rollback retaining") Session.Query("ROLLBACK AND CHAIN");
      if (Operation.rfind("savepoint ", 0) == 0) Session.Query("SAVEPOINT " + Operation.substr(10));
      if (Operation.rfind("rollback to savepoint ", 0) == 0)
        Session.Query("ROLLBACK TO SAVEPOINT " + Operation.substr(22));
    };
    DataSet->SQL().SetText(ActivitiesSQL());
  }
  void TearDown() override {
    if (Act.empty()) return;
    // The dataset goes first: its statements run on the session.
    FreeAndNil(DataSet);
    try {
      Session.Query("ROLLBACK");
      Other.Query("DROP TABLE IF EXISTS " + Act);
      Other.Query("DROP TABLE IF EXISTS " + Tsk);
    } catch (...) {
    }
    Session.Disconnect();
    Other.Disconnect();
  }

  static bool IsSelect(const String& SQL) {
    String head = SQL.substr(0, 6);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return head == "SELECT";
  }

  String ActivitiesSQL() const { return road::ActivitiesSQL(Act, Tsk); }
  String ServerRows() { return road::ServerRows(Other, Act); }

  // The data statements the server ran, each with its values.
  std::vector<String> Statements() const {
    std::vector<String> result;
    for (const String& line : Server.Log) {
      if (line.rfind("execute ", 0) != 0) continue;
      const String sql = line.substr(8);
      if (!IsSelect(sql)) result.push_back(sql);
    }
    return result;
  }

  // Every statement the server ran, queries too, without values.
  std::vector<String> Executed() const {
    std::vector<String> result;
    for (const String& line : Server.Log) {
      if (line.rfind("execute ", 0) != 0) continue;
      const String sql = line.substr(8);
      result.push_back(sql.substr(0, sql.find(" [")));
    }
    return result;
  }

  // A test's own answer for a statement (true: taken instead of the server's).
  std::function<bool(const String& SQL, const std::vector<Variant>& Values, TestResult& Result)> Answer;
  std::vector<TestColumn> Columns;
  String Act, Tsk;
  TPassThroughConnection Session;
  TPassThroughConnection Other;
};

}  // namespace varnoth::test
