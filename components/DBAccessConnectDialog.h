// The login prompt of a connection, as a model: its texts with eight built-in
// label sets, the fields it shows and their order, the server list (from a
// server enumerator or a history in the registry) and the last login kept in
// the registry per application. Showing a form is left to the process-wide
// ShowConnectFormProc hook; without it Execute answers False.
#pragma once

#include <vector>

#include "components/DBAccessBase.h"
#include "platform/Component.h"
#include "platform/Persistent.h"
#include "platform/Types.h"
#include "provider/CRServerEnumerator.h"

namespace varnoth {

class TCustomDAConnection;
class TCustomConnectDialog;
class TFiler;
class TReader;
class TRegistry;
class TStrings;

enum TConnectDialogOptionKind {
  okServer = 0,
  okUserName = 1,
  okPassword = 2,
  okDatabase = 3,
  okPort = 4,
  okDirect = 5,
  okAuthentication = 6,
  okRole = 7,
  okClientLibrary = 8,
  okProtocol = 9,
  okSchema = 10,
  okHome = 11
};

enum TLabelSet {
  lsCustom = 0,
  lsEnglish = 1,
  lsFrench = 2,
  lsGerman = 3,
  lsItalian = 4,
  lsPolish = 5,
  lsPortuguese = 6,
  lsRussian = 7,
  lsSpanish = 8
};

// The label text of string-table id Id ("" for an id the table lacks).
// Ids are a label set's base (Russian 0, English 100, French 200, German
// 300, Italian 400, Polish 500, Portuguese 600, Spanish 700) plus 0 to 10.
String ConnectDialogResString(Integer Id);
// What a load of Text into a buffer of BufferChars UTF-16 units keeps: at
// most BufferChars - 1 units, and never the first half of a surrogate pair.
String CutToBuffer(const String& Text, Integer BufferChars);

// One field of the dialog.
class TConnectDialogOption : public TPersistent {
 public:
  TConnectDialogOption(TCustomConnectDialog* Owner, TConnectDialogOptionKind Kind, Integer Order, bool Visible);

  TConnectDialogOptionKind Kind() const { return FKind; }
  const String& Caption() const { return FCaption; }
  // A changed caption tells the owner, which then leaves its label set.
  void SetCaption(const String& Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value) { FVisible = Value; }
  Integer Order() const { return FOrder; }
  // Negative orders are ignored.
  void SetOrder(Integer Value);

 protected:
  // To another option: caption and visibility only, the owner is not told.
  void AssignTo(TPersistent* Dest) const override;

  TCustomConnectDialog* FOwner;  // not owned
  TConnectDialogOptionKind FKind;
  String FCaption;
  bool FVisible;
  Integer FOrder;
};

class TCustomConnectDialog : public TComponent {
 public:
  explicit TCustomConnectDialog(TComponent* AOwner);
  ~TCustomConnectDialog() override;

  TCustomDAConnection* Connection() const { return FConnection; }
  // The connection being logged in; forgotten when it goes.
  void SetConnection(TCustomDAConnection* Value);
  // Stored for a form; this system has none, so nothing counts attempts.
  Word Retries() const { return FRetries; }
  void SetRetries(Word Value) { FRetries = Value; }
  bool SavePassword() const { return FSavePassword; }
  void SetSavePassword(bool Value) { FSavePassword = Value; }
  bool StoreLogInfo() const { return FStoreLogInfo; }
  void SetStoreLogInfo(bool Value) { FStoreLogInfo = Value; }
  bool UseServerHistory() const { return FUseServerHistory; }
  void SetUseServerHistory(bool Value) { FUseServerHistory = Value; }
  // The name of a form class; no class answers to it here.
  const String& DialogClass() const { return FDialogClass; }
  void SetDialogClass(const String& Value) { FDialogClass = Value; }

  // The texts: setting one (unless loading) makes the label set lsCustom.
  const String& Caption() const { return FCaption; }
  void SetCaption(const String& Value);
  const String& ConnectButton() const { return FConnectButton; }
  void SetConnectButton(const String& Value);
  const String& CancelButton() const { return FCancelButton; }
  void SetCancelButton(const String& Value);
  // The captions of the three options.
  String UsernameLabel() const;
  void SetUsernameLabel(const String& Value);
  String PasswordLabel() const;
  void SetPasswordLabel(const String& Value);
  String ServerLabel() const;
  void SetServerLabel(const String& Value);

