/*
 * Unit tests for the platform string list. Each test builds a TStringList and drives it through
 * one feature: line splitting and joining, comma and delimited text, sorting under a duplicates
 * policy, Find, case sensitivity, names and values, change events, attached objects, custom sort
 * and stream loading. It then compares the lines with an expected vector. Most tests are
 * table-driven, so a new case is one more row. Items and Fill convert between a TStrings and a
 * plain vector, so one EXPECT_EQ checks a whole list and prints it on failure.
 */
#include "platform/StringList.h"

#include <gtest/gtest.h>

#include "platform/Streams.h"

namespace varnoth {
namespace {

using Lines = std::vector<String>;

// Reads by index through Count and operator[], so it works on any TStrings. An empty list gives an
// empty vector.
Lines Items(const TStrings& list) {
  Lines out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
  return out;
}

// Clears first, so the list ends up holding exactly these lines rather than having them appended.
// On a sorted list Add would reorder them.
void Fill(TStrings& list, const Lines& lines) {
  list.Clear();
  for (const String& s : lines) list.Add(s);
}

// Rows give the input, the expected lines and Text's output. CR LF, lone LF and lone CR each end
// one line, and a break at the very end adds no empty line. Text ends every line, including the
// last, with CR LF. For example, "\n\r" is two breaks giving two empty lines, and "x\r\r\ny" is CR
// then CR LF, giving "x", "", "y".
TEST(StringList, TextSplitsOnEveryLineBreakAndJoinsWithCrLf) {
  struct Case {
    String text;
    Lines lines;
    String joined;
  };
  const Case cases[] = {
      {"", {}, ""},
      {"a", {"a"}, "a\r\n"},
      {"a\r\nb\r\n", {"a", "b"}, "a\r\nb\r\n"},
      {"a\nb\rc\r\n\r\nd", {"a", "b", "c", "", "d"}, "a\r\nb\r\nc\r\n\r\nd\r\n"},
      {"a\r\n\r\n", {"a", ""}, "a\r\n\r\n"},
      {"\r\n", {""}, "\r\n"},
      {"\n\r", {"", ""}, "\r\n\r\n"},
      {"x\r\r\ny", {"x", "", "y"}, "x\r\n\r\ny\r\n"},
  };
  for (const Case& c : cases) {
    TStringList list;
    list.SetText(c.text);
    EXPECT_EQ(c.lines, Items(list)) << c.text;
    EXPECT_EQ(c.joined, list.Text()) << c.text;
  }
}

// Items are wrapped in double quotes only when they hold a blank, comma, quote or tab, and
// embedded quotes are doubled. A list of one empty item becomes a pair of quotes, which reads back
// as {""} where "" reads back as no items. Empty items next to others stay bare between commas.
TEST(StringList, CommaTextQuotesOnlyWhatNeedsIt) {
  struct Case {
    Lines lines;
    String text;
  };
  const Case cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"a", "b"}, "a,b"},
      {{"a b", "c"}, "\"a b\",c"},
      {{"a,b"}, "\"a,b\""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"a", ""}, "a,"},
      {{"", "a"}, ",a"},
      {{"tab\tx"}, "\"tab\tx\""},
      {{"\xC3\xBC" "ber"}, "\xC3\xBC" "ber"},
  };
  for (const Case& c : cases) {
    TStringList list;
    Fill(list, c.lines);
    EXPECT_EQ(c.text, list.CommaText());
    // What it writes, it reads back.
    TStringList back;
    back.SetCommaText(c.text);
    EXPECT_EQ(c.lines, Items(back)) << c.text;
  }
}

// Without StrictDelimiter, blanks and control characters also end items and are skipped around
// them. An unterminated quote takes the rest of the text, and a doubled quote inside quotes yields
// one quote.
TEST(StringList, SetCommaTextFollowsThePlatformSplittingRules) {
  struct Case {
    String text;
    Lines lines;
  };
  const Case cases[] = {
      {"a b", {"a", "b"}},             // blanks separate too
      {"  a , b  ", {"a", "b"}},       // and are skipped around items
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"\"unterminated", {"unterminated"}},
      {"\"a\"b", {"a", "b"}},          // text after a closing quote starts an item
      {"\"a\"\"\"", {"a\""}},
      {"\x01\x02", {}},                // control characters are blanks
  };
  for (const Case& c : cases) {
    TStringList list;
    list.SetCommaText(c.text);
    EXPECT_EQ(c.lines, Items(list)) << c.text;
  }
  // The length-3 constructor keeps the NUL, which would end a plain literal. The NUL then splits
  // items like the other control characters.
  TStringList embeddedNul;
  embeddedNul.SetCommaText(String("a\0b", 3));
  EXPECT_EQ((Lines{"a", "b"}), Items(embeddedNul));
}

