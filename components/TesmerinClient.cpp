#include "components/TesmerinClient.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/SysUtils.h"
#include "platform/System.h"

namespace varnoth {
namespace {

std::atomic<bool> TheTesmerinEnabled{false};

// The process-wide client lives in a holder that the components' start-up
// makes and their shutdown frees; the client inside is made on first use.
struct TTesmerinHolder {
  std::once_flag Once;
  std::unique_ptr<TTesmerin> Client;
};
std::mutex HolderLock;  // start-up and shutdown only
std::atomic<TTesmerinHolder*> TheHolder{nullptr};

Integer NextIndex(Integer i) { return i == EventCacheSize - 1 ? 0 : i + 1; }


}  // namespace

void SetTesmerinEnabled(bool Value) { TheTesmerinEnabled.store(Value, std::memory_order_relaxed); }
bool TesmerinEnabled() { return TheTesmerinEnabled.load(std::memory_order_relaxed); }

TTesmerin* GetTesmerin() {
  TTesmerinHolder* holder = TheHolder.load(std::memory_order_acquire);
  if (!holder) return nullptr;
  std::call_once(holder->Once, [holder] { holder->Client = std::make_unique<TTesmerin>(); });
  return holder->Client.get();
}

void StartUpTesmerin() {
  std::lock_guard lock(HolderLock);
  if (!TheHolder.load(std::memory_order_relaxed))
    TheHolder.store(new TTesmerinHolder, std::memory_order_release);
}

void ShutDownTesmerin() {
  std::lock_guard lock(HolderLock);
  delete TheHolder.exchange(nullptr, std::memory_order_acq_rel);
}

// ---- sender thread ---------------------------------------------------------------

TEventSendThread::TEventSendThread(TTesmerin* Tesmerin) : FTesmerin(Tesmerin) {}

TEventSendThread::~TEventSendThread() {
  Terminate();
  if (Started()) WaitFor();
}

void TEventSendThread::Terminate() {
  TThread::Terminate();
  FTesmerin->FNewMesEvent.SetEvent();
  if (IsLibrary) FEndEvent.WaitFor(1000);
}

void TEventSendThread::Execute() {
  while (!Terminated()) {
    FTesmerin->FNewMesEvent.WaitFor(INFINITE);
    do {
      if (FTesmerin->FBeforeSend) FTesmerin->FBeforeSend();
      FTesmerin->SendQueued(*this);
    } while (!Terminated() && FTesmerin->AwaitBriefly());
  }
  FConnectEvent.SetEvent();
  FEndEvent.SetEvent();
}

// ---- client ------------------------------------------------------------------------

TTesmerin::TTesmerin() : FProcessId(Integer(::getpid())) {}

TTesmerin::~TTesmerin() {
  {
    // Queueing has ended; the lock only orders this with the last AddEvent.
    std::lock_guard lock(FAddEventLock);
  }
  if (FSendThread) {
    // Terminating wakes the sender, which sends what is queued and ends;
    // a listener that does not read must not hold the process longer than
    // the drain time, so then the socket is cut and the rest dropped.
    FSendThread->Terminate();
    if (FSendThread->FEndEvent.WaitFor(ShutdownDrainTimeout) != wrSignaled) {
      FDropAll.store(true);
      FPacker->Abort();
    }
    FSendThread->WaitFor();
    FSendThread.reset();
  }
  for (Integer i = FCacheFreed; i != FCacheTail.load(); i = NextIndex(i)) ReleaseMessage(FEventCache[size_t(i)]);
}

// The startup message is the only one of its type, and FStartupMessage owns it.
void TTesmerin::ReleaseMessage(TEventMessage* Msg) {
  if (Msg->MessageType != MT_STARTUP) delete Msg;
}

bool TTesmerin::SenderStarted() const {
  std::lock_guard lock(FAddEventLock);
  return FSendThread != nullptr;
}

TStartupMessage* TTesmerin::GetStartupMessage() {
  std::call_once(FStartupOnce, [this] {
    auto msg = std::make_unique<TStartupMessage>();
    msg->ProcessId = FProcessId;
    msg->EventType = ET_APPSTARTED;
    msg->Description = Format("%s monitoring is started", Caption());
    msg->ExeName = ExecutableFileName();
    FStartupMessage = std::move(msg);
  });
  return FStartupMessage.get();
}

bool TTesmerin::AddEvent(TEventMessage* Msg) {
  // The startup message stays with FStartupMessage; any other is ours now.
  std::unique_ptr<TEventMessage> owned(Msg->MessageType == MT_STARTUP ? nullptr : Msg);
  const size_t bytes = Msg->ByteSize();
  std::lock_guard lock(FAddEventLock);
  // Messages the sender is done with are freed here, by a queueing thread:
  // freed on the sender, every block would go back to the queueing thread's
  // heap arena under its lock, and each message queued would contend for it.
  const Integer head = FCacheHead.load(std::memory_order_acquire);
  for (; FCacheFreed != head; FCacheFreed = NextIndex(FCacheFreed)) ReleaseMessage(FEventCache[size_t(FCacheFreed)]);
  const Integer tail = FCacheTail.load(std::memory_order_relaxed);
  const Integer next = NextIndex(tail);
  if (next == head || FQueuedBytes.load(std::memory_order_relaxed) + bytes > QueuedBytesBudget) {
    FDroppedCount.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  FQueuedBytes.fetch_add(bytes, std::memory_order_relaxed);
  FEventCache[size_t(tail)] = Msg;
  owned.release();
  // Only a sender that found the ring empty waits: wake it then, not for
  // every message. This store and load and the sender's head store and
  // tail load are sequentially consistent, so either the sender sees this
  // tail or this sees its head.
  FCacheTail.store(next, std::memory_order_seq_cst);
  if (FCacheHead.load(std::memory_order_seq_cst) == tail) FNewMesEvent.SetEvent();
  if (!FSendThread) {
    // Made here, before the sender exists, so that destruction can cut its
    // socket from this side without racing the sender.
    if (!FPacker) FPacker = std::make_unique<TSocketMessagePacker>();
    auto thread = std::make_unique<TEventSendThread>(this);
    try {
      thread->Start();
    } catch (const Exception&) {
      // No thread to be had: the message waits, the next one tries again.
      return true;
    }
    FSendThread = std::move(thread);
    // In a loaded library the first message gets its connect attempt before
    // the caller goes on.
    if (IsLibrary) FSendThread->FConnectEvent.WaitFor(1000);
  }
  return true;
}

void TTesmerin::SendQueued(TEventSendThread& Thread) {
  for (;;) {
    const Integer head = FCacheHead.load(std::memory_order_relaxed);
    if (head == FCacheTail.load(std::memory_order_seq_cst)) break;
    TEventMessage* msg = FEventCache[size_t(head)];
    if (!FDropAll.load()) {
      try {
        const bool finish = msg->EventType == ET_APPFINISHED;
        const bool active = FPacker && FPacker->CheckActive();  // one ping on a live connection
        const Cardinal connects = FPacker ? FPacker->ConnectCount() : 0;
        // A finish never opens a connection; anything else may.
        const bool ok = finish ? active : IsMonitorActive();
        Thread.FConnectEvent.SetEvent();
        if (ok) {
          // A fresh connection carries the startup message first; that
          // includes one opened because the second ping found the first
          // connection gone.
          const bool fresh = !active || FPacker->ConnectCount() != connects;
          if (fresh && msg->EventType != ET_APPSTARTED) FPacker->WriteMessage(*GetStartupMessage());
          FPacker->WriteMessage(*msg);
          if (finish) FPacker->Close();
        }
      } catch (...) {
        // Nothing of the monitor's stream reaches the application: the
        // message is lost, the next one tries again.
      }
    }
    FQueuedBytes.fetch_sub(msg->ByteSize(), std::memory_order_relaxed);
    FCacheHead.store(NextIndex(head), std::memory_order_seq_cst);  // see AddEvent
  }
}

bool TTesmerin::AwaitBriefly() {
  // A busy caller queues again within microseconds; waking a sleeping sender
  // is a system call on the caller's side that costs more than the message.
  // So the sender looks a little longer before it sleeps.
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  do {
    if (FCacheHead.load(std::memory_order_relaxed) != FCacheTail.load(std::memory_order_seq_cst)) return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

bool TTesmerin::IsMonitorActive() {
  if (FPacker && FPacker->CheckActive()) return true;
  if (!FPacker) FPacker = std::make_unique<TSocketMessagePacker>();
  {
    std::lock_guard lock(FSettingsLock);
    FPacker->SetHost(FHost);
    FPacker->SetPort(FPort);
    FPacker->SetReconnectTimeout(FReconnectTimeout);
    FPacker->SetSendTimeout(FSendTimeout);
  }
  return FPacker->Open();
}

void TTesmerin::Startup() {
  if (!TesmerinEnabled()) return;
  AddEvent(GetStartupMessage());
}

void TTesmerin::Finish() {
  if (!TesmerinEnabled()) return;
  auto msg = std::make_unique<TEventMessage>();
  msg->ProcessId = FProcessId;
  msg->EventType = ET_APPFINISHED;
  msg->Description = Format("%s monitoring is finished", Caption());
  AddEvent(msg.release());
}

void TTesmerin::SendEventStart(TMonitorEvent& Event) {
  if (!TesmerinEnabled()) return;
  // Ids run from 1 and skip 0 at the wrap: 0 means "no id yet".
  Cardinal id;
  do id = FLastEventID.fetch_add(1, std::memory_order_relaxed) + 1;
  while (id == 0);
  Event.EventID = id;
  auto msg = std::make_unique<TEventStartMessage>();
  msg->ProcessId = FProcessId;
  msg->EventID = Integer(id);
  msg->StartTime = GetTickCount();
  msg->EventType = Event.EventType;
  msg->Description = std::move(Event.Description);
  msg->ObjectID = Event.ObjectID;
  msg->ObjectName = std::move(Event.ObjectName);
  msg->ObjectType = Event.ObjectType;
  msg->ObjectTypeName = std::move(Event.ObjectTypeName);
  msg->ParentID = Event.ParentID;
  msg->ParentName = std::move(Event.ParentName);
  msg->ParentType = Event.ParentType;
  msg->ParentTypeName = std::move(Event.ParentTypeName);
  msg->SQL = std::move(Event.SQL);
  msg->Params = std::move(Event.Params);
  msg->CallStack = std::move(Event.CallStack);
  AddEvent(msg.release());
}

void TTesmerin::SendEventEnd(TMonitorEvent& Event) {
  if (!TesmerinEnabled()) return;
  auto msg = std::make_unique<TEventEndMessage>();
  msg->ProcessId = FProcessId;
  msg->EndTime = GetTickCount();
  // An end without a start of its own belongs to the latest event.
  msg->EventID = Integer(Event.EventID != 0 ? Event.EventID : FLastEventID.load(std::memory_order_relaxed));
  msg->EventType = Event.EventType;
  msg->Description = std::move(Event.Description);
  msg->Failed = Event.Failed ? 1 : 0;
  msg->ErrorText = std::move(Event.ErrorText);
  msg->Params = std::move(Event.Params);
  msg->RowsAffected = Event.RowsAffected;
  AddEvent(msg.release());
}

void TTesmerin::SendEvent(TMonitorEvent& Event) {
  TMonitorEvent start = Event;
  SendEventStart(start);
  Event.EventID = start.EventID;
  SendEventEnd(Event);
}

// ---- settings ------------------------------------------------------------------------

String TTesmerin::Caption() const {
  std::lock_guard lock(FSettingsLock);
  return FCaption;
}
void TTesmerin::SetCaption(const String& Value) {
  std::lock_guard lock(FSettingsLock);
  FCaption = Value;
}
String TTesmerin::Host() const {
  std::lock_guard lock(FSettingsLock);
  return FHost;
}
void TTesmerin::SetHost(const String& Value) {
  std::lock_guard lock(FSettingsLock);
  FHost = Value;
}
Integer TTesmerin::Port() const {
  std::lock_guard lock(FSettingsLock);
  return FPort;
}
void TTesmerin::SetPort(Integer Value) {
  std::lock_guard lock(FSettingsLock);
  FPort = Value;
}
Cardinal TTesmerin::ReconnectTimeout() const {
  std::lock_guard lock(FSettingsLock);
  return FReconnectTimeout;
}
void TTesmerin::SetReconnectTimeout(Cardinal Value) {
  std::lock_guard lock(FSettingsLock);
  FReconnectTimeout = Value;
}
Cardinal TTesmerin::SendTimeout() const {
  std::lock_guard lock(FSettingsLock);
  return FSendTimeout;
}
void TTesmerin::SetSendTimeout(Cardinal Value) {
  std::lock_guard lock(FSettingsLock);
  FSendTimeout = Value;
}

}  // namespace varnoth
