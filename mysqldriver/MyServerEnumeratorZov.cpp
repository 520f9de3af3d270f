/*
 * Forwards server listing to the process's network manager, and clears the list when none exists.
 */
#include "mysqldriver/MyServerEnumeratorZov.h"

namespace varnoth {

void TMyServerEnumerator::GetServerList(TStrings& List) {
  TCRNetManager* manager = CRNetManager();
  if (!manager) {
    List.Clear();
    return;
  }
  manager->GetServerList(List, "mysql", 1, 120);
}

}  // namespace varnoth
