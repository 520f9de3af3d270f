// The process-wide client of the outside monitoring application: a bounded
// ring of events that any thread fills and one sender thread empties into
// the socket writer. Nothing on the wire reaches the application: a missing
// or slow monitor costs at most the bounded queue, dropped events and a
// reconnect every ReconnectTimeout.
//
// The client sends statement texts, parameter values, user and server names
// in plain text without authentication, so it runs only after the process
// opts in (SetTesmerinEnabled); while off, nothing is queued and no thread
// or socket is made.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "components/TesmerinMessages.h"
#include "platform/Threads.h"
#include "platform/Types.h"

namespace varnoth {

inline constexpr Integer ET_APPSTARTED = 0;
inline constexpr Integer ET_APPFINISHED = 1;
inline constexpr Integer ET_CONNECT = 2;
inline constexpr Integer ET_DISCONNECT = 3;
inline constexpr Integer ET_BEGIN_TRANS = 4;
inline constexpr Integer ET_COMMIT = 5;
inline constexpr Integer ET_ROLLBACK = 6;
inline constexpr Integer ET_SAVEPOINT = 7;
inline constexpr Integer ET_PREPARE = 8;
inline constexpr Integer ET_UNPREPARE = 9;
inline constexpr Integer ET_EXECUTE = 10;
inline constexpr Integer ET_FETCH = 11;
inline constexpr Integer ET_BLOB = 12;
inline constexpr Integer ET_OBJ_CREATE = 13;
inline constexpr Integer ET_OBJ_DESTROY = 14;
inline constexpr Integer ET_CONN_POOL = 15;
inline constexpr Integer ET_MISC = 16;

inline constexpr Integer OT_UNKNOWN = 0;
inline constexpr Integer OT_CONNECTION = 1;
inline constexpr Integer OT_TRANSACTION = 2;
inline constexpr Integer OT_COMMAND = 3;
inline constexpr Integer OT_DATAREADER = 4;
inline constexpr Integer OT_CONNPOOL = 5;

// Ring slots; one stays free, so at most EventCacheSize - 1 messages wait.
inline constexpr Integer EventCacheSize = 1001;
// Bytes the waiting messages may hold; beyond it a new message is dropped
// as when the ring is full.
inline constexpr size_t QueuedBytesBudget = size_t(64) << 20;
// How long destruction lets the sender drain the ring before it cuts the
// socket and drops the rest.
inline constexpr Cardinal ShutdownDrainTimeout = 2000;  // ms

// One traced event, as the SQL monitor component fills it.
struct TMonitorEvent {
  Cardinal EventID = 0;  // 0 for a new event; the start's id for its end
  Integer EventType = 0;
  Integer ObjectID = 0;
  String ObjectName;
  Integer ObjectType = 0;
  String ObjectTypeName;
  Integer ParentID = 0;
  String ParentName;
  Integer ParentType = 0;
  String ParentTypeName;
  String Description;
  String SQL;
  TMsgSQLParams Params;
  bool Failed = false;
  String ErrorText;
  Integer RowsAffected = 0;
  std::vector<String> CallStack;
};

// The process-wide opt-in switch, off by default. The program sets it from
// its deployment settings; the SQL monitor component reads it before it
// touches the client, and the client queues nothing while it is off.
void SetTesmerinEnabled(bool Value);
bool TesmerinEnabled();

class TTesmerin;

// The one sender thread: takes messages from the ring and writes them.
class TEventSendThread : public TThread {
 public:
  explicit TEventSendThread(TTesmerin* Tesmerin);
  ~TEventSendThread() override;
  // Ends the body after what is queued now; wakes the thread.
  void Terminate();

 protected:
  friend class TTesmerin;
  void Execute() override;

  TTesmerin* FTesmerin;
  TEvent FConnectEvent{true, false};
  TEvent FEndEvent{true, false};
};

class TTesmerin {
 public:
  TTesmerin();
  // Lets the sender drain for at most ShutdownDrainTimeout, then shuts the
  // socket down, joins the sender and drops what is left.
  virtual ~TTesmerin();
  TTesmerin(const TTesmerin&) = delete;
  TTesmerin& operator=(const TTesmerin&) = delete;

