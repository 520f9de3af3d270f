#include "net/NetStartUp.h"

#include <memory>

#include "net/CRVio.h"
#include "provider/CRAccess.h"

namespace varnoth {

void StartUpNet() {
  SetConnectionOptionsFactory({[] { return std::unique_ptr<ICRHttpOptions>(new THttpOptions); },
                               [] { return std::unique_ptr<ICRSSLOptions>(new TSSLOptions); }});
}

void ShutDownNet() { SetConnectionOptionsFactory({}); }

}  // namespace varnoth
