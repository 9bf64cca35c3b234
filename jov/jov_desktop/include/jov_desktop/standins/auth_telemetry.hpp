// The sign-in question and the telemetry emitter, until sign-in and telemetry are built:
// nobody is signed in, and telemetry sends nothing. Sign-in and telemetry replace this file
// and src/standins/auth_telemetry_standin.cpp.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace jov_auth::keystone_id {
boost::asio::awaitable<bool> is_logged_in();
}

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
