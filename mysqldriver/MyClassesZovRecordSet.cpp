// TMySQLRecordSet: construction, options and the cached connection values.
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyDataTypeMapZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "provider/CRProps.h"

namespace varnoth {

// Record sets of this class make TMySQLFieldDesc descriptors.
TFieldDescClass TMySQLRecordSetDataClass::GetFieldDescType() const { return &NewFieldDesc<TMySQLFieldDesc>; }

// One static instance serves as the class object for every caller.
TRecordSetClass TMySQLRecordSetDataClass::Instance() {
  static const TMySQLRecordSetDataClass instance;
  return &instance;
}

// Starting options; SetProp can change each one later.
TMySQLRecordSet::TMySQLRecordSet() {
  FNullForZeroDate = true;
  FFetchRows = 25;
  FEnableBoolean = true;
  FBinaryAsString = true;
  FCreateConnection = true;
  FUseHandler = false;
}
TMySQLRecordSet::~TMySQLRecordSet() = default;

// Describing fields may execute the command. When the command was at most prepared before, it is
// reset to inactive with an unknown command type afterwards, whether describing succeeds or
// throws.
void TMySQLRecordSet::ExplicitInitFields() {
  const bool described = FCommand->GetCursorState() <= csPrepared;
  auto reset = [&] {
    if (!described) return;
    FCommand->SetCursorState(csInactive);
    FCommand->FCommandType = ctUnknown;
  };
  try {
    TCRRecordSet::ExplicitInitFields();
  } catch (...) {
    reset();
    throw;
  }
  reset();
}

// The command created here asks for a result set.
void TMySQLRecordSet::CreateCommand() {
  auto* command = NewObject<TMySQLCommand>();
  command->FRequestResultset = true;
  SetCommand(command);
}
void TMySQLRecordSet::SetCommand(TCRCommand* Value) {
  TCRRecordSet::SetCommand(Value);
  // The typed pointer is kept alongside the base class's pointer, so both always point at the same
  // command.
  FCommand = static_cast<TMySQLCommand*>(Value);
}
// All key fields may be used when no table is being updated or when refreshing fully.
bool TMySQLRecordSet::CanUseAllKeyFields() { return FUpdatingTableInfoIdx < 0 || FFullRefresh; }
bool TMySQLRecordSet::IdentityFieldIsData() { return true; }
// Options stored on the command need FCommand to exist. Any property not handled here goes to the
// base class.
bool TMySQLRecordSet::SetProp(Integer Prop, const Variant& Value) {
  switch (Prop) {
    case prFieldsAsString: FFieldsAsString = VarToBool(Value); return true;
    case prCommandTimeout:
      Assert(FCommand != nullptr);
      FCommand->FCommandTimeout = VarToInteger(Value);
      return true;
    case prNullForZeroDate: FNullForZeroDate = VarToBool(Value); return true;
    case prNumberFieldsAsString: FNumberFieldsAsString = VarToBool(Value); return true;
    case prEnableBoolean: FEnableBoolean = VarToBool(Value); return true;
    case prCreateConnection: FCreateConnection = VarToBool(Value); return true;
    case prOpenNext: FCommand->FOpenNext = VarToBool(Value); return true;
    case prUseHandler: FUseHandler = VarToBool(Value); return true;
    case prBinaryAsString: FBinaryAsString = VarToBool(Value); return true;
    default: return TCRRecordSet::SetProp(Prop, Value);
  }
}

bool TMySQLRecordSet::GetProp(Integer Prop, Variant& Value) {
  switch (Prop) {
    case prCommandTimeout: Value = Variant(FCommand->FCommandTimeout); return true;
    case prEnableBoolean: Value = Variant(FEnableBoolean); return true;
    case prCreateConnection: Value = Variant(FCreateConnection); return true;
    case prOpenNext: Value = Variant(FCommand->FOpenNext); return true;
    // Computed on every read: true only while another result is known to be waiting.
    case prIsCanOpenNext: Value = Variant(FOpenNextState == osMoreResults); return true;
    default: return TCRRecordSet::GetProp(Prop, Value);
  }
}

TOnDemandConverter* TMySQLRecordSet::GetMapOnDemandConverter(const String& FieldName, Word DataType, Word DBType,
                                                             Integer DBLength, Integer DBScale, TCRMapRule*& MapRule) {
  // A medium unsigned column read as Int32 is widened to UInt32 before the base class picks a
  // converter.
  if (DBType == myMediumUnsigned && DataType == dtInt32) DataType = dtUInt32;
  return TCRRecordSet::GetMapOnDemandConverter(FieldName, DataType, DBType, DBLength, DBScale, MapRule);
}

void TMySQLRecordSet::Check(void* Status) {
  Assert(FCommand && FCommand->Connection());
  FCommand->Connection()->Check(Status, FCommand->Component());
}
void TMySQLRecordSet::Check(Integer Status) {
  Assert(FCommand && FCommand->Connection());
  FCommand->Connection()->Check(Status, FCommand->Component());
}
void TMySQLRecordSet::Check() {
  Assert(FCommand && FCommand->Connection());
  FCommand->Connection()->Check(FCommand->Component());
}

// Drops the alias flag the full overload reports.
Integer TMySQLRecordSet::GetSQLObjectIndex(const String& Name) {
  bool isAlias = false;
  return GetSQLObjectIndex(Name, isAlias);
}

// Each of these getters refreshes its cached value from the connection when one is reachable.
// Otherwise it returns the last value seen.
bool TMySQLRecordSet::GetIsClient41() {
  if (FCommand && FCommand->Connection()) FIsClient41 = FCommand->Connection()->GetIsClient41();
  return FIsClient41;
}
bool TMySQLRecordSet::GetUseUnicode() {
  if (FCommand && FCommand->Connection()) FUseUnicode = FCommand->Connection()->UseUnicode();
  return FUseUnicode;
}
bool TMySQLRecordSet::GetOptimizedBigInt() {
  if (FCommand && FCommand->Connection()) FOptimizedBigInt = FCommand->Connection()->OptimizedBigInt();
  return FOptimizedBigInt;
}
bool TMySQLRecordSet::GetNullForZeroVantorDate() {
  if (FCommand && FCommand->Connection()) FNullForZeroVantorDate = FCommand->Connection()->NullForZeroVantorDate();
  return FNullForZeroVantorDate;
}
Integer TMySQLRecordSet::GetServerPrimaryVer() {
  if (FCommand && FCommand->Connection()) FServerPrimaryVer = FCommand->Connection()->ServerPrimaryVer();
  return FServerPrimaryVer;
}
Integer TMySQLRecordSet::GetServerMinorVer() {
  if (FCommand && FCommand->Connection()) FServerMinorVer = FCommand->Connection()->ServerMinorVer();
  return FServerMinorVer;
}

}  // namespace varnoth
