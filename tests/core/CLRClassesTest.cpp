/*
 * Checks the byte-level helpers and the text encoders. Marshal and BitConverter read and write
 * little-endian values at any offset. Buffer copies between arrays of different element sizes.
 * MemoryStream grows by a half-step rule, and its reads are bounded by capacity rather than
 * length. The Encoding tests check that each code page lookup returns one shared instance, along
 * with the UTF-16 and UTF-8 converters and their buffer checks. The string builder tests check
 * growth, the edges of character access, insert and append ranges, and replace. Each test builds
 * its own objects; only the Encoding instances are shared between tests.
 */
#include "core/CLRClasses.h"

#include <gtest/gtest.h>

#include <cmath>

namespace varnoth {
namespace {

TEST(MarshalAndBitConverter, LittleEndianAtUnalignedOffsets) {
  Byte buf[16] = {};
  // Writing 0x11223344 at offset 1 puts the low byte 0x44 at buf[1] and the high byte 0x11 at
  // buf[4]. So the layout is little-endian and the offset need not be aligned.
  Marshal::WriteInt32(buf, 1, 0x11223344);
  EXPECT_EQ(buf[1], 0x44);
  EXPECT_EQ(buf[4], 0x11);
  EXPECT_EQ(Marshal::ReadInt32(buf, 1), 0x11223344);
  Marshal::WriteInt16(buf, 7, SmallInt(-2));
  EXPECT_EQ(Marshal::ReadInt16(buf, 7), -2);
  Marshal::WriteInt64(buf, 3, Int64(-5));
  EXPECT_EQ(Marshal::ReadInt64(buf, 3), -5);
  Marshal::WriteInt64(buf, 1.5);  // the double's own bytes
  EXPECT_EQ(BitConverter::ToDouble(static_cast<const void*>(buf), 0), 1.5);
  // The bytes written from the double at offset 0, read back as an Int64, must equal
  // DoubleToInt64Bits, so both views of the same eight bytes agree.
  EXPECT_EQ(BitConverter::DoubleToInt64Bits(1.5), Marshal::ReadInt64(buf));
  EXPECT_EQ(BitConverter::Int64BitsToDouble(BitConverter::DoubleToInt64Bits(-0.25)), -0.25);

  // GetBytes puts the low byte first: 0x0102 becomes {0x02, 0x01}, and ToInt16 on those bytes
  // gives the value back.
  const TBytes w = BitConverter::GetBytes(Word(0x0102));
  EXPECT_EQ(w, (TBytes{0x02, 0x01}));
  const TBytes c = BitConverter::GetBytes(Cardinal(0xA0B0C0D0));
  EXPECT_EQ(BitConverter::ToUInt32(c, 0), 0xA0B0C0D0u);
  EXPECT_EQ(BitConverter::ToInt16(w, 0), 0x0102);
  // The IEEE bits of 1.0f are 0x3F800000, and they appear here low byte first.
  EXPECT_EQ(BitConverter::GetBytes(Single(1.0f)), (TBytes{0, 0, 0x80, 0x3F}));
  EXPECT_EQ(BitConverter::ToSingle(BitConverter::GetBytes(Single(2.5f)), 0), 2.5f);
  EXPECT_EQ(BitConverter::ToInt64(BitConverter::GetBytes(Int64(-7)), 0), -7);
}

TEST(Marshal, StringsAndCopies) {
  // The literal holds an embedded NUL. Without a length PtrToStringAnsi stops at it and gives
  // "abc". With a length of 5 it keeps the NUL and the 'd'.
  const char text[] = "abc\0def";
  EXPECT_EQ(Marshal::PtrToStringAnsi(text), AnsiString("abc"));
  EXPECT_EQ(Marshal::PtrToStringAnsi(text, 5), AnsiString("abc\0d", 5));
  const WideChar wide[] = u"xy";
  EXPECT_EQ(Marshal::PtrToStringUni(wide), u"xy");
  EXPECT_EQ(Marshal::PtrToStringUni(wide, 1), u"x");
  TBytes bytes{1, 2, 3, 4};
  Byte out[2] = {};
  // Copy starts at index 2 of the array, so out becomes {3, 4}. The second Copy writes those two
  // bytes back over the start of the array, giving {3, 4, 3, 4}.
  Marshal::Copy(bytes, 2, out, 2);
  EXPECT_EQ(out[0], 3);
  Marshal::Copy(out, bytes, 0, 2);
  EXPECT_EQ(bytes, (TBytes{3, 4, 3, 4}));
  // Only allocation, growth and freeing are exercised; the contents of the block are never read.
  void* p = Marshal::AllocHGlobal(8);
  p = Marshal::ReallocHGlobal(p, 64);
  Marshal::FreeHGlobal(p);
}

TEST(Buffer, BlockCopyBetweenByteAndWordArraysWithOverlap) {
  std::vector<Cardinal> words{0x04030201, 0x08070605};
  TBytes bytes(8);
  // Offsets and counts are in bytes, not elements. The two words lie in memory as 01..08, so byte
  // offset 1 starts at 2 and six bytes give 2..7, leaving the last two bytes zero.
  Buffer::BlockCopy(words, 1, bytes, 0, 6);
  EXPECT_EQ(bytes, (TBytes{2, 3, 4, 5, 6, 7, 0, 0}));
  // The destination lies to the right of an overlapping source. The result shows that each source
  // byte was read before it was overwritten.
  Buffer::BlockCopy(bytes, 0, bytes, 2, 6);  // overlapping, moves right
  EXPECT_EQ(bytes, (TBytes{2, 3, 2, 3, 4, 5, 6, 7}));
  Buffer::SetByte(bytes.data(), 0, 9);
  EXPECT_EQ(Buffer::GetByte(bytes.data(), 0), 9);
}

TEST(MemoryStream, GrowthPositionAndSeek) {
  // Capacity 4 and a write of 6: growth adds half the old capacity, 4 + 2 = 6, which is just
  // enough.
  MemoryStream ms(4);
  const Byte six[] = {1, 2, 3, 4, 5, 6};
  ms.Write(six, 0, 6);
  EXPECT_EQ(ms.Capacity(), 6);  // 4 + 4 div 2
  EXPECT_EQ(ms.Length(), 6);
  EXPECT_EQ(ms.Seek(0, 2), 6);
  EXPECT_EQ(ms.Seek(0, 0), 0);
  // ToArray returns the bytes before Position, not up to Length. Position is 0 here, so the array
  // is empty; later, with Position 2, it gives {7, 8}.
  EXPECT_TRUE(ms.ToArray().empty());
  EXPECT_EQ(ms.Seek(100, 1), 6);  // clamped to the capacity
  // A seek from the current position that would go below zero stops at 0.
  EXPECT_EQ(ms.Seek(-100, 1), 0);
  ms.SetLength(7);                 // 6 + 3 = 9
  EXPECT_EQ(ms.Capacity(), 9);
  ms.SetLength(20);                // 9 + 4 < 20: exactly 20
  EXPECT_EQ(ms.Capacity(), 20);
  // Counts of zero and below write nothing and leave Position unchanged.
  ms.Write(six, 0, 0);
  ms.Write(six, 0, -1);
  EXPECT_EQ(ms.Position(), 0);
  ms.SetPosition(25);              // extends Length first
  EXPECT_EQ(ms.Length(), 25);
  // 20 + 20 div 2 = 30, which is enough for the 25 that Length now needs.
  EXPECT_EQ(ms.Capacity(), 30);
}

TEST(MemoryStream, ReadIsBoundedByCapacityNotLength) {
  MemoryStream ms(10);
  const Byte three[] = {7, 8, 9};
  ms.Write(three, 0, 3);
  ms.SetPosition(0);
  Byte out[16];
  std::memset(out, 0xEE, sizeof out);
  // Read copies up to the capacity, not the Length. From Position 0 with capacity 10 it returns 10
  // bytes into out[1..10], although only three were written. Bytes 3 to 9 are storage that was
  // never written and read as zero.
  EXPECT_EQ(ms.Read(out, 1, 16), 10);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(out[1], 7);
  EXPECT_EQ(out[4], 0);  // beyond Length, inside the capacity
  EXPECT_EQ(ms.Position(), 10);
  // At the capacity, Read returns 0, as it does for a count of 0.
  EXPECT_EQ(ms.Read(out, 0, 4), 0);
  EXPECT_EQ(ms.Read(out, 0, 0), 0);
  EXPECT_EQ(ms.ReadByte(), 0);  // past the capacity: nothing to read
  ms.SetPosition(1);
  EXPECT_EQ(ms.ReadByte(), 8);
  EXPECT_EQ(ms.ToArray(), (TBytes{7, 8}));
  // WriteByte at Position 2 overwrites the 9 stored there.
  ms.WriteByte(42);
  EXPECT_EQ(ms.GetBuffer()[2], 42);
  // Close drops the storage to capacity 0. The stream still accepts writes afterwards and grows
  // again.
  ms.Close();
  EXPECT_EQ(ms.Capacity(), 0);
  ms.WriteByte(1);  // usable again after Close
  EXPECT_EQ(ms.Length(), 1);
}

TEST(Exceptions, ArgumentAndNotSupported) {
  // An exception made without a message reports the empty string.
  EXPECT_EQ(ArgumentException().Message(), "");
  EXPECT_EQ(ArgumentException("bad").Message(), "bad");
  EXPECT_STREQ(NotSupportedException().ClassName(), "NotSupportedException");
}

}  // namespace
}  // namespace varnoth

