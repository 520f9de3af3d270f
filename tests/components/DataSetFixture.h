// What the dataset tests run on: a test connection whose record sets answer
// from the fixture's test server (a responder: canned rows, or the private
// MariaDB through the pass-through), and one dataset on it. The server's log
// holds "execute <SQL> [values]" and "fetch <n>" lines.
#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "components/DBAccess.h"
#include "provider/CRProps.h"
#include "tests/components/support/TestConnection.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestProvider.h"

namespace varnoth::test {

// The server the next record set's command talks to.
inline TestServer*& CurrentDataSetServer() {
  static TestServer* server = nullptr;
  return server;
}

// Answers the rows a run changed (the row count of its result), as a
// provider command does.
class TDataSetTestCommand : public TTestCommand {
 public:
  bool GetProp(Integer Prop, Variant& Value) override {
    if (Prop == prRowsProcessed) {
      Value = FResult.Count();
      return true;
    }
    return TTestCommand::GetProp(Prop, Value);
  }
};

class TDataSetTestRecordSet : public TTestRecordSet {
 public:
  void CreateCommand() override {
    SetCommand(new TDataSetTestCommand());
    SetServer(CurrentDataSetServer());
  }
};

class TDataSetTestConnection : public TTestDAConnection {
 public:
  using TTestDAConnection::TTestDAConnection;
  TCRRecordSetClass GetIRecordSetClass() override { return &ClassFactory<TCRRecordSet, TDataSetTestRecordSet>; }
  using TCustomDAConnection::ConnectCount;
  TConnLostCause TopOperation() const {
    return FOperationsStackLen > 0 ? FOperationsStack[size_t(FOperationsStackLen - 1)].Operation : clUnknown;
  }
};

// Canned rows: every statement answers these columns and rows.
inline TestResult Rows(std::vector<TestColumn> Columns, std::vector<std::vector<Variant>> Values) {
  TestResult result;
  result.Columns = std::move(Columns);
  result.Rows = std::move(Values);
  return result;
}

// The two-column table most tests use: ID int (key of table T), NAME string.
inline std::vector<TestColumn> IdNameColumns() {
  return {{.Name = "ID", .DataType = dtInt32, .Table = "T"},
          {.Name = "NAME", .DataType = dtString, .Length = 20, .Table = "T"}};
}

inline std::vector<std::vector<Variant>> IdNameRows(Integer Count) {
  std::vector<std::vector<Variant>> rows;
  for (Integer i = 1; i <= Count; ++i) rows.push_back({Variant(i), Variant(String("n") + std::to_string(i))});
  return rows;
}

// A connection and one dataset on it; the dataset's statements answer from Server.
class DataSetFixture : public ::testing::Test {
 protected:
  DataSetFixture() {
    CurrentDataSetServer() = &Server;
    Server.Responder = [](const String&, const std::vector<Variant>&) { return Rows(IdNameColumns(), IdNameRows(3)); };
    c = NewObject<TDataSetTestConnection>(nullptr);
    ds = NewObject<TCustomDADataSet>(nullptr);
    ds->SetConnection(c);
  }
  ~DataSetFixture() override {
    FreeAndNil(ds);
    FreeAndNil(c);
    CurrentDataSetServer() = nullptr;
  }

  // The SQL texts the server ran, without values and fetch lines.
  std::vector<String> Executed() const {
    std::vector<String> result;
    for (const String& line : Server.Log) {
      if (line.rfind("execute ", 0) != 0) continue;
      String sql = line.substr(8);
      const size_t values = sql.find(" [");
      result.push_back(values == String::npos ? sql : sql.substr(0, values));
    }
    return result;
  }

  TestServer Server;
  TDataSetTestConnection* c = nullptr;
  TCustomDADataSet* ds = nullptr;
};

}  // namespace varnoth::test
