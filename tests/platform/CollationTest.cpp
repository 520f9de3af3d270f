/*
 * Tests locale-aware comparison through CompareStringW, CompareStringA and CompareStringUTF8,
 * which are expected to return -1, 0 or 1, and the plain ordinal comparisons. CompareStringA
 * decodes its bytes through the system ANSI code page, so those tests switch that code page and
 * set it back. The collation locale is expected to be shared by all threads: a change made on one
 * thread is seen by another. CollationLocaleGuard puts the locale back when a test ends.
 */
#include "platform/Collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/CodePages.h"

namespace varnoth {
namespace {

class CollationLocaleGuard {
 public:
  // Saves the locale name and restores it on destruction, so a failing check cannot leave "sv" or
  // another locale for later tests.
  CollationLocaleGuard() : FSaved(GetCollationLocale()) {}
  ~CollationLocaleGuard() { SetCollationLocale(FSaved); }

 private:
  String FSaved;
};

// Passes explicit lengths taken from the views, so the whole view is compared and no terminator is
// needed.
int CompareW(std::u16string_view a, std::u16string_view b, unsigned flags) {
  return CompareStringW(a.data(), int(a.size()), b.data(), int(b.size()), flags);
}

TEST(Collation, OrderOfTheStringSort) {
  struct Case {
    std::u16string a;
    std::u16string b;
    int caseSensitive;
    int ignoreCase;
  };
  // caseSensitive and ignoreCase are the expected results for a against b without and with
  // NORM_IGNORECASE. The reversed call must give the negated value.
  const Case cases[] = {
      {u"a", u"B", -1, -1},            // alphabetic, unlike code-unit order
      {u"a", u"A", -1, 0},             // lower case first; equal ignoring case
      {u"ABC", u"abc", 1, 0},
      {u"\u00E4", u"b", -1, -1},       // a-umlaut between a and b
      {u"\u00E4", u"a", 1, 1},         // accents count even ignoring case
      {u"\u00C4", u"\u00E4", 1, 0},
      {u"1", u"a", -1, -1},            // digits before letters
      {u"-b", u"a", -1, -1},           // string sort: symbols are significant and first
      {u"co-op", u"coop", -1, -1},
      {u"it's", u"its", -1, -1},
      {u"abc", u"abc", 0, 0},
      {u"ab", u"abc", -1, -1},
      {u"", u"a", -1, -1},
      {u"", u"", 0, 0},
      {u"e\u0301", u"\u00E9", 0, 0},   // canonically equivalent
      {u"Zeta", u"alpha", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
    EXPECT_EQ(CompareW(c.a, c.b, SORT_STRINGSORT), c.caseSensitive);
    EXPECT_EQ(CompareW(c.b, c.a, SORT_STRINGSORT), -c.caseSensitive);
    EXPECT_EQ(CompareW(c.a, c.b, SORT_STRINGSORT | NORM_IGNORECASE), c.ignoreCase);
    // The UTF-8 entry point must order exactly as the UTF-16 one does after conversion.
    EXPECT_EQ(CompareStringUTF8(WideToUTF8(c.a), WideToUTF8(c.b), SORT_STRINGSORT), c.caseSensitive);
    EXPECT_EQ(CompareStringUTF8(WideToUTF8(c.a), WideToUTF8(c.b), SORT_STRINGSORT | NORM_IGNORECASE), c.ignoreCase);
  }
}

TEST(Collation, LengthsAndTerminators) {
  // Counts of 2 compare only "ab" with "ab"; with -1 the call reads to the terminator, so the
  // third letter decides.
  EXPECT_EQ(CompareStringW(u"abc", 2, u"abd", 2, 0), 0);  // only the counted units
  EXPECT_EQ(CompareStringW(u"abc", -1, u"abd", -1, 0), -1);
  EXPECT_EQ(CompareStringW(u"abc", -1, u"abc", 3, 0), 0);
  // A null pointer counts as empty, with length 0 here and also with -1 in the ANSI call below,
  // where it sorts before "a".
  EXPECT_EQ(CompareStringW(nullptr, 0, u"", 0, 0), 0);
  EXPECT_EQ(CompareStringA("abc", 2, "abd", 2, 0), 0);
  EXPECT_EQ(CompareStringA("abc", -1, "abd", -1, 0), -1);
  EXPECT_EQ(CompareStringA(nullptr, -1, "a", -1, 0), -1);
}

TEST(Collation, AnsiTextDecodesThroughTheSystemCodePage) {
  // Saved by hand and set back at the end, since the test moves through UTF-8 and 1251.
  const int saved = GetACP();
  // 1252: 0xE4 is a-umlaut, 0xC4 its capital, 0x80 the euro sign.
  EXPECT_EQ(CompareStringA("\xE4", -1, "b", -1, SORT_STRINGSORT), -1);
  // Without NORM_IGNORECASE the lower-case form sorts first, as with "a" against "A" above.
  EXPECT_EQ(CompareStringA("\xE4", -1, "\xC4", -1, SORT_STRINGSORT), -1);
  EXPECT_EQ(CompareStringA("\xE4", -1, "\xC4", -1, SORT_STRINGSORT | NORM_IGNORECASE), 0);
  SetSystemAnsiCodePage(CP_UTF8);
  EXPECT_EQ(CompareStringA("\xC3\xA4", -1, "b", -1, SORT_STRINGSORT), -1);
  EXPECT_EQ(CompareStringA("\xC3\xA4", -1, "\xC3\x84", -1, NORM_IGNORECASE), 0);
  SetSystemAnsiCodePage(1251);
  EXPECT_EQ(CompareStringA("\xC6", -1, "\xE6", -1, NORM_IGNORECASE), 0);  // Cyrillic Zhe
  SetSystemAnsiCodePage(saved);
}

TEST(Collation, SortsLikeADictionary) {
  // Mixed input: numbers as text, a leading underscore, both letter cases and umlauts.
  std::vector<std::u16string> words = {u"zebra", u"\u00C4rger", u"apfel", u"Apfel", u"10", u"2", u"_x", u"Zoo", u"\u00E4rger"};
  std::sort(words.begin(), words.end(), [](const std::u16string& a, const std::u16string& b) {
    return CompareW(a, b, SORT_STRINGSORT) < 0;
  });
  // The symbol comes first. "10" sorts before "2" because digits compare one character at a time.
  // Lower case comes before upper case for the same word, and the umlaut words fall between the a
  // and z words.
  const std::vector<std::u16string> expected = {u"_x",    u"10",           u"2",    u"apfel", u"Apfel",
                                                u"\u00E4rger", u"\u00C4rger", u"zebra", u"Zoo"};
  EXPECT_EQ(words, expected);
}

TEST(CollationThreads, LocaleCanBeChanged) {
  CollationLocaleGuard guard;
  EXPECT_EQ(GetCollationLocale(), "root");
  EXPECT_EQ(CompareW(u"\u00E4", u"z", 0), -1);
  SetCollationLocale("sv");  // Swedish sorts a-umlaut after z
  EXPECT_EQ(CompareW(u"\u00E4", u"z", 0), 1);
  int otherThread = 0;
  // A new thread sees the Swedish order as well, so the locale setting is not per thread.
  std::thread([&] { otherThread = CompareW(u"\u00E4", u"z", 0); }).join();
  EXPECT_EQ(otherThread, 1);
  // An empty name resets the locale to "root".
  SetCollationLocale("");
  EXPECT_EQ(GetCollationLocale(), "root");
  EXPECT_EQ(CompareW(u"\u00E4", u"z", 0), -1);
  SetCollationLocale("no-such-locale-xx");  // falls back, never fails
  EXPECT_EQ(CompareW(u"a", u"b", 0), -1);
}

TEST(Collation, OrdinalComparisons) {
  EXPECT_EQ(CompareOrdinalW(u"B", u"a"), -1);
  // U+1F600 is stored as a surrogate pair whose first unit, 0xD83D, is below 0xFFFF, so code-unit
  // order puts it first.
  EXPECT_EQ(CompareOrdinalW(u"\uFFFF", u"\U0001F600"), 1);  // code units, not code points
  EXPECT_EQ(CompareOrdinalW(u"ab", u"ab"), 0);
  EXPECT_EQ(CompareOrdinal("B", "a"), -1);
  // Bytes compare unsigned, so 0xC3 sorts above 'z' (0x7A).
  EXPECT_EQ(CompareOrdinal("\xC3\xA4", "z"), 1);
  EXPECT_EQ(CompareOrdinal("abc", "ab"), 1);
}

}  // namespace
}  // namespace varnoth
