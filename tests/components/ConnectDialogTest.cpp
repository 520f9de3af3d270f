// The connect dialog's model: label sets and when they switch to custom,
// label texts cut as a 50-unit buffer cuts them, option order, the server
// history and last login in a temporary settings file, and Execute through a
// scripted form hook.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "components/DBAccessConnectDialog.h"
#include "components/DBAccessUtils.h"
#include "core/MemData.h"
#include "platform/Filer.h"
#include "platform/Registry.h"
#include "platform/StringList.h"
#include "tests/support/RaisedMessage.h"
#include "support/TestConnection.h"

namespace varnoth {
namespace {

namespace fs = std::filesystem;
using test::RaisedMessage;
using test::TTestDAConnection;

// ---- texts --------------------------------------------------------------------------------

TEST(ConnectDialogTexts, EachLabelSetGivesItsSixTexts) {
  struct Row {
    TLabelSet Set;
    const char* Texts[6];  // caption, user name, password, server, connect, cancel
  };
  const Row rows[] = {
      {lsEnglish, {"Connect", "User Name", "Password", "Server", "Connect", "Cancel"}},
      {lsFrench, {"Ouverture de session", "Nom utilisateur", "Mot de passe", "Serveur", "Ok", "Annuler"}},
      {lsGerman, {"Anmeldung", "Benutzername", "Kennwort", "Host-Zeichenfolge", "Ok", "Abbrechen"}},
      {lsItalian, {"Connessione", "Nome Utente", "Parola d'ordine", "Stringa Conn.Host", "Ok", "Elimina"}},
      {lsPolish, {"Rejestracja", "Użytkownik", "Hasło", "Opis hosta", "Ok", "Anuluj"}},
      {lsPortuguese, {"Iniciar Sessão", "Nome do Usuário", "Senha", "Servidor", "Ok", "Cancelar"}},
      {lsRussian, {"Соединение", "Имя", "Пароль", "Сервер", "Соединить", "Отмена"}},
      {lsSpanish, {"Conectar", "Usuario", "Clave", "Cadena Conexiyn", "Ok", "Cancelar"}},
  };
  TCustomConnectDialog d(nullptr);
  for (const Row& r : rows) {
    d.SetLabelSet(r.Set);
    EXPECT_EQ(d.LabelSet(), r.Set) << "assignments made by the set itself keep it";
    EXPECT_EQ(d.Caption(), r.Texts[0]) << r.Set;
    EXPECT_EQ(d.UsernameLabel(), r.Texts[1]) << r.Set;
    EXPECT_EQ(d.PasswordLabel(), r.Texts[2]) << r.Set;
    EXPECT_EQ(d.ServerLabel(), r.Texts[3]) << r.Set;
    EXPECT_EQ(d.ConnectButton(), r.Texts[4]) << r.Set;
    EXPECT_EQ(d.CancelButton(), r.Texts[5]) << r.Set;
  }
  // Custom leaves the texts alone, yet reads the English block.
  d.SetLabelSet(lsCustom);
  // Still the Spanish caption from the loop's last row, since lsCustom changes no text;
  // GetString(1) reads the English table regardless.
  EXPECT_EQ(d.Caption(), "Conectar");
  EXPECT_EQ(d.GetString(1), "User Name");

  // The table's other texts sit at their ids (Russian at base 0).
  EXPECT_EQ(ConnectDialogResString(10), "Источник данных");
  // With Russian at base 0, English answers in the hundreds (106), French in the two hundreds and
  // Polish in the five hundreds; 111 and -1 hit no entry and give an empty string.
  EXPECT_EQ(ConnectDialogResString(106), "Database");
  EXPECT_EQ(ConnectDialogResString(210), "Donnees de Soruce");
  EXPECT_EQ(ConnectDialogResString(510), "Źródło Danych");
  EXPECT_EQ(ConnectDialogResString(111), "");
  EXPECT_EQ(ConnectDialogResString(-1), "");
}

// A 50-unit buffer keeps 49 UTF-16 units; e.g. 48 a's plus "bc" is 50 units and loses the c, while
// 47 a's plus the two-unit emoji is exactly 49 and is kept whole.
TEST(ConnectDialogTexts, CutAs49UnitsOfAFiftyUnitBuffer) {
  const String a48(48, 'a'), a47(47, 'a');
  const String smile = "\xF0\x9F\x98\x80";  // one code point, two UTF-16 units
  String cyrillic;
  // Each ж is two UTF-8 bytes but one UTF-16 unit, so the 49 units kept are the first 98 bytes.
  for (int i = 0; i < 60; ++i) cyrillic += "ж";
  struct Case {
    const char* What;
    String Text, Expected;
  };
  const Case cases[] = {
      {"short", "Connect", "Connect"},
      {"exactly 49", a48 + "b", a48 + "b"},
      {"50 cut to 49", a48 + "bc", a48 + "b"},
      {"pair ending at unit 49 stays", a47 + smile + "z", a47 + smile},
      {"pair across the edge goes whole", a48 + smile, a48},
      {"two-byte letters count one unit each", cyrillic, cyrillic.substr(0, 98)},
  };
  for (const Case& k : cases) EXPECT_EQ(CutToBuffer(k.Text, 50), k.Expected) << k.What;
  // A size of 1 keeps no units, and a size of 0 keeps nothing either.
  EXPECT_EQ(CutToBuffer("abc", 1), "");
  EXPECT_EQ(CutToBuffer("abc", 0), "");
}

TEST(ConnectDialogLabels, SetsSwitchToCustomOnlyOnRealChanges) {
  TCustomConnectDialog d(nullptr);
  EXPECT_EQ(d.LabelSet(), lsCustom);
  d.SetLabelSet(lsGerman);
  EXPECT_EQ(d.Caption(), "Anmeldung");
  EXPECT_EQ(d.ServerLabel(), "Host-Zeichenfolge");

  // Setting a label to the text it already has leaves the set; a different text switches it to
  // lsCustom.
  d.SetServerLabel("Host-Zeichenfolge");  // no change, no switch
  EXPECT_EQ(d.LabelSet(), lsGerman);
  d.SetServerLabel("Rechner");
  EXPECT_EQ(d.LabelSet(), lsCustom);

  // Copying another option in is no edit of a label.
  d.SetLabelSet(lsGerman);
  TConnectDialogOption other(nullptr, okDatabase, 7, false);
  other.SetCaption("Anderer");
  // SetUserName copies caption and visibility from the other option, but keeps the dialog's own
  // kind okUserName and order 1, and does not count as a label edit.
  d.SetUserName(&other);
  EXPECT_EQ(d.LabelSet(), lsGerman);
  EXPECT_EQ(d.UserName()->Caption(), "Anderer");
  EXPECT_FALSE(d.UserName()->Visible());
  EXPECT_EQ(d.UserName()->Kind(), okUserName);
  EXPECT_EQ(d.UserName()->Order(), 1);

  // Texts of the dialog switch even when equal, except while loading.
  d.SetConnectButton("Ok");
  EXPECT_EQ(d.LabelSet(), lsCustom);
  d.SetLabelSet(lsGerman);
  // Between BeginLoading and EndLoading the setters store texts without switching, so stored texts
  // can be read into a dialog that keeps its set.
  d.BeginLoading();
  d.SetCaption("Geladen");
  d.SetServerLabel("Geladen");
  d.EndLoading();
  EXPECT_EQ(d.LabelSet(), lsGerman);
  EXPECT_EQ(d.Caption(), "Geladen");
}

TEST(ConnectDialogLabels, LegacyStoredLabelsAreReadNotWritten) {
  TCustomConnectDialog d(nullptr);
  TPropertyBag bag;
  bag.Put("ServerLabel", String("Host"));
  bag.Put("UsernameLabel", String("Login"));
  bag.Put("PasswordLabel", String("Secret"));
  bag.Put("SavePassword", true);
  TReader reader(bag);
  // Reading meets the three legacy label names and the old SavePassword entry: the labels are
  // applied, and the flag is read and dropped.
  d.DefineProperties(&reader);
  EXPECT_EQ(d.ServerLabel(), "Host");
  EXPECT_EQ(d.UsernameLabel(), "Login");
  EXPECT_EQ(d.PasswordLabel(), "Secret");
  EXPECT_FALSE(d.SavePassword()) << "the legacy flag is discarded";

  TPropertyBag written;
  TWriter writer(written);
  // Writing defines none of those properties, so the bag stays empty.
  d.DefineProperties(&writer);
  EXPECT_EQ(written.Count(), 0);
}

TEST(ConnectDialogOptions, DefaultsOrderAndSorting) {
  TCustomConnectDialog d(nullptr);
  EXPECT_EQ(d.Retries(), 3);
  EXPECT_FALSE(d.SavePassword());
  EXPECT_TRUE(d.StoreLogInfo());
  EXPECT_TRUE(d.UseServerHistory());
  EXPECT_TRUE(TDBAccessUtils::GetNeedConnect(&d));
  EXPECT_EQ(d.DialogClass(), "");

  d.Server()->SetOrder(-1);
  EXPECT_EQ(d.Server()->Order(), 0) << "negative orders are ignored";
  d.Server()->SetOrder(5);
  TConnectDialogOption port(&d, okPort, 3, true);
  std::vector<TConnectDialogOption*> options = {d.Server(), d.UserName(), d.Password(), &port};
  d.GetOptions(options, false);
  EXPECT_EQ(options[0], d.Server()) << "unordered: as given";
  // Sorted by Order ascending, the result puts user name (1), password, port (3) and server (5) in
  // that order.
  d.GetOptions(options);
  std::vector<TConnectDialogOptionKind> kinds;
  for (auto* o : options) kinds.push_back(o->Kind());
  EXPECT_EQ(kinds, (std::vector<TConnectDialogOptionKind>{okUserName, okPassword, okPort, okServer}));

  // The base dialog has no enumerator class and raises; a product dialog overrides it, as
  // TProductDialog does below.
  EXPECT_NE(RaisedMessage([&] { d.GetServerEnumeratorClass(); }).find("Must be overrided"), String::npos);
}

// ---- the settings file ---------------------------------------------------------------------

// An enumerator that finds the servers it is given.
std::vector<String> EnumeratedServers;
// Returns whatever the tests put in EnumeratedServers, clearing the list first so no earlier
// entries remain.
class TListEnumerator : public TCRServerEnumerator {
 public:
  void GetServerList(TStrings& List) override {
    List.Clear();
    for (const String& s : EnumeratedServers) List.Add(s);
  }
};

// A product dialog: its own key path (with the old vendor name, for the
// fallback) and enumerator.
class TProductDialog : public TCustomConnectDialog {
 public:
  using TCustomConnectDialog::TCustomConnectDialog;
  // The trailing backslash lets "Connect" be appended to form the section that the history is read
  // from and written to.
  String GetKeyPath() override { return "Software\\Oxlavar\\Tool\\"; }
  TCRServerEnumeratorClass GetServerEnumeratorClass() override {
    // A factory that makes a new TListEnumerator on each call; the dialog keeps one it already has
    // of this class, as the fallback test shows.
    return [] { return new TListEnumerator(); };
  }
  using TCustomConnectDialog::LoadServerListFromRegistry;
};

// What the scripted form does when shown.
std::function<bool(TCustomConnectDialog*)> FormScript;
// Bridges the plain function hook the dialog calls to the per-test FormScript lambda, whose result
// says whether the form was confirmed.
bool ShowScriptedForm(TCustomConnectDialog* Dialog) { return FormScript(Dialog); }

// Each test gets its own temporary directory and settings file, an application title that names
// the login section, and the scripted form hook; the destructor resets all these globals so no
// test sees another's state.
struct ConnectDialogStore : ::testing::Test {
  fs::path dir;
  fs::path file;
  // Freed in the destructor body, before d is destroyed; the dialog notices when it goes away.
  TTestDAConnection* c = NewObject<TTestDAConnection>(nullptr);
  TProductDialog d{nullptr};

