// The provider connection and the transactions over one or more
// connections; the cursor value that parameters and fields of the cursor
// type hold.
#pragma once

#include <memory>
#include <vector>

#include "core/MemDataBlob.h"
#include "core/MemDataTypes.h"
#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"
#include "platform/Variant.h"
#include "provider/CRAccessBase.h"
#include "provider/CRAccessHooks.h"

namespace varnoth {

// The connections of a transaction; they are not owned.
class TCRConnections {
 public:
  Integer Count() const { return Integer(FItems.size()); }
  // at() throws std::out_of_range for an index outside 0 to Count()-1.
  TCRConnection* Items(Integer Index) const { return FItems.at(size_t(Index)); }
  Integer IndexOf(const TCRConnection* Item) const;
  // No check for duplicates: adding the same connection twice stores it twice.
  void Add(TCRConnection* Item) { FItems.push_back(Item); }
  // Index must lie in 0 to Count()-1.
  void Delete(Integer Index) { FItems.erase(FItems.begin() + Index); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  // Borrowed pointers; whoever adds a connection keeps it alive while it is listed.
  std::vector<TCRConnection*> FItems;
};

// The value of a cursor-typed parameter or field.
class TCRCursor : public TSharedObject {
 public:
  virtual bool CanFetch() = 0;
};

// ---- connection --------------------------------------------------------------------------

class TCRConnection : public TObject {
 public:
  // Makes only the HTTP and SSL option objects. AfterConstruction must run before use, or the
  // internal transaction and data type map stay nil.
  TCRConnection();
  ~TCRConnection() override;
  // Creation steps that call overrides: the internal transaction and the map rules.
  virtual void AfterConstruction();
  // Destruction steps that call overrides: Disconnect.
  void BeforeDestruction() override;

  virtual TSQLInfo* CreateSQLInfo();
  virtual TCRMapRules* CreateDataTypeMap();
  virtual void Enlist(TMTSTransaction* Transaction);
  virtual void UnEnlist(TMTSTransaction* Transaction);
  // Class getters every provider must supply. The base also reaches SQL info and map rules through
  // GetCommandClass, via a throw-away command.
  virtual TCRCommandClass GetCommandClass() const = 0;
  virtual TCRRecordSetClass GetRecordSetClass() const = 0;
  virtual TCRTransactionClass GetTransactionClass() const = 0;
  virtual TCRLoaderClass GetLoaderClass() const = 0;
  virtual TCRMetaDataClass GetMetaDataClass() const = 0;
  virtual TCRMapRulesClass GetMapRulesClass() const;
  virtual TObject* CreateObject(Word DataType, TCRTransaction* Transaction);
  virtual void DoError(Exception& E, bool& Fail);
  virtual void Connect(const String& ConnectString);
  virtual void Disconnect() = 0;
  virtual void Ping() = 0;
  virtual void Assign(TCRConnection* Source);
  virtual void AssignConnect(TCRConnection* Source) = 0;
  virtual void InitCommandProp(TCRCommand* Command) { (void)Command; }
  virtual void InitRecordSetProp(TCRRecordSet* RecordSet);
  virtual TCRTransaction* GetInternalTransaction() const { return FInternalTransaction; }
  virtual void SetIsolationLevel(TCRIsolationLevel Value) { FIsolationLevel = Value; }
  virtual void SetUsername(const String& Value) { FUsername = Value; }
  virtual void SetPassword(const String& Value) { FPassword = Value; }
  virtual void SetServer(const String& Value) { FServer = Value; }
  virtual void CheckIsValid() = 0;
  // Requires FPool to be set; the base asserts on it before handing the connection over.
  virtual void ReturnToPool();
  virtual String GetServerVersion() = 0;
  virtual String GetServerVersionFull() = 0;
  virtual String GetClientVersion() = 0;
  virtual bool CanChangeDatabase() { return true; }
  virtual bool SetProp(Integer Prop, const Variant& Value);
  virtual bool GetProp(Integer Prop, Variant& Value);

  bool GetConnected() const { return FConnected; }
  void SetConnected(bool Value);
  const String& GetUsername() const { return FUsername; }
  const String& GetPassword() const { return FPassword; }
  const String& GetServer() const { return FServer; }
  TSQLInfo* GetSQLInfo();
  void ExecCommand(const String& SQL);
  // The caller owns the result; nil when the statement returned no row.
  TCRRecordSet* OpenRecordSet(const String& SQL);

  ICRHttpOptions& HttpOptions() const { return *FHttpOptions; }
  ICRSSLOptions& SSLOptions() const { return *FSSLOptions; }
  TCRMapRules* DataTypeMap() const { return FDataTypeMap; }
  TCRIsolationLevel IsolationLevel() const { return FIsolationLevel; }

