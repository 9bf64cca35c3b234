#pragma once

// What every generated message header needs: the record building blocks and the
// declarations of the codec and rendering entry points. Kept small on purpose: every
// generated header includes it.

#include <base_error/result.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "debug_render/sink.hpp"
#include "jov_proto/decode_error.hpp"

namespace jov_proto {

// The value of a `bytes` field.
using ByteString = std::vector<std::uint8_t>;

// Integer layout of a debug rendering.
using IntegerMode = debug_render::IntegerMode;

struct RenderOptions {
  // false: everything on one line; true: one item per line, four spaces per level.
  bool pretty = false;
  IntegerMode integers = IntegerMode::Decimal;
};

// Where a rendering goes. `write` returns false when the text could not be taken; the
// rendering then stops and reports the failure.
using DebugSink = debug_render::Sink;

namespace detail {
class Reader;
}  // namespace detail

// Any generated message type.
template <class M>
concept Message = requires(const M& m, std::vector<std::uint8_t>& buf) {
  { M::kFullName } -> std::convertible_to<std::string_view>;
  { m.encoded_size() } -> std::same_as<std::size_t>;
  m.encode(buf);
};

// What has a debug rendering of its own: a message, or a oneof group's content (a choice
// type, rendered as its variant label and the member's value: Login(LoginCommand)).
template <class T>
concept Rendered = requires(const T& value, debug_render::Formatter& f) {
  { value.jov_render(f) } -> std::same_as<bool>;
};

// An enum of the schema: its value labels come from `enum_label`.
template <class E>
concept SchemaEnum = std::is_enum_v<E> && requires(E e) {
  { enum_label(e) } -> std::same_as<const char*>;
};

// Implemented in the library; the templates below forward to them.
namespace detail {
using RenderFunction = bool (*)(const void*, debug_render::Formatter&);
bool render_with(DebugSink& sink, RenderOptions options, const void* value, RenderFunction render);
std::string render_to_string(RenderOptions options, const void* value, RenderFunction render);
// An enum value: its label, or a number the enum does not name in signed decimal.
bool render_enum(DebugSink& sink, RenderOptions options, std::int32_t value, const char* label);
std::string enum_to_string(RenderOptions options, std::int32_t value, const char* label);
}  // namespace detail

// Writes the debug rendering of a message or a oneof group's content into `sink`; false as
// soon as the sink refuses a write (nothing more is written then).
template <Rendered T>
bool render_debug(const T& value, DebugSink& sink, RenderOptions options = {}) {
  return detail::render_with(sink, options, &value, [](const void* v, debug_render::Formatter& f) {
    return static_cast<const T*>(v)->jov_render(f);
  });
}

// The same for the value of an enum-typed field: its label, e.g. "BottomLeft".
template <SchemaEnum E>
bool render_debug(E value, DebugSink& sink, RenderOptions options = {}) {
  return detail::render_enum(sink, options, static_cast<std::int32_t>(value), enum_label(value));
}

// The debug rendering as a text.
template <Rendered T>
std::string debug_string(const T& value, RenderOptions options = {}) {
  return detail::render_to_string(options, &value, [](const void* v, debug_render::Formatter& f) {
    return static_cast<const T*>(v)->jov_render(f);
  });
}

template <SchemaEnum E>
std::string debug_string(E value, RenderOptions options = {}) {
  return detail::enum_to_string(options, static_cast<std::int32_t>(value), enum_label(value));
}

}  // namespace jov_proto
