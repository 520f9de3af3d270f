// The wire form of the outside monitor's messages: exact bytes for the
// encodings, field order through the independent decoder, the buffer's
// several writes for a large message over a real socket, and reconnect pacing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "components/TesmerinMessages.h"
#include "core/CRFunctions.h"
#include "platform/Threads.h"
#include "tests/components/TesmerinListener.h"
#include "tests/support/MonitorWireDecoder.h"

namespace varnoth {
namespace {

using test::TWireMessage;

// Collects what the packer hands to its stream, in the sizes it hands it.
class TMemoryPacker : public TSocketMessagePacker {
 public:
  // Every byte handed to WriteOut, in order, so a test can compare the whole packed stream against
  // an exact list.
  std::vector<uint8_t> Bytes;
  // The size of each WriteOut call, which shows where the packer split its buffer.
  std::vector<Integer> Writes;

 protected:
  // Returns Count so the packer counts every byte as written; nothing goes to the base class, so
  // no socket is needed.
  Integer WriteOut(const Byte* Data, Integer Count) override {
    Bytes.insert(Bytes.end(), Data, Data + Count);
    Writes.push_back(Count);
    return Count;
  }
};

// Counts the writes on the way to the real socket.
class TCountingPacker : public TSocketMessagePacker {
 public:
  std::vector<Integer> Writes;

