// Running a step on the UI thread and waiting for it, as the input-source calls require.
//
// The desktop installs its dispatcher once its event loop runs; until then (and in programs
// without a UI loop) steps run on the calling thread. A step asked for on the UI thread itself
// runs at once instead of waiting for itself.
#pragma once

#include <functional>
#include <thread>

namespace jov_integrations::main_queue {

// `post` hands a step to the UI thread, whose id is `ui_thread`. Passing an empty `post`
// removes the dispatcher.
void set_dispatcher(std::function<void(std::function<void()>)> post, std::thread::id ui_thread);

// Runs `step` on the UI thread and returns when it has run.
void run_sync(const std::function<void()>& step);

}  // namespace jov_integrations::main_queue
