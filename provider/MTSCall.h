// What the program uses of the distributed transaction coordinator: its
// transaction dispenser and transaction interfaces, their records, and the
// support library's one entry point.
//
// The coordinator is not part of this platform: no library is loaded, and
// starting a coordinator transaction fails with "Can not find xolehlp.dll".
// Tests (and any future coordinator) mark the library as loaded and set the
// entry point themselves.
#pragma once

#include "platform/Interfaces.h"
#include "platform/SequentialStream.h"
#include "platform/System.h"
#include "platform/Threads.h"
#include "platform/Types.h"

namespace varnoth {

constexpr Integer ISOLATIONLEVEL_READUNCOMMITTED = 256;
constexpr Integer ISOLATIONLEVEL_READCOMMITTED = 4096;
constexpr Integer ISOLATIONLEVEL_REPEATABLEREAD = 65536;
constexpr Integer ISOLATIONLEVEL_SERIALIZABLE = 1048576;

// {3A6AD9E1-23B9-11CF-AD60-00AA00A74CCD}
constexpr TGUID IID_ITransactionDispenser = {0x3A6AD9E1, 0x23B9, 0x11CF, {0xAD, 0x60, 0x00, 0xAA, 0x00, 0xA7, 0x4C, 0xCD}};

struct CRBOID {
  Byte rgb[16] = {};
};

struct CRXACTOPT {
  Cardinal ulTimeout = 0;
  char szDescription[40] = {};
};

struct CRXACTTRANSINFO {
  CRBOID uow;
  Integer isoLevel = 0;
  Cardinal isoFlags = 0;
  Cardinal grfTCSupported = 0;
  Cardinal grfRMSupported = 0;
  Cardinal grfTCSupportedRetaining = 0;
  Cardinal grfRMSupportedRetaining = 0;
};

class ICRTransaction : public IInterface {
 public:
  virtual HRESULT Commit(bool Retaining, Cardinal GrfTC, Cardinal GrfRM) = 0;
  virtual HRESULT Abort(CRBOID* Reason, bool Retaining, bool Async) = 0;
  virtual HRESULT GetTransactionInfo(CRXACTTRANSINFO* Info) = 0;
};

class ICRTransactionSC : public ICRTransaction {};

class ICRTransactionOptions : public IInterface {
 public:
  virtual HRESULT SetOptions(const CRXACTOPT* Options) = 0;
  virtual HRESULT GetOptions(CRXACTOPT* Options) = 0;
};

class ICRTransactionOptionsSC : public ICRTransactionOptions {};

class ICRTransactionDispenserSC : public IInterface {
 public:
  virtual HRESULT GetOptionsObject(ICRTransactionOptions** Options) = 0;
  // The transaction comes back with one reference for the caller.
  virtual HRESULT BeginTransaction(IInterface* Outer, Integer IsoLevel, Cardinal IsoFlags,
                                   ICRTransactionOptions* Options, ICRTransactionSC** Transaction) = 0;
};

using TDtcGetTransactionManagerEx = HRESULT (*)(const char* Host, const char* TmName, const TGUID& Riid,
                                                Cardinal Options, void* ConfigParams, void** Object);

// Initially a routine raising "Function is not linked".
extern TDtcGetTransactionManagerEx DtcGetTransactionManagerEx;
extern bool MSDTCInited;
extern TCriticalSection hMSDTCInit;
extern void* hxOLEhlpLib;

// Raises "Can not find xolehlp.dll" unless a coordinator was installed
// (MSDTCInited set and the entry point assigned).
void InitMSDTC();
void FreeMSDTC();
// Raises EOSError for a failing result code.
void CheckMTSResult(HRESULT Result);

}  // namespace varnoth
