// Reading and rewriting the clauses of a SELECT text. Each routine builds its
// own lexer of the caller's dialect and works on token positions, so quotes,
// comments and bracketed subqueries are never mistaken for clauses.
#include <algorithm>

#include "core/CRParser.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// Reads up to the main SELECT: the first SELECT at bracket depth 0 (the
// bodies of common table expressions after WITH are in brackets).
bool ToMainSelect(TSQLParser& p) {
  Integer depth = 0;
  for (;;) {
    const Integer t = p.GetNextToken();
    if (t == lcEnd) return false;
    if (t == lxLeftBracket) {
      ++depth;
    } else if (t == lxRightBracket) {
      --depth;
    } else if (depth == 0 && t == lxSELECT) {
      return true;
    }
  }
}

bool IsMacroChar(const TSQLParser& p, Integer code, char macroChar) {
  return code != lcString && p.Lexem().size() == 1 && p.Lexem()[0] == macroChar;
}

// Safe cut of sql from the 1-based `from` up to the 0-based exclusive `to`.
String Slice(const String& sql, Int64 from, Int64 to) {
  if (from < 1) from = 1;
  if (to > Int64(sql.size())) to = Int64(sql.size());
  if (to < from - 1) return {};
  return sql.substr(size_t(from - 1), size_t(to - (from - 1)));
}

void InsertAt(String& s, Int64 index0, const String& text) {
  if (index0 < 0) index0 = 0;
  if (index0 > Int64(s.size())) index0 = Int64(s.size());
  s.insert(size_t(index0), text);
}

// Deletes the 1-based positions from..to.
void DeleteRange(String& s, Int64 from, Int64 to) {
  if (from < 1) from = 1;
  if (to > Int64(s.size())) to = Int64(s.size());
  if (to >= from) s.erase(size_t(from - 1), size_t(to - from + 1));
}

bool HasCR(const String& s, Int64 before0) {
  const size_t n = size_t(std::clamp<Int64>(before0, 0, Int64(s.size())));
  return s.find('\r') < n;
}

