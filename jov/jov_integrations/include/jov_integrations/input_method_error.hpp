// The input method's error vocabulary. The integration reports it inside its own error, and
// the command-line tool reports the outcome of its input-method check as the JSON form of
// this type on its standard output, which `read_input_method_error` reads back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "jov_os_shim/error.hpp"

namespace jov_integrations::input_method {

class InputMethodError : public jov_os_shim::StdError {
 public:
  enum class Kind {
    CouldNotListInputSources,
    NoInputSourcesForBundleIdentifier,
    InvalidDestination,
    InvalidBundlePath,
    InvalidBundle,
    OSStatusError,
    NotEnabled,
    NotSelected,
    NotRunning,
    UnknownError,
    NotInstalled,
  };

  // A variant without fields.
  static InputMethodError of(Kind kind) { return InputMethodError(kind, {}, 0); }
  static InputMethodError no_input_sources_for_bundle_identifier(std::string identifier) {
    return InputMethodError(Kind::NoInputSourcesForBundleIdentifier, std::move(identifier), 0);
  }
  static InputMethodError invalid_bundle(std::string inner) {
    return InputMethodError(Kind::InvalidBundle, std::move(inner), 0);
  }
  static InputMethodError os_status(int32_t status) {
    return InputMethodError(Kind::OSStatusError, {}, status);
  }

  Kind kind() const { return kind_; }
  // The identifier of NoInputSourcesForBundleIdentifier or the inner text of InvalidBundle.
  const std::string& text() const { return text_; }
  int32_t status() const { return status_; }

  std::string display() const override;
  std::string debug() const override;

  bool operator==(const InputMethodError& other) const {
    return kind_ == other.kind_ && text_ == other.text_ && status_ == other.status_;
  }

 private:
  InputMethodError(Kind kind, std::string text, int32_t status)
      : kind_(kind), text_(std::move(text)), status_(status) {}
  Kind kind_;
  std::string text_;
  int32_t status_;
};

// Reads the JSON form: a variant without fields as its name in a string or as {"Name": null};
// NoInputSourcesForBundleIdentifier and InvalidBundle as {"Name": {"field": "text"}} or
// {"Name": ["text"]}; OSStatusError as {"OSStatusError": n} with n a 32-bit integer. Anything
// else (an unknown name, a field given twice or missing, a number out of range, a second
// value or other text after the first) gives none.
[[nodiscard]] std::optional<InputMethodError> read_input_method_error(std::string_view json);

}  // namespace jov_integrations::input_method
