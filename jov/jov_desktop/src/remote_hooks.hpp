// The remote hook server of the desktop: started once at start-up on the async runtime.
#pragma once

#include "platform_async/runtime.hpp"

namespace jov_desktop {

// Creates the process-wide session registry and starts serving remote.sock. The start-up
// does not wait for the server or look at its result: when the socket cannot be set up the
// desktop runs without it.
void start_remote_hook_server(platform_async::Runtime& runtime);

}  // namespace jov_desktop
