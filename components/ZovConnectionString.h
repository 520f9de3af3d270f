// Connection strings of the universal connection. Its builder knows one key,
// the provider name, read before all others; every other key belongs to an
// extension builder: the bound provider's own, or the default one with
// server, user, password, database and port when no provider has one.
#pragma once

#include "provider/CRConnectionString.h"

namespace varnoth {

// The connection's provider name.
constexpr Integer cpProviderName = -1001;

// The builder a universal connection makes; it always has an extension.
class TZovConnectionStringBuilder : public TCRConnectionStringBuilder {
 public:
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;

 protected:
  // Only "Provider Name" (synonym "ProviderName"), at the highest priority.
  void InitParams() override;
  // The extension class's builder, else a TZovConnectionDefStringBuilder.
  void InitExtStringBuilder() override;
  // A provider name that names no registered provider is refused with the
  // registry's message before the connection sees it.
  void SetParamValue(const TConnectionStringParam& Param, const Variant& Value) override;
};

// The keys of a connection whose provider brings no builder of its own.
class TZovConnectionDefStringBuilder : public TCRConnectionStringBuilder {
 public:
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;

 protected:
  // The common pooling keys, then server, user, password, database, port.
  void InitParams() override;
};

}  // namespace varnoth
