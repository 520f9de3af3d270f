// A dataset over the test provider whose record set and command write every
// property code they are given into a list ("rs <code>=<value>", "cmd
// <code>=<value>"), on a connection with canned metadata. The option,
// condition and service tests read what reached the provider objects and
// which statements ran from it.
#pragma once

#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "components/DBAccess.h"
#include "platform/SysUtils.h"
#include "provider/CRProps.h"
#include "tests/components/TransactionFixture.h"
#include "tests/support/TestProvider.h"

namespace varnoth::test {

using TPropLog = std::vector<String>;

inline TPropLog*& CurrentPropLog() {
  static TPropLog* log = nullptr;
  return log;
}

// What the server says of columns beyond their types: default expressions
// and auto-increment, by column name.
struct TColumnExtras {
  std::map<String, String> Defaults;
  std::set<String> AutoIncrement;
};

inline TColumnExtras*& CurrentColumnExtras() {
  static TColumnExtras* extras = nullptr;
  return extras;
}

// The server the fixture's commands talk to.
inline TestServer*& CurrentPropServer() {
  static TestServer* server = nullptr;
  return server;
}

inline void NoteProp(const char* Who, Integer Prop, const Variant& Value) {
  if (TPropLog* log = CurrentPropLog()) log->push_back(String(Who) + " " + IntToStr(Prop) + "=" + VarToStr(Value));
}

class TPropRecordingCommand : public TTestCommand {
 public:
  TPropRecordingCommand() { FServer = CurrentPropServer(); }
  bool SetProp(Integer Prop, const Variant& Value) override {
    NoteProp("cmd", Prop, Value);
    return TTestCommand::SetProp(Prop, Value);
  }
  // A provider command answers the rows a statement changed.
  bool GetProp(Integer Prop, Variant& Value) override {
    if (Prop == prRowsProcessed) {
      Value = Integer(0);
      return true;
    }
    return TTestCommand::GetProp(Prop, Value);
  }
};

class TPropRecordingRecordSet : public TTestRecordSet {
 public:
  void CreateCommand() override { SetCommand(new TPropRecordingCommand()); }
  bool SetProp(Integer Prop, const Variant& Value) override {
    NoteProp("rs", Prop, Value);
    return TTestRecordSet::SetProp(Prop, Value);
  }

 protected:
  void CreateFieldDescs() override {
    TTestRecordSet::CreateFieldDescs();
    TColumnExtras* extras = CurrentColumnExtras();
    if (!extras) return;
    for (Integer i = 0; i < Fields().Count(); ++i) {
      auto* field = static_cast<TCRFieldDesc*>(Fields().Items(i));
      const auto def = extras->Defaults.find(field->Name());
      if (def != extras->Defaults.end()) field->FDefaultExpr = def->second;
      if (extras->AutoIncrement.count(field->Name())) field->SetIsAutoIncrement(true);
    }
  }
};

class TPropConnection : public TTxnConnection {
 public:
  using TTxnConnection::TTxnConnection;
  TCRRecordSetClass GetIRecordSetClass() override { return &ClassFactory<TCRRecordSet, TPropRecordingRecordSet>; }
  TCRCommandClass GetICommandClass() override { return &ClassFactory<TCRCommand, TPropRecordingCommand>; }
};

// The columns every statement of the fixture's server answers unless a test
// sets its own responder: id (key of "dept"), name, a computed total.
inline TestResult DeptResult() {
  TestResult result;
  result.Columns = {{"id", dtInt32, 0, "dept"}, {"name", dtString, 20, "dept"}, {"total", dtInt32, 0, ""}};
  result.Rows = {{Variant(1), Variant("one"), Variant(10)}, {Variant(2), Variant("two"), Variant(20)}};
  return result;
}

class PropRecordingFixture : public ::testing::Test {
 protected:
  PropRecordingFixture() {
    CurrentPropLog() = &Props;
    CurrentPropServer() = &Server;
    CurrentColumnExtras() = &Extras;
    CurrentMonitor() = &Monitor;
    Server.Responder = [](const String&, const std::vector<Variant>&) { return DeptResult(); };
    Connection = NewObject<TPropConnection>(nullptr);
    Connection->Server = &Server;
    DataSet = NewObject<TCustomDADataSet>(nullptr);
    DataSet->SetConnection(Connection);
    DataSet->SQL().SetText("SELECT id, name, total FROM dept");
  }
  ~PropRecordingFixture() override {
    FreeAndNil(DataSet);
    FreeAndNil(Connection);
    CurrentPropLog() = nullptr;
    CurrentPropServer() = nullptr;
    CurrentColumnExtras() = nullptr;
    CurrentMonitor() = nullptr;
  }

  // Opens and closes once, so that the dataset keeps a record set while closed.
  void OpenAndClose() {
    DataSet->Open();
    DataSet->Close();
    Props.clear();
  }
  // The statements the server ran, in order.
  std::vector<String> Executed() const {
    std::vector<String> lines;
    for (const String& line : Server.Log)
      if (line.rfind("execute ", 0) == 0) lines.push_back(line.substr(8));
    return lines;
  }

  TestServer Server;  // declared first: the connection logs to it until freed
  TraceMonitor Monitor;
  TPropLog Props;
  TColumnExtras Extras;
  TPropConnection* Connection = nullptr;
  TCustomDADataSet* DataSet = nullptr;
};

}  // namespace varnoth::test
