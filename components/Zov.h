// The universal layer: components bound at run time to whichever registered
// provider their connection names. This header holds the connection, its
// macros and error wrapper, the transaction, the metadata dataset, the
// update-SQL component and the encryptor; the command, datasets and
// parameters follow at its end.
#pragma once

#include <exception>
#include <functional>
#include <vector>

#include "components/DBAccessConnection.h"
#include "components/DBAccessMetaData.h"
#include "components/DBAccessTransaction.h"
#include "components/DBAccessUpdateSQL.h"
#include "components/NotifyingCollection.h"
#include "platform/Types.h"
#include "provider/CREncryption.h"

namespace varnoth {

class TZovMacro : public TCollectionItem {
 public:
  const String& Name() const { return FName; }
  const String& Value() const { return FValue; }
  const String& Condition() const { return FCondition; }
  // Each tells the collection only on a change.
  void SetName(const String& Value);
  void SetValue(const String& Value);
  void SetCondition(const String& Value);
  void AssignTo(TCollectionItem* Dest) const override;

 private:
  String FName;
  String FValue;
  String FCondition;
};

// The holder of a macro collection (the universal connection): told of
// every change outside an update bracket, so that it recomputes its active
// macros and moves its macro version on.
class TZovMacrosOwner {
 public:
  virtual ~TZovMacrosOwner() = default;
  virtual void ZovMacrosChanged() = 0;
};

class TZovMacros : public TNotifyingCollection {
 public:
  explicit TZovMacros(TZovMacrosOwner* Owner = nullptr);

  TZovMacro* Items(Integer Index) const { return static_cast<TZovMacro*>(GetItem(Index)); }
  TZovMacrosOwner* GetOwner() const { return FOwner; }
  TZovMacro* Add(const String& Name, const String& Value, const String& Condition);
  // Compared ignoring case; null when absent.
  TZovMacro* FindMacro(const String& Name) const;
  // FindMacro, or a new macro of that name appended.
  TZovMacro* MacroByName(const String& Name);
  void NotifyOwner();

 protected:
  void Update(TCollectionItem* Item) override;

 private:
  TZovMacrosOwner* FOwner;
};

// The SQL formatter's acceptance of a condition (upper-cased, trimmed): one
// of its predefined macros, or a name already in the active list.
using TIfConditionCheck = std::function<bool(const String& Condition)>;

// Rebuilds the active macros (upper-cased names, values; index-aligned) from
// Macros. A macro takes part when its condition is empty or holds: the
// formatter accepts it, or a macro of that name has a condition that holds.
// An unconditional macro gives a default that the first conditional
// definition that holds overrides; otherwise the first definition wins.
// Conditions that name each other raise "Cyclic macros conditions".
// CheckIfCondition may look at Names while they are filled.
void DetectActiveMacros(const TZovMacros& Macros, const TIfConditionCheck& CheckIfCondition,
                        std::vector<String>& Names, std::vector<String>& Values);


// ---- unit-wide switches ------------------------------------------------------------

// The values at load; nothing in this system changes them.
extern bool OldTransactionBehaviour;  // False
extern bool EnableZovSQL;             // True
// Unset here: no user-interface layer supplies a connect dialog class.
extern TConnectDialogClass (*DefConnectDialogClassProc)();

class TZovProvider;
class TSpecificOptionsList;
class TZovConnectionSpecificOptions;
class TZovTransactionSpecificOptions;
class TZovSqlFormatter;
class TZovSQL;
class TCustomZovDataSet;
class TZovConnection;
class TZovTransaction;

// ---- the error wrapper ------------------------------------------------------------------

// A provider's EDAError seen through the universal class: message, code and
// component copied, the two answers asked of the inner error.
class EZovError : public EDAError {
 public:
  // Owns Inner, which must hold an EDAError.
  explicit EZovError(std::exception_ptr Inner);
  // Borrows Inner: valid only while Inner lives (DoError's wrapper).
  explicit EZovError(const EDAError& Inner);
  const char* ClassName() const noexcept override { return "EZovError"; }

  bool IsFatalError() const override;
  bool IsKeyViolation() const override;
  // Null without an inner error.
  const EDAError* InnerError() const noexcept { return FInner; }
  std::exception_ptr InnerErrorPtr() const noexcept { return FInnerError; }

 private:
  void CopyFrom(const EDAError& Inner);

