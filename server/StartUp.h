// The composition root: starts the libraries of the system in dependency
// order and shuts them down in reverse. The program's main, the test main and
// the bench and fuzz targets that need a started system call it; no library
// starts itself (a static library drops objects nothing references, so
// registration by static initializers would be silently lost).
#pragma once

namespace varnoth {

// Starts every library; a second call does nothing.
void StartUp();
// Shuts down in reverse order what StartUp started; call it before static
// destruction. A second call does nothing, and StartUp may follow again.
void ShutDown();

// StartUp for the lifetime of the object; for a main's outermost scope.
class TStartUpScope {
 public:
  TStartUpScope() { StartUp(); }
  ~TStartUpScope() { ShutDown(); }
  TStartUpScope(const TStartUpScope&) = delete;
  TStartUpScope& operator=(const TStartUpScope&) = delete;
};

}  // namespace varnoth
