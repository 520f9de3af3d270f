/*
 * An HTTP server on a loopback port that answers tunnel script requests and passes their bytes to
 * one database address. The constructor binds a kernel-chosen port and starts an accept thread and
 * an expiry thread. Each accepted connection gets a TClient and a thread running Serve, which
 * reads requests with Beast, logs each one and then acts on the one-letter "a" query value. A 'c'
 * request opens a TRelay socket to the database and files it in FRelays under a new port id, and
 * in FIds under the request's "id". Later requests find the relay by "port". FLock guards the log,
 * both maps and the client list; Stop sets FStopped, wakes every blocked thread and joins it.
 */
#include "tests/net/TunnelPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace varnoth::nettest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Only differences of these values are compared (LastUse against now), so the steady clock's epoch
// does not matter.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// send may write only part of the buffer, so it loops until all is sent. It returns false on an
// error or a zero return. MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE.
bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

// Splits what follows the first '?' on '&' and keeps the pairs that contain '='. Values are not
// percent-decoded, and a repeated key keeps its last value. Example: "/tunnel.php?a=r&port=3"
// gives {a: "r", port: "3"}.
std::map<std::string, std::string> QueryOf(const std::string& target) {
  std::map<std::string, std::string> q;
  const size_t mark = target.find('?');
  if (mark == std::string::npos) return q;
  size_t pos = mark + 1;
  // The "<=" lets the pair after the last '&' be read. pos = end + 1 then passes the size and ends
  // the loop.
  while (pos <= target.size()) {
    size_t end = target.find('&', pos);
    if (end == std::string::npos) end = target.size();
    const std::string pair = target.substr(pos, end - pos);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos) q[pair.substr(0, eq)] = pair.substr(eq + 1);
    pos = end + 1;
  }
  return q;
}

std::string Base64(const std::string& s) {
  // encoded_size is an upper bound, so the string is cut to the length that encode returns.
  std::string out(beast::detail::base64::encoded_size(s.size()), '\0');
  out.resize(beast::detail::base64::encode(out.data(), s.data(), s.size()));
  return out;
}

}  // namespace

// One MySQL connection the script holds for a tunnel.
struct TTunnelPeer::TRelay {
  // The descriptor belongs to the relay and is closed only when the last shared_ptr goes. A Serve
  // thread that still holds the relay keeps a valid descriptor even after the relay is erased from
  // FRelays.
  int Fd = -1;
  std::atomic<bool> Closed{false};
  std::atomic<int64_t> LastUse{0};
  // Counts the commands in progress on this relay; ExpiryLoop never drops a relay while this is
  // nonzero.
  std::atomic<int> Busy{0};
  ~TRelay() {
    if (Fd >= 0) ::close(Fd);
  }
  // The exchange lets only the first caller shut down, whether that is Stop, expiry or 'x'.
  // shutdown rather than close keeps the number valid for a concurrent poll or recv, which then
  // sees end-of-stream.
  void Shut() {
    if (!Closed.exchange(true)) ::shutdown(Fd, SHUT_RDWR);
  }
};

struct TTunnelPeer::TClient {
  int Fd = -1;
  std::thread Thread;
  // Set at the end of Serve while FLock is held; AcceptLoop joins and drops clients marked this
  // way.
  std::atomic<bool> Done{false};
};

TTunnelPeer::TTunnelPeer(TTunnelPeerOptions options) : FOptions(std::move(options)) {
  FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address has port 0, so the kernel picks a free port and getsockname reads it back.
  if (::bind(FListenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListenFd, 128) != 0)
    throw std::runtime_error("tunnel peer: cannot listen");
  socklen_t len = sizeof a;
  ::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&a), &len);
  FPort = ntohs(a.sin_port);
  // The threads start last, after FPort and the listener are ready, because both loops read them.
  FAcceptThread = std::thread([this] { AcceptLoop(); });
  FExpiryThread = std::thread([this] { ExpiryLoop(); });
}

TTunnelPeer::~TTunnelPeer() { Stop(); }

std::string TTunnelPeer::Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + FOptions.Path; }

