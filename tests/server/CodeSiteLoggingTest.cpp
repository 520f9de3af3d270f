/*
 * Tests the file logger. Each Send appends one line made of a 24-character timestamp and the
 * message, with control bytes written out as \xNN text, to a file the logger creates with mode
 * 0600. Eight threads sending at once never mix their lines. Setting a path that cannot be opened
 * throws EFCreateError and leaves no log file set. The fixture gives each test a fresh temporary
 * path as the shared log file and clears it in TearDown.
 */
#include "platform/CodeSiteLogging.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <thread>
#include <vector>

namespace varnoth {
namespace {

std::vector<String> ReadLines(const String& file) {
  std::ifstream in(file);
  std::vector<String> lines;
  for (String line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CodeSiteLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/varnoth-log-XXXXXX";
    // mkstemp only reserves a unique name. The file is closed and removed so the logger creates it
    // itself, which lets the 0600 check see the logger's own mode.
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::unlink(name);
    File = name;
    TCodeSiteLogger::SetLogFile(File);
  }
  void TearDown() override {
    // The log file is shared by every logger, so it is set back to empty to keep later tests from
    // writing into this file.
    TCodeSiteLogger::SetLogFile("");
    ::unlink(File.c_str());
  }
  String File;
};

// The same, for the cases that start threads.
using CodeSiteLoggerThreads = CodeSiteLoggerTest;

TEST_F(CodeSiteLoggerTest, WritesOneTimeStampedLinePerSend) {
  TCodeSiteLogger logger;
  logger.Send("first");
  logger.Send("line one\r\nforged line\x7F");
  auto lines = ReadLines(File);
  ASSERT_EQ(lines.size(), 2u);
  // "yyyy-mm-dd hh:nn:ss.zzz "
  const String shape = "dddd-dd-dd dd:dd:dd.ddd ";
  ASSERT_GE(lines[0].size(), shape.size());
  for (std::size_t i = 0; i < shape.size(); ++i)
    EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(lines[0][i])) != 0 : lines[0][i] == shape[i])
        << lines[0];
  // 24 is the length of the timestamp shape, including its trailing blank.
  EXPECT_EQ(lines[0].substr(24), "first");
  // CR, LF and DEL come back as the text \x0D, \x0A and \x7F, so the forged line stays inside the
  // second line and the file holds exactly two.
  EXPECT_EQ(lines[1].substr(24), "line one\\x0D\\x0Aforged line\\x7F");
  struct stat st;
  ASSERT_EQ(::stat(File.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(TCodeSiteLogger::LogFile(), File);
}

TEST_F(CodeSiteLoggerThreads, ConcurrentSendersNeverInterleave) {
  constexpr int Threads = 8, PerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([t] {
      TCodeSiteLogger logger;
      String body(300, char('a' + t));
      for (int i = 0; i < PerThread; ++i) logger.Send(body);
    });
  for (auto& t : threads) t.join();
  auto lines = ReadLines(File);
  ASSERT_EQ(lines.size(), std::size_t(Threads * PerThread));
  for (const auto& line : lines) {
    // Each line is a timestamp plus 300 copies of one thread's letter, so a wrong length or a
    // second letter means two writes interleaved.
    ASSERT_EQ(line.size(), 24u + 300u);
    ASSERT_EQ(line.substr(24), String(300, line[24]));
  }
}

TEST(CodeSiteLogger, RefusesALogFileItCannotOpen) {
  try {
    TCodeSiteLogger::SetLogFile("/nonexistent-dir/x.log");
    ADD_FAILURE();
  } catch (const EFCreateError& e) {
    EXPECT_NE(e.Message().find("/nonexistent-dir/x.log"), String::npos);
  }
  // After the refusal no file name is kept.
  EXPECT_EQ(TCodeSiteLogger::LogFile(), "");
}

}  // namespace
}  // namespace varnoth