// The start (from 0) of the token just read. The lexer's previous position
// lies before what it skipped (blanks, and comments when they are omitted),
// so that is stepped over here.
Int64 TokenStart(const TSQLParser& p, const String& sql) {
  Int64 i = std::max<Int64>(p.PrevPos(), 0);
  const Int64 end = std::min<Int64>(p.CurrPos(), Int64(sql.size()));
  while (i < end) {
    const char c = sql[size_t(i)];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '-' && i + 1 < end && sql[size_t(i + 1)] == '-') {
      while (i < end && sql[size_t(i)] != '\n') ++i;
    } else if (c == '/' && i + 1 < end && sql[size_t(i + 1)] == '*') {
      const size_t close = sql.find("*/", size_t(i + 2));
      if (close == String::npos || Int64(close) + 2 > end) break;
      i = Int64(close) + 2;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

String _GetFromOrWhere(const String& sql, TSQLParserClass parserClass, bool omitComment, char macroChar,
                       Integer wanted) {
  auto p = parserClass(sql);
  p->OmitBlank = true;
  p->OmitComment = omitComment;
  if (!ToMainSelect(*p)) return {};
  Integer depth = 0;
  Int64 start = -1;
  Int64 end = Int64(sql.size());
  bool afterMacro = false;
  bool wantStart = false;
  for (;;) {
    const Integer t = p->GetNextToken();
    if (wantStart && t != lcComment) {
      wantStart = false;
      start = t == lcEnd ? end + 1 : TokenStart(*p, sql) + 1;
    }
    if (t == lcEnd) break;
    if (t == lxLeftBracket) {
      ++depth;
    } else if (t == lxRightBracket) {
      --depth;
    } else if (depth == 0 && !afterMacro) {
      if (t == wanted) {
        // The clause starts at its first token: blanks and comments after
        // the keyword are not part of it.
        wantStart = true;
      } else if (p->IsClauseLexem(t)) {
        p->Back();
        end = p->CurrPos();
        break;
      }
    }
    afterMacro = IsMacroChar(*p, t, macroChar);
  }
  if (start < 0) return {};
  return Slice(sql, start, end);
}

String _GetFrom(const String& sql, TSQLParserClass parserClass, bool omitComment, char macroChar) {
  return _GetFromOrWhere(sql, parserClass, omitComment, macroChar, lxFROM);
}

String _GetWhere(const String& sql, TSQLParserClass parserClass, bool omitComment, char macroChar) {
  return _GetFromOrWhere(sql, parserClass, omitComment, macroChar, lxWHERE);
}

String _GetOrderBy(const String& sql, TSQLParserClass parserClass) {
  auto p = parserClass(sql);
  p->OmitBlank = true;
  p->OmitComment = true;
  if (!ToMainSelect(*p)) return {};
  Integer depth = 0;
  for (;;) {
    const Integer t = p->GetNextToken();
    if (t == lcEnd) return {};
    if (t == lxLeftBracket) {
      ++depth;
    } else if (t == lxRightBracket) {
      --depth;
    } else if (depth == 0 && t == lxORDER) {
      if (p->GetNextToken() == lxBY) break;
      p->Back();
    }
  }
  const Int64 start = p->CurrPos() + 2;
  Int64 end = Int64(sql.size());
  for (;;) {
    const Integer t = p->GetNextToken();
    if (t == lcEnd) break;
    if (t == lxLeftBracket) {
      ++depth;
    } else if (t == lxRightBracket) {
      --depth;
    } else if (depth == 0 && p->IsClauseLexem(t)) {
      p->Back();
      end = p->CurrPos();
      break;
    }
  }
  return Trim(Slice(sql, start, end));
}

void _FindWherePosition(const String& sql, String& condition, TSQLParserClass parserClass, bool omitComment,
                        char macroChar, Integer& startPos, Integer& endPos) {
  startPos = endPos = -1;
  auto p = parserClass(sql);
  p->OmitBlank = true;
  p->OmitComment = omitComment;
  if (!ToMainSelect(*p)) return;
  Integer depth = 0;
  bool found = false, afterMacro = false;
  Int64 whereStart = 0;
  Integer last = lxSELECT;   // the token before the stopping point
  Int64 lastStart = 0;       // where it started (from 0)
  bool wantWhereStart = false;
  for (;;) {
    const Integer t = p->GetNextToken();
    if (wantWhereStart && t != lcComment && t != lcEnd) {
      wantWhereStart = false;
      whereStart = TokenStart(*p, sql) + 1;
    }
    if (t == lcEnd) {
      // Before a trailing ";" rather than after it.
      endPos = Integer(last == lxSemicolon ? lastStart : p->PrevPos());
      if (wantWhereStart) whereStart = endPos + 1;
      break;
    }
    if (t == lxLeftBracket) {
      ++depth;
    } else if (t == lxRightBracket) {
      --depth;
    } else if (depth == 0 && !afterMacro) {
      if (t == lxWHERE) {
        // The bracket goes before the condition's first token, past any
        // blanks and comments after WHERE.
        found = true;
        wantWhereStart = true;
      } else if (p->IsClauseLexem(t)) {
        endPos = Integer(p->PrevPos());
        break;
      }
    }
    afterMacro = IsMacroChar(*p, t, macroChar);
    last = t;
    lastStart = p->PrevPos();
  }
  // A WHERE right before the next clause has an empty condition: its bracket
  // opens at the insertion point, not past it.
  if (found && whereStart > Int64(endPos) + 1) whereStart = Int64(endPos) + 1;
  if (found) {
    // After a comment the bracket must start a new line, or it would be part of it.
    condition = (last == lcComment ? "\r\n) AND " : ") AND ") + condition + " ";
    startPos = Integer(whereStart);
  } else {
    condition = "\r\nWHERE " + condition + " ";
    startPos = endPos;
  }
}

String _AddWhere(const String& sql, const String& condition, TSQLParserClass parserClass, bool omitComment,
                 char macroChar) {
  if (Trim(condition).empty()) return sql;
  String prepared = condition;
  Integer startPos, endPos;
  _FindWherePosition(sql, prepared, parserClass, omitComment, macroChar, startPos, endPos);
  if (startPos == -1) return sql;
  String result = sql;
  InsertAt(result, endPos, prepared);
  if (startPos != endPos) InsertAt(result, startPos - 1, "(");
  return result;
}

String _SetWhere(const String& sql, const String& condition, TSQLParserClass parserClass, bool omitComment) {
  auto p = parserClass(sql);
  p->OmitBlank = false;
  p->OmitComment = omitComment;
  if (!ToMainSelect(*p)) return sql;
  Integer depth = 0;
  Int64 blankEnd = -1;  // last character before the current blank run (from 1)
  Int64 delStart = -1, delEnd = -1;
  Int64 whereAt = -1;  // WHERE itself (from 1)
  bool whereFound = false;
  bool glued = false;  // the next clause follows the condition without a blank
  for (;;) {
    const Integer t = p->GetNextToken();
    if (t == lcBlank) {
      if (blankEnd < 0) blankEnd = p->PrevPos();
      continue;
    }
    bool stop = t == lcEnd;
    if (t == lxLeftBracket) {
      ++depth;
    } else if (t == lxRightBracket) {
      --depth;
    } else if (!stop && depth == 0) {
      if (t == lxWHERE && !whereFound) {
        whereFound = true;
        whereAt = p->PrevPos() + 1;
        if (!condition.empty()) {
          if (p->GetNextToken() != lcBlank) p->Back();
          delStart = p->CurrPos() + 1;
        } else {
          delStart = blankEnd >= 0 ? blankEnd + 1 : p->PrevPos() + 1;
        }
      } else if (t != lxWHERE && p->IsClauseLexem(t)) {
        stop = true;
      }
    }
    if (stop) {
      if (blankEnd >= 0) {
        delEnd = blankEnd;
      } else if (t == lcEnd) {
        delEnd = Int64(sql.size());
      } else {
        // A clause right after the condition (no blank between) is kept.
        delEnd = p->PrevPos();
        glued = true;
      }
      break;
    }
    blankEnd = -1;
  }
  // Without a blank before the next clause, what stays or is inserted must
  // not run into its keyword ("FROM tORDER BY").
  if (glued && condition.empty() && delStart >= 1) delStart = whereAt;
  const String tail = glued ? " " : "";
  String result = sql;
  if (delStart >= 1) DeleteRange(result, delStart, delEnd);
  if (!condition.empty()) {
    if (whereFound) {
      InsertAt(result, delStart - 1, condition + tail);
    } else {
      String text = " WHERE " + condition + tail;
      if (HasCR(result, delEnd)) text = "\r\n " + text;
      InsertAt(result, delEnd, text);
    }
  }
  return result;
}

String _SetOrderBy(const String& sql, const String& fields, TSQLParserClass parserClass) {
  String list = fields;
  for (char& c : list)
    if (c == ';') c = ',';
  auto p = parserClass(sql);
  p->OmitBlank = false;
  p->OmitComment = true;
  if (!ToMainSelect(*p)) return sql;
  Integer depth = 0;
  Int64 blankEnd = -1;
  Int64 delStart = -1, delEnd = -1;
  bool hadOrderBy = false;
  bool glued = false;  // the keyword after the list follows it without a blank
  Int64 orderAt = -1;  // ORDER itself (from 1)
  Integer last = lxSELECT;
  Int64 lastStart = 0;
  auto next = [&]() {
    for (;;) {
      const Integer t = p->GetNextToken();
      if (t != lcBlank) {
        if (t != lcEnd) {
          last = t;
          lastStart = p->PrevPos();
        }
        return t;
      }
      if (blankEnd < 0) blankEnd = p->PrevPos();
    }
  };
  for (;;) {
    blankEnd = -1;
    const Integer t = next();
    if (t == lcEnd) break;
    if (t == lxLeftBracket) {
      ++depth;
    } else if (t == lxRightBracket) {
      if (depth > 0) --depth;
    } else if (depth == 0 && t == lxORDER) {
      const Int64 orderToken = p->PrevPos() + 1;
      const Int64 orderStart = blankEnd >= 0 ? blankEnd + 1 : orderToken;
      if (next() != lxBY) {
        p->Back();
        continue;
      }
      hadOrderBy = true;
      orderAt = orderToken;
      delEnd = -1;
      glued = false;
      if (list.empty()) {
        delStart = orderStart;
      } else {
        if (p->GetNextToken() != lcBlank) p->Back();
        delStart = p->CurrPos() + 1;
      }
      // The list ends at the first keyword outside brackets and CASE ... END.
      Integer caseDepth = 0;
      for (;;) {
        blankEnd = -1;
        const Integer u = next();
        if (u == lcEnd) break;
        if (u == lxLeftBracket) {
          ++depth;
        } else if (u == lxRightBracket) {
          if (depth > 0) --depth;
        } else if (u == lxCASE) {
          ++caseDepth;
        } else if (u == lxEND && caseDepth > 0) {
          --caseDepth;
        } else if (u >= lxSQLFirst && u != lxDESC && depth == 0 && caseDepth == 0) {
          glued = blankEnd < 0;
          delEnd = glued ? p->PrevPos() : blankEnd;
          break;
        }
      }
    }
  }
  if (delEnd < 0) delEnd = last == lxSemicolon ? lastStart : Int64(sql.size());
  // As in _SetWhere: keep the keyword after the list apart from what precedes it.
  if (glued && list.empty() && delStart >= 1) delStart = orderAt;
  String result = sql;
  if (delStart >= 1) DeleteRange(result, delStart, delEnd);
  if (!list.empty()) {
    if (hadOrderBy) {
      InsertAt(result, delStart - 1, glued ? list + " " : list);
    } else {
      String text = " ORDER BY " + list;
      if (HasCR(result, delEnd)) text = "\r\n " + text;
      InsertAt(result, delEnd, text);
    }
  }
  return result;
}

}  // namespace varnoth
