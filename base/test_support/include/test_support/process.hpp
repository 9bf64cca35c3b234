// What tests of child processes ask of the system about a process.
#pragma once

#include <sys/types.h>

namespace test_support {

// Whether process `pid` still runs: false once it is gone, and also once it has ended and
// only waits for its parent to reap it (a zombie).
bool process_running(pid_t pid);

}  // namespace test_support
