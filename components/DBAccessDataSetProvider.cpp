// The dataset's provider support: the PS* slots through which the
// platform's dataset provider reads the dataset and applies changes.
#include "components/DBAccessDataSetProvider.h"

#include "components/DBAccessConnection.h"
#include "components/DBAccessDataSet.h"
#include "components/DBAccessTransaction.h"
#include "components/DBAccessUpdater.h"
#include "core/MemData.h"
#include "platform/FormatSettings.h"
#include "platform/Params.h"
#include "platform/SysUtils.h"

namespace varnoth {

// ---- text helpers -------------------------------------------------------------------------

String ReplaceQuestionMarkers(const String& SQL, TSQLParserClass ParserClass, int* Count) {
  std::unique_ptr<TSQLParser> parser = ParserClass(SQL);
  parser->OmitBlank = false;
  // Comments come as tokens of their own, so the text before a marker is
  // copied whole (a skipped comment would move the marker's start back).
  parser->OmitComment = false;
  parser->QuotedString = true;
  parser->SetDecSeparator(u'.');
  String result;
  result.reserve(SQL.size() + 8);
  int n = 0;
  std::size_t copied = 0;  // text before this offset is in result
  String lexem;
  for (Integer code = parser->GetNext(lexem); code != lcEnd; code = parser->GetNext(lexem)) {
    if (code != lxQuestion) continue;
    const auto at = static_cast<std::size_t>(parser->PrevPos());
    result.append(SQL, copied, at - copied);
    result += ':';
    result += IntToStr(++n);
    copied = static_cast<std::size_t>(parser->CurrPos());
  }
  result.append(SQL, copied, String::npos);
  if (Count) *Count = n;
  return result;
}

namespace {

void AppendName(String& List, const String& Name) {
  if (!List.empty()) List += ';';
  List += Name;
}

// A column position: digits only, and small enough to be one.
bool ColumnNumber(const String& Text, int& N) {
  if (Text.empty() || Text.size() > 9) return false;
  N = 0;
  for (char c : Text) {
    if (c < '0' || c > '9') return false;
    N = N * 10 + (c - '0');
  }
  return true;
}

}  // namespace

void ReadDefaultOrder(const String& OrderBy, const std::function<bool(const String&)>& HasField,
                      const std::function<String(int)>& FieldDefName, String& Fields, String& DescFields) {
  TBoolParser parser(OrderBy);
  parser.SetDecSeparator(u'.');
  String saveField;
  String lexem;
  for (Integer code = parser.GetNext(lexem); code != lcEnd; code = parser.GetNext(lexem)) {
    if (code == lcIdent || code == lcString || code > lxMaxSymbolValue) {
      if (UpperCase(lexem) == "DESC") {
        if (!saveField.empty()) AppendName(DescFields, saveField);
      } else if (HasField(lexem)) {
        AppendName(Fields, lexem);
        saveField = lexem;
      } else {
        saveField.clear();  // a skipped name: a DESC after it is not the previous column's
      }
    } else if (code == lcNumber) {
      int n = 0;
      String name = ColumnNumber(lexem, n) && n >= 1 ? FieldDefName(n - 1) : String();
      if (name.empty()) {
        saveField.clear();
      } else {
        AppendName(Fields, name);
        saveField = name;
      }
    }
  }
}

bool ExtractSimpleDefault(TParser& Parser, const String& Expression, bool NumericField, String& StrValue) {
  StrValue.clear();
  Parser.SetText(Expression);
  String lexem;
  int open = 0;
  Integer code = Parser.GetNext(lexem);
  while (code == lxLeftBracket) {
    ++open;
    code = Parser.GetNext(lexem);
  }
  bool number = false;
  if (code == lcEnd) return open == 0;
  if (code == lcIdent || code > lxMaxSymbolValue) {
    const String lower = LowerCase(lexem);
    if (lower != "true" && lower != "false") return false;
  } else if (code == lcNumber) {
    number = true;
  } else if (code != lcString) {
    return false;
  }
  StrValue = lexem;
  for (code = Parser.GetNext(lexem); code == lxRightBracket; code = Parser.GetNext(lexem)) --open;
  if (code != lcEnd || open != 0) return false;
  if ((number || NumericField) && FormatSettings.DecimalSeparator != '.') {
    const auto dot = StrValue.find('.');
    if (dot != String::npos) StrValue[dot] = FormatSettings.DecimalSeparator;
  }
  return true;
}

// ---- the slots -------------------------------------------------------------------------------

// The provider's own statements run on the updater's kept query, in the
// update transaction, reported to the SQL monitor.
int TCustomDADataSet::PSExecuteStatement(const String& ASQL, TParams* AParams) {
  if (!UsedConnection()) DatabaseError(SConnectionNotDefined, this);
  TDADataSetUpdater* updater = DAUpdater();
  updater->CheckUpdateQuery(stCustom);
  auto* query = dynamic_cast<TCustomDADataSet*>(updater->UpdateQuery());
  Assert(query != nullptr, "The update query is not a dataset");
  query->SetLockDebug(false);
  query->SetTransaction(UsedUpdateTransaction());
  return InternalPSExecuteStatement(ASQL, AParams, query);
}

int TCustomDADataSet::PSExecuteStatement(const String& ASQL, TParams* AParams, TDataSet*& ResultSet) {
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) DatabaseError(SConnectionNotDefined, this);
  std::unique_ptr<TCustomDADataSet> query(connection->CreateDataSet(nullptr));
  const int result = InternalPSExecuteStatement(ASQL, AParams, query.get());
  ResultSet = query.release();
  return result;
}

