/*
 * Tests the code page layer: the settable system ANSI code page, which code pages are recognised,
 * conversions between byte strings and UTF-16 in both directions, and the Win32-style buffer calls
 * beneath them. Tests that change the system code page hold an AnsiCodePageGuard, so later tests
 * start from the same code page. Characters a code page cannot hold are expected to come out as
 * '?' with the used-default flag set. Invalid UTF-8 or UTF-16 is expected to come out as U+FFFD.
 * The last test converts from four threads at once and counts wrong answers per thread.
 */
#include "platform/CodePages.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace varnoth {
namespace {

// Restores the system ANSI code page a test changes.
class AnsiCodePageGuard {
 public:
  // Captures the code page at construction, and the destructor puts it back even when an ASSERT
  // ends the test early, so one test's setting never reaches the next.
  AnsiCodePageGuard() : FSaved(GetACP()) {}
  ~AnsiCodePageGuard() { SetSystemAnsiCodePage(FSaved); }

 private:
  int FSaved;
};

// Builds a byte string from integer values so zero bytes are kept; constructing from a C string
// would stop at the first zero. For example {0x41, 0, 0xE4, 0} gives a four-byte string.
std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += char(b);
  return s;
}

TEST(CodePages, SystemAnsiCodePageSetting) {
  AnsiCodePageGuard guard;
  // The suite expects 1252 as the starting system code page; this fails if an earlier test left
  // another one behind.
  EXPECT_EQ(GetACP(), 1252);
  SetSystemAnsiCodePage(65001);
  EXPECT_EQ(GetACP(), 65001);
  // Three kinds of value are refused with EEncodingError: a number that is no code page, the
  // CP_ACP alias itself, and CP_UTF16LE.
  EXPECT_THROW(SetSystemAnsiCodePage(424242), EEncodingError);
  EXPECT_THROW(SetSystemAnsiCodePage(CP_ACP), EEncodingError);
  EXPECT_THROW(SetSystemAnsiCodePage(CP_UTF16LE), EEncodingError);
  EXPECT_EQ(GetACP(), 65001);  // unchanged by a refused setting
}

TEST(CodePages, KnownAndUnknownCodePages) {
  for (int cp : {1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 874, 932, 936, 949, 950, 437, 850, 866,
                 28591, 28592, 28605, 20127, 20866, 21866, 1200, 1201, 65001, 54936, 51932}) {
    EXPECT_TRUE(IsValidCodePage(cp)) << cp;
  }
  // An invalid code page fails three ways: IsValidCodePage is false, the buffer call returns 0,
  // and the string wrapper throws instead of returning an empty string.
  for (int cp : {-1, 1, 2, 99999, 1000000}) {
    EXPECT_FALSE(IsValidCodePage(cp)) << cp;
    EXPECT_EQ(MultiByteToWideChar(cp, "a", 1, nullptr, 0), 0) << cp;
    EXPECT_THROW(MultiByteToWide(cp, "a"), EEncodingError) << cp;
  }
}

TEST(CodePages, Windows1252RoundTripsEveryByte) {
  std::string all;
  // Every byte from 0 to 255 in order, so wide[i] is what byte i decodes to, and the size check
  // proves one UTF-16 unit per byte.
  for (int b = 0; b < 256; ++b) all += char(b);
  const WideString wide = MultiByteToWide(1252, all);
  ASSERT_EQ(wide.size(), 256u);
  // The 0x80-0x9F block is where 1252 differs from Latin-1.
  EXPECT_EQ(wide[0x80], u'\u20AC');  // EURO SIGN
  EXPECT_EQ(wide[0x8A], u'\u0160');
  EXPECT_EQ(wide[0x9F], u'\u0178');
  EXPECT_EQ(wide[0x81], u'\u0081');  // the five holes pass through as C1 controls
  EXPECT_EQ(wide[0xE4], u'\u00E4');
  // Starts true so the check below proves the call cleared it rather than leaving it untouched.
  bool usedDefault = true;
  EXPECT_EQ(WideToMultiByte(1252, wide, &usedDefault), all);
  EXPECT_FALSE(usedDefault);
  // Latin-1 (28591) keeps 0x80 as a control instead.
  EXPECT_EQ(MultiByteToWide(28591, "\x80"), u"\u0080");
}

