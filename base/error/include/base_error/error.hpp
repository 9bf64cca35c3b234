// The one shape of the product's errors, from the base libraries up to the desktop.
//
// Failure returns a value: an operation that can fail returns base_error::Result<T, E>
// (result.hpp), where E is a library's own error type derived from StdError: a fixed display
// text, a developer rendering and an optional cause. Any such error prints, walks its chain
// of causes and logs without its concrete type being known. Cancellation of a coroutine
// unwinds (it is not a failure of the operation); no other exception crosses a library
// interface. The SDK's errors meet it in one bridge, tazu_vorlin_types/error/std_error_bridge.hpp.
//
// IoError is the operating-system error every layer reports: a kind that callers branch
// on, plus the system's text "No such file or directory (os error 2)" or a message of our
// own. jov_os_shim re-exports these names for the product's libraries.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace base_error {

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

// Passes the error of a failed result on to the caller, converted to the caller's error
// type where that converts implicitly:
//   auto text = read(path);
//   if (!text) return propagate(text);
// or through `wrap` where it needs a named conversion:
//   if (!home) return propagate(home, Error::directory);
template <class T, class E>
[[nodiscard]] std::unexpected<E> propagate(std::expected<T, E>& failed) {
  return std::unexpected<E>(std::move(failed).error());
}
template <class T, class E, class Wrap>
[[nodiscard]] auto propagate(std::expected<T, E>& failed, Wrap&& wrap) {
  return std::unexpected(std::forward<Wrap>(wrap)(std::move(failed).error()));
}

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
  IoError(IoErrorKind kind, int os_code, std::string message, std::shared_ptr<const StdError> cause)
      : kind_(kind), os_code_(os_code), message_(std::move(message)), cause_(std::move(cause)) {}

  IoErrorKind kind_;
  int os_code_;
  std::string message_;
  std::shared_ptr<const StdError> cause_;
};

}  // namespace base_error
