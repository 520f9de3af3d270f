// What the updater tests run on: a dataset whose service makes the
// component layer's updater, over the test provider with a command that
// answers the rows each statement changed as the test decides.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "components/DBAccess.h"
#include "provider/CRProps.h"
#include "tests/components/TransactionFixture.h"
#include "tests/support/TestProvider.h"

namespace varnoth::test {

// The rows a statement changed, by its text (none given: 1).
using RowsAnswer = std::function<Integer(const String& SQL)>;

inline RowsAnswer*& CurrentRowsAnswer() {
  static RowsAnswer* answer = nullptr;
  return answer;
}

// The server the commands made during a test run on.
inline TestServer*& CurrentUpdaterServer() {
  static TestServer* server = nullptr;
  return server;
}

// Runs on the fixture's server and answers the rows a run changed, asked
// once per run when the component first wants it (after the statement ran).
class TRowsCommand : public TTestCommand {
 public:
  TRowsCommand() { FServer = CurrentUpdaterServer(); }
  void Execute() override {
    FRowsKnown = false;
    TTestCommand::Execute();
  }
  bool GetProp(Integer Prop, Variant& Value) override {
    if (Prop == prRowsProcessed) {
      if (!FRowsKnown) {
        RowsAnswer* answer = CurrentRowsAnswer();
        FRows = answer && *answer ? (*answer)(FSQL) : 1;
        FRowsKnown = true;
      }
      Value = FRows;
      return true;
    }
    return TTestCommand::GetProp(Prop, Value);
  }

 private:
  Integer FRows = 0;
  bool FRowsKnown = false;
};

class TRowsRecordSet : public TTestRecordSet {
 public:
  void CreateCommand() override { SetCommand(new TRowsCommand()); }
};

class TUpdaterConnection : public TTxnConnection {
 public:
  using TTxnConnection::TTxnConnection;
  TCRCommandClass GetICommandClass() override { return &ClassFactory<TCRCommand, TRowsCommand>; }
  TCRRecordSetClass GetIRecordSetClass() override { return &ClassFactory<TCRRecordSet, TRowsRecordSet>; }
};

// The service a provider would supply: it makes the component layer's updater.
class TUpdaterTestService : public TDADataSetService {
 public:
  using TDADataSetService::TDADataSetService;
  void CreateDataSetUpdater() override { SetDataSetUpdater(new TDADataSetUpdater(this)); }
  // As a provider with an updating table: writable unless the dataset says no.
  bool DetectCanModify() override {
    return TDADataSetService::DetectCanModify() || (!FDADataSet->ReadOnly() && !FDADataSet->UniDirectional());
  }
};

class TUpdaterTestDataSet : public TCustomDADataSet {
 public:
  using TCustomDADataSet::TCustomDADataSet;
  TDataSetServiceClass GetDataSetServiceClass() override { return DataSetServiceClassOf<TUpdaterTestService>(); }
};

// A connection on the fixture's server and a dataset on it; the dataset's
// updater is the component layer's.
class UpdaterFixture : public TransactionFixture {
 protected:
  UpdaterFixture() {
    CurrentRowsAnswer() = &Rows;
    CurrentUpdaterServer() = &Server;
    Connection = NewObject<TUpdaterConnection>(nullptr);
    Connection->Server = &Server;
    DataSet = NewObject<TUpdaterTestDataSet>(nullptr);
    DataSet->SetName("Items");
    DataSet->SetConnection(Connection);
  }
  ~UpdaterFixture() override {
    FreeAndNil(DataSet);
    FreeAndNil(Connection);
    CurrentRowsAnswer() = nullptr;
    CurrentUpdaterServer() = nullptr;
  }

  TDADataSetUpdater& Updater() {
    DataSet->CheckDataSetService();
    auto* updater = dynamic_cast<TDADataSetUpdater*>(DataSet->TMemDataSet::DataSetService()->Updater());
    EXPECT_NE(updater, nullptr);
    return *updater;
  }
  String Log() const { return Server.Joined(); }

  RowsAnswer Rows;
  TUpdaterConnection* Connection = nullptr;
  TUpdaterTestDataSet* DataSet = nullptr;
};

}  // namespace varnoth::test
