#pragma once

// Canonical wire text of numbers and booleans, and reading primitive values back.
//
// Floats are written with the fewest digits that read back to the same value, laid out
// as plain decimals near 1 ("100.0", "0.001234") and in exponent form far from it
// ("1e16", "1.5e-7"); non-finite values are "NaN", "Infinity" and "-Infinity".

#include <base_error/result.hpp>
#include <cstdint>
#include <string_view>

namespace tazu_vorlin_types::primitive {

class Encoder {
 public:
  explicit Encoder(bool v) : kind_(Kind::Bool) { u_.b = v; }
  explicit Encoder(std::int8_t v) : kind_(Kind::I8) { u_.i = v; }
  explicit Encoder(std::int16_t v) : kind_(Kind::I16) { u_.i = v; }
  explicit Encoder(std::int32_t v) : kind_(Kind::I32) { u_.i = v; }
  explicit Encoder(std::int64_t v) : kind_(Kind::I64) { u_.i = v; }
  explicit Encoder(std::uint64_t v) : kind_(Kind::U64) { u_.u = v; }
  explicit Encoder(float v) : kind_(Kind::F32) { u_.f32 = v; }
  explicit Encoder(double v) : kind_(Kind::F64) { u_.f64 = v; }

  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // The wire text; borrows this encoder's buffer or a static text.
  std::string_view encode();

 private:
  enum class Kind : std::uint8_t { Bool, I8, I16, I32, I64, U64, F32, F64 };
  Kind kind_;
  union {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    float f32;
    double f64;
  } u_;
  char buf_[48];
};

// Shortest round-trip text of a float into `out` (at least 48 bytes); returns the length.
std::size_t format_f64(double v, char* out);
std::size_t format_f32(float v, char* out);

// The error of `parse_vorlin_primitive`: only the name of the target type.
struct PrimitiveParseError {
  const char* type_name;
};

// Decimal integer reading: optional "+" or "-", then ASCII digits only; no whitespace.
[[nodiscard]] base_error::Result<std::int32_t, PrimitiveParseError> parse_vorlin_primitive_i32(
    std::string_view text);

}  // namespace tazu_vorlin_types::primitive
