#include "log.hpp"

#include "debug_render/debug_render.hpp"

namespace tazu_runtime::detail {

std::string quoted(std::string_view text) {
  std::string out;
  debug_render::StringSink sink(out);
  debug_render::Formatter f(sink);
  debug_render::write_quoted(f, text);
  return out;
}

}  // namespace tazu_runtime::detail
