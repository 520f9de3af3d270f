/*
 * Tests the byte streams: memory and string streams that grow on write and allow positions past
 * the end, the shared Read, ReadBuffer, Seek and CopyFrom rules, and file streams with open modes
 * and errors that name the file. Read and Write return counts, while the Buffer forms raise
 * EReadError or EWriteError when the full amount cannot move. FileStreamTest gives each run a
 * scratch directory named by the process id.
 */
#include "platform/Streams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace varnoth {
namespace {

// Sizes the text to Size, rewinds, then shrinks it to the count actually read. The stream is left
// at its end.
String ReadAll(TStream& s) {
  String out(static_cast<size_t>(s.Size()), '\0');
  s.SetPosition(0);
  out.resize(static_cast<size_t>(s.Read(out.data(), static_cast<Integer>(out.size()))));
  return out;
}

TEST(MemoryStream, ShortReadsAtTheEnd) {
  TStringStream s("hello");
  char buf[8] = {};
  EXPECT_EQ(3, s.Read(buf, 3));
  // Eight bytes are asked for but only two remain, and the count says so.
  EXPECT_EQ(2, s.Read(buf, 8));  // only what is left
  EXPECT_EQ(0, s.Read(buf, 8));
  EXPECT_EQ(5, s.Position());
  s.SetPosition(2);
  try {
    // From position 2 only three bytes remain, fewer than four, so ReadBuffer raises instead of
    // returning a short count.
    s.ReadBuffer(buf, 4);
    ADD_FAILURE() << "short ReadBuffer accepted";
  } catch (const EReadError& e) {
    EXPECT_EQ("Stream read error", e.Message());
  }
}

TEST(MemoryStream, SeekOriginsAndPositionsPastTheEnd) {
  struct Case {
    Int64 offset;
    TSeekOrigin origin;
    Int64 position;
  };
  // The rows run in order on one stream of 10 bytes: 3, then 3+2=5, then 10-1=9, then 10+4=14,
  // then 14-14=0.
  const Case cases[] = {{3, soBeginning, 3}, {2, soCurrent, 5}, {-1, soEnd, 9}, {4, soEnd, 14}, {-14, soCurrent, 0}};
  TStringStream s("0123456789");
  for (const Case& c : cases) EXPECT_EQ(c.position, s.Seek(c.offset, c.origin)) << c.offset;

  char buf[4];
  s.Seek(4, soEnd);
  EXPECT_EQ(0, s.Read(buf, 4));
  // Writing at 14 on a 10-byte stream zero-fills 10 to 13 and gives a size of 15.
  s.WriteBuffer("X", 1);  // fills the gap with zeros
  EXPECT_EQ(15, s.Size());
  EXPECT_EQ(String("0123456789\0\0\0\0X", 15), s.DataString());

  // At a negative position, reads and writes move nothing, and WriteBuffer raises.
  s.SetPosition(-3);
  EXPECT_EQ(0, s.Read(buf, 1));
  EXPECT_EQ(0, s.Write("y", 1));
  EXPECT_THROW(s.WriteBuffer("y", 1), EWriteError);

  s.Seek(INT64_MAX, soBeginning);  // no memory for that: an error, not a crash
  // Adding 10 to INT64_MAX is expected to stay at INT64_MAX rather than wrap.
  EXPECT_EQ(INT64_MAX, s.Seek(10, soCurrent));
  EXPECT_THROW(s.Write("z", 1), EStreamError);
  // The failed write leaves the size at 15.
  EXPECT_EQ(15, s.Size());
}

TEST(MemoryStream, SetSizeKeepsBytesAndClampsPosition) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  s.SetSize(3);
  // Shrinking to 3 pulls the position back from 6.
  EXPECT_EQ(3, s.Position());
  s.SetSize(5);
  // Growing keeps "abc" and fills the new bytes with zeros.
  EXPECT_EQ(String("abc\0\0", 5), ReadAll(s));
  s.Clear();
  EXPECT_EQ(0, s.Size());
  EXPECT_EQ(0, s.Position());
}

