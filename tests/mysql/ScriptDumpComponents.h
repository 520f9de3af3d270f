// Concrete script and dump components for the tests over the universal
// connection: the worker classes come from the connection's provider, and
// the component's specific options reach the worker through the provider's
// SetObjectProps (so options not given arrive with their defaults).
#pragma once

#include <memory>

#include "components/DADump.h"
#include "components/DAScript.h"
#include "components/Zov.h"
#include "components/ZovProvider.h"

namespace varnoth::test {

// The provider of a component's universal connection, or null.
inline TZovProvider* ProviderOf(TCustomDAConnection* Connection) {
  auto* zov = dynamic_cast<TZovConnection*>(Connection);
  if (!zov) return nullptr;
  zov->CheckProvider();
  return zov->GetProvider();
}

class TTestScript : public TDAScript {
 public:
  explicit TTestScript(TComponent* Owner)
      : TDAScript(Owner), FSpecificOptions(this, [this] { return ProviderOf(UsedConnection()); }) {}

  TSpecificOptionsList& SpecificOptions() { return FSpecificOptions; }

  TDAScriptProcessorClass GetProcessorClass() override {
    TZovProvider* provider = ProviderOf(UsedConnection());
    if (!provider) DatabaseError("Connection is not defined");
    return provider->GetScriptProcessorClass();
  }

  void SetProcessor(TDAScriptProcessor* Value) override {
    TDAScript::SetProcessor(Value);
    if (Value)
      if (TZovProvider* provider = ProviderOf(UsedConnection())) provider->SetObjectProps(Value, FSpecificOptions);
  }

 private:
  TSpecificOptionsList FSpecificOptions;
};

// Restores through a TTestScript. With CommonProcessor it writes with the
// provider-independent processor instead of the provider's.
class TTestDump : public TDADump {
 public:
  explicit TTestDump(TComponent* Owner, bool CommonProcessor = false)
      : TDADump(Owner), FCommonProcessor(CommonProcessor) {
    AfterConstruction();
    FSpecificOptions = std::make_unique<TSpecificOptionsList>(this, [this] { return ProviderOf(Connection()); });
  }

  TSpecificOptionsList& SpecificOptions() { return *FSpecificOptions; }

  // The options into the processor, as a component does when they change.
  void PushOptions() {
    if (!Processor() || FCommonProcessor) return;
    if (TZovProvider* provider = ProviderOf(Connection())) provider->SetObjectProps(Processor(), *FSpecificOptions);
  }

  TDADumpProcessorClass GetProcessorClass() override {
    if (FCommonProcessor) return &DumpProcessorClassOf<TDADumpProcessor>;
    TZovProvider* provider = ProviderOf(Connection());
    if (!provider) throw Exception("Connection is not defined");
    return provider->GetDumpProcessorClass();
  }
  void SetProcessor(TDADumpProcessor* Value) override {
    TDADump::SetProcessor(Value);
    PushOptions();
  }
  void BeginConnection() override {
    TDADump::BeginConnection();
    CheckProcessor();
    PushOptions();
  }
  TDAScript* CreateScript() override { return NewObject<TTestScript>(nullptr); }
  String GetTableNames() override { return Tables().CommaText(); }
  void SetTableNames(const String& Value) override { Tables().SetCommaText(Value); }
  String HeaderText() override { return "-- Test dump\r\n"; }

 private:
  bool FCommonProcessor;
  std::unique_ptr<TSpecificOptionsList> FSpecificOptions;
};

}  // namespace varnoth::test
