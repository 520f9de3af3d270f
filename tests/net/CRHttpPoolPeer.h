// A loopback HTTP/1.1 server for the keep-alive pool's tests and benchmark:
// it counts the connections it accepts and answers each request head with
// what its script says, keeping the connection open unless the reply says to
// close it. Requests carry no body (GET).
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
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
    if (::pipe(FWake) != 0) FWake[0] = FWake[1] = -1;
    FThread = std::thread([this] { Loop(); });
  }
  ~TKeepAlivePeer() { Stop(); }
  TKeepAlivePeer(const TKeepAlivePeer&) = delete;
  TKeepAlivePeer& operator=(const TKeepAlivePeer&) = delete;

  int Port() const { return FPort; }
  int Accepted() const { return FAccepted->load(); }
  int Requests() const { return FRequests.load(); }
  // The server accepts after the client's connect returned: waits (a few
  // seconds at most) until at least Expected connections were accepted.
  int WaitAccepted(int Expected) const {
    for (int i = 0; i < 500 && Accepted() < Expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Accepted();
  }
  // Connections the peer has open.
  int Open() {
    std::lock_guard lock(FLock);
    return int(FClients.size());
  }
  // Waits (a few seconds at most) until the peer has Expected connections open.
  int WaitOpen(int Expected) {
    for (int i = 0; i < 500 && Open() != Expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Open();
  }
  // Closes the server end of every open connection, as a server does with
  // connections idle too long.
  void CloseAll() {
    std::lock_guard lock(FLock);
    for (const TClient& c : FClients) ::shutdown(c.Fd, SHUT_RDWR);
  }
  void Stop() {
    if (FStopped.exchange(true)) return;
    const char stop = 0;
    if (::write(FWake[1], &stop, 1) != 1) ::shutdown(FListener, SHUT_RDWR);
    FThread.join();
    for (const TClient& c : FClients) ::close(c.Fd);
    FClients.clear();
    ::close(FListener);
    ::close(FWake[0]);
    ::close(FWake[1]);
  }

 private:
  struct TClient {
    int Fd;
    std::string Pending;
  };

  // One thread serves every connection, so a connect costs the peer no more
  // than an accept: the benchmark compares the client's connects, not threads.
  void Loop() {
    std::vector<pollfd> fds;
    for (;;) {
      fds.assign({{FWake[0], POLLIN, 0}, {FListener, POLLIN, 0}});
      {
        std::lock_guard lock(FLock);
        for (const TClient& c : FClients) fds.push_back({c.Fd, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;
      for (size_t i = fds.size(); i-- > 2;)
        if (fds[i].revents && !Serve(i - 2)) {
          std::lock_guard lock(FLock);
          ::close(FClients[i - 2].Fd);
          FClients.erase(FClients.begin() + std::ptrdiff_t(i - 2));
        }
      if (fds[1].revents) Accept();
    }
  }

  void Accept() {
    for (int fd; (fd = ::accept(FListener, nullptr, nullptr)) >= 0;) {
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      FAccepted->fetch_add(1);
      std::lock_guard lock(FLock);
      FClients.push_back({fd, {}});
    }
  }

  // Reads what arrived and answers every whole request head; false when the
  // connection is to be closed.
  bool Serve(size_t Index) {
    TClient& c = FClients[Index];  // only this thread changes the list
    char buf[4096];
    const ssize_t n = ::recv(c.Fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    c.Pending.append(buf, size_t(n));
    for (size_t end; (end = c.Pending.find("\r\n\r\n")) != std::string::npos;) {
      const std::string head = c.Pending.substr(0, end + 4);
      c.Pending.erase(0, end + 4);
      const TReply reply = FScript(head, FRequests.fetch_add(1));
      for (size_t sent = 0; sent < reply.Bytes.size();) {
        const ssize_t w = ::send(c.Fd, reply.Bytes.data() + sent, reply.Bytes.size() - sent, MSG_NOSIGNAL);
        if (w <= 0) return false;
        sent += size_t(w);
      }
      if (reply.Close) return false;
    }
    return c.Pending.size() <= 65536;
  }

  TScript FScript;
  std::atomic<int> FOwnAccepted{0};
  std::atomic<int>* FAccepted;
  std::atomic<int> FRequests{0};
  std::atomic<bool> FStopped{false};
  int FListener = -1;
  int FWake[2] = {-1, -1};
  int FPort = 0;
  std::thread FThread;
  std::mutex FLock;  // guards FClients against the other threads' reads
  std::vector<TClient> FClients;
};

}  // namespace varnoth::pooltest
