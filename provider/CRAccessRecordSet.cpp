// The provider record set's slots that the connection, metadata and loader
// call: command wiring and the record set's property codes.
#include "platform/SysUtils.h"
#include "provider/CRAccess.h"

namespace varnoth {

TCRRecordSet::TCRRecordSet() = default;

void TCRRecordSet::AfterConstruction() {
  CreateCommand();
  FDataTypeMap = FCommand ? FCommand->GetMapRulesClass()() : new TCRMapRules();
}

TCRRecordSet::~TCRRecordSet() {
  FreeAndNil(FCommand);
  delete FDataTypeMap;
}

void TCRRecordSet::SetConnection(TCRConnection* Value) { FCommand->SetConnection(Value); }

void TCRRecordSet::SetTransaction(TCRTransaction* Value) { FCommand->SetTransaction(Value); }

void TCRRecordSet::SetSQL(const String& Value) { FCommand->SetSQL(Value); }

bool TCRRecordSet::SetProp(Integer Prop, const Variant& Value) {
  switch (Prop) {
    case prUniDirectional:
      FUniDirectional = VarToBool(Value);
      if (FUniDirectional) FFetchAll = false;
      break;
    case prFetchRows: FFetchRows = VarToInteger(Value); break;
    case prFetchAll:
      if (!FLockFetchAll) FFetchAll = VarToBool(Value) && !FUniDirectional;
      break;
    case prLongStrings: FLongStrings = VarToBool(Value); break;
    case prFlatBuffers: FFlatBuffers = VarToBool(Value); break;
    case prIndexFieldNames: SetIndexFieldNames(VarToStr(Value)); break;
    case prCompressBlobMode: FCommand->FCompressBlob = TCompressBlobMode(VarToInteger(Value)); break;
    case prReadOnly: FReadOnly = VarToBool(Value); break;
    case prLockFetchAll: FLockFetchAll = VarToBool(Value); break;
    case prExtendedFieldsInfo: FExtendedFieldsInfo = VarToBool(Value); break;
    case prDefaultValues: FDefaultValues = VarToBool(Value); break;
    case prFieldsOrigin: FFieldsOrigin = VarToBool(Value); break;
    case prRoAfterUpdate: break;
    case prEncryptedFields: FEncryptedFields = VarToStr(Value); break;
    case prFullRefresh: FFullRefresh = VarToBool(Value); break;
    case prSetFieldsReadOnly: FSetFieldsReadOnly = VarToBool(Value); break;
    case prKeyFields: FKeyFields = VarToStr(Value); break;
    case prPrefetchedFields: FPrefetchedFields = VarToStr(Value); break;
    case prLiveBlockOnSmartFetch: FLiveBlockOnSmartFetch = VarToBool(Value); break;
    case prInsertAllSetFields: FInsertAllSetFields = VarToBool(Value); break;
    default: Assert(false, IntToStr(Prop)); return false;
  }
  return true;
}

bool TCRRecordSet::GetProp(Integer Prop, Variant& Value) {
  switch (Prop) {
    case prFetchAll: Value = FFetchAll; break;
    case prReadOnly: Value = FReadOnly; break;
    case prExtendedFieldsInfo: Value = FExtendedFieldsInfo; break;
    case prDefaultValues: Value = FDefaultValues; break;
    case prFieldsOrigin: Value = FFieldsOrigin; break;
    case prFullRefresh: Value = FFullRefresh; break;
    case prSetFieldsReadOnly: Value = FSetFieldsReadOnly; break;
    case prKeyFields: Value = FKeyFields; break;
    case prInsertAllSetFields: Value = FInsertAllSetFields; break;
    default: Assert(false, IntToStr(Prop)); return false;
  }
  return true;
}

}  // namespace varnoth