  // Called by DoError with the retry flags it reads back. ReturnToPool clears it.
  TErrorProc FOnError;
  TReconnectProc FOnReconnectError;
  TReconnectProc FOnReconnectSuccess;
  UInt64 FConnectionTime = 0;  // GetTickCount64 at connect
  // Owned; filled by GetSQLInfo on first use and freed in the destructor.
  TSQLInfo* FSQLinfo = nullptr;
  TCRMapRules* FDataTypeMap = nullptr;
  // Owned; nil until AfterConstruction, freed in the destructor.
  TCRTransaction* FInternalTransaction = nullptr;
  // DoError forces this true only while the reconnect-error hook runs, then clears it.
  bool FConnected = false;
  bool FNativeConnection = true;
  String FUsername;
  String FPassword;
  String FServer;
  bool FAutoCommit = false;
  bool FConvertEOL = false;
  // Set true by the base Connect.
  bool FIsValid = true;
  // Set by the pool layer; ReturnToPool hands the connection back through it.
  ICRConnectionPool* FPool = nullptr;
  Int64 FPoolVersion = 0;  // 64 bits: a pool's counters never wrap
  // Passed on to commands by ExecCommand; cleared by ReturnToPool.
  TObject* FComponent = nullptr;
  bool FDisconnectedMode = false;
  TCRIsolationLevel FIsolationLevel = ilReadCommitted;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  // True while DoError runs a hook or a reconnect. A DoError call made meanwhile returns at once.
  bool FInProcessError = false;
  // Outcome of the latest reconnect attempt in DoError; it stops the retry loop when true.
  bool FReconnected = false;
  TSortType FDefaultSortType = stCaseSensitive;
  TCRIOHandler* FIOHandler = nullptr;
  // Owned option objects, made by the registered factory or, failing that, plain value holders.
  std::unique_ptr<ICRHttpOptions> FHttpOptions;
  std::unique_ptr<ICRSSLOptions> FSSLOptions;

 private:
  // Makes BeforeDestruction run its Disconnect only once.
  bool FDestroying = false;
};

// ---- transaction -------------------------------------------------------------------------

class TCRTransaction : public TObject {
 public:
  TCRTransaction() = default;
  ~TCRTransaction() override = default;

  virtual bool AddConnection(TCRConnection* Connection);
  virtual bool RemoveConnection(TCRConnection* Connection);
  virtual bool SetProp(Integer Prop, const Variant& Value);
  virtual bool GetProp(Integer Prop, Variant& Value);
  // The base tracks activity only in FActive.
  virtual bool GetInTransaction() { return FActive; }
  // The base ignores CanActivate and reports FActive.
  virtual bool DetectInTransaction(bool CanActivate) {
    (void)CanActivate;
    return GetInTransaction();
  }
  virtual void AssignConnect(TCRTransaction* Source);
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual void CommitRetaining();
  virtual void RollbackRetaining();
  virtual void Savepoint(const String& Name);
  virtual void ReleaseSavepoint(const String& Name);
  virtual void RollbackToSavepoint(const String& Name);
  // Clears the flag only; no server call is made.
  virtual void Reset() { FActive = false; }
  // The base reports that a transaction cannot be restored after failover.
  virtual bool CanRestoreAfterFailover() { return false; }

  void CheckActive();
  void CheckInactive();
  const TCRConnections& Connections() const { return FConnections; }
  TCRIsolationLevel IsolationLevel() const { return FIsolationLevel; }
  bool ReadOnly() const { return FReadOnly; }
  bool NativeTransaction() const { return FNativeTransaction; }

  bool FActive = false;
  TObject* FComponent = nullptr;
  TCRErrorProc FOnError;
  // Not owned. A connection's AfterConstruction adds itself to its internal transaction here.
  TCRConnections FConnections;
  TCRIsolationLevel FIsolationLevel = ilReadCommitted;
  bool FReadOnly = false;
  bool FNativeTransaction = true;
};

class ICRTransactionDispenserSC;
class ICRTransactionSC;

// A transaction run by the distributed transaction coordinator.
class TMTSTransaction : public TCRTransaction {
 public:
  ~TMTSTransaction() override;

  bool AddConnection(TCRConnection* Connection) override;
  bool RemoveConnection(TCRConnection* Connection) override;
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  void Savepoint(const String& Name) override;
  void ReleaseSavepoint(const String& Name) override;
  void RollbackToSavepoint(const String& Name) override;

  virtual void StartMTSTransaction();
  virtual void CompleteMTSTransaction(bool Commit);
  virtual void EnlistLink(TCRConnection* Connection);
  virtual void UnEnlistLink(TCRConnection* Connection);

  ICRTransactionDispenserSC* FMTSGC = nullptr;
  ICRTransactionSC* FMTSTrans = nullptr;
};

}  // namespace varnoth
