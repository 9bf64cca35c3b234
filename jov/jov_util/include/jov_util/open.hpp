// Opening a URL with the desktop's default handler.
#pragma once

#include <base_error/result.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "jov_os_shim/error.hpp"

namespace jov_util::open {

class Error : public jov_os_shim::StdError {
 public:
  enum class Kind { Io, OpenFailed };
  static Error io(jov_os_shim::IoError error);
  static Error open_failed() { return Error(Kind::OpenFailed); }

  Kind kind() const { return kind_; }
  // The I/O error's text, or "Failed to open URL".
  std::string display() const override;
  std::string debug() const override;
  const jov_os_shim::StdError* source() const override;

 private:
  explicit Error(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::shared_ptr<const jov_os_shim::IoError> io_;
};

// Whether the text is an absolute URL: a scheme, ":", and only characters a URL may hold
// (a space, for one, is not).
bool is_valid_url(std::string_view url);

// The system's default handler for a URL.
// Refuses text that is no valid URL ("Failed to open URL"), then starts `xdg-open` with the URL
// as its one argument (no shell), detached, and returns once it started: an opener that
// stays in the foreground (a browser it became) holds up nobody. A failure to start it is
// returned; a non-zero exit later is handed to `on_failure` ("Failed to open URL"), on the
// thread that collects the opener's exit.
[[nodiscard]] base_error::Result<void, Error> open_url(
    std::string_view url, std::function<void(const Error&)> on_failure = {});

// The body of `open_url` under the name the desktop it was first written for gives it, for
// callers that hold borrowed text: the same check, the same opener, the same errors.
[[nodiscard]] base_error::Result<void, Error> open_macos(
    std::string_view url, std::function<void(const Error&)> on_failure = {});

}  // namespace jov_util::open
