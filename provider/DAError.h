// The database error class of components and providers. It lives below the
// components so that a provider's own errors can derive from it without the
// provider depending on the component layer.
#pragma once

#include <utility>

#include "platform/Exceptions.h"
#include "platform/Types.h"

namespace varnoth {

class TComponent;

// Every database error of the components and providers is, or derives from,
// this class. Provider errors override the two questions; the failover logic
// of the connection reads them and the component the error arose in.
class EDAError : public EDatabaseError {
 public:
  EDAError(Integer errorCode, String msg) : EDatabaseError(std::move(msg)), FErrorCode(errorCode) {}
  const char* ClassName() const noexcept override { return "EDAError"; }

  Integer ErrorCode() const noexcept { return FErrorCode; }
  // Not owned: the connection, dataset or command whose operation failed;
  // null unless the provider filled it when it made the error.
  TComponent* Component() const noexcept { return FComponent; }
  void SetComponent(TComponent* value) noexcept { FComponent = value; }

  // The connection can no longer be used after this error.
  virtual bool IsFatalError() const { return false; }
  // The error is a unique-key violation.
  virtual bool IsKeyViolation() const { return false; }

 protected:
  Integer FErrorCode;
  TComponent* FComponent = nullptr;
};

}  // namespace varnoth
