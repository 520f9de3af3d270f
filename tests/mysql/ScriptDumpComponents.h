// Concrete script and dump components for the tests: the library has none.
// Each takes its processor class from the connection's provider and pushes
// its SpecificOptions into the processor, so the options' visible defaults
// (UseExtSyntax True) arrive as an application's component would send them.
#pragma once

#include <memory>

#include "components/DADump.h"
#include "components/Zov.h"
#include "components/ZovProvider.h"
#include "platform/Exceptions.h"

namespace varnoth::test {

class TTestDump : public TDADump {
 public:
  // CommonProcessor: the provider-independent writer instead of the provider's.
  explicit TTestDump(TComponent* Owner, bool CommonProcessor = false)
      : TDADump(Owner), FCommonProcessor(CommonProcessor) {
    AfterConstruction();
    FSpecificOptions = std::make_unique<TSpecificOptionsList>(this, [this] { return Provider(); });
  }

  TSpecificOptionsList& SpecificOptions() { return *FSpecificOptions; }

  TZovProvider* Provider() const {
    auto* connection = dynamic_cast<TZovConnection*>(Connection());
    return connection ? connection->GetProvider() : nullptr;
  }

  // The options into the processor, as a component does when they change.
  void PushOptions() {
    if (Processor() && !FCommonProcessor && Provider()) Provider()->SetObjectProps(Processor(), *FSpecificOptions);
  }

  TDADumpProcessorClass GetProcessorClass() override {
    if (FCommonProcessor) return &DumpProcessorClassOf<TDADumpProcessor>;
    TZovProvider* provider = Provider();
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
  String GetTableNames() override { return Tables().CommaText(); }
  void SetTableNames(const String& Value) override { Tables().SetCommaText(Value); }
  String HeaderText() override { return "-- Test dump\r\n"; }

 private:
  bool FCommonProcessor;
  std::unique_ptr<TSpecificOptionsList> FSpecificOptions;
};

}  // namespace varnoth::test
