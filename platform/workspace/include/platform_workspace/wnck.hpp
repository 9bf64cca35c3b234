// The workspace of the X11 session through libwnck. Create and use it on the main thread
// only (GTK initialised there); its events arrive while the main context runs.
#pragma once

#include <memory>

#include "platform_workspace/workspace.hpp"

namespace platform_workspace::wnck {

// None when there is no X display.
std::shared_ptr<Workspace> make_workspace();

}  // namespace platform_workspace::wnck
