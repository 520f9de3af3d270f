// Loading of the coordinator's support library, guarded by one lock.
#include "provider/MTSCall.h"

#include <dlfcn.h>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

HRESULT NotLinked(const char*, const char*, const TGUID&, Cardinal, void*, void**) {
  throw Exception("Function is not linked");
}

// Unloads the library at program end.
struct TMSDTCUnit {
  ~TMSDTCUnit() { FreeMSDTC(); }
} MSDTCUnit;

}  // namespace

TDtcGetTransactionManagerEx DtcGetTransactionManagerEx = &NotLinked;
bool MSDTCInited = false;
TCriticalSection hMSDTCInit;
void* hxOLEhlpLib = nullptr;

void InitMSDTC() {
  hMSDTCInit.Enter();
  try {
    if (!MSDTCInited) {
      hxOLEhlpLib = dlopen("xolehlp.dll", RTLD_NOW);
      if (!hxOLEhlpLib) throw Exception("Can not find xolehlp.dll");
      // A library without the entry point keeps the not-linked routine.
      if (void* entry = dlsym(hxOLEhlpLib, "DtcGetTransactionManagerEx"))
        DtcGetTransactionManagerEx = reinterpret_cast<TDtcGetTransactionManagerEx>(entry);
      MSDTCInited = true;
    }
  } catch (...) {
    hMSDTCInit.Leave();
    throw;
  }
  hMSDTCInit.Leave();
}

void FreeMSDTC() {
  if (!MSDTCInited) return;
  if (hxOLEhlpLib) dlclose(hxOLEhlpLib);
  hxOLEhlpLib = nullptr;
  MSDTCInited = false;
}

void CheckMTSResult(HRESULT Result) {
  if (Result < 0) throw EOSError("Distributed transaction call failed: $" + IntToHex(Cardinal(Result), 8));
}

}  // namespace varnoth
