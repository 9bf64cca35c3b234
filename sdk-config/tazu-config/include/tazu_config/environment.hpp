#pragma once

// Parsers of setting values given as text in the environment or a profile file.

#include <base_error/result.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_config::environment {

// A text error holding the rejected value: "<value> is not a valid <what>".
class InvalidValue : public tazu_vorlin_types::error::ErrorObject {
 public:
  const std::string& value() const { return value_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 protected:
  InvalidValue(std::string_view type_name, std::string_view what, std::string value)
      : type_name_(type_name), what_(what), value_(std::move(value)) {}

 private:
  std::string_view type_name_;
  std::string_view what_;
  std::string value_;
};

class InvalidBooleanValue final : public InvalidValue {
 public:
  explicit InvalidBooleanValue(std::string value)
      : InvalidValue("InvalidBooleanValue", "boolean", std::move(value)) {}
};
class InvalidUintValue final : public InvalidValue {
 public:
  explicit InvalidUintValue(std::string value)
      : InvalidValue("InvalidUintValue", "u32", std::move(value)) {}
};
class InvalidUrlValue final : public InvalidValue {
 public:
  explicit InvalidUrlValue(std::string value)
      : InvalidValue("InvalidUrlValue", "URL", std::move(value)) {}
};

// "true" or "false" in any ASCII letter case.
[[nodiscard]] base_error::Result<bool, InvalidBooleanValue> parse_bool(std::string_view text);
// An unsigned 32-bit decimal with one optional leading "+".
[[nodiscard]] base_error::Result<std::uint32_t, InvalidUintValue> parse_uint(std::string_view text);
// A text that parses as an absolute URL, returned unchanged.
[[nodiscard]] base_error::Result<std::string, InvalidUrlValue> parse_url(std::string_view text);

}  // namespace tazu_config::environment
