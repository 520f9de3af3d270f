// The connection component and the two option objects every connection
// owns. A connection keeps the credentials and options, owns one provider
// connection while connected (or borrows it from a pool), counts implicit
// users so that it can close itself in disconnected mode, runs the login
// path and tells its clients (commands, data sets, metadata) when it opens
// and closes. The universal connection derives from it and supplies the
// provider; the failover handler, the transaction shortcuts, direct
// statements and name lists are members of this class too.
//
// Creation and destruction reach overrides: make a connection with
// NewObject<T>(Owner) (the constructor's virtual steps run in
// AfterConstruction) and free it with FreeAndNil, or let its owner free it
// (the disconnect and the detaching of clients run in BeforeDestruction).
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "components/DASQLMonitor.h"
#include "components/DBAccessBase.h"
#include "components/DBAccessConnectDialog.h"
#include "components/DBAccessMapRules.h"
#include "core/MemDataTypes.h"
#include "platform/CustomConnection.h"
#include "platform/Persistent.h"
#include "platform/StringList.h"
#include "platform/Threads.h"
#include "platform/Variant.h"
#include "provider/CRAccess.h"
#include "provider/CRConnectionString.h"

namespace varnoth {

class TCustomDAConnection;
class TDATransaction;
class TCustomDASQL;
class TCustomDADataSet;
class TDAMetaData;
class TCRIOHandler;
class TCREncryptor;
class TFiler;
class TReader;
// The core's field-type map (its header brings the data-set framework,
// which cannot stand beside the provider's).
class TFieldTypeMap;
using TFieldTypeMapClass = const TFieldTypeMap*;
class TWriter;

// ---- option objects ------------------------------------------------------------------

class TDAConnectionOptions : public TPersistent {
 public:
  explicit TDAConnectionOptions(TCustomDAConnection* Owner) : FOwner(Owner) {}

  bool KeepDesignConnected() const { return FKeepDesignConnected; }
  void SetKeepDesignConnected(bool Value) { FKeepDesignConnected = Value; }
  bool DisconnectedMode() const { return FDisconnectedMode; }
  // Only a change disconnects the owner and reaches the provider connection.
  void SetDisconnectedMode(bool Value);
  bool LocalFailover() const { return FLocalFailover; }
  void SetLocalFailover(bool Value) { FLocalFailover = Value; }
  TSortType DefaultSortType() const { return FDefaultSortType; }
  void SetDefaultSortType(TSortType Value);
  bool EnableBCD() const { return FEnableBCD; }
  // Always sent to an existing provider connection, also when unchanged.
  void SetEnableBCD(bool Value);
  bool EnableFMTBCD() const { return FEnableFMTBCD; }
  void SetEnableFMTBCD(bool Value);
  bool AllowImplicitConnect() const { return FAllowImplicitConnect; }
  void SetAllowImplicitConnect(bool Value) { FAllowImplicitConnect = Value; }
  TCustomDAConnection* Owner() const { return FOwner; }

 protected:
  // Copies all but DefaultSortType, DisconnectedMode, EnableBCD and
  // EnableFMTBCD through their setters (so Dest's connection may close).
  void AssignTo(TPersistent* Dest) const override;
  // The owner's provider connection, null when it has none.
  TCRConnection* IConnection() const;

  bool FKeepDesignConnected = true;
  bool FDisconnectedMode = false;
  bool FLocalFailover = false;
  TSortType FDefaultSortType = stCaseSensitive;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  bool FAllowImplicitConnect = true;
  TCustomDAConnection* FOwner;  // not owned
};

class TPoolingOptions : public TPersistent {
 public:
  explicit TPoolingOptions(TCustomDAConnection* Owner) : FOwner(Owner) {}

  Integer MaxPoolSize() const { return FMaxPoolSize; }
  void SetMaxPoolSize(Integer Value) { FMaxPoolSize = Value; }
  Integer MinPoolSize() const { return FMinPoolSize; }
  void SetMinPoolSize(Integer Value) { FMinPoolSize = Value; }
  Integer ConnectionLifetime() const { return FConnectionLifetime; }
  void SetConnectionLifetime(Integer Value) { FConnectionLifetime = Value; }
  bool Validate() const { return FValidate; }
  void SetValidate(bool Value) { FValidate = Value; }
  TCustomDAConnection* Owner() const { return FOwner; }