int TCustomDADataSet::PSExecuteStatement(const String& ASQL, TParams* AParams, void* ResultSet) {
  if (ResultSet) return PSExecuteStatement(ASQL, AParams, *static_cast<TDataSet**>(ResultSet));
  return PSExecuteStatement(ASQL, AParams);
}

int TCustomDADataSet::InternalPSExecuteStatement(const String& ASQL, TParams* AParams, TCustomDADataSet* Query) {
  Query->SetSQLText(ReplaceQuestionMarkers(ASQL, GetParserClass()));
  // Every value is in place before anything runs: too few values raise here.
  TDAParams& params = Query->Params();
  for (int i = 0; i < params.Count(); ++i) {
    TParam* param = params.Items(i);
    param->Assign(AParams ? AParams->Items(i) : nullptr);
    param->SetName(IntToStr(i + 1));
    if (param->ParamType() == ptUnknown) param->SetParamType(ptInput);
  }
  Query->SetDebug(FDebug);
  // A lost connection takes the transaction's earlier statements with it:
  // repeated alone on a new session this one would commit a part. Inside a
  // transaction the loss is the caller's error, never a repeat.
  TCustomDAConnection* connection = UsedConnection();
  const bool inTransaction = connection && PSInTransaction();
  if (inTransaction) connection->PushOperation(clApply, false);
  try {
    Query->Execute();
  } catch (...) {
    if (inTransaction) connection->PopOperation();
    throw;
  }
  if (inTransaction) connection->PopOperation();
  return Query->RowsAffected();
}

String TCustomDADataSet::PSGetKeyFields() {
  String result = TMemDataSet::PSGetKeyFields();
  if (!result.empty()) return result;
  if (!FOldKeyFields.empty()) return FOldKeyFields;
  result = FKeyFields;
  if (result.empty()) {
    CheckDataSetService();
    if (!PreventPSKeyFields) result = DescribedKeyFields();
  }
  FOldKeyFields = result;
  return result;
}

// The record set's key fields that are fields of the dataset; an inactive
// dataset with its own connection is described first and restored after.
String TCustomDADataSet::DescribedKeyFields() {
  TQuickOpenInfo info;
  const bool describe = !Active() && FConnection && FIRecordSet && FIRecordSet->Fields().Count() == 0;
  if (describe) QuickOpen(info, false);
  String result;
  try {
    if (FIRecordSet) {
      TCRFieldDescArray keys;
      FIRecordSet->GetKeyFieldDescs(keys, true);
      for (TCRFieldDesc* desc : keys) {
        if (FindField(desc->Name())) AppendName(result, desc->Name());
      }
    }
  } catch (...) {
    if (describe) Restore(info, true);
    throw;
  }
  if (describe) Restore(info, true);
  return result;
}