// The exchange makes Stop idempotent. Shutting down the listener makes accept4 fail, so AcceptLoop
// returns; ExpiryLoop notices FStopped within 50 ms.
void TTunnelPeer::Stop() {
  if (FStopped.exchange(true)) return;
  ::shutdown(FListenFd, SHUT_RDWR);
  if (FAcceptThread.joinable()) FAcceptThread.join();
  if (FExpiryThread.joinable()) FExpiryThread.join();
  std::vector<std::shared_ptr<TClient>> clients;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Shutting down the relays wakes Serve threads that wait in poll on a relay (up to 30 s for
    // 'r') and ends the HoldConnect wait.
    for (auto& [id, relay] : FRelays) relay->Shut();
    FRelays.clear();
    // Clients are taken out under the lock but joined outside it, because each Serve takes FLock
    // as its last step. A Done client's descriptor is already closed, so it is skipped.
    clients.swap(FClients);
    for (auto& c : clients)
      if (!c->Done) ::shutdown(c->Fd, SHUT_RDWR);
  }
  for (auto& c : clients)
    if (c->Thread.joinable()) c->Thread.join();
  ::close(FListenFd);
}

std::vector<TPeerRequest> TTunnelPeer::Log() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FLog;
}

size_t TTunnelPeer::Count(char command) const {
  std::lock_guard<std::mutex> lock(FLock);
  size_t n = 0;
  for (const auto& r : FLog) n += r.Command == command;
  return n;
}

bool TTunnelPeer::WaitCount(char command, size_t n, std::chrono::milliseconds within) const {
  std::unique_lock<std::mutex> lock(FLock);
  const auto ofCommand = [&](const TPeerRequest& r) { return r.Command == command; };
  // The predicate recounts under the lock on each wake-up, and Serve notifies after every log
  // entry. If n requests are already logged, the wait returns true at once.
  return FLogged.wait_for(lock, within,
                          [&] { return size_t(std::count_if(FLog.begin(), FLog.end(), ofCommand)) >= n; });
}

size_t TTunnelPeer::Requests() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FLog.size();
}

size_t TTunnelPeer::OpenConnections() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRelays.size();
}

void TTunnelPeer::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (FStopped) return;
      // After a stop, any error ends the loop. EINTR and ECONNABORTED are retried, and other
      // errors end accepting.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto client = std::make_shared<TClient>();
    client->Fd = fd;
    std::vector<std::shared_ptr<TClient>> finished;
    {
      std::lock_guard<std::mutex> lock(FLock);
      // Checked under the lock, so a connection accepted while Stop runs is closed instead of
      // being added after Stop has taken the client list.
      if (FStopped) {
        ::close(fd);
        return;
      }
      // Each tunnel exchange is its own connection: reap the ended ones.
      for (auto it = FClients.begin(); it != FClients.end();) {
        if ((*it)->Done) {
          finished.push_back(*it);
          it = FClients.erase(it);
        } else {
          ++it;
        }
      }
      FClients.push_back(client);
      // The thread is created under the lock, so client->Thread is set before Stop can see the
      // client and join it.
      client->Thread = std::thread([this, client] { Serve(client); });
    }
    // These threads have already set Done at their last step, so they are joined outside the lock.
    for (auto& c : finished) c->Thread.join();
  }
}

