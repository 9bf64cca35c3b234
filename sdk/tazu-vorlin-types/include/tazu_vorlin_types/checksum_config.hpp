/*
 * Turns two settings, one for requests and one for responses, from text into enum values. Each has
 * its own enum, parser and error class, and a parser hands back either the enum value or the error
 * in one result. The two sides share no type, so the compiler rejects a request value where a
 * response one is expected.
 */
#pragma once

// When request checksums are calculated and response checksums validated, parsed from
// the setting texts "when_supported" and "when_required" (ASCII case ignored, nothing
// trimmed).

#include <base_error/result.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_types::checksum_config {

// WhenSupported comes first and so is zero, which is what a value-initialised variable holds;
// reordering would change that.
enum class RequestChecksumCalculation : std::uint8_t { WhenSupported, WhenRequired };
enum class ResponseChecksumValidation : std::uint8_t { WhenSupported, WhenRequired };
bool debug_fmt(debug_render::Formatter& f, RequestChecksumCalculation v);
bool debug_fmt(debug_render::Formatter& f, ResponseChecksumValidation v);

class UnknownRequestChecksumCalculationError final : public error::ErrorObject {
 public:
  explicit UnknownRequestChecksumCalculationError(std::string value) : value_(std::move(value)) {}
  const std::string& request_checksum_calculation() const { return value_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  // An owned string, not a view, so the error stays readable after the text given to the parser is
  // gone.
  std::string value_;
};

class UnknownResponseChecksumValidationError final : public error::ErrorObject {
 public:
  explicit UnknownResponseChecksumValidationError(std::string value) : value_(std::move(value)) {}
  const std::string& response_checksum_validation() const { return value_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  std::string value_;
};

base_error::Result<RequestChecksumCalculation, UnknownRequestChecksumCalculationError>
parse_request_checksum_calculation(std::string_view text);
base_error::Result<ResponseChecksumValidation, UnknownResponseChecksumValidationError>
parse_response_checksum_validation(std::string_view text);

}  // namespace tazu_vorlin_types::checksum_config
