// The abstract provider connection: credentials, options by property code,
// the failover loop run after an error, and the hand-back to a pool.
#include <utility>

#include "platform/SysUtils.h"
#include "platform/Threads.h"
#include "provider/CRAccessCommand.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRAccessRecordSet.h"
#include "provider/CRAccessSQLInfo.h"
#include "provider/CRProps.h"

namespace varnoth {

namespace {

// Plain holders used until the network layer registers its option classes.
class THttpOptionValues final : public ICRHttpOptions {
 public:
  // Each code writes only its own field. An unknown code fails the assertion and changes nothing.
  void SetOption(Integer Prop, const Variant& Value) override {
    switch (Prop) {
      case prUseHttp: FEnabled = VarToBool(Value); break;
      case prHttpUrl: FUrl = VarToStr(Value); break;
      case prHttpUsername: FUsername = VarToStr(Value); break;
      case prHttpPassword: FPassword = VarToStr(Value); break;
      case prProxyHostname: FProxyHostname = VarToStr(Value); break;
      case prProxyPort: FProxyPort = VarToInteger(Value); break;
      case prProxyUsername: FProxyUsername = VarToStr(Value); break;
      case prProxyPassword: FProxyPassword = VarToStr(Value); break;
      default: Assert(false, IntToStr(Prop));
    }
  }
  Variant GetOption(Integer Prop) const override {
    switch (Prop) {
      case prUseHttp: return FEnabled;
      case prHttpUrl: return FUrl;
      case prHttpUsername: return FUsername;
      case prHttpPassword: return FPassword;
      case prProxyHostname: return FProxyHostname;
      case prProxyPort: return FProxyPort;
      case prProxyUsername: return FProxyUsername;
      case prProxyPassword: return FProxyPassword;
      default: Assert(false, IntToStr(Prop)); return {};
    }
  }
  void Assign(const ICRHttpOptions& Source) override {
    // Copies by code from prUseHttp through prProxyPassword, so it relies on the HTTP codes being
    // consecutive. Each value passes through this class's SetOption, which converts it to the
    // code's type.
    for (Integer p = prUseHttp; p <= prProxyPassword; ++p) SetOption(p, Source.GetOption(p));
  }
  // Enabled is not part of the pool key.
  bool Equals(const ICRHttpOptions& Other) const override {
    // Starting at prHttpUrl instead of prUseHttp is what leaves Enabled out, which relies on
    // prUseHttp being the lowest HTTP code. Codes are compared one by one with VarSameValue, and
    // the first difference returns false.
    for (Integer p = prHttpUrl; p <= prProxyPassword; ++p)
      if (!VarSameValue(GetOption(p), Other.GetOption(p))) return false;
    return true;
  }

 private:
  bool FEnabled = false;
  String FUrl, FUsername, FPassword, FProxyHostname, FProxyUsername, FProxyPassword;
  Integer FProxyPort = 0;
};

class TSSLOptionValues final : public ICRSSLOptions {
 public:
  void SetOption(Integer Prop, const Variant& Value) override {
    // Codes after prUseSSL up to prSSLCipher index FText from prSSLCA. These four codes must
    // therefore be consecutive, with prSSLCA directly after prUseSSL. Under that order, prSSLKey
    // lands in FText[2].
    if (Prop == prUseSSL)
      FEnabled = VarToBool(Value);
    else if (Prop > prUseSSL && Prop <= prSSLCipher)
      FText[Prop - prSSLCA] = VarToStr(Value);
    else
      Assert(false, IntToStr(Prop));
  }
  Variant GetOption(Integer Prop) const override {
    if (Prop == prUseSSL) return FEnabled;
    if (Prop > prUseSSL && Prop <= prSSLCipher) return FText[Prop - prSSLCA];
    Assert(false, IntToStr(Prop));
    return {};
  }
  void Assign(const ICRSSLOptions& Source) override {
    // Copies Enabled first, then the four strings, each through this class's SetOption.
    for (Integer p = prUseSSL; p <= prSSLCipher; ++p) SetOption(p, Source.GetOption(p));
  }

