// A stand-in for the outside monitoring application: listens on 127.0.0.1,
// accepts every connection and decodes what arrives with the independent
// decoder. A silent listener accepts but never reads. Waits take deadlines.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/MonitorWireDecoder.h"

namespace test {

struct TMonitorConnection {
  int Fd = -1;
  std::vector<uint8_t> Bytes;  // not yet decoded
  std::vector<TWireMessage> Messages;
  uint64_t Received = 0;
  bool Closed = false;
  bool Garbled = false;  // bytes that are no message arrived
};

class TMonitorListener {
 public:
  // Port 0 takes an ephemeral one; a given port is bound again (reconnect tests).
  explicit TMonitorListener(int port = 0, bool reading = true) : reading_(reading) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~TMonitorListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (TMonitorConnection& c : conns_)
      if (c.Fd != -1) ::close(c.Fd);
    ::close(fd_);
  }
  TMonitorListener(const TMonitorListener&) = delete;
  TMonitorListener& operator=(const TMonitorListener&) = delete;

  bool Ok() const { return ok_; }
  int Port() const { return port_; }

  // True once pred holds over the connections, false after timeoutMs.
  bool WaitFor(const std::function<bool(const std::vector<TMonitorConnection>&)>& pred, int timeoutMs = 10000) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(conns_); });
  }
  bool WaitForConnections(size_t n, int timeoutMs = 10000) {
    return WaitFor([n](const auto& cs) { return cs.size() >= n; }, timeoutMs);
  }
  // Waits until connection i holds at least n messages.
  bool WaitForMessages(size_t i, size_t n, int timeoutMs = 10000) {
    return WaitFor([i, n](const auto& cs) { return cs.size() > i && cs[i].Messages.size() >= n; }, timeoutMs);
  }
  std::vector<TMonitorConnection> Connections() {
    std::lock_guard lock(mutex_);
    return conns_;
  }
  size_t ConnectionCount() {
    std::lock_guard lock(mutex_);
    return conns_.size();
  }
  // The message types connection i received, pings included.
  std::vector<int32_t> Types(size_t i) {
    std::lock_guard lock(mutex_);
    std::vector<int32_t> types;
    if (i < conns_.size())
      for (const TWireMessage& m : conns_[i].Messages) types.push_back(m.Type);
    return types;
  }
  // Closes every accepted connection from this side.
  void DropConnections() {
    std::lock_guard lock(mutex_);
    for (TMonitorConnection& c : conns_)
      if (c.Fd != -1) {
        ::close(c.Fd);
        c.Fd = -1;
        c.Closed = true;
      }
  }

 private:
  void Run() {
    std::vector<uint8_t> buf(65536);
    while (!stop_) {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      std::vector<size_t> which;
      {
        std::lock_guard lock(mutex_);
        if (reading_)
          for (size_t i = 0; i < conns_.size(); ++i)
            if (conns_[i].Fd != -1) {
              fds.push_back({conns_[i].Fd, POLLIN, 0});
              which.push_back(i);
            }
      }
      // The timeout only lets the loop see stop_.
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      std::lock_guard lock(mutex_);
      if (fds[0].revents & POLLIN) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          conns_.emplace_back();
          conns_.back().Fd = c;
        }
      }
      for (size_t k = 1; k < fds.size(); ++k) {
        TMonitorConnection& c = conns_[which[k - 1]];
        if (c.Fd != fds[k].fd || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(c.Fd, buf.data(), buf.size(), 0);
        if (n <= 0) {
          ::close(c.Fd);
          c.Fd = -1;
          c.Closed = true;
          continue;
        }
        c.Received += uint64_t(n);
        c.Bytes.insert(c.Bytes.end(), buf.begin(), buf.begin() + n);
        size_t rest = 0;
        if (!DecodeWireStream(c.Bytes, c.Messages, rest)) c.Garbled = true;
        c.Bytes.erase(c.Bytes.begin(), c.Bytes.begin() + std::ptrdiff_t(c.Garbled ? c.Bytes.size() : rest));
      }
      cond_.notify_all();
    }
  }

  const bool reading_;
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<TMonitorConnection> conns_;
  std::thread thread_;
};

// A port on which nothing listens (bound, then released).
inline int UnusedPort() {
  TMonitorListener probe;
  const int port = probe.Port();
  return port;
}

}  // namespace test
