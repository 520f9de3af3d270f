// Helpers shared by the dataset's source files; not part of the unit's face.
#pragma once

#include <exception>
#include <utility>

namespace varnoth::dataset_detail {

// Runs its action when the scope ends, also by an exception: the pairs of the
// dataset (push/pop, begin/end connection, before/after notice, saved flags)
// are closed this way. An action that raises while an exception is already
// unwinding is swallowed, so the first failure is the one reported.
template <class F>
class TScopeExit {
 public:
  explicit TScopeExit(F f) : FAction(std::move(f)) {}
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;
  ~TScopeExit() noexcept(false) {
    if (!FActive) return;
    if (std::uncaught_exceptions() > FUncaught) {
      try {
        FAction();
      } catch (...) {
      }
    } else {
      FAction();
    }
  }
  void Release() { FActive = false; }

 private:
  F FAction;
  int FUncaught = std::uncaught_exceptions();
  bool FActive = true;
};

template <class F>
TScopeExit<F> OnScopeExit(F f) {
  return TScopeExit<F>(std::move(f));
}

}  // namespace varnoth::dataset_detail
