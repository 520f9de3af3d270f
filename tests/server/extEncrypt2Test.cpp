#include "server/extEncrypt2.h"

#include <gtest/gtest.h>

#include "platform/CodePages.h"

namespace varnoth {
namespace {

// A test table: Base64Code reversed, so T[p] = Base64Code[66 - p] (1-based).
const String Table = [] {
  String t(Base64Code);
  return String(t.rbegin(), t.rend());
}();

// What a client sends: the Base64 text of the ANSI bytes, each symbol at
// position p of Base64Code replaced by position p of the table rotated to
// start at the key.
String ClientEncipher(const String& plain, Word key) {
  std::size_t k = key > 64 ? 1 : key;
  std::size_t start = k == 0 ? 0 : k - 1;
  AnsiString ansi = StringToAnsi(plain);
  String out;
  for (char c : Base64EncodeLines(std::string_view(ansi.data(), ansi.size()))) {
    auto p = Base64Code.find(c);
    out += p == std::string_view::npos ? c : Table[(start + p) % 65];
  }
  return out;
}

TEST(extEncrypt2, Base64EncoderBreaksLinesAfter76Characters) {
  EXPECT_EQ(Base64EncodeLines(""), "");
  EXPECT_EQ(Base64EncodeLines("Man"), "TWFu");
  EXPECT_EQ(Base64EncodeLines("Ma"), "TWE=");
  EXPECT_EQ(Base64EncodeLines("M"), "TQ==");
  String line57 = Base64EncodeLines(String(57, 'a'));
  EXPECT_EQ(line57.size(), 76u);
  EXPECT_EQ(line57.find('\r'), String::npos);
  String line58 = Base64EncodeLines(String(58, 'a'));
  EXPECT_EQ(line58, line57 + "\r\nYQ==");
  EXPECT_EQ(Base64EncodeLines(String(114, 'a')), line57 + "\r\n" + line57);
}

TEST(extEncrypt2, EncryptBase64BugSubstitutesThroughTheRotatedTable) {
  struct Case {
    const char* text;
    Word key;
    const char* stored;
  } cases[] = {
      {"", 1, ""},
      {"Man", 1, "tq6S"},       // T[20] T[23] T[6] T[47]
      {"Man", 65, "tq6S"},      // above 64 counts as 1
      {"Man", 0, "tq6S"},       // key 0: T[1..64], same images below 64
      {"Man", 64, "tq6S"},      // T[64..63] is empty: T[1..63] again
      {"Man", 2, "sp5R"},       // shifted by one
      {"\xC3\xBB\xC3\xAF\xC2\xBE", 1, ""},      // "++++": no image
      {"\xC3\xBF\xC3\xBF\xC3\xBF", 1, ""},      // "////": no image
      {"\xC3\xBB\xC3\xAF\xC2\xBE", 0, "BBBB"},  // key 0 keeps the 64th symbol
      {"\xC3\xBF\xC3\xBF\xC3\xBF", 0, ""},      // but not the 65th
  };
  for (const auto& c : cases)
    EXPECT_EQ(EncryptBase64BUG(c.text, c.key, Table), c.stored) << c.text << " key " << c.key;
}

TEST(extEncrypt2, EncryptBase64BugWorksOnAnsiBytes) {
  // "é" is one byte in code page 1252; a character the code page lacks
  // becomes "?" as the conversion does.
  EXPECT_EQ(EncryptBase64BUG("\xC3\xA9", 1, Table), "FwMM");  // "6Q=="
  EXPECT_EQ(EncryptBase64BUG("\xD0\xB6", 1, Table), EncryptBase64BUG("?", 1, Table));
}

TEST(extEncrypt2, LongPasswordsDropTheLineBreaks) {
  // 58 bytes: 76 symbols, a line break, 4 symbols. The break is not a symbol
  // and leaves no trace; "YWFh" maps to "oq6f" and "YQ==" to "owMM".
  String stored = EncryptBase64BUG(String(58, 'a'), 1, Table);
  String expected;
  for (int i = 0; i < 19; ++i) expected += "oq6f";
  EXPECT_EQ(stored, expected + "owMM");
}

TEST(extEncrypt2, DecryptBase64UndoesTheClientEncipherment) {
  const String passwords[] = {"", "Man", "s3cr3t!Pass", "Ol\xC3\xA9 \xE2\x82\xAC", String(100, 'x') + "end"};
  for (Word key : {Word(0), Word(1), Word(2), Word(33), Word(64), Word(65), Word(1000)})
    for (const auto& p : passwords) EXPECT_EQ(DecryptBase64(ClientEncipher(p, key), key, Table), p) << key;
  EXPECT_EQ(DecryptBase64("tq6S", 1, Table), "Man");
  EXPECT_EQ(DecryptBase64("tq6S", 0, Table), "Man");
  // Key 64 starts the table at T[64]: D[p] = T[p - 2] from p = 3 on.
  EXPECT_EQ(DecryptBase64(ClientEncipher("Man", 64), 64, Table), "Man");
  EXPECT_NE(ClientEncipher("Man", 64), "tq6S");
}

TEST(extEncrypt2, DecryptBase64ReportsFailuresAsText) {
  struct Case {
    String text;
    const char* error;
  } cases[] = {
      {"tq6*", "EEncipherError Error: The enciphered text holds a character outside the table"},
      {"tq6", "EEncipherError Error: Invalid Base64 text length"},
      {ClientEncipher("Ma", 1).substr(0, 2) + "MM" + ClientEncipher("Man", 1), "EEncipherError Error: Invalid Base64 text"},
      {"MMMM", "EEncipherError Error: Invalid Base64 text"},  // "====" padding only
  };
  for (const auto& c : cases) EXPECT_EQ(DecryptBase64(c.text, 1, Table), c.error) << c.text;
  EXPECT_EQ(DecryptBase64("tq6S", 1, "too short"),
            "EEncipherError Error: The substitution table must hold each of the 65 Base64 symbols once");
}

TEST(extEncrypt2, TheProcessTableIsCheckedAndUsed) {
  String duplicate = Table;
  duplicate[0] = duplicate[1];
  EXPECT_FALSE(IsValidBase64Table(duplicate));
  EXPECT_FALSE(IsValidBase64Table(Table + "A"));
  EXPECT_THROW(SetBase64Decode(duplicate), EEncipherError);
  ASSERT_TRUE(IsValidBase64Table(Table));
  SetBase64Decode(Table);
  EXPECT_EQ(EncryptBase64BUG("Man", 1), "tq6S");
  EXPECT_EQ(DecryptBase64("tq6S", 1), "Man");
}

}  // namespace
}  // namespace varnoth
