#include "jov_util/open.hpp"

#include <base_error/result.hpp>

#include "platform_process/process.hpp"

namespace jov_util::open {

Error Error::io(jov_os_shim::IoError error) {
  Error e(Kind::Io);
  e.io_ = std::make_shared<jov_os_shim::IoError>(std::move(error));
  return e;
}

std::string Error::display() const {
  return kind_ == Kind::Io ? io_->display() : "Failed to open URL";
}

std::string Error::debug() const {
  return kind_ == Kind::Io ? "Io(" + io_->debug() + ")" : "OpenFailed";
}

const jov_os_shim::StdError* Error::source() const { return io_.get(); }

namespace {
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

bool is_valid_url(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos || !is_alpha(url[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = url[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  // Unreserved and reserved characters of RFC 3986, and complete percent escapes.
  constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=";
  for (size_t i = colon + 1; i < url.size(); ++i) {
    char c = url[i];
    if (is_alpha(c) || is_digit(c) || kAllowed.find(c) != std::string_view::npos) continue;
    if (c == '%' && i + 2 < url.size() && is_hex(url[i + 1]) && is_hex(url[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

base_error::Result<void, Error> open_url(std::string_view url,
                                         std::function<void(const Error&)> on_failure) {
  if (!is_valid_url(url)) return std::unexpected(Error::open_failed());
  platform_process::Command command;
  command.program = "xdg-open";
  command.args = {std::string(url)};
  auto exited = [on_failure = std::move(on_failure)](platform_process::ExitStatus status) {
    if (!status.success() && on_failure) on_failure(Error::open_failed());
  };
  if (auto started = platform_process::spawn_detached(command, std::move(exited)); !started) {
    return std::unexpected(Error::io(started.error().io_error()));
  }
  return {};
}

base_error::Result<void, Error> open_macos(std::string_view url,
                                           std::function<void(const Error&)> on_failure) {
  return open_url(url, std::move(on_failure));
}

}  // namespace jov_util::open
