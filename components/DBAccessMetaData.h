// The metadata component: a read-only dataset of database metadata (tables,
// columns, procedures, indexes, constraints, databases and the like) of the
// kind named by MetaDataKind, narrowed by NAME=VALUE restrictions. Opening
// asks the provider's metadata object for a filled record store, which stays
// the provider object's: the dataset only borrows it while open.
#pragma once

#include "core/MemDS.h"
#include "platform/StringList.h"
#include "provider/CRAccess.h"

namespace varnoth {

class TCustomDAConnection;
class TDATransaction;

class TDAMetaData : public TMemDataSet {
 public:
  explicit TDAMetaData(TComponent* Owner);
  ~TDAMetaData() override;

  TCustomDAConnection* Connection() const { return FConnection; }
  // Closes and leaves the old connection's clients; registers with the new one.
  void SetConnection(TCustomDAConnection* Value);
  const String& MetaDataKind() const { return FMetaDataKind; }
  // Another name closes the dataset.
  void SetMetaDataKind(const String& Value);
  // Any change of the lines closes the dataset.
  TStrings& Restrictions() const { return *FRestrictions; }
  void SetRestrictions(const TStrings& Value);
  bool DesignCreate() const { return FDesignCreate; }
  void SetDesignCreate(bool Value) { FDesignCreate = Value; }
  TCRMetaData* IMetaData() const { return FIMetaData; }

  // The provider's kind names, and the restriction names of one kind.
  void GetMetaDataKinds(TStrings& List);
  void GetRestrictions(TStrings& List, const String& MetaDataKind);
  TCustomDAConnection* UsedConnection() const { return FConnection; }
  // The connection's client callback: closes on disconnect unless the
  // connection works in disconnected mode.
  void ConnectChange(TObject* Sender, bool Connecting);

  // ---- own virtual operations, in slot order
  virtual TDATransaction* UsedTransaction();
  virtual TDATransaction* GetTransaction() { return FTransaction; }
  virtual void SetTransaction(TDATransaction* Value);
  virtual void BeginConnection();
  virtual void EndConnection();

 protected:
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void OpenCursor(bool InfoQuery) override;
  void InternalOpen() override;
  void CloseCursor() override;
  // Makes the provider metadata object of the connection's class.
  void CheckIMetaData();
  void RestrictionsChanged();
  bool IsReading() const { return HasState(csReading) || HasState(csLoading); }

  TCustomDAConnection* FConnection = nullptr;  // not owned (client registration)
  TDATransaction* FTransaction = nullptr;      // not owned (free notification)
  String FMetaDataKind;
  TStringList* FRestrictions = nullptr;  // owned
  TCRMetaData* FIMetaData = nullptr;     // owned
  // The class FIMetaData was made of.
  TCRMetaDataClass FIMetaDataClass = nullptr;
  bool FDesignCreate = false;
};

}  // namespace varnoth