 private:
  bool FEnabled = false;
  String FText[4];  // CA, Cert, Key, Cipher
};

// A function-local static is built on first use, so a registration made during another file's
// static initialization still finds it constructed.
TCRConnectionOptionsFactory& OptionsFactory() {
  static TCRConnectionOptionsFactory factory;
  return factory;
}

}  // namespace

// Replaces both creators at once. Only the constructor and NewHttpOptions consult the factory, so
// connections built earlier keep the option objects they already made.
void SetConnectionOptionsFactory(TCRConnectionOptionsFactory Factory) { OptionsFactory() = std::move(Factory); }

const TCRConnectionOptionsFactory& GetConnectionOptionsFactory() { return OptionsFactory(); }

std::unique_ptr<ICRHttpOptions> NewHttpOptions() {
  const auto& factory = GetConnectionOptionsFactory();
  // An empty std::function means no creator is registered, so the plain holder is used.
  return factory.CreateHttpOptions ? factory.CreateHttpOptions() : std::make_unique<THttpOptionValues>();
}

TCRConnection::TCRConnection() {
  const auto& factory = GetConnectionOptionsFactory();
  // SSL options have no standalone maker like NewHttpOptions, so the same fallback is written out
  // here.
  FSSLOptions = factory.CreateSSLOptions ? factory.CreateSSLOptions() : std::make_unique<TSSLOptionValues>();
  FHttpOptions = NewHttpOptions();
}

void TCRConnection::AfterConstruction() {
  // A C++ constructor cannot dispatch to a provider's override, and GetTransactionClass is pure
  // virtual. That is why the internal transaction and map rules are made in this step. The
  // connection then registers itself with its own internal transaction.
  FInternalTransaction = GetTransactionClass()();
  FInternalTransaction->AddConnection(this);
  FDataTypeMap = CreateDataTypeMap();
}

void TCRConnection::BeforeDestruction() {
  // FDestroying makes a second call a no-op, so Disconnect runs at most once.
  if (FDestroying) return;
  FDestroying = true;
  // An object being freed is freed whatever its server says.
  try {
    Disconnect();
  } catch (const Exception&) {
  }
}

TCRConnection::~TCRConnection() {
  // Frees what this object owns: the internal transaction from AfterConstruction, the lazily made
  // SQL info and the map rules.
  FreeAndNil(FInternalTransaction);
  FreeAndNil(FSQLinfo);
  delete FDataTypeMap;
}

TSQLInfo* TCRConnection::CreateSQLInfo() {
  // Class functions of the command class, asked of a throw-away instance.
  TObjectPtr<TCRCommand> command(GetCommandClass()());
  // The provider's parser class is passed in, so the SQL info follows its lexer. The throw-away
  // command is freed when the TObjectPtr leaves scope.
  return command->GetSQLInfoClass()(command->GetParserClass());
}

TCRMapRules* TCRConnection::CreateDataTypeMap() { return GetMapRulesClass()(); }

void TCRConnection::Enlist(TMTSTransaction* Transaction) {
  (void)Transaction;
  // The base supports no distributed enlistment. A provider that does must override both methods.
  throw Exception("MS DTC transactions not supported");
}

void TCRConnection::UnEnlist(TMTSTransaction* Transaction) {
  (void)Transaction;
  throw Exception("MS DTC transactions not supported");
}

TCRMapRulesClass TCRConnection::GetMapRulesClass() const {
  TObjectPtr<TCRCommand> command(GetCommandClass()());
  return command->GetMapRulesClass();
}

TObject* TCRConnection::CreateObject(Word DataType, TCRTransaction* Transaction) {
  (void)DataType, (void)Transaction;
  throw Exception("Operation is not supported by the database");
}

void TCRConnection::DoError(Exception& E, bool& Fail) {
  // Guards against re-entry. Any DoError call made while the handler, the reconnect or the
  // reconnect-error hook runs returns at once and leaves Fail untouched.
  if (FInProcessError) return;
  Integer attempt = 0;
  bool reconnect = false;
  bool reexecute = false;
  TConnLostCause cause = clUnknown;
  // Example: the handler sets Reconnect on attempt 0 and Connect fails, so attempt becomes 1. On
  // the next pass Reconnect starts true, and if the handler clears it, the reconnect-error hook
  // runs and the loop ends. Retrying continues while Reconnect stays set and no attempt has
  // succeeded.
  do {
    reconnect = attempt > 0;
    reexecute = false;
    // With no handler, reconnect stays false on the first pass. Nothing is retried, and Fail keeps
    // the caller's value.
    if (FOnError) {
      FInProcessError = true;
      cause = clUnknown;
      try {
        FOnError(E, Fail, reconnect, reexecute, attempt, cause);
      } catch (...) {
        // The flag is cleared before rethrowing so that an exception from the handler does not
        // leave later errors ignored.
        FInProcessError = false;
        throw;
      }
      FInProcessError = false;
    }
    if (reconnect) {
      FReconnected = false;
      FInProcessError = true;
      // Only the first reconnect closes the old link; later attempts go straight to Connect.
      if (attempt == 0) {
        try {
          Variant timeout;
          GetProp(prConnectionTimeout, timeout);
          // The timeout is read and written through the virtual property methods. A provider that
          // keeps prConnectionTimeout gets a disconnect limited to 1, and gets its old value back
          // on both the normal and the throwing path. The base SetProp ignores this code.
          SetProp(prConnectionTimeout, 1);
          try {
            Disconnect();
          } catch (...) {
            SetProp(prConnectionTimeout, timeout);
            throw;
          }
          SetProp(prConnectionTimeout, timeout);
        } catch (...) {
        }
      }
      // A failure closing the old link was swallowed above, so Connect is still tried. A failing
      // Connect only leaves FReconnected false.
      try {
        Connect("");
        if (FOnReconnectSuccess) FOnReconnectSuccess();
        FReconnected = true;
      } catch (...) {
      }
      FInProcessError = false;
      // Only a successful reconnect that the handler asked to re-execute raises EFailOver. It
      // carries the cause the handler set, so the component can repeat its operation.
      if (FReconnected && reexecute) throw EFailOver(cause);
      ++attempt;
    }
    // Runs on a later pass when the handler has given up on reconnecting and no attempt succeeded.
    // Exceptions from the hook are swallowed.
    if (!reconnect && attempt > 0 && !FReconnected && FOnReconnectError) {
      FInProcessError = true;
      FConnected = true;  // so that the component's disconnect really closes
      try {
        FOnReconnectError();
      } catch (...) {
      }
      FConnected = false;
      FInProcessError = false;
    }
  } while (reconnect && !FReconnected && !FInProcessError);
}

void TCRConnection::Connect(const String& ConnectString) {
  (void)ConnectString;
  // Base bookkeeping for a provider's Connect: it stamps the connect time and marks the connection
  // valid. FConnected is not set here.
  FConnectionTime = GetTickCount64();
  FIsValid = true;
}

// Copies credentials, BCD flags, the error hook, the IO handler and both option sets. Pool,
// component, auto-commit and isolation level are not copied.
void TCRConnection::Assign(TCRConnection* Source) {
  FServer = Source->FServer;
  FUsername = Source->FUsername;
  FPassword = Source->FPassword;
  FEnableBCD = Source->FEnableBCD;
  FEnableFMTBCD = Source->FEnableFMTBCD;
  FOnError = Source->FOnError;
  FIOHandler = Source->FIOHandler;
  FHttpOptions->Assign(*Source->FHttpOptions);
  FSSLOptions->Assign(*Source->FSSLOptions);
}

void TCRConnection::InitRecordSetProp(TCRRecordSet* RecordSet) {
  // Defaults for every record set made by OpenRecordSet, applied before Open. A provider override
  // can choose others.
  RecordSet->SetProp(prFlatBuffers, false);
  RecordSet->SetProp(prLongStrings, true);
  RecordSet->SetProp(prFetchAll, true);
}

void TCRConnection::ReturnToPool() {
  Assert(FPool != nullptr, "CRAccess: connection has no pool");
  // The hooks and component are cleared before the hand-over because PutConnection may keep the
  // connection for another user or free it. Nothing may touch this object after that call.
  FOnError = nullptr;
  FComponent = nullptr;
  FPool->PutConnection(this);
}

bool TCRConnection::SetProp(Integer Prop, const Variant& Value) {
  switch (Prop) {
    case prUsername: SetUsername(VarToStr(Value)); break;
    case prPassword: SetPassword(VarToStr(Value)); break;
    case prServer: SetServer(VarToStr(Value)); break;
    case prAutoCommit: FAutoCommit = VarToBool(Value); break;
    case prConvertEOL: FConvertEOL = VarToBool(Value); break;
    case prDisconnectedMode: FDisconnectedMode = VarToBool(Value); break;
    case prIsolationLevel: SetIsolationLevel(TCRIsolationLevel(VarToInteger(Value))); break;
    case prEnableBCD: FEnableBCD = VarToBool(Value); break;
    case prEnableFmtBCD: FEnableFMTBCD = VarToBool(Value); break;
    case prDefaultSortType: FDefaultSortType = TSortType(VarToInteger(Value)); break;
    // Values are converted to the code's type before they reach the option objects, as
    // ICRHttpOptions::SetOption expects.
    case prUseHttp: FHttpOptions->SetOption(Prop, VarToBool(Value)); break;
    case prProxyPort: FHttpOptions->SetOption(Prop, VarToInteger(Value)); break;
    case prHttpUrl:
    case prHttpUsername:
    case prHttpPassword:
    case prProxyHostname:
    case prProxyUsername:
    case prProxyPassword: FHttpOptions->SetOption(Prop, VarToStr(Value)); break;
    case prUseSSL: FSSLOptions->SetOption(Prop, VarToBool(Value)); break;
    case prSSLCA:
    case prSSLCert:
    case prSSLKey:
    case prSSLCipher: FSSLOptions->SetOption(Prop, VarToStr(Value)); break;
    // Accepted but stored nowhere in the base; a provider's override keeps these codes.
    case prConnectionTimeout:
    case prDatabase:
    case prPort: break;  // kept by providers
    default: Assert(false, IntToStr(Prop)); return false;
  }
  return true;
}

bool TCRConnection::GetProp(Integer Prop, Variant& Value) {
  switch (Prop) {
    case prUsername: Value = GetUsername(); break;
    case prPassword: Value = GetPassword(); break;
    case prServer: Value = GetServer(); break;
    case prAutoCommit: Value = FAutoCommit; break;
    case prIsolationLevel: Value = Integer(FIsolationLevel); break;
    case prUseHttp:
    case prHttpUrl:
    case prHttpUsername:
    case prHttpPassword:
    case prProxyHostname:
    case prProxyPort:
    case prProxyUsername:
    case prProxyPassword: Value = FHttpOptions->GetOption(Prop); break;
    case prUseSSL:
    case prSSLCA:
    case prSSLCert:
    case prSSLKey:
    case prSSLCipher: Value = FSSLOptions->GetOption(Prop); break;
    case prConnectionTimeout:
    case prMaxStringSize:
    // The base holds no values for these codes and reports 0.
    case prLastInsertId: Value = 0; break;
    default: Assert(false, IntToStr(Prop)); return false;
  }
  return true;
}

void TCRConnection::SetConnected(bool Value) {
  if (Value)
    Connect("");
  else
    Disconnect();
}

TSQLInfo* TCRConnection::GetSQLInfo() {
  // Built on the first call and kept until the destructor frees it.
  if (!FSQLinfo) FSQLinfo = CreateSQLInfo();
  return FSQLinfo;
}

void TCRConnection::ExecCommand(const String& SQL) {
  // The command is temporary and is freed when this returns or throws. Connection and component
  // are set before the SQL, and InitCommandProp runs after SetSQL and before Execute so a provider
  // can adjust the command.
  TObjectPtr<TCRCommand> command(GetCommandClass()());
  command->SetConnection(this);
  command->SetComponent(FComponent);
  command->SetSQL(SQL);
  InitCommandProp(command.get());
  command->Execute();
}

TCRRecordSet* TCRConnection::OpenRecordSet(const String& SQL) {
  TObjectPtr<TCRRecordSet> recordSet(GetRecordSetClass()());
  recordSet->SetConnection(this);
  recordSet->SetSQL(SQL);
  InitRecordSetProp(recordSet.get());
  recordSet->Open();
  // Returning here frees the record set through TObjectPtr. Otherwise release hands ownership to
  // the caller.
  if (recordSet->RecordCount() == 0) return nullptr;
  return recordSet.release();
}

}  // namespace varnoth