 protected:
  void AssignTo(TPersistent* Dest) const override;

  TCustomDAConnection* FOwner;  // not owned
  Integer FMaxPoolSize = 100;
  Integer FMinPoolSize = 0;
  Integer FConnectionLifetime = 0;
  bool FValidate = false;
};

// The login prompt a connection makes when it has none (components/DBAccessConnectDialog.h).
using TConnectDialogClass = TCustomConnectDialog* (*)();

// ---- failover --------------------------------------------------------------------------

enum TRetryMode : Byte { rmRaise = 0, rmReconnect = 1, rmReconnectExecute = 2 };

struct TFailOverOperation {
  TConnLostCause Operation = clUnknown;
  bool AllowFailOver = true;
};

// The operation stack grows by this many entries and never shrinks.
inline constexpr Integer OperationsStackDelta = 50;
// Without an OnConnectionLost handler, a server that stays down is given up
// after this many failed reconnects.
inline constexpr Integer MaxReconnectAttemptsWithoutHandler = 3;

using TDAConnectionErrorEvent = std::function<void(TObject* Sender, EDAError& E, bool& Fail)>;
using TConnectionLostEvent =
    std::function<void(TObject* Sender, TComponent* Component, TConnLostCause ConnLostCause, TRetryMode& RetryMode)>;
using TDAConnectionLoginEvent = std::function<void(TObject* Sender, TStrings& LoginParams)>;

// The components' transaction class reference: a new transaction without owner.
using TDATransactionClass = TDATransaction* (*)();

// ---- the connection --------------------------------------------------------------------

class TCustomDAConnection : public TCustomConnection {
 public:
  explicit TCustomDAConnection(TComponent* Owner);
  ~TCustomDAConnection() override;
  // The constructor's steps that call overrides: the internal default
  // transaction, the options, the map rules and the connection-string builder.
  virtual void AfterConstruction();
  // Disconnect, detach the I/O handler and the clients, free the internal
  // command and transactions, tell the monitor; never raises.
  void BeforeDestruction() override;

  // NewObject<T>(Owner) and then ConnectString := ConnectString.
  template <class T>
  static T* Create(TComponent* Owner, const String& ConnectString) {
    T* connection = NewObject<T>(Owner);
    try {
      connection->SetConnectString(ConnectString);
    } catch (...) {
      FreeAndNil(connection);
      throw;
    }
    return connection;
  }

  // ---- opening and closing
  void Connect() { SetConnected(true); }
  void Connect(const String& ConnectString);
  void Disconnect() { SetConnected(false); }
  void SetConnected(bool Value) override;
  bool GetConnected() override;
  // The connect itself, without the login path: a connect dialog calls it.
  // Retry: no BeforeConnect.
  void PerformConnect(bool Retry);
  void Ping();
  // The provider connection is not given back to its pool on disconnect.
  void RemoveFromPool();
  void MonitorMessage(const String& Msg);
  // Lets this connection use Source's provider connection (see the .cpp).
  void AssignConnect(TCustomDAConnection* Source);

  // ---- implicit connections (reached by other units through their utilities)
  void InternalConnect();
  void InternalDisconnect();
  // With several transactions, the implicit connection of a command or
  // dataset also uses its transaction: counted only (NoConnectCheck) or
  // started when inactive. Answers the provider transaction to bind.
  TCRTransaction* UseImplicitTransaction(TDATransaction* Transaction, bool NoConnectCheck);
  // Gives back an implicit connection and, with several transactions, the
  // use of Transaction.
  void EndImplicitConnection(TDATransaction* Transaction);
  Integer ConnectCount() const { return FConnectCount; }

  // ---- clients
  void RegisterClient(TObject* Client, TConnectChangeEvent Event = nullptr) override;
  void UnRegisterClient(TObject* Client) override;
  const std::vector<TCustomDASQL*>& SQLs() const { return FSQLs; }

  // ---- provider objects
  TCRConnection* IConnection() const { return FIConnection; }
  // Created by the caller's owner; the caller frees it.
  TCRCommand* CreateICommand();
  TCRRecordSet* CreateIRecordSet();
  void FreeIConnection();

