// Start-up and shutdown of the component layer, called by the program's
// composition root (server/StartUp.h) and nowhere else. Both are idempotent.
#pragma once

namespace varnoth {

// Makes the table of field types that mapping rules name (FieldTypeInfos).
void StartUpComponents();
// Frees it again; nothing of the components may run afterwards.
void ShutDownComponents();

}  // namespace varnoth
