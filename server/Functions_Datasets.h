// The session record and the macro engine: the application writes its SQL
// once in a neutral form (database names and session values as "*macro*"
// names, identifiers in brackets or back quotes, a row limit as a macro);
// TDataSetManager turns it into the provider's dialect, fills in the values,
// labels it with its caller and opens the dataset.
#pragma once

#include <utility>
#include <vector>

#include "platform/datasnap/DSProtocol.h"
#include "platform/Types.h"

namespace varnoth {

class TDataSet;
class TZovConnection;

class TUserEntityParams {
 public:
  String UserId;
  String UserContactsLegalEntitiesId;
  String UserName;
  String UserEmail;
  String UserAccount;
  String CompanyId;
  String CompanyName;
  String EntityId;
  String EntityDB;
  String GlobalDB;
  String BusinessUnitId;
  String ProjectRateId;

  bool operator==(const TUserEntityParams&) const = default;

  // A returned object travels by its field names (see docs/DATASNAP.md).
  static String DSTypeName() { return "Functions_Datasets.TUserEntityParams"; }
  void DSMarshalFields(TJSONValue& fields) const;
};

// Expands one neutral SQL text and opens one dataset with it.
//
// Values never become SQL: the session macros ("*company*", "*user*",
// "*userid*", "*businessunit*", "*entityid*", "*currentid*") and the named
// values a caller adds with SetValue (the login's account and password form,
// the contact id) stand for the body of a string literal, so the template
// puts them between quotes. "*database*" and "*globaldatabase*" stand for a
// database name: bare when it is made of [A-Za-z0-9_$] only, else quoted for
// the dialect. The text is first expanded with every value held back as an
// opaque slot, the dialect rules run over the SQL around the slots only, and
// the values are written into the slots last: a bracket, a macro name or a
// run of blanks inside a value reaches the server as given. For MySQL a
// literal body is escaped by the connection's own escaping (the session's
// character set and backslash mode, read after connecting); for the other
// dialects the quote is doubled. "*filter*" is the application's own SQL
// fragment and is expanded like the template.
class TDataSetManager {
 public:
  TDataSetManager() = default;

  TUserEntityParams* UserEntityParams() const { return FUserEntityParams; }
  void SetUserEntityParams(TUserEntityParams* Value) { FUserEntityParams = Value; }
  TDataSet* Dataset() const { return FDataset; }
  void SetDataset(TDataSet* Value) { FDataset = Value; }
  const String& Filter() const { return FFilter; }
  void SetFilter(const String& Value) { FFilter = Value; }
  const String& CurrentId() const { return FCurrentId; }
  void SetCurrentId(const String& Value) { FCurrentId = Value; }
  const String& Reference() const { return FReference; }
  void SetReference(const String& Value) { FReference = Value; }
  const String& SQL() const { return FSQL; }
  void SetSQL(const String& Value) { FSQL = Value; }
  Integer QueryLimitRows() const { return FQueryLimitRows; }
  void SetQueryLimitRows(Integer Value) { FQueryLimitRows = Value; }
  TZovConnection* ZovConnection() const { return FZovConnection; }
  void SetZovConnection(TZovConnection* Value) { FZovConnection = Value; }

  // A string value for Macro ("*name*"), written like the session macros;
  // named values are matched before them. Setting a name again replaces it.
  void SetValue(const String& Macro, const String& Value);
  void ClearValues() { FValues.clear(); }

  String GetSQL() { return FixSQLLang(); }
  // The expanded text for the connection's dialect; sets FFilter to "1=1"
  // when it is empty.
  String FixSQLLang();
  static String SQLPreFix(const String& Value);
  // "OK", "Error:", "Error:  " + the failure, or "" without a dataset.
  String OpenDataset();

 private:
  TUserEntityParams* FUserEntityParams = nullptr;
  TDataSet* FDataset = nullptr;
  String FFilter;
  String FCurrentId;
  String FReference;
  String FSQL;
  Integer FQueryLimitRows = 0;
  TZovConnection* FZovConnection = nullptr;
  std::vector<std::pair<String, String>> FValues;
};

}  // namespace varnoth
