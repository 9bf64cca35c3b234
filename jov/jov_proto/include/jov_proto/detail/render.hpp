#pragma once

// The text layout of debug renderings, shared by every generated message type.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jov_proto/message.hpp"

namespace jov_proto::detail {

class Renderer {
 public:
  Renderer(DebugSink& sink, RenderOptions options) : sink_(sink), options_(options) {}

  bool ok() const { return ok_; }

  void raw(std::string_view text);

  // Label { a: 1, b: 2 }; fields follow with field().
  void begin_struct(std::string_view label);
  void field(std::string_view name);
  void end_struct();

  // Some(x) / Variant(x).
  void begin_tuple(std::string_view label);
  void end_tuple();

  void begin_list();
  void item();
  void end_list();

  // {k: v}: an entry is item(), the key, map_colon(), the value.
  void begin_map();
  void map_colon();
  void end_map();

  void none() { raw("None"); }
  void boolean(bool v) { raw(v ? "true" : "false"); }
  void signed_int(std::int64_t v, int bits);
  void unsigned_int(std::uint64_t v, int bits);
  void f32(float v);
  void f64(double v);
  void str(std::string_view v);
  void bytes(std::span<const std::uint8_t> v);
  // A named value renders its label; any other number its digits.
  void enum_value(std::int32_t v, const char* label);

 private:
  void newline_indent(int level);
  void open(std::string_view text);
  void next_item(std::string_view compact_first);
  void close(std::string_view compact_close, std::string_view pretty_close);

  DebugSink& sink_;
  RenderOptions options_;
  bool ok_ = true;
  int level_ = 0;
  std::vector<std::uint32_t> counts_;
};

// Shortest round-trip text of a float or double in the rendering's number style.
std::string format_f64(double v);
std::string format_f32(float v);

}  // namespace jov_proto::detail
