// The connection plumbing that the dataset and the SQL command share: the
// bond to a connection component, the transaction in use, and the implicit
// connect around one operation. Each passes its provider object (record set
// or command) and the steps of its own as callables; templates, so the calls
// stay direct.
#pragma once

#include "components/DBAccessConnection.h"
#include "components/DBAccessTransaction.h"

namespace varnoth {

class TDAConnectionUse {
 public:
  // Field = Value, the free notification moved along, so that a component
  // freed first clears the reference.
  template <class T>
  static void Link(TComponent& Owner, T*& Field, T* Value) {
    if (Value == Field) return;
    if (Field) Owner.RemoveFreeNotification(Field);
    Field = Value;
    if (Value) Owner.FreeNotification(Value);
  }

  // A connection in disconnected mode keeps what its clients fetched when it
  // closes.
  static bool DisconnectedMode(TCustomDAConnection* Connection) {
    return Connection && Connection->Options()->DisconnectedMode();
  }

  // SetConnection: Leave closes the client on the connection it used, which
  // then forgets it; Value is bound and its provider connection handed to
  // Provider, which Make first renews where Value has one. Used may be a
  // connection the client borrows (not Field): that one sends it no free
  // notification. False when Value is bound already.
  template <class P, class ChangeFn, class LeaveFn, class MakeFn>
  static bool Bind(TComponent& Client, TCustomDAConnection*& Field, TCustomDAConnection* Used,
                   TCustomDAConnection* Value, P*& Provider, ChangeFn&& OnChange, LeaveFn&& Leave, MakeFn&& Make) {
    if (Value == Field && Value == Used) return false;
    if (Used) {
      Leave();
      Used->UnRegisterClient(&Client);
      if (Used == Field) Client.RemoveFreeNotification(Used);
    }
    Field = Value;
    if (Value) {
      Client.FreeNotification(Value);
      Value->RegisterClient(&Client, OnChange);
      if (Provider) {
        if (Value->IConnection()) Make();
        if (Provider) Provider->SetConnection(Value->IConnection());
      }
    } else if (Provider) {
      Provider->SetConnection(nullptr);
    }
    return true;
  }

  // The client's own transaction (Own) where the connection runs several,
  // else the connection's.
  template <class OwnFn>
  static TDATransaction* Transaction(TCustomDAConnection* Connection, OwnFn&& Own) {
    if (!Connection) return nullptr;
    if (Connection->IsMultipleTransactionsSupported())
      if (TDATransaction* own = Own()) return own;
    return Connection->UsedTransaction();
  }

  // BeginConnection after the client's checks. NoConnectCheck takes an
  // implicit connect (given back by End), else a closed connection is
  // opened. Prepare makes the provider object, which gets the implicit
  // transaction; the caller ends only a connection it got, so a failure
  // there gives back the implicit connect. A client that borrows the
  // connection (not Registered with it) registers for its changes.
  template <class P, class ChangeFn, class RegisteredFn, class PrepareFn, class TransactionFn>
  static void Begin(TComponent& Client, TCustomDAConnection& Connection, bool NoConnectCheck, P*& Provider,
                    ChangeFn&& OnChange, RegisteredFn&& Registered, PrepareFn&& Prepare,
                    TransactionFn&& UsedTransaction) {
    if (NoConnectCheck)
      Connection.InternalConnect();
    else if (!Connection.GetConnected())
      Connection.Connect();
    const bool needRegister = !Registered();
    try {
      Prepare();
      if (Connection.IsMultipleTransactionsSupported()) {
        TCRTransaction* transaction = Connection.UseImplicitTransaction(UsedTransaction(), NoConnectCheck);
        if (Provider) Provider->SetTransaction(transaction);
      }
    } catch (...) {
      if (NoConnectCheck) Connection.InternalDisconnect();
      throw;
    }
    if (needRegister) {
      Connection.RegisterClient(&Client, OnChange);
      if (Provider) Provider->SetConnection(Connection.IConnection());
    }
  }

  // EndConnection: gives back the implicit connect and its transaction.
  template <class TransactionFn>
  static void End(TCustomDAConnection* Connection, TransactionFn&& UsedTransaction) {
    if (Connection) Connection->EndImplicitConnection(UsedTransaction());
  }
};

}  // namespace varnoth
