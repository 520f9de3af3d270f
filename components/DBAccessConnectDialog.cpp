/*
 * Implements the connect dialog model. Label texts come from a static string table picked by the
 * label set and are cut to a 50-unit buffer. Three owned options carry the server, user name and
 * password captions, and any caption change outside SetLabelSet or loading switches the set to
 * lsCustom. Execute snapshots the connection's login fields in a TLoginRestorer, loads the last
 * login from the registry when StoreLogInfo is set, and calls the ShowConnectFormProc hook. Only
 * on a True answer does it keep the fields and write the server history and login back.
 */
#include "components/DBAccessConnectDialog.h"

#include <algorithm>
#include <memory>
#include <typeinfo>

#include "components/DBAccessConnection.h"
#include "components/DBAccessUtils.h"
#include "core/MemData.h"
#include "platform/CodePages.h"
#include "platform/Exceptions.h"
#include "platform/Filer.h"
#include "platform/Registry.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// The string table of the dialog's labels: eight blocks of eleven texts
// (caption, user name, password, server, connect, cancel, database, port,
// protocol, provider, data source), each block at its set's base id.
struct TLabelBlock {
  // First id of the block; ConnectDialogResString maps ids Base to Base + 10 onto Texts.
  Integer Base;
  const char* Texts[11];
};

// The blocks' id ranges do not overlap, so the linear search in ConnectDialogResString finds at
// most one block for an id.
constexpr TLabelBlock kLabelBlocks[] = {
    {0,
     {"Соединение", "Имя", "Пароль", "Сервер", "Соединить", "Отмена", "База данных", "Порт", "Протокол",
      "Провайдер", "Источник данных"}},
    {100,
     {"Connect", "User Name", "Password", "Server", "Connect", "Cancel", "Database", "Port", "Protocol", "Provider",
      "Data source"}},
    {200,
     {"Ouverture de session", "Nom utilisateur", "Mot de passe", "Serveur", "Ok", "Annuler", "Base de donnees",
      "Port", "Protocole", "Fournisseur", "Donnees de Soruce"}},
    {300,
     {"Anmeldung", "Benutzername", "Kennwort", "Host-Zeichenfolge", "Ok", "Abbrechen", "Datenbank", "Tor",
      "Protokoll", "Versorger", "Datenquelle"}},
    {400,
     {"Connessione", "Nome Utente", "Parola d'ordine", "Stringa Conn.Host", "Ok", "Elimina", "Base di dati",
      "Orificio", "Protocollo", "Fornitore", "Fonte di dati"}},
    {500,
     {"Rejestracja", "Użytkownik", "Hasło", "Opis hosta", "Ok", "Anuluj", "Baza Danych", "Port", "Protokół",
      "Dostawca", "Źródło Danych"}},
    {600,
     {"Iniciar Sessão", "Nome do Usuário", "Senha", "Servidor", "Ok", "Cancelar", "Base de dados", "Porta",
      "Protocolo", "Fornecedor", "Origem dos dados"}},
    {700,
     {"Conectar", "Usuario", "Clave", "Cadena Conexiyn", "Ok", "Cancelar", "Base de datos", "Puerto", "Protocolo",
      "Abastecedor", "Fuente de datos"}},
};

// The base id of each label set, by TLabelSet; lsCustom reads the English block.
constexpr Integer kLabelSetBase[] = {100, 100, 200, 300, 400, 500, 600, 0, 700};

// The buffer a label is loaded into, in UTF-16 units.
constexpr Integer kLabelBufferChars = 50;

// A unit in this range starts a surrogate pair; CutToBuffer drops it when it would be the last
// unit kept.
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// Restores the connection's login fields unless the dialog was confirmed.
class TLoginRestorer {
 public:
  // Copies the three login fields before Execute loads anything from the registry, so these are
  // the values to put back.
  explicit TLoginRestorer(TCustomDAConnection* Connection)
      : FConnection(Connection),
        FUsername(Connection->Username()),
        FPassword(Connection->Password()),
        FServer(Connection->Server()) {}
  // Runs on every exit from Execute, including an exception from the hook. It writes back through
  // the same TDBAccessUtils setters that LoadInfoFromRegistry uses.
  ~TLoginRestorer() {
    if (FConfirmed) return;
    TDBAccessUtils::SetFUsername(FConnection, FUsername);
    TDBAccessUtils::SetFPassword(FConnection, FPassword);
    TDBAccessUtils::SetFServer(FConnection, FServer);
  }
  // A copy would make two destructors restore the same connection.
  TLoginRestorer(const TLoginRestorer&) = delete;
  TLoginRestorer& operator=(const TLoginRestorer&) = delete;
  void Confirm() { FConfirmed = true; }

