/*
 * Keeps the first TZovSQLMonitor created as the one monitor of the universal layer. ZovMonitor
 * holds it under MonitorLock: SetMonitor fills it only while it is empty, and the destructor
 * clears it through UnregisterAndWait. The class-ref singleton gives callers the registered
 * instance, and AcquireMonitor and ReleaseMonitor hold it while a trace runs.
 */
#include "components/ZovSQLMonitor.h"

namespace varnoth {
namespace {

TCustomDASQLMonitor* ZovMonitor = nullptr;  // guarded by MonitorLock; not owned

class TZovSQLMonitorClassRef : public TDASQLMonitorClassRef {
 public:
  TCustomDASQLMonitor* GetMonitor() const override {
    std::lock_guard lock(TCustomDASQLMonitor::MonitorLock());
    return ZovMonitor;
  }
  String GetCaption() const override { return "Sablor"; }

 protected:
  TCustomDASQLMonitor* AcquireMonitor() const override {
    std::lock_guard lock(TCustomDASQLMonitor::MonitorLock());
    // Reading and holding happen under one lock, so the monitor cannot be unregistered in between.
    return TCustomDASQLMonitor::HoldRegistered(ZovMonitor);
  }
  void ReleaseMonitor(TCustomDASQLMonitor* Monitor) const override { TCustomDASQLMonitor::ReleaseHold(Monitor); }
};

}  // namespace

TDASQLMonitorClass ZovSQLMonitorClass() {
  // Made once on first call and shared by every caller.
  static const TZovSQLMonitorClassRef instance;
  return &instance;
}

TZovSQLMonitor::TZovSQLMonitor(TComponent* Owner) : TCustomDASQLMonitor(Owner) { AfterCreate(); }

TZovSQLMonitor::~TZovSQLMonitor() { UnregisterAndWait(ZovMonitor); }

TDASQLMonitorClass TZovSQLMonitor::MonitorClass() const { return ZovSQLMonitorClass(); }

void TZovSQLMonitor::SetMonitor() {
  std::lock_guard lock(MonitorLock());
  // Later instances leave the first one registered.
  if (!ZovMonitor) ZovMonitor = this;
}

}  // namespace varnoth
