// The settings store that stands in for the registry: closed until a file is
// placed, values kept through any text, damaged lines skipped, every write a
// whole new file of mode 0600 renamed into place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Registry.h"

namespace varnoth {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary, so CR and NUL bytes reach the comparison unchanged. A missing
// file gives empty text.
String ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates first, so the file holds exactly the given text.
void WriteAll(const fs::path& path, const String& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A private directory with the store placed in it; the store is closed
// again afterwards.
struct Registry : ::testing::Test {
  fs::path dir;
  fs::path file;
  // mkdtemp replaces the X's with a unique suffix and creates the directory. The store is then
  // pointed at a file inside it, which does not exist yet.
  Registry() {
    char pattern[] = "/tmp/varnoth-registry-XXXXXX";
    dir = ::mkdtemp(pattern);
    file = dir / "settings.ini";
    SetRegistryFileName(file.string());
  }
  // Owner rights come back first because one test leaves the directory without write permission,
  // and removal would fail otherwise. The error code keeps cleanup from throwing.
  ~Registry() override {
    SetRegistryFileName("");
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
  }
  // Lists the directory so a test can check that no temporary file was left beside the store.
  std::vector<String> Entries() const {
    std::vector<String> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }
};

// With no file set, opening fails even with create, reads answer false or empty, and a write
// raises.
TEST(RegistryClosed, NoFilePlacedNothingOpensOrWrites) {
  SetRegistryFileName("");
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey("Software\\A", false));
  EXPECT_FALSE(reg.OpenKey("Software\\A", true));
  EXPECT_FALSE(reg.ValueExists("x"));
  EXPECT_EQ(reg.ReadString("x"), "");
  EXPECT_FALSE(reg.DeleteValue("x"));
  try {
    reg.WriteString("x", "1");
    FAIL() << "no error";
  } catch (const ERegistryException& e) {
    // The message names the value being written.
    EXPECT_EQ(e.Message(), "Failed to set data for 'x'");
  }
}

TEST_F(Registry, KeysOpenOnlyWhenPresentOrCreated) {
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey("Software\\A", false));
  // A failed open must not create the file.
  EXPECT_FALSE(fs::exists(file)) << "a failed open writes nothing";
  ASSERT_TRUE(reg.OpenKey("Software\\A", true));
  // Creating a key writes its section line at once.
  EXPECT_EQ(ReadAll(file), "[Software\\A]\n");
  // Paths compare without case and without outer backslashes.
  TRegistry other;
  EXPECT_TRUE(other.OpenKey("\\software\\a\\", false));
  // CurrentPath keeps the spelling that was passed and drops only the outer backslashes.
  EXPECT_EQ(other.CurrentPath(), "software\\a");
  EXPECT_FALSE(other.OpenKey("Software", false)) << "a parent is no key of its own";
  // A path that is empty once its backslashes are trimmed is refused, and so is one holding a
  // newline.
  EXPECT_FALSE(other.OpenKey("\\\\", true));
  EXPECT_FALSE(other.OpenKey("Bad\nKey", true));
}

TEST_F(Registry, ValuesRoundTripWhateverTheyHold) {
  const String values[] = {"",          "plain",        "  blanks kept  ", "a=b=c",       "back\\slash\\n",
                           "two\r\nlines", String("nul\0x", 5), "Użytkownik 😀", "[not a section]", ";not a comment"};
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("K", true));
  for (size_t i = 0; i < std::size(values); ++i) reg.WriteString("v" + std::to_string(i), values[i]);
  TRegistry again;
  ASSERT_TRUE(again.OpenKey("k", false));
  for (size_t i = 0; i < std::size(values); ++i) {
    // Value names ignore case: "v0" was written and "V0" is read.
    EXPECT_TRUE(again.ValueExists("V" + std::to_string(i))) << i;
    EXPECT_EQ(again.ReadString("V" + std::to_string(i)), values[i]) << i;
  }
  // One line per value: the file stays readable as settings.
  const String text = ReadAll(file);
  // One section line plus one line per value gives 11, so embedded CR, LF and NUL must be stored
  // escaped.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + std::ssize(values));

  // Rewriting a value keeps its place and spelling; deleting removes it.
  reg.WriteString("V1", "changed");
  // The value name keeps its first spelling "v1" even though it was rewritten as "V1".
  EXPECT_NE(ReadAll(file).find("v1=changed\n"), String::npos);
  EXPECT_TRUE(reg.DeleteValue("v1"));
  EXPECT_FALSE(again.ValueExists("v1"));
  // A second delete finds nothing and answers false.
  EXPECT_FALSE(reg.DeleteValue("v1"));
}