TEST(CodePages, UnmappableCharactersBecomeQuestionMarks) {
  struct Case {
    int codePage;
    std::u16string text;
    std::string bytes;
  };
  // Each case pairs text holding characters the code page cannot represent, including a lone
  // surrogate, with the exact bytes expected, where each such character becomes one '?'.
  const Case cases[] = {
      {1252, u"a\u4E2Db", "a?b"},
      {1252, u"\uFF07", "?"},   // no best-fit: a fullwidth quote is not a quote
      {1252, u"\u0100", "?"},   // nor is A-macron an A
      {1252, std::u16string(u"x\xD800y"), "x?y"},  // lone surrogate
      {1251, u"\u0416\u00E9", "\xC6?"},
      {932, u"\u65E5\u672C\u20AC", "\x93\xFA\x96\x7B?"},
      {20127, u"caf\u00E9", "caf?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    // Reset to false for each case, so a true value afterwards shows that this call set it.
    bool usedDefault = false;
    EXPECT_EQ(WideToMultiByte(c.codePage, c.text, &usedDefault), c.bytes);
    EXPECT_TRUE(usedDefault);
  }
}

TEST(CodePages, MultiByteCodePagesRoundTrip) {
  struct Case {
    int codePage;
    std::u16string text;
  };
  // Each text must survive bytes and back unchanged; the 54936, 1200, 1201 and 65001 cases add a
  // character outside the BMP, stored as a surrogate pair.
  const Case cases[] = {
      {932, u"\u65E5\u672C\u8A9E abc \uFF71"},  // kanji, ASCII, half-width katakana
      {936, u"\u4E2D\u6587"},
      {949, u"\uD55C\uAD6D\uC5B4"},
      {950, u"\u7E41\u9AD4"},
      {54936, u"\U0001F600\u4E2D"},
      {1200, u"\u00E4\U0001F600"},
      {1201, u"\u00E4\U0001F600"},
      {65001, u"\u00E4\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    const std::string bytes = WideToMultiByte(c.codePage, c.text);
    EXPECT_EQ(MultiByteToWide(c.codePage, bytes), c.text);
  }
  // 1200 writes each UTF-16 unit low byte first and 1201 high byte first: 'A' is 0x0041, so 1200
  // gives 41 00 and 1201 gives 00 41.
  EXPECT_EQ(WideToMultiByte(1200, u"A\u00E4"), Bytes({0x41, 0, 0xE4, 0}));
  EXPECT_EQ(WideToMultiByte(1201, u"A\u00E4"), Bytes({0, 0x41, 0, 0xE4}));
  // Bytes 41 00 form 'A'; the leftover 0x42 cannot make a whole unit and becomes one U+FFFD.
  EXPECT_EQ(MultiByteToWide(1200, Bytes({0x41, 0, 0x42})), u"A\uFFFD");  // odd trailing byte
}

TEST(CodePages, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::u16string text;
  };
  // The expected counts fix how many U+FFFD each fault yields: one for a truncated sequence, two
  // for the overlong form, and one per byte for the encoded surrogate and for the sequence above
  // U+10FFFF.
  const Case cases[] = {
      {"\xff", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},                // truncated sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},        // overlong '/'
      {"\xED\xA0\x80x", u"\uFFFD\uFFFD\uFFFDx"},  // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82\xAC\x80", u"\u20AC\uFFFD"},  // stray continuation byte
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(UTF8ToWide(c.bytes), c.text);
    EXPECT_EQ(MultiByteToWide(CP_UTF8, c.bytes), c.text);
    // UTF16Length must match the decoded size, so it counts one unit per replacement and two for
    // the four-byte emoji.
    EXPECT_EQ(UTF16Length(c.bytes), c.text.size());
  }
  // Going the other way, an unpaired surrogate, low or high, becomes the three-byte UTF-8 form of
  // U+FFFD.
  EXPECT_EQ(WideToUTF8(std::u16string(u"a\xDC00")), "a\xEF\xBF\xBD");
  EXPECT_EQ(WideToUTF8(std::u16string(u"\xD83D")), "\xEF\xBF\xBD");
  EXPECT_EQ(WideToUTF8(u"\u00E4\U0001F600"), "\xC3\xA4\xF0\x9F\x98\x80");
  bool usedDefault = false;
  // Through WideToMultiByte with CP_UTF8, the same replacement also sets usedDefault.
  EXPECT_EQ(WideToMultiByte(CP_UTF8, std::u16string(u"\xD800"), &usedDefault), "\xEF\xBF\xBD");
  EXPECT_TRUE(usedDefault);
}

TEST(CodePages, PlatformCallConventions) {
  WideChar buf[8] = {};
  // Capacity 0 asks for the size; -1 converts the terminator too.
  EXPECT_EQ(MultiByteToWideChar(1252, "\x80x", -1, nullptr, 0), 3);
  // With -1 the count includes the terminator, so buf ends in a zero unit and the u16string below
  // reads just the two characters.
  EXPECT_EQ(MultiByteToWideChar(1252, "\x80x", -1, buf, 8), 3);
  EXPECT_EQ(std::u16string(buf), u"\u20ACx");
  // Two UTF-8 bytes give one unit; the return value counts units written, not bytes read.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, "\xC3\xA4", 2, buf, 8), 1);
  EXPECT_EQ(buf[0], u'\u00E4');
  // A buffer that is too small fails; bad arguments fail.
  EXPECT_EQ(MultiByteToWideChar(1252, "abcd", 4, buf, 2), 0);
  EXPECT_EQ(MultiByteToWideChar(1252, "abcd", 0, buf, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(1252, nullptr, 3, buf, 8), 0);
  // A null buffer is accepted only together with capacity 0, which is the size query.
  EXPECT_EQ(MultiByteToWideChar(1252, "a", 1, nullptr, 4), 0);

  char out[8] = {};
  bool usedDefault = true;
  // Size query with -1: the euro sign, '?' for the CJK character, and the terminator make 3 bytes.
  EXPECT_EQ(WideCharToMultiByte(1252, u"\u20AC\u4E2D", -1, nullptr, 0), 3);
  EXPECT_EQ(WideCharToMultiByte(1252, u"\u20AC\u4E2D", 2, out, 8, &usedDefault), 2);
  EXPECT_EQ(std::string(out, 2), "\x80?");
  EXPECT_TRUE(usedDefault);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, u"\u20AC", 1, out, 2), 0);  // needs 3 bytes
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, u"\u20AC", 1, out, 3), 3);
  EXPECT_EQ(WideCharToMultiByte(932, u"\u65E5", 1, nullptr, 0), 2);
  EXPECT_EQ(WideCharToMultiByte(1252, u"abcd", 4, out, 2), 0);  // the ASCII copy path too
  EXPECT_EQ(WideCharToMultiByte(1252, u"abcd", 4, out, 4), 4);
  // EBCDIC: single-byte, but ASCII does not map to itself.
  EXPECT_EQ(WideToMultiByte(37, u"A1"), "\xC1\xF1");
  EXPECT_EQ(MultiByteToWide(37, "\xC1\xF1"), u"A1");
}