 private:
  TCustomDAConnection* FConnection;
  String FUsername;
  String FPassword;
  String FServer;
  bool FConfirmed = false;
};

}  // namespace

// Each code point takes at least as many UTF-8 bytes as UTF-16 units, so a text of at most room
// bytes fits without converting. Example with 50 units: room is 49, and 30 two-byte letters (60
// bytes) convert to 30 units and are returned whole. A 60-letter ASCII text keeps its first 49.
String CutToBuffer(const String& Text, Integer BufferChars) {
  // A buffer of one unit holds only the terminator: room is 0, so any non-empty text ends up with
  // keep 0 and comes back empty.
  if (BufferChars <= 0) return {};
  const size_t room = size_t(BufferChars - 1);
  if (Text.size() <= room) return Text;  // never more units than bytes
  WideString wide = UTF8ToWide(Text);
  if (wide.size() <= room) return Text;
  size_t keep = room;
  // Half a pair cannot be written as UTF-8: the pair goes whole.
  if (keep > 0 && IsHighSurrogate(wide[keep - 1])) --keep;
  return WideToUTF8(std::u16string_view(wide).substr(0, keep));
}

// Any id outside every block, such as 11, 99 or a negative one, gives an empty string.
String ConnectDialogResString(Integer Id) {
  for (const TLabelBlock& block : kLabelBlocks)
    if (Id >= block.Base && Id < block.Base + 11) return block.Texts[Id - block.Base];
  return {};
}

// ---- TConnectDialogOption ------------------------------------------------------------------

TConnectDialogOption::TConnectDialogOption(TCustomConnectDialog* Owner, TConnectDialogOptionKind Kind, Integer Order,
                                           bool Visible)
    : FOwner(Owner), FKind(Kind), FVisible(Visible), FOrder(Order) {}

// Setting the same caption again does not notify the owner, so the label set is kept.
void TConnectDialogOption::SetCaption(const String& Value) {
  if (Value == FCaption) return;
  FCaption = Value;
  if (FOwner) FOwner->OptionChanged();
}

// Changing the order never notifies the owner, so it does not affect the label set.
void TConnectDialogOption::SetOrder(Integer Value) {
  if (Value != FOrder && Value >= 0) FOrder = Value;
}

// Kind and Order are not copied: the destination keeps its own field kind and position in
// GetOptions.
void TConnectDialogOption::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TConnectDialogOption*>(Dest);
  if (!dest) return TPersistent::AssignTo(Dest);
  dest->FCaption = FCaption;
  dest->FVisible = FVisible;
}

// ---- TCustomConnectDialog ------------------------------------------------------------------

TCustomConnectDialog::TCustomConnectDialog(TComponent* AOwner) : TComponent(AOwner) {
  // Each option stays in a unique_ptr until all three exist, so a throwing allocation frees the
  // earlier ones. Orders 0, 1 and 2 put the server first once sorted.
  std::unique_ptr<TConnectDialogOption> server(new TConnectDialogOption(this, okServer, 0, true));
  std::unique_ptr<TConnectDialogOption> user(new TConnectDialogOption(this, okUserName, 1, true));
  std::unique_ptr<TConnectDialogOption> password(new TConnectDialogOption(this, okPassword, 2, true));
  FServerOption = server.release();
  FUserNameOption = user.release();
  FPasswordOption = password.release();
}

// The connection is not owned and is not freed here.
TCustomConnectDialog::~TCustomConnectDialog() {
  delete FServerEnumerator;
  delete FServerOption;
  delete FUserNameOption;
  delete FPasswordOption;
}

