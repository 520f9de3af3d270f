// The server-methods module: one per client session, created by the
// framework on the session's first call and destroyed when the session ends.
// It owns the session's connection, its six queries, the in-memory table and
// the providers that publish them, the session record and the record-key
// counter; LoginUser and LoginEntityCompany log the session in and open the
// datasets.
#pragma once

#include <memory>

#include "platform/CodeSiteLogging.h"
#include "platform/Exceptions.h"
#include "platform/datasnap/DSServerModule.h"
#include "provider/CRAccessBase.h"
#include "server/Functions_Datasets.h"

namespace varnoth {

// A record key that cannot be written: the clock is before the key epoch or
// so far past it that the leading symbol overflows the alphabet.
VARNOTH_EXCEPTION(ENewIdError, Exception);

// The key alphabet: digits, then a to z without "w".
inline constexpr std::string_view vCaracteres = "0123456789abcdefghijklmnopqrstuvxyz";

// The key of NewId10 for a given clock, counter and session start. The
// divisors are the powers of 35 rounded to single precision, so a digit can
// come out as 35 (after the divisors of 35^5, 35^7 and 35^8, which exceed 35
// times the next one, and in the leading place some 87 years after the
// epoch); such a digit is written "w", which is not in the alphabet, so keys
// stay distinct (such keys sort out of time order). A leading digit of 36 or
// more (some 90 years after the epoch), or a clock before 2000-01-01, raises
// ENewIdError.
String MakeId10(TDateTime now, Integer counter, TDateTime sessionStart);

class TZovConnection;
class TMySQLZovProvider;
class TZovSQLMonitor;
class TZovQuery;
class TVirtualTable;
class TDataSetProvider;

// What the deployment gives every session module.
struct TSessionModuleSettings {
  // Where "db.ini" is read at every login; empty: the executable's directory.
  String DbIniDirectory;
  // The keys of the client's password text and of the stored form.
  Word ClientKey = 0;
  Word StorageKey = 0;
};

inline constexpr const char* SNotLoggedInToCompany = "Not logged in to a company";

class TSrvMethodsActivities : public TDSServerModule {
 public:
  explicit TSrvMethodsActivities(const TSessionModuleSettings& Settings = {});
  ~TSrvMethodsActivities() override;

  // The stored components, in their creation order.
  TZovConnection* ZovConnection1 = nullptr;
  TMySQLZovProvider* MySQLZovProvider1 = nullptr;
  TZovSQLMonitor* ZovSQLMonitor1 = nullptr;
  // The session's log.
  TCodeSiteLogger* CodeSiteLogger1 = nullptr;
  TZovQuery* datasetProjects = nullptr;
  TDataSetProvider* dspProjects = nullptr;
  TZovQuery* datasetProjectTasks = nullptr;
  TDataSetProvider* dspProjectTasks = nullptr;
  TZovQuery* datasetContacts = nullptr;
  TDataSetProvider* dspContacts = nullptr;
  TZovQuery* datasetRates = nullptr;
  TDataSetProvider* dspRates = nullptr;
  TZovQuery* datasetActivities = nullptr;
  TDataSetProvider* dspActivities = nullptr;
  TZovQuery* datasetFiles_Inbox = nullptr;
  TDataSetProvider* dspFiles_Inbox = nullptr;
  TVirtualTable* datasetMain = nullptr;
  TDataSetProvider* dspMain = nullptr;

  String LoginUser(const String& User, const String& Password);
  String LoginEntityCompany(const String& AEntityId, const String& ACompanyId);

  // The query providers answer only a session whose latest LoginUser and
  // LoginEntityCompany both returned "OK"; dspMain always answers.
  void CheckProviderAccess(const TDataSetProvider& Provider) override;

  // The module's creation handler (OnCreate).
  void DSServerModuleCreate(TDSServerModule* Sender);

  // Brings a module whose session ended back to the state of a new one, so
  // the next session can use it instead of building its own: the connection
  // closed with its stored settings, the datasets closed, the stored
  // parameter value back, the in-memory table empty, and the session record,
  // login results, manager and key counter gone. OnCreate runs again before
  // the next session's first call. Raises if a step fails; such a module is
  // freed, not reused.
  void ResetForNextSession();

  TDateTime ServerTime();
  // A copy of the session record: the framework frees what it is given.
  std::unique_ptr<TUserEntityParams> GetUserEntityParams();
  String NewId10();

  TUserEntityParams* UserEntityParams() const { return FUserEntityParams.get(); }
  TDateTime UserSessionStartDateTime() const { return FUserSessionStartDateTime; }
  Integer AutoCount() const { return MyAutoCount; }

  TDataSetManager* DataSetManager() const { return FDataSetManager.get(); }

 private:
  String DBConnect();
  String SettingDataSets();
  void CreateComponents();
  // A new manager as the latest, opening Query with SQL; the manager forgets
  // the query when the login call returns.
  TDataSetManager& RunQuery(TZovQuery* Query, const String& SQL, const String& Reference);
  String LoginUserSteps(const String& User, const String& Password);
  String LoginEntityCompanySteps(const String& AEntityId, const String& ACompanyId);

  TSessionModuleSettings FSettings;
  TDateTime FUserSessionStartDateTime = 0;
  TZovConnection* FDBConnection = nullptr;
  std::unique_ptr<TUserEntityParams> FUserEntityParams;
  std::unique_ptr<TDataSetManager> FDataSetManager;
  Integer MyAutoCount = 0;
  // The results of the latest login calls were "OK".
  bool FUserLoggedIn = false;
  bool FCompanyLoggedIn = false;
  // The login calls' queries, kept with the module (not among its
  // components): a reused module reopens them instead of building new ones.
  TObjectPtr<TZovQuery> FUserQuery, FEntityQuery, FCompanyQuery, FContactQuery;
};

}  // namespace varnoth
