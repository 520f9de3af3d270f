// The dataset's provider support: the PS* slots through which the
// platform's dataset provider reads the dataset and applies changes.
#include "components/DBAccessDataSet.h"

namespace varnoth {

int TCustomDADataSet::PSExecuteStatement(const String& ASQL, TParams* AParams) {
  return TMemDataSet::PSExecuteStatement(ASQL, AParams);
}

int TCustomDADataSet::PSExecuteStatement(const String& ASQL, TParams* AParams, TDataSet*& ResultSet) {
  return TMemDataSet::PSExecuteStatement(ASQL, AParams, ResultSet);
}

int TCustomDADataSet::PSExecuteStatement(const String& ASQL, TParams* AParams, TDataSet** ResultSet) {
  if (ResultSet) return PSExecuteStatement(ASQL, AParams, *ResultSet);
  return PSExecuteStatement(ASQL, AParams);
}

String TCustomDADataSet::PSGetKeyFields() { return TMemDataSet::PSGetKeyFields(); }
String TCustomDADataSet::PSGetQuoteChar() { return "\""; }
String TCustomDADataSet::PSGetTableName() { return {}; }
void TCustomDADataSet::PSSetCommandText(const String& CommandText) { (void)CommandText; }
void TCustomDADataSet::PSEndTransaction(bool Commit) { (void)Commit; }
void TCustomDADataSet::PSExecute() { Execute(); }
TIndexDef* TCustomDADataSet::PSGetDefaultOrder() { return nullptr; }
TParams* TCustomDADataSet::PSGetParams() { return FParams; }
bool TCustomDADataSet::PSInTransaction() { return false; }
bool TCustomDADataSet::PSIsSQLBased() { return true; }
bool TCustomDADataSet::PSIsSQLSupported() { return true; }
void TCustomDADataSet::PSReset() {}
void TCustomDADataSet::PSSetParams(TParams* AParams) { (void)AParams; }
void TCustomDADataSet::PSStartTransaction() {}
bool TCustomDADataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) {
  (void)UpdateKind, (void)Delta;
  return false;
}

}  // namespace varnoth
