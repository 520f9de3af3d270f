// The two-method byte stream through which the HTTP client hands out request
// and response bodies. Plain abstract class: no COM, no reference count; the
// object that implements it owns its lifetime.
#pragma once

#include "platform/Types.h"

namespace varnoth {

using HRESULT = Integer;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;

class ISequentialStream {
 public:
  // Up to cb bytes into pv; *pcbRead (when given) gets the count moved.
  virtual HRESULT Read(void* pv, Cardinal cb, Cardinal* pcbRead) = 0;
  // cb bytes from pv; *pcbWritten (when given) gets the count taken.
  virtual HRESULT Write(const void* pv, Cardinal cb, Cardinal* pcbWritten) = 0;

 protected:
  ~ISequentialStream() = default;
};

}  // namespace varnoth
