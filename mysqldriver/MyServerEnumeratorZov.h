// Lists the hosts that run a MySQL server, through the process's network
// manager.
#pragma once

#include "provider/CRServerEnumerator.h"

namespace varnoth {

class TMyServerEnumerator : public TCRServerEnumerator {
 public:
  // Hosts with a service named like "mysql": a scan waits at most a second
  // and is reused for two minutes. Empty when the manager is not started.
  void GetServerList(TStrings& List) override;
};

}  // namespace varnoth