TEST(CodePages, LeadBytesOfMultiByteCodePages) {
  struct Case {
    int codePage;
    int byte;
    bool lead;
  };
  // For 932, 0x81, 0x9F, 0xE0 and 0xFC must be lead bytes and 0xA1 and 0xFD must not. Single-byte
  // 1252, UTF-8 65001 and an unknown code page report no lead bytes, even for 0xC3 under UTF-8.
  const Case cases[] = {
      {932, 0x81, true},  {932, 0x9F, true},  {932, 0xA1, false},  // half-width katakana is one byte
      {932, 0xE0, true},  {932, 0xFC, true},  {932, 0x41, false}, {932, 0xFD, false},
      {936, 0x81, true},  {936, 0xFE, true},  {936, 0x80, false}, {949, 0xB0, true},
      {950, 0xA4, true},  {950, 0x7F, false}, {1252, 0x81, false}, {65001, 0xC3, false},
      {424242, 0x81, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.codePage << " " << std::hex << c.byte);
    EXPECT_EQ(IsLeadByte(c.codePage, Byte(c.byte)), c.lead);
  }
  EXPECT_EQ(MaxCharSize(1252), 1);
  EXPECT_EQ(MaxCharSize(932), 2);
  // An unknown code page gives 0 rather than throwing.
  EXPECT_EQ(MaxCharSize(424242), 0);
}

