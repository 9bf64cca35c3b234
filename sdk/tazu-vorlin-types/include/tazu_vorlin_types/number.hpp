#pragma once

// A number as it travels on the wire: non-negative integers, negative (or explicitly
// signed) integers and floats are kept apart so that readers and writers never lose
// precision by guessing.

#include <bit>
#include <cstdint>
#include <string>

namespace tazu_vorlin_types {

class Number {
 public:
  enum class Kind : std::uint8_t { PosInt, NegInt, Float };

  constexpr Number() : Number(Kind::PosInt, 0) {}

  static constexpr Number pos_int(std::uint64_t v) { return Number(Kind::PosInt, v); }
  static constexpr Number neg_int(std::int64_t v) {
    return Number(Kind::NegInt, static_cast<std::uint64_t>(v));
  }
  static constexpr Number from_float(double v) {
    return Number(Kind::Float, std::bit_cast<std::uint64_t>(v));
  }

  constexpr Kind kind() const { return kind_; }
  constexpr bool is_pos_int() const { return kind_ == Kind::PosInt; }
  constexpr bool is_neg_int() const { return kind_ == Kind::NegInt; }
  constexpr bool is_float() const { return kind_ == Kind::Float; }

  // Accessors of the held value; only meaningful for the matching kind (zero otherwise).
  constexpr std::uint64_t pos_int_value() const { return kind_ == Kind::PosInt ? bits_ : 0; }
  constexpr std::int64_t neg_int_value() const {
    return kind_ == Kind::NegInt ? static_cast<std::int64_t>(bits_) : 0;
  }
  constexpr double float_value() const {
    return kind_ == Kind::Float ? std::bit_cast<double>(bits_) : 0.0;
  }

  // The value as the nearest 64-bit float, whatever the kind.
  constexpr double to_f64_lossy() const {
    switch (kind_) {
      case Kind::PosInt:
        return static_cast<double>(bits_);
      case Kind::NegInt:
        return static_cast<double>(static_cast<std::int64_t>(bits_));
      case Kind::Float:
        break;
    }
    return std::bit_cast<double>(bits_);
  }

  // Same kind and same value; floats compare as floats (NaN is unequal to itself).
  friend constexpr bool operator==(const Number& a, const Number& b) {
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ == Kind::Float)
      return std::bit_cast<double>(a.bits_) == std::bit_cast<double>(b.bits_);
    return a.bits_ == b.bits_;
  }

  // Derived rendering: "PosInt(7)", "NegInt(-1)", "Float(1.5)".
  std::string debug() const;

 private:
  constexpr Number(Kind k, std::uint64_t bits) : kind_(k), bits_(bits) {}
  // One word holds the value of whichever kind this is (a float as its bit pattern): numbers
  // travel inside every JSON token, so they are kept small.
  Kind kind_;
  std::uint64_t bits_;
};

}  // namespace tazu_vorlin_types
