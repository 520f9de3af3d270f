// What higher layers supply to the provider objects: error and reconnect
// hooks, the HTTP and TLS option classes and the connection pool, declared
// here as callbacks and small interfaces and set by those layers.
#pragma once

#include <functional>
#include <memory>

#include "core/MemDataTypes.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"
#include "platform/Variant.h"
#include "provider/CRAccessBase.h"

namespace varnoth {

// Raised after a successful reconnect so the component repeats the operation.
class EFailOver : public Exception {
 public:
  explicit EFailOver(TConnLostCause ConnLostCause) : Exception(String{}), FConnLostCause(ConnLostCause) {}
  const char* ClassName() const noexcept override { return "EFailOver"; }
  TConnLostCause ConnLostCause() const { return FConnLostCause; }

  TConnLostCause FConnLostCause;
};

using TErrorProc = std::function<void(Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute,
                                      Integer ReconnectAttempt, TConnLostCause& ConnLostCause)>;
using TReconnectProc = std::function<void()>;
using TCRErrorProc = std::function<void(Exception& E, bool& Fail)>;
using TAfterExecuteProc = std::function<void(bool Result)>;
using TReadParamsProc = std::function<void()>;

// The HTTP tunnel options of a connection (with the proxy's), read and
// written by property codes 50 to 57. The network layer supplies the class.
class ICRHttpOptions {
 public:
  virtual ~ICRHttpOptions() = default;
  // Value already converted to the code's type (Boolean, integer or string).
  virtual void SetOption(Integer Prop, const Variant& Value) = 0;
  virtual Variant GetOption(Integer Prop) const = 0;
  virtual void Assign(const ICRHttpOptions& Source) = 0;
  // Part of the connection-pool key: every field but Enabled, strings exactly.
  virtual bool Equals(const ICRHttpOptions& Other) const = 0;
};

// The TLS options of a connection, property codes 60 to 64.
class ICRSSLOptions {
 public:
  virtual ~ICRSSLOptions() = default;
  virtual void SetOption(Integer Prop, const Variant& Value) = 0;
  virtual Variant GetOption(Integer Prop) const = 0;
  virtual void Assign(const ICRSSLOptions& Source) = 0;
};

// Where connections get their option objects; the network layer registers
// its classes. Unset members fall back to plain value holders.
struct TCRConnectionOptionsFactory {
  std::function<std::unique_ptr<ICRHttpOptions>()> CreateHttpOptions;
  std::function<std::unique_ptr<ICRSSLOptions>()> CreateSSLOptions;
};
void SetConnectionOptionsFactory(TCRConnectionOptionsFactory Factory);
const TCRConnectionOptionsFactory& GetConnectionOptionsFactory();
// A new HTTP options object of the registered class (a plain holder when none is).
std::unique_ptr<ICRHttpOptions> NewHttpOptions();

// The pool a pooled connection returns to; the pool layer implements it.
class ICRConnectionPool {
 public:
  virtual ~ICRConnectionPool() = default;
  // Keeps or frees the connection.
  virtual void PutConnection(TCRConnection* Connection) = 0;
  // After a fatal error: every connection of the pool is checked with the
  // server before it is handed out or kept again.
  virtual void Invalidate() = 0;
};

}  // namespace varnoth