 protected:
  // Records the size before passing the chunk on to the base class, which sends it over the opened
  // socket.
  Integer WriteOut(const Byte* Data, Integer Count) override {
    Writes.push_back(Count);
    return TSocketMessagePacker::WriteOut(Data, Count);
  }
};

// A fresh packer for each message. No Flush follows, so the expected byte lists hold only if
// WriteMessage hands the whole message to WriteOut before returning.
std::vector<uint8_t> Packed(const TMonitorMessage& msg) {
  TMemoryPacker packer;
  packer.WriteMessage(msg);
  return packer.Bytes;
}

// Each case expects a 4-byte type value 1, then ProcessId and EventType as big-endian 32-bit
// values, then a 4-byte byte count and the UTF-8 bytes. For example, 0x01020304 goes out as
// 1,2,3,4. Each bad byte becomes EF BF BD: the three bytes of the surrogate half give three
// replacements, so the count is 9.
TEST(TesmerinMessagesTest, EventMessageBytesAreBigEndianWithCountedUtf8) {
  struct Case {
    const char* name;
    Integer processId;
    Integer eventType;
    String description;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"plain", 0x01020304, 16, "ab", {0, 0, 0, 1, 1, 2, 3, 4, 0, 0, 0, 16, 0, 0, 0, 2, 'a', 'b'}},
      {"empty string is the count alone", 7, 0, "", {0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"negative as two's complement", -2, -1, "", {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {"multi-byte UTF-8 counts bytes", 0, 0, "\xC3\xA9", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0xC3, 0xA9}},
      {"invalid byte becomes U+FFFD", 0, 0, "a\xFF", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 'a', 0xEF, 0xBF, 0xBD}},
      {"truncated sequence", 0, 0, "\xE2\x82",
       {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}},
      {"surrogate half", 0, 0, "\xED\xA0\x80",
       {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}},
  };
  for (const Case& c : cases) {
    TEventMessage msg;
    msg.ProcessId = c.processId;
    msg.EventType = c.eventType;
    msg.Description = c.description;
    // TimeStamp and Index are set to values that appear nowhere in the expected bytes, which shows
    // they are left out.
    msg.TimeStamp = 12.5;  // never sent
    msg.Index = 9;
    EXPECT_EQ(Packed(msg), c.expected) << c.name;
  }
}

// WriteInteger only buffers, so Flush is needed before the four bytes reach WriteOut.
TEST(TesmerinMessagesTest, PingIsTheTypeAlone) {
  TMemoryPacker packer;
  packer.WriteInteger(MT_PING);
  packer.Flush();
  EXPECT_EQ(packer.Bytes, (std::vector<uint8_t>{0, 0, 0, 6}));
}

// Three messages are packed back to back and decoded by the independent decoder, so a field
// written out of order would shift every field after it.
TEST(TesmerinMessagesTest, FieldsGoOutInTheTablesOrder) {
  TStartupMessage startup;
  startup.ProcessId = 11;
  startup.Description = "X monitoring is started";
  startup.ExeName = "/bin/x";
  startup.Host = "never sent";

  TEventStartMessage start;
  start.ProcessId = 12;
  start.EventType = 10;
  start.Description = "d";
  start.EventID = 3;
  // A value above INT32_MAX checks that the time stays unsigned all the way through the decoder.
  start.StartTime = 0xFFFFFFF0u;
  start.ObjectID = -5;
  start.ObjectName = "cmd";
  start.ObjectType = 3;
  start.ObjectTypeName = "TCommand";
  start.ParentID = 8;
  start.ParentName = "conn";
  start.ParentType = 1;
  start.ParentTypeName = "TConnection";
  start.SQL = "select 1";
  start.Params = {{"p1", "Integer", "IN", "1"}, {"p2", "String[3]", "OUT", "'abc'"}};
  // The empty middle entry must keep its slot, counted as a zero-length string.
  start.CallStack = {"a", "", "b"};

  TEventEndMessage end;
  end.ProcessId = 12;
  end.EventType = 10;
  end.Description = "d2";
  end.EventID = 3;
  end.EndTime = 77;
  end.Failed = 1;
  end.ErrorText = "boom";
  end.Params = {{"p", "Integer", "RESULT", "<NULL>"}};
  end.RowsAffected = -1;

  TMemoryPacker packer;
  packer.WriteMessage(startup);
  packer.WriteMessage(start);
  packer.WriteMessage(end);
  std::vector<TWireMessage> got;
  size_t rest = 0;
  ASSERT_TRUE(test::DecodeWireStream(packer.Bytes, got, rest));
  // rest is the number of bytes decoded. Equal to the full size, it means no bytes were left over
  // after the third message.
  EXPECT_EQ(rest, packer.Bytes.size());
  ASSERT_EQ(got.size(), 3u);

  EXPECT_EQ(got[0].Type, MT_STARTUP);
  EXPECT_EQ(got[0].ProcessId, 11);
  EXPECT_EQ(got[0].EventType, 0);
  EXPECT_EQ(got[0].Description, "X monitoring is started");
  EXPECT_EQ(got[0].ExeName, "/bin/x");

  const TWireMessage& s = got[1];
  EXPECT_EQ(s.Type, MT_EVENTSTART);
  EXPECT_EQ(s.ProcessId, 12);
  EXPECT_EQ(s.EventType, 10);
  EXPECT_EQ(s.Description, "d");
  EXPECT_EQ(s.EventID, 3);
  EXPECT_EQ(s.Time, 0xFFFFFFF0u);
  EXPECT_EQ(s.ObjectID, -5);
  EXPECT_EQ(s.ObjectName, "cmd");
  EXPECT_EQ(s.ObjectType, 3);
  EXPECT_EQ(s.ObjectTypeName, "TCommand");
  EXPECT_EQ(s.ParentID, 8);
  EXPECT_EQ(s.ParentName, "conn");
  EXPECT_EQ(s.ParentType, 1);
  EXPECT_EQ(s.ParentTypeName, "TConnection");
  EXPECT_EQ(s.SQL, "select 1");
  EXPECT_EQ(s.Params, (std::vector<test::TWireParam>{{"p1", "Integer", "IN", "1"}, {"p2", "String[3]", "OUT", "'abc'"}}));
  EXPECT_EQ(s.CallStack, (std::vector<std::string>{"a", "", "b"}));

  const TWireMessage& e = got[2];
  EXPECT_EQ(e.Type, MT_EVENTEND);
  EXPECT_EQ(e.Description, "d2");
  EXPECT_EQ(e.EventID, 3);
  EXPECT_EQ(e.Time, 77u);
  EXPECT_EQ(e.Failed, 1);
  EXPECT_EQ(e.ErrorText, "boom");
  EXPECT_EQ(e.Params, (std::vector<test::TWireParam>{{"p", "Integer", "RESULT", "<NULL>"}}));
  EXPECT_EQ(e.RowsAffected, -1);
}

// Reads what TMemoryPacker wrote, for the receiving side's Read operations.
class TMemoryUnPacker : public TMessageUnPacker {
 public:
  // The bytes are taken by value and kept const, so Take's bounds check runs against a fixed size.
  explicit TMemoryUnPacker(std::vector<uint8_t> bytes) : FBytes(std::move(bytes)) {}
  void ReadByte(Byte& Value) override { Value = Take(1)[0]; }
  // The four bytes are read as unsigned, then converted, so FF FF FF FE comes back as -2.
  void ReadInteger(Integer& Value) override {
    Cardinal v;
    ReadCardinal(v);
    Value = Integer(v);
  }
  void ReadCardinal(Cardinal& Value) override {
    const uint8_t* p = Take(4);
    Value = Cardinal(p[0]) << 24 | Cardinal(p[1]) << 16 | Cardinal(p[2]) << 8 | p[3];
  }
  void ReadString(String& Value) override {
    Integer n;
    ReadInteger(n);
    // A negative count is rejected here, before it could become a huge size_t in Take.
    if (n < 0) throw Exception("negative length");
    Value.assign(reinterpret_cast<const char*>(Take(size_t(n))), size_t(n));
  }