TEST_F(Registry, NamesTheFileCannotHoldAreRefused) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("K", true));
  // These names would collide with the file's own syntax: '=', line breaks, a leading blank, or a
  // leading '[' or ';'.
  for (const String name : {"", "a=b", "two\nlines", " outer", "[x]", ";x"}) {
    EXPECT_THROW(reg.WriteString(name, "v"), ERegistryException) << name;
    EXPECT_FALSE(reg.ValueExists(name)) << name;
  }
  // A refused write leaves the file as it was, with only the section line.
  EXPECT_EQ(ReadAll(file), "[K]\n");
}

TEST_F(Registry, DamagedLinesAreSkipped) {
  // Values before any section and lines lacking '=' or a name are skipped. Names are trimmed but
  // values are kept verbatim. Lines starting with ';' are ignored. A broken or empty section
  // header leaves the following lines in no key.
  WriteAll(file,
           "\xEF\xBB\xBForphan=before any section\r\n"
           "[Good]\r\n"
           "name=value\r\n"
           "no equals sign\n"
           "=no name\n"
           "  spaced  =  kept  \n"
           "; comment=ignored\n"
           "name=second wins not\n"
           "[unterminated\n"
           "lost=after a damaged section line\n"
           "[]\n"
           "lost=section without name\n"
           "[Other]\n"
           "x=\\q\\\n");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Good", false));
  // Of two lines with the same name, the first is read.
  EXPECT_EQ(reg.ReadString("name"), "value");
  EXPECT_EQ(reg.ReadString("spaced"), "  kept  ");
  EXPECT_FALSE(reg.ValueExists("orphan"));
  EXPECT_FALSE(reg.ValueExists("; comment"));
  EXPECT_FALSE(reg.ValueExists("lost")) << "after a damaged section line, not in Good";
  ASSERT_TRUE(reg.OpenKey("Other", false));
  EXPECT_EQ(reg.ReadString("x"), "\\q\\") << "unknown escapes stay as written";

  // The next write keeps what was readable and drops the rest.
  reg.WriteString("y", "1");
  // The rewrite uses LF only, drops the skipped lines, still keeps the second name line, puts a
  // blank line between sections and doubles each backslash.
  EXPECT_EQ(ReadAll(file),
            "[Good]\nname=value\nspaced=  kept  \nname=second wins not\n\n[Other]\nx=\\\\q\\\\\ny=1\n");
}

TEST_F(Registry, WritesReplaceTheFileWholeWithMode0600) {
  WriteAll(file, "[K]\nold=1\n");
  // The file starts readable by group and others, so the later 0600 check proves the mode is set
  // on write.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("K", false));
  reg.WriteString("new", "2");
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  // A new inode means the file was replaced by a rename rather than rewritten in place.
  EXPECT_NE(before.st_ino, after.st_ino) << "renamed into place, not rewritten in place";
  EXPECT_EQ(Entries(), std::vector<String>{"settings.ini"}) << "no temporary file left";
  EXPECT_EQ(ReadAll(file), "[K]\nold=1\nnew=2\n");

  // A directory that takes no new file: the write fails and the old file stands.
  if (::geteuid() != 0) {
    // Without write permission on the directory, no replacement file can be created there.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(reg.WriteString("more", "3"), ERegistryException);
    // The delete also needs a new file, so it fails and answers false.
    EXPECT_FALSE(reg.DeleteValue("old"));
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(ReadAll(file), "[K]\nold=1\nnew=2\n");
  }
}

TEST_F(Registry, OversizedFileIsNotOurs) {
  // The file is 7 bytes of "[K]\nx=" and a newline plus 5 MiB of 'a', as the size check below
  // counts.
  WriteAll(file, "[K]\nx=" + String(5 << 20, 'a') + "\n");
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey("K", false));
  // Even with create, the oversized file is refused rather than replaced.
  EXPECT_FALSE(reg.OpenKey("K", true));
  EXPECT_EQ(fs::file_size(file), 7u + (5u << 20)) << "left as it was";
}

// Same setup under its own suite name.
struct RegistryThreads : Registry {};

// Four threads each open their own TRegistry and write 25 distinct values, so all 100 must survive
// the concurrent whole-file rewrites.
TEST_F(RegistryThreads, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 4, kValues = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      TRegistry reg;
      // A failed open skips the writes, and the checks below then report the missing values.
      if (!reg.OpenKey("Shared", true)) return;
      for (int i = 0; i < kValues; ++i) reg.WriteString("t" + std::to_string(t) + "_" + std::to_string(i), "v");
    });
  for (auto& th : threads) th.join();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Shared", false));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kValues; ++i)
      EXPECT_TRUE(reg.ValueExists("t" + std::to_string(t) + "_" + std::to_string(i))) << t << " " << i;
}

}  // namespace
}  // namespace varnoth
