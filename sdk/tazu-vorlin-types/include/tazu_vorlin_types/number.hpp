#pragma once

// A number as it travels on the wire: non-negative integers, negative (or explicitly
// signed) integers and floats are kept apart so that readers and writers never lose
// precision by guessing.

#include <cstdint>
#include <string>

namespace tazu_vorlin_types {

class Number {
 public:
  enum class Kind : std::uint8_t { PosInt, NegInt, Float };

  constexpr Number() : Number(Kind::PosInt, 0, 0, 0.0) {}

  static constexpr Number pos_int(std::uint64_t v) { return Number(Kind::PosInt, v, 0, 0.0); }
  static constexpr Number neg_int(std::int64_t v) { return Number(Kind::NegInt, 0, v, 0.0); }
  static constexpr Number from_float(double v) { return Number(Kind::Float, 0, 0, v); }

  constexpr Kind kind() const { return kind_; }
  constexpr bool is_pos_int() const { return kind_ == Kind::PosInt; }
  constexpr bool is_neg_int() const { return kind_ == Kind::NegInt; }
  constexpr bool is_float() const { return kind_ == Kind::Float; }

  // Accessors of the held value; only meaningful for the matching kind.
  constexpr std::uint64_t pos_int_value() const { return u_; }
  constexpr std::int64_t neg_int_value() const { return i_; }
  constexpr double float_value() const { return f_; }

  // The value as the nearest 64-bit float, whatever the kind.
  constexpr double to_f64_lossy() const {
    switch (kind_) {
      case Kind::PosInt: return static_cast<double>(u_);
      case Kind::NegInt: return static_cast<double>(i_);
      case Kind::Float: break;
    }
    return f_;
  }

  // Same kind and same value; floats compare as floats (NaN is unequal to itself).
  friend constexpr bool operator==(const Number& a, const Number& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
      case Kind::PosInt: return a.u_ == b.u_;
      case Kind::NegInt: return a.i_ == b.i_;
      case Kind::Float: break;
    }
    return a.f_ == b.f_;
  }

  // Derived rendering: "PosInt(7)", "NegInt(-1)", "Float(1.5)".
  std::string debug() const;

 private:
  constexpr Number(Kind k, std::uint64_t u, std::int64_t i, double f) : kind_(k), u_(u), i_(i), f_(f) {}
  Kind kind_;
  std::uint64_t u_;
  std::int64_t i_;
  double f_;
};

}  // namespace tazu_vorlin_types
