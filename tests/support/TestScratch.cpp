/*
 * Gives each test process its own temporary folder and its own loopback ports, so that test
 * processes running side by side on one machine do not share either. ScratchDir makes a unique
 * folder with mkdtemp on first call and registers an atexit handler that deletes the folder
 * recursively. ReservePort draws random ports and claims each one with a non-blocking exclusive
 * flock on a per-port file in a shared folder. It keeps that descriptor open, so the claim lasts
 * until the process exits, and returns a port only if it can also be bound on loopback at that
 * moment.
 */
#include "tests/support/TestScratch.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>

namespace varnoth::testing {

const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "varnoth-test-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("ScratchDir: mkdtemp failed");
    // An atexit callback cannot capture anything, so the path goes into a function-local static
    // that the lambda can reach.
    static std::string removed;
    removed = templ;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removed, ec);
    });
    return templ + "/";
  }();
  return dir;
}

namespace {

bool Bindable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  // The socket is closed straight after the test, so true only means the port was free at that
  // moment; the lock file, not this socket, keeps other test processes off it.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

int ReservePort() {
  // The lock files live in one folder shared by every test process of the
  // machine; each lock is held through a descriptor kept open until exit.
  static std::mutex lock;
  static std::mt19937 random{std::random_device{}()};
  static const std::string folder = [] {
    const std::string f = (std::filesystem::temp_directory_path() / "varnoth-ports").string();
    ::mkdir(f.c_str(), 01777);
    return f;
  }();
  std::lock_guard<std::mutex> guard(lock);
  for (int attempt = 0; attempt < 10000; ++attempt) {
    // The modulo keeps ports in 20000..31999: a draw of 12345 gives 12345 % 12000 = 345, so the
    // port is 20345.
    const int port = 20000 + int(random() % 12000u);
    const std::string file = folder + "/" + std::to_string(port);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    // LOCK_NB makes a port already locked by another process a skip rather than a wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    if (Bindable(port)) return port;  // fd stays open: the port stays ours
    ::close(fd);
  }
  throw std::runtime_error("ReservePort: no free port between 20000 and 32000");
}

}  // namespace varnoth::testing
