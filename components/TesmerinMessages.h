// The messages sent to an outside monitoring application and their wire
// format, plus the socket writer that sends them. The stream is one-way:
// the client writes and never reads. Every integer is 4 bytes big-endian,
// every string a byte count and that many bytes of UTF-8; a message is its
// type integer followed by its fields, without a length prefix.
#pragma once

#include <memory>
#include <vector>

#include "platform/Types.h"

namespace varnoth {

class TMonitorVioTcp;

inline constexpr Integer MT_EVENT = 1;
inline constexpr Integer MT_STARTUP = 2;
inline constexpr Integer MT_EVENTSTART = 4;
inline constexpr Integer MT_EVENTEND = 5;
inline constexpr Integer MT_PING = 6;

inline constexpr Integer TesmerinPort = 1000;
inline constexpr Cardinal DefaultReconnectTimeout = 5000;  // ms
inline constexpr Cardinal DefaultSendTimeout = 1000;       // ms
inline constexpr Integer BUF_SIZE = 1024;
inline constexpr Integer MAX_BUF_SIZE = 32768;

// The traced form of one statement parameter.
struct TMsgSQLParam {
  String Name;
  String DataType;
  String ParamType;
  String Value;
};
using TMsgSQLParams = std::vector<TMsgSQLParam>;

// Writes the wire form. Strings are UTF-8; bytes that are not valid UTF-8 go
// out as U+FFFD, so the count always matches what follows.
class TMessagePacker {
 public:
  virtual ~TMessagePacker() = default;
  virtual void WriteByte(Byte Value) = 0;
  virtual void WriteInteger(Integer Value) = 0;
  virtual void WriteString(const String& Value) = 0;
};

// The reading side, for a receiving application; this system has none
// concrete. A reader that runs out of input raises.
class TMessageUnPacker {
 public:
  virtual ~TMessageUnPacker() = default;
  virtual void ReadByte(Byte& Value) = 0;
  virtual void ReadInteger(Integer& Value) = 0;
  virtual void ReadCardinal(Cardinal& Value) = 0;
  virtual void ReadString(String& Value) = 0;
};

class TMonitorMessage {
 public:
  virtual ~TMonitorMessage() = default;
  // The fields after the type integer, which the caller writes or has read.
  virtual void Write(TMessagePacker& Packer) const;
  virtual void Read(TMessageUnPacker& Unpacker);
  // What the message holds in memory, roughly: the queue's byte budget counts it.
  virtual size_t ByteSize() const { return sizeof(*this); }

  Integer MessageType = 0;
  Integer ProcessId = 0;

 protected:
  explicit TMonitorMessage(Integer messageType) : MessageType(messageType) {}
};

class TEventMessage : public TMonitorMessage {
 public:
  TEventMessage() : TMonitorMessage(MT_EVENT) {}
  void Write(TMessagePacker& Packer) const override;
  void Read(TMessageUnPacker& Unpacker) override;
  size_t ByteSize() const override;

  Integer EventType = 0;
  String Description;
  // Kept for a receiving application; never transmitted.
  double TimeStamp = 0;
  Integer Index = 0;

 protected:
  explicit TEventMessage(Integer messageType) : TMonitorMessage(messageType) {}
};

class TStartupMessage : public TEventMessage {
 public:
  TStartupMessage() : TEventMessage(MT_STARTUP) {}
  void Write(TMessagePacker& Packer) const override;
  void Read(TMessageUnPacker& Unpacker) override;
  size_t ByteSize() const override;

  String ExeName;
  String Host;  // never transmitted
};

// Receiver-side: a node of a call-stack tree.
class TCallStackItem {
 public:
  TCallStackItem() = default;
  TCallStackItem(const TCallStackItem&) = delete;
  TCallStackItem& operator=(const TCallStackItem&) = delete;
  ~TCallStackItem();

  TCallStackItem* Parent() const { return FParent; }
  // Appends the node to Value's children; a node never moves between parents.
  void SetParent(TCallStackItem* Value);
  bool ExcludedFromTree() const { return Excluded || Shortened; }
  // The first ancestor not excluded (not excluded from the tree), or none.
  TCallStackItem* ParentNotExcluded() const;
  TCallStackItem* ParentNotExcludedFromTree() const;

  String Name;
  std::vector<TCallStackItem*> Childs;  // owned
  bool Excluded = false;
  bool Shortened = false;
  bool Highlighted = false;

