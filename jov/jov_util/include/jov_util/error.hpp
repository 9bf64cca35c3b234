// jov_util::Error: the error of the utility library's operations (system facts, bundle
// metadata, launch agents), also carried by the settings store.
#pragma once

#include <base_error/result.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "jov_os_shim/error.hpp"
#include "jov_os_shim/utf8.hpp"
#include "jov_util/directories.hpp"

namespace jov_util {

namespace shell {
enum class Shell;
}

// The desktop-environment variables that were looked at when no desktop was recognised.
struct UnknownDesktopErrContext {
  std::string xdg_current_desktop;
  std::string xdg_session_desktop;
  std::string gdm_session;
  // "XDG_CURRENT_DESKTOP: `a`, XDG_SESSION_DESKTOP: `b`, GDMSESSION: `c`"
  std::string display() const;
};

class Error : public jov_os_shim::StdError {
 public:
  enum class Kind {
    IoError,
    UnsupportedPlatform,
    UnsupportedArch,
    Directory,
    NoParentProcess,
    HwidNotFound,
    UnknownShell,
    MissingEnv,
    UnknownDisplayServer,
    UnknownDesktop,
    StrUtf8Error,
    ShellVersion,
    Json,
  };

  static Error io(jov_os_shim::IoError error);
  static Error unsupported_platform() { return Error(Kind::UnsupportedPlatform); }
  static Error unsupported_arch() { return Error(Kind::UnsupportedArch); }
  static Error directory(directories::DirectoryError error);
  static Error no_parent_process() { return Error(Kind::NoParentProcess); }
  static Error hwid_not_found() { return Error(Kind::HwidNotFound); }
  static Error unknown_shell(std::string shell);
  static Error missing_env(std::string_view variable);
  static Error unknown_display_server(std::string name);
  static Error unknown_desktop(UnknownDesktopErrContext context);
  static Error str_utf8(jov_os_shim::utf8::Utf8Error error);
  static Error shell_version(shell::Shell shell);
  // A JSON reader error: its own text, and the I/O error beneath it when it is one.
  static Error json(std::string text, std::optional<jov_os_shim::IoError> io = std::nullopt);

  // Conversions, so that `return std::unexpected(Error(dir_error))` reads naturally.
  Error(directories::DirectoryError error);  // NOLINT(google-explicit-constructor)
  Error(jov_os_shim::IoError error);         // NOLINT(google-explicit-constructor)

  Kind kind() const { return kind_; }
  std::string_view variant_name() const;
  const directories::DirectoryError* directory_error() const;
  const jov_os_shim::IoError* io_error() const;

  std::string display() const override;
  std::string debug() const override;
  const jov_os_shim::StdError* source() const override;

 private:
  explicit Error(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string text_;
  UnknownDesktopErrContext desktop_;
  int shell_ = 0;
  // The wrapped error (I/O, directory, UTF-8) and, for Json, the I/O error beneath it.
  std::shared_ptr<const jov_os_shim::StdError> payload_;
};

template <typename T>
using Result = base_error::Result<T, Error>;

}  // namespace jov_util
