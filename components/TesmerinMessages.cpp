/*
 * Encodes monitor messages in the wire format, sends them through a buffered TCP writer, and
 * implements the receiver-side call-stack tree. Each message's Write calls its base's Write before
 * adding its own fields, and each Read follows the same order, so the wire form of a subclass is
 * its base's fields followed by its own. TSocketMessagePacker gathers integers and strings in
 * FBuffer, grows the buffer up to MAX_BUF_SIZE, and flushes it to TMonitorVioTcp when it fills or
 * when a message ends. A SocketException raised in WriteMessage or CheckActive closes the stream.
 * Open waits ReconnectTimeout after a failed connect before it tries again.
 */
#include "components/TesmerinMessages.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "core/CRFunctions.h"
#include "net/CRVioTcp.h"
#include "platform/CodePages.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/Threads.h"

namespace varnoth {

// The monitor's TCP stream. Its connect can be cut from another thread
// (Abort), which the base class's cannot: its socket is not visible until
// connected. After Abort it refuses to connect again.
class TMonitorVioTcp : public TCRVioTcp {
 public:
  // Resolves the host to its first IPv4 address and creates the socket. It registers the socket in
  // FConnectingSd so that Abort can shut down the blocking connect. It publishes the socket in FSd
  // only when the connect succeeded and no Abort came. Every failure path returns false with
  // FLastError set.
  bool TryConnect() override {
    TCRVio::TryConnect();
    FLastError.clear();
    FLastErrorCode = 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (::getaddrinfo(FHostName.c_str(), nullptr, &hints, &list) != 0 || !list) {
      if (list) ::freeaddrinfo(list);
      FLastError = Format("Unknown host '%s'", FHostName);
      return false;
    }
    sockaddr_in addr{};
    // The hints ask for AF_INET only, so the first entry is a sockaddr_in; the copy is capped at
    // its size. No service is passed, so the port is set afterwards.
    std::memcpy(&addr, list->ai_addr, std::min(sizeof addr, size_t(list->ai_addrlen)));
    ::freeaddrinfo(list);
    addr.sin_port = htons(uint16_t(FPort));

    // SOCK_CLOEXEC keeps the descriptor out of any child process the program execs.
    const int sd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (sd < 0) {
      FLastErrorCode = errno;
      FLastError = SocketErrorText("Cannot create TCP/IP socket", FLastErrorCode);
      return false;
    }
    {
      std::lock_guard lock(FConnectLock);
      // Once Abort has run, every later connect is refused before it starts.
      if (FAborted) {
        ::close(sd);
        return false;
      }
      FConnectingSd = sd;
    }
    const int rc = ::connect(sd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // errno is captured at once, because setsockopt and CloseSocket could overwrite it.
    const int err = rc == 0 ? 0 : errno;
    if (rc == 0) {
      // TCP_NODELAY makes each flush go out without a Nagle delay; a failure here is ignored.
      int on = 1;
      ::setsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    CloseSocket();
    bool aborted;
    {
      // Abort shuts the socket down only while it is registered here or
      // published in FSd, so the number is never closed under it, and a
      // connection made as Abort came is never used.
      std::lock_guard lock(FConnectLock);
      FConnectingSd = -1;
      aborted = FAborted;
      if (rc == 0 && !aborted) FSd = sd;
    }
    if (rc != 0 || aborted) {
      ::close(sd);
      FLastErrorCode = err;
      FLastError = Format("Cannot connect to server on host '%s':\r\n%s", FHostName,
                          aborted ? "Connection aborted" : std::strerror(err));
      return false;
    }
    return true;
  }

  void Abort() {
    std::lock_guard lock(FConnectLock);
    FAborted = true;
    // The socket is shut down rather than closed, so the number stays valid for the thread blocked
    // in connect, which closes it itself.
    if (FConnectingSd != -1) ::shutdown(FConnectingSd, SHUT_RDWR);
    ShutDown(SHUT_RDWR);
  }

 private:
  std::mutex FConnectLock;
  int FConnectingSd = -1;  // guarded by FConnectLock
  bool FAborted = false;   // guarded by FConnectLock
};

namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when the byte starts none.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  // Precondition: i < s.size().
  const auto b = [&](size_t k) { return Byte(s[k]); };
  const Byte c = b(i);
  const size_t left = s.size() - i;
  if (c < 0x80) return 1;
  const auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  // Lead bytes C0, C1 and F5 to FF fall through to 0, since they could only start an overlong
  // sequence or one above U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    // E0 80 80 is rejected because it encodes U+0000 in three bytes. ED A0 80 is rejected because
    // it would encode the surrogate U+D800.
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Runs of ASCII are the common case: eight bytes at a time.
    while (i + 8 <= s.size()) {
      UInt64 word;
      std::memcpy(&word, s.data() + i, 8);
      // The mask tests the high bit of all eight bytes; memcpy avoids an unaligned load.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    while (i < s.size() && Byte(s[i]) < 0x80) ++i;
    if (i == s.size()) break;
    const size_t n = Utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// This is a rough memory estimate of the struct plus the string contents; it ignores string
// capacity.
size_t StringsSize(const TMsgSQLParams& params) {
  size_t n = 0;
  for (const TMsgSQLParam& p : params)
    n += sizeof p + p.Name.size() + p.DataType.size() + p.ParamType.size() + p.Value.size();
  return n;
}

// The order is a count, then four strings per parameter; ReadParams must read in the same order.
void WriteParams(TMessagePacker& packer, const TMsgSQLParams& params) {
  packer.WriteInteger(Integer(params.size()));
  for (const TMsgSQLParam& p : params) {
    packer.WriteString(p.Name);
    packer.WriteString(p.DataType);
    packer.WriteString(p.ParamType);
    packer.WriteString(p.Value);
  }
}

// A count read from outside allocates nothing by itself: entries are added
// one by one as they are read, so a bad count ends at the end of the input.
void ReadParams(TMessageUnPacker& unpacker, TMsgSQLParams& params) {
  // A count of zero or below reads no entries.
  Integer count = 0;
  unpacker.ReadInteger(count);
  params.clear();
  for (Integer i = 0; i < count; ++i) {
    TMsgSQLParam p;
    unpacker.ReadString(p.Name);
    unpacker.ReadString(p.DataType);
    unpacker.ReadString(p.ParamType);
    unpacker.ReadString(p.Value);
    params.push_back(std::move(p));
  }
}

// Invalid bytes become U+FFFD, one each.
String ValidUtf8(std::string_view s) {
  if (IsValidUtf8(s)) return String(s);
  String out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8SequenceLength(s, i);
    // Each bad byte is replaced on its own. "a\xC0b" becomes "a", EF BF BD, "b". A truncated
    // "\xE2\x82" at the end becomes two replacement characters, because neither byte starts a
    // complete sequence.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

// ---- messages ------------------------------------------------------------------

void TMonitorMessage::Write(TMessagePacker& Packer) const { Packer.WriteInteger(ProcessId); }

void TMonitorMessage::Read(TMessageUnPacker& Unpacker) { Unpacker.ReadInteger(ProcessId); }

// Every event message therefore begins with ProcessId, EventType and Description on the wire.
void TEventMessage::Write(TMessagePacker& Packer) const {
  TMonitorMessage::Write(Packer);
  Packer.WriteInteger(EventType);
  Packer.WriteString(Description);
}

void TEventMessage::Read(TMessageUnPacker& Unpacker) {
  TMonitorMessage::Read(Unpacker);
  Unpacker.ReadInteger(EventType);
  Unpacker.ReadString(Description);
}

// TimeStamp and Index count only through sizeof; they are not written.
size_t TEventMessage::ByteSize() const { return sizeof(*this) + Description.size(); }

void TStartupMessage::Write(TMessagePacker& Packer) const {
  TEventMessage::Write(Packer);
  Packer.WriteString(ExeName);
}

void TStartupMessage::Read(TMessageUnPacker& Unpacker) {
  TEventMessage::Read(Unpacker);
  Unpacker.ReadString(ExeName);
}

size_t TStartupMessage::ByteSize() const {
  // Host is never written, but it holds memory, so the budget counts it.
  return sizeof(*this) + Description.size() + ExeName.size() + Host.size();
}

void TEventStartMessage::Write(TMessagePacker& Packer) const {
  TEventMessage::Write(Packer);
  Packer.WriteInteger(EventID);
  // StartTime goes out as four bytes and is read back as a Cardinal at 457, so values above
  // 0x7FFFFFFF come through unchanged.
  Packer.WriteInteger(Integer(StartTime));
  Packer.WriteInteger(ObjectID);
  Packer.WriteString(ObjectName);
  Packer.WriteInteger(ObjectType);
  Packer.WriteString(ObjectTypeName);
  Packer.WriteInteger(ParentID);
  Packer.WriteString(ParentName);
  Packer.WriteInteger(ParentType);
  Packer.WriteString(ParentTypeName);
  Packer.WriteString(SQL);
  WriteParams(Packer, Params);
  Packer.WriteInteger(Integer(CallStack.size()));
  for (const String& entry : CallStack) Packer.WriteString(entry);
}

void TEventStartMessage::Read(TMessageUnPacker& Unpacker) {
  TEventMessage::Read(Unpacker);
  Unpacker.ReadInteger(EventID);
  Unpacker.ReadCardinal(StartTime);
  Unpacker.ReadInteger(ObjectID);
  Unpacker.ReadString(ObjectName);
  Unpacker.ReadInteger(ObjectType);
  Unpacker.ReadString(ObjectTypeName);
  Unpacker.ReadInteger(ParentID);
  Unpacker.ReadString(ParentName);
  Unpacker.ReadInteger(ParentType);
  Unpacker.ReadString(ParentTypeName);
  Unpacker.ReadString(SQL);
  ReadParams(Unpacker, Params);
  Integer count = 0;
  Unpacker.ReadInteger(count);
  CallStack.clear();
  for (Integer i = 0; i < count; ++i) {
    String entry;
    Unpacker.ReadString(entry);
    CallStack.push_back(std::move(entry));
  }
}

size_t TEventStartMessage::ByteSize() const {
  size_t n = sizeof(*this) + Description.size() + ObjectName.size() + ObjectTypeName.size() + ParentName.size() +
             ParentTypeName.size() + SQL.size() + StringsSize(Params);
  // Each entry counts both its String object and its bytes.
  for (const String& entry : CallStack) n += sizeof entry + entry.size();
  return n;
}

void TEventEndMessage::Write(TMessagePacker& Packer) const {
  TEventMessage::Write(Packer);
  Packer.WriteInteger(EventID);
  Packer.WriteInteger(Integer(EndTime));
  Packer.WriteInteger(Failed);
  Packer.WriteString(ErrorText);
  WriteParams(Packer, Params);
  Packer.WriteInteger(RowsAffected);
}

void TEventEndMessage::Read(TMessageUnPacker& Unpacker) {
  TEventMessage::Read(Unpacker);
  Unpacker.ReadInteger(EventID);
  Unpacker.ReadCardinal(EndTime);
  Unpacker.ReadInteger(Failed);
  Unpacker.ReadString(ErrorText);
  ReadParams(Unpacker, Params);
  Unpacker.ReadInteger(RowsAffected);
}

size_t TEventEndMessage::ByteSize() const {
  return sizeof(*this) + Description.size() + ErrorText.size() + StringsSize(Params);
}

// ---- receiver-side call-stack tree ---------------------------------------------------

TCallStackItem::~TCallStackItem() {
  // Deleting a child deletes its own children in turn, so destroying the root frees the whole
  // tree.
  for (TCallStackItem* child : Childs) delete child;
}

void TCallStackItem::SetParent(TCallStackItem* Value) {
  // Setting the same parent again is a no-op, so a child is never appended twice. Setting null on
  // a node that already has a parent fails the Assert.
  if (Value == FParent) return;
  Assert(FParent == nullptr, "A call-stack item cannot move to another parent");
  FParent = Value;
  if (Value) Value->Childs.push_back(this);
}

TCallStackItem* TCallStackItem::ParentNotExcluded() const {
  TCallStackItem* p = FParent;
  while (p && p->Excluded) p = p->FParent;
  return p;
}

TCallStackItem* TCallStackItem::ParentNotExcludedFromTree() const {
  TCallStackItem* p = FParent;
  while (p && p->ExcludedFromTree()) p = p->FParent;
  return p;
}

// ---- socket writer ----------------------------------------------------------------------

TSocketMessagePacker::TSocketMessagePacker()
    : FVioTcp(std::make_unique<TMonitorVioTcp>()), FBuffer(size_t(BUF_SIZE)) {}

TSocketMessagePacker::~TSocketMessagePacker() = default;

bool TSocketMessagePacker::Open() {
  // If the last connect failed at tick 10000 and ReconnectTimeout is 5000, every Open before tick
  // 15000 returns false without touching the socket.
  if (FLastConnectFailed && GetTickInterval(FLastConnectTime, GetTickCount()) < FReconnectTimeout) return false;
  // The defaults are written back, so later reads of Host and Port return them.
  if (FHost.empty()) FHost = "localhost";
  if (FPort == 0) FPort = TesmerinPort;
  try {
    FVioTcp->Close();
    FVioTcp->SetHost(FHost);
    FVioTcp->SetPort(FPort);
    if (FVioTcp->TryConnect()) {
      // Whole seconds; below one second none is set.
      const Cardinal seconds = FSendTimeout / 1000;
      if (seconds > 0) FVioTcp->SetSendTimeout(Integer(std::min<Cardinal>(seconds, 0x7FFFFFFF)));
      FLastConnectFailed = false;
      ++FConnectCount;
      return true;
    }
  } catch (const Exception&) {
    // a failed connect, whatever raised it
  }
  // This is reached both on a false TryConnect and on an exception.
  Close();
  FLastConnectFailed = true;
  FLastConnectTime = GetTickCount();
  return false;
}

void TSocketMessagePacker::Close() { FVioTcp->Close(); }

bool TSocketMessagePacker::IsActive() { return FVioTcp->GetConnected(); }

// The stream is never read, so a write is the only step here that can notice a peer that went
// away.
bool TSocketMessagePacker::CheckActive() {
  if (!IsActive()) return false;
  try {
    ClearBuffer();
    WriteInteger(MT_PING);
    Flush();
  } catch (const SocketException&) {
    Close();
  }
  return IsActive();
}

void TSocketMessagePacker::WriteMessage(const TMonitorMessage& Msg) {
  try {
    // Clearing the buffer first keeps bytes left over from an earlier failed message out of this
    // one.
    ClearBuffer();
    WriteInteger(Msg.MessageType);
    Msg.Write(*this);
    Flush();
  } catch (const SocketException&) {
    // The message is lost without an error; the caller sees the loss only through IsActive.
    ClearBuffer();
    Close();
  }
}

Integer TSocketMessagePacker::WriteOut(const Byte* Data, Integer Count) { return FVioTcp->Write(Data, 0, Count); }

void TSocketMessagePacker::Flush() {
  if (FBufferOffset == 0) return;
  const Integer written = WriteOut(FBuffer.data(), FBufferOffset);
  // A short write leaves the peer with a partial message, so the buffer is emptied and the
  // exception ends the message.
  if (written < FBufferOffset) {
    // A part of a message on the wire cannot be taken back: the stream is
    // closed by the caller and the message is lost.
    FBufferOffset = 0;
    const String& error = FVioTcp->LastError();
    throw SocketException(error.empty() ? String("Error on data writing to the connection: Invalid socket") : error,
                          FVioTcp->LastErrorCode());
  }
  FBufferOffset = 0;
}

void TSocketMessagePacker::CheckAndRealloc(Integer Count) {
  const Integer size = Integer(FBuffer.size());
  // With size 1024, offset 1000 and Count 100, the buffer grows to max(1100, 2048) = 2048. Once at
  // MAX_BUF_SIZE it only flushes, so Count must not exceed MAX_BUF_SIZE.
  if (size - FBufferOffset < Count && size < MAX_BUF_SIZE) {
    const Integer grown = std::min(std::max(FBufferOffset + Count, size * 2), MAX_BUF_SIZE);
    FBuffer.resize(size_t(grown));
  }
  if (Integer(FBuffer.size()) - FBufferOffset < Count) Flush();
}

void TSocketMessagePacker::WriteByte(Byte Value) {
  CheckAndRealloc(1);
  FBuffer[size_t(FBufferOffset++)] = Value;
}

void TSocketMessagePacker::WriteInteger(Integer Value) {
  CheckAndRealloc(4);
  const Cardinal v = Cardinal(Value);
  Byte* p = FBuffer.data() + FBufferOffset;
  // 0x01020304 goes out as 01 02 03 04; negative values go out in two's complement through the
  // Cardinal cast.
  p[0] = Byte(v >> 24);
  p[1] = Byte(v >> 16);
  p[2] = Byte(v >> 8);
  p[3] = Byte(v);
  FBufferOffset += 4;
}

void TSocketMessagePacker::WriteString(const String& Value) {
  String fixed;
  std::string_view s = Value;
  if (!IsValidUtf8(s)) {
    fixed = ValidUtf8(s);
    s = fixed;
  }
  // The count is taken from the repaired text, so it matches the bytes that follow.
  WriteInteger(Integer(s.size()));
  while (!s.empty()) {
    // Pieces are capped at MAX_BUF_SIZE so that CheckAndRealloc can always make room. Take 40000
    // bytes after the count at offset 4 of a full-size buffer. The count is flushed and 32768
    // bytes are copied. The next round flushes those and copies the last 7232.
    const Integer piece = Integer(std::min<size_t>(s.size(), size_t(MAX_BUF_SIZE)));
    CheckAndRealloc(piece);
    const Integer n = std::min(piece, Integer(FBuffer.size()) - FBufferOffset);
    std::memcpy(FBuffer.data() + FBufferOffset, s.data(), size_t(n));
    FBufferOffset += n;
    s.remove_prefix(size_t(n));
  }
}

// Abort is safe to call from another thread only because TMonitorVioTcp guards it with its own
// lock.
void TSocketMessagePacker::Abort() { FVioTcp->Abort(); }

}  // namespace varnoth