namespace varnoth {
namespace {

TEST(Encoding, SharedInstancesAndTheCodePageCache) {
  // The encodings are compared by pointer: 1252 and ASCII both give the one Default instance, and
  // 1200, 1201 and 65001 give the Unicode, big-endian and UTF-8 instances.
  EXPECT_EQ(Encoding::GetEncoding(1252), Encoding::Default());
  EXPECT_EQ(Encoding::ASCII(), Encoding::Default());
  EXPECT_EQ(Encoding::GetEncoding(1200), Encoding::Unicode());
  EXPECT_EQ(Encoding::GetEncoding(1201), Encoding::BigEndianUnicode());
  EXPECT_EQ(Encoding::GetEncoding(65001), Encoding::UTF8());
  // Code page 866 is built on its first lookup and cached: the second lookup returns the same
  // pointer, and that object is a CodePageEncoding.
  Encoding* cp866 = Encoding::GetEncoding(866);
  EXPECT_EQ(Encoding::GetEncoding(866), cp866);
  EXPECT_NE(dynamic_cast<CodePageEncoding*>(cp866), nullptr);
  // Cyrillic small a is 0xA0 in code page 866.
  EXPECT_EQ(cp866->GetBytes(WideString(u"\u0430")), (TBytes{0xA0}));
  EXPECT_EQ(cp866->GetWideString(TBytes{0xA0, 0x41}), u"\u0430A");
  // Empty text encodes to an empty array.
  EXPECT_EQ(cp866->GetBytes(WideString()), TBytes());
}

TEST(Encoding, UnicodeAndBigEndian) {
  EXPECT_EQ(Encoding::Unicode()->GetWideString(TBytes{65, 0, 66, 0, 67}), u"AB");  // odd last byte ignored
  EXPECT_EQ(Encoding::Unicode()->GetBytes(WideString(u"A\u20ac")), (TBytes{65, 0, 0xAC, 0x20}));
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetBytes(WideString(u"AB")), (TBytes{0, 65, 0, 66}));
  const WideString decoded = Encoding::BigEndianUnicode()->GetWideString(TBytes{0, 65, 0, 0, 0, 66});
  EXPECT_EQ(decoded, WideString(u"A\0\0", 3));
  // Five bytes hold two whole UTF-16 units (5 div 2), so the maximum character count is 2.
  EXPECT_EQ(Encoding::Unicode()->GetMaxCharCount(5), 2);
  // GetString yields a UTF-8 String, so U+00E9 comes out as C3 A9.
  EXPECT_EQ(Encoding::Unicode()->GetString(TBytes{0xE9, 0}), "\xC3\xA9");
}

TEST(Encoding, Utf8AndAnsi) {
  const TBytes euro = Encoding::UTF8()->GetBytes(WideString(u"\u20ac"));
  EXPECT_EQ(euro, (TBytes{0xE2, 0x82, 0xAC}));
  // The UTF-8 maximum is three bytes per character: 10 characters give 30.
  EXPECT_EQ(Encoding::UTF8()->GetMaxByteCount(10), 30);
  EXPECT_EQ(Encoding::UTF8()->GetString(euro), "\xE2\x82\xAC");
  EXPECT_EQ(Encoding::UTF8()->GetAnsiString(euro), AnsiString("\x80"));  // the euro sign in 1252
  TBytes room(2, 0xEE);
  try {
    // The euro sign needs three UTF-8 bytes and the buffer holds two. The call raises "Invalid
    // buffer length", and the check below shows that nothing was written.
    Encoding::UTF8()->GetBytes(WideString(u"\u20ac"), 0, 1, room, 0);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid buffer length");
  }
  EXPECT_EQ(room, TBytes(2, 0xEE));
  TBytes big(5, 0);
  // Character index 1 with count 1 encodes only the euro sign, into big at byte index 2, and the
  // call returns the 3 bytes written.
  EXPECT_EQ(Encoding::UTF8()->GetBytes(WideString(u"x\u20acy"), 1, 1, big, 2), 3);
  EXPECT_EQ(big, (TBytes{0, 0, 0xE2, 0x82, 0xAC}));
  // The UTF-8 encoder's ranged GetBytes raises an assertion failure for an AnsiString source.
  EXPECT_THROW(Encoding::UTF8()->GetBytes(AnsiString("a"), 0, 1, big, 0), EAssertionFailed);

  // Default works in code page 1252: the two-byte UTF-8 é of a String becomes the single byte
  // 0xE9, and decoding turns it back.
  EXPECT_EQ(Encoding::Default()->GetBytes(String("\xC3\xA9")), (TBytes{0xE9}));
  EXPECT_EQ(Encoding::Default()->GetString(TBytes{0xE9}), "\xC3\xA9");
  // A count of zero writes nothing and returns 0; a zero-length range decodes to an empty
  // AnsiString.
  EXPECT_EQ(Encoding::Default()->GetBytes(AnsiString("ab"), 0, 0, big, 0), 0);
  EXPECT_EQ(Encoding::Default()->GetAnsiString(TBytes{1, 2, 3}, 1, 0), AnsiString());
  EXPECT_EQ(Encoding::UTF8()->GetString(TBytes{0x61, 0xFF}), "a\xEF\xBF\xBD");  // replaced, not reported
}

TEST(Encoding, Convert) {
  const TBytes utf8{0xC3, 0xA9, 0x21};
  // Convert decodes with the first encoding and encodes with the second: UTF-8 "é!" becomes
  // UTF-16LE E9 00 21 00. With offset 2 and count 1 only the "!" is converted.
  EXPECT_EQ(Encoding::Convert(Encoding::UTF8(), Encoding::Unicode(), utf8), (TBytes{0xE9, 0, 0x21, 0}));
  EXPECT_EQ(Encoding::Convert(Encoding::UTF8(), Encoding::UTF8(), utf8, 2, 1), (TBytes{0x21}));
  EXPECT_EQ(Encoding::Convert(Encoding::Unicode(), Encoding::Default(), TBytes{0xE9, 0}), (TBytes{0xE9}));
}

TEST(WideStringBuilder, GrowthRuleShowsThroughChars) {
  // Starting from capacity 0, one appended character grows the capacity to exactly 1.
  WideStringBuilder sb(0);
  sb.Append(u'x');
  EXPECT_EQ(sb.Capacity(), 1);
  sb.Append(WideString(u"0123456789"));
  EXPECT_EQ(sb.Capacity(), 11);  // 10 + 1 + 1 div 2
  EXPECT_EQ(sb.Chars(10), u'9');
  // An index at or beyond Length, or below zero, returns 0 rather than failing.
  EXPECT_EQ(sb.Chars(11), 0);
  EXPECT_EQ(sb.Chars(-1), 0);
  sb.Append(u'!');
  EXPECT_EQ(sb.Capacity(), 17);  // 11 div 2 + 11 + 1
  // Setting Length compares the free room with the value itself.
  WideStringBuilder b(10);
  b.Append(WideString(u"abc"));
  b.SetLength(7);  // room 7 is enough for 7
  EXPECT_EQ(b.Capacity(), 10);
  b.SetLength(2);
  EXPECT_EQ(b.ToString(), u"ab");
  b.SetLength(5);
  EXPECT_EQ(b.ToString(), WideString(u"abc\0\0", 5));  // storage shows again; never-written is zero
  b.SetLength(6);                                       // room 10 - 5 < 6
  EXPECT_EQ(b.Capacity(), 16);
}

TEST(WideStringBuilder, AppendInsertAndRanges) {
  // The builder starts with "world" and capacity 2. Append with a start and count takes only "!",
  // and Append of a character with a count writes three points.
  WideStringBuilder sb(WideString(u"world"), 2);
  sb.Insert(0, u"hello ");
  sb.Append(u"!?", 0, 1);
  sb.Append(u'.', 3);
  sb.Append(u"xyz", 1, 10);  // clipped to the text
  // Appending a null builder adds nothing.
  sb.Append(static_cast<const WideStringBuilder*>(nullptr));
  EXPECT_EQ(sb.ToString(), u"hello world!...yz");
  // Insert positions beyond the end clamp to the end, and those below zero clamp to the start.
  sb.Insert(100, u"<");
  sb.Insert(-5, u">");
  EXPECT_EQ(sb.ToString(), u">hello world!...yz<");
  // Appending the builder to itself doubles its text, from 19 to 38 characters.
  sb.Append(&sb);
  EXPECT_EQ(sb.Length(), 38);
}

TEST(WideStringBuilder, Replace) {
  struct Case {
    const char16_t* text;
    const char16_t* oldValue;
    const char16_t* newValue;
    const char16_t* result;
  };
  const Case cases[] = {
      {u"aXa", u"a", u"aa", u"aaXaa"},  // the replacement is not searched again
      {u"abcabc", u"bc", u"", u"aa"},
      {u"abcabc", u"b", u"B", u"aBcaBc"},
      {u"abc", u"", u"x", u"abc"},
      {u"abab", u"ab", u"xyz", u"xyzxyz"},
      {u"Aa", u"a", u"b", u"Ab"},
  };
  // An empty oldValue leaves the text unchanged. Matching is case-sensitive, as the "Aa" case
  // keeps its capital.
  for (const Case& c : cases) {
    WideStringBuilder sb(WideString(c.text), 0);
    sb.Replace(c.oldValue, c.newValue);
    EXPECT_EQ(sb.ToString(), c.result);
  }
}

TEST(AnsiStringBuilder, Appends) {
  // The ANSI builder follows the same Append, Replace and SetLength rules as the wide one.
  AnsiStringBuilder sb(4);
  sb.Append(AnsiString("ab"));
  sb.Append('c');
  sb.Replace("b", "BB");
  EXPECT_EQ(sb.ToString(), AnsiString("aBBc"));
  sb.SetLength(0);
  EXPECT_EQ(sb.ToString(), AnsiString());
}

}  // namespace
}  // namespace varnoth

namespace varnoth {
namespace {

// A plain reference-counted object for checking Marshal's interface helpers.
class Counted : public TInterfacedObject {};

TEST(Marshal, InterfaceReferences) {
  auto* obj = new Counted;
  // GetIUnknownForObject takes a reference, so the count starts at 1. The last Release brings it
  // to 0 and frees the object, so obj must not be used after that line.
  IInterface* intf = Marshal::GetIUnknownForObject(obj);
  EXPECT_EQ(obj->RefCount(), 1);
  EXPECT_EQ(Marshal::AddRef(intf), 2);
  EXPECT_EQ(Marshal::Release(intf), 1);
  EXPECT_EQ(Marshal::Release(intf), 0);  // freed
  EXPECT_EQ(Marshal::GetIUnknownForObject(nullptr), nullptr);
}

}  // namespace
}  // namespace varnoth