  TConnectDialogOption* Server() const { return FServerOption; }
  void SetServer(const TConnectDialogOption* Value) { FServerOption->Assign(Value); }
  TConnectDialogOption* UserName() const { return FUserNameOption; }
  void SetUserName(const TConnectDialogOption* Value) { FUserNameOption->Assign(Value); }
  TConnectDialogOption* Password() const { return FPasswordOption; }
  void SetPassword(const TConnectDialogOption* Value) { FPasswordOption->Assign(Value); }

  TLabelSet LabelSet() const { return FLabelSet; }
  // Any set but lsCustom replaces the six texts by that set's.
  virtual void SetLabelSet(TLabelSet Value);

  TCRServerEnumerator* ServerEnumerator() const { return FServerEnumerator; }
  virtual TCRServerEnumeratorClass GetServerEnumeratorClass();
  // Frees the current enumerator when Value is another object; takes Value.
  virtual void SetServerEnumerator(TCRServerEnumerator* Value);

  // The registry layout: the server history under GetServerListKeyPath,
  // the last login under GetApplicationKeyPath.
  virtual String GetKeyPath() { return {}; }
  virtual String GetServerStoreName() { return "Server"; }
  virtual String GetServerListKeyPath() { return GetKeyPath() + "Connect"; }
  String GetApplicationKeyPath();

  // Shows the dialog through ShowConnectFormProc: True when the user
  // confirmed (and the hook connected). Raises "Connection is not defined"
  // without a connection. A False answer or a failure in the hook puts back
  // the connection's server, user name and password.
  virtual bool Execute();
  // The servers to offer: the history, or the enumerator's list (the
  // history when that is empty).
  virtual void GetServerList(TStrings& List);
  // Orders Options by Order, ascending, when Ordered. A descendant fills the
  // array with its options and calls this.
  virtual void GetOptions(std::vector<TConnectDialogOption*>& Options, bool Ordered = true);
  // The text at Index (0 caption, 1 user name, 2 password, 3 server,
  // 4 connect, 5 cancel) of the current label set, cut as a 50-unit buffer
  // would.
  String GetString(Integer Index) const;

  // Reads the legacy stored forms "ServerLabel", "UsernameLabel",
  // "PasswordLabel" and "SavePassword" (discarded); writes none of them.
  void DefineProperties(TFiler* Filer) override;

 protected:
  friend class TConnectDialogOption;
  friend class TDBAccessUtils;

  // Null in the base: no form class.
  virtual const char* DefDialogClass() { return nullptr; }
  virtual void SaveServerListToRegistry();
  virtual void LoadServerListFromRegistry(TStrings& List);
  // With the key already open.
  virtual void SaveInfoToRegistry(TRegistry& Registry);
  virtual void LoadInfoFromRegistry(TRegistry& Registry);

  void Notification(TComponent* AComponent, TOperation Operation) override;
  void OptionChanged();
  void CreateServerEnumerator();
  void FreeServerEnumerator();
  // Replaces an enumerator of another class (or none) by a new one.
  void CheckServerEnumerator();

  TCustomDAConnection* FConnection = nullptr;  // not owned
  Word FRetries = 3;
  String FDialogClass;
  bool FSavePassword = false;
  bool FStoreLogInfo = true;
  bool FUseServerHistory = true;
  bool FNeedConnect = true;  // for a form; nothing here reads it
  String FCaption;
  String FConnectButton;
  String FCancelButton;
  TConnectDialogOption* FServerOption;    // owned
  TConnectDialogOption* FUserNameOption;  // owned
  TConnectDialogOption* FPasswordOption;  // owned
  TLabelSet FLabelSet = lsCustom;
  bool InSetLabelSet = false;
  TCRServerEnumerator* FServerEnumerator = nullptr;  // owned

 private:
  // Opens Path without creating it, trying once more with "Thennic" for the
  // first "Oxlavar" (any case) in it.
  static bool OpenExistingKey(TRegistry& Registry, const String& Path);
};

}  // namespace varnoth