void TTunnelPeer::ExpiryLoop() {
  while (!FStopped) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!FOptions.ExpireIdle) continue;
    std::lock_guard<std::mutex> lock(FLock);
    // Example: with LeaseSeconds 60, a relay last used at time t and not busy is shut on the first
    // 50 ms tick after t + 60000 ms.
    const int64_t limit = int64_t(FOptions.LeaseSeconds) * 1000;
    for (auto it = FRelays.begin(); it != FRelays.end();) {
      TRelay& r = *it->second;
      if (r.Busy == 0 && NowMs() - r.LastUse > limit) {
        r.Shut();
        it = FRelays.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// Returns a shared copy, so the relay stays alive for the request even if another thread erases
// it.
std::shared_ptr<TTunnelPeer::TRelay> TTunnelPeer::FindRelay(int portId) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FRelays.find(portId);
  return it == FRelays.end() ? nullptr : it->second;
}

void TTunnelPeer::Serve(std::shared_ptr<TClient> client) {
  const int fd = client->Fd;
  asio::io_context io;
  tcp::socket socket(io);
  // The asio socket takes over the descriptor. Beast reads through it, while replies are written
  // on the raw fd.
  socket.assign(tcp::v4(), fd);
  beast::flat_buffer buffer;
  bool open = true;

  auto reply = [&](int status, const std::string& reason, const std::string& body, bool framed,
                   const std::string& extra = {}) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + (reason.empty() ? "" : " " + reason) + "\r\n" + extra;
    head += "Content-Type: application/octet-stream\r\n";
    // Only script replies (framed) use the configured framing; 401, 302, 404 and gateway replies
    // always carry Content-Length. open turns false on a failed send or a close-delimited reply,
    // which ends the request loop.
    const TPeerFraming framing = framed ? FOptions.Framing : TPeerFraming::ContentLength;
    FReplyBytes += body.size();
    switch (framing) {
      case TPeerFraming::ContentLength:
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        open = SendAll(fd, head.data(), head.size()) && SendAll(fd, body.data(), body.size());
        break;
      case TPeerFraming::CloseDelimited:
        head += "Connection: close\r\n\r\n";
        SendAll(fd, head.data(), head.size());
        SendAll(fd, body.data(), body.size());
        open = false;
        break;
      case TPeerFraming::Chunked: {
        head += "Transfer-Encoding: chunked\r\n\r\n";
        std::string out = head;
        size_t pos = 0, i = 0;
        while (pos < body.size()) {
          // A zero entry is raised to 1. Example: with ChunkSizes {2}, the body "OK:ab" becomes
          // chunks of 2, 2 and 1 bytes: "2\r\nOK\r\n2\r\n:a\r\n1\r\nb\r\n0\r\n\r\n". An empty body
          // gives only the last chunk.
          const size_t want = std::max<size_t>(1, FOptions.ChunkSizes[i++ % FOptions.ChunkSizes.size()]);
          const size_t n = std::min(want, body.size() - pos);
          char size[32];
          std::snprintf(size, sizeof size, "%zx\r\n", n);
          out += size;
          out.append(body, pos, n);
          out += "\r\n";
          pos += n;
        }
        out += "0\r\n\r\n";
        open = SendAll(fd, out.data(), out.size());
        break;
      }
    }
  };

  while (open && !FStopped) {
    http::request_parser<http::string_body> parser;
    // Raised to 64 MiB so that large write bodies are still parsed.
    parser.body_limit(64u << 20);
    beast::error_code ec;
    http::read(socket, buffer, parser, ec);
    if (ec) break;
    const auto& req = parser.get();
    const std::string target(req.target());
    const std::string path = target.substr(0, target.find('?'));
    auto q = QueryOf(target);
    TPeerRequest entry;
    entry.Method = std::string(req.method_string());
    entry.Target = target;
    // The command is the letter when "a" has exactly one character, and 0 otherwise. A 0 command
    // skips the 'c' and 't' branches and is looked up as a relay command.
    entry.Command = q["a"].size() == 1 ? q["a"][0] : 0;
    entry.BodySize = req.body().size();
    entry.Body = req.body().substr(0, 64);
    {
      std::lock_guard<std::mutex> lock(FLock);
      FLog.push_back(entry);
    }
    FLogged.notify_all();
    const char cmd = entry.Command;

    if (!FOptions.BasicCredentials.empty() &&
        req[http::field::authorization] != "Basic " + Base64(FOptions.BasicCredentials)) {
      reply(401, "Unauthorized", "credentials required", false, "WWW-Authenticate: Basic realm=\"tunnel\"\r\n");
      continue;
    }
    if (!FOptions.RedirectFrom.empty() && path == FOptions.RedirectFrom) {
      // The query is kept: "/old.php?a=t&id=5" is sent on to Path + "?a=t&id=5".
      const std::string query = target.substr(path.size());
      reply(302, "Found", "", false,
            "Location: http://127.0.0.1:" + std::to_string(FPort) + FOptions.Path + query + "\r\n");
      continue;
    }
    if (path != FOptions.Path) {
      reply(404, "Not Found", "no such script", false);
      continue;
    }
    // This is checked before the command runs, so no relay is opened and no bytes move. GatewayOn,
    // checked later, lets the command run first.
    if (cmd != 0 && FOptions.ErrorOn.find(cmd) != std::string::npos) {
      reply(200, "OK", "ER:" + FOptions.ErrorText, true);
      continue;
    }

    std::string body;
    if (cmd == 'c') {
      // The "s" and "p" values must match DbHost and the decimal DbPort exactly as strings.
      if (q["s"] != FOptions.DbHost || q["p"] != std::to_string(FOptions.DbPort)) {
        reply(200, "OK", "ER:target not allowed", true);
        continue;
      }
      auto relay = std::make_shared<TRelay>();
      relay->Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(FOptions.DbPort));
      ::inet_pton(AF_INET, FOptions.DbHost.c_str(), &a.sin_addr);
      // On failure the local relay is dropped, and its destructor closes the socket.
      if (::connect(relay->Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        reply(200, "OK", "ER:cannot reach the database", true);
        continue;
      }
      int one = 1;
      ::setsockopt(relay->Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      relay->LastUse = NowMs();
      {
        std::lock_guard<std::mutex> lock(FLock);
        // Port ids start at 1 and are never reused, so 0 can mean "unknown" in the 't' branch. A
        // repeated "id" overwrites the earlier mapping.
        const int portId = FNextPort++;
        FRelays[portId] = relay;
        FIds[q["id"]] = portId;
      }
      // A real script stays in this request while it holds the connection.
      while (FOptions.HoldConnect && !relay->Closed && !FStopped) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) break;  // the client gave the request up
      }
      reply(200, "OK", "OK:", true);
      continue;
    }
    if (cmd == 't') {
      int portId = 0;
      {
        std::lock_guard<std::mutex> lock(FLock);
        auto it = FIds.find(q["id"]);
        if (it != FIds.end()) portId = it->second;
      }
      if (FOptions.OverrideTestReply)
        reply(200, "OK", "OK:" + FOptions.TestReply, true);
      else if (portId == 0)
        reply(200, "OK", "ER:unknown connection", true);
      else
        reply(200, "OK", "OK:" + std::to_string(portId) + "\n" + std::to_string(FOptions.LeaseSeconds) + "\n", true);
      continue;
    }

    // A missing or non-numeric "port" parses as 0, which is never a key, so the reply is
    // "connection is closed".
    auto relay = FindRelay(std::atoi(q["port"].c_str()));
    if (!relay) {
      reply(200, "OK", "ER:connection is closed", true);
      continue;
    }
    ++relay->Busy;
    // LastUse is set both before and after the command, so a read that blocks up to 30 s starts
    // its idle time when it ends.
    relay->LastUse = NowMs();
    switch (cmd) {
      case 'r': {
        pollfd p{relay->Fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) {
          body = "ER:read timed out";
          break;
        }
        body = "OK:";
        const size_t start = body.size();
        body.resize(start + FOptions.MaxRead);
        size_t got = 0;
        for (;;) {
          // The first recv blocks, since poll saw data or end-of-stream; later ones use
          // MSG_DONTWAIT and take only what is already buffered, up to MaxRead. Example: MaxRead 4
          // with 10 bytes waiting gives "OK:" plus 4 bytes, and the rest waits for the next 'r'.
          const ssize_t k = ::recv(relay->Fd, body.data() + start + got, FOptions.MaxRead - got,
                                   got == 0 ? 0 : MSG_DONTWAIT);
          if (k <= 0) break;
          got += size_t(k);
          if (got == FOptions.MaxRead) break;
        }
        body.resize(start + got);
        // Zero bytes after a ready poll means the database closed the connection.
        if (got == 0) body = "ER:connection closed by server";
        break;
      }
      case 'w': body = SendAll(relay->Fd, req.body().data(), req.body().size()) ? "OK:" : "ER:write failed"; break;
      case 's': {
        pollfd p{relay->Fd, POLLIN, 0};
        // Readability probe: "OK:" when data or end-of-stream is pending within 100 ms, "NO:"
        // otherwise.
        body = ::poll(&p, 1, 100) > 0 ? "OK:" : "NO:";
        break;
      }
      // Does nothing but refresh LastUse.
      case 'l': body = "OK:"; break;
      case 'x': {
        relay->Shut();
        std::lock_guard<std::mutex> lock(FLock);
        // The descriptor closes once this request's shared_ptr is released.
        FRelays.erase(std::atoi(q["port"].c_str()));
        body = "OK:";
        break;
      }
      default: body = "ER:unknown command";
    }
    relay->LastUse = NowMs();
    --relay->Busy;
    if (cmd != 0 && FOptions.GatewayOn.find(cmd) != std::string::npos) {
      // The command has already run (any bytes were relayed), yet the client gets the gateway
      // status. Any status other than 503 carries the reason "Bad Gateway".
      reply(FOptions.GatewayStatus, FOptions.GatewayStatus == 503 ? "Service Unavailable" : "Bad Gateway",
            "gateway failure", false);
      continue;
    }
    reply(200, "OK", body, true);
  }
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  // Under the lock: Stop shuts down only descriptors that are still open.
  std::lock_guard<std::mutex> lock(FLock);
  socket.close(ec);
  client->Done = true;
}

}  // namespace varnoth::nettest