TEST(MemoryStream, ManySmallWritesAccumulate) {
  TMemoryStream s;
  for (int i = 0; i < 100000; ++i) {
    Byte b = Byte(i);
    s.WriteBuffer(&b, 1);
  }
  ASSERT_EQ(100000, s.Size());
  // The last byte written was 99999 truncated to a byte.
  EXPECT_EQ(Byte(99999 & 0xFF), s.Memory()[99999]);
}

TEST(Stream, CopyFromWholeSourceOrAPart) {
  TStringStream source("abcdefgh");
  source.SetPosition(5);
  TMemoryStream dest;
  // Count 0 copies the whole source from its start, ignoring position 5.
  EXPECT_EQ(8, dest.CopyFrom(source, 0));  // 0: all of it, from the start
  EXPECT_EQ("abcdefgh", ReadAll(dest));

  source.SetPosition(2);
  TStringStream part;
  // A positive count copies from the current position, so 2 to 4 gives "cde".
  EXPECT_EQ(3, part.CopyFrom(source, 3));
  EXPECT_EQ("cde", part.DataString());
  // Only three bytes are left after the last copy, so asking for 10 raises.
  EXPECT_THROW(part.CopyFrom(source, 10), EReadError);
}

TEST(StringStream, DataStringFollowsWrites) {
  TStringStream s("ab");
  // A string stream starts at position 0, so writes would overwrite the initial text. The test
  // seeks to the end to append.
  EXPECT_EQ(0, s.Position());
  s.Seek(0, soEnd);
  s.WriteBuffer("\xE2\x82\xAC", 3);
  EXPECT_EQ("ab\xE2\x82\xAC", s.DataString());
}

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid keeps parallel runs of this binary apart.
    dir = std::filesystem::temp_directory_path() / ("streams-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  String Path(const char* name) const { return (dir / name).string(); }
  std::filesystem::path dir;
};

TEST_F(FileStreamTest, CreateWriteReopenAndRead) {
  {
    // The inner scope closes each stream before the next open.
    TFileStream f(Path("a.bin"), fmCreate | fmShareExclusive);
    f.WriteBuffer("payload", 7);
  }
  {
    TFileStream f(Path("a.bin"), fmOpenReadWrite);
    EXPECT_EQ(7, f.Size());
    f.Seek(0, soEnd);
    f.WriteBuffer("!", 1);
  }
  TFileStream f(Path("a.bin"), fmOpenRead | fmShareDenyNone);
  char buf[16];
  EXPECT_EQ(8, f.Read(buf, 16));
  EXPECT_EQ("payload!", String(buf, 8));
  EXPECT_EQ(0, f.Read(buf, 16));
  // A stream opened read-only returns 0 from Write rather than raising.
  EXPECT_EQ(0, f.Write("x", 1)) << "a read-only stream writes nothing";
}

TEST_F(FileStreamTest, FailuresNameTheFileAndTheReason) {
  const String missing = Path("missing.bin");
  try {
    TFileStream f(missing, fmOpenRead);
    ADD_FAILURE();
  } catch (const EFOpenError& e) {
    // The message holds the quoted path and the system's reason text.
    EXPECT_EQ("Cannot open file \"" + missing + "\". No such file or directory", e.Message());
  }
  const String nowhere = Path("no/such/dir.bin");
  try {
    TFileStream f(nowhere, fmCreate);
    ADD_FAILURE();
  } catch (const EFCreateError& e) {
    EXPECT_EQ("Cannot create file \"" + nowhere + "\". No such file or directory", e.Message());
  }
  // A directory cannot be opened as a file.
  EXPECT_THROW(TFileStream(dir.string(), fmOpenRead), EFOpenError);
}

TEST_F(FileStreamTest, MemoryStreamFileRoundTrip) {
  TStringStream out(String("line\0bytes", 10));
  out.SaveToFile(Path("m.bin"));
  TMemoryStream in;
  in.LoadFromFile(Path("m.bin"));
  // Embedded NUL bytes survive the save and load, all 10 of them.
  EXPECT_EQ(String("line\0bytes", 10), ReadAll(in));
  TFileStream f(Path("m.bin"), fmOpenReadWrite);
  // SetSize on a file stream truncates the file.
  f.SetSize(4);
  EXPECT_EQ(4, f.Size());
}

}  // namespace
}  // namespace varnoth
