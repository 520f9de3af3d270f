// The record set's bound-buffer fetch for the client-library facade.
#include "mysql/MyClassesZov.h"

namespace varnoth {

Word TMySQLRecordSet::GetCorrectedDataType(TFieldDesc*) { AbstractError(); }
bool TMySQLRecordSet::IsNeedFetchBlock(Word) { AbstractError(); }
void TMySQLRecordSet::FillBindingForField(TFieldDesc*, MYSQL_BIND&) { AbstractError(); }
void TMySQLRecordSet::IncFetchBlockOffset(Integer&, TFieldDesc*) { AbstractError(); }
void TMySQLRecordSet::GetDataFromRowPrepClient(void*) { AbstractError(); }
void TMySQLRecordSet::SetZeroDate(TFieldDesc*, void*) { AbstractError(); }

}  // namespace varnoth
