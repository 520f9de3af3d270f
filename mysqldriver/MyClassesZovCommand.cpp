// TMySQLCommand: text and prepared execution, results, batches, the
// additional connection and the break.
#include <algorithm>
#include <cstring>
#include <exception>

#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyCommandText.h"
#include "mysqldriver/MyConstsZov.h"
#include "mysqldriver/MyDataTypeMapZov.h"
#include "mysqldriver/MyParserZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "net/MySqlApiDirectZov.h"
#include "platform/CodePages.h"
#include "platform/DB.h"
#include "platform/SysUtils.h"

namespace varnoth {
namespace {

// A builder's first room; it grows past this as the values need.
constexpr Int64 kMaxInitialCapacity = 1 << 20;

// Views the String's stored bytes with no code page conversion. It is used where the session is
// Unicode, or the text is a batch, so the bytes go to the server as they are.
AnsiStringView Bytes(const String& s) { return AnsiStringView(s.data(), s.size()); }

}  // namespace

TMySQLCommand::TMySQLCommand()
    : FCachedSQL(std::make_unique<TStringList>()), FBreakExecCS(std::make_unique<TCriticalSection>()) {}

// Each cleanup step sits in its own try block, so one failing library call neither stops the later
// steps nor lets an exception leave the destructor.
TMySQLCommand::~TMySQLCommand() {
  // Results go before their session (the rest of a text's results drained,
  // so the session stays in step), the additional connection last.
  try {
    // Results are freed through the API only while the connection still has a session handle;
    // otherwise the pointers are simply dropped below.
    if ((FSQLResult || FSQLResultNext) && FConnection && FConnection->MySQL()) {
      if (FSQLResultNext) FConnection->MySQLAPI()->mysql_free_result(FSQLResultNext);
      FSQLResultNext = nullptr;
      // Close frees the statement's result on a prepared command; on a text command it also drains
      // any later results of the same text.
      if (FSQLResult) Close();
    }
  } catch (...) {
  }
  FSQLResultNext = FSQLResult = nullptr;
  try {
    // Only a prepared command owns a statement handle to close.
    if (FPrepared && Fstmt && FConnection) FConnection->MySQLAPI()->mysql_stmt_close(Fstmt);
  } catch (...) {
  }
  Fstmt = nullptr;
  try {
    ReleaseSwapConnection(true);
  } catch (...) {
  }
}

TCRTableInfoClass TMySQLCommand::GetTableInfoClass() const { return &TMyTableInfo::Create; }
TSQLInfoClass TMySQLCommand::GetSQLInfoClass() const { return &TMySQLInfo::Create; }
TSQLParserClass TMySQLCommand::GetParserClass() const { return &TMyParser::Create; }
// Every call of the returned function allocates a new TMyMapRules with new.
TCRMapRulesClass TMySQLCommand::GetMapRulesClass() const {
  return []() -> TCRMapRules* { return new TMyMapRules(); };
}

// ---- preparing ---------------------------------------------------------------------

void TMySQLCommand::Prepare() {
  // Preparing twice is a no-op; Unprepare must run first to prepare a changed text.
  if (FPrepared) return;
  Assert(FConnection != nullptr, "MyClassesZov: command without connection");
  // Prepared statements need both the client library and the server at 4.1 or later. Both are
  // checked before any handle exists, so a refusal leaves nothing to close.
  if (!FConnection->GetIsClient41()) DatabaseError(SPrepareNotSupportedClient);
  if (!FConnection->GetIsServer41()) DatabaseError(SPrepareNotSupportedServer);
  TMySQLAPI* api = FConnection->MySQLAPI();
  MYSQL h = FConnection->MySQL();
  Fstmt = api->mysql_stmt_init(h);
  // Check raises the session's error when mysql_stmt_init returns null.
  Check(Fstmt);
  try {
    api->SetTimeout(h, FCommandTimeout);
    // In a Unicode session the String's bytes are sent unchanged; otherwise they are converted
    // with StringToAnsi.
    const AnsiString sql = FConnection->UseUnicode() ? AnsiString(Bytes(FSQL)) : StringToAnsi(FSQL);
    CheckStmt(Checked([&] { return api->mysql_stmt_prepare(Fstmt, sql.data(), Cardinal(sql.size())); }));
    FPrepared = true;
  } catch (...) {
    // On any failure the half-made handle is closed and nulled, so the command stays unprepared
    // and a later Prepare starts afresh; the original exception is rethrown.
    try {
      api->mysql_stmt_close(Fstmt);
    } catch (...) {
    }
    Fstmt = nullptr;
    throw;
  }
  // The base class is told of the preparation only after the server accepted it.
  TCRCommand::Prepare();
}

void TMySQLCommand::Unprepare() {
  if (!FPrepared || !Fstmt) return;
  // A failing close is held back so the handle, the result and FPrepared are still reset; it is
  // rethrown at the end.
  std::exception_ptr failure;
  try {
    FConnection->MySQLAPI()->mysql_stmt_close(Fstmt);
  } catch (...) {
    failure = std::current_exception();
  }
  Fstmt = nullptr;
  // The result description belonged to the statement.
  FSQLResult = nullptr;
  TCRCommand::Unprepare();
  // FPrepared is cleared only after the base Unprepare has run.
  FPrepared = false;
  if (failure) std::rethrow_exception(failure);
}

// ---- execution ------------------------------------------------------------------------

void TMySQLCommand::Execute() {
  // Execution starts only from an inactive or prepared cursor; an open or running cursor makes
  // Execute return silently.
  if (FCursorState != csInactive && FCursorState != csPrepared) return;
  Assert(FConnection != nullptr, "MyClassesZov: command without connection");
  const TCursorState oldState = FCursorState;
  FCanReadParams = false;
  FIsSelectParams = false;
  if (MYSQL h = FConnection->MySQL()) {
    TMySQLAPI* api = FConnection->MySQLAPI();
    api->SetTimeout(h, FCommandTimeout);
    // The direct API receives FStoredProc through SetSkipPacket; Close resets it to false before
    // draining.
    if (auto* direct = dynamic_cast<TMySQLAPIDirect*>(api)) direct->SetSkipPacket(h, FStoredProc);
  }
  {
    // These flags are set under the same lock BreakExec takes. A break asked before this point is
    // therefore discarded, and one asked later is seen below.
    TCriticalSectionLock lock(*FBreakExecCS);
    FExecuting = true;
    FWaitForBreak = false;
  }
  FCursorState = csExecuting;

  // The failure is held so the state and break bookkeeping below run before it is rethrown.
  std::exception_ptr failure;
  try {
    if (FPrepared)
      PreparedExecute();
    else
      TextExecute();
  } catch (...) {
    failure = std::current_exception();
  }
  // With no result open the cursor is inactive whatever CalcRowsAffected chose; an open result
  // keeps the state CalcRowsAffected set.
  if (!FSQLResult) FCursorState = csInactive;
  bool breakAsked = false;
  {
    // The break request is read and both flags are cleared under the lock, so a BreakExec racing
    // with the end either kills this run or finds FExecuting false.
    TCriticalSectionLock lock(*FBreakExecCS);
    breakAsked = FWaitForBreak;
    FExecuting = false;
    FWaitForBreak = false;
  }
  if (!failure) {
    if (FAfterExecute) FAfterExecute(true);
    return;
  }
  if (FCursorState != csInactive) FCursorState = oldState;
  if (FAfterExecute) FAfterExecute(false);
  // A break asked during this run leads to Abort before the stored error would be rethrown.
  if (breakAsked) Abort();
  std::rethrow_exception(failure);
}

Integer TMySQLCommand::CalcRowsAffected() {
  TMySQLAPI* api = FConnection->MySQLAPI();
  Int64 count;
  // The count and column count come from the statement handle when prepared, from the session
  // otherwise. Any columns mean a result set follows, hence csExecuted.
  if (FPrepared) {
    count = api->mysql_stmt_affected_rows(Fstmt);
    FCursorState = api->mysql_stmt_field_count(Fstmt) != 0 ? csExecuted : csInactive;
  } else {
    count = api->mysql_affected_rows(FConnection->MySQL());
    FCursorState = api->mysql_field_count(FConnection->MySQL()) != 0 ? csExecuted : csInactive;
  }
  // A negative count is reported as -1. Counts past the Integer range are clamped: 3,000,000,000
  // becomes 2147483647.
  if (count < 0) return -1;
  return count > INT32_MAX ? INT32_MAX : Integer(count);
}

void TMySQLCommand::TextExecute() {
  Assert(FConnection != nullptr && FConnection->MySQL() != nullptr, "MyClassesZov: command without session");
  TMySQLAPI* api = FConnection->MySQLAPI();
  MYSQL h = FConnection->MySQL();
  const bool unicode = FConnection->UseUnicode();

  // With FOpenNext set nothing is sent; only the counts and results of the text already sent are
  // read.
  if (!FOpenNext) {
    if (FParams->Count() > 0 && FSQL.find('?') != String::npos) {
      Int64 capacity = Int64(FSQL.size());
      // The capacity is the text length plus twice each value's size. For example, 100 bytes and
      // two 10-byte values give 140. Negative sizes count as 0, and the total is capped at 1 MiB.
      for (Integer i = 0; i < FParams->Count(); ++i) capacity += 2 * Int64(std::max(FParams->Items(i)->GetSize(), 0));
      AnsiStringBuilder sql(Integer(std::min(capacity, kMaxInitialCapacity)));
      PlaceParams(sql);
      const AnsiString text = sql.ToString();
      // FOnExecute sees the text with the values already placed in it.
      if (FOnExecute) FOnExecute(unicode ? String(text.data(), text.size()) : AnsiToString(text));
      Check(Checked([&] { return api->mysql_real_query(h, text.data(), Cardinal(text.size())); }));
    } else {
      if (FOnExecute) FOnExecute(FSQL);
      // A batch text carries its literals as the bytes to send.
      const AnsiString text = unicode || FBatchOwner ? AnsiString(Bytes(FSQL)) : StringToAnsi(FSQL);
      Check(Checked([&] { return api->mysql_real_query(h, text.data(), Cardinal(text.size())); }));
    }
  }
  // The count before this execution is kept; GetProp reports it when FIsSelectParams is set.
  FRowsAffectedPrev = FRowsAffected;
  FRowsAffected = CalcRowsAffected();

  // Moves to the next statement: its count added to the rows affected, its
  // result (if any) taken. Answers the library's status (0: moved).
  auto nextResult = [&]() {
    Integer status;
    try {
      // An exception from mysql_next_result leaves the cursor inactive before it propagates.
      status = Checked([&] { return api->mysql_next_result(h); });
    } catch (...) {
      FCursorState = csInactive;
      throw;
    }
    // A positive status is an error: Check() raises the session's error, and Check(status) raises
    // even if errno is 0. A status of -1 (no more results) is passed back unchanged.
    if (status > 0) {
      FCursorState = csInactive;
      Check();
      Check(status);
    }
    if (status != 0) return status;
    FRowsAffectedPrev = FRowsAffected;
    const Integer count = CalcRowsAffected();
    // The first positive count replaces -1 or 0, and later ones add to it. For example, counts 3
    // then 2 give 5, and -1 then 4 gives 4.
    if (count > 0) FRowsAffected = FRowsAffected > 0 ? FRowsAffected + count : count;
    // The next statement's result is taken; it is null for statements without a result set.
    // Check() then tells that apart from an error.
    FSQLResult = Checked([&] { return api->mysql_use_result(h); });
    Check();
    return status;
  };
  auto resultLoop = [&]() {
    // Statements without a result set are passed over until one with a result appears or
    // nextResult reports no more.
    while (!FSQLResult && nextResult() == 0) {
    }
  };

  // The first result is taken here. If the first statement returned none, the loop walks on to the
  // first one that does.
  if (FRequestResultset && !FOpenNext) {
    Assert(FSQLResult == nullptr, "MyClassesZov: a result is still open");
    FSQLResult = Checked([&] { return api->mysql_use_result(h); });
    Check();
    if (FConnection->GetIsClient41() && api->mysql_more_results(h)) resultLoop();
  }
  if (!FRequestResultset) {
    // Every statement's count is added up while its result is passed over.
    Assert(FSQLResult == nullptr, "MyClassesZov: a result is still open");
    FSQLResult = Checked([&] { return api->mysql_use_result(h); });
    Check();
    if (FConnection->GetIsClient41()) {
      for (;;) {
        // Each statement's result is freed unread, so only the counts remain.
        if (FSQLResult) {
          MYSQL_RES res = FSQLResult;
          FSQLResult = nullptr;
          api->mysql_free_result(res);
        }
        // Stops when the library reports no more results or nextResult returns non-zero.
        if (!api->mysql_more_results(h) || nextResult() != 0) break;
      }
    }
    // Close frees anything left and drains the session, so it is ready for the next query.
    Close();
  }
}

void TMySQLCommand::PreparedExecute() {
  TMySQLAPI* api = FConnection->MySQLAPI();
  // _mysql_stmt_execute binds FParams itself, given the Unicode flag to choose how texts are
  // encoded.
  CheckStmt(Checked([&] { return api->_mysql_stmt_execute(Fstmt, FParams, FConnection->UseUnicode()); }));
  FRowsAffectedPrev = FRowsAffected;
  FRowsAffected = CalcRowsAffected();
  if (FRequestResultset) {
    // Only the column description is taken here. A null metadata is no error by itself; Check()
    // decides by the session's errno.
    FSQLResult = api->mysql_stmt_result_metadata(Fstmt);
    Check();
  } else {
    Close();
  }
}

void TMySQLCommand::FillCachedSQL() {
  // The pieces are cut once per text; SetSQL and SetLimit0 clear the cache. PlaceParams puts one
  // value between each pair of neighbouring pieces.
  if (FCachedSQL->Count() > 0) return;
  std::vector<String> pieces;
  CutAtPlaceholders(FSQL, pieces);
  for (const String& piece : pieces) FCachedSQL->Add(piece);
}

TParamDesc* TMySQLCommand::GetParam(Integer Index) {
  if (Index < 0) return nullptr;
  // Outside a routine call the index maps straight to the parameter list; out-of-range indexes
  // give null.
  if (!FStoredProc) return Index < FParams->Count() ? FParams->Items(Index) : nullptr;
  // The call's text has the SET values first, then the CALL's inputs.
  for (Integer i = 0; i < FParams->Count(); ++i)
    if (FParams->Items(i)->GetParamType() == pdInputOutput && Index-- == 0) return FParams->Items(i);
  for (Integer i = 0; i < FParams->Count(); ++i) {
    const TParamDirection d = FParams->Items(i)->GetParamType();
    if ((d == pdInput || d == pdUnknown) && Index-- == 0) return FParams->Items(i);
  }
  return nullptr;
}

void TMySQLCommand::PlaceParams(AnsiStringBuilder& SQL) {
  const bool unicode = FConnection->UseUnicode();
  // Blobs are written compressed only when the server side takes part in compression.
  const bool compressed = FCompressBlob == cbServer || FCompressBlob == cbClientServer;
  auto text = [&](std::string_view piece) {
    if (piece.empty()) return;
    if (unicode)
      SQL.Append(AnsiStringView(piece.data(), piece.size()));
    else
      SQL.Append(StringToAnsi(piece));
  };
  // A null parameter writes nothing, so its placeholder simply disappears from the text.
  auto literal = [&](TParamDesc* param) {
    if (param)
      FConnection->AppendValueToSQL(SQL, param->GetDataType(), param->GetValue(), param->GetNull(), unicode,
                                    compressed);
  };

  const std::string_view sql(FSQL);
  // Positions from the parser take precedence; without them the text is cut at placeholders by
  // FillCachedSQL.
  if (FParamsInfo->Count() > 0) {
    // Outside routine calls each place needs its own parameter; routine calls map places through
    // GetParam instead.
    if (!FStoredProc && FParamsInfo->Count() != FParams->Count())
      DatabaseError(Format(SInvalidParamsCount, FParamsInfo->Count(), FParams->Count()));
    size_t from = 0;
    for (Integer i = 0; i < FParamsInfo->Count(); ++i) {
      const TDAParamInfo* place = FParamsInfo->Items(i);
      // Parser positions are 1-based. For example, in "SELECT ?" a place at 8..9 becomes start 7
      // and end 8; "SELECT " is copied, then the value, then the empty rest.
      const size_t start = size_t(std::max(place->StartPosition - 1, 0));
      // A place cut off the text (SetLimit0) takes no value.
      if (start >= sql.size() || start < from) continue;
      // The end is clamped into [start, text size], so a damaged position cannot read past the
      // text.
      const size_t end = std::clamp(size_t(std::max(place->EndPosition - 1, 0)), start, sql.size());
      text(sql.substr(from, start - from));
      // Outside routine calls the place's own ParamRef is preferred; otherwise parameters are
      // taken in GetParam's order.
      literal(!FStoredProc && place->ParamRef ? place->ParamRef : GetParam(i));
      from = end;
    }
    text(sql.substr(from));
    return;
  }
  FillCachedSQL();
  Integer index = 0;
  for (Integer i = 0; i < FCachedSQL->Count(); ++i) {
    text(FCachedSQL->Get(i));
    if (i + 1 == FCachedSQL->Count()) break;
    TParamDesc* param = GetParam(index++);
    // A result parameter takes no place in the text; the next parameter fills this placeholder
    // instead.
    if (param && param->GetParamType() == pdResult) param = GetParam(index++);
    literal(param);
  }
}

void TMySQLCommand::Close() {
  if (!FConnection) return;
  TMySQLAPI* api = FConnection->MySQLAPI();
  // A prepared command only frees the statement's result set; the session needs no draining.
  if (FPrepared) {
    if (Fstmt) api->mysql_stmt_free_result(Fstmt);
    return;
  }
  MYSQL h = FConnection->MySQL();
  // Without a session there is nothing to free through the API; the pointer is just dropped.
  if (!h) {
    FSQLResult = nullptr;
    return;
  }
  if (auto* direct = dynamic_cast<TMySQLAPIDirect*>(api)) direct->SetSkipPacket(h, false);
  // With no result held, mysql_use_result picks up any pending one so it can be freed.
  MYSQL_RES res = FSQLResult ? FSQLResult : api->mysql_use_result(h);
  FSQLResult = nullptr;
  if (res) api->mysql_free_result(res);
  // Clients before 4.1 have no multiple results to drain.
  if (!FConnection->GetIsClient41()) return;
  Integer status = 0;
  // Every remaining result is drained. The loop ends on a non-zero status, and a positive one is
  // raised as an error.
  while ((status = Checked([&] { return api->mysql_next_result(h); })) == 0)
    if (MYSQL_RES next = api->mysql_use_result(h)) api->mysql_free_result(next);
  if (status > 0) {
    Check();
    Check(status);
  }
}

void TMySQLCommand::SetConnection(TCRConnection* Value) {
  // The base connection is compared, so setting the same connection again changes nothing.
  if (Value == TCRCommand::FConnection) return;
  TCRCommand::SetConnection(Value);
  // The typed pointer is kept alongside the base one; the cast takes Value to be a
  // TMySQLConnection or null.
  FConnection = static_cast<TMySQLConnection*>(Value);
}

void TMySQLCommand::SetSQL(const String& Value) {
  TCRCommand::SetSQL(Value);
  FCachedSQL->Clear();
}

void TMySQLCommand::SetLimit0() {
  const TMyLimit0Edit edit = GetLimit0Edit(FSQL);
  const String limited = ApplyLimit0Edit(FSQL, edit);
  if (limited == FSQL) return;
  // Places behind the edit move with the text; places cut off take no value.
  const Integer shift = Integer(edit.Inserted.size()) - edit.Removed;
  for (Integer i = 0; i < FParamsInfo->Count(); ++i) {
    TDAParamInfo* place = FParamsInfo->Items(i);
    const Integer start = place->StartPosition - 1;
    if (start >= edit.CutAt) {
      // A place at or past CutAt is pushed two past the new text's end. Its 0-based start is then
      // at least the text size, so PlaceParams skips it.
      place->StartPosition = place->EndPosition = Integer(limited.size()) + 2;
    } else if (start >= edit.At + edit.Removed) {
      place->StartPosition += shift;
      place->EndPosition += shift;
    }
  }
  FSQL = limited;
  FCachedSQL->Clear();
}

// ---- batches ------------------------------------------------------------------------

String TMySQLCommand::GetBatchSQL(Integer Iters, Integer Offset) {
  // The statement type is parsed lazily on first need.
  if (FParsedSQLType == qtUnparsed) ParseSQLType();
  const std::string_view sql(FSQL);
  size_t begin = 0, end = sql.size();
  while (begin < end && Byte(sql[begin]) <= ' ') ++begin;
  while (end > begin && Byte(sql[end - 1]) <= ' ') --end;
  // A text that already ends in ';' gets no extra separator.
  const bool endsWithSemicolon = end > begin && sql[end - 1] == ';';

  const bool unicode = FConnection && FConnection->UseUnicode();
  const bool compressed = FCompressBlob == cbServer || FCompressBlob == cbClientServer;
  // The capacity is iterations times (trimmed length + 1), clamped to 16..1 MiB. For example, 100
  // iterations of a 40-byte text give 4100.
  Int64 capacity = Int64(Iters) * Int64(end - begin + 1);
  AnsiStringBuilder out(Integer(std::clamp<Int64>(capacity, 16, kMaxInitialCapacity)));
  auto text = [&](size_t from, size_t to) {
    if (to <= from) return;
    const std::string_view piece = sql.substr(from, to - from);
    if (unicode)
      out.Append(AnsiStringView(piece.data(), piece.size()));
    else
      out.Append(StringToAnsi(piece));
  };

  // Places inside [begin, end), 0-based, with their parameters.
  struct Place {
    size_t Start, End;
    TParamDesc* Param;
  };
  std::vector<Place> places;
  for (Integer i = 0; i < FParamsInfo->Count(); ++i) {
    const TDAParamInfo* info = FParamsInfo->Items(i);
    const size_t s = size_t(std::max(info->StartPosition - 1, 0));
    const size_t e = std::clamp(size_t(std::max(info->EndPosition - 1, 0)), s, sql.size());
    // Places outside the trimmed text are dropped.
    if (s < begin || e > end) continue;
    // Without a ParamRef the place's index picks the parameter; past the list the value is left
    // out.
    TParamDesc* param = info->ParamRef ? info->ParamRef : (i < FParams->Count() ? FParams->Items(i) : nullptr);
    places.push_back({s, e, param});
  }
  // [from, to) of the text with the values of one iteration in its places.
  auto withValues = [&](size_t from, size_t to, Integer item) {
    for (const Place& p : places) {
      // Only places wholly inside the window are filled; the item index selects this iteration's
      // array element.
      if (p.Start < from || p.End > to) continue;
      text(from, p.Start);
      if (p.Param)
        FConnection->AppendValueToSQL(out, p.Param->GetDataType(), p.Param->GetItemValue(item),
                                      p.Param->GetItemNull(item), unicode, compressed);
      from = p.End;
    }
    text(from, to);
  };
  auto statements = [&]() {
    for (Integer i = 0; i < Iters; ++i) {
      withValues(begin, end, i + Offset);
      // For example, "DELETE FROM t WHERE id=?" twice gives "DELETE FROM t WHERE id=1;DELETE FROM
      // t WHERE id=2;".
      if (!endsWithSemicolon) out.Append(';');
    }
  };

  switch (FParsedSQLType) {
    case qtInsert: {
      std::vector<std::pair<Integer, Integer>> ranges;
      for (const Place& p : places) ranges.emplace_back(Integer(p.Start), Integer(p.End));
      Integer groupStart = 0, groupEnd = 0;
      // When FindValuesGroup reports a group range, the prefix and suffix are written once and the
      // group is repeated with commas. For example, "INSERT INTO t VALUES (?)" three times gives
      // "... VALUES (1),(2),(3)".
      if (!places.empty() && FindValuesGroup(FSQL, ranges, groupStart, groupEnd)) {
        text(begin, size_t(groupStart));
        for (Integer i = 0; i < Iters; ++i) {
          if (i > 0) out.Append(',');
          withValues(size_t(groupStart), size_t(groupEnd), i + Offset);
        }
        text(size_t(groupEnd), end);
      } else {
        // INSERT ... SET, or values outside one group: a statement per row.
        statements();
      }
      break;
    }
    case qtUpdate:
    case qtDelete: statements(); break;
    // Other statement types yield an empty text.
    default: return {};
  }
  const AnsiString bytes = out.ToString();
  // The built bytes are returned as a String unchanged.
  return String(bytes.data(), bytes.size());
}

void TMySQLCommand::InternalExecuteBatch(Integer Iters, Integer Offset) {
  Assert(FConnection != nullptr, "MyClassesZov: command without connection");
  // Inserts and 4.1+ servers run all iterations through the base class at once; the count is read
  // from the batch command.
  if (FParsedSQLType == qtInsert || FConnection->GetIsServer41()) {
    TCRCommand::InternalExecuteBatch(Iters, Offset);
    FRowsAffected = static_cast<TMySQLCommand*>(FBatchCommand)->FRowsAffected;
  } else {
    // Servers before 4.1 run one statement at a time.
    Integer sum = 0;
    // Each iteration runs alone, and its count is added. A -1 count adds 0.
    for (Integer i = 0; i < Iters; ++i) {
      TCRCommand::InternalExecuteBatch(1, Offset + i);
      sum += std::max(static_cast<TMySQLCommand*>(FBatchCommand)->FRowsAffected, 0);
    }
    FRowsAffected = sum;
  }
  // All Iters are reported as processed.
  FParamsProcessed = Iters;
}

// ---- the additional connection -----------------------------------------------------------

void TMySQLCommand::QuerySwapConnection() {
  // Nothing is done when the cursor is executed or a swap is already in place.
  if (FCursorState == csExecuted || FConnectionSwap) return;
  Assert(FConnection != nullptr, "MyClassesZov: command without connection");
  TMySQLAPI* api = FConnection->MySQLAPI();
  api->SetTimeout(FConnection->MySQL(), FCommandTimeout);
  // The own session is pinged only while no result is open on it.
  if (!FSQLResult) Check(Checked([&] { return api->mysql_ping(FConnection->MySQL()); }));
  TMySQLConnection* own = FConnection;
  TMySQLConnection* additional = nullptr;
  if (own->GetMySQLConnection()) {
    // A supplier and a taker of additional connections must both be set or both be absent.
    Assert(bool(own->ReturnMySQLConnection()), "MyClassesZov: no taker of additional connections");
    additional = own->GetMySQLConnection()();
  } else {
    Assert(!own->ReturnMySQLConnection(), "MyClassesZov: no supplier of additional connections");
    additional = NewObject<TMySQLConnection>();
    additional->Assign(own);
  }
  // The swap is recorded before Connect so ReleaseSwapConnection in the catch finds both
  // connections.
  FConnectionSwap = own;
  FConnection = additional;
  try {
    additional->Connect("");
    // An open transaction on the own connection is mirrored on the additional one.
    if (own->GetInternalTransaction()->GetInTransaction()) additional->GetInternalTransaction()->StartTransaction();
    additional->SetAdditional(true);
  } catch (...) {
    try {
      ReleaseSwapConnection(true);
    } catch (...) {
    }
    throw;
  }
}

void TMySQLCommand::ReleaseSwapConnection(bool ForbidQueries) {
  if (!FConnectionSwap) return;
  TMySQLConnection* additional = FConnection;
  TMySQLConnection* own = FConnectionSwap;
  // The own connection is restored first, so the command points at it even if the later steps
  // fail.
  FConnection = own;
  FConnectionSwap = nullptr;
  if (!additional) return;
  std::exception_ptr failure;
  try {
    // The additional connection's transaction is committed only when queries are still allowed.
    // The destructor and the failure path pass true and skip it.
    if (additional->GetInternalTransaction()->GetInTransaction() && !ForbidQueries)
      additional->GetInternalTransaction()->Commit();
  } catch (...) {
    failure = std::current_exception();
  }
  additional->SetAdditional(true);
  if (own->ReturnMySQLConnection()) {
    // A returned connection is marked invalid when queries were forbidden or the commit failed.
    additional->FIsValid = !ForbidQueries && !failure;
    own->ReturnMySQLConnection()(additional);
  } else {
    try {
      additional->Disconnect();
    } catch (...) {
    }
    FreeAndNil(additional);
  }
  // A commit failure surfaces only after the connection was returned or freed.
  if (failure) std::rethrow_exception(failure);
}

// ---- the break --------------------------------------------------------------------------

void TMySQLCommand::BreakExec() {
  TCriticalSectionLock lock(*FBreakExecCS);
  // The request flag is set even when nothing runs, and Execute clears it at its start. The lock
  // is held throughout, so Execute's end waits until KILL has been sent.
  FWaitForBreak = true;
  if (!FExecuting) return;
  // A second connection with the same settings sends KILL for the running session's thread id. A
  // failure to connect propagates, while the query's outcome is ignored.
  TObjectPtr<TMySQLConnection> killer(NewObject<TMySQLConnection>());
  killer->Assign(FConnection);
  killer->Connect("");
  const AnsiString sql = StringToAnsi("KILL " + UIntToStr(FConnection->GetThreadId()));
  try {
    killer->MySQLAPI()->mysql_real_query(killer->MySQL(), sql.data(), Cardinal(sql.size()));
  } catch (...) {
  }
}

// ---- properties and checks ------------------------------------------------------------

bool TMySQLCommand::SetProp(Integer Prop, const Variant& Value) {
  switch (Prop) {
    case prCanReadParams: FCanReadParams = VarToBool(Value); return true;
    case prIsStoredProc: FStoredProc = VarToBool(Value); return true;
    case prCommandTimeout: FCommandTimeout = VarToInteger(Value); return true;
    default: return TCRCommand::SetProp(Prop, Value);
  }
}

bool TMySQLCommand::GetProp(Integer Prop, Variant& Value) {
  switch (Prop) {
    case prRowsProcessed: {
      Integer rows = FRowsAffected;
      // For an output-values read the count from before it is reported; a -1 count is reported as
      // 0.
      if (FIsSelectParams) {
        Assert(FStoredProc, "MyClassesZov: output values of a command that calls no routine");
        rows = FRowsAffectedPrev;
      }
      Value = rows == -1 ? 0 : rows;
      return true;
    }
    case prCanReadParams: Value = FCanReadParams; return true;
    case prIsSelectParams: Value = FIsSelectParams; return true;
    default: return TCRCommand::GetProp(Prop, Value);
  }
}

void TMySQLCommand::UseNextResult() {
  // The held next result becomes current. Clearing FSQLResultNext keeps the destructor from
  // freeing it a second time.
  FSQLResult = FSQLResultNext;
  FRowsAffected = FRowsAffectedNext;
  FSQLResultNext = nullptr;
}

// Each check forwards to the connection with FComponent as the error's source.
void TMySQLCommand::Check(void* Status) {
  Assert(FConnection != nullptr, "MyClassesZov: command without connection");
  FConnection->Check(Status, FComponent);
}
void TMySQLCommand::Check(Integer Status) {
  Assert(FConnection != nullptr, "MyClassesZov: command without connection");
  FConnection->Check(Status, FComponent);
}
void TMySQLCommand::Check() {
  Assert(FConnection != nullptr, "MyClassesZov: command without connection");
  FConnection->Check(FComponent);
}
// Statement errors are read from Fstmt rather than the session.
void TMySQLCommand::CheckStmt(Integer Status) {
  Assert(FConnection != nullptr, "MyClassesZov: command without connection");
  FConnection->CheckStmt(Fstmt, Status, FComponent);
}

}  // namespace varnoth
