// The universal layer's SQL monitor: the first instance made registers as
// the monitor every universal connection reports to and stays so until it
// is destroyed; then there is none until a new instance is made.
#pragma once

#include "components/DASQLMonitor.h"

namespace varnoth {

class TZovSQLMonitor : public TCustomDASQLMonitor {
 public:
  explicit TZovSQLMonitor(TComponent* Owner);
  // Unregisters first and waits for traces in flight, so that no caller
  // reaches a half-destroyed monitor.
  ~TZovSQLMonitor() override;
  TDASQLMonitorClass MonitorClass() const override;

 protected:
  void SetMonitor() override;
};

// The class object: GetMonitor answers the registered instance, GetCaption "Sablor".
TDASQLMonitorClass ZovSQLMonitorClass();

}  // namespace varnoth
