// Text routines of the MySQL command and its stored-procedure calls. Each
// reads the SQL with the MySQL lexer, so strings, back-quoted names,
// comments and brackets are taken as the server takes them; none of them
// reads outside the text or raises on odd text but where it says so.
#pragma once

#include <vector>

#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyParserZov.h"
#include "platform/SysUtils.h"

namespace varnoth {

// A token of a text: its code and its bytes [Start, End) (0-based).
struct TMyToken {
  Integer Code;
  Integer Start;
  Integer End;
};
// Every token of the text, blanks and comments included, so the tokens
// cover the text without gaps.
std::vector<TMyToken> MyTokens(const String& SQL);

inline bool IsSignificant(Integer Code) { return Code != lcBlank && Code != lcComment; }
inline bool IsWordCode(Integer Code) { return Code == lcIdent || Code > lxMaxSymbolValue; }
inline String TokenText(const String& SQL, const TMyToken& T) {
  return SQL.substr(size_t(T.Start), size_t(T.End - T.Start));
}
inline bool IsWord(const String& SQL, const TMyToken& T, const char* Word) {
  return IsWordCode(T.Code) && SameText(TokenText(SQL, T), Word);
}
// Index of the next significant token at or after I; Tokens.size() when none.
inline size_t NextSignificant(const std::vector<TMyToken>& Tokens, size_t I) {
  while (I < Tokens.size() && !IsSignificant(Tokens[I].Code)) ++I;
  return I;
}

// The first statement's SELECT limited to no rows: the number of its own
// LIMIT becomes 0 (the count of "LIMIT n, m"), else " LIMIT 0 " goes before
// its PROCEDURE, FOR or LOCK clause, else " LIMIT 0" after its last token
// (a trailing comment stays behind it). Whatever follows the first
// statement's ";" is dropped. A text that does not begin with SELECT is
// returned as it is.
String SetLimit0Text(const String& SQL);

// The same rewrite as one edit of the text, so positions in it can follow:
// Removed bytes at At give way to Inserted, and the text ends at CutAt
// (positions of the original text).
struct TMyLimit0Edit {
  Integer At = 0;
  Integer Removed = 0;
  String Inserted;
  Integer CutAt = 0;
};
TMyLimit0Edit GetLimit0Edit(const String& SQL);
String ApplyLimit0Edit(const String& SQL, const TMyLimit0Edit& Edit);

// What describing a text without executing it may send: the first
// statement's SELECT with LIMIT 0, or the first statement itself when it is
// SHOW, DESCRIBE, DESC, EXPLAIN or CALL. Empty for anything else (an
// UPDATE, a SELECT ... INTO, EXPLAIN ANALYZE): then nothing is sent.
String DescribeSQLText(const String& SQL);

// The text cut at every "?" outside strings, names and comments: n places give n + 1 pieces.
void CutAtPlaceholders(const String& SQL, std::vector<String>& Pieces);

// The bracket group of an INSERT's values: the innermost "(" ... ")" that
// holds every place (0-based [Start, End) ranges of the places). False when
// no group holds them all (INSERT ... SET, a place outside the values).
bool FindValuesGroup(const String& SQL, const std::vector<std::pair<Integer, Integer>>& Places, Integer& GroupStart,
                     Integer& GroupEnd);

// ---- stored routines (bodies in MyClassesZovProc.cpp) --------------------------------

// Appends a record per parameter of ParamList (or the one result type) and,
// when Descs is given, a description made by NewDesc. Raises on a token
// where a name or a type belongs and on an unknown type.
void DescribeParamList(const String& ParamList, bool IsResult, TParamInfos& ParamsInfo, TParamDescs* Descs,
                       const TSQLInfo& SQLInfo, bool UseUnicode, TParamDescClass NewDesc);

// The call of a routine: SQL with "?" for the input values and the user's
// text with ":name" in their places; SET before, SELECT after for the
// values that come back in session variables. FractionalSeconds reads TIME
// and DATETIME values back with microseconds (servers that know TIME(6)).
void BuildProcCall(const String& Name, bool IsFunc, const TParamInfos& ParamsInfo, const TSQLInfo& SQLInfo,
                   bool QuoteNames, String& SQL, String& UserSQL, bool FractionalSeconds = true);

// Whether the server of this greeting casts to TIME(6) and DATETIME(6).
bool CastsFractionalSeconds(const String& ServerVersionFull);

}  // namespace varnoth
