#include "components/ComponentsStartUp.h"

#include <atomic>
#include <mutex>

#include "components/DBAccessBase.h"
#include "components/TesmerinClient.h"

namespace varnoth {
namespace {

std::mutex ComponentsStartUpLock;
// Written only under the lock; read by everyone, so published atomically.
std::atomic<TFieldTypeInfos*> TheFieldTypeInfos{nullptr};

}  // namespace

TFieldTypeInfos* FieldTypeInfos() { return TheFieldTypeInfos.load(std::memory_order_acquire); }

void StartUpComponents() {
  std::lock_guard lock(ComponentsStartUpLock);
  StartUpTesmerin();
  if (TheFieldTypeInfos.load(std::memory_order_relaxed)) return;
  TheFieldTypeInfos.store(new TFieldTypeInfos, std::memory_order_release);
}

void ShutDownComponents() {
  std::lock_guard lock(ComponentsStartUpLock);
  // The monitor client first: its sender may still be sending.
  ShutDownTesmerin();
  delete TheFieldTypeInfos.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace varnoth