 private:
  // n is compared with the bytes left, not FPos + n with the size, so a count near the size_t
  // maximum cannot wrap past the check. FPos never passes the size.
  const uint8_t* Take(size_t n) {
    if (n > FBytes.size() - FPos) throw Exception("short message");
    const uint8_t* p = FBytes.data() + FPos;
    FPos += n;
    return p;
  }
  const std::vector<uint8_t> FBytes;
  // Starts at 4 because the type has already been read by whoever picked the message class.
  size_t FPos = 4;  // after the type, which the caller reads
};

TEST(TesmerinMessagesTest, ReadMirrorsWrite) {
  TEventStartMessage start;
  start.ProcessId = 1;
  start.EventID = 2;
  start.StartTime = 0x80000001u;
  start.SQL = "q";
  start.Params = {{"a", "b", "c", "d"}};
  start.CallStack = {"f"};
  TEventStartMessage back;
  TMemoryUnPacker in(Packed(start));
  back.Read(in);
  EXPECT_EQ(back.StartTime, 0x80000001u);
  EXPECT_EQ(back.SQL, "q");
  ASSERT_EQ(back.Params.size(), 1u);
  EXPECT_EQ(back.Params[0].Value, "d");
  EXPECT_EQ(back.CallStack, std::vector<String>{"f"});

  TEventEndMessage end;
  end.EventID = 4;
  end.EndTime = 5;
  end.Failed = 1;
  end.RowsAffected = 6;
  TEventEndMessage endBack;
  TMemoryUnPacker endIn(Packed(end));
  endBack.Read(endIn);
  EXPECT_EQ(endBack.EventID, 4);
  EXPECT_EQ(endBack.Failed, 1);
  EXPECT_EQ(endBack.RowsAffected, 6);

  // A count larger than the input ends at the input's end, not in an allocation.
  const std::vector<uint8_t> packed = Packed(end);
  // Replacing the last 8 bytes with a count of 0x7FFFFFFF makes Read run past the end, and Take
  // throws "short message".
  std::vector<uint8_t> bad(packed.begin(), packed.end() - 8);  // the parameter count and RowsAffected
  bad.insert(bad.end(), {0x7F, 0xFF, 0xFF, 0xFF});
  TEventEndMessage badBack;
  TMemoryUnPacker badIn(bad);
  EXPECT_THROW(badBack.Read(badIn), Exception);
}

// Each string costs 4 count bytes plus its length. 1504 fits in twice the starting buffer. The
// second string brings the total to 21508, more than twice 2048, so the buffer grows to the exact
// need. The third string would pass the cap, so the buffer stops at MAX_BUF_SIZE.
TEST(TesmerinMessagesTest, BufferGrowsToItsCapThenFlushes) {
  TMemoryPacker packer;
  EXPECT_EQ(packer.BufferSize(), BUF_SIZE);
  packer.WriteString(String(1500, 'x'));
  EXPECT_EQ(packer.BufferSize(), 2048);  // twice its size covers the need
  packer.WriteString(String(20000, 'y'));
  EXPECT_EQ(packer.BufferSize(), 1508 + 20000);  // the need is more than twice
  // Nothing is flushed while growth alone can hold the data.
  EXPECT_TRUE(packer.Writes.empty());
  packer.WriteString(String(40000, 'z'));
  EXPECT_EQ(packer.BufferSize(), MAX_BUF_SIZE);
  packer.Flush();
  for (Integer w : packer.Writes) EXPECT_LE(w, MAX_BUF_SIZE);
  EXPECT_EQ(packer.Bytes.size(), 1504u + 20004u + 40004u);
}

// A 100000-byte SQL text cannot fit in one buffer of at most MAX_BUF_SIZE, so it has to go out in
// chunks.
TEST(TesmerinMessagesTest, LargeStringGoesOutInSeveralWritesOverTheSocket) {
  test::TMonitorListener listener;
  ASSERT_TRUE(listener.Ok());
  TCountingPacker packer;
  packer.SetHost("127.0.0.1");
  packer.SetPort(listener.Port());
  ASSERT_TRUE(packer.Open());

  TEventStartMessage msg;
  msg.SQL.assign(100000, 'q');
  // Distinct first and last characters catch a chunk that is lost or misplaced at either end.
  msg.SQL[0] = 'A';
  msg.SQL[99999] = 'Z';
  packer.WriteMessage(msg);
  ASSERT_TRUE(listener.WaitForMessages(0, 1));

  EXPECT_GE(packer.Writes.size(), 4u);
  Integer total = 0;
  for (Integer w : packer.Writes) {
    EXPECT_LE(w, MAX_BUF_SIZE);
    total += w;
  }
  const auto conns = listener.Connections();
  // The sum of the write sizes must match what the listener received, byte for byte.
  EXPECT_EQ(uint64_t(total), conns[0].Received);
  ASSERT_EQ(conns[0].Messages.size(), 1u);
  EXPECT_EQ(conns[0].Messages[0].SQL, msg.SQL);
  EXPECT_FALSE(conns[0].Garbled);
}

TEST(TesmerinMessagesTest, WriteOnAClosedStreamLosesTheMessageQuietly) {
  // WriteMessage is called with no connection at all; the test expects no exception and an
  // inactive state.
  TSocketMessagePacker packer;  // never opened
  TEventMessage msg;
  EXPECT_NO_THROW(packer.WriteMessage(msg));
  EXPECT_FALSE(packer.CheckActive());
  EXPECT_FALSE(packer.IsActive());
}

TEST(TesmerinMessagesTest, EmptyHostAndPortBecomeTheDefaults) {
  TSocketMessagePacker packer;
  // A time-out of zero lets Open try at once, whatever an earlier attempt did.
  packer.SetReconnectTimeout(0);
  packer.Open();  // connects or not, depending on what listens on port 1000 here
  packer.Close();
  EXPECT_EQ(packer.Host(), "localhost");
  EXPECT_EQ(packer.Port(), TesmerinPort);
}

TEST(TesmerinMessagesTest, NoConnectSoonerThanReconnectTimeoutAfterAFailure) {
  // The port was bound and then released, so the first Open fails fast, and the listener can bind
  // the same port afterwards.
  const int port = test::UnusedPort();
  TSocketMessagePacker packer;
  packer.SetHost("127.0.0.1");
  packer.SetPort(port);
  packer.SetReconnectTimeout(100);
  // The clock starts before the failing Open, so the later interval covers the whole pacing
  // window.
  const Cardinal before = GetTickCount();
  ASSERT_FALSE(packer.Open());
  test::TMonitorListener listener(port);
  ASSERT_TRUE(listener.Ok());
  // Within the time-out the packer does not even try.
  if (GetTickInterval(before, GetTickCount()) < 80) {
    EXPECT_FALSE(packer.Open());
    EXPECT_EQ(listener.ConnectionCount(), 0u);
  }
  bool open = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Retries every 5 ms for up to 10 s, until the packer's own pacing allows the connect.
  while (!open && std::chrono::steady_clock::now() < deadline) {
    open = packer.Open();
    if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(open);
  EXPECT_GE(GetTickInterval(before, GetTickCount()), 100u);
  EXPECT_TRUE(listener.WaitForConnections(1));
}

// SetParent adds the item to its parent's Childs. ParentNotExcluded skips only Excluded parents,
// while ParentNotExcludedFromTree also skips Shortened ones. An item that already has a parent
// throws when it is given another.
TEST(TesmerinMessagesTest, CallStackItemsHangUnderOneParent) {
  auto* root = new TCallStackItem;
  auto* mid = new TCallStackItem;
  auto* leaf = new TCallStackItem;
  mid->SetParent(root);
  leaf->SetParent(mid);
  EXPECT_EQ(root->Childs, std::vector<TCallStackItem*>{mid});
  EXPECT_EQ(leaf->ParentNotExcluded(), mid);
  mid->Shortened = true;
  EXPECT_EQ(leaf->ParentNotExcluded(), mid);
  EXPECT_EQ(leaf->ParentNotExcludedFromTree(), root);
  mid->Excluded = true;
  EXPECT_EQ(leaf->ParentNotExcluded(), root);
  auto* other = new TCallStackItem;
  EXPECT_ANY_THROW(leaf->SetParent(other));
  delete other;
  delete root;  // frees the children
}

}  // namespace
}  // namespace varnoth