  // ---- properties
  const String& Username() const { return FUsername; }
  virtual void SetUsername(const String& Value);
  const String& Password() const { return FPassword; }
  virtual void SetPassword(const String& Value);
  const String& Server() const { return FServer; }
  bool AutoCommit() const { return FAutoCommit; }
  void SetAutoCommit(bool Value);
  bool ConvertEOL() const { return FConvertEOL; }
  void SetConvertEOL(bool Value);
  bool Debug() const { return FDebug; }
  void SetDebug(bool Value);
  bool Pooling() const { return FPooling; }
  void SetPooling(bool Value);
  TDAConnectionOptions* Options() const { return FOptions; }
  void SetOptions(const TDAConnectionOptions* Value) { FOptions->Assign(Value); }
  TPoolingOptions* PoolingOptions() const { return FPoolingOptions; }
  void SetPoolingOptions(const TPoolingOptions* Value) { FPoolingOptions->Assign(Value); }
  TCRIOHandler* IOHandler() const { return FIOHandler; }
  void SetIOHandler(TCRIOHandler* Value);
  TCustomConnectDialog* ConnectDialog() const { return FConnectDialog; }
  void SetConnectDialog(TCustomConnectDialog* Value);
  // The connection's data-type mapping rules; written into the provider
  // connection's rules at each connect. Changing them drops the connection.
  TDAMapRules* DataTypeMap() const { return FDataTypeMap; }
  // Copies Value's rules into the owned ones.
  void SetDataTypeMap(const TDAMapRules* Value) { Value->AssignTo(*FDataTypeMap); }
  String ConnectString() { return GetConnectString(); }
  bool InTransaction() { return GetInTransaction(); }

  const TDAConnectionErrorEvent& OnError() const { return FOnError; }
  void SetOnError(TDAConnectionErrorEvent Value) { FOnError = std::move(Value); }
  const TConnectionLostEvent& OnConnectionLost() const { return FOnConnectionLost; }
  void SetOnConnectionLost(TConnectionLostEvent Value) { FOnConnectionLost = std::move(Value); }
  const TDAConnectionLoginEvent& OnLogin() const { return FOnLogin; }
  void SetOnLogin(TDAConnectionLoginEvent Value) { FOnLogin = std::move(Value); }

  // ---- transactions
  TDATransaction* DefaultTransaction() const { return FDefaultTransaction; }
  void SetDefaultTransaction(TDATransaction* Value);
  // DefaultTransaction, or the internal one when none is set; never null.
  TDATransaction* GetDefaultTransaction() const;
  Integer TransactionCount() const { return Integer(FTransactions.size()); }
  TDATransaction* Transactions(Integer Index) const { return FTransactions.at(size_t(Index)); }
  TDATransaction* InternalDefTransaction() const { return FInternalDefTransaction; }
  void InternalAddTransaction(TDATransaction* Transaction);
  void InternalRemoveTransaction(TDATransaction* Transaction);
  void SuppressAutoCommit();
  void RestoreAutoCommit();

  // ---- direct statements
  TCustomDASQL* InternalGetSQL();
  Variant ExecSQL(const String& Text);

  // ---- stored password
  String EncryptToHex(const String& Value);
  String DecryptFromHex(const String& Value);

  // ---- copying
  void Assign(const TCustomDAConnection* Source);
  virtual void AssignTo(TComponent* Dest) const;

  void DefineProperties(TFiler* Filer) override;
  bool ShouldShowPrompt() const { return FShouldShowPrompt; }
  void SetLockLoginPrompt(bool Value) { FLockLoginPrompt = Value; }
  bool StreamedConnected() const { return FStreamedConnected; }
  TCriticalSection& ClientLock() { return *hRegisterClient; }

