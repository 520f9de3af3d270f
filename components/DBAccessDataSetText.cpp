// The dataset's SQL text operations: WHERE and ORDER BY rewriting through
// the lexer's clause routines, the saved base SQL, macro scanning and name
// quoting for the dialect.
#include "components/DBAccessConnection.h"
#include "components/DBAccessDataSet.h"
#include "components/DBAccessDataSetOptions.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// The macro character as the rewriters take it; "&" unless changed.
char MacroCharByte() { return MacroChar < 0x80 ? char(MacroChar) : '&'; }

}  // namespace

// Every SQLGet, SQLAdd and SQLSet helper below lexes the text with the parser this returns.
TSQLParserClass TCustomDADataSet::GetParserClass() { return &TSQLParser::Create; }

String TCustomDADataSet::SQLGetFrom(const String& SQLText) {
  return _GetFrom(SQLText, GetParserClass(), false, MacroCharByte());
}

String TCustomDADataSet::SQLGetWhere(const String& SQLText) {
  return _GetWhere(SQLText, GetParserClass(), false, MacroCharByte());
}

String TCustomDADataSet::SQLAddWhere(const String& SQLText, const String& Condition) {
  return _AddWhere(SQLText, Condition, GetParserClass(), false, MacroCharByte());
}

String TCustomDADataSet::SQLDeleteWhere(const String& SQLText) {
  // Unlike the other rewriters, no macro character is passed here.
  return _SetWhere(SQLText, String(), GetParserClass(), true);
}

String TCustomDADataSet::SQLGetOrderBy(const String& SQLText) { return _GetOrderBy(SQLText, GetParserClass()); }

String TCustomDADataSet::SQLSetOrderBy(const String& SQLText, const String& Fields) {
  return _SetOrderBy(SQLText, Fields, GetParserClass());
}

void TCustomDADataSet::AddWhere(const String& Condition) {
  CheckSQL();
  // The trimmed current text is rewritten, and the result goes through SaveModifiedSQL, which
  // keeps the first text as the base.
  SaveModifiedSQL(SQLAddWhere(Trim(SQL().Text()), Condition));
}

void TCustomDADataSet::DeleteWhere() {
  CheckSQL();
  SaveModifiedSQL(SQLDeleteWhere(Trim(SQL().Text())));
}

void TCustomDADataSet::SetOrderBy(const String& Fields) {
  CheckSQL();
  SaveModifiedSQL(SQLSetOrderBy(Trim(SQL().Text()), Fields));
}

String TCustomDADataSet::GetOrderBy() {
  CheckSQL();
  return SQLGetOrderBy(Trim(SQL().Text()));
}

void TCustomDADataSet::SaveSQL() { FBaseSQL = SQL().Text(); }

void TCustomDADataSet::RestoreSQL() {
  // With nothing saved, the current text stays. Clearing afterwards lets the next SaveSQL or
  // rewrite record a fresh base.
  if (FBaseSQL.empty()) return;
  SetSQLText(FBaseSQL);
  FBaseSQL.clear();
}

void TCustomDADataSet::SaveModifiedSQL(const String& NewSQL) {
  // A rewrite that yields the current text changes nothing, so no base is recorded and no change
  // handler runs.
  if (NewSQL == Trim(SQL().Text())) return;
  if (FBaseSQL.empty()) FBaseSQL = SQL().Text();
  // The text's change handler clears the base SQL; the first text must survive it.
  const String base = FBaseSQL;
  SetSQLText(NewSQL);
  // With BaseSQLOldBehavior set, the base stays as the change handler left it.
  if (!BaseSQLOldBehavior) FBaseSQL = base;
}

String TCustomDADataSet::GetBaseSQL() {
  // Macros are expanded in the copy only; FBaseSQL and the SQL text keep their references.
  String result = FBaseSQL.empty() ? SQL().Text() : FBaseSQL;
  if (FMacros && FMacros->Count() > 0) FMacros->Expand(result);
  return result;
}

String TCustomDADataSet::QuoteName(const String& Name) {
  TSQLInfo* info = GetSQLInfo();
  // The name is quoted when the QuoteNames option is on or the dialect says it needs quotes;
  // otherwise it is returned as given.
  if (!FOptions->QuoteNames() && !info->QuotesNeeded(Name)) return Name;
  return info->Quote(Name);
}

TSQLInfo* TCustomDADataSet::GetSQLInfo() { return FICommand ? FICommand->GetSQLInfo() : DefaultSQLInfo(); }

void TCustomDADataSet::ScanMacros(TObject* Sender) {
  (void)Sender;
  // The update statements are scanned together with the query, so a macro used only in one of them
  // still becomes a collection item.
  if (!FCommand || !FMacros) return;
  String text = SQL().Text();
  for (TStringList* list : FUpdateSQL)
    if (list) text += list->Text();
  FCommand->FInScanMacros = true;
  // The local guard's destructor clears FInScanMacros even when Scan throws.
  struct TReset {
    TCustomDASQL* Command;
    ~TReset() { Command->FInScanMacros = false; }
  } reset{FCommand};
  FMacros->Scan(text);
}

void TCustomDADataSet::AssembleSQL() {
  FCommand->FSQLModified = true;
  FCommand->AssembleSQL();
  // Unpreparing makes the next open prepare the newly assembled text.
  UnPrepare();
}

void TCustomDADataSet::InternalCreateProcCall(const String& Name, bool NeedDescribe, bool IsQuery) {
  FCommand->InternalCreateProcCall(Name, NeedDescribe, IsQuery);
}

}  // namespace varnoth