// The old connection's free notification is removed before the new one is registered, so
// Notification only clears FConnection for the current connection.
void TCustomConnectDialog::SetConnection(TCustomDAConnection* Value) {
  if (Value == FConnection) return;
  if (FConnection) RemoveFreeNotification(FConnection);
  FConnection = Value;
  if (FConnection) FreeNotification(FConnection);
}

void TCustomConnectDialog::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // Compares by address only, because the removed connection may be half destroyed.
  if (Operation == opRemove && FConnection && static_cast<TComponent*>(FConnection) == AComponent)
    FConnection = nullptr;
}

// Each reader goes through SetCaption; while csLoading is set, OptionChanged leaves the streamed
// label set alone. SavePassword is still read so the stream stays positioned at the next property.
void TCustomConnectDialog::DefineProperties(TFiler* Filer) {
  TComponent::DefineProperties(Filer);
  Filer->DefineProperty(
      "ServerLabel", [this](TReader& Reader) { FServerOption->SetCaption(Reader.ReadString()); }, nullptr, false);
  Filer->DefineProperty(
      "UsernameLabel", [this](TReader& Reader) { FUserNameOption->SetCaption(Reader.ReadString()); }, nullptr,
      false);
  Filer->DefineProperty(
      "PasswordLabel", [this](TReader& Reader) { FPasswordOption->SetCaption(Reader.ReadString()); }, nullptr,
      false);
  Filer->DefineProperty("SavePassword", [](TReader& Reader) { (void)Reader.ReadBoolean(); }, nullptr, false);
}

// ---- texts ---------------------------------------------------------------------------------

String TCustomConnectDialog::GetString(Integer Index) const {
  // The base plus Index gives the id. For example, lsFrench has base 200, so Index 3 reads id 203.
  // FLabelSet indexes kLabelSetBase directly.
  return CutToBuffer(ConnectDialogResString(kLabelSetBase[FLabelSet] + Index), kLabelBufferChars);
}

void TCustomConnectDialog::SetLabelSet(TLabelSet Value) {
  // InSetLabelSet stays true while the option captions change below, so OptionChanged does not
  // turn the set into lsCustom. The destructor resets it even if something throws.
  struct TFlag {
    bool& Flag;
    explicit TFlag(bool& F) : Flag(F) { Flag = true; }
    ~TFlag() { Flag = false; }
  } inSet(InSetLabelSet);
  // Must precede the GetString calls, which read FLabelSet.
  FLabelSet = Value;
  if (Value == lsCustom) return;
  // The three dialog texts are written to the fields, not through SetCaption, which would switch
  // the set to lsCustom.
  FCaption = GetString(0);
  FConnectButton = GetString(4);
  FCancelButton = GetString(5);
  FServerOption->SetCaption(GetString(3));
  FUserNameOption->SetCaption(GetString(1));
  FPasswordOption->SetCaption(GetString(2));
}

// Called by an option's SetCaption.
void TCustomConnectDialog::OptionChanged() {
  if (!HasState(csLoading) && !InSetLabelSet) FLabelSet = lsCustom;
}

void TCustomConnectDialog::SetCaption(const String& Value) {
  // While loading, streamed texts are stored without changing the label set read from the same
  // stream.
  if (!HasState(csLoading)) FLabelSet = lsCustom;
  FCaption = Value;
}

void TCustomConnectDialog::SetConnectButton(const String& Value) {
  if (!HasState(csLoading)) FLabelSet = lsCustom;
  FConnectButton = Value;
}

void TCustomConnectDialog::SetCancelButton(const String& Value) {
  if (!HasState(csLoading)) FLabelSet = lsCustom;
  FCancelButton = Value;
}

String TCustomConnectDialog::UsernameLabel() const { return FUserNameOption->Caption(); }
void TCustomConnectDialog::SetUsernameLabel(const String& Value) { FUserNameOption->SetCaption(Value); }
String TCustomConnectDialog::PasswordLabel() const { return FPasswordOption->Caption(); }
void TCustomConnectDialog::SetPasswordLabel(const String& Value) { FPasswordOption->SetCaption(Value); }
String TCustomConnectDialog::ServerLabel() const { return FServerOption->Caption(); }
void TCustomConnectDialog::SetServerLabel(const String& Value) { FServerOption->SetCaption(Value); }

