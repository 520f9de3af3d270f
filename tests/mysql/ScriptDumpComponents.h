// Concrete script and dump components for the tests over the universal
// connection: the worker classes come from the connection's provider, and
// the component's specific options reach the worker through the provider's
// SetObjectProps (so options not given arrive with their defaults).
#pragma once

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

// The dump descendant (its processor from the provider, its CreateScript a
// TTestScript) follows here with the dump component.

}  // namespace varnoth::test
