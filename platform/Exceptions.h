// The one exception hierarchy of the system. Every class reports the name by
// which the application and its logs know it (ClassName), so a caught error
// can be shown as "EConvertError: ..." without RTTI name mangling.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "platform/Types.h"

namespace varnoth {

class Exception : public std::exception {
 public:
  explicit Exception(String message = {}) : FMessage(std::move(message)) {}
  ~Exception() override = default;

  const String& Message() const noexcept { return FMessage; }
  void SetMessage(String message) { FMessage = std::move(message); }
  virtual const char* ClassName() const noexcept { return "Exception"; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  String FMessage;
};

// Declares an exception class that derives from `Base` and keeps its
// constructors; ClassName answers the class's own name.
#define VARNOTH_EXCEPTION(Name, Base)                                            \
  class Name : public Base {                                                     \
   public:                                                                       \
    using Base::Base;                                                            \
    Name() : Base(String{}) {}                                                   \
    explicit Name(String message) : Base(std::move(message)) {}                  \
    const char* ClassName() const noexcept override { return #Name; }           \
  }

VARNOTH_EXCEPTION(EAbort, Exception);
VARNOTH_EXCEPTION(EConvertError, Exception);
VARNOTH_EXCEPTION(EVariantError, Exception);
VARNOTH_EXCEPTION(EVariantTypeCastError, EVariantError);
VARNOTH_EXCEPTION(EVariantOverflowError, EVariantError);
VARNOTH_EXCEPTION(EVariantInvalidOpError, EVariantError);
VARNOTH_EXCEPTION(EVariantBadIndexError, EVariantError);
VARNOTH_EXCEPTION(EDatabaseError, Exception);
VARNOTH_EXCEPTION(EAssertionFailed, Exception);
VARNOTH_EXCEPTION(EAbstractError, Exception);
VARNOTH_EXCEPTION(EInvalidOperation, Exception);
VARNOTH_EXCEPTION(EInvalidCast, Exception);
VARNOTH_EXCEPTION(EInvalidPointer, Exception);
VARNOTH_EXCEPTION(EOutOfMemory, Exception);
VARNOTH_EXCEPTION(EArgumentException, Exception);
VARNOTH_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
VARNOTH_EXCEPTION(ENotSupportedException, Exception);
VARNOTH_EXCEPTION(ENotImplemented, Exception);
VARNOTH_EXCEPTION(EListError, Exception);
VARNOTH_EXCEPTION(EStringListError, Exception);
VARNOTH_EXCEPTION(EComponentError, Exception);
VARNOTH_EXCEPTION(EStreamError, Exception);
VARNOTH_EXCEPTION(EReadError, EStreamError);
VARNOTH_EXCEPTION(EWriteError, EStreamError);
VARNOTH_EXCEPTION(EFOpenError, EStreamError);
VARNOTH_EXCEPTION(EFCreateError, EStreamError);
VARNOTH_EXCEPTION(EInOutError, Exception);
// An operating-system call failed; ErrorCode is the system's code (0 when
// the raiser did not give one).
class EOSError : public Exception {
 public:
  EOSError() : Exception(String{}) {}
  explicit EOSError(String message, Cardinal errorCode = 0) : Exception(std::move(message)), FErrorCode(errorCode) {}
  const char* ClassName() const noexcept override { return "EOSError"; }
  Cardinal ErrorCode() const noexcept { return FErrorCode; }

 private:
  Cardinal FErrorCode = 0;
};
VARNOTH_EXCEPTION(EThread, Exception);
VARNOTH_EXCEPTION(EIntError, Exception);
VARNOTH_EXCEPTION(EIntOverflow, EIntError);
VARNOTH_EXCEPTION(ERangeError, EIntError);
VARNOTH_EXCEPTION(EDivByZero, EIntError);
VARNOTH_EXCEPTION(EMathError, Exception);
VARNOTH_EXCEPTION(EZeroDivide, EMathError);
VARNOTH_EXCEPTION(EOverflow, EMathError);
VARNOTH_EXCEPTION(EUnderflow, EMathError);
VARNOTH_EXCEPTION(EInvalidArgument, EMathError);
VARNOTH_EXCEPTION(EBcdException, Exception);
VARNOTH_EXCEPTION(EBcdOverflowException, EBcdException);
VARNOTH_EXCEPTION(EEncodingError, Exception);

// Raises EAssertionFailed when `condition` is false. The message names the
// source file and line, as internal invariants are reported to users.
// (__builtin_FILE/LINE rather than std::source_location: clang 14, which
// builds the fuzz targets, lacks the latter with this standard library.)
// The check is inline and the message a view, so a passing check costs a
// compare: record-engine invariants are asserted once per row.
[[noreturn]] void AssertionFailed(std::string_view message, const char* file, unsigned line);
inline void Assert(bool condition, std::string_view message = "Assertion failure", const char* file = __builtin_FILE(),
                   unsigned line = __builtin_LINE()) {
  if (!condition) [[unlikely]]
    AssertionFailed(message, file, line);
}

// Raises EAbstractError: an operation a subclass was expected to supply.
[[noreturn]] void AbstractError();

// Raises EAbort, the silent exception that ends an operation without an error.
[[noreturn]] void Abort();

// Runs Body, then Cleanup, also when Body raises (the exception goes on).
template <class Body, class Cleanup>
void WithCleanup(Body body, Cleanup cleanup) {
  try {
    body();
  } catch (...) {
    cleanup();
    throw;
  }
  cleanup();
}

}  // namespace varnoth
