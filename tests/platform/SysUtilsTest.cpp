/*
 * Tests of the string and number helpers: integer and hex output, strict parsing of integers and
 * booleans, ASCII and locale-aware case mapping and comparison, trimming, quoting, replacement,
 * Pos and Copy clipping, and Format. Parsing follows one pattern: the Try functions report
 * validity, the Def functions return the caller's default on failure, and the plain functions
 * throw EConvertError. Format reads the process-wide FormatSettings, so tests that change
 * separators or currency use FormatSettingsGuard to restore them. That keeps later tests
 * independent of test order.
 */
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/FormatSettings.h"

namespace varnoth {
namespace {

// Restores the process format settings a test changes.
class FormatSettingsGuard {
 public:
  // Copies the global settings on construction, and the destructor writes them back however the
  // test scope is left.
  FormatSettingsGuard() : FSaved(FormatSettings) {}
  ~FormatSettingsGuard() { FormatSettings = FSaved; }

 private:
  TFormatSettings FSaved;
};

TEST(SysUtils, IntegerToText) {
  EXPECT_EQ(IntToStr(0), "0");
  // The most negative Int64 has no positive counterpart of the same type, which makes it the edge
  // case for the sign.
  EXPECT_EQ(IntToStr(std::numeric_limits<Int64>::min()), "-9223372036854775808");
  EXPECT_EQ(UIntToStr(std::numeric_limits<UInt64>::max()), "18446744073709551615");
  EXPECT_EQ(IntToHex(0, 0), "0");
  // The second argument pads with zeros up to four digits. Longer values keep all their digits,
  // and ~0 prints as sixteen hex digits.
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  EXPECT_EQ(IntToHex(0xABCDEF, 2), "ABCDEF");  // digits is a minimum
  EXPECT_EQ(IntToHex(~UInt64(0), 1), "FFFFFFFFFFFFFFFF");
}

// An optional sign is followed by decimal digits, leading zeros allowed, or by hex after "$", "0x"
// or "0X". Blanks, decimal points, a second sign and empty digits fail. Decimal values must fit a
// signed 32-bit Integer. Hex is read as a 32-bit pattern, so "$FFFFFFFF" is -1 while nine hex
// digits overflow.
TEST(SysUtils, StrToIntAcceptsTheRuntimeSyntax) {
  struct Case {
    const char* text;
    bool valid;
    Integer value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"+17", true, 17},
      {"-17", true, -17},
      {"007", true, 7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, std::numeric_limits<Integer>::min()},
      {"2147483648", false, 0},  // overflow
      {"-2147483649", false, 0},
      {"99999999999999999999999", false, 0},
      {"$1F", true, 31},
      {"0x1f", true, 31},
      {"0X1F", true, 31},
      {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},  // hex fills all 32 bits
      {"$100000000", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1.0", false, 0},
      {"12a", false, 0},
      {"$G", false, 0},
      {"--1", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at a non-zero value. It is compared only for valid rows, so nothing is assumed about
    // v after a failed parse.
    Integer v = 12345;
    EXPECT_EQ(TryStrToInt(c.text, v), c.valid);
    if (c.valid) {
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(StrToInt(c.text), c.value);
    } else {
      // Invalid rows must give the supplied default instead of throwing.
      EXPECT_EQ(StrToIntDef(c.text, -5), -5);
    }
  }
}

// The message quotes the rejected text, and ClassName reports the exception type's name as a
// string.
TEST(SysUtils, StrToIntErrorNamesTheText) {
  try {
    StrToInt("12x");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'12x' is not a valid integer value");
    EXPECT_STREQ(e.ClassName(), "EConvertError");
  }
  EXPECT_THROW(StrToInt64(""), EConvertError);
}

// The same rules widened to 64 bits. Decimal must fit a signed Int64, while hex may fill all 64
// bits, so sixteen F digits give -1 and seventeen hex digits fail. "4294967296" exceeds Integer
// but fits here.
TEST(SysUtils, StrToInt64Range) {
  struct Case {
    const char* text;
    bool valid;
    Int64 value;
  };
  const Case cases[] = {
      {"9223372036854775807", true, std::numeric_limits<Int64>::max()},
      {"-9223372036854775808", true, std::numeric_limits<Int64>::min()},
      {"9223372036854775808", false, 0},
      {"18446744073709551616", false, 0},
      {"$FFFFFFFFFFFFFFFF", true, -1},
      {"$7FFFFFFFFFFFFFFF", true, std::numeric_limits<Int64>::max()},
      {"$10000000000000000", false, 0},
      {"4294967296", true, 4294967296LL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Int64 v = 0;
    EXPECT_EQ(TryStrToInt64(c.text, v), c.valid);
    // One comparison covers both outcomes: v against the expected value for valid rows, and the
    // Def result against 3 for invalid ones.
    EXPECT_EQ(c.valid ? v : StrToInt64Def(c.text, 3), c.valid ? c.value : 3);
  }
}

// BoolToStr gives "-1" and "0", or "True" and "False" when words are asked for. TryStrToBool
// accepts the words in any case, and any number, where zero is false and any other value, such as
// 2 or 0.5, is true.
TEST(SysUtils, Booleans) {
  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_EQ(BoolToStr(false), "0");
  EXPECT_EQ(BoolToStr(true, true), "True");
  EXPECT_EQ(BoolToStr(false, true), "False");
  struct Case {
    const char* text;
    bool valid;
    bool value;
  };
  const Case cases[] = {{"true", true, true}, {"FALSE", true, false}, {"-1", true, true}, {"0", true, false},
                        {"2", true, true},    {"0.0", true, false},  {"0.5", true, true}, {"yes", false, false},
                        {"", false, false},   {"1x", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as the opposite of the expected result, so a parser that left v untouched would fail
    // the check.
    bool v = !c.value;
    EXPECT_EQ(TryStrToBool(c.text, v), c.valid);
    if (c.valid) {
      EXPECT_EQ(v, c.value);
    }
  }
  EXPECT_THROW(StrToBool("maybe"), EConvertError);
}

// UpperCase and LowerCase change only ASCII letters. The Ansi versions map all letters, so "ß"
// becomes "SS" and the string grows, and a final capital sigma lowers to "ς" while the first
// lowers to "σ". The Wide versions work on UTF-16 strings.
TEST(SysUtils, CaseMapping) {
  EXPECT_EQ(UpperCase("abc xyz_äö"), "ABC XYZ_äö");  // ASCII only
  EXPECT_EQ(LowerCase("ABC ÄÖ"), "abc ÄÖ");
  EXPECT_EQ(AnsiUpperCase("straße äöü"), "STRASSE ÄÖÜ");
  EXPECT_EQ(AnsiLowerCase("ÄÖÜ ΣΑΣ"), "äöü σας");
  EXPECT_EQ(WideUpperCase(u"äbc"), u"ÄBC");
  EXPECT_EQ(WideLowerCase(u"ÄBC"), u"äbc");
  // Ill-formed UTF-8 must not crash; valid parts are still mapped.
  EXPECT_EQ(AnsiUpperCase(std::string("a\xff" "b", 3)).size(), 3u);
}

// CompareStr compares byte values, so "A" sorts before "a" and a prefix sorts before the longer
// string. CompareText and SameText fold only ASCII letters.
TEST(SysUtils, OrdinalAndTextComparison) {
  EXPECT_LT(CompareStr("A", "a"), 0);
  EXPECT_EQ(CompareStr("abc", "abc"), 0);
  EXPECT_GT(CompareStr("abd", "abc"), 0);
  EXPECT_LT(CompareStr("ab", "abc"), 0);
  EXPECT_EQ(CompareText("HeLLo", "hello"), 0);
  EXPECT_LT(CompareText("apple", "Banana"), 0);
  // Letters compare as upper case, so '_' (0x5F) sorts after every letter.
  EXPECT_LT(CompareText("ab", "a_"), 0);
  EXPECT_TRUE(SameText("ID", "id"));
  EXPECT_FALSE(SameText("Ä", "ä"));  // ASCII only
  EXPECT_FALSE(SameText("ab", "abc"));
  EXPECT_TRUE(SameStr("x", "x"));
}

// The Ansi comparisons collate by locale. They fold non-ASCII case, put "äpfel" before "birne"
// although byte order says otherwise, put lower case first between otherwise equal letters, and
// keep accents significant even when case is ignored.
TEST(SysUtils, LocaleComparison) {
  EXPECT_TRUE(AnsiSameText("Äpfel", "äPFEL"));
  EXPECT_FALSE(AnsiSameStr("Äpfel", "äpfel"));
  EXPECT_LT(AnsiCompareText("apple", "Banana"), 0);
  EXPECT_LT(AnsiCompareStr("äpfel", "birne"), 0);  // collation, not byte order
  EXPECT_GT(CompareStr("äpfel", "birne"), 0);
  EXPECT_LT(AnsiCompareStr("a", "A"), 0);          // lower case first
  EXPECT_NE(AnsiCompareText("resume", "résumé"), 0);  // accents still count
}

// Every byte up to and including space is trimmed, including tab, line breaks, other control bytes
// and NUL. Text between is kept as is, and a string made only of such bytes becomes empty.
TEST(SysUtils, TrimRemovesControlsAndBlanks) {
  const std::string controls("\t\r\n\x01 \x1f", 6);
  EXPECT_EQ(Trim(controls + "a b" + controls), "a b");
  EXPECT_EQ(TrimLeft(controls + "a "), "a ");
  EXPECT_EQ(TrimRight(" a" + controls), " a");
  EXPECT_EQ(Trim(controls), "");
  EXPECT_EQ(Trim(""), "");
  // The length-3 constructor keeps the NULs, which a plain literal would stop at.
  EXPECT_EQ(Trim(std::string("\0x\0", 3)), "x");
  EXPECT_EQ(Trim("\xC2\xA0x"), "\xC2\xA0x");  // non-ASCII blanks are text
}

// QuotedStr wraps the text in single quotes and doubles the ones inside. AnsiDequotedStr reads
// from an opening quote to the first undoubled closing quote and drops what follows it, so
// "'abc'def" gives "abc". Text that does not start with the quote comes back unchanged. The table
// pins the unterminated forms: "'" gives "", "'abc" is kept whole, and "'a''" gives "a'".
TEST(SysUtils, Quoting) {
  EXPECT_EQ(QuotedStr("it's"), "'it''s'");
  EXPECT_EQ(QuotedStr(""), "''");
  EXPECT_EQ(AnsiQuotedStr("say \"hi\"", '"'), "\"say \"\"hi\"\"\"");
  struct Case {
    const char* text;
    const char* result;
  };
  const Case cases[] = {
      {"'it''s'", "it's"}, {"'abc'def", "abc"}, {"''", ""},     {"'", ""},
      {"abc", "abc"},      {"'abc", "'abc"},    {"", ""},       {"'a''", "a'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AnsiDequotedStr(c.text, '\''), c.result);
  }
}

// Without rfReplaceAll only the first match is replaced. The scan resumes after each replacement,
// so matches never overlap and inserted text is never searched again. An empty pattern, or one
// longer than the text, changes nothing. rfIgnoreCase folds by Unicode case: "grüße" matches
// "Grüße" but not "GRÜSSE", and "Σ", "σ" and "ς" all match "σ". Ill-formed bytes still match
// themselves.
TEST(SysUtils, StringReplaceFlags) {
  struct Case {
    const char* s;
    const char* from;
    const char* to;
    TReplaceFlags flags;
    const char* result;
  };
  const Case cases[] = {
      {"a-b-c", "-", "+", 0, "a+b-c"},
      {"a-b-c", "-", "+", rfReplaceAll, "a+b+c"},
      {"aAaA", "a", "x", rfReplaceAll, "xAxA"},
      {"aAaA", "a", "x", rfReplaceAll | rfIgnoreCase, "xxxx"},
      {"aAaA", "A", "x", rfIgnoreCase, "xAaA"},
      {"aaa", "aa", "b", rfReplaceAll, "ba"},  // no overlapping matches
      {"abc", "", "x", rfReplaceAll, "abc"},
      {"abc", "abcd", "x", rfReplaceAll, "abc"},
      {"abab", "ab", "", rfReplaceAll, ""},
      {"xx", "x", "xx", rfReplaceAll, "xxxx"},  // replacement not rescanned
      {"Grüße GRÜSSE", "grüße", "hi", rfReplaceAll | rfIgnoreCase, "hi GRÜSSE"},
      {"ÄÖ äö", "äö", "-", rfReplaceAll | rfIgnoreCase, "- -"},
      {"Σ σ ς", "σ", "s", rfReplaceAll | rfIgnoreCase, "s s s"},
      {"\xff" "a\xff", "\xff", "?", rfReplaceAll | rfIgnoreCase, "?a?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.s) + " / " + c.from);
    EXPECT_EQ(StringReplace(c.s, c.from, c.to, c.flags), c.result);
  }
}

// Pos and PosEx return 1-based positions, with 0 for no match, an empty pattern or empty text.
// PosEx starts searching at its offset, and an offset below 1 or past the end gives 0. Copy clips
// instead of failing: an index below 1 counts as 1, so (-5, 2) gives "ab". A count past the end
// stops at the end, and a count of zero or less, or an index past the end, gives "". The
// Integer-max rows make index plus count exceed Integer's range.
TEST(SysUtils, PosAndCopyClip) {
  EXPECT_EQ(Pos("b", "abcb"), 2);
  EXPECT_EQ(Pos("", "abc"), 0);
  EXPECT_EQ(Pos("x", ""), 0);
  EXPECT_EQ(Pos("abcd", "abc"), 0);
  EXPECT_EQ(PosEx("b", "abcb", 3), 4);
  EXPECT_EQ(PosEx("b", "abcb", 4), 4);
  EXPECT_EQ(PosEx("b", "abcb", 5), 0);
  EXPECT_EQ(PosEx("b", "abcb", 0), 0);
  EXPECT_EQ(PosEx("b", "abcb", -3), 0);
  struct Case {
    Integer index;
    Integer count;
    const char* result;
  };
  const Case cases[] = {{1, 3, "abc"}, {2, 2, "bc"},  {0, 3, "abc"}, {-5, 2, "ab"}, {5, 10, "ef"},
                        {6, 1, "f"},   {7, 1, ""},    {3, 0, ""},    {3, -1, ""},   {1, std::numeric_limits<Integer>::max(), "abcdef"},
                        {std::numeric_limits<Integer>::max(), 1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << "," << c.count);
    EXPECT_EQ(Copy("abcdef", c.index, c.count), c.result);
  }
}

// ---- Format -----------------------------------------------------------------

TEST(Format, Integers) {
  // Width pads with spaces on the left, or on the right with '-'. Precision sets a minimum digit
  // count, with the sign placed before the zeros. %d prints both 64-bit extremes. %u and %x read a
  // 32-bit negative as its unsigned 32-bit pattern. %p always prints sixteen upper-case hex
  // digits.
  EXPECT_EQ(Format("%d", 42), "42");
  EXPECT_EQ(Format("%d", -42), "-42");
  EXPECT_EQ(Format("%5d|%-5d|", 42, 42), "   42|42   |");
  EXPECT_EQ(Format("%.5d", -12), "-00012");  // precision: minimum digits
  EXPECT_EQ(Format("%8.3d", 5), "     005");
  EXPECT_EQ(Format("%d", std::numeric_limits<Int64>::min()), "-9223372036854775808");
  EXPECT_EQ(Format("%d", std::numeric_limits<UInt64>::max()), "18446744073709551615");
  EXPECT_EQ(Format("%u", 7u), "7");
  EXPECT_EQ(Format("%u", -1), "4294967295");  // a 32-bit negative reads as 32 bits
  EXPECT_EQ(Format("%x", 255), "FF");
  EXPECT_EQ(Format("%.4x", 10), "000A");
  EXPECT_EQ(Format("%x", -1), "FFFFFFFF");
  // A 64-bit negative keeps all 64 bits in hex instead of being cut to 32.
  EXPECT_EQ(Format("%x", Int64(-1) << 40), "FFFFFF0000000000");
  EXPECT_EQ(Format("%D %X", 10, 10), "10 A");  // type letters in either case
  EXPECT_EQ(Format("%p", static_cast<const void*>(nullptr)), "0000000000000000");
  EXPECT_EQ(Format("%p", reinterpret_cast<const void*>(std::uintptr_t(0xBEEF))), "000000000000BEEF");
}

// %s takes String, C strings and char. Precision cuts the text, width only pads it, and "%%"
// prints one percent sign.
TEST(Format, Strings) {
  EXPECT_EQ(Format("%s", "abc"), "abc");
  EXPECT_EQ(Format("<%5s><%-5s>", "ab", "ab"), "<   ab><ab   >");
  EXPECT_EQ(Format("%.2s", "abc"), "ab");  // precision: maximum length
  EXPECT_EQ(Format("%.0s|", "abc"), "|");
  EXPECT_EQ(Format("%s%s", String("x"), 'y'), "xy");
  EXPECT_EQ(Format("%s", ""), "");
  EXPECT_EQ(Format("no args"), "no args");
  EXPECT_EQ(Format("100%%"), "100%");
  // Lengths count characters (UTF-16 units), never splitting one.
  EXPECT_EQ(Format("%.2s|%3s|", "äöü", "ä"), "äö|  ä|");
  // The emoji is one character made of two UTF-16 units. So "%.1s" cannot take it whole and gives
  // nothing, "%.2s" takes it, and "%3s" adds one space for the two units.
  EXPECT_EQ(Format("%.1s|%.2s|%3s|", "😀x", "😀x", "😀"), "|😀| 😀|");
}

TEST(Format, IndexWidthAndStar) {
  // "N:" picks argument N, and each later unindexed specifier takes the argument after the last
  // one used. So "%1:s %s %0:s %s" prints b, c, a, b.
  EXPECT_EQ(Format("%1:s %0:s", "a", "b"), "b a");
  EXPECT_EQ(Format("%1:s %s %0:s %s", "a", "b", "c"), "b c a b");  // unindexed go on after an index
  EXPECT_EQ(Format("%0:s-%0:s", "x"), "x-x");
  EXPECT_EQ(Format("%1:-4s|", "a", "b"), "b   |");
  // '*' takes the width or precision from the next argument, which is consumed before the value it
  // applies to.
  EXPECT_EQ(Format("%*d|%-*d|", 5, 1, 4, 2), "    1|2   |");
  EXPECT_EQ(Format("%.*f", 3, 3.14159), "3.142");
  EXPECT_EQ(Format("%*.*f", 8, 2, 2.0), "    2.00");
  EXPECT_EQ(Format("%*s|", -3, "a"), "a|");  // a negative width pads nothing
  EXPECT_EQ(Format("%3s", "abcdef"), "abcdef");  // width never truncates
}

// %f and %n default to two decimals and round half away from zero on the exact binary value. %f
// switches to E form when the value is too large for fixed notation. %e shows 15 significant
// digits and a signed exponent of at least three digits, and its precision counts significant
// digits, so 9.96 at ".1e" rounds up to "1E+001". %g uses the shortest form up to 15 significant
// digits and switches to E form without exponent padding below 0.0001. %n adds thousand
// separators.
TEST(Format, Floats) {
  struct Case {
    const char* format;
    double value;
    const char* result;
  };
  const Case cases[] = {
      {"%f", 3.14159, "3.14"},
      {"%.0f", 2.5, "3"},    // half away from zero, not to even
      {"%.2f", 0.125, "0.13"},
      {"%.2f", 1.005, "1.00"},  // 1.005 is 1.00499... in binary
      {"%.2f", -1.5, "-1.50"},
      {"%.3f", -0.0004, "0.000"},  // no minus on a value shown as zero
      {"%.2f", 999.999, "1000.00"},
      {"%f", 1e20, "1.00000000000000E+020"},  // beyond fixed notation
      {"%.1f", 1e-300, "0.0"},
      {"%e", 1000.0, "1.00000000000000E+003"},
      {"%e", 0.0, "0.00000000000000E+000"},
      {"%.3e", -1234.5, "-1.23E+003"},
      {"%.1e", 9.96, "1E+001"},
      {"%e", 1.5e-300, "1.50000000000000E-300"},
      {"%g", 1.5, "1.5"},
      {"%g", 0.0, "0"},
      {"%g", 100.0, "100"},
      {"%g", 1e20, "1E20"},
      {"%g", 0.0001, "0.0001"},
      {"%g", 0.00001, "1E-5"},
      {"%g", 0.1 + 0.2, "0.3"},
      {"%g", 123456789012345678.0, "1.23456789012346E17"},
      {"%.3g", 1234.0, "1.23E3"},
      {"%g", -2.5e-7, "-2.5E-7"},
      {"%n", 1234567.891, "1,234,567.89"},
      {"%.0n", 1e6, "1,000,000"},
      {"%n", -1234.5, "-1,234.50"},
      {"%n", 999.995, "1,000.00"},
      {"%n", 12.0, "12.00"},
      {"%8.1f", 2.25, "     2.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " " << c.value);
    EXPECT_EQ(Format(c.format, c.value), c.result);
  }
  // NaN and the infinities print as words whatever the conversion letter, and a float argument is
  // accepted by %f.
  EXPECT_EQ(Format("%f|%e|%g", std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()),
            "NAN|INF|-INF");
  EXPECT_EQ(Format("%f", 1.5f), "1.50");
}

TEST(Format, SeparatorsComeFromFormatSettings) {
  FormatSettingsGuard guard;
  // The separators are read from FormatSettings on every call, and every float conversion uses
  // them. A NUL thousand separator means no grouping at all.
  FormatSettings.DecimalSeparator = ',';
  FormatSettings.ThousandSeparator = '.';
  EXPECT_EQ(Format("%.2f|%n|%e|%g", 1.5, 1234.5, 1.0, 0.5), "1,50|1.234,50|1,00000000000000E+000|0,5");
  FormatSettings.ThousandSeparator = '\0';
  EXPECT_EQ(Format("%n", 1234.5), "1234,50");
}

TEST(Format, Money) {
  FormatSettingsGuard guard;
  // With the default settings the symbol is "$" in front with two decimals. A precision overrides
  // the decimals, so 12.5 at ".0m" gives "$13".
  EXPECT_EQ(Format("%m", 1234.5), "$1,234.50");
  EXPECT_EQ(Format("%m", -1234.5), "-$1,234.50");
  EXPECT_EQ(Format("%.0m", 12.5), "$13");
  EXPECT_EQ(Format("%12m|", 1.0), "       $1.00|");
  FormatSettings.CurrencyString = "€";
  FormatSettings.CurrencyDecimals = 3;
  FormatSettings.CurrencyFormat = 3;  // "1 €"
  FormatSettings.NegCurrFormat = 8;   // "-1 €"
  EXPECT_EQ(Format("%m|%m|%8m|", 2.0, -2.0, 1.0), "2.000 €|-2.000 €| 1.000 €|");  // € counts one character
  const struct {
    Byte negFormat;
    const char* result;
  } negatives[] = {{0, "(€1.000)"}, {4, "(1.000€)"}, {10, "1.000 €-"}, {14, "(€ 1.000)"}, {15, "(1.000 €)"}};
  // Each NegCurrFormat code picks one layout for negatives: parentheses or a minus, the symbol
  // before or after the amount, with or without a space, as the rows show.
  for (const auto& n : negatives) {
    FormatSettings.NegCurrFormat = n.negFormat;
    EXPECT_EQ(Format("%m", -1.0), n.result) << int(n.negFormat);
  }
}

// A missing argument throws EConvertError for every conversion letter. A wrong kind throws as
// well: %d rejects strings, floats and char, %s rejects numbers and bool, %f rejects integers, %p
// rejects integers, and '*' needs an integer. An out-of-range index, a lone trailing '%', an
// unknown letter, a specifier without a letter, or an oversized '*' width also throw, and the
// message quotes the whole format.
TEST(Format, MismatchAndMissingArgumentsRaise) {
  const char* formats[] = {"%d", "%s", "%f", "%x", "%p", "%u", "%m", "%e"};
  for (const char* f : formats) {
    SCOPED_TRACE(f);
    EXPECT_THROW(Format(f), EConvertError);  // missing argument
  }
  EXPECT_THROW(Format("%d", "text"), EConvertError);
  EXPECT_THROW(Format("%d", 1.5), EConvertError);
  EXPECT_THROW(Format("%d", 'c'), EConvertError);
  EXPECT_THROW(Format("%s", 1), EConvertError);
  EXPECT_THROW(Format("%s", true), EConvertError);
  EXPECT_THROW(Format("%f", 1), EConvertError);
  EXPECT_THROW(Format("%p", 1), EConvertError);
  EXPECT_THROW(Format("%*d", "x", 1), EConvertError);
  EXPECT_THROW(Format("%2:s", "a", "b"), EConvertError);
  EXPECT_THROW(Format("%s %s", "a"), EConvertError);
  EXPECT_THROW(Format("abc%", 1), EConvertError);
  EXPECT_THROW(Format("%q", 1), EConvertError);
  EXPECT_THROW(Format("%5", 1), EConvertError);
  EXPECT_THROW(Format("%*d", 100000000, 1), EConvertError);  // no giant padding from data
  try {
    Format("Value %d!", "x");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Format 'Value %d!' invalid or incompatible with argument");
  }
}

}  // namespace
}  // namespace varnoth
