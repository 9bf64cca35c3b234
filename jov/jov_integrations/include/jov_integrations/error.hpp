// The one error of every integration, the form in which it is shown to a person, and the
// helpers that turn an I/O failure into it.
//
// Operations return `Result<T>`; none throws. A file error carries the path it concerns
// (`with_path`, which makes a permission failure `PermissionDenied` so that the user is shown
// the repair command) or the action that failed (`with_context`).
#pragma once

#include <base_error/result.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "jov_integrations/input_method_error.hpp"
#include "jov_os_shim/error.hpp"
#include "jov_util/directories.hpp"

namespace jov_integrations::error {

using std::filesystem::path;

// What `verbose_message` gives: a first line and optional further lines.
struct VerboseMessage {
  std::string message;
  std::optional<std::string> details;

  // The message and a line break; with details, a further line break, the details and two
  // line breaks.
  std::string to_string() const;
};

class Error : public jov_os_shim::StdError {
 public:
  enum class Kind {
    LegacyInstallation,
    ImproperInstallation,
    NotInstalled,
    FileDoesNotExist,
    Io,
    Dir,
    Regex,
    StripPrefix,
    Custom,
    InputMethod,
    ApplicationNotInstalled,
    Json,
    PList,
    PermissionDenied,
    Posix,
    Context,
  };

  static Error legacy_installation(std::string text) {
    return text_error(Kind::LegacyInstallation, std::move(text));
  }
  static Error improper_installation(std::string text) {
    return text_error(Kind::ImproperInstallation, std::move(text));
  }
  static Error not_installed(std::string text) {
    return text_error(Kind::NotInstalled, std::move(text));
  }
  static Error file_does_not_exist(path p);
  static Error io(jov_os_shim::IoError e);
  static Error dir(jov_util::directories::DirectoryError e);
  // `message` is the engine's message.
  static Error regex(std::string message);
  static Error strip_prefix() { return Error(Kind::StripPrefix); }
  static Error custom(std::string text) { return text_error(Kind::Custom, std::move(text)); }
  static Error input_method(input_method::InputMethodError e);
  static Error application_not_installed(std::string name) {
    return text_error(Kind::ApplicationNotInstalled, std::move(name));
  }
  // `message` is the JSON reader's or the property-list reader's own.
  static Error json(std::string message) { return text_error(Kind::Json, std::move(message)); }
  static Error plist(std::string message) { return text_error(Kind::PList, std::move(message)); }
  static Error permission_denied(path p, jov_os_shim::IoError inner);
  static Error posix(int error_number);
  static Error context(Error error, std::string context);

  Kind kind() const { return kind_; }
  // The text of the text variants (and of Json, PList and Context's context).
  const std::string& text() const { return text_; }
  const path& file_path() const { return path_; }
  // The held error of Io, Dir, InputMethod and PermissionDenied (its `inner`); Context's `error`.
  const jov_os_shim::StdError* held() const { return held_.get(); }
  const input_method::InputMethodError* input_method_error() const;
  const jov_os_shim::IoError* io_error() const;
  const Error* context_error() const;
  int posix_errno() const { return errno_; }

  std::string display() const override;
  std::string debug() const override;
  const jov_os_shim::StdError* source() const override;

  VerboseMessage verbose_message() const;

 private:
  explicit Error(Kind kind) : kind_(kind) {}
  static Error text_error(Kind kind, std::string text) {
    Error e(kind);
    e.text_ = std::move(text);
    return e;
  }

  Kind kind_;
  std::string text_;
  path path_;
  int errno_ = 0;
  // Shared only so that Error stays cheap to move and copy; never changed after construction.
  std::shared_ptr<const jov_os_shim::StdError> held_;
};

template <typename T>
using Result = base_error::Result<T, Error>;

// The extension operations of `ErrorExt` (below), as free functions over any result whose
// error is an I/O error: `with_context` and `with_path`.

// A failed I/O result as `Context`: `make_context(io_error)` names the action.
template <typename T, typename F>
[[nodiscard]] Result<T> with_context(base_error::Result<T, jov_os_shim::IoError> result,
                                     F&& make_context) {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  std::string text = make_context(result.error());
  return std::unexpected(Error::context(Error::io(std::move(result.error())), std::move(text)));
}

// A failed I/O result as `PermissionDenied` for `p` when permission was denied, else `Io`.
Error from_io(jov_os_shim::IoError e, const path& p);

template <typename T>
[[nodiscard]] Result<T> with_path(base_error::Result<T, jov_os_shim::IoError> result,
                                  const path& p) {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected(from_io(std::move(result.error()), p));
}

// The two operations under the extension's name, for callers that spell them as its members
// (`ErrorExt::with_path(std::move(result), p)`); the free functions above do the work.
struct ErrorExt {
  template <typename T, typename F>
  [[nodiscard]] static Result<T> with_context(base_error::Result<T, jov_os_shim::IoError> result,
                                              F&& make_context) {
    return error::with_context(std::move(result), std::forward<F>(make_context));
  }
  template <typename T>
  [[nodiscard]] static Result<T> with_path(base_error::Result<T, jov_os_shim::IoError> result,
                                           const path& p) {
    return error::with_path(std::move(result), p);
  }
};

// The displayed form of a path: UTF-8 with invalid sequences replaced by U+FFFD.
std::string path_text(const path& p);

}  // namespace jov_integrations::error

namespace jov_integrations {
using error::Error;
using error::Result;
}  // namespace jov_integrations
