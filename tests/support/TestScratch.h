// What test processes running side by side must not share: files and ports.
#pragma once

#include <string>

namespace varnoth::testing {

// A folder of this process's own under the temporary directory, made at first
// use and removed at exit (with a trailing '/'). Test processes run in
// parallel, so a fixed name under /tmp would be written by several at once.
const std::string& ScratchDir();

// A loopback port nobody listens on, reserved for this process until it ends:
// taken below the kernel's ephemeral range (so outgoing connections cannot
// claim it before the caller binds it) and held under a lock file, so no other
// test process is handed it while this one runs.
int ReservePort();

}  // namespace varnoth::testing
