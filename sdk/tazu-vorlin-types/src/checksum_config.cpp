/*
 * Parses the two checksum settings and renders their values and errors. Both parsers go through
 * parse_known and then map its answer to their own enum, so the two settings accept the same
 * names. Text that matches neither name is returned inside an error, unchanged, for the message to
 * quote.
 */
#include "tazu_vorlin_types/checksum_config.hpp"

#include <base_error/result.hpp>
#include <optional>

namespace tazu_vorlin_types::checksum_config {

namespace {

enum class Known { WhenSupported, WhenRequired };

// Folds just A to Z, whatever the locale: "When_Supported" matches "when_supported", while
// "when-supported" does not.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  // Equal lengths also keep b[i] in range in the loop.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The one routine behind both settings.
std::optional<Known> parse_known(std::string_view text) {
  if (equals_ignore_ascii_case(text, "when_supported")) return Known::WhenSupported;
  if (equals_ignore_ascii_case(text, "when_required")) return Known::WhenRequired;
  // Empty text ends up here, as does text with spaces around it, since nothing is trimmed.
  return std::nullopt;
}

// The chain stops at the first write that fails and passes false on to the caller. The value is
// written as it is, without escaping.
bool write_unknown(debug_render::Formatter& f, std::string_view setting, std::string_view value) {
  return f.write("unknown ") && f.write(setting) && f.write(" value \"") && f.write(value) &&
         f.write("\", please pass a known name (\"when_supported\", \"when_required\")");
}

}  // namespace

bool debug_fmt(debug_render::Formatter& f, RequestChecksumCalculation v) {
  return f.write(v == RequestChecksumCalculation::WhenSupported ? "WhenSupported" : "WhenRequired");
}
bool debug_fmt(debug_render::Formatter& f, ResponseChecksumValidation v) {
  return f.write(v == ResponseChecksumValidation::WhenSupported ? "WhenSupported" : "WhenRequired");
}

bool UnknownRequestChecksumCalculationError::fmt_display(debug_render::Formatter& f) const {
  return write_unknown(f, "request_checksum_calculation", value_);
}
bool UnknownRequestChecksumCalculationError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("UnknownRequestChecksumCalculationError")
      .field("request_checksum_calculation", value_)
      .finish();
}
bool UnknownResponseChecksumValidationError::fmt_display(debug_render::Formatter& f) const {
  return write_unknown(f, "response_checksum_validation", value_);
}
bool UnknownResponseChecksumValidationError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("UnknownResponseChecksumValidationError")
      .field("response_checksum_validation", value_)
      .finish();
}

base_error::Result<RequestChecksumCalculation, UnknownRequestChecksumCalculationError>
parse_request_checksum_calculation(std::string_view text) {
  const auto known = parse_known(text);
  // The text is just a view of the caller's characters, so the error takes its own copy and can
  // outlive them.
  if (!known) return std::unexpected(UnknownRequestChecksumCalculationError(std::string(text)));
  return *known == Known::WhenSupported ? RequestChecksumCalculation::WhenSupported
                                        : RequestChecksumCalculation::WhenRequired;
}

base_error::Result<ResponseChecksumValidation, UnknownResponseChecksumValidationError>
parse_response_checksum_validation(std::string_view text) {
  const auto known = parse_known(text);
  // As in the request parser, the error owns its text; its separate type lets the message name the
  // right setting.
  if (!known) return std::unexpected(UnknownResponseChecksumValidationError(std::string(text)));
  return *known == Known::WhenSupported ? ResponseChecksumValidation::WhenSupported
                                        : ResponseChecksumValidation::WhenRequired;
}

}  // namespace tazu_vorlin_types::checksum_config
