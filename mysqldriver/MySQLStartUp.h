// Start-up and shutdown of the MySQL provider, called by the program's
// composition root (server/StartUp.h) and nowhere else: the keyword table,
// the type map with its converter manager, and the unit objects of the
// provider classes, built once and read-only until shutdown.
#pragma once

namespace varnoth {

void StartUpMySQL();
void ShutDownMySQL();

}  // namespace varnoth