  // ---- own virtual operations, in slot order
  virtual void ClearRefs();
  virtual TCRConnectionClass GetIConnectionClass();
  virtual TCRCommandClass GetICommandClass();
  virtual TCRRecordSetClass GetIRecordSetClass();
  virtual TCRMetaDataClass GetIMetaDataClass();
  virtual TCRTransactionClass GetITransactionClass();
  virtual bool IsMultipleTransactionsSupported() { return false; }
  virtual bool ApplyUpdatesInTransaction() { return IsMultipleTransactionsSupported(); }
  virtual void CreateIConnection();
  virtual void SetIConnection(TCRConnection* Value);
  // The internal command's field-type map class.
  virtual TFieldTypeMapClass GetFieldTypeMapClass();
  virtual TDAMapRules* CreateDataTypeMap();
  virtual TDASQLMonitorClass SQLMonitorClass();
  // Null here: no user-interface layer supplies a dialog class.
  virtual TConnectDialogClass ConnectDialogClass() { return nullptr; }
  virtual void DisconnectTransaction();
  // InternalConnect/InternalDisconnect above are these slots.
  virtual String InternalGetServer() { return FServer; }
  virtual bool IsConnectedStored();
  virtual bool NeedPrompt();
  virtual void PushOperation(TConnLostCause Operation, bool AllowFailOver = true);
  virtual void PopOperation();
  virtual void ResetOnFatalError();
  virtual void RestoreAfterFailOver();
  virtual bool IsFailOverAllowed();
  virtual TConnLostCause DetectConnLostCause(TObject* Component);
  // Acts only on an EDAError; any other exception is left to the caller.
  virtual void DoError(Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute, Integer ReconnectAttempt,
                       TConnLostCause& ConnLostCause);
  // Runs Body under an operation entry and repeats it after each reconnect
  // that asks for it (EFailOver), restoring the transactions first, then
  // running AfterRestore; the entry is popped on every exit. With OwnCauseOnly
  // a repeat asked for another operation's loss (an enclosing one) is passed
  // on to that operation instead.
  void RunWithFailOver(TConnLostCause Operation, const std::function<void()>& Body, bool AllowFailOver = true,
                       bool OwnCauseOnly = false, const std::function<void()>& AfterRestore = {});
  virtual void GetLoginParams(TStrings& List);
  virtual void SetLoginParams(const TStrings& List);
  virtual String GetConnectString();
  virtual void SetConnectString(const String& Value);
  virtual void SetServer(const String& Value);
  virtual String DefaultTableSchema() { return {}; }
  virtual bool DetectInTransaction(bool CanActivate = false);
  virtual bool GetInTransaction() { return DetectInTransaction(false); }
  virtual TDATransaction* UsedTransaction();
  virtual void CheckCommand();
  virtual void AssignConnectOptions(TCustomDAConnection* Source);
  virtual TDAConnectionOptions* CreateOptions();
  virtual TPoolingOptions* CreatePoolingOptions();
  virtual TConnectionStringBuilder* CreateConnectionStringBuilder();
  virtual void DoAddTransaction(TDATransaction* Transaction);
  virtual void DoRemoveTransaction(TDATransaction* Transaction);
  virtual void DoCommitRetaining();
  virtual void DoRollbackRetaining();
  virtual void DoSavepoint(const String& Name);
  virtual void DoRollbackToSavepoint(const String& Name);
  virtual void DoReleaseSavepoint(const String& Name);
  virtual TBytes Encrypt(const TBytes& Value);
  virtual TBytes Decrypt(const TBytes& Value);
  virtual Variant GetConnectionStringParam(Integer ParamCode);
  virtual void SetConnectionStringParam(Integer ParamCode, const Variant& Value);
  virtual Variant ExecSQL(const String& Text, const std::vector<Variant>& Params);
  virtual Variant ExecSQLEx(const String& Text, const std::vector<Variant>& Params);
  virtual Variant ExecProc(const String& Name, const std::vector<Variant>& Params);
  virtual Variant ExecProcEx(const String& Name, const std::vector<Variant>& Params);
  virtual void GetTableNames(TStrings& List, bool AllTables = false, bool OnlyTables = false);
  virtual void GetDatabaseNames(TStrings& List);
  virtual void GetStoredProcNames(TStrings& List, bool AllProcs = false);
  virtual void GetFieldNames(const String& TableName, TStrings& List);
  virtual void GetKeyFieldNames(const String& TableName, TStrings& List);
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual void ApplyUpdates();
  virtual void ApplyUpdates(const std::vector<TCustomDADataSet*>& DataSets);
  virtual TDATransaction* CreateTransaction();
  virtual TCustomDADataSet* CreateDataSet(TComponent* Owner = nullptr);
  virtual TCustomDASQL* CreateSQL();
  virtual TDAMetaData* CreateMetaData();
  virtual void EncryptTable(const String& TableName, TCREncryptor* Encryptor, const String& Fields);

