// The SQL command component: a statement with parameters run on a
// connection through a provider command. What is here is what a connection
// needs of it (its registration as a client, its provider command and
// whether it is prepared or executing); the statement text, parameters,
// macros and execution come with the SQL command family.
#pragma once

#include "platform/Component.h"
#include "provider/CRAccess.h"

namespace varnoth {

class TCustomDAConnection;
class TFieldTypeMap;
using TFieldTypeMapClass = const TFieldTypeMap*;

class TCustomDASQL : public TComponent {
 public:
  explicit TCustomDASQL(TComponent* Owner) : TComponent(Owner) {}
  ~TCustomDASQL() override;
  void BeforeDestruction() override;

  TCustomDAConnection* Connection() const { return FConnection; }
  // Leaves the old connection's clients and registers with the new one.
  virtual void SetConnection(TCustomDAConnection* Value);
  // The provider command, or null; not owned here.
  TCRCommand* ICommand() const { return FICommand; }
  void SetICommand(TCRCommand* Value) { FICommand = Value; }
  virtual bool GetPrepared() { return FICommand && FICommand->GetPrepared(); }
  // The provider command's flag; other threads read it (a break request
  // asks whether a statement runs).
  bool Executing() const { return FICommand && FICommand->FExecuting.load(std::memory_order_acquire); }
  // The field-type map of its provider; none until the command family
  // binds one.
  virtual TFieldTypeMapClass GetFieldTypeMapClass() { return nullptr; }
  bool Debug() const { return FDebug; }
  void SetDebug(bool Value) { FDebug = Value; }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  virtual void ConnectChange(TObject* Sender, bool Connecting) { (void)Sender, (void)Connecting; }

  TCustomDAConnection* FConnection = nullptr;  // not owned (free notification)
  TCRCommand* FICommand = nullptr;
  bool FDebug = false;
};

}  // namespace varnoth
