#include "server/StartUp.h"

#include <cstddef>
#include <mutex>

#include "components/ComponentsStartUp.h"
#include "components/ZovProvider.h"
#include "mysql/MySQLZovProvider.h"
#include "mysqldriver/MySQLStartUp.h"
#include "net/NetStartUp.h"
#include "numwords/NumWords.h"
#include "provider/CRServerEnumerator.h"

namespace varnoth {
namespace {

struct TLibraryStart {
  void (*StartUp)();
  void (*ShutDown)();
};

// Each library after the libraries it uses; shutdown walks the table backwards.
constexpr TLibraryStart kLibraries[] = {
    {LoadNetManagerLib, FreeNetManagerLib},
    {StartUpNet, ShutDownNet},
    {StartUpComponents, ShutDownComponents},
    {StartUpZovProviders, ShutDownZovProviders},
    {StartUpMySQL, ShutDownMySQL},
    {StartUpMySQLZovProvider, ShutDownMySQLZovProvider},
    {StartUpNumWords, ShutDownNumWords},
};

std::mutex StartUpLock;
bool Started = false;  // guarded by StartUpLock

void ShutDownFirst(std::size_t count) {
  while (count > 0) kLibraries[--count].ShutDown();
}

}  // namespace

void StartUp() {
  std::lock_guard lock(StartUpLock);
  if (Started) return;
  std::size_t done = 0;
  try {
    for (; done < std::size(kLibraries); ++done) kLibraries[done].StartUp();
  } catch (...) {
    // A half-started system is shut down again, so a retry starts clean.
    ShutDownFirst(done);
    throw;
  }
  Started = true;
}

void ShutDown() {
  std::lock_guard lock(StartUpLock);
  if (!Started) return;
  ShutDownFirst(std::size(kLibraries));
  Started = false;
}

}  // namespace varnoth
