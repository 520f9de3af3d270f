// A connection component whose statements run on the private server: the
// pass-through provider connection opened at connect, and its command
// reporting the end of each run to its component as a provider command
// does. The tests and the components benchmark share it.
#pragma once

#include <utility>

#include "components/DBAccess.h"
#include "provider/CRProps.h"
#include "tests/components/support/TestConnection.h"
#include "tests/support/PassThroughMySql.h"

namespace varnoth::test {

class TPassThroughExecCommand : public TPassThroughCommand {
 public:
  void Execute() override {
    try {
      TPassThroughCommand::Execute();
    } catch (...) {
      if (FAfterExecute) FAfterExecute(false);
      throw;
    }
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
