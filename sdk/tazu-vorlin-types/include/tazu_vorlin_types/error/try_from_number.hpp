#pragma once

// A wire number that does not fit the numeric type it is read into.

#include <cstdint>
#include <variant>

#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_types::error {

// The standard integer narrowing failure.
class TryFromIntError final : public ErrorObject {
 public:
  bool fmt_display(debug_render::Formatter& f) const override {
    return f.write("out of range integral type conversion attempted");
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("TryFromIntError(())");
  }
};

class TryFromNumberError final : public ErrorObject {
 public:
  struct OutsideIntegerRange {
    TryFromIntError error;
  };
  struct U64ToFloatLossyConversion {
    std::uint64_t value;
  };
  struct I64ToFloatLossyConversion {
    std::int64_t value;
  };
  struct F64ToF32LossyConversion {
    double value;
  };
  struct FloatToIntegerLossyConversion {
    double value;
  };
  struct NegativeToUnsignedLossyConversion {
    std::int64_t value;
  };
  using Kind = std::variant<OutsideIntegerRange, U64ToFloatLossyConversion,
                            I64ToFloatLossyConversion, F64ToF32LossyConversion,
                            FloatToIntegerLossyConversion, NegativeToUnsignedLossyConversion>;

  TryFromNumberError(Kind kind) : kind_(kind) {}  // NOLINT: each kind converts
  TryFromNumberError(TryFromIntError e) : kind_(OutsideIntegerRange{e}) {}  // NOLINT

  const Kind& kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override;

 private:
  Kind kind_;
};
using TryFromNumberErrorKind = TryFromNumberError::Kind;

}  // namespace tazu_vorlin_types::error
