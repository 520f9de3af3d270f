// SQL literals of parameter values for text execution, and the escaping of
// quoted strings by the session's character set and SQL mode.
#include "mysql/MyClassesZov.h"

namespace varnoth {

String ChangeDecimalSeparator(const Variant&) { AbstractError(); }
void TMySQLConnection::AppendValueToSQL(AnsiStringBuilder&, Word, const Variant&, bool, bool, bool) { AbstractError(); }
void TMySQLConnection::AppendValueToSQL(WideStringBuilder&, Word, const Variant&, bool, bool, bool) { AbstractError(); }
AnsiString TMySQLConnection::EscapeAndQuoteVar(const Variant&, bool, bool) { AbstractError(); }
AnsiString TMySQLConnection::EscapeAndQuoteStr(const char*, Integer) { AbstractError(); }
AnsiString TMySQLConnection::EscapeAndQuoteStr(AnsiStringView Value) {
  return EscapeAndQuoteStr(Value.data(), Integer(Value.size()));
}
WideString TMySQLConnection::EscapeAndQuoteWideStr(const WideChar*, Integer) { AbstractError(); }
WideString TMySQLConnection::EscapeAndQuoteWideStr(std::u16string_view Value) {
  return EscapeAndQuoteWideStr(Value.data(), Integer(Value.size()));
}
bool TMySQLConnection::NeedBackslashes() { return FNeedBackslashes; }
String TMySQLConnection::SessionCharset() { return FUseUnicode ? String("utf8") : FCharset; }

}  // namespace varnoth
