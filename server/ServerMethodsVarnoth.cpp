/*
 * Implements the per-session server module. It holds one MySQL connection, six queries each served
 * by a provider, and datasetMain, an in-memory table that starts empty. A client calls LoginUser
 * first: it reads db.ini, connects, and looks the user up in the global users table.
 * LoginEntityCompany comes next: it finds the entity's database, checks the company and the linked
 * contact, then opens the six datasets with their session SQL. CheckProviderAccess admits only
 * dspMain until both logins have succeeded. NewId10 builds 10-character keys from the clock, a
 * per-session counter and the session start. ResetForNextSession returns the module to its freshly
 * built state so the pool can hand it to another session.
 */
#include "server/ServerMethodsVarnoth.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "components/Zov.h"
#include "components/ZovDataSet.h"
#include "components/ZovSQLMonitor.h"
#include "core/VirtualTable.h"
#include "mysql/MySQLZovProvider.h"
#include "platform/DataSetProvider.h"
#include "platform/DateTime.h"
#include "platform/Fields.h"
#include "platform/IniFile.h"
#include "platform/Streams.h"
#include "platform/System.h"
#include "platform/SysUtils.h"
#include "server/Functions_NoNulls.h"
#include "server/extEncrypt2.h"

namespace varnoth {

namespace {

// 35^e rounded to single precision, as the keys have always been computed.
constexpr std::array<double, 10> Divisors = [] {
  std::array<double, 10> p{};
  double exact = 1;
  for (int e = 0; e < 10; ++e) {
    // Only the stored value is rounded; exact keeps multiplying unrounded, so rounding errors
    // never compound from one power to the next.
    p[std::size_t(e)] = double(static_cast<float>(exact));
    exact *= 35;
  }
  return p;
}();

// Whole wall-clock seconds from 2000-01-01 00:00:00, fractions dropped
// after rounding to the millisecond (so an exact second never reads as the
// one before).
Int64 SecondsFromEpoch(TDateTime value) {
  // The epoch is computed once and shared by every call.
  static const TTimeStamp epoch = DateTimeToTimeStamp(EncodeDate(2000, 1, 1));
  TTimeStamp t = DateTimeToTimeStamp(value);
  // Date counts days and Time counts milliseconds of the day, so integer division drops the
  // fraction. Example: 2000-01-02 00:00:01.999 gives 1·86400 + 1 = 86401.
  Int64 seconds = Int64(t.Date - epoch.Date) * SecsPerDay + t.Time / MSecsPerSec;
  // A clock set before 2000 makes key generation throw rather than produce a negative number.
  if (seconds < 0) throw ENewIdError("The clock is before the record key epoch");
  return seconds;
}

// `value` in decimal, zero-padded and cut to its last `width` digits.
void AppendLastDigits(char* out, UInt64 value, int width) {
  // The digits are written from the right and stop after width digits, so higher digits drop and
  // short values get leading zeros. Examples: 1234567 with width 4 gives "4567"; 7 gives "0007".
  for (int i = width - 1; i >= 0; --i) {
    out[i] = char('0' + value % 10);
    value /= 10;
  }
}

// datasetMain's stored table: the binary form with five string definitions
// (User 80, Password 80, EntityId 10, EntityDatabase 50, CompanyId 10) and
// no rows.
constexpr Byte DatasetMainData[] = {
    0x03, 0x00, 0x05, 0x00, 0x04, 0x00, 0x55, 0x73, 0x65, 0x72, 0x01, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x08, 0x00, 0x50, 0x61, 0x73, 0x73, 0x77, 0x6f, 0x72, 0x64, 0x01, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x08, 0x00, 0x45, 0x6e, 0x74, 0x69, 0x74, 0x79, 0x49, 0x64, 0x01, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x0e, 0x00, 0x45, 0x6e, 0x74, 0x69, 0x74, 0x79, 0x44, 0x61, 0x74, 0x61, 0x62, 0x61, 0x73, 0x65, 0x01, 0x00,
    0x32, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x43, 0x6f, 0x6d, 0x70, 0x61, 0x6e, 0x79, 0x49, 0x64, 0x01,
    0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// The texts of SettingDataSets, in the order the datasets open.
constexpr const char* ProjectsSQL =
    "SELECT `Description`,`Notes`,`Id` FROM *database*.[Projects] WHERE [Company]='*company*' ORDER BY `Description` ";
constexpr const char* ProjectTasksSQL =
    "SELECT TK.`Description`, PJ.`Description` AS Project_Description, TK.`Project_Id`, TK.`Id` FROM "
    "*database*.`projects_tasks` TK"
    " LEFT JOIN *database*.`projects` PJ ON TK.`Project_Id`=PJ.`Id`"
    " WHERE TK.`Project_Id`= :PProjectId ORDER BY `Description` ";
constexpr const char* ContactsSQL =
    "SELECT `Name`,`Id` FROM *database*.`contacts_legal_entities` WHERE `Company`='*company*' ORDER BY `Name` ";
constexpr const char* RatesSQL =
    "SELECT `Description`,`Id` FROM *database*.`projects_rates` WHERE `Company`='*company*' ORDER BY `Description` ";
// Limits the result to the user's 50 latest activities by Start, newest first. SettingDataSets
// sets the contact macro from the login's contact id.
constexpr const char* ActivitiesSQL =
    "SELECT AH.`Subject`,AH.`Start`,AH.`End`,AH.`Project_Task_Id`,AH.`User_Id`,AH.`Hours`,AH.`Hours_Invoice`,"
    "AH.`Rate_Id`,AH.`Notes`,AH.`Company`,AH.`Id`,PJ.`Id` AS ProjectId, PJ.`Description` AS ProjectDesc, "
    "TSK.`Description` AS TaskDesc, AH.`Status` "
    " FROM *database*.`activities_history` AH "
    " LEFT JOIN *database*.`projects_tasks` TSK ON AH.`Project_Task_Id`= TSK.`Id`"
    " LEFT JOIN *database*.`projects` PJ ON TSK.`Project_Id`=PJ.`Id`"
    " WHERE AH.`Company`='*company*' AND AH.`User_Id`='*UserContactsLegalEntitiesId*'"
    " ORDER BY AH.`Start` DESC LIMIT 50";
constexpr const char* FilesInboxSQL =
    "SELECT * FROM *database*.[files_inbox] WHERE [Company]='*company*' AND [Id]='xyz$@#' ";

// The stored value of the tasks query's parameter.
constexpr const char* StoredProjectId = "59l9jmde1r";
// The stored user name of the connection; db.ini gives the one used.
constexpr const char* StoredUsername = "desarrollo";

// The login's own values, written into the SQL like the session macros.
constexpr const char* AccountMacro = "*loginaccount*";
// LoginUserSteps sets these two macros; SettingDataSets sets ContactMacro.
constexpr const char* PasswordFormMacro = "*loginpasswordform*";
constexpr const char* ContactMacro = "*UserContactsLegalEntitiesId*";

// An empty string is rejected. Allowing at most nine digits keeps the value below 10^9, so
// StrToInt cannot overflow an int.
bool IsDecimal(const String& s) {
  if (s.empty() || s.size() > 9) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads a column, with NULL read as the empty string.
String ColumnText(TDataSet& DataSet, const char* Column) { return NoNull_String(DataSet.FieldValues(Column)).AsString(); }

}  // namespace

String MakeId10(TDateTime now, Integer counter, TDateTime sessionStart) {
  // The buffer holds 10 clock digits, 4 counter digits, 2 session digits and the terminator.
  char s[17];
  AppendLastDigits(s, UInt64(SecondsFromEpoch(now)), 10);
  // A negative counter is written by its magnitude.
  AppendLastDigits(s + 10, UInt64(counter < 0 ? -Int64(counter) : counter), 4);
  AppendLastDigits(s + 14, UInt64(SecondsFromEpoch(sessionStart)), 2);
  s[16] = 0;
  // Example: 10 s after the epoch, counter 7 and a session start of 123 s give "0000000010000723",
  // so n = 10000723.
  double n = std::strtod(s, nullptr);

  int digits[10];
  // Converts to base 35, most significant digit first. For n = 10000723 the powers 35^9 to 35^5
  // give 0. Then 35^4 = 1500625 gives 6 with remainder 996973, 35^3 gives 23 with remainder 10848,
  // 35^2 gives 8 with remainder 1048, and 35 gives 29.
  for (int e = 9; e >= 1; --e) {
    double p = Divisors[std::size_t(e)];
    double d = std::trunc(n / p);
    digits[9 - e] = int(d);
    n = n - std::trunc(p * d);
  }
  // The last remainder is the units digit, 33 in the example, so the digits are
  // 0,0,0,0,0,6,23,8,29,33.
  digits[9] = int(std::trunc(n));

  // A digit of 35 is written "w", the one letter the alphabet leaves out. A
  // carry into the symbol before would give N and the next N one key; "w"
  // keeps every key distinct and apart from all keys made without it.
  constexpr char DigitOf35 = 'w';
  String key(10, '0');
  for (int i = 0; i < 10; ++i) {
    // Only digits[0] can grow this large: it passes 35 once n reaches about 36·35^9 ≈ 2.84·10^15,
    // when the seconds part nears 2.84·10^9.
    if (digits[i] > 35) throw ENewIdError("The clock is beyond the range of record keys");
    key[std::size_t(i)] = digits[i] == 35 ? DigitOf35 : vCaracteres[std::size_t(digits[i])];
  }
  return key;
}

// Components are built while loading. If one fails, those already made are destroyed and the error
// goes on, so a half-built module is never returned.
TSrvMethodsActivities::TSrvMethodsActivities(const TSessionModuleSettings& Settings) : FSettings(Settings) {
  BeginLoading();
  try {
    CreateComponents();
    EndLoading();
  } catch (...) {
    DestroyComponents();
    throw;
  }
  OnCreate = [this](TDSServerModule* sender) { DSServerModuleCreate(sender); };
  // Methods are registered by name; these names are what clients call.
  RegisterDateTimeMethod("ServerTime", &TSrvMethodsActivities::ServerTime);
  RegisterMethod("LoginUser", &TSrvMethodsActivities::LoginUser);
  RegisterMethod("LoginEntityCompany", &TSrvMethodsActivities::LoginEntityCompany);
  RegisterMethod("GetUserEntityParams", &TSrvMethodsActivities::GetUserEntityParams);
  RegisterMethod("NewId10", &TSrvMethodsActivities::NewId10);
}

TSrvMethodsActivities::~TSrvMethodsActivities() = default;

// Builds the module's connection, its queries and their providers, and datasetMain. The SQL stored
// here is what each query holds until SettingDataSets opens it with its session text.
void TSrvMethodsActivities::CreateComponents() {
  ZovConnection1 = NewObject<TZovConnection>(this);
  ZovConnection1->SetName("ZovConnection1");
  ZovConnection1->SetProviderName("MySQL");
  ZovConnection1->SetUsername(StoredUsername);
  ZovConnection1->SetLoginPrompt(false);
  // No stored password: DBConnect takes it from db.ini.

  MySQLZovProvider1 = NewObject<TMySQLZovProvider>(this);
  MySQLZovProvider1->SetName("MySQLZovProvider1");
  ZovSQLMonitor1 = NewObject<TZovSQLMonitor>(this);
  ZovSQLMonitor1->SetName("ZovSQLMonitor1");
  CodeSiteLogger1 = new TCodeSiteLogger(this);
  CodeSiteLogger1->SetName("CodeSiteLogger1");

  auto query = [this](const char* name, std::initializer_list<const char*> lines) {
    auto* q = NewObject<TZovQuery>(this);
    q->SetName(name);
    q->SetConnection(ZovConnection1);
    // One change for the whole text: each line alone would be parsed anew.
    TStringList& sql = q->SQL();
    sql.BeginUpdate();
    try {
      for (const char* line : lines) sql.Add(line);
    } catch (...) {
      sql.EndUpdate();
      throw;
    }
    sql.EndUpdate();
    return q;
  };
  auto provider = [this](const char* name, TDataSet* dataSet) {
    auto* p = new TDataSetProvider(this);
    p->SetName(name);
    p->SetDataSet(dataSet);
    return p;
  };

  datasetProjects = query("datasetProjects", {"select `Description`, `Notes`, `Id` from dev_tyskelvund.projects"});
  dspProjects = provider("dspProjects", datasetProjects);

  datasetProjectTasks = query(
      "datasetProjectTasks",
      {"SELECT TK.`Description`, PJ.`Description` AS Project_Description,TK.`Project_Id`,TK.`Id` FROM "
       "`dev_tyskelvund`.`projects_tasks` TK",
       "LEFT JOIN `dev_tyskelvund`.`projects` PJ ON TK.`Project_Id`=PJ.`Id`", "WHERE TK.`Project_Id`= :PProjectId"});
  // The parameter is given a string type and the stored value, so the tasks query can open without
  // a value from the client.
  TDAParam* projectId = datasetProjectTasks->ParamByName("PProjectId");
  projectId->SetDataType(ftString);
  projectId->SetValue(Variant(String(StoredProjectId)));
  dspProjectTasks = provider("dspProjectTasks", datasetProjectTasks);

  datasetContacts = query("datasetContacts",
                          {"SELECT `Name`,`Id` FROM `dev_tyskelvund`.`contacts_legal_entities` WHERE `Company`='*company*'"});
  dspContacts = provider("dspContacts", datasetContacts);

  datasetRates = query("datasetRates", {"SELECT `Description`,`Id` FROM `dev_tyskelvund`.`projects_rates`"});
  dspRates = provider("dspRates", datasetRates);

  datasetActivities = query(
      "datasetActivities",
      {"SELECT AH.`Subject`,AH.`Start`,AH.`End`,AH.`Project_Task_Id`,AH.`User_Id`,AH.`Hours`,AH.`Hours_Invoice`,"
       "AH.`Rate_Id`,AH.`Notes`,",
       "AH.`Company`,AH.`Id`,PJ.`Id` AS ProjectId, PJ.`Description` AS ProjectDesc, TSK.`Description` AS TaskDesc, "
       "AH.`Status`",
       "FROM `dev_tyskelvund`.`activities_history` AH",
       "LEFT JOIN `dev_tyskelvund`.`projects_tasks` TSK ON AH.`Project_Task_Id`= TSK.`Id`",
       "LEFT JOIN `dev_tyskelvund`.`projects` PJ ON TSK.`Project_Id`=PJ.`Id`;"});
  // Adds persistent fields to datasetActivities. Size is set only when it is positive, which
  // leaves non-string fields at their defaults.
  auto field = [this](TField* f, const char* name, int size = 0) {
    f->SetFieldName(name);
    if (size > 0) f->SetSize(size);
    f->SetDataSet(datasetActivities);
    return f;
  };
  field(new TStringField(nullptr), "Subject", 160);
  field(new TDateTimeField(nullptr), "Start");
  field(new TDateTimeField(nullptr), "End");
  field(new TStringField(nullptr), "Project_Task_Id", 10);
  field(new TStringField(nullptr), "User_Id", 10);
  field(new TFloatField(nullptr), "Hours");
  field(new TFloatField(nullptr), "Hours_Invoice");
  field(new TStringField(nullptr), "Rate_Id", 10);
  field(new TMemoField(nullptr), "Notes");
  field(new TStringField(nullptr), "Company", 10);
  TField* id = field(new TStringField(nullptr), "Id", 10);
  // Id is required and marked as the key. Together with upWhereKeyOnly below, this makes applied
  // updates find a row by Id alone.
  id->SetRequired(true);
  id->SetProviderFlags(pfInUpdate | pfInWhere | pfInKey);
  for (auto [name, size] : {std::pair{"ProjectId", 10}, {"ProjectDesc", 80}, {"TaskDesc", 200}}) {
    TField* f = field(new TStringField(nullptr), name, size);
    // The joined columns are read-only and have only pfInWhere set, so the provider never writes
    // them back.
    f->SetReadOnly(true);
    f->SetProviderFlags(pfInWhere);
  }
  field(new TIntegerField(nullptr), "Status");
  dspActivities = provider("dspActivities", datasetActivities);
  dspActivities->SetUpdateMode(upWhereKeyOnly);

  // The query starts with no text; SettingDataSets gives it its SQL.
  datasetFiles_Inbox = query("datasetFiles_Inbox", {});
  dspFiles_Inbox = provider("dspFiles_Inbox", datasetFiles_Inbox);

  datasetMain = NewObject<TVirtualTable>(this);
  datasetMain->SetName("datasetMain");
  for (auto [name, size] :
       {std::pair{"User", 80}, {"Password", 80}, {"EntityId", 10}, {"EntityDatabase", 50}, {"CompanyId", 10}}) {
    // Adds the field definitions first, then a persistent field of the same size for each.
    datasetMain->FieldDefs().Add(name, ftString, size);
    auto* f = new TStringField(nullptr);
    f->SetFieldName(name);
    f->SetSize(size);
    f->SetDataSet(datasetMain);
  }
  TMemoryStream data;
  data.WriteBuffer(DatasetMainData, sizeof DatasetMainData);
  data.SetPosition(0);
  // Loads the stored table, so datasetMain opens with these columns and no rows.
  datasetMain->ReadData(data);
  dspMain = provider("dspMain", datasetMain);
}

// Until this runs FDBConnection is null, so LoginUser answers that the connection is not defined
// and GetUserEntityParams returns null.
void TSrvMethodsActivities::DSServerModuleCreate(TDSServerModule*) {
  FDBConnection = ZovConnection1;
  FUserEntityParams = std::make_unique<TUserEntityParams>();
  // This start time feeds the last two digits of every NewId10 key.
  FUserSessionStartDateTime = Now();
}

void TSrvMethodsActivities::ResetForNextSession() {
  // Clears the login state first, so nothing in this module reads as logged in once reset starts.
  FUserLoggedIn = false;
  FCompanyLoggedIn = false;
  FDataSetManager.reset();
  FUserEntityParams.reset();
  FDBConnection = nullptr;
  FUserSessionStartDateTime = 0;
  MyAutoCount = 0;

  TZovQuery* const queries[] = {datasetProjects,   datasetProjectTasks, datasetContacts,
                                datasetRates,      datasetActivities,   datasetFiles_Inbox};
  // The queries are closed before the connection they use.
  for (TZovQuery* q : queries) q->Close();
  // The login queries exist only if a login ran, because TCallQuery creates them on first use.
  for (TObjectPtr<TZovQuery>* q : {&FUserQuery, &FEntityQuery, &FCompanyQuery, &FContactQuery})
    if (*q) (*q)->Close();
  // Closing ends the server session with whatever it held (transaction,
  // database, session variables): the next login connects anew.
  ZovConnection1->Close();
  // Restores the values CreateComponents set and clears everything DBConnect may have written.
  ZovConnection1->SetProviderName("MySQL");
  ZovConnection1->SetServer("");
  ZovConnection1->SetUsername(StoredUsername);
  ZovConnection1->SetPassword("");
  ZovConnection1->SetPort(0);
  ZovConnection1->SetDatabase("");
  ZovConnection1->SpecificOptions().Clear();

  // A client may have set the parameter through its provider.
  TDAParam* projectId = datasetProjectTasks->ParamByName("PProjectId");
  projectId->SetDataType(ftString);
  projectId->SetValue(Variant(String(StoredProjectId)));

  datasetMain->Close();
  datasetMain->SetFiltered(false);
  datasetMain->SetFilterText({});
  // Empties datasetMain and removes any filter a client set, leaving the stored empty table.
  datasetMain->Clear();

  // A provider that fetched keeps the client's position.
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* p = dynamic_cast<TDataSetProvider*>(Components(i))) {
      TDataSet* ds = p->DataSet();
      p->SetDataSet(nullptr);
      p->SetDataSet(ds);
    }
}

TDateTime TSrvMethodsActivities::ServerTime() { return Now(); }

// Returns a copy, so the caller owns it and later logins do not change it. Before OnCreate and
// after a reset the result is null.
std::unique_ptr<TUserEntityParams> TSrvMethodsActivities::GetUserEntityParams() {
  if (!FUserEntityParams) return nullptr;
  return std::make_unique<TUserEntityParams>(*FUserEntityParams);
}

String TSrvMethodsActivities::NewId10() {
  // The counter runs 1..9999 and then wraps to 0. Example: 9999 becomes 0, which is written as
  // "0000" in the key.
  MyAutoCount = MyAutoCount >= 9999 ? 0 : MyAutoCount + 1;
  return MakeId10(Now(), MyAutoCount, FUserSessionStartDateTime);
}

// Needs FDBConnection and FUserEntityParams, both set by OnCreate. Returns "OK" or the exception's
// class name followed by its message.
String TSrvMethodsActivities::DBConnect() {
  FDBConnection->Close();
  // An empty setting means db.ini is read from the executable's directory.
  const String dir = FSettings.DbIniDirectory.empty() ? ExecutableDirectory() : IncludeTrailingPathDelimiter(FSettings.DbIniDirectory);
  String result;
  {
    TMemIniFile ini(dir + "db.ini");
    const char* section = "DatabaseConnection";
    FDBConnection->SetProviderName(ini.ReadString(section, "Provider", ""));
    FDBConnection->SetServer(ini.ReadString(section, "Server", ""));
    FDBConnection->SetUsername(ini.ReadString(section, "User", ""));
    FDBConnection->SetPassword(ini.ReadString(section, "Password", ""));
    const String port = ini.ReadString(section, "Port", "");
    // A missing or non-numeric port leaves the connection's port unchanged.
    if (IsDecimal(port)) FDBConnection->SetPort(StrToInt(port));
    // The provider name is compared in upper case, so "sqlite" also matches. Only SQLite takes a
    // database file from db.ini; other providers get an empty database until a login picks one.
    if (UpperCase(FDBConnection->ProviderName()) == "SQLITE") {
      FDBConnection->SetDatabase(ini.ReadString(section, "Database", ""));
      FDBConnection->SpecificOptions().SetValue("Direct", "True");
    } else {
      FDBConnection->SetDatabase("");
    }

    if (FDBConnection->Connected()) {
      result = "OK";
    } else {
      try {
        FDBConnection->Connect();
        result = "OK";
      } catch (const Exception& E) {
        result = String(E.ClassName()) + E.Message();
      }
    }
    // GlobalDB is read even when connecting fails.
    FUserEntityParams->GlobalDB = ini.ReadString("GlobalDatabase", "Database", "");
  }
  CodeSiteLogger1->Send("OK TSrvMethodsActivities.DBConnect()");
  return result;
}

// Replaces the manager on each call and frees the one before it. The filter and the current id
// start empty.
TDataSetManager& TSrvMethodsActivities::RunQuery(TZovQuery* Query, const String& SQL, const String& Reference) {
  FDataSetManager = std::make_unique<TDataSetManager>();
  TDataSetManager& m = *FDataSetManager;
  m.SetZovConnection(ZovConnection1);
  m.SetUserEntityParams(FUserEntityParams.get());
  m.SetSQL(SQL);
  m.SetDataset(Query);
  m.SetFilter("");
  m.SetCurrentId("");
  m.SetReference(Reference);
  return m;
}

namespace {

// The manager that opened the last of a login call's queries forgets it
// when the call returns, and the query lets its rows go.
class TCallQuery {
 public:
  // A login query is created on its first use and kept in the module's member, so later calls
  // reuse it.
  TCallQuery(std::unique_ptr<TDataSetManager>& Manager, TObjectPtr<TZovQuery>& Query) : FManager(Manager) {
    if (!Query) Query.reset(NewObject<TZovQuery>(nullptr));
    FQuery = Query.get();
  }
  ~TCallQuery() {
    // The dataset is detached only if the manager still points at this query; a later RunQuery may
    // already have replaced the manager.
    if (FManager && FManager->Dataset() == FQuery) FManager->SetDataset(nullptr);
    try {
      // The close runs inside try because a destructor must not throw.
      FQuery->Close();
    } catch (...) {
      // The next open or the module's reset closes it again.
    }
  }
  TCallQuery(const TCallQuery&) = delete;
  TCallQuery& operator=(const TCallQuery&) = delete;
  TZovQuery* operator->() const { return FQuery; }
  TZovQuery* get() const { return FQuery; }

