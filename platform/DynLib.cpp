#include "platform/DynLib.h"

#include <dlfcn.h>

#include <cerrno>

namespace varnoth {

bool TDynLib::Load(const String& fileName, bool global) {
  if (FHandle) return true;
  errno = 0;
  ::dlerror();
  FHandle = ::dlopen(fileName.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
  if (FHandle) {
    FLastError = 0;
    FLastErrorText.clear();
    return true;
  }
  // dlopen sets no error code of its own; a missing file leaves ENOENT.
  FLastError = Cardinal(errno != 0 ? errno : ENOENT);
  const char* text = ::dlerror();
  FLastErrorText = text ? text : "";
  return false;
}

void TDynLib::Unload() {
  if (!FHandle) return;
  ::dlclose(FHandle);
  FHandle = nullptr;
}

void* TDynLib::Symbol(const char* name) const { return FHandle ? ::dlsym(FHandle, name) : nullptr; }

}  // namespace varnoth
