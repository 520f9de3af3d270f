// A component that calls its OnTimer handler every Interval milliseconds on
// the thread that created it. A shared scheduler thread only posts ticks to
// that thread's message queue; they run when the thread processes its
// messages, at most one tick waits at a time, and none runs after the timer
// is disabled or destroyed.
#pragma once

#include <exception>
#include <functional>

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"
#include "platform/Threads.h"

namespace varnoth {

VARNOTH_EXCEPTION(EOutOfResources, EOutOfMemory);

// The application's exception handler: where an exception raised by a timer's
// handler goes instead of leaving the message loop. The default writes
// "ClassName: message" to the standard error.
using TApplicationExceptionHandler = std::function<void(TObject* sender, std::exception_ptr error)>;
extern TApplicationExceptionHandler ApplicationHandleException;

class TCRTimer : public TComponent {
 public:
  explicit TCRTimer(TComponent* AOwner);
  ~TCRTimer() override;

  Cardinal Interval() const { return FInterval; }
  // Each of the three setters re-arms the timer from zero; Enabled and
  // Interval only when the value changes, OnTimer always.
  void SetInterval(Cardinal value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  const TNotifyEvent& OnTimer() const { return FOnTimer; }
  void SetOnTimer(TNotifyEvent value);

 protected:
  // Calls OnTimer; descendants may replace it.
  virtual void Timer();

 private:
  void UpdateTimer();
  void Tick();

  Cardinal FInterval = 1000;
  TNotifyEvent FOnTimer;
  bool FEnabled = true;
  TMessageQueueRef FQueue;
};

}  // namespace varnoth