  std::exception_ptr FInnerError;  // keeps *FInner alive when owned
  const EDAError* FInner = nullptr;
};

// Called inside a handler: an EDAError (an EZovError too) is raised again
// wrapped in a new EZovError; anything else is raised again unchanged.
[[noreturn]] void HandleInternalError();

// ---- the connection -----------------------------------------------------------------------

class TZovConnectionOptions : public TDAConnectionOptions {
 public:
  using TDAConnectionOptions::TDAConnectionOptions;
  // The owner connection's ConvertEOL, through its setter.
  bool ConvertEOL() const;
  void SetConvertEOL(bool Value);
};

class TZovConnection : public TCustomDAConnection, public TZovMacrosOwner {
 public:
  explicit TZovConnection(TComponent* Owner);
  ~TZovConnection() override;
  void AfterConstruction() override;

  // ---- provider binding
  const String& ProviderName() const { return FProviderName; }
  const String& GetProviderName() const { return FProviderName; }
  void SetProviderName(const String& Value);
  // Raises CheckProviderName's error when no provider is bound.
  void CheckProvider();
  TZovProvider* GetProvider();
  bool CanGetProvider() const { return FProvider != nullptr; }

  // ---- server settings
  Integer Port() const { return FPort; }
  void SetPort(Integer Value);
  const String& Database() const { return FDatabase; }
  void SetDatabase(const String& Value);
  TSpecificOptionsList& GetSpecificOptions() const;
  TSpecificOptionsList& SpecificOptions() const { return GetSpecificOptions(); }
  void SetSpecificOptions(const TSpecificOptionsList& Value);
  TZovConnectionOptions* GetOptions() const { return static_cast<TZovConnectionOptions*>(FOptions); }
  void SetOptions(const TZovConnectionOptions* Value) { FOptions->Assign(Value); }

  // ---- macros
  TZovMacros& Macros() const { return *FMacros; }
  void SetMacros(const TZovMacros& Value);
  TZovMacro* MacroByName(const String& Name);
  // Null when no provider is bound or the macro is not active.
  Variant ActiveMacroValueByName(const String& Name);
  // The formatter's expansion in place; nothing without a provider.
  void ExpandMacros(String& SQL);
  Integer MacrosVersion() const { return FMacrosVersion; }
  void ZovMacrosChanged() override;

  // ---- transactions
  TZovTransaction* GetDefaultTransaction() const;
  void SetDefaultTransaction(TZovTransaction* Value);
  TZovTransaction* GetTransaction(Integer Index) const;
  TZovTransaction* GetInternalDefTransaction() const;
  using TCustomDAConnection::StartTransaction;
  void StartTransaction(TCRIsolationLevel IsolationLevel, bool ReadOnly = false);
  void CommitRetaining() { DoCommitRetaining(); }
  void RollbackRetaining() { DoRollbackRetaining(); }
  void Savepoint(const String& Name) { DoSavepoint(Name); }
  void ReleaseSavepoint(const String& Name) { DoReleaseSavepoint(Name); }
  void RollbackToSavepoint(const String& Name) { DoRollbackToSavepoint(Name); }

  // ---- versions: "Connection is not connected" while closed
  String GetServerVersion();
  String GetServerVersionFull();
  String GetClientVersion();

  // ---- overrides of TCustomDAConnection, in slot order
  void AssignTo(TComponent* Dest) const override;
  TCRConnectionClass GetIConnectionClass() override;
  TCRCommandClass GetICommandClass() override;
  TCRRecordSetClass GetIRecordSetClass() override;
  TCRMetaDataClass GetIMetaDataClass() override;
  TCRTransactionClass GetITransactionClass() override;
  bool IsMultipleTransactionsSupported() override;
  void CreateIConnection() override;
  void SetIConnection(TCRConnection* Value) override;
  TDASQLMonitorClass SQLMonitorClass() override;
  TConnectDialogClass ConnectDialogClass() override;
  void DoError(Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute, Integer ReconnectAttempt,
               TConnLostCause& ConnLostCause) override;
  String DefaultTableSchema() override;
  bool GetInTransaction() override;
  TDATransaction* UsedTransaction() override;
  void AssignConnectOptions(TCustomDAConnection* Source) override;
  TDAConnectionOptions* CreateOptions() override;
  TConnectionStringBuilder* CreateConnectionStringBuilder() override;
  Variant GetConnectionStringParam(Integer ParamCode) override;
  void SetConnectionStringParam(Integer ParamCode, const Variant& Value) override;
  Variant ExecProc(const String& Name, const std::vector<Variant>& Params) override;
  Variant ExecProcEx(const String& Name, const std::vector<Variant>& Params) override;
  TDATransaction* CreateTransaction() override;
  TCustomDADataSet* CreateDataSet(TComponent* Owner = nullptr) override;
  TCustomDASQL* CreateSQL() override;
  TDAMetaData* CreateMetaData() override;
  // Raise the stored error of a provider without connection-string keys.
  String GetConnectString() override;
  void SetConnectString(const String& Value) override;

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  void RestoreCommandFormatting();
  // The formatter of the provider's class, holding the active macro lists.
  void CheckSqlFormatter();
  void DetectActiveMacros();
  void PrepareMacros();
  // The provider object, made first when there is none.
  TCRConnection& ProviderObject();
  TCRConnection* GetPooledConnection(TZovProvider& Provider);
  void SendDatabaseAndPort(TZovProvider& Provider, const std::function<void(Integer, const Variant&)>& SetProp);
  TConnectionStringBuilderClass ProviderConnectionStringClass();

