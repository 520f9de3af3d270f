// What the SQL command tests run on: the test connection with a provider
// command that does what a real one does around a statement (reports the
// end of each run to its component, answers the rows it changed, describes
// stored procedures, hands back output values, and can be told to lose the
// connection or to refuse a text), and a monitor that writes what commands
// report into a trace.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "components/DBAccess.h"
#include "provider/CRProps.h"
#include "tests/components/support/TestConnection.h"
#include "tests/components/PassThroughConnection.h"
#include "tests/support/TestProvider.h"

namespace varnoth::test {

// One parameter of a stored procedure as the server describes it.
struct ProcParamSpec {
  String Name;
  TParamDirection Direction;
  Word DataType;
};

// What the scripted command is to do; a test holds it and may change it.
struct CommandScript {
  TestServer Server;
  // The next FailOvers runs raise EFailOver of this cause instead of running.
  Integer FailOvers = 0;
  TConnLostCause FailOverCause = clExecute;
  // SetSQL of a text containing this raises (empty: never).
  String RefuseText;
  // Each SetSQL notes the parameter-scan switch it saw.
  std::vector<bool> DisableScanSeen;
  // Procedures the command can describe.
  std::vector<ProcParamSpec> Procedure;
  // Output and result descriptors get this value after a run.
  Variant OutputValue;
  Integer Runs = 0;
};

// The command tests use; its script is the one installed by the fixture.
inline CommandScript*& CurrentCommandScript() {
  static CommandScript* script = nullptr;
  return script;
}

class TScriptedCommand : public TTestCommand {
 public:
  TScriptedCommand() : FScript(CurrentCommandScript()) { FServer = &FScript->Server; }

  void SetSQL(const String& Value) override {
    FScript->DisableScanSeen.push_back(FDisableParamScan);
    if (!FScript->RefuseText.empty() && Value.find(FScript->RefuseText) != String::npos)
      throw Exception("Refused text");
    TTestCommand::SetSQL(Value);
  }
  // Parameters whose name starts with "ret" are result parameters.
  String ParseSQL(const String& SQL, TParamDescs* Params, const String& RenamePrefix) override {
    String result = TTestCommand::ParseSQL(SQL, Params, RenamePrefix);
    if (Params)
      for (Integer i = 0; i < Params->Count(); ++i)
        if (Params->Items(i)->GetName().rfind("ret", 0) == 0) Params->Items(i)->SetParamType(pdResult);
    return result;
  }
  // The report waits until the output values are in place.
  void Execute() override {
    ++FScript->Runs;
    ReportRunOnce(*this, [this] {
      if (FScript->FailOvers > 0) {
        --FScript->FailOvers;
        throw EFailOver(FScript->FailOverCause);
      }
      TTestCommand::Execute();
      for (Integer i = 0; i < FParams->Count(); ++i) {
        TParamDesc* desc = FParams->Items(i);
        if (desc->GetParamType() == pdOutput || desc->GetParamType() == pdInputOutput ||
            desc->GetParamType() == pdResult)
          desc->SetValue(FScript->OutputValue);
      }
      FRowsProcessed = 3;
    });
  }
  void CreateProcCall(const String& Name, bool NeedDescribe, bool IsQuery) override {
    (void)IsQuery;
    if (NeedDescribe) {
      FParams->Clear();
      for (const ProcParamSpec& spec : FScript->Procedure) {
        TParamDesc* desc = AddParam();
        desc->SetName(spec.Name);
        desc->SetParamType(spec.Direction);
        desc->SetDataType(spec.DataType);
      }
    }
    String call = "CALL " + Name + "(";
    for (Integer i = 0; i < FParams->Count(); ++i) call += i == 0 ? "?" : ", ?";
    FUserSQL = FSQL = call + ")";
  }
  bool GetProp(Integer Prop, Variant& Value) override {
    if (Prop == prRowsProcessed) {
      Value = FRowsProcessed;
      return true;
    }
    return TTestCommand::GetProp(Prop, Value);
  }

  Integer FRowsProcessed = 0;

 private:
  CommandScript* FScript;
};

class TSQLTestConnection : public TTestDAConnection {
 public:
  using TTestDAConnection::TTestDAConnection;
  TCRCommandClass GetICommandClass() override { return &ClassFactory<TCRCommand, TScriptedCommand>; }
};

// Writes each statement report as "<prepare|execute> <before|after> <id> <SQL>".
class TSQLRecordingMonitor : public TCustomDASQLMonitor {
 public:
  explicit TSQLRecordingMonitor(std::shared_ptr<TTrace> trace)
      : TCustomDASQLMonitor(nullptr), FTrace(std::move(trace)) {}

 protected:
  void DoSQLPrepare(TObject*, const String& SQL, TDAParams*, Integer& MessageID, bool BeforeEvent) override {
    Note("prepare", SQL, MessageID, BeforeEvent);
  }
  void DoSQLExecute(TObject*, const String& SQL, TDAParams*, const String&, Integer& MessageID,
                    bool BeforeEvent) override {
    Note("execute", SQL, MessageID, BeforeEvent);
  }

 private:
  void Note(const char* what, const String& SQL, Integer& MessageID, bool BeforeEvent) {
    if (BeforeEvent) MessageID = ++FLastID;
    FTrace->push_back(String(what) + (BeforeEvent ? " before " : " after ") + std::to_string(MessageID) + " " +
                      SQL);
  }
  std::shared_ptr<TTrace> FTrace;
  Integer FLastID = 0;
};

// A connection and a standalone command on it, over the scripted provider.
class SQLCommandFixture : public ::testing::Test {
 protected:
  SQLCommandFixture() {
    CurrentCommandScript() = &Script;
    c = NewObject<TSQLTestConnection>(nullptr);
    sql = NewObject<TCustomDASQL>(nullptr);
    sql->SetConnection(c);
  }
  ~SQLCommandFixture() override {
    FreeAndNil(sql);
    FreeAndNil(c);
    CurrentCommandScript() = nullptr;
  }
  TScriptedCommand* Command() const { return static_cast<TScriptedCommand*>(sql->ICommand()); }
  String Log() const { return Script.Server.Joined(); }

  CommandScript Script;
  TSQLTestConnection* c = nullptr;
  TCustomDASQL* sql = nullptr;
};

}  // namespace varnoth::test
