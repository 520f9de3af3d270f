// The coordinator's support library: never present here, so starting a
// coordinator transaction fails unless a caller installed one.
#include "provider/MTSCall.h"

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

HRESULT NotLinked(const char*, const char*, const TGUID&, Cardinal, void*, void**) {
  throw Exception("Function is not linked");
}

// Clears the marks at program end.
struct TMSDTCUnit {
  ~TMSDTCUnit() { FreeMSDTC(); }
} MSDTCUnit;

}  // namespace

TDtcGetTransactionManagerEx DtcGetTransactionManagerEx = &NotLinked;
bool MSDTCInited = false;
TCriticalSection hMSDTCInit;
void* hxOLEhlpLib = nullptr;

void InitMSDTC() {
  bool installed;
  {
    TCriticalSectionLock lock(hMSDTCInit);
    installed = MSDTCInited;
  }
  // The coordinator's library does not exist on this platform, and no
  // library is looked up by name: a file of that name on the search path
  // must not become code run in the server.
  if (!installed) throw Exception("Can not find xolehlp.dll");
}

// Whoever marked the coordinator loaded owns what the handle names; only the
// marks are cleared here.
void FreeMSDTC() {
  if (!MSDTCInited) return;
  hxOLEhlpLib = nullptr;
  MSDTCInited = false;
}

void CheckMTSResult(HRESULT Result) {
  if (Result < 0) throw EOSError("Distributed transaction call failed: $" + IntToHex(Cardinal(Result), 8));
}

}  // namespace varnoth
