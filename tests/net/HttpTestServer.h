// A scripted HTTP peer on loopback for the client tests: it reads each
// request (head and Content-Length body), records it, and answers with the
// next scripted reply, sent whole or in small pieces, optionally closing.
// Every connection runs on its own thread; the destructor unblocks and joins them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varnoth::httptest {

struct Reply {
  std::string bytes;
  size_t piece = 0;     // 0: all at once; else pieces of this size
  bool close = false;   // close the connection after the reply
  int delayMs = 0;      // wait before answering (cut short when the server stops)
  bool hold = false;    // answer nothing and keep the connection until the server stops
};

inline Reply Ok(const std::string& body, const std::string& extra = {}) {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body};
}

// A listening socket on a free loopback port.
inline int ListenLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  ::listen(fd, 64);
  return fd;
}

class THttpTestServer {
 public:
  THttpTestServer() {
    FListen = ListenLoopback(FPort);
    FAcceptThread = std::thread([this] { AcceptLoop(); });
  }

  ~THttpTestServer() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStop = true;
      for (int fd : FOpen) ::shutdown(fd, SHUT_RDWR);
    }
    FWake.notify_all();
    FAcceptThread.join();
    for (auto& t : FThreads) t.join();
    ::close(FListen);
  }

  int Port() const { return FPort; }
  std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(FPort) + path; }

  void Push(Reply r) {
    std::lock_guard<std::mutex> lock(FLock);
    FReplies.push_back(std::move(r));
  }
  // Answers every request that finds no scripted reply.
  void SetDefault(Reply r) {
    std::lock_guard<std::mutex> lock(FLock);
    FDefault = std::move(r);
    FHasDefault = true;
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(FLock);
    return FRequests;
  }
  // Waits until `n` requests have arrived (or five seconds have passed).
  std::vector<std::string> WaitRequests(size_t n) {
    std::unique_lock<std::mutex> lock(FLock);
    FWake.wait_for(lock, std::chrono::seconds(5), [&] { return FRequests.size() >= n; });
    return FRequests;
  }
  // Waits until this server has closed `n` connections; false after five seconds.
  bool WaitClosed(int n) {
    std::unique_lock<std::mutex> lock(FLock);
    return FWake.wait_for(lock, std::chrono::seconds(5), [&] { return FClosed >= n; });
  }
  int Connections() const { return FConnections.load(); }

 private:
  void AcceptLoop() {
    for (;;) {
      pollfd p{FListen, POLLIN, 0};
      const int r = ::poll(&p, 1, 20);
      {
        std::lock_guard<std::mutex> lock(FLock);
        if (FStop) return;
      }
      if (r <= 0) continue;
      const int fd = ::accept(FListen, nullptr, nullptr);
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ++FConnections;
      std::lock_guard<std::mutex> lock(FLock);
      FOpen.push_back(fd);
      FThreads.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // One request's head and Content-Length body, or false when the peer closed.
  static bool ReadRequest(int fd, std::string& carry, std::string& request) {
    for (;;) {
      const size_t end = carry.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t body = 0;
        std::string head = carry.substr(0, end);
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        const size_t cl = lower.find("\r\ncontent-length:");
        if (cl != std::string::npos) body = std::stoul(head.substr(cl + 17));
        if (carry.size() >= end + 4 + body) {
          request = carry.substr(0, end + 4 + body);
          carry.erase(0, end + 4 + body);
          return true;
        }
      }
      char buf[16384];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      carry.append(buf, size_t(n));
    }
  }

  void Serve(int fd) {
    std::string carry, request;
    bool open = true;
    while (open && ReadRequest(fd, carry, request)) {
      Reply r;
      {
        std::lock_guard<std::mutex> lock(FLock);
        FRequests.push_back(request);
        if (!FReplies.empty()) {
          r = std::move(FReplies.front());
          FReplies.pop_front();
        } else if (FHasDefault) {
          r = FDefault;
        } else {
          r.close = true;
        }
      }
      FWake.notify_all();
      if (r.hold || r.delayMs > 0) {
        std::unique_lock<std::mutex> lock(FLock);
        if (r.hold)
          FWake.wait(lock, [&] { return FStop; });
        else
          FWake.wait_for(lock, std::chrono::milliseconds(r.delayMs), [&] { return FStop; });
        if (FStop) break;
      }
      const size_t piece = r.piece ? r.piece : std::max<size_t>(r.bytes.size(), 1);
      for (size_t at = 0; at < r.bytes.size() && open; at += piece) {
        const size_t n = std::min(piece, r.bytes.size() - at);
        if (::send(fd, r.bytes.data() + at, n, MSG_NOSIGNAL) != ssize_t(n)) open = false;
      }
      if (r.close) open = false;
    }
    {
      std::lock_guard<std::mutex> lock(FLock);
      FOpen.erase(std::remove(FOpen.begin(), FOpen.end(), fd), FOpen.end());
      ::close(fd);
      ++FClosed;
    }
    FWake.notify_all();
  }

  int FListen = -1;
  int FPort = 0;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  std::deque<Reply> FReplies;
  Reply FDefault;
  bool FHasDefault = false;
  std::vector<std::string> FRequests;
  std::vector<int> FOpen;
  int FClosed = 0;
  std::vector<std::thread> FThreads;
  std::thread FAcceptThread;
  std::atomic<int> FConnections{0};
};

}  // namespace varnoth::httptest