  TDATransaction* FInternalTransaction = nullptr;  // owned; only with OldTransactionBehaviour
  String FProviderName;
  TZovProvider* FProvider = nullptr;  // not owned
  Integer FPort = 0;
  String FDatabase;
  TZovConnectionSpecificOptions* FSpecificOptions = nullptr;  // owned
  TZovMacros* FMacros = nullptr;                              // owned
  TZovSqlFormatter* FSQLFormatter = nullptr;                  // owned; points into the two lists below
  TZovSqlFormatter* (*FSQLFormatterClass)() = nullptr;        // the class FSQLFormatter was made of
  String FConnectionStringError;  // the bound provider's refusal of connection-string keys
  std::vector<String> FMacroNames;
  std::vector<String> FMacroValues;
  bool FMacrosChanged = true;
  Integer FMacrosVersion = 0;
};

// ---- the transaction ------------------------------------------------------------------------

class TZovTransaction : public TDATransaction {
 public:
  explicit TZovTransaction(TComponent* Owner);
  ~TZovTransaction() override;

  // The provider of UsedConnection; "Connection is not defined" without one.
  TZovProvider* GetProvider();
  TZovConnection* DefaultConnection() const;
  void SetDefaultConnection(TZovConnection* Value) { TDATransaction::SetDefaultConnection(Value); }
  TZovConnection* Connections(Integer Index) const;
  TSpecificOptionsList& GetSpecificOptions() const;
  TSpecificOptionsList& SpecificOptions() const { return GetSpecificOptions(); }
  void SetSpecificOptions(const TSpecificOptionsList& Value);

  void CommitRetaining() { DoCommitRetaining(); }
  void RollbackRetaining() { DoRollbackRetaining(); }
  void Savepoint(const String& Name) { DoSavepoint(Name); }
  void ReleaseSavePoint(const String& Name) { DoReleaseSavepoint(Name); }
  void RollbackToSavepoint(const String& Name) { DoRollbackToSavepoint(Name); }
  Integer AddConnection(TZovConnection* Connection) { return DoAddConnection(Connection); }
  void RemoveConnection(TZovConnection* Connection) { DoRemoveConnection(Connection); }

  // Copies default connection, isolation level and specific options to another TZovTransaction.
  virtual void AssignTo(TComponent* Dest) const;
  TCRTransactionClass GetITransactionClass() override;
  void SetITransaction(TCRTransaction* Value) override;
  TDASQLMonitorClass SQLMonitorClass() override;
  void CheckActive() override;
  void CheckInactive() override;
  void DoSavepoint(const String& Name) override;
  void DoReleaseSavepoint(const String& Name) override;
  void DoRollbackToSavepoint(const String& Name) override;
  void Commit() override;
  void Rollback() override;

 protected:
  // With several transactions on the default connection, the operation needs an active one.
  void CheckActiveIfMultiple();

  TZovTransactionSpecificOptions* FSpecificOptions = nullptr;  // owned
};

// ---- metadata ---------------------------------------------------------------------------------

// Keeps the transaction it first used while it is open or prepared.
class TZovMetaData : public TDAMetaData {
 public:
  using TDAMetaData::TDAMetaData;

  TZovConnection* Connection() const { return static_cast<TZovConnection*>(FConnection); }
  void SetConnection(TZovConnection* Value) { TDAMetaData::SetConnection(Value); }
  TZovTransaction* GetZovTransaction() const;
  void SetZovTransaction(TZovTransaction* Value) { SetTransaction(Value); }

  TDATransaction* UsedTransaction() override;
  void SetTransaction(TDATransaction* Value) override;
  void BeginConnection() override;
  void EndConnection() override;

 protected:
  void CloseCursor() override;
  void DropFixedTransactionIfIdle();

  TDATransaction* FFixedUsedTransaction = nullptr;  // not owned
};

// ---- update SQL and the encryptor ----------------------------------------------------------

class TZovUpdateSQL : public TCustomDAUpdateSQL {
 public:
  using TCustomDAUpdateSQL::TCustomDAUpdateSQL;
  TDAComponentClass DataSetClass() const override;
  TDAComponentClass SQLClass() const override;
};

class TZovEncryptor : public TCREncryptor {
 public:
  using TCREncryptor::TCREncryptor;
};

}  // namespace varnoth

// The command, datasets and parameters.
#include "components/ZovDataSet.h"
