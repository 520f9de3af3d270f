// Text helpers of the dataset's provider support, free of any dataset so the
// fuzz target reaches them: the "?" marker rewrite of provider statements,
// the ORDER BY reading of PSGetDefaultOrder and the simple-literal test of
// default expressions.
#pragma once

#include <functional>

#include "core/CRParser.h"
#include "platform/Types.h"

namespace varnoth {

// Every "?" symbol outside literals and comments becomes ":1", ":2", ... in
// order; all other text is copied unchanged. Count receives the markers.
String ReplaceQuestionMarkers(const String& SQL, TSQLParserClass ParserClass, int* Count = nullptr);

// Reads an ORDER BY list into index field lists (";" between names). A name
// counts when HasField knows it; a column number n when FieldDefName(n - 1)
// answers a name; DESC marks the name just taken, and a skipped token leaves
// nothing for a later DESC to mark.
void ReadDefaultOrder(const String& OrderBy, const std::function<bool(const String&)>& HasField,
                      const std::function<String(int)>& FieldDefName, String& Fields, String& DescFields);

// A default expression that is one literal (number, quoted string, true or
// false) inside balanced brackets: its text, with the locale's decimal
// separator for numbers. Parser is reused across calls.
bool ExtractSimpleDefault(TParser& Parser, const String& Expression, bool NumericField, String& StrValue);

}  // namespace varnoth