// stable_sort keeps the caller's order among equal Order values. For example, two options with
// Order 1 stay in the order the descendant added them.
void TCustomConnectDialog::GetOptions(std::vector<TConnectDialogOption*>& Options, bool Ordered) {
  if (!Ordered) return;
  std::stable_sort(Options.begin(), Options.end(),
                   [](const TConnectDialogOption* a, const TConnectDialogOption* b) { return a->Order() < b->Order(); });
}

// ---- server list ---------------------------------------------------------------------------

TCRServerEnumeratorClass TCustomConnectDialog::GetServerEnumeratorClass() {
  // If the assertion does not stop execution, the returned factory makes a plain
  // TCRServerEnumerator.
  Assert(false, "Must be overrided");
  return [] { return new TCRServerEnumerator(); };
}

// Passing nullptr frees the current enumerator.
void TCustomConnectDialog::SetServerEnumerator(TCRServerEnumerator* Value) {
  if (Value == FServerEnumerator) return;
  delete FServerEnumerator;
  FServerEnumerator = Value;
}

// Always replaces the current enumerator with a new one, even one of the same class.
void TCustomConnectDialog::CreateServerEnumerator() {
  TCRServerEnumeratorClass cls = GetServerEnumeratorClass();
  SetServerEnumerator(cls());
}

void TCustomConnectDialog::FreeServerEnumerator() {
  delete FServerEnumerator;
  FServerEnumerator = nullptr;
}

void TCustomConnectDialog::CheckServerEnumerator() {
  // A class reference here is a factory: its class shows in what it makes.
  TCRServerEnumeratorClass cls = GetServerEnumeratorClass();
  // The probe object is freed by the unique_ptr when the current enumerator's dynamic type already
  // matches.
  std::unique_ptr<TCRServerEnumerator> fresh(cls());
  if (FServerEnumerator) {
    const TCRServerEnumerator& current = *FServerEnumerator;
    const TCRServerEnumerator& made = *fresh;
    if (typeid(current) == typeid(made)) return;
  }
  // The old enumerator is freed, then ownership of the new one moves to FServerEnumerator.
  FreeServerEnumerator();
  FServerEnumerator = fresh.release();
}

void TCustomConnectDialog::GetServerList(TStrings& List) {
  if (FUseServerHistory) {
    LoadServerListFromRegistry(List);
    return;
  }
  CheckServerEnumerator();
  // In this class the same pointer returns early, so the enumerator is neither freed nor replaced.
  SetServerEnumerator(FServerEnumerator);  // where a descendant configures it
  FServerEnumerator->GetServerList(List);
  // An empty enumerator result falls back to the registry history.
  if (List.Count() == 0) LoadServerListFromRegistry(List);
}

// ---- registry ------------------------------------------------------------------------------

String TCustomConnectDialog::GetApplicationKeyPath() { return GetKeyPath() + "Connect\\" + ApplicationTitle(); }

bool TCustomConnectDialog::OpenExistingKey(TRegistry& Registry, const String& Path) {
  // Tries the exact path first; the second open is skipped when the replacement changed nothing.
  if (Registry.OpenKey(Path, false)) return true;
  String other = StringReplace(Path, "Oxlavar", "Thennic", TReplaceFlags(rfIgnoreCase));
  return other != Path && Registry.OpenKey(other, false);
}

void TCustomConnectDialog::LoadServerListFromRegistry(TStrings& List) {
  TRegistry registry(0x2001F);
  // A missing key leaves List untouched, including any entries the enumerator put there.
  if (!OpenExistingKey(registry, GetServerListKeyPath())) return;
  List.Clear();
  const String store = GetServerStoreName();
  // Values are named "<store> 1", "<store> 2" and so on, and reading stops at the first gap. For
  // example, "Server 1" and "Server 2" with no "Server 3" give two entries, and a missing "Server
  // 2" hides every later one.
  for (Integer n = 1;; ++n) {
    const String name = Format("%s %d", store, n);
    if (!registry.ValueExists(name)) break;
    List.Add(registry.ReadString(name));
  }
  registry.CloseKey();
}

