/*
 * Renders OS text as a quoted, escaped debug string through debug_render.
 */
#include "jov_os_shim/error.hpp"

#include "debug_render/debug_render.hpp"

namespace jov_os_shim {

std::string debug_quoted(std::string_view text) {
  return debug_render::to_debug(debug_render::OsText{text});
}

}  // namespace jov_os_shim