TEST(CodePages, AnsiStringsFollowTheSystemCodePage) {
  AnsiCodePageGuard guard;
  // String holds UTF-8 and AnsiString holds bytes in the system code page, so the same euro sign
  // is three bytes on one side and one on the other.
  EXPECT_EQ(StringToAnsi("\xE2\x82\xAC \xC3\xA4"), AnsiString("\x80 \xE4"));
  EXPECT_EQ(AnsiToString(AnsiString("\x80 \xE4")), "\xE2\x82\xAC \xC3\xA4");
  EXPECT_EQ(AnsiToWide(AnsiString("\x80")), u"\u20AC");
  EXPECT_EQ(WideToAnsi(u"\u20AC\u4E2D"), AnsiString("\x80?"));
  // CP_ACP stands for whatever the system code page is when the call is made.
  EXPECT_EQ(MultiByteToWide(CP_ACP, "\x80"), u"\u20AC");
  EXPECT_FALSE(SysLocaleFarEast());

  // The same calls follow the switch at once: under 1251 the euro sign maps to a different byte
  // than under 1252.
  SetSystemAnsiCodePage(1251);
  EXPECT_EQ(AnsiToString(AnsiString("\xC6")), "\xD0\x96");
  EXPECT_EQ(StringToAnsi("\xE2\x82\xAC"), AnsiString("\x88"));

  SetSystemAnsiCodePage(932);
  EXPECT_TRUE(SysLocaleFarEast());
  // IsLeadByte with CP_ACP also follows the current system code page.
  EXPECT_TRUE(IsLeadByte(CP_ACP, 0x93));
  EXPECT_EQ(StringToAnsi("\xE6\x97\xA5"), AnsiString("\x93\xFA"));

  // With UTF-8 as the system code page, StringToAnsi copies bytes unchanged, and SysLocaleFarEast
  // is true here as it is for 932.
  SetSystemAnsiCodePage(CP_UTF8);
  EXPECT_TRUE(SysLocaleFarEast());
  EXPECT_EQ(StringToAnsi("\xC3\xA4"), AnsiString("\xC3\xA4"));
  EXPECT_EQ(AnsiToWide(AnsiString("\xC3\xA4")), u"\u00E4");
  EXPECT_EQ(WideToAnsi(u"\u4E2D"), AnsiString("\xE4\xB8\xAD"));
}

// ASCII text takes a shortcut; it must give what the full conversion gives
// under every code page, those whose ASCII range is not ASCII included.
TEST(CodePages, AsciiTextConvertsAsTheFullPathDoes) {
  AnsiCodePageGuard guard;
  std::string every;
  for (int b = 1; b < 0x80; ++b) every += char(b);
  // The texts cover the empty string, plain ASCII, control characters and every byte from 1 to
  // 0x7F. The last two hold a high byte, so they cannot stay on the ASCII shortcut. The list
  // includes 37, which maps ASCII letters to other bytes.
  const std::string texts[] = {"", "name0000042", "Tab\tand\r\nlines", every, "caf\xE9", "A\x80Z"};
  for (int cp : {1252, 1251, 437, 37, 20127, 932, 50220}) {
    SCOPED_TRACE(cp);
    SetSystemAnsiCodePage(cp);
    for (const std::string& t : texts) {
      // The expected results come from the general conversion calls, not the AnsiString wrappers,
      // so a shortcut that gives different output is caught.
      const std::string full = WideToUTF8(MultiByteToWide(cp, t));
      EXPECT_EQ(AnsiToString(AnsiString(t.data(), t.size())), full);
      const std::string back = WideToMultiByte(cp, UTF8ToWide(t));
      EXPECT_EQ(StringToAnsi(t), AnsiString(back.data(), back.size()));
    }
  }
}

TEST(CodePagesThreads, ThreadsConvertIndependently) {
  // Each thread owns its converters; interleaved code pages and a cache that
  // evicts must still give right answers everywhere.
  std::vector<std::thread> threads;
  // One counter per thread, written only by that thread; the joins below finish all writes before
  // the check.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      // Twenty code pages per round, then 1252 and 932 again, so each thread keeps moving among
      // many converters.
      const int pages[] = {1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 874, 932, 936, 949, 950,
                           437, 850, 866, 28592, 28595, 20866};
      for (int round = 0; round < 20; ++round) {
        for (int cp : pages) {
          if (MultiByteToWide(cp, "abc") != u"abc") ++failures[size_t(t)];
        }
        if (MultiByteToWide(1252, "\x80") != u"\u20AC") ++failures[size_t(t)];
        if (WideToMultiByte(932, u"\u65E5") != "\x93\xFA") ++failures[size_t(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace varnoth
