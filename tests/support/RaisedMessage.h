// The message of the exception a piece of test code raises, for tests that
// compare error texts exactly.
#pragma once

#include <functional>

#include "platform/Exceptions.h"
#include "platform/Types.h"

namespace varnoth::test {

// The message of what f raises, or "" when it raises nothing.
inline String RaisedMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

}  // namespace varnoth::test
