#include "components/DBAccessSQL.h"

#include "components/DBAccessConnection.h"

namespace varnoth {

TCustomDASQL::~TCustomDASQL() {
  // Freed without BeforeDestruction: still leave the connection's list.
  if (FConnection) TCustomDASQL::SetConnection(nullptr);
}

void TCustomDASQL::BeforeDestruction() {
  try {
    SetConnection(nullptr);
  } catch (...) {
  }
  TComponent::BeforeDestruction();
}

void TCustomDASQL::SetConnection(TCustomDAConnection* Value) {
  if (Value == FConnection) return;
  if (FConnection) {
    FConnection->UnRegisterClient(this);
    RemoveFreeNotification(FConnection);
  }
  FConnection = Value;
  if (FConnection) {
    FreeNotification(FConnection);
    FConnection->RegisterClient(this, [this](TObject* Sender, bool Connecting) { ConnectChange(Sender, Connecting); });
  }
}

void TCustomDASQL::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FConnection) FConnection = nullptr;
}

}  // namespace varnoth
