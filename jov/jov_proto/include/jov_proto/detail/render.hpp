#pragma once

// What the generated renderings use beside debug_render: the rendering of an enum-typed
// field, whose records hold the number (std::int32_t), by the labels of its enum.

#include <cstdint>
#include <optional>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "jov_proto/message.hpp"

namespace jov_proto::detail {

// The label, or a number the enum does not name in signed decimal (2, -1, 99).
bool write_enum(debug_render::Formatter& f, std::int32_t value, const char* label);

template <SchemaEnum E>
struct EnumValue {
  std::int32_t value;
};
template <SchemaEnum E>
bool debug_fmt(debug_render::Formatter& f, const EnumValue<E>& e) {
  return write_enum(f, e.value, enum_label(static_cast<E>(e.value)));
}

template <SchemaEnum E>
std::optional<EnumValue<E>> optional_enum(const std::optional<std::int32_t>& value) {
  if (!value) return std::nullopt;
  return EnumValue<E>{*value};
}

template <SchemaEnum E>
struct EnumList {
  const std::vector<std::int32_t>& values;
};
template <SchemaEnum E>
bool debug_fmt(debug_render::Formatter& f, const EnumList<E>& list) {
  auto out = f.debug_list();
  for (const std::int32_t v : list.values) out.entry(EnumValue<E>{v});
  return out.finish();
}

}  // namespace jov_proto::detail

// Messages and choice types nest in each other's renderings (and in std::optional, lists
// and maps) through their own jov_render.
template <jov_proto::Rendered T>
struct debug_render::Debug<T> {
  static bool fmt(debug_render::Formatter& f, const T& value) { return value.jov_render(f); }
};