  ConnectDialogStore() {
    char pattern[] = "/tmp/varnoth-dialog-XXXXXX";
    dir = ::mkdtemp(pattern);
    file = dir / "user.ini";
    // Points the settings store at this file; an empty name turns storage off, as the later tests
    // use.
    SetRegistryFileName(file.string());
    ApplicationTitleProc = [] { return String("Tool App"); };
    ShowConnectFormProc = &ShowScriptedForm;
    d.SetConnection(c);
  }
  ~ConnectDialogStore() override {
    ShowConnectFormProc = nullptr;
    FormScript = nullptr;
    ApplicationTitleProc = nullptr;
    SetRegistryFileName("");
    EnumeratedServers.clear();
    FreeAndNil(c);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void Write(const String& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }
  String Read() const {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<String> ServerList() {
    TStringList list;
    d.GetServerList(list);
    std::vector<String> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
    return out;
  }
  void SetLogin(const String& server, const String& user, const String& password) {
    c->SetServer(server);
    c->SetUsername(user);
    c->SetPassword(password);
  }
  String Login() const { return c->Server() + "|" + c->Username() + "|" + c->Password(); }
};

TEST_F(ConnectDialogStore, HistoryPutsTheLatestFirstWithoutCaseDuplicates) {
  // Saving BETA removes both case variants of beta and puts BETA first, writing three entries; the
  // old Server 4=beta is not overwritten, so reading back, which follows consecutive numbers,
  // still finds it.
  Write("[Software\\Oxlavar\\Tool\\Connect]\nServer 1=alpha\nServer 2=Beta\nServer 3=gamma\nServer 4=beta\n");
  SetLogin("BETA", "u", "p");
  TDBAccessUtils::SaveServerListToRegistry(&d);
  EXPECT_EQ(ServerList(), (std::vector<String>{"BETA", "alpha", "gamma", "beta"}))
      << "entries beyond the new count stay in the file";
  EXPECT_EQ(Read(), "[Software\\Oxlavar\\Tool\\Connect]\nServer 1=BETA\nServer 2=alpha\nServer 3=gamma\nServer 4=beta\n");

  // A gap ends the history; an empty server saves nothing.
  Write("[Software\\Oxlavar\\Tool\\Connect]\nServer 1=a\nServer 3=c\n");
  EXPECT_EQ(ServerList(), std::vector<String>{"a"});
  SetLogin("", "u", "p");
  TDBAccessUtils::SaveServerListToRegistry(&d);
  EXPECT_EQ(Read(), "[Software\\Oxlavar\\Tool\\Connect]\nServer 1=a\nServer 3=c\n");
}

TEST_F(ConnectDialogStore, HistoryFallsBackToTheNewVendorKeyAndTheEnumerator) {
  // This section differs from GetKeyPath in the case of its first segment and in the vendor
  // segment, yet its history is found.
  Write("[software\\THENNIC\\Tool\\Connect]\nServer 1=renamed\n");
  EXPECT_EQ(ServerList(), std::vector<String>{"renamed"});

  // The enumerator's list wins when it finds servers; the history fills in
  // when it finds none.
  TDBAccessUtils::SetUseServerHistory(&d, false);
  EnumeratedServers = {"lan1", "lan2"};
  EXPECT_EQ(ServerList(), (std::vector<String>{"lan1", "lan2"}));
  TCRServerEnumerator* first = d.ServerEnumerator();
  EnumeratedServers.clear();
  EXPECT_EQ(ServerList(), std::vector<String>{"renamed"});
  EXPECT_EQ(d.ServerEnumerator(), first) << "an enumerator of the right class is kept";

  // No key at all leaves the list as it was.
  Write("");
  TStringList list;
  list.Add("untouched");
  // With no section at all, LoadServerListFromRegistry does not clear the list it is given.
  d.LoadServerListFromRegistry(list);
  EXPECT_EQ(list.Count(), 1);
}

TEST_F(ConnectDialogStore, ExecuteLoadsTheLastLoginAndSavesTheConfirmedOne) {
  // The stored password is written with the connection's own EncryptToHex, the form Execute reads
  // back.
  Write("[Software\\Oxlavar\\Tool\\Connect\\Tool App]\nUsername=stored\nServer=storedhost\nPassword=" +
        c->EncryptToHex("storedpw") + "\n");
  // These values are replaced by the stored server and user before the form is shown, and the
  // password is blanked.
  SetLogin("host0", "user0", "pw0");
  String seen;
  FormScript = [&](TCustomConnectDialog* dialog) {
    seen = Login();
    EXPECT_EQ(dialog, &d);
    c->SetServer("newhost");
    c->SetUsername("newuser");
    c->SetPassword("newpw");
    return true;
  };
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(seen, "storedhost|stored|") << "without SavePassword no password is offered";
  EXPECT_EQ(Login(), "newhost|newuser|newpw");
  EXPECT_EQ(ServerList(), (std::vector<String>{"newhost"}));
  const String saved = Read();
  // Username and Server are saved in that order in the title's section, with no Password key at
  // all.
  EXPECT_NE(saved.find("Username=newuser\nServer=newhost\n"), String::npos) << saved;
  EXPECT_EQ(saved.find("Password"), String::npos) << "nor is one kept";

  // With SavePassword the password is kept enciphered and offered again.
  d.SetSavePassword(true);
  ASSERT_TRUE(d.Execute());
  // Only the enciphered form of newpw is saved, not the plain text.
  EXPECT_EQ(Read().find("newpw"), String::npos);
  SetLogin("x", "y", "z");
  // The login set just before is replaced by the saved one, password included, before the form
  // sees it.
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(seen, "newhost|newuser|newpw");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The settings file is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConnectDialogStore, HiddenFieldsAreNeitherLoadedNorKept) {
  Write("[Software\\Oxlavar\\Tool\\Connect\\Tool App]\nUsername=stored\nServer=storedhost\n");
  d.UserName()->SetVisible(false);
  SetLogin("host0", "user0", "pw0");
  String seen;
  FormScript = [&](TCustomConnectDialog*) {
    seen = Login();
    return true;
  };
  ASSERT_TRUE(d.Execute());
  // The server is loaded, the hidden user keeps the connection's user0, and the password is
  // blanked as SavePassword is off.
  EXPECT_EQ(seen, "storedhost|user0|");
  EXPECT_EQ(Read().find("Username"), String::npos) << "a hidden field's value is deleted";
}

TEST_F(ConnectDialogStore, CancelOrFailureGivesTheLoginBack) {
  Write("[Software\\Oxlavar\\Tool\\Connect\\Tool App]\nUsername=stored\nServer=storedhost\n");
  const String before = Read();
  struct Case {
    const char* What;
    std::function<bool(TCustomConnectDialog*)> Form;
    const char* Error;
  };
  // Each way out of Execute without a confirmed login: the form cancels, the form throws, or no
  // form hook is set.
  const Case cases[] = {
      {"cancelled", [&](TCustomConnectDialog*) { c->SetServer("typed"); return false; }, ""},
      {"failed", [&](TCustomConnectDialog*) -> bool { c->SetServer("typed"); throw EDatabaseError("refused"); },
       "refused"},
      {"no form", nullptr, ""},
  };
  for (const Case& k : cases) {
    SetLogin("host0", "user0", "pw0");
    FormScript = k.Form;
    // Without a hook Execute returns false without raising; the hook stays null afterwards, so
    // this case must come last.
    if (!k.Form) ShowConnectFormProc = nullptr;
    bool answer = false;
    EXPECT_EQ(RaisedMessage([&] { answer = d.Execute(); }), k.Error) << k.What;
    EXPECT_FALSE(answer) << k.What;
    // The typed server is undone: the login from before Execute is put back, and the file is left
    // as written.
    EXPECT_EQ(Login(), "host0|user0|pw0") << k.What;
    EXPECT_EQ(Read(), before) << k.What << ": nothing saved";
  }
}

TEST_F(ConnectDialogStore, WithoutAPlacedFileNothingIsKept) {
  SetRegistryFileName("");
  SetLogin("host0", "user0", "pw0");
  FormScript = [&](TCustomConnectDialog*) { return true; };
  EXPECT_TRUE(d.Execute());
  // The form is confirmed, yet the password is blanked as SavePassword is off, and no file or
  // history appears.
  EXPECT_EQ(Login(), "host0|user0|") << "the password is still not offered";
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(ServerList().empty());
}

TEST_F(ConnectDialogStore, WithoutConnectionOrStoreLogInfo) {
  TCustomConnectDialog bare(nullptr);
  EXPECT_EQ(RaisedMessage([&] { bare.Execute(); }), "Connection is not defined");

  // With StoreLogInfo off, the stored server is neither offered nor replaced, and the file is left
  // as written.
  d.SetStoreLogInfo(false);
  Write("[Software\\Oxlavar\\Tool\\Connect\\Tool App]\nServer=storedhost\n");
  SetLogin("host0", "user0", "pw0");
  String seen;
  FormScript = [&](TCustomConnectDialog*) {
    seen = Login();
    return true;
  };
  EXPECT_TRUE(d.Execute());
  EXPECT_EQ(seen, "host0|user0|pw0");
  EXPECT_EQ(Read(), "[Software\\Oxlavar\\Tool\\Connect\\Tool App]\nServer=storedhost\n");

  // The connection going away is noticed.
  FreeAndNil(c);
  EXPECT_EQ(d.Connection(), nullptr);
}

}  // namespace
}  // namespace varnoth
