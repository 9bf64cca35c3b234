// Small helpers of the desktop: the window icon.
#pragma once

#include "jov_desktop/event.hpp"
#include "platform_windowing/types.hpp"

namespace jov_desktop::utils {

// The application icon as 8-bit RGBA pixels (64 x 64), drawn once and shared by both
// windows and the tray.
const platform_windowing::Icon& icon();

}  // namespace jov_desktop::utils
