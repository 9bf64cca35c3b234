// Stand-in for sign-in and telemetry.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "jov_desktop/standins/auth_telemetry.hpp"
#include "jov_log/log.hpp"

namespace jov_auth::keystone_id {
boost::asio::awaitable<bool> is_logged_in() {
  JOV_LOG_DEBUG("jov_auth::keystone_id", "Sign-in is not available yet: nobody is signed in");
  co_return false;
}
}  // namespace jov_auth::keystone_id

namespace jov_auth {
boost::asio::awaitable<SignOutResult> sign_out() {
  using namespace boost::asio::experimental::awaitable_operators;
  // Both keychain items at once, through the secret store itself. Named, not temporaries of
  // the co_await expression (g++ 12 destroys those twice).
  auto token = secret_store::delete_secret("egbcslcbekqly:bruu:aeouy");
  auto registration = secret_store::delete_secret("lanternscribe:odic:device-registration");
  auto both = std::move(token) && std::move(registration);
  auto [token_result, registration_result] = co_await std::move(both);
  co_return SignOutResult{std::move(token_result), std::move(registration_result)};
}
}  // namespace jov_auth

namespace jov_telemetry_core {
void init_global_telemetry_emitter() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) {
    std::fprintf(stderr, "The global telemetry emitter can only be initialized once\n");
    std::abort();
  }
  JOV_LOG_DEBUG("jov_telemetry_core", "Telemetry is not available yet: events are dropped");
}
}  // namespace jov_telemetry_core

namespace jov_telemetry {
boost::asio::awaitable<void> finish_telemetry() { co_return; }
}  // namespace jov_telemetry

namespace jov_auth::secret_store {
boost::asio::awaitable<std::expected<void, std::string>> delete_secret(std::string key) {
  JOV_LOG_INFO("jov_auth::secret_store", "Secret store is not available yet: nothing deleted",
                jov_log::field("key", key));
  co_return std::expected<void, std::string>{};
}
}  // namespace jov_auth::secret_store
