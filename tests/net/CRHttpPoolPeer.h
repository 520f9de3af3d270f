// A loopback HTTP/1.1 server for the keep-alive pool's tests and benchmark:
// it counts the connections it accepts and answers each request head with
// what its script says, keeping the connection open unless the reply says to
// close it. Requests carry no body (GET).
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varnoth::pooltest {

struct TReply {
  std::string Bytes;
  bool Close = false;  // the server closes the connection after the reply
};

inline TReply Ok(const std::string& body = "OK") {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body};
}

class TKeepAlivePeer {
 public:
  // Request numbers count from 0 across all connections.
  using TScript = std::function<TReply(const std::string& Head, int Request)>;

  // Accepted: where the accepted connections are counted (shared memory when
  // the peer runs in another process); the peer's own counter when null.
  explicit TKeepAlivePeer(TScript Script = {}, std::atomic<int>* Accepted = nullptr)
      : FScript(Script ? std::move(Script) : [](const std::string&, int) { return Ok(); }),
        FAccepted(Accepted ? Accepted : &FOwnAccepted) {
    FListener = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FListener, 128);
    socklen_t len = sizeof a;
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FAcceptThread = std::thread([this] { AcceptLoop(); });
  }
  ~TKeepAlivePeer() { Stop(); }
  TKeepAlivePeer(const TKeepAlivePeer&) = delete;
  TKeepAlivePeer& operator=(const TKeepAlivePeer&) = delete;

  int Port() const { return FPort; }
  int Accepted() const { return FAccepted->load(); }
  // The server accepts after the client's connect returned: waits (a few
  // seconds at most) until at least Expected connections were accepted.
  int WaitAccepted(int Expected) const {
    for (int i = 0; i < 500 && Accepted() < Expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Accepted();
  }
  // Waits (a few seconds at most) until the peer has Expected connections open.
  int WaitOpen(int Expected) {
    for (int i = 0; i < 500 && Open() != Expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Open();
  }
  int Requests() const { return FRequests.load(); }
  // Connections the peer has open.
  int Open() {
    std::lock_guard lock(FLock);
    int open = 0;
    for (int fd : FClients) open += fd >= 0;
    return open;
  }
  // Closes the server end of every open connection, as a server does with
  // connections idle too long.
  void CloseAll() {
    std::lock_guard lock(FLock);
    for (int fd : FClients)
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  void Stop() {
    if (FStopped.exchange(true)) return;
    ::shutdown(FListener, SHUT_RDWR);
    FAcceptThread.join();
    ::close(FListener);
    CloseAll();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(FLock);
      threads.swap(FThreads);
    }
    for (std::thread& t : threads) t.join();
  }

 private:
  void AcceptLoop() {
    for (;;) {
      const int fd = ::accept(FListener, nullptr, nullptr);
      if (fd < 0) {
        if (FStopped.load()) return;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      FAccepted->fetch_add(1);
      std::lock_guard lock(FLock);
      if (FStopped.load()) {
        ::close(fd);
        return;
      }
      const size_t slot = FClients.size();
      FClients.push_back(fd);
      FThreads.emplace_back([this, fd, slot] { Serve(fd, slot); });
    }
  }

  void Serve(int fd, size_t slot) {
    std::string pending;
    char buf[4096];
    for (bool open = true; open;) {
      const size_t end = pending.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (pending.size() > 65536) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        pending.append(buf, size_t(n));
        continue;
      }
      const std::string head = pending.substr(0, end + 4);
      pending.erase(0, end + 4);
      const TReply reply = FScript(head, FRequests.fetch_add(1));
      for (size_t sent = 0; sent < reply.Bytes.size();) {
        const ssize_t n = ::send(fd, reply.Bytes.data() + sent, reply.Bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
      }
      open = !reply.Close;
    }
    std::lock_guard lock(FLock);
    ::close(fd);
    FClients[slot] = -1;
  }

  TScript FScript;
  std::atomic<int> FOwnAccepted{0};
  std::atomic<int>* FAccepted;
  std::atomic<int> FRequests{0};
  std::atomic<bool> FStopped{false};
  int FListener = -1;
  int FPort = 0;
  std::thread FAcceptThread;
  std::mutex FLock;  // guards FClients and FThreads
  std::vector<int> FClients;
  std::vector<std::thread> FThreads;
};

}  // namespace varnoth::pooltest
