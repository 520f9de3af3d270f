#include "platform/CustomConnection.h"

#include <algorithm>

#include "platform/DB.h"

namespace varnoth {

void TCustomConnection::SetConnected(bool Value) {
  if (HasState(csReading) && Value) {
    FStreamedConnected = true;
    return;
  }
  if (Value == GetConnected()) return;
  if (Value) {
    if (FBeforeConnect) FBeforeConnect(this);
    DoConnect();
    SendConnectEvent(true);
    if (FAfterConnect) FAfterConnect(this);
  } else {
    if (FBeforeDisconnect) FBeforeDisconnect(this);
    SendConnectEvent(false);
    DoDisconnect();
    if (FAfterDisconnect && !HasState(csDestroying)) FAfterDisconnect(this);
  }
}

void TCustomConnection::RegisterClient(TObject* Client, TConnectChangeEvent Event) {
  if (!Client) return;
  auto it = std::find_if(FClients.begin(), FClients.end(), [&](const TClientEntry& e) { return e.Client == Client; });
  if (it != FClients.end()) {
    it->Event = std::move(Event);
    return;
  }
  FClients.push_back({Client, std::move(Event)});
  if (auto* dataSet = dynamic_cast<TDataSet*>(Client)) FDataSets.push_back(dataSet);
}

void TCustomConnection::UnRegisterClient(TObject* Client) {
  std::erase_if(FClients, [&](const TClientEntry& e) { return e.Client == Client; });
  // By address: a client may unregister from its destructor, when its own
  // class is no longer what a cast would see.
  std::erase_if(FDataSets, [&](TDataSet* d) { return static_cast<TObject*>(d) == Client; });
}

void TCustomConnection::SendConnectEvent(bool Connecting) {
  // A snapshot of who is to be told; each is checked again before its turn
  // because an event may unregister clients (or free them, after they
  // unregistered).
  std::vector<TObject*> pending;
  pending.reserve(FClients.size());
  for (const TClientEntry& e : FClients) pending.push_back(e.Client);
  for (TObject* client : pending) {
    auto it = std::find_if(FClients.begin(), FClients.end(), [&](const TClientEntry& e) { return e.Client == client; });
    if (it == FClients.end() || !it->Event) continue;
    TConnectChangeEvent event = it->Event;  // the entry may go away while it runs
    event(this, Connecting);
  }
}

}  // namespace varnoth
