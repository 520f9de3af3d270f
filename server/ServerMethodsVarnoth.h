// The server-methods module: one per client session, created by the
// framework on the session's first call and destroyed when the session ends.
// It keeps the session record, the session's start and its record-key counter.
// The login methods join it with the data-access components.
#pragma once

#include <memory>

#include "platform/CodeSiteLogging.h"
#include "platform/Exceptions.h"
#include "platform/datasnap/DSServerModule.h"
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

class TSrvMethodsActivities : public TDSServerModule {
 public:
  TSrvMethodsActivities();
  ~TSrvMethodsActivities() override;

  // The module's creation handler (OnCreate).
  void DSServerModuleCreate(TDSServerModule* Sender);

  TDateTime ServerTime();
  // A copy of the session record: the framework frees what it is given.
  std::unique_ptr<TUserEntityParams> GetUserEntityParams();
  String NewId10();

  TUserEntityParams* UserEntityParams() const { return FUserEntityParams.get(); }
  TDateTime UserSessionStartDateTime() const { return FUserSessionStartDateTime; }
  Integer AutoCount() const { return MyAutoCount; }

  // The session's log.
  std::unique_ptr<TCodeSiteLogger> CodeSiteLogger1;

 private:
  TDateTime FUserSessionStartDateTime = 0;
  std::unique_ptr<TUserEntityParams> FUserEntityParams;
  Integer MyAutoCount = 0;
};

}  // namespace varnoth
