// A connection component whose statements run on the private server: the
// pass-through provider connection opened at connect, and its command. The
// tests and the components benchmark share it.
#pragma once

#include <utility>

#include "components/DBAccess.h"
#include "provider/CRProps.h"
#include "tests/components/support/TestConnection.h"
#include "tests/support/PassThroughMySql.h"

namespace varnoth::test {

// Runs Run with the command's after-execute hook held back and then calls
// the hook once, with the outcome: a provider command reports the end of
// each run to its component, whether or not the base under it does.
template <class Run>
void ReportRunOnce(TCRCommand& Command, Run run) {
  TAfterExecuteProc afterExecute = std::move(Command.FAfterExecute);
  Command.FAfterExecute = nullptr;
  try {
    run();
  } catch (...) {
    Command.FAfterExecute = std::move(afterExecute);
    if (Command.FAfterExecute) Command.FAfterExecute(false);
    throw;
  }
  Command.FAfterExecute = std::move(afterExecute);
  if (Command.FAfterExecute) Command.FAfterExecute(true);
}

// Reports each run and answers the rows it changed, as a provider command does.
class TPassThroughExecCommand : public TPassThroughCommand {
 public:
  void Execute() override {
    ReportRunOnce(*this, [this] { TPassThroughCommand::Execute(); });
  }
  bool GetProp(Integer Prop, Variant& Value) override {
    if (Prop == prRowsProcessed) {
      Value = Integer(RowsAffected());
      return true;
    }
    return TPassThroughCommand::GetProp(Prop, Value);
  }
};

class TPassThroughIConnection : public TPassThroughConnection {
 public:
  explicit TPassThroughIConnection(testing::TestDbConfig Config) : FConfig(std::move(Config)) {}
  void Connect(const String&) override { Open(FConfig); }
  TCRCommandClass GetCommandClass() const override { return &ClassFactory<TCRCommand, TPassThroughExecCommand>; }

 private:
  testing::TestDbConfig FConfig;
};

class TPassThroughDAConnection : public TTestDAConnection {
 public:
  using TTestDAConnection::TTestDAConnection;
  testing::TestDbConfig Config;

  TCRCommandClass GetICommandClass() override { return &ClassFactory<TCRCommand, TPassThroughExecCommand>; }
  void CreateIConnection() override {
    if (FIConnection) return;
    SetIConnection(NewObject<TPassThroughIConnection>(Config));
  }
  TPassThroughConnection* Server() const { return static_cast<TPassThroughConnection*>(FIConnection); }
};

}  // namespace varnoth::test
