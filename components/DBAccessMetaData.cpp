#include "components/DBAccessMetaData.h"

#include "components/DBAccessConnection.h"
#include "components/DBAccessConnectionUse.h"
#include "components/DBAccessTransaction.h"
#include "core/MemData.h"

namespace varnoth {

TDAMetaData::TDAMetaData(TComponent* Owner) : TMemDataSet(Owner) {
  // The store shown is always the provider metadata object's.
  SetIRecordSet(nullptr);
  FRestrictions = new TStringList();
  FRestrictions->OnChange = [this](TObject*) { RestrictionsChanged(); };
  FDesignCreate = HasState(csDesigning) || (Owner && Owner->HasState(csDesigning));
}

TDAMetaData::~TDAMetaData() {
  // Close while this class's overrides still exist; the base cannot reach them.
  Destroying();
  try {
    Close();
  } catch (...) {
  }
  // Detach before the provider object (which owns the store) goes.
  SetIRecordSet(nullptr);
  delete FIMetaData;
  FIMetaData = nullptr;
  delete FRestrictions;
  FRestrictions = nullptr;
  if (FConnection) {
    FConnection->UnRegisterClient(this);
    FConnection = nullptr;
  }
  if (FTransaction) {
    RemoveFreeNotification(FTransaction);
    FTransaction = nullptr;
  }
}

void TDAMetaData::Loaded() {
  TMemDataSet::Loaded();
  FDesignCreate = false;
}

void TDAMetaData::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent) {
    // By address, and without calling it: a connection that reaches here
    // is past its own destructor, and its client list went with it.
    if (static_cast<TComponent*>(FConnection) == AComponent) FConnection = nullptr;
    if (static_cast<TComponent*>(FTransaction) == AComponent) SetTransaction(nullptr);
  }
  TMemDataSet::Notification(AComponent, Operation);
}

// ---- connection and transaction --------------------------------------------------------------

void TDAMetaData::SetConnection(TCustomDAConnection* Value) {
  if (Value == FConnection) return;
  if (FConnection) {
    if (!IsReading()) Close();
    FConnection->UnRegisterClient(this);
    RemoveFreeNotification(FConnection);
  }
  FConnection = Value;
  if (Value) {
    Value->RegisterClient(this, [this](TObject* Sender, bool Connecting) { ConnectChange(Sender, Connecting); });
    // The connection unregisters its clients when it goes, but a
    // connection freed while this one stays must also clear the reference.
    FreeNotification(Value);
  }
}

void TDAMetaData::ConnectChange(TObject* Sender, bool Connecting) {
  (void)Sender;
  if (Connecting) return;
  if (FConnection && FConnection->Options()->DisconnectedMode()) {
    if (auto* recordSet = dynamic_cast<TCRRecordSet*>(Data)) recordSet->Disconnect();
    return;
  }
  Close();
}

void TDAMetaData::SetTransaction(TDATransaction* Value) { TDAConnectionUse::Link(*this, FTransaction, Value); }

TDATransaction* TDAMetaData::UsedTransaction() {
  return TDAConnectionUse::Transaction(FConnection, [this] { return FTransaction; });
}

void TDAMetaData::BeginConnection() {
  if (!FConnection) DatabaseError("Connection is not defined");
  FConnection->InternalConnect();
  if (FConnection->IsMultipleTransactionsSupported()) {
    TDATransaction* transaction = UsedTransaction();
    Assert(transaction != nullptr, "DBAccess: metadata without transaction");
    try {
      transaction->GainTransaction();
    } catch (...) {
      FConnection->InternalDisconnect();
      throw;
    }
  }
}

void TDAMetaData::EndConnection() {
  if (!FConnection) return;
  FConnection->InternalDisconnect();
  if (FConnection->IsMultipleTransactionsSupported())
    if (TDATransaction* transaction = UsedTransaction()) transaction->ReleaseTransaction();
}

// ---- kind and restrictions ---------------------------------------------------------------------

void TDAMetaData::SetMetaDataKind(const String& Value) {
  if (Value == FMetaDataKind) return;
  if (!IsReading()) Close();
  FMetaDataKind = Value;
}

void TDAMetaData::SetRestrictions(const TStrings& Value) { FRestrictions->Assign(Value); }

void TDAMetaData::RestrictionsChanged() {
  if (!IsReading()) Close();
}

void TDAMetaData::CheckIMetaData() {
  Assert(FConnection != nullptr, "DBAccess: metadata without connection");
  const TCRMetaDataClass metaDataClass = FConnection->GetIMetaDataClass();
  if (FIMetaData && FIMetaDataClass == metaDataClass) return;
  // The store shown belongs to the old object.
  if (Data) SetIRecordSet(nullptr);
  delete FIMetaData;
  FIMetaData = nullptr;
  FIMetaData = metaDataClass();
  FIMetaDataClass = metaDataClass;
}

void TDAMetaData::GetMetaDataKinds(TStrings& List) {
  CheckIMetaData();
  FIMetaData->GetMetaDataKindsList(List);
}

void TDAMetaData::GetRestrictions(TStrings& List, const String& MetaDataKind) {
  CheckIMetaData();
  FIMetaData->GetRestrictionsList(List, MetaDataKind);
}

// ---- opening and closing ---------------------------------------------------------------------------

void TDAMetaData::OpenCursor(bool InfoQuery) {
  auto open = [&] {
    BeginConnection();
    try {
      TMemDataSet::OpenCursor(InfoQuery);
    } catch (...) {
      EndConnection();
      throw;
    }
    EndConnection();
  };
  // A connection lost and repaired by the connection's failover: open again.
  if (TCustomDAConnection* connection = FConnection)
    connection->RunWithFailOver(clOpen, open, connection->IsFailOverAllowed());
  else
    open();
}

void TDAMetaData::InternalOpen() {
  CheckIMetaData();
  TDATransaction* transaction = UsedTransaction();
  TData* data = FIMetaData->GetMetaData(FConnection->IConnection(), transaction ? transaction->ITransaction() : nullptr,
                                        FMetaDataKind, *FRestrictions);
  SetIRecordSet(data);
  TMemDataSet::InternalOpen();
}

void TDAMetaData::CloseCursor() {
  TMemDataSet::CloseCursor();
  // Each kind has its own columns: the next open builds them anew.
  FieldDefs().SetUpdated(false);
  if (Data) Data->SetFilterText({});
  SetIRecordSet(nullptr);
}

}  // namespace varnoth