 protected:
  TCallStackItem* FParent = nullptr;
};

// Receiver-side: an object that sent events.
struct TEventSender {
  Integer ID = 0;
  bool Deleted = false;
  String Name;
  Integer ObjectType = 0;
  String TypeName;
  TEventSender* Parent = nullptr;
  bool Highlighted = false;
};

class TEventEndMessage;

class TEventStartMessage : public TEventMessage {
 public:
  TEventStartMessage() : TEventMessage(MT_EVENTSTART) {}
  void Write(TMessagePacker& Packer) const override;
  void Read(TMessageUnPacker& Unpacker) override;
  size_t ByteSize() const override;

  Integer EventID = 0;
  Cardinal StartTime = 0;
  Integer ObjectID = 0;
  String ObjectName;
  Integer ObjectType = 0;
  String ObjectTypeName;
  Integer ParentID = 0;
  String ParentName;
  Integer ParentType = 0;
  String ParentTypeName;
  String SQL;
  TMsgSQLParams Params;
  std::vector<String> CallStack;
  // A receiving application's links; never transmitted, never owned.
  TEventSender* SenderObject = nullptr;
  TEventEndMessage* EndEvent = nullptr;
  TCallStackItem* CallStackItem = nullptr;
};

class TEventEndMessage : public TEventMessage {
 public:
  TEventEndMessage() : TEventMessage(MT_EVENTEND) {}
  void Write(TMessagePacker& Packer) const override;
  void Read(TMessageUnPacker& Unpacker) override;
  size_t ByteSize() const override;

  Integer EventID = 0;
  Cardinal EndTime = 0;
  Integer Failed = 0;
  String ErrorText;
  TMsgSQLParams Params;
  Integer RowsAffected = 0;
};

// Writes whole messages to a TCP stream through a buffer of 1024 bytes that
// grows to at most 32768; a larger message goes out in several writes. A
// socket failure closes the stream and loses the message being written.
// Used by one thread at a time, except Abort.
class TSocketMessagePacker : public TMessagePacker {
 public:
  TSocketMessagePacker();
  ~TSocketMessagePacker() override;
  TSocketMessagePacker(const TSocketMessagePacker&) = delete;
  TSocketMessagePacker& operator=(const TSocketMessagePacker&) = delete;

  // Connects unless the last attempt failed less than ReconnectTimeout ago.
  bool Open();
  void Close();
  bool IsActive();
  // On a live connection writes one MT_PING; answers whether it is still live.
  bool CheckActive();
  // Writes the type and the fields, then flushes.
  void WriteMessage(const TMonitorMessage& Msg);
  void Flush();
  void ClearBuffer() { FBufferOffset = 0; }
  void CheckAndRealloc(Integer Count);
  void WriteByte(Byte Value) override;
  void WriteInteger(Integer Value) override;
  void WriteString(const String& Value) override;
  // From any thread: shuts the socket down, so that a write or a connect
  // blocked in another thread returns at once.
  void Abort();

  const String& Host() const { return FHost; }
  void SetHost(const String& Value) { FHost = Value; }
  Integer Port() const { return FPort; }
  void SetPort(Integer Value) { FPort = Value; }
  Cardinal ReconnectTimeout() const { return FReconnectTimeout; }
  void SetReconnectTimeout(Cardinal Value) { FReconnectTimeout = Value; }
  Cardinal SendTimeout() const { return FSendTimeout; }
  void SetSendTimeout(Cardinal Value) { FSendTimeout = Value; }
  Integer BufferSize() const { return Integer(FBuffer.size()); }
  // Successful opens so far: a change tells a fresh connection.
  Cardinal ConnectCount() const { return FConnectCount; }

 protected:
  // Hands used bytes to the stream; answers how many it took.
  virtual Integer WriteOut(const Byte* Data, Integer Count);

  String FHost;
  Integer FPort = 0;
  Cardinal FReconnectTimeout = DefaultReconnectTimeout;
  Cardinal FSendTimeout = DefaultSendTimeout;
  std::unique_ptr<TMonitorVioTcp> FVioTcp;
  Cardinal FLastConnectTime = 0;
  bool FLastConnectFailed = false;
  TBytes FBuffer;
  Integer FBufferOffset = 0;
  Cardinal FConnectCount = 0;
};

}  // namespace varnoth
