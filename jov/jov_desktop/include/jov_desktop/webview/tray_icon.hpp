// The status-bar icon that the UI routine builds before it runs the event loop.
#pragma once

#include <base_error/result.hpp>
#include <memory>

#include "jov_auth/sign_in.hpp"
#include "platform_async/runtime.hpp"
#include "platform_windowing/backend.hpp"

namespace jov_desktop::webview {

// Waits on `runtime` for the sign-in state, then builds the icon for it on the calling (main)
// thread: the state's image and context menu, drawn as a template image so that the system
// tints it, the menu opening on a left click as on a right click, no tooltip and no title.
// The backend's error when it cannot create the icon. A sign-in check that cannot finish
// counts as signed out.
[[nodiscard]] base_error::Result<std::unique_ptr<platform_windowing::Tray>,
                                 platform_windowing::Error>
build_tray(platform_async::Runtime& runtime, platform_windowing::Backend& backend,
           jov_auth::SignIn& sign_in);

}  // namespace jov_desktop::webview
