// Client connections to the product's local Unix-domain sockets.
//
// A client connects only when the socket's permission bits are exactly 0600 or, failing
// that, the bits of the folder holding it are exactly 0700; after connecting it sets the
// socket to 0600 when it is not already. Every file-system step runs on the blocking pool,
// so a connect never blocks an async worker.
#pragma once

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>

#include "jov_os_shim/error.hpp"

namespace jov_ipc {

using UnixStream = boost::asio::local::stream_protocol::socket;

// The longest socket path the product accepts is one byte shorter than this (the macOS
// sun_path size, kept on every platform so that paths behave alike).
inline constexpr std::size_t kSunLen = 104;

// The failure of a connection attempt.
class ConnectError : public jov_os_shim::StdError {
 public:
  struct Timeout {};
  struct InvalidPermissions {};
  using Variant = std::variant<jov_os_shim::IoError, Timeout, InvalidPermissions>;

  ConnectError(jov_os_shim::IoError e) : v_(std::move(e)) {}  // NOLINT: converts like the variant
  ConnectError(Timeout t) : v_(t) {}                          // NOLINT
  ConnectError(InvalidPermissions p) : v_(p) {}               // NOLINT

  const Variant& variant() const { return v_; }
  bool is_timeout() const { return std::holds_alternative<Timeout>(v_); }
  bool is_invalid_permissions() const { return std::holds_alternative<InvalidPermissions>(v_); }
  const jov_os_shim::IoError* io() const { return std::get_if<jov_os_shim::IoError>(&v_); }

  // The I/O error's text, "timeout connecting to socket" or "invalid permissions on socket dir".
  std::string display() const override;
  std::string debug() const override;
  const jov_os_shim::StdError* source() const override { return io(); }

 private:
  Variant v_;
};

// Checks the permission bits of the socket, or else of its folder.
[[nodiscard]] boost::asio::awaitable<base_error::Result<void, ConnectError>> validate_socket(
    std::filesystem::path socket);

// Checks the permissions, connects, and leaves the socket at 0600.
[[nodiscard]] boost::asio::awaitable<base_error::Result<UnixStream, ConnectError>> socket_connect(
    std::filesystem::path socket_path);

// socket_connect within `timeout`. A limit beyond the clock's range means 30 years.
[[nodiscard]] boost::asio::awaitable<base_error::Result<UnixStream, ConnectError>>
socket_connect_timeout(std::filesystem::path socket_path, std::chrono::nanoseconds timeout);

// The compact debug form of a duration: 3s, 1.5s, 250ms, 10µs, 0ns.
std::string duration_debug(std::chrono::nanoseconds d);

// The I/O error of a blocking-pool job that could not be joined.
jov_os_shim::IoError background_task_failed();

// The product's I/O error for an Asio/system error code.
jov_os_shim::IoError io_error_from(const boost::system::error_code& ec);

}  // namespace jov_ipc
