// The connection's direct statements: a statement or a stored procedure run
// on the connection's internal command, with values given by position or
// as name/value pairs, answering the value of the result parameter.
#include "components/DBAccessConnection.h"
#include "components/DBAccessSQL.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

[[noreturn]] void ParamsError() {
  throw Exception("Invalid Params array. Valid format: <Name1>,<Value1>[,<Name2>,<Value2>[...]]");
}

// Name/value pairs, or a lone Null for none, or nothing at all.
void CheckPairs(const std::vector<Variant>& Params) {
  const size_t n = Params.size();
  if (n % 2 != 0 && !(n == 1 && VarIsNull(Params[0]))) ParamsError();
  for (size_t i = 0; i + 1 < n; i += 2)
    if (!VarIsStr(Params[i])) ParamsError();
}

bool IsSmallIntegerVariant(const Variant& V) {
  switch (VarType(V)) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord: return true;
    default: return false;
  }
}

// The value of a statement's parameter: small integer kinds make it an
// integer parameter, anything else keeps the variant's own type.
void SetStatementParam(TCustomDASQL& Command, TDAParam& Param, const Variant& Value) {
  Param.SetParamType(Command.IsInOutParamSupported() ? ptInputOutput : ptUnknown);
  if (IsSmallIntegerVariant(Value))
    Param.SetAsInteger(Value.AsInteger());
  else
    Param.SetValue(Value);
}

// A result parameter of no type yet is read back as text.
TDAParam* PrepareResultParam(TCustomDASQL& Command) {
  TDAParam* result = Command.FindResultParam();
  if (result && result->DataType() == ftUnknown) result->SetDataType(ftString);
  return result;
}

// The parameter list is made anew from the text even when it equals the
// last one, so that no value of an earlier call stays.
void SetCommandText(TCustomDASQL& Command, const String& Text) { Command.SetDirectSQLText(Text); }

}  // namespace

Variant TCustomDAConnection::ExecSQL(const String& Text) { return ExecSQL(Text, {}); }

Variant TCustomDAConnection::ExecSQL(const String& Text, const std::vector<Variant>& Params) {
  CheckCommand();
  TCustomDASQL& command = *FCommand;
  SetCommandText(command, Text);
  const Integer count = command.ParamCount();
  for (Integer i = 0; i < count && size_t(i) < Params.size(); ++i)
    SetStatementParam(command, *command.Params().Items(i), Params[size_t(i)]);
  TDAParam* result = PrepareResultParam(command);
  command.Execute();
  return result ? result->Value() : Null();
}

Variant TCustomDAConnection::ExecSQLEx(const String& Text, const std::vector<Variant>& Params) {
  CheckCommand();
  TCustomDASQL& command = *FCommand;
  SetCommandText(command, Text);
  CheckPairs(Params);
  for (size_t i = 0; i + 1 < Params.size(); i += 2)
    SetStatementParam(command, *command.ParamByName(Params[i].AsString()), Params[i + 1]);
  TDAParam* result = PrepareResultParam(command);
  command.Execute();
  return result ? result->Value() : Unassigned();
}

Variant TCustomDAConnection::ExecProc(const String& Name, const std::vector<Variant>& Params) {
  CheckCommand();
  TCustomDASQL& command = *FCommand;
  command.SQL().Clear();
  command.InternalCreateProcCall(Name, true, false);
  TDAParam* result = command.FindResultParam();
  const Integer count = command.ParamCount();
  Integer i = 0;
  size_t p = 0;
  for (; i < count && p < Params.size(); ++i) {
    TDAParam* param = command.Params().Items(i);
    if (param == result) continue;
    param->SetValue(Params[p++]);
  }
  // The server takes its defaults for the inputs no value reached.
  for (; i < count; ++i) {
    TDAParam* param = command.Params().Items(i);
    if (param->ParamType() == ptInput) param->SetBound(false);
  }
  command.Execute();
  return result ? result->Value() : Unassigned();
}

Variant TCustomDAConnection::ExecProcEx(const String& Name, const std::vector<Variant>& Params) {
  CheckCommand();
  TCustomDASQL& command = *FCommand;
  command.SQL().Clear();
  command.InternalCreateProcCall(Name, true, false);
  CheckPairs(Params);
  for (Integer i = 0; i < command.ParamCount(); ++i) {
    TDAParam* param = command.Params().Items(i);
    if (param->ParamType() == ptInput) param->SetBound(false);
  }
  for (size_t i = 0; i + 1 < Params.size(); i += 2)
    command.ParamByName(Params[i].AsString())->SetValue(Params[i + 1]);
  command.Execute();
  TDAParam* result = command.FindResultParam();
  return result ? result->Value() : Unassigned();
}

}  // namespace varnoth
