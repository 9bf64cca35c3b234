/*
 * Puts a Formatter over the caller's sink and runs a render function or an enum label through it.
 * The string versions call the sink versions with a StringSink over a local string.
 */
#include "jov_proto/detail/render.hpp"

#include <string>

namespace jov_proto::detail {

namespace {

debug_render::Options options_of(RenderOptions options) {
  return {options.pretty, options.integers};
}

}  // namespace

bool write_enum(debug_render::Formatter& f, std::int32_t value, const char* label) {
  if (label != nullptr) return f.write(label);
  return debug_render::write_signed(f, value, 32);
}

// The pointer's type is not checked here: value must point to the type that render casts it back
// to.
bool render_with(DebugSink& sink, RenderOptions options, const void* value, RenderFunction render) {
  debug_render::Formatter f(sink, options_of(options));
  return render(value, f);
}

std::string render_to_string(RenderOptions options, const void* value, RenderFunction render) {
  std::string out;
  debug_render::StringSink sink(out);
  // The result is dropped, so a rendering that stops early yields the text written so far.
  render_with(sink, options, value, render);
  return out;
}

bool render_enum(DebugSink& sink, RenderOptions options, std::int32_t value, const char* label) {
  debug_render::Formatter f(sink, options_of(options));
  return write_enum(f, value, label);
}

std::string enum_to_string(RenderOptions options, std::int32_t value, const char* label) {
  std::string out;
  debug_render::StringSink sink(out);
  render_enum(sink, options, value, label);
  return out;
}

}  // namespace jov_proto::detail
