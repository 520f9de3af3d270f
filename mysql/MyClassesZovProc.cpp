// Stored procedures: the routine's parameter list read from the server and
// the CALL or SELECT text with session variables for output values.
#include "mysql/MyClassesZov.h"

namespace varnoth {

void TMySQLCommand::GetSPParams(const String&, bool&, String&, String&) { AbstractError(); }
void TMySQLCommand::DescribeParams(const String&, bool, TParamInfos&, TParamDescs*) { AbstractError(); }
void TMySQLCommand::CreateProcCallByParams(const String&, bool, const TParamInfos&, String&, String&) { AbstractError(); }

}  // namespace varnoth
