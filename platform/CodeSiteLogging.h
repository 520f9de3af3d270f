// The logging client: a logger component whose Send hands one line to the
// log viewer's stand-in, a time-stamped line on standard error or in a log
// file chosen at start-up. Every logger of the process shares the destination.
#pragma once

#include "platform/Component.h"
#include "platform/Types.h"

namespace varnoth {

class TCodeSiteLogger : public TComponent {
 public:
  explicit TCodeSiteLogger(TComponent* AOwner = nullptr) : TComponent(AOwner) {}

  // Writes "yyyy-mm-dd hh:nn:ss.zzz <text>" (local time) as one line with a
  // single write, under a process-wide lock, so lines of concurrent senders
  // never interleave. Control characters of `text` are written as "\xHH":
  // text that arrives from clients cannot forge or split log lines. Never
  // raises; a failed write is dropped (logging must not fail a call).
  void Send(const String& text);

  // Sends from now on to `fileName` (created if missing, appended to, mode
  // 0600); an empty name goes back to standard error. Raises EFCreateError
  // naming the file when it cannot be opened.
  static void SetLogFile(const String& fileName);
  static String LogFile();
};

}  // namespace varnoth
