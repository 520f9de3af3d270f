/*
 * Tests TMemIniFile reading a file written into a temporary directory named per process, and
 * reading text given directly. The cases cover a few leading bytes before the first line, mixed
 * line endings, comment lines, padded keys and values, duplicate keys and sections, missing files,
 * and number and boolean parsing with defaults.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/StringList.h"

namespace varnoth {
namespace {

class IniFileTest : public ::testing::Test {
 protected:
  // Each test gets a directory named after the process id, and TearDown removes it with everything
  // inside.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("ini-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  String Write(const String& content) {
    String path = (dir / "db.ini").string();
    // Binary mode keeps "\r\n" and a lone "\r" exactly as written.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::filesystem::path dir;
};

TEST_F(IniFileTest, LooksUpSectionsAndKeysCaseInsensitively) {
  TMemIniFile ini(Write(
      "\xEF\xBB\xBF"
      "orphan=before any section\r\n"
      "[DatabaseConnection]\r\n"
      "; Server=commented\r\n"
      "  Server =  db.local  \r\n"
      "Port=3306\n"
      "Password=\n"
      "Server=second wins not\r"
      "flag line\n"
      "[ GlobalDatabase ]\n"
      "Database=global # not a comment\n"
      "[databaseconnection]\n"
      "User=shadowed\n"));
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  // Keys and values are trimmed. A ';' line is a comment, but a '#' inside a value is kept. A line
  // without '=' is no key. A key before any section belongs to none. With duplicate keys the first
  // wins, and a later section whose name differs only in case is not consulted.
  const Case cases[] = {
      {"DatabaseConnection", "Server", "db.local"},
      {"DATABASECONNECTION", "server", "db.local"},
      {"DatabaseConnection", "Port", "3306"},
      {"DatabaseConnection", "Password", ""},
      {"DatabaseConnection", "flag line", "<default>"},
      {"DatabaseConnection", "User", "<default>"},  // the first section of that name wins
      {"GlobalDatabase", "database", "global # not a comment"},
      {"DatabaseConnection", "orphan", "<default>"},
      {"Missing", "Server", "<default>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.value, ini.ReadString(c.section, c.key, "<default>")) << c.section << "/" << c.key;

  EXPECT_TRUE(ini.SectionExists("globaldatabase"));
  EXPECT_TRUE(ini.ValueExists("DatabaseConnection", "PASSWORD"));
  EXPECT_FALSE(ini.ValueExists("DatabaseConnection", "flag line"));
  TStringList names;
  ini.ReadSections(names);
  // ReadSections lists every header as written, duplicates included; ReadSection lists key names
  // in file order, keeps the duplicate Server and leaves out the line without '='.
  EXPECT_EQ("DatabaseConnection\r\nGlobalDatabase\r\ndatabaseconnection\r\n", names.Text());
  ini.ReadSection("DatabaseConnection", names);
  EXPECT_EQ("Server\r\nPort\r\nPassword\r\nServer\r\n", names.Text());
}

TEST_F(IniFileTest, IntegersAndBooleans) {
  TMemIniFile ini(Write("[S]\nPort=3306\nHex=0x1F\nDollar=$10\nNeg=-5\nWord=abc\nEmpty=\nOn=1\nOff=0\nText=true\n"));
  struct Case {
    const char* key;
    Integer value;
  };
  // A 0x or $ prefix reads as hexadecimal (0x1F gives 31, $10 gives 16); a non-numeric, empty or
  // missing value gives the default 7.
  const Case ints[] = {{"Port", 3306}, {"Hex", 31}, {"Dollar", 16}, {"Neg", -5},
                       {"Word", 7},    {"Empty", 7}, {"Missing", 7}};
  for (const Case& c : ints) EXPECT_EQ(c.value, ini.ReadInteger("S", c.key, 7)) << c.key;
  EXPECT_TRUE(ini.ReadBool("S", "On", false));
  EXPECT_FALSE(ini.ReadBool("S", "Off", true));
  EXPECT_TRUE(ini.ReadBool("S", "Text", true));   // not a number: the default
  EXPECT_FALSE(ini.ReadBool("S", "Text", false));
}

TEST_F(IniFileTest, MissingFileReadsAsEmpty) {
  TMemIniFile ini((dir / "absent.ini").string());
  EXPECT_FALSE(ini.SectionExists("DatabaseConnection"));
  EXPECT_EQ("localhost", ini.ReadString("DatabaseConnection", "Server", "localhost"));
  EXPECT_EQ(3306, ini.ReadInteger("DatabaseConnection", "Port", 3306));
  TStringList sections;
  ini.ReadSections(sections);
  EXPECT_EQ(0, sections.Count());
}

TEST_F(IniFileTest, TextWithoutAFile) {
  // An empty file name leaves nothing to load, so the contents come only from SetText.
  TMemIniFile ini("");
  ini.SetText("[a]\nk=v\n[\n]\n[]\nk2=v2");
  EXPECT_EQ("v", ini.ReadString("A", "K", ""));
  // "[]" opens a section with an empty name, which holds k2.
  EXPECT_TRUE(ini.SectionExists(""));
  EXPECT_EQ("v2", ini.ReadString("", "k2", ""));
}

}  // namespace
}  // namespace varnoth
