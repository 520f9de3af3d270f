// The alerter component: listens for named server events and sends them
// through a provider alerter whose class a descendant names. Around it the
// component keeps the event names, the implicit connection while listening
// or sending, the sending transaction with its commit, the automatic start
// when the connection connects, and the delivery of events and errors.
//
// A provider alerter may report from a thread of its own: such a report is
// posted to the queue of the thread that made the component and handled
// when that thread processes its messages, so the application's callbacks
// and the closing of the implicit connection run on the component's thread.
//
// Free it with FreeAndNil or let its owner free it: the stop and the
// leaving of the connection run in BeforeDestruction, where overrides
// still answer.
#pragma once

#include <exception>
#include <functional>

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"
#include "platform/Threads.h"
#include "provider/CRAccess.h"
#include "components/ZovProvider.h"

namespace varnoth {

class TCustomDAConnection;
class TDATransaction;
class TDAAlerter;

using TAlerterEventEvent = std::function<void(TDAAlerter* Sender, const String& EventName, const String& Message)>;
using TAlerterErrorEvent = std::function<void(TDAAlerter* Sender, Exception& E)>;

class TDAAlerter : public TComponent {
 public:
  explicit TDAAlerter(TComponent* Owner);
  ~TDAAlerter() override;
  // Stops, leaves the connection and frees the provider alerter; never raises.
  void BeforeDestruction() override;

  void Start();
  void Stop();
  void SendEvent(const String& EventName, const String& Message);

  // ---- properties
  TDATransaction* Transaction() { return GetTransaction(); }
  // The event names joined by ";" without blanks.
  String Events() const;
  // Trimmed names split at "," and ";"; an equal text changes nothing.
  void SetEvents(const String& Value);
  const TStringList& EventList() const { return FEvents; }
  bool AutoCommit() const { return FAutoCommit; }
  void SetAutoCommit(bool Value);
  TCustomDAConnection* Connection() const { return FConnection; }
  void SetConnection(TCustomDAConnection* Value);
  bool Active() const { return FActive; }
  void SetActive(bool Value);
  bool AutoRegister() const { return FAutoRegister; }
  void SetAutoRegister(bool Value);
  const TAlerterEventEvent& OnEvent() const { return FOnEvent; }
  void SetOnEvent(TAlerterEventEvent Value) { FOnEvent = std::move(Value); }
  const TAlerterErrorEvent& OnError() const { return FOnError; }
  void SetOnError(TAlerterErrorEvent Value) { FOnError = std::move(Value); }
  bool DesignCreate() const { return FDesignCreate; }

  // ---- copying: connection, transaction, events, AutoCommit and
  // AutoRegister; never Active or the callbacks.
  void Assign(const TDAAlerter* Source);
  virtual void AssignTo(TComponent* Dest) const;

  // ---- own virtual operations, in slot order
  virtual TCRAlerterClass GetInternalAlerterClass();
  virtual void SetInternalAlerter(TCRAlerter* Value);
  virtual TDATransaction* GetTransaction();
  virtual void SetTransaction(TDATransaction* Value);
  virtual TCustomDAConnection* UsedConnection();
  virtual TDATransaction* UsedTransaction();
  virtual void BeginConnection(bool WithTransaction);
  virtual void DoOnEvent(const String& EventName, const String& Message);

 protected:
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  void EndConnection(bool WithTransaction);
  void CommitData();
  void DoOnError(Exception& E);
  void ConnectChange(TObject* Sender, bool Connecting);
  bool CanRegisterEvents();
  void CheckInternalAlerter();
  void CreateInternalAlerter();
  void FreeInternalAlerter();

  bool FDesignCreate = false;
  TCRAlerter* FIAlerter = nullptr;  // owned
  TCustomDAConnection* FConnection = nullptr;  // not owned (free notification)
  TDATransaction* FTransaction = nullptr;      // not owned (free notification)
  bool FActive = false;
  bool FStreamedActive = false;
  bool FAutoRegister = false;
  TStringList FEvents;
  bool FAutoCommit = true;
  TAlerterEventEvent FOnEvent;
  TAlerterErrorEvent FOnError;
  bool FInEndConnection = false;

 private:
  // The provider alerter's callbacks: direct on the component's thread,
  // posted to its queue from any other.
  void ProviderEvent(const String& EventName, const String& Message);
  void ProviderError(Exception& E);
  void DeliverError(const std::exception_ptr& Error);

  TCRAlerterClass FIAlerterClass = nullptr;  // the class FIAlerter was made of
  TMessageQueueRef FQueue;                   // the component's thread's queue
  bool FDestructionDone = false;
};

}  // namespace varnoth
