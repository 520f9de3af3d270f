/*
 * Tests of executable and file-name helpers, GUID creation and text form, and thread ids. They
 * expect the test binary to be named platform_tests. They also rely on Linux giving the main
 * thread an id equal to the process id.
 */
#include "platform/System.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "platform/Exceptions.h"

namespace varnoth {
namespace {

// The directory is absolute and ends in a slash, so appending the bare file name gives a path that
// exists.
TEST(System, ExecutableDirectoryHoldsTheRunningProgram) {
  String dir = ExecutableDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ('/', dir.front());
  EXPECT_EQ('/', dir.back());
  EXPECT_TRUE(FileExists(dir + ExtractFileName(ExecutableFileName())));
  EXPECT_EQ("platform_tests", ExtractFileName(ExecutableFileName()));
}

TEST(System, FileVersionIsMajorAndMinor) {
  // Packs the major number into the high 16 bits and the minor number into the low 16.
  EXPECT_EQ((2017u << 16) | 1u, GetFileVersion());
}

// ExtractFilePath keeps the trailing slash. The extension comes only from the file-name part,
// includes the dot, and for a name that starts with a dot is the whole name. FileExists is false
// for a directory and for "".
TEST(System, FileNameParts) {
  struct Case {
    const char* name;
    const char* path;
    const char* file;
    const char* ext;
  };
  const Case cases[] = {
      {"/opt/app/db.ini", "/opt/app/", "db.ini", ".ini"},
      {"/a/b.c/file", "/a/b.c/", "file", ""},
      {"archive.tar.gz", "", "archive.tar.gz", ".gz"},
      {"/dir/", "/dir/", "", ""},
      {".hidden", "", ".hidden", ".hidden"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.path, ExtractFilePath(c.name)) << c.name;
    EXPECT_EQ(c.file, ExtractFileName(c.name)) << c.name;
    EXPECT_EQ(c.ext, ExtractFileExt(c.name)) << c.name;
  }
  EXPECT_EQ("/opt/", IncludeTrailingPathDelimiter("/opt"));
  EXPECT_EQ("/opt/", IncludeTrailingPathDelimiter("/opt/"));
  EXPECT_EQ("/", IncludeTrailingPathDelimiter(""));
  EXPECT_FALSE(FileExists("/"));
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists("/no/such/file"));
}

// Version 4 GUIDs have the top four bits of D3 equal to 4 and the top two bits of D4[0] equal to
// binary 10. The 38-character text puts the version digit at index 15. Parsing must round-trip,
// and 100 calls must give 100 distinct values.
TEST(Guid, CreatedGuidsAreRandomVersion4) {
  std::set<String> seen;
  for (int i = 0; i < 100; ++i) {
    TGUID g = CreateGUID();
    EXPECT_EQ(0x4000, g.D3 & 0xF000);
    EXPECT_EQ(0x80, g.D4[0] & 0xC0);
    String text = GUIDToString(g);
    ASSERT_EQ(38u, text.size());
    EXPECT_EQ('4', text[15]);
    EXPECT_EQ(text, GUIDToString(StringToGUID(text)));
    seen.insert(text);
  }
  EXPECT_EQ(100u, seen.size());
}

// The text form is braces around upper-case hex in 8-4-4-4-12 groups, with D4 split 2 and 6.
// Parsing accepts lower case. A missing brace, a short group, a wrong separator, a non-hex digit
// or trailing text throws with the text quoted.
TEST(Guid, TextFormAndParsing) {
  TGUID g;
  g.D1 = 0x00112233;
  g.D2 = 0x4455;
  g.D3 = 0x6677;
  g.D4 = {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ("{00112233-4455-6677-8899-AABBCCDDEEFF}", GUIDToString(g));
  EXPECT_EQ(g, StringToGUID("{00112233-4455-6677-8899-aabbccddeeff}"));
  for (const char* bad : {"", "00112233-4455-6677-8899-AABBCCDDEEFF", "{00112233-4455-6677-8899-AABBCCDDEEF}",
                          "{00112233-4455-6677-8899_AABBCCDDEEFF}", "{0011223G-4455-6677-8899-AABBCCDDEEFF}",
                          "{00112233-4455-6677-8899-AABBCCDDEEFF}x"}) {
    try {
      StringToGUID(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ("'" + String(bad) + "' is not a valid GUID value", e.Message());
    }
  }
}

TEST(SystemThreads, ThreadIdsDifferPerThread) {
  // The main thread's id equals the process id. A second thread gets a different, non-zero id.
  EXPECT_EQ(TThreadID(::getpid()), GetCurrentThreadId());
  TThreadID other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(0u, other);
  EXPECT_NE(GetCurrentThreadId(), other);
}

}  // namespace
}  // namespace varnoth
