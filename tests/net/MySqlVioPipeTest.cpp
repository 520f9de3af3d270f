// The local stream transport over a Unix-domain socket: bytes both ways, and
// a close from another thread while a reader is inside recv().
#include "net/MySqlVioPipeZov.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/MySqlErrorsZov.h"
#include "tests/support/TestScratch.h"
#include "tests/support/ThreadParking.h"

namespace varnoth {
namespace {

// A listening Unix-domain socket in the scratch folder; Accept hands out the
// server end, kept open until the listener goes.
struct UnixListener {
  UnixListener() {
    static std::atomic<int> serial{0};
    path = testing::ScratchDir() + "pipe" + std::to_string(serial++) + ".sock";
    ::unlink(path.c_str());
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.data(), path.size());
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 64) == 0;
  }
  ~UnixListener() {
    for (int c : accepted) ::close(c);
    ::close(fd);
    ::unlink(path.c_str());
  }
  int Accept() {
    const int c = ::accept(fd, nullptr, nullptr);
    accepted.push_back(c);
    return c;
  }
  std::string path;
  int fd = -1;
  bool ok = false;
  std::vector<int> accepted;
};

TEST(TMySqlVioPipe, MovesBytesAndClosesOnce) {
  UnixListener l;
  ASSERT_TRUE(l.ok);
  TMySqlVioPipe vio("localhost", 0, l.path);
  vio.Connect();
  const int peer = l.Accept();
  ASSERT_EQ(vio.Write("ping", 0, 4), 4);
  char buf[8] = {};
  ASSERT_EQ(::recv(peer, buf, sizeof buf, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  ASSERT_EQ(::send(peer, "pong", 4, 0), 4);
  EXPECT_EQ(vio.Read(buf, 0, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "pong");
  vio.Close();
  vio.Close();
  EXPECT_EQ(vio.ReadNoWait(buf, 0, 4), 0);
  EXPECT_EQ(vio.WriteNoWait("x", 0, 1), 0);
  // The peer sees the end of the stream.
  EXPECT_EQ(::recv(peer, buf, sizeof buf, 0), 0);
}

TEST(TMySqlVioPipe, MissingSocketIsAnOpenError) {
  TMySqlVioPipe vio("", 0, testing::ScratchDir() + "nobody-listens.sock");
  try {
    vio.Connect();
    FAIL() << "connected to nothing";
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), CR_NAMEDPIPEOPEN_ERROR);
  }
}

// A reader blocked in recv() wakes when another thread closes the stream.
// Should it not, the peer is closed to free it, and the test fails.
TEST(TMySqlVioPipeThreads, CloseFromAnotherThreadWakesABlockedRead) {
  UnixListener l;
  ASSERT_TRUE(l.ok);
  TMySqlVioPipe vio("", 0, l.path);
  vio.Connect();
  const int peer = l.Accept();
  std::atomic<pid_t> readerId{0};
  auto reader = std::async(std::launch::async, [&] {
    readerId = testing::ThreadId();
    char buf[4];
    return vio.ReadNoWait(buf, 0, sizeof buf);
  });
  // A close before the reader is in recv() would have nothing to wake.
  EXPECT_TRUE(testing::WaitUntilParked(readerId));
  vio.Close();
  const bool woke = reader.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!woke) ::shutdown(peer, SHUT_RDWR);
  EXPECT_TRUE(woke) << "the read stayed blocked after Close";
  EXPECT_EQ(reader.get(), 0);
}

// Closing while another thread reads in a loop: the reader gets only its
// peer's bytes, never those of a file that took over the closed number
// (another thread opens and fills socket pairs all along to take it).
TEST(TMySqlVioPipeStress, CloseWhileAnotherThreadReads) {
  UnixListener l;
  ASSERT_TRUE(l.ok);
  std::atomic<bool> stop{false};
  std::thread intruder([&] {
    while (!stop) {
      int sv[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) continue;
      ::send(sv[0], "X", 1, MSG_NOSIGNAL);
      ::send(sv[1], "X", 1, MSG_NOSIGNAL);
      ::close(sv[0]);
      ::close(sv[1]);
    }
  });
  const std::string payload(16384, 'a');
  std::atomic<int> foreign{0};
  int stuck = 0;
  for (int round = 0; round < 100 && stuck == 0; ++round) {
    TMySqlVioPipe vio("", 0, l.path);
    vio.Connect();
    const int peer = l.Accept();
    ASSERT_EQ(::send(peer, payload.data(), payload.size(), 0), ssize_t(payload.size()));
    auto reader = std::async(std::launch::async, [&] {
      char buf[64];
      for (Integer n; (n = vio.ReadNoWait(buf, 0, sizeof buf)) > 0;)
        foreign += Integer(std::count_if(buf, buf + n, [](char c) { return c != 'a'; }));
    });
    std::this_thread::sleep_for(std::chrono::microseconds(round % 10 * 50));
    vio.Close();
    if (reader.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ++stuck;
      ::shutdown(peer, SHUT_RDWR);
    }
    reader.get();
  }
  stop = true;
  intruder.join();
  EXPECT_EQ(stuck, 0) << "a read stayed blocked after Close";
  EXPECT_EQ(foreign, 0);
}

}  // namespace
}  // namespace varnoth
