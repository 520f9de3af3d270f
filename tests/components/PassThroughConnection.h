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

// Reports the end of each run to its component and answers the rows it
// changed, as a provider command does. The report is made here once,
// whether or not the base makes one.
class TPassThroughExecCommand : public TPassThroughCommand {
 public:
  void Execute() override {
    TAfterExecuteProc afterExecute = std::move(FAfterExecute);
    FAfterExecute = nullptr;
    try {
      TPassThroughCommand::Execute();
    } catch (...) {
      FAfterExecute = std::move(afterExecute);
      if (FAfterExecute) FAfterExecute(false);
      throw;
    }
    FAfterExecute = std::move(afterExecute);
    if (FAfterExecute) FAfterExecute(true);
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
