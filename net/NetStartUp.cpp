#include "net/NetStartUp.h"

#include <memory>

#include "net/CRHttpPool.h"
#include "net/CRVio.h"
#include "provider/CRAccessHooks.h"
#include "provider/CRConnectionPool.h"

namespace varnoth {

void StartUpNet() {
  SetConnectionOptionsFactory({[] { return std::unique_ptr<ICRHttpOptions>(new THttpOptions); },
                               [] { return std::unique_ptr<ICRSSLOptions>(new TSSLOptions); }});
}

// The pools go first: their connections are sessions of the direct API and
// HTTP connections, and their validation threads must end before static destruction.
void ShutDownNet() {
  ClearPoolManager();
  CRHttpPool::ClearPoolManager();
  SetConnectionOptionsFactory({});
}

}  // namespace varnoth