  // Calls AfterConnect when assigned: the provider connection's reconnect hook.
  void DoAfterConnect();
  // Frees or detaches the provider transactions of the transaction components.
  void ClearTransactionRefs();

 protected:
  friend class TDBAccessUtils;
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void DoConnect() override;
  void DoDisconnect() override;
  // Tells the clients that the connection closes, again after each fatal
  // error of a client; answers the first other error, null when none.
  std::exception_ptr SendDisconnectNotice();
  // Whether Client is to hear the disconnect notice now: during one
  // disconnect a client hears it at most twice, the framework's second
  // notice or a repeat after a fatal error being its one more.
  bool TakeDisconnectNotice(TObject* Client);
  // Takes back the implicit users that DoError added for a repeat, leaving
  // at least Floor users.
  void ReleaseFailOverUsers(Integer Floor = 0);
  // The data-set clients' part of ClearRefs, SetIConnection and the
  // failover decisions (DBAccessDataSetConnection.cpp).
  virtual void ClearDataSetRefs();
  virtual void SetDataSetsIConnection(TCRConnection* Value);
  // DoError's check that a reconnect would lose no open cursor or prepared
  // data set (E's component is the one being refreshed when Cause is
  // clRefresh); True: a reconnect is allowed.
  virtual bool DataSetsAllowReconnect(TObject* Component, TConnLostCause Cause);
  // The connection's map rules into the provider connection's, before each
  // connect, and from another connection's; the map rules family fills these.
  virtual void WriteDataTypeMap();
  virtual void AssignDataTypeMap(TCustomDAConnection* Source);
  // DetectConnLostCause's test whether Component is a data set that is not a query.
  virtual bool IsNonQueryDataSet(TObject* Component);

  // ---- stored properties
  void ReadPassword(TReader& Reader);
  void ReadEncryptedPassword(TReader& Reader);
  void WriteEncryptedPassword(TWriter& Writer);

  bool FInProcessDisconnecting = false;
  std::vector<TDATransaction*> FTransactions;  // not owned
  String FUsername;
  bool FAutoCommit = true;
  bool FInProcessError = false;
  TCustomConnectDialog* FConnectDialog = nullptr;  // not owned
  bool FDebug = false;
  TDAConnectionErrorEvent FOnError;
  TDAConnectionLoginEvent FOnLogin;
  bool FConvertEOL = false;
  TDAConnectionOptions* FOptions = nullptr;
  TPoolingOptions* FPoolingOptions = nullptr;
  bool FPooling = false;
  TConnectionLostEvent FOnConnectionLost;
  // Per connection and recursive: a data set's connect step holds it around
  // the connection's connect broadcast.
  std::unique_ptr<TCriticalSection> hRegisterClient;
  TDAMapRules* FDataTypeMap = nullptr;
  TDATransaction* FDefaultTransaction = nullptr;     // not owned (free notification)
  TDATransaction* FInternalDefTransaction = nullptr;  // owned
  Integer FConnectCount = 0;
  std::vector<TCustomDASQL*> FSQLs;  // not owned
  TCRConnection* FIConnection = nullptr;
  String FServer;
  String FPassword;
  bool FShouldShowPrompt = true;
  std::vector<TFailOverOperation> FOperationsStack;
  Integer FOperationsStackLen = 0;
  // Implicit users that keep the connection open while a failed operation
  // unwinds towards its repeat: counted by DetectConnLostCause, added only
  // when a repeat is asked for, taken back by RunWithFailOver.
  Integer FLostCauseUsers = 0;
  Integer FFailOverUsers = 0;
  TCustomDASQL* FCommand = nullptr;  // owned
  bool FLockLoginPrompt = false;
  TCRIOHandler* FIOHandler = nullptr;  // not owned (free notification)
  TConnectionStringBuilder* FConnectionStringBuilder = nullptr;
  bool FDestructionDone = false;
  // Nesting of SetConnected(False), and the disconnect notices each client
  // heard during the outermost one.
  Integer FDisconnectDepth = 0;
  std::unordered_map<TObject*, Byte> FDisconnectNotices;
};

}  // namespace varnoth
