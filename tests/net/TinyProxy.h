// A real HTTP proxy for the tests of the HTTP client and the tunnel:
// /usr/bin/tinyproxy in the foreground, on a free loopback port, with its
// configuration and log in a temporary directory of its own. The object owns
// the process: it is stopped by pid when the object goes, also when a test
// fails half-way, and dies with the thread that started it if the test
// program crashes.
#pragma once

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/TestScratch.h"

namespace varnoth::nettest {

class TTinyProxy {
 public:
  static constexpr const char* kProgram = "/usr/bin/tinyproxy";

  // With a user name the proxy demands "BasicAuth user password" and answers
  // others "HTTP/1.0 407 Proxy Authentication Required". `extraConfig` is
  // appended to the configuration as it is (one directive a line).
  explicit TTinyProxy(std::string user = {}, std::string password = {}, std::string extraConfig = {})
      : user_(std::move(user)), password_(std::move(password)), extra_(std::move(extraConfig)) {
    Start();
  }
  ~TTinyProxy() {
    Stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  TTinyProxy(const TTinyProxy&) = delete;
  TTinyProxy& operator=(const TTinyProxy&) = delete;

  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  std::string Host() const { return "127.0.0.1"; }
  uint16_t Port() const { return port_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  // What the proxy logged so far (connections, requests, errors): the first
  // thing to look at when a test through it fails.
  std::string Log() const {
    std::ifstream in(dir_ / "tinyproxy.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Idempotent: SIGTERM, then SIGKILL when it has not gone within 2 s.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!Reap(std::chrono::seconds(2))) {
      ::kill(pid_, SIGKILL);
      Reap(std::chrono::seconds(5));
    }
    pid_ = -1;
  }

 private:
  void Start() {
    if (::access(kProgram, X_OK) != 0) {
      ADD_FAILURE() << kProgram << " is missing (scripts/deps.sh installs tinyproxy-bin)";
      return;
    }
    std::string templ = (std::filesystem::temp_directory_path() / "varnoth-tinyproxy-XXXXXX").string();
    if (!::mkdtemp(templ.data())) {
      ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
      return;
    }
    dir_ = templ;
    // The port is free when chosen but may be taken before the proxy binds
    // it: the proxy then exits at once and another port is tried.
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
      port_ = FreePort();
      if (port_ == 0) break;
      WriteConfig();
      Spawn();
      if (pid_ > 0 && !WaitListening()) Stop();
    }
    if (pid_ <= 0) ADD_FAILURE() << "tinyproxy did not start; its log:\n" << Log();
  }

  static uint16_t FreePort() { return uint16_t(varnoth::testing::ReservePort()); }

  void WriteConfig() const {
    std::ofstream c(dir_ / "tinyproxy.conf", std::ios::trunc);
    c << "Port " << port_ << "\n"
      << "Listen 127.0.0.1\n"
      << "Allow 127.0.0.1\n"
      << "Timeout 600\n"
      << "MaxClients 100\n"
      << "LogLevel Info\n"
      << "LogFile \"" << (dir_ / "tinyproxy.log").string() << "\"\n";
    if (!user_.empty()) c << "BasicAuth " << user_ << " " << password_ << "\n";
    if (!extra_.empty()) c << extra_ << "\n";
  }

  void Spawn() {
    // Everything the child needs is built before fork: between fork and exec
    // only async-signal-safe calls are allowed.
    const std::string conf = (dir_ / "tinyproxy.conf").string();
    const std::string out = (dir_ / "tinyproxy.out").string();
    std::vector<char*> argv = {const_cast<char*>(kProgram), const_cast<char*>("-d"), const_cast<char*>("-c"),
                               const_cast<char*>(conf.c_str()), nullptr};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return;
    if (pid == 0) {
      // Never outlive the test program, even when it crashes.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
      }
      ::execv(kProgram, argv.data());
      ::_exit(127);
    }
    pid_ = pid;
  }

  // True once the port accepts a connection; false when the proxy exited or
  // did not listen within 5 s.
  bool WaitListening() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  bool Reap(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    do {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || (r < 0 && errno == ECHILD)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  std::string user_, password_, extra_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace varnoth::nettest