 private:
  std::unique_ptr<TDataSetManager>& FManager;
  TZovQuery* FQuery;
};

}  // namespace

String TSrvMethodsActivities::LoginUser(const String& User, const String& Password) {
  // Both flags are cleared first, so a failed relogin also drops the company login.
  FUserLoggedIn = false;
  FCompanyLoggedIn = false;
  const String result = LoginUserSteps(User, Password);
  FUserLoggedIn = result == "OK";
  // A refused login holds no server connection for the rest of the session.
  if (!FUserLoggedIn && FDBConnection) FDBConnection->Close();
  return result;
}

String TSrvMethodsActivities::LoginUserSteps(const String& User, const String& Password) {
  // Checks run in order: empty credentials, then no connection, then a failed connect.
  if (User.empty() || Password.empty()) return "Error: user/pass=\"\"";
  if (!FDBConnection) return "Error: DBConnection is not defined";
  if (DBConnect() != "OK") return "Error: DBConnect Error";

  // The client's password is decrypted with the client key and re-encrypted with the storage key,
  // which gives the form the users table holds.
  const String storedForm =
      EncryptBase64BUG(DecryptBase64(Password, FSettings.ClientKey), FSettings.StorageKey);
  TCallQuery query(FDataSetManager, FUserQuery);
  TDataSetManager& m = RunQuery(query.get(),
                                String("SELECT * FROM *globaldatabase*.[users] WHERE [User_Account]='") + AccountMacro +
                                    "' AND [Password]='" + PasswordFormMacro + "'",
                                "TSrvMethodsActivities LoginUser");
  m.SetValue(AccountMacro, User);
  m.SetValue(PasswordFormMacro, storedForm);
  m.OpenDataset();
  // A missing row means the account and password pair matched nothing.
  if (query->RecordCount() == 0) return "Error: user/pass match";

  TUserEntityParams& p = *FUserEntityParams;
  // Clears the company id, so a company from an earlier login does not carry over.
  p.CompanyId.clear();
  p.UserId = ColumnText(*query.get(), "Id");
  p.UserAccount = ColumnText(*query.get(), "User_Account");
  p.UserEmail = ColumnText(*query.get(), "eMail");
  p.UserName = ColumnText(*query.get(), "Name");
  CodeSiteLogger1->Send("OK TSrvMethodsActivities.LoginUser User:" + User);
  return "OK";
}

// Dereferences FUserEntityParams, so OnCreate must have run.
String TSrvMethodsActivities::LoginEntityCompany(const String& AEntityId, const String& ACompanyId) {
  FCompanyLoggedIn = false;
  const String result = LoginEntityCompanySteps(AEntityId, ACompanyId);
  FCompanyLoggedIn = result == "OK";
  return result;
}

String TSrvMethodsActivities::LoginEntityCompanySteps(const String& AEntityId, const String& ACompanyId) {
  TUserEntityParams& p = *FUserEntityParams;
  // RunQuery hands the manager these params, so the ids are stored before the first query runs.
  p.EntityId = AEntityId;
  p.CompanyId = ACompanyId;
  const char* reference = "TSrvMethodsActivities LoginEntityCompany";

  {
    TCallQuery entity(FDataSetManager, FEntityQuery);
    RunQuery(entity.get(), "SELECT * FROM *globaldatabase*.[entities] WHERE [Id]='*entityid*'", reference).OpenDataset();
    if (entity->RecordCount() == 0) return "Error: EntityId";
    // No NULL guard: an entity without a database fails the call.
    p.EntityDB = entity->FieldValues("Database_Connection").AsString();
  }
  // The company and contact queries run against the entity's database.
  FDBConnection->SetDatabase(p.EntityDB);
  {
    TCallQuery company(FDataSetManager, FCompanyQuery);
    RunQuery(company.get(), "SELECT * FROM *database*.[legal_entities] WHERE [Id]='*company*'", reference).OpenDataset();
    if (company->RecordCount() == 0) return "Error: CompanyId";
  }
  {
    TCallQuery contact(FDataSetManager, FContactQuery);
    RunQuery(contact.get(), "SELECT * FROM *database*.[contacts_legal_entities] WHERE [Login_User_Id]='*userid*'",
             reference)
        .OpenDataset();
    if (contact->RecordCount() <= 0) return "Error: Usuario no vinculado en Quilve en Contactos Legales";
    p.ProjectRateId = ColumnText(*contact.get(), "Project_Rate_Id");
    p.UserContactsLegalEntitiesId = ColumnText(*contact.get(), "Id");
  }
  CodeSiteLogger1->Send("OK TSrvMethodsActivities.LoginEntityCompany EntityId:" + AEntityId + ", CompanyId:" + ACompanyId);
  // If this throws, result is never assigned and FCompanyLoggedIn stays false from the start of
  // the call.
  SettingDataSets();
  return "OK";
}

String TSrvMethodsActivities::SettingDataSets() {
  // Reuses the manager left by the last RunQuery, or creates one if there is none.
  if (!FDataSetManager) FDataSetManager = std::make_unique<TDataSetManager>();
  TDataSetManager& m = *FDataSetManager;
  m.SetZovConnection(ZovConnection1);
  m.SetUserEntityParams(FUserEntityParams.get());
  // ClearValues drops the login macros; the only value set afterwards is the contact id.
  m.ClearValues();
  m.SetValue(ContactMacro, FUserEntityParams->UserContactsLegalEntitiesId);
  const std::pair<TZovQuery*, const char*> datasets[] = {
      {datasetProjects, ProjectsSQL}, {datasetProjectTasks, ProjectTasksSQL}, {datasetContacts, ContactsSQL},
      {datasetRates, RatesSQL},       {datasetActivities, ActivitiesSQL},     {datasetFiles_Inbox, FilesInboxSQL},
  };
  // The datasets open in table order. A failure stops the loop there and leaves the earlier
  // datasets open.
  for (const auto& [dataset, sql] : datasets) {
    m.SetSQL(sql);
    m.SetDataset(dataset);
    m.SetFilter("");
    m.SetCurrentId("");
    m.SetReference("TSrvMethodsActivities SettingDataSets");
    m.OpenDataset();
  }
  CodeSiteLogger1->Send("OK TSrvMethodsActivities.SettingDataSets()");
  return "";
}

void TSrvMethodsActivities::CheckProviderAccess(const TDataSetProvider& Provider) {
  // dspMain is always allowed. Every other provider needs both logins, or it throws
  // SNotLoggedInToCompany.
  if (&Provider == dspMain) return;
  if (!(FUserLoggedIn && FCompanyLoggedIn)) throw Exception(SNotLoggedInToCompany);
}

}  // namespace varnoth
