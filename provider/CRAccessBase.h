// What every family of the provider objects shares: their forward
// declarations, the enumerations several of them use, the class references
// and the way they are made and freed.
//
// C++ constructors and destructors do not reach overrides, so the classes
// whose creation or destruction calls virtual operations are made by
// NewObject<T>() (which runs AfterConstruction) and freed by FreeAndNil
// (which runs BeforeDestruction).
#pragma once

#include <memory>
#include <utility>

#include "platform/Component.h"
#include "platform/Types.h"

namespace varnoth {

class TCRConnection;
class TCRCommand;
class TCRRecordSet;
class TCRTransaction;
class TMTSTransaction;
class TCRLoader;
class TCRMetaData;
class TSQLInfo;
class TCRTableInfo;
class TCRTablesInfo;
class TParamDesc;
class TCRCursor;
// The transport's I/O handler: opaque here, defined by the network layer.
class TCRIOHandler;
// The data-type map of the type-mapping layer.
class TCRMapRules;

// Makes an object and runs its post-construction step when it has one.
template <class T, class... Args>
T* NewObject(Args&&... args) {
  T* object = new T(std::forward<Args>(args)...);
  if constexpr (requires { object->AfterConstruction(); }) {
    try {
      object->AfterConstruction();
    } catch (...) {
      delete object;
      throw;
    }
  }
  return object;
}

// Owner of a provider object that frees it the platform's way.
struct TObjectFree {
  template <class T>
  void operator()(T* object) const {
    FreeAndNil(object);
  }
};
template <class T>
using TObjectPtr = std::unique_ptr<T, TObjectFree>;

// ---- shared enumerations ------------------------------------------------------------

enum TCRIsolationLevel : Byte {
  ilReadCommitted = 0,
  ilReadUnCommitted = 1,
  ilRepeatableRead = 2,
  ilIsolated = 3,
  ilSnapshot = 4,
  ilCustom = 5
};

enum TCommandType : Byte { ctUnknown = 0, ctStatement = 1, ctCursor = 2 };

enum TParsedSQLType : Byte {
  qtUnparsed = 0,
  qtUnknown = 1,
  qtSelect = 2,
  qtCursor = 3,
  qtInsert = 4,
  qtUpdate = 5,
  qtDelete = 6,
  qtInsertReturning = 7,
  qtUpdateReturning = 8,
  qtExecuteBlock = 9
};

enum TCursorState : Byte {
  csInactive = 0,
  csOpen = 1,
  csParsed = 2,
  csPrepared = 3,
  csBound = 4,
  csExecuteFetchAll = 5,
  csExecuting = 6,
  csExecuted = 7,
  csFetching = 8,
  csFetchingAll = 9,
  csFetched = 10
};

enum TParamDirection : Byte { pdUnknown = 0, pdInput = 1, pdOutput = 2, pdInputOutput = 3, pdResult = 4 };

enum TIdentCase : Byte { icUpper = 0, icLower = 1, icMixed = 2, icMixedCaseSensitive = 3 };

enum TCRTransactionAction : Byte { taCommit = 0, taRollback = 1 };
enum TTransactionType : Byte { ttNative = 0, ttMTS = 1 };

// ---- class references -----------------------------------------------------------------

using TCRMapRulesClass = TCRMapRules* (*)();
using TCRTableInfoClass = TCRTableInfo* (*)(TCRTablesInfo* Owner);
using TParamDescClass = TParamDesc* (*)();
using TCRConnectionClass = TCRConnection* (*)();
using TCRCommandClass = TCRCommand* (*)();
using TCRRecordSetClass = TCRRecordSet* (*)();
using TCRTransactionClass = TCRTransaction* (*)();
using TCRLoaderClass = TCRLoader* (*)();
using TCRMetaDataClass = TCRMetaData* (*)();

template <class Base, class T>
Base* ClassFactory() {
  return NewObject<T>();
}

}  // namespace varnoth
