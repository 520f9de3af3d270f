// TMySQLTransaction: explicit transactions and savepoints as SQL on the one
// connection of the transaction.
#include "mysql/MyClassesZov.h"

namespace varnoth {

void TMySQLTransaction::StartTransaction() { AbstractError(); }
void TMySQLTransaction::Commit() { AbstractError(); }
void TMySQLTransaction::Rollback() { AbstractError(); }
void TMySQLTransaction::Savepoint(const String&) { AbstractError(); }
void TMySQLTransaction::ReleaseSavepoint(const String&) { AbstractError(); }
void TMySQLTransaction::RollbackToSavepoint(const String&) { AbstractError(); }
TMySQLConnection* TMySQLTransaction::GetConnection() { AbstractError(); }

}  // namespace varnoth
