// The one door through which the library's other units (services, the
// update engine, the universal components, the provider's services) reach
// the members of the component classes that those classes keep to
// themselves: provider objects, connect counting, transaction internals.
// Each method forwards to one member; those marked "asserts" fail an
// internal assertion on a null object.
#pragma once

#include "components/DASQLMonitor.h"
#include "components/DBAccessConnection.h"
#include "provider/CRAccess.h"

namespace varnoth {

// These are named only, since the dataset methods at the end of the class take or return pointers
// to them.
class TCustomDADataSet;
class TCRRecordSet;

// Declarations by name suffice here; DBAccessUtils.cpp includes the full transaction, metadata and
// SQL headers before it dereferences any of these types.
class TDATransaction;
class TDAMetaData;
class TCustomDASQL;
class TDAParams;

// Holds no data and cannot be instantiated; every member is static and takes the target object as
// Obj.
class TDBAccessUtils {
 public:
  // Deleted so that the class serves only as a set of static forwarders.
  TDBAccessUtils() = delete;

  // ---- connection
  static bool GetAutoCommit(TCustomDAConnection* Obj);
  static void SetLockLoginPrompt(TCustomDAConnection* Obj, bool Value);
  static TCRConnection* GetIConnection(TCustomDAConnection* Obj);
  static void CreateIConnection(TCustomDAConnection* Obj);
  static void InternalConnect(TCustomDAConnection* Obj);     // asserts
  static void InternalDisconnect(TCustomDAConnection* Obj);  // asserts
  static void DisconnectTransaction(TCustomDAConnection* Obj);
  static void SuppressAutoCommit(TCustomDAConnection* Obj);
  static void RestoreAutoCommit(TCustomDAConnection* Obj);
  static bool IsMultipleTransactionsSupported(TCustomDAConnection* Obj);
  // Because AllowFailOver defaults to true, a call with two arguments passes true.
  static void PushOperation(TCustomDAConnection* Obj, TConnLostCause Operation, bool AllowFailOver = true);
  // Forwarded on its own; matching each pop to an earlier PushOperation is left to the caller and
  // the connection.
  static void PopOperation(TCustomDAConnection* Obj);
  static void RestoreAfterFailOver(TCustomDAConnection* Obj);
  static bool IsFailOverAllowed(TCustomDAConnection* Obj);
  static bool InProcessDisconnecting(TCustomDAConnection* Obj);
  static TDATransaction* UsedTransaction(TCustomDAConnection* Obj);
  static TDATransaction* GetDefaultTransaction(TCustomDAConnection* Obj);
  static void SetDefaultTransaction(TCustomDAConnection* Obj, TDATransaction* Value);
  // The field itself: null when no default transaction was set.
  static TDATransaction* GetFDefaultTransaction(TCustomDAConnection* Obj);
  static TDASQLMonitorClass SQLMonitorClass(TCustomDAConnection* Obj);
  static TConnectDialogClass ConnectDialogClass(TCustomDAConnection* Obj);
  // Returns the connection's vector by const reference, not as a copy.
  static const std::vector<TCustomDASQL*>& GetSQLs(TCustomDAConnection* Obj);
  // A client registered with only two arguments gets a null event.
  static void RegisterClient(TCustomDAConnection* Obj, TObject* Client, TConnectChangeEvent Event = nullptr);
  static void UnRegisterClient(TCustomDAConnection* Obj, TObject* Client);
  static TCustomDASQL* GetCommand(TCustomDAConnection* Obj);
  static TFieldTypeMapClass GetFieldTypeMapClass(TCustomDAConnection* Obj);
  static bool GetStreamedConnected(TCustomDAConnection* Obj);
  static void Loaded(TCustomDAConnection* Obj);
  // Takes an options object and returns the connection it reports as its owner.
  static TCustomDAConnection* FOwner(TDAConnectionOptions* Obj);
  // The login fields themselves, without the setters' side effects.
  static void SetFServer(TCustomDAConnection* Obj, const String& Value);
  static void SetFUsername(TCustomDAConnection* Obj, const String& Value);
  static void SetFPassword(TCustomDAConnection* Obj, const String& Value);

