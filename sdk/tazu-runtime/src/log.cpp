#include "log.hpp"

#include "debug_render/debug_render.hpp"

namespace tazu_runtime::detail {

std::string quoted(std::string_view text) { return debug_render::to_debug(text); }

}  // namespace tazu_runtime::detail
