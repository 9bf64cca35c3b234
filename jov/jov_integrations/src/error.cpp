#include "jov_integrations/error.hpp"

#include <fmt/format.h>

#include <cstring>

#include "jov_os_shim/utf8.hpp"

namespace jov_integrations::error {

namespace {

constexpr std::string_view kCliName = "yelm";

// The SGR escapes of the permission hint; written whatever the output device.
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kMagenta = "\x1b[35m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kDefaultColor = "\x1b[39m";

// A held error that is only a text: the regular-expression engine's message.
class TextError : public jov_os_shim::StdError {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string display() const override { return text_; }
  std::string debug() const override { return jov_os_shim::debug_quoted(text_); }

 private:
  std::string text_;
};

std::string_view errno_name(int code) {
  const char* name = ::strerrorname_np(code);
  return name ? name : "UNKNOWN";
}

std::string_view variant_name(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::LegacyInstallation:
      return "LegacyInstallation";
    case Error::Kind::ImproperInstallation:
      return "ImproperInstallation";
    case Error::Kind::NotInstalled:
      return "NotInstalled";
    case Error::Kind::FileDoesNotExist:
      return "FileDoesNotExist";
    case Error::Kind::Io:
      return "Io";
    case Error::Kind::Dir:
      return "Dir";
    case Error::Kind::Regex:
      return "Regex";
    case Error::Kind::StripPrefix:
      return "StripPrefix";
    case Error::Kind::Custom:
      return "Custom";
    case Error::Kind::InputMethod:
      return "InputMethod";
    case Error::Kind::ApplicationNotInstalled:
      return "ApplicationNotInstalled";
    case Error::Kind::Json:
      return "Json";
    case Error::Kind::PList:
      return "PList";
    case Error::Kind::PermissionDenied:
      return "PermissionDenied";
    case Error::Kind::Posix:
      return "Posix";
    case Error::Kind::Context:
      return "Context";
  }
  return "";
}

}  // namespace

std::string VerboseMessage::to_string() const {
  std::string out = message + "\n";
  if (details) out += "\n" + *details + "\n\n";
  return out;
}

std::string path_text(const path& p) { return jov_os_shim::utf8::from_utf8_lossy(p.native()); }

Error Error::file_does_not_exist(path p) {
  Error e(Kind::FileDoesNotExist);
  e.path_ = std::move(p);
  return e;
}

Error Error::io(jov_os_shim::IoError io) {
  Error e(Kind::Io);
  e.held_ = std::make_shared<jov_os_shim::IoError>(std::move(io));
  return e;
}

Error Error::dir(jov_util::directories::DirectoryError d) {
  Error e(Kind::Dir);
  e.held_ = std::make_shared<jov_util::directories::DirectoryError>(std::move(d));
  return e;
}

Error Error::regex(std::string message) {
  Error e(Kind::Regex);
  e.held_ = std::make_shared<TextError>(std::move(message));
  return e;
}

Error Error::input_method(input_method::InputMethodError im) {
  Error e(Kind::InputMethod);
  e.held_ = std::make_shared<input_method::InputMethodError>(std::move(im));
  return e;
}

Error Error::permission_denied(path p, jov_os_shim::IoError inner) {
  Error e(Kind::PermissionDenied);
  e.path_ = std::move(p);
  e.held_ = std::make_shared<jov_os_shim::IoError>(std::move(inner));
  return e;
}

Error Error::posix(int error_number) {
  Error e(Kind::Posix);
  e.errno_ = error_number;
  e.held_ = std::make_shared<jov_os_shim::IoError>(jov_os_shim::IoError::from_errno(error_number));
  return e;
}

Error Error::context(Error error, std::string context) {
  Error e(Kind::Context);
  e.text_ = std::move(context);
  e.held_ = std::make_shared<Error>(std::move(error));
  return e;
}

const input_method::InputMethodError* Error::input_method_error() const {
  return kind_ == Kind::InputMethod
             ? static_cast<const input_method::InputMethodError*>(held_.get())
             : nullptr;
}

const jov_os_shim::IoError* Error::io_error() const {
  return kind_ == Kind::Io || kind_ == Kind::PermissionDenied
             ? static_cast<const jov_os_shim::IoError*>(held_.get())
             : nullptr;
}

const Error* Error::context_error() const {
  return kind_ == Kind::Context ? static_cast<const Error*>(held_.get()) : nullptr;
}

std::string Error::display() const {
  switch (kind_) {
    case Kind::LegacyInstallation:
      return "Legacy integration: " + text_;
    case Kind::ImproperInstallation:
      return "Improper integration installation: " + text_;
    case Kind::NotInstalled:
      return "Integration not installed: " + text_;
    case Kind::FileDoesNotExist:
      return "File does not exist: " + path_text(path_);
    case Kind::Io:
      return "IO Error: " + held_->display();
    case Kind::Dir:
      return held_->display();
    case Kind::Regex:
      return "Regex Error: " + held_->display();
    case Kind::StripPrefix:
      return "prefix not found";
    case Kind::Custom:
      return text_;
    case Kind::InputMethod:
      return held_->display();
    case Kind::ApplicationNotInstalled:
      return "Application not installed: " + text_;
    case Kind::Json:
      return text_;
    case Kind::PList:
      return text_;
    case Kind::PermissionDenied:
      return "Permission denied: " + path_text(path_);
    case Kind::Posix:
      return fmt::format("POSIX error: {}: {}", errno_name(errno_), std::strerror(errno_));
    case Kind::Context:
      return text_ + ": " + held_->display();
  }
  return {};
}

std::string Error::debug() const {
  using jov_os_shim::debug_quoted;
  const std::string_view name = variant_name(kind_);
  switch (kind_) {
    case Kind::FileDoesNotExist:
      return fmt::format("{}({})", name, debug_quoted(path_text(path_)));
    case Kind::Io:
    case Kind::Dir:
    case Kind::Regex:
    case Kind::InputMethod:
      return fmt::format("{}({})", name, held_->debug());
    case Kind::StripPrefix:
      return "StripPrefix(StripPrefixError(()))";
    case Kind::PermissionDenied:
      return fmt::format("PermissionDenied {{ path: {}, inner: {} }}",
                         debug_quoted(path_text(path_)), held_->debug());
    case Kind::Posix:
      return fmt::format("Posix({})", errno_name(errno_));
    case Kind::Context:
      return fmt::format("Context {{ error: {}, context: {} }}", held_->debug(),
                         debug_quoted(text_));
    default:
      return fmt::format("{}({})", name, debug_quoted(text_));
  }
}

const jov_os_shim::StdError* Error::source() const {
  switch (kind_) {
    case Kind::Io:
    case Kind::Regex:
    case Kind::Posix:
    case Kind::Context:
      return held_.get();
    case Kind::Dir:
    case Kind::InputMethod:
      return held_->source();  // transparent
    default:
      return nullptr;
  }
}

VerboseMessage Error::verbose_message() const {
  if (kind_ != Kind::PermissionDenied) return VerboseMessage{display(), std::nullopt};
  const std::string command = fmt::format("sudo {} debug fix-permissions", kCliName);
  VerboseMessage m;
  m.message = fmt::format("Permissions denied for {}{}{}", kBold, path_text(path_), kReset);
  m.details = fmt::format("To automatically fix the permissions run: {}{}{}\n\n  Error: {}{}{}",
                          kMagenta, command, kDefaultColor, kRed, held_->display(), kDefaultColor);
  return m;
}

Error from_io(jov_os_shim::IoError e, const path& p) {
  if (e.kind() == jov_os_shim::IoErrorKind::PermissionDenied)
    return Error::permission_denied(p, std::move(e));
  return Error::io(std::move(e));
}

}  // namespace jov_integrations::error
