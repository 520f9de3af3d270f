// The server side of the HTTP tunnel for tests and the benchmark: an HTTP
// server on loopback that answers the tunnel's script requests and relays the
// bytes to one MySQL server only (the private test database). Knobs shape its
// replies (framing, errors, authentication, redirects, gateway statuses,
// lease expiry); a request log records what it received.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varnoth::nettest {

enum class TPeerFraming { ContentLength, Chunked, CloseDelimited };

struct TTunnelPeerOptions {
  std::string DbHost = "127.0.0.1";
  unsigned DbPort = 3306;
  // The script's path; requests to other paths get 404.
  std::string Path = "/tunnel.php";
  TPeerFraming Framing = TPeerFraming::ContentLength;
  // Chunk sizes of a chunked reply, cycled; 2 cuts the flag "OK:" inside.
  std::vector<size_t> ChunkSizes = {4096};
  // The lease time the test reply announces, and whether an idle connection
  // (no request for that long) is dropped.
  int LeaseSeconds = 60;
  bool ExpireIdle = false;
  // Basic credentials every request must carry ("user:password"); empty: none.
  std::string BasicCredentials;
  // Requests to this path get 302 to Path (empty: no redirect).
  std::string RedirectFrom;
  // The command letters answered "ER:" + ErrorText, and the letters whose
  // requests are served (the bytes relayed) but answered with GatewayStatus.
  std::string ErrorOn;
  std::string ErrorText = "script failure";
  std::string GatewayOn;
  int GatewayStatus = 502;
  // Keep the connect request open until the tunnel closes (a real script
  // does); otherwise it is answered at once.
  bool HoldConnect = true;
  // Answer the test request with this body after "OK:" instead of the real one.
  std::string TestReply;
  bool OverrideTestReply = false;
  // The most bytes one read reply carries.
  size_t MaxRead = 1 << 20;
};

struct TPeerRequest {
  std::string Method;
  std::string Target;
  char Command = 0;
  size_t BodySize = 0;
  std::string Body;  // the first bytes of a written body
};

class TTunnelPeer {
 public:
  explicit TTunnelPeer(TTunnelPeerOptions options);
  ~TTunnelPeer();
  TTunnelPeer(const TTunnelPeer&) = delete;
  TTunnelPeer& operator=(const TTunnelPeer&) = delete;

  unsigned Port() const { return FPort; }
  std::string Url() const;
  // Closes the listener and every connection (the MySQL ones too).
  void Stop();

  std::vector<TPeerRequest> Log() const;
  size_t Count(char command) const;
  // Waits until `n` requests of `command` have come in (logged before they
  // are served); false when they have not within `within`.
  bool WaitCount(char command, size_t n, std::chrono::milliseconds within = std::chrono::seconds(30)) const;
  size_t OpenConnections() const;
  // Requests served and bytes of reply bodies sent, since the start.
  size_t Requests() const;
  size_t ReplyBytes() const { return FReplyBytes; }

  struct TRelay;
  struct TClient;

 private:
  void AcceptLoop();
  void Serve(std::shared_ptr<TClient> client);
  void ExpiryLoop();
  std::shared_ptr<TRelay> FindRelay(int portId);

  const TTunnelPeerOptions FOptions;
  unsigned FPort = 0;
  int FListenFd = -1;
  std::atomic<bool> FStopped{false};
  std::atomic<size_t> FReplyBytes{0};
  mutable std::mutex FLock;
  mutable std::condition_variable FLogged;
  std::vector<TPeerRequest> FLog;
  std::map<int, std::shared_ptr<TRelay>> FRelays;
  std::map<std::string, int> FIds;
  std::vector<std::shared_ptr<TClient>> FClients;
  int FNextPort = 1;
  std::thread FAcceptThread;
  std::thread FExpiryThread;
};

}  // namespace varnoth::nettest
