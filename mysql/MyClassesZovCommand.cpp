// TMySQLCommand: text and prepared execution, results, batches, the
// additional connection and the break.
#include <cstring>

#include "mysql/MyClassesZov.h"
#include "mysql/MyPropsZov.h"
#include "platform/CodePages.h"

namespace varnoth {

TMySQLCommand::TMySQLCommand() : FCachedSQL(std::make_unique<TStringList>()), FBreakExecCS(std::make_unique<TCriticalSection>()) {}

// Defaulted: the unique_ptr members free the cached SQL list and the break lock.
TMySQLCommand::~TMySQLCommand() = default;

String TMySQLCommand::GetBatchSQL(Integer Iters, Integer Offset) { return TCRCommand::GetBatchSQL(Iters, Offset); }
void TMySQLCommand::InternalExecuteBatch(Integer Iters, Integer Offset) { TCRCommand::InternalExecuteBatch(Iters, Offset); }
TCRTableInfoClass TMySQLCommand::GetTableInfoClass() const { return TCRCommand::GetTableInfoClass(); }
TSQLInfoClass TMySQLCommand::GetSQLInfoClass() const { return TCRCommand::GetSQLInfoClass(); }
// Unlike its neighbours, which defer to TCRCommand, this returns the generic TSQLParser factory.
TSQLParserClass TMySQLCommand::GetParserClass() const { return &TSQLParser::Create; }
TCRMapRulesClass TMySQLCommand::GetMapRulesClass() const { return TCRCommand::GetMapRulesClass(); }
void TMySQLCommand::Prepare() { AbstractError(); }
void TMySQLCommand::Unprepare() {}

// A plain text run without parameters: enough for the connection's own statements.
void TMySQLCommand::Execute() {
  Assert(FConnection != nullptr);
  TMySQLAPI* api = FConnection->MySQLAPI();
  MYSQL h = FConnection->MySQL();
  // With UseUnicode, the String's elements are copied as they stand into the AnsiString; otherwise
  // StringToAnsi converts the text.
  const AnsiString sql = FConnection->UseUnicode() ? AnsiString(FSQL.begin(), FSQL.end()) : StringToAnsi(FSQL);
  // The explicit length lets the text hold zero bytes. A nonzero status goes to the connection's
  // Check(Integer), which calls MySQLError.
  Check(api->mysql_real_query(h, sql.data(), Cardinal(sql.size())));
  // This is read before Close, whose mysql_next_result calls move the handle on to later
  // statements.
  FRowsAffected = Integer(api->mysql_affected_rows(h));
  // Close drains every result the text produced, so the handle can take the next command.
  Close();
  if (FAfterExecute) FAfterExecute(true);
}

void TMySQLCommand::Close() {
  // With no connection or no open handle there is nothing to drain.
  if (!FConnection || !FConnection->MySQL()) return;
  TMySQLAPI* api = FConnection->MySQLAPI();
  MYSQL h = FConnection->MySQL();
  // A held result is freed as it is; otherwise mysql_use_result claims the current statement's
  // result, if any. Null means the statement returned no rows.
  MYSQL_RES res = FSQLResult ? FSQLResult : api->mysql_use_result(h);
  if (res) api->mysql_free_result(res);
  FSQLResult = nullptr;
  Integer status = 0;
  // mysql_next_result returns 0 while another result follows, -1 when there are no more and a
  // positive value on error. Each further result set is freed unread.
  while ((status = api->mysql_next_result(h)) == 0) {
    if (MYSQL_RES r = api->mysql_use_result(h)) api->mysql_free_result(r);
  }
  // Only the error case is checked, and the connection calls MySQLError when mysql_errno is
  // nonzero.
  if (status > 0) Check();
}

void TMySQLCommand::SetConnection(TCRConnection* Value) {
  // Passing the current connection again does nothing; otherwise the base stores it and the typed
  // copy below is kept in step.
  if (Value == TCRCommand::FConnection) return;
  TCRCommand::SetConnection(Value);
  // Value must be a TMySQLConnection or null, because Execute, Close and the Check methods use
  // this typed pointer.
  FConnection = static_cast<TMySQLConnection*>(Value);
}

void TMySQLCommand::SetSQL(const String& Value) {
  TCRCommand::SetSQL(Value);
  // The cached SQL lines belong to the old text, so they are dropped on every change.
  FCachedSQL->Clear();
}

void TMySQLCommand::CreateProcCall(const String&, bool, bool) { AbstractError(); }
bool TMySQLCommand::SetProp(Integer Prop, const Variant& Value) {
  // Only the command timeout is kept here, as an integer; every other code goes to TCRCommand.
  if (Prop == prCommandTimeout) {
    FCommandTimeout = Value.AsInteger();
    return true;
  }
  return TCRCommand::SetProp(Prop, Value);
}
bool TMySQLCommand::GetProp(Integer Prop, Variant& Value) { return TCRCommand::GetProp(Prop, Value); }
void TMySQLCommand::BreakExec() {}

// Each Check form asserts a connection and forwards to it with this command's component, so errors
// are raised on behalf of that component.
void TMySQLCommand::Check(void* Status) {
  Assert(FConnection != nullptr);
  FConnection->Check(Status, FComponent);
}
void TMySQLCommand::Check(Integer Status) {
  Assert(FConnection != nullptr);
  FConnection->Check(Status, FComponent);
}
void TMySQLCommand::Check() {
  Assert(FConnection != nullptr);
  FConnection->Check(FComponent);
}
void TMySQLCommand::CheckStmt(Integer Status) {
  Assert(FConnection != nullptr);
  FConnection->CheckStmt(Fstmt, Status, FComponent);
}

// Moves the pending result and its row count into the current slots, and clears the pending slot
// so only FSQLResult refers to that result.
void TMySQLCommand::UseNextResult() {
  FSQLResult = FSQLResultNext;
  FRowsAffected = FRowsAffectedNext;
  FSQLResultNext = nullptr;
}
Integer TMySQLCommand::CalcRowsAffected() { AbstractError(); }
void TMySQLCommand::SetLimit0() { AbstractError(); }
void TMySQLCommand::QuerySwapConnection() { AbstractError(); }
void TMySQLCommand::ReleaseSwapConnection(bool) {}
void TMySQLCommand::FillCachedSQL() { AbstractError(); }
void TMySQLCommand::PlaceParams(AnsiStringBuilder&) { AbstractError(); }
TParamDesc* TMySQLCommand::GetParam(Integer) { AbstractError(); }
void TMySQLCommand::TextExecute() { AbstractError(); }
void TMySQLCommand::PreparedExecute() { AbstractError(); }

}  // namespace varnoth
