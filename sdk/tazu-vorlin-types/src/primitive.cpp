#include "tazu_vorlin_types/primitive.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "tazu_vorlin_types/number.hpp"

namespace tazu_vorlin_types::primitive {

namespace {

// Lays out the digits of a shortest round-trip scientific text ("d.ddde+XX" from
// std::to_chars) in the product's float format. `plain_limit` is the largest decimal
// point position written without exponent (16 for f64, 13 for f32) and `small_limit` the
// smallest (-4 for f64, -5 for f32).
std::size_t layout(const char* sci, std::size_t sci_len, char* out, int plain_limit, int small_limit) {
  std::size_t pos = 0;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out[pos++] = '-';
    i = 1;
  }
  char digits[32];
  int n = 0;
  for (; i < sci_len && sci[i] != 'e'; ++i) {
    if (sci[i] != '.') digits[n++] = sci[i];
  }
  int exp10 = 0;
  std::from_chars(sci + i + 1 + (sci[i + 1] == '+' ? 1 : 0), sci + sci_len, exp10);
  while (n > 1 && digits[n - 1] == '0') --n;
  if (n == 1 && digits[0] == '0') {
    std::memcpy(out + pos, "0.0", 3);
    return pos + 3;
  }
  const int k = exp10 + 1;
  const int e = k - n;
  auto put = [&](char c) { out[pos++] = c; };
  auto put_exp = [&](int x) {
    put('e');
    auto r = std::to_chars(out + pos, out + pos + 8, x);
    pos = static_cast<std::size_t>(r.ptr - out);
  };
  if (e >= 0 && k <= plain_limit) {
    for (int j = 0; j < n; ++j) put(digits[j]);
    for (int j = 0; j < e; ++j) put('0');
    put('.');
    put('0');
  } else if (k >= 1 && k <= plain_limit) {
    for (int j = 0; j < k; ++j) put(digits[j]);
    put('.');
    for (int j = k; j < n; ++j) put(digits[j]);
  } else if (k >= small_limit && k <= 0) {
    put('0');
    put('.');
    for (int j = 0; j < -k; ++j) put('0');
    for (int j = 0; j < n; ++j) put(digits[j]);
  } else if (n == 1) {
    put(digits[0]);
    put_exp(k - 1);
  } else {
    put(digits[0]);
    put('.');
    for (int j = 1; j < n; ++j) put(digits[j]);
    put_exp(k - 1);
  }
  return pos;
}

template <class F>
std::size_t format_float(F v, char* out, int plain_limit, int small_limit) {
  if (std::isnan(v)) {
    std::memcpy(out, "NaN", 3);
    return 3;
  }
  if (std::isinf(v)) {
    if (v < 0) {
      std::memcpy(out, "-Infinity", 9);
      return 9;
    }
    std::memcpy(out, "Infinity", 8);
    return 8;
  }
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  return layout(sci, static_cast<std::size_t>(r.ptr - sci), out, plain_limit, small_limit);
}

}  // namespace

std::size_t format_f64(double v, char* out) { return format_float(v, out, 16, -4); }
std::size_t format_f32(float v, char* out) { return format_float(v, out, 13, -5); }

std::string_view Encoder::encode() {
  switch (kind_) {
    case Kind::Bool:
      return u_.b ? "true" : "false";
    case Kind::I8:
    case Kind::I16:
    case Kind::I32:
    case Kind::I64: {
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

std::expected<std::int32_t, PrimitiveParseError> parse_vorlin_primitive_i32(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  // from_chars takes a leading "-" itself but no "+"; a "+-" must still fail.
  if (digits.empty() || (digits.data() != text.data() && digits[0] == '-')) return std::unexpected(PrimitiveParseError{"i32"});
  std::int32_t value = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::unexpected(PrimitiveParseError{"i32"});
  return value;
}

}  // namespace tazu_vorlin_types::primitive

namespace tazu_vorlin_types {

std::string Number::debug() const {
  switch (kind_) {
    case Kind::PosInt: return "PosInt(" + std::to_string(u_) + ")";
    case Kind::NegInt: return "NegInt(" + std::to_string(i_) + ")";
    case Kind::Float: break;
  }
  char buf[40];
  return "Float(" + std::string(buf, primitive::format_f64(f_, buf)) + ")";
}

}  // namespace tazu_vorlin_types