String TCustomDADataSet::PSGetQuoteChar() { return "\""; }

String TCustomDADataSet::PSGetTableName() {
  TSQLInfo* info = GetSQLInfo();
  if (Active()) {
    if (FIRecordSet) {
      if (TCRTableInfo* table = FIRecordSet->GetUpdatingTableInfo()) return table->TableName();
    }
    return info ? info->NormalizeName(FUpdatingTable, false, false) : FUpdatingTable;
  }
  String name = FOldTableName;
  if (name.empty()) name = FUpdatingTable;
  if (name.empty()) name = GetTableNameFromSQL(SQL().Text());
  return info ? info->NormalizeName(name, false, false) : name;
}

void TCustomDADataSet::PSSetCommandText(const String& CommandText) {
  if (!CommandText.empty()) SetSQLText(CommandText);
}

// Transactions of the provider only when both sides commit on their own:
// otherwise the caller's transaction is the caller's to end.
bool TCustomDADataSet::PSOwnsTransactions() {
  TCustomDAConnection* connection = UsedConnection();
  return connection && FAutoCommit && connection->AutoCommit();
}

void TCustomDADataSet::PSStartTransaction() {
  if (!PSOwnsTransactions()) return;
  TDATransaction* transaction = UsedUpdateTransaction();
  if (!transaction) DatabaseError(STransactionNotAssigned, this);
  transaction->StartTransaction();
}

void TCustomDADataSet::PSEndTransaction(bool Commit) {
  if (!PSOwnsTransactions()) return;
  TDATransaction* transaction = UsedUpdateTransaction();
  if (!transaction) DatabaseError(STransactionNotAssigned, this);
  if (Commit)
    transaction->Commit();
  else if (transaction->Active())  // a lost connection has already ended it
    transaction->Rollback();
}

void TCustomDADataSet::PSExecute() { Execute(); }

TIndexDef* TCustomDADataSet::PSGetDefaultOrder() {
  const String orderBy = GetOrderBy();
  if (orderBy.empty()) return nullptr;
  auto index = std::make_unique<TIndexDef>(nullptr);
  String fields, descFields;
  ReadDefaultOrder(
      orderBy, [this](const String& name) { return FindField(name) != nullptr; },
      [this](int i) { return i < FieldDefs().Count() ? FieldDefs().Items(i)->Name() : String(); }, fields,
      descFields);
  index->SetFields(fields);
  index->SetDescFields(descFields);
  return index.release();
}

TParams* TCustomDADataSet::PSGetParams() { return FParams; }

bool TCustomDADataSet::PSInTransaction() {
  TDATransaction* transaction = UsedUpdateTransaction();
  return transaction && transaction->Active();
}

bool TCustomDADataSet::PSIsSQLBased() { return true; }
bool TCustomDADataSet::PSIsSQLSupported() { return true; }

void TCustomDADataSet::PSReset() {
  TMemDataSet::PSReset();
  if (Active()) {
    Close();
    Open();
  }
}

void TCustomDADataSet::PSSetParams(TParams* AParams) {
  if (!AParams || AParams->Count() == 0) return;
  if (AParams->Count() >= FParams->Count()) {
    FParams->Assign(AParams);
    return;
  }
  FParams->BeginUpdate();
  try {
    for (int i = 0; i < AParams->Count(); ++i) {
      TParam* source = AParams->Items(i);
      TParam* target = FParams->FindParam(source->Name());
      if (!target) target = FParams->Items(i);
      target->Assign(source);
    }
  } catch (...) {
    FParams->EndUpdate();
    throw;
  }
  FParams->EndUpdate();
}

// The handler first, then the dataset's own update SQL; False leaves the
// row to the provider.
bool TCustomDADataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) {
  bool result = false;
  if (OnUpdateRecord) {
    TUpdateAction action = uaFail;
    OnUpdateRecord(Delta, UpdateKind, action);
    result = action == uaApplied;
  }
  if (!result && Delta) {
    CheckDataSetService();
    if (TDADataSetUpdater* updater = Updater()) result = updater->PerformPSUpdateRecord(UpdateKind, Delta);
  }
  return result;
}

}  // namespace varnoth
