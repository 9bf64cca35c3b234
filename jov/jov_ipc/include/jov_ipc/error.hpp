// The error vocabulary of the IPC library. Every error displays as the text of what it
// wraps, without a prefix.
#pragma once

#include <string>
#include <variant>

#include "jov_ipc/unix_socket.hpp"
#include "jov_os_shim/error.hpp"
#include "jov_proto/frame.hpp"
#include "jov_util/directories.hpp"

namespace jov_ipc {

// The failure of send_message.
class SendError : public jov_os_shim::StdError {
 public:
  using Variant = std::variant<jov_proto::JovMessageEncodeError, jov_os_shim::IoError>;

  SendError(jov_proto::JovMessageEncodeError e) : v_(std::move(e)) {}  // NOLINT
  SendError(jov_os_shim::IoError e) : v_(std::move(e)) {}              // NOLINT

  const Variant& variant() const { return v_; }
  const jov_os_shim::IoError* io() const { return std::get_if<jov_os_shim::IoError>(&v_); }

  std::string display() const override;
  std::string debug() const override;
  const jov_os_shim::StdError* source() const override { return io(); }

 private:
  Variant v_;
};

// The failure of recv_message.
class RecvError : public jov_os_shim::StdError {
 public:
  struct InvalidMessageType {};
  using Variant = std::variant<jov_os_shim::IoError, jov_proto::JovMessageParseError,
                               jov_proto::JovMessageDecodeError, InvalidMessageType>;

  RecvError(jov_os_shim::IoError e) : v_(std::move(e)) {}              // NOLINT
  RecvError(jov_proto::JovMessageParseError e) : v_(std::move(e)) {}   // NOLINT
  RecvError(jov_proto::JovMessageDecodeError e) : v_(std::move(e)) {}  // NOLINT
  RecvError(InvalidMessageType e) : v_(e) {}                           // NOLINT

  const Variant& variant() const { return v_; }
  const jov_os_shim::IoError* io() const { return std::get_if<jov_os_shim::IoError>(&v_); }
  const jov_proto::JovMessageParseError* parse() const {
    return std::get_if<jov_proto::JovMessageParseError>(&v_);
  }
  const jov_proto::JovMessageDecodeError* decode() const {
    return std::get_if<jov_proto::JovMessageDecodeError>(&v_);
  }

  // True only for an I/O error of the kind connection-aborted: the peer went away in a way
  // not worth logging. Resets, broken pipes and truncated frames are not disconnects.
  bool is_disconnect() const;

  std::string display() const override;
  std::string debug() const override;
  const jov_os_shim::StdError* source() const override { return io(); }

 private:
  Variant v_;
};

// The umbrella error of the library.
class Error : public jov_os_shim::StdError {
 public:
  struct Timeout {};
  struct Errno {
    int code;
  };
  using Variant = std::variant<ConnectError, SendError, RecvError, Timeout,
                               jov_util::directories::DirectoryError, jov_os_shim::IoError, Errno>;

  Error(ConnectError e) : v_(std::move(e)) {}                           // NOLINT
  Error(SendError e) : v_(std::move(e)) {}                              // NOLINT
  Error(RecvError e) : v_(std::move(e)) {}                              // NOLINT
  Error(Timeout e) : v_(e) {}                                           // NOLINT
  Error(jov_util::directories::DirectoryError e) : v_(std::move(e)) {}  // NOLINT
  Error(jov_os_shim::IoError e) : v_(std::move(e)) {}                   // NOLINT
  Error(Errno e) : v_(e) {}                                             // NOLINT

  const Variant& variant() const { return v_; }

  // The wrapped error's text; "timeout"; for Errno its symbolic name, ": " and the
  // description (e.g. "ENOENT: No such file or directory").
  std::string display() const override;
  std::string debug() const override;
  const jov_os_shim::StdError* source() const override;

 private:
  Variant v_;
};

}  // namespace jov_ipc
