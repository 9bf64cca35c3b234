#pragma once

// What every generated message header needs: the record building blocks and the
// declarations of the codec and rendering entry points. Kept small on purpose: every
// generated header includes it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "jov_proto/decode_error.hpp"

namespace jov_proto {

// The value of a `bytes` field.
using ByteString = std::vector<std::uint8_t>;

// Integer layout of a debug rendering.
enum class IntegerMode : std::uint8_t { Decimal, LowerHex, UpperHex };

struct RenderOptions {
  // false: everything on one line; true: one item per line, four spaces per level.
  bool pretty = false;
  IntegerMode integers = IntegerMode::Decimal;
};

// Where a rendering goes. `write` returns false when the text could not be taken; the
// rendering then stops and reports the failure.
class DebugSink {
 public:
  virtual bool write(std::string_view text) = 0;

 protected:
  ~DebugSink() = default;
};

namespace detail {
class Reader;
class Renderer;
}  // namespace detail

// Any generated message type.
template <class M>
concept Message = requires(const M& m, std::vector<std::uint8_t>& buf) {
  { M::kFullName } -> std::convertible_to<std::string_view>;
  { m.encoded_len() } -> std::same_as<std::size_t>;
  m.encode(buf);
};

// Writes the debug rendering of `message` into `sink`; false when the sink failed.
template <Message M>
bool render_debug(const M& message, DebugSink& sink, RenderOptions options = {});

// The debug rendering as a text.
template <Message M>
std::string debug_string(const M& message, RenderOptions options = {});

// Implemented in the library; the templates above forward to them.
namespace detail {
bool render_with(DebugSink& sink, RenderOptions options, const void* message,
                 void (*render)(const void*, Renderer&));
std::string render_to_string(RenderOptions options, const void* message,
                             void (*render)(const void*, Renderer&));
}  // namespace detail

template <Message M>
bool render_debug(const M& message, DebugSink& sink, RenderOptions options) {
  return detail::render_with(sink, options, &message, [](const void* m, detail::Renderer& r) {
    static_cast<const M*>(m)->jov_render(r);
  });
}

template <Message M>
std::string debug_string(const M& message, RenderOptions options) {
  return detail::render_to_string(options, &message, [](const void* m, detail::Renderer& r) {
    static_cast<const M*>(m)->jov_render(r);
  });
}

}  // namespace jov_proto
