// The reference-counted interface base that variants and shared objects hold:
// an intrusive count, so a reference is one pointer and copies never allocate.
#pragma once

#include <atomic>

#include "platform/Types.h"

namespace varnoth {

class IInterface {
 public:
  // Both answer the count after the change; Release frees the object at 0.
  virtual Integer _AddRef() noexcept = 0;
  virtual Integer _Release() noexcept = 0;

 protected:
  virtual ~IInterface() = default;
};

// An object that lives while someone holds a reference. Created with count 0:
// the first holder's _AddRef takes ownership.
class TInterfacedObject : public IInterface {
 public:
  Integer _AddRef() noexcept override { return ++FRefCount; }
  Integer _Release() noexcept override {
    const Integer r = --FRefCount;
    if (r == 0) delete this;
    return r;
  }
  Integer RefCount() const noexcept { return FRefCount.load(); }

 protected:
  ~TInterfacedObject() override = default;

 private:
  std::atomic<Integer> FRefCount{0};
};

}  // namespace varnoth
