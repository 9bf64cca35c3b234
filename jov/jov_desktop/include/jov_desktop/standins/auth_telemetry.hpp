// The sign-in question and the telemetry emitter, until sign-in and telemetry are built:
// nobody is signed in, and telemetry sends nothing. Sign-in and telemetry replace this file
// and src/standins/auth_telemetry_standin.cpp.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <utility>

namespace jov_auth::keystone_id {
boost::asio::awaitable<bool> is_logged_in();
}

namespace jov_auth {
// The sign-out of the desktop: deletes the stored token and the client registration
// together through the secret store; both results, in that order (an error is its display
// text).
using SignOutResult = std::pair<std::expected<void, std::string>, std::expected<void, std::string>>;
boost::asio::awaitable<SignOutResult> sign_out();
}  // namespace jov_auth

namespace jov_telemetry_core {
void init_global_telemetry_emitter();
}

namespace jov_telemetry {
boost::asio::awaitable<void> finish_telemetry();
}

#include <expected>
#include <string>

namespace jov_auth::secret_store {
// Deletes the login keychain item stored under `key`; the error's display text on failure.
boost::asio::awaitable<std::expected<void, std::string>> delete_secret(std::string key);
}  // namespace jov_auth::secret_store
