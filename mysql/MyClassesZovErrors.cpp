// EMyError and the unit routines shared by the connection, the record set
// and the statement writers: type mapping, UTF-8 decoding, names.
#include "mysql/MyClassesZov.h"

namespace varnoth {

bool __UseNewBooleanParamType = false;
Integer SizeForFieldsWithZeroLength = 65530;
bool __Strings65535ToMemo = true;
String CurrentProjectOutputDir;

EMyError::EMyError(Integer ErrorCode, String Msg) : EDAError(ErrorCode, std::move(Msg)) {}
bool EMyError::IsFatalError() const { return false; }
bool EMyError::IsKeyViolation() const { return false; }

void ConvertMySQLTypeToInternalFormat(Byte, Integer, Integer, Integer, bool, bool, bool, bool, bool, bool, bool, bool,
                                      bool, Word&, bool&) {
  AbstractError();
}
Cardinal Utf8ToWs(WideChar*, Cardinal, const char*, Cardinal, bool) { AbstractError(); }
void CheckDirParam(TStrings&, const String&) {}
bool IsLargeDataTypeUsed(const TParamDesc*) { return false; }
String GenerateTableName(const String&, const String& TableName, const String&) { return TableName; }

TMySQLInfo* MySQLInfo() { return nullptr; }
void StartUpMyClasses() {}
void ShutDownMyClasses() {}

}  // namespace varnoth
