/*
 * Converts primitive values to and from their text form. Encoder writes numbers into its own
 * buffer and returns a view, while the integer parser accepts only a complete decimal text. Floats
 * use the wire styles below, which differ from the debug style used by Number.
 */
#include "tazu_vorlin_types/primitive.hpp"

#include <base_error/result.hpp>
#include <charconv>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/number.hpp"

namespace tazu_vorlin_types::primitive {

namespace {

// The wire layout of floats: shortest round-trip digits, plain near 1 and in exponent form
// far from it, the plain range a little wider for double than for float.
constexpr debug_render::FloatStyle kWireF64{-5, 15, "NaN", "Infinity", "-Infinity"};
constexpr debug_render::FloatStyle kWireF32{-6, 12, "NaN", "Infinity", "-Infinity"};

}  // namespace

// Returns the number of characters written to out; the caller provides the space, as Encoder does
// with buf_.
std::size_t format_f64(double v, char* out) { return debug_render::format_float(v, out, kWireF64); }
std::size_t format_f32(float v, char* out) { return debug_render::format_float(v, out, kWireF32); }

// Numeric results point into buf_, so they last only as long as the encoder and are overwritten by
// its next numeric encode; copy the text to keep it longer.
std::string_view Encoder::encode() {
  switch (kind_) {
    case Kind::Bool:
      return u_.b ? "true" : "false";
    case Kind::I8:
    case Kind::I16:
    case Kind::I32:
    case Kind::I64: {
      // The four signed kinds share the wide member u_.i, so one conversion serves them all.
      auto r = std::to_chars(buf_, buf_ + sizeof buf_, u_.i);
      return std::string_view(buf_, static_cast<std::size_t>(r.ptr - buf_));
    }
    case Kind::U64: {
      auto r = std::to_chars(buf_, buf_ + sizeof buf_, u_.u);
      return std::string_view(buf_, static_cast<std::size_t>(r.ptr - buf_));
    }
    case Kind::F32:
      return std::string_view(buf_, format_f32(u_.f32, buf_));
    case Kind::F64:
      return std::string_view(buf_, format_f64(u_.f64, buf_));
  }
  return {};
}

base_error::Result<std::int32_t, PrimitiveParseError> parse_vorlin_primitive_i32(
    std::string_view text) {
  std::string_view digits = text;
  // Strips one plus sign, so "+5" parses as 5. A lone "+" leaves nothing, and "+-5" leaves "-5" at
  // a moved start; the next check rejects both.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  // from_chars takes a leading "-" itself but no "+"; a "+-" must still fail.
  if (digits.empty() || (digits.data() != text.data() && digits[0] == '-'))
    return std::unexpected(PrimitiveParseError{"i32"});
  std::int32_t value = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The error code catches out-of-range values such as 2147483648, and the end pointer catches
  // trailing characters, as in "12a", where from_chars succeeds after reading 12.
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
    return std::unexpected(PrimitiveParseError{"i32"});
  return value;
}

}  // namespace tazu_vorlin_types::primitive

namespace tazu_vorlin_types {

std::string Number::debug() const {
  switch (kind_) {
    case Kind::PosInt:
      return "PosInt(" + std::to_string(pos_int_value()) + ")";
    case Kind::NegInt:
      return "NegInt(" + std::to_string(neg_int_value()) + ")";
    case Kind::Float:
      // Leaves the switch for the return below, which also gives the function a result on each
      // path.
      break;
  }
  return "Float(" + debug_render::to_debug(float_value()) + ")";
}

}  // namespace tazu_vorlin_types