  // Queues the startup message.
  void Startup();
  // Queues a finish message: sent only on a live connection, which it closes.
  void Finish();
  // Gives Event a new id (written back) and queues its start. The texts
  // and parameters move into the message, so that a trace builds them once:
  // Event keeps only its numbers.
  void SendEventStart(TMonitorEvent& Event);
  // Queues the end of Event, taking its texts the same way; an id of 0
  // takes the latest one given out.
  void SendEventEnd(TMonitorEvent& Event);
  // The start and the end of one event with the same texts.
  void SendEvent(TMonitorEvent& Event);
  // The sender thread's: whether a connection is up, connecting when needed.
  bool IsMonitorActive();

  // Settings, from any thread; the packer takes them at its next connect.
  String Caption() const;
  void SetCaption(const String& Value);
  String Host() const;
  void SetHost(const String& Value);
  Integer Port() const;
  void SetPort(Integer Value);
  Cardinal ReconnectTimeout() const;
  void SetReconnectTimeout(Cardinal Value);
  Cardinal SendTimeout() const;
  void SetSendTimeout(Cardinal Value);
  bool IsDesigning() const { return FIsDesigning.load(std::memory_order_relaxed); }
  void SetIsDesigning(bool Value) { FIsDesigning.store(Value, std::memory_order_relaxed); }

  // Messages dropped because the ring or the byte budget was full.
  UInt64 DroppedCount() const { return FDroppedCount.load(std::memory_order_relaxed); }
  bool SenderStarted() const;

 protected:
  friend class TEventSendThread;
  TStartupMessage* GetStartupMessage();
  // Takes ownership of Msg (but for the startup message); false when dropped.
  bool AddEvent(TEventMessage* Msg);
  // The sender's body after each wake-up: sends until the ring is empty.
  void SendQueued(TEventSendThread& Thread);
  // The sender's, after the ring ran empty: whether a message came within a
  // short while.
  bool AwaitBriefly();
  void ReleaseMessage(TEventMessage* Msg);

  const Integer FProcessId;  // asked once: the call is a system call
  std::unique_ptr<TSocketMessagePacker> FPacker;  // the sender thread's only
  mutable std::mutex FSettingsLock;               // guards the settings below
  String FCaption;
  String FHost;
  Integer FPort = TesmerinPort;
  Cardinal FReconnectTimeout = DefaultReconnectTimeout;
  Cardinal FSendTimeout = DefaultSendTimeout;
  std::atomic<Cardinal> FLastEventID{0};
  // Slots between head and tail belong to the sender, the others to the
  // queueing side; the index stores publish the slots (release/acquire or
  // stronger).
  std::array<TEventMessage*, EventCacheSize> FEventCache{};
  std::atomic<Integer> FCacheHead{0};  // written by the sender only
  std::atomic<Integer> FCacheTail{0};  // written under FAddEventLock only
  // Slots from here to head hold messages sent but not yet freed; under
  // FAddEventLock.
  Integer FCacheFreed = 0;
  std::atomic<size_t> FQueuedBytes{0};
  std::atomic<UInt64> FDroppedCount{0};
  std::once_flag FStartupOnce;
  std::unique_ptr<TStartupMessage> FStartupMessage;
  mutable std::mutex FAddEventLock;
  TEvent FNewMesEvent{false, false};
  std::unique_ptr<TEventSendThread> FSendThread;  // created under FAddEventLock
  std::atomic<bool> FIsDesigning{false};
  // Set at destruction once the drain time is up: the sender drops the rest.
  std::atomic<bool> FDropAll{false};
  // Runs on the sender thread before each round of sending; tests hold the
  // sender with it. Set before the first message.
  std::function<void()> FBeforeSend;
};

// The process-wide client: made on the first call (once, whichever threads
// ask first), destroyed by the components' shutdown. None before the
// components' start-up and after their shutdown.
TTesmerin* GetTesmerin();
// The components' start-up and shutdown call these.
void StartUpTesmerin();
void ShutDownTesmerin();

}  // namespace varnoth
