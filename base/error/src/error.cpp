/*
 * Builds operating-system and custom errors and renders them as text. An error number is first
 * mapped to a kind, then number, kind and system text are stored together in an IoError. A nonzero
 * stored number is what marks a system error, and both renderings test it to choose their form.
 * Causes are linked through source(), and error_chain follows those links without knowing the
 * concrete types.
 */
#include "base_error/error.hpp"

#include <string.h>

#include <cerrno>

#include "debug_render/debug_render.hpp"

namespace base_error {

// Goes from the error to its causes, outermost first, and stops at the first null source(). The
// pointers are borrowed from the errors that own them, so `error` must stay alive during the call,
// and a chain that led back to itself would never end.
std::string error_chain(const StdError& error) {
  std::string text = error.display();
  for (const StdError* cause = error.source(); cause != nullptr; cause = cause->source()) {
    text += ": ";
    text += cause->display();
  }
  return text;
}

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// kind with no text here. The return after it serves values that match no enumerator.
std::string_view io_error_kind_description(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound:
      return "entity not found";
    case IoErrorKind::PermissionDenied:
      return "permission denied";
    case IoErrorKind::ConnectionRefused:
      return "connection refused";
    case IoErrorKind::ConnectionReset:
      return "connection reset";
    case IoErrorKind::ConnectionAborted:
      return "connection aborted";
    case IoErrorKind::NotConnected:
      return "not connected";
    case IoErrorKind::AddrInUse:
      return "address in use";
    case IoErrorKind::AddrNotAvailable:
      return "address not available";
    case IoErrorKind::BrokenPipe:
      return "broken pipe";
    case IoErrorKind::AlreadyExists:
      return "entity already exists";
    case IoErrorKind::WouldBlock:
      return "operation would block";
    case IoErrorKind::NotADirectory:
      return "not a directory";
    case IoErrorKind::IsADirectory:
      return "is a directory";
    case IoErrorKind::DirectoryNotEmpty:
      return "directory not empty";
    case IoErrorKind::ReadOnlyFilesystem:
      return "read-only filesystem or storage medium";
    case IoErrorKind::InvalidInput:
      return "invalid input parameter";
    case IoErrorKind::InvalidData:
      return "invalid data";
    case IoErrorKind::TimedOut:
      return "timed out";
    case IoErrorKind::WriteZero:
      return "write zero";
    case IoErrorKind::Interrupted:
      return "operation interrupted";
    case IoErrorKind::Unsupported:
      return "unsupported";
    case IoErrorKind::UnexpectedEof:
      return "unexpected end of file";
    case IoErrorKind::OutOfMemory:
      return "out of memory";
    case IoErrorKind::Other:
      return "other error";
  }
  return "other error";
}

std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound:
      return "NotFound";
    case IoErrorKind::PermissionDenied:
      return "PermissionDenied";
    case IoErrorKind::ConnectionRefused:
      return "ConnectionRefused";
    case IoErrorKind::ConnectionReset:
      return "ConnectionReset";
    case IoErrorKind::ConnectionAborted:
      return "ConnectionAborted";
    case IoErrorKind::NotConnected:
      return "NotConnected";
    case IoErrorKind::AddrInUse:
      return "AddrInUse";
    case IoErrorKind::AddrNotAvailable:
      return "AddrNotAvailable";
    case IoErrorKind::BrokenPipe:
      return "BrokenPipe";
    case IoErrorKind::AlreadyExists:
      return "AlreadyExists";
    case IoErrorKind::WouldBlock:
      return "WouldBlock";
    case IoErrorKind::NotADirectory:
      return "NotADirectory";
    case IoErrorKind::IsADirectory:
      return "IsADirectory";
    case IoErrorKind::DirectoryNotEmpty:
      return "DirectoryNotEmpty";
    case IoErrorKind::ReadOnlyFilesystem:
      return "ReadOnlyFilesystem";
    case IoErrorKind::InvalidInput:
      return "InvalidInput";
    case IoErrorKind::InvalidData:
      return "InvalidData";
    case IoErrorKind::TimedOut:
      return "TimedOut";
    case IoErrorKind::WriteZero:
      return "WriteZero";
    case IoErrorKind::Interrupted:
      return "Interrupted";
    case IoErrorKind::Unsupported:
      return "Unsupported";
    case IoErrorKind::UnexpectedEof:
      return "UnexpectedEof";
    case IoErrorKind::OutOfMemory:
      return "OutOfMemory";
    case IoErrorKind::Other:
      return "Other";
  }
  return "Other";
}

