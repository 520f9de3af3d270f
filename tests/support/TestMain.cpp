// The main of every test program: the system is started through the
// composition root, as the program starts it, and shut down before static
// destruction.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>

#include "server/StartUp.h"

namespace {

// Threads started by this program. ThreadSanitizer runs only the suites that
// start threads; counting them here lets the sanitizer pass check that every
// such suite is among them.
std::atomic<unsigned long> gThreadsStarted{0};

// With VARNOTH_THREAD_SUITES set, each suite that started a thread appends
// "<program> <suite>" to that file (one write, so parallel programs do not mix lines).
class TThreadSuiteRecorder : public testing::EmptyTestEventListener {
 public:
  explicit TThreadSuiteRecorder(std::string File) : FFile(std::move(File)) {}

  void OnTestSuiteStart(const testing::TestSuite&) override { FBefore = gThreadsStarted.load(); }
  void OnTestSuiteEnd(const testing::TestSuite& Suite) override {
    if (gThreadsStarted.load() == FBefore) return;
    const char* self = program_invocation_short_name;
    const std::string line = std::string(self) + " " + Suite.name() + "\n";
    const int fd = ::open(FFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
  }

 private:
  std::string FFile;
  unsigned long FBefore = 0;
};

}  // namespace

// A sanitizer's own pthread_create, where the program has one: it must see
// every thread start.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
    __attribute__((weak));

// Every thread of the program starts here (std::thread included), then goes
// on to the sanitizer's or the C library's pthread_create.
extern "C" int pthread_create(pthread_t* Thread, const pthread_attr_t* Attr, void* (*Start)(void*), void* Arg) {
  using TCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const TCreate next = __interceptor_pthread_create
                                  ? &__interceptor_pthread_create
                                  : reinterpret_cast<TCreate>(::dlsym(RTLD_NEXT, "pthread_create"));
  gThreadsStarted.fetch_add(1);
  return next(Thread, Attr, Start, Arg);
}

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  if (const char* file = std::getenv("VARNOTH_THREAD_SUITES"); file && *file)
    testing::UnitTest::GetInstance()->listeners().Append(new TThreadSuiteRecorder(file));
  varnoth::TStartUpScope system;
  return RUN_ALL_TESTS();
}
