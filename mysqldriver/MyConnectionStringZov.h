// The connection-string keys of the MySQL provider, read and written through
// the connection component's property codes.
#pragma once

#include "provider/CRConnectionString.h"

namespace varnoth {

// The account and session keys.
class TCustomMyConnectionStringBuilder : public TCRConnectionStringBuilder {
 public:
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;

 protected:
  void InitParams() override;
};

// The host, database and transport keys.
class TMyConnectionStringBuilder : public TCustomMyConnectionStringBuilder {
 public:
  using TCustomMyConnectionStringBuilder::TCustomMyConnectionStringBuilder;

 protected:
  void InitParams() override;
};

}  // namespace varnoth