// Several numbers may share a kind, as EACCES and EPERM do, so the number can't be recovered from
// the kind. Numbers not listed become Other. InvalidData, WriteZero and UnexpectedEof have no
// number here and come only from custom().
IoErrorKind io_error_kind_from_errno(int code) {
  switch (code) {
    case ENOENT:
      return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return IoErrorKind::PermissionDenied;
    case ECONNREFUSED:
      return IoErrorKind::ConnectionRefused;
    case ECONNRESET:
      return IoErrorKind::ConnectionReset;
    case ECONNABORTED:
      return IoErrorKind::ConnectionAborted;
    case ENOTCONN:
      return IoErrorKind::NotConnected;
    case EADDRINUSE:
      return IoErrorKind::AddrInUse;
    case EADDRNOTAVAIL:
      return IoErrorKind::AddrNotAvailable;
    case EPIPE:
      return IoErrorKind::BrokenPipe;
    case EEXIST:
      return IoErrorKind::AlreadyExists;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so a case of its own would be a duplicate
    // label.
    case EAGAIN:
      return IoErrorKind::WouldBlock;
    case ENOTDIR:
      return IoErrorKind::NotADirectory;
    case EISDIR:
      return IoErrorKind::IsADirectory;
    case ENOTEMPTY:
      return IoErrorKind::DirectoryNotEmpty;
    case EROFS:
      return IoErrorKind::ReadOnlyFilesystem;
    case EINVAL:
      return IoErrorKind::InvalidInput;
    case ETIMEDOUT:
      return IoErrorKind::TimedOut;
    case EINTR:
      return IoErrorKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP:
      return IoErrorKind::Unsupported;
    case ENOMEM:
      return IoErrorKind::OutOfMemory;
    default:
      return IoErrorKind::Other;
  }
}

static std::string os_message(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  // Returning a std::string copies the text before `buffer` goes out of scope.
  return text;
}

IoError IoError::from_errno(int code) {
  return IoError(io_error_kind_from_errno(code), code, os_message(code), nullptr);
}

// errno is read before from_errno runs, but the caller must come here straight after the failed
// call, since library calls in between may change errno.
IoError IoError::last_os_error() { return from_errno(errno); }

IoError IoError::from_error_code(const std::error_code& code) {
  // Values in these two categories are errno numbers on POSIX systems, so they can take the
  // from_errno path. Another category's numbers mean something else: for those the message is kept
  // with kind Other, and the number is dropped.
  if (code.category() == std::generic_category() || code.category() == std::system_category()) {
    return from_errno(code.value());
  }
  return custom(IoErrorKind::Other, code.message());
}

IoError IoError::custom(IoErrorKind kind, std::string message) {
  return IoError(kind, 0, std::move(message), nullptr);
}

IoError IoError::custom(IoErrorKind kind, std::string message,
                        std::shared_ptr<const StdError> cause) {
  // The cause is shared: copies of this error hold the same object, and the pointer from source()
  // stays valid while one of its owners lives.
  return IoError(kind, 0, std::move(message), std::move(cause));
}

std::string IoError::display() const {
  if (os_code_ != 0) return message_ + " (os error " + std::to_string(os_code_) + ")";
  return message_;
}

std::string IoError::debug() const {
  // OsText rendering quotes the message and escapes a byte such as 0xFF as \xFF, whereas display()
  // gives the message raw. The cause is not part of this text.
  const std::string message = debug_render::to_debug(debug_render::OsText{message_});
  if (os_code_ != 0) {
    return "Os { code: " + std::to_string(os_code_) +
           ", kind: " + std::string(io_error_kind_name(kind_)) + ", message: " + message + " }";
  }
  return "Custom { kind: " + std::string(io_error_kind_name(kind_)) + ", error: " + message + " }";
}

}  // namespace base_error
