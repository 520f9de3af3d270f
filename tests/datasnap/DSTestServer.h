// The server side of the framework's tests: a server with one class, a TCP
// transport and an HTTP service on loopback ports the system chooses, both
// behind PC1 (and zlib) and one authentication manager.
#pragma once

#include "platform/datasnap/DSServer.h"

namespace varnoth::dstest {

// PC1 with `key` (none when empty), then zlib when asked.
inline TTransportFilterCollection Filters(const String& key, bool zlib = true) {
  TTransportFilterCollection c;
  if (!key.empty()) c.AddFilter("PC1", {"Key=" + key});
  if (zlib) c.AddFilter("ZLibCompression", {"CompressMoreThan=1024"});
  return c;
}

// Wires the components for a start by hand: two I/O threads and four
// workers, HTTP credentials passed through to the manager.
inline void SetUpTestServer(TDSServer& server, TDSServerClass& serverClass, TDSTCPServerTransport& tcp,
                            TDSHTTPService& http, TDSAuthenticationManager& auth, const String& tcpKey,
                            const String& httpKey) {
  server.AutoStart = false;
  server.IOThreads = 2;
  server.WorkerThreads = 4;
  serverClass.SetServer(&server);
  tcp.SetServer(&server);
  http.SetServer(&server);
  tcp.BindAddress = "127.0.0.1";
  tcp.Port = 0;
  tcp.Filters = Filters(tcpKey);
  tcp.SetAuthenticationManager(&auth);
  http.BindAddress = "127.0.0.1";
  http.HttpPort = 0;
  http.Filters = Filters(httpKey);
  http.CredentialsPassThrough = true;
  http.SetAuthenticationManager(&auth);
}

}  // namespace varnoth::dstest
