// The tunnel peer as a process of its own (for the benchmark): relays to the
// given MySQL server, prints its port, and runs until its input closes. An
// input line "stats" is answered with the requests served and the bytes of
// reply bodies sent.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/net/TunnelPeer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tunnel_peer <db host> <db port> [chunked]\n");
    return 2;
  }
  varnoth::nettest::TTunnelPeerOptions options;
  options.DbHost = argv[1];
  options.DbPort = unsigned(std::atoi(argv[2]));
  if (argc > 3 && std::string(argv[3]) == "chunked") options.Framing = varnoth::nettest::TPeerFraming::Chunked;
  varnoth::nettest::TTunnelPeer peer(options);
  std::printf("%u\n", peer.Port());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "stats") {
      std::printf("%zu %zu\n", peer.Requests(), peer.ReplyBytes());
      std::fflush(stdout);
    }
  }
  peer.Stop();
  return 0;
}
