// The error conventions every library of the product shares.
//
// Each library has its own error type with fixed display texts. All of them derive from
// `StdError`, so a caller can print any error, walk its chain of causes and log it without
// knowing its concrete type. `IoError` is the I/O error that the file-system context, the
// path lookups and the logging set-up report: a kind that callers branch on plus a text.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <system_error>

namespace jov_os_shim {

class StdError {
 public:
  virtual ~StdError() = default;
  // The fixed, user-facing text of this error alone (without its causes).
  virtual std::string display() const = 0;
  // A developer rendering: the variant name and its payload.
  virtual std::string debug() const { return display(); }
  // The error that caused this one, if any. Owned by this error.
  virtual const StdError* source() const { return nullptr; }
};

// The display text of an error followed by those of its causes, joined with ": ".
std::string error_chain(const StdError& error);

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
};

// The lower-case description of a kind, e.g. "entity not found".
std::string_view io_error_kind_description(IoErrorKind kind);
// The kind's name as written in code, e.g. "NotFound".
std::string_view io_error_kind_name(IoErrorKind kind);
IoErrorKind io_error_kind_from_errno(int code);

// An I/O error: either an operating-system error number, or a kind with a message of our own
// and an optional cause.
class IoError : public StdError {
 public:
  static IoError from_errno(int code);
  // The error of the last failed system call (reads errno).
  static IoError last_os_error();
  static IoError from_error_code(const std::error_code& code);
  static IoError custom(IoErrorKind kind, std::string message);
  static IoError custom(IoErrorKind kind, std::string message,
                        std::shared_ptr<const StdError> cause);

  IoErrorKind kind() const { return kind_; }
  // The operating-system error number, or 0 for an error of our own.
  int raw_os_error() const { return os_code_; }

  // "No such file or directory (os error 2)" for a system error, the message otherwise.
  std::string display() const override;
  // Os { code: 2, kind: NotFound, message: "No such file or directory" } or
  // Custom { kind: Other, error: "unimplemented" }.
  std::string debug() const override;
  const StdError* source() const override { return cause_.get(); }

 private:
  IoError(IoErrorKind kind, int os_code, std::string message,
          std::shared_ptr<const StdError> cause)
      : kind_(kind), os_code_(os_code), message_(std::move(message)), cause_(std::move(cause)) {}

  IoErrorKind kind_;
  int os_code_;
  std::string message_;
  std::shared_ptr<const StdError> cause_;
};

// The debug rendering of a text: in double quotes with Rust-style escapes, the way error
// debug forms and log fields show paths and user-given texts.
std::string debug_quoted(std::string_view text);

}  // namespace jov_os_shim

// Any product error prints its display text with fmt ("{}").
template <typename T>
  requires std::is_base_of_v<jov_os_shim::StdError, T>
struct fmt::formatter<T> : fmt::formatter<std::string_view> {
  auto format(const T& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.display(), ctx);
  }
};
