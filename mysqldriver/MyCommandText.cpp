// Text routines of the MySQL command and its stored-procedure calls.
#include "mysqldriver/MyCommandText.h"

#include <algorithm>

#include "platform/SysUtils.h"

namespace varnoth {
namespace {

// The end of the first statement: the start of its depth-0 ";", or the text's length.
Integer FirstStatementEnd(const String& sql, const std::vector<TMyToken>& tokens) {
  // Brackets are counted so a ";" inside parentheses does not end the statement, and an unmatched
  // ")" never drives depth below zero.
  Integer depth = 0;
  for (const TMyToken& t : tokens) {
    if (t.Code == lxLeftBracket)
      ++depth;
    else if (t.Code == lxRightBracket && depth > 0)
      --depth;
    else if (t.Code == lxSemicolon && depth == 0)
      return t.Start;
  }
  return Integer(sql.size());
}

}  // namespace

// The parser keeps blanks, comments and the original case, and each token records the parser's
// position before and after it as [Start, End).
std::vector<TMyToken> MyTokens(const String& SQL) {
  TMyParser parser(SQL);
  parser.OmitBlank = false;
  parser.OmitComment = false;
  parser.QuotedString = true;
  parser.Uppered = false;
  std::vector<TMyToken> tokens;
  for (;;) {
    const Integer code = parser.GetNextToken();
    if (code == lcEnd) break;
    tokens.push_back({code, Integer(parser.PrevPos()), Integer(parser.CurrPos())});
  }
  return tokens;
}

TMyLimit0Edit GetLimit0Edit(const String& SQL) {
  TMyLimit0Edit edit;
  // CutAt starts at the text's length, so the edit returned when no depth-0 SELECT leads changes
  // nothing.
  edit.CutAt = Integer(SQL.size());
  const std::vector<TMyToken> tokens = MyTokens(SQL);
  Integer depth = 0;
  size_t i = 0;
  // The first depth-0 SELECT, SET or ";" stops the scan. Only SELECT goes on, so "SET ...; SELECT"
  // is left untouched.
  for (; i < tokens.size(); ++i) {
    const Integer code = tokens[i].Code;
    if (code == lxLeftBracket) {
      ++depth;
    } else if (code == lxRightBracket) {
      if (depth > 0) --depth;
    } else if (depth == 0 && (code == lxSELECT || code == lxSET || code == lxSemicolon)) {
      break;
    }
  }
  if (i == tokens.size() || tokens[i].Code != lxSELECT) return edit;

  // lastEnd follows significant tokens only. For example, with "SELECT a -- x" At is 8 and the
  // result is "SELECT a LIMIT 0 -- x".
  Integer lastEnd = tokens[i].End;  // end of the statement's last significant token
  for (++i; i < tokens.size(); ++i) {
    const TMyToken& t = tokens[i];
    if (t.Code == lxLeftBracket) {
      ++depth;
    } else if (t.Code == lxRightBracket) {
      if (depth > 0) --depth;
    } else if (depth == 0 && (t.Code == lxLIMIT || t.Code == lxPROCEDURE || t.Code == lxFOR || t.Code == lxLOCK ||
                              t.Code == lxSemicolon)) {
      break;
    }
    if (IsSignificant(t.Code)) lastEnd = t.End;
  }
  const Integer stmtEnd = FirstStatementEnd(SQL, tokens);
  if (i == tokens.size()) {
    edit.At = lastEnd;
    edit.Inserted = " LIMIT 0";
    return edit;
  }
  // A stop other than LIMIT is PROCEDURE, FOR, LOCK or ";". For ";", Start equals stmtEnd, so the
  // cut drops the ";" and everything after it.
  const TMyToken& stop = tokens[i];
  if (stop.Code != lxLIMIT) {
    edit.At = stop.Start;
    edit.Inserted = " LIMIT 0 ";
    edit.CutAt = std::max(stop.Start, stmtEnd);
    return edit;
  }
  edit.CutAt = stmtEnd;
  // LIMIT n, or LIMIT offset, count: the row count becomes 0.
  size_t n = NextSignificant(tokens, i + 1);
  // The number must be apart from LIMIT by at least one blank or comment token (n > i + 1). For
  // "LIMIT 5, 10" the count "10" is replaced (Removed 2, Inserted "0"), giving "LIMIT 5, 0". A
  // comma without a number after it leaves only the cut.
  if (n < tokens.size() && tokens[n].Code == lcNumber && n > i + 1) {
    const size_t comma = NextSignificant(tokens, n + 1);
    if (comma < tokens.size() && tokens[comma].Code == lxComma) {
      const size_t count = NextSignificant(tokens, comma + 1);
      n = count < tokens.size() && tokens[count].Code == lcNumber ? count : tokens.size();
    }
    if (n < tokens.size() && tokens[n].End <= stmtEnd) {
      edit.At = tokens[n].Start;
      edit.Removed = tokens[n].End - tokens[n].Start;
      edit.Inserted = "0";
    }
  }
  return edit;
}

String ApplyLimit0Edit(const String& SQL, const TMyLimit0Edit& Edit) {
  // Positions are clamped to the text and cut is never before the removed range, so an edit whose
  // positions exceed the text still builds a string without reading past it.
  const size_t at = std::min(size_t(Edit.At), SQL.size());
  const size_t after = std::min(at + size_t(Edit.Removed), SQL.size());
  const size_t cut = std::max(std::min(size_t(Edit.CutAt), SQL.size()), after);
  return SQL.substr(0, at) + Edit.Inserted + SQL.substr(after, cut - after);
}

String SetLimit0Text(const String& SQL) { return ApplyLimit0Edit(SQL, GetLimit0Edit(SQL)); }

String DescribeSQLText(const String& SQL) {
  const std::vector<TMyToken> tokens = MyTokens(SQL);
  const size_t first = NextSignificant(tokens, 0);
  if (first == tokens.size()) return {};
  const Integer stmtEnd = FirstStatementEnd(SQL, tokens);
  const TMyToken& head = tokens[first];
  if (head.Code == lxSELECT || head.Code == lxWITH) {
    // Only a plain query: nothing that writes (INTO, or a WITH ... UPDATE).
    Integer depth = 0;
    bool select = false;
    for (const TMyToken& t : tokens) {
      if (t.Start >= stmtEnd) break;
      if (t.Code == lxLeftBracket) {
        ++depth;
      } else if (t.Code == lxRightBracket) {
        if (depth > 0) --depth;
      } else if (depth == 0) {
        if (t.Code == lxSELECT) select = true;
        if (t.Code == lxINTO || t.Code == lxUPDATE || t.Code == lxDELETE || t.Code == lxINSERT ||
            t.Code == lxREPLACE)
          return {};
      }
    }
    if (!select) return {};
    return SetLimit0Text(SQL.substr(0, size_t(stmtEnd)));
  }
  if (head.Code == lxEXPLAIN || head.Code == lxDESCRIBE || head.Code == lxDESC || head.Code == lxMyDESC) {
    // MySQL runs the statement an EXPLAIN ANALYZE explains.
    const size_t next = NextSignificant(tokens, first + 1);
    // ANALYZE is matched as a word, ignoring case.
    if (next < tokens.size() && IsWord(SQL, tokens[next], "ANALYZE")) return {};
    return SQL.substr(0, size_t(stmtEnd));
  }
  if (head.Code == lxSHOW || IsWord(SQL, head, "CALL")) return SQL.substr(0, size_t(stmtEnd));
  return {};
}

void CutAtPlaceholders(const String& SQL, std::vector<String>& Pieces) {
  // Pieces is cleared first, and each "?" token ends a piece. For example, "a=? and b=?" gives
  // "a=", " and b=", "".
  Pieces.clear();
  Integer from = 0;
  for (const TMyToken& t : MyTokens(SQL)) {
    if (t.Code != lxQuestion) continue;
    Pieces.push_back(SQL.substr(size_t(from), size_t(t.Start - from)));
    from = t.End;
  }
  Pieces.push_back(SQL.substr(size_t(from)));
}

bool FindValuesGroup(const String& SQL, const std::vector<std::pair<Integer, Integer>>& Places, Integer& GroupStart,
                     Integer& GroupEnd) {
  if (Places.empty()) return false;
  // first is the smallest start and last the largest end. For "INSERT INTO t VALUES (?, ?)" the
  // places [22,23) and [25,26) give first 22 and last 26. The "(" at 21 and the ")" at 26 qualify,
  // so the group is [21,27).
  Integer first = Places.front().first, last = Places.front().second;
  for (const auto& [start, end] : Places) {
    first = std::min(first, start);
    last = std::max(last, end);
  }
  std::vector<Integer> open;  // starts of the unclosed "("
  bool found = false;
  for (const TMyToken& t : MyTokens(SQL)) {
    if (t.Code == lxLeftBracket) {
      open.push_back(t.Start);
    } else if (t.Code == lxRightBracket && !open.empty()) {
      const Integer start = open.back();
      open.pop_back();
      // Groups close inner first: the first that holds every place is the innermost.
      if (start < first && t.Start >= last) {
        GroupStart = start;
        GroupEnd = t.End;
        found = true;
        break;
      }
    }
  }
  return found;
}

}  // namespace varnoth
