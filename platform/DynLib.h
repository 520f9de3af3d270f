// Run-time loading of a shared library by file name, the platform's
// LoadLibrary / GetProcAddress / FreeLibrary: the client libraries (TLS,
// MySQL) are found by the dynamic loader when first used, so the program
// neither links them nor needs them unless that feature is used.
#pragma once

#include "platform/Types.h"

namespace varnoth {

class TDynLib {
 public:
  TDynLib() = default;
  // A library still loaded stays mapped: its exit handlers and thread-local
  // destructors may still run after its owner is gone. Owners that must
  // release it call Unload.
  ~TDynLib() = default;
  TDynLib(const TDynLib&) = delete;
  TDynLib& operator=(const TDynLib&) = delete;

  // Loads the file (a bare name is searched where the dynamic loader looks);
  // nothing when already loaded. `global`: its symbols resolve those of
  // libraries loaded later (a TLS library needs its crypto library's).
  // False on failure, with LastError/LastErrorText saying why.
  bool Load(const String& fileName, bool global = false);
  void Unload();
  bool Loaded() const { return FHandle != nullptr; }
  // The exported entry point, or none.
  void* Symbol(const char* name) const;
  template <class F>
  bool Resolve(F& fn, const char* name) const {
    fn = reinterpret_cast<F>(Symbol(name));
    return fn != nullptr;
  }

  // The system error code of the last Load (0 after a success).
  Cardinal LastError() const { return FLastError; }
  // The dynamic loader's text for the last failed Load.
  const String& LastErrorText() const { return FLastErrorText; }

 private:
  void* FHandle = nullptr;
  Cardinal FLastError = 0;
  String FLastErrorText;
};

}  // namespace varnoth
