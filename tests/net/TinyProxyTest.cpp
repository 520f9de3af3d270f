// The proxy fixture itself: requests reach a loopback server through it, its
// credentials are enforced, and stopping it leaves no process behind.
#include "TinyProxy.h"

#include <poll.h>

#include <atomic>
#include <mutex>

namespace varnoth::nettest {
namespace {

// Answers every request with "hello" and keeps the request heads it saw.
class TOrigin {
 public:
  TOrigin() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TOrigin() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t Port() const { return port_; }
  std::vector<std::string> Heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      char buf[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, size_t(n));
      }
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> heads_;
};

// Sends `request` to the proxy and reads until it closes.
std::string Exchange(uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, size_t(n));
  }
  ::close(fd);
  return reply;
}

struct ProxyCase {
  const char* name;
  bool withCredentials;          // the proxy demands "user" / "secret"
  const char* authorization;     // Proxy-Authorization sent, or null
  const char* statusLine;        // what the client gets first
  bool reachesOrigin;
};

void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

const ProxyCase kProxyCases[] = {
    {"Open", false, nullptr, "HTTP/1.0 200 OK", true},
    {"NoCredentialsSent", true, nullptr, "HTTP/1.0 407 Proxy Authentication Required", false},
    // Wrong credentials get a 401, not a second 407.
    {"WrongPassword", true, "Basic dXNlcjp3cm9uZw==", "HTTP/1.0 401 Unauthorized", false},
    {"RightPassword", true, "Basic dXNlcjpzZWNyZXQ=", "HTTP/1.0 200 OK", true},
};

// The origin server answers on a thread of its own.
class TinyProxyThreads : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(TinyProxyThreads, GetThroughProxy) {
  const ProxyCase& c = GetParam();
  TOrigin origin;
  TTinyProxy proxy(c.withCredentials ? "user" : "", c.withCredentials ? "secret" : "");
  ASSERT_TRUE(proxy.Running());
  std::string request = "GET http://127.0.0.1:" + std::to_string(origin.Port()) + "/path?q=1 HTTP/1.0\r\n";
  if (c.authorization) request += std::string("Proxy-Authorization: ") + c.authorization + "\r\n";
  request += "\r\n";

  const std::string reply = Exchange(proxy.Port(), request);
  EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.statusLine) << reply << "\n" << proxy.Log();
  const auto heads = origin.Heads();
  if (c.reachesOrigin) {
    EXPECT_EQ(reply.substr(reply.size() - 5), "hello");
    ASSERT_EQ(heads.size(), 1u);
    // The proxy turns the absolute URL into a path and keeps the
    // credentials meant for it to itself.
    EXPECT_EQ(heads[0].rfind("GET /path?q=1 HTTP/1.", 0), 0u) << heads[0];
    EXPECT_EQ(heads[0].find("Proxy-Authorization"), std::string::npos) << heads[0];
  } else {
    EXPECT_TRUE(heads.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(, TinyProxyThreads, ::testing::ValuesIn(kProxyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TinyProxy, StopLeavesNoProcessAndFreesThePort) {
  pid_t pid;
  uint16_t port;
  {
    TTinyProxy proxy;
    ASSERT_TRUE(proxy.Running());
    pid = proxy.Pid();
    port = proxy.Port();
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  // Reaped, not a zombie: the pid no longer exists for us.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(Exchange(port, "GET http://127.0.0.1:1/ HTTP/1.0\r\n\r\n"), "");
}

TEST(TinyProxy, TwoProxiesGetTheirOwnPorts) {
  TTinyProxy a, b("user", "secret");
  ASSERT_TRUE(a.Running() && b.Running());
  EXPECT_NE(a.Port(), b.Port());
  EXPECT_EQ(Exchange(b.Port(), "GET http://127.0.0.1:1/ HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 407", 0), 0u);
}

}  // namespace
}  // namespace varnoth::nettest