// With StrictDelimiter only ';' splits, so the blanks in " a b " survive, and a quoted item may
// hold the delimiter. Once StrictDelimiter is off, DelimitedText quotes the item with blanks as
// well, since unquoted blanks would split it when read back.
TEST(StringList, DelimitedTextWithStrictDelimiterKeepsBlanks) {
  TStringList list;
  list.Delimiter = ';';
  list.QuoteChar = '\'';
  list.StrictDelimiter = true;
  list.SetDelimitedText(" a b ;c;'d;e'");
  EXPECT_EQ((Lines{" a b ", "c", "d;e"}), Items(list));
  EXPECT_EQ(" a b ;c;'d;e'", list.DelimitedText());
  list.StrictDelimiter = false;
  EXPECT_EQ("' a b ';c;'d;e'", list.DelimitedText());
}

// Rows give the policy, the final count and whether adding a duplicate throws. "FIG" equals "fig"
// under the default case-insensitive compare. dupIgnore returns the existing index 1 and adds
// nothing, dupAccept inserts a second entry, and dupError throws and leaves three lines.
TEST(StringList, SortedListHonoursTheDuplicatesPolicy) {
  struct Case {
    TDuplicates policy;
    int count;
    bool raises;
  };
  const Case cases[] = {{dupIgnore, 3, false}, {dupAccept, 4, false}, {dupError, 3, true}};
  for (const Case& c : cases) {
    TStringList list;
    list.SetSorted(true);
    list.SetDuplicates(c.policy);
    list.Add("pear");
    list.Add("apple");
    list.Add("fig");
    EXPECT_EQ((Lines{"apple", "fig", "pear"}), Items(list));
    if (c.raises) {
      try {
        list.Add("FIG");
        ADD_FAILURE() << "duplicate accepted";
      } catch (const EStringListError& e) {
        EXPECT_EQ("String list does not allow duplicates", e.Message());
      }
    } else {
      int index = list.Add("FIG");  // case-insensitive by default
      // Under dupAccept the returned index is checked against whatever IndexOf reports for "FIG".
      EXPECT_EQ(c.policy == dupIgnore ? 1 : list.IndexOf("FIG"), index);
    }
    EXPECT_EQ(c.count, list.Count());
  }
}

// With "d" at indexes 1 to 3, a hit reports the first of the equal entries (1). A miss returns
// false and sets index to the insertion point, from 0 before every item up to Count (5) after them
// all.
TEST(StringList, FindAnswersTheFirstMatchOrTheInsertionPoint) {
  TStringList list;
  list.SetSorted(true);
  list.SetDuplicates(dupAccept);
  for (const char* s : {"b", "d", "d", "d", "f"}) list.Add(s);
  int index = -1;
  EXPECT_TRUE(list.Find("d", index));
  EXPECT_EQ(1, index);
  EXPECT_FALSE(list.Find("e", index));
  EXPECT_EQ(4, index);
  EXPECT_FALSE(list.Find("a", index));
  EXPECT_EQ(0, index);
  EXPECT_FALSE(list.Find("z", index));
  EXPECT_EQ(5, index);
}

// After SetCaseSensitive(true) only an exact-case string matches. On a sorted case-sensitive list
// "x" and "X" are distinct, so both are kept.
TEST(StringList, CaseSensitivityDecidesMatches) {
  TStringList list;
  list.Add("Alpha");
  EXPECT_EQ(0, list.IndexOf("ALPHA"));
  list.SetCaseSensitive(true);
  EXPECT_EQ(-1, list.IndexOf("ALPHA"));
  EXPECT_EQ(0, list.IndexOf("Alpha"));

  TStringList sorted;
  sorted.SetSorted(true);
  sorted.SetCaseSensitive(true);
  sorted.Add("x");
  sorted.Add("X");
  EXPECT_EQ(2, sorted.Count());
  EXPECT_GE(sorted.IndexOf("X"), 0);
}

// SetSorted(true) sorts the existing lines at once. After that, Insert and Put, which place a
// string at a chosen index, both throw.
TEST(StringList, SortedListRefusesPositionalChanges) {
  TStringList list;
  list.Add("b");
  list.Add("a");
  list.SetSorted(true);
  EXPECT_EQ((Lines{"a", "b"}), Items(list));
  EXPECT_THROW(list.Insert(0, "c"), EStringListError);
  EXPECT_THROW(list.Put(0, "c"), EStringListError);
}

// The lambda returns the caught message, or "no error" if nothing threw. Reads, deletes and object
// writes accept 0 to Count-1, and Insert accepts 0 to Count. The message names the rejected index,
// including negative ones.
TEST(StringList, IndexErrorsNameTheIndex) {
  TStringList list;
  list.Add("only");
  auto message = [](auto action) -> String {
    try {
      action();
    } catch (const EStringListError& e) {
      return e.Message();
    }
    return "no error";
  };
  EXPECT_EQ("List index out of bounds (1)", message([&] { (void)list[1]; }));
  EXPECT_EQ("List index out of bounds (-1)", message([&] { list.Delete(-1); }));
  EXPECT_EQ("List index out of bounds (2)", message([&] { list.Insert(2, "x"); }));
  EXPECT_EQ("List index out of bounds (5)", message([&] { list.PutObject(5, nullptr); }));
  list.Insert(1, "end");  // Count itself is a valid insertion point
  EXPECT_EQ((Lines{"only", "end"}), Items(list));
}