  // ---- connect dialog
  static void SaveServerListToRegistry(TCustomConnectDialog* Obj);
  static void SetConnection(TCustomConnectDialog* Obj, TCustomDAConnection* Value);
  static void SetUseServerHistory(TCustomConnectDialog* Obj, bool Value);
  static bool GetNeedConnect(TCustomConnectDialog* Obj);
  static void SetNeedConnect(TCustomConnectDialog* Obj, bool Value);

  // ---- transaction
  static bool GetDesignCreate(TDATransaction* Obj);
  // Overloaded by object type: the compiler picks the transaction or metadata version from Obj's
  // static type.
  static void SetDesignCreate(TDATransaction* Obj, bool Value);
  static TCRTransaction* GetITransaction(TDATransaction* Obj);
  // Valid indices for GetConnection run from 0 to this count minus one.
  static Integer GetConnectionCount(TDATransaction* Obj);
  // Null when Index is not below the count.
  static TCustomDAConnection* GetConnection(TDATransaction* Obj, Integer Index);
  static void Savepoint(TDATransaction* Obj, const String& Name);
  static void RollbackToSavepoint(TDATransaction* Obj, const String& Name);
  static void ReleaseSavepoint(TDATransaction* Obj, const String& Name);
  // These forward to DoCommitRetaining and DoRollbackRetaining.
  static void CommitRetaining(TDATransaction* Obj);
  static void RollbackRetaining(TDATransaction* Obj);
  static void GainTransaction(TDATransaction* Obj);
  static void ReleaseTransaction(TDATransaction* Obj);
  static void AutoCommitTransaction(TDATransaction* Obj, bool NeedCommit);

  // ---- metadata
  static bool GetDesignCreate(TDAMetaData* Obj);
  static void SetDesignCreate(TDAMetaData* Obj, bool Value);
  static TCustomDAConnection* UsedConnection(TDAMetaData* Obj);
  static TDATransaction* GetTransaction(TDAMetaData* Obj);
  static void SetTransaction(TDAMetaData* Obj, TDATransaction* Value);
  static TDATransaction* GetFTransaction(TDAMetaData* Obj);

  // ---- SQL command
  static void CheckConnection(TCustomDASQL* Obj);
  // Like the metadata overload, this one forwards to UsedConnection on the object passed in.
  static TCustomDAConnection* UsedConnection(TCustomDASQL* Obj);
  static TDATransaction* UsedTransaction(TCustomDASQL* Obj);
  static TDATransaction* GetTransaction(TCustomDASQL* Obj);
  static void SetTransaction(TCustomDASQL* Obj, TDATransaction* Value);
  // Reads Transaction(), not GetTransaction().
  static TDATransaction* GetFTransaction(TCustomDASQL* Obj);
  static bool GetAutoCommit(TCustomDASQL* Obj);
  // Always calls the command's Disconnect with true.
  static void Disconnect(TCustomDASQL* Obj);
  static String ParseSQL(TCustomDASQL* Obj, const String& SQL, TDAParams* Params);
  static TDAParams* CreateParamsObject(TCustomDASQL* Obj);
  static TCRCommand* GetICommand(TCustomDASQL* Obj);
  static void CreateProcCall(TCustomDASQL* Obj, const String& Name, bool NeedDescribe, bool IsQuery);

  // ---- datasets
  static TCustomDAConnection* UsedConnection(TCustomDADataSet* Obj);
  static TDATransaction* UsedTransaction(TCustomDADataSet* Obj);
  static TDATransaction* UsedUpdateTransaction(TCustomDADataSet* Obj);
  static TCRRecordSet* GetIRecordSet(TCustomDADataSet* Obj);
  static void CheckIRecordSet(TCustomDADataSet* Obj);
  static bool GetLockDebug(TCustomDADataSet* Obj);
  static void SetLockDebug(TCustomDADataSet* Obj, bool Value);
  static void BeginConnection(TCustomDADataSet* Obj);
  static void EndConnection(TCustomDADataSet* Obj);
};

}  // namespace varnoth
