/*
 * Checks TBase64 against fixed encode/decode pairs, a sub-range encode with its bounds check, and
 * decoding that skips stray bytes and copes with missing or early padding.
 */
#include "net/CRBase64.h"

#include <gtest/gtest.h>

#include "tests/net/NetTestSupport.h"

namespace varnoth {
namespace {

using nettest::Str;

std::string AsText(const TBytes& b) { return std::string(b.begin(), b.end()); }

TEST(TBase64, EncodesGroupsAndPadding) {
  const struct {
    std::string in, out;
  } cases[] = {{"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}, {"foobar", "Zm9vYmFy"},
               {"\xff\xfe\xfd", "//79"}};
  for (const auto& c : cases) {
    EXPECT_EQ(AsText(TBase64::Encode(Str(c.in))), c.out) << c.in;
    EXPECT_EQ(AsText(TBase64::Decode(Str(c.out))), c.in) << c.out;
  }
}

TEST(TBase64, EncodesARangeWithoutLineBreaks) {
  const TBytes data(100, Byte('a'));
  const TBytes enc = TBase64::Encode(data);
  // 100 bytes make 33 full groups plus one leftover byte, so 34 groups of four: 136 characters,
  // none of them line breaks.
  EXPECT_EQ(enc.size(), 136u);
  EXPECT_EQ(std::count(enc.begin(), enc.end(), Byte('\n')), 0);
  // Offset 2 and count 3 select "Man" out of "xxManxx".
  EXPECT_EQ(AsText(TBase64::Encode(Str("xxManxx"), 2, 3)), "TWFu");
  // Offset 2 plus count 5 reaches past the 3 bytes of "abc".
  EXPECT_THROW(TBase64::Encode(Str("abc"), 2, 5), EArgumentOutOfRangeException);
}

TEST(TBase64, DecodeSkipsForeignBytesAndStopsAtPad) {
  EXPECT_EQ(AsText(TBase64::Decode(Str("Zm9v\r\nYm Fy"))), "foobar");
  EXPECT_EQ(AsText(TBase64::Decode(Str("TWE"))), "Ma");              // pad missing
  EXPECT_EQ(AsText(TBase64::Decode(Str("TQ==TWFu"))), "M");          // nothing after "="
  EXPECT_EQ(AsText(TBase64::Decode(Str(std::string("TW\xc3\xa9") + "Fu"))), "Man");    // bytes >= 128 skipped
}

}  // namespace
}  // namespace varnoth