// The current server becomes entry 1, and the old history follows without case-insensitive
// duplicates of it. Example: history A, B, C with server "b" writes b, A, C. Because at least as
// many entries are written as were read, no old numbered value is left behind.
void TCustomConnectDialog::SaveServerListToRegistry() {
  // Requires a connection with a non-empty server.
  if (!FConnection || FConnection->Server().empty()) return;
  TStringList history;
  // The old history is read through its own registry object before this one opens the key for
  // writing.
  LoadServerListFromRegistry(history);
  TRegistry registry(0x2001F);
  if (!registry.OpenKey(GetServerListKeyPath(), true)) return;
  const String store = GetServerStoreName();
  const String server = FConnection->Server();
  registry.WriteString(Format("%s %d", store, 1), server);
  Integer n = 2;
  for (int i = 0; i < history.Count(); ++i) {
    const String entry = history[i];
    if (AnsiSameText(entry, server)) continue;
    registry.WriteString(Format("%s %d", store, n++), entry);
  }
  registry.CloseKey();
}

// Called only from Execute after its null check, so FConnection is set. A hidden option has its
// value deleted so a later load cannot restore it. The password is kept only when visible and
// SavePassword is on, and is stored encrypted by the connection.
void TCustomConnectDialog::SaveInfoToRegistry(TRegistry& Registry) {
  if (FUserNameOption->Visible())
    Registry.WriteString("Username", FConnection->Username());
  else
    Registry.DeleteValue("Username");
  const String store = GetServerStoreName();
  if (FServerOption->Visible())
    Registry.WriteString(store, FConnection->Server());
  else
    Registry.DeleteValue(store);
  if (FPasswordOption->Visible() && FSavePassword)
    Registry.WriteString("Password", FConnection->EncryptToHex(FConnection->Password()));
  else
    Registry.DeleteValue("Password");
}

// Mirrors SaveInfoToRegistry: only values that exist and whose option is visible are read, and the
// password only with SavePassword, decrypted by the connection.
void TCustomConnectDialog::LoadInfoFromRegistry(TRegistry& Registry) {
  const String store = GetServerStoreName();
  if (FServerOption->Visible() && Registry.ValueExists(store))
    TDBAccessUtils::SetFServer(FConnection, Registry.ReadString(store));
  if (FUserNameOption->Visible() && Registry.ValueExists("Username"))
    TDBAccessUtils::SetFUsername(FConnection, Registry.ReadString("Username"));
  if (FPasswordOption->Visible() && Registry.ValueExists("Password") && FSavePassword)
    TDBAccessUtils::SetFPassword(FConnection, FConnection->DecryptFromHex(Registry.ReadString("Password")));
}

bool TCustomConnectDialog::Execute() {
  if (!FConnection) throw EDatabaseError("Connection is not defined");
  // Built after the null check and before any registry load changes the fields.
  TLoginRestorer restorer(FConnection);
  const String keyPath = GetApplicationKeyPath();
  TRegistry registry(0x2001F);
  if (FStoreLogInfo) {
    bool open = OpenExistingKey(registry, keyPath);
    // A missing key loads nothing and the fields stay as they were.
    if (open) LoadInfoFromRegistry(registry);
    // Without SavePassword the form starts with an empty password whether or not the key opened;
    // the restorer puts the old one back if the dialog is not confirmed.
    if (!FSavePassword) TDBAccessUtils::SetFPassword(FConnection, String());
    if (open) registry.CloseKey();
  }
  TShowConnectFormProc show = ShowConnectFormProc.load();
  // With no hook the result is False, and the restorer reverts the fields.
  bool result = show ? show(this) : false;
  if (result) {
    // Confirmed before the registry writes, so an exception from them does not roll back the login
    // the user accepted.
    restorer.Confirm();
    if (FStoreLogInfo) {
      SaveServerListToRegistry();
      // The login key is created if needed here, unlike the load, which only opens an existing
      // key.
      if (registry.OpenKey(keyPath, true)) {
        SaveInfoToRegistry(registry);
        registry.CloseKey();
      }
    }
  }
  return result;
}

}  // namespace varnoth
