/*
 * Implements the library's general Error: factories that pair a kind with its payload, and the
 * texts and causes read back from it. Text, desktop and shell details sit in fields of their own,
 * while wrapped errors share one payload pointer whose real type is known only from the kind.
 * Factories and accessors must therefore agree on which kind holds which type. display() gives the
 * message, debug() the variant with its payload, and source() the next error down the chain.
 */
#include "jov_util/error.hpp"

#include <fmt/format.h>

#include "jov_util/shell.hpp"

namespace jov_util {

using jov_os_shim::debug_quoted;
using jov_os_shim::IoError;

namespace {
// Carries the message of a JSON failure together with the I/O error behind it, if there was one.
class JsonText : public jov_os_shim::StdError {
 public:
  JsonText(std::string text, std::optional<IoError> io) : text_(std::move(text)) {
    if (io) io_ = std::make_shared<IoError>(std::move(*io));
  }
  std::string display() const override { return text_; }
  // Null when no I/O error was given, which ends the chain at the message.
  const jov_os_shim::StdError* source() const override { return io_.get(); }

 private:
  std::string text_;
  std::shared_ptr<const IoError> io_;
};
}  // namespace

std::string UnknownDesktopErrContext::display() const {
  return fmt::format("XDG_CURRENT_DESKTOP: `{}`, XDG_SESSION_DESKTOP: `{}`, GDMSESSION: `{}`",
                     xdg_current_desktop, xdg_session_desktop, gdm_session);
}

// The payload must be an IoError for this kind, because io_error() casts to that type without a
// run-time check.
Error Error::io(IoError error) {
  Error e(Kind::IoError);
  e.payload_ = std::make_shared<IoError>(std::move(error));
  return e;
}

Error Error::directory(directories::DirectoryError error) {
  Error e(Kind::Directory);
  e.payload_ = std::make_shared<directories::DirectoryError>(std::move(error));
  return e;
}

// These constructors delegate to the factories, so an error converted this way gets the same kind
// and payload as one built by name.
Error::Error(directories::DirectoryError error) : Error(directory(std::move(error))) {}
Error::Error(IoError error) : Error(io(std::move(error))) {}

Error Error::unknown_shell(std::string shell) {
  Error e(Kind::UnknownShell);
  e.text_ = std::move(shell);
  return e;
}

// The view is copied into a string, so the error does not depend on the caller's buffer after this
// returns.
Error Error::missing_env(std::string_view variable) {
  Error e(Kind::MissingEnv);
  e.text_ = std::string(variable);
  return e;
}

Error Error::unknown_display_server(std::string name) {
  Error e(Kind::UnknownDisplayServer);
  e.text_ = std::move(name);
  return e;
}

Error Error::unknown_desktop(UnknownDesktopErrContext context) {
  Error e(Kind::UnknownDesktop);
  e.desktop_ = std::move(context);
  return e;
}

Error Error::str_utf8(jov_os_shim::utf8::Utf8Error error) {
  Error e(Kind::StrUtf8Error);
  e.payload_ = std::make_shared<jov_os_shim::utf8::Utf8Error>(error);
  return e;
}

// The shell is kept as a plain int. display() casts it back to the enum and debug() uses it as an
// array index, so it must be the value of a real shell.
Error Error::shell_version(shell::Shell shell) {
  Error e(Kind::ShellVersion);
  e.shell_ = static_cast<int>(shell);
  return e;
}

// The text is the whole message; io is reachable later through source() and is not mentioned in
// display().
Error Error::json(std::string text, std::optional<IoError> io) {
  Error e(Kind::Json);
  e.payload_ = std::make_shared<JsonText>(std::move(text), std::move(io));
  return e;
}

std::string_view Error::variant_name() const {
  switch (kind_) {
    case Kind::IoError:
      return "IoError";
    case Kind::UnsupportedPlatform:
      return "UnsupportedPlatform";
    case Kind::UnsupportedArch:
      return "UnsupportedArch";
    case Kind::Directory:
      return "Directory";
    case Kind::NoParentProcess:
      return "NoParentProcess";
    case Kind::HwidNotFound:
      return "HwidNotFound";
    case Kind::UnknownShell:
      return "UnknownShell";
    case Kind::MissingEnv:
      return "MissingEnv";
    case Kind::UnknownDisplayServer:
      return "UnknownDisplayServer";
    case Kind::UnknownDesktop:
      return "UnknownDesktop";
    case Kind::StrUtf8Error:
      return "StrUtf8Error";
    case Kind::ShellVersion:
      return "ShellVersion";
    case Kind::Json:
      return "Json";
  }
  return "";
}

// The kind is tested before the cast because the same pointer holds other types for other kinds,
// or nothing.
const directories::DirectoryError* Error::directory_error() const {
  return kind_ == Kind::Directory ? static_cast<const directories::DirectoryError*>(payload_.get())
                                  : nullptr;
}

// Null for a JSON or directory error even if an I/O error lies beneath it; that one is found
// through source().
const IoError* Error::io_error() const {
  return kind_ == Kind::IoError ? static_cast<const IoError*>(payload_.get()) : nullptr;
}

std::string Error::display() const {
  switch (kind_) {
    case Kind::IoError:
      // The message leaves out the cause, so a caller wanting the reason has to follow source().
      return "io operation error";
    case Kind::UnsupportedPlatform:
      return "unsupported platform";
    case Kind::UnsupportedArch:
      return "unsupported architecture";
    case Kind::Directory:
      // The directory error speaks for itself, with no prefix added.
      return payload_->display();
    case Kind::NoParentProcess:
      return "process has no parent";
    case Kind::HwidNotFound:
      return "could not find the os hwid";
    case Kind::UnknownShell:
      return fmt::format("the shell, `{}`, isn't supported yet", text_);
    case Kind::MissingEnv:
      return fmt::format("missing environment variable `{}`", text_);
    case Kind::UnknownDisplayServer:
      return fmt::format("unknown display server `{}`", text_);
    case Kind::UnknownDesktop:
      return "unknown desktop, checked environment variables: " + desktop_.display();
    case Kind::StrUtf8Error:
      return payload_->display();
    case Kind::ShellVersion:
      return fmt::format("Failed to parse shell {} version",
                         shell::display(static_cast<shell::Shell>(shell_)));
    case Kind::Json:
      return payload_->display();
  }
  return "";
}

std::string Error::debug() const {
  std::string name(variant_name());
  switch (kind_) {
    case Kind::IoError:
    case Kind::Directory:
    case Kind::StrUtf8Error:
      return name + "(" + payload_->debug() + ")";
    case Kind::Json:
      // Prints the message as quoted text, so the I/O error behind it does not appear here.
      return name + "(" + debug_quoted(payload_->display()) + ")";
    case Kind::UnknownShell:
    case Kind::MissingEnv:
    case Kind::UnknownDisplayServer:
      return name + "(" + debug_quoted(text_) + ")";
    case Kind::UnknownDesktop:
      return fmt::format(
          "{}(UnknownDesktopErrContext {{ xdg_current_desktop: {}, xdg_session_desktop: {}, "
          "gdm_session: {} }})",
          name, debug_quoted(desktop_.xdg_current_desktop),
          debug_quoted(desktop_.xdg_session_desktop), debug_quoted(desktop_.gdm_session));
    case Kind::ShellVersion: {
      // Indexed by the number stored in shell_, so the names must stay in the order of
      // shell::Shell, and a new shell needs an entry here.
      static constexpr std::string_view kNames[] = {"Bash", "Zsh", "Fish", "Nu"};
      return name + "(" + std::string(kNames[shell_]) + ")";
    }
    default:
      return name;
  }
}

// Returns the first error whose text display() has not already given. For an I/O error that is the
// payload itself. A directory or JSON payload has already supplied the message, so its own source
// is returned: a directory error wrapping an I/O error leads straight to the I/O error.
const jov_os_shim::StdError* Error::source() const {
  switch (kind_) {
    case Kind::IoError:
      return payload_.get();
    case Kind::Directory:
      return payload_->source();
    case Kind::Json:
      return payload_->source();
    // A UTF-8 error also lands here: it has a payload, but display() has already given its text,
    // so the chain ends.
    default:
      return nullptr;
  }
}

}  // namespace jov_util
