// Start-up and shutdown of the network layer, called by the program's
// composition root (server/StartUp.h) and nowhere else. Both are idempotent.
#pragma once

namespace varnoth {

// Provider connections made from now on hold the transports' option classes
// (THttpOptions, TSSLOptions) instead of plain value holders.
void StartUpNet();
// Connections made afterwards get plain value holders again.
void ShutDownNet();

}  // namespace varnoth
