// The base of connection components: the list of clients that use a
// connection (data sets among them) and are told when it opens or closes,
// the four connect events and the login-prompt switch. A subclass supplies
// the actual connect and disconnect (DoConnect, DoDisconnect, GetConnected).
#pragma once

#include <functional>
#include <vector>

#include "platform/Component.h"
#include "platform/Types.h"

namespace varnoth {

class TDataSet;

using TConnectChangeEvent = std::function<void(TObject* Sender, bool Connecting)>;
using TConnectionNotifyEvent = std::function<void(TObject* Sender)>;

class TCustomConnection : public TComponent {
 public:
  explicit TCustomConnection(TComponent* AOwner) : TComponent(AOwner) {}
  ~TCustomConnection() override = default;

  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  bool Connected() { return GetConnected(); }
  // While stored properties are read, True is only remembered (Loaded of a
  // subclass applies it). Otherwise, when the state differs: connect is
  // BeforeConnect, DoConnect, the clients told, AfterConnect; disconnect is
  // BeforeDisconnect, the clients told, DoDisconnect and, unless the
  // component is being destroyed, AfterDisconnect.
  virtual void SetConnected(bool Value);
  virtual bool GetConnected() { return false; }

  bool LoginPrompt() const { return FLoginPrompt; }
  void SetLoginPrompt(bool Value) { FLoginPrompt = Value; }

  // Clients in registration order; a data set is also in the data-set list.
  // Registering a client again replaces its event.
  virtual void RegisterClient(TObject* Client, TConnectChangeEvent Event = nullptr);
  virtual void UnRegisterClient(TObject* Client);
  Integer ClientCount() const { return Integer(FClients.size()); }
  TObject* Clients(Integer Index) const { return FClients.at(size_t(Index)).Client; }
  Integer DataSetCount() const { return Integer(FDataSets.size()); }
  TDataSet* DataSets(Integer Index) const { return FDataSets.at(size_t(Index)); }

  const TConnectionNotifyEvent& AfterConnect() const { return FAfterConnect; }
  void SetAfterConnect(TConnectionNotifyEvent Value) { FAfterConnect = std::move(Value); }
  const TConnectionNotifyEvent& AfterDisconnect() const { return FAfterDisconnect; }
  void SetAfterDisconnect(TConnectionNotifyEvent Value) { FAfterDisconnect = std::move(Value); }
  const TConnectionNotifyEvent& BeforeConnect() const { return FBeforeConnect; }
  void SetBeforeConnect(TConnectionNotifyEvent Value) { FBeforeConnect = std::move(Value); }
  const TConnectionNotifyEvent& BeforeDisconnect() const { return FBeforeDisconnect; }
  void SetBeforeDisconnect(TConnectionNotifyEvent Value) { FBeforeDisconnect = std::move(Value); }

 protected:
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  // Calls each client's event with (this, Connecting), in registration
  // order. A client may unregister itself (or another) from its event: the
  // walk goes on with the clients still registered that it has not told yet.
  void SendConnectEvent(bool Connecting);

  // Connected as read from stored properties, applied by a subclass's Loaded.
  bool FStreamedConnected = false;

 private:
  struct TClientEntry {
    TObject* Client;
    TConnectChangeEvent Event;
  };
  std::vector<TClientEntry> FClients;
  std::vector<TDataSet*> FDataSets;
  bool FLoginPrompt = false;
  TConnectionNotifyEvent FAfterConnect;
  TConnectionNotifyEvent FAfterDisconnect;
  TConnectionNotifyEvent FBeforeConnect;
  TConnectionNotifyEvent FBeforeDisconnect;
};

}  // namespace varnoth