// A line splits at its first separator, so "Expr=a=b" has the value "a=b". A line without a
// separator has an empty name and value, and "=blank" has an empty name. Names are matched
// case-insensitively.
TEST(StringList, NamesAndValues) {
  TStringList list;
  Fill(list, {"Server=localhost", "Port=3306", "noequals", "=blank", "Expr=a=b"});
  EXPECT_EQ("localhost", list.Values("SERVER"));
  EXPECT_EQ("a=b", list.Values("Expr"));
  EXPECT_EQ("", list.Values("missing"));
  EXPECT_EQ("", list.Names(2));
  EXPECT_EQ("", list.ValueFromIndex(2));
  EXPECT_EQ("", list.Names(3));
  EXPECT_EQ("blank", list.ValueFromIndex(3));
  EXPECT_EQ(1, list.IndexOfName("port"));

  // SetValues rewrites an existing line in place, appends a new name at the end, and removes the
  // line when given an empty value.
  list.SetValues("Port", "3307");
  EXPECT_EQ("Port=3307", list[1]);
  list.SetValues("User", "root");
  EXPECT_EQ("User=root", list[list.Count() - 1]);
  list.SetValues("Server", "");
  EXPECT_EQ(-1, list.IndexOfName("Server"));

  // The separator is read at lookup time, so lines added after the change are split at ':'.
  list.NameValueSeparator = ':';
  list.Add("Host:db");
  EXPECT_EQ("db", list.Values("host"));
}

// Each modifying call fires OnChanging and OnChange once, with the list as sender. Nested
// BeginUpdate calls are counted, and events are held until the outermost EndUpdate, which fires a
// single pair for all the changes made in between. SetText counts as one change, and Clear on an
// empty list fires nothing.
TEST(StringList, ChangeEventsFireOncePerUpdate) {
  TStringList list;
  int changing = 0, changed = 0;
  list.OnChanging = [&](TObject* sender) {
    EXPECT_EQ(&list, sender);
    ++changing;
  };
  list.OnChange = [&](TObject*) { ++changed; };
  list.Add("a");
  EXPECT_EQ(1, changing);
  EXPECT_EQ(1, changed);

  list.BeginUpdate();
  list.BeginUpdate();
  list.Add("b");
  list.Delete(0);
  list.EndUpdate();
  EXPECT_EQ(1, changed) << "inner EndUpdate must not fire";
  list.EndUpdate();
  EXPECT_EQ(2, changing);
  EXPECT_EQ(2, changed);

  list.SetText("x\r\ny");
  EXPECT_EQ(3, changed);
  list.Clear();
  list.Clear();  // nothing to clear: no event
  EXPECT_EQ(4, changed);
}

// Its address identifies which object travels with which line.
struct Tag : TObject {
  explicit Tag(int v) : value(v) {}
  int value;
};

// Objects are attached by pointer and move with their strings when sorting reorders them. Assign
// replaces the target's lines, so "old" is gone. AddStrings appends lines together with their
// objects, giving six.
TEST(StringList, ObjectsTravelWithTheirLines) {
  Tag one(1), two(2), three(3);
  TStringList list;
  list.AddObject("c", &three);
  list.AddObject("a", &one);
  list.AddObject("b", &two);
  list.SetSorted(true);
  EXPECT_EQ(&one, list.Objects(0));
  EXPECT_EQ(&three, list.Objects(2));

  TStringList copy;
  copy.Add("old");
  copy.Assign(list);
  EXPECT_EQ((Lines{"a", "b", "c"}), Items(copy));
  EXPECT_EQ(&two, copy.Objects(1));

  copy.AddStrings(list);
  EXPECT_EQ(6, copy.Count());
  EXPECT_EQ(&three, copy.Objects(5));
}

// The comparer gets the list and two indexes and returns a negative, zero or positive int. Here it
// orders the strings by length, read through Ref.
TEST(StringList, CustomSortComparesByIndex) {
  TStringList list;
  Fill(list, {"ccc", "a", "bb", "dddd", "e"});
  list.CustomSort([](TStringList& l, int i, int j) { return int(l.Ref(i).size()) - int(l.Ref(j).size()); });
  EXPECT_EQ((Lines{"a", "e", "bb", "ccc", "dddd"}), Items(list));
}

// Loading drops the three leading bytes and splits on both CR LF and LF. Saving writes Text, so
// each line ends in CR LF and the leading bytes are not written back.
TEST(StringList, StreamsCarryUtf8Text) {
  TStringStream in("\xEF\xBB\xBF" "one\r\ntwo\n");
  TStringList list;
  list.LoadFromStream(in);
  EXPECT_EQ((Lines{"one", "two"}), Items(list));
  TStringStream out;
  list.SaveToStream(out);
  EXPECT_EQ("one\r\ntwo\r\n", out.DataString());
}

}  // namespace
}  // namespace varnoth
